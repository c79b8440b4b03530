/*
 * Turns a list of route points into a flight path measured by distance, and reports position,
 * speed, camera angles and attitude at a distance along it. Points come from dataset features,
 * from a database table or from two camera poses, and CreateCurve then merges, measures and fits
 * them. The samplers clamp the distance to the route, find the segment around it and blend its two
 * end points, while positions between the ends come from the fitted curve. Attitude also depends
 * on the yaw and roll kept from the previous call, so those calls must follow the flight in order.
 * Reset returns all modes and attribute names to defaults, so they are set after it and before
 * points are read.
 */
#include "scene/FlyRoute.h"

#include <algorithm>
#include <cmath>

#include "AdoConnection.h"
#include "AdoRecordset.h"
#include "AdoTable.h"
#include "DouglasPeucker.h"
#include "FileUtils.h"
#include "QzgeomCurve3d.h"
#include "TinMesh.h"
#include "scene/EnvironmentSettings.h"

namespace {

constexpr double kRadToDeg = 57.29577951308232;

}  // namespace

double Wrap360(double angle)
{
    // NaN fails this test too, and the limit keeps the loops below short.
    if (!(std::fabs(angle) < 10000.0)) return 0.0;
    while (angle < 0.0) angle += 360.0;
    while (angle > 360.0) angle -= 360.0;
    // The result lies in 0 to 360 with 360 itself possible: -90 gives 270, 725 gives 5, and 360
    // stays 360.
    return angle;
}

// Blends two angles along the shorter way round. From 350 to 10 the upward way f is 20 and the
// downward way g is 340, so t = 0.5 gives 360. The result is not wrapped: from 10 to 350 it ends
// at -10. At exactly 180 apart it turns downwards.
double AngleLerp(double a, double b, double t)
{
    const double f = Wrap360(b - a);
    const double g = Wrap360(a - b);
    return g > f ? a + f * t : a - g * t;
}

// Degrees counted from +y towards -x, so (0, 1) gives 0, (-1, 0) gives 90 and (1, 0) gives 270. A
// vertical or zero step has no heading and yields 0.
double HeadingOf(double dx, double dy)
{
    if (dx == 0.0 && dy == 0.0) return 0.0;
    double yaw = std::atan2(-dx, dy) * kRadToDeg;
    if (yaw < 0.0) yaw += 360.0;
    // Adding 360 to a tiny negative angle can round to exactly 360, which must become 0.
    if (yaw >= 360.0) yaw -= 360.0;
    return yaw;
}

// Replaces the event list instead of adding to it. The source must be another point, because this
// point's events are emptied before the source's are read.
void CRoutePoint::CopyFrom(const CRoutePoint& o)
{
    x = o.x;
    y = o.y;
    z = o.z;
    cameraV = o.cameraV;
    cameraH = o.cameraH;
    speed = o.speed;
    distance = o.distance;
    pitch = o.pitch;
    roll = o.roll;
    yaw = o.yaw;
    events.RemoveAll();
    events.Append(o.events);
}

// ------------------------------------------------------------------ route

CFlyRoute::CFlyRoute() { Reset(); }

CFlyRoute::~CFlyRoute() = default;

// Clears the settings along with the points, including the terrain, the project and the active
// events. The zeroed last yaw and roll matter as well: GetAttitudeAt reads a last yaw of 0 as no
// earlier heading.
void CFlyRoute::Reset()
{
    m_pCurve.reset();
    m_Dataset.Close();
    m_Points.clear();
    m_SavedPoints.clear();
    m_strXAttribute.Empty();
    m_strYAttribute.Empty();
    m_nPitchMode = PITCH_READ_FROM_ATTRIBUTE;
    m_dPitchValue = 0;
    m_strPitchAttribute.Empty();
    m_nRollMode = ROLL_READ_FROM_ATTRIBUTE;
    m_dRollRate = 0;
    m_dLastYaw = m_dLastRoll = 0;
    m_strRollAttribute.Empty();
    m_nElevationMode = ELEVATION_READ_FROM_ATTRIBUTE;
    m_dElevationValue = 0;
    m_strElevationAttribute.Empty();
    m_nElevationType = ELEVATION_ABSOLUTE;
    m_pTerrain = nullptr;
    m_nSpeedMode = SPEED_FIXED;
    m_dSpeedValue = 100.0;
    m_strSpeedAttribute.Empty();
    m_nCameraHMode = CAMERAH_FIXED;
    m_nCameraVMode = CAMERAV_FIXED;
    m_dCameraHValue = m_dCameraVValue = 0;
    m_strCameraVAttribute.Empty();
    m_strCameraHAttribute.Empty();
    m_EventAttributes.clear();
    m_bStoredAngleInterpolation = 0;
    m_nTerrainLevel = -1;
    m_pRouteProject = nullptr;
    m_pActiveEvents = nullptr;
}

