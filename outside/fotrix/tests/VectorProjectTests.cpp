// The map control's vector project through the control's own members, on
// shapefiles written by the system's writer and small drawing files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#include <png.h>
#include <unistd.h>

#include "FotrixCtrl.h"
#include "HttpTestServer.h"
#include "QzlText.h"
#include "RunCommand.h"
#include "TempFiles.h"
#include "UserNotices.h"
#include "VectorShapeFixture.h"

namespace fs = std::filesystem;
using fotrix_test::Shape;
using fotrix_test::WriteShapefile;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

// Splits at newlines. A final newline adds no empty entry, and an empty answer gives an empty
// vector, so a caller that indexes the result must already know the answer has that many lines.
std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// Gives each test its own folder and control, and starts from an empty vector project. The last
// point matters because the project is shared by the controls of the process: without the reset in
// SetUp, themes of an earlier test would still be there and would shift the theme numbers and
// counts.
class VectorProject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart, and the test name keeps apart the tests of one
        // run.
        dir = vortana::PrivateTempFolder() /
              ("fotrix-vector-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so leftovers of an earlier run are cleared before the
        // folder is made.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a project
        // that was not reset.
        ASSERT_TRUE(c.VelkNewProject());
    }
    void TearDown() override { fs::remove_all(dir); }

    // A text the builder refused counts as a failed command. An EXPECT_FALSE on this therefore
    // does not tell a refusal by the builder from one by the control.
    bool X(const qzl::Text& t) { return t && c.QzLexecute(*t); }
    bool X(const CString& t) { return c.QzLexecute(t); }
    // A refused text reads as an empty answer, the same thing the control gives for an unknown
    // theme or field.
    std::string R(const qzl::Text& t) { return t ? c.QzLrequest(*t).str() : std::string(); }
    std::string R(const CString& t) { return c.QzLrequest(t).str(); }

    // Wells (points), a road (arc) and a lake (polygon).
    void WriteThemes()
    {
        // Each shape lists its x values, its y values, a list left empty here, and its attribute
        // values. The fractions in the first well and the double space in its name are there to be
        // found again unchanged in the control's answers.
        ASSERT_TRUE(WriteShapefile(dir / "pozzi.shp", SHP_POINT, {{"NOME", adVarWChar, 20}, {"QUOTA", adDouble, 12}},
                                   {{{600000.5}, {5000000.25}, {}, {"Pozzo  Alto", "120"}},
                                    {{600100}, {5000100}, {}, {"Pozzo Basso", "80"}},
                                    {{600200}, {5000050}, {}, {"Sorgente", "95"}}}));
        ASSERT_TRUE(WriteShapefile(dir / "strade.shp", SHP_POLYLINE, {{"NOME", adVarWChar, 20}},
                                   {{{600000, 600200}, {5000200, 5000200}, {}, {"Via Roma"}}}));
        // The ring is closed by repeating its first point. Its box runs from 600000 to 600100 and
        // from 5000300 to 5000400, so the middle used by the tests is (600050, 5000350).
        ASSERT_TRUE(WriteShapefile(dir / "laghi.shp", SHP_POLYGON, {{"NOME", adVarWChar, 20}},
                                   {{{600000, 600100, 600100, 600000, 600000},
                                     {5000300, 5000300, 5000400, 5000400, 5000300},
                                     {},
                                     {"Lago"}}}));
    }

    // The theme has to exist before a file can be opened into it. It is left hidden, so a test
    // that draws or identifies must show it first. The ASSERTs leave only this helper when they
    // fail; the calling test goes on.
    void AddShapeTheme(const char* theme, const char* file)
    {
        ASSERT_TRUE(X(qzl::ThemeNew(theme, "Titolo con spazi", "Descrizione")));
        ASSERT_TRUE(X(qzl::ThemeShow(theme, false)));
        ASSERT_TRUE(X(qzl::OrbalOpen(theme, (dir / file).c_str())));
    }

    fs::path dir;
    CFotrixCtrl c;
};

TEST_F(VectorProject, AttributeRangesListEveryFeatureWithItsValue)
{
    WriteThemes();
    AddShapeTheme("VECTOR_THEME_1", "pozzi.shp");
    AddShapeTheme("VECTOR_THEME_2", "strade.shp");
    AddShapeTheme("VECTOR_THEME_3", "laghi.shp");
    // The answer is a count line followed by one line for each feature with x, y and value. The
    // raw value keeps its double space; it is ParseAttributeRange that reduces it, as the label
    // check further down shows.
    EXPECT_EQ(R(qzl::AttributeRange(1, "VECTOR_THEME_1", "NOME")),
              "3\n600000.5 5000000.25 Pozzo  Alto\n600100 5000100 Pozzo Basso\n600200 5000050 Sorgente");
    // Field names are matched without regard to case.
    EXPECT_EQ(R(qzl::AttributeRange(1, "vector_theme_1", "quota")).substr(0, 2), "3\n");
    // An arc at its middle, a polygon at a point inside it.
    EXPECT_EQ(R(qzl::AttributeRange(2, "VECTOR_THEME_2", "NOME")), "1\n600100 5000200 Via Roma");
    // The lake spans 100 each way from (600000, 5000300), which puts the middle at (600050,
    // 5000350).
    EXPECT_EQ(R(qzl::AttributeRange(3, "VECTOR_THEME_3", "NOME")), "1\n600050 5000350 Lago");
    // The labels the panel makes of it.
    const auto labels = qzl::ParseAttributeRange(R(qzl::AttributeRange(1, "VECTOR_THEME_1", "NOME")));
    // Stops the test before labels[0] could be read from an empty list.
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0].text, "Pozzo Alto");
    // The wrong kind, an unknown theme or field: nothing.
    EXPECT_EQ(R(qzl::AttributeRange(2, "VECTOR_THEME_1", "NOME")), "0");
    // Two kinds of nothing are kept apart: a known theme without features of the asked kind
    // answers "0", as just above, while an unknown theme or field answers an empty string.
    EXPECT_EQ(R(qzl::AttributeRange(1, "VECTOR_THEME_9", "NOME")), "");
    EXPECT_EQ(R(qzl::AttributeRange(1, "VECTOR_THEME_1", "ALTRO")), "");
    // The catalogue's questions.
    EXPECT_EQ(R(qzl::NumThemes()), "3");
    // Themes are numbered from 1 in the order they were added, so 2 is the roads.
    EXPECT_EQ(R(qzl::ThemeName(2)), "VECTOR_THEME_2");
    // The first line joins title and description with "#", the same form in which THEME_NEW
    // received them.
    EXPECT_EQ(Lines(R(qzl::ThemeProperties(1)))[0], "Titolo con spazi#Descrizione");
    EXPECT_EQ(R(qzl::ThemeCount("POINT", "VECTOR_THEME_1")), "3");
    EXPECT_EQ(R(qzl::ThemeCount("ARC", "VECTOR_THEME_1")), "0");
    EXPECT_EQ(R(qzl::ThemeCount("POLYGON", "VECTOR_THEME_3")), "1");
}

TEST_F(VectorProject, IdentifyAnswersTheNearestShownFeatureOrFewerThanFourLines)
{
    WriteThemes();
    AddShapeTheme("VECTOR_THEME_1", "pozzi.shp");
    // AddShapeTheme leaves both themes hidden, so the first request finds nothing even though it
    // points exactly at a well.
    AddShapeTheme("VECTOR_THEME_3", "laghi.shp");
    // Hidden themes are not searched.
    EXPECT_LT(Lines(R(qzl::IdentifyWorld(600100, 5000100, 5, 1))).size(), 4u);
    // From here on the same neighbourhood gives an answer, which shows that the empty one above
    // came from the themes being hidden.
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_1", true)));
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_3", true)));
    qzl::IdentifyAnswer a;
    // The point is off the well by 1 in x and 1 in y, a distance of about 1.4, and the request
    // passes 5 as its reach. The other two wells are more than 100 away.
    ASSERT_TRUE(qzl::ParseIdentify(R(qzl::IdentifyWorld(600101, 5000099, 5, 1)), &a));
    EXPECT_EQ(a.theme, "VECTOR_THEME_1");
    EXPECT_EQ(a.names, (std::vector<std::string>{"NOME", "QUOTA"}));
    ASSERT_EQ(a.values.size(), 2u);
    EXPECT_EQ(a.values[0], "Pozzo Basso");
    // Compared as a number, because the test does not fix how many decimals a numeric field is
    // written with.
    EXPECT_EQ(std::stod(a.values[1]), 80.0);
    // Inside the lake.
    ASSERT_TRUE(qzl::ParseIdentify(R(qzl::IdentifyWorld(600020, 5000380, 1, 2)), &a));
    // The point (600020, 5000380) is 20 from the nearest edges of the lake and the request passes
    // 1, so the hit comes from lying inside the polygon and not from being near its outline.
    EXPECT_EQ(a.theme, "VECTOR_THEME_3");
    EXPECT_EQ(a.values, (std::vector<std::string>{"Lago"}));
    // Far from everything.
    EXPECT_LT(Lines(R(qzl::IdentifyWorld(700000, 6000000, 5, 1))).size(), 4u);
}

