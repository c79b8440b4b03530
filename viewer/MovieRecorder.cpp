/*
 * Composes the view's frames into an AVI file. MovieStart takes over the settings, loads the
 * overlay picture, creates the writer and appends the first frame; after that OnFrame renders the
 * view and passes the image to AddFrameToMovie, which draws it with the inset and the overlay on a
 * bitmap for the writer. The writer pointer and the recording flag together mean that a movie
 * runs. MovieStop drops both and can run in the middle of a method here, so the writer is tested
 * again after it.
 */
#include "MovieRecorder.h"

#include <filesystem>

#include "BitmapHelpers.h"
#include "FileUtils.h"
#include "Home.h"
#include "Painter.h"
#include "PrivateProfile.h"
#include "SorvexViewerCtrl.h"
#include "Trace.h"
#include "ViewExport.h"
#include "ViewerStrings.h"
#include "movie/AviMovie.h"

namespace {

// An OLE colour as a colour reference; system colours (high byte 0x80) are
// taken as the window colour, white.
uint32_t TranslateColor(uint32_t ole) { return (ole & 0xFF000000u) == 0x80000000u ? 0x00FFFFFFu : ole & 0x00FFFFFFu; }

bool AnswerIsTrue(const COleVariant& v)
{
    if (v.vt == VT_BOOL) return v.boolVal;
    return VariantToLong(v) != 0;
}

}  // namespace

CMovieRecorder::CMovieRecorder(CSorvexViewerCtrl& ctrl) : m_ctrl(ctrl) {}

// Unlike MovieStop this fires no event.
CMovieRecorder::~CMovieRecorder()
{
    CloseProgress();
    FreeOverlay();
    m_writer.reset();
}

std::string CMovieRecorder::CodecFolder() { return (vortana::DataFolder() / "Sorvex").string(); }

// The name read from CODEC.ini picks the file: a Name of abc gives abc.avc in the same folder. A
// missing ini, an empty name or a missing options file all give the empty text.
std::string CMovieRecorder::CodecOptionsFile()
{
    const std::filesystem::path folder = CodecFolder();
    const std::string ini = (folder / "CODEC.ini").string();
    std::error_code ec;
    if (!std::filesystem::exists(ini, ec)) return {};
    const CString name = vortana::ProfileReadString(ini.c_str(), "CODEC", "Name", "", 1024);
    if (name.IsEmpty()) return {};
    const std::string options = (folder / (name.str() + ".avc")).string();
    return std::filesystem::exists(options, ec) ? options : std::string();
}

int CMovieRecorder::GetFrameCount() const { return m_writer ? m_writer->GetFrameCount() : 0; }

BOOL CMovieRecorder::GetMovieIsStarted() const { return m_recording && m_writer ? TRUE : FALSE; }

// Both members go back to their unset values, so repeated calls free nothing twice.
void CMovieRecorder::FreeOverlay()
{
    if (m_overlayImage >= 0) Qzimage_Delete(m_overlayImage);
    m_overlayImage = -1;
    VortanaBitmapFree(m_overlayBitmap);
    m_overlayBitmap = nullptr;
}

