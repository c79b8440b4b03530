// Shapefiles computed from a whole model: its triangles, contours, outline,
// elevation bands, heights on a regular grid, and heights given to the
// features of an existing shapefile. Element by element through one writer;
// lines and outlines are then cleaned and dissolved by the topology library.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "AdoException.h"
#include "AdoTypes.h"
#include "FileUtils.h"
#include "GeometryPredicates.h"
#include "Qzvector.h"
#include "ShapeWriterFast.h"
#include "ShapefileTarget.h"
#include "TinBuilder.h"
#include "TinCalculator.h"
#include "TinLine.h"
#include "TinMesh.h"

namespace {

enum : unsigned {
    kTextTrianglesTitle2D = 59,
    kTextTrianglesTitle3D = 60,
    kTextTriangles = 61,
    kTextContoursTitle = 62,
    kTextContours = 63,
    kTextBordersTitle = 64,
    kTextBorders = 65,
    kTextBandsTitle = 66,
    kTextBands = 67,
    kTextRegularTitle = 68,
    kTextRegular = 69,
    kTextExistingTitle = 70,
    kTextExisting2D = 71,
    kTextExisting3D = 72,
    kTextContoursCleaning = 73,
    kTextBordersCleaning = 74,
};

_ADO_FIELD makeField(const char* name, long type)
{
    _ADO_FIELD f;
    f.strName = name ? name : "";
    f.lType = type;
    f.lSize = 0;
    f.lAttributes = 2;  // nullable
    return f;
}

// Ends the open step and counts it in the macro.
void endStep(CTinMesh& mesh)
{
    mesh.AdvanceNotifyEnd();
    mesh.AdvanceNotifyMacro(1);
}

// Calls f(builder) for every element whose full TIN loads, rows outside;
// the step advances once per element either way.
template <class F>
void forEachElementTin(CTinMesh& mesh, F&& f)
{
    unsigned columns = 0, rows = 0;
    mesh.TinGetNumberElements(&columns, &rows);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < columns; ++c) {
            {
                CTinBuilder builder;
                if (builder.Load(mesh.GetPathAbsoluteFileElement(c, r, ".tin"))) f(builder);
            }
            mesh.AdvanceNotify(1);
        }
}

