// The client against the web GIS stand-in: real answers from shapefiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <gif_lib.h>
#include <thread>
#include <jpeglib.h>
#include <unistd.h>

#include "AdoTypes.h"
#include "QzwebCli.h"
#include "ShapeWriterFast.h"
#include "WebGisServer.h"
#include "StandInShapes.h"

namespace fs = std::filesystem;
using vortana::webgis::WebGisServer;

namespace {

// Runs the client's calls against a WebGisServer inside the test process, over small shapefiles
// written afresh for each fixture test. A call sends its request, the server answers from the
// shapefiles, and the client stores the answer in the file out, which the tests read back through
// lines() or an image decoder. The next call reuses out, so an answer must be checked before it.
// lines() drops the line feeds, adds no empty entry for a final one, and gives an empty vector for
// an empty or unreadable file.
std::vector<std::string> lines(const fs::path& p)
{
    std::ifstream in(p);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// Two projects: "demo/italy" (towns as points, a road, two regions; GIF
// pictures) and "demo/jpeg" (the regions only; JPEG pictures).
class StandIn : public ::testing::Test {
protected:
    // The shapefiles and webgis.txt must be on disk before the server is built from the directory.
    // A failed ASSERT inside writeShapes does not stop SetUp, but googletest then skips the test
    // body.
    void SetUp() override
    {
        // Keeps loopback requests away from a proxy named in the environment; the last argument
        // replaces an existing value.
        setenv("no_proxy", "127.0.0.1", 1);
        // Process id and test name together keep tests that run at the same time in separate
        // directories.
        dir = fs::temp_directory_path() / ("qzweb-standin-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "data");
        // Two 50 by 50 squares that share the edge x = 50. Each ring runs clockwise, as shapefiles
        // want for outer rings, and repeats its first point to close. Feature ids start at 1, so
        // North is 1 and South is 2.
        writeShapes(dir / "data/regions.shp", SHP_POLYGON,
                    {{{0, 0}, {0, 50}, {50, 50}, {50, 0}, {0, 0}}, {{50, 0}, {50, 50}, {100, 50}, {100, 0}, {50, 0}}},
                    {{"North", "N1"}, {"South", "S2"}}, {"NAME", "CODE"});
        // At y = 75 the road lies 25 above the regions, and it alone stretches the project's
        // extent to that height.
        writeShapes(dir / "data/roads.shp", SHP_POLYLINE, {{{0, 75}, {100, 75}}}, {{"Via Emilia", "A1"}},
                    {"NAME", "CODE"});
        writeShapes(dir / "data/towns.shp", SHP_POINT, {{{20, 20}}, {{80, 30}}}, {{"Roma", "RM"}, {"Bari", "BA"}},
                    {"NAME", "CODE"});
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the server starts. Theme order matters: the tests' "101" style strings carry one digit
        // for each theme in this order. Of the themes here only towns, with 7, is reported as
        // editable.
        std::ofstream(dir / "webgis.txt") << "# users and projects of the tests\n"
                                             "user|anna|s&cr#t\n"
                                             "project|demo/italy|Italy demo|gif\n"
                                             "theme|regions|Regioni d'Italia|data/regions.shp|3|1|0,160,0\n"
                                             "theme|roads||data/roads.shp|1|0|0,0,200\n"
                                             "theme|towns|Towns|data/towns.shp|7|1|200,0,0\n"
                                             "project|demo/jpeg|JPEG demo|jpeg\n"
                                             "theme|regions|Regions|data/regions.shp|1|1|0,160,0\n";
        server = std::make_unique<WebGisServer>(dir.string());
        ASSERT_TRUE(server->Ok()) << server->Error();
        host = server->Host();
        out = (dir / "answer").string();
    }
    void TearDown() override
    {
        // The server goes first, while the directory it was given still exists.
        server.reset();
        fs::remove_all(dir);
    }
    // The pointer belongs to host and holds as long as host is not changed.
    const char* S() const { return host.c_str(); }

    fs::path dir;
    std::unique_ptr<WebGisServer> server;
    std::string host, out;
    const char* user = "anna";
    // %26 is & and %23 is #, which gives the s&cr#t of the user line in webgis.txt.
    const char* pwd = "s%26cr%23t";  // callers escape what must arrive escaped
};

}  // namespace

TEST_F(StandIn, ProjectsThemesAndExtents)
{
    ASSERT_EQ(QzwebCli_ProjectList(out.c_str(), S(), user, pwd, 1, nullptr), 1);
    auto l = lines(out);
    // One count line, then eleven lines for each project, so the second project starts at index 1
    // + 11 = 12.
    ASSERT_EQ(l.size(), 1u + 2 * 11);
    EXPECT_EQ(l[0], "2");
    EXPECT_EQ(l[1], "demo/italy");
    EXPECT_EQ(l[2], "Italy demo");
    EXPECT_EQ(l[12], "demo/jpeg");

    ASSERT_EQ(QzwebCli_ThemeList(out.c_str(), S(), "demo/italy", user, pwd, 1, nullptr), 1);
    l = lines(out);
    ASSERT_GE(l.size(), 1u);
    EXPECT_EQ(l[0], "3");
    // name, permissions, long name, "arcs points polygons", three counted lists, visibility
    EXPECT_EQ(l[1], "regions");
    EXPECT_EQ(l[2], "3");
    EXPECT_EQ(l[3], "Regioni d'Italia");
    EXPECT_EQ(l[4], "0 0 2");
    // The lists have no fixed length, so the position of the visibility line has to be computed.
    // Each list is a count followed by that many lines: with a count of 2 at index 5, the entries
    // are 6 and 7 and the next count is at 8.
    const size_t fields = std::stoul(l[5]);
    size_t i = 6 + fields;
    i += 1 + std::stoul(l[i]);
    i += 1 + std::stoul(l[i]);
    EXPECT_EQ(l[i], "1");
    EXPECT_EQ(l[i + 1], "roads");

    double e[4] = {};
    // The result is the union of all three themes: x from 0 to 100, y from 0 to the road's 75. The
    // 400 by 300 picture has the same 4:3 shape as that extent.
    ASSERT_EQ(QzwebCli_ReadProjectExtents(S(), "demo/italy", user, pwd, 400, 300, &e[0], &e[1], &e[2], &e[3]), 1);
    EXPECT_DOUBLE_EQ(e[0], 0);
    EXPECT_DOUBLE_EQ(e[1], 0);
    EXPECT_DOUBLE_EQ(e[2], 100);
    EXPECT_DOUBLE_EQ(e[3], 75);

    // Wrong credentials: the server refuses, the client writes an empty answer.
    ASSERT_EQ(QzwebCli_ThemeList(out.c_str(), S(), "demo/italy", user, "wrong", 1, nullptr), 1);
    EXPECT_TRUE(lines(out).empty());
    // No extent of this project contains -1, so a value written despite the refusal would show.
    double kept[4] = {-1, -1, -1, -1};
    EXPECT_EQ(QzwebCli_ReadProjectExtents(S(), "demo/italy", user, "wrong", 4, 3, &kept[0], &kept[1], &kept[2], &kept[3]), 0);
    EXPECT_EQ(kept[0], -1);
}

TEST_F(StandIn, PicturesDecodeToTheAskedSize)
{
    // 99 is a marker that the call has to replace; a GIF answer gives 0.
    uint32_t type = 99;
    // The 200 by 150 picture covers 100 by 75 map units, so a unit is 2 pixels. "101" draws
    // regions and towns and leaves out the roads.
    ASSERT_EQ(QzwebCli_ProjectDraw(out.c_str(), S(), "demo/italy", user, pwd, 0, 1, 200, 150, 0, 0, 100, 75, "101", 1,
                                   nullptr, &type), 1);
    EXPECT_EQ(type, 0u);
    // TearDown deletes the directory, so this variable names a place where a copy of the picture
    // survives for viewing.
    if (const char* keep = std::getenv("QZWEB_KEEP_PICTURE")) fs::copy_file(out, keep, fs::copy_options::overwrite_existing);
    int err = 0;
    GifFileType* gif = DGifOpenFileName(out.c_str(), &err);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 200);
    EXPECT_EQ(gif->SHeight, 150);
    // The point (20, 20) is Roma, drawn in the towns' red over the green region.
    const SavedImage& img = gif->SavedImages[0];
    // In a GIF an image's own colour map takes precedence over the global one.
    const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
    // Rows count from the top: column = 2x and row = 2(75 - y). Roma at (20, 20) is therefore
    // pixel (40, 110), and pixel (60, 60) is map point (30, 45). The factor 200 is the picture
    // width asked for above.
    auto colour = [&](int x, int y) { return map->Colors[img.RasterBits[y * 200 + x]]; };
    EXPECT_EQ(colour(40, 110).Red, 200);
    EXPECT_EQ(colour(60, 60).Green, 160);  // inside the North region
    EXPECT_EQ(colour(100, 0).Red, 255);    // above the regions, road hidden: white
    DGifCloseFile(gif, &err);

    type = 99;
    EXPECT_EQ(QzwebCli_ProjectDrawAllVB(out.c_str(), S(), "demo/jpeg", user, pwd, 320, 240), 1);
    std::FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_decompress_struct info;
    jpeg_error_mgr jerr;
    // The error manager has to be in place before the decompressor is created, since creation can
    // already report errors.
    info.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    // The header is enough to learn the size; no pixels are decoded.
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(info.image_width, 320u);
    EXPECT_EQ(info.image_height, 240u);
    jpeg_destroy_decompress(&info);
    std::fclose(f);

    ASSERT_EQ(QzwebCli_LegendDraw(out.c_str(), S(), "demo/italy", user, pwd, 100, 0, 0, 0, 0, 20, "111", 1, nullptr), 1);
    gif = DGifOpenFileName(out.c_str(), &err);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 100);
    // Three themes switched on by "111", at 20 pixels each, make 60.
    EXPECT_EQ(gif->SHeight, 60);
    DGifCloseFile(gif, &err);
}

