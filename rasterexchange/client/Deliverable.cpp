// libPLXcli2.so names its build.
#include "BuildVariant.h"

VORTANA_DELIVERABLE(RasterClient);
