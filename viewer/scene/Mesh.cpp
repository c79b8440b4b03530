/*
 * Turns a tile's binary block into vertices, strip, ancestor texture coordinates and a skirt, and
 * draws them through OpenGL's client arrays. Create checks the block, fills the arrays and ends
 * with the skirt; a draw then calls BindBuffers, which uploads if needed, and DrawWithSkirt, which
 * sets the pointers and draws the surface and then the skirt. Pointers are passed around as client
 * addresses, which SkirtOf and ArrayAt translate to the matching skirt array or buffer offset.
 * This works only while BindBuffers and ArrayAt go through the arrays in the same order.
 */
#include "scene/Mesh.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "GlExtensions.h"
#include "GlHeaders.h"
#include "Trace.h"

namespace {

const char kSource[] = "Mesh";

constexpr size_t kVertexBytes = 24;  // x, y, z as doubles

// The doubles follow a 4-byte count, so they need not be aligned for double; memcpy reads them at
// any address, in the machine's own byte order.
inline double DoubleAt(const unsigned char* p)
{
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

// The texture coordinate array is switched off for the currently active client texture unit only,
// so the two-unit draw does its own clean-up.
void DisableClientArrays()
{
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

}  // namespace

// Swapping with an empty vector gives the memory back, which clear() would not. The driver's
// buffers go as well, so that a later draw cannot use data from the previous contents.
void CMesh::Reset()
{
    m_Buffers.Release();
    std::vector<CVertexUV>().swap(m_Vertices.vec());
    m_Strip.UnLoad();
    std::vector<float>().swap(m_FatherCoords.vec());
    std::vector<float>().swap(m_GrandFatherCoords.vec());
    std::vector<float>().swap(m_GrandGrandFatherCoords.vec());
    std::vector<CVertexUV>().swap(m_SkirtVertices.vec());
    for (auto& c : m_SkirtCoords) std::vector<float>().swap(c.vec());
    std::vector<unsigned>().swap(m_SkirtIndices.vec());
    m_xmin = m_ymin = m_zmin = m_xmax = m_ymax = m_zmax = 0;
    m_bLoaded = FALSE;
}

BOOL CMesh::CreateWithFather(const CSceneExtents* scene, const unsigned char* block, size_t size, BOOL useGeoref,
                             const double* tileExtent, const double* georef, BOOL hasFather,
                             const double* fatherGeoref)
{
    // The list runs from the nearest ancestor outwards, and its position picks the coordinate
    // array to fill. A null entry is skipped in Create and leaves that array empty.
    const double* ancestors[1] = {hasFather ? fatherGeoref : nullptr};
    return Create(scene, block, size, useGeoref, tileExtent, georef, ancestors, 1);
}

BOOL CMesh::CreateWithGrandFather(const CSceneExtents* scene, const unsigned char* block, size_t size,
                                  BOOL useGeoref, const double* tileExtent, const double* georef,
                                  const double* fatherGeoref, BOOL hasGrandFather, const double* grandFatherGeoref)
{
    const double* ancestors[2] = {fatherGeoref, hasGrandFather ? grandFatherGeoref : nullptr};
    return Create(scene, block, size, useGeoref, tileExtent, georef, ancestors, 2);
}

BOOL CMesh::CreateWithGrandGrandFather(const CSceneExtents* scene, const unsigned char* block, size_t size,
                                       BOOL useGeoref, const double* tileExtent, const double* georef,
                                       const double* fatherGeoref, const double* grandFatherGeoref,
                                       BOOL hasGrandGrandFather, const double* grandGrandFatherGeoref)
{
    const double* ancestors[3] = {fatherGeoref, grandFatherGeoref,
                                  hasGrandGrandFather ? grandGrandFatherGeoref : nullptr};
    return Create(scene, block, size, useGeoref, tileExtent, georef, ancestors, 3);
}

// Fills the mesh in dependent steps: strip before vertices, because the indices are checked
// against the count, and vertices and ancestor coordinates before the skirt, which copies from
// them. Every refusal leaves the mesh as Reset does, and the loaded flag is set last.
BOOL CMesh::Create(const CSceneExtents* scene, const unsigned char* block, size_t size, BOOL useGeoref,
                   const double* tileExtent, const double* georef, const double* const* ancestors, int ancestorCount)
{
    Reset();
    if (!scene || !block || !tileExtent || (useGeoref && !georef) || size < 4) return FALSE;

    // The block is checked whole before anything is sized from it: the
    // count against the bytes that follow, the strip against the rest of
    // the block, every index against the count.
    int32_t count;
    std::memcpy(&count, block, 4);
    // Dividing the remaining bytes instead of multiplying the count keeps the test free of
    // overflow. With size 100, (100 - 4) / 24 = 4, so a count of 4 passes and 5 is refused. It
    // also ensures that stripAt does not exceed size, so the subtraction below cannot wrap.
    if (count <= 0 || static_cast<uint64_t>(count) > (size - 4) / kVertexBytes) return FALSE;
    const size_t n = static_cast<size_t>(count);
    const unsigned char* points = block + 4;
    const size_t stripAt = 4 + n * kVertexBytes;
    if (!m_Strip.ReadTinBinary(block + stripAt, size - stripAt) || m_Strip.GetNumIndex() == 0) {
        Reset();
        return FALSE;
    }
    // Later steps use these indices to address the vertex and coordinate arrays without another
    // range check, BuildSkirt among them.
    for (unsigned index : m_Strip.GetIndices())
        if (index >= n) {
            Reset();
            return FALSE;
        }

    // arrays keeps a fixed slot per ancestor, while coords and frames are packed: the first filled
    // entries belong together whichever ancestors were skipped.
    CArray<float>* arrays[3] = {&m_FatherCoords, &m_GrandFatherCoords, &m_GrandGrandFatherCoords};
    float* coords[3] = {nullptr, nullptr, nullptr};
    const double* frames[3] = {nullptr, nullptr, nullptr};
    int filled = 0;
    try {
        m_Vertices.vec().resize(n);
        if (useGeoref) {
            for (int k = 0; k < ancestorCount; ++k) {
                if (!ancestors[k]) continue;
                // Two floats per vertex. The array gets its full size before its address is taken,
                // because a later growth could move it.
                arrays[k]->vec().assign(2 * n, 0.0f);
                coords[filled] = arrays[k]->GetData();
                frames[filled] = ancestors[k];
                ++filled;
            }
        }
    } catch (const std::bad_alloc&) {
        Reset();
        return FALSE;
    }

    // Own texture frame: left, bottom, width, height.
    double left, bottom, width, height;
    if (useGeoref) {
        left = georef[0];
        // A georeference holds the top edge, whereas the coordinates are computed from the bottom:
        // top 500 and height 80 give bottom 420. The ancestor frames are converted the same way in
        // the vertex loop.
        bottom = georef[1] - georef[3];
        width = georef[2];
        height = georef[3];
    } else {
        left = tileExtent[0];
        bottom = tileExtent[1];
        width = tileExtent[3] - tileExtent[0];
        height = tileExtent[4] - tileExtent[1];
    }
    CVertexUV* out = m_Vertices.GetData();
    for (size_t v = 0; v < n; ++v) {
        const unsigned char* p = points + v * kVertexBytes;
        const double x = DoubleAt(p), y = DoubleAt(p + 8), z = DoubleAt(p + 16);
        MakeTexturedVertex(out[v], x, y, z, 0, 0, left, bottom, width, height, scene, nullptr, 1.0, 1.0);
        // The ancestor coordinates come from the same world x, y as the vertex, so entry 2 * v
        // always belongs to vertex v.
        for (int k = 0; k < filled; ++k) {
            const double* f = frames[k];
            CalculateTextureCoords(&coords[k][2 * v], &coords[k][2 * v + 1], 0, 0, x, y, f[0], f[1] - f[3], f[2],
                                   f[3]);
        }
    }

    const double l = scene->m_largestSize;
    // Deep enough to close the gap to a coarser neighbour, whose edge runs
    // straight over several of this tile's edge vertices: the tile's own
    // relief plus twice its side.
    {
        // The bounds are taken from the finished vertices, so the depth comes out in the units in
        // which BuildSkirt lowers them.
        float lo = out[0].z, hi = out[0].z, x0 = out[0].x, x1 = out[0].x, y0 = out[0].y, y1 = out[0].y;
        for (size_t v = 1; v < n; ++v) {
            lo = std::min(lo, out[v].z), hi = std::max(hi, out[v].z);
            x0 = std::min(x0, out[v].x), x1 = std::max(x1, out[v].x);
            y0 = std::min(y0, out[v].y), y1 = std::max(y1, out[v].y);
        }
        // The longer side counts: a relief of 0.25 on a tile of 1 by 0.5 gives 0.25 + 2 * 1 =
        // 2.25.
        const double depth = double(hi - lo) + 2.0 * std::max(double(x1 - x0), double(y1 - y0));
        try {
            BuildSkirt(depth);
        } catch (const std::bad_alloc&) {
            // The surface draws without its skirt.
            m_SkirtVertices.vec().clear();
            // DrawWithSkirt and BindBuffers tell by the index list whether there is a skirt, so a
            // half-built one must not leave indices behind.
            m_SkirtIndices.vec().clear();
            for (auto& c : m_SkirtCoords) c.vec().clear();
        }
    }
    // The stored extent comes from the given tile extent, not from the vertices. One divisor
    // serves all three axes, which keeps proportions: with centre 1000 and largest size 200, xmin
    // 900 becomes -0.5.
    m_xmin = static_cast<float>((tileExtent[0] - scene->m_centreX) / l);
    m_ymin = static_cast<float>((tileExtent[1] - scene->m_centreY) / l);
    m_zmin = static_cast<float>((tileExtent[2] - scene->m_centreZ) / l);
    m_xmax = static_cast<float>((tileExtent[3] - scene->m_centreX) / l);
    m_ymax = static_cast<float>((tileExtent[4] - scene->m_centreY) / l);
    m_zmax = static_cast<float>((tileExtent[5] - scene->m_centreZ) / l);
    m_bLoaded = TRUE;
    return TRUE;
}

BOOL CMesh::CopyFrom(const CMesh& source, CIdentifyInfo* info, int elementIndex)
{
    // Copying a mesh onto itself changes the pick record only and keeps its buffers. Otherwise the
    // old buffers are released, and the copy uploads its own at its next draw rather than sharing
    // the source's.
    if (&source != this) {
        m_Buffers.Release();
        m_Vertices.vec() = source.m_Vertices.vec();
        m_Strip = source.m_Strip;
        m_FatherCoords.vec() = source.m_FatherCoords.vec();
        m_GrandFatherCoords.vec() = source.m_GrandFatherCoords.vec();
        m_GrandGrandFatherCoords.vec() = source.m_GrandGrandFatherCoords.vec();
        m_SkirtVertices.vec() = source.m_SkirtVertices.vec();
        for (int k = 0; k < 3; ++k) m_SkirtCoords[k].vec() = source.m_SkirtCoords[k].vec();
        m_SkirtIndices.vec() = source.m_SkirtIndices.vec();
        m_xmin = source.m_xmin;
        m_ymin = source.m_ymin;
        m_zmin = source.m_zmin;
        m_xmax = source.m_xmax;
        m_ymax = source.m_ymax;
        m_zmax = source.m_zmax;
        m_bLoaded = source.m_bLoaded;
    }
    m_Pick.m_info = info;
    m_Pick.m_key = elementIndex;
    return TRUE;
}

// Finds the border by counting how many triangles use each edge, then adds one wall per edge used
// once. Edges are told apart by vertex index, not position, so two vertices at the same place with
// different indices do not join their triangles. Needs the strip, the vertices and the ancestor
// coordinates to be in place.
void CMesh::BuildSkirt(double depth)
{
    m_SkirtVertices.vec().clear();
    m_SkirtIndices.vec().clear();
    for (auto& c : m_SkirtCoords) c.vec().clear();
    // Written as a negation so that a NaN depth is turned away along with zero and negative ones.
    if (!(depth > 0)) return;
    CTriangleArray triangles;
    m_Strip.GetTriangles(triangles);
    // How many triangles use each edge (either direction).
    std::unordered_map<uint64_t, int> uses;
    uses.reserve(triangles.vec().size() * 2);
    // The smaller index goes into the high half, so both directions of an edge share one key: (7,
    // 3) and (3, 7) both give 3 in the high 32 bits and 7 in the low.
    auto key = [](uint32_t a, uint32_t b) { return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a; };
    for (const CTriangle& t : triangles.vec()) {
        ++uses[key(t.i0, t.i1)];
        ++uses[key(t.i1, t.i2)];
        ++uses[key(t.i2, t.i0)];
    }
    const CArray<float>* ancestors[3] = {&m_FatherCoords, &m_GrandFatherCoords, &m_GrandGrandFatherCoords};
    auto& vertices = m_SkirtVertices.vec();
    auto& indices = m_SkirtIndices.vec();
    const float drop = static_cast<float>(depth);
    // Appends one wall as the vertices a, b, lowered a, lowered b. The lowered pair keeps its
    // texture coordinates, which stretches the edge's texels straight down.
    auto add = [&](uint32_t a, uint32_t b) {
        const unsigned first = static_cast<unsigned>(vertices.size());
        for (int lowered = 0; lowered < 2; ++lowered)
            for (uint32_t v : {a, b}) {
                CVertexUV p = m_Vertices.vec()[v];
                if (lowered) p.z -= drop;
                vertices.push_back(p);
                // Coordinates are added in step with the vertices and only for ancestors the mesh
                // holds, so each skirt coordinate array is either empty or has two floats per
                // skirt vertex.
                for (int k = 0; k < 3; ++k)
                    if (!ancestors[k]->IsEmpty()) {
                        m_SkirtCoords[k].vec().push_back(ancestors[k]->vec()[2 * size_t(v)]);
                        m_SkirtCoords[k].vec().push_back(ancestors[k]->vec()[2 * size_t(v) + 1]);
                    }
            }
        // Two triangles, (a, lowered a, b) and (b, lowered a, lowered b). The indices count from
        // the start of the skirt's own arrays, not the surface's, so the pointers must be set anew
        // before they are drawn.
        for (unsigned i : {0u, 2u, 1u, 1u, 2u, 3u}) indices.push_back(first + i);
    };
    // For the triangles (0, 1, 2) and (2, 1, 3), edge 1-2 is used twice and gets no wall; the
    // other four edges are used once and give 16 skirt vertices and 24 indices.
    for (const CTriangle& t : triangles.vec()) {
        if (uses[key(t.i0, t.i1)] == 1) add(t.i0, t.i1);
        if (uses[key(t.i1, t.i2)] == 1) add(t.i1, t.i2);
        if (uses[key(t.i2, t.i0)] == 1) add(t.i2, t.i0);
    }
}

// A surface array and its skirt array share one element layout, so the byte offset into the first
// is valid in the second: the address of the first vertex's x gives the first skirt vertex's x. An
// address outside the surface arrays gives null, which DrawMeshWMS uses as a test.
const void* CMesh::SkirtOf(const void* surface) const
{
    const auto* p = static_cast<const unsigned char*>(surface);
    auto at = [&](const void* start, size_t bytes, const void* skirt) -> const void* {
        const auto* s = static_cast<const unsigned char*>(start);
        if (s && p >= s && p < s + bytes) return static_cast<const unsigned char*>(skirt) + (p - s);
        return nullptr;
    };
    if (const void* q = at(m_Vertices.GetData(), m_Vertices.vec().size() * sizeof(CVertexUV), m_SkirtVertices.GetData()))
        return q;
    const CArray<float>* ancestors[3] = {&m_FatherCoords, &m_GrandFatherCoords, &m_GrandGrandFatherCoords};
    for (int k = 0; k < 3; ++k)
        if (const void* q = at(ancestors[k]->GetData(), ancestors[k]->vec().size() * sizeof(float), m_SkirtCoords[k].GetData()))
            return q;
    return nullptr;
}

// In the element buffer the skirt's indices start right behind the strip's, as BindBuffers lays
// them out: after 10 strip indices, at byte 40. Without an element buffer they are read from
// client memory, which relies on DrawStrip having unbound the element buffer just before.
void CMesh::DrawSkirtTriangles(bool buffered) const
{
    if (m_SkirtIndices.IsEmpty()) return;
    const GLsizei count = static_cast<GLsizei>(m_SkirtIndices.vec().size());
    if (buffered && m_Buffers.HasIndexBuffer())
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(size_t(m_Strip.GetNumIndex()) * sizeof(unsigned)));
    else
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, m_SkirtIndices.GetData());
}

