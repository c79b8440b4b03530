// Windows metafiles as pictures: WMF and EMF files generated here (a red
// rectangle, a blue ellipse, a green line, a blue triangle) load through
// the panels' picture loader and draw fitted; the colours land where the
// records put them. Files whose records lie about their sizes, or are cut,
// are refused with a reason, never played; a sweep of corrupted bytes never
// crashes.
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

#include "MetafilePicture.h"
#include "PictureLoad.h"
#include "QtTestApp.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, int v)
{
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, static_cast<int>(v & 0xFFFF));
    Put16(b, static_cast<int>(v >> 16));
}
uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

// ---- WMF -------------------------------------------------------------------

struct WmfRecord {
    int function;
    std::vector<int> words;  // parameters, 16 bits each
};

WmfRecord Colour16(int function, std::vector<int> before, uint32_t colour, std::vector<int> after = {})
{
    before.push_back(static_cast<int>(colour & 0xFFFF));
    before.push_back(static_cast<int>(colour >> 16));
    before.insert(before.end(), after.begin(), after.end());
    return {function, before};
}

// A placeable WMF of 200 x 100 pixels (at 96 an inch) with these records.
Bytes MakeWmf(const std::vector<WmfRecord>& records)
{
    Bytes body;
    uint32_t longest = 3;
    for (const WmfRecord& r : records) {
        const uint32_t words = 3 + static_cast<uint32_t>(r.words.size());
        longest = std::max(longest, words);
        Put32(body, words);
        Put16(body, r.function);
        for (int w : r.words) Put16(body, w);
    }
    Put32(body, 3);
    Put16(body, 0);  // end
    Bytes out;
    Put32(out, 0x9AC6CDD7u);
    Put16(out, 0);
    for (int v : {0, 0, 200, 100}) Put16(out, v);
    Put16(out, 96);
    Put32(out, 0);
    uint16_t sum = 0;
    for (size_t k = 0; k < 20; k += 2) sum ^= static_cast<uint16_t>(out[k] | out[k + 1] << 8);
    Put16(out, sum);
    Put16(out, 1);
    Put16(out, 9);
    Put16(out, 0x0300);
    Put32(out, static_cast<uint32_t>((18 + body.size()) / 2));
    Put16(out, 4);
    Put32(out, longest);
    Put16(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes PictureWmf()
{
    return MakeWmf({
        {0x020B, {0, 0}},      // window origin (y, x)
        {0x020C, {100, 200}},  // window extent (y, x)
        Colour16(0x02FC, {0}, Rgb(255, 0, 0), {0}),  // solid red brush: object 0
        {0x012D, {0}},
        Colour16(0x02FA, {5, 0, 0}, 0),  // null pen: object 1
        {0x012D, {1}},
        {0x041B, {80, 80, 20, 20}},  // rectangle (bottom, right, top, left)
        Colour16(0x02FC, {0}, Rgb(0, 0, 255), {0}),  // blue brush: object 2
        {0x012D, {2}},
        Colour16(0x02FA, {0, 1, 0}, Rgb(0, 0, 255)),  // blue pen: object 3
        {0x012D, {3}},
        {0x0418, {80, 180, 20, 120}},  // ellipse
        {0x0324, {3, 90, 5, 110, 5, 100, 18}},  // filled triangle
        {0x01F0, {3}},  // the blue pen deleted: its slot is free again
        Colour16(0x02FA, {0, 3, 0}, Rgb(0, 160, 0)),  // green pen 3 wide: object 3
        {0x012D, {3}},
        {0x0214, {95, 10}},   // move to (y, x)
        {0x0213, {95, 190}},  // line to (y, x)
    });
}

// ---- EMF -------------------------------------------------------------------

struct EmfRecord {
    uint32_t type;
    std::vector<uint32_t> params;
};

std::vector<uint32_t> Points16(std::initializer_list<std::pair<int, int>> points)
{
    std::vector<uint32_t> v = {0, 0, 0, 0, static_cast<uint32_t>(points.size())};
    for (auto [x, y] : points) v.push_back(static_cast<uint32_t>(uint16_t(x)) | static_cast<uint32_t>(uint16_t(y)) << 16);
    return v;
}

// An EMF of 200 x 100 pixels with these records and the closing one.
Bytes MakeEmf(std::vector<EmfRecord> records, uint32_t handles = 4)
{
    records.push_back({14, {0, 16, 20}});
    Bytes body;
    for (const EmfRecord& r : records) {
        Put32(body, r.type);
        Put32(body, 8 + 4 * static_cast<uint32_t>(r.params.size()));
        for (uint32_t p : r.params) Put32(body, p);
    }
    Bytes out;
    Put32(out, 1);
    Put32(out, 88);
    for (uint32_t v : {0u, 0u, 199u, 99u}) Put32(out, v);
    for (uint32_t v : {0u, 0u, 5291u, 2645u}) Put32(out, v);
    Put32(out, 0x464D4520u);
    Put32(out, 0x10000u);
    Put32(out, static_cast<uint32_t>(88 + body.size()));
    Put32(out, static_cast<uint32_t>(records.size() + 1));
    Put16(out, static_cast<int>(handles));
    Put16(out, 0);
    for (uint32_t v : {0u, 0u, 0u, 1024u, 768u, 320u, 240u}) Put32(out, v);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The same picture in logical units `scale` times the pixels.
Bytes PictureEmf(int scale)
{
    auto s = [scale](int v) { return static_cast<uint32_t>(v * scale); };
    std::vector<EmfRecord> r;
    if (scale != 1) {
        r.push_back({17, {8}});                        // anisotropic
        r.push_back({9, {s(200), s(100)}});            // window extent
        r.push_back({11, {200, 100}});                 // viewport extent
    }
    r.push_back({39, {1, 0, Rgb(255, 0, 0), 0}});  // red brush 1
    r.push_back({37, {1}});
    r.push_back({37, {0x80000008u}});  // null pen
    r.push_back({43, {s(20), s(20), s(80), s(80)}});
    r.push_back({39, {2, 0, Rgb(0, 0, 255), 0}});  // blue brush 2
    r.push_back({37, {2}});
    r.push_back({42, {s(120), s(20), s(180), s(80)}});
    r.push_back({86, Points16({{scale * 90, scale * 5}, {scale * 110, scale * 5}, {scale * 100, scale * 18}})});
    r.push_back({38, {3, 0, s(3), 0, Rgb(0, 160, 0)}});  // green pen 3
    r.push_back({37, {3}});
    r.push_back({27, {s(10), s(95)}});
    r.push_back({54, {s(190), s(95)}});
    return MakeEmf(r);
}

class Metafiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(m_dir.isValid());
    }
    QString Write(const char* name, const Bytes& bytes)
    {
        const QString p = m_dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return p;
    }
    QTemporaryDir m_dir;
};

bool Near(QRgb a, QColor b, int tolerance = 8)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Where the records put their colours, in pixels of the 200 x 100 picture;
// with an outline pen the ellipse's top and left edges are checked too.
void ExpectPicture(const QImage& img, const char* what, bool ellipseOutlined)
{
    ASSERT_EQ(img.size(), QSize(200, 100)) << what;
    if (ellipseOutlined) {
        EXPECT_TRUE(Near(img.pixel(150, 20), Qt::blue)) << what << ": the ellipse's top";
        EXPECT_TRUE(Near(img.pixel(120, 50), Qt::blue)) << what << ": the ellipse's left";
    }
    EXPECT_TRUE(Near(img.pixel(100, 10), Qt::blue)) << what << ": inside the triangle";
    EXPECT_TRUE(Near(img.pixel(92, 16), Qt::white)) << what << ": beside the triangle";
    const struct {
        int x, y;
        QColor colour;
        const char* where;
    } probes[] = {
        {50, 50, Qt::red, "inside the rectangle"},
        {25, 25, Qt::red, "near the rectangle's corner"},
        {150, 50, Qt::blue, "the ellipse's centre"},
        {150, 25, Qt::blue, "inside the ellipse near its top"},
        {100, 95, QColor(0, 160, 0), "on the line"},
        {5, 5, Qt::white, "the background"},
        {100, 50, Qt::white, "between the shapes"},
        {122, 22, Qt::white, "outside the ellipse in its box's corner"},
        {150, 88, Qt::white, "below the ellipse"},
    };
    for (const auto& p : probes)
        EXPECT_TRUE(Near(img.pixel(p.x, p.y), p.colour))
            << what << ": " << p.where << " at " << p.x << "," << p.y << " is " << std::hex << img.pixel(p.x, p.y);
}

TEST_F(Metafiles, AWmfLoadsAndDraws)
{
    QImage img;
    ASSERT_TRUE(LoadPictureFile(Write("picture.wmf", PictureWmf()), img)) << LastPictureLoadError().toStdString();
    ExpectPicture(img, "wmf", true);
    // Drawn fitted into a 100 x 100 box: half size, centred vertically.
    QImage box(100, 100, QImage::Format_RGB32);
    box.fill(Qt::black);
    QPainter p(&box);
    DrawBitmapFitted(p, 0, 0, 100, 100, img);
    p.end();
    EXPECT_TRUE(Near(box.pixel(25, 50), Qt::red));
    EXPECT_TRUE(Near(box.pixel(50, 29), Qt::blue)) << "the triangle";
    EXPECT_EQ(box.pixel(50, 10), qRgb(0, 0, 0)) << "above the fitted picture";
    // The name does not matter: the bytes say what it is.
    QImage renamed;
    EXPECT_TRUE(LoadPictureFile(Write("picture.dat", PictureWmf()), renamed));
    EXPECT_EQ(renamed, img);
}

TEST_F(Metafiles, AnEmfLoadsAndDrawsInEitherMapping)
{
    for (int scale : {1, 10}) {
        QImage img;
        ASSERT_TRUE(LoadPictureFile(Write("picture.emf", PictureEmf(scale)), img)) << LastPictureLoadError().toStdString();
        ExpectPicture(img, scale == 1 ? "emf in pixels" : "emf in tenths of a pixel", false);
    }
}

// One byte range of a file replaced by a 32-bit value.
Bytes With(Bytes b, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

TEST_F(Metafiles, WmfRecordsThatLieAboutTheirSizesAreRefused)
{
    const Bytes good = PictureWmf();
    const size_t first = 22 + 18;  // the first record
    const size_t last = good.size() - 6;  // the end record
    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;  // a piece of the reason given
    } cases[] = {
        {"a record longer than the file", With(good, first, 0x7FFFFFFFu), "oltre la fine"},
        {"a record of no length", With(good, first, 0), "lunghezza non valida"},
        {"a record of two words", With(good, first, 2), "lunghezza non valida"},
        {"a record longer than the declared longest", With(good, 22 + 12, 4), "massimo dichiarato"},
        {"cut before the end record", Bytes(good.begin(), good.begin() + static_cast<long>(last)), "chiusura"},
        {"the end record lying too", With(good, last, 40), "oltre la fine"},
        {"a header that is none", With(good, 22, 0x00070007u), "intestazione"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 30), "intestazione"},
    };
    for (const Case& c : cases) {
        QImage img(3, 3, QImage::Format_RGB32);
        EXPECT_FALSE(LoadPictureFile(Write("bad.wmf", c.bytes), img)) << c.what;
        EXPECT_TRUE(img.isNull()) << c.what;
        EXPECT_TRUE(LastPictureLoadError().contains(QString::fromUtf8(c.reason))) << c.what << ": "
                                                                                  << LastPictureLoadError().toStdString();
    }
    // A good file after the refusals: the reason is gone.
    QImage img;
    EXPECT_TRUE(LoadPictureFile(Write("good.wmf", good), img));
    EXPECT_TRUE(LastPictureLoadError().isEmpty());
}

