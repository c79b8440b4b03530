// Project server connection, direct fetches, downloaders and the disk cache,
// against real servers on 127.0.0.1 (plain HTTP and HTTPS with a certificate
// made here) and real files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CacheSettings.h"
#include "Home.h"
#include "HostIni.h"
#include "HttpGet.h"
#include "HttpTestServer.h"
#include "PrivateProfile.h"
#include "Server.h"
#include "Thread.h"
#include "WebGrab.h"

namespace fs = std::filesystem;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

const char* kAgent = "Mozilla/5.0 (Windows; U; Windows NT 6.0; it; rv:1.8.1.12)";

std::string Text(const CByteArray& a) { return std::string(a.GetData(), a.GetData() + a.GetSize()); }

void PutLe(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A whole zip archive of one stored entry (CRC computed), as a tile or model
// archive of a project is on the wire.
std::string StoredZip(const std::string& name, const std::string& content)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : content) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    const auto size = static_cast<uint32_t>(content.size());
    std::string z;
    PutLe(z, 0x04034b50u, 4);
    PutLe(z, 20, 2);
    PutLe(z, 0, 2);
    PutLe(z, 0, 2);
    PutLe(z, 0, 4);
    PutLe(z, crc, 4);
    PutLe(z, size, 4);
    PutLe(z, size, 4);
    PutLe(z, static_cast<uint32_t>(name.size()), 2);
    PutLe(z, 0, 2);
    z += name + content;
    const auto dirAt = static_cast<uint32_t>(z.size());
    PutLe(z, 0x02014b50u, 4);
    PutLe(z, 20, 2);
    PutLe(z, 20, 2);
    PutLe(z, 0, 2);
    PutLe(z, 0, 2);
    PutLe(z, 0, 4);
    PutLe(z, crc, 4);
    PutLe(z, size, 4);
    PutLe(z, size, 4);
    PutLe(z, static_cast<uint32_t>(name.size()), 2);
    PutLe(z, 0, 2);
    PutLe(z, 0, 2);
    PutLe(z, 0, 2);
    PutLe(z, 0, 2);
    PutLe(z, 0, 4);
    PutLe(z, 0, 4);
    z += name;
    const auto dirSize = static_cast<uint32_t>(z.size()) - dirAt;
    PutLe(z, 0x06054b50u, 4);
    PutLe(z, 0, 2);
    PutLe(z, 0, 2);
    PutLe(z, 1, 2);
    PutLe(z, 1, 2);
    PutLe(z, dirSize, 4);
    PutLe(z, dirAt, 4);
    PutLe(z, 0, 2);
    return z;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::path NewFolder(const std::string& name)
{
    fs::path p = vortana::HomeFolder() / "t" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The "MaxCache" setting of the profile copy of "Vortana3D.ini"; empty text
// removes the file.
void SetMaxCache(const char* value)
{
    const std::string ini = HostIniWritePath("Vortana3D.ini").c_str();
    if (!value) {
        fs::remove(ini);
        return;
    }
    ASSERT_TRUE(vortana::ProfileWriteString(ini.c_str(), "Vortana3D", "MaxCache", value));
}

size_t CountRequests(const HttpTestServer& server, const std::string& path)
{
    size_t n = 0;
    for (const auto& r : server.Requests()) n += r.path == path;
    return n;
}

// Short time-outs so stalls end quickly.
struct QuickTimeouts {
    QuickTimeouts()
    {
        HttpGetSettings s = GetHttpGetSettings();
        s.connectTimeoutMs = 2000;
        s.receiveTimeoutMs = 1000;
        s.deadlineMs = 3000;
        SetHttpGetSettings(s);
    }
    ~QuickTimeouts() { ResetHttpGetSettings(); }
};

}  // namespace

// --- connection ---------------------------------------------------------------

