/*
 * Exercises coordinate conversion end to end: systems are taken from the catalogue or built by
 * hand, set as the two sides of a CConversion, and points are then converted in place. The engine
 * behind it is shared, so a run of one conversion marks the others as changed, and a marked
 * conversion initialises again and hands out its report on its next run. Other cases store and
 * reload the parameter block as bytes, feed in bad codes and points, and check the datum shift and
 * the transverse Mercator series directly. The catalogue has to be loaded before a system is
 * looked up, which the fixture does.
 */
#include "Archive.h"
#include "Catalogue.h"
#include "Conversion.h"
#include "ConversionReport.h"
#include "GctpRoutines.h"
#include "TestHelpers.h"
#include "TransverseMercator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace qzconv;
using namespace qztest;

namespace {

// Compared character by character with both the first report and Describe, so spacing, decimals
// and the absence of a final newline are all part of the expected result. The semi-minor axis
// follows from the flattening: 6378388 * (1 - 1/297) = 6356911.946.
const char* const kUtm32Ed50ToWgs84Report =
    "INPUT COORDINATE SYSTEM:\n"
    "\n"
    "   UNIVERSAL TRANSVERSE MERCATOR (UTM)\n"
    "\n"
    "   PROJECTION PARAMETERS:\n"
    "   Spheroid:                      International 1924\n"
    "   Datum:                         ED50\n"
    "   Zone:                          32\n"
    "   Semi-Major Axis of Ellipsoid:  6378388.000000 meters\n"
    "   Semi-Minor Axis of Ellipsoid:  6356911.946128 meters\n"
    "   Scale Factor at C. Meridian:      0.999600\n"
    "   Longitude of Central Meridian: 9:00:00 degrees\n"
    "\n"
    "\n"
    "OUTPUT COORDINATE SYSTEM:\n"
    "\n"
    "   GEOGRAPHIC\n"
    "\n"
    "   PROJECTION PARAMETERS:\n"
    "   Spheroid:                      WGS 84\n"
    "   Datum:                         WGS 84\n"
    "   Semi-Major Axis of Ellipsoid:  6378137.000000 meters\n"
    "   Semi-Minor Axis of Ellipsoid:  6356752.314245 meters";

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function. An
// unknown id is therefore recorded as a failure, with the id printed, and the caller goes on with
// whatever the system then holds.
CSystem Catalogued(int id)
{
    CSystem s;
    EXPECT_EQ(s.SetupEXISTING(id), 1) << id;
    return s;
}

// Both arguments are catalogue ids, not projection codes or zones: 11 is UTM zone 32 on ED50 and
// 33 is geographic WGS 84. The result has not been run yet, so it starts out marked as changed.
CConversion Between(int from, int to)
{
    CConversion c;
    EXPECT_EQ(c.SetInputSystem(Catalogued(from)), 1);
    EXPECT_EQ(c.SetOutputSystem(Catalogued(to)), 1);
    return c;
}

}  // namespace

// gtest builds a new fixture and runs SetUp for each test, so the catalogue is loaded again before
// each one and the order of tests does not matter for it.
class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override { LoadBuiltCatalogue(); }
};

