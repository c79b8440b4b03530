// A VRML theme of 100 objects sharing one model, drawn through the VRML
// viewer control, beside Coin's own render action over one scene graph of
// the same 100 placed instances. Both on a 256 x 256 headless context, each
// frame finished with glFinish.
#include <benchmark/benchmark.h>

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ControlRegistry.h"
#include "EglContext.h"
#include "GlHeaders.h"
#include "Home.h"
#include "SceneExtents.h"
#include "QzvrmlCtrl.h"
#include "themes/VrmlObjects.h"

namespace {

namespace fs = std::filesystem;

// The sphere spans y 0.03 to 0.07, just above the box top at 0.025, with y as the model's upward
// axis.
const char* const kModel =
    "#VRML V2.0 utf8\n"
    "Shape { appearance Appearance { material Material { diffuseColor 0.8 0.5 0.2 } }\n"
    "  geometry Box { size 0.05 0.05 0.05 } }\n"
    "Transform { translation 0 0.05 0 children Shape { geometry Sphere { radius 0.02 } } }\n";

// Coordinate fills rows of ten, so 100 objects end at y = 0.72. From the twelfth row on, at 1.08,
// they would leave the view that Frame sets.
constexpr int kObjects = 100;

// Object 23 is in column 3 and row 2, which gives x = -0.36 and y = -0.54.
double Coordinate(int i, int axis) { return axis == 0 ? -0.9 + 0.18 * (i % 10) : -0.9 + 0.18 * (i / 10); }

// Both benchmarks call this inside the timed loop, so they pay the same cost and start from the
// same matrices and cleared buffers.
void Frame()
{
    glViewport(0, 0, 256, 256);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void BM_VrmlTheme(benchmark::State& state)
{
    // The control's class, as its module enters it when loaded.
    vortana::com::RegisterControlClass({CQzvrmlCtrl::kProgId, CQzvrmlCtrl::kClassId,
                                        [] { return std::unique_ptr<IDispatch>(new CQzvrmlCtrl); }});
    // Declared before the cache and the theme, so the context is still there when those are
    // destroyed.
    vortana::test::EglContext gl(256, 256);
    const fs::path folder = vortana::DataFolder() / "VRML";
    fs::create_directories(folder);
    std::ofstream(folder / "Item.wrl") << kModel;
    {
        std::FILE* f = std::fopen((folder / "Vrml.vrt").c_str(), "wt");
        for (int i = 0; i < kObjects; ++i)
            WriteVrmlObjectRecord(f, "Item.wrl", i, Coordinate(i, 0), Coordinate(i, 1), 0, 0, 0, 30.0 * i, 1, 1, 1);
        // Closing flushes the buffered records to disk before LoadProgramTheme looks for them.
        std::fclose(f);
    }
    CSceneExtents extents;
    extents.m_largestSize = 1;
    CVrmlModelCache cache;
    CVrmlObjects theme;
    // The order matters: GetObject(0) is reached only once the count is known to be 100. A theme
    // without its control ends the run with an error instead of timing empty frames.
    if (!gl.IsValid() || !theme.LoadProgramTheme(nullptr, "TEMA_Vrml", &extents, &cache) ||
        theme.GetCount() != kObjects || !theme.GetObject(0)->m_pModel->HasControl()) {
        state.SkipWithError("no context or theme");
        return;
    }
    for (auto _ : state) {
        Frame();
        theme.Draw(1.0, nullptr);
        glFinish();
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_VrmlTheme)->Unit(benchmark::kMicrosecond);

void BM_CoinOneGraph(benchmark::State& state)
{
    vortana::test::EglContext gl(256, 256);
    // Coin must be initialised before its input, nodes or actions are used.
    SoDB::init();
    SoInput in;
    in.setBuffer(kModel, std::strlen(kModel));
    SoSeparator* model = SoDB::readAll(&in);
    if (!gl.IsValid() || !model) {
        state.SkipWithError("no context or model");
        return;
    }
    auto* root = new SoSeparator;
    // A node starts with no references, and applying an action takes and drops one, which would
    // delete the root after the first frame without this.
    root->ref();
    auto* camera = new SoOrthographicCamera;
    camera->position.setValue(0, 0, 5);
    // A height of 2 on a square viewport shows -1 to 1 both ways, the same area as the glOrtho
    // call in Frame.
    camera->height = 2;
    root->addChild(camera);
    auto* light = new SoLightModel;
    // The graph has no light source; with base colour the shapes show their diffuse colour unlit.
    light->model = SoLightModel::BASE_COLOR;
    root->addChild(light);
    for (int i = 0; i < kObjects; ++i) {
        auto* placed = new SoSeparator;
        auto* t = new SoTransform;
        t->translation.setValue(float(Coordinate(i, 0)), float(Coordinate(i, 1)), 0);
        // A quarter turn about x carries the model's y axis to z, so the sphere ends up at z =
        // 0.05 above its box, towards the camera.
        t->rotation.setValue(SbVec3f(1, 0, 0), float(M_PI / 2));
        placed->addChild(t);
        // The same node is added under all 100 separators, so the geometry exists once and only
        // the transforms differ.
        placed->addChild(model);
        root->addChild(placed);
    }
    SoGLRenderAction action(SbViewportRegion(256, 256));
    for (auto _ : state) {
        Frame();
        action.apply(root);
        glFinish();
    }
    // Drops the last reference, which frees the graph while the context still exists.
    root->unref();
}
BENCHMARK(BM_CoinOneGraph)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
