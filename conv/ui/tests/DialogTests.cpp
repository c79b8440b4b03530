// The conversion dialogs driven off screen: system selection, definition and
// search, the conversion definition dialog and the calculator.
#include "CalculatorDlg.h"
#include "Catalogue.h"
#include "ConversionDlg.h"
#include "ExtMessageBox.h"
#include "IconButton.h"
#include "ModalDriver.h"
#include "QzconvDialogs.h"
#include "SearchListDlg.h"
#include "SystemDefineDlg.h"
#include "SystemSelectDlg.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qzconv::Catalogue;
using qzconv::CConversion;
using qzconv::CSystem;

namespace {

class ConvUi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestApp();
        const fs::path dir = fs::temp_directory_path() / "conv-ui-catalogue";
        fs::create_directories(dir);
        ASSERT_EQ(Qzconv_InitEx(MakeTestCatalogue(dir.string()).c_str(), ""), 1);
    }
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("conv-ui-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        SetExtMessageBoxHook(nullptr);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    static CSystem Existing(int id)
    {
        CSystem s;
        EXPECT_EQ(s.SetupEXISTING(id), 1);
        return s;
    }
    static std::string ReadText(const fs::path& p)
    {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    fs::path m_dir;
};

// Sets a definition grid row's value as the user would (the edit rule runs).
void SetValue(CSystemDefineDlg& dlg, int row, const char* text)
{
    dlg.Grid()->item(row, 1)->setText(QString::fromUtf8(text));
}

}  // namespace

// ---- system selection ----

TEST_F(ConvUi, SelectionPresetsAndFamilyChange)
{
    CSystemSelectDlg dlg(3, 22);
    EXPECT_EQ(dlg.Families()->currentData().toInt(), 3);
    EXPECT_EQ(dlg.SystemsCombo()->currentData().toInt(), 22);
    EXPECT_EQ(dlg.SystemsCombo()->count(), 3);
    Shot(&dlg, "system-select");

    dlg.Families()->setCurrentIndex(dlg.Families()->findData(4));
    EXPECT_EQ(dlg.SystemsCombo()->count(), 3);
    EXPECT_EQ(dlg.SystemsCombo()->currentIndex(), 0);
    EXPECT_EQ(dlg.SystemsCombo()->currentData().toInt(), 31);
    dlg.accept();
    EXPECT_EQ(dlg.ChosenId(), 31);

    // Without presets: the first family, its first system.
    CSystemSelectDlg plain(-1, -1);
    EXPECT_EQ(plain.Families()->currentIndex(), 0);
    EXPECT_EQ(plain.SystemsCombo()->currentData().toInt(), 1);
}

TEST_F(ConvUi, SelectExportAnswersChosenSystemOrZero)
{
    const int h = Qzconv_CustomSystem_New();
    ASSERT_GE(h, 0);
    ASSERT_EQ(Qzconv_CustomSystem_SetupEXISTING(h, 12), 1);
    int page = 0;
    OnNextModal([&](QWidget* w) {
        page = Qzconv_GetHelpPage();
        auto* families = w->findChild<QComboBox*>("24100");
        auto* systems = w->findChild<QComboBox*>("24101");
        EXPECT_EQ(families->currentData().toInt(), 2);
        EXPECT_EQ(systems->currentData().toInt(), 12);
        systems->setCurrentIndex(systems->findData(13));
        static_cast<QDialog*>(w)->accept();
    });
    EXPECT_EQ(Qzconv_CustomSystem_Select(h), 1);
    EXPECT_EQ(page, 5);
    int id = 0, zone = 0;
    Qzconv_CustomSystem_GetID(h, &id);
    Qzconv_CustomSystem_GetZone(h, &zone);
    EXPECT_EQ(id, 13);
    EXPECT_EQ(zone, 34);

    OnNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(Qzconv_CustomSystem_Select(h), 0);
    Qzconv_CustomSystem_GetID(h, &id);
    EXPECT_EQ(id, 13);
    EXPECT_EQ(Qzconv_GetHelpPage(), 1);
    Qzconv_CustomSystem_Delete(h);
}

// ---- system definition ----

