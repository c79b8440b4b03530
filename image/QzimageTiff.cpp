/*
 * Reads and writes TIFF images through libtiff, whole, as a window or thinned by a step, and adds
 * a writer that grows a file band by band and a reader that hands out 16-bit four-sample rows. A
 * read goes through ReadLayout for the tags and Decoder for the pixels; decoded rows land in the
 * image directly unless the georeference calls for straightening, which needs them in a buffer
 * first. Libtiff reports errors through process-wide handlers, so an operation takes g_tiffMutex,
 * installs Handlers and then looks at g_error as well as at return values.
 */
#include "QzimageTiff.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include "ImageLimits.h"
#include "ImageTable.h"
#include "Qzgeotif.h"
#include "Qzimage.h"
#include "RasterLog.h"

namespace qzimage {

namespace {

// ---- Messages ----

// Set by the error handler: the current decode or write fails.
bool g_error = false;
// The decoder, the writer and the row reader are one at a time.
std::recursive_mutex g_tiffMutex;

// Installed as libtiff's error callback and also called by Error below. Besides logging it sets
// g_error, which the decoder and the writers test after library calls, so a message alone is
// enough to fail an operation.
void LogError(const char* module, const char* fmt, va_list ap)
{
    char text[2048];
    int n = 0;
    if (module) n = std::snprintf(text, sizeof text, "%s: ", module);
    // snprintf returns the length it wanted, not what it wrote; a module name that does not fit is
    // dropped so that the message keeps the whole buffer.
    if (n < 0 || n >= static_cast<int>(sizeof text)) n = 0;
    std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), fmt, ap);
    const size_t len = std::strlen(text);
    if (len + 1 < sizeof text) std::strcat(text, ".");
    RasterLogFatal(text);
    g_error = true;
}

// Unlike LogError this leaves g_error alone, so the decode carries on after a warning.
void LogWarning(const char* module, const char* fmt, va_list ap)
{
    char text[2048];
    int n = 0;
    if (module) n = std::snprintf(text, sizeof text, "%s: ", module);
    if (n < 0 || n >= static_cast<int>(sizeof text)) n = 0;
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "Warning, ");
    if (n >= static_cast<int>(sizeof text)) n = static_cast<int>(sizeof text) - 1;
    std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), fmt, ap);
    const size_t len = std::strlen(text);
    if (len + 1 < sizeof text) std::strcat(text, ".");
    RasterLogWarning(text);
}

void Error(const char* module, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogError(module, fmt, ap);
    va_end(ap);
}

void Warning(const char* module, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogWarning(module, fmt, ap);
    va_end(ap);
}

// Installs the raster-log handlers while an operation runs; the previous
// handlers come back afterwards.
class Handlers {
public:
    // The handlers belong to the whole process, so an object of this class is made while
    // g_tiffMutex is held. Objects may nest: the inner one gives back the outer one's handlers,
    // but each new one clears g_error, so an error noted before it is forgotten.
    Handlers() : m_error(TIFFSetErrorHandler(LogError)), m_warning(TIFFSetWarningHandler(LogWarning)) { g_error = false; }
    ~Handlers()
    {
        TIFFSetErrorHandler(m_error);
        TIFFSetWarningHandler(m_warning);
    }

private:
    TIFFErrorHandler m_error;
    TIFFErrorHandler m_warning;
};

struct TiffCloser {
    void operator()(TIFF* t) const { XTIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

bool FileOpens(const char* name)
{
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// ---- The decoder ----

struct Decoded {
    std::vector<uint8_t> pixels;  // rows of the picture, top row first
    int width = 0;
    int height = 0;
    int bits = 0;  // 1, 4, 8 or 24
    size_t rowBytes = 0;
    uint8_t red[256] = {}, green[256] = {}, blue[256] = {};
    int compression = 1;
    // When set, called once the output size and depth are known; it makes
    // the image that rowAt then hands out rows of (top row first), and the
    // decoded rows go straight there instead of into pixels.
    std::function<bool(int width, int height, int bits)> prepare;
    // A row is asked for by its number from the top; the lambdas that fill an image turn that into
    // the bottom-up row m_height - 1 - r.
    std::function<uint8_t*(int r)> rowAt;
    // With rowAt set, pixels stays empty and the rows live in the image; otherwise pixels holds
    // them with rowBytes between starts.
    uint8_t* Row(int r) { return rowAt ? rowAt(r) : pixels.data() + rowBytes * static_cast<size_t>(r); }
};

// What the decoder needs from the tags. unitRows is the height of one band: the rows of a strip or
// of a tile. A strip is treated as one unit as wide as the image, which lets LoadBand use the same
// arithmetic for both.
struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = 1, planar = 1, compression = 1;
    uint16_t minSample = 0, maxSample = 1;
    bool topFirst = true;
    bool tiled = false;
    uint32_t unitWidth = 0, unitRows = 0;  // strip: width x rows per strip; tile: tile size
    uint16_t hsub = 2, vsub = 2;
    float coefficients[3] = {0.299f, 0.587f, 0.114f};
    float refBW[6] = {0, 255, 128, 255, 128, 255};
};

// Working buffers a thread keeps between decodes (up to kKeptScratch
// bytes each), so a run of window reads does not map and fault fresh memory
// for every window.
struct Scratch {
    std::unique_ptr<uint8_t[]> p;
    size_t size = 0;
};
constexpr size_t kKeptScratch = size_t(16) << 20;
thread_local Scratch t_band, t_unit;

// A buffer of at least size bytes: the kept one when it is large enough.
std::unique_ptr<uint8_t[]> TakeScratch(Scratch& kept, size_t size, size_t* got)
{
    // The kept buffer changes owner and its size is set to 0, so a second taker on this thread
    // allocates its own. *got may exceed the size asked for, and the contents are old.
    if (kept.p && kept.size >= size) {
        *got = kept.size;
        kept.size = 0;
        return std::move(kept.p);
    }
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[size]);
    *got = p ? size : 0;
    return p;
}

// Given back only when it is within the limit and larger than the one already kept; otherwise the
// caller's pointer stays as it is and frees the buffer itself.
void KeepScratch(Scratch& kept, std::unique_ptr<uint8_t[]>& p, size_t size)
{
    if (!p || size > kKeptScratch || (kept.p && kept.size >= size)) return;
    kept.p = std::move(p);
    kept.size = size;
}

// Decodes band by band, a band being one strip or one row of tiles: LoadBand gathers interleaved
// samples, ConvertRow turns one stored row into output pixels, and Run picks rows and columns. It
// keeps references to the layout and the result, so both have to outlive it, and BuildTables has
// to succeed before Run, which relies on the output depth set there.
class Decoder {
public:
    Decoder(TIFF* tif, const Layout& l, Decoded& out) : m_tif(tif), m_l(l), m_out(out) {}
    ~Decoder()
    {
        KeepScratch(t_band, m_band, m_bandCapacity);
        KeepScratch(t_unit, m_unit, m_unitSize);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool BuildTables()
    {
        const Layout& l = m_l;
        const bool oneSample = l.spp == 1;
        // Single samples of 2 bits widen to 4 and those of 16 bits shrink to 8, as the output
        // knows only 1, 4, 8 and 24 bits; several samples give 24.
        m_out.bits = oneSample ? (l.bps == 1 ? 1 : l.bps <= 4 ? 4 : 8) : 24;
        switch (l.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: {
            if (!oneSample && l.spp != 1) {
                // Grey with extra samples: the first sample is used.
            }
            int minV = l.bps == 8 ? 0 : l.minSample;
            int maxV = l.bps == 8 ? 255 : l.maxSample;
            // An empty or reversed range would make len zero or negative, and the table below
            // divides by it.
            if (maxV <= minV) maxV = minV + 1;
            const int len = maxV - minV;
            m_grey.assign(static_cast<size_t>(len) + 1, 0);
            // For 4-bit samples from 0 to 15, sample 5 gives 5 x 255 / 15 = 85, or (15 - 5) x 255
            // / 15 = 170 when white is zero.
            for (int i = 0; i <= len; ++i)
                m_grey[i] = static_cast<uint8_t>(l.photometric == PHOTOMETRIC_MINISBLACK ? int64_t(i) * 255 / len
                                                                                         : int64_t(len - i) * 255 / len);
            if (len == 65535 && l.photometric != PHOTOMETRIC_MINISWHITE)
                for (int i = 0; i < 256; ++i) m_grey[i] = static_cast<uint8_t>(i);
            m_greyMin = minV;
            for (int i = 0; i < 256; ++i) {
                const uint8_t v = len < 256 ? (i <= len ? m_grey[i] : 0) : m_grey[static_cast<size_t>(int64_t(i) * len / 255)];
                m_out.red[i] = m_out.green[i] = m_out.blue[i] = v;
            }
            // ConvertRow flips the bits of such files, so the palette has to be plain black and
            // white; changing only one of the two would give a negative.
            if (l.bps == 1 && l.photometric == PHOTOMETRIC_MINISWHITE) {
                m_invert = true;
                m_out.red[0] = m_out.green[0] = m_out.blue[0] = 0;
                m_out.red[1] = m_out.green[1] = m_out.blue[1] = 255;
            }
            m_useGrey = true;
            break;
        }
        case PHOTOMETRIC_RGB:
            if (l.bps != 8 && l.bps != 16) {
                Error(TIFFFileName(m_tif), "Can not handle format");
                return false;
            }
            if (l.bps == 16) {
                const int len = l.maxSample > 0 ? l.maxSample : 65535;
                m_grey.assign(static_cast<size_t>(len) + 1, 0);
                for (int i = 0; i <= len; ++i) m_grey[i] = static_cast<uint8_t>(int64_t(i) * 255 / len);
                if (len == 65535)
                    for (int i = 0; i < 256; ++i) m_grey[i] = static_cast<uint8_t>(i);
                m_useGrey = true;
            }
            break;
        case PHOTOMETRIC_PALETTE: {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(m_tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
                Error(TIFFFileName(m_tif), "Missing required \"Colormap\" tag");
                return false;
            }
            const int n = l.bps <= 8 ? 1 << l.bps : 256;
            bool eight = true;
            // Colour map entries are 16-bit by the standard, yet some files store 8-bit values;
            // when no entry reaches 256 the map is taken as 8-bit and left unscaled. Otherwise
            // 32896 becomes 32896 x 255 / 65535 = 128.
            for (int i = 0; i < n; ++i)
                if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256) eight = false;
            if (eight) Warning(TIFFFileName(m_tif), "Assuming 8-bit colormap");
            for (int i = 0; i < n && i < 256; ++i) {
                m_out.red[i] = static_cast<uint8_t>(eight ? r[i] : r[i] * 255 / 65535);
                m_out.green[i] = static_cast<uint8_t>(eight ? g[i] : g[i] * 255 / 65535);
                m_out.blue[i] = static_cast<uint8_t>(eight ? b[i] : b[i] * 255 / 65535);
            }
            if (l.bps == 16) {
                Error(TIFFFileName(m_tif), "Can not handle format");
                return false;
            }
            break;
        }
        case PHOTOMETRIC_YCBCR:
            if (l.bps != 8 || l.spp != 3) {
                Error(TIFFFileName(m_tif), "Can not handle format");
                return false;
            }
            break;
        default:
            Error(TIFFFileName(m_tif), "Unknown photometric tag %u", static_cast<unsigned>(l.photometric));
            return false;
        }
        if (oneSample && l.photometric == PHOTOMETRIC_RGB) {
            Error(TIFFFileName(m_tif), "Can not handle format");
            return false;
        }
        // Separate planes are joined by whole bytes in LoadBand, which is why only 8-bit and
        // 16-bit RGB may use them.
        if (l.planar == PLANARCONFIG_SEPARATE && l.spp > 1 &&
            !(l.photometric == PHOTOMETRIC_RGB && (l.bps == 8 || l.bps == 16))) {
            Error(TIFFFileName(m_tif), "Can not handle format");
            return false;
        }
        if (!oneSample && l.spp == 4 && l.bps != 8 && l.photometric != PHOTOMETRIC_YCBCR) {
            Error(TIFFFileName(m_tif), "Can not handle format");
            return false;
        }
        return true;
    }

