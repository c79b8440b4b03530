#include "DlgTouchKeyboard.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include "AppProfile.h"
#include "ExtMessageBox.h"
#include "Skin.h"
#include "TouchKeyboardRules.h"
#include "TouchMode.h"

namespace {

CDlgTouchKeyboard* g_keyboard = nullptr;
// The last seen state of the physical Shift key.
int g_lastShiftDown = 0;

std::function<bool()>& shiftSource()
{
    static std::function<bool()> source;
    return source;
}

bool physicalShiftDown()
{
    if (shiftSource()) return shiftSource()();
    return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
}

// The controls the keyboard binds for itself keep their own class, so the
// skin pass of the base leaves them alone (they get the look directly).
class KeyboardEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // The caret waits at the end of the text, nothing selected, so the next
    // key adds to it.
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        deselect();
        setCursorPosition(text().size());
    }
};
class KeyboardButton : public QPushButton {
public:
    using QPushButton::QPushButton;
};
class KeyboardCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
};

// Geometry of the dialog, in pixels.
constexpr int kMargin = 8;
constexpr int kKeyW = 44;
constexpr int kKeyH = 40;
constexpr int kStep = 48;          // key width plus gap
constexpr int kRowStep = 44;       // key height plus gap
constexpr int kSpaceTop = kMargin + 4 * kRowStep;
constexpr int kGroupTop = kSpaceTop + kRowStep + 4;
constexpr int kGroupH = 56;
constexpr int kRightColumn = 724;
constexpr int kDialogW = kRightColumn + 88 + kMargin;
constexpr int kDialogH = kGroupTop + kGroupH + kMargin;

constexpr char kSettings[] = "Settings";
constexpr char kLayoutKey[] = "QuertyMode";

}  // namespace

CDlgTouchKeyboard* GetTouchKeyboard() { return g_keyboard; }

void ForgetTouchKeyboard() { g_keyboard = nullptr; }

void SetShiftKeySource(std::function<bool()> source) { shiftSource() = std::move(source); }

