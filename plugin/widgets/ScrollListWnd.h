// The completion list: a frameless top-level tool window that never takes
// the focus, with its own scroll bar and a sizing grip in the corner. It
// shows the entries that match the owner's text, sorted, and follows the
// owner's box: placed at its bottom edge, hidden when the window that holds
// the box moves.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

#include "AutoCompleteRules.h"

class CAutoCompleteEdit;
class QScrollBar;
class QTimer;

class CScrollListWnd : public QWidget {
public:
    static constexpr int kListId = 1000;
    static constexpr int kGripLines = 20;
    static constexpr int kWatchPeriodMs = 200;
    static constexpr int kBorder = 1;

    CScrollListWnd();
    ~CScrollListWnd() override;

    // Binds the list to its owner: scroll bar, scroll state, row height.
    void InitFor(CAutoCompleteEdit* owner);

    void AddEntry(const std::string& text, int data) { m_entries.Add(text, data); }
    bool RemoveEntry(const std::string& text);
    void ResetEntries();
    size_t EntryCount() const { return m_entries.Count(); }

    // Filters by text from entry start on; 1 shown or hidden for want of
    // matches, -1 hidden for want of text (or owner).
    int Show(size_t start, const std::string& text, bool noFilter = false);
    void ShowAll();
    void HideList();

    // Moves the selection by a navigation key; answers the selected entry
    // (the first when none, empty for an empty list).
    std::string MoveSelection(autocomplete::NavKey key, bool animate = true);
    std::string SelectedText() const;
    int SelectedData() const;
    void EnsureVisible(int row, bool animate);

    int ShownCount() const { return static_cast<int>(m_entries.ShownCount()); }
    std::string ShownText(int row) const { return m_entries.ShownText(static_cast<size_t>(row)); }
    int SelectedRow() const { return m_selected; }
    void SetSelectedRow(int row) { m_selected = row; update(); }
    int FirstRow() const { return m_firstRow; }
    int RowHeight() const { return m_rowHeight; }
    int RowsPerPage() const { return m_rowsPerPage; }
    QScrollBar* ScrollBar() const { return m_scroll; }

    void SetPrefixChar(char c) { m_prefix = c; }
    void SetMatchFlags(int flags) { m_matchFlags = flags; }
    void SetOwnFont(bool on);
    const QFont& OwnFont() const { return m_font; }
    QRect UserRect() const { return m_userRect; }

    // The watch timer's body: hides the list when the window that holds the
    // owner's box has moved or changed size since the list was shown.
    void OnWatchTimer();
    bool WatchTimerActive() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void updateScrollState();
    void placeScrollBar();
    int rowAt(int y) const;
    QRect gripRect() const;
    QRect rowsRect() const;
    QRect ownerParentRect() const;

    QScrollBar* m_scroll;
    QFont m_font;
    autocomplete::Entries m_entries;
    CAutoCompleteEdit* m_owner = nullptr;
    int m_firstRow = 0;
    int m_rowHeight = 16;
    int m_rowsPerPage = 0;
    int m_selected = -1;
    char m_prefix = 0;
    int m_matchFlags = 0;
    bool m_ownFont = false;
    QRect m_userRect;
    QRect m_ownerParentRect;
    QTimer* m_watch;
    bool m_sizing = false;
    QPoint m_sizingStart;
    QSize m_sizingFrom;
};
