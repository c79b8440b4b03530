/*
 * Turns one feature at a time into drawings, client callbacks, hit tests, selections and measures.
 * The feature methods call ReadFeature() first and stop if it fails; after that they work on the
 * shared members that describe the loaded feature: coordinates, part sizes, type and bounding box.
 * Pixel output depends on two pieces of state set beforehand, the scale and origin kept by
 * SetViewState and the clip window handed over by StartClipping. Selection and hit tests reject by
 * bounding box before running the costlier geometry predicates. Progress reporting and coordinate
 * conversion do nothing when no notifier or conversion function is set.
 */
#include "OrbalDatasetSource.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

#include "GeoPredicates.h"
#include "Qzclip.h"

using namespace vortana::geo;

COrbalDatasetSource::COrbalDatasetSource()
{
    ResetExtents();
}

COrbalDatasetSource::~COrbalDatasetSource() = default;

// Covers the dataset, filter and feature extents alike, so a call also discards the bounding box
// of the feature currently loaded.
void COrbalDatasetSource::ResetExtents()
{
    m_dXmin = m_dYmin = m_dFilterXmin = m_dFilterYmin = ORX_EMPTY_MIN;
    m_dXmax = m_dYmax = m_dFilterXmax = m_dFilterYmax = ORX_EMPTY_MAX;
    m_dZmin = m_dMmin = m_dFeatXmin = m_dFeatYmin = m_dFeatZmin = m_dFeatMmin = ORX_EMPTY_MIN;
    m_dZmax = m_dMmax = m_dFeatXmax = m_dFeatYmax = m_dFeatZmax = m_dFeatMmax = ORX_EMPTY_MAX;
}

// Places the screen origin at the lower left pixel corner and ties it to world (xmin, ymin). The
// two axes get independent scales, in pixels per world unit.
void COrbalDatasetSource::SetViewState(int screenWidth, int screenHeight, double xmin, double ymin, double xmax,
                                       double ymax, int minPixelSize)
{
    m_nScreenWidth = screenWidth;
    m_nScreenHeight = screenHeight;
    m_nScreenOriginX = 0;
    m_nScreenOriginY = screenHeight;
    m_dWorldWidth = xmax - xmin;
    m_dWorldHeight = ymax - ymin;
    m_dWorldOriginX = xmin;
    m_dWorldOriginY = ymin;
    // An extent without width gets scale 0, which sends every finite x to the origin column
    // instead of dividing by zero. The height is treated the same way.
    m_dScaleX = m_dWorldWidth != 0.0 ? screenWidth / m_dWorldWidth : 0.0;
    m_dScaleY = m_dWorldHeight != 0.0 ? screenHeight / m_dWorldHeight : 0.0;
    m_nMinPixelSize = minPixelSize;
}

// These four report a size of zero and return 0 without touching the caller's buffer.
long COrbalDatasetSource::GetBinaryFieldSize(int, const char*) { return 0; }
long COrbalDatasetSource::GetBinaryFieldSize(int, int) { return 0; }
int COrbalDatasetSource::GetBinaryFieldValue(int, const char*, unsigned char*, long) { return 0; }
int COrbalDatasetSource::GetBinaryFieldValue(int, int, unsigned char*, long) { return 0; }

// Searches the dataset extent widened by a tenth on each side, so features lying exactly on the
// border are well within the range.
void COrbalDatasetSource::SearchAll(COrbalDatasetClient* client, ORX_RangeSearchMode mode, void* user)
{
    double dx = 0.1 * (m_dXmax - m_dXmin);
    double dy = 0.1 * (m_dYmax - m_dYmin);
    // A dataset with no width, such as a single point, would get no margin from the line above. It
    // takes 30 percent of the coordinate instead: a point at x = 50 gives a margin of 15 and a
    // search from 35 to 65. The negated comparison also catches NaN.
    if (!(dx > 0.0)) dx = std::fabs(0.3 * m_dXmin);
    if (!(dy > 0.0)) dy = std::fabs(0.3 * m_dYmin);
    RangeSearch(client, m_dXmin - dx, m_dYmin - dy, m_dXmax + dx, m_dYmax + dy, mode, user);
}

