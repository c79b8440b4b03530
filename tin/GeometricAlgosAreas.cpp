// Woods and false solids, sea surfaces and facades: one graphic-object file
// each, beside a Texture folder.
#include <string>

#include "AdoException.h"
#include "FileUtils.h"
#include "GeometricAlgos.h"
#include "GraphicsFileWriter.h"
#include "OrbalDataset.h"
#include "TinMesh.h"
#include "TinSearch.h"
#include "Triangle3D.h"

namespace {

// Joins with a forward slash and appends the extension itself, so callers pass a bare name: "out"
// and "wood" give "out/wood.gra". Null arguments are replaced by empty text because Format must
// not be given a null string for %s.
CString graPath(const char* outputFolder, const char* outputName)
{
    CString p;
    p.Format("%s/%s%s", outputFolder ? outputFolder : "", outputName ? outputName : "", ".gra");
    return p;
}

// Gate for the wood generator: a dataset whose shape type is not one of these codes yields no file
// and a result of 0.
bool isPointType(int t) { return t == 1 || t == 9 || t == 11 || t == 21; }

// Ground height at (x, y), taken from the plane of the triangle found at that level. A place where
// the search finds no triangle answers 0.0, which a caller cannot tell from real ground at height
// zero. The search must be initialised on the model first.
double planeHeight(CTinSearch& search, MeshType level, double x, double y)
{
    CTriangle3D t;
    return search.Search(level, x, y, t) ? t.Evaluate(x, y) : 0.0;
}

bool empty(const char* s) { return !s || !*s; }

}  // namespace

// Places one solid per point feature. The scan fills the member collections through the dataset
// client callbacks, then the loop reads them back by index and writes the file. The result is 1
// only when the file was opened and also closed successfully; an unsuitable source, no points or a
// database exception give 0.
int CGeometricAlgos::GraphicsCreateWood(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                                        COrbalDatasetInfo& datasetInfo, const char* outputName, int faceCount,
                                        double plantRadius, double plantHeight, const char* texturePath,
                                        unsigned char transparentRed, unsigned char transparentGreen,
                                        unsigned char transparentBlue, unsigned char transparencyTolerance,
                                        const char* textureField, const char* radiusField, const char* heightField)
{
    Reset();
    m_bPointObjects = 1;
    m_bGatherAttributes = 0;
    int result = 0;
    COrbalDataset dataset;
    try {
        if (dataset.Open(datasetInfo, 0) && isPointType(static_cast<int>(dataset.GetShapeType()))) {
            // The field names travel to the collecting callback through these members, since its
            // parameters carry none, so they have to be set before SearchAll runs.
            m_strIdField = "";
            m_strTextField = textureField ? textureField : "";
            m_strValueField = heightField ? heightField : "";
            m_strValueField2 = radiusField ? radiusField : "";
            dataset.SearchAll(this, static_cast<ORX_RangeSearchMode>(0), &dataset);
            const int count = m_VelkPoints.GetSize();
            // Tested before the writer opens, so a source without points leaves the output path
            // untouched.
            if (count > 0) {
                const bool hasZ = m_VelkPoints.HasZ() != 0;
                CTinSearch search;
                // The terrain is consulted only for points that have no height of their own, so
                // the search is prepared only in that case; planeHeight is called under the same
                // condition.
                if (!hasZ) search.Initialize(&tinMesh, 50);
                CGraphicsFileWriter writer;
                if (writer.Open(graPath(outputFolder, outputName).c_str(), TRUE, FALSE, TRUE, TRUE, FALSE)) {
                    // Written ahead of the loop so that it covers the plants until a feature's own
                    // texture record replaces it.
                    if (!empty(texturePath))
                        GraphicsWriteTexture(writer, outputFolder, texturePath, 1.0f, 1.0f, transparentRed,
                                             transparentGreen, transparentBlue, transparencyTolerance);
                    for (int i = 0; i < count; ++i) {
                        CArray<double> x, y, z;
                        CUIntArray parts;
                        const int ok = hasZ ? m_VelkPoints.Read(i, x, y, z, parts) : m_VelkPoints.Read(i, x, y, parts);
                        if (!ok || x.GetSize() < 1) continue;
                        // Only the first vertex of a feature is used. Points with Z stand at their
                        // own height even if the terrain there differs; an empty z array counts as
                        // 0.
                        const double h = hasZ ? (z.GetSize() > 0 ? z[0] : 0.0) : planeHeight(search, meshType, x[0], y[0]);
                        // Gathered values run per feature: an entry without its
                        // value keeps the texture, radius and height before it.
                        if (!empty(textureField) && i < m_TextValues.GetSize())
                            GraphicsWriteTexture(writer, outputFolder, m_TextValues[i].c_str(), 1.0f, 1.0f,
                                                 transparentRed, transparentGreen, transparentBlue,
                                                 transparencyTolerance);
                        if (!empty(radiusField) && i < m_Values2.GetSize()) plantRadius = m_Values2[i];
                        // Overwriting the parameter is what carries a value forward. With three
                        // readable points, a passed height of 3 and gathered heights 5 and 8, the
                        // plants get 5, 8 and 8.
                        if (!empty(heightField) && i < m_Values.GetSize()) plantHeight = m_Values[i];
                        writer.WriteFalseSolid(CPoint3D(x[0], y[0], h), faceCount, plantRadius, plantHeight, -1);
                    }
                    // Ends texturing after the last plant, so the image does not stay in force at
                    // the end of the file.
                    writer.WriteTexture(nullptr, 1.0f, 1.0f, -1, -1, -1, 0);
                    result = writer.Close() ? 1 : 0;
                }
                search.Close();
            }
        }
    } catch (CAdoException& e) {
        e.DumpError();
        // An exception raised after the writer closed would otherwise still report success.
        result = 0;
    }
    dataset.Close();
    // Reached on success and failure alike, so the gathered features and modes do not carry over
    // into the next generator run on this object.
    Reset();
    return result;
}

