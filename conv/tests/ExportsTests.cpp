// The flat exports, through the shared library itself.
#include "Qzconv.h"
#include "TempFiles.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

using namespace qztest;

namespace {

// The handles belong to the library and outlive the fixture, so the tests built on it delete the
// systems and conversions they create. A handle left behind would shift the slots that a later
// test counts on.
class Exports : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the bodies can rely on a loaded
    // catalogue.
    void SetUp() override { ASSERT_EQ(Qzconv_Init(), 1); }
};

// Reads a system's name through the legacy export, which writes at most QZCONV_LEGACY_TEXT_MAX
// characters and a terminator, hence the extra byte. h must be a live handle, because a refused
// call does not write to the buffer.
std::string Name(int h)
{
    char buf[QZCONV_LEGACY_TEXT_MAX + 1];
    EXPECT_EQ(Qzconv_CustomSystem_GetName(h, buf), 1);
    return buf;
}

}  // namespace

TEST_F(Exports, HandlesTakeTheFirstFreeSlot)
{
    // The declarators of one declaration are initialised from left to right, so the three calls
    // run in the order a, b, c.
    const int a = Qzconv_CustomSystem_New(), b = Qzconv_CustomSystem_New(), c = Qzconv_CustomSystem_New();
    ASSERT_GE(a, 0);
    // Neighbouring numbers are given out only while the slots after a are free, which depends on
    // earlier tests having cleaned up.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    EXPECT_EQ(Qzconv_CustomSystem_Delete(a), 1);
    // The slot is already empty, so a second delete of the same handle answers 0.
    EXPECT_EQ(Qzconv_CustomSystem_Delete(a), 0);
    // Both slot a and the one after c are free now, and the lower one must win: with a = 0, slots
    // 1 and 2 are taken and the new handle is 0 again, not 3.
    EXPECT_EQ(Qzconv_CustomSystem_New(), a);
    EXPECT_EQ(Qzconv_CustomSystem_Delete(c), 1);
    EXPECT_EQ(Qzconv_CustomSystem_New(), c);
    // With a, b and c all in use again there is no gap left, so the next handle lies past c: with
    // a = 0, d is 3.
    const int d = Qzconv_CustomSystem_New();
    EXPECT_EQ(d, c + 1);

    const int x = Qzconv_Conversion_New(), y = Qzconv_Conversion_New();
    EXPECT_EQ(y, x + 1);
    EXPECT_EQ(Qzconv_Conversion_Delete(x), 1);
    EXPECT_EQ(Qzconv_Conversion_New(), x);
    for (int h : {a, b, c, d}) Qzconv_CustomSystem_Delete(h);
    Qzconv_Conversion_Delete(x);
    Qzconv_Conversion_Delete(y);
}

TEST_F(Exports, BadHandlesAnswerZero)
{
    // Marker values for the output arguments. They are checked after the loop to show that a
    // refused call writes nothing.
    char buf[64] = "kept";
    int v = 7;
    double d = 7;
    // One handle just below the valid range, one far above it and one far below, so both ends of
    // the range check are exercised.
    for (int h : {-1, 100000, -100000}) {
        EXPECT_EQ(Qzconv_CustomSystem_Delete(h), 0);
        EXPECT_EQ(Qzconv_CustomSystem_SetupGEO(h, 196), 0);
        EXPECT_EQ(Qzconv_CustomSystem_SetupEXISTING(h, 11), 0);
        EXPECT_EQ(Qzconv_CustomSystem_SetZone(h, 3), 0);
        EXPECT_EQ(Qzconv_CustomSystem_GetZone(h, &v), 0);
        EXPECT_EQ(Qzconv_CustomSystem_SetPar(h, 0, 1.0), 0);
        EXPECT_EQ(Qzconv_CustomSystem_GetPar(h, 0, &d), 0);
        EXPECT_EQ(Qzconv_CustomSystem_GetName(h, buf), 0);
        EXPECT_EQ(Qzconv_CustomSystem_Describe(h, buf), 0);
        EXPECT_EQ(Qzconv_CustomSystem_Write(h, "/nonexistent/x.qzs"), 0);
        EXPECT_EQ(Qzconv_Conversion_Delete(h), 0);
        EXPECT_EQ(Qzconv_Conversion_SetInputSystemID(h, 11), 0);
        // The same variable can stand for both coordinates, and the same buffer for both texts,
        // because a refused call must touch none of them.
        EXPECT_EQ(Qzconv_Conversion_Convert(h, &d, &d, buf, buf), 0);
        EXPECT_EQ(Qzconv_Conversion_Describe(h, buf), 0);
        EXPECT_EQ(Qzconv_Conversion_Read(h, "/nonexistent/x.qzc"), 0);
    }
    EXPECT_STREQ(buf, "kept");
    EXPECT_EQ(v, 7);
    EXPECT_EQ(d, 7.0);
    // A valid conversion with an invalid system handle.
    const int c = Qzconv_Conversion_New();
    EXPECT_EQ(Qzconv_Conversion_SetInputCustomSystem(c, -1), 0);
    EXPECT_EQ(Qzconv_Conversion_GetOutputSystem(c, 99999), 0);
    Qzconv_Conversion_Delete(c);
}

