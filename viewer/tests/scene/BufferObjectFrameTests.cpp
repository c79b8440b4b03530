// The demo territory drawn with the terrain in buffer objects and with the
// client arrays (VORTANA_VIEWER_VBO=0) gives the same picture to the last
// bit, on Mesa through surfaceless EGL; the buffers of a project's tiles are
// all given back when the project goes.
#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../ViewerTestSupport.h"
#include "DemoTerritory.h"
#include "EglContext.h"
#include "GlBuffers.h"
#include "GlExtensions.h"
#include "Identify.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "tests/TestTerritory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 240;

// Sets VORTANA_VIEWER_VBO for the scope and refills the entry points; the
// former value and table come back at the end.
class VboSwitch {
public:
    explicit VboSwitch(const char* value)
    {
        if (const char* v = std::getenv("VORTANA_VIEWER_VBO")) m_old = v;
        ::setenv("VORTANA_VIEWER_VBO", value, 1);
        CGlExtensions::Init();
    }
    ~VboSwitch()
    {
        if (m_old) ::setenv("VORTANA_VIEWER_VBO", m_old->c_str(), 1);
        else ::unsetenv("VORTANA_VIEWER_VBO");
        CGlExtensions::Init();
    }

private:
    std::optional<std::string> m_old;
};

class BufferObjectFrame : public ::testing::Test {
protected:
    // A copy of its own (hard links): these pictures need the territory as
    // it was made, whatever other test processes do in theirs meanwhile.
    static void SetUpTestSuite()
    {
        s_folder = fs::temp_directory_path() / ("buffer_objects_" + std::to_string(::getpid()));
        s_made = demoterritory::testing::PrivateCopy(demoterritory::Parameters{1, 4000}, s_folder / "DemoTerritory", &s_error);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(s_folder, ec);
    }
    static inline fs::path s_folder;
    static inline bool s_made = false;
    static inline std::string s_error;

    void SetUp() override
    {
        ASSERT_TRUE(m_context.IsValid()) << m_context.Error();
        ASSERT_TRUE(CGlExtensions::Init());
        // Buffers on whatever the environment says.
        m_on.emplace("1");
        ASSERT_TRUE(s_made) << s_error;
        const fs::path territory = s_folder / "DemoTerritory";
        m_liveBefore = CGlBuffers::LiveCount();
        m_scene.SetViewport(kWidth, kHeight);
        ASSERT_TRUE(m_scene.ProjectLoad((territory / demoterritory::kProjectFile).string().c_str()));
        // The oblique view over the island: coarse tiles to the horizon,
        // detailed models in front.
        const demoterritory::CDemoTerrain t(m_params);
        m_scene.GetAirplane().SetPosition(t.CentreX(), t.CentreY() - 2 * t.Radius(), t.Radius(), 1);
        m_scene.GetAirplane().GetCamera().SetAngles(330, 0, 1);
    }
    void TearDown() override
    {
        m_scene.ProjectUnload();
        m_on.reset();
        CGlExtensions::Clear();
    }
    std::vector<uint8_t> Frame()
    {
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        m_scene.Draw(-90);
        glFinish();
        std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    // Frames until the loaders have brought everything this view asks for:
    // the picture unchanged for 3 s (a few equal frames in a row are not
    // enough on a loaded machine, where a loader can pause longer between
    // two tiles), within 90 s.
    std::vector<uint8_t> SettledFrame()
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(90);
        std::vector<uint8_t> last = Frame();
        Clock::time_point since = Clock::now();
        bool settled = false;
        while (!settled && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::vector<uint8_t> next = Frame();
            if (next != last) since = Clock::now();
            settled = Clock::now() - since >= std::chrono::seconds(3);
            last = std::move(next);
        }
        EXPECT_TRUE(settled) << "the view never settled";
        return last;
    }
    void SavePng(const std::vector<uint8_t>& px, const std::string& name)
    {
        const char* dir = std::getenv("VIEWER_TEST_PNG_DIR");
        if (!dir) return;
        viewer_test::Image image;
        viewer_test::MakeImage(image.h, kWidth, kHeight, [&](int x, int y) {
            const uint8_t* p = &px[(size_t(kHeight - 1 - y) * kWidth + x) * 4];
            return std::array<int, 3>{p[0], p[1], p[2]};
        });
        Qzimage_Save(image.h, (std::string(dir) + "/" + name + ".png").c_str(), 3);
    }
    static size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        size_t n = 0;
        for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3]) ++n;
        return n;
    }

    vortana::test::EglContext m_context{kWidth, kHeight};
    const demoterritory::Parameters m_params{1, 4000};
    volatile int32_t m_focus = 0;
    CScene m_scene{&m_focus};
    size_t m_liveBefore = 0;
    std::optional<VboSwitch> m_on;
};

