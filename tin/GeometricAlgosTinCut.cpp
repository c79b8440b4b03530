// Buildings and streets cut into the terrain model itself: footprints and
// street surfaces replace the model inside them, an outline a little
// outside them is cut first so the change stays local.
#include <cmath>
#include <vector>

#include "FileUtils.h"
#include "GeometricAlgos.h"
#include "GeometryPredicates.h"
#include "IniFile.h"
#include "OrbalDataset.h"
#include "PathUtil.h"
#include "QzgeomCurve3d.h"
#include "TinMesh.h"

namespace {

enum : unsigned {
    kTitleBuildings = 89,
    kTitleStreets = 90,
    kTextCutLines = 91,
    kTextReplacePolygons = 92,
    kTextStreets = 94,
};

bool empty(const char* s) { return !s || !*s; }

// A temporary shapefile in the model's Tmp folder, removed with its
// companions when it goes out of scope.
class TmpShapefile {
public:
    // Callers test Ok() before they save to Path(), because the constructor reports a failed
    // CreateTmpFile only through this flag.
    explicit TmpShapefile(const CIniFile& ini) { m_ok = ini.CreateTmpFile(m_path, ".shp") != 0; }
    ~TmpShapefile() { Remove(); }
    // A copy would hold the same path, and the first of the two destroyed would remove the files
    // while the other still needed them.
    TmpShapefile(const TmpShapefile&) = delete;
    TmpShapefile& operator=(const TmpShapefile&) = delete;
    bool Ok() const { return m_ok; }
    const CString& Path() const { return m_path; }
    // Emptying the path afterwards turns a repeated call, such as the one from the destructor,
    // into a no-op.
    void Remove()
    {
        if (!m_path.IsEmpty()) tinpath::RemoveShapefile(m_path);
        m_path.Empty();
        m_ok = false;
    }
    // Describes the file as a data source for TinIntersect. The info only carries the path, so
    // this object has to stay alive until the call that reads the file has returned.
    COrbalDatasetInfo Info() const
    {
        COrbalDatasetInfo info;
        info.Reset();
        info.SourceType = 0;
        info.Path = m_path;
        info.FeatureClass = "";
        return info;
    }

private:
    CString m_path;
    bool m_ok = false;
};

double cutDistanceOf(double cutDistance, double tolerance)
{
    const double least = 100.0 * tolerance;
    return least < cutDistance ? cutDistance : least;
}

// The rings of every polygon as 2D lines.
void ringsToLines(const CVelkPolygons& polygons, CVelkArcs& lines)
{
    for (int i = 0; i < polygons.GetSize(); ++i) {
        CArray<double> x, y;
        CUIntArray rings;
        // The ring sizes are handed on as part sizes, so a hole stays a separate part of the line.
        // Only x and y are passed, and a polygon that cannot be read is skipped.
        if (polygons.Read(i, x, y, rings)) lines.Add(x, y, rings);
    }
}

// Parallel arrays, one entry per sample; t is the distance along the curve at which the position
// was taken. Adding through add() keeps the four lengths equal.
struct Samples {
    std::vector<double> x, y, z, t;
    size_t size() const { return x.size(); }
    void add(double px, double py, double pz, double pt) { x.push_back(px), y.push_back(py), z.push_back(pz), t.push_back(pt); }
};

// count + 1 samples at even steps along the curve, the last a
// hundred-thousandth of a step before its end. False when a position
// cannot be taken.
bool sampleCurve(const CQzgeomCurve3d& curve, int count, Samples& out)
{
    const double length = curve.GetLength();
    const double step = length / count;
    for (int i = 0;; ++i) {
        double s = i * step;
        // The half step of slack keeps rounding in i * step from adding or losing a sample. With
        // length 10 and count 4 the step is 2.5: 7.5 is not beyond 8.75, 10 is, so five samples
        // result. The length must be positive, because with a zero step s never passes this limit.
        const bool last = s > length - step / 2;
        if (last) s = length - step * 0.00001;
        double x, y, z;
        if (!curve.GetPosition(s, &x, &y, &z)) return false;
        out.add(x, y, z, s);
        if (last) return true;
    }
}

// Drops profile samples that stand off the line of their neighbours by more
// than tolerance per cent of the neighbours' span, pass after pass.
void filterProfile(Samples& s, double tolerance)
{
    for (;;) {
        const size_t n = s.size();
        if (n < 3) break;
        Samples kept;
        kept.add(s.x[0], s.y[0], s.z[0], s.t[0]);
        for (size_t m = 1; m + 1 < n; ++m) {
            const double d = PointSegmentDistance(s.t[m], s.z[m], s.t[m - 1], s.z[m - 1], s.t[m + 1], s.z[m + 1]);
            // With t = 0, 1, 2, heights 0, 0.5, 0 and a tolerance of 10, the limit is 2 * 10 *
            // 0.01 = 0.2; the middle sample stands off by 0.5 and is dropped. Neighbours come from
            // s and not from kept, so adjacent samples can both go in one pass.
            if (d <= (s.t[m + 1] - s.t[m - 1]) * tolerance * 0.01) kept.add(s.x[m], s.y[m], s.z[m], s.t[m]);
        }
        kept.add(s.x[n - 1], s.y[n - 1], s.z[n - 1], s.t[n - 1]);
        // Stops when a pass dropped nothing or when three or fewer samples are left, so a short
        // profile is not thinned again.
        const bool done = kept.size() == n || kept.size() < 4;
        s = kept;
        if (done) break;
    }
    // If only the ends are left, their midpoint is put between them, so the curve built from the
    // profile gets three points.
    if (s.size() == 2) {
        Samples three;
        three.add(s.x[0], s.y[0], s.z[0], s.t[0]);
        three.add((s.x[0] + s.x[1]) / 2, (s.y[0] + s.y[1]) / 2, (s.z[0] + s.z[1]) / 2, (s.t[0] + s.t[1]) / 2);
        three.add(s.x[1], s.y[1], s.z[1], s.t[1]);
        s = three;
    }
}

// The quads of one street of width w, its vertices given with their
// heights; false when the street yields none.
bool streetQuads(std::vector<double> x, std::vector<double> y, std::vector<double> z, double w,
                 double profileTolerance, CVelkPolygons& quads)
{
    if (x.size() == 2) {
        x.insert(x.begin() + 1, (x[0] + x[1]) / 2);
        y.insert(y.begin() + 1, (y[0] + y[1]) / 2);
        z.insert(z.begin() + 1, (z[0] + z[1]) / 2);
    }
    Samples profile;
    {
        CQzgeomCurve3d curve(static_cast<int>(x.size()), x.data(), y.data(), z.data());
        if (!curve.CreateNaturalFree3d()) return false;
        const double length = curve.GetLength();
        // Rounds the length to a whole number of steps, so 12.4 gives 12 steps of about 1.03.
        const double n = std::trunc(length + 0.5);
        // Below half a unit there is no step to sample with.
        if (!(n >= 1) || n > 1e7) return false;
        if (!sampleCurve(curve, static_cast<int>(n), profile)) return false;
    }
    filterProfile(profile, profileTolerance);
    Samples line;
    {
        CQzgeomCurve3d curve(static_cast<int>(profile.size()), profile.x.data(), profile.y.data(), profile.z.data());
        if (!curve.CreateNaturalFree3d()) return false;
        // Steps are about one width long: a curve of 47 with w = 5 gives 9. The minimum of 3
        // yields four samples, so the two level() calls below work on separate pairs; with fewer,
        // the second would undo part of the first.
        double k = std::trunc(curve.GetLength() / w + 0.5);
        if (!(k > 3)) k = 3;
        if (k > 1e7) return false;
        if (!sampleCurve(curve, static_cast<int>(k), line)) return false;
    }
    const size_t n = line.size();
    // Gives both samples their mean height, which makes the first and the last quad flat along the
    // street.
    auto level = [&](size_t a, size_t b) { line.z[a] = line.z[b] = (line.z[a] + line.z[b]) / 2; };
    level(0, 1);
    level(n - 1, n - 2);
    const double h = w / 2;
    double p0x = 0, p0y = 0, p0z = 0, p3x = 0, p3y = 0, p3z = 0;
    int added = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const double dx = line.x[i + 1] - line.x[i], dy = line.y[i + 1] - line.y[i];
        const double len = std::sqrt(dx * dx + dy * dy);
        // A step without length in plan has no direction to offset from. The street ends here, and
        // the quads already added stay.
        if (!(len > 0)) return added > 0;
        // (-a, b) is the offset of half a width to the left of the direction of travel. Heading
        // east, dy = 0 gives a = 0 and b = h, so p0 and p1 lie north of the axis, p3 and p2 south
        // of it, and the ring runs clockwise.
        const double a = dy / len * h, b = dx / len * h;
        if (i == 0) {
            p0x = line.x[0] - a, p0y = line.y[0] + b, p0z = line.z[0];
            p3x = line.x[0] + a, p3y = line.y[0] - b, p3z = line.z[0];
        }
        const double p1x = line.x[i + 1] - a, p1y = line.y[i + 1] + b, p1z = line.z[i + 1];
        const double p2x = line.x[i + 1] + a, p2y = line.y[i + 1] - b, p2z = line.z[i + 1];
        CArray<double> qx, qy, qz;
        qx.vec() = {p0x, p1x, p2x, p3x, p0x};
        qy.vec() = {p0y, p1y, p2y, p3y, p0y};
        qz.vec() = {p0z, p1z, p2z, p3z, p0z};
        CUIntArray ring;
        ring.Add(5);
        quads.Add(qx, qy, qz, ring);
        ++added;
        // The next quad starts on the end edge of this one, so no gap opens at a bend. Both
        // corners of an edge share one height, which keeps the street level across its width.
        p0x = p1x, p0y = p1y, p0z = p1z;
        p3x = p2x, p3y = p2y, p3z = p2z;
    }
    return added > 0;
}

}  // namespace