TEST_F(ConversionTest, ReportOfUtm32Ed50ToGeographicWgs84)
{
    CConversion c = Between(11, 33);
    double x = 500000.0, y = 5000000.0;
    std::string report, error;
    // x and y are input and output at once: metres go in, degrees come out. An easting of 500000
    // lies on the central meridian, so the result would be exactly 9 degrees without the datum
    // shift, which moves it to 8.99894.
    ASSERT_EQ(c.Convert(&x, &y, &report, &error), 1) << error;
    EXPECT_EQ(report, kUtm32Ed50ToWgs84Report);
    EXPECT_EQ(error, "");
    EXPECT_NEAR(x, 8.99894, 1e-4);
    EXPECT_NEAR(y, 45.15169, 1e-4);
    EXPECT_FALSE(c.IsChanged());
    // The report and error texts stay in the process: nothing is written
    // into the program's folder.
    EXPECT_FALSE(std::filesystem::exists(CConversion::WorkingFolder() + "/Qzconv.prj"));
    EXPECT_FALSE(std::filesystem::exists(CConversion::WorkingFolder() + "/Qzconv.err"));

    // The report comes only with the first conversion after a change.
    double x2 = 600000.0, y2 = 5100000.0;
    // The string still holds the full text of the first call, so the empty value below shows that
    // Convert overwrites the buffer even when it has no report to give.
    ASSERT_EQ(c.Convert(&x2, &y2, &report, &error), 1);
    EXPECT_EQ(report, "");
    // Unlike Convert, Describe returns the full text whether or not the conversion has already
    // run.
    EXPECT_EQ(c.Describe(), kUtm32Ed50ToWgs84Report);
    // Both buffers absent: only the result.
    double x3 = 500000.0, y3 = 5000000.0;
    EXPECT_EQ(c.Convert(&x3, &y3, nullptr, nullptr), 1);
    // Exact equality is right here: the same input through the same parameters must repeat the
    // same arithmetic, with or without text buffers.
    EXPECT_DOUBLE_EQ(x3, x);
    EXPECT_DOUBLE_EQ(y3, y);
}

TEST_F(ConversionTest, ChangedMarksFollowEveryEngineRun)
{
    CConversion a = Between(11, 33);
    CConversion b = Between(1, 21);
    EXPECT_TRUE(a.IsChanged());
    double x = 500000, y = 5000000;
    ASSERT_EQ(a.Convert(&x, &y, nullptr, nullptr), 1);
    EXPECT_FALSE(a.IsChanged());
    EXPECT_TRUE(b.IsChanged());
    double u = 1500000, v = 5000000;
    ASSERT_EQ(b.Convert(&u, &v, nullptr, nullptr), 1);
    // a was up to date until b ran. Without this mark a would go on converting with the parameters
    // b left in the engine.
    EXPECT_TRUE(a.IsChanged());
    EXPECT_FALSE(b.IsChanged());
    // Describe runs the engine too: every other conversion must initialise again.
    a.Describe();
    EXPECT_TRUE(b.IsChanged());
    // A copy initialises for itself.
    CConversion copy(b);
    EXPECT_TRUE(copy.IsChanged());
    // Setting a side marks it.
    ASSERT_EQ(b.Convert(&u, &v, nullptr, nullptr), 1);
    EXPECT_FALSE(b.IsChanged());
    b.SetInputSystem(Catalogued(2));
    EXPECT_TRUE(b.IsChanged());
}

// Each run marks the other conversion, so both initialise again in each round. That is why neither
// report is ever empty here, and why the results must match the first run to the last bit.
TEST_F(ConversionTest, AlternatingConversionsKeepTheirOwnResults)
{
    CConversion a = Between(11, 33);
    CConversion b = Between(2, 22);
    double ax = 500000, ay = 5000000, bx = 2520000, by = 4500000;
    ASSERT_EQ(a.Convert(&ax, &ay, nullptr, nullptr), 1);
    ASSERT_EQ(b.Convert(&bx, &by, nullptr, nullptr), 1);
    for (int i = 0; i < 3; ++i) {
        double x = 500000, y = 5000000, u = 2520000, v = 4500000;
        std::string ra, rb;
        ASSERT_EQ(a.Convert(&x, &y, &ra, nullptr), 1);
        ASSERT_EQ(b.Convert(&u, &v, &rb, nullptr), 1);
        EXPECT_DOUBLE_EQ(x, ax);
        EXPECT_DOUBLE_EQ(y, ay);
        EXPECT_DOUBLE_EQ(u, bx);
        EXPECT_DOUBLE_EQ(v, by);
        EXPECT_FALSE(ra.empty());
        EXPECT_FALSE(rb.empty());
    }
}

