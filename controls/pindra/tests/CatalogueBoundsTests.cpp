// Catalogue replies that are too large, never end or are no catalogue at all,
// from a real HTTP server on 127.0.0.1: each connection fails with a clear
// error within a bounded time and memory, and the same control then lists a
// good server.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>

#include "CatalogueLimits.h"
#include "CapabilitiesDocs.h"
#include "HttpTestServer.h"
#include "PindraTestSupport.h"
#include "PrivateProfile.h"
#include "ServerMap.h"
#include "SourcesTestSupport.h"
#include "WmsCapabilities.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;
namespace fs = std::filesystem;

namespace {

const char* const kPellixError = "Errore nel parsing della risposta ricevuta dal server Pellix";
const char* const kXmlError = "Errore nel parsing della risposta XML ricevuta dal server";
const std::string kTooLong = "Error in HTTP connection: 12030 (Reply longer than ";
const std::string kGoodThemes = "orto\nOrtofoto\n1 2 3 4\n0.5 24 0 0 0\nEPSG:3003\n"
                                "dtm\nModello\n1 2 3 4\n5 16 0 0 0\nEPSG:3003\n";

// One scripted reply for every request; the test changes it between calls.
class Scripted {
public:
    Scripted()
        : m_server([this](const HttpRequest&) {
              std::lock_guard<std::mutex> lock(m_mu);
              return m_reply;
          })
    {
    }
    void Reply(HttpReply r)
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_reply = std::move(r);
    }
    void Body(std::string body)
    {
        HttpReply r;
        r.body = std::move(body);
        Reply(std::move(r));
    }
    std::string Url(const std::string& tail = "") const { return m_server.BaseUrl() + tail; }

private:
    std::mutex m_mu;
    HttpReply m_reply;
    HttpTestServer m_server;
};

HttpReply Endless()
{
    HttpReply r;
    r.sendContentLength = false;
    r.generatedBytes = HttpReply::kEndless;
    return r;
}

HttpReply Announced(long long bytes)
{
    HttpReply r;
    r.generatedBytes = bytes;
    return r;
}

long PeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes keys of [Limits] in the profile's Pindra.ini and removes the file at
// the end of the test.
class ScopedLimits {
public:
    ScopedLimits(std::initializer_list<std::pair<std::string, std::string>> keys)
    {
        EXPECT_TRUE(vortana::ProfileWriteStrings(CatalogueLimitsFile().c_str(), "Limits", keys));
    }
    ~ScopedLimits() { fs::remove(CatalogueLimitsFile()); }
};

}  // namespace

TEST(CatalogueBounds, ThemeListsThatAreNoListOrTooLargeAreRefused)
{
    std::mt19937 rng(135);
    std::string random(100 * 1024, '\0');
    for (char& c : random) c = static_cast<char>(rng() & 0xFF);
    // A text list with one record holding a NUL among good ones.
    std::string nul = kGoodThemes + "x\ny\n1 2 3 4\n1 8\nEPSG:3003\n";
    nul[nul.size() - 20] = '\0';
    const CatalogueLimits limits;
    const std::string bound = kTooLong + std::to_string(limits.themeListBytes) + " bytes)";
    struct Case {
        const char* what;
        HttpReply reply;
        std::string error;
    };
    auto body = [](std::string b) {
        HttpReply r;
        r.body = std::move(b);
        return r;
    };
    const Case cases[] = {
        {"100 KB of random bytes", body(random), kPellixError},
        {"a control character in one record", body(nul), kPellixError},
        {"an HTML page with status 200",
         body("<html>\n<head><title>Errore</title></head>\n<body>\nServizio\nnon\ndisponibile\n</body>\n</html>\n"),
         kPellixError},
        {"an endless body", Endless(), bound},
        {"a body announced past the bound", Announced(limits.themeListBytes + 1), bound},
    };
    Scripted server;
    CPindraCtrl c;
    for (const Case& k : cases) {
        server.Reply(k.reply);
        const long before = PeakRssMb();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.ConnectToPellix(server.Url(), "u", "p")) << k.what;
        EXPECT_LT(Seconds(t0), 20.0) << k.what;
        // The bound is 16 MB: the peak grows by a small multiple of it at most.
        EXPECT_LT(PeakRssMb() - before, 128) << k.what;
        EXPECT_EQ(c.GetLastError().str(), k.error) << k.what;
        EXPECT_EQ(c.Tree().GetCount(), 0) << k.what;
        EXPECT_TRUE(c.Nodes().empty()) << k.what;
        server.Body(kGoodThemes);
        ASSERT_TRUE(c.ConnectToPellix(server.Url(), "u", "p")) << k.what;
        EXPECT_EQ(c.Nodes().size(), 2u) << k.what;
    }
    // Latin-1 letters and CR LF line ends are text.
    server.Body("citt\xe0\r\nCitt\xe0\r\n1 2 3 4\r\n1 8\r\nEPSG:3003\r\n");
    ASSERT_TRUE(c.ConnectToPellix(server.Url(), "u", "p"));
    ASSERT_EQ(c.Nodes().size(), 1u);
    EXPECT_EQ(c.Nodes()[0]->Name.str(), "città\r");
}

