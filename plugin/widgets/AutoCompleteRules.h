// What the auto-completion edit and its list decide without a window: the
// mode flags, the word around the caret, the filtered and sorted entries,
// the list's height and the selection moves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace autocomplete {

enum ModeFlags : int {
    kModeWholeText = 0x1,
    kModeWord = 0x2,
    kModePath = 0x4,
    kModeWholeTextHideEmpty = 0x8,
    kModeShowAllOnNavigation = 0x10,
    kModeMatchAnywhere = 0x20,
};

// A mode of exactly 16 would filter by nothing at all: it keeps the whole-text filter.
int NormaliseMode(int mode);

// Start of the word that holds position p. The single separator (0: none)
// stops the scan at its own index for the key procedure and just after it
// while typing; a character of the separator set stops it just after.
int WordStart(const std::u16string& text, int p, char16_t separator, const std::u16string& separatorSet,
              bool forKeyProcedure);
// First index at or after p holding a character of the separator set, else the length.
int WordEnd(const std::u16string& text, int p, const std::u16string& separatorSet);

// Upper case of a UTF-8 text for comparing without regard to case: ASCII
// letters and the accented Latin letters (two-byte forms), byte length kept.
std::string UpperForCompare(const std::string& text);

// Order of two compare forms as a reader expects it: a run of digits is
// read as one number, so "VIA 3" comes before "VIA 14"; equal numbers
// written with more leading zeros come after. -1, 0 or 1.
int NaturalCompare(std::string_view a, std::string_view b);

// Keys the selection moves by.
enum class NavKey { PageUp, PageDown, Home, End, Up, Down };

// The selected row after a move among count rows, perPage to a page; a row
// before the first wraps to the last and one past the last to the first.
int MoveSelection(int selected, int count, int perPage, NavKey key);

// The first shown row after bringing row into view (moving one row at a
// time, never past the last full page).
int ScrollIntoView(int firstRow, int row, int count, int perPage);

constexpr int kMaxRows = 30;
constexpr int kShrinkStep = 3;

// Height of the list for shown rows: at most 30 rows plus the two borders;
// while the list standing at ownerBottom would pass screenBottom it shrinks
// by 3, but never below one row (a box at the very bottom still gets a list).
int ListHeight(int shown, int rowHeight, int border, int ownerBottom, int screenBottom);

// All entries of a list and the ones shown after a filter.
class Entries {
public:
    void Add(const std::string& text, int data);
    // Removes the first entry equal to text without regard to case, from
    // all entries and from the shown ones; false when there is none.
    bool Remove(const std::string& text);
    void Clear();

    size_t Count() const { return m_texts.size(); }
    const std::string& Text(size_t i) const { return m_texts[i]; }
    int Data(size_t i) const { return m_data[i]; }

    // Shows the entries from index start on whose text, behind the prefix
    // character (0: none), begins with the text or, with matchAnywhere,
    // contains it, all without regard to case; sorted ascending without
    // regard to case with numbers in the text read as numbers (equal ones
    // keep their order); a text added more than once is shown once, with
    // the data it was first added with. Answers the number shown.
    size_t Filter(size_t start, const std::string& text, char prefix, bool matchAnywhere);
    // Shows every entry (sorted and once each, as above).
    size_t ShowAll();

    size_t ShownCount() const { return m_shown.size(); }
    const std::string& ShownText(size_t row) const { return m_texts[m_shown[row]]; }
    int ShownData(size_t row) const { return m_data[m_shown[row]]; }

private:
    // Every entry's index in the order shown lists are sorted in; made when
    // first needed after the entries change.
    const std::vector<size_t>& order();
    // Keeps the first shown entry of each text.
    void dropRepeats();

    std::vector<std::string> m_texts;
    std::vector<std::string> m_upper;  // compare forms, made once per entry
    std::vector<int> m_data;
    std::vector<size_t> m_shown;       // indexes into the entries
    std::vector<size_t> m_order;       // empty while not made
    // The compare forms one after another in that order, and where each
    // starts (one more offset than entries): a filter reads them in a row.
    std::string m_sorted;
    std::vector<size_t> m_sortedAt;
};

}  // namespace autocomplete