TEST_F(ConversionTest, UndefinedSidesAndIllegalCodes)
{
    CConversion c;
    double x = 1, y = 2;
    std::string report = "x", error;
    // With neither side defined the input side is named first; only after it is set does the
    // message move on to the output side.
    EXPECT_EQ(c.Convert(&x, &y, &report, &error), 0);
    EXPECT_EQ(error, "Input system undefined");
    EXPECT_EQ(report, "");
    c.SetInputSystem(Catalogued(33));
    EXPECT_EQ(c.Convert(&x, &y, &report, &error), 0);
    EXPECT_EQ(error, "Output system undefined");

    CSystem bad = Catalogued(33);
    // A projection code outside the engine's range is refused by the setter, which returns 0 and
    // leaves the side as it was: the output stays undefined, and the input keeps code 0 from the
    // geographic system set above.
    bad.SystemProjectionID = 31;
    EXPECT_EQ(c.SetOutputSystem(bad), 0);
    EXPECT_EQ(c.OutputDefined, 0);
    bad.SystemProjectionID = -1;
    EXPECT_EQ(c.SetInputSystem(bad), 0);
    EXPECT_EQ(c.block.in.sys, 0);

    // A code that reaches the engine from a file: the engine refuses it.
    CConversion d = Between(33, 11);
    // Writing to the block goes round the check in SetInputSystem. No MarkChanged is needed yet,
    // since a new conversion initialises on its first run anyway.
    d.block.in.sys = 31;
    EXPECT_EQ(d.Convert(&x, &y, nullptr, &error), 0);
    EXPECT_EQ(error, "[GCTP-INPUT] Insys is illegal");
    // A failed conversion leaves the caller's point untouched, so x and y still hold their
    // starting values.
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(d.block.iflg, 1);
    d.block.in.sys = 0;
    d.block.out.sys = -4;
    // Direct writes to the block are not seen by the setters, so whoever makes them has to mark
    // the conversion; otherwise the engine could go on with its earlier setup.
    d.MarkChanged();
    EXPECT_EQ(d.Convert(&x, &y, nullptr, &error), 0);
    EXPECT_EQ(error, "[GCTP-OUTPUT] Outsys is illegal");
    EXPECT_EQ(d.block.iflg, 2);
    EXPECT_EQ(d.Describe(), "ERROR on conversion:\n\n[GCTP-OUTPUT] Outsys is illegal");
}

TEST_F(ConversionTest, EngineErrorsAreReportedNeverNaN)
{
    struct Case {
        int from, to;
        double x, y;
        const char* error;
    };
    const Case cases[] = {
        // An illegal unit code on a side.
        {33, 11, 9.0, 45.0, nullptr},
        // Not a number in, or a latitude beyond the pole.
        {33, 11, NAN, 45.0, "[qzconv-domain] Point cannot be converted: result is not a number"},
        {33, 11, 9.0, INFINITY, "[qzconv-domain] Point cannot be converted: result is not a number"},
        {11, 33, 500000.0, NAN, "[qzconv-domain] Point cannot be converted: result is not a number"},
        {33, 11, 9.0, 95.0, "[qzconv-domain] Point cannot be converted: latitude beyond the poles"},
        {33, 11, 9.0, -4500000.0, "[qzconv-domain] Point cannot be converted: latitude beyond the poles"},
    };
    for (const Case& c : cases) {
        CConversion conv = Between(c.from, c.to);
        // A null error text selects the unit case: the bad code is put straight into the output
        // block, and the expected message is then the one in the else branch below.
        if (!c.error) conv.block.out.unit = 9;
        double x = c.x, y = c.y;
        std::string error;
        EXPECT_EQ(conv.Convert(&x, &y, nullptr, &error), 0);
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_EQ(error, "[untfz-unit] Illegal source or target unit code");
        // NaN compares unequal even to itself, so a plain comparison would fail for the case whose
        // x is NaN although the value was left alone.
        EXPECT_TRUE(std::isnan(c.x) ? std::isnan(x) : x == c.x);
    }
    // A UTM zone the projection does not have.
    CSystem s;
    // SetupUTM accepts zone 75, though UTM has only zones 1 to 60. The refusal comes later, when
    // the engine initialises the projection during Convert.
    ASSERT_EQ(s.SetupUTM(75, 1, 50), 1);
    CConversion z;
    z.SetInputSystem(Catalogued(32));
    z.SetOutputSystem(s);
    double x = 9, y = 45;
    std::string error;
    EXPECT_EQ(z.Convert(&x, &y, nullptr, &error), 0);
    EXPECT_EQ(error, "[utm-forint] Illegal zone number");
    // rfind with position 0 can only match at the very start, so this is a prefix test and leaves
    // open what follows the message.
    EXPECT_EQ(z.Describe().rfind("ERROR on conversion:\n\n[utm-forint] Illegal zone number", 0), 0u);
}