int elementCount(CTinMesh& mesh)
{
    unsigned columns = 0, rows = 0;
    mesh.TinGetNumberElements(&columns, &rows);
    const uint64_t n = static_cast<uint64_t>(columns) * rows;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

bool validInterval(double interval) { return std::isfinite(interval) && interval > 0.0; }

// The common frame of the exports through one writer: create the set, run
// the work (which closes the writer and answers whether the set was
// completed), catch everything. Database errors go to the error log. The
// progress macro the work opened is closed even after an exception.
template <class Work>
int runWriterExport(const char* file, CArray<_ADO_FIELD>& fields, EnumShapeType type, Work&& work)
{
    // Thread initialisation of the component runtime has no counterpart here.
    if (ShapefileTargetIsFolder(file)) return 0;
    CShapeWriterFast writer;
    int result = 0;
    try {
        if (!writer.BeginCreate(file, fields, type)) return 0;
        result = work(writer);
    } catch (CAdoException& e) {
        e.DumpError();
        result = 0;
    } catch (...) {
        result = 0;
    }
    return result;
}

// Progress bookkeeping that survives an exception: what was opened is
// closed when the export leaves.
class ProgressGuard {
public:
    explicit ProgressGuard(CTinMesh& mesh) : m_mesh(mesh) {}
    ~ProgressGuard()
    {
        if (m_step) m_mesh.AdvanceNotifyEnd();
        if (m_macro) m_mesh.AdvanceNotifyMacroClose();
    }
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;
    void Macro(int steps, unsigned title)
    {
        m_mesh.AdvanceNotifyMacroStart(steps, title);
        m_macro = true;
    }
    void Step(int total, unsigned title, unsigned text)
    {
        m_mesh.AdvanceNotifyStart(total, title, text);
        m_step = true;
    }
    void EndStep()
    {
        m_step = false;
        endStep(m_mesh);
    }
    void Close()
    {
        m_macro = false;
        m_mesh.AdvanceNotifyMacroClose();
    }

private:
    CTinMesh& m_mesh;
    bool m_step = false, m_macro = false;
};

// The geometry tolerance of the point tests set for a scope, restored on
// leaving it.
class ToleranceScope {
public:
    explicit ToleranceScope(double t) : m_saved(GetIntersectionTolerance()) { SetIntersectionTolerance(t); }
    ~ToleranceScope() { SetIntersectionTolerance(m_saved); }
    ToleranceScope(const ToleranceScope&) = delete;
    ToleranceScope& operator=(const ToleranceScope&) = delete;

private:
    double m_saved;
};

// The lines of every element in one list.
void appendLines(CTinLineArray& all, const CTinLineArray& lines)
{
    for (const CTinLine& line : lines) all.Add(line);
}

// Joins the pieces neighbouring elements end at their common side: ends of
// equal height within t become one line. Vertices within t of the one
// before them go, and a line whose ends meet is closed exactly. The
// geometry tolerance is restored on return.
bool joinAcrossElements(CTinLineArray& lines, double t)
{
    const ToleranceScope scope(t);
    const bool joined = JoinTinLines(lines) != 0;
    for (CTinLine& line : lines.vec()) {
        auto& X = line.m_X.vec();
        auto& Y = line.m_Y.vec();
        if (X.size() < 2 || X.size() != Y.size()) continue;
        size_t kept = 1;
        for (size_t k = 1; k < X.size(); ++k) {
            const bool last = k + 1 == X.size();
            if (PointsCoincide(X[kept - 1], Y[kept - 1], X[k], Y[k])) {
                // The last vertex stays where the line ends: the one before
                // it goes instead.
                if (!last || kept == 1) continue;
                --kept;
            }
            X[kept] = X[k], Y[kept] = Y[k];
            ++kept;
        }
        X.resize(kept), Y.resize(kept);
        if (kept > 2 && PointsCoincide(X.front(), Y.front(), X.back(), Y.back())) {
            X.back() = X.front();
            Y.back() = Y.front();
        }
    }
    return joined;
}

// Writes lines with their height in field (borders write theirs, 0, too).
void writeLines(CShapeWriterFast& writer, const CTinLineArray& lines, const char* field)
{
    CUIntArray parts;
    CArray<double> Z, M;
    CMap<CString, COleVariant> values;
    const CString name = field ? field : "";
    for (const CTinLine& line : lines) {
        if (line.m_X.GetSize() < 2) continue;
        parts.RemoveAll();
        parts.Add(static_cast<unsigned>(line.m_X.GetSize()));
        values.SetAt(name, COleVariant(line.m_Height));
        writer.WriteFeature(parts, const_cast<CArray<double>&>(line.m_X), const_cast<CArray<double>&>(line.m_Y), Z, M,
                            values);
    }
}

// The arcs that bound the elevation bands, noded without a general clean:
// the contours joined across the element sides, and the model's outline
// (the elements' border lines joined into rings) cut where the open
// contours end on it. Lines of one surface never cross, so these are the
// only nodes. False when the lines are not of that shape (an outline left
// open, an open contour end away from the outline, a contour touching the
// outline between its ends): the general clean takes over then.
bool nodeBandArcs(CTinLineArray& contours, CTinLineArray& borders, double t, CVelkArcs& arcs)
{
    const ToleranceScope scope(t);
    joinAcrossElements(contours, t);
    joinAcrossElements(borders, t);
    auto closed = [](const CTinLine& l) {
        const auto& X = l.m_X.vec();
        const auto& Y = l.m_Y.vec();
        return X.size() >= 4 && X.front() == X.back() && Y.front() == Y.back();
    };

    // The outline's segments in square cells about as large as the mean
    // segment (at most 256 a side, so that a long segment's box covers a
    // bounded number of cells), every segment in each cell its box (grown
    // by t) meets.
    struct Seg {
        int line, k;
    };
    double xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY, total = 0;
    size_t segments = 0;
    for (const CTinLine& b : borders) {
        if (b.m_X.GetSize() < 2) continue;
        if (!closed(b)) return false;
        const auto& X = b.m_X.vec();
        const auto& Y = b.m_Y.vec();
        for (size_t k = 0; k < X.size(); ++k) {
            if (!std::isfinite(X[k]) || !std::isfinite(Y[k])) return false;
            xmin = std::min(xmin, X[k]), xmax = std::max(xmax, X[k]);
            ymin = std::min(ymin, Y[k]), ymax = std::max(ymax, Y[k]);
            if (k + 1 < X.size()) total += std::hypot(X[k + 1] - X[k], Y[k + 1] - Y[k]), ++segments;
        }
    }
    if (segments == 0 || !std::isfinite(xmin) || !std::isfinite(ymin) || !std::isfinite(xmax) || !std::isfinite(ymax))
        return false;
    const double size = std::max({total / static_cast<double>(segments), 1000.0 * t,
                                  std::max(xmax - xmin, ymax - ymin) / 256.0});
    const int64_t columns = static_cast<int64_t>((xmax - xmin) / size) + 1;
    auto cellOf = [&](double x, double y) {
        const int64_t cx = std::clamp<int64_t>(static_cast<int64_t>((x - xmin) / size), 0, columns - 1);
        const int64_t cy = std::max<int64_t>(static_cast<int64_t>((y - ymin) / size), 0);
        return cy * columns + cx;
    };
    std::unordered_map<int64_t, std::vector<Seg>> cells;
    cells.reserve(segments * 2);
    for (int i = 0; i < borders.GetSize(); ++i) {
        const auto& X = borders[i].m_X.vec();
        const auto& Y = borders[i].m_Y.vec();
        for (size_t k = 0; k + 1 < X.size(); ++k) {
            const double x0 = std::min(X[k], X[k + 1]) - t, x1 = std::max(X[k], X[k + 1]) + t;
            const double y0 = std::min(Y[k], Y[k + 1]) - t, y1 = std::max(Y[k], Y[k + 1]) + t;
            const int64_t a = cellOf(x0, y0), b = cellOf(x1, y1);
            for (int64_t cy = a / columns; cy <= b / columns; ++cy)
                for (int64_t cx = a % columns; cx <= b % columns; ++cx)
                    cells[cy * columns + cx].push_back({i, static_cast<int>(k)});
        }
    }
    // The outline segment within t of a point: its line, segment and the
    // position along it (0 and 1 at its vertices), or line -1.
    struct Hit {
        int line = -1, k = 0;
        double u = 0;
    };
    auto find = [&](double x, double y) {
        Hit best;
        double bestD = t;
        if (!std::isfinite(x) || !std::isfinite(y)) return best;
        const auto it = cells.find(cellOf(x, y));
        if (it == cells.end()) return best;
        for (const Seg& sg : it->second) {
            const auto& X = borders[sg.line].m_X.vec();
            const auto& Y = borders[sg.line].m_Y.vec();
            const double ax = X[static_cast<size_t>(sg.k)], ay = Y[static_cast<size_t>(sg.k)];
            const double dx = X[static_cast<size_t>(sg.k) + 1] - ax, dy = Y[static_cast<size_t>(sg.k) + 1] - ay;
            const double l2 = dx * dx + dy * dy;
            const double u = l2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / l2, 0.0, 1.0) : 0.0;
            const double d = std::hypot(x - ax - u * dx, y - ay - u * dy);
            if (d <= bestD) bestD = d, best = {sg.line, sg.k, u};
        }
        return best;
    };

    // Where the open contours end on the outline.
    struct Cut {
        int k;
        double u, x, y;
    };
    std::vector<std::vector<Cut>> cuts(static_cast<size_t>(borders.GetSize()));
    for (CTinLine& c : contours.vec()) {
        auto& X = c.m_X.vec();
        auto& Y = c.m_Y.vec();
        if (X.size() < 2) continue;
        const bool ring = X.front() == X.back() && Y.front() == Y.back();
        for (size_t k = ring ? 0 : 1; k + (ring ? 0 : 1) < X.size(); ++k)
            if (find(X[k], Y[k]).line >= 0) return false;
        if (ring) continue;
        for (size_t k : {size_t{0}, X.size() - 1}) {
            const Hit h = find(X[k], Y[k]);
            if (h.line < 0) return false;
            const auto& BX = borders[h.line].m_X.vec();
            const auto& BY = borders[h.line].m_Y.vec();
            const size_t v = static_cast<size_t>(h.k);
            // An end at an outline vertex takes the vertex's coordinates.
            if (PointsCoincide(X[k], Y[k], BX[v], BY[v])) X[k] = BX[v], Y[k] = BY[v];
            else if (PointsCoincide(X[k], Y[k], BX[v + 1], BY[v + 1])) X[k] = BX[v + 1], Y[k] = BY[v + 1];
            cuts[static_cast<size_t>(h.line)].push_back({h.k, h.u, X[k], Y[k]});
        }
    }

    CUIntArray counts;
    counts.SetSize(1);
    CArray<double> PX, PY;
    auto add = [&](const std::vector<double>& X, const std::vector<double>& Y) {
        if (X.size() < 2) return;
        PX.vec() = X, PY.vec() = Y;
        counts[0] = static_cast<unsigned>(X.size());
        arcs.Add(PX, PY, counts);
    };
    for (const CTinLine& c : contours) add(c.m_X.vec(), c.m_Y.vec());
    for (int i = 0; i < borders.GetSize(); ++i) {
        const auto& X = borders[i].m_X.vec();
        const auto& Y = borders[i].m_Y.vec();
        if (X.size() < 2) continue;
        std::vector<Cut>& at = cuts[static_cast<size_t>(i)];
        if (at.empty()) {
            add(X, Y);
            continue;
        }
        std::sort(at.begin(), at.end(),
                  [](const Cut& a, const Cut& b) { return a.k < b.k || (a.k == b.k && a.u < b.u); });
        // The ring with the cut points in it, and where each cut lies.
        std::vector<double> RX, RY;
        std::vector<size_t> nodes;
        RX.reserve(X.size() + at.size()), RY.reserve(X.size() + at.size());
        size_t next = 0;
        for (size_t k = 0; k + 1 < X.size(); ++k) {
            RX.push_back(X[k]), RY.push_back(Y[k]);
            for (; next < at.size() && at[next].k == static_cast<int>(k); ++next) {
                const Cut& c = at[next];
                if (c.x == RX.back() && c.y == RY.back()) {
                    nodes.push_back(RX.size() - 1);
                } else if (c.x == X[k + 1] && c.y == Y[k + 1]) {
                    // Lands on the next vertex, which comes next.
                    nodes.push_back(RX.size());
                } else {
                    RX.push_back(c.x), RY.push_back(c.y);
                    nodes.push_back(RX.size() - 1);
                }
            }
        }
        const size_t n = RX.size();  // the ring without its closing vertex
        for (size_t& v : nodes) v %= n;
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        for (size_t j = 0; j < nodes.size(); ++j) {
            const size_t from = nodes[j], to = nodes[(j + 1) % nodes.size()];
            std::vector<double> AX, AY;
            size_t v = from;
            do {
                AX.push_back(RX[v]), AY.push_back(RY[v]);
                v = (v + 1) % n;
            } while (v != to);
            AX.push_back(RX[to]), AY.push_back(RY[to]);
            add(AX, AY);
        }
    }
    return true;
}

