// The tile loaders' own work, without the transfer:
//  - unzip and mesh build of a 65 x 65-vertex tile archive (tiles per
//    second), beside `unzip -p` of the same entry from the same archive;
//  - one 512 x 512 texture level through each form: the zipped S3TC drape
//    buffer unpacked, a JPEG and a lossless ".bin" code-stream decoded
//    through a map-control instance and built into the level's buffer,
//    beside `djpeg` on the same JPEG and `opj_decompress` on the same
//    code-stream.
// The outside tools run as processes, so their times include a process
// start; they are there to show the order of magnitude of the decoders.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "DemoModel.h"
#include "FotrixCtrl.h"
#include "Qzimage.h"
#include "QzzipArchive.h"
#include "SceneExtents.h"
#include "TextureBuffer.h"
#include "scene/Mesh.h"
#include "scene/TileLoaderSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTextureSide = 512;

// Prepares each input twice, as bytes in memory for the loaders and as files in the folder for the
// outside tools. The folder has to exist before the first Zip call, since the archives are written
// there and read back.
struct Fixture {
    fs::path folder;
    CByteArray meshZip, driZip, jpeg, bin;
    demoterritory::ModelPlan plan;
    CSceneExtents scene;

    Fixture()
    {
        folder = fs::temp_directory_path() / ("tile_loader_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        plan.name = "B";
        plan.x0 = 600000;
        plan.y0 = 3930000;
        plan.size = 900;
        plan.samples = 65;
        // A tilted plane, 0 at the south-west corner and 9 + 18 = 27 at the far corner of the
        // 900-unit model, so it stays inside the scene's height range of 0 to 100.
        plan.height = [](double x, double y) { return 0.01 * (x - 600000) + 0.02 * (y - 3930000); };
        scene.SetExtents(plan.x0, plan.y0, 0, plan.x0 + 900, plan.y0 + 900, 100);
        scene.Calculate();
        // The tile covers 56.25 units a side, one sixteenth of the model's 900.
        const std::vector<uint8_t> block = demoterritory::TileMeshBlock(plan, plan.x0, plan.y0, plan.x0 + 56.25,
                                                                       plan.y0 + 56.25);
        Zip("mesh.zip", "EL_0_0.TSI", block, meshZip);

        // A picture with texture in it, so the codecs have work to do.
        std::vector<uint8_t> rgb(size_t(kTextureSide) * kTextureSide * 3);
        for (int y = 0; y < kTextureSide; ++y)
            for (int x = 0; x < kTextureSide; ++x) {
                uint8_t* p = &rgb[(size_t(y) * kTextureSide + x) * 3];
                // The three channels follow different patterns and wrap at 256. Pixel x = 10, y =
                // 20 gets 50 ^ 5 = 55, 110 >> 1 = 55 and 200 >> 6 = 3.
                p[0] = uint8_t((x * 3 + y) ^ (y >> 2));
                p[1] = uint8_t((x + y * 5) >> 1);
                p[2] = uint8_t((x * y) >> 6);
            }
        CByteArray s3tc;
        BuildS3TCTextureBuffer(rgb.data(), kTextureSide, kTextureSide, s3tc, FALSE);
        Zip("level.dri.zip", "X0Y0_2.dri", s3tc.vec(), driZip);
        QzimageHandle img = Qzimage_New();
        Qzimage_Create(img, kTextureSide, kTextureSide, 24);
        for (int y = 0; y < kTextureSide; ++y)
            for (int x = 0; x < kTextureSide; ++x) {
                const uint8_t* p = &rgb[(size_t(y) * kTextureSide + x) * 3];
                // Rows are turned over on the way in: row 0 of rgb goes to row 511 of the image.
                Qzimage_SetRGB(img, x, kTextureSide - 1 - y, p[0], p[1], p[2]);
            }
        // Sized for the largest stream the image can give, so one buffer serves both encodings.
        std::vector<uint8_t> bytes(size_t(Qzimage_StreamMaxSize(img)));
        for (auto [type, quality, out, name] :
             {std::tuple{1, 90, &jpeg, "level.jpg"}, std::tuple{15, 65536, &bin, "level.j2k"}}) {
            // The size goes in as the room available and comes back as the stream's length. It is
            // set afresh on each pass, because the first encoding leaves its own length in it.
            int size = int(bytes.size());
            Qzimage_Image2Stream(img, bytes.data(), &size, type, quality);
            out->vec().assign(bytes.begin(), bytes.begin() + size);
            std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
        }
        Qzimage_Delete(img);
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // Writes a one-entry archive and reads the finished file back, so the loader and the outside
    // tool work on identical bytes.
    void Zip(const char* file, const char* entry, const std::vector<uint8_t>& bytes, CByteArray& out)
    {
        std::string error;
        demoterritory::WriteZip((folder / file).string(), {{entry, bytes}}, &error);
        std::ifstream in(folder / file, std::ios::binary);
        out.vec().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Path(const char* name) const { return (folder / name).string(); }
};

Fixture& F()
{
    static Fixture f;
    return f;
}

// Each iteration starts a shell and waits for it to end. A non-zero exit status stops the run and
// puts the command into the message, which is also what happens when the tool is not installed.
void RunTool(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
}

void BM_MeshArchive65(benchmark::State& state)
{
    Fixture& f = F();
    // The frames nest from the same south-west corner, each four times as wide as the last: 56.25,
    // 225 and 900. The top edge is y0 plus the side. The 900 frame is passed for the two oldest
    // ancestors alike.
    const double extent[6] = {f.plan.x0, f.plan.y0, 0, f.plan.x0 + 56.25, f.plan.y0 + 56.25, 100};
    const double own[4] = {f.plan.x0, f.plan.y0 + 56.25, 56.25, 56.25};
    const double parent[4] = {f.plan.x0, f.plan.y0 + 225, 225, 225};
    const double grand[4] = {f.plan.x0, f.plan.y0 + 900, 900, 900};
    CMesh mesh;
    for (auto _ : state) {
        // A new array in each pass makes its allocation part of the time, along with the unzip and
        // the mesh build.
        CByteArray block;
        CQzzipArchive::ExtractFile(f.meshZip, 0, block, nullptr);
        if (!mesh.CreateWithGrandGrandFather(&f.scene, block, TRUE, extent, own, parent, grand, TRUE, grand)) {
            state.SkipWithError("mesh not built");
            break;
        }
    }
    // A rate counter is divided by the elapsed time, so 5000 iterations in 2 s show as 2500 tiles
    // per second.
    state.counters["tiles/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeshArchive65)->Unit(benchmark::kMicrosecond);

void BM_UnzipPSameEntry(benchmark::State& state)
{
    RunTool(state, "unzip -p '" + F().Path("mesh.zip") + "' EL_0_0.TSI > /dev/null");
    state.counters["tiles/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time is needed for the outside tools: their work is done in a child process, whose CPU time
// is not charged to this one.
BENCHMARK(BM_UnzipPSameEntry)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TextureLevelDri(benchmark::State& state)
{
    for (auto _ : state) {
        CByteArray buffer;
        // The entry is already an S3TC texture buffer, so unpacking it is the whole job, with no
        // picture to decode.
        CQzzipArchive::ExtractFile(F().driZip, 0, buffer, nullptr);
        benchmark::DoNotOptimize(buffer.GetData());
    }
}
BENCHMARK(BM_TextureLevelDri)->Unit(benchmark::kMillisecond);

// Runs both picture forms through the same two steps, with bin choosing the decoder's path. The
// control is made once outside the loop, so its construction is not timed. The build runs only
// after a successful decode, as it needs the pixels and size that the decode fills in.
void TextureLevelPicture(benchmark::State& state, const CByteArray& bytes, bool bin)
{
    CFotrixCtrl fotrix;
    for (auto _ : state) {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        CByteArray buffer;
        if (!DecodeLoaderPicture(&fotrix, bytes, bin, rgb, w, h) || !BuildLoaderTextureBuffer(rgb, w, h, 0, buffer)) {
            state.SkipWithError("not decoded");
            break;
        }
    }
}

void BM_TextureLevelJpeg(benchmark::State& state) { TextureLevelPicture(state, F().jpeg, false); }
BENCHMARK(BM_TextureLevelJpeg)->Unit(benchmark::kMillisecond);

void BM_DjpegSameJpeg(benchmark::State& state)
{
    RunTool(state, "djpeg -outfile /dev/null '" + F().Path("level.jpg") + "'");
}
BENCHMARK(BM_DjpegSameJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureLevelBin(benchmark::State& state) { TextureLevelPicture(state, F().bin, true); }
BENCHMARK(BM_TextureLevelBin)->Unit(benchmark::kMillisecond);

void BM_OpjDecompressSameCodeStream(benchmark::State& state)
{
    // The decoded picture goes to a real file in the fixture's folder, so this time includes
    // writing it, unlike the djpeg run, which discards its output. Each iteration uses the same
    // path, and the folder's removal clears it away.
    const std::string out = F().Path("out.ppm");
    RunTool(state, "opj_decompress -quiet -i '" + F().Path("level.j2k") + "' -o '" + out + "' > /dev/null 2>&1");
}
BENCHMARK(BM_OpjDecompressSameCodeStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
