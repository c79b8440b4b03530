// The flat exports of libPLXsvr2.so.
#pragma once

#include <cstdint>

#include "Collections.h"
#include "ServerSupport.h"

class IAdvanceWindow;

extern "C" {

PLXSVR2_API long PLXsvr2_Init(const char* path, void* reserved, long reserved1, long reserved2, const char* user,
                              const char* password, long* userId, long* groupId);
PLXSVR2_API long PLXsvr2_IdentifyUser(long index, const char* user, const char* password, long* groupId);
PLXSVR2_API long PLXsvr2_Close(long index);

// The caller's user buffer receives "Manager" or "Bvgpq" when the
// identification falls back; it must hold at least 8 characters.
PLXSVR2_API long PLXsvr2_GetNumThemes(long index, char* user, const char* password);
// Copies a list record with its terminator; the buffer must hold it whole.
PLXSVR2_API long PLXsvr2_GetTheme(long ignored, long position, char* buffer);
PLXSVR2_API long PLXsvr2_GetThemeExtentGeo(long index, const char* expression, double* minX, double* minY,
                                           double* maxX, double* maxY);

// Sized forms used inside the project: the user name is read from and
// written back to a buffer of userSize bytes, records are cut to
// bufferSize - 1 characters; GetThemeSized answers the record's full length
// (without terminator), or -1 for a position outside the list.
PLXSVR2_API long PLXsvr2_GetNumThemesSized(long index, char* user, long userSize, const char* password);
PLXSVR2_API long PLXsvr2_GetThemeSized(long position, char* buffer, long bufferSize);

PLXSVR2_API long PLXsvr2_SetFullLogMode(long index, long mode);
PLXSVR2_API long PLXsvr2_GetFullLogMode(long index);

PLXSVR2_API void PLXsvr2_NoProgress();
PLXSVR2_API void PLXsvr2_SendProgressDefault();
PLXSVR2_API long PLXsvr2_SendProgressToWnd(IAdvanceWindow* window);
PLXSVR2_API void PLXsvr2_SendProgressToDlg(const char* caption, const char* baseText);

PLXSVR2_API void PLXsvr2_About();

}  // extern "C"

// Takes an integer array object, so it keeps C++ linkage.
PLXSVR2_API void PLXsvr2_StatisticsAdd(long index, long user, long theme, long layer, CArray<int>* blobs,
                                       double seconds, uint32_t bytes, const char* address);
