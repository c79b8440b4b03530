/*
 * Flies a viewpoint through the scene and loads the resulting modelview matrix into OpenGL. Step()
 * is the per-frame centre: it takes the frame time from the timer, moves the airplane along its
 * route or by its own speed, then combines camera, attitude and position. The turning methods
 * reuse the frame time stored by the last Step(), so they depend on it being called regularly.
 * Position, angles and speed are kept within limits by their setters, and the key-turn
 * acceleration is shared by the whole process.
 */
#include "scene/Airplane.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Clock.h"
#include "GlHeaders.h"
#include "IniFile.h"
#include "MemoryIniFile.h"
#include "scene/ProjectSettings.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// When set, replaces the steady clock. Its values are divided by m_frequency, so it must count in
// nanoseconds.
int64_t (*g_clockSource)() = nullptr;

// The keyboard turn's acceleration, shared by every airplane of the process.
struct TurnState {
    // The rates of the previous tick tell a held key from one just pressed or released.
    double previousA = 0, previousB = 0;
    int n1 = 5, n2 = 1;
    double rememberedRoll = 0, rememberedPitch = 0;
    int rollHalvings = 0, pitchHalvings = 0;
};
TurnState g_turn;

// Brings the value toward 0 by step; when it is already within the step it
// is halved, and after 25 halvings in a row set to 0.
void Level(double& value, double step, int& halvings)
{
    if (value == 0.0) return;
    if (std::fabs(value) <= step) {
        // Halving avoids overshooting zero: 10 with step 4 goes 6, 2, 1, 0.5 and so on. The count
        // is kept by the caller between calls, one for each axis.
        value *= 0.5;
        if (++halvings >= 25) {
            value = 0.0;
            halvings = 0;
        }
        return;
    }
    halvings = 0;
    value += value > 0.0 ? -step : step;
}

// The acceleration counter of one turn axis (yaw with roll, pitch with
// itself): counts held ticks, and relaxes while released.
void Accelerate(double rate, double& previous, int& n, double& remembered, double attitude, double& levelling,
                double* heldFactor)
{
    // Same direction as in the last tick, so the key is held. The factor grows slowly: after the
    // first press sets n to 2, the next ticks give ln 3 = 1.10 and ln 4 = 1.39.
    if ((rate > 0 && previous > 0) || (rate < 0 && previous < 0)) {
        n += 1;
        if (heldFactor) *heldFactor *= std::log(double(n));
    } else if (previous != 0 && rate == 0) {
        // The tick of release. The attitude is remembered as the reference for how far levelling
        // has come.
        remembered = attitude;
        n = 2;
    } else if (previous == 0 && rate == 0) {
        if (attitude == 0) {
            levelling = 0;
            // Already level, so there is nothing to undo and the counter returns to its start.
            n = 2;
        } else if (std::fabs(attitude) > 2.0 / 3.0 * std::fabs(remembered)) {
            // Levelling speeds up over the first third of the way and slows down after it.
            // Released at 30 degrees, n grows while the angle is above 20 and then falls back, but
            // not below 2.
            n += 1;
        } else if (n > 2) {
            n -= 1;
        }
        levelling *= std::log(double(n));
    } else {
        // First tick of a press, or a change of direction: acceleration starts again.
        n = 2;
    }
}

}  // namespace

// ------------------------------------------------------------------ timer

void CPerformanceTimer::SetClockSource(int64_t (*source)()) { g_clockSource = source; }

