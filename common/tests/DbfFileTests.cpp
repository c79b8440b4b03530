/*
 * Checks the DBF reader and writer down to single bytes, in both directions. Tables are made
 * either through the functions under test, with fields defined first, the file then opened for
 * writing, records printed and the handle closed, or by hand as byte strings that can be spoiled
 * one byte at a time. Field conversions are tested on a handle that has no file, directly in its
 * record buffer. Errors are checked by return code, by the code kept in the handle and by the
 * exact line printed on standard output. The last tests exchange tables with the shapelib command
 * line tools.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "DbfFile.h"
#include "FreshFolder.h"
#include "Home.h"

namespace fs = std::filesystem;

namespace {

fs::path freshDir(const char* name) { return vortana::test::FreshHomeFolder("dbf", name); }

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file when the
// function returns.
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Runs a program with its arguments (no shell) and gives its standard output.
std::string run(const std::vector<std::string>& args, int* status = nullptr)
{
    int fds[2];
    // On this path status is not touched, which is why callers that check it start from -1.
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        // execvp wants a null-terminated array of non-const pointers. The strings belong to args,
        // which outlives the call. No shell is involved, so blanks and quotes in an argument need
        // no escaping.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's copy of the write end had to be closed first, or the read loop would never see
    // the end of the output.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // This is the raw wait status, not the exit code; 0 means a normal exit with code 0. A program
    // that cannot be started ends with code 127.
    if (status) *status = st;
    return out;
}

struct FieldDef {
    const char* name;
    char type;
    int width;
    int dec;
};

// Defines the fields on a fresh handle, as a writer of a new table does.
void define(dbf_file& f, const std::vector<FieldDef>& defs)
{
    // The sum of the widths goes to DBFALLOC, which must come before any DBFLDSET. Fields are
    // numbered from 1, because entry 0 is the deletion flag.
    int sum = 0;
    for (auto& d : defs) sum += d.width;
    // An ASSERT that fails here leaves only this helper; the calling test goes on.
    ASSERT_NE(DBFALLOC(&f, static_cast<int>(defs.size()), sum), nullptr);
    for (size_t i = 0; i < defs.size(); ++i)
        ASSERT_EQ(DBFLDSET(&f, static_cast<int>(i) + 1, defs[i].name, defs[i].type, defs[i].width, defs[i].dec), 0);
}

// A minimal valid table, made byte by byte, to be spoiled by the bad-input tests.
std::string handMadeTable()
{
    // The result is 76 bytes: a 32-byte header, one 32-byte descriptor, the carriage return at 64,
    // records at 65 and 70, and the end mark at 75. The bad-input tests rely on these offsets.
    std::string h(32, '\0');
    h[0] = 0x03;
    // Bytes 1 to 3 are the date of the last change, with the year counted from 1900.
    h[1] = 124;
    h[2] = 5;
    h[3] = 17;
    h[4] = 2;         // two records
    h[8] = 65;        // header length 32 * 2 + 1
    h[10] = 1 + 4;    // record length
    std::string d(32, '\0');
    std::memcpy(d.data(), "CODE", 4);
    d[11] = 'C';
    d[16] = 4;
    // The first record is live and the second carries '*' in its flag byte, so it is deleted.
    return h + d + "\x0D" + " ab1 " + "*cd2 " + "\x1A";
}

}  // namespace

TEST(DbfFile, NewTableHeaderIsByteExact)
{
    auto dir = freshDir("layout");
    auto path = (dir / "parcels.dbf").string();
    dbf_file f;
    define(f, {{"NAME", 'C', 30, 0}, {"AREA", 'N', 20, 8}});
    // One flag byte and the widths 30 and 20 make 51. The header is 32 * 3 + 1 = 97, and both are
    // known before a file is opened.
    ASSERT_EQ(f.record_length, 51);
    ASSERT_EQ(f.header_length, 97);
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    ASSERT_EQ(DBFCLOSE(&f), 0);

    const std::string b = slurp(path);
    // Without records the file is just the header and the end mark.
    ASSERT_EQ(b.size(), 98u);
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    // Bytes not set below must be zero, among them the record count and the high bytes of both
    // lengths.
    std::string want(32, '\0');
    want[0] = 0x03;
    want[1] = static_cast<char>(tmv.tm_year);
    want[2] = static_cast<char>(tmv.tm_mon + 1);
    want[3] = static_cast<char>(tmv.tm_mday);
    want[8] = 97;
    want[10] = 51;
    // Builds one 32-byte descriptor: the name padded with zeros, then type, width and decimals at
    // 11, 16 and 17. Byte 20 is the reserved[2] that DBFALLOC sets to 1.
    auto desc = [](const char* name, char type, int width, int dec) {
        std::string d(32, '\0');
        std::memcpy(d.data(), name, std::strlen(name));
        d[11] = type;
        d[16] = static_cast<char>(width);
        d[17] = static_cast<char>(dec);
        d[20] = 1;
        return d;
    };
    want += desc("NAME", 'C', 30, 0) + desc("AREA", 'N', 20, 8) + "\x0D\x1A";
    EXPECT_EQ(b, want);
}

TEST(DbfFile, RecordsAndEndMarkAfterClose)
{
    auto dir = freshDir("records");
    auto path = (dir / "t.dbf").string();
    dbf_file f;
    define(f, {{"NAME", 'C', 6, 0}, {"AREA", 'N', 8, 2}, {"OK", 'L', 1, 0}, {"DAY", 'D', 8, 0}});
    // A null input name means the same as an empty one: the handle is opened for writing.
    ASSERT_NE(DBFOPEN(&f, nullptr, path.c_str()), nullptr);
    EXPECT_EQ(DBPRINTF(&f, 1, "Roma", 12.5, 'T', "20240131"), 0);
    // The second decimal is rounded, so -3.256 is stored as -3.26, and a logical 0 becomes F.
    EXPECT_EQ(DBPRINTF(&f, 1, "Milano", -3.256, 0, "19991231"), 0);
    // With the 0 switch all values are text set to the left, even in the number field, and short
    // ones are padded with blanks.
    EXPECT_EQ(DBPRINTF(&f, 0, "Bari", "7", "?", "2000"), 0);
    ASSERT_EQ(DBFCLOSE(&f), 0);

    const std::string b = slurp(path);
    // The header takes 161 bytes and a record 24, so with three records and the end mark the file
    // has 161 + 72 + 1 = 234 bytes.
    const int hl = 32 * 5 + 1, rl = 1 + 6 + 8 + 1 + 8;
    ASSERT_EQ(b.size(), static_cast<size_t>(hl + 3 * rl + 1));
    EXPECT_EQ(static_cast<unsigned char>(b[4]), 3);  // record count
    EXPECT_EQ(b.substr(hl, 3 * rl),
              std::string(" Roma     12.50T20240131") + " Milano   -3.26F19991231" + " Bari  7       ?2000    ");
    EXPECT_EQ(b.back(), '\x1A');

    // Read back, typed and untyped, sequentially and by record number.
    ASSERT_NE(DBFOPEN(&f, path.c_str(), ""), nullptr);
    EXPECT_EQ(f.records, 3u);
    EXPECT_EQ(f.fields, 4);
    // Text buffers need the field's width plus one byte for the terminator. The padding blanks are
    // not trimmed on reading.
    char name[7], day[9], ok = 0;
    double area = 0;
    EXPECT_EQ(DBSCANF(&f, 1, name, &area, &ok, day), 4);
    EXPECT_STREQ(name, "Roma  ");
    EXPECT_DOUBLE_EQ(area, 12.5);
    // A typed read turns the stored T into '1', so callers need not know which letters mean true.
    EXPECT_EQ(ok, '1');
    EXPECT_STREQ(day, "20240131");
    // Record numbers start at 0. DBFSEEK only moves the position, DBFNEXTR loads the record, and
    // DBFGETFLD reads from what was loaded.
    ASSERT_EQ(DBFSEEK(&f, 2), 0);
    ASSERT_EQ(DBFNEXTR(&f), 0);
    char areaText[9];
    DBFGETFLD(&f, 0, 2, areaText);
    EXPECT_STREQ(areaText, "7       ");
    area = -1;
    DBFGETFLD(&f, 1, 2, &area);
    // Typed reading accepts a number set to the left, so records written as text can still be read
    // as numbers.
    EXPECT_DOUBLE_EQ(area, 7);
    ASSERT_EQ(DBFSEEK(&f, 1), 0);
    ASSERT_EQ(DBFNEXTR(&f), 0);
    DBFGETFLD(&f, 1, 2, &area);
    // The rounding done on writing is lasting; the third decimal of -3.256 cannot be recovered.
    EXPECT_DOUBLE_EQ(area, -3.26);

    // Past the last record: -1 and no message.
    testing::internal::CaptureStdout();
    EXPECT_EQ(DBFSEEK(&f, 3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(DBFSEEK(&f, 2), 0);
    ASSERT_EQ(DBFNEXTR(&f), 0);
    testing::internal::CaptureStdout();
    // After the last record has been read, the next read returns error 10 itself and prints it,
    // unlike the quiet -1 from a seek past the end.
    EXPECT_EQ(DBFNEXTR(&f), 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n*** DBF error 10 - DBFNEXTR: read error\n");
    EXPECT_EQ(DBFCLOSE(&f), 0);
}

TEST(DbfFile, PutFieldForms)
{
    struct Case {
        const char* what;
        char type;
        int width, dec;
        int typed;
        double number;       // typed numeric value
        const char* text;    // untyped or text value
        const char* stored;
        int rc;
    };
    const double nan = std::nan("");
    // The number is printed with its full decimals and loses them one by one until it fits.
    // 123456.789 with four decimals takes 11 characters in a field of 10, so three are kept.
    // Eleven digits before the point cannot fit at all, so the field is filled with asterisks and
    // error 26 is returned.
    const Case cases[] = {
        {"N10.0 rounds half up the printed way", 'N', 10, 0, 1, 1234.6, nullptr, "      1235", 0},
        {"N20.8 keeps its decimals", 'N', 20, 8, 1, 1234.5678, nullptr, "       1234.56780000", 0},
        {"negative", 'N', 8, 2, 1, -12.345, nullptr, "  -12.35", 0},
        {"too wide drops decimals", 'N', 10, 4, 1, 123456.789, nullptr, "123456.789", 0},
        {"too wide drops all decimals", 'N', 10, 4, 1, 123456789.7, nullptr, " 123456790", 0},
        {"integer part too wide", 'N', 10, 0, 1, 12345678901.0, nullptr, "**********", 26},
        {"F prints five decimals", 'F', 12, 0, 1, 3.25, nullptr, "     3.25000", 0},
        {"F too wide drops decimals", 'F', 6, 0, 1, 1234.5, nullptr, "1234.5", 0},
        {"not a number stays blank", 'N', 6, 0, 1, nan, nullptr, "      ", 0},
        {"C cut to width", 'C', 5, 0, 0, 0, "abcdefg", "abcde", 0},
        {"C padded", 'C', 5, 0, 0, 0, "ab", "ab   ", 0},
        {"C typed is still text", 'C', 5, 0, 1, 0, "xy", "xy   ", 0},
        {"D is text", 'D', 8, 0, 1, 0, "20000101", "20000101", 0},
        {"N untyped is text to the left", 'N', 6, 0, 0, 0, "12", "12    ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dbf_file f;
        define(f, {{"X", c.type, c.width, c.dec}});
        // Fills the buffer with a character no case stores, so any byte of the field that was not
        // written would show up.
        std::memset(f.record, '#', static_cast<size_t>(f.record_length));
        testing::internal::CaptureStdout();
        // A typed number is passed by its address and text as a plain string; which one a case
        // uses depends on its text pointer being set.
        int rc = c.text ? DBFPUTFLD(&f, c.typed, 1, c.text) : DBFPUTFLD(&f, c.typed, 1, &c.number);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc);
        // The field starts at byte 1, after the deletion flag.
        EXPECT_EQ(std::string(f.record + 1, static_cast<size_t>(c.width)), c.stored);
        EXPECT_EQ(out, c.rc ? "\n*** DBF error 26 - DBPRINTF: error forming record\n" : "");
        // No file was opened, so the handle is freed and not closed.
        DBFFREE(&f);
    }
}

TEST(DbfFile, TooWideNumberRefusesTheRecord)
{
    auto dir = freshDir("toowide");
    auto path = (dir / "t.dbf").string();
    dbf_file f;
    define(f, {{"N", 'N', 4, 0}});
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    EXPECT_EQ(DBPRINTF(&f, 1, 12.0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DBPRINTF(&f, 1, 123456.0), 26);
    testing::internal::GetCapturedStdout();
    // The code stays in the handle after the call has returned, and closing still succeeds.
    EXPECT_EQ(f.error, 26);
    EXPECT_EQ(DBFCLOSE(&f), 0);
    const std::string b = slurp(path);
    // The data starts at 32 * 2 + 1 = 65: a blank flag, then 12 set to the right in four bytes.
    EXPECT_EQ(b.substr(65), "   12\x1A");  // only the record that fitted
}

TEST(DbfFile, TypedGetForms)
{
    struct Case {
        char type;
        int width, dec;
        const char* stored;
        char fill;
        char wantChar;       // for '*' and L
        double wantNumber;   // for N and F; 99 means "left as it was"
        uint32_t wantBlock;  // for M
    };
    // A logical that is neither true nor false gives the handle's fill character. A blank or
    // starred number leaves the destination alone, which shows here as 99, whereas a blank memo
    // field does store a block number of 0.
    const Case cases[] = {
        {'L', 1, 0, "y", 0, '1', 0, 0},
        {'L', 1, 0, "T", 0, '1', 0, 0},
        {'L', 1, 0, "n", 0, '0', 0, 0},
        {'L', 1, 0, "F", 0, '0', 0, 0},
        {'L', 1, 0, "?", 0, 0, 0, 0},
        {'L', 1, 0, "?", '?', '?', 0, 0},
        {'L', 1, 0, " ", 'x', 'x', 0, 0},
        {'N', 6, 0, "    12", 0, 0, 12, 0},
        {'N', 8, 3, "  -1.250", 0, 0, -1.25, 0},
        {'N', 6, 0, "      ", 0, 0, 99, 0},
        {'N', 6, 0, "******", 0, 0, 99, 0},
        {'N', 6, 0, "+3.5  ", 0, 0, 3.5, 0},
        {'F', 9, 0, "1.5e3    ", 0, 0, 1500, 0},
        {'M', 10, 0, "       123", 0, 0, 0, 123},
        {'M', 10, 0, "          ", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " '" + c.stored + "'");
        dbf_file f;
        define(f, {{"X", c.type, c.width, c.dec}});
        // Copies exactly the field's width, so the stored text of each case must be at least that
        // long.
        std::memcpy(f.record + 1, c.stored, static_cast<size_t>(c.width));
        f.fill = c.fill;
        if (c.type == 'L') {
            // Starts from a letter that no case expects, so a read that stores nothing is noticed.
            char out = 'z';
            EXPECT_EQ(DBFGETFLD(&f, 1, 1, &out), 0);
            EXPECT_EQ(out, c.wantChar);
        } else if (c.type == 'M') {
            uint32_t block = 77;
            DBFGETFLD(&f, 1, 1, &block);
            EXPECT_EQ(block, c.wantBlock);
        } else {
            double v = 99;
            DBFGETFLD(&f, 1, 1, &v);
            EXPECT_DOUBLE_EQ(v, c.wantNumber);
        }
        DBFFREE(&f);
    }
}

TEST(DbfFile, FieldDefinitionRules)
{
    dbf_file f;
    ASSERT_NE(DBFALLOC(&f, 3, 0), nullptr);
    // The same as 32 * 4 + 1: the main header, three descriptors and the carriage return.
    EXPECT_EQ(f.header_length, 32 * 3 + 33);
    EXPECT_EQ(f.record_length, 1);
    // Entry 0 describes the deletion flag as if it were a field, which is why DBFGETFLD and
    // DBSCANF can hand it out.
    EXPECT_STREQ(f.fld_des[0]->name, "deleted?");
    EXPECT_EQ(f.fld_des[0]->type, '*');
    EXPECT_STREQ(f.fld_des[0]->format, "%c");
    // Until DBFLDSET names it, a field carries this placeholder.
    EXPECT_STREQ(f.fld_des[1]->name, "***NULL***");
    EXPECT_EQ(f.fld_des[1]->reserved[2], 1);

    EXPECT_EQ(DBFLDSET(&f, 1, "LONGERNAME12", 'C', 10, 0), 0);
    EXPECT_STREQ(f.fld_des[1]->name, "LONGERNAME");
    EXPECT_EQ(DBFLDSET(&f, 2, "AREA", 'N', 20, 8), 0);
    EXPECT_EQ(DBFLDSET(&f, 3, "DAY", 'D', 8, 0), 0);
    EXPECT_STREQ(f.fld_des[1]->format, "%-10s");
    EXPECT_STREQ(f.fld_des[2]->format, "%20.8lf");
    EXPECT_STREQ(f.fld_des[3]->format, "%-8s");
    // One flag byte and widths of 10, 20 and 8. The third field starts after the flag and the
    // first two, at 1 + 10 + 20 = 31.
    EXPECT_EQ(f.record_length, 39);
    EXPECT_EQ(f.fld_des[3]->offset, 31);

    // A wider first field moves the later ones; empty name, zero type and
    // negative numbers leave those properties alone.
    EXPECT_EQ(DBFLDSET(&f, 1, "", 0, 12, -1), 0);
    EXPECT_STREQ(f.fld_des[1]->name, "LONGERNAME");
    EXPECT_EQ(f.fld_des[1]->type, 'C');
    // Two more bytes in the first field lengthen the record from 39 to 41 and push the later
    // offsets from 11 to 13 and from 31 to 33.
    EXPECT_EQ(f.record_length, 41);
    EXPECT_EQ(f.fld_des[2]->offset, 13);
    EXPECT_EQ(f.fld_des[3]->offset, 33);

    // Decimals of a number field, N or F, are kept silently (F still prints
    // with five); on any other type they are error 9 and ignored, the field
    // still defined.
    struct DecimalsCase {
        char type;
        int decimals;
        bool kept;
        const char* format;
    };
    const DecimalsCase decimalsCases[] = {
        {'F', 3, true, "%12.5lf"}, {'N', 4, true, "%12.4lf"}, {'C', 2, false, "%-12s"},
        {'D', 1, false, "%-12s"},  {'L', 1, false, "%c"},     {'M', 3, false, "%-12s"},
    };
    for (const DecimalsCase& c : decimalsCases) {
        SCOPED_TRACE(std::string(1, c.type));
        testing::internal::CaptureStdout();
        EXPECT_EQ(DBFLDSET(&f, 3, "X3", c.type, 12, c.decimals), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.kept ? "" : "\n*** DBF error 9 - DBFLDSET: dec_pos not valid for field, ignored\n");
        // For F the three decimals are kept here although the print format still uses five, so
        // dec_pos and the format can differ.
        EXPECT_EQ(f.fld_des[3]->dec_pos, c.kept ? c.decimals : 0);
        EXPECT_STREQ(f.fld_des[3]->format, c.format);
        EXPECT_EQ(f.fld_des[3]->type, c.type);
        // Sets the decimals back to 0 while the empty name, zero type and negative width leave the
        // rest as it is.
        DBFLDSET(&f, 3, "", 0, -1, 0);
    }

    testing::internal::CaptureStdout();
    // With three fields the valid numbers are 1 to 3. Number 0 exists as the deletion flag but
    // cannot be redefined.
    EXPECT_EQ(DBFLDSET(&f, 4, "X", 'C', 1, 0), 8);
    EXPECT_EQ(DBFLDSET(&f, 0, "X", 'C', 1, 0), 8);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.error, 8);
    DBFFREE(&f);

    testing::internal::CaptureStdout();
    // With no handle to keep the code in, the error shows only in the null result and the printed
    // line.
    EXPECT_EQ(DBFALLOC(nullptr, 1, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n*** DBF error 1 - DBFALLOC: allocation error dbf_file\n");
}

TEST(DbfFile, ErrorTexts)
{
    EXPECT_STREQ(dbfer(1), "DBFALLOC: allocation error dbf_file");
    EXPECT_STREQ(dbfer(12), "DBFOPEN: error in copy");
    EXPECT_STREQ(dbfer(20), "DBFRHDR: no <CR> after header");
    EXPECT_STREQ(dbfer(21), "DBFRHDR seek error, end of header");
    EXPECT_STREQ(dbfer(27), "DBPRINTF: error writing record");
    // 0 and 28 lie just outside the known codes and get a fixed text, not a null pointer, so the
    // result can be printed as it is.
    EXPECT_STREQ(dbfer(0), "dbfer: invalid error value");
    EXPECT_STREQ(dbfer(28), "dbfer: invalid error value");
    testing::internal::CaptureStdout();
    // DBFERROR prints the message and returns the code it was given, so a function can report and
    // return in one statement.
    EXPECT_EQ(DBFERROR(22), 22);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n*** DBF error 22 - DBFSEEK: Seek past EOF on Input file\n");
}

TEST(DbfFile, BadHeadersGiveTheirErrorAndLeaveTheFile)
{
    auto dir = freshDir("bad");
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    std::string good = handMadeTable();
    std::string v83 = good;
    v83[0] = static_cast<char>(0x83);
    std::string v30 = good;
    v30[0] = 0x30;
    std::string longer = good;
    // The one field of width 4 and the flag make 5, so a header that claims 6 contradicts its own
    // descriptors.
    longer[10] = 6;
    std::string noCr = good;
    noCr[64] = ' ';
    std::string fDecimals = good;
    fDecimals[32 + 11] = 'F';
    fDecimals[32 + 17] = 3;
    std::string cDecimals = good;
    cDecimals[32 + 17] = 3;
    // The cut lengths end the file inside the header at 20, inside the descriptor at 50 and just
    // before the carriage return at 64. All three are read errors, while a wrong byte at 64 has a
    // code of its own.
    const Case cases[] = {
        {"valid", good, 0},
        {"version 0x83", v83, 0},
        {"version 0x30", v30, 17},
        {"record length one more", longer, 19},
        {"no carriage return", noCr, 20},
        {"short header", good.substr(0, 20), 16},
        {"short descriptor", good.substr(0, 50), 16},
        {"no terminator byte", good.substr(0, 64), 16},
        {"empty file", std::string(), 16},
        {"F with decimals opens", fDecimals, 0},
        {"C with decimals opens", cDecimals, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = (dir / ("t" + std::to_string(n++) + ".dbf")).string();
        spit(path, c.bytes);
        dbf_file f;
        testing::internal::CaptureStdout();
        dbf_file* h = DBFOPEN(&f, path.c_str(), "");
        std::string out = testing::internal::GetCapturedStdout();
        if (c.code) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(f.error, c.code);
            EXPECT_EQ(out, "\n*** DBF error " + std::to_string(c.code) + " - " + dbfer(c.code) + "\n");
            // A refused open must not keep the file open, although the handle itself still has to
            // be freed.
            EXPECT_EQ(f.fp, nullptr);
        } else {
            ASSERT_EQ(h, &f);
            // Decimals only a number field may carry: reported, and not kept.
            const bool invalid = c.bytes == cDecimals;
            EXPECT_EQ(out, invalid ? "\n*** DBF error 9 - DBFLDSET: dec_pos not valid for field, ignored\n" : "");
            EXPECT_EQ(f.fld_des[1]->dec_pos, c.bytes == fDecimals ? 3 : 0);
            EXPECT_EQ(f.records, 2u);
            EXPECT_EQ(f.version, static_cast<unsigned char>(c.bytes[0]));
            EXPECT_EQ(DBFCLOSE(&f), 0);
        }
        // Runs after a refused open and after DBFCLOSE alike, so it has to cope with a handle in
        // either state.
        DBFFREE(&f);
        EXPECT_EQ(slurp(path), c.bytes);
    }

    dbf_file f;
    testing::internal::CaptureStdout();
    // With neither an input nor an output name there is nothing to open, error 11. A file that
    // cannot be opened is 13.
    EXPECT_EQ(DBFOPEN(&f, "", ""), nullptr);
    EXPECT_EQ(f.error, 11);
    EXPECT_EQ(DBFOPEN(&f, (dir / "missing.dbf").c_str(), nullptr), nullptr);
    EXPECT_EQ(f.error, 13);
    testing::internal::GetCapturedStdout();
}

TEST(DbfFile, ShortRecordsAndDeletedOnes)
{
    auto dir = freshDir("short");
    auto path = (dir / "t.dbf").string();
    std::string bytes = handMadeTable();
    // Keeps the header, the whole first record and three of the five bytes of the second, while
    // the header still promises two records.
    spit(path, bytes.substr(0, 65 + 5 + 3));  // the second record is cut
    dbf_file f;
    ASSERT_NE(DBFOPEN(&f, path.c_str(), ""), nullptr);
    char code[5];
    EXPECT_EQ(DBSCANF(&f, 0, code), 1);
    EXPECT_STREQ(code, "ab1 ");
    testing::internal::CaptureStdout();
    // DBSCANF gives -1 where DBFNEXTR would return the code, since a positive result is its number
    // of fields.
    EXPECT_EQ(DBSCANF(&f, 0, code), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n*** DBF error 10 - DBFNEXTR: read error\n");
    DBFCLOSE(&f);

    // The skip switch passes over deleted records and hands the flag first.
    spit(path, bytes);
    ASSERT_NE(DBFOPEN(&f, path.c_str(), ""), nullptr);
    char flag = 5;
    EXPECT_EQ(DBSCANF(&f, 1, code), 1);
    EXPECT_STREQ(code, "ab1 ");
    // Without the switch a deleted record is returned like any other, with nothing to show that it
    // is deleted.
    EXPECT_EQ(DBSCANF(&f, 1, code), 1);
    EXPECT_STREQ(code, "cd2 ");
    ASSERT_EQ(DBFSEEK(&f, 0), 0);
    f.skip_deleted = 1;
    // The flag takes the first destination and is counted, so the result is 2. Calls written for
    // the other setting would put values in the wrong places.
    EXPECT_EQ(DBSCANF(&f, 1, &flag, code), 2);
    EXPECT_EQ(flag, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DBSCANF(&f, 1, &flag, code), -1);
    testing::internal::GetCapturedStdout();
    // DBFNEXTR loads the deleted record although skip_deleted is still set, so the skipping
    // belongs to DBSCANF. Read typed, field 0 gives 1 for '*'.
    ASSERT_EQ(DBFSEEK(&f, 1), 0);
    ASSERT_EQ(DBFNEXTR(&f), 0);
    DBFGETFLD(&f, 1, 0, &flag);
    EXPECT_EQ(flag, 1);
    DBFCLOSE(&f);
}

TEST(DbfFile, WritingReplacesTheOldTableOnlyWhenComplete)
{
    auto dir = freshDir("replace");
    auto path = (dir / "t.dbf").string();
    const std::string old = handMadeTable();
    spit(path, old);
    dbf_file f;
    define(f, {{"ID", 'N', 5, 0}});
    // The handle was closed over nothing yet: opening an existing path for writing leaves that
    // file in place until DBFCLOSE.
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    EXPECT_EQ(DBPRINTF(&f, 1, 1.0), 0);
    EXPECT_EQ(slurp(path), old);  // still the old table while writing
    ASSERT_EQ(DBFCLOSE(&f), 0);
    EXPECT_EQ(slurp(path).substr(65), "     1\x1A");
    // No temporary sibling is left behind.
    int files = 0;
    // Counts the regular files in the folder; the finished table must be the only one.
    for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // Writing into a folder that does not exist fails with 13.
    define(f, {{"ID", 'N', 5, 0}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(DBFOPEN(&f, "", (dir / "no" / "t.dbf").c_str()), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.error, 13);
    // The open failed, so there is nothing to close, but the fields allocated by define still have
    // to be freed.
    DBFFREE(&f);
}

TEST(DbfFile, SeekInWriteModeRewritesARecord)
{
    auto dir = freshDir("seekw");
    auto path = (dir / "t.dbf").string();
    dbf_file f;
    define(f, {{"ID", 'N', 3, 0}});
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    for (double v : {1.0, 2.0, 3.0}) ASSERT_EQ(DBPRINTF(&f, 1, v), 0);
    ASSERT_EQ(DBFSEEK(&f, 1), 0);
    // Overwrites the second record in place and leaves the position at 2, short of the three
    // records in the file.
    ASSERT_EQ(DBPRINTF(&f, 1, 9.0), 0);
    ASSERT_EQ(DBFSEEK(&f, 3), 0);  // back to the end: the count follows the position
    ASSERT_EQ(DBFCLOSE(&f), 0);
    EXPECT_EQ(slurp(path).substr(4, 1), "\x03");
    EXPECT_EQ(slurp(path).substr(65), "   1   9   3\x1A");
}

TEST(DbfFile, TableLevelHelpers)
{
    auto dir = freshDir("helpers");
    auto path = (dir / "t.dbf").string();
    dbf_file f;
    // Two fields share the name N9, the second 20 wide, so the lookup below shows that the first
    // match decides.
    define(f, {{"N9", 'N', 9, 0}, {"N10", 'N', 10, 0}, {"N92", 'N', 9, 2}, {"C9", 'C', 9, 0},
               {"Citt\xE0", 'C', 4, 0}, {"N9", 'N', 20, 0}});
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    ASSERT_EQ(DBFCLOSE(&f), 0);

    CStringArray names;
    // A leftover entry proves that the list is emptied before it is filled.
    names.Add("stale");
    ASSERT_EQ(DBF_GetFieldNames(path.c_str(), &names), 1);
    ASSERT_EQ(names.GetSize(), 6);
    EXPECT_EQ(names[0], "N9");
    EXPECT_EQ(names[4], "Città");  // Windows-1252 in the file, UTF-8 here

    struct Case {
        const char* name;
        int want;
    };
    // A field counts as integer when it is numeric, has no decimals and is at most nine wide, so a
    // width of ten is already refused. Names match in any case, and an unknown name gives 0 like
    // an unsuitable field.
    for (const Case& c : {Case{"N9", 1}, Case{"n9", 1}, Case{"N10", 0}, Case{"N92", 0}, Case{"C9", 0},
                          Case{"NONE", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DBF_IsIntegerField(path.c_str(), c.name), c.want);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(DBF_GetFieldNames((dir / "none.dbf").c_str(), &names), 0);
    EXPECT_EQ(DBF_IsIntegerField((dir / "none.dbf").c_str(), "N9"), 0);
    testing::internal::GetCapturedStdout();
    // The list is emptied even when the file cannot be opened, so old names cannot pass for the
    // result.
    EXPECT_EQ(names.GetSize(), 0);
}

TEST(DbfFile, Dates)
{
    struct Case {
        const char* text;
        int rc, y, m, d;
    };
    // The parts are stored as they are read and parsing stops at the first bad one: the year 2100
    // leaves month and day at 0, and a month of 13 is stored but the day is not. Outputs are
    // therefore meaningful only when the result is 0.
    for (const Case& c : {Case{"20991231", 0, 2099, 12, 31}, Case{"21000101", -1, 2100, 0, 0},
                          Case{"20001301", -1, 2000, 13, 0}, Case{"20000132", -1, 2000, 1, 32},
                          Case{"19700101", 0, 1970, 1, 1}}) {
        SCOPED_TRACE(c.text);
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(DBF_ParseDate(c.text, &y, &m, &d), c.rc);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
    struct Day {
        const char* text;
        long day;
    };
    // Day 0 is 30 December 1899. From there 1 January 1900 is day 2 and 1 March is day 61, as 1900
    // had no leap day. Earlier dates are negative, so -1 is a valid day and not an error mark.
    for (const Day& c : {Day{"20000101", 36526}, Day{"18991230", 0}, Day{"18991229", -1}, Day{"19000301", 61},
                         Day{"20240229", 45351}, Day{"19700101", 25569}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DBF_TextToDay(c.text), c.day);
        // The text comes back with a newline at its end, which callers have to expect.
        EXPECT_EQ(std::string(DBF_DayToText(c.day)), std::string(c.text) + "\n");
    }
    // Times stand for noon, 43200 seconds into the day. For the second date, 36526 - 25569 = 10957
    // days of 86400 seconds plus 43200 give 946728000.
    EXPECT_EQ(DBF_TextToTime("19700101"), 43200);
    EXPECT_EQ(DBF_TextToTime("20000101"), 946728000);
}

// Files written here are read by the shapefile tools, and the other way round.
TEST(DbfFile, ShapelibReadsOurTables)
{
    auto dir = freshDir("toshapelib");
    auto path = (dir / "ours.dbf").string();
    dbf_file f;
    define(f, {{"NAME", 'C', 12, 0}, {"AREA", 'N', 12, 3}, {"ID", 'N', 6, 0}});
    ASSERT_NE(DBFOPEN(&f, "", path.c_str()), nullptr);
    ASSERT_EQ(DBPRINTF(&f, 1, "Roma", 1285.3126, 1.0), 0);
    // The name has 13 characters and the field 12, so the last letter is lost, as the dump below
    // shows.
    ASSERT_EQ(DBPRINTF(&f, 1, "Porto 'Ercole", -0.5, 2.0), 0);
    ASSERT_EQ(DBPRINTF(&f, 1, "", 0.0, 3.0), 0);
    ASSERT_EQ(DBFCLOSE(&f), 0);

    int status = -1;
    const std::string header = run({"dbfdump", "-h", path}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(header.find("Field 0: Type=C/String, Title=`NAME', Width=12, Decimals=0"), std::string::npos);
    // The tool derives its own types from the decimals: three make AREA a double and none makes ID
    // an integer.
    EXPECT_NE(header.find("Field 1: Type=N/Double, Title=`AREA', Width=12, Decimals=3"), std::string::npos);
    EXPECT_NE(header.find("Field 2: Type=N/Integer, Title=`ID', Width=6, Decimals=0"), std::string::npos);
    const std::string rows = run({"dbfdump", "-m", path});
    EXPECT_NE(rows.find("Record: 0\nNAME: Roma        \nAREA:     1285.313\nID:      1\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("NAME: Porto 'Ercol\nAREA:       -0.500\n"), std::string::npos) << rows;
    // An empty name is stored as blanks, which the tool reports as null.
    EXPECT_NE(rows.find("Record: 2\nNAME: (NULL)      \n"), std::string::npos) << rows;
    // Records are numbered from 0, so a fourth one would mean a wrong count or a misread end mark.
    EXPECT_EQ(rows.find("Record: 3"), std::string::npos);
}

TEST(DbfFile, WeReadShapelibTables)
{
    auto dir = freshDir("fromshapelib");
    auto path = (dir / "theirs.dbf").string();
    int status = -1;
    // A text column takes a name and a width, a numeric one also its decimals.
    run({"dbfcreate", path, "-s", "NAME", "20", "-n", "AREA", "15", "4", "-n", "CODE", "8", "0"}, &status);
    ASSERT_EQ(status, 0);
    run({"dbfadd", path, "Lago di Garda", "369.9800", "17"});
    // Empty arguments make the tool write nulls: blanks for the text and asterisks for the
    // numbers.
    run({"dbfadd", path, "", "", ""});
    run({"dbfadd", path, "Iseo", "-65.3", "-4"});

    dbf_file f;
    ASSERT_NE(DBFOPEN(&f, path.c_str(), nullptr), nullptr);
    // Also shows that the three dbfadd runs worked, as their status is not asked for.
    ASSERT_EQ(f.records, 3u);
    ASSERT_EQ(f.fields, 3);
    EXPECT_STREQ(f.fld_des[2]->name, "AREA");
    EXPECT_EQ(f.fld_des[2]->dec_pos, 4);
    EXPECT_EQ(f.header_length, 32 * 4 + 1);
    char name[21];
    double area = 0, code = 0;
    EXPECT_EQ(DBSCANF(&f, 1, name, &area, &code), 3);
    EXPECT_STREQ(name, "Lago di Garda       ");
    EXPECT_DOUBLE_EQ(area, 369.98);
    EXPECT_DOUBLE_EQ(code, 17);
    area = code = 1234;  // a null number (asterisks) leaves the destination as it was
    // Null fields still count, so the result is 3 and does not reveal which destinations were
    // filled.
    EXPECT_EQ(DBSCANF(&f, 1, name, &area, &code), 3);
    EXPECT_STREQ(name, "                    ");
    EXPECT_DOUBLE_EQ(area, 1234);
    EXPECT_DOUBLE_EQ(code, 1234);
    EXPECT_EQ(DBSCANF(&f, 1, name, &area, &code), 3);
    EXPECT_DOUBLE_EQ(area, -65.3);
    EXPECT_DOUBLE_EQ(code, -4);
    EXPECT_EQ(DBFCLOSE(&f), 0);
}
