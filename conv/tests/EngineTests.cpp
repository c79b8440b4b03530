#include "Catalogue.h"
#include "Conversion.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace qzconv;
using namespace qztest;

namespace {

CConversion Between(int from, int to)
{
    CSystem a, b;
    EXPECT_EQ(a.SetupEXISTING(from), 1);
    EXPECT_EQ(b.SetupEXISTING(to), 1);
    CConversion c;
    c.SetInputSystem(a);
    c.SetOutputSystem(b);
    return c;
}

// A State Plane system on the given spheroid, in the legislated unit.
CSystem StatePlane(int zone, int spheroid)
{
    CSystem s;
    s.Defined = 1;
    s.SystemProjectionID = 2;
    s.SystemZone = zone;
    s.SpheroidID = spheroid;
    s.DatumID = spheroid == 1 ? 100 : 101;
    s.UnitID = 6;
    return s;
}

}  // namespace

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { LoadBuiltCatalogue(); }
};

// The zone files of State Plane are not shipped here: the initialisation
// fails with the projection routine's own message, after the unit rule ran.
TEST_F(EngineTest, StatePlaneWithoutZoneFiles)
{
    struct Case {
        int spheroid, unit, unitAfter;
        const char* error;
    };
    const Case cases[] = {
        // Clarke 1866: US feet; GRS 1980: the zone's legislated unit.
        {1, 6, 1, "[state-inv] Error opening State Plane parameter file"},
        {9, 6, 5, "[state-inv] Error opening State Plane parameter file"},
        // Any other spheroid keeps the table unit, which no unit routine knows,
        // and in metres reads no zone file at all.
        {5, 6, 6, "[untfz-unit] Illegal source or target unit code"},
        {5, 2, 2, "[state-spheroid] Illegal spheroid #   5"},
    };
    for (const Case& c : cases) {
        CConversion conv;
        CSystem sp = StatePlane(101, c.spheroid);
        sp.UnitID = c.unit;
        ASSERT_EQ(conv.SetInputSystem(sp), 1);
        CSystem geo;
        ASSERT_EQ(geo.SetupGEO(196), 1);
        ASSERT_EQ(conv.SetOutputSystem(geo), 1);
        double x = 100000, y = 200000;
        std::string error;
        EXPECT_EQ(conv.Convert(&x, &y, nullptr, &error), 0) << c.spheroid;
        EXPECT_EQ(error.substr(0, error.find('\n')), c.error) << c.spheroid << ": " << error;
        EXPECT_EQ(conv.block.in.unit, c.unitAfter) << c.spheroid;
        EXPECT_EQ(x, 100000);
    }
}

// Conversions on several threads: the engine lock and the marks keep each
// conversion's results its own.
TEST_F(EngineTest, ConversionsOnSeveralThreads)
{
    CConversion a = Between(11, 33), b = Between(2, 21);
    std::vector<std::pair<double, double>> inA, inB;
    for (int i = 0; i < 200; ++i) {
        inA.emplace_back(400000 + i * 1000.0, 4600000 + i * 2000.0);
        inB.emplace_back(2450000 + i * 500.0, 4200000 + i * 3000.0);
    }
    auto run = [](CConversion& c, const std::vector<std::pair<double, double>>& in) {
        std::vector<std::pair<double, double>> out;
        for (auto p : in) {
            EXPECT_EQ(c.Convert(&p.first, &p.second, nullptr, nullptr), 1);
            out.push_back(p);
        }
        return out;
    };
    const auto expectA = run(a, inA), expectB = run(b, inB);
    std::vector<std::pair<double, double>> gotA, gotB;
    std::thread ta([&] {
        for (int k = 0; k < 10; ++k) gotA = run(a, inA);
    });
    std::thread tb([&] {
        for (int k = 0; k < 10; ++k) gotB = run(b, inB);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(gotA, expectA);
    EXPECT_EQ(gotB, expectB);
}

// Every projection code of the engine sets up and converts its own centre
// back and forth on a sphere-friendly parameter set.
TEST_F(EngineTest, ProjectionsRoundTripNearTheirCentre)
{
    struct Case {
        int code;
        std::vector<std::pair<int, double>> pars;  // index -> value (degrees for angles)
        double lon = 13.0, lat = 43.0;
    };
    const Case cases[] = {
        {3, {{2, 38}, {3, 44}, {4, 12}, {5, 40}}}, {4, {{2, 44}, {3, 38}, {4, 12}, {5, 40}}},
        {5, {{4, 12}}}, {6, {{4, 12}, {5, 71}}}, {7, {{4, 12}, {5, 40}}}, {8, {{2, 38}, {3, 44}, {4, 12}, {5, 40}, {8, 1}}},
        {9, {{2, 0.9996}, {4, 12}}}, {10, {{4, 12}, {5, 42}}}, {11, {{4, 12}, {5, 42}}}, {12, {{4, 12}, {5, 42}}},
        {13, {{4, 12}, {5, 42}}}, {14, {{4, 12}, {5, 42}}}, {15, {{2, 35786000}, {4, 12}, {5, 42}}}, {16, {{4, 12}}},
        {17, {{4, 12}}}, {18, {{4, 12}}}, {19, {{4, 12}}}, {20, {{2, 1}, {3, 30}, {4, 12}, {5, 42}, {12, 1}}},
        {21, {{4, 12}}}, {23, {}, -150.0, 61.0}, {24, {}}, {25, {{4, 12}}}, {26, {}}, {27, {{4, 12}}}, {28, {{4, 12}}},
        {29, {{4, 12}}}, {30, {{2, 2}, {3, 2}, {4, 12}, {5, 42}}},
    };
    CSystem geo;
    ASSERT_EQ(geo.SetupGEO(196), 1);
    for (const Case& c : cases) {
        CSystem p = geo;
        p.SystemProjectionID = c.code;
        p.UnitID = 2;
        for (const auto& [i, v] : c.pars) p.Par[i] = v;
        CConversion fwd, inv;
        fwd.SetInputSystem(geo);
        fwd.SetOutputSystem(p);
        inv.SetInputSystem(p);
        inv.SetOutputSystem(geo);
        double x = c.lon, y = c.lat;
        std::string error;
        ASSERT_EQ(fwd.Convert(&x, &y, nullptr, &error), 1) << c.code << ": " << error;
        ASSERT_EQ(inv.Convert(&x, &y, nullptr, &error), 1) << c.code << ": " << error;
        EXPECT_NEAR(x, c.lon, 1e-6) << c.code;
        EXPECT_NEAR(y, c.lat, 1e-6) << c.code;
    }
}
