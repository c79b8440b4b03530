/*
 * Positions an object in the scene and clips polygons. A placement stores its position in scene
 * units and either builds its matrix in memory through ComputeMatrix or loads it into OpenGL
 * through Apply, which Restore undoes; both paths share PlacedMatrix and leave their result in
 * m_lastMatrix for TransformPoint. The clipping functions gather a polygon into a vector, cut it
 * against one line after another with clipStep and write it out only if it fits. The rectangle is
 * global state, set by SetClipRect before ClipPolygonToRect is called.
 */
#include "ObjectPlacement.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "scene/Matrix4f.h"

namespace {
constexpr double kDegToRad = 0.017453292519943295;

void identity(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}
}  // namespace

CObjectPlacement::CObjectPlacement(const CSceneExtents* scene, int facing, double originX, double originY,
                                   double originZ, double x, double y, double z, double angleX, double angleY,
                                   double angleZ, double scaleX, double scaleY, double scaleZ)
    : m_pScene(scene), m_facing(facing)
{
    identity(m_savedMatrix);
    identity(m_lastMatrix);
    m_origin[0] = originX;
    m_origin[1] = originY;
    m_origin[2] = originZ;
    SetPosition(x, y, z);
    m_angles[0] = float(angleX);
    m_angles[1] = float(angleY);
    m_angles[2] = float(angleZ);
    m_scale[0] = float(scaleX);
    m_scale[1] = float(scaleY);
    m_scale[2] = float(scaleZ);
}

CObjectPlacement& CObjectPlacement::operator=(const CObjectPlacement& o)
{
    m_pScene = o.m_pScene;
    std::memcpy(m_savedMatrix, o.m_savedMatrix, sizeof m_savedMatrix);
    std::memcpy(m_lastMatrix, o.m_lastMatrix, sizeof m_lastMatrix);
    m_facing = o.m_facing;
    std::memcpy(m_origin, o.m_origin, sizeof m_origin);
    std::memcpy(m_position, o.m_position, sizeof m_position);
    std::memcpy(m_angles, o.m_angles, sizeof m_angles);
    std::memcpy(m_scale, o.m_scale, sizeof m_scale);
    return *this;
}

// Takes off the scene's centre and divides by its largest size: x 1250 with centre 1000 and size
// 500 is stored as 0.5, and GetWorldPosition turns it back. Without a scene the centre is 0 and
// the size 1; a zero size also counts as 1.
void CObjectPlacement::SetPosition(double x, double y, double z)
{
    const double c[3] = {m_pScene ? m_pScene->m_centreX : 0, m_pScene ? m_pScene->m_centreY : 0,
                         m_pScene ? m_pScene->m_centreZ : 0};
    const double l = m_pScene && m_pScene->m_largestSize != 0 ? m_pScene->m_largestSize : 1.0;
    m_position[0] = float((x - c[0]) / l);
    m_position[1] = float((y - c[1]) / l);
    m_position[2] = float((z - c[2]) / l);
}

void CObjectPlacement::GetWorldPosition(double* x, double* y, double* z) const
{
    const double l = m_pScene && m_pScene->m_largestSize != 0 ? m_pScene->m_largestSize : 1.0;
    *x = double(m_position[0]) * l + (m_pScene ? m_pScene->m_centreX : 0);
    *y = double(m_position[1]) * l + (m_pScene ? m_pScene->m_centreY : 0);
    *z = double(m_position[2]) * l + (m_pScene ? m_pScene->m_centreZ : 0);
}

void CObjectPlacement::GetScenePosition(float* x, float* y, float* z) const
{
    *x = m_position[0];
    *y = m_position[1];
    *z = m_position[2];
}

// Uses the matrix of the latest ComputeMatrix or Apply, the identity before either has run, so the
// result is only as current as that call.
BOOL CObjectPlacement::TransformPoint(float x, float y, float z, float* ox, float* oy, float* oz) const
{
    const float* m = m_lastMatrix;
    *ox = m[0] * x + m[4] * y + m[8] * z + m[12];
    *oy = m[1] * x + m[5] * y + m[9] * z + m[13];
    *oz = m[2] * x + m[6] * y + m[10] * z + m[14];
    return TRUE;
}

