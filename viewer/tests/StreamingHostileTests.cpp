// The downloaders against a misbehaving project server on 127.0.0.1: bodies
// that drip, stall, are cut, lie about their length, never end, or redirect
// to themselves. Checked: nothing bad is cached, the requests per file are
// bounded by the back-off, a stop ends a transfer in flight at once, and the
// file loads once the server behaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Clock.h"
#include "HostIni.h"
#include "HttpGet.h"
#include "HttpTestServer.h"
#include "PrivateProfile.h"
#include "Qzimage.h"
#include "Server.h"
#include "StreamingHttp.h"
#include "Thread.h"
#include "WebGrab.h"

namespace fs = std::filesystem;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;
using Clock = std::chrono::steady_clock;

namespace {

const char* kAgent = "Vortana3D tests";

std::string Text(const CByteArray& a) { return std::string(a.GetData(), a.GetData() + a.GetSize()); }

void PutLe(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A whole zip archive of one stored entry (CRC left 0: only the structure
// is looked at on the way in).
std::string Zip(const std::string& content)
{
    const std::string name = "El_0_0.TS3";
    const auto size = static_cast<uint32_t>(content.size());
    std::string z;
    PutLe(z, 0x04034b50u, 4);
    PutLe(z, 20, 2);
    PutLe(z, 0, 4);
    PutLe(z, 0, 4);
    PutLe(z, 0, 4);
    PutLe(z, size, 4);
    PutLe(z, size, 4);
    PutLe(z, static_cast<uint32_t>(name.size()), 2);
    PutLe(z, 0, 2);
    z += name + content;
    const auto dirAt = static_cast<uint32_t>(z.size());
    PutLe(z, 0x02014b50u, 4);
    PutLe(z, 0x00140014u, 4);
    PutLe(z, 0, 4);
    PutLe(z, 0, 4);
    PutLe(z, 0, 4);
    PutLe(z, size, 4);
    PutLe(z, size, 4);
    PutLe(z, static_cast<uint32_t>(name.size()), 2);
    PutLe(z, 0, 4);
    PutLe(z, 0, 4);
    PutLe(z, 0, 4);
    PutLe(z, 0, 4);
    z += name;
    const auto dirSize = static_cast<uint32_t>(z.size()) - dirAt;
    PutLe(z, 0x06054b50u, 4);
    PutLe(z, 0, 4);
    PutLe(z, 0x00010001u, 4);
    PutLe(z, dirSize, 4);
    PutLe(z, dirAt, 4);
    PutLe(z, 0, 2);
    return z;
}

enum class Mode { Good, LongerLength, ShorterLengthCut, Cut, Redirect, Endless, Stall, Drip };

// One archive served in the mode set, counting its requests.
struct HostileServer {
    std::string archive = Zip(std::string(20000, 't'));
    std::atomic<Mode> mode{Mode::Good};
    std::atomic<int> requests{0};
    HttpTestServer http{[this](const HttpRequest& r) {
        ++requests;
        HttpReply rep;
        rep.body = archive;
        switch (mode.load()) {
        case Mode::Good:
            break;
        case Mode::LongerLength:
            rep.announcedLength = static_cast<long long>(archive.size()) + 500;
            break;
        case Mode::ShorterLengthCut:
            rep.body = archive.substr(0, archive.size() - 300);
            break;
        case Mode::Cut:
            rep.cutAfter = 7000;
            break;
        case Mode::Redirect:
            rep.status = 302;
            rep.body.clear();
            rep.headers.push_back({"Location", r.path});
            break;
        case Mode::Endless:
            rep.generatedBytes = HttpReply::kEndless;
            break;
        case Mode::Stall:
            rep.stall = true;
            break;
        case Mode::Drip:
            rep.pieceSize = 10;
            rep.pieceDelay = std::chrono::milliseconds(200);
            break;
        }
        return rep;
    }};
};

// Short time-outs so that failures come quickly; restored afterwards.
struct QuickTimeouts {
    QuickTimeouts()
    {
        HttpGetSettings s = GetHttpGetSettings();
        s.connectTimeoutMs = 2000;
        s.receiveTimeoutMs = 1000;
        s.deadlineMs = 2000;
        SetHttpGetSettings(s);
    }
    ~QuickTimeouts() { ResetHttpGetSettings(); }
};

// The body bound of one kind, set for the test and cleared afterwards.
struct KindBound {
    std::string key;
    KindBound(int kind, const char* kb) : key(std::string("MaxDownloadKB") + WebGrabKindName(kind).c_str())
    {
        vortana::ProfileWriteString(HostIniWritePath("Vortana3D.ini"), "Vortana3D", key.c_str(), kb);
    }
    ~KindBound() { vortana::ProfileWriteString(HostIniWritePath("Vortana3D.ini"), "Vortana3D", key.c_str(), ""); }
};

}  // namespace

TEST(StreamingHostile, ZipCheckTellsWholeArchivesFromCutOrPaddedOnes)
{
    const std::string z = Zip("abc");
    const auto* p = reinterpret_cast<const uint8_t*>(z.data());
    EXPECT_TRUE(streaming::IsWholeZip(p, z.size()));
    EXPECT_FALSE(streaming::IsWholeZip(p, z.size() - 1));
    EXPECT_FALSE(streaming::IsWholeZip(p, z.size() - 40));
    const std::string padded = z + "junk";
    EXPECT_FALSE(streaming::IsWholeZip(reinterpret_cast<const uint8_t*>(padded.data()), padded.size()));
    const std::string shifted = "xx" + z;  // its directory is not where it says
    EXPECT_FALSE(streaming::IsWholeZip(reinterpret_cast<const uint8_t*>(shifted.data()), shifted.size()));
    EXPECT_FALSE(streaming::IsWholeZip(p, 0));
    EXPECT_TRUE(streaming::IsZipAddress("http://h:1/a/El_1_2.TS3.ZIP"));
    EXPECT_TRUE(streaming::IsZipAddress("http://h:1/a/b.zip?x=1"));
    EXPECT_FALSE(streaming::IsZipAddress("http://h:1/a/b.bin"));
}

TEST(StreamingHostile, BadRepliesAreNeverCachedAndBackOffBoundsTheRequests)
{
    QuickTimeouts quick;
    KindBound bound(WEBGRAB_TS3, "64");
    EXPECT_EQ(WebGrabKindBodyLimit(WEBGRAB_TS3), 64 * 1024);
    struct Case {
        Mode mode;
        const char* what;
        int hopsPerTry;  // requests one try makes
    };
    const Case cases[] = {
        {Mode::LongerLength, "a length longer than the body", 1},
        {Mode::ShorterLengthCut, "an archive cut to a length announced short", 1},
        {Mode::Cut, "a body cut mid-way", 1},
        {Mode::Redirect, "a redirect to itself", 11},
        {Mode::Endless, "an endless body past the kind's bound", 1},
    };
    // The cases run side by side, each with its own server and thread.
    auto run = [](const Case& c) {
        SCOPED_TRACE(c.what);
        HostileServer hostile;
        hostile.mode = c.mode;
        CServer server;
        ASSERT_TRUE(server.Connect((hostile.http.BaseUrl() + "/p").c_str(), nullptr));
        CThread thread;
        ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS3, kAgent, nullptr));
        CByteArray data;
        // A loader asking every 10 ms for 2 s, as a frame loop does.
        const auto end = Clock::now() + std::chrono::seconds(2);
        int answered = 0;
        while (Clock::now() < end) {
            answered += server.DownloadEx(&thread, &data, "14_17\\TS3\\El_0_0.ZIP") ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(data.GetSize(), 0);
        EXPECT_FALSE(server.IsCached(&thread, "14_17\\TS3\\El_0_0.ZIP"));
        // Tries at 0, 0.5 s and 1.5 s (each with its one retry), whatever
        // the 200 asks made.
        EXPECT_LE(hostile.requests.load(), 6 * c.hopsPerTry);
        EXPECT_GE(hostile.requests.load(), 2);
        EXPECT_GT(server.BackOffRemainingMs(server.GetFullAddress("14_17\\TS3\\El_0_0.ZIP")), 0);

        // The server behaves: the file arrives once the delay has passed,
        // whole, and is cached as served.
        hostile.mode = Mode::Good;
        const auto wait = server.BackOffRemainingMs(server.GetFullAddress("14_17\\TS3\\El_0_0.ZIP"));
        EXPECT_FALSE(server.DownloadEx(&thread, &data, "14_17\\TS3\\El_0_0.ZIP"));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait + 20));
        ASSERT_TRUE(server.DownloadEx(&thread, &data, "14_17\\TS3\\El_0_0.ZIP"));
        EXPECT_EQ(Text(data), hostile.archive);
        EXPECT_TRUE(server.IsCached(&thread, "14_17\\TS3\\El_0_0.ZIP"));
        const std::string cached = thread.GetDownloader()->GetCachePath(server.GetFullAddress("14_17\\TS3\\El_0_0.ZIP")).c_str();
        std::ifstream in(cached, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), hostile.archive);
        EXPECT_EQ(server.BackOffRemainingMs(server.GetFullAddress("14_17\\TS3\\El_0_0.ZIP")), 0);
        std::error_code ec;
        fs::remove(cached, ec);
    };
    std::vector<std::thread> runs;
    for (const Case& c : cases) runs.emplace_back(run, std::cref(c));
    for (auto& t : runs) t.join();
}

