// Builds a terrain model from points (XYZ text, ASCII grid or raw DEM) with
// optional breakline, clip, erase and replace shapefiles, then opens it and
// makes the simplified levels 1 to 4. Prints the time of every stage.
//
//   tinmake [options] model.ini
//     --xyz FILE | --grid FILE | --raw FILE CELL X0 YTOP ROWS COLS BYTES BIGENDIAN
//     --breaklines SHP --clip SHP --erase SHP --replace SHP
//     --threshold T (default -1: no thinning)  --tolerance T (default 0.001)
//     --cell SIZE (default 1)  --per-element N (default 100)  --across N
//     --levels T1 P1 T2 P2 (default 0.01 30 0.05 60)  --no-levels
//     --relief FILE.pgm SIZE  (a shaded relief of level 0, SIZE pixels wide)
//     --contours FILE.shp INTERVAL  (contour lines of level 0, height in "ELEV")
//     --bands FILE.shp INTERVAL  (elevation bands of level 0, middle height in
//                                 "FASCIA")
// Exits 1 when a stage or an export fails.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Errors.h"
#include "IniFile.h"
#include "TinCalculator.h"
#include "TinMesh.h"

namespace {

// Starts counting when it is constructed, so each stage declares its own just before the work it
// measures. The steady clock keeps the figures right even if the system time is changed during a
// run.
struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// Returns the exit code for a wrong command line, 2, so that a caller can tell it from the 1 of a
// failing stage.
int usage()
{
    std::fprintf(stderr,
                 "usage: tinmake (--xyz F | --grid F | --raw F CELL X0 YTOP ROWS COLS BYTES BIGENDIAN)\n"
                 "               [--breaklines S] [--clip S] [--erase S] [--replace S] [--threshold T]\n"
                 "               [--tolerance T] [--cell C] [--per-element N] [--across N]\n"
                 "               [--levels T1 P1 T2 P2 | --no-levels] [--relief F.pgm SIZE]\n"
                 "               [--contours F.shp INTERVAL] [--bands F.shp INTERVAL] model.ini\n");
    return 2;
}

// Makes the description of one shapefile. It is also called for options that were not given; those
// descriptions have an empty path, and main never hands them to the mesh.
COrbalDatasetInfo shapeInfo(const std::string& path)
{
    COrbalDatasetInfo info;
    info.Reset();
    info.SourceType = 0;
    info.Path = path.c_str();
    return info;
}

// Prints the collected errors and then clears them, so that a later failure does not list the same
// messages again.
void printErrors()
{
    for (int i = 0; i < Errors_GetNumber(); ++i) std::fprintf(stderr, "  %s\n", Errors_GetString(i).c_str());
    Errors_Reset();
}

// Grey shaded relief (light from the north-west) of the open model.
bool writeRelief(CTinMesh& mesh, const std::string& path, int width)
{
    double x0, y0, z0, x1, y1, z1;
    if (!mesh.TinGetBounds(&x0, &y0, &z0, &x1, &y1, &z1) || width < 2) return false;
    // Pixels are square in ground units, so the width alone sets the scale and the height follows
    // from it. A model of 1000 by 500 with a width of 800 gives a step of 1.25 and 400 rows.
    const double step = (x1 - x0) / width;
    const int height = std::max(2, static_cast<int>((y1 - y0) / step));
    // Zero marks the background. Pixels on the model are held to 1 or more further down, so the
    // darkest slope still differs from a place with no terrain.
    std::vector<unsigned char> img(static_cast<size_t>(width) * height, 0);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            // Samples at the centre of the pixel. Row 0 lies at the largest y because the image is
            // stored from the top down.
            const double x = x0 + (i + 0.5) * step, y = y1 - (j + 0.5) * step;
            double z = 0, zx = 0, zy = 0;
            if (!mesh.TinEvaluate(MESH_TIN, x, y, &z)) continue;
            // The slope comes from one further sample to the east and one to the north. Where such
            // a neighbour falls off the model, the centre height is used instead, so the edge is
            // drawn as flat in that direction rather than as a cliff.
            if (!mesh.TinEvaluate(MESH_TIN, x + step, y, &zx)) zx = z;
            if (!mesh.TinEvaluate(MESH_TIN, x, y + step, &zy)) zy = z;
            const double nx = -(zx - z) / step, ny = -(zy - z) / step;
            // Cosine between the surface normal (nx, ny, 1) and the light direction (-1, 1, 1),
            // the 3 under the root being the squared length of the latter. Flat ground gives
            // 1/sqrt(3) = 0.577 and so grey 164; a slope with nx = -1 and ny = 1 faces the light,
            // gives 1 and so 255. Slopes turned well away come out negative and are clamped to 1.
            const double shade = (-nx + ny + 1.0) / std::sqrt((nx * nx + ny * ny + 1.0) * 3.0);
            img[static_cast<size_t>(j) * width + i] =
                static_cast<unsigned char>(std::clamp(40.0 + 215.0 * shade, 1.0, 255.0));
        }
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    std::fprintf(fp, "P5\n%d %d\n255\n", width, height);
    const bool ok = std::fwrite(img.data(), 1, img.size(), fp) == img.size();
    // The file is closed whatever the write returned, and a failing close also counts, since
    // buffered bytes may reach the disk only then.
    return std::fclose(fp) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string xyz, grid, raw, breaklines, clip, erase, replace, ini, relief, contours, bands;
    double contourInterval = 0, bandInterval = 0;
    double rawCell = 0, rawX0 = 0, rawYTop = 0;
    long rawRows = 0, rawCols = 0, rawBytes = 2;
    int rawBig = 0, reliefSize = 800;
    double threshold = -1, tolerance = 0.001, cell = 1, across = 0;
    unsigned perElement = 100;
    double t1 = 0.01, p1 = 30, t2 = 0.05, p2 = 60;
    bool levels = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop index on, so a value is consumed with its option and never read as an
        // option itself. That is why "-1" can follow --threshold.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto num = [&]() {
            const char* v = next();
            return v ? std::strtod(v, nullptr) : NAN;
        };
        if (a == "--xyz" && i + 1 < argc) xyz = next();
        else if (a == "--grid" && i + 1 < argc) grid = next();
        else if (a == "--raw" && i + 8 < argc) {
            raw = next();
            // The values are taken in command line order. The commas here are operators, which run
            // from left to right; as function arguments these calls could run in another order and
            // swap the values.
            rawCell = num(), rawX0 = num(), rawYTop = num();
            rawRows = static_cast<long>(num()), rawCols = static_cast<long>(num()), rawBytes = static_cast<long>(num());
            rawBig = static_cast<int>(num());
        } else if (a == "--breaklines" && i + 1 < argc) breaklines = next();
        else if (a == "--clip" && i + 1 < argc) clip = next();
        else if (a == "--erase" && i + 1 < argc) erase = next();
        else if (a == "--replace" && i + 1 < argc) replace = next();
        else if (a == "--threshold") threshold = num();
        else if (a == "--tolerance") tolerance = num();
        else if (a == "--cell") cell = num();
        else if (a == "--per-element") perElement = static_cast<unsigned>(num());
        else if (a == "--across") across = num();
        else if (a == "--levels" && i + 4 < argc) t1 = num(), p1 = num(), t2 = num(), p2 = num();
        else if (a == "--no-levels") levels = false;
        else if (a == "--relief" && i + 2 < argc) relief = next(), reliefSize = static_cast<int>(num());
        else if (a == "--contours" && i + 2 < argc) contours = next(), contourInterval = num();
        else if (a == "--bands" && i + 2 < argc) bands = next(), bandInterval = num();
        else if (a.rfind("--", 0) != 0 && ini.empty()) ini = a;
        else return usage();
    }
    // A model path and at least one point source are required. The three sources do not exclude
    // each other: all that are given go into the same model.
    if (ini.empty() || (xyz.empty() && grid.empty() && raw.empty())) return usage();
    // Makes the path independent of the current folder before anything is derived from it:
    // "model.ini" started in /data becomes /data/model.ini.
    ini = std::filesystem::absolute(ini).string();

    Timer all;
    CTinMesh mesh;
    // Opens the creation that the TinAdd calls below fill and TinEndCreate finishes. Points and
    // shapefiles can only be added between the two.
    if (!mesh.TinBeginCreate(ini.c_str(), threshold, tolerance)) {
        std::fprintf(stderr, "cannot start the model %s\n", ini.c_str());
        return 1;
    }
    // Each step is guarded by the result so far, so after the first failure no further source is
    // read and the run ends before the model is built.
    bool added = true;
    if (!xyz.empty()) added = added && mesh.TinAddPointsXYZ(xyz.c_str(), 0.0, -1, -1, -1);
    if (!grid.empty()) added = added && mesh.TinAddPointsGridAscii(grid.c_str(), 0.0);
    if (!raw.empty())
        added = added && mesh.TinAddPointsRaster(raw.c_str(), rawCell, rawX0, rawYTop, rawRows, rawCols, rawBytes,
                                                 rawBig, 0.0, 1.0);
    COrbalDatasetInfo bkl = shapeInfo(breaklines), clp = shapeInfo(clip), ers = shapeInfo(erase),
                      rpl = shapeInfo(replace);
    if (!breaklines.empty()) added = added && mesh.TinAddBreakline(bkl, nullptr);
    if (!clip.empty()) added = added && mesh.TinAddClipPolygons(clp);
    if (!erase.empty()) added = added && mesh.TinAddErasePolygons(ers);
    if (!replace.empty()) added = added && mesh.TinAddReplacePolygons(rpl, nullptr);
    if (!added) return 1;

    Timer create;
    CIniFile file;
    double used = 0;
    // The last argument brings back the cell size, which is printed with the time because it need
    // not be the one asked for.
    if (!mesh.TinEndCreate(file, cell, perElement, across, &used)) {
        std::fprintf(stderr, "the model was not created\n");
        printErrors();
        return 1;
    }
    std::printf("create: %.3f s (cell size %g)\n", create.seconds(), used);

    // The descriptor the levels read: the datasets given, else the model
    // bounds as the clip.
    const std::filesystem::path model(ini);
    const std::filesystem::path descriptor = model.parent_path() / model.stem() / (model.stem().string() + ".imd");
    {
        std::string text = "[GENERAL]\r\n";
        struct Entry {
            int type;
            const std::string* file;
        } entries[] = {{1, &breaklines}, {2, &clip}, {3, &erase}, {4, &replace}};
        std::string sections;
        int n = 0;
        // Only the datasets given get a section, and the sections are numbered without gaps while
        // Type keeps the fixed code of the kind. With just --clip and --replace the result is
        // TIN_1 with Type=2, TIN_2 with Type=4 and NUMBER=2.
        for (const Entry& e : entries)
            if (!e.file->empty())
                sections += "[TIN_" + std::to_string(++n) + "]\r\nType=" + std::to_string(e.type) +
                            "\r\nFileName=" + std::filesystem::absolute(*e.file).string() + "\r\n";
        // The flag depends on the clip option alone: 1 without a clip shapefile, 0 with one. The
        // other three datasets do not affect it.
        text += clip.empty() ? "SUPERMODEL=1\r\n" : "SUPERMODEL=0\r\n";
        text += "[TIN]\r\nNUMBER=" + std::to_string(n) + "\r\n" + sections;
        // Whole or not at all: the levels and every later step read it.
        if (!vortana::WriteFileAtomic(descriptor, text)) {
            std::fprintf(stderr, "cannot write %s\n", descriptor.c_str());
            return 1;
        }
    }

    CIniFile opened;
    // The finished model is read back from its ini file into the same mesh. Everything below, from
    // the counts to the exports and the levels, works on this opened model, so nothing may be
    // moved above this line.
    if (!opened.Open(ini.c_str()) || !mesh.TinOpen(opened, 0, nullptr)) {
        std::fprintf(stderr, "cannot open the model\n");
        return 1;
    }
    std::printf("level 0: %u points, %u triangles\n", mesh.TinGetNumPointsTIN(), mesh.TinGetNumTrianglesTIN());
    if (!relief.empty()) {
        if (!writeRelief(mesh, relief, reliefSize)) std::fprintf(stderr, "cannot write %s\n", relief.c_str());
    }
    CTinCalculator calc;
    if (!contours.empty()) {
        Timer t;
        if (!calc.ExportContoursShapefile2D(mesh, contourInterval, contours.c_str(), "ELEV")) {
            std::fprintf(stderr, "cannot export the contours to %s\n", contours.c_str());
            return 1;
        }
        std::printf("contours: %.3f s\n", t.seconds());
    }
    if (!bands.empty()) {
        Timer t;
        if (!calc.ExportElevationBandsShapefile2D(mesh, MESH_TIN, bandInterval, bands.c_str(), "FASCIA")) {
            std::fprintf(stderr, "cannot export the elevation bands to %s\n", bands.c_str());
            return 1;
        }
        std::printf("bands: %.3f s\n", t.seconds());
    }
    if (levels) {
        Timer simplify;
        // Takes one threshold and percentage pair per level, the first for level 1 and the second
        // for level 2. It runs before SimplifySuper, which gets the same opened ini object.
        if (!mesh.Simplify(opened, t1, p1, t2, p2)) {
            std::fprintf(stderr, "levels 1 and 2 failed\n");
            printErrors();
            return 1;
        }
        std::printf("levels 1-2: %.3f s (%u and %u points)\n", simplify.seconds(), mesh.TinGetNumPointsTS1(),
                    mesh.TinGetNumPointsTS2());
        Timer super;
        if (!mesh.SimplifySuper(opened)) {
            std::fprintf(stderr, "levels 3 and 4 failed\n");
            printErrors();
            return 1;
        }
        // The counts of levels 3 and 4 are read from the ini file with a fresh object, as "opened"
        // was loaded before these levels were made. They are only for the printout: if the file
        // cannot be opened, zeros are shown and the run still succeeds.
        CIniFile keys;
        unsigned n3 = 0, n4 = 0;
        if (keys.Open(ini.c_str())) keys.ReadUInt("ALL", "nPoints_3", n3), keys.ReadUInt("ALL", "nPoints_4", n4);
        std::printf("levels 3-4: %.3f s (%u and %u points)\n", super.seconds(), n3, n4);
    }
    // Counts from the end of the option parsing, so it also includes the descriptor, the relief
    // and the exports, and can exceed the sum of the stages printed above.
    std::printf("total: %.3f s\n", all.seconds());
    return 0;
}
