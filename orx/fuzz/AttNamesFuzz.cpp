// Feeds both shapefile readers an arbitrary ".att" file of long field names
// beside a fixed small point set (two points, one text field), and reads the
// attributes of every feature by name through each reader.
#include <cstdint>
#include <filesystem>

#include "FuzzFiles.h"
#include "ShapeReader.h"
#include "ShapeReaderFast.h"
#include "ShapefileFuzzInput.h"

namespace {

// Appends v high byte first: each shift brings one byte to the bottom and the cast keeps just that
// byte, so 9994 (0x270A) becomes 00 00 27 0A.
void PutBE(std::string& s, uint32_t v)
{
    for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>(v >> shift));
}
// Copies n bytes as they lie in memory, so the result is little-endian only on a little-endian
// host.
void PutLE(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }

// The 100-byte main header of a point set over (0, 0)-(10, 10).
std::string Header(uint32_t words)
{
    std::string h;
    PutBE(h, 9994);
    for (int i = 0; i < 5; ++i) PutBE(h, 0);
    // The file length counts 16-bit words and includes these 50 words of header.
    PutBE(h, words);
    const int32_t version = 1000, type = 1;
    PutLE(h, &version, 4);
    PutLE(h, &type, 4);
    const double box[8] = {0, 0, 10, 10, 0, 0, 0, 0};
    PutLE(h, box, sizeof box);
    return h;
}

// Built on the first call and kept for the process, so later inputs replace only the ".att" file.
const std::filesystem::path& SetFolder()
{
    static const std::filesystem::path dir = [] {
        const std::filesystem::path d = shapefuzz::MakeFolder("attfuzz");
        // Each point record takes 4 words of header and 10 of content, giving 50 + 2 * 14 = 78; an
        // index entry takes 4, giving 50 + 2 * 4 = 58.
        std::string shp = Header(78), shx = Header(58);
        const double points[2][2] = {{1, 2}, {9, 8}};
        for (uint32_t i = 0; i < 2; ++i) {
            PutBE(shp, i + 1);
            PutBE(shp, 10);
            const int32_t type = 1;
            PutLE(shp, &type, 4);
            PutLE(shp, points[i], 16);
            // Offsets are in words too: the records start at 50 and 64.
            PutBE(shx, 50 + 14 * i);
            PutBE(shx, 10);
        }
        vortana::fuzz::WriteFile(d / "f.shp", shp);
        vortana::fuzz::WriteFile(d / "f.shx", shx);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path& dir = SetFolder();
    vortana::fuzz::WriteFile(dir / "f.att", std::string_view(reinterpret_cast<const char*>(data), size));
    {
        CShapeReaderFast fast;
        if (fast.Open((dir / "f.shp").c_str())) {
            // Records are numbered from 1, so 0 and 3 probe just outside the two that exist.
            for (int id = 0; id <= 3; ++id) {
                CMap<CString, COleVariant> values;
                fast.ReadAttributes(id, values);
            }
        }
    }
    {
        CShapeReader reader;
        reader.Open((dir / "f.shp").c_str());
        if (reader.IsOpen()) {
            for (int id = 0; id <= 3; ++id) {
                CMap<CString, COleVariant> values;
                reader.ReadAttributes(id, values);
                for (int i = 0; i < 3; ++i) reader.GetFieldValue(id, i);
            }
        }
    }
    return 0;
}