BOOL CMovieRecorder::MovieStart(const CString& outputPath, long frameRepetitions, long framesPerSecond,
                                long frameMax, const CString& overlayImagePath, uint32_t overlayTransparentOleColor,
                                BOOL showFlyParameters, BOOL showOverview, long displaceLeft, long displaceRight,
                                long displaceTop, long displaceBottom)
{
    // A movie still open is finished first: two writers on one file would
    // corrupt it.
    if (m_writer) MovieStop();
    IViewerHost* host = m_ctrl.GetHost();
    if (host && !m_ctrl.GetTimerEnabled()) host->Invalidate(true);
    // No writer exists during this paint, so a frame step inside it finds no movie and adds
    // nothing.
    m_ctrl.OnPaint();

    auto clampInt = [](long v) { return static_cast<int>(std::max<long>(std::min<long>(v, INT32_MAX), INT32_MIN)); };
    // The settings are stored after the MovieStop above, which would put several of them back to
    // their defaults.
    m_outputPath = outputPath;
    m_frameRepetitions = clampInt(frameRepetitions);
    m_framesPerSecond = clampInt(framesPerSecond);
    m_frameMax = clampInt(frameMax);
    m_overlayPath = overlayImagePath;
    m_transparent = TranslateColor(overlayTransparentOleColor);
    m_showFlyParameters = showFlyParameters != FALSE;
    m_showOverview = showOverview != FALSE;
    m_displaceLeft = clampInt(displaceLeft);
    m_displaceRight = clampInt(displaceRight);
    m_displaceTop = clampInt(displaceTop);
    m_displaceBottom = clampInt(displaceBottom);

    FreeOverlay();
    int w = 0, h = 0, bits = 0;
    if (!overlayImagePath.IsEmpty() && FileExists(overlayImagePath.c_str()) &&
        Qzimage_ReadInfo(overlayImagePath.c_str(), &w, &h, &bits)) {
        m_overlayImage = Qzimage_New();
        if (m_overlayImage >= 0 && Qzimage_Read(m_overlayImage, overlayImagePath.c_str(), -1))
            m_overlayBitmap = Qzimage_Copy2HBitmap(m_overlayImage);
    }

    const std::string options = CodecOptionsFile();
    std::error_code ec;
    if (!outputPath.IsEmpty()) std::filesystem::remove(outputPath.str(), ec);
    m_writer = std::make_unique<CAviMovie>(outputPath.c_str(), m_framesPerSecond, 10000, "MSVC", options.c_str(), "");
    // With a limit of 1 and a writer still at 0 frames the movie ends here: MovieStop drops the
    // writer, the code below adds nothing and the result is FALSE.
    if (m_writer->GetFrameCount() + 1 == m_frameMax) MovieStop();
    OpenProgress();

    const QzimageHandle image = Qzimage_New();
    if (image >= 0 && m_writer) {
        if (CViewExport::Render2Qzimage(m_ctrl, image)) {
            if (AddFrameToMovie(image)) {
                // Set only once the first frame is in, so a paint caused by opening the progress
                // box cannot add a frame through OnFrame before it.
                m_recording = true;
                UpdateProgress();
            } else {
                // The text is fetched before MovieStop destroys the writer.
                const CString text = m_writer ? m_writer->GetErrorText() : CString();
                MovieStop();
                if (host) host->MessageBox(text);
            }
        } else {
            // The view could not be read: the writer is not left open.
            MovieStop();
        }
    }
    if (image >= 0) Qzimage_Delete(image);
    return m_recording ? TRUE : FALSE;
}

void CMovieRecorder::OpenProgress()
{
    IExportProgress* progress = CViewExport::GetProgress();
    // A limit of 1 or less is left out because UpdateProgress divides by the limit less one.
    if (!progress || m_progressOpen || !m_writer || m_frameMax <= 1 || m_frameMax >= kUnboundedFrames) return;
    // Set first: opening the box runs the waiting messages once, which may
    // paint the view.
    m_progressOpen = true;
    // Later updates pump nothing: they come from inside the paint, where
    // running the window's timers and paints again would re-enter it.
    progress->Open(ViewerString(IDS_MOVIE_PROGRESS), false);
}

// With a limit of 11 and 5 frames written the box shows 50 percent.
void CMovieRecorder::UpdateProgress()
{
    IExportProgress* progress = CViewExport::GetProgress();
    if (!progress || !m_progressOpen || !m_writer) return;
    // The movie ends after frameMax - 1 frames.
    progress->SetPercent(100.0 * m_writer->GetFrameCount() / (m_frameMax - 1));
}

void CMovieRecorder::CloseProgress()
{
    if (!m_progressOpen) return;
    m_progressOpen = false;
    if (IExportProgress* progress = CViewExport::GetProgress()) progress->Close();
}

// The event goes out last, when the writer is gone and the settings are at their defaults, so a
// handler sees a stopped recorder. The output path and the frame repetitions keep their values.
BOOL CMovieRecorder::MovieStop()
{
    CloseProgress();
    FreeOverlay();
    m_recording = false;
    m_writer.reset();
    m_overlayPath = CString();
    m_framesPerSecond = 15;
    m_frameMax = 999999;
    m_transparent = 0;
    m_showFlyParameters = m_showOverview = false;
    m_displaceLeft = m_displaceRight = m_displaceTop = m_displaceBottom = 0;
    m_ctrl.Events().Fire([](IVortana3DViewerEvents* s) { s->MovieFinished(); });
    return TRUE;
}