CDlgTouchKeyboard::CDlgTouchKeyboard(int x, int y, const CString& caption, const CString& checkLabel, QWidget* parent)
    : CDialogSkinned(kTemplate, parent), m_x(x), m_y(y), m_caption(caption), m_checkLabel(checkLabel)
{
    m_nLayoutMode = AppProfileGetInt(kSettings, kLayoutKey, 0) == 1 ? 1 : 0;
    touchkeys::LoadLayoutTable(m_nLayoutMode, m_layout);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Above the suggestion list of the edit it types into (itself always on
    // top): the list drops below the edit, where the keyboard may have to go.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    buildControls();
    g_keyboard = this;
}

CDlgTouchKeyboard::~CDlgTouchKeyboard()
{
    if (g_keyboard == this) g_keyboard = nullptr;
}

void CDlgTouchKeyboard::buildControls()
{
    auto name = [](QWidget* w, int id) { w->setObjectName(QString::number(id)); };
    for (int i = 0; i < 47; ++i) {
        int x, y;
        if (i < 13) {
            x = kMargin + i * kStep;
            y = kMargin;
        } else if (i < 26) {
            x = kMargin + kStep / 2 + (i - 13) * kStep;
            y = kMargin + kRowStep;
        } else if (i < 37) {
            x = kMargin + 72 + (i - 26) * kStep;  // after "Canc."
            y = kMargin + 2 * kRowStep;
        } else {
            x = kMargin + 96 + (i - 37) * kStep;  // between the shift keys
            y = kMargin + 3 * kRowStep;
        }
        m_keys[i] = new QPushButton(this);
        name(m_keys[i], IDC_KEY_FIRST + i);
        m_keys[i]->setGeometry(x, y, kKeyW, kKeyH);
        m_keys[i]->setAutoDefault(false);
        m_keys[i]->setFocusPolicy(Qt::NoFocus);
        connect(m_keys[i], &QPushButton::clicked, this, [this, i] { pressKey(i); });
    }
    m_backspace = new QPushButton(QStringLiteral("<---"), this);
    name(m_backspace, IDC_BACKSPACE);
    m_backspace->setGeometry(kMargin + 13 * kStep, kMargin, 84, kKeyH);
    m_clear = new QPushButton(QStringLiteral("Canc."), this);
    name(m_clear, IDC_CLEAR);
    m_clear->setGeometry(kMargin, kMargin + 2 * kRowStep, 68, kKeyH);
    for (int s = 0; s < 2; ++s) {
        m_shift[s] = new KeyboardButton(QStringLiteral("Maiusc."), this);
        name(m_shift[s], s == 0 ? IDC_SHIFT_LEFT : IDC_SHIFT_RIGHT);
        m_shift[s]->setCheckable(true);
        m_shift[s]->setGeometry(s == 0 ? kMargin : kMargin + 96 + 10 * kStep, kMargin + 3 * kRowStep, 92, kKeyH);
        connect(m_shift[s], &QPushButton::clicked, this, [this] { setShift(m_nShift == 0); });
    }
    m_space = new KeyboardButton(QStringLiteral("Spazio"), this);
    name(m_space, IDC_SPACE);
    m_space->setGeometry(kMargin + 3 * kStep, kSpaceTop, 8 * kStep, kKeyH);
    for (QPushButton* b : {m_backspace, m_clear, m_shift[0], m_shift[1], m_space}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_backspace, &QPushButton::clicked, this, [this] { backspace(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { clearText(); });
    connect(m_space, &QPushButton::clicked, this, [this] { appendSpace(); });

    m_qwerty = new QRadioButton(QStringLiteral("QWERTY"), this);
    name(m_qwerty, IDC_QWERTY);
    m_qwerty->setGeometry(kRightColumn, kMargin, 88, 24);
    m_abcd = new QRadioButton(QStringLiteral("ABCD"), this);
    name(m_abcd, IDC_ABCD);
    m_abcd->setGeometry(kRightColumn, kMargin + 28, 88, 24);
    connect(m_qwerty, &QRadioButton::clicked, this, [this] { applyLayoutMode(0); });
    connect(m_abcd, &QRadioButton::clicked, this, [this] { applyLayoutMode(1); });

    m_group = new QGroupBox(this);
    name(m_group, IDC_GROUP);
    m_group->setGeometry(kMargin, kGroupTop, kRightColumn - 2 * kMargin, kGroupH);
    m_edit = new KeyboardEdit(this);
    name(m_edit, IDC_TEXT);
    m_edit->setGeometry(kMargin + 12, kGroupTop + 16, 420, 28);
    m_showText = new KeyboardCheckBox(this);
    name(m_showText, IDC_SHOW_TEXT);
    m_showText->setGeometry(kMargin + 448, kGroupTop + 18, 240, 24);
    connect(m_showText, &QCheckBox::clicked, this, [this] {
        m_nShowText = m_nShowText ? 0 : 1;
        applyMasking();
    });
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    name(m_ok, IDC_OK);
    m_ok->setGeometry(kRightColumn, kGroupTop, 88, 26);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Annulla"), this);
    name(m_cancel, IDC_CANCEL);
    m_cancel->setGeometry(kRightColumn, kGroupTop + 30, 88, 26);
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_edit, &QLineEdit::textEdited, this, [this] { onEditChanged(); });

    for (QWidget* w : std::initializer_list<QWidget*>{m_shift[0], m_shift[1], m_space, m_edit, m_showText})
        SkinWidget(w);

    m_timerCountdown = new QTimer(this);
    m_timerCountdown->setInterval(1000);
    connect(m_timerCountdown, &QTimer::timeout, this, [this] { OnCountdownTick(); });
    m_timerShift = new QTimer(this);
    m_timerShift->setInterval(50);
    connect(m_timerShift, &QTimer::timeout, this, [this] { OnShiftKeyPoll(); });
    m_timerFocus = new QTimer(this);
    m_timerFocus->setInterval(50);
    connect(m_timerFocus, &QTimer::timeout, this, [this] { OnFollowFocusCheck(); });

    setFixedSize(kDialogW, kDialogH);
}

QWidget* CDlgTouchKeyboard::Control(int id) const
{
    return findChild<QWidget*>(QString::number(id));
}

void CDlgTouchKeyboard::SetText(const CString& text)
{
    std::string t = touchkeys::ApplyCase(text.c_str(), m_nCaseMode);
    if (!m_nSpacesAllowed) t = touchkeys::RemoveSpaces(t);
    m_strText = t;
}

void CDlgTouchKeyboard::SetCaseMode(int mode)
{
    m_nCaseMode = mode;
    SetText(m_strText);
}

void CDlgTouchKeyboard::SetSpacesAllowed(bool allowed)
{
    m_nSpacesAllowed = allowed ? 1 : 0;
    SetText(m_strText);
}

bool CDlgTouchKeyboard::ContainsAnyOf(const CString& text, const char* characters) const
{
    return touchkeys::ContainsAnyOf(text.c_str(), characters);
}

bool CDlgTouchKeyboard::MatchesAnyPrefix(const CString& text, const std::vector<std::string>& prefixes) const
{
    return touchkeys::MatchesAnyPrefix(text.c_str(), prefixes);
}

void CDlgTouchKeyboard::CreateAt(int x, int y)
{
    m_x = x;
    m_y = y;
    OnInitDialog();
    m_created = true;
    m_beenActive = false;
    move(x, y);
    show();
}

void CDlgTouchKeyboard::ShowFor(QLineEdit* edit, int x, int y)
{
    // The frame the window manager adds is the one it gives the edit's own
    // window (the keyboard's own is known only while it is shown).
    auto margins = [](const QWidget* w) { return w->frameGeometry().size() - w->size(); };
    const QSize own = margins(this), theirs = margins(edit->window());
    const QSize frame = size() + QSize(std::max({0, own.width(), theirs.width()}),
                                       std::max({0, own.height(), theirs.height()}));
    QScreen* screen = QGuiApplication::screenAt(edit->mapToGlobal(edit->rect().center()));
    if (!screen) screen = edit->screen();
    if (screen) {
        const QRect free = screen->availableGeometry();
        const QPoint at = edit->mapToGlobal(QPoint(0, 0));
        const touchkeys::Box editBox{at.x(), at.y(), edit->width(), edit->height()};
        const touchkeys::Box screenBox{free.x(), free.y(), free.width(), free.height()};
        // In one of the program's dialogs (a window with an owner) the
        // keyboard goes clear of the whole dialog, whose next field would
        // otherwise lie under it; the main window keeps it beside the edit.
        const QWidget* window = edit->window();
        const QRect d = window->frameGeometry();
        const touchkeys::Box placed =
            window->parentWidget()
                ? touchkeys::PlaceBesideDialog(x, y, frame.width(), frame.height(), editBox,
                                               {d.x(), d.y(), d.width(), d.height()}, screenBox)
                : touchkeys::PlaceOnScreen(x, y, frame.width(), frame.height(), editBox, screenBox);
        x = placed.x;
        y = placed.y;
    }
    if (IsCreated()) {
        m_x = x;
        m_y = y;
        m_beenActive = false;
        RefreshFromSettings();
        move(x, y);
        show();
    } else {
        CreateAt(x, y);
    }
    raise();
    activateWindow();
}

bool CDlgTouchKeyboard::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) m_beenActive = true;
    return CDialogSkinned::event(event);
}