TEST_F(Exports, FieldsParametersAndTexts)
{
    const int h = Qzconv_CustomSystem_New();
    // Pairs a setter with its getter, so that one loop can send a value in and fetch it back for
    // every integer field.
    struct Field {
        int (*set)(int, int);
        int (*get)(int, int*);
        int value;
    };
    // The values are all different, so a getter wired to another field would be noticed. The
    // setters store numbers as given: the negative -5 and -33 must come back unchanged.
    const Field fields[] = {
        {Qzconv_CustomSystem_SetID, Qzconv_CustomSystem_GetID, 77},
        {Qzconv_CustomSystem_SetFamilyID, Qzconv_CustomSystem_GetFamilyID, -5},
        {Qzconv_CustomSystem_SetProjectionID, Qzconv_CustomSystem_GetProjectionID, 42},
        {Qzconv_CustomSystem_SetZone, Qzconv_CustomSystem_GetZone, -33},
        {Qzconv_CustomSystem_SetSpheroidID, Qzconv_CustomSystem_GetSpheroidID, 1234},
        {Qzconv_CustomSystem_SetDatumID, Qzconv_CustomSystem_GetDatumID, 4321},
        {Qzconv_CustomSystem_SetUnitID, Qzconv_CustomSystem_GetUnitID, 6},
    };
    for (const Field& f : fields) {
        EXPECT_EQ(f.set(h, f.value), 1);
        // Zero is none of the values in the table, so a getter that answered 1 without writing
        // would fail the comparison.
        int out = 0;
        EXPECT_EQ(f.get(h, &out), 1);
        EXPECT_EQ(out, f.value);
    }
    // The valid indices are 0 to 12. The values run 0, 1.5, 3 and so on up to 18, so each slot can
    // be told from its neighbours.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(Qzconv_CustomSystem_SetPar(h, i, i * 1.5), 1);
    // Indices 13 and -1 lie just outside the range: the call still answers 1 but drops the value.
    // The loop below proves it, as slots 0 and 12 must still hold 0 and 18 rather than 99.
    EXPECT_EQ(Qzconv_CustomSystem_SetPar(h, 13, 99.0), 1);
    EXPECT_EQ(Qzconv_CustomSystem_SetPar(h, -1, 99.0), 1);
    for (int i = 0; i < 13; ++i) {
        double p = -1;
        EXPECT_EQ(Qzconv_CustomSystem_GetPar(h, i, &p), 1);
        EXPECT_EQ(p, i * 1.5);
    }
    // Reading past the last parameter also answers 1 and leaves the caller's variable alone, so
    // the return value only vouches for the handle, not for the index.
    double untouched = -7;
    EXPECT_EQ(Qzconv_CustomSystem_GetPar(h, 13, &untouched), 1);
    EXPECT_EQ(untouched, -7);

    EXPECT_EQ(Qzconv_CustomSystem_SetName(h, "Nome"), 1);
    EXPECT_EQ(Qzconv_CustomSystem_SetShortName(h, "N"), 1);
    EXPECT_EQ(Qzconv_CustomSystem_SetNote(h, "nota"), 1);
    char buf[QZCONV_LEGACY_TEXT_MAX + 1];
    EXPECT_EQ(Name(h), "Nome");
    Qzconv_CustomSystem_GetShortName(h, buf);
    EXPECT_STREQ(buf, "N");
    Qzconv_CustomSystem_GetNote(h, buf);
    EXPECT_STREQ(buf, "nota");

    // Legacy exports stop at 8,191 characters; the sized ones at the size given.
    const std::string longName(20000, 'x');
    Qzconv_CustomSystem_SetName(h, longName.c_str());
    // Filled with '#' so that the bytes the export wrote can be told from those it left alone.
    std::string big(20000, '#');
    Qzconv_CustomSystem_GetName(h, big.data());
    EXPECT_EQ(std::strlen(big.c_str()), static_cast<size_t>(QZCONV_LEGACY_TEXT_MAX));
    // The 8,191 characters take positions 0 to 8190 and the terminator takes 8191, so position
    // 8192 must still hold the filler.
    EXPECT_EQ(big[QZCONV_LEGACY_TEXT_MAX + 1], '#');
    char small[8];
    std::memset(small, '#', sizeof small);
    // The size counts the terminator: 5 leaves room for four characters, with the terminator at
    // index 4 and index 5 untouched.
    EXPECT_EQ(Qzconv_CustomSystem_GetNameSized(h, small, 5), 1);
    EXPECT_STREQ(small, "xxxx");
    EXPECT_EQ(small[5], '#');
    // A size of 0 leaves no room even for a terminator, and the call still answers 1.
    EXPECT_EQ(Qzconv_CustomSystem_GetNameSized(h, small, 0), 1);
    // Family 1 supplies the text before the slash in the description; the system's own name
    // follows it.
    Qzconv_CustomSystem_SetFamilyID(h, 1);
    Qzconv_CustomSystem_SetName(h, "Fuso Ovest");
    EXPECT_EQ(Qzconv_CustomSystem_DescribeSized(h, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "Gauss-Boaga/Fuso Ovest");
    Qzconv_CustomSystem_Delete(h);
}

TEST_F(Exports, SetupsAndFilesThroughTheExports)
{
    const int h = Qzconv_CustomSystem_New();
    // The _gps variants take each angle as degrees, minutes and seconds. The scale lands in
    // parameter 2, the central meridian in 4 and the first offset in 6.
    EXPECT_EQ(Qzconv_CustomSystem_SetupTM_gps(h, 0.9996, 9, 0, 0.0, 0, 0, 0.0, 500000, 0, 50), 1);
    double p = 0;
    Qzconv_CustomSystem_GetPar(h, 2, &p);
    EXPECT_EQ(p, 0.9996);
    Qzconv_CustomSystem_GetPar(h, 4, &p);
    EXPECT_EQ(p, 9.0);
    Qzconv_CustomSystem_GetPar(h, 6, &p);
    EXPECT_EQ(p, 500000.0);
    // The second parallel is 44 degrees 30 minutes, stored as 44 + 30/60 = 44.5. The larger
    // parallel goes to parameter 2 and the smaller to 3, although the smaller one is passed first.
    EXPECT_EQ(Qzconv_CustomSystem_SetupLAMBERTCC_gps(h, 38, 0, 0, 44, 30, 0, 12, 0, 0, 40, 0, 0, 1, 2, 196), 1);
    Qzconv_CustomSystem_GetPar(h, 2, &p);
    EXPECT_EQ(p, 44.5);
    Qzconv_CustomSystem_GetPar(h, 3, &p);
    EXPECT_EQ(p, 38.0);
    // The catalogue has no datum 9999, so the setup is refused.
    EXPECT_EQ(Qzconv_CustomSystem_SetupLAMBERTCC_dd(h, 44, 38, 12, 40, 1, 2, 9999), 0);
    EXPECT_EQ(Qzconv_CustomSystem_SetupTM_dd(h, 1.0, 15, 0, 0, 0, 150), 1);
    // The 0 after the zone selects the negative sign: zone 33 is stored as -33.
    EXPECT_EQ(Qzconv_CustomSystem_SetupUTM(h, 33, 0, 196), 1);
    int zone = 0;
    Qzconv_CustomSystem_GetZone(h, &zone);
    EXPECT_EQ(zone, -33);
    EXPECT_EQ(Qzconv_CustomSystem_SetupEXISTING(h, 9999), 0);
    // From here on h is catalogue system 22, whose name is what the file and the conversion must
    // give back below.
    EXPECT_EQ(Qzconv_CustomSystem_SetupEXISTING(h, 22), 1);

    const auto folder = ScratchFolder("exports-files");
    const std::string file = (folder / "sistema.qzs").string();
    EXPECT_EQ(Qzconv_CustomSystem_Write(h, file.c_str()), 1);
    const int g = Qzconv_CustomSystem_New();
    EXPECT_EQ(Qzconv_CustomSystem_Read(g, file.c_str()), 1);
    EXPECT_EQ(Name(g), "Fuso 33");
    EXPECT_EQ(Qzconv_CustomSystem_Read(g, (folder / "missing.qzs").string().c_str()), 0);
    // The parent folders do not exist, so the file cannot be created and the call answers 0.
    EXPECT_EQ(Qzconv_CustomSystem_Write(g, (folder / "no" / "such" / "folder.qzs").string().c_str()), 0);
    // A truncated file: 0 and the system unchanged.
    auto bytes = ReadBytes(file);
    bytes.resize(bytes.size() / 2);
    WriteBytes(folder / "half.qzs", bytes);
    WriteBytes(folder / "empty.qzs", {});
    // A name that is in none of the files, so the check after the two failed reads can tell that g
    // was not overwritten.
    Qzconv_CustomSystem_SetName(g, "prima");
    EXPECT_EQ(Qzconv_CustomSystem_Read(g, (folder / "half.qzs").string().c_str()), 0);
    EXPECT_EQ(Qzconv_CustomSystem_Read(g, (folder / "empty.qzs").string().c_str()), 0);
    EXPECT_EQ(Name(g), "prima");

    // Conversions: write, read back, and the same results.
    const int c = Qzconv_Conversion_New();
    EXPECT_EQ(Qzconv_Conversion_SetInputCustomSystem(c, h), 1);
    EXPECT_EQ(Qzconv_Conversion_SetOutputSystemID(c, 33), 1);
    const std::string qzc = (folder / "conv.qzc").string();
    EXPECT_EQ(Qzconv_Conversion_Write(c, qzc.c_str()), 1);
    const int d = Qzconv_Conversion_New();
    EXPECT_EQ(Qzconv_Conversion_Read(d, qzc.c_str()), 1);
    // x2 and y2 copy the starting values here, because Convert replaces its coordinate arguments
    // with the results.
    double x1 = 400000, y1 = 4600000, x2 = x1, y2 = y1;
    // The report and error buffers may both be null when the caller wants only the coordinates.
    EXPECT_EQ(Qzconv_Conversion_Convert(c, &x1, &y1, nullptr, nullptr), 1);
    EXPECT_EQ(Qzconv_Conversion_Convert(d, &x2, &y2, nullptr, nullptr), 1);
    // Exact equality is intended: a conversion read back from its file must compute with exactly
    // the same numbers as the one that wrote it.
    EXPECT_EQ(x1, x2);
    EXPECT_EQ(y1, y2);
    // Until now g was named "prima", so finding "Fuso 33" shows both that the input system
    // survived the file and that the call replaced g's contents.
    EXPECT_EQ(Qzconv_Conversion_GetInputSystem(d, g), 1);
    EXPECT_EQ(Name(g), "Fuso 33");
    WriteBytes(folder / "empty.qzc", {});
    EXPECT_EQ(Qzconv_Conversion_Read(d, (folder / "empty.qzc").string().c_str()), 0);
    // A system handed to a conversion is a copy.
    Qzconv_CustomSystem_Delete(h);
    // x1 and y1 hold results by now, so the original input is written out again.
    double x3 = 400000, y3 = 4600000;
    EXPECT_EQ(Qzconv_Conversion_Convert(c, &x3, &y3, nullptr, nullptr), 1);
    EXPECT_EQ(x3, x1);
    for (int k : {c, d}) Qzconv_Conversion_Delete(k);
    Qzconv_CustomSystem_Delete(g);
}

TEST_F(Exports, ConvertMarksEveryOtherConversion)
{
    // All four get the same two systems, so a difference in their reports can come only from the
    // order of the calls.
    int conv[4];
    for (int& c : conv) {
        c = Qzconv_Conversion_New();
        Qzconv_Conversion_SetInputSystemID(c, 11);
        Qzconv_Conversion_SetOutputSystemID(c, 33);
    }
    char report[QZCONV_LEGACY_TEXT_MAX + 1], error[QZCONV_LEGACY_TEXT_MAX + 1];
    // Each conversion reports the first time.
    for (int c : conv) {
        // Renewed on each pass, since Convert leaves its results in these variables.
        double x = 500000, y = 5000000;
        ASSERT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 1);
        EXPECT_NE(report[0], '\0');
    }
    // Conversion 3 ran last: a second call has no report; 2 reports again.
    double x = 500000, y = 5000000;
    // x and y now receive the results, and the next call takes those as its input. That does no
    // harm here, as only the return value and the report are checked.
    ASSERT_EQ(Qzconv_Conversion_Convert(conv[3], &x, &y, report, error), 1);
    EXPECT_STREQ(report, "");
    ASSERT_EQ(Qzconv_Conversion_Convert(conv[2], &x, &y, report, error), 1);
    EXPECT_NE(report[0], '\0');
    // Alternating: each one reports every time.
    for (int i = 0; i < 4; ++i) {
        double u = 500000, v = 5000000;
        // The order is 0, 1, 0, 1, so each call follows one made by a different conversion. The
        // last to run is conv[1], which would have no report if it were called again directly.
        ASSERT_EQ(Qzconv_Conversion_Convert(conv[i % 2], &u, &v, report, error), 1);
        EXPECT_NE(report[0], '\0');
    }
    // An unknown catalogue ID: 0, and the mark is set all the same.
    EXPECT_EQ(Qzconv_Conversion_SetInputSystemID(conv[1], 9999), 0);
    double u = 500000, v = 5000000;
    ASSERT_EQ(Qzconv_Conversion_Convert(conv[1], &u, &v, report, error), 1);
    EXPECT_NE(report[0], '\0');
    // One successful run uses up the mark, so the repeat is silent.
    ASSERT_EQ(Qzconv_Conversion_Convert(conv[1], &u, &v, report, error), 1);
    EXPECT_STREQ(report, "");
    // Describe runs the engine: conversion 1 must initialise (and report) again.
    char text[QZCONV_LEGACY_TEXT_MAX + 1];
    // Describing conv[0] counts as a run by another conversion, so conv[1] loses the initialised
    // state it had just gained.
    EXPECT_EQ(Qzconv_Conversion_Describe(conv[0], text), 1);
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with this heading.
    EXPECT_EQ(std::string(text).rfind("INPUT COORDINATE SYSTEM:\n", 0), 0u);
    u = 500000;
    v = 5000000;
    ASSERT_EQ(Qzconv_Conversion_Convert(conv[1], &u, &v, report, error), 1);
    EXPECT_NE(report[0], '\0');
    // Sized texts are cut at the size given.
    char tiny[6];
    // Six bytes hold five characters and the terminator, which is exactly "INPUT".
    ASSERT_EQ(Qzconv_Conversion_DescribeSized(conv[2], tiny, sizeof tiny), 1);
    EXPECT_STREQ(tiny, "INPUT");
    char r2[10], e2[10];
    u = 500000;
    v = 5000000;
    // conv[2] was the last to use the engine, so conv[3] has a report to give. Ten bytes cut it to
    // nine characters, "INPUT COO".
    ASSERT_EQ(Qzconv_Conversion_ConvertSized(conv[3], &u, &v, r2, sizeof r2, e2, sizeof e2), 1);
    EXPECT_STREQ(r2, "INPUT COO");
    for (int c : conv) Qzconv_Conversion_Delete(c);
}