TEST_F(StandIn, IdentifyFindsTheFeatureAtThePoint)
{
    // Each case asks about one map point in a view of 2 pixels to the unit. At (20, 20) both Roma
    // and North match, and the town wins unless show limits the search to regions. The road is
    // found from 0.2 units away, which is 0.4 pixels, but not from 10 units, which is 20 pixels.
    struct Case {
        double x, y;
        const char* show;
        std::vector<std::string> head;  // "1", theme, type, id, count, names..., values...
    } cases[] = {
        {20, 20, nullptr, {"1", "towns", "POINT", "1", "2", "NAME", "CODE", "Roma", "RM"}},
        {70, 10, nullptr, {"1", "regions", "POLYGON", "2", "2", "NAME", "CODE", "South", "S2"}},
        {20, 20, "100", {"1", "regions", "POLYGON", "1", "2", "NAME", "CODE", "North", "N1"}},
        {50, 75.2, nullptr, {"1", "roads", "ARC", "1", "2", "NAME", "CODE", "Via Emilia", "A1"}},
        {50, 65, nullptr, {"0"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(QzwebCli_Identify(out.c_str(), S(), "demo/italy", user, pwd, c.x, c.y, 200, 150, 0, 0, 100, 75, c.show,
                                    1, nullptr), 1);
        auto l = lines(out);
        ASSERT_GE(l.size(), c.head.size());
        // Only the leading lines are compared, because an answer may continue after the
        // attributes. The size check above keeps the end iterator inside the vector.
        EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + static_cast<long>(c.head.size())), c.head) << c.x;
    }
    // The geometry of the North region: five points, one part starting at 0.
    ASSERT_EQ(QzwebCli_Tooltips(out.c_str(), S(), "demo/italy", user, pwd, 10, 10, 200, 150, 0, 0, 100, 75, "100", 1,
                                nullptr), 1);
    auto l = lines(out);
    // Nine lines of attributes, laid out as in the cases above, a geometry line at index 9, then
    // ten lines for five x, y pairs. Index 13 is therefore the y of the second point, (0, 50).
    ASSERT_EQ(l.size(), 10u + 10u);
    EXPECT_EQ(l[9], "5 1 0");
    EXPECT_EQ(l[10], "0");
    EXPECT_EQ(l[13], "50");
}

