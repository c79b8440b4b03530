// Motorway networks: the lines of a source become road sections with a
// height profile on the terrain, then surfaces, furniture and structures.
#include <cmath>
#include <string>
#include <vector>

#include "AdoException.h"
#include "FileUtils.h"
#include "GeometricAlgos.h"
#include "OrbalDataset.h"
#include "RoadGeometry.h"
#include "TinMesh.h"
#include "TinSearch.h"
#include "Triangle3D.h"

namespace {

// The kinds whose profile starts from a straight grade between the ends instead of from the
// terrain.
bool isTunnelOrViaduct(const RoadCode& c) { return c.IsTunnel() || c.kind == ROAD_VIADUCT; }

// Plan length only, heights are ignored: (0, 0), (3, 4), (3, 10) gives 5 + 6 = 11. Fewer than two
// vertices give 0, which the caller rejects.
double length2D(const CArray<double>& X, const CArray<double>& Y)
{
    double L = 0;
    for (int k = 1; k < X.GetSize() && k < Y.GetSize(); ++k) L += std::hypot(X[k] - X[k - 1], Y[k] - Y[k - 1]);
    return L;
}

// The line smoothed by the factor; false when the spline gives nothing.
bool smooth(CArray<double>& X, CArray<double>& Y, CArray<double>& Z, double factor)
{
    CVelkArcs one;
    // The temporary collection gets its heights switched on before the line is added, so that the
    // spline carries z along with x and y.
    one.AddZ();
    CUIntArray parts;
    parts.Add(static_cast<unsigned>(X.GetSize()));
    one.Add(X, Y, Z, parts);
    one.CurveSpline(SplineNormal, factor);
    CArray<double> sx, sy, sz;
    CUIntArray sp;
    // Returns before the copy, so the caller's arrays are unchanged when the spline yields
    // nothing.
    if (!one.Read(0, sx, sy, sz, sp) || sx.GetSize() < 1) return false;
    sz.SetSize(sx.GetSize());
    X.Copy(sx), Y.Copy(sy), Z.Copy(sz);
    return true;
}

// Heights of a line without its own: a grade between the ends for tunnels
// (and viaducts, lifted where the terrain rises), the terrain elsewhere;
// the dips this leaves are filled.
void profile(const RoadCode& code, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, double L, double hs,
             double he, const RoadTerrain& terrain)
{
    // Needs at least one vertex and an L above 0, as the ends are accessed directly and the grade
    // divides by L. The caller ensures both.
    const int n = X.GetSize();
    auto height = [&](int k, double& t) { return terrain(X[k], Y[k], t); };
    double t0 = 0, tn = 0;
    height(0, t0);
    height(n - 1, tn);
    // Each end stands at the terrain height plus its own start or end height plus the clearance.
    // These two values hold for every kind of road.
    const double z0 = t0 + hs + kRoadClearance, zn = tn + he + kRoadClearance;
    Z.SetSize(n);
    if (isTunnelOrViaduct(code)) {
        double s = 0;
        for (int k = 1; k + 1 < n; ++k) {
            s += std::hypot(X[k] - X[k - 1], Y[k] - Y[k - 1]);
            // Linear in the distance travelled: with z0 = 100, zn = 110 and L = 200, a vertex 50
            // along the line gets 102.5.
            Z[k] = z0 + s * (zn - z0) / L;
        }
    }
    Z[0] = z0;
    Z[n - 1] = zn;
    // A tunnel keeps the pure grade, since it is meant to pass below the terrain.
    if (code.IsTunnel()) return;
    if (code.kind == ROAD_VIADUCT) {
        bool raised = false;
        for (int k = 1; k + 1 < n; ++k) {
            double t = 0;
            // Off the terrain the comparison height is 0, so a grade above 0 is left as it is
            // there.
            t = height(k, t) ? t + kRoadClearance : 0.0;
            // Only ever lifts a vertex, never lowers it, so the deck keeps its grade over valleys
            // and rises where the ground would come through.
            if (t > Z[k]) Z[k] = t, raised = true;
        }
        // A grade that was not lifted is still straight and has no dips to fill.
        if (raised) RoadFillDips(Z, true);
        return;
    }
    for (int k = 1; k + 1 < n; ++k) {
        double t = 0;
        // Other roads follow the ground at every inner vertex, and only the two ends carry the
        // start and end heights. A vertex off the terrain gets 0.
        Z[k] = height(k, t) ? t + kRoadClearance : 0.0;
    }
    RoadFillDips(Z, false);
}

}  // namespace

