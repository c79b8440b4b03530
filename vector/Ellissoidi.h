// Reference ellipsoids and the transverse Mercator (Gauss-Krueger) projection
// of the national grids: pure computation, no state.
#pragma once

// Chooses the false easting of the national grids; the ellipsoid is passed
// on its own.
enum NationalDatum { DatumED50 = 0, DatumRoma40 = 1, DatumWGS84 = 2 };

// a (metres), inverse flattening and first eccentricity squared of entry
// index (0 to 31); the name is copied into name (at least 50 characters)
// when it is not null. 0, with nothing written, for another index.
int GetEllipsoid(int index, double* a, double* rf, double* e2, char* name = nullptr);

// Geographic degrees (longitude east, latitude) to metres. Both outputs are
// 0 first; a datum outside 0 to 2 or an unknown ellipsoid leaves them 0.
void TransverseMercatorForward(int datum, double longitude, double latitude, int centralMeridian, int ellipsoid,
                               int southern, double* easting, double* northing);
// Metres to geographic degrees, the same conventions.
void TransverseMercatorInverse(int datum, double easting, double northing, int centralMeridian, int ellipsoid,
                               int southern, double* longitude, double* latitude);

double DmsToDegrees(double degrees, double minutes, double seconds);
double DegreesToRadians(double x);
double RadiansToDegrees(double x);
