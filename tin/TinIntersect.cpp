// Changes to an open terrain model in place: the data of a vector source
// cut into the elements of chosen levels, and the console repair of height
// spikes in the full TIN.
#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "BinaryIo.h"
#include "FileUtils.h"
#include "OrbalDataset.h"
#include "PathResolve.h"
#include "PathUtil.h"
#include "Polygon3D.h"
#include "Qzvector.h"
#include "TinIndex.h"
#include "TinMesh.h"

namespace {

// Used twice by TinCorrection: on an element's recorded height range, and on a point's height
// above the recorded zMin. With zMin 120 a point at 10500 is reported (10380 above) and one at
// 10100 is not.
constexpr double kSpike = 10000.0;

void print(std::ostream& out, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so the write is cut to what the
    // buffer really holds. Flushing makes a prompt visible before input is awaited.
    if (n > 0) out.write(buffer, std::min<int>(n, static_cast<int>(sizeof buffer) - 1));
    out.flush();
}

// An existing target is replaced by the rename. Renaming does not work across file systems, so
// both paths must be on the same one; otherwise this returns false and the target stays as it was.
bool replaceFile(const CString& from, const CString& to)
{
    std::error_code ec;
    std::filesystem::rename(vortana::ResolvePath(from.str()), vortana::ResolvePath(to.str()), ec);
    return !ec;
}

// A missing file is no error here, and the result is dropped, since callers use this for cleaning
// up.
void removeFile(const CString& path)
{
    std::error_code ec;
    std::filesystem::remove(vortana::ResolvePath(path.str()), ec);
}

// The shared item a source of kind spills into, and whether it holds
// anything.
bool itemHasRecords(const CTinCreator& creator, int kind)
{
    // The cases must match the kinds TinIntersect admits, 2 to 6. A kind without a case counts as
    // having no records, which makes the rebuild fail.
    const CData* item = nullptr;
    switch (kind) {
    case 2: item = creator.GetBreaklineItem(); break;
    case 3: item = creator.GetBreakline2DItem(); break;
    case 4: item = creator.GetReplaceItem(); break;
    case 5: item = creator.GetClipItem(); break;
    case 6: item = creator.GetEraseItem(); break;
    default: return false;
    }
    if (!item) return false;
    return item->GetSegmentCount() > 0 || item->GetPolygonCount() > 0;
}

}  // namespace

// Reads the model again from its descriptor through a new CIniFile, so that keys just written take
// effect. When it returns FALSE the model has already been reset.
BOOL CTinMesh::reopen()
{
    // Copied before ResetAll, which may clear the member.
    const CString path = m_modelPath;
    ResetAll();
    CIniFile fresh;
    if (path.IsEmpty() || !fresh.Open(path)) return FALSE;
    return TinOpen(fresh, 0, nullptr);
}

