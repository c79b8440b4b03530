// Pictures of theme expressions over themes of 256 x 256 JPEG blobs, at 512
// and 2048 pixels a side: at a layer, reprojected (SYS), and as three bands
// with the automatic stretch (the first call builds the overview, later
// calls read the cache). Beside them: gdal_translate over a VRT of the same
// layer-0 blob files, gdalwarp for the reprojected case, and the decoding of
// the blobs one request reads (djpeg, and the image library in-process) for
// the decode share.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Collections.h"
#include "Connections.h"
#include "ConvertCoordinates.h"
#include "ImageBuilder.h"
#include "PLXsvr2.h"
#include "Qzimage.h"
#include "ThemeBuilder.h"

namespace fs = std::filesystem;

namespace {

// Ten blobs of 256 pixels a side, which leaves room for the 2048 pixel request and its offset.
constexpr int kSource = 2560;  // pixels a side of each source image, cell 1 m
// Lower-left corner of the themes. The easting equals the false easting of the zone, so the left
// edge lies on its central meridian.
constexpr double kX0 = 1500000, kY0 = 5020000;  // Gauss-Boaga west grid origin

const fs::path& workFolder()
{
    static const fs::path dir = fs::temp_directory_path() / "plx_image_bench";
    return dir;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each row as one text with its columns joined by "|" and NULL as empty, the form setup()
// takes apart with sscanf. A statement that does not prepare gives no rows; finalizing the null
// statement is then harmless in SQLite.
std::vector<std::string> query(const std::string& db, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
            }
            rows.push_back(row);
        }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

void exec(const std::string& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(h);
}

// A smooth image with some texture, saved as JPEG with its world file.
std::string makeSource(const std::string& name, int bits)
{
    // The 8-bit source is written under a .png name, the 24-bit one as .jpg.
    const std::string p = (workFolder() / (name + (bits == 8 ? ".png" : ".jpg"))).string();
    std::vector<unsigned char> rgb(static_cast<size_t>(kSource) * kSource * 3);
    for (int y = 0; y < kSource; ++y)
        for (int x = 0; x < kSource; ++x) {
            unsigned char* px = &rgb[(static_cast<size_t>(y) * kSource + x) * 3];
            // The gradient reaches at most 2559 / 12 = 213 and the texture adds at most 15, so the
            // sum of 228 fits a byte without wrapping.
            px[0] = static_cast<unsigned char>(x / 12 + ((x * y) & 15));
            px[1] = static_cast<unsigned char>(y / 12 + ((x ^ y) & 15));
            px[2] = static_cast<unsigned char>((x + y) / 24);
        }
    const QzimageHandle h = Qzimage_New();
    Qzimage_CreateFromByte24(h, kSource, kSource, rgb.data());
    if (bits == 8) {
        // A narrow grey band, which the stretch widens.
        std::vector<unsigned char> bytes(static_cast<size_t>(kSource) * kSource);
        // Uses the red channel only; the remainder by 60 keeps every value between 80 and 139.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(80 + rgb[i * 3] % 60);
        Qzimage_CreateFromByte(h, kSource, kSource, bytes.data());
        Qzimage_SetGrayPalette(h);
        Qzimage_Save(h, p.c_str(), 3);
    } else {
        Qzimage_SetQuality(h, 90);
        Qzimage_Save(h, p.c_str(), 1);
    }
    Qzimage_Delete(h);
    // The georeference takes the top edge, hence kY0 + kSource, while the themes are created from
    // their lower-left corner.
    Qzimage_WriteGeoref(p.c_str(), kX0, kY0 + kSource, 1.0);
    return p;
}

struct Setup {
    std::string db;
    long index = -1;
    std::string vrt;
    std::vector<std::string> layer0Blobs;
    bool ok = false;
};

// The configuration database and its themes, made once per run.
Setup& setup()
{
    // The static local runs this once, at the first call from whichever benchmark comes first. The
    // benchmarks call setup() before their timing loop, so the building is not part of the
    // measured time.
    static Setup s = [] {
        Setup r;
        // Leftovers of an earlier run go first, so the schema is applied to a new database file
        // and the theme names are free.
        fs::remove_all(workFolder());
        fs::create_directories(workFolder());
        PLXsvr2_NoProgress();
        r.db = (workFolder() / "config.mdb").string();
        exec(r.db, readText(PLXSVR2_SCHEMA_PATH));
        exec(r.db, "INSERT INTO Parametri VALUES (1, '')");
        r.index = plx::OpenConnection(r.db.c_str());
        const std::string rgb = makeSource("rgb", 24);
        const std::string grey = makeSource("grey", 8);
        auto theme = [&](const char* name, long bits, long storage, const std::string& image) {
            // In order after the name: cell 1 m, blobs of 256 x 256, at most 64 blobs a row, black
            // as transparent colour, highest pyramid layer 3, transport 1 with 75, then the
            // storage type with 85. blobsOf relies on the 256 and the 64.
            PLXsvr2_NewTheme(r.index, name, "", (workFolder() / name).c_str(), 1.0, bits, 256, 256, kX0, kY0, 64, 0, 0,
                             0, 3, 1, 75, storage, 85, 0, 0, "", "");
            return PLXsvr2_AddImageToTheme(r.index, name, image.c_str(), 0, 0, 0, 0) == 1;
        };
        // The chain stops at the first theme whose image is not added, and ok stays false, which
        // makes the expression benchmarks skip. The three grey themes hold the same image, one for
        // each band.
        r.ok = theme("gb", 24, 1, rgb) && theme("b_r", 8, 1, grey) && theme("b_g", 8, 1, grey) &&
               theme("b_b", 8, 1, grey);
        plx::CloseConnection(r.index);
        // 1003 is the code ReadExpressionSystem gives for "GB32", the system of the themes'
        // coordinates. It is written while the connection is closed, and the index is taken again
        // from the reopened one.
        exec(r.db, "UPDATE TemiRaster SET Sistema = 1003");
        r.index = plx::OpenConnection(r.db.c_str());
        // The layer-0 blobs of the colour theme with world files for GDAL
        // (which reads the centre of the first pixel there), and their VRT.
        r.layer0Blobs = query(r.db, "SELECT Locazione FROM Blob WHERE IDLayer = 0 AND IDTema = "
                                    "(SELECT IDTema FROM TemiRaster WHERE Nome = 'gb') ORDER BY IDBlob");
        // Both queries sort by IDBlob, so entry i here belongs to file i of layer0Blobs.
        const auto extents = query(r.db, "SELECT Xmin, Ymax FROM Blob WHERE IDLayer = 0 AND IDTema = "
                                         "(SELECT IDTema FROM TemiRaster WHERE Nome = 'gb') ORDER BY IDBlob");
        std::ofstream list(workFolder() / "blobs.txt");
        for (size_t i = 0; i < r.layer0Blobs.size(); ++i) {
            double x = 0, y = 0;
            std::sscanf(extents[i].c_str(), "%lf|%lf", &x, &y);
            fs::path wld = r.layer0Blobs[i];
            wld.replace_extension(".wld");
            std::ofstream(wld) << "1\n0\n0\n-1\n" << x + 0.5 << "\n" << y - 0.5 << "\n";
            list << r.layer0Blobs[i] << "\n";
        }
        // Closing flushes the list; gdalbuildvrt is a separate process and reads the file from
        // disk.
        list.close();
        r.vrt = (workFolder() / "gb.vrt").string();
        const std::string command = "gdalbuildvrt -q -a_srs EPSG:3003 -input_file_list '" +
                                    (workFolder() / "blobs.txt").string() + "' '" + r.vrt + "' > /dev/null 2>&1";
        // An empty vrt marks GDAL as unavailable, and both GDAL benchmarks then skip while the
        // others still run.
        if (std::system(command.c_str()) != 0) r.vrt.clear();
        return r;
    }();
    return s;
}

// The request: a square of n metres inside the theme, off the blob grid.
void square(int n, double& x0, double& y0, double& x1, double& y1)
{
    // For n = 512 this is 1500200.5 to 1500712.5 across. The half metre puts the edges in the
    // middle of the 1 m source pixels.
    x0 = kX0 + 200.5;
    y0 = kY0 + 180.5;
    x1 = x0 + n;
    y1 = y0 + n;
}

// The same square in UTM 32 WGS84 around the same centre.
void utmSquare(int n, double& x0, double& y0, double& x1, double& y1)
{
    double cx = kX0 + 200.5 + n / 2.0, cy = kY0 + 180.5 + n / 2.0;
    CConvertCoordinates c;
    // Converts the centre in place. Only the centre is transformed; the square is then laid along
    // the UTM axes around it.
    c.Convert(SystemGaussBoagaWest, SystemUtm32WGS84, &cx, &cy);
    // The lower-left corner is rounded to whole metres and the other corner follows from it, so
    // the side stays n metres, one metre a pixel.
    x0 = std::round(cx - n / 2.0);
    y0 = std::round(cy - n / 2.0);
    x1 = x0 + n;
    y1 = y0 + n;
}

// Runs one request through the server library and frees the picture. The corners come by value: x1
// and y1 are passed on by address, and a change made there does not reach the caller, whose next
// iteration starts from the same square.
bool build(const std::string& expression, int n, double x0, double y0, double x1, double y1)
{
    Setup& s = setup();
    CArray<int> blobs;
    blobs.SetSize(1000);
    long count = 0;
    double cell = 0;
    long theme = 0, layer = 0;
    const long h = PLXsvr2_CreateImage(s.index, expression.c_str(), 5, 1, n, n, x0, y0, &x1, &y1, &cell, &theme,
                                       &layer, &blobs, &count, nullptr, nullptr, nullptr, nullptr);
    // A negative result is a failure and carries no picture to delete.
    if (h < 0) return false;
    // The trace runs inside the timed loop, so it adds its own time to each iteration when the
    // variable is set. It must come before the delete, as it reads the picture's size.
    if (std::getenv("PLX_BENCH_TRACE"))
        std::fprintf(stderr, "%s %d: layer %ld, %ld blobs, %dx%d\n", expression.c_str(), n, layer, count,
                     Qzimage_GetWidth(static_cast<QzimageHandle>(h)), Qzimage_GetHeight(static_cast<QzimageHandle>(h)));
    // Each call returns a new handle; without this the memory would grow with the number of
    // iterations.
    Qzimage_Delete(h);
    return true;
}

void AtLayer(benchmark::State& state)
{
    if (!setup().ok) return state.SkipWithError("themes could not be built");
    const int n = static_cast<int>(state.range(0));
    double x0, y0, x1, y1;
    square(n, x0, y0, x1, y1);
    for (auto _ : state)
        if (!build("gb", n, x0, y0, x1, y1)) return state.SkipWithError("build failed");
    // kIsRate divides the total by the elapsed time. One iteration at n = 512 counts 512 * 512 /
    // 1e6, about 0.26 megapixels.
    state.counters["Mpixel_per_s"] =
        benchmark::Counter(static_cast<double>(n) * n * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Like AtLayer, but with SYS=WGS32, so the square is given in UTM coordinates and each build
// includes the reprojection.
void Reprojected(benchmark::State& state)
{
    if (!setup().ok) return state.SkipWithError("themes could not be built");
    const int n = static_cast<int>(state.range(0));
    double x0, y0, x1, y1;
    utmSquare(n, x0, y0, x1, y1);
    for (auto _ : state)
        if (!build("gb?SYS=WGS32", n, x0, y0, x1, y1)) return state.SkipWithError("build failed");
}

void ThreeBandsStretchFirst(benchmark::State& state)
{
    if (!setup().ok) return state.SkipWithError("themes could not be built");
    const int n = static_cast<int>(state.range(0));
    double x0, y0, x1, y1;
    square(n, x0, y0, x1, y1);
    // Static, so the count goes on across sizes and repeated calls of this function and no text
    // comes twice.
    static long unique = 0;
    for (auto _ : state) {
        // An unknown key makes each text new to the cache.
        const std::string e = "b_r?NUOVO=" + std::to_string(++unique) + "#b_g#b_b\xC2\xA7";
        if (!build(e, n, x0, y0, x1, y1)) return state.SkipWithError("build failed");
    }
}

void ThreeBandsStretchCached(benchmark::State& state)
{
    if (!setup().ok) return state.SkipWithError("themes could not be built");
    const int n = static_cast<int>(state.range(0));
    double x0, y0, x1, y1;
    square(n, x0, y0, x1, y1);
    // Differs from every text of ThreeBandsStretchFirst, so neither benchmark depends on the order
    // they run in.
    const std::string e = "b_r#b_g#b_b\xC2\xA7";
    // Fills the cache outside the timing. The result is not looked at because a failing build
    // shows up in the loop.
    build(e, n, x0, y0, x1, y1);
    for (auto _ : state)
        if (!build(e, n, x0, y0, x1, y1)) return state.SkipWithError("build failed");
}

void GdalTranslateVrt(benchmark::State& state)
{
    const Setup& s = setup();
    if (s.vrt.empty()) return state.SkipWithError("gdalbuildvrt is not installed");
    const int n = static_cast<int>(state.range(0));
    double x0, y0, x1, y1;
    square(n, x0, y0, x1, y1);
    char command[2048];
    std::snprintf(command, sizeof command,
                  "gdal_translate -q -of GTiff -r near -projwin %.3f %.3f %.3f %.3f -outsize %d %d '%s' '%s' "
                  "> /dev/null 2>&1",
                  x0, y1, x1, y0, n, n, s.vrt.c_str(), (workFolder() / "translate.tif").c_str());
    for (auto _ : state)
        if (std::system(command) != 0) return state.SkipWithError("gdal_translate failed");
}

void GdalwarpVrt(benchmark::State& state)
{
    const Setup& s = setup();
    if (s.vrt.empty()) return state.SkipWithError("gdalbuildvrt is not installed");
    const int n = static_cast<int>(state.range(0));
    double x0, y0, x1, y1;
    utmSquare(n, x0, y0, x1, y1);
    char command[2048];
    std::snprintf(command, sizeof command,
                  "gdalwarp -q -overwrite -r near -t_srs EPSG:32632 -te %.3f %.3f %.3f %.3f -ts %d %d '%s' '%s' "
                  "> /dev/null 2>&1",
                  x0, y0, x1, y1, n, n, s.vrt.c_str(), (workFolder() / "warp.tif").c_str());
    for (auto _ : state)
        if (std::system(command) != 0) return state.SkipWithError("gdalwarp failed");
}

// The layer-0 blobs a request of n pixels reads.
std::vector<std::string> blobsOf(int n)
{
    const Setup& s = setup();
    double x0, y0, x1, y1;
    square(n, x0, y0, x1, y1);
    std::vector<std::string> files;
    for (const std::string& f : s.layer0Blobs) {
        const std::string id = fs::path(f).stem().string();
        // The number after the last "_" of the file name gives the place in the grid: 130 is
        // column 130 % 64 = 2 and row 130 / 64 = 2, so its lower-left corner lies 512 m from the
        // origin both ways.
        const long blob = std::stol(id.substr(id.rfind('_') + 1));
        const double bx = kX0 + (blob % 64) * 256.0, by = kY0 + (blob / 64) * 256.0;
        // Blobs that only touch the square count too. For n = 512 columns and rows 0 to 2 overlap
        // it, which gives 9 blobs; for n = 2048 it is 0 to 8, which gives 81.
        if (bx + 256 >= x0 && bx <= x1 && by + 256 >= y0 && by <= y1) files.push_back(f);
    }
    return files;
}

void DecodeBlobsDjpeg(benchmark::State& state)
{
    if (std::system("command -v djpeg > /dev/null 2>&1") != 0) return state.SkipWithError("djpeg is not installed");
    const std::vector<std::string> files = blobsOf(static_cast<int>(state.range(0)));
    std::string command = "for f in";
    // One shell loop starts a djpeg process for each blob, so this time includes the process
    // starts that DecodeBlobsInProcess does not have.
    for (const std::string& f : files) command += " '" + f + "'";
    command += "; do djpeg -outfile /dev/null \"$f\"; done";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError("djpeg failed");
    state.counters["blobs"] = static_cast<double>(files.size());
}

void DecodeBlobsInProcess(benchmark::State& state)
{
    const std::vector<std::string> files = blobsOf(static_cast<int>(state.range(0)));
    // One handle serves all reads, which keeps its creation out of the timing.
    const QzimageHandle h = Qzimage_New();
    for (auto _ : state)
        for (const std::string& f : files)
            if (!Qzimage_Read(h, f.c_str(), -1)) return state.SkipWithError("read failed");
    Qzimage_Delete(h);
    state.counters["blobs"] = static_cast<double>(files.size());
}

}  // namespace

// Wall-clock time is used because the GDAL and djpeg cases work in child processes, whose
// processor time is not counted in this one; the in-process cases use it too so that the figures
// compare.
BENCHMARK(AtLayer)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GdalTranslateVrt)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeBlobsInProcess)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeBlobsDjpeg)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Reprojected)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GdalwarpVrt)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
// The count is fixed at three, as each iteration has to build the overview for a new text.
BENCHMARK(ThreeBandsStretchFirst)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ThreeBandsStretchCached)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
