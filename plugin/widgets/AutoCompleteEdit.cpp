/*
 * Gives a line edit or an editable combo box a pop-up list of suggestions that follows the typing.
 * Bind names the box and Init then creates the list and hooks the edit; from there text changes go
 * through onTextChanged, which filters the list by m_mode, while navigation keys and list clicks
 * meet in HandleKey, which writes an entry into the box. m_busy is up while HandleKey writes, so
 * that onTextChanged does not take the entry for typing. m_typed keeps the last typed text for
 * Escape to restore, and Notify reports the outcome to the receiver.
 */
#include "AutoCompleteEdit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include "ControlNotify.h"
#include "ScrollListWnd.h"

using autocomplete::NavKey;

namespace {

// One source shared by the whole process, not one for each box; until it is set, the key timer's
// ticks do nothing.
std::function<bool(int)>& keyPressedSource()
{
    static std::function<bool(int)> source;
    return source;
}

bool navKeyOf(int qtKey, NavKey* key)
{
    switch (qtKey) {
    case Qt::Key_PageUp: *key = NavKey::PageUp; return true;
    case Qt::Key_PageDown: *key = NavKey::PageDown; return true;
    case Qt::Key_Home: *key = NavKey::Home; return true;
    case Qt::Key_End: *key = NavKey::End; return true;
    case Qt::Key_Up: *key = NavKey::Up; return true;
    case Qt::Key_Down: *key = NavKey::Down; return true;
    default: return false;
    }
}

bool isEnterOrEscape(int qtKey) { return qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter || qtKey == Qt::Key_Escape; }

}  // namespace

CAutoCompleteEdit::CAutoCompleteEdit()
{
    m_keyTimer = new QTimer(this);
    m_keyTimer->setInterval(kKeyTimerMs);
    QObject::connect(m_keyTimer, &QTimer::timeout, this, [this] { OnKeyTimer(); });
}

CAutoCompleteEdit::~CAutoCompleteEdit()
{
    // The list is created without a parent, so Qt does not delete it along with this object.
    delete m_list;
}

void CAutoCompleteEdit::SetKeyPressedSource(std::function<bool(int)> source) { keyPressedSource() = std::move(source); }

void CAutoCompleteEdit::Bind(QWidget* box) { m_box = box; }

QLineEdit* CAutoCompleteEdit::EditOf() const { return m_edit; }

void CAutoCompleteEdit::Init()
{
    // A second call stops here, which keeps the signal and the event filters from being connected
    // to a second list.
    if (!m_box || m_list) return;
    m_list = new CScrollListWnd;
    const QPoint topLeft = m_box->mapToGlobal(QPoint(0, 0));
    m_list->setGeometry(topLeft.x(), topLeft.y() + 20, 200, 180);

    if (auto* edit = qobject_cast<QLineEdit*>(m_box.data())) {
        m_kind = 1;
        m_edit = edit;
    } else if (auto* combo = qobject_cast<QComboBox*>(m_box.data()); combo && combo->lineEdit()) {
        m_kind = 2;
        m_combo = combo;
        m_edit = combo->lineEdit();
        combo->installEventFilter(this);
        combo->view()->installEventFilter(this);
    }
    // A combo box that is not editable has no line edit and ends here; m_kind stays negative, and
    // the key, text and entry methods then do nothing.
    if (m_kind < 0) return;
    m_list->InitFor(this);
    m_list->SetMatchFlags(m_mode & autocomplete::kModeMatchAnywhere);
    m_edit->installEventFilter(this);
    QObject::connect(m_edit, &QLineEdit::textChanged, this, [this] { onTextChanged(); });
    // If the edit already has the focus, no FocusIn will come to start the timer.
    if (m_edit->hasFocus()) m_keyTimer->start();
}

void CAutoCompleteEdit::SetMode(int flags)
{
    if (m_kind < 0) Init();
    m_mode = autocomplete::NormaliseMode(flags);
    if (m_list) m_list->SetMatchFlags(m_mode & autocomplete::kModeMatchAnywhere);
    // Path mode replaces the set given to SetSeparators, so the later of the two calls decides.
    if (m_mode & autocomplete::kModePath) m_separatorSet.assign(1, u'\\');
}

