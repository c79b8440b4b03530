// The annotation file reader and grid of ANT2SQL on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AnnotationGrid.h"
#include "../../tests/OrxTestSupport.h"

namespace fs = std::filesystem;

namespace {

template <class T>
void Put(std::string& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The record layout written out by hand.
std::string Layout(const std::string& text, std::vector<double> d, std::vector<uint32_t> u, double v12,
                   const std::string& text2)
{
    std::string out;
    if (!text.empty()) {
        Put<int32_t>(out, int32_t(text.size()));
        out += text;
    }
    for (double v : d) Put(out, v);
    for (uint32_t v : u) Put(out, v);
    Put(out, v12);
    if (!text2.empty()) {
        Put<int32_t>(out, int32_t(text2.size()));
        out += text2;
    }
    return out;
}

class AnnotationFile : public ::testing::Test {
protected:
    void SetUp() override { dir = orxtest::FreshDir("antgrid"); }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& content)
    {
        const std::string path = (dir / "in.ant").string();
        orxtest::WriteBytes(path, content);
        return path;
    }
    fs::path dir;
};

}  // namespace

TEST(AnnotationExtent, SizeWidensAcrossTheLine)
{
    AnnotationExtent e = AnnotationExtentOf(0, 0, 10, 0, 0);
    EXPECT_EQ(e.xmin, 0);
    EXPECT_EQ(e.xmax, 10);
    EXPECT_EQ(e.ymin, 0);
    EXPECT_EQ(e.ymax, 0);
    e = AnnotationExtentOf(0, 0, 10, 0, 3);
    EXPECT_NEAR(e.xmin, 0, 1e-12);
    EXPECT_NEAR(e.xmax, 10, 1e-12);
    EXPECT_NEAR(e.ymin, -2, 1e-12);
    EXPECT_NEAR(e.ymax, 3, 1e-12);
    // A vertical line upwards: its left is towards negative x.
    e = AnnotationExtentOf(0, 0, 0, 10, 3);
    EXPECT_NEAR(e.xmin, -3, 1e-12);
    EXPECT_NEAR(e.xmax, 2, 1e-12);
}

TEST_F(AnnotationFile, RecordsLayoutAndLineRules)
{
    const std::string longText(1500, 'a');
    const std::string path = Write(
        "Main St\n1 2 3 4 5 6 7 8 9 10 11 12.5\nsecond\r\n"      // full record, CR LF
        "\n0 0 10 0 0 0 1 2 3 4 5\n\n"                             // empty texts, eleven values
        + longText + "\n1 1 2 2 0 0 0 0 0 0 0 0\nafter-long\n"    // an over-long first line
        "last\n5 5 6 6 0 0 0 0 0 0 0 2\nend");                      // no final line end
    CAnnotationFile f;
    ASSERT_TRUE(f.Open(path.c_str()));
    std::vector<std::string> records;
    AnnotationExtent e;
    std::vector<uint8_t> bytes;
    while (f.ReadRecord(e, bytes)) {
        records.emplace_back(bytes.begin(), bytes.end());
        bytes.clear();
    }
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], Layout("Main St", {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11}, 12.5, "second"));
    EXPECT_EQ(records[0].size(), 84u + 7 + 6);
    // Empty texts: no length fields; eleven values: V12 is 1.
    EXPECT_EQ(records[1], Layout("", {0, 0, 10, 0, 0, 0}, {1, 2, 3, 4, 5}, 1.0, ""));
    EXPECT_EQ(records[1].size(), 76u);
    // The long line is cut, the next lines stay in step.
    EXPECT_EQ(records[2], Layout(std::string(1022, 'a'), {1, 1, 2, 2, 0, 0}, {0, 0, 0, 0, 0}, 0, "after-long"));
    // The last line keeps its last character.
    EXPECT_EQ(records[3], Layout("last", {5, 5, 6, 6, 0, 0}, {0, 0, 0, 0, 0}, 2, "end"));

    // The extent pass reads the same records.
    f.Rewind();
    int numbers = 0, n = 0;
    while (f.ReadExtent(e, numbers)) ++n;
    EXPECT_EQ(n, 4);
}

TEST_F(AnnotationFile, FewValuesEndTheSecondPassNotTheFirst)
{
    const std::string path = Write("a\n0 0 1 1 0 0 0 0 0 0 0 0\nx\n"
                                   "b\n1 2 3 4 5 6 7 8 9 10\nx\n"
                                   "c\n0 0 1 1 0 0 0 0 0 0 0 0\nx\n");
    CAnnotationFile f;
    ASSERT_TRUE(f.Open(path.c_str()));
    AnnotationExtent e;
    int numbers = 0;
    std::vector<int> counts;
    while (f.ReadExtent(e, numbers)) counts.push_back(numbers);
    EXPECT_EQ(counts, (std::vector<int>{12, 10, 12}));
    f.Rewind();
    std::vector<uint8_t> bytes;
    int records = 0;
    while (f.ReadRecord(e, bytes)) ++records;
    EXPECT_EQ(records, 1);
    EXPECT_FALSE(CAnnotationFile().Open((dir / "missing.ant").c_str()));
}

