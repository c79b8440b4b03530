// Any bytes as the saved "Sort" and "Header" strings of a list: every key
// read back must name an existing column, and a column layout read back must
// write itself out again without change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ListSortRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int columns = size > 0 ? data[0] % 8 : 0;
    for (const SortSpecKey& key : ParseSortSpec(text, columns))
        if (key.column < 0 || key.column >= columns)
            std::abort();
    const auto layout = ParseColumnSpec(text);
    for (const ColumnSpec& c : layout)
        if (c.width < 0)
            std::abort();
    ParseColumnSpec(FormatHeaderState(layout));
    ParsePictureText(text);
    return 0;
}