BOOL CFlyRoute::RouteUnload()
{
    // Must be read before Reset empties the list.
    const BOOL had = m_Points.empty() ? FALSE : TRUE;
    Reset();
    return had;
}

BOOL CFlyRoute::RouteLoadFromOrbal(const char*) { return FALSE; }

BOOL CFlyRoute::RouteLoadFromMdb(const char*, const char*) { return FALSE; }

// The list owns the point. The returned pointer stays valid while the list grows, since the list
// moves only the owning pointers, and it ends when the point is merged away or the route is reset.
CRoutePoint* CFlyRoute::AddPoint()
{
    m_Points.push_back(std::make_unique<CRoutePoint>());
    return m_Points.back().get();
}

// Builds one point from its coordinates and a lookup that maps a field name to a value; both
// callers return an empty value for an empty name. The mode settings decide for each quantity
// whether the attribute or the fixed value is used.
template <class Attr>
void CFlyRoute::AppendPoint(const Attr& attribute, double x, double y, double zGeometry, int terrainLevel,
                            bool negateRoll)
{
    auto number = [&](const CString& name) { return VariantToDouble(attribute(name)); };
    CRoutePoint* p = AddPoint();
    // The other pitch modes leave 0 here, because GetAttitudeAt works their pitch out while
    // flying.
    p->pitch = m_nPitchMode == PITCH_READ_FROM_ATTRIBUTE ? number(m_strPitchAttribute) : 0.0;
    if (m_nRollMode == ROLL_READ_FROM_ATTRIBUTE) {
        const double roll = number(m_strRollAttribute);
        p->roll = negateRoll ? -roll : roll;
    }
    p->x = x;
    p->y = y;
    switch (m_nElevationMode) {
    case ELEVATION_FIXED: p->z = m_dElevationValue; break;
    case ELEVATION_READ_FROM_Z: p->z = zGeometry; break;
    default: p->z = number(m_strElevationAttribute); break;
    }
    // Types 2 and 3 are scaled before the terrain height is added, so only the route's own height
    // is converted. Type 2 is then raised by the terrain like the relative type, and type 3 is
    // not. If the terrain has no answer at this place, the height stays as it is.
    if (m_nElevationType == 2 || m_nElevationType == 3) p->z *= kFeetToMetres;
    if ((m_nElevationType == ELEVATION_RELATIVE || m_nElevationType == 2) && m_pTerrain) {
        double h = 0;
        if (m_pTerrain->TinEvaluate(MeshType(terrainLevel), p->x, p->y, &h)) p->z += h;
    }
    switch (m_nSpeedMode) {
    case SPEED_FIXED: p->speed = m_dSpeedValue; break;
    case SPEED_READ_FROM_ATTRIBUTE: p->speed = number(m_strSpeedAttribute); break;
    case 2: p->speed = m_dSpeedValue * kKnotsToKmh; break;
    default: p->speed = number(m_strSpeedAttribute) * kKnotsToKmh; break;
    }
    // An attribute mode with no attribute name falls back to the fixed angle.
    p->cameraH = m_nCameraHMode == CAMERAH_READ_FROM_ATTRIBUTE && !m_strCameraHAttribute.IsEmpty()
                     ? number(m_strCameraHAttribute)
                     : m_dCameraHValue;
    p->cameraV = m_nCameraVMode == CAMERAV_READ_FROM_ATTRIBUTE && !m_strCameraVAttribute.IsEmpty()
                     ? number(m_strCameraVAttribute)
                     : m_dCameraVValue;
    // Each named attribute can add one command, in the order of the names; empty texts are
    // skipped.
    for (const CString& name : m_EventAttributes) {
        const CString text = VariantToString(attribute(name));
        if (!text.IsEmpty()) p->events.AddCommand(text);
    }
}

