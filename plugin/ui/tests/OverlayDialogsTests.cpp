// The overlay-data panel's hooks opened as the real theme dialogs.
#include <gtest/gtest.h>

#include <QTimer>
#include <QLineEdit>

#include "ExtMessageBox.h"
#include "MessageBoxRules.h"
#include "OverlayThemeDialogs.h"
#include "ThemeTestSupport.h"

namespace {

// Accepts (or rejects) the next modal dialog once it shows.
void AnswerNextDialog(bool accept, std::function<void(QDialog*)> edit = {})
{
    // A zero timer fires only when an event loop runs, so this has to be queued before the call
    // that opens the dialog: the dialog's own modal loop then runs it. With no modal dialog active
    // it does nothing.
    QTimer::singleShot(0, [accept, edit] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        if (edit) edit(d);
        // The edit step comes first because accepting or rejecting ends the dialog.
        accept ? d->accept() : d->reject();
    });
}

TEST(OverlayDialogs, QuestionsAndRefusalsGoToTheMessageBoxes)
{
    ThemeTestApp();
    std::vector<std::pair<std::string, int>> boxes;
    SetExtMessageBoxHook([&](const CString& text, const CString&, int style) {
        boxes.emplace_back(text.str(), style);
        return IDYES;
    });
    const COverlayDialogs d = MakeOverlayThemeDialogs(nullptr);
    EXPECT_TRUE(d.ask("Confermi eliminazione di tutti i layer?"));
    d.tell(CDlgOverlayData::kRefusedText);
    // The hook holds a reference to the local list, so it is removed before that list goes out of
    // scope.
    SetExtMessageBoxHook({});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, "Confermi eliminazione di tutti i layer?");
    // The low four bits of a message box style hold the button set; the mask drops icon and
    // default-button flags.
    EXPECT_EQ(boxes[0].second & 0x0F, MB_YESNO);
    EXPECT_EQ(boxes[1].first, CDlgOverlayData::kRefusedText);
}

TEST(OverlayDialogs, PropertiesAndLegendDialogsAnswerForThePanel)
{
    ThemeTestApp();
    const COverlayDialogs d = MakeOverlayThemeDialogs(nullptr);
    CString title = "Pozzi", description = "Acque";
    AnswerNextDialog(false);
    EXPECT_FALSE(d.properties(title, description));
    AnswerNextDialog(true);
    EXPECT_TRUE(d.properties(title, description));
    EXPECT_EQ(title.str(), "Pozzi");

    CPolygonThemeLegend legend;
    legend.m_classes = 7;
    // Seven classes go in and must come back unchanged when the dialog is accepted untouched.
    AnswerNextDialog(true);
    EXPECT_TRUE(d.legend(legend, {"NOME", "QUOTA"}));
    EXPECT_EQ(legend.m_classes, 7);
    AnswerNextDialog(false);
    EXPECT_FALSE(d.legend(legend, {}));
}

}  // namespace
