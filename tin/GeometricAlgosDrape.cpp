// Drapes: the collected features cut along the triangles of every element
// they meet and written per element and level with the terrain's heights.
#include <cstdio>
#include <memory>
#include <string>

#include "AdoException.h"
#include "FileUtils.h"
#include "GeometricAlgos.h"
#include "GraphicsFileWriter.h"
#include "OrbalDataset.h"
#include "Qztin2ResourceState.h"
#include "TinMesh.h"
#include "Triangle3D.h"

namespace {

// Chosen in DrapeSaveElements and handed to the progress notifications. The title serves both the
// outer and the inner progress step.
enum : unsigned {
    IDS_DRAPE_ARCS_TITLE = 82,
    IDS_DRAPE_POLYGONS_TITLE = 84,
    IDS_DRAPE_ARCS_TEXT = 85,
    IDS_DRAPE_POLYGONS_TEXT = 87,
};

// Indexed by level, 0 to 2, in the same order as the flags arrays of the save methods.
const char* const kLevelExtensions[3] = {".vec", ".ve1", ".ve2"};

// The element's triangles of each level as one polygon per triangle, made
// when a feature first needs them.
class ElementLevels {
public:
    // Keeps a reference to the element, so the element must outlive this object. The name stays
    // empty when there is no mesh, no path or an unacceptable name, and callers must test HasName
    // before they ask for a level path.
    ElementLevels(CTinElement& element, const char* folder) : m_element(element), m_folder(folder)
    {
        unsigned column = 0, row = 0;
        element.GetCoordinate(&column, &row);
        CString path;
        CTinMesh* mesh = element.GetTinMesh();
        if (mesh && mesh->TinGetPathFileElement(column, row, path, false)) {
            const std::string name = path.str();
            // Only a plain file name: a path from the model file must not
            // lead the level files out of the drape folder.
            if (!name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos)
                m_name = name;
        }
    }

    bool HasName() const { return !m_name.empty(); }

    // Puts the element's file name into the drape folder with the extension of the level. The
    // level is used as an index without a check, so it must be 0, 1 or 2.
    CString LevelPath(int level) const
    {
        CString p;
        p.Format("%s/%s", m_folder.c_str(), ReplaceFileExtension(m_name.c_str(), kLevelExtensions[level]).c_str());
        return p;
    }

    // Converts the triangles of a level on first use and keeps them, because every feature that
    // meets the element is cut by the same set. The reference stays valid as long as this object
    // lives. Any level other than 0 or 1 selects the TS2 data, but the cache has only three slots.
    CVelkPolygons& Triangles(int level)
    {
        if (!m_triangles[level]) {
            m_triangles[level] = std::make_unique<CVelkPolygons>();
            CPoint3DArray& p = level == 0 ? m_element.GetTINPoints()
                               : level == 1 ? m_element.GetTS1Points()
                                            : m_element.GetTS2Points();
            CTriangleArray& t = level == 0 ? m_element.GetTINTriangles()
                                : level == 1 ? m_element.GetTS1Triangles()
                                             : m_element.GetTS2Triangles();
            m_triangles[level]->AddTriangles(p, t);
        }
        return *m_triangles[level];
    }

