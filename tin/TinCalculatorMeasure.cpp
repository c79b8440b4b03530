// Measurements on a model: volume differences, profiles, polygons draped
// as 3D triangles, true areas, and the feature-by-feature rewrite of an
// existing shapefile that the true area and the height exports share.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

#include "AdoException.h"
#include "AdoTypes.h"
#include "FileUtils.h"
#include "GeometryPredicates.h"
#include "OrbalDataset.h"
#include "PathResolve.h"
#include "Qztri.h"
#include "ShapeReader.h"
#include "ShapeWriter.h"
#include "TinCalculator.h"
#include "TinMesh.h"

namespace {

// Numbers of the progress texts, handed to the mesh's notify calls: a title for the whole
// operation and a line for its single step.
enum : unsigned {
    kTextVolumeTitle = 76,
    kTextVolume = 77,
    kTextTrueAreaTitle = 78,
    kTextTrueArea = 79,
};

// Interior sample grids beyond this many points are refused: a step that
// small against the polygon would not end in any useful time.
constexpr double kMaxInteriorGrid = 1e8;
// Largest ratio of line length to step that CalculateProfile accepts. The ratio is tested before
// anything is sampled, so a refused call leaves the caller's arrays as they were.
constexpr double kMaxProfileSamples = 1e8;

// Gives 0 where the model has no height at the point, so callers need no failure path. The cost is
// that a hole, or a point off the model, cannot be told from ground at level zero: it enters
// means, volumes and drapes as 0.
double HeightAt(CTinMesh& mesh, int level, double x, double y)
{
    double z = 0.0;
    if (!mesh.TinEvaluate(static_cast<MeshType>(level), x, y, &z)) z = 0.0;
    return z;
}

// Refuses NaN and infinity as well as zero and negative values. The walks along edges and grids
// end only because the step is finite and moves them forward.
bool ValidStep(double step) { return std::isfinite(step) && step > 0.0; }

// The shape type of every record of a set, from its index and main file;
// empty when they cannot be read.
std::vector<int32_t> ShapeRecordTypes(const char* shapefile)
{
    std::vector<int32_t> types;
    std::FILE* shx = std::fopen(vortana::ResolvePath(ReplaceFileExtension(shapefile, "shx").c_str()).c_str(), "rb");
    std::FILE* shp = std::fopen(vortana::ResolvePath(ReplaceFileExtension(shapefile, "shp").c_str()).c_str(), "rb");
    if (shx && shp && std::fseek(shx, 100, SEEK_SET) == 0) {
        unsigned char entry[8];
        while (std::fread(entry, 1, 8, shx) == 8) {
            // Offsets are big-endian 16-bit words; the type follows the
            // 8-byte record header, little-endian.
            const long offset = static_cast<long>((uint32_t(entry[0]) << 24 | uint32_t(entry[1]) << 16 |
                                                   uint32_t(entry[2]) << 8 | uint32_t(entry[3])) *
                                                  2u);
            unsigned char t[4];
            // The index stores the offset in words, so a first record at 50 words starts at byte
            // 100, and its type is read from byte 108.
            if (std::fseek(shp, offset + 8, SEEK_SET) != 0 || std::fread(t, 1, 4, shp) != 4) {
                // A partial list would shift or miss records. The empty one fails the count
                // comparison in RewriteExistingShapefile, which then leaves a set with records
                // unreplaced.
                types.clear();
                break;
            }
            types.push_back(static_cast<int32_t>(uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 |
                                                 uint32_t(t[3]) << 24));
        }
    }
    if (shx) std::fclose(shx);
    if (shp) std::fclose(shp);
    return types;
}

// Copies at most as many sizes as the array really holds, so a part count larger than the array
// cannot read past its end.
std::vector<int> PartSizes(const CUIntArray& parts, int partCount)
{
    std::vector<int> sizes;
    const int n = std::min(partCount, parts.GetSize());
    for (int i = 0; i < n; ++i) sizes.push_back(static_cast<int>(parts[i]));
    return sizes;
}

}  // namespace