bool CDlgTouchKeyboard::OnInitDialog()
{
    if (IsInitialised()) return true;
    // 1. The base; the keyboard's icon is the window's own.
    CDialogSkinned::OnInitDialog();

    // 2. Without spaces the space bar goes and the lower part moves up.
    if (!m_nSpacesAllowed) {
        m_space->setVisible(false);
        m_space->setEnabled(false);
        const int up = m_group->y() - m_space->y() - 6;
        for (QWidget* w : std::initializer_list<QWidget*>{m_group, m_edit, m_showText, m_ok, m_cancel})
            w->move(w->x(), w->y() - up);
        setFixedSize(width(), height() - up);
    }

    // 3. The layout.
    touchkeys::LoadLayoutTable(m_nLayoutMode, m_layout);
    (m_nLayoutMode == 1 ? m_abcd : m_qwerty)->setChecked(true);

    RefreshFromSettings();

    // 6. Position.
    if (!(m_x == -1 && m_y == -1)) move(m_x, m_y);
    return true;
}

void CDlgTouchKeyboard::RefreshFromSettings()
{
    // 4. Shift (forced on for upper case) and the captions.
    if (m_nCaseMode == 0) m_nShift = 1;
    setShift(m_nShift != 0);

    // 5. Label, text, masking.
    m_showText->setText(QString::fromStdString(m_checkLabel.str()));
    m_edit->setMaxLength(m_nMaxLength > 0 ? m_nMaxLength : 32767);
    setEverywhere(m_strText.str());
    m_edit->setCursorPosition(m_edit->text().size());
    m_showText->setChecked(m_nShowText != 0);
    applyMasking();

    // 7. Caption, with the countdown when there is one.
    if (m_nCountdown > 0) {
        setWindowTitle(QString::fromStdString(touchkeys::FormatCountdownCaption(m_caption.str(), m_nCountdown)));
        m_timerCountdown->start();
    } else {
        m_timerCountdown->stop();
        setWindowTitle(QString::fromStdString(m_caption.str()));
    }

    // 8. Timers.
    m_timerShift->start();
    if (m_nCloseFollowFocus)
        m_timerFocus->start();
    else
        m_timerFocus->stop();

    // 9. Read-only or focused.
    if (m_nReadOnly)
        m_edit->setReadOnly(true);
    else
        m_edit->setFocus();
}