int CGeometricAlgos::GraphicsCreateFalseSolid(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                                              COrbalDatasetInfo& datasetInfo, const char* outputName, int faceCount,
                                              double plantRadius, double plantHeight, const char* texturePath,
                                              unsigned char transparentRed, unsigned char transparentGreen,
                                              unsigned char transparentBlue, unsigned char transparencyTolerance,
                                              const char* textureField, const char* radiusField,
                                              const char* heightField)
{
    // Both generators share one implementation and write the same records; a change to the wood
    // generator changes this one too.
    return GraphicsCreateWood(tinMesh, meshType, outputFolder, datasetInfo, outputName, faceCount, plantRadius,
                              plantHeight, texturePath, transparentRed, transparentGreen, transparentBlue,
                              transparencyTolerance, textureField, radiusField, heightField);
}

// Turns each polygon into a triangle set at the polygon's own heights. The terrain model is left
// unnamed because it is not used: the surface is not draped on it.
int CGeometricAlgos::GraphicsCreateSea(CTinMesh&, const char* outputFolder, COrbalDatasetInfo& datasetInfo,
                                       const char* outputName, const char* texturePath, float repetitionsX,
                                       float repetitionsY)
{
    Reset();
    int result = 0;
    COrbalDataset dataset;
    try {
        // A failed open becomes -1, which matches neither accepted type and so falls through to
        // the common cleanup with result 0.
        const int type = dataset.Open(datasetInfo, 0) ? static_cast<int>(dataset.GetShapeType()) : -1;
        if (type == 19 || type == 15) {
            m_strIdField = "";
            m_strTextField = "";
            m_strValueField = "";
            m_strValueField2 = "";
            dataset.SearchAll(this, static_cast<ORX_RangeSearchMode>(0), &dataset);
            if (m_VelkPolygons.GetSize() > 0) {
                CGraphicsFileWriter writer;
                if (writer.Open(graPath(outputFolder, outputName).c_str(), TRUE, TRUE, TRUE, FALSE, FALSE)) {
                    // One record before the loop: all surfaces in the file share this image and
                    // its repetitions.
                    GraphicsWriteTexture(writer, outputFolder, texturePath, repetitionsX, repetitionsY, -1, -1, -1, 0);
                    for (int i = 0; i < m_VelkPolygons.GetSize(); ++i) {
                        CArray<double> x, y, z;
                        CUIntArray parts;
                        if (!m_VelkPolygons.Read(i, x, y, z, parts)) continue;
                        CPoint3DArray points;
                        CTriangleArray triangles;
                        // A polygon that cannot be triangulated is left out, and the remaining
                        // ones are still written.
                        if (TriangulatePolygon(parts, x, y, z, points, triangles))
                            writer.WriteTriSet(points, triangles, -1);
                    }
                    result = writer.Close() ? 1 : 0;
                }
            }
        }
    } catch (CAdoException& e) {
        e.DumpError();
        result = 0;
    }
    dataset.Close();
    Reset();
    return result;
}