// Takes the path a viewer takes: legend texts are executed on the themes, the themes are shown,
// and ServerParameters with type 4 makes ImageOpenFromServer draw the project instead of fetching
// a picture. Single pixels are then compared with the legend colours.
TEST_F(VectorProject, ServerTypeFourDrawsTheShownThemesWithTheirLegend)
{
    WriteThemes();
    AddShapeTheme("VECTOR_THEME_1", "pozzi.shp");
    AddShapeTheme("VECTOR_THEME_3", "laghi.shp");
    qzl::LegendFields lake;
    lake.kind = 2;
    lake.colour[0] = 0x00FF00;  // green fill
    // Legend colours hold red in the low byte, so 0x0000FF is red and the wells' 0xFF0000 is blue.
    // The pixels read back below are ARGB, the other way round, where blue is 0xFF0000FF.
    lake.border[0] = 0x0000FF;  // red border
    lake.thickness[0] = 1;
    const auto lakeTexts = qzl::LegendTexts(lake, "VECTOR_THEME_3");
    ASSERT_TRUE(lakeTexts);
    // Executed in the order they were built: the reset text comes first and would clear items
    // added before it.
    for (const CString& t : *lakeTexts) ASSERT_TRUE(X(t)) << t.str();
    qzl::LegendFields wells;
    wells.kind = 0;
    wells.colour[0] = 0xFF0000;  // blue
    wells.thickness[0] = 3;
    wells.style[0] = 1;
    const auto wellTexts = qzl::LegendTexts(wells, "VECTOR_THEME_1");
    ASSERT_TRUE(wellTexts);
    for (const CString& t : *wellTexts) ASSERT_TRUE(X(t)) << t.str();
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_1", true)));
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_3", true)));

    FotrixServer s;
    s.type = 4;
    // Layer names are separated by newlines. A style after a backslash, as in the second one, does
    // not keep the theme from being found.
    s.layers = "VECTOR_THEME_1\nVECTOR_THEME_3\\default";
    c.ServerParameters(s);
    // 1 pixel = 2 m over the box 599900..600300 x 5000000..5000400.
    ASSERT_TRUE(c.ImageOpenFromServer(200, 200, 599900, 5000000, 600300, 5000400));
    // The pixel reader below counts on rows of 200 pixels, so another width must stop the test
    // here.
    ASSERT_EQ(c.GetImageWidth(), 200);
    const auto* px = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.GetImagePixels()));
    // Reads one pixel of blue, green, red and alpha bytes. Row 0 is the north edge, so a place
    // maps to ((x - 599900) / 2, (5000400 - y) / 2): the well at (600100, 5000100) falls on (100,
    // 150). The pointer is captured by reference, so the reader follows px when it is set again
    // after a later open.
    auto at = [&](int x, int y) {
        const uint8_t* p = px + (y * 200 + x) * 4;
        return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
    };
    // The lake's middle (600050, 5000350) is pixel (75, 25): green.
    EXPECT_EQ(at(75, 25), 0xFF00FF00u);
    // The well at (600100, 5000100) is pixel (100, 150): blue.
    EXPECT_EQ(at(100, 150), 0xFF0000FFu);
    // Open ground stays transparent white: laid over the terrain by alpha it
    // shows the terrain, and multiplied it changes nothing either.
    EXPECT_EQ(at(180, 100), 0x00FFFFFFu);
    // For a look at the picture: FOTRIX_DUMP_DIR gets it as a PAM file.
    if (const char* dump = std::getenv("FOTRIX_DUMP_DIR")) {
        std::ofstream f(fs::path(dump) / "vector-type4.pam", std::ios::binary);
        f << "P7\nWIDTH 200\nHEIGHT 200\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        for (int i = 0; i < 200 * 200; ++i) {
            const uint8_t* p = px + i * 4;
            // PAM wants red first and the control keeps blue first, so the first and third bytes
            // change places.
            const char rgba[4] = {char(p[2]), char(p[1]), char(p[0]), char(p[3])};
            f.write(rgba, 4);
        }
    }

    // A theme not named by the layers is left out; none shown, no picture.
    s.layers = "VECTOR_THEME_2";
    // The project has no theme of this name, and the two that are shown are not in the list, so
    // nothing is left to draw and the open answers false.
    c.ServerParameters(s);
    EXPECT_FALSE(c.ImageOpenFromServer(200, 200, 599900, 5000000, 600300, 5000400));
    s.layers = "VECTOR_THEME_1";
    c.ServerParameters(s);
    ASSERT_TRUE(c.ImageOpenFromServer(200, 200, 599900, 5000000, 600300, 5000400));
    // The pointer is fetched again after the new open, because it belongs to the picture that was
    // open before.
    px = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.GetImagePixels()));
    // The lake is still switched on in the project but no longer named in the layers, so its
    // middle is transparent.
    EXPECT_EQ(at(75, 25) >> 24, 0u);
    // The box has its west and east edges exchanged, which is refused rather than turned round.
    EXPECT_FALSE(c.ImageOpenFromServer(200, 200, 600300, 5000000, 599900, 5000400));
}

TEST_F(VectorProject, DrawingFilesBecomeThemesAndDwgIsRefused)
{
    {
        // The braces close the stream, so the drawing is complete on disk before the import reads
        // it.
        std::ofstream f(dir / "tavola.dxf");
        // A DXF file is a run of line pairs, a group code and then its value. The entities are a
        // point, a line, a lightweight polyline closed by 70 = 1 and an old-style polyline left
        // open by 70 = 0. The closed one is expected as a polygon and the open one as an arc.
        f << "0\nSECTION\n2\nHEADER\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
          << "0\nPOINT\n8\nPUNTI\n10\n600010.0\n20\n5000010.0\n30\n0.0\n"
          << "0\nLINE\n8\nLINEE\n10\n600000\n20\n5000100\n11\n600100\n21\n5000100\n"
          << "0\nLWPOLYLINE\n8\nAREE\n90\n4\n70\n1\n10\n600200\n20\n5000200\n10\n600300\n20\n5000200\n10\n600300\n"
             "20\n5000300\n10\n600200\n20\n5000300\n"
          << "0\nPOLYLINE\n8\nLINEE\n66\n1\n70\n0\n0\nVERTEX\n8\nLINEE\n10\n1\n20\n2\n0\nVERTEX\n8\nLINEE\n10\n3\n20\n4\n"
             "0\nSEQEND\n"
          << "0\nENDSEC\n0\nEOF\n";
    }
    ASSERT_TRUE(X(qzl::ThemeNewDrawing("VECTOR_THEME_4")));
    ASSERT_TRUE(X(qzl::AutocadImport((dir / "tavola.dxf").c_str(), "VECTOR_THEME_4")));
    // Imported features carry the fields LAYER and ENTITY, which stand in for the attribute table
    // a shapefile would have.
    EXPECT_EQ(R(qzl::AttributeRange(1, "VECTOR_THEME_4", "LAYER")), "1\n600010 5000010 PUNTI");
    // Arcs are placed at their middle: the line gives (600050, 5000100), and the polyline from (1,
    // 2) to (3, 4) gives (2, 3).
    EXPECT_EQ(R(qzl::AttributeRange(2, "VECTOR_THEME_4", "ENTITY")), "2\n600050 5000100 LINE\n2 3 POLYLINE");
    EXPECT_EQ(R(qzl::AttributeRange(3, "VECTOR_THEME_4", "LAYER")), "1\n600250 5000250 AREE");
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_4", true)));
    qzl::IdentifyAnswer a;
    // The point lies 1 north of the line and the request passes 2, so the line is within reach.
    ASSERT_TRUE(qzl::ParseIdentify(R(qzl::IdentifyWorld(600050, 5000101, 2, 1)), &a));
    EXPECT_EQ(a.values, (std::vector<std::string>{"LINEE", "LINE"}));

    // A binary drawing cannot be read here.
    {
        std::ofstream f(dir / "tavola.dwg", std::ios::binary);
        // The length is given to the string constructor, so the 64 zero bytes are really written
        // and the file does not end after the version mark.
        f << "AC1015" << std::string(64, '\0');
    }
    // Creating the theme succeeds. The failures that follow therefore come from the files: one is
    // a binary drawing and the other does not exist.
    ASSERT_TRUE(X(qzl::ThemeNewDrawing("VECTOR_THEME_5")));
    EXPECT_FALSE(X(qzl::AutocadImport((dir / "tavola.dwg").c_str(), "VECTOR_THEME_5")));
    EXPECT_FALSE(X(qzl::AutocadImport((dir / "manca.dxf").c_str(), "VECTOR_THEME_5")));
}