// Clean, dissolve by field and snap of the lines written to file, as the
// contour and band exports run them; false when the file cannot be read
// back (the lines stay as written). snapped, when given, counts what the
// snap moved.
bool cleanLines(CTinMesh& mesh, CVelkArcs& arcs, const char* file, const char* field, double t,
                int* snapped = nullptr)
{
    if (!arcs.LoadFromShape(file)) return false;
    arcs.SetAdvanceNotifier(mesh.GetAdvanceNotifier());
    arcs.Clean(t, 1);
    mesh.AdvanceNotifyMacro(1);
    arcs.DissolveAttribute(field, t);
    mesh.AdvanceNotifyMacro(1);
    int moved = 0;
    arcs.AutoSnapDangles(std::min(t * 100.0, 1.0), &moved);
    if (snapped) *snapped = moved;
    mesh.AdvanceNotifyMacro(1);
    return true;
}

// The rework of a completed set by the topology library (work(saving)
// answers the result and sets saving before it rewrites the file). A
// failure before the rewrite leaves the set as the writer completed it, so
// the export still answers 1; once the rewrite has begun the set may be
// neither, and the answer is 0. Database errors go to the error log.
template <class Work>
int afterCompletion(Work&& work)
{
    bool saving = false;
    try {
        return work(saving);
    } catch (CAdoException& e) {
        e.DumpError();
    } catch (...) {
    }
    return saving ? 0 : 1;
}

}  // namespace

