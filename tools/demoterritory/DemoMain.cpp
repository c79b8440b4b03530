// vortana3d-demo: makes the demo territory under the home folder when it is
// missing or older than this generator, then draws its three views without a
// display and writes them as PNG files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "DemoModel.h"
#include "DemoRender.h"
#include "DemoTerritory.h"
#include "Home.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: vortana3d-demo [--seed N] [--radius METRES] [--generate-only]\n"
                 "  makes $VORTANA3D_HOME/data/DemoTerritory and writes renders/top.png,\n"
                 "  renders/oblique.png and renders/low.png under $VORTANA3D_HOME\n");
}

// Accepts the text only when strtod used at least one character and stopped at its end. "12"
// passes, while "12x" and an empty text are refused.
bool ParseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && end != text && *end == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    demoterritory::Parameters p;
    bool generateOnly = false;
    for (int i = 1; i < argc; ++i) {
        double value = 0;
        // The range is tested before the cast, because converting a double outside 0 to 4294967295
        // to a 32-bit integer is undefined. A fraction is cut off: 7.9 gives seed 7. A missing or
        // bad value falls through to the usage text and exit code 2.
        if (!std::strcmp(argv[i], "--seed") && i + 1 < argc && ParseNumber(argv[i + 1], value) && value >= 0 &&
            value <= 4294967295.0) {
            p.seed = uint32_t(value);
            ++i;
        } else if (!std::strcmp(argv[i], "--radius") && i + 1 < argc && ParseNumber(argv[i + 1], value)) {
            p.radius = value;
            ++i;
        } else if (!std::strcmp(argv[i], "--generate-only")) {
            generateOnly = true;
        } else {
            Usage();
            return 2;
        }
    }
    const std::filesystem::path folder = vortana::DataFolder() / "DemoTerritory";
    std::string error;
    bool reused = false;
    // Must come first: the playback and the renderer both read the files in this folder. The flag
    // only selects the wording of the message.
    if (!demoterritory::Generate(folder.string(), p, &reused, &error)) {
        std::fprintf(stderr, "vortana3d-demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s %s\n", reused ? "territory reused:" : "territory made:", folder.string().c_str());
    // Every detailed model's archive read and its high-resolution sequence
    // played to the end, as the viewer's model manager does.
    int played = 0, total = 0;
    // The terrain is a temporary that lives until the call returns. That is long enough, since the
    // model plans that refer to it are made and dropped inside the call.
    if (!demoterritory::PlayDemoModels(folder.string(), demoterritory::CDemoTerrain(p), &played, &total, &error)) {
        std::fprintf(stderr, "vortana3d-demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("detailed models played: %d of %d\n", played, total);
    // The models are played even with --generate-only, so that option still checks the archives
    // and skips only the drawing.
    if (generateOnly) return 0;

    demoterritory::CDemoRenderer renderer;
    if (!renderer.Open((folder / demoterritory::kProjectFile).string(), &error)) {
        std::fprintf(stderr, "vortana3d-demo: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path renders = vortana::HomeFolder() / "renders";
    std::error_code ec;
    // The error code is not examined here; if the folder cannot be made, saving the first picture
    // fails and ends the run.
    std::filesystem::create_directories(renders, ec);
    // Built from the same parameters as the generated territory, so the views are placed over the
    // same ground.
    const demoterritory::CDemoTerrain terrain(p);
    for (const auto& view : renderer.StandardViews(terrain)) {
        QzimageHandle image = -1;
        float window[16];
        const std::filesystem::path out = renders / (view.name + ".png");
        // The picture is saved only after a successful drawing. The first view that fails ends the
        // run, and the pictures written before it stay on disk.
        if (!renderer.Render(view, image, window) || !Qzimage_Save(image, out.string().c_str(), -1)) {
            std::fprintf(stderr, "vortana3d-demo: the %s view cannot be drawn or written\n", view.name.c_str());
            return 1;
        }
        std::printf("%s\n", out.string().c_str());
    }
    return 0;
}
