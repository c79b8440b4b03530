/*
 * Exercises the path, folder, file, text and variant helpers, mostly on real files in a folder
 * made for the test. Small local helpers write the input files, read results back as raw bytes and
 * turn listed paths into names relative to the test folder. Some cases switch the current
 * deliverable or install a message pump; that state outlives the call, so they put it back before
 * they finish. The last group splits files into numbered parts and checks the parts, the join line
 * and the clean-up after a failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BuildVariant.h"
#include "DateTime.h"
#include "FileUtils.h"
#include "FreshFolder.h"
#include "Home.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    // A file that cannot be opened reads as an empty text, so a comparison with expected content
    // fails instead of throwing.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& bytes)
{
    // Creating the parents first lets a test build a nested tree with one call per file. The
    // stream below is a temporary, so the bytes are written out and the file closed by the end of
    // its statement.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

fs::path freshDir(const char* name) { return vortana::test::FreshHomeFolder("t", name); }

std::vector<std::string> names(const CStringArray& a, const fs::path& base)
{
    // Keeps order and repeats, because the listing tests check both. The relative form frees the
    // expected names from the place of the test folder.
    std::vector<std::string> out;
    for (const auto& s : a) out.push_back(fs::path(s.str()).lexically_relative(base).string());
    return out;
}

}  // namespace

TEST(PathTexts, SplitPathTable)
{
    // The folder comes back without its closing separator, so "C:\\b.txt" gives "C:" and "/x.shp"
    // gives an empty folder, the same as a bare name. The extension has no dot and starts after
    // the last one.
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
    } cases[] = {
        {"C:\\a\\b.txt", "C:\\a", "b", "txt"},
        {"b.txt", "", "b", "txt"},
        {"C:\\b.txt", "C:", "b", "txt"},
        {"/home/u/b.tar.gz", "/home/u", "b.tar", "gz"},
        {"C:\\dir.v2\\file", "C:\\dir.v2", "file", ""},   // dot in a folder name is no extension
        {"/data.d/x", "/data.d", "x", ""},
        {"C:/mixed\\sep/x.shp", "C:/mixed\\sep", "x", "shp"},
        {"C:\\folder\\", "C:\\folder", "", ""},
        {"/x.shp", "", "x", "shp"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        CString f, n, e;
        SplitPath(c.path, &f, &n, &e);
        EXPECT_EQ(f, c.folder) << c.path;
        EXPECT_EQ(n, c.name) << c.path;
        EXPECT_EQ(e, c.ext) << c.path;
    }
    EXPECT_EQ(GetFolderFromPath("C:\\data\\x.shp"), "C:\\data");
    EXPECT_EQ(GetFileNameFromPath("C:\\data\\x.shp"), "x");
    EXPECT_EQ(GetExtensionFromPath("C:\\data\\x.shp"), "shp");
}

TEST(PathTexts, ReplaceExtensionAndValidity)
{
    // The new extension may come with or without its dot, and null removes the old one.
    EXPECT_EQ(ReplaceFileExtension("C:\\a\\b.txt", "dbf"), "C:\\a\\b.dbf");
    EXPECT_EQ(ReplaceFileExtension("C:\\a\\b.txt", ".dbf"), "C:\\a\\b.dbf");
    EXPECT_EQ(ReplaceFileExtension("C:\\a\\b.txt", nullptr), "C:\\a\\b");
    EXPECT_EQ(ReplaceFileExtension("/srv/maps.v1/roads", "shx"), "/srv/maps.v1/roads.shx");
    // The separator after a drive must survive the change, while a name without a folder must not
    // gain one.
    EXPECT_EQ(ReplaceFileExtension("C:\\b.txt", "000"), "C:\\b.000");
    EXPECT_EQ(ReplaceFileExtension("b.txt", "000"), "b.000");
    // The colon of the drive is accepted, but one later in the path is not.
    EXPECT_TRUE(IsValidFileName("C:\\ok\\name.txt"));
    for (const char* bad : {"a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "C:\\x\\a:b"}) EXPECT_FALSE(IsValidFileName(bad)) << bad;
}

TEST(PathTexts, UrlEscapesAndComponents)
{
    // Just some escapes are decoded: those for slash, colon, underscore and dot change, while %41
    // and %20 stay as written.
    CString t("a%2fb%3Ac%41%20d%5F%2e");
    DecodeUrlEscapes(t);
    EXPECT_EQ(t, "a/b:c%41 d_.");

    // Each call cuts the first component off the text and returns false once nothing is left. The
    // root keeps its separator, and the doubled backslash yields no empty component.
    CString p("C:\\a\\\\b\\c.txt"), comp;
    std::vector<std::string> got;
    while (TakeFirstPathComponent(p, &comp)) got.push_back(comp.str());
    EXPECT_EQ(got, (std::vector<std::string>{"C:\\", "a", "b", "c.txt"}));
    CString n("/usr/lib");
    got.clear();
    while (TakeFirstPathComponent(n, &comp)) got.push_back(comp.str());
    EXPECT_EQ(got, (std::vector<std::string>{"/", "usr", "lib"}));
}

TEST(PathTexts, LongPathTakesStoredCase)
{
    fs::path d = freshDir("longpath");
    fs::create_directories(d / "MixedCase" / "Inner");
    // The file itself does not exist, so its name is expected back as typed while the folders
    // above it take their case from the disk.
    const std::string asked = d.string() + "/mixedcase/INNER/file.txt";
    EXPECT_EQ(GetLongPath(asked.c_str()), d.string() + "/MixedCase/Inner/file.txt");
}

TEST(Folders, CreateDeleteFindAndList)
{
    fs::path d = freshDir("folders");
    // Windows form with backslashes on a native base.
    const std::string tree = d.string() + "\\a\\b\\c";
    ASSERT_TRUE(CreateFolderTree(tree.c_str()));
    EXPECT_TRUE(fs::is_directory(d / "a" / "b" / "c"));
    EXPECT_TRUE(FolderExists(tree.c_str()));
    EXPECT_FALSE(FolderExists((d / "nope").c_str()));

    writeFile(d / "a" / "one.shp", "1");
    writeFile(d / "a" / "Two.SHP", "22");
    writeFile(d / "a" / "skip.dbf", "3");
    writeFile(d / "a" / "b" / "deep.shp", "4");
    writeFile(d / "a" / "b" / "c" / "target.dat", "5");

    CStringArray files;
    ListFiles((d / "a").c_str(), "*.shp", &files);
    // The pattern also matches the upper-case extension. Plain byte order would put "Two.SHP"
    // first, so this order must not be replaced by a simple sort.
    EXPECT_EQ(names(files, d / "a"), (std::vector<std::string>{"one.shp", "Two.SHP"}));
    ListFiles((d / "a").c_str(), "*.shp", &files);  // appends only what is missing
    EXPECT_EQ(files.GetSize(), 2);

    CStringArray folders;
    ListFolders((d / "a").c_str(), "*", &folders);
    // Neither the files of the folder nor the deeper folder "c" is listed.
    EXPECT_EQ(names(folders, d / "a"), (std::vector<std::string>{"b"}));

    CStringArray rec;
    ListFilesRecursive((d / "a").c_str(), "*.shp", &rec);
    ListFilesRecursive((d / "a").c_str(), "*.shp", &rec);
    // The top folder's files repeat, the deeper ones do not.
    EXPECT_EQ(names(rec, d / "a"), (std::vector<std::string>{"one.shp", "Two.SHP", "b/deep.shp", "one.shp", "Two.SHP"}));

    // The text is both input and output: a hit replaces the name with the full path, a miss leaves
    // it untouched.
    CString name("target.dat");
    ASSERT_TRUE(FindFileInFolderTree((d / "a").c_str(), name));
    EXPECT_EQ(fs::path(name.str()), d / "a" / "b" / "c" / "target.dat");
    CString missing("none.dat");
    EXPECT_FALSE(FindFileInFolderTree((d / "a").c_str(), missing));
    EXPECT_EQ(missing, "none.dat");

    EXPECT_EQ(GetFileLength((d / "a" / "Two.SHP").c_str()), 2);
    // A missing file reports length 0, so the length alone cannot tell it from an empty one.
    EXPECT_EQ(GetFileLength((d / "a" / "none").c_str()), 0);
    EXPECT_TRUE(FileExists((d / "A" / "ONE.shp").c_str()));  // case-insensitive fall-back

    // A folder that still holds a sub-folder: its files go, the call fails.
    EXPECT_FALSE(DeleteFolder((d / "a" / "b").c_str()));
    EXPECT_FALSE(fs::exists(d / "a" / "b" / "deep.shp"));
    EXPECT_TRUE(fs::exists(d / "a" / "b" / "c"));
    // This folder holds a file but no sub-folder, so the call can remove it whole.
    EXPECT_TRUE(DeleteFolder((d / "a" / "b" / "c").c_str()));
}

TEST(Folders, ViewerBuildSkipsTopDuplicates)
{
    fs::path d = freshDir("viewer_list");
    writeFile(d / "x.txt", "x");
    CStringArray rec;
    vortana::SetCurrentDeliverable(vortana::Deliverable::Viewer);
    ListFilesRecursive(d.c_str(), "*", &rec);
    ListFilesRecursive(d.c_str(), "*", &rec);
    // Reset before the check, so that later tests run with the usual deliverable. The generic one
    // would list the file twice here.
    vortana::SetCurrentDeliverable(vortana::Deliverable::Generic);
    EXPECT_EQ(rec.GetSize(), 1);
}

TEST(Folders, CopyTreeKeepsRepeatedFolderNames)
{
    fs::path d = freshDir("copy");
    // The source folder's name occurs again inside it: only the leading part
    // of each path may be replaced.
    writeFile(d / "src" / "src" / "inner.txt", "inner");
    writeFile(d / "src" / "top.txt", "top");
    ASSERT_TRUE(CopyFolderTree((d / "src").c_str(), (d / "dst").c_str()));
    // Replacing each "src" in the path would have put this file in dst/dst.
    EXPECT_EQ(slurp(d / "dst" / "src" / "inner.txt"), "inner");
    EXPECT_EQ(slurp(d / "dst" / "top.txt"), "top");
    // Into itself or its own sub-folder: refused, nothing made.
    EXPECT_FALSE(CopyFolderTree((d / "src").c_str(), (d / "src" / "copy").c_str()));
    EXPECT_FALSE(fs::exists(d / "src" / "copy"));
    EXPECT_FALSE(CopyFolderTree((d / "src").c_str(), (d / "src").c_str()));
}

TEST(Files, AppendReadLinesAndHandles)
{
    fs::path d = freshDir("files");
    writeFile(d / "empty", "");
    writeFile(d / "data", "hello");
    std::FILE* out = std::fopen((d / "out").c_str(), "wb");
    // An empty source counts as a failure, just like a missing one, and adds nothing to the
    // output.
    EXPECT_FALSE(AppendFileToFile(out, (d / "empty").c_str()));
    EXPECT_FALSE(AppendFileToFile(out, (d / "missing").c_str()));
    EXPECT_TRUE(AppendFileToFile(out, (d / "data").c_str()));
    std::fclose(out);
    EXPECT_EQ(slurp(d / "out"), "hello");

    writeFile(d / "lines", std::string("ab\tc\n") + std::string(1500, 'x') + "\nCitt\xC3\xA0\n");
    std::FILE* in = std::fopen((d / "lines").c_str(), "rb");
    char buf[2000];
    ASSERT_TRUE(ReadTextLine(in, buf, sizeof buf));
    // The tab comes back as a space and the line end is removed.
    EXPECT_STREQ(buf, "ab c");
    ASSERT_TRUE(ReadTextLine(in, buf, sizeof buf));
    EXPECT_EQ(std::strlen(buf), 1022u);  // a longer line comes in pieces
    // The second piece holds the remaining 478 of the 1500 characters. A buffer of five takes four
    // and the terminator, and the rest of the piece is lost: the next call returns the following
    // line, not more of this one.
    ASSERT_TRUE(ReadTextLine(in, buf, 5));
    EXPECT_EQ(std::strlen(buf), 4u);
    ASSERT_TRUE(ReadTextLine(in, buf, sizeof buf));
    EXPECT_STREQ(buf, "Citt\xC3\xA0");
    EXPECT_FALSE(ReadTextLine(in, buf, sizeof buf));
    std::fclose(in);

    int items[3] = {};
    writeFile(d / "ints", std::string(10, '\1'));
    int fd = ::open((d / "ints").c_str(), O_RDONLY);
    // The arguments are item size, then item count. The two bytes left over are not counted as an
    // item.
    EXPECT_EQ(ReadHandleItems(items, 4, 3, fd), 2);  // 10 bytes hold two whole items
    ::close(fd);
}

TEST(TempNames, FormAndReservation)
{
    CString p;
    ASSERT_TRUE(GetTemporaryFileName("WWWZ", &p));
    const std::string name = fs::path(p.str()).filename().string();
    // The prefix is cut to three characters, then come four more and ".TMP": 3 + 4 + 4 = 11.
    EXPECT_EQ(name.size(), 11u);
    EXPECT_EQ(name.substr(0, 3), "WWW");
    EXPECT_EQ(name.substr(7), ".TMP");
    // The file is created to reserve its name, so the caller has to remove it.
    EXPECT_TRUE(fs::exists(p.str()));
    fs::remove(p.str());

    vortana::SetCurrentDeliverable(vortana::Deliverable::Tin);
    ASSERT_TRUE(GetTemporaryFileName("ADO", &p));
    vortana::SetCurrentDeliverable(vortana::Deliverable::Generic);
    EXPECT_FALSE(fs::exists(p.str()));  // only the name was wanted

    CString b = GetTemporaryFileNameWithExtension("IMG", "bmp");
    ASSERT_FALSE(b.IsEmpty());
    EXPECT_EQ(b.Right(4), ".bmp");
    EXPECT_TRUE(fs::exists(b.str()));
    // The reserved file is empty, and the extension was passed without its dot.
    EXPECT_EQ(fs::file_size(b.str()), 0u);
    fs::remove(b.str());
}

TEST(TextsAndVariants, SplitText)
{
    CStringArray a;
    SplitText("a,,b,", ',', &a);
    // Three separators make four fields, including the empty ones in the middle and at the end.
    ASSERT_EQ(a.GetSize(), 4);
    EXPECT_EQ(a[1], "");
    EXPECT_EQ(a[2], "b");
    // The array is refilled, not added to, unlike in the file listings. An empty text still counts
    // as one empty field.
    SplitText("", ',', &a);
    EXPECT_EQ(a.GetSize(), 1);
}

TEST(TextsAndVariants, ConversionTable)
{
    // One value with its expected double, whole number and text; the text also labels a failed
    // numeric check.
    struct Case {
        COleVariant v;
        double d;
        long l;
        const char* s;
    };
    Decimal dec;
    Decimal::Parse("12.75", dec);
    // Fractions are cut towards zero, so -2.7 gives -2. Text is read as far as it makes a number:
    // "  3.5e2x" is 350 as a double but 3 as a whole number, which stops at the point. Currency
    // and dates convert to text but give 0 as numbers. The value 5000000000 is held at 2147483647
    // when read as a long.
    const Case cases[] = {
        {COleVariant(int16_t(-7)), -7, -7, "-7"},
        {COleVariant(int32_t(123456)), 123456, 123456, "123456"},
        {COleVariant(-2.7), -2.7, -2, "-2.7"},
        {COleVariant(0.1), 0.1, 0, "0.1"},
        {COleVariant(0.1f), static_cast<double>(0.1f), 0, "0.100000001490116"},
        {COleVariant("42abc"), 42, 42, "42abc"},
        {COleVariant("  3.5e2x"), 350, 3, "  3.5e2x"},
        {COleVariant("abc"), 0, 0, "abc"},
        {COleVariant(true), 1, 1, "1"},
        {COleVariant(false), 0, 0, "0"},
        {COleVariant(uint8_t(200)), 200, 200, "200"},
        {COleVariant::FromDecimal(dec), 12.75, 12, "12.75"},
        {COleVariant::Currency(125000), 0, 0, "12.5"},
        {COleVariant::Date(OleDateFromParts({2020, 5, 4, 0, 0, 0})), 0, 0, "04/05/2020"},
        {COleVariant(), 0, 0, ""},
        {COleVariant::Null(), 0, 0, ""},
        {COleVariant::I8(5000000000LL), 5e9, 2147483647L, "5000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(VariantToDouble(c.v), c.d) << c.s;
        EXPECT_EQ(VariantToLong(c.v), c.l) << c.s;
        EXPECT_EQ(VariantToString(c.v), c.s);
    }
}

TEST(MessagePump, HostPumpIsCalled)
{
    EXPECT_EQ(PumpWaitingMessages(), 0);
    int calls = 0;
    // The pump's return value is passed through, so the second call gives 1.
    SetMessagePump([&] { return ++calls == 2 ? 1 : 0; });
    EXPECT_EQ(PumpWaitingMessages(), 0);
    EXPECT_EQ(PumpWaitingMessages(), 1);
    // The pump refers to the local counter, so it must be removed before the test returns.
    SetMessagePump(nullptr);
}

class SplitFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = freshDir("split"); }
    fs::path dir;
};

TEST_F(SplitFileTest, ThreePartsAndJoinLine)
{
    std::string data(2500, '\0');
    // Seven is odd, so the pattern runs through all 256 byte values, zero and line ends included.
    // Part 001 starts at 1000 * 7 mod 256 = 88 and not at 0, so parts in the wrong order would not
    // match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    writeFile(dir / "x.dat", data);
    CStringArray parts;
    CString bat;
    ASSERT_TRUE(SplitFile((dir / "x.dat").c_str(), &parts, &bat, 1000, FALSE));
    ASSERT_EQ(parts.GetSize(), 3);
    EXPECT_EQ(fs::file_size(dir / "x.000"), 1000u);
    EXPECT_EQ(fs::file_size(dir / "x.001"), 1000u);
    EXPECT_EQ(fs::file_size(dir / "x.002"), 500u);
    EXPECT_EQ(slurp(dir / "x.000") + slurp(dir / "x.001") + slurp(dir / "x.002"), data);
    EXPECT_EQ(fs::path(bat.str()), dir / "x.bat");
    // The names carry no folder, so the join line has to be run from the folder that holds the
    // parts.
    EXPECT_EQ(slurp(dir / "x.bat"), "COPY /B x.000+x.001+x.002 x.dat");
    EXPECT_TRUE(fs::exists(dir / "x.dat"));
}

TEST_F(SplitFileTest, SmallFileListsItselfAndDeleteFlag)
{
    writeFile(dir / "x.dat", std::string(2500, 'a'));
    CStringArray parts;
    CString bat("old");
    // A file exactly as long as the part size is not split. It is listed as its own single part,
    // and the old join path is cleared.
    ASSERT_TRUE(SplitFile((dir / "x.dat").c_str(), &parts, &bat, 2500, FALSE));
    ASSERT_EQ(parts.GetSize(), 1);
    EXPECT_EQ(fs::path(parts[0].str()), dir / "x.dat");
    EXPECT_TRUE(bat.IsEmpty());
    EXPECT_FALSE(fs::exists(dir / "x.000"));

    // 2500 bytes make parts of 1024, 1024 and 452. The list is rebuilt, so the entry from the
    // first call is gone, and TRUE removes the source once it is split.
    ASSERT_TRUE(SplitFile((dir / "x.dat").c_str(), &parts, &bat, 1024, TRUE));
    EXPECT_FALSE(fs::exists(dir / "x.dat"));
    EXPECT_EQ(parts.GetSize(), 3);
}

TEST_F(SplitFileTest, ManyPartsGetFourDigits)
{
    writeFile(dir / "big.zip", std::string(1001, 'z'));
    CStringArray parts;
    CString bat;
    ASSERT_TRUE(SplitFile((dir / "big.zip").c_str(), &parts, &bat, 1, FALSE));
    ASSERT_EQ(parts.GetSize(), 1001);
    // Numbers have at least three digits and grow when needed: part 999 is followed by 1000.
    EXPECT_EQ(fs::path(parts[1000].str()).filename(), "big.1000");
    const std::string line = slurp(dir / "big.bat");
    // The expected ending is 25 characters long, so finding it at size - 25 means the line stops
    // there.
    EXPECT_EQ(line.rfind("+big.999+big.1000 big.zip"), line.size() - 25);
}

TEST_F(SplitFileTest, OddNamesQuotedAndUnsafeRefused)
{
    writeFile(dir / "my 100% map.tif", std::string(30, 'm'));
    CStringArray parts;
    CString bat;
    ASSERT_TRUE(SplitFile((dir / "my 100% map.tif").c_str(), &parts, &bat, 20, FALSE));
    // Names with spaces are quoted, and the percent sign is doubled because a batch file would
    // otherwise read it as a variable. The names on disk keep a single one.
    EXPECT_EQ(slurp(dir / "my 100% map.bat"), "COPY /B \"my 100%% map.000\"+\"my 100%% map.001\" \"my 100%% map.tif\"");

    writeFile(dir / "bad\"name.dat", std::string(30, 'b'));
    // A quotation mark cannot stand inside a quoted name, so the split is refused before a part or
    // join file is left behind.
    EXPECT_FALSE(SplitFile((dir / "bad\"name.dat").c_str(), &parts, &bat, 10, FALSE));
    EXPECT_FALSE(fs::exists(dir / "bad\"name.000"));
    EXPECT_FALSE(fs::exists(dir / "bad\"name.bat"));

    writeFile(dir / "z.dat", std::string(30, 'z'));
    // A part size of zero or less could not make progress through the file, so it is refused.
    EXPECT_FALSE(SplitFile((dir / "z.dat").c_str(), &parts, &bat, 0, FALSE));
    EXPECT_FALSE(SplitFile((dir / "z.dat").c_str(), &parts, &bat, -5, FALSE));
    EXPECT_FALSE(fs::exists(dir / "z.000"));
}

TEST_F(SplitFileTest, FailureRemovesParts)
{
    writeFile(dir / "ro" / "y.dat", std::string(3000, 'y'));
    // A part name already taken by a folder cannot be created: the parts
    // written before it are removed.
    fs::create_directories(dir / "ro" / "y.002");
    CStringArray parts;
    CString bat;
    // Parts 000 and 001 can be written, then 002 hits the folder. Afterwards the source must be
    // the one file left.
    EXPECT_FALSE(SplitFile((dir / "ro" / "y.dat").c_str(), &parts, &bat, 1000, FALSE));
    EXPECT_FALSE(fs::exists(dir / "ro" / "y.000"));
    EXPECT_FALSE(fs::exists(dir / "ro" / "y.001"));
    EXPECT_FALSE(fs::exists(dir / "ro" / "y.bat"));
    EXPECT_TRUE(fs::exists(dir / "ro" / "y.dat"));
}
