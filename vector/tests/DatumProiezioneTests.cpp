// Ellipsoids, the transverse Mercator of the national grids and the regional
// Molodensky shift, checked against their defining values and against PROJ.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Ellissoidi.h"
#include "SpostamentoRegionale.h"

namespace {

// A PROJ operation for the lifetime of a test.
struct Proj {
    // Each object owns one PROJ handle and frees it when it goes out of scope, so keep it a local
    // and do not copy it. proj_create gives null for a definition that PROJ rejects, which is why
    // the tests assert pj before using it.
    explicit Proj(const std::string& definition) : pj(proj_create(PJ_DEFAULT_CTX, definition.c_str())) {}
    ~Proj() { proj_destroy(pj); }
    PJ* pj;
};

}  // namespace

TEST(DatumEllipsoids, TableEntriesAndBounds)
{
    // The index runs from 0 to 31. The exact comparisons pin the stored constants of some rows;
    // only e2 is a computed value.
    double a = 0, rf = 0, e2 = 0;
    char name[50] = {};
    ASSERT_EQ(GetEllipsoid(31, &a, &rf, &e2, name), 1);
    EXPECT_EQ(a, 6378137.0);
    EXPECT_EQ(rf, 298.25716435);
    EXPECT_STREQ(name, "WSGS84");
    // The semi-minor axis follows from the flattening 1 / rf, so e2 must agree with a and rf and
    // is no independent figure.
    const double b = a - a / rf;
    EXPECT_DOUBLE_EQ(e2, (a * a - b * b) / (a * a));
    ASSERT_EQ(GetEllipsoid(1, &a, &rf, &e2, name), 1);
    EXPECT_EQ(a, 6378388.0);
    EXPECT_EQ(rf, 297.0);
    EXPECT_STREQ(name, "Internazionale 1909");
    ASSERT_EQ(GetEllipsoid(13, &a, &rf, &e2, name), 1);
    EXPECT_STREQ(name, "Everest (Sabah e Sarawak)");
    // The name is optional: a null pointer there must still give the numbers.
    ASSERT_EQ(GetEllipsoid(0, &a, &rf, &e2, nullptr), 1);
    EXPECT_EQ(a, 6378157.5);

    // 32 is the first index past the end. A refused index returns 0 and must write none of the
    // four outputs, which the -7 marks and the preset text would reveal.
    for (int bad : {32, -1, 1000}) {
        a = rf = e2 = -7;
        std::strcpy(name, "untouched");
        EXPECT_EQ(GetEllipsoid(bad, &a, &rf, &e2, name), 0) << bad;
        EXPECT_EQ(a, -7);
        EXPECT_EQ(rf, -7);
        EXPECT_EQ(e2, -7);
        EXPECT_STREQ(name, "untouched");
    }
    // Every name fits the caller's 50 characters.
    for (int i = 0; i < 32; ++i) {
        // The buffer is larger than the promised 50 and filled with 'x', so a name slightly too
        // long shows up as a length instead of running over the array. A length below 50 leaves
        // room for the terminator.
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(GetEllipsoid(i, &a, &rf, &e2, buffer), 1);
        EXPECT_LT(std::strlen(buffer), 50u) << i;
    }
}

TEST(DatumTransverseMercator, FalseEastingsAndNorthings)
{
    struct Case {
        int datum, meridian, ellipsoid;
        double falseEasting;
    };
    // Only Roma40 ties the false easting to the meridian: 1500000 at 9, 2520000 at 15 and 500000
    // at 12. The other two datums use 500000 at both meridians tried here.
    const Case cases[] = {
        {DatumED50, 9, 1, 500000},        {DatumED50, 15, 1, 500000},     {DatumWGS84, 9, 31, 500000},
        {DatumWGS84, 15, 31, 500000},     {DatumRoma40, 9, 1, 1500000},   {DatumRoma40, 15, 1, 2520000},
        {DatumRoma40, 12, 1, 500000},
    };
    for (const Case& c : cases) {
        double e = 0, n = 0;
        // On the central meridian the projected offset is zero, so the easting is the false
        // easting alone. At 43 degrees north the northing is about 4.76 million metres.
        TransverseMercatorForward(c.datum, c.meridian, 43.0, c.meridian, c.ellipsoid, 0, &e, &n);
        EXPECT_NEAR(e, c.falseEasting, 1e-6) << c.datum << " " << c.meridian;
        EXPECT_GT(n, 4700000);
        // The equator maps to northing 0 at any longitude, so a point 1.5 degrees off the meridian
        // tests it better than one on it. With the sixth argument at 1 the same point reads
        // 10000000.
        TransverseMercatorForward(c.datum, c.meridian + 1.5, 0.0, c.meridian, c.ellipsoid, 0, &e, &n);
        EXPECT_NEAR(n, 0.0, 1e-6);
        TransverseMercatorForward(c.datum, c.meridian + 1.5, 0.0, c.meridian, c.ellipsoid, 1, &e, &n);
        EXPECT_NEAR(n, 10000000.0, 1e-6);
        double lon = 0, lat = 0;
        // The inverse must remove the same false easting, and the same 10000000 when its flag is
        // 1, to land on the meridian at the equator.
        TransverseMercatorInverse(c.datum, c.falseEasting, 0.0, c.meridian, c.ellipsoid, 0, &lon, &lat);
        EXPECT_NEAR(lon, c.meridian, 1e-12);
        EXPECT_NEAR(lat, 0.0, 1e-12);
        TransverseMercatorInverse(c.datum, c.falseEasting, 10000000.0, c.meridian, c.ellipsoid, 1, &lon, &lat);
        EXPECT_NEAR(lat, 0.0, 1e-12);
    }
}

