// The overlay-data panel with the real map control behind its wrapper: the
// texts it sends, its lists, label sets, legend files and project folders.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "DlgOverlayData.h"
#include "FotrixCtrl.h"
#include "HostedControls.h"
#include "PluginTestSupport.h"
#include "QzlText.h"
#include "SortListCtrl.h"
#include "TempFiles.h"
#include "VectorShapeFixture.h"

namespace fs = std::filesystem;
using fotrix_test::WriteShapefile;

namespace {

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OverlayData : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        dir = vortana::PrivateTempFolder() /
              ("overlay-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The real map control under its ProgID.
        vortana::com::RegisterControlClass({CFotrixCtrl::kProgId, CFotrixCtrl::kClassId, [this] {
                                                auto control = std::make_unique<CFotrixCtrl>();
                                                engine = control.get();
                                                return std::unique_ptr<IDispatch>(std::move(control));
                                            }});
        ASSERT_TRUE(fotrix.CreateControl(CFotrixCtrl::kProgId, "", 0, QRect(0, 0, 10, 10), nullptr, 5004));
        ASSERT_TRUE(engine);
        fotrix.VelkNewProject();
        ASSERT_TRUE(WriteShapefile(dir / "pozzi.shp", SHP_POINT, {{"NOME", adVarWChar, 20}},
                                   {{{600000.5}, {5000000.25}, {}, {"Pozzo  Alto"}},
                                    {{600100}, {5000100}, {}, {"Pozzo Basso"}}}));
        ASSERT_TRUE(WriteShapefile(dir / "laghi.shp", SHP_POLYGON, {{"NOME", adVarWChar, 20}},
                                   {{{600000, 600100, 600100, 600000, 600000},
                                     {5000300, 5000300, 5000400, 5000400, 5000300},
                                     {},
                                     {"Lago"}}}));
        dialogs.tell = [this](const CString& m) { told.push_back(m.str()); };
        dialogs.ask = [](const CString&) { return true; };
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<CDlgOverlayData> Panel()
    {
        auto p = std::make_unique<CDlgOverlayData>(&fotrix);
        p->SetDialogs(dialogs);
        return p;
    }
    std::string R(const qzl::Text& t) { return t ? engine->QzLrequest(*t).str() : std::string(); }
    // The map control's trace from `from` on.
    std::vector<std::string> Sent(size_t from) const
    {
        const auto t = engine->Trace();
        return std::vector<std::string>(t.begin() + static_cast<long>(std::min(from, t.size())), t.end());
    }
    OverlayShapefileChoice Shape(const char* file, const char* title = "Pozzi  comunali")
    {
        OverlayShapefileChoice c;
        c.path = (dir / file).c_str();
        c.title = title;
        c.description = "Acque";
        return c;
    }

    fs::path dir;
    plugin::CFotrix fotrix;
    CFotrixCtrl* engine = nullptr;
    COverlayDialogs dialogs;
    std::vector<std::string> told;
};

TEST_F(OverlayData, AddingAShapefileSendsItsTextsAndListsItNewestFirst)
{
    auto panel = Panel();
    panel->m_nNextTheme = 8;  // as after a project whose highest theme is 7
    size_t mark = engine->Trace().size();
    OverlayShapefileChoice c = Shape("pozzi.shp");
    c.convert = true;
    c.system = 5;  // already the target: no conversion texts
    ASSERT_TRUE(panel->AddShapefile(c));
    const std::string p = (dir / "pozzi.shp").string();
    const auto& legend = static_cast<const CPointThemeLegend&>(*panel->Themes()[0].legend);
    char additem[200];
    std::snprintf(additem, sizeof additem,
                  "QzLexecute LEGEND_ADDITEM |VECTOR_THEME_8| POINT  -99999999 99999999 Punti 0 2 %u %u %u",
                  legend.m_singleColour & 0xFF, (legend.m_singleColour >> 8) & 0xFF,
                  (legend.m_singleColour >> 16) & 0xFF);
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{
                              "QzLexecute THEME_NEW |VECTOR_THEME_8| 1 |Pozzi  comunali#Acque|",
                              "QzLexecute THEME_SHOW |VECTOR_THEME_8| OFF",
                              "QzLexecute ORBAL_OPEN |VECTOR_THEME_8| |" + p + "|",
                              "QzLexecute LEGEND_RESET |VECTOR_THEME_8| POINT  CODICE  1  1  0",
                              additem,
                          }));
    // A Gauss-Boaga west polygon theme, converted to the target system.
    mark = engine->Trace().size();
    OverlayShapefileChoice g = Shape("laghi.shp", "Laghi");
    g.convert = true;
    g.system = 3;
    ASSERT_TRUE(panel->AddShapefile(g));
    const auto sent = Sent(mark);
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[5], "QzLexecute ENABLE_NOTIFY_WINDOW NO");
    EXPECT_EQ(sent[6], "QzLexecute THEME_COORDS |VECTOR_THEME_9| 3 5  1 1 1 1 1 1 1 1 -NOADVANCEDIALOG");
    EXPECT_EQ(sent[7], "QzLexecute ORBAL_COORDINATE_CONVERSION |VECTOR_THEME_9| 3 5");
    EXPECT_EQ(sent[8], "QzLexecute ENABLE_NOTIFY_WINDOW YES");

    ASSERT_EQ(panel->Themes().size(), 2u);
    EXPECT_EQ(panel->Themes()[0].kind, 1);
    EXPECT_EQ(panel->Themes()[1].kind, 3);
    EXPECT_EQ(panel->Themes()[1].name.str(), "VECTOR_THEME_9");
    // The top row is the newest theme, with its type.
    EXPECT_EQ(panel->List()->GetItemText(0, 1).toStdString(), "POLYGON");
    EXPECT_EQ(panel->List()->GetItemText(1, 1).toStdString(), "POINT");
    EXPECT_EQ(panel->ThemeOfRow(0), 1);
    // Deleting the top row deletes the newest theme.
    panel->SelectTheme(1);
    mark = engine->Trace().size();
    panel->OnDelete();
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"QzLexecute THEME_DELETE |VECTOR_THEME_9|"}));
    ASSERT_EQ(panel->Themes().size(), 1u);
    EXPECT_EQ(panel->Themes()[0].name.str(), "VECTOR_THEME_8");
    // Deleting all asks once, then one text per theme in list order.
    ASSERT_TRUE(panel->AddShapefile(Shape("laghi.shp", "Laghi")));
    std::vector<std::string> asked;
    dialogs.ask = [&](const CString& q) {
        asked.push_back(q.str());
        return true;
    };
    panel->SetDialogs(dialogs);
    mark = engine->Trace().size();
    panel->OnDeleteAll();
    EXPECT_EQ(asked, (std::vector<std::string>{"Confermi eliminazione di tutti i layer?"}));
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"QzLexecute THEME_DELETE |VECTOR_THEME_8|",
                                                    "QzLexecute THEME_DELETE |VECTOR_THEME_10|"}));
    EXPECT_TRUE(panel->Themes().empty());
    EXPECT_EQ(panel->List()->GetItemCount(), 0);
}

