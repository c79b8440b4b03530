/*
 * Defines the touch-mode flag, which starts at 0, off.
 */
#include "TouchMode.h"

int TouchMode = 0;