// Adds one point per vertex. The attributes belong to the whole object, so all its vertices get
// the same attribute values and events. The shorter of X and Y sets the count and a missing Z
// counts as 0: with 5, 4 and 3 values, 4 points are added and the last has a geometry height of 0.
int CFlyRoute::Orbal_FeatureWorld(void*, int objectId, EnumFeatureType, CArray<double>& X, CArray<double>& Y,
                                  CArray<double>&, CArray<double>& Z, CUIntArray&, int)
{
    auto attribute = [&](const CString& name) -> COleVariant {
        if (name.IsEmpty()) return COleVariant();
        return m_Dataset.GetFieldValue(objectId, name);
    };
    const int n = std::min(X.GetSize(), Y.GetSize());
    for (int i = 0; i < n; ++i) {
        const double z = i < Z.GetSize() ? Z[i] : 0.0;
        AppendPoint(attribute, X[i], Y[i], z, m_nTerrainLevel, false);
    }
    return 1;
}

// TRUE means that the dataset was open and searched, not that points were found.
BOOL CFlyRoute::ReadDataset()
{
    if (!m_Dataset.IsOpen()) return FALSE;
    m_Dataset.SearchAll(this, ORX_SEARCH_GEOMETRY, nullptr);
    return TRUE;
}

BOOL CFlyRoute::MDB_ReadParameter(const char* databasePath, const char* tableName, int terrainLevel)
{
    if (!databasePath || !*databasePath || !tableName || !*tableName) return FALSE;
    // The database layer raises its errors; the points read before one stay.
    try {
        return readTable(databasePath, tableName, terrainLevel);
    } catch (...) {
        return FALSE;
    }
}

BOOL CFlyRoute::readTable(const char* databasePath, const char* tableName, int terrainLevel)
{
    CAdoConnection connection;
    connection.SetACCESS2000(databasePath);
    if (!connection.Open()) return FALSE;
    // The name becomes part of the SQL text: it must name a table of this
    // database, and it is quoted so that no character of it ends the name.
    if (!ADO_ExistTable(connection, tableName)) {
        connection.Close();
        return FALSE;
    }
    CString quoted(tableName);
    // Doubling the closing bracket keeps it inside the quoted name: a]b becomes [a]]b].
    quoted.Replace("]", "]]");
    CString sql;
    sql.Format("Select * from [%s]", (const char*)quoted);
    CAdoRecordset rs;
    if (!rs.OpenSQL(connection, sql, adLockOptimistic, adOpenKeyset)) {
        connection.Close();
        return FALSE;
    }
    auto attribute = [&](const CString& name) -> COleVariant {
        COleVariant v;
        if (!name.IsEmpty()) rs.GetFieldValue(name, v);
        return v;
    };
    while (!rs.IsEOF()) {
        const double x = VariantToDouble(attribute(m_strXAttribute));
        const double y = VariantToDouble(attribute(m_strYAttribute));
        // A table row has no geometry height, so reading the elevation from Z starts at 0 here.
        // Roll is negated for table rows, unlike for dataset features.
        AppendPoint(attribute, x, y, 0.0, terrainLevel, true);
        if (!rs.MoveNext()) break;
    }
    rs.Close();
    connection.Close();
    return TRUE;
}

// Joins neighbours whose coordinates are exactly equal. The earlier point survives with its own
// speed and angles and takes over the later one's events. The index advances only when nothing was
// erased, so a run A, A, A, B shrinks to A, B.
void CFlyRoute::MergeCoincidentPoints()
{
    for (size_t i = 1; i < m_Points.size();) {
        const CRoutePoint& a = *m_Points[i - 1];
        const CRoutePoint& b = *m_Points[i];
        if (a.x == b.x && a.y == b.y && a.z == b.z) {
            m_Points[i - 1]->events.Append(b.events);
            m_Points.erase(m_Points.begin() + long(i));
        } else {
            ++i;
        }
    }
}

