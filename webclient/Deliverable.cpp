// Names this shared library for the build switches of the shared code.
#include "BuildVariant.h"

VORTANA_DELIVERABLE(WebCli);