TEST(DatumTransverseMercator, UnknownDatumGivesZero)
{
    // Unlike GetEllipsoid, which leaves its outputs alone, both directions overwrite them with 0
    // for a datum they do not know; the starting 5 proves the write.
    for (int datum : {3, -1}) {
        double e = 5, n = 5;
        TransverseMercatorForward(datum, 10, 43, 9, 1, 0, &e, &n);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(n, 0);
        double lon = 5, lat = 5;
        TransverseMercatorInverse(datum, 500000, 4700000, 9, 1, 0, &lon, &lat);
        EXPECT_EQ(lon, 0);
        EXPECT_EQ(lat, 0);
    }
}

TEST(DatumTransverseMercator, RoundTripsOutToSixDegrees)
{
    double worst = 0;
    // Datum and ellipsoid are combined freely, even in pairs no grid uses, because only the
    // agreement of forward and inverse matters here. The steps 0.25 and 2.5 are exact in binary,
    // so the loops do reach 6.0 and 70.0.
    for (int ellipsoid : {1, 31})
        for (int datum : {DatumED50, DatumRoma40, DatumWGS84})
            for (int meridian : {9, 15})
                for (double dl = -6.0; dl <= 6.0; dl += 0.25)
                    for (double lat = 0.0; lat <= 70.0; lat += 2.5) {
                        double e = 0, n = 0, lon = 0, back = 0;
                        TransverseMercatorForward(datum, meridian + dl, lat, meridian, ellipsoid, 0, &e, &n);
                        TransverseMercatorInverse(datum, e, n, meridian, ellipsoid, 0, &lon, &back);
                        worst = std::max({worst, std::fabs(lon - meridian - dl), std::fabs(back - lat)});
                    }
    // The figure is in degrees: 1e-9 is about a tenth of a millimetre on the ground.
    EXPECT_LT(worst, 1e-9);
}

// PROJ's exact transverse Mercator with the table's axes: within a millimetre
// inside 3 degrees of the meridian; the worst difference out to 6 degrees is
// printed.
TEST(DatumTransverseMercator, AgreesWithProj)
{
    struct Zone {
        int datum, meridian, ellipsoid;
        // These axes must repeat the table row that the ellipsoid index names, since PROJ learns
        // the ellipsoid from this text alone.
        const char* axes;
        double falseEasting;
    };
    const Zone zones[] = {
        {DatumED50, 9, 1, "+a=6378388 +rf=297", 500000},
        {DatumRoma40, 15, 1, "+a=6378388 +rf=297", 2520000},
        {DatumWGS84, 9, 31, "+a=6378137 +rf=298.25716435", 500000},
    };
    double worstInside = 0, worstOutside = 0;
    for (const Zone& z : zones) {
        char def[256];
        std::snprintf(def, sizeof def, "+proj=tmerc +lat_0=0 +lon_0=%d +k=0.9996 +x_0=%.1f +y_0=0 %s", z.meridian,
                      z.falseEasting, z.axes);
        Proj p(def);
        ASSERT_NE(p.pj, nullptr) << def;
        for (double dl = -6.0; dl <= 6.0; dl += 0.1)
            for (double lat = 35.0; lat <= 48.0; lat += 0.5) {
                double e = 0, n = 0;
                TransverseMercatorForward(z.datum, z.meridian + dl, lat, z.meridian, z.ellipsoid, 0, &e, &n);
                // PROJ takes longitude then latitude in radians and answers in metres, while our
                // functions take degrees.
                PJ_COORD c = proj_coord(proj_torad(z.meridian + dl), proj_torad(lat), 0, 0);
                c = proj_trans(p.pj, PJ_FWD, c);
                const double d = std::hypot(c.xy.x - e, c.xy.y - n);
                // The step 0.1 is not exact in binary, so dl can arrive a hair beyond 3.0; the
                // 1e-9 keeps that column inside. The outer figure covers the inner points too and
                // has no limit asserted.
                if (std::fabs(dl) <= 3.0 + 1e-9) worstInside = std::max(worstInside, d);
                worstOutside = std::max(worstOutside, d);
            }
    }
    EXPECT_LT(worstInside, 0.001);
    std::printf("transverse Mercator against PROJ: worst %.3g m within 3 degrees, %.3g m out to 6 degrees\n",
                worstInside, worstOutside);
    ::testing::Test::RecordProperty("worst_at_6_degrees_m", std::to_string(worstOutside));
}

