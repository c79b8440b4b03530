/*
 * Turns the bytes of WMF and EMF metafiles into opaque QImages. A WMF has its records checked and
 * its ellipses rewritten as polygons, then libwmf plays it into a PNG in memory that is decoded
 * again. An EMF is played here with QPainter: a first pass checks the record sizes, a second one
 * draws while pen, brush, mapping and position carry over from record to record. Both loaders
 * clear the result first, so a failure leaves a null image and a message in the optional error
 * string.
 */
#include "MetafilePicture.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

extern "C" {
#include <libwmf/api.h>
#include <libwmf/gd.h>
}

namespace metafile {

namespace {

uint16_t Get16(const QByteArray& b, qsizetype at)
{
    // The bytes are little-endian and pass through uint8_t, because a plain char from 0x80 up
    // could be sign-extended and spoil the high byte. Nothing is range-checked here: the caller
    // makes sure that at + 1 lies inside the array.
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
int16_t GetS16(const QByteArray& b, qsizetype at) { return static_cast<int16_t>(Get16(b, at)); }
uint32_t Get32(const QByteArray& b, qsizetype at) { return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16; }
int32_t GetS32(const QByteArray& b, qsizetype at) { return static_cast<int32_t>(Get32(b, at)); }

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr uint32_t kEmfSignature = 0x464D4520u;  // " EMF"

bool Fail(QString* error, const QString& text)
{
    // The result is false in every case, so that a check can report and leave in a single return
    // statement.
    if (error) *error = text;
    return false;
}

// The WMF's records walked by their declared sizes: each must hold its own
// size and function, lie inside the file and inside the header's longest
// record, and the walk must reach the end record.
struct WmfFrame {
    // Set only for a placeable header with a positive inch and a box that is not empty. Without it
    // the drawing parameters are not checked and the library supplies the picture size.
    bool valid = false;
    int left = 0, top = 0, right = 0, bottom = 0, inch = 0;
};

// Where a framed WMF's logical units land in pixels: the window set by its
// records, shown over the frame.
struct WmfMapping {
    double orgX = 0, orgY = 0, extX = 1, extY = 1;
};

// The parameters of the drawing records of a framed WMF must stay near the
// picture: the library's raster device otherwise spends minutes on a pen
// thousands of pixels wide or a shape thousands of pictures away.
bool CheckWmfParameters(const QByteArray& b, qsizetype at, uint32_t words, uint16_t function, const WmfFrame&,
                        int width, int height, WmfMapping* m, QString* error)
{
    // The declared length counts the record's own three header words, two for the size and one for
    // the function; the rest are parameters.
    const uint32_t params = words - 3;
    // Parameter k as a signed word, starting 6 bytes into the record. Each case tests `need`
    // first, so that no word beyond the record is read.
    auto word = [&](uint32_t k) { return GetS16(b, at + 6 + qsizetype(k) * 2); };
    auto refuse = [&] {
        return Fail(error, QString::fromUtf8("File WMF con parametri fuori misura nel record al byte %1").arg(at));
    };
    // A small frame can round to 0 pixels; at least 1 keeps the limits below from collapsing to
    // nothing.
    const double w = std::max(width, 1), h = std::max(height, 1);
    // Pixels per logical unit, worked out at each call because a window extent record changes the
    // divisor during the walk.
    auto sx = [&] { return w / m->extX; };
    auto sy = [&] { return h / m->extY; };
    auto pointOk = [&](double x, double y) {
        // A point may lie up to four pictures outside on each side: with a width of 200, x may run
        // from -800 to 1000 pixels.
        const double px = (x - m->orgX) * sx(), py = (y - m->orgY) * sy();
        return std::isfinite(px) && std::isfinite(py) && px >= -4 * w && px <= 5 * w && py >= -4 * h && py <= 5 * h;
    };
    auto need = [&](uint32_t n) { return params >= n; };
    switch (function) {
    case 0x020B:  // window origin (y, x)
        if (!need(2)) return refuse();
        m->orgY = word(0), m->orgX = word(1);
        return true;
    case 0x020C:  // window extent (y, x)
        // A zero extent would be a division by zero in sx and sy. A negative one is accepted and
        // mirrors the axis, which is why the size tests use absolute values.
        if (!need(2) || word(0) == 0 || word(1) == 0) return refuse();
        m->extY = word(0), m->extX = word(1);
        // More than 256 pixels a unit is no picture of this size.
        if (std::abs(sx()) > 256 || std::abs(sy()) > 256) return refuse();
        return true;
    case 0x02FA:  // pen: style, width (x, y), colour
        if (!need(5)) return refuse();
        // The pen may be as wide as the longer side of the picture: at 0.5 pixels a unit in a
        // picture of 200 x 100, a width of 400 passes and 401 does not.
        return std::abs(word(1) * sx()) <= std::max(w, h) ? true : refuse();
    case 0x02FB:  // font: height first
        if (!need(1)) return refuse();
        return std::abs(word(0) * sy()) <= 4 * std::max(w, h) ? true : refuse();
    case 0x0213:  // line to (y, x)
    case 0x0214:  // move to (y, x)
        if (!need(2) || !pointOk(word(1), word(0))) return refuse();
        return true;
    case 0x041B:  // rectangle (bottom, right, top, left)
    case 0x0418:  // ellipse
    case 0x061C:  // rounded rectangle: corner sizes first
    case 0x0817:  // arc, pie, chord: ends, then the box
    case 0x081A:
    case 0x0830: {
        // The words are tested in pairs, y before x. For the rounded rectangle the first pair is
        // the corner size, held to the same limits as a point.
        const uint32_t n = function == 0x061C ? 6 : function == 0x041B || function == 0x0418 ? 4 : 8;
        if (!need(n)) return refuse();
        for (uint32_t k = 0; k + 1 < n; k += 2)
            if (!pointOk(word(k + 1), word(k))) return refuse();
        return true;
    }
    case 0x0324:  // polygon: count, points
    case 0x0325: {  // polyline
        if (!need(1)) return refuse();
        const int count = word(0);
        // The count must fit the record before any point is read: 3 points need 1 + 6 = 7
        // parameter words. The points here are stored x first, unlike those of the single-point
        // records.
        if (count < 0 || uint32_t(1 + 2 * count) > params) return refuse();
        for (int k = 0; k < count; ++k)
            if (!pointOk(word(1 + 2 * k), word(2 + 2 * k))) return refuse();
        return true;
    }
    case 0x0538: {  // polypolygon: count, counts, points
        if (!need(1)) return refuse();
        const int polygons = word(0);
        // The list of counts must lie inside the record before it is summed.
        if (polygons < 0 || uint32_t(1 + polygons) > params) return refuse();
        uint64_t points = 0;
        for (int k = 0; k < polygons; ++k) {
            if (word(1 + k) < 0) return refuse();
            points += uint64_t(word(1 + k));
        }
        // Two polygons of 3 and 4 points need 1 + 2 + 14 = 17 words. The sum is kept in 64 bits so
        // that many large counts cannot wrap around and pass.
        if (1 + polygons + 2 * points > params) return refuse();
        for (uint64_t k = 0; k < points; ++k)
            if (!pointOk(word(uint32_t(1 + polygons + 2 * k)), word(uint32_t(2 + polygons + 2 * k)))) return refuse();
        return true;
    }
    default:
        return true;
    }
}

bool CheckWmfRecords(const QByteArray& b, QString* error, int* width, int* height, WmfFrame* frame)
{
    // Besides checking, this fills the pixel size and the frame from a placeable header. The size
    // stays 0 x 0 when there is none, which tells LoadWmf to ask the library.
    const qsizetype n = b.size();
    qsizetype at = 0;
    *width = *height = 0;
    if (n >= 22 && Get32(b, 0) == kPlaceableKey) {
        const int left = GetS16(b, 6), top = GetS16(b, 8), right = GetS16(b, 10), bottom = GetS16(b, 12);
        const int inch = Get16(b, 14);
        // The corners may come in either order; min and max put them right, so the frame's extents
        // are positive.
        if (inch > 0 && right != left && bottom != top) *frame = {true, std::min(left, right), std::min(top, bottom),
                                                                  std::max(left, right), std::max(top, bottom), inch};
        // A box 2880 units wide at 1440 units an inch is 2 inches, so 192 pixels.
        if (inch > 0) {
            // At 96 pixels an inch, as the screen shows it.
            *width = static_cast<int>(std::lround(std::abs(right - left) * 96.0 / inch));
            *height = static_cast<int>(std::lround(std::abs(bottom - top) * 96.0 / inch));
        }
        at = 22;
    }
    if (n < at + 18) return Fail(error, QString::fromUtf8("File WMF troncato nell'intestazione"));
    const uint16_t type = Get16(b, at), headerWords = Get16(b, at + 2);
    // Nine words are the 18 bytes skipped below, so a header of another length would put the walk
    // out of step with the records.
    if ((type != 1 && type != 2) || headerWords != 9)
        return Fail(error, QString::fromUtf8("File WMF con intestazione non valida"));
    // Counted in words; 0 switches off the comparison with the longest record further down.
    const uint32_t maxRecord = Get32(b, at + 12);
    at += 18;
    // Until the file sets its own window, logical units are taken to span the frame exactly.
    WmfMapping mapping{double(frame->left), double(frame->top), double(frame->right - frame->left),
                       double(frame->bottom - frame->top)};
    for (;;) {
        if (at + 6 > n)
            return Fail(error, QString::fromUtf8("File WMF senza il record di chiusura (finisce al byte %1)").arg(at));
        const uint32_t words = Get32(b, at);
        const uint16_t function = Get16(b, at + 4);
        // Fewer than 3 words cannot hold the size and the function, and a size of 0 would keep the
        // walk on the same byte forever.
        if (words < 3)
            return Fail(error,
                        QString::fromUtf8("File WMF con un record di lunghezza non valida (%1 parole) al byte %2")
                            .arg(words)
                            .arg(at));
        // Compared in 64 bits, because doubling a large 32-bit word count would wrap around to a
        // small number.
        if (static_cast<uint64_t>(words) * 2 > static_cast<uint64_t>(n - at))
            return Fail(error, QString::fromUtf8("File WMF con un record al byte %1 che dichiara %2 byte oltre la fine "
                                                 "del file")
                                   .arg(at)
                                   .arg(static_cast<qulonglong>(words) * 2 - static_cast<qulonglong>(n - at)));
        if (maxRecord > 0 && words > maxRecord)
            return Fail(error, QString::fromUtf8("File WMF con un record al byte %1 più lungo del massimo dichiarato")
                                   .arg(at));
        // The end record must pass the size tests like the others; bytes after it are not looked
        // at.
        if (function == 0) return true;
        if (frame->valid && !CheckWmfParameters(b, at, words, function, *frame, *width, *height, &mapping, error))
            return false;
        at += static_cast<qsizetype>(words) * 2;
    }
}

// libwmf's raster device draws an ellipse's outline but never fills it:
// each ellipse record becomes a polygon of 72 points on the same outline,
// which it fills with the brush and outlines with the pen. The records were
// checked before; the header's sizes follow the new records.
QByteArray EllipsesAsPolygons(const QByteArray& b)
{
    // The loop below has no bounds tests and stops only at the end record, so CheckWmfRecords must
    // have accepted these bytes first.
    qsizetype at = Get32(b, 0) == kPlaceableKey ? 22 : 0;
    const qsizetype header = at;
    // Both headers are copied as they are; the two sizes in the standard header are put right at
    // the end.
    QByteArray out = b.left(header + 18);
    auto put16 = [&](int v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&](uint32_t v) {
        put16(static_cast<int>(v & 0xFFFF));
        put16(static_cast<int>(v >> 16));
    };
    uint32_t longest = Get32(b, header + 12);
    at = header + 18;
    bool changed = false;
    constexpr int kPoints = 72;
    for (;;) {
        const uint32_t words = Get32(b, at);
        const uint16_t function = Get16(b, at + 4);
        // Three header words and four for the box make 7. Files without a frame skipped the
        // parameter check, so the length is tested here too; a shorter record is copied unchanged.
        if (function == 0x0418 && words >= 7) {
            const double bottom = GetS16(b, at + 6), right = GetS16(b, at + 8), top = GetS16(b, at + 10),
                         left = GetS16(b, at + 12);
            const double cx = (left + right) / 2, cy = (top + bottom) / 2, rx = (right - left) / 2,
                         ry = (bottom - top) / 2;
            // 3 header words, the count and 72 pairs: 148 words in place of 7.
            const uint32_t polygonWords = 3 + 1 + 2 * kPoints;
            put32(polygonWords);
            put16(0x0324);
            put16(kPoints);
            for (int k = 0; k < kPoints; ++k) {
                // One point every 5 degrees. For a box from (0, 0) to (100, 50), k = 0 gives (100,
                // 25) and k = 18 gives (50, 50). The points stay within the box, so they fit 16
                // bits, and the first is not repeated because a polygon closes itself.
                const double a = 2 * M_PI * k / kPoints;
                put16(static_cast<int>(std::lround(cx + rx * std::cos(a))));
                put16(static_cast<int>(std::lround(cy + ry * std::sin(a))));
            }
            longest = std::max(longest, polygonWords);
            changed = true;
        } else {
            out.append(b.mid(at, static_cast<qsizetype>(words) * 2));
        }
        // Tested after the copy, so the end record is in the output as well.
        if (function == 0) break;
        at += static_cast<qsizetype>(words) * 2;
    }
    if (!changed) return b;
    // In words, counted from the standard header: a placeable header in front is not part of the
    // size.
    const uint32_t total = static_cast<uint32_t>((out.size() - header) / 2);
    for (int i = 0; i < 4; ++i) {
        // The total size is at byte 6 and the longest record at byte 12 of the standard header,
        // low byte first.
        out[header + 6 + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
        out[header + 12 + i] = static_cast<char>((longest >> (8 * i)) & 0xFF);
    }
    return out;
}

}  // namespace

bool LooksLikeWmf(const QByteArray& b)
{
    // The key alone is enough here. Without it, type, header length and version must all match,
    // since the first word by itself is too common a value.
    if (b.size() >= 4 && Get32(b, 0) == kPlaceableKey) return true;
    return b.size() >= 18 && (Get16(b, 0) == 1 || Get16(b, 0) == 2) && Get16(b, 2) == 9 &&
           (Get16(b, 4) == 0x0100 || Get16(b, 4) == 0x0300);
}

// 44 bytes are needed because the signature takes up bytes 40 to 43.
bool LooksLikeEmf(const QByteArray& b) { return b.size() >= 44 && Get32(b, 0) == 1 && Get32(b, 40) == kEmfSignature; }

bool LoadWmf(const QByteArray& bytes, QImage& image, QString* error)
{
    image = QImage();
    int width = 0, height = 0;
    WmfFrame frame;
    // Everything is checked before the library sees a byte, and the frame found here later decides
    // the area that is drawn.
    if (!CheckWmfRecords(bytes, error, &width, &height, &frame)) return false;

    wmfAPI* api = nullptr;
    wmfAPI_Options options;
    std::memset(&options, 0, sizeof options);
    // The gd device layer has to be chosen when the library is created; WMF_GD_GetData below
    // relies on it.
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None || !api) {
        // A failed creation may still have handed back an object, which has to be released.
        if (api) wmf_api_destroy(api);
        return Fail(error, QString::fromUtf8("Lettore WMF non disponibile"));
    }
    // The library copies nothing: the bytes stay ours for the whole play.
    QByteArray data = EllipsesAsPolygons(bytes);
    bool ok = false;
    wmfD_Rect box{};
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(data.data()), data.size()) == wmf_E_None &&
        wmf_scan(api, 0, &box) == wmf_E_None) {
        // The picture is its frame, not the box of what is drawn: the
        // placeable header's frame in the library's points (1/72 inch).
        if (frame.valid) {
            // A frame edge at 2880 with 1440 units an inch becomes 2880 * 72 / 1440 = 144 points.
            box.TL.x = static_cast<float>(frame.left * 72.0 / frame.inch);
            box.TL.y = static_cast<float>(frame.top * 72.0 / frame.inch);
            box.BR.x = static_cast<float>(frame.right * 72.0 / frame.inch);
            box.BR.y = static_cast<float>(frame.bottom * 72.0 / frame.inch);
        }
        if (width <= 0 || height <= 0) {
            // No usable placeable header: the library works out the size at 96 dots an inch. This
            // needs the scan done just before.
            unsigned int w = 0, h = 0;
            if (wmf_display_size(api, &w, &h, 96, 96) == wmf_E_None) width = static_cast<int>(w), height = static_cast<int>(h);
        }
        // Tested before the device is set up, so that a huge declared size never reaches the
        // drawing.
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
            Fail(error, QString::fromUtf8("File WMF con dimensioni non valide (%1 x %2)").arg(width).arg(height));
        } else {
            // The picture comes back as a PNG written into memory: the
            // library's own image form would have no way to be freed.
            char* png = nullptr;
            size_t pngSize = 0;
            std::FILE* out = open_memstream(&png, &pngSize);
            wmf_gd_t* device = WMF_GD_GetData(api);
            if (out) {
                // The device must know its format, stream, box and size before wmf_play starts.
                device->type = wmf_gd_png;
                device->flags |= WMF_GD_OUTPUT_FILE;
                device->file = out;
                device->bbox = box;
                device->width = static_cast<unsigned int>(width);
                device->height = static_cast<unsigned int>(height);
                const bool played = wmf_play(api, 0, &box) == wmf_E_None;
                // The stream fills in `png` and `pngSize` when it is flushed or closed, so it must
                // be closed before either is read, even after a failed play.
                std::fclose(out);
                QImage drawn;
                if (played && png && pngSize > 0 &&
                    drawn.loadFromData(reinterpret_cast<const uchar*>(png), static_cast<int>(pngSize), "PNG") &&
                    drawn.width() == width && drawn.height() == height) {
                    // The colours as drawn, without the file's transparency.
                    drawn = drawn.convertToFormat(QImage::Format_ARGB32);
                    // The picture was converted to ARGB32 above so that each scan line can be read
                    // as QRgb whatever form the PNG had; qRgb then sets full opacity.
                    QImage opaque(width, height, QImage::Format_RGB32);
                    for (int y = 0; y < height; ++y) {
                        const auto* src = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
                        auto* row = reinterpret_cast<QRgb*>(opaque.scanLine(y));
                        for (int x = 0; x < width; ++x) row[x] = qRgb(qRed(src[x]), qGreen(src[x]), qBlue(src[x]));
                    }
                    image = opaque;
                    ok = true;
                }
            }
            // The buffer of open_memstream belongs to the caller. It is released after a failure
            // too, and is still null if the stream could not be opened.
            std::free(png);
            if (!ok) Fail(error, QString::fromUtf8("File WMF non disegnabile"));
        }
        wmf_mem_close(api);
    } else {
        Fail(error, QString::fromUtf8("File WMF non leggibile"));
    }
    // `data` is still alive here, so the library never outlives the bytes it reads.
    wmf_api_destroy(api);
    return ok;
}

