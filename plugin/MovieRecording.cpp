// Button 214 saves what viewer 5001 shows (or the whiteboard) as a bitmap
// with the logo in its bottom-right corner, and its viewpoint beside it;
// button 236 records an AVI of the flight at a chosen frame size, the logo
// laid over every frame by the viewer's recorder.
#include "MovieRecording.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QToolButton>

#include <filesystem>
#include <vector>

#include "DlgMovie.h"
#include "ExtFileDialog.h"
#include "ExtMessageBox.h"
#include "FileDialogRules.h"
#include "LavagnaWnd.h"
#include "MessageBoxRules.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "Qzimage.h"
#include "SorvexIEpluginCtrl.h"

namespace plugin {

namespace {

// While this is empty, OnSaveView opens the real file dialog; once set, it replaces the dialog.
SaveViewChooser g_saveViewChooser;
// Works the same way for OnMovie: the dialog object is still built and filled, and only its exec
// is replaced.
MovieDialogRunner g_movieDialogRunner;

void RemoveFile(const CString& path)
{
    std::error_code ec;
    // The error goes into ec and is dropped, so a file that is already gone or cannot be removed
    // stops nothing. An empty path is skipped, as no file was made.
    if (!path.IsEmpty()) std::filesystem::remove(static_cast<const char*>(path), ec);
}

// One image handle, freed when it goes.
struct Image {
    // A negative handle means that none was obtained; 0 is a valid one. An Image must not be
    // copied, since both copies would free the same handle.
    QzimageHandle h = Qzimage_New();
    ~Image()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
    bool Valid() const { return h >= 0; }
};

// The logo's upper-left corner on the target's grid (cell size 1, y growing
// upwards from the bottom row): the logo's black pixels leave the target as
// it was.
bool Stamp(QzimageHandle target, QzimageHandle logo)
{
    // Both sizes are needed to place the logo, so an image without width or height ends the
    // stamping before the target is touched.
    const int tw = Qzimage_GetWidth(target), th = Qzimage_GetHeight(target);
    const int lw = Qzimage_GetWidth(logo), lh = Qzimage_GetHeight(logo);
    if (tw <= 0 || th <= 0 || lw <= 0 || lh <= 0) return false;
    // For a target of 800 by 600 and a logo of 100 by 50, the target's corner is (0, 600) and the
    // logo's (700, 50), so the logo covers x 700 to 800 and y 0 to 50, the bottom-right corner.
    return Qzimage_Mosaica(target, logo, 0.0, double(th), 1.0, double(tw - lw), double(lh), 1.0, 1, 0, 0, 0) != 0;
}

struct WaitCursor {
    // Qt stacks override cursors, so each one set has to be restored once; the destructor does
    // this on every way out of the scope.
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

void SetMovieButton(QWidget* button, int picture, const char* tip)
{
    auto* b = qobject_cast<QToolButton*>(button);
    if (!b) return;
    std::vector<uint8_t> bytes;
    QPixmap pm;
    // If the picture cannot be loaded the button keeps its old icon, but still gets the new tip.
    if (LoadResourceBytes(picture, "ICON", bytes) && pm.loadFromData(bytes.data(), static_cast<uint>(bytes.size())))
        b->setIcon(QIcon(pm));
    b->setToolTip(QString::fromUtf8(tip));
}

}  // namespace

// A frame 500 wide still gets the small logo, one of 501 the large.
int MovieLogoFor(int frameWidth) { return frameWidth <= 500 ? kLogoSmall : kLogoLarge; }

// Writes the logo to a temporary file and returns its path; from then on the caller has to delete
// the file. On failure the path is empty, both sizes are 0 and a file already written is removed.
CString ExtractLogo(int logo, int* width, int* height)
{
    if (width) *width = 0;
    if (height) *height = 0;
    CString path;
    if (!GetTemporaryFileName("MOV", &path) || path.IsEmpty()) return CString();
    if (!WriteResourceToFile(logo, "MOVIE", path)) {
        RemoveFile(path);
        return CString();
    }
    Image img;
    // Reading the file back shows that it is a usable picture before the path is given out, and
    // yields the size.
    if (!img.Valid() || !Qzimage_Read(img.h, path, 0)) {
        RemoveFile(path);
        return CString();
    }
    if (width) *width = Qzimage_GetWidth(img.h);
    if (height) *height = Qzimage_GetHeight(img.h);
    return path;
}

BOOL StampLogoIntoFile(int logo, const char* path)
{
    const CString logoFile = ExtractLogo(logo, nullptr, nullptr);
    if (logoFile.IsEmpty()) return FALSE;
    BOOL done = FALSE;
    {
        // This block ends before the logo file is removed, so both image handles are freed by
        // then.
        Image logoImage, target;
        // The chain stops at the first failure, and the file at path is written only after a
        // successful stamp, so a missing logo leaves the picture as it was.
        if (logoImage.Valid() && target.Valid() && Qzimage_Read(logoImage.h, logoFile, 0) &&
            Qzimage_Read(target.h, path, 0) && Stamp(target.h, logoImage.h))
            done = Qzimage_Save(target.h, path, 0) ? TRUE : FALSE;
    }
    RemoveFile(logoFile);
    return done;
}

BOOL MakeMovieOverlay(const char* logoFile, int width, int height)
{
    if (width <= 0 || height <= 0) return FALSE;
    Image logoImage, overlay;
    // Input and output are the same file: the logo must be read before the save at the end
    // replaces it with an overlay of the full frame size.
    if (!logoImage.Valid() || !overlay.Valid() || !Qzimage_Read(logoImage.h, logoFile, 0)) return FALSE;
    // The canvas is filled with 0, 0, 0, which goes with the 0 that StartMovieRecording passes as
    // the transparent colour.
    if (!Qzimage_Create(overlay.h, width, height, 24) || !Qzimage_Fill(overlay.h, 0, 0, 0)) return FALSE;
    if (!Stamp(overlay.h, logoImage.h)) return FALSE;
    return Qzimage_Save(overlay.h, logoFile, 0) ? TRUE : FALSE;
}

void SetSaveViewChooser(SaveViewChooser chooser) { g_saveViewChooser = std::move(chooser); }
void SetMovieDialogRunner(MovieDialogRunner runner) { g_movieDialogRunner = std::move(runner); }

}  // namespace plugin

using namespace plugin;

CLavagnaWnd* CSorvexIEpluginCtrl::WhiteboardForSave() const
{
    // The whiteboard is child 5000 once first opened; it is shown only while
    // it is the drawing tool in use (every other tool closes it).
    auto* board = dynamic_cast<CLavagnaWnd*>(GetDlgItem(5000));
    // isHidden looks at the board's own state; isVisible would also fail when only a parent is
    // hidden. Null tells OnSaveView to use the viewer.
    return board && !board->isHidden() ? board : nullptr;
}

void CSorvexIEpluginCtrl::OnSaveView()
{
    const CString initial = GetProfileString("LastSavedFoto", "");
    CString chosen;
    bool ok = false;
    if (g_saveViewChooser) {
        ok = g_saveViewChooser(initial, chosen);
    } else {
        CExtFileDialog dialog(false, "bmp", initial,
                              filedialog::kHideReadOnly | filedialog::kOverwritePrompt | filedialog::kPathMustExist,
                              "File formato Bitmap (*.bmp)|*.bmp|Tutti i file (*.*)|*.*||", this);
        dialog.setWindowTitle(QString::fromUtf8("Salva la vista 3D corrente sul file..."));
        ok = dialog.exec() == QDialog::Accepted;
        if (ok) chosen = dialog.GetPathName();
    }
    if (!ok || chosen.IsEmpty()) return;

    WaitCursor wait;
    const CString path = ReplaceFileExtension(chosen, "bmp");
    // Stored before the save is tried, so the next dialog starts from this name even if the save
    // fails.
    WriteProfileString("LastSavedFoto", path);
    PumpWaitingMessages();

    CLavagnaWnd* board = WhiteboardForSave();
    const BOOL saved = board ? board->SaveImage(QString::fromUtf8(static_cast<const char*>(path)))
                             : m_viewer1.ViewSave(path);
    if (!saved) {
        ShowExtMessageBox(this, "Errore nel salvataggio della vista 3D sul file...", MB_OK);
        return;
    }
    // The result is not used: if the logo cannot be added, the saved picture stays without it.
    StampLogoIntoFile(kLogoLarge, path);
    // A viewpoint exists only for the viewer, so a whiteboard picture gets none; view.bmp is
    // paired with view.v3d.
    if (!board) m_viewer1.ViewpointSave(ReplaceFileExtension(path, "v3d"));
}

void CSorvexIEpluginCtrl::OnMovie()
{
    // One button both starts and stops; the viewer itself is asked which applies.
    if (m_viewer1.GetMovieIsStarted()) {
        StopMovieRecording();
        return;
    }
    QWidget* site = m_viewer1.GetSafeHwnd();
    // Kept before the viewer is resized, since StopMovieRecording moves it back to this rectangle.
    m_movieRect = site ? site->geometry() : QRect();
    ViewerTimersOff();

    CString moviePath;
    int width = 0, height = 0;
    {
        CDlgMovie dlg(this);
        // The frame is cut from the viewer's own area, so the viewer's present size is the limit
        // given to the dialog.
        dlg.m_maxWidth = m_movieRect.width();
        dlg.m_maxHeight = m_movieRect.height();
        const int result = g_movieDialogRunner ? g_movieDialogRunner(dlg) : dlg.exec();
        if (result == QDialog::Accepted) {
            moviePath = dlg.m_moviePath;
            width = dlg.m_width;
            height = dlg.m_height;
        }
    }

    // The timers were stopped for the dialog and must run again even after a cancel, so this
    // stands before the return below. The second viewer's timer is wanted only when it is shown.
    m_viewer1.SetTimerEnabled(TRUE);
    if (m_sideBySide) m_viewer2.SetTimerEnabled(TRUE);
    // A cancelled dialog leaves both sizes at 0 and ends here too.
    if (width <= 0 || height <= 0 || !site) return;

    int logoWidth = 0, logoHeight = 0;
    // A file left from an earlier movie is deleted before its name is overwritten.
    RemoveFile(m_movieOverlayFile);
    m_movieOverlayFile = ExtractLogo(MovieLogoFor(width), &logoWidth, &logoHeight);

    // The frame is centred in the old area: 640 by 480 in 1000 by 700 is shifted by 180 and 110.
    const QRect frame(m_movieRect.left() + (m_movieRect.width() - width) / 2,
                      m_movieRect.top() + (m_movieRect.height() - height) / 2, width, height);
    // Comes before the overlay is made, because the overlay takes its size from the moved window.
    m_viewer1.MoveWindow(frame, true);

    // Without a logo picture the movie is recorded without an overlay.
    if (!m_movieOverlayFile.IsEmpty() && !MakeMovieOverlay(m_movieOverlayFile, site->width(), site->height())) {
        RemoveFile(m_movieOverlayFile);
        m_movieOverlayFile.Empty();
    }
    // A failed start is not handled here: m_recording is set anyway, and the first tick of
    // MovieWatch finds no movie running and puts everything back.
    StartMovieRecording(moviePath);
    if (m_timers) m_timers->SetTimer(kMovieWatchTimer, kMovieWatchPeriodMs, [this] { MovieWatch(); });
}

BOOL CSorvexIEpluginCtrl::StartMovieRecording(const char* path)
{
    // Set before ApplyFlightParameters, so that call already runs in the recording state;
    // StopMovieRecording clears it in the same order.
    m_recording = TRUE;
    ApplyFlightParameters();
    m_viewer1.SetFocus();
    SetMovieButton(GetDlgItem(236), 312, "Termina registrazione del filmato");
    PumpWaitingMessages();
    m_viewer1.SetShowFlyParameters(FALSE);
    // One pass at 25 frames a second. The frame limit amounts to about 40 million seconds, so in
    // practice the movie ends only when it is stopped. The overlay path may be empty.
    return m_viewer1.MovieStart(path, 1, 25, 999999999, m_movieOverlayFile, 0, FALSE, FALSE, 0, 0, 0, 0);
}

void CSorvexIEpluginCtrl::StopMovieRecording()
{
    // A movie the control did not start has no rectangle to go back to.
    if (m_movieRect.isValid()) m_viewer1.MoveWindow(m_movieRect, true);
    m_viewer1.MovieStop();
    // Recording switched the flight parameters off; the user's choice comes back from the profile,
    // and they are shown if none is stored.
    m_viewer1.SetShowFlyParameters(GetProfileInt("ShowParametri", 1) != 0 ? TRUE : FALSE);
    SetMovieButton(GetDlgItem(236), 313, "Inizia registrazione di un filmato");
    OnMovieAddedFrame(-1);
    m_recording = FALSE;
    ApplyFlightParameters();
    // The recorder was given this file, so it is removed only after MovieStop.
    RemoveFile(m_movieOverlayFile);
    m_movieOverlayFile.Empty();
}

void CSorvexIEpluginCtrl::MovieWatch()
{
    if (m_recording) {
        // A movie can end without the button, so the viewer is polled. The stop clears
        // m_recording, and the second test then falls through to the timer.
        if (!m_viewer1.GetMovieIsStarted()) StopMovieRecording();
        if (m_recording) return;
    }
    // The stop by button does not end the timer; the next tick finds m_recording cleared and does
    // it here.
    if (m_timers) m_timers->KillTimer(kMovieWatchTimer);
}
