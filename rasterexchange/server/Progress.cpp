/*
 * Reports the progress of long operations either to a dialog state kept here or as formatted text
 * messages to a host window; in the third mode nothing is shown. A run calls ProgressStart, then
 * ProgressStep repeatedly, then ProgressEnd, and SetProgressMode must come first because a new
 * dialog takes its caption from the globals. Everything shares the single ProgressGlobals object,
 * which has no lock. An existing dialog takes precedence over the mode, so a second ProgressStart
 * reuses it with a new range.
 */
#include "Progress.h"

#include <cstdio>
#include <string>

namespace {

constexpr size_t kWindowTextSize = 4096;

struct ProgressDialog {
    ProgressDialogState state;
    std::unique_ptr<IProgressView> view;
};

struct ProgressGlobals {
    ProgressMode mode = ProgressMode::OwnDialog;
    IAdvanceWindow* window = nullptr;
    CString caption = "Brevant - Pellix";
    CString baseText = "Elaborazione in corso";
    std::unique_ptr<ProgressDialog> dialog;
    long divisor = 1;
    // Messages carry this buffer's address, so it lives as long as the process; the next text sent
    // overwrites it.
    char buffer[kWindowTextSize] = {};
    ProgressViewFactory factory;
};

ProgressGlobals& g()
{
    static ProgressGlobals globals;
    return globals;
}

void send(unsigned message, const char* text)
{
    ProgressGlobals& s = g();
    if (!s.window) return;
    if (!text) {
        s.window->SendAdvanceMessage(message, 0, 0);
        return;
    }
    // Longer texts are cut to the buffer.
    std::snprintf(s.buffer, sizeof s.buffer, "%s", text);
    s.window->SendAdvanceMessage(message, 0, reinterpret_cast<intptr_t>(s.buffer));
}

void pump(ProgressDialog& d)
{
    if (d.view) d.view->ProcessMessages();
}

void setPosition(ProgressDialog& d, long position)
{
    pump(d);
    ProgressDialogState& st = d.state;
    st.position = position;
    long percent;
    // An empty range counts as finished, which also avoids a division by zero below.
    if (st.low == st.high) {
        percent = 100;
    } else {
        // Widened to long long so that the product cannot overflow a 32-bit long. Position 50 in
        // the range 0 to 200 gives 25; a result beyond 100 wraps, so 130 shows as 30.
        percent = static_cast<long>((static_cast<long long>(position) - st.low) * 100 / (static_cast<long long>(st.high) - st.low));
        if (percent != 100) percent %= 100;
    }
    CString text;
    text.Format("%d%c", static_cast<int>(percent), '%');
    if (text != st.percentText) st.percentText = text;
    if (d.view) d.view->Refresh();
}

CString centred(const char* text)
{
    return g().baseText + "\n" + (text ? text : "") + "...";
}

void destroyDialog()
{
    // The view goes first: it holds a reference to the state.
    if (g().dialog) g().dialog->view.reset();
    g().dialog.reset();
}

}  // namespace

void SetProgressViewFactory(ProgressViewFactory factory) { g().factory = std::move(factory); }

ProgressMode CurrentProgressMode() { return g().mode; }

void SetProgressMode(ProgressMode mode, IAdvanceWindow* window, const char* caption, const char* baseText)
{
    ProgressGlobals& s = g();
    s.mode = mode;
    // In the other modes the window is dropped, and send does nothing without one.
    s.window = mode == ProgressMode::Window ? window : nullptr;
    s.caption = caption ? caption : "";
    s.baseText = baseText ? baseText : "";
}

ProgressDialogState* CurrentProgressDialog() { return g().dialog ? &g().dialog->state : nullptr; }
long CurrentProgressDivisor() { return g().divisor; }

void ProgressStart(const char* title, const char* text, long low, long high, long pos, bool cancel)
{
    ProgressGlobals& s = g();
    if (s.mode == ProgressMode::OwnDialog && !s.dialog) {
        s.dialog = std::make_unique<ProgressDialog>();
        s.dialog->state.caption = s.caption;
        s.dialog->state.text = s.baseText;
        // The view keeps a reference to this state, so the state sits in the heap-allocated
        // dialog, whose address stays fixed until destroyDialog.
        if (s.factory) s.dialog->view = s.factory(s.dialog->state);
    } else if (s.mode == ProgressMode::Window) {
        send(WM_PLX_PROGRESS_CAPTION, s.caption);
    }
    if (s.dialog) {
        ProgressDialogState& st = s.dialog->state;
        st.cancelEnabled = cancel;
        // Scales large ranges down: a high of 500000 gives divisor 100 and a bar ending at 5000.
        // ProgressStep divides by the same value, so callers keep passing unscaled positions.
        s.divisor = high > 30000000 ? 10000 : high > 3000000 ? 1000 : high > 300000 ? 100 : high > 30000 ? 10 : 1;
        st.text = centred(text);
        st.low = low;
        st.high = high / s.divisor;
        if (pos < low || pos > high) pos = low;
        setPosition(*s.dialog, pos / s.divisor);
    } else if (s.mode == ProgressMode::Window) {
        CString message;
        message.Format("%9d %9d %9d %-29s %s", static_cast<int>(low), static_cast<int>(high), static_cast<int>(pos),
                       title ? title : "", text ? text : "");
        send(WM_PLX_PROGRESS_START, message);
    }
}

int ProgressStep(long pos, long every, const char* text)
{
    ProgressGlobals& s = g();
    // With every at 5, position 7 returns here without handling messages, so a cancel is noticed
    // only at multiples of 5. Zero turns this filter off.
    if (every != 0 && pos % every != 0) return 1;
    if (s.dialog) {
        // Messages are handled first because that is what can raise the cancelled flag tested
        // next.
        pump(*s.dialog);
        if (s.dialog->state.cancelled) {
            if (s.dialog->view) s.dialog->view->Beep();
            destroyDialog();
            return 0;
        }
        if (text) s.dialog->state.text = centred(text);
        setPosition(*s.dialog, pos / s.divisor);
        return 1;
    }
    if (s.mode == ProgressMode::Window) {
        CString message;
        if (text)
            message.Format("%9d %s", static_cast<int>(pos), text);
        else
            message.Format("%9d", static_cast<int>(pos));
        send(WM_PLX_PROGRESS_STEP, message);
    }
    return 1;
}

bool ProgressCancelled()
{
    ProgressGlobals& s = g();
    // Without a dialog the answer is true, as it is after ProgressStep has destroyed a cancelled
    // one.
    if (!s.dialog) return true;
    pump(*s.dialog);
    const bool cancelled = s.dialog->state.cancelled;
    // Reading the flag clears it, so one cancel is reported once.
    s.dialog->state.cancelled = false;
    return cancelled;
}

void ProgressEnd()
{
    ProgressGlobals& s = g();
    if (s.dialog)
        destroyDialog();
    else if (s.mode == ProgressMode::Window)
        send(WM_PLX_PROGRESS_END, nullptr);
}
