// Each command's request as the server receives it, and what lands in the file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpTestServer.h"
#include "QzwebCli.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR, LF and null bytes as they are, so pictures can be compared byte for byte.
// A file that cannot be opened also reads as an empty string, so an empty result alone does not
// show that the file exists.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A server that records every request and answers with a fixed body and,
// when set, a content type under the name the real server uses.
class Recording : public ::testing::Test {
protected:
    // Runs before each test. The folder name holds the process id and the test name, so tests
    // running side by side do not share files.
    void SetUp() override
    {
        // Keeps curl from sending the loopback requests through a proxy set in the environment.
        setenv("no_proxy", "127.0.0.1", 1);
        dir = fs::temp_directory_path() / ("qzweb-requests-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // The handler captures the fixture and reads its fields when a request arrives, so a test
        // changes the next answer just by assigning body, status, contentType or cutAfter between
        // calls.
        server = std::make_unique<HttpTestServer>([this](const HttpRequest&) {
            HttpReply r;
            r.status = status;
            r.body = body;
            // With contentType empty the handler adds no such header, which is how tests try an
            // answer of unknown type.
            if (!contentType.empty()) r.headers = {{contentTypeName, contentType}};
            r.cutAfter = cutAfter;
            return r;
        });
        host = "127.0.0.1:" + std::to_string(server->Port());
    }
    void TearDown() override
    {
        // The server has to go first: its handler reads body, status and the content type, which
        // are declared after server and would be destroyed before it if the destructor were left
        // to do this.
        server.reset();
        fs::remove_all(dir);
    }
    // The path and query of the latest request as received, or an empty string before the first
    // one.
    std::string lastTarget()
    {
        auto reqs = server->Requests();
        return reqs.empty() ? std::string() : reqs.back().target;
    }
    // The pointer belongs to outPath, so a test sets outPath before calling this and must not keep
    // the result across a new assignment.
    const char* out() { return outPath.c_str(); }

    fs::path dir;
    std::unique_ptr<HttpTestServer> server;
    std::string host;
    std::string outPath = (fs::temp_directory_path() / "unused").string();
    // Two lines with no line feed after the second, so a text save has to add one.
    std::string body = "first\nsecond";
    int status = 200;
    // -1 leaves the body whole; a count ends the answer after that many bytes, as the failure test
    // does with 1000 of 50000.
    long long cutAfter = -1;
    std::string contentTypeName = "Content-type";
    std::string contentType;
};

}  // namespace