TEST(StreamingServer, ConnectTable)
{
    struct Case {
        const char* address;
        BOOL ok;
        uint32_t service;
        const char* basePath;
        const char* namePart;
        const char* full;  // of "Tiles\El_1_2.TSI.ZIP"
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/data", TRUE, SERVER_SERVICE_HTTP, "/data/", "",
         "http://127.0.0.1:8080/data/Tiles/El_1_2.TSI.ZIP"},
        {"http://example.org/p/", TRUE, SERVER_SERVICE_HTTP, "/p/", "", "http://example.org:80/p/Tiles/El_1_2.TSI.ZIP"},
        {"HTTP://example.org", TRUE, SERVER_SERVICE_HTTP, "/", "", "http://example.org:80/Tiles/El_1_2.TSI.ZIP"},
        {"https://example.org/s", TRUE, SERVER_SERVICE_HTTPS, "/s/", "",
         "https://example.org:443/s/Tiles/El_1_2.TSI.ZIP"},
        {"https://user:secret@example.org:8443/s", TRUE, SERVER_SERVICE_HTTPS, "/s/", "",
         "https://example.org:8443/s/Tiles/El_1_2.TSI.ZIP"},
        {"/srv/Data/Scene.old", TRUE, SERVER_SERVICE_FILE, "/srv/Data/", "Scene", "/srv/Data/Scene\\Tiles\\El_1_2.TSI.ZIP"},
        {"file:///srv/Data/Scene", TRUE, SERVER_SERVICE_FILE, "/srv/Data/", "Scene",
         "/srv/Data/Scene\\Tiles\\El_1_2.TSI.ZIP"},
        {"C:\\Data\\Scene.old", TRUE, SERVER_SERVICE_FILE, "C:\\Data\\", "Scene", "C:\\Data\\Scene\\Tiles\\El_1_2.TSI.ZIP"},
        {"ftp://example.org/pub/Scene.v3d", TRUE, SERVER_SERVICE_FTP, "/pub/", "Scene", ""},
        {"gopher://example.org/x", FALSE, SERVER_SERVICE_NONE, "", "", ""},
        {"mailto:someone", FALSE, SERVER_SERVICE_NONE, "", "", ""},
        {"http://:80/x", FALSE, SERVER_SERVICE_NONE, "", "", ""},
        {"http://example.org:99999/x", FALSE, SERVER_SERVICE_NONE, "", "", ""},
        {"http://example.org:8a/x", FALSE, SERVER_SERVICE_NONE, "", "", ""},
        {"", FALSE, SERVER_SERVICE_NONE, "", "", ""},
    };
    int control = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CServer server;
        // Connected first to something else: a failed connect leaves nothing.
        ASSERT_TRUE(server.Connect("http://old.example:81/old", nullptr));
        EXPECT_EQ(server.Connect(c.address, &control), c.ok);
        EXPECT_EQ(server.IsConnected(), c.ok);
        EXPECT_EQ(server.GetService(), c.service);
        EXPECT_STREQ(server.GetBasePath().c_str(), c.basePath);
        EXPECT_STREQ(server.GetNamePart().c_str(), c.namePart);
        EXPECT_STREQ(server.GetFullAddress("Tiles\\El_1_2.TSI.ZIP").c_str(), c.full);
        if (c.ok) {
            EXPECT_EQ(server.GetViewerControl(), &control);
        }
    }
}

TEST(StreamingServer, DownloadsFailWhenNotConnectedAfterOneWaitAndOverFtp)
{
    CServer server;
    CByteArray data;
    data.Add(1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.DownloadEx(nullptr, &data, "a.dat"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
    EXPECT_EQ(data.GetSize(), 0);

    EXPECT_FALSE(server.Connect("gopher://h/x", nullptr));
    EXPECT_FALSE(server.DownloadEx(nullptr, &data, "a.dat"));

    ASSERT_TRUE(server.Connect("ftp://127.0.0.1/pub/Scene", nullptr));
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.DownloadEx(nullptr, &data, "a.dat"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS1, kAgent, nullptr));
    EXPECT_FALSE(server.DownloadEx(&thread, &data, "a.dat"));
    EXPECT_FALSE(server.IsCached(&thread, "a.dat"));

    // A download started while disconnected sees a reconnection made within
    // its one wait.
    server.Disconnect();
    const fs::path folder = NewFolder("wait");
    WriteFile(folder / "Scene" / "a.dat", "late");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.Connect((folder / "Scene").c_str(), nullptr);
    });
    EXPECT_TRUE(server.DownloadEx(nullptr, &data, "a.dat"));
    later.join();
    EXPECT_EQ(Text(data), "late");
}

TEST(StreamingServer, FolderProjectReadsThroughThePathHelper)
{
    const fs::path folder = NewFolder("folderproject");
    // A whole archive: a file of the name that no loader could read would be
    // refused as unusable.
    const std::string archive = StoredZip("El_1_2.TSI", std::string(40000, 'x') + "end");
    const auto size = static_cast<int64_t>(archive.size());
    WriteFile(folder / "Scene" / "Tiles" / "El_1_2.TSI.ZIP", archive);
    CServer server;
    ASSERT_TRUE(server.Connect((folder / "Scene.old").c_str(), nullptr));
    CThread thread;  // no downloader: a direct read
    CByteArray data;
    EXPECT_TRUE(server.DownloadEx(&thread, &data, "Tiles\\El_1_2.TSI.ZIP"));
    EXPECT_EQ(data.GetSize(), size);
    EXPECT_TRUE(server.DownloadEx(&thread, &data, "tiles\\el_1_2.tsi.zip"));  // case-insensitive fallback
    EXPECT_EQ(data.GetSize(), size);
    EXPECT_TRUE(server.DownloadEx(&thread, &data, "Tiles/El_1_2.TSI.ZIP"));
    // Present on disk, but a thread without a downloader has no cache.
    EXPECT_FALSE(server.IsCached(&thread, "Tiles\\El_1_2.TSI.ZIP"));

    EXPECT_FALSE(server.DownloadEx(&thread, &data, "Tiles\\Missing.zip"));
    EXPECT_EQ(data.GetSize(), 0);
    const std::string missing = server.GetFullAddress("Tiles\\Missing.zip").c_str();
    EXPECT_EQ(FetchUrl(&thread, missing.c_str(), &data), 0);
    EXPECT_EQ(FetchUrl(nullptr, ("file://" + (folder / "Scene/Tiles/El_1_2.TSI.ZIP").string()).c_str(), &data), 1);
    EXPECT_EQ(data.GetSize(), size);
    EXPECT_EQ(FetchUrl(nullptr, folder.c_str(), &data), 0);  // a folder is no file
    EXPECT_EQ(FetchUrl(nullptr, "ftp://127.0.0.1/x", &data), -1);
    EXPECT_EQ(FetchUrl(nullptr, "gopher://127.0.0.1/x", &data), -1);
    EXPECT_EQ(data.GetSize(), 0);
}

