// Mouse input of the control: the handlers that feed the scene's mouse
// record and the fly steering, the per-status handling (driving, zoom
// records, freehand lines), the interaction properties and the identify of
// what lies under a held left press.
#include <cfloat>
#include <cstdlib>
#include <cstdio>

#include "Clock.h"
#include "KeyState.h"
#include "SorvexViewerCtrl.h"
#include "Trace.h"

namespace {

enum Status { kPanning = 0, kDriving = 1, kZoomIn = 2, kZoomOut = 3, kZoomWindow = 4, kRotatePanning = 5,
              kZoomInOut = 6, kFreehand = 7 };

bool IsPress(int kind)
{
    return kind == CMouseState::LDown || kind == CMouseState::RDown || kind == CMouseState::MDown;
}
bool IsRelease(int kind)
{
    return kind == CMouseState::LUp || kind == CMouseState::RUp || kind == CMouseState::MUp;
}
bool IsDoubleClick(int kind) { return kind == CMouseState::LDblClk || kind == CMouseState::RDblClk; }

const CMousePoint kNoAnchor{-1000, -1000};

// How far a held left press may wander and still be a press held still:
// the drag-pan's own dead zone, so that what pans is never also identified.
constexpr int kDragDeadZone = 3;

}  // namespace

// A released left button ends what its press started: the drag-pan that
// held the zoom back, and an identify that held back both.
void CSorvexViewerCtrl::EndLeftPress()
{
    m_scene.m_bPanned = 0;
    m_scene.m_bIdentify = 0;
    m_pressMoved = false;
    AddHeldBackPois();
}

bool CSorvexViewerCtrl::MouseReachesScene() const
{
    return m_scene.IsLoaded() && HostActive(m_focusGroup & 1) == 1;
}

// The frame's steps read what the mouse did (the drag-pan, the held zoom,
// the double-click flight, the freehand lines): a still view is drawn again
// at the next tick, or the gesture would wait for the idle redraw.
bool CSorvexViewerCtrl::MouseWakesScene()
{
    if (!MouseReachesScene()) return false;
    MarkViewChanged();
    return true;
}

// --- handlers -----------------------------------------------------------------

void CSorvexViewerCtrl::OnLButtonDblClk(uint32_t flags, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    if (!MouseWakesScene()) return;
    if (m_interactionStatus != kPanning) return HandleMouseInStatus(CMouseState::LDblClk, flags, p.x, p.y);
    GetMouseState().SetEvent(CMouseState::LDblClk, flags, p, 0);
    m_scene.GetNavigation().Begin(p.x, p.y, 1);
}

void CSorvexViewerCtrl::OnLButtonDown(uint32_t flags, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    // Only a press inside the client area counts: columns 0 .. width - 1 and
    // rows 0 .. height - 1, the last ones included.
    if (!m_host || p.x < 0 || p.y < 0 || p.x >= m_host->ClientWidth() || p.y >= m_host->ClientHeight())
        return;
    if (!MouseWakesScene()) return;
    if (m_interactionStatus != kPanning) return HandleMouseInStatus(CMouseState::LDown, flags, p.x, p.y);
    GetMouseState().SetEvent(CMouseState::LDown, flags, p, 0);
    m_pressMoved = false;
}

void CSorvexViewerCtrl::OnLButtonUp(uint32_t flags, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    LeftReleased(flags, p);
}

// A press can end where the viewer does not see its release: a modal dialog
// opened during it (the identify's own point-of-interest dialog) takes the
// release, or the focus went elsewhere. The host then ends the held buttons
// here, without taking the focus back from whoever has it; otherwise the
// identify flag would stay on and refuse every later marker and vertex.
void CSorvexViewerCtrl::OnPressesLost(uint32_t buttons, CMousePoint p)
{
    const uint32_t flags = 0;
    if (buttons & MK_LBUTTON) LeftReleased(flags, p);
    if (buttons & MK_RBUTTON) RightReleased(flags, p);
    if (buttons & MK_MBUTTON) MiddleReleased(flags, p);
    // Whatever the status, no press is held any more.
    m_identifyDone = false;
    EndLeftPress();
}

void CSorvexViewerCtrl::LeftReleased(uint32_t flags, CMousePoint p)
{
    if (!MouseWakesScene()) return;
    if (m_interactionStatus != kPanning) return HandleMouseInStatus(CMouseState::LUp, flags, p.x, p.y);
    GetMouseState().SetEvent(CMouseState::LUp, flags, p, 0);
    m_identifyDone = false;
    EndLeftPress();
}