// Sets the work members to their idle state. Orbal_FeatureWorld takes its task from these members,
// since its signature has no room for it, so each operation calls this first, fills in what its
// mode needs, and calls it again when done. The pointers are only borrowed: nothing is freed here,
// and clearing them keeps a later callback from using objects that are gone.
void CTinCalculator::OrbalWorkInitialize()
{
    m_nWorkMode = TINCALC_WORK_NONE;
    m_pWorkTM = nullptr;
    m_pWorkWriter = nullptr;
    m_pProfileDistances = nullptr;
    m_pProfileHeights = nullptr;
    m_pWorkTriangles = nullptr;
    m_bWorkDensify = 0;
    m_dWorkStep = 1.0;
    m_dWorkScaleZ = 1.0;
    m_dWorkOffsetZ = 0.0;
    m_nMeshType = -1;
}

// Integrates the height difference by the midpoint rule: both models are evaluated at each cell
// centre and the difference is multiplied by the cell area. The result is net, positive where the
// first model is higher; the two optional outputs receive the parts above and below, both as
// positive numbers. An early return leaves those outputs untouched.
double CTinCalculator::VolumeDifference(CTinMesh& first, CTinMesh& second, MeshType type, double xmin, double ymin,
                                        double xmax, double ymax, double cellSize, int useModelExtents,
                                        double* aboveVolume, double* belowVolume)
{
    if (!first.TinIsOpen() || !second.TinIsOpen()) return 0.0;
    // A cell size that is not a positive number cannot lay a grid.
    if (!(std::isfinite(cellSize) && cellSize > 0.0)) return 0.0;
    if (useModelExtents) {
        double a[6], b[6];
        first.TinGetBounds(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
        second.TinGetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
        // The models are compared only over the overlap of their bounds. For ranges 0 to 10 and 4
        // to 15 this gives 4 to 10; bounds that merely touch leave no area and the result is 0.
        xmin = std::max(a[0], b[0]);
        ymin = std::max(a[1], b[1]);
        xmax = std::min(a[3], b[3]);
        ymax = std::min(a[4], b[4]);
        if (xmin >= xmax || ymin >= ymax) return 0.0;
    }
    // Only whole cells are laid, from the lower left corner. An extent of 10 with a cell size of 3
    // gives 3 cells, and the last strip of width 1 is not measured. An extent smaller than one
    // cell still gets one, which then reaches beyond the rectangle.
    double r = std::trunc((ymax - ymin) / cellSize), k = std::trunc((xmax - xmin) / cellSize);
    if (!(r >= 1.0)) r = 1.0;
    if (!(k >= 1.0)) k = 1.0;
    // The progress counts cells in an int.
    if (r * k > static_cast<double>(INT_MAX)) return 0.0;
    const int rows = static_cast<int>(r), columns = static_cast<int>(k);

    // Progress runs on the first model alone, even though both are evaluated.
    first.AdvanceNotifyMacroStart(1, kTextVolumeTitle);
    first.AdvanceNotifyStart(rows * columns, kTextVolumeTitle, kTextVolume);
    if (aboveVolume) *aboveVolume = 0.0;
    if (belowVolume) *belowVolume = 0.0;
    double net = 0.0;
    const double area = cellSize * cellSize;
    for (int i = 0; i < rows; ++i) {
        const double y = ymin + (i + 0.5) * cellSize;
        for (int j = 0; j < columns; ++j) {
            first.AdvanceNotify(1);
            const double x = xmin + (j + 0.5) * cellSize;
            const double z1 = HeightAt(first, type, x, y), z2 = HeightAt(second, type, x, y);
            // Equal heights take the other branch and add 0 there, so the above part minus the
            // below part agrees with the net value up to rounding.
            if (z1 > z2) {
                if (aboveVolume) *aboveVolume += (z1 - z2) * area;
            } else if (belowVolume) {
                *belowVolume += (z2 - z1) * area;
            }
            net += (z1 - z2) * area;
        }
    }
    first.AdvanceNotifyEnd();
    first.AdvanceNotifyMacro(1);
    // The macro is closed too, so the model's next operation starts clean.
    first.AdvanceNotifyMacroClose();
    return net;
}

// Samples the heights along a polyline at a constant distance measured over the whole line, not
// afresh in each segment. On success x and y no longer hold the vertices but the sample positions,
// parallel to distances and heights. Inner vertices get a sample only when the step happens to
// land on them; the last vertex is always the final sample.
int CTinCalculator::CalculateProfile(CTinMesh& mesh, MeshType type, CArray<double>& x, CArray<double>& y,
                                     double step, double scaleZ, double offsetZ, CArray<double>& distances,
                                     CArray<double>& heights)
{
    if (!mesh.TinIsOpen()) return 0;
    const int n = std::min(x.GetSize(), y.GetSize());
    if (n < 2) return 0;
    // A step that is not positive would never leave the first segment.
    if (!ValidStep(step)) return 0;
    double total = 0.0;
    for (int i = 0; i + 1 < n; ++i) total += std::hypot(x[i + 1] - x[i], y[i + 1] - y[i]);
    // Nor would a step so small against the line that the samples cannot be held.
    if (!(total / step < kMaxProfileSamples)) return 0;

    distances.RemoveAll();
    heights.RemoveAll();
    CArray<double> sx, sy;
    for (CArray<double>* a : {&distances, &heights, &sx, &sy}) a->vec().reserve(1024);
    auto sample = [&](double px, double py, double distance) {
        sx.Add(px);
        sy.Add(py);
        distances.Add(distance);
        heights.Add(HeightAt(mesh, type, px, py) * scaleZ + offsetZ);
    };

    // Here t is the distance into the current segment, and what runs over its end is carried into
    // the next. With step 4 and segments of 6 and 5, samples fall at 0 and 4, then at 2 into the
    // second segment, and the end closes the list: distances 0, 4, 8, 11. A segment of length zero
    // is passed over without a sample.
    double t = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        const double x0 = x[i], y0 = y[i];
        const double len = std::hypot(x[i + 1] - x0, y[i + 1] - y0);
        const double angle = std::atan2(y[i + 1] - y0, x[i + 1] - x0);
        const double c = std::cos(angle), s = std::sin(angle);
        while (t < len) {
            // The distance is the sample's index times the step, so it does not gather the
            // rounding that t picks up. The argument is worked out before the lambda adds the
            // point, so the first sample gets 0.
            sample(x0 + t * c, y0 + t * s, sx.GetSize() * step);
            t += step;
        }
        t -= len;
    }
    const double lx = x[n - 1], ly = y[n - 1];
    const int count = sx.GetSize();
    // The end is added unless the last step landed exactly on it, so the final interval is usually
    // shorter than the step. A line whose vertices all coincide yields just this one sample, at
    // distance 0.
    if (count == 0 || sx[count - 1] != lx || sy[count - 1] != ly) sample(lx, ly, total);

    for (CArray<double>* a : {&distances, &heights, &sx, &sy}) a->vec().shrink_to_fit();
    // The inputs are overwritten only now because the loops above still read the original vertices
    // from them.
    x.Copy(sx);
    y.Copy(sy);
    return 1;
}