int CTinCalculator::ExportTrianglesShapefile2D(CTinMesh& mesh, const char* file, const char* minHeightField,
                                               const char* midHeightField, const char* maxHeightField,
                                               const char* slopeField, const char* aspectField)
{
    if (!mesh.TinIsOpen()) return 0;
    if (!minHeightField || !midHeightField || !maxHeightField || !slopeField || !aspectField) return 0;
    CArray<_ADO_FIELD> fields;
    for (const char* name : {minHeightField, midHeightField, maxHeightField, slopeField, aspectField})
        fields.Add(makeField(name, 5));
    return runWriterExport(file, fields, SHP_POLYGON, [&](CShapeWriterFast& writer) {
        ProgressGuard progress(mesh);
        progress.Macro(1, kTextTrianglesTitle2D);
        progress.Step(elementCount(mesh), kTextTrianglesTitle2D, kTextTriangles);
        forEachElementTin(mesh, [&](CTinBuilder& builder) {
            builder.TrianglesToShapefileWriter2D(writer, minHeightField, midHeightField, maxHeightField, slopeField,
                                                 aspectField);
        });
        const int done = writer.EndCreate() == 1 ? 1 : 0;
        progress.EndStep();
        progress.Close();
        return done;
    });
}

int CTinCalculator::ExportTrianglesShapefile3D(CTinMesh& mesh, const char* file)
{
    if (!mesh.TinIsOpen()) return 0;
    CArray<_ADO_FIELD> fields;
    fields.Add(makeField("ID", 3));
    return runWriterExport(file, fields, SHP_POLYGON_Z, [&](CShapeWriterFast& writer) {
        ProgressGuard progress(mesh);
        progress.Macro(1, kTextTrianglesTitle3D);
        progress.Step(elementCount(mesh), kTextTrianglesTitle3D, kTextTriangles);
        // One numbering for the whole model.
        int nextId = 1;
        forEachElementTin(mesh, [&](CTinBuilder& builder) { builder.TrianglesToShapefileWriter3D(writer, "ID", nextId); });
        const int done = writer.EndCreate() == 1 ? 1 : 0;
        progress.EndStep();
        progress.Close();
        return done;
    });
}