// Runs in fixed stages: collect the lines and their attributes, prepare and smooth them, give them
// heights, turn them into sections, then walk the sections to build the objects and write them.
// The lines are rewritten in the member collection between stages, so it is cleared on every way
// out shown here.
int CGeometricAlgos::GraphicsCreateAutostrada(
    CTinMesh& tinMesh, MeshType meshType, const char* outputFolder, COrbalDatasetInfo& datasetInfo,
    const char* outputName, const char* codeField, double roadWidth, double splineStep, double, const char*,
    const char* barrierTexture, const char* panelTexture, const char* postTexture, const char* medianTexture,
    const char*, const char* beamTexture, const char* deckTexture, const char* pierCapTexture,
    const char* pierTexture, double barrierHeight, double barrierWidth, double panelHeight, double panelGap,
    double postRadius, double medianHeight, double medianHalfBase, int medianProfile, double slopeAngle,
    double beamDepth, double beamWidth, double pierHalfWidth, const char* idField)
{
    Reset();
    m_dHeightOffset = kRoadClearance;
    CString outputPath;
    outputPath.Format("%s/%s%s", outputFolder ? outputFolder : "", outputName ? outputName : "", ".gra");
    COrbalDataset dataset;
    std::vector<CString> codes;
    std::vector<double> starts, ends;
    try {
        if (!dataset.Open(datasetInfo, 0) || !dataset.GetSource() || dataset.GetFeatureType() != FEATURE_LINE) {
            dataset.Close();
            Reset();
            return 0;
        }
        SetIdField(dataset, idField);
        dataset.SearchAll(this, static_cast<ORX_RangeSearchMode>(0), &dataset);
        // Caller field names reach the source only when it has them.
        const bool hasCode = codeField && *codeField && dataset.FieldNameIsValid(codeField);
        const bool hasStart = dataset.FieldNameIsValid("HSTART"), hasEnd = dataset.FieldNameIsValid("HEND");
        for (int i = 0; i < m_VelkArcs.GetSize(); ++i) {
            // The id is the key for the attribute queries. Where none was collected, the line's
            // position counted from 1 stands in.
            const int id = i < m_ArcIds.GetSize() ? m_ArcIds[i] : i + 1;
            CString code = hasCode ? VariantToString(dataset.GetFieldValue(id, codeField)) : CString();
            // Codes, start heights and end heights each get one entry per line, in line order. The
            // later loops index them by line without a check, so no line may be skipped here. An
            // empty code counts as "A".
            codes.push_back(code.IsEmpty() ? CString("A") : code);
            // A height that is no number would spread to the neighbours'
            // joints: it counts as 0.
            auto height = [&](bool has, const char* field) {
                const double h = has ? VariantToDouble(dataset.GetFieldValue(id, field)) : 0.0;
                return std::isfinite(h) ? h : 0.0;
            };
            starts.push_back(height(hasStart, "HSTART"));
            ends.push_back(height(hasEnd, "HEND"));
        }
        // All attributes have been copied by now, so the dataset need not stay open during the
        // geometry work.
        dataset.Close();
    } catch (CAdoException& e) {
        e.DumpError();
        dataset.Close();
        Reset();
        return 0;
    }

    CTinSearch search;
    search.Initialize(&tinMesh, 50);
    // Holds a reference to the search object, so it may be called only until search.Close() below.
    // It returns false off the model and for a height that is not finite.
    const RoadTerrain terrain = [&](double x, double y, double& z) {
        CTriangle3D t;
        if (!search.Search(meshType, x, y, t)) return false;
        z = t.Evaluate(x, y);
        return std::isfinite(z);
    };
    const double W = roadWidth;
    const int lines = m_VelkArcs.GetSize();
    // Remembered before AddZ is called, because afterwards the collection can no longer tell
    // whether the heights came from the source.
    const bool sourceHeights = m_VelkArcs.HasZ() != 0;
    auto read = [&](int i, CArray<double>& x, CArray<double>& y, CArray<double>& z) {
        CUIntArray parts;
        // Reads with or without z to match the collection, then sizes z like x so that later
        // inserts and removals can treat the three arrays alike. Lines with unequal x and y are
        // refused.
        if (!(sourceHeights ? m_VelkArcs.Read(i, x, y, z, parts) : m_VelkArcs.Read(i, x, y, parts))) return false;
        z.SetSize(x.GetSize());
        return x.GetSize() == y.GetSize();
    };
    auto write = [&](int i, CArray<double>& x, CArray<double>& y, CArray<double>& z) {
        CUIntArray parts;
        parts.Add(static_cast<unsigned>(x.GetSize()));
        // Asks the collection again instead of using sourceHeights, as this function serves both
        // before and after AddZ.
        if (m_VelkArcs.HasZ()) m_VelkArcs.Write(i, x, y, z, parts);
        else m_VelkArcs.Write(i, x, y, parts);
    };

    // Line preparation: two-vertex lines get their midpoint, lanes a first
    // sideways step.
    for (int i = 0; i < lines; ++i) {
        CArray<double> x, y, z;
        if (!read(i, x, y, z) || x.GetSize() < 2) continue;
        const RoadCode code = RoadClassify(codes[static_cast<size_t>(i)]);
        // Turns (0, 0), (10, 4) into three vertices with (5, 2) in the middle, so the spline has
        // an inner point to work with.
        if (x.GetSize() == 2) {
            x.InsertAt(1, (x[0] + x[1]) / 2);
            y.InsertAt(1, (y[0] + y[1]) / 2);
            z.InsertAt(1, (z[0] + z[1]) / 2);
        }
        if (code.IsLane()) {
            CArray<double> ox, oy, oz;
            // The sign of the offset depends on the family: for W = 10 an exit is offset by 5 and
            // other lanes by -5.
            OffsetPolyline(x, y, z, code.family == ROAD_EXIT ? W / 2 : -W / 2, ox, oy, oz);
            if (ox.GetSize() == x.GetSize() && std::isfinite(ox[0]) && std::isfinite(oy[0])) {
                // Only the first offset vertex is used. The lane then starts at its original
                // point, steps sideways and goes on along the source line.
                x.InsertAt(1, ox[0]);
                y.InsertAt(1, oy[0]);
                z.InsertAt(1, oz[0]);
            }
        }
        write(i, x, y, z);
    }

    // Smoothing and height profile.
    if (!sourceHeights) m_VelkArcs.AddZ();
    // Every line has a z array from here on. A line that fails a check below is not written back
    // and keeps the shape it had after the preparation.
    for (int i = 0; i < lines; ++i) {
        CArray<double> x, y, z;
        CUIntArray parts;
        if (!m_VelkArcs.Read(i, x, y, z, parts) || x.GetSize() < 1 || x.GetSize() != y.GetSize()) continue;
        z.SetSize(x.GetSize());
        const RoadCode code = RoadClassify(codes[static_cast<size_t>(i)]);
        const bool lane = code.IsLane() && x.GetSize() >= 2;
        double laneX = 0, laneY = 0, laneZ = 0;
        if (lane) {
            laneX = x[0], laneY = y[0], laneZ = sourceHeights ? z[0] : 0.0;
            // The start vertex of a lane is taken out so that the spline does not round off the
            // sideways step. It goes back in front after smoothing and profiling.
            x.RemoveAt(0), y.RemoveAt(0), z.RemoveAt(0);
        }
        const int n = x.GetSize();
        const double L = length2D(x, y);
        // Rejects zero, NaN and infinite lengths before the spline factor and the grade are
        // computed from L.
        if (!(L > 0) || !std::isfinite(L)) continue;
        // Smoothing comes before the profile because it may change the number of vertices, and the
        // terrain has to be sampled at the final ones. Heights from the source go through the
        // spline instead.
        if (!smooth(x, y, z, RoadSplineFactor(L, splineStep, n))) continue;
        if (!sourceHeights)
            profile(code, x, y, z, L, starts[static_cast<size_t>(i)], ends[static_cast<size_t>(i)], terrain);
        if (lane) {
            x.InsertAt(0, laneX), y.InsertAt(0, laneY), z.InsertAt(0, laneZ);
        }
        write(i, x, y, z);
    }

    // Sections with their edges, fitted and joined.
    std::vector<RoadSection> sections;
    for (int i = 0; i < lines; ++i) {
        CArray<double> x, y, z;
        CUIntArray parts;
        if (!m_VelkArcs.Read(i, x, y, z, parts) || x.GetSize() != y.GetSize()) continue;
        z.SetSize(x.GetSize());
        // Lines that cannot be read are left out, so a section's index need not match its line's.
        // The code is therefore handed over here.
        sections.push_back(RoadMakeSection(codes[static_cast<size_t>(i)], x, y, z, W));
    }
    // Both calls take the whole list, so all sections must exist first. Fitting to the terrain
    // comes before joining, and the walk then uses the result of both.
    RoadFitSections(sections, terrain);
    RoadJoinSections(sections);

    RoadParameters p;
    p.roadWidth = roadWidth, p.splineStep = splineStep;
    // Null texture names become empty strings, so the parameters never hold a null pointer.
    auto text = [](const char* s) { return CString(s ? s : ""); };
    p.barrierTexture = text(barrierTexture), p.panelTexture = text(panelTexture), p.postTexture = text(postTexture);
    p.medianTexture = text(medianTexture), p.beamTexture = text(beamTexture), p.deckTexture = text(deckTexture);
    p.pierCapTexture = text(pierCapTexture), p.pierTexture = text(pierTexture);
    p.barrierHeight = barrierHeight, p.barrierWidth = barrierWidth, p.panelHeight = panelHeight;
    p.panelGap = panelGap, p.postRadius = postRadius, p.medianHeight = medianHeight;
    p.medianHalfBase = medianHalfBase, p.medianProfile = medianProfile, p.slopeAngle = slopeAngle;
    p.beamDepth = beamDepth, p.beamWidth = beamWidth, p.pierHalfWidth = pierHalfWidth;
    p.textureFolder = RoadTextureFolder();
    RoadObjects objects;
    RoadWalkSections(sections, p, terrain, objects);
    // The walk is the last user of the terrain function, so the search can be closed before the
    // objects are written.
    search.Close();
    const int result = RoadWriteObjects(outputPath.c_str(), outputFolder ? outputFolder : "", p, objects);
    Reset();
    return result;
}