int64_t CPerformanceTimer::Now()
{
    if (g_clockSource) return g_clockSource();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BOOL CPerformanceTimer::Start()
{
    // Ticks per second, matching the nanoseconds of Now().
    m_frequency = 1000000000;
    m_dFramesPerSecond = 0;
    m_dFrameTime = 0;
    m_nCallCounter = 0;
    m_start = m_last = Now();
    return 1;
}

void CPerformanceTimer::Restart()
{
    m_dFramesPerSecond = 0;
    m_dFrameTime = 0;
    m_nCallCounter = 0;
    // m_start is left alone, so GetElapsed() still counts from Start() while frame measuring
    // begins anew.
    m_last = Now();
}

double CPerformanceTimer::GetFrameTime()
{
    // After a scaled measurement the next four calls return the stored time, and the fifth reads
    // the clock again.
    if (m_nCallCounter != 0) {
        if (++m_nCallCounter == 5) m_nCallCounter = 0;
        return m_dFrameTime;
    }
    const int64_t now = Now();
    double t = double(now - m_last) / double(m_frequency);
    if (m_dFrameTime > 0.0) {
        // The clock then spans five calls, so a fifth of it is the mean frame: 0.2 s over five
        // calls gives 0.04 s.
        t *= 0.2;
        m_nCallCounter = 1;
    }
    m_last = now;
    m_dFramesPerSecond = t > 0.0 ? 1.0 / t : 0.0;
    m_dFrameTime = t;
    return t;
}

double CPerformanceTimer::GetElapsed() const { return double(Now() - m_start) / double(m_frequency); }

double CPerformanceTimer::GetElapsedAndMark()
{
    const int64_t now = Now();
    // Also moves the mark from which GetFrameTime() measures its next interval.
    m_last = now;
    return double(now - m_start) / double(m_frequency);
}

// ------------------------------------------------------------------ camera

CFlyCamera& CFlyCamera::operator=(const CFlyCamera& o)
{
    m_V = o.m_V;
    m_H = o.m_H;
    m_matrix = o.m_matrix;
    return *this;
}

void CFlyCamera::SetAngles(double v, double h, BOOL absolute)
{
    double nv = absolute ? v : m_V + v;
    double nh = absolute ? h : m_H + h;
    for (double* a : {&nv, &nh}) {
        // Non-finite and huge angles become 0, which also keeps the loops below short.
        if (!std::isfinite(*a) || std::fabs(*a) >= 10000.0) *a = 0.0;
        while (*a < 0.0) *a += 360.0;
        while (*a > 360.0) *a -= 360.0;
    }
    m_V = nv;
    m_H = nh;
    UpdateMatrix();
}

void CFlyCamera::UpdateMatrix()
{
    // The vertical angle may only lie in 0 to 90 or 270 to 360, so the view cannot tip over
    // backwards. For example -100 becomes 260 in SetAngles() and 270 here.
    if (m_V > 90.0 && m_V <= 180.0) m_V = 90.0;
    else if (m_V > 180.0 && m_V < 270.0) m_V = 270.0;
    m_matrix = CMatrix4f::RotationX(m_V * kDegToRad) * CMatrix4f::RotationY(m_H * kDegToRad);
}

BOOL CFlyCamera::Load(const CMemoryIniFile& ini)
{
    double h = 0, v = 0;
    ini.ReadDouble("FLY", "CameraH", h);
    ini.ReadDouble("FLY", "CameraV", v);
    // Absolute, through SetAngles(), so stored values are limited and the matrix is rebuilt.
    SetAngles(v, h, 1);
    return 1;
}

BOOL CFlyCamera::Save(CIniFile& ini) const
{
    // Both writes are made before the results are combined, so a failed first one does not
    // suppress the second.
    const BOOL h = ini.WriteDouble("FLY", "CameraH", m_H);
    const BOOL v = ini.WriteDouble("FLY", "CameraV", m_V);
    return h && v;
}

// ------------------------------------------------------------------ airplane

CAirplane::CAirplane(CSceneExtents* extents, CViewRect* viewport) : m_pExtents(extents), m_pViewport(viewport)
{
    m_timer.Start();
}

CAirplane& CAirplane::operator=(const CAirplane& o)
{
    // The extents, viewport and project pointers are not among the members assigned here, nor is
    // m_modelview, which the next Step() computes afresh.
    if (this == &o) return *this;
    m_camera = o.m_camera;
    CopyState(o);
    m_x = o.m_x;
    m_y = o.m_y;
    m_z = o.m_z;
    m_yaw = o.m_yaw;
    m_pitch = o.m_pitch;
    m_roll = o.m_roll;
    m_dSpeed = o.m_dSpeed;
    m_bMoving = o.m_bMoving;
    m_timer = o.m_timer;
    m_dFrameTime = o.m_dFrameTime;
    m_dMaxFrameTime = o.m_dMaxFrameTime;
    for (int k = 0; k < 3; ++k) m_lastPosition[k] = o.m_lastPosition[k];
    m_nLastClock = o.m_nLastClock;
    m_dMeasuredSpeed = o.m_dMeasuredSpeed;
    return *this;
}

BOOL CAirplane::Load(CProject* project, const CMemoryIniFile& ini)
{
    double x = 0, y = 0, z = 0;
    const BOOL hx = ini.ReadDouble("FLY", "AirplanePositionX", x);
    const BOOL hy = ini.ReadDouble("FLY", "AirplanePositionY", y);
    const BOOL hz = ini.ReadDouble("FLY", "AirplanePositionZ", z);
    // A stored position counts only when all three coordinates were read. Otherwise the airplane
    // starts at the centre of the extents, or stays where it is when there are none.
    if (hx && hy && hz) {
        m_x = x;
        m_y = y;
        m_z = z;
    } else if (m_pExtents) {
        m_x = m_pExtents->m_minX + m_pExtents->m_sizeX / 2.0;
        m_y = m_pExtents->m_minY + m_pExtents->m_sizeY / 2.0;
        m_z = m_pExtents->m_minZ + m_pExtents->m_sizeZ / 2.0;
    }
    double yaw = 0, pitch = 0, roll = 0, speed = 0;
    ini.ReadDouble("FLY", "AirplaneYaw", yaw);
    ini.ReadDouble("FLY", "AirplanePitch", pitch);
    ini.ReadDouble("FLY", "AirplaneRoll", roll);
    SetAngles(yaw, pitch, roll, 1);
    m_camera.Load(ini);
    ini.ReadDouble("FLY", "AirplaneSpeed", speed);
    // Also sets the moving flag, so a project saved with a speed above 0 loads as a flying
    // airplane.
    SetSpeed(speed, 1);
    m_pProject = project;
    return 1;
}

BOOL CAirplane::Save(CIniFile& ini) const
{
    BOOL ok = 1;
    // Each result is reduced to 0 or 1 because &= works on bits, and a BOOL of 2 would clear ok.
    // There is no short circuit, so the remaining keys are written even after a failure.
    ok &= ini.WriteDouble("FLY", "AirplanePositionX", m_x) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplanePositionY", m_y) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplanePositionZ", m_z) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplaneYaw", m_yaw) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplanePitch", m_pitch) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplaneRoll", m_roll) ? 1 : 0;
    ok &= m_camera.Save(ini) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplaneSpeed", m_dSpeed) ? 1 : 0;
    return ok;
}

