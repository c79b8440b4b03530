/*
 * Ties the completion box to the process-wide touch keyboard: focus opens it, a Close event on the
 * box minimises and releases it, and destruction deletes it.
 */
#include "TouchAutoCompleteEdit.h"

#include <QEvent>
#include <QLineEdit>

#include "DlgTouchKeyboard.h"
#include "ScrollListWnd.h"

CTouchAutoCompleteEdit::~CTouchAutoCompleteEdit()
{
    delete GetTouchKeyboard();  // clears the process-wide pointer
}

void CTouchAutoCompleteEdit::onFocusIn()
{
    QLineEdit* edit = EditOf();
    if (!edit) return;
    CScrollListWnd* list = List();
    // The callback hides the completion list and does nothing when there is none.
    PopUpTouchKeyboard(edit, TouchKeyboardCaller::AutoComplete, [list] {
        if (list) list->HideList();
    });
    // Emptying and restoring the text filters the list for what is there.
    const QString text = edit->text();
    edit->setText(QString());
    edit->setText(text);
}

bool CTouchAutoCompleteEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == EditOf() && event->type() == QEvent::Close) {
        if (CDlgTouchKeyboard* keyboard = GetTouchKeyboard()) {
            keyboard->showMinimized();
            // Dropped before deleteLater, so that the destructor does not delete the same keyboard
            // again.
            ForgetTouchKeyboard();
            keyboard->deleteLater();
        }
    }
    return CAutoCompleteEdit::eventFilter(watched, event);
}
