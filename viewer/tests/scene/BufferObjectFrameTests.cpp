// The demo territory drawn with the terrain in buffer objects and with the
// client arrays (VORTANA_VIEWER_VBO=0) gives the same picture to the last
// bit, on Mesa through surfaceless EGL; the buffers of a project's tiles are
// all given back when the project goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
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
    void SetUp() override
    {
        ASSERT_TRUE(m_context.IsValid()) << m_context.Error();
        ASSERT_TRUE(CGlExtensions::Init());
        std::string error;
        const fs::path territory = demoterritory::testing::SharedTerritory(m_params, &error);
        ASSERT_FALSE(territory.empty()) << error;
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
    // three equal frames in a row.
    std::vector<uint8_t> SettledFrame()
    {
        std::vector<uint8_t> last = Frame();
        int same = 0;
        for (int k = 0; k < 400 && same < 3; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::vector<uint8_t> next = Frame();
            same = next == last ? same + 1 : 0;
            last = std::move(next);
        }
        EXPECT_EQ(same, 3) << "the view never settled";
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

// The tiles' buffers go back when the project is unloaded, and the next
// upload in the context deletes them.
TEST_F(BufferObjectFrame, UnloadGivesTheBuffersBack)
{
    ASSERT_TRUE(CGlBuffers::IsAvailable());
    for (int k = 0; k < 5; ++k) Frame();
    EXPECT_GT(CGlBuffers::LiveCount(), m_liveBefore);
    m_scene.ProjectUnload();
    EXPECT_EQ(CGlBuffers::LiveCount(), m_liveBefore);
    EXPECT_GT(CGlBuffers::ReleasedCount(), 0u);
    CGlBuffers::DeleteReleased();
    EXPECT_EQ(CGlBuffers::ReleasedCount(), 0u);
}

}  // namespace