// Pairs each call with the exact target expected from it. Comparing the whole string also pins the
// order of the keys, the number of decimals and the quoting.
TEST_F(Recording, EveryCommandSendsItsFormat)
{
    outPath = (dir / "answer").string();
    const char* S = host.c_str();
    // Attribute names are passed run together, and these lengths cut them apart: 4 and 4 split
    // "NAMECODE" into NAME and CODE, giving two attr keys.
    const int32_t lengths[] = {4, 4};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        std::string target;
    };
    // The start shared by the commands addressed to a project; cases with another path spell out
    // their whole target.
    const std::string B = "/proj?user=u&pwd=w&cmd=";
    const std::vector<Case> cases = {
        {"ProjectList", [&] { return QzwebCli_ProjectList(out(), S, "u", "w", 1, nullptr); },
         "/projectlist?user=u&pwd=w"},
        {"ThemeList", [&] { return QzwebCli_ThemeList(out(), S, "proj", "u", "w", 1, nullptr); }, B + "ltem"},
        {"ProjectDraw",
         [&] {
             // The 0, 1 after the password ask for "&vect"; the next case passes 1, 1 and gets
             // "&rast" alone. Coordinates go out with 14 decimals, so 1.5 becomes
             // 1.50000000000000.
             return QzwebCli_ProjectDraw(out(), S, "proj", "u", "w", 0, 1, 640, 480, 1.5, 2.25, 3, 4, "101", 0, nullptr,
                                         nullptr);
         },
         B + "draw&dx=640&dy=480&xmin=1.50000000000000&ymin=2.25000000000000&xmax=3.00000000000000"
             "&ymax=4.00000000000000&show=101&vect"},
        {"ProjectDraw raster wins, show=all",
         [&] { return QzwebCli_ProjectDraw(out(), S, "proj", "u", "w", 1, 1, 10, 20, 0, 0, 1, 1, "", 0, nullptr, nullptr); },
         B + "draw&dx=10&dy=20&xmin=0.00000000000000&ymin=0.00000000000000&xmax=1.00000000000000"
             "&ymax=1.00000000000000&show=all&rast"},
        {"ProjectDrawAll",
         [&] { return QzwebCli_ProjectDrawAll(out(), S, "proj", "u", "w", 300, 200, "11", 1, nullptr, nullptr); },
         B + "draw&dx=300&dy=200&show=11&all=1"},
        {"ProjectDrawAll all",
         [&] { return QzwebCli_ProjectDrawAll(out(), S, "proj", "u", "w", 300, 200, nullptr, 0, nullptr, nullptr); },
         B + "draw&dx=300&dy=200&show=all&all=1"},
        {"LegendDraw",
         [&] { return QzwebCli_LegendDraw(out(), S, "proj", "u", "w", 120, 7, 8, 9, 10u, 16, "110", 1, nullptr); },
         B + "lgnd&width=120&itemh=16&show=110"},
        {"LegendDraw all",
         [&] { return QzwebCli_LegendDraw(out(), S, "proj", "u", "w", 120, 7, 8, 9, 10u, 16, nullptr, 1, nullptr); },
         B + "lgnd&width=120&itemh=16&all=1"},
        {"Identify",
         [&] { return QzwebCli_Identify(out(), S, "proj", "u", "w", 5, 6, 100, 50, 0, 0, 10, 5, "1", 1, nullptr); },
         B + "iden&idex=5.00000000000000&idey=6.00000000000000&show=1&dx=100&dy=50&xmin=0.00000000000000"
             "&ymin=0.00000000000000&xmax=10.00000000000000&ymax=5.00000000000000"},
        {"Identify all",
         [&] { return QzwebCli_Identify(out(), S, "proj", "u", "w", 5, 6, 100, 50, 0, 0, 10, 5, nullptr, 1, nullptr); },
         B + "iden&idex=5.00000000000000&idey=6.00000000000000&all=1&dx=100&dy=50&xmin=0.00000000000000"
             "&ymin=0.00000000000000&xmax=10.00000000000000&ymax=5.00000000000000"},
        {"Tooltips",
         [&] { return QzwebCli_Tooltips(out(), S, "proj", "u", "w", 5, 6, 100, 50, 0, 0, 10, 5, "01", 1, nullptr); },
         B + "tips&idex=5.00000000000000&idey=6.00000000000000&show=01&dx=100&dy=50&xmin=0.00000000000000"
             "&ymin=0.00000000000000&xmax=10.00000000000000&ymax=5.00000000000000"},
        {"FeatureEdit",
         [&] { return QzwebCli_FeatureEdit(out(), S, "proj", "u", "w", 5, 6, 100, 50, 0, 0, 10, 5, nullptr, 0, nullptr); },
         B + "fedit&idex=5.00000000000000&idey=6.00000000000000&all=1&dx=100&dy=50&xmin=0.00000000000000"
             "&ymin=0.00000000000000&xmax=10.00000000000000&ymax=5.00000000000000"},
        {"ProjectExtents", [&] { return QzwebCli_ProjectExtents(out(), S, "proj", "u", "w", 800, 600, 1, nullptr); },
         B + "extn&dx=800&dy=600"},
        {"FeatureFind",
         [&] {
             // The count 2 after lengths says how many names to take. The quotes around the values
             // reach the server as plain characters.
             return QzwebCli_FeatureFind(out(), S, "proj", "u", "w", "Roma", "towns", "POINT", "NAMECODE", lengths, 2, 1,
                                         nullptr);
         },
         B + "find&val=\"Roma\"&theme=\"towns\"&feat=\"POINT\"&attr=\"NAME\"&attr=\"CODE\""},
        {"FeatureFind no filter",
         [&] {
             // The same names and lengths with a count of 0: both are ignored and no attr key is
             // sent.
             return QzwebCli_FeatureFind(out(), S, "proj", "u", "w", "Roma", "towns", "POINT", "NAMECODE", lengths, 0, 1,
                                         nullptr);
         },
         B + "find&val=\"Roma\"&theme=\"towns\"&feat=\"POINT\""},
        {"FeatureExtent",
         [&] { return QzwebCli_FeatureExtent(out(), S, "proj", "u", "w", "roads", "ARC", 3, 1, nullptr); },
         B + "fext&them=\"roads\"&feat=\"ARC\"&fndx=3"},
        {"FeatureAdd", [&] { return QzwebCli_FeatureAdd(out(), S, "proj", "u", "w", "roads", "ARC", 1, nullptr); },
         B + "fadd&them=\"roads\"&feat=\"ARC\""},
        {"FeatureDel", [&] { return QzwebCli_FeatureDel(out(), S, "proj", "u", "w", "roads", "ARC", 42, 1, nullptr); },
         B + "fdel&them=\"roads\"&feat=\"ARC\"&fid=42"},
        {"FeatureAttributeChange",
         [&] { return QzwebCli_FeatureAttributeChange(out(), S, "proj", "u", "w", 12, 2, "Via%20Roma", 1, nullptr); },
         B + "atcng&lock=12&atnum=2&atval=\"Via%20Roma\""},
        {"FeatureCoordChange",
         [&] { return QzwebCli_FeatureCoordChange(out(), S, "proj", "u", "w", 12, 3, 1.25, -2.5, "move", 1, nullptr); },
         B + "cocng&lock=12&conum=3&cox=1.25000000000000&coy=-2.50000000000000&coop=\"move\""},
        {"GetEditTheme", [&] { return QzwebCli_GetEditTheme(out(), S, "proj", "u", "w", 1, nullptr); }, B + "canadd"},
        {"FeatureCommit", [&] { return QzwebCli_FeatureCommit(out(), S, "proj", "u", "w", 12, 1, 1, nullptr); },
         B + "commit&lock=12&save=1"},
        {"AutoIndex", [&] { return QzwebCli_AutoIndex(out(), S, 1, nullptr); }, "/Qzweb_autoindex?new"},
        {"CoordsConvert",
         [&] { return QzwebCli_CoordsConvert(out(), S, "proj", "u", "w", "UTM33", "WGS84", 500000, 4600000, 1, nullptr); },
         "/Qzweb_convert?prj=proj&user=u&pwd=w&is=UTM33&os=WGS84&x=500000.00000000000000&y=4600000.00000000000000"},
    };
    for (const auto& c : cases) {
        // Without this, a file left by the previous case would satisfy the existence check below.
        fs::remove(outPath);
        EXPECT_EQ(c.call(), 1) << c.name;
        EXPECT_EQ(lastTarget(), c.target) << c.name;
        EXPECT_TRUE(fs::exists(outPath)) << c.name;
    }
}