// Profiles the line of one stored feature. The parameters are parked in the work members, and the
// dataset hands the geometry to Orbal_FeatureWorld, which calls the overload above. The result
// reports whether the feature was identified, not what the inner call returned.
int CTinCalculator::CalculateProfile(CTinMesh& mesh, MeshType type, COrbalDatasetInfo* source, long objectId,
                                     double step, double scaleZ, double offsetZ, CArray<double>& distances,
                                     CArray<double>& heights)
{
    if (!mesh.TinIsOpen() || !source || !ValidStep(step)) return 0;
    COrbalDataset dataset;
    if (!dataset.Open(*source, 0)) return 0;
    const int kind = dataset.GetFeatureType();
    if (kind != 3 && kind != 2) return 0;
    OrbalWorkInitialize();
    m_pWorkTM = &mesh;
    m_pProfileDistances = &distances;
    m_pProfileHeights = &heights;
    m_dWorkStep = step;
    m_dWorkScaleZ = scaleZ;
    m_dWorkOffsetZ = offsetZ;
    m_nMeshType = type;
    m_nWorkMode = TINCALC_WORK_PROFILE;
    const int found = dataset.IdentifyByObjectID(this, static_cast<int>(objectId), ORX_SEARCH_GEOMETRY, nullptr);
    m_nMeshType = -1;
    OrbalWorkInitialize();
    return found ? 1 : 0;
}