// --- own helpers ---------------------------------------------------------------

void COrbalDatasetSource::SetCoordinateConversion(int datasetSystem, int viewerSystem,
                                                  OrxConversionFunction function)
{
    m_nDatasetSystem = datasetSystem;
    m_nViewerSystem = viewerSystem;
    m_pConversion = function;
    // A null function switches conversion off; the extents keep their present values.
    if (!function) return;
    // The extents are overwritten in place, so they must hold dataset coordinates at this point.
    // Calling again with a function would convert viewer coordinates a second time.
    ConvertToViewer(&m_dXmin, &m_dYmin, &m_dXmax, &m_dYmax);
    ConvertToViewer(&m_dFilterXmin, &m_dFilterYmin, &m_dFilterXmax, &m_dFilterYmax);
}

// Values, field name and field index are cleared together, so the name and index cannot go on
// describing values that are gone.
void COrbalDatasetSource::ResetFieldValueCache()
{
    m_FieldValueCache.RemoveAll();
    m_strCachedField.Empty();
    m_nCachedField = -1;
}

// The box test spares the ring walk for distant points; points on the box border go on to the
// exact test. Results 0 and 2 of PolygonContainsPoint count as a hit, here and in the other
// polygon tests below.
int COrbalDatasetSource::PointInPolygon(double x, double y, double* X, double* Y, int* partSizes, int partCount,
                                        double xmin, double ymin, double xmax, double ymax)
{
    if (x < xmin || x > xmax || y < ymin || y > ymax) return 0;
    const int r = PolygonContainsPoint(x, y, X, Y, partSizes, partCount);
    return (r == 0 || r == 2) ? 1 : 0;
}

int COrbalDatasetSource::PointNearPolyline(double x, double y, double* X, double* Y, int* partSizes,
                                           int partCount, double xmin, double ymin, double xmax, double ymax,
                                           double tolerance)
{
    // The box is grown by the tolerance, or near misses beside the line's ends would be lost. With
    // xmax 10 and tolerance 2, x = 12 goes on to the exact test and x = 12.5 is rejected.
    if (!(xmin - tolerance <= x && x <= xmax + tolerance && ymin - tolerance <= y && y <= ymax + tolerance))
        return 0;
    return PolylineNearPoint(x, y, X, Y, partSizes, partCount, tolerance) ? 1 : 0;
}

// All four borders are inclusive, so a rectangle of zero size still contains its own corner point.
int COrbalDatasetSource::PointInRect(double x, double y, double xmin, double ymin, double xmax, double ymax)
{
    return (xmin <= x && x <= xmax && ymin <= y && y <= ymax) ? 1 : 0;
}

void COrbalDatasetSource::CalculateFeatureBoundingBox(double* X, double* Y, int* partSizes, int partCount,
                                                      double* xmin, double* ymin, double* xmax, double* ymax)
{
    CalculatePartsExtent(X, Y, partSizes, partCount, xmin, ymin, xmax, ymax);
}

namespace {

// Records the percentage before sending, which is what lets AdvanceNotify suppress repeats. The
// text is title, step and number on separate lines.
void Report(CAdvanceNotifier* n, long percent)
{
    n->m_lLastPercent = percent;
    n->m_strMessage.Format("%s\n%s\n%ld", n->m_strTitle.c_str(), n->m_strStep.c_str(), percent);
    // The window and the callback are independent, and both are served if both are set. They
    // receive a pointer into the notifier's own string, which the next report overwrites.
    if (n->m_hWnd)
        n->m_hWnd->SendAdvanceMessage(WM_ADVANCE_PROGRESS, 0, reinterpret_cast<intptr_t>(n->m_strMessage.c_str()));
    if (n->m_pfnProgress) n->m_pfnProgress(n->m_strMessage.c_str());
}

}  // namespace