// Text answers gain a closing line feed while pictures are saved unchanged, and the picture type
// comes from the Content-Type header: 1 for JPEG, 0 for GIF.
TEST_F(Recording, TextAndPictureAnswersLandInTheFile)
{
    outPath = (dir / "answer").string();
    EXPECT_EQ(QzwebCli_ThemeList(out(), host.c_str(), "proj", "u", "w", 1, nullptr), 1);
    EXPECT_EQ(readFile(outPath), "first\nsecond\n");

    // The explicit length of 11 is needed because the text holds a null byte; built from the
    // pointer alone, the string would end after the 8 bytes up to "\r\n". It also has no final
    // line feed, so one added by mistake would show.
    body = std::string("GIF89a\r\n\0\x01\x02", 11);
    contentType = "image/jpeg";
    // 77 is neither of the two type values, so the 1 checked below must have been written by the
    // call.
    uint32_t type = 77;
    EXPECT_EQ(QzwebCli_ProjectDraw(out(), host.c_str(), "proj", "u", "w", 0, 0, 1, 1, 0, 0, 1, 1, nullptr, 0, nullptr,
                                   &type), 1);
    EXPECT_EQ(readFile(outPath), body);
    EXPECT_EQ(type, 1u);
    contentType = "image/gif";
    EXPECT_EQ(QzwebCli_ProjectDrawAll(out(), host.c_str(), "proj", "u", "w", 1, 1, nullptr, 0, nullptr, &type), 1);
    EXPECT_EQ(type, 0u);
    contentType = "image/png";
    EXPECT_EQ(QzwebCli_ProjectDrawAll(out(), host.c_str(), "proj", "u", "w", 1, 1, nullptr, 0, nullptr, &type), 1);
    EXPECT_EQ(type, 0u) << "other types leave the value";
    // Header names in any case are the same header; the media type is read
    // without its parameters and its case.
    contentTypeName = "Content-Type";
    // type is 0 at this point, so reading 1 shows that the header was found under its new
    // spelling; the GIF case after it turns the value back to 0.
    contentType = "image/jpeg";
    EXPECT_EQ(QzwebCli_ProjectDrawAll(out(), host.c_str(), "proj", "u", "w", 1, 1, nullptr, 0, nullptr, &type), 1);
    EXPECT_EQ(type, 1u) << "the usual spelling of the name";
    contentTypeName = "CONTENT-TYPE";
    // MediaType cuts this at the semicolon and lowers its case, which leaves "image/gif".
    contentType = "Image/GIF; charset=binary";
    EXPECT_EQ(QzwebCli_ProjectDrawAll(out(), host.c_str(), "proj", "u", "w", 1, 1, nullptr, 0, nullptr, &type), 1);
    EXPECT_EQ(type, 0u);

    contentType.clear();
    // This variant returns the picture type as its result. Without a content type it gives back
    // 600, the height passed in, though the picture is still saved; the same call then gives 0 for
    // GIF and 1 for JPEG.
    EXPECT_EQ(QzwebCli_ProjectDrawAllVB(out(), host.c_str(), "proj", "u", "w", 800, 600), 600);
    EXPECT_EQ(readFile(outPath), body);
    contentTypeName = "Content-type";
    contentType = "image/gif";
    EXPECT_EQ(QzwebCli_ProjectDrawAllVB(out(), host.c_str(), "proj", "u", "w", 800, 600), 0);
    contentType = "image/jpeg";
    EXPECT_EQ(QzwebCli_ProjectDrawAllVB(out(), host.c_str(), "proj", "u", "w", 800, 600), 1);
    EXPECT_EQ(lastTarget(), "/proj?user=u&pwd=w&cmd=draw&dx=800&dy=600&show=all&all=1");
    EXPECT_EQ(server->Requests().back().headers.count("pragma"), 1u) << "the VB picture never comes from a cache";

    body = "list";
    EXPECT_EQ(QzwebCli_ProjectListVB(out(), host.c_str(), "u", "w"), 1);
    EXPECT_EQ(readFile(outPath), "list\n");
    EXPECT_EQ(server->Requests().back().headers.count("cache-control"), 1u);
}

