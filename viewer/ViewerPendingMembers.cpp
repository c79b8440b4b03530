// Members of the automation interface that hand over to the overlays, the
// view export and the movie recorder; and the hidden methods, the map-service
// overlay and the overview path, which until their parts are in the control
// answer their failure (FALSE, an empty text) or do nothing, so a host sees a
// refusal and never a false success.
#include "SorvexViewerCtrl.h"
#include "FrameOverlays.h"
#include "MovieRecorder.h"
#include "ViewExport.h"
#include "ViewerDispatchTable.h"

namespace {

void NotAvailable(const char* method) { viewer_dispatch::Trace("SorvexViewerCtrl", method); }

}  // namespace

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

// --- hidden methods, map-service overlay, overview path -----------------------------

CString CSorvexViewerCtrl::GetOverviewPath() { return CString(); }

BOOL CSorvexViewerCtrl::Qzpri3(const CString&, const CString&, const CString&, BOOL) { return FALSE; }

void CSorvexViewerCtrl::Qzpri4(const CString&, BOOL, BOOL) {}

BOOL CSorvexViewerCtrl::RasterOverlay(const CString&, long, const CString&, const CString&, const CString&, long,
                                      long, const CString&)
{
    NotAvailable("RasterOverlay(...)");
    return FALSE;
}