// Shapefiles the map control cannot read, a legend file it refuses, and the
// Z and M kinds that the "Tipo" column names by their plain kind.
TEST_F(OverlayData, UnreadableFilesAndRefusedLegendsAreToldAndChangeNothing)
{
    auto panel = Panel();
    // A header that reads, records that do not: nothing is listed.
    {
        std::ofstream f(dir / "rotto.shp", std::ios::binary);
        std::string header(100, '\0');
        header[2] = char(0x27), header[3] = char(0x0A);  // file code 9994
        header[32] = 5;                                   // polygons
        f << header << "garbage";
    }
    ASSERT_FALSE(panel->AddShapefile(Shape("rotto.shp", "Rotto")));
    EXPECT_TRUE(panel->Themes().empty());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("rotto.shp"), std::string::npos) << told[0];
    EXPECT_EQ(R(qzl::ThemeCount("POLYGON", "VECTOR_THEME_1")), "") << "no theme is left in the map control";

    // A system the conversion does not know (the cadastral one): refused.
    told.clear();
    OverlayShapefileChoice cadastral = Shape("pozzi.shp", "Catasto");
    cadastral.convert = true;
    cadastral.system = 7;
    ASSERT_FALSE(panel->AddShapefile(cadastral));
    EXPECT_TRUE(panel->Themes().empty());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("pozzi.shp"), std::string::npos) << told[0];
    EXPECT_EQ(R(qzl::Text(CString("PROJECT_NUMTHEMES"))), "0") << "no theme is left, converted or not";

    // A legend file naming a line style that does not exist is refused whole.
    ASSERT_TRUE(WriteShapefile(dir / "strade.shp", SHP_POLYLINE, {{"NOME", adVarWChar, 20}},
                               {{{600000, 600200}, {5000200, 5000200}, {}, {"Via Roma"}}}));
    ASSERT_TRUE(panel->AddShapefile(Shape("strade.shp", "Strade")));
    EXPECT_EQ(panel->List()->GetItemText(0, 1).toStdString(), "POLYLINE");
    // The Z and M kinds by their plain names.
    const std::pair<int, const char*> names[] = {{11, "POINT"}, {13, "POLYLINE"}, {15, "POLYGON"}, {18, "MULTIPOINT"},
                                                 {21, "POINT"}, {23, "POLYLINE"}, {25, "POLYGON"}, {28, "MULTIPOINT"}};
    for (const auto& [type, name] : names) EXPECT_EQ(CDlgOverlayData::ShapeTypeName(type).str(), name) << type;
    const CString theme = panel->Themes().back().name;
    const std::string before = R(qzl::LegendClasses(theme, "ARC"));
    {
        std::ofstream f(dir / "strana.lgn");
        f << "VORTANA3D LEGEND 1\nARC\nLEGEND_RESET * ARC  CODICE  1  1  0\n"
             "LEGEND_ADDITEM * ARC  -99999999 99999999 Archi 77 2 255 0 0\n";
    }
    told.clear();
    panel->LoadThemeLegend(theme, (dir / "strana.lgn").c_str());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], CDlgOverlayData::kLegendFileRefusedText);
    EXPECT_EQ(R(qzl::LegendClasses(theme, "ARC")), before);
}