void CAirplane::SetMoving(BOOL moving)
{
    m_bMoving = moving ? 1 : 0;
    // The time spent before the switch must not count as a frame. With the frame time at 0, a turn
    // made before the next Step() changes no angle by its rate.
    m_timer.Restart();
    m_dFrameTime = 0;
}

void CAirplane::SetSpeed(double value, BOOL absolute)
{
    m_dSpeed = absolute ? value : m_dSpeed + value;
    // Written as a negated test so that NaN also ends up as 0. The moving flag follows: 30 with a
    // relative -50 gives speed 0 and a standing airplane.
    if (!(m_dSpeed > 0.0)) m_dSpeed = 0.0;
    m_bMoving = m_dSpeed > 0.0 ? 1 : 0;
}

void CAirplane::SetPosition(double x, double y, double z, BOOL absolute)
{
    if (absolute) {
        m_x = x;
        m_y = y;
        m_z = z;
    } else {
        m_x += x;
        m_y += y;
        m_z += z;
    }
    if (m_z < 0.0) m_z = 0.0;
}

void CAirplane::ResetPosition()
{
    if (!m_pExtents) return;
    m_x = m_pExtents->m_minX + m_pExtents->m_sizeX / 2.0;
    m_y = m_pExtents->m_minY + m_pExtents->m_sizeY / 2.0;
    // The height the extents found over the ground at the centre. A project
    // with no terrain model of its own to ask (detailed models only) leaves
    // it at 0, under the ground: the highest ground of the extents with a
    // margin is then above every place the airplane can be put.
    double z = m_pExtents->m_topHeight;
    const double low = m_pExtents->m_minZ, high = m_pExtents->m_maxZ;
    // Rejects extents that are not finite, reversed or still at the lowest double.
    const bool known = std::isfinite(low) && std::isfinite(high) && low > -DBL_MAX && high > -DBL_MAX && high >= low;
    // The negated test catches a NaN height as well. For ground from 100 to 400 the margin is the
    // minimum of 10, giving 410; for a range of 2000 it is 20.
    if (known && !(z > low)) z = high + std::max(10.0, 0.01 * (high - low));
    m_z = std::max(z, 0.0);
}

