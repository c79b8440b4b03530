/*
 * Turns a history list and its current text into one run of archive strings and back, the reader
 * taking the fields in the order the writer puts them.
 */
#include "HistoryArchive.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace history {

void WriteArchive(vortana::ArchiveWriter& ar, const std::vector<std::string>& items, const std::string& current)
{
    // Clamping comes before the cast to 16 bits: 65536 items would otherwise be announced as 0.
    const size_t n = std::min(items.size(), static_cast<size_t>(std::numeric_limits<uint16_t>::max()));
    ar.Word(static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) ar.Text(items[i]);
    ar.Text(current);
}

bool ReadArchive(vortana::ArchiveReader& ar, std::vector<std::string>& items, std::string& current)
{
    uint16_t n = 0;
    if (!ar.Word(n)) return false;
    std::vector<std::string> read;
    read.reserve(n);  // at most 65535 empty strings
    for (uint16_t i = 0; i < n; ++i) {
        std::string s;
        if (!ar.Text(s)) return false;
        read.push_back(std::move(s));
    }
    std::string text;
    if (!ar.Text(text)) return false;
    items.swap(read);
    current.swap(text);
    return true;
}

}  // namespace history