BOOL CMesh::GetExtent(float& xmin, float& ymin, float& zmin, float& xmax, float& ymax, float& zmax) const
{
    if (!m_bLoaded) return FALSE;
    xmin = m_xmin;
    ymin = m_ymin;
    zmin = m_zmin;
    xmax = m_xmax;
    ymax = m_ymax;
    zmax = m_zmax;
    return TRUE;
}

// Hands out the surface alone; the skirt's vertices and triangles are not part of it. An empty
// mesh also returns TRUE.
BOOL CMesh::GetVertexAndTriangle(CArray<CVertexUV>& vertices, CTriangleArray& triangles) const
{
    vertices.vec() = m_Vertices.vec();
    m_Strip.GetTriangles(triangles);
    return TRUE;
}

bool CMesh::BindBuffers()
{
    if (!CGlBuffers::IsAvailable() || m_Vertices.IsEmpty()) return false;
    std::vector<unsigned char> staging;
    // The arrays are gathered into one block only when an upload is due; otherwise staging stays
    // empty and Bind receives a size of 0.
    if (m_Buffers.NeedsUpload()) {
        const CArray<float>* ancestors[3] = {&m_FatherCoords, &m_GrandFatherCoords, &m_GrandGrandFatherCoords};
        size_t bytes = (m_Vertices.vec().size() + m_SkirtVertices.vec().size()) * sizeof(CVertexUV);
        for (const auto* a : ancestors) bytes += a->vec().size() * sizeof(float);
        for (const auto& a : m_SkirtCoords) bytes += a.vec().size() * sizeof(float);
        staging.resize(bytes);
        size_t at = 0;
        // Empty arrays are passed over because their address may be null, which memcpy does not
        // allow even for zero bytes.
        auto put = [&](const void* p, size_t n) {
            if (n) std::memcpy(staging.data() + at, p, n);
            at += n;
        };
        // The order here (vertices, ancestor coordinates, skirt vertices, skirt coordinates) is
        // the one ArrayAt adds up. A change in one needs the same change in the other, or the
        // pointers land in the wrong array.
        put(m_Vertices.GetData(), m_Vertices.vec().size() * sizeof(CVertexUV));
        for (const auto* a : ancestors) put(a->GetData(), a->vec().size() * sizeof(float));
        put(m_SkirtVertices.GetData(), m_SkirtVertices.vec().size() * sizeof(CVertexUV));
        for (const auto& a : m_SkirtCoords) put(a.GetData(), a.vec().size() * sizeof(float));
    }
    // The strip's indices, then the skirt's.
    const auto& strip = m_Strip.GetIndices();
    // Without a skirt the strip's own list is handed over directly and no joined copy is made.
    if (m_SkirtIndices.IsEmpty())
        return m_Buffers.Bind(staging.data(), staging.size(), strip.GetData(), strip.vec().size() * sizeof(unsigned));
    std::vector<unsigned> indices;
    if (m_Buffers.NeedsUpload()) {
        indices.reserve(strip.vec().size() + m_SkirtIndices.vec().size());
        indices.insert(indices.end(), strip.vec().begin(), strip.vec().end());
        indices.insert(indices.end(), m_SkirtIndices.vec().begin(), m_SkirtIndices.vec().end());
    }
    return m_Buffers.Bind(staging.data(), staging.size(), indices.data(), indices.size() * sizeof(unsigned));
}