// Checks, on the settled oblique view: the buffered frame really draws from
// buffer objects (tiles hold buffers) and shows terrain (many colours); the
// client-array frame is bit for bit the same picture, every channel of every
// pixel; switching the buffers back on re-uploads and gives the same picture
// again.
TEST_F(BufferObjectFrame, BuffersAndClientArraysGiveTheSamePicture)
{
    ASSERT_TRUE(CGlBuffers::IsAvailable()) << "Mesa offers buffer objects";
    const std::vector<uint8_t> buffered = SettledFrame();
    EXPECT_GT(CGlBuffers::LiveCount(), m_liveBefore + 50) << "the tiles hold buffer objects";
    {
        std::vector<uint32_t> colours;
        for (size_t i = 0; i + 3 < buffered.size(); i += 4)
            colours.push_back(uint32_t(buffered[i]) << 16 | uint32_t(buffered[i + 1]) << 8 | buffered[i + 2]);
        std::sort(colours.begin(), colours.end());
        colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
        EXPECT_GT(colours.size(), 500u) << "a textured terrain, not a blank frame";
    }
    SavePng(buffered, "buffer_objects");
    std::vector<uint8_t> clientArrays;
    {
        VboSwitch off("0");
        ASSERT_FALSE(CGlBuffers::IsAvailable());
        clientArrays = Frame();
    }
    SavePng(clientArrays, "client_arrays");
    EXPECT_EQ(Differing(buffered, clientArrays), 0u) << "pixels differ between buffers and client arrays";
    ASSERT_TRUE(CGlBuffers::IsAvailable());
    const std::vector<uint8_t> again = Frame();
    EXPECT_EQ(Differing(buffered, again), 0u) << "pixels differ after the buffers came back";
}

// The coarse tiles hand their arrays, buffers and texture on from one tile
// to the next within their pass: checks that a frame over coarse tiles and
// detailed models leaves, with texturing off and on before it, no buffer
// bound, the vertex and both units' coordinate arrays off and no texture
// bound.
TEST_F(BufferObjectFrame, TheFrameLeavesNoArraysOnNorBuffersBound)
{
    ASSERT_TRUE(CGlBuffers::IsAvailable());
    SettledFrame();
    auto integer = [](GLenum e) {
        GLint v = -1;
        glGetIntegerv(e, &v);
        return v;
    };
    auto client = CGlExtensions::ClientActiveTextureARB();
    auto active = CGlExtensions::ActiveTextureARB();
    ASSERT_TRUE(client && active);
    for (const bool textureOn : {false, true}) {
        SCOPED_TRACE(textureOn ? "texturing on before the frame" : "texturing off before the frame");
        (textureOn ? glEnable : glDisable)(GL_TEXTURE_2D);
        Frame();
        EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING_ARB), 0);
        EXPECT_EQ(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB), 0);
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
        for (GLenum unit : {GLenum(GL_TEXTURE1_ARB), GLenum(GL_TEXTURE0_ARB)}) {
            client(unit);
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY)) << "unit " << unit - GL_TEXTURE0_ARB;
        }
        active(GL_TEXTURE0_ARB);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
    }
    glDisable(GL_TEXTURE_2D);
}

