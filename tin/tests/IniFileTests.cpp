#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "IniFile.h"
#include "IniText.h"
#include "TinTestSupport.h"

using tintest::ReadText;
using tintest::TestFolder;
using tintest::WriteText;

TEST(IniFile, ReadRules)
{
    const auto folder = TestFolder();
    const std::string longValue(1498, 'v');
    WriteText(folder / "m.ini",
              "orphan=1\n"
              "[All]\n"
              "xMin=5\n"
              "Spaced = 7\n"
              "  padded=  text with blanks  \r\n"
              ";comment without equals\n"
              ";note=kept\n"
              "noequals\n"
              "[ ALL ]\n"
              "inner=1\n"
              "[ALL]\n"
              "xMin=6\n"
              "[El_1_2] trailing\n"
              "after=1\n"
              "k=" + longValue + "\n");
    CIniFile ini;
    ASSERT_TRUE(ini.Open((folder / "m.ini").c_str()));

    struct Case {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"ALL", "XMIN", true, "6"},             // two [ALL] headers merge; the last value wins
        {"all", "xmin", true, "6"},
        {"ALL", "Spaced", false, ""},           // key stored with its trailing blank
        {"ALL", "Spaced ", true, "7"},
        {"ALL", "padded", true, "text with blanks"},
        {"ALL", ";note", true, "kept"},         // no comment syntax
        {"ALL", "orphan", false, ""},           // before the first header
        {" ALL ", "inner", true, "1"},          // blanks inside the brackets are part of the name
        {"ALL", "inner", false, ""},
        {"ALL", "after", true, "1"},            // "[...] trailing" is not a header
        {"ALL", "k", true, nullptr},
    };
    for (const Case& c : cases) {
        CString value = "untouched";
        EXPECT_EQ(ini.ReadString(c.section, c.key, value) != 0, c.found) << c.section << "/" << c.key;
        if (!c.found) {
            EXPECT_EQ(value, "untouched");
        } else if (c.value) {
            EXPECT_EQ(value, c.value) << c.key;
        }
    }
    // A long physical line is read in chunks of 1022 characters: the value
    // keeps 1020, the rest is a line of its own (without "=", so dropped).
    CString value;
    ASSERT_TRUE(ini.ReadString("ALL", "K", value));
    EXPECT_EQ(value.GetLength(), 1020);
    EXPECT_EQ(ini.GetFolder(), (folder / "m").string().c_str());
    EXPECT_EQ(ini.GetTitle(), "m");
    EXPECT_EQ(ini.GetExtension(), ".ini");
}

