// The session-based map API against the web GIS stand-in, and against
// scripted servers for the answers the stand-in never gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "HttpTestServer.h"
#include "QzwebCli.h"
#include "Session.h"
#include "StandInShapes.h"
#include "WebGisServer.h"

namespace fs = std::filesystem;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;
using vortana::webgis::WebGisServer;

namespace {

// The buffer starts as "?", so a call that writes nothing shows up in a failed comparison as "?"
// and not as stray bytes.
std::string lastError()
{
    char b[512] = "?";
    Tellumo_ReadLastError(b);
    return b;
}

// A file that cannot be opened gives an empty vector and no error, so callers assert the number of
// lines before they index into it.
std::vector<std::string> fileLines(const fs::path& p)
{
    std::ifstream in(p);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// Requests without a cmd parameter, such as the project list, are told apart by their path.
// Scripted answers therefore compare the result with either a command word or a path like
// "/projectlist".
std::string cmdOf(const HttpRequest& r)
{
    const auto q = WebGisServer::ParseQuery(r.query);
    auto it = q.find("cmd");
    return it == q.end() ? r.path : it->second;
}

// Process id, tag and the running test's name go into the folder name, so tests running side by
// side don't share files. It must be called while a test runs, since current_test_info() is null
// outside one.
fs::path tempDir(const char* tag)
{
    const fs::path d = fs::temp_directory_path() /
                       ("qzweb-session-" + std::to_string(::getpid()) + "-" + tag + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(d);
    return d;
}

// The stand-in with "demo/italy" (regions, roads, towns; GIF) and "demo/jpeg"
// (regions only; JPEG), connected and with the Italian project selected.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this a proxy set in the environment could take the requests meant for the
        // loopback server.
        setenv("no_proxy", "127.0.0.1", 1);
        // The library keeps its session in process-wide state, so anything left by an earlier test
        // has to go before this one connects.
        qzweb::ResetSessionState();
        dir = tempDir("standin");
        fs::create_directories(dir / "data");
        // Two squares of side 50 that share the edge x = 50. With the road at y = 75 they make the
        // project extent 0..100 by 0..75 that the drawing and extent tests count on.
        writeShapes(dir / "data/regions.shp", SHP_POLYGON,
                    {{{0, 0}, {0, 50}, {50, 50}, {50, 0}, {0, 0}}, {{50, 0}, {50, 50}, {100, 50}, {100, 0}, {50, 0}}},
                    {{"North", "N1"}, {"South", "S2"}}, {"NAME", "CODE"});
        writeShapes(dir / "data/roads.shp", SHP_POLYLINE, {{{0, 75}, {100, 75}}}, {{"Via Emilia", "A1"}},
                    {"NAME", "CODE"});
        writeShapes(dir / "data/towns.shp", SHP_POINT, {{{20, 20}}, {{80, 30}}}, {{"Roma", "RM"}, {"Bari", "BA"}},
                    {"NAME", "CODE"});
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the server is started on the folder. In a theme line, the number after
        // the shape file is the permission value (7 grants permission 4, 3 does not) and the one
        // after that is the starting visibility.
        std::ofstream(dir / "webgis.txt") << "user|anna|s&cr#t\n"
                                             "project|demo/italy|Italy demo|gif\n"
                                             "theme|regions|Regioni d'Italia|data/regions.shp|3|1|0,160,0\n"
                                             "theme|roads||data/roads.shp|1|0|0,0,200\n"
                                             "theme|towns|Towns|data/towns.shp|7|1|200,0,0\n"
                                             "project|demo/jpeg|JPEG demo|jpeg\n"
                                             "theme|regions|Regions|data/regions.shp|1|1|0,160,0\n";
        server = std::make_unique<WebGisServer>(dir.string());
        // A fatal failure here makes gtest skip the test body, so the tests can use server without
        // checking it. TearDown still runs.
        ASSERT_TRUE(server->Ok()) << server->Error();
        ASSERT_EQ(Tellumo_SetConnection("anna", "s&cr#t", "127.0.0.1", server->Port()), 1) << lastError();
        // The connection just made took the latest session number, so it is one below the next.
        // This has to be read before another session is opened.
        sid = server->NextSession() - 1;
        ASSERT_EQ(Tellumo_SetWorkProject("demo/italy"), 1);
    }
    void TearDown() override
    {
        // The server goes first because it works from the files in dir, which are removed next.
        server.reset();
        fs::remove_all(dir);
        qzweb::ResetSessionState();
    }
    fs::path dir;
    std::unique_ptr<WebGisServer> server;
    int sid = 0;
};

// A scripted server answering every request with what answer returns.
struct Scripted {
    // Must be declared before http: members are built in this order and destroyed in reverse, so
    // the handler that http calls exists for as long as http does.
    std::function<HttpReply(const HttpRequest&)> answer;
    // The handler captures this, so a Scripted has to stay at the address where it was built.
    HttpTestServer http{[this](const HttpRequest& r) { return answer(r); }};
    // Connecting already sends requests, so answer is called before the constructor returns.
    // Locals that a script captures by reference must be declared before the Scripted object.
    // EXPECT is used because ASSERT cannot return from a constructor.
    explicit Scripted(std::function<HttpReply(const HttpRequest&)> a) : answer(std::move(a))
    {
        setenv("no_proxy", "127.0.0.1", 1);
        qzweb::ResetSessionState();
        EXPECT_EQ(Tellumo_SetConnection("u", "p", "127.0.0.1", http.Port()), 1);
        Tellumo_SetWorkProject("prj");
    }
    ~Scripted() { qzweb::ResetSessionState(); }
};

HttpReply textReply(const std::string& body)
{
    HttpReply r;
    r.body = body;
    r.headers = {{"Content-type", "text/plain"}};
    return r;
}

// A themes answer with one theme per kinds line.
std::string themesAnswer(const std::vector<std::string>& kinds)
{
    // The first line is the number of themes, taken from kinds, so the answer is consistent until
    // a test alters it.
    std::string out = std::to_string(kinds.size()) + "\n";
    // A theme takes eleven lines. The third is an empty long name, so the name (t0, t1 and so on)
    // stands in for it; the fourth is the kinds line; the fifth is a count, 2, for the a and b
    // that follow. The last line alternates 0 and 1 between themes.
    for (size_t i = 0; i < kinds.size(); ++i)
        out += "t" + std::to_string(i) + "\n5\n\n" + kinds[i] + "\n2\na\nb\n0\n1\nx\n" + std::to_string(i % 2) + "\n";
    return out;
}

}  // namespace

