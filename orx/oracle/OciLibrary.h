// The Oracle client functions, loaded once per process from the library
// named in profile/oci.ini ([Client] Library, default "libclntsh.so").
#pragma once

#include "Oci.h"
#include "OrxExport.h"

namespace orx {

// The loaded table, or null when the library or one of its functions is
// missing (one line in logs/oci.log says which). A failed load is tried again
// at the next call, so a corrected setting takes effect without a restart;
// a successful one stays for the life of the process.
QZORX_API const OciApi* OciFunctions();

}  // namespace orx