void CMovieRecorder::OnFrame()
{
    if (!GetMovieIsStarted()) return;
    // The limit is tested before a frame is rendered: with a limit of 11 the tenth frame is still
    // added and the next call ends the movie.
    if (m_writer->GetFrameCount() + 1 == m_frameMax) MovieStop();
    if (!m_writer) return;
    const QzimageHandle image = Qzimage_New();
    if (image < 0) return;
    if (CViewExport::Render2Qzimage(m_ctrl, image) && AddFrameToMovie(image)) UpdateProgress();
    Qzimage_Delete(image);
}

BOOL CMovieRecorder::AddFrameToMovie(QzimageHandle frame)
{
    if (!m_writer) return FALSE;
    const int w = Qzimage_GetWidth(frame), h = Qzimage_GetHeight(frame);
    bool added = false;
    VortanaBitmap* dib = CreateDibSection(w, h, 32);
    if (dib) {
        try {
            VortanaDC dc{dib};
            CPainter painter(dib);
            painter.FillRect(0, 0, w, h, 0xFFFFFF);
            Qzimage_Draw(frame, &dc, 0, 0, w, h, 0, 0);
            IDispatch* overview = m_ctrl.m_overview;
            if (m_showOverview && overview) {
                const CString temp = GetTemporaryFileNameWithExtension("SVX", "bmp");
                if (!temp.IsEmpty()) {
                    COleVariant answer;
                    // The overview object gets the temporary file's name, and the file is used
                    // only when the call succeeds, the answer is true and an image header can be
                    // read.
                    const HRESULT hr = overview->CallMethod(11, {DispArg(COleVariant(temp.c_str()))}, &answer);
                    int w2 = 0, h2 = 0, bits = 0;
                    if (SUCCEEDED(hr) && AnswerIsTrue(answer) && Qzimage_ReadInfo(temp.c_str(), &w2, &h2, &bits)) {
                        const QzimageHandle picture = Qzimage_New();
                        if (picture >= 0 && Qzimage_Read(picture, temp.c_str(), -1)) {
                            w2 = Qzimage_GetWidth(picture);
                            h2 = Qzimage_GetHeight(picture);
                            // The inset stands at the lower left, 4 pixels inside the margins:
                            // with h 600, a bottom displacement of 10 and h2 100, bottom is 586
                            // and top 486.
                            const int bottom = h - (m_displaceBottom + 4);
                            const int top = bottom - h2;
                            const int left = m_displaceLeft + 4;
                            Qzimage_Draw(picture, &dc, left, top, w2, h2, 0, 0);
                            painter.FrameRect(left, top, left + w2, bottom, 0x000000);
                        }
                        if (picture >= 0) Qzimage_Delete(picture);
                    }
                    // The file goes whether or not it could be used, or one could stay behind for
                    // each frame.
                    std::error_code ec;
                    std::filesystem::remove(temp.str(), ec);
                }
            }
            // Drawn last, so the overlay lies over the inset too.
            if (m_overlayImage >= 0 && m_overlayBitmap)
                DrawTransparentBitmap(&dc, 0, 0, Qzimage_GetWidth(m_overlayImage), Qzimage_GetHeight(m_overlayImage),
                                      m_overlayBitmap, 0, 0, m_transparent);
            added = m_writer->AddFrame(dib) == S_OK;
        } catch (...) {
            // The exception ends here so that the bitmap is still freed and the caller gets FALSE.
            TraceError(0, __FILE__, "AddFrameToMovie", 0);
            added = false;
        }
        VortanaBitmapFree(dib);
    }
    const long count = m_writer->GetFrameCount();
    m_ctrl.Events().Fire([count](IVortana3DViewerEvents* s) { s->MovieAddedFrame(count); });
    return added ? TRUE : FALSE;
}