int CTinCalculator::ExportContoursShapefile2D(CTinMesh& mesh, double interval, const char* file,
                                              const char* heightField)
{
    if (!mesh.TinIsOpen() || !heightField) return 0;
    // No level can be laid at such an interval: refused before any file.
    if (!validInterval(interval)) return 0;
    CArray<_ADO_FIELD> fields;
    fields.Add(makeField(heightField, 5));
    const double t = m_dTolerance;
    return runWriterExport(file, fields, SHP_POLYLINE, [&](CShapeWriterFast& writer) {
        ProgressGuard progress(mesh);
        progress.Macro(5, kTextContoursTitle);
        progress.Step(elementCount(mesh), kTextContoursTitle, kTextContours);
        CTinLineArray lines;
        forEachElementTin(mesh, [&](CTinBuilder& builder) {
            builder.ContoursCalculate(interval, 0.0);
            appendLines(lines, builder.GetContours());
        });
        progress.EndStep();

        // The lines of neighbouring elements meet at the element sides:
        // pieces of one height that meet end to end become one line. Inside
        // an element the builder has joined them already, and lines of a
        // model's surface never cross, so nothing else needs cleaning.
        progress.Step(100, kTextContoursTitle, kTextContoursCleaning);
        joinAcrossElements(lines, t);
        mesh.AdvanceNotifyMacro(1);
        writeLines(writer, lines, heightField);
        mesh.AdvanceNotifyMacro(1);
        const int written = writer.EndCreate() == 1 ? 1 : 0;
        mesh.AdvanceNotifyMacro(1);
        progress.EndStep();
        progress.Close();
        return written;
    });
}

