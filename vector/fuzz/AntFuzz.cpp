// Any bytes as an annotation file (".ant": per text the text line, a line of
// eleven or twelve values and the font line): read, written back and read
// again, which must give the same number of texts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzFiles.h"
#include "Testi.h"

namespace {

const char* const kSeeds[] = {
    "Via Roma\n10 20 110 20 5 0 255 0 1 0 1 1.5\nArial\nPiazza Duomo\n0 0 0 50 2.5 90 65280 1 0 0 0\nTimes New Roman\n",
    "one\n1 2 3 4 5 6 7 8 9 10 11\n\n\n-1e308 1e308 nan inf 0 0 4294967295 4294967295 0 0 0 -0\nCourier\n",
    "short\n1 2 3\nArial\n",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& dir) {
        int i = 0;
        for (const char* s : kSeeds) vortana::fuzz::WriteFile(dir / ("ant" + std::to_string(i++)), s);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string in = (vortana::fuzz::Folder() / "in.ant").string();
    static const std::string out = (vortana::fuzz::Folder() / "out.ant").string();
    vortana::fuzz::WriteFile(in, std::string_view(reinterpret_cast<const char*>(data), size));
    CListaTesti texts;
    if (texts.LoadFromAnt(in.c_str()) != -1) return 0;
    for (int i = 1; i <= texts.GetSize(); ++i)
        if (!texts.GetTesto(i)) __builtin_trap();
    if (texts.SaveToAnt(out.c_str()) != -1) return 0;
    CListaTesti again;
    if (again.LoadFromAnt(out.c_str()) != -1 || again.GetSize() != texts.GetSize()) __builtin_trap();
    return 0;
}