// Running sum of straight-line lengths: (0,0,0), (3,4,0), (3,4,12) get 0, 5 and 17. The distances
// never decrease, which FindSegment relies on.
void CFlyRoute::ComputeDistances()
{
    for (size_t i = 0; i < m_Points.size(); ++i) {
        if (i == 0) {
            m_Points[0]->distance = 0.0;
            continue;
        }
        const CRoutePoint& a = *m_Points[i - 1];
        CRoutePoint& b = *m_Points[i];
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        b.distance = a.distance + std::sqrt(dx * dx + dy * dy + dz * dz);
    }
}

// Makes separate copies, so that Reverse can overwrite the live points while reading these.
void CFlyRoute::SavePoints()
{
    m_SavedPoints.clear();
    for (const auto& p : m_Points) {
        auto copy = std::make_unique<CRoutePoint>();
        copy->CopyFrom(*p);
        m_SavedPoints.push_back(std::move(copy));
    }
}

// Prepares the points for sampling and must run after loading or changing them. Fewer than two
// distinct points, or no length, unloads the whole route with its settings. A failed fit returns
// FALSE too, but keeps the points.
BOOL CFlyRoute::CreateCurve()
{
    // A zero-length segment would divide the samplers by 0 and repeat a
    // point of the spline.
    MergeCoincidentPoints();
    if (m_Points.size() < 2) {
        RouteUnload();
        return FALSE;
    }
    if (m_Points.size() == 2) {
        // The spline needs three points. The midpoint carries no events: the
        // first point's run on its own segment.
        const CRoutePoint& a = *m_Points[0];
        const CRoutePoint& b = *m_Points[1];
        auto mid = std::make_unique<CRoutePoint>();
        mid->x = (a.x + b.x) / 2;
        mid->y = (a.y + b.y) / 2;
        mid->z = (a.z + b.z) / 2;
        mid->speed = (a.speed + b.speed) / 2;
        mid->cameraV = (a.cameraV + b.cameraV) / 2;
        mid->cameraH = (a.cameraH + b.cameraH) / 2;
        mid->pitch = (a.pitch + b.pitch) / 2;
        mid->roll = (a.roll + b.roll) / 2;
        mid->yaw = 0.0;
        m_Points.insert(m_Points.begin() + 1, std::move(mid));
    }
    ComputeDistances();
    const double length = GetLength();
    // Written as a negated test so that a NaN length is refused as well.
    if (!(length > 0.0)) {
        RouteUnload();
        return FALSE;
    }
    // Replaces the current curve, so everything needed from the old one must have been sampled
    // before this is called again.
    auto fit = [this](const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z) {
        m_pCurve = std::make_unique<CQzgeomCurve3d>(int(x.size()), x.data(), y.data(), z.data());
        m_nCurvePoints = int(x.size());
        return m_pCurve->CreateNaturalFree3d();
    };
    std::vector<double> xs, ys, zs;
    for (const auto& p : m_Points) {
        xs.push_back(p->x);
        ys.push_back(p->y);
        zs.push_back(p->z);
    }
    bool ok = fit(xs, ys, zs);

    if (ok && m_pTerrain) {
        // Resample the spline every metre (at least 100 samples), keep the
        // samples that carry the height profile, and refit through them.
        const int n = std::max(100, int(length));
        const size_t count = size_t(n);
        std::vector<double> sd(count), sx(count), sy(count), sz(count);
        for (int j = 0; j < n; ++j) {
            const double d = length * j / n;
            double x = 0, y = 0, z = 0;
            if (!m_pCurve->GetPosition(d, &x, &y, &z)) {
                x = m_Points[0]->x;
                y = m_Points[0]->y;
                z = m_Points[0]->z;
            }
            sd[size_t(j)] = d;
            sx[size_t(j)] = x;
            sy[size_t(j)] = y;
            sz[size_t(j)] = z;
        }
        // Tighten the tolerance until more samples than route points are
        // kept; stop as well when every sample is kept or the tolerance is
        // spent, as a route with more points than samples never gets there.
        double tolerance = 1.0;
        std::vector<double> kd, kz;
        int kept = 0;
        for (;;) {
            // The simplifier leaves its result in the arrays it is given, so each round starts
            // again from the full profile of distance against height.
            kd = sd;
            kz = sz;
            kept = vortana::SemplificaDouglasPeucker(kd.data(), kz.data(), n, tolerance);
            if (kept > int(m_Points.size()) || kept >= n || tolerance < 1e-9) break;
            // Shrinks by a factor of 1.1 each round: 1, 0.909, 0.826 and so on. The 1e-9 limit
            // ends the loop after roughly 220 rounds at most.
            tolerance *= 0.9090909090909091;
        }
        // The simplifier keeps only distance and height, so x and y are found again through the
        // distance. Kept distances are unchanged copies in rising order, which allows the exact
        // comparison and a single forward scan.
        std::vector<double> rx, ry, rz;
        size_t s = 0;
        for (int k = 0; k < kept; ++k) {
            while (s < size_t(n) && sd[s] != kd[size_t(k)]) ++s;
            if (s >= size_t(n)) break;
            rx.push_back(sx[s]);
            ry.push_back(sy[s]);
            rz.push_back(sz[s]);
        }
        const CRoutePoint& last = *m_Points.back();
        // The samples stop before the end, so the last route point is added, unless it is already
        // there, since a repeated point would spoil the spline.
        if (rx.empty() || rx.back() != last.x || ry.back() != last.y || rz.back() != last.z) {
            rx.push_back(last.x);
            ry.push_back(last.y);
            rz.push_back(last.z);
        }
        ok = fit(rx, ry, rz);
        const double m = m_pCurve->GetLength();
        // The refitted curve has its own length, and the inner distances are stretched to match:
        // with 100 becoming 110, a point at 40 moves to 44. The last point is set to the exact
        // length below, free of rounding.
        for (size_t i = 1; i + 1 < m_Points.size(); ++i) m_Points[i]->distance *= m / length;
        CRoutePoint& end = *m_Points.back();
        end.distance = m;
        double x = 0, y = 0, z = 0;
        // GetPositionAt answers the end of the route from the last point and not from the curve,
        // so the point is moved onto the curve's end to avoid a jump there.
        if (ok && m_pCurve->GetPosition(m, &x, &y, &z)) {
            end.x = x;
            end.y = y;
            end.z = z;
        }
    }
    // Saved last, so the copies match the merged, completed and rescaled points one by one.
    SavePoints();
    return ok ? TRUE : FALSE;
}

