/*
 * Shows ECW pictures through a decoder view without loading them whole. Opening records only size
 * and depth; samples are decoded when Stretch paints, GetRGB asks for a row or Export streams the
 * picture, and ReadPartial alone builds an image in memory. These share one view, and each sets
 * its window anew, so a window set by one does not survive the next. The exported functions at the
 * end install the host hooks through which Stretch reports progress and learns that a newer
 * drawing has begun.
 */
#include "QzimageEcw.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "FileUtils.h"
#include "FormatRegistry.h"
#include "OnDemandExport.h"
#include "Qzimage.h"

namespace qzimage {

namespace {

// Used while the host has given no counter. Nothing here changes it, so a drawing is then not cut
// short.
int g_internalCounter = 0;

// The lock guards the function and its context as a pair, so a message cannot combine an old one
// with a new one.
struct HostMessageSink {
    std::mutex lock;
    QzimageHostMessageFn send = nullptr;
    void* context = nullptr;
};

HostMessageSink& Sink()
{
    static HostMessageSink sink;
    return sink;
}

void SendHostMessage(VortanaWindow window, unsigned message, intptr_t wParam, intptr_t lParam)
{
    QzimageHostMessageFn send;
    void* context;
    {
        // The pair is copied under the lock and called after its release, so a callback may itself
        // install another function without a deadlock.
        std::lock_guard<std::mutex> lock(Sink().lock);
        send = Sink().send;
        context = Sink().context;
    }
    if (send) send(context, window, message, wParam, lParam);
}

int ReadCounter()
{
    const int* counter = EcwHooks().displayCounter ? EcwHooks().displayCounter : &g_internalCounter;
    // The host changes this number outside the code here, so it is loaded atomically each time.
    return __atomic_load_n(counter, __ATOMIC_ACQUIRE);
}

}  // namespace

EcwHostHooks& EcwHooks()
{
    static EcwHostHooks hooks;
    return hooks;
}

// Local names pass unchanged; a remote one is rebuilt from its "ecwp:" part and loses any text
// before it. A name already normalised comes out the same, which ReadPartial relies on when it
// hands its result to ReadInfo.
CString NormaliseEcwName(const CString& name, int* remote)
{
    // Only the all-lower and all-upper spellings are found; "Ecwp:" would count as a local name.
    int at = name.Find("ecwp:");
    if (at < 0) at = name.Find("ECWP:");
    if (at < 0) {
        if (remote) *remote = 0;
        return name;
    }
    if (remote) *remote = 1;
    int start = at + 6;
    const int length = name.GetLength();
    while (start < length && (name[start] == '\\' || name[start] == '/')) ++start;
    CString rest = start < length ? name.Mid(start) : CString();
    // At most 260 characters follow the 7 of the prefix, so a remote name has no more than 267.
    if (rest.GetLength() > 260) rest = rest.Left(260);
    CString result = CString("ecwp://") + rest;
    result.Replace('\\', '/');
    return result;
}

// Opens a named picture at once. Failure is not reported: the object just stays closed, and
// Stretch, GetRGB and Export return 0.
CQzimageEcw::CQzimageEcw(const CString& fileName) : CQzimageFileFormat(fileName)
{
    m_decoder = CurrentEcwDecoder();
    m_onDemand = 1;
    if (fileName.IsEmpty()) return;
    if (OpenView(NormaliseEcwName(fileName, &m_remote))) {
        const int bands = m_view->Bands();
        if (bands == 1 || bands == 3) {
            m_width = m_view->Width();
            m_height = m_view->Height();
            m_bitsPerPixel = 8 * bands;
            m_open = true;
        } else {
            CloseView();
        }
    }
}

CQzimageEcw::~CQzimageEcw() { CloseView(); }

// Replaces the view held before. It leaves m_open false even on success: the caller sets it after
// checking the band count.
bool CQzimageEcw::OpenView(const CString& name)
{
    CloseView();
    if (!m_decoder) return false;
    m_view = m_decoder->NewView();
    if (!m_view) return false;
    if (m_view->Open(name.c_str()) != 0) {
        m_view.reset();
        return false;
    }
    return true;
}

void CQzimageEcw::CloseView()
{
    if (m_view) m_view->Close();
    m_view.reset();
    m_open = false;
    // No row has this number, so the next GetRGB must fetch its row again.
    m_cachedLine = -99999;
}

// Works on a view of its own, so the picture held by m_view stays open.
int CQzimageEcw::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    if (!m_decoder) return 0;
    std::unique_ptr<IEcwView> view = m_decoder->NewView();
    if (!view) return 0;
    if (view->Open(NormaliseEcwName(UseName(fileName), nullptr).c_str()) != 0) return 0;
    const int bands = view->Bands();
    int result = 0;
    if (bands == 1 || bands >= 3) {
        if (width) *width = view->Width();
        if (height) *height = view->Height();
        if (bitsPerPixel) *bitsPerPixel = 8 * bands;
        result = 1;
    }
    view->Close();
    return result;
}