// Sends raw texts, since the builders would refuse several of these before they reached the
// control. Commands must answer false and requests an empty string.
TEST_F(VectorProject, BadTextsAnswerFalseOrNothing)
{
    WriteThemes();
    AddShapeTheme("VECTOR_THEME_1", "pozzi.shp");
    // THEME_NEW here has the same form that ThemeNewDrawing sends with success for a fresh name;
    // what differs is that VECTOR_THEME_1 already exists. PROJECT_SAVE fails while the project has
    // no file name, and the last text asks for a ninth class the theme does not have.
    for (const char* t : {"", "   ", "NON_ESISTE |VECTOR_THEME_1|", "THEME_SHOW |VECTOR_THEME_1| FORSE",
                          "THEME_SHOW |VECTOR_THEME_1", "THEME_SHOW VECTOR_THEME_1 ON", "ORBAL_OPEN |VECTOR_THEME_1|",
                          "THEME_NEW |VECTOR_THEME_1| 1", "LEGEND_ADDITEM |VECTOR_THEME_1| POINT a b c",
                          "THEME_COORDS |VECTOR_THEME_1| 7 5  1 1 1 1 1 1 1 1 -NOADVANCEDIALOG",
                          "ORBAL_COORDINATE_CONVERSION |VECTOR_THEME_1| 3 99", "PROJECT_SAVE",
                          "LEGEND_CHANGE_COLOR |VECTOR_THEME_1| POINT 9 1 2 3 4 5"})
        EXPECT_FALSE(c.QzLexecute(t)) << t;
    // Theme numbers start at 1, so 0 is out of range just as 99 is. Field names must stand between
    // bars, and the last text has three bars, which leaves one open.
    for (const char* t : {"", "THEME_NAME 0", "THEME_NAME x", "THEME_PROPERTIES 99", "PROJECT_IDENTIFY_WORLD 1 2",
                          "POINTS_IN_ATTRIBUTE_RANGE |VECTOR_THEME_1| NOME A zzz NOSORT", "THEME_LEGEND_ITEM |X| POINT 1",
                          "POINTS_IN_ATTRIBUTE_RANGE |VECTOR_THEME_1 |NOME|"})
        EXPECT_EQ(c.QzLrequest(t).str(), "") << t;
    // A file that is no shapefile gives no theme content.
    {
        std::ofstream f(dir / "rotto.shp", std::ios::binary);
        f << "not a shapefile header at all";
    }
    // The theme itself can be made; it is the header of the broken file that makes the next
    // command fail.
    ASSERT_TRUE(X(qzl::ThemeNew("VECTOR_THEME_2", "t", "d")));
    EXPECT_FALSE(X(qzl::OrbalOpen("VECTOR_THEME_2", (dir / "rotto.shp").c_str())));
    // Without a table: geometry and no attributes.
    fs::remove(dir / "pozzi.dbf");
    // A new theme is needed for this, because VECTOR_THEME_1 was filled while the table was still
    // there.
    ASSERT_TRUE(X(qzl::ThemeNew("VECTOR_THEME_3", "t", "d")));
    ASSERT_TRUE(X(qzl::OrbalOpen("VECTOR_THEME_3", (dir / "pozzi.shp").c_str())));
    EXPECT_EQ(R(qzl::ThemeCount("POINT", "VECTOR_THEME_3")), "3");
    // The three points are counted, yet NOME is now an unknown field, and that answers an empty
    // string rather than a list without values.
    EXPECT_EQ(R(qzl::AttributeRange(1, "VECTOR_THEME_3", "NOME")), "");
}

// Converts one point through the control and the same point through the cs2cs command, then
// compares the two. The codes 3 and 5 passed to the control are held to mean what EPSG:3003 and
// EPSG:32632 mean to PROJ.
TEST_F(VectorProject, GaussBoagaWestConvertedToUtm32AgreesWithProj)
{
    const double gx = 1500000.0, gy = 5000000.0;
    ASSERT_TRUE(WriteShapefile(dir / "gb.shp", SHP_POINT, {{"NOME", adVarWChar, 10}}, {{{gx}, {gy}, {}, {"P"}}}));
    AddShapeTheme("VECTOR_THEME_1", "gb.shp");
    // Notices are switched off around the two coordinate commands and on again afterwards.
    ASSERT_TRUE(X(qzl::EnableNotifyWindow(false)));
    ASSERT_TRUE(X(qzl::ThemeCoords("VECTOR_THEME_1", 3, 5)));
    ASSERT_TRUE(X(qzl::OrbalCoordinateConversion("VECTOR_THEME_1", 3, 5)));
    ASSERT_TRUE(X(qzl::EnableNotifyWindow(true)));
    const auto items = qzl::ParseAttributeRange(R(qzl::AttributeRange(1, "VECTOR_THEME_1", "NOME")));
    ASSERT_EQ(items.size(), 1u);
    const std::string out = vortana::test::RunCommand("echo 1500000 5000000 | cs2cs -f %.3f EPSG:3003 EPSG:32632");
    double px = 0, py = 0;
    // Fails with the command's output if cs2cs is not installed or prints something other than
    // coordinates.
    ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf", &px, &py), 2) << out;
    const double d = std::hypot(items[0].x - px, items[0].y - py);
    std::printf("Gauss-Boaga west -> UTM 32: %.3f m from cs2cs\n", d);
    // The conversion library without its grids uses a mean datum shift.
    EXPECT_LT(d, 5.0);
    // Agreement alone would also hold if neither side had moved the point. The easting goes from
    // 1500000 to roughly 500000, because the two systems use different false eastings, so the
    // shift is far above 1000.
    EXPECT_GT(std::fabs(items[0].x - gx), 1000.0);
}

// Builds a project with two shapefile themes, one map service and a legend by value, then takes it
// through a legend file and a project file. Each step compares the answers afterwards with those
// from before, so the files' own format is not pinned.
TEST_F(VectorProject, ProjectsAndLegendFilesRoundTrip)
{
    WriteThemes();
    AddShapeTheme("VECTOR_THEME_1", "pozzi.shp");
    AddShapeTheme("VECTOR_THEME_2", "laghi.shp");
    ASSERT_TRUE(X(qzl::ThemeNew("VECTOR_THEME_3", "Ortofoto", "Dravenna - Ortofoto")));
    ASSERT_TRUE(X(qzl::WmsConnectPortal("VECTOR_THEME_3", "http://127.0.0.1:9/wms", "ortofoto")));
    qzl::LegendFields l;
    l.kind = 0;
    // Mode 1 gives one class to each different value of the attribute and reads the second slots:
    // colour 1 and 2, thickness 1 and style 1.
    l.mode = 1;
    l.attributeUnique = "NOME";
    l.colour[1] = 0x0000FF;
    l.colour[2] = 0xFF0000;
    l.thickness[1] = 4;
    l.style[1] = 2;
    const auto texts = qzl::LegendTexts(l, "VECTOR_THEME_1");
    ASSERT_TRUE(texts);
    for (const CString& t : *texts) ASSERT_TRUE(X(t)) << t.str();
    const std::string classes = R(qzl::LegendClasses("VECTOR_THEME_1", "POINT"));
    const auto cl = Lines(classes);
    // The last index read is 10, hence eleven lines. The first line is the number of classes, and
    // their descriptions stand three lines apart, at 4, 7 and 10.
    ASSERT_GE(cl.size(), 11u);
    EXPECT_EQ(cl[0], "3");
    EXPECT_EQ(cl[4], "Pozzo  Alto");
    EXPECT_EQ(cl[7], "Pozzo Basso");
    EXPECT_EQ(cl[10], "Sorgente");
    const CString key = *qzl::LegendItemKey("VECTOR_THEME_1", "POINT", 1);
    // The first class takes colour 1, red, then thickness 4 and the style less one, so 2 is shown
    // as 1.
    EXPECT_EQ(Lines(R(qzl::ThemeLegendItem(key)))[0], "255 0 0 4 1");
    ASSERT_TRUE(X(qzl::LegendChangeDescription(key, "Pozzi alti")));
    EXPECT_EQ(Lines(R(qzl::ThemeLegendItem(key)))[3], "Pozzi alti");

    // The class's symbol as a 24 x 24 bitmap on white.
    const fs::path bmp = dir / "item.bmp";
    ASSERT_TRUE(X(qzl::SaveLegendItem(bmp.c_str(), key)));
    std::ifstream b(bmp, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    // A 54-byte header and 24 rows of 24 pixels at 3 bytes, 1782 bytes in all. A row is 72 bytes,
    // already a multiple of four, so a bitmap needs no padding here.
    ASSERT_EQ(bytes.size(), 54u + 24 * 24 * 3);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<uint8_t>(bytes[54]), 255);  // a white corner

    // A legend file into another theme.
    const fs::path lgn = dir / "pozzi.lgn";
    ASSERT_TRUE(X(qzl::ThemeSaveLegend("VECTOR_THEME_1", lgn.c_str(), 0)));
    // The theme holds points, so saving its legend as arcs (1) is refused.
    EXPECT_FALSE(X(qzl::ThemeSaveLegend("VECTOR_THEME_1", (dir / "x.lgn").c_str(), 1)));
    AddShapeTheme("VECTOR_THEME_4", "pozzi.shp");
    // The file holds a point legend, so loading it as polygons (2) must fail. It is tried before
    // the good load, which then starts from a theme the failure did not spoil.
    EXPECT_FALSE(X(qzl::ThemeLoadLegend("VECTOR_THEME_4", lgn.c_str(), 2)));
    ASSERT_TRUE(X(qzl::ThemeLoadLegend("VECTOR_THEME_4", lgn.c_str(), 0)));
    EXPECT_EQ(R(qzl::LegendClasses("VECTOR_THEME_4", "POINT")), R(qzl::LegendClasses("VECTOR_THEME_1", "POINT")));
    // Removed again so that the saved project has the three themes counted after the reload.
    ASSERT_TRUE(X(qzl::ThemeDelete("VECTOR_THEME_4")));

    // Saved, then read by a fresh project.
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_1", true)));
    const fs::path qzp = dir / "vector.qzp";
    ASSERT_TRUE(X(qzl::ProjectSaveAs(qzp.c_str())));
    EXPECT_EQ(R(qzl::ProjectName()), qzp.string());
    // Taken before the project is emptied; the reload is compared with it.
    const std::string before = R(qzl::LegendClasses("VECTOR_THEME_1", "POINT"));
    ASSERT_TRUE(c.VelkNewProject());
    EXPECT_EQ(R(qzl::NumThemes()), "0");
    // A new project also forgets the file name, so what is read after the load comes from the file
    // and not from what was in memory.
    EXPECT_EQ(R(qzl::ProjectName()), "");
    ASSERT_TRUE(c.VelkLoadProject(qzp.c_str()));
    EXPECT_EQ(R(qzl::NumThemes()), "3");
    // The order of the themes is kept by the file, so the numbers still lead to the same names.
    EXPECT_EQ(R(qzl::ThemeName(3)), "VECTOR_THEME_3");
    EXPECT_EQ(Lines(R(qzl::ThemeProperties(3)))[0], "Ortofoto#Dravenna - Ortofoto");
    EXPECT_EQ(R(qzl::LegendClasses("VECTOR_THEME_1", "POINT")), before);
    EXPECT_EQ(R(qzl::AttributeRange(3, "VECTOR_THEME_2", "NOME")), "1\n600050 5000350 Lago");
    // Themes come back hidden.
    EXPECT_LT(Lines(R(qzl::IdentifyWorld(600100, 5000100, 5, 1))).size(), 4u);
    // Plain saving works now because loading gave the project its file name; on a project without
    // one the same command is refused.
    ASSERT_TRUE(X(qzl::ProjectSave()));
    // Not a project file.
    std::ofstream(dir / "altro.qzp") << "qualcosa\n";
    // One file exists but has the wrong content, the other is absent. Both loads answer false.
    EXPECT_FALSE(c.VelkLoadProject((dir / "altro.qzp").c_str()));
    EXPECT_FALSE(c.VelkLoadProject((dir / "manca.qzp").c_str()));
}

