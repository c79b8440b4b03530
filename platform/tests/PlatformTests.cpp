#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "Archive.h"
#include "AtomicFile.h"
#include "CString.h"
#include "Clock.h"
#include "Collections.h"
#include "DateTime.h"
#include "Encoding.h"
#include "Gdi.h"
#include "Home.h"
#include "PathResolve.h"
#include "TempFiles.h"
#include "Variant.h"

namespace fs = std::filesystem;
using namespace vortana;

namespace {
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
fs::path freshDir(const char* name)
{
    fs::path d = HomeFolder() / "t" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}
}  // namespace

TEST(CStringTest, PiecesSearchAndEdits)
{
    CString s("  Hello, World  ");
    EXPECT_EQ(CString(s).Trim(), "Hello, World");
    EXPECT_EQ(CString(s).TrimLeft(), "Hello, World  ");
    CString t("C:\\data\\x.shp");
    EXPECT_EQ(t.ReverseFind('\\'), 7);
    EXPECT_EQ(t.Mid(8), "x.shp");
    EXPECT_EQ(t.Mid(3, 4), "data");
    EXPECT_EQ(t.Left(2), "C:");
    EXPECT_EQ(t.Right(3), "shp");
    EXPECT_EQ(t.Right(99), t);
    EXPECT_EQ(t.Mid(99), "");
    EXPECT_EQ(t.Find("data"), 3);
    EXPECT_EQ(t.Find('z'), -1);
    CString r("a.b.c");
    EXPECT_EQ(r.Replace(".", "::"), 2);
    EXPECT_EQ(r, "a::b::c");
    EXPECT_EQ(r.Replace("", "x"), 0);
    CString u("MiXeD");
    EXPECT_EQ(u.MakeUpper(), "MIXED");
    EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
    CString f;
    f.Format("%s\n%s\n%ld", "t", "s", 11L);
    EXPECT_EQ(f, "t\ns\n11");
    CString big;
    big.Format("%s", std::string(5000, 'x').c_str());
    EXPECT_EQ(big.GetLength(), 5000);
    CString buf;
    std::strcpy(buf.GetBuffer(10), "abc");
    buf.ReleaseBuffer();
    EXPECT_EQ(buf.GetLength(), 3);
}

TEST(CollectionsTest, ArrayAndMap)
{
    CStringArray a;
    a.Add("x");
    a.Add("y");
    a.InsertAt(0, "w");
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[0], "w");
    a.RemoveAt(1);
    EXPECT_EQ(a[1], "y");
    CMapStringToString m;
    m.SetAt("K", "v1");
    m.SetAt("K", "v2");
    CString v;
    EXPECT_TRUE(m.Lookup("K", v));
    EXPECT_EQ(v, "v2");
    EXPECT_FALSE(m.Lookup("k", v));
}

TEST(EncodingTest, WindowsCodePageRoundTrip)
{
    const std::string cp = "Citt\xE0 \x80 \x93quote\x94";
    const std::string utf = Cp1252ToUtf8(cp);
    EXPECT_EQ(utf, "Città € “quote”");
    EXPECT_TRUE(IsValidUtf8(utf));
    EXPECT_FALSE(IsValidUtf8(cp));
    EXPECT_EQ(Utf8ToCp1252(utf), cp);
    EXPECT_EQ(WindowsTextToUtf8(cp), utf);
    EXPECT_EQ(WindowsTextToUtf8(utf), utf);
    EXPECT_EQ(Utf8ToCp1252("日"), "?");
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));  // overlong NUL
}

TEST(DateTimeTest, OleDates)
{
    EXPECT_DOUBLE_EQ(OleDateFromParts({1899, 12, 30, 0, 0, 0}), 0.0);
    EXPECT_DOUBLE_EQ(OleDateFromParts({1900, 1, 1, 12, 0, 0}), 2.5);
    EXPECT_DOUBLE_EQ(OleDateFromParts({1899, 12, 29, 6, 0, 0}), -1.25);
    DateParts p = OleDateToParts(OleDateFromParts({2026, 12, 17, 18, 27, 51}));
    EXPECT_EQ(p.year, 2026);
    EXPECT_EQ(p.day, 17);
    EXPECT_EQ(p.second, 51);
    EXPECT_EQ(OleDateToText(OleDateFromParts({2024, 2, 29, 0, 0, 0})), "29/02/2024");
    EXPECT_EQ(OleDateToText(0.5), "12:00:00");
    COleDateTime bad(2023, 2, 29, 0, 0, 0);
    EXPECT_FALSE(bad.IsValid());
}

