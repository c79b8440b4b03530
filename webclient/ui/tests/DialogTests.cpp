// The web map client's dialogs, driven inside their modal loops against the
// stand-in web GIS server (and a raw loopback server for malformed answers).
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "HttpTestServer.h"
#include "QzwebCliUi.h"
#include "SortListCtrl.h"
#include "StandInShapes.h"
#include "WebClientDlgs.h"
#include "WebGisServer.h"

namespace fs = std::filesystem;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;
using vortana::webgis::WebGisServer;

namespace {

// Builds the one QApplication on first use and hands the same one back later. argc, name and argv
// are static because Qt keeps referring to them for as long as the application exists. The object
// is never deleted, so widgets of a later test can still rely on it.
QApplication* App()
{
    static int argc = 1;
    static char name[] = "webclient_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Runs body on the modal dialog once its loop runs; a dialog the body leaves
// open is closed with "Annulla". Counts the dialogs seen.
class DialogDriver {
public:
    // The exported calls block in the modal loop until their dialog closes, so the test's checks
    // have to run from inside that loop. Construct the driver before the call: its timer starts
    // here and first finds work once the call has put up a dialog.
    explicit DialogDriver(std::function<void(QDialog*)> body) : body_(std::move(body))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Ticks that come before a dialog is up, or between two dialogs, do nothing and leave
            // the timer running.
            if (!d) return;
            // The body may spin the event loop itself, through processEvents or QTest. With the
            // timer still running, a tick in there would start the body a second time on the same
            // dialog.
            timer_.stop();
            ++shown_;
            if (body_) body_(d);
            // Also the way out when an ASSERT ends the body early: without it the exported call
            // would wait in its loop and the test would hang.
            if (d->isVisible()) d->reject();
            // Polling goes on so that one driver can serve several dialogs in a row, as in
            // FailedRequestsLeaveEmptyListsAndDialogsStillOpen, where it sees two.
            timer_.start();
        });
        timer_.start();
    }
    int Shown() const { return shown_; }

private:
    std::function<void(QDialog*)> body_;
    QTimer timer_;
    int shown_ = 0;
};

// Looks a control up by class and object name together. The check is an EXPECT because an ASSERT
// can't be used in a function that returns a value; the failure message carries the name that was
// looked for.
template <class W>
W* Find(QDialog* d, const char* name)
{
    W* w = d->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The lookup goes through QTableView and then narrows with dynamic_cast, so it needs no Qt
// meta-object of CSortListCtrl's own. The theme and identify dialogs both name their list 29403,
// which lets one helper serve them; the project dialog has no such list.
CSortListCtrl* ListOf(QDialog* d)
{
    auto* list = dynamic_cast<CSortListCtrl*>(d->findChild<QTableView*>("29403"));
    EXPECT_NE(list, nullptr);
    return list;
}

// click() does nothing on a disabled button, so clicking "1" while it is off leaves the dialog
// open and the driver then rejects it. "1" accepts and "2" cancels.
void Click(QDialog* d, const char* id) { Find<QPushButton>(d, id)->click(); }

// Delivers the event directly, event filters included, and returns when it has been handled.
// Callers can check the reloaded list on the next line, and no window needs to hold the real
// keyboard focus.
void FocusOut(QWidget* w)
{
    QFocusEvent ev(QEvent::FocusOut);
    QApplication::sendEvent(w, &ev);
}

// Asks the list how it would lay out the cell and takes the picture number from that: 29204 for a
// visible theme, 29205 for a hidden one. The tests thus check what a row shows rather than the
// string behind it.
int CellBitmap(CSortListCtrl* list, int row, int column)
{
    QRect r;
    list->GetCellRect(row, column, r);
    return list->LayoutCell(row, column, r).bitmapId;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // Process id and test name together keep test processes that run at the same time out of
        // each other's folders.
        dir = fs::temp_directory_path() / ("wcui-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same process id would otherwise add stale files
        // to the LeftOver count.
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        // Has to exist before TMPDIR points at it, and TMPDIR has to be set before a dialog
        // creates its first answer file.
        fs::create_directories(dir / "tmp");
        // The dialogs' answer files go to a private folder under this one.
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        // Two closed rings split a 100 x 100 square: North covers y from 50 to 100, South y from 0
        // to 50. The themes regions and roads both draw on this file.
        writeShapes(dir / "data/regions.shp", SHP_POLYGON,
                    {{{0, 50}, {100, 50}, {100, 100}, {0, 100}, {0, 50}}, {{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}}},
                    {{"North", "N1"}, {"South", "S2"}}, {"NAME", "CODE"});
        // Roma at 20,20 is feature 1 and Bari at 80,30 is feature 2, the numbers the identify
        // tests expect. Roma's empty CODE is there to show how an empty attribute value is listed.
        writeShapes(dir / "data/towns.shp", SHP_POINT, {{{20, 20}}, {{80, 30}}}, {{"Roma", ""}, {"Bari", "BA"}},
                    {"NAME", "CODE"});
        // The projects are listed as zeta, Mid, alpha, which is neither their byte order nor their
        // order with case ignored, so a list left unsorted would be noticed. The three themes
        // stand under demo/Mid, the project used by the theme and identify tests. The temporary
        // stream closes at the end of this statement, so the file is complete before the server
        // starts.
        std::ofstream(dir / "webgis.txt") << "user|anna|secret\n"
                                             "project|demo/zeta|Last of all|gif\n"
                                             "project|demo/Mid|Capital first|gif\n"
                                             "theme|regions|Regioni d'Italia|data/regions.shp|3|1|0,160,0\n"
                                             "theme|roads||data/regions.shp|1|0|0,0,200\n"
                                             "theme|towns|Citta|data/towns.shp|7|1|200,0,0\n"
                                             "project|demo/alpha|First by letter|gif\n";
        server = std::make_unique<WebGisServer>(dir.string());
        // Ends the setup with the server's own error text, before host is read from a server that
        // did not start.
        ASSERT_TRUE(server->Ok()) << server->Error();
        host = server->Host();
    }
    void TearDown() override
    {
        // The server stops before the folder it works on is removed.
        server.reset();
        ::unsetenv("TMPDIR");
        fs::remove_all(dir);
    }
    // Answer files left in the private temporary folder.
    int LeftOver() const
    {
        int n = 0;
        // Only entries inside subfolders count. The private folder itself may stay behind without
        // being reported, and a file lying directly in tmp is not counted either.
        for (const auto& sub : fs::directory_iterator(dir / "tmp"))
            if (sub.is_directory())
                for (const auto& f : fs::directory_iterator(sub.path())) {
                    (void)f;
                    ++n;
                }
        return n;
    }
    // Counts the requests in the server's log whose path contains "projectlist"; each comparison
    // adds 0 or 1. Tests compare the number before and after an action to see whether the dialog
    // asked again.
    int ProjectListRequests() const
    {
        int n = 0;
        for (const auto& r : server->Requests()) n += r.path.find("projectlist") != std::string::npos;
        return n;
    }

    fs::path dir;
    std::unique_ptr<WebGisServer> server;
    std::string host;
};

// ------------------------------------------------------------ connection

TEST_F(DialogTest, ConnectionEmptyServerLoadsNothingAndKeepsOkOff)
{
    char srv[64] = "", user[64] = "anna", pwd[64] = "secret", project[64] = "demo/zeta";
    int32_t mode = 0;
    DialogDriver drive([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Apertura connessione con il server Nimbra..."));
        EXPECT_EQ(d->parentWidget(), nullptr);
        EXPECT_EQ(Find<QComboBox>(d, "29400")->count(), 0);
        EXPECT_FALSE(Find<QPushButton>(d, "1")->isEnabled());
        // View mode 0 belongs to radio button 29405 and view mode 1 to 29406.
        EXPECT_TRUE(Find<QRadioButton>(d, "29405")->isChecked());
        EXPECT_EQ(Find<QLineEdit>(d, "29306")->echoMode(), QLineEdit::Password);
        Click(d, "2");
    });
    // The split argument may be null, in which case nothing is handed back for it. A cancelled
    // dialog returns 0 and leaves the project buffer as it was.
    EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr), 0);
    EXPECT_EQ(drive.Shown(), 1);
    EXPECT_EQ(ProjectListRequests(), 0);
    EXPECT_STREQ(project, "demo/zeta");
}

