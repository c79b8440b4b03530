/*
 * Collects dataset features as points, arcs and polygons for draping, and holds the texture and
 * polygon helpers that go with them. The dataset calls Orbal_FeatureWorld for a feature, the
 * legend picks its drawing record, and DrapeAddFeature passes the coordinates to the adder for its
 * type. The adders extend the id and offset arrays along with the geometry, so entry i describes
 * object i of a collection. TriangulatePolygon works apart from that state: it triangulates rings
 * through Qztri and keeps the triangles whose centroid the ring test places inside.
 */
#include "GeometricAlgos.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FileUtils.h"
#include "GeometryPredicates.h"
#include "GraphicsFileWriter.h"
#include "OrbalDataset.h"
#include "Qztri.h"

CGeometricAlgos::CGeometricAlgos() = default;
CGeometricAlgos::~CGeometricAlgos() = default;

int CGeometricAlgos::Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) { return 0; }
int CGeometricAlgos::Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) { return 0; }
int CGeometricAlgos::Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) { return 0; }
int CGeometricAlgos::Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) { return 0; }

// Clears the geometry and its parallel arrays together, along with the settings, so the id field
// and the other field names must be set again afterwards. m_Legend is left as it is.
void CGeometricAlgos::Reset()
{
    m_VelkPoints.RemoveAll();
    m_PointInfos.RemoveAll();
    m_PointIds.RemoveAll();
    m_PointOffsets.RemoveAll();
    m_VelkArcs.RemoveAll();
    m_ArcInfos.RemoveAll();
    m_ArcIds.RemoveAll();
    m_ArcOffsets.RemoveAll();
    m_VelkPolygons.RemoveAll();
    m_PolygonInfos.RemoveAll();
    m_PolygonIds.RemoveAll();
    m_PolygonOffsets.RemoveAll();
    m_strText1 = "";
    m_strText2 = "";
    m_strIdField = "";
    m_dHeightOffset = 0.0;
    m_bPointObjects = 0;
    m_bGatherAttributes = 0;
    m_strTextField = "";
    m_strValueField = "";
    m_strValueField2 = "";
    m_TextValues.RemoveAll();
    m_Values.RemoveAll();
    m_Values2.RemoveAll();
}

void CGeometricAlgos::SetIdField(COrbalDataset& dataset, const char* idField)
{
    // Cleared first, so a name the dataset does not have leaves no id field, and features keep
    // their object number as id.
    m_strIdField = "";
    if (idField && *idField && dataset.FieldNameIsValid(idField)) m_strIdField = idField;
}

int CGeometricAlgos::Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X,
                                        CArray<double>& Y, CArray<double>&, CArray<double>& Z,
                                        CUIntArray& partSizes, int)
{
    // The user pointer has to be the COrbalDataset being read, or null. With null, the object
    // number and the default record are used.
    COrbalDataset* dataset = static_cast<COrbalDataset*>(user);
    int id = objectId;
    if (!m_strIdField.IsEmpty() && dataset) id = static_cast<int>(VariantToLong(dataset->GetFieldValue(objectId, m_strIdField.c_str())));
    CDrapeObjectInfo fallback = m_Legend.m_Default;
    CDrapeObjectInfo& info = dataset ? m_Legend.Classify(*dataset, objectId) : fallback;
    DrapeAddFeature(id, type, X, Y, Z, partSizes, info, m_dHeightOffset);
    auto text = [&](const CString& field) {
        return dataset ? VariantToString(dataset->GetFieldValue(objectId, field.c_str())) : CString();
    };
    auto value = [&](const CString& field) {
        return dataset ? VariantToDouble(dataset->GetFieldValue(objectId, field.c_str())) : 0.0;
    };
    // One entry per feature, whatever its number of parts, and only for fields that are set; an
    // unset field leaves its array empty. m_Values2 fills only for point objects.
    if (m_bGatherAttributes || m_bPointObjects) {
        if (!m_strTextField.IsEmpty()) m_TextValues.Add(text(m_strTextField));
        if (!m_strValueField.IsEmpty()) m_Values.Add(value(m_strValueField));
    }
    if (m_bPointObjects && !m_strValueField2.IsEmpty()) m_Values2.Add(value(m_strValueField2));
    return 1;
}

