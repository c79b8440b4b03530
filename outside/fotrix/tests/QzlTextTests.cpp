// The QzL texts byte for byte, the refusals, and the answer readers.
#include <gtest/gtest.h>

#include "QzlParse.h"
#include "QzlText.h"

namespace {

// Turns a refused text into a visible marker, so that a refusal shows up in the table below as an
// ordinary string mismatch instead of a dereference of an empty result. Builders that return a
// CString directly cannot refuse and are read with str().
std::string S(const qzl::Text& t) { return t ? t->str() : std::string("<refused>"); }

TEST(QzlText, ThemeAndProjectTextsAreByteExact)
{
    const CString th("VECTOR_THEME_12");
    // The whole table is built before the first comparison. Spacing is part of what is checked:
    // the double space inside "Strade  comunali" must survive, and so must the two blanks after "3
    // 5" in the THEME_COORDS text.
    const struct {
        std::string got, want;
    } cases[] = {
        {S(qzl::ThemeNewDrawing(th)), "THEME_NEW |VECTOR_THEME_12| 1"},
        {S(qzl::ThemeNew(th, "Strade  comunali", "Rete viaria")),
         "THEME_NEW |VECTOR_THEME_12| 1 |Strade  comunali#Rete viaria|"},
        {S(qzl::ThemeShow(th, false)), "THEME_SHOW |VECTOR_THEME_12| OFF"},
        {S(qzl::ThemeShow(th, true)), "THEME_SHOW |VECTOR_THEME_12| ON"},
        {S(qzl::AutocadImport("/dati/tavola 1.dxf", th)),
         "AUTOCAD_IMPORT |/dati/tavola 1.dxf| |VECTOR_THEME_12| -NOBLACKBACKGROUND -NOADVANCEDIALOG"},
        {S(qzl::OrbalOpen(th, "/dati/pozzi.shp")), "ORBAL_OPEN |VECTOR_THEME_12| |/dati/pozzi.shp|"},
        {qzl::EnableNotifyWindow(false).str(), "ENABLE_NOTIFY_WINDOW NO"},
        {qzl::EnableNotifyWindow(true).str(), "ENABLE_NOTIFY_WINDOW YES"},
        {S(qzl::ThemeCoords(th, 3, 5)), "THEME_COORDS |VECTOR_THEME_12| 3 5  1 1 1 1 1 1 1 1 -NOADVANCEDIALOG"},
        {S(qzl::OrbalCoordinateConversion(th, 3, 5)), "ORBAL_COORDINATE_CONVERSION |VECTOR_THEME_12| 3 5"},
        {S(qzl::WmsConnectPortal(th, "http://portale/wms", "")),
         "WMS_CONNECT |VECTOR_THEME_12| |http://portale/wms| || |default| EPSG:32632"},
        {S(qzl::WmsConnect(th, "http://h/wms", "a,b", "s1,default")),
         "WMS_CONNECT |VECTOR_THEME_12| |http://h/wms| |a,b| |s1,default| EPSG:32632"},
        {S(qzl::ThemeDelete(th)), "THEME_DELETE |VECTOR_THEME_12|"},
        {S(qzl::ThemeSetDescription(th, "T", "D")), "THEME_SET_DESCRIPTION |VECTOR_THEME_12| |T#D|"},
        {S(qzl::ThemeSaveLegend(th, "/l.lgn", 0)), "THEME_SAVELEGEND |VECTOR_THEME_12| |/l.lgn| POINT"},
        {S(qzl::ThemeSaveLegend(th, "/l.lgn", 1)), "THEME_SAVELEGEND |VECTOR_THEME_12| |/l.lgn| ARC"},
        {S(qzl::ThemeLoadLegend(th, "/l.lgn", 2)), "THEME_LOADLEGEND |VECTOR_THEME_12| |/l.lgn| POLYGON"},
        {qzl::ProjectSave().str(), "PROJECT_SAVE"},
        {S(qzl::ProjectSaveAs("/v/vector.qzp")), "PROJECT_SAVEAS |/v/vector.qzp|"},
        {qzl::ProjectSetModifiedOff().str(), "PROJECT_SETMODIFIED OFF"},
        {qzl::ProjectSetAdvancedOn().str(), "PROJECT_SETADVANCED ON"},
        {qzl::WmsTerminate().str(), "WMS_TERMINATE"},
        {qzl::ProjectName().str(), "PROJECT_NAME"},
        {S(qzl::AttributeRange(1, th, "NOME")), "POINTS_IN_ATTRIBUTE_RANGE |VECTOR_THEME_12| |NOME| A zzz NOSORT"},
        {S(qzl::AttributeRange(2, th, "NOME")), "ARCS_IN_ATTRIBUTE_RANGE |VECTOR_THEME_12| |NOME| A zzz NOSORT"},
        {S(qzl::AttributeRange(3, th, "NOME")), "POLYGONS_IN_ATTRIBUTE_RANGE |VECTOR_THEME_12| |NOME| A zzz NOSORT"},
        {qzl::IdentifyWorld(1500000.5, 5000000.25, 10, 2).str(),
         "PROJECT_IDENTIFY_WORLD 1500000.50000000000000 5000000.25000000000000 10.00000000000000 2"},
        {qzl::NumThemes().str(), "PROJECT_NUMTHEMES"},
        {qzl::ThemeName(3).str(), "THEME_NAME 3"},
        {qzl::ThemeProperties(3).str(), "THEME_PROPERTIES 3"},
        {S(qzl::ThemeCount("ARC", th)), "THEME_NUMARCS |VECTOR_THEME_12|"},
        {S(qzl::LegendClasses(th, "POINT")), "THEME_LEGEND_CLASSES |VECTOR_THEME_12| POINT"},
        {S(qzl::LegendItemKey(th, "POINT", 2)), "|VECTOR_THEME_12| POINT 2"},
        {S(qzl::SaveLegendItem("/t/i.bmp", th, "ARC", 1)),
         "SAVE_LEGEND_ITEM BMP |/t/i.bmp| |VECTOR_THEME_12| ARC 1 24 24 255 255 255 -10"},
        {S(qzl::SaveLegendItem("/t/i.bmp", "|T| POINT 1")),
         "SAVE_LEGEND_ITEM BMP |/t/i.bmp| |T| POINT 1 24 24 255 255 255 -10"},
        {qzl::ThemeLegendItem("|T| POINT 1").str(), "THEME_LEGEND_ITEM |T| POINT 1"},
        {qzl::LegendChangeColor("|T| POINT 1", 1, 2, 3, 4, 5).str(), "LEGEND_CHANGE_COLOR |T| POINT 1 1 2 3 4 5"},
        {S(qzl::LegendChangeDescription("|T| POINT 1", "Pozzi attivi")),
         "LEGEND_CHANGE_DESCRIPTION |T| POINT 1 |Pozzi attivi|"},
        {qzl::ThemesFlagBackup(2).str(), "PROJECT_THEMESFLAG_BACKUP 2"},
        {qzl::OverviewClose().str(), "$$$OVERVIEW_CLOSE$$$"},
        {qzl::OverviewDxRequest().str(), "$$$OVERVIEW_DX$$$"},
        {qzl::OverviewDx(2.5).str(), "$$$OVERVIEW_DX$$$ 2.5"},
        {qzl::OverviewReset().str(), "$$$OVERVIEW_RESET$$$"},
        {qzl::OverviewDigAdd(1.5, 2.25, 1).str(),
         "$$$OVERVIEW_DIGADD$$$ 1.50000000000000000000 2.25000000000000000000 1"},
        {qzl::OverviewDigSav().str(), "$$$OVERVIEW_DIGSAV$$$"},
        {qzl::OverviewDigRes().str(), "$$$OVERVIEW_DIGRES$$$"},
        {qzl::OverviewCc(1500000.5, 5000000.25, 4).str(), "$$$OVERVIEW_CC$$$ 1500000.5 5000000.25 4"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Gives nearly every slot its own value, so that a builder reading the wrong index shows up in the
// text. Only kind and mode vary between calls, and kind may be 0, 1 or 2 in spite of the name.
qzl::LegendFields PointLegend(int kind, int mode)
{
    qzl::LegendFields l;
    l.kind = kind;
    l.mode = mode;
    // Colours as COLORREF: red in the low byte.
    l.colour[0] = 0x030201;  // r1 g2 b3
    // The low byte is written first, so 0x060504 appears as "4 5 6". Mode 0 takes colour 0, mode 1
    // takes colours 1 and 2, and mode 2 takes colours 3 and 4, the last one appearing as "13 14
    // 15".
    l.colour[1] = 0x060504;
    l.colour[2] = 0x090807;
    l.colour[3] = 0x0C0B0A;
    l.colour[4] = 0x0F0E0D;
    // One border per mode, seen only in the polygon texts: 0x121110 becomes "16 17 18" in mode 0,
    // and 0x181716 becomes "22 23 24" in mode 2.
    l.border[0] = 0x121110;
    l.border[1] = 0x151413;
    l.border[2] = 0x181716;
    // The patterns go in pairs, slots 2 * mode and 2 * mode + 1, so mode 1 writes "102 103" and
    // mode 2 "104 105".
    for (int i = 0; i < 6; ++i) l.pattern[i] = 100u + static_cast<unsigned>(i);
    // A value with the top bit set shows that patterns are written unsigned: the text must say
    // 4294967295, not -1.
    l.pattern[0] = 0xFFFFFFFFu;
    l.thickness[0] = 2;
    l.thickness[1] = 3;
    l.thickness[2] = 4;
    l.style[0] = 1;  // sent as 0
    // Point and arc texts carry the style less one, so 5 is written as 4 and the 7 below as 6.
    // Polygon texts write 15 in that place whatever the style is.
    l.style[1] = 5;
    l.style[2] = 7;
    // Two different field names tell the modes apart: mode 1 must name TIPO and mode 2 QUOTA,
    // while mode 0 uses the fixed word CODICE.
    l.attributeUnique = "TIPO";
    l.attributeRamp = "QUOTA";
    l.classes = 6;
    l.frequency = 1;
    return l;
}

// Runs the same field values through the nine pairs of kind and mode. Mode 0 gives two texts, a
// reset and one item; modes 1 and 2 add a third text that names the attribute again and carries a
// pair of colours.
TEST(QzlText, LegendTextsForEveryKindAndMode)
{
    const CString th("VECTOR_THEME_1");
    const struct {
        int kind, mode;
        std::vector<std::string> want;
    } cases[] = {
        {0, 0,
         {"LEGEND_RESET |VECTOR_THEME_1| POINT  CODICE  1  1  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| POINT  -99999999 99999999 Punti 0 2 1 2 3"}},
        {0, 1,
         {"LEGEND_RESET |VECTOR_THEME_1| POINT  |TIPO|  0  0  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| POINT  -99999999 99999999 descrizione 4 3 4 5 6",
          "THEME_UNIQUEVALUE_LEGEND |VECTOR_THEME_1| POINT |TIPO| 3   4 5 6   7 8 9"}},
        {0, 2,
         {"LEGEND_RESET |VECTOR_THEME_1| POINT  |QUOTA|  0  0  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| POINT  -99999999 99999999 descrizione 6 4 10 11 12",
          "THEME_RAMPCOLOR_LEGEND |VECTOR_THEME_1| POINT |QUOTA| 6 4 1  10 11 12   13 14 15"}},
        {1, 0,
         {"LEGEND_RESET |VECTOR_THEME_1| ARC  CODICE  1  1  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| ARC  -99999999 99999999 Archi 0 2 1 2 3"}},
        {1, 1,
         {"LEGEND_RESET |VECTOR_THEME_1| ARC  |TIPO|  0  0  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| ARC  -99999999 99999999 descrizione 4 3 4 5 6",
          "THEME_UNIQUEVALUE_LEGEND |VECTOR_THEME_1| ARC |TIPO| 3   4 5 6   7 8 9"}},
        {1, 2,
         {"LEGEND_RESET |VECTOR_THEME_1| ARC  |QUOTA|  0  0  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| ARC  -99999999 99999999 descrizione 6 4 10 11 12",
          "THEME_RAMPCOLOR_LEGEND |VECTOR_THEME_1| ARC |QUOTA| 6 4 1  10 11 12   13 14 15"}},
        {2, 0,
         {"LEGEND_RESET |VECTOR_THEME_1| POLYGON  CODICE  1  1  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| POLYGON  -99999999 99999999 Poligoni 15 2 1 2 3 16 17 18 4294967295 101 0 "
          "255 255 255"}},
        {2, 1,
         {"LEGEND_RESET |VECTOR_THEME_1| POLYGON  |TIPO|  0  0  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| POLYGON  -99999999 99999999 descrizione 15 3 4 5 6 19 20 21 102 103 0 255 "
          "255 255",
          "THEME_UNIQUEVALUE_LEGEND |VECTOR_THEME_1| POLYGON |TIPO| 3   4 5 6   7 8 9"}},
        {2, 2,
         {"LEGEND_RESET |VECTOR_THEME_1| POLYGON  |QUOTA|  0  0  0",
          "LEGEND_ADDITEM |VECTOR_THEME_1| POLYGON  -99999999 99999999 descrizione 15 4 10 11 12 22 23 24 104 105 0 "
          "255 255 255",
          "THEME_RAMPCOLOR_LEGEND |VECTOR_THEME_1| POLYGON |QUOTA| 6 4 1  10 11 12   13 14 15"}},
    };
    for (const auto& c : cases) {
        const auto texts = qzl::LegendTexts(PointLegend(c.kind, c.mode), th);
        // ASSERT, because the result is dereferenced on the next lines. A refusal here ends the
        // whole test, so the message names the kind and mode it stopped at.
        ASSERT_TRUE(texts) << c.kind << " " << c.mode;
        std::vector<std::string> got;
        for (const CString& t : *texts) got.push_back(t.str());
        // Comparing whole vectors checks the number of texts and their order as well as their
        // bytes.
        EXPECT_EQ(got, c.want) << "kind " << c.kind << " mode " << c.mode;
    }
}

// A value is written between bars, so a bar inside it would close it early. Title and description
// share one barred value split at "#", so a "#" in either would move the split: "a#b" with "d"
// would read as three parts.
TEST(QzlText, BarsAndHashesInValuesAreRefused)
{
    const CString th("VECTOR_THEME_1");
    EXPECT_FALSE(qzl::ThemeNew(th, "a|b", "d"));
    EXPECT_FALSE(qzl::ThemeNew(th, "a#b", "d"));
    EXPECT_FALSE(qzl::ThemeNew(th, "t", "d#"));
    EXPECT_FALSE(qzl::ThemeSetDescription(th, "t", "x#y"));
    EXPECT_FALSE(qzl::OrbalOpen(th, "/a|b.shp"));
    EXPECT_FALSE(qzl::WmsConnect(th, "http://h/?a=1|2", "l", "s"));
    EXPECT_FALSE(qzl::AttributeRange(1, th, "NO|ME"));
    // Refused for its kind and not for a character: kinds 1, 2 and 3 have a keyword and 0 has
    // none.
    EXPECT_FALSE(qzl::AttributeRange(0, th, "NOME"));
    // Mode 1 is chosen because it writes attributeUnique. One bad name refuses the whole list, so
    // no caller gets a reset text without the items that belong to it.
    qzl::LegendFields l = PointLegend(0, 1);
    l.attributeUnique = "A|B";
    EXPECT_FALSE(qzl::LegendTexts(l, th));
    // A "#" in a path or a layer is harmless: only the title pair splits on it.
    EXPECT_TRUE(qzl::OrbalOpen(th, "/dati/#1/a.shp"));
    EXPECT_TRUE(qzl::WmsConnect(th, "http://h/wms#x", "l#1", "s"));
}

TEST(QzlParse, ReadsWordsBarsAndRefusesOpenBars)
{
    auto c = qzl::Parse("THEME_NEW |VECTOR_THEME_1| 1 |Strade  comunali#Rete|");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->keyword, "THEME_NEW");
    // The keyword is not counted, so the arguments start at index 0.
    ASSERT_EQ(c->Count(), 3u);
    EXPECT_EQ(c->At(0), "VECTOR_THEME_1");
    EXPECT_TRUE(c->Barred(0));
    long n = 0;
    EXPECT_TRUE(c->Long(1, &n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(c->At(2), "Strade  comunali#Rete");
    // An index past the end reads as an empty string, and a number asked for there answers false,
    // as Long(7) shows two lines below.
    EXPECT_EQ(c->At(9), "");
    // The argument exists but is not a number, which answers false just as an absent one does.
    EXPECT_FALSE(c->Long(2, &n));
    EXPECT_FALSE(c->Long(7, &n));

    EXPECT_FALSE(qzl::Parse(""));
    EXPECT_FALSE(qzl::Parse("   "));
    EXPECT_FALSE(qzl::Parse("ORBAL_OPEN |A| |/x.shp"));
    auto o = qzl::Parse("$$$OVERVIEW_CC$$$ 1.5 2e3 4");
    ASSERT_TRUE(o);
    // The dollar signs belong to the keyword and are kept in it.
    EXPECT_EQ(o->keyword, "$$$OVERVIEW_CC$$$");
    double d = 0;
    EXPECT_TRUE(o->Double(1, &d));
    EXPECT_EQ(d, 2000.0);
    // The arguments are 1.5, 2e3 and 4 at indexes 0 to 2, so index 3 is just past the end.
    EXPECT_FALSE(o->Double(3, &d));
}

TEST(QzlAnswers, AttributeRangeGivesOneLabelFromThreeLines)
{
    // The first line is the count. The record with x 0 gives no label, which leaves one item out
    // of the two announced, and the double space inside the other name is reduced to one.
    const auto items = qzl::ParseAttributeRange("2\n0 5000000 Nessun posto\n1500000.5 5000000.25 Monte  Bianco");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].x, 1500000.5);
    EXPECT_EQ(items[0].y, 5000000.25);
    EXPECT_EQ(items[0].text, "Monte Bianco");
    EXPECT_TRUE(qzl::ParseAttributeRange("").empty());
    EXPECT_TRUE(qzl::ParseAttributeRange("1\nabc def").empty());
}

TEST(QzlAnswers, IdentifyNeedsFourLinesAndFillsMissingValues)
{
    qzl::IdentifyAnswer a;
    EXPECT_FALSE(qzl::ParseIdentify("T\nx\ny", &a));
    // Four lines are not enough by themselves: the fourth is "z" here, where the accepted answer
    // below has 2, the number of names that follow it.
    EXPECT_FALSE(qzl::ParseIdentify("T\nx\ny\nz", &a));
    ASSERT_TRUE(qzl::ParseIdentify("VECTOR_THEME_1\nt\n3\n2\nNOME\nQUOTA\nPozzo", &a));
    EXPECT_EQ(a.theme, "VECTOR_THEME_1");
    EXPECT_EQ(a.names, (std::vector<std::string>{"NOME", "QUOTA"}));
    // QUOTA has no value line, so an empty string stands in for it. Names and values keep the same
    // length and can be walked with one index.
    EXPECT_EQ(a.values, (std::vector<std::string>{"Pozzo", ""}));
    double x = 0, y = 0;
    EXPECT_TRUE(qzl::ParseXY("12.5 -3", &x, &y));
    EXPECT_EQ(x, 12.5);
    // Both numbers are needed; a lone x is refused.
    EXPECT_FALSE(qzl::ParseXY("12.5", &x, &y));
}

}  // namespace
