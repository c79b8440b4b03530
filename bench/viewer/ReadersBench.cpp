// The viewer's ini reader against GLib's key-file parser on a model
// description of 10 000 tile sections (CR LF, about 3 MB), section look-ups,
// the compact tiled-TIN reader, and the worker-thread hand-off against a
// plain condition-variable ping-pong.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MemoryIniFile.h"
#include "Thread.h"

namespace {

// A tiled model description: section "ALL" and 100 x 100 element sections.
const std::string& ModelText()
{
    // Built on the first call and kept for the whole process, so all the benchmarks parse
    // identical text.
    static const std::string text = [] {
        std::string t = "[ALL]\r\nElementsX=100\r\nElementsY=100\r\nXMin=1500000.0\r\nYMin=4800000.0\r\n"
                        "XMax=1600000.0\r\nYMax=4900000.0\r\nTolerance=0.5\r\nBlobSize=1000\r\n";
        char line[160];
        for (int i = 0; i < 100; ++i)
            for (int j = 0; j < 100; ++j) {
                const double x = 1500000.0 + 1000.0 * i, y = 4800000.0 + 1000.0 * j;
                std::snprintf(line, sizeof line, "[El_%d_%d]\r\n", i, j);
                t += line;
                std::snprintf(line, sizeof line, "XMin=%.6f\r\nYMin=%.6f\r\nXMax=%.6f\r\nYMax=%.6f\r\n", x, y,
                              x + 1000.0, y + 1000.0);
                t += line;
                std::snprintf(line, sizeof line, "ZMin=%.4f\r\nZMax=%.4f\r\n", 12.5 + i * 0.37, 812.25 + j * 1.13);
                t += line;
                const char* suffix[5] = {"", "_1", "_2", "_3", "_4"};
                for (int k = 0; k < 5; ++k) {
                    // Each step halves the counts: 20000, 10000, 5000, 2500, 1250 points and 39000
                    // down to 2437 triangles. The first suffix is empty, which gives the plain key
                    // names.
                    std::snprintf(line, sizeof line, "NPoints%s=%d\r\nNTriangles%s=%d\r\n", suffix[k],
                                  20000 >> k, suffix[k], 39000 >> k);
                    t += line;
                }
                t += "Texture=Texture\\JPGmid\\X" + std::to_string(i) + "Y" + std::to_string(j) + "_0.jpg\r\n";
            }
        return t;
    }();
    return text;
}

void BM_MemoryIniLoadFromBuffer(benchmark::State& state)
{
    const std::string& text = ModelText();
    CByteArray buffer;
    for (auto _ : state) {
        // The parse terminates the text in place: a fresh copy each time,
        // counted in the time (GLib's parser copies its lines too).
        buffer.vec().assign(text.begin(), text.end());
        // Made anew in every iteration, so setting up and tearing down the reader is timed, as
        // g_key_file_new and g_key_file_free are on GLib's side.
        CMemoryIniFile ini;
        if (!ini.LoadFromBuffer(buffer)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(ini.GetSectionCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    // A constant that follows from the text: one "ALL" section plus 100 x 100 elements. It has to
    // change with ModelText().
    state.counters["sections"] = 10001;
}
BENCHMARK(BM_MemoryIniLoadFromBuffer)->Unit(benchmark::kMillisecond);

void BM_GKeyFileLoadFromData(benchmark::State& state)
{
    const std::string& text = ModelText();
    for (auto _ : state) {
        GKeyFile* file = g_key_file_new();
        // GLib expects the error pointer to be null on entry and sets it only on failure. The
        // message belongs to the error, so it is passed on before the error is freed.
        GError* error = nullptr;
        if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &error)) {
            state.SkipWithError(error ? error->message : "load failed");
            if (error) g_error_free(error);
        }
        g_key_file_free(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GKeyFileLoadFromData)->Unit(benchmark::kMillisecond);

struct Probe {
    std::string section, key;
};

// Look-ups spread over the first `side` x `side` elements.
std::vector<Probe> Probes(int side)
{
    // A fixed seed gives the same sequence on every call, so both readers answer the same
    // questions.
    std::vector<Probe> v;
    std::mt19937 rng(7);
    // The last key exists in no section, so about one look-up in seven is a miss.
    const char* keys[] = {"XMin", "YMax", "ZMin", "NPoints_2", "NTriangles", "Texture", "Missing"};
    // The number must stay a power of two, because the callers wrap around with k & 4095.
    for (int k = 0; k < 4096; ++k) {
        const int i = static_cast<int>(rng() % side), j = static_cast<int>(rng() % side);
        v.push_back({"El_" + std::to_string(i) + "_" + std::to_string(j), keys[rng() % 7]});
    }
    return v;
}

void BM_MemoryIniReadSection(benchmark::State& state)
{
    CByteArray buffer;
    buffer.vec().assign(ModelText().begin(), ModelText().end());
    CMemoryIniFile ini;
    // Parsed once before the loop, so only look-ups are timed.
    ini.LoadFromBuffer(buffer);
    const auto probes = Probes(static_cast<int>(state.range(0)));
    CString value;
    size_t k = 0;
    for (auto _ : state) {
        const Probe& p = probes[k++ & 4095];
        benchmark::DoNotOptimize(ini.ReadSection(p.section.c_str(), p.key.c_str(), value));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// With 4 the probes keep returning to 16 sections; with 100 they spread over all 10,000, which
// shows what locality is worth.
BENCHMARK(BM_MemoryIniReadSection)->Arg(4)->Arg(100);

// The tile builders' pattern: element after element, the keys of each.
const char* const kTileKeys[] = {"XMin", "YMin", "XMax", "YMax", "ZMin", "ZMax", "NPoints", "NPoints_1",
                                 "NPoints_2", "NPoints_3", "NPoints_4", "NTriangles", "NTriangles_1",
                                 "NTriangles_2", "NTriangles_3", "NTriangles_4"};

void BM_MemoryIniReadSectionTileOrder(benchmark::State& state)
{
    CByteArray buffer;
    buffer.vec().assign(ModelText().begin(), ModelText().end());
    CMemoryIniFile ini;
    ini.LoadFromBuffer(buffer);
    CString value;
    char section[32];
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            for (int j = 0; j < 100; ++j) {
                // Building the section name falls inside the timing, the same in both tile-order
                // benchmarks, so it weighs equally on each. The longest name, El_99_99, is well
                // within the buffer.
                std::snprintf(section, sizeof section, "El_%d_%d", i, j);
                for (const char* key : kTileKeys) benchmark::DoNotOptimize(ini.ReadSection(section, key, value));
            }
    }
    // One iteration walks the whole model: 10,000 sections x 16 keys = 160,000 look-ups.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000 * 16);
}
BENCHMARK(BM_MemoryIniReadSectionTileOrder)->Unit(benchmark::kMillisecond);

void BM_GKeyFileGetValueTileOrder(benchmark::State& state)
{
    GKeyFile* file = g_key_file_new();
    g_key_file_load_from_data(file, ModelText().data(), ModelText().size(), G_KEY_FILE_NONE, nullptr);
    char section[32];
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            for (int j = 0; j < 100; ++j) {
                std::snprintf(section, sizeof section, "El_%d_%d", i, j);
                for (const char* key : kTileKeys) {
                    // GLib returns a newly allocated copy that the caller must free, so each
                    // look-up here pays for an allocation and its release.
                    gchar* value = g_key_file_get_value(file, section, key, nullptr);
                    benchmark::DoNotOptimize(value);
                    g_free(value);
                }
            }
    }
    g_key_file_free(file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000 * 16);
}
BENCHMARK(BM_GKeyFileGetValueTileOrder)->Unit(benchmark::kMillisecond);

void BM_GKeyFileGetValue(benchmark::State& state)
{
    GKeyFile* file = g_key_file_new();
    g_key_file_load_from_data(file, ModelText().data(), ModelText().size(), G_KEY_FILE_NONE, nullptr);
    const auto probes = Probes(static_cast<int>(state.range(0)));
    size_t k = 0;
    for (auto _ : state) {
        const Probe& p = probes[k++ & 4095];
        gchar* value = g_key_file_get_value(file, p.section.c_str(), p.key.c_str(), nullptr);
        benchmark::DoNotOptimize(value);
        // For the key that is missing the look-up returns null, which g_free accepts.
        g_free(value);
    }
    g_key_file_free(file);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GKeyFileGetValue)->Arg(4)->Arg(100);

// A compact description of n elements with distinct keys.
CByteArray CompactDescription(int n)
{
    CByteArray b;
    // Layout: a 112-byte header, a 4-byte element count, then 80 bytes per element. For n = 2500
    // that makes 116 + 200,000 = 200,116 bytes.
    b.vec().resize(116 + 80 * static_cast<size_t>(n));
    CTinInfoHeader header;
    header.ElementsX = 256;
    // Records are copied bytewise because the elements start at offset 116, which is not a
    // multiple of eight.
    std::memcpy(b.GetData(), &header, 112);
    std::memcpy(b.GetData() + 112, &n, 4);
    for (int k = 0; k < n; ++k) {
        CTinInfoElement e;
        e.I = static_cast<uint8_t>(k % 256);
        e.J = static_cast<uint8_t>(k / 256);
        e.XMin = k;
        e.NPoints[0] = static_cast<uint16_t>(k);
        std::memcpy(b.GetData() + 116 + 80 * static_cast<size_t>(k), &e, 80);
    }
    return b;
}

void BM_ReadTinInfo(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const CByteArray buffer = CompactDescription(n);
    CThread loader;  // not started: its throttle is consulted, as on a loading thread
    // One reader serves all iterations, so each pass reads the description into an object that
    // already holds the previous one.
    CMemoryIniFile ini;
    for (auto _ : state) {
        if (!ini.ReadTinInfo(&loader, buffer)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(ini.GetTinInfoElements().GetData());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
// The larger size is the most elements that two one-byte indexes can tell apart.
BENCHMARK(BM_ReadTinInfo)->Arg(2500)->Arg(65536)->Unit(benchmark::kMicrosecond);

// One hand-off: the requester wakes the suspended worker and waits for its
// answer. Between hand-offs (outside the timing) it waits until the worker
// has suspended itself again, as a manager's thread has when new work comes.
void BM_ThreadHandOff(benchmark::State& state)
{
    // Everything the two threads share lives in this one local object. Run is static because the
    // thread is started with a plain function and a single pointer, through which it gets back to
    // the object.
    struct Shared {
        CThread thread;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        static unsigned Run(void* p)
        {
            auto* s = static_cast<Shared*>(p);
            while (!s->thread.IsStopping()) {
                {
                    // The flag is set under the mutex, which is released before the notification
                    // so that the woken requester does not run straight into a held lock.
                    std::lock_guard<std::mutex> lock(s->m);
                    s->done = true;
                }
                s->cv.notify_one();
                // The worker puts itself to sleep after every answer; when resumed it goes back to
                // the loop condition, where it also notices a request to stop.
                s->thread.Suspend();
            }
            return 0;
        }
    } w;
    w.thread.Create(&Shared::Run, &w);
    for (auto _ : state) {
        state.PauseTiming();
        while (!w.thread.IsSuspended()) std::this_thread::yield();
        state.ResumeTiming();
        // Comes after the wait for the suspended state, so there is a sleeping worker to wake.
        w.thread.Resume();
        std::unique_lock<std::mutex> lock(w.m);
        // The predicate is tested before sleeping, so an answer given before the requester gets
        // here is not lost, and a spurious wake-up does not end the wait.
        w.cv.wait(lock, [&] { return w.done; });
        w.done = false;
    }
    while (!w.thread.IsSuspended()) std::this_thread::yield();
    // The worker holds a pointer to w, a local of this function, so it is ended before w goes out
    // of scope.
    w.thread.Terminate();
}
BENCHMARK(BM_ThreadHandOff)->UseRealTime();

void BM_CondvarPingPong(benchmark::State& state)
{
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 1: worker's turn, 0: requester's, -1: stop
    std::thread worker([&] {
        // Held for the worker's whole life except inside wait, so each of its turns runs under the
        // mutex.
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return turn != 0; });
            if (turn < 0) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        // The same timing pauses as the hand-off above, with nothing to wait for.
        state.PauseTiming();
        state.ResumeTiming();
        std::unique_lock<std::mutex> lock(m);
        turn = 1;
        // Notified with the mutex still held; the worker can go on only when the wait below
        // releases it. That wait returns once the worker has set turn back to 0.
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the mutex so that the change cannot slip in between the worker's test of turn
        // and its going to sleep, which would leave join waiting for good.
        turn = -1;
    }
    cv.notify_all();
    // Needed before the locals the worker refers to disappear; destroying a std::thread that is
    // still joinable would also terminate the program.
    worker.join();
}
BENCHMARK(BM_CondvarPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