// Drapes one stored polygon through the same callback route as the profile. The step matters only
// when densify is set, so without it a step of any value is accepted.
int CTinCalculator::CalculateSurfaceTriangles(CTinMesh& mesh, MeshType type, COrbalDatasetInfo* source,
                                              long objectId, double step, double scaleZ, double offsetZ, int densify,
                                              CArray<CTriangle3D>& triangles)
{
    if (!mesh.TinIsOpen() || !source) return 0;
    // Densifying walks the edges and the interior at the step.
    if (densify && !ValidStep(step)) return 0;
    COrbalDataset dataset;
    if (!dataset.Open(*source, 0)) return 0;
    if (dataset.GetFeatureType() != 3) return 0;
    OrbalWorkInitialize();
    m_pWorkTM = &mesh;
    m_pWorkTriangles = &triangles;
    m_dWorkStep = step;
    m_dWorkScaleZ = scaleZ;
    m_dWorkOffsetZ = offsetZ;
    m_bWorkDensify = densify;
    m_nMeshType = type;
    m_nWorkMode = TINCALC_WORK_SURFACE_TRIANGLES;
    const int found = dataset.IdentifyByObjectID(this, static_cast<int>(objectId), ORX_SEARCH_GEOMETRY, nullptr);
    m_nMeshType = -1;
    OrbalWorkInitialize();
    return found ? 1 : 0;
}

