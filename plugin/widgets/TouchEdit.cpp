#include "TouchEdit.h"

#include "DlgTouchKeyboard.h"

CTouchEdit::CTouchEdit(QWidget* parent) : QLineEdit(parent) {}

CTouchEdit::~CTouchEdit()
{
    delete GetTouchKeyboard();  // clears the process-wide pointer
}

void CTouchEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    PopUpTouchKeyboard(this);
}

void CTouchEdit::closeEvent(QCloseEvent* event)
{
    if (CDlgTouchKeyboard* keyboard = GetTouchKeyboard()) {
        keyboard->showMinimized();
        // The window stays minimised; the next pop-up makes a new keyboard
        // and this one goes once control returns to the event loop.
        ForgetTouchKeyboard();
        keyboard->deleteLater();
    }
    QLineEdit::closeEvent(event);
}