// Raises one vertical rectangle per line, on its first segment only; later vertices are ignored.
// Height, texture and id come from the arrays gathered during the scan.
int CGeometricAlgos::GraphicsCreateFacies(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                                          COrbalDatasetInfo& datasetInfo, const char* outputName,
                                          const char* textureField, const char* heightField, const char* idField)
{
    m_dHeightOffset = 0;
    COrbalDataset dataset;
    try {
        if (!dataset.Open(datasetInfo, 0)) return 0;
        SetIdField(dataset, idField);
        m_bPointObjects = 0;
        m_bGatherAttributes = 1;
        // These arrays are read below with one common index, so they are emptied together; a
        // leftover entry in one would pair lines with another line's height, texture or id. Point
        // and polygon collections are not touched, and the gathered lines stay in the members
        // after returning.
        m_VelkArcs.RemoveAll();
        m_ArcIds.RemoveAll();
        m_ArcInfos.RemoveAll();
        m_ArcOffsets.RemoveAll();
        m_TextValues.RemoveAll();
        m_Values.RemoveAll();
        m_Values2.RemoveAll();
        m_strTextField = textureField ? textureField : "";
        m_strValueField = heightField ? heightField : "";
        m_strValueField2 = "";
        dataset.SearchAll(this, static_cast<ORX_RangeSearchMode>(0), &dataset);
        // Switched off as soon as the scan ends, ahead of the early return, so the exits below
        // leave gathering disabled.
        m_bPointObjects = 0;
        m_bGatherAttributes = 0;
        // The shape type is not tested here; an empty line collection is what turns a source away,
        // before any file is opened.
        if (m_VelkArcs.GetSize() == 0) {
            dataset.Close();
            return 0;
        }
        CTinSearch search;
        search.Initialize(&tinMesh, 50);
        CGraphicsFileWriter writer;
        int result = 0;
        if (writer.Open(graPath(outputFolder, outputName).c_str(), TRUE, FALSE, TRUE, FALSE, FALSE)) {
            for (int p = 0; p < m_VelkArcs.GetSize(); ++p) {
                CArray<double> x, y;
                CUIntArray parts;
                if (!m_VelkArcs.Read(p, x, y, parts)) continue;
                // A facade needs its first segment and its height; a line
                // whose height was not gathered is left out.
                if (x.GetSize() < 2 || y.GetSize() < 2 || (parts.GetSize() > 0 && parts[0] < 2)) continue;
                if (p >= m_Values.GetSize()) continue;
                const double h = m_Values[p];
                // Each end is probed separately, so the base follows the ground and the top edge
                // runs parallel to it. With ground at 100 and 102 and a height of 10, the corners
                // lie at 100, 110, 112 and 102.
                const double z0 = planeHeight(search, meshType, x[0], y[0]);
                const double z1 = planeHeight(search, meshType, x[1], y[1]);
                // The corners run around the outline: up at the first vertex, across the top, down
                // at the second. Another order could make the face cross itself.
                const CPoint3D corners[4] = {CPoint3D(x[0], y[0], z0), CPoint3D(x[0], y[0], z0 + h),
                                             CPoint3D(x[1], y[1], z1 + h), CPoint3D(x[1], y[1], z1)};
                // A line without a gathered name passes null instead of keeping the previous
                // facade's image, unlike the plants, which inherit it.
                const char* texture = p < m_TextValues.GetSize() ? m_TextValues[p].c_str() : nullptr;
                GraphicsWriteTexture(writer, outputFolder, texture, 1.0f, 1.0f, -1, -1, -1, 0);
                const int id = p < m_ArcIds.GetSize() ? m_ArcIds[p] : -1;
                writer.WriteFace4Ex(corners, id);
            }
            result = writer.Close() ? 1 : 0;
        }
        search.Close();
        dataset.Close();
        return result;
    } catch (CAdoException& e) {
        e.DumpError();
        return 0;
    }
}
