// Any bytes as a font file's table directory and as a pattern file: neither
// reader may read outside the bytes, and the pattern reader always keeps the
// built-in patterns in front.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "DrawnRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HasSignatureTable(data, size);
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!file)
        return 0;
    const std::vector<FillPattern> patterns = LoadPatterns(file);
    std::fclose(file);
    if (patterns.size() < static_cast<size_t>(kBuiltInPatternCount) || !(patterns[10] == BuiltInPatterns()[10]))
        std::abort();
    return 0;
}
