// The flat exports of libPLXcli2.so: connections to raster exchange sources
// (a configuration database in-process, an exchange server over HTTP or over
// a socket), their themes, extents and pictures, and the last error.
//
// A window handle is an IAdvanceWindow* (common/AdvanceNotifier.h): it gets
// the message PLXCLI2_WM_LASTIMAGE with wParam 0 and lParam the address of
// the connection's PLXcli2LastImage block, synchronously.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Gdi.h"

#define PLXCLI2_API __attribute__((visibility("default")))

class IAdvanceWindow;

enum : unsigned { PLXCLI2_WM_LASTIMAGE = 0x87D1 };

// The block whose address the notification carries.
struct PLXcli2LastImage {
    char theme[260];
    int32_t themeId;
    char user[260];
    int32_t userId;
    int32_t layer;
    char fileName[260];
    int32_t imageType;
    int32_t width;
    int32_t height;
    double xmin, ymin, xmax, ymax, cellSize;
};

extern "C" {

PLXCLI2_API long PLXcli2_Connect(const char* user, const char* password, const char* server, long port, long http);
PLXCLI2_API long PLXcli2_Disconnect(long index);
PLXCLI2_API long PLXcli2_IsConnected(long index);
PLXCLI2_API long PLXcli2_SendMessageToWnd(long index, IAdvanceWindow* window);

PLXCLI2_API long PLXcli2_SetPixelDimension(long index, double size);
PLXCLI2_API long PLXcli2_SetPixelDimensionDefault(long index);
PLXCLI2_API long PLXcli2_SetPixelDimensionFromHdc(long index, const VortanaDC* dc);
PLXCLI2_API double PLXcli2_GetPixelDimension(long index);
PLXCLI2_API long PLXcli2_SetWaitTime(long index, double seconds);
PLXCLI2_API double PLXcli2_GetWaitTime(long index);
PLXCLI2_API long PLXcli2_SetFullLogMode(long index, long on);
PLXCLI2_API long PLXcli2_GetFullLogMode(long index);
PLXCLI2_API void PLXcli2_SendProgressDefault();
PLXCLI2_API void PLXcli2_NoProgress();

// Buffer-filling exports: the caller's buffer must hold the whole text and
// its terminator. Inside the project the sized forms below are used.
PLXCLI2_API long PLXcli2_GetError(long index, char* buffer);
PLXCLI2_API long PLXcli2_GetThemeNumber(long index);
PLXCLI2_API long PLXcli2_GetThemeName(long index, long theme, char* buffer);
PLXCLI2_API long PLXcli2_GetThemeDescription(long index, long theme, char* buffer);
PLXCLI2_API long PLXcli2_GetThemeAllInfo(long index, long theme, char* buffer);
PLXCLI2_API long PLXcli2_SetActiveTheme(long index, const char* expression);
PLXCLI2_API long PLXcli2_GetActiveTheme(long index, char* buffer);
PLXCLI2_API long PLXcli2_GetActiveThemeExtent(long index, long width, long height, double* xmin, double* ymin,
                                              double* xmax, double* ymax, long* pixelWidth, long* pixelHeight,
                                              long* bitsPerPixel);

// Sized forms: the text is cut to size - 1 bytes (never inside a UTF-8
// character) and terminated; the same results as the forms above.
// A failed PLXcli2_Connect frees its connection but leaves its error text
// behind: PLXcli2_GetError(-1, ...) (the index the call answered) copies it
// and answers 0, on the thread that connected, until its next
// PLXcli2_Connect; -1 as for any bad index when the last one succeeded.
PLXCLI2_API long PLXcli2_GetErrorSized(long index, char* buffer, size_t size);
PLXCLI2_API long PLXcli2_GetThemeNameSized(long index, long theme, char* buffer, size_t size);
PLXCLI2_API long PLXcli2_GetThemeDescriptionSized(long index, long theme, char* buffer, size_t size);
PLXCLI2_API long PLXcli2_GetThemeAllInfoSized(long index, long theme, char* buffer, size_t size);
PLXCLI2_API long PLXcli2_GetActiveThemeSized(long index, char* buffer, size_t size);

PLXCLI2_API long PLXcli2_GetImageRect(long index, long width, long height, double xmin, double ymin, double xmax,
                                      double ymax, const char* file);
PLXCLI2_API long PLXcli2_GetImagePos(long index, long width, long height, double x, double y, double factor,
                                     const char* file);
PLXCLI2_API long PLXcli2_GetImageAll(long index, long width, long height, const char* file);

PLXCLI2_API const char* PLXcli2_QueryLastImage_ThemeName(long index);
PLXCLI2_API const char* PLXcli2_QueryLastImage_User(long index);
PLXCLI2_API const char* PLXcli2_QueryLastImage_FileName(long index);
PLXCLI2_API long PLXcli2_QueryLastImage_ImageType(long index);
PLXCLI2_API long PLXcli2_QueryLastImage_Width(long index);
PLXCLI2_API long PLXcli2_QueryLastImage_Height(long index);
PLXCLI2_API double PLXcli2_QueryLastImage_Xmin(long index);
PLXCLI2_API double PLXcli2_QueryLastImage_Ymin(long index);
PLXCLI2_API double PLXcli2_QueryLastImage_Xmax(long index);
PLXCLI2_API double PLXcli2_QueryLastImage_Ymax(long index);
PLXCLI2_API double PLXcli2_QueryLastImage_Cellsize(long index);

PLXCLI2_API VortanaWindow PLXcli2_DialogSetCenter(VortanaWindow window, long value);
PLXCLI2_API void PLXcli2_DialogInitValues(char* user, char* password, char* server, long* port, long* http,
                                          double* wait, char* theme);
PLXCLI2_API long PLXcli2_DialogConnect(long index, char* user, char* password, char* server, long* port,
                                       long* http, double* wait);
PLXCLI2_API long PLXcli2_DialogTheme(long index, char* theme);

}  // extern "C"

namespace plxcli {

// The host's own event loop, run from inside a socket reply wait between
// polls; it answers false when the application is quitting (the wait then
// answers 2). None: the wait only polls the link.
using HostEventPump = std::function<bool()>;
PLXCLI2_API void SetHostEventPump(HostEventPump pump);

// What a socket link hands to its display operation (server texts, the
// closing texts 26128 and 26129). The library itself shows nothing; a host
// or a test may watch the texts here. Passwords never reach it.
using ShowTextObserver = std::function<void(long index, const std::string& text)>;
PLXCLI2_API void SetShowTextObserver(ShowTextObserver observer);

// Message boxes of the library (26124, 26125); without a hook the default
// answer is taken (26125: no further attempt).
using MessageBoxHook = std::function<int(const char* text, unsigned type, int defaultAnswer)>;
PLXCLI2_API void SetMessageBoxHook(MessageBoxHook hook);

// The largest socket message the client takes from a server, in bytes
// (64 MiB by default; 0 returns to it). A longer one fails as a broken
// link does (texts 26128 and 26129).
PLXCLI2_API void SetMaxMessageBytes(size_t bytes);
PLXCLI2_API size_t MaxMessageBytes();

// The ProgID under which the dialogs control is created.
constexpr const char* kDialogsProgId = "PellixDialogs.PellixDialogsCtrl.1";

}  // namespace plxcli
