// The base of every vector source. A reader fills the members describing the
// source when it opens and loads one feature at a time into the current-
// feature members; the non-virtual members here draw, deliver, hit-test,
// select and measure that current feature for all readers alike.
#pragma once

#include <vector>

#include "AdvanceNotifier.h"
#include "Collections.h"
#include "DrawContext.h"
#include "FeatureCache.h"
#include "OrbalDatasetClient.h"
#include "OrxTypes.h"
#include "Variant.h"

// A reader derives from this class and supplies the pure virtuals; the shared members here call
// back into it, chiefly through ReadFeature. One feature is held at a time, so each read replaces
// the arrays and the feature extent of the one before. Code built against this exported class
// reaches a virtual by its place in the table and a data member by its offset, so inserting or
// reordering either means rebuilding everything that uses the class.
class QZORX_API COrbalDatasetSource {
public:
    COrbalDatasetSource();
    // A reader can own handles, as the native one owns an open file, a mapping and perhaps a
    // temporary index copy; two copies of the object would each release them.
    COrbalDatasetSource(const COrbalDatasetSource&) = delete;
    COrbalDatasetSource& operator=(const COrbalDatasetSource&) = delete;

    // --- virtual operations, in their fixed order --------------------------
    virtual ~COrbalDatasetSource();
    virtual int IsOpen() = 0;
    // With a filter active the native reader answers the number of features that pass, so this is
    // no upper bound for object ids. If only features 2 and 9 pass, the count is 2 while 9 is
    // still a valid id.
    virtual long GetNumFeatures() = 0;
    virtual EnumShapeType GetShapeType() = 0;
    virtual EnumFeatureType GetFeatureType() = 0;
    // Takes no object id: it reads the record at the reader's current position, so that position
    // has to be set first. In the native reader a success moves on to the next record, while a
    // failure leaves the position alone and sets the part and point counts to 0.
    virtual int ReadFeature() = 0;
    virtual int Export2Shapefile(const char* path, CMap<int, bool>* selection, CStringArray* fields) = 0;
    virtual int Export2Shapefile(const char* path, const char* whereClause, CStringArray* fields) = 0;
    virtual int Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path,
                                 CStringArray* fields) = 0;
    virtual void Display(CDC* dc, COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                         double ymin, double xmax, double ymax, const char* styleField, int pixelTolerance) = 0;
    virtual void RangeSearchHint(const char* fieldName) = 0;
    virtual void RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                             ORX_RangeSearchMode mode, void* user) = 0;
    // The screen form may deliver thinned geometry and leave out features whose box is small at
    // this scale, as the native reader does. Use the world form above when exact coordinates of
    // all the hits are needed.
    virtual void RangeSearch(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                             double ymin, double xmax, double ymax, void* user, int pixelTolerance) = 0;
    // The world range search over the full extent widened by a tenth of its
    // width and height on each side.
    virtual void SearchAll(COrbalDatasetClient* client, ORX_RangeSearchMode mode, void* user);
    // The native reader ignores the window in this form and searches only the box around the
    // point: x = 10, y = 20 and tolerance 2 give 8 to 12 by 18 to 22.
    virtual int Identify(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                         double x, double y, double tolerance, void* user) = 0;
    virtual int Identify(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                         double ymin, double xmax, double ymax, double x, double y, double tolerance, void* user,
                         int pixelTolerance) = 0;
    virtual int IdentifyByObjectID(COrbalDatasetClient* client, int objectId, ORX_RangeSearchMode mode,
                                   void* user) = 0;
    virtual int IdentifyByObjectID(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                                   double ymin, double xmax, double ymax, int objectId, void* user) = 0;
    virtual int SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user) = 0;
    virtual int SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                             ORX_SelectionModeEnum mode, void* user) = 0;
    virtual int SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                                ORX_SelectionModeEnum mode, void* user) = 0;
    virtual int SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                            double distance, void* user) = 0;
    virtual int SelectByQuery(COrbalDatasetClient* client, const char* whereClause, void* user) = 0;
    // In the native reader the candidates come from the box reaching tolerance to each side of the
    // point, and -1 is the answer when nothing is open.
    virtual int FindNearest(double x, double y, double tolerance, double* distance) = 0;
    virtual int SetFilter(const char* whereClause) = 0;
    virtual int CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax,
                                 double* ymax) = 0;
    virtual int CalculateNumFeatures(const char* whereClause, long* count) = 0;
    virtual int Find(CStringArray& fieldNames, const char* text, int substring, int unused, int collectValues,
                     const char* whereClause, CStringArray& values, CArray<int>& objectIds) = 0;
    virtual long GetFieldCount() = 0;
    virtual int GetFieldNames(CStringArray& names) = 0;
    virtual CString GetFieldName(int index) = 0;
    virtual ORX_DataTypeEnum GetFieldType(const char* name) = 0;
    virtual ORX_DataTypeEnum GetFieldType(int index) = 0;
    virtual int GetFieldSize(const char* name, long* size, long* definedSize, unsigned* precision,
                             unsigned* scale) = 0;
    virtual int GetFieldSize(int index, long* size, long* definedSize, unsigned* precision, unsigned* scale) = 0;
    virtual int ReadArrayObjectID(CArray<int>& ids) = 0;
    virtual int ReadAttributes(int objectId, CMap<CString, COleVariant>& values) = 0;
    virtual int ReadAttributes(int objectId, CArray<COleVariant>& values) = 0;
    virtual int ReadCurrentAttributes(CMap<CString, COleVariant>& values) = 0;
    virtual int ReadCurrentAttributes(CArray<COleVariant>& values) = 0;
    // Because the result is a reference, an implementation needs storage that outlives the call,
    // and a caller should copy a value it wants to keep across later calls.
    virtual COleVariant& GetFieldValue(int objectId, const char* name) = 0;
    virtual COleVariant& GetFieldValue(int objectId, int index) = 0;
    virtual void GetFieldValueHint(CArray<int>& objectIds, CArray<int>& fieldIndexes) = 0;
    // The four binary members are not pure, so a reader derived from this class compiles without
    // overriding them.
    virtual long GetBinaryFieldSize(int objectId, const char* name);
    virtual long GetBinaryFieldSize(int objectId, int index);
    virtual int GetBinaryFieldValue(int objectId, const char* name, unsigned char* buffer, long size);
    virtual int GetBinaryFieldValue(int objectId, int index, unsigned char* buffer, long size);
    virtual double GetFeatureDimension(int objectId) = 0;
    virtual void GetFeatureDimensionHint(CArray<int>& objectIds) = 0;
    virtual int GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax) = 0;
    virtual int GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts) = 0;
    virtual int GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts) = 0;
    virtual int GetFieldStringMap(const char* name, CMap<int, CString>& map) = 0;
    virtual int GetFieldDoubleMap(const char* name, CMap<int, double>& map) = 0;
    virtual int GetFieldIntMap(const char* name, CMap<int, int>& map) = 0;

    // --- own helpers ------------------------------------------------------
    void SetAdvanceNotifier(CAdvanceNotifier* notifier) { m_pNotifier = notifier; }
    // Stores the three, then converts the full and filter extents to viewer
    // coordinates (nothing is converted when the function is null).
    void SetCoordinateConversion(int datasetSystem, int viewerSystem, OrxConversionFunction function);
    // The native reader calls this from Close, so that values kept for one set cannot answer for
    // the same object ids in the next one.
    void ResetFieldValueCache();
    // Parts lie one after another in X and Y, and partSizes holds the number of points of each:
    // sizes 4 and 3 mean that points 0 to 3 form the first part and points 4 to 6 the second. The
    // box is that of the whole figure and is passed in, so a search can compute it once for many
    // tests.
    static int PointInPolygon(double x, double y, double* X, double* Y, int* partSizes, int partCount, double xmin,
                              double ymin, double xmax, double ymax);
    static int PointNearPolyline(double x, double y, double* X, double* Y, int* partSizes, int partCount,
                                 double xmin, double ymin, double xmax, double ymax, double tolerance);
    static int PointInRect(double x, double y, double xmin, double ymin, double xmax, double ymax);
    static void CalculateFeatureBoundingBox(double* X, double* Y, int* partSizes, int partCount, double* xmin,
                                            double* ymin, double* xmax, double* ymax);
    void AdvanceNotify(int steps);
    void AdvanceNotifyStart();
    void AdvanceNotifyEnd();

    // --- drawing, delivery and tests of the current feature ----------------
    // Each loads the feature with ReadFeature first and answers 0 when it fails.
    BOOL DrawFeature(CDC* dc);
    // objectId does not choose the record, because ReadFeature takes no number. The reader must
    // already stand on the record of that feature, or the client would receive one feature's
    // geometry under another's number.
    BOOL ReadFeature_Video(COrbalDatasetClient* client, void* user, int objectId);
    BOOL ReadFeature_World(COrbalDatasetClient* client, void* user, int objectId, ORX_RangeSearchMode mode);
    BOOL IdentifyFeature_Video(COrbalDatasetClient* client, void* user, double x, double y, double tolerance,
                               int objectId);
    BOOL IdentifyFeature_World(COrbalDatasetClient* client, void* user, double x, double y, double tolerance,
                               int objectId);
    BOOL TestFeatureSelectByPoint(COrbalDatasetClient* client, void* user, double x, double y, double tolerance,
                                  int objectId);
    // X, Y and the box describe the selecting polygon, not the feature; the feature comes from the
    // current record. The native reader also sends rectangles through here, as a ring with one
    // part.
    BOOL TestFeatureSelectByPolygon(COrbalDatasetClient* client, void* user, double* X, double* Y, int* partSizes,
                                    int partCount, double xmin, double ymin, double xmax, double ymax,
                                    ORX_SelectionModeEnum mode, int objectId);
    // The box is that of the figure itself. The native reader widens only its index search by the
    // distance and passes the plain box here together with the distance.
    BOOL TestFeatureSelectByArc(COrbalDatasetClient* client, void* user, double* X, double* Y, int* partSizes,
                                int partCount, double xmin, double ymin, double xmax, double ymax,
                                double distance, int objectId);
    double ReadFeature_GetDimension();
    double CalculateFeatureDistance(double x, double y);
    // The native reader pairs this with Qzclip_End once its pass is over, so a new early return
    // between the two would leave the clip started.
    void StartClipping(int screenWidth, int screenHeight, double xmin, double ymin, double xmax, double ymax);
    // Works in place. The native ReadFeature applies it to the points and the box of a feature
    // after decoding, so the shared members then work in the same coordinates as the window given
    // by the caller.
    void ConvertToViewer(double* x, double* y);
    // The opposite direction, for search windows: the native reader converts the window to dataset
    // coordinates before asking its index, which stores them.
    void ConvertToDataset(double* x, double* y);
    void ConvertToViewer(double* x1, double* y1, double* x2, double* y2);
    void ConvertToDataset(double* x1, double* y1, double* x2, double* y2);

    // --- members, in their order ---------------------------------------------
    EnumFeatureType m_FeatureType = FEATURE_NONE;
    EnumShapeType m_ShapeType = SHP_NULL;
    int m_bHasZ = 0;
    int m_bHasM = 0;
    // These carry no initial values of their own; ResetExtents gives them the empty box, and the
    // native reader calls it on each Close before Open fills them from the header.
    double m_dXmin, m_dYmin, m_dXmax, m_dYmax;                  // full extent
    // Extent used to judge how much of the data a window shows. The native reader sets it equal to
    // the full extent on opening, then compares windows with it to pick a thinned level and to
    // recognise a search that covers everything.
    double m_dFilterXmin, m_dFilterYmin, m_dFilterXmax, m_dFilterYmax;
    double m_dZmin, m_dZmax, m_dMmin, m_dMmax;
    double m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax;  // current feature
    double m_dFeatZmin, m_dFeatZmax, m_dFeatMmin, m_dFeatMmax;
    // Number of points in each part; the entries add up to m_nPoints, so sizes 4 and 3 go with 7
    // points. PartSizesData hands the same memory out as signed int, so a single size has to stay
    // below 2^31.
    CUIntArray m_PartSizes;
    int m_nParts = 0;
    // X and Y hold m_nPoints values each. The native reader sizes Z and M only when m_bHasZ or
    // m_bHasM is set, so test the flag before indexing them.
    CArray<double> m_X, m_Y, m_Z, m_M;
    std::vector<POINT> m_ScreenPoints;
    int m_nPoints = 0;
    int m_nScreenWidth = 0, m_nScreenHeight = 0, m_nScreenOriginX = 0, m_nScreenOriginY = 0;
    double m_dWorldWidth = 0, m_dWorldHeight = 0, m_dWorldOriginX = 0, m_dWorldOriginY = 0;
    double m_dScaleX = 0, m_dScaleY = 0;
    // The native Display passes 0 to 4 for this, growing with the share of the extent in view; its
    // range search and identify pass 0.
    int m_nMinPixelSize = 0;
    int m_bFilterActive = 0;
    CString m_strFilter;
    CAdvanceNotifier* m_pNotifier = nullptr;
    int m_nProgressTotal = 0;
    int m_nProgressPosition = 0;
    CString m_strCachedField;
    int m_nCachedField = -1;
    CMap<int, COleVariant> m_FieldValueCache;
    CFeatureCache m_FeatureCache;
    int m_nDatasetSystem = ORX_SYSTEM_NONE;
    int m_nViewerSystem = ORX_SYSTEM_NONE;
    // While this is null, dataset and viewer coordinates are the same and the native ReadFeature
    // skips the conversion loop.
    OrxConversionFunction m_pConversion = nullptr;

protected:
    // Sets every extent and range to the empty box.
    void ResetExtents();
    // Sets the view state for a screen pass over the world window.
    void SetViewState(int screenWidth, int screenHeight, double xmin, double ymin, double xmax, double ymax,
                      int minPixelSize);
    // Part sizes as the predicates take them.
    int* PartSizesData() { return reinterpret_cast<int*>(m_PartSizes.GetData()); }

private:
    bool IsSinglePointShape() const;
    bool IsMultiPointShape() const;
    bool PointHit(double x, double y, double tolerance);
    // Feature extent's pixel box no larger than the minimum pixel size.
    bool BelowMinimumPixels(int* left, int* top, int* right, int* bottom) const;
    int ToPixelX(double x) const;
    int ToPixelY(double y) const;
    BOOL DeliverMultipointPixels(COrbalDatasetClient* client, void* user, int objectId);
};
