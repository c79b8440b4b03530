// The code pages a ".cpg" names: the spellings the tools that write them use,
// the characters each page gives its bytes (as iconv gives them), and texts a
// page cannot hold refused rather than replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CodePage.h"

namespace fs = std::filesystem;

// Checks TextCodePage and CodePageOfTable by pushing short texts through them. Named turns a
// declared spelling into a page; ToUtf8 and FromUtf8 then convert through that page in both
// directions, and the results are compared with fixed characters. A default-constructed page is
// tested as well, since it stands for a table that declares nothing. The last test writes real
// files in a temporary folder and reads them back through CodePageOfTable, so its cases depend on
// the folder being emptied between them.
TEST(CodePage, TheNamesFilesCarryAndTheCharactersOfTheirBytes)
{
    // The bytes A9 BE CC E9 in each page.
    const std::string bytes = "\xA9\xBE\xCC\xE9";
    struct Case {
        const char* declared;
        const char* name;
        const char* text;
    };
    // The canonical name follows the spelling given: "1252" becomes CP1252 but "Windows-1252"
    // stays WINDOWS-1252, though both decode alike. The four bytes tell the pages apart: BE is ¾
    // in 1252, ž in 8859-2 and ľ in 1250.
    const Case cases[] = {
        {"1252", "CP1252", "©¾Ìé"},       {"ANSI 1252", "CP1252", "©¾Ìé"},  {"cp1252", "CP1252", "©¾Ìé"},
        {"Windows-1252", "WINDOWS-1252", "©¾Ìé"}, {"88592", "ISO-8859-2", "ŠžĚé"}, {"8859-2", "ISO-8859-2", "ŠžĚé"},
        {"ISO-8859-2", "ISO-8859-2", "ŠžĚé"}, {"1250", "CP1250", "©ľĚé"},  {"88591", "ISO-8859-1", "©¾Ìé"},
        {"850", "CP850", "®¥╠Ú"},          {"437", "CP437", "⌐╛╠Θ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        TextCodePage page;
        ASSERT_TRUE(TextCodePage::Named(c.declared, &page));
        EXPECT_TRUE(page.Declared());
        EXPECT_EQ(page.Name(), c.name);
        EXPECT_EQ(page.ToUtf8(bytes), c.text);
        std::string back;
        ASSERT_TRUE(page.FromUtf8(c.text, &back));
        EXPECT_EQ(back, bytes);
    }
    for (const char* utf8 : {"UTF-8", "utf8", "65001"}) {
        TextCodePage page;
        ASSERT_TRUE(TextCodePage::Named(utf8, &page)) << utf8;
        EXPECT_EQ(page.ToUtf8("Città"), "Città");
        // Bytes that are no UTF-8 are read as Windows-1252 rather than lost.
        EXPECT_EQ(page.ToUtf8("Citt\xE0"), "Città");
    }
    TextCodePage none;
    EXPECT_FALSE(TextCodePage::Named("NOSUCHPAGE", &none));
    // An empty name is refused here, while an empty ".cpg" is accepted as undeclared in the last
    // test: CodePageOfTable has to tell the two apart.
    EXPECT_FALSE(TextCodePage::Named("", &none));
}

TEST(CodePage, CharactersAPageCannotHoldAreRefused)
{
    struct Case {
        const char* declared;
        const char* text;
        bool fits;
    };
    // In the last case E0 opens a three-byte UTF-8 sequence but a space follows, so the input
    // itself is malformed and even a UTF-8 page must refuse it.
    const Case cases[] = {
        {"1252", "€uro Œuvre", true}, {"1252", "Ωμέγα", false}, {"88591", "€uro", false},
        {"88592", "Šumava", true},    {"88592", "Ærø", false},  {"UTF-8", "Ωμέγα 北京", true},
        {"UTF-8", "\xE0 broken", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.declared) + " " + c.text);
        TextCodePage page;
        ASSERT_TRUE(TextCodePage::Named(c.declared, &page));
        std::string bytes;
        EXPECT_EQ(page.FromUtf8(c.text, &bytes), c.fits);
        if (c.fits) EXPECT_EQ(page.ToUtf8(bytes), c.text);
    }
    // A table that declares nothing is written in Windows-1252.
    TextCodePage undeclared;
    std::string bytes;
    EXPECT_TRUE(undeclared.FromUtf8("Città", &bytes));
    EXPECT_EQ(bytes, "Citt\xE0");
    EXPECT_FALSE(undeclared.FromUtf8("Ωμέγα", &bytes));
    EXPECT_EQ(undeclared.Label(), "Windows-1252");
}

TEST(CodePage, TheCpgBesideATable)
{
    const fs::path dir = fs::temp_directory_path() / "codepage_tests";
    // Files left by an interrupted run would break the first check, which needs a table with no
    // ".cpg" beside it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string dbf = (dir / "set.dbf").string();
    TextCodePage page;
    std::string why;
    ASSERT_TRUE(CodePageOfTable(dbf, &page, &why));
    EXPECT_FALSE(page.Declared());
    struct Case {
        const char* file;
        const char* content;
        const char* name;  // null: refused
    };
    // The byte order mark stands in a literal of its own because "\xBF1252" would be read as one
    // long hexadecimal escape.
    const Case cases[] = {
        {"set.cpg", "88592\r\n", "ISO-8859-2"}, {"set.CPG", "  UTF-8  ", "UTF-8"},
        {"set.cpg", "\xEF\xBB\xBF" "1252", "CP1252"}, {"set.cpg", "", ""}, {"set.cpg", "KLINGON-1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Where file names are case-sensitive the two spellings are two files, so both must go or
        // an earlier case could answer for this one.
        for (const char* f : {"set.cpg", "set.CPG"}) fs::remove(dir / f);
        std::ofstream(dir / c.file, std::ios::binary) << c.content;
        why.clear();
        if (c.name) {
            ASSERT_TRUE(CodePageOfTable(dbf, &page, &why)) << why;
            // The same page object serves all the cases, so the empty file also proves that the
            // name CP1252 left by the case before is cleared.
            EXPECT_EQ(page.Name(), c.name);
        } else {
            EXPECT_FALSE(CodePageOfTable(dbf, &page, &why));
            EXPECT_NE(why.find("\"KLINGON-1\""), std::string::npos) << why;
            EXPECT_NE(why.find((dir / c.file).string()), std::string::npos) << why;
        }
    }
    fs::remove_all(dir);
}