TEST(SessionLines, SplitSkipStepAndLongLines)
{
    auto bytes = [](const std::string& s) {
        CByteArray b;
        for (char c : s) b.Add(static_cast<uint8_t>(c));
        return b;
    };
    std::vector<std::string> l;
    // The literal is split after \x01 because b is a hex digit and would otherwise join the
    // escape. The result shows that a carriage return stays in its line, an empty line counts, and
    // a last line without a line feed is kept.
    qzweb::ReadReplyLines(bytes("a\r\n\x01" "b\n\nlast"), 0, 1, &l);
    EXPECT_EQ(l, (std::vector<std::string>{"a\r", "\x01" "b", "", "last"}));
    // Skipping 1 line drops "n"; a step of 3 then takes p1, passes over x and y, and takes p2.
    qzweb::ReadReplyLines(bytes("n\np1\nx\ny\np2\nx\ny\n"), 1, 3, &l);
    EXPECT_EQ(l, (std::vector<std::string>{"p1", "p2"}));
    // 1022 characters make one line; 1023 go on as a second line.
    qzweb::ReadReplyLines(bytes(std::string(1022, 'a') + "\n" + std::string(1023, 'b') + "\n"), 0, 1, &l);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].size(), 1022u);
    // The 1023 characters split into 1022 and 1, giving three lines in all. The line of exactly
    // 1022 before them leaves no empty line behind it.
    EXPECT_EQ(l[1], std::string(1022, 'b'));
    EXPECT_EQ(l[2], "b");
    // The number comes from the first line alone; empty text or text without digits gives 0, which
    // callers cannot tell from a real 0.
    EXPECT_EQ(qzweb::ReadReplyNumber(bytes("-42\n7\n")), -42);
    EXPECT_EQ(qzweb::ReadReplyNumber(bytes("")), 0);
    EXPECT_EQ(qzweb::ReadReplyNumber(bytes("abc\n")), 0);
    EXPECT_TRUE(qzweb::IsReplyOk(bytes("1")));
    // A 1 on a later line does not count: the first line decides.
    EXPECT_FALSE(qzweb::IsReplyOk(bytes("0\n1\n")));
    EXPECT_FALSE(qzweb::IsReplyOk(bytes("")));
    // Space, quote, #, $ and & are escaped, while % passes through as it is.
    EXPECT_EQ(qzweb::EscapeChunkText("a b\"c#d$e&f%g"), "a%20b%22c%23d%24e%26f%g");
}

TEST(SessionNoProject, ProjectCallsFailAndSendNothing)
{
    // Answering "1" to everything means that a call which wrongly reached the server would look
    // successful, so a missing check can't hide behind a server error.
    Scripted s([](const HttpRequest&) { return textReply("1\n"); });
    // The Scripted constructor selected "prj", so the project has to be cleared again. The request
    // count is taken afterwards to leave out the connection's own traffic.
    Tellumo_SetWorkProject("");
    const size_t before = s.http.Requests().size();
    char b[256];
    // The calls report failure in two ways. Those that return an id or lock number use -1, which
    // is mapped to 0 here so that one loop can check them all.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"extents", [&] { return Tellumo_GetProjectExtents(b); }},
        {"themes", [] { return Tellumo_ReadThemesInfo(); }},
        {"draw", [] { return Tellumo_DrawProject(0, 0, 1, 1, "/tmp/x"); }},
        {"click", [] { return Tellumo_IdentifyEntityIDByClick(0, 0, 1, 0, 0) == -1 ? 0 : 1; }},
        {"geometry", [&] { return Tellumo_IdentifyEntityGeometryByVelkID(0, 0, 1, b); }},
        {"field", [&] { return Tellumo_IdentifyEntityIDByField(0, 0, "A=1", b); }},
        {"polygon", [&] { return Tellumo_IdentifyEntityIDByPolygon(0, 0, "0 0", b); }},
        {"update", [] { return Tellumo_BeforeDrawAfterDrawUpdate(); }},
        {"link", [] { return Tellumo_SetExternalLink(0, 0, "a", "b", "c", "d", 0); }},
        {"unlink", [] { return Tellumo_RemoveExternalLink(); }},
        {"attrib", [] { return Tellumo_ChangeAttrib(0, 0, 1, "a", "b"); }},
        {"delete", [] { return Tellumo_DeleteGeometry(0, 0, 1); }},
        {"insert", [] { return Tellumo_InsertNewEntity(0, 0, "v", "1 1") == -1 ? 0 : 1; }},
        {"modify", [] { return Tellumo_ChangeGeometry(0, 0, 1, "1 1"); }},
        {"lock", [] { return Tellumo_LockFeature(0, 0, 1) == -1 ? 0 : 1; }},
        {"cancel", [] { return Tellumo_LockCancel(1); }},
        {"commit", [] { return Tellumo_LockCommit(1); }},
        {"lockattrib", [] { return Tellumo_LockChangeAttrib(1, "a", "b"); }},
        {"lockgeometry", [] { return Tellumo_LockChangeGeometry(1, "1 1"); }},
        {"selreset", [] { return Tellumo_SelectionReset(); }},
        {"seladd", [] { return Tellumo_SelectionAddCommand("x"); }},
        {"selrequest", [&] { return Tellumo_SelectionRequest("x", b); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), 0) << name;
        EXPECT_EQ(lastError(), "Nessun progetto selezionato.") << name;
    }
    // Kept out of the table because this call returns 0 on success too; the last error is what
    // shows the failure.
    EXPECT_EQ(Tellumo_GetFeatureViewScale(0, 0, b), 0);
    EXPECT_EQ(lastError(), "Nessun progetto selezionato.");
    EXPECT_EQ(s.http.Requests().size(), before);
}

TEST_F(Session, ConnectionReplacesAndClosesSessions)
{
    EXPECT_TRUE(server->Session(sid).open);
    // Connecting again while a session is open sends two requests, a close and an open, which are
    // looked up from the end of the log because SetUp's requests come before them.
    ASSERT_EQ(Tellumo_SetConnection("anna", "s&cr#t", "127.0.0.1", server->Port()), 1);
    const auto reqs = server->Requests();
    ASSERT_GE(reqs.size(), 2u);
    // The old session is closed by its id before the new one is opened.
    EXPECT_EQ(reqs[reqs.size() - 2].path.rfind("/sess_close.", 0), 0u);
    EXPECT_EQ(WebGisServer::ParseQuery(reqs[reqs.size() - 2].query)["sid"], std::to_string(sid));
    EXPECT_EQ(reqs.back().path.rfind("/sess_open.", 0), 0u);
    EXPECT_FALSE(server->Session(sid).open);
    const int second = sid + 1;
    EXPECT_TRUE(server->Session(second).open);

    // Reads the themes while still connected, so that the check after closing has something to
    // find.
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    ASSERT_EQ(Tellumo_CloseConnection(), 1) << lastError();
    EXPECT_FALSE(server->Session(second).open);
    // Credentials and server are gone: the next request goes nowhere.
    char b[256];
    EXPECT_EQ(Tellumo_GetProjects(b), 0);
    EXPECT_FALSE(lastError().empty());
    // The themes and the session id stay: a new connection closes that id.
    EXPECT_EQ(Tellumo_GetThemes(b), 1);
    EXPECT_STREQ(b, "regions , roads , towns");
    ASSERT_EQ(Tellumo_SetConnection("anna", "s&cr#t", "127.0.0.1", server->Port()), 1);
    const auto after = server->Requests();
    EXPECT_EQ(WebGisServer::ParseQuery(after[after.size() - 2].query)["sid"], std::to_string(second));
}

