// Progress of long operations, carried from the libraries to the program that
// drives them: to a host window (the message codes below) and/or to plain
// callbacks. The owner fills in every field and hands a pointer to the
// library, which reports through it and never owns it.
#pragma once

#include <cstdint>

#include "CString.h"

enum : unsigned {
    WM_ADVANCE_PROGRESS = 1960,        // lParam: "%s\n%s\n%ld" title, step, percent
    WM_ADVANCE_CONSOLE = 1961,         // lParam: console text
    WM_ADVANCE_LOGFILE = 1962,         // lParam: log-file text
    WM_ADVANCE_MACRO_START = 1963,     // lParam: title of an operation of several steps
    WM_ADVANCE_MACRO_PROGRESS = 1964,  // lParam: overall percent 0..100 (a number)
    WM_ADVANCE_MACRO_END = 1965,       // lParam: 0
};

// Stands in for the host window that receives the messages synchronously. The
// text behind a pointer lParam is valid only during the call.
class IAdvanceWindow {
public:
    virtual ~IAdvanceWindow() = default;
    virtual void SendAdvanceMessage(unsigned message, intptr_t wParam, intptr_t lParam) = 0;
};

using AdvanceCallback = void (*)(const char* text);

class CAdvanceNotifier {
public:
    IAdvanceWindow* m_hWnd = nullptr;
    CString m_strTitle;
    CString m_strStep;
    long m_lLastPercent = 0;
    long m_lLastMacroPercent = 0;
    CString m_strMessage;
    AdvanceCallback m_pfnProgress = nullptr;
    AdvanceCallback m_pfnConsole = nullptr;
    AdvanceCallback m_pfnLogfile = nullptr;

    // Reported only when the percent grows beyond the last one reported.
    void NotifyProgress(long percent);
    // Never filtered.
    void ConsoleMessage(const char* text);
    void LogfileMessage(const char* text);

    // Sends one of the several-step messages (1963-1965) to the window; used
    // by the progress-source classes, not by the notifier's own operations.
    void SendToWindow(unsigned message, intptr_t lParam);
};