TEST(VariantTest, DecimalsAreExact)
{
    Decimal a, b;
    ASSERT_TRUE(Decimal::Parse("1.50", a));
    ASSERT_TRUE(Decimal::Parse("1.5", b));
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(Decimal::Parse("-0.001", a));
    EXPECT_EQ(a.ToString(), "-0.001");
    ASSERT_TRUE(Decimal::Parse("12345678901234567890.12345678", a));
    EXPECT_EQ(a.ToString(), "12345678901234567890.12345678");
    EXPECT_FALSE(Decimal::Parse("1.2.3", a));
    EXPECT_FALSE(Decimal::Parse("", a));
    EXPECT_TRUE(COleVariant(3.0) == COleVariant(3.0));
    EXPECT_FALSE(COleVariant(int32_t(3)) == COleVariant(3.0));
    EXPECT_EQ(COleVariant::Bytes({1, 2}).vt, VT_ARRAY | VT_UI1);
}

TEST(ClockTest, Rand15MatchesWindowsSequenceAndRange)
{
    SRand15(1);
    EXPECT_EQ(Rand15(), 41);
    EXPECT_EQ(Rand15(), 18467);
    EXPECT_EQ(Rand15(), 6334);
    for (int i = 0; i < 100000; ++i) {
        int r = Rand15();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, kRand15Max);
    }
    uint64_t a = TickCountMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(TickCountMs() - a, 19u);
}

TEST(PathResolveTest, SeparatorsDrivesAndCase)
{
    EXPECT_EQ(ToForwardSlashes("a\\b/c"), "a/b/c");
    EXPECT_EQ(MapDrivePath("C:\\data\\x.shp"), "/data/x.shp");
    EXPECT_EQ(MapDrivePath("c:"), "/");
    EXPECT_EQ(MapDrivePath("rel\\x"), "rel/x");

    fs::path d = freshDir("resolve");
    fs::create_directories(d / "Sub" / "Deep");
    std::ofstream(d / "Sub" / "Deep" / "File.SHP") << "x";
    EXPECT_EQ(ResolvePath((d / "sub/deep/file.shp").string()), d / "Sub" / "Deep" / "File.SHP");
    EXPECT_EQ(ResolvePath((d / "SUB\\DEEP\\new.dbf").string()), d / "Sub" / "Deep" / "new.dbf");
    EXPECT_EQ(ResolvePath((d / "none/x").string()), d / "none" / "x");
}