TEST_F(Session, ProjectsExtentsAndThemes)
{
    char b[1024];
    ASSERT_EQ(Tellumo_GetProjects(b), 1) << lastError();
    EXPECT_STREQ(b, "demo/italy , demo/jpeg");
    ASSERT_EQ(Tellumo_GetProjectExtents(b), 1) << lastError();
    // The width comes from the two regions and the upper edge from the road at y = 75.
    EXPECT_STREQ(b, "0.000000 , 0.000000 , 100.000000 , 75.000000");
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1) << lastError();
    ASSERT_EQ(Tellumo_GetThemes(b), 1);
    EXPECT_STREQ(b, "regions , roads , towns");
    ASSERT_EQ(Tellumo_GetThemeLongName(1, b), 1);
    EXPECT_STREQ(b, "roads");  // an empty long name is the name
    ASSERT_EQ(Tellumo_GetThemeType(2, b), 1);
    EXPECT_STREQ(b, "200");  // two towns, points first
    EXPECT_EQ(Tellumo_IsPolygonsInTheme(0), 1);
    EXPECT_EQ(Tellumo_IsArcsInTheme(1), 1);
    EXPECT_EQ(Tellumo_IsPointsInTheme(1), 0);
    // Towns were set up with permission value 7 and regions with 3, so permission 4 is granted on
    // the first and refused on the second.
    EXPECT_EQ(Tellumo_QueryPermissionOnTheme(2, 4), 1);
    EXPECT_EQ(Tellumo_QueryPermissionOnTheme(0, 4), 0);
    EXPECT_EQ(Tellumo_GetThemeVisible(1), 0u);
    EXPECT_EQ(Tellumo_GetThemeVisible(2), 1u);

    // Bad indexes, for the calls checked against the themes and against the
    // visibility entries alike.
    for (int32_t index : {3, -1, 1000}) {
        EXPECT_EQ(Tellumo_SetThemeVisible(index, 1), 0);
        EXPECT_EQ(lastError(), "Indice del tema non corretto.");
        EXPECT_EQ(Tellumo_GetThemeVisible(index), 0u);
        EXPECT_EQ(Tellumo_IsPointsInTheme(index), 0);
        EXPECT_EQ(Tellumo_GetThemeLongName(index, b), 0);
        EXPECT_EQ(lastError(), "Indice del tema non corretto.");
        EXPECT_EQ(Tellumo_LockFeature(index, 0, 1), -1);
        EXPECT_EQ(lastError(), "Indice del tema non corretto.");
    }

    // Choices survive a second reading; a project with fewer themes cuts them.
    ASSERT_EQ(Tellumo_SetThemeVisible(0, 0), 1);
    // The value is kept as given: 7 is read back as 7 and not turned into 1.
    ASSERT_EQ(Tellumo_SetThemeVisible(1, 7), 1);
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    EXPECT_EQ(Tellumo_GetThemeVisible(0), 0u);
    EXPECT_EQ(Tellumo_GetThemeVisible(1), 7u);
    Tellumo_SetWorkProject("demo/jpeg");
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    // Choices belong to the index and not to the project. Entry 0 keeps the 0 chosen for the
    // Italian regions although the regions theme of this project starts visible.
    EXPECT_EQ(Tellumo_GetThemeVisible(0), 0u);
    EXPECT_EQ(Tellumo_SetThemeVisible(1, 1), 0);
    EXPECT_EQ(lastError(), "Indice del tema non corretto.");
    // Growing again, the new entries take the themes' own visibility.
    Tellumo_SetWorkProject("demo/italy");
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    // Entry 0 survived the shorter list and keeps its 0. Entries 1 and 2 were cut and start
    // afresh, so the 7 chosen for roads is gone and its own 0 is back.
    EXPECT_EQ(Tellumo_GetThemeVisible(0), 0u);
    EXPECT_EQ(Tellumo_GetThemeVisible(1), 0u);
    EXPECT_EQ(Tellumo_GetThemeVisible(2), 1u);
}

TEST(SessionThemes, KindsLineAndBadAnswers)
{
    std::string body;
    // body is captured by reference, so assigning it changes the next answer. It is still empty
    // while the constructor connects, and the connection succeeds with that.
    Scripted s([&](const HttpRequest&) { return textReply(body); });
    char b[64];
    // The kinds line holds arcs, points, polygons, whereas the type text puts points first. So "0
    // 3 1" means 3 points and 1 polygon and reads back as "301", and "2 0 0" means 2 arcs and
    // reads back as "020".
    body = themesAnswer({"0 3 1", "2 0 0"});
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1) << lastError();
    EXPECT_EQ(Tellumo_IsPointsInTheme(0), 1);
    EXPECT_EQ(Tellumo_IsArcsInTheme(0), 0);
    EXPECT_EQ(Tellumo_IsPolygonsInTheme(0), 1);
    ASSERT_EQ(Tellumo_GetThemeType(0, b), 1);
    EXPECT_STREQ(b, "301");
    ASSERT_EQ(Tellumo_GetThemeType(1, b), 1);
    EXPECT_STREQ(b, "020");
    ASSERT_EQ(Tellumo_GetThemeLongName(0, b), 1);
    EXPECT_STREQ(b, "t0");

    // Counts that promise more than is there, or are no numbers at all.
    struct Case {
        const char* name;
        std::string body;
        int32_t result;
        // How many themes are expected to remain after the reading. It doubles as the first index
        // that must be refused.
        size_t themes;
    };
    const std::string one = themesAnswer({"1 1 1"});
    // A theme that was read whole stays even if the reading then fails: the second case replaces
    // the count 1 by a huge one and keeps one theme. Cutting the last three characters removes the
    // closing 0 line, so that theme is dropped. Counts that are negative, missing or not numeric
    // mean no themes and still succeed.
    const std::vector<Case> cases = {
        {"huge count", "2000000000\na\n1\n", 0, 0},
        {"huge count after one theme", "2000000000" + one.substr(one.find('\n')), 0, 1},
        {"huge list count", "1\na\n1\n\n0 0 0\n2000000000\nx\n", 0, 0},
        {"cut inside a theme", one.substr(0, one.size() - 3), 0, 0},
        {"not a number", "many\na\n", 1, 0},
        {"negative", "-5\n", 1, 0},
        {"empty", "", 1, 0},
    };
    for (const Case& c : cases) {
        body = c.body;
        EXPECT_EQ(Tellumo_ReadThemesInfo(), c.result) << c.name;
        // Checked before the next call, which replaces the last error with its own.
        if (c.result == 0) {
            EXPECT_EQ(lastError(), "Errore nella risposta ottenuta dal server.") << c.name;
        }
        EXPECT_EQ(Tellumo_IsPointsInTheme(static_cast<int32_t>(c.themes)), 0) << c.name;
        EXPECT_EQ(lastError(), "Indice del tema non corretto.") << c.name;
    }
}