    // Decodes the window (picture rows, top row first) keeping every step-th
    // row and column.
    bool Run(int x0, int y0, int x1, int y1, int step)
    {
        const Layout& l = m_l;
        // Incomplete steps at the end are dropped: 10 columns with step 3 give 3, taken from
        // columns 0, 3 and 6 of the window.
        m_out.width = (x1 - x0 + 1) / step;
        m_out.height = (y1 - y0 + 1) / step;
        if (m_out.width <= 0 || m_out.height <= 0) return false;
        m_out.rowBytes = DibRowBytes(m_out.bits, m_out.width);
        const uint64_t total = uint64_t(m_out.rowBytes) * m_out.height;
        const char* noRoom = m_out.bits == 24 ? "loadColor() - couldn't malloc 'pic24'" : "loadPalette() - couldn't malloc 'pic8'";
        // A header may claim any size: the claim is checked before any
        // memory is taken for it.
        if (total > kMaxImageBytes || !ImageSizeAllowed(m_out.width, m_out.height)) {
            Error("LoadTIFF()", noRoom);
            return false;
        }
        // A band of tiles is only as wide as the tiles under the window (a
        // tile row is whole bytes, so the band starts on a whole byte of
        // samples and of converted pixels); a strip is the whole width.
        m_bandX0 = 0;
        m_bandWidth = l.width;
        if (l.tiled && l.unitWidth > 0) {
            // With tiles 256 wide, columns 300 to 700 need tiles 1 and 2: the band starts at 256
            // and ends at 768, or at the image's edge if that comes first.
            m_bandX0 = uint32_t(x0) / l.unitWidth * l.unitWidth;
            const uint64_t end = (uint64_t(uint32_t(x1) / l.unitWidth) + 1) * l.unitWidth;
            m_bandWidth = static_cast<uint32_t>(std::min<uint64_t>(end, l.width) - m_bandX0);
        }
        m_sampleRowBytes = (uint64_t(m_bandWidth) * l.spp * l.bps + 7) / 8;
        const uint64_t bandBytes = m_sampleRowBytes * l.unitRows;
        if (bandBytes > kMaxImageBytes) {
            Error("LoadTIFF()", l.tiled ? "No space for tile buffer" : "No space for strip buffer");
            return false;
        }
        if (!l.tiled && l.planar != PLANARCONFIG_SEPARATE && l.photometric != PHOTOMETRIC_YCBCR) {
            // A strip is decoded into room for all of it. Before that room is
            // taken, the first row of the first strip wanted is decoded on its
            // own: a file whose data ends at once fails without it.
            const uint32_t first = l.topFirst ? uint32_t(y0) : l.height - 1 - uint32_t(y0);
            const uint32_t strip = TIFFComputeStrip(m_tif, first / l.unitRows * l.unitRows, 0);
            std::vector<uint8_t> row(static_cast<size_t>(std::min<uint64_t>(m_sampleRowBytes, bandBytes)));
            // Asking for one row's bytes lets the decoder stop early. g_error is tested too, so a
            // reported error ends the decode whatever the count.
            if (TIFFReadEncodedStrip(m_tif, strip, row.data(), static_cast<tmsize_t>(row.size())) < 0 || g_error)
                return false;
        }
        // The band is filled by the decoder before it is used, so it is not
        // cleared here: a file whose first strip cannot be read costs nothing.
        m_band = TakeScratch(t_band, static_cast<size_t>(bandBytes), &m_bandCapacity);
        m_bandSize = static_cast<size_t>(bandBytes);
        if (!m_band) {
            Error("LoadTIFF()", l.tiled ? "No space for tile buffer" : "No space for strip buffer");
            return false;
        }
        m_x0 = x0;
        m_x1 = x1;
        bool prepared = false;
        for (int r = 0; r < m_out.height; ++r) {
            const int picture = y0 + r * step;
            // Files stored bottom row first are walked backwards: in a file of 100 rows, picture
            // row 0 is stored row 99.
            const uint32_t stored = l.topFirst ? uint32_t(picture) : l.height - 1 - uint32_t(picture);
            const uint32_t band = stored / l.unitRows;
            // Neighbouring rows often share a band, which is decoded once and used until the rows
            // leave it.
            if (band != m_loadedBand) {
                // A strip or tile that cannot be read ends the decode.
                if (!LoadBand(band) || g_error) return false;
                m_loadedBand = band;
            }
            if (!prepared) {
                // The output is made only once the first band has been read.
                if (m_out.prepare && !m_out.prepare(m_out.width, m_out.height, m_out.bits)) {
                    Error("LoadTIFF()", noRoom);
                    return false;
                }
                try {
                    if (!m_out.rowAt) m_out.pixels.assign(static_cast<size_t>(total), 255);
                    m_converted.assign(DibRowBytes(m_out.bits, static_cast<int>(m_bandWidth)) + 4, 255);
                } catch (const std::bad_alloc&) {
                    Error("LoadTIFF()", noRoom);
                    return false;
                }
                prepared = true;
            }
            // With 16 rows per band, stored row 35 lies in band 2, at row 35 - 32 = 3 of the
            // buffer.
            const uint8_t* samples = m_band.get() + m_sampleRowBytes * (stored - band * l.unitRows);
            uint8_t* dst = m_out.Row(r);
            // Here dst itself can take the converted row: the band is as wide as the picture and
            // no column is skipped.
            if (x0 == 0 && step == 1 && m_out.width == static_cast<int>(l.width)) {
                // The whole width: converted in place, pad bytes 255. A
                // narrower window goes through the full-width row below.
                ConvertRow(samples, dst);
                const size_t used = (static_cast<size_t>(m_out.width) * m_out.bits + 7) / 8;
                if (used < m_out.rowBytes) std::memset(dst + used, 255, m_out.rowBytes - used);
                continue;
            }
            ConvertRow(samples, m_converted.data());
            // Columns of the converted row count from the band's first.
            const size_t bx0 = static_cast<size_t>(x0) - m_bandX0;
            if (m_out.bits < 8) {
                // Whole bytes from the one that holds column x0.
                const size_t from = bx0 * m_out.bits / 8;
                const size_t n = std::min(m_out.rowBytes, m_converted.size() - from);
                std::memcpy(dst, m_converted.data() + from, n);
                const size_t used = (static_cast<size_t>(m_out.width) * m_out.bits + 7) / 8;
                if (used < m_out.rowBytes) std::memset(dst + used, 255, m_out.rowBytes - used);
            } else {
                const int bpp = m_out.bits / 8;
                if (step == 1) {
                    std::memcpy(dst, m_converted.data() + bx0 * bpp, static_cast<size_t>(m_out.width) * bpp);
                } else {
                    // With the band at 256, x0 = 300 and step 4, output column 2 comes from
                    // converted column 44 + 2 x 4 = 52.
                    for (int c = 0; c < m_out.width; ++c)
                        std::memcpy(dst + static_cast<size_t>(c) * bpp,
                                    m_converted.data() + (bx0 + static_cast<size_t>(c) * step) * bpp,
                                    static_cast<size_t>(bpp));
                }
                // Pad bytes 255 also when the row is the image's own.
                const size_t used = static_cast<size_t>(m_out.width) * bpp;
                if (used < m_out.rowBytes) std::memset(dst + used, 255, m_out.rowBytes - used);
            }
        }
        return !g_error;
    }

private:
    // Fills the band buffer with the samples (interleaved) of the stored rows
    // of one strip or one row of tiles; only the tiles that meet the window's
    // columns are decoded.
    bool LoadBand(uint32_t band)
    {
        const Layout& l = m_l;
        const uint32_t firstRow = band * l.unitRows;
        // The last band of an image may be shorter: 100 rows in bands of 16 leave 4 for band 6.
        const uint32_t rows = std::min(l.unitRows, l.height - firstRow);
        const size_t used = static_cast<size_t>(m_sampleRowBytes * rows);
        if (!l.tiled && l.planar != PLANARCONFIG_SEPARATE && l.photometric != PHOTOMETRIC_YCBCR) {
            // A strip of interleaved samples is the band itself.
            const uint32_t strip = TIFFComputeStrip(m_tif, firstRow, 0);
            const tmsize_t got = TIFFReadEncodedStrip(m_tif, strip, m_band.get(), static_cast<tmsize_t>(m_bandSize));
            if (got < 0) return false;
            // Rows the strip did not hold read as zero, never as old memory.
            if (static_cast<size_t>(got) < used) std::memset(m_band.get() + got, 0, used - static_cast<size_t>(got));
            return true;
        }
        // With separate planes a unit holds one sample per pixel, so a pixel's samples are
        // gathered from spp units; otherwise one unit has them all.
        const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
        const int unitSpp = planes > 1 ? 1 : l.spp;
        const uint64_t unitRowBytes = (uint64_t(l.unitWidth) * unitSpp * l.bps + 7) / 8;
        const uint32_t unitsAcross = l.tiled ? (l.width + l.unitWidth - 1) / l.unitWidth : 1;
        const uint32_t firstUnit = l.tiled ? uint32_t(m_x0) / l.unitWidth : 0;
        const uint32_t lastUnit = l.tiled ? uint32_t(m_x1) / l.unitWidth : 0;
        const tmsize_t unitSize = l.tiled ? TIFFTileSize(m_tif) : TIFFStripSize(m_tif);
        if (unitSize <= 0 || static_cast<uint64_t>(unitSize) > kMaxImageBytes) return false;
        if (m_unitSize < static_cast<size_t>(unitSize)) {
            m_unit = TakeScratch(t_unit, static_cast<size_t>(unitSize), &m_unitSize);
            if (!m_unit) {
                Error("LoadTIFF()", l.tiled ? "No space for tile buffer" : "No space for strip buffer");
                return false;
            }
        }
        bool cleared = false;
        for (uint32_t u = firstUnit; u <= lastUnit && u < unitsAcross; ++u) {
            for (int p = 0; p < planes; ++p) {
                tmsize_t got;
                if (l.tiled) {
                    const ttile_t t = TIFFComputeTile(m_tif, u * l.unitWidth, firstRow, 0, static_cast<uint16_t>(p));
                    got = TIFFReadEncodedTile(m_tif, t, m_unit.get(), unitSize);
                } else {
                    const uint32_t strip = TIFFComputeStrip(m_tif, firstRow, static_cast<uint16_t>(p));
                    got = TIFFReadEncodedStrip(m_tif, strip, m_unit.get(), unitSize);
                }
                if (got < 0) return false;  // the library has reported it
                // The buffer may hold bytes of an earlier unit or an earlier decode, so what was
                // not delivered is made to read as zero.
                if (got < unitSize) std::memset(m_unit.get() + got, 0, static_cast<size_t>(unitSize - got));
                if (!cleared) {
                    // The band is cleared once a unit of it has been read;
                    // a band of tiles is exactly the tiles it is made of, each
                    // filled whole (short ones with zeros), so it needs none.
                    if (!l.tiled) std::memset(m_band.get(), 0, used);
                    cleared = true;
                }
                const uint8_t* src = m_unit.get();
                std::vector<uint8_t> rgb;
                uint64_t srcRowBytes = unitRowBytes;
                // The whole unit becomes RGB rows of three bytes per pixel, so the copy below does
                // not have to know about the subsampling.
                if (l.photometric == PHOTOMETRIC_YCBCR) {
                    rgb = YCbCrToRgb(m_unit.get(), static_cast<size_t>(unitSize), l.unitWidth, l.unitRows);
                    src = rgb.data();
                    srcRowBytes = uint64_t(l.unitWidth) * 3;
                }
                const uint32_t x = u * l.unitWidth;
                // The last tile may stick out past the image: at width 1000 and tiles of 256, tile
                // 3 starts at 768 and gives 232 columns.
                const uint32_t cols = std::min(l.unitWidth, l.width - x);
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t* s = src + srcRowBytes * r;
                    uint8_t* d = m_band.get() + m_sampleRowBytes * r;
                    if (planes == 1) {
                        // A whole number of bytes, because ReadLayout refuses tiles whose rows do
                        // not end on a byte; the minimum keeps the copy inside the band's row.
                        const uint64_t at = uint64_t(x - m_bandX0) * l.spp * l.bps / 8;
                        const uint64_t n = std::min<uint64_t>((uint64_t(cols) * l.spp * l.bps + 7) / 8, m_sampleRowBytes - at);
                        std::memcpy(d + at, s, static_cast<size_t>(n));
                    } else {
                        // Sample p of each pixel goes to its place among spp: for 8-bit RGB, plane
                        // 1 fills bytes 1, 4, 7 and so on.
                        const int bytes = l.bps / 8;
                        for (uint32_t c = 0; c < cols; ++c)
                            std::memcpy(d + (uint64_t(x - m_bandX0 + c) * l.spp + p) * bytes, s + uint64_t(c) * bytes, static_cast<size_t>(bytes));
                    }
                }
            }
        }
        if (!cleared) std::memset(m_band.get(), 0, used);
        return true;
    }