TEST(StreamingHostile, DelaysGrowToTheirCapAndABrokenCachedArchiveIsFetchedAgain)
{
    HostileServer hostile;
    hostile.mode = Mode::Cut;
    CServer server;
    ASSERT_TRUE(server.Connect((hostile.http.BaseUrl() + "/p").c_str(), nullptr));
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS3, kAgent, nullptr));
    const CString address = server.GetFullAddress("a.zip");
    CByteArray data;
    // Connecting again forgets the delays.
    EXPECT_FALSE(server.DownloadUrl(&thread, &data, address));
    EXPECT_GT(server.BackOffRemainingMs(address), 0);
    ASSERT_TRUE(server.Connect((hostile.http.BaseUrl() + "/p").c_str(), nullptr));
    EXPECT_EQ(server.BackOffRemainingMs(address), 0);
    // Failures one after another, each tried once its delay ran out: 0.5,
    // 1, 2 s ... (up to kBackOffCapMs).
    std::vector<long long> delays;
    for (int i = 0; i < 3; ++i) {
        const long long wait = server.BackOffRemainingMs(address);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait + 10));
        EXPECT_FALSE(server.DownloadUrl(&thread, &data, address));
        delays.push_back(server.BackOffRemainingMs(address));
    }
    EXPECT_NEAR(delays[0], 500, 100);
    EXPECT_NEAR(delays[1], 1000, 100);
    EXPECT_NEAR(delays[2], 2000, 100);

    // A broken archive already in the cache is dropped and fetched again.
    hostile.mode = Mode::Good;
    ASSERT_TRUE(server.Connect((hostile.http.BaseUrl() + "/p").c_str(), nullptr));
    const std::string path = thread.GetDownloader()->GetCachePath(address).c_str();
    {
        std::ofstream out(path, std::ios::binary);
        out << hostile.archive.substr(0, 5000);
    }
    const int before = hostile.requests.load();
    ASSERT_TRUE(server.DownloadUrl(&thread, &data, address));
    EXPECT_EQ(Text(data), hostile.archive);
    EXPECT_EQ(hostile.requests.load(), before + 1);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), hostile.archive);
    std::error_code ec;
    fs::remove(path, ec);
}

