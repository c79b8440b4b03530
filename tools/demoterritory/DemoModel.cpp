/*
 * Turns a model plan, which holds a square, sample counts per level and a height function, into
 * the files of a detailed terrain model, and plays such a model through the viewer's own classes.
 * Tile squares and sample counts feed both the text descriptions and the binary mesh blocks, so
 * the counts and extents written in one must match the other. The blocks and textures become
 * archive entries, which are zipped in memory and then written to disk. The playback later reads
 * the archives of each detailed tile in a fixed sequence of download, build and copy, and child
 * meshes can also be handed over directly without files.
 */
#include "DemoModel.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Collections.h"
#include "Strip.h"
#include "TextureBuffer.h"

namespace demoterritory {

namespace {
// A plan without a height function describes flat ground at height 0.
double HeightAt(const ModelPlan& s, double x, double y) { return s.height ? s.height(x, y) : 0.0; }

// Appends the lowest byte first: 81 becomes 51 00 00 00 in hexadecimal.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Ten significant digits without trailing zeros, so 56.25 is written as "56.25" and a whole number
// has no decimal point.
std::string Number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}
}  // namespace

std::string ModelDescriptionText(const ModelPlan& s)
{
    return "[MODEL]\r\nTinCellSize=" + Number(s.tinCellSize) +
           "\r\nTinMaxTextureDimension=" + std::to_string(s.maxTextureDimension) + "\r\n";
}

// Gives the ground square of tile (i, j), with i growing along x and j along y. Sides are counted
// in base cells: 16 at level 4, 4 at level 3 and 1 for everything else. With a size of 900 and 16
// base cells per side a cell is 56.25, so level 3 tile (2, 1) starts 450 along x and 225 along y
// from the corner of the model.
void TileSquare(const ModelPlan& s, int level, int i, int j, double& x0, double& y0, double& x1, double& y1)
{
    const double cell = s.size / BaseSide(s);
    const double side = level == 4 ? 16 * cell : level == 3 ? 4 * cell : cell;
    x0 = s.x0 + i * side;
    y0 = s.y0 + j * side;
    x1 = x0 + side;
    y1 = y0 + side;
}

// Samples along one side of a tile's mesh. Levels 1 to 3 may have their own count; a count of 0,
// and level 4 in every case, falls back to the general one. The result is never below 2, because
// the callers divide by the count less one.
int MeshSamples(const ModelPlan& s, int meshLevel)
{
    const int own = meshLevel == 3 ? s.samplesTS3 : meshLevel == 2 ? s.samplesTS2 : meshLevel == 1 ? s.samplesTS1 : 0;
    return std::max(2, own > 0 ? own : s.samples);
}

// Finds the lowest and highest point by sampling the square at least as finely as its meshes do,
// so that no mesh point lies outside the stated box. The result is ordered xMin, yMin, zMin, xMax,
// yMax, zMax.
void TileExtent(const ModelPlan& s, double x0, double y0, double x1, double y1, double e[6])
{
    double zMin = 1e300, zMax = -1e300;
    // The finest spacing of any level; every level's points lie on its grid.
    const double cell = s.size / BaseSide(s);
    // Each line takes the distance between mesh points at one level. With 9, 9, 5 and 9 samples at
    // levels 4 to 1 they are 2, 0.5, 0.25 and 0.125 cells, so 0.125 wins.
    double spacing = 16 * cell / (MeshSamples(s, 4) - 1);
    spacing = std::min(spacing, 4 * cell / (MeshSamples(s, 3) - 1));
    spacing = std::min(spacing, cell / (MeshSamples(s, 2) - 1));
    spacing = std::min(spacing, cell / (MeshSamples(s, 1) - 1));
    // Intervals plus one gives the points. At a spacing of 0.125 cells a base tile takes 9 samples
    // per side and a level 4 tile takes 129. Rounding absorbs the small error of the division,
    // which truncation could turn into a missing row.
    const int n = std::max({2, MeshSamples(s, 4), int(std::lround((x1 - x0) / spacing)) + 1});
    for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a) {
            const double z = HeightAt(s, x0 + (x1 - x0) * a / (n - 1), y0 + (y1 - y0) * b / (n - 1));
            zMin = std::min(zMin, z);
            zMax = std::max(zMax, z);
        }
    // Flat ground would give a box of no height, so the top is raised by 1.
    if (zMax <= zMin) zMax = zMin + 1.0;
    const double v[6] = {x0, y0, zMin, x1, y1, zMax};
    std::memcpy(e, v, sizeof v);
}