    // Blocks of hsub x vsub luma values followed by Cb and Cr, into rows of
    // red, green, blue.
    std::vector<uint8_t> YCbCrToRgb(const uint8_t* in, size_t size, uint32_t width, uint32_t rows)
    {
        const Layout& l = m_l;
        std::vector<uint8_t> out(size_t(width) * rows * 3, 0);
        const int hs = l.hsub ? l.hsub : 1, vs = l.vsub ? l.vsub : 1;
        const double LR = l.coefficients[0], LG = l.coefficients[1], LB = l.coefficients[2];
        // Factors from the luma weights: with 0.299, 0.587 and 0.114, D1 is 1.402, D2 about 0.714,
        // D3 1.772 and D4 about 0.344.
        const double D1 = 2 - 2 * LR, D2 = D1 * LR / LG, D3 = 2 - 2 * LB, D4 = D3 * LB / LG;
        const float* rbw = l.refBW;
        auto clamp = [](double v) { v += 0.5; return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        const uint32_t blocksAcross = (width + hs - 1) / hs;
        // For 2 x 2 subsampling a block is 4 luma bytes, Cb and Cr: 6 bytes for 4 pixels.
        const size_t blockBytes = size_t(hs) * vs + 2;
        size_t pos = 0;
        for (uint32_t by = 0; by < rows; by += vs) {
            for (uint32_t bx = 0; bx < blocksAcross; ++bx) {
                if (pos + blockBytes > size) return out;
                const uint8_t* b = in + pos;
                pos += blockBytes;
                // Chroma is scaled so that the reference range spans 127: with references 128 and
                // 255, a Cr byte of 228 gives 100.
                const double cb = (b[hs * vs] - std::trunc(rbw[2])) * 127 / (rbw[3] - rbw[2]);
                const double cr = (b[hs * vs + 1] - std::trunc(rbw[4])) * 127 / (rbw[5] - rbw[4]);
                for (int j = 0; j < vs; ++j)
                    for (int i = 0; i < hs; ++i) {
                        const uint32_t x = bx * hs + i, y = by + j;
                        if (x >= width || y >= rows) continue;
                        const double Y = (b[j * hs + i] - std::trunc(rbw[0])) * 255 / (rbw[1] - rbw[0]);
                        uint8_t* o = out.data() + (size_t(y) * width + x) * 3;
                        // Y = 100, cb = 0 and cr = 100 give red 100 + 140.2, green 100 - 71.4 and
                        // blue 100, rounded to 240, 29 and 100.
                        o[0] = clamp(Y + D1 * cr);
                        o[1] = clamp(Y - D4 * cb - D2 * cr);
                        o[2] = clamp(Y + D3 * cb);
                    }
            }
        }
        return out;
    }

    // Looks a 16-bit sample up in the table, with samples outside it taking the first or last
    // entry. For black-is-zero grey from 100 to 300, sample 200 gives 100 x 255 / 200 = 127 and
    // sample 400 gives 255.
    int GreyOf(int v) const
    {
        const int i = v - m_greyMin;
        if (i < 0) return m_grey.empty() ? 0 : m_grey[0];
        if (static_cast<size_t>(i) >= m_grey.size()) return m_grey.empty() ? 255 : m_grey.back();
        return m_grey[static_cast<size_t>(i)];
    }

    // One stored row of samples into a full output row.
    void ConvertRow(const uint8_t* s, uint8_t* out)
    {
        const Layout& l = m_l;
        // The width is the band's, so out needs room for every column of the band, not only those
        // of the window.
        const uint32_t w = m_bandWidth;
        if (l.spp == 1) {
            switch (l.bps) {
            case 1: {
                const size_t n = (w + 7) / 8;
                for (size_t i = 0; i < n; ++i) out[i] = m_invert ? static_cast<uint8_t>(~s[i]) : s[i];
                break;
            }
            case 2:
                for (uint32_t x = 0; x < w; ++x) {
                    // Four samples share a byte, the first one highest: column 5 is in byte 1,
                    // shifted right by 6 - 2 = 4.
                    const int v = (s[x / 4] >> (6 - 2 * (x % 4))) & 3;
                    uint8_t& o = out[x / 2];
                    // Even columns write the high half and clear the low one; odd columns fill the
                    // low half and keep the high, so the columns have to go left to right.
                    o = (x & 1) ? static_cast<uint8_t>((o & 0xF0) | v) : static_cast<uint8_t>(v << 4);
                }
                break;
            case 4:
                std::memcpy(out, s, (w + 1) / 2);
                break;
            case 8:
                std::memcpy(out, s, w);
                break;
            case 16:
                for (uint32_t x = 0; x < w; ++x) {
                    // Copied through memcpy because the byte buffer has no promised alignment;
                    // libtiff has already put the sample in the host's byte order.
                    uint16_t v;
                    std::memcpy(&v, s + 2 * x, 2);
                    out[x] = static_cast<uint8_t>(GreyOf(v));
                }
                break;
            }
            return;
        }
        const bool ycc = l.photometric == PHOTOMETRIC_YCBCR;
        const int spp = ycc ? 3 : l.spp;
        if (l.bps == 8 || ycc) {
            // The common case in one tight loop: red, green, blue to blue,
            // green, red.
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = s + size_t(x) * spp;
                uint8_t* o = out + 3 * size_t(x);
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
            return;
        }
        for (uint32_t x = 0; x < w; ++x) {
            int r, g, b;
            if (l.bps == 16 && !ycc) {
                uint16_t v[3];
                std::memcpy(v, s + size_t(x) * spp * 2, 6);
                r = GreyOf(v[0]);
                g = GreyOf(v[1]);
                b = GreyOf(v[2]);
            } else {
                const uint8_t* p = s + size_t(x) * spp;
                r = p[0];
                g = p[1];
                b = p[2];
            }
            out[3 * x] = static_cast<uint8_t>(b);
            out[3 * x + 1] = static_cast<uint8_t>(g);
            out[3 * x + 2] = static_cast<uint8_t>(r);
        }
    }

    TIFF* m_tif;
    const Layout& m_l;
    Decoded& m_out;
    std::vector<uint8_t> m_grey;
    int m_greyMin = 0;
    bool m_useGrey = false;
    bool m_invert = false;
    std::unique_ptr<uint8_t[]> m_band, m_unit;
    size_t m_bandSize = 0, m_unitSize = 0, m_bandCapacity = 0;
    std::vector<uint8_t> m_converted;
    uint64_t m_sampleRowBytes = 0;
    // The band's first column and width (pixels).
    uint32_t m_bandX0 = 0, m_bandWidth = 0;
    // No band has this number, as ReadLayout keeps heights below 2^27, so the first row triggers a
    // load.
    uint32_t m_loadedBand = 0xFFFFFFFFu;
    int m_x0 = 0, m_x1 = 0;
};

// Fills the layout from the tags and refuses what the decoder has no path for, logging the reason.
// Missing tags keep the defaults of Layout or get libtiff's own. The order counts: photometric and
// compression have to be known before the JPEG case at the end changes the former.
bool ReadLayout(TIFF* tif, Layout& l)
{
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_MINSAMPLEVALUE, &l.minSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_MAXSAMPLEVALUE, &l.maxSample);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) {
        if (orientation < 1 || orientation > 8) {
            Warning(TIFFFileName(tif), "using top-left orientation");
            orientation = ORIENTATION_TOPLEFT;
        }
    }
    // These four orientation values are read as bottom row first, the others as top row first.
    l.topFirst = !(orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8);
    // The cap also keeps width and height inside int, which the rest of the code converts them to.
    if (l.width == 0 || l.height == 0 || l.width > 0x7FFFFFF || l.height > 0x7FFFFFF) {
        Error(TIFFFileName(tif), "Bad image size");
        return false;
    }
    if (l.bps != 1 && l.bps != 2 && l.bps != 4 && l.bps != 8 && l.bps != 16) {
        Error(TIFFFileName(tif), "Sorry, can not handle %d-bit pictures", int(l.bps));
        return false;
    }
    if (l.spp != 1 && l.spp != 3 && l.spp != 4) {
        Error(TIFFFileName(tif), "Sorry, can not handle %d-channel images", int(l.spp));
        return false;
    }
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) {
        Warning(TIFFFileName(tif), "No \"PhotometricInterpretation\" tag, assuming %s\n",
                l.spp == 1 ? "min-is-black" : "RGB");
        l.photometric = l.spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    }
    if (l.photometric == PHOTOMETRIC_YCBCR) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &l.hsub, &l.vsub);
        float* c = nullptr;
        if (TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &c) && c) std::memcpy(l.coefficients, c, sizeof l.coefficients);
        float* r = nullptr;
        if (TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &r) && r) std::memcpy(l.refBW, r, sizeof l.refBW);
        // The conversion divides by the green weight and by the difference of each reference pair,
        // so zeros there are refused; the limit of 4 bounds the block size.
        if (l.hsub == 0 || l.vsub == 0 || l.hsub > 4 || l.vsub > 4 || l.coefficients[1] == 0 ||
            l.refBW[1] == l.refBW[0] || l.refBW[3] == l.refBW[2] || l.refBW[5] == l.refBW[4]) {
            Error(TIFFFileName(tif), "Can not handle format");
            return false;
        }
    }
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.unitWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.unitRows);
        // A row of the tile has to end on a byte, since LoadBand places tiles by byte offset:
        // 1-bit tiles 12 wide are refused, 16 wide accepted.
        if (l.unitWidth == 0 || l.unitRows == 0 || (uint64_t(l.unitWidth) * l.spp * l.bps) % 8 != 0) {
            Error(TIFFFileName(tif), "Can not handle format");
            return false;
        }
    } else {
        uint32_t rps = l.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        l.unitWidth = l.width;
        // A zero or oversized value means a single strip for the whole image.
        l.unitRows = rps == 0 || rps > l.height ? l.height : rps;
    }
    if (l.photometric == PHOTOMETRIC_YCBCR && l.compression == COMPRESSION_JPEG) {
        // JPEG-coded colour is converted by the JPEG decoder itself, which
        // also undoes its own subsampling; the rows come back as RGB.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // BuildTables and LoadBand choose their path by this field, so the decoded rows are then
        // treated as ordinary RGB.
        l.photometric = PHOTOMETRIC_RGB;
    }
    return true;
}

