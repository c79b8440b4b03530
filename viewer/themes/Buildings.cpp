/*
 * Turns polygon features into a binary theme of block buildings, reads that theme back and draws
 * it with fixed-function OpenGL. The writer searches a dataset, and its feature callback appends a
 * header, a flat roof and one quad per outline edge; the leading building count is filled in last.
 * Reading maps the file, checks records through a bounded cursor and copies them into vertices in
 * scene units, where walls may be merged into one indexed mesh. Face 0 is the roof throughout, and
 * writing, checking and drawing all rely on that position. Faces borrow textures and identify info
 * held by CBuildings, so those must outlive them.
 */
#include "Buildings.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "FileUtils.h"
#include "GeometricAlgos.h"
#include "GlHeaders.h"
#include "MemMapFile.h"
#include "OrbalDataset.h"
#include "PathResolve.h"
#include "Point3D.h"
#include "SceneExtents.h"
#include "Texture.h"
#include "ThemeSource.h"
#include "TinMesh.h"
#include "scene/Project.h"

namespace {

// Longest texture name, in bytes, that ParseFace accepts; a longer one makes the whole record
// invalid.
constexpr int kMaxTextureName = 239;

// Guards g_tileLookup, which is process-wide: one thread may install a lookup while another is
// reading buildings.
std::mutex g_tileLookupMutex;
BuildingTileLookup g_tileLookup;

// Reads little-endian values from a byte range and never past its end.
struct ByteCursor {
    const uint8_t* p;
    const uint8_t* end;
    // Copies through memcpy because values may sit at any address: a 5-byte texture name shifts
    // everything after it off a 4-byte boundary. The bytes are taken in the host's own order. On a
    // short range nothing is consumed and v is left alone.
    bool Int(int32_t& v)
    {
        if (end - p < 4) return false;
        std::memcpy(&v, p, 4);
        p += 4;
        return true;
    }
    // Reads an item count and accepts it only if that many items of itemSize bytes can still
    // follow. Dividing the bytes left, rather than multiplying the count, cannot overflow: with 50
    // bytes left and 24-byte items the limit is 2. After success the caller may advance by v *
    // itemSize without another check.
    bool Count(int32_t& v, size_t itemSize)
    {
        if (!Int(v) || v < 0) return false;
        return size_t(end - p) / itemSize >= size_t(v);
    }
    bool Skip(size_t n)
    {
        if (size_t(end - p) < n) return false;
        p += n;
        return true;
    }
};

// One face record as stored, its arrays still in the file's bytes.
struct FaceRecord {
    std::string name;
    int32_t points = 0, triangles = 0, parts = 0;
    // These three point into the bytes being parsed and own nothing, so a record is usable only
    // while that mapping is open. They may be unaligned and are read through memcpy.
    const uint8_t* pointBytes = nullptr;
    const uint8_t* triangleBytes = nullptr;
    const uint8_t* partBytes = nullptr;
};

// Walks one record in the order WriteFace stores it: name length and name, then points of 24
// bytes, triangles of 12 and part sizes of 4, each array after its count. On failure the cursor
// and the record are left partly advanced, so callers parse with a local cursor and publish it
// only on success. Index values are not examined here; that is the job of FaceFits.
bool ParseFace(ByteCursor& c, FaceRecord& f)
{
    int32_t nameLength = 0;
    if (!c.Int(nameLength) || nameLength < 0 || nameLength > kMaxTextureName) return false;
    if (size_t(c.end - c.p) < size_t(nameLength)) return false;
    f.name.assign(reinterpret_cast<const char*>(c.p), size_t(nameLength));
    c.p += nameLength;
    if (!c.Count(f.points, 24)) return false;
    f.pointBytes = c.p;
    c.p += size_t(f.points) * 24;
    if (!c.Count(f.triangles, 12)) return false;
    f.triangleBytes = c.p;
    c.p += size_t(f.triangles) * 12;
    if (!c.Count(f.parts, 4)) return false;
    f.partBytes = c.p;
    c.p += size_t(f.parts) * 4;
    return true;
}

double ReadDouble(const uint8_t* p)
{
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

uint32_t ReadUint(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// Builds folder\Buildings\name.bdg, with null arguments treated as empty. The backslash form is
// passed through ResolvePath before fopen and unlink use it.
CString GetBuildingsThemeFile(const char* projectFolder, const char* themeName)
{
    CString s;
    s.Format("%s\\%s\\%s%s", projectFolder ? projectFolder : "", "Buildings", themeName ? themeName : "", ".bdg");
    return s;
}

CString GetBuildingsTextureFolder(const char* projectFolder)
{
    CString s;
    s.Format("%s\\%s\\%s", projectFolder ? projectFolder : "", "Buildings", "Texture");
    return s;
}

CString GetBuildingsTexturePath(const char* projectFolder, const char* textureName)
{
    CString s;
    s.Format("%s\\%s", (const char*)GetBuildingsTextureFolder(projectFolder), textureName ? textureName : "");
    return s;
}

// Tells whether a name stays a direct child of the folder it is joined to. "brick.jpg" passes;
// "..\brick.jpg" fails on the backslash, and null, empty, "." and ".." fail too. RemoveThemeFiles
// relies on this before it deletes anything.
BOOL IsPlainTextureName(const char* name)
{
    if (!name || !*name) return FALSE;
    if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strchr(name, ':')) return FALSE;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return FALSE;
    return TRUE;
}

// Raises the alpha as the light factor falls, doubling it at 0 and leaving it unchanged at 1. An
// alpha of 100 at factor 0.5 gives 1.5 * 100 = 150, while 200 at the same factor would give 300
// and is held at 255. Factors outside 0..1 are clamped first.
int BuildingFaceAlpha(int alpha, double lightFactor)
{
    const double f = std::clamp(lightFactor, 0.0, 1.0);
    return int(std::clamp((2.0 - f) * alpha, 0.0, 255.0));
}

// --- writer -------------------------------------------------------------------

CBuildingsWriter::CBuildingsWriter() = default;

CBuildingsWriter::~CBuildingsWriter()
{
    Close();
}

// Releases the dataset, which the writer owns, and the output file. Both pointers are nulled, so
// it can run repeatedly: Create calls it at the start and on its way out, and the destructor calls
// it again.
void CBuildingsWriter::Close()
{
    if (m_dataset) {
        if (m_dataset->IsOpen()) m_dataset->Close();
        delete m_dataset;
        m_dataset = nullptr;
    }
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

// Writes a whole theme in one call. The dataset info and output path are required. Every exit
// after opening goes through Close, including the one for exceptions, so no file or dataset stays
// open between calls.
BOOL CBuildingsWriter::Create(CBuildingsWriterParams params)
{
    Close();
    if (!params.m_datasetInfo || !params.m_outputPath) return FALSE;
    try {
        if (!OpenThemeSource(m_dataset, *params.m_datasetInfo, FEATURE_POLYGON,
                             {params.m_baseHeightField, params.m_topHeightField, params.m_buildingHeightField,
                              params.m_redField, params.m_greenField, params.m_blueField, params.m_alphaField},
                             params.m_idField, m_idField)) {
            Close();
            return FALSE;
        }
        m_file = std::fopen(vortana::ResolvePath(params.m_outputPath).c_str(), "wb");
        if (!m_file) {
            Close();
            return FALSE;
        }
        m_baseHeightField = params.m_baseHeightField ? params.m_baseHeightField : "";
        // A base height field takes precedence over the mesh. With neither, the feature callback
        // refuses each feature and the theme ends up with a count of 0.
        m_tinMesh = m_baseHeightField.IsEmpty() ? params.m_tinMesh : nullptr;
        m_defaultHeight = params.m_defaultHeight;
        m_topHeightField = params.m_topHeightField ? params.m_topHeightField : "";
        m_buildingHeightField = params.m_buildingHeightField ? params.m_buildingHeightField : "";
        m_colour[0] = uint8_t(params.m_red);
        m_colour[1] = uint8_t(params.m_green);
        m_colour[2] = uint8_t(params.m_blue);
        m_colour[3] = uint8_t(params.m_alpha);
        const char* colourFields[4] = {params.m_redField, params.m_greenField, params.m_blueField, params.m_alphaField};
        for (int i = 0; i < 4; ++i) m_colourFields[i] = colourFields[i] ? colourFields[i] : "";
        m_roofOffset = params.m_roofOffset;
        // A set without pictures is treated like no set at all, so PickTexture gives an empty name
        // and the faces are stored untextured.
        m_roofTextures = params.m_roofTextures && params.m_roofTextures->GetPictureCount() ? params.m_roofTextures
                                                                                           : nullptr;
        m_wallTextures = params.m_wallTextures && params.m_wallTextures->GetPictureCount() ? params.m_wallTextures
                                                                                           : nullptr;
        // The count is written again once the buildings are: features without
        // a base height are skipped.
        m_written = 0;
        m_failed = 0;
        // Reserves the first four bytes of the file, so that the building records start behind
        // them and the real count can later overwrite them in place.
        const int32_t placeholder = 0;
        if (std::fwrite(&placeholder, 4, 1, m_file) != 1) {
            Close();
            return FALSE;
        }
        // The mesh level is only valid during the search, where the callback passes it to
        // TinEvaluate; it goes back to -1 afterwards, also when an exception ends the search.
        m_level = params.m_level;
        // The features come back through Orbal_FeatureWorld, which appends to m_file and updates
        // m_written and m_failed. Both must be final when this returns, as the count is taken from
        // them next.
        m_dataset->SearchAll(this, ORX_RangeSearchMode(0), params.m_user);
        m_level = -1;
        const int32_t count = m_written;
        // The count is patched only when no building failed to write. Flushing before the result
        // is decided lets an error in the buffered data turn into FALSE instead of being lost in
        // Close.
        const bool ok = !m_failed && std::fseek(m_file, 0, SEEK_SET) == 0 && std::fwrite(&count, 4, 1, m_file) == 1 &&
                        std::fflush(m_file) == 0;
        Close();
        return ok ? TRUE : FALSE;
    } catch (...) {
        m_level = -1;
        Close();
        return FALSE;
    }
}

double CBuildingsWriter::FieldValue(int objectId, const CString& field)
{
    return VariantToDouble(m_dataset->GetFieldValue(objectId, (const char*)field));
}

// Draws a random picture from the set and keeps only its file name, because the reader joins the
// name to the project's texture folder. Each call draws anew, so the walls of one building can
// carry different textures.
CString CBuildingsWriter::PickTexture(CTextureSet* set)
{
    CString name;
    if (!set) return name;
    CString path, title, extension;
    set->GetRandomTexture(path);
    SplitPath(path, nullptr, &title, &extension);
    name.Format("%s.%s", (const char*)title, (const char*)extension);
    return name;
}

// Stores one face in the layout ParseFace reads. Once a write fails, ok stays false and the
// remaining writes are skipped. A wall of 4 points, 2 triangles and 1 part with a 9-byte name
// takes 13 + 100 + 28 + 8 = 149 bytes. The triangle array is written raw, so CTriangle must remain
// three 32-bit indices without padding.
BOOL CBuildingsWriter::WriteFace(const CString& name, const std::vector<CPoint3D>& points,
                                 const std::vector<CTriangle>& triangles, const std::vector<uint32_t>& parts)
{
    const int32_t length = name.GetLength();
    bool ok = std::fwrite(&length, 4, 1, m_file) == 1;
    if (length) ok = ok && std::fwrite((const char*)name, 1, size_t(length), m_file) == size_t(length);
    const int32_t np = int32_t(points.size()), nt = int32_t(triangles.size()), nparts = int32_t(parts.size());
    ok = ok && std::fwrite(&np, 4, 1, m_file) == 1;
    for (const CPoint3D& p : points) {
        const double xyz[3] = {p.x, p.y, p.z};
        ok = ok && std::fwrite(xyz, 8, 3, m_file) == 3;
    }
    ok = ok && std::fwrite(&nt, 4, 1, m_file) == 1;
    if (nt) ok = ok && std::fwrite(triangles.data(), 12, size_t(nt), m_file) == size_t(nt);
    ok = ok && std::fwrite(&nparts, 4, 1, m_file) == 1;
    if (nparts) ok = ok && std::fwrite(parts.data(), 4, size_t(nparts), m_file) == size_t(nparts);
    return ok ? TRUE : FALSE;
}

// Converts one polygon feature to a building record. Refusing a feature before the first write
// leaves m_failed untouched, so it is merely skipped; a failed write sets m_failed and makes
// Create return FALSE, since the record may be half written.
int CBuildingsWriter::Orbal_FeatureWorld(void*, int objectId, EnumFeatureType, CArray<double>& X, CArray<double>& Y,
                                         CArray<double>&, CArray<double>&, CUIntArray& partSizes, int partCount)
{
    if (!m_file || !m_dataset) return FALSE;
    const int n = X.GetSize();
    if (n <= 0 || Y.GetSize() != n) return FALSE;
    // The stated part count is limited to the sizes actually supplied, so the loop over partSizes
    // stays inside the array.
    partCount = std::min(partCount, partSizes.GetSize());
    // Bottom and top height of each outline point. Bases taken from the mesh vary from point to
    // point and let the walls follow the ground; a base from a field is the same all round.
    std::vector<double> base(static_cast<size_t>(n)), top(static_cast<size_t>(n));
    if (m_tinMesh) {
        for (int i = 0; i < n; ++i) {
            double z = 0;
            // A point the mesh cannot evaluate gets height 0 instead of dropping the building.
            if (!m_tinMesh->TinEvaluate(MeshType(m_level), X[i], Y[i], &z)) z = 0;
            base[size_t(i)] = z;
        }
    } else if (!m_baseHeightField.IsEmpty()) {
        const double z = FieldValue(objectId, m_baseHeightField);
        std::fill(base.begin(), base.end(), z);
    } else {
        return FALSE;
    }
    double sum = 0;
    if (!m_topHeightField.IsEmpty()) {
        const double t = FieldValue(objectId, m_topHeightField);
        std::fill(top.begin(), top.end(), t);
    } else {
        // The height is added to each base and the tops are then levelled to their mean. Bases of
        // 10, 12, 14 and 12 with a height of 5 give tops of 15, 17, 19 and 17, so the roof lies at
        // 68 / 4 = 17 while the wall feet keep their own bases.
        const double h = m_buildingHeightField.IsEmpty() ? m_defaultHeight : FieldValue(objectId, m_buildingHeightField);
        for (int i = 0; i < n; ++i) sum += top[size_t(i)] = base[size_t(i)] + h;
        // A flat roof at the mean top.
        if (sum != 0)
            for (double& t : top) t = sum / n;
    }
    uint8_t colour[4];
    std::memcpy(colour, m_colour, 4);
    // A channel with a field named for it takes the feature's value; the others keep the colour
    // given to Create.
    for (int i = 0; i < 4; ++i)
        if (!m_colourFields[i].IsEmpty()) colour[i] = uint8_t(int(FieldValue(objectId, m_colourFields[i])));
    const int32_t id = m_idField.IsEmpty() ? objectId : int32_t(VariantToLong(m_dataset->GetFieldValue(objectId, m_idField)));

    // Parts past the points are cut to what the arrays hold.
    std::vector<uint32_t> parts;
    // Points already claimed by parts. With 10 points and part sizes 6 and 6 the second part is
    // cut to 4, so the wall loop cannot index beyond X, Y, base or top.
    int used = 0;
    for (int p = 0; p < partCount && used < n; ++p) {
        const int size = std::min(int(partSizes[p]), n - used);
        parts.push_back(uint32_t(size));
        used += size;
    }
    // Must equal the number of WriteFace calls below, as the reader relies on it to find the next
    // building. It counts one roof plus size - 1 walls per part: a square stored as 5 points, its
    // first repeated at the end, gives 1 + 4 = 5. A part of a single point adds no wall.
    int32_t faces = 1;
    for (uint32_t s : parts)
        if (s > 1) faces += int32_t(s) - 1;
    // Twelve bytes precede the faces: identifier, face count and four colour bytes.
    // CBuilding::Read and RemoveThemeFiles step over the same layout.
    bool ok = std::fwrite(&id, 4, 1, m_file) == 1 && std::fwrite(&faces, 4, 1, m_file) == 1 &&
              std::fwrite(colour, 1, 4, m_file) == 4;

    // Roof: the outline grown or shrunk by the offset, at the first top.
    {
        CUIntArray roofParts;
        for (uint32_t s : parts) roofParts.Add(s);
        CArray<double> rx, ry, rz;
        rx.vec().assign(X.vec().begin(), X.vec().begin() + used);
        ry.vec().assign(Y.vec().begin(), Y.vec().begin() + used);
        if (!CGeometricAlgos::BufferPolygon(roofParts, rx, ry, m_roofOffset)) {
            // The unbuffered outline stays.
            roofParts.RemoveAll();
            // The sizes and both coordinate arrays are filled again together, so nothing a failed
            // buffering may have left in them reaches the triangulation.
            for (uint32_t s : parts) roofParts.Add(s);
            rx.vec().assign(X.vec().begin(), X.vec().begin() + used);
            ry.vec().assign(Y.vec().begin(), Y.vec().begin() + used);
        }
        rz.vec().assign(size_t(rx.GetSize()), top[0]);
        CPoint3DArray points;
        CTriangleArray triangles;
        if (!CGeometricAlgos::TriangulatePolygon(roofParts, rx, ry, rz, points, triangles)) {
            // The roof is still written when triangulation fails, only without points or
            // triangles. Leaving it out would break the face count and make the first wall take
            // the roof's place.
            points.RemoveAll();
            triangles.RemoveAll();
        }
        // Taken from roofParts after buffering, so these are the sizes of the buffered outline and
        // not necessarily of the original one.
        std::vector<uint32_t> roofSizes;
        for (int i = 0; i < roofParts.GetSize(); ++i) roofSizes.push_back(roofParts[i]);
        ok = ok && WriteFace(PickTexture(m_roofTextures), points.vec(), triangles.vec(), roofSizes);
    }
    // Walls: one quad per edge, the last edge closing the part.
    int first = 0;
    // Splits the quad along the diagonal from point 0 to point 2. The points run from the base up
    // to the top at one end of the edge, then down from top to base at the other, and so form a
    // closed outline of 4.
    const std::vector<CTriangle> wallTriangles = {CTriangle(0, 1, 2), CTriangle(0, 2, 3)};
    const std::vector<uint32_t> wallParts = {4};
    for (uint32_t size : parts) {
        if (size > 1)
            for (uint32_t j = 0; j + 1 < size; ++j) {
                const int k = first + int(j);
                // The part is expected to repeat its first point at the end, so the last edge goes
                // back to the first index instead of using the repeated point. For a part of 5
                // starting at 0 the edges are 0-1, 1-2, 2-3 and 3-0.
                const int k2 = j + 2 == size ? first : k + 1;
                const std::vector<CPoint3D> quad = {CPoint3D(X[k], Y[k], base[size_t(k)]),
                                                    CPoint3D(X[k], Y[k], top[size_t(k)]),
                                                    CPoint3D(X[k2], Y[k2], top[size_t(k2)]),
                                                    CPoint3D(X[k2], Y[k2], base[size_t(k2)])};
                ok = ok && WriteFace(PickTexture(m_wallTextures), quad, wallTriangles, wallParts);
            }
        // Moves on by the full size even for a part too short to have walls; otherwise later parts
        // would read the wrong points.
        first += int(size);
    }
    if (!ok) {
        m_failed = 1;
        return FALSE;
    }
    ++m_written;
    return TRUE;
}

// --- faces ----------------------------------------------------------------------

namespace {

// Drawing indexes the points by the triangles and walks a wall's points by
// its parts: both must stay inside the face. A roof keeps the part sizes of
// its outline, which its triangulated points need not match.
bool FaceFits(const FaceRecord& f, bool roof)
{
    for (int32_t i = 0; i < f.triangles; ++i)
        for (int k = 0; k < 3; ++k)
            if (ReadUint(f.triangleBytes + size_t(i) * 12 + size_t(k) * 4) >= uint32_t(f.points)) return false;
    // Summed in 64 bits because the sizes come straight from the file: four parts of 2^30 would
    // add up to 0 in 32 bits and pass the test.
    uint64_t partTotal = 0;
    for (int32_t i = 0; i < f.parts; ++i) partTotal += ReadUint(f.partBytes + size_t(i) * 4);
    return roof || partTotal <= uint64_t(f.points);
}

// Finds the texture named by a record, registering its path with the set on first use so that
// faces with the same name share one entry. Returns null for an unnamed face or when there is no
// set.
CTexture* FaceTexture(const FaceRecord& f, const char* projectFolder, CTextureSet* textures)
{
    if (f.name.empty() || !textures) return nullptr;
    const CString path = GetBuildingsTexturePath(projectFolder, f.name.c_str());
    if (!textures->Contains(path)) textures->AddName(path);
    return textures->Lookup(path);
}

// The face's points in scene units with their texture coordinates: a roof
// projected on its box, a wall along its length and height.
void FaceVertices(bool roof, const FaceRecord& f, const CSceneExtents* ext, CVertexUV* out)
{
    double mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    for (int32_t i = 0; i < f.points; ++i)
        for (int k = 0; k < 3; ++k) {
            const double v = ReadDouble(f.pointBytes + size_t(i) * 24 + size_t(k) * 8);
            if (i == 0 || v < mn[k]) mn[k] = v;
            if (i == 0 || v > mx[k]) mx[k] = v;
        }
    const double dx = mx[0] - mn[0], dy = mx[1] - mn[1], dz = mx[2] - mn[2];
    const double diagonal = std::sqrt(dx * dx + dy * dy);
    for (int32_t i = 0; i < f.points; ++i) {
        const uint8_t* p = f.pointBytes + size_t(i) * 24;
        const double x = ReadDouble(p), y = ReadDouble(p + 8), z = ReadDouble(p + 16);
        CVertexUV& v = out[size_t(i)];
        if (roof) {
            MakeTexturedVertex(v, x, y, z, 0, 0, mn[0], mn[1], dx, dy, ext, nullptr, 1, 1);
        } else {
            // Horizontal distance from the low corner of the box, divided by the box's diagonal.
            // For a wall from (0,0) to (3,4) the diagonal is 5, so s goes from 0 to 1; with
            // heights 10 to 20 a point at 15 has t = 0.5. A box without length or height gives 0
            // instead of dividing by zero.
            const double s = diagonal > 0 ? std::sqrt((y - mn[1]) * (y - mn[1]) + (x - mn[0]) * (x - mn[0])) / diagonal
                                          : 0.0;
            const double t = dz > 0 ? (z - mn[2]) / dz : 0.0;
            v.SetScenePoint(x, y, z, ext, nullptr, float(s), float(t));
        }
    }
}

}  // namespace

// Copies a checked record into the face's own arrays, after which the mapped file is no longer
// needed. record.record must point to a FaceRecord. The outline is emptied because its indices
// would belong to the previous vertices, and a later merge takes an empty outline as the sign to
// build one from the parts.
void CBuildingFace::Fill(int roof, const FaceRecordView& record, CTexture* texture, const CSceneExtents* ext,
                         CIdentifyInfo* info, int objectNumber)
{
    const FaceRecord& f = *static_cast<const FaceRecord*>(record.record);
    m_entry.m_info = info;
    m_entry.m_key = objectNumber;
    m_texture = texture;
    m_vertices.resize(size_t(f.points));
    FaceVertices(roof != 0, f, ext, m_vertices.data());
    m_triangles.resize(size_t(f.triangles));
    if (f.triangles) std::memcpy(m_triangles.data(), f.triangleBytes, size_t(f.triangles) * 12);
    m_parts.resize(size_t(f.parts));
    if (f.parts) std::memcpy(m_parts.data(), f.partBytes, size_t(f.parts) * 4);
    m_outline.clear();
}

// Reads a single face. The caller's cursor moves only on success, so after FALSE it still stands
// at the start of the record, and the face keeps its earlier contents.
BOOL CBuildingFace::Read(int roof, const uint8_t** cursor, const uint8_t* end, const char* projectFolder,
                         CTextureSet* textures, const CSceneExtents* ext, CIdentifyInfo* info, int objectNumber)
{
    if (!cursor || !*cursor || !end || !ext) return FALSE;
    ByteCursor c{*cursor, end};
    FaceRecord f;
    if (!ParseFace(c, f) || !FaceFits(f, roof != 0)) return FALSE;
    *cursor = c.p;
    CTexture* texture = FaceTexture(f, projectFolder, textures);
    Fill(roof, FaceRecordView{&f}, texture, ext, info, objectNumber);
    return TRUE;
}

namespace {

// Compares texture coordinates as well as position. Where one wall ends at s = 1 and its neighbour
// starts at s = 0, the shared corner stays two vertices, as each wall needs its own coordinate
// there.
struct VertexKey {
    CVertexUV v;
    bool operator==(const VertexKey& o) const
    {
        return v.s == o.v.s && v.t == o.v.t && v.x == o.v.x && v.y == o.v.y && v.z == o.v.z;
    }
};

struct VertexHash {
    size_t operator()(const VertexKey& k) const
    {
        // Scene units lie within -1..1: the float bits, not their integer
        // parts, tell vertices apart.
        const float f[5] = {k.v.s, k.v.t, k.v.x, k.v.y, k.v.z};
        uint64_t h = 1469598103934665603ull;
        for (float x : f) {
            uint32_t bits;
            std::memcpy(&bits, &x, 4);
            h = (h ^ bits) * 1099511628211ull;
        }
        // Folds the upper bits into the lower ones, so that tables which pick a bucket from the
        // low bits also profit from the upper ones.
        return size_t(h ^ (h >> 29));
    }
};

struct TriangleKey {
    uint32_t i[3];
    // Winding is ignored too: (0,1,2) and (2,1,0) count as the same triangle, and the merge keeps
    // whichever came first.
    bool operator==(const TriangleKey& o) const
    {
        for (uint32_t a : o.i)
            if (a != i[0] && a != i[1] && a != i[2]) return false;
        return true;
    }
};

struct TriangleHash {
    // Order-free, as equality is.
    size_t operator()(const TriangleKey& k) const
    {
        // A sum of equally weighted indices is the same in any order, as the hash must be for keys
        // that compare equal. The unsigned arithmetic wraps, which is well defined.
        return size_t(k.i[0] * 2654435761u + k.i[1] * 2654435761u + k.i[2] * 2654435761u);
    }
};

}  // namespace

void CBuildingFace::Merge(const CBuildingFace& other)
{
    MergeAll(&other, 1);
}

namespace {

// One face's arrays as a merge reads them.
struct FaceView {
    const CVertexUV* vertices;
    size_t vertexCount;
    const CTriangle* triangles;
    size_t triangleCount;
    const uint32_t* parts;
    size_t partCount;
    bool outline;  // whether its parts add to the outline
};

// Vertices equal in every member shared, triangles equal in any order kept
// once, the outline of each face's parts appended (each part's last point
// given twice, closing its strip).
void MergeFaces(const FaceView* faces, size_t count, std::vector<CVertexUV>& vertices,
                std::vector<CTriangle>& triangles, std::vector<uint32_t>& outline)
{
    size_t vertexTotal = 0, triangleTotal = 0, outlineTotal = 0;
    for (size_t i = 0; i < count; ++i) {
        vertexTotal += faces[i].vertexCount;
        triangleTotal += faces[i].triangleCount;
        // Each part adds its own points plus one repeated index, hence points plus parts.
        if (faces[i].outline) outlineTotal += faces[i].vertexCount + faces[i].partCount;
    }
    // Reused from building to building: reading a file merges thousands.
    thread_local std::unordered_map<VertexKey, uint32_t, VertexHash> vertexIndex;
    thread_local std::unordered_map<TriangleKey, uint32_t, TriangleHash> triangleIndex;
    // Translates the current face's own point indices to indices in the merged array. If a second
    // wall of 4 points shares nothing with the first, it holds 4, 5, 6, 7 and the triangle (0,2,3)
    // becomes (4,6,7).
    thread_local std::vector<uint32_t> map;
    vertexIndex.clear();
    triangleIndex.clear();
    if (vertexTotal > 64 || triangleTotal > 64) {
        vertexIndex.reserve(17 + size_t(1.2 * double(vertexTotal)));
        triangleIndex.reserve(17 + size_t(1.2 * double(triangleTotal)));
    }
    vertices.clear();
    vertices.reserve(vertexTotal);
    triangles.clear();
    triangles.reserve(triangleTotal);
    outline.reserve(outline.size() + outlineTotal);
    // A building's few walls are searched directly: no node per vertex.
    const bool small = vertexTotal <= 64 && triangleTotal <= 64;
    for (size_t f = 0; f < count; ++f) {
        const FaceView& face = faces[f];
        map.resize(face.vertexCount);
        for (size_t i = 0; i < face.vertexCount; ++i) {
            const VertexKey key{face.vertices[i]};
            if (small) {
                size_t k = 0;
                while (k < vertices.size() && !(VertexKey{vertices[k]} == key)) ++k;
                if (k == vertices.size()) vertices.push_back(face.vertices[i]);
                map[i] = uint32_t(k);
                continue;
            }
            auto [it, added] = vertexIndex.emplace(key, uint32_t(vertices.size()));
            if (added) vertices.push_back(face.vertices[i]);
            map[i] = it->second;
        }
        for (size_t ti = 0; ti < face.triangleCount; ++ti) {
            const CTriangle& t = face.triangles[ti];
            // Indexing map this way requires triangle indices below the face's vertex count, which
            // FaceFits establishes for faces read from a file.
            const CTriangle n(map[t.i0], map[t.i1], map[t.i2]);
            const TriangleKey key{{n.i0, n.i1, n.i2}};
            if (small) {
                bool found = false;
                for (const CTriangle& o : triangles)
                    if (TriangleKey{{o.i0, o.i1, o.i2}} == key) {
                        found = true;
                        break;
                    }
                if (!found) triangles.push_back(n);
                continue;
            }
            if (triangleIndex.emplace(key, uint32_t(triangles.size())).second) triangles.push_back(n);
        }
        if (!face.outline) continue;
        size_t first = 0;
        for (size_t p = 0; p < face.partCount; ++p) {
            const uint32_t size = face.parts[p];
            // An empty part, or one reaching past the points, ends this face's outline. A roof can
            // get here with part sizes that do not match its points, because FaceFits lets those
            // through.
            if (!size || first + size > map.size()) break;
            for (uint32_t j = 0; j < size; ++j) outline.push_back(map[first + j]);
            // A wall whose points map to 0, 1, 2, 3 thus appends 0, 1, 2, 3, 3.
            outline.push_back(map[first + size - 1]);
            first += size;
        }
    }
}

FaceView ViewOf(const CBuildingFace& face, bool outline)
{
    return FaceView{face.m_vertices.data(), face.m_vertices.size(), face.m_triangles.data(), face.m_triangles.size(),
                    face.m_parts.data(),    face.m_parts.size(),    outline};
}

}  // namespace

// Merges other faces into this one, which keeps its own texture, parts and identify entry. Its
// parts no longer describe the merged vertices, so Draw uses the outline whenever there is one.
void CBuildingFace::MergeAll(const CBuildingFace* others, size_t count)
{
    std::vector<FaceView> views;
    views.reserve(count + 1);
    // This face must be the first view. If it already has an outline, its vertices come from an
    // earlier merge and are distinct, so they keep their positions and the old outline indices
    // remain right; only the other faces add to it. Without an outline its parts supply one.
    views.push_back(ViewOf(*this, m_outline.empty()));
    for (size_t i = 0; i < count; ++i) views.push_back(ViewOf(others[i], true));
    // Separate arrays are needed because the first view reads this face's own vertices and
    // triangles, which must survive until the merge is done.
    std::vector<CVertexUV> vertices;
    std::vector<CTriangle> triangles;
    MergeFaces(views.data(), views.size(), vertices, triangles, m_outline);
    m_vertices = std::move(vertices);
    m_triangles = std::move(triangles);
}

// Bounding box in scene units, computed from the stored vertices. With no vertices it returns
// FALSE and leaves min and max unset, so the result has to be checked before they are used.
BOOL CBuildingFace::GetExtent(float* min, float* max) const
{
    if (m_vertices.empty()) return FALSE;
    for (size_t i = 0; i < m_vertices.size(); ++i) {
        const float p[3] = {m_vertices[i].x, m_vertices[i].y, m_vertices[i].z};
        for (int k = 0; k < 3; ++k) {
            if (i == 0 || p[k] < min[k]) min[k] = p[k];
            if (i == 0 || p[k] > max[k]) max[k] = p[k];
        }
    }
    return TRUE;
}

// Draws one face in the current colour and puts that colour back at the end, since the outline
// pass changes it. While picking, texturing is off and the identify entry is registered instead;
// all faces of a building carry the same key, so hitting any wall identifies the building.
BOOL CBuildingFace::Draw(int roof, CIdentify* picking, int outline, int textured)
{
    if (m_triangles.empty()) return FALSE;
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    const bool useTexture = !picking && m_texture && textured;
    if (useTexture) {
        glEnable(GL_TEXTURE_2D);
        m_texture->Bind(GL_REPLACE);
    } else {
        glDisable(GL_TEXTURE_2D);
        if (picking && m_entry.m_info) picking->RegisterObject(&m_entry);
    }
    // While picking, a roof registers its entry but sends no triangles.
    const bool draw = !(roof && picking);
    if (draw) {
        if (roof) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            // A textured roof comes forward, a coloured one goes back so the
            // wall outlines stay visible over it.
            if (m_texture && textured) glPolygonOffset(-1, -1);
            else glPolygonOffset(1, 1);
        }
        // Requires CVertexUV to be exactly five packed floats in the order s, t, x, y, z. The call
        // also enables the vertex and texture coordinate arrays, which is why both are disabled at
        // the end.
        glInterleavedArrays(GL_T2F_V3F, 0, m_vertices.data());
        glDrawElements(GL_TRIANGLES, GLsizei(3 * m_triangles.size()), GL_UNSIGNED_INT, m_triangles.data());
        if (roof) {
            glPolygonOffset(0, 0);
            glDisable(GL_POLYGON_OFFSET_FILL);
        }
    }
    // The outline reuses the arrays set up by the fill above. That holds because only a roof being
    // picked skips the fill, and roofs get no outline.
    if (!roof && !picking && outline) {
        glDisable(GL_TEXTURE_2D);
        glColor4b(-128, -128, -128, 22);
        // A merged face has indices into its shared vertices; an unmerged one still has its points
        // in part order, so each part can be drawn as a loop over consecutive points.
        if (!m_outline.empty()) {
            glDrawElements(GL_LINE_STRIP, GLsizei(m_outline.size()), GL_UNSIGNED_INT, m_outline.data());
        } else {
            GLint first = 0;
            for (uint32_t size : m_parts) {
                glDrawArrays(GL_LINE_LOOP, first, GLsizei(size));
                first += GLint(size);
            }
        }
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glColor4fv(colour);
    return TRUE;
}

// --- buildings --------------------------------------------------------------------

void SetBuildingTileLookup(BuildingTileLookup lookup)
{
    std::lock_guard<std::mutex> lock(g_tileLookupMutex);
    g_tileLookup = std::move(lookup);
}

int FindBuildingTilesInBox(std::vector<CBuildingTile>& tiles, double xmin, double ymin, double xmax, double ymax)
{
    // The lookup is copied under the lock and called after releasing it, so a slow lookup blocks
    // no one and it may itself call SetBuildingTileLookup without deadlock. Without a lookup the
    // result is 0 and tiles is left as it was.
    BuildingTileLookup lookup;
    {
        std::lock_guard<std::mutex> lock(g_tileLookupMutex);
        lookup = g_tileLookup;
    }
    return lookup ? lookup(tiles, xmin, ymin, xmax, ymax) : 0;
}

// Reads one building with a local cursor and moves the caller's only after every face has passed
// its checks. The identifier and colour may already be set when it returns FALSE, so a building
// that failed should be dropped, as ReadFile does.
BOOL CBuilding::Read(const uint8_t** cursor, const uint8_t* end, const char* projectFolder, CTextureSet* textures,
                     int* id, const CSceneExtents* ext, CIdentifyInfo* info, int objectNumber)
{
    if (!cursor || !*cursor || !end) return FALSE;
    ByteCursor c{*cursor, end};
    int32_t identifier = 0, faces = 0;
    // The 16 bytes required per face below are its four 32-bit fields: name length, point count,
    // triangle count and part count. Testing the face count against the bytes left keeps a damaged
    // value from sizing the record arrays.
    if (!c.Int(identifier) || !c.Int(faces) || faces < 0 || !c.Skip(0)) return FALSE;
    // Every face takes at least 16 bytes.
    if (size_t(c.end - c.p) / 16 < size_t(faces) || size_t(c.end - c.p) < 4) return FALSE;
    std::memcpy(m_colour, c.p, 4);
    c.p += 4;
    m_id = identifier;
    if (id) *id = identifier;
    m_faces.clear();
    if (!ext && faces > 0) return FALSE;
    const int loadedBefore = textures ? textures->GetTextureCount() : 0;
    // The faces' records are read (and their textures named) in file order
    // first; their arrays are then made straight into the faces kept.
    thread_local std::vector<FaceRecord> records;
    thread_local std::vector<CTexture*> faceTextures;
    records.resize(size_t(faces));
    faceTextures.resize(size_t(faces));
    for (int32_t i = 0; i < faces; ++i) {
        FaceRecord& f = records[size_t(i)];
        // The first record is checked as a roof, the others as walls with the stricter rule for
        // part sizes.
        if (!ParseFace(c, f) || !FaceFits(f, i == 0)) return FALSE;
        faceTextures[size_t(i)] = FaceTexture(f, projectFolder, textures);
    }
    *cursor = c.p;
    // Untextured walls become one mesh: two draws for the whole building.
    const bool merge = (textures ? textures->GetTextureCount() : 0) == loadedBefore && faces > 2;
    m_faces.resize(merge ? 2 : size_t(faces));
    // When merging, only the roof is filled here; the second face is built from the wall records
    // below.
    for (size_t i = 0; i < (merge ? 1 : size_t(faces)); ++i)
        m_faces[i].Fill(i == 0, FaceRecordView{&records[i]}, faceTextures[i], ext, info, objectNumber);
    if (merge) {
        // The walls' points, triangles and parts side by side in buffers
        // reused from building to building, then merged into the second face.
        thread_local std::vector<CVertexUV> wallVertices;
        thread_local std::vector<CTriangle> wallTriangles;
        thread_local std::vector<uint32_t> wallParts;
        thread_local std::vector<FaceView> views;
        // Sizes are totalled before any view is made. Growing the buffers inside the second loop
        // could move them and leave the earlier views pointing at freed memory.
        size_t points = 0, triangles = 0, parts = 0;
        for (size_t i = 1; i < size_t(faces); ++i) {
            points += size_t(records[i].points);
            triangles += size_t(records[i].triangles);
            parts += size_t(records[i].parts);
        }
        wallVertices.resize(points);
        wallTriangles.resize(triangles);
        wallParts.resize(parts);
        views.clear();
        points = triangles = parts = 0;
        for (size_t i = 1; i < size_t(faces); ++i) {
            const FaceRecord& f = records[i];
            FaceVertices(false, f, ext, wallVertices.data() + points);
            if (f.triangles) std::memcpy(wallTriangles.data() + triangles, f.triangleBytes, size_t(f.triangles) * 12);
            if (f.parts) std::memcpy(wallParts.data() + parts, f.partBytes, size_t(f.parts) * 4);
            views.push_back(FaceView{wallVertices.data() + points, size_t(f.points), wallTriangles.data() + triangles,
                                     size_t(f.triangles), wallParts.data() + parts, size_t(f.parts), true});
            points += size_t(f.points);
            triangles += size_t(f.triangles);
            parts += size_t(f.parts);
        }
        CBuildingFace& walls = m_faces[1];
        walls.m_entry.m_info = info;
        walls.m_entry.m_key = objectNumber;
        walls.m_texture = faceTextures[1];
        walls.m_parts.assign(wallParts.begin(), wallParts.begin() + records[1].parts);
        walls.m_outline.clear();
        // The merge can write straight into the face, as the views read from the wall buffers and
        // not from the face itself.
        MergeFaces(views.data(), views.size(), walls.m_vertices, walls.m_triangles, walls.m_outline);
    }
    // Tiles are looked up once, at reading time, with the roof's box in scene units. A building
    // whose roof has no points gets none, and so is drawn from its own faces.
    m_tiles.clear();
    float mn[3], mx[3];
    if (!m_faces.empty() && m_faces[0].GetExtent(mn, mx)) FindBuildingTilesInBox(m_tiles, mn[0], mn[1], mx[0], mx[1]);
    return TRUE;
}

// Draws the substitute model if one is set and a tile under the building has a positive value,
// otherwise the roof and then the walls. Each branch sets blending and colour for itself, because
// the face before it may have left either state.
BOOL CBuilding::Draw(double lightFactor, double textureThreshold, CIdentify* picking)
{
    if (m_faces.empty()) return FALSE;
    const double f = lightFactor;
    // Scales the colour by the light factor while the alpha goes the other way: at 0.5 a channel
    // of 200 becomes 100 and an alpha of 100 becomes 150.
    auto blendColour = [&]() {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_BLEND);
        glColor4ub(GLubyte(int(m_colour[0] * f)), GLubyte(int(m_colour[1] * f)), GLubyte(int(m_colour[2] * f)),
                   GLubyte(BuildingFaceAlpha(m_colour[3], f)));
    };
    if (m_substitute && !m_tiles.empty()) {
        int32_t largest = m_tiles[0].m_value;
        for (const CBuildingTile& t : m_tiles) largest = std::max(largest, t.m_value);
        if (largest > 0) {
            blendColour();
            m_substitute->Draw(picking, 0, 0, 0, 0, 0, -1.0f);
            return TRUE;
        }
    }
    CBuildingFace& roof = m_faces[0];
    if (roof.m_texture) {
        glDisable(GL_BLEND);
        const GLubyte g = GLubyte(int(f * 255));
        glColor4ub(g, g, g, GLubyte(BuildingFaceAlpha(255, f)));
        roof.Draw(TRUE, picking, FALSE, TRUE);
    } else {
        blendColour();
        roof.Draw(TRUE, picking, TRUE, FALSE);
    }
    for (size_t i = 1; i < m_faces.size(); ++i) {
        CBuildingFace& wall = m_faces[i];
        // Walls show their textures only up to the threshold, inclusive. With a threshold of 0.7 a
        // factor of 0.5 draws them textured, and 0.9 draws them in the building's colour with
        // outlines.
        if (f <= textureThreshold && wall.m_texture) {
            glDisable(GL_BLEND);
            glColor4ub(255, 255, 255, GLubyte(BuildingFaceAlpha(255, f)));
            wall.Draw(FALSE, picking, FALSE, TRUE);
        } else {
            blendColour();
            wall.Draw(FALSE, picking, TRUE, FALSE);
        }
    }
    return TRUE;
}

// Any other id clears the selection, so choosing one building also deselects the rest.
BOOL CBuilding::Select(int id, int value)
{
    if (id == m_id) {
        m_selected = value;
        return TRUE;
    }
    m_selected = 0;
    return FALSE;
}

// Records only the folder, the name and the type and returns FALSE; the geometry is read by
// ReadFile.
BOOL CBuildings::Load(CProject* project, const char* themeName)
{
    m_projectFolder = project ? (const char*)project->GetDataFolder() : "";
    m_themeName = themeName ? themeName : "";
    m_type = 3;
    return FALSE;
}

// Replaces the current contents with a theme file. Faces copy what they need, so the mapping can
// end with this call. If a building turns out to be invalid the result is FALSE, but those read
// before it stay in m_buildings.
BOOL CBuildings::ReadFile(const char* projectFolder, const char* themeName, const CSceneExtents* ext)
{
    Reset();
    m_reset = 0;
    m_projectFolder = projectFolder ? projectFolder : "";
    m_themeName = themeName ? themeName : "";
    m_type = 3;
    m_identifyInfo.m_themeName = m_themeName;
    m_identifyInfo.m_type = 3;
    CMemMapFile file;
    if (!file.Open(GetBuildingsThemeFile(projectFolder, themeName))) return FALSE;
    const uint8_t* begin = file.MapRange(0, file.GetFileSize());
    if (!begin) return FALSE;
    const uint8_t* end = begin + file.GetFileSize();
    ByteCursor c{begin, end};
    int32_t count = 0;
    if (!c.Int(count) || count < 0) return FALSE;
    // A building takes at least 12 bytes: no count can ask for more.
    m_buildings.reserve(std::min(size_t(count), size_t(end - c.p) / 12));
    // Advanced by CBuilding::Read past each complete building, so the records must follow each
    // other without gaps.
    const uint8_t* p = c.p;
    for (int32_t i = 0; i < count; ++i) {
        CBuilding building;
        int id = 0;
        // The loop index becomes the identify key and equals the building's position in
        // m_buildings, since one is appended per pass and a failure ends the loop. The faces also
        // store the address of m_identifyInfo, so this object must stay where it is while they
        // exist.
        if (!building.Read(&p, end, projectFolder, &m_textures, &id, ext, &m_identifyInfo, i)) return FALSE;
        m_buildings.push_back(std::move(building));
    }
    return TRUE;
}

// Needs a current OpenGL context. Afterwards it sets smooth shading, no blending, no texture and
// opaque white, whatever the state was before.
BOOL CBuildings::Draw(double lightFactor, double textureThreshold, CIdentify* picking)
{
    if (m_buildings.empty()) return FALSE;
    glShadeModel(GL_FLAT);
    for (CBuilding& b : m_buildings) b.Draw(lightFactor, textureThreshold, picking);
    glDisable(GL_BLEND);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_TEXTURE_2D);
    glColor4ub(255, 255, 255, 255);
    glBindTexture(GL_TEXTURE_2D, 0);
    return TRUE;
}

BOOL CBuildings::Select(int id, int value)
{
    BOOL any = FALSE;
    // There is no early exit: every building has to be visited so that the unmatched ones are
    // deselected, and several may share an id.
    for (CBuilding& b : m_buildings)
        if (b.Select(id, value)) any = TRUE;
    return any;
}

void CBuildings::Reset()
{
    m_textures.RemoveAll();
    m_buildings.clear();
    m_reset = 1;
}

// Deletes the textures a theme names and then the theme file. If the file cannot be opened or
// mapped, nothing is deleted and FALSE is returned. A damaged record only ends the search for
// textures; the theme file is still removed.
BOOL CBuildings::RemoveThemeFiles(const char* projectFolder, const char* themeName)
{
    const CString themeFile = GetBuildingsThemeFile(projectFolder, themeName);
    {
        // The inner scope ends the mapping before the theme file itself is unlinked.
        CMemMapFile file;
        if (!file.Open(themeFile)) return FALSE;
        const uint8_t* begin = file.MapRange(0, file.GetFileSize());
        if (!begin) return FALSE;
        ByteCursor c{begin, begin + file.GetFileSize()};
        int32_t count = 0;
        if (c.Int(count))
            for (int32_t b = 0; b < count; ++b) {
                int32_t id = 0, faces = 0;
                if (!c.Int(id) || !c.Int(faces) || faces < 0 || !c.Skip(4)) break;
                bool bad = false;
                for (int32_t i = 0; i < faces && !bad; ++i) {
                    FaceRecord f;
                    if (!ParseFace(c, f)) {
                        bad = true;
                        break;
                    }
                    // Only a plain name inside the texture folder is deleted:
                    // a theme file cannot name any other file.
                    if (!f.name.empty() && IsPlainTextureName(f.name.c_str())) {
                        const CString path = GetBuildingsTexturePath(projectFolder, f.name.c_str());
                        // Many faces can name the same texture, so the file may already have gone
                        // by the time a later one is reached.
                        if (FileExists(path)) ::unlink(vortana::ResolvePath((const char*)path).c_str());
                    }
                }
                if (bad) break;
            }
    }
    ::unlink(vortana::ResolvePath((const char*)themeFile).c_str());
    return TRUE;
}