// The position advances even without a notifier. A report goes out only when the whole percentage
// rises: with a total of 400 and single steps after a start, position 3 gives 0.75, cut to 0 and
// silent, while position 4 gives 1 and is sent.
void COrbalDatasetSource::AdvanceNotify(int steps)
{
    m_nProgressPosition += steps;
    if (!m_pNotifier || m_nProgressTotal <= 0) return;
    const long percent = static_cast<long>(m_nProgressPosition * 100.0 / m_nProgressTotal);
    if (percent <= m_pNotifier->m_lLastPercent) return;
    Report(m_pNotifier, percent);
}

// Resets only the percentages, so the next report is at 1 percent or above. The position and total
// are left alone and have to be set separately.
void COrbalDatasetSource::AdvanceNotifyStart()
{
    if (!m_pNotifier) return;
    m_pNotifier->m_lLastPercent = 0;
    m_pNotifier->m_lLastMacroPercent = 0;
}

void COrbalDatasetSource::AdvanceNotifyEnd()
{
    // Truncation or skipped steps can leave the last report short of 100, so the final one is sent
    // here, but not twice.
    if (!m_pNotifier || m_nProgressTotal <= 0 || m_pNotifier->m_lLastPercent >= 100) return;
    Report(m_pNotifier, 100);
}

// --- coordinate conversion ---------------------------------------------------------

void COrbalDatasetSource::ConvertToViewer(double* x, double* y)
{
    if (m_pConversion) m_pConversion(m_nDatasetSystem, m_nViewerSystem, x, y);
}

void COrbalDatasetSource::ConvertToDataset(double* x, double* y)
{
    // Uses the same function with the two systems swapped, so it must handle both directions.
    if (m_pConversion) m_pConversion(m_nViewerSystem, m_nDatasetSystem, x, y);
}

namespace {

// Converts all four corners because a conversion may turn or flip the rectangle, then returns the
// upright box around them. A quarter turn taking (x, y) to (-y, x) changes the box 0,0 to 2,1 into
// -1,0 to 0,2; converting just two opposite corners and keeping their roles would swap minimum and
// maximum in x.
void ConvertRect(OrxConversionFunction f, int from, int to, double* x1, double* y1, double* x2, double* y2)
{
    double cx[4] = {*x1, *x2, *x2, *x1};
    double cy[4] = {*y1, *y1, *y2, *y2};
    for (int i = 0; i < 4; ++i) f(from, to, &cx[i], &cy[i]);
    *x1 = *std::min_element(cx, cx + 4);
    *x2 = *std::max_element(cx, cx + 4);
    *y1 = *std::min_element(cy, cy + 4);
    *y2 = *std::max_element(cy, cy + 4);
}

}  // namespace

void COrbalDatasetSource::ConvertToViewer(double* x1, double* y1, double* x2, double* y2)
{
    if (m_pConversion) ConvertRect(m_pConversion, m_nDatasetSystem, m_nViewerSystem, x1, y1, x2, y2);
}

void COrbalDatasetSource::ConvertToDataset(double* x1, double* y1, double* x2, double* y2)
{
    if (m_pConversion) ConvertRect(m_pConversion, m_nViewerSystem, m_nDatasetSystem, x1, y1, x2, y2);
}

// --- drawing and delivery ------------------------------------------------------------

bool COrbalDatasetSource::IsSinglePointShape() const
{
    // FEATURE_POINT covers single points and multipoints, so callers use this test and the next to
    // tell them apart. The Z and M variants count as well, since the pixel and hit code reads just
    // X and Y.
    return m_ShapeType == SHP_POINT || m_ShapeType == SHP_POINT_Z || m_ShapeType == SHP_POINT_ZM ||
           m_ShapeType == SHP_POINT_M;
}

bool COrbalDatasetSource::IsMultiPointShape() const
{
    return m_ShapeType == SHP_MULTIPOINT || m_ShapeType == SHP_MULTIPOINT_ZM || m_ShapeType == SHP_MULTIPOINT_Z ||
           m_ShapeType == SHP_MULTIPOINT_M;
}

namespace {

// Truncated toward zero; values beyond the pixel range stop at its ends.
int PixelValue(double v)
{
    // NaN is the one value unequal to itself. It has to be caught here, along with the range ends
    // below, because converting such a value to int is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483647.0) return -INT32_MAX;
    return static_cast<int>(v);
}

}  // namespace

