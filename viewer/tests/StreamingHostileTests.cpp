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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostIni.h"
#include "HttpGet.h"
#include "HttpTestServer.h"
#include "PrivateProfile.h"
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
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "a.bin"));
    EXPECT_FALSE(server.IsServerSilent());
    first.reset();  // the server is gone: connections are refused
    for (int i = 0; i < CServer::kSilentAfter; ++i) {
        EXPECT_FALSE(server.IsServerSilent()) << i;
        EXPECT_FALSE(server.DownloadEx(&thread, &data, ("t" + std::to_string(i) + ".bin").c_str()));
    }
    EXPECT_TRUE(server.IsServerSilent());
    // Back on the same port: the next download arrives and ends the silence.
    vortana::http::HttpServerOptions options;
    options.port = port;
    HttpTestServer again(answer, options);
    EXPECT_TRUE(server.IsServerSilent()) << "until it is asked";
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "b.bin"));
    EXPECT_EQ(Text(data), "tile /p/b.bin");
    EXPECT_FALSE(server.IsServerSilent());
    // A refusal is a reply as well.
    again.Stop();
    for (int i = 0; i < CServer::kSilentAfter; ++i) server.DownloadEx(&thread, &data, ("u" + std::to_string(i) + ".bin").c_str());
    EXPECT_TRUE(server.IsServerSilent());
    HttpTestServer third(answer, options);
    EXPECT_FALSE(server.DownloadEx(&thread, &data, "missing.bin"));
    EXPECT_FALSE(server.IsServerSilent());
    // Connecting again forgets a silence.
    third.Stop();
    for (int i = 0; i < CServer::kSilentAfter; ++i) server.DownloadEx(&thread, &data, ("v" + std::to_string(i) + ".bin").c_str());
    EXPECT_TRUE(server.IsServerSilent());
    ASSERT_TRUE(server.Connect(("http://127.0.0.1:" + std::to_string(port) + "/p").c_str(), nullptr));
    EXPECT_FALSE(server.IsServerSilent());
}
