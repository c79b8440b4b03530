// The skinned message box with Italian button texts. ShowExtMessageBox runs
// it modally and answers the identifier of the button that ended it
// (IDOK, IDCANCEL, ... of MessageBoxRules.h).
#pragma once

#include <functional>

#include "CString.h"
#include "DialogSkinned.h"
#include "MessageBoxRules.h"

class QLabel;
class QPushButton;

class CExtMessageBox : public CDialogSkinned {
public:
    static constexpr int kTemplate = 6000;

    // Without a caption the title is the "ProductName" of this module's
    // version record, or the application's name when it has none.
    CExtMessageBox(QWidget* owner, const CString& text, const char* caption, int style);

    bool OnInitDialog() override;

    int GetStyle() const { return m_style; }  // with the default icon added once laid out
    int GetButtonCount() const { return m_buttons; }
    const CString& GetTitle() const { return m_title; }
    QPushButton* Button(int i) const { return m_button[i]; }  // 0..2: controls 6001..6003
    QPushButton* IconButton() const { return m_icon; }       // 6004
    QLabel* TextLabel() const { return m_text; }              // 6005

    // The size of one dialog unit of the box's font, in pixels.
    int DialogUnitsToPixelsX(int units) const;
    int DialogUnitsToPixelsY(int units) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* m_button[3];
    QPushButton* m_icon;
    QLabel* m_text;
    int m_buttons = 1;
    CString m_message;
    CString m_title;
    int m_style;
};

int ShowExtMessageBox(const char* text, int style);
int ShowExtMessageBox(const char* text, const char* caption, int style);
int ShowExtMessageBox(QWidget* owner, const char* text, int style);
int ShowExtMessageBox(QWidget* owner, const char* text, const char* caption, int style);

// Tests and headless runs: when set, every ShowExtMessageBox call goes to the
// hook with its text, the title the box would have and the style, and
// answers what the hook answers, without showing anything. Unset by default;
// an empty function unsets it.
using ExtMessageBoxHook = std::function<int(const CString& text, const CString& caption, int style)>;
void SetExtMessageBoxHook(ExtMessageBoxHook hook);

// The default title for a module file: its version record's ProductName
// (empty when the record lacks it); without a record the application's
// name, or without an application object the program's path.
CString DefaultMessageBoxTitle(const char* modulePath);