TEST_F(Exports, ErrorsThroughTheExports)
{
    const int c = Qzconv_Conversion_New();
    // The report starts out non-empty so that the check below shows the failed call cleared it.
    char report[QZCONV_LEGACY_TEXT_MAX + 1] = "x", error[QZCONV_LEGACY_TEXT_MAX + 1];
    double x = 1, y = 2;
    // Neither system is set yet, and the message names the input one, so the input is checked
    // first.
    EXPECT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 0);
    EXPECT_STREQ(error, "Input system undefined");
    EXPECT_STREQ(report, "");
    const int s = Qzconv_CustomSystem_New();
    Qzconv_CustomSystem_SetupGEO(s, 196);
    // Projection code 31 is one past the highest legal code. The setter accepts it, and the
    // refusal comes only when the system is handed to the conversion.
    Qzconv_CustomSystem_SetProjectionID(s, 31);
    EXPECT_EQ(Qzconv_Conversion_SetInputCustomSystem(c, s), 0);
    Qzconv_CustomSystem_SetProjectionID(s, 0);
    EXPECT_EQ(Qzconv_Conversion_SetInputCustomSystem(c, s), 1);
    // With the input in place, the same call now gets as far as the missing output system.
    EXPECT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 0);
    EXPECT_STREQ(error, "Output system undefined");
    EXPECT_EQ(Qzconv_Conversion_SetOutputSystemID(c, 11), 1);
    x = NAN;
    y = 45;
    EXPECT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 0);
    // NaN never compares equal, not even to itself, so an equality check could not confirm that x
    // was left as it was.
    EXPECT_TRUE(std::isnan(x));
    EXPECT_NE(std::string(error).find("not a number"), std::string::npos);
    Qzconv_Conversion_Delete(c);
    Qzconv_CustomSystem_Delete(s);
}