TEST_F(Session, DrawWritesPictureAndWorldFile)
{
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    // 200 by 150 pixels over an extent of 100 by 75 gives 0.5 map units per pixel in both
    // directions.
    ASSERT_EQ(Tellumo_SetViewport(200, 150), 1);
    ASSERT_EQ(Tellumo_SetThemeVisible(0, 0), 1);
    // The extension passed in is replaced: the content type decides the picture's extension and
    // that of the world file, here map.gif and map.gfw.
    ASSERT_EQ(Tellumo_DrawProject(0, 0, 100, 75, (dir / "map.bmp").c_str()), 1) << lastError();
    const auto draw = server->Requests().back();
    // One character per theme in theme order: regions were just hidden, roads start hidden, and
    // towns are visible.
    EXPECT_EQ(WebGisServer::ParseQuery(draw.query)["show"], "001");
    std::ifstream gif(dir / "map.gif", std::ios::binary);
    char magic[4] = {};
    gif.read(magic, 3);
    EXPECT_STREQ(magic, "GIF");
    const auto w = fileLines(dir / "map.gfw");
    ASSERT_EQ(w.size(), 6u);
    // World file numbers are padded on the left to 31 characters with 14 decimals, and the text is
    // compared whole so that the layout is held too.
    EXPECT_EQ(w[0], "               0.50000000000000");
    EXPECT_EQ(w[3], "              -0.50000000000000");
    // The centre of the upper-left pixel of the picture over (0, 75).
    EXPECT_EQ(std::stod(w[4]), 0.25);
    EXPECT_EQ(std::stod(w[5]), 74.75);

    Tellumo_SetWorkProject("demo/jpeg");
    ASSERT_EQ(Tellumo_DrawProject(0, 0, 100, 75, (dir / "map2.xyz").c_str()), 1) << lastError();
    std::ifstream jpg(dir / "map2.jpg", std::ios::binary);
    // Unsigned, because 0xFF read into a signed char would compare as -1.
    unsigned char soi[2] = {};
    jpg.read(reinterpret_cast<char*>(soi), 2);
    EXPECT_EQ(soi[0], 0xFF);
    EXPECT_EQ(soi[1], 0xD8);
    EXPECT_EQ(fileLines(dir / "map2.jgw").size(), 6u);

    // A folder that does not exist.
    EXPECT_EQ(Tellumo_DrawProject(0, 0, 100, 75, (dir / "none" / "map").c_str()), 0);
    EXPECT_EQ(lastError(), "Impossibile aprire il file in scrittura");
}

TEST(SessionDraw, ContentTypesAndImageExtent)
{
    HttpReply reply;
    // The reply is captured by reference and filled in below, so a change of headers or body
    // applies to the next draw.
    Scripted s([&](const HttpRequest&) { return reply; });
    const fs::path d = tempDir("draw");
    // The tests below use an X extent of 1000, which over 500 pixels gives a pixel size of 2. The
    // height of 100 would give 30 for the first Y extent and 0.05 for the second, so a height
    // taken from Y would be noticed.
    Tellumo_SetViewport(500, 100);
    reply.body = "GIF89a....";
    reply.headers = {{"Content-type", "image/gif"}};
    // The pixel height is the negated width whatever the Y extent.
    for (double ymax : {3000.0, 5.0}) {
        ASSERT_EQ(Tellumo_DrawProject(1000, 0, 2000, ymax, (d / "a.png").c_str()), 1) << lastError();
        const auto w = fileLines(d / "a.gfw");
        ASSERT_EQ(w.size(), 6u);
        EXPECT_EQ(std::stod(w[0]), 2.0);
        EXPECT_EQ(std::stod(w[1]), 0.0);
        EXPECT_EQ(std::stod(w[2]), 0.0);
        EXPECT_EQ(std::stod(w[3]), -2.0);
        // The centre of the upper-left pixel, half a pixel inside the corner.
        EXPECT_EQ(std::stod(w[4]), 1000.0 + 1.0);
        EXPECT_EQ(std::stod(w[5]), ymax - 1.0);
        EXPECT_EQ(w[0].size(), 31u);
    }
    EXPECT_EQ(fs::file_size(d / "a.gif"), reply.body.size());
    // The header's xmin, xmax and ymax win; its ymin is not used.
    reply.headers = {{"Content-type", "image/jpeg"}, {"Image-extent", "1500 -7 2500 900"}};
    // The extent asked for starts at 1000 and ends at ymax 10, but the header's 1500 to 2500 and
    // 900 go into the world file. The pixel size is still 1000 / 500 = 2, so the corner pixel's
    // centre is at 1501, 899.
    ASSERT_EQ(Tellumo_DrawProject(1000, 0, 2000, 10, (d / "b").c_str()), 1) << lastError();
    const auto w = fileLines(d / "b.jgw");
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(std::stod(w[0]), 2.0);
    EXPECT_EQ(std::stod(w[4]), 1500.0 + 1.0);
    EXPECT_EQ(std::stod(w[5]), 900.0 - 1.0);
    // Header names in any case, as servers spell them.
    reply.headers = {{"content-type", "Image/JPEG"}, {"IMAGE-EXTENT", "1600 -7 2600 800"}};
    ASSERT_EQ(Tellumo_DrawProject(1000, 0, 2000, 10, (d / "e").c_str()), 1) << lastError();
    const auto e = fileLines(d / "e.jgw");
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(std::stod(e[4]), 1600.0 + 1.0);
    EXPECT_EQ(std::stod(e[5]), 800.0 - 1.0);

    // A picture type other than GIF or JPEG, or no type at all, is refused with the same text as a
    // file that can't be opened.
    for (const std::vector<std::pair<std::string, std::string>>& headers :
         {std::vector<std::pair<std::string, std::string>>{{"Content-type", "image/png"}},
          std::vector<std::pair<std::string, std::string>>{}}) {
        reply.headers = headers;
        // Emptied first, so that the check below proves the refused draw left neither picture nor
        // world file.
        fs::remove_all(d);
        fs::create_directories(d);
        EXPECT_EQ(Tellumo_DrawProject(0, 0, 1, 1, (d / "c.gif").c_str()), 0);
        EXPECT_EQ(lastError(), "Impossibile aprire il file in scrittura");
        EXPECT_TRUE(fs::is_empty(d));
    }
    fs::remove_all(d);
}