void CSorvexViewerCtrl::OnRButtonDblClk(uint32_t flags, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    if (!MouseWakesScene()) return;
    if (m_interactionStatus != kPanning) return HandleMouseInStatus(CMouseState::RDblClk, flags, p.x, p.y);
    GetMouseState().SetEvent(CMouseState::RDblClk, flags, p, 0);
}

void CSorvexViewerCtrl::OnRButtonDown(uint32_t flags, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    if (MouseWakesScene()) {
        if (m_interactionStatus != kPanning) HandleMouseInStatus(CMouseState::RDown, flags, p.x, p.y);
        else GetMouseState().SetEvent(CMouseState::RDown, flags, p, 0);
    }
    if (m_host) m_host->SetCapture();
}

void CSorvexViewerCtrl::OnRButtonUp(uint32_t flags, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    RightReleased(flags, p);
}

void CSorvexViewerCtrl::RightReleased(uint32_t flags, CMousePoint p)
{
    if (MouseWakesScene()) {
        if (m_interactionStatus != kPanning) {
            HandleMouseInStatus(CMouseState::RUp, flags, p.x, p.y);
        } else {
            GetMouseState().SetEvent(CMouseState::RUp, flags, p, 0);
            m_drivingAnchor = kNoAnchor;
            m_mouseDriving = false;
            m_flyInput.OnMouseButtonUp(flags, p.x, p.y, &m_scene);
        }
    }
    if (m_host) m_host->ReleaseCapture();
}

void CSorvexViewerCtrl::OnMButtonDown(uint32_t flags, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    if (!MouseWakesScene()) return;
    if (m_interactionStatus != kPanning) return HandleMouseInStatus(CMouseState::MDown, flags, p.x, p.y);
    GetMouseState().SetEvent(CMouseState::MDown, flags, p, 0);
}

void CSorvexViewerCtrl::OnMButtonUp(uint32_t flags, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    MiddleReleased(flags, p);
}

void CSorvexViewerCtrl::MiddleReleased(uint32_t flags, CMousePoint p)
{
    if (!MouseWakesScene()) return;
    if (m_interactionStatus != kPanning) return HandleMouseInStatus(CMouseState::MUp, flags, p.x, p.y);
    GetMouseState().SetEvent(CMouseState::MUp, flags, p, 0);
}

void CSorvexViewerCtrl::OnMouseMove(uint32_t flags, CMousePoint p)
{
    // A move with no button held changes nothing drawn; it is recorded
    // without waking a still view.
    if (!MouseReachesScene()) return;
    if ((flags & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) != 0 || m_drawingFreehand) MarkViewChanged();
    if (m_interactionStatus != kPanning) return HandleMouseInStatus(CMouseState::Move, flags, p.x, p.y);
    GetMouseState().SetEvent(CMouseState::Move, flags, p, 0);
    m_flyInput.OnMouseMove(flags, p.x, p.y, &m_scene);
    NoteLeftPressMoved(flags, p);
}

// A held left press that leaves the dead zone is a drag. Before its rest
// time it is never identified: a user who starts a drag slowly gets the
// drag, not the identify of where the drag began. In the top view it pans
// even when the press rested first and was identified, as the drag is the
// only way to move that view with this button; the identify already made
// stays made (no second one before the release).
void CSorvexViewerCtrl::NoteLeftPressMoved(uint32_t flags, CMousePoint p)
{
    const CMouseState::Slot& down = GetMouseState().Get(CMouseState::LDown);
    if ((flags & MK_LBUTTON) == 0 || down.time == 0 || down.point.x < 0 || down.point.y < 0) return;
    if (std::abs(p.x - down.point.x) <= kDragDeadZone && std::abs(p.y - down.point.y) <= kDragDeadZone) return;
    m_pressMoved = true;
    if (m_scene.m_bIdentify && m_scene.GetViewMode() == ORTHO) m_scene.m_bIdentify = 0;
}

BOOL CSorvexViewerCtrl::OnMouseWheel(uint32_t flags, int16_t delta, CMousePoint p)
{
    if (m_host) m_host->SetFocus();
    if (MouseWakesScene()) {
        if (m_interactionStatus != kPanning) {
            HandleMouseInStatus(CMouseState::Wheel, flags, p.x, p.y);
        } else {
            GetMouseState().SetEvent(CMouseState::Wheel, flags, p, delta);
            m_flyInput.OnMouseWheel(flags, delta, p.x, p.y, &m_scene);
        }
        // The top view has no speed to change: the wheel zooms it, with
        // whichever tool.
        m_scene.WheelZoom(delta, p.x, p.y);
    }
    if (m_host) m_host->ReleaseCapture();
    return TRUE;
}