int CTinCalculator::ExportElevationBandsShapefile2D(CTinMesh& mesh, MeshType type, double interval, const char* file,
                                                    const char* field)
{
    if (!mesh.TinIsOpen() || !field) return 0;
    if (!validInterval(interval)) return 0;
    CArray<_ADO_FIELD> fields;
    fields.Add(makeField(field, 5));
    const double t = m_dTolerance;
    return runWriterExport(file, fields, SHP_POLYLINE, [&](CShapeWriterFast& writer) {
        ProgressGuard progress(mesh);
        progress.Macro(9, kTextBandsTitle);
        progress.Step(elementCount(mesh), kTextBandsTitle, kTextContours);
        // Contours halfway between the multiples of the interval bound the
        // bands; the borders close them at the model's outline.
        CTinLineArray contours, borders;
        forEachElementTin(mesh, [&](CTinBuilder& builder) {
            builder.ContoursCalculate(interval, interval * 0.5);
            builder.ContoursToShapefileWriter(writer, field);
            appendLines(contours, builder.GetContours());
        });
        progress.EndStep();
        progress.Step(elementCount(mesh), kTextBandsTitle, kTextBorders);
        // Border lines carry only "ID", which this file has no field for.
        forEachElementTin(mesh, [&](CTinBuilder& builder) {
            builder.BordersCalculate(&mesh.GetSearch(), type);
            builder.BordersToShapefileWriter(writer);
            appendLines(borders, builder.GetBorders());
        });
        const int written = writer.EndCreate() == 1 ? 1 : 0;
        progress.EndStep();
        if (!written) return 0;

        progress.Step(100, kTextBandsTitle, kTextBands);
        const int result = afterCompletion([&](bool& saving) {
            // The polygons keep a pointer to their label points: the points
            // are made first and go last.
            CVelkPoints labels;
            CVelkPolygons polygons;
            polygons.SetAdvanceNotifier(mesh.GetAdvanceNotifier());
            CVelkArcs arcs;
            if (nodeBandArcs(contours, borders, t, arcs)) {
                contours.RemoveAll();
                borders.RemoveAll();
                mesh.AdvanceNotifyMacro(3);
                polygons.BuildFromCleanArcs(&arcs, &labels, t, 1);
            } else {
                // Arcs the clean has noded and the snap left alone are built
                // as they are; a clean after a snap nodes the moved ends
                // first.
                contours.RemoveAll();
                borders.RemoveAll();
                arcs.RemoveAll();
                int snapped = 0;
                if (!cleanLines(mesh, arcs, file, field, t, &snapped)) return 1;
                if (snapped == 0) polygons.BuildFromCleanArcs(&arcs, &labels, t, 1);
                else polygons.Clean(&arcs, &labels, t, 0, 1);
            }
            mesh.AdvanceNotifyMacro(1);

            // Each band gets the middle height of its band: the model height
            // at its label point rounded to the nearest multiple of the
            // interval.
            auto bandValue = [&](int i, char (&text)[64]) {
                double x = 0, y = 0, z = 0;
                labels.ReadCoords(i, &x, &y);
                const bool onModel = mesh.TinEvaluate(type, x, y, &z) != 0;
                if (!onModel) z = 0.0;
                const double value = std::floor((z + interval * 0.49999999999999) / interval) * interval;
                std::snprintf(text, sizeof text, "%.20G", value);
                return onModel;
            };
            char text[64];
            if (labels.GetSize() == polygons.GetSize()) {
                // Every band made its own label point, in the bands' order:
                // the value goes straight to the band.
                // A face whose label point is off the model is a hole the
                // outline rings enclose (an erased area): no band.
                polygons.RemoveAllAttributes();
                polygons.AddAttribute(field, 1, 15, 6);
                std::vector<int> holes;
                for (int i = 0; i < polygons.GetSize(); ++i) {
                    if (!bandValue(i, text)) holes.push_back(i);
                    polygons.SetAttributeValue(i, 0, text);
                }
                for (auto it = holes.rbegin(); it != holes.rend(); ++it) polygons.Remove(*it);
                mesh.AdvanceNotifyMacro(1);
            } else {
                labels.RemoveAllAttributes();
                labels.AddAttribute(field, 1, 15, 6);
                for (int i = 0; i < labels.GetSize(); ++i) {
                    bandValue(i, text);
                    labels.SetAttributeValue(i, 0, text);
                }
                mesh.AdvanceNotifyMacro(1);
                polygons.Clean(&arcs, &labels, t, 0, 1);
            }
            mesh.AdvanceNotifyMacro(1);
            saving = true;
            return polygons.SaveToShape(file) ? 1 : 0;
        });
        progress.EndStep();
        progress.Close();
        return result;
    });
}