// The list sorts by its header and draws its grid; whatever the order shown,
// a row stands for its own theme: selecting, deleting and the type column
// follow the theme, not the row's place.
TEST_F(OverlayData, HeaderSortingKeepsEveryRowOnItsTheme)
{
    auto panel = Panel();
    ASSERT_TRUE(panel->AddShapefile(Shape("pozzi.shp", "Pozzi")));
    ASSERT_TRUE(panel->AddShapefile(Shape("laghi.shp", "Laghi")));
    EXPECT_TRUE(panel->List()->IsGridMode());
    EXPECT_FALSE(panel->windowIcon().isNull());
    // Newest on top: laghi, pozzi. Sorted by source, descending: pozzi first.
    ASSERT_EQ(panel->List()->GetItemCount(), 2);
    EXPECT_NE(panel->List()->GetItemText(0, 0).toStdString().find("laghi"), std::string::npos);
    panel->List()->ColumnClick(0, false);
    panel->List()->ColumnClick(0, false);
    bool ascending = true;
    int priority = 0;
    ASSERT_TRUE(panel->List()->SortHeader()->GetSortColumn(0, ascending, priority));
    const std::string first = panel->List()->GetItemText(0, 0).toStdString();
    const int top = panel->ThemeOfRow(0);
    ASSERT_GE(top, 0);
    EXPECT_EQ(first, panel->Themes()[size_t(top)].source.str()) << "the row names its theme";
    EXPECT_EQ(panel->List()->GetItemText(0, 1).toStdString(), top == 0 ? "POINT" : "POLYGON");
    // Selecting a theme selects its row; deleting it deletes that theme.
    panel->SelectTheme(top);
    EXPECT_EQ(panel->SelectedTheme(), top);
    const std::string gone = panel->Themes()[size_t(top)].name.str();
    size_t mark = engine->Trace().size();
    panel->OnDelete();
    EXPECT_EQ(Sent(mark), (std::vector<std::string>{"QzLexecute THEME_DELETE |" + gone + "|"}));
    ASSERT_EQ(panel->Themes().size(), 1u);
    EXPECT_NE(panel->Themes()[0].name.str(), gone);
    ASSERT_EQ(panel->List()->GetItemCount(), 1);
    EXPECT_EQ(panel->ThemeOfRow(0), 0);
    EXPECT_EQ(panel->List()->GetItemText(0, 0).toStdString(), panel->Themes()[0].source.str());
}

// The rows can be read: in the skinned panel (light text for its dark
// surfaces) the list's white cells still draw their text in a dark ink. The
// first row's source cell, not selected, must hold pixels far darker than its
// background.
TEST_F(OverlayData, RowTextIsDarkOnTheListsWhiteCells)
{
    auto panel = Panel();
    ASSERT_TRUE(panel->AddShapefile(Shape("pozzi.shp", "Pozzi")));
    panel->resize(560, 330);
    panel->show();
    QCoreApplication::processEvents();
    CSortListCtrl* list = panel->List();
    list->clearSelection();
    QCoreApplication::processEvents();
    const QRect cell = list->visualRect(list->model()->index(0, 0));
    ASSERT_GT(cell.width(), 20);
    const QImage img = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = img.pixel(cell.right() - 2, cell.center().y());
    long ink = 0;
    for (int y = cell.top() + 1; y < cell.bottom(); ++y)
        for (int x = cell.left() + 1; x < cell.right(); ++x)
            ink += qGray(background) - qGray(img.pixel(x, y)) > 120;
    EXPECT_GT(qGray(background), 200) << "the cells are white";
    EXPECT_GT(ink, 20) << "dark text pixels in the row";
    panel->hide();
}