// Builds viaducts through the general motorway method and shares its stages and return value. The
// kind of each line still depends on its code, read from the field "Tipo"; without that field
// every line counts as "A".
int CGeometricAlgos::GraphicsCreateViaduct(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                                           COrbalDatasetInfo& datasetInfo, const char* outputName, double roadWidth,
                                           double splineStep, double clearance, const char* unusedTextureA,
                                           const char* barrierTexture, const char* panelTexture,
                                           const char* postTexture, const char* beamTexture, const char* deckTexture,
                                           const char* pierCapTexture, const char* pierTexture, double barrierHeight,
                                           double barrierWidth, double beamDepth, double beamWidth,
                                           double pierHalfWidth, double panelHeight, double panelGap,
                                           double postRadius, double, const char* idField)
{
    // Arguments this method lacks are fixed here: the median is 1.0 high with a half base of 0.3
    // and profile 0, the slope angle is 30.0, and the median takes the barrier texture. The
    // clearance, the first texture and the fixed image path go to parameters without a name, so
    // they have no effect.
    return GraphicsCreateAutostrada(tinMesh, meshType, outputFolder, datasetInfo, outputName, "Tipo", roadWidth,
                                    splineStep, clearance, unusedTextureA, barrierTexture, panelTexture, postTexture,
                                    barrierTexture, "C:\\Voroz.bmp", beamTexture, deckTexture, pierCapTexture,
                                    pierTexture, barrierHeight, barrierWidth, panelHeight, panelGap, postRadius, 1.0,
                                    0.3, 0, 30.0, beamDepth, beamWidth, pierHalfWidth, idField);
}
