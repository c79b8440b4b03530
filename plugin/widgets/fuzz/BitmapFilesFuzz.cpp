// Any bytes as a scenario file, a ".bmp" file and a GIF: the readers answer
// without reading outside the bytes, and what they accept writes and reads
// back to the same values. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "DibImage.h"
#include "GifBlocks.h"
#include "LavagnaScenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t kind = data[0] % 3;
    ++data;
    --size;
    if (kind == 0) {
        lavagna::Board board;
        if (!lavagna::ReadScenario(data, size, board)) return 0;
        const std::vector<uint8_t> bytes = lavagna::WriteScenario(board);
        lavagna::Board again;
        if (!lavagna::ReadScenario(bytes.data(), bytes.size(), again) || !(again == board)) std::abort();
    } else if (kind == 1) {
        CDibImage dib;
        if (!dib.LoadBmpBytes(data, size)) {
            if (!dib.IsEmpty()) std::abort();
            return 0;
        }
        if (dib.Bits().size() != size_t(dib.GetBytesPerRow()) * size_t(dib.GetHeight())) std::abort();
        const std::vector<uint8_t> bytes = dib.SaveBmpBytes();
        CDibImage again;
        if (!again.LoadBmpBytes(bytes.data(), bytes.size()) || again.Bits() != dib.Bits() ||
            again.ColorTable() != dib.ColorTable())
            std::abort();
    } else {
        gifblocks::Scan scan;
        if (!gifblocks::ScanGif(data, size, scan)) return 0;
        for (const gifblocks::Frame& f : scan.frames) {
            if (f.start < scan.tableEnd || f.end > size || f.start >= f.end) std::abort();
            const std::vector<uint8_t> one = gifblocks::FrameAsGif(data, scan, f);
            gifblocks::Scan single;
            if (!gifblocks::ScanGif(one.data(), one.size(), single) || single.frames.size() != 1) std::abort();
        }
    }
    return 0;
}