// ---- EMF -------------------------------------------------------------------

namespace {

// `kind` tells which of the two members counts; the other keeps its default.
struct EmfObject {
    enum Kind { kPen, kBrush } kind = kPen;
    QPen pen;
    QBrush brush;
};

// Red is in the low byte: 0x000000FF is red and 0x00FF0000 is blue. The top byte is ignored.
QColor ColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Plays one EMF. The mapping and the object table are not reset by Play, so each file needs a
// player of its own, and the bytes are held by reference and must outlive it.
class EmfPlayer {
public:
    EmfPlayer(const QByteArray& b, QString* error) : m_b(b), m_error(error) {}

    bool Play(QImage& image)
    {
        const qsizetype n = m_b.size();
        // The fixed fields read below end before byte 88, so this one test covers them.
        if (n < 88) return Fail(m_error, QString::fromUtf8("File EMF troncato nell'intestazione"));
        const uint32_t headerSize = Get32(m_b, 4);
        if (headerSize < 88 || headerSize > static_cast<uint64_t>(n) || headerSize % 4)
            return Fail(m_error, QString::fromUtf8("File EMF con intestazione di lunghezza non valida"));
        const uint32_t declaredBytes = Get32(m_b, 48);
        if (declaredBytes > static_cast<uint64_t>(n))
            return Fail(m_error, QString::fromUtf8("File EMF che dichiara %1 byte e ne contiene %2")
                                     .arg(declaredBytes)
                                     .arg(n));
        m_left = GetS32(m_b, 8);
        m_top = GetS32(m_b, 12);
        // The bounds include their last pixel: 0 to 99 is 100 wide. The 64-bit arithmetic keeps
        // extreme corners from overflowing before the size test.
        const int64_t w = int64_t(GetS32(m_b, 16)) - m_left + 1, h = int64_t(GetS32(m_b, 20)) - m_top + 1;
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
            return Fail(m_error, QString::fromUtf8("File EMF con dimensioni non valide (%1 x %2)").arg(w).arg(h));
        // The size of the object table; when it is 0, Store sets no upper limit on the index.
        m_handles = std::min<uint32_t>(Get16(m_b, 56), 65535);
        // Walked by declared sizes first: nothing is drawn from a file whose
        // records do not fit in it.
        const qsizetype end = declaredBytes > 0 ? declaredBytes : n;
        // The walk starts at byte 0, so the header is itself the first record; Record ignores its
        // type.
        qsizetype at = 0;
        bool sawEof = false;
        std::vector<std::pair<qsizetype, uint32_t>> records;
        while (at < end) {
            if (at + 8 > end)
                return Fail(m_error, QString::fromUtf8("File EMF troncato al byte %1").arg(at));
            const uint32_t type = Get32(m_b, at), size = Get32(m_b, at + 4);
            // A record holds at least its type and size, 8 bytes. A size of 0 would also stop the
            // walk from advancing.
            if (size < 8 || size % 4 || size > static_cast<uint64_t>(end - at))
                return Fail(m_error, QString::fromUtf8("File EMF con un record al byte %1 di lunghezza non valida (%2)")
                                         .arg(at)
                                         .arg(size));
            records.emplace_back(at, size);
            at += size;
            if (type == 14) {
                sawEof = true;
                break;
            }
        }
        if (!sawEof) return Fail(m_error, QString::fromUtf8("File EMF senza il record di chiusura"));

        QImage out(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
        // Parts that no record covers stay white.
        out.fill(Qt::white);
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing, false);
        m_painter = &p;
        // The starting pen and brush, for files that draw before selecting their own. A cosmetic
        // pen stays one pixel wide.
        m_pen = QPen(Qt::black, 1);
        m_pen.setCosmetic(true);
        m_brush = QBrush(Qt::white);
        // The first bad record ends the play; `image` has not been touched by then, so no
        // half-drawn picture gets out.
        for (const auto& [start, size] : records)
            if (!Record(start, size)) {
                p.end();
                return false;
            }
        // The painter must let go of the picture before it is handed over.
        p.end();
        image = out;
        return true;
    }

private:
    // The record must hold at least `need` bytes for its kind.
    bool Need(qsizetype at, uint32_t size, uint32_t need)
    {
        if (size >= need) return true;
        return Fail(m_error, QString::fromUtf8("File EMF con un record al byte %1 troppo corto per il suo tipo").arg(at));
    }

