/*
 * Checks the file dialog in three layers: the pure rules that turn filters, flags and typed names
 * into Qt terms, the dialog that stores the chosen path, and the touch keyboard that opens beside
 * its name box. The dialog tests drive timers and buttons directly, then compare stored paths with
 * real folders made under the temporary directory. TouchMode, the message box hook and the
 * keyboard are shared by the whole process, so a test that depends on one of them sets it itself.
 * TestApp() comes first in each test that makes widgets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "DlgTouchKeyboard.h"
#include "ExtFileDialog.h"
#include "ExtMessageBox.h"
#include "FileDialogRules.h"
#include "QtTestApp.h"
#include "TouchKeyboardRules.h"
#include "TouchMode.h"

namespace {

// Where the keyboard goes for `edit` when it asks for `wanted`: that place
// when the whole keyboard fits there on the edit's screen, otherwise moved
// onto the screen by the placement rules (checked on their own elsewhere).
QPoint KeyboardPlaceFor(CDlgTouchKeyboard* k, QLineEdit* edit, QPoint wanted)
{
    // Both rectangles are in screen coordinates, because the keyboard is a window of its own and
    // not a child of the dialog.
    const QRect r(edit->mapToGlobal(QPoint(0, 0)), edit->size()), free = edit->screen()->availableGeometry();
    // Takes the larger of frame and widget size in each direction, so the expected place is
    // computed for the whole window with its decoration.
    const QSize f = k->frameGeometry().size().expandedTo(k->size());
    const touchkeys::Box b = touchkeys::PlaceOnScreen(wanted.x(), wanted.y(), f.width(), f.height(),
                                                      {r.x(), r.y(), r.width(), r.height()},
                                                      {free.x(), free.y(), free.width(), free.height()});
    return {b.x, b.y};
}

}  // namespace

namespace fs = std::filesystem;

TEST(FileDialogRules, MfcFiltersBecomeQtFilters)
{
    struct Case {
        const char* mfc;
        const char* qt;
    };
    // Pieces come in pairs, a description and its patterns. Semicolons between patterns become
    // spaces, and a description without patterns yields no filter at all.
    const Case cases[] = {
        {"Text|*.a|Text|*.*||", "Text (*.a);;Text (*.*)"},
        {"Immagini|*.bmp;*.jpg||", "Immagini (*.bmp *.jpg)"},
        {"Legende (*.leg)|*.leg||", "Legende (*.leg) (*.leg)"},
        {"Scenari|*.v3d", "Scenari (*.v3d)"},               // no closing bars
        {"Scenari|*.v3d|Tutti", "Scenari (*.v3d)"},         // unbalanced: the last piece goes
        {"Scenari|*.v3d|Tutti||", "Scenari (*.v3d)"},
        {"A|*.a||B|*.b||", "A (*.a)"},                      // nothing after the end
        {"Solo un nome", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(filedialog::QtFilterFromMfc(c.mfc), c.qt) << c.mfc;
}

TEST(FileDialogRules, FlagsAndTypedNames)
{
    const auto save = filedialog::OptionsFromFlags(2054);  // overwrite prompt, hide read-only, path must exist
    EXPECT_TRUE(save.confirmOverwrite);
    EXPECT_TRUE(save.pathMustExist);
    EXPECT_FALSE(save.fileMustExist);
    // 2052 is 2054 without the bit of value 2, so the overwrite prompt is the one answer that
    // differs from the case above.
    const auto open = filedialog::OptionsFromFlags(2052);
    EXPECT_FALSE(open.confirmOverwrite);
    EXPECT_TRUE(open.pathMustExist);

    // The default extension is added only to a name that has none, with or without its leading
    // dot. An absolute name ignores the folder, ".." is folded away, and an empty name stays empty
    // instead of becoming the folder itself.
    EXPECT_EQ(filedialog::ResolveTypedName("/data", "legenda", "leg"), "/data/legenda.leg");
    EXPECT_EQ(filedialog::ResolveTypedName("/data", "legenda.txt", "leg"), "/data/legenda.txt");
    EXPECT_EQ(filedialog::ResolveTypedName("/data", "/tmp/x", ""), "/tmp/x");
    EXPECT_EQ(filedialog::ResolveTypedName("/data", "sub/../y", ".leg"), "/data/y.leg");
    EXPECT_EQ(filedialog::ResolveTypedName("/data", "", "leg"), "");
}

namespace {

fs::path TempFolder(const char* name)
{
    // The process id keeps test runs at the same time apart. A folder that already exists is
    // accepted, so each test passes a name of its own.
    fs::path dir = fs::temp_directory_path() / (std::string("filedialog_") + name + "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(ExtFileDialog, ChosenPathSurvivesTheClosing)
{
    TestApp();
    TouchMode = 0;
    const fs::path dir = TempFolder("survive");
    CExtFileDialog dlg(false, "leg", "", 2054, "Legende|*.leg|Tutti|*.*||");
    dlg.setDirectory(QString::fromStdString(dir.string()));
    dlg.show();
    ASSERT_NE(dlg.FileNameBox(), nullptr);
    EXPECT_EQ(dlg.nameFilters(), QStringList({"Legende (*.leg)", "Tutti (*.*)"}));
    EXPECT_TRUE(dlg.IsTimerRunning(1));
    EXPECT_EQ(dlg.FileNameBox()->property("controlId").toInt(), CExtFileDialog::kFileNameBox);

    dlg.FileNameBox()->setText("scenario");
    // Runs one tick by hand, so the test does not wait for the event loop. The tick resolves the
    // typed text and stores it.
    dlg.OnTimer(1);
    const std::string expected = (dir / "scenario.leg").string();
    EXPECT_EQ(dlg.GetStoredPath().str(), expected);

    // OK stores it again, then the dialog closes and forgets its box.
    dlg.FileNameBox()->setText("finale");
    dlg.accept();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // With the box emptied, the right answer can only come from the stored path.
    dlg.FileNameBox()->clear();
    EXPECT_EQ(dlg.GetPathName().str(), (dir / "finale.leg").string());
    EXPECT_FALSE(dlg.IsTimerRunning(1));
}

TEST(ExtFileDialog, OkButtonFillsTheStoredPathOnlyWhileEmpty)
{
    TestApp();
    const fs::path dir = TempFolder("button");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the dialog looks for it.
    std::ofstream(dir / "a.txt") << "x";
    CExtFileDialog dlg(true, "", "", 0x1000, "Testo|*.txt||");
    dlg.setDirectory(QString::fromStdString(dir.string()));
    dlg.show();
    ASSERT_NE(dlg.OkButton(), nullptr);
    dlg.FileNameBox()->setText("a.txt");
    QApplication::processEvents();
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.GetPathName().str(), (dir / "a.txt").string());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    // On its own, the button keeps a stored path and fills an empty one
    // from the dialog's answer.
    CExtFileDialog other(true, "", "", 0, "");
    other.setDirectory(QString::fromStdString(dir.string()));
    other.selectFile(QString::fromStdString((dir / "a.txt").string()));
    QPushButton button;
    // Attached to a plain button, the helper is tested without the dialog's own OK handling.
    new CFileOpenButton(&button, &other);
    other.SetStoredPath("/kept/path");
    button.click();
    EXPECT_EQ(other.GetStoredPath().str(), "/kept/path");
    other.SetStoredPath("");
    button.click();
    EXPECT_EQ(other.GetStoredPath().str(), (dir / "a.txt").string());
}

TEST(ExtFileDialog, AFolderThatDoesNotExistKeepsTheDialogOpen)
{
    TestApp();
    const fs::path dir = TempFolder("missing");
    std::vector<std::string> messages;
    // The hook answers at once, so no box waits for a click. It holds a reference to the local
    // messages and must be removed before they go out of scope.
    SetExtMessageBoxHook([&](const CString& text, const CString&, int) {
        messages.push_back(text.c_str());
        return IDOK;
    });
    CExtFileDialog dlg(false, "", "", 2054, "");
    dlg.setDirectory(QString::fromStdString(dir.string()));
    dlg.show();
    // The folder "nessuna" was never created, while the name has an extension, so the missing
    // folder is the only thing to complain about.
    dlg.FileNameBox()->setText("nessuna/cartella.txt");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(messages.size(), 1u);
    SetExtMessageBoxHook(nullptr);
    dlg.reject();
}

TEST(ExtFileDialog, OutsideTouchModeNoSecondTimerAndNoKeyboard)
{
    TestApp();
    TouchMode = 0;
    CExtFileDialog dlg(true, "", "", 2052, "Text|*.a|Text|*.*||");
    dlg.show();
    EXPECT_TRUE(dlg.IsTimerRunning(1));
    EXPECT_FALSE(dlg.IsTimerRunning(2));
    // Waits past the keyboard delay, so that a timer started by mistake would have had time to
    // fire.
    QTest::qWait(CExtFileDialog::kKeyboardDelayMs + 100);
    EXPECT_EQ(GetTouchKeyboard(), nullptr);
    // Focus on the name box must not bring up the keyboard either.
    dlg.FileNameBox()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(GetTouchKeyboard(), nullptr);
    dlg.reject();
}

TEST(ExtFileDialog, TouchModeOpensTheKeyboardBelowTheNameBoxAndClosingDestroysIt)
{
    TestApp();
    TouchMode = 1;
    {
        CExtFileDialog dlg(true, "", "", 2052, "Text|*.a|Text|*.*||");
        dlg.move(300, 200);
        dlg.show();
        EXPECT_TRUE(dlg.IsTimerRunning(2));
        // Stands in for the delay running out. The timer is for one use: its tick opens the
        // keyboard and stops it.
        dlg.OnTimer(2);
        EXPECT_FALSE(dlg.IsTimerRunning(2));
        CDlgTouchKeyboard* keyboard = GetTouchKeyboard();
        ASSERT_NE(keyboard, nullptr);
        EXPECT_EQ(keyboard->GetTargetA(), dlg.FileNameBox());
        EXPECT_EQ(keyboard->m_nCloseFollowFocus, 0);
        // With the box at (400, 500), for example, the wanted place is (300, 590).
        const QPoint box = dlg.FileNameBox()->mapToGlobal(QPoint(0, 0));
        // Left - 100, top + 90, moved onto the screen where it would reach off it.
        EXPECT_EQ(keyboard->pos(), KeyboardPlaceFor(keyboard, dlg.FileNameBox(), QPoint(box.x() - 100, box.y() + 90)));
        EXPECT_TRUE(dlg.FileNameBox()->screen()->availableGeometry().contains(keyboard->pos()));
        dlg.reject();
        // The dialog object still exists here, so it is the closing that removes the keyboard and
        // not the destructor.
        EXPECT_EQ(GetTouchKeyboard(), nullptr);
    }
    // The mode is global and would otherwise carry over into the next test.
    TouchMode = 0;
}