    // The plane height of the level's triangle under each vertex plus the
    // offset; 0 (no offset) where there is none.
    void Heights(int level, CArray<double>& x, CArray<double>& y, double offset, CArray<double>& z) const
    {
        // z takes its size from x, and y is read at the same indices, so y must be at least as
        // long as x.
        z.SetSize(x.GetSize());
        for (int i = 0; i < x.GetSize(); ++i) {
            CTriangle3D t;
            z[i] = m_element.Search(level, x[i], y[i], t) ? t.Evaluate(x[i], y[i]) + offset : 0.0;
        }
    }

private:
    CTinElement& m_element;
    std::string m_folder, m_name;
    std::unique_ptr<CVelkPolygons> m_triangles[3];
};

void writeColor(CGraphicsFileWriter& w, const CDrapeObjectInfo& r)
{
    w.WriteColor(r.m_Color[0], r.m_Color[1], r.m_Color[2], r.m_Color[3]);
}

bool openLevel(CGraphicsFileWriter& w, const CString& path)
{
    return w.Open(path.c_str(), TRUE, FALSE, TRUE, FALSE, FALSE) != 0;
}

// One polygon collection (a shrunk polygon or a ribbon) per level: cut by the
// triangles, triangulated piece by piece with heights, one triangle set.
void writeAreaLevels(ElementLevels& levels, CVelkPolygons& area, const CDrapeObjectInfo& r, int id, double offset,
                     const int flags[3])
{
    // The levels are independent of each other. One that is switched off, meets no triangle or
    // cannot be opened is passed over, and the others are still written.
    for (int L = 0; L < 3; ++L) {
        if (!flags[L]) continue;
        CVelkPolygons pieces;
        // After the cut each piece lies within one terrain triangle, so the plane heights at its
        // vertices put all of it on the surface. An uncut polygon would bridge valleys and pass
        // through ridges.
        pieces.GeometricIntersect(&area, &levels.Triangles(L), 1e-6);
        // Tested before the file is opened, so a feature whose box meets the element but whose
        // shape does not leaves the level file alone.
        if (pieces.GetSize() == 0) continue;
        CGraphicsFileWriter w;
        if (!openLevel(w, levels.LevelPath(L))) continue;
        writeColor(w, r);
        CDrapeMesh mesh;
        for (int k = 0; k < pieces.GetSize(); ++k) {
            CArray<double> x, y, z;
            CUIntArray parts;
            if (!pieces.Read(k, x, y, parts)) continue;
            // The heights must be ready before the triangulation, which takes them in along with x
            // and y.
            levels.Heights(L, x, y, offset, z);
            CPoint3DArray p;
            CTriangleArray t;
            // A piece that cannot be triangulated is left out. The others gather in one mesh, so
            // the feature is written as a single set under its id.
            if (CGeometricAlgos::TriangulatePolygon(parts, x, y, z, p, t)) mesh.Append(p, t);
        }
        w.WriteTriSet(mesh.m_MeshPoints, mesh.m_MeshTriangles, id);
        w.Close();
    }
}

}  // namespace

