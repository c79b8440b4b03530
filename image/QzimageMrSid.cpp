/*
 * Serves MrSID images through an external decoder, keeping an open handle in m_file instead of the
 * pixels. The constructor or Read opens the handle, and Stretch, Export and on-demand GetRGB
 * return 0 without it. ReadPartial works the other way round: it ends with the handle closed and
 * the window's pixels in m_bits, where GetRGB and GetIndex look first. The decoder counts rows
 * from the top while images and callers' y values count from the bottom, so every path turns rows
 * over. A DecoderError from an open or a decode is caught here and, in some methods, shown as a
 * message.
 */
#include "QzimageMrSid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "FormatRegistry.h"
#include "OnDemandExport.h"
#include "QzimageBmp.h"
#include "UiHook.h"

namespace qzimage {

namespace {

// Height of the block that GetRGB caches and of the blocks that Export copies.
constexpr int kCacheRows = 64;

// Live MrSID objects: the decoder starts with the first and ends with the last.
std::mutex g_countLock;
// Guarded by g_countLock. Only objects that obtained a decoder are counted, which m_counted
// records for the destructor.
int g_liveObjects = 0;

}  // namespace

CQzimageMrSid::CQzimageMrSid(const CString& fileName) : CQzimageFileFormat(fileName)
{
    m_decoder = CurrentMrSidDecoder();
    if (m_decoder) {
        std::lock_guard<std::mutex> lock(g_countLock);
        // Runs with the lock held, so a second object constructed at the same time can't go on to
        // open a file before the decoder has started.
        if (g_liveObjects++ == 0) m_decoder->Initialise();
        m_counted = true;
    }
    m_onDemand = 1;
    if (!fileName.IsEmpty()) {
        // The constructor's failure shows the decoder's text under the caption.
        try {
            if (!m_decoder) throw DecoderError("No MrSID decoder is available");
            m_file = m_decoder->Open(fileName.c_str());
            m_width = m_file->Width();
            m_height = m_file->Height();
            // Colour space 3 is held as one 8-bit band and every other value as 24-bit; Open and
            // ReadInfo apply the same rule.
            m_bitsPerPixel = m_file->ColourSpace() == 3 ? 8 : 24;
        } catch (const DecoderError& e) {
            m_file.reset();
            ShowMessage(e.what(), "Error opening MrSID file");
        }
    }
}

CQzimageMrSid::~CQzimageMrSid()
{
    // The handle must go before the count drops. Left to the member's own destruction it would be
    // released after this body, when Terminate may already have run.
    m_file.reset();
    if (m_counted) {
        std::lock_guard<std::mutex> lock(g_countLock);
        if (--g_liveObjects == 0) m_decoder->Terminate();
    }
}

// Replaces m_file and takes the dimensions from the new file. On failure m_file stays null and the
// result is false; the message appears only when failureFormat is given, and that text needs
// exactly one %s for the decoder's words.
bool CQzimageMrSid::Open(const CString& fileName, const char* failureFormat)
{
    m_file.reset();
    try {
        if (!m_decoder) throw DecoderError("No MrSID decoder is available");
        m_file = m_decoder->Open(fileName.c_str());
        m_width = m_file->Width();
        m_height = m_file->Height();
        m_bitsPerPixel = m_file->ColourSpace() == 3 ? 8 : 24;
        return true;
    } catch (const DecoderError& e) {
        m_file.reset();
        if (failureFormat) {
            char text[1024];
            std::snprintf(text, sizeof text, failureFormat, e.what());
            ShowMessage(text, "MrSID");
        }
        return false;
    }
}

int CQzimageMrSid::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    if (!m_decoder) return 0;
    try {
        // A local handle is used, so asking about another file doesn't replace the one in m_file.
        // Failures are silent here, unlike in Open.
        std::unique_ptr<IMrSidImage> file = m_decoder->Open(UseName(fileName).c_str());
        if (width) *width = file->Width();
        if (height) *height = file->Height();
        if (bitsPerPixel) *bitsPerPixel = file->ColourSpace() == 3 ? 8 : 24;
        return 1;
    } catch (const DecoderError&) {
        return 0;
    }
}

