// Feeds the fast shapefile reader arbitrary ".shp" and ".shx" files (with a
// fixed small ".dbf") and runs every kind of read over them.
//
// Input: a 2-byte little-endian length n, then n bytes of ".shx", then the
// ".shp" bytes.
#include <cstdint>
#include <filesystem>

#include "ShapeReaderFast.h"
#include "ShapefileFuzzInput.h"

namespace {

const std::filesystem::path& Folder()
{
    static const std::filesystem::path dir = shapefuzz::MakeFolder("shpfuzz");
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!shapefuzz::WriteInput(Folder(), data, size)) return 0;
    CShapeReaderFast reader;
    if (!reader.Open((Folder() / "f.shp").c_str())) return 0;
    FuzzNullClient client;
    shapefuzz::ReadAndSearch(reader, client);
    shapefuzz::LookUpEach(reader, client);
    return 0;
}
