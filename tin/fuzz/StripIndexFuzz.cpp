// Feeds the strip and triangle-index readers arbitrary bytes in every form
// they read: a binary, text, record and block strip from a file, a block
// from memory, and a triangle index block after a points-and-triangles head.
//
// Input: one byte choosing the form (low 3 bits), then the file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "FuzzFiles.h"
#include "Strip.h"
#include "TinIndex.h"

namespace fz = vortana::fuzz;

namespace {

void UseStrip(const CStrip& strip)
{
    CTriangleArray triangles;
    strip.GetTriangles(triangles);
}

// The head of a ".tin" file: point and triangle counts, the extent, the
// points and the triangles; then the index block is read over them.
void ReadIndexFile(std::FILE* fp)
{
    int32_t np = 0, nt = 0;
    double extent[6];
    if (std::fread(&np, 4, 1, fp) != 1 || std::fread(&nt, 4, 1, fp) != 1) return;
    if (np <= 0 || nt <= 0 || np > 4096 || nt > 8192) return;
    if (std::fread(extent, sizeof extent, 1, fp) != 1) return;
    CPoint3DArray points;
    CTriangleArray triangles;
    for (int32_t i = 0; i < np; ++i) {
        double xyz[3];
        if (std::fread(xyz, sizeof xyz, 1, fp) != 1) return;
        points.Add(CPoint3D(xyz[0], xyz[1], xyz[2]));
    }
    for (int32_t i = 0; i < nt; ++i) {
        uint32_t v[3];
        if (std::fread(v, sizeof v, 1, fp) != 1) return;
        if (v[0] >= static_cast<uint32_t>(np) || v[1] >= static_cast<uint32_t>(np) || v[2] >= static_cast<uint32_t>(np))
            return;
        triangles.Add(CTriangle(v[0], v[1], v[2]));
    }
    CTinIndex index;
    if (!index.ReadFromBinaryFile(fp, &points, &triangles)) return;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 6; ++i) {
            const int t = index.FindTriangle(extent[0] + (extent[3] - extent[0]) * i / 6,
                                             extent[1] + (extent[4] - extent[1]) * j / 6);
            if (t >= triangles.GetSize()) std::abort();  // a found triangle is one of the array
        }
    for (int cell = 0; cell < 100; ++cell)
        for (uint32_t t : index.GetCellTriangles(cell))
            if (t >= static_cast<uint32_t>(triangles.GetSize())) std::abort();
}

void WriteSeeds(const std::filesystem::path& out)
{
    // A strip of 6 indices in each form, and an index built over a square.
    CUIntArray indices;
    for (unsigned i : {0u, 1u, 2u, 3u, 4u, 5u}) indices.Add(i);
    const CStrip strip(indices, PRIM_TRIANGLE_STRIP);
    const std::filesystem::path tmp = fz::Folder() / "seed";
    auto save = [&](const char* name, char form, auto&& write) {
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        std::fputc(form, f);
        write(f);
        std::fclose(f);
        std::filesystem::copy_file(tmp, out / name, std::filesystem::copy_options::overwrite_existing);
    };
    save("binary", 0, [&](std::FILE* f) { strip.WriteBinary(f); });
    save("text", 1, [&](std::FILE* f) { strip.WriteAscii(f); });
    save("record", 2, [&](std::FILE* f) { strip.WriteTinBinary(f); });
    save("block", 3, [&](std::FILE* f) {
        const uint32_t two = 2;
        std::fwrite(&two, 4, 1, f);
        strip.WriteTinBinary(f);
        strip.WriteTinBinary(f);
    });
    save("index", 5, [&](std::FILE* f) {
        CPoint3DArray points;
        CTriangleArray triangles;
        for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}, {0.0, 10.0}}) points.Add(CPoint3D(x, y, x + y));
        triangles.Add(CTriangle(0, 1, 2));
        triangles.Add(CTriangle(0, 2, 3));
        CTinIndex index;
        index.CreateIndex(0, 0, 10, 10, 1e-6, &points, &triangles);
        const int32_t np = 4, nt = 2;
        const double extent[6] = {0, 0, 0, 10, 10, 20};
        std::fwrite(&np, 4, 1, f);
        std::fwrite(&nt, 4, 1, f);
        std::fwrite(extent, sizeof extent, 1, f);
        for (const CPoint3D& p : points) {
            const double xyz[3] = {p.x, p.y, p.z};
            std::fwrite(xyz, sizeof xyz, 1, f);
        }
        for (const CTriangle& t : triangles) {
            const uint32_t v[3] = {t.i0, t.i1, t.i2};
            std::fwrite(v, sizeof v, 1, f);
        }
        index.WriteToBinaryFile(f);
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fz::WriteSeedsIfAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int form = data[0] & 7;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (form == 4) {  // a block held in memory
        CStrip strip;
        std::vector<unsigned char> copy(body.begin(), body.end());
        const unsigned char* end = strip.ReadTinBinary(copy.data(), copy.size());
        if (end && (end < copy.data() || end > copy.data() + copy.size())) std::abort();
        UseStrip(strip);
        return 0;
    }
    const std::filesystem::path file = fz::Folder() / "in.bin";
    fz::WriteFile(file, body);
    std::FILE* fp = std::fopen(file.c_str(), "rb");
    if (!fp) return 0;
    CStrip strip;
    switch (form) {
    case 0: strip.ReadBinary(fp); break;
    case 1: strip.ReadAscii(fp); break;
    case 2: strip.ReadTinBinary(fp); break;
    case 3: {
        uint32_t n = 0;
        if (std::fread(&n, 4, 1, fp) == 1) strip.ReadTinBinary(fp, static_cast<int>(n & 0xFF));
        break;
    }
    default: ReadIndexFile(fp); break;
    }
    std::fclose(fp);
    UseStrip(strip);
    return 0;
}