void CAutoCompleteEdit::SetSeparators(const std::string& set, char single)
{
    m_separatorSet = QString::fromStdString(set).toStdU16String();
    // The cast keeps a character above 127 from being sign-extended where char is signed: 0xE9
    // stays 0xE9. Zero means that there is no single separator.
    m_separator = static_cast<unsigned char>(single);
}

void CAutoCompleteEdit::AddString(const std::string& text, int data)
{
    // Before Init has found an edit there is no list to hold the entry, and it is dropped without
    // notice.
    if (m_list && m_kind > 0) m_list->AddEntry(text, data);
}

void CAutoCompleteEdit::RemoveString(const std::string& text)
{
    if (m_list && m_kind > 0) m_list->RemoveEntry(text);
}

void CAutoCompleteEdit::ResetContent()
{
    if (m_list && m_kind > 0) m_list->ResetEntries();
}

int CAutoCompleteEdit::ComboAddString(const std::string& text)
{
    if (!m_combo) return -1;
    m_combo->addItem(QString::fromStdString(text));
    return m_combo->count() - 1;
}

void CAutoCompleteEdit::ComboSetDroppedWidth(int width)
{
    if (m_combo) m_combo->view()->setMinimumWidth(width);
}

int CAutoCompleteEdit::ComboFindString(int after, const std::string& text) const
{
    if (!m_combo) return -1;
    const QString wanted = QString::fromStdString(text);
    const int n = m_combo->count();
    // From the item after 'after' round to it, as the list box searches.
    for (int k = 1; k <= n; ++k) {
        // With four items and after = 2 the order is 3, 0, 1, 2, so the item 'after' itself is
        // tried last; after = -1 gives 0, 1, 2, 3. An empty box skips the loop, and with it the
        // division by zero.
        const int i = (after + k + n) % n;
        if (m_combo->itemText(i).startsWith(wanted, Qt::CaseInsensitive)) return i;
    }
    return -1;
}

int CAutoCompleteEdit::ComboSelectString(int after, const std::string& text)
{
    const int i = ComboFindString(after, text);
    if (i >= 0) m_combo->setCurrentIndex(i);
    return i;
}

void CAutoCompleteEdit::ComboShowDropDown(bool show)
{
    if (!m_combo) return;
    if (show)
        m_combo->showPopup();
    else
        m_combo->hidePopup();
}

void CAutoCompleteEdit::ComboResetContent()
{
    if (m_combo) m_combo->clear();
}

int CAutoCompleteEdit::ComboGetCurSel() const { return m_combo ? m_combo->currentIndex() : -1; }

std::string CAutoCompleteEdit::ComboGetLBText(int index) const
{
    if (!m_combo || index < 0 || index >= m_combo->count()) return std::string();
    return m_combo->itemText(index).toStdString();
}

// The explicitly set receiver comes before the one found from the box. Only kMsgAutoComplete
// carries the control number; the Enter and Escape message carries 0.
void CAutoCompleteEdit::Notify(unsigned message, int wParam)
{
    IControlNotify* target = m_notify ? m_notify : FindControlNotify(m_box);
    if (!target) return;
    if (message == kMsgAutoComplete)
        target->OnControlNotify(message, wParam, ControlNumber(m_box));
    else
        target->OnControlNotify(message, wParam, 0);
}