int CGeometricAlgos::DrapeAddFeature(int id, EnumFeatureType type, CArray<double>& x, CArray<double>& y,
                                     CArray<double>& z, CUIntArray& partSizes, CDrapeObjectInfo& info, double offset)
{
    switch (type) {
    case FEATURE_POINT: DrapeAddPoint(id, x, y, z, partSizes, info, offset); break;
    case FEATURE_LINE: DrapeAddArc(id, x, y, z, partSizes, info, offset); break;
    case FEATURE_POLYGON: DrapeAddPolygon(id, x, y, z, partSizes, info, offset); break;
    default: break;
    }
    return 1;
}

int CGeometricAlgos::DrapeAddPoint(int id, CArray<double>& x, CArray<double>& y, CArray<double>& z,
                                   CUIntArray& partSizes, CDrapeObjectInfo& info, double offset)
{
    // As point objects, points stay points, with one id and one offset per call; otherwise they
    // become disc polygons.
    if (m_bPointObjects) {
        if (z.GetSize() > 0) {
            m_VelkPoints.AddZ();
            m_VelkPoints.Add(x, y, z, partSizes);
        } else {
            m_VelkPoints.Add(x, y, partSizes);
        }
        m_PointIds.Add(id);
        m_PointOffsets.Add(offset);
        return 1;
    }
    // The width is the disc's diameter: 3 gives a radius of 1.5. Without a positive width nothing
    // is stored. Heights are not used for discs, and their records carry width 0 because it is
    // already spent on the size.
    if (info.m_dWidth > 0) {
        CVelkPoints points;
        points.Add(x, y, partSizes);
        CVelkPolygons discs;
        discs.BufferFromPoints(&points, info.m_dWidth * 0.5, 15.0, 1e-6);
        const int before = m_VelkPolygons.GetSize();
        m_VelkPolygons.Add(&discs);
        CDrapeObjectInfo record = info;
        record.m_dWidth = 0;
        for (int i = before; i < m_VelkPolygons.GetSize(); ++i) {
            m_PolygonIds.Add(id);
            m_PolygonInfos.Add(record);
            m_PolygonOffsets.Add(offset);
        }
    }
    return 1;
}

int CGeometricAlgos::DrapeAddArc(int id, CArray<double>& x, CArray<double>& y, CArray<double>& z,
                                 CUIntArray& partSizes, CDrapeObjectInfo& info, double offset)
{
    const int before = m_VelkArcs.GetSize();
    if (z.GetSize() > 0) {
        m_VelkArcs.AddZ();
        m_VelkArcs.Add(x, y, z, partSizes);
    } else {
        m_VelkArcs.Add(x, y, partSizes);
    }
    // However many arcs the call added, each gets its entries: growth from 5 to 7 arcs fills
    // entries 5 and 6.
    for (int i = before; i < m_VelkArcs.GetSize(); ++i) {
        m_ArcIds.Add(id);
        m_ArcInfos.Add(info);
        m_ArcOffsets.Add(offset);
    }
    return 1;
}

int CGeometricAlgos::DrapeAddPolygon(int id, CArray<double>& x, CArray<double>& y, CArray<double>& z,
                                     CUIntArray& partSizes, CDrapeObjectInfo& info, double offset)
{
    const int before = m_VelkPolygons.GetSize();
    if (z.GetSize() > 0) {
        m_VelkPolygons.AddZ();
        m_VelkPolygons.Add(x, y, z, partSizes);
    } else {
        m_VelkPolygons.Add(x, y, partSizes);
    }
    for (int i = before; i < m_VelkPolygons.GetSize(); ++i) {
        m_PolygonIds.Add(id);
        m_PolygonInfos.Add(info);
        m_PolygonOffsets.Add(offset);
    }
    // A positive width also stores the rings as arcs under the same id and offset. Their main
    // colour is the polygon's outline colour; width and stipple carry over from the copy.
    if (info.m_dWidth > 0) {
        CDrapeObjectInfo outline = info;
        for (int k = 0; k < 4; ++k) {
            outline.m_Color[k] = info.m_OutlineColor[k];
            outline.m_OutlineColor[k] = 0;
        }
        DrapeAddArc(id, x, y, z, partSizes, outline, offset);
    }
    return 1;
}

// ---- textures -------------------------------------------------------------