// Opens the file for the decoder, reporting why it could not.
TiffPtr OpenForDecoding(const char* fileName)
{
    if (!FileOpens(fileName)) {
        Error("LoadTIFF()", "couldn't open file");
        return nullptr;
    }
    return TiffPtr(XTIFFOpen(fileName, "r"));
}

// The decoder: a window in picture pixels (rows from the top), all corners
// already inside the image.
bool LoadOpenTiff(TiffPtr tif, int x0, int y0, int x1, int y1, int step, Decoded& out, Layout* layout = nullptr);

bool LoadTiff(const char* fileName, int x0, int y0, int x1, int y1, int step, Decoded& out, Layout* layout = nullptr)
{
    TiffPtr tif = OpenForDecoding(fileName);
    if (!tif) return false;
    return LoadOpenTiff(std::move(tif), x0, y0, x1, y1, step, out, layout);
}

// The decoder on a file already open (for its first directory).
bool LoadOpenTiff(TiffPtr tif, int x0, int y0, int x1, int y1, int step, Decoded& out, Layout* layout)
{
    // The layout lives here because the Decoder only refers to it; the Decoder, made later, is
    // destroyed first, and the file closes after both.
    Layout l;
    if (!ReadLayout(tif.get(), l)) return false;
    // A header may claim any size: beyond the largest image the read fails
    // before any memory is taken for it.
    if (!ImageSizeAllowed(l.width, l.height)) {
        Error("LoadTIFF()", l.spp == 1 ? "loadPalette() - couldn't malloc 'pic8'" : "loadColor() - couldn't malloc 'pic24'");
        return false;
    }
    out.compression = l.compression;
    // A negative last column or row stands for the image's edge; Read passes -1 for both to get
    // the whole picture.
    if (x1 < 0) x1 = static_cast<int>(l.width) - 1;
    if (y1 < 0) y1 = static_cast<int>(l.height) - 1;
    if (layout) *layout = l;
    auto d = std::make_unique<Decoder>(tif.get(), l, out);
    // The tables come first: they set the output depth Run sizes its rows by, and a photometric
    // case that cannot be handled stops here, before pixels are read.
    if (!d->BuildTables() || g_error) return false;
    if (!d->Run(x0, y0, x1, y1, step)) {
        out.pixels.clear();
        return false;
    }
    return true;
}

