// Agreement with PROJ's cs2cs (proj-bin) over Italy: 1,000 points, each
// converted in its own band, given the same spheroids and datum shifts.
#include "Qzconv.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace qztest;

namespace {

constexpr int kPoints = 1000;
// Same-datum conversions agree within a centimetre (largest seen: 1 mm). With
// a datum shift the Molodensky formulas (height 0) differ from PROJ's
// geocentric translation by the method's own error: largest seen 7.7 mm over
// these points (two shifts, Roma 40 <-> ED50); the bound is twice that.
constexpr double kSameDatumMetres = 0.01;
constexpr double kDatumShiftMetres = 0.015;

// The axis, the inverse flattening and the X, Y, Z shifts in metres are spelt out, so PROJ does
// not choose a datum definition of its own.
const char* const kRoma40 = "+a=6378388 +rf=297 +towgs84=-225,-65,9";
const char* const kEd50 = "+a=6378388 +rf=297 +towgs84=-87,-98,-121";
const char* const kWgs84 = "+ellps=WGS84 +towgs84=0,0,0";

enum Kind { kGeo, kGaussBoaga, kUtmEd50, kUtmWgs84 };

// One end of a conversion, described twice: as a catalogue ID for the library and as a definition
// for cs2cs. Both are chosen from the longitude, and the two methods must split it at the same
// places or the comparison would set different projections against each other.
struct Side {
    Kind kind;
    // Catalogue system of the point's band, and the matching PROJ definition.
    int SystemId(double lon) const
    {
        // The bands are the UTM zones 32, 33 and 34, each including its western edge: longitude
        // 12.0 gives band 1, hence system 12 or 22.
        const int band = lon < 12.0 ? 0 : lon < 18.0 ? 1 : 2;
        switch (kind) {
        // Gauss-Boaga has only two zones here, so points east of 18 degrees stay in system 2 while
        // UTM moves on to its third band.
        case kGaussBoaga: return lon < 12.0 ? 1 : 2;
        case kUtmEd50: return 11 + band;
        case kUtmWgs84: return 21 + band;
        default: return geoId;
        }
    }
    std::string Proj(double lon) const
    {
        const int zone = lon < 12.0 ? 32 : lon < 18.0 ? 33 : 34;
        char buf[256];
        switch (kind) {
        case kGaussBoaga:
            std::snprintf(buf, sizeof buf, "+proj=tmerc +lat_0=0 +lon_0=%d +k=0.9996 +x_0=%d +y_0=0 %s +units=m +no_defs",
                          lon < 12.0 ? 9 : 15, lon < 12.0 ? 1500000 : 2520000, kRoma40);
            break;
        case kUtmEd50: std::snprintf(buf, sizeof buf, "+proj=utm +zone=%d %s +units=m +no_defs", zone, kEd50); break;
        case kUtmWgs84: std::snprintf(buf, sizeof buf, "+proj=utm +zone=%d %s +units=m +no_defs", zone, kWgs84); break;
        default: std::snprintf(buf, sizeof buf, "+proj=longlat %s +no_defs", geoProj); break;
        }
        return buf;
    }
    // SystemId and Proj read these two only when kind is kGeo.
    int geoId = 33;
    const char* geoProj = kWgs84;
};

Side Geo(int id, const char* proj)
{
    Side s{kGeo};
    s.geoId = id;
    s.geoProj = proj;
    return s;
}

struct Point {
    // Kept fixed through the whole chain, so that rounding in x and y can never move a point near
    // 12 or 18 degrees into another band.
    double lon, lat;  // where the point lies (decides its band)
    double x, y;      // its coordinates in the input system
};

// Feeds the points to cs2cs and answers one pair per output line, in input order. The result is
// empty if the process cannot be started, so callers must compare the sizes before indexing.
std::vector<std::pair<double, double>> RunCs2cs(const std::string& from, const std::string& to,
                                                const std::vector<std::pair<double, double>>& in)
{
    // Gives each call a folder of its own, so no run reads the input of another.
    static int serial = 0;
    const auto folder = ScratchFolder("cs2cs-" + std::to_string(serial++));
    const auto input = folder / "in.txt";
    {
        // The inner scope closes the stream, so the file is complete before cs2cs opens it.
        std::ofstream out(input);
        // Seventeen significant digits are enough to restore a double exactly.
        out.precision(17);
        for (const auto& p : in) out << p.first << ' ' << p.second << " 0\n";
    }
    // Ten decimals of a degree are about 0.01 mm on the ground, far below the bounds. The two
    // definitions stay unquoted because the shell must split them into separate arguments.
    const std::string cmd = "cs2cs -f %.10f " + from + " +to " + to + " < '" + input.string() + "'";
    std::vector<std::pair<double, double>> result;
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return result;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        double a = NAN, b = NAN;
        // A line that does not parse still takes a place in the result, so later lines stay
        // matched to their points.
        if (std::sscanf(line, "%lf %lf", &a, &b) == 2) result.emplace_back(a, b);
        else result.emplace_back(NAN, NAN);
    }
    ::pclose(pipe);
    return result;
}

