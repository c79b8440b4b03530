// Visibility of the terrain library's exported classes and functions; the
// library is built with hidden symbols by default.
#pragma once

#define QZTIN2_API __attribute__((visibility("default")))

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;
using UINT = unsigned int;