double CFlyRoute::GetLength() const { return m_Points.empty() ? 0.0 : m_Points.back()->distance; }

// Finds the first segment whose far end is at or beyond the distance. With points at 0, 50 and
// 120, a distance of 50 still belongs to the first segment and 51 to the second. Beyond the end it
// returns FALSE and leaves both indices untouched.
BOOL CFlyRoute::FindSegment(double distance, int& next, int& prev) const
{
    if (m_Points.size() < 2) return FALSE;
    for (size_t i = 1; i < m_Points.size(); ++i)
        if (m_Points[i]->distance >= distance) {
            next = int(i);
            prev = int(i) - 1;
            return TRUE;
        }
    return FALSE;
}

BOOL CFlyRoute::GetSpeedAt(double distance, double& speed) const
{
    if (m_Points.empty()) return FALSE;
    const double d = std::clamp(distance, 0.0, GetLength());
    int next = 0, prev = 0;
    if (!FindSegment(d, next, prev)) return FALSE;
    const CRoutePoint& a = *m_Points[size_t(prev)];
    const CRoutePoint& b = *m_Points[size_t(next)];
    const double span = b.distance - a.distance;
    // Linear between the two points: from 100 to 200 over 50 units, 25 units in gives 150. The
    // span test avoids dividing by zero.
    speed = span > 0.0 ? a.speed + (b.speed - a.speed) / span * (d - a.distance) : b.speed;
    // A route whose first point stands still must still set off.
    if (speed < 1.0 && d < 1.0) speed = 100.0;
    return TRUE;
}