// A folder of 100,000 files: names in another case are found, a missing one
// stays as given, and the answers follow the folder as it changes, also
// when the change comes right after a look-up (in the same tick of the
// folder's clock), from this process or from a removal and a new file of
// another case.
TEST(PathResolveTest, LargeFolderFollowsItsChanges)
{
    fs::path d = freshDir("resolve_large");
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Tile_%06d.TIF", i);
        const int fd = ::open((d / name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    struct Case {
        const char* asked;
        const char* stored;  // empty: none, the name stays as given
    };
    for (const Case c : {Case{"tile_000000.tif", "Tile_000000.TIF"}, Case{"TILE_054321.tif", "Tile_054321.TIF"},
                         Case{"tile_099999.Tif", "Tile_099999.TIF"}, Case{"tile_100000.tif", ""},
                         Case{"tile_00001.tif", ""}}) {
        const fs::path want = d / (*c.stored ? c.stored : c.asked);
        EXPECT_EQ(ResolvePath((d / c.asked).string()), want) << c.asked;
    }
    // Added just after a look-up of the same folder, over and over, in a
    // small folder (listed in microseconds): where the file system stamps
    // changes with a coarse clock, most of these land in the tick of the
    // folder's previous change, which leaves its time as it was.
    fs::create_directories(d / "Quick");
    for (int k = 0; k < 50; ++k) {
        const std::string asked = "late_" + std::to_string(k) + ".dat";
        const std::string stored = "LATE_" + std::to_string(k) + ".DAT";
        ASSERT_EQ(ResolvePath((d / "quick" / asked).string()), d / "Quick" / asked);
        std::ofstream(d / "Quick" / stored) << "x";
        ASSERT_EQ(ResolvePath((d / "quick" / asked).string()), d / "Quick" / stored) << k;
    }
    // Gone, then back in another case.
    fs::remove(d / "Tile_000007.TIF");
    EXPECT_EQ(ResolvePath((d / "tile_000007.tif").string()), d / "tile_000007.tif");
    std::ofstream(d / "tile_000007.Tif") << "x";
    EXPECT_EQ(ResolvePath((d / "TILE_000007.TIF").string()), d / "tile_000007.Tif");
    // A folder replaced by another of the same name.
    fs::create_directories(d / "Sub");
    std::ofstream(d / "Sub" / "A.txt") << "x";
    EXPECT_EQ(ResolvePath((d / "sub" / "a.TXT").string()), d / "Sub" / "A.txt");
    fs::remove_all(d / "Sub");
    fs::create_directories(d / "SUB");
    std::ofstream(d / "SUB" / "b.txt") << "x";
    EXPECT_EQ(ResolvePath((d / "sub" / "a.TXT").string()), d / "SUB" / "a.TXT");
    EXPECT_EQ(ResolvePath((d / "sub" / "B.TXT").string()), d / "SUB" / "b.txt");
    fs::remove_all(d);
}

// A folder left alone for a moment answers from its index, with no look-up
// of the name itself: names as stored, in another case, missing, and two
// stored spellings of one name, before and after the folder changes.
TEST(PathResolveTest, SettledFolderAnswersFromItsIndex)
{
    fs::path d = freshDir("resolve_settled");
    for (const char* name : {"Roads.SHP", "roads.dbf", "Two.txt", "TWO.txt"}) std::ofstream(d / name) << "x";
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    settle();
    // The first look-up lists the folder; the later ones use its index.
    struct Case {
        const char* asked;
        const char* stored;  // empty: none, the name stays as given
    };
    const Case cases[] = {{"roads.shp", "Roads.SHP"}, {"Roads.SHP", "Roads.SHP"}, {"ROADS.DBF", "roads.dbf"},
                          {"roads.shx", ""},          {"TWO.txt", "TWO.txt"},     {"Two.txt", "Two.txt"}};
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            EXPECT_EQ(ResolvePath((d / c.asked).string()), d / (*c.stored ? c.stored : c.asked)) << c.asked << round;
    // One of the two spellings whichever is asked in a third case.
    const fs::path either = ResolvePath((d / "two.TXT").string());
    EXPECT_TRUE(either == d / "Two.txt" || either == d / "TWO.txt") << either;
    // Changed: a name gone, one come in another case, one new.
    fs::remove(d / "Roads.SHP");
    std::ofstream(d / "ROADS.shp") << "x";
    std::ofstream(d / "roads.SHX") << "x";
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(ResolvePath((d / "Roads.SHP").string()), d / "ROADS.shp") << round;
        EXPECT_EQ(ResolvePath((d / "roads.shx").string()), d / "roads.SHX") << round;
        EXPECT_EQ(ResolvePath((d / "roads.prj").string()), d / "roads.prj") << round;
        settle();
    }
    fs::remove_all(d);
}

TEST(PathResolveTest, DriveTableFromProfile)
{
    fs::path target = freshDir("drive_d");
    std::ofstream(ProfileFolder() / "drives.ini") << "[Drives]\r\nD=" << target.string() << "\r\n";
    // The table is read once per home folder; point the home elsewhere and back.
    std::string home = HomeFolder().string();
    fs::path other = fs::path(home) / "otherhome";
    setenv("VORTANA3D_HOME", other.c_str(), 1);
    MapDrivePath("C:\\x");
    setenv("VORTANA3D_HOME", home.c_str(), 1);
    EXPECT_EQ(MapDrivePath("d:\\Maps\\a.tif"), (target / "Maps/a.tif").string());
    EXPECT_EQ(MapDrivePath("E:\\a"), "/a");
    fs::remove(ProfileFolder() / "drives.ini");
}

TEST(TempFilesTest, UniqueNamesInPrivateFolder)
{
    fs::path dir = PrivateTempFolder();
    ASSERT_FALSE(dir.empty());
    struct stat st{};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::path p = CreateUniqueTempFile("WWWX");
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(fs::exists(p));
    const std::string name = p.filename().string();
    ASSERT_EQ(name.size(), 3u + 4u + 4u);
    EXPECT_EQ(name.substr(0, 3), "WWW");
    EXPECT_EQ(name.substr(7), ".TMP");
    fs::remove(p);

    // Many threads at once never get the same name.
    std::mutex mu;
    std::set<fs::path> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                fs::path q = CreateUniqueTempFile("AD", "xml");
                std::lock_guard lock(mu);
                EXPECT_TRUE(names.insert(q).second);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(names.size(), 1600u);
    for (auto& q : names) fs::remove(q);
}

TEST(AtomicFileTest, ReplacesOnlyOnCommit)
{
    fs::path d = freshDir("atomic");
    fs::path target = d / "data.bin";
    ASSERT_TRUE(WriteFileAtomic(target, "old"));
    {
        AtomicFileWriter w(target);
        ASSERT_TRUE(w.IsOpen());
        w.Write("new content", 11);
        // not committed: the destructor discards it
    }
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
    ASSERT_TRUE(WriteFileAtomic(target, "new"));
    EXPECT_EQ(slurp(target), "new");
    // A folder that cannot be written to: failure, nothing left behind.
    EXPECT_FALSE(WriteFileAtomic(d / "missing" / "x.bin", "x"));
}

TEST(AtomicFileTest, StaleSiblingsGoWithTheRewritesOfThemselves)
{
    fs::path d = freshDir("stale");
    const fs::path target = d / "set.dbf";
    ASSERT_TRUE(WriteFileAtomic(target, "table"));
    // A killed writer's member of a set, and the rewrite of that member it
    // had begun through a temporary of its own (nobody holds either).
    const fs::path member = CreateTempSibling(target);
    ASSERT_FALSE(member.empty());
    const fs::path nested = CreateTempSibling(member);
    ASSERT_FALSE(nested.empty());
    // A live writer doing the same: both its files are held.
    AtomicFileWriter live(target);
    ASSERT_TRUE(live.IsOpen());
    AtomicFileWriter liveNested(live.TempPath());
    ASSERT_TRUE(liveNested.IsOpen());
    // And a file that only looks like a rewrite's: not a sibling's name.
    const fs::path other = d / ".set.dbf.tmp.12345678.tmp";
    ASSERT_TRUE(WriteFileAtomic(other, "x"));

    EXPECT_EQ(RemoveStaleTempSiblings(target), 2);
    EXPECT_FALSE(fs::exists(member));
    EXPECT_FALSE(fs::exists(nested));
    EXPECT_TRUE(fs::exists(live.TempPath()));
    EXPECT_TRUE(fs::exists(liveNested.TempPath()));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(slurp(target), "table");
}

TEST(EncodingTest, Utf16RoundTripWithSurrogates)
{
    const std::string utf8 = "Città 𝄞 €";
    const std::u16string w = Utf8ToUtf16(utf8);
    EXPECT_EQ(w.size(), 10u);  // the clef takes a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(w), utf8);
    EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
}

TEST(ArchiveTest, WordsAndIntegersAreLittleEndianAndShortDataIsRefused)
{
    vortana::ArchiveWriter w;
    w.Word(0x0102);
    w.Int(-2);
    w.Text("ab");
    const std::vector<uint8_t> expected = {0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x02, 'a', 'b'};
    EXPECT_EQ(w.Bytes(), expected);

    vortana::ArchiveReader r(w.Bytes());
    uint16_t word = 0;
    int32_t i = 0;
    std::string text;
    ASSERT_TRUE(r.Word(word));
    ASSERT_TRUE(r.Int(i));
    ASSERT_TRUE(r.Text(text));
    EXPECT_EQ(word, 0x0102);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(text, "ab");
    EXPECT_TRUE(r.AtEnd());

    // One byte is no word; the value given stays as it was and nothing
    // after it is read.
    const uint8_t one[] = {0x07};
    vortana::ArchiveReader shortReader(one, 1);
    word = 99;
    EXPECT_FALSE(shortReader.Word(word));
    EXPECT_EQ(word, 99);
    EXPECT_TRUE(shortReader.AtEnd());
}

// The physical width of a context: its own width when the host gave one,
// else its pixels at the process's pixel width (0.28 mm unless a program set
// its screen's), in whole millimetres.
TEST(DeviceCapsTest, OwnWidthThenTheProcessPixelWidthThenTheStandard)
{
    VortanaBitmap* bm = VortanaBitmapCreate(1000, 4);
    ASSERT_TRUE(bm);
    VortanaDC dc{bm};
    EXPECT_EQ(vortana::GetDeviceCaps(&dc, vortana::HORZRES), 1000);
    EXPECT_EQ(vortana::GetDeviceCaps(&dc, vortana::HORZSIZE), 280);
    vortana::SetDefaultPixelWidth(0.2645);  // a 96 dpi screen
    EXPECT_DOUBLE_EQ(vortana::GetDefaultPixelWidth(), 0.2645);
    EXPECT_EQ(vortana::GetDeviceCaps(&dc, vortana::HORZSIZE), 265);
    vortana::SetDevicePhysicalWidth(&dc, 500.0);
    EXPECT_EQ(vortana::GetDeviceCaps(&dc, vortana::HORZSIZE), 500);
    vortana::SetDevicePhysicalWidth(&dc, 0);
    EXPECT_EQ(vortana::GetDeviceCaps(&dc, vortana::HORZSIZE), 265);
    for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
        vortana::SetDefaultPixelWidth(0.5);
        vortana::SetDefaultPixelWidth(bad);
        EXPECT_DOUBLE_EQ(vortana::GetDefaultPixelWidth(), 0.28);
    }
    EXPECT_EQ(vortana::GetDeviceCaps(&dc, vortana::HORZSIZE), 280);
    VortanaBitmapFree(bm);
}
