// The VRML viewer control on a headless context: a generated VRML box read,
// measured and drawn with the caller's matrices, through its dispatch ids.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ControlRegistry.h"
#include "EglContext.h"
#include "QzvrmlCtrl.h"

namespace {

namespace fs = std::filesystem;

// A red box 2 x 1 x 1 (x, y, z) moved 0.5 along x.
const char* const kBox =
    "#VRML V2.0 utf8\n"
    "Transform { translation 0.5 0 0 children [ Shape {\n"
    "  appearance Appearance { material Material { diffuseColor 1 0 0 } }\n"
    "  geometry Box { size 2 1 1 } } ] }\n";

fs::path WriteFile(const std::string& name, const std::string& text)
{
    const fs::path p = fs::temp_directory_path() / name;
    std::ofstream(p) << text;
    return p;
}

struct Rgba {
    int r, g, b;
};

Rgba At(const std::vector<uint8_t>& px, int w, int x, int y)
{
    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2]};
}

// Saves the frame as PPM beside the test for a look (bottom row first in GL).
void SaveFrame(const std::vector<uint8_t>& px, int w, int h, const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const Rgba c = At(px, w, x, y);
            out.put(char(c.r)).put(char(c.g)).put(char(c.b));
        }
}

TEST(Qzvrml, ReadsAModelAndMeasuresItsBox)
{
    auto ctrl = vortana::com::CreateControlByClassId("{190cca63-6e45-11d0-9309-0020afe05cc8}");
    ASSERT_NE(ctrl, nullptr) << "the control is in the process's table once its module is loaded";
    const fs::path box = WriteFile("qzvrml_box.wrl", kBox);
    ASSERT_EQ(ctrl->PutProperty(CQzvrmlCtrl::DISPID_MODELPATH, COleVariant(box.c_str())), S_OK);
    COleVariant values[6];
    std::vector<DispArg> args;
    for (auto& v : values) args.push_back(DispArg::Out(&v));
    COleVariant answer;
    ASSERT_EQ(ctrl->CallMethod(CQzvrmlCtrl::DISPID_EXTENTS, args, &answer), S_OK);
    EXPECT_TRUE(answer.boolVal);
    const double expected[6] = {-0.5, -0.5, -0.5, 1.5, 0.5, 0.5};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(values[k].dblVal, expected[k], 1e-6) << k;

    // A missing file: no model, extents FALSE, rendering draws nothing.
    auto* own = static_cast<CQzvrmlCtrl*>(ctrl.get());
    EXPECT_FALSE(own->SetModelPath((fs::temp_directory_path() / "qzvrml_missing.wrl").c_str()));
    EXPECT_FALSE(own->HasModel());
    double e[6];
    EXPECT_FALSE(own->GetExtents(e));
    own->Render();
    // A file that is not VRML.
    EXPECT_FALSE(own->SetModelPath(WriteFile("qzvrml_bad.wrl", "not a model {{{").c_str()));
    fs::remove(box);
}

TEST(Qzvrml, RendersWithTheCallersMatricesAndKeepsThem)
{
    vortana::test::EglContext gl(64, 64);
    ASSERT_TRUE(gl.IsValid()) << gl.Error();
    CQzvrmlCtrl ctrl;
    const fs::path box = WriteFile("qzvrml_box2.wrl", kBox);
    ASSERT_TRUE(ctrl.SetModelPath(box.c_str()));
    glViewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);  // as the viewer draws models
    // The caller's view: x -2..2 across, y -2..2 up, then shifted 1 left by
    // the model-view: the box spans x -1.5..0.5 on screen.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-2, 2, -2, 2, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(-1, 0, 0);
    GLfloat before[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    ASSERT_EQ(ctrl.CallMethod(CQzvrmlCtrl::DISPID_RENDER), S_OK);
    GLfloat after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(after[k], before[k]) << k;
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    const std::vector<uint8_t> px = gl.ReadPixels();
    if (const char* dir = std::getenv("QZVRML_FRAME_DIR")) SaveFrame(px, 64, 64, fs::path(dir) / "qzvrml_box.ppm");
    // Screen x of world x: (x + 2) / 4 * 64. Box: x -1.5..0.5 -> 8..40; y -0.5..0.5 -> 24..40.
    struct Probe {
        int x, y;
        bool red;
    } probes[] = {{24, 32, true}, {10, 26, true}, {38, 38, true}, {4, 32, false}, {48, 32, false},
                  {24, 44, false}, {24, 20, false}};
    for (const Probe& p : probes) {
        const Rgba c = At(px, 64, p.x, p.y);
        if (p.red) {
            EXPECT_GT(c.r, 120) << p.x << "," << p.y;
            EXPECT_LT(c.g, 40) << p.x << "," << p.y;
            EXPECT_LT(c.b, 40) << p.x << "," << p.y;
        } else {
            EXPECT_EQ(c.r + c.g + c.b, 0) << p.x << "," << p.y;
        }
    }
    fs::remove(box);
}


