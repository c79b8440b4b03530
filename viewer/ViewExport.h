// Images of the 3D view: the current view read back, one frame drawn at a
// chosen size, and a magnified view drawn tile by tile into one large image;
// and the three saves over them. Everything runs on the control's window
// thread and leaves the control as it found it (timer running, target,
// project and viewpoint as before).
#pragma once

#include <cstdint>
#include <string>

#include "CString.h"
#include "Qzimage.h"

using BOOL = int;

class CSorvexViewerCtrl;

// The progress box of a tiled export and of a movie of bounded length; the
// Qt host installs the viewer's progress dialog, without one nothing shows.
class IExportProgress {
public:
    virtual ~IExportProgress() = default;
    // pumpMessages: updates of the box run the waiting window messages.
    virtual void Open(const char* text, bool pumpMessages) = 0;
    virtual void SetPercent(double percent) = 0;
    virtual void Close() = 0;
};

class CViewExport {
public:
    // The current view at the client size, whatever the last frame left.
    static BOOL Render2Qzimage(CSorvexViewerCtrl& ctrl, QzimageHandle image);
    // One new frame of the scene (no overlays) at width x height.
    static BOOL Render2QzimageEx(CSorvexViewerCtrl& ctrl, QzimageHandle image, int width, int height);
    // (tileWidth x factor) x (tileHeight x factor) pixels, tile by tile
    // off screen; the maker label (when on) once, in the bottom-right tile.
    static BOOL Render2QzimageTiled(CSorvexViewerCtrl& ctrl, QzimageHandle image, int tileWidth, int tileHeight,
                                    int factor);

    // Saves by the path's extension (see TypeCodeFor); an empty path goes
    // through the image library's save dialog.
    static BOOL ViewSave(CSorvexViewerCtrl& ctrl, const CString& path);
    static BOOL ViewSaveEx(CSorvexViewerCtrl& ctrl, long width, long height, const CString& path);
    static BOOL ViewSaveTiled(CSorvexViewerCtrl& ctrl, const CString& path, long tileWidth, long tileHeight,
                              long factor);

    // The save code of the image library for a path's extension: "tif" 4,
    // "jpg" 1, "gif" 2, "bmp" 0, "qzi" 5, "png" 3, anything else 255.
    static int TypeCodeFor(const CString& path);
    // Largest side of a tiled image in pixels.
    static constexpr int64_t kMaxTiledSide = 32768;

    static void SetProgress(IExportProgress* progress);
    static IExportProgress* GetProgress();
    // Test seam: scene draws per tile and the pause before each (30 and 30 ms).
    static void SetTileDraws(int draws, int pauseMs);
    // Test seam: runs before each tile's draws (column x0, row y0).
    static void SetTileHook(void (*hook)(int x0, int y0));

private:
    // Clear and state of an exported frame.
    static void SetFrameState(CSorvexViewerCtrl& ctrl);
};