int COrbalDatasetSource::ToPixelX(double x) const
{
    return PixelValue((x - m_dWorldOriginX) * m_dScaleX + m_nScreenOriginX);
}

int COrbalDatasetSource::ToPixelY(double y) const
{
    // Pixel rows grow downwards while world y grows upwards, hence the subtraction. With a screen
    // 600 high, world origin 0 and scale 2, y = 50 lands on row 600 - 100 = 500.
    return PixelValue(m_nScreenOriginY - (y - m_dWorldOriginY) * m_dScaleY);
}

// Tells whether the loaded feature's box fits the minimum pixel size in both directions, so a long
// thin feature does not qualify. The outputs are left unset when the minimum is zero or negative,
// so read them only after a true result.
bool COrbalDatasetSource::BelowMinimumPixels(int* left, int* top, int* right, int* bottom) const
{
    if (m_nMinPixelSize <= 0) return false;
    // Pixel values stop at the ends of the int range; the box's far edges and
    // its sizes are worked out wider so they cannot overflow there.
    const int64_t l = ToPixelX(m_dFeatXmin);
    // The largest world y gives the top edge because the rows run downwards.
    const int64_t t = ToPixelY(m_dFeatYmax);
    // The far edges are exclusive, so a box within one pixel measures 1. With a minimum of 2,
    // columns 10 to 11 give 12 - 10 = 2 and pass, while 10 to 12 give 3 and do not.
    const int64_t r = static_cast<int64_t>(ToPixelX(m_dFeatXmax)) + 1;
    const int64_t b = static_cast<int64_t>(ToPixelY(m_dFeatYmin)) + 1;
    *left = static_cast<int>(l);
    *top = static_cast<int>(t);
    *right = static_cast<int>(std::min<int64_t>(r, INT32_MAX));
    *bottom = static_cast<int>(std::min<int64_t>(b, INT32_MAX));
    return r - l <= m_nMinPixelSize && b - t <= m_nMinPixelSize;
}

void COrbalDatasetSource::StartClipping(int screenWidth, int screenHeight, double xmin, double ymin, double xmax,
                                        double ymax)
{
    // Clipping a little outside the view keeps the cut edges off the screen. A view from 100 to
    // 300 is clipped at 90 and 310.
    const double mx = 0.05 * (xmax - xmin);
    const double my = 0.05 * (ymax - ymin);
    // The origin passed on is the unwidened corner, so the margin does not shift the picture. This
    // call must come before the drawing and pixel delivery methods, which give the clipper no
    // window of their own. xmax must exceed xmin, as the scale divides by the width.
    Qzclip_Start(xmin - mx, ymin - my, xmax + mx, ymax + my, 0, screenHeight, screenWidth / (xmax - xmin), xmin,
                 ymin, 1);
}