TEST_F(DialogTest, ConnectionChoosesSmallestNameAndOkCopiesEverything)
{
    char srv[64], user[64] = "anna", pwd[64] = "secret", project[64] = "";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    int32_t mode = 0, split = 0;
    DialogDriver drive([&](QDialog* d) {
        auto* list = Find<QComboBox>(d, "29400");
        // A failing ASSERT leaves only this lambda, not the test. The driver then rejects the
        // dialog and the checks after the exported call still run.
        ASSERT_EQ(list->count(), 3);
        // Shown sorted with case ignored; the smallest in byte order is chosen.
        EXPECT_EQ(list->itemText(0), "demo/alpha");
        EXPECT_EQ(list->itemText(1), "demo/Mid");
        EXPECT_EQ(list->itemText(2), "demo/zeta");
        // With no project remembered the dialog picks one itself. 'M' is 77 and 'a' is 97, so
        // demo/Mid comes before demo/alpha in byte order although it stands second in the list.
        EXPECT_EQ(list->currentText(), "demo/Mid");
        EXPECT_EQ(Find<QLabel>(d, "29402")->text(), "Capital first");
        EXPECT_TRUE(Find<QPushButton>(d, "1")->isEnabled());
        // Another choice shows its own description.
        list->setCurrentIndex(2);
        EXPECT_EQ(Find<QLabel>(d, "29402")->text(), "Last of all");
        Find<QRadioButton>(d, "29406")->setChecked(true);
        Find<QCheckBox>(d, "29407")->setChecked(true);
        // Setting the text does not take the focus from the field, so the project list is not read
        // again for bruno, who is not in webgis.txt. The name goes back to the caller as typed.
        Find<QLineEdit>(d, "29300")->setText("bruno");
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, &split), 1);
    EXPECT_STREQ(srv, host.c_str());
    EXPECT_STREQ(user, "bruno");
    EXPECT_STREQ(pwd, "secret");
    EXPECT_STREQ(project, "demo/zeta");
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(split, 1);
    EXPECT_EQ(LeftOver(), 0);
}

TEST_F(DialogTest, ConnectionRememberedProjectGoneLeavesNoChoiceAndCancelKeepsBuffers)
{
    // demo/gone matches none of the three projects. The dialog then selects nothing instead of
    // falling back to the smallest name, and OK stays off until the user chooses.
    char srv[64], user[64] = "anna", pwd[64] = "secret", project[64] = "demo/gone";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    int32_t mode = 1, split = 1;
    DialogDriver drive([&](QDialog* d) {
        EXPECT_EQ(Find<QComboBox>(d, "29400")->count(), 3);
        EXPECT_EQ(Find<QComboBox>(d, "29400")->currentIndex(), -1);
        EXPECT_FALSE(Find<QPushButton>(d, "1")->isEnabled());
        EXPECT_EQ(Find<QLabel>(d, "29402")->text(), "");
        EXPECT_TRUE(Find<QCheckBox>(d, "29407")->isChecked());
        // The server text and the choice are changed before cancelling, so the string checks after
        // the call would notice if the dialog copied them back.
        Find<QLineEdit>(d, "29307")->setText("elsewhere");
        Find<QComboBox>(d, "29400")->setCurrentIndex(0);
        EXPECT_TRUE(Find<QPushButton>(d, "1")->isEnabled());
        Click(d, "2");
    });
    EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, &split), 0);
    EXPECT_STREQ(srv, host.c_str());
    EXPECT_STREQ(project, "demo/gone");
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(split, 1);
}