TEST_F(VectorProject, EveryControlSharesTheOneProject)
{
    WriteThemes();
    AddShapeTheme("VECTOR_THEME_1", "pozzi.shp");
    CFotrixCtrl hidden;
    // This control has executed nothing itself, yet it sees the theme added through the fixture's
    // control.
    EXPECT_EQ(hidden.QzLrequest("PROJECT_NUMTHEMES").str(), "1");
    EXPECT_EQ(hidden.QzLrequest("THEME_NAME 1").str(), "VECTOR_THEME_1");
}

}  // namespace

// ------------------------------------------------------- legends as drawn

namespace {

// The picture of the box 0..100 x 0..100 at 1 pixel a unit, as ARGB.
struct Picture {
    // Row by row from the top. It stays empty when the picture could not be opened, so a caller
    // checks the size before using At, which does no range check of its own.
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[size_t(y) * 100 + size_t(x)]; }
    // Ink means fully opaque. A pixel blended at an edge would count as clear, so the probes in
    // these tests compare whole pixels.
    bool Ink(int x, int y) const { return (At(x, y) >> 24) == 255; }
};

}  // namespace

// Draws one feature in a box of 100 by 100 units on 100 by 100 pixels, so a unit is a pixel: x is
// the column, and y counts up from the bottom while rows count down. The point (50, 50) is at
// pixel (50, 50).
class VectorLegends : public VectorProject {
protected:
    // One theme of one feature with the legend given, drawn alone.
    Picture Draw(EnumShapeType type, const Shape& shape, const qzl::LegendFields& legend)
    {
        // The counter gives each call a new file and a new theme, so one test can draw many times.
        // After the call it still names the theme just drawn, and the icon and legend file tests
        // use that to find it.
        const fs::path shp = dir / ("f" + std::to_string(++m_count) + ".shp");
        EXPECT_TRUE(WriteShapefile(shp, type, {{"NOME", adVarWChar, 10}}, {shape}));
        const std::string theme = "VECTOR_THEME_" + std::to_string(m_count);
        EXPECT_TRUE(X(qzl::ThemeNew(theme.c_str(), "t", "d")));
        EXPECT_TRUE(X(qzl::OrbalOpen(theme.c_str(), shp.c_str())));
        const auto texts = qzl::LegendTexts(legend, theme.c_str());
        EXPECT_TRUE(texts);
        for (const CString& t : *texts) EXPECT_TRUE(X(t)) << t.str();
        EXPECT_TRUE(X(qzl::ThemeShow(theme.c_str(), true)));
        FotrixServer s;
        s.type = 4;
        s.layers = theme.c_str();
        c.ServerParameters(s);
        Picture p;
        EXPECT_TRUE(c.ImageOpenFromServer(100, 100, 0, 0, 100, 100));
        // Returns the empty picture instead of reading 10000 pixels from a picture of another
        // size.
        if (c.GetImageWidth() != 100) return p;
        const auto* b = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.GetImagePixels()));
        for (int i = 0; i < 100 * 100; ++i)
            p.px.push_back((uint32_t(b[i * 4 + 3]) << 24) | (uint32_t(b[i * 4 + 2]) << 16) |
                           (uint32_t(b[i * 4 + 1]) << 8) | b[i * 4]);
        // Hidden again, so that themes drawn earlier in the test do not stay switched on.
        EXPECT_TRUE(X(qzl::ThemeShow(theme.c_str(), false)));
        return p;
    }
    int m_count = 0;
};

TEST_F(VectorLegends, PointSymbolsTakeTheirShapeAndSize)
{
    // Size 5: the symbol spans 10 pixels each side of the point (50, 50).
    struct Case { long code; bool centre, corner, edgeMiddle, crossArm; };
    const Case cases[] = {
        {1, true, false, true, true},    // upright cross: arms, no corners
        {2, true, true, true, false},    // square: corners filled
        {3, true, false, true, false},   // circle: no corners
        {4, true, false, true, false},   // triangle: apex up at the top middle, no upper corners
        {5, true, true, false, false},   // diagonal cross: corners, no arms
    };
    // Each symbol is told from the others by a few probes. They sit 9 pixels from the centre, just
    // inside the reach of 10 that size 5 gives: (41, 41) for the corner and (50, 41) for the top
    // middle.
    for (const Case& k : cases) {
        qzl::LegendFields l;
        l.kind = 0;
        l.colour[0] = 0x0000FF;
        l.thickness[0] = 5;
        l.style[0] = k.code;
        const Picture p = Draw(SHP_POINT, {{50}, {50}, {}, {"a"}}, l);
        ASSERT_EQ(p.px.size(), 10000u);
        // Adds the symbol code to the messages of the checks below it.
        SCOPED_TRACE(k.code);
        EXPECT_TRUE(p.Ink(50, 50));
        EXPECT_EQ(p.Ink(41, 41), k.corner) << "upper-left corner";
        EXPECT_EQ(p.Ink(50, 41), k.edgeMiddle || k.crossArm) << "top middle";
        // This is 25 pixels above the centre, well past the reach of 10.
        EXPECT_FALSE(p.Ink(50, 25)) << "nothing beyond the symbol";
        // The circle and the triangle answer the first probes alike. The lower left corner at (41,
        // 59) is what marks the triangle, whose base is at the bottom.
        if (k.code == 4) {
            EXPECT_TRUE(p.Ink(41, 59)) << "the triangle's base";
            EXPECT_TRUE(p.Ink(50, 41)) << "its apex";
        }
    }
    // The size shows: size 1 keeps within 2 pixels of the point.
    qzl::LegendFields small;
    small.kind = 0;
    small.colour[0] = 0x0000FF;
    small.thickness[0] = 1;
    small.style[0] = 2;
    const Picture p = Draw(SHP_POINT, {{50}, {50}, {}, {"a"}}, small);
    EXPECT_TRUE(p.Ink(50, 50));
    // A filled square of size 1 reaches 2 pixels each way, so its corner at (52, 52) is inked
    // while (54, 50) is already outside.
    EXPECT_TRUE(p.Ink(52, 52));
    EXPECT_FALSE(p.Ink(54, 50));
}