// Returns TRUE once the feature type is handled, even if clipping left nothing to draw. FALSE
// means the read failed, there is no device context or the type is unknown.
BOOL COrbalDatasetSource::DrawFeature(CDC* dc)
{
    if (!ReadFeature() || !dc) return FALSE;
    POINT* points = nullptr;
    int* counts = nullptr;
    int runs = 0;
    switch (m_FeatureType) {
    case FEATURE_POINT:
        for (int i = 0; i < m_nPoints; ++i) {
            POINT p;
            if (Qzclip_ClipPoint(m_X[i], m_Y[i], &p)) dc->Ellipse(p.x - 1, p.y - 1, p.x + 1, p.y + 1);
        }
        return TRUE;
    case FEATURE_LINE: {
        int offset = 0;
        for (int part = 0; part < m_nParts; ++part) {
            const int n = static_cast<int>(m_PartSizes[part]);
            // One part can come back as several runs, since a line may leave the window and enter
            // it again.
            if (Qzclip_ClipPolyline(m_X.GetData() + offset, m_Y.GetData() + offset, n, m_dFeatXmin, m_dFeatYmin,
                                    m_dFeatXmax, m_dFeatYmax, &points, &counts, &runs))
                dc->PolyPolyline(points, counts, runs);
            // Parts lie end to end in the coordinate arrays, so the offset moves on even when this
            // part was entirely clipped away.
            offset += n;
        }
        return TRUE;
    }
    case FEATURE_POLYGON: {
        int l, t, r, b;
        // A tiny polygon is painted as a plain box, which saves clipping it and keeps it visible
        // as at least one pixel.
        if (BelowMinimumPixels(&l, &t, &r, &b)) {
            dc->FillSolidRect(l, t, r - l, b - t, 0);
            return TRUE;
        }
        // All rings are clipped and drawn in one call, so inner rings stay part of the same shape.
        if (Qzclip_ClipPolygon(m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts, m_dFeatXmin, m_dFeatYmin,
                               m_dFeatXmax, m_dFeatYmax, &points, &counts, &runs))
            dc->PolyPolygon(points, counts, runs);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

BOOL COrbalDatasetSource::DeliverMultipointPixels(COrbalDatasetClient* client, void* user, int objectId)
{
    // The buffer grows but does not shrink, so it may hold points left by a larger feature. The
    // count passed to the client marks how many are valid. No clipping is done here, so off-screen
    // points are delivered too.
    if (static_cast<int>(m_ScreenPoints.size()) < m_nPoints) m_ScreenPoints.resize(static_cast<size_t>(m_nPoints));
    for (int i = 0; i < m_nPoints; ++i) m_ScreenPoints[static_cast<size_t>(i)] = POINT{ToPixelX(m_X[i]), ToPixelY(m_Y[i])};
    int count = m_nPoints;
    return client->Orbal_FeatureVideo(user, objectId, m_FeatureType, m_ScreenPoints.data(), &count, 1);
}

// A feature that is clipped away or too small still returns TRUE, with no callback. Otherwise the
// result is the client's own answer, and FALSE also stands for a failed read, a missing client or
// an unhandled type.
BOOL COrbalDatasetSource::ReadFeature_Video(COrbalDatasetClient* client, void* user, int objectId)
{
    if (!ReadFeature() || !client) return FALSE;
    POINT* points = nullptr;
    int* counts = nullptr;
    int runs = 0;
    switch (m_FeatureType) {
    case FEATURE_POINT: {
        if (IsSinglePointShape()) {
            POINT p;
            if (m_nPoints < 1 || !Qzclip_ClipPoint(m_X[0], m_Y[0], &p)) return TRUE;
            int one = 1;
            return client->Orbal_FeatureVideo(user, objectId, m_FeatureType, &p, &one, 1);
        }
        if (!IsMultiPointShape()) return FALSE;
        int l, t, r, b;
        if (BelowMinimumPixels(&l, &t, &r, &b)) return TRUE;
        return DeliverMultipointPixels(client, user, objectId);
    }
    case FEATURE_LINE: {
        int offset = 0;
        int result = TRUE;
        // The client is called once for each visible part, with the same object id, so it may see
        // one line feature several times.
        for (int part = 0; part < m_nParts; ++part) {
            const int n = static_cast<int>(m_PartSizes[part]);
            if (Qzclip_ClipPolyline(m_X.GetData() + offset, m_Y.GetData() + offset, n, m_dFeatXmin, m_dFeatYmin,
                                    m_dFeatXmax, m_dFeatYmax, &points, &counts, &runs)) {
                result = client->Orbal_FeatureVideo(user, objectId, m_FeatureType, points, counts, runs);
                // A zero from the client ends delivery at once; the remaining parts are not sent.
                if (!result) return 0;
            }
            offset += n;
        }
        return result;
    }
    case FEATURE_POLYGON:
        if (!Qzclip_ClipPolygon(m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts, m_dFeatXmin, m_dFeatYmin,
                                m_dFeatXmax, m_dFeatYmax, &points, &counts, &runs))
            return TRUE;
        return client->Orbal_FeatureVideo(user, objectId, m_FeatureType, points, counts, runs);
    default:
        return FALSE;
    }
}

BOOL COrbalDatasetSource::ReadFeature_World(COrbalDatasetClient* client, void* user, int objectId,
                                            ORX_RangeSearchMode mode)
{
    if (!ReadFeature() || !client) return FALSE;
    // The mode selects full geometry or just the bounding box; other modes return FALSE without a
    // callback. Note that the M values are passed ahead of the Z values.
    if (mode == ORX_SEARCH_GEOMETRY)
        return client->Orbal_FeatureWorld(user, objectId, m_FeatureType, m_X, m_Y, m_M, m_Z, m_PartSizes, m_nParts);
    if (mode == ORX_SEARCH_EXTENT)
        return client->Orbal_FeatureExtent(user, objectId, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax,
                                           m_dFeatYmax);
    return FALSE;
}

// --- hit tests ---------------------------------------------------------------------

bool COrbalDatasetSource::PointHit(double x, double y, double t)
{
    // Works on the feature already in memory, so callers must have a successful ReadFeature()
    // behind them. The tolerance applies to points and lines; polygons ignore it.
    switch (m_FeatureType) {
    case FEATURE_POINT:
        if (IsSinglePointShape()) return m_nPoints >= 1 && PointDistance(x, y, m_X[0], m_Y[0]) <= t;
        if (IsMultiPointShape()) {
            for (int i = 0; i < m_nPoints; ++i)
                if (PointDistance(x, y, m_X[i], m_Y[i]) <= t) return true;
        }
        return false;
    case FEATURE_LINE:
        return m_dFeatXmin - t <= x && x <= m_dFeatXmax + t && m_dFeatYmin - t <= y && y <= m_dFeatYmax + t &&
               PolylineNearPoint(x, y, m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts, t);
    case FEATURE_POLYGON: {
        // The box is not grown here: a point just outside the polygon misses however large the
        // tolerance is.
        if (!(m_dFeatXmin <= x && x <= m_dFeatXmax && m_dFeatYmin <= y && y <= m_dFeatYmax)) return false;
        const int r = PolygonContainsPoint(x, y, m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts);
        return r == 0 || r == 2;
    }
    default:
        return false;
    }
}

// TRUE means the feature was hit. The client's return value is not passed on.
BOOL COrbalDatasetSource::IdentifyFeature_World(COrbalDatasetClient* client, void* user, double x, double y,
                                                double tolerance, int objectId)
{
    if (!ReadFeature() || !client || !PointHit(x, y, tolerance)) return FALSE;
    client->Orbal_FeatureWorld(user, objectId, m_FeatureType, m_X, m_Y, m_M, m_Z, m_PartSizes, m_nParts);
    return TRUE;
}

BOOL COrbalDatasetSource::TestFeatureSelectByPoint(COrbalDatasetClient* client, void* user, double x, double y,
                                                   double tolerance, int objectId)
{
    if (!ReadFeature() || !client || !PointHit(x, y, tolerance)) return FALSE;
    client->Orbal_FeatureExtent(user, objectId, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax);
    return TRUE;
}

// Unlike the world version, a hit can still give FALSE here, when clipping leaves nothing of a
// single point, line or polygon to deliver.
BOOL COrbalDatasetSource::IdentifyFeature_Video(COrbalDatasetClient* client, void* user, double x, double y,
                                                double tolerance, int objectId)
{
    if (!ReadFeature() || !client || !PointHit(x, y, tolerance)) return FALSE;
    POINT* points = nullptr;
    int* counts = nullptr;
    int runs = 0;
    switch (m_FeatureType) {
    case FEATURE_POINT: {
        if (IsMultiPointShape()) return DeliverMultipointPixels(client, user, objectId);
        POINT p;
        // Reading index 0 relies on PointHit, which accepts a single point shape only if it has at
        // least one point.
        if (!Qzclip_ClipPoint(m_X[0], m_Y[0], &p)) return FALSE;
        int one = 1;
        client->Orbal_FeatureVideo(user, objectId, m_FeatureType, &p, &one, 1);
        return TRUE;
    }
    case FEATURE_LINE:
        // All parts are clipped together, so the client gets a single callback with every run, not
        // one per part as in ReadFeature_Video.
        if (!Qzclip_ClipPolyPolyline(m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts, m_dFeatXmin,
                                     m_dFeatYmin, m_dFeatXmax, m_dFeatYmax, &points, &counts, &runs))
            return FALSE;
        client->Orbal_FeatureVideo(user, objectId, m_FeatureType, points, counts, runs);
        return TRUE;
    case FEATURE_POLYGON:
        if (!Qzclip_ClipPolygon(m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts, m_dFeatXmin, m_dFeatYmin,
                                m_dFeatXmax, m_dFeatYmax, &points, &counts, &runs))
            return FALSE;
        client->Orbal_FeatureVideo(user, objectId, m_FeatureType, points, counts, runs);
        return TRUE;
    default:
        return FALSE;
    }
}

// --- selection tests -------------------------------------------------------------------

BOOL COrbalDatasetSource::TestFeatureSelectByPolygon(COrbalDatasetClient* client, void* user, double* X, double* Y,
                                                     int* partSizes, int partCount, double sxmin, double symin,
                                                     double sxmax, double symax, ORX_SelectionModeEnum mode,
                                                     int objectId)
{
    if (!ReadFeature() || !client) return FALSE;
    if (partCount <= 0 || !X || !Y || !partSizes) return FALSE;
    // Boxes that merely touch are kept for the exact tests, because the comparisons are strict.
    if (m_dFeatXmax < sxmin || m_dFeatXmin > sxmax || m_dFeatYmax < symin || m_dFeatYmin > symax) return FALSE;
    auto inside = [&](double x, double y) {
        if (!(sxmin <= x && x <= sxmax && symin <= y && y <= symax)) return false;
        const int r = PolygonContainsPoint(x, y, X, Y, partSizes, partCount);
        return r == 0 || r == 2;
    };
    bool selected = false;
    if (m_FeatureType == FEATURE_POINT) {
        if (IsSinglePointShape()) {
            selected = m_nPoints >= 1 && inside(m_X[0], m_Y[0]);
        } else if (IsMultiPointShape()) {
            if (mode == ORX_SELECT_INSIDE) {
                // Every point must be inside, so the flag starts true and the first outside point
                // ends the loop. Starting from the count keeps an empty multipoint unselected.
                selected = m_nPoints > 0;
                for (int i = 0; i < m_nPoints && selected; ++i) selected = inside(m_X[i], m_Y[i]);
            } else {
                for (int i = 0; i < m_nPoints && !selected; ++i) selected = inside(m_X[i], m_Y[i]);
            }
        } else {
            return FALSE;
        }
    } else if (m_FeatureType == FEATURE_LINE || m_FeatureType == FEATURE_POLYGON) {
        if (mode == ORX_SELECT_INSIDE) {
            selected = true;
            for (int i = 0; i < m_nPoints && selected; ++i) selected = inside(m_X[i], m_Y[i]);
        } else {
            // Any contact is enough in this mode. The three checks run from cheap to costly, each
            // only if the earlier ones found nothing: feature vertices in the selection, selection
            // vertices in the feature, then crossing edges.
            for (int i = 0; i < m_nPoints && !selected; ++i) selected = inside(m_X[i], m_Y[i]);
            if (!selected && m_FeatureType == FEATURE_POLYGON) {
                // Catches a selection lying wholly within the feature. For a selection from 4 to 6
                // in a square from 0 to 10, no corner of the square is selected, but (4, 4) lies
                // in the square. Only the selection's first part is tried.
                for (int i = 0; i < partSizes[0] && !selected; ++i) {
                    if (!(m_dFeatXmin <= X[i] && X[i] <= m_dFeatXmax && m_dFeatYmin <= Y[i] && Y[i] <= m_dFeatYmax))
                        continue;
                    const int r = PolygonContainsPoint(X[i], Y[i], m_X.GetData(), m_Y.GetData(), PartSizesData(),
                                                       m_nParts);
                    selected = r == 0 || r == 2;
                }
            }
            if (!selected) {
                // Shapes can cross with no vertex inside either, like a line from (0, 5) to (10,
                // 5) through a selection from 4 to 6. The tolerance follows the selection's longer
                // side, so it suits any coordinate unit: 200 by 50 gives 0.02.
                const double tol = 0.0001 * std::max(sxmax - sxmin, symax - symin);
                int offset = 0;
                for (int part = 0; part < m_nParts && !selected; ++part) {
                    const int n = static_cast<int>(m_PartSizes[part]);
                    // Starting one past the offset pairs each point with its predecessor in the
                    // same part, so no false segment joins two parts. A part with one point yields
                    // none.
                    for (int k = offset + 1; k < offset + n && !selected; ++k)
                        selected = PolylineCrossesSegment(m_X[k - 1], m_Y[k - 1], m_X[k], m_Y[k], X, Y, partSizes,
                                                          partCount, tol) != 0;
                    offset += n;
                }
            }
        }
    } else {
        return FALSE;
    }
    if (!selected) return FALSE;
    client->Orbal_FeatureExtent(user, objectId, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax);
    return TRUE;
}

BOOL COrbalDatasetSource::TestFeatureSelectByArc(COrbalDatasetClient* client, void* user, double* X, double* Y,
                                                 int* partSizes, int partCount, double xmin, double ymin,
                                                 double xmax, double ymax, double d, int objectId)
{
    if (!ReadFeature() || !client) return FALSE;
    if (partCount <= 0 || !X || !Y || !partSizes) return FALSE;
    // The selection line's box is grown by d, so features beside the line but within reach survive
    // the quick rejection.
    const double ex0 = xmin - d, ey0 = ymin - d, ex1 = xmax + d, ey1 = ymax + d;
    if (m_dFeatXmax < ex0 || m_dFeatXmin > ex1 || m_dFeatYmax < ey0 || m_dFeatYmin > ey1) return FALSE;
    auto near = [&](double x, double y) {
        return ex0 <= x && x <= ex1 && ey0 <= y && y <= ey1 && PolylineNearPoint(x, y, X, Y, partSizes, partCount, d);
    };
    bool selected = false;
    switch (m_FeatureType) {
    case FEATURE_POINT:
        if (IsSinglePointShape()) selected = m_nPoints >= 1 && near(m_X[0], m_Y[0]);
        else if (IsMultiPointShape())
            for (int i = 0; i < m_nPoints && !selected; ++i) selected = near(m_X[i], m_Y[i]);
        else return FALSE;
        break;
    case FEATURE_LINE:
        // Compares the smallest distance between the two sets of lines, so segments that pass
        // close by count even when their vertices are far away.
        selected = MultiPolylinesDistance(m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts, X, Y, partSizes,
                                          partCount) <= d;
        break;
    case FEATURE_POLYGON:
        selected = PolygonTouchesPolygon(X, Y, partSizes, partCount, m_X.GetData(), m_Y.GetData(), PartSizesData(),
                                         m_nParts) != 0;
        break;
    default:
        return FALSE;
    }
    if (!selected) return FALSE;
    client->Orbal_FeatureExtent(user, objectId, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax);
    return TRUE;
}

// --- measures --------------------------------------------------------------------------

double COrbalDatasetSource::ReadFeature_GetDimension()
{
    // Gives length for lines and area for polygons. Points, unknown types and a failed read all
    // return 0, so the caller cannot tell them apart by the result.
    if (!ReadFeature()) return 0.0;
    if (m_FeatureType == FEATURE_LINE) return PolylineLength(m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts);
    if (m_FeatureType == FEATURE_POLYGON) return PolygonArea(m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts);
    return 0.0;
}

double COrbalDatasetSource::CalculateFeatureDistance(double x, double y)
{
    // Callers must compare with kGeoNoDistance before using the result as a distance; it stands
    // for a failed read as well as an unknown type.
    if (!ReadFeature()) return kGeoNoDistance;
    switch (m_FeatureType) {
    case FEATURE_POINT:
        // Points are walked through the part sizes too, so these must be filled in for point
        // features, not just for lines and polygons.
        return PointsMinDistance(x, y, m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts);
    case FEATURE_LINE:
        return PolylineDistance(x, y, m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts);
    case FEATURE_POLYGON:
        return PolygonDistance(x, y, m_X.GetData(), m_Y.GetData(), PartSizesData(), m_nParts);
    default:
        return kGeoNoDistance;
    }
}