// --- direct HTTP fetch ------------------------------------------------------------

TEST(StreamingFetch, AnswerCodesTable)
{
    QuickTimeouts quick;
    HttpTestServer server([](const HttpRequest& req) {
        HttpReply r;
        r.body = "0123456789";
        if (req.path == "/nolength") r.sendContentLength = false;
        if (req.path == "/short") r.announcedLength = 50;
        if (req.path == "/cut") r.cutAfter = 4;
        if (req.path == "/missing") r.status = 404;
        if (req.path == "/empty") r.body.clear();
        if (req.path == "/stall") r.stall = true;
        if (req.path == "/big") r.generatedBytes = 300000;
        return r;
    });
    // A port where nothing listens.
    int refusedPort = 0;
    {
        HttpTestServer gone([](const HttpRequest&) { return HttpReply(); });
        refusedPort = gone.Port();
    }
    struct Case {
        std::string url;
        int code;
        size_t requests;  // through DownloadUrl without a downloader
    };
    const std::string base = server.BaseUrl();
    const Case cases[] = {
        {base + "/ok", 1, 1},
        {base + "/big", 1, 1},
        {base + "/nolength", -1, 1},
        {base + "/short", -1, 1},
        {base + "/cut", -1, 1},
        {base + "/missing", -1, 1},
        {base + "/empty", -1, 1},
        {base + "/stall", -2, 2},
        {"http://127.0.0.1:" + std::to_string(refusedPort) + "/x", -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CByteArray data;
        EXPECT_EQ(FetchUrl(nullptr, c.url.c_str(), &data), c.code);
        if (c.code == 1) {
            EXPECT_GT(data.GetSize(), 0);
        } else {
            EXPECT_EQ(data.GetSize(), 0);
        }
    }
    if (::testing::Test::HasFailure()) return;
    // The direct fetch retries only a transfer error.
    for (const Case& c : cases) {
        const std::string path = c.url.substr(c.url.find('/', 8));
        const size_t before = CountRequests(server, path);
        CThread thread;
        CByteArray data;
        EXPECT_EQ(CServer().DownloadUrl(&thread, &data, c.url.c_str()), c.code == 1 ? TRUE : FALSE) << c.url;
        if (c.requests) {
            EXPECT_EQ(CountRequests(server, path) - before, c.requests) << c.url;
        }
    }
    CByteArray data;
    ASSERT_EQ(FetchUrl(nullptr, (base + "/big").c_str(), &data), 1);
    for (int64_t i = 0; i < data.GetSize(); i += 4099) ASSERT_EQ(data[i], i % 251);
}

TEST(StreamingFetch, ContentLengthOfRawHeaders)
{
    const struct {
        const char* headers;
        int64_t length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\ncontent-length: 1234\r\n\r\n", 1234},
        {"HTTP/1.1 200 OK\r\nContent-Type: a\r\nCONTENT-LENGTH:  77  \r\n", 77},
        {"HTTP/1.1 200 OK\r\nContent-Length: x12\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Type: text\r\n", 0},
        {"Content-Length: 5\r\nContent-Length: 9\r\n", 5},
        {"X: 1\r\nContent-Length: 42", 42},
        {"Content-Length: 12abc", 12},
        {"Content-Length: 7:8", 7},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetContentLength(c.headers), c.length) << c.headers;
    EXPECT_EQ(GetContentLength(nullptr), 0);
}

// --- names ----------------------------------------------------------------------

TEST(StreamingCache, NamesOfKindsAndAddresses)
{
    const struct {
        std::string address;
        const char* name;
    } cases[] = {
        {"abc", "97\\616263"},
        {"\x05", "4\\5"},
        {"\x0F" "A", "79\\F41"},
        {"\x80", "129\\FFFFFF80"},
        {"a\xFF", "159\\61FFFFFFFF"},
        {"", "1\\"},
    };
    for (const auto& c : cases) {
        CString name;
        CWebGrab::GetCacheFileName(c.address.c_str(), name);
        EXPECT_STREQ(name.c_str(), c.name) << c.address;
    }
    CString folder;
    CWebGrab::GetKindFolderName("WEBGRAB_TS1", folder);
    EXPECT_STREQ(folder.c_str(), "574542475241425F545331");
    const char* names[] = {"WEBGRAB_VEC2", "WEBGRAB_TS3", "WEBGRAB_TS2", "WEBGRAB_TS1",
                           "WEBGRAB_TEXTURE_TS4", "WEBGRAB_TEXTURE_TS3", "WEBGRAB_TEXTURE_HIGH"};
    for (int k = 0; k < kWebGrabKindCount; ++k) EXPECT_STREQ(WebGrabKindName(k).c_str(), names[k]);
    EXPECT_TRUE(WebGrabKindName(7).IsEmpty());
}

// --- limits -----------------------------------------------------------------------

TEST(StreamingCache, LimitsFromMaxCacheOrFreeSpace)
{
    SetMaxCache("1000");
    CWebGrab grab;
    ASSERT_TRUE(grab.Init(WEBGRAB_TS1, kAgent, nullptr));
    EXPECT_DOUBLE_EQ(grab.GetLimit(), 100.0);
    ASSERT_TRUE(grab.Init(WEBGRAB_TEXTURE_HIGH, kAgent, nullptr));
    EXPECT_DOUBLE_EQ(grab.GetLimit(), 500.0);
    ASSERT_TRUE(grab.Init(WEBGRAB_VEC2, kAgent, nullptr));
    EXPECT_GT(grab.GetLimit(), 1e9);
    SetMaxCache("2.5");
    ASSERT_TRUE(grab.Init(WEBGRAB_TS1, kAgent, nullptr));
    EXPECT_DOUBLE_EQ(grab.GetLimit(), 0.25);

    uint64_t freeBytes = 0;
    SetDiskFreeBytesSource([&](const char*, uint64_t* bytes) {
        *bytes = freeBytes;
        return true;
    });
    const struct {
        const char* maxCache;
        uint64_t freeBytes;
        double ts1, high;
    } cases[] = {
        {nullptr, 10ull << 30, 256.0, 1280.0},
        {"0", 10ull << 30, 256.0, 1280.0},
        {"-5", 10ull << 30, 256.0, 1280.0},
        {nullptr, 100ull << 30, 819.2, 4096.0},
        {nullptr, 0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SetMaxCache(c.maxCache);
        freeBytes = c.freeBytes;
        ASSERT_TRUE(grab.Init(WEBGRAB_TS1, kAgent, nullptr));
        EXPECT_DOUBLE_EQ(grab.GetLimit(), c.ts1);
        ASSERT_TRUE(grab.Init(WEBGRAB_TEXTURE_HIGH, kAgent, nullptr));
        EXPECT_DOUBLE_EQ(grab.GetLimit(), c.high);
    }
    EXPECT_DOUBLE_EQ(AutomaticCacheSize(10ull << 30), 2560.0);
    EXPECT_DOUBLE_EQ(AutomaticCacheSize(100ull << 30), 8192.0);
    SetDiskFreeBytesSource(nullptr);
    SetMaxCache(nullptr);
    // The real file system's free space gives a size above 0.
    uint64_t real = 0;
    ASSERT_TRUE(GetDiskFreeBytes(CacheRootFolder().c_str(), &real));
    EXPECT_GT(CacheSizeMegabytes(), 0.0);

    // Unbound and unknown kinds.
    EXPECT_TRUE(grab.Init(-1, kAgent, nullptr));
    EXPECT_EQ(grab.GetKind(), -1);
    EXPECT_FALSE(grab.IsInCache("abc"));
    CByteArray data;
    EXPECT_FALSE(grab.Download("http://127.0.0.1:1/x", &data));
    EXPECT_FALSE(grab.Init(7, kAgent, nullptr));
    CThread thread;
    EXPECT_FALSE(thread.CreateDownloader(7, kAgent, nullptr));
    EXPECT_EQ(thread.GetDownloader(), nullptr);
    EXPECT_TRUE(thread.CreateDownloader(-1, kAgent, nullptr));
    EXPECT_EQ(thread.GetDownloader(), nullptr);
    EXPECT_TRUE(thread.CreateDownloader(WEBGRAB_TEXTURE_TS3, kAgent, nullptr));
    ASSERT_NE(thread.GetDownloader(), nullptr);
    EXPECT_EQ(thread.GetDownloader()->GetKind(), WEBGRAB_TEXTURE_TS3);
}

// --- downloads through a downloader ----------------------------------------------

TEST(StreamingCache, DownloaderServesAndFillsTheCache)
{
    const fs::path folder = NewFolder("served");
    const std::string tile = StoredZip("El_1_2.TSI", "tile bytes");
    WriteFile(folder / "data" / "Tiles" / "El_1_2.TSI.ZIP", tile);
    WriteFile(folder / "data" / "Tiles" / "Other.dat", std::string(1 << 20, 'o'));
    WriteFile(folder / "data" / "Empty.dat", "");
    auto files = HttpTestServer::ServeFolder(folder.string());
    HttpTestServer http([&](const HttpRequest& req) {
        if (req.path == "/data/cut.dat") {
            HttpReply r;
            r.body = std::string(100000, 'c');
            r.cutAfter = 30000;
            return r;
        }
        return files(req);
    });
    CServer server;
    ASSERT_TRUE(server.Connect((http.BaseUrl() + "/data").c_str(), nullptr));
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS1, kAgent, nullptr));
    CWebGrab* grab = thread.GetDownloader();
    ASSERT_FALSE(grab->GetCacheFolder().IsEmpty());

    CByteArray data;
    EXPECT_FALSE(server.IsCached(&thread, "Tiles\\El_1_2.TSI.ZIP"));
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "Tiles\\El_1_2.TSI.ZIP"));
    EXPECT_EQ(Text(data), tile);
    EXPECT_TRUE(server.IsCached(&thread, "Tiles\\El_1_2.TSI.ZIP"));
    const std::string address = server.GetFullAddress("Tiles\\El_1_2.TSI.ZIP").c_str();
    CString name;
    CWebGrab::GetCacheFileName(address.c_str(), name);
    std::string onDisk = std::string(grab->GetCacheFolder().c_str()) + name.c_str();
    std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
    EXPECT_TRUE(fs::is_regular_file(onDisk));
    EXPECT_EQ(fs::file_size(onDisk), tile.size());
    EXPECT_EQ(onDisk, grab->GetCachePath(address.c_str()).c_str());
    // The second download makes no request.
    const size_t requests = http.Requests().size();
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "Tiles\\El_1_2.TSI.ZIP"));
    EXPECT_EQ(Text(data), tile);
    EXPECT_EQ(http.Requests().size(), requests);
    // A second downloader of the kind finds it too.
    CThread other;
    ASSERT_TRUE(other.CreateDownloader(WEBGRAB_TS1, kAgent, nullptr));
    EXPECT_TRUE(server.IsCached(&other, "Tiles\\El_1_2.TSI.ZIP"));
    CThread otherKind;
    ASSERT_TRUE(otherKind.CreateDownloader(WEBGRAB_TS2, kAgent, nullptr));
    EXPECT_FALSE(server.IsCached(&otherKind, "Tiles\\El_1_2.TSI.ZIP"));

    // "%5C" is what the server sees for a back-slash on some clients.
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "Tiles%5COther.dat"));
    EXPECT_EQ(data.GetSize(), 1 << 20);

    // 404: not cached, not retried, and not asked again on this connection.
    size_t before = CountRequests(http, "/data/Missing.dat");
    EXPECT_FALSE(server.DownloadEx(&thread, &data, "Missing.dat"));
    EXPECT_EQ(data.GetSize(), 0);
    EXPECT_EQ(CountRequests(http, "/data/Missing.dat") - before, 1u);
    EXPECT_FALSE(server.IsCached(&thread, "Missing.dat"));
    EXPECT_FALSE(server.DownloadEx(&other, &data, "Missing.dat"));
    EXPECT_EQ(CountRequests(http, "/data/Missing.dat") - before, 1u);
    // ".." is refused by the server and never leaves its folder.
    EXPECT_FALSE(server.DownloadEx(&thread, &data, "..\\served\\data\\Empty.dat"));

    // An empty 200 body: TRUE, empty, nothing cached.
    EXPECT_TRUE(server.DownloadEx(&thread, &data, "Empty.dat"));
    EXPECT_EQ(data.GetSize(), 0);
    EXPECT_FALSE(server.IsCached(&thread, "Empty.dat"));

    // A body broken mid-transfer: FALSE, nothing cached, retried once.
    before = CountRequests(http, "/data/cut.dat");
    EXPECT_FALSE(server.DownloadEx(&thread, &data, "cut.dat"));
    EXPECT_EQ(data.GetSize(), 0);
    EXPECT_FALSE(server.IsCached(&thread, "cut.dat"));
    EXPECT_EQ(CountRequests(http, "/data/cut.dat") - before, 2u);
    EXPECT_FALSE(fs::exists(grab->GetCachePath(server.GetFullAddress("cut.dat")).c_str()));
}