TEST_F(Session, IdentifyAndAttributes)
{
    char names[256], values[256], geometry[256];
    // Attributes come from the last identify kept by the library, so reading them before one was
    // made fails.
    EXPECT_EQ(Tellumo_IdentifyEntityReadAttributes(names, values), 0);
    EXPECT_EQ(lastError(), "Nessuna identify realizzata.");
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    // The second argument picks the kind of shape: 0 points, 1 arcs, 2 polygons. The click is half
    // a unit from Roma at (20, 20) and still finds it with the 1.0 passed here.
    const int32_t id = Tellumo_IdentifyEntityIDByClick(2, 0, 1.0, 20.5, 20);
    ASSERT_GT(id, -1) << lastError();
    // Identify asks for the one theme it was given, whatever is visible. Regions are visible at
    // this point, so the drawing mask would be "101".
    EXPECT_EQ(WebGisServer::ParseQuery(server->Requests().back().query)["show"], "001");
    ASSERT_EQ(Tellumo_IdentifyEntityReadAttributes(names, values), 1);
    EXPECT_STREQ(names, "NAME,CODE");
    EXPECT_STREQ(values, "Roma,RM");
    ASSERT_EQ(Tellumo_IdentifyEntityGeometryByClick(0, 2, 1.0, 25, 25, geometry), 1) << lastError();
    // The text is the number of parts, the index of each part's first point, and then x and y of
    // the points: here one part starting at 0, with the five points of the closed square.
    EXPECT_STREQ(geometry, "1,0,0,0,0,50,50,50,50,0,0,0");
    ASSERT_EQ(Tellumo_IdentifyEntityGeometryByVelkID(2, 0, id, geometry), 1) << lastError();
    EXPECT_STREQ(geometry, "1,0,20,20");
    // No feature there: the answer's first line is 0.
    EXPECT_EQ(Tellumo_IdentifyEntityIDByClick(2, 0, 1.0, 60, 60), -1);
    // Finding nothing is not an error: the id is -1 and the last error is emptied, which is how
    // callers tell it from a failed request.
    EXPECT_EQ(lastError(), "");
    // Upper and lower case do not matter in the search: "bari" finds Bari, the town stored after
    // Roma, hence id + 1.
    ASSERT_EQ(Tellumo_IdentifyEntityIDByField(2, 0, "NAME=bari", values), 1) << lastError();
    EXPECT_EQ(std::atoi(values), id + 1);
    // The buffer is filled beforehand to show that a search without a match empties it.
    strcpy(values, "untouched");
    EXPECT_EQ(Tellumo_IdentifyEntityIDByField(2, 0, "NAME=Milano", values), 0);
    EXPECT_STREQ(values, "");
    // Points are "x y" pairs divided by commas. The closed square 70..90 by 20..40 holds Bari at
    // (80, 30) but not Roma.
    ASSERT_EQ(Tellumo_IdentifyEntityIDByPolygon(2, 0, "70 20,90 20,90 40,70 40,70 20", values), 1) << lastError();
    EXPECT_EQ(std::atoi(values), id + 1);
    EXPECT_EQ(Tellumo_GetFeatureViewScale(2, 0, values), 0);
    EXPECT_EQ(lastError(), "");
    EXPECT_STREQ(values, "0, 250000");
}

TEST(SessionIdentify, GeometryLinesAndBadAnswers)
{
    std::string body;
    Scripted s([&](const HttpRequest& r) {
        return textReply(cmdOf(r) == "ltem" ? themesAnswer({"1 0 0", "0 1 0"}) : body);
    });
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    // An identify answer holds the status 1, theme, kind, id 9, the number of attributes, their
    // names, their values, a geometry line, and then x and y on lines of their own. The numbers
    // pass through as text, which is why "-0" stays "-0" in the results.
    auto answer = [](const std::string& geometryLine, int points) {
        std::string out = "1\nth\nARC\n9\n2\nA\nB\nva\nvb\n" + geometryLine + "\n";
        for (int i = 0; i < points; ++i) out += std::to_string(i) + ".5\n-" + std::to_string(i) + "\n";
        return out;
    };
    struct Case {
        std::string line;
        int points;
        const char* text;
    };
    // The geometry line gives the point count, then the part count and part starts. "3 2 0 2"
    // means 3 points in 2 parts starting at 0 and 2, and becomes "2,0,2,...". When no parts are
    // given, as in "4" or "1 0", the result is 1 followed by the point count.
    const std::vector<Case> cases = {
        {"4", 4, "1,4,0.5,-0,1.5,-1,2.5,-2,3.5,-3"},
        {"4 1 0", 4, "1,0,0.5,-0,1.5,-1,2.5,-2,3.5,-3"},
        {"3 2 0 2", 3, "2,0,2,0.5,-0,1.5,-1,2.5,-2"},
        {"1 0", 1, "1,1,0.5,-0"},
    };
    char g[256];
    for (const Case& c : cases) {
        body = answer(c.line, c.points);
        ASSERT_EQ(Tellumo_IdentifyEntityGeometryByVelkID(0, 1, 9, g), 1) << c.line;
        EXPECT_STREQ(g, c.text) << c.line;
    }
    body = answer("7 2 0 4", 7);
    ASSERT_EQ(Tellumo_IdentifyEntityGeometryByClick(1, 1, 1, 0, 0, g), 1);
    EXPECT_EQ(std::string(g).substr(0, 6), "2,0,4,");
    EXPECT_EQ(Tellumo_IdentifyEntityIDByClick(1, 1, 1, 0, 0), 9);
    char n[64], v[64];
    ASSERT_EQ(Tellumo_IdentifyEntityReadAttributes(n, v), 1);
    EXPECT_STREQ(n, "A,B");
    EXPECT_STREQ(v, "va,vb");

    // A first line other than 1 fails without a text and keeps the theme.
    for (const char* first : {"0\n", "2\nth\n", ""}) {
        body = first;
        EXPECT_EQ(Tellumo_IdentifyEntityIDByClick(0, 1, 1, 0, 0), -1);
        EXPECT_EQ(lastError(), "");
        // Reading attributes still succeeds after the miss, but the names of the previous feature
        // are gone, so old attributes can't be taken for new ones.
        EXPECT_EQ(Tellumo_IdentifyEntityReadAttributes(n, v), 1);
        EXPECT_STREQ(n, "");
    }
    // Counts beyond the lines present.
    for (const std::string& bad : {std::string("1\nth\nARC\n9\n2000000000\nA\n"), answer("2000000000 1 0", 2),
                                   std::string("1\nth\nARC\n")}) {
        body = bad;
        EXPECT_EQ(Tellumo_IdentifyEntityGeometryByVelkID(0, 1, 9, g), 0);
        EXPECT_EQ(lastError(), "Errore nella risposta ottenuta dal server.");
    }
}