    QPointF Map(double x, double y) const
    {
        // Example: with a window of 1000 x 1000 on a viewport of 200 x 100 and both origins at 0,
        // the point (500, 500) lands at (100, 50).
        double dx = x, dy = y;
        // Extents scale only in the map modes that use them, and a zero window extent falls back
        // to plain shifting instead of dividing by zero.
        if (m_anisotropic && m_windowExt.width() != 0 && m_windowExt.height() != 0) {
            dx = m_viewportOrg.x() + (x - m_windowOrg.x()) * m_viewportExt.width() / m_windowExt.width();
            dy = m_viewportOrg.y() + (y - m_windowOrg.y()) * m_viewportExt.height() / m_windowExt.height();
        } else {
            dx = m_viewportOrg.x() + (x - m_windowOrg.x());
            dy = m_viewportOrg.y() + (y - m_windowOrg.y());
        }
        // The bounds' top-left corner becomes pixel (0, 0) of the picture.
        return QPointF(dx - m_left, dy - m_top);
    }

    QRectF MapRect(qsizetype at) const
    {
        const QPointF a = Map(GetS32(m_b, at), GetS32(m_b, at + 4)), b = Map(GetS32(m_b, at + 8), GetS32(m_b, at + 12));
        // Extents of opposite sign mirror the corners; normalizing gives a rectangle of positive
        // size again.
        return QRectF(a, b).normalized();
    }