int CQzimageEcw::Read(const CString& fileName)
{
    CloseView();
    // Pixels left by an earlier ReadPartial must go, because GetRGB and GetIndex prefer them to
    // the view.
    FreeImage();
    m_onDemand = 1;
    const CString name = NormaliseEcwName(fileName, &m_remote);
    UseName(fileName);
    if (!OpenView(name)) return 0;
    const int bands = m_view->Bands();
    if (bands != 1 && bands < 3) {
        CloseView();
        return 0;
    }
    m_width = m_view->Width();
    m_height = m_view->Height();
    m_bitsPerPixel = 8 * bands;
    // No rows are in memory yet, only the open view.
    m_bytesPerRow = 0;
    m_open = true;
    return 1;
}

int CQzimageEcw::ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1)
{
    CloseView();
    const CString name = NormaliseEcwName(fileName, &m_remote);
    int width = 0, height = 0;
    if (!ReadInfo(name, &width, &height, nullptr)) return 0;
    UseName(fileName);
    if (!OpenView(name)) return 0;
    int result = 0;
    const int bands = m_view->Bands();
    if (bands == 1 || bands >= 3) {
        // std::clamp needs its upper limit not below the lower one; the inner maximum ensures that
        // even for a width or height of 0.
        auto clamp = [](int v, int hi) { return std::clamp(v, 0, std::max(hi, 0)); };
        x0 = clamp(x0, width - 1);
        x1 = clamp(x1, width - 1);
        y0 = clamp(y0, height - 1);
        y1 = clamp(y1, height - 1);
        x0 = std::min(x0, x1);
        y0 = std::min(y0, y1);
        // Both corners belong to the window. In a picture 100 wide, x0 = -5 and x1 = 200 become 0
        // and 99, so w is 100.
        const int w = x1 - x0 + 1, h = y1 - y0 + 1;
        std::vector<int> list(static_cast<size_t>(bands));
        for (int b = 0; b < bands; ++b) list[static_cast<size_t>(b)] = b;
        // The output has as many pixels as the source window, so nothing is scaled. The end is
        // passed as one past the last pixel, and the image is 24-bit even for a one-band source.
        if (m_view->SetViewDataset(bands, list.data(), w, h, x0, y0, x1 + 1, y1 + 1) == 0 &&
            Create(w, h, 24, kColourTrue)) {
            result = 1;
            // The first line is the top of the window: the last stored row.
            for (int i = 0; i < h; ++i) {
                if (m_view->ReadLineBGR(Row(h - 1 - i)) != 0) {
                    result = 0;
                    break;
                }
            }
            if (!result) {
                FreeImage();
                m_width = m_height = m_bytesPerRow = 0;
            }
        }
    }
    // The result lives in memory now, so the view is closed on success and failure alike.
    CloseView();
    m_onDemand = 0;
    return result;
}

int CQzimageEcw::Draw(VortanaDC*, int, int, int, int, int, int) { return 0; }
int CQzimageEcw::Write(const CString&) { return 0; }