// The number line reads exactly as the scanner format it follows, whatever
// the spelling: plain decimals, exponents, signs, odd spacing, a field glued
// to text, values out of range, hexadecimal, inf/nan, too few values.
TEST_F(AnnotationFile, NumberLineReadsAsTheScannerFormat)
{
    const char* const lines[] = {
        "1 2 3 4 5 6 7 8 9 10 11 12.5",
        "  -1.25\t2e3   3.5E-2 4. .5 -0 0 00 4294967295 9 10   ",
        "1 2 3 4 5 6 7 8 9 10 11",
        "1 2 3 4 5 6 7 8 9 10 11 12 13 trailing",
        "+1 2 3 4 5 6 7 8 9 10 11 12",
        "1 2 3 4 5 6 -7 8 9 10 11 12",
        "1 2 3 4 5 6 4294967296 8 9 10 11 12",
        "1 2 3 4 5 6 7 8 9 10 11 12abc",
        "1 2 3 4 5 6 7.9 8 9 10 11 12",
        "1e 2 3 4 5 6 7 8 9 10 11 12",
        "1e400 2 3 4 5 6 7 8 9 10 11 1e-400",
        "0x1p3 2 3 4 5 6 0x10 8 9 10 11 12",
        "inf -inf nan -nan 5 6 7 8 9 10 11 infinity",
        "1,5 2 3 4 5 6 7 8 9 10 11 12",
        "0.1000000000000000055511151231257827021181583404541015625 2 3 4 5 6 7 8 9 10 11 12",
        "- 2 3",
        "abc",
        "",
        "   ",
        "1 2 3\r4 5 6 7 8 9 10 11 12",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        double d[7] = {0, 0, 0, 0, 0, 0, 1.0};
        unsigned u[5] = {0, 0, 0, 0, 0};
        int count = std::sscanf(line, "%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf", &d[0], &d[1], &d[2], &d[3],
                                &d[4], &d[5], &u[0], &u[1], &u[2], &u[3], &u[4], &d[6]);
        if (count == 11) d[6] = 1.0;
        const std::string path = Write(std::string("t\n") + line + "\nu\n");
        CAnnotationFile f;
        ASSERT_TRUE(f.Open(path.c_str()));
        AnnotationExtent e;
        int numbers = -5;
        ASSERT_TRUE(f.ReadExtent(e, numbers));
        EXPECT_EQ(numbers, count < 0 ? 0 : count);
        f.Rewind();
        std::vector<uint8_t> bytes;
        const bool read = f.ReadRecord(e, bytes);
        EXPECT_EQ(read, count >= 11);
        if (read) {
            const std::string want =
                Layout("t", {d[0], d[1], d[2], d[3], d[4], d[5]}, {u[0], u[1], u[2], u[3], u[4]}, d[6], "u");
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);
        }
    }
}

