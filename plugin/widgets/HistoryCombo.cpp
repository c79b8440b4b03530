/*
 * Uses the combo's own item list as the history, so each load refills the items and each save
 * reads them back. New text enters through AddString, which puts it on top, while loaded items go
 * through addStyled, which keeps their stored order unless the sort style is on. LoadHistory
 * remembers the section and key names, and SaveHistory and ClearHistory touch the profile only
 * once a section has been remembered.
 */
#include "HistoryCombo.h"

#include <algorithm>

#include <QLineEdit>

#include "AppProfile.h"
#include "HistoryArchive.h"
#include "PrivateProfile.h"

namespace {
constexpr int kMaxProfileIndex = 1000;  // keys looked at beyond the items, at most
}

CHistoryCombo::CHistoryCombo(bool allowSort, QWidget* parent) : QComboBox(parent), m_allowSort(allowSort)
{
    setEditable(true);
    // Qt would otherwise insert the typed text itself on Enter, bypassing the trimming and
    // duplicate removal in AddString.
    setInsertPolicy(QComboBox::NoInsert);
}

CString CHistoryCombo::CurrentText() const
{
    return CString((lineEdit() ? lineEdit()->text() : currentText()).toStdString());
}

// The search starts one past `after`: -1 covers the whole list, 0 leaves out the top item. The
// answer is -1 when nothing matches.
int CHistoryCombo::findExact(int after, const QString& text) const
{
    for (int i = std::max(after + 1, 0); i < count(); ++i)
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int CHistoryCombo::addStyled(const QString& text)
{
    // Adding to an empty list selects nothing and leaves the edit field as
    // it was (Qt would select the first item).
    const bool wasEmpty = count() == 0;
    const QString edit = lineEdit() ? lineEdit()->text() : QString();
    int at = count();
    // The new text goes behind items that compare equal: "b" added to a, B, c lands at index 2.
    if (m_sortStyle) {
        at = 0;
        while (at < count() && itemText(at).compare(text, Qt::CaseInsensitive) <= 0) ++at;
    }
    insertItem(at, text);
    if (wasEmpty) {
        setCurrentIndex(-1);
        if (lineEdit()) lineEdit()->setText(edit);
    }
    return at;
}

int CHistoryCombo::AddString(const CString& text)
{
    CString trimmed = text;
    trimmed.Trim();
    const QString t = QString::fromStdString(trimmed.str());
    // The new item goes in first, so the search for an older copy can start at index 1 and the
    // newest spelling wins: adding "y" to x, Y, z gives y, x, Y, z and then y, x, z.
    insertItem(0, t);
    const int older = findExact(0, t);
    if (older > 0) removeItem(older);
    while (count() > m_maxItems && m_maxItems >= 0) removeItem(m_maxItems);
    setCurrentIndex(0);
    return 0;
}

void CHistoryCombo::StoreValue(bool ignoreIfEmpty)
{
    const CString text = CurrentText();
    if (text.IsEmpty() && ignoreIfEmpty) return;
    AddString(text);
}

std::string CHistoryCombo::itemKey(int index) const { return m_keyPrefix.str() + std::to_string(index); }

// The name given to LoadHistory comes first, then the bare prefix. The bare prefix cannot clash
// with an item key, since those have a number appended.
std::string CHistoryCombo::currentKey() const
{
    if (!m_currentKey.IsEmpty()) return m_currentKey.str();
    if (!m_keyPrefix.IsEmpty()) return m_keyPrefix.str();
    return "Last";
}

void CHistoryCombo::restoreCurrent(const CString& text)
{
    const QString t = QString::fromStdString(text.str());
    const int at = findExact(-1, t);
    if (at >= 0)
        setCurrentIndex(at);
    else if (m_comboStyle & kStyleDropDown)
        setEditText(t);
    else
        setCurrentIndex(-1);
}

CString CHistoryCombo::LoadHistory(const char* section, const char* keyPrefix, bool saveRestoreCurrent,
                                   const char* currentKey)
{
    // A refused call leaves the list and the remembered names alone. An empty prefix is accepted;
    // the item keys are then just "0", "1" and so on.
    if (!section || !*section || !keyPrefix) return CString();
    clear();
    m_section = section;
    m_keyPrefix = keyPrefix;
    m_currentKey = currentKey ? currentKey : "";
    m_saveRestoreCurrent = saveRestoreCurrent;

    CString last;
    for (int i = 0;; ++i) {
        last = AppProfileGetString(section, itemKey(i).c_str(), "");
        // The first empty value ends the list, so entries behind a gap are not found.
        if (last.IsEmpty()) break;
        addStyled(QString::fromStdString(last.str()));
        if (i + 1 >= m_maxItems) break;
    }
    if (!m_saveRestoreCurrent) return last;

    const CString current = AppProfileGetString(section, this->currentKey().c_str(), "");
    if (!current.IsEmpty()) {
        const QString t = QString::fromStdString(current.str());
        const int at = findExact(-1, t);
        if (at >= 0)
            setCurrentIndex(at);
        else if (m_comboStyle & kStyleDropDown)
            setEditText(t);
    }
    return current;
}

void CHistoryCombo::LoadHistoryFromText(const CString& items, const CString& current, const char* separators)
{
    clear();
    // Each character of the separators ends a piece by itself. "a\r\nb" therefore yields a, an
    // empty piece and b, and flush drops the empty one.
    const std::string seps = separators ? separators : "\r\n";
    std::string piece;
    auto flush = [&] {
        if (!piece.empty()) addStyled(QString::fromStdString(piece));
        piece.clear();
    };
    for (char c : items.str()) {
        if (seps.find(c) != std::string::npos)
            flush();
        else
            piece += c;
    }
    // The last piece has no separator behind it and would be lost without this call.
    flush();
    if (!current.IsEmpty()) restoreCurrent(current);
}

CString CHistoryCombo::LoadHistoryFromArray(const std::vector<CString>& items, bool selectFirst)
{
    clear();
    for (const CString& s : items) addStyled(QString::fromStdString(s.str()));
    if (selectFirst && count() > 0) setCurrentIndex(0);
    return CurrentText();
}

void CHistoryCombo::SaveHistory(bool addCurrent)
{
    if (m_section.IsEmpty()) return;
    if (addCurrent) StoreValue(true);
    // Up to one item more than the maximum, as the saved histories always had.
    const int n = std::min(count(), m_maxItems + 1);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < n; ++i) entries.emplace_back(itemKey(i), itemText(i).toStdString());
    if (!entries.empty()) vortana::ProfileWriteStrings(AppProfilePath().c_str(), m_section, entries);
    // Removes what a longer earlier list left behind, since the next load would read on into it.
    // With n at 3 and keys 0 to 4 stored, keys 3 and 4 go and the empty key 5 stops the loop.
    for (int i = n; i < kMaxProfileIndex; ++i) {
        const std::string key = itemKey(i);
        if (AppProfileGetString(m_section, key.c_str(), "").IsEmpty()) break;
        AppProfileDeleteKey(m_section, key.c_str());
    }
    if (m_saveRestoreCurrent) AppProfileWriteString(m_section, currentKey().c_str(), CurrentText());
}