TEST_F(StandIn, FindExtentAndEditsUnderLocks)
{
    const int32_t lengths[] = {4};
    ASSERT_EQ(QzwebCli_FeatureFind(out.c_str(), S(), "demo/italy", user, pwd, "bari", "towns", "POINT", "NAME", lengths,
                                   1, 1, nullptr), 1);
    // One match, feature 2: the lower-case "bari" finds "Bari".
    EXPECT_EQ(lines(out), (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(QzwebCli_FeatureExtent(out.c_str(), S(), "demo/italy", user, pwd, "regions", "POLYGON", 2, 1, nullptr), 1);
    auto l = lines(out);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(std::stod(l[0]), 50);
    EXPECT_EQ(std::stod(l[2]), 100);

    ASSERT_EQ(QzwebCli_GetEditTheme(out.c_str(), S(), "demo/italy", user, pwd, 1, nullptr), 1);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"towns"}));

    // Edit Roma: rename it and move it, then commit.
    ASSERT_EQ(QzwebCli_FeatureEdit(out.c_str(), S(), "demo/italy", user, pwd, 20, 20, 200, 150, 0, 0, 100, 75, "001", 1,
                                   nullptr), 1);
    l = lines(out);
    ASSERT_FALSE(l.empty());
    // The lock number is the last line of the answer. The changes and the commit that follow must
    // all pass it on.
    const int lock = std::stoi(l.back());
    ASSERT_GT(lock, 0);
    ASSERT_EQ(QzwebCli_FeatureAttributeChange(out.c_str(), S(), "demo/italy", user, pwd, lock, 1, "Roma%20Capitale", 1,
                                              nullptr), 1);
    // The return value 1 only says that an answer was stored. Whether the server carried out the
    // change is in the first line, 1 for done and 0 for refused.
    EXPECT_EQ(lines(out), (std::vector<std::string>{"1"}));
    ASSERT_EQ(QzwebCli_FeatureCoordChange(out.c_str(), S(), "demo/italy", user, pwd, lock, 1, 25, 25, "move", 1, nullptr), 1);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"1"}));
    ASSERT_EQ(QzwebCli_FeatureCommit(out.c_str(), S(), "demo/italy", user, pwd, lock, 1, 1, nullptr), 1);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"1"}));
    // Asking at the new place proves that the move was stored as well as the name. Index 7 is the
    // first attribute value, after five leading lines and two field names.
    ASSERT_EQ(QzwebCli_Identify(out.c_str(), S(), "demo/italy", user, pwd, 25, 25, 200, 150, 0, 0, 100, 75, "001", 1,
                                nullptr), 1);
    l = lines(out);
    ASSERT_GE(l.size(), 9u);
    EXPECT_EQ(l[7], "Roma Capitale");
    // The lock is gone after the commit.
    ASSERT_EQ(QzwebCli_FeatureCommit(out.c_str(), S(), "demo/italy", user, pwd, lock, 1, 1, nullptr), 1);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"0"}));

    // Add a town, then delete it again.
    ASSERT_EQ(QzwebCli_FeatureAdd(out.c_str(), S(), "demo/italy", user, pwd, "towns", "POINT", 1, nullptr), 1);
    l = lines(out);
    ASSERT_EQ(l.size(), 2u);
    const int addLock = std::stoi(l[1]);
    ASSERT_EQ(QzwebCli_FeatureCoordChange(out.c_str(), S(), "demo/italy", user, pwd, addLock, 0, 90, 10, "add", 1, nullptr), 1);
    ASSERT_EQ(QzwebCli_FeatureCommit(out.c_str(), S(), "demo/italy", user, pwd, addLock, 1, 1, nullptr), 1);
    l = lines(out);
    ASSERT_EQ(l.size(), 2u);
    // Two towns existed, so the new feature gets id 3, which the delete below uses.
    EXPECT_EQ(l[1], "3");
    ASSERT_EQ(QzwebCli_FeatureDel(out.c_str(), S(), "demo/italy", user, pwd, "towns", "POINT", 3, 1, nullptr), 1);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"1"}));
    ASSERT_EQ(QzwebCli_FeatureDel(out.c_str(), S(), "demo/italy", user, pwd, "regions", "POLYGON", 1, 1, nullptr), 1);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"0"})) << "regions may not lose features";
}