TEST(StreamingCache, UnreadableOrUnwritableEntriesAreMissesNotFailures)
{
    const fs::path folder = NewFolder("unreadable");
    WriteFile(folder / "a.dat", "fresh");
    HttpTestServer http(HttpTestServer::ServeFolder(folder.string()));
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS2, kAgent, nullptr));
    CWebGrab* grab = thread.GetDownloader();
    const std::string address = http.BaseUrl() + "/a.dat";
    const std::string path = grab->GetCachePath(address.c_str()).c_str();
    // A folder where the cache file should be: it cannot be read (a miss)
    // nor replaced (nothing cached), and the download still succeeds.
    fs::create_directories(path);
    CByteArray data;
    EXPECT_TRUE(grab->Download(address.c_str(), &data));
    EXPECT_EQ(Text(data), "fresh");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(http.Requests().size(), 1u);
    fs::remove(path);
    // No leftovers of the failed write in the bucket.
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_EQ(e.path().filename().string().rfind(".part", 0), std::string::npos) << e.path();

    // A name too long for the file system is not cached.
    const std::string longPath(200, 'L');
    WriteFile(folder / longPath, "long");
    const std::string longAddress = http.BaseUrl() + "/" + longPath;
    EXPECT_TRUE(grab->Download(longAddress.c_str(), &data));
    EXPECT_EQ(Text(data), "long");
    EXPECT_FALSE(grab->IsInCache(longAddress.c_str()));
    EXPECT_TRUE(grab->Download(longAddress.c_str(), &data));
    EXPECT_EQ(http.Requests().size(), 3u);
}