// Goes through the arrays in upload order, adding the full size of each one that does not contain
// p. With 100 vertices of 20 bytes, the father's coordinates start at offset 2000. The first
// vertex array starts at offset 0, which as a pointer equals the null returned for an unknown
// address, so a caller testing for membership has to check that case itself.
const void* CMesh::ArrayAt(bool buffered, const void* p) const
{
    if (!buffered) return p;
    const auto* b = static_cast<const unsigned char*>(p);
    size_t offset = 0;
    auto inside = [&](const void* start, size_t bytes) {
        const auto* s = static_cast<const unsigned char*>(start);
        if (s && b >= s && b < s + bytes) {
            offset += size_t(b - s);
            return true;
        }
        offset += bytes;
        return false;
    };
    if (inside(m_Vertices.GetData(), m_Vertices.vec().size() * sizeof(CVertexUV))) return reinterpret_cast<const void*>(offset);
    for (const CArray<float>* a : {&m_FatherCoords, &m_GrandFatherCoords, &m_GrandGrandFatherCoords})
        if (inside(a->GetData(), a->vec().size() * sizeof(float))) return reinterpret_cast<const void*>(offset);
    if (inside(m_SkirtVertices.GetData(), m_SkirtVertices.vec().size() * sizeof(CVertexUV)))
        return reinterpret_cast<const void*>(offset);
    for (const CArray<float>& a : m_SkirtCoords)
        if (inside(a.GetData(), a.vec().size() * sizeof(float))) return reinterpret_cast<const void*>(offset);
    return nullptr;
}

