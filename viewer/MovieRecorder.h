// Movie recording of the viewer control: while a movie is recorded every
// frame the control draws is read back, composed with an optional overview
// inset and an optional overlay picture (one colour left out) and appended
// to an AVI file. The movie's settings also steer the fly-parameter block and
// the margins of the text overlays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CString.h"
#include "Gdi.h"
#include "Qzimage.h"

using BOOL = int;

class CAviMovie;
class CSorvexViewerCtrl;

class CMovieRecorder {
public:
    explicit CMovieRecorder(CSorvexViewerCtrl& ctrl);
    ~CMovieRecorder();
    CMovieRecorder(const CMovieRecorder&) = delete;
    CMovieRecorder& operator=(const CMovieRecorder&) = delete;

    // TRUE when the movie was started and its first frame written.
    BOOL MovieStart(const CString& outputPath, long frameRepetitions, long framesPerSecond, long frameMax,
                    const CString& overlayImagePath, uint32_t overlayTransparentOleColor, BOOL showFlyParameters,
                    BOOL showOverview, long displaceLeft, long displaceRight, long displaceTop, long displaceBottom);
    // Always TRUE; fires MovieFinished also without a movie.
    BOOL MovieStop();
    BOOL GetMovieIsStarted() const;
    // The frame step of PaintView, after the frame has been presented.
    void OnFrame();
    // Composes one frame from the view's image and appends it.
    BOOL AddFrameToMovie(QzimageHandle frame);

    // What the overlays read.
    bool IsRecording() const { return m_recording; }
    bool HasWriter() const { return m_writer != nullptr; }
    bool GetShowFlyParameters() const { return m_showFlyParameters; }
    int GetDisplaceLeft() const { return m_displaceLeft; }
    int GetDisplaceRight() const { return m_displaceRight; }
    int GetDisplaceTop() const { return m_displaceTop; }
    int GetDisplaceBottom() const { return m_displaceBottom; }
    int GetFrameMax() const { return m_frameMax; }
    int GetFramesPerSecond() const { return m_framesPerSecond; }
    const CString& GetOutputPath() const { return m_outputPath; }
    int GetFrameCount() const;

    // The folder of the codec settings: "CODEC.ini" and "<Name>.avc".
    static std::string CodecFolder();
    // The options file the settings name; empty when none.
    static std::string CodecOptionsFile();

    // A limit at or above this is no limit for the progress box.
    static constexpr int kUnboundedFrames = 999999;

private:
    void FreeOverlay();
    // A movie of bounded length shows its frames against its limit in the
    // progress box.
    void OpenProgress();
    void UpdateProgress();
    void CloseProgress();

    CSorvexViewerCtrl& m_ctrl;
    std::unique_ptr<CAviMovie> m_writer;
    bool m_recording = false;
    CString m_outputPath;
    int m_frameRepetitions = 0;
    int m_frameMax = 999999;
    int m_framesPerSecond = 15;
    CString m_overlayPath;
    QzimageHandle m_overlayImage = -1;
    VortanaBitmap* m_overlayBitmap = nullptr;
    uint32_t m_transparent = 0;
    bool m_showFlyParameters = false;
    bool m_showOverview = false;
    int m_displaceLeft = 0, m_displaceRight = 0, m_displaceTop = 0, m_displaceBottom = 0;
    bool m_progressOpen = false;
};
