// Reads arbitrary bytes as a tile's mesh block through the three builders
// (the first byte chooses the flags) and checks what a built mesh promises:
// every strip index names a vertex, every ancestor array has two
// coordinates per vertex.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "scene/Mesh.h"

namespace {

// Aborting turns a broken promise into a crash that the fuzzer records, also in builds where
// assert is compiled out.
void Check(bool condition)
{
    if (!condition) std::abort();
}

// A block that was refused must leave the mesh completely empty. A loaded one must have both
// vertices and indices, and its triangle list is tested as well as the strip it comes from.
void CheckMesh(const CMesh& mesh)
{
    const size_t n = static_cast<size_t>(mesh.GetVertexCount());
    if (!mesh.IsLoaded()) {
        Check(n == 0 && mesh.GetStrip().GetNumIndex() == 0);
        return;
    }
    Check(n > 0 && mesh.GetStrip().GetNumIndex() > 0);
    for (unsigned index : mesh.GetStrip().GetIndices()) Check(index < n);
    for (const CArray<float>* a : {&mesh.GetFatherCoords(), &mesh.GetGrandFatherCoords(),
                                   &mesh.GetGrandGrandFatherCoords()})
        Check(a->IsEmpty() || a->vec().size() == 2 * n);
    CArray<CVertexUV> vertices;
    CTriangleArray triangles;
    mesh.GetVertexAndTriangle(vertices, triangles);
    for (const CTriangle& t : triangles) Check(t.i0 < n && t.i1 < n && t.i2 < n);
}

// Writes the lowest byte first: 0x01020304 becomes 04 03 02 01.
void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void PutDouble(std::string& out, double d)
{
    char raw[8];
    std::memcpy(raw, &d, 8);
    out.append(raw, 8);
}

// A grid of side x side vertices as one strip per row.
std::string GridSeed(uint8_t flags, int side, bool joined)
{
    // The layout is the flag byte, the vertex count, three doubles per vertex, the strip count,
    // then for each strip the word 1, its index count and its indices. For side 3 with joined set
    // that is 1 + 4 + 216 + 4 + 2 * 32 = 289 bytes.
    std::string s(1, static_cast<char>(flags));
    PutU32(s, static_cast<uint32_t>(side * side));
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            PutDouble(s, 100.0 * i);
            PutDouble(s, 100.0 * j);
            PutDouble(s, 5.0 * (i + j));
        }
    // Without joined only the first row is written, so the count has to be 1 to match the break in
    // the loop below.
    PutU32(s, joined ? static_cast<uint32_t>(side - 1) : 1u);
    for (int j = 0; j + 1 < side; ++j) {
        if (!joined && j > 0) break;
        PutU32(s, 1);
        PutU32(s, static_cast<uint32_t>(2 * side));
        for (int i = 0; i < side; ++i) {
            // Alternates between the upper and lower row of vertices. For side 3 the first strip
            // is 3, 0, 4, 1, 5, 2, which makes four triangles.
            PutU32(s, static_cast<uint32_t>((j + 1) * side + i));
            PutU32(s, static_cast<uint32_t>(j * side + i));
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vortana::fuzz::WriteSeedsIfAsked([](const std::filesystem::path& folder) {
        vortana::fuzz::WriteFile(folder / "grid3_all", GridSeed(0xFF, 3, true));
        vortana::fuzz::WriteFile(folder / "grid5_plain", GridSeed(0x00, 5, true));
        vortana::fuzz::WriteFile(folder / "grid2_father", GridSeed(0x03, 2, false));
        std::string bad = GridSeed(0x07, 2, false);
        // This is the high byte of the last index, so the 1 stored there becomes 0x09000001, far
        // past the four vertices.
        bad[bad.size() - 1] = 9;  // an index beyond the vertices
        vortana::fuzz::WriteFile(folder / "grid2_bad_index", bad);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const unsigned char* block = data + 1;
    const size_t length = size - 1;
    CSceneExtents scene;
    scene.SetExtents(-1000, -1000, -100, 1000, 1000, 100);
    scene.Calculate();
    const double extent[6] = {0, 0, 0, 200, 200, 10};
    const double own[4] = {0, 200, 200, 200}, father[4] = {-200, 400, 800, 800}, grand[4] = {-600, 800, 3200, 3200},
                 grandGrand[4] = {-1000, 1000, 2000, 2000};
    // Bit 0 and bit 1 are the two switches and the remaining bits, modulo 3, pick the builder.
    // 0x03 sets both switches and takes the first builder; 0x07 gives 1 and takes the second.
    const BOOL useGeoref = flags & 1;
    const BOOL hasLast = (flags >> 1) & 1;
    CMesh mesh;
    switch ((flags >> 2) % 3) {
    case 0:
        mesh.CreateWithFather(&scene, block, length, useGeoref, extent, own, hasLast, father);
        break;
    case 1:
        mesh.CreateWithGrandFather(&scene, block, length, useGeoref, extent, own, father, hasLast, grand);
        break;
    default:
        mesh.CreateWithGrandGrandFather(&scene, block, length, useGeoref, extent, own, father, grand, hasLast,
                                        grandGrand);
        break;
    }
    CheckMesh(mesh);
    // The copy is made even when the block was refused, so copying an empty mesh is covered too
    // and must again give an empty one.
    CMesh copy;
    copy.CopyFrom(mesh, nullptr, 1);
    CheckMesh(copy);
    return 0;
}
