// ".avc" options files and the AVI result texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AviCodecs.h"
#include "AviErrorText.h"
#include "VideoCompressionOptions.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a comparison with expected bytes fails
// instead of the helper.
std::string ReadBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the low byte first whatever the machine's own order: 41 becomes 29 00 00 00 in hex. The
// string must already reach at + 4, as nothing is appended.
void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A whole ".avc" image: header, record (the pointer fields as a Windows
// program leaves them: addresses), then the blocks.
std::string AvcBytes(const std::string& format, const std::string& parms)
{
    // 12 bytes of header and 44 of record. Each block size is stored twice, in the header at 4 and
    // 8 and in the record at 40 and 48, so a test can make the two disagree.
    std::string s(56, '\0');
    Put32(s, 0, kAvcMagic);
    Put32(s, 4, static_cast<uint32_t>(format.size()));
    Put32(s, 8, static_cast<uint32_t>(parms.size()));
    const uint32_t record[11] = {streamtypeVIDEO, MakeFourcc('c', 'v', 'i', 'd'), 15, 7500, 123456, 0x0C,
                                 0x00A41230, static_cast<uint32_t>(format.size()), 0x00A41280,
                                 static_cast<uint32_t>(parms.size()), 3};
    // Field i lands at 12 + 4 * i: the two pointers (6 and 8) at 36 and 44, their sizes (7 and 9)
    // at 40 and 48. The tests below patch these offsets by number.
    for (int i = 0; i < 11; ++i) Put32(s, 12 + 4 * i, record[i]);
    return s + format + parms;
}

// Repeatable filler; seed 1 begins 1, 38, 75. Format and parameters use different seeds, so
// swapped blocks would be noticed.
std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed) & 0xFF);
    return s;
}

// Compares the whole structure with zeros, so a leftover pointer or size counts as not empty too.
bool IsEmpty(const AVICOMPRESSOPTIONS& o)
{
    static const AVICOMPRESSOPTIONS zero{};
    return std::memcmp(&o, &zero, sizeof o) == 0;
}