TEST_F(StandIn, SessionsIndexAndConversion)
{
    const int first = QzwebCli_SessionOpen(S());
    EXPECT_EQ(first, 4711);
    // Session numbers rise by one, even while the first session is still open.
    EXPECT_EQ(QzwebCli_SessionOpen(S()), first + 1);
    QzwebCli_SessionClose(S(), first);

    ASSERT_EQ(QzwebCli_AutoIndex(out.c_str(), S(), 1, nullptr), 1);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"1", "2"}));

    // 15 degrees east is the central meridian of UTM zone 33, where the easting is 500000 by
    // definition. At about 111 km to a degree, 41 degrees north gives a northing near 4.54 million
    // metres, hence the bounds.
    ASSERT_EQ(QzwebCli_CoordsConvert(out.c_str(), S(), "demo/italy", user, pwd, "GEO", "UTM33N", 15.0, 41.0, 1, nullptr), 1);
    auto l = lines(out);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "1");
    EXPECT_NEAR(std::stod(l[1]), 500000.0, 1e-3);  // on the zone's central meridian
    EXPECT_GT(std::stod(l[2]), 4.5e6);
    EXPECT_LT(std::stod(l[2]), 4.6e6);
    ASSERT_EQ(QzwebCli_CoordsConvert(out.c_str(), S(), "demo/italy", user, pwd, "NONE", "GEO", 1, 1, 1, nullptr), 1);
    // An unknown system is reported in the answer, not by the return value. at() throws on an
    // empty answer, which fails the test.
    EXPECT_EQ(lines(out).at(0), "0");
}