TEST_F(Session, CommandListsGoOutInChunks)
{
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    // 250 characters once escaped, with escapes across the chunk borders.
    std::string command = "SHOW \"a#b\" $x & 100%";
    while (qzweb::EscapeChunkText(command.c_str()).size() + 4 <= 250) command += " z";
    while (qzweb::EscapeChunkText(command.c_str()).size() < 250) command += "z";
    ASSERT_EQ(qzweb::EscapeChunkText(command.c_str()).size(), 250u);
    Tellumo_BeforeDrawReset();
    Tellumo_AfterDrawReset();
    Tellumo_BeforeDrawAddCommand(command.c_str());
    Tellumo_AfterDrawAddCommand("REDRAW");
    // Counted just before the update, so that the list below holds the update's requests and
    // nothing from connecting or reading themes.
    const size_t first = server->Requests().size();
    ASSERT_EQ(Tellumo_BeforeDrawAfterDrawUpdate(), 1) << lastError();
    const auto reqs = server->Requests();
    std::vector<std::string> cmds;
    for (size_t i = first; i < reqs.size(); ++i) cmds.push_back(cmdOf(reqs[i]));
    // Both lists are cleared on the server before they are filled. The 250 escaped characters take
    // three pieces: bdadd begins a command and bdadd1 continues it, so their order matters. The
    // short REDRAW fits in one adadd.
    EXPECT_EQ(cmds, (std::vector<std::string>{"bdres", "bdadd", "bdadd1", "bdadd1", "adres", "adadd"}));
    auto lists = server->Session(sid);
    EXPECT_EQ(lists.beforeDraw, std::vector<std::string>{command});
    EXPECT_EQ(lists.afterDraw, std::vector<std::string>{"REDRAW"});

    // The link leads the before-draw list and the unlink the after-draw list.
    ASSERT_EQ(Tellumo_SetExternalLink(2, 0, "db", "table", "NAME", "KEY", 1), 1) << lastError();
    lists = server->Session(sid);
    ASSERT_EQ(lists.beforeDraw.size(), 2u);
    EXPECT_EQ(lists.beforeDraw[0], "JOIN_CUSTOM |towns| POINT |db| |table| |NAME| |KEY| READWRITE");
    EXPECT_EQ(lists.beforeDraw[1], command);
    EXPECT_EQ(lists.afterDraw, (std::vector<std::string>{"JOIN_REMOVE |towns| POINT", "REDRAW"}));
    ASSERT_EQ(Tellumo_SetExternalLink(0, 2, "db", "t", "NAME", "K", 0), 1);
    // A new link takes the place of the earlier one at the head of the list.
    EXPECT_EQ(server->Session(sid).beforeDraw[0], "JOIN_CUSTOM |regions| POLYGON |db| |t| |NAME| |K|");
    // The resets drop the added commands and RemoveExternalLink drops the link; that call also
    // sends the result, which is why the server's lists end up empty.
    Tellumo_BeforeDrawReset();
    Tellumo_AfterDrawReset();
    ASSERT_EQ(Tellumo_RemoveExternalLink(), 1);
    lists = server->Session(sid);
    EXPECT_TRUE(lists.beforeDraw.empty());
    EXPECT_TRUE(lists.afterDraw.empty());

    // Selections live in the session too.
    ASSERT_EQ(Tellumo_SelectionReset(), 1);
    ASSERT_EQ(Tellumo_SelectionAddCommand("SEL towns NAME=\"Roma & Bari\""), 1);
    char answer[64];
    ASSERT_EQ(Tellumo_SelectionRequest("COUNT", answer), 1);
    EXPECT_STREQ(answer, "1 COUNT");
    EXPECT_EQ(server->Session(sid).selection, std::vector<std::string>{"SEL towns NAME=\"Roma & Bari\""});
}