// The folder is named by process id only, so the tests of one process share the name. They can use
// the same file names because TearDown removes the folder after each test.
class AvcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("avc-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

TEST_F(AvcTest, EmptyBlocksFileIs56BytesAndWritesBackSameButPointers)
{
    const std::string in = AvcBytes("", "");
    ASSERT_EQ(in.size(), 56u);
    WriteBytes(dir / "a.avc", in);
    CVideoCompressionOptions o;
    ASSERT_TRUE(o.Read((dir / "a.avc").c_str()));
    EXPECT_EQ(o.GetOptions().fccHandler, MakeFourcc('c', 'v', 'i', 'd'));
    EXPECT_EQ(o.GetOptions().dwQuality, 7500u);
    EXPECT_EQ(o.GetOptions().dwKeyFrameEvery, 15u);
    EXPECT_EQ(o.GetOptions().dwInterleaveEvery, 3u);
    // The file carries nonzero addresses in these fields. They mean nothing in this process and
    // must not survive loading when there is no block to point to.
    EXPECT_EQ(o.GetOptions().lpFormat, nullptr);
    EXPECT_EQ(o.GetOptions().lpParms, nullptr);
    // The array form holds the address of the object's own options, not of a copy.
    EXPECT_EQ(*o.GetOptionsArray(), &o.GetOptions());
    ASSERT_TRUE(o.Write((dir / "b.avc").c_str()));
    const std::string out = ReadBytes(dir / "b.avc");
    std::string expected = in;
    Put32(expected, 36, 0);  // lpFormat
    Put32(expected, 44, 0);  // lpParms
    EXPECT_EQ(out, expected);
}

TEST_F(AvcTest, BlocksRoundTripByteForByte)
{
    struct Case {
        size_t format, parms;
    };
    // Covers both blocks, each one alone, and blocks of a single byte, where any padding between
    // them would show up in the byte comparison.
    for (const Case c : {Case{40, 12}, Case{40, 0}, Case{0, 12}, Case{1, 1}}) {
        SCOPED_TRACE(c.format * 1000 + c.parms);
        const std::string format = Pattern(c.format, 1), parms = Pattern(c.parms, 2);
        WriteBytes(dir / "in.avc", AvcBytes(format, parms));
        CVideoCompressionOptions o;
        ASSERT_TRUE(o.Read((dir / "in.avc").c_str()));
        ASSERT_EQ(o.GetOptions().cbFormat, c.format);
        ASSERT_EQ(o.GetOptions().cbParms, c.parms);
        // An absent block may have a null pointer, from which no string can be built.
        if (c.format) {
            EXPECT_EQ(std::string(static_cast<const char*>(o.GetOptions().lpFormat), c.format), format);
        }
        if (c.parms) {
            EXPECT_EQ(std::string(static_cast<const char*>(o.GetOptions().lpParms), c.parms), parms);
        }
        ASSERT_TRUE(o.Write((dir / "out.avc").c_str()));
        std::string expected = AvcBytes(format, parms);
        Put32(expected, 36, 0);
        Put32(expected, 44, 0);
        EXPECT_EQ(ReadBytes(dir / "out.avc"), expected);
    }
}

// Files that must be refused, each leaving no options behind even when the
// object held some before.
TEST_F(AvcTest, BadFilesAreRefusedAndLeaveNoOptions)
{
    std::string wrongMagic = AvcBytes("", "");
    wrongMagic[0] = 0x1B;
    std::string formatTooLong = AvcBytes(Pattern(40, 1), "");
    // The record now claims 41 bytes while the file holds 40, one too many. The parameter case
    // does the same with 13 against 12.
    Put32(formatTooLong, 40, 41);
    std::string parmsTooLong = AvcBytes(Pattern(40, 1), Pattern(12, 2));
    Put32(parmsTooLong, 48, 13);
    std::string negative = AvcBytes(Pattern(8, 1), "");
    // Read as a signed number this is -8, which a check for "too large" alone would let through.
    Put32(negative, 40, 0xFFFFFFF8u);
    std::string sumWraps = AvcBytes(Pattern(16, 1), Pattern(16, 2));
    // Both sizes with the 56 fixed bytes add up to 0x100000018, which is 24 in 32 bits. A check on
    // such a sum would find that it fits the 88-byte file.
    Put32(sumWraps, 40, 0x7FFFFFF0u);
    Put32(sumWraps, 48, 0x7FFFFFF0u);
    std::string huge = AvcBytes("", "");
    Put32(huge, 40, 0x7FFFFFFFu);  // 2 GB announced, nothing there
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"wrong magic", wrongMagic},
        {"empty", ""},
        {"magic only", AvcBytes("", "").substr(0, 4)},
        {"record cut", AvcBytes("", "").substr(0, 55)},
        {"format beyond the file", formatTooLong},
        {"parameters beyond the file", parmsTooLong},
        {"negative size", negative},
        {"sizes wrapping", sumWraps},
        {"huge size", huge},
    };
    WriteBytes(dir / "good.avc", AvcBytes(Pattern(40, 1), Pattern(12, 2)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVideoCompressionOptions o;
        // Loading a good file with both blocks first makes sure there is something to lose;
        // otherwise an object that was empty all along would pass.
        ASSERT_TRUE(o.Read((dir / "good.avc").c_str()));
        WriteBytes(dir / "bad.avc", c.bytes);
        EXPECT_FALSE(o.Read((dir / "bad.avc").c_str()));
        EXPECT_TRUE(IsEmpty(o.GetOptions()));
    }
    CVideoCompressionOptions o;
    EXPECT_FALSE(o.Read((dir / "missing.avc").c_str()));
    // A folder can be opened like a file on some systems, so it is tried as well as a missing file
    // and a null path.
    EXPECT_FALSE(o.Read(dir.c_str()));
    EXPECT_FALSE(o.Read(nullptr));
    EXPECT_TRUE(IsEmpty(o.GetOptions()));
}