TEST_F(Exports, InitOnceAndInitExReloads)
{
    // SetUp has already initialised the library; a repeated call must answer 1 as well.
    EXPECT_EQ(Qzconv_Init(), 1);
    EXPECT_EQ(Qzconv_InitEx("/nonexistent/Qzconv400.dat", "7vok52"), 0);
    EXPECT_EQ(Qzconv_InitEx(nullptr, nullptr), 0);
    // The failed reload left the catalogue as it was.
    const int h = Qzconv_CustomSystem_New();
    // The lookup of system 11 works only if a catalogue is still loaded after the two failures.
    EXPECT_EQ(Qzconv_CustomSystem_SetupEXISTING(h, 11), 1);
    // h was created before this reload and must stay usable after it, now finding system 12.
    EXPECT_EQ(Qzconv_InitEx(QZCONV_TEST_CATALOGUE, "whatever"), 1);
    EXPECT_EQ(Qzconv_CustomSystem_SetupEXISTING(h, 12), 1);
    Qzconv_CustomSystem_Delete(h);
}

TEST_F(Exports, AdoSwitches)
{
    // Sets a known starting state, since an earlier test may have changed the switch. The getter
    // answers whether dumping is disabled, so enabling it gives 0.
    ADO_EnableDumpError();
    EXPECT_EQ(ADO_GetDisabledDumpError(), 0);
    ADO_DisableDumpError();
    EXPECT_EQ(ADO_GetDisabledDumpError(), 1);
    ADO_EnableDumpError();
    ADO_SetShowMessageToLog(1);
    EXPECT_EQ(ADO_GetShowMessageToLog(), 1);
    ADO_SetShowMessageToLog(0);
    EXPECT_EQ(ADO_GetShowMessageToLog(), 0);
    // There is no getter for the comment, so these two calls show only that a text and a null
    // pointer are both accepted.
    ADO_SetExceptionComment("test");
    ADO_SetExceptionComment(nullptr);
}

