/*
 * Takes one reading of the no-throttling flag and the airplane's motion; without an airplane,
 * flying stays false and speed 0.
 */
#include "SorvexViewerCtrl.h"
#include "scene/Airplane.h"
#include "scene/RequestSlotTable.h"

CSpeedReading ReadSpeed(const CAirplane* airplane)
{
    CSpeedReading r;
    r.noThrottling = CSorvexViewerCtrl::NoThrottling();
    if (airplane) {
        r.flying = airplane->IsMoving() && airplane->GetSpeedValue() > 0.0;
        r.speed = airplane->GetMeasuredSpeed();
    }
    return r;
}
