// The graphics generator: turns the features of a vector dataset into 3D
// graphic objects placed on a terrain model (drapes, woods and false solids,
// sea surfaces, facades), and the polygon helpers they share.
#pragma once

#include "CString.h"
#include "Collections.h"
#include "DrapeLegend.h"
#include "DrapeMesh.h"
#include "OrbalDatasetClient.h"
#include "Point3D.h"
#include "Qzvector.h"
#include "TinElement.h"
#include "TinExport.h"
#include "Triangle.h"

class CIniFile;
class CTinMesh;
class COrbalDatasetInfo;
class CGraphicsFileWriter;

class QZTIN2_API CGeometricAlgos : public COrbalDatasetClient {
public:
    CGeometricAlgos();
    ~CGeometricAlgos() override;
    CGeometricAlgos(const CGeometricAlgos&) = delete;
    CGeometricAlgos& operator=(const CGeometricAlgos&) = delete;

    // --- dataset client: only the world features are collected -------------
    int Orbal_SetDisplayFixed(CDC* dc, int objectId, EnumFeatureType type) override;
    int Orbal_SetDisplayAttribute(CDC* dc, int objectId, EnumFeatureType type, COleVariant& value) override;
    int Orbal_FeatureVideo(void* user, int objectId, EnumFeatureType type, POINT* points, int* runSizes,
                           int runCount) override;
    // user: the generator's open COrbalDataset.
    int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& partSizes, int partCount) override;
    int Orbal_FeatureExtent(void* user, int objectId, EnumFeatureType type, double xmin, double ymin, double xmax,
                            double ymax) override;

    // --- collection --------------------------------------------------------
    int DrapeAddFeature(int id, EnumFeatureType type, CArray<double>& x, CArray<double>& y, CArray<double>& z,
                        CUIntArray& partSizes, CDrapeObjectInfo& info, double offset);
    int DrapeAddPoint(int id, CArray<double>& x, CArray<double>& y, CArray<double>& z, CUIntArray& partSizes,
                      CDrapeObjectInfo& info, double offset);
    int DrapeAddArc(int id, CArray<double>& x, CArray<double>& y, CArray<double>& z, CUIntArray& partSizes,
                    CDrapeObjectInfo& info, double offset);
    int DrapeAddPolygon(int id, CArray<double>& x, CArray<double>& y, CArray<double>& z, CUIntArray& partSizes,
                        CDrapeObjectInfo& info, double offset);
    // Empties collections, texts, offset, modes and gathered data (not the
    // legend).
    void Reset();

    // --- generators ----------------------------------------------------------
    int DrapeCreate(CTinMesh& tinMesh, const char* outputFolder, COrbalDatasetInfo& datasetInfo, int writeLevel0,
                    int writeLevel1, int writeLevel2, const char* outputName, int asLines, int useLegend, short red,
                    short green, short blue, short alpha, double width, int stippleFactor,
                    unsigned short stipplePattern, unsigned char* pattern, short outlineRed, short outlineGreen,
                    short outlineBlue, short outlineAlpha, const char* legendPath, double heightOffset,
                    double themeValue, const char* idField);
    int GraphicsCreateWood(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                           COrbalDatasetInfo& datasetInfo, const char* outputName, int faceCount, double plantRadius,
                           double plantHeight, const char* texturePath, unsigned char transparentRed,
                           unsigned char transparentGreen, unsigned char transparentBlue,
                           unsigned char transparencyTolerance, const char* textureField, const char* radiusField,
                           const char* heightField);
    int GraphicsCreateFalseSolid(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                                 COrbalDatasetInfo& datasetInfo, const char* outputName, int faceCount,
                                 double plantRadius, double plantHeight, const char* texturePath,
                                 unsigned char transparentRed, unsigned char transparentGreen,
                                 unsigned char transparentBlue, unsigned char transparencyTolerance,
                                 const char* textureField, const char* radiusField, const char* heightField);
    int GraphicsCreateSea(CTinMesh& tinMesh, const char* outputFolder, COrbalDatasetInfo& datasetInfo,
                          const char* outputName, const char* texturePath, float repetitionsX, float repetitionsY);
    int GraphicsCreateFacies(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                             COrbalDatasetInfo& datasetInfo, const char* outputName, const char* textureField,
                             const char* heightField, const char* idField);

    // A motorway network from the lines of a source, one road section a
    // line, its kind from the code attribute: surfaces, barriers, panels on
    // posts, median, embankments, viaducts and tunnels, appended to the
    // output file. clearance, unusedTextureA and unusedTextureB are taken
    // and never used. Non-zero when the file was written and closed.
    int GraphicsCreateAutostrada(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                                 COrbalDatasetInfo& datasetInfo, const char* outputName, const char* codeField,
                                 double roadWidth, double splineStep, double clearance, const char* unusedTextureA,
                                 const char* barrierTexture, const char* panelTexture, const char* postTexture,
                                 const char* medianTexture, const char* unusedTextureB, const char* beamTexture,
                                 const char* deckTexture, const char* pierCapTexture, const char* pierTexture,
                                 double barrierHeight, double barrierWidth, double panelHeight, double panelGap,
                                 double postRadius, double medianHeight, double medianHalfBase, int medianProfile,
                                 double slopeAngle, double beamDepth, double beamWidth, double pierHalfWidth,
                                 const char* idField);
    // The motorway generator with the code field "Tipo", the barrier image
    // for the median too and fixed median and embankment dimensions.
    int GraphicsCreateViaduct(CTinMesh& tinMesh, MeshType meshType, const char* outputFolder,
                              COrbalDatasetInfo& datasetInfo, const char* outputName, double roadWidth,
                              double splineStep, double clearance, const char* unusedTextureA,
                              const char* barrierTexture, const char* panelTexture, const char* postTexture,
                              const char* beamTexture, const char* deckTexture, const char* pierCapTexture,
                              const char* pierTexture, double barrierHeight, double barrierWidth, double beamDepth,
                              double beamWidth, double pierHalfWidth, double panelHeight, double panelGap,
                              double postRadius, double unused, const char* idField);
    // Guard rails along the lines of a polyline source: a flat ground strip
    // (only with baseHeight 0 and an existing strip image), channel posts at
    // the vertices and a rail band, appended to the output file.
    int GraphicsCreateGuardRail(CTinMesh& tinMesh, MeshType level, const char* outputFolder,
                                COrbalDatasetInfo& source, const char* outputName, double unused,
                                double heightOffset, const char* stripTexture, const char* railTexture,
                                const char* postTexture, double baseHeight, double stripWidth, double railHeight,
                                double railClearance, double postSize, const char* unusedText);
    // New Jersey barriers along the lines: a sloped foot and one wall, or
    // two thin walls.
    int GraphicsCreateNewJersey(CTinMesh& tinMesh, MeshType level, const char* outputFolder, int twinWalls,
                                COrbalDatasetInfo& source, const char* outputName, double unused,
                                double heightOffset, const char* texture, double barrierHeight, double baseWidth,
                                const char* unusedText);

    // Buildings and streets become part of the model's surface: footprints
    // (polygons) and street quads (along lines, one per street width) are
    // cut into the chosen levels with an outline around them, through
    // CTinMesh::TinIntersect. No graphic file is written; the temporary
    // shapefiles go before returning. Buildings answer the footprint cut's
    // result (0 when the outline cut fails); streets answer 1 once their
    // widths are known, 0 when a cut fails or no street gives a quad.
    int BuildingsCreateByTin(CIniFile& iniFile, CTinMesh& tinMesh, int modifyTin, int modifyTs1, int modifyTs2,
                             double cutDistance, COrbalDatasetInfo& source, const char* heightField,
                             double defaultHeight, int absoluteHeights);
    int StreetsCreateByTin(CIniFile& iniFile, CTinMesh& tinMesh, MeshType level, double cutDistance,
                           double profileTolerance, int absoluteHeights, COrbalDatasetInfo& source,
                           const char* widthField, double defaultWidth);

    // Height offset plus the plane height at each vertex of the element's
    // triangle at level, probed around the vertex at the model tolerance;
    // then the model; else 0.
    void DrapeInterpolateZ(CTinElement& element, CTinMesh& tinMesh, MeshType level, CArray<double>& x,
                           CArray<double>& y, double offset, CArray<double>& z);

    // --- polygon helpers -----------------------------------------------------
    // Grows (distance > 0) or shrinks (< 0) the polygon; the first resulting
    // polygon replaces the arrays. 0 or NaN: unchanged, 1.
    static int BufferPolygon(CUIntArray& partSizes, CArray<double>& x, CArray<double>& y, double distance);
    // Triangles covering the polygon (first part outer ring, then holes or
    // further rings, each closed by repeating its first vertex).
    static int TriangulatePolygon(CUIntArray& partSizes, CArray<double>& x, CArray<double>& y, CArray<double>& z,
                                  CPoint3DArray& points, CTriangleArray& triangles);

    // --- data ----------------------------------------------------------------
    CVelkPoints m_VelkPoints;
    CArray<CDrapeObjectInfo> m_PointInfos;
    CArray<int> m_PointIds;
    CArray<double> m_PointOffsets;
    CVelkArcs m_VelkArcs;
    CArray<CDrapeObjectInfo> m_ArcInfos;
    CArray<int> m_ArcIds;
    CArray<double> m_ArcOffsets;
    CVelkPolygons m_VelkPolygons;
    CArray<CDrapeObjectInfo> m_PolygonInfos;
    CArray<int> m_PolygonIds;
    CArray<double> m_PolygonOffsets;
    CDrapeLegend m_Legend;
    CString m_strText1, m_strText2;
    double m_dHeightOffset = 0.0;
    CString m_strIdField;
    int m_bPointObjects = 0;
    int m_bGatherAttributes = 0;
    CString m_strTextField;
    CString m_strValueField;
    CString m_strValueField2;
    CStringArray m_TextValues;
    CArray<double> m_Values;
    CArray<double> m_Values2;