bool ProbeLayout(const char* fileName, Layout& l)
{
    // Tags only: no mapping of the file.
    TiffPtr tif(XTIFFOpen(fileName, "rm"));
    if (!tif) return false;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    return true;
}


}  // namespace

// 10000 stands for one sample per pixel, 10001 for more, and 10002 for a null name or a file that
// cannot be opened as TIFF. Read uses the last to give up early. The mutex is recursive because
// Read already holds it when it calls here.
int TiffKind(const char* fileName)
{
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    Handlers h;
    Layout l;
    if (!fileName || !ProbeLayout(fileName, l)) return 10002;
    return l.spp == 1 ? 10000 : 10001;
}

// Reports the size Read will produce. For an image that needs straightening that is its extent on
// the ground divided by the cell size, rounded to the nearest: 1000.6 cells become 1001. The depth
// is the file's own, so 16-bit RGB reports 48 although it is decoded to 24.
int CQzimageTiff::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    const CString name = UseName(fileName);
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    Handlers h;
    Layout l;
    if (!ProbeLayout(name.c_str(), l)) return 0;
    int w = static_cast<int>(l.width), hgt = static_cast<int>(l.height);
    double x, y, cell;
    if (Qzgeotif_ReadGeoref(name.c_str(), &x, &y, &cell, nullptr) && Qzgeotif_AffineNeeded()) {
        const double c = Qzgeotif_Affine_Cellsize();
        w = static_cast<int>((Qzgeotif_Affine_xmax() - Qzgeotif_Affine_xmin()) / c + 0.4999999);
        hgt = static_cast<int>((Qzgeotif_Affine_ymax() - Qzgeotif_Affine_ymin()) / c + 0.4999999);
    }
    if (width) *width = w;
    if (height) *height = hgt;
    if (bitsPerPixel) *bitsPerPixel = l.spp < 2 ? l.bps : l.bps * l.spp;
    return 1;
}

namespace {

// The background of straightened images: the first pure white palette entry
// (else 255) or white.
int BackgroundIndex(const Decoded& d)
{
    const int n = 1 << d.bits;
    for (int i = 0; i < n && i < 256; ++i)
        if (d.red[i] == 255 && d.green[i] == 255 && d.blue[i] == 255) return i;
    return 255;
}

// Fills the image from decoded picture rows through the inverse transform:
// output pixel (c, r) is the world point (xmin + (c + 0.5) cell,
// ymax - (r + 0.5) cell); source positions are relative to (sx0, sy0).
void Straighten(CQzimageFormat& image, const Decoded& d, double xmin, double ymax, double cell, int sx0, int sy0)
{
    // Works backwards from the output, so each output pixel is set exactly once and no holes
    // appear. The transform is held inside the Qzgeotif functions, so the georeference of the same
    // file has to have been read before the call.
    const int w = image.GetWidth(), h = image.GetHeight();
    const int background = BackgroundIndex(d);
    for (int r = 0; r < h; ++r) {
        const int y = h - 1 - r;
        for (int c = 0; c < w; ++c) {
            double px = xmin + (c + 0.5) * cell, py = ymax - (r + 0.5) * cell;
            Qzgeotif_AffineInversa(&px, &py);
            // Nearest source pixel: 10.6 goes to 11, while 10.5 stays at 10.
            const double fc = std::floor(px + 0.499999999) - sx0, fr = std::floor(py + 0.499999999) - sy0;
            // Compared as doubles, so a position far outside is never converted to an integer,
            // which could overflow.
            const bool inside = fc >= 0 && fr >= 0 && fc < d.width && fr < d.height;
            if (d.bits == 24) {
                if (inside) {
                    const uint8_t* p = d.pixels.data() + d.rowBytes * size_t(fr) + 3 * size_t(fc);
                    image.SetRGB(c, y, p[2], p[1], p[0]);
                } else {
                    image.SetRGB(c, y, 255, 255, 255);
                }
            } else {
                int index = background;
                if (inside) {
                    const uint8_t* row = d.pixels.data() + d.rowBytes * size_t(fr);
                    const int col = static_cast<int>(fc);
                    // Packed pixels start at the high end of the byte: at 1 bit, column 10 is bit
                    // 5 of byte 1.
                    if (d.bits == 8) index = row[col];
                    else if (d.bits == 4) index = (col & 1) ? (row[col / 2] & 15) : (row[col / 2] >> 4);
                    else index = (row[col / 8] >> (7 - col % 8)) & 1;
                }
                image.SetIndex(c, y, index);
            }
        }
    }
}

}  // namespace