void CAutoCompleteEdit::onTextChanged()
{
    if (!m_enabled || m_kind < 0 || !m_list || m_busy) return;
    const QString text = m_edit->text();
    m_typed = text;
    const int caret = m_edit->cursorPosition();
    const std::string utf8 = text.toStdString();
    // One filter per mode, the most specific first: a path box filters only
    // at the end of the text, and a whole-text filter after it would undo that.
    if (m_mode & autocomplete::kModeWholeTextHideEmpty) {
        // Typed text no longer stands for a chosen entry, so the data of the last choice is
        // dropped; the other modes do the same.
        m_selectedData = -1;
        if (!text.isEmpty())
            m_list->Show(0, utf8);
        else
            m_list->HideList();
    } else if (m_mode & autocomplete::kModePath) {
        m_selectedData = -1;
        // "C:" has two characters and hides the list, "C:\" has three and shows it, provided the
        // caret is at the end.
        if (text.size() > 2 && caret == text.size())
            m_list->Show(0, utf8);
        else
            m_list->HideList();
    } else if (m_mode & autocomplete::kModeWord) {
        m_selectedData = -1;
        const std::u16string u = text.toStdU16String();
        const int start = autocomplete::WordStart(u, caret, m_separator, m_separatorSet, false);
        const int end = autocomplete::WordEnd(u, caret, m_separatorSet);
        // QString::mid reads a length of -1 as the rest of the text, so a range whose end lies
        // before its start is cut to 0.
        m_list->Show(0, text.mid(start, std::max(end - start, 0)).toStdString());
    } else if (m_mode & autocomplete::kModeWholeText) {
        m_selectedData = -1;
        m_list->Show(0, utf8);
    }
    Notify(kMsgAutoComplete, kAutoCompleteChanged);
}

void CAutoCompleteEdit::setBoxText(const QString& text, bool select, int selStart, int selEnd)
{
    m_edit->setText(text);
    if (select)
        m_edit->setSelection(selStart, selEnd - selStart);
    else
        m_edit->setCursorPosition(static_cast<int>(text.size()));
    // setText clears the modified flag, so it is raised again afterwards.
    m_edit->setModified(true);
}

void CAutoCompleteEdit::SetTextQuietly(const std::string& text)
{
    QLineEdit* edit = EditOf();
    if (!edit) return;
    // The old value is put back rather than false, because a receiver may call this from a
    // notification that HandleKey sends with m_busy up.
    const bool busy = m_busy;
    m_busy = true;
    edit->setText(QString::fromStdString(text));
    m_busy = busy;
    if (m_list) m_list->HideList();
}

// With take set the entry already selected is used, otherwise the key first moves the selection. A
// true result means that the key is used up and must not reach the edit.
bool CAutoCompleteEdit::HandleKey(int qtKey, bool take)
{
    NavKey key;
    if (m_kind < 0 || !m_list || !navKeyOf(qtKey, &key)) return false;
    const bool shown = m_list->isVisible();
    // In an empty box the first navigation key just opens the full list; it selects nothing yet.
    if (!shown && (m_mode & autocomplete::kModeShowAllOnNavigation) && m_edit->text().isEmpty()) {
        m_list->ShowAll();
        return true;
    }
    if (!shown) return false;
    if (m_mode & (autocomplete::kModeWholeText | autocomplete::kModePath | autocomplete::kModeWholeTextHideEmpty)) {
        m_busy = true;
        QString entry = QString::fromStdString(take ? m_list->SelectedText() : m_list->MoveSelection(key));
        m_selectedData = m_list->SelectedData();
        // An entry such as "C:\maps\" goes into the box as "C:\maps".
        if ((m_mode & autocomplete::kModePath) && entry.endsWith(QLatin1Char('\\'))) entry.chop(1);
        m_list->EnsureVisible(m_list->SelectedRow(), false);
        setBoxText(entry, false, 0, 0);
        // Sent after m_selectedData is set, so that it matches the new text, and before m_busy
        // drops, so that a text change made by the receiver does not filter the list.
        Notify(kMsgAutoComplete, kAutoCompleteChosen);
        m_busy = false;
        return true;
    }
    if (m_mode & autocomplete::kModeWord) {
        m_busy = true;
        const QString text = m_edit->text();
        const int caret = m_edit->cursorPosition();
        const std::u16string u = text.toStdU16String();
        int start = autocomplete::WordStart(u, caret - 1, m_separator, m_separatorSet, true);
        // The scan stops on the separator itself; it stays in the text.
        if (m_separator && start < static_cast<int>(u.size()) && u[static_cast<size_t>(start)] == m_separator) ++start;
        const int end = autocomplete::WordEnd(u, caret, m_separatorSet);
        const QString entry = QString::fromStdString(take ? m_list->SelectedText() : m_list->MoveSelection(key));
        m_selectedData = m_list->SelectedData();
        m_list->EnsureVisible(m_list->SelectedRow(), false);
        // With "a;bc;d", start 2, end 4 and the entry "xyz" this gives "a;xyz;d". Taking the
        // larger of end and start keeps text before the word from being repeated.
        const QString result = text.left(start) + entry + text.mid(std::max(end, start));
        m_edit->setText(result);
        Notify(kMsgAutoComplete, kAutoCompleteChosen);
        // The selection leaves the caret behind the inserted word, where the next key press looks
        // for the word to replace.
        m_edit->setSelection(start, static_cast<int>(entry.size()));
        m_edit->setModified(true);
        m_busy = false;
        return true;
    }
    return false;
}