// Writes the collected arcs that meet one element, either as draped lines or as ribbons. It
// returns 0 only when the element has no mesh, extent or usable name; features passed over on the
// way do not change the result of 1.
int CGeometricAlgos::DrapeSaveArcOnBlob(CTinElement& element, const char* folder, int level0, int level1, int level2)
{
    double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
    unsigned column = 0, row = 0;
    element.GetCoordinate(&column, &row);
    if (!element.GetTinMesh() ||
        !element.GetTinMesh()->TinGetExtentElement(column, row, &xmin, &ymin, &zmin, &xmax, &ymax, &zmax))
        return 0;
    ElementLevels levels(element, folder);
    if (!levels.HasName()) return 0;
    const int flags[3] = {level0, level1, level2};
    for (int i = 0; i < m_VelkArcs.GetSize(); ++i) {
        // A cheap box test against the element's extent, made before the vertices are read and the
        // costly cut is started.
        if (!m_VelkArcs.FastCheckIntersectsBox(i, xmin, ymin, xmax, ymax)) continue;
        CArray<double> x, y;
        CUIntArray parts;
        if (!m_VelkArcs.Read(i, x, y, parts)) continue;
        // Infos share the index of the arcs. Once the index runs past them no later arc can have
        // one either, so the loop ends instead of going on.
        if (i >= m_ArcInfos.GetSize()) break;
        const CDrapeObjectInfo r = m_ArcInfos[i];
        // A missing id becomes -1 and a missing offset 0, so short id or offset arrays do not stop
        // the drape.
        const int id = i < m_ArcIds.GetSize() ? m_ArcIds[i] : -1;
        const double offset = i < m_ArcOffsets.GetSize() ? m_ArcOffsets[i] : 0.0;
        // The width has two meanings: in line mode it is a drawing size, otherwise the real width
        // of a ribbon. An arc that is not drawn as a line and has no positive width produces
        // nothing.
        if (r.m_bAsLines) {
            CVelkArcs line;
            line.Add(x, y, parts);
            for (int L = 0; L < 3; ++L) {
                if (!flags[L]) continue;
                CVelkArcs pieces;
                // Cutting at the triangle edges gives the line a vertex at every crossing, so
                // between its vertices it follows the planes of the terrain.
                pieces.GeometricIntersect(&line, &levels.Triangles(L), 1e-6);
                if (pieces.GetSize() == 0) continue;
                CGraphicsFileWriter w;
                if (!openLevel(w, levels.LevelPath(L))) continue;
                writeColor(w, r);
                // The cast drops the fraction, so a width of 2.9 is written as 2.
                w.WriteLineSize(static_cast<int>(r.m_dWidth));
                // A pattern of 0, or a factor outside 1 to 256, leaves the line solid.
                const bool stipple = r.m_wStipplePattern != 0 && r.m_nStippleFactor >= 1 && r.m_nStippleFactor <= 256;
                // The cast keeps the 16 bits of the pattern but may change the sign: 0xF0F0 is
                // passed on as -3856.
                if (stipple) w.WriteLineStipple(r.m_nStippleFactor, static_cast<int16_t>(r.m_wStipplePattern));
                // Has to follow the cut and precede the loop, because it changes the collection
                // whose size and indices the loop uses. Heights are looked up afterwards for the
                // vertices that remain.
                pieces.DissolveAlways(1e-6);
                for (int k = 0; k < pieces.GetSize(); ++k) {
                    CArray<double> px, py, pz;
                    CUIntArray pp;
                    if (!pieces.Read(k, px, py, pp)) continue;
                    levels.Heights(L, px, py, offset, pz);
                    CPoint3DArray list;
                    for (int v = 0; v < px.GetSize(); ++v) list.Add(CPoint3D(px[v], py[v], pz[v]));
                    w.WriteLines(list, id);
                }
                // Puts the stipple back before closing, so that the pattern of this feature is not
                // left set for lines that follow.
                if (stipple) w.WriteLineStipple(1, 0);
                w.Close();
            }
        } else if (r.m_dWidth > 0) {
            CVelkArcs line;
            line.Add(x, y, parts);
            CVelkPolygons ribbon;
            // The buffer distance is half the width, as it applies to each side: a width of 3
            // extends 1.5 to the left and to the right. From here the ribbon is handled like any
            // polygon.
            ribbon.BufferFromArcs(&line, r.m_dWidth * 0.5, 25.0, 1e-6);
            writeAreaLevels(levels, ribbon, r, id, offset, flags);
        }
    }
    return 1;
}

// Follows the same steps and return rules as DrapeSaveArcOnBlob, but every feature is an area, so
// writeAreaLevels does all the cutting and writing.
int CGeometricAlgos::DrapeSavePolygonOnBlob(CTinElement& element, const char* folder, int level0, int level1,
                                            int level2)
{
    double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
    unsigned column = 0, row = 0;
    element.GetCoordinate(&column, &row);
    if (!element.GetTinMesh() ||
        !element.GetTinMesh()->TinGetExtentElement(column, row, &xmin, &ymin, &zmin, &xmax, &ymax, &zmax))
        return 0;
    ElementLevels levels(element, folder);
    if (!levels.HasName()) return 0;
    const int flags[3] = {level0, level1, level2};
    for (int i = 0; i < m_VelkPolygons.GetSize(); ++i) {
        if (!m_VelkPolygons.FastCheckIntersectsBox(i, xmin, ymin, xmax, ymax)) continue;
        CArray<double> x, y;
        CUIntArray parts;
        if (!m_VelkPolygons.Read(i, x, y, parts)) continue;
        if (i >= m_PolygonInfos.GetSize()) break;
        const CDrapeObjectInfo r = m_PolygonInfos[i];
        const int id = i < m_PolygonIds.GetSize() ? m_PolygonIds[i] : -1;
        const double offset = i < m_PolygonOffsets.GetSize() ? m_PolygonOffsets[i] : 0.0;
        CVelkPolygons area;
        area.Add(x, y, parts);
        // Pulls the boundary inwards by half the width: 4 moves it by 2. With a width of 0 or less
        // the polygon is draped as it is. If nothing is left of it, no piece is found and no file
        // is opened.
        if (r.m_dWidth > 0) area.Buffer(r.m_dWidth * 0.5, BufferShrink, 25.0, 1e-6);
        writeAreaLevels(levels, area, r, id, offset, flags);
    }
    return 1;
}

