// Runs every kind of read of the native set reader over damaged copies of a
// small valid set (three polygons with two levels, attribute rows).
//
// Input: a 2-byte little-endian length at which ".orx" is cut (0xffff keeps
// it whole), then patches of 4 bytes each: a byte whose low bit picks the
// file (0 ".orx", 1 ".oro"), a 2-byte little-endian offset and the byte to
// write there (offsets past the end are ignored).
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzClient.h"
#include "OrbalReader.h"
#include "OrbalWriter.h"
#include "RecordingDC.h"

namespace {

std::string Read(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct Base {
    std::filesystem::path dir;
    std::string orx, oro;
};

const Base& TheBase()
{
    // The static is set up on the first call and kept for the life of the process, so the set is
    // written through the writer just once and later inputs start from the bytes held in memory.
    static const Base base = [] {
        Base b;
        std::string pattern = (std::filesystem::temp_directory_path() / "orbalfuzz_XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer.
        const char* made = mkdtemp(pattern.data());
        b.dir = made ? made : "/tmp";
        COrbalWriter w;
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD name;
        name.strName = "NAME";
        name.lType = 200;
        name.lSize = 10;
        fields.Add(name);
        w.BeginCreate((b.dir / "set.orx").c_str(), &fields, 15, 0, 0, 0.01, 100, 100, 2);
        for (int i = 0; i < 3; ++i) {
            const double o = 30.0 * i;
            CUIntArray parts;
            parts.Add(5);
            parts.Add(4);
            CArray<double> X, Y, Z, M;
            // The first five points close a square of side 20 and the last four close a small
            // triangle inside it, matching the part sizes 5 and 4. With o = 30 the square spans x
            // 30 to 50.
            const double xs[] = {o, o, o + 20, o + 20, o, o + 5, o + 6, o + 7, o + 5};
            const double ys[] = {0, 20, 20, 0, 0, 5, 7, 5, 5};
            for (int k = 0; k < 9; ++k) {
                X.Add(xs[k]);
                Y.Add(ys[k]);
                Z.Add(k);
                M.Add(-k);
            }
            CArray<COleVariant> values;
            values.Add(COleVariant(CString(i ? "b" : "a")));
            w.WriteFeature(parts, X, Y, Z, M, values);
        }
        w.EndCreate();
        // The files are read back after EndCreate, so the copies hold the finished set.
        b.orx = Read(b.dir / "set.orx");
        b.oro = Read(b.dir / "set.oro");
        return b;
    }();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Base& base = TheBase();
    if (size < 2) return 0;
    std::string orx = base.orx, oro = base.oro;
    const size_t cut = data[0] | (data[1] << 8);
    // The cut comes before the patches, so a patch aimed past it is dropped. A length at or beyond
    // the real size leaves the file whole; resize must not lengthen it.
    if (cut != 0xffff && cut < orx.size()) orx.resize(cut);
    // An incomplete patch at the end is ignored. The bytes 01 05 00 FF set byte 5 of ".oro" to
    // 0xFF.
    for (size_t i = 2; i + 4 <= size; i += 4) {
        std::string& file = (data[i] & 1) ? oro : orx;
        const size_t at = data[i + 1] | (data[i + 2] << 8);
        if (at < file.size()) file[at] = static_cast<char>(data[i + 3]);
    }
    // Both files are rewritten for each input, otherwise damage from the previous one would remain
    // on disk.
    Write(base.dir / "set.orx", orx);
    Write(base.dir / "set.oro", oro);

    COrbalReader r;
    if (!r.Open((base.dir / "set.orx").c_str())) return 0;
    FuzzNullClient client;
    CRecordingDC dc;
    r.MoveFirst();
    // The bound of 8 ends the loop even if damaged data makes ReadFeature keep succeeding.
    for (int i = 0; i < 8 && r.ReadFeature(); ++i) {
    }
    r.RangeSearch(&client, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_GEOMETRY, nullptr);
    // In the undamaged set this window meets the squares at x 0 to 20 and 30 to 50 but not the one
    // at 60 to 80.
    r.RangeSearch(&client, 5, 5, 40, 15, ORX_SEARCH_GEOMETRY, nullptr);
    for (double share : {1.0, 0.3, 0.05})
        r.Display(&dc, &client, 64, 64, r.m_dXmin, r.m_dYmin, r.m_dXmin + share * (r.m_dXmax - r.m_dXmin),
                  r.m_dYmin + share * (r.m_dYmax - r.m_dYmin), "NAME", 1);
    r.Identify(&client, 0, 0, 0, 0, 6, 6, 2, nullptr);
    r.FindNearest(10, 10, 50, nullptr);
    for (int id = 0; id <= 4; ++id) {
        double b[4];
        r.GetFeatureExtent(id, &b[0], &b[1], &b[2], &b[3]);
        r.GetFeatureDimension(id);
        r.IdentifyByObjectID(&client, id, ORX_SEARCH_GEOMETRY, nullptr);
    }
    // The filter is set last so that the reads above run without it. Undamaged rows hold "a", "b",
    // "b", so two features match.
    r.SetFilter("[NAME] = 'b'");
    r.RangeSearch(&client, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_GEOMETRY, nullptr);
    return 0;
}
