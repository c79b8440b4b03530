// Georeference side files: the naming rule, world files, band-file headers,
// the AIMA header fields with their limits, GeoTIFF keys, and a world file
// as GDAL reads it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include "GeoTestSupport.h"

using namespace qzimage::test;

namespace {

class GeorefTest : public ::testing::Test {
protected:
    TempFolder dir;
    Handle h;
};

std::string SideFile(const char* image)
{
    char side[260] = "untouched";
    EXPECT_EQ(Qzimage_FileNameGeoref(image, side), 1);
    return side;
}

TEST_F(GeorefTest, SideFileNames)
{
    struct Case {
        const char* image;
        const char* side;
    } cases[] = {
        {"C:\\d\\a.TIF", "C:\\d\\a.tfw"},  {"C:\\d\\a.tiff", "C:\\d\\a"},   {"C:\\d\\a.jpeg", "C:\\d\\a"},
        {"/data/x.bmp", "/data/x.bpw"},   {"/data/x.gif", "/data/x.gfw"}, {"/data/x.JPG", "/data/x.jgw"},
        {"/data/x.jp2", "/data/x.j2w"},   {"/data/x.png", "/data/x.pgw"}, {"/data/x.sid", "/data/x.sdw"},
        {"/data/x.qzi", "/data/x.qiw"},   {"/data/x.bil", "/data/x.hdr"}, {"/data/x.BIP", "/data/x.hdr"},
        {"/data/x.bsq", "/data/x.hdr"},   {"/data/x.ecw", "ECWxxx"},      {"/data/x.fot", "FOTxxx"},
        {"/data/x.Map", "MAPxxx"},        {"/data/x.gfc", "GFCxxx"},      {"/data/x.GAF", "GAFxxx"},
        {"x.png", "x.pgw"},               {"x.dat", "x"},                 {"/a.b/noext", "/a.b/noext"},
        {"/data/two.dots.tif", "/data/two.dots.tfw"},
    };
    for (const Case& c : cases) EXPECT_EQ(SideFile(c.image), c.side) << c.image;
}

TEST_F(GeorefTest, WorldFilesWriteSixLinesAndReadBack)
{
    const std::string image = dir.File("w.png");
    ASSERT_EQ(Qzimage_WriteGeoref(image.c_str(), 1000, 2000, 0.5), 1);
    char line[64];
    std::string want;
    // The file places the centre of the upper-left pixel, a quarter unit
    // inside the corner (1000, 2000).
    for (double v : {0.5, 0.0, 0.0, -0.5, 1000.25, 1999.75}) {
        std::snprintf(line, sizeof line, "%31.14f\n", v);
        want += line;
    }
    EXPECT_EQ(ReadText(dir.File("w.pgw")), want);
    EXPECT_EQ(ReadText(dir.File("w.pgw")).substr(0, 32), "               0.50000000000000\n");
    double x = -1, y = -1, cell = -1;
    ASSERT_EQ(Qzimage_ReadGeoref(image.c_str(), &x, &y, &cell), 1);
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(cell, 0.5);

    // Rewriting replaces the old file; a hand-made file with rotation terms
    // still gives the cell and the corner, half a cell out from the centre
    // of the upper-left pixel the file names.
    ASSERT_EQ(Qzimage_WriteGeoref(image.c_str(), -12.25, 7.5, 2), 1);
    ASSERT_EQ(Qzimage_ReadGeoref(image.c_str(), &x, &y, &cell), 1);
    EXPECT_EQ(x, -12.25);
    EXPECT_EQ(y, 7.5);
    EXPECT_EQ(cell, 2);
    WriteText(dir.File("r.jgw"), "3\n0.1\n0.2\n-3\n500.5\n600.25\n");
    ASSERT_EQ(Qzimage_ReadGeoref(dir.File("r.jpg").c_str(), &x, &y, &cell), 1);
    EXPECT_EQ(x, 499);
    EXPECT_EQ(y, 601.75);
    EXPECT_EQ(cell, 3);

    // A world file of fewer lines answers 1; what is missing stays at the
    // defaults (cells 1 by -1, upper-left centre at 0, 0).
    WriteText(dir.File("s.gfw"), "4\n0\n");
    ASSERT_EQ(Qzimage_ReadGeoref(dir.File("s.gif").c_str(), &x, &y, &cell), 1);
    EXPECT_EQ(cell, 4);
    EXPECT_EQ(x, -2);
    EXPECT_EQ(y, 0.5);

    // No side file: 0 with cell 1 at (0, 0).
    x = y = cell = 77;
    EXPECT_EQ(Qzimage_ReadGeoref(dir.File("none.bmp").c_str(), &x, &y, &cell), 0);
    EXPECT_EQ(cell, 1.0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

// Coordinates far beyond any real map: every line still ends where the
// next key starts, within the readers' line, and each value reads back
// equal (fixed form while it fits its field of 31, exponent form beyond).
TEST_F(GeorefTest, HugeCoordinatesNeverCutALine)
{
    const double values[] = {1e45, -1e45, 1.2345678901234567e16, -9.87654321e30, 1e300, -1.7976931348623157e308};
    for (const char* image : {"h.bil", "h.png"}) {
        for (double v : values) {
            SCOPED_TRACE(std::string(image) + " " + std::to_string(v));
            const double cell = std::fabs(v) * 1e-3;
            ASSERT_EQ(Qzimage_WriteGeoref(dir.File(image).c_str(), v, -v, cell), 1);
            const std::string side = ReadText(dir.File(std::string(image) == "h.bil" ? "h.hdr" : "h.pgw"));
            std::istringstream lines(side);
            std::string line;
            int count = 0;
            while (std::getline(lines, line)) {
                ++count;
                EXPECT_LT(line.size(), 199u) << line;
                // One key and one number (header) or one number (world file).
                std::istringstream words(line);
                std::string word;
                int n = 0;
                while (words >> word) ++n;
                EXPECT_EQ(n, std::string(image) == "h.bil" ? 2 : 1) << line;
            }
            EXPECT_EQ(count, std::string(image) == "h.bil" ? 4 : 6);
            double x = 0, y = 0, c = 0;
            ASSERT_EQ(Qzimage_ReadGeoref(dir.File(image).c_str(), &x, &y, &c), 1);
            // Half a cell out and back: equal to the last bits of the cell.
            EXPECT_NEAR(x, v, 1e-12 * cell);
            EXPECT_NEAR(y, -v, 1e-12 * cell);
            EXPECT_EQ(c, cell);
        }
    }
    // Ordinary coordinates keep the fixed form.
    ASSERT_EQ(Qzimage_WriteGeoref(dir.File("h.bil").c_str(), 1e15, 2, 3), 1);
    EXPECT_NE(ReadText(dir.File("h.hdr")).find("ULXMAP 1000000000000001.50000000000000\n"), std::string::npos);
}

TEST_F(GeorefTest, BandHeaderRewriteKeepsOtherLinesAndIsIdempotent)
{
    const std::string image = dir.File("b.bil");
    const std::string header = dir.File("b.hdr");
    WriteText(header, "BYTEORDER I\nulxmap 1\nLAYOUT BIL\nNROWS 2\n  XDIM 9\nNCOLS 3\nYDIM 9\nNBANDS 1\nNBITS 8");
    ASSERT_EQ(Qzimage_WriteGeoref(image.c_str(), 500000.5, 4500000.25, 2.5), 1);
    const std::string once = ReadText(header);
    char tail[256];
    // ULXMAP and ULYMAP: the centre of the upper-left pixel.
    std::snprintf(tail, sizeof tail, "ULXMAP %31.14lf\nULYMAP %31.14lf\nXDIM   %31.14lf\nYDIM   %31.14lf\n", 500001.75,
                  4499999.0, 2.5, 2.5);
    EXPECT_EQ(once, std::string("BYTEORDER I\nLAYOUT BIL\nNROWS 2\nNCOLS 3\nNBANDS 1\nNBITS 8\n") + tail);
    ASSERT_EQ(Qzimage_WriteGeoref(image.c_str(), 500000.5, 4500000.25, 2.5), 1);
    EXPECT_EQ(ReadText(header), once);

    double x = 0, y = 0, cell = 0;
    ASSERT_EQ(Qzimage_ReadGeoref(image.c_str(), &x, &y, &cell), 1);
    EXPECT_EQ(x, 500000.5);
    EXPECT_EQ(y, 4500000.25);
    EXPECT_EQ(cell, 2.5);
    // The header still describes the picture.
    int w = 0, hh = 0, bits = 0;
    ASSERT_EQ(Qzimage_ReadInfo(image.c_str(), &w, &hh, &bits), 1);
    EXPECT_EQ(w, 3);

    // Without a header the four lines make a new one.
    ASSERT_EQ(Qzimage_WriteGeoref(dir.File("new.bsq").c_str(), 1, 2, 3), 1);
    const std::string fresh = ReadText(dir.File("new.hdr"));
    EXPECT_EQ(fresh.substr(0, 7), "ULXMAP ");
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 4);

    // A header without XDIM answers 0 and leaves the outputs alone.
    WriteText(dir.File("k.hdr"), "ULXMAP 5\nULYMAP 6\nYDIM 1\n");
    x = y = cell = 42;
    EXPECT_EQ(Qzimage_ReadGeoref(dir.File("k.bip").c_str(), &x, &y, &cell), 0);
    EXPECT_EQ(x, 42);
    EXPECT_EQ(y, 42);
    EXPECT_EQ(cell, 42);
}

// A raw orthophoto file of 40 x 2 pixels; its header fields are zero.
void MakeFot(const std::string& file)
{
    std::vector<uint8_t> f(80, 7);
    std::fill(f.begin(), f.begin() + 24, 0);
    Put16(f, 0, 2);
    Put16(f, 4, 40);
    f[22] = 1;
    f[23] = 8;
    WriteAll(file, f);
}

void MakeGaf(const std::string& file)
{
    std::vector<uint8_t> f(100, 0);
    Put16(f, 0, 1);
    f[32] = '1';
    Put16(f, 44, 4);
    Put16(f, 46, 4);
    Put16(f, 50, 8);
    WriteAll(file, f);
}

TEST_F(GeorefTest, AimaHeadersStoreRoundedFields)
{
    const std::string fot = dir.File("o.fot");
    MakeFot(fot);
    ASSERT_EQ(Qzimage_WriteGeoref(fot.c_str(), 1234.56, 5000000.04, 0.25), 1);
    std::vector<uint8_t> b = ReadAll(fot);
    ASSERT_EQ(b.size(), 80u);
    EXPECT_EQ(Get32(b, 8), 12346u);  // trunc(12345.6 + 0.49999)
    EXPECT_EQ(Get32(b, 12), 50000000u);
    EXPECT_EQ(Get32(b, 18), 2500u);
    EXPECT_EQ(b[22], 1);
    EXPECT_EQ(b[23], 8);
    EXPECT_EQ(b[24], 7);
    double x = 0, y = 0, cell = 0;
    ASSERT_EQ(Qzimage_ReadGeoref(fot.c_str(), &x, &y, &cell), 1);
    EXPECT_DOUBLE_EQ(x, 1234.6);
    EXPECT_DOUBLE_EQ(y, 5000000.0);
    EXPECT_DOUBLE_EQ(cell, 0.25);

    const std::string gaf = dir.File("g.gaf");
    MakeGaf(gaf);
    ASSERT_EQ(Qzimage_WriteGeoref(gaf.c_str(), -1000.5, 4000000, 6.5535), 1);
    b = ReadAll(gaf);
    EXPECT_EQ(Get32(b, 36), uint32_t(-10005 + 1));  // trunc(-10005 + 0.49999) = -10004
    EXPECT_EQ(Get32(b, 40), 40000000u);
    EXPECT_EQ(b[48] | (b[49] << 8), 65535);
    ASSERT_EQ(Qzimage_ReadGeoref(gaf.c_str(), &x, &y, &cell), 1);
    EXPECT_DOUBLE_EQ(x, -1000.4);
    EXPECT_DOUBLE_EQ(y, 4000000);
    EXPECT_DOUBLE_EQ(cell, 6.5535);
}

TEST_F(GeorefTest, ValuesTheHeadersCannotHoldAreRefused)
{
    struct Case {
        const char* name;
        const char* ext;
        double x, y, cell;
    } cases[] = {
        {"cell above the 16-bit field", "gaf", 0, 0, 6.5536},
        {"cell above the 16-bit field (gfc)", "gfc", 0, 0, 7},
        {"negative x in an unsigned field", "fot", -1, 0, 1},
        {"x beyond 32 bits", "fot", 5e8, 0, 1},
        {"y beyond 32 bits", "map", 0, 4.3e8, 1},
        {"y beyond signed 32 bits", "gaf", 0, 2.2e8, 1},
        {"x below signed 32 bits", "gfc", -2.2e8, 0, 1},
        {"zero cell", "fot", 0, 0, 0},
        {"cell rounding to zero", "gaf", 0, 0, 0.00004},
        {"negative cell", "gaf", 0, 0, -1},
        {"not a number", "fot", NAN, 0, 1},
        {"infinite cell", "png", 0, 0, INFINITY},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File("v" + std::to_string(++serial) + "." + c.ext);
        const bool isLong = std::strcmp(c.ext, "gaf") == 0 || std::strcmp(c.ext, "gfc") == 0;
        if (isLong) MakeGaf(file);
        else if (std::strcmp(c.ext, "png") != 0) MakeFot(file);
        const std::vector<uint8_t> before = ReadAll(file);
        EXPECT_EQ(Qzimage_WriteGeoref(file.c_str(), c.x, c.y, c.cell), 0);
        EXPECT_EQ(ReadAll(file), before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("v12.pgw")));

    // Files shorter than their header: 0 on both sides, nothing written.
    WriteAll(dir.File("short.fot"), std::vector<uint8_t>(23, 0));
    WriteAll(dir.File("short.gaf"), std::vector<uint8_t>(71, 0));
    for (const char* name : {"short.fot", "short.gaf", "missing.map"}) {
        SCOPED_TRACE(name);
        double x = 0, y = 0, cell = 0;
        EXPECT_EQ(Qzimage_ReadGeoref(dir.File(name).c_str(), &x, &y, &cell), 0);
        EXPECT_EQ(Qzimage_WriteGeoref(dir.File(name).c_str(), 1, 1, 1), 0);
    }
    EXPECT_EQ(ReadAll(dir.File("short.fot")).size(), 23u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.map")));
}

// A small grey TIFF, with GeoTIFF scale and tie point when asked.
void MakeTiff(const std::string& file, bool keys)
{
    TIFF* tif = XTIFFOpen(file.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
    if (keys) {
        double scale[3] = {2.5, 2.5, 0};
        double tie[6] = {0, 0, 0, 650000, 4800000, 0};
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    }
    uint8_t pixels[16] = {};
    TIFFWriteEncodedStrip(tif, 0, pixels, sizeof pixels);
    XTIFFClose(tif);
}

TEST_F(GeorefTest, TiffWithoutWorldFileUsesItsKeys)
{
    MakeTiff(dir.File("k.tif"), true);
    MakeTiff(dir.File("n.tif"), false);
    double x = 0, y = 0, cell = 0;
    ASSERT_EQ(Qzimage_ReadGeoref(dir.File("k.tif").c_str(), &x, &y, &cell), 1);
    EXPECT_DOUBLE_EQ(x, 650000);
    EXPECT_DOUBLE_EQ(y, 4800000);
    EXPECT_DOUBLE_EQ(cell, 2.5);
    x = y = cell = 5;
    EXPECT_EQ(Qzimage_ReadGeoref(dir.File("n.tif").c_str(), &x, &y, &cell), 0);
    EXPECT_EQ(cell, 1.0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // A world file beside the TIFF wins over its keys.
    ASSERT_EQ(Qzimage_WriteGeoref(dir.File("k.tif").c_str(), 1, 2, 3), 1);
    ASSERT_EQ(Qzimage_ReadGeoref(dir.File("k.tif").c_str(), &x, &y, &cell), 1);
    EXPECT_EQ(cell, 3);
    // "tiff" is not among the spellings: its side file has no suffix.
    std::filesystem::copy_file(dir.File("k.tif"), dir.File("k.tiff"));
    EXPECT_EQ(Qzimage_ReadGeoref(dir.File("k.tiff").c_str(), &x, &y, &cell), 0);
}

TEST_F(GeorefTest, EcwHoldsItsOwnGeoreferenceAndCannotBeOpenedHere)
{
    WriteAll(dir.File("e.ecw"), std::vector<uint8_t>(64, 0));
    double x = 9, y = 9, cell = 9;
    EXPECT_EQ(Qzimage_ReadGeoref(dir.File("e.ecw").c_str(), &x, &y, &cell), 0);
    EXPECT_EQ(cell, 1.0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(Qzimage_WriteGeoref(dir.File("e.ecw").c_str(), 1, 2, 3), 0);
    EXPECT_EQ(ReadAll(dir.File("e.ecw")), std::vector<uint8_t>(64, 0));
}

// GDAL reads world-file numbers as the centre of the first pixel; this
// system writes its outer corner.
// GDAL places an image of ours where its georeference says: the origin it
// reports is our corner, and each pixel's centre maps back to that pixel,
// to 1e-9 of a cell; a world file GDAL writes reads back as GDAL's corner.
TEST_F(GeorefTest, GdalPlacesTheImageWhereTheGeoreferenceSays)
{
    if (std::system("command -v gdalinfo >/dev/null 2>&1 && command -v gdallocationinfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GDAL tools not installed";
    auto run = [](const std::string& command) {
        std::string out;
        if (std::FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            ::pclose(p);
        }
        return out;
    };
    Fill24(h, 8, 6);
    struct Case {
        const char* name;
        double ulx, uly, cell;
    } cases[] = {{"g.bmp", 650000, 4800000, 2}, {"f.bmp", 512345.678901, 4987654.321098, 0.125},
                 {"n.bmp", -180.0, 90.0, 1.0 / 3600.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.File(c.name);
        ASSERT_EQ(Qzimage_Save(h, image.c_str(), -1), 1);
        ASSERT_EQ(Qzimage_WriteGeoref(image.c_str(), c.ulx, c.uly, c.cell), 1);
        const std::string out = run("gdalinfo '" + image + "' 2>/dev/null");
        double ox = 0, oy = 0, px = 0, py = 0;
        const size_t origin = out.find("Origin = (");
        const size_t size = out.find("Pixel Size = (");
        ASSERT_NE(origin, std::string::npos) << out;
        ASSERT_NE(size, std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + origin, "Origin = (%lf,%lf)", &ox, &oy), 2);
        ASSERT_EQ(std::sscanf(out.c_str() + size, "Pixel Size = (%lf,%lf)", &px, &py), 2);
        EXPECT_NEAR(ox, c.ulx, 1e-9 * c.cell);
        EXPECT_NEAR(oy, c.uly, 1e-9 * c.cell);
        EXPECT_NEAR(px, c.cell, 1e-9 * c.cell);
        EXPECT_NEAR(py, -c.cell, 1e-9 * c.cell);
        for (auto [col, row] : {std::pair{0, 0}, {7, 0}, {3, 2}, {7, 5}}) {
            char at[128];
            std::snprintf(at, sizeof at, "%.12f %.12f", c.ulx + (col + 0.5) * c.cell, c.uly - (row + 0.5) * c.cell);
            const std::string where = run("gdallocationinfo -geoloc '" + image + "' " + at + " 2>/dev/null");
            EXPECT_NE(where.find("Location: (" + std::to_string(col) + "P," + std::to_string(row) + "L)"),
                      std::string::npos)
                << at << "\n" << where;
        }
    }
    // GDAL's own world file of a raster it places.
    const std::string tif = dir.File("gdal.tif");
    ASSERT_EQ(std::system(("gdal_translate -q -of GTiff -co TFW=YES -a_ullr 1000 2000 1016 1988 '" +
                           dir.File("g.bmp") + "' '" + tif + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    double x = 0, y = 0, cell = 0;
    ASSERT_EQ(Qzimage_ReadGeoref(tif.c_str(), &x, &y, &cell), 1);
    EXPECT_NEAR(x, 1000, 1e-9 * cell);
    EXPECT_NEAR(y, 2000, 1e-9 * cell);
    EXPECT_NEAR(cell, 2, 1e-12);
}

}  // namespace
