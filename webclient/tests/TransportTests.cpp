// The transport against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpGet.h"
#include "HttpTestServer.h"
#include "QzwebCli.h"
#include "Transport.h"

using namespace qzweb;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;
namespace fs = std::filesystem;

namespace {

// Checks the client's transport layer from the bottom up: splitting a reply into lines, error
// texts, saving replies, HTTP exchanges, and the escaping and masking of request text. In the
// exchange tests a lambda decides what a local HttpTestServer answers, HttpGet or a client command
// fetches it, and the test looks at the reply buffer, the headers and the error code. Three codes
// recur: 29001 for an unusable address, 29002 for a failed exchange and 29003 for a file that
// cannot be opened. bytes() and text() convert between strings and reply buffers byte for byte.
CByteArray bytes(const std::string& s)
{
    CByteArray b;
    b.vec().assign(s.begin(), s.end());
    return b;
}

HttpReply answer(const std::string& body, int status = 200)
{
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

std::string text(const CByteArray& b) { return std::string(b.vec().begin(), b.vec().end()); }

// Binary mode keeps carriage returns and line feeds exactly as stored. A file that cannot be
// opened reads as an empty string.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a directory of its own, named after process and test, and removes it afterwards
// with everything in it.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("qzweb-transport-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        setenv("no_proxy", "127.0.0.1", 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

// Each call takes one line off the front of the buffer. "x\n\ny\n" gives "x", "" and "y": the
// final line feed ends a line and does not start another. An empty line is a valid result, so only
// the return value can end the loop.
TEST(ExtractReplyLine, SplitsAtLineFeedsKeepingCarriageReturns)
{
    struct Case {
        std::string body;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb", {"a\r", "b"}},
        {"x\n\ny\n", {"x", "", "y"}},
        {"", {}},
        {"\n", {""}},
        {"only", {"only"}},
    };
    for (const auto& c : cases) {
        CByteArray reply = bytes(c.body);
        std::vector<std::string> got;
        CString line;
        while (ExtractReplyLine(&reply, &line)) got.push_back(line.str());
        EXPECT_EQ(got, c.lines) << c.body;
        EXPECT_TRUE(reply.IsEmpty());
        // On a drained buffer the call returns 0 and leaves the line empty.
        EXPECT_EQ(ExtractReplyLine(&reply, &line), 0);
        EXPECT_TRUE(line.IsEmpty());
    }
}

TEST(ErrorString, TableEntriesAndUnknownCodes)
{
    const std::pair<uint32_t, const char*> table[] = {
        {29001, "Indirizzo HTTP non valido"}, {29002, "Errore nella connessione HTTP"},
        {29003, "Impossibile aprire il file in scrittura"}, {29004, "On"}, {29005, "Tema"},
        {29006, "Descrizione"}, {29007, "Attributo"}, {29008, "Valore"},
    };
    for (const auto& [code, expected] : table) {
        // The call passes no size, so the caller's buffer must be large enough for the longest
        // text in the table.
        char buf[64] = "";
        EXPECT_EQ(QzwebCli_ErrorString(code, buf), 1);
        EXPECT_STREQ(buf, expected);
    }
    // 29000 and 29009 lie just outside the table on either side. Unknown codes must leave the
    // caller's buffer alone.
    for (uint32_t code : {0u, 5u, 29000u, 29009u}) {
        char buf[64] = "untouched";
        EXPECT_EQ(QzwebCli_ErrorString(code, buf), 0);
        EXPECT_STREQ(buf, "untouched");
    }
}

TEST_F(Scratch, SaveReplyWritesLinesWithLineFeedsAndBytesUnchanged)
{
    struct Case {
        // The text save ends every line with a line feed, so "a\r\nb" gains one at the end while
        // its carriage return stays. An empty reply gives an empty file. The last case is a single
        // line of 5 << 20 = 5242880 bytes.
        std::string body, asText;
    } cases[] = {{"a\r\nb", "a\r\nb\n"}, {"x\n\ny\n", "x\n\ny\n"}, {"", ""}, {std::string(5 << 20, 'z'), std::string(5 << 20, 'z') + "\n"}};
    for (const auto& c : cases) {
        CByteArray reply = bytes(c.body);
        uint32_t err = 0;
        // The binary save has to come first: it leaves the buffer whole, while the text save
        // empties it line by line.
        ASSERT_EQ(SaveReplyAsBinary(&reply, (dir / "b").c_str(), &err), 1);
        EXPECT_EQ(readFile(dir / "b"), c.body);
        EXPECT_EQ(text(reply), c.body) << "the binary save keeps the buffer";
        ASSERT_EQ(SaveReplyAsText(&reply, (dir / "t").c_str(), &err), 1);
        EXPECT_EQ(readFile(dir / "t"), c.asText);
        EXPECT_TRUE(reply.IsEmpty());
        EXPECT_EQ(err, 0u);
    }
    CByteArray reply = bytes("data");
    uint32_t err = 0;
    EXPECT_EQ(SaveReplyAsText(&reply, (dir / "missing" / "t").c_str(), &err), 0);
    EXPECT_EQ(err, 29003u);
    // Reset, so that the second 29003 cannot be left over from the first failure.
    err = 0;
    EXPECT_EQ(SaveReplyAsBinary(&reply, (dir / "missing" / "b").c_str(), &err), 0);
    EXPECT_EQ(err, 29003u);
    // The error pointer may be null; the failure then shows only in the return value.
    EXPECT_EQ(SaveReplyAsBinary(&reply, "", nullptr), 0);
}

TEST_F(Scratch, AddressesOtherThanHttpAreRefusedBeforeAnythingIsSent)
{
    // The server runs only to record requests. An empty list at the end proves that the refusal
    // came before any sending.
    HttpTestServer server([](const HttpRequest&) { return answer("served"); });
    fs::path local = dir / "local.txt";
    std::ofstream(local) << "local file";
    const std::string port = std::to_string(server.Port());
    for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1:" + port + "/x", "file://" + local.string(), std::string("no address"),
                                  std::string(""), std::string("http://"), "gopher://127.0.0.1:" + port + "/"}) {
        // Old content shows that a refused call still clears the buffer.
        CByteArray reply = bytes("previous");
        EXPECT_EQ(HttpGet(url.c_str(), &reply, kFlagReload, nullptr), 29001u) << url;
        EXPECT_TRUE(reply.IsEmpty());
    }
    EXPECT_EQ(HttpGet(nullptr, nullptr, 0, nullptr), 29001u);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Scratch, SendsTheAgentAndNoCacheHeadersOnlyOnReload)
{
    HttpTestServer server([](const HttpRequest&) { return answer("ok"); });
    CByteArray reply;
    const std::string url = server.BaseUrl() + "/p";
    // The first and third values contain the bit 0x80000000, the other two do not. That bit alone
    // decides about the no-cache headers; the remaining bits make no difference here.
    for (uint32_t flags : {0x80000000u, 0x20000000u, 0x84000000u, 0x24000000u})
        ASSERT_EQ(HttpGet(url.c_str(), &reply, flags, nullptr), 0u);
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 4u);
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].method, "GET");
        EXPECT_EQ(reqs[i].headers.at("user-agent"), "QzwebClient Reader");
        const bool reload = i == 0 || i == 2;
        EXPECT_EQ(reqs[i].headers.count("cache-control"), reload ? 1u : 0u) << i;
        EXPECT_EQ(reqs[i].headers.count("pragma"), reload ? 1u : 0u) << i;
        if (reload) {
            EXPECT_EQ(reqs[i].headers.at("cache-control"), "no-cache");
            EXPECT_EQ(reqs[i].headers.at("pragma"), "no-cache");
        }
    }
}

