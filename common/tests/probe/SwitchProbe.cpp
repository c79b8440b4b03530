// A stand-in deliverable for the tests: a shared library that links the
// database layer statically and names itself (PROBE_DELIVERABLE). Two copies
// loaded into one process must keep separate switches and report forms.
#include "AdoConnection.h"
#include "BuildVariant.h"

VORTANA_DELIVERABLE(PROBE_DELIVERABLE);

extern "C" {

// Opens a database file that does not exist: 0 when Open gave FALSE, 2 when
// it threw the error record.
__attribute__((visibility("default"))) int probe_failing_open(const char* path)
{
    try {
        CAdoConnection c;
        c.SetACCESS2000(path);
        return c.Open() ? 1 : 0;
    } catch (const CAdoException&) {
        return 2;
    }
}

// Fails an open and lets the error record leave the library, as the vector
// library's exported classes do.
__attribute__((visibility("default"))) void probe_throwing_open(const char* path)
{
    CAdoConnection c;
    c.SetACCESS2000(path);
    c.Open();
}

// Switches reporting off through the exported name, as code of the
// deliverable itself may do.
__attribute__((visibility("default"))) void probe_disable_by_name() { ADO_DisableDumpError(); }
}