TEST_F(ConversionTest, DescribeWhenTheOriginCannotBeInverted)
{
    // An orthographic view whose false easting puts (0, 0) beyond the sphere.
    CSystem s;
    ASSERT_EQ(s.SetupGEO(196), 1);
    s.SystemProjectionID = 14;
    s.UnitID = 2;
    // The false easting is subtracted before inverting, so (0, 0) lies 20000 km from the centre of
    // the view, while an orthographic view reaches only one earth radius, about 6378 km.
    s.Par[6] = 20000000.0;
    CConversion c;
    ASSERT_EQ(c.SetInputSystem(s), 1);
    c.SetOutputSystem(Catalogued(33));
    EXPECT_EQ(c.Describe(), "ERROR on conversion:\n\n[orth-inv] Input data error");
}

TEST_F(ConversionTest, GeographicOnOneDatumComesBackUnchanged)
{
    CConversion c = Between(33, 33);
    for (double lon : {-179.5, 0.0, 9.123456789, 18.5})
        for (double lat : {-89.0, 0.0, 45.987654321}) {
            double x = lon, y = lat;
            ASSERT_EQ(c.Convert(&x, &y, nullptr, nullptr), 1);
            // 1e-12 degrees is about a ten-thousandth of a millimetre on the ground. It leaves
            // room for the trip through radians but not for any rounding of the angles.
            EXPECT_NEAR(x, lon, 1e-12);
            EXPECT_NEAR(y, lat, 1e-12);
        }
}

TEST_F(ConversionTest, UtmZoneFromTheFirstPointAndHemisphere)
{
    // Zone 0 on output: the first point decides, the following points keep it.
    CSystem zone0;
    ASSERT_EQ(zone0.SetupUTM(0, 1, 196), 1);
    CConversion c;
    c.SetInputSystem(Catalogued(33));
    c.SetOutputSystem(zone0);
    // Zones are 6 degrees wide from 180 west: (15 + 180) / 6 = 32.5, so the point falls in zone
    // 33, whose central meridian is 15 degrees. Hence the easting of 500000.
    double x = 15.0, y = 41.0;
    std::string report;
    ASSERT_EQ(c.Convert(&x, &y, &report, nullptr), 1);
    EXPECT_NEAR(x, 500000.0, 1e-3);
    EXPECT_NE(report.find("Zone:                          33"), std::string::npos) << report;
    // Choosing the zone again would give zone 32 and an easting of 500000. In zone 33 the point is
    // about 504 km west of the meridian, which puts the easting slightly below zero.
    double x2 = 9.0, y2 = 41.0;
    ASSERT_EQ(c.Convert(&x2, &y2, nullptr, nullptr), 1);
    EXPECT_LT(x2, 100000.0);  // still zone 33, six degrees west of its meridian

    // Southern zone: negative zone number.
    CSystem south;
    ASSERT_EQ(south.SetupUTM(32, 0, 196), 1);
    CConversion s;
    s.SetInputSystem(Catalogued(33));
    s.SetOutputSystem(south);
    double sx = 9.0, sy = -10.0;
    ASSERT_EQ(s.Convert(&sx, &sy, nullptr, nullptr), 1);
    EXPECT_NEAR(sx, 500000.0, 1e-3);
    // Ten degrees south is about 1105 km from the equator; with the southern false northing of
    // 10000000 the result is near 8895000. Without it the northing would be negative.
    EXPECT_GT(sy, 8000000.0);
}