TEST_F(OverlayData, RefusedValuesAddNothingAndSayWhy)
{
    auto panel = Panel();
    const size_t mark = engine->Trace().size();
    EXPECT_FALSE(panel->AddShapefile(Shape("pozzi.shp", "Pozzi #1")));
    OverlayServiceChoice s;
    s.url = "http://127.0.0.1:9/wms";
    s.layers = "a|b";
    s.title = "T";
    EXPECT_FALSE(panel->AddMapService(s));
    EXPECT_TRUE(panel->Themes().empty());
    EXPECT_TRUE(Sent(mark).empty());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], CDlgOverlayData::kRefusedText);
    // An unreadable shapefile header: a kind-0 theme the map control never gets.
    std::ofstream(dir / "rotto.shp") << "x";
    ASSERT_TRUE(panel->AddShapefile(Shape("rotto.shp", "Rotto")));
    EXPECT_EQ(panel->Themes()[0].kind, 0);
    EXPECT_FALSE(panel->Themes()[0].legend);
    EXPECT_TRUE(Sent(mark).empty());
    // No table: no attributes.
    EXPECT_TRUE(panel->ReadAttributes(0).empty());
}

// A legend or label attribute holding "|" cannot travel in a request: the
// user is told, nothing is sent and the theme keeps what it had.
TEST_F(OverlayData, BarredAttributesOfLegendsAndLabelsAreRefusedWithAMessage)
{
    auto panel = Panel();
    ASSERT_TRUE(panel->AddShapefile(Shape("pozzi.shp")));
    const CString th = panel->Themes()[0].name;
    CString attribute;
    dialogs.legend = [&](CThemeLegend& l, const std::vector<CString>&) {
        auto& p = static_cast<CPointThemeLegend&>(l);
        p.m_mode = kLegendUnique;
        p.m_uniqueAttribute = attribute;
        p.m_uniqueSize = 7;
        return true;
    };
    OverlayLabelChoice labelChoice;
    dialogs.labels = [&](const std::vector<CString>&, OverlayLabelChoice& c) {
        c = labelChoice;
        return true;
    };
    panel->SetDialogs(dialogs);
    auto legend = [&]() -> const CPointThemeLegend& {
        return static_cast<const CPointThemeLegend&>(*panel->Themes()[0].legend);
    };

    // Legend: refused, told, the record as before the dialog.
    attribute = "NO|ME";
    size_t mark = engine->Trace().size();
    EXPECT_TRUE(panel->EditThemeLegend(th));
    EXPECT_TRUE(Sent(mark).empty());
    EXPECT_EQ(told, (std::vector<std::string>{CDlgOverlayData::kLegendAttributeRefusedText}));
    EXPECT_EQ(legend().m_mode, kLegendSingle);
    EXPECT_TRUE(legend().m_uniqueAttribute.IsEmpty());
    EXPECT_EQ(legend().m_uniqueSize, 2);
    // A readable attribute goes through as before.
    attribute = "NOME";
    mark = engine->Trace().size();
    EXPECT_TRUE(panel->EditThemeLegend(th));
    ASSERT_EQ(Sent(mark).size(), 3u);  // reset, item, unique values
    EXPECT_EQ(Sent(mark)[0], "QzLexecute LEGEND_RESET |VECTOR_THEME_1| POINT  |NOME|  0  0  0");
    EXPECT_EQ(legend().m_uniqueAttribute.str(), "NOME");
    EXPECT_EQ(told.size(), 1u);

    // Labels: a set made from NOME, then a barred attribute leaves it whole.
    labelChoice.on = true;
    labelChoice.attribute = "NOME";
    ASSERT_TRUE(panel->EditThemeLabels(th));
    ASSERT_EQ(panel->Themes()[0].labels->m_labels.size(), 2u);
    labelChoice.attribute = "A|B";
    mark = engine->Trace().size();
    EXPECT_FALSE(panel->EditThemeLabels(th));
    EXPECT_TRUE(Sent(mark).empty());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], CDlgOverlayData::kLabelAttributeRefusedText);
    EXPECT_EQ(panel->Themes()[0].labelAttribute.str(), "NOME");
    EXPECT_EQ(panel->Themes()[0].labels->m_labels.size(), 2u);
    // Labels switched off: the attribute is not used, nothing to refuse.
    labelChoice.on = false;
    EXPECT_TRUE(panel->EditThemeLabels(th));
    EXPECT_TRUE(panel->Themes()[0].labelAttribute.IsEmpty());
    EXPECT_TRUE(panel->Themes()[0].labels->m_labels.empty());
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(OverlayData, DialogAnswersGiveTheOperationsResults)
{
    auto panel = Panel();
    ASSERT_TRUE(panel->AddShapefile(Shape("pozzi.shp")));
    const CString th = panel->Themes()[0].name;
    EXPECT_FALSE(panel->EditThemeLegend("VECTOR_THEME_99"));
    // Cancelled legend: TRUE; the others cancelled: FALSE.
    EXPECT_TRUE(panel->EditThemeLegend(th));
    EXPECT_FALSE(panel->EditThemeLabels(th));
    EXPECT_FALSE(panel->EditThemeIdentify(th));
    EXPECT_FALSE(panel->EditThemeProperties(th));
    std::vector<CString> seen;
    dialogs.legend = [&](CThemeLegend& l, const std::vector<CString>& attributes) {
        seen = attributes;
        static_cast<CPointThemeLegend&>(l).m_singleSymbol = 1;
        return true;
    };
    dialogs.properties = [](CString& t, CString& d) {
        t = "Pozzi nuovi";
        d = "Descrizione nuova";
        return true;
    };
    dialogs.identify = [](const std::vector<CString>&, OverlayIdentifyChoice& c) {
        c.openDocument = true;
        c.attribute = "NOME";
        c.folder = "/doc";
        return true;
    };
    panel->SetDialogs(dialogs);
    EXPECT_TRUE(panel->EditThemeLegend(th));
    EXPECT_EQ(seen, (std::vector<CString>{"NOME"}));
    CString title;
    const size_t mark = engine->Trace().size();
    EXPECT_TRUE(panel->EditThemeProperties("vector_theme_1", &title));
    EXPECT_EQ(title.str(), "Pozzi nuovi");
    EXPECT_EQ(Sent(mark),
              (std::vector<std::string>{"QzLexecute THEME_SET_DESCRIPTION |VECTOR_THEME_1| |Pozzi nuovi#Descrizione nuova|"}));
    EXPECT_TRUE(panel->EditThemeIdentify(th));
    EXPECT_EQ(panel->Themes()[0].linkAttribute.str(), "NOME");
    // Legend files go through the map control, by kind.
    EXPECT_TRUE(panel->SaveThemeLegend(th, (dir / "p.lgn").c_str()));
    EXPECT_TRUE(fs::exists(dir / "p.lgn"));
    EXPECT_TRUE(panel->LoadThemeLegend(th, (dir / "p.lgn").c_str()));
    EXPECT_FALSE(panel->SaveThemeLegend("NESSUNO", (dir / "q.lgn").c_str()));
}

