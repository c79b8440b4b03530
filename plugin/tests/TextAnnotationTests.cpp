// The text annotation dialog: its first run, the profile it keeps, the
// sample of the font list, the font record the whiteboard gets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>

#include "DlgTextAnnotation.h"
#include "FontFaceCombo.h"
#include "Home.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Both the stored profile and the default drawing colour outlive a dialog, so this fixture resets
// them before and after each test. Without that, a text accepted in one test would open the dialog
// of the next.
class TextAnnotation : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        // The overload with an error code is used because the file is often absent, and a missing
        // file must not throw here.
        fs::remove(vortana::ProfileFolder() / "Vortana3Dplugin.INI", ec);
        CDlgTextAnnotation::SetDefaultTextColor(255);
    }
    void TearDown() override { SetUp(); }
    // Selects by the text of the entry and then calls the handler directly, as a user's choice
    // would. An entry that isn't in the list gives -1, which clears the selection.
    static int SelectSize(CDlgTextAnnotation& dlg, const char* entry)
    {
        const int i = dlg.SizeCombo()->findText(QString::fromUtf8(entry));
        dlg.SizeCombo()->setCurrentIndex(i);
        dlg.OnSizeChosen();
        return i;
    }
};

}  // namespace

TEST_F(TextAnnotation, FirstRunOpensWithTheDefaults)
{
    CDlgTextAnnotation dlg;
    EXPECT_STREQ(dlg.m_fontName, "Arial");
    EXPECT_EQ(dlg.m_height, 20);
    EXPECT_EQ(dlg.SizeCombo()->currentText(), QStringLiteral("20 punti"));
    EXPECT_EQ(dlg.m_color, 255u);
    EXPECT_EQ(dlg.m_bold + dlg.m_italic + dlg.m_underlined + dlg.m_shadow, 0);
    for (int id : {286, 287, 288, 290}) EXPECT_FALSE(dlg.StyleBox(id)->isChecked()) << id;
    EXPECT_TRUE(dlg.TextEdit()->text().isEmpty());
    EXPECT_EQ(dlg.FontList()->m_sampleText, QStringLiteral("Testo di prova"));
    EXPECT_EQ(dlg.FontList()->m_height, 20);
    EXPECT_EQ(dlg.FontList()->m_sampleColor, 255u);
    EXPECT_GT(dlg.FontList()->count(), 0);
    // Arial, or Liberation Sans where the system has no Arial.
    const bool arial = dlg.FontList()->findText(QStringLiteral("Arial"), Qt::MatchStartsWith) >= 0;
    // The check runs only where Arial is absent and Liberation Sans is present, so the test
    // doesn't depend on the installed fonts. m_fontName stays "Arial" even where the list shows
    // the substitute.
    if (!arial && dlg.FontList()->findText(QStringLiteral("Liberation Sans"), Qt::MatchStartsWith) >= 0) {
        EXPECT_TRUE(dlg.FontList()->currentText().startsWith(QStringLiteral("Liberation Sans")))
            << dlg.FontList()->currentText().toStdString();
    }
    EXPECT_TRUE(dlg.IsTimerRunning());
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Aggiungi annotazione al disegno..."));

    // The size list runs from "8 punti" to "150 punti".
    ASSERT_EQ(dlg.SizeCombo()->count(), 22);
    EXPECT_EQ(dlg.SizeCombo()->itemText(0), QStringLiteral("8 punti"));
    EXPECT_EQ(dlg.SizeCombo()->itemText(21), QStringLiteral("150 punti"));

    // Without a stored colour the last drawing colour is taken.
    CDlgTextAnnotation::SetDefaultTextColor(0x00FF00);
    // Nothing was accepted so far, so the profile still holds no colour and the new dialog must
    // fall back to 0x00FF00.
    CDlgTextAnnotation second;
    EXPECT_EQ(second.m_color, 0x00FF00u);
}

TEST_F(TextAnnotation, SizesSampleAndColour)
{
    CDlgTextAnnotation dlg;
    SelectSize(dlg, "150 punti");
    EXPECT_EQ(dlg.m_height, 150);
    EXPECT_EQ(dlg.FontList()->m_height, 24);
    SelectSize(dlg, "8 punti");
    EXPECT_EQ(dlg.FontList()->m_height, 8);
    // The sample height is the text height held between 8 and 24, both included: 2 is raised to 8,
    // 16 stays, and 25 and 150 come down to 24.
    for (auto [height, sample] : {std::pair{2, 8}, {8, 8}, {16, 16}, {24, 24}, {25, 24}, {150, 24}})
        EXPECT_EQ(CDlgTextAnnotation::SampleSize(height), sample) << height;

    dlg.TextEdit()->setText(QStringLiteral("Fiume"));
    EXPECT_EQ(dlg.FontList()->m_sampleText, QStringLiteral("Fiume"));
    dlg.TextEdit()->clear();
    EXPECT_EQ(dlg.FontList()->m_sampleText, QStringLiteral("Testo di prova"));
    // The timer catches a text set without a change notification.
    {
        // The blocker suppresses the edit's change signal, and its scope ends before OnTimer()
        // runs. Only the timer's own comparison can therefore bring "Lago" into the sample.
        const QSignalBlocker block(dlg.TextEdit());
        dlg.TextEdit()->setText(QStringLiteral("Lago"));
    }
    dlg.OnTimer();
    EXPECT_EQ(dlg.FontList()->m_sampleText, QStringLiteral("Lago"));

    dlg.OnColorPicked(0x123456);
    EXPECT_EQ(dlg.m_color, 0x123456u);
    EXPECT_EQ(dlg.FontList()->m_sampleColor, 0x123456u);
    // A negative pick must end as 0, not as the huge value that -1 becomes when converted to
    // unsigned.
    dlg.OnColorPicked(-1);
    EXPECT_EQ(dlg.m_color, 0u);

    // Styles follow into the sample; the shadow is only kept.
    dlg.StyleBox(286)->setChecked(true);
    dlg.OnStyleClicked(286);
    dlg.StyleBox(290)->setChecked(true);
    dlg.OnStyleClicked(290);
    EXPECT_EQ(dlg.FontList()->m_bold, 1);
    EXPECT_EQ(dlg.m_shadow, 1);
    EXPECT_EQ(dlg.FontList()->m_italic, 0);
}