TEST(StreamingCache, RootOfAnotherUserOrOpenToOthersIsNotUsed)
{
    const std::string root = CacheRootFolder().c_str();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path folder = NewFolder("rootcheck");
    WriteFile(folder / "r.dat", "r");
    HttpTestServer http(HttpTestServer::ServeFolder(folder.string()));
    const std::string address = http.BaseUrl() + "/r.dat";
    for (int variant = 0; variant < 2; ++variant) {
        if (variant == 0) ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        else ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(CacheRootFolder().IsEmpty());
        CWebGrab grab;
        ASSERT_TRUE(grab.Init(WEBGRAB_TS3, kAgent, nullptr));
        EXPECT_TRUE(grab.GetCacheFolder().IsEmpty());
        CByteArray data;
        EXPECT_TRUE(grab.Download(address.c_str(), &data));  // fetched, not cached
        EXPECT_EQ(Text(data), "r");
        EXPECT_FALSE(grab.IsInCache(address.c_str()));
        ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
        ASSERT_EQ(::chown(root.c_str(), ::geteuid(), ::getegid()), 0);
    }
    // A symbolic link in place of the root is not used either.
    const fs::path elsewhere = NewFolder("elsewhere");
    ::chmod(elsewhere.c_str(), 0700);
    fs::rename(root.substr(0, root.size() - 1), vortana::HomeFolder() / "QzC.saved");
    fs::create_directory_symlink(elsewhere, root.substr(0, root.size() - 1));
    EXPECT_TRUE(CacheRootFolder().IsEmpty());
    fs::remove(root.substr(0, root.size() - 1));
    fs::rename(vortana::HomeFolder() / "QzC.saved", root.substr(0, root.size() - 1));
    EXPECT_FALSE(CacheRootFolder().IsEmpty());
}

