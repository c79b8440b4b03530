// A builder's lines and triangles as shapefile features, and the outline of
// its mesh as polygons built by the topology library.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "AdoException.h"
#include "AdoTypes.h"
#include "GeometryPredicates.h"
#include "Qzvector.h"
#include "ShapeWriterFast.h"
#include "ShapefileTarget.h"
#include "TinBuilder.h"

namespace {

// Exports a builder's contours, borders and triangles as shapefile features, and finds the outline
// of its mesh as polygons. The file forms prepare the field list and pass writeShapefile a
// callback that fills the writer it has opened; the writer forms fill a writer the caller has
// already opened. Triangles go through validTriangle before their points are looked up. A deleted
// triangle keeps its slot in the array with all three indices set to all ones, the mark tested
// here, so the loops have to skip it.
bool isDeleted(const CTriangle& t) { return t.i0 == 0xFFFFFFFFu && t.i1 == 0xFFFFFFFFu && t.i2 == 0xFFFFFFFFu; }

// Builds one attribute column; a null name becomes an empty one. Callers pass type 5 for columns
// that receive doubles and 3 for those that receive 32-bit integers, so the type must agree with
// the COleVariant later stored under the same name.
_ADO_FIELD makeField(const char* name, long type)
{
    _ADO_FIELD f;
    f.strName = name ? name : "";
    f.lType = type;
    f.lSize = 0;
    f.lAttributes = 2;  // nullable
    return f;
}

// 180 / pi, about 57.29578; the second factor is 1 / pi.
constexpr double kRadiansToDegrees = 180 * 0.3183098861837907;

// Lowest, middle and highest height, slope and aspect of one triangle.
struct TriangleValues {
    double low, mid, high, slope, aspect;
};

// Gets slope and aspect by differencing the triangle's plane around its centroid, 0.001 to each
// side in x and in y. Slope is in degrees from the horizontal; aspect is a bearing from 0 up to
// but not including 360, or -1 for a level triangle.
TriangleValues triangleValues(const CPoint3D& a, const CPoint3D& b, const CPoint3D& c)
{
    TriangleValues v;
    double z[3] = {a.z, b.z, c.z};
    // Three compare-and-swap steps sort the heights: 7, 5, 3 becomes 5, 7, 3, then 5, 3, 7, then
    // 3, 5, 7. The first comparison is repeated because the second can bring a new smallest value
    // into the middle.
    if (z[0] > z[1]) std::swap(z[0], z[1]);
    if (z[1] > z[2]) std::swap(z[1], z[2]);
    if (z[0] > z[1]) std::swap(z[0], z[1]);
    v.low = z[0], v.mid = z[1], v.high = z[2];
    const double cx = (a.x + b.x + c.x) * 0.3333333333333333;
    const double cy = (a.y + b.y + c.y) * 0.3333333333333333;
    auto plane = [&](double x, double y) { return InterpolatePlaneZ(x, y, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z); };
    // The divisors come from the probe coordinates as rounded, not 0.002.
    const double xHigh = cx + 0.001, xLow = cx - 0.001, yHigh = cy + 0.001, yLow = cy - 0.001;
    const double gx = (plane(xHigh, cy) - plane(xLow, cy)) / (xHigh - xLow);
    const double gy = (plane(cx, yHigh) - plane(cx, yLow)) / (yHigh - yLow);
    // The length of the gradient is rise over run, so a length of 1 gives 45 degrees.
    v.slope = std::atan2(std::sqrt(gx * gx + gy * gy), 1.0) * kRadiansToDegrees;
    // A level plane has no downhill direction, and -1 keeps it apart from north, which is 0. For
    // the other branch, a plane rising to the east with gx = 1 and gy = 0 gives 90 + 180 = 270: it
    // faces west.
    if (gx == 0.0 && gy == 0.0) {
        v.aspect = -1.0;
    } else {
        // Bearing of the downhill direction, clockwise from north.
        v.aspect = 90.0 - std::atan2(-gy, -gx) * kRadiansToDegrees;
        while (v.aspect < 0.0) v.aspect += 360.0;
        // A bearing a hair below 0 rounds to 360 when raised: that is north.
        if (v.aspect >= 360.0) v.aspect -= 360.0;
    }
    return v;
}

// One closed ring t1, t2, t3, t1 of a triangle, with or without heights.
void triangleRing(const CPoint3DArray& points, const CTriangle& t, bool withZ, CArray<double>& X, CArray<double>& Y,
                  CArray<double>& Z)
{
    // Repeating the first corner closes the ring. The arrays are resized on each call, so callers
    // can reuse them from triangle to triangle; without heights Z is emptied rather than left with
    // old values.
    const uint32_t idx[4] = {t.i0, t.i1, t.i2, t.i0};
    X.SetSize(4);
    Y.SetSize(4);
    Z.SetSize(withZ ? 4 : 0);
    for (int k = 0; k < 4; ++k) {
        const CPoint3D& p = points[static_cast<int>(idx[k])];
        X[k] = p.x;
        Y[k] = p.y;
        if (withZ) Z[k] = p.z;
    }
}

// Callers index the points with all three corners after this test. The indices are unsigned, so
// one comparison each against the point count covers the whole range.
bool validTriangle(const CTriangle& t, int pointCount)
{
    const auto n = static_cast<uint32_t>(pointCount);
    return !isDeleted(t) && t.i0 < n && t.i1 < n && t.i2 < n;
}

// The frame of the file forms: create, write, complete. Only a set that was
// created and completed answers 1; database errors go to the error log.
template <class Work>
int writeShapefile(const char* path, CArray<_ADO_FIELD>& fields, EnumShapeType type, Work&& work)
{
    // Thread initialisation of the component runtime has no counterpart here.
    if (ShapefileTargetIsFolder(path)) return 0;
    CShapeWriterFast writer;
    int result = 0;
    try {
        if (writer.BeginCreate(path, fields, type)) {
            // The callback's return value plays no part in the result, which rests on EndCreate.
            // An exception thrown by the callback ends in the handlers below and gives 0.
            work(writer);
            result = writer.EndCreate() == 1 ? 1 : 0;
        }
    } catch (CAdoException& e) {
        e.DumpError();
        result = 0;
    } catch (...) {
        result = 0;
    }
    return result;
}

// Crossing test of one ring of n vertices starting at from.
bool insideRing(const CArray<double>& X, const CArray<double>& Y, int from, int n, double x, double y)
{
    // Each edge that crosses the horizontal line through y to the right of x flips the answer, so
    // an odd number of crossings means inside. For the square 0 to 4 and the point (1, 1), only
    // the edge at x = 4 counts. An empty ring gives false.
    bool in = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double xi = X[from + i], yi = Y[from + i], xj = X[from + j], yj = Y[from + j];
        // The first test takes just one of an edge's two ends as being above y, so a vertex lying
        // on the line is not counted twice. It also drops horizontal edges before the division by
        // yj - yi.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

}  // namespace

// Turns the border edges into two-point arcs, has Clean build faces from them, then keeps the
// faces that triangles cover. The passed polygons are emptied first, so a failure leaves no old
// content behind. Returns 1 only if at least one face remains.
int CTinBuilder::FindPolygonsBorder(CVelkPolygons& polygons)
{
    CVelkArcs arcs;
    arcs.AddZ();
    polygons.RemoveAll();
    polygons.AddZ();
    CUIntArray pairs;
    if (!FindIndexSegmentsBorder(pairs)) return 0;
    const auto& pts = m_Points.vec();
    CArray<double> X, Y, Z;
    CUIntArray counts;
    // Each arc is a single edge, so the arrays and the one part count of 2 are set up once and
    // only the coordinates change in the loop.
    X.SetSize(2), Y.SetSize(2), Z.SetSize(2);
    counts.Add(2);
    for (int k = 0; k + 1 < pairs.GetSize(); k += 2) {
        const CPoint3D& a = pts[pairs[k]];
        const CPoint3D& b = pts[pairs[k + 1]];
        X[0] = a.x, Y[0] = a.y, Z[0] = a.z;
        X[1] = b.x, Y[1] = b.y, Z[1] = b.z;
        arcs.Add(X, Y, Z, counts);
    }
    // The edges are the mesh's own: a fixed, tight tolerance whatever the
    // builder's.
    if (!polygons.Clean(&arcs, 1e-6, 0)) {
        polygons.RemoveAll();
        return 0;
    }
    // The edges also enclose the mesh's holes, which the building returns
    // as polygons of their own; only faces the triangles cover are the
    // outline. A covered face holds the centroid of every triangle along
    // its outer ring, a hole none of them.
    std::vector<std::array<double, 2>> probes;
    {
        // An edge is keyed by smaller index times n1 plus larger index, so its direction does not
        // matter. With 10 points n1 is 11, and both 3-7 and 7-3 give 3 * 11 + 7 = 40. As n1
        // exceeds the indices, two different edges cannot share a key.
        std::unordered_set<uint64_t> border;
        const uint64_t n1 = static_cast<uint64_t>(pts.size()) + 1;
        for (int k = 0; k + 1 < pairs.GetSize(); k += 2) {
            const uint64_t a = pairs[k], b = pairs[k + 1];
            border.insert(std::min(a, b) * n1 + std::max(a, b));
        }
        for (const CTriangle& t : m_Triangles.vec()) {
            if (!validTriangle(t, static_cast<int>(pts.size()))) continue;
            const uint64_t v[3] = {t.i0, t.i1, t.i2};
            bool onBorder = false;
            // One border edge is enough to make the triangle's centroid a probe; interior
            // triangles are left out, which keeps the list of probes short.
            for (int e = 0; e < 3 && !onBorder; ++e)
                onBorder = border.count(std::min(v[e], v[(e + 1) % 3]) * n1 + std::max(v[e], v[(e + 1) % 3])) != 0;
            if (onBorder)
                probes.push_back({(pts[t.i0].x + pts[t.i1].x + pts[t.i2].x) / 3, (pts[t.i0].y + pts[t.i1].y + pts[t.i2].y) / 3});
        }
    }
    CVelkPolygons covered;
    covered.AddZ();
    CUIntArray rings;
    for (int i = 0; i < polygons.GetSize(); ++i) {
        if (!polygons.Read(i, X, Y, Z, rings)) continue;
        const int outer = rings.GetSize() > 0 ? static_cast<int>(rings[0]) : 0;
        // The box covers the outer ring, which comes first in the arrays. With no outer vertices
        // it stays inverted, so no probe passes the test below and the face is dropped.
        double xMin = DBL_MAX, yMin = DBL_MAX, xMax = -DBL_MAX, yMax = -DBL_MAX;
        for (int k = 0; k < outer; ++k) {
            xMin = std::min(xMin, X[k]), xMax = std::max(xMax, X[k]);
            yMin = std::min(yMin, Y[k]), yMax = std::max(yMax, Y[k]);
        }
        bool inside = false;
        for (const auto& p : probes) {
            if (p[0] < xMin || p[0] > xMax || p[1] < yMin || p[1] > yMax) continue;
            // The rings lie one after another in X and Y, so from moves on by each ring's vertex
            // count. A probe in a hole lies in the outer ring and in the hole, which makes 2, an
            // even count.
            int from = 0, in = 0;
            for (int r = 0; r < rings.GetSize(); ++r) {
                in += insideRing(X, Y, from, static_cast<int>(rings[r]), p[0], p[1]) ? 1 : 0;
                from += static_cast<int>(rings[r]);
            }
            // Inside the outer ring and no hole: an odd count of rings.
            if (in % 2 == 1) {
                inside = true;
                break;
            }
        }
        if (inside) covered.Add(X, Y, Z, rings);
    }
    polygons = covered;
    return polygons.GetSize() > 0 ? 1 : 0;
}

// ---- writer forms ---------------------------------------------------------

int CTinBuilder::ContoursToShapefileWriter(CShapeWriterFast& writer, const char* heightField)
{
    if (!writer.IsOpen()) return 0;
    CUIntArray parts;
    CArray<double> Z, M;
    CMap<CString, COleVariant> values;
    const CString field = heightField ? heightField : "";
    for (CTinLine& line : m_Contours.vec()) {
        parts.RemoveAll();
        parts.Add(static_cast<unsigned>(line.m_X.GetSize()));
        values.SetAt(field, COleVariant(line.m_Height));
        writer.WriteFeature(parts, line.m_X, line.m_Y, Z, M, values);
    }
    return 1;
}

// Writes each border line as a one-part feature. The ID starts at 0 on each call, so a second call
// on the same writer repeats the numbers.
int CTinBuilder::BordersToShapefileWriter(CShapeWriterFast& writer)
{
    if (!writer.IsOpen()) return 0;
    CUIntArray parts;
    CArray<double> Z, M;
    CMap<CString, COleVariant> values;
    int id = 0;
    for (CTinLine& line : m_Borders.vec()) {
        parts.RemoveAll();
        parts.Add(static_cast<unsigned>(line.m_X.GetSize()));
        values.SetAt("ID", COleVariant(static_cast<int32_t>(id++)));
        writer.WriteFeature(parts, line.m_X, line.m_Y, Z, M, values);
    }
    return 1;
}

int CTinBuilder::TrianglesToShapefileWriter2D(CShapeWriterFast& writer, const char* minHeightField,
                                              const char* midHeightField, const char* maxHeightField,
                                              const char* slopeField, const char* aspectField)
{
    if (!writer.IsOpen()) return 0;
    CUIntArray parts;
    // A triangle is always one closed ring of four points, so the part count is set once for the
    // whole loop.
    parts.Add(4);
    CArray<double> X, Y, Z, M;
    CMap<CString, COleVariant> values;
    const int n = m_Points.GetSize();
    for (const CTriangle& t : m_Triangles.vec()) {
        if (!validTriangle(t, n)) continue;
        triangleRing(m_Points, t, false, X, Y, Z);
        const TriangleValues v = triangleValues(m_Points[static_cast<int>(t.i0)], m_Points[static_cast<int>(t.i1)],
                                                m_Points[static_cast<int>(t.i2)]);
        // The same map serves all triangles: each SetAt replaces the previous triangle's value.
        // The names have to differ from one another, or a later value takes the place of an
        // earlier one.
        values.SetAt(minHeightField ? minHeightField : "", COleVariant(v.low));
        values.SetAt(midHeightField ? midHeightField : "", COleVariant(v.mid));
        values.SetAt(maxHeightField ? maxHeightField : "", COleVariant(v.high));
        values.SetAt(slopeField ? slopeField : "", COleVariant(v.slope));
        values.SetAt(aspectField ? aspectField : "", COleVariant(v.aspect));
        writer.WriteFeature(parts, X, Y, Z, M, values);
    }
    return 1;
}

// The caller owns nextId, and it moves on only after a triangle is written, so several calls can
// continue one unbroken numbering. Starting at 1 with the second of three triangles deleted, the
// others get 1 and 2.
int CTinBuilder::TrianglesToShapefileWriter3D(CShapeWriterFast& writer, const char* idField, int& nextId)
{
    if (!writer.IsOpen()) return 0;
    CUIntArray parts;
    parts.Add(4);
    CArray<double> X, Y, Z, M;
    CMap<CString, COleVariant> values;
    const CString field = idField ? idField : "";
    const int n = m_Points.GetSize();
    for (const CTriangle& t : m_Triangles.vec()) {
        if (!validTriangle(t, n)) continue;
        triangleRing(m_Points, t, true, X, Y, Z);
        values.SetAt(field, COleVariant(static_cast<int32_t>(nextId)));
        writer.WriteFeature(parts, X, Y, Z, M, values);
        ++nextId;
    }
    return 1;
}

// ---- file forms -----------------------------------------------------------

int CTinBuilder::ContoursToShapefile(const char* path, const char* heightField)
{
    if (!heightField) return 0;
    CArray<_ADO_FIELD> fields;
    fields.Add(makeField(heightField, 5));
    return writeShapefile(path, fields, SHP_POLYLINE,
                          [&](CShapeWriterFast& w) { ContoursToShapefileWriter(w, heightField); });
}

int CTinBuilder::BordersToShapefile(const char* path)
{
    CArray<_ADO_FIELD> fields;
    fields.Add(makeField("ID", 3));
    return writeShapefile(path, fields, SHP_POLYLINE, [&](CShapeWriterFast& w) { BordersToShapefileWriter(w); });
}

// The field names must all be given, since each becomes a column. The list is built in the same
// order in which the writer form sets the values, and the match is by name.
int CTinBuilder::TrianglesToShapefile2D(const char* path, const char* minHeightField, const char* midHeightField,
                                        const char* maxHeightField, const char* slopeField, const char* aspectField)
{
    if (!minHeightField || !midHeightField || !maxHeightField || !slopeField || !aspectField) return 0;
    CArray<_ADO_FIELD> fields;
    for (const char* name : {minHeightField, midHeightField, maxHeightField, slopeField, aspectField})
        fields.Add(makeField(name, 5));
    return writeShapefile(path, fields, SHP_POLYGON, [&](CShapeWriterFast& w) {
        TrianglesToShapefileWriter2D(w, minHeightField, midHeightField, maxHeightField, slopeField, aspectField);
    });
}

// Runs its own loop instead of the 3D writer form because the numbering differs: with the second
// of three triangles deleted, the others get 1 and 3 here. The number thus leads back to the
// triangle's index in the array.
int CTinBuilder::TrianglesToShapefile3D(const char* path)
{
    CArray<_ADO_FIELD> fields;
    fields.Add(makeField("ID", 3));
    return writeShapefile(path, fields, SHP_POLYGON_Z, [&](CShapeWriterFast& w) {
        // Triangle i is number i + 1: a deleted one leaves its number unused.
        CUIntArray parts;
        parts.Add(4);
        CArray<double> X, Y, Z, M;
        CMap<CString, COleVariant> values;
        const int n = m_Points.GetSize();
        for (int i = 0; i < m_Triangles.GetSize(); ++i) {
            const CTriangle& t = m_Triangles[i];
            if (!validTriangle(t, n)) continue;
            triangleRing(m_Points, t, true, X, Y, Z);
            values.SetAt("ID", COleVariant(static_cast<int32_t>(i + 1)));
            w.WriteFeature(parts, X, Y, Z, M, values);
        }
    });
}
