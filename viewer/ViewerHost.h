// What the viewer control needs of the window that hosts it: a timer, focus,
// activity, repaints, mouse capture, message boxes, the wait cursor, the
// window's OpenGL surface and the paint target. The Qt host and the headless
// host of the tests implement it.
#pragma once

#include "CString.h"
#include "Gdi.h"
#include "GlSurface.h"

class IViewerHost {
public:
    virtual ~IViewerHost() = default;
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;
    virtual bool HasFocus() = 0;
    virtual void SetFocus() = 0;
    // The host's window is both the active and the foreground window.
    virtual bool IsActiveAndForeground() = 0;
    virtual void Invalidate(bool erase) = 0;
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    virtual void MessageBox(const CString& text) = 0;
    // A message that informs rather than warns (its box carries the
    // information mark); a host without the difference shows it as above.
    virtual void InformationBox(const CString& text) { MessageBox(text); }
    // The control's modal about box: its icon, the text and an OK button
    // under the caption. A host without one shows the text as a message.
    virtual void AboutBox(const CString& caption, const CString& text)
    {
        (void)caption;
        MessageBox(text);
    }
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    virtual int ClientWidth() = 0;
    virtual int ClientHeight() = 0;
    // The window's OpenGL surface, made on the first call; null when the
    // window can give none. ReleaseWindowSurface gives it back.
    virtual CGlSurface* AcquireWindowSurface() = 0;
    virtual void ReleaseWindowSurface() = 0;
    // The device context of one paint, or null; EndPaint closes it.
    virtual VortanaDC* BeginPaint() = 0;
    virtual void EndPaint() = 0;
};