// --- statuses 1 to 7 ----------------------------------------------------------

void CSorvexViewerCtrl::HandleMouseInStatus(int kind, uint32_t flags, int x, int y)
{
    CMouseState& mouse = GetMouseState();
    const CMousePoint p{x, y};
    auto record = [&](int k) { mouse.SetEvent(k, flags, p, 0); };
    switch (m_interactionStatus) {
    case kDriving:
        if (IsPress(kind)) {
            m_mouseDriving = true;
            int v[4];
            m_scene.GetViewport(v);
            m_drivingAnchor = CMousePoint{(v[0] + v[2]) / 2, (v[1] + v[3]) / 2};
            record(CMouseState::RDown);
            m_flyInput.OnMouseButtonDown(MK_RBUTTON, m_drivingAnchor.x, m_drivingAnchor.y, &m_scene);
            m_flyInput.OnMouseMove(MK_RBUTTON, x, y, &m_scene);
        } else if (IsRelease(kind)) {
            record(CMouseState::RUp);
            m_drivingAnchor = kNoAnchor;
            m_mouseDriving = false;
            m_flyInput.OnMouseButtonUp(flags, x, y, &m_scene);
        } else if (kind == CMouseState::Move) {
            record(CMouseState::Move);
            m_flyInput.OnMouseMove(MK_RBUTTON, x, y, &m_scene);
        }
        m_recordedSpeed = m_scene.GetAirplane().GetSpeed();
        break;
    case kZoomIn:
    case kZoomOut:
    case kZoomInOut:
    case kZoomWindow:
        if (m_interactionStatus == kZoomWindow && IsDoubleClick(kind)) {
            record(CMouseState::LDblClk);
            m_scene.GetNavigation().Begin(x, y, 1);
        } else if (IsPress(kind)) {
            record(CMouseState::LDown);
        } else if (IsRelease(kind)) {
            record(CMouseState::LUp);
            m_identifyDone = false;
            EndLeftPress();
        } else if (kind == CMouseState::Move && m_interactionStatus != kZoomIn) {
            record(CMouseState::Move);
        }
        break;
    case kRotatePanning:
        if (IsDoubleClick(kind)) {
            record(CMouseState::RDblClk);
            m_scene.GetNavigation().Begin(x, y, -1);
        } else if (IsPress(kind)) {
            record(CMouseState::RDown);
        } else if (IsRelease(kind)) {
            record(CMouseState::RUp);
            m_identifyDone = false;
        } else if (kind == CMouseState::Move) {
            record(CMouseState::Move);
        }
        break;
    case kFreehand:
        if (IsPress(kind)) {
            record(CMouseState::LDown);
            m_identifyDone = false;
            CFreehandLine line;
            line.SetColor(m_scene.m_FreehandColor[0], m_scene.m_FreehandColor[1], m_scene.m_FreehandColor[2],
                          m_scene.m_FreehandColor[3]);
            line.m_dWidth = m_scene.m_dFreehandWidth;
            line.AddPoint(x, y);
            m_scene.m_FreehandLines.push_back(std::move(line));
            m_drawingFreehand = true;
        } else if (kind == CMouseState::Move) {
            record(CMouseState::Move);
            if (m_drawingFreehand && !m_scene.m_FreehandLines.empty()) m_scene.m_FreehandLines.back().AddPoint(x, y);
        } else if (IsRelease(kind)) {
            record(CMouseState::LUp);
            m_identifyDone = false;
            EndLeftPress();
            if (m_drawingFreehand && !m_scene.m_FreehandLines.empty()) m_scene.m_FreehandLines.back().AddPoint(x, y);
            m_drawingFreehand = false;
        }
        break;
    default:
        break;
    }
}

// --- tick ------------------------------------------------------------------------