TEST_F(Session, EditsChangeTheServedData)
{
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    char n[256], v[256], g[256];
    const int32_t north = Tellumo_IdentifyEntityIDByClick(0, 2, 1, 10, 10);
    ASSERT_GE(north, 0);
    // Fetches the feature again from the server, so it shows what was really stored. It also
    // refills g, n and v, and some calls below are made just for that, ignoring the returned name.
    auto nameOf = [&](int32_t theme, int32_t id) {
        EXPECT_EQ(Tellumo_IdentifyEntityGeometryByVelkID(theme, 0, id, g), 1) << lastError();
        EXPECT_EQ(Tellumo_IdentifyEntityReadAttributes(n, v), 1);
        return std::string(v).substr(0, std::string(v).find(','));
    };
    // Lock, change, commit.
    int32_t lock = Tellumo_LockFeature(0, 2, north);
    ASSERT_GT(lock, 0) << lastError();
    // A second lock on the same feature is refused with lock number 0.
    EXPECT_EQ(Tellumo_LockFeature(0, 2, north), -1);
    EXPECT_EQ(lastError(), "Impossibile acquisire il lock sulla feature.");
    // The & in the value would end the query parameter if it were not escaped on the way.
    ASSERT_EQ(Tellumo_LockChangeAttrib(lock, "NAME", "Nord & Co"), 1) << lastError();
    ASSERT_EQ(Tellumo_LockCommit(lock), 1);
    EXPECT_EQ(nameOf(0, north), "Nord & Co");
    // Lock, change, cancel.
    lock = Tellumo_LockFeature(0, 2, north);
    ASSERT_GT(lock, 0);
    ASSERT_EQ(Tellumo_LockChangeAttrib(lock, "NAME", "Other"), 1);
    // Both attribute and geometry are changed under the lock, and cancelling must undo both.
    ASSERT_EQ(Tellumo_LockChangeGeometry(lock, "0 0,0 10,10 10,0 0"), 1) << lastError();
    ASSERT_EQ(Tellumo_LockCancel(lock), 1);
    EXPECT_EQ(nameOf(0, north), "Nord & Co");
    EXPECT_STREQ(g, "1,0,0,0,0,50,50,50,50,0,0,0");
    lock = Tellumo_LockFeature(0, 2, north);
    ASSERT_EQ(Tellumo_LockChangeGeometry(lock, "0 0,0 10,10 10,0 0"), 1);
    ASSERT_EQ(Tellumo_LockCommit(lock), 1);
    // Called to refill g with the committed shape.
    nameOf(0, north);
    EXPECT_STREQ(g, "1,0,0,0,0,10,10,10,0,0");
    // An unknown lock.
    EXPECT_EQ(Tellumo_LockCommit(9999), 0);
    EXPECT_EQ(lastError(), "Errore nella risposta ottenuta dal server.");

    // Direct changes without a lock.
    ASSERT_EQ(Tellumo_ChangeAttrib(0, 2, north, "CODE", "X9"), 1) << lastError();
    nameOf(0, north);
    EXPECT_STREQ(v, "Nord & Co,X9");

    // A new town named through the link attribute, found, moved, deleted.
    ASSERT_EQ(Tellumo_SetExternalLink(2, 0, "db", "t", "NAME", "K", 0), 1);
    const int32_t siena = Tellumo_InsertNewEntity(2, 0, "Siena", "40 60");
    ASSERT_GT(siena, 0) << lastError();
    ASSERT_EQ(Tellumo_IdentifyEntityIDByField(2, 0, "NAME=Siena", v), 1) << lastError();
    EXPECT_EQ(std::atoi(v), siena);
    ASSERT_EQ(Tellumo_ChangeGeometry(2, 0, siena, "41.25 61"), 1) << lastError();
    ASSERT_EQ(Tellumo_IdentifyEntityGeometryByVelkID(2, 0, siena, g), 1);
    EXPECT_STREQ(g, "1,0,41.25,61");
    ASSERT_EQ(Tellumo_DeleteGeometry(2, 0, siena), 1) << lastError();
    EXPECT_EQ(Tellumo_IdentifyEntityIDByField(2, 0, "NAME=Siena", v), 0);
    // The feature is already gone, so deleting it a second time is reported as an error.
    EXPECT_EQ(Tellumo_DeleteGeometry(2, 0, siena), 0);
    EXPECT_EQ(lastError(), "Errore nella risposta ottenuta dal server.");
    // Regions may not get new features; bad coordinates are refused.
    EXPECT_EQ(Tellumo_InsertNewEntity(0, 2, "x", "0 0,1 1,1 0,0 0"), -1);
    EXPECT_EQ(Tellumo_InsertNewEntity(2, 0, "x", "forty sixty"), -1);
    // Long coordinate texts go out in pieces and arrive whole.
    std::string ring;
    // Forty points and the closing one make 41, far more text than fits in g, hence the larger
    // buffer below.
    for (int i = 0; i < 40; ++i) ring += std::to_string(i) + ".5 " + std::to_string(i) + ",";
    ring += "0.5 0";
    ASSERT_EQ(Tellumo_ChangeGeometry(0, 2, north, ring.c_str()), 1) << lastError();
    std::vector<char> big(4096);
    ASSERT_EQ(Tellumo_IdentifyEntityGeometryByVelkID(0, 2, north, big.data()), 1);
    EXPECT_EQ(std::string(big.data()).substr(0, 16), "1,0,0.5,0,1.5,1,");
    // The text holds 2 numbers for the parts and 82 for the 41 points, so 84 numbers and 83
    // commas. The vector starts zeroed, so counting over all of it adds nothing from behind the
    // text.
    EXPECT_EQ(std::count(big.begin(), big.end(), ','), 1 + 2 * 41);
}

TEST(SessionLock, LockNumberZero)
{
    // Requests other than ltem and fnew get status 1 followed by number 0. A good status alone is
    // not enough for a lock: number 0 still means that it was refused.
    Scripted s([](const HttpRequest& r) {
        return textReply(cmdOf(r) == "ltem" ? themesAnswer({"1 0 0"}) : cmdOf(r) == "fnew" ? "0\n" : "1\n0\n");
    });
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    EXPECT_EQ(Tellumo_LockFeature(0, 0, 5), -1);
    EXPECT_EQ(lastError(), "Impossibile acquisire il lock sulla feature.");
    EXPECT_EQ(Tellumo_InsertNewEntity(0, 0, "v", "1 1"), -1);
}

