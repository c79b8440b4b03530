// The progress dialog as the library's view (offscreen platform).
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ProgressDlg.h"

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "rasterexchange_ui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt tears down its platform state at exit by itself.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

CProgressDlg* shownDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CProgressDlg*>(w); d && d->isVisible()) return d;
    return nullptr;
}

TEST(ProgressDialog, ShowsTheStateAndAnnullaCancelsTheNextStep)
{
    app();
    QWidget owner;
    owner.show();
    InstallProgressDialogHook(&owner);
    SetProgressMode(ProgressMode::OwnDialog, nullptr, "Brevant - Pellix", "Elaborazione in corso");
    ProgressStart("Titolo", "Aggiornamento", 0, 50000000, 12340000, true);
    CProgressDlg* dlg = shownDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_EQ(dlg->windowTitle(), "Brevant - Pellix");
    EXPECT_EQ(dlg->TextLabel()->text(), "Elaborazione in corso\nAggiornamento...");
    EXPECT_EQ(dlg->Bar()->maximum(), 5000);
    EXPECT_EQ(dlg->Bar()->value(), 1234);
    EXPECT_EQ(dlg->PercentLabel()->text(), "24%");
    EXPECT_EQ(dlg->CancelButton()->text(), "Annulla");
    EXPECT_TRUE(dlg->CancelButton()->isEnabled());

    EXPECT_EQ(ProgressStep(25000000, 0, "Passo"), 1);
    EXPECT_EQ(dlg->PercentLabel()->text(), "50%");
    EXPECT_EQ(dlg->TextLabel()->text(), "Elaborazione in corso\nPasso...");
    EXPECT_EQ(dlg->Bar()->value(), 2500);
    // For a look at the dialog: PLX_PROGRESS_PNG names a picture to write.
    if (const char* png = std::getenv("PLX_PROGRESS_PNG")) dlg->grab().save(QString::fromUtf8(png));

    dlg->CancelButton()->click();
    // The dialog stays until the library sees the flag.
    EXPECT_NE(shownDialog(), nullptr);
    EXPECT_EQ(ProgressStep(26000000, 0, nullptr), 0);
    EXPECT_EQ(shownDialog(), nullptr);
    EXPECT_EQ(CurrentProgressDialog(), nullptr);
    EXPECT_TRUE(owner.isEnabled());
    // A new run makes a new dialog, Annulla disabled when asked.
    ProgressStart("Titolo", "Altro", 0, 100, 0, false);
    dlg = shownDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->CancelButton()->isEnabled());
    EXPECT_FALSE(ProgressCancelled());
    ProgressEnd();
    EXPECT_EQ(shownDialog(), nullptr);
    SetProgressViewFactory(nullptr);
}

}  // namespace
