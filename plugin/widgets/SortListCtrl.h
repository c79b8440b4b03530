// The report list of the panels: owner-drawn rows with optional picture
// cells, bold and italic rows, a header that sorts on several columns, a
// progress bar over long sorts, a popup with the row's values and the column
// layout and sort kept in the application profile.
#pragma once

#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QTableView>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ListSortRules.h"

#include <QMenu>
class CSortListModel;

// Bitmaps by number: the program registers the pictures its lists name
// (numbers 3304-3306, the header skin strips, are built in).
void RegisterBitmapResource(int id, const QImage& image);
QImage LoadBitmapResource(int id);

// A row of equal-sized pictures cut from one bitmap; pure green is clear.
class CImageStrip {
public:
    CImageStrip(const QImage& bitmap, int cellWidth, int cellHeight, int row);
    virtual ~CImageStrip() = default;
    bool IsLoaded() const { return loaded_; }
    int CellWidth() const { return cellWidth_; }
    int CellHeight() const { return cellHeight_; }
    // Picture n (empty when outside the bitmap).
    QPixmap Picture(int n) const;

private:
    QImage bitmap_;
    int cellWidth_ = 0;
    int cellHeight_ = 0;
    int row_ = 0;
    bool loaded_ = false;
};

// The header: keeps the sort keys and paints the skin (or, in the older
// form, the plain header with arrows).
class CSortHeaderCtrl : public QHeaderView {
public:
    explicit CSortHeaderCtrl(bool skinned, QWidget* parent = nullptr);

    bool SetSortColumn(int column, bool ascending);
    void RemoveSortColumn(int column);
    void ClearSort(bool repaint = true);
    bool GetSortColumn(int column, bool& ascending, int& priority) const
    {
        return keys_.GetSortColumn(column, ascending, priority);
    }
    bool GetSortKey(int priority, bool& ascending, int& column) const
    {
        return keys_.GetSortKey(priority, ascending, column);
    }
    CSortKeys& Keys() { return keys_; }
    const CSortKeys& Keys() const { return keys_; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawSortMark(QPainter& painter, const QRect& rect, int column, int captionRight) const;
    CSortKeys keys_;
    bool skinned_;
};

// The bar shown over the list while a long sort runs, with "n%" on it.
class CSortProgressCtrl : public QProgressBar {
public:
    explicit CSortProgressCtrl(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// List-view item states.
enum : unsigned { LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2 };
// Column formats.
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };

// What a cell shows, as drawn.
struct CellLayout {
    QString text;            // after shortening
    bool shortened = false;
    Qt::Alignment align = Qt::AlignLeft;
    QRect textRect;          // where the text goes
    int picture = -1;        // picture number from a strip, -1 for none
    QRect pictureRect;
    int bitmapId = 0;        // older form: the cell's bitmap, 0 for none
};

class CSortListCtrl : public QTableView {
public:
    // extraRowHeight < 0: the panels' list (18-pixel rows, skinned header,
    // value popup). extraRowHeight >= 0: the older form of the web map
    // client: default row height plus the extra, plain header with arrows,
    // no popup.
    explicit CSortListCtrl(QWidget* parent = nullptr, int extraRowHeight = -1);
    ~CSortListCtrl() override;

    bool IsOlderForm() const { return older_; }

    // List-view operations.
    int InsertColumn(int column, const QString& heading, int format = LVCFMT_LEFT, int width = 100);
    bool DeleteColumn(int column);
    int GetColumnCount() const;
    QString GetColumnHeading(int column) const;
    int GetColumnFormat(int column) const;
    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    int InsertItem(int row, const QString& text);
    bool DeleteItem(int row);
    void DeleteAllItems();
    int GetItemCount() const;
    QString GetItemText(int row, int column) const;
    bool SetItemText(int row, int column, const QString& text);
    std::uint32_t GetItemData(int row) const;
    bool SetItemData(int row, std::uint32_t data);
    unsigned GetItemState(int row, unsigned mask) const;
    bool SetItemState(int row, unsigned state, unsigned mask);
    void SetDlgCtrlID(int id) { ctrlId_ = id; }
    int GetDlgCtrlID() const { return ctrlId_; }