TEST_F(VectorLegends, LineStylesLeaveGapsAndWidthsShow)
{
    // A horizontal line at y = 50 (row 50) from x 5 to x 95.
    const Shape line{{5, 95}, {50, 50}, {}, {"a"}};
    // Counts inked columns and gaps over the 80 columns from 10 to 89, which keeps clear of the
    // line's ends at 5 and 95. The line lies on the border between rows 49 and 50, so ink in
    // either row counts.
    auto runs = [](const Picture& p) {
        int inked = 0, gaps = 0;
        bool was = true;
        for (int x = 10; x < 90; ++x) {
            const bool ink = p.Ink(x, 50) || p.Ink(x, 49);
            inked += ink;
            // A gap is counted where ink stops, so a gap several pixels long counts once. Starting
            // with "was" true makes a gap at the first column count too.
            if (was && !ink) ++gaps;
            was = ink;
        }
        return std::pair<int, int>(inked, gaps);
    };
    for (long code = 1; code <= 5; ++code) {
        qzl::LegendFields l;
        l.kind = 1;
        l.colour[0] = 0x0000FF;
        l.thickness[0] = 1;
        l.style[0] = code;
        const auto [inked, gaps] = runs(Draw(SHP_POLYLINE, line, l));
        SCOPED_TRACE(code);
        if (code == 1) {
            EXPECT_EQ(inked, 80) << "solid: no gap";
        } else {
            // The exact dash lengths are left open. Four or more gaps and between 11 and 69 inked
            // columns shut out both a solid line and an almost empty one.
            EXPECT_GE(gaps, 4) << "gaps along the length";
            EXPECT_GT(inked, 10);
            EXPECT_LT(inked, 70);
        }
    }
    // Width 6: six rows deep.
    qzl::LegendFields wide;
    wide.kind = 1;
    wide.colour[0] = 0x0000FF;
    wide.thickness[0] = 6;
    wide.style[0] = 1;
    const Picture p = Draw(SHP_POLYLINE, line, wide);
    int rows = 0;
    // Counts down a single column, so the result is the depth of the line. The 20 rows looked at
    // leave room to notice a line that is too wide.
    for (int y = 40; y < 60; ++y) rows += p.Ink(50, y);
    EXPECT_EQ(rows, 6);
}

TEST_F(VectorLegends, PolygonsFillWithTheirPatternAndBorderWidth)
{
    const Shape square{{20, 80, 80, 20, 20}, {20, 20, 80, 80, 20}, {}, {"a"}};
    // Hatched (pattern 13: every other row): ink rows and clear rows inside.
    qzl::LegendFields hatch;
    hatch.kind = 2;
    hatch.colour[0] = 0x00FF00;
    hatch.border[0] = 0x0000FF;
    hatch.thickness[0] = 3;
    // Mode 0 reads patterns 0 and 1 together, so both words are set. Changing one alone would give
    // a different fill.
    hatch.pattern[0] = 0x00FF00FF;
    hatch.pattern[1] = 0x00FF00FF;
    Picture p = Draw(SHP_POLYGON, square, hatch);
    int ink = 0, clear = 0;
    // These 40 rows lie 10 or more inside the square, away from the border. With every other row
    // filled about 20 of each are expected, and the limits of 10 leave room for where the pattern
    // starts.
    for (int y = 30; y < 70; ++y) {
        if (p.Ink(50, y)) {
            EXPECT_EQ(p.At(50, y), 0xFF00FF00u);
            ++ink;
        } else {
            EXPECT_EQ(p.At(50, y), 0x00FFFFFFu) << "a clear row lets the terrain through";
            ++clear;
        }
    }
    EXPECT_GT(ink, 10);
    EXPECT_GT(clear, 10);
    // The border: red, three pixels wide across the left edge (x = 20).
    int border = 0;
    // Only opaque red counts, so neither the fill nor the open ground next to the edge can add to
    // the width.
    for (int x = 15; x < 26; ++x) border += p.At(x, 50) == 0xFFFF0000u;
    EXPECT_EQ(border, 3);

    // Pattern 0 fills nothing; width 0 draws no border.
    qzl::LegendFields hollow = hatch;
    hollow.pattern[0] = hollow.pattern[1] = 0;
    hollow.thickness[0] = 0;
    p = Draw(SHP_POLYGON, square, hollow);
    // The whole row is checked, which takes in the edges at x = 20 and x = 80 as well as the
    // inside. One loop thus covers the missing fill and the missing border.
    for (int x = 0; x < 100; ++x) EXPECT_FALSE(p.Ink(x, 50)) << x;
    // The solid fill of the default pattern.
    qzl::LegendFields solid = hatch;
    solid.pattern[0] = solid.pattern[1] = 0xFFFFFFFFu;
    p = Draw(SHP_POLYGON, square, solid);
    // The same rows as for the hatched fill, but now none of them may be clear.
    for (int y = 30; y < 70; ++y) EXPECT_EQ(p.At(50, y), 0xFF00FF00u) << y;
}

TEST_F(VectorLegends, LegendIconsDrawTheSameStyles)
{
    // The icon of the catalogue: 24 x 24, bottom-up, blue, green, red.
    auto icon = [&](EnumShapeType type, const Shape& shape, const qzl::LegendFields& l, const char* kind) {
        // Called for what it leaves behind: a theme with its feature and legend. The picture is
        // not used, and the theme is hidden again by the time the icon is saved.
        Draw(type, shape, l);
        const std::string theme = "VECTOR_THEME_" + std::to_string(m_count);
        const fs::path bmp = dir / (theme + ".bmp");
        EXPECT_TRUE(X(qzl::SaveLegendItem(bmp.c_str(), *qzl::LegendItemKey(theme.c_str(), kind, 1))));
        std::ifstream in(bmp, std::ios::binary);
        std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(b.size(), 54u + 24 * 24 * 3);
        // The bytes are captured by copy, because the local string is gone when the returned
        // reader is used.
        return [b](int x, int y) {
            // A short file reads as black, so the colour checks fail instead of reading past the
            // end.
            if (b.size() < 54u + 24 * 24 * 3) return 0u;
            // Rows are stored from the bottom, 72 bytes each, after the 54-byte header. Pixel (7,
            // 17) is in stored row 6 and starts at 54 + 6 * 72 + 21 = 507.
            const size_t at = 54 + size_t(23 - y) * 72 + size_t(x) * 3;
            return (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 1])) << 8) | uint8_t(b[at]);
        };
    };
    qzl::LegendFields dashed;
    dashed.kind = 1;
    dashed.colour[0] = 0x0000FF;
    dashed.thickness[0] = 1;
    dashed.style[0] = 2;
    auto line = icon(SHP_POLYLINE, {{5, 95}, {50, 50}, {}, {"a"}}, dashed, "ARC");
    int red = 0, white = 0;
    // Looks at 20 columns along the middle row. Whatever is not pure red is taken as gap.
    for (int x = 2; x < 22; ++x) (line(x, 12) == 0xFF0000u ? red : white) += 1;
    EXPECT_GT(red, 5);
    EXPECT_GT(white, 2) << "the dash's gaps";

    qzl::LegendFields hatch;
    hatch.kind = 2;
    hatch.colour[0] = 0x00FF00;
    hatch.border[0] = 0xFF0000;
    hatch.thickness[0] = 1;
    hatch.pattern[0] = hatch.pattern[1] = 0x00FF00FF;
    auto poly = icon(SHP_POLYGON, {{20, 80, 80, 20, 20}, {20, 20, 80, 80, 20}, {}, {"a"}}, hatch, "POLYGON");
    int green = 0, paper = 0;
    // Adds one to the green or the paper count. The condition on the right makes a pixel of
    // neither colour add nothing, so a blended colour does not pass as paper.
    for (int y = 6; y < 18; ++y) (poly(12, y) == 0x00FF00u ? green : paper) += poly(12, y) == 0x00FF00u || poly(12, y) == 0xFFFFFFu;
    EXPECT_GT(green, 3);
    EXPECT_GT(paper, 3);
    // The legend's 0xFF0000 and this 0x0000FF are the same blue: legend colours keep red in the
    // low byte, while the reader puts it in the high one.
    EXPECT_EQ(poly(3, 12), 0x0000FFu) << "the blue border";

    qzl::LegendFields tri;
    tri.kind = 0;
    tri.colour[0] = 0x0000FF;
    tri.thickness[0] = 3;
    tri.style[0] = 4;
    auto point = icon(SHP_POINT, {{50}, {50}, {}, {"a"}}, tri, "POINT");
    EXPECT_EQ(point(12, 12), 0xFF0000u);
    EXPECT_EQ(point(7, 17), 0xFF0000u) << "the triangle's base";
    EXPECT_EQ(point(7, 7), 0xFFFFFFu) << "no upper corner";
}