int CTinCalculator::ExportBordersShapefile2D(CTinMesh& mesh, const char* file)
{
    if (!mesh.TinIsOpen()) return 0;
    CVelkPolygons polygons;
    mesh.AdvanceNotifyMacroStart(2, kTextBordersTitle);
    mesh.AdvanceNotifyStart(elementCount(mesh), kTextBordersTitle, kTextBorders);
    unsigned columns = 0, rows = 0;
    mesh.TinGetNumberElements(&columns, &rows);
    for (unsigned c = 0; c < columns; ++c)
        for (unsigned r = 0; r < rows; ++r) {
            CPoint3DArray points;
            CTriangleArray triangles;
            if (mesh.TinGetPointsAndTriangles(static_cast<int>(c), static_cast<int>(r), points, triangles)) {
                // The element's outline is the union of its triangles; it is
                // built from the edges only one triangle uses rather than by
                // dissolving every triangle, which takes minutes on elements
                // of a hundred thousand triangles. Merging as the elements
                // come keeps outlines in the collection.
                CTinBuilder builder;
                CVelkPolygons outline;
                if (builder.Load(points, &triangles, mesh.GetTolerance()) && builder.FindPolygonsBorder(outline)) {
                    CArray<double> X, Y;
                    CUIntArray counts;
                    for (int i = 0; i < outline.GetSize(); ++i)
                        if (outline.Read(i, X, Y, counts)) polygons.Add(X, Y, counts);
                    polygons.DissolveAlways(1e-6);
                }
            }
            mesh.AdvanceNotify(1);
        }
    endStep(mesh);
    mesh.AdvanceNotifyStart(100, kTextBordersTitle, kTextBordersCleaning);
    int result = 0;
    if (polygons.GetSize() > 0) {
        polygons.SetAdvanceNotifier(mesh.GetAdvanceNotifier());
        polygons.DissolveAlways(1e-6);
        result = polygons.SaveToShape(file);
    }
    endStep(mesh);
    mesh.AdvanceNotifyMacroClose();
    return result;
}

int CTinCalculator::ExportBordersShapefile3D(CTinMesh& mesh, const char* file)
{
    if (!mesh.TinIsOpen()) return 0;
    CVelkPolygons polygons;
    polygons.AddZ();
    mesh.AdvanceNotifyMacroStart(2, kTextBordersTitle);
    mesh.AdvanceNotifyStart(elementCount(mesh), kTextBordersTitle, kTextBorders);
    unsigned columns = 0, rows = 0;
    mesh.TinGetNumberElements(&columns, &rows);
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < columns; ++c) {
            // The most simplified level the element has: fewer edges to
            // outline, the same outline.
            CString path;
            bool found = false;
            for (int level : {2, 1}) {
                if (mesh.TinGetPathFileElementStrip(c, r, path, level, true) && FileExists(path)) {
                    found = true;
                    break;
                }
            }
            if (!found) found = mesh.TinGetPathFileElement(c, r, path, true) && FileExists(path);
            if (!found) continue;
            CTinBuilder builder;
            if (builder.Load(path)) {
                CVelkPolygons outline;
                if (builder.FindPolygonsBorder(outline)) polygons.Add(&outline);
            }
            mesh.AdvanceNotify(1);
        }
    endStep(mesh);
    mesh.AdvanceNotifyStart(100, kTextBordersTitle, kTextBordersCleaning);
    int result = 0;
    if (polygons.GetSize() > 0) {
        polygons.SetAdvanceNotifier(mesh.GetAdvanceNotifier());
        polygons.DissolveAlways(1e-6);
        result = polygons.SaveToShape(file);
    }
    endStep(mesh);
    mesh.AdvanceNotifyMacroClose();
    return result;
}

namespace {

// The first multiple of step not below low.
double firstMultiple(double low, double step)
{
    double v = std::trunc(low / step) * step;
    while (v > low) v -= step;
    while (v < low) v += step;
    return v;
}

bool validStep(double step) { return std::isfinite(step) && step > 0.0; }

}  // namespace