void CMesh::DrawStrip(bool buffered) const
{
    if (buffered && m_Buffers.HasIndexBuffer()) {
        // With an element buffer bound the last argument is a byte offset, so null means the start
        // of the strip's indices.
        glDrawElements(GL_TRIANGLE_STRIP, static_cast<GLsizei>(m_Strip.GetNumIndex()), GL_UNSIGNED_INT, nullptr);
    } else {
        // Indices from client memory while no element buffer is bound (the
        // vertex buffer stays bound for the skirt's pointers).
        if (buffered) CGlBuffers::BindElements(0);
        else CGlBuffers::UnbindAll();
        m_Strip.DrawOpenGl();
    }
}

// setPointers receives the address mapping as an argument and runs once per part, since surface
// and skirt each index their own arrays from 0. The two mappings have different types, so the
// callbacks take them as auto.
template <class SetPointers>
void CMesh::DrawWithSkirt(bool buffered, SetPointers setPointers) const
{
    setPointers([&](const void* p) { return ArrayAt(buffered, p); });
    DrawStrip(buffered);
    if (!m_SkirtIndices.IsEmpty()) {
        setPointers([&](const void* p) { return ArrayAt(buffered, SkirtOf(p)); });
        DrawSkirtTriangles(buffered);
    }
    // Left bound, a buffer would make later client-memory pointers elsewhere be read as offsets.
    CGlBuffers::UnbindAll();
}