// Projected differences are already in metres. Geographic ones are degrees, taken as 111,320 m
// each, with longitude shrunk by the cosine of the latitude: at 42 degrees, 0.0000001 degrees is
// about 11 mm north-south but 8 mm east-west.
double DistanceMetres(Kind kind, double lat, double dx, double dy)
{
    if (kind != kGeo) return std::hypot(dx, dy);
    const double m = 111320.0;
    return std::hypot(dx * m * std::cos(lat * 3.141592653589793 / 180.0), dy * m);
}

// Converts every point with the library and with cs2cs, band by band, and
// answers the largest distance between the two; outputs feed the next chain.
double Compare(const Side& from, const Side& to, std::vector<Point>& points, std::string* where)
{
    double worst = 0.0;
    // Results are collected in a copy, because the later groups still read their input from
    // points.
    std::vector<Point> next = points;
    // Group the points by the pair of systems their band selects.
    std::vector<std::pair<int, int>> groups;
    // The pair matters, not one side alone: from Gauss-Boaga to UTM WGS84, longitudes 14 and 18.2
    // share input system 2 but need outputs 22 and 23.
    for (const Point& p : points) groups.emplace_back(from.SystemId(p.lon), to.SystemId(p.lon));
    // unique removes only neighbouring duplicates, so the pairs must be sorted first.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (const auto& g : groups) {
        std::vector<size_t> idx;
        std::vector<std::pair<double, double>> in;
        for (size_t i = 0; i < points.size(); ++i)
            if (from.SystemId(points[i].lon) == g.first && to.SystemId(points[i].lon) == g.second) {
                idx.push_back(i);
                in.emplace_back(points[i].x, points[i].y);
            }
        // Any member will do, since the whole group selects the same two systems. There is always
        // one, because the pairs were taken from the points themselves.
        const double bandLon = points[idx[0]].lon;
        const auto ref = RunCs2cs(from.Proj(bandLon), to.Proj(bandLon), in);
        EXPECT_EQ(ref.size(), in.size());
        // Infinity exceeds both bounds, so the step fails, and points keeps its old coordinates.
        if (ref.size() != in.size()) return INFINITY;
        const int c = Qzconv_Conversion_New();
        EXPECT_EQ(Qzconv_Conversion_SetInputSystemID(c, g.first), 1);
        EXPECT_EQ(Qzconv_Conversion_SetOutputSystemID(c, g.second), 1);
        for (size_t k = 0; k < idx.size(); ++k) {
            double x = in[k].first, y = in[k].second;
            char error[QZCONV_LEGACY_TEXT_MAX + 1] = "";
            EXPECT_EQ(Qzconv_Conversion_Convert(c, &x, &y, nullptr, error), 1) << error;
            const double d = DistanceMetres(to.kind, points[idx[k]].lat, x - ref[k].first, y - ref[k].second);
            if (!(d <= worst)) {
                worst = d;
                std::ostringstream os;
                os.precision(12);
                os << "systems " << g.first << "->" << g.second << " input " << in[k].first << ' ' << in[k].second
                   << " ours " << x << ' ' << y << " cs2cs " << ref[k].first << ' ' << ref[k].second;
                *where = os.str();
            }
            next[idx[k]].x = x;
            next[idx[k]].y = y;
        }
        Qzconv_Conversion_Delete(c);
    }
    points = next;
    return worst;
}

