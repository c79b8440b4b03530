// Feeds the shapefile reader with database attributes arbitrary ".shp" and
// ".shx" files (with a fixed small ".dbf"): it builds its ".ndx" from them and
// runs every kind of read and search over them.
//
// Input: a 2-byte little-endian length n, then n bytes of ".shx", then the
// ".shp" bytes.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "RecordingDC.h"
#include "ShapeReader.h"
#include "ShapefileFuzzInput.h"

namespace {

const std::filesystem::path& Folder()
{
    static const std::filesystem::path dir = shapefuzz::MakeFolder("shpdbfuzz");
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!shapefuzz::WriteInput(Folder(), data, size)) return 0;
    std::error_code ec;
    std::filesystem::remove(Folder() / "f.ndx", ec);  // built anew from these bytes
    CShapeReader reader;
    reader.Open((Folder() / "f.shp").c_str());
    if (!reader.IsOpen()) return 0;
    FuzzNullClient client;
    shapefuzz::ReadAndSearch(reader, client);
    CRecordingDC dc;
    reader.Display(&dc, &client, 200, 100, -1e6, -1e6, 1e6, 1e6, "CODE", 1);
    reader.SetFilter("CODE LIKE 'a%'");
    reader.RangeSearch(&client, -1e6, -1e6, 1e6, 1e6, ORX_SEARCH_EXTENT, nullptr);
    reader.SetFilter("");
    shapefuzz::LookUpEach(reader, client);
    return 0;
}