namespace {
struct Job {
    CServer* server = nullptr;
    CThread* thread = nullptr;
    std::atomic<bool> finished{false};
    BOOL ok = TRUE;
};
unsigned RunJob(void* p)
{
    auto* job = static_cast<Job*>(p);
    CByteArray data;
    job->ok = job->server->DownloadEx(job->thread, &data, "14_17\\TS3\\El_0_0.ZIP");
    job->finished = true;
    return 0;
}
}  // namespace

TEST(StreamingHostile, StoppingEndsATransferInFlightWithinASecond)
{
    for (Mode mode : {Mode::Stall, Mode::Drip}) {
        for (bool withDownloader : {true, false}) {
            SCOPED_TRACE(std::string(mode == Mode::Stall ? "stall" : "drip") +
                         (withDownloader ? ", downloader" : ", direct"));
            HostileServer hostile;
            hostile.mode = mode;
            CServer server;
            ASSERT_TRUE(server.Connect((hostile.http.BaseUrl() + "/p").c_str(), nullptr));
            CThread thread;
            if (withDownloader) {
                ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS3, kAgent, nullptr));
            }
            Job job;
            job.server = &server;
            job.thread = &thread;
            ASSERT_TRUE(thread.Create(RunJob, &job));
            ASSERT_TRUE(thread.Resume());
            const auto asked = Clock::now() + std::chrono::seconds(3);
            while (hostile.requests.load() == 0 && Clock::now() < asked)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_GT(hostile.requests.load(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(job.finished.load());
            const auto t0 = Clock::now();
            thread.Terminate();
            const auto took = Clock::now() - t0;
            EXPECT_LT(took, std::chrono::milliseconds(1000));
            EXPECT_TRUE(job.finished.load());
            EXPECT_FALSE(job.ok);
            // One request only: a stop is no failure to retry.
            EXPECT_EQ(hostile.requests.load(), 1);
            if (withDownloader) {
                EXPECT_FALSE(server.IsCached(&thread, "14_17\\TS3\\El_0_0.ZIP"));
            }
            EXPECT_EQ(server.BackOffRemainingMs(server.GetFullAddress("14_17\\TS3\\El_0_0.ZIP")), 0);
        }
    }
}