// Triangulates a polygon with holes and lifts it onto the model. The boundary points, and when
// densifying a grid of interior points, go to the triangulator, and its triangles are then
// filtered against the polygon. The mesh type is read from m_nMeshType, which must be set before
// the call. The list is emptied first, so a refused call returns no old triangles.
int CTinCalculator::Polygon2Triangles(CTinMesh& mesh, CArray<double>& x, CArray<double>& y, CUIntArray& partCounts,
                                      int partCount, double step, double scaleZ, double offsetZ, int densify,
                                      CArray<CTriangle3D>& triangles)
{
    triangles.RemoveAll();
    triangles.vec().reserve(8192);
    if (densify && !ValidStep(step)) return 0;
    const std::vector<int> sizes = PartSizes(partCounts, partCount);
    int total = 0;
    for (int s : sizes) total += s;
    // Part sizes that add up to more points than the arrays hold would lead to reads past their
    // end. This case and an empty polygon count as success with no triangles.
    if (total > std::min(x.GetSize(), y.GetSize()) || total <= 0) return 1;
    const int parts = static_cast<int>(sizes.size());
    auto z = [&](double px, double py) { return HeightAt(mesh, m_nMeshType, px, py) * scaleZ + offsetZ; };
    // The winding test over all parts: 0 strictly inside.
    auto inside = [&](double px, double py) {
        return PointInPolygonParts(px, py, x.GetData(), y.GetData(), sizes.data(), parts) == 0;
    };

    std::vector<CPoint3D> boundary;
    std::vector<int> rings;
    int start = 0;
    for (int p = 0; p < parts; ++p) {
        const int n = sizes[static_cast<size_t>(p)];
        const size_t before = boundary.size();
        if (!densify) {
            // The last point of each part is left out because it is taken to repeat the first; the
            // triangulator gets rings without the closing point.
            for (int i = 0; i + 1 < n; ++i) boundary.emplace_back(x[start + i], y[start + i], 0.0);
        } else if (n > 0) {
            std::vector<CPoint3D> dense;
            for (int i = 0; i + 1 < n; ++i) {
                const double x0 = x[start + i], y0 = y[start + i];
                const double x1 = x[start + i + 1], y1 = y[start + i + 1];
                const double len = std::hypot(x1 - x0, y1 - y0);
                dense.emplace_back(x0, y0, 0.0);
                if (len > 0.0) {
                    for (long j = 1;; ++j) {
                        // Edges are divided at half the step, twice as finely as the interior
                        // grid. An edge of 10 with step 4 gets points at 2, 4, 6 and 8. The strict
                        // comparison keeps out the end vertex, which the next edge adds as its own
                        // start.
                        const double d = j * step / 2.0;
                        if (!(d < len)) break;
                        dense.emplace_back(x0 + (x1 - x0) * d / len, y0 + (y1 - y0) * d / len, 0.0);
                    }
                }
            }
            const double lx = x[start + n - 1], ly = y[start + n - 1];
            // The closing point is added if it is not already last, and then removed, so exactly
            // one copy goes whether or not the ring ends in a repeated vertex.
            if (dense.empty() || dense.back().x != lx || dense.back().y != ly) dense.emplace_back(lx, ly, 0.0);
            dense.pop_back();
            boundary.insert(boundary.end(), dense.begin(), dense.end());
        }
        // The ring length is counted after densifying, so the lengths add up to the size of the
        // boundary array passed along with them.
        rings.push_back(static_cast<int>(boundary.size() - before));
        start += n;
    }
    for (CPoint3D& p : boundary) p.z = z(p.x, p.y);

    std::vector<CPoint3D> interior;
    if (densify) {
        double xmin = x[0], ymin = y[0], xmax = x[0], ymax = y[0];
        for (int i = 1; i < total; ++i) {
            xmin = std::min(xmin, x[i]), xmax = std::max(xmax, x[i]);
            ymin = std::min(ymin, y[i]), ymax = std::max(ymax, y[i]);
        }
        // The extent is rounded to the nearest number of steps, with an exact half going down: at
        // step 4, a width of 10 gives columns at 0, 4 and 8, and a width of 11 adds one at 12.
        // Columns past the edge do no harm, as the inside test drops them. The size is checked in
        // floating point before the conversion to long.
        const double gr = std::trunc((ymax - ymin) / step + 0.4999999);
        const double gc = std::trunc((xmax - xmin) / step + 0.4999999);
        if ((gr + 1.0) * (gc + 1.0) > kMaxInteriorGrid) return 0;
        const long gridRows = static_cast<long>(gr), gridColumns = static_cast<long>(gc);
        for (long i = 0; i <= gridRows; ++i)
            for (long j = 0; j <= gridColumns; ++j) {
                const double px = xmin + j * step, py = ymin + i * step;
                if (inside(px, py)) interior.emplace_back(px, py, z(px, py));
            }
    }

    // The count goes in as the number of boundary points and is read back afterwards to size the
    // point array for Qztri_Read.
    int count = static_cast<int>(boundary.size());
    const int made = Qztri_TriangolaPoligono(&count, boundary.data(), parts, rings.data(),
                                             static_cast<int>(interior.size()), interior.empty() ? nullptr : interior.data());
    if (made > 0 && count > 0) {
        std::vector<CPoint3D> points(static_cast<size_t>(count));
        std::vector<CTriangle> result(static_cast<size_t>(made));
        const int read = Qztri_Read(points.data(), result.data());
        for (int t = 0; t < read; ++t) {
            const CTriangle& tri = result[static_cast<size_t>(t)];
            const CPoint3D& a = points[tri.i0];
            const CPoint3D& b = points[tri.i1];
            const CPoint3D& c = points[tri.i2];
            const double cx = (a.x + b.x + c.x) * 0.333333333333333;
            const double cy = (a.y + b.y + c.y) * 0.333333333333333;
            // Triangles that span a hole or a bay of the outline are recognised by their centroid.
            // One lying exactly on an edge is not strictly inside and is dropped too.
            if (inside(cx, cy)) triangles.Add(CTriangle3D(a, b, c));
        }
    }
    triangles.vec().shrink_to_fit();
    return 1;
}