// Yaw ends in 0 to 360 and pitch in -90 to 90. The limit of 38 degrees on roll applies only to
// interactive turns; SetAngles() leaves it out, so a route or a project may bank further.
void CAirplane::ApplyAngleLimits(bool limitRoll)
{
    if (!std::isfinite(m_yaw) || std::fabs(m_yaw) >= 10000.0) m_yaw = 0.0;
    while (m_yaw > 360.0) m_yaw -= 360.0;
    while (m_yaw < 0.0) m_yaw += 360.0;
    if (!std::isfinite(m_pitch)) m_pitch = 0.0;
    if (m_pitch > 90.0) m_pitch = 90.0;
    if (m_pitch < -90.0) m_pitch = -90.0;
    if (!std::isfinite(m_roll) || std::fabs(m_roll) >= 10000.0) m_roll = 0.0;
    while (m_roll > 180.0) m_roll -= 180.0;
    while (m_roll < -180.0) m_roll += 180.0;
    if (limitRoll) {
        if (m_roll > 38.0) m_roll = 38.0;
        if (m_roll < -38.0) m_roll = -38.0;
    }
}

void CAirplane::SetAngles(double yaw, double pitch, double roll, BOOL absolute)
{
    if (absolute) {
        m_yaw = yaw;
        m_pitch = pitch;
        m_roll = roll;
    } else {
        m_yaw += yaw;
        m_pitch += pitch;
        m_roll += roll;
    }
    ApplyAngleLimits(false);
}

// Turns the scene's axes, with z up, into OpenGL's eye axes, with y up and the view along -z. In
// column-major order, m[6] sends scene y to -z and m[9] sends scene z to y.
CMatrix4f CAirplane::AxisMatrix()
{
    CMatrix4f b;
    for (float& v : b.m) v = 0.0f;
    b.m[0] = 1.0f;
    b.m[6] = -1.0f;
    b.m[9] = 1.0f;
    b.m[15] = 1.0f;
    return b;
}

CMatrix4f CAirplane::AttitudeMatrix() const
{
    // The rightmost factor acts first: yaw about the vertical, then roll, then pitch, and last the
    // change of axes.
    return AxisMatrix() * CMatrix4f::RotationX(m_pitch * kDegToRad) * CMatrix4f::RotationY(m_roll * kDegToRad) *
           CMatrix4f::RotationZ(m_yaw * kDegToRad);
}