// Takes one of two ways: without an affine georeference the decoder creates the image and fills
// its rows; with one, the picture is decoded into d first and Straighten then fills an image of
// the size ReadInfo gave. A failed decode leaves the object without an image.
int CQzimageTiff::Read(const CString& fileName)
{
    const CString name = UseName(fileName);
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    int w = 0, h = 0, bits = 0;
    if (!ReadInfo(name, &w, &h, &bits) || TiffKind(name.c_str()) == 10002) {
        Handlers handlers;
        if (!FileOpens(name.c_str())) Error("LoadTIFF()", "couldn't open file");
        return 0;
    }
    Handlers handlers;
    double gx, gy, cell;
    char text[512];
    const bool geo = Qzgeotif_ReadGeoref(name.c_str(), &gx, &gy, &cell, text) != 0;
    const bool affine = geo && Qzgeotif_AffineNeeded();
    const double xmin = Qzgeotif_Affine_xmin(), ymax = Qzgeotif_Affine_ymax(), size = Qzgeotif_Affine_Cellsize();
    Decoded d;
    if (!affine) {
        // Rows go straight into the image.
        d.prepare = [this](int width, int height, int bits) { return Create(width, height, bits, -1) != 0; };
        d.rowAt = [this](int r) { return Row(m_height - 1 - r); };
    }
    if (!LoadTiff(name.c_str(), 0, 0, -1, -1, 1, d)) {
        FreeImage();
        m_width = m_height = m_bitsPerPixel = m_bytesPerRow = 0;
        return 0;
    }
    m_georef = geo ? text : "";
    if (affine) {
        if (!Create(w, h, d.bits, -1)) return 0;
        if (d.bits <= 8) SetPalette(1 << d.bits, d.red, d.green, d.blue);
        Straighten(*this, d, xmin, ymax, size, 0, 0);
    } else if (d.bits <= 8) {
        // The palette can be set only now: Create, called during the decode, made the image it
        // belongs to.
        SetPalette(1 << d.bits, d.red, d.green, d.blue);
    }
    // m_quality carries the compression code, which Write reuses and GetDescription turns into
    // text.
    m_quality = d.compression;
    return 1;
}

// The window is given in pixels of the image as Read would deliver it, rows from the top. For an
// affine image it is scaled to the stored picture, decoded there and straightened, and the result
// covers the ground box of the decoded part.
int CQzimageTiff::ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1)
{
    const CString name = UseName(fileName);
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    Handlers handlers;
    // One open serves the size and the decode.
    TiffPtr tif = FileOpens(name.c_str()) ? TiffPtr(XTIFFOpen(name.c_str(), "r")) : nullptr;
    if (!tif) {
        Error("LoadTIFF()", "couldn't open file");
        return 0;
    }
    uint32_t probeWidth = 0, probeHeight = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &probeWidth);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &probeHeight);
    const int sw = static_cast<int>(probeWidth), sh = static_cast<int>(probeHeight);
    double gx, gy, cell;
    char text[512];
    // The georeference from the same open file: a second open of a large
    // tiled file reads its directory again, a fair part of a small window.
    const bool geo = Qzgeotif_ReadGeorefOpen(tif.get(), &gx, &gy, &cell, text) != 0;
    const bool affine = geo && Qzgeotif_AffineNeeded();
    if (affine) {
        const double c = Qzgeotif_Affine_Cellsize();
        const int tw = static_cast<int>((Qzgeotif_Affine_xmax() - Qzgeotif_Affine_xmin()) / c + 0.4999999);
        const int th = static_cast<int>((Qzgeotif_Affine_ymax() - Qzgeotif_Affine_ymin()) / c + 0.4999999);
        if (tw <= 0 || th <= 0) return 0;
        // With 1000 stored columns and 2000 straightened ones, column 500 becomes 1000 x 500 /
        // 2000 = 250; the product is taken in 64 bits to avoid overflow.
        x0 = static_cast<int>(int64_t(sw) * x0 / tw);
        x1 = static_cast<int>(int64_t(sw) * x1 / tw);
        y0 = static_cast<int>(int64_t(sh) * y0 / th);
        y1 = static_cast<int>(int64_t(sh) * y1 / th);
    }
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    x0 = clamp(x0, sw - 1);
    x1 = clamp(x1, sw - 1);
    y0 = clamp(y0, sh - 1);
    y1 = clamp(y1, sh - 1);
    // Reversed corners shrink to a single column or row at the second corner instead of being
    // swapped.
    if (x1 < x0) x0 = x1;
    if (y1 < y0) y0 = y1;
    Decoded d;
    if (!affine) {
        // Rows go straight into the image.
        d.prepare = [this](int width, int height, int bits) { return Create(width, height, bits, -1) != 0; };
        d.rowAt = [this](int r) { return Row(m_height - 1 - r); };
    }
    if (!LoadOpenTiff(std::move(tif), x0, y0, x1, y1, 1, d)) {
        FreeImage();
        m_width = m_height = m_bitsPerPixel = m_bytesPerRow = 0;
        return 0;
    }
    m_georef = geo ? text : "";
    if (affine) {
        // The bounding box of the window's corners on the ground.
        const double cx[4] = {double(x0), double(x1), double(x0), double(x1)};
        const double cy[4] = {double(y0), double(y0), double(y1), double(y1)};
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        // An affine map may turn the window, so any of the four corners can be the extreme one; i
        // == 0 starts the box.
        for (int i = 0; i < 4; ++i) {
            double px = cx[i], py = cy[i];
            Qzgeotif_AffineDiretta(&px, &py);
            if (i == 0 || px < minX) minX = px;
            if (i == 0 || px > maxX) maxX = px;
            if (i == 0 || py < minY) minY = py;
            if (i == 0 || py > maxY) maxY = py;
        }
        const double c = Qzgeotif_Affine_Cellsize();
        const int w = static_cast<int>((maxX - minX) / c + 0.4999999);
        const int h = static_cast<int>((maxY - minY) / c + 0.4999999);
        if (!Create(w < 1 ? 1 : w, h < 1 ? 1 : h, d.bits, -1)) return 0;
        if (d.bits <= 8) SetPalette(1 << d.bits, d.red, d.green, d.blue);
        Straighten(*this, d, minX, maxY, c, x0, y0);
    } else if (d.bits <= 8) {
        SetPalette(1 << d.bits, d.red, d.green, d.blue);
    }
    m_quality = d.compression;
    return 1;
}

