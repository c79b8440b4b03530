// The block of flight data printed over the 3D view: position, measured
// ground speed, attitude and frame rate, in the top-right or the top-left
// corner. It is drawn with the control's bitmap font into the frame, so it is
// part of recorded movies and of images read back from the view.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "CString.h"

using BOOL = int;

class CGlFont;

// Where the block's text goes: a raster position in the normalised frame
// (-0.5 to 0.5, y upwards) and the printed text. The default writes with the
// control's "Arial" 10-pixel bold bitmap font; tests record the calls.
class IFlyTextOut {
public:
    virtual ~IFlyTextOut() = default;
    virtual void SetRasterPos(float x, float y) = 0;
    virtual void Print(const std::string& text) = 0;
};

// What the block reads of the airplane and its frame timer in one frame.
struct CFlyReadings {
    double x = 0, y = 0, z = 0;
    double speed = 0;  // CAirplane::GetSpeed
    double yaw = 0, pitch = 0, roll = 0;
    double elapsed = 0;  // frame timer, seconds
    double framesPerSecond = 0;
};

// What the block reads of the control in one frame.
struct CFlyBlockState {
    int loadState = 0;          // 2: a project is loaded
    int layout = 999;           // 999 top right, -999 top left, other: none
    bool showFlag = false;      // the project's ShowFlyParameters
    bool movieRecording = false;
    bool movieShow = false;     // the movie's bShowFlyParameters
    int displaceRight = 0, displaceTop = 0;
    int flyInteractValue = 0;   // last FlyInteractStatus of 0 or less
    int width = 1, height = 1;  // client size
};

class CFlyParameters {
public:
    CFlyParameters();
    ~CFlyParameters();
    CFlyParameters(const CFlyParameters&) = delete;
    CFlyParameters& operator=(const CFlyParameters&) = delete;

    // Draws the block with the control's context current, after the scene;
    // TRUE when it was drawn. Leaves the OpenGL state untouched when not.
    BOOL ShowFlyParameters(const CFlyBlockState& state, const CFlyReadings& readings);
    // The diagnostic block (no operation of the control calls it).
    void ShowStatistics(const CFlyBlockState& state, const CFlyReadings& readings);
    // Construction, project unload, viewpoint load and route unload start the
    // measurement again.
    void Reset();

    // One speed measurement (every drawn block); answers the average shown.
    double MeasureSpeed(const CFlyReadings& readings);
    double GetAverageSpeed() const { return m_averageSpeed; }
    size_t GetHistorySize() const { return m_history.size(); }

    // Text sink in place of the bitmap font (tests); null restores the font.
    void SetTextOut(std::unique_ptr<IFlyTextOut> out) { m_textOut = std::move(out); }
    // Whether any loader thread of the request managers is running; the
    // frame-rate value then carries a turning mark.
    void SetLoaderRunning(std::function<bool()> running) { m_loaderRunning = std::move(running); }
    // Whether the project's server has stopped answering; the block then
    // ends with a line saying so, gone again once the server answers.
    void SetServerSilent(std::function<bool()> silent) { m_serverSilent = std::move(silent); }
    static constexpr const char* kServerSilentText = "Server non risponde";
    // The tick of the first file of this project load that arrived but no
    // loader can use (0: none); the block then says so on one line for
    // kUnusableNoticeMs, once: later such files add no message.
    void SetUnusableFilesSince(std::function<uint32_t()> since) { m_unusableSince = std::move(since); }
    static constexpr const char* kUnusableFilesText = "File del progetto non utilizzabili";
    static constexpr uint32_t kUnusableNoticeMs = 20000;
    // The process-wide spinner counters, one per layout (tests).
    static int& SpinnerCounter(int layout);

private:
    IFlyTextOut& Out();
    void SetOrtho();

    std::unique_ptr<IFlyTextOut> m_textOut;
    std::unique_ptr<IFlyTextOut> m_fontOut;
    std::function<bool()> m_loaderRunning;
    std::function<bool()> m_serverSilent;
    std::function<uint32_t()> m_unusableSince;
    double m_lastX = 0, m_lastY = 0, m_lastZ = 0;
    double m_lastTime = -1;
    std::deque<double> m_history;
    double m_averageSpeed = 0;
    long m_lastTick = -1;
};

// ReadSuperModelKeys: keys smq and Url of section SUPERMODEL of an ini file
// (at most 1023 characters each); FALSE when either is missing or empty.
BOOL ReadSuperModelKeys(const char* iniPath, CString& smq, CString& url);