TEST_F(OverlayData, LabelIdsRunPerThemeAndRelabellingNeverOverlaps)
{
    auto panel = Panel();
    ASSERT_TRUE(panel->AddShapefile(Shape("pozzi.shp")));
    ASSERT_TRUE(panel->AddShapefile(Shape("laghi.shp", "Laghi")));
    CString attribute = "NOME";
    dialogs.labels = [&](const std::vector<CString>&, OverlayLabelChoice& c) {
        c.on = true;
        c.attribute = attribute;
        c.colour = 0x00FFFF;
        c.dimension = 14;
        return true;
    };
    panel->SetDialogs(dialogs);
    ASSERT_TRUE(panel->EditThemeLabels("VECTOR_THEME_1"));
    ASSERT_TRUE(panel->EditThemeLabels("VECTOR_THEME_2"));
    const CThemeLabels& a = *panel->Themes()[0].labels;
    const CThemeLabels& b = *panel->Themes()[1].labels;
    ASSERT_EQ(a.m_labels.size(), 2u);
    EXPECT_EQ(a.m_labels[0].m_nId, 2000000);
    EXPECT_EQ(a.m_labels[1].m_nId, 2000001);
    EXPECT_EQ(a.m_labels[0].m_strText.str(), "Pozzo Alto");
    EXPECT_EQ(a.m_labels[0].m_nCellX, 12);
    EXPECT_EQ(a.m_labels[0].m_dZ, -100000.0);
    EXPECT_EQ(a.m_colour, 0x00FFFFu);
    EXPECT_EQ(a.m_nDimension, 14);
    ASSERT_EQ(b.m_labels.size(), 1u);
    EXPECT_EQ(b.m_labels[0].m_nId, 2000002);

    // Relabelling with a count that fits keeps the first id.
    ASSERT_TRUE(panel->EditThemeLabels("VECTOR_THEME_1"));
    EXPECT_EQ(panel->Themes()[0].labels->m_nFirstId, 2000000);
    // The lake theme now labels more features than it had: a fresh range.
    ASSERT_TRUE(WriteShapefile(dir / "laghi.shp", SHP_POLYGON, {{"NOME", adVarWChar, 20}},
                               {{{0, 10, 10, 0, 0}, {0, 0, 10, 10, 0}, {}, {"Primo"}},
                                {{600000, 600100, 600100, 600000, 600000},
                                 {5000300, 5000300, 5000400, 5000400, 5000300},
                                 {},
                                 {"Secondo"}},
                                {{700000, 700100, 700100, 700000, 700000},
                                 {5000300, 5000300, 5000400, 5000400, 5000300},
                                 {},
                                 {"Terzo"}}}));
    ASSERT_TRUE(fotrix.QzLexecute(*qzl::OrbalOpen("VECTOR_THEME_2", (dir / "laghi.shp").c_str())));
    ASSERT_TRUE(panel->EditThemeLabels("VECTOR_THEME_2"));
    const CThemeLabels& c = *panel->Themes()[1].labels;
    ASSERT_EQ(c.m_labels.size(), 3u);
    EXPECT_EQ(c.m_nFirstId, 2000003);
    for (const CThemeLabel& l : c.m_labels) {
        for (const CThemeLabel& o : a.m_labels) EXPECT_NE(l.m_nId, o.m_nId);
    }
    EXPECT_EQ(panel->m_nNextLabelId, 2000006);

    // Positions of active sets only.
    double x = 1, y = 1;
    EXPECT_FALSE(panel->GetLabelPosition(2000001, &x, &y));
    EXPECT_EQ(x, 0.0);
    const_cast<CThemeLabels&>(a).m_bActive = 1;
    ASSERT_TRUE(panel->GetLabelPosition(2000001, &x, &y));
    EXPECT_EQ(x, 600100.0);
    EXPECT_EQ(y, 5000100.0);
    // Labels off: the set is emptied.
    attribute = "";
    dialogs.labels = [](const std::vector<CString>&, OverlayLabelChoice& ch) {
        ch.on = false;
        return true;
    };
    panel->SetDialogs(dialogs);
    ASSERT_TRUE(panel->EditThemeLabels("VECTOR_THEME_1"));
    EXPECT_TRUE(panel->Themes()[0].labels->m_labels.empty());
    EXPECT_TRUE(panel->Themes()[0].labelAttribute.IsEmpty());
}