private:
    int DrapeSaveArc(CTinMesh& tinMesh, const char* folder, int level0, int level1, int level2);
    int DrapeSavePolygon(CTinMesh& tinMesh, const char* folder, int level0, int level1, int level2);
    int DrapeSaveArcOnBlob(CTinElement& element, const char* folder, int level0, int level1, int level2);
    int DrapeSavePolygonOnBlob(CTinElement& element, const char* folder, int level0, int level1, int level2);
    int DrapeSaveElements(CTinMesh& tinMesh, const char* folder, int level0, int level1, int level2, bool arcs);
    void SetIdField(COrbalDataset& dataset, const char* idField);
};

// Copies a texture into outputFolder's "Texture" folder (an existing copy is
// kept) and gives the name its TEXTURE record carries: the last component of
// path. FALSE, nothing copied, for a path whose last component is empty, "."
// or "..".
QZTIN2_API BOOL GraphicsInstallTexture(const char* outputFolder, const char* path, CString& name);
// The TEXTURE record of an installed texture, or the record that ends
// texturing when the name could not be installed.
QZTIN2_API BOOL GraphicsWriteTexture(CGraphicsFileWriter& writer, const char* outputFolder, const char* path,
                                     float repetitionsX, float repetitionsY, int red, int green, int blue,
                                     int tolerance);