BOOL GraphicsInstallTexture(const char* outputFolder, const char* path, CString& name)
{
    name = "";
    if (!path || !*path || !outputFolder) return FALSE;
    // Only the last component names the copy, whichever separator the
    // caller or the attribute used, so the copy stays in the Texture folder.
    std::string base(path);
    // The last separator of either kind counts: "maps\old/brick.png" gives "brick.png". A path
    // ending in a separator leaves nothing and is refused below.
    const size_t cut = base.find_last_of("/\\");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return FALSE;
    name.Format("%s.%s", GetFileNameFromPath(base.c_str()).c_str(), GetExtensionFromPath(base.c_str()).c_str());
    if (name.str() == "." || name.str() == ".." || name.str() == "...") {
        name = "";
        return FALSE;
    }
    CString folder;
    folder.Format("%s/%s", outputFolder, "Texture");
    if (!FolderExists(folder.c_str())) CreateFolderTree(folder.c_str());
    // The error_code form keeps a failed copy from throwing, and a file already in the folder is
    // left as it is. TRUE therefore says that the name is usable, not that a copy was made.
    std::error_code ec;
    std::filesystem::copy_file(path, (std::string(folder.c_str()) + "/" + name.c_str()),
                               std::filesystem::copy_options::skip_existing, ec);
    return TRUE;
}

BOOL GraphicsWriteTexture(CGraphicsFileWriter& writer, const char* outputFolder, const char* path,
                          float repetitionsX, float repetitionsY, int red, int green, int blue, int tolerance)
{
    CString name;
    if (!GraphicsInstallTexture(outputFolder, path, name)) {
        // Texturing is switched off so the object does not take the previous
        // object's texture.
        writer.WriteTexture(nullptr, 1.0f, 1.0f, -1, -1, -1, 0);
        return FALSE;
    }
    return writer.WriteTexture(name.c_str(), repetitionsX, repetitionsY, red, green, blue, tolerance);
}

// ---- polygon helpers ----------------------------------------------------------

int CGeometricAlgos::BufferPolygon(CUIntArray& partSizes, CArray<double>& x, CArray<double>& y, double distance)
{
    // NaN has to be caught here: it fails the test for distance > 0 and would go on to the shrink
    // branch.
    if (distance == 0.0 || std::isnan(distance)) return 1;
    CVelkPolygons polygons;
    polygons.Add(x, y, partSizes);
    // Buffer gets the size without its sign: -2.5 becomes a shrink by 2.5.
    const int result = distance > 0 ? polygons.Buffer(distance, BufferGrow, 10.0, 1e-6)
                                    : polygons.Buffer(-distance, BufferShrink, 10.0, 1e-6);
    // Only polygon 0 is copied back. When there is none, or it cannot be read, the arrays keep the
    // rings they came with.
    if (polygons.GetSize() >= 1) {
        CArray<double> nx, ny;
        CUIntArray np;
        if (polygons.Read(0, nx, ny, np)) {
            x.Copy(nx);
            y.Copy(ny);
            partSizes.Copy(np);
        }
    }
    return result;
}