// Like ReadPartial, but keeps every step-th row and column. Images that need straightening are
// refused, so the caller has to read those another way.
int CQzimageTiff::ReadPartialEx(const CString& fileName, int x0, int y0, int x1, int y1, int step)
{
    const CString name = UseName(fileName);
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    int w = 0, h = 0, bits = 0;
    if (!ReadInfo(name, &w, &h, &bits)) return 0;
    Handlers handlers;
    double gx, gy, cell;
    if (Qzgeotif_ReadGeoref(name.c_str(), &gx, &gy, &cell, nullptr) && Qzgeotif_AffineNeeded()) return 0;
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    x0 = clamp(x0, w - 1);
    x1 = clamp(x1, w - 1);
    y0 = clamp(y0, h - 1);
    y1 = clamp(y1, h - 1);
    if (x1 < x0) x0 = x1;
    if (y1 < y0) y0 = y1;
    const int ww = x1 - x0 + 1, wh = y1 - y0 + 1;
    // The step has to be smaller than both sides of the window, so one of 100 x 40 takes steps 1
    // to 39. Pixels below 8 bits cannot be thinned, because Run copies them as whole bytes.
    if (step <= 0 || step >= std::min(ww, wh) || (step > 1 && bits < 8)) return 0;
    Decoded d;
    // Rows go straight into the image.
    d.prepare = [this](int width, int height, int bits) { return Create(width, height, bits, -1) != 0; };
    d.rowAt = [this](int r) { return Row(m_height - 1 - r); };
    if (!LoadTiff(name.c_str(), x0, y0, x1, y1, step, d)) {
        FreeImage();
        m_width = m_height = m_bitsPerPixel = m_bytesPerRow = 0;
        return 0;
    }
    char text[512];
    m_georef = Qzgeotif_ReadGeoref(name.c_str(), &gx, &gy, &cell, text) ? text : "";
    if (d.bits <= 8) SetPalette(1 << d.bits, d.red, d.green, d.blue);
    m_quality = d.compression;
    return 1;
}

// ---- Writing ----

namespace {

enum class WriteLayout { None, Bilevel, Palette4, Grey, Palette8, Rgb };

struct Tags {
    WriteLayout layout = WriteLayout::None;
    vortana::PALETTEENTRY entries[256] = {};
    int count = 0;
};

// Chooses the file layout from depth and palette. The palette entries are copied out so that
// SetTags can use them; a depth other than 1, 4, 8 or 24 gives None, which the callers take as a
// refusal.
Tags LayoutOf(const CQzimageFormat& image)
{
    Tags t;
    const int depth = image.GetDepth();
    if (const CPalette* p = image.GetPalette()) t.count = p->GetPaletteEntries(0, 256, t.entries);
    // Only a full palette of 256 entries with entry i equal to grey i lets the pixels be written
    // as grey without a colour map; one entry off makes it Palette8.
    bool ramp = t.count == 256;
    for (int i = 0; ramp && i < 256; ++i)
        ramp = t.entries[i].peRed == i && t.entries[i].peGreen == i && t.entries[i].peBlue == i;
    switch (depth) {
    case 1: t.layout = WriteLayout::Bilevel; break;
    case 4: t.layout = WriteLayout::Palette4; break;
    case 8: t.layout = ramp || t.count == 0 ? WriteLayout::Grey : WriteLayout::Palette8; break;
    case 24: t.layout = WriteLayout::Rgb; break;
    default: break;
    }
    return t;
}

// Sets the tags before the first pixel, which libtiff requires for size, depth and compression.
// One strip holds the whole image, so Write can hand it over in one call and AppendImage can add
// rows to it one after another.
void SetTags(TIFF* tif, const Tags& t, int width, int height, int compression)
{
    // Old-style JPEG cannot be written; the current JPEG scheme stands in.
    const uint16_t scheme = static_cast<uint16_t>(compression == COMPRESSION_OJPEG ? COMPRESSION_JPEG : compression);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    // Options 5 join the bits for two-dimensional coding (1) and for fill bits before end-of-line
    // codes (4).
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 5u);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1200.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1200.0f);
    uint16_t red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) {
        // The factor 257 maps 8 bits onto the full 16: 255 x 257 = 65535.
        red[i] = static_cast<uint16_t>(t.entries[i].peRed * 257);
        green[i] = static_cast<uint16_t>(t.entries[i].peGreen * 257);
        blue[i] = static_cast<uint16_t>(t.entries[i].peBlue * 257);
    }
    switch (t.layout) {
    case WriteLayout::Rgb:
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        break;
    case WriteLayout::Grey:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        break;
    case WriteLayout::Palette8:
    case WriteLayout::Palette4:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.layout == WriteLayout::Palette8 ? 8 : 4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
        break;
    case WriteLayout::Bilevel: {
        // The weights 11, 16 and 5 add up to 32, so the shift by 5 brings the sum back to 0 to
        // 255; pure red gives 2805 >> 5 = 87.
        auto lum = [&](int i) { return (11 * t.entries[i].peRed + 16 * t.entries[i].peGreen + 5 * t.entries[i].peBlue) >> 5; };
        // Without a palette the bits read as black 0 and white 1.
        const bool blackZero = t.count < 2 || lum(1) >= lum(0);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        // The pixel bits are written as they are; a palette whose entry 0 is the brighter is
        // expressed through this tag instead.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, blackZero ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        break;
    }
    case WriteLayout::None:
        break;
    }
}

