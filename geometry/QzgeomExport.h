// Symbols are hidden by default; the curve library names what it exports.
#pragma once

#define QZGEOM_API __attribute__((visibility("default")))