// Shortens long names for the progress text: a URL keeps 16 characters of the host and the last 12
// of the file, a local path the first 15 of its folder and the whole title.
CString CQzimageEcw::DisplayText() const
{
    const CString& name = m_fileName;
    if (name.GetLength() < 30) return name;
    std::string protocol, host, file;
    if (m_decoder && m_decoder->BreakdownUrl(name.c_str(), &protocol, &host, &file)) {
        const CString h(host), f(file);
        return CString(protocol) + "//" + h.Left(16) + ".../" + f.Right(12) + "...";
    }
    CString local = name;
    local.Replace('/', '\\');
    CString folder, title, extension;
    SplitPath(local.c_str(), &folder, &title, &extension);
    return folder.Left(15) + "../" + title + "." + extension;
}

// The caller must have checked m_view. Nothing is painted unless both the window and the read
// succeed.
int CQzimageEcw::DrawOnce(VortanaDC* dc, int x, int y, int w, int h, const double world[4])
{
    const int bands = m_view->Bands();
    std::vector<int> list(static_cast<size_t>(bands));
    for (int b = 0; b < bands; ++b) list[static_cast<size_t>(b)] = b;
    if (m_view->SetViewWorld(bands, list.data(), w + 1, h + 1, world[0], world[1], world[2], world[3]) != 0) return 0;
    if (m_view->ReadImage(w + 1, h + 1) != 0) return 0;
    m_view->DrawImage(dc, x, y, x + w, y + h, world[0], world[1], world[2], world[3]);
    return 1;
}

int CQzimageEcw::Stretch(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc)
{
    if (!m_open || !m_view) return 0;
    // A size of -1 means the whole width or height, for the source what is left after the offset:
    // m_width 1000 and xSrc 200 give wSrc 800.
    if (width == -1) width = m_width;
    if (height == -1) height = m_height;
    if (wSrc == -1) wSrc = m_width - xSrc;
    if (hSrc == -1) hSrc = m_height - ySrc;
    // The copy keeps one window for all messages of this drawing, even if the host sets another
    // meanwhile.
    const EcwHostHooks hooks = EcwHooks();
    const bool tell = hooks.mainFrame && m_remote;
    if (tell) {
        const CString text = DisplayText();
        // The text is passed as a bare pointer and dies at the end of this block, so the host must
        // copy it to keep it.
        SendHostMessage(hooks.mainFrame, kEcwMessageStart, 0, reinterpret_cast<intptr_t>(text.c_str()));
    }
    // Taken before the first painting, so that a newer drawing begun at any later moment is
    // noticed.
    const int started = ReadCounter();
    double world[4];
    // ySrc counts from the bottom, the dataset from the top: with height 1000, ySrc 100 and hSrc
    // 200 the window runs from row 700 to 900.
    m_view->DatasetToWorld(xSrc, m_height - ySrc - hSrc, &world[0], &world[1]);
    m_view->DatasetToWorld(xSrc + wSrc, m_height - ySrc, &world[2], &world[3]);
    // The first pass paints what has arrived so far; the loop then waits for the rest and the
    // second pass paints it complete.
    if (!DrawOnce(dc, x, y, width, height, world)) return 0;
    int percent = m_view->PercentComplete();
    while (percent < 100) {
        // Handling messages here lets the host react during the wait, and that may be what moves
        // the counter tested next.
        if (EcwHooks().pumpMessages) PumpWaitingMessages();
        // The host began a newer drawing: this one gives up.
        if (ReadCounter() != started) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        percent = m_view->PercentComplete();
        if (tell) SendHostMessage(hooks.mainFrame, kEcwMessageProgress, 0, percent);
    }
    if (!DrawOnce(dc, x, y, width, height, world)) return 0;
    if (tell) SendHostMessage(hooks.mainFrame, kEcwMessageDone, 0, 0);
    return 1;
}

