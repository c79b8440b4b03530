/*
 * Shows one modal box, or hands the request to an installed hook and returns the hook's answer
 * instead. The style is read in two parts: its icon bits choose the icon, the rest choose a set of
 * up to three buttons, each with the result code it stands for. The hook sits in one
 * function-local static, shared by all callers in the process.
 */
#include "UpdaterMessageBox.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

UpdaterMessageBoxHook& Hook()
{
    static UpdaterMessageBoxHook hook;
    return hook;
}

}  // namespace

void SetUpdaterMessageBoxHook(UpdaterMessageBoxHook hook) { Hook() = std::move(hook); }

int UpdaterMessageBox(QWidget* owner, const CString& text, int style)
{
    if (Hook()) return Hook()(text, CString(kUpdaterTitle), style);

    QMessageBox box(owner);
    box.setWindowTitle(QString::fromUtf8(kUpdaterTitle));
    box.setText(QString::fromUtf8(text.c_str()));
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    // The buttons in the order and with the answers of the style's set.
    const MessageBoxButtonSet set = MessageBoxButtonsFor(style);
    QPushButton* buttons[3] = {};
    for (int i = 0; i < set.shown; ++i) {
        const MessageBoxButton& b = set.buttons[i];
        if (!b.text) continue;
        const QMessageBox::ButtonRole role =
            b.result == IDCANCEL || b.result == IDNO ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        buttons[i] = box.addButton(QString::fromUtf8(b.text), role);
        if (i == 0) box.setDefaultButton(buttons[i]);
    }
    box.exec();
    for (int i = 0; i < set.shown; ++i)
        if (buttons[i] && box.clickedButton() == buttons[i]) return set.buttons[i].result;
    // Closed without a button: the answer of Esc, as the system gives it.
    for (int i = 0; i < set.shown; ++i)
        if (set.buttons[i].result == IDCANCEL) return IDCANCEL;
    // Reached when the box was closed and its set has no cancel button: a lone button answers for
    // itself, and a yes/no question counts as no.
    return set.shown == 1 ? set.buttons[0].result : IDNO;
}