TEST_F(AvcTest, ResetAndWriteFailures)
{
    WriteBytes(dir / "good.avc", AvcBytes(Pattern(40, 1), Pattern(12, 2)));
    CVideoCompressionOptions o;
    ASSERT_TRUE(o.Read((dir / "good.avc").c_str()));
    EXPECT_EQ(o.Reset(), 0);
    EXPECT_TRUE(IsEmpty(o.GetOptions()));

    // A folder that is not there: FALSE; an existing file is only ever
    // replaced by a complete one.
    EXPECT_FALSE(o.Write((dir / "none" / "x.avc").c_str()));
    // The choice is written over the earlier file of 56 + 40 + 12 = 108 bytes. The size of 56
    // checked below shows that nothing of the old blocks is left at the end.
    o.SetChoice(MakeFourcc('M', 'J', 'P', 'G'), 5000, 12);
    ASSERT_TRUE(o.Write((dir / "good.avc").c_str()));
    CVideoCompressionOptions back;
    ASSERT_TRUE(back.Read((dir / "good.avc").c_str()));
    EXPECT_EQ(back.GetOptions().fccType, streamtypeVIDEO);
    EXPECT_EQ(back.GetOptions().fccHandler, MakeFourcc('M', 'J', 'P', 'G'));
    EXPECT_EQ(back.GetOptions().dwQuality, 5000u);
    EXPECT_EQ(back.GetOptions().dwKeyFrameEvery, 12u);
    EXPECT_EQ(back.GetOptions().dwFlags, AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID);
    EXPECT_EQ(fs::file_size(dir / "good.avc"), 56u);
    // good.avc must be the only entry, after the failed write as well as the successful one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(AvcTest, BackslashPathsAreAccepted)
{
    WriteBytes(dir / "w.avc", AvcBytes(Pattern(4, 1), ""));
    std::string windows = (dir / "w.avc").string();
    // Turns every separator into a backslash, so the path can be opened only if Read converts them
    // back.
    for (char& c : windows)
        if (c == '/') c = '\\';
    CVideoCompressionOptions o;
    EXPECT_TRUE(o.Read(windows.c_str()));
    EXPECT_EQ(o.GetOptions().cbFormat, 4u);
}

TEST(AviErrorText, EveryCodeOfTheTableAndUnknown)
{
    // The codes are kept unsigned because values from 0x80000000 up do not fit a signed 32-bit
    // HRESULT in a braced list; they are cast at the call. 0x80044073 lies inside the table's
    // range but has no text of its own.
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0x00000000u, "Success"},
        {0x80040154u, "REGDB_E_CLASSNOTREG: file type not recognised"},
        {0x80044065u, "AVIERR_UNSUPPORTED: compression is not supported for this type of data"},
        {0x80044066u, "AVIERR_BADFORMAT: corrupt file or unrecognized format"},
        {0x80044067u, "AVIERR_MEMORY: insufficient memory"},
        {0x80044068u, "AVIERR_INTERNAL: internal error"},
        {0x80044069u, "AVIERR_BADFLAGS"},
        {0x8004406Au, "AVIERR_BADPARAM"},
        {0x8004406Bu, "AVIERR_BADSIZE"},
        {0x8004406Cu, "AVIERR_BADHANDLE"},
        {0x8004406Du, "AVIERR_FILEREAD: disk error while reading file"},
        {0x8004406Eu, "AVIERR_FILEWRITE: disk error while writing file"},
        {0x8004406Fu, "AVIERR_FILEOPEN: disk error while opening file"},
        {0x80044070u, "AVIERR_COMPRESSOR"},
        {0x80044071u, "AVIERR_NOCOMPRESSOR: a suitable compressor could not be found"},
        {0x80044072u, "AVIERR_READONLY: file is read-only"},
        {0x80044074u, "AVIERR_BUFFERTOOSMALL"},
        {0x80044075u, "AVIERR_CANTCOMPRESS"},
        {0x800440C6u, "AVIERR_USERABORT"},
        {0x800440C7u, "AVIERR_ERROR"},
        {0x80044073u, "unknown avi result code"},
        {0x80004005u, "unknown avi result code"},
        {1u, "unknown avi result code"},
    };
    for (const Case& c : cases) EXPECT_STREQ(GetAviErrorText(static_cast<HRESULT>(c.code)), c.text) << std::hex << c.code;
}

TEST(AviCodecs, DialogListHoldsTheMappedEncoders)
{
    const std::vector<AviEncoderInfo> list = ListAviEncoders();
    // Returns a pointer into the list, or null if the name is missing. The ASSERT before each use
    // keeps a null from being dereferenced.
    auto find = [&](const char* name) -> const AviEncoderInfo* {
        for (const auto& e : list)
            if (e.name == name) return &e;
        return nullptr;
    };
    ASSERT_NE(find("msvideo1"), nullptr);
    EXPECT_EQ(FourccText(find("msvideo1")->fourcc), "MSVC");
    ASSERT_NE(find("mpeg4"), nullptr);
    EXPECT_EQ(FourccText(find("mpeg4")->fourcc), "FMP4");
    ASSERT_NE(find("mjpeg"), nullptr);
    EXPECT_EQ(FourccText(find("mjpeg")->fourcc), "MJPG");
    ASSERT_NE(find("rawvideo"), nullptr);
    EXPECT_EQ(FourccText(find("rawvideo")->fourcc), "DIB ");
    // One entry per codec, and every entry's code leads back to it.
    for (const auto& e : list) {
        SCOPED_TRACE(e.name);
        // A code picked from the list must map to the encoder it was listed under, and not by way
        // of the fallback, which also yields an encoder for unknown codes.
        EXPECT_EQ(MapAviCodec(e.fourcc).encoder, e.name);
        EXPECT_FALSE(MapAviCodec(e.fourcc).fallback);
    }
    EXPECT_TRUE(MapAviCodec(MakeFourcc('Q', 'Q', 'Q', 'Q')).fallback);
}