TEST_F(Scratch, HeadersKeepTheirNamesAndWholeValues)
{
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r;
        // The Date value contains colons itself, so a line may be split only at its first colon.
        // X-Padded shows that outer blanks are removed and inner ones kept.
        r.headers = {{"Content-Type", "image/gif"},
                     {"Date", "Thu, 17 Dec 2026 10:11:12 GMT"},
                     {"X-Padded", "  spaced value  "}};
        r.body = "GIF";
        return r;
    });
    CByteArray reply;
    CMapStringToString headers;
    // An entry from earlier use, which a successful exchange has to remove.
    headers.SetAt("stale", "entry");
    ASSERT_EQ(HttpGet((server.BaseUrl() + "/h").c_str(), &reply, 0, &headers), 0u);
    EXPECT_EQ(text(reply), "GIF");
    CString value;
    EXPECT_TRUE(headers.Lookup("Content-Type", value));
    EXPECT_EQ(value, "image/gif");
    EXPECT_FALSE(headers.Lookup("Content-type", value)) << "look-ups are exact";
    EXPECT_FALSE(headers.Lookup("stale", value)) << "the map is cleared first";
    EXPECT_TRUE(headers.Lookup("Date", value));
    EXPECT_EQ(value, "Thu, 17 Dec 2026 10:11:12 GMT");
    EXPECT_TRUE(headers.Lookup("X-Padded", value));
    EXPECT_EQ(value, "spaced value");
    EXPECT_TRUE(headers.Lookup("HTTP/1.1 200 OK", value)) << "the status line is a name";
    EXPECT_TRUE(value.IsEmpty());
}