TEST_F(ConvUi, DefinitionLabelsHideShowAndFix)
{
    CSystemDefineDlg dlg{CSystem()};
    dlg.SelectProjection(9);
    // "Abc" shows, "" hides, "XXX0.9996" hides with a value, "XXX" shows,
    // then the projection's words.
    ASSERT_EQ(dlg.Grid()->rowCount(), 6);
    const int expected[] = {0, 3, 4, 5, 6, 7};
    for (int row = 0; row < 6; ++row) EXPECT_EQ(dlg.ParameterOfRow(row), expected[row]) << row;
    EXPECT_EQ(dlg.Grid()->item(0, 0)->text(), "Abc");
    EXPECT_EQ(dlg.Grid()->item(1, 0)->text(), "XXX");
    EXPECT_EQ(dlg.Grid()->item(2, 0)->text(), "Meridiano centrale");
    EXPECT_FALSE(dlg.Grid()->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(dlg.Grid()->item(0, 1)->flags() & Qt::ItemIsEditable);

    SetValue(dlg, 2, "-10:30:00");
    SetValue(dlg, 4, "12.25");
    SetValue(dlg, 0, "7");
    dlg.Datum()->setCurrentIndex(0);
    dlg.show();
    Shot(&dlg, "system-define");
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    const CSystem& s = dlg.System();
    EXPECT_EQ(s.Defined, 1);
    EXPECT_EQ(s.SystemFamilyID, -1);
    EXPECT_EQ(s.SystemProjectionID, 9);
    EXPECT_DOUBLE_EQ(s.Par[2], 0.9996);
    EXPECT_DOUBLE_EQ(s.Par[4], -10.5);
    EXPECT_DOUBLE_EQ(s.Par[6], 12.25);
    EXPECT_DOUBLE_EQ(s.Par[0], 7.0);
    EXPECT_DOUBLE_EQ(s.Par[1], 0.0);
    EXPECT_EQ(s.UnitID, 2);
}

TEST_F(ConvUi, DefinitionAngleCellsAreNormalised)
{
    CSystemDefineDlg dlg{CSystem()};
    dlg.SelectProjection(9);
    SetValue(dlg, 2, "-10 30");
    EXPECT_EQ(dlg.Grid()->item(2, 1)->text(), "-10:30:00");
    SetValue(dlg, 3, "garbage");
    EXPECT_EQ(dlg.Grid()->item(3, 1)->text(), "0:00:00");
}

TEST_F(ConvUi, ProjectionChangePicksTheUnit)
{
    CSystemDefineDlg dlg{CSystem()};
    EXPECT_EQ(dlg.Projection()->currentIndex(), 0);
    EXPECT_EQ(dlg.Unit()->currentText(), "degrees of arc");
    dlg.SelectProjection(4);
    EXPECT_EQ(dlg.Unit()->currentText(), "meters");
    dlg.SelectProjection(0);
    EXPECT_EQ(dlg.Unit()->currentText(), "degrees of arc");
}

TEST_F(ConvUi, OkWithoutAllSelectionsKeepsTheDialogOpen)
{
    CSystemDefineDlg dlg{CSystem()};
    dlg.show();
    dlg.Datum()->setCurrentIndex(-1);
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.System().Defined, 0);
    dlg.Datum()->setCurrentIndex(0);
    dlg.accept();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(ConvUi, UtmZoneNamesTheSystem)
{
    CSystem start = Existing(12);
    start.SystemID = 777;
    start.SystemNote = "mine";
    CSystemDefineDlg dlg(start);
    EXPECT_EQ(dlg.Projection()->currentData().toInt(), 1);
    ASSERT_EQ(dlg.Grid()->rowCount(), 1);
    EXPECT_EQ(dlg.Grid()->item(0, 1)->text(), "33");
    SetValue(dlg, 0, "-33");
    dlg.accept();
    const CSystem& s = dlg.System();
    EXPECT_EQ(s.SystemZone, -33);
    EXPECT_EQ(s.SystemName,
              "Custom: Universale Trasversa di Mercatore  Zone 33S/International 1924/ED50/meters");
    EXPECT_EQ(s.SystemID, 777);
    EXPECT_EQ(s.SystemNote, "mine");

    CSystemDefineDlg north(Existing(22));
    north.accept();
    EXPECT_NE(north.System().SystemName.find("  Zone 33N/WGS 84/WGS 84/meters"), std::string::npos);
}

TEST_F(ConvUi, DefinedSystemReloadsItsValues)
{
    CSystem s = Existing(1);  // transverse Mercator, Roma 40
    s.Par[4] = -10.5;
    s.UnitID = 5;
    CSystemDefineDlg dlg(s);
    EXPECT_EQ(dlg.Projection()->currentData().toInt(), 9);
    EXPECT_EQ(dlg.Datum()->currentData().toInt(), 150);
    EXPECT_EQ(dlg.Unit()->currentData().toInt(), 5);
    EXPECT_EQ(dlg.Grid()->item(2, 1)->text(), "-10:30:00");
    EXPECT_EQ(dlg.Grid()->item(4, 1)->text(), "1500000");
}

TEST_F(ConvUi, DefineExportCopiesBackOnlyOnOk)
{
    const int h = Qzconv_CustomSystem_New();
    ASSERT_EQ(Qzconv_CustomSystem_SetupEXISTING(h, 22), 1);
    int page = 0;
    OnNextModal([&](QWidget* w) {
        page = Qzconv_GetHelpPage();
        w->findChild<QTableWidget*>("24009")->item(0, 1)->setText("-33");
        static_cast<QDialog*>(w)->reject();
    });
    EXPECT_EQ(Qzconv_CustomSystem_Define(h), 0);
    EXPECT_EQ(page, 5);
    int zone = 0;
    Qzconv_CustomSystem_GetZone(h, &zone);
    EXPECT_EQ(zone, 33);

    OnNextModal([&](QWidget* w) {
        w->findChild<QTableWidget*>("24009")->item(0, 1)->setText("-33");
        static_cast<QDialog*>(w)->accept();
    });
    EXPECT_EQ(Qzconv_CustomSystem_Define(h), 1);
    Qzconv_CustomSystem_GetZone(h, &zone);
    EXPECT_EQ(zone, -33);
    EXPECT_EQ(Qzconv_GetHelpPage(), 1);
    Qzconv_CustomSystem_Delete(h);
}

// ---- search list ----

TEST_F(ConvUi, SearchFindsAnyCaseAnywhere)
{
    CSearchListDlg dlg(CSearchListDlg::Datums);
    EXPECT_EQ(dlg.List()->count(), static_cast<int>(Catalogue::Instance().Datums().size()));
    dlg.SearchEdit()->setText("wgs");
    ASSERT_EQ(dlg.List()->count(), 2);
    EXPECT_EQ(dlg.List()->item(0)->text(), "WGS 72");
    EXPECT_EQ(dlg.List()->item(1)->text(), "WGS 84");
    dlg.SearchEdit()->setText("oma");
    ASSERT_EQ(dlg.List()->count(), 1);
    EXPECT_EQ(dlg.List()->item(0)->data(Qt::UserRole).toInt(), 150);
    dlg.SearchEdit()->setText("nothing like it");
    EXPECT_EQ(dlg.List()->count(), 0);

    CSearchListDlg spheroids(CSearchListDlg::Spheroids);
    spheroids.SearchEdit()->setText("clarke");
    EXPECT_EQ(spheroids.List()->count(), 2);
    spheroids.SearchEdit()->setText("w");
    Shot(&spheroids, "search-list");
}

TEST_F(ConvUi, SearchListShiftsLeftToFit)
{
    const QRect screen(0, 0, 1024, 768);
    EXPECT_EQ(CSearchListDlg::PlaceAt({100, 200}, {300, 260}, screen), QPoint(100, 200));
    EXPECT_EQ(CSearchListDlg::PlaceAt({1000, 200}, {300, 260}, screen), QPoint(724, 200));
    EXPECT_EQ(CSearchListDlg::PlaceAt({724, 5}, {300, 260}, screen), QPoint(724, 5));
    EXPECT_EQ(CSearchListDlg::PlaceAt({1020, 5}, {2000, 260}, screen), QPoint(0, 5));
}

TEST_F(ConvUi, ChosenDatumSelectsItsSpheroidFirst)
{
    CSystemDefineDlg dlg{CSystem()};
    dlg.SelectDatum(150);
    EXPECT_EQ(dlg.Spheroid()->currentData().toInt(), 5);
    EXPECT_EQ(dlg.Datum()->currentData().toInt(), 150);
    EXPECT_EQ(dlg.Datum()->count(), 2);  // ED50 and Roma 40 lie on Hayford
    dlg.SelectDatum(99999);
    EXPECT_EQ(dlg.Datum()->currentData().toInt(), 150);

    // Through the search button: the list answers a double-clicked datum.
    OnNextModal([](QWidget* w) {
        auto* list = w->findChild<QListWidget*>("24107");
        w->findChild<QLineEdit*>("24108")->setText("nad83");
        ASSERT_EQ(list->count(), 1);
        emit list->itemDoubleClicked(list->item(0));
    });
    dlg.SearchButton(2)->click();
    EXPECT_EQ(dlg.Spheroid()->currentData().toInt(), 9);
    EXPECT_EQ(dlg.Datum()->currentData().toInt(), 101);
}

// ---- icon button ----

TEST_F(ConvUi, IconButtonSettings)
{
    QWidget owner;
    auto* b = new CIconButton(24106, &owner);
    EXPECT_EQ(b->Gap(), 4);
    EXPECT_EQ(b->Margin(), 8);
    EXPECT_TRUE(b->AutoLayout());
    b->SetImagePosition(2, -1);
    EXPECT_FALSE(b->AutoLayout());
    b->SetGap(6);
    EXPECT_TRUE(b->AutoLayout());
    std::vector<std::pair<int, bool>> seen;  // id, the flag when announced
    QObject::connect(b, &CIconButton::defaultSet, [&](int id) { seen.emplace_back(id, b->DefaultFrame()); });
    EXPECT_FALSE(b->SetDefaultFrame(true));
    EXPECT_TRUE(b->SetDefaultFrame(false));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(24106, false));  // sent before the change
    EXPECT_EQ(seen[1], std::make_pair(24106, true));
    EXPECT_EQ(CIconButton::FocusInset({12, 12}), 3);
    EXPECT_EQ(CIconButton::FocusInset({8, 40}), 2);
    EXPECT_EQ(CIconButton::FocusInset({16, 40}), 3);
    QPixmap bitmap(16, 16);
    bitmap.fill(Qt::magenta);
    b->SetBitmaps(bitmap, 16, 16, Qt::magenta);
    b->SetMarker(Qt::red);
    b->resize(40, 24);
    EXPECT_FALSE(b->grab().isNull());
}