TEST(CatalogueBounds, ThemeListBoundsAreSettings)
{
    Scripted server;
    CPindraCtrl c;
    std::string many;
    for (int i = 0; i < 3; ++i) many += "t" + std::to_string(i) + "\nT\n1 2 3 4\n1 8\nEPSG:3003\n";
    server.Body(many);
    {
        ScopedLimits limits({{"MaxThemes", "2"}});
        EXPECT_FALSE(c.ConnectToPellix(server.Url(), "u", "p"));
        EXPECT_EQ(c.GetLastError().str(),
                  std::string(kPellixError) + ": più di 2 temi (MaxThemes in " + CatalogueLimitsFile() + ")");
        EXPECT_TRUE(c.Nodes().empty());
    }
    {
        ScopedLimits limits({{"MaxThemes", "3"}});
        ASSERT_TRUE(c.ConnectToPellix(server.Url(), "u", "p"));
        EXPECT_EQ(c.Nodes().size(), 3u);
    }
    // A list past the default 16 MB is read once the user allows 32.
    std::string big;
    for (int i = 0; big.size() <= (size_t(16) << 20); ++i)
        big += "tema" + std::to_string(i) + "\nTema\n" + std::string(200, '1') + " 2 3 4\n1 8\nEPSG:3003\n";
    server.Body(big);
    EXPECT_FALSE(c.ConnectToPellix(server.Url(), "u", "p"));
    EXPECT_EQ(c.GetLastError().str(), kTooLong + std::to_string(16 << 20) + " bytes)");
    ScopedLimits limits({{"MaxThemeListMB", "32"}});
    ASSERT_TRUE(c.ConnectToPellix(server.Url(), "u", "p"));
    EXPECT_GT(c.Nodes().size(), 60000u);
    // Values that are no size leave the default.
    ASSERT_TRUE(vortana::ProfileWriteString(CatalogueLimitsFile().c_str(), "Limits", "MaxThemeListMB", "molti"));
    EXPECT_EQ(ReadCatalogueLimits().themeListBytes, int64_t(16) << 20);
    ASSERT_TRUE(vortana::ProfileWriteString(CatalogueLimitsFile().c_str(), "Limits", "MaxThemeListMB", "-4"));
    EXPECT_EQ(ReadCatalogueLimits().themeListBytes, int64_t(16) << 20);
}