// Walks the element grid for either the arcs or the polygons. It returns 0 for a closed mesh or a
// folder that cannot be made; results of single elements do not count.
int CGeometricAlgos::DrapeSaveElements(CTinMesh& tinMesh, const char* folder, int level0, int level1, int level2,
                                       bool arcs)
{
    if (!tinMesh.TinIsOpen()) return 0;
    // Nothing collected counts as success, and it returns before the folder or any progress
    // display is created.
    if ((arcs ? m_VelkArcs.GetSize() : m_VelkPolygons.GetSize()) == 0) return 1;
    if (!FolderExists(folder) && !CreateFolderTree(folder)) return 0;
    // Declared ahead of the first notification and destroyed on return, so it is in place during
    // all the progress calls below.
    CQztin2ResourceState resources;
    const unsigned title = arcs ? IDS_DRAPE_ARCS_TITLE : IDS_DRAPE_POLYGONS_TITLE;
    const unsigned text = arcs ? IDS_DRAPE_ARCS_TEXT : IDS_DRAPE_POLYGONS_TEXT;
    unsigned columns = 0, rows = 0;
    tinMesh.TinGetNumberElements(&columns, &rows);
    tinMesh.AdvanceNotifyMacroStart(1, title);
    tinMesh.AdvanceNotifyStart(static_cast<int>(columns * rows), title, text);
    for (unsigned row = 0; row < rows; ++row)
        for (unsigned column = 0; column < columns; ++column) {
            // Left unset on purpose of speed is not assumed here: the values are read only after
            // the extent call has succeeded.
            double xmin, ymin, zmin, xmax, ymax, zmax;
            if (tinMesh.TinGetExtentElement(column, row, &xmin, &ymin, &zmin, &xmax, &ymax, &zmax)) {
                const bool meets = arcs ? m_VelkArcs.FastCheckIntersectsBox(xmin, ymin, xmax, ymax) != 0
                                        : m_VelkPolygons.FastCheckIntersectsBox(xmin, ymin, xmax, ymax) != 0;
                if (meets) {
                    // Built only for grid cells whose box meets some feature and released at the
                    // end of the step, so at most one element is held by this loop at a time.
                    CTinElement element(&tinMesh, column, row, 1);
                    if (arcs) DrapeSaveArcOnBlob(element, folder, level0, level1, level2);
                    else DrapeSavePolygonOnBlob(element, folder, level0, level1, level2);
                }
            }
            // Called for skipped cells as well, since the total was announced as columns * rows: a
            // 40 by 30 grid needs all 1200 steps.
            tinMesh.AdvanceNotify(1);
        }
    tinMesh.AdvanceNotifyEnd();
    tinMesh.AdvanceNotifyMacro(1);
    tinMesh.AdvanceNotifyMacroClose();
    return 1;
}

int CGeometricAlgos::DrapeSaveArc(CTinMesh& tinMesh, const char* folder, int level0, int level1, int level2)
{
    return DrapeSaveElements(tinMesh, folder, level0, level1, level2, true);
}

int CGeometricAlgos::DrapeSavePolygon(CTinMesh& tinMesh, const char* folder, int level0, int level1, int level2)
{
    return DrapeSaveElements(tinMesh, folder, level0, level1, level2, false);
}