// ---- calculator ----

TEST_F(ConvUi, CalculatorTableAndAngleCells)
{
    CCalculatorDlg dlg;
    EXPECT_EQ(dlg.Grid()->rowCount(), 99);
    EXPECT_EQ(dlg.Grid()->columnCount(), 4);
    EXPECT_EQ(dlg.Grid()->verticalHeaderItem(98)->text(), "99");
    EXPECT_EQ(dlg.Grid()->horizontalHeaderItem(0)->text(), "Input X");
    EXPECT_EQ(dlg.Grid()->horizontalHeaderItem(3)->text(), "Output Y");
    EXPECT_FALSE(dlg.Grid()->item(0, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(dlg.DescriptionList()->item(0)->text(), "INPUT AND OUTPUT SYSTEM UNDEFINED");

    dlg.SetSystem(false, Existing(33));  // geographic WGS 84, degrees
    dlg.SetSystem(true, Existing(22));   // UTM WGS 84 zone 33
    dlg.EditCell(1, 1, "9 30");
    dlg.EditCell(1, 2, "45");
    EXPECT_EQ(dlg.Cell(1, 1), "9:30:00");
    EXPECT_EQ(dlg.Cell(1, 2), "45:00:00");
    dlg.EditCell(2, 1, "-9 30");
    dlg.EditCell(2, 2, "45");
    EXPECT_EQ(dlg.Cell(2, 1), "-9:30:00");

    CConversion ref;
    ref.SetInputSystem(Existing(33));
    ref.SetOutputSystem(Existing(22));
    for (const double lon : {9.5, -9.5}) {
        double x = lon, y = 45.0;
        ASSERT_EQ(ref.Convert(&x, &y, nullptr, nullptr), 1);
        const int row = lon > 0 ? 1 : 2;
        EXPECT_NEAR(dlg.Cell(row, 3).toDouble(), x, 1e-3) << row;
        EXPECT_NEAR(dlg.Cell(row, 4).toDouble(), y, 1e-3) << row;
    }
    EXPECT_EQ(dlg.InputEdit()->text(), "Geografiche/WGS84");
    EXPECT_EQ(dlg.OutputEdit()->text(), "UTM WGS84/Fuso 33");

    // An emptied input empties the outputs.
    dlg.EditCell(2, 2, "");
    EXPECT_TRUE(dlg.Cell(2, 3).isEmpty());
    dlg.show();
    Shot(&dlg, "calculator");
}

TEST_F(ConvUi, CalculatorOutputsInDegrees)
{
    CCalculatorDlg dlg;
    dlg.SetSystem(false, Existing(22));
    dlg.SetSystem(true, Existing(33));
    dlg.EditCell(1, 1, "500000");
    dlg.EditCell(1, 2, "4982950.4");
    EXPECT_TRUE(dlg.Cell(1, 3).startsWith("15:00:00")) << dlg.Cell(1, 3).toStdString();
    EXPECT_TRUE(dlg.Cell(1, 4).startsWith("45:00:00") || dlg.Cell(1, 4).startsWith("44:59:59"))
        << dlg.Cell(1, 4).toStdString();
    // Garbage reads as atof does: 0.
    dlg.EditCell(2, 1, "abc");
    dlg.EditCell(2, 2, "0");
    EXPECT_FALSE(dlg.Cell(2, 3).isEmpty());
}

TEST_F(ConvUi, CalculatorWithOnlyInputKeepsOutputs)
{
    CCalculatorDlg dlg;
    dlg.SetSystem(false, Existing(33));
    EXPECT_EQ(dlg.DescriptionList()->count(), 1);
    EXPECT_EQ(dlg.DescriptionList()->item(0)->text(), "OUTPUT SYSTEM UNDEFINED");
    dlg.Grid()->item(0, 2)->setText("kept");
    dlg.EditCell(1, 1, "9 30");
    dlg.EditCell(1, 2, "45");
    EXPECT_EQ(dlg.Cell(1, 3), "kept");

    CCalculatorDlg other;
    other.SetSystem(true, Existing(33));
    EXPECT_EQ(other.DescriptionList()->item(0)->text(), "INPUT SYSTEM UNDEFINED");
}

TEST_F(ConvUi, CalculatorSavesTableRows)
{
    CCalculatorDlg dlg;
    dlg.SetSystem(false, Existing(22));
    dlg.SetSystem(true, Existing(12));
    dlg.EditCell(1, 1, "500000");
    dlg.EditCell(1, 2, "5000000");
    dlg.EditCell(3, 1, "400000");
    const fs::path out = m_dir / "table.txt";
    ASSERT_TRUE(dlg.SaveTable(QString::fromStdString(out.string())));
    const std::string text = ReadText(out);
    std::istringstream lines(text);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, third));
    EXPECT_EQ(first.rfind(" 1,500000,5000000,", 0), 0u) << first;
    EXPECT_EQ(second, " 3,400000,,,");

    // A failed write shows the message: a directory at the path, or a
    // missing parent folder.
    std::string shown;
    int style = 0;
    SetExtMessageBoxHook([&](const CString& t, const CString&, int s) {
        shown = static_cast<const char*>(t);
        style = s;
        return 1;
    });
    EXPECT_FALSE(dlg.SaveTable(QString::fromStdString(m_dir.string())));
    EXPECT_EQ(shown, "Attenzione!\n\nImpossibile scrivere sul file...\n");
    EXPECT_EQ(style & 0xF0, 0x10);
    shown.clear();
    EXPECT_FALSE(dlg.SaveDescription(QString::fromStdString((m_dir / "no" / "such.txt").string())));
    EXPECT_EQ(shown, "Attenzione!\n\nImpossibile scrivere sul file...\n");

    // Clearing: the current row, then all after a Yes.
    dlg.Grid()->setCurrentCell(0, 0);
    EXPECT_EQ(dlg.CurrentRow(), 1);
    dlg.ClearCurrentRow();
    EXPECT_TRUE(dlg.Cell(1, 1).isEmpty());
    EXPECT_TRUE(dlg.Cell(1, 3).isEmpty());
    EXPECT_EQ(dlg.Cell(3, 1), "400000");
    SetExtMessageBoxHook([&](const CString& t, const CString&, int) {
        shown = static_cast<const char*>(t);
        return 7;  // No
    });
    dlg.ClearTable();
    EXPECT_EQ(shown, "Attenzione!\n\nConfermi azzeramento della tabella?\n");
    EXPECT_EQ(dlg.Cell(3, 1), "400000");
    SetExtMessageBoxHook([](const CString&, const CString&, int) { return 6; });  // Yes
    dlg.ClearTable();
    EXPECT_TRUE(dlg.Cell(3, 1).isEmpty());
}

