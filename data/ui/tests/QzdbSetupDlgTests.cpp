/*
 * Checks the set-up dialog by driving its controls through their numeric ids and reading back
 * visibility, values, warnings and the saved profile. The fixture makes sure a QApplication exists
 * and routes library warnings into a shared list, so a refused OK can be counted. Four tests build
 * the dialog directly and never run it; the last one opens it through CQzdbRecordset::Setup and
 * closes it from a timer.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "Home.h"
#include "QzdbJoin.h"
#include "AppProfile.h"
#include "QzdbRecordset.h"
#include "QzdbSetupDlg.h"
#include "QzdbUi.h"

namespace {

// Builds the QApplication on the first call and returns the same one afterwards, since Qt allows
// one per process and needs it before any widget.
QApplication& app()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static like the object itself.
    static int argc = 1;
    static char name[] = "dbui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// The message hook is a lambda without captures, so it reaches the list through this function
// rather than through the fixture.
std::vector<std::string>& shownMessages()
{
    static std::vector<std::string> messages;
    return messages;
}

class SetupDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application must exist before a test constructs its dialog. The list outlives each
        // test, so it is emptied here to keep the size checks exact.
        app();
        shownMessages().clear();
        QzdbSetMessageHook([](const char* text, int) { shownMessages().push_back(text); });
    }
    // Reads the whole profile from disk. A file that can't be opened gives an empty string, so the
    // searches for expected keys then fail.
    static std::string profileText()
    {
        std::ifstream in(AppProfilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Uses isVisibleTo because isVisible would be false for every child of a dialog that was never
// shown. An unknown id fails the test and counts as hidden instead of being dereferenced.
bool visible(QzdbSetupDlg& d, int id)
{
    QWidget* w = d.Control(id);
    EXPECT_NE(w, nullptr) << id;
    return w && w->isVisibleTo(&d);
}

}  // namespace

TEST_F(SetupDialog, EachTabShowsItsControls)
{
    QzdbSetupDlg d(false, QzdbSetupValues(), false, nullptr);
    EXPECT_EQ(d.windowTitle().toStdString(), "Apertura tabella da database esterno...");
    auto* tabs = qobject_cast<QTabBar*>(d.Control(22000));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 6);
    EXPECT_EQ(tabs->tabText(5).toStdString(), "Altri database...");
    // Ids checked for every kind; one that is absent from a kind's own list must be hidden, not
    // merely ignored.
    const int all[] = {22009, 22010, 22007, 22008, 22014, 22015, 22024, 22020, 22021, 22022,
                       22023, 22016, 22017, 22018, 22019, 22026, 22025, 22013, 22027};
    struct Case {
        int kind;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {0, {22009, 22007, 22008}},
        {1, {22010, 22007, 22008}},
        {2, {22010, 22007, 22008}},
        {3, {22014, 22015, 22024, 22016, 22017, 22018, 22019}},
        {4, {22020, 22021, 22022, 22023, 22016, 22017, 22018, 22019}},
        {5, {22026, 22025, 22013, 22027}},
    };
    // The same dialog goes through all kinds, so each switch must also hide what the previous kind
    // had shown.
    for (const Case& c : cases) {
        d.SelectKind(c.kind);
        for (int id : all) {
            const bool want = std::find(c.shown.begin(), c.shown.end(), id) != c.shown.end();
            EXPECT_EQ(visible(d, id), want) << "kind " << c.kind << " control " << id;
        }
        auto* tableRadio = qobject_cast<QRadioButton*>(d.Control(22031));
        EXPECT_EQ(tableRadio->isEnabled(), c.kind != 5);
        // Kind 5 works by query only: the table choice is disabled, the query choice is set, and
        // the editor 22006 takes the place of the table list 22035.
        if (c.kind == 5) {
            EXPECT_TRUE(qobject_cast<QRadioButton*>(d.Control(22032))->isChecked());
            EXPECT_TRUE(visible(d, 22006));
            EXPECT_FALSE(visible(d, 22035));
        }
    }
    // The seconds follow the re-query box.
    auto* requery = qobject_cast<QCheckBox*>(d.Control(22003));
    requery->setChecked(true);
    EXPECT_TRUE(visible(d, 22004));
    requery->setChecked(false);
    EXPECT_FALSE(visible(d, 22004));
    EXPECT_FALSE(visible(d, 22005));
}

TEST_F(SetupDialog, TablesOfAnAccessFileAndTheDbaseTitle)
{
    // The tables are created as b, then a, so finding "a" at index 0 shows that the list is not in
    // creation order.
    const std::string path = dbtest::MakeSqliteFile("dlg.mdb", {"CREATE TABLE b (x LONG)", "CREATE TABLE a (x LONG)"});
    QzdbSetupValues v;
    v.kind = 2;
    v.filePath = path.c_str();
    // The query field carries a bare table name here, which must select the table mode and the
    // entry "b" rather than fill the query editor.
    v.query = "b";
    QzdbSetupDlg d(false, v, false, nullptr);
    auto* table = qobject_cast<QComboBox*>(d.Control(22035));
    ASSERT_EQ(table->count(), 2);
    EXPECT_EQ(table->itemText(0).toStdString(), "a");
    EXPECT_EQ(table->currentText().toStdString(), "b") << "the remembered table is chosen";
    EXPECT_TRUE(qobject_cast<QRadioButton*>(d.Control(22031))->isChecked());

    QzdbSetupValues dbf;
    dbf.kind = 0;
    // For kind 0 the single table entry is the file name without folder and extension: Roads.DBF
    // gives "Roads".
    dbf.filePath = (vortana::DataFolder() / "nothing" / "Roads.DBF").string().c_str();
    QzdbSetupDlg e(false, dbf, false, nullptr);
    table = qobject_cast<QComboBox*>(e.Control(22035));
    ASSERT_EQ(table->count(), 1);
    EXPECT_EQ(table->currentText().toStdString(), "Roads");
}

TEST_F(SetupDialog, OkRulesAndTheProfileWithoutPassword)
{
    QzdbSetupValues v;
    v.kind = 4;
    v.serverName = "db.example";
    v.databaseName = "gis";
    v.user = "reader";
    v.password = "s3cret-pw";
    // A real statement instead of a table name must put the dialog into query mode. Its CR LF also
    // feeds the line break checks below.
    v.query = "SELECT *\r\nFROM t";
    v.readWrite = 1;
    v.requery = 1;
    v.timeout = 30;
    QzdbSetupDlg d(false, v, false, nullptr);
    EXPECT_TRUE(qobject_cast<QRadioButton*>(d.Control(22032))->isChecked());
    auto* query = qobject_cast<QPlainTextEdit*>(d.Control(22006));
    // Emptying the editor must make OK refuse with exactly one warning and disable 22011; typing
    // text again enables it.
    query->setPlainText("");
    EXPECT_FALSE(d.TryAccept());
    ASSERT_EQ(shownMessages().size(), 1u);
    EXPECT_EQ(shownMessages()[0], kQzdbMsgQueryMissing);
    EXPECT_FALSE(d.Control(22011)->isEnabled()) << "nothing to save";
    query->setPlainText("SELECT *\nFROM t");
    EXPECT_TRUE(d.Control(22011)->isEnabled());
    ASSERT_TRUE(d.TryAccept());

    const std::string profile = profileText();
    EXPECT_NE(profile.find("[Qzdbsetup]"), std::string::npos);
    EXPECT_NE(profile.find("DatabaseType=4"), std::string::npos);
    // The line break is stored as #%$, which keeps the whole query on one profile line.
    EXPECT_NE(profile.find("SelectionString=SELECT *#%$FROM t"), std::string::npos);
    EXPECT_NE(profile.find("ReadOnlyFlag=1"), std::string::npos) << "the read/write box state";
    EXPECT_NE(profile.find("RequeryTimeout=30"), std::string::npos);
    // Both the password's value and a key of that name must be absent.
    EXPECT_EQ(profile.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(profile.find("Password"), std::string::npos);

    // A new dialog for an uninitialised object starts from the profile, without password.
    QzdbSetupDlg again(false, QzdbSetupValues(), true, nullptr);
    // The values passed to this dialog were defaults (kind 0, readWrite 0), so 4 and 1 can only
    // have come from the profile.
    const QzdbSetupValues back = again.Values();
    EXPECT_EQ(back.kind, 4);
    EXPECT_EQ(back.serverName, "db.example");
    EXPECT_EQ(back.query, "SELECT *\nFROM t") << "the edit control keeps line feeds";
    EXPECT_EQ(back.readWrite, 1);
    EXPECT_EQ(back.password, "");
}

TEST_F(SetupDialog, JoinNeedsTheExternalKeyAndKeepsBothKeyNames)
{
    CStringArray names;
    names.Add("ID");
    names.Add("OWNER");
    QzdbSetupValues v;
    v.kind = 0;
    // OWNER is the second name, so finding it selected proves more than a list that starts on its
    // first entry.
    v.joinField = "OWNER";
    QzdbSetupDlg d(true, v, false, &names);
    EXPECT_EQ(d.windowTitle().toStdString(), "Configurazione della Join...");
    auto* internal = qobject_cast<QComboBox*>(d.Control(22029));
    ASSERT_EQ(internal->count(), 2);
    EXPECT_EQ(internal->currentText().toStdString(), "OWNER");
    EXPECT_FALSE(qobject_cast<QComboBox*>(d.Control(22035))->isEditable());
    // The foreign key is still blank, so OK must refuse; filling in 22028 is the only change made
    // before the second attempt succeeds.
    EXPECT_FALSE(d.TryAccept());
    ASSERT_EQ(shownMessages().size(), 1u);
    EXPECT_EQ(shownMessages()[0], kQzdbMsgForeignKeyMissing);
    qobject_cast<QLineEdit*>(d.Control(22028))->setText("CODE");
    ASSERT_TRUE(d.TryAccept());
    const std::string profile = profileText();
    EXPECT_NE(profile.find("JoinFieldName=OWNER"), std::string::npos);
    EXPECT_NE(profile.find("ForeignKeyFieldName=CODE"), std::string::npos);
}

TEST_F(SetupDialog, InstalledDialogsAnswerSetup)
{
    // Installing the dialogs also installs message boxes, so the recording hook has to be set
    // again after this call.
    QzdbInstallDialogs();
    QzdbSetMessageHook([](const char* text, int) { shownMessages().push_back(text); });
    // Cancelled at once: Setup answers 0 and changes nothing.
    QTimer::singleShot(0, [] {
        // Setup blocks while its dialog is open, so the timer is queued first and fires inside the
        // dialog's event loop. The test holds no pointer to that dialog and looks for it among the
        // top-level windows.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<QzdbSetupDlg*>(w)) dlg->reject();
    });
    CQzdbRecordset r;
    EXPECT_EQ(r.Setup(), 0);
    EXPECT_EQ(r.IsInitialized(), 0);
}
