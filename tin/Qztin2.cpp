// The terrain library names itself once for the shared helpers.
#include "BuildVariant.h"

VORTANA_DELIVERABLE(Tin);