// Pixels in memory come first; otherwise a row is decoded from the view and kept. Lookups along
// one row are cheap, while each change of row costs a decode.
int CQzimageEcw::GetRGB(int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    if (m_bits) return CQzimageFormat::GetRGB(x, y, red, green, blue);
    if (!m_open || !m_view || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    if (m_line.empty()) m_line.assign(static_cast<size_t>(m_width) * 3, 0);
    if (y != m_cachedLine) {
        // One whole row of the picture, counted from the top.
        const int t = m_height - 1 - y;
        const int bands = m_view->Bands();
        std::vector<int> list(static_cast<size_t>(bands));
        for (int b = 0; b < bands; ++b) list[static_cast<size_t>(b)] = b;
        double wx0, wy0, wx1, wy1;
        // The window is one row high: with height 1000, y = 0 gives t = 999 and the rows 999 to
        // 1000.
        m_view->DatasetToWorld(0, t, &wx0, &wy0);
        m_view->DatasetToWorld(m_width, t + 1, &wx1, &wy1);
        // Forgotten before the fetch, so a failure halfway cannot leave the old row number on
        // overwritten samples.
        m_cachedLine = -99999;
        if (m_view->SetViewWorld(bands, list.data(), m_width, 1, wx0, wy0, wx1, wy1) != 0) return 0;
        if (m_view->ReadLineBGR(m_line.data()) != 0) return 0;
        m_cachedLine = y;
    }
    const uint8_t* p = m_line.data() + static_cast<size_t>(x) * 3;
    if (blue) *blue = p[0];
    if (green) *green = p[1];
    if (red) *red = p[2];
    return 1;
}

// Without pixels in memory the red sample serves as the index. A point outside or a failed read
// also gives 0.
int CQzimageEcw::GetIndex(int x, int y)
{
    if (m_bits) return CQzimageFormat::GetIndex(x, y);
    uint8_t r = 0;
    return GetRGB(x, y, &r, nullptr, nullptr) ? r : 0;
}

int CQzimageEcw::GetDescription(char* text1, char* text2)
{
    if (text1) std::sprintf(text1, "ER-Mapper ECW Format, %ld bit.", static_cast<long>(m_bitsPerPixel));
    if (text2) std::sprintf(text2, "Read Only");
    return 1;
}

int CQzimageEcw::Export(const CString& fileName, int code)
{
    if (code != kTypeBip || !m_open || !m_view) return 0;
    BandFileHeader header;
    header.rows = m_height;
    header.columns = m_width;
    header.bands = 3;
    header.georeferenced = true;
    double wx1 = 0, wy1 = 0;
    m_view->DatasetToWorld(0, 0, &header.ulx, &header.uly);
    m_view->DatasetToWorld(m_width, m_height, &wx1, &wy1);
    header.xdim = m_view->CellIncrementX();
    header.ydim = m_view->CellIncrementY();
    const int bands = m_view->Bands();
    std::vector<int> list(static_cast<size_t>(bands));
    for (int b = 0; b < bands; ++b) list[static_cast<size_t>(b)] = b;
    // The window covers the whole picture at full size, so each line read gives one row of the
    // file.
    if (m_view->SetViewWorld(bands, list.data(), m_width, m_height, header.ulx, header.uly, wx1, wy1) != 0) return 0;
    m_cachedLine = -99999;  // the view no longer holds the cached row
    // The row number is ignored because the view delivers lines in sequence, so the writer has to
    // ask for each row once, from the top.
    return WriteBipFile(fileName, header, [this](int, uint8_t* line) { return m_view->ReadLineRGB(line) == 0; });
}

}  // namespace qzimage

// --- host hooks of the ECW drawing ------------------------------------------

extern "C" {

// The pointer is kept, not the value, so the counter must live as long as drawings may run. Null
// goes back to the internal one.
__attribute__((visibility("default"))) int* Qzimage_SetPtrNumeroVisualizzazione(int* counter)
{
    qzimage::EcwHooks().displayCounter = counter;
    return counter;
}

// A null window turns the progress messages off.
__attribute__((visibility("default"))) VortanaWindow Qzimage_SetMainframeHandle(VortanaWindow window)
{
    qzimage::EcwHooks().mainFrame = window;
    return window;
}

__attribute__((visibility("default"))) int Qzimage_ProcessECWMessage(int flag)
{
    qzimage::EcwHooks().pumpMessages = flag;
    return flag;
}

// A message already under way may still use the old pair, so the old context must not be destroyed
// at once. A null function silences the messages.
__attribute__((visibility("default"))) void QzimageUi_SetHostMessage(QzimageHostMessageFn send, void* context)
{
    std::lock_guard<std::mutex> lock(qzimage::Sink().lock);
    qzimage::Sink().send = send;
    qzimage::Sink().context = context;
}

}  // extern "C"