// A missing archive form (the children's archive of a publication that holds
// one archive per tile, a level a static server does not have) is asked once
// per connection however often the tiles ask for it, from any thread; an
// error status is no answer about the file and stays under the back-off; an
// HTML error page served with 200 is no archive and is never cached.
TEST(StreamingHostile, NotFoundIsAskedOncePerConnectionOtherErrorsBackOff)
{
    QuickTimeouts quick;
    struct Case {
        int status;
        const char* body;
        bool absent;
        int minRequests, maxRequests;  // over 1.5 s of asking
    } cases[] = {
        {404, "<html><body>File not found</body></html>", true, 1, 1},
        {410, "", true, 1, 1},
        // 0, 0.5 and 1.5 s, each with its one retry.
        {500, "<html><body>Internal error</body></html>", false, 2, 6},
        {200, "<!DOCTYPE html><html><body>Not here</body></html>", false, 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::atomic<int> requests{0};
        HttpTestServer http([&](const HttpRequest&) {
            ++requests;
            HttpReply rep;
            rep.status = c.status;
            rep.body = c.body;
            return rep;
        });
        CServer server;
        ASSERT_TRUE(server.Connect((http.BaseUrl() + "/p").c_str(), nullptr));
        CThread a, b;
        ASSERT_TRUE(a.CreateDownloader(WEBGRAB_TS3, kAgent, nullptr));
        ASSERT_TRUE(b.CreateDownloader(WEBGRAB_TS3, kAgent, nullptr));
        const char* path = "14_17\\14_17\\TS2\\El_3_1.ZIP";
        CByteArray data;
        const auto end = Clock::now() + std::chrono::milliseconds(1500);
        int answered = 0;
        while (Clock::now() < end) {
            answered += server.DownloadEx(&a, &data, path) ? 1 : 0;
            answered += server.DownloadEx(&b, &data, path) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(answered, 0);
        EXPECT_GE(requests.load(), c.minRequests);
        EXPECT_LE(requests.load(), c.maxRequests);
        EXPECT_EQ(server.IsKnownAbsent(server.GetFullAddress(path)), c.absent);
        EXPECT_FALSE(server.IsCached(&a, path));
        EXPECT_FALSE(server.IsCached(&b, path));
        // A new connection (a project loaded again) asks once more.
        const int before = requests.load();
        ASSERT_TRUE(server.Connect((http.BaseUrl() + "/p").c_str(), nullptr));
        EXPECT_FALSE(server.IsKnownAbsent(server.GetFullAddress(path)));
        EXPECT_FALSE(server.DownloadEx(&a, &data, path));
        EXPECT_EQ(requests.load(), before + (c.absent ? 1 : 2));
    }
}

// A server that stops answering (its port closed): silent after a few
// downloads in a row without any reply, not after one; a server on the same
// port again answers the next download and the silence is over. A reply of
// any kind (a 404) also ends it, and a new connection starts afresh.
TEST(StreamingHostile, AServerThatStopsAnsweringIsSilentUntilItAnswersAgain)
{
    QuickTimeouts quick;
    auto answer = [](const HttpRequest& r) {
        HttpReply rep;
        if (r.path.find("missing") != std::string::npos) rep.status = 404;
        rep.body = "tile " + r.path;
        return rep;
    };
    auto first = std::make_unique<HttpTestServer>(answer);
    const int port = first->Port();
    CServer server;
    ASSERT_TRUE(server.Connect((first->BaseUrl() + "/p").c_str(), nullptr));
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS2, kAgent, nullptr));
    CByteArray data;
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "a.TS2"));
    EXPECT_FALSE(server.IsServerSilent());
    first.reset();  // the server is gone: connections are refused
    for (int i = 0; i < CServer::kSilentAfter; ++i) {
        EXPECT_FALSE(server.IsServerSilent()) << i;
        EXPECT_FALSE(server.DownloadEx(&thread, &data, ("t" + std::to_string(i) + ".TS2").c_str()));
    }
    EXPECT_TRUE(server.IsServerSilent());
    // Back on the same port: the next download arrives and ends the silence.
    vortana::http::HttpServerOptions options;
    options.port = port;
    HttpTestServer again(answer, options);
    EXPECT_TRUE(server.IsServerSilent()) << "until it is asked";
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "b.TS2"));
    EXPECT_EQ(Text(data), "tile /p/b.TS2");
    EXPECT_FALSE(server.IsServerSilent());
    // A refusal is a reply as well.
    again.Stop();
    for (int i = 0; i < CServer::kSilentAfter; ++i) server.DownloadEx(&thread, &data, ("u" + std::to_string(i) + ".TS2").c_str());
    EXPECT_TRUE(server.IsServerSilent());
    HttpTestServer third(answer, options);
    EXPECT_FALSE(server.DownloadEx(&thread, &data, "missing.TS2"));
    EXPECT_FALSE(server.IsServerSilent());
    // Connecting again forgets a silence.
    third.Stop();
    for (int i = 0; i < CServer::kSilentAfter; ++i) server.DownloadEx(&thread, &data, ("v" + std::to_string(i) + ".TS2").c_str());
    EXPECT_TRUE(server.IsServerSilent());
    ASSERT_TRUE(server.Connect(("http://127.0.0.1:" + std::to_string(port) + "/p").c_str(), nullptr));
    EXPECT_FALSE(server.IsServerSilent());
}