bool CAutoCompleteEdit::onEnterOrEscapeCharacter(int qtKey)
{
    const bool escape = qtKey == Qt::Key_Escape;
    // Read before the list is hidden, since it decides what Escape means: with the list open it
    // only closes the list and is used up, and with the list closed it is reported to the
    // receiver. Enter is reported in both cases and still reaches the edit.
    const bool listShown = m_list && m_list->isVisible();
    if (m_list) m_list->HideList();
    if (escape && listShown) {
        // Backing out of the list: an entry the arrows put in goes again.
        if (m_edit && m_edit->text() != m_typed) {
            m_busy = true;
            setBoxText(m_typed, false, 0, 0);
            m_busy = false;
        }
        m_selectedData = -1;
        return true;
    }
    Notify(kMsgAutoCompleteEnterEscape, escape ? kAutoCompleteEscape : kAutoCompleteEnter);
    return false;
}

// Polls the key source while the edit has the focus. Return is asked first and wins if both keys
// are down; there is no event to hold back here, so the handler's result is not used.
void CAutoCompleteEdit::OnKeyTimer()
{
    const std::function<bool(int)>& source = keyPressedSource();
    if (!source || m_kind < 0) return;
    if (source(Qt::Key_Return))
        onEnterOrEscapeCharacter(Qt::Key_Return);
    else if (source(Qt::Key_Escape))
        onEnterOrEscapeCharacter(Qt::Key_Escape);
}

bool CAutoCompleteEdit::KeyTimerActive() const { return m_keyTimer->isActive(); }

void CAutoCompleteEdit::OnListChosen()
{
    // Key_Down serves only to pass HandleKey's test for a navigation key; with take set the
    // selection does not move. If the list is not visible, nothing is chosen and no click is
    // reported.
    if (!HandleKey(Qt::Key_Down, true)) return;
    // After the list has finished with the press: the receiver may fly or
    // open a modal dialog, which should not run inside the list's click.
    QMetaObject::invokeMethod(
        this, [this] { Notify(kMsgAutoCompleteEnterEscape, kAutoCompleteClicked); }, Qt::QueuedConnection);
}

bool CAutoCompleteEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (m_kind < 0) return QObject::eventFilter(watched, event);
    // When the combo box opens its own drop-down, the suggestion list gives way to it.
    if (m_combo && watched == m_combo->view() && event->type() == QEvent::Show) {
        if (m_list) m_list->HideList();
        return false;
    }
    if (watched != m_edit) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (isEnterOrEscape(key)) return onEnterOrEscapeCharacter(key);
        NavKey nav;
        // A navigation key that HandleKey does not use falls through to the edit, so Home and End
        // still move the caret while the list is hidden.
        if (navKeyOf(key, &nav) && HandleKey(key, false)) return true;
        break;
    }
    case QEvent::FocusIn:
        m_keyTimer->start();
        onFocusIn();
        break;
    case QEvent::FocusOut:
        // Some platforms activate every window that shows, the list too;
        // the box keeps the focus it had as far as the list is concerned.
        if (m_list && QApplication::activeWindow() == m_list) break;
        m_keyTimer->stop();
        if (m_list) m_list->HideList();
        break;
    default:
        break;
    }
    return false;
}