void CDlgTouchKeyboard::applyLayoutMode(int mode)
{
    updateData();
    m_nLayoutMode = mode == 1 ? 1 : 0;
    touchkeys::LoadLayoutTable(m_nLayoutMode, m_layout);
    relabelKeys();
    AppProfileWriteInt(kSettings, kLayoutKey, m_nLayoutMode);
}

void CDlgTouchKeyboard::relabelKeys()
{
    for (int i = 0; i < 47; ++i) {
        const char c = touchkeys::KeyCharacter(m_layout, i, m_nShift != 0);
        m_keys[i]->setText(QString::fromStdString(touchkeys::KeyCaption(c, m_nCharacterClass)));
    }
}

void CDlgTouchKeyboard::setShift(bool on)
{
    m_nShift = on ? 1 : 0;
    m_shift[0]->setChecked(on);
    m_shift[1]->setChecked(on);
    relabelKeys();
}

std::string CDlgTouchKeyboard::currentText() const
{
    std::string text = m_edit->text().toStdString();
    if (m_targetA) text = m_targetA->text().toStdString();
    if (m_targetB) text = m_targetB->text().toStdString();
    return text;
}

void CDlgTouchKeyboard::setEverywhere(const std::string& text)
{
    // Only the text and its change notification go to the targets.
    const QString q = QString::fromStdString(text);
    m_settingText = true;
    m_edit->setText(q);
    if (m_targetA) m_targetA->setText(q);
    if (m_targetB) m_targetB->setText(q);
    m_settingText = false;
    // The text may just have shown or moved the target's suggestion list,
    // which raises itself: the keyboard goes back over it.
    if (isVisible()) raise();
}

void CDlgTouchKeyboard::pressKey(int index)
{
    const char c = touchkeys::KeyCharacter(m_layout, index, m_nShift != 0);
    m_typed.start();
    setEverywhere(touchkeys::TypeKey(currentText(), c, m_nCharacterClass, m_nMaxLength));
}

void CDlgTouchKeyboard::appendSpace()
{
    m_typed.start();
    setEverywhere(currentText() + ' ');
}

void CDlgTouchKeyboard::backspace()
{
    std::string text = currentText();
    if (!text.empty()) text.pop_back();
    m_typed.start();
    setEverywhere(text);
}

void CDlgTouchKeyboard::clearText()
{
    m_typed.start();
    setEverywhere(std::string());
}