TEST_F(ConversionTest, DatumShiftStepsThroughWgs84)
{
    const double d2r = 3.141592653589793 / 180.0;
    const Catalogue& cat = Catalogue::Instance();
    double lon = 12.0 * d2r, lat = 42.0 * d2r;
    // A zero shift between one spheroid and itself is no shift.
    double l0 = lon, p0 = lat;
    // Takes source and target spheroid, three shifts in metres, and a position in radians that is
    // changed in place.
    MolodenskyShift(21, 21, 0, 0, 0, &l0, &p0);
    EXPECT_DOUBLE_EQ(l0, lon);
    EXPECT_DOUBLE_EQ(p0, lat);
    // A shift there and back returns within the method's own error.
    double l1 = lon, p1 = lat;
    MolodenskyShift(5, 21, -87, -98, -121, &l1, &p1);
    // Radians times 6.4e6 gives roughly metres. Requiring more than 50 shows that the first shift
    // really moved the point, so the return check below cannot pass on two calls that do nothing.
    EXPECT_GT(std::fabs(l1 - lon) * 6.4e6, 50.0);
    MolodenskyShift(21, 5, 87, 98, 121, &l1, &p1);
    EXPECT_LT(std::fabs(l1 - lon) * 6.4e6, 0.05);
    EXPECT_LT(std::fabs(p1 - lat) * 6.4e6, 0.05);

    // Geographic ED50 -> WGS 84 is the one input step; WGS 84 -> ED50 the
    // one output step with the shift negated; Roma 40 -> ED50 both.
    CConversion ed2wgs = Between(32, 33), wgs2ed = Between(33, 32), roma2ed = Between(31, 32);
    double x = 12.0, y = 42.0;
    ASSERT_EQ(ed2wgs.Convert(&x, &y, nullptr, nullptr), 1);
    double el = 12.0 * d2r, ep = 42.0 * d2r;
    MolodenskyShift(5, cat.Wgs84SpheroidId(), -87, -98, -121, &el, &ep);
    EXPECT_NEAR(x, el / d2r, 1e-12);
    EXPECT_NEAR(y, ep / d2r, 1e-12);
    double bx = x, by = y;
    ASSERT_EQ(wgs2ed.Convert(&bx, &by, nullptr, nullptr), 1);
    // Back within the method's own error (well under a centimetre here).
    EXPECT_NEAR(bx, 12.0, 1e-7) << (bx - 12.0) * 111000.0;
    EXPECT_NEAR(by, 42.0, 1e-7) << (by - 42.0) * 111000.0;
    double rx = 12.0, ry = 42.0;
    ASSERT_EQ(roma2ed.Convert(&rx, &ry, nullptr, nullptr), 1);
    double rl = 12.0 * d2r, rp = 42.0 * d2r;
    // Expected value built by hand: Roma 40 to WGS 84 with its own shift, then WGS 84 to ED50 with
    // the ED50 shift negated. The order matters, as the second step starts from the shifted
    // position.
    MolodenskyShift(5, 21, -225, -65, 9, &rl, &rp);
    MolodenskyShift(21, 5, 87, 98, 121, &rl, &rp);
    EXPECT_NEAR(rx, rl / d2r, 1e-12);
    EXPECT_NEAR(ry, rp / d2r, 1e-12);
}