TEST_F(DialogTest, ConnectionRemembersProjectByPrefixCaseIgnored)
{
    // The remembered text is only the start of demo/zeta and in capitals. On OK the buffer gets
    // the full name as the server spells it, not the text that was passed in.
    char srv[64], user[64] = "anna", pwd[64] = "secret", project[64] = "DEMO/ZE";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    int32_t mode = 0;
    DialogDriver drive([&](QDialog* d) {
        EXPECT_EQ(Find<QComboBox>(d, "29400")->currentText(), "demo/zeta");
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr), 1);
    EXPECT_STREQ(project, "demo/zeta");
}

TEST_F(DialogTest, ConnectionReloadsOnButtonAndOnLeavingEachField)
{
    // The password is wrong on purpose, so the list starts empty. The request counts that follow
    // are running totals: 1 from opening, 2 after the password field, 4 after the user and server
    // fields, 5 after the button.
    char srv[64], user[64] = "anna", pwd[64] = "wrong", project[64] = "";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    int32_t mode = 0;
    DialogDriver drive([&](QDialog* d) {
        // A refused password gives an empty list.
        EXPECT_EQ(Find<QComboBox>(d, "29400")->count(), 0);
        EXPECT_EQ(ProjectListRequests(), 1);
        Find<QLineEdit>(d, "29306")->setText("secret");
        FocusOut(Find<QLineEdit>(d, "29306"));
        EXPECT_EQ(ProjectListRequests(), 2);
        EXPECT_EQ(Find<QComboBox>(d, "29400")->count(), 3);
        // Leaving a field reads the list again even when its text has not changed, so these two
        // calls add one request each.
        FocusOut(Find<QLineEdit>(d, "29300"));
        FocusOut(Find<QLineEdit>(d, "29307"));
        EXPECT_EQ(ProjectListRequests(), 4);
        Click(d, "29401");
        EXPECT_EQ(ProjectListRequests(), 5);
        // The choice survives a reload.
        Find<QComboBox>(d, "29400")->setCurrentIndex(2);
        Click(d, "29401");
        // The project passed in was empty, so a reload that forgot the selection would have gone
        // back to demo/Mid. Finding demo/zeta shows that the current choice is carried over.
        EXPECT_EQ(Find<QComboBox>(d, "29400")->currentText(), "demo/zeta");
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr), 1);
    EXPECT_STREQ(pwd, "secret");
    EXPECT_STREQ(project, "demo/zeta");
    EXPECT_EQ(LeftOver(), 0);
}

TEST_F(DialogTest, ConnectionClosingFromAFieldKeepsTheChoice)
{
    char srv[64], user[64] = "anna", pwd[64] = "secret", project[64] = "demo/zeta";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    int32_t mode = 0;
    int before = -1;
    DialogDriver drive([&](QDialog* d) {
        // This local hides the fixture's server member within the lambda. ProjectListRequests is a
        // member function and still reads the fixture's server.
        auto* server = Find<QLineEdit>(d, "29307");
        // A real focus is wanted here, not the FocusOut helper, so that closing the dialog takes
        // it away as it would for a user. Reading the list at that moment would ask a dead address
        // and lose the choice.
        server->setFocus();
        QApplication::processEvents();
        // The server goes away while the field still has the focus; Enter
        // closes with the choice made before.
        server->setText("127.0.0.1:1");
        before = ProjectListRequests();
        QTest::keyClick(server, Qt::Key_Return);
    });
    EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr), 1);
    // Lets events still queued from the closing run before the requests are counted.
    QApplication::processEvents();
    EXPECT_EQ(ProjectListRequests(), before);
    EXPECT_STREQ(srv, "127.0.0.1:1");
    EXPECT_STREQ(project, "demo/zeta");
}

TEST_F(DialogTest, ConnectionViewModeNoneChecksNoRadioAndWritesItBack)
{
    char srv[64], user[64] = "anna", pwd[64] = "secret", project[64] = "";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    // -1 stands for no view mode. It is also what a QButtonGroup reports when none of its buttons
    // is checked, so the value makes the round trip unchanged.
    int32_t mode = -1;
    {
        // The inner block ends this driver before drive2 is made. Two living drivers would both
        // poll for the modal dialog and both act on it.
        DialogDriver drive([&](QDialog* d) {
            EXPECT_FALSE(Find<QRadioButton>(d, "29405")->isChecked());
            EXPECT_FALSE(Find<QRadioButton>(d, "29406")->isChecked());
            Click(d, "1");
        });
        EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr), 1);
        EXPECT_EQ(mode, -1);
    }
    mode = 1;
    int32_t split = 7;
    DialogDriver drive2([&](QDialog* d) {
        EXPECT_TRUE(Find<QRadioButton>(d, "29406")->isChecked());
        Find<QRadioButton>(d, "29405")->setChecked(true);
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, &split), 1);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(split, 1);  // any non-zero value checks the box
}

TEST_F(DialogTest, ConnectionSizedCutsTextsThatDoNotFit)
{
    // The password fills its buffer exactly.
    char srv[64], user[64] = "anna", pwd[7] = "secret", project[4] = "";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    int32_t mode = 0;
    // Both members are char arrays, so after follows buf without a gap. A write past the four
    // bytes would change the '#' characters checked below.
    struct {
        char buf[4];
        char after[4];
    } p{{0}, {'#', '#', '#', '#'}};
    {
        DialogDriver drive([&](QDialog* d) {
            Find<QComboBox>(d, "29400")->setCurrentIndex(0);  // demo/alpha
            Click(d, "1");
        });
        // OK was pressed, but demo/alpha has ten characters and the buffer four bytes. It receives
        // "dem" and the terminator, and -1 tells the caller that a text was cut. The other buffers
        // are still filled in full.
        EXPECT_EQ(QzwebCli_DialogProjectSized(srv, sizeof srv, user, sizeof user, pwd, sizeof pwd, p.buf, 4, &mode,
                                              nullptr),
                  -1);
    }
    EXPECT_STREQ(p.buf, "dem");
    EXPECT_EQ(std::string(p.after, 4), "####");
    EXPECT_STREQ(pwd, "secret");
    EXPECT_STREQ(user, "anna");
    EXPECT_STREQ(srv, host.c_str());
    // Everything fits: 1.
    DialogDriver drive2([&](QDialog* d) { Click(d, "1"); });
    // An empty project lets the dialog choose demo/Mid again, whose eight characters fit easily.
    char big[32] = "";
    EXPECT_EQ(QzwebCli_DialogProjectSized(srv, sizeof srv, user, sizeof user, pwd, sizeof pwd, big, sizeof big, &mode,
                                          nullptr),
              1);
    EXPECT_STREQ(big, "demo/Mid");
    (void)project;
}