// --- trimming ---------------------------------------------------------------------

namespace {
// A cache file of the given size (sparse) and access time.
void MakeCached(const std::string& path, off_t bytes, time_t atime)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
    const struct timespec times[2] = {{atime, 0}, {atime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
}  // namespace

TEST(StreamingCache, TrimDeletesLeastRecentlyUsedFirstAndNeverLeavesTheKindFolder)
{
    SetMaxCache("1000");  // WEBGRAB_TS1: 100 MB
    CWebGrab grab;
    ASSERT_TRUE(grab.Init(WEBGRAB_TS1, kAgent, nullptr));
    const std::string kind = grab.GetCacheFolder().c_str();
    ASSERT_FALSE(kind.empty());
    fs::remove_all(kind);
    ASSERT_TRUE(grab.Init(WEBGRAB_TS1, kAgent, nullptr));
    const time_t base = 1700000000;
    std::vector<std::string> paths;
    for (int i = 0; i < 80; ++i) {
        const std::string address = "http://h/f" + std::to_string(i);
        paths.push_back(grab.GetCachePath(address.c_str()).c_str());
        // Access times out of order with the names.
        MakeCached(paths.back(), 1 << 20, base + (i * 37) % 80);
    }
    // Outside files reached through links planted in the cache stay.
    const fs::path outside = NewFolder("outside");
    WriteFile(outside / "keep.dat", std::string(1000, 'k'));
    fs::create_symlink(outside / "keep.dat", kind + "7/link-to-file");
    // A bucket that holds none of the files becomes a link to a folder outside.
    std::string linkedBucket;
    for (int b = 0; b < 256 && linkedBucket.empty(); ++b) {
        if (fs::is_empty(kind + std::to_string(b))) linkedBucket = kind + std::to_string(b);
    }
    ASSERT_FALSE(linkedBucket.empty());
    fs::remove(linkedBucket);
    fs::create_directory_symlink(outside, linkedBucket);

    grab.TrimCache();
    double total = 0;
    for (int i = 0; i < 80; ++i) {
        const bool oldest = (i * 37) % 80 < 5;
        EXPECT_EQ(fs::exists(paths[i]), !oldest) << i;
        if (fs::exists(paths[i])) total += 1;
    }
    EXPECT_LE(total, 75.0);
    EXPECT_EQ(total, 75.0);
    EXPECT_TRUE(fs::exists(outside / "keep.dat"));
    EXPECT_TRUE(fs::is_symlink(kind + "7/link-to-file"));

    // Under the limit nothing goes; the destructor trims too.
    {
        CWebGrab again;
        ASSERT_TRUE(again.Init(WEBGRAB_TS1, kAgent, nullptr));
    }
    int left = 0;
    for (const auto& p : paths) left += fs::exists(p);
    EXPECT_EQ(left, 75);
    SetMaxCache("100");  // 10 MB: keep 7.5
    {
        CWebGrab small;
        ASSERT_TRUE(small.Init(WEBGRAB_TS1, kAgent, nullptr));
    }
    left = 0;
    for (const auto& p : paths) left += fs::exists(p);
    EXPECT_EQ(left, 7);
    EXPECT_TRUE(fs::exists(outside / "keep.dat"));
    fs::remove(linkedBucket);
    fs::create_directory(linkedBucket);
    SetMaxCache(nullptr);
}

TEST(StreamingCache, HitStampsItsAccessTime)
{
    const fs::path folder = NewFolder("stamp");
    WriteFile(folder / "s.dat", "stamped");
    HttpTestServer http(HttpTestServer::ServeFolder(folder.string()));
    CWebGrab grab;
    ASSERT_TRUE(grab.Init(WEBGRAB_TEXTURE_TS3, kAgent, nullptr));
    const std::string address = http.BaseUrl() + "/s.dat";
    CByteArray data;
    ASSERT_TRUE(grab.Download(address.c_str(), &data));
    const std::string path = grab.GetCachePath(address.c_str()).c_str();
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    ASSERT_TRUE(grab.Download(address.c_str(), &data));
    EXPECT_EQ(Text(data), "stamped");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_atim.tv_sec, ::time(nullptr) - 60);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(http.Requests().size(), 1u);
}

// --- HTTPS ------------------------------------------------------------------------

namespace {
// A TLS file server over a folder: the toolkit's own test server, with a
// self-signed certificate for 127.0.0.1 made for the run.
class TlsFolderServer {
public:
    explicit TlsFolderServer(const fs::path& folder, const fs::path& certDir)
    {
        cert_ = (certDir / "cert.pem").string();
        const std::string key = (certDir / "key.pem").string();
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                 "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert_ +
                                 "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            ::execlp("openssl", "openssl", "s_server", "-accept", "0", "-cert", cert_.c_str(), "-key", key.c_str(),
                     "-WWW", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = ::fdopen(out[0], "r");
        char line[256];
        while (out_ && std::fgets(line, sizeof line, out_)) {
            std::string text = line;
            if (text.rfind("ACCEPT", 0) == 0) {
                port_ = std::atoi(text.substr(text.rfind(':') + 1).c_str());
                break;
            }
        }
    }
    ~TlsFolderServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_) std::fclose(out_);
    }
    int Port() const { return port_; }
    const std::string& CertFile() const { return cert_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
    std::string cert_;
};
}  // namespace