TEST_F(TextAnnotation, OkStoresEveryChoiceForTheNextAnnotation)
{
    {
        // The inner scope destroys the first dialog before the profile is read, so what follows
        // can come only from stored values.
        CDlgTextAnnotation dlg;
        dlg.TextEdit()->setText(QString::fromUtf8("Città"));
        SelectSize(dlg, "150 punti");
        // The boxes are set without calling OnStyleClicked(), so the font record and the profile
        // must reflect the state of the boxes once accept() is done.
        dlg.StyleBox(287)->setChecked(true);
        dlg.StyleBox(288)->setChecked(true);
        dlg.StyleBox(290)->setChecked(true);
        dlg.OnColorPicked(0x0000FF);
        dlg.accept();
        EXPECT_FALSE(dlg.IsTimerRunning());
        const lavagna::FontRecord lf = dlg.GetLogFont();
        EXPECT_EQ(lf.Height(), 150);
        EXPECT_EQ(lf.Weight(), 400);
        EXPECT_TRUE(lf.Italic());
        EXPECT_TRUE(lf.Underline());
        EXPECT_FALSE(lf.StrikeOut());
        EXPECT_EQ(lf.bytes[26], 4);  // antialiased
        // These offsets start the four-byte fields that follow the height in a LOGFONT; the first
        // byte of each is checked.
        for (size_t at : {4, 8, 12}) EXPECT_EQ(lf.bytes[at], 0);  // width, escapement, orientation
        // The record carries the face name in code page 1252 while the dialog keeps UTF-8, so the
        // expected name is converted first.
        EXPECT_EQ(lf.FaceName(), lavagna::Utf8ToCp1252(static_cast<const char*>(dlg.m_fontName)));
    }
    EXPECT_STREQ(plugin::GetProfileString("TextText", ""), "Città");
    EXPECT_EQ(plugin::GetProfileInt("TextHeight", 0), 150);
    EXPECT_STREQ(plugin::GetProfileString("TextColor", ""), "255");
    EXPECT_EQ(plugin::GetProfileInt("TextItalic", 0), 1);
    EXPECT_EQ(plugin::GetProfileInt("TextShadow", 0), 1);
    // The fallback is 1, the opposite of the expected 0. A key that was never written would fail
    // here instead of passing unnoticed.
    EXPECT_EQ(plugin::GetProfileInt("TextBold", 1), 0);

    // The face need not be installed: GetLogFont() must return the stored name even if the list
    // can't show it. The bold flag is changed too, which moves the weight from 400 to 700.
    plugin::WriteProfileString("TextFont", "Mia Fonte");
    plugin::WriteProfileInt("TextBold", 1);
    CDlgTextAnnotation next;
    EXPECT_EQ(next.TextEdit()->text(), QString::fromUtf8("Città"));
    EXPECT_EQ(next.SizeCombo()->currentText(), QStringLiteral("150 punti"));
    EXPECT_EQ(next.FontList()->m_sampleText, QString::fromUtf8("Città"));
    EXPECT_EQ(next.FontList()->m_height, 24);
    EXPECT_TRUE(next.StyleBox(286)->isChecked());
    const lavagna::FontRecord lf = next.GetLogFont();
    EXPECT_EQ(lf.Weight(), 700);
    EXPECT_EQ(lf.FaceName(), "Mia Fonte");
}

TEST_F(TextAnnotation, TheWhiteboardGetsTheAnswerOfTheDialog)
{
    CTextAnnotationProvider provider;
    BoardTextAnswer answer;
    // AskText() blocks in the dialog's modal loop, so the answer is queued beforehand. The zero
    // timer fires inside that loop, when the dialog is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CDlgTextAnnotation*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        dlg->TextEdit()->setText(QStringLiteral("Ponte"));
        dlg->OnColorPicked(0x00FF00);
        dlg->accept();
    });
    ASSERT_TRUE(provider.AskText(nullptr, answer));
    EXPECT_EQ(answer.text, "Ponte");
    EXPECT_EQ(answer.color, 0x00FF00u);
    EXPECT_EQ(answer.font.Height(), 20);
    EXPECT_FALSE(answer.shadow);

    QTimer::singleShot(0, [] {
        // Rejecting the dialog must make AskText() return false, even though the previous call
        // stored a complete answer.
        if (auto* dlg = QApplication::activeModalWidget()) static_cast<QDialog*>(dlg)->reject();
    });
    EXPECT_FALSE(provider.AskText(nullptr, answer));
}
