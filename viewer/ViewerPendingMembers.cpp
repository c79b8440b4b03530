// Members of the automation interface whose work belongs to the overlays,
// the view export and movie recording. Until those parts are in the
// control, each answers its failure (FALSE, an empty text) or does nothing,
// so a host sees a refusal and never a false success. The bodies that do the
// work replace these definitions.
#include "SorvexViewerCtrl.h"
#include "ViewerDispatchTable.h"

namespace {

void NotAvailable(const char* method) { viewer_dispatch::Trace("SorvexViewerCtrl", method); }

}  // namespace

// --- movies ---------------------------------------------------------------------

BOOL CSorvexViewerCtrl::GetMovieIsStarted() { return FALSE; }

BOOL CSorvexViewerCtrl::MovieStart(const CString&, long, long, long, const CString&, long, BOOL, BOOL, long, long,
                                   long, long)
{
    NotAvailable("MovieStart(...)");
    return FALSE;
}

// The host waits for MovieFinished after every stop, a movie running or not.
BOOL CSorvexViewerCtrl::MovieStop()
{
    m_events.Fire([](IVortana3DViewerEvents* s) { s->MovieFinished(); });
    return FALSE;
}

// --- view export ------------------------------------------------------------------

BOOL CSorvexViewerCtrl::ViewSave(const CString&)
{
    NotAvailable("ViewSave(...)");
    return FALSE;
}

BOOL CSorvexViewerCtrl::ViewSaveEx(long, long, const CString&)
{
    NotAvailable("ViewSaveEx(...)");
    return FALSE;
}

BOOL CSorvexViewerCtrl::ViewSaveTiled(const CString&, long, long, long)
{
    NotAvailable("ViewSaveTiled(...)");
    return FALSE;
}

BOOL CSorvexViewerCtrl::Render2QzimageEx(long, long, long)
{
    NotAvailable("Render2QzimageEx(...)");
    return FALSE;
}

// --- overlays ---------------------------------------------------------------------

// The label overlay makes its text texture again when the text changes.
void CSorvexViewerCtrl::OnLabelTextChanged() {}

// The fly-parameter block's ground-speed smoothing starts over.
void CSorvexViewerCtrl::ResetFlySpeedMeasure() {}