namespace {

// The model-view matrix given, moved to the placement's position and turned
// as the placement says (before its scaling).
CMatrix4f PlacedMatrix(const CObjectPlacement& o, const float* modelview, double angleA, double angleB,
                       float heightLimit)
{
    CMatrix4f m;
    std::memcpy(m.m, modelview, sizeof m.m);
    CVector3f p(o.m_position[0], o.m_position[1], o.m_position[2]);
    // A limit below -999999 switches the cap off; otherwise the position, not the object's
    // vertices, is held at or below it.
    if (heightLimit >= -999999.0f) p.z = std::min(p.z, heightLimit);
    m.SetTranslation(m.Transform(p));
    // A half turn about the vertical.
    CMatrix4f half;
    half.m[0] = -1.0f;
    half.m[5] = -1.0f;
    m *= half;
    if (o.m_facing) {
        // The turn towards the viewer is the same for every placement of a
        // frame: the last one is kept (the product from the identity gives
        // the same bits whatever the translation before it).
        struct Turn {
            double a = 0, b = 0;
            float x = 0;
            bool set = false;
            CMatrix4f m;
        };
        thread_local Turn last;
        if (!last.set || last.a != angleA || last.b != angleB || last.x != o.m_angles[0]) {
            CMatrix4f r;
            r *= CMatrix4f::RotationZ(angleB * kDegToRad);
            // Only a third of angleA goes into the tilt: 30 degrees tilt the object by 10.
            r *= CMatrix4f::RotationX(angleA / 3.0 * kDegToRad);
            r *= CMatrix4f::RotationX(double(o.m_angles[0]) * kDegToRad);
            last = Turn{angleA, angleB, o.m_angles[0], true, r};
        }
        // Keeping the translation alone drops the view's rotation and the half turn above, so the
        // cached turn decides the orientation by itself.
        m = CMatrix4f::TranslationOf(m);
        m *= last.m;
    } else {
        m *= CMatrix4f::RotationZ(double(o.m_angles[2]) * kDegToRad);
    }
    return m;
}

}  // namespace

void CObjectPlacement::ComputeMatrix(const float* modelview, double angleA, double angleB, float heightLimit,
                                     float* out)
{
    CMatrix4f m = PlacedMatrix(*this, modelview, angleA, angleB, heightLimit);
    // The scaling as the GL applies it: each column by its factor, in float.
    for (int column = 0; column < 3; ++column) {
        const float f = m_scale[column];
        for (int row = 0; row < 4; ++row) m.m[column * 4 + row] *= f;
    }
    std::memcpy(m_lastMatrix, m.m, sizeof m.m);
    // A caller may pass m_lastMatrix itself, and memcpy must not copy a block onto itself.
    if (out != m_lastMatrix) std::memcpy(out, m.m, sizeof m.m);
}

// There is one saved matrix per placement, so each Apply needs its Restore before the next; a
// second Apply in between would save the already moved matrix. The matrix is read back after
// scaling so that TransformPoint includes the scale.
void CObjectPlacement::Apply(double angleA, double angleB, float heightLimit)
{
    glGetFloatv(GL_MODELVIEW_MATRIX, m_savedMatrix);
    const CMatrix4f m = PlacedMatrix(*this, m_savedMatrix, angleA, angleB, heightLimit);
    glLoadMatrixf(m.m);
    glScaled(m_scale[0], m_scale[1], m_scale[2]);
    glGetFloatv(GL_MODELVIEW_MATRIX, m_lastMatrix);
}

void CObjectPlacement::Restore() { glLoadMatrixf(m_savedMatrix); }

void CObjectPlacement::GetLocalOrigin(double& x, double& y, double& z) const
{
    x = m_origin[0];
    y = m_origin[1];
    z = m_origin[2];
}

void CObjectPlacement::GetScaleFactors(float& x, float& y, float& z) const
{
    x = m_scale[0];
    y = m_scale[1];
    z = m_scale[2];
}

// ---- clipping ---------------------------------------------------------------

namespace {

int g_clipCorner1 = 0, g_clipCorner2 = 0;

struct P2 {
    double x, y;
};

int packedX(int p) { return int(int16_t(uint32_t(p) & 0xFFFF)); }
int packedY(int p) { return int(int16_t(uint32_t(p) >> 16)); }
// Two signed 16-bit coordinates share one int, x in the low half: pack(-2, 3) is 0x0003FFFE, and
// the casts through int16_t bring back -2 and 3.
int pack(int x, int y) { return int((uint32_t(uint16_t(int16_t(x)))) | (uint32_t(uint16_t(int16_t(y))) << 16)); }

// One Sutherland-Hodgman step; inside(p) and cross(s, e) define the line.
template <class Pt, class Inside, class Cross>
std::vector<Pt> clipStep(const std::vector<Pt>& in, Inside inside, Cross cross)
{
    std::vector<Pt> out;
    if (in.empty()) return out;
    // Starting from the last point makes the closing edge the first one tested. An edge going in
    // adds the crossing and its end, one going out just the crossing, one wholly inside just its
    // end.
    Pt s = in.back();
    for (const Pt& e : in) {
        const bool ein = inside(e), sin = inside(s);
        if (ein) {
            if (!sin) out.push_back(cross(s, e));
            out.push_back(e);
        } else if (sin) {
            out.push_back(cross(s, e));
        }
        s = e;
    }
    return out;
}

// t of the crossing of s->e with coordinate value v; 1 when the edge does not
// span the coordinate.
double crossT(double s, double e, double v) { return e != s ? (v - s) / (e - s) : 1.0; }

struct P3 {
    float x, y, z;
};

P3 lerp(const P3& s, const P3& e, double t)
{
    return P3{float(s.x + t * (e.x - s.x)), float(s.y + t * (e.y - s.y)), float(s.z + t * (e.z - s.z))};
}

// indexes[0] is the point count and the vertex numbers follow: {3, 0, 2, 5} reads the floats at 0,
// 6 and 15 with the two after each. A negative count gives an empty polygon.
std::vector<P3> gather(const int* indexes, const float* vertices)
{
    std::vector<P3> poly;
    const int n = std::max(indexes[0], 0);
    for (int i = 0; i < n; ++i) {
        const float* v = vertices + 3 * indexes[1 + i];
        poly.push_back(P3{v[0], v[1], v[2]});
    }
    return poly;
}

// The output holds the input's points plus one per clip line; a polygon that
// would need more (only a concave one can) is given up, output empty.
int store(const std::vector<P3>& poly, float* out, size_t capacity)
{
    // The count goes in first as 0, so a polygon that does not fit reads as empty. The caller's
    // array needs 1 + 3 x capacity floats, 13 for a triangle cut by one line.
    out[0] = 0.0f;
    if (poly.size() > capacity) return 0;
    out[0] = float(poly.size());
    for (size_t i = 0; i < poly.size(); ++i) SetPoint3f(out + 1 + 3 * i, poly[i].x, poly[i].y, poly[i].z);
    return int(poly.size());
}

}  // namespace