TEST_F(Metafiles, EmfRecordsThatLieAboutTheirSizesAreRefused)
{
    const Bytes good = PictureEmf(1);
    const size_t first = 88;  // the red brush record
    const size_t polygon = 88 + 24 + 12 + 12 + 24 + 24 + 12 + 24;  // the triangle
    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"a record longer than the file", With(good, first + 4, 0x40000000u), "lunghezza non valida"},
        {"a record of four bytes", With(good, first + 4, 4), "lunghezza non valida"},
        {"a size off the 4-byte grid", With(good, first + 4, 26), "lunghezza non valida"},
        {"more bytes declared than held", With(good, 48, static_cast<uint32_t>(good.size() + 400)), "dichiara"},
        {"a polygon with more points than its record", With(good, polygon + 8 + 16, 5000), "troppo corto"},
        // The brush record cut to 12 bytes, its rest made a comment record.
        {"a brush record shorter than a brush", With(With(With(good, first + 4, 12), first + 12, 70), first + 16, 12),
         "troppo corto"},
        {"an object outside the handle table", With(good, first + 8, 900), "fuori dalla tabella"},
        {"cut before the closing record", Bytes(good.begin(), good.end() - 20), "dichiara"},
        {"a header that is cut", Bytes(good.begin(), good.begin() + 60), "intestazione"},
    };
    for (const Case& c : cases) {
        QImage img(3, 3, QImage::Format_RGB32);
        EXPECT_FALSE(LoadPictureFile(Write("bad.emf", c.bytes), img)) << c.what;
        EXPECT_TRUE(img.isNull()) << c.what;
        EXPECT_TRUE(LastPictureLoadError().contains(QString::fromUtf8(c.reason))) << c.what << ": "
                                                                                  << LastPictureLoadError().toStdString();
    }
}

// Every byte of the records set to each of a few values in turn: whatever
// comes out, a picture or a refusal, nothing crashes.
TEST_F(Metafiles, CorruptedBytesNeverCrash)
{
    for (const bool emf : {false, true}) {
        const Bytes good = emf ? PictureEmf(10) : PictureWmf();
        int loaded = 0, refused = 0;
        for (size_t at = 0; at < good.size(); ++at)
            for (uint8_t value : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF)}) {
                Bytes bad = good;
                bad[at] = value;
                QImage img;
                QByteArray bytes(reinterpret_cast<const char*>(bad.data()), static_cast<qsizetype>(bad.size()));
                QString error;
                const bool ok = emf ? metafile::LoadEmf(bytes, img, &error) : metafile::LoadWmf(bytes, img, &error);
                if (ok) {
                    ++loaded;
                    EXPECT_FALSE(img.isNull());
                } else {
                    ++refused;
                    EXPECT_FALSE(error.isEmpty()) << at;
                }
            }
        EXPECT_GT(loaded, 0);
        EXPECT_GT(refused, 0);
    }
}

}  // namespace