// The regular grid of both point exports; with3D: the height is the point's
// Z and "ID" is 0, else the height goes into field.
static int exportRegular(CTinMesh& mesh, MeshType type, double stepX, double stepY, const char* file,
                         const char* field, bool with3D)
{
    if (!mesh.TinIsOpen() || !validStep(stepX) || !validStep(stepY)) return 0;
    double xmin, ymin, zmin, xmax, ymax, zmax;
    if (!mesh.TinGetBounds(&xmin, &ymin, &zmin, &xmax, &ymax, &zmax)) return 0;
    const double x0 = firstMultiple(xmin, stepX), y0 = firstMultiple(ymin, stepY);
    // Columns and rows counted up front; a grid too fine to be counted in
    // the writer's record numbers would never end.
    const double columns = std::floor((xmax - x0) / stepX) + 1, rows = std::floor((ymax - y0) / stepY) + 1;
    if (!(columns >= 0 && rows >= 0) || columns * rows > static_cast<double>(INT_MAX)) return 0;
    const double unitsX = std::trunc((xmax - xmin) / stepX), unitsY = std::trunc((ymax - ymin) / stepY);
    const int units = static_cast<int>(std::min(unitsX * unitsY, static_cast<double>(INT_MAX)));

    CArray<_ADO_FIELD> fields;
    fields.Add(makeField(with3D ? "ID" : field, with3D ? 3 : 5));
    return runWriterExport(file, fields, with3D ? SHP_POINT_Z : SHP_POINT, [&](CShapeWriterFast& writer) {
        ProgressGuard progress(mesh);
        progress.Macro(1, kTextRegularTitle);
        progress.Step(units, kTextRegularTitle, kTextRegular);
        CUIntArray parts;
        parts.Add(1);
        CArray<double> X, Y, Z, M;
        X.SetSize(1), Y.SetSize(1);
        if (with3D) Z.SetSize(1);
        CMap<CString, COleVariant> values;
        if (with3D) values.SetAt("ID", COleVariant(static_cast<int32_t>(0)));
        const CString name = field ? field : "";
        // Each coordinate is a multiple of its step, not a sum of steps.
        for (long long i = 0; i < static_cast<long long>(columns); ++i) {
            const double x = x0 + static_cast<double>(i) * stepX;
            if (x > xmax) break;
            for (long long j = 0; j < static_cast<long long>(rows); ++j) {
                const double y = y0 + static_cast<double>(j) * stepY;
                if (y > ymax) break;
                double z = 0.0;
                if (!mesh.TinEvaluate(type, x, y, &z)) z = 0.0;
                X[0] = x, Y[0] = y;
                if (with3D) Z[0] = z;
                else values.SetAt(name, COleVariant(z));
                writer.WriteFeature(parts, X, Y, Z, M, values);
                mesh.AdvanceNotify(1);
            }
        }
        const int done = writer.EndCreate() == 1 ? 1 : 0;
        progress.EndStep();
        progress.Close();
        return done;
    });
}

int CTinCalculator::ExportElevationsRegularShapefile2D(CTinMesh& mesh, MeshType type, double stepX, double stepY,
                                                       const char* file, const char* field)
{
    if (!field) return 0;
    return exportRegular(mesh, type, stepX, stepY, file, field, false);
}

int CTinCalculator::ExportElevationsRegularShapefile3D(CTinMesh& mesh, MeshType type, double stepX, double stepY,
                                                       const char* file)
{
    return exportRegular(mesh, type, stepX, stepY, file, nullptr, true);
}

int CTinCalculator::ExportElevationsExistingShapefile2D(CTinMesh& mesh, MeshType type, const char* shapefile,
                                                        const char* field)
{
    return RewriteExistingShapefile(mesh, type, shapefile, TINCALC_WORK_MEAN_HEIGHT, 0.0, field, kTextExistingTitle,
                                    kTextExisting2D);
}

int CTinCalculator::ExportElevationsExistingShapefile3D(CTinMesh& mesh, MeshType type, const char* shapefile)
{
    return RewriteExistingShapefile(mesh, type, shapefile, TINCALC_WORK_VERTEX_HEIGHT, 0.0, nullptr,
                                    kTextExistingTitle, kTextExisting3D);
}
