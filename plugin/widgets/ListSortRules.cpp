/*
 * Keeps the sort keys of a list header, orders table rows by such keys, and reads and writes the
 * compact strings that hold columns and keys. CSortKeys answers its keys by priority,
 * FormatSortState writes them in that order and ParseSortSpec gives them back in it. CListSorter
 * ranks its keys by the order of the AddKey calls, and keys and comparisons must be in place
 * before Sort. The other functions keep no state and work on picture cells, text too wide for its
 * space and column widths.
 */
#include "ListSortRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool CSortKeys::SetSortColumn(int column, bool ascending)
{
    auto it = keys_.find(column);
    if (it != keys_.end()) {
        it->second.ascending = ascending;
        return true;
    }
    // counter_ is both the number of keys and the last priority given, so a new key gets the count
    // plus one; RemoveSortColumn lowers it to keep this true.
    keys_[column] = Key{++counter_, ascending};
    return true;
}

void CSortKeys::RemoveSortColumn(int column)
{
    auto it = keys_.find(column);
    if (it == keys_.end())
        return;
    // With columns 4, 2 and 7 at priorities 1, 2 and 3, removing column 4 leaves 2 at 1 and 7 at
    // 2. The priority is copied first because erasing the entry invalidates the iterator.
    const int removed = it->second.priority;
    keys_.erase(it);
    for (auto& [col, key] : keys_)
        if (key.priority > removed)
            --key.priority;
    --counter_;
}

void CSortKeys::ClearSort()
{
    keys_.clear();
    counter_ = 0;
}

bool CSortKeys::GetSortColumn(int column, bool& ascending, int& priority) const
{
    auto it = keys_.find(column);
    if (it == keys_.end())
        return false;
    ascending = it->second.ascending;
    priority = it->second.priority;
    return true;
}

bool CSortKeys::GetSortKey(int priority, bool& ascending, int& column) const
{
    for (const auto& [col, key] : keys_)
        if (key.priority == priority) {
            ascending = key.ascending;
            column = col;
            return true;
        }
    return false;
}

bool CSortKeys::ColumnClick(int column, bool ctrl)
{
    bool ascending = true;
    int priority = 0;
    // Ctrl does not matter once the column is a key: a plain click on the second of two keys turns
    // it descending, the next click removes it, and the other key stays both times.
    if (GetSortColumn(column, ascending, priority)) {
        if (!ascending) {
            RemoveSortColumn(column);
            return true;
        }
        SetSortColumn(column, false);
        return true;
    }
    if (!ctrl)
        ClearSort();
    SetSortColumn(column, true);
    return true;
}

void CListSorter::SetCompare(int column, TextCompare compare)
{
    if (compare)
        compare_[column] = compare;
    else
        compare_.erase(column);
}

void CListSorter::RemoveCompare(int column)
{
    compare_.erase(column);
}

void CListSorter::AddKey(int column, int direction)
{
    keys_.push_back(Key{column, direction < 0 ? -1 : 1});
    // The default is registered only when the column has none, so a comparison set before AddKey
    // survives and one set afterwards replaces the default.
    if (!compare_.count(column))
        compare_[column] = &std::strcmp;
}

int CListSorter::ProgressTotal(int rowCount)
{
    if (rowCount <= 0)
        return 0;
    // For 1024 rows log2 is 10, so the result is (1024 + 10240) / 2 = 5632.
    const double n = rowCount;
    return static_cast<int>((n + n * std::log2(n)) / 2.0);
}

std::vector<int> CListSorter::Sort(int rowCount, const CellText& text, const Progress& progress) const
{
    std::vector<int> order(static_cast<std::size_t>(std::max(rowCount, 0)));
    for (int i = 0; i < rowCount; ++i)
        order[static_cast<std::size_t>(i)] = i;
    // Reset before the early return, so that LastComparisons answers 0 when there was nothing to
    // sort.
    comparisons_ = 0;
    if (keys_.empty() || rowCount < 2)
        return order;

    // The key texts of every row, read once, side by side.
    const std::size_t k = keys_.size();
    // Row r holds its k texts from index r * k on. Only the pointers are stored, so what `text`
    // returns has to stay valid until the sort ends.
    std::vector<const char*> cells(static_cast<std::size_t>(rowCount) * k);
    std::vector<TextCompare> compare(k);
    std::vector<int> direction(k);
    for (std::size_t j = 0; j < k; ++j) {
        auto it = compare_.find(keys_[j].column);
        compare[j] = it != compare_.end() ? it->second : &std::strcmp;
        direction[j] = keys_[j].direction;
    }
    for (int r = 0; r < rowCount; ++r)
        for (std::size_t j = 0; j < k; ++j) {
            const char* s = text(r, keys_[j].column);
            cells[static_cast<std::size_t>(r) * k + j] = s ? s : "";
        }

    long long count = 0;
    if (k == 1) {
        const TextCompare cmp = compare[0];
        const int dir = direction[0];
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            ++count;
            // With one key the row number is the index in `cells`. The direction flips the sign
            // for descending; equal texts still give 0 and keep their order both ways.
            return cmp(cells[static_cast<std::size_t>(a)], cells[static_cast<std::size_t>(b)]) * dir < 0;
        });
        comparisons_ = count;
        return order;
    }

    // Progress runs from 0 towards the estimated total; the sort may compare
    // more often than estimated, so the bar stops at 99 until the sort ends
    // (100 removes it).
    const bool show = progress && rowCount > 255;
    const long long total = std::max(ProgressTotal(rowCount), 1);
    int shown = -1;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (show) {
            // For 256 rows the estimate is 1152, so 576 comparisons show 50. The callback runs
            // only when the percentage changes, first with 0 because `shown` starts at -1.
            const int percent = static_cast<int>(std::min<long long>(count * 100 / total, 99));
            if (percent != shown) {
                shown = percent;
                progress(percent);
            }
        }
        ++count;
        const char* const* ra = &cells[static_cast<std::size_t>(a) * k];
        const char* const* rb = &cells[static_cast<std::size_t>(b) * k];
        for (std::size_t j = 0; j < k; ++j) {
            const int c = compare[j](ra[j], rb[j]);
            if (c != 0)
                return c * direction[j] < 0;
        }
        return false;
    });
    comparisons_ = count;
    if (show)
        progress(100);
    return order;
}

