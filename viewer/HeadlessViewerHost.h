// A host without a screen: the window's surface is an EGL pbuffer of the
// client size, the paint target a memory bitmap, and the timer runs when the
// owner calls Tick(). Message-box texts and repaint requests are recorded.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "EglSurface.h"
#include "ViewerHost.h"

class CSorvexViewerCtrl;

class CHeadlessViewerHost : public IViewerHost {
public:
    CHeadlessViewerHost(int width, int height);
    ~CHeadlessViewerHost() override;

    void Attach(CSorvexViewerCtrl* control) { m_control = control; }
    // Runs one tick of every timer set.
    void Tick();
    void Resize(int width, int height);

    void SetTimer(int id, int periodMs) override { m_timers[id] = periodMs; ++m_timerStarts; }
    void KillTimer(int id) override { m_timers.erase(id); }
    bool HasFocus() override { return m_focus; }
    void SetFocus() override { m_focus = true; }
    bool IsActiveAndForeground() override { return m_active; }
    void Invalidate(bool) override { ++m_invalidations; }
    void SetCapture() override { m_capture = true; }
    void ReleaseCapture() override { m_capture = false; }
    void MessageBox(const CString& text) override { m_messages.push_back(text); }
    void BeginWaitCursor() override { ++m_waitCursor; }
    void EndWaitCursor() override { --m_waitCursor; }
    int ClientWidth() override { return m_width; }
    int ClientHeight() override { return m_height; }
    CGlSurface* AcquireWindowSurface() override;
    void ReleaseWindowSurface() override;
    VortanaDC* BeginPaint() override { return m_paint ? &m_dc : nullptr; }
    void EndPaint() override {}

    // Test settings and records.
    bool m_focus = false;
    bool m_active = true;
    bool m_capture = false;
    bool m_failSurface = false;
    int m_invalidations = 0;
    int m_waitCursor = 0;
    int m_timerStarts = 0;
    int m_surfacesMade = 0;
    std::map<int, int> m_timers;
    std::vector<CString> m_messages;
    // The paint target: what the control drew into the window's device context.
    VortanaBitmap* PaintBitmap() const { return m_paint; }

private:
    CSorvexViewerCtrl* m_control = nullptr;
    int m_width, m_height;
    std::unique_ptr<CEglSurface> m_surface;
    VortanaBitmap* m_paint = nullptr;
    VortanaDC m_dc{};
};