// Writes the description of the whole model followed by one section per base tile. The counts are
// computed from the sample numbers instead of from built meshes, so they hold only as long as
// TileMeshBlock keeps its regular grid.
std::string TinDescriptionText(const ModelPlan& s)
{
    const int n = BaseSide(s);
    auto points = [&](int level) { return MeshSamples(s, level) * MeshSamples(s, level); };
    // Two triangles per grid square: 9 samples give 81 points and 2 * 8 * 8 = 128 triangles.
    auto triangles = [&](int level) { return 2 * (MeshSamples(s, level) - 1) * (MeshSamples(s, level) - 1); };
    double all[6];
    TileExtent(s, s.x0, s.y0, s.x0 + s.size, s.y0 + s.size, all);
    // The totals are the level 1 counts times the number of base tiles. Points on a shared edge
    // are counted once for each tile that holds them, as every tile stores its own copy.
    std::string t = "[ALL]\r\nElementsX=" + std::to_string(n) + "\r\nElementsY=" + std::to_string(n) +
                    "\r\nxMin=" + Number(all[0]) + "\r\nyMin=" + Number(all[1]) + "\r\nzMin=" + Number(all[2]) +
                    "\r\nxMax=" + Number(all[3]) + "\r\nyMax=" + Number(all[4]) + "\r\nzMax=" + Number(all[5]) +
                    "\r\nTolerance=0.5\r\nnPoints=" + std::to_string(points(1) * n * n) +
                    "\r\nnTriangles=" + std::to_string(triangles(1) * n * n) + "\r\nBlobSize=" + Number(s.size / n) +
                    "\r\n";
    // These are the counts of a single tile at each level, unlike the totals above.
    for (int level = 1; level <= 4; ++level)
        t += "nPoints_" + std::to_string(level) + "=" + std::to_string(points(level)) + "\r\nnTriangles_" +
             std::to_string(level) + "=" + std::to_string(triangles(level)) + "\r\n";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double x0, y0, x1, y1, e[6];
            TileSquare(s, 1, i, j, x0, y0, x1, y1);
            TileExtent(s, x0, y0, x1, y1, e);
            // The name is both the section and the stem of the path, and it follows the same
            // El_x_y pattern as the mesh archives.
            const std::string name = "El_" + std::to_string(i) + "_" + std::to_string(j);
            t += "[" + name + "]\r\nPath=" + name + ".tin\r\nxMin=" + Number(e[0]) + "\r\nyMin=" + Number(e[1]) +
                 "\r\nzMin=" + Number(e[2]) + "\r\nxMax=" + Number(e[3]) + "\r\nyMax=" + Number(e[4]) +
                 "\r\nzMax=" + Number(e[5]) + "\r\nnPoints=" + std::to_string(points(1)) +
                 "\r\nnTriangles=" + std::to_string(triangles(1)) + "\r\nnPoints_1=" + std::to_string(points(1)) +
                 "\r\nnTriangles_1=" + std::to_string(triangles(1)) + "\r\nnPoints_2=" + std::to_string(points(2)) +
                 "\r\nnTriangles_2=" + std::to_string(triangles(2)) + "\r\nxMinTextGeoref=" + Number(x0) +
                 "\r\nyMaxTextGeoref=" + Number(y1) + "\r\n";
        }
    return t;
}

// Uses the general sample count, which is the one MeshSamples gives for level 4.
std::vector<uint8_t> TileMeshBlock(const ModelPlan& s, double x0, double y0, double x1, double y1)
{
    return TileMeshBlock(s, x0, y0, x1, y1, s.samples);
}

