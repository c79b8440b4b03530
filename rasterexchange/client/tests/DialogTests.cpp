// The connect and theme dialogs of the dialogs control, driven through the
// client's exports under the off-screen platform: starting values,
// confirmed and cancelled dialogs, and the active theme a cancelled theme
// dialog leaves alone.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

#include <unistd.h>

#include "ClientTestSupport.h"
#include "PellixDialogsCtrl.h"

using namespace clitest;

namespace {

QApplication& app()
{
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static. The application itself is made once, on the first call, and shared by all dialog
    // tests.
    static int argc = 1;
    static char name[] = "rasterclient_tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

class DialogTest : public ClientTest {
protected:
    void SetUp() override
    {
        // Qt needs the application object before any widget exists, so this precedes everything
        // else.
        app();
        ClientTest::SetUp();
    }
    void TearDown() override
    {
        // The drivers capture locals of the test body by reference, so the driver is dropped
        // before the rest is torn down.
        pellixdialogs::SetDialogDriver(nullptr);
        ClientTest::TearDown();
    }
};

}  // namespace

TEST_F(DialogTest, StartingValues)
{
    char user[260] = "", password[260] = "", server[260] = "", theme[260] = "";
    // Starting from -1 shows that the export really wrote the 80, 0 and 50 expected below.
    long port = -1, http = -1;
    double wait = -1;
    PLXcli2_DialogInitValues(user, password, server, &port, &http, &wait, theme);
    EXPECT_STREQ(user, "bvgpq");
    EXPECT_STREQ(password, "bvgpq");
    // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts
    // it.
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    EXPECT_STREQ(server, host);
    EXPECT_EQ(port, 80);
    EXPECT_EQ(http, 0);
    EXPECT_EQ(wait, 50.0);
    EXPECT_GT(std::strlen(theme), 0u);
}

TEST_F(DialogTest, ConnectConfirmedAndCancelled)
{
    std::vector<std::string> seenUsers;
    // The driver acts in place of the user. It notes the user name the dialog opened with before
    // overwriting it, then confirms.
    pellixdialogs::SetDialogDriver([&](QDialog& d) {
        seenUsers.push_back(d.findChild<QLineEdit*>("user")->text().toStdString());
        d.findChild<QLineEdit*>("user")->setText("mario");
        d.findChild<QLineEdit*>("password")->setText("segreto");
        d.findChild<QLineEdit*>("server")->setText(QString::fromStdString(fixture.db));
        d.findChild<QDoubleSpinBox*>("wait")->setValue(12.5);
        d.accept();
    });
    // The buffers are only outputs here: the dialog is expected to open with the starting user,
    // not with their content.
    char user[260], password[260], server[260];
    long port = 0, http = 0;
    double wait = 0;
    // Index -1 means that there is no earlier connection to close.
    const long i = PLXcli2_DialogConnect(-1, user, password, server, &port, &http, &wait);
    ASSERT_GE(i, 0);
    opened.push_back(i);
    EXPECT_EQ(seenUsers, std::vector<std::string>{"bvgpq"});
    EXPECT_STREQ(user, "mario");
    EXPECT_STREQ(server, fixture.db.c_str());
    EXPECT_EQ(wait, 12.5);
    // The wait typed in the dialog comes back to the caller and is also set on the new connection.
    EXPECT_EQ(PLXcli2_GetWaitTime(i), 12.5);
    EXPECT_EQ(PLXcli2_GetThemeNumber(i), 2);

    // Cancelled: -2, and the connection given was closed first.
    pellixdialogs::SetDialogDriver([](QDialog& d) { d.reject(); });
    EXPECT_EQ(PLXcli2_DialogConnect(i, user, password, server, &port, &http, &wait), -2);
    EXPECT_EQ(PLXcli2_IsConnected(i), 0);
    // The cancelled dialog already closed this index, so TearDown must not disconnect it again.
    opened.clear();

    // Confirmed with a server that cannot be reached: -1.
    pellixdialogs::SetDialogDriver([](QDialog& d) {
        // Only the server is replaced; the other fields keep what the dialog opened with.
        d.findChild<QLineEdit*>("server")->setText("/nessuna/parte.plx");
        d.accept();
    });
    EXPECT_EQ(PLXcli2_DialogConnect(-1, user, password, server, &port, &http, &wait), -1);
}

TEST_F(DialogTest, ThemeDialog)
{
    const long i = Open(0);
    ASSERT_GE(i, 0);
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "orto"), 1);
    // Cancelled: -2 and the active theme unchanged.
    pellixdialogs::SetDialogDriver([](QDialog& d) {
        auto* list = d.findChild<QListWidget*>("themes");
        // Row 1 is the second theme, "vietato". The signal is emitted by hand because no mouse
        // click takes place.
        emit list->itemClicked(list->item(1));
        d.reject();
    });
    char theme[260] = "orto";
    EXPECT_EQ(PLXcli2_DialogTheme(i, theme), -2);
    char active[260];
    PLXcli2_GetActiveThemeSized(i, active, sizeof active);
    EXPECT_STREQ(active, "orto");
    // Confirmed: the theme picked in the list becomes the active theme.
    std::vector<int> listed;
    pellixdialogs::SetDialogDriver([&](QDialog& d) {
        auto* list = d.findChild<QListWidget*>("themes");
        listed.push_back(list->count());
        // Selecting a row from code does not emit itemClicked, so both steps are needed to imitate
        // a click.
        list->setCurrentRow(1);
        emit list->itemClicked(list->item(1));
        d.accept();
    });
    EXPECT_EQ(PLXcli2_DialogTheme(i, theme), 1);
    // One entry of 2 shows that the dialog was driven once and that the forbidden theme is listed
    // too.
    EXPECT_EQ(listed, std::vector<int>{2});
    // Choosing the forbidden theme succeeds, as permission is not checked at activation. It is the
    // image requests that are refused.
    EXPECT_STREQ(theme, "vietato");
    PLXcli2_GetActiveThemeSized(i, active, sizeof active);
    EXPECT_STREQ(active, "vietato");
    // An expression naming no listed theme: 0 and 26122.
    pellixdialogs::SetDialogDriver([](QDialog& d) {
        // The typed expression decides here, and the failure comes back through the return value
        // and the connection's error text.
        d.findChild<QLineEdit*>("expression")->setText("nessuno");
        d.accept();
    });
    EXPECT_EQ(PLXcli2_DialogTheme(i, theme), 0) << theme;
    EXPECT_EQ(ErrorOf(i), "Errore nella selezione del Tema Pellix...");
}
