// Names written into SQL and criteria texts.
#pragma once

#include "CString.h"
#include "OrxExport.h"

// The name between square brackets, each "]" in it doubled, so that it stays
// one name whatever it holds.
QZORX_API CString BracketName(const CString& name);