// system answers a wait status with the exit code in its second byte, and the shell exits with 127
// when a command is not found, hence 127 * 256. The empty input lets cs2cs end at once.
bool HaveCs2cs() { return std::system("cs2cs > /dev/null 2>&1 < /dev/null") != 127 * 256; }

}  // namespace

TEST(ProjAgreement, ThousandPointsOverItaly)
{
    if (!HaveCs2cs()) GTEST_SKIP() << "cs2cs (proj-bin) is not installed";
    ASSERT_EQ(Qzconv_Init(), 1);
    // A fixed seed repeats the same points on each run, so a failure can be reproduced.
    std::mt19937_64 rng(2024);
    // The longitudes reach past both 12 and 18 degrees, so all three bands come into play.
    std::uniform_real_distribution<double> lon(6.7, 18.5), lat(36.7, 47.0);
    std::vector<Point> start;
    for (int i = 0; i < kPoints; ++i) {
        const double a = lon(rng), b = lat(rng);
        start.push_back({a, b, a, b});
    }
    const Side geoWgs = Geo(33, kWgs84), geoEd = Geo(32, kEd50), geoRoma = Geo(31, kRoma40);
    const Side gb{kGaussBoaga}, utmEd{kUtmEd50}, utmWgs{kUtmWgs84};

    struct Step {
        const char* name;
        Side from, to;
        bool shift;
        bool fresh;  // start again from the geographic points
    };
    // Unless a step is fresh, its input is what the library produced in the step before, so its
    // from side must equal the previous to side. Keep that in mind when reordering or inserting
    // steps.
    const Step steps[] = {
        {"geographic ED50 -> UTM ED50", geoEd, utmEd, false, true},
        {"UTM ED50 -> UTM WGS84", utmEd, utmWgs, true, false},
        {"UTM WGS84 -> geographic WGS84", utmWgs, geoWgs, false, false},
        {"geographic WGS84 -> Gauss-Boaga", geoWgs, gb, true, false},
        {"Gauss-Boaga -> geographic Roma 40", gb, geoRoma, false, false},
        {"geographic Roma 40 -> Gauss-Boaga", geoRoma, gb, false, false},
        {"Gauss-Boaga -> UTM ED50", gb, utmEd, true, false},
        {"UTM ED50 -> Gauss-Boaga", utmEd, gb, true, false},
        {"Gauss-Boaga -> UTM WGS84", gb, utmWgs, true, false},
        {"UTM WGS84 -> UTM ED50", utmWgs, utmEd, true, false},
        {"geographic WGS84 -> UTM WGS84", geoWgs, utmWgs, false, true},
        {"UTM WGS84 -> geographic ED50", utmWgs, geoEd, true, false},
    };
    std::vector<Point> points = start;
    for (const Step& s : steps) {
        // The same numbers serve as ED50 or WGS84 degrees, depending on the step's from side.
        if (s.fresh) points = start;
        std::string where;
        const double worst = Compare(s.from, s.to, points, &where);
        const double bound = s.shift ? kDatumShiftMetres : kSameDatumMetres;
        std::printf("%-36s largest difference %.4f m\n", s.name, worst);
        EXPECT_LE(worst, bound) << s.name << ": " << where;
    }
}
