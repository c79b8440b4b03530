// A drape on a terrain grid drawn off screen and read back as an image: the
// vertex layout, the texture coordinates and the read-back agree on where
// each part of the texture lands.
#include <cmath>

#include "Pbuffer.h"
#include "SceneExtents.h"
#include "TextureDrape.h"
#include "VertexHelpers.h"
#include "ViewerTestSupport.h"

namespace {

using viewer_test::GlTest;
using viewer_test::Image;
using viewer_test::PixelAt;

// 64 x 64 texels, red, green, blue and white quadrants; texture row 0 is the
// south edge of the ground.
std::vector<uint8_t> QuadrantTexels()
{
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool west = x < 32, north = y >= 32;
            const uint8_t c[3] = {static_cast<uint8_t>(north && west ? 255 : (!north && !west) ? 255 : 0),
                                  static_cast<uint8_t>(north && !west ? 255 : (!north && !west) ? 255 : 0),
                                  static_cast<uint8_t>(!north && west ? 255 : (!north && !west) ? 255 : 0)};
            std::copy(c, c + 3, &rgb[(y * 64 + x) * 3]);
        }
    return rgb;
}

// A ground of 1000 x 1000 m with gentle hills, as a grid of textured vertices.
std::vector<CVertexUV> Terrain(const CSceneExtents& extents, int n)
{
    std::vector<CVertexUV> strip;
    auto height = [](double x, double y) { return 40 * std::sin(x / 150) * std::cos(y / 200); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= n; ++i)
            for (int k = 0; k < 2; ++k) {
                const double x = 1000.0 * i / n, y = 1000.0 * (j + 1 - k) / n;
                CVertexUV v;
                MakeTexturedVertex(v, x, y, height(x, y), 64, 64, 0, 0, 1000, 1000, &extents, nullptr, 1, 1);
                strip.push_back(v);
            }
    return strip;
}

void DrawTerrain(const std::vector<CVertexUV>& vertices, int n)
{
    glInterleavedArrays(GL_T2F_V3F, 0, vertices.data());
    const int perRow = 2 * (n + 1);
    for (int j = 0; j < n; ++j) glDrawArrays(GL_TRIANGLE_STRIP, j * perRow, perRow);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

TEST_F(GlTest, DrapedTerrainLandsWhereItsTextureSays)
{
    CPbuffer pbuffer;
    CString error;
    ASSERT_TRUE(pbuffer.Create(320, 240, 24, error)) << error.c_str();
    CSceneExtents extents;
    extents.SetExtents(0, 0, -40, 1000, 1000, 40);
    extents.Calculate();
    const std::vector<uint8_t> texels = QuadrantTexels();
    CByteArray buffer;
    ASSERT_TRUE(BuildRGBTextureBuffer(texels.data(), 64, 64, buffer));
    CTextureDrape drape;
    ASSERT_TRUE(drape.LoadTextureFromMemory(0, 0, buffer, TRUE));
    ASSERT_TRUE(drape.LoadFromOpenGl(0));
    const int n = 24;
    const std::vector<CVertexUV> terrain = Terrain(extents, n);

    // Straight down on the ground, which fills the view.
    glViewport(0, 0, 320, 240);
    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.5, 0.5, -0.5, 0.5, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1, 1, 1);
    ASSERT_TRUE(drape.Bind(TRUE));
    DrawTerrain(terrain, n);
    Image image;
    ASSERT_TRUE(Qzimage_Create(image.h, 320, 240, 24));
    ASSERT_TRUE(pbuffer.ReadPixelsToImage(image.h));
    EXPECT_EQ(PixelAt(image.h, 60, 50), (std::array<int, 3>{255, 0, 0})) << "north-west";
    EXPECT_EQ(PixelAt(image.h, 260, 50), (std::array<int, 3>{0, 255, 0})) << "north-east";
    EXPECT_EQ(PixelAt(image.h, 60, 190), (std::array<int, 3>{0, 0, 255})) << "south-west";
    EXPECT_EQ(PixelAt(image.h, 260, 190), (std::array<int, 3>{255, 255, 255})) << "south-east";

    // A perspective view from the south-west for a person to look at.
    glClearColor(0.55f, 0.7f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.08, 0.08, -0.06, 0.06, 0.1, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, -0.05f, -1.3f);
    glRotatef(-60, 1, 0, 0);
    glRotatef(30, 0, 0, 1);
    glScalef(1, 1, 3);
    DrawTerrain(terrain, n);
    ASSERT_TRUE(pbuffer.ReadPixelsToImage(image.h));
    const auto sky = PixelAt(image.h, 160, 5);
    EXPECT_NEAR(sky[0], 140, 1);
    EXPECT_NEAR(sky[1], 178, 1);
    EXPECT_NEAR(sky[2], 229, 1);
    // The red north-west corner lies left of the picture's middle.
    const auto left = PixelAt(image.h, 110, 120);
    EXPECT_EQ(left, (std::array<int, 3>{255, 0, 0}));
    if (const char* dir = std::getenv("VIEWER_TEST_PNG_DIR"))
        Qzimage_Save(image.h, (std::string(dir) + "/draped_terrain.png").c_str(), 3);
    glDisable(GL_DEPTH_TEST);
    pbuffer.Release();
}

}  // namespace
