/*
 * Checks the coordinate system class and the archive format it is stored in, calling the classes
 * directly rather than through the exports. The archive tests need no catalogue; the system tests
 * load one first, since setups look up datums and ready-made systems there. Systems are filled by
 * a setup, stored to bytes and loaded back, and comparing those bytes is also how two systems are
 * shown to be equal. A recurring rule is that a refused setup or load changes nothing.
 */
#include "Archive.h"
#include "Catalogue.h"
#include "System.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qzconv;
using namespace qztest;

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override { LoadBuiltCatalogue(); }
};

TEST(ArchiveText, LengthPrefixes)
{
    struct Case {
        size_t length;
        const char* prefix;
    };
    // The lengths sit on both sides of each change of form. Up to 254 takes one byte; from 255 an
    // ff is followed by two bytes, low byte first, so 300 = 0x012C gives 2c 01. From 0xFFFE on,
    // the two-byte form is itself filled with ff and four bytes follow.
    const Case cases[] = {
        {0, "00"}, {3, "03"}, {254, "fe"}, {255, "ff ff 00"}, {300, "ff 2c 01"}, {0xFFFD, "ff fd ff"},
        {0xFFFE, "ff ff ff fe ff 00 00"}, {70000, "ff ff ff 70 11 01 00"},
    };
    for (const Case& c : cases) {
        ArchiveWriter w;
        w.Text(std::string(c.length, 'a'));
        const std::vector<uint8_t> prefix = Hex(c.prefix);
        ASSERT_EQ(w.Bytes().size(), prefix.size() + c.length) << c.length;
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), w.Bytes().begin())) << c.length << ": "
                                                                                 << ToHex(w.Bytes()).substr(0, 30);
        ArchiveReader r(w.Bytes());
        std::string back;
        ASSERT_TRUE(r.Text(back));
        EXPECT_EQ(back.size(), c.length);
        EXPECT_TRUE(r.AtEnd());
    }
}

TEST(ArchiveText, DamagedLengthIsRefused)
{
    // Claims 70000 characters and holds three.
    const std::vector<uint8_t> bytes = Hex("ff ff ff 70 11 01 00 61 62 63");
    ArchiveReader r(bytes);
    std::string s = "kept";
    EXPECT_FALSE(r.Text(s));
    EXPECT_EQ(s, "kept");
    int32_t v = 5;
    // After the refused text an integer read fails too, and it leaves its argument alone in the
    // same way.
    EXPECT_FALSE(r.Int(v));
    EXPECT_EQ(v, 5);
}

TEST_F(SystemTest, DefaultsOfANewSystem)
{
    CSystem s;
    EXPECT_EQ(s.Defined, 0);
    EXPECT_EQ(s.SystemID, -1);
    EXPECT_EQ(s.SystemFamilyID, -1);
    EXPECT_EQ(s.SystemProjectionID, 0);
    EXPECT_EQ(s.SpheroidID, 21);
    EXPECT_EQ(s.DatumID, 196);
    EXPECT_EQ(s.UnitID, 4);
    EXPECT_EQ(s.Describe(), "");
}

TEST_F(SystemTest, SetupsStoreTheirFields)
{
    CSystem s;
    s.SystemName = "kept";
    // A stale value that the next setup must clear, while the name set above it must survive.
    s.Par[12] = 99.0;
    // The second argument alone decides the sign of the zone: 1 stores -32 as 32, and 0 below
    // stores 32 as -32.
    ASSERT_EQ(s.SetupUTM(-32, 1, 50), 1);
    EXPECT_EQ(s.SystemZone, 32);
    EXPECT_EQ(s.SystemProjectionID, 1);
    EXPECT_EQ(s.UnitID, 2);
    EXPECT_EQ(s.SpheroidID, 5);
    EXPECT_EQ(s.DatumID, 50);
    EXPECT_EQ(s.Defined, 1);
    EXPECT_EQ(s.Par[12], 0.0);
    EXPECT_EQ(s.SystemName, "kept");
    ASSERT_EQ(s.SetupUTM(32, 0, 50), 1);
    EXPECT_EQ(s.SystemZone, -32);
    ASSERT_EQ(s.SetupUTM(75, 1, 196), 1);
    EXPECT_EQ(s.SystemZone, 75);
    // The spheroid follows from the datum: 196 brings 21, while datum 50 above brought 5.
    EXPECT_EQ(s.SpheroidID, 21);

    ASSERT_EQ(s.SetupLAMBERTCC(38, 44, 12, 40, 1000, 2000, 50), 1);
    EXPECT_EQ(s.SystemProjectionID, 4);
    EXPECT_EQ(s.Par[2], 44.0);
    EXPECT_EQ(s.Par[3], 38.0);
    EXPECT_EQ(s.Par[4], 12.0);
    EXPECT_EQ(s.Par[5], 40.0);
    EXPECT_EQ(s.Par[6], 1000.0);
    EXPECT_EQ(s.Par[7], 2000.0);
    EXPECT_EQ(s.SystemZone, 0);
    CSystem t;
    // The parallels are swapped compared with the call above, and the parameters must still match
    // byte for byte, because the larger one always goes first.
    ASSERT_EQ(t.SetupLAMBERTCC(44, 38, 12, 40, 1000, 2000, 50), 1);
    EXPECT_EQ(std::memcmp(t.Par, s.Par, sizeof s.Par), 0);

    ASSERT_EQ(s.SetupTM(0.9996, 9.0, 0.0, 500000, 0, 150), 1);
    EXPECT_EQ(s.SystemProjectionID, 9);
    EXPECT_EQ(s.Par[2], 0.9996);
    EXPECT_EQ(s.Par[4], 9.0);
    EXPECT_EQ(s.Par[6], 500000.0);
    EXPECT_EQ(s.SpheroidID, 5);

    ASSERT_EQ(s.SetupGEO(196), 1);
    EXPECT_EQ(s.SystemProjectionID, 0);
    EXPECT_EQ(s.UnitID, 4);
}

