/*
 * Moves a position along the route and keeps the percent the host polls. SetRouteMode resets
 * playback, Advance steps it by the route's speeds and acts at the end by the repetition mode, and
 * SetRoutePercent jumps. The last two raise m_bPercentChanged, which GetRoutePercentChanged hands
 * out once and clears.
 */
#include "scene/RouteExecutor.h"

#include <algorithm>

BOOL CRouteExecutor::SetRouteMode(int mode)
{
    const bool empty = GetPointCount() == 0;
    m_nRouteMode = empty ? 0 : mode;
    m_dRoutePosition = 0;
    m_dStartSpeed = 1.0;
    m_dPercent = 0;
    m_dLastPercentStep = 0;
    m_bPercentChanged = 0;
    return empty ? FALSE : TRUE;
}

BOOL CRouteExecutor::Advance(double dt)
{
    if (m_nRouteMode == 0) {
        m_dLastTimeStep = 0;
        return FALSE;
    }
    const double length = GetLength();
    if (m_dRoutePosition == 0.0) {
        // The first step creeps off at the start speed; the point speeds take
        // over from the next frame.
        m_dRoutePosition = std::min(m_dStartSpeed * kKmhToMetresPerSecond * dt, length);
        return TRUE;
    }
    // The step below stops exactly at length, so the end is handled one frame after it is reached.
    // Modes 1 and 2 return to position 0, which makes the next frame creep off again.
    if (m_dRoutePosition >= length) {
        BOOL going = FALSE;
        switch (m_nRepetitionMode) {
        case 0:
            m_bPercentChanged = 1;
            m_dLastPercentStep = 0;
            break;
        case 1:
            m_dRoutePosition = 0;
            m_bPercentChanged = 1;
            m_dLastPercentStep = 0;
            going = TRUE;
            break;
        case 2:
            m_dLastPercentStep = 0;
            m_bPercentChanged = 1;
            Reverse();
            m_dRoutePosition = 0;
            going = TRUE;
            break;
        default:
            break;
        }
        DetachProject();
        if (!going) m_dLastTimeStep = 0;
        return going;
    }
    double speed = 0;
    if (!GetSpeedAt(m_dRoutePosition, speed)) speed = 0;
    speed *= m_dSpeedFactor;
    m_dRoutePosition = std::min(m_dRoutePosition + speed * kKmhToMetresPerSecond * dt, length);
    m_dPercent = length > 0.0 ? m_dRoutePosition / length : 0.0;
    // The mark rises by one step of 0.01 per frame. A jump from 0 to 0.03 is reported at once, and
    // the following frames report too until the mark has caught up.
    if (m_dPercent > m_dLastPercentStep) {
        m_bPercentChanged = 1;
        m_dLastPercentStep += 0.01;
    } else {
        m_bPercentChanged = 0;
    }
    m_dLastTimeStep = dt;
    return TRUE;
}

BOOL CRouteExecutor::SetRoutePercent(double fraction)
{
    const double length = GetLength();
    // Written as a negation so that a length that is not a number is refused too.
    if (m_nRouteMode == 0 || !(length > 0.0)) return FALSE;
    // A fraction beyond either end (or not a number) lands on that end.
    const double f = fraction > 0.0 ? std::min(fraction, 1.0) : 0.0;
    m_dPercent = m_dLastPercentStep = f;
    m_bPercentChanged = 1;
    m_dRoutePosition = length * f;
    return TRUE;
}

BOOL CRouteExecutor::GetRoutePercentChanged(double& percent)
{
    if (!m_bPercentChanged) return FALSE;
    percent = m_dPercent;
    m_bPercentChanged = 0;
    return TRUE;
}

// Copies the playback state only, not the route's points. A new playback field has to be added
// here as well.
void CRouteExecutor::CopyState(const CRouteExecutor& o)
{
    m_nRouteMode = o.m_nRouteMode;
    m_dRoutePosition = o.m_dRoutePosition;
    m_dStartSpeed = o.m_dStartSpeed;
    m_nRepetitionMode = o.m_nRepetitionMode;
    m_dLastTimeStep = o.m_dLastTimeStep;
    m_dSpeedFactor = o.m_dSpeedFactor;
    m_dPercent = o.m_dPercent;
    m_dLastPercentStep = o.m_dLastPercentStep;
    m_bPercentChanged = o.m_bPercentChanged;
}