TEST_F(VectorLegends, LegendFileWithAnUnknownSymbolIsRefusedWhole)
{
    qzl::LegendFields l;
    l.kind = 0;
    l.colour[0] = 0x0000FF;
    l.thickness[0] = 2;
    l.style[0] = 3;
    // Used to get a theme that already has a working legend, the one that must still be there
    // after the failed load.
    Draw(SHP_POINT, {{50}, {50}, {}, {"a"}}, l);
    const std::string theme = "VECTOR_THEME_" + std::to_string(m_count);
    const std::string before = R(qzl::LegendClasses(theme.c_str(), "POINT"));
    const fs::path lgn = dir / "bad.lgn";
    {
        std::ofstream f(lgn);
        // The header and the reset line are well formed, and the bad symbol 41 comes only in the
        // last line. Applying the file line by line would already have cleared the old legend by
        // then, so the file has to be checked as a whole first.
        f << "VORTANA3D LEGEND 1\nPOINT\nLEGEND_RESET * POINT  CODICE  1  1  0\n"
             "LEGEND_ADDITEM * POINT  -99999999 99999999 Punti 41 2 0 0 255\n";
    }
    EXPECT_FALSE(X(qzl::ThemeLoadLegend(theme.c_str(), lgn.c_str(), 0)));
    EXPECT_EQ(R(qzl::LegendClasses(theme.c_str(), "POINT")), before) << "the theme keeps its legend";
}

TEST_F(VectorProject, FailedConversionLeavesTheThemeAsItWas)
{
    // Far outside every national zone, the second point cannot be converted.
    ASSERT_TRUE(WriteShapefile(dir / "p.shp", SHP_POINT, {{"NOME", adVarWChar, 10}},
                               {{{1500000}, {5000000}, {}, {"a"}}, {{1e30}, {1e30}, {}, {"b"}}}));
    // The convertible point comes first on purpose. If points were changed in place one after
    // another, it would have moved before the second one failed, and the comparison below would
    // show it.
    AddShapeTheme("VECTOR_THEME_1", "p.shp");
    const std::string before = R(qzl::AttributeRange(1, "VECTOR_THEME_1", "NOME"));
    // If the conversion takes the second point as well there is no failure to examine, so the test
    // is skipped rather than passed.
    if (X(qzl::OrbalCoordinateConversion("VECTOR_THEME_1", 1, 5)))
        GTEST_SKIP() << "the conversion accepted every point";
    EXPECT_EQ(R(qzl::AttributeRange(1, "VECTOR_THEME_1", "NOME")), before) << "no point moved";
}

TEST_F(VectorProject, ShapefileDamagedPartWayIsRefusedWhole)
{
    ASSERT_TRUE(WriteShapefile(dir / "p.shp", SHP_POLYGON, {{"NOME", adVarWChar, 10}},
                               {{{0, 10, 10, 0, 0}, {0, 0, 10, 10, 0}, {}, {"a"}},
                                {{20, 30, 30, 20, 20}, {0, 0, 10, 10, 0}, {}, {"b"}}}));
    ASSERT_TRUE(X(qzl::ThemeNew("VECTOR_THEME_1", "t", "d")));
    ASSERT_TRUE(X(qzl::OrbalOpen("VECTOR_THEME_1", (dir / "p.shp").c_str())));
    EXPECT_EQ(R(qzl::ThemeCount("POLYGON", "VECTOR_THEME_1")), "2");
    // The second record cut short, then one whose part count runs past it.
    const auto size = fs::file_size(dir / "p.shp");
    for (int damage = 0; damage < 2; ++damage) {
        // Written afresh for each round, so the second kind of damage is not added to the first.
        ASSERT_TRUE(WriteShapefile(dir / "p.shp", SHP_POLYGON, {{"NOME", adVarWChar, 10}},
                                   {{{0, 10, 10, 0, 0}, {0, 0, 10, 10, 0}, {}, {"a"}},
                                    {{20, 30, 30, 20, 20}, {0, 0, 10, 10, 0}, {}, {"b"}}}));
        if (damage == 0) {
            // Takes 20 bytes off the end, which falls in the second polygon. The first one is
            // still complete and must not be kept on its own.
            fs::resize_file(dir / "p.shp", size - 20);
        } else {
            // Opened for reading and writing so that the rest of the file stays; opening for
            // output alone would empty it.
            std::fstream f(dir / "p.shp", std::ios::in | std::ios::out | std::ios::binary);
            // The first record's part count (record header 8, type 4, box 32).
            f.seekp(100 + 8 + 36);
            // A thousand parts would need 4000 bytes for their start indexes alone, far more than
            // a record with one ring of five points holds.
            const int32_t parts = 1000;
            f.write(reinterpret_cast<const char*>(&parts), 4);
        }
        ASSERT_TRUE(X(qzl::ThemeNew(("VECTOR_THEME_" + std::to_string(2 + damage)).c_str(), "t", "d")));
        EXPECT_FALSE(X(qzl::OrbalOpen(("VECTOR_THEME_" + std::to_string(2 + damage)).c_str(), (dir / "p.shp").c_str())))
            << damage;
        // The count is 0 and not 1: the polygon that could be read is dropped along with the
        // damaged one.
        EXPECT_EQ(R(qzl::ThemeCount("POLYGON", ("VECTOR_THEME_" + std::to_string(2 + damage)).c_str())), "0");
    }
}

namespace {

// A 200 x 200 RGBA PNG: the left half opaque, red (220, 20, 20) in its top
// half and blue (20, 20, 220) below; columns 100 to 119 red at half alpha;
// the rest fully transparent.
std::string ServedPicture()
{
    // Starts fully transparent, so columns 120 to 199 need no further work.
    std::vector<uint8_t> rgba(200 * 200 * 4, 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 120; ++x) {
            uint8_t* p = &rgba[(size_t(y) * 200 + x) * 4];
            // The half-transparent columns 100 to 119 count as "top" over their whole height and
            // are therefore red in the lower half too.
            const bool top = y < 100 || x >= 100;
            p[0] = top ? 220 : 20;
            p[1] = 20;
            p[2] = top ? 20 : 220;
            p[3] = x < 100 ? 255 : 128;
        }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 200;
    image.height = 200;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call only measures: it sets size to what the PNG needs. It is a macro that takes
    // the address of image and size itself, which is why they are passed by name here and by
    // pointer in the call that writes.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
}

// The smallest capabilities answer these tests need. The caller supplies the layer elements, so
// nesting and the offered systems can differ from case to case.
std::string Capabilities(const std::string& layers)
{
    return "<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name>"
           "</Service><Capability><Request/>" +
           layers + "</Capability></WMT_MS_Capabilities>";
}

// Returns an empty string when encoding fails. The test service would then send an empty body as
// its picture, and the pixel checks would report it. A row stride of 0 means tightly packed rows.
std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgba)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr)) return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    bytes.resize(size);
    return bytes;
}

// Splits a query into names and values without undoing percent escapes, so the comparisons also
// show that commas, colons and slashes were sent as they are. A name without "=" gets an empty
// value, and for a repeated name the last value stays.
std::map<std::string, std::string> QueryValues(const std::string& query)
{
    std::map<std::string, std::string> values;
    std::istringstream in(query);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const size_t eq = pair.find('=');
        values[pair.substr(0, eq)] = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    }
    return values;
}

}  // namespace

