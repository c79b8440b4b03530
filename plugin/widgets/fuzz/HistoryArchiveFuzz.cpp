// Any bytes as a saved history archive: the reader answers without reading
// outside them, and what it reads writes and reads back to the same values
// (the bytes may differ: a short text can come in a longer length form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HistoryArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vortana::ArchiveReader reader(data, size);
    std::vector<std::string> items;
    std::string current;
    if (!history::ReadArchive(reader, items, current)) return 0;
    vortana::ArchiveWriter writer;
    history::WriteArchive(writer, items, current);
    vortana::ArchiveReader again(writer.Bytes());
    std::vector<std::string> items2;
    std::string current2;
    if (!history::ReadArchive(again, items2, current2) || items2 != items || current2 != current || !again.AtEnd())
        std::abort();
    return 0;
}