TEST(CatalogueBounds, MapListsAndDescriptionsAreBoundedArchivesNeedOnlyTheirStart)
{
    // Maps.map endless, then announced past the bound: the connection fails.
    const CatalogueLimits limits;
    const std::string bound = kTooLong + std::to_string(limits.mapFileBytes) + " bytes)";
    for (const HttpReply& r : {Endless(), Announced(limits.mapFileBytes + 1)}) {
        Scripted server;
        server.Reply(r);
        CPindraCtrl c;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.ConnectToServerMap(server.Url()));
        EXPECT_LT(Seconds(t0), 20.0);
        EXPECT_EQ(c.GetLastError().str(), bound);
        EXPECT_EQ(c.Tree().GetCount(), 0);
    }
    // A map whose description never ends has no layers; an archive layer
    // of any size (here one that never ends) is found from its first bytes.
    HttpTestServer server([](const HttpRequest& q) {
        HttpReply r;
        if (q.path == "/Maps.map")
            r.body = "x\nm\nMappa\nx\nn\nInfinita\n";
        else if (q.path == "/m.txt")
            r.body = "foto\n1 1\n";
        else if (q.path == "/foto/foto.zip" || q.path == "/n.txt")
            r = Endless();
        else
            r.status = 404;
        return r;
    });
    CPindraCtrl c;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.ConnectToServerMap(server.BaseUrl()));
    EXPECT_LT(Seconds(t0), 20.0);
    ASSERT_EQ(c.Nodes().size(), 2u);
    ASSERT_EQ(c.Nodes()[0]->pairs.size(), 1u);
    EXPECT_EQ(c.Nodes()[0]->pairs[0].first.str(), "foto");
    EXPECT_TRUE(c.Nodes()[1]->pairs.empty());

    // A local description past the bound is not read either.
    const fs::path root = vortana::DataFolder() / "pindra-bounds";
    fs::remove_all(root);
    srctest::WriteAll(root / "Maps.map", "x\nm\nM\n");
    srctest::WriteAll(root / "m.txt", std::string(limits.mapFileBytes + 1, 'a'));
    ASSERT_TRUE(c.ConnectToServerMap(root.string()));
    ASSERT_EQ(c.Nodes().size(), 1u);
    EXPECT_TRUE(c.Nodes()[0]->pairs.empty());
    fs::remove_all(root);
}

TEST(CatalogueBounds, CapabilitiesWithMoreLayersThanTheBoundFailBeforeParsing)
{
    Scripted server;
    CPindraCtrl c;
    // 400,000 layers (about 16 MB): refused from a count of the bytes.
    std::string layers;
    layers.reserve(size_t(17) << 20);
    for (int i = 0; i < 400000; ++i) layers += "<Layer><Name>l</Name></Layer>\n";
    server.Body(CapabilitiesDoc(layers));
    const long before = PeakRssMb();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.ConnectToServer(server.Url("/wms")));
    EXPECT_LT(Seconds(t0), 10.0);
    EXPECT_LT(PeakRssMb() - before, 200);
    EXPECT_EQ(c.GetLastError().str(),
              std::string(kXmlError) + ": più di 100000 layer (MaxCapabilitiesLayers in " + CatalogueLimitsFile() + ")");
    EXPECT_EQ(c.Tree().GetCount(), 0);

    // The bound counts layer elements only, in any case, and is a setting.
    const std::string three = LayerXml("a", "A", "<LayerLimit>9</LayerLimit>") + LayerXml("b", "B") +
                              "<LAYER ><Title>C</Title></LAYER>\n";
    server.Body(CapabilitiesDoc(three));
    {
        ScopedLimits limits({{"MaxCapabilitiesLayers", "2"}});
        EXPECT_FALSE(c.ConnectToServer(server.Url("/wms")));
        EXPECT_NE(c.GetLastError().str().find("più di 2 layer"), std::string::npos) << c.GetLastError().str();
    }
    {
        ScopedLimits limits({{"MaxCapabilitiesLayers", "3"}});
        ASSERT_TRUE(c.ConnectToServer(server.Url("/wms"))) << c.GetLastError().str();
        EXPECT_EQ(c.Nodes().size(), 3u);
    }
    EXPECT_EQ(CountLayerTags(Bytes("<Layer/><layer\t><Layers><Laye")), 2u);
    EXPECT_EQ(CountLayerTags(Bytes("<Layer")), 0u);
    EXPECT_EQ(CountLayerTags(Bytes("<Layer>")), 1u);
    // The byte bound is a setting as well.
    server.Reply(Announced((int64_t(64) << 20) + 1));
    EXPECT_FALSE(c.ConnectToServer(server.Url("/wms")));
    EXPECT_EQ(c.GetLastError().str(), kTooLong + std::to_string(int64_t(64) << 20) + " bytes)");
}