std::string FormatHeaderState(const std::vector<ColumnSpec>& columns)
{
    std::string out;
    for (const auto& c : columns) {
        if (!out.empty())
            out += ',';
        out += c.title;
        out += ':';
        out += std::to_string(c.width);
        out += ':';
        out += (c.align == 'R' || c.align == 'C') ? c.align : 'L';
    }
    return out;
}

std::string FormatSortState(const CSortKeys& keys)
{
    std::string out;
    for (int p = 1; p <= keys.GetKeyCount(); ++p) {
        bool ascending = true;
        int column = 0;
        if (!keys.GetSortKey(p, ascending, column))
            continue;
        if (!out.empty())
            out += ',';
        out += std::to_string(column);
        if (!ascending)
            out += 'D';
    }
    return out;
}

namespace {

// The comma-separated items up to the first empty one.
std::vector<std::string> Items(const std::string& spec)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    // After a trailing comma `start` equals the size, where substr still works and gives the empty
    // item that ends the loop. "a,,b" gives just "a".
    while (start <= spec.size()) {
        const std::size_t comma = spec.find(',', start);
        std::string item = spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty())
            break;
        items.push_back(std::move(item));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

}  // namespace

std::vector<ColumnSpec> ParseColumnSpec(const std::string& spec)
{
    std::vector<ColumnSpec> out;
    for (const auto& item : Items(spec)) {
        ColumnSpec c;
        const std::size_t c1 = item.find(':');
        c.title = item.substr(0, c1);
        if (c1 != std::string::npos) {
            const std::size_t c2 = item.find(':', c1 + 1);
            const std::string width = item.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
            if (!width.empty()) {
                const long w = std::strtol(width.c_str(), nullptr, 10);
                c.width = static_cast<int>(std::clamp<long>(w, 0, 100000));
            }
            if (c2 != std::string::npos && c2 + 1 < item.size()) {
                const char a = item[c2 + 1];
                c.align = (a == 'R' || a == 'C') ? a : 'L';
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<SortSpecKey> ParseSortSpec(const std::string& spec, int columnCount)
{
    std::vector<SortSpecKey> out;
    for (std::string item : Items(spec)) {
        bool ascending = true;
        const char last = item.back();
        if (last < '0' || last > '9') {
            ascending = last != 'D';
            item.pop_back();
        }
        // At most nine digits pass, so the number fits an int. A lone "D" is empty by now and is
        // skipped.
        if (item.empty() || item.size() > 9 || item.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int column = std::atoi(item.c_str());
        if (column < 0 || column >= columnCount)
            continue;
        // A column named again keeps its place and takes the new direction,
        // as setting a key twice on the header does.
        bool seen = false;
        for (auto& k : out)
            if (k.column == column) {
                k.ascending = ascending;
                seen = true;
            }
        if (!seen)
            out.push_back(SortSpecKey{column, ascending});
    }
    return out;
}

PictureText ParsePictureText(const std::string& cell)
{
    PictureText out;
    const std::size_t colon = cell.find(':');
    if (colon == std::string::npos)
        return out;
    // "12:a:b" gives picture 12 and the text "a:b"; a prefix that is no number gives picture 0.
    out.picture = std::atoi(cell.substr(0, colon).c_str());
    out.text = cell.substr(colon + 1);
    return out;
}

std::string ShortenText(const std::string& text, int width, const std::function<int(const std::string&)>& measure,
                        bool& shortened)
{
    shortened = false;
    if (measure(text) + 2 <= width)
        return text;
    shortened = true;
    const int dots = measure("...");
    std::string cut = text;
    // With 10 pixels a character and a width of 50, "abcdef" is cut down to "a", since 10 + 30 + 2
    // fits and 20 + 30 + 2 does not. When nothing fits, the loop ends on an empty text and "..."
    // is returned even if it is wider than the space.
    while (!cut.empty()) {
        // One whole character off the end (a UTF-8 sequence is never split).
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
            cut.pop_back();
        if (!cut.empty())
            cut.pop_back();
        if (measure(cut) + dots + 2 <= width)
            break;
    }
    return cut + "...";
}

void FitLastColumnWidths(std::vector<int>& widths, int clientWidth)
{
    // Widths 100, 100, 50 in a client of 180: the last would get 180 - 2 - 200 = -22, so it
    // becomes 4; the middle one then gets 180 - 2 - 104 = 74 and the loop stops. If no column
    // fits, all end at 4.
    for (int i = static_cast<int>(widths.size()) - 1; i >= 0; --i) {
        long others = 0;
        for (int j = 0; j < static_cast<int>(widths.size()); ++j)
            if (j != i)
                others += widths[static_cast<std::size_t>(j)];
        const long w = clientWidth - 2 - others;
        if (w >= 0) {
            widths[static_cast<std::size_t>(i)] = static_cast<int>(w);
            return;
        }
        widths[static_cast<std::size_t>(i)] = 4;
    }
}
