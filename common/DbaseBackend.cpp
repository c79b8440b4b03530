#include "DbBackend.h"

namespace vortana::db {

// The folder-of-.dbf-files backend comes with the dBase III library; until
// then a dBase connection cannot be opened.
std::shared_ptr<DbSession> OpenDbaseSession(const CString& folder, const OpenOptions&)
{
    RaiseLayerError(AdoE_ProviderNotFound, "The dBase driver is not available for " + folder + ".");
}

}  // namespace vortana::db