TEST_F(VectorProject, MapServiceThemesDrapeInTheirPlaceAmongTheThemes)
{
    const std::string png = ServedPicture();
    std::string mode = "png";
    // The handler captures mode by reference, so the test can change what the service answers
    // while it runs. Capabilities are answered the same way in each mode; only the picture
    // requests fail.
    HttpTestServer server([&](const HttpRequest& r) {
        HttpReply reply;
        if (r.query.find("REQUEST=GetCapabilities") != std::string::npos) {
            // The territory's own system among the offered ones: it is asked.
            reply.body = Capabilities("<Layer><Name>isola</Name><SRS>EPSG:4326</SRS><SRS>EPSG:32632</SRS>"
                                      "<Layer><Name>strade</Name></Layer></Layer>");
        } else if (mode == "png") {
            reply.headers.push_back({"Content-Type", "image/png"});
            reply.body = png;
        } else if (mode == "exception") {
            reply.headers.push_back({"Content-Type", "application/vnd.ogc.se_xml"});
            reply.body = "<ServiceExceptionReport><ServiceException>no</ServiceException></ServiceExceptionReport>";
        } else {
            reply.status = 500;
        }
        return reply;
    });
    WriteThemes();
    // The lake first in the list, the service's layers below it.
    AddShapeTheme("VECTOR_THEME_3", "laghi.shp");
    qzl::LegendFields lake;
    lake.kind = 2;
    lake.colour[0] = 0x00FF00;
    lake.border[0] = 0x00FF00;
    lake.thickness[0] = 1;
    const auto lakeTexts = qzl::LegendTexts(lake, "VECTOR_THEME_3");
    ASSERT_TRUE(lakeTexts);
    for (const CString& t : *lakeTexts) ASSERT_TRUE(X(t)) << t.str();
    ASSERT_TRUE(X(qzl::ThemeNew("VECTOR_THEME_4", "Isola WMS", "Isola")));
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_4", false)));
    // The address already has a query of its own, which must be kept in the requests. Two layers
    // are named but only one style.
    ASSERT_TRUE(X(qzl::WmsConnect("VECTOR_THEME_4", (server.BaseUrl() + "/wms?map=isola").c_str(), "isola,strade",
                                  "scuro")));

    FotrixServer s;
    s.type = 4;
    s.layers = "VECTOR_THEME_3\nVECTOR_THEME_4";
    c.ServerParameters(s);
    // Null until open() sets it. Both helpers capture it by reference, so at() must not be called
    // before the first open.
    const auto* px = static_cast<const uint8_t*>(nullptr);
    auto at = [&](int x, int y) {
        const uint8_t* p = px + (y * 200 + x) * 4;
        return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // ARGB
    };
    auto open = [&] {
        // 1 pixel = 2 m over the box 599900..600300 x 5000000..5000400.
        const BOOL ok = c.ImageOpenFromServer(200, 200, 599900, 5000000, 600300, 5000400);
        px = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.GetImagePixels()));
        return ok;
    };

    // Not ticked: the service is never asked.
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_3", true)));
    ASSERT_TRUE(open());
    EXPECT_EQ(at(10, 10) >> 24, 0u);
    // Not even the capabilities are asked for while the theme is hidden.
    EXPECT_TRUE(server.Requests().empty());

    // Ticked: its capabilities once, then one GetMap of the box with the
    // layers, the chosen style, the territory's system and a transparent
    // background.
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_4", true)));
    ASSERT_TRUE(open());
    const std::vector<HttpRequest> asked = server.Requests();
    // Two requests in all: the capabilities and one picture. The test stops here otherwise,
    // because asked[1] is read next.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].path, "/wms");
    EXPECT_EQ(asked[0].query, "map=isola&SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1");
    EXPECT_EQ(asked[1].path, "/wms");
    auto q = QueryValues(asked[1].query);
    EXPECT_EQ(q["map"], "isola");
    EXPECT_EQ(q["SERVICE"], "WMS");
    EXPECT_EQ(q["REQUEST"], "GetMap");
    EXPECT_EQ(q["LAYERS"], "isola,strade");
    // The list of styles needs as many entries as there are layers. The second layer has none
    // chosen, so its entry is empty and only the comma remains.
    EXPECT_EQ(q["STYLES"], "scuro,");
    EXPECT_EQ(q["SRS"], "EPSG:32632");
    // The service offers EPSG:32632, so the tile's own box is sent as it is, at the tile's own
    // size.
    EXPECT_EQ(q["BBOX"], "599900,5000000,600300,5000400");
    EXPECT_EQ(q["WIDTH"], "200");
    EXPECT_EQ(q["HEIGHT"], "200");
    EXPECT_EQ(q["FORMAT"], "image/png");
    EXPECT_EQ(q["TRANSPARENT"], "TRUE");
    // The served colours, top rows first as served; the lake above them.
    EXPECT_EQ(at(10, 10), 0xFFDC1414u);
    // Row 150 lies in the lower half of the served picture, which is blue; red here would mean the
    // rows were laid upside down.
    EXPECT_EQ(at(50, 150), 0xFF1414DCu);
    EXPECT_EQ(at(75, 25), 0xFF00FF00u);   // the lake's middle (600050, 5000350)
    // Alpha 128 is 0x80 and the colour stays 220, 20, 20. A colour multiplied by its alpha would
    // come out at about half of that.
    EXPECT_EQ(at(110, 150), 0x80DC1414u);  // half alpha over nothing keeps its colour
    EXPECT_EQ(at(180, 150), 0x00FFFFFFu);  // the service's transparency: the terrain shows

    // The service first in the list: it covers the lake where it is opaque.
    ASSERT_TRUE(X(qzl::ThemeDelete("VECTOR_THEME_3")));
    AddShapeTheme("VECTOR_THEME_3", "laghi.shp");
    // The new theme does not have the old one's legend, so the same texts are executed again.
    for (const CString& t : *lakeTexts) ASSERT_TRUE(X(t)) << t.str();
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_3", true)));
    ASSERT_TRUE(open());
    EXPECT_EQ(at(75, 25), 0xFFDC1414u);

    // A service exception or a failing service leaves the vector themes.
    for (const char* failing : {"exception", "500"}) {
        mode = failing;
        // The open still succeeds, because a failing service only takes away its own part of the
        // picture.
        ASSERT_TRUE(open()) << failing;
        // The lake is still below the service in the list and shows because nothing was laid over
        // it.
        EXPECT_EQ(at(75, 25), 0xFF00FF00u) << failing;
        EXPECT_EQ(at(10, 10) >> 24, 0u) << failing;
    }
    // Unticked: gone, and not asked again.
    mode = "png";
    // Counted after the failing rounds, so that one more request of any kind would be noticed.
    const size_t before = server.Requests().size();
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_4", false)));
    ASSERT_TRUE(open());
    EXPECT_EQ(at(10, 10) >> 24, 0u);
    EXPECT_EQ(server.Requests().size(), before);
}