// Decodes no pixels: success means that the file is open and its dimensions are known. After a
// failure the dimensions are zeroed, so none from an earlier file remain.
int CQzimageMrSid::Read(const CString& fileName)
{
    Close();
    FreeImage();
    // Marks the row cache as empty. The value plus 64 is still below row 0, so the next GetRGB
    // misses and can't return rows of the previous file.
    m_cacheStart = -999999;
    m_onDemand = 1;
    if (!Open(UseName(fileName), "%s. Error opening MrSID file")) {
        m_width = m_height = m_bitsPerPixel = m_bytesPerRow = 0;
        return 0;
    }
    return 1;
}

// Writes the first `bands` bytes of the background pixel, black when no file is open, so bands may
// be at most 3. Padding at the end of a row is left alone.
void CQzimageMrSid::FillBackground(uint8_t* buffer, size_t rowBytes, int width, int height, int bands) const
{
    uint8_t pixel[3] = {0, 0, 0};
    if (m_file) m_file->Background(pixel);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < width; ++x)
            std::memcpy(row + static_cast<size_t>(x) * static_cast<size_t>(bands), pixel, static_cast<size_t>(bands));
    }
}

// Both corners are inclusive: x0 = 10 and x1 = 19 give a width of 10. A window with x1 < x0 or y1
// < y0 is refused.
int CQzimageMrSid::ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1)
{
    Close();
    if (!Open(UseName(fileName), "%s. Error opening MrSID file")) return 0;
    if (x1 < x0 || y1 < y0) {
        Close();
        return 0;
    }
    // Taken from the file just opened, before Create sets up the image for the window.
    const int depth = m_bitsPerPixel;
    const int bands = depth == 8 ? 1 : 3;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    if (!Create(w, h, depth, depth == 8 ? kColourGrey : kColourTrue)) {
        Close();
        return 0;
    }
    const size_t stride = static_cast<size_t>(m_bytesPerRow);
    // Filled before decoding, so pixels that the decoder leaves unwritten show the background.
    FillBackground(m_bits, stride, w, h, bands);
    try {
        m_file->Decode(0, x0, y0, w, h, bands, m_bits, stride);
    } catch (const DecoderError& e) {
        char text[1024];
        std::snprintf(text, sizeof text, "%s. Error opening MrSID file", e.what());
        ShowMessage(text, "MrSID");
        Close();
        FreeImage();
        m_width = m_height = m_bytesPerRow = 0;
        return 0;
    }
    // The decoder wrote the top row first; the image keeps the bottom row first.
    std::vector<uint8_t> swap(stride);
    // Swaps rows in place from both ends. With h = 5 the pairs are 0 and 4, then 1 and 3, and row
    // 2 stays where it is.
    for (int top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
        std::memcpy(swap.data(), Row(top), stride);
        std::memcpy(Row(top), Row(bottom), stride);
        std::memcpy(Row(bottom), swap.data(), stride);
    }
    if (depth == 8) {
        uint8_t grey[256];
        for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint8_t>(i);
        SetPalette(256, grey, grey, grey);
    }
    Close();
    // The pixels are now in memory, so the object no longer counts as on demand.
    m_onDemand = 0;
    return 1;
}

int CQzimageMrSid::ReadPartialEx(const CString&, int, int, int, int, int) { return 0; }
int CQzimageMrSid::Draw(VortanaDC*, int, int, int, int, int, int) { return 0; }
int CQzimageMrSid::Write(const CString&) { return 0; }

// Halves the source until it is at most 1.5 times the destination width or the levels run out. A
// width of 4000 drawn at 1000 goes from ratio 4 to 2 to 1, giving level 2 and a halved width of
// 1000; 1400 at 1000 stays at level 0. A destination width of 0 or less also gives level 0.
int CQzimageMrSid::ChooseLevel(int sourceWidth, int destinationWidth, int levels, int* halvedWidth, int* halvedHeight,
                               int sourceHeight)
{
    int level = 0;
    int w = sourceWidth, h = sourceHeight;
    if (destinationWidth > 0) {
        double ratio = static_cast<double>(sourceWidth) / destinationWidth;
        // The halving stops at the pyramid's last level, so that the view
        // still covers the whole source rectangle.
        while (ratio > 1.5 && level < levels) {
            w /= 2;
            h /= 2;
            ratio /= 2.0;
            ++level;
        }
    }
    // Integer halving can reach 0, as a height of 3 does at level 2 (3, 1, 0), and a view needs at
    // least one pixel each way.
    if (halvedWidth) *halvedWidth = std::max(w, 1);
    if (halvedHeight) *halvedHeight = std::max(h, 1);
    return level;
}

