/*
 * Drives the open-dataset dialog and the feature-class chooser without a user: controls are found
 * by numeric id, filled, clicked, and then the dialog's public values, labels and saved files are
 * checked. The fixture prepares the application, an empty message list and a missing profile file
 * before a test body runs. The lister, the message hook and the installed dialogs are
 * process-wide, so a test that puts one in can influence those after it. Dialogs that would block
 * in their own event loop are closed by a timer queued beforehand. Small shapefiles and Access
 * databases made on the spot supply the listings.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AppProfile.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"
#include "Home.h"
#include "OpenDatasetDlg.h"
#include "OrbalDataset.h"
#include "ShapeWriterFast.h"

namespace {

// QApplication keeps references to argc and argv for its whole life, so these are static too. The
// first call builds the application and later calls hand back the same one, since Qt allows a
// single instance per process.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "orxui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// Collects what the message hook receives. Being a function's static, it can be reached from a
// hook that captures nothing.
std::vector<QString>& messages()
{
    static std::vector<QString> m;
    return m;
}

// Writes a point shapefile with one text field, KIND, and three records: wood, water, wood. That
// gives 3 features but 2 distinct values, two numbers the shapefile test tells apart. The title
// becomes the file name and so the feature class name the dialog is expected to list.
std::string makeShapefile(const std::string& title)
{
    const auto dir = vortana::DataFolder() / "dlg";
    std::filesystem::create_directories(dir);
    const std::string shp = (dir / (title + ".shp")).string();
    CShapeWriterFast w;
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD kind;
    kind.strName = "KIND";
    kind.lType = 200;
    kind.lSize = 10;
    fields.Add(kind);
    EXPECT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POINT), 1);
    for (const char* k : {"wood", "water", "wood"}) {
        // A point has no parts, so this array stays empty, as do Z and M; the three records share
        // the position (1, 2) and differ in KIND alone.
        CUIntArray parts;
        CArray<double> X, Y, Z, M;
        X.Add(1);
        Y.Add(2);
        CArray<COleVariant> values;
        values.Add(COleVariant(k));
        EXPECT_EQ(w.WriteFeature(parts, X, Y, Z, M, values), 1);
    }
    EXPECT_EQ(w.EndCreate(), 1);
    return shp;
}

// Returns the profile as raw text, so a test can look for an exact key line or for the absence of
// a password. A profile that does not exist gives an empty string.
std::string profileText()
{
    std::ifstream in(AppProfilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class OpenDataset : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: Qt needs the application object before a widget is constructed.
        app();
        messages().clear();
        // Replaces the message box, which would wait for a user, and records the text for the
        // time-out test.
        QzorxUiSetMessageHook([](const QString& text) { messages().push_back(text); });
        // Null brings back the library's own lister, so one left by an earlier test is not called
        // here.
        Orbal_SetFeatureClassLister(nullptr);
        // Without a profile the dialog starts from its built-in values, among them tab 0 and
        // time-outs of 10000. Removing a file that is not there is no error.
        std::filesystem::remove(AppProfilePath());
    }
    // The dialogs are not shown in these tests, so isVisible() would be false throughout.
    // isVisibleTo() asks whether the control would appear if the dialog did. An id without a
    // control is reported as a failure and counts as hidden.
    static bool shown(COpenDatasetDlg& d, int id)
    {
        QWidget* w = d.Control(id);
        EXPECT_NE(w, nullptr) << id;
        return w && w->isVisibleTo(&d);
    }
    // Sets the text as a program does, which works on a hidden or disabled field too. The id must
    // belong to a line edit; for another kind of control the cast gives null.
    static void type(COpenDatasetDlg& d, int id, const QString& text)
    {
        qobject_cast<QLineEdit*>(d.Control(id))->setText(text);
    }
    static bool okEnabled(COpenDatasetDlg& d) { return d.Control(1)->isEnabled(); }
};

}  // namespace

TEST_F(OpenDataset, EachTabShowsItsControls)
{
    COpenDatasetDlg d;
    d.Start();
    EXPECT_EQ(d.windowTitle().toStdString(), "Apertura sorgente dati Orbal...");
    auto* tabs = qobject_cast<QTabBar*>(d.Control(30640));
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->tabText(1).toStdString(), "File .ORX");
    // The 23 controls whose visibility depends on the tab. Each is checked on all five tabs, so an
    // id left out of a case's list is expected to be hidden there: 30607, for example, shows on
    // tabs 0 to 2 and not on 3 and 4.
    const int ids[] = {30609, 30613, 30610, 30607, 30649, 30620, 30621, 30622, 30623, 30614, 30615, 30624,
                       30616, 30617, 30618, 30619, 30603, 30652, 30651, 30653, 30654, 30655, 30656};
    struct Case {
        int tab;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {0, {30609, 30607, 30649}},
        {1, {30613, 30607, 30649}},
        {2, {30610, 30607, 30649, 30653, 30654, 30655, 30656}},
        {3, {30620, 30621, 30622, 30623, 30616, 30617, 30618, 30619, 30603, 30652, 30651, 30653, 30654, 30655, 30656}},
        {4, {30614, 30615, 30624, 30616, 30617, 30618, 30619, 30603, 30652, 30651, 30653, 30654, 30655, 30656}},
    };
    for (const Case& c : cases) {
        tabs->setCurrentIndex(c.tab);
        for (int id : ids) {
            const bool want = std::find(c.shown.begin(), c.shown.end(), id) != c.shown.end();
            EXPECT_EQ(shown(d, id), want) << "tab " << c.tab << " control " << id;
        }
        // These eight belong to the part shared by all tabs and must stay visible throughout.
        for (int id : {30635, 30647, 30604, 30605, 30611, 30612, 30657, 30658}) EXPECT_TRUE(shown(d, id)) << id;
    }
}

// Fills the SQL Server tab and moves to the Oracle tab. The path and the where clause depend on
// the source and are dropped, while server, user, password, view and time-out carry over.
TEST_F(OpenDataset, ChangingTabEmptiesPathAndWhereOnly)
{
    COpenDatasetDlg d;
    d.Start();
    auto* tabs = qobject_cast<QTabBar*>(d.Control(30640));
    tabs->setCurrentIndex(3);
    type(d, 30607, "/some/path.shp");
    qobject_cast<QPlainTextEdit*>(d.Control(30647))->setPlainText("KIND = 'x'");
    type(d, 30621, "server");
    type(d, 30623, "");
    type(d, 30617, "user");
    type(d, 30619, "pw");
    type(d, 30651, "view");
    tabs->setCurrentIndex(4);
    // Nothing was accepted or refreshed in between, so the tab change itself must have brought the
    // public members up to date with the controls.
    EXPECT_TRUE(d.path.isEmpty());
    EXPECT_TRUE(d.whereClause.isEmpty());
    EXPECT_EQ(d.serverName, "server");
    EXPECT_EQ(d.user, "user");
    EXPECT_EQ(d.password, "pw");
    EXPECT_EQ(d.viewName, "view");
    EXPECT_EQ(d.timeout, 10000);
    // SQL Server with no database name: nothing listed, OK disabled.
    tabs->setCurrentIndex(3);
    // The server name survived the two tab changes, so the empty database name is what keeps the
    // list empty here.
    qobject_cast<QPushButton*>(d.Control(30603))->click();
    EXPECT_EQ(qobject_cast<QComboBox*>(d.Control(30635))->count(), 0);
    EXPECT_FALSE(okEnabled(d));
}

TEST_F(OpenDataset, ShapefileTabListsItsOneFeatureClass)
{
    const std::string shp = makeShapefile("parcels");
    COpenDatasetDlg d;
    d.Start();
    type(d, 30607, QString::fromStdString(shp));
    // Button 30603 is hidden on tab 0, but click() works on a hidden button as long as it is
    // enabled.
    qobject_cast<QPushButton*>(d.Control(30603))->click();
    auto* combo = qobject_cast<QComboBox*>(d.Control(30635));
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentText().toStdString(), "parcels");
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_TRUE(okEnabled(d));
    EXPECT_EQ(qobject_cast<QLabel*>(d.Control(30637))->text().toStdString(), "Numero 3 feature presenti");
    auto* attributes = qobject_cast<QListWidget*>(d.Control(30604));
    ASSERT_EQ(attributes->count(), 1);
    // Choosing the attribute fills the value list: wood, water, wood comes out as two entries,
    // without the repeat.
    attributes->setCurrentRow(0);
    auto* values = qobject_cast<QListWidget*>(d.Control(30605));
    ASSERT_EQ(values->count(), 2);
    auto* where = qobject_cast<QPlainTextEdit*>(d.Control(30647));
    where->setPlainText("KIND = ");
    where->moveCursor(QTextCursor::End);
    // The cursor was moved to the end first, so the value lands after "KIND = ". Both wood and
    // water begin with w, so the check holds whichever is listed first.
    d.InsertIntoWhereClause(values->item(0)->text());
    EXPECT_TRUE(where->toPlainText().startsWith("KIND = w")) << where->toPlainText().toStdString();
    EXPECT_TRUE(d.Control(30611)->isEnabled());

    // A missing file: nothing listed, OK and the list disabled.
    type(d, 30607, QString::fromStdString(shp + ".none"));
    qobject_cast<QPushButton*>(d.Control(30603))->click();
    EXPECT_EQ(combo->count(), 0);
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_FALSE(okEnabled(d));
}

// Goes through three listings on the SQL Server tab: the library's own against a server that does
// not answer, a replacement lister that succeeds, and one that throws halfway.
TEST_F(OpenDataset, DatabaseTabsListThroughTheStoresOrStayEmpty)
{
    COpenDatasetDlg d;
    d.Start();
    qobject_cast<QTabBar*>(d.Control(30640))->setCurrentIndex(3);
    type(d, 30621, "server");
    type(d, 30623, "gis");
    // The server cannot be reached: nothing is listed.
    qobject_cast<QPushButton*>(d.Control(30603))->click();
    EXPECT_EQ(qobject_cast<QComboBox*>(d.Control(30635))->count(), 0);
    EXPECT_FALSE(okEnabled(d));

    // The lister below keeps a reference to this local, so it has to be replaced before the test
    // ends; the throwing lister further down does that.
    CGeoDatabaseConnectInfo seen;
    Orbal_SetFeatureClassLister([&](const CGeoDatabaseConnectInfo& ci, CStringArray& names, CStringArray& descriptions,
                                    CArray<int>& counts) {
        seen = ci;
        // The class added second, parcels, is expected as the current entry together with its own
        // description, Poligoni, and its own count, 4. Names, descriptions and counts must
        // therefore stay paired when the dialog arranges them.
        names.Add("roads");
        descriptions.Add("Polilinee");
        counts.Add(12);
        names.Add("parcels");
        descriptions.Add("Poligoni");
        counts.Add(4);
    });
    qobject_cast<QPushButton*>(d.Control(30603))->click();
    auto* combo = qobject_cast<QComboBox*>(d.Control(30635));
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(seen.m_Type, CGeoDatabaseConnectInfo::ConnectSQLServer);
    EXPECT_EQ(seen.m_SQLDatabaseName, "gis");
    EXPECT_EQ(combo->currentText().toStdString(), "parcels");
    EXPECT_TRUE(okEnabled(d));
    EXPECT_EQ(qobject_cast<QLabel*>(d.Control(30602))->text().toStdString(), "Poligoni");
    EXPECT_EQ(qobject_cast<QLabel*>(d.Control(30637))->text().toStdString(), "Numero 4 feature presenti");

    Orbal_SetFeatureClassLister([](const CGeoDatabaseConnectInfo&, CStringArray& names, CStringArray&, CArray<int>&) {
        names.Add("partial");
        // Throws after adding a name, so a half-filled list must not enable OK. What is thrown is
        // a plain string, not a std::exception, so the dialog has to catch any type.
        throw "listing failed";
    });
    qobject_cast<QPushButton*>(d.Control(30603))->click();
    EXPECT_FALSE(okEnabled(d));
}

TEST_F(OpenDataset, ProfileRoundTripWithoutPassword)
{
    {
        // The inner block closes the stream, which puts the text on disk before the dialog reads
        // the profile.
        std::ofstream out(AppProfilePath());
        out << "[QzorxOpenDlg]\nPassword=plain-old\n";
    }
    COpenDatasetDlg d;
    d.Start();
    EXPECT_TRUE(d.password.isEmpty()) << "a password in the profile is never used";
    qobject_cast<QTabBar*>(d.Control(30640))->setCurrentIndex(4);
    type(d, 30615, "ORCL");
    type(d, 30617, "scott");
    type(d, 30619, "tiger");
    type(d, 30651, "V_ROADS");
    qobject_cast<QPlainTextEdit*>(d.Control(30647))->setPlainText("A = 1\nOR B = 2");
    // Accepting fills GetInfo(), password included, and writes the profile without it. The checks
    // below keep those two results apart.
    ASSERT_TRUE(d.TryAccept());
    EXPECT_EQ(d.GetInfo().SourceType, 4);
    EXPECT_EQ(d.GetInfo().SQLViewName, "V_ROADS");
    EXPECT_EQ(d.GetInfo().ORAPassword, "tiger");
    const std::string profile = profileText();
    // A profile value takes one line, so the line break in the clause is stored as the mark #%$
    // and turned back into a break on reading.
    EXPECT_NE(profile.find("WhereClause=A = 1#%$OR B = 2"), std::string::npos);
    EXPECT_EQ(profile.find("tiger"), std::string::npos);
    EXPECT_NE(profile.find("Password=plain-old"), std::string::npos) << "other keys are left alone";

    // A second dialog starts from what the first one wrote: tab, clause and data source come back,
    // the password does not.
    COpenDatasetDlg again;
    again.Start();
    EXPECT_EQ(again.tab, 4);
    EXPECT_EQ(again.whereClause.toStdString(), "A = 1\nOR B = 2");
    EXPECT_EQ(again.dataSource, "ORCL");
    EXPECT_TRUE(again.password.isEmpty());

    // A description saved from the Oracle tab has no view name.
    const QString ors = QString::fromStdString((vortana::DataFolder() / "oracle.ors").string());
    ASSERT_TRUE(d.SaveDescription(ors));
    COrbalDatasetInfo saved;
    ASSERT_TRUE(saved.Read(ors.toUtf8().constData()));
    EXPECT_EQ(saved.SourceType, 4);
    EXPECT_EQ(saved.ORADataSource, "ORCL");
    EXPECT_TRUE(saved.SQLViewName.IsEmpty());
}

TEST_F(OpenDataset, TimeoutRanges)
{
    struct Case {
        const char* timeout;
        const char* editing;
        bool accepted;
    };
    // Walks the edges: the first time-out is refused at 999 and 1000000 and taken at 1000 and
    // 999999, while the editing time-out may be 0 but not -1. Text that is no number is refused as
    // well.
    const Case cases[] = {{"999", "0", false}, {"1000", "0", true}, {"999999", "999999", true},
                          {"1000000", "0", false}, {"5000", "-1", false}, {"abc", "0", false}};
    for (const Case& c : cases) {
        // An accepted case writes the profile from which the next dialog starts, so both fields
        // are typed anew in each round.
        COpenDatasetDlg d;
        d.Start();
        messages().clear();
        type(d, 30654, c.timeout);
        type(d, 30656, c.editing);
        EXPECT_EQ(d.TryAccept(), c.accepted) << c.timeout << " " << c.editing;
        // A message must appear exactly when the values are refused: the list is empty if and only
        // if the case is accepted.
        EXPECT_EQ(messages().empty(), c.accepted) << c.timeout << " " << c.editing;
    }
}

TEST_F(OpenDataset, WhereClauseFilesAndPropertyMode)
{
    const auto dir = vortana::DataFolder();
    const std::string three = (dir / "three.sqw").string();
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream(three) << "A = 1\nAND B = 2\nAND C = 3\n";
    const std::string longFile = (dir / "long.sqw").string();
    std::ofstream(longFile) << std::string(5000, 'x');
    COpenDatasetDlg d;
    d.Start();
    ASSERT_TRUE(d.LoadWhereClause(QString::fromStdString(three)));
    // Line breaks inside the clause are kept; the one that ends the file is not.
    EXPECT_EQ(d.whereClause.toStdString(), "A = 1\nAND B = 2\nAND C = 3");
    ASSERT_TRUE(d.LoadWhereClause(QString::fromStdString(longFile)));
    // A line too long for one piece is broken up: 5000 characters become 2046, 2046 and 908.
    const QStringList pieces = d.whereClause.split('\n');
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0].size(), 2046);
    EXPECT_EQ(pieces[2].size(), 5000 - 2 * 2046);
    EXPECT_FALSE(d.LoadWhereClause(QString::fromStdString((dir / "none.sqw").string())));

    COrbalDatasetInfo info;
    info.SourceType = 3;
    info.SQLServerName = "srv";
    info.SQLDatabaseName = "db";
    info.SQLUserID = "u";
    info.SQLPassword = "p";
    info.FeatureClass = "roads";
    info.Timeout = 2000;
    COpenDatasetDlg property;
    // The description has to be set before Start(), which builds the controls from it. The
    // time-out of 2000 differs from the default 10000, so finding it shows that the value came
    // from the description; the password is taken over here too.
    property.SetInfo(info);
    property.Start();
    EXPECT_EQ(property.tab, 3);
    EXPECT_EQ(property.user, "u");
    EXPECT_EQ(property.password, "p");
    EXPECT_EQ(property.timeout, 2000);
}

TEST_F(OpenDataset, FeatureClassChooser)
{
    // With no names the chooser still starts, with an empty list and an empty description.
    CFeatureClassDlg empty;
    empty.Start();
    EXPECT_EQ(empty.windowTitle().toStdString(), "Seleziona la Feature Class...");
    EXPECT_EQ(qobject_cast<QComboBox*>(empty.Control(30639))->count(), 0);
    EXPECT_TRUE(qobject_cast<QLabel*>(empty.Control(30601))->text().isEmpty());

    CFeatureClassDlg d;
    d.m_Names.Add("zeta");
    d.m_Descriptions.Add("last");
    d.m_Names.Add("alpha");
    d.m_Descriptions.Add("first");
    d.Start();
    auto* combo = qobject_cast<QComboBox*>(d.Control(30639));
    EXPECT_EQ(combo->itemText(0).toStdString(), "zeta") << "in the given order";
    EXPECT_EQ(d.Chosen().toStdString(), "zeta");
    EXPECT_EQ(qobject_cast<QLabel*>(d.Control(30601))->text().toStdString(), "last");
    // Changing the entry must also change the description, which is found by the same index as the
    // name.
    combo->setCurrentIndex(1);
    EXPECT_EQ(qobject_cast<QLabel*>(d.Control(30601))->text().toStdString(), "first");
    EXPECT_EQ(d.Chosen().toStdString(), "alpha");
}

TEST_F(OpenDataset, FacadeRunsTheInstalledDialog)
{
    QzorxInstallOpenDatasetDialog();
    // OpenDialog() blocks in the dialog's own event loop, so the closing is queued beforehand and
    // runs once that loop turns. Rejecting the dialog makes OpenDialog() return 0.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<COpenDatasetDlg*>(w)) dlg->reject();
    });
    COrbalDataset dataset;
    COrbalDatasetInfo info;
    EXPECT_EQ(dataset.OpenDialog(info), 0);
    // Takes the process-wide hook out again, so later code does not open a dialog.
    Orbal_SetOpenDatasetDialogHook(nullptr);
}

// Without a lister of its own the dialog lists an Access GeoDatabase through
// the library: the registered classes, sorted, with description and count.
TEST_F(OpenDataset, AccessGeoDatabaseListsItsFeatureClasses)
{
    // The process id in the name keeps two runs at the same time from using one file.
    const std::string mdb = (std::filesystem::temp_directory_path() /
                             ("openmdb-" + std::to_string(::getpid()) + ".mdb")).string();
    std::filesystem::remove(mdb);
    const CGeoDatabaseConnectInfo info(mdb.c_str(), 10000);
    ASSERT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
    CGeoDatabaseConnection* w = GeoDatabaseOpenConnection(info, 3);
    ASSERT_NE(w, nullptr);
    // Creates a table with one row and registers it in the two GDB tables. That single row gives
    // the count of 1 expected below, although its shape is NULL.
    for (const char* sql :
         {"CREATE TABLE [Wells] ([OBJECTID] int NOT NULL, [SHAPE] image NULL)", "INSERT INTO [Wells] VALUES (1, NULL)",
          "INSERT INTO [GDB_GeomColumns] VALUES ('Wells', 'SHAPE', 1, 0, 0, 1, 1, 0, 0, 10, 1, 0, 0)",
          "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'Wells', '{c}')"})
        EXPECT_TRUE(GeoDatabaseExecute(w->m_Connection, sql)) << sql;
    // The rows must be committed and the connection closed before the dialog lists the file
    // through a connection of its own.
    w->m_Connection.CommitTrans();
    GeoDatabaseCloseConnection(w);
    CStringArray names, descriptions;
    // Asks the library directly first, so a fault in the listing is not mistaken for one in the
    // dialog.
    ASSERT_EQ(CGeoDatabaseUtility::ListFeatureClass(info, names, descriptions), 1);
    ASSERT_EQ(names.GetSize(), 1);

    COpenDatasetDlg d;
    d.Start();
    qobject_cast<QTabBar*>(d.Control(30640))->setCurrentIndex(2);
    type(d, 30607, QString::fromStdString(mdb));
    qobject_cast<QPushButton*>(d.Control(30603))->click();
    auto* combo = qobject_cast<QComboBox*>(d.Control(30635));
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentText().toStdString(), "Wells");
    EXPECT_EQ(qobject_cast<QLabel*>(d.Control(30637))->text().toStdString(), "Numero 1 feature presenti");
    GeoDatabaseCloseAllConnections();
    std::filesystem::remove(mdb);
}

// A GeoDatabase reader opened without a class name asks through the
// installed feature-class dialog: OK gives back the chosen name, Cancel 0.
TEST_F(OpenDataset, ReaderAsksForTheFeatureClassThroughTheDialog)
{
    const std::string mdb = (std::filesystem::temp_directory_path() /
                             ("choosemdb-" + std::to_string(::getpid()) + ".mdb")).string();
    std::filesystem::remove(mdb);
    CGeoDatabaseConnectInfo info(mdb.c_str(), 10000);
    ASSERT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
    CGeoDatabaseConnection* w = GeoDatabaseOpenConnection(info, 3);
    ASSERT_NE(w, nullptr);
    for (const char* sql :
         {"CREATE TABLE [Wells] ([OBJECTID] int NOT NULL, [SHAPE] image NULL)",
          "CREATE TABLE [Roads] ([OBJECTID] int NOT NULL, [SHAPE] image NULL)",
          "INSERT INTO [GDB_GeomColumns] VALUES ('Wells', 'SHAPE', 1, 0, 0, 1, 1, 0, 0, 10, 1, 0, 0)",
          "INSERT INTO [GDB_GeomColumns] VALUES ('Roads', 'SHAPE', 3, 0, 0, 1, 1, 0, 0, 10, 1, 0, 0)",
          "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'Wells', '{c}')",
          "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (2, 'Roads', '{c}')"})
        EXPECT_TRUE(GeoDatabaseExecute(w->m_Connection, sql)) << sql;
    w->m_Connection.CommitTrans();
    GeoDatabaseCloseConnection(w);

    QzorxInstallFeatureClassChooser();
    // Cancel comes first, then OK. Each round has its own timer, reader and empty name, so nothing
    // chosen in one reaches the other.
    for (bool accept : {false, true}) {
        QTimer::singleShot(0, [accept] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dlg = qobject_cast<CFeatureClassDlg*>(top)) {
                    auto* combo = qobject_cast<QComboBox*>(dlg->Control(30639));
                    // Picks the second entry, not the one preselected, so getting Wells back shows
                    // that the choice was used.
                    combo->setCurrentIndex(1);  // sorted: Roads, Wells
                    accept ? dlg->accept() : dlg->reject();
                }
        });
        CGeoDatabaseReader reader;
        CString name;
        EXPECT_EQ(reader.Open(info, name), accept ? TRUE : FALSE);
        EXPECT_EQ(name.str(), accept ? "Wells" : "");
        if (accept) {
            // Wells was registered with geometry type 1 and Roads with 3, so a point type confirms
            // that the reader opened the chosen class.
            EXPECT_EQ(reader.GetFeatureType(), FEATURE_POINT);
        }
    }
    GeoDatabaseSetFeatureClassChooser(nullptr);
    GeoDatabaseCloseAllConnections();
    std::filesystem::remove(mdb);
}