// ---------------------------------------------------------------- themes

TEST_F(DialogTest, ThemesAllVisibleFromEmptyStringAndOkPadsOne)
{
    // A theme without a character of its own in the string counts as visible, so an empty string
    // shows all three rows as on.
    char vis[16] = "";
    DialogDriver drive([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Selezione dei temi visibili..."));
        EXPECT_EQ(Find<QLabel>(d, "29202")->text(), QString::fromUtf8("Seleziona i temi visibilii:"));
        auto* list = ListOf(d);
        ASSERT_EQ(list->GetItemCount(), 3);
        EXPECT_TRUE(list->IsOlderForm());
        EXPECT_TRUE(list->IsGridMode());
        // Column widths are fractions of the dialog's width, cut to whole pixels. The three add up
        // to 98 percent.
        const int w = d->width();
        EXPECT_EQ(list->GetColumnWidth(0), static_cast<int>(w * 0.1));
        EXPECT_EQ(list->GetColumnWidth(1), static_cast<int>(w * 0.44));
        EXPECT_EQ(list->GetColumnWidth(2), static_cast<int>(w * 0.44));
        EXPECT_EQ(list->GetColumnHeading(0), "On");
        EXPECT_EQ(list->GetColumnHeading(1), "Tema");
        EXPECT_EQ(list->GetColumnHeading(2), "Descrizione");
        EXPECT_EQ(list->GetColumnFormat(0), LVCFMT_CENTER);
        EXPECT_EQ(list->GetItemText(0, 1), "regions");
        EXPECT_EQ(list->GetItemText(0, 2), "Regioni d'Italia");
        // The theme roads has no description in webgis.txt; the cell gets a single blank instead
        // of an empty text.
        EXPECT_EQ(list->GetItemText(1, 2), " ");  // empty description
        for (int r = 0; r < 3; ++r) EXPECT_EQ(CellBitmap(list, r, 0), 29204) << r;
        EXPECT_EQ(Find<QLineEdit>(d, "29307")->text().toStdString(), host);
        EXPECT_EQ(Find<QLineEdit>(d, "29311")->text(), "demo/Mid");
        EXPECT_EQ(Find<QLineEdit>(d, "29300")->text(), "anna");
        EXPECT_TRUE(Find<QLineEdit>(d, "29300")->isReadOnly());
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogTheme(host.c_str(), "anna", "secret", "demo/Mid", vis), 1);
    // Three rows give four characters: one for each row, then a '1' that OK adds behind the last.
    EXPECT_STREQ(vis, "1111");
    EXPECT_EQ(LeftOver(), 0);
}

TEST_F(DialogTest, ThemesDoubleClickTogglesAndHeaderKeepsOrder)
{
    // Only the first two of the three themes have a character here: the first is on, the second
    // off.
    char vis[16] = "10";
    DialogDriver drive([&](QDialog* d) {
        auto* list = ListOf(d);
        ASSERT_EQ(list->GetItemCount(), 3);
        EXPECT_EQ(CellBitmap(list, 0, 0), 29204);
        EXPECT_EQ(CellBitmap(list, 1, 0), 29205);
        EXPECT_EQ(CellBitmap(list, 2, 0), 29204);  // past the end: visible
        // No selection: toggling changes nothing.
        list->DeselectAll();
        // ToggleSelected and Visibility belong to the dialog class and can't be reached through a
        // control, hence the cast.
        auto* themes = dynamic_cast<qzwebui::CThemeDlg*>(d);
        ASSERT_NE(themes, nullptr);
        // Visibility returns a reference to the dialog's own string. A copy is needed, or the
        // comparison below would hold the string against itself.
        const std::string before = themes->Visibility();
        themes->ToggleSelected();
        EXPECT_EQ(themes->Visibility(), before);
        EXPECT_EQ(CellBitmap(list, 1, 0), 29205);
        // No selection: a double click on empty space changes nothing.
        list->DeselectAll();
        // Three pixels above the lower edge of the viewport lies below the last of the three rows,
        // so the point hits no cell.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
        EXPECT_EQ(CellBitmap(list, 0, 0), 29204);
        // A double click on the third row hides it.
        QRect cell;
        ASSERT_TRUE(list->GetCellRect(2, 1, cell));
        // Toggling works on the selected row, so a plain click selects the row before the double
        // click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        EXPECT_EQ(CellBitmap(list, 2, 0), 29205);
        // A header click sorts nothing.
        const QRect head(list->horizontalHeader()->sectionViewportPosition(1), 0,
                         list->horizontalHeader()->sectionSize(1), list->horizontalHeader()->height());
        // Clicked twice because the names already stand in ascending order: one ascending sort
        // would change nothing to see, while a second click that turned the order round would.
        QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {}, head.center());
        QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {}, head.center());
        EXPECT_EQ(list->GetItemText(0, 1), "regions");
        EXPECT_EQ(list->GetItemText(1, 1), "roads");
        EXPECT_EQ(list->GetItemText(2, 1), "towns");
        bool ascending = false;
        int priority = 0;
        // False means that column 1 takes no part in a sort, which the unchanged row order alone
        // would not prove.
        EXPECT_FALSE(list->SortHeader()->GetSortColumn(1, ascending, priority));
        // The second row shows again.
        QRect second;
        ASSERT_TRUE(list->GetCellRect(1, 1, second));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
        EXPECT_EQ(CellBitmap(list, 1, 0), 29204);
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogTheme(host.c_str(), "anna", "secret", "demo/Mid", vis), 1);
    // From "10", the second theme was switched on and the third off, giving 1, 1, 0, and OK added
    // the closing '1'.
    EXPECT_STREQ(vis, "1101");
}