TEST(StandInQuery, DecodesEscapesAndStripsQuotes)
{
    // Covers quotes both escaped and plain, a repeated name whose values are joined by a line
    // feed, a name without a value, and broken escapes, which stay as they are.
    auto q = WebGisServer::ParseQuery("user=a%20b&pwd=p%26w%23d&val=%22x%22&attr=%22A%22&attr=\"B\"&flag&bad=%zz%4");
    EXPECT_EQ(q["user"], "a b");
    EXPECT_EQ(q["pwd"], "p&w#d");
    EXPECT_EQ(q["val"], "x");
    EXPECT_EQ(q["attr"], "A\nB");
    EXPECT_EQ(q.count("flag"), 1u);
    EXPECT_EQ(q["bad"], "%zz%4");
}

TEST_F(StandIn, CallsFromSeveralThreadsAtOnce)
{
    // The commands keep no shared state: threads drawing and listing side by
    // side each get their own complete answer.
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own answer file; sharing out would mix the answers.
            const std::string file = (dir / ("thread" + std::to_string(t))).string();
            for (int i = 0; i < 20; ++i) {
                uint32_t type = 9;
                // Odd threads draw, each with its own width from 41 to 45, and even threads list
                // themes.
                if (t % 2) {
                    if (QzwebCli_ProjectDraw(file.c_str(), S(), "demo/italy", user, pwd, 0, 0, 40 + t, 30, 0, 0, 100, 75,
                                             nullptr, 1, nullptr, &type) != 1 || type != 0)
                        ++bad;
                } else if (QzwebCli_ThemeList(file.c_str(), S(), "demo/italy", user, pwd, 1, nullptr) != 1 ||
                           lines(file).at(0) != "3") {
                    ++bad;
                }
            }
        });
    // The threads use bad and the fixture by reference, so all must end before the count is read
    // and the test returns.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}
