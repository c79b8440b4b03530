/*
 * Feeds small texts to CMemoryIniFile and checks what its readers then return. In most tests a
 * string or list of lines becomes a CByteArray through the helpers at the top, LoadFromBuffer
 * parses it, and the Read methods look values up by section and key; the last test goes through
 * Load and real files instead. Output variables are often preset to a marker value, so a failed
 * read shows whether it left the variable alone or reset it. One parser object is often loaded
 * several times in a row, which works because a new load discards the sections of the previous
 * one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "MemoryIniFile.h"

namespace {

// Copies by iterator range, not as a C string, so zero bytes inside the text survive. No
// terminator is added; the parser has to provide its own.
CByteArray Bytes(const std::string& text)
{
    CByteArray b;
    b.vec().assign(text.begin(), text.end());
    return b;
}

enum class LineEnds { CrLf, Lf, Mixed };

const char* Name(LineEnds e) { return e == LineEnds::CrLf ? "CR LF" : e == LineEnds::Lf ? "LF" : "mixed"; }

// Joins lines with the chosen line ends (mixed: CR LF and LF alternate).
std::string Join(const std::vector<std::string>& lines, LineEnds ends, bool finalEnd = true)
{
    // With Mixed, even indexes get CR LF and odd ones LF: three lines a, b, c become
    // "a\r\nb\nc\r\n".
    std::string text;
    for (size_t k = 0; k < lines.size(); ++k) {
        text += lines[k];
        // Leaves out the line end after the last line only, so the parser meets the end of the
        // buffer right after a value.
        if (k + 1 == lines.size() && !finalEnd) break;
        const bool crlf = ends == LineEnds::CrLf || (ends == LineEnds::Mixed && k % 2 == 0);
        text += crlf ? "\r\n" : "\n";
    }
    return text;
}

// One expected read after a parse. When found is false, value is ignored and the output string has
// to keep its marker.
struct Lookup {
    const char* section;
    const char* key;
    bool found;
    const char* value;
};

// One input text with its expected results. parsed is what LoadFromBuffer must return; the lookups
// run even when it is false, to show that nothing was stored.
struct ParseCase {
    const char* what;
    std::vector<std::string> lines;
    bool finalEnd;
    bool parsed;
    std::vector<Lookup> lookups;
};

// The table is built on the first call and then shared by reference. Lookups that must fail matter
// as much as the others. In the header without ']', the name runs from "Open" through the k=1 line
// up to the ']' after Next, so neither OPEN nor NEXT exists as a section and z=1 is found under
// neither.
const std::vector<ParseCase>& ParseCases()
{
    static const std::vector<ParseCase> cases = {
        {"header with blanks inside the brackets", {"[  Model Data  ]", "Key=1"}, true, true,
         {{"MODEL DATA", "KEY", true, "1"}, {"model data", "key", true, "1"}, {"  Model Data  ", "KEY", false, ""}}},
        {"leading blanks before a header and text after it", {"   [Sec] trailing words", "k=1"}, true, true,
         {{"SEC", "K", true, "1"}}},
        {"empty or blank header leaves lines without section",
         {"[Real]", "a=1", "[   ]", "b=2", "[]", "c=3", "[Again]", "d=4"}, true, true,
         {{"REAL", "A", true, "1"}, {"REAL", "B", false, ""}, {"REAL", "C", false, ""}, {"", "B", false, ""},
          {"AGAIN", "D", true, "4"}}},
        {"blanks around key and value, case of value kept",
         {"[S]", "   Mixed Key   =   Some Value  ", "tab=\tTabbed\t"}, true, true,
         {{"S", "MIXED KEY", true, "Some Value"}, {"S", "mixed key", true, "Some Value"}, {"S", "TAB", true, "\tTabbed\t"}}},
        {"empty and blank values store nothing", {"[S]", "a=", "b=   ", "c=x", "c="}, true, true,
         {{"S", "A", false, ""}, {"S", "B", false, ""}, {"S", "C", true, "x"}}},
        {"'=' first is passed over, a second '=' is skipped", {"[S]", "=value", "  = other", "k==v", "j = = w"}, true, true,
         {{"S", "", false, ""}, {"S", "K", true, "v"}, {"S", "J", true, "w"}}},
        {"key before any header", {"early=1", "[S]", "late=2"}, true, true,
         {{"S", "EARLY", false, ""}, {"S", "LATE", true, "2"}}},
        {"repeated section replaces the earlier one", {"[S]", "x=1", "[s]", "y=2"}, true, true,
         {{"S", "X", false, ""}, {"S", "Y", true, "2"}}},
        {"repeated key gives the later value", {"[S]", "k=1", "k=2"}, true, true, {{"S", "K", true, "2"}}},
        {"text without '['", {"a=1", "b=2"}, true, false, {{"", "A", false, ""}}},
        {"header without ']' runs to the next ']'", {"[Open", "k=1", "[Next]", "z=1"}, true, true,
         {{"OPEN", "K", false, ""}, {"NEXT", "Z", false, ""}}},
        {"unterminated last header", {"[S]", "k=1", "[Broken"}, true, true, {{"S", "K", true, "1"}}},
        {"last line without line end", {"[S]", "k=v"}, false, true, {{"S", "K", true, "v"}}},
        {"a line without '=' is passed over and never joins the next", {"[S]", "noequals", "k=1", "a=1", "b=2"}, true,
         true, {{"S", "NOEQUALS", false, ""}, {"S", "K", true, "1"}, {"S", "A", true, "1"}, {"S", "B", true, "2"}}},
        {"a semicolon line is a key line", {"[S]", ";note=kept", "; no equals"}, true, true,
         {{"S", ";NOTE", true, "kept"}}},
        {"blank lines and trailing blanks", {"", "   ", "[S]", "", "k=1   ", "   "}, true, true,
         {{"S", "K", true, "1"}}},
    };
    return cases;
}

}  // namespace

TEST(MemoryIniFile, ParseRulesHoldForEveryLineEnd)
{
    for (LineEnds ends : {LineEnds::CrLf, LineEnds::Lf, LineEnds::Mixed}) {
        for (const ParseCase& c : ParseCases()) {
            SCOPED_TRACE(std::string(c.what) + " / " + Name(ends));
            // Loading writes into the buffer, so a new one is made for each run instead of sharing
            // it between line ends.
            CByteArray buffer = Bytes(Join(c.lines, ends, c.finalEnd));
            // A new object per case, so a lookup can't succeed on a section left by an earlier
            // case.
            CMemoryIniFile ini;
            EXPECT_EQ(ini.LoadFromBuffer(buffer), c.parsed ? TRUE : FALSE);
            for (const Lookup& l : c.lookups) {
                // Set again for each lookup: a failed ReadSection must leave the caller's string
                // as it was.
                CString value = "untouched";
                EXPECT_EQ(ini.ReadSection(l.section, l.key, value), l.found ? TRUE : FALSE) << l.section << "/" << l.key;
                EXPECT_STREQ(value, l.found ? l.value : "untouched") << l.section << "/" << l.key;
            }
        }
    }
}

TEST(MemoryIniFile, NumberReaders)
{
    for (LineEnds ends : {LineEnds::CrLf, LineEnds::Lf, LineEnds::Mixed}) {
        SCOPED_TRACE(Name(ends));
        CByteArray buffer = Bytes(Join({"[N]", "mixed=12abc", "letters=abc", "neg= -7", "real=2.5e1x", "big=4294967295",
                                        "when=2024 5 6 7 8 9", "short=2024 5"},
                                       ends));
        CMemoryIniFile ini;
        ASSERT_TRUE(ini.LoadFromBuffer(buffer));
        // 99 appears nowhere in the text as a value, so it shows whether a reader wrote to the
        // variable.
        UINT u = 99;
        EXPECT_TRUE(ini.ReadUInt("n", "mixed", u));
        EXPECT_EQ(u, 12u);
        // The result tells whether the key exists, not whether its text is a number: "abc"
        // succeeds and overwrites the earlier 12 with 0.
        EXPECT_TRUE(ini.ReadUInt("N", "LETTERS", u));
        EXPECT_EQ(u, 0u);
        u = 99;
        EXPECT_FALSE(ini.ReadUInt("N", "MISSING", u));
        EXPECT_EQ(u, 99u);
        int i = 0;
        EXPECT_TRUE(ini.ReadInt("N", "NEG", i));
        EXPECT_EQ(i, -7);
        double d = 0;
        // Reading stops at the first character that can't belong to the number: "2.5e1x" gives 2.5
        // times 10, and the x is dropped.
        EXPECT_TRUE(ini.ReadDouble("N", "REAL", d));
        EXPECT_DOUBLE_EQ(d, 25.0);
        d = 3.0;
        EXPECT_FALSE(ini.ReadDouble("X", "REAL", d));
        EXPECT_EQ(d, 3.0);
        COleDateTime date;
        // Six numbers separated by blanks, in the order year, month, day, hour, minute, second.
        EXPECT_TRUE(ini.ReadDate("N", "WHEN", date));
        EXPECT_EQ(date.GetYear(), 2024);
        EXPECT_EQ(date.GetMonth(), 5);
        EXPECT_EQ(date.GetDay(), 6);
        EXPECT_EQ(date.GetHour(), 7);
        EXPECT_EQ(date.GetMinute(), 8);
        EXPECT_EQ(date.GetSecond(), 9);
        // Two numbers are not enough for a date, so here the reader fails although the key exists.
        EXPECT_FALSE(ini.ReadDate("N", "SHORT", date));
    }
}

TEST(MemoryIniFile, ElementReaders)
{
    // The element readers build the section name from their indexes: 3 and 4 lead to El_3_4, a
    // single 7 to El_7.
    CByteArray buffer = Bytes("[El_3_4]\r\nName=Tile\r\nCount=17\r\nSize=2.5\r\n[El_7]\r\nName=Seven\r\nCount=-3\r\n");
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.LoadFromBuffer(buffer));
    CString s = "x";
    int n = 5;
    double d = 5.0;
    EXPECT_TRUE(ini.ReadElementString(3, 4, "name", s));
    EXPECT_STREQ(s, "Tile");
    EXPECT_TRUE(ini.ReadElementInt(3, 4, "COUNT", n));
    EXPECT_EQ(n, 17);
    EXPECT_TRUE(ini.ReadElementDouble(3, 4, "size", d));
    EXPECT_DOUBLE_EQ(d, 2.5);
    // A missing key gives the empty text, 0 and 0.0.
    EXPECT_FALSE(ini.ReadElementString(3, 4, "none", s));
    EXPECT_STREQ(s, "");
    // The order of the indexes counts: 4, 3 asks for El_4_3, which isn't there, and n drops from
    // 17 to 0. ReadUInt and ReadDouble, by contrast, leave their output alone on a miss.
    EXPECT_FALSE(ini.ReadElementInt(4, 3, "COUNT", n));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(ini.ReadElementDouble(3, 4, "none", d));
    EXPECT_EQ(d, 0.0);
    EXPECT_TRUE(ini.ReadElementString(7, "Name", s));
    EXPECT_STREQ(s, "Seven");
    EXPECT_TRUE(ini.ReadElementInt(7, "Count", n));
    EXPECT_EQ(n, -3);
    EXPECT_FALSE(ini.ReadElementDouble(8, "Count", d));
    EXPECT_EQ(d, 0.0);
}

TEST(MemoryIniFile, EmptyAndUnparsedReaders)
{
    CMemoryIniFile ini;
    CString value = "kept";
    EXPECT_FALSE(ini.ReadSection("S", "K", value));  // never parsed
    EXPECT_STREQ(value, "kept");

    CByteArray empty;
    EXPECT_FALSE(ini.LoadFromBuffer(empty));
    // Only blanks and line ends: nothing is left but the first byte.
    CByteArray blanks = Bytes("   \r\n\r\n  ");
    EXPECT_FALSE(ini.LoadFromBuffer(blanks));
    // A single '[' with no name parses but holds nothing.
    CByteArray bracket = Bytes("[");
    // Success means that a '[' was found, not that a section exists, so callers can't infer a
    // non-empty result from it.
    EXPECT_TRUE(ini.LoadFromBuffer(bracket));
    EXPECT_EQ(ini.GetSectionCount(), 0);

    // A parse replaces everything read before.
    CByteArray first = Bytes("[A]\r\nk=1\r\n");
    ASSERT_TRUE(ini.LoadFromBuffer(first));
    CByteArray second = Bytes("[B]\r\nk=2\r\n");
    ASSERT_TRUE(ini.LoadFromBuffer(second));
    // Section A came from the first buffer; finding it here would mean that the two parses had
    // been merged.
    EXPECT_FALSE(ini.ReadSection("A", "K", value));
    EXPECT_TRUE(ini.ReadSection("B", "K", value));
    EXPECT_STREQ(value, "2");
}

TEST(MemoryIniFile, BufferIsTerminatedInPlace)
{
    // Trailing blanks and line ends become zero bytes; a text ending in
    // another byte gets one zero appended.
    CByteArray trailing = Bytes("[S]\r\nk=v \r\n  ");
    // 13 bytes: "[S]\r\nk=v" takes 8, and the 5 blanks and line ends after it are overwritten with
    // zeros, so the size stays 13.
    const size_t size = trailing.vec().size();
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.LoadFromBuffer(trailing));
    EXPECT_EQ(trailing.vec().size(), size);
    // Building the string from a pointer stops at the first zero byte, which shows where the
    // terminated text ends.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(trailing.GetData())), "[S]\r\nk=v");

    CByteArray bare = Bytes("[S]\r\nk=v");
    ASSERT_TRUE(ini.LoadFromBuffer(bare));
    // The 8 bytes of text end in 'v', which can't be overwritten, so the buffer grows by one.
    EXPECT_EQ(bare.vec().size(), 9u);
    EXPECT_EQ(bare.vec().back(), 0);

    // The keys and values are copies: the buffer may go.
    {
        // Destroyed at the end of this block, before the value is read below.
        CByteArray temporary = Bytes("[S]\r\nk=copied\r\n");
        ASSERT_TRUE(ini.LoadFromBuffer(temporary));
    }
    CString value;
    EXPECT_TRUE(ini.ReadSection("S", "K", value));
    EXPECT_STREQ(value, "copied");
}

// A hex escape takes in any hex digits that follow it, so when changing these texts keep a
// character that is not a hex digit after each one.
TEST(MemoryIniFile, WindowsCodePageTextsReadAsUtf8)
{
    // Western Windows code page: converted; UTF-8: kept as it is.
    CByteArray windows = Bytes("[Citt\xE0]\r\nnome=Citt\xE0 di Cant\xF9\r\nperch\xE9=s\xEC\r\n");
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.LoadFromBuffer(windows));
    CString value;
    // The section name is converted as well as the value: byte E0 became C3 A0, and lookups must
    // use the UTF-8 form.
    EXPECT_TRUE(ini.ReadSection("Citt\xC3\xA0", "NOME", value));
    EXPECT_STREQ(value, "Citt\xC3\xA0 di Cant\xC3\xB9");
    // Only a to z are upper-cased.
    EXPECT_TRUE(ini.ReadSection("CITT\xC3\xA0", "PERCH\xC3\xA9", value));
    EXPECT_STREQ(value, "s\xC3\xAC");

    // These bytes are already valid UTF-8. Converting them a second time would turn C3 A0 into C3
    // 83 C2 A0.
    CByteArray utf8 = Bytes("[S]\r\nnome=Citt\xC3\xA0\r\n");
    ASSERT_TRUE(ini.LoadFromBuffer(utf8));
    EXPECT_TRUE(ini.ReadSection("S", "NOME", value));
    EXPECT_STREQ(value, "Citt\xC3\xA0");
}

TEST(MemoryIniFile, TextEndsAtItsFirstZeroByte)
{
    std::string text = "[S]\r\nk=1\r\n";
    // Appended as a single character, because a string literal added as a C string would end at
    // the zero.
    text += '\0';
    text += "[Hidden]\r\nh=2\r\nk=3\r\n";
    CByteArray buffer = Bytes(text);
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.LoadFromBuffer(buffer));
    CString value;
    EXPECT_TRUE(ini.ReadSection("S", "K", value));
    EXPECT_STREQ(value, "1");
    EXPECT_FALSE(ini.ReadSection("HIDDEN", "H", value));
    // Had parsing gone on past the zero byte, Hidden would make this 2.
    EXPECT_EQ(ini.GetSectionCount(), 1);
}

TEST(MemoryIniFile, LongLinesAndManySections)
{
    const std::string longValue(100000, 'v');
    const std::string longKey(100000, 'k');
    const std::string longName(100000, 'n');
    // The text ends in 100000 z characters with neither '=' nor a line end, so the last line is
    // long and stores nothing.
    CByteArray buffer = Bytes("[S]\r\nvalue=" + longValue + "\r\n" + longKey + "=1\r\n[" + longName + "]\r\nx=2\r\n" +
                              std::string(100000, 'z'));
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.LoadFromBuffer(buffer));
    CString value;
    ASSERT_TRUE(ini.ReadSection("S", "VALUE", value));
    EXPECT_EQ(value.GetLength(), 100000);
    EXPECT_TRUE(ini.ReadSection("S", longKey.c_str(), value));
    EXPECT_TRUE(ini.ReadSection(longName.c_str(), "X", value));

    // One long section among many short ones.
    std::string many;
    for (int k = 0; k < 2000; ++k) many += "[El_" + std::to_string(k) + "]\r\na=" + std::to_string(k) + "\r\n";
    many += "[Big]\r\n";
    for (int k = 0; k < 20000; ++k) many += "key" + std::to_string(k) + "=" + std::to_string(k) + "\r\n";
    many += "key5=again\r\nkey19998=\r\n";  // a later value replaces; an empty one stores nothing
    CByteArray manyBuffer = Bytes(many);
    ASSERT_TRUE(ini.LoadFromBuffer(manyBuffer));
    // The 2000 sections El_0 to El_1999, plus Big.
    EXPECT_EQ(ini.GetSectionCount(), 2001);
    UINT u = 0;
    EXPECT_TRUE(ini.ReadUInt("EL_1999", "A", u));
    EXPECT_EQ(u, 1999u);
    EXPECT_TRUE(ini.ReadUInt("BIG", "KEY19999", u));
    EXPECT_EQ(u, 19999u);
    // Steps of 5 keep the number of lookups at 4000 and still include key5, the one whose value
    // was replaced.
    for (int k = 0; k < 20000; k += 5) {
        ASSERT_TRUE(ini.ReadSection("Big", ("key" + std::to_string(k)).c_str(), value)) << k;
        EXPECT_STREQ(value, k == 5 ? "again" : std::to_string(k).c_str());
    }
    EXPECT_TRUE(ini.ReadSection("Big", "key19998", value));
    EXPECT_STREQ(value, "19998");
    EXPECT_FALSE(ini.ReadSection("Big", "key20000", value));
    // The repeated key5 and the empty key19998 add no entries, so the count equals the number of
    // distinct keys.
    EXPECT_EQ(ini.GetSection("BIG")->GetCount(), 20000u);
}

TEST(MemoryIniFile, RandomBytesNeverBreakTheParser)
{
    // The fixed seed makes the rounds repeat exactly, so a failing input comes back on the next
    // run.
    std::mt19937 rng(1234);
    // Mostly characters that mean something to the parser, so that headers, keys and line ends
    // form often. The array holds the written zero and the literal's own terminator; taking 1 from
    // sizeof leaves out only the latter, so zero bytes are drawn too.
    const char alphabet[] = "[]= \r\n\tab;\0";
    for (int round = 0; round < 3000; ++round) {
        const size_t size = rng() % 300;
        std::string text(size, '\0');
        for (char& c : text)
            c = (rng() % 3 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)];
        CByteArray buffer = Bytes(text);
        CMemoryIniFile ini;
        // Either result is acceptable. The test only asks that parsing and the lookups after it
        // return normally on sizes from 0 to 299.
        if (ini.LoadFromBuffer(buffer)) {
            CString value;
            ini.ReadSection("A", "B", value);
            ini.ReadSection("", "", value);
        }
    }
}

TEST(MemoryIniFile, LoadReadsFilesWhole)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "memini";
    fs::create_directories(folder);
    const fs::path file = folder / "Model.m3d";
    {
        // The stream closes at the end of this block, so the text is written out before Load opens
        // the file.
        std::ofstream out(file, std::ios::binary);
        out << "[MODEL]\r\nTinCellSize=2.5\r\n";
    }
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.Load(file.c_str()));
    double d = 0;
    EXPECT_TRUE(ini.ReadDouble("Model", "TinCellSize", d));
    EXPECT_DOUBLE_EQ(d, 2.5);
    // Windows-form paths with another case find the file too.
    std::string windowsForm = (folder / "MODEL.M3D").string();
    // Changes the separators of the whole path, folders included, not just the one before the file
    // name.
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    EXPECT_TRUE(ini.Load(windowsForm.c_str()));

    EXPECT_FALSE(ini.Load((folder / "missing.ini").c_str()));
    // A failed load also empties the object: the MODEL section read just before is gone.
    EXPECT_EQ(ini.GetSectionCount(), 0);
    EXPECT_FALSE(ini.Load(folder.c_str()));  // a folder
    const fs::path empty = folder / "empty.ini";
    // Creates the file, or cuts an existing one to zero length, and closes it at once.
    std::ofstream(empty).close();
    EXPECT_FALSE(ini.Load(empty.c_str()));
    EXPECT_FALSE(ini.Load(nullptr));
}
