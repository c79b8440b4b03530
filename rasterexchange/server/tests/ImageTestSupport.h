// Fixtures of the image-building tests: georeferenced images made here,
// themes built from them with the theme builder, and one call of the image
// builder with every output collected.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Collections.h"
#include "ImageBuilder.h"
#include "PLXsvr2.h"
#include "Qzimage.h"
#include "ServerTestSupport.h"
#include "ThemeBuilder.h"

namespace plxtest {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
inline std::ostream& operator<<(std::ostream& s, const Rgb& c) { return s << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// A colour for every pixel of a true-colour test image; never pure black,
// so nothing is taken for the transparent colour by accident.
using Pattern = std::function<Rgb(int x, int yTop)>;

inline Rgb PatternColour(int x, int yTop)
{
    return {(x * 7 + yTop * 3) & 255, (x * 13 + yTop * 29) & 255, (((x ^ yTop) * 5) & 255) | 1};
}

// Pixel of an image with rows counted from the top.
inline Rgb PixelAt(QzimageHandle h, int x, int yTop)
{
    unsigned char r = 0, g = 0, b = 0;
    Qzimage_GetRGB(h, x, Qzimage_GetHeight(h) - 1 - yTop, &r, &g, &b);
    return {r, g, b};
}

// A 24-bit georeferenced image written in the format of the extension.
inline void MakeRgbImage(const std::filesystem::path& path, int width, int height, double ulx, double uly, double cell,
                         const Pattern& pattern = PatternColour)
{
    std::filesystem::create_directories(path.parent_path());
    const QzimageHandle h = Qzimage_New();
    ASSERT_TRUE(Qzimage_Create(h, width, height, 24));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = pattern(x, y);
            Qzimage_SetRGB(h, x, height - 1 - y, c.r, c.g, c.b);
        }
    ASSERT_TRUE(Qzimage_Save(h, path.c_str(), -1)) << path;
    Qzimage_Delete(h);
    ASSERT_TRUE(Qzimage_WriteGeoref(path.c_str(), ulx, uly, cell));
}

// A paletted georeferenced PNG (1 or 8 bits) with the given palette and
// the index of each pixel.
inline void MakePalettedImage(const std::filesystem::path& path, int bits, int width, int height, double ulx,
                              double uly, double cell, const std::vector<Rgb>& palette,
                              const std::function<int(int x, int yTop)>& index)
{
    std::filesystem::create_directories(path.parent_path());
    const QzimageHandle h = Qzimage_New();
    ASSERT_TRUE(Qzimage_Create(h, width, height, bits));
    unsigned char r[256] = {}, g[256] = {}, b[256] = {};
    for (size_t i = 0; i < palette.size(); ++i) {
        r[i] = static_cast<unsigned char>(palette[i].r);
        g[i] = static_cast<unsigned char>(palette[i].g);
        b[i] = static_cast<unsigned char>(palette[i].b);
    }
    ASSERT_TRUE(Qzimage_SetPalette(h, static_cast<int>(palette.size()), r, g, b));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) Qzimage_SetIndex(h, x, height - 1 - y, index(x, y));
    ASSERT_TRUE(Qzimage_Save(h, path.c_str(), 3)) << path;
    Qzimage_Delete(h);
    ASSERT_TRUE(Qzimage_WriteGeoref(path.c_str(), ulx, uly, cell));
}

// A palette of 256 distinct colours, entry 0 black.
inline std::vector<Rgb> DistinctPalette()
{
    std::vector<Rgb> p(256);
    for (int i = 1; i < 256; ++i) p[static_cast<size_t>(i)] = {i, (i * 37) & 255, 255 - i};
    return p;
}

struct ThemeShape {
    double cell = 1.0;
    long bits = 24;
    long blob = 16;
    double xmin = 1000, ymin = 2000;
    long perRow = 8;
    long maxLayer = 2;
    long storage = 3;  // PNG
    long storageSubtype = 95;
    Rgb transparent{0, 0, 0};
    long maxPixels = 0;
};

// Every output of one image build.
struct Built {
    long handle = -99;
    double xmax = 0, ymax = 0, cell = -1;
    long themeId = -99, layer = -99, count = -99;
    long transportType = -99, transportSubtype = -99, storageType = -99, storageSubtype = -99;
    CArray<int> blobs;
};

class ImageBuildTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        root = vortana::DataFolder() / "imagebuild";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        plx::SetMessageBoxHook([](const char*, const char*, unsigned, int answer) { return answer; });
        PLXsvr2_NoProgress();
        db = MakeConfigDb("imagebuild/config.mdb", {"INSERT INTO Parametri VALUES (1, 'never')"});
        index = plx::OpenConnection(db.c_str());
    }
    void TearDown() override
    {
        for (long h : handles) Qzimage_Delete(static_cast<QzimageHandle>(h));
        plx::SetMessageBoxHook(nullptr);
        ServerTest::TearDown();
    }

    // A theme built from the images (each cut into every layer); its id.
    long MakeTheme(const std::string& name, const ThemeShape& s, const std::vector<std::filesystem::path>& images)
    {
        const std::string store = (root / ("store_" + name)).string();
        EXPECT_EQ(PLXsvr2_NewTheme(index, name.c_str(), "", store.c_str(), s.cell, s.bits, s.blob, s.blob, s.xmin,
                                   s.ymin, s.perRow, s.transparent.r, s.transparent.g, s.transparent.b, s.maxLayer, 1,
                                   75, s.storage, s.storageSubtype, s.maxPixels, 5000, "", ""),
                  1)
            << name;
        for (const auto& image : images)
            EXPECT_EQ(PLXsvr2_AddImageToTheme(index, name.c_str(), image.c_str(), 0, 0, 0, 0), 1) << image;
        return ThemeId(name);
    }
    long ThemeId(const std::string& name)
    {
        const std::string t = QueryText(db, "SELECT IDTema FROM TemiRaster WHERE Nome = '" + name + "'");
        return t.empty() ? -1 : std::stol(t);
    }
    // Runs statements on the file and opens it again, so no copy held by
    // the connection is out of date.
    void Change(const std::vector<std::string>& statements)
    {
        plx::CloseConnection(index);
        for (const auto& s : statements) Exec(db, s);
        index = plx::OpenConnection(db.c_str());
    }

    Built Create(const std::string& expression, long width, long height, double xmin, double ymin, double xmax,
                 double ymax, long user = 5, long group = 1, int listSize = 64)
    {
        Built b;
        b.blobs.SetSize(listSize);
        for (int i = 0; i < listSize; ++i) b.blobs[i] = -77;
        b.xmax = xmax;
        b.ymax = ymax;
        b.handle = PLXsvr2_CreateImage(index, expression.c_str(), user, group, width, height, xmin, ymin, &b.xmax,
                                       &b.ymax, &b.cell, &b.themeId, &b.layer, &b.blobs, &b.count, &b.transportType,
                                       &b.transportSubtype, &b.storageType, &b.storageSubtype);
        if (b.handle >= 0) handles.push_back(b.handle);
        return b;
    }

    // Saves a result as PNG for a look by eye into the folder named by
    // PLXSVR2_KEEP_IMAGES, when set.
    void Keep(QzimageHandle h, const std::string& name)
    {
        if (const char* folder = std::getenv("PLXSVR2_KEEP_IMAGES"))
            Qzimage_Save(h, (std::filesystem::path(folder) / name).c_str(), 3);
    }

    std::filesystem::path root;
    std::string db;
    long index = -1;
    std::vector<long> handles;
};

}  // namespace plxtest
