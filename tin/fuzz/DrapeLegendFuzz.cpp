// Feeds the drape legend reader arbitrary bytes: a read never overflows,
// and whatever it keeps has parallel class and bound arrays with widths in
// 0..255.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DrapeLegend.h"
#include "FuzzFiles.h"

namespace fz = vortana::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = fz::Folder() / "legend.txt";
    fz::WriteFile(file, text);
    CDrapeLegend legend;
    const int result = legend.Read(file.c_str());
    if (result != 0 && result != 1) std::abort();
    const int n = legend.m_Classes.GetSize();
    if (legend.m_LowerBounds.GetSize() != n || legend.m_UpperBounds.GetSize() != n) std::abort();
    for (int i = 0; i < n; ++i) {
        const double w = legend.m_Classes[i].m_dWidth;
        if (w < 0 || w > 255) std::abort();
        if (legend.m_LowerBounds[i].GetLength() > 1023) std::abort();
    }
    if (legend.m_strField.GetLength() > 255) std::abort();
    return 0;
}