TEST_F(ConversionTest, GetSystemsBackFromTheBlock)
{
    CConversion c = Between(2, 12);
    const CSystem in = c.GetInputSystem();
    EXPECT_EQ(in.SystemProjectionID, 9);
    EXPECT_NEAR(in.Par[4], 15.0, 1e-12);
    EXPECT_EQ(in.Par[2], 0.9996);
    EXPECT_EQ(in.Par[6], 2520000.0);
    // The block does not keep the catalogue number, so a system read back has -1 and no note,
    // while its name and family survive.
    EXPECT_EQ(in.SystemID, -1);
    EXPECT_EQ(in.SystemName, "Fuso Est");
    EXPECT_EQ(in.SystemFamilyID, 1);
    EXPECT_EQ(in.Defined, 1);
    EXPECT_EQ(in.SystemNote, "");
    // The block holds angles packed as degrees * 1000000 + minutes * 1000 + seconds, whereas
    // CSystem holds decimal degrees. 15 degrees becomes 15000000; 15 degrees 30 minutes would be
    // 15030000.
    EXPECT_EQ(c.block.in.parm[4], 15000000.0);
    const CSystem out = c.GetOutputSystem();
    EXPECT_EQ(out.SystemZone, 33);
    EXPECT_EQ(out.DatumID, 50);
    EXPECT_EQ(c.block.out.datumName, "ED50");
    EXPECT_EQ(c.block.out.spheroidName, "International 1924");
    CConversion empty;
    EXPECT_EQ(empty.GetOutputSystem().Defined, 0);
}

TEST_F(ConversionTest, GoldenBytesOfAConversionFile)
{
    CConversion c = Between(11, 33);
    ArchiveWriter w;
    c.Store(w);
    const std::string folder = CConversion::WorkingFolder();
    // Integers are four bytes and doubles eight, lowest byte first, and the values are
    // hexadecimal: 20000000 is zone 32, while 32000000 further down is datum 50. Paths depend on
    // the working folder, so the expected bytes are put together at run time. Changing any of this
    // breaks files already saved.
    std::vector<uint8_t> golden = Hex(
        "01000000 01000000"                                   // defined flags
        "0000000000000000 0000000000000000 01000000 20000000"  // incoor, insys 1, zone 32
        "0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000"
        "0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000"
        "0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000"
        "02000000 05000000");
    Append(golden, ShortText("International 1924"));
    Append(golden, Hex("32000000"));
    Append(golden, ShortText("ED50"));
    Append(golden, Hex("01000000"));
    Append(golden, ShortText(folder + "/Qzconv.err"));
    Append(golden, Hex("01000000"));
    Append(golden, ShortText(folder + "/Qzconv.prj"));
    Append(golden, Hex("0000000000000000 0000000000000000 00000000 00000000"));
    for (int i = 0; i < 15; ++i) Append(golden, Hex("0000000000000000"));
    Append(golden, Hex("04000000 15000000"));
    Append(golden, ShortText("WGS 84"));
    Append(golden, Hex("c4000000"));
    Append(golden, ShortText("WGS 84"));
    Append(golden, ShortText(folder + "/Qzconv_nad27.dat"));
    Append(golden, ShortText(folder + "/Qzconv_nad83.dat"));
    Append(golden, Hex("00000000"));
    Append(golden, ShortText("Fuso 32"));
    Append(golden, ShortText("UTM32"));
    Append(golden, Hex("02000000"));
    Append(golden, ShortText("WGS84"));
    Append(golden, ShortText("DDWGS84"));
    Append(golden, Hex("04000000"));
    // Compared as hex text so that a mismatch can be read in the failure message.
    EXPECT_EQ(ToHex(w.Bytes()), ToHex(golden));

    CConversion back;
    ArchiveReader r(w.Bytes());
    ASSERT_TRUE(back.Load(r));
    ArchiveWriter again;
    back.Store(again);
    EXPECT_EQ(again.Bytes(), w.Bytes());
    // The change mark is not taken from the file: a loaded conversion has to initialise the engine
    // before its first point.
    EXPECT_TRUE(back.IsChanged());
}

