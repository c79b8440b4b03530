// Progress of long server operations in one of three modes: none, the
// library's own dialog, or text messages to a host window (the interface
// behind the notifier's messages). The dialog's state lives here; a user
// interface installs a view of it through the view factory. Without a view
// (headless) the state still exists and is simply never cancelled.
#pragma once

#include <functional>
#include <memory>

#include "AdvanceNotifier.h"
#include "CString.h"
#include "ServerSupport.h"

enum : unsigned {
    WM_PLX_PROGRESS_CAPTION = 33769,  // lParam: the caption
    WM_PLX_PROGRESS_START = 33770,    // lParam: "%9d %9d %9d %-29s %s"
    WM_PLX_PROGRESS_STEP = 33771,     // lParam: "%9d %s" or "%9d"
    WM_PLX_PROGRESS_END = 33772,      // lParam: 0
};

enum class ProgressMode { None, OwnDialog, Window };

// What the progress dialog shows and what its user did.
struct ProgressDialogState {
    CString caption;
    CString text;                // the centred text
    CString percentText = " 0 %";
    long low = 0;
    long high = 100;             // the bar's range (after the divisor)
    long position = 0;
    long step = 10;
    bool cancelEnabled = true;
    bool cancelled = false;      // raised by "Annulla"
};

// A shown dialog. Show/Refresh present the state; ProcessMessages lets the
// dialog handle what waits for it (which may raise the cancelled flag).
class IProgressView {
public:
    virtual ~IProgressView() = default;
    virtual void Refresh() = 0;
    virtual void ProcessMessages() = 0;
    virtual void Beep() {}
};
using ProgressViewFactory = std::function<std::unique_ptr<IProgressView>(ProgressDialogState& state)>;
PLXSVR2_API void SetProgressViewFactory(ProgressViewFactory factory);

// The process-wide mode.
PLXSVR2_API ProgressMode CurrentProgressMode();
PLXSVR2_API void SetProgressMode(ProgressMode mode, IAdvanceWindow* window, const char* caption, const char* baseText);

// The operations the server's long runs use.
PLXSVR2_API void ProgressStart(const char* title, const char* text, long low, long high, long pos, bool cancel);
PLXSVR2_API int ProgressStep(long pos, long every, const char* text);
PLXSVR2_API bool ProgressCancelled();
PLXSVR2_API void ProgressEnd();

// For tests and views: the dialog state when a dialog exists, else null;
// and the current divisor.
PLXSVR2_API ProgressDialogState* CurrentProgressDialog();
PLXSVR2_API long CurrentProgressDivisor();