void CDlgTouchKeyboard::onEditChanged()
{
    if (m_settingText) return;
    // The change being checked is the edit's own (a paste or a typed key);
    // the targets then follow it.
    std::string text = m_edit->text().toStdString();
    bool changed = false;
    if (m_nCaseMode != 2) {
        const std::string cased = touchkeys::ApplyCase(text, m_nCaseMode);
        changed = cased != text;
        text = cased;
    }
    if (!m_nSpacesAllowed && text.find(' ') != std::string::npos) {
        text = touchkeys::RemoveSpaces(text);
        changed = true;
    }
    if (m_nCharacterClass == 1) {
        const size_t at = text.find_first_of(touchkeys::Punctuation());
        if (at != std::string::npos) {
            text.erase(at, 1);
            changed = true;
        }
    }
    if (changed) {
        const int caret = m_edit->cursorPosition();
        setEverywhere(text);
        m_edit->setCursorPosition(m_nCaseMode != 2 && m_nSpacesAllowed && m_nCharacterClass != 1 ? caret
                                                                                               : m_edit->text().size());
    } else {
        if (m_targetA) m_targetA->setText(m_edit->text());
        if (m_targetB) m_targetB->setText(m_edit->text());
    }
}

void CDlgTouchKeyboard::applyMasking()
{
    m_edit->setEchoMode(m_nShowText ? QLineEdit::Normal : QLineEdit::Password);
    m_edit->update();
}

bool CDlgTouchKeyboard::updateData()
{
    const std::string text = m_edit->text().toStdString();
    const int message = touchkeys::CheckLength(text, static_cast<unsigned>(m_nMinLength < 0 ? 0 : m_nMinLength),
                                               static_cast<unsigned>(m_nMaxLength < 0 ? 0 : m_nMaxLength));
    if (message) {
        const std::string warning = touchkeys::FormatLengthMessage(message, static_cast<unsigned>(m_nMinLength),
                                                                   static_cast<unsigned>(m_nMaxLength));
        ShowExtMessageBox(this, warning.c_str(), MB_OK | MB_ICONWARNING);
        return false;
    }
    m_strText = text;
    return true;
}

void CDlgTouchKeyboard::OnOK()
{
    if (!m_nCloseFollowFocus) return;
    if (!updateData()) return;
    std::string text = m_strText.str();
    if (!m_nSpacesAllowed) text = touchkeys::RemoveSpaces(text);
    if (const int message = touchkeys::CheckCharacterClass(text, m_nCharacterClass)) {
        ShowExtMessageBox(this, touchkeys::MessageText(message), MB_OK);
        return;
    }
    text = touchkeys::ApplyCase(text, m_nCaseMode);
    if (MatchesAnyPrefix(CString(text), m_forbiddenPrefixes)) {
        ShowExtMessageBox(this, touchkeys::MessageText(7706), MB_OK);
        return;
    }
    m_strText = text;
    m_settingText = true;
    m_edit->setText(QString::fromStdString(text));
    m_settingText = false;
    hideSuggestions();
    hide();
    forgetTargets();
}

void CDlgTouchKeyboard::OnCancel()
{
    if (!m_nCloseFollowFocus) return;
    hideSuggestions();
    hide();
    forgetTargets();
}

void CDlgTouchKeyboard::OnCountdownTick()
{
    if (m_nCountdown > 0) --m_nCountdown;
    if (m_nCountdown > 0) {
        setWindowTitle(QString::fromStdString(touchkeys::FormatCountdownCaption(m_caption.str(), m_nCountdown)));
        return;
    }
    m_timerCountdown->stop();
    done(3);
}

void CDlgTouchKeyboard::OnShiftKeyPoll()
{
    const bool down = physicalShiftDown();
    if (down && !m_nShift)
        setShift(true);
    else if (!down && m_nShift && g_lastShiftDown)
        setShift(false);
    g_lastShiftDown = down ? 1 : 0;
}