TEST_F(ConversionTest, LoadingOlderAndDamagedFiles)
{
    CConversion c = Between(2, 22);
    // Paths from another machine go into the stored bytes, so the checks after loading can tell
    // whether they were replaced by names in the current folder.
    c.block.efile = "C:\\elsewhere\\Qzconv.err";
    c.block.fn83 = "C:\\elsewhere\\nad83";
    ArchiveWriter w;
    c.Store(w);
    const std::vector<uint8_t>& full = w.Bytes();
    // Where group 6 starts: everything up to and including iflg.
    ArchiveWriter names;
    // The last group is written on its own, and its length subtracted from the whole gives its
    // offset. The fields and their order must match what Store writes at the end, or the cuts
    // below land in the wrong place.
    names.Text(c.inputName);
    names.Text(c.inputShortName);
    names.Int(c.inputFamilyID);
    names.Text(c.outputName);
    names.Text(c.outputShortName);
    names.Int(c.outputFamilyID);
    const size_t group6 = full.size() - names.Bytes().size();

    // Ends right after the flag: empty names and family IDs -1.
    CConversion old;
    ArchiveReader r(full.data(), group6);
    ASSERT_TRUE(old.Load(r));
    EXPECT_EQ(old.inputName, "");
    EXPECT_EQ(old.outputShortName, "");
    EXPECT_EQ(old.inputFamilyID, -1);
    EXPECT_EQ(old.outputFamilyID, -1);
    EXPECT_EQ(old.InputDefined, 1);
    EXPECT_EQ(old.block.in.sys, 9);
    // The file names point into the current working folder again.
    EXPECT_EQ(old.block.efile, CConversion::WorkingFolder() + "/Qzconv.err");
    EXPECT_EQ(old.block.fn83, CConversion::WorkingFolder() + "/Qzconv_nad83.dat");
    double x = 2520000, y = 4500000;
    EXPECT_EQ(old.Convert(&x, &y, nullptr, nullptr), 1);

    // Cut inside group 6: what was read stays, the rest keeps the defaults.
    CConversion partial;
    // One length byte, the eight characters of "Fuso Est", then two bytes of the next field: the
    // first name is complete and the short name is where the data runs out.
    ArchiveReader rp(full.data(), group6 + 1 + c.inputName.size() + 2);
    ASSERT_TRUE(partial.Load(rp));
    EXPECT_EQ(partial.inputName, "Fuso Est");
    EXPECT_EQ(partial.inputFamilyID, -1);
    EXPECT_EQ(partial.outputName, "");

    // Cut anywhere before group 6: refused, the conversion unchanged.
    CConversion target = Between(11, 33);
    ArchiveWriter before;
    target.Store(before);
    // Tries each length up to 64, then steps of 7, which is no multiple of the 4 and 8 byte
    // fields, so the cuts fall at varying places within them. The same target is used throughout,
    // so even one partly applied load would show in the final comparison.
    for (size_t n = 0; n < group6; n += (n < 64 ? 1 : 7)) {
        ArchiveReader rt(full.data(), n);
        EXPECT_FALSE(target.Load(rt)) << n;
    }
    ArchiveWriter after;
    target.Store(after);
    EXPECT_EQ(after.Bytes(), before.Bytes());
}