TEST(DatumTransverseMercator, AngleHelpers)
{
    // 12 + 30/60 + 36/3600 = 12 + 0.5 + 0.01.
    EXPECT_DOUBLE_EQ(DmsToDegrees(12, 30, 36), 12.51);
    EXPECT_DOUBLE_EQ(DegreesToRadians(180), M_PI);
    EXPECT_DOUBLE_EQ(RadiansToDegrees(M_PI / 2), 90);
}

TEST(DatumRegionalShift, BadIndexLeavesThePoint)
{
    // The valid sets are 0 to 3. Both entry points are tried with coordinates in their own unit,
    // degrees first and then metres.
    for (int bad : {4, -1}) {
        double x = 12, y = 42;
        EXPECT_EQ(MolodenskyShift(bad, &x, &y), 0);
        EXPECT_EQ(x, 12);
        EXPECT_EQ(y, 42);
        x = 500000;
        y = 4600000;
        EXPECT_EQ(RegionalShiftProjected(bad, &x, &y), 0);
        EXPECT_EQ(x, 500000);
        EXPECT_EQ(y, 4600000);
    }
}

TEST(DatumRegionalShift, KnownMoveAndReturnTrip)
{
    double lon = 12, lat = 42;
    ASSERT_EQ(MolodenskyShift(0, &lon, &lat), 1);
    // The shift is about 78 m to the west and 110 m to the south at this latitude.
    EXPECT_NEAR(lon - 12, -0.00094, 0.000005);
    EXPECT_NEAR(lat - 42, -0.00099, 0.000005);
    // Set 2 leads back from set 0, but it starts from the moved point, so the two steps need not
    // cancel exactly.
    ASSERT_EQ(MolodenskyShift(2, &lon, &lat), 1);
    // Back within a centimetre, but not exactly.
    EXPECT_LT(std::fabs(lat - 42) * 111000.0, 0.01);
    // A degree of longitude shrinks with the cosine of the latitude, hence the extra factor.
    EXPECT_LT(std::fabs(lon - 12) * 111000.0 * std::cos(42 * M_PI / 180), 0.01);
    EXPECT_TRUE(lon != 12 || lat != 42);

    // Zones 32 and 33 each keep their own meridian.
    for (int set : {0, 1, 2, 3}) {
        const RegionalShiftParameters* p = GetRegionalShiftParameters(set);
        ASSERT_NE(p, nullptr);
        // The start lies 0.7 degrees off the set's own meridian, so using another zone's meridian
        // would change the result.
        const double lon0 = p->centralMeridian + 0.7, lat0 = 43.3;
        double x = 0, y = 0;
        // The expected result is built by hand in three steps: project with the source datum and
        // ellipsoid, shift the geographic point, project with the target ones.
        // RegionalShiftProjected has to reach the same place from x and y alone.
        TransverseMercatorForward(p->sourceDatum, lon0, lat0, p->centralMeridian, p->sourceEllipsoid, 0, &x, &y);
        double gl = lon0, gp = lat0;
        MolodenskyShift(set, &gl, &gp);
        double ex = 0, ey = 0;
        TransverseMercatorForward(p->targetDatum, gl, gp, p->centralMeridian, p->targetEllipsoid, 0, &ex, &ey);
        ASSERT_EQ(RegionalShiftProjected(set, &x, &y), 1);
        EXPECT_NEAR(x, ex, 1e-5) << set;  // the inverse returns the start within 1e-10 degrees
        EXPECT_NEAR(y, ey, 1e-5) << set;
    }
}

TEST(DatumRegionalShift, AgreesWithProjMolodensky)
{
    for (int set : {0, 2}) {
        const RegionalShiftParameters* p = GetRegionalShiftParameters(set);
        double as = 0, rfs = 0, e2 = 0, at = 0, rft = 0;
        GetEllipsoid(p->sourceEllipsoid, &as, &rfs, &e2);
        GetEllipsoid(p->targetEllipsoid, &at, &rft, &e2);
        char def[256];
        // PROJ wants da and df as target minus source, with df the difference of the flattenings 1
        // / rf, not of rf itself. Seventeen digits carry that small number over without loss.
        std::snprintf(def, sizeof def, "+proj=molodensky +a=%.3f +rf=%.10f +da=%.3f +df=%.17g +dx=%g +dy=%g +dz=%g",
                      as, rfs, at - as, 1 / rft - 1 / rfs, p->dX, p->dY, p->dZ);
        Proj pj(def);
        ASSERT_NE(pj.pj, nullptr) << def;
        double worst = 0;
        for (double lon = 6.0; lon <= 19.0; lon += 0.5)
            for (double lat = 36.0; lat <= 47.5; lat += 0.5) {
                double l = lon, b = lat;
                MolodenskyShift(set, &l, &b);
                PJ_COORD c = proj_coord(proj_torad(lon), proj_torad(lat), 0, 0);
                c = proj_trans(pj.pj, PJ_FWD, c);
                // PROJ's answer is in radians and is turned into degrees before the comparison.
                worst = std::max({worst, std::fabs(proj_todeg(c.lp.lam) - l), std::fabs(proj_todeg(c.lp.phi) - b)});
            }
        EXPECT_LT(worst, 1e-9) << set;
    }
}