// Writes the footprints with their heights to one temporary file and the outlines of the widened
// footprints to another, then applies the outlines and the footprints to the model in that order.
// Returns 0 when input or a file fails, otherwise the result of the last TinIntersect.
int CGeometricAlgos::BuildingsCreateByTin(CIniFile& iniFile, CTinMesh& tinMesh, int modifyTin, int modifyTs1,
                                          int modifyTs2, double cutDistance, COrbalDatasetInfo& source,
                                          const char* heightField, double defaultHeight, int absoluteHeights)
{
    if (!modifyTin && !modifyTs1 && !modifyTs2) return 0;
    COrbalDataset dataset;
    if (!dataset.Open(source, 0)) return 0;
    if (!dataset.GetSource() || dataset.GetFeatureType() != FEATURE_POLYGON) {
        dataset.Close();
        return 0;
    }
    const int shapeType = static_cast<int>(dataset.GetShapeType());
    // With a height field or one of these two shape types the heights come from the polygons read,
    // and defaultHeight is not used.
    const bool ownHeights = !empty(heightField) || shapeType == 15 || shapeType == 19;
    // A height that is not a number would reach the model's files.
    if (!ownHeights && !std::isfinite(defaultHeight)) {
        dataset.Close();
        return 0;
    }
    CDataInput input(&dataset, heightField);
    if (!input.BeginCreate(nullptr, 1)) {
        dataset.Close();
        return 0;
    }
    CPolygon3DArray polygons;
    CBoundingBox box;
    if (!input.Read(polygons, box)) {
        input.EndCreate();
        dataset.Close();
        return 0;
    }
    CVelkPolygons footprints;
    footprints.AddZ();
    for (const CPolygon3D& polygon : polygons.vec()) {
        CArray<double> x, y, z;
        x.vec() = polygon.GetX().vec();
        y.vec() = polygon.GetY().vec();
        if (ownHeights) {
            z.vec() = polygon.GetZArray().vec();
            // Z has to match X in length: missing heights become 0, as do non-finite ones below.
            z.vec().resize(x.vec().size(), 0.0);
            for (double& v : z.vec())
                if (!std::isfinite(v)) v = 0.0;
        } else {
            z.vec().assign(x.vec().size(), defaultHeight);
        }
        CUIntArray rings;
        rings.vec() = polygon.GetPartSizes().vec();
        footprints.Add(x, y, z, rings);
    }
    dataset.Close();
    input.EndCreate();

    TmpShapefile fileA(iniFile);
    // Saved before Buffer widens the same footprints in place; afterwards the original outlines
    // are gone.
    if (!fileA.Ok() || !footprints.SaveToShape(fileA.Path())) return 0;
    const double tolerance = tinMesh.GetTolerance();
    footprints.Buffer(cutDistanceOf(cutDistance, tolerance), BufferGrow, 20.0, tolerance);
    footprints.RemoveAllAttributes();
    CVelkArcs outlines;
    ringsToLines(footprints, outlines);
    TmpShapefile fileB(iniFile);
    if (!fileB.Ok() || !outlines.SaveToShape(fileB.Path())) return 0;

    COrbalDatasetInfo infoB = fileB.Info();
    // The outlines carry no heights and go in as 2D breaklines. If this fails, the footprints are
    // not applied.
    int result = tinMesh.TinIntersect(kTitleBuildings, kTextCutLines, iniFile, modifyTin, modifyTs1, modifyTs2, infoB,
                                      DATA_BREAKLINES_2D, nullptr, 1, 1);
    if (result) {
        COrbalDatasetInfo infoA = fileA.Info();
        result = tinMesh.TinIntersect(kTitleBuildings, kTextReplacePolygons, iniFile, modifyTin, modifyTs1, modifyTs2,
                                      infoA, DATA_REPLACE_POLYGONS, nullptr, absoluteHeights, 1);
    }
    return result;
}