TEST_F(ConversionTest, ReportAndErrorSettings)
{
    // A file asked for without a name: 6, and the report settings untouched.
    EXPECT_EQ(ConversionReport::Init(1, 1, "", "r.prj"), 6);
    EXPECT_EQ(ConversionReport::Init(0, 1, "", ""), 6);
    // These codes ask for no file, so empty names are accepted.
    EXPECT_EQ(ConversionReport::Init(3, 3, "", ""), 0);
    CConversion c = Between(11, 33);
    c.block.ipr = 1;
    c.block.efile = "";
    double x = 500000, y = 5000000;
    std::string error = "x";
    EXPECT_EQ(c.Convert(&x, &y, nullptr, &error), 0);
    EXPECT_EQ(c.block.iflg, 6);
    // This failure has no message, and the old content of the buffer is cleared. The return value
    // and iflg 6 are the only signs of it.
    EXPECT_EQ(error, "");
    // No file output at all: the conversion still runs, the report is empty.
    c.block.ipr = 9;
    c.block.jpr = 9;
    std::string report = "x";
    EXPECT_EQ(c.Convert(&x, &y, &report, nullptr), 1);
    EXPECT_EQ(report, "");
}

TEST_F(ConversionTest, UtmSeriesAgreesWithThePackageInsideAZoneAndRoundTripsBeyondIt)
{
    // International 1924, zone 32 (central meridian 9 degrees east).
    const double a = 6378388.0, b = a * (1.0 - 1.0 / 297.0);
    const double d2r = 3.141592653589793 / 180.0;
    TransverseMercator tm;
    tm.Setup(a, b, 0.9996, 9.0 * d2r, 500000.0, 0.0);
    // The package keeps these parameters internally; utmfor takes only the point, so it depends on
    // this call having come first. 0 means success.
    ASSERT_EQ(utmforint(a, b, 0.9996, 32), 0);
    ASSERT_EQ(utminvint(a, b, 0.9996, 32), 0);
    double worstPackage = 0, worstRoundTrip = 0;
    for (double lat = 30.0; lat <= 70.0; lat += 2.5) {
        // Runs to 6 degrees either side, twice the half-width of a zone. Steps of 0.5 and 2.5 are
        // exact in binary, so both loops reach their end values.
        for (double dl = -6.0; dl <= 6.0; dl += 0.5) {
            const double lon = (9.0 + dl) * d2r, phi = lat * d2r;
            double x, y, bl, bp;
            tm.Forward(lon, phi, &x, &y);
            tm.Inverse(x, y, &bl, &bp);
            // A longitude difference shrinks with the cosine of the latitude; scaling by it and
            // then by the semi-major axis turns both angular errors into one distance in metres.
            worstRoundTrip = std::max(worstRoundTrip, std::hypot((bl - lon) * std::cos(phi), bp - phi) * a);
            // The package is compared only near the meridian, because its own error grows with
            // distance from it and would hide that of the series under test.
            if (std::fabs(dl) <= 2.0) {
                double px, py;
                ASSERT_EQ(utmfor(lon, phi, &px, &py), 0);
                worstPackage = std::max(worstPackage, std::hypot(px - x, py - y));
            }
        }
    }
    // The package's own series drifts by about a millimetre at 2 degrees.
    EXPECT_LT(worstPackage, 2e-3) << "metres";
    EXPECT_LT(worstRoundTrip, 1e-6) << "metres";

    // The false northing of a southern zone, and a known point: the central
    // meridian at the equator.
    TransverseMercator south;
    south.Setup(a, b, 0.9996, 9.0 * d2r, 500000.0, 10000000.0);
    double x, y;
    south.Forward(9.0 * d2r, 0.0, &x, &y);
    EXPECT_NEAR(x, 500000.0, 1e-9);
    EXPECT_NEAR(y, 10000000.0, 1e-9);
    double lon, lat;
    // The northing is 4000 km south of the equator. At about 111 km a degree that is near 36
    // degrees south, and the easting equals the false easting, so the longitude must be the
    // central meridian.
    south.Inverse(500000.0, 10000000.0 - 4000000.0, &lon, &lat);
    EXPECT_NEAR(lon, 9.0 * d2r, 1e-15);
    EXPECT_LT(lat, -35.0 * d2r);
}