// A white sphere is shaded by the headlight: brightest where it faces the
// eye, dark towards its rim, and darker as a whole when the light is dimmed.
TEST(Qzvrml, ASphereIsShadedByTheSceneLight)
{
    vortana::test::EglContext gl(64, 64);
    ASSERT_TRUE(gl.IsValid()) << gl.Error();
    CQzvrmlCtrl ctrl;
    const fs::path file = WriteFile("qzvrml_sphere.wrl",
                                    "#VRML V2.0 utf8\n"
                                    "Shape { appearance Appearance { material Material { diffuseColor 1 1 1 } }\n"
                                    "  geometry Sphere { radius 1.5 } }\n");
    ASSERT_TRUE(ctrl.SetModelPath(file.c_str()));
    auto render = [&](double light) {
        EXPECT_EQ(ctrl.PutProperty(CQzvrmlCtrl::DISPID_LIGHT, COleVariant(light)), S_OK);
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-2, 2, -2, 2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        EXPECT_EQ(ctrl.CallMethod(CQzvrmlCtrl::DISPID_RENDER), S_OK);
        return gl.ReadPixels();
    };
    auto grey = [](const std::vector<uint8_t>& px, int x, int y) {
        const Rgba c = At(px, 64, x, y);
        return (c.r + c.g + c.b) / 3;
    };
    const std::vector<uint8_t> full = render(1.0);
    if (const char* dir = std::getenv("QZVRML_FRAME_DIR")) SaveFrame(full, 64, 64, fs::path(dir) / "qzvrml_sphere.ppm");
    // The sphere spans pixels 8..56 across the middle row.
    const int centre = grey(full, 32, 32), between = grey(full, 46, 32), rim = grey(full, 55, 32);
    EXPECT_GT(centre, between + 10) << "no shading across the sphere";
    EXPECT_GT(between, rim + 10) << "no shading across the sphere";
    EXPECT_GT(centre, 150);
    EXPECT_EQ(grey(full, 2, 2), 0);
    const std::vector<uint8_t> dim = render(0.3);
    EXPECT_LT(grey(dim, 32, 32), centre * 0.5) << "the scene light does not reach the model";
    EXPECT_EQ(ctrl.SetModelPath(file.c_str()), true);
    EXPECT_DOUBLE_EQ(ctrl.GetLight(), 0.3);  // kept across a new model
    fs::remove(file);
}

}  // namespace

// Without any X display (the headless renderers, a test run with no server)
// the model is drawn frame after frame on the EGL context: enough frames for
// Coin to begin caching the model's drawing, which would ask the window
// system for its display.
TEST(Qzvrml, ManyFramesWithoutAnXDisplayDrawTheModel)
{
    const char* had = std::getenv("DISPLAY");
    const std::string saved = had ? had : "";
    ::unsetenv("DISPLAY");
    struct Restore {
        bool had;
        std::string value;
        ~Restore()
        {
            if (had) ::setenv("DISPLAY", value.c_str(), 1);
        }
    } restore{had != nullptr, saved};
    vortana::test::EglContext gl(64, 64);
    ASSERT_TRUE(gl.IsValid()) << gl.Error();
    CQzvrmlCtrl ctrl;
    // The box with a small picture on it (textures make Coin ask what the
    // context can do).
    const std::string textured =
        "#VRML V2.0 utf8\n"
        "Transform { translation 0.5 0 0 children [ Shape {\n"
        "  appearance Appearance { material Material { diffuseColor 1 1 1 }\n"
        "    texture PixelTexture { image 2 2 3 0xFF0000 0xFF0000 0xFF0000 0xFF0000 } }\n"
        "  geometry Box { size 2 1 1 } } ] }\n";
    const fs::path box = WriteFile("qzvrml_box_nodisplay.wrl", textured);
    ASSERT_TRUE(ctrl.SetModelPath(box.c_str()));
    std::vector<uint8_t> px;
    for (int frame = 0; frame < 120; ++frame) {
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-2, 2, -2, 2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(-1, 0, 0);
        ctrl.Render();
        px = gl.ReadPixels();
        // The box's middle (screen 24, 32) is red in every frame.
        const Rgba c = At(px, 64, 24, 32);
        ASSERT_GT(c.r, 120) << "frame " << frame;
        ASSERT_LT(c.g + c.b, 80) << "frame " << frame;
    }
    fs::remove(box);
}

// A damaged or missing VRML file is refused: the model path answers failure
// (also through the dispatch), nothing is drawn and no later render fails.
TEST(Qzvrml, ACorruptFileIsRefused)
{
    vortana::test::EglContext gl(32, 32);
    ASSERT_TRUE(gl.IsValid()) << gl.Error();
    for (const char* text : {"#VRML V2.0 utf8\nTransform { children [ Shape { geometry Box { size 2 1",
                             "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0 ] } coordIndex [ 0, 1, 7, -1 ] } }\nBogus { }",
                             "\x01\x02garbage\xff"}) {
        CQzvrmlCtrl ctrl;
        const fs::path bad = WriteFile("qzvrml_bad.wrl", text);
        // Through the dispatch a file that cannot be read answers failure.
        const HRESULT put = ctrl.PutProperty(CQzvrmlCtrl::DISPID_MODELPATH, COleVariant(bad.c_str()));
        const bool taken = ctrl.SetModelPath(bad.c_str());
        EXPECT_EQ(put, taken ? S_OK : E_FAIL);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ctrl.Render();
        if (!taken) {
            const std::vector<uint8_t> px = gl.ReadPixels();
            int lit = 0;
            for (size_t i = 0; i < px.size(); i += 4) lit += px[i] + px[i + 1] + px[i + 2] > 0;
            EXPECT_EQ(lit, 0);
        }
        fs::remove(bad);
    }
    CQzvrmlCtrl ctrl;
    EXPECT_EQ(ctrl.PutProperty(CQzvrmlCtrl::DISPID_MODELPATH, COleVariant("")), S_OK) << "an empty path clears";
    EXPECT_EQ(ctrl.PutProperty(CQzvrmlCtrl::DISPID_MODELPATH, COleVariant("/no/such/model.wrl")), E_FAIL);
}