// Whole files no loader can use: archives that unpack to far more than they
// hold, lead outside the model or lie about their entries, and picture
// code-streams whose header lies. They are neither kept in the disk cache
// nor taken from a local project; the good ones are.
namespace {

struct ZipEntry {
    std::string name;
    std::string data;
    uint16_t method = 0;
    int64_t unpacked = -1;  // -1: the data's size
};

// An archive of the entries (CRC left 0); an entry claiming more than 32
// bits gives its sizes in the 64-bit extra field.
std::string ZipOf(const std::vector<ZipEntry>& entries)
{
    std::string z, dir;
    for (const ZipEntry& e : entries) {
        const auto local = static_cast<uint32_t>(z.size());
        const uint64_t packed = e.data.size();
        const uint64_t unpacked = e.unpacked < 0 ? packed : static_cast<uint64_t>(e.unpacked);
        const bool wide = unpacked >= 0xFFFFFFFFull;
        PutLe(z, 0x04034b50u, 4);
        PutLe(z, 20, 2);
        PutLe(z, 0, 2);
        PutLe(z, e.method, 2);
        PutLe(z, 0, 4);
        PutLe(z, 0, 4);
        PutLe(z, static_cast<uint32_t>(packed), 4);
        PutLe(z, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(unpacked), 4);
        PutLe(z, static_cast<uint32_t>(e.name.size()), 2);
        PutLe(z, 0, 2);
        z += e.name + e.data;
        PutLe(dir, 0x02014b50u, 4);
        PutLe(dir, 0x00140014u, 4);
        PutLe(dir, 0, 2);
        PutLe(dir, e.method, 2);
        PutLe(dir, 0, 4);
        PutLe(dir, 0, 4);
        PutLe(dir, static_cast<uint32_t>(packed), 4);
        PutLe(dir, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(unpacked), 4);
        PutLe(dir, static_cast<uint32_t>(e.name.size()), 2);
        PutLe(dir, wide ? 12 : 0, 2);
        PutLe(dir, 0, 2);  // comment
        PutLe(dir, 0, 4);  // disk, internal attributes
        PutLe(dir, 0, 4);  // external attributes
        PutLe(dir, local, 4);
        dir += e.name;
        if (wide) {
            PutLe(dir, 0x0001, 2);
            PutLe(dir, 8, 2);
            PutLe(dir, static_cast<uint32_t>(unpacked), 4);
            PutLe(dir, static_cast<uint32_t>(unpacked >> 32), 4);
        }
    }
    const auto dirAt = static_cast<uint32_t>(z.size());
    z += dir;
    PutLe(z, 0x06054b50u, 4);
    PutLe(z, 0, 4);
    PutLe(z, static_cast<uint32_t>(entries.size()), 2);
    PutLe(z, static_cast<uint32_t>(entries.size()), 2);
    PutLe(z, static_cast<uint32_t>(dir.size()), 4);
    PutLe(z, dirAt, 4);
    PutLe(z, 0, 2);
    return z;
}

void PutBe(std::string& s, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The start of a code-stream (its size header) of w x h pixels and the
// given components, some coded bytes and its end marker.
std::string CodeStream(uint32_t w, uint32_t h, int components = 3, int lengthSlip = 0)
{
    std::string s = "\xFF\x4F\xFF\x51";
    PutBe(s, static_cast<uint32_t>(38 + 3 * components + lengthSlip), 2);
    PutBe(s, 0, 2);
    for (uint32_t v : {w, h, 0u, 0u, std::min(w, 512u), std::min(h, 512u), 0u, 0u}) PutBe(s, v, 4);
    PutBe(s, static_cast<uint32_t>(components), 2);
    for (int c = 0; c < components; ++c) s += std::string("\x07\x01\x01", 3);
    s += std::string(64, 'c');
    return s + "\xFF\xD9";
}

// A genuine lossless code-stream of the raster library.
std::string RealCodeStream()
{
    QzimageHandle img = Qzimage_New();
    EXPECT_TRUE(Qzimage_Create(img, 16, 8, 24));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) Qzimage_SetRGB(img, x, y, x * 16, y * 32, 99);
    std::string bytes(size_t(Qzimage_StreamMaxSize(img)), '\0');
    int size = int(bytes.size());
    EXPECT_TRUE(Qzimage_Image2Stream(img, reinterpret_cast<unsigned char*>(bytes.data()), &size, 15, 65536));
    bytes.resize(size_t(size));
    Qzimage_Delete(img);
    return bytes;
}

std::string Problem(const char* address, const std::string& bytes)
{
    return streaming::UnusableContent(address, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct ContentCase {
    const char* what;
    const char* file;  // the name it is served and stored under
    std::string bytes;
    std::string problem;  // "" for a usable file
};

std::vector<ContentCase> ContentCases()
{
    const std::string tile(5000, 't');
    const int64_t gb = int64_t(1) << 30;
    std::string noLocal = ZipOf({{"a.TS3", tile}});
    noLocal[0] = 'X';  // the entry's local header is gone; the directory stays
    std::string cut = CodeStream(256, 256);
    cut.resize(cut.size() - 2);
    return {
        {"a good archive", "good.zip", ZipOf({{"El_0_0.TS3", tile}, {"sub/El_0_1.TS3", tile}}), ""},
        {"a genuine code-stream", "good.bin", RealCodeStream(), ""},
        {"a code-stream of four components", "rgba.bin", CodeStream(2048, 2048, 4), ""},
        {"an archive unpacking to 2 GB", "bomb.zip", ZipOf({{"x.T3D", tile, 8, 2 * gb}}),
         "archive unpacking to more than 1073741824 bytes"},
        {"entries unpacking to 600 MB each", "bombs.zip",
         ZipOf({{"a.T3D", tile, 8, 600 << 20}, {"b.T3D", tile, 8, 600 << 20}}),
         "archive unpacking to more than 1073741824 bytes"},
        {"an entry claiming 8 GB in 64 bits", "bomb64.zip", ZipOf({{"x.T3D", tile, 8, 8 * gb}}),
         "archive unpacking to more than 1073741824 bytes"},
        {"an entry named ../", "up.zip", ZipOf({{"ok.TS3", tile}, {"../El_0_0.TS3", tile}}),
         "entry name leading outside the model"},
        {"an entry named a/../../b", "up2.zip", ZipOf({{"a/../../b", tile}}), "entry name leading outside the model"},
        {"an entry named ..\\b", "up3.zip", ZipOf({{"..\\b", tile}}), "entry name leading outside the model"},
        {"an absolute entry", "abs.zip", ZipOf({{"/etc/x", tile}}), "entry name leading outside the model"},
        {"a drive letter", "drive.zip", ZipOf({{"C:x", tile}}), "entry name leading outside the model"},
        {"a stored entry claiming more", "stored.zip", ZipOf({{"x.TS3", tile, 0, 9000}}),
         "stored entry whose sizes differ"},
        {"an entry without its local header", "nolocal.zip", noLocal, "entry without its local header"},
        {"a cut archive", "cut.zip", ZipOf({{"x.TS3", tile}}).substr(0, 3000), "archive not whole"},
        {"a code-stream claiming 100000 x 100000", "huge.bin", CodeStream(100000, 100000),
         "code-stream picture of 100000 x 100000 pixels, over the decoder's bound"},
        {"a header length not matching its components", "slip.bin", CodeStream(256, 256, 3, 6),
         "code-stream header not matching its components"},
        {"a header of no pixels", "empty.bin", CodeStream(0, 256), "code-stream header with an empty picture"},
        {"a code-stream without its end", "cut.bin", cut, "code-stream not whole"},
        {"a JPEG named .bin (the decoder's to judge)", "jpeg.bin",
         std::string("\xFF\xD8\xFF\xE0") + std::string(200, 'j') + "\xFF\xD9", ""},
        {"bytes of no picture named .bin", "none.bin", std::string(200, '\x01'), "no picture code-stream header"},
    };
}

}  // namespace

TEST(StreamingHostile, ArchivesAndCodeStreamsNoLoaderCanUseAreNamed)
{
    for (const ContentCase& k : ContentCases())
        EXPECT_EQ(Problem(k.file, k.bytes), k.problem) << k.what;
    // Other files are taken as they are; the address's query is no part of
    // its name.
    EXPECT_EQ(Problem("a.TS3", "anything"), "");
    EXPECT_EQ(Problem("http://h/a.BIN?x=1", "\xFF\x4F"), "no picture code-stream header");
    // The bound on what an archive unpacks to is a setting.
    const std::string big = ZipOf({{"x.T3D", std::string(100, 'z'), 8, int64_t(1500) << 20}});
    EXPECT_NE(Problem("b.zip", big), "");
    ASSERT_TRUE(vortana::ProfileWriteString(HostIniWritePath("Vortana3D.ini"), "Vortana3D", "MaxUnzippedMB", "2048"));
    EXPECT_EQ(streaming::MaxUnzippedBytes(), int64_t(2048) << 20);
    EXPECT_EQ(Problem("b.zip", big), "");
    ASSERT_TRUE(vortana::ProfileWriteString(HostIniWritePath("Vortana3D.ini"), "Vortana3D", "MaxUnzippedMB", ""));
    EXPECT_EQ(streaming::MaxUnzippedBytes(), int64_t(1024) << 20);
}

TEST(StreamingHostile, UnusableDownloadsAreNeverCachedAndTheNextSessionAsksAgain)
{
    const std::vector<ContentCase> cases = ContentCases();
    std::mutex mu;
    std::map<std::string, int> requests;
    HttpTestServer http([&](const HttpRequest& r) {
        HttpReply rep;
        std::lock_guard lock(mu);
        ++requests[r.path];
        for (const ContentCase& k : cases)
            if (r.path == std::string("/p/") + k.file) rep.body = k.bytes;
        if (rep.body.empty()) rep.status = 404;
        return rep;
    });
    auto asked = [&](const char* file) {
        std::lock_guard lock(mu);
        return requests[std::string("/p/") + file];
    };
    for (int session = 0; session < 2; ++session) {
        // Each session a new server connection and downloader, as a
        // project loaded again.
        CServer server;
        ASSERT_TRUE(server.Connect((http.BaseUrl() + "/p").c_str(), nullptr));
        CThread thread;
        ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_VEC2, kAgent, nullptr));
        for (const ContentCase& k : cases) {
            CByteArray data;
            const bool usable = k.problem.empty();
            EXPECT_EQ(server.DownloadEx(&thread, &data, k.file) != FALSE, usable) << k.what;
            EXPECT_EQ(server.IsCached(&thread, k.file) != FALSE, usable) << k.what;
            if (usable) EXPECT_EQ(Text(data), k.bytes) << k.what;
            else EXPECT_EQ(data.GetSize(), 0) << k.what;
            // A good file is fetched once in all; a bad one in every
            // session (twice: the downloader's one retry).
            EXPECT_EQ(asked(k.file), usable ? 1 : 2 * (session + 1)) << k.what;
        }
    }
    // A bad file already in the cache (kept by an older version) is dropped
    // and fetched again; the good reply then stays.
    CServer server;
    ASSERT_TRUE(server.Connect((http.BaseUrl() + "/p").c_str(), nullptr));
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_VEC2, kAgent, nullptr));
    const CString address = server.GetFullAddress("good.zip");
    const std::string path = thread.GetDownloader()->GetCachePath(address).c_str();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << cases[4].bytes;  // a bomb in place of the good archive
    }
    CByteArray data;
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "good.zip"));
    EXPECT_EQ(Text(data), cases[0].bytes);
    EXPECT_EQ(asked("good.zip"), 2);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cases[0].bytes);
    for (const ContentCase& k : cases) fs::remove(thread.GetDownloader()->GetCachePath(server.GetFullAddress(k.file)).c_str());
}