// Both ends are answered from the stored points, so they work without a curve; anything between
// them needs one.
BOOL CFlyRoute::GetPositionAt(double distance, double& x, double& y, double& z) const
{
    if (m_Points.empty()) return FALSE;
    const double length = GetLength();
    const double d = std::clamp(distance, 0.0, length);
    const CRoutePoint* p = nullptr;
    if (d <= 0.0) p = m_Points.front().get();
    else if (d >= length) p = m_Points.back().get();
    if (p) {
        x = p->x;
        y = p->y;
        z = p->z;
        return TRUE;
    }
    if (!m_pCurve) return FALSE;
    return m_pCurve->GetPosition(d, &x, &y, &z) ? TRUE : FALSE;
}

// With stored-angle interpolation the camera turns the shorter way. Otherwise the numbers are
// blended plainly, so halfway from 350 to 10 is 180 and not 360.
BOOL CFlyRoute::GetCameraAnglesAt(double distance, double& v, double& h) const
{
    if (m_Points.empty()) return FALSE;
    const double d = std::clamp(distance, 0.0, GetLength());
    int next = 0, prev = 0;
    if (!FindSegment(d, next, prev)) return FALSE;
    const CRoutePoint& a = *m_Points[size_t(prev)];
    const CRoutePoint& b = *m_Points[size_t(next)];
    const double span = b.distance - a.distance;
    const double t = span > 0.0 ? (d - a.distance) / span : 1.0;
    if (m_bStoredAngleInterpolation) {
        v = AngleLerp(a.cameraV, b.cameraV, t);
        h = AngleLerp(a.cameraH, b.cameraH, t);
    } else {
        v = a.cameraV + (b.cameraV - a.cameraV) * t;
        h = a.cameraH + (b.cameraH - a.cameraH) * t;
    }
    return TRUE;
}

