// Shapefiles computed from a whole model: its triangles, contours, outline,
// elevation bands, heights on a regular grid, and heights given to the
// features of an existing shapefile. Element by element through one writer;
// lines and outlines are then cleaned and dissolved by the topology library.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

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
    const double saved = GetIntersectionTolerance();
    SetIntersectionTolerance(t);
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
    SetIntersectionTolerance(saved);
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
        forEachElementTin(mesh, [&](CTinBuilder& builder) {
            builder.ContoursCalculate(interval, interval * 0.5);
            builder.ContoursToShapefileWriter(writer, field);
        });
        progress.EndStep();
        progress.Step(elementCount(mesh), kTextBandsTitle, kTextBorders);
        // Border lines carry only "ID", which this file has no field for.
        forEachElementTin(mesh, [&](CTinBuilder& builder) {
            builder.BordersCalculate(&mesh.GetSearch(), type);
            builder.BordersToShapefileWriter(writer);
        });
        const int written = writer.EndCreate() == 1 ? 1 : 0;
        progress.EndStep();
        if (!written) return 0;

        progress.Step(100, kTextBandsTitle, kTextBands);
        const int result = afterCompletion([&](bool& saving) {
            CVelkArcs arcs;
            int snapped = 0;
            if (!cleanLines(mesh, arcs, file, field, t, &snapped)) return 1;
            // The polygons keep a pointer to their label points: the points
            // are made first and go last. Arcs the clean has noded and the
            // snap left alone are built as they are; a clean after a snap
            // nodes the moved ends first.
            CVelkPoints labels;
            CVelkPolygons polygons;
            polygons.SetAdvanceNotifier(mesh.GetAdvanceNotifier());
            if (snapped == 0) polygons.BuildFromCleanArcs(&arcs, &labels, t, 1);
            else polygons.Clean(&arcs, &labels, t, 0, 1);
            mesh.AdvanceNotifyMacro(1);

            // Each band gets the middle height of its band: the model height
            // at its label point rounded to the nearest multiple of the
            // interval.
            auto bandValue = [&](int i, char (&text)[64]) {
                double x = 0, y = 0, z = 0;
                labels.ReadCoords(i, &x, &y);
                if (!mesh.TinEvaluate(type, x, y, &z)) z = 0.0;
                const double value = std::floor((z + interval * 0.49999999999999) / interval) * interval;
                std::snprintf(text, sizeof text, "%.20G", value);
            };
            char text[64];
            if (labels.GetSize() == polygons.GetSize()) {
                // Every band made its own label point, in the bands' order:
                // the value goes straight to the band.
                polygons.RemoveAllAttributes();
                polygons.AddAttribute(field, 1, 15, 6);
                for (int i = 0; i < polygons.GetSize(); ++i) {
                    bandValue(i, text);
                    polygons.SetAttributeValue(i, 0, text);
                }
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