// What the user is told rests on the server's count of the files no loader
// could use: every refused one counts, from a project server (through the
// downloader and its disk cache) or a local folder, a good one does not;
// the first one is named and its tick kept, later ones leave both alone;
// connecting again (a project load) starts afresh.
TEST(StreamingHostile, FilesNoLoaderCanUseAreCountedAndTheFirstNamedPerConnection)
{
    const std::vector<ContentCase> cases = ContentCases();
    HttpTestServer http([&](const HttpRequest& r) {
        HttpReply rep;
        for (const ContentCase& k : cases)
            if (r.path == std::string("/p/") + k.file) rep.body = k.bytes;
        if (rep.body.empty()) rep.status = 404;
        return rep;
    });
    const fs::path folder = fs::temp_directory_path() / ("unusable-told-" + std::to_string(::getpid())) / "Scene";
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder);
    for (const ContentCase& k : cases) std::ofstream(folder / k.file, std::ios::binary) << k.bytes;
    const std::string addresses[] = {http.BaseUrl() + "/p", (folder.parent_path() / "Scene.old").string()};
    for (const std::string& base : addresses) {
        CServer server;
        ASSERT_TRUE(server.Connect(base.c_str(), nullptr));
        CThread thread;
        ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_VEC2, kAgent, nullptr));
        CThread* through = base.rfind("http", 0) == 0 ? &thread : nullptr;
        EXPECT_EQ(server.GetUnusableCount(), 0);
        EXPECT_EQ(server.GetFirstUnusableTick(), 0u);
        CByteArray data;
        ASSERT_TRUE(server.DownloadEx(through, &data, "good.zip")) << base;
        EXPECT_EQ(server.GetUnusableCount(), 0) << "a good file is not counted";
        ASSERT_FALSE(server.DownloadEx(through, &data, "missing.zip")) << base;
        EXPECT_EQ(server.GetUnusableCount(), 0) << "nor is a missing one";
        const uint32_t before = GetTickCount();
        ASSERT_FALSE(server.DownloadEx(through, &data, "bomb.zip"));
        EXPECT_EQ(server.GetUnusableCount(), 1) << base;
        const uint32_t first = server.GetFirstUnusableTick();
        EXPECT_NE(first, 0u);
        EXPECT_LE(uint32_t(first - before), 60000u);
        const std::string named = server.GetFirstUnusable();
        EXPECT_NE(named.find("bomb.zip"), std::string::npos) << named;
        EXPECT_NE(named.find("archive unpacking to more than"), std::string::npos) << named;
        int bad = 1;
        for (const ContentCase& k : cases) {
            if (k.problem.empty() || std::string(k.file) == "bomb.zip") continue;
            EXPECT_FALSE(server.DownloadEx(through, &data, k.file)) << k.what;
            ++bad;
        }
        EXPECT_EQ(server.GetUnusableCount(), bad) << base;
        EXPECT_EQ(server.GetFirstUnusableTick(), first) << "told once: the first one's tick stays";
        EXPECT_EQ(server.GetFirstUnusable(), named);
        ASSERT_TRUE(server.Connect(base.c_str(), nullptr));
        EXPECT_EQ(server.GetUnusableCount(), 0) << "a new project load starts afresh";
        EXPECT_EQ(server.GetFirstUnusableTick(), 0u);
        EXPECT_EQ(server.GetFirstUnusable(), "");
        if (through)
            for (const ContentCase& k : cases)
                fs::remove(thread.GetDownloader()->GetCachePath(server.GetFullAddress(k.file)).c_str());
    }
    fs::remove_all(folder.parent_path());
}