TEST_F(ConvUi, CalculatorDescriptionFile)
{
    CCalculatorDlg dlg;
    dlg.SetSystem(false, Existing(22));
    dlg.SetSystem(true, Existing(12));
    ASSERT_GT(dlg.DescriptionList()->count(), 1);
    const fs::path out = m_dir / "description.txt";
    ASSERT_TRUE(dlg.SaveDescription(QString::fromStdString(out.string())));
    const std::string text = ReadText(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), dlg.DescriptionList()->item(0)->text().toStdString());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), dlg.DescriptionList()->count());
}

TEST_F(ConvUi, CalculatorConversionAndSystemFiles)
{
    const QString qzc = QString::fromStdString((m_dir / "c.qzc").string());
    const QString qzs = QString::fromStdString((m_dir / "s.qzs").string());
    {
        CCalculatorDlg saved;
        saved.SetSystem(false, Existing(22));
        saved.SetSystem(true, Existing(12));
        ASSERT_TRUE(saved.SaveConversion(qzc));
        ASSERT_TRUE(saved.SaveSystem(false, qzs));
    }
    CCalculatorDlg dlg;
    dlg.Grid()->item(0, 0)->setText("500000");  // typed before any system: no outputs yet
    dlg.Grid()->item(0, 1)->setText("5000000");
    dlg.Grid()->item(4, 0)->setText("450000");
    dlg.Grid()->item(4, 1)->setText("5100000");
    EXPECT_TRUE(dlg.Cell(1, 3).isEmpty());
    ASSERT_TRUE(dlg.OpenConversion(qzc));
    EXPECT_EQ(dlg.InputSystem().SystemID, 22);
    EXPECT_EQ(dlg.OutputSystem().SystemID, 12);
    EXPECT_FALSE(dlg.Cell(1, 3).isEmpty());
    EXPECT_FALSE(dlg.Cell(5, 3).isEmpty());
    EXPECT_GT(dlg.DescriptionList()->count(), 1);

    // A file that does not parse leaves everything as it was.
    const fs::path broken = m_dir / "broken.qzc";
    {
        std::ofstream f(broken, std::ios::binary);
        f << "not a conversion";
    }
    EXPECT_FALSE(dlg.OpenConversion(QString::fromStdString(broken.string())));
    EXPECT_FALSE(dlg.OpenSystem(false, QString::fromStdString(broken.string())));
    EXPECT_FALSE(dlg.OpenConversion(QString::fromStdString((m_dir / "missing.qzc").string())));
    EXPECT_EQ(dlg.InputSystem().SystemID, 22);
    EXPECT_EQ(dlg.OutputSystem().SystemID, 12);

    // A system file as input: the description changes, the outputs stay.
    CCalculatorDlg other;
    other.SetSystem(false, Existing(12));
    other.SetSystem(true, Existing(12));
    other.EditCell(1, 1, "500000");
    other.EditCell(1, 2, "5000000");
    const QString before = other.Cell(1, 3);
    const QString inputBefore = other.InputEdit()->text();
    ASSERT_TRUE(other.OpenSystem(false, qzs));
    EXPECT_EQ(other.InputSystem().SystemID, 22);
    EXPECT_NE(other.InputEdit()->text(), inputBefore);
    EXPECT_EQ(other.Cell(1, 3), before);
}