// Draws with the mesh's own coordinates whichever source was asked for. An empty mesh returns
// FALSE before the record is registered, and without an error trace.
BOOL CMesh::DrawPicking(CIdentify* pick)
{
    if (m_Vertices.IsEmpty()) return FALSE;
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    const bool buffered = BindBuffers();
    pick->RegisterObject(&m_Pick);
    // GL_T2F_V3F means s, t, x, y, z as packed floats, which CVertexUV has to match. The call also
    // enables the vertex and texture coordinate arrays, so they are disabled afterwards.
    DrawWithSkirt(buffered, [&](auto at) { glInterleavedArrays(GL_T2F_V3F, 0, at(m_Vertices.GetData())); });
    DisableClientArrays();
    return TRUE;
}

BOOL CMesh::Draw(CIdentify* pick, int source)
{
    // Picking comes before the checks, so an invalid source does not matter here.
    if (pick) return DrawPicking(pick);
    if (m_Vertices.IsEmpty()) {
        TraceError(0, kSource, "Draw", 0);
        return FALSE;
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    switch (source) {
    case 0: {
        const bool buffered = BindBuffers();
        DrawWithSkirt(buffered, [&](auto at) { glInterleavedArrays(GL_T2F_V3F, 0, at(m_Vertices.GetData())); });
        // No array is left enabled pointing into this mesh.
        DisableClientArrays();
        return TRUE;
    }
    case 1:
        return DrawFromTextureFather();
    case 2:
        return DrawFromTextureGrandFather();
    case 3:
        return DrawFromTextureGrandGrandFather();
    default:
        TraceError(0, kSource, "Draw", 0);
        return FALSE;
    }
}

// Takes positions from the interleaved vertices and texture coordinates from the separate ancestor
// array. Texture 0 is bound on both the failing and the successful path, so the caller has to bind
// its texture again before the next draw.
BOOL CMesh::DrawFromAncestor(const CArray<float>& coords, const char* name)
{
    if (m_Vertices.IsEmpty() || coords.IsEmpty()) {
        glBindTexture(GL_TEXTURE_2D, 0);
        TraceError(0, kSource, name, 0);
        return FALSE;
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    const bool buffered = BindBuffers();
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    DrawWithSkirt(buffered, [&](auto at) {
        // Stride 0 stands for tightly packed pairs, while the positions below step over a whole
        // CVertexUV to skip s and t.
        glTexCoordPointer(2, GL_FLOAT, 0, at(coords.GetData()));
        glVertexPointer(3, GL_FLOAT, sizeof(CVertexUV), at(&m_Vertices.GetData()->x));
    });
    DisableClientArrays();
    glBindTexture(GL_TEXTURE_2D, 0);
    return TRUE;
}

BOOL CMesh::DrawFromTextureFather() { return DrawFromAncestor(m_FatherCoords, "DrawFromTextureFather"); }

BOOL CMesh::DrawFromTextureGrandFather()
{
    return DrawFromAncestor(m_GrandFatherCoords, "DrawFromTextureGrandFather");
}

BOOL CMesh::DrawFromTextureGrandGrandFather()
{
    return DrawFromAncestor(m_GrandGrandFatherCoords, "DrawFromTextureGrandGrandFather");
}

// The stride is counted in floats: 5 for the interleaved vertices, where s, t come first, and 2
// for an ancestor array. Returns null for an array the mesh does not hold and for an unknown
// source; in the latter case stride is left untouched.
const float* CMesh::SourceCoords(int source, int& stride) const
{
    const CArray<float>* ancestor = nullptr;
    switch (source) {
    case 0:
        stride = 5;
        return m_Vertices.IsEmpty() ? nullptr : &m_Vertices.GetData()->s;
    case 1:
        ancestor = &m_FatherCoords;
        break;
    case 2:
        ancestor = &m_GrandFatherCoords;
        break;
    case 3:
        ancestor = &m_GrandGrandFatherCoords;
        break;
    default:
        return nullptr;
    }
    stride = 2;
    return ancestor->IsEmpty() ? nullptr : ancestor->GetData();
}

BOOL CMesh::Draw(CIdentify* pick, int source0, int source1)
{
    if (pick) return DrawPicking(pick);
    // Unit 0 stops at the grandfather, source 2, while unit 1 may also use source 3.
    if (source0 < 0 || source0 > 2 || source1 < 0 || source1 > 3) {
        TraceError(0, kSource, "Draw", 0);
        return FALSE;
    }
    int stride0 = 0, stride1 = 0;
    const float* coords0 = SourceCoords(source0, stride0);
    const float* coords1 = SourceCoords(source1, stride1);
    // A coordinate set the mesh does not hold draws nothing rather than
    // handing OpenGL an empty array.
    if (!coords0 || !coords1) {
        TraceError(0, kSource, "Draw", 0);
        return FALSE;
    }
    return DrawMeshWMS(coords0, stride0, coords1, stride1);
}

BOOL CMesh::DrawMeshWMS(const float* coords0, int stride0, const float* coords1, int stride1)
{
    const PFNGLACTIVETEXTUREARBPROC active = CGlExtensions::ActiveTextureARB();
    const PFNGLCLIENTACTIVETEXTUREARBPROC clientActive = CGlExtensions::ClientActiveTextureARB();
    // Both entry points are needed: one selects the unit for texture binding, the other the unit
    // that glTexCoordPointer applies to.
    if (m_Vertices.IsEmpty() || !coords0 || !coords1 || !active || !clientActive) {
        TraceError(0, kSource, "DrawMeshWMS", 0);
        return FALSE;
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Coordinates that are none of the mesh's own arrays keep the draw in
    // client memory.
    bool buffered = BindBuffers();
    // ArrayAt gives null for a foreign array but also for offset 0, where the vertices' own s, t
    // begin. The second comparison keeps source 0 from being taken for foreign.
    if (buffered && (!ArrayAt(true, coords0) && coords0 != &m_Vertices.GetData()->s)) buffered = false;
    if (buffered && (!ArrayAt(true, coords1) && coords1 != &m_Vertices.GetData()->s)) buffered = false;
    // BindBuffers may have left the vertex buffer bound, and client addresses set now would then
    // be taken as offsets into it.
    if (!buffered) CGlBuffers::UnbindAll();
    const int strides[2] = {stride0, stride1};
    const GLenum units[2] = {GL_TEXTURE0_ARB, GL_TEXTURE1_ARB};
    auto setPointers = [&](auto at) {
        const float* coords[2] = {static_cast<const float*>(at(coords0)), static_cast<const float*>(at(coords1))};
        for (int u = 0; u < 2; ++u) {
            active(units[u]);
            clientActive(units[u]);
            // OpenGL wants the stride in bytes: 4 * 5 = 20 for the interleaved vertices, 4 * 2 = 8
            // for an ancestor array.
            glTexCoordPointer(2, GL_FLOAT, static_cast<GLsizei>(4 * strides[u]), coords[u]);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        glVertexPointer(3, GL_FLOAT, sizeof(CVertexUV), at(&m_Vertices.GetData()->x));
        glEnableClientState(GL_VERTEX_ARRAY);
    };
    // The skirt is drawn only if both coordinate sets have a counterpart, as a unit without one
    // would have no coordinates for the skirt's vertices.
    if (SkirtOf(coords0) && SkirtOf(coords1)) {
        DrawWithSkirt(buffered, setPointers);
    } else {
        // Coordinates from elsewhere have no skirt counterpart.
        setPointers([&](const void* p) { return ArrayAt(buffered, p); });
        DrawStrip(buffered);
        CGlBuffers::UnbindAll();
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    // Counting down ends with unit 0 active for both server and client state, which is what the
    // one-unit draws work with.
    for (int u = 1; u >= 0; --u) {
        active(units[u]);
        clientActive(units[u]);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return TRUE;
}
