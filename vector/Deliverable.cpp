// libQzvector.so: runs the library's load and unload work.
#include "Modulo.h"

namespace {

struct LibraryLife {
    LibraryLife() { QzvectorModuleLoad(); }
    ~LibraryLife() { QzvectorModuleUnload(); }
} g_libraryLife;

}  // namespace