TEST_F(DialogTest, ThemesAllAndNoneSetEveryRowAndCancelKeepsString)
{
    char vis[16] = "010";
    {
        DialogDriver drive([&](QDialog* d) {
            auto* list = ListOf(d);
            // The buttons share their numbers with the pictures: 29205 hides all rows and 29204
            // shows them all, so each click should fill column 0 with the picture of the same
            // number.
            Click(d, "29205");
            for (int r = 0; r < 3; ++r) EXPECT_EQ(CellBitmap(list, r, 0), 29205);
            Click(d, "29204");
            for (int r = 0; r < 3; ++r) EXPECT_EQ(CellBitmap(list, r, 0), 29204);
            // The rows are left hidden before cancelling, a state that differs from "010", so a
            // string copied back despite the cancel would show.
            Click(d, "29205");
            Click(d, "2");
        });
        EXPECT_EQ(QzwebCli_DialogTheme(host.c_str(), "anna", "secret", "demo/Mid", vis), 0);
        EXPECT_STREQ(vis, "010");
    }
    // Starts from the "010" that the cancelled dialog left in place. Hiding all rows gives "000",
    // and the added character makes it "0001".
    DialogDriver drive2([&](QDialog* d) {
        Click(d, "29205");
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogTheme(host.c_str(), "anna", "secret", "demo/Mid", vis), 1);
    // The padding character past the last row stays as padded.
    EXPECT_STREQ(vis, "0001");
}

TEST_F(DialogTest, ThemesSizedCutsTheString)
{
    struct {
        char buf[3];
        char after[2];
    } v{{0}, {'#', '#'}};
    {
        DialogDriver drive([&](QDialog* d) { Click(d, "1"); });
        // The full result would be "1111". Three bytes hold "11" and the terminator, and -1
        // reports the cut even though the dialog was accepted.
        EXPECT_EQ(QzwebCli_DialogThemeSized(host.c_str(), "anna", "secret", "demo/Mid", v.buf, 3), -1);
    }
    EXPECT_STREQ(v.buf, "11");
    EXPECT_EQ(std::string(v.after, 2), "##");
    char big[8] = "";
    DialogDriver drive2([&](QDialog* d) { Click(d, "1"); });
    EXPECT_EQ(QzwebCli_DialogThemeSized(host.c_str(), "anna", "secret", "demo/Mid", big, sizeof big), 1);
    EXPECT_STREQ(big, "1111");
}

// -------------------------------------------------------------- identify

TEST_F(DialogTest, IdentifyShowsFeatureAndAttributes)
{
    DialogDriver drive([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Feature identificata..."));
        EXPECT_EQ(Find<QLineEdit>(d, "29308")->text(), "towns");
        EXPECT_EQ(Find<QLineEdit>(d, "29312")->text(), "POINT");
        EXPECT_EQ(Find<QLineEdit>(d, "29301")->text(), "1");
        EXPECT_EQ(Find<QLineEdit>(d, "29311")->text(), "demo/Mid");
        EXPECT_EQ(Find<QPushButton>(d, "1")->text(), "Chiudi");
        auto* list = ListOf(d);
        const int w = d->width();
        EXPECT_EQ(list->GetColumnWidth(0), static_cast<int>(w * 0.3));
        EXPECT_EQ(list->GetColumnWidth(1), static_cast<int>(w * 0.66));
        EXPECT_EQ(list->GetColumnHeading(0), "Attributo");
        EXPECT_EQ(list->GetColumnHeading(1), "Valore");
        ASSERT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetItemText(0, 0), "NAME");
        EXPECT_EQ(list->GetItemText(0, 1), "Roma");
        EXPECT_EQ(list->GetItemText(1, 0), "CODE");
        EXPECT_EQ(list->GetItemText(1, 1), " ");  // empty value
        // Each row carries its own index as item data, so the second attribute has 1.
        EXPECT_EQ(list->GetItemData(1), 1u);
        Click(d, "1");
    });
    // The point 20,20 is Roma's position. The South polygon covers it too and its themes are
    // switched on by "111", yet the answer is the town.
    EXPECT_EQ(QzwebCli_DialogIdentify(host.c_str(), "demo/Mid", "anna", "secret", 20, 20, 100, 100, 0, 0, 100, 100,
                                      "111"),
              1);
    EXPECT_EQ(drive.Shown(), 1);
    EXPECT_EQ(LeftOver(), 0);
}

TEST_F(DialogTest, IdentifyMissShowsNothing)
{
    // Without a body the driver still counts and closes whatever appears, so an unexpected dialog
    // fails the Shown check instead of blocking the test.
    DialogDriver drive(nullptr);
    // y = 200 lies outside the 0 to 100 extent, and "001" leaves only the towns on. The second
    // call fails for another reason: the project does not exist. Both return 0.
    EXPECT_EQ(QzwebCli_DialogIdentify(host.c_str(), "demo/Mid", "anna", "secret", 55, 200, 100, 100, 0, 0, 100, 100,
                                      "001"),
              0);
    EXPECT_EQ(QzwebCli_DialogIdentify(host.c_str(), "demo/none", "anna", "secret", 20, 20, 100, 100, 0, 0, 100, 100,
                                      "111"),
              0);
    EXPECT_EQ(drive.Shown(), 0);
    EXPECT_EQ(LeftOver(), 0);
}