void CDlgTouchKeyboard::OnFollowFocusCheck()
{
    if (!m_nCloseFollowFocus || !isVisible()) return;
    QWidget* active = QApplication::activeWindow();
    if (active == this) m_beenActive = true;
    // The window of the edit typed into may take the focus because of the
    // typing itself (the window manager hands it over as the edit's
    // suggestion list shows): the user has not left the keyboard, so it
    // stays and waits to be the active window again.
    auto targetWindow = [active](const QLineEdit* target) { return target && target->window() == active; };
    if (active && active != this && (targetWindow(m_targetA) || targetWindow(m_targetB)) && m_typed.isValid() &&
        m_typed.elapsed() < kTypingFocusGraceMs) {
        m_beenActive = false;
        return;
    }
    if (m_beenActive && active && active != this) {
        hide();
        forgetTargets();
    }
}

void CDlgTouchKeyboard::SetTargets(QLineEdit* targetA, QLineEdit* targetB, std::function<void()> hideSuggestionList)
{
    m_targetA = targetA;
    m_targetB = targetB;
    m_hideSuggestionList = std::move(hideSuggestionList);
}

void CDlgTouchKeyboard::forgetTargets()
{
    m_targetA = nullptr;
    m_targetB = nullptr;
    m_hideSuggestionList = nullptr;
}

void CDlgTouchKeyboard::hideSuggestions()
{
    if (m_targetB && m_hideSuggestionList) m_hideSuggestionList();
}

void PopUpTouchKeyboard(QLineEdit* edit, TouchKeyboardCaller caller, std::function<void()> hideSuggestionList)
{
    if (!TouchMode || !edit || !edit->isVisible()) return;
    // Moving the focus below can land on another keyboard edit, whose own
    // pop-up would move it back again, and so on without end: the pop-up in
    // progress is the one that counts.
    static bool running = false;
    if (running) return;
    struct Guard {
        Guard() { running = true; }
        ~Guard() { running = false; }
    } guard;

    // 1. The focus moves on, so the edit does not keep the caret under the keyboard.
    if (caller != TouchKeyboardCaller::FileDialog) {
        QWidget* next = edit->nextInFocusChain();
        while (next && next != edit &&
               !((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled() &&
                 next->window() == edit->window()))
            next = next->nextInFocusChain();
        if (next && next != edit) next->setFocus(Qt::TabFocusReason);
    }

    // 2. Position.
    const QPoint topLeft = edit->mapToGlobal(QPoint(0, 0));
    int x = topLeft.x() + edit->width() + 4;
    int y = topLeft.y();
    if (caller == TouchKeyboardCaller::FileDialog) {
        x = topLeft.x() - 100;
        y = topLeft.y() + 90;
    }

    // 3. One keyboard; a visible one stays with its edit.
    CDlgTouchKeyboard* keyboard = GetTouchKeyboard();
    if (keyboard && keyboard->isVisible()) return;
    // The keyboard belongs to the edit's window: a modal dialog (search,
    // settings) blocks every window outside it, and a keyboard of its own
    // stays usable there and above it.
    QWidget* owner = edit->window();
    if (!keyboard) {
        keyboard = new CDlgTouchKeyboard(x, y, "Tastiera Touch Screen", "Show text", owner);
    } else if (keyboard->parentWidget() != owner && keyboard != owner) {
        keyboard->setParent(owner, keyboard->windowFlags());
    }

    // 4. Fresh settings for this edit.
    keyboard->m_nShowText = 1;
    keyboard->m_nMinLength = 0;
    keyboard->m_nMaxLength = 0;
    keyboard->m_nCountdown = 0;
    keyboard->m_nCharacterClass = 0;
    keyboard->SetSpacesAllowed(true);
    if (caller == TouchKeyboardCaller::AutoComplete) {
        keyboard->SetCaseMode(0);
        keyboard->SetTargets(nullptr, edit, std::move(hideSuggestionList));
    } else {
        keyboard->SetCaseMode(2);
        keyboard->SetTargets(edit, nullptr);
    }
    // The file dialog clears the close-and-follow-focus flag; every other
    // caller sets it again, or a keyboard once used by the file dialog would
    // never close on Enter or Escape for the edits after it.
    keyboard->m_nCloseFollowFocus = caller == TouchKeyboardCaller::FileDialog ? 0 : 1;

    // 5. The edit's text.
    keyboard->SetText(CString(edit->text().toStdString()));

    // 6. Show it there, wholly on the screen.
    keyboard->ShowFor(edit, x, y);
}