// The argument before the last two pointers switches both effects together: a number after the
// project name and the no-cache request headers.
TEST_F(Recording, NoCacheSuffixOnlyWhenAsked)
{
    outPath = (dir / "pic").string();
    // The number sits between a dot and the question mark, as in "/proj.123?user=u". Since \d+
    // admits no sign, the check below limits it to 0 to 32767.
    const std::regex suffixed(R"(/proj\.(\d+)\?user=u&pwd=w&cmd=draw&.*)");
    // Several rounds, because the number may differ from call to call; the test does not demand
    // that it does.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(QzwebCli_ProjectDraw(out(), host.c_str(), "proj", "u", "w", 0, 0, 1, 1, 0, 0, 1, 1, nullptr, 1,
                                       nullptr, nullptr), 1);
        std::smatch m;
        // The match object keeps iterators into the searched string, so the target needs a named
        // variable that outlives m.
        const std::string target = lastTarget();
        ASSERT_TRUE(std::regex_match(target, m, suffixed)) << target;
        EXPECT_LT(std::stol(m[1]), 32768);
        EXPECT_EQ(server->Requests().back().headers.count("pragma"), 1u);
    }
    ASSERT_EQ(QzwebCli_ProjectDraw(out(), host.c_str(), "proj", "u", "w", 0, 0, 1, 1, 0, 0, 1, 1, nullptr, 0, nullptr,
                                   nullptr), 1);
    // rfind with position 0 can match only at the start, so this tests for a prefix without any
    // number after "proj".
    EXPECT_EQ(lastTarget().rfind("/proj?user=u", 0), 0u);
    EXPECT_EQ(server->Requests().back().headers.count("pragma"), 0u);
}

