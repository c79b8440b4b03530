/*
 * Stands in for a window: it owns a paint bitmap and an EGL surface made on first request, and
 * passes timer ticks and size changes to the attached control.
 */
#include "HeadlessViewerHost.h"

#include "SorvexViewerCtrl.h"

CHeadlessViewerHost::CHeadlessViewerHost(int width, int height) : m_width(width), m_height(height)
{
    m_paint = VortanaBitmapCreate(width, height);
    m_dc.bitmap = m_paint;
}

CHeadlessViewerHost::~CHeadlessViewerHost()
{
    m_surface.reset();
    VortanaBitmapFree(m_paint);
}

void CHeadlessViewerHost::Tick()
{
    if (!m_control) return;
    std::vector<int> ids;
    for (const auto& [id, period] : m_timers) ids.push_back(id);
    // Runs over a copy of the ids, because a control that calls KillTimer from OnTimer erases from
    // m_timers.
    for (int id : ids) m_control->OnTimer(id);
}

void CHeadlessViewerHost::Resize(int width, int height)
{
    if (width > 0 && height > 0) {
        m_width = width;
        m_height = height;
        VortanaBitmapFree(m_paint);
        m_paint = VortanaBitmapCreate(width, height);
        m_dc.bitmap = m_paint;
    }
    // The control is told of a zero or negative size too, though the stored size and bitmap then
    // stay unchanged.
    if (m_control) m_control->OnSize(width, height);
}

CGlSurface* CHeadlessViewerHost::AcquireWindowSurface()
{
    if (m_failSurface) return nullptr;
    if (!m_surface) {
        auto s = std::make_unique<CEglSurface>();
        std::string error;
        if (!s->Create(m_width, m_height, 24, &error)) return nullptr;
        s->Release();
        m_surface = std::move(s);
        ++m_surfacesMade;
    }
    return m_surface.get();
}

void CHeadlessViewerHost::ReleaseWindowSurface() { m_surface.reset(); }