    void Apply()
    {
        // Select records change only the members, so each drawing record passes them to the
        // painter just before it draws.
        m_painter->setPen(m_pen);
        m_painter->setBrush(m_brush);
    }

    bool Points(qsizetype at, uint32_t size, bool wide, QPolygonF& poly)
    {
        if (!Need(at, size, 28)) return false;
        const uint32_t count = Get32(m_b, at + 24);
        // Ten 16-bit points need 28 + 40 = 68 bytes. The 64-bit product keeps a huge count from
        // wrapping around to a small size.
        const uint64_t bytes = 28 + uint64_t(count) * (wide ? 8 : 4);
        // Asking for the largest possible size always fails, since record sizes are multiples of
        // 4; it is a short way to the same error message.
        if (bytes > size) return Need(at, size, UINT32_MAX);
        poly.clear();
        for (uint32_t k = 0; k < count; ++k) {
            const qsizetype p = at + 28 + qsizetype(k) * (wide ? 8 : 4);
            poly << (wide ? Map(GetS32(m_b, p), GetS32(m_b, p + 4)) : Map(GetS16(m_b, p), GetS16(m_b, p + 2)));
        }
        return true;
    }

    void Stock(uint32_t index)
    {
        // The top bit only marks a stock object and is masked off. Indexes not listed leave pen
        // and brush as they are.
        switch (index & 0x7FFFFFFF) {
        case 0: m_brush = QBrush(Qt::white); break;
        case 1: m_brush = QBrush(QColor(192, 192, 192)); break;
        case 2: m_brush = QBrush(QColor(128, 128, 128)); break;
        case 3: m_brush = QBrush(QColor(64, 64, 64)); break;
        case 4: m_brush = QBrush(Qt::black); break;
        case 5: m_brush = Qt::NoBrush; break;
        case 6: m_pen = QPen(Qt::white, 1); m_pen.setCosmetic(true); break;
        case 7: m_pen = QPen(Qt::black, 1); m_pen.setCosmetic(true); break;
        case 8: m_pen = Qt::NoPen; break;
        default: break;
        }
    }