TEST_F(OverlayData, LegendFilesKeepTheirValuesAndDefaults)
{
    CPolygonThemeLegend p;
    p.m_mode = 2;
    p.m_rampAttribute = "QUOTA";
    ASSERT_EQ(p.Write((dir / "p.leg").c_str()), 1);
    const std::string text = ReadText(dir / "p.leg");
    EXPECT_NE(text.find("[Legend]\nModalita=2\n"), std::string::npos);
    EXPECT_NE(text.find("PatternSingle1=4294967295\n"), std::string::npos);
    EXPECT_EQ(text.find("AttributoUnique"), std::string::npos);
    CPolygonThemeLegend q;
    q.m_singlePattern1 = 0;
    ASSERT_EQ(q.Read((dir / "p.leg").c_str()), 1);
    EXPECT_EQ(q.m_singlePattern1, 0xFFFFFFFFu);
    EXPECT_EQ(q.m_rampPattern2, 0xFFFFFFFFu);
    EXPECT_EQ(q.m_mode, 2);
    EXPECT_EQ(q.m_rampAttribute.str(), "QUOTA");

    std::ofstream(dir / "short.leg") << "[Legend]\nModalita=1\nStileSingle=3\n";
    CArcThemeLegend a;
    a.Read((dir / "short.leg").c_str());
    EXPECT_EQ(a.m_mode, 1);
    EXPECT_EQ(a.m_singleStyle, 3);
    EXPECT_EQ(a.m_classes, 0);
    EXPECT_TRUE(a.m_considerFrequency);
    CPointThemeLegend missing;
    missing.Read((dir / "none.leg").c_str());
    EXPECT_EQ(missing.m_singleColour, 0u);
    EXPECT_EQ(missing.m_singleSize, 0);
    EXPECT_TRUE(missing.m_considerFrequency);
}

TEST_F(OverlayData, LoadingOrdersThemesByNumber)
{
    for (int n : {12, 3, 7}) {
        std::ofstream f(dir / ("VECTOR_THEME_" + std::to_string(n) + ".lay"));
        f << "[Layer]\nPath=/x/" << n << ".dwg\nFeatureType=0\nTitle=T" << n << "\n";
    }
    auto panel = Panel();
    EXPECT_EQ(panel->LoadProject(dir.c_str()), 0);
    ASSERT_EQ(panel->Themes().size(), 3u);
    EXPECT_EQ(panel->Themes()[0].name.str(), "VECTOR_THEME_3");
    EXPECT_EQ(panel->Themes()[1].name.str(), "VECTOR_THEME_7");
    EXPECT_EQ(panel->Themes()[2].name.str(), "VECTOR_THEME_12");
    EXPECT_EQ(panel->Themes()[2].typeText.str(), "Dwg");
    ASSERT_TRUE(panel->AddShapefile(Shape("pozzi.shp")));
    EXPECT_EQ(panel->Themes()[3].name.str(), "VECTOR_THEME_13");
}