TEST(IniFile, TypedReadsAndElementReads)
{
    const auto folder = TestFolder();
    WriteText(folder / "m.ini",
              "[ALL]\nn=42\nbig=4000000000\nd=0.125\nwhen=2024 02 29 13 45 10\nshort=2024 02 29 13 45\n"
              "[El_3_4]\nPath=El_3_4.tin\nnPoints=12\nxMin=1.5\n[El_7]\nz=2.5\n");
    CIniFile ini;
    ASSERT_TRUE(ini.Open((folder / "m.ini").c_str()));
    int i = -1;
    unsigned u = 0;
    double d = -1;
    EXPECT_TRUE(ini.ReadInt("ALL", "n", i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(ini.ReadUInt("ALL", "big", u));
    EXPECT_EQ(u, 4000000000u);
    EXPECT_TRUE(ini.ReadDouble("ALL", "d", d));
    EXPECT_EQ(d, 0.125);
    d = -1;
    EXPECT_FALSE(ini.ReadDouble("ALL", "missing", d));
    EXPECT_EQ(d, -1);  // untouched
    COleDateTime when;
    ASSERT_TRUE(ini.ReadDate("ALL", "when", when));
    EXPECT_EQ(when.GetYear(), 2024);
    EXPECT_EQ(when.GetMonth(), 2);
    EXPECT_EQ(when.GetDay(), 29);
    EXPECT_EQ(when.GetHour(), 13);
    EXPECT_EQ(when.GetMinute(), 45);
    EXPECT_EQ(when.GetSecond(), 10);
    EXPECT_FALSE(ini.ReadDate("ALL", "short", when));

    CString path;
    EXPECT_TRUE(ini.ReadElementString(3, 4, "Path", path));
    EXPECT_EQ(path, "El_3_4.tin");
    EXPECT_TRUE(ini.ReadElementInt(3, 4, "nPoints", i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(ini.ReadElementDouble(3, 4, "xMin", d));
    EXPECT_EQ(d, 1.5);
    d = 9;
    EXPECT_FALSE(ini.ReadElementDouble(3, 4, "yMin", d));
    EXPECT_EQ(d, 0.0);  // element reads zero a missing value
    path = "x";
    EXPECT_FALSE(ini.ReadElementString(0, 0, "Path", path));
    EXPECT_EQ(path, "");
    EXPECT_TRUE(ini.ReadElementDouble(7, "z", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(ini.GetElementFileName(3, 4, ".ts1"), "El_3_4.ts1");
    EXPECT_EQ(ini.GetElementFilePath(3, 4, ".tin"), (folder / "m" / "El_3_4.tin").string().c_str());
}

TEST(IniFile, OpenFailuresEmptyTheObject)
{
    const auto folder = TestFolder();
    WriteText(folder / "a.ini", "[S]\nk=1\n");
    WriteText(folder / "b.ini", "k=2\n[T]\nk=3\n");
    CIniFile ini;
    ASSERT_TRUE(ini.Open((folder / "a.ini").c_str()));
    EXPECT_FALSE(ini.Open((folder / "missing.ini").c_str()));
    EXPECT_EQ(ini.GetPath(), "");
    CString v;
    EXPECT_FALSE(ini.ReadString("S", "k", v));
    EXPECT_FALSE(ini.WriteString("S", "k", "1"));  // no path to write to
    EXPECT_FALSE(ini.Open(""));
    // Lines before the first header are dropped also after another file.
    ASSERT_TRUE(ini.Open((folder / "a.ini").c_str()));
    ASSERT_TRUE(ini.Open((folder / "b.ini").c_str()));
    EXPECT_FALSE(ini.ReadString("S", "k", v));
    EXPECT_TRUE(ini.ReadString("T", "k", v));
    EXPECT_EQ(v, "3");
    // An empty file opens with no sections.
    WriteText(folder / "empty.ini", "");
    EXPECT_TRUE(ini.Open((folder / "empty.ini").c_str()));
    EXPECT_FALSE(ini.ReadString("T", "k", v));
}

TEST(IniFile, WritesGoToDiskAndKeepOtherKeys)
{
    const auto folder = TestFolder();
    const auto path = folder / "m.ini";
    WriteText(path, "[ALL]\r\nxMin=5\r\nnPoints=1\r\n\r\n[Other]\r\nkeep=yes\r\n");
    CIniFile ini;
    ASSERT_TRUE(ini.Open(path.c_str()));
    EXPECT_TRUE(ini.WriteInt("ALL", "nPoints", 7));
    EXPECT_TRUE(ini.WriteDouble("all", "Tolerance", 0.1234567));
    EXPECT_TRUE(ini.WriteUInt("New", "n", 4000000000u));
    EXPECT_TRUE(ini.WriteElementInt(2, 3, "nTriangles", -4));
    EXPECT_TRUE(ini.WriteDate("ALL", "when", COleDateTime(2023, 1, 2, 3, 4, 5)));
    EXPECT_FALSE(ini.WriteString("ALL", "xMin", ""));  // empty values are not written

    EXPECT_EQ(ReadText(path),
              "[ALL]\r\nxMin=5\r\nnPoints=7\r\nTolerance=0.123457\r\nwhen=2023 01 02 03 04 05\r\n\r\n"
              "[Other]\r\nkeep=yes\r\n[New]\r\nn=4000000000\r\n[El_2_3]\r\nnTriangles=-4\r\n");
    // The maps still hold what Open read; the same path is not read again.
    int n = 0;
    EXPECT_TRUE(ini.ReadInt("ALL", "nPoints", n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(ini.Open(path.c_str()));
    EXPECT_TRUE(ini.ReadInt("ALL", "nPoints", n));
    EXPECT_EQ(n, 1);
    CIniFile fresh;
    ASSERT_TRUE(fresh.Open(path.c_str()));
    EXPECT_TRUE(fresh.ReadInt("ALL", "nPoints", n));
    EXPECT_EQ(n, 7);
    COleDateTime when;
    EXPECT_TRUE(fresh.ReadDate("ALL", "when", when));
    EXPECT_EQ(when.GetSecond(), 5);
}

TEST(IniFile, WritesLeaveFilesThatCannotBeReadAlone)
{
    // A model ini of two sections and three keys that the writer cannot
    // read: a write must fail and leave it, never replace it with its key.
    namespace fs = std::filesystem;
    const std::string text = "[ALL]\r\nxMin=5\r\nnPoints=1\r\n[El_0_0]\r\nnTriangles=2\r\n";
    const fs::path dir = fs::temp_directory_path() / ("ini_unreadable_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);  // the unprivileged child below may write here
    const fs::path path = dir / "m.ini";
    WriteText(path, text);
    CIniFile ini;
    ASSERT_TRUE(ini.Open(path.c_str()));

    // Mode 000, written by a child that cannot read it (root reads every
    // file, so a child of root drops to the user "nobody" first).
    fs::permissions(path, fs::perms::none);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        const bool wrote = ini.WriteString("Main", "New", "x") || ini.WriteInt("ALL", "nPoints", 7) ||
                           ini.WriteElementDouble(0, 0, "z", 1.5);
        ::_exit(wrote ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadText(path), text);

    // A folder in the file's place, and a link to itself: no one can read
    // those, root either.
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_FALSE(ini.WriteString("Main", "New", "x"));
    EXPECT_TRUE(fs::is_empty(path));
    fs::remove(path);
    fs::create_symlink(path.filename(), path);
    EXPECT_FALSE(ini.WriteString("Main", "New", "x"));
    EXPECT_TRUE(fs::is_symlink(path));
    fs::remove(path);
    // A file that is missing is made.
    EXPECT_TRUE(ini.WriteString("Main", "New", "x"));
    EXPECT_EQ(ReadText(path), "[Main]\r\nNew=x\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(IniFile, TemporaryFilesAndErrorLog)
{
    const auto folder = TestFolder();
    WriteText(folder / "dtm.ini", "[ALL]\n");
    CIniFile ini;
    ASSERT_TRUE(ini.Open((folder / "dtm.ini").c_str()));
    CString first, second;
    ASSERT_TRUE(ini.CreateTmpFile(first, ".shp"));
    ASSERT_TRUE(ini.CreateTmpFile(second, ".shp"));
    EXPECT_NE(first, second);
    for (const CString& f : {first, second}) {
        const std::filesystem::path p(f.c_str());
        EXPECT_EQ(p.parent_path(), folder / "dtm" / "Tmp");
        EXPECT_EQ(p.extension(), ".shp");
        EXPECT_TRUE(std::filesystem::is_regular_file(p));
        EXPECT_EQ(std::filesystem::file_size(p), 0u);
    }
    // No reserved ".TMP" file is left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(folder / "dtm" / "Tmp")) {
        EXPECT_NE(e.path().extension(), ".TMP");
        ++entries;
    }
    EXPECT_EQ(entries, 2);
    CString inFolder;
    ASSERT_TRUE(ini.CreateFolderFile(inFolder, ".xyz"));
    EXPECT_EQ(std::filesystem::path(inFolder.c_str()).parent_path(), folder / "dtm");

    ASSERT_TRUE(ini.AppendErrorLog("bad element %s", "El_1_1"));
    ASSERT_TRUE(ini.AppendErrorLog("again %s", "x"));
    EXPECT_EQ(ReadText(folder / "dtm" / "Tmp" / "Error.log"), "bad element El_1_1\n\ragain x\n\r");

    CIniFile other;
    WriteText(folder / "second.ini", "[ALL]\n");
    ASSERT_TRUE(other.Open((folder / "second.ini").c_str()));
    EXPECT_TRUE(other.CreateFolders());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "second" / "Tmp"));
}

TEST(IniFile, WindowsCodePageValuesReadAsUtf8)
{
    const auto folder = TestFolder();
    WriteText(folder / "m.ini", "[ALL]\nname=citt\xE0\n");
    CIniFile ini;
    ASSERT_TRUE(ini.Open((folder / "m.ini").c_str()));
    CString v;
    ASSERT_TRUE(ini.ReadString("ALL", "name", v));
    EXPECT_EQ(v, "citt\xC3\xA0");
}

TEST(IniText, ParsesTextHeldInMemory)
{
    tinini::SectionMap sections;
    tinini::ParseIniText("[A]\nk=1\n[b]\nK = 2\n", sections);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections["A"]["K"], "1");
    EXPECT_EQ(sections["B"]["K "], "2");
}