// Receives one feature from a dataset and does what the current work mode asks. Missing work
// pointers make it do nothing. The three writing modes each advance the progress by one and write
// one record, which keeps the new set in step with the old.
int CTinCalculator::Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType, CArray<double>& X,
                                       CArray<double>& Y, CArray<double>& M, CArray<double>& Z,
                                       CUIntArray& partSizes, int partCount)
{
    switch (m_nWorkMode) {
    case TINCALC_WORK_MEAN_HEIGHT: {
        if (!m_pWorkTM || !m_pWorkWriter) break;
        const int n = std::min(X.GetSize(), Y.GetSize());
        double sum = 0.0;
        // This is the plain mean over the vertices, not over the area. A closed ring counts its
        // first vertex twice: heights 10, 20, 30 and again 10 give 17.5, not 20.
        for (int i = 0; i < n; ++i) sum += HeightAt(*m_pWorkTM, m_nMeshType, X[i], Y[i]);
        m_pWorkTM->AdvanceNotify(1);
        // The pointer became void* from this base type, so it must be cast back to exactly this
        // type; casting to the reader class could give a wrong address.
        auto* reader = static_cast<COrbalDatasetSource*>(user);
        CMap<CString, COleVariant> values;
        if (reader) reader->ReadAttributes(objectId, values);
        if (n > 0) {
            values.SetAt(m_strValueField, COleVariant(sum / n));
            m_pWorkWriter->WriteFeature(partSizes, X, Y, Z, M, values);
        } else {
            // A feature without points keeps its record as a null shape
            // with the new field left empty.
            values.SetAt(m_strValueField, COleVariant());
            m_pWorkWriter->WriteNullFeature(values);
        }
        break;
    }
    case TINCALC_WORK_VERTEX_HEIGHT: {
        if (!m_pWorkTM || !m_pWorkWriter) break;
        const int n = std::min(X.GetSize(), Y.GetSize());
        // Heights from the model replace whatever Z the feature had, while M is passed on as it
        // came.
        Z.SetSize(n);
        for (int i = 0; i < n; ++i) Z[i] = HeightAt(*m_pWorkTM, m_nMeshType, X[i], Y[i]);
        m_pWorkTM->AdvanceNotify(1);
        auto* reader = static_cast<COrbalDatasetSource*>(user);
        CMap<CString, COleVariant> values;
        if (reader) reader->ReadAttributes(objectId, values);
        m_pWorkWriter->WriteFeature(partSizes, X, Y, Z, M, values);
        break;
    }
    case TINCALC_WORK_PROFILE:
        if (m_pWorkTM && m_pProfileDistances && m_pProfileHeights)
            CalculateProfile(*m_pWorkTM, static_cast<MeshType>(m_nMeshType), X, Y, m_dWorkStep, m_dWorkScaleZ,
                             m_dWorkOffsetZ, *m_pProfileDistances, *m_pProfileHeights);
        break;
    case TINCALC_WORK_SURFACE_TRIANGLES:
        if (m_pWorkTM && m_pWorkTriangles)
            Polygon2Triangles(*m_pWorkTM, X, Y, partSizes, partCount, m_dWorkStep, m_dWorkScaleZ, m_dWorkOffsetZ,
                              m_bWorkDensify, *m_pWorkTriangles);
        break;
    case TINCALC_WORK_TRUE_AREA: {
        if (!m_pWorkTM || !m_pWorkWriter) break;
        m_pWorkTM->AdvanceNotify(1);
        CArray<CTriangle3D> draped;
        // Always densified, so that the triangles follow the relief inside the polygon, and with
        // scale 1 and offset 0, because a scaled height would change the slopes and so the area.
        Polygon2Triangles(*m_pWorkTM, X, Y, partSizes, partCount, m_dWorkStep, 1.0, 0.0, 1, draped);
        double area = 0.0;
        for (const CTriangle3D& t : draped.vec()) area += t.CalculateArea();
        auto* reader = static_cast<COrbalDatasetSource*>(user);
        CMap<CString, COleVariant> values;
        if (reader) reader->ReadAttributes(objectId, values);
        values.SetAt(m_strValueField, COleVariant(area));
        m_pWorkWriter->WriteFeature(partSizes, X, Y, Z, M, values);
        break;
    }
    default:
        break;
    }
    return 1;
}