    // Cells and rows.
    void SetCellText(int row, int column, const QString& text);
    bool SetColumnImages(int column, int bitmapId, int cellWidth, int cellHeight, int row);
    bool SetCellImages(std::uint32_t itemData, int column, const QImage& bitmap, int cellWidth, int cellHeight,
                       int row);
    bool SetCellImages(std::uint32_t itemData, int column, int bitmapId, int cellWidth, int cellHeight, int row);
    // Older form: one bitmap drawn in one cell, replacing the one before.
    bool SetCellBitmap(int row, int column, int bitmapId, int width, int height, int flags);
    void SetRowBold(std::uint32_t itemData, bool on, bool repaint = true);
    void SetRowItalic(std::uint32_t itemData, bool on, bool repaint = true);
    int GetBoldRowCount() const { return static_cast<int>(bold_.size()); }
    int GetItalicRowCount() const { return static_cast<int>(italic_.size()); }
    void DeselectAll();
    void SelectOnly(int row);

    // Geometry (viewport coordinates).
    int HitTestCell(int x, int y, int& column) const;
    bool GetCellRect(int row, int column, QRect& rect) const;
    int GetColumnsWidth() const;
    int GetVisibleRowsHeight() const;
    void DeleteAllColumns();
    void FitLastColumn();

    // Drawing.
    virtual void EnableHeaderSort(bool on);
    virtual void SetItemDrawMode(bool grid);
    bool IsGridMode() const { return grid_; }
    void SetHighlightSelection(bool on) { highlightSelection_ = on; viewport()->update(); }
    void SetShowSelectionAlways(bool on) { showSelectionAlways_ = on; viewport()->update(); }
    CellLayout LayoutCell(int row, int column, const QRect& cell) const;
    QFont RowFont(int row) const;
    bool RowHighlighted(int row) const;

    // Sorting and state.
    void SetAutoResort(bool on) { autoResort_ = on; }
    void SetColumnCompare(int column, TextCompare compare) { sorter_.SetCompare(column, compare); }
    void ColumnClick(int column, bool ctrl);
    void Resort();
    void RestoreSort(const QString& defaultSpec);
    void SaveState();
    bool ApplyColumnSpec(const QString& spec);
    void SetSaveState(int on) { saveState_ = on != 0; }
    CSortHeaderCtrl* SortHeader() const { return header_; }
    void ShowSortProgress(int percent);
    CSortProgressCtrl* SortProgress() const { return progress_; }
    // How often the progress bar was made (a long sort makes it once).
    int SortProgressShows() const { return progressShows_; }
    long long LastSortComparisons() const { return sorter_.LastComparisons(); }

    // Popup with the values of a row; nullptr when popups are off.
    void SetPopupDisabled(bool on) { popupDisabled_ = on; }
    QMenu* CreatePopup(int row);
    QMenu* ActivePopup() const { return popup_; }

    // Command numbers of the popup.
    static constexpr int kValuesCommand = 4301;
    static constexpr int kColumnCommandBase = 14000;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class CSortListDelegate;
    void PaintCell(QPainter& painter, const QRect& cell, int row, int column) const;
    CImageStrip* StripFor(int row, int column) const;
    QString ProfileKey(const char* prefix) const;

    CSortListModel* model_;
    CSortHeaderCtrl* header_;
    CListSorter sorter_;
    QPointer<CSortProgressCtrl> progress_;
    QPointer<QMenu> popup_;
    bool older_ = false;
    bool autoResort_ = true;
    bool highlightSelection_ = true;
    bool showSelectionAlways_ = false;
    bool popupDisabled_ = false;
    bool saveState_ = false;
    bool headerSort_ = false;
    bool grid_ = false;
    int ctrlId_ = 0;
    int progressShows_ = 0;
    std::map<int, std::unique_ptr<CImageStrip>> columnStrips_;
    // Keyed by the pair (item data, column): item data may use all 32 bits.
    std::map<std::pair<std::uint32_t, int>, std::unique_ptr<CImageStrip>> cellStrips_;
    std::set<std::uint32_t> bold_;
    std::set<std::uint32_t> italic_;
};
