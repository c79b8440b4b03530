// The rules behind the sortable list, kept free of Qt so that they can be
// tested and measured alone: the sort keys a header keeps, the multi-key
// sorter, the saved "Header"/"Sort" strings, picture-cell texts, text
// shortening and the fitting of the last column.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The sort keys chosen on a header: column -> priority (1 = first key) and
// direction. Priorities always run 1..count without gaps.
class CSortKeys {
public:
    // A key column keeps its priority and takes the new direction; a new one
    // gets the next priority.
    bool SetSortColumn(int column, bool ascending);
    // Removes the key; the keys after it move up by one.
    void RemoveSortColumn(int column);
    void ClearSort();
    bool GetSortColumn(int column, bool& ascending, int& priority) const;
    bool GetSortKey(int priority, bool& ascending, int& column) const;
    int GetKeyCount() const { return counter_; }

    // A click on a column header: the cycle ascending -> descending -> none;
    // without Ctrl a new column replaces every key, with Ctrl it is appended.
    // Answers true when the keys changed (the list then re-sorts).
    bool ColumnClick(int column, bool ctrl);

private:
    struct Key {
        int priority;
        bool ascending;
    };
    std::map<int, Key> keys_;
    int counter_ = 0;
};

// Compares two zero-terminated texts: negative, zero or positive.
using TextCompare = int (*)(const char*, const char*);

// Sorts the rows of a table by the texts of its key columns.
class CListSorter {
public:
    // The text of a cell (never null).
    using CellText = std::function<const char*(int row, int column)>;
    // Shows the sort progress in percent; 100 ends it.
    using Progress = std::function<void(int percent)>;

    void SetCompare(int column, TextCompare compare);
    void RemoveCompare(int column);
    void ClearKeys() { keys_.clear(); }
    // direction +1 ascending, -1 descending. A column without a comparison of
    // its own gets the byte-wise, case-sensitive one.
    void AddKey(int column, int direction);
    int GetKeyCount() const { return static_cast<int>(keys_.size()); }

    // The new order of rows 0..rowCount-1 (a stable sort: rows comparing equal
    // keep their order). Progress is shown only for two or more keys over more
    // than 255 rows.
    std::vector<int> Sort(int rowCount, const CellText& text, const Progress& progress = {}) const;

    // The comparisons the last Sort made.
    long long LastComparisons() const { return comparisons_; }

    // (n + n log2 n) / 2, truncated.
    static int ProgressTotal(int rowCount);

private:
    struct Key {
        int column;
        int direction;
    };
    std::vector<Key> keys_;
    std::map<int, TextCompare> compare_;
    mutable long long comparisons_ = 0;
};

// One column of the saved layout.
struct ColumnSpec {
    std::string title;
    int width = 128;
    char align = 'L';  // 'L', 'C' or 'R'
};

// "title:width:align,..." (no trailing comma).
std::string FormatHeaderState(const std::vector<ColumnSpec>& columns);
// "col[D],..." in priority order.
std::string FormatSortState(const CSortKeys& keys);
// Items up to the first empty one; a missing width is 128, an unknown or
// missing alignment is left.
std::vector<ColumnSpec> ParseColumnSpec(const std::string& spec);

struct SortSpecKey {
    int column;
    bool ascending;
};
// Items up to the first empty one: a trailing non-digit is dropped ("D" makes
// the key descending), the rest is the column. Items that are no column
// number or name a column outside 0..columnCount-1 are skipped; a repeated
// column keeps its first place and takes the later direction.
std::vector<SortSpecKey> ParseSortSpec(const std::string& spec, int columnCount);

// A picture cell's text "n:text": picture n and the text after the first
// colon; without a colon picture 0 and no text.
struct PictureText {
    int picture = 0;
    std::string text;
};
PictureText ParsePictureText(const std::string& cell);

// The text as drawn in `width` pixels: unchanged when its width plus 2 fits,
// else cut from the end until it plus "..." plus 2 fits, then "..." added.
// `shortened` tells which happened.
std::string ShortenText(const std::string& text, int width, const std::function<int(const std::string&)>& measure,
                        bool& shortened);

// The last column takes the client width less 2 less the other columns; when
// that is negative it gets 4 and the column before it is fitted the same way
// against what remains, towards the first column.
void FitLastColumnWidths(std::vector<int>& widths, int clientWidth);