// The tiles' buffers go back when the project is unloaded, and the next
// upload in the context deletes them.
TEST_F(BufferObjectFrame, UnloadGivesTheBuffersBack)
{
    ASSERT_TRUE(CGlBuffers::IsAvailable());
    for (int k = 0; k < 5; ++k) Frame();
    EXPECT_GT(CGlBuffers::LiveCount(), m_liveBefore);
    m_scene.ProjectUnload();
    // All but the coarse tiles' index tables, which stay with the context.
    EXPECT_LE(CGlBuffers::LiveCount(), m_liveBefore + 1);
    EXPECT_GT(CGlBuffers::ReleasedCount(), 0u);
    CGlBuffers::DeleteReleased();
    EXPECT_EQ(CGlBuffers::ReleasedCount(), 0u);
}


// One tile mesh drawn every way it can be (own coordinates, each ancestor's,
// two texture units, the picking pass) from buffer objects and from client
// arrays: each pair of pictures is the same to the last bit, and each shows
// the mesh (the checker texture gives many pixels unlike the background).
TEST(BufferObjectMesh, EveryDrawGivesTheSamePictureBothWays)
{
    constexpr int kSide = 96;
    vortana::test::EglContext context(kSide, kSide);
    ASSERT_TRUE(context.IsValid()) << context.Error();
    VboSwitch on("1");
    CSceneExtents scene;
    scene.SetExtents(0, 0, 0, 100, 100, 20);
    scene.Calculate();
    // An 8 x 8 vertex grid over the square with a bumpy surface, one strip
    // of rows joined by repeated indices.
    constexpr int kGrid = 8;
    std::vector<uint8_t> block;
    auto put32 = [&](uint32_t v) { block.insert(block.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    auto putD = [&](double v) { block.insert(block.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8); };
    put32(kGrid * kGrid);
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            putD(10 + 80.0 * i / (kGrid - 1));
            putD(10 + 80.0 * j / (kGrid - 1));
            putD(5 + 5 * std::sin(i * 0.9) * std::cos(j * 0.7));
        }
    std::vector<uint32_t> strip;
    for (int j = 0; j + 1 < kGrid; ++j) {
        if (j > 0) strip.push_back(uint32_t(j * kGrid));
        for (int i = 0; i < kGrid; ++i) {
            strip.push_back(uint32_t(j * kGrid + i));
            strip.push_back(uint32_t((j + 1) * kGrid + i));
        }
        strip.push_back(uint32_t((j + 1) * kGrid + kGrid - 1));
    }
    put32(1);
    put32(PRIM_TRIANGLE_STRIP);
    put32(uint32_t(strip.size()));
    for (uint32_t v : strip) put32(v);
    const double extent[6] = {10, 10, 0, 90, 90, 10};
    const double own[4] = {10, 90, 80, 80}, father[4] = {0, 100, 100, 100}, grand[4] = {-50, 150, 200, 200},
                 grandGrand[4] = {-150, 250, 400, 400};
    CMesh mesh;
    ASSERT_TRUE(mesh.CreateWithGrandGrandFather(&scene, block.data(), block.size(), TRUE, extent, own, father, grand,
                                                TRUE, grandGrand));
    // A checker on each unit, different on unit 1.
    GLuint textures[2];
    glGenTextures(2, textures);
    for (int u = 0; u < 2; ++u) {
        std::vector<uint8_t> rgb(16 * 16 * 3);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint8_t* p = &rgb[(y * 16 + x) * 3];
                const bool on = ((x / (2 + u)) + (y / (2 + u))) % 2 == 0;
                p[0] = on ? 230 : 40;
                p[1] = uint8_t(x * 15);
                p[2] = uint8_t(u ? y * 15 : 255 - y * 15);
            }
        glBindTexture(GL_TEXTURE_2D, textures[u]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 16, 16, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    }
    CIdentify pick;
    auto frame = [&](int way) {
        glViewport(0, 0, kSide, kSide);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.6, 0.6, -0.6, 0.6, -2, 2);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(-35, 1, 0, 0);
        auto active = CGlExtensions::ActiveTextureARB();
        for (int u = 1; u >= 0; --u) {
            active(GL_TEXTURE0_ARB + u);
            glBindTexture(GL_TEXTURE_2D, textures[u]);
            if (u == 0 || way == 4) glEnable(GL_TEXTURE_2D);
            else glDisable(GL_TEXTURE_2D);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, u == 0 ? GL_REPLACE : GL_MODULATE);
        }
        bool drawn = false;
        if (way <= 3) drawn = mesh.Draw(nullptr, way);
        else if (way == 4) drawn = mesh.Draw(nullptr, 1, 3);
        else drawn = mesh.Draw(&pick, 0);
        EXPECT_TRUE(drawn) << "way " << way;
        active(GL_TEXTURE1_ARB);
        glDisable(GL_TEXTURE_2D);
        active(GL_TEXTURE0_ARB);
        glDisable(GL_TEXTURE_2D);
        glFinish();
        return context.ReadPixels();
    };
    const size_t liveBefore = CGlBuffers::LiveCount();
    for (int way = 0; way <= 5; ++way) {
        ASSERT_TRUE(CGlBuffers::IsAvailable());
        const std::vector<uint8_t> buffered = frame(way);
        EXPECT_EQ(CGlBuffers::LiveCount(), liveBefore + 2) << "vertex and index buffer, way " << way;
        std::vector<uint8_t> clientArrays;
        {
            VboSwitch off("0");
            clientArrays = frame(way);
        }
        size_t lit = 0, differing = 0;
        for (size_t i = 0; i + 3 < buffered.size(); i += 4) {
            lit += buffered[i] + buffered[i + 1] + buffered[i + 2] > 0;
            differing += std::memcmp(&buffered[i], &clientArrays[i], 4) != 0;
        }
        EXPECT_GT(lit, size_t(kSide * kSide / 4)) << "the mesh covers the frame, way " << way;
        EXPECT_EQ(differing, 0u) << "way " << way;
    }
    // New arrays drop the old buffers.
    ASSERT_TRUE(mesh.CreateWithGrandGrandFather(&scene, block.data(), block.size(), TRUE, extent, own, father, grand,
                                                TRUE, grandGrand));
    EXPECT_EQ(CGlBuffers::LiveCount(), liveBefore);
    mesh.Reset();
    CGlBuffers::DeleteReleased();
    glDeleteTextures(2, textures);
    CGlExtensions::Clear();
}

}  // namespace