TEST(StreamingHostile, ALocalProjectBacksOffFromFilesNoLoaderCanUse)
{
    const fs::path folder = fs::temp_directory_path() / "unusable-local" / "Scene";
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder);
    const std::vector<ContentCase> cases = ContentCases();
    for (const ContentCase& k : cases) std::ofstream(folder / k.file, std::ios::binary) << k.bytes;
    CServer server;
    server.SetBackOffFirstMs(2000);
    ASSERT_TRUE(server.Connect((folder.parent_path() / "Scene.old").string().c_str(), nullptr));
    for (const ContentCase& k : cases) {
        CByteArray data;
        const bool usable = k.problem.empty();
        EXPECT_EQ(server.DownloadEx(nullptr, &data, k.file) != FALSE, usable) << k.what;
        const CString address = server.GetFullAddress(k.file);
        if (usable) {
            EXPECT_EQ(Text(data), k.bytes) << k.what;
            EXPECT_EQ(server.BackOffRemainingMs(address), 0) << k.what;
        } else {
            EXPECT_EQ(data.GetSize(), 0) << k.what;
            EXPECT_GT(server.BackOffRemainingMs(address), 1000) << k.what;
        }
    }
    // Within the delay the file is not opened again, not even once it has
    // been put right; after it, the good file loads.
    std::ofstream(folder / "bomb.zip", std::ios::binary | std::ios::trunc) << cases[0].bytes;
    CByteArray data;
    EXPECT_FALSE(server.DownloadEx(nullptr, &data, "bomb.zip"));
    const CString address = server.GetFullAddress("bomb.zip");
    std::this_thread::sleep_for(std::chrono::milliseconds(server.BackOffRemainingMs(address) + 20));
    ASSERT_TRUE(server.DownloadEx(nullptr, &data, "bomb.zip"));
    EXPECT_EQ(Text(data), cases[0].bytes);
    fs::remove_all(folder.parent_path());
}
