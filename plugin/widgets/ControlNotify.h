// Notifications a control sends to the window that holds it, with the codes
// the host's handlers know: the receiver implements this interface, and the
// control finds it among its parents (or is given one).
#pragma once

#include <cstdint>

class QWidget;

// Codes of the completion edit.
constexpr unsigned kMsgAutoComplete = 0x8B0;      // wParam below, lParam the box's control number
constexpr int kAutoCompleteChosen = 256;
constexpr int kAutoCompleteChanged = 1024;
// Enter or Escape typed in the box, or an entry taken with the mouse; wParam
// tells which.
constexpr unsigned kMsgAutoCompleteEnterEscape = 0x413;
constexpr int kAutoCompleteEnter = 0;
constexpr int kAutoCompleteEscape = 1;
constexpr int kAutoCompleteClicked = 2;

class IControlNotify {
public:
    virtual ~IControlNotify() = default;
    virtual void OnControlNotify(unsigned message, intptr_t wParam, intptr_t lParam) = 0;
};

// The nearest parent of widget that implements the interface, or null.
IControlNotify* FindControlNotify(QWidget* widget);
// A control's number: its object name read as a number (0 when it is none).
int ControlNumber(const QWidget* widget);
