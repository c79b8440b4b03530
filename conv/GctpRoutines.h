// The projection routines of the GCTP package that the engine calls. They are
// linked statically into this library and kept local to it, so that another
// copy of the package in the same process never meets this one.
#pragma once

extern "C" {

// Declares the C entry points behind the engine's projections: helpers for units and angles, then
// an initialiser and a point routine for each direction of each projection. Initialisers leave
// their constants in the package's static variables, so one must succeed before its point routine
// runs. The point routines share this signature, which lets SetupProjection hand back either
// direction as one pointer. Inverse routines turn x, y into longitude, latitude in radians,
// forward ones do the reverse, and zero means success.
typedef long (*GctpTransform)(double, double, double*, double*);

// Gives the multiplier from inunit to outunit. The engine passes 0 for its radians and 2 for
// metres; after a nonzero answer the factor must not be used.
long untfz(long inunit, long outunit, double* factor);
// Unpacks DDDMMMSSS.SS to degrees: 40030000.0 gives 40.5. Check iflg before using the result.
double paksz(double ang, long* iflg);
double pakr2dm(double pak);
// Takes degrees, not the radians used elsewhere: 9.0 lies in zone 32. SetupProjection turns
// answers outside 1 to 60 into 0.
long calc_utm_zone(double lon);

// For utm this pastes utmforint, utminvint, utmfor and utminv. C linkage carries no parameter
// types, so a wrong list would still link.
#define QZCONV_GCTP_PAIR(name, ...)          \
    long name##forint(__VA_ARGS__);          \
    long name##invint(__VA_ARGS__);          \
    long name##for(double, double, double*, double*); \
    long name##inv(double, double, double*, double*);

// Angles go in as radians. Argument order varies between projections, and swapped doubles compile
// silently.
QZCONV_GCTP_PAIR(utm, double r_maj, double r_min, double scale, long zone)
QZCONV_GCTP_PAIR(stpln, long zone, long sphere, char* fn27, char* fn83)
QZCONV_GCTP_PAIR(alber, double r_maj, double r_min, double lat1, double lat2, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(lamcc, double r_maj, double r_min, double lat1, double lat2, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(mer, double r_maj, double r_min, double lon0, double lat1, double fe, double fn)
QZCONV_GCTP_PAIR(ps, double r_maj, double r_min, double lon0, double lat1, double fe, double fn)
QZCONV_GCTP_PAIR(poly, double r_maj, double r_min, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(eqcon, double r_maj, double r_min, double lat1, double lat2, double lon0, double lat0, double fe, double fn, long mode)
QZCONV_GCTP_PAIR(tm, double r_maj, double r_min, double scale, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(ster, double r, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(lamaz, double r, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(azim, double r, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(gnom, double r, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(orth, double r, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(gvnsp, double r, double h, double lon0, double lat0, double fe, double fn)
QZCONV_GCTP_PAIR(sin, double r, double lon0, double fe, double fn)
QZCONV_GCTP_PAIR(equi, double r, double lon0, double lat1, double fe, double fn)
QZCONV_GCTP_PAIR(mill, double r, double lon0, double fe, double fn)
QZCONV_GCTP_PAIR(vandg, double r, double lon0, double fe, double fn)
QZCONV_GCTP_PAIR(omer, double r_maj, double r_min, double scale, double azimuth, double lon_orig, double lat_orig,
                 double fe, double fn, double lon1, double lat1, double lon2, double lat2, long mode)
QZCONV_GCTP_PAIR(rob, double r, double lon0, double fe, double fn)
QZCONV_GCTP_PAIR(som, double r_maj, double r_min, long satnum, long path, double alf, double lon, double fe, double fn,
                 double time, long start, long flag)
QZCONV_GCTP_PAIR(alcon, double r_maj, double r_min, double fe, double fn)
QZCONV_GCTP_PAIR(good, double r)
QZCONV_GCTP_PAIR(molw, double r, double lon0, double fe, double fn)
QZCONV_GCTP_PAIR(imolw, double r)
QZCONV_GCTP_PAIR(ham, double r, double lon0, double fe, double fn)
QZCONV_GCTP_PAIR(wiv, double r, double lon0, double fe, double fn)
QZCONV_GCTP_PAIR(wvii, double r, double lon0, double fe, double fn)
QZCONV_GCTP_PAIR(obleq, double r, double lon0, double lat0, double m, double n, double angle, double fe, double fn)

#undef QZCONV_GCTP_PAIR
}