TEST(SessionSized, TextsCutToTheBuffer)
{
    Scripted s([](const HttpRequest& r) {
        const std::string c = cmdOf(r);
        // A kind count may have more than one digit: 12 arcs between 0 points and 0 polygons read
        // "0120".
        if (c == "ltem") return textReply(themesAnswer({"12 0 0", "0 0 1"}));
        if (c == "extn") return textReply("1000\n2000\n3000\n4000\n");
        // The project list is recognised by its path. The lines between the two names are passed
        // over when the names are collected.
        if (c == "/projectlist") return textReply("2\nalpha\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\nbeta\n");
        if (c == "fvscale") return textReply("100\n200\n");
        if (c == "sreq" || c == "flocid" || c == "flocidpol") return textReply("123456\n");
        return textReply("1\nth\nARC\n9\n1\nNAME\nvalue\n2\n1.5\n2.5\n3.5\n4.5\n");
    });
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    char b[64];
    struct Case {
        const char* name;
        std::function<int32_t(char*, int32_t)> call;
        const char* whole;
    };
    const std::vector<Case> cases = {
        {"projects", [](char* p, int32_t n) { return Tellumo_GetProjectsSized(p, n); }, "alpha , beta"},
        {"extents", [](char* p, int32_t n) { return Tellumo_GetProjectExtentsSized(p, n); }, "1000 , 2000 , 3000 , 4000"},
        {"themes", [](char* p, int32_t n) { return Tellumo_GetThemesSized(p, n); }, "t0 , t1"},
        {"long name", [](char* p, int32_t n) { return Tellumo_GetThemeLongNameSized(1, p, n); }, "t1"},
        {"type", [](char* p, int32_t n) { return Tellumo_GetThemeTypeSized(0, p, n); }, "0120"},
        {"click", [](char* p, int32_t n) { return Tellumo_IdentifyEntityGeometryByClickSized(0, 1, 1, 0, 0, p, n); },
         "1,2,1.5,2.5,3.5,4.5"},
        {"by id", [](char* p, int32_t n) { return Tellumo_IdentifyEntityGeometryByVelkIDSized(0, 1, 9, p, n); },
         "1,2,1.5,2.5,3.5,4.5"},
        {"field", [](char* p, int32_t n) { return Tellumo_IdentifyEntityIDByFieldSized(0, 1, "q", p, n); }, "123456"},
        {"polygon", [](char* p, int32_t n) { return Tellumo_IdentifyEntityIDByPolygonSized(0, 1, "q", p, n); },
         "123456"},
        {"selection", [](char* p, int32_t n) { return Tellumo_SelectionRequestSized("q", p, n); }, "123456"},
    };
    for (const Case& c : cases) {
        std::memset(b, 'X', sizeof b);
        ASSERT_EQ(c.call(b, sizeof b), 1) << c.name << " " << lastError();
        EXPECT_STREQ(b, c.whole) << c.name;
        std::memset(b, 'X', sizeof b);
        // A size of 2 leaves room for one character and the terminator. The call fails but still
        // delivers that cut text, and the X at b[2] shows that nothing was written beyond the
        // size.
        EXPECT_EQ(c.call(b, 2), 0) << c.name;
        EXPECT_EQ(std::string(b, 2), std::string(c.whole, 1) + '\0') << c.name;
        EXPECT_EQ(b[2], 'X') << c.name;
        EXPECT_EQ(lastError(), "Buffer insufficiente.") << c.name;
        // With a size of zero or less the call fails.
        EXPECT_EQ(c.call(b, 0), 0) << c.name;
        EXPECT_EQ(c.call(b, -5), 0) << c.name;
        EXPECT_EQ(b[2], 'X') << c.name;
    }
    // The view scale is 0 either way; the last error tells.
    EXPECT_EQ(Tellumo_GetFeatureViewScaleSized(0, 1, b, sizeof b), 0);
    EXPECT_EQ(lastError(), "");
    EXPECT_STREQ(b, "100, 200");
    // Three bytes hold "10" and the terminator, cut from "100, 200".
    EXPECT_EQ(Tellumo_GetFeatureViewScaleSized(0, 1, b, 3), 0);
    EXPECT_STREQ(b, "10");
    EXPECT_EQ(lastError(), "Buffer insufficiente.");
    // Attributes: each buffer has its own size.
    char n[64], v[64];
    ASSERT_EQ(Tellumo_IdentifyEntityReadAttributesSized(n, sizeof n, v, sizeof v), 1);
    // The names fit and arrive whole, while "value" is cut to "va"; one short buffer is enough to
    // make the call fail.
    EXPECT_EQ(Tellumo_IdentifyEntityReadAttributesSized(n, sizeof n, v, 3), 0);
    EXPECT_STREQ(n, "NAME");
    EXPECT_STREQ(v, "va");
    // Reading the last error into a small buffer leaves it.
    Tellumo_SetThemeVisible(99, 0);
    // Six bytes take "Indic" and the terminator. The failure is told by the 0 alone: storing the
    // usual text about the buffer would overwrite the very error being read, and the caller could
    // not try again with more room.
    EXPECT_EQ(Tellumo_ReadLastErrorSized(b, 6), 0);
    EXPECT_STREQ(b, "Indic");
    EXPECT_EQ(lastError(), "Indice del tema non corretto.");
    EXPECT_EQ(Tellumo_ReadLastErrorSized(b, sizeof b), 1);
    EXPECT_STREQ(b, "Indice del tema non corretto.");
}

TEST(SessionFailures, ServerGoneAndCutAnswers)
{
    auto s = std::make_unique<Scripted>([](const HttpRequest& r) {
        if (cmdOf(r) == "ltem") return textReply(themesAnswer({"1 0 0"}));
        if (r.path.rfind("/sess_", 0) == 0) return textReply("17\n");
        HttpReply cut = textReply("1\nth\nARC\n9\n1\nNAME\nvalue\n2\n1.5\n2.5\n3.5\n4.5\n");
        // The connection ends after 10 bytes, before the whole answer has arrived. This must count
        // as a connection error and not as a short answer to be parsed.
        cut.cutAfter = 10;
        return cut;
    });
    ASSERT_EQ(Tellumo_ReadThemesInfo(), 1);
    char g[64] = "untouched";
    EXPECT_EQ(Tellumo_IdentifyEntityGeometryByVelkID(0, 1, 9, g), 0);
    EXPECT_EQ(lastError(), "Errore nella connessione HTTP");
    // A failed request leaves the caller's buffer as it was, unlike a search that was answered
    // without a match, which empties it.
    EXPECT_STREQ(g, "untouched");
    // From here on nobody listens on the port, so the calls below fail to connect, including
    // closing the session and opening a new one.
    s->http.Stop();
    EXPECT_EQ(Tellumo_ReadThemesInfo(), 0);
    EXPECT_EQ(lastError(), "Errore nella connessione HTTP");
    EXPECT_EQ(Tellumo_IdentifyEntityIDByField(0, 1, "q", g), 0);
    EXPECT_STREQ(g, "untouched");
    EXPECT_EQ(Tellumo_DrawProject(0, 0, 1, 1, "/tmp/never"), 0);
    EXPECT_EQ(lastError(), "Errore nella connessione HTTP");
    EXPECT_EQ(Tellumo_CloseConnection(), 0);
    EXPECT_EQ(Tellumo_SetConnection("u", "p", "127.0.0.1", s->http.Port()), 0);
    EXPECT_EQ(lastError(), "Errore nella connessione HTTP");
}

TEST_F(Session, RefusedRequestsAreFailures)
{
    // A wrong password (403) or an unknown project (404) is no answer.
    ASSERT_EQ(Tellumo_SetConnection("anna", "wrong", "127.0.0.1", server->Port()), 1);
    EXPECT_EQ(Tellumo_ReadThemesInfo(), 0);
    EXPECT_EQ(lastError(), "Errore nella connessione HTTP");
    ASSERT_EQ(Tellumo_SetConnection("anna", "s&cr#t", "127.0.0.1", server->Port()), 1);
    // The name is not checked when it is selected, so an unknown project is noticed when its
    // themes are read.
    Tellumo_SetWorkProject("demo/none");
    EXPECT_EQ(Tellumo_ReadThemesInfo(), 0);
    EXPECT_EQ(lastError(), "Errore nella connessione HTTP");
}

TEST_F(Session, CallsFromSeveralThreadsTakeTurns)
{
    // One thread rereads the themes (emptying and refilling them) while the
    // others read names and change visibility: every answer is whole.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    // k is copied into each thread because the loop goes on changing it; it gives each reader a
    // theme index of its own.
    for (int k = 0; k < 3; ++k)
        readers.emplace_back([&, k] {
            char b[256];
            while (!stop) {
                if (Tellumo_GetThemesSized(b, sizeof b) != 1) ++bad;
                const std::string names = b;
                // An empty list is allowed because the readers may start before the first reading
                // of the themes. What must not be seen is a list with some of the names missing.
                if (!names.empty() && names != "regions , roads , towns") ++bad;
                // The result is ignored here and below, since the index is refused while no themes
                // have been read.
                Tellumo_SetThemeVisible(k, 1);
                Tellumo_GetThemeTypeSized(k, b, sizeof b);
            }
        });
    // EXPECT and not ASSERT: returning early would destroy threads that were not joined, which
    // ends the process.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(Tellumo_ReadThemesInfo(), 1) << lastError();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
}
