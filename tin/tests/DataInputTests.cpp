// Input sources: the XYZ, ASCII grid, raw DEM and binary point readers, the
// split into binary point files, and the points chosen for an element box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DataInput.h"
#include "Errors.h"
#include "IniFile.h"
#include "TinTestSupport.h"

namespace {

using tintest::fs::path;
namespace fs = std::filesystem;

// Writes small input files in the formats a point source can read, splits them into binary point
// files and compares every point, then tests which points Read picks for an element box. The grid,
// raw and XYZ tests share one path: write the text or bytes, build a CDataInput, call
// SubdivideByFiles against a Model, and read the results back with ReadXyzb. The error list is
// shared by the whole process, so a test that inspects a message resets the list just before the
// call. The element tests use array sources, which are begun and then read directly.
struct XyzbFile {
    int32_t count = 0;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    std::vector<CPoint3D> points;
};

// The layout is a header of 36 bytes, a 4-byte count and four doubles, followed by points of 24
// bytes. The fields are copied with memcpy because the doubles start at offset 4, where they are
// not aligned.
XyzbFile ReadXyzb(const std::string& file)
{
    const std::string bytes = tintest::ReadText(file);
    XyzbFile f;
    EXPECT_GE(bytes.size(), 36u);
    // The expectation above does not stop the function, so a short file has to leave here, before
    // the header is copied.
    if (bytes.size() < 36) return f;
    std::memcpy(&f.count, bytes.data(), 4);
    std::memcpy(&f.xmin, bytes.data() + 4, 8);
    std::memcpy(&f.ymin, bytes.data() + 12, 8);
    std::memcpy(&f.xmax, bytes.data() + 20, 8);
    std::memcpy(&f.ymax, bytes.data() + 28, 8);
    EXPECT_EQ(bytes.size(), 36u + 24u * static_cast<size_t>(f.count));
    // Sized from the bytes present and not from the count, so a wrong count fails the check above
    // but cannot cause a read past the end: 84 bytes give two points.
    f.points.resize((bytes.size() - 36) / 24);
    std::memcpy(f.points.data(), bytes.data() + 36, f.points.size() * 24);
    return f;
}

// The count and the box are written as given and not derived from the points, which lets a test
// write a header that contradicts its contents.
void WriteXyzbBytes(const path& p, int32_t count, double xmin, double ymin, double xmax, double ymax,
                    const std::vector<CPoint3D>& points)
{
    std::string bytes(36, '\0');
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, &xmin, 8);
    std::memcpy(bytes.data() + 12, &ymin, 8);
    std::memcpy(bytes.data() + 20, &xmax, 8);
    std::memcpy(bytes.data() + 28, &ymax, 8);
    bytes.append(reinterpret_cast<const char*>(points.data()), points.size() * 24);
    tintest::WriteText(p, bytes);
}

// A model ini in the folder, so that split files go to "<folder>/model/Tmp".
struct Model {
    explicit Model(const path& folder)
    {
        iniPath = folder / "model.ini";
        tintest::WriteText(iniPath, "[ALL]\n");
        EXPECT_TRUE(ini.Open(iniPath.c_str()));
        // Only the path is worked out here; the folder is not created. The name follows the ini
        // without its extension.
        tmp = folder / "model" / "Tmp";
    }
    path iniPath, tmp;
    CIniFile ini;
};

// Splits the source and gathers the points of every file written.
std::vector<CPoint3D> SplitPoints(CDataInput& source, CIniFile& ini, int* fileCount = nullptr)
{
    CStringArray files;
    // The result is not checked, since several callers expect no points at all and compare with an
    // empty list.
    source.SubdivideByFiles(ini, files);
    std::vector<CPoint3D> all;
    for (int i = 0; i < files.GetSize(); ++i) {
        const XyzbFile f = ReadXyzb(files[i].c_str());
        // Appended file by file in the order reported, so the result can be compared with the
        // order of the source.
        all.insert(all.end(), f.points.begin(), f.points.end());
    }
    if (fileCount) *fileCount = files.GetSize();
    return all;
}

// Compares the newest message in full, so the path must be spelled just as the source was given
// it. The Italian text means "Cannot load the file". An empty list counts as no match.
bool LastErrorNames(const std::string& name)
{
    const int n = Errors_GetNumber();
    if (n == 0) return false;
    const std::string text = Errors_GetString(n - 1).c_str();
    return text == "Impossibile caricare il file " + name;
}

size_t FilesIn(const path& folder)
{
    // A missing folder counts as empty; iterating over it would throw.
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

CDataInput GridSource(const path& file)
{
    return CDataInput(DATA_POINTS, DATA_FILE_ASCII_GRID, file.c_str(), 0.0, -1, -1, -1);
}

}  // namespace

// ---------------------------------------------------------------- ASCII grid