TEST_F(Scratch, HeaderLineWithoutColonIsAFailedExchange)
{
    // HTTP/1.1 has no such line; the client library refuses the answer, and
    // the caller sees a failed request with nothing written.
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r = answer("body");
        // The line break inside the value puts a second line, one without a colon, into the header
        // block.
        r.headers = {{"X-Bare", "1\r\nLineWithoutColon"}};
        return r;
    });
    const fs::path out = dir / "out.txt";
    // Known content makes it visible if the failed command touches the file.
    std::ofstream(out) << "before";
    uint32_t err = 0;
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(QzwebCli_ThemeList(out.c_str(), host.c_str(), "p", "u", "w", 1, &err), 0);
    EXPECT_EQ(err, 29002u);
    EXPECT_EQ(readFile(out), "before");
}

TEST_F(Scratch, NonSuccessStatusGivesAnEmptyReplyAndNoError)
{
    HttpTestServer server([](const HttpRequest&) { return answer("not here", 404); });
    CByteArray reply = bytes("previous");
    CMapStringToString headers;
    headers.SetAt("kept", "1");
    // The result is 0 although the server said 404. From the return value and the buffer alone, a
    // caller cannot tell this from a successful answer with an empty body.
    EXPECT_EQ(HttpGet((server.BaseUrl() + "/x").c_str(), &reply, kFlagReload, &headers), 0u);
    EXPECT_TRUE(reply.IsEmpty());
    CString v;
    EXPECT_TRUE(headers.Lookup("kept", v)) << "a non-200 answer reads no headers";
}

TEST_F(Scratch, FailedExchangesGiveConnectionError)
{
    // The settings apply beyond this test, so they are saved here and put back at the end. Short
    // timeouts and no retries keep the failing calls quick.
    const HttpGetSettings saved = GetHttpGetSettings();
    HttpGetSettings quick = saved;
    quick.connectTimeoutMs = 2000;
    quick.receiveTimeoutMs = 1000;
    quick.connectRetries = 0;
    SetHttpGetSettings(quick);
    HttpTestServer server([](const HttpRequest& r) {
        HttpReply rep;
        rep.body = std::string(100000, 'q');
        // The connection ends after 5000 of the 100000 bytes. A partial body counts as a failure,
        // and none of it may stay in the reply.
        if (r.path == "/cut") rep.cutAfter = 5000;
        if (r.path == "/stall") rep.stall = true;
        return rep;
    });
    const std::string closed = "http://127.0.0.1:" + std::to_string(vortana::test::UnusedLoopbackPort()) + "/p";
    // Four ways to fail: nobody listening, a body cut short, a server that stalls until the
    // receive timeout, and TLS spoken to a plain HTTP port. The https address gives 29002 and not
    // 29001, so it passes the address check and fails in the exchange.
    for (const std::string& url : std::vector<std::string>{closed, server.BaseUrl() + "/cut", server.BaseUrl() + "/stall",
                                  "https://127.0.0.1:" + std::to_string(server.Port()) + "/tls"}) {
        CByteArray reply = bytes("previous");
        EXPECT_EQ(HttpGet(url.c_str(), &reply, kFlagReload, nullptr), 29002u) << url;
        EXPECT_TRUE(reply.IsEmpty()) << url;
    }
    server.Stop();
    SetHttpGetSettings(saved);
}