// What the callback was told, how often it was called and what it should answer. The callback has
// no argument for a context pointer, so this has to be kept in a global.
struct Found {
    std::string theme, type;
    int32_t id = 0;
    int calls = 0;
    int32_t answer = 0;
};
Found g_found;
// Copies the two texts into strings, so the checks made after the exported call do not depend on
// the pointers still being valid. The returned answer decides whether the identify dialog opens.
int32_t OnFound(const char* theme, const char* type, int32_t id)
{
    g_found.theme = theme;
    g_found.type = type;
    g_found.id = id;
    ++g_found.calls;
    return g_found.answer;
}

TEST_F(DialogTest, IdentifyExCallbackDecides)
{
    // The record outlives a single test, so it is cleared first. This also sets answer to 0.
    g_found = {};
    DialogDriver drive([&](QDialog* d) { Click(d, "1"); });
    EXPECT_EQ(QzwebCli_DialogIdentifyEx(host.c_str(), "demo/Mid", "anna", "secret", 80, 30, 100, 100, 0, 0, 100, 100,
                                        "111", OnFound),
              1);
    // With the answer 0 the dialog stays away, but the call still returns 1 because a feature was
    // found. After the answer changes to 1 the same request opens it.
    EXPECT_EQ(drive.Shown(), 0);
    EXPECT_EQ(g_found.calls, 1);
    EXPECT_EQ(g_found.theme, "towns");
    EXPECT_EQ(g_found.type, "POINT");
    EXPECT_EQ(g_found.id, 2);
    g_found.answer = 1;
    EXPECT_EQ(QzwebCli_DialogIdentifyEx(host.c_str(), "demo/Mid", "anna", "secret", 80, 30, 100, 100, 0, 0, 100, 100,
                                        "111", OnFound),
              1);
    EXPECT_EQ(drive.Shown(), 1);
    EXPECT_EQ(g_found.calls, 2);
    EXPECT_EQ(LeftOver(), 0);
}

// ------------------------------------------------- answers of any shape

class RawServerTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // The handler reads the three texts when a request arrives, not now. A test can therefore
        // set them after SetUp and change them between calls.
        raw = std::make_unique<HttpTestServer>([this](const HttpRequest& r) {
            HttpReply reply;
            reply.headers.push_back({"Content-type", "text/plain"});
            // The project list is recognised by its path and the theme list by its command. Any
            // other request gets the identify answer.
            if (r.path.find("projectlist") != std::string::npos) reply.body = projects;
            else if (r.query.find("cmd=ltem") != std::string::npos) reply.body = themes;
            else reply.body = identify;
            return reply;
        });
        rawHost = "127.0.0.1:" + std::to_string(raw->Port());
    }
    void TearDown() override
    {
        // The handler uses members of this object, so the raw server ends before the rest is taken
        // down.
        raw.reset();
        DialogTest::TearDown();
    }
    std::unique_ptr<HttpTestServer> raw;
    std::string rawHost, projects, themes, identify;
};

TEST_F(RawServerTest, CountsBeyondTheLinesLongLinesAndEmptyDescriptions)
{
    // 1,500 characters exceed the 1,022 the reader takes at a time, which leaves 1,500 - 1,022 =
    // 478 for the next read.
    const std::string longName(1500, 'q');
    projects = "999999999\nshort\n\n1\n2\n3\n4\n5\n6\n7\n8\n9\n" + longName + "\nlast description";
    // Two billion themes are claimed and only A arrives, with an empty description.
    themes = "2000000000\nA\n1\n\n0 0 1\n2\nf1\nf2\n999\nx\n";
    // A hit on theme T of type ARC whose number does not fit 32 bits. A thousand attributes are
    // claimed, but only the name "only" follows, without a value.
    identify = "1\nT\nARC\n99999999999\n1000\nonly\n";
    char srv[64], user[64] = "u", pwd[64] = "p", project[2048] = "";
    std::snprintf(srv, sizeof srv, "%s", rawHost.c_str());
    int32_t mode = 0;
    {
        DialogDriver drive([&](QDialog* d) {
            auto* list = Find<QComboBox>(d, "29400");
            // "short" (empty description), then the long line read in two
            // parts: 1,022 characters as the name, the rest as its
            // description; the nine lines to skip run out at the end.
            ASSERT_EQ(list->count(), 2);
            EXPECT_EQ(list->currentText(), QString(1022, 'q'));  // smallest in byte order
            EXPECT_EQ(Find<QLabel>(d, "29402")->text(), QString(478, 'q'));
            list->setCurrentIndex(list->findText("short"));
            EXPECT_EQ(Find<QLabel>(d, "29402")->text(), "");
            Click(d, "1");
        });
        EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr), 1);
        EXPECT_STREQ(project, "short");
    }

    char vis[64] = "0";
    {
    DialogDriver drive2([&](QDialog* d) {
        auto* list = ListOf(d);
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 1), "A");
        EXPECT_EQ(list->GetItemText(0, 2), " ");
        EXPECT_EQ(CellBitmap(list, 0, 0), 29205);
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogTheme(srv, "u", "p", "x", vis), 1);
    // Padded past the rows that arrived, not to the count claimed.
    EXPECT_STREQ(vis, "01");
    }

    g_found = {};
    // The callback has to answer 1 here, or the list with the incomplete attribute would never be
    // shown.
    g_found.answer = 1;
    DialogDriver drive3([&](QDialog* d) {
        auto* list = ListOf(d);
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 0), "only");
        EXPECT_EQ(list->GetItemText(0, 1), " ");
        Click(d, "1");
    });
    EXPECT_EQ(QzwebCli_DialogIdentifyEx(srv, "x", "u", "p", 1, 1, 10, 10, 0, 0, 10, 10, "", OnFound), 1);
    EXPECT_EQ(g_found.id, INT32_MAX);  // out of range: the largest value
    EXPECT_EQ(g_found.type, "ARC");
    EXPECT_EQ(LeftOver(), 0);
}