// Works in three stages: describe the source for each wanted level, cut the elements level by
// level, then write the keys and reopen. The level arguments are flags. A 0 returned before the
// cutting stage leaves the model open, while a 0 from failure() leaves it reset. With
// sourceHeights the source is used as it is; without it only polygon sources can be described, and
// others end in failure().
int CTinMesh::TinIntersect(unsigned titleId, unsigned textId, CIniFile& modelIni, int level0, int level1, int level2,
                           COrbalDatasetInfo& source, DataType kind, const char* heightField, int sourceHeights,
                           int meanHeight)
{
    if (source.Path.IsEmpty() || m_state != TIN_OPEN || (!level0 && !level1 && !level2) || kind < 2 || kind > 6)
        return 0;
    CIniFile keys;
    // Opened for writing before any element is touched, so a descriptor that cannot be written
    // stops the work while nothing has changed.
    if (!keys.Open(m_modelPath) || !keys.BeginWrites()) return 0;
    COrbalDataset dataset;
    if (!dataset.Open(source, 0)) {
        // Nothing was changed, and saying so keeps callers from going on
        // as if the cut had been made.
        DataInput_AddLoadError("Orbal");
        return 0;
    }
    const bool wanted[3] = {level0 != 0, level1 != 0, level2 != 0};
    const int levels = (wanted[0] ? 1 : 0) + (wanted[1] ? 1 : 0) + (wanted[2] ? 1 : 0);
    const UINT ex = m_elementsX, ey = m_elementsY;
    // The product is formed in 64 bits and capped at the largest int: 3 levels of 30000 x 30000
    // elements make 2700000000 steps, which an int cannot hold.
    const int steps = static_cast<int>(std::min<uint64_t>(uint64_t(levels) * ex * ey, 2147483647ull));
    AdvanceNotifyStartEx(steps, titleId, textId, nullptr);

    // The description each level is cut with; temporary shapefiles hold the
    // polygons whose heights come from the model.
    COrbalDatasetInfo perLevel[3];
    bool described[3] = {false, false, false};
    std::vector<CString> tmpFiles;
    // Clearing the list as well makes a second call harmless.
    auto removeTmpFiles = [&]() {
        for (const CString& f : tmpFiles) tinpath::RemoveShapefile(f);
        tmpFiles.clear();
    };
    if (sourceHeights) {
        for (int l = 0; l < 3; ++l) perLevel[l] = source, described[l] = true;
    } else if (dataset.GetFeatureType() == FEATURE_POLYGON) {
        CDataInput input(&dataset, heightField);
        CPolygon3DArray polygons;
        CBoundingBox box;
        if (input.BeginCreate(nullptr, 1) && input.Read(polygons, box) && polygons.GetSize() > 0) {
            // The heights for all wanted levels are taken here, before any element is cut. Levels
            // 1 and 2 can fall back to the full TIN in a search, so sampling them after level 0
            // was cut could pick up already changed terrain.
            for (int l = 0; l < 3; ++l) {
                if (!wanted[l]) continue;
                CVelkPolygons layer;
                layer.AddZ();
                for (const CPolygon3D& polygon : polygons.vec()) {
                    CArray<double> x, y, z;
                    x.vec() = polygon.GetX().vec();
                    y.vec() = polygon.GetY().vec();
                    const auto& own = polygon.GetZArray().vec();
                    const size_t n = x.vec().size();
                    z.vec().assign(n, 0.0);
                    std::vector<double> terrain(n, 0.0);
                    std::vector<char> covered(n, 0);
                    // The closing vertex of a ring repeats its first and
                    // would weigh that corner twice in the mean.
                    std::vector<char> closing(n, 0);
                    // The parts lie one after the other in the vertex arrays. With sizes 5 and 4,
                    // vertex 4 is compared with vertex 0 and vertex 8 with vertex 5. Limiting end
                    // to n keeps part sizes that add up to too much from reading past the arrays.
                    size_t start = 0;
                    for (UINT size : polygon.GetPartSizes().vec()) {
                        const size_t end = std::min(n, start + size);
                        if (end - start > 1 && x[end - 1] == x[start] && y[end - 1] == y[start]) closing[end - 1] = 1;
                        start = end;
                    }
                    double sum = 0;
                    int count = 0;
                    for (size_t i = 0; i < n; ++i) {
                        double h = 0;
                        // A closing vertex still gets its own terrain height; it is only left out
                        // of the sum. Vertices without a finite terrain height count for nothing
                        // in the mean.
                        if (TinEvaluate(static_cast<MeshType>(l), x[i], y[i], &h) && std::isfinite(h)) {
                            terrain[i] = h, covered[i] = 1;
                            if (!closing[i]) sum += h, ++count;
                        }
                    }
                    const double mean = count > 0 ? sum / count : 0.0;
                    for (size_t i = 0; i < n; ++i) {
                        const double zi = i < own.size() && std::isfinite(own[i]) ? own[i] : 0.0;
                        // With terrain heights 100, 102, 104 and own z of 2, meanHeight puts all
                        // three vertices at 104, and otherwise they become 102, 104, 106. In the
                        // second mode a vertex off the terrain gets 0, while in the first it takes
                        // the mean like the rest.
                        if (meanHeight) z[i] = mean + zi;
                        else z[i] = covered[i] ? terrain[i] + zi : 0.0;
                    }
                    CUIntArray parts;
                    parts.vec() = polygon.GetPartSizes().vec();
                    layer.Add(x, y, z, parts);
                }
                CString file;
                if (!modelIni.CreateTmpFile(file, ".shp")) continue;
                // Listed before saving, so that a shapefile whose saving fails is cleaned up too.
                // A level that fails here stays undescribed, and rebuild refuses it later.
                tmpFiles.push_back(file);
                if (!layer.SaveToShape(file)) continue;
                perLevel[l].Reset();
                perLevel[l].SourceType = 0;
                perLevel[l].Path = file;
                perLevel[l].FeatureClass = "";
                described[l] = true;
            }
        }
        input.EndCreate();
    }
    dataset.Close();

    // The one way out once cutting may have begun. The caller gets the model back reset, not open,
    // and has to open it again.
    auto failure = [&]() {
        // Element files already replaced keep the keys that describe them.
        keys.CommitWrites();
        AdvanceNotifyEnd();
        removeTmpFiles();
        m_creator.RemoveAll();
        ResetAll();
        return 0;
    };
    // The items of one level's description; the model descriptor takes part
    // with none of its own sources.
    CArray<CData*> items;
    // Refills m_creator and items for one level. The items are raw pointers obtained from the
    // creator, so the list is emptied together with it and must not be used after the next
    // rebuild. False means the level has no description, the descriptor did not load, the source
    // left no records of this kind, or no items were returned.
    auto rebuild = [&](int level) {
        items.RemoveAll();
        m_creator.RemoveAll();
        if (!described[level]) return false;
        m_creator.AddSource(CDataInput(kind, perLevel[level], nullptr));
        return m_creator.LoadDescriptor(*this, modelIni, m_tolerance, 0, 0, 0, 0) &&
               itemHasRecords(m_creator, kind) && m_creator.GetData(1, items, 0, 0);
    };
    // An element file is replaced only by a complete new one.
    auto saveElement = [&](CTinBuilder& builder, const CString& path, const char* extension) {
        // The new file is written under a temporary name and renamed over the old one. When either
        // step fails, the temporary file goes and the old element file stays.
        CString tmp;
        if (!modelIni.CreateTmpFile(tmp, extension)) return false;
        if (!builder.Save(tmp) || !replaceFile(tmp, path)) {
            removeFile(tmp);
            return false;
        }
        return true;
    };

    if (wanted[0]) {
        if (!rebuild(0)) return failure();
        double zmin = DBL_MAX, zmax = -DBL_MAX;
        for (UINT r = 0; r < ey; ++r)
            for (UINT c = 0; c < ex; ++c) {
                double e[6];
                if (!TinGetExtentElement(c, r, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5])) {
                    // Missing elements advance the progress too, because steps counted every grid
                    // position.
                    AdvanceNotify(1);
                    continue;
                }
                CString path;
                TinGetPathFileElement(c, r, path, true);
                CTinBuilder builder;
                if (builder.Load(path)) {
                    // The counts before the cut are kept because the model totals are corrected by
                    // difference: old counts out, new counts in.
                    const unsigned np = builder.GetNumPoints(), nt = builder.GetNumTriangles();
                    // Cuts the items into the loaded triangles. Three outcomes follow: triangles
                    // remain and are saved, none remain and the element is removed, or saving
                    // fails and the old file, keys, counts and extent all stay.
                    builder.DoPostProcessing(items);
                    // Saved under the name its key will give.
                    if (builder.GetNumTriangles() > 0 &&
                        saveElement(builder, GetPathAbsoluteFileElement(c, r, ".tin"), ".tin")) {
                        // The totals are unsigned, so the subtraction is limited. A total of 500
                        // less an element of 520 gives 0 instead of wrapping to about four
                        // billion.
                        m_nPoints[0] -= std::min(m_nPoints[0], np);
                        m_nTriangles[0] -= std::min(m_nTriangles[0], nt);
                        // Replaces the old extent in e, so both the keys and the model's height
                        // range below use the new heights.
                        builder.GetExtent(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
                        const int ic = static_cast<int>(c), ir = static_cast<int>(r);
                        keys.WriteElementString(ic, ir, "Path", GetPathRelativeFileElement(c, r, ".tin"));
                        const char* names[6] = {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"};
                        for (int k = 0; k < 6; ++k) keys.WriteElementDouble(ic, ir, names[k], e[k]);
                        keys.WriteElementInt(ic, ir, "nPoints", static_cast<int>(builder.GetNumPoints()));
                        keys.WriteElementInt(ic, ir, "nTriangles", static_cast<int>(builder.GetNumTriangles()));
                        m_nPoints[0] += builder.GetNumPoints();
                        m_nTriangles[0] += builder.GetNumTriangles();
                    } else if (builder.GetNumTriangles() == 0 && nt > 0) {
                        // Erased whole: the element goes with its files.
                        m_nPoints[0] -= std::min(m_nPoints[0], np);
                        m_nTriangles[0] -= std::min(m_nTriangles[0], nt);
                        for (const char* ext : {".tin", ".ts1", ".ts2"}) {
                            const CString file = GetPathAbsoluteFileElement(c, r, ext);
                            if (FileExists(file)) removeFile(file);
                        }
                        keys.RemoveElementSection(static_cast<int>(c), static_cast<int>(r));
                        AdvanceNotify(1);
                        // Skips the height range update below, so an erased element no longer
                        // counts in the model's zMin and zMax.
                        continue;
                    }
                }
                // Untouched elements are included with the extent the model holds for them; the
                // range would otherwise cover only the recut ones.
                zmin = std::min(zmin, e[2]);
                zmax = std::max(zmax, e[5]);
                AdvanceNotify(1);
            }
        m_zmin = zmin;
        m_zmax = zmax;
    }

    // One rebuild serves both simplified levels when they share a
    // description.
    int built = -1;
    for (int level = 1; level <= 2; ++level) {
        if (!wanted[level]) continue;
        // With sourceHeights both levels are described by the same source, so the items built for
        // level 1 serve level 2. Without it each level has polygons with heights of its own and
        // needs its own rebuild. The items of level 0 are not reused.
        const bool shared = built == 1 && sourceHeights;
        if (!shared && !rebuild(level)) return failure();
        built = level;
        for (UINT r = 0; r < ey; ++r)
            for (UINT c = 0; c < ex; ++c) {
                double e[6];
                if (TinGetExtentElement(c, r, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5])) {
                    CPoint3DArray points;
                    CTriangleArray triangles;
                    CTinBuilder builder;
                    // The simplified levels are taken as points and triangles through the model
                    // and handed to the builder, where the full TIN above is loaded by the builder
                    // from its file.
                    if (TinGetPointsAndStripsTriangles(static_cast<int>(c), static_cast<int>(r), points, triangles,
                                                       level) &&
                        builder.Load(points, &triangles, m_tolerance)) {
                        const unsigned np = builder.GetNumPoints(), nt = builder.GetNumTriangles();
                        builder.DoPostProcessing(items);
                        CString name;
                        name.Format(".ts%d", level);
                        if (builder.GetNumTriangles() > 0 &&
                            saveElement(builder, GetPathAbsoluteFileElement(c, r, name), name)) {
                            // Only the counts are kept up here. The extent keys of an element are
                            // written from the full TIN alone, so cutting a simplified level
                            // leaves them as they are.
                            m_nPoints[level] -= std::min(m_nPoints[level], np);
                            m_nTriangles[level] -= std::min(m_nTriangles[level], nt);
                            CString kp, kt;
                            kp.Format("nPoints_%d", level);
                            kt.Format("nTriangles_%d", level);
                            keys.WriteElementInt(static_cast<int>(c), static_cast<int>(r), kp,
                                                 static_cast<int>(builder.GetNumPoints()));
                            keys.WriteElementInt(static_cast<int>(c), static_cast<int>(r), kt,
                                                 static_cast<int>(builder.GetNumTriangles()));
                            m_nPoints[level] += builder.GetNumPoints();
                            m_nTriangles[level] += builder.GetNumTriangles();
                        } else if (builder.GetNumTriangles() == 0 && nt > 0) {
                            // Erased whole at this level: its file goes and
                            // its counts are none.
                            m_nPoints[level] -= std::min(m_nPoints[level], np);
                            m_nTriangles[level] -= std::min(m_nTriangles[level], nt);
                            const CString file = GetPathAbsoluteFileElement(c, r, name);
                            if (FileExists(file)) removeFile(file);
                            CString kp, kt;
                            kp.Format("nPoints_%d", level);
                            kt.Format("nTriangles_%d", level);
                            keys.WriteElementInt(static_cast<int>(c), static_cast<int>(r), kp, 0);
                            keys.WriteElementInt(static_cast<int>(c), static_cast<int>(r), kt, 0);
                        }
                    }
                }
                AdvanceNotify(1);
            }
    }

    // The model's height range was worked out again only if the full TIN was cut, so it is written
    // only then. The counts are kept per level, and those of levels not asked for stay untouched.
    if (wanted[0]) {
        keys.WriteDouble("ALL", "zMin", m_zmin);
        keys.WriteDouble("ALL", "zMax", m_zmax);
        keys.WriteUInt("ALL", "nPoints", m_nPoints[0]);
        keys.WriteUInt("ALL", "nTriangles", m_nTriangles[0]);
    }
    for (int level = 1; level <= 2; ++level) {
        if (!wanted[level]) continue;
        CString kp, kt;
        kp.Format("nPoints_%d", level);
        kt.Format("nTriangles_%d", level);
        keys.WriteUInt("ALL", kp, m_nPoints[level]);
        keys.WriteUInt("ALL", kt, m_nTriangles[level]);
    }
    // The element files are in place: the keys that describe them follow.
    keys.CommitWrites();
    AdvanceNotifyEnd();
    m_creator.RemoveAll();
    removeTmpFiles();
    // The element files and keys changed under the open model: its element
    // map and cached meshes are read again, or later heights would come
    // from the old terrain.
    return reopen() ? 1 : 0;
}