void CGeometricAlgos::DrapeInterpolateZ(CTinElement& element, CTinMesh& tinMesh, MeshType level, CArray<double>& x,
                                        CArray<double>& y, double offset, CArray<double>& z)
{
    z.SetSize(x.GetSize());
    // The tolerance sets how far the search may move. The two tables list the point itself first
    // and then its eight neighbours, so an exact hit wins over a shifted one.
    const double e = tinMesh.GetTolerance();
    const double dx[9] = {0, -e, 0, e, -e, e, -e, 0, e};
    const double dy[9] = {0, -e, -e, -e, 0, 0, e, e, e};
    for (int i = 0; i < x.GetSize(); ++i) {
        const double xi = x[i], yi = i < y.GetSize() ? y[i] : 0.0;
        bool found = false;
        for (int k = 0; k < 9 && !found; ++k) {
            CTriangle3D t;
            const double px = xi + dx[k], py = yi + dy[k];
            if (element.Search(level, px, py, t)) {
                // Evaluated at the shifted position, which is the one inside the triangle found.
                // For (5, 5) and a tolerance of 0.01 the second try is (4.99, 4.99).
                z[i] = offset + t.Evaluate(px, py);
                found = true;
            }
        }
        if (found) continue;
        double h = 0;
        // If the element has nothing at any of the nine positions, the whole mesh is asked at the
        // original point. When that fails too the height is 0, without the offset.
        z[i] = tinMesh.TinEvaluate(level, xi, yi, &h) ? offset + h : 0.0;
    }
}

// Collects the features of a dataset and drapes them into a folder named after the output. The
// collections are members, so they are cleared before and after the run.
int CGeometricAlgos::DrapeCreate(CTinMesh& tinMesh, const char* outputFolder, COrbalDatasetInfo& datasetInfo,
                                 int writeLevel0, int writeLevel1, int writeLevel2, const char* outputName,
                                 int asLines, int useLegend, short red, short green, short blue, short alpha,
                                 double width, int stippleFactor, unsigned short stipplePattern,
                                 unsigned char* pattern, short outlineRed, short outlineGreen, short outlineBlue,
                                 short outlineAlpha, const char* legendPath, double heightOffset, double themeValue,
                                 const char* idField)
{
    Reset();
    // The casts keep the low 8 bits only, so components should be 0 to 255: 256 would become 0 and
    // -1 would become 255.
    const unsigned char color[4] = {static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                                    static_cast<unsigned char>(blue), static_cast<unsigned char>(alpha)};
    const unsigned char outline[4] = {static_cast<unsigned char>(outlineRed), static_cast<unsigned char>(outlineGreen),
                                      static_cast<unsigned char>(outlineBlue), static_cast<unsigned char>(outlineAlpha)};
    // The default entry is built from the arguments before the legend is read, so it is there with
    // or without a legend file.
    m_Legend.m_Default = CDrapeObjectInfo(color, outline, width, stippleFactor, stipplePattern, pattern, asLines, "");
    if (useLegend) m_Legend.Read(legendPath);
    if (!outputFolder || !outputName) return 0;
    CString folder;
    folder.Format("%s/%s", outputFolder, outputName);
    if (!CreateFolderTree(folder.c_str())) return 0;
    m_dHeightOffset = heightOffset;
    CString themePath;
    // The theme file sits beside the drape folder, not in it. If it cannot be opened the drape
    // goes on without it.
    themePath.Format("%s/%s.vtm", outputFolder, outputName);
    if (std::FILE* fp = std::fopen(themePath.c_str(), "w")) {
        std::fprintf(fp, "%20.12lf\n", themeValue);
        std::fclose(fp);
    }
    COrbalDataset dataset;
    int result = 0;
    try {
        if (dataset.Open(datasetInfo, 0)) {
            SetIdField(dataset, idField);
            // The id field has to be set before the search, which hands the features to this
            // object. Both save calls below work on what it collected.
            dataset.SearchAll(this, static_cast<ORX_RangeSearchMode>(0), &dataset);
            DrapeSaveArc(tinMesh, folder.c_str(), writeLevel0, writeLevel1, writeLevel2);
            DrapeSavePolygon(tinMesh, folder.c_str(), writeLevel0, writeLevel1, writeLevel2);
            result = 1;
        }
    } catch (CAdoException& e) {
        e.DumpError();
        result = 0;
    }
    // Reached after success, a failed open and a caught database error alike, so none of these
    // leaves the dataset open or features behind for the next run.
    dataset.Close();
    Reset();
    return result;
}