TEST_F(RawServerTest, IdentifyFirstLineOtherThanOneOrMissingThemeShowsNothing)
{
    DialogDriver drive(nullptr);
    g_found = {};
    // The answers try a first line of 0, of 2, of something that is no number, an empty body, and
    // a proper 1 with nothing after it. In each case the call returns 0 before the callback is
    // asked.
    for (const char* answer : {"0\nT\nARC\n1\n0\n", "2\nT\nARC\n1\n0\n", "x\n", "", "1\n"}) {
        identify = answer;
        EXPECT_EQ(QzwebCli_DialogIdentifyEx(rawHost.c_str(), "x", "u", "p", 1, 1, 10, 10, 0, 0, 10, 10, "", OnFound), 0)
            << answer;
    }
    EXPECT_EQ(g_found.calls, 0);
    EXPECT_EQ(drive.Shown(), 0);
    EXPECT_EQ(LeftOver(), 0);
}

TEST_F(RawServerTest, FailedRequestsLeaveEmptyListsAndDialogsStillOpen)
{
    // A port nobody listens on.
    int port = raw->Port();
    // The port number was read before this; ending the server frees the port, so connections to it
    // are refused.
    raw.reset();
    const std::string dead = "127.0.0.1:" + std::to_string(port);
    char srv[64], user[64] = "u", pwd[64] = "p", project[64] = "keep";
    std::snprintf(srv, sizeof srv, "%s", dead.c_str());
    int32_t mode = 0;
    // One driver serves both dialogs and tells them apart by the combo box 29400, which only the
    // project dialog has. That dialog is left open on purpose, since its OK button is off, and the
    // driver cancels it.
    DialogDriver drive([&](QDialog* d) {
        if (auto* c = d->findChild<QComboBox*>("29400")) {
            EXPECT_EQ(c->count(), 0);
            EXPECT_FALSE(Find<QPushButton>(d, "1")->isEnabled());
        } else {
            EXPECT_EQ(ListOf(d)->GetItemCount(), 0);
            Click(d, "1");
        }
    });
    EXPECT_EQ(QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr), 0);
    EXPECT_STREQ(project, "keep");
    char vis[8] = "01";
    // The theme dialog can be accepted with an empty list, so this returns 1, while the project
    // dialog above could only be cancelled.
    EXPECT_EQ(QzwebCli_DialogTheme(dead.c_str(), "u", "p", "x", vis), 1);
    EXPECT_STREQ(vis, "01");  // nothing listed: nothing padded
    EXPECT_EQ(QzwebCli_DialogIdentify(dead.c_str(), "x", "u", "p", 1, 1, 10, 10, 0, 0, 10, 10, ""), 0);
    // The project and theme dialogs opened despite the dead server. Identify got no feature to
    // show and opened none.
    EXPECT_EQ(drive.Shown(), 2);
    EXPECT_EQ(LeftOver(), 0);
}

// Controls sit where the dialog-unit layouts put them, with the dialog font's
// base units; the dialogs have the layouts' sizes.
TEST_F(DialogTest, ControlsFollowTheDialogUnitLayouts)
{
    struct Place {
        const char* id;
        int x, y, w, h;
    };
    // The expected places are computed from the font in use, so the test holds for any font. With
    // a character width of 8 and a line height of 16, x = 45 becomes 45 * 8 / 4 = 90 pixels and y
    // = 8 becomes 8 * 16 / 8 = 16.
    const qzwebui::DialogUnits du(QApplication::font());
    EXPECT_EQ(du.baseX, QFontMetrics(QApplication::font()).averageCharWidth());
    EXPECT_EQ(du.baseY, QFontMetrics(QApplication::font()).height());
    // Takes the dialog's size in dialog units, then number, x, y, width and height for each
    // control. A missing control ends the check for this dialog only.
    auto check = [&](QDialog* d, int cx, int cy, std::initializer_list<Place> places) {
        EXPECT_EQ(d->size(), QSize(du.X(cx), du.Y(cy)));
        for (const Place& p : places) {
            auto* w = d->findChild<QWidget*>(QString::fromLatin1(p.id));
            ASSERT_NE(w, nullptr) << p.id;
            const QRect want = du.Map(p.x, p.y, p.w, p.h);
            EXPECT_EQ(w->pos(), want.topLeft()) << p.id;
            EXPECT_EQ(w->width(), want.width()) << p.id;
            // The combo box's layout height of 164 units would end at 87 + 164 = 251, below the
            // 197 units of the dialog, so it can't be the height of the closed box. Only position
            // and width are compared.
            if (std::string(p.id) != "29400") {
                EXPECT_EQ(w->height(), want.height()) << p.id;
            }
        }
    };
    char srv[64], user[64] = "anna", pwd[64] = "secret", project[64] = "";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    int32_t mode = 0;
    {
        DialogDriver drive([&](QDialog* d) {
            check(d, 235, 197,
                  {{"29300", 45, 8, 80, 12}, {"29306", 45, 29, 80, 12}, {"29307", 45, 51, 183, 12},
                   {"29400", 45, 87, 183, 164}, {"29401", 143, 72, 85, 14}, {"29402", 45, 103, 183, 21},
                   {"29405", 74, 124, 53, 17}, {"29406", 131, 124, 97, 17}, {"29407", 7, 149, 221, 10},
                   {"1", 7, 176, 70, 14}, {"2", 80, 176, 69, 14}});
            EXPECT_EQ(Find<QPushButton>(d, "29401")->text(), "Aggiorna lista progetti");
            EXPECT_EQ(Find<QCheckBox>(d, "29407")->text(),
                      QString::fromUtf8("Richiedi i dati in modalità \"TwinFlow\" (raster e vettoriale separati)"));
        });
        QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr);
        // The body leaves the dialog open and the call's result is not used, so this count is what
        // proves that the checks ran at all.
        EXPECT_EQ(drive.Shown(), 1);
    }
    {
        char vis[8] = "";
        DialogDriver drive([&](QDialog* d) {
            // The numbers 29307, 29311 and 29300 occur in more than one dialog at different
            // places, so each dialog needs its own table.
            check(d, 235, 223,
                  {{"29202", 5, 10, 81, 8}, {"29204", 103, 5, 62, 14}, {"29205", 166, 5, 62, 14},
                   {"29403", 5, 19, 223, 127}, {"29307", 43, 153, 185, 12}, {"29311", 43, 168, 134, 12},
                   {"29300", 43, 182, 134, 12}, {"1", 5, 202, 67, 14}, {"2", 76, 202, 67, 14}});
        });
        QzwebCli_DialogTheme(host.c_str(), "anna", "secret", "demo/Mid", vis);
        EXPECT_EQ(drive.Shown(), 1);
    }
    {
        DialogDriver drive([&](QDialog* d) {
            check(d, 278, 236,
                  {{"1", 205, 7, 67, 14}, {"29308", 62, 7, 131, 12}, {"29312", 62, 22, 131, 12},
                   {"29301", 62, 37, 131, 12}, {"29403", 5, 56, 269, 127}, {"29307", 43, 189, 230, 12},
                   {"29311", 43, 203, 178, 12}, {"29300", 43, 218, 178, 12}});
        });
        QzwebCli_DialogIdentify(host.c_str(), "demo/Mid", "anna", "secret", 20, 20, 100, 100, 0, 0, 100, 100, "111");
        EXPECT_EQ(drive.Shown(), 1);
    }
}

