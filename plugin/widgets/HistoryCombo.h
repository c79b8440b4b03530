// An editable combo box that remembers what the user typed: newest first,
// no duplicates (without regard to case), at most a maximum of items, kept
// between sessions in the application profile, in a text or in an archive.
#pragma once

#include <string>
#include <vector>

#include <QComboBox>

#include "Archive.h"
#include "CString.h"

class CHistoryCombo : public QComboBox {
public:
    // The combo box styles the history looks at (the class library's bits).
    enum : int { kStyleSimple = 1, kStyleDropDown = 2, kStyleDropDownList = 3 };

    explicit CHistoryCombo(bool allowSort = false, QWidget* parent = nullptr);

    int AddString(const CString& text);
    void StoreValue(bool ignoreIfEmpty = true);

    CString LoadHistory(const char* section, const char* keyPrefix, bool saveRestoreCurrent = true,
                        const char* currentKey = nullptr);
    void LoadHistoryFromText(const CString& items, const CString& current = CString(), const char* separators = "\r\n");
    CString LoadHistoryFromArray(const std::vector<CString>& items, bool selectFirst);
    void SaveHistory(bool addCurrent = true);
    CString SaveHistoryToText(CString& items, bool addCurrent = true, const char* separators = "\r\n");
    void ClearHistory(bool deleteProfileEntries = true);
    void SetMaxHistoryItems(int n);
    int GetMaxHistoryItems() const { return m_maxItems; }

    // The archive form: a 16-bit count, the items and the current text.
    // Storing adds the current text first. Loading answers false for data
    // that ends early, leaving the list and the text as they were.
    void Store(vortana::ArchiveWriter& ar);
    bool Load(vortana::ArchiveReader& ar);

    // The class library's combo style; an editable box is a drop-down.
    void SetComboStyle(int style) { m_comboStyle = style; }
    int GetComboStyle() const { return m_comboStyle; }
    // The sort style, which only a history that allows sorting keeps.
    void SetSortStyle(bool on) { m_sortStyle = on && m_allowSort; }

    CString CurrentText() const;

private:
    int addStyled(const QString& text);  // appends, or sorts in with the sort style
    int findExact(int after, const QString& text) const;
    void restoreCurrent(const CString& text);
    std::string currentKey() const;
    std::string itemKey(int index) const;

    CString m_section;
    CString m_keyPrefix;
    CString m_currentKey;
    bool m_saveRestoreCurrent = true;
    int m_maxItems = 100;
    bool m_allowSort;
    bool m_sortStyle = false;
    int m_comboStyle = kStyleDropDown;
};
