/*
 * Checks what the HTTP helper returns, keeps and reports, against a scripted loopback server,
 * local files and a TLS server started as a child process. The script picks a reply by path; the
 * test then looks at the result, the buffer, the error text and sometimes the elapsed time. Client
 * settings and the current deliverable outlive a test, so whoever changes them puts them back, or
 * later tests would run under other limits. The number in the error text tells failures apart:
 * 12002 when time runs out, 12029 when nothing listens, 12030 when a body breaks off or exceeds
 * its bound.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

#include "BuildVariant.h"
#include "HttpGet.h"
#include "HttpTestServer.h"
#include "Home.h"

namespace fs = std::filesystem;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

std::string bytesOf(const CByteArray& a) { return std::string(a.vec().begin(), a.vec().end()); }

// Serves a few fixed bodies by path.
HttpReply script(const HttpRequest& r)
{
    HttpReply rep;
    if (r.path == "/hello") {
        rep.body = "hello world";
        rep.headers = {{"x-custom-thing ", "  spaced value  "}, {"Content-Type", "text/plain"}};
    } else if (r.path == "/crlf") {
        // Read as text this becomes "first\n\nthird": the leading blank lines and the last line
        // end go, the blank line between the words stays.
        rep.body = "\r\n\r\nfirst\r\n\r\nthird\r\n";
    } else if (r.path == "/long") {
        rep.body = std::string(20000, 'L');
    } else if (r.path == "/int") {
        rep.body = "12 apples";
    } else if (r.path == "/double") {
        rep.body = "3.5e2";
    } else if (r.path == "/big") {
        rep.body.resize(1 << 20);
        // Byte i is (31i + 7) mod 256, so offsets 0, 1 and 2 hold 7, 38 and 69. Since 31 is odd
        // the pattern repeats only after 256 bytes, and a block lost or doubled shifts what
        // follows unless its length is a multiple of 256.
        for (size_t i = 0; i < rep.body.size(); ++i) rep.body[i] = static_cast<char>(i * 31 + 7);
    } else if (r.path == "/cut") {
        rep.body = std::string(100000, 'c');
        rep.cutAfter = 30000;
    } else if (r.path == "/stall") {
        rep.stall = true;
    } else if (r.path == "/ctrl") {
        // The length is spelled out because the literal holds a NUL; taken as a plain C string it
        // would end after "ab".
        rep.body = std::string("ab\0cd\nef\x1Agh", 11);
    } else if (r.path == "/redirect") {
        rep.status = 302;
        rep.headers = {{"Location", "/hello"}};
    } else {
        rep.status = 404;
        rep.body = "missing";
    }
    return rep;
}

// Changed client settings for one test; the build's defaults come back after it.
class ScopedHttpSettings {
public:
    explicit ScopedHttpSettings(const HttpGetSettings& s) { SetHttpGetSettings(s); }
    // Goes back to the build's defaults, not to the settings found on entry, so an inner scope
    // would also end an outer one.
    ~ScopedHttpSettings() { ResetHttpGetSettings(); }
    ScopedHttpSettings(const ScopedHttpSettings&) = delete;
    ScopedHttpSettings& operator=(const ScopedHttpSettings&) = delete;
};

// googletest constructs the fixture anew for each test, so no test shares its server with another.
class HttpGetTest : public ::testing::Test {
protected:
    HttpTestServer server{script};
    std::string url(const char* path) { return server.BaseUrl() + path; }
};

}  // namespace

TEST_F(HttpGetTest, OkBodyAndHeaderMap)
{
    CByteArray data;
    CMapStringToString headers;
    CString err("untouched");
    ASSERT_TRUE(HttpGetData(url("/hello").c_str(), &data, INTERNET_FLAG_RELOAD, &headers, &err));
    EXPECT_EQ(bytesOf(data), "hello world");
    EXPECT_EQ(err, "untouched");
    CString v;
    ASSERT_TRUE(headers.Lookup("X-CUSTOM-THING", v));
    EXPECT_EQ(v, "spaced value");
    EXPECT_TRUE(headers.Lookup("HTTP/1.1 200 OK", v));  // the status line, with an empty value
    EXPECT_EQ(v, "");
    // The fixed request identity.
    auto reqs = server.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().headers["user-agent"], "Mozilla/5.0 (Windows; U; Windows NT 6.0; it; rv:1.8.1.12)");
    EXPECT_EQ(reqs.back().method, "GET");
}

TEST_F(HttpGetTest, NotFoundIsReachedWithEmptyBody)
{
    CByteArray data;
    // A byte already in the buffer shows that the call clears it: a 404 counts as reached and
    // returns TRUE, but its body "missing" is not handed over.
    data.Add(1);
    ASSERT_TRUE(HttpGetData(url("/nothing").c_str(), &data, 0, nullptr, nullptr));
    EXPECT_TRUE(data.IsEmpty());
    CString text("x");
    EXPECT_TRUE(HttpGetText(url("/nothing").c_str(), &text, 0, nullptr, nullptr));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(HttpGetString(url("/nothing").c_str()), "");
    EXPECT_EQ(HttpGetInt(url("/nothing").c_str()), 0);
    EXPECT_EQ(HttpGetDouble(url("/nothing").c_str()), 0.0);
}

TEST_F(HttpGetTest, TextLinesAndFixedForms)
{
    CString text;
    ASSERT_TRUE(HttpGetText(url("/crlf").c_str(), &text, 0, nullptr, nullptr));
    EXPECT_EQ(text, "first\n\nthird");
    ASSERT_TRUE(HttpGetText(url("/long").c_str(), &text, 0, nullptr, nullptr));
    // A body without line breaks is cut after 16799 characters and a newline put in: 20000 letters
    // give 16799, the newline and the remaining 3201.
    EXPECT_EQ(text, std::string(16799, 'L') + "\n" + std::string(20000 - 16799, 'L'));
    ASSERT_TRUE(HttpGetText(url("/ctrl").c_str(), &text, 0, nullptr, nullptr));
    EXPECT_EQ(text, "ab\nef");  // NUL cuts its piece, 0x1A ends the text
    EXPECT_EQ(HttpGetInt(url("/int").c_str()), 12);
    EXPECT_DOUBLE_EQ(HttpGetDouble(url("/double").c_str()), 350.0);
    EXPECT_EQ(HttpGetString(url("/hello").c_str()), "hello world");
}

TEST_F(HttpGetTest, LargeBodyArrivesWholeAndRedirectsFollowed)
{
    CByteArray data;
    ASSERT_TRUE(HttpGetData(url("/big").c_str(), &data, 0, nullptr, nullptr));
    ASSERT_EQ(data.GetSize(), 1 << 20);
    // Sampling every 4099th byte is enough. As 4099 is 3 more than a multiple of 256, successive
    // samples fall on different places of the pattern: i = 4099 expects 3 * 31 + 7 = 100.
    for (int i = 0; i < data.GetSize(); i += 4099) ASSERT_EQ(data[i], static_cast<uint8_t>(i * 31 + 7));
    ASSERT_TRUE(HttpGetData(url("/redirect").c_str(), &data, 0, nullptr, nullptr));
    EXPECT_EQ(bytesOf(data), "hello world");
}

TEST_F(HttpGetTest, CutOffBodyFailsKeepingWhatArrived)
{
    CByteArray data;
    CString err;
    EXPECT_FALSE(HttpGetData(url("/cut").c_str(), &data, 0, nullptr, &err));
    EXPECT_EQ(err.Left(32), "Error in HTTP connection: 12030 ");
    EXPECT_GT(data.GetSize(), 0);
    EXPECT_LE(data.GetSize(), 30000);
    // How much arrives before the break can vary from run to run, so the length is only bounded
    // and the content compared with that many letters.
    EXPECT_EQ(bytesOf(data), std::string(static_cast<size_t>(data.GetSize()), 'c'));
}

TEST_F(HttpGetTest, StalledServerEndsByTimeout)
{
    HttpGetSettings quick = GetHttpGetSettings();
    quick.receiveTimeoutMs = 1000;
    // The object needs its name: a temporary would be destroyed at the semicolon and the defaults
    // would be back before the request.
    ScopedHttpSettings scope(quick);
    CByteArray data;
    CString err;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(HttpGetData(url("/stall").c_str(), &data, 0, nullptr, &err));
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(err.Left(31), "Error in HTTP connection: 12002");
    EXPECT_LT(secs, 10.0);
}

TEST_F(HttpGetTest, HttpsIsAttemptedWithCertificateChecks)
{
    // https is a valid address (the TLS handshake with this plain server
    // fails), unlike ftp and the other schemes.
    CByteArray data;
    CString err;
    const std::string https = "https://127.0.0.1:" + std::to_string(server.Port()) + "/hello";
    HttpGetSettings quick = GetHttpGetSettings();
    // The plain server waits for a request head that never comes; the TLS
    // handshake counts as part of connecting.
    quick.connectTimeoutMs = 1000;
    quick.receiveTimeoutMs = 1000;
    ScopedHttpSettings scope(quick);
    EXPECT_FALSE(HttpGetData(https.c_str(), &data, 0, nullptr, &err));
    EXPECT_EQ(err.Left(24), "Error in HTTP connection");
}

TEST(HttpGetErrors, BadAddressesAndSchemes)
{
    for (const char* bad : {"ftp://127.0.0.1/x", "gopher://h/x", "not a url", "http://", "", "mailto:a@b"}) {
        CByteArray data;
        data.Add(9);
        CString err;
        EXPECT_FALSE(HttpGetData(bad, &data, 0, nullptr, &err)) << bad;
        EXPECT_EQ(err, "HTTP address not valid") << bad;
        EXPECT_TRUE(data.IsEmpty()) << bad;
    }
    // Nothing listens on this port: a connection error, not an address error.
    CString err;
    CByteArray data;
    EXPECT_FALSE(HttpGetData("http://127.0.0.1:1/x", &data, 0, nullptr, &err));
    EXPECT_EQ(err.Left(31), "Error in HTTP connection: 12029");
}

TEST(HttpGetFiles, FileUrlsReadLocally)
{
    fs::path d = vortana::HomeFolder() / "t" / "fileurl";
    fs::create_directories(d);
    std::ofstream(d / "data.bin", std::ios::binary) << "local bytes";
    std::ofstream(d / "empty.bin", std::ios::binary);
    CByteArray data;
    ASSERT_TRUE(HttpGetData(("FILE://" + d.string() + "/data.bin").c_str(), &data, 0, nullptr, nullptr));
    EXPECT_EQ(bytesOf(data), "local bytes");
    CByteArray untouched;
    untouched.Add(7);
    CString err("none");
    // An empty file fails just as a missing one does: FALSE, the buffer kept and no error text, so
    // the caller learns nothing but the failure.
    EXPECT_FALSE(HttpGetData(("file://" + d.string() + "/empty.bin").c_str(), &untouched, 0, nullptr, &err));
    EXPECT_FALSE(HttpGetData(("file://" + d.string() + "/missing.bin").c_str(), &untouched, 0, nullptr, &err));
    EXPECT_EQ(untouched.GetSize(), 1);
    EXPECT_EQ(err, "none");
    CString text;
    std::ofstream(d / "t.txt", std::ios::binary) << "a\r\nb";
    ASSERT_TRUE(HttpGetText(("file://" + d.string() + "/t.txt").c_str(), &text, 0, nullptr, nullptr));
    EXPECT_EQ(text, "a\nb");
}

TEST(HttpBuffers, ExtractLines)
{
    CByteArray b;
    for (char c : std::string("one\r\ntwo")) b.Add(static_cast<uint8_t>(c));
    CString line;
    // The line is taken off the front of the buffer. Only the line feed is dropped, so "one\r\n"
    // gives "one\r"; the rest without a line feed still counts as a last line.
    ASSERT_TRUE(ExtractLineFromBuffer(&b, &line));
    EXPECT_EQ(line, "one\r");
    ASSERT_TRUE(ExtractLineFromBuffer(&b, &line));
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(ExtractLineFromBuffer(&b, &line));
    // A lone line feed is an empty line and returns TRUE; the end is told by FALSE, not by an
    // empty text.
    b.Add('\n');
    ASSERT_TRUE(ExtractLineFromBuffer(&b, &line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(ExtractLineFromBuffer(&b, &line));
}

TEST(HttpBuffers, WriteLinesAndBytes)
{
    fs::path d = vortana::HomeFolder() / "t" / "buffers";
    fs::create_directories(d);
    CByteArray b;
    for (char c : std::string("x\ny")) b.Add(static_cast<uint8_t>(c));
    // Copied because WriteBufferLines uses up its buffer, whereas WriteBufferToFile leaves it
    // whole; the failing calls further down need the three bytes again.
    CByteArray copy = b;
    CString err;
    ASSERT_TRUE(WriteBufferToFile(&b, (d / "raw.bin").c_str(), &err));
    EXPECT_EQ(b.GetSize(), 3);
    ASSERT_TRUE(WriteBufferLines(&b, (d / "lines.txt").c_str(), &err));
    EXPECT_TRUE(b.IsEmpty());
    std::ifstream l(d / "lines.txt", std::ios::binary);
    // Each line is ended with a line feed, the last one included, so the three bytes "x\ny" become
    // four.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(l), {}), "x\ny\n");

    EXPECT_FALSE(WriteBufferLines(&copy, (d / "no" / "such" / "x.txt").c_str(), &err));
    EXPECT_EQ(err, "Cannot open file for writing");
    EXPECT_EQ(copy.GetSize(), 3);  // untouched on failure
    err.Empty();
    EXPECT_FALSE(WriteBufferToFile(&copy, (d / "no" / "x.bin").c_str(), &err));
    EXPECT_EQ(err, "Cannot open file for writing");
}

TEST(HttpSettings, LauncherBuildUsesShortTimeouts)
{
    vortana::SetCurrentDeliverable(vortana::Deliverable::Launcher);
    HttpGetSettings s = GetHttpGetSettings();
    // Back to Generic at once, since the deliverable stays set for later tests. The copy in s
    // keeps the Launcher values, while the fresh read in the last check follows Generic and finds
    // no retries.
    vortana::SetCurrentDeliverable(vortana::Deliverable::Generic);
    EXPECT_EQ(s.connectTimeoutMs, 7000);
    EXPECT_EQ(s.receiveTimeoutMs, 7000);
    EXPECT_EQ(s.connectRetries, 2);
    EXPECT_EQ(GetHttpGetSettings().connectRetries, 0);
}

TEST(HttpSettings, ResetReturnsToTheBuildDefaults)
{
    HttpGetSettings changed;
    changed.connectTimeoutMs = 1234;
    changed.maxBodyBytes = 99;
    SetHttpGetSettings(changed);
    EXPECT_EQ(GetHttpGetSettings().connectTimeoutMs, 1234);
    // Reset has to drop the override rather than store the defaults of the moment: with the
    // Generic numbers stored, the Launcher read below would find 60000 instead of 7000.
    ResetHttpGetSettings();
    // The build's own defaults again, including those that follow the build.
    const HttpGetSettings plain = GetHttpGetSettings();
    EXPECT_EQ(plain.connectTimeoutMs, 60000);
    EXPECT_EQ(plain.maxBodyBytes, int64_t(2) << 30);
    EXPECT_EQ(plain.deadlineMs, 600000);
    vortana::SetCurrentDeliverable(vortana::Deliverable::Launcher);
    const HttpGetSettings launcher = GetHttpGetSettings();
    vortana::SetCurrentDeliverable(vortana::Deliverable::Generic);
    EXPECT_EQ(launcher.connectTimeoutMs, 7000);
    EXPECT_EQ(launcher.connectRetries, 2);
}

// Replies that never end, end late or lie about their length: each fails as a
// broken connection within the bounds of the settings, keeping at most the
// largest body.
namespace {

HttpReply hostile(const HttpRequest& r)
{
    HttpReply rep;
    if (r.path == "/endless") {
        rep.generatedBytes = HttpReply::kEndless;
    } else if (r.path == "/drip") {
        rep.body = std::string(1000, 'd');
        rep.pieceSize = 1;
        // One byte every half second makes the 1000 bytes last more than eight minutes, though the
        // connection is never silent for long.
        rep.pieceDelay = std::chrono::milliseconds(500);
    } else if (r.path == "/overlimit") {
        rep.generatedBytes = (int64_t(2) << 30) + 1;  // 2 GiB and one byte, with its true length
    } else if (r.path == "/exact") {
        rep.generatedBytes = 1 << 20;
    } else if (r.path == "/exact-unannounced") {
        rep.generatedBytes = (1 << 20) + 1;
        rep.sendContentLength = false;
    } else if (r.path == "/lie-long") {
        rep.body = "short";
        rep.announcedLength = int64_t(1) << 40;  // a terabyte announced, five bytes sent
    } else if (r.path == "/lie-under") {
        rep.body = "short";
        // These 104857600 bytes lie under the default limit, so the announcement passes the length
        // check and the reply fails only when the connection closes after five.
        rep.announcedLength = 100 << 20;
    }
    return rep;
}

class HttpBodyBounds : public ::testing::Test {
protected:
    HttpTestServer server{hostile};
    std::string url(const char* path) { return server.BaseUrl() + path; }

    struct Outcome {
        BOOL ok;
        CString error;
        int64_t size;
        double seconds;
    };
    // Runs under the settings in force at the call, so a test that needs others sets its
    // ScopedHttpSettings first. The size is taken on failure too, since what a failed call keeps
    // is part of the check.
    Outcome fetch(const char* path)
    {
        CByteArray data;
        CString err;
        const auto t0 = std::chrono::steady_clock::now();
        const BOOL ok = HttpGetData(url(path).c_str(), &data, 0, nullptr, &err);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return {ok, err, data.GetSize(), secs};
    }
};

}  // namespace

TEST_F(HttpBodyBounds, BodiesOverTheLimitFailKeepingAtMostTheLimit)
{
    HttpGetSettings s = GetHttpGetSettings();
    s.maxBodyBytes = 1 << 20;
    ScopedHttpSettings scope(s);
    // A body of exactly the limit arrives whole; one byte more fails.
    const Outcome exact = fetch("/exact");
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.size, 1 << 20);
    // Three ways past the limit: a body without end, one whose header already announces too much,
    // and one a single byte too long with no length given. The time bound shows that the client
    // stops reading instead of waiting for the end.
    for (const char* path : {"/endless", "/overlimit", "/exact-unannounced"}) {
        const Outcome o = fetch(path);
        EXPECT_FALSE(o.ok) << path;
        EXPECT_EQ(o.error.Left(31), "Error in HTTP connection: 12030") << path;
        EXPECT_LE(o.size, 1 << 20) << path;
        EXPECT_LT(o.seconds, 20.0) << path;
    }
    // An announced length over the limit fails before any byte is kept.
    EXPECT_EQ(fetch("/overlimit").size, 0);
}

TEST_F(HttpBodyBounds, PerCallBoundIsTheSmallerOfItAndTheSettings)
{
    // A per-call bound of the limit under the default settings: the same
    // outcomes as the settings' bound of that size.
    auto get = [&](const char* path, int64_t bound) {
        HttpGetOptions options;
        options.maxBodyBytes = bound;
        CByteArray data;
        CString err;
        const BOOL ok = HttpGetData(url(path).c_str(), &data, 0, nullptr, &err, nullptr, options);
        return std::make_tuple(ok, err, data.GetSize());
    };
    EXPECT_TRUE(std::get<0>(get("/exact", 1 << 20)));
    for (const char* path : {"/endless", "/exact-unannounced"}) {
        const auto [ok, err, size] = get(path, (1 << 20) - 1);
        EXPECT_FALSE(ok) << path;
        EXPECT_EQ(err, "Error in HTTP connection: 12030 (Reply longer than 1048575 bytes)") << path;
        EXPECT_LE(size, (1 << 20) - 1) << path;
    }
    // A per-call bound above the settings' one does not widen it.
    HttpGetSettings s = GetHttpGetSettings();
    s.maxBodyBytes = (1 << 20) - 1;
    ScopedHttpSettings scope(s);
    // The call allows 1 GiB but the settings 1048575 bytes, so the megabyte of "/exact" is one
    // byte too long and fails.
    EXPECT_FALSE(std::get<0>(get("/exact", int64_t(1) << 30)));
}

TEST_F(HttpBodyBounds, KeepingThePrefixEndsAtTheBoundAsAWholeReply)
{
    // A caller that needs only the start: the endless, the unannounced and
    // the announced-over bodies all answer TRUE and status 200 at once, with
    // the bytes up to the bound.
    struct Case {
        const char* path;
        int64_t size;
    };
    const Case cases[] = {{"/endless", 4096}, {"/exact-unannounced", 4096}, {"/overlimit", 4096}};
    for (const Case& k : cases) {
        HttpGetOptions options;
        options.maxBodyBytes = 4096;
        options.keepPrefix = true;
        CByteArray data;
        CString err;
        long status = 0;
        const auto t0 = std::chrono::steady_clock::now();
        // With keepPrefix even a length announced over the bound is no reason to refuse, whereas
        // without it the same path fails before a byte is kept.
        EXPECT_TRUE(HttpGetData(url(k.path).c_str(), &data, 0, nullptr, &err, &status, options)) << k.path << err.c_str();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0) << k.path;
        EXPECT_EQ(status, 200) << k.path;
        EXPECT_EQ(data.GetSize(), k.size) << k.path;
        // Generated bodies carry i % 251 at offset i, so the last kept byte has to be 4095 - 16 *
        // 251 = 79; another value would mean bytes lost or moved.
        if (k.size > 0) EXPECT_EQ(data[4095], 4095 % 251) << k.path;
    }
    // A reply under the bound is whole either way.
    HttpGetOptions options;
    options.maxBodyBytes = 4 << 20;
    options.keepPrefix = true;
    CByteArray data;
    ASSERT_TRUE(HttpGetData(url("/exact").c_str(), &data, 0, nullptr, nullptr, nullptr, options));
    EXPECT_EQ(data.GetSize(), 1 << 20);
}

TEST(HttpGetFiles, TheCallsBoundHoldsForLocalFiles)
{
    const std::filesystem::path dir = vortana::HomeFolder() / "httpget-files";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "big.txt").string();
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(10000, 'x');
    }
    const std::string address = "file://" + file;
    HttpGetOptions options;
    options.maxBodyBytes = 9999;
    CByteArray data;
    CString err;
    EXPECT_FALSE(HttpGetData(address.c_str(), &data, 0, nullptr, &err, nullptr, options));
    EXPECT_EQ(err, "File longer than 9999 bytes");
    CString text;
    EXPECT_FALSE(HttpGetText(address.c_str(), &text, 0, nullptr, &err, nullptr, options));
    options.keepPrefix = true;
    ASSERT_TRUE(HttpGetData(address.c_str(), &data, 0, nullptr, &err, nullptr, options));
    EXPECT_EQ(data.GetSize(), 9999);
    // The bound is inclusive: 10000 bytes pass under a bound of 10000 without keepPrefix, while a
    // bound of 9999 needed it.
    options.maxBodyBytes = 10000;
    options.keepPrefix = false;
    ASSERT_TRUE(HttpGetData(address.c_str(), &data, 0, nullptr, &err, nullptr, options));
    EXPECT_EQ(data.GetSize(), 10000);
    std::filesystem::remove_all(dir);
}

TEST_F(HttpBodyBounds, AnnouncedLengthOverTheDefaultLimitIsRefusedAtOnce)
{
    // 2 GiB and one byte under the default limit of 2 GiB: refused from its
    // header, without receiving or reserving the body.
    const Outcome o = fetch("/overlimit");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error.Left(31), "Error in HTTP connection: 12030");
    EXPECT_EQ(o.size, 0);
    EXPECT_LT(o.seconds, 20.0);
}

TEST_F(HttpBodyBounds, DrippingBodyEndsAtTheDeadline)
{
    HttpGetSettings s = GetHttpGetSettings();
    s.deadlineMs = 1500;  // the receive time-out never fires: a byte comes every half second
    ScopedHttpSettings scope(s);
    const Outcome o = fetch("/drip");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error.Left(31), "Error in HTTP connection: 12002");
    // At a byte every 500 ms about three arrive in 1500 ms; the wide range leaves room for a slow
    // machine.
    EXPECT_GT(o.size, 0);
    EXPECT_LT(o.size, 10);
    EXPECT_LT(o.seconds, 10.0);
}

TEST_F(HttpBodyBounds, LyingLengthsFailWithoutTakingTheAnnouncedRoom)
{
    // A terabyte announced (over the default limit) and a hundred megabytes
    // announced (under it): both send five bytes and close. Neither is a
    // success, and neither takes the announced room.
    for (const char* path : {"/lie-long", "/lie-under"}) {
        const Outcome o = fetch(path);
        EXPECT_FALSE(o.ok) << path;
        EXPECT_EQ(o.error.Left(31), "Error in HTTP connection: 12030") << path;
        EXPECT_LE(o.size, 5) << path;
    }
}

TEST(ByteArray, SizesPastTwoGigabytesStayPositive)
{
    // The size of a byte buffer is 64-bit: a body of 2 GiB and more keeps its
    // length. (The capacity is only reserved, never touched.)
    static_assert(std::is_same_v<decltype(CByteArray().GetSize()), int64_t>);
    CByteArray a;
    a.SetSize(3);
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a.GetUpperBound(), 2);
    a.SetSize(-1);
    EXPECT_TRUE(a.IsEmpty());
}

namespace {

// Tells whether something listens on the loopback port, by one connection that is closed again at
// once. False covers a socket that could not be made as well as a refused connection, so the
// caller repeats the probe while its server starts.
bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace

// A TLS server whose certificate nobody vouches for (made here, signed by
// itself): https is spoken, and the certificate check refuses the server.
TEST(HttpsCertificates, SelfSignedServerIsRefused)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl program";
    const fs::path d = vortana::HomeFolder() / "t" / "tls";
    fs::create_directories(d);
    const std::string key = (d / "key.pem").string(), cert = (d / "cert.pem").string();
    // With -nodes the key has no passphrase, which the server would otherwise ask for at its
    // start. A certificate valid from now for one day and naming the address asked leaves the
    // missing trust as the reason for refusal.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key +
                             " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const int port = vortana::test::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string accept = std::to_string(port);
    const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert", cert.c_str(),
                          "-key", key.c_str(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char* const*>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    bool up = false;
    // Up to 100 probes with 50 ms between them give the server about five seconds to open its
    // port; the loop ends at the first success, and up keeps the last answer.
    for (int i = 0; i < 100 && !(up = Accepts(port)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CByteArray data;
    CString err;
    const std::string url = "https://127.0.0.1:" + accept + "/";
    // The result is only stored here: the child has to be stopped and reaped before a failing
    // ASSERT can leave the function.
    const BOOL ok = up ? HttpGetData(url.c_str(), &data, 0, nullptr, &err) : FALSE;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(up);
    EXPECT_FALSE(ok);
    // The number has to be this one, since a time-out or an unreachable port would also return
    // FALSE and prove nothing about the certificate.
    EXPECT_EQ(err.Left(31), "Error in HTTP connection: 12157");
    EXPECT_TRUE(data.IsEmpty());
}