// A copy of the library in a folder without the catalogue writes out its
// built-in copy, loads it, and leaves nothing behind.
TEST(ExportsBuiltInCatalogue, LoadsTheEmbeddedCopyWhenTheFileIsMissing)
{
    const auto folder = ScratchFolder("embedded");
    const auto lib = folder / "libQzconv.so";
    // copy_file without options fails if the target exists, so the scratch folder must not hold an
    // earlier copy of the library.
    std::filesystem::copy_file(QZCONV_TEST_LIBRARY, lib);
    // A file at a different path is loaded as a second instance with its own state, so the
    // catalogue loaded by the other tests is not seen in it. RTLD_LOCAL keeps its symbols from
    // serving other modules.
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The exports must be fetched through this handle: a direct call would reach the library the
    // tests are linked with. The casts must match the real signatures, as nothing checks them.
    auto init = reinterpret_cast<int (*)()>(dlsym(handle, "Qzconv_Init"));
    auto newSystem = reinterpret_cast<int (*)()>(dlsym(handle, "Qzconv_CustomSystem_New"));
    auto existing = reinterpret_cast<int (*)(int, int)>(dlsym(handle, "Qzconv_CustomSystem_SetupEXISTING"));
    ASSERT_TRUE(init && newSystem && existing);
    const int before = existing(newSystem(), 11);
    EXPECT_EQ(before, 0);  // nothing loaded yet in this copy
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(existing(newSystem(), 11), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "Qzconv400.dat"));
    // The temporary copy went to the private folder and is gone again.
    const auto priv = vortana::PrivateTempFolder();
    // Checked fatally because the directory iterator below would throw on an empty path.
    ASSERT_FALSE(priv.empty());
    // A name starting with "ccc" marks a leftover temporary copy; other entries in the folder are
    // ignored.
    for (const auto& entry : std::filesystem::directory_iterator(priv))
        EXPECT_NE(entry.path().filename().string().rfind("ccc", 0), 0u) << entry.path();
    dlclose(handle);
}