TEST(StreamingHttps, DownloadsThroughADownloaderAndRefusesAnUnverifiedCertificate)
{
    const fs::path folder = NewFolder("tls");
    WriteFile(folder / "p" / "Tiles" / "t.dat", "secure tile");
    TlsFolderServer tls(folder, NewFolder("tlscert"));
    if (tls.Port() == 0) GTEST_SKIP() << "openssl s_server not available";
    QuickTimeouts quick;
    CServer server;
    ASSERT_TRUE(server.Connect(("https://127.0.0.1:" + std::to_string(tls.Port()) + "/p").c_str(), nullptr));
    EXPECT_EQ(server.GetService(), SERVER_SERVICE_HTTPS);

    // Not trusted: fails, nothing cached.
    {
        CThread thread;
        ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TEXTURE_HIGH, kAgent, nullptr));
        CByteArray data;
        EXPECT_FALSE(server.DownloadEx(&thread, &data, "Tiles/t.dat"));
        EXPECT_FALSE(server.IsCached(&thread, "Tiles/t.dat"));
        EXPECT_EQ(FetchUrl(nullptr, server.GetFullAddress("Tiles/t.dat"), &data), -2);
    }
    SetStreamingCertificateFile(tls.CertFile().c_str());
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TEXTURE_HIGH, kAgent, nullptr));
    CByteArray data;
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "Tiles/t.dat"));
    EXPECT_EQ(Text(data), "secure tile");
    EXPECT_TRUE(server.IsCached(&thread, "Tiles/t.dat"));
    SetStreamingCertificateFile(nullptr);
    // From the cache now, whatever the certificate.
    ASSERT_TRUE(server.DownloadEx(&thread, &data, "Tiles/t.dat"));
    EXPECT_EQ(Text(data), "secure tile");
}

// --- threads ----------------------------------------------------------------------