// Takes yaw from the direction of the path, or from the stored angles at the ends of an animated
// route, and builds calculated roll up from call to call. Each result is remembered for the next
// call, so sampling out of order or with a wrong dt changes the roll. The caller should initialise
// yaw, since it is left unwritten when no second position is found.
BOOL CFlyRoute::GetAttitudeAt(double distance, double dt, double& yaw, double& pitch, double& roll)
{
    if (m_Points.empty()) {
        yaw = pitch = roll = 0.0;
        m_dLastYaw = m_dLastRoll = 0.0;
        return FALSE;
    }
    const double length = GetLength();
    const int last = int(m_Points.size()) - 1;
    int next = 0, prev = 0;
    const bool segment = FindSegment(std::clamp(distance, 0.0, length), next, prev);
    // Valid only when a segment was found, because it reads both of its points.
    auto fraction = [&]() {
        const CRoutePoint& a = *m_Points[size_t(prev)];
        const CRoutePoint& b = *m_Points[size_t(next)];
        const double span = b.distance - a.distance;
        return span > 0.0 ? (std::clamp(distance, 0.0, length) - a.distance) / span : 1.0;
    };

    // Only the first and last segments blend the stored yaw and pitch, easing out of the start
    // pose and into the target pose. The segments between them follow the path below.
    if (m_bStoredAngleInterpolation && segment && (prev == 0 || next == last)) {
        const double t = fraction();
        const CRoutePoint& a = *m_Points[size_t(prev)];
        const CRoutePoint& b = *m_Points[size_t(next)];
        yaw = AngleLerp(a.yaw, b.yaw, t);
        pitch = AngleLerp(a.pitch, b.pitch, t);
        roll = m_dLastRoll;
        if (prev == 0) {
            const double change = yaw - m_dLastYaw;
            if (change == 0.0) {
                const double step = dt * m_dRollRate;
                if (std::fabs(m_dLastRoll) <= step) roll = 0.0;
                else roll = m_dLastRoll + (m_dLastRoll > 0.0 ? -step : step);
            } else if (m_dLastYaw == 0.0) {
                roll = 0.00001;
            } else {
                roll = m_dLastRoll + change * m_dRollRate * dt;
            }
        }
        // The remaining difference shrinks by the fraction t on each call, and at t = 1 the roll
        // equals the target's exactly.
        if (next == last) roll = roll + (b.roll - roll) * t;
        m_dLastYaw = yaw;
        m_dLastRoll = roll;
        return TRUE;
    }

    // The direction needs two nearby positions. On a route 10000 long the normal look-ahead is 1.
    // At either end up to 50 steps of 0.05 are tried inwards until the curve gives an answer.
    const double e = length * 0.000005;
    double s0 = 0, s1 = 0;
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    bool have0 = false, have1 = false;
    if (distance <= 0.0) {
        s0 = 0.0;
        have0 = GetPositionAt(s0, x0, y0, z0);
        for (int i = 1; i <= 50 && !have1; ++i) {
            s1 = i * e;
            have1 = GetPositionAt(s1, x1, y1, z1);
        }
    } else if (distance >= length) {
        s1 = length;
        have1 = GetPositionAt(s1, x1, y1, z1);
        for (int i = 1; i <= 50 && !have0; ++i) {
            s0 = length - i * e;
            have0 = GetPositionAt(s0, x0, y0, z0);
        }
    } else {
        s0 = distance;
        s1 = std::min(distance + length * 0.0001, length);
        have0 = GetPositionAt(s0, x0, y0, z0);
        have1 = GetPositionAt(s1, x1, y1, z1);
    }
    if (!have0) {
        yaw = m_dLastYaw;
        pitch = m_dPitchValue;
        roll = m_dLastRoll;
        m_dLastYaw = m_dLastRoll = 0.0;
        return FALSE;
    }
    if (!have1) {
        x1 = x0;
        y1 = y0;
        z1 = z0;
    }
    const double dx = x1 - x0, dy = y1 - y0, dz = z1 - z0;
    if (have1) yaw = HeadingOf(dx, dy);

    switch (m_nPitchMode) {
    case PITCH_CALCULATE: {
        const double norm = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (norm == 0.0) {
            pitch = roll = m_dLastRoll = 0.0;
            return FALSE;
        }
        // Rounding can push the ratio just past 1, where asin would return NaN.
        pitch = std::asin(std::clamp(dz / norm, -1.0, 1.0)) * kRadToDeg;
        break;
    }
    case PITCH_FIXED: pitch = m_dPitchValue; break;
    default:
        if (!segment) {
            pitch = roll = m_dLastRoll = 0.0;
            return FALSE;
        }
        pitch = m_Points[size_t(prev)]->pitch +
                (m_Points[size_t(next)]->pitch - m_Points[size_t(prev)]->pitch) * fraction();
        break;
    }

    if (m_nRollMode == ROLL_CALCULATE) {
        // Copies, so that shifting the headings for the roll does not alter the yaw that is
        // returned.
        double current = yaw, lastYaw = m_dLastYaw;
        const double change = current - lastYaw;
        if (change == 0.0) {
            // On a straight the roll returns to level by at most this step: with rate 10 and dt
            // 0.1, a roll of 3 goes to 2, 1 and 0. The last step lands on 0 instead of swinging
            // past it.
            const double step = dt * m_dRollRate;
            if (std::fabs(m_dLastRoll) <= step) roll = 0.0;
            else roll = m_dLastRoll + (m_dLastRoll > 0.0 ? -step : step);
        } else if (lastYaw == 0.0) {
            // With no earlier heading, the jump from 0 to the first yaw must not count as a turn.
            roll = 0.00001;
        } else if (std::fabs(change) >= 90.0) {
            // A turn through north: bring both headings to one side of it.
            if (current > 300.0) current -= 360.0;
            else if (lastYaw > 300.0) lastYaw -= 360.0;
            // From 359 to 1 the last heading becomes -1 and the change is +2 instead of -358.
            roll = m_dLastRoll + m_dRollRate * dt * (current - lastYaw);
        } else {
            roll = m_dLastRoll + change * m_dRollRate * dt;
        }
    } else {
        if (!segment) {
            roll = m_dLastRoll = 0.0;
            return FALSE;
        }
        roll = m_Points[size_t(prev)]->roll +
               (m_Points[size_t(next)]->roll - m_Points[size_t(prev)]->roll) * fraction();
    }
    m_dLastYaw = yaw;
    m_dLastRoll = roll;
    return TRUE;
}

