/*
 * Captures the 3D view into image handles and saves them to disk. The three save functions pass a
 * fill callback to SaveWith(), which owns the handle, picks the file type and deletes the image
 * afterwards. One renderer reads back what is already in the target, one draws a fresh frame, and
 * the tiled one may swap the control to an off-screen target, reload the project there and
 * assemble the tiles in one large bitmap. OpenGL work needs the target made current first and
 * released afterwards, and the redraw timer stays stopped while new frames are drawn. The progress
 * box, tile settings and read-back buffer are process-wide.
 */
#include "ViewExport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "BitmapHelpers.h"
#include "FileUtils.h"
#include "FlyParameters.h"
#include "GlHeaders.h"
#include "SorvexViewerCtrl.h"
#include "Trace.h"
#include "ViewerOverlays.h"
#include "ViewerStrings.h"

namespace {

// Borrowed pointer: it is never deleted here, so the installed object must outlive its use or be
// replaced through SetProgress().
IExportProgress* g_progress = nullptr;
int g_tileDraws = 30;
int g_tilePauseMs = 30;
void (*g_tileHook)(int, int) = nullptr;

// The process-wide read-back buffer: grown, never shrunk; only the window
// thread uses it.
std::vector<unsigned char>& ReadBuffer()
{
    static std::vector<unsigned char> buffer;
    return buffer;
}

// Reads width x height pixels of the current read buffer (bottom row first,
// blue, green, red, no gaps) into the image.
BOOL ReadPixelsInto(QzimageHandle image, int width, int height, std::vector<unsigned char>& buffer)
{
    // The sides are widened before multiplying, so the byte count is not computed in int.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    // The buffer may be larger than this image after an earlier, bigger read; only the first bytes
    // belong to the current one.
    if (buffer.size() < bytes) buffer.resize(bytes);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Rows must be packed without padding. With an alignment of 4, a row of 101 pixels would take
    // 304 bytes instead of 303 and skew the image. The previous alignment is put back after the
    // read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_BGR_EXT, GL_UNSIGNED_BYTE, buffer.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return Qzimage_CreateFromByte24(image, width, height, buffer.data()) ? TRUE : FALSE;
}

std::string LowerExtension(const CString& path)
{
    const std::string& p = path.str();
    const size_t slash = p.find_last_of("/\\");
    const size_t dot = p.find_last_of('.');
    // A dot before the last slash belongs to a folder name, so "maps.v2/view" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = p.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Fills the image and saves it; the image is deleted on every path.
template <typename Fill>
BOOL SaveWith(const CString& path, IViewerHost* host, bool waitCursor, Fill fill)
{
    const QzimageHandle image = Qzimage_New();
    if (image < 0) return FALSE;
    BOOL result = FALSE;
    try {
        // The picture is complete before any file is written or the save dialog opens, and a
        // failed fill saves nothing.
        if (fill(image)) {
            if (!path.IsEmpty()) {
                const int code = CViewExport::TypeCodeFor(path);
                // The quality setting is applied for code 1 (jpg) only.
                if (code == 1) Qzimage_SetQuality(image, 70);
                if (waitCursor && host) host->BeginWaitCursor();
                result = Qzimage_Save(image, path.c_str(), code);
                if (waitCursor && host) host->EndWaitCursor();
            } else {
                char name[1024] = "";
                int type = 0;
                result = Qzimage_DialogSave(image, name, &type);
            }
        }
    } catch (...) {
        // The handle is a plain number with no destructor, so it has to be deleted by hand before
        // the exception travels on.
        Qzimage_Delete(image);
        throw;
    }
    Qzimage_Delete(image);
    return result;
}

}  // namespace

void CViewExport::SetProgress(IExportProgress* progress) { g_progress = progress; }

IExportProgress* CViewExport::GetProgress() { return g_progress; }
void CViewExport::SetTileDraws(int draws, int pauseMs)
{
    // At least one draw per tile is kept, since a tile without a draw would read back whatever the
    // target held before.
    g_tileDraws = std::max(draws, 1);
    g_tilePauseMs = std::max(pauseMs, 0);
}
void CViewExport::SetTileHook(void (*hook)(int, int)) { g_tileHook = hook; }

int CViewExport::TypeCodeFor(const CString& path)
{
    // The extension is compared in lower case and as a whole: "View.JPG" gives 1, while
    // "view.jpeg" and "view.tiff" give 255.
    const std::string ext = LowerExtension(path);
    if (ext == "tif") return 4;
    if (ext == "jpg") return 1;
    if (ext == "gif") return 2;
    if (ext == "bmp") return 0;
    if (ext == "qzi") return 5;
    if (ext == "png") return 3;
    return 255;
}

BOOL CViewExport::Render2Qzimage(CSorvexViewerCtrl& ctrl, QzimageHandle image)
{
    if (!ctrl.m_host) return FALSE;
    const int width = ctrl.m_host->ClientWidth(), height = ctrl.m_host->ClientHeight();
    // Nothing is drawn here; the pixels come from the target as it stands. Once the target is
    // current, ReleaseTarget() must follow, whether or not the read succeeds.
    if (width <= 0 || height <= 0 || !ctrl.MakeTargetCurrent()) return FALSE;
    const BOOL ok = ReadPixelsInto(image, width, height, ReadBuffer());
    ctrl.ReleaseTarget();
    return ok;
}

void CViewExport::SetFrameState(CSorvexViewerCtrl& ctrl)
{
    ctrl.BeginSceneFrame(false);
}

BOOL CViewExport::Render2QzimageEx(CSorvexViewerCtrl& ctrl, QzimageHandle image, int width, int height)
{
    // The frame is drawn into the existing target, so it cannot be larger than the off-screen
    // buffer in bitmap mode or the client area otherwise. These refusals come before the timer is
    // stopped, so they need no cleanup.
    if (width <= 0 || height <= 0 || !ctrl.m_host) return FALSE;
    const int clientW = ctrl.m_host->ClientWidth(), clientH = ctrl.m_host->ClientHeight();
    if (ctrl.m_bitmapMode) {
        if (!ctrl.m_pbuffer || width > ctrl.m_pbuffer->GetWidth() || height > ctrl.m_pbuffer->GetHeight())
            return FALSE;
    } else if (width > clientW || height > clientH) {
        return FALSE;
    }
    ctrl.StopTimer();
    BOOL result = FALSE;
    bool viewportChanged = false;
    try {
        if (ctrl.MakeTargetCurrent()) {
            if (width != clientW || height != clientH) {
                ctrl.m_scene.SetViewport(0, 0, width, height);
                viewportChanged = true;
            }
            SetFrameState(ctrl);
            // Without a loaded project the result stays FALSE, but the target is still released
            // and the timer restarted.
            if (ctrl.m_scene.IsLoaded()) {
                ctrl.m_scene.Draw(ctrl.m_zenithSuspended ? -90.0 : ctrl.m_maxZenithAngle);
                glFlush();
                // Waits until the drawing commands are complete before the pixels are read.
                glFinish();
                // Read before presenting: a window's back buffer is undefined after the swap.
                result = ReadPixelsInto(image, width, height, ReadBuffer());
                ctrl.PresentTarget();
            }
            ctrl.ReleaseTarget();
        }
    } catch (...) {
        // The exception ends here instead of travelling on, so the viewport and timer are still
        // restored below.
        TraceError(0, __FILE__, "Render2QzimageEx", 0);
        ctrl.ReleaseTarget();
        result = FALSE;
    }
    // The viewport belongs to the OpenGL context, so the target has to be made current again to
    // reset it.
    if (viewportChanged && ctrl.MakeTargetCurrent()) {
        ctrl.m_scene.SetViewport(0, 0, clientW, clientH);
        ctrl.ReleaseTarget();
    }
    ctrl.StartTimer();
    return result;
}

// Builds a picture m times the tile size on each side by drawing m x m parts of the view, each
// filling a whole tile. Tiles of 1024 x 768 with m = 4 give 4096 x 3072 pixels from 16 tiles.
BOOL CViewExport::Render2QzimageTiled(CSorvexViewerCtrl& ctrl, QzimageHandle image, int tw, int th, int m)
{
    if (!ctrl.m_scene.IsLoaded() || tw <= 0 || th <= 0 || m <= 0 || !ctrl.m_host) return FALSE;
    // The large image's sides in 64 bits: a product that does not fit or
    // exceeds the limit is refused before any memory is asked for.
    const int64_t bigW = static_cast<int64_t>(tw) * m, bigH = static_cast<int64_t>(th) * m;
    // Past this check tw * m and th * m are at most 32768, so the int products in the loops below
    // cannot overflow.
    if (bigW > kMaxTiledSide || bigH > kMaxTiledSide) return FALSE;
    IViewerHost* host = ctrl.m_host;
    host->BeginWaitCursor();
    VortanaBitmap* dib = CreateDibSection(static_cast<int>(bigW), static_cast<int>(bigH), 24);
    if (!dib) {
        host->EndWaitCursor();
        return FALSE;
    }
    ctrl.StopTimer();
    PumpWaitingMessages();
    // The progress box is opened with message pumping on, so window messages can still run in the
    // middle of the export; the control stays marked as suspended until the cleanup at the end.
    ctrl.m_drawingSuspended = true;
    const int clientW = host->ClientWidth(), clientH = host->ClientHeight();

    // What the export switched away from, put back on every exit path.
    struct Previous {
        bool switched = false;
        bool bitmapMode = false;
        int maxW = 0, maxH = 0, depth = 24;
        CString projectPath, viewpointFile, label;
    } prev;
    bool progressOpen = false;
    BOOL result = FALSE;
    auto restore = [&ctrl, &prev]() {
        if (!prev.switched) return;
        // Cleared first, so a second call does nothing. The order below matters: the project is
        // unloaded, the old target rebuilt, and only then are the project, viewpoint and label
        // brought back.
        prev.switched = false;
        if (ctrl.m_scene.IsLoaded()) ctrl.ProjectUnload();
        CString error;
        if (prev.bitmapMode) ctrl.SetUpOpenGLBitmap(prev.maxW, prev.maxH, prev.depth, error);
        else ctrl.SetUpOpenGLWindow();
        if (!prev.projectPath.IsEmpty() && ctrl.ProjectLoad(prev.projectPath, FALSE)) {
            ctrl.m_scene.GetAirplane().ViewpointLoad(prev.viewpointFile.c_str());
            ctrl.m_labelText = prev.label;
            if (ctrl.m_flyParameters) ctrl.m_flyParameters->Reset();
        }
        std::error_code ec;
        // The error_code form reports a failed removal through ec instead of throwing, so a
        // leftover file does not disturb the restore.
        if (!prev.viewpointFile.IsEmpty()) std::filesystem::remove(prev.viewpointFile.str(), ec);
    };

    try {
        // An off-screen buffer of exactly the tile size is used as it is, with no reload and
        // nothing to put back.
        const bool ready = ctrl.m_bitmapMode && ctrl.m_pbuffer && ctrl.m_pbuffer->GetWidth() == tw &&
                           ctrl.m_pbuffer->GetHeight() == th;
        bool switchedOk = true;
        if (!ready) {
            // The viewpoint travels through a temporary file because the project is unloaded and
            // loaded again. It is read once for the export and once more by restore(), which then
            // deletes it.
            prev.viewpointFile = GetTemporaryFileNameWithExtension("SVX", "v3d");
            ctrl.m_scene.GetAirplane().ViewpointSave(prev.viewpointFile.c_str());
            prev.projectPath = ctrl.m_scene.IsLoaded() ? ctrl.m_scene.GetProjectFilePath() : CString();
            prev.label = ctrl.m_labelText;
            prev.bitmapMode = ctrl.m_bitmapMode;
            if (ctrl.m_bitmapMode && ctrl.m_pbuffer) {
                prev.maxW = ctrl.m_pbuffer->GetWidth();
                prev.maxH = ctrl.m_pbuffer->GetHeight();
                prev.depth = ctrl.m_pbuffer->GetDepthBits();
            }
            CString error;
            // A vetoed unload leaves the project and the target where they
            // are: no export, nothing to put back but the viewpoint file.
            if (!ctrl.ProjectUnload()) {
                switchedOk = false;
                std::error_code ec;
                std::filesystem::remove(prev.viewpointFile.str(), ec);
            } else {
                // Set before the new target is tried, so a failure in the setup or in the reload
                // still leads restore() to bring the old state back.
                prev.switched = true;
                switchedOk = ctrl.SetUpOpenGLBitmap(tw, th, 24, error) != FALSE;
            }
            if (switchedOk) {
                switchedOk = ctrl.ProjectLoad(prev.projectPath, FALSE) != FALSE;
                if (switchedOk) {
                    ctrl.m_scene.GetAirplane().ViewpointLoad(prev.viewpointFile.c_str());
                    ctrl.m_labelText = prev.label;
                }
            }
        }
        if (switchedOk && ctrl.MakeTargetCurrent()) {
            ctrl.m_scene.SetViewport(0, 0, tw, th);
            if (g_progress) {
                g_progress->Open(ViewerString(IDS_EXPORT_PROGRESS), true);
                progressOpen = true;
            }
            VortanaDC dc{dib};
            // Local to the export, so the tile memory is freed at the end rather than staying in
            // the process-wide buffer.
            std::vector<unsigned char> buffer;
            int count = 0;
            const double zenith = ctrl.m_zenithSuspended ? -90.0 : ctrl.m_maxZenithAngle;
            for (int x0 = 0; x0 < tw * m; x0 += tw) {
                for (int y0 = 0; y0 < th * m; y0 += th) {
                    if (g_tileHook) g_tileHook(x0, y0);
                    // The part of the tile-sized view that this tile magnifies. With tw = 1024 and
                    // m = 4, the column at x0 = 1024 covers 256 to 512. One tile's right edge and
                    // the next one's left come from the same division, so rounding leaves no gaps
                    // or overlaps.
                    CViewRect rect;
                    rect.left = x0 / m;
                    rect.top = y0 / m;
                    rect.right = (x0 + tw) / m;
                    rect.bottom = (y0 + th) / m;
                    // Repeated draws give the loaders time to bring the detail
                    // the magnified view asks for.
                    for (int i = 0; i < g_tileDraws; ++i) {
                        SetFrameState(ctrl);
                        // With the defaults, 30 draws with 30 ms pauses take at least 0.9 seconds
                        // a tile, or about 14 seconds for 16 tiles.
                        if (g_tilePauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_tilePauseMs));
                        ctrl.m_scene.Draw(zenith, &rect);
                    }
                    // True only for the last column and row. The label goes on after the final
                    // draw, because each new frame would otherwise wipe it out.
                    if (x0 + tw >= tw * m && y0 + th >= th * m && ctrl.m_overlays) {
                        COverlayFrame frame;
                        frame.width = tw;
                        frame.height = th;
                        frame.labelText = ctrl.m_labelText;
                        ctrl.m_overlays->DrawMakerLabel(frame);
                    }
                    glFlush();
                    glFinish();
                    const QzimageHandle tile = Qzimage_New();
                    if (tile >= 0) {
                        if (ReadPixelsInto(tile, tw, th, buffer)) Qzimage_Draw(tile, &dc, x0, y0, tw, th, 0, 0);
                        // Deleted straight after copying, so only one tile image exists at a time
                        // beside the large bitmap.
                        Qzimage_Delete(tile);
                    }
                    ++count;
                    // With m = 4, the fifth tile reports 5 / 16 = 31.25 percent. The side limit
                    // keeps m at 32768 or less, so m * m fits in an int.
                    if (g_progress) g_progress->SetPercent(static_cast<double>(count) / (m * m) * 100.0);
                }
            }
            ctrl.ReleaseTarget();
            // The caller's image is filled from the assembled bitmap, which is freed further down.
            // This is the only place where the result can become TRUE.
            result = Qzimage_CreateFromBitmap(image, dib) ? TRUE : FALSE;
        }
    } catch (...) {
        TraceError(0, __FILE__, "Render2QzimageTiled", 0);
        ctrl.ReleaseTarget();
    }
    // The restore loads a project and may throw as well. Its own try block makes sure the bitmap,
    // the timer and the wait cursor are still dealt with.
    try {
        restore();
    } catch (...) {
        TraceError(0, __FILE__, "Render2QzimageTiled", 0);
    }
    // Done after restore(), which may have rebuilt the target, so the client-size viewport lands
    // on the one that stays in use.
    if (ctrl.MakeTargetCurrent()) {
        ctrl.m_scene.SetViewport(0, 0, clientW, clientH);
        ctrl.ReleaseTarget();
    }
    VortanaBitmapFree(dib);
    ctrl.m_drawingSuspended = false;
    ctrl.StartTimer();
    if (progressOpen) g_progress->Close();
    host->EndWaitCursor();
    return result;
}