    QPen MakePen(uint32_t style, int width, uint32_t colour) const
    {
        if ((style & 0xF) == 5) return Qt::NoPen;  // PS_NULL
        double scale = 1.0;
        // A pen 10 units wide in a window of 1000 shown on 200 pixels becomes 2 pixels. The scale
        // is the one in force when the pen is created; later extent records do not change it.
        if (m_anisotropic && m_windowExt.width() != 0) scale = std::abs(double(m_viewportExt.width()) / m_windowExt.width());
        QPen pen(ColorRef(colour), std::max(1.0, width * scale));
        pen.setCosmetic(width <= 1);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        return pen;
    }

    bool Record(qsizetype at, uint32_t size)
    {
        // False means a malformed record and stops the whole play; types that are not drawn answer
        // true and are passed over.
        const uint32_t type = Get32(m_b, at);
        switch (type) {
        case 9:  // window extent
        case 11:  // viewport extent
            if (!Need(at, size, 16)) return false;
            (type == 9 ? m_windowExt : m_viewportExt) = QSize(GetS32(m_b, at + 8), GetS32(m_b, at + 12));
            return true;
        case 10:  // window origin
        case 12:  // viewport origin
            if (!Need(at, size, 16)) return false;
            (type == 10 ? m_windowOrg : m_viewportOrg) = QPoint(GetS32(m_b, at + 8), GetS32(m_b, at + 12));
            return true;
        case 17:  // map mode: isotropic and anisotropic scale by the extents
            if (!Need(at, size, 12)) return false;
            // Extents that arrive in another mode are still stored and take effect once the mode
            // is switched.
            m_anisotropic = Get32(m_b, at + 8) == 7 || Get32(m_b, at + 8) == 8;
            return true;
        case 19:  // polygon fill mode
            if (!Need(at, size, 12)) return false;
            m_winding = Get32(m_b, at + 8) == 2;
            return true;
        case 38: {  // pen
            if (!Need(at, size, 28)) return false;
            EmfObject o;
            o.kind = EmfObject::kPen;
            o.pen = MakePen(Get32(m_b, at + 12), GetS32(m_b, at + 16), Get32(m_b, at + 24));
            return Store(at, Get32(m_b, at + 8), o);
        }
        case 95: {  // extended pen
            if (!Need(at, size, 44)) return false;
            EmfObject o;
            o.kind = EmfObject::kPen;
            // The 16 bytes after the object index are not used here, so the style is at 28, the
            // width at 32 and the colour at 40.
            o.pen = MakePen(Get32(m_b, at + 28), static_cast<int>(Get32(m_b, at + 32)), Get32(m_b, at + 40));
            return Store(at, Get32(m_b, at + 8), o);
        }
        case 39: {  // brush
            if (!Need(at, size, 24)) return false;
            EmfObject o;
            o.kind = EmfObject::kBrush;
            const uint32_t style = Get32(m_b, at + 12);
            // Style 1 paints nothing; the others are all drawn as a solid colour.
            o.brush = style == 1 ? QBrush(Qt::NoBrush) : QBrush(ColorRef(Get32(m_b, at + 16)));
            return Store(at, Get32(m_b, at + 8), o);
        }
        case 37: {  // select
            if (!Need(at, size, 12)) return false;
            const uint32_t index = Get32(m_b, at + 8);
            if (index & 0x80000000u) {
                Stock(index);
            } else if (auto it = m_objects.find(index); it != m_objects.end()) {
                // The object is copied, so deleting it later does not affect the current pen or
                // brush. An index that is not in the table changes nothing.
                if (it->second.kind == EmfObject::kPen) m_pen = it->second.pen;
                else m_brush = it->second.brush;
            }
            return true;
        }
        case 40:  // delete
            if (!Need(at, size, 12)) return false;
            m_objects.erase(Get32(m_b, at + 8));
            return true;
        case 42:  // ellipse
        case 43:  // rectangle
            if (!Need(at, size, 24)) return false;
            Apply();
            // With a one-pixel pen Qt draws the outline one pixel beyond the rectangle's width and
            // height. Corners at 10 and 20 are therefore drawn as 10 to 19, leaving out the right
            // and bottom edges.
            if (type == 42) m_painter->drawEllipse(MapRect(at + 8));
            else m_painter->drawRect(MapRect(at + 8).adjusted(0, 0, -1, -1));
            return true;
        case 27:  // move to
            if (!Need(at, size, 16)) return false;
            // Kept in picture pixels, already mapped, so a later change of window or viewport does
            // not move it.
            m_current = Map(GetS32(m_b, at + 8), GetS32(m_b, at + 12));
            return true;
        case 54: {  // line to
            if (!Need(at, size, 16)) return false;
            const QPointF to = Map(GetS32(m_b, at + 8), GetS32(m_b, at + 12));
            Apply();
            m_painter->drawLine(m_current, to);
            // The end becomes the start of the next line, so a run of line records forms a chain.
            m_current = to;
            return true;
        }
        case 3:   // polygon
        case 4:   // polyline
        case 86:  // polygon, 16-bit points
        case 87: {  // polyline, 16-bit points
            QPolygonF poly;
            if (!Points(at, size, type == 3 || type == 4, poly)) return false;
            Apply();
            if (type == 3 || type == 86) m_painter->drawPolygon(poly, m_winding ? Qt::WindingFill : Qt::OddEvenFill);
            else m_painter->drawPolyline(poly);
            return true;
        }
        default:
            // Text, bitmaps, clipping, paths and the rest are not drawn.
            return true;
        }
    }

