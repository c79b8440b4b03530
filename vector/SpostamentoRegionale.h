// The country-wide three-parameter shift between ED50 and WGS84, applied
// with the Molodensky formulas where no shift grid covers a point.
#pragma once

struct RegionalShiftParameters {
    int sourceDatum;      // NationalDatum of the input projected coordinates
    int targetDatum;      // NationalDatum of the output
    int sourceEllipsoid;  // ellipsoid table indexes
    int targetEllipsoid;
    int centralMeridian;  // zone of both input and output
    int reserved;
    double dX, dY, dZ;  // geocentric translation, metres
};

// The four built-in sets: 0/1 ED50 to WGS84 in zones 32/33, 2/3 back.
const RegionalShiftParameters* GetRegionalShiftParameters(int index);

// Projected x, y of the set's source system to its target system. 0, with
// nothing changed, for an index outside 0 to 3.
int RegionalShiftProjected(int index, double* x, double* y);
// The second half of RegionalShiftProjected, for a caller that already
// holds the inverse projection of its point: shifts longitude, latitude and
// projects them into the set's target system.
int RegionalShiftFromGeographic(int index, double longitude, double latitude, double* x, double* y);
// Geographic degrees, the set's datum shift at height 0.
int MolodenskyShift(int index, double* longitude, double* latitude);