TEST(StreamingThreads, SevenKindsOnSevenThreadsWhileReconnecting)
{
    const fs::path folder = NewFolder("seven");
    for (int i = 0; i < 20; ++i) WriteFile(folder / "s" / ("f" + std::to_string(i)), std::string(5000 + i, 'a' + i));
    HttpTestServer http(HttpTestServer::ServeFolder(folder.string()));
    const std::string base = http.BaseUrl() + "/s";
    CServer server;
    ASSERT_TRUE(server.Connect(base.c_str(), nullptr));
    struct Loader {
        CThread thread;
        std::atomic<int> good{0}, bad{0};
    };
    std::vector<std::unique_ptr<Loader>> loaders;
    for (int k = 0; k < kWebGrabKindCount; ++k) loaders.push_back(std::make_unique<Loader>());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < kWebGrabKindCount; ++k) {
        threads.emplace_back([&, k] {
            Loader& l = *loaders[k];
            if (!l.thread.CreateDownloader(k, kAgent, nullptr)) {
                l.bad = 1000;
                return;
            }
            for (int round = 0; round < 3 && !stop; ++round)
                for (int i = 0; i < 20; ++i) {
                    CByteArray data;
                    const std::string rel = "f" + std::to_string(i);
                    if (server.DownloadEx(&l.thread, &data, rel.c_str())) {
                        // Whole and right, never a mix of two addresses.
                        if (Text(data) == std::string(5000 + i, 'a' + i)) ++l.good;
                        else ++l.bad;
                    } else if (data.GetSize() != 0) {
                        ++l.bad;
                    }
                    server.IsCached(&l.thread, rel.c_str());
                }
        });
    }
    for (int i = 0; i < 20; ++i) {
        server.Connect(i % 2 ? base.c_str() : (base + "/").c_str(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : threads) t.join();
    for (auto& l : loaders) {
        EXPECT_EQ(l->bad.load(), 0);
        EXPECT_GT(l->good.load(), 0);
    }
    // Every kind's folder now holds every file.
    for (auto& l : loaders) {
        CWebGrab* grab = l->thread.GetDownloader();
        ASSERT_NE(grab, nullptr);
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(grab->IsInCache((base + "/f" + std::to_string(i)).c_str()));
    }
}

TEST(StreamingCache, PurgeEmptiesEveryKindWithoutFollowingLinks)
{
    CWebGrab a, b;
    ASSERT_TRUE(a.Init(WEBGRAB_TS3, kAgent, nullptr));
    ASSERT_TRUE(b.Init(WEBGRAB_TEXTURE_TS4, kAgent, nullptr));
    WriteFile(a.GetCachePath("http://h/a").c_str(), "a");
    WriteFile(b.GetCachePath("http://h/b").c_str(), "b");
    const fs::path outside = NewFolder("purge-outside");
    WriteFile(outside / "keep.dat", "keep");
    const std::string kindA = a.GetCacheFolder().c_str();
    fs::create_symlink(outside / "keep.dat", kindA + "3/link");
    fs::create_symlink(outside, kindA + "loose-link");
    fs::create_directory_symlink(outside, std::string(CacheRootFolder().c_str()) + "linked-kind");
    EXPECT_GE(PurgeCache(), 4);
    EXPECT_FALSE(a.IsInCache("http://h/a"));
    EXPECT_FALSE(b.IsInCache("http://h/b"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(kindA + "3/link")));
    EXPECT_TRUE(fs::is_directory(kindA + "3"));
    EXPECT_TRUE(fs::exists(outside / "keep.dat"));
    fs::remove(std::string(CacheRootFolder().c_str()) + "linked-kind");
}

TEST(StreamingCache, StalledServerEndsTheDownloadByTimeOut)
{
    QuickTimeouts quick;
    HttpTestServer http([](const HttpRequest&) {
        HttpReply r;
        r.stall = true;
        return r;
    });
    CWebGrab grab;
    ASSERT_TRUE(grab.Init(WEBGRAB_TS2, kAgent, nullptr));
    CByteArray data;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(grab.Download((http.BaseUrl() + "/s").c_str(), &data));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(data.GetSize(), 0);
}

// A plain static HTTP server knows nothing of back-slashes: the loaders'
// relative paths must reach it as folders.
TEST(StreamingServer, StaticHttpServerServesAProjectFolder)
{
    if (std::system("python3 -c 'import http.server' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    const fs::path folder = NewFolder("static");
    const std::string archive = StoredZip("14_17.M3D", std::string(8000, 'z'));
    WriteFile(folder / "Demo" / "14_17" / "14_17_Vec2.zip", archive);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                 folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    struct Child {
        pid_t pid;
        int fd;
        ~Child()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            ::close(fd);
        }
    } child{pid, pipeFds[0]};
    // "Serving HTTP on 127.0.0.1 port N (...)"
    std::string line;
    char c = 0;
    while (line.size() < 512 && ::read(child.fd, &c, 1) == 1 && c != '\n') line += c;
    const auto at = line.find(" port ");
    const int port = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 6);
    ASSERT_GT(port, 0) << line;
    CServer server;
    ASSERT_TRUE(server.Connect(("http://127.0.0.1:" + std::to_string(port) + "/Demo").c_str(), nullptr));
    EXPECT_STREQ(server.GetFullAddress("14_17\\14_17_Vec2.zip").c_str(),
                 ("http://127.0.0.1:" + std::to_string(port) + "/Demo/14_17/14_17_Vec2.zip").c_str());
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_VEC2, kAgent, nullptr));
    CByteArray data;
    EXPECT_TRUE(server.DownloadEx(&thread, &data, "14_17\\14_17_Vec2.zip"));
    EXPECT_EQ(Text(data), archive);
    EXPECT_TRUE(server.IsCached(&thread, "14_17\\14_17_Vec2.zip"));
    CByteArray direct;
    EXPECT_TRUE(server.DownloadEx(nullptr, &direct, "14_17\\14_17_Vec2.zip"));
    EXPECT_EQ(Text(direct), archive);
}