namespace {

// The crossing test of every ring, answering exactly as PointInPolygonParts
// (same edges, same crossing codes, same order of rings) while looking only
// at the edges whose height range holds the point: the others cannot cross.
class RingIndex {
public:
    RingIndex(const double* X, const double* Y, const int* parts, int partCount)
        : m_parts(parts, parts + partCount)
    {
        int start = 0;
        // The start values are reversed, so without vertices the range is empty and Test looks at
        // no edge.
        m_ymin = 1e300, m_ymax = -1e300;
        for (int r = 0; r < partCount; ++r) {
            const int n = std::max(parts[r], 0);
            m_ringStart.push_back(start);
            for (int k = 0; k < n; ++k) {
                m_ymin = std::min(m_ymin, Y[start + k]);
                m_ymax = std::max(m_ymax, Y[start + k]);
            }
            m_area.push_back(RingArea(X + start, Y + start, n));
            start += n;
        }
        m_total = start;
        // Bins hold about eight vertices each: narrow where the rings run
        // flat and crowd, wide where they are sparse.
        std::vector<double> ys(Y, Y + m_total);
        std::sort(ys.begin(), ys.end());
        // Heights equal to the last bound are skipped, which keeps the bounds strictly rising for
        // the binary search. Sorted heights 0 to 15, one each, give bounds 0 and 8.
        for (size_t i = 0; i < ys.size(); i += 8)
            if (m_bounds.empty() || ys[i] > m_bounds.back()) m_bounds.push_back(ys[i]);
        if (m_bounds.empty()) m_bounds.push_back(0.0);
        m_bins = static_cast<int>(m_bounds.size());
        std::vector<int> counts(static_cast<size_t>(m_bins) + 1, 0);
        auto forEachEdge = [&](auto&& f) {
            for (int r = 0; r < partCount; ++r) {
                const int n = std::max(parts[r], 0), s = m_ringStart[static_cast<size_t>(r)];
                for (int k = 0; k < n; ++k) {
                    // The first vertex pairs with the last, which closes the ring even where its
                    // first point is not repeated.
                    const int prev = k == 0 ? n - 1 : k - 1;
                    const double a = Y[s + prev], b = Y[s + k];
                    // Widened so that any edge left out has both ends far
                    // enough from the point for their product to stay positive.
                    int lo = bin(std::min(a, b) - kMargin), hi = bin(std::max(a, b) + kMargin);
                    // An edge is entered in every bin it reaches, because Test reads just one bin;
                    // that way it meets the edge once.
                    for (int i = lo; i <= hi; ++i) f(i, r, prev, k);
                }
            }
        };
        forEachEdge([&](int i, int, int, int) { ++counts[static_cast<size_t>(i)]; });
        // Counting, summing and filling put all bins in one array: counts 2, 0, 3 give starts 0,
        // 2, 2, 5, so bin i runs from m_first[i] up to m_first[i + 1].
        m_first.assign(static_cast<size_t>(m_bins) + 2, 0);
        for (int i = 0; i <= m_bins; ++i) m_first[static_cast<size_t>(i) + 1] = m_first[static_cast<size_t>(i)] + counts[static_cast<size_t>(i)];
        m_edges.resize(static_cast<size_t>(m_first.back()));
        std::vector<int> fill(m_first.begin(), m_first.end() - 1);
        forEachEdge([&](int i, int r, int prev, int k) {
            const int s = m_ringStart[static_cast<size_t>(r)];
            m_edges[static_cast<size_t>(fill[static_cast<size_t>(i)]++)] =
                Edge{std::min(X[s + prev], X[s + k]), X[s + prev], Y[s + prev], X[s + k], Y[s + k], r};
        });
        // Within a bin by their left end: a scan stops at the first edge
        // lying wholly right of the point, as those cannot cross its ray.
        for (int i = 0; i <= m_bins; ++i)
            std::sort(m_edges.begin() + m_first[static_cast<size_t>(i)], m_edges.begin() + m_first[static_cast<size_t>(i) + 1],
                      [](const Edge& a, const Edge& b) { return a.xmin < b.xmin; });
    }

    // Answers 0 for inside, 1 for outside, 2 for on an edge and -1 when ring 0 winds more than
    // once around the point. The later rings are asked before ring 0, in rising order, and the
    // first one to hold the point decides.
    int Test(double px, double py) const
    {
        const int partCount = static_cast<int>(m_parts.size());
        if (partCount <= 0) return 1;
        // The scratch arrays are sized on the first call. Each call ends by zeroing just the rings
        // it touched, which the next one relies on, so untouched rings cost nothing.
        if (m_sums.size() != m_parts.size()) {
            m_sums.assign(m_parts.size(), 0);
            m_onEdge.assign(m_parts.size(), 0);
            m_seen.assign(m_parts.size(), 0);
        }
        // Only rings with an edge at the point's height can answer other
        // than 0 (not wound, not on the boundary).
        m_touched.clear();
        if (py >= m_ymin - kMargin && py <= m_ymax + kMargin) {
            const int i = bin(py);
            for (int e = m_first[static_cast<size_t>(i)]; e < m_first[static_cast<size_t>(i) + 1]; ++e) {
                const Edge& edge = m_edges[static_cast<size_t>(e)];
                // Both ends right of the point: the crossing code is 0 and
                // the point is not on the edge.
                if (edge.xmin > px) break;
                const size_t r = static_cast<size_t>(edge.ring);
                if (!m_seen[r]) {
                    m_seen[r] = 1;
                    m_touched.push_back(edge.ring);
                }
                if (m_onEdge[r]) continue;
                const int c = EdgeCrossing(edge.x1 - px, edge.y1 - py, edge.x2 - px, edge.y2 - py);
                if (c == 4) m_onEdge[r] = 1;
                else m_sums[r] += c;
            }
        }
        // Edges are sorted by their left end, so rings were met in mixed order; the answer depends
        // on taking them in ring order.
        std::sort(m_touched.begin(), m_touched.end());
        int answer = -2;
        for (int ring : m_touched) {
            if (ring == 0) continue;
            const size_t r = static_cast<size_t>(ring);
            if (m_onEdge[r]) {
                answer = 2;
                break;
            }
            // A sum of 2 or -2 makes one turn around the point. A later ring with positive area
            // then answers inside, and any other answers outside, as a hole does.
            if (std::abs(m_sums[r] / 2) != 0) {
                answer = m_area[r] > 0.0 ? 0 : 1;
                break;
            }
        }
        if (answer == -2) {
            if (m_parts[0] <= 0) answer = 1;
            else if (m_onEdge[0]) answer = 2;
            else {
                const int w = std::abs(m_sums[0] / 2);
                answer = w == 1 ? 0 : w == 0 ? 1 : -1;
            }
        }
        for (int ring : m_touched) {
            const size_t r = static_cast<size_t>(ring);
            m_sums[r] = 0;
            m_onEdge[r] = 0;
            m_seen[r] = 0;
        }
        return answer;
    }

private:
    // Two differences of at least 1e-140 give a product of at least 1e-280, which a double holds;
    // 1e-170 times itself would underflow to 0.
    static constexpr double kMargin = 1e-140;
    // An edge from vertex prev to vertex k of its ring, as the ring test
    // walks it.
    struct Edge {
        double xmin;
        double x1, y1, x2, y2;
        int ring;
    };
    // Bin i (0..m_bins) holds the heights from bound i - 1 up to bound i.
    int bin(double y) const
    {
        // With bounds 0 and 8, a height of -1 falls in bin 0, 3 in bin 1 and 8 in bin 2.
        return static_cast<int>(std::upper_bound(m_bounds.begin(), m_bounds.end(), y) - m_bounds.begin());
    }

