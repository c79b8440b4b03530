// What the control's frame draws over the scene, in order: the fly-parameter
// block, then the maker label, the crosshair and the mouse compass; and the
// control-side entry points of those overlays (switches, label, reset).
#pragma once

#include "CString.h"
#include "FlyParameters.h"
#include "ViewerOverlays.h"

class CSorvexViewerCtrl;

class CFrameOverlays {
public:
    // The overlays of one frame; RenderScene calls it after the scene with
    // the target current.
    static void Draw(CSorvexViewerCtrl& ctrl);

    // The single overlays, with the target current.
    static BOOL ShowFlyParameters(CSorvexViewerCtrl& ctrl);
    static void ShowStatistics(CSorvexViewerCtrl& ctrl);
    static void DrawMakerLabel(CSorvexViewerCtrl& ctrl);
    static void DrawCrosshair(CSorvexViewerCtrl& ctrl);
    static void DrawMouseCompass(CSorvexViewerCtrl& ctrl);

    // The hidden switch's two flags: crosshair, maker label.
    static void SetSwitches(CSorvexViewerCtrl& ctrl, bool crosshair, bool makerLabel);
    // CopyrightLabel was set: the text is painted again at the next frame.
    static void LabelTextChanged(CSorvexViewerCtrl& ctrl);
    // Project unload, viewpoint load, route unload: the speed measurement
    // starts again. Project unload also drops the overlay textures.
    static void ResetFlyMeasurement(CSorvexViewerCtrl& ctrl);

    // What the overlays read of the control in the current frame.
    static CFlyBlockState FlyState(CSorvexViewerCtrl& ctrl);
    static CFlyReadings FlyReadings(CSorvexViewerCtrl& ctrl);
    static COverlayFrame OverlayFrame(CSorvexViewerCtrl& ctrl);
};