// Builds the binary mesh of one square: the point count, three doubles per point, the number of
// strips and then the strips. With 9 samples the points end after 4 + 81 * 24 = 1948 bytes, and 8
// strips follow. An empty result means that the memory stream could not be opened.
std::vector<uint8_t> TileMeshBlock(const ModelPlan& s, double x0, double y0, double x1, double y1, int samples)
{
    const int n = std::max(2, samples);
    std::vector<uint8_t> out;
    Put32(out, uint32_t(n * n));
    for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a) {
            // Points go row by row with x running fastest, so point (a, b) has index b * n + a.
            // The strips below rely on this order. Multiplying before dividing makes the last
            // sample fall on the far edge, where the neighbouring tile starts.
            const double x = x0 + (x1 - x0) * a / (n - 1), y = y0 + (y1 - y0) * b / (n - 1);
            const double p[3] = {x, y, HeightAt(s, x, y)};
            const auto* raw = reinterpret_cast<const uint8_t*>(p);
            out.insert(out.end(), raw, raw + sizeof p);
        }
    // One strip record per row of cells, written by the strip itself.
    char* text = nullptr;
    // The strip class writes to a FILE, so a stream in memory stands between it and the byte
    // vector.
    size_t length = 0;
    std::FILE* fp = open_memstream(&text, &length);
    if (!fp) return {};
    const uint32_t records = uint32_t(n - 1);
    std::fwrite(&records, 4, 1, fp);
    for (int b = 0; b + 1 < n; ++b) {
        CUIntArray indices;
        for (int a = 0; a < n; ++a) {
            // The upper point comes before the lower one, which makes the first triangle run
            // counterclockwise seen from above. For n = 9 the first strip starts 9, 0, 10, 1; its
            // 18 indices give 16 triangles, and 8 strips give the 128 stated in the description.
            indices.Add(unsigned((b + 1) * n + a));
            indices.Add(unsigned(b * n + a));
        }
        CStrip strip(indices, PRIM_TRIANGLE_STRIP);
        strip.WriteTinBinary(fp);
    }
    // The stream must be closed before text and length are used, as only a flush or close brings
    // them up to date. The buffer then belongs to this function and is released with free.
    std::fclose(fp);
    out.insert(out.end(), reinterpret_cast<uint8_t*>(text), reinterpret_cast<uint8_t*>(text) + length);
    std::free(text);
    return out;
}

// Fills a square image with one colour, three bytes per pixel without padding, and hands it to the
// texture builder. A side of 8 makes 192 bytes of input.
std::vector<uint8_t> ColourTexture(uint8_t r, uint8_t g, uint8_t b, int side)
{
    std::vector<uint8_t> rgb(size_t(side) * size_t(side) * 3);
    for (size_t k = 0; k < rgb.size(); k += 3) {
        rgb[k] = r;
        rgb[k + 1] = g;
        rgb[k + 2] = b;
    }
    CByteArray buffer;
    BuildRGBTextureBuffer(rgb.data(), side, side, buffer);
    return buffer.vec();
}

// Collects what the main archive of a model holds: the two descriptions, an empty .IMD entry, and
// a mesh and a texture for each level 4 tile. The finer meshes are left to TileMeshArchives.
std::vector<ArchiveEntry> ModelArchiveEntries(const ModelPlan& s)
{
    std::vector<ArchiveEntry> entries;
    auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    entries.push_back({s.name + ".M3D", text(ModelDescriptionText(s))});
    entries.push_back({s.name + ".T3D", text(TinDescriptionText(s))});
    entries.push_back({s.name + ".IMD", {}});
    for (int j = 0; j < s.ts4Side; ++j)
        for (int i = 0; i < s.ts4Side; ++i) {
            double x0, y0, x1, y1;
            TileSquare(s, 4, i, j, x0, y0, x1, y1);
            entries.push_back({"El_" + std::to_string(i) + "_" + std::to_string(j) + ".TS4",
                               TileMeshBlock(s, x0, y0, x1, y1)});
        }
    for (int j = 0; j < s.ts4Side; ++j)
        for (int i = 0; i < s.ts4Side; ++i)
            entries.push_back({"X" + std::to_string(i) + "Y" + std::to_string(j) + "L4.TXC",
                               ColourTexture(200, 180, 120, 8)});
    return entries;
}