TEST_F(Recording, SessionsAndExtents)
{
    // Only the first line counts as the session number; "rest" is ignored.
    body = "4711\nrest";
    EXPECT_EQ(QzwebCli_SessionOpen(host.c_str()), 4711);
    EXPECT_EQ(lastTarget(), "/sess_open");
    body = "word";
    EXPECT_EQ(QzwebCli_SessionOpen(host.c_str()), 0);
    // An empty answer gives -1, the same result as the refused connection further down, whereas a
    // first line that is not a number gives 0.
    body = "";
    EXPECT_EQ(QzwebCli_SessionOpen(host.c_str()), -1);
    QzwebCli_SessionClose(host.c_str(), 4711);
    EXPECT_EQ(lastTarget(), "/sess_close?sid=4711");
    // Nothing listens on this port, so the connection fails without waiting for a real server.
    const std::string closed = "127.0.0.1:" + std::to_string(vortana::test::UnusedLoopbackPort());
    EXPECT_EQ(QzwebCli_SessionOpen(closed.c_str()), -1);

    // The -1 values make it visible which outputs a call has written.
    double e[4] = {-1, -1, -1, -1};
    body = "10.5\n20\n30.25\n40\n";
    EXPECT_EQ(QzwebCli_ReadProjectExtents(host.c_str(), "proj", "u", "w", 800, 600, &e[0], &e[1], &e[2], &e[3]), 1);
    EXPECT_EQ(lastTarget(), "/proj?user=u&pwd=w&cmd=extn&dx=800&dy=600");
    EXPECT_DOUBLE_EQ(e[0], 10.5);
    EXPECT_DOUBLE_EQ(e[1], 20);
    EXPECT_DOUBLE_EQ(e[2], 30.25);
    EXPECT_DOUBLE_EQ(e[3], 40);
    double f[4] = {-1, -1, -1, -1};
    // Three lines for four values: the call returns 0 and stores none of them, not even the three
    // it could read. The unreachable server after it must leave the same array alone, so one loop
    // checks both.
    body = "1\n2\n3";
    EXPECT_EQ(QzwebCli_ReadProjectExtents(host.c_str(), "proj", "u", "w", 8, 6, &f[0], &f[1], &f[2], &f[3]), 0);
    EXPECT_EQ(QzwebCli_ReadProjectExtents(closed.c_str(), "proj", "u", "w", 8, 6, &f[0], &f[1], &f[2], &f[3]), 0);
    for (double x : f) EXPECT_EQ(x, -1);
}

