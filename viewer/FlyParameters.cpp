/*
 * Turns one frame's readings into rows of text, placed by raster position in a unit frame centred
 * on the view. ShowFlyParameters checks its state, sets the projection, feeds MeasureSpeed and
 * prints the rows; ShowStatistics shares the projection and the text output but prints the raw
 * speed and leaves the average alone. Both need a current OpenGL context and change matrices and
 * switches without restoring them. The speed history belongs to the object and lasts until Reset,
 * while the spinner counters are shared by the whole process.
 */
#include "FlyParameters.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <EGL/egl.h>

#include "Clock.h"
#include "GlHeaders.h"
#include "PrivateProfile.h"
#include "Trace.h"
#include "themes/GlFont.h"

namespace {

int g_spinner[2] = {0, 0};

// The control's bitmap font, made on first use in the current context.
class CFontTextOut : public IFlyTextOut {
public:
    void SetRasterPos(float x, float y) override
    {
        Ensure();
        m_font.m_fRasterX = x;
        m_font.m_fRasterY = y;
        m_font.m_fRasterZ = 0;
    }
    void Print(const std::string& text) override
    {
        Ensure();
        m_font.Print(text.c_str());
    }

private:
    // Display lists live in the context that made them. After a switch of
    // drawing target (a tiled export, a bitmap target) the current context
    // may be another one: the names are then forgotten, not deleted (they
    // may name another owner's lists here), and the font is made again.
    void Ensure()
    {
        const void* context = eglGetCurrentContext();
        if (m_font.GetListBase() && (context != m_context || !glIsList(m_font.GetListBase())))
            m_font.m_nListBase = 0;
        if (!m_font.GetListBase()) {
            m_font.Create("Arial", 10);
            m_context = context;
        }
    }
    CGlFont m_font;
    const void* m_context = nullptr;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // Output longer than 255 characters is cut and still ends with a null.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Row distance in pixels, about 9.71; multiplied by H it becomes frame units, so the eighth row
// lies about 68 pixels below the first.
constexpr float kLineStep = 11.7f * 0.83f;

}  // namespace

CFlyParameters::CFlyParameters() { Reset(); }
CFlyParameters::~CFlyParameters() = default;

int& CFlyParameters::SpinnerCounter(int layout) { return g_spinner[layout == 999 ? 0 : 1]; }

void CFlyParameters::Reset()
{
    m_lastX = m_lastY = m_lastZ = 0;
    m_averageSpeed = 0;
    // A negative time marks that there is no earlier position, so the next measurement takes the
    // reading's own speed instead of dividing a distance by a time.
    m_lastTime = -1;
    m_history.clear();
}

IFlyTextOut& CFlyParameters::Out()
{
    // A sink given through SetTextOut wins. The font writer is kept meanwhile, so going back to it
    // does not build another object.
    if (m_textOut) return *m_textOut;
    if (!m_fontOut) m_fontOut = std::make_unique<CFontTextOut>();
    return *m_fontOut;
}

double CFlyParameters::MeasureSpeed(const CFlyReadings& r)
{
    double speed = r.speed;
    if (m_lastTime < 0) {
        m_lastX = r.x;
        m_lastY = r.y;
        m_lastZ = r.z;
        m_lastTime = r.elapsed;
    } else {
        const double dx = r.x - m_lastX, dy = r.y - m_lastY, dz = r.z - m_lastZ;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Example: 50 m in 0.5 s is 0.05 km over 0.5/3600 h, which gives 360 km/h. When the timer
        // has not advanced, speed keeps the reading's own value, which also avoids a division by
        // zero.
        const double t = r.elapsed;
        // Metres over seconds as kilometres per hour.
        if (t > m_lastTime) speed = (d * 0.001) / ((t - m_lastTime) * (1.0 / 3600.0));
        m_lastTime = t;
    }
    // A jump (a new viewpoint, say) restarts the average.
    if (m_averageSpeed > 0 && std::fabs(speed - m_averageSpeed) / std::fabs(m_averageSpeed) >= 2) m_history.clear();
    // The history was cleared if the sample differs from the average by at least twice that
    // average: at 100 km/h a sample of 300 clears it, 299 does not. A stop to 0 is a ratio of 1
    // and is averaged in. After a clear the new sample alone is the average; otherwise the last 30
    // samples count.
    m_history.push_back(speed);
    while (m_history.size() > 30) m_history.pop_front();
    double sum = 0;
    for (double v : m_history) sum += v;
    m_averageSpeed = m_history.empty() ? 0 : sum / static_cast<double>(m_history.size());
    m_lastX = r.x;
    m_lastY = r.y;
    m_lastZ = r.z;
    return m_averageSpeed;
}

void CFlyParameters::SetOrtho()
{
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The whole view is one unit wide and high with its centre at 0, whatever the pixel size, so
    // callers convert pixels with 1/width and 1/height.
    glOrtho(-0.5, 0.5, -0.5, 0.5, 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FOG);
    glDisable(GL_BLEND);
}

BOOL CFlyParameters::ShowFlyParameters(const CFlyBlockState& s, const CFlyReadings& r)
{
    // While a movie is being recorded its own flag decides alone, so the block may be shown with
    // the project's flag off, or hidden with it on.
    const bool show = s.movieRecording ? s.movieShow : s.showFlag;
    if (s.loadState != 2 || (s.layout != 999 && s.layout != -999) || !show) {
        TraceError(0, __FILE__, "ShowFlyParameters(...)", 0);
        return FALSE;
    }
    SetOrtho();
    // Measured after the refusal above, so frames without the block add no sample. The first
    // sample after such a gap covers the whole distance and time since the last drawn block.
    const double average = MeasureSpeed(r);
    // W and H are the size of one pixel in the frame. With a width of 1000 and no displacement,
    // the right-hand labels start at 0.5 - 0.138 = 0.362. A size of 0 or less counts as 1 to keep
    // the division valid.
    const float W = 1.0f / static_cast<float>(s.width > 0 ? s.width : 1);
    const float H = 1.0f / static_cast<float>(s.height > 0 ? s.height : 1);
    const float DR = static_cast<float>(s.displaceRight), DT = static_cast<float>(s.displaceTop);
    float labelX, valueX, y0;
    if (s.layout == 999) {
        labelX = 0.5f - (138 + DR) * W;
        valueX = 0.5f - (54 + DR) * W;
        y0 = 0.5f - (15 + DT) * H;
    } else {
        // Here a positive displacement moves the block right, away from its edge, as it moves the
        // other layout left. A flyInteractValue of -20 lowers the first row by 20 pixels.
        labelX = -0.5f + (14 + DR) * W;
        valueX = -0.5f + (98 + DR) * W;
        y0 = 0.5f - (15 + DT) * H + static_cast<float>(s.flyInteractValue) * H;
    }
    const char* fpsFormat = "%.0lf";
    if (m_loaderRunning && m_loaderRunning()) {
        // The counter runs from 1 to 21: each of the four marks lasts five drawn blocks, and at 21
        // the number is printed bare before the cycle starts again at 1.
        int& counter = SpinnerCounter(s.layout);
        if (counter > 20) counter = 0;
        ++counter;
        fpsFormat = counter <= 5 ? "%.0lf  |" : counter <= 10 ? "%.0lf  /" : counter <= 15 ? "%.0lf ---"
                  : counter <= 20 ? "%.0lf  \\" : "%.0lf";
    }
    char fps[64];
    std::snprintf(fps, sizeof fps, fpsFormat, r.framesPerSecond);
    const std::string lines[8][2] = {
        {"Latitude", Format("%.0lf", r.y)},
        {"Longitude", Format("%.0lf", r.x)},
        {"Altitude", Format("%.0lf", r.z)},
        {"Speed (kmh)", Format("%.0lf / %.0lf", average, r.speed)},
        {"Pitch (deg.)", Format("%.2lf", r.pitch)},
        {"Roll (deg.)", Format("%.2lf", r.roll)},
        {"Heading (deg.)", Format("%.2lf", r.yaw)},
        {"FpS", fps},
    };
    glColor3f(1, 1, 1);
    IFlyTextOut& out = Out();
    for (int i = 0; i < 8; ++i) {
        const float y = y0 - static_cast<float>(i) * kLineStep * H;
        out.SetRasterPos(labelX, y);
        out.Print(lines[i][0]);
        out.SetRasterPos(valueX, y);
        out.Print(lines[i][1]);
    }
    float noticeLine = 9.0f;
    if (m_serverSilent && m_serverSilent()) {
        const float y = y0 - noticeLine * kLineStep * H;
        noticeLine += 1.0f;
        glColor3f(1, 0.4f, 0.3f);
        // One text across both columns: the block sits at the view's edge.
        out.SetRasterPos(labelX, y);
        out.Print(kServerSilentText);
    }
    if (m_unusableSince) {
        const uint32_t since = m_unusableSince();
        // The unsigned 32-bit difference stays right when the tick counter wraps: from 0xFFFFFF00
        // to 0x100 it gives 512 ms.
        if (since != 0 && uint32_t(GetTickCount() - since) < kUnusableNoticeMs) {
            glColor3f(1, 0.4f, 0.3f);
            out.SetRasterPos(labelX, y0 - noticeLine * kLineStep * H);
            out.Print(kUnusableFilesText);
        }
    }
    // Fixed values for whatever draws next, not the ones found on entry; a notice may have left
    // the colour red.
    glColor3f(1, 1, 1);
    glLineWidth(1);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return TRUE;
}

void CFlyParameters::ShowStatistics(const CFlyBlockState& s, const CFlyReadings& r)
{
    SetOrtho();
    const float W = 1.0f / static_cast<float>(s.width > 0 ? s.width : 1);
    const float H = 1.0f / static_cast<float>(s.height > 0 ? s.height : 1);
    const float DR = static_cast<float>(s.displaceRight), DT = static_cast<float>(s.displaceTop);
    const float labelX = 0.5f - (138 + DR) * W, valueX = 0.5f - (54 + DR) * W;
    float y = 0.5f - (15 + DT) * H;
    IFlyTextOut& out = Out();
    // Captures y by reference, so each call prints at the current row and then moves down one,
    // even when the value is left out.
    auto line = [&](const char* label, const std::string& value, bool printValue = true) {
        out.SetRasterPos(labelX, y);
        out.Print(label);
        if (printValue) {
            out.SetRasterPos(valueX, y);
            out.Print(value);
        }
        y -= kLineStep * H;
    };
    const long now = static_cast<long>(GetTickCount());
    // The first call has no earlier tick to subtract, so it prints the label without a value.
    line("Diff. Time", Format("%d  ", static_cast<int>(now - m_lastTick)), m_lastTick >= 0);
    m_lastTick = now;
    glColor3f(1, 1, 1);
    line("FpS", Format("%.0lf  ", r.framesPerSecond));
    y -= kLineStep * H;
    line("Latitude", Format("%.0lf", r.y));
    line("Longitude", Format("%.0lf", r.x));
    line("Altitude", Format("%.0lf", r.z));
    line("Speed (kmh)", Format("%.0lf", r.speed));
    y -= kLineStep * H;
    // Asked once: all the loader rows below repeat this single answer and do not tell one thread
    // from another.
    const std::string running = m_loaderRunning && m_loaderRunning() ? "SI" : "NO";
    for (const char* label : {"T Downlo Model", "T Create Model"}) line(label, running);
    y -= kLineStep * H;
    for (const char* label : {"T Childrent TS4", "T Childrent TS3", "T Texture TS3"}) line(label, running);
    y -= kLineStep * H;
    for (const char* label : {"T TS1", "T Texture TS0"}) line(label, running);
}

BOOL ReadSuperModelKeys(const char* iniPath, CString& smq, CString& url)
{
    // A null path leaves both strings as they were. Otherwise both are assigned before the test,
    // so FALSE can still leave one of them filled.
    if (!iniPath) return FALSE;
    smq = vortana::ProfileReadString(iniPath, "SUPERMODEL", "smq", "", 1024);
    url = vortana::ProfileReadString(iniPath, "SUPERMODEL", "Url", "", 1024);
    return !smq.IsEmpty() && !url.IsEmpty() ? TRUE : FALSE;
}