// The rows of the image, top row first, unpadded (red, green, blue for RGB).
bool PackRows(const CQzimageFormat& image, std::vector<uint8_t>& out)
{
    const int w = image.GetWidth(), h = image.GetHeight(), depth = image.GetDepth();
    // Bytes that carry pixels, without the DIB's padding: 5 pixels of 24 bits take 15 bytes of a
    // 16-byte row.
    const size_t rowBytes = (static_cast<size_t>(w) * depth + 7) / 8;
    try {
        out.resize(rowBytes * h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int r = 0; r < h; ++r) {
        // The image keeps its bottom row first, so the top row is the last one in memory.
        const uint8_t* src = image.GetBits() + static_cast<size_t>(h - 1 - r) * image.GetEffWidth();
        uint8_t* dst = out.data() + rowBytes * r;
        std::memcpy(dst, src, rowBytes);
        if (depth == 24)
            for (int x = 0; x < w; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
    }
    return true;
}

}  // namespace

int CQzimageTiff::Write(const CString& fileName)
{
    if (!HasImage()) return 0;
    const Tags t = LayoutOf(*this);
    if (t.layout == WriteLayout::None) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    Handlers handlers;
    std::vector<uint8_t> rows;
    // The rows are packed before the file is opened, because opening for writing empties an
    // existing file and a shortage of memory then leaves it as it was.
    if (!PackRows(*this, rows)) {
        Error(nullptr, "unable to malloc in WriteTIFF()");
        return 0;
    }
    TIFF* tif = TIFFOpen(UseName(fileName).c_str(), "w");
    if (!tif) return 0;
    SetTags(tif, t, m_width, m_height, m_quality > 0 ? m_quality : 1);
    const tmsize_t written = TIFFWriteEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(tif);
    // g_error is read after TIFFClose, which may still write data and the directory and report an
    // error in doing so.
    return written > 0 && !g_error ? 1 : 0;
}

const char* CQzimageTiff::CompressionText(int code)
{
    switch (code) {
    case 1: return "Immagine non compressa.";
    case 2: return "CCITT modified Huffman RLE.";
    case 3: return "CCITT Group 3 fax encoding.";
    case 4: return "CCITT Group 4 fax encoding.";
    case 5: return "Compressione LZW.";
    case 6: return "Compressione JPEG.";
    case 32773: return "Compressione Packbits (RLE).";
    default: return "Compressione non nota.";
    }
}

int CQzimageTiff::GetDescription(char* text1, char* text2)
{
    // text1 needs room for 2048 characters, the limit passed here. text2 gets no limit and has to
    // hold the longest text of CompressionText.
    if (text1) std::snprintf(text1, 2048, "TIFF Format, %ld bit.\n%s", static_cast<long>(m_bitsPerPixel), m_georef.c_str());
    if (text2) std::strcpy(text2, CompressionText(m_quality));
    return 1;
}

bool CQzimageTiff::Recognise(const uint8_t* head, size_t size)
{
    // Byte order mark, then the version in that order: 42 for classic TIFF, 43 for BigTIFF.
    return size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

// ---- The band writer ----

struct TiffBandWriter {
    // State of a file that grows image by image. Width and depth are fixed by the first image;
    // height is the final height already given to libtiff, and rowsWritten is the next row to
    // write.
    TIFF* tif = nullptr;
    int width = 0;
    int height = 0;
    int depth = 0;
    int rowsWritten = 0;
};

namespace {

bool AppendImage(TiffBandWriter& w, const CQzimageFormat& image)
{
    // Only images that fit the file: same width and depth, within its height.
    if (image.GetWidth() != w.width || image.GetDepth() != w.depth) return false;
    if (image.GetHeight() > w.height - w.rowsWritten) return false;
    std::vector<uint8_t> rows;
    if (!PackRows(image, rows)) {
        Error(nullptr, "unable to malloc in WriteTIFF()");
        return false;
    }
    const size_t rowBytes = (static_cast<size_t>(w.width) * w.depth + 7) / 8;
    for (int r = 0; r < image.GetHeight(); ++r) {
        if (TIFFWriteScanline(w.tif, rows.data() + rowBytes * r, static_cast<uint32_t>(w.rowsWritten), 0) < 0) return false;
        ++w.rowsWritten;
    }
    return !g_error;
}

}  // namespace

}  // namespace qzimage

using namespace qzimage;

// Starts the file with the first image, whose depth and palette fix the tags for the whole file;
// height is the total of all bands to come. The caller owns the returned writer and ends it with
// Qzimage_TIFFClose.
void* Qzimage_TIFFOpen(const char* file, int compression, int width, int height, QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    if (!o || !file || !o->IsValid() || o->GetWidth() != width || width <= 0 || height <= 0) return nullptr;
    const CQzimageFormat& image = *o->GetFormat();
    const Tags t = LayoutOf(image);
    if (t.layout == WriteLayout::None) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    Handlers handlers;
    auto w = std::make_unique<TiffBandWriter>();
    w->tif = TIFFOpen(file, "w");
    if (!w->tif) return nullptr;
    w->width = width;
    w->height = height;
    w->depth = image.GetDepth();
    SetTags(w->tif, t, width, height, compression > 0 ? compression : 1);
    if (!AppendImage(*w, image)) {
        TIFFClose(w->tif);
        return nullptr;
    }
    return w.release();
}

// The band needs the width and depth of the first one, and no more rows than are left. Its palette
// is neither compared nor written. After a 0 the writer is still open and still has to be closed
// by the caller.
int Qzimage_TIFFAppend(void* writer, QzimageHandle handle)
{
    auto* w = static_cast<TiffBandWriter*>(writer);
    const ImageRef o = LookupHandle(handle);
    if (!w || !o || !o->IsValid()) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    Handlers handlers;
    return AppendImage(*w, *o->GetFormat()) ? 1 : 0;
}

// Closing finishes the file and frees the writer, so the pointer is dead afterwards; null is
// ignored. Handlers stay installed during TIFFClose, which may report errors to the log.
void Qzimage_TIFFClose(void* writer)
{
    auto* w = static_cast<TiffBandWriter*>(writer);
    if (!w) return;
    std::lock_guard<std::recursive_mutex> lock(g_tiffMutex);
    Handlers handlers;
    TIFFClose(w->tif);
    delete w;
}

// ---- The row reader of 16-bit four-sample scenes ----

namespace {

// The planes hold one decoded strip of the first three samples; the fourth is not kept. delivered
// counts rows handed out from the top, and loadedStrip starts at a value that makes the first row
// load its strip.
struct RowReader {
    TIFF* tif = nullptr;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    bool topFirst = true;
    bool separate = true;
    uint32_t delivered = 0;
    uint32_t loadedStrip = 0xFFFFFFFFu;
    std::vector<uint16_t> planes[3];
};

// One reader exists per process. Where both locks are needed, g_readerMutex is taken before
// g_tiffMutex; mixing the order could deadlock.
std::mutex g_readerMutex;
std::unique_ptr<RowReader> g_reader;

// The caller holds g_readerMutex. With no reader open it does nothing.
void CloseReader()
{
    if (g_reader && g_reader->tif) TIFFClose(g_reader->tif);
    g_reader.reset();
}

bool LoadReaderStrip(RowReader& r, uint32_t strip)
{
    const uint32_t first = strip * r.rowsPerStrip;
    const uint32_t rows = std::min(r.rowsPerStrip, r.height - first);
    const size_t samples = size_t(r.width) * rows;
    if (r.separate) {
        for (int p = 0; p < 3; ++p) {
            // Sized for a full strip and zeroed, so a shorter last strip leaves zeros after its
            // rows.
            r.planes[p].assign(size_t(r.width) * r.rowsPerStrip, 0);
            const uint32_t s = TIFFComputeStrip(r.tif, first, static_cast<uint16_t>(p));
            if (TIFFReadEncodedStrip(r.tif, s, r.planes[p].data(), static_cast<tmsize_t>(r.planes[p].size() * 2)) < 0)
                return false;
        }
    } else {
        // Interleaved strips are decoded whole, four samples per pixel, then split: pixel i has
        // its sample p at 4 x i + p.
        std::vector<uint16_t> all(size_t(r.width) * r.rowsPerStrip * 4, 0);
        if (TIFFReadEncodedStrip(r.tif, TIFFComputeStrip(r.tif, first, 0), all.data(), static_cast<tmsize_t>(all.size() * 2)) < 0)
            return false;
        for (int p = 0; p < 3; ++p) {
            r.planes[p].assign(size_t(r.width) * r.rowsPerStrip, 0);
            for (size_t i = 0; i < samples; ++i) r.planes[p][i] = all[4 * i + p];
        }
    }
    // Set only after success, so a row asked for again after a failure decodes the strip again.
    r.loadedStrip = strip;
    return true;
}

}  // namespace

// An earlier reader is closed first, even when the new file then fails to open. Only strip files
// with four 16-bit samples are taken, and the strip size is capped because a whole strip is held
// in memory.
int Qzimage_QuickBird_Open(const char* file)
{
    std::lock_guard<std::mutex> lock(g_readerMutex);
    CloseReader();
    if (!file) return 0;
    std::lock_guard<std::recursive_mutex> tiffLock(g_tiffMutex);
    Handlers handlers;
    TIFF* tif = TIFFOpen(file, "r");
    if (!tif) return 0;
    auto r = std::make_unique<RowReader>();
    r->tif = tif;
    uint16_t bps = 0, spp = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &r->rowsPerStrip);
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation))
        r->topFirst = !(orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8);
    if (bps != 16 || spp != 4 || TIFFIsTiled(tif) || r->width == 0 || r->height == 0 || r->width > 0x1000000) {
        TIFFClose(tif);
        return 0;
    }
    if (r->rowsPerStrip == 0 || r->rowsPerStrip > r->height) r->rowsPerStrip = r->height;
    if (uint64_t(r->width) * r->rowsPerStrip > 0x10000000ull) {
        TIFFClose(tif);
        return 0;
    }
    r->separate = planar == PLANARCONFIG_SEPARATE;
    g_reader = std::move(r);
    return 1;
}

// Hands out the next row from the top, three bytes per pixel without padding, so row needs 3 x
// width bytes. The tables are used only when all three are given, each with 256 entries; table1
// serves the first sample although it is the last parameter. Returns 0 after the last row.
int Qzimage_QuickBird_ReadRow(unsigned char* row, const unsigned char* table3, const unsigned char* table2,
                              const unsigned char* table1)
{
    std::lock_guard<std::mutex> lock(g_readerMutex);
    RowReader* r = g_reader.get();
    if (!r || !row || r->delivered >= r->height) return 0;
    const uint32_t stored = r->topFirst ? r->delivered : r->height - 1 - r->delivered;
    const uint32_t strip = stored / r->rowsPerStrip;
    if (strip != r->loadedStrip) {
        std::lock_guard<std::recursive_mutex> tiffLock(g_tiffMutex);
        Handlers handlers;
        if (!LoadReaderStrip(*r, strip)) return 0;
    }
    const size_t at = size_t(stored - strip * r->rowsPerStrip) * r->width;
    const bool tables = table1 && table2 && table3;
    for (uint32_t x = 0; x < r->width; ++x) {
        // Bits 3 to 10 of the sample are kept, which brings 11-bit data to 8 bits: 1000 gives 125
        // and 2047 gives 255.
        const uint8_t a = static_cast<uint8_t>((r->planes[0][at + x] >> 3) & 255);
        const uint8_t b = static_cast<uint8_t>((r->planes[1][at + x] >> 3) & 255);
        const uint8_t c = static_cast<uint8_t>((r->planes[2][at + x] >> 3) & 255);
        row[3 * x] = tables ? table1[a] : a;
        row[3 * x + 1] = tables ? table2[b] : b;
        row[3 * x + 2] = tables ? table3[c] : c;
    }
    // A row that failed is not counted, so the next call tries the same one.
    ++r->delivered;
    return 1;
}

int Qzimage_QuickBird_Close(void)
{
    std::lock_guard<std::mutex> lock(g_readerMutex);
    CloseReader();
    return 1;
}