// Decodes the source rectangle into m_view at the chosen level and lets StretchDIBits do the
// remaining scaling. A size of -1 means the whole picture for the destination, and the rest of the
// picture from xSrc or ySrc for the source.
int CQzimageMrSid::Stretch(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc)
{
    if (!m_file) return 0;
    if (width == -1) width = m_width;
    if (height == -1) height = m_height;
    if (wSrc == -1) wSrc = m_width - xSrc;
    if (hSrc == -1) hSrc = m_height - ySrc;
    if (wSrc <= 0 || hSrc <= 0 || width <= 0 || height <= 0) return 0;
    int vw = 0, vh = 0;
    const int level = ChooseLevel(wSrc, width, m_file->Levels(), &vw, &vh, hSrc);
    // Top row of the source rectangle counted from the top of the picture.
    int top = m_height - ySrc - hSrc;
    int left = xSrc;
    // The decoder expects the origin in pixels of the chosen level. With height 1000, ySrc 100 and
    // hSrc 300, top is 600, which becomes 150 at level 2.
    for (int i = 0; i < level; ++i) {
        top /= 2;
        left /= 2;
    }
    // A rectangle reaching past the top edge of the picture would give a negative row.
    top = std::max(top, 0);
    const int bands = m_file->Bands() < 3 ? 1 : 3;
    const int bits = bands == 1 ? 8 : 24;
    size_t blockSize = 0;
    uint8_t* dib = NewBlankDib(bits, vw, vh, &blockSize);
    if (!dib) return 0;
    // The view is copied into the member so that the allocated block can be freed at once. The
    // pointers taken below stay valid because m_view isn't resized again in this call.
    m_view.assign(dib, dib + blockSize);
    FreeDib(dib);
    uint8_t* view = m_view.data();
    BITMAPINFOHEADER* info = DibHeader(view);
    if (bits == 8) {
        // The colour table follows the header directly, four bytes an entry; equal blue, green and
        // red make entry i the grey level i.
        auto* table = view + info->biSize;
        for (int i = 0; i < 256; ++i) {
            table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
            table[4 * i + 3] = 0;
        }
        info->biClrUsed = 256;
    }
    const size_t stride = DibRowBytes(bits, vw);
    // The decoder writes top-down; the section is turned over afterwards.
    std::vector<uint8_t> topDown(stride * static_cast<size_t>(vh));
    FillBackground(topDown.data(), stride, vw, vh, bands);
    try {
        m_file->Decode(level, left, top, vw, vh, bands, topDown.data(), stride);
    } catch (const DecoderError& e) {
        char text[1024];
        std::snprintf(text, sizeof text, "%s. Error decompressing image", e.what());
        ShowMessage(text, "MrSID");
        return 0;
    }
    uint8_t* bitsOut = DibBits(view);
    for (int r = 0; r < vh; ++r)
        std::memcpy(bitsOut + static_cast<size_t>(vh - 1 - r) * stride, topDown.data() + static_cast<size_t>(r) * stride,
                    stride);
    // Without a device context the call still succeeds, leaving the decoded view in m_view.
    if (!dc) return 1;
    vortana::StretchDIBits(dc, x, y, width, height, 0, 0, vw, vh, bitsOut, info, vortana::SRCCOPY);
    return 1;
}