TEST_F(ConvUi, HelpPageFollowsTheDialogs)
{
    EXPECT_EQ(Qzconv_GetHelpPage(), 1);
    int calculator = 0, definition = 0, search = 0, afterSearch = 0;
    OnNextModal([&](QWidget* calc) {
        calculator = Qzconv_GetHelpPage();
        OnNextModal(
            [&, calc](QWidget* def) {
                definition = Qzconv_GetHelpPage();
                Shot(def, "system-define-from-calculator");
                OnNextModal(
                    [&, calc, def](QWidget* list) {
                        search = Qzconv_GetHelpPage();
                        static_cast<QDialog*>(list)->reject();
                        QTimer::singleShot(0, [&afterSearch, def, calc] {
                            afterSearch = Qzconv_GetHelpPage();
                            static_cast<QDialog*>(def)->reject();
                            QTimer::singleShot(0, [calc] { static_cast<QDialog*>(calc)->accept(); });
                        });
                    },
                    def);
                def->findChild<QPushButton*>("24108")->click();
            },
            calc);
        calc->findChild<QAction*>("24773")->trigger();
    });
    Qzconv_Calculator();
    EXPECT_EQ(calculator, 4);
    EXPECT_EQ(definition, 7);
    EXPECT_EQ(search, 8);
    EXPECT_EQ(afterSearch, 7);
    EXPECT_EQ(Qzconv_GetHelpPage(), 1);
}