// A request that fails must neither touch an existing output file nor write the picture type; the
// error code tells which step failed.
TEST_F(Recording, FailuresLeaveTheOutputAlone)
{
    outPath = (dir / "kept").string();
    // Opening a file for writing empties it at once, so finding "before" later shows that the file
    // was not opened at all.
    std::ofstream(outPath) << "before";
    const std::string closed = "127.0.0.1:" + std::to_string(vortana::test::UnusedLoopbackPort());
    uint32_t err = 0;
    uint32_t type = 9;
    EXPECT_EQ(QzwebCli_ThemeList(out(), closed.c_str(), "proj", "u", "w", 1, &err), 0);
    EXPECT_EQ(err, 29002u);
    // err is cleared before each call, so that a code left by the previous one cannot satisfy the
    // next check.
    err = 0;
    EXPECT_EQ(QzwebCli_ProjectDraw(out(), closed.c_str(), "proj", "u", "w", 0, 0, 1, 1, 0, 0, 1, 1, nullptr, 1, &err,
                                   &type), 0);
    EXPECT_EQ(err, 29002u);
    EXPECT_EQ(type, 9u);
    // -1 keeps a failed request apart from the results 0, 1 and the height.
    EXPECT_EQ(QzwebCli_ProjectDrawAllVB(out(), closed.c_str(), "proj", "u", "w", 1, 600), -1);
    EXPECT_EQ(readFile(outPath), "before");

    // A body cut off before its announced length is a failed request.
    body = std::string(50000, 'b');
    // The transfer breaks off after 1000 of 50000 bytes. HttpGet then empties the reply and
    // returns 29002, so no part of the body reaches the file.
    cutAfter = 1000;
    err = 0;
    EXPECT_EQ(QzwebCli_ThemeList(out(), host.c_str(), "proj", "u", "w", 1, &err), 0);
    EXPECT_EQ(err, 29002u);
    err = 0;
    EXPECT_EQ(QzwebCli_ProjectDrawAll(out(), host.c_str(), "proj", "u", "w", 1, 1, nullptr, 1, &err, &type), 0);
    EXPECT_EQ(err, 29002u);
    EXPECT_EQ(readFile(outPath), "before");
    cutAfter = -1;

    // Address texts that are not http: refused without a request.
    const size_t before = server->Requests().size();
    // A blank inside the host and a control byte are both refused when the address is parsed,
    // which gives 29001 instead of a connection error.
    for (const char* bad : {"bad host/x", "\x01"}) {
        err = 0;
        EXPECT_EQ(QzwebCli_ThemeList(out(), bad, "proj", "u", "w", 1, &err), 0) << bad;
        EXPECT_EQ(err, 29001u) << bad;
    }
    EXPECT_EQ(server->Requests().size(), before);
    EXPECT_EQ(readFile(outPath), "before");

    err = 0;
    // fopen creates no folders, so the save fails after the request itself has succeeded: 29003
    // rather than 29002.
    const std::string unwritable = (dir / "no" / "such" / "file").string();
    EXPECT_EQ(QzwebCli_ThemeList(unwritable.c_str(), host.c_str(), "proj", "u", "w", 1, &err), 0);
    EXPECT_EQ(err, 29003u);
    err = 0;
    EXPECT_EQ(QzwebCli_LegendDraw(unwritable.c_str(), host.c_str(), "proj", "u", "w", 1, 0, 0, 0, 0, 1, nullptr, 1, &err), 0);
    EXPECT_EQ(err, 29003u);

    // A 404 answer is an empty answer: an empty file and success.
    status = 404;
    err = 0;
    EXPECT_EQ(QzwebCli_ThemeList(out(), host.c_str(), "proj", "u", "w", 1, &err), 1);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(readFile(outPath), "");
    type = 9;
    contentType = "image/gif";
    EXPECT_EQ(QzwebCli_ProjectDraw(out(), host.c_str(), "proj", "u", "w", 0, 0, 1, 1, 0, 0, 1, 1, nullptr, 1, &err,
                                   &type), 1);
    // The answer names image/gif, yet type keeps its 9: the header of a 404 does not set it.
    EXPECT_EQ(type, 9u);
}

// Characters that divide an address are sent as escapes when they occur inside a value, so each
// value stays in its own place.
TEST_F(Recording, ValuesCannotChangeTheRequest)
{
    outPath = (dir / "answer").string();
    EXPECT_EQ(QzwebCli_FeatureAttributeChange(out(), host.c_str(), "dir/my proj?x", "a b", "p&w#d=1%", 1, 1,
                                              "x&cmd=fdel", 1, nullptr), 1);
    const HttpRequest r = server->Requests().back();
    // In the path the slash stays a separator, while the blank becomes %20 and '?' becomes %3F;
    // left as it is, the '?' would start the query early.
    EXPECT_EQ(r.path, "/dir/my%20proj%3Fx");
    // "x&cmd=fdel" arrives as one atval with %26 in it, not as a second cmd key. The '%' after 1
    // stays, since callers may send escapes of their own, such as "Via%20Roma" above.
    EXPECT_EQ(r.query, "user=a%20b&pwd=p%26w%23d=1%&cmd=atcng&lock=1&atnum=1&atval=\"x%26cmd=fdel\"");
}