// Picks the output type within the input's family. Type 25 becomes 5 without 3D and 15 with it,
// while 5 with 3D becomes 19. A type in no family is returned unchanged.
int CTinCalculator::ExportShapeType(int inputType, int with3D)
{
    struct Family {
        int members[4];
        int planar;
        int lowZ[2], lowZOut;    // these two give lowZOut in 3D
        int highZ[2], highZOut;  // these two give highZOut in 3D
    };
    static const Family families[] = {
        {{1, 9, 11, 21}, 1, {1, 9}, 9, {11, 21}, 11},
        {{3, 10, 13, 23}, 3, {3, 10}, 10, {13, 23}, 13},
        {{5, 15, 19, 25}, 5, {5, 19}, 19, {15, 25}, 15},
        {{8, 18, 20, 28}, 8, {8, 20}, 20, {18, 28}, 18},
    };
    for (const Family& f : families) {
        bool member = false;
        for (int m : f.members) member = member || m == inputType;
        if (!member) continue;
        if (!with3D) return f.planar;
        if (inputType == f.lowZ[0] || inputType == f.lowZ[1]) return f.lowZOut;
        return f.highZOut;
    }
    return inputType;
}

// Writes a new copy of the shapefile, record by record, and puts it in place of the old one only
// if every record was dealt with. The mode decides whether a value field is added or the vertices
// get heights. Returns 1 only after the replacement succeeded.
int CTinCalculator::RewriteExistingShapefile(CTinMesh& mesh, MeshType type, const char* shapefile, int mode,
                                             double step, const char* valueField, unsigned titleId, unsigned textId)
{
    if (!mesh.TinIsOpen() || !shapefile || !*shapefile) return 0;
    if (mode != TINCALC_WORK_MEAN_HEIGHT && mode != TINCALC_WORK_VERTEX_HEIGHT && mode != TINCALC_WORK_TRUE_AREA)
        return 0;
    if (mode != TINCALC_WORK_VERTEX_HEIGHT && (!valueField || !*valueField)) return 0;
    // The draping of the true area walks the polygons at the step.
    if (mode == TINCALC_WORK_TRUE_AREA && !ValidStep(step)) return 0;
    // Thread initialisation of the component runtime has no counterpart here.
    CShapeReader reader;
    reader.Open(shapefile);
    if (!reader.IsOpen() || (mode == TINCALC_WORK_TRUE_AREA && reader.GetFeatureType() != 3)) return 0;

    int result = 0;
    // These flags and the writer pointer live outside the try block, so the code after it can
    // close exactly what had been opened when an exception struck.
    bool macroOpen = false, stepOpen = false;
    CShapeWriter* writer = nullptr;
    try {
        mesh.AdvanceNotifyMacroStart(1, titleId);
        macroOpen = true;

        CArray<_ADO_FIELD> fields;
        reader.GetRecordsetDBF().GetFields(fields);
        if (mode != TINCALC_WORK_VERTEX_HEIGHT) {
            // A set with just these two fields loses the second before the new one is added; with
            // any other layout all fields are kept.
            if (fields.GetSize() == 2 && fields[0].strName == "DGC_CODICE" && fields[1].strName == "DGC_DESCR")
                fields.RemoveAt(1);
            _ADO_FIELD added;
            added.strName = valueField;
            added.lType = 5;
            added.lSize = 0;
            added.lAttributes = 2;
            fields.Add(added);
        }
        const int inputType = reader.GetShapeType();
        // The true area keeps the type as it is, the vertex heights need a 3D type, and the mean
        // height goes out as the planar one.
        const int outputType =
            mode == TINCALC_WORK_TRUE_AREA ? inputType : ExportShapeType(inputType, mode == TINCALC_WORK_VERTEX_HEIGHT);

        mesh.AdvanceNotifyStart(static_cast<int>(reader.GetNumFeatures()), titleId, textId);
        stepOpen = true;
        OrbalWorkInitialize();
        m_nWorkMode = mode;
        if (mode == TINCALC_WORK_TRUE_AREA) m_dWorkStep = step;
        // The old extents are valid for the new set because no mode moves a point in plan.
        const double xmin = reader.m_dXmin, ymin = reader.m_dYmin;
        const double xmax = reader.m_dXmax, ymax = reader.m_dYmax;
        // The new set is written beside the old under temporary names and
        // renamed into place only when it is complete: on any failure the
        // shapefile stays as it was and the temporary files are removed.
        writer = new CShapeWriter();
        m_pWorkWriter = writer;
        if (writer->BeginCreate(shapefile, fields, static_cast<EnumShapeType>(outputType), xmin, ymin, xmax, ymax)) {
            if (mode != TINCALC_WORK_VERTEX_HEIGHT) m_strValueField = valueField;
            m_pWorkTM = &mesh;
            reader.MoveFirst();
            m_nMeshType = type;
            // Every record in file order, so the new set has as many records
            // as the old one: a search would pass over null shapes. A null
            // shape stays a null shape with its attributes; a record whose
            // row is deleted is no feature and becomes a null shape without
            // attributes; a record whose geometry cannot be read fails the
            // rewrite.
            const std::vector<int32_t> recordTypes = ShapeRecordTypes(shapefile);
            const long count = reader.GetNumFeatures();
            // Without one type for every record, a null shape could not be told from a failed
            // read, so the loop does not start.
            bool complete = static_cast<long>(recordTypes.size()) == count;
            for (long n = 1; complete && n <= count; ++n) {
                // The source rides along as the user pointer, as its base class.
                if (reader.IdentifyByObjectID(this, static_cast<int>(n), ORX_SEARCH_GEOMETRY,
                                              static_cast<COrbalDatasetSource*>(&reader)))
                    continue;
                // Reached only when the reader delivered no feature. Type 0 is the null shape; any
                // other type on a record that is not deleted means its geometry could not be read.
                if (recordTypes[static_cast<size_t>(n - 1)] != 0 && !reader.IsRecordDeleted(static_cast<int>(n))) {
                    complete = false;
                    break;
                }
                CMap<CString, COleVariant> values;
                reader.ReadAttributes(static_cast<int>(n), values);
                if (mode != TINCALC_WORK_VERTEX_HEIGHT) values.SetAt(m_strValueField, COleVariant());
                writer->WriteNullFeature(values);
                // The callback advances the progress for delivered features, so this covers only
                // the records it never saw.
                mesh.AdvanceNotify(1);
            }
            m_nMeshType = -1;
            // The reader must let go of the old files before EndCreate puts the new ones in their
            // place. When the copy is incomplete EndCreate is not called, and deleting the writer
            // discards it.
            reader.Close();
            result = complete && writer->EndCreate() == 1 ? 1 : 0;
        }
        delete writer;
        writer = nullptr;
        OrbalWorkInitialize();
    } catch (CAdoException& e) {
        e.DumpError();
        result = 0;
    } catch (...) {
        result = 0;
    }
    // Only an exception leads here with a writer still set. The work members are reset as well,
    // since m_pWorkWriter would otherwise point to the deleted object.
    if (writer) {
        // Destroying an unfinished writer abandons its temporary files.
        delete writer;
        OrbalWorkInitialize();
    }
    if (stepOpen) {
        mesh.AdvanceNotifyEnd();
        mesh.AdvanceNotifyMacro(1);
    }
    if (macroOpen) mesh.AdvanceNotifyMacroClose();
    return result;
}

// Adds a field with the area of each polygon measured on the model's surface instead of in plan. A
// smaller step follows the relief more closely but adds interior points with the square of the
// refinement: half the step means about four times as many.
int CTinCalculator::CalculateTruePolygonArea(CTinMesh& mesh, MeshType type, const char* shapefile, double step,
                                             const char* areaField)
{
    return RewriteExistingShapefile(mesh, type, shapefile, TINCALC_WORK_TRUE_AREA, step, areaField,
                                    kTextTrueAreaTitle, kTextTrueArea);
}