// A file of many records, read by several workers at once, comes back in
// file order and exactly as the scanner format reads each number line:
// plain lines, lines only the scanner reads, a line with too few values
// (which ends the record pass, not the extent pass) and a last record that
// lacks its third line.
TEST_F(AnnotationFile, ManyRecordsComeBackInFileOrder)
{
    const int kRecords = 60000, kShort = 45000;
    std::string content;
    std::vector<std::string> numberLines;
    char line[160];
    for (int i = 0; i < kRecords; ++i) {
        if (i == kShort) std::snprintf(line, sizeof line, "%d 2 3", i);
        else if (i % 7 == 3) std::snprintf(line, sizeof line, "+%d.25 0x1p3 -%d 4 1e1 6 %u 8 9 10 11 inf", i, i, 7u * i);
        else if (i % 5 == 1) std::snprintf(line, sizeof line, "  %d\t%d.5   3 4 0 6 %d 8 9 10 %d\r", i, i + 1, i, i % 97);
        else std::snprintf(line, sizeof line, "%d.125 %d 2%d.5 -%d %d.75 0 %d %d 9 10 11 %d.5", i, i / 3, i, i / 7, i % 9, i, i * 3, i);
        numberLines.push_back(line);
        content += (i % 11 == 0 ? std::string() : "text " + std::to_string(i)) + "\n" + line + "\n" +
                   "second " + std::to_string(i * 7) + "\n";
    }
    content += "incomplete\n1 2 3 4 5 6 7 8 9 10 11 12\n";
    const std::string path = Write(content);
    CAnnotationFile f;
    ASSERT_TRUE(f.Open(path.c_str()));

    struct Want {
        double d[7];
        unsigned u[5];
        int count;
    };
    std::vector<Want> want(numberLines.size());
    for (size_t i = 0; i < numberLines.size(); ++i) {
        Want& w = want[i];
        std::fill(std::begin(w.d), std::end(w.d), 0.0);
        w.d[6] = 1.0;
        std::fill(std::begin(w.u), std::end(w.u), 0u);
        w.count = std::sscanf(numberLines[i].c_str(), "%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf", &w.d[0], &w.d[1],
                              &w.d[2], &w.d[3], &w.d[4], &w.d[5], &w.u[0], &w.u[1], &w.u[2], &w.u[3], &w.u[4], &w.d[6]);
        if (w.count == 11) w.d[6] = 1.0;
    }
    AnnotationExtent e;
    int numbers = 0, n = 0;
    while (f.ReadExtent(e, numbers)) {
        ASSERT_LT(n, kRecords);
        const Want& w = want[static_cast<size_t>(n)];
        ASSERT_EQ(numbers, w.count) << n;
        if (w.count >= 11) {
            const AnnotationExtent x = AnnotationExtentOf(w.d[0], w.d[1], w.d[2], w.d[3], w.d[4]);
            ASSERT_EQ(std::memcmp(&e, &x, sizeof e), 0) << n;
        }
        ++n;
    }
    EXPECT_EQ(n, kRecords);

    f.Rewind();
    std::vector<uint8_t> bytes;
    n = 0;
    while (f.ReadRecord(e, bytes)) {
        const Want& w = want[static_cast<size_t>(n)];
        const std::string text = n % 11 == 0 ? std::string() : "text " + std::to_string(n);
        const std::string expected = Layout(text, {w.d[0], w.d[1], w.d[2], w.d[3], w.d[4], w.d[5]},
                                            {w.u[0], w.u[1], w.u[2], w.u[3], w.u[4]}, w.d[6],
                                            "second " + std::to_string(n * 7));
        ASSERT_EQ(std::string(bytes.begin(), bytes.end()), expected) << n;
        bytes.clear();
        ++n;
    }
    EXPECT_EQ(n, kShort);
}

// Lines of every length, some far longer than a read block, some ending in
// CR LF, the last without a line feed: each comes back by the line rules.
TEST_F(AnnotationFile, LinesAcrossReadBlocks)
{
    std::string content;
    std::vector<std::string> want;
    for (int i = 0; i < 4000; ++i) {
        const size_t length = i == 1700 ? 70000 : i == 2500 ? 1023 : size_t(i * 37 % 1300);
        std::string line(length, char('a' + i % 26));
        const bool crlf = i % 3 == 0 && length > 0;
        if (crlf) line.back() = '\r';
        content += line + "\n";
        if (crlf) line.pop_back();
        if (line.size() > CAnnotationFile::kMaxLine) line.resize(CAnnotationFile::kMaxLine);
        want.push_back(line);
    }
    content += "last\r";  // no line feed: the carriage return stays
    want.push_back("last\r");
    const std::string path = Write(content);
    CAnnotationFile f;
    ASSERT_TRUE(f.Open(path.c_str()));
    std::string line;
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(f.ReadLine(line)) << i;
        ASSERT_EQ(line, want[i]) << i;
    }
    EXPECT_FALSE(f.ReadLine(line));
}

TEST(AnnotationGrid, ColumnMajorCellsBordersAndLimits)
{
    AnnotationExtent total;
    total.xmin = 0, total.ymin = 0, total.xmax = 100, total.ymax = 40;
    CAnnotationGrid grid;
    ASSERT_TRUE(grid.Build(total, 4, 4000000));
    EXPECT_EQ(grid.Columns(), 25);
    EXPECT_EQ(grid.Rows(), 10);
    EXPECT_EQ(grid.Cells()[1].xmin, 0);
    EXPECT_EQ(grid.Cells()[1].ymin, 4);
    EXPECT_EQ(grid.Cells()[10].xmin, 4);

    // A record ending on the border x = 8 lands in columns 0, 1 and 2.
    AnnotationExtent e;
    e.xmin = 1, e.xmax = 8, e.ymin = 1, e.ymax = 1;
    grid.Add(e, {1, 2, 3});
    std::vector<size_t> hit;
    for (size_t i = 0; i < grid.Cells().size(); ++i)
        if (!grid.Cells()[i].bytes.empty()) hit.push_back(i);
    EXPECT_EQ(hit, (std::vector<size_t>{0, 10, 20}));

    // The same cells as a scan over all of them, for many records.
    for (int k = 0; k < 200; ++k) {
        AnnotationExtent r;
        r.xmin = (k * 37 % 101) - 3.5, r.xmax = r.xmin + (k % 13);
        r.ymin = (k * 11 % 43) - 2, r.ymax = r.ymin + (k % 5) * 1.5;
        CAnnotationGrid g;
        ASSERT_TRUE(g.Build(total, 4, 4000000));
        g.Add(r, {9});
        for (const auto& c : g.Cells()) {
            const bool touches = r.xmin <= c.xmax && r.xmax >= c.xmin && r.ymin <= c.ymax && r.ymax >= c.ymin;
            EXPECT_EQ(!c.bytes.empty(), touches) << k;
        }
    }

    EXPECT_FALSE(grid.Build(total, 0, 4000000));
    EXPECT_FALSE(grid.Build(total, -1, 4000000));
    EXPECT_FALSE(grid.Build(total, 1e-3, 4000000));
    EXPECT_TRUE(grid.Build(total, 1, 4000000));
}