    bool Store(qsizetype at, uint32_t index, const EmfObject& o)
    {
        // Index 0 is refused, and a table of 5 allows 1 to 4. Storing at an index already in use
        // replaces the object.
        if (index == 0 || (m_handles > 0 && index >= m_handles))
            return Fail(m_error, QString::fromUtf8("File EMF con un oggetto al byte %1 fuori dalla tabella (%2)")
                                     .arg(at)
                                     .arg(index));
        m_objects[index] = o;
        return true;
    }

    const QByteArray& m_b;
    QString* m_error;
    QPainter* m_painter = nullptr;
    int m_left = 0, m_top = 0;
    uint32_t m_handles = 0;
    QPen m_pen;
    QBrush m_brush;
    std::map<uint32_t, EmfObject> m_objects;
    // Extents of 1 by 1 give a scale of 1 until the file sets its own.
    QSize m_windowExt{1, 1}, m_viewportExt{1, 1};
    QPoint m_windowOrg, m_viewportOrg;
    bool m_anisotropic = false, m_winding = false;
    QPointF m_current;
};

}  // namespace

bool LoadEmf(const QByteArray& bytes, QImage& image, QString* error)
{
    image = QImage();
    if (!LooksLikeEmf(bytes)) return Fail(error, QString::fromUtf8("Il file non è un metafile EMF"));
    // Play checks the sizes but not the signature, so that test has to come first.
    EmfPlayer player(bytes, error);
    QImage out;
    if (!player.Play(out)) return false;
    image = out;
    return true;
}

}  // namespace metafile
