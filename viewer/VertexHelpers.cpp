/*
 * Converts world points in double precision into small float positions, measured from an origin
 * and divided by the scene's largest size, and works out the matching texture coordinates. Both
 * SetScenePoint methods ask Origin() for the reference point, and CVertexUV's version then also
 * applies the placement's scale factors. The textured helpers compute s and t first, pull edge
 * values inward through HalfTexel(), and leave the position to SetScenePoint. Nothing is kept
 * between calls.
 */
#include "VertexHelpers.h"

namespace {

constexpr double kEpsilon = 1.1920929e-7;  // 2^-23
constexpr double kBelowOne = 0.99999988;   // 1 - 2^-23

// Keeps a coordinate half a texel inside the texture, so that linear
// filtering never reaches past the edge texels.
double HalfTexel(double c, int texels, double limit, double upper)
{
    // A texel count of zero or less turns the rule off, which also keeps the divisions below from
    // dividing by zero.
    if (texels <= 0) return c;
    // With 256 texels a coordinate of 0 becomes 0.5 / 256 = 0.001953125. Values between the two
    // thresholds pass through unchanged.
    if (c < kEpsilon) c = 0.5 / texels;
    if (c > upper) c = limit - 0.5 / texels;
    return c;
}

// ext is read here only without a placement, but the callers take m_largestSize from it in both
// cases, so it must never be null.
void Origin(const CSceneExtents* ext, const IObjectPlacement* placement, double& ox, double& oy, double& oz)
{
    if (placement) {
        placement->GetLocalOrigin(ox, oy, oz);
    } else {
        ox = ext->m_centreX;
        oy = ext->m_centreY;
        oz = ext->m_centreZ;
    }
}

}  // namespace

void CVector3f::SetScenePoint(const double* px, const double* py, const double* pz, const CSceneExtents* ext,
                              const IObjectPlacement* placement)
{
    double ox, oy, oz;
    Origin(ext, placement, ox, oy, oz);
    const double l = ext->m_largestSize;
    // The origin is subtracted in double before narrowing. A float near 4,500,000 has steps of
    // 0.5, so converting first would lose small offsets. The largest size must not be zero.
    x = static_cast<float>((*px - ox) / l);
    y = static_cast<float>((*py - oy) / l);
    z = static_cast<float>((*pz - oz) / l);
}

void CVector3f::Set(float ax, float ay, float az)
{
    x = ax;
    y = ay;
    z = az;
}

void CVector3f::Get(float* ax, float* ay, float* az) const
{
    *ax = x;
    *ay = y;
    *az = z;
}

void CVertexUV::SetScenePoint(double px, double py, double pz, const CSceneExtents* ext,
                              const IObjectPlacement* placement, float as, float at)
{
    s = as;
    t = at;
    double ox, oy, oz;
    Origin(ext, placement, ox, oy, oz);
    const double l = ext->m_largestSize;
    x = static_cast<float>((px - ox) / l);
    y = static_cast<float>((py - oy) / l);
    z = static_cast<float>((pz - oz) / l);
    if (placement) {
        float sx, sy, sz;
        placement->GetScaleFactors(sx, sy, sz);
        x *= sx;
        y *= sy;
        z *= sz;
    }
}

void CVertexUV::SetBoxProjected(double px, double py, double pz, double xmin, double ymin, double zmin, double dx,
                                double dy, double dz, const CSceneExtents* ext, const IObjectPlacement* placement,
                                double /*repeatS*/, double /*repeatT*/)
{
    // An axis without extent gives 0 instead of a division by zero.
    const double fx = dx > 0 ? (px - xmin) / dx : 0;
    const double fy = dy > 0 ? (py - ymin) / dy : 0;
    const double fz = dz > 0 ? (pz - zmin) / dz : 0;
    constexpr double kFlat = 1e-10;
    double as, at;
    // A box flat along one axis is mapped by its other two; a full box averages z into both
    // coordinates. With fx = 1, fy = 0.5 and fz = 0, a full box gives s = 0.5 and t = 0.25.
    if (dx < kFlat) {
        as = fy;
        at = fz;
    } else if (dy < kFlat) {
        as = fx;
        at = fz;
    } else if (dz < kFlat) {
        as = fx;
        at = fy;
    } else {
        as = (fz + fx) / 2;
        at = (fz + fy) / 2;
    }
    SetScenePoint(px, py, pz, ext, placement, static_cast<float>(as), static_cast<float>(at));
}

void CVertexUV::Set(float ax, float ay, float az, float as, float at)
{
    x = ax;
    y = ay;
    z = az;
    s = as;
    t = at;
}

void CVertexUV::GetPosition(float* ax, float* ay, float* az) const
{
    *ax = x;
    *ay = y;
    *az = z;
}

void MakeTexturedVertex(CVertexUV& v, double x, double y, double z, int texelsS, int texelsT, double x0, double y0,
                        double width, double height, const CSceneExtents* ext, const IObjectPlacement* placement,
                        double repeatS, double repeatT)
{
    // Only the outer edges of the whole repeated range are moved, not the seams between repeats.
    // With repeatS 4 and 256 texels, the right edge goes from 4 to 3.998046875. Width and height
    // must not be zero.
    const double s = HalfTexel((x - x0) * repeatS / width, texelsS, repeatS, repeatS - kEpsilon);
    const double t = HalfTexel((y - y0) * repeatT / height, texelsT, repeatT, repeatT - kEpsilon);
    v.SetScenePoint(x, y, z, ext, placement, static_cast<float>(s), static_cast<float>(t));
}

void CalculateTextureCoords(float* s, float* t, int texelsS, int texelsT, double x, double y, double x0, double y0,
                            double width, double height)
{
    *s = static_cast<float>(HalfTexel((x - x0) / width, texelsS, 1.0, kBelowOne));
    *t = static_cast<float>(HalfTexel((y - y0) / height, texelsT, 1.0, kBelowOne));
}

void MeanOfFourPoints(double* result, const double* p0, const double* p1, const double* p2, const double* p3)
{
    // Each component is read from all four points before it is written, so result may be one of
    // the input arrays.
    for (int i = 0; i < 3; ++i) result[i] = (p0[i] + p1[i] + p2[i] + p3[i]) * 0.25;
}
