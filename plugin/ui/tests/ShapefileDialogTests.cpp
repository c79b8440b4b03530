// The add- and save-shapefile dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "DlgShapefile.h"
#include "PluginSettings.h"
#include "ThemeTestSupport.h"

namespace {

// Each test starts with an emptied scratch folder; a .prj left there by an earlier run would
// change what a dialog finds beside the chosen file, and one test relies on there being none.
class AddShapefile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ThemeTestApp();
        dir = ScratchFolder("shapefiles");
    }
    // Runs "Seleziona..." with the file chooser answering path, then OK.
    void ChooseAndAccept(CDlgAddShapefile& dlg, const std::string& path)
    {
        dlg.m_chooseFile = [path](const CString&, CString& chosen) {
            chosen = path.c_str();
            return true;
        };
        dlg.OnInitDialog();
        dlg.OnBrowse();
        dlg.accept();
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(AddShapefile, PrjFirstLineChoosesTheSystem)
{
    // prj is the whole text of the .prj file; position counts the radio buttons from 0 and code is
    // the system number, with -1 in both for a text that names no known system.
    struct Case {
        const char* prj;
        bool on;
        int position;
        int code;
    };
    // The first row shows that case is ignored, and the last that the match starts at the very
    // first character, since one leading space spoils it. Position and code do not run in step:
    // position 6 is code 9 and position 7 is code 8.
    const Case cases[] = {
        {"projcs[\"roma_1940_gauss_boaga_ovest\",GEOGCS[...]]\n", true, 2, 3},
        {"GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\"]]", true, 8, 10},
        {"GEOGCS[\"GCS_European_1950\",DATUM[]]\n", true, 7, 8},
        {"GEOGCS[\"GCS_Roma_1940\",DATUM[]]\n", true, 6, 9},
        {"PROJCS[\"ED_1950_UTM_Zone_33N\",GEOGCS[]]", true, 1, 2},
        {"PROJCS[\"Roma_1940_Gauss_Boaga_Est\"]", true, 3, 4},
        {"PROJCS[\"WGS_1984_UTM_Zone_32N\"]", true, 4, 5},
        // Another system, a name that only begins like a known one, nothing.
        {"PROJCS[\"NAD_1983_UTM_Zone_10N\",GEOGCS[]]", false, -1, -1},
        {"PROJCS[\"WGS_1984_UTM_Zone_32\"]", false, -1, -1},
        {"", false, -1, -1},
        {" GEOGCS[\"GCS_WGS_1984\"]", false, -1, -1},
    };
    for (const Case& c : cases) {
        // The .prj is matched to layer.shp by its stem; the .shp itself is not created. Each round
        // overwrites the text and takes a new dialog, so no choice carries over.
        WriteText(dir / "layer.prj", c.prj);
        CDlgAddShapefile dlg;
        ChooseAndAccept(dlg, (dir / "layer.shp").string());
        EXPECT_EQ(dlg.m_applyConversion, c.on) << c.prj;
        EXPECT_EQ(dlg.m_position, c.position) << c.prj;
        EXPECT_EQ(dlg.m_systemCode, c.code) << c.prj;
        EXPECT_EQ(Control<QRadioButton>(&dlg, 6141)->isEnabled(), c.on) << c.prj;
        EXPECT_EQ(Control<QWidget>(&dlg, 6106)->isEnabled(), c.on) << c.prj;
    }
}

TEST_F(AddShapefile, TitleFromTheFileNameAndNoPrjLeavesTheSettings)
{
    CDlgAddShapefile dlg;
    dlg.OnInitDialog();
    // The user ticked the box and chose a system before browsing.
    Control<QCheckBox>(&dlg, 6138)->setChecked(true);
    // setChecked emits toggled but not clicked, so the handler is called directly here.
    dlg.OnApplyConversion();
    // 6142 is the fourth of the buttons 6139 to 6147, so position 3, which gives code 4 below.
    // ChooseAndAccept runs OnInitDialog once more, and the choice has to survive that too.
    Control<QRadioButton>(&dlg, 6142)->setChecked(true);
    ChooseAndAccept(dlg, (dir / "rivers.SHP").string());
    EXPECT_STREQ(dlg.m_title, "rivers");
    EXPECT_EQ(Control<QLineEdit>(&dlg, 6137)->text(), "rivers");
    EXPECT_EQ(std::string(dlg.m_path), (dir / "rivers.SHP").string());
    EXPECT_TRUE(dlg.m_applyConversion);
    EXPECT_EQ(dlg.m_systemCode, 4);
}

TEST_F(AddShapefile, ControlsStartDisabledAndFollowTheBox)
{
    CDlgAddShapefile dlg;
    dlg.OnInitDialog();
    for (int id = 6139; id <= 6147; ++id) EXPECT_FALSE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    Control<QCheckBox>(&dlg, 6138)->click();
    for (int id : {6106, 6107, 6139, 6147}) EXPECT_TRUE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    Control<QCheckBox>(&dlg, 6138)->click();
    EXPECT_FALSE(Control<QWidget>(&dlg, 6107)->isEnabled());
    // A cancelled chooser changes nothing.
    dlg.m_chooseFile = [](const CString&, CString&) { return false; };
    Control<QLineEdit>(&dlg, 6136)->setText("/x/y.shp");
    dlg.OnBrowse();
    // The edit already holds a path, so the empty title shows that OnBrowse made none from it
    // after the false answer.
    EXPECT_STREQ(dlg.m_title, "");
}

TEST(AddShapefileCodes, RadioPositionsMapToSystemCodes)
{
    // The list skips 7 and has 9 before 8, so a code cannot be worked out as position + 1.
    const int codes[] = {1, 2, 3, 4, 5, 6, 9, 8, 10};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(CDlgAddShapefile::CodeOfPosition(i), codes[i]);
    EXPECT_EQ(CDlgAddShapefile::CodeOfPosition(-1), -1);
    EXPECT_EQ(CDlgAddShapefile::CodeOfPosition(9), -1);
    EXPECT_EQ(CDlgAddShapefile::PositionFromPrj("/nonexistent/x.prj"), -1);
}

TEST(SaveShapefile, ShpForcedAndChoicesRemembered)
{
    ThemeTestApp();
    // A foreign extension is replaced, a missing one added and .SHP rewritten in lower case; the
    // dot in the folder name data.v2 does not count as the start of an extension.
    const std::pair<const char*, const char*> names[] = {
        {"/data/output.dat", "/data/output.shp"}, {"/data/output", "/data/output.shp"},
        {"/data.v2/out", "/data.v2/out.shp"},     {"/data/out.SHP", "/data/out.shp"}};
    for (const auto& [typed, expected] : names) EXPECT_STREQ(CDlgSaveShapefile::WithShpExtension(typed), expected);

    {
        CDlgSaveShapefile dlg;
        dlg.OnInitDialog();
        // The zeros need a profile with no earlier choices of this dialog in it, since accept
        // stores the ones made below.
        EXPECT_EQ(dlg.m_mode3D, 0);
        EXPECT_EQ(dlg.m_system, 0);
        EXPECT_EQ(Control<QComboBox>(&dlg, 268)->count(), 6);
        dlg.m_chooseFile = [](const CString&, CString& chosen) {
            chosen = "/tmp/output.dat";
            return true;
        };
        dlg.OnBrowse();
        EXPECT_EQ(Control<QLineEdit>(&dlg, 267)->text(), "/tmp/output.shp");
        Control<QComboBox>(&dlg, 268)->setCurrentIndex(4);
        Control<QRadioButton>(&dlg, 209)->setChecked(true);
        dlg.accept();
    }
    CDlgSaveShapefile again;
    again.OnInitDialog();
    EXPECT_EQ(again.m_mode3D, 1);
    EXPECT_EQ(again.m_system, 4);
    EXPECT_STREQ(again.m_path, "/tmp/output.shp");
    EXPECT_EQ(Control<QComboBox>(&again, 268)->currentIndex(), 4);
    EXPECT_TRUE(Control<QRadioButton>(&again, 209)->isChecked());
    // Cancel writes nothing.
    Control<QComboBox>(&again, 268)->setCurrentIndex(1);
    // The default of 0 passed below differs from both 4 and the rejected 1, so a lost value and a
    // wrongly saved one would both show.
    again.reject();
    EXPECT_EQ(plugin::GetProfileInt("SaveShapeSystem", 0), 4);
}
