// libPLXsvr2.so: names the build (its database layer logs and never throws)
// and frees every connection still open when the library is unloaded.
#include "BuildVariant.h"
#include "Connections.h"

VORTANA_DELIVERABLE(RasterServer);

namespace {

struct LibraryLife {
    ~LibraryLife() { plx::FreeAllConnections(); }
} g_libraryLife;

}  // namespace