BOOL CViewExport::ViewSave(CSorvexViewerCtrl& ctrl, const CString& path)
{
    return SaveWith(path, ctrl.m_host, false, [&](QzimageHandle image) { return Render2Qzimage(ctrl, image); });
}

BOOL CViewExport::ViewSaveEx(CSorvexViewerCtrl& ctrl, long width, long height, const CString& path)
{
    // Where long has 64 bits, the cast to int could turn a huge value into a plausible one:
    // 4294968096 would become 800.
    if (width > INT32_MAX || height > INT32_MAX) return FALSE;
    return SaveWith(path, ctrl.m_host, false, [&](QzimageHandle image) {
        return Render2QzimageEx(ctrl, image, static_cast<int>(width), static_cast<int>(height));
    });
}

BOOL CViewExport::ViewSaveTiled(CSorvexViewerCtrl& ctrl, const CString& path, long tileWidth, long tileHeight,
                                long factor)
{
    if (tileWidth > INT32_MAX || tileHeight > INT32_MAX || factor > INT32_MAX) return FALSE;
    // The true asks SaveWith() for a wait cursor during the file write too; the renderer has
    // already ended its own by then.
    return SaveWith(path, ctrl.m_host, true, [&](QzimageHandle image) {
        return Render2QzimageTiled(ctrl, image, static_cast<int>(tileWidth), static_cast<int>(tileHeight),
                                   static_cast<int>(factor));
    });
}