// Passes the events of both segment ends, the segment's length and the offset into it. Nothing
// runs at or past the end of the route, and a negative distance counts as the start.
void CFlyRoute::RunEvents(double distance, CEnvironmentSettings* environment)
{
    if (!m_pActiveEvents || m_Points.empty()) return;
    const double length = GetLength();
    if (distance >= length) return;
    const double d = std::max(distance, 0.0);
    int next = 0, prev = 0;
    if (!FindSegment(d, next, prev)) return;
    CRoutePoint& a = *m_Points[size_t(prev)];
    CRoutePoint& b = *m_Points[size_t(next)];
    m_pActiveEvents->Execute(m_pRouteProject, environment, &a.events, &b.events, b.distance - a.distance,
                             d - a.distance);
}

// Works from the copies made by CreateCurve, as reversing in place would read points already
// overwritten. CreateCurve then saves the new order, so a second call turns the route back.
void CFlyRoute::Reverse()
{
    if (m_Points.empty()) return;
    const size_t count = std::min(m_Points.size(), m_SavedPoints.size());
    for (size_t i = 0; i < count; ++i) m_Points[count - 1 - i]->CopyFrom(*m_SavedPoints[i]);
    ComputeDistances();
    CreateCurve();
}

// Builds a four-point route from one pose to another. Start and target at the same place, no lower
// than lowestHeight, merge into one point and the result is FALSE.
BOOL CFlyRoute::CreateAnimation(double x0, double y0, double z0, double yaw0, double pitch0, double roll0, double v0,
                                double h0, double x1, double y1, double z1, double yaw1, double pitch1, double roll1,
                                double v1, double h1, double cruiseSpeed, double lowestHeight, BOOL lookDown,
                                BOOL lookDown2, int markCount, CProject* project)
{
    // Has to come first, since it would wipe the project and the modes set below. It also drops
    // the terrain, so CreateCurve fits these points without resampling.
    RouteUnload();
    m_pRouteProject = project;
    m_nPitchMode = PITCH_FIXED;
    m_dPitchValue = 0.0;
    m_nRollMode = ROLL_CALCULATE;
    // With a rate of 0 the calculated roll neither builds up nor levels off; the last segment then
    // blends it into the target's roll.
    m_dRollRate = 0.0;

    CRoutePoint* start = AddPoint();
    start->x = x0;
    start->y = y0;
    start->z = z0;
    start->yaw = yaw0;
    start->pitch = pitch0;
    start->roll = roll0;
    start->cameraV = v0;
    start->cameraH = h0;
    start->speed = cruiseSpeed / 4.0;

    const double heading = HeadingOf(x1 - x0, y1 - y0);
    // The inner points sit at 20% and 80% of the way, with only their heights raised to the
    // minimum. A cruise speed of 800 gives speeds of 200, 800, 800 and 100 along the route.
    for (double f : {0.2, 0.8}) {
        CRoutePoint* p = AddPoint();
        p->x = x0 + f * (x1 - x0);
        p->y = y0 + f * (y1 - y0);
        p->z = z0 + f * (z1 - z0);
        if (p->z < lowestHeight) p->z = lowestHeight;
        p->yaw = heading;
        p->cameraV = (lookDown || lookDown2) ? -90.0 : 0.0;
        p->cameraH = 0.0;
        p->speed = cruiseSpeed;
    }

    CRoutePoint* target = AddPoint();
    target->x = x1;
    target->y = y1;
    target->z = z1;
    target->yaw = yaw1;
    target->pitch = pitch1;
    target->roll = roll1;
    target->cameraV = v1;
    target->cameraH = h1;
    target->speed = cruiseSpeed / 8.0;

    m_bStoredAngleInterpolation = 1;
    const BOOL ok = CreateCurve();
    if (ok) AttachProject(markCount);
    return ok;
}

// The marks only ever served a hook that changes nothing; the link to the
// project is what remains of them.
void CFlyRoute::AttachProject(int) {}

// Drops the link without deleting the project; RunEvents passes null as the project from then on.
void CFlyRoute::DetachProject() { m_pRouteProject = nullptr; }
