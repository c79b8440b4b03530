// The transverse Mercator of the UTM zones by Krüger's series to the sixth
// order in the third flattening: within a few nanometres over the whole zone
// and well beyond it, with one sine, one exponential and a few square roots
// per point in each direction (the sums run as complex Clenshaw recurrences).
#pragma once

namespace qzconv {

struct TransverseMercator {
    double k0A = 0;           // scale on the central meridian times the rectifying radius
    double lon0 = 0, sinLon0 = 0, cosLon0 = 1;
    double fe = 0, fn = 0;
    double e = 0;             // first eccentricity
    double alpha[7] = {};     // 1..6: conformal sphere -> plane
    double beta[7] = {};      // 1..6: plane -> conformal sphere
    double delta[7] = {};     // 1..6: conformal latitude -> geodetic latitude

    void Setup(double majorAxis, double minorAxis, double scale, double centralLongitude, double falseEasting,
               double falseNorthing);
    // Radians in, metres out.
    void Forward(double lon, double lat, double* x, double* y) const;
    // Metres in, radians out; the longitude within [-pi, pi].
    void Inverse(double x, double y, double* lon, double* lat) const;
    // The same, also giving the sine and cosine of both results.
    void Inverse(double x, double y, double* lon, double* lat, double* sinLat, double* cosLat, double* sinLon,
                 double* cosLon) const;
};

}  // namespace qzconv
