/*
 * Checks the compact binary form of a model description: a 112-byte header, a 32-bit count and
 * 80-byte element records. Text sections are parsed by LoadFromBuffer, turned into that form by
 * WriteTinInfo, and read back from a path by LoadTinInfo or from memory by ReadTinInfo. Other
 * tests build the bytes by hand to reach what the writer would not produce, such as duplicates,
 * filled reserved bytes and false counts. Records are compared byte for byte, so reserved bytes
 * must be zero on both sides. The files go to one shared temporary folder that outlives the run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MemoryIniFile.h"

namespace fs = std::filesystem;

namespace {

CByteArray Bytes(const std::string& text)
{
    CByteArray b;
    b.vec().assign(text.begin(), text.end());
    return b;
}

// A file that cannot be opened gives an empty array, not an error. Binary mode keeps the bytes
// unchanged on every platform.
CByteArray ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    CByteArray b;
    b.vec().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return b;
}

// Creating a folder that already exists is no error, so each test can call this freely. Files from
// earlier runs may still be there, and the tests overwrite them.
fs::path Folder()
{
    const fs::path folder = fs::temp_directory_path() / "tininfo";
    fs::create_directories(folder);
    return folder;
}

std::string Fmt(const char* fmt, double a)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

// An element record with values that depend on its place.
CTinInfoElement MakeElement(int i, int j)
{
    CTinInfoElement e;
    e.I = static_cast<uint8_t>(i);
    e.J = static_cast<uint8_t>(j);
    e.XMin = 1000.0 * i + 0.125;
    e.YMin = 2000.0 * j + 0.1;  // not exact in binary: must survive the text
    e.XMax = e.XMin + 999.75;
    e.YMax = e.YMin + 1999.3;
    e.ZMin = -12.5 + i;
    e.ZMax = 880.0 / 3.0 + j;
    for (int k = 0; k < 5; ++k) {
        e.NPoints[k] = static_cast<uint16_t>(100 * (i + 1) + 10 * j + k);
        // These counts lie above 32767 but below 65536, so reading them as signed 16-bit values
        // would be noticed. The largest used here, for element (50, 1), is 60000 + 350 + 1 + 4 =
        // 60355.
        e.NTriangles[k] = static_cast<uint16_t>(60000 + i * 7 + j + k);
    }
    return e;
}

std::string ElementSection(const CTinInfoElement& e)
{
    std::string s = "[El_" + std::to_string(e.I) + "_" + std::to_string(e.J) + "]\r\n";
    // Seventeen significant digits are enough to bring any double back to the identical bits,
    // which the bytewise comparison needs.
    s += "XMin=" + Fmt("%.17g", e.XMin) + "\r\nYMin=" + Fmt("%.17g", e.YMin) + "\r\n";
    s += "XMax=" + Fmt("%.17g", e.XMax) + "\r\nYMax=" + Fmt("%.17g", e.YMax) + "\r\n";
    s += "ZMin=" + Fmt("%.17g", e.ZMin) + "\r\nZMax=" + Fmt("%.17g", e.ZMax) + "\r\n";
    // The first of the five counts has no suffix: index 0 is "NPoints" and index 4 is "NPoints_4".
    const char* suffix[5] = {"", "_1", "_2", "_3", "_4"};
    for (int k = 0; k < 5; ++k) {
        s += std::string("NPoints") + suffix[k] + "=" + std::to_string(e.NPoints[k]) + "\r\n";
        s += std::string("NTriangles") + suffix[k] + "=" + std::to_string(e.NTriangles[k]) + "\r\n";
    }
    return s;
}

bool SameRecord(const CTinInfoElement& a, const CTinInfoElement& b)
{
    // Compares the reserved bytes as well, so a reader that let anything into them would fail.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A compact description built by hand: header, count, records.
CByteArray Compact(const CTinInfoHeader& header, const std::vector<CTinInfoElement>& elements, int32_t count)
{
    // The count is a separate argument and need not match the number of records, which lets the
    // tests describe more elements than the buffer holds.
    CByteArray b;
    auto& v = b.vec();
    v.resize(116 + 80 * elements.size());
    std::memcpy(v.data(), &header, 112);
    std::memcpy(v.data() + 112, &count, 4);
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (!elements.empty()) std::memcpy(v.data() + 116, elements.data(), 80 * elements.size());
    return b;
}

}  // namespace

TEST(TinInfoElement, RecordLayoutAndDefaults)
{
    CTinInfoElement e;
    EXPECT_EQ(e.I, 255);
    EXPECT_EQ(e.J, 255);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&e);
    for (size_t k = 2; k < sizeof e; ++k) EXPECT_EQ(bytes[k], 0) << k;
    EXPECT_EQ(CMemoryIniFile::TinInfoKey(3, 7), 3u + 10000u * 7u);
}

TEST(TinInfoElement, WrittenDescriptionReadsBackThroughBothReaders)
{
    // Some numbered counts are left out on purpose, such as NPoints_2, to show that a missing key
    // arrives as 0 in the compact header.
    std::string text = "[ALL]\r\nElementsX=6\r\nElementsY=7\r\nXMin=0.5\r\nYMin=-1.25\r\nXMax=6000.5\r\n"
                       "YMax=14000.1\r\nZMin=-3\r\nZMax=1234.5678\r\nNPoints=100000\r\nNPoints_1=5000\r\n"
                       "NPoints_4=7\r\nNTriangles=200000\r\nNTriangles_2=300\r\nTolerance=0.75\r\nBlobSize=1000\r\n";
    std::vector<CTinInfoElement> expected;
    // The expected list is filled with j running fastest, the order in which the writer must store
    // the records.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 7; ++j) {
            expected.push_back(MakeElement(i, j));
            text += ElementSection(expected.back());
        }
    // Outside the written range: never part of the compact form.
    text += ElementSection(MakeElement(50, 1));
    CByteArray buffer = Bytes(text);
    CMemoryIniFile source;
    ASSERT_TRUE(source.LoadFromBuffer(buffer));
    const fs::path file = Folder() / "model.tin";
    ASSERT_TRUE(source.WriteTinInfo(file.c_str()));
    // For 6 x 7 = 42 elements this is 116 + 3360 = 3476 bytes; the extra element (50, 1) would add
    // another 80.
    ASSERT_EQ(fs::file_size(file), 116u + 80u * expected.size());

    CMemoryIniFile loaded;
    EXPECT_FALSE(loaded.IsTinInfo());
    ASSERT_TRUE(loaded.LoadTinInfo(file.c_str()));
    CMemoryIniFile read;
    ASSERT_TRUE(read.ReadTinInfo(nullptr, ReadFile(file)));

    // Both ways of reading must give the same result, so one set of checks runs over the two.
    for (const CMemoryIniFile* reader : {&loaded, &read}) {
        EXPECT_TRUE(reader->IsTinInfo());
        const CTinInfoHeader& h = reader->GetTinInfoHeader();
        EXPECT_EQ(h.ElementsX, 6);
        EXPECT_EQ(h.ElementsY, 7);
        EXPECT_EQ(h.XMin, 0.5);
        EXPECT_EQ(h.YMin, -1.25);
        // Exact equality is intended: the value is parsed once from text and then travels as raw
        // bytes, so nothing may round it again.
        EXPECT_EQ(h.YMax, 14000.1);
        EXPECT_EQ(h.ZMax, 1234.5678);
        EXPECT_EQ(h.NPoints[0], 100000);
        EXPECT_EQ(h.NPoints[1], 5000);
        EXPECT_EQ(h.NPoints[2], 0);
        EXPECT_EQ(h.NPoints[4], 7);
        EXPECT_EQ(h.NTriangles[0], 200000);
        EXPECT_EQ(h.NTriangles[2], 300);
        EXPECT_EQ(h.Tolerance, 0.75);
        EXPECT_EQ(h.BlobSize, 1000.0);
        ASSERT_EQ(reader->GetTinInfoElements().GetSize(), static_cast<int>(expected.size()));
        for (size_t k = 0; k < expected.size(); ++k) {
            // Written in column order, then row order.
            EXPECT_TRUE(SameRecord(reader->GetTinInfoElements()[static_cast<int>(k)], expected[k])) << k;
            // The same record must be reachable by its place in the array and by its key.
            const CTinInfoElement& byKey =
                reader->GetTinInfoElement(CMemoryIniFile::TinInfoKey(expected[k].I, expected[k].J));
            EXPECT_TRUE(SameRecord(byKey, expected[k])) << k;
        }
        EXPECT_EQ(reader->LookupTinInfoElement(CMemoryIniFile::TinInfoKey(50, 1)), nullptr);
    }
}

TEST(TinInfoElement, IndexRules)
{
    CTinInfoHeader header;
    header.ElementsX = 4;
    CTinInfoElement first = MakeElement(1, 2), other = MakeElement(3, 7), again = MakeElement(1, 2);
    // Makes the second record for (1, 2) different from the first, so the lookup shows which one
    // won.
    again.XMin = -42.0;
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.ReadTinInfo(nullptr, Compact(header, {first, other, again}, 3)));
    EXPECT_EQ(ini.GetTinInfoHeader().ElementsX, 4);
    // An element listed twice: the index gives the later record.
    EXPECT_EQ(ini.GetTinInfoElement(CMemoryIniFile::TinInfoKey(1, 2)).XMin, -42.0);
    // The duplicate is hidden only in the index; the array keeps both records.
    EXPECT_EQ(ini.GetTinInfoElements().GetSize(), 3);
    // (3, 7) is found under 3 + 10000 x 7.
    const CTinInfoElement* found = ini.LookupTinInfoElement(70003);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(SameRecord(*found, other));
    // A missing element is the empty element.
    const CTinInfoElement& missing = ini.GetTinInfoElement(CMemoryIniFile::TinInfoKey(9, 9));
    // Compares addresses: a failed lookup by reference returns the one shared empty element,
    // whereas LookupTinInfoElement answers null.
    EXPECT_EQ(&missing, &ini.GetEmptyTinInfoElement());
    EXPECT_EQ(missing.I, 255);
    EXPECT_EQ(missing.J, 255);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(missing.NPoints[k], 0);
        EXPECT_EQ(missing.NTriangles[k], 0);
    }
    // Reserved bytes are not taken from the description.
    CTinInfoElement dirty = MakeElement(5, 5);
    std::memset(dirty.Reserved1, 0xAB, sizeof dirty.Reserved1);
    std::memset(dirty.Reserved2, 0xCD, sizeof dirty.Reserved2);
    // Reading into an object already in use replaces its contents, so element 0 is now the new
    // record. It must equal a fresh one whose reserved bytes are zero.
    ASSERT_TRUE(ini.ReadTinInfo(nullptr, Compact(header, {dirty}, 1)));
    EXPECT_TRUE(SameRecord(ini.GetTinInfoElements()[0], MakeElement(5, 5)));

    // Reset empties the cache and keeps the flag.
    ini.Reset();
    // The flag therefore does not prove that any elements are loaded.
    EXPECT_TRUE(ini.IsTinInfo());
    EXPECT_EQ(ini.GetTinInfoElements().GetSize(), 0);
    EXPECT_EQ(ini.LookupTinInfoElement(CMemoryIniFile::TinInfoKey(5, 5)), nullptr);
    EXPECT_EQ(ini.GetTinInfoHeader().ElementsX, 0);
}

TEST(TinInfoElement, ShortAndBadDescriptionsAreRefused)
{
    CTinInfoHeader header;
    // A nonzero value, so that the 0 found after a refused read shows that the header was reset
    // too.
    header.ElementsX = 9;
    const std::vector<CTinInfoElement> two = {MakeElement(0, 0), MakeElement(0, 1)};
    struct Case {
        const char* what;
        CByteArray bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"count 0", Compact(header, {}, 0)});
    cases.push_back({"negative count", Compact(header, two, -2)});
    // Three records need 116 + 240 = 356 bytes, and two give only 276.
    cases.push_back({"count beyond the buffer", Compact(header, two, 3)});
    // This count times 80 does not fit in 32 bits; a length check in that width could wrap round
    // and accept it.
    cases.push_back({"huge count", Compact(header, two, 0x7FFFFFFF)});
    CByteArray oneShort = Compact(header, two, 2);
    oneShort.vec().pop_back();
    cases.push_back({"one byte short", oneShort});
    CByteArray headerOnly = Compact(header, {}, 1);
    // Header and count together take 116 bytes, so the last byte of the count is missing.
    headerOnly.vec().resize(115);
    cases.push_back({"shorter than header and count", headerOnly});
    cases.push_back({"empty", CByteArray()});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryIniFile ini;
        // A reader that held a description is left reset.
        ASSERT_TRUE(ini.ReadTinInfo(nullptr, Compact(header, two, 2)));
        EXPECT_FALSE(ini.ReadTinInfo(nullptr, c.bytes));
        EXPECT_EQ(ini.GetTinInfoElements().GetSize(), 0);
        EXPECT_EQ(ini.GetTinInfoHeader().ElementsX, 0);

        // The same bytes as a file.
        const fs::path file = Folder() / "bad.tin";
        {
            // Truncation removes the bytes of the previous, perhaps longer, case. The inner block
            // closes the stream, so the data is in the file before it is read.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.GetData()), c.bytes.GetSize());
        }
        CMemoryIniFile fromFile;
        EXPECT_FALSE(fromFile.LoadTinInfo(file.c_str()));
        // A failed load does not set the flag on a new object.
        EXPECT_FALSE(fromFile.IsTinInfo());
        EXPECT_EQ(fromFile.GetTinInfoElements().GetSize(), 0);
    }
    // Exactly long enough is accepted; bytes after the records are ignored.
    CByteArray exact = Compact(header, two, 2);
    CMemoryIniFile ini;
    EXPECT_TRUE(ini.ReadTinInfo(nullptr, exact));
    exact.vec().push_back(7);
    EXPECT_TRUE(ini.ReadTinInfo(nullptr, exact));
    CMemoryIniFile missing;
    EXPECT_FALSE(missing.LoadTinInfo((Folder() / "nothing.tin").c_str()));
    // A folder given as the path is refused like a missing file.
    EXPECT_FALSE(missing.LoadTinInfo(Folder().c_str()));
}

TEST(TinInfoElement, ReadFromSectionRules)
{
    CByteArray buffer = Bytes("[ALL]\r\nElementsX=12\r\nNPoints=70000\r\nBlobSize=250.5\r\n"
                              "[EL_3_4]\r\nNPoints=65541\r\nNTriangles_3=-1\r\nZMax=1e3\r\n");
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.LoadFromBuffer(buffer));
    CTinInfoHeader h;
    // A leftover value that reading must overwrite, since the section has no such key.
    h.ElementsY = 5;
    // Section names match whatever their case: "all" finds [ALL], and "El_3_4" below finds
    // [EL_3_4].
    h.ReadFromSection(*ini.GetSection("all"));
    EXPECT_EQ(h.ElementsX, 12);
    EXPECT_EQ(h.ElementsY, 0);  // missing key: 0
    // Header counts are wider than 16 bits, unlike those of the elements, so 70000 arrives whole.
    EXPECT_EQ(h.NPoints[0], 70000);
    EXPECT_EQ(h.BlobSize, 250.5);
    CTinInfoElement e;
    e.ReadFromSection(*ini.GetSection("El_3_4"), 3, 4);
    EXPECT_EQ(e.I, 3);
    EXPECT_EQ(e.J, 4);
    // A count above 65535 keeps its low 16 bits.
    EXPECT_EQ(e.NPoints[0], 5);
    EXPECT_EQ(e.NTriangles[3], 0xFFFF);
    EXPECT_EQ(e.ZMax, 1000.0);
    EXPECT_EQ(e.XMin, 0.0);
}

TEST(TinInfoElement, WriteReplacesTheTargetWhole)
{
    const fs::path file = Folder() / "replace.tin";
    {
        std::ofstream out(file, std::ios::binary);
        // Longer than the new contents, so writing over the old file without shortening it would
        // leave a tail.
        out << std::string(5000, 'x');
    }
    CByteArray buffer = Bytes("[EL_0_0]\r\nNPoints=3\r\n");
    CMemoryIniFile ini;
    ASSERT_TRUE(ini.LoadFromBuffer(buffer));
    ASSERT_TRUE(ini.WriteTinInfo(file.c_str()));
    // One record gives 116 + 80 bytes, although the text has no [ALL] section.
    EXPECT_EQ(fs::file_size(file), 196u);
    // Nothing is left beside it.
    int entries = 0;
    // Matches any name that contains the target's name, so a temporary file named after it would
    // be counted as well.
    for (const auto& entry : fs::directory_iterator(Folder()))
        if (entry.path().filename().string().find("replace.tin") != std::string::npos) ++entries;
    EXPECT_EQ(entries, 1);
    // A description without elements writes a count of 0, which no reader takes.
    CByteArray none = Bytes("[ALL]\r\nElementsX=1\r\n");
    ASSERT_TRUE(ini.LoadFromBuffer(none));
    ASSERT_TRUE(ini.WriteTinInfo(file.c_str()));
    // The element from the earlier buffer is gone: loading a new text replaces the old sections.
    EXPECT_EQ(fs::file_size(file), 116u);
    CMemoryIniFile back;
    EXPECT_FALSE(back.LoadTinInfo(file.c_str()));
    // The writer does not create missing folders; it answers false.
    EXPECT_FALSE(ini.WriteTinInfo((Folder() / "no-such-folder" / "x.tin").c_str()));
}
