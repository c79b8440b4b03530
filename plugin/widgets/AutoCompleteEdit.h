// Completion for a line edit or an editable combo box: while the user types,
// the list below the box shows the stored texts that match; the arrow and
// page keys move through it and put the entry into the box; choosing one
// reports its item data. The object watches the box it is bound to, as a
// subclass of its window would.
#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "AutoCompleteRules.h"

class CScrollListWnd;
class IControlNotify;
class QComboBox;
class QLineEdit;
class QWidget;

class CAutoCompleteEdit : public QObject {
public:
    static constexpr int kKeyTimerMs = 50;

    CAutoCompleteEdit();
    ~CAutoCompleteEdit() override;

    // Binds the object to its box (the dialog's data exchange does this).
    void Bind(QWidget* box);
    // Makes the list and learns the box's kind: 1 a line edit, 2 an
    // editable combo box; anything else stays -1 and nothing works.
    void Init();
    void SetMode(int flags);
    int GetMode() const { return m_mode; }
    int GetKind() const { return m_kind; }
    void SetSeparators(const std::string& set, char single = 0);

    void AddString(const std::string& text, int data);
    void RemoveString(const std::string& text);
    void ResetContent();
    int GetSelectedData() const { return m_selectedData; }
    // Presets the chosen entry's item data, as a caller restoring an earlier
    // choice does.
    void SetSelectedData(int data) { m_selectedData = data; }
    // Puts text in the box without opening the list or forgetting the chosen
    // item data.
    void SetTextQuietly(const std::string& text);

    // Combo-box pass-throughs; -1 or nothing on an edit.
    int ComboAddString(const std::string& text);
    void ComboSetDroppedWidth(int width);
    int ComboFindString(int after, const std::string& text) const;
    int ComboSelectString(int after, const std::string& text);
    void ComboShowDropDown(bool show);
    void ComboResetContent();
    int ComboGetCurSel() const;
    std::string ComboGetLBText(int index) const;

    // The key procedure for Page Up/Down, Home, End, Up and Down; take uses
    // the list's selected entry instead of moving. True when consumed.
    bool HandleKey(int qtKey, bool take);

    // Timer 1 (50 ms while the box has the focus): an Enter or Escape the box
    // did not see as a character is sent to it now.
    void OnKeyTimer();
    bool KeyTimerActive() const;
    // Where the timer reads whether Enter or Escape went down since the last
    // look; by default nothing (Qt hands every key to the focused box).
    static void SetKeyPressedSource(std::function<bool(int qtKey)> source);

    // The receiver of the notifications; by default the nearest parent of
    // the box that implements the interface.
    void SetNotify(IControlNotify* notify) { m_notify = notify; }

    CScrollListWnd* List() const { return m_list; }
    QWidget* Box() const { return m_box; }
    QLineEdit* EditOf() const;  // the line edit, or the combo box's own edit
    void Notify(unsigned message, int wParam);
    // From the list: an entry was chosen with the mouse (0x8B0, 256). It is
    // taken as Down and Enter take it: into the box, then 0x413 (clicked).
    void OnListChosen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void onFocusIn() {}

private:
    void onTextChanged();
    // Enter, or Escape: Escape with the list open only closes it and puts
    // back what was typed (nothing chosen). False when the key is used up
    // here and the box should not see it.
    bool onEnterOrEscapeCharacter(int qtKey);
    void setBoxText(const QString& text, bool selectFrom, int selStart, int selEnd);

    QPointer<QWidget> m_box;
    QPointer<QComboBox> m_combo;
    QPointer<QLineEdit> m_edit;
    CScrollListWnd* m_list = nullptr;
    std::u16string m_separatorSet;
    char16_t m_separator = 0;
    int m_mode = 1;
    int m_selectedData = -1;
    int m_enabled = 1;
    int m_kind = -1;
    bool m_busy = false;
    QString m_typed;  // the text as typed, before an entry replaced it
    class QTimer* m_keyTimer;
    IControlNotify* m_notify = nullptr;
};
