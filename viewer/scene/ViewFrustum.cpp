/*
 * Turns the matrices of a view into six clip planes and a window matrix, and measures boxes
 * against them: the pixels of the largest face, the visible part of it, and the distances to the
 * near plane. SetupProjection takes the matrices from OpenGL, while SetFrameState and SetRawFrame
 * are handed theirs; one of them must run before anything is measured. MeasureTile and
 * CalculateVisibilityAndDistances then pass the box to CClipBox, which settles boxes wholly inside
 * or beyond a plane directly and clips the faces of the others. The plane normals point inwards,
 * so a distance of zero or more is inside.
 */
#include "ViewFrustum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "GlHeaders.h"

double g_dDistanceLimitTS3 = -1.0;
double g_dDistanceLimitTS4 = -1.0;
double g_dDistanceLimitSuperModel = -1.0;

namespace {

// Half of the 45 degree opening angle, as SetupProjection measures from the view axis to the edge.
constexpr double kEighthOfPi = 0.39269908169872414;
// Below this a projected w counts as lying on the eye plane, and a window mapping's world side as
// empty.
constexpr float kEpsilon = 1.1920929e-07f;
// A quadrilateral clipped by six planes keeps at most ten vertices; a spare
// one costs nothing.
constexpr int kMaxClipVertices = 12;

void Identity(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Pixels of a polygon projected through the window matrix; false when a
// vertex falls on the eye plane.
bool ProjectedArea(const float* m, int height, int n, const float* p, double* area)
{
    double xs[kMaxClipVertices];
    double ys[kMaxClipVertices];
    for (int k = 0; k < n; ++k) {
        const float x = p[3 * k], y = p[3 * k + 1], z = p[3 * k + 2];
        // Matrices are stored by column as in OpenGL, so the translation sits in elements 12 to
        // 15. The depth row is left out because an area needs only x, y and w.
        const double X = double(m[0]) * x + double(m[4]) * y + double(m[8]) * z + m[12];
        const double Y = double(m[1]) * x + double(m[5]) * y + double(m[9]) * z + m[13];
        const double W = double(m[3]) * x + double(m[7]) * y + double(m[11]) * z + m[15];
        if (std::fabs(W) < kEpsilon) return false;
        xs[k] = X / W;
        // Window rows count from the top while the projected y counts from the bottom. The flip
        // reverses the winding, which the absolute value of the sum makes harmless.
        ys[k] = height - Y / W;
    }
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
        const int j = k + 1 < n ? k + 1 : 0;
        // Adds the signed trapezoid between each edge and the x axis; edges running back subtract.
        // The square (0,0) (0,2) (2,2) (2,0) gives 0 + 4 + 0 + 0 = 4. The vertices must therefore
        // follow each other around the outline.
        sum += (ys[k] + ys[j]) * (xs[j] - xs[k]) / 2.0;
    }
    *area = std::fabs(sum);
    return true;
}

uint32_t RoundArea(double a)
{
    // Areas beyond 32 bits (a box touching the eye) are held at the largest
    // value instead of wrapping.
    const double r = a + 0.5;
    // The negated comparison also catches NaN, which compares false with everything. Areas below
    // half a pixel round to 0, and CalculateVisibilityAndDistances reports such a box as not
    // visible.
    if (!(r < 4294967295.0)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(r);
}

int TruncateToInt(double v)
{
    // Converting NaN or a value outside the range of int is undefined in C++, so those cases are
    // settled before the cast.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

// ---------------------------------------------------------------- vectors

void VectorSubtract(float* out, const float* a, const float* b)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

void VectorScale(float* v, float s)
{
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
}

float VectorLength(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

float VectorDot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void VectorCross(float* out, const float* a, const float* b)
{
    // Worked out in locals first, so out may be the same array as a or b.
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// The vector must not be zero: the factor would be infinite and the components NaN.
void VectorNormalize(float* v) { VectorScale(v, 1.0f / VectorLength(v)); }

void PlaneNormalFromPoints(float* plane, const float* p0, const float* p1, const float* p2)
{
    float e1[3], e2[3];
    VectorSubtract(e1, p1, p0);
    VectorSubtract(e2, p2, p0);
    // The edges are brought to unit length so that the cross product depends on their angle and
    // not on their size. The points must not lie on one line. For (0,0,0), (1,0,0), (0,1,0) the
    // normal is (0,0,1).
    VectorNormalize(e1);
    VectorNormalize(e2);
    VectorCross(plane, e1, e2);
    VectorNormalize(plane);
}

void PlaneFromPoints(float* plane, const float* p0, const float* p1, const float* p2)
{
    PlaneNormalFromPoints(plane, p0, p1, p2);
    // Chosen so that p0 itself has distance 0: a normal of (0,0,1) through a point at z = 5 gives
    // d = -5.
    plane[3] = -VectorDot(plane, p0);
}

void MatrixMultiply4x4(float* dst, const float* a, const float* b)
{
    // The product is built aside because dst may be one of the operands, as in the second
    // multiplication of UpdateWindowMatrixAndPlanes.
    float r[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float s = 0.0f;
            // Element (row, col) is stored at col * 4 + row. The result is a times b, so a point
            // is transformed by b first.
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = s;
        }
    std::memcpy(dst, r, sizeof r);
}

void ExtractFrustumPlanes(CClipPlane* planes, const float* projection, const float* modelview)
{
    float c[16];
    // With the modelview matrix included, the planes are in the coordinates of the boxes, which
    // can be tested without being transformed.
    MatrixMultiply4x4(c, projection, modelview);
    auto row = [&](int r, float* out) {
        for (int k = 0; k < 4; ++k) out[k] = c[k * 4 + r];
    };
    float r0[4], r1[4], r2[4], r3[4];
    row(0, r0);
    row(1, r1);
    row(2, r2);
    row(3, r3);
    // A point is kept while -w <= x, y, z <= w. The left plane is thus w + x >= 0, row 3 plus row
    // 0, and the right one w - x >= 0, row 3 minus row 0; the other pairs follow the same pattern.
    auto set = [](CClipPlane& p, const float* a, const float* b, float sign) {
        p.a = a[0] + sign * b[0];
        p.b = a[1] + sign * b[1];
        p.c = a[2] + sign * b[2];
        p.d = a[3] + sign * b[3];
        // Dividing by the length of the normal makes the plane's value at a point its true
        // distance, which the near distances and the rounding margins depend on.
        const float len = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
        p.a /= len;
        p.b /= len;
        p.c /= len;
        p.d /= len;
    };
    set(planes[CViewFrustum::kTop], r3, r1, -1.0f);
    set(planes[CViewFrustum::kBottom], r3, r1, 1.0f);
    set(planes[CViewFrustum::kLeft], r3, r0, 1.0f);
    set(planes[CViewFrustum::kRight], r3, r0, -1.0f);
    set(planes[CViewFrustum::kFar], r3, r2, -1.0f);
    set(planes[CViewFrustum::kNear], r3, r2, 1.0f);
}

// ---------------------------------------------------------- window mapping

void CWindowMapping::Update()
{
    const double wx = m_worldX1 - m_worldX0;
    const double wy = m_worldY1 - m_worldY0;
    double sx = std::fabs(wx) <= kEpsilon ? 1.0 : (m_deviceX1 - m_deviceX0) / wx;
    // The device ends are swapped because device y grows downwards, which makes this scale
    // negative for a normal window.
    double sy = std::fabs(wy) <= kEpsilon ? 1.0 : (m_deviceY0 - m_deviceY1) / wy;
    // One size of scale for both axes keeps the proportions, and the smaller one lets the whole
    // world rectangle fit. A world of 2 x 2 in a window of 800 x 600 gives 400 and -300, so 300
    // and -300 are used.
    const double s = std::min(std::fabs(sx), std::fabs(sy));
    sx = sx > 0.0 ? s : -s;
    sy = sy > 0.0 ? s : -s;
    m_scaleX = sx;
    m_scaleY = sy;
    // The offsets put the centre of the world rectangle on the centre of the device rectangle. In
    // that example, with a world from -1 to 1, the offset is 400 and x = 1 lands on 700.
    m_offsetX = ((m_deviceX1 + m_deviceX0) - (m_worldX1 + m_worldX0) * sx) / 2.0;
    m_offsetY = ((m_deviceY0 + m_deviceY1) - (m_worldY1 + m_worldY0) * sy) / 2.0;
}

// ---------------------------------------------------------------- clipping

int CClipPlane::ClipPolygon(int n, const float* in, float* out, bool* changed) const
{
    // Fewer than three vertices make no face. The arrays in and out must be different, since a
    // crossing point can be written to a place whose old vertex is still to be read.
    if (n < 3) return 0;
    int count = 0;
    // Each vertex's distance once, carried on to the next edge (the same
    // sums as measuring both ends of every edge).
    const float first = Distance(in[0], in[1], in[2]);
    float d0 = first;
    for (int k = 0; k < n; ++k) {
        const float* p0 = in + 3 * k;
        const float* p1 = k + 1 < n ? p0 + 3 : in;
        const float d1 = k + 1 < n ? Distance(p1[0], p1[1], p1[2]) : first;
        // A vertex exactly on the plane counts as inside, so a face that only touches the plane is
        // not cut there.
        const bool in0 = d0 >= 0.0f;
        const bool in1 = d1 >= 0.0f;
        if (in0) {
            out[3 * count] = p0[0];
            out[3 * count + 1] = p0[1];
            out[3 * count + 2] = p0[2];
            ++count;
        }
        // The edge crosses the plane, so the crossing point is added after the kept vertex or in
        // place of the dropped one. The flag is only ever raised here; the caller has to clear it.
        if (in0 != in1) {
            const float dx = p1[0] - p0[0], dy = p1[1] - p0[1], dz = p1[2] - p0[2];
            // The divisor is d1 - d0, not zero because the ends lie on different sides. Distances
            // 3 and -1 give t = 3 / 4, three quarters of the way to p1.
            const float t = -d0 / (a * dx + b * dy + c * dz);
            out[3 * count] = p0[0] + t * dx;
            out[3 * count + 1] = p0[1] + t * dy;
            out[3 * count + 2] = p0[2] + t * dz;
            ++count;
            *changed = true;
        }
        d0 = d1;
    }
    return count;
}

// The six faces of the box v (x0 y0 z0 x1 y1 z1), four corners each.
static void BoxFaces(const float* v, float faces[6][12])
{
    // Each face lists its corners around the outline, never across a diagonal, because clipping
    // and area both take neighbours in the list as edges.
    const float x0 = v[0], y0 = v[1], z0 = v[2], x1 = v[3], y1 = v[4], z1 = v[5];
    const float all[6][12] = {
        {x0, y0, z1, x0, y1, z1, x1, y1, z1, x1, y0, z1},
        {x0, y0, z0, x0, y1, z0, x1, y1, z0, x1, y0, z0},
        {x0, y0, z0, x0, y0, z1, x0, y1, z1, x0, y1, z0},
        {x1, y0, z0, x1, y0, z1, x1, y1, z1, x1, y1, z0},
        {x0, y0, z0, x0, y0, z1, x1, y0, z1, x1, y0, z0},
        {x0, y1, z0, x0, y1, z1, x1, y1, z1, x1, y1, z0},
    };
    std::memcpy(faces, all, sizeof all);
}

uint32_t CClipBox::CalculateVisibleArea(const CViewFrustum& frustum, const CClipPlane* planes,
                                        int /*width*/, int height, uint32_t* visibleArea) const
{
    const float x0 = v[0], y0 = v[1], z0 = v[2], x1 = v[3], y1 = v[4], z1 = v[5];
    const float* m = frustum.GetWindowMatrix();
    uint32_t best = 0;
    // The box against each plane first: most boxes lie wholly inside or
    // wholly outside the frustum, and only those that straddle it need
    // their faces clipped. Both shortcuts give what the clipping gives: a
    // box inside every plane keeps its faces as they are (the same corner
    // distances decide), and one beyond a plane by more than the rounding
    // of a clipped vertex leaves no face.
    const float ax = std::max(std::fabs(x0), std::fabs(x1)), ay = std::max(std::fabs(y0), std::fabs(y1)),
                az = std::max(std::fabs(z0), std::fabs(z1));
    bool inside = true;
    for (int p = 0; p < 6; ++p) {
        const CClipPlane& q = planes[p];
        // The margin grows with the coordinates because float rounding does: for a plane with a =
        // 1, b = c = 0, d = 0.5 and an ax of 1 it is 0.000015.
        const float margin =
            1e-5f * (std::fabs(q.a) * ax + std::fabs(q.b) * ay + std::fabs(q.c) * az + std::fabs(q.d));
        // The corners' distances with the products and partial sums shared
        // between corners, each the same operations on the same values as
        // CClipPlane::Distance (corner k: x1 if bit 0, y1 if bit 1, z1 if
        // bit 2), then tested without a branch per corner.
        const float ax0 = q.a * x0, ax1 = q.a * x1, by0 = q.b * y0, by1 = q.b * y1;
        const float cz0 = q.c * z0, cz1 = q.c * z1;
        const float xy[4] = {ax0 + by0, ax1 + by0, ax0 + by1, ax1 + by1};
        float d[8];
        for (int k = 0; k < 4; ++k) {
            d[k] = xy[k] + cz0 + q.d;
            d[k + 4] = xy[k] + cz1 + q.d;
        }
        // ClipFaces clips by the near plane first, on the unaltered corners, so there the same
        // distances decide and no margin is needed. The other planes may meet vertices that an
        // earlier cut has rounded.
        const float below = p == CViewFrustum::kNear ? 0.0f : -margin;
        bool allIn = true, allOut = true;
        for (int k = 0; k < 8; ++k) {
            allIn &= d[k] >= 0.0f;
            allOut &= d[k] < below;
        }
        if (allOut) {
            *visibleArea = 0;
            return 0;
        }
        inside = inside && allIn;
    }
    if (inside) {
        // The eight corners projected once; each face's area from its four
        // in the order BoxFaces lists them (corner k: x1 if bit 0, y1 if
        // bit 1, z1 if bit 2), so the sums are those of ProjectedArea.
        double xs[8], ys[8];
        for (int k = 0; k < 8; ++k) {
            const float x = (k & 1) ? x1 : x0, y = (k & 2) ? y1 : y0, z = (k & 4) ? z1 : z0;
            const double X = double(m[0]) * x + double(m[4]) * y + double(m[8]) * z + m[12];
            const double Y = double(m[1]) * x + double(m[5]) * y + double(m[9]) * z + m[13];
            const double W = double(m[3]) * x + double(m[7]) * y + double(m[11]) * z + m[15];
            // A corner on the eye plane has no finite projection; the box then gets the largest
            // area, as ClipFaces does when ProjectedArea fails.
            if (std::fabs(W) < kEpsilon) {
                *visibleArea = 0xFFFFFFFFu;
                return 0xFFFFFFFFu;
            }
            xs[k] = X / W;
            ys[k] = height - Y / W;
        }
        static constexpr int kFaces[6][4] = {{4, 6, 7, 5}, {0, 2, 3, 1}, {0, 4, 6, 2},
                                             {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 6, 7, 3}};
        for (const auto& f : kFaces) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                const int a = f[k], b = f[(k + 1) % 4];
                sum += (ys[a] + ys[b]) * (xs[b] - xs[a]) / 2.0;
            }
            // The measure is the largest single face, not the outline of the box: faces of 120, 80
            // and 300 pixels give 300.
            best = std::max(best, RoundArea(std::fabs(sum)));
        }
        *visibleArea = best;
        return best;
    }
    // Left are the boxes that cross a plane, and those outside the frustum that no single plane
    // excludes; for the latter the clipping leaves no face and the result is 0.
    return ClipFaces(frustum, planes, height, visibleArea);
}

uint32_t CClipBox::ClipFaces(const CViewFrustum& frustum, const CClipPlane* planes, int height,
                             uint32_t* visibleArea) const
{
    float faces[6][12];
    BoxFaces(v, faces);
    // The near plane is missing here because it has to come first: what lies behind the eye would
    // project to a mirrored place.
    static constexpr int kOrder[5] = {CViewFrustum::kFar, CViewFrustum::kTop, CViewFrustum::kBottom,
                                      CViewFrustum::kLeft, CViewFrustum::kRight};
    const float* m = frustum.GetWindowMatrix();
    uint32_t best = 0, bestVisible = 0;
    for (const auto& face : faces) {
        // Scratch buffers live on the stack: any thread may measure. The
        // near-clipped face stays in a; the other planes clip from one of
        // b and c into the other.
        float a[3 * kMaxClipVertices];
        float b[3 * kMaxClipVertices];
        float c[3 * kMaxClipVertices];
        bool changed = false;
        const int na = planes[CViewFrustum::kNear].ClipPolygon(4, face, a, &changed);
        if (na < 3) continue;
        // Cleared after the near cut, because areaA already measures the near-clipped face. From
        // here the flag tells whether the visible part differs from it.
        changed = false;
        int nb = na;
        const float* clipped = a;
        float* into[2] = {b, c};
        int next = 0;
        for (int p : kOrder) {
            // Reads one buffer and writes the other, as ClipPolygon needs; next then turns to the
            // buffer just read. The first round reads a, which stays whole for areaA.
            nb = planes[p].ClipPolygon(nb, clipped, into[next], &changed);
            if (nb < 3) break;
            clipped = into[next];
            next ^= 1;
        }
        // A face with nothing left inside the window counts for neither area, so a box with no
        // visible face returns 0 even where faces lie in front of the near plane.
        if (nb < 3) continue;
        double areaA = 0.0, areaB = 0.0;
        if (!ProjectedArea(m, height, na, a, &areaA)) {
            *visibleArea = 0xFFFFFFFFu;
            return 0xFFFFFFFFu;
        }
        if (changed) {
            if (!ProjectedArea(m, height, nb, clipped, &areaB)) {
                *visibleArea = 0xFFFFFFFFu;
                return 0xFFFFFFFFu;
            }
        } else {
            // No plane cut the face, so the second projection would give the same pixels.
            areaB = areaA;
        }
        // best includes what reaches past the window's edges, bestVisible does not. The two maxima
        // may come from different faces.
        best = std::max(best, RoundArea(areaA));
        bestVisible = std::max(bestVisible, RoundArea(areaB));
    }
    *visibleArea = bestVisible;
    return best;
}

void CClipBox::CalculateMinAndMaxDistanceToNear(const CClipPlane* planes, float* minDistance,
                                                float* maxDistance) const
{
    const CClipPlane& nearPlane = planes[CViewFrustum::kNear];
    float lo = std::numeric_limits<float>::max();
    // The lowest float is the negated maximum; numeric_limits<float>::min() is the smallest
    // positive value and would hide negative distances.
    float hi = -std::numeric_limits<float>::max();
    for (int k = 0; k < 8; ++k) {
        // The distance is linear over the box, so its extremes lie at corners. The bits of k
        // choose them: k = 5 takes x1, y0, z1. A corner behind the near plane gives a negative
        // distance.
        const float d = nearPlane.Distance(v[(k & 1) ? 3 : 0], v[(k & 2) ? 4 : 1], v[(k & 4) ? 5 : 2]);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    *minDistance = lo;
    *maxDistance = hi;
}

bool CClipBox::IsBeyondAPlane(const CClipPlane* planes) const
{
    const float x0 = v[0], y0 = v[1], z0 = v[2], x1 = v[3], y1 = v[4], z1 = v[5];
    const float ax = std::max(std::fabs(x0), std::fabs(x1)), ay = std::max(std::fabs(y0), std::fabs(y1)),
                az = std::max(std::fabs(z0), std::fabs(z1));
    for (int p = 0; p < 6; ++p) {
        const CClipPlane& q = planes[p];
        // A box inside this one has smaller coordinates, so a smaller margin
        // of its own, and its corners' distances are at most this box's
        // largest one plus a few roundings, far less than the margin.
        const float margin =
            2e-5f * (std::fabs(q.a) * ax + std::fabs(q.b) * ay + std::fabs(q.c) * az + std::fabs(q.d));
        bool allOut = true;
        for (int k = 0; k < 8 && allOut; ++k)
            allOut = q.Distance((k & 1) ? x1 : x0, (k & 2) ? y1 : y0, (k & 4) ? z1 : z0) < -margin;
        if (allOut) return true;
    }
    // False does not mean visible: a box can lie outside near an edge of the frustum without being
    // wholly beyond one plane.
    return false;
}

// ------------------------------------------------------------------ frustum

CViewFrustum::CViewFrustum(CAirplane& airplane, CSceneExtents& extents, CViewRect& windowRect)
    : m_airplane(airplane), m_extents(extents), m_windowRect(windowRect)
{
    // The planes are not derived here, so nothing can be measured until a frame has been set.
    Identity(m_windowMatrix);
    Identity(m_modelview);
    Identity(m_projection);
    for (int& v : m_viewport) v = 0;
}

double CViewFrustum::NearForDepthBits(int bits)
{
    // A perspective depth buffer loses precision as the near plane approaches the eye, so fewer
    // depth bits call for a plane farther out.
    if (bits <= 16) return 5e-05;
    if (bits <= 24) return 5e-06;
    return 5e-07;
}

void CViewFrustum::SetupProjection(float, float, float, float radius)
{
    // Needs a current OpenGL context whose modelview matrix is already that of the frame, since
    // the far distance and the planes are taken from it.
    glGetFloatv(GL_MODELVIEW_MATRIX, m_modelview);
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    m_near = NearForDepthBits(depthBits);
    // Element 14 is the translation along the view axis: a radius of 1 and a translation of -3 put
    // the far plane at 4.
    m_far = std::fabs(double(radius) - m_modelview[14]);
    const double t = std::tan(kEighthOfPi) * m_near;
    m_left = m_bottom = -t;
    m_right = m_top = t;
    // Four zeros mean that no view window has been chosen, and the whole frustum is shown.
    if (m_viewXmin == 0.0 && m_viewYmin == 0.0 && m_viewXmax == 0.0 && m_viewYmax == 0.0) {
        m_viewXmin = m_left;
        m_viewYmin = m_bottom;
        m_viewXmax = m_right;
        m_viewYmax = m_top;
    }
    const int rh = m_windowRect.bottom - m_windowRect.top;
    // An empty window keeps a square aspect rather than dividing by zero.
    const double aspect = rh != 0 ? double(m_windowRect.right - m_windowRect.left) / rh : 1.0;
    const double w = 2.0 * t;
    double sx = w / (m_viewXmax - m_viewXmin);
    const double syPrime = w / (m_viewYmax - m_viewYmin);
    // The smaller zoom wins, so the whole view window fits. At 800 x 600 with the full view, sx
    // starts at 1 and 1.333 exceeds 1, so sx becomes 0.75 and sy 1.
    if (aspect * sx > syPrime) sx = syPrime / aspect;
    const double sy = aspect * sx;
    // The view window's centre as a fraction of the full frustum: 0.5 for the full view, which
    // makes the shift 0, and 0.75 across for the right half.
    const double u = ((m_viewXmax + m_viewXmin) / 2.0 + t) / w;
    const double v = ((m_viewYmax + m_viewYmin) / 2.0 + t) / w;
    m_sx = sx;
    m_sy = sy;
    m_tx = sx * (1.0 - 2.0 * u);
    m_ty = sy * (1.0 - 2.0 * v);

    glMatrixMode(GL_PROJECTION);
    float s[16];
    Identity(s);
    s[0] = float(m_sx);
    s[5] = float(m_sy);
    s[12] = float(m_tx);
    s[13] = float(m_ty);
    // Loaded before glFrustum, which multiplies from the right, so the zoom and shift act after
    // the perspective projection.
    glLoadMatrixf(s);
    glFrustum(m_left, m_right, m_bottom, m_top, m_near, m_far);
    // Read back from OpenGL so that measuring uses the very matrix that drawing uses.
    glGetFloatv(GL_PROJECTION_MATRIX, m_projection);
    glGetIntegerv(GL_VIEWPORT, m_viewport);
    glMatrixMode(GL_MODELVIEW);
    UpdateWindowMatrixAndPlanes();
}

void CViewFrustum::UpdateWindowMatrixAndPlanes()
{
    ExtractFrustumPlanes(m_planes, m_projection, m_modelview);
    float vp[16];
    Identity(vp);
    // Half the side serves as both scale and shift, taking -1..1 to 0..side: with 400, -1 becomes
    // 0 and 1 becomes 800. Depth goes to 0..1 in the same way.
    const float hx = float(m_viewport[2] - m_viewport[0]) / 2.0f;
    const float hy = float(m_viewport[3] - m_viewport[1]) / 2.0f;
    vp[0] = hx;
    vp[12] = hx;
    vp[5] = hy;
    vp[13] = hy;
    vp[10] = 0.5f;
    vp[14] = 0.5f;
    // Built from the left: a point passes through modelview, projection and then the viewport.
    MatrixMultiply4x4(m_windowMatrix, vp, m_projection);
    MatrixMultiply4x4(m_windowMatrix, m_windowMatrix, m_modelview);
}

void CViewFrustum::SetFrameState(const float modelview[16], const float projection[16], const int viewport[4])
{
    // Unlike SetupProjection this needs no OpenGL, but the near and far distances and the frustum
    // bounds stay as they were.
    std::memcpy(m_modelview, modelview, sizeof m_modelview);
    std::memcpy(m_projection, projection, sizeof m_projection);
    std::memcpy(m_viewport, viewport, sizeof m_viewport);
    UpdateWindowMatrixAndPlanes();
}

void CViewFrustum::SetRawFrame(const CClipPlane planes[6], const float windowMatrix[16], const int viewport[4])
{
    // The modelview and projection matrices are not touched, so a later
    // UpdateWindowMatrixAndPlanes would replace these planes with ones derived from them.
    for (int k = 0; k < 6; ++k) m_planes[k] = planes[k];
    std::memcpy(m_windowMatrix, windowMatrix, sizeof m_windowMatrix);
    std::memcpy(m_viewport, viewport, sizeof m_viewport);
}

void CViewFrustum::SetViewWindow(const CViewRect& rect)
{
    // Starts again from the full frustum of the last SetupProjection, so rect is measured against
    // the unzoomed view and not the present one. The new window takes effect at the next
    // SetupProjection.
    m_viewXmin = m_left;
    m_viewYmin = m_bottom;
    m_viewXmax = m_right;
    m_viewYmax = m_top;
    CWindowMapping map;
    map.m_worldX0 = std::min(m_viewXmin, m_viewXmax);
    map.m_worldX1 = std::max(m_viewXmin, m_viewXmax);
    map.m_worldY0 = std::min(m_viewYmin, m_viewYmax);
    map.m_worldY1 = std::max(m_viewYmin, m_viewYmax);
    map.m_deviceX0 = std::min(m_windowRect.left, m_windowRect.right);
    map.m_deviceX1 = std::max(m_windowRect.left, m_windowRect.right);
    map.m_deviceY0 = std::min(m_windowRect.top, m_windowRect.bottom);
    map.m_deviceY1 = std::max(m_windowRect.top, m_windowRect.bottom);
    map.Update();
    // Inverts device = world * scale + offset. In a window 800 wide, a left edge at 400 maps to
    // the middle of the frustum, 0.
    const double ax = (rect.left - map.m_offsetX) / map.m_scaleX;
    const double ay = (rect.top - map.m_offsetY) / map.m_scaleY;
    const double bx = (rect.right - map.m_offsetX) / map.m_scaleX;
    const double by = (rect.bottom - map.m_offsetY) / map.m_scaleY;
    // Sorted because the y scale is negative: the top of rect maps to the larger y.
    m_viewXmin = std::min(ax, bx);
    m_viewXmax = std::max(ax, bx);
    m_viewYmin = std::min(ay, by);
    m_viewYmax = std::max(ay, by);
}

double CViewFrustum::GetDefaultCameraHeight() const
{
    // With a centre at 100 and a largest size of 1000 the height is 1150.
    return m_extents.m_centreZ + 1.05 * m_extents.m_largestSize;
}

BOOL CViewFrustum::CalculateVisibilityAndDistances(const float box[6], uint32_t* area, uint32_t* visibleArea,
                                                   int* minDistance, int* maxDistance) const
{
    *area = 0;
    *visibleArea = 0;
    *minDistance = 0;
    *maxDistance = 0;
    CClipBox clip;
    std::memcpy(clip.v, box, sizeof clip.v);
    const int width = m_viewport[2] - m_viewport[0];
    const int height = m_viewport[3] - m_viewport[1];
    *area = clip.CalculateVisibleArea(*this, m_planes, width, height, visibleArea);
    // Zero covers both a box out of view and one too small to fill half a pixel; the distances
    // then stay 0.
    if (*area == 0) return FALSE;
    float lo = 0, hi = 0;
    clip.CalculateMinAndMaxDistanceToNear(m_planes, &lo, &hi);
    // Distances are brought to the size of the scene: 0.25 with a largest size of 2000 gives 500.
    // The fraction is cut off towards zero.
    const double scale = m_extents.m_largestSize;
    *minDistance = TruncateToInt(double(lo) * scale);
    *maxDistance = TruncateToInt(double(hi) * scale);
    return TRUE;
}

BOOL CViewFrustum::MeasureTile(const float box[6], CTileMeasures& m) const
{
    // Set before measuring so that a tile out of view is left with distances of -1, which sets it
    // apart from one at distance 0.
    m.m_nMinDistance = -1;
    m.m_nMaxDistance = -1;
    m.m_nArea = 0;
    m.m_nVisibleArea = 0;
    uint32_t area, visible;
    int lo, hi;
    if (!CalculateVisibilityAndDistances(box, &area, &visible, &lo, &hi)) return FALSE;
    m.m_nArea = area;
    m.m_nVisibleArea = visible;
    m.m_nMinDistance = lo;
    m.m_nMaxDistance = hi;
    return TRUE;
}