TEST_F(OverlayData, AProjectSavedIsLoadedWhole)
{
    const fs::path folder = dir / "Vector";
    {
        auto panel = Panel();
        ASSERT_TRUE(panel->AddShapefile(Shape("pozzi.shp")));
        ASSERT_TRUE(panel->AddShapefile(Shape("laghi.shp", "Laghi")));
        OverlayServiceChoice s;
        s.url = "http://127.0.0.1:9/wms";
        s.layers = "strade,fiumi";
        s.styles = "rosso,default";
        s.title = "Rete";
        s.description = "Servizio";
        ASSERT_TRUE(panel->AddMapService(s));
        dialogs.labels = [](const std::vector<CString>&, OverlayLabelChoice& c) {
            c.on = true;
            c.attribute = "NOME";
            c.colour = 255;
            c.dimension = 12;
            return true;
        };
        panel->SetDialogs(dialogs);
        ASSERT_TRUE(panel->EditThemeLabels("VECTOR_THEME_1"));
        auto& legend = static_cast<CPolygonThemeLegend&>(*const_cast<CThemeLegend*>(panel->Themes()[1].legend.get()));
        legend.m_singlePattern1 = 0xFFFFFFFFu;
        ASSERT_TRUE(panel->SaveProject(folder.c_str()));
        // A stale file of a theme no longer listed goes after the save.
        std::ofstream(folder / "VECTOR_THEME_40.lay") << "[Layer]\n";
        ASSERT_TRUE(panel->SaveProject(folder.c_str()));
        EXPECT_FALSE(fs::exists(folder / "VECTOR_THEME_40.lay"));
        EXPECT_TRUE(fs::exists(folder / "vector.qzp"));
        const std::string lay = ReadText(folder / "VECTOR_THEME_3.lay");
        EXPECT_NE(lay.find("LabelAttrib=strade,fiumi\n"), std::string::npos);
        EXPECT_NE(lay.find("LinkAttrib=rosso,default\n"), std::string::npos);
        EXPECT_NE(lay.find("LabelDimension=30\n"), std::string::npos);
        EXPECT_EQ(lay.find("LinkSearch"), std::string::npos);
        EXPECT_FALSE(fs::exists(folder / "VECTOR_THEME_3.leg"));
    }
    // A new process loads the folder and checks what it lists.
    {
        const std::string command = "OVERLAY_LOAD_DIR='" + folder.string() + "' QT_QPA_PLATFORM=offscreen " +
                                    fs::read_symlink("/proc/self/exe").string() +
                                    " --gtest_filter=OverlayData.AFolderLoadsInANewProcess >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "the loading process failed";
    }
    // The map control starts over, as in a new process, then loads the folder.
    fotrix.VelkNewProject();
    auto panel = Panel();
    const size_t mark = engine->Trace().size();
    panel->LoadProject(folder.c_str());
    const auto sent = Sent(mark);
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0], "QzLexecute PROJECT_SETMODIFIED OFF");
    EXPECT_EQ(sent[1], "VelkNewProject");
    EXPECT_EQ(sent[2], "QzLexecute PROJECT_SETADVANCED ON");
    EXPECT_EQ(sent[3], "VelkLoadProject " + (folder / "vector.qzp").string());
    EXPECT_EQ(sent[4], "QzLexecute PROJECT_SETADVANCED ON");
    ASSERT_EQ(panel->Themes().size(), 3u);
    EXPECT_EQ(panel->Themes()[0].title.str(), "Pozzi  comunali");
    EXPECT_EQ(panel->Themes()[1].kind, 3);
    const auto& wms = panel->Themes()[2];
    EXPECT_EQ(wms.labelAttribute.str(), "strade,fiumi");
    EXPECT_EQ(wms.linkAttribute.str(), "rosso,default");
    EXPECT_FALSE(wms.labels);
    const auto& point = static_cast<const CPointThemeLegend&>(*wms.legend);
    EXPECT_EQ(point.m_singleColour, 0u);
    EXPECT_EQ(point.m_classes, 0);
    EXPECT_TRUE(point.m_considerFrequency);
    // Labels refilled from the loaded map project, with their settings.
    ASSERT_TRUE(panel->Themes()[0].labels);
    EXPECT_EQ(panel->Themes()[0].labels->m_labels.size(), 2u);
    EXPECT_EQ(panel->Themes()[0].labels->m_nDimension, 12);
    EXPECT_EQ(panel->m_nNextLabelId, 2000002);
    EXPECT_EQ(static_cast<const CPolygonThemeLegend&>(*panel->Themes()[1].legend).m_singlePattern1, 0xFFFFFFFFu);
    // The map control's themes came back hidden.
    EXPECT_EQ(fotrix.QzLrequest(qzl::NumThemes()).str(), "3");
    qzl::IdentifyAnswer a;
    EXPECT_FALSE(qzl::ParseIdentify(fotrix.QzLrequest(qzl::IdentifyWorld(600100, 5000100, 5, 1)).str(), &a));

    // A write that fails leaves the previous folder as it was.
    ASSERT_TRUE(panel->AddShapefile(Shape("pozzi.shp", "Nuovo")));
    fs::create_directories(folder / "VECTOR_THEME_4.lay");  // cannot be replaced by a file
    EXPECT_FALSE(panel->SaveProject(folder.c_str()));
    EXPECT_TRUE(fs::exists(folder / "VECTOR_THEME_1.lay"));
    fs::remove_all(folder / "VECTOR_THEME_4.lay");
    auto again = Panel();
    again->LoadProject(folder.c_str());
    EXPECT_EQ(again->Themes().size(), 3u);
}