    std::vector<int> m_parts, m_ringStart;
    std::vector<double> m_area;
    int m_total = 0, m_bins = 1;
    double m_ymin, m_ymax;
    std::vector<double> m_bounds;
    std::vector<int> m_first;
    std::vector<Edge> m_edges;
    // Test is const yet writes these, so one RingIndex must not be used by two threads at once.
    mutable std::vector<int> m_sums, m_touched;
    mutable std::vector<char> m_onEdge, m_seen;
};

// A triangle so flat, or so far from the origin for its size, that its
// centroid's distance to its nearest side is lost in the rounding of the ring
// test's subtractions.
bool IsSliver(const CPoint3D& a, const CPoint3D& b, const CPoint3D& c, double cx, double cy)
{
    const double cross = std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    auto squared = [](const CPoint3D& p, const CPoint3D& q) {
        return (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
    };
    const double longest = std::sqrt(std::max(squared(a, b), std::max(squared(b, c), squared(c, a))));
    // The centroid is a third of each height from its side; the longest side
    // has the smallest height.
    const double distance = cross / (3.0 * longest);
    // Written as a negation so that NaN, which three equal corners produce, counts as a sliver.
    // With the centroid at 5000000, 5000000 and short sides, the limit is about 0.01 units.
    return !(distance > 1e-9 * (std::fabs(cx) + std::fabs(cy) + longest));
}

}  // namespace

// Returns 1 with the triangles found inside the polygon, or 0 for input it cannot use, a failed
// triangulation or an exception. After 0 the output arrays may be partly filled.
int CGeometricAlgos::TriangulatePolygon(CUIntArray& partSizes, CArray<double>& x, CArray<double>& y,
                                        CArray<double>& z, CPoint3DArray& points, CTriangleArray& triangles)
{
    try {
        const int parts = partSizes.GetSize();
        if (parts <= 0) return 0;
        long long total = 0;
        for (unsigned n : partSizes) total += n;
        // Arrays shorter than their part sizes cannot be read.
        if (total > x.GetSize() || total > y.GetSize()) return 0;
        // Heights may be absent or too few; points without one get 0.
        auto zAt = [&](int i) { return i < z.GetSize() ? z[i] : 0.0; };
        if (parts == 1) {
            const int n = static_cast<int>(partSizes[0]);
            if (n < 4) return 0;
            const bool closed = x[0] == x[n - 1] && y[0] == y[n - 1] && zAt(0) == zAt(n - 1);
            if (closed && (n == 4 || n == 5)) {
                points.RemoveAll();
                triangles.RemoveAll();
                // Stopping at n - 1 leaves out the repeated closing point: 5 points give 4
                // vertices.
                for (int i = 0; i < n - 1; ++i) points.Add(CPoint3D(x[i], y[i], zAt(i)));
                triangles.Add(CTriangle(0, 1, 2));
                if (n == 5) triangles.Add(CTriangle(0, 2, 3));
                return 1;
            }
        }
        std::vector<CPoint3D> buffer;
        buffer.reserve(static_cast<size_t>(total) + 10);
        std::vector<int> ringCounts;
        int start = 0;
        for (int r = 0; r < parts; ++r) {
            int n = static_cast<int>(partSizes[r]);
            const int from = start;
            start += n;
            // Only x and y are compared, so a closing point with another height goes too. Testing
            // n > 1 first keeps an empty ring from reading the element before it.
            if (n > 1 && x[from] == x[from + n - 1] && y[from] == y[from + n - 1]) --n;
            int kept = 0;
            for (int k = 0; k < n; ++k) {
                const int i = from + k;
                // A repeat in x and y is dropped and the first one's height stays, also where a
                // ring starts at the point the previous one ended on. The kept count covers only
                // stored points, so ringCounts adds up to the buffer's size.
                if (!buffer.empty() && buffer.back().x == x[i] && buffer.back().y == y[i]) continue;
                buffer.emplace_back(x[i], y[i], zAt(i));
                ++kept;
            }
            ringCounts.push_back(kept);
        }
        // Taken before the ten spare entries are added, so it counts real vertices only. It is
        // passed by address, and its value after the call sizes points.
        int count = static_cast<int>(buffer.size());
        buffer.resize(buffer.size() + 10);
        const int nTriangles =
            Qztri_TriangolaPoligono(&count, buffer.data(), static_cast<int>(ringCounts.size()), ringCounts.data(), 0, nullptr);
        if (nTriangles < 0) return 0;
        points.SetSize(count);
        std::vector<CTriangle> all(static_cast<size_t>(std::max(nTriangles, 0)));
        // Takes no handle: it reads back the triangulation just made, as Qztri_ReadRegions does
        // below, so no other one may start in between.
        Qztri_Read(points.GetData(), all.data());

        // The ring test runs on the caller's x and y, so it needs the original part sizes, not the
        // thinned ringCounts.
        std::vector<int> sizes(static_cast<size_t>(parts));
        for (int r = 0; r < parts; ++r) sizes[static_cast<size_t>(r)] = static_cast<int>(partSizes[r]);
        // Few questions go straight to the plain ring test; the index pays
        // for its building only once many are asked.
        std::optional<RingIndex> index;
        int asked = 0;
        auto test = [&](double px, double py) {
            // Questions 1 to 32 use the plain test; the 33rd builds the index, which answers from
            // then on.
            if (!index && ++asked > 32) index.emplace(x.GetData(), y.GetData(), sizes.data(), parts);
            return index ? index->Test(px, py) : PointInPolygonParts(px, py, x.GetData(), y.GetData(), sizes.data(), parts);
        };
        // No ring edge runs through a region, so one centroid's answer holds
        // for all of its triangles; only a sliver, whose centroid lies within
        // rounding of an edge, is asked on its own.
        std::vector<int> region(all.size());
        const int regionCount = Qztri_ReadRegions(region.data());
        // Holds -1 for not asked yet, 0 for outside and 1 for inside. Without slivers, 1000
        // triangles in 3 regions cost at most 3 ring tests.
        std::vector<signed char> regionAnswer(static_cast<size_t>(std::max(regionCount, 0)), -1);
        triangles.RemoveAll();
        std::vector<CTriangle>& kept = triangles.vec();
        kept.reserve(all.size());
        const int np = points.GetSize();
        for (size_t i = 0; i < all.size(); ++i) {
            const CTriangle& t = all[i];
            if (static_cast<int>(t.i0) >= np || static_cast<int>(t.i1) >= np || static_cast<int>(t.i2) >= np) continue;
            const CPoint3D &a = points[static_cast<int>(t.i0)], &b = points[static_cast<int>(t.i1)],
                           &c = points[static_cast<int>(t.i2)];
            const double cx = (a.x + b.x + c.x) / 3.0, cy = (a.y + b.y + c.y) / 3.0;
            bool inside;
            // Without regions every triangle is asked by itself. A sliver's answer is not stored,
            // so a rounding error in it cannot spread to the rest of its region.
            if (regionCount > 0 && !IsSliver(a, b, c, cx, cy)) {
                signed char& answer = regionAnswer[static_cast<size_t>(region[i])];
                // Only 0 counts as inside: a centroid on an edge (2) or wound more than once (-1)
                // drops the triangles.
                if (answer < 0) answer = test(cx, cy) == 0 ? 1 : 0;
                inside = answer == 1;
            } else {
                inside = test(cx, cy) == 0;
            }
            if (inside) kept.push_back(t);
        }
        kept.shrink_to_fit();
        return 1;
    } catch (...) {
        return 0;
    }
}
