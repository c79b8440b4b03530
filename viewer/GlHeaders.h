// OpenGL 1.1 with the extension names and entry-point types the viewer uses.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

using BOOL = int;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