// A service that offers only WGS84 degrees and the web's Mercator (not the
// territory's UTM 32): it is asked in degrees, for the area the tile covers,
// and its picture is laid back onto the tile's grid. The service paints red
// exactly where the longitude and latitude exceed those of the box's middle
// (PROJ's conversion), so the red corner's edges are a meridian and a
// parallel, tilted by about 2 degrees on the UTM grid this far east of its
// central meridian. Each pixel of the tile is judged by PROJ's conversion of
// its centre.
TEST_F(VectorProject, MapServicesWithoutTheTerritorysSystemAreAskedInOneTheyOfferAndRedrawn)
{
    // A box of 40 km on 200 pixels, so one pixel is 200 m. It lies 240 to 280 km east of the
    // zone's central meridian (easting 500000), where grid north and true north differ enough to
    // be seen.
    const double xmin = 740000, ymin = 4900000, xmax = 780000, ymax = 4940000;
    const int side = 200;
    // OGC:CRS84 is used because it gives longitude before latitude, the order in which the values
    // are read below.
    const std::vector<std::string> middle =
        Lines(vortana::test::RunCommand("echo '760000 4920000' | cs2cs -f %.9f EPSG:32632 OGC:CRS84"));
    ASSERT_FALSE(middle.empty());
    double lon0 = 0, lat0 = 0;
    ASSERT_EQ(std::sscanf(middle[0].c_str(), "%lf %lf", &lon0, &lat0), 2) << middle[0];

    // The layer "isola" inherits EPSG:4326 and adds EPSG:3857. EPSG:32632 is offered for the layer
    // "utm" only, which is not asked for, so it must not be chosen.
    std::string capabilities = Capabilities(
        "<Layer><Title>Tutto</Title><SRS>EPSG:4326</SRS><Layer><Name>isola</Name><SRS>EPSG:3857</SRS>"
        "</Layer><Layer><Name>utm</Name><SRS>EPSG:32632</SRS></Layer></Layer>");
    HttpTestServer server([&](const HttpRequest& r) {
        HttpReply reply;
        auto q = QueryValues(r.query);
        if (q["REQUEST"] == "GetCapabilities") {
            reply.body = capabilities;
            return reply;
        }
        double b[4] = {0, 0, 0, 0};
        const int w = std::atoi(q["WIDTH"].c_str()), h = std::atoi(q["HEIGHT"].c_str());
        // Any other request gets an exception, which would leave the tile clear and fail the
        // checks below. The limits on width and height are tested before the buffer is allocated.
        if (q["SRS"] != "EPSG:4326" || std::sscanf(q["BBOX"].c_str(), "%lf,%lf,%lf,%lf", &b[0], &b[1], &b[2], &b[3]) != 4 ||
            w <= 0 || h <= 0 || w > 4096 || h > 4096) {
            reply.body = "<ServiceExceptionReport><ServiceException>InvalidSRS</ServiceException></ServiceExceptionReport>";
            return reply;
        }
        std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                // Longitude and latitude of the pixel's centre, with rows counted down from the
                // north edge.
                const double lon = b[0] + (i + 0.5) * (b[2] - b[0]) / w, lat = b[3] - (j + 0.5) * (b[3] - b[1]) / h;
                if (lon > lon0 && lat > lat0) {
                    uint8_t* p = &rgba[(size_t(j) * w + i) * 4];
                    p[0] = 220, p[1] = 20, p[2] = 20, p[3] = 255;
                }
            }
        reply.headers.push_back({"Content-Type", "image/png"});
        reply.body = EncodePng(w, h, rgba);
        return reply;
    });
    ASSERT_TRUE(X(qzl::ThemeNew("VECTOR_THEME_1", "Isola WMS", "Isola")));
    ASSERT_TRUE(X(qzl::WmsConnect("VECTOR_THEME_1", (server.BaseUrl() + "/wms").c_str(), "isola", "default")));
    ASSERT_TRUE(X(qzl::ThemeShow("VECTOR_THEME_1", true)));
    FotrixServer s;
    s.type = 4;
    s.layers = "VECTOR_THEME_1";
    c.ServerParameters(s);
    ASSERT_TRUE(c.ImageOpenFromServer(side, side, xmin, ymin, xmax, ymax));
    const auto* px = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.GetImagePixels()));
    ASSERT_TRUE(px);

    // The request: in degrees, for a box holding the tile's corners as PROJ
    // puts them, and not much more.
    std::vector<HttpRequest> asked = server.Requests();
    // The capabilities, then a single picture for the whole tile.
    ASSERT_EQ(asked.size(), 2u);
    auto q = QueryValues(asked[1].query);
    EXPECT_EQ(q["REQUEST"], "GetMap");
    EXPECT_EQ(q["SRS"], "EPSG:4326");
    EXPECT_EQ(q["LAYERS"], "isola");
    double b[4] = {0, 0, 0, 0};
    ASSERT_EQ(std::sscanf(q["BBOX"].c_str(), "%lf,%lf,%lf,%lf", &b[0], &b[1], &b[2], &b[3]), 4) << q["BBOX"];
    const std::vector<std::string> corners = Lines(vortana::test::RunCommand(
        "printf '740000 4900000\n780000 4900000\n780000 4940000\n740000 4940000\n' | cs2cs -f %.9f EPSG:32632 OGC:CRS84"));
    ASSERT_EQ(corners.size(), 4u);
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (const std::string& line : corners) {
        double lon = 0, lat = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf", &lon, &lat), 2);
        // The requested box must hold each corner of the tile. The 1e-7 allows for the rounding of
        // printed decimals.
        EXPECT_LE(b[0], lon + 1e-7);
        EXPECT_LE(b[1], lat + 1e-7);
        EXPECT_GE(b[2], lon - 1e-7);
        EXPECT_GE(b[3], lat - 1e-7);
        lo[0] = std::min(lo[0], lon), lo[1] = std::min(lo[1], lat);
        hi[0] = std::max(hi[0], lon), hi[1] = std::max(hi[1], lat);
    }
    // Up to one percent more than the corners span is accepted, since the tile's edges are not
    // straight lines in degrees and can reach slightly past the corners.
    EXPECT_LT(b[2] - b[0], (hi[0] - lo[0]) * 1.01);
    EXPECT_LT(b[3] - b[1], (hi[1] - lo[1]) * 1.01);

    // Every pixel against PROJ: red where its centre lies north-east of the
    // middle, transparent elsewhere; where they differ, the centre lies
    // within a pixel of the meridian or of the parallel.
    std::string centres;
    // Written row by row from the top, so line j * side + i of the converted output belongs to
    // pixel (i, j).
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            centres += std::to_string(xmin + (i + 0.5) * (xmax - xmin) / side) + " " +
                       std::to_string(ymax - (j + 0.5) * (ymax - ymin) / side) + "\n";
    const fs::path points = dir / "centres.txt";
    {
        std::ofstream out(points);
        out << centres;
    }
    // The 40000 points are passed through a file instead of the command line.
    const std::vector<std::string> geo =
        Lines(vortana::test::RunCommand("cs2cs -f %.9f EPSG:32632 OGC:CRS84 < '" + points.string() + "'"));
    ASSERT_EQ(geo.size(), size_t(side) * side);
    // Roughly one pixel in degrees, taken from the extent of the corners.
    const double pixelLon = (hi[0] - lo[0]) / side, pixelLat = (hi[1] - lo[1]) / side;
    // For each row, the first column that PROJ places in the red corner, or -1 for a row with
    // none.
    std::vector<int> firstRed(side, -1);
    int misses = 0, far = 0, red = 0;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            double lon = 0, lat = 0;
            ASSERT_EQ(std::sscanf(geo[size_t(j) * side + i].c_str(), "%lf %lf", &lon, &lat), 2);
            const bool expected = lon > lon0 && lat > lat0;
            const uint8_t* p = px + (size_t(j) * side + i) * 4;  // blue, green, red, alpha
            const bool isRed = p[3] == 255 && p[2] == 220 && p[1] == 20 && p[0] == 20;
            const bool isClear = p[3] == 0;
            // Nothing between the two colours is allowed, so laying the picture back must pick
            // source pixels and not blend them.
            EXPECT_TRUE(isRed || isClear) << i << "," << j;
            if (expected && firstRed[j] < 0) firstRed[j] = i;
            red += isRed;
            if (isRed == expected) continue;
            ++misses;
            // A mismatch is excused when the centre is within a pixel of either edge. It counts as
            // far only when both distances are larger.
            if (std::abs(lon - lon0) > pixelLon && std::abs(lat - lat0) > pixelLat) {
                ++far;
                ADD_FAILURE() << "pixel " << i << "," << j << " more than a pixel from the edges";
            }
        }
    EXPECT_EQ(far, 0);
    // The two edges of the red corner are each about 100 pixels long inside the tile, so 400
    // mismatches would already be about two for each pixel of edge.
    EXPECT_LT(misses, side * 2);
    // The red corner is about a quarter of the 40000 pixels. Asking for more than 8000 keeps an
    // empty picture from passing.
    EXPECT_GT(red, side * side / 5);
    // The meridian does lean on the grid: a picture merely stretched over
    // the tile would put it several pixels off at the top.
    EXPECT_GE(std::abs(firstRed[0] - firstRed[side / 2 - 2]), 3);

    // A service offering only systems the conversion does not know: never
    // asked for a picture, and nothing is drawn; the user is told so once,
    // however many tiles ask (here from a worker thread, as the viewers'
    // loaders do), with the layer's title and the systems offered.
    std::mutex noticesMu;
    // Filled by the notice sink, which may run on the worker thread, so writing takes the mutex.
    // The test reads it after the worker has been joined.
    std::vector<std::string> notices;
    vortana::com::SetUserNoticeSink([&](const std::string& text) {
        std::lock_guard<std::mutex> lock(noticesMu);
        notices.push_back(text);
    });
    // Takes the sink out on every way out of the test, a failed ASSERT included. The sink refers
    // to local variables and must not outlive them; being declared after them, this object is
    // destroyed first.
    struct Unsink {
        ~Unsink() { vortana::com::SetUserNoticeSink(nullptr); }
    } unsink;
    // The handler reads this string by reference, so later capabilities requests get the new
    // content.
    capabilities = Capabilities("<Layer><Name>isola</Name><SRS>EPSG:3857</SRS><SRS>EPSG:900913</SRS></Layer>");
    // Connecting again makes the control ask for the capabilities anew; otherwise it would go on
    // with the systems it had read before.
    ASSERT_TRUE(X(qzl::WmsConnect("VECTOR_THEME_1", (server.BaseUrl() + "/wms").c_str(), "isola", "default")));
    const size_t before = server.Requests().size();
    EXPECT_TRUE(notices.empty()) << "a service that could be drawn was reported";
    BOOL workerOpened = FALSE;
    std::thread worker([&] { workerOpened = c.ImageOpenFromServer(side, side, xmin, ymin, xmax, ymax); });
    worker.join();
    // The open answers true although the theme could not be drawn, and the picture is simply
    // transparent.
    ASSERT_TRUE(workerOpened);
    px = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.GetImagePixels()));
    ASSERT_TRUE(px);
    int opaque = 0;
    for (size_t k = 0; k < size_t(side) * side; ++k) opaque += px[k * 4 + 3] != 0;
    EXPECT_EQ(opaque, 0);
    asked = server.Requests();
    // One further request, for the capabilities, and none for a picture.
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_NE(asked.back().query.find("REQUEST=GetCapabilities"), std::string::npos);
    ASSERT_TRUE(c.ImageOpenFromServer(side, side, xmin, ymin, xmax, ymax));
    EXPECT_EQ(server.Requests().size(), before + 1);  // the choice is kept
    // Two opens have met the unsuitable service by now and one notice was given.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("\"Isola WMS\""), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("EPSG:3857, EPSG:900913"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(server.BaseUrl() + "/wms"), std::string::npos) << notices[0];
    // The notice also names the system that was wanted, next to those the service offers.
    EXPECT_NE(notices[0].find("EPSG:32632"), std::string::npos) << notices[0];
    // Connected again (as a project loaded anew connects it): read again,
    // still nothing drawn, and no second word in the session.
    ASSERT_TRUE(X(qzl::WmsConnect("VECTOR_THEME_1", (server.BaseUrl() + "/wms").c_str(), "isola", "default")));
    ASSERT_TRUE(c.ImageOpenFromServer(side, side, xmin, ymin, xmax, ymax));
    // Connecting again dropped the kept choice, so the capabilities are read once more, while the
    // notice count below stays at one.
    EXPECT_EQ(server.Requests().size(), before + 2);
    EXPECT_EQ(notices.size(), 1u);
}