TEST_F(Scratch, LargeBodiesAndLinesArriveWhole)
{
    const std::string big(5 << 20, 'L');  // one 5 MB line without a line feed
    // The lambda holds big by reference; big is declared before the server and so outlives it.
    HttpTestServer server([&](const HttpRequest& r) {
        HttpReply rep;
        if (r.path == "/big") rep.body = big;
        if (r.path == "/chunky") {
            rep.body = big + "\nend";
            // Without a Content-Length the client cannot know the size in advance and has to read
            // to the end of the answer.
            rep.sendContentLength = false;
        }
        return rep;
    });
    CByteArray reply;
    ASSERT_EQ(HttpGet((server.BaseUrl() + "/big").c_str(), &reply, 0, nullptr), 0u);
    EXPECT_EQ(reply.GetSize(), static_cast<int>(big.size()));
    CString line;
    ASSERT_EQ(ExtractReplyLine(&reply, &line), 1);
    EXPECT_EQ(line.GetLength(), static_cast<int>(big.size()));
    ASSERT_EQ(HttpGet((server.BaseUrl() + "/chunky").c_str(), &reply, 0, nullptr), 0u);
    EXPECT_EQ(text(reply), big + "\nend");
    // No branch of the server matches this path, so the body stays empty. The reply still holds
    // the previous large body and must be cleared.
    ASSERT_EQ(HttpGet((server.BaseUrl() + "/empty").c_str(), &reply, 0, nullptr), 0u);
    EXPECT_TRUE(reply.IsEmpty());
}

TEST(RequestValue, EscapesOnlyWhatWouldChangeTheRequest)
{
    // An & would start a new parameter and a # would cut off the rest, so both are escaped, as are
    // blanks and control characters. A % stays, so text the caller has already escaped is not
    // escaped twice. With path set, ? is escaped too, since it would begin the query, while /
    // stays. Bytes above ASCII pass unchanged, and null gives an empty string.
    struct Case {
        const char* in;
        bool path;
        const char* out;
    } cases[] = {
        {"plain", false, "plain"},
        {"a b", false, "a%20b"},
        {"p&w#d", false, "p%26w%23d"},
        {"50%25=x?y", false, "50%25=x?y"},
        {"tab\there\r\n", false, "tab%09here%0D%0A"},
        {"dir/proj?x", true, "dir/proj%3Fx"},
        {"caf\xc3\xa9", false, "caf\xc3\xa9"},
        {nullptr, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RequestValue(c.in, c.path), c.out) << (c.in ? c.in : "null");
}

// The value is hidden up to the next & or the end of the address. The whole parameter name must be
// pwd, so xpwd keeps its value.
TEST(MaskPassword, HidesEveryPasswordValue)
{
    EXPECT_EQ(MaskPassword("http://h/p?user=u&pwd=secret&cmd=x"), "http://h/p?user=u&pwd=***&cmd=x");
    EXPECT_EQ(MaskPassword("http://h/p?pwd=s"), "http://h/p?pwd=***");
    EXPECT_EQ(MaskPassword("http://h/p?xpwd=keep"), "http://h/p?xpwd=keep");
}