// Gives each street vertex a height, builds quads along the streets and lets them replace the
// surface of the one model given by level. Returns 1 on success and 0 when input, a file or a cut
// fails or no quad results.
int CGeometricAlgos::StreetsCreateByTin(CIniFile& iniFile, CTinMesh& tinMesh, MeshType level, double cutDistance,
                                        double profileTolerance, int absoluteHeights, COrbalDatasetInfo& source,
                                        const char* widthField, double defaultWidth)
{
    COrbalDataset dataset;
    if (!dataset.Open(source, 0)) return 0;
    const int shapeType = static_cast<int>(dataset.GetShapeType());
    const bool sourceHeights = shapeType == 10 || shapeType == 13 || shapeType == 23;
    // Written as !(defaultWidth > 0) so that NaN is refused along with zero and negative widths.
    if ((empty(widthField) && !(defaultWidth > 0)) || !dataset.GetSource() ||
        dataset.GetFeatureType() != FEATURE_LINE) {
        dataset.Close();
        return 0;
    }
    CDataInput input(&dataset, widthField);
    if (!input.BeginCreate(nullptr, 1)) {
        dataset.Close();
        return 0;
    }
    CArray<double> X, Y, Z;
    CUIntArray counts;
    CBoundingBox box;
    if (!input.Read(X, Y, counts, box, nullptr, sourceHeights ? &Z : nullptr)) {
        input.EndCreate();
        dataset.Close();
        return 0;
    }
    // Keyed by feature number starting at 1; the street loop below looks up entry street of counts
    // as street + 1.
    CMap<int, double> widths;
    if (empty(widthField)) {
        const long features = dataset.GetNumFeatures();
        for (long id = 1; id <= features; ++id) widths.SetAt(static_cast<int>(id), defaultWidth);
    } else {
        dataset.GetFieldDoubleMap(widthField, widths);
        // A source that cannot build the map at once (the fast shapefile
        // reader answers with an empty one) is read feature by feature.
        const long features = dataset.GetNumFeatures();
        bool known = false;
        for (long f = 0; !known && f < dataset.GetFieldCount(); ++f)
            known = dataset.GetFieldName(static_cast<int>(f)).CompareNoCase(widthField) == 0;
        // Reading feature by feature is tried only if the field exists, compared without regard to
        // case.
        if (widths.IsEmpty() && features > 0 && known) {
            for (long id = 1; id <= features; ++id) {
                const COleVariant& value = dataset.GetFieldValue(static_cast<int>(id), widthField);
                const double w = VariantToDouble(value);
                if (std::isfinite(w) && w > 0) widths.SetAt(static_cast<int>(id), w);
            }
        }
        if (widths.IsEmpty()) {
            dataset.Close();
            input.EndCreate();
            return 0;
        }
    }
    dataset.Close();
    input.EndCreate();

    const bool validLevel = level >= MESH_TIN && level <= MESH_TS2;
    const size_t total = X.vec().size();
    std::vector<double> heights(total, 0.0);
    for (size_t i = 0; i < total && i < Y.vec().size(); ++i) {
        const double own = sourceHeights && i < Z.vec().size() && std::isfinite(Z[i]) ? Z[i] : 0.0;
        double terrain = 0.0;
        if (!(sourceHeights && absoluteHeights) && validLevel) tinMesh.TinEvaluate(level, X[i], Y[i], &terrain);
        // With terrain at 100 and an own height of 2, the result is 2 for absolute heights, 102
        // for relative ones and 100 when the source has no heights.
        heights[i] = sourceHeights ? (absoluteHeights ? own : terrain + own) : terrain;
    }

    CVelkPolygons quads;
    quads.AddZ();
    size_t first = 0;
    for (int street = 0; street < counts.GetSize(); ++street) {
        const size_t n = counts[street];
        const size_t begin = first;
        // Moved on before any continue, so a street that is left out does not shift the vertices
        // of the following ones.
        first += n;
        if (first > total) break;
        double w = 0;
        // A street without a width is left out, and so is one whose width
        // gives no surface.
        if (!widths.Lookup(street + 1, w) || !(w > 0) || !std::isfinite(w)) continue;
        std::vector<double> x(X.vec().begin() + begin, X.vec().begin() + first);
        std::vector<double> y(Y.vec().begin() + begin, Y.vec().begin() + first);
        std::vector<double> z(heights.begin() + begin, heights.begin() + first);
        streetQuads(std::move(x), std::move(y), std::move(z), w, profileTolerance, quads);
    }
    if (quads.GetSize() == 0) return 0;

    TmpShapefile fileA(iniFile);
    if (!fileA.Ok() || !quads.SaveToShape(fileA.Path())) return 0;
    const int level0 = level == MESH_TIN, level1 = level == MESH_TS1, level2 = level == MESH_TS2;
    // A distance of 0 leaves out the outline altogether; any other value goes through
    // cutDistanceOf and its minimum.
    if (cutDistance != 0) {
        const double tolerance = tinMesh.GetTolerance();
        CVelkPolygons merged;
        merged = quads;
        // Neighbouring quads share an edge, so they are dissolved before the buffer to get an
        // outline round the joined surface instead of round each quad.
        merged.DissolveAlways(0.000001);
        merged.Buffer(cutDistanceOf(cutDistance, tolerance), BufferGrow, 20.0, tolerance);
        merged.RemoveAllAttributes();
        CVelkArcs outlines;
        ringsToLines(merged, outlines);
        TmpShapefile fileB(iniFile);
        if (!fileB.Ok() || !outlines.SaveToShape(fileB.Path())) return 0;
        if (validLevel) {
            COrbalDatasetInfo infoB = fileB.Info();
            if (!tinMesh.TinIntersect(kTitleStreets, kTextCutLines, iniFile, level0, level1, level2, infoB,
                                      DATA_BREAKLINES_2D, nullptr, 1, 1))
                return 0;
        }
    }
    if (validLevel) {
        COrbalDatasetInfo infoA = fileA.Info();
        // Heights are passed as absolute whatever the caller asked for, because the terrain height
        // was already added to the vertices where needed.
        if (!tinMesh.TinIntersect(kTitleStreets, kTextStreets, iniFile, level0, level1, level2, infoA,
                                  DATA_REPLACE_POLYGONS, nullptr, 1, 1))
            return 0;
    }
    return 1;
}
