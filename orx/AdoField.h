// The column description the writers take. The database layer defines it;
// until that layer is part of the build, the same shape is declared here.
#pragma once

#if __has_include("AdoTypes.h")
#include "AdoTypes.h"
#else
#include "CString.h"
#include "Collections.h"

struct _ADO_FIELD {
    CString strName;
    long lType = 0;
    long lSize = 0;
    long lAttributes = 2;  // 1 fixed, 2 nullable
};
using CAdoFieldArray = CArray<_ADO_FIELD>;
#endif