// The second half of AProjectSavedIsLoadedWhole, run by it as a process of
// its own (skipped otherwise).
TEST_F(OverlayData, AFolderLoadsInANewProcess)
{
    const char* folder = std::getenv("OVERLAY_LOAD_DIR");
    if (!folder) GTEST_SKIP() << "run by AProjectSavedIsLoadedWhole";
    auto panel = Panel();
    panel->LoadProject(folder);
    ASSERT_EQ(panel->Themes().size(), 3u);
    EXPECT_EQ(panel->Themes()[0].name.str(), "VECTOR_THEME_1");
    EXPECT_EQ(panel->Themes()[0].kind, 1);
    EXPECT_EQ(panel->Themes()[1].kind, 3);
    EXPECT_EQ(panel->Themes()[2].labelAttribute.str(), "strade,fiumi");
    EXPECT_EQ(panel->Themes()[2].typeText.str(), "Servizio WMS");
    ASSERT_TRUE(panel->Themes()[0].labels);
    EXPECT_EQ(panel->Themes()[0].labels->m_labels.size(), 2u);
    EXPECT_EQ(panel->m_nNextTheme, 4);
    EXPECT_EQ(fotrix.QzLrequest(qzl::NumThemes()).str(), "3");
    EXPECT_EQ(fotrix.QzLrequest(qzl::ThemeName(3)).str(), "VECTOR_THEME_3");
    qzl::IdentifyAnswer a;
    EXPECT_FALSE(qzl::ParseIdentify(fotrix.QzLrequest(qzl::IdentifyWorld(600100, 5000100, 5, 1)).str(), &a));
}

}  // namespace

namespace {

// The two colours of a unique-value legend text: min red, green, blue, then
// max; false when the text holds no such command.
bool UniqueEnds(const std::string& text, int lo[3], int hi[3])
{
    const size_t at = text.find("THEME_UNIQUEVALUE_LEGEND");
    if (at == std::string::npos) return false;
    // After the barred attribute: the size, then the six colour values.
    size_t bar = text.find('|', at);
    for (int k = 0; k < 3 && bar != std::string::npos; ++k) bar = text.find('|', bar + 1);
    if (bar == std::string::npos) return false;
    long size = 0;
    return std::sscanf(text.c_str() + bar + 1, "%ld %d %d %d %d %d %d", &size, &lo[0], &lo[1], &lo[2], &hi[0],
                       &hi[1], &hi[2]) == 7;
}

}  // namespace

// A unique-value legend chosen without touching its colours: the map control
// blends its classes between the two default ends, so the ends must lie far
// apart for four values to be told apart (they were two random colours, often
// nearly the same grey).
TEST_F(OverlayData, DefaultUniqueValueColoursCanBeToldApart)
{
    auto panel = Panel();
    dialogs.legend = [&](CThemeLegend& l, const std::vector<CString>&) {
        if (auto* p = dynamic_cast<CPointThemeLegend*>(&l)) {
            p->m_mode = kLegendUnique;
            p->m_uniqueAttribute = "NOME";
        } else if (auto* g = dynamic_cast<CPolygonThemeLegend*>(&l)) {
            g->m_mode = kLegendUnique;
            g->m_uniqueAttribute = "NOME";
        }
        return true;
    };
    panel->SetDialogs(dialogs);
    int worstEnds = 1 << 30, worstNeighbours = 1 << 30, worstSpread = 1 << 30;
    for (int k = 0; k < 24; ++k) {
        ASSERT_TRUE(panel->AddShapefile(Shape(k % 2 ? "laghi.shp" : "pozzi.shp")));
        const CString th = panel->Themes().back().name;
        const size_t mark = engine->Trace().size();
        ASSERT_TRUE(panel->EditThemeLegend(th));
        int lo[3], hi[3];
        bool found = false;
        for (const std::string& s : Sent(mark)) found = found || UniqueEnds(s, lo, hi);
        ASSERT_TRUE(found) << k;
        int ends = 0;
        for (int c = 0; c < 3; ++c) ends += std::abs(lo[c] - hi[c]);
        worstEnds = std::min(worstEnds, ends);
        // Four values: classes a third of the way apart.
        worstNeighbours = std::min(worstNeighbours, ends / 3);
        // Neither end a grey: its channels spread widely.
        for (const int* e : {lo, hi})
            worstSpread = std::min(worstSpread, std::max({e[0], e[1], e[2]}) - std::min({e[0], e[1], e[2]}));
    }
    EXPECT_GE(worstEnds, 300);
    EXPECT_GE(worstNeighbours, 100);
    EXPECT_GE(worstSpread, 100);
}
