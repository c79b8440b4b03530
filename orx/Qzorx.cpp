/*
 * Expands the VORTANA_DELIVERABLE macro for Orx and holds nothing else.
 */
#include "BuildVariant.h"

VORTANA_DELIVERABLE(Orx);