TEST(DataInputGrid, CornerHeaderGivesCellCentresTopRowFirst)
{
    const path folder = tintest::TestFolder();
    Model model(folder);
    const path file = folder / "g.asc";
    tintest::WriteText(file,
                       "ncols 3\nNROWS 2\nyllcorner 2000\nXLLCORNER 1000\nnodata_value -9999\nCELLSIZE 10\n"
                       "1 2 3\n4 -9999 6\n");
    CDataInput source = GridSource(file);
    CBoundingBox box;
    // The extent spans all the cell centres of the header, including the one at (1015, 2005) whose
    // value is missing.
    ASSERT_EQ(source.ReadExtent(box), 1);
    EXPECT_EQ(box.valid, TRUE);
    EXPECT_DOUBLE_EQ(box.xmin, 1005.0);
    EXPECT_DOUBLE_EQ(box.ymin, 2005.0);
    EXPECT_DOUBLE_EQ(box.xmax, 1025.0);
    EXPECT_DOUBLE_EQ(box.ymax, 2015.0);

    const std::vector<CPoint3D> points = SplitPoints(source, model.ini);
    // The cell holding -9999 yields no point, and its neighbour 6 keeps its own column at 1025.
    const std::vector<CPoint3D> expected = {{1005, 2015, 1}, {1015, 2015, 2}, {1025, 2015, 3},
                                            {1005, 2005, 4}, {1025, 2005, 6}};
    EXPECT_EQ(points, expected);
}

// A centre origin is used as it stands, without the half-cell shift, so the first point lies at
// (5, 7). The semicolon separates values just as a blank does.
TEST(DataInputGrid, CentreHeaderAndLooseBodySeparators)
{
    const path folder = tintest::TestFolder();
    Model model(folder);
    const path file = folder / "g.asc";
    tintest::WriteText(file,
                       "NCOLS 2\nNROWS 1\nXLLCENTER 5\nYLLCENTER 7\nCELLSIZE 2\nNODATA_VALUE 0\n"
                       "1.5;-2.25\n");
    CDataInput source = GridSource(file);
    const std::vector<CPoint3D> expected = {{5, 7, 1.5}, {7, 7, -2.25}};
    EXPECT_EQ(SplitPoints(source, model.ini), expected);
}