int CTinMesh::TinCorrection() { return TinCorrection(std::cin, std::cout); }

// Looks at each element with a suspicious height range, asks for a new height for each point that
// stands too high, and rewrites the element's keys and file. Returns 1 when all elements were gone
// through, and 0 when the model is not open, its descriptor cannot be opened, the dialogue is
// ended early or a new file cannot be put in place.
int CTinMesh::TinCorrection(std::istream& in, std::ostream& out)
{
    if (m_state != TIN_OPEN) return 0;
    CIniFile ini;
    if (!ini.Open(m_modelPath)) return 0;
    int examined = 0;
    double zmin = DBL_MAX, zmax = -DBL_MAX;
    bool written = false;
    // Each exit after this point goes through here. Reopening is needed once keys or files have
    // changed, since the open model still holds the old ones; without changes the model is left
    // alone.
    auto finish = [&](int value) {
        if (written) reopen();
        return value;
    };
    const UINT ex = m_elementsX, ey = m_elementsY;
    for (UINT c = 0; c < ex; ++c)
        for (UINT r = 0; r < ey; ++r) {
            if (!TinIsExists(c, r)) continue;
            const int ic = static_cast<int>(c), ir = static_cast<int>(r);
            ++examined;
            print(out, ".");
            double ezmin = 0, ezmax = 0;
            ini.ReadElementDouble(ic, ir, "zMin", ezmin);
            ini.ReadElementDouble(ic, ir, "zMax", ezmax);
            // Only elements whose recorded range is this wide have their points loaded. The others
            // just pass their recorded range on to the model's totals.
            if (ezmax - ezmin > kSpike) {
                CPoint3DArray points;
                CTriangleArray triangles;
                TinGetPointsAndTriangles(ic, ir, points, triangles);
                auto& pts = points.vec();
                bool changed = false;
                for (size_t i = 0; i < pts.size(); ++i) {
                    // Measured against the recorded zMin, so only points that are too high are
                    // found.
                    if (!(pts[i].z - ezmin > kSpike)) continue;
                    print(out, "\n\nPunto sbagliato x= %lf, y= %lf, z= %lf", pts[i].x, pts[i].y, pts[i].z);
                    double sum = 0;
                    int count = 0;
                    // A neighbour is counted once for each triangle it shares with the point. For
                    // triangles (i, a, b) and (i, b, c) with heights a = 10, b = 50, c = 30 the
                    // mean is 140 / 4 = 35, not 30. It is only shown as a hint; the height stored
                    // is the one typed in.
                    for (const CTriangle& t : triangles.vec()) {
                        const UINT v[3] = {t.i0, t.i1, t.i2};
                        if (v[0] != i && v[1] != i && v[2] != i) continue;
                        for (UINT k : v) {
                            if (k == i) continue;
                            print(out, "\n x= %lf, y= %lf, z= %lf", pts[k].x, pts[k].y, pts[k].z);
                            sum += pts[k].z;
                            ++count;
                        }
                    }
                    // A point no triangle uses has no neighbours to average.
                    print(out, "\n Quota media= %lf", count > 0 ? sum / count : 0.0);
                    float answer = 0;
                    for (;;) {
                        print(out, "\n Inserisci la quota = ");
                        if (in >> answer && std::isfinite(answer)) break;
                        // The end of the input ends the dialogue as a
                        // negative answer does; anything else is asked again.
                        if (in.eof()) return finish(0);
                        // The error state has to be cleared first, because ignore does nothing on
                        // a failed stream. Dropping the rest of the line keeps the same bad text
                        // from being read again.
                        in.clear();
                        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
                    }
                    // A negative number is the signal to stop, so it cannot be entered as a
                    // height. Heights already given for this element are lost, because its file is
                    // written after the loop; elements finished before keep theirs.
                    if (answer < 0) return finish(0);
                    // The new height counts at once, so a later point in the same element sees it
                    // among its neighbours.
                    pts[i].z = answer;
                    changed = true;
                }
                double nzmin = DBL_MAX, nzmax = -DBL_MAX;
                for (const CPoint3D& p : pts) nzmin = std::min(nzmin, p.z), nzmax = std::max(nzmax, p.z);
                // The range is taken from the points themselves and written even if none was
                // changed, which also corrects a recorded range wider than the data. With no
                // points it is skipped, or the starting values of the search would end up in the
                // keys.
                if (!pts.empty()) {
                    ezmin = nzmin, ezmax = nzmax;
                    CIniFile fresh;
                    fresh.Open(m_modelPath);
                    fresh.WriteElementDouble(ic, ir, "zMin", ezmin);
                    fresh.WriteElementDouble(ic, ir, "zMax", ezmax);
                    written = true;
                }
                CString path;
                if (changed && TinGetPathFileElement(c, r, path, true) && FileExists(path)) {
                    double e[6];
                    TinGetExtentElement(c, r, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
                    // The extent is ordered xmin, ymin, zmin, xmax, ymax, zmax, so only entries 2
                    // and 5 change, and the index below takes 0, 1, 3 and 4.
                    e[2] = ezmin, e[5] = ezmax;
                    // The index orders the triangles it files, so it is built
                    // before they are written and its numbers match the file.
                    CTinIndex index;
                    index.CreateIndex(e[0], e[1], e[3], e[4], m_tolerance, &points, &triangles);
                    // The partial file lies beside the element file, so the rename stays within
                    // one file system.
                    const CString part = path + ".part";
                    std::FILE* fp = tinpath::OpenFile(part, "wb");
                    if (fp) {
                        const int32_t np = static_cast<int32_t>(pts.size());
                        const int32_t nt = static_cast<int32_t>(triangles.vec().size());
                        // The file holds two int32 counts, the six extent doubles, the points, the
                        // triangles and the index block, so the points begin at byte 56. Points
                        // and triangles are written as they lie in memory, which makes the layout
                        // of CPoint3D and CTriangle part of the file format.
                        bool ok = tinio::WriteValue(fp, np) && tinio::WriteValue(fp, nt) &&
                                  std::fwrite(e, sizeof e, 1, fp) == 1 &&
                                  std::fwrite(pts.data(), sizeof(CPoint3D), pts.size(), fp) == pts.size() &&
                                  std::fwrite(triangles.vec().data(), sizeof(CTriangle), triangles.vec().size(),
                                              fp) == triangles.vec().size() &&
                                  index.WriteToBinaryFile(fp);
                        // Buffered data may reach the disk only at closing, so a full disk can
                        // show up here. The result is checked before the old file is replaced.
                        if (std::fclose(fp) != 0) ok = false;
                        if (!ok || !replaceFile(part, path)) {
                            removeFile(part);
                            return finish(0);
                        }
                        written = true;
                    }
                }
            }
            // For an element handled above these are the recomputed values, so a corrected spike
            // no longer stretches the model's range.
            zmin = std::min(zmin, ezmin);
            zmax = std::max(zmax, ezmax);
        }
    // The model's own range is written only after all elements were gone through; a dialogue ended
    // early leaves it as it was.
    CIniFile fresh;
    fresh.Open(m_modelPath);
    fresh.WriteDouble("ALL", "zMin", zmin);
    fresh.WriteDouble("ALL", "zMax", zmax);
    written = true;
    print(out, "\n\n numero tin analizzati %d\n", examined);
    return finish(1);
}