TEST_F(SystemTest, SetupWithUnknownDatumChangesNothing)
{
    CSystem s;
    ASSERT_EQ(s.SetupUTM(33, 1, 50), 1);
    const CSystem before = s;
    EXPECT_EQ(s.SetupGEO(9999), 0);
    EXPECT_EQ(s.SetupTM(1, 2, 3, 4, 5, 9999), 0);
    EXPECT_EQ(s.SetupEXISTING(9999), 0);
    // Comparing the stored bytes covers every stored field at once, including any a field-by-field
    // check might forget.
    ArchiveWriter a, b;
    before.Store(a);
    s.Store(b);
    EXPECT_EQ(a.Bytes(), b.Bytes());
}

TEST_F(SystemTest, ExistingSystemAndDescribe)
{
    CSystem s;
    ASSERT_EQ(s.SetupEXISTING(2), 1);
    EXPECT_EQ(s.SystemID, 2);
    EXPECT_EQ(s.SystemName, "Fuso Est");
    EXPECT_EQ(s.SystemFamilyID, 1);
    EXPECT_EQ(s.Par[4], 15.0);
    EXPECT_EQ(s.Par[6], 2520000.0);
    EXPECT_EQ(s.Defined, 1);
    EXPECT_EQ(s.Describe(), "Gauss-Boaga/Fuso Est");
    s.SystemFamilyID = -1;
    s.SystemName = "X";
    EXPECT_EQ(s.Describe(), "X");
    // A family missing from the catalogue contributes an empty name but keeps the slash, unlike
    // -1, which drops both.
    s.SystemFamilyID = 77;
    EXPECT_EQ(s.Describe(), "/X");
}

TEST_F(SystemTest, GoldenBytesAndRoundTrip)
{
    CSystem s;
    ASSERT_EQ(s.SetupTM(0.9996, 9.0, 0.0, 1500000.0, 0.0, 150), 1);
    s.SystemID = 7;
    s.SystemName = "AB";
    s.SystemNote = "n";
    ArchiveWriter w;
    s.Store(w);
    // Fixed bytes catch a change of layout that the round trip below would miss, since there the
    // same code writes and reads.
    const std::vector<uint8_t> golden = Hex(
        "01000000 07000000 02 4142 00 ffffffff 09000000 00000000"
        "0000000000000000 0000000000000000 789ca223b9fcef3f 0000000000000000"
        "0000000000002240 0000000000000000 0000000060e33641 0000000000000000"
        "0000000000000000 0000000000000000 0000000000000000 0000000000000000"
        "0000000000000000"
        "05000000 96000000 02000000 01 6e");
    EXPECT_EQ(ToHex(w.Bytes()), ToHex(golden));

    CSystem back;
    ArchiveReader r(w.Bytes());
    ASSERT_TRUE(back.Load(r));
    ArchiveWriter again;
    back.Store(again);
    EXPECT_EQ(again.Bytes(), w.Bytes());
}

TEST_F(SystemTest, TruncatedFileLeavesTheSystemUnchanged)
{
    CSystem s;
    ASSERT_EQ(s.SetupEXISTING(11), 1);
    ArchiveWriter w;
    s.Store(w);
    // Tries every length from empty to one byte short, so the cut falls inside each field in turn.
    // Load must not touch the target until the whole record has been read.
    for (size_t n = 0; n < w.Bytes().size(); ++n) {
        CSystem target;
        target.SystemName = "untouched";
        ArchiveReader r(w.Bytes().data(), n);
        EXPECT_FALSE(target.Load(r)) << n;
        EXPECT_EQ(target.SystemName, "untouched") << n;
        EXPECT_EQ(target.Defined, 0) << n;
    }
}