// ---- conversion definition and the shared engine ----

TEST_F(ConvUi, ConversionDefineExport)
{
    const int c = Qzconv_Conversion_New();
    ASSERT_EQ(Qzconv_Conversion_SetInputSystemID(c, 22), 1);
    ASSERT_EQ(Qzconv_Conversion_SetOutputSystemID(c, 12), 1);
    char report[8192], error[8192];
    double x = 500000, y = 5000000;
    ASSERT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 1);
    EXPECT_NE(report[0], '\0');
    x = 500000, y = 5000000;
    ASSERT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 1);
    EXPECT_EQ(report[0], '\0');

    // A dialog's own conversion runs the engine in between: the table's
    // conversion must set the engine up again and reports again.
    {
        CCalculatorDlg dlg;
        dlg.SetSystem(false, Existing(33));
        dlg.SetSystem(true, Existing(22));
        dlg.EditCell(1, 1, "15");
        dlg.EditCell(1, 2, "45");
        ASSERT_FALSE(dlg.Cell(1, 3).isEmpty());
    }
    x = 500000, y = 5000000;
    ASSERT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 1);
    EXPECT_NE(report[0], '\0');
    const double expectX = x, expectY = y;

    // Cancel changes nothing; OK copies back and marks the conversion.
    int page = 0;
    OnNextModal([&](QWidget* w) {
        page = Qzconv_GetHelpPage();
        EXPECT_EQ(w->findChild<QLineEdit*>("24116")->text(), "UTM WGS84/Fuso 33");
        EXPECT_EQ(w->findChild<QLineEdit*>("24117")->text(), "UTM ED50/Fuso 33");
        Shot(w, "conversion-define");
        static_cast<QDialog*>(w)->reject();
    });
    EXPECT_EQ(Qzconv_Conversion_Define(c), 0);
    EXPECT_EQ(page, 4);
    x = 500000, y = 5000000;
    ASSERT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 1);
    EXPECT_NE(report[0], '\0');  // the dialog described its copy with the engine
    EXPECT_DOUBLE_EQ(x, expectX);
    x = 500000, y = 5000000;
    ASSERT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 1);
    EXPECT_EQ(report[0], '\0');

    OnNextModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    EXPECT_EQ(Qzconv_Conversion_Define(c), 1);
    x = 500000, y = 5000000;
    ASSERT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 1);
    EXPECT_NE(report[0], '\0');  // marked changed: set up and reported again
    EXPECT_DOUBLE_EQ(x, expectX);
    EXPECT_DOUBLE_EQ(y, expectY);
    EXPECT_EQ(Qzconv_GetHelpPage(), 1);
    Qzconv_Conversion_Delete(c);
}

TEST_F(ConvUi, ConversionDefineDialogChangesItsOwnCopy)
{
    CConversion c;
    c.SetInputSystem(Existing(22));
    CConversionDefineDlg dlg(c);
    EXPECT_EQ(dlg.DescriptionList()->item(0)->text(), "OUTPUT SYSTEM UNDEFINED");
    EXPECT_EQ(dlg.Action(24777), nullptr);  // no table items
    ASSERT_NE(dlg.Action(24776), nullptr);
    ASSERT_NE(dlg.Action(57601), nullptr);
    EXPECT_EQ(dlg.Action(24778)->text(), "&Esci");
    dlg.SetSystem(true, Existing(12));
    EXPECT_EQ(dlg.Conversion().OutputDefined, 1);
    EXPECT_EQ(c.OutputDefined, 0);
}