// Pixels in memory are answered by the base class; otherwise the row comes from the cached block,
// which is decoded again on a miss.
int CQzimageMrSid::GetRGB(int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    if (m_bits) return CQzimageFormat::GetRGB(x, y, red, green, blue);
    if (!m_file || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    const int bands = Bands();
    const int row = m_height - 1 - y;  // decoder rows count from the top
    const size_t rowBytes = static_cast<size_t>(m_width) * static_cast<size_t>(bands);
    if (row < m_cacheStart || row >= m_cacheStart + kCacheRows) {
        // The block lies in the direction the reads travel: down the picture
        // (y, y - 1, ...) it starts at the row, up the picture it ends there,
        // so rows read one after the other decode each block once.
        int start = row < m_lastRow ? row - (kCacheRows - 1) : row;
        // Keeps the block inside the picture. With height 1000, a first read at y = 0 is row 999,
        // so start is pulled back to 936; going on up the picture, row 935 misses and loads 872 to
        // 935. A picture under 64 rows starts at 0.
        start = std::clamp(start, 0, std::max(m_height - kCacheRows, 0));
        if (m_rowCache.size() != rowBytes * kCacheRows) m_rowCache.assign(rowBytes * kCacheRows, 0);
        try {
            m_file->Decode(0, 0, start, m_width, kCacheRows, bands, m_rowCache.data(), rowBytes);
        } catch (const DecoderError&) {
            // The failed decode may have overwritten part of the block, so the old rows can't be
            // used either.
            m_cacheStart = -999999;
            return 0;
        }
        m_cacheStart = start;
    }
    // Updated on cache hits too, so that the next miss knows which way the reads travel.
    m_lastRow = row;
    const uint8_t* p = m_rowCache.data() + static_cast<size_t>(row - m_cacheStart) * rowBytes +
                       static_cast<size_t>(x) * static_cast<size_t>(bands);
    // Colour pixels are stored blue first; a grey pixel gives its single byte to all three.
    const uint8_t rr = bands == 1 ? p[0] : p[2];
    const uint8_t gg = bands == 1 ? p[0] : p[1];
    const uint8_t bb = p[0];
    if (red) *red = rr;
    if (green) *green = gg;
    if (blue) *blue = bb;
    return 1;
}

// Without pixels in memory the red value serves as the index, which for a grey image is the grey
// level. A failed read also gives 0.
int CQzimageMrSid::GetIndex(int x, int y)
{
    if (m_bits) return CQzimageFormat::GetIndex(x, y);
    if (!m_file) return 0;
    uint8_t r = 0;
    return GetRGB(x, y, &r, nullptr, nullptr) ? r : 0;
}

int CQzimageMrSid::GetDescription(char* text1, char* text2)
{
    if (text1) std::sprintf(text1, "MrSID Format, %ld bit.", static_cast<long>(m_bitsPerPixel));
    if (text2) std::sprintf(text2, "Read Only");
    return 1;
}

// Needs the file still open, so it returns 0 after ReadPartial. BIP is streamed row by row, while
// the other formats first assemble the whole image in memory.
int CQzimageMrSid::Export(const CString& fileName, int code)
{
    if (!m_file) return 0;
    const int bands = Bands();
    // Rows of the whole image at full resolution, top first, in blocks.
    auto readRows = [this, bands](int top, int count, uint8_t* buffer, size_t rowBytes) {
        try {
            m_file->Decode(0, 0, top, m_width, count, bands, buffer, rowBytes);
            return true;
        } catch (const DecoderError&) {
            return false;
        }
    };
    if (code == kTypeBip) {
        BandFileHeader header;
        header.rows = m_height;
        header.columns = m_width;
        header.bands = bands;
        return WriteBipFile(fileName, header, [&](int row, uint8_t* line) {
            if (!readRows(row, 1, line, static_cast<size_t>(m_width) * bands)) return false;
            if (bands == 3)
                for (int x = 0; x < m_width; ++x) std::swap(line[3 * x], line[3 * x + 2]);  // blue first -> red first
            return true;
        });
    }
    if (code != kTypeTiff && code != kTypeBmp && code != kTypeJpeg) return 0;
    std::unique_ptr<CQzimageFormat> writer = MakeFormat(code, fileName);
    if (!writer) return 0;
    CQzimageBmp whole;
    if (!whole.Create(m_width, m_height, bands == 1 ? 8 : 24, bands == 1 ? kColourGrey : kColourTrue)) return 0;
    const size_t stride = static_cast<size_t>(whole.GetEffWidth());
    // Uses the image's own stride, so that rows can be copied whole, padding included.
    std::vector<uint8_t> block(stride * kCacheRows);
    for (int top = 0; top < m_height; top += kCacheRows) {
        // The last block may be shorter: 150 rows are read as 64, 64 and 22.
        const int count = std::min(kCacheRows, m_height - top);
        if (!readRows(top, count, block.data(), stride)) return 0;
        // Row top + i from the top lands at m_height - 1 - top - i: with 150 rows, the first row
        // of the second block (64) goes to row 85.
        for (int i = 0; i < count; ++i)
            std::memcpy(whole.GetBits() + static_cast<size_t>(m_height - 1 - top - i) * stride,
                        block.data() + static_cast<size_t>(i) * stride, stride);
    }
    if (bands == 1) {
        uint8_t grey[256];
        for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint8_t>(i);
        whole.SetPalette(256, grey, grey, grey);
    }
    whole.SetQuality(m_quality);
    writer->TakeImageFrom(whole);
    return writer->WriteReplacing(fileName);
}

}  // namespace qzimage
