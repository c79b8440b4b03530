// Grid files and stored Akima interpolants from arbitrary bytes: the reader
// accepts or rejects them, and what it accepts can be looked up.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Archive.h"
#include "DatumGrid.h"
#include "InterpolazioneAkima.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/vortana-datum-fuzz-" + std::to_string(::getpid()) + ".gr1";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        DatumGrid grid;
        if (grid.Read(path.c_str())) {
            double v = 0;
            for (int block = 1; block <= 4; ++block) {
                grid.LookUp(block, grid.west, grid.south, &v);
                grid.LookUp(block, (grid.west + grid.east) / 2, (grid.south + grid.north) / 2, &v);
                grid.LookUp(block, grid.east, grid.north, &v);
            }
        }
    }
    CInterpolazioneAkima akima;
    vortana::ArchiveReader reader(data, size);
    akima.Load(reader);
    vortana::ArchiveWriter writer;
    akima.Store(writer);
    return 0;
}
