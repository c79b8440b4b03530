/*
 * Gathers the control's state into plain per-frame structures and hands them to the classes that
 * draw, so those need not know the control. Draw runs the flight block first and the remaining
 * overlays after it, each from a snapshot taken at that moment. The functions hold no state of
 * their own; the speed history, switches and label texture stay in the objects owned by the
 * control.
 */
#include "FrameOverlays.h"

#include "MovieRecorder.h"
#include "SorvexViewerCtrl.h"

CFlyBlockState CFrameOverlays::FlyState(CSorvexViewerCtrl& ctrl)
{
    CFlyBlockState s;
    s.loadState = ctrl.m_scene.GetLoadState();
    s.layout = ctrl.m_flightLayout;
    // The loaded test comes first, so the settings are read only while a project is loaded.
    s.showFlag = ctrl.m_scene.IsLoaded() && ctrl.m_scene.GetSettings().m_FlySettings.m_bShowFlyParameters;
    const CMovieRecorder& movie = *ctrl.m_movie;
    s.movieRecording = movie.IsRecording();
    s.movieShow = movie.GetShowFlyParameters();
    s.displaceRight = movie.GetDisplaceRight();
    s.displaceTop = movie.GetDisplaceTop();
    s.flyInteractValue = ctrl.m_flyInteractValue;
    // Without a host the structure keeps its default size of 1 by 1, which the pixel conversion
    // can still divide by.
    if (ctrl.m_host) {
        s.width = ctrl.m_host->ClientWidth();
        s.height = ctrl.m_host->ClientHeight();
    }
    return s;
}

CFlyReadings CFrameOverlays::FlyReadings(CSorvexViewerCtrl& ctrl)
{
    CFlyReadings r;
    CAirplane& airplane = ctrl.m_scene.GetAirplane();
    airplane.GetPosition(r.x, r.y, r.z);
    r.speed = airplane.GetSpeed();
    // Angles come in the order yaw, pitch, roll here, while GetFlightAttitude in OverlayFrame is
    // passed heading, roll, pitch.
    airplane.GetAngles(r.yaw, r.pitch, r.roll);
    r.elapsed = airplane.GetTimer().GetElapsed();
    r.framesPerSecond = airplane.GetTimer().GetFramesPerSecond();
    return r;
}

COverlayFrame CFrameOverlays::OverlayFrame(CSorvexViewerCtrl& ctrl)
{
    COverlayFrame f;
    if (ctrl.m_host) {
        f.width = ctrl.m_host->ClientWidth();
        f.height = ctrl.m_host->ClientHeight();
    }
    f.displaceRight = ctrl.m_movie->GetDisplaceRight();
    f.displaceBottom = ctrl.m_movie->GetDisplaceBottom();
    f.labelText = ctrl.m_labelText;
    f.movieWriterOpen = ctrl.m_movie->HasWriter();
    f.mouseDriving = ctrl.m_mouseDriving;
    f.anchorX = ctrl.m_drivingAnchor.x;
    f.anchorY = ctrl.m_drivingAnchor.y;
    // These have no initial values, so heading is read only after the call has answered TRUE;
    // otherwise the frame carries 0 and headingValid says not to use it.
    double x, y, z, heading, roll, pitch, camV, camH;
    f.headingValid = ctrl.GetFlightAttitude(&x, &y, &z, &heading, &roll, &pitch, &camV, &camH) != FALSE;
    f.heading = f.headingValid ? heading : 0.0;
    return f;
}

BOOL CFrameOverlays::ShowFlyParameters(CSorvexViewerCtrl& ctrl)
{
    // Each successful call also adds a speed sample, so a second call in one frame changes the
    // history.
    return ctrl.m_flyParameters->ShowFlyParameters(FlyState(ctrl), FlyReadings(ctrl));
}

void CFrameOverlays::ShowStatistics(CSorvexViewerCtrl& ctrl)
{
    ctrl.m_flyParameters->ShowStatistics(FlyState(ctrl), FlyReadings(ctrl));
}

void CFrameOverlays::DrawMakerLabel(CSorvexViewerCtrl& ctrl) { ctrl.m_overlays->DrawMakerLabel(OverlayFrame(ctrl)); }
void CFrameOverlays::DrawCrosshair(CSorvexViewerCtrl& ctrl) { ctrl.m_overlays->DrawCrosshair(OverlayFrame(ctrl)); }
void CFrameOverlays::DrawMouseCompass(CSorvexViewerCtrl& ctrl)
{
    ctrl.m_overlays->DrawMouseCompass(OverlayFrame(ctrl));
}

void CFrameOverlays::Draw(CSorvexViewerCtrl& ctrl)
{
    // The answer is ignored because the other overlays are drawn either way. They cannot count on
    // the projection set here: a refused block leaves the OpenGL state alone.
    ShowFlyParameters(ctrl);
    // The pictures and messages of the running route: drawn, and dropped once
    // their time has run out.
    ctrl.m_routeEvents.RemoveExpiredImages();
    ctrl.m_overlays->DrawAll(OverlayFrame(ctrl));
}

void CFrameOverlays::SetSwitches(CSorvexViewerCtrl& ctrl, bool crosshair, bool makerLabel)
{
    ctrl.m_overlays->SetSwitches(crosshair, makerLabel);
}

void CFrameOverlays::LabelTextChanged(CSorvexViewerCtrl& ctrl)
{
    // May be called outside a frame, so the target is made current for the texture work. It is
    // released only if that succeeded, while the texture is forgotten in both cases.
    const bool current = ctrl.MakeTargetCurrent();
    ctrl.m_overlays->ForgetLabelTexture();
    if (current) ctrl.ReleaseTarget();
}

void CFrameOverlays::ResetFlyMeasurement(CSorvexViewerCtrl& ctrl) { ctrl.m_flyParameters->Reset(); }