// Needs a current OpenGL context, because it ends by loading the modelview matrix. The order
// matters: angles are settled before the attitude matrix is built, and the position before the
// translation.
void CAirplane::Step(CProjectSettings* settings, double lowestLookAngle)
{
    const double previousMeasured = m_dMeasuredSpeed;
    m_dMeasuredSpeed = 0.0;
    m_dFrameTime = m_timer.GetFrameTime();
    // Caps the time after a stall, so the airplane does not leap ahead.
    if (m_dFrameTime > m_dMaxFrameTime) m_dFrameTime = m_dMaxFrameTime;

    if (m_nRouteMode == 0) {
        double v, h;
        m_camera.GetAngles(v, h);
        // Maps the camera angle from 270 to 360 onto -90 to 0, so that it can be added to the
        // pitch.
        if (v > 180.0) v -= 360.0;
        if (v + m_pitch < lowestLookAngle) {
            // The pitch gives way first. With a limit of -60, a camera at -50 and a pitch of -20,
            // the pitch becomes -10; with no pitch, a camera at -80 is raised to 300, which is
            // -60.
            if (m_pitch != 0.0) m_pitch = lowestLookAngle - v;
            else if (v < 0.0) m_camera.SetAngles(360.0 - std::fabs(lowestLookAngle), h, 1);
        }
    }

    CMatrix4f a;
    if (m_bMoving && m_nRouteMode != 0) {
        double speed = 0, x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0, cv = 0, ch = 0;
        RunEvents(m_dRoutePosition, settings ? &settings->m_EnvironmentSettings : nullptr);
        // The chain stops at the first failed query, and then none of the values is applied.
        const bool all = GetSpeedAt(m_dRoutePosition, speed) && GetPositionAt(m_dRoutePosition, x, y, z) &&
                         GetAttitudeAt(m_dRoutePosition, m_dLastTimeStep, yaw, pitch, roll) &&
                         GetCameraAnglesAt(m_dRoutePosition, cv, ch);
        if (all) {
            SetAngles(yaw, pitch, roll, 1);
            SetPosition(x, y, z, 1);
            SetSpeed(speed * m_dSpeedFactor, 1);
            m_camera.SetAngles(cv, ch, 1);
        }
        a = AttitudeMatrix();
        // The route advances only after this frame's pose was taken, so the new route position
        // shows in the next Step(). A failed query or the route's end stops the flight and leaves
        // route mode.
        if (!all || !Advance(m_dFrameTime)) {
            m_bMoving = 0;
            m_nRouteMode = 0;
        }
    } else {
        a = AttitudeMatrix();
        if (m_bMoving) {
            // The factor is 1/3.6, from km/h to m/s: 36 km/h over 0.04 s is 0.4 m.
            const double d = m_dSpeed * 0.277777777777 * m_dFrameTime;
            // These elements are the eye's z axis in scene coordinates. The view looks along -z,
            // hence the subtraction: at zero angles a.m[6] is -1 and y grows.
            m_x -= d * a.m[2];
            m_y -= d * a.m[6];
            m_z -= d * a.m[10];
            if (m_z < 0.0) m_z = 0.0;
        }
    }

    CVector3f p;
    if (m_pExtents && m_pExtents->m_largestSize > 0.0) {
        const double s = m_pExtents->m_largestSize;
        // The model is drawn centred and scaled by its largest size, so the eye position is
        // brought to the same scale. The subtraction is done in double before narrowing to float,
        // to keep precision with large coordinates.
        p = CVector3f(float((m_x - m_pExtents->m_centreX) / s), float((m_y - m_pExtents->m_centreY) / s),
                      float((m_z - m_pExtents->m_centreZ) / s));
    }
    CMatrix4f t;
    t.SetTranslation(p);
    // Read from the right: move the eye to the origin, turn by the attitude, then by the camera's
    // own look angles.
    m_modelview = m_camera.GetMatrix() * a * t.RigidInverse();
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m_modelview.m);

    // Measured speed; a clock that has not moved keeps the last value.
    const uint32_t now = GetTickCount();
    // The first Step() has no earlier position to compare with and leaves the measured speed at 0.
    if (m_nLastClock != 0) {
        if (now != m_nLastClock) {
            const double dx = m_x - m_lastPosition[0], dy = m_y - m_lastPosition[1], dz = m_z - m_lastPosition[2];
            // Milliseconds to seconds. The unsigned difference stays right when the tick counter
            // wraps.
            m_dMeasuredSpeed = std::sqrt(dx * dx + dy * dy + dz * dz) / (double(uint32_t(now - m_nLastClock)) * 0.001);
        } else {
            m_dMeasuredSpeed = previousMeasured;
        }
    }
    m_lastPosition[0] = m_x;
    m_lastPosition[1] = m_y;
    m_lastPosition[2] = m_z;
    m_nLastClock = now;
}