// Makes a complete archive in memory. On failure out is left empty and error, if given, says which
// step failed; the caller never gets half an archive.
bool ZipBytes(const std::vector<ArchiveEntry>& entries, std::vector<uint8_t>& out, std::string* error)
{
    out.clear();
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_error_fini(&ze);
    if (!memory) {
        if (error) *error = "cannot make an archive in memory";
        return false;
    }
    // Closing or discarding the archive gives up one reference to the source. This second one
    // keeps the buffer alive so that the finished bytes can still be read.
    zip_source_keep(memory);  // read back after the archive is closed
    zip_error_init(&ze);
    zip_t* zip = zip_open_from_source(memory, ZIP_TRUNCATE, &ze);
    zip_error_fini(&ze);
    if (!zip) {
        // The archive was never opened and has taken over no reference, so both are released here:
        // the one from the creation and the one from zip_source_keep.
        zip_source_free(memory);
        zip_source_free(memory);
        if (error) *error = "cannot make an archive in memory";
        return false;
    }
    for (const ArchiveEntry& e : entries) {
        // libzip reads the bytes when the archive is closed: keep a copy it
        // frees. An empty entry has no buffer (libzip would not free one).
        void* copy = e.bytes.empty() ? nullptr : std::malloc(e.bytes.size());
        if (copy) std::memcpy(copy, e.bytes.data(), e.bytes.size());
        // The last argument tells libzip to free the copy itself. From here on the copy belongs to
        // the source, if one was made.
        zip_source_t* source = zip_source_buffer(zip, copy, e.bytes.size(), copy ? 1 : 0);
        if (!source || zip_file_add(zip, e.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            // A source that was not added is still ours, and freeing it frees the copy too.
            // Without a source the copy has to be freed directly; doing both would free it twice.
            if (source) zip_source_free(source);
            else std::free(copy);
            zip_discard(zip);
            zip_source_free(memory);
            if (error) *error = "cannot add " + e.name;
            return false;
        }
    }
    bool ok = zip_close(zip) == 0;
    // A failed close leaves the archive open, so it still has to be discarded.
    if (!ok) zip_discard(zip);
    if (ok && zip_source_open(memory) == 0) {
        // The size is found by seeking to the end and asking for the position. The source must
        // then go back to the start, or the read would return nothing.
        ok = zip_source_seek(memory, 0, SEEK_END) == 0;
        const zip_int64_t size = ok ? zip_source_tell(memory) : -1;
        ok = size >= 0 && zip_source_seek(memory, 0, SEEK_SET) == 0;
        if (ok) {
            out.resize(size_t(size));
            ok = zip_source_read(memory, out.data(), zip_uint64_t(size)) == size;
        }
        zip_source_close(memory);
    } else {
        ok = false;
    }
    // Releases the reference kept above, on success and failure alike.
    zip_source_free(memory);
    if (!ok) {
        out.clear();
        if (error) *error = "cannot write an archive in memory";
    }
    return ok;
}

bool WriteZip(const std::string& path, const std::vector<ArchiveEntry>& entries, std::string* error)
{
    // Made in memory and written at once: one file made per archive.
    std::vector<uint8_t> bytes;
    if (!ZipBytes(entries, bytes, error)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closes the file even after a short write, and treats a failing close as a failed write.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

// Writes folder/name/name_Vec2.zip and makes the model's folder first if needed. An existing
// folder is not an error.
bool WriteModelArchive(const std::string& folder, const ModelPlan& s, std::string* error)
{
    const std::filesystem::path dir = std::filesystem::path(folder) / s.name;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (error) *error = "cannot create " + dir.string();
        return false;
    }
    return WriteZip((dir / (s.name + "_Vec2.zip")).string(), ModelArchiveEntries(s), error);
}

// Lists the archives of the finer meshes with paths relative to the territory folder; nothing is
// written here. Children can be grouped in one archive per parent, stored one by one, or both,
// depending on the two flags of the plan. Level 1 meshes are stored one by one in every case. One
// level 4 tile gives 1 + 16 + 256 = 273 archives in the grouped form and 16 + 256 + 256 = 528 in
// the single form.
std::vector<MeshArchive> TileMeshArchives(const ModelPlan& s)
{
    std::vector<MeshArchive> out;
    const std::string dir = s.name + "/" + s.name + "/";
    auto tileName = [](int x, int y) { return "El_" + std::to_string(x) + "_" + std::to_string(y); };
    auto entryName = [&](int x, int y, const char* extension) {
        std::string name = tileName(x, y) + extension;
        // Entry names are in capitals while the archive paths keep the mixed case: the archive
        // El_2_1.TS3.ZIP holds EL_2_1.TS3. The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        return name;
    };
    auto block = [&](int level, int x, int y) {
        double x0, y0, x1, y1;
        // Levels 1 and 2 cover the same base square and differ only in their sample count.
        TileSquare(s, level == 2 ? 1 : level, x, y, x0, y0, x1, y1);
        return TileMeshBlock(s, x0, y0, x1, y1, MeshSamples(s, level));
    };
    for (int j4 = 0; j4 < s.ts4Side; ++j4)
        for (int i4 = 0; i4 < s.ts4Side; ++i4) {
            MeshArchive children{dir + "TS3/" + tileName(i4, j4) + ".ZIP", {}};
            for (int b = 0; b < 4; ++b)
                for (int a = 0; a < 4; ++a) {
                    // Tile numbers run over the whole model, not within the parent. Parent 1 with
                    // a = 2 gives x3 = 6, and its child c = 3 gives x = 27.
                    const int x3 = 4 * i4 + a, y3 = 4 * j4 + b;
                    std::vector<uint8_t> mesh3 = block(3, x3, y3);
                    // The grouped archive takes a copy and must come first, since the single
                    // archive below moves the mesh away.
                    if (s.childrenArchives) children.entries.push_back({entryName(x3, y3, ".TS3"), mesh3});
                    if (s.childArchives)
                        out.push_back({dir + tileName(x3, y3) + ".TS3.ZIP", {{entryName(x3, y3, ".TS3"), std::move(mesh3)}}});
                    MeshArchive bases{dir + "TS2/" + tileName(x3, y3) + ".ZIP", {}};
                    for (int d = 0; d < 4; ++d)
                        for (int c = 0; c < 4; ++c) {
                            const int x = 4 * x3 + c, y = 4 * y3 + d;
                            std::vector<uint8_t> mesh2 = block(2, x, y);
                            if (s.childrenArchives) bases.entries.push_back({entryName(x, y, ".TS2"), mesh2});
                            if (s.childArchives)
                                out.push_back({dir + tileName(x, y) + ".TS2.ZIP", {{entryName(x, y, ".TS2"), std::move(mesh2)}}});
                            out.push_back({dir + tileName(x, y) + ".TSI.ZIP", {{entryName(x, y, ".TSI"), block(1, x, y)}}});
                        }
                    // The groups are added only once all their children are in. They are moved, so
                    // they must not be used after this.
                    if (s.childrenArchives) out.push_back(std::move(bases));
                }
            if (s.childrenArchives) out.push_back(std::move(children));
        }
    return out;
}

// Writes all finer meshes of the model and stops at the first failure, leaving the archives
// already written in place.
bool WriteTileMeshArchives(const std::string& folder, const ModelPlan& s, std::string* error)
{
    std::error_code ec;
    for (const std::string sub : {"/TS3", "/TS2"}) {
        // The leading slash of sub is joined to the name as plain text. Given to the path operator
        // by itself it would count as an absolute path and replace the folder. This call also
        // makes the parent folder, where the single archives go.
        std::filesystem::create_directories(std::filesystem::path(folder) / s.name / (s.name + sub), ec);
        if (ec) {
            if (error) *error = "cannot create the mesh folders of " + s.name;
            return false;
        }
    }
    for (const MeshArchive& a : TileMeshArchives(s))
        if (!WriteZip((std::filesystem::path(folder) / a.path).string(), a.entries, error)) return false;
    return true;
}

}  // namespace demoterritory

#include "Server.h"
#include "Thread.h"
#include "scene/Mesh.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"
#include "scene/SuperModel.h"

namespace demoterritory {

// Takes one model through its loading steps, each using what the one before it produced: unzipped
// data in info, the model's structure, the built structure, and the copy into the model. On
// failure step names the call that refused; on success it is empty.
bool PlayHighResolutionSequence(CThread* thread, CModel& model, CServer& server, const CSceneExtents& scene,
                                CModelInfo& info, CModelStructBase& structure, std::string* step)
{
    // Shared way out once the download has begun: it ends the download with TRUE, where the normal
    // end passes FALSE, and empties both working objects so that they can be used again.
    auto fail = [&](const char* name) {
        if (step) *step = name;
        model.EndActiveDownloadModelBase(TRUE);
        info.Reset();
        structure.Reset();
        return false;
    };
    if (step) step->clear();
    // Returns directly and not through fail, because no download has begun that would have to be
    // ended.
    if (!model.StartActiveDownloadModelBase()) {
        if (step) *step = "StartActiveDownloadModelBase";
        return false;
    }
    if (!info.DownloadAndUnZip(thread, &model, &server)) return fail("DownloadAndUnZip");
    if (!model.CreateStructurBase(thread, info, FALSE)) return fail("CreateStructurBase");
    if (!structure.Create(thread, scene, info)) return fail("Create");
    if (!model.CopyDataFromStructBase(thread, scene, structure, FALSE)) return fail("CopyDataFromStructBase");
    if (!model.EndActiveDownloadModelBase(FALSE)) return fail("EndActiveDownloadModelBase");
    info.Reset();
    structure.Reset();
    return true;
}

// Gives a level 4 tile's children and grandchildren their meshes straight from the plan, without
// any archive. The level 3 meshes are finished first, then the level 2 meshes of each level 3
// tile. A failing mesh does not stop the loops, but it makes the result false.
bool HandChildMeshes(const ModelPlan& s, CModel& model, const CSceneExtents& scene, int ts4Key)
{
    CBlobTS4* ts4 = model.m_Tin.GetBlobTS4(ts4Key);
    if (!ts4) return false;
    double superGeoref[4] = {0, 0, 0, 0};
    const BOOL hasSuper = model.m_pSuperModelTile ? TRUE : FALSE;
    if (model.m_pSuperModelTile)
        model.m_pSuperModelTile->GetTextGeorefElement(superGeoref[0], superGeoref[1], superGeoref[2], superGeoref[3]);
    const BOOL even = model.m_Tin.m_bEvenBlobSize.load();
    bool ok = ts4->LockChildrents() != 0;
    double g4[4];
    ts4->GetTextGeorefElement(&g4[0], &g4[1], &g4[2], &g4[3]);
    for (CBlobTS3* ts3 : ts4->m_aChildren) {
        double x0, y0, x1, y1, e[6], g3[4];
        // The tile's own numbers select its square, so the mesh matches the tile whatever order
        // the children are stored in.
        TileSquare(s, 3, int(ts3->m_nX), int(ts3->m_nY), x0, y0, x1, y1);
        const std::vector<uint8_t> block = TileMeshBlock(s, x0, y0, x1, y1, MeshSamples(s, 3));
        ts3->GetExtent(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
        ts3->GetTextGeorefElement(&g3[0], &g3[1], &g3[2], &g3[3]);
        CMesh mesh;
        // The earlier result stands last, so every child is still tried after one has failed,
        // while a single failure keeps ok false.
        ok = mesh.CreateWithGrandFather(&scene, block.data(), block.size(), even, e, g3, g4, hasSuper, superGeoref) &&
             ts3->CopyMeshFromStructBase(nullptr, mesh, FALSE) && ok;
    }
    // The call stands on the left so that it runs even when ok is already false; the tile is then
    // told of the failure through the argument. The same pattern closes each level 3 tile below.
    ok = ts4->EndDownloadMeshChildrents(ok ? TRUE : FALSE) && ok;
    for (CBlobTS3* ts3 : ts4->m_aChildren) {
        // A tile that does not begin is skipped together with its matching end call, and the
        // others go on.
        if (!ts3->BeginDownloadMeshChildrents()) {
            ok = false;
            continue;
        }
        double g3[4];
        ts3->GetTextGeorefElement(&g3[0], &g3[1], &g3[2], &g3[3]);
        bool children = true;
        for (CBlobBase* base : ts3->m_aChildren) {
            double x0, y0, x1, y1, e[6], gb[4];
            // Level 2 meshes lie on the base squares, hence level 1 for the square but level 2 for
            // the sample count.
            TileSquare(s, 1, int(base->m_nX), int(base->m_nY), x0, y0, x1, y1);
            const std::vector<uint8_t> block = TileMeshBlock(s, x0, y0, x1, y1, MeshSamples(s, 2));
            base->GetExtent(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
            base->GetTextGeorefElement(&gb[0], &gb[1], &gb[2], &gb[3]);
            CMesh mesh;
            // One generation deeper than above: the mesh gets the texture references of its own
            // tile, of the level 3 parent and of the level 4 grandparent, in that order.
            children = mesh.CreateWithGrandGrandFather(&scene, block.data(), block.size(), even, e, gb, g3, g4,
                                                       hasSuper, superGeoref) &&
                       base->CopyMeshFromStructBase(nullptr, 2, mesh, FALSE) && children;
        }
        ok = ts3->EndDownloadMeshChildrents(children ? TRUE : FALSE) && children && ok;
    }
    return ok;
}

}  // namespace demoterritory

#include "DemoTerritory.h"

namespace demoterritory {

// Plans the model of one territory tile. The name holds the column and then the row, so column 3
// and row 5 give "3_5", and the corner is the territory's origin moved by whole tiles.
ModelPlan DemoModelPlan(const CDemoTerrain& terrain, int column, int row)
{
    ModelPlan s;
    s.name = std::to_string(column) + "_" + std::to_string(row);
    s.x0 = kOriginX + column * kTileSize;
    s.y0 = kOriginY + row * kTileSize;
    s.size = kTileSize;
    s.ts4Side = 1;
    // Each level finer than the one above it and than the coarse tile's
    // 150 m inner grid: 112.5 m at level 4, 28 m at level 3, 14 m (TS2) and
    // 7 m (TS1) on the base tiles; every level's points lie on the TS1 grid.
    s.samples = 9;
    s.samplesTS3 = 9;
    s.samplesTS2 = 5;
    s.samplesTS1 = 9;
    // The two forms of the children's meshes alternate like a chessboard, so
    // that the territory holds both without every model doubling its files.
    s.childrenArchives = (column + row) % 2 == 0;
    s.childArchives = !s.childrenArchives;
    // Holds a reference to the terrain, not a copy, so the plan must not outlive the terrain it
    // was made from.
    s.height = [&terrain](double x, double y) { return terrain.Height(x, y); };
    return s;
}

// Loads every detailed tile of the territory in turn and stops at the first failure. A tile is
// counted in total before it is played, so after a failure total is one more than played.
bool PlayDemoModels(const std::string& territoryFolder, const CDemoTerrain& terrain, int* played, int* total,
                    std::string* error)
{
    *played = *total = 0;
    CServer server;
    const std::string base = (std::filesystem::path(territoryFolder) / "Demo").string();
    if (!server.Connect(base.c_str(), nullptr)) {
        if (error) *error = "cannot reach " + base;
        return false;
    }
    CSceneExtents scene;
    // The scene spans the whole territory and not just one model, so all models are built against
    // the same extents.
    scene.SetExtents(kOriginX, kOriginY, 0, kOriginX + kColumns * kTileSize, kOriginY + kRows * kTileSize,
                     terrain.MaximumHeight());
    scene.Calculate();
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            if (!terrain.IsDetailedTile(i, j)) continue;
            ++*total;
            const ModelPlan s = DemoModelPlan(terrain, i, j);
            // Model, info and structure are made anew for each tile, so nothing carries over from
            // one to the next.
            CModel model(s.name.c_str(), nullptr);
            model.m_bShow.exchange(1);
            CModelInfo info;
            CModelStructBase structure;
            std::string step;
            // Success of the sequence alone is not enough: the model must also report level 4 and
            // be loaded. If only these last checks fail, step is empty and the message says "not
            // loaded".
            if (!PlayHighResolutionSequence(nullptr, model, server, scene, info, structure, &step) ||
                model.m_Tin.m_nLevel.load() != 4 || !model.IsLoaded()) {
                if (error) *error = "model " + s.name + ": " + (step.empty() ? "not loaded" : step);
                return false;
            }
            ++*played;
        }
    // A territory without any detailed tile counts as a failure, since nothing was tested.
    return *total > 0;
}

}  // namespace demoterritory