// The projection package's routines and the report module they call live
// inside the library only: nothing of them is visible to other modules, so a
// second copy of the package in the process can never be bound to ours.
TEST(ExportsSymbols, PackageNamesStayInside)
{
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so this inspects
    // the linked copy. It still adds a reference, which dlclose gives back.
    void* handle = dlopen(QZCONV_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    for (const char* name : {"gctp", "for_init", "inv_init", "init", "ptitle", "radius", "radius2", "p_error",
                             "genrpt", "genrpt_long", "pblank", "offsetp", "cenlonmer", "close_file", "tmfor",
                             "utminv", "untfz", "paksz", "sincos"}) {
        // dlsym on a handle also searches the library's dependencies, so a hit is not a failure
        // yet; dladdr then tells which file the symbol came from.
        void* sym = dlsym(handle, name);
        Dl_info info{};
        // A name may resolve elsewhere in the process (the C library has its
        // own sincos), never to this library.
        if (sym && dladdr(sym, &info) && info.dli_fname) {
            EXPECT_EQ(std::string(info.dli_fname).find("libQzconv"), std::string::npos) << name;
        }
    }
    // Counter-check: public names do resolve through the same handle, so the hidden ones were not
    // missed because of a bad handle.
    EXPECT_NE(dlsym(handle, "Qzconv_Conversion_Convert"), nullptr);
    EXPECT_NE(dlsym(handle, "ADO_DisableDumpError"), nullptr);
    dlclose(handle);
}

// A conversion file whose input projection code is outside 0..30: it loads
// (values are not checked), and the engine refuses it with its own message.
TEST_F(Exports, IllegalCodeFromAFile)
{
    // The code is planted in a file because SetInputCustomSystem refuses a system with code 31.
    const int c = Qzconv_Conversion_New();
    ASSERT_EQ(Qzconv_Conversion_SetInputSystemID(c, 11), 1);
    ASSERT_EQ(Qzconv_Conversion_SetOutputSystemID(c, 33), 1);
    const auto folder = ScratchFolder("exports-illegal");
    const auto file = folder / "conv.qzc";
    ASSERT_EQ(Qzconv_Conversion_Write(c, file.c_str()), 1);
    auto bytes = ReadBytes(file);
    // insys follows the two flags and the two doubles of the input point.
    ASSERT_EQ(bytes[24], 1);
    bytes[24] = 31;
    WriteBytes(file, bytes);
    ASSERT_EQ(Qzconv_Conversion_Read(c, file.c_str()), 1);
    double x = 500000, y = 5000000;
    char report[QZCONV_LEGACY_TEXT_MAX + 1], error[QZCONV_LEGACY_TEXT_MAX + 1];
    EXPECT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 0);
    EXPECT_STREQ(error, "[GCTP-INPUT] Insys is illegal");
    EXPECT_STREQ(report, "");
    // A refused conversion leaves the caller's coordinates as they were.
    EXPECT_EQ(x, 500000);
    EXPECT_EQ(y, 5000000);
    char text[QZCONV_LEGACY_TEXT_MAX + 1];
    // Describe answers 1 even though the engine refuses; the failure appears only in the text.
    EXPECT_EQ(Qzconv_Conversion_Describe(c, text), 1);
    EXPECT_STREQ(text, "ERROR on conversion:\n\n[GCTP-INPUT] Insys is illegal");
    Qzconv_Conversion_Delete(c);
}