void SetClipRect(int corner1, int corner2)
{
    g_clipCorner1 = corner1;
    g_clipCorner2 = corner2;
}

// The corners may come in any order. A polygon wholly outside gives TRUE with no points, while
// FALSE means the result was too long. The input is copied before out is written, so both may be
// the same object.
BOOL ClipPolygonToRect(const CClipPolygon2D& in, CClipPolygon2D& out)
{
    const double xmin = std::min(packedX(g_clipCorner1), packedX(g_clipCorner2));
    const double xmax = std::max(packedX(g_clipCorner1), packedX(g_clipCorner2));
    const double ymin = std::min(packedY(g_clipCorner1), packedY(g_clipCorner2));
    const double ymax = std::max(packedY(g_clipCorner1), packedY(g_clipCorner2));
    std::vector<P2> poly;
    for (int i = 0; i < std::min(in.count, kClipMaxPoints); ++i)
        poly.push_back(P2{double(packedX(in.points[i])), double(packedY(in.points[i]))});
    // Crossings are truncated towards zero to whole units: the edge from (0,0) to (4,5) cut at x =
    // 2 gives y 2.5, stored as 2.
    auto truncX = [](const P2& s, const P2& e, double x) {
        const double t = crossT(s.x, e.x, x);
        return P2{double(int(s.x + t * (e.x - s.x))), double(int(s.y + t * (e.y - s.y)))};
    };
    auto truncY = [](const P2& s, const P2& e, double y) {
        const double t = crossT(s.y, e.y, y);
        return P2{double(int(s.x + t * (e.x - s.x))), double(int(s.y + t * (e.y - s.y)))};
    };
    poly = clipStep(poly, [&](const P2& p) { return p.x >= xmin; }, [&](const P2& s, const P2& e) { return truncX(s, e, xmin); });
    poly = clipStep(poly, [&](const P2& p) { return p.x <= xmax; }, [&](const P2& s, const P2& e) { return truncX(s, e, xmax); });
    poly = clipStep(poly, [&](const P2& p) { return p.y >= ymin; }, [&](const P2& s, const P2& e) { return truncY(s, e, ymin); });
    poly = clipStep(poly, [&](const P2& p) { return p.y <= ymax; }, [&](const P2& s, const P2& e) { return truncY(s, e, ymax); });
    out.count = 0;
    if (poly.size() > size_t(kClipMaxPoints)) return FALSE;  // would not fit the 20 points
    for (const P2& p : poly) out.points[out.count++] = pack(int(p.x), int(p.y));
    return TRUE;
}

// Points at zLimit count as inside. A triangle with z 0, 0 and 4 cut at 2 keeps two corners and
// gains two crossings, four points in all, which just fits. The result is 0 both for a polygon
// wholly above and for one that does not fit.
int ClipPolygonBelowZ(const int* indexes, const float* vertices, float* out, float zLimit)
{
    auto poly = gather(indexes, vertices);
    poly = clipStep(poly, [&](const P3& p) { return p.z <= zLimit; },
                    [&](const P3& s, const P3& e) { return lerp(s, e, crossT(s.z, e.z, zLimit)); });
    return store(poly, out, size_t(std::max(indexes[0], 0)) + 1);
}

// Keeps the part with x from -w to w; the second cut works on the output of the first, and two
// lines allow two extra points.
int ClipPolygonToBand(const int* indexes, const float* vertices, float* out, float w)
{
    auto poly = gather(indexes, vertices);
    poly = clipStep(poly, [&](const P3& p) { return p.x >= -w; },
                    [&](const P3& s, const P3& e) { return lerp(s, e, crossT(s.x, e.x, -w)); });
    poly = clipStep(poly, [&](const P3& p) { return p.x <= w; },
                    [&](const P3& s, const P3& e) { return lerp(s, e, crossT(s.x, e.x, w)); });
    return store(poly, out, size_t(std::max(indexes[0], 0)) + 2);
}

void SetPoint3f(float* point, float x, float y, float z)
{
    point[0] = x;
    point[1] = y;
    point[2] = z;
}