// Faults in the header stop both the extent and the split. Faults in the body show only in the
// split, since the extent is worked out from the header alone.
TEST(DataInputGrid, BadFilesFailNamingTheFileAndLeaveNoSplitFiles)
{
    const std::string header = "NCOLS 2\nNROWS 2\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -1\n";
    // The first case has a second x origin where the nodata line belongs. The second pads its
    // first line to 137 characters; substr(8) drops "NCOLS 2" and its newline, so that key is not
    // repeated. The short body has three of the four values needed.
    struct Case {
        const char* name;
        std::string text;
        bool extentFails;
    } cases[] = {
        {"no nodata key", "NCOLS 2\nNROWS 2\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nXLLCENTER 1\n1 2\n3 4\n", true},
        {"header line over 127", "NCOLS 2" + std::string(130, ' ') + "\n" + header.substr(8) + "1 2\n3 4\n", true},
        {"key without value", "NCOLS\nNROWS 2\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\nNODATA_VALUE -1\n", true},
        {"short body", header + "1 2\n3\n", false},
        {"token over 127", header + "1 2\n3 " + std::string(128, '4') + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const path folder = tintest::TestFolder() / "x";
        fs::create_directories(folder);
        Model model(folder);
        const path file = folder / "g.asc";
        tintest::WriteText(file, c.text);
        CDataInput source = GridSource(file);
        Errors_Reset();
        CBoundingBox box;
        EXPECT_EQ(source.ReadExtent(box), c.extentFails ? 0 : 1);
        if (c.extentFails) {
            EXPECT_TRUE(LastErrorNames(file.string()));
        }
        // Cleared again, so the message checked below must come from the split and not from the
        // extent.
        Errors_Reset();
        CStringArray files;
        EXPECT_EQ(source.SubdivideByFiles(model.ini, files), 0);
        EXPECT_EQ(files.GetSize(), 0);
        // Nothing may be left in the folder, even where the fault lies after values that were read
        // well.
        EXPECT_EQ(FilesIn(model.tmp), 0u);
        EXPECT_TRUE(LastErrorNames(file.string()));
    }
}

TEST(DataInputGrid, NumbersIgnoreTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string returned.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "it_IT.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    const path folder = tintest::TestFolder();
    Model model(folder);
    const path file = folder / "g.asc";
    tintest::WriteText(file, "NCOLS 1\nNROWS 1\nXLLCENTER 0.5\nYLLCENTER 1.5\nCELLSIZE 1\nNODATA_VALUE -1\n2.5\n");
    CDataInput source = GridSource(file);
    const std::vector<CPoint3D> points = SplitPoints(source, model.ini);
    // Restored before the comparison, as the locale belongs to the process and would carry over
    // into later tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    const std::vector<CPoint3D> expected = {{0.5, 1.5, 2.5}};
    EXPECT_EQ(points, expected);
}

// ---------------------------------------------------------------- raw DEM

TEST(DataInputRaw, SamplesByWidthAndByteOrder)
{
    // The first two cases hold the same four heights with the bytes of each sample swapped, so
    // they differ only in the order flag. Each case has four samples for a grid of 2 by 2.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        long bytesPerSample;
        int bigEndian;
        std::vector<double> heights;  // row by row from the top; -1 = no point
    } cases[] = {
        {"2 bytes little", {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x34, 0x12}, 2, 0, {1, -1, 256, 0x1234}},
        {"2 bytes big", {0x00, 0x01, 0xFF, 0xFF, 0x01, 0x00, 0x12, 0x34}, 2, 1, {1, -1, 256, 0x1234}},
        {"1 byte", {0, 255, 7, 128}, 1, 0, {0, 255, 7, 128}},
        {"3 bytes big", {0, 0, 1, 0, 0xFF, 0xFF, 1, 0, 0, 0, 0, 2}, 3, 1, {1, -1, 65536, 2}},
        {"4 bytes little", {1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0}, 4, 0, {1, -1, 16777216, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const path folder = tintest::TestFolder() / "x";
        fs::create_directories(folder);
        Model model(folder);
        const path file = folder / "dem.raw";
        tintest::WriteText(file, std::string(c.bytes.begin(), c.bytes.end()));
        CDataInput source(DATA_POINTS, DATA_FILE_RAW_DEM, file.c_str(), 5.0, 100.0, 200.0, 2, 2, c.bytesPerSample,
                          c.bigEndian, 0.0, 0.5);
        std::vector<CPoint3D> expected;
        // The origin is the centre of the top-left sample. The index runs along a row and then
        // down, so i = 3 is (105, 195). The last source argument scales the heights: 256 becomes
        // 128.
        for (int i = 0; i < 4; ++i)
            if (c.heights[i] >= 0) expected.emplace_back(100.0 + (i % 2) * 5.0, 200.0 - (i / 2) * 5.0, c.heights[i] * 0.5);
        EXPECT_EQ(SplitPoints(source, model.ini), expected);
        CBoundingBox box;
        EXPECT_EQ(source.ReadExtent(box), 1);
        // The extent reaches from first to last sample without a half-cell margin, and counts
        // samples that give no point.
        EXPECT_DOUBLE_EQ(box.xmin, 100.0);
        EXPECT_DOUBLE_EQ(box.xmax, 105.0);
        EXPECT_DOUBLE_EQ(box.ymin, 195.0);
        EXPECT_DOUBLE_EQ(box.ymax, 200.0);
    }
}

TEST(DataInputRaw, BadParametersAndShortFilesFail)
{
    // The files for the bad sample widths are long enough, so the width itself has to be refused:
    // 2 x 2 samples of 5 bytes need 20, and 40 are there. In the overflow case 2^40 x 2^40 x 4
    // does not fit in 64 bits, and a wrapped product could look like a small file. The last file
    // is one byte short of the 8 it needs.
    struct Case {
        const char* name;
        long rows, columns, bytesPerSample;
        size_t fileBytes;
    } cases[] = {
        {"0 bytes per sample", 2, 2, 0, 16},
        {"5 bytes per sample", 2, 2, 5, 40},
        {"negative rows", -2, 2, 2, 16},
        {"size overflows", 1L << 40, 1L << 40, 4, 16},
        {"file too short", 2, 2, 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const path folder = tintest::TestFolder() / "x";
        fs::create_directories(folder);
        Model model(folder);
        const path file = folder / "dem.raw";
        tintest::WriteText(file, std::string(c.fileBytes, '\1'));
        CDataInput source(DATA_POINTS, DATA_FILE_RAW_DEM, file.c_str(), 1.0, 0.0, 0.0, c.rows, c.columns,
                          c.bytesPerSample, 0, 0.0, 1.0);
        Errors_Reset();
        CStringArray files;
        EXPECT_EQ(source.SubdivideByFiles(model.ini, files), 0);
        EXPECT_EQ(files.GetSize(), 0);
        EXPECT_EQ(FilesIn(model.tmp), 0u);
        EXPECT_TRUE(LastErrorNames(file.string()));
    }
}

// ---------------------------------------------------------------- XYZ

TEST(DataInputXyz, LinesAndColumns)
{
    // cx, cy and cz are column numbers counted from 1. If any of them is below 1, the first three
    // columns are used, which is what the -1 values ask for.
    struct Case {
        const char* name;
        std::string text;
        int cx, cy, cz;
        std::vector<CPoint3D> expected;
    } cases[] = {
        {"commas give fewer than three numbers", "1,2,3\n", 1, 2, 3, {}},
        {"columns 2 3 4", "1 2 3 4\n", 2, 3, 4, {{2, 3, 4}}},
        {"a column below 1 means 1 2 3", "1 2 3 4\n", 0, 3, 4, {{1, 2, 3}}},
        {"blanks, tabs, CRLF, empty lines", "\n  5\t6  7  \r\n\n+8 9e1 -1.5\n", -1, -1, -1, {{5, 6, 7}, {8, 90, -1.5}}},
        {"a column past the numbers", "1 2 3\n1 2 3 4\n", 1, 2, 4, {{1, 2, 4}}},
        {"text ends the numbers", "1 2 abc 4\n1 2 3 x\n", -1, -1, -1, {{1, 2, 3}}},
        {"only ten numbers scanned", "1 2 3 4 5 6 7 8 9 10 11\n", 8, 9, 10, {{8, 9, 10}}},
        {"non-finite values give no point", "nan 1 2\n1 inf 2\n3 4 5\n", -1, -1, -1, {{3, 4, 5}}},
        {"no final newline", "1 2 3", -1, -1, -1, {{1, 2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const path folder = tintest::TestFolder() / "x";
        fs::create_directories(folder);
        Model model(folder);
        const path file = folder / "p.xyz";
        tintest::WriteText(file, c.text);
        CDataInput source(DATA_POINTS, DATA_FILE_XYZ, file.c_str(), 0.0, c.cx, c.cy, c.cz);
        // Scanning a line stops at the first thing that is not a number. "1 2 3 x" therefore still
        // gives a point, while "1 2 abc 4" and "1,2,3" give none.
        EXPECT_EQ(SplitPoints(source, model.ini), c.expected);
        CBoundingBox box;
        // The extent follows the same rules for lines as the split: where no line yields a point,
        // it fails.
        EXPECT_EQ(source.ReadExtent(box), c.expected.empty() ? 0 : 1);
    }
}

// Three characters and 1020 blanks put the 3 at character 1024. The line yields no point, and
// reading must carry on properly with the line after it.
TEST(DataInputXyz, LongLinesAreCutAt1022Characters)
{
    const path folder = tintest::TestFolder();
    Model model(folder);
    const path file = folder / "p.xyz";
    // The third number starts past character 1022, so the line yields two.
    std::string line = "1 2" + std::string(1020, ' ') + "3\n4 5 6\n";
    tintest::WriteText(file, line);
    CDataInput source(DATA_POINTS, DATA_FILE_XYZ, file.c_str(), 0.0, -1, -1, -1);
    const std::vector<CPoint3D> expected = {{4, 5, 6}};
    EXPECT_EQ(SplitPoints(source, model.ini), expected);
}

// The four limits come from two different lines, so both x and y must be tracked over the whole
// file. The line of text is passed over and does not end the scan.
TEST(DataInputXyz, ExtentOfAllPointLines)
{
    const path folder = tintest::TestFolder();
    const path file = folder / "p.xyz";
    tintest::WriteText(file, "3 -4 0\nskip me\n-1 8 0\n2 2 2\n");
    CDataInput source(DATA_POINTS, DATA_FILE_XYZ, file.c_str(), 0.0, -1, -1, -1);
    CBoundingBox box;
    ASSERT_EQ(source.ReadExtent(box), 1);
    EXPECT_EQ(box.xmin, -1.0);
    EXPECT_EQ(box.ymin, -4.0);
    EXPECT_EQ(box.xmax, 3.0);
    EXPECT_EQ(box.ymax, 8.0);
    CDataInput missing(DATA_POINTS, DATA_FILE_XYZ, (folder / "none.xyz").c_str(), 0.0, -1, -1, -1);
    EXPECT_EQ(missing.ReadExtent(box), 0);
    // The box still held the limits of the successful read; a failed one has to invalidate it.
    EXPECT_EQ(box.valid, FALSE);
}

// ---------------------------------------------------------------- split

TEST(DataInputSplit, FilesOfFiftyThousandEachWithItsOwnBox)
{
    const path folder = tintest::TestFolder();
    Model model(folder);
    const path file = folder / "p.xyz";
    std::string text;
    text.reserve(100001 * 20);
    // Point i lies at (i, -i), so the box of a file tells exactly which points it holds. 100001
    // points fill two files of 50000 and leave one over.
    for (int i = 0; i < 100001; ++i) text += std::to_string(i) + " " + std::to_string(-i) + " 1\n";
    tintest::WriteText(file, text);
    CDataInput source(DATA_POINTS, DATA_FILE_XYZ, file.c_str(), 0.0, -1, -1, -1);
    CStringArray files;
    ASSERT_EQ(source.SubdivideByFiles(model.ini, files), 1);
    ASSERT_EQ(files.GetSize(), 3);
    const int32_t counts[] = {50000, 50000, 1};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fs::path(files[i].c_str()).parent_path(), model.tmp);
        EXPECT_EQ(fs::path(files[i].c_str()).extension(), ".xyzb");
        const XyzbFile f = ReadXyzb(files[i].c_str());
        EXPECT_EQ(f.count, counts[i]);
        // For the third file first and last are both 100000, so its box is a single point. The y
        // limits swap and change sign because y falls as x grows.
        const double first = 50000.0 * i, last = first + counts[i] - 1;
        EXPECT_EQ(f.xmin, first);
        EXPECT_EQ(f.xmax, last);
        EXPECT_EQ(f.ymin, -last);
        EXPECT_EQ(f.ymax, -first);

        // Each file is a source of its own.
        CDataInput part(files[i].c_str());
        // The constructor that takes only a path makes a binary point source, which reads its
        // extent from the header.
        CBoundingBox box;
        EXPECT_EQ(part.ReadExtent(box), 1);
        EXPECT_EQ(box.xmin, first);
        EXPECT_EQ(part.BeginCreate(nullptr, 1), 1);
        EXPECT_EQ(part.GetPoints().GetSize(), counts[i]);
        EXPECT_EQ(part.EndCreate(), 1);
    }
}

// Each of the four is refused for a reason of its own: not a point type, points from arrays, no
// file, and a file without a single point.
TEST(DataInputSplit, OnlyPointSourcesOfFileKindsSplit)
{
    const path folder = tintest::TestFolder();
    Model model(folder);
    const path file = folder / "p.xyz";
    tintest::WriteText(file, "1 2 3\n");
    CStringArray files;
    CDataInput lines(DATA_BREAKLINES_3D, DATA_FILE_XYZ, file.c_str(), 0.0, -1, -1, -1);
    EXPECT_EQ(lines.SubdivideByFiles(model.ini, files), 0);
    double x = 1, y = 2, z = 3;
    CDataInput arrays(DATA_POINTS, 1, &x, &y, &z);
    EXPECT_EQ(arrays.SubdivideByFiles(model.ini, files), 0);
    CDataInput missing(DATA_POINTS, DATA_FILE_XYZ, (folder / "none.xyz").c_str(), 0.0, -1, -1, -1);
    EXPECT_EQ(missing.SubdivideByFiles(model.ini, files), 0);
    CDataInput empty(DATA_POINTS, DATA_FILE_XYZ, (folder / "empty.xyz").c_str(), 0.0, -1, -1, -1);
    // Written after the source was built, which works because the file is opened only when it is
    // split.
    tintest::WriteText(folder / "empty.xyz", "no points here\n");
    EXPECT_EQ(empty.SubdivideByFiles(model.ini, files), 0);
    // One list served all four calls, and none of them may have added to it.
    EXPECT_EQ(files.GetSize(), 0);
}

TEST(DataInputSplit, AnUnwritableSplitFolderFailsTheSplit)
{
    const path folder = tintest::TestFolder();
    Model model(folder);
    // "Tmp" is a plain file: no split file can be made in it.
    fs::create_directories(model.tmp.parent_path());
    tintest::WriteText(model.tmp, "");
    const path file = folder / "p.xyz";
    tintest::WriteText(file, "1 2 3\n");
    CDataInput source(DATA_POINTS, DATA_FILE_XYZ, file.c_str(), 0.0, -1, -1, -1);
    Errors_Reset();
    CStringArray files;
    EXPECT_EQ(source.SubdivideByFiles(model.ini, files), 0);
    EXPECT_EQ(files.GetSize(), 0);
    // The message names the folder that could not be used, not the source file, which is in order.
    EXPECT_TRUE(LastErrorNames(model.tmp.string()));
}

// ---------------------------------------------------------------- binary points

TEST(DataInputBinary, DamagedCountsFailBeforeReading)
{
    const path folder = tintest::TestFolder();
    const std::vector<CPoint3D> two = {{0, 0, 1}, {1, 1, 2}};
    // Each file really holds two points, so every count contradicts the size of the file. The
    // count must be checked against that size before memory is reserved: the largest would ask for
    // about 51 GB.
    struct Case {
        const char* name;
        int32_t count;
        size_t keep;  // points actually written
    } cases[] = {{"negative count", -1, 2}, {"count past the file", 3, 2}, {"huge count", INT32_MAX, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const path file = folder / "bad.xyzb";
        WriteXyzbBytes(file, c.count, 0, 0, 1, 1, std::vector<CPoint3D>(two.begin(), two.begin() + c.keep));
        CDataInput source(file.c_str());
        Errors_Reset();
        CBoundingBox box;
        EXPECT_EQ(source.ReadExtent(box), 0);
        EXPECT_TRUE(LastErrorNames(file.string()));
        Errors_Reset();
        // BeginCreate has to check the count for itself, as it can be called without ReadExtent.
        // After the failure the source must hold no points.
        EXPECT_EQ(source.BeginCreate(nullptr, 1), 0);
        EXPECT_EQ(source.GetPoints().GetSize(), 0);
        EXPECT_TRUE(LastErrorNames(file.string()));
    }
    // A header cut short and a missing file fail the same way.
    tintest::WriteText(folder / "short.xyzb", std::string(20, '\0'));
    CDataInput cut((folder / "short.xyzb").c_str());
    CBoundingBox box;
    EXPECT_EQ(cut.ReadExtent(box), 0);
    Errors_Reset();
    CDataInput none((folder / "none.xyzb").c_str());
    EXPECT_EQ(none.BeginCreate(nullptr, 1), 0);
    EXPECT_TRUE(LastErrorNames((folder / "none.xyzb").string()));
}

TEST(DataInputBinary, LoadsOnlyForABoxThatMeetsTheFile)
{
    const path folder = tintest::TestFolder();
    const path file = folder / "p.xyzb";
    // The points are stored out of order on purpose, to show that loading sorts them.
    WriteXyzbBytes(file, 3, 0, 0, 10, 10, {{10, 0, 1}, {0, 10, 2}, {0, 0, 3}});
    CDataInput source(file.c_str());
    EXPECT_EQ(source.GetDataType(), DATA_POINTS);
    EXPECT_STREQ(source.GetSourceName(), file.c_str());
    // The near box meets the file's box only at (10, 10), which is enough although no point lies
    // there: the decision rests on the box in the header. A refused box does not spoil the source,
    // which is begun again right after.
    CBoundingBox far(20, 20, 30, 30), near(10, 10, 30, 30);
    EXPECT_EQ(source.BeginCreate(&far, 1), 0);
    EXPECT_EQ(source.BeginCreate(&near, 1), 1);
    // Sorted by x then y.
    const std::vector<CPoint3D> sorted = {{0, 0, 3}, {0, 10, 2}, {10, 0, 1}};
    EXPECT_EQ(source.GetPoints().vec(), sorted);
    EXPECT_EQ(source.IsIntersects(far), 0);
    EXPECT_EQ(source.IsIntersects(near), 1);
    // An unset box meets nothing while the extent is known.
    EXPECT_EQ(source.IsIntersects(CBoundingBox()), 0);
    EXPECT_EQ(source.EndCreate(), 1);
    EXPECT_EQ(source.IsIntersects(far), 1);  // no extent: it may hold anything
}

// ---------------------------------------------------------------- sources

TEST(DataInputSource, DescriptionsAndTheArrayCycle)
{
    double x[] = {0, 1, 2, 3}, y[] = {0, 1, 0, 1}, z[] = {1, 2, 3, 4};
    CDataInput arrays(DATA_POINTS, 4, x, y, z);
    EXPECT_EQ(arrays.IsData3D(), 1);
    EXPECT_EQ(arrays.GetSourceName(), nullptr);
    CBoundingBox box;
    EXPECT_EQ(arrays.ReadExtent(box), 0);  // array sources report no extent
    ASSERT_EQ(arrays.BeginCreate(nullptr, 1), 1);
    // For array sources EndCreate returns 0, where the other kinds return 1, and the data is gone
    // afterwards. Such a source goes through the cycle once only.
    EXPECT_EQ(arrays.EndCreate(), 0);
    EXPECT_EQ(arrays.BeginCreate(nullptr, 1), 0);  // the points went with EndCreate
    EXPECT_EQ(arrays.IsData3D(), 0);

    // One missing coordinate array is enough for BeginCreate to refuse the source.
    CDataInput none(DATA_POINTS, 4, x, nullptr, z);
    EXPECT_EQ(none.BeginCreate(nullptr, 1), 0);
    CDataInput empty;
    EXPECT_EQ(empty.GetDataType(), DATA_FROM_DATASET);
    EXPECT_EQ(empty.IsData3D(), 0);

    CDataInput grid(DATA_POINTS, DATA_FILE_ASCII_GRID, "a.asc", 2.5, -1, -1, -1);
    EXPECT_EQ(grid.BeginCreate(nullptr, 1), 0);  // read only through the split
    EXPECT_EQ(grid.IsData3D(), 1);
    // The two copying constructors each change one thing: the first replaces the data type and
    // keeps the path, the second replaces the path and keeps the type.
    CDataInput lines(grid, DATA_BREAKLINES_2D);
    EXPECT_EQ(lines.GetDataType(), DATA_BREAKLINES_2D);
    EXPECT_STREQ(lines.GetSourceName(), "a.asc");
    CDataInput renamed(grid, "b.asc");
    EXPECT_STREQ(renamed.GetSourceName(), "b.asc");
    EXPECT_EQ(renamed.GetDataType(), DATA_POINTS);
    CDataInput assigned;
    assigned = renamed;
    EXPECT_EQ(assigned.GetSourceKind(), SOURCE_ASCII_GRID);
    // Ending a file source that was never begun is allowed and counts as success.
    EXPECT_EQ(assigned.EndCreate(), 1);
}

// ---------------------------------------------------------------- element points

namespace {

// Array source over the points; reads the points for the box (0,0)-(100,100).
std::vector<CPoint3D> ElementPoints(std::vector<CPoint3D> pts, int* result = nullptr)
{
    std::vector<double> x, y, z;
    for (const CPoint3D& p : pts) x.push_back(p.x), y.push_back(p.y), z.push_back(p.z);
    // The constructor takes separate coordinate arrays, so the points are taken apart first. They
    // keep the order given, which lets a test list them shuffled.
    CDataInput source(DATA_POINTS, static_cast<int>(pts.size()), x.data(), y.data(), z.data());
    EXPECT_EQ(source.BeginCreate(nullptr, 1), 1);
    CBoundingBox box(0, 0, 100, 100);
    CPoint3DArray out;
    const int r = source.Read(out, box);
    if (result) *result = r;
    return out.vec();
}

}  // namespace

TEST(DataInputElement, DisjointBoxGivesNothing)
{
    double x[] = {0, 1, 2, 3}, y[] = {0, 1, 0, 1}, z[] = {1, 2, 3, 4};
    CDataInput source(DATA_POINTS, 4, x, y, z);
    ASSERT_EQ(source.BeginCreate(nullptr, 1), 1);
    CPoint3DArray out;
    // Put in beforehand to show that Read empties the output even when it finds nothing.
    out.Add(CPoint3D(9, 9, 9));
    CBoundingBox far(10, 10, 20, 20);
    EXPECT_EQ(source.Read(out, far), 0);
    EXPECT_EQ(out.GetSize(), 0);
    CBoundingBox invalid;
    EXPECT_EQ(source.Read(out, invalid), 0);
}

TEST(DataInputElement, OutputOrderIsInsideSidesCorners)
{
    // One point per cell, listed in a shuffled order; bounds count as inside.
    const CPoint3D bl(-50, -50, 9), br(150, -50, 8), tl(-50, 150, 7), tr(150, 150, 6), left(-50, 50, 5),
        right(150, 50, 4), bottom(50, -50, 3), top(50, 150, 2), in(100, 0, 1);
    int result = 0;
    const auto out = ElementPoints({bl, tr, in, left, top, br, bottom, tl, right}, &result);
    EXPECT_EQ(result, 1);
    // The order is fixed: inside, top, bottom, right, left, and then the corners top-right,
    // top-left, bottom-right, bottom-left. The inside point (100, 0) lies on a corner of the box
    // itself.
    const std::vector<CPoint3D> expected = {in, top, bottom, right, left, tr, tl, br, bl};
    EXPECT_EQ(out, expected);
}

// With no point inside, the box is still served as long as each of the eight cells around it holds
// one, so that it is enclosed on all sides.
TEST(DataInputElement, EmptyInsideNeedsAllEightNeighbours)
{
    std::vector<CPoint3D> ring = {{50, 150, 1},  {50, -50, 2},  {150, 50, 3},  {-50, 50, 4},
                                  {150, 150, 5}, {-50, 150, 6}, {150, -50, 7}, {-50, -50, 8}};
    int result = 0;
    EXPECT_EQ(ElementPoints(ring, &result).size(), 8u);
    EXPECT_EQ(result, 1);
    ring.pop_back();  // bottom-left empty
    // A second point above the box keeps the total at eight. What fails the read is the empty
    // cell, not the number of points.
    ring.push_back({60, 160, 9});
    EXPECT_TRUE(ElementPoints(ring, &result).empty());
    EXPECT_EQ(result, 0);
    // Three points or fewer near the box: nothing.
    EXPECT_TRUE(ElementPoints({{50, 50, 1}, {60, 60, 1}, {70, 70, 1}}, &result).empty());
    EXPECT_EQ(result, 0);
}

TEST(DataInputElement, TopSideThinnedByShadows)
{
    // Nearest top point at d = 24 of a width of 100: 4 slots of 25. It marks
    // its own slot and the one before only (slots 1, 2); the next points
    // mark 0-1 and 1-3, and the walk stops there: the fourth is dropped.
    int result = 0;
    const auto out = ElementPoints({{50, 50, 0}, {10, 126, 2}, {90, 127, 3}, {60, 124, 1}, {30, 128, 4}}, &result);
    EXPECT_EQ(result, 1);
    // Ordered by distance above the box, 24, 26 and 27. The point at x = 30 lies 28 above and
    // comes after the walk has ended.
    const std::vector<CPoint3D> expected = {{50, 50, 0}, {60, 124, 1}, {10, 126, 2}, {90, 127, 3}};
    EXPECT_EQ(out, expected);
}

TEST(DataInputElement, SidesWithTiesAndOneSlotKeepAll)
{
    // Left side: nearest at d = 60 of a height of 100: one slot, all kept;
    // sorted by distance, then by y.
    const auto out = ElementPoints({{50, 50, 0}, {-70, 20, 2}, {-60, 80, 1}, {-70, 10, 3}});
    // 100 / 60 rounds down to one slot, just as 100 / 24 gave four above, and with one slot
    // nothing is thinned. The two points at distance 70 are ordered by y, 10 before 20.
    const std::vector<CPoint3D> expected = {{50, 50, 0}, {-60, 80, 1}, {-70, 10, 3}, {-70, 20, 2}};
    EXPECT_EQ(out, expected);
}

// From the paired corner the squared distance is (100 + dx)^2 + dy^2: 11026 for (5, 1), 12200 for
// (10, 10), 18301 for (1, 90), 22525 for (50, 5) and 44200 for (90, 90). Measured from the cell's
// own corner, (50, 5) would be nearer than (1, 90) and would be kept in its place.
TEST(DataInputElement, CornerCellsKeepThreeNearestPairedCorner)
{
    // Offsets outward from the cell's own box corner; the cell keeps those
    // nearest the corner on the other end of the same horizontal edge.
    const std::vector<std::pair<double, double>> offsets = {{10, 10}, {50, 5}, {1, 90}, {90, 90}, {5, 1}};
    // Kept, nearest first, measured from the paired corner (100 across x).
    const std::vector<std::pair<double, double>> kept = {{5, 1}, {10, 10}, {1, 90}};
    // cx and cy are the box corner, sx and sy the directions leading away from the box, so one
    // list of offsets serves all four cells.
    struct Corner {
        const char* name;
        double cx, cy, sx, sy;
    } corners[] = {{"top-right", 100, 100, 1, 1},
                   {"top-left", 0, 100, -1, 1},
                   {"bottom-right", 100, 0, 1, -1},
                   {"bottom-left", 0, 0, -1, -1}};
    for (const Corner& c : corners) {
        SCOPED_TRACE(c.name);
        // The inside point is needed: without it the read would ask for points in all eight
        // neighbouring cells.
        std::vector<CPoint3D> pts = {{50, 50, 0}};
        for (const auto& o : offsets) pts.emplace_back(c.cx + c.sx * o.first, c.cy + c.sy * o.second, 1);
        std::vector<CPoint3D> expected = {{50, 50, 0}};
        for (const auto& o : kept) expected.emplace_back(c.cx + c.sx * o.first, c.cy + c.sy * o.second, 1);
        EXPECT_EQ(ElementPoints(pts), expected);
    }
}

TEST(DataInputElement, ManyPointsAreSearchedAsAFewAre)
{
    // Enough points for the search to go by bands across y: at random and
    // on a lattice (many equal x and equal y), dense and sparse (where the
    // far points of the neighbouring cells decide what is kept).
    for (const double spread : {1000.0, 100000.0}) {
        SCOPED_TRACE(spread);
        // The seed is fixed, so a failure at some k can be repeated.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(0.0, spread);
        const double step = spread / 100;
        std::vector<double> x, y, z;
        // z is the index of the point, so two results that agree in x and y but chose different
        // points would still differ. Lattice points have -1 throughout.
        for (int i = 0; i < 10000; ++i) x.push_back(u(rng)), y.push_back(u(rng)), z.push_back(i);
        for (int r = 0; r < 100; ++r)
            for (int c = 0; c < 100; ++c)
                x.push_back(c * step + step / 20), y.push_back(r * step + step / 40), z.push_back(-1);
        CDataInput source(DATA_POINTS, static_cast<int>(x.size()), x.data(), y.data(), z.data());
        // The source has to be begun before the vectors grow below, as push_back may move the
        // arrays it was given.
        ASSERT_EQ(source.BeginCreate(nullptr, 1), 1);
        // The same points and one at an infinite x, never in a box: that
        // source is searched over its whole x range, as small ones are.
        x.push_back(HUGE_VAL), y.push_back(spread / 2), z.push_back(0);
        CDataInput scanned(DATA_POINTS, static_cast<int>(x.size()), x.data(), y.data(), z.data());
        ASSERT_EQ(scanned.BeginCreate(nullptr, 1), 1);
        // Boxes start up to a fifth of the spread before the data and a tenth past it, and range
        // from far smaller than a lattice step to 40 steps wide, so empty, partly filled and
        // crowded boxes all occur.
        std::uniform_real_distribution<double> size(spread / 2000, spread / 2.5), at(-spread / 5, spread * 1.1);
        int found = 0;
        for (int k = 0; k < 400; ++k) {
            // Every seventh box starts exactly on a lattice x and every fifth on a lattice y,
            // which puts points on the box bounds, where one comparison done differently would
            // show.
            const double x0 = k % 7 == 0 ? std::round(at(rng) / step) * step + step / 20 : at(rng);
            const double y0 = k % 5 == 0 ? std::round(at(rng) / step) * step + step / 40 : at(rng);
            // Each source gets its own copy of the box, since Read takes it by a reference it may
            // change.
            CBoundingBox box(x0, y0, x0 + size(rng), y0 + size(rng)), again = box;
            CPoint3DArray out, reference;
            const int r = source.Read(out, box);
            EXPECT_EQ(r, scanned.Read(reference, again)) << k;
            EXPECT_EQ(out.vec(), reference.vec()) << k;
            // Read returns 1 when it gave points, so this counts the boxes served.
            found += r;
        }
        // Guards against a hollow success: two empty outputs also match, so well over half of the
        // 400 boxes must have given points.
        EXPECT_GT(found, 250);
        source.EndCreate();
        scanned.EndCreate();
    }
}