// A pass answers with the context it began in, nested passes with the
// outermost one's, and once the pass is over the question goes to EGL
// again: a buffer is never taken for another context's.
TEST(BufferObjectPass, ThePassKeepsTheContextItBeganIn)
{
    vortana::test::EglContext first(8, 8);
    ASSERT_TRUE(first.IsValid()) << first.Error();
    const void* firstContext = CGlBuffers::CurrentContext();
    ASSERT_NE(firstContext, nullptr);
    {
        const CGlBuffers::PassScope pass;
        vortana::test::EglContext second(8, 8);
        ASSERT_TRUE(second.IsValid()) << second.Error();
        ASSERT_NE(eglGetCurrentContext(), firstContext);
        {
            const CGlBuffers::PassScope inner;
            EXPECT_EQ(CGlBuffers::CurrentContext(), firstContext);
        }
        EXPECT_EQ(CGlBuffers::CurrentContext(), firstContext) << "the inner pass gave back the outer one's";
        ASSERT_TRUE(first.MakeCurrent());
    }
    vortana::test::EglContext third(8, 8);
    ASSERT_TRUE(third.IsValid()) << third.Error();
    EXPECT_EQ(CGlBuffers::CurrentContext(), eglGetCurrentContext()) << "asked again after the pass";
    EXPECT_NE(CGlBuffers::CurrentContext(), firstContext);
}