CString CHistoryCombo::SaveHistoryToText(CString& items, bool addCurrent, const char* separators)
{
    // Taken before StoreValue, which puts the trimmed text into the edit field, so the caller gets
    // the text as it was typed.
    const CString current = CurrentText();
    if (addCurrent) StoreValue(true);
    const std::string sep = separators ? separators : "\r\n";
    std::string joined;
    for (int i = 0; i < count(); ++i) {
        // The separator is written whole and only between items, so the text does not end with
        // one.
        if (i) joined += sep;
        joined += itemText(i).toStdString();
    }
    items = CString(joined);
    return current;
}

void CHistoryCombo::ClearHistory(bool deleteProfileEntries)
{
    clear();
    if (m_section.IsEmpty() || !deleteProfileEntries) return;
    for (int i = 0; i < kMaxProfileIndex; ++i) {
        const std::string key = itemKey(i);
        if (AppProfileGetString(m_section, key.c_str(), "").IsEmpty()) break;
        AppProfileDeleteKey(m_section, key.c_str());
    }
    // The current text has a key without an index, so the loop above does not reach it.
    AppProfileDeleteKey(m_section, currentKey().c_str());
}

void CHistoryCombo::SetMaxHistoryItems(int n)
{
    // A negative maximum counts as 0. Removing at the same index drops the tail: with a maximum of
    // 3 and five items, index 3 is removed twice.
    m_maxItems = std::max(n, 0);
    while (count() > m_maxItems) removeItem(m_maxItems);
}

void CHistoryCombo::Store(vortana::ArchiveWriter& ar)
{
    StoreValue(true);
    std::vector<std::string> items;
    for (int i = 0; i < count(); ++i) items.push_back(itemText(i).toStdString());
    history::WriteArchive(ar, items, CurrentText().str());
}

bool CHistoryCombo::Load(vortana::ArchiveReader& ar)
{
    // Everything is read before the list changes.
    std::vector<std::string> items;
    std::string current;
    if (!history::ReadArchive(ar, items, current)) return false;
    clear();
    for (const std::string& s : items) addStyled(QString::fromStdString(s));
    // Comes after the items because the text is looked up among them first.
    restoreCurrent(CString(current));
    return true;
}