void CSorvexViewerCtrl::TickMouse()
{
    if (HostActive(m_focusGroup & 1) != 1 || m_interactionStatus != kPanning) return;
    CMouseState& mouse = GetMouseState();
    COrthoNavigation& nav = m_scene.GetNavigation();
    const CMouseState::Slot& dbl = mouse.Get(CMouseState::RDblClk);
    const CMouseState::Slot& down = mouse.Get(CMouseState::RDown);
    const bool navigating = nav.GetPixelX() >= 0 && nav.GetPixelY() >= 0;
    if (dbl.point.x >= 0 && dbl.point.y >= 0 && !m_identifyDone && !m_mouseDriving) {
        nav.Begin(dbl.point.x, dbl.point.y, -1);
        // The point is taken once.
        mouse.SetEvent(CMouseState::RUp, dbl.flags, mouse.Current(), 0);
        m_mouseDriving = false;
        m_drivingAnchor = kNoAnchor;
    } else if (down.point.x >= 0 && down.point.y >= 0 && down.time > 0 && GetTickCount() - down.time >= 250 &&
               !navigating && !m_identifyDone && !m_mouseDriving) {
        m_drivingAnchor = down.point;
        m_mouseDriving = true;
        m_flyInput.OnMouseButtonDown(down.flags, down.point.x, down.point.y, &m_scene);
    }
}

BOOL CSorvexViewerCtrl::IdentifyUnderCursor()
{
    const int status = m_interactionStatus;
    if ((status != kPanning && status != kZoomIn && status != kZoomInOut) || m_identifyDone) return FALSE;
    const uint32_t delay = m_immediateIdentify || status == kZoomIn || status == kZoomInOut ? 0 : 500;
    const CMouseState& mouse = GetMouseState();
    COrthoNavigation& nav = m_scene.GetNavigation();
    const bool navigating = nav.GetPixelX() >= 0 && nav.GetPixelY() >= 0;
    if (navigating || mouse.Get(CMouseState::LDown).time == 0 || mouse.Get(CMouseState::RDown).time != 0 ||
        mouse.Get(CMouseState::MDown).time != 0)
        return TRUE;
    if (GetTickCount() - mouse.Get(CMouseState::Move).time <= delay) return TRUE;
    // A press that became a drag before resting is no identify, nor one
    // that zooms (Ctrl held): the gesture goes on however long the hand
    // rests. An immediate identify (the measuring and point tools) takes
    // its point at the press, before any gesture could tell.
    if (delay > 0 && status == kPanning && (m_pressMoved || m_scene.m_bZooming)) return TRUE;

    m_identifyDone = true;
    // The held press is an identify now: no drag-pan or zoom until released.
    m_scene.m_bIdentify = 1;
    const CMousePoint at = mouse.Current();
    if (at.x < 0 || at.y < 0) return TRUE;
    bool insert = false;
    if ((m_focusGroup & 1) == 0) {
        insert = GetAsyncKeyState(VK_INSERT) != 0;
        if (insert && m_host) m_host->SetFocus();
    }
    CProject& project = m_scene.GetProject();
    double precision = DBL_MAX;
    for (int i = 0; i < project.GetModelCount(); ++i) {
        const CModel* model = project.GetModel(project.GetProjectModelName(i));
        if (model && model->m_dTinCellSize > 0.0 && model->m_dTinCellSize < precision)
            precision = model->m_dTinCellSize;
    }
    if (!(precision > 1e-9 && precision < DBL_MAX)) precision = 1.0;
    if (m_identifyMode == 1) {
        project.IdentifyFromAirplane();
        return TRUE;
    }
    CString modelName, themeName, textKey;
    int themeType = -1, key = 0;
    double x = 0, y = 0, z = 0;
    int answer = 0;
    if (m_identifyHook) {
        answer = m_identifyHook(at.x, at.y, modelName, themeName, themeType, key, x, y, z, textKey);
    } else if (MakeTargetCurrent()) {
        answer = project.DoIdentify(&m_scene.GetSettings(), at.x, at.y, nullptr, 1, modelName, themeName, themeType,
                                    key, precision, x, y, z, textKey);
        ReleaseTarget();
    }
    if (insert) {
        m_flyInput.GetKeyboard().SelectObject(themeType, &m_scene, project.GetModel(modelName), themeName, key);
        return TRUE;
    }
    if (answer == 1) {
        m_events.Fire([&](IVortana3DViewerEvents* s) { s->IdentifiedCoord(modelName, x, y, z); });
    } else if (answer == 2 || answer == 3) {
        CString keyText = textKey;
        if (answer == 2) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(key));
            keyText = buffer;
        }
        m_events.Fire([&](IVortana3DViewerEvents* s) {
            s->IdentifiedObject(modelName, themeName, themeType, keyText);
        });
    }
    return TRUE;
}

