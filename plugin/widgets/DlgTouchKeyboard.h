// The touch-screen keyboard: a modeless skinned dialog that types into the
// edit that opened it, mirroring its own text there after every key. One
// keyboard exists per binary; PopUpTouchKeyboard makes it the first time an
// edit gets the focus in touch mode and then moves and shows it again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QPointer>

#include "CString.h"
#include "DialogSkinned.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

class CDlgTouchKeyboard : public CDialogSkinned {
public:
    static constexpr int kTemplate = 132;

    // Control numbers (the object names of the controls).
    enum : int {
        IDC_KEY_FIRST = 1001,
        IDC_KEY_LAST = 1047,
        IDC_SHIFT_LEFT = 1049,
        IDC_SHIFT_RIGHT = 1050,
        IDC_BACKSPACE = 2002,
        IDC_SPACE = 2003,
        IDC_TEXT = 2004,
        IDC_SHOW_TEXT = 2005,
        IDC_GROUP = 2006,
        IDC_CLEAR = 2007,
        IDC_QWERTY = 208,
        IDC_ABCD = 209,
        IDC_OK = 1,
        IDC_CANCEL = 2,
    };

    CDlgTouchKeyboard(int x, int y, const CString& caption, const CString& checkLabel, QWidget* parent = nullptr);
    ~CDlgTouchKeyboard() override;

    void SetText(const CString& text);
    CString GetText() const { return m_strText; }
    void SetCaseMode(int mode);
    void SetSpacesAllowed(bool allowed);

    // Initialises the dialog on first use, moves it to (x, y) keeping its
    // size and shows it.
    void CreateAt(int x, int y);
    bool IsCreated() const { return m_created; }
    // Applies the current settings to a keyboard that is already made: shift
    // for upper case, the text, masking, caption, timers and focus.
    void RefreshFromSettings();

    virtual bool ContainsAnyOf(const CString& text, const char* characters) const;
    virtual bool MatchesAnyPrefix(const CString& text, const std::vector<std::string>& prefixes) const;

    bool OnInitDialog() override;
    void OnOK();
    void OnCancel();
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

    // Bodies of the three timers, callable on their own: the countdown (1),
    // the physical Shift key (2) and the follow-focus check (3).
    void OnCountdownTick();
    void OnShiftKeyPoll();
    void OnFollowFocusCheck();

    // Shows the keyboard at (x, y) on the screen of `edit`, moved so that it
    // lies wholly on that screen (below or above the edit when it does not
    // fit beside it), and gives it the keyboard focus.
    void ShowFor(QLineEdit* edit, int x, int y);

    // How long after a key the focus going to the window of the edit typed
    // into is taken for the typing's doing (the follow-focus check then
    // leaves the keyboard shown).
    static constexpr qint64 kTypingFocusGraceMs = 1000;

    void SetTargets(QLineEdit* targetA, QLineEdit* targetB, std::function<void()> hideSuggestionList = {});
    QLineEdit* GetTargetA() const { return m_targetA; }
    QLineEdit* GetTargetB() const { return m_targetB; }

    QWidget* Control(int id) const;  // by control number
    QLineEdit* Edit() const { return m_edit; }
    bool IsShifted() const { return m_nShift != 0; }
    int GetLayoutMode() const { return m_nLayoutMode; }

    // Settings (the callers set them before CreateAt or a new pop-up).
    int m_nCloseFollowFocus = 1;
    int m_nMinLength = 1;
    int m_nMaxLength = 0;
    int m_nCountdown = 0;
    int m_nShowText = 0;
    int m_nReadOnly = 0;
    int m_nCharacterClass = 0;
    std::vector<std::string> m_forbiddenPrefixes;
    int m_x;
    int m_y;

protected:
    bool event(QEvent* event) override;

private:
    void buildControls();
    void applyLayoutMode(int mode);
    void relabelKeys();
    void setShift(bool on);
    void pressKey(int index);
    void appendSpace();
    void backspace();
    void clearText();
    std::string currentText() const;  // the edit's, then target A's, then target B's
    void setEverywhere(const std::string& text);
    void onEditChanged();
    void applyMasking();
    bool updateData();  // reads the edit with the length check
    void forgetTargets();
    void hideSuggestions();

    CString m_strText;
    char m_layout[96];
    int m_nLayoutMode = 0;
    int m_nShift = 0;
    int m_nSpacesAllowed = 1;
    int m_nCaseMode = 2;
    CString m_caption;
    CString m_checkLabel;
    bool m_created = false;
    bool m_settingText = false;
    // Set once the keyboard has been the active window since it was last
    // shown: the follow-focus check hides it only when focus has gone from it
    // to another window, not in the moment between showing it and the window
    // manager activating it.
    bool m_beenActive = false;
    // Since the keyboard last put a text into its targets; the focus moving
    // to a target's window within kTypingFocusGraceMs of it is the typing's
    // doing, not the user's.
    QElapsedTimer m_typed;

    QPointer<QLineEdit> m_targetA;
    QPointer<QLineEdit> m_targetB;
    std::function<void()> m_hideSuggestionList;

    QPushButton* m_keys[47];
    QPushButton* m_shift[2];
    QPushButton* m_space;
    QPushButton* m_backspace;
    QPushButton* m_clear;
    QLineEdit* m_edit;
    QCheckBox* m_showText;
    QGroupBox* m_group;
    QRadioButton* m_qwerty;
    QRadioButton* m_abcd;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QTimer* m_timerCountdown;
    QTimer* m_timerShift;
    QTimer* m_timerFocus;
};

// The keyboard of this binary, or null.
CDlgTouchKeyboard* GetTouchKeyboard();
// Clears that pointer without touching the keyboard (the next pop-up makes a new one).
void ForgetTouchKeyboard();

// Who opens the keyboard: an edit of a skinned dialog, the file name box of
// the file dialog, or the search edit with auto-completion.
enum class TouchKeyboardCaller { Edit, FileDialog, AutoComplete };

// Opens (or moves) the keyboard for an edit; only in touch mode and for a
// visible edit. hideSuggestionList hides the auto-completion edit's list.
void PopUpTouchKeyboard(QLineEdit* edit, TouchKeyboardCaller caller = TouchKeyboardCaller::Edit,
                        std::function<void()> hideSuggestionList = {});

// Where the keyboard reads the physical Shift key; by default the keyboard
// state Qt reports. Tests put their own in (an empty function restores it).
void SetShiftKeySource(std::function<bool()> source);