void CAirplane::ResetTurnState() { g_turn = TurnState(); }

void CAirplane::Turn(double a, double b, double c, double d, double e)
{
    // For yaw the held factor goes into c, so only the roll accelerates; for pitch it goes into
    // the rate b itself. The levelling rates e for roll and d for pitch are scaled in the same
    // calls.
    Accelerate(a, g_turn.previousA, g_turn.n1, g_turn.rememberedRoll, m_roll, e, &c);
    g_turn.previousA = a;
    Accelerate(b, g_turn.previousB, g_turn.n2, g_turn.rememberedPitch, m_pitch, d, &b);
    g_turn.previousB = b;
    if (a == 0 && b == 0 && !(m_roll == 0 && m_pitch == 0)) {
        // With both keys released, the smaller angle levels in proportion so both arrive together.
        // Roll 30, pitch 10 and e = 15 give d = 5: two seconds for each.
        if (std::fabs(m_roll) > std::fabs(m_pitch)) d = e * std::fabs(m_pitch) / std::fabs(m_roll);
        else if (std::fabs(m_pitch) > std::fabs(m_roll)) e = d * std::fabs(m_roll) / std::fabs(m_pitch);
    }
    if (a > 0 && m_roll < 0) c *= std::log(double(g_turn.n1));
    if (a < 0 && m_roll > 0) c *= std::log(double(g_turn.n1 + 2));
    const double dt = m_dFrameTime;
    if (a != 0) {
        m_yaw += a * dt;
        // Yaw also turns a standing airplane, but banking and pitching by key need it to move.
        if (m_bMoving) m_roll += a * dt * c;
    } else {
        Level(m_roll, e * dt, g_turn.rollHalvings);
    }
    if (b != 0) {
        if (m_bMoving) m_pitch += b * dt;
    } else {
        Level(m_pitch, d * dt, g_turn.pitchHalvings);
    }
    ApplyAngleLimits(true);
}

// The yaw is a rate scaled by the frame time, while pitch and roll are target angles taken as they
// are, subject to the limits.
void CAirplane::TurnAtRate(double yawRate, double pitch, double roll)
{
    m_yaw += yawRate * m_dFrameTime;
    if (m_bMoving) {
        m_pitch = pitch;
        m_roll = roll;
    }
    ApplyAngleLimits(true);
}

void CAirplane::MoveRelative(double dx, double dy, double dz, BOOL keepHorizontal, BOOL keepVertical)
{
    const CMatrix4f r = CMatrix4f::RotationX(m_pitch * kDegToRad) * CMatrix4f::RotationY(m_roll * kDegToRad) *
                        CMatrix4f::RotationZ(m_yaw * kDegToRad);
    // Takes a step in view directions back into the scene. At zero angles (dx, dy, dz) becomes
    // (dx, dz, -dy), so dz goes forward along y and a positive dy goes down.
    const CVector3f w =
        r.RigidInverse().Transform(AxisMatrix().Transform(CVector3f(float(dx), float(dy), float(dz))));
    if (!keepHorizontal) {
        m_x += w.x;
        m_y += w.y;
    }
    if (!keepVertical) {
        const double zmin = m_pExtents ? m_pExtents->m_minZ : 0.0;
        const double root = std::sqrt(2.0 * std::fabs(m_z + zmin));
        // Vertical steps grow with height: with zmin 0 and z 200 the root is 20 and the factor 1 +
        // 100 / 20 = 6. A root of 0 would divide by zero, so the factor is then 1.
        const double grow = root > 0.0 ? 1.0 + 0.5 * std::fabs(m_z - zmin) / root : 1.0;
        m_z += w.z * grow;
    }
    if (m_z < 0.0) m_z = 0.0;
}