// --- properties ---------------------------------------------------------------------

void CSorvexViewerCtrl::SetOrthoInteractStatus(long value)
{
    switch (value) {
    case kPanning: case kZoomIn: case kZoomOut: case kZoomWindow: case kRotatePanning: case kZoomInOut:
        m_interactionStatus = static_cast<int32_t>(value);
        break;
    case kDriving:
        m_interactionStatus = kDriving;
        m_scene.GetAirplane().SetSpeed(m_recordedSpeed, 1);
        break;
    case kFreehand:
        m_interactionStatus = kFreehand;
        m_scene.m_bDrawFreehandLines = 1;
        break;
    case 999:
    case -999:
        m_flightLayout = static_cast<int32_t>(value);
        break;
    case 1001:
        __atomic_exchange_n(&m_focusGroup, 0, __ATOMIC_SEQ_CST);
        break;
    case 1002:
        __atomic_exchange_n(&m_focusGroup, 1, __ATOMIC_SEQ_CST);
        break;
    default:
        break;
    }
    m_projectModified = true;
}

void CSorvexViewerCtrl::SetFlyInteractStatus(long value)
{
    if (value > 0) {
        m_projectModified = true;
        return;
    }
    m_flyInteractValue = static_cast<int32_t>(value);
}

void CSorvexViewerCtrl::SetIdentifyMode(long value)
{
    if (value >= 0) m_identifyMode = static_cast<int32_t>(value);
    else if (value == -1) m_immediateIdentify = false;
    else if (value == -2) m_immediateIdentify = true;
}

// --- keys ------------------------------------------------------------------------------

void CSorvexViewerCtrl::OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags)
{
    const int group = m_focusGroup & 1;
    if (HostActive(group) == 0) return;
    const bool shift = GetAsyncKeyState(VK_SHIFT) != 0;
    const bool ctrl = GetAsyncKeyState(VK_CONTROL) != 0;
    auto adjust = [this](long parameter) {
        m_events.Fire([parameter](IVortana3DViewerEvents* s) { s->NeedParameterAdjust(parameter); });
        m_projectModified = true;
    };
    switch (key) {
    case '0': case '1': case '2':
        if (m_scene.IsLoaded()) m_scene.m_nLoadingMode.exchange(static_cast<int32_t>(key - '0'));
        break;
    case 'F': case 'f': adjust(0); break;
    case 'L': case 'l': adjust(1); break;
    case 'Q': case 'q': adjust(2); break;
    case 'J': case 'j':
        if (group == 0 && shift) {
            if (m_host) m_host->SetFocus();
        } else if (ctrl) {
            SetupJoystick(TRUE);
        }
        break;
    case 'M': case 'm':
        if (!m_scene.IsLoaded()) {
            TraceError(0, __FILE__, "OnKeyDown(...)", 0);
        } else if (group == 0 && shift) {
            if (m_host) m_host->SetFocus();
        } else if (ctrl) {
            const bool current = MakeTargetCurrent();
            m_scene.GetProject().ReloadMeteo();
            if (current) ReleaseTarget();
        }
        break;
    default:
        break;
    }
    if (m_flyInput.OnKeyDown(static_cast<int>(key), static_cast<int>(repeat), flags, &m_scene) && !m_timerRunning &&
        m_host)
        m_host->Invalidate(false);
}

void CSorvexViewerCtrl::OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags)
{
    if (HostActive(m_focusGroup & 1) == 0) return;
    if (m_flyInput.OnKeyUp(static_cast<int>(key), static_cast<int>(repeat), flags, &m_scene) && !m_timerRunning &&
        m_host)
        m_host->Invalidate(false);
}

void CSorvexViewerCtrl::OnJoystickMove(uint32_t buttons, uint32_t position)
{
    if (HostActive(m_focusGroup & 1) != 1 || !m_scene.IsLoaded() || m_scene.GetViewMode() != FLY) return;
    if (m_flyInput.OnJoystickMove(buttons, position, &m_scene) && !m_timerRunning && m_host) m_host->Invalidate(false);
}

void CSorvexViewerCtrl::OnJoystickButton(uint32_t buttons, uint32_t position)
{
    if (HostActive(m_focusGroup & 1) != 1 || !m_scene.IsLoaded() || m_scene.GetViewMode() != FLY) return;
    if (m_flyInput.OnJoystickButton(buttons, position, &m_scene, this) && !m_timerRunning && m_host)
        m_host->Invalidate(false);
}
