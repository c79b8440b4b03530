/*
 * Checks the free text functions behind the settings format and the SQL building, mostly with
 * tables of input and expected output. Escaping, splitting, line reading and password protection
 * together define how a value survives one line of a settings text. The remaining tests cover
 * telling a query from a table name, quoting names, turning bracketed names into standard quoted
 * ones, and filtering legend codes. The functions are called without a database, and the file
 * reader works on a temporary file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "QzdbLCCS.h"
#include "QzdbText.h"

// CR LF, a lone LF and a lone CR each become one #%$, so the pair has to be taken as a unit or it
// would count twice. Unescaping yields CR LF for every marker, so the round trip normalises
// breaks: "a\rb" comes back as "a\r\nb".
TEST(QzdbText, LineBreaksEscapeAndComeBackAsCrLf)
{
    struct Case {
        const char* text;
        const char* escaped;
        const char* back;
    };
    const Case cases[] = {
        {"select *\r\nfrom t", "select *#%$from t", "select *\r\nfrom t"},
        {"select *\nfrom t", "select *#%$from t", "select *\r\nfrom t"},
        {"a\rb", "a#%$b", "a\r\nb"},
        {"a\r\n\r\nb\n", "a#%$#%$b#%$", "a\r\n\r\nb\r\n"},
        {"no break", "no break", "no break"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QzdbEscapeLines(c.text), c.escaped) << c.text;
        EXPECT_EQ(QzdbUnescapeLines(QzdbEscapeLines(c.text)), c.back) << c.text;
    }
}

// A line feed ends a line and does not separate two, so "a" and "a\n" both give one line. Empty
// lines in between count: "a\n\nb\n" gives "a", "" and "b".
TEST(QzdbText, SettingsTextLinesEndAtLineFeeds)
{
    struct Case {
        const char* text;
        int lines;
    };
    const Case cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"a\n\nb\n", 3}, {"\n", 1}};
    for (const Case& c : cases) {
        CStringArray lines;
        QzdbSplitSettingsText(c.text, lines);
        EXPECT_EQ(lines.GetSize(), c.lines) << '"' << c.text << '"';
    }
}

TEST(QzdbText, SettingsLinesAreReadWholeWithControlsBlanked)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string longLine(3000, 'x');
    // Four lines, each for one rule: a length of 3000, control characters, multi-byte UTF-8, and a
    // last line without a line feed.
    const std::string text = longLine + "\n" + "tab\there\x01\r\n" + "citt\xC3\xA0 \xE2\x82\xAC\n" + "last";
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    CString line;
    ASSERT_TRUE(QzdbReadSettingsLine(f, line));
    EXPECT_EQ(line.str(), longLine);
    ASSERT_TRUE(QzdbReadSettingsLine(f, line));
    // The tab and the \x01 each turn into one blank, while the CR before the line feed is dropped,
    // hence a single trailing blank.
    EXPECT_EQ(line, "tab here ");
    ASSERT_TRUE(QzdbReadSettingsLine(f, line));
    EXPECT_EQ(line, "citt\xC3\xA0 \xE2\x82\xAC");
    ASSERT_TRUE(QzdbReadSettingsLine(f, line));
    EXPECT_EQ(line, "last");
    // The unterminated "last" still counted as a line; only the call after it reports the end.
    EXPECT_FALSE(QzdbReadSettingsLine(f, line));
    std::fclose(f);
}

TEST(QzdbText, ProtectedTextsRoundTripAndForeignOnesAreRefused)
{
    const char* secrets[] = {"s3cret", "p\xC3\xA0ss;word=}", "a"};
    for (const char* s : secrets) {
        const CString hex = QzdbProtectText(s);
        EXPECT_EQ(hex.Find(s), -1);
        // SpanIncluding returns the leading run of listed characters, so equal lengths mean that
        // the whole text is uppercase hex.
        EXPECT_EQ(hex.SpanIncluding("0123456789ABCDEF").GetLength(), hex.GetLength());
        CString back;
        ASSERT_TRUE(QzdbUnprotectText(hex, back)) << s;
        EXPECT_EQ(back, s);
        EXPECT_NE(QzdbProtectText(s), hex) << "a fresh nonce each time";
        // One changed digit fails the check.
        CString tampered = hex;
        // Writes '1' over a '0' and '0' over anything else, so the last digit is sure to differ.
        tampered.SetAt(hex.GetLength() - 1, hex[hex.GetLength() - 1] == '0' ? '1' : '0');
        EXPECT_FALSE(QzdbUnprotectText(tampered, back));
        // back still held the secret from the successful call, so this shows that a refusal clears
        // the output.
        EXPECT_TRUE(back.IsEmpty());
    }
    EXPECT_EQ(QzdbProtectText(""), "");
    // Refused for different reasons: text that is not hex, well-formed hex that was not made by
    // QzdbProtectText, and an odd number of digits.
    const char* foreign[] = {"plainpassword", "01035C372A01624D8CB8AAE05A6B65FFF107E690", "ZZ", "ABC"};
    for (const char* f : foreign) {
        CString back = "x";
        EXPECT_FALSE(QzdbUnprotectText(f, back)) << f;
        EXPECT_TRUE(back.IsEmpty());
    }
}

// Leading blanks and letter case do not matter, but the first word must be exactly "select", ended
// by a blank, a tab, a line break or the end of the text. That is why "Selections" and "selectx
// from t" are not queries.
TEST(QzdbText, SelectionIsAQueryByItsFirstWord)
{
    struct Case {
        const char* selection;
        bool query;
    };
    const Case cases[] = {
        {"  select * from t", true}, {"SELECT\tname FROM t", true}, {"Select\r\n* from t", true},
        {"Selections", false},       {"roads", false},               {"My Table", false},
        {"", false},                 {"selectx from t", false},      {"  Select", true},
    };
    for (const Case& c : cases) EXPECT_EQ(QzdbSelectionIsQuery(c.selection), c.query) << c.selection;
}

TEST(QzdbText, NamesAreQuotedAndBracketsBecomeStandardQuotes)
{
    EXPECT_EQ(QzdbBracketName("My Table"), "[My Table]");
    EXPECT_EQ(QzdbBracketName("a]b"), "[a]]b]");
    EXPECT_EQ(QzdbQuoteName("a\"b"), "\"a\"\"b\"");
    struct Case {
        const char* in;
        const char* out;
    };
    // Only brackets outside quotes are names: [x]]y] stands for x]y, a double quote inside a name
    // is doubled on output, and text in single or double quotes is copied unchanged. A bracket
    // that never closes stays as it is.
    const Case cases[] = {
        {"SELECT [a b], c FROM [My Table]", "SELECT \"a b\", c FROM \"My Table\""},
        {"SELECT * FROM [x]]y] WHERE n = '[not a name]'", "SELECT * FROM \"x]y\" WHERE n = '[not a name]'"},
        {"SELECT * FROM t WHERE n = 'it''s [x]'", "SELECT * FROM t WHERE n = 'it''s [x]'"},
        {"SELECT [q\"uote] FROM \"[kept]\"", "SELECT \"q\"\"uote\" FROM \"[kept]\""},
        {"SELECT [open", "SELECT [open"},
    };
    for (const Case& c : cases) EXPECT_EQ(QzdbBracketsToQuotes(c.in), c.out) << c.in;
}

// Codes starting with 7, 1 or 8 are kept whatever follows. Those starting with 00 are judged by
// four characters, so "0013X" stays, "00050" goes, and "001" is too short to match.
TEST(QzdbText, LegendCodesKeptByTheirPrefix)
{
    struct Case {
        const char* code;
        bool kept;
    };
    const Case cases[] = {
        {"7", true},       {"1A", true},      {"8", true},      {"9", false},     {"0", false},
        {"00050", false},  {"0013X", true},   {"0003", true},   {"0004", true},   {"0006", true},
        {"0007", true},    {"0010", true},    {"0011", true},   {"0014", true},   {"0012", false},
        {"", false},       {"001", false},    {"A1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(QzdbLegendCodeIsKept(c.code), c.kept) << c.code;
}