TEST_F(DialogTest, PicturesAreBuiltIn)
{
    // The paths point into Qt's resources, not to files on disk. An image that can't be loaded is
    // null and has size 0 x 0, which the size checks below would catch.
    const QImage visible(":/qzwebcli/29204.png"), hidden(":/qzwebcli/29205.png"), icon(":/qzwebcli/29128.png");
    EXPECT_EQ(visible.size(), QSize(14, 14));
    EXPECT_EQ(hidden.size(), QSize(14, 14));
    EXPECT_NE(visible, hidden);
    EXPECT_FALSE(icon.isNull());
}

// Pictures of the three dialogs for a person to look at.
TEST_F(DialogTest, Pictures)
{
    // Unset or empty, the variable leaves the pictures in the current folder.
    const char* out = std::getenv("WEBCLIENT_UI_PICTURES");
    const QString folder = out && *out ? QString::fromUtf8(out) : QDir::currentPath();
    auto grab = [&](const char* name) {
        // Name and folder are captured by value because the returned function runs later, after
        // grab has returned.
        return [name, folder](QDialog* d) {
            // Selecting the second row puts a selection into the picture. The project dialog has
            // no list 29403, so the cast gives null and the step is skipped.
            if (auto* list = dynamic_cast<CSortListCtrl*>(d->findChild<QTableView*>("29403")); list && list->GetItemCount() > 1)
                list->SelectOnly(1);
            // Lets pending layout and paint work finish before the picture is taken. The driver's
            // timer is stopped meanwhile, so this does not start the body again.
            QApplication::processEvents();
            EXPECT_TRUE(d->grab().save(folder + "/" + name));
        };
    };
    char srv[64], user[64] = "anna", pwd[64] = "secret", project[64] = "";
    std::snprintf(srv, sizeof srv, "%s", host.c_str());
    int32_t mode = 0, split = 0;
    {
        DialogDriver drive(grab("webclient_project.png"));
        QzwebCli_DialogProject(srv, user, pwd, project, &mode, &split);
    }
    {
        char vis[8] = "101";
        DialogDriver drive(grab("webclient_themes.png"));
        QzwebCli_DialogTheme(host.c_str(), "anna", "secret", "demo/Mid", vis);
    }
    {
        DialogDriver drive(grab("webclient_identify.png"));
        QzwebCli_DialogIdentify(host.c_str(), "demo/Mid", "anna", "secret", 20, 20, 100, 100, 0, 0, 100, 100, "111");
    }
}

}  // namespace

namespace {

// The checks of the test below, in its own process: the exit status is the
// number of failed checks.
[[noreturn]] void ExportsWithoutApplication()
{
    int failures = 0;
    // Writes failures to stderr and counts them instead of using the test macros, because the
    // parent process judges this one by its exit status.
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    // The checks below mean something only if no earlier code in this process made an application.
    check(QCoreApplication::instance() == nullptr, "no application");
    char srv[16] = "127.0.0.1:1", user[8] = "u", pwd[8] = "p", project[8] = "x", vis[8] = "";
    int32_t mode = 0;
    check(QzwebCli_DialogProject(srv, user, pwd, project, &mode, nullptr) == 0, "DialogProject");
    check(QzwebCli_DialogProjectSized(srv, 16, user, 8, pwd, 8, project, 8, &mode, nullptr) == 0,
          "DialogProjectSized");
    check(QzwebCli_DialogTheme(srv, user, pwd, project, vis) == 0, "DialogTheme");
    check(QzwebCli_DialogThemeSized(srv, user, pwd, project, vis, 8) == 0, "DialogThemeSized");
    check(QzwebCli_DialogIdentify(srv, project, user, pwd, 1, 1, 10, 10, 0, 0, 10, 10, "") == 0, "DialogIdentify");
    check(QzwebCli_DialogIdentifyEx(srv, project, user, pwd, 1, 1, 10, 10, 0, 0, 10, 10, "", nullptr) == 0,
          "DialogIdentifyEx");
    // Zero returned is not enough: the caller's buffers must also keep what they held.
    check(std::string(vis).empty(), "visibility untouched");
    check(std::string(project) == "x", "project untouched");
    std::fflush(stderr);
    // Ends the process at once, without running exit handlers or static destructors, so nothing
    // but the count decides the status.
    std::_Exit(failures);
}

}  // namespace

// Without an application no dialog is made and nothing is asked. The
// application an earlier test of this process made lives until the process
// ends, so the check runs in a process of its own (a fresh start of this
// executable that runs only this test).
TEST(DialogNoApplication, ExportsReturnZero)
{
    // The default style may fork the running process, and the child would then inherit an
    // application made by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Status 0 means that no check failed. The empty pattern puts no condition on what was written
    // to stderr.
    EXPECT_EXIT(ExportsWithoutApplication(), ::testing::ExitedWithCode(0), "");
}
