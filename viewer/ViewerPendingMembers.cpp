// Members of the automation interface that hand over to the overlays, the
// view export and the movie recorder.
#include "SorvexViewerCtrl.h"
#include "FrameOverlays.h"
#include "MovieRecorder.h"
#include "ViewExport.h"
#include "ViewerDispatchTable.h"


// --- movies ---------------------------------------------------------------------

BOOL CSorvexViewerCtrl::GetMovieIsStarted() { return GetMovie().GetMovieIsStarted(); }

BOOL CSorvexViewerCtrl::MovieStart(const CString& outputPath, long frameRepetitions, long framesPerSecond,
                                   long frameMax, const CString& overlayImagePath, long overlayTransparentColor,
                                   BOOL showFlyParameters, BOOL showOverview, long displaceLeft, long displaceRight,
                                   long displaceTop, long displaceBottom)
{
    return GetMovie().MovieStart(outputPath, frameRepetitions, framesPerSecond, frameMax, overlayImagePath,
                                 static_cast<uint32_t>(overlayTransparentColor), showFlyParameters, showOverview,
                                 displaceLeft, displaceRight, displaceTop, displaceBottom);
}

// The recorder fires MovieFinished after every stop, a movie running or not.
BOOL CSorvexViewerCtrl::MovieStop() { return GetMovie().MovieStop(); }

// --- view export ------------------------------------------------------------------

BOOL CSorvexViewerCtrl::ViewSave(const CString& path) { return CViewExport::ViewSave(*this, path); }

BOOL CSorvexViewerCtrl::ViewSaveEx(long width, long height, const CString& path)
{
    return CViewExport::ViewSaveEx(*this, width, height, path);
}

BOOL CSorvexViewerCtrl::ViewSaveTiled(const CString& path, long tileWidth, long tileHeight, long mode)
{
    return CViewExport::ViewSaveTiled(*this, path, tileWidth, tileHeight, mode);
}

BOOL CSorvexViewerCtrl::Render2QzimageEx(long image, long width, long height)
{
    return CViewExport::Render2QzimageEx(*this, static_cast<QzimageHandle>(image), static_cast<int>(width),
                                         static_cast<int>(height));
}

// --- overlays ---------------------------------------------------------------------

// The label overlay makes its text texture again when the text changes.
void CSorvexViewerCtrl::OnLabelTextChanged() { CFrameOverlays::LabelTextChanged(*this); }

// The fly-parameter block's ground-speed smoothing starts over.
void CSorvexViewerCtrl::ResetFlySpeedMeasure() { CFrameOverlays::ResetFlyMeasurement(*this); }