// The whole second pass at once gives every cell the bytes and count that
// adding the records one by one gives it, on grids wide and tall, with
// records across many cells and on their borders, on one thread and on
// several; it stops where ReadRecord stops (a short number line) and
// leaves the file where the one-by-one walk leaves it.
TEST_F(AnnotationFile, AddingAllRecordsAtOnceFillsTheCellsAsOneByOne)
{
    struct Case {
        int records, stopAt;
        double width, height, cell;
    };
    for (const Case& c : {Case{0, -1, 100, 100, 10}, Case{5, -1, 100, 100, 10}, Case{70000, 61234, 1000, 300, 20},
                          Case{40000, -1, 8, 4000, 25}, Case{50000, 3, 1000, 1000, 7}}) {
        std::string content;
        char line[200];
        for (int i = 0; i < c.records; ++i) {
            const double x = (int64_t{i} * 7919 % 10007) / 10007.0 * c.width;
            const double y = (int64_t{i} * 104729 % 10009) / 10009.0 * c.height;
            // Now and then a long or tall text, over many cells; some end on
            // a cell's border.
            const double length = i % 97 == 0 ? c.cell * 6 : i % 13 == 0 ? c.cell : 1.5;
            const double h = i % 89 == 0 ? c.cell * 3 : 0.5;
            if (i == c.stopAt) std::snprintf(line, sizeof line, "%.3f %.3f 1 2", x, y);
            else std::snprintf(line, sizeof line, "%.3f %.3f %.3f %.3f %.3f %d %d 2 3 4 %d 1.5", x, y, x + length, y, h,
                               i % 5, i, i % 3);
            content += (i % 11 == 0 ? std::string() : "t" + std::to_string(i)) + "\n" + line + "\n" +
                       (i % 17 == 0 ? std::string() : "s" + std::to_string(i * 3)) + "\n";
        }
        const std::string path = Write(content);
        AnnotationExtent total;
        total.xmin = -1, total.ymin = -1, total.xmax = c.width + 1, total.ymax = c.height + 1;

        CAnnotationFile one;
        ASSERT_TRUE(one.Open(path.c_str()));
        CAnnotationGrid byOne;
        ASSERT_TRUE(byOne.Build(total, c.cell, 4000000));
        AnnotationExtent e;
        std::vector<uint8_t> record;
        long added = 0;
        while (one.ReadRecord(e, record)) {
            byOne.Add(e, record);
            record.clear();
            ++added;
        }

        CAnnotationFile all;
        ASSERT_TRUE(all.Open(path.c_str()));
        // The first pass has parsed the records, as in the command.
        int numbers = 0;
        while (all.ReadExtent(e, numbers)) {
        }
        all.Rewind();
        CAnnotationGrid atOnce;
        ASSERT_TRUE(atOnce.Build(total, c.cell, 4000000));
        EXPECT_EQ(atOnce.AddRecords(all), added) << c.records;
        EXPECT_EQ(added, c.stopAt >= 0 ? c.stopAt : c.records);

        ASSERT_EQ(atOnce.Cells().size(), byOne.Cells().size());
        long spread = 0;
        for (size_t k = 0; k < byOne.Cells().size(); ++k) {
            ASSERT_EQ(atOnce.Cells()[k].records, byOne.Cells()[k].records) << c.records << " cell " << k;
            ASSERT_TRUE(atOnce.Cells()[k].bytes == byOne.Cells()[k].bytes) << c.records << " cell " << k;
            spread += byOne.Cells()[k].records;
        }
        // Records over several cells were among them.
        if (c.records > 1000) {
            EXPECT_GT(spread, added);
        }
        // Both files go on at the same record.
        std::vector<uint8_t> next1, next2;
        AnnotationExtent e2;
        EXPECT_EQ(one.ReadRecord(e, next1), all.ReadRecord(e2, next2));
        EXPECT_TRUE(next1 == next2);
    }
}
