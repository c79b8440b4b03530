/*
 * Plain functions work out word limits, compare order, scrolling and list height from their
 * arguments alone, and one class keeps the entries. Entries holds parallel arrays in which one
 * index names one entry, plus the shown indexes that each filter replaces. Filtering runs over a
 * cached sort that adding or removing discards and the next filter rebuilds, so array indexes
 * follow the order of adding and shown rows the sorted order.
 */
#include "AutoCompleteRules.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_set>

namespace autocomplete {

int NormaliseMode(int mode) { return mode == kModeShowAllOnNavigation ? (kModeShowAllOnNavigation | kModeWholeText) : mode; }

// Scans backwards from p: in "ab;cd" with ';' in the set, p = 5 passes d and c and answers 3. The
// character at p is tested too, so p = 2 also answers 3, which lies after p.
int WordStart(const std::u16string& text, int p, char16_t separator, const std::u16string& separatorSet,
              bool forKeyProcedure)
{
    const int n = static_cast<int>(text.size());
    if (n == 0) return 0;
    int i = p;
    if (i >= n && n > 1) i = n - 1;
    for (; i >= 0; --i) {
        if (i >= n) continue;
        const char16_t c = text[static_cast<size_t>(i)];
        if (separator != 0 && c == separator) return forKeyProcedure ? i : i + 1;
        if (separatorSet.find(c) != std::u16string::npos) return i + 1;
    }
    return 0;
}

int WordEnd(const std::u16string& text, int p, const std::u16string& separatorSet)
{
    const int n = static_cast<int>(text.size());
    for (int i = std::max(p, 0); i < n; ++i)
        if (separatorSet.find(text[static_cast<size_t>(i)]) != std::u16string::npos) return i;
    return n;
}

std::string UpperForCompare(const std::string& text)
{
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // U+00E0..U+00FE less U+00F7 (the division sign) have their
            // capitals 0x20 lower in the same two-byte form.
            unsigned char d = static_cast<unsigned char>(out[i + 1]);
            // é, C3 A9, becomes C3 89; ÿ, C3 BF, has no capital 0x20 lower and stays as it is.
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7) out[i + 1] = static_cast<char>(d - 0x20);
            ++i;
        }
    }
    return out;
}

int MoveSelection(int selected, int count, int perPage, NavKey key)
{
    if (count <= 0) return -1;
    const int page = std::max(perPage, 1);
    int row = selected;
    // The page keys stop at the ends, while Up and Down may leave the range and wrap below: with
    // 10 rows and 4 to a page, PageDown from 8 gives 9, but Down from 9 gives 10 and then 0. From
    // no selection (-1), Down gives row 0 and Up the last row.
    switch (key) {
    case NavKey::PageUp:
        row = selected - page;
        if (row < 0) row = 0;
        break;
    case NavKey::PageDown:
        row = std::min(selected + page, count - 1);
        break;
    case NavKey::Home: row = 0; break;
    case NavKey::End: row = count - 1; break;
    case NavKey::Up: row = selected - 1; break;
    case NavKey::Down: row = selected + 1; break;
    }
    if (row < 0) row = count - 1;
    if (row >= count) row = 0;
    return row;
}

int ScrollIntoView(int firstRow, int row, int count, int perPage)
{
    const int page = std::max(perPage, 1);
    // 20 rows at 5 to a page give 15. Bringing row 12 into view from first row 0 stops at 8, where
    // rows 8 to 12 show.
    const int lastFirst = std::max(count - page, 0);
    int first = firstRow;
    while (row >= first + page && first < lastFirst) ++first;
    while (row < first && first > 0) --first;
    return first;
}

int ListHeight(int shown, int rowHeight, int border, int ownerBottom, int screenBottom)
{
    const int rows = std::min(shown, kMaxRows);
    int height = rows * rowHeight + 2 * border;
    // With rows of 16 and borders of 1, two rows make 34 and the least is 18: five steps reach 19
    // and a sixth is refused, even if the list still passes the screen's edge.
    const int least = rowHeight + 2 * border;
    while (ownerBottom + height > screenBottom && height - kShrinkStep >= least) height -= kShrinkStep;
    return height;
}

// Digit runs are compared as text and never converted, so a run of any length works without
// overflow. 0 comes back only for identical texts.
int NaturalCompare(std::string_view a, std::string_view b)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Decides between equal texts whose numbers differ only in leading zeros.
    int zeros = 0;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            const size_t ia = i, jb = j;
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            const size_t sa = i, sb = j;
            while (i < a.size() && digit(a[i])) ++i;
            while (j < b.size() && digit(b[j])) ++j;
            // More significant digits is the larger number; as many, the
            // first differing digit decides.
            if (i - sa != j - sb) return i - sa < j - sb ? -1 : 1;
            const int c = a.substr(sa, i - sa).compare(b.substr(sb, j - sb));
            if (c != 0) return c < 0 ? -1 : 1;
            // Only the first run that differs in zeros is remembered, and anything later outweighs
            // it: "A 07" comes after "A 7", yet "A 07 B" before "A 7 C".
            if (zeros == 0 && sa - ia != sb - jb) zeros = sa - ia < sb - jb ? -1 : 1;
            continue;
        }
        const unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return zeros;
}

