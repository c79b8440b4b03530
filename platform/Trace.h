// The trace hook every failure path of the viewer reports to: the source
// file's name and the operation's name. It records nothing; it is kept as one
// seam so a debugging build can log or break here.
#pragma once

inline void TraceError(int /*level*/, const char* /*sourceFile*/, const char* /*method*/, int /*code*/) {}