void Entries::Add(const std::string& text, int data)
{
    m_texts.push_back(text);
    m_upper.push_back(UpperForCompare(text));
    m_data.push_back(data);
    // The shown indexes stay valid after an append; the new entry can appear with the next filter.
    m_order.clear();
}

bool Entries::Remove(const std::string& text)
{
    const std::string key = UpperForCompare(text);
    auto it = std::find(m_upper.begin(), m_upper.end(), key);
    if (it == m_upper.end()) return false;
    const size_t at = static_cast<size_t>(it - m_upper.begin());
    m_texts.erase(m_texts.begin() + static_cast<std::ptrdiff_t>(at));
    m_upper.erase(m_upper.begin() + static_cast<std::ptrdiff_t>(at));
    m_data.erase(m_data.begin() + static_cast<std::ptrdiff_t>(at));
    m_order.clear();
    // Entries behind the removed one moved down by one, so removing entry 1 turns shown 2, 0, 1
    // into 1, 0.
    std::vector<size_t> shown;
    for (size_t s : m_shown)
        if (s != at) shown.push_back(s > at ? s - 1 : s);
    m_shown.swap(shown);
    return true;
}

void Entries::Clear()
{
    m_texts.clear();
    m_upper.clear();
    m_data.clear();
    m_shown.clear();
    m_order.clear();
}

size_t Entries::Filter(size_t start, const std::string& text, char prefix, bool matchAnywhere)
{
    m_shown.clear();
    std::string key = UpperForCompare(text);
    const char upperPrefix = prefix ? UpperForCompare(std::string(1, prefix))[0] : 0;
    // With a prefix character the entry is compared as prefix + entry: a key
    // that starts with it matches the entry's start against the rest.
    // The entries are visited in the sorted order of all of them, so the
    // ones shown come out sorted by compare form, equal ones by index.
    const std::vector<size_t>& sorted = order();
    // This call may rebuild m_sorted, so it has to come before the view of it.
    const std::string_view all(m_sorted);
    for (size_t k = 0; k < sorted.size(); ++k) {
        const size_t i = sorted[k];
        // start counts in the order of adding, hence the test on i and not on the sorted place k.
        if (i < start) continue;
        const std::string_view entry = all.substr(m_sortedAt[k], m_sortedAt[k + 1] - m_sortedAt[k]);
        bool match;
        // With prefix '@', the key "@VIA" is matched as "VIA" against the entry's start. An empty
        // key matches every entry visited, except with a prefix and no matchAnywhere, where it
        // matches none.
        if (upperPrefix) {
            if (matchAnywhere)
                match = (std::string(1, upperPrefix) + m_upper[i]).find(key) != std::string::npos;
            else
                match = !key.empty() && key[0] == upperPrefix &&
                        entry.compare(0, key.size() - 1, std::string_view(key).substr(1)) == 0;
        } else if (matchAnywhere) {
            match = entry.find(key) != std::string_view::npos;
        } else {
            match = entry.compare(0, key.size(), key) == 0;
        }
        if (match) m_shown.push_back(i);
    }
    dropRepeats();
    return m_shown.size();
}

size_t Entries::ShowAll()
{
    m_shown = order();
    dropRepeats();
    return m_shown.size();
}

void Entries::dropRepeats()
{
    // The same text stands in the sources more than once (an area key for
    // every town that shares it, a list filled again); one row of it is
    // enough, and the first added is the one kept (shown entries of equal
    // text are in the order added).
    std::unordered_set<std::string_view> seen;
    seen.reserve(m_shown.size());
    // Compacts in place, as kept never runs ahead of the entry being read. "Via" and "VIA" differ
    // here and both keep a row.
    size_t kept = 0;
    for (const size_t i : m_shown)
        if (seen.insert(m_texts[i]).second) m_shown[kept++] = i;
    m_shown.resize(kept);
}

const std::vector<size_t>& Entries::order()
{
    if (m_order.size() != m_upper.size()) {
        m_order.resize(m_upper.size());
        std::iota(m_order.begin(), m_order.end(), size_t{0});
        // Stability keeps equal compare forms in the order of adding, which dropRepeats relies on.
        std::stable_sort(m_order.begin(), m_order.end(),
                         [this](size_t a, size_t b) { return NaturalCompare(m_upper[a], m_upper[b]) < 0; });
        m_sorted.clear();
        // Entry k lies between offsets k and k + 1: AB and C give 0, 2, 3.
        m_sortedAt.assign(1, 0);
        for (const size_t i : m_order) {
            m_sorted += m_upper[i];
            m_sortedAt.push_back(m_sorted.size());
        }
    }
    return m_order;
}

}  // namespace autocomplete
