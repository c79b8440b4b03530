// The control's members without a window: the options file through
// CompressionRead and CompressionWrite, and the invoke table.
#include <gtest/gtest.h>

#include "KinovoCtrl.h"
#include "KinovoTestSupport.h"
#include "TempFiles.h"

using namespace kinovo_test;

namespace {

const uint32_t kMjpg = MakeFourcc('M', 'J', 'P', 'G');

// A choice as the codec dialog stores it: MJPG, quality 7500, key frames
// every 15, no blocks.
std::vector<uint8_t> ChoiceFile()
{
    // The record words follow the fields of AVICOMPRESSOPTIONS: type, handler, key frames,
    // quality, data rate, flags, then pointer and size of each block, and the interleave last.
    return AvcBytes(kAvcMagic, 0, 0, {streamtypeVIDEO, kMjpg, 15, 7500, 0, 0x0C, 0, 0, 0, 0, 0}, {});
}

bool OptionsCleared(const CKinovoCtrl& c)
{
    // Compares every field, the block pointers included, so a block left behind after a reset or a
    // refused read shows up here.
    const AVICOMPRESSOPTIONS& o = c.Options().GetOptions();
    return o.fccType == 0 && o.fccHandler == 0 && o.dwKeyFrameEvery == 0 && o.dwQuality == 0 &&
           o.dwBytesPerSecond == 0 && o.dwFlags == 0 && o.lpFormat == nullptr && o.cbFormat == 0 &&
           o.lpParms == nullptr && o.cbParms == 0 && o.dwInterleaveEvery == 0;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class KinovoOptionsFile : public FolderTest {};

}  // namespace

TEST_F(KinovoOptionsFile, WriteAfterResetIsTheEmptyFile)
{
    // A choice is loaded first, so that the reset has something to clear and the file written
    // afterwards cannot be empty merely because the control is new.
    CKinovoCtrl c;
    WriteBytes(Path("choice.avc"), ChoiceFile());
    ASSERT_TRUE(c.CompressionRead(Path("choice.avc")));
    EXPECT_EQ(c.Options().GetOptions().fccHandler, kMjpg);
    c.CompressionReset();
    EXPECT_TRUE(OptionsCleared(c));
    ASSERT_TRUE(c.CompressionWrite(Path("empty.avc")));
    // The magic with its lowest byte first. The rest is zeros up to 56 bytes: 4 of magic, 8 for
    // the two sizes and 44 for the eleven record words.
    std::vector<uint8_t> expected = {0x1A, 0x88, 0x53, 0x00};
    expected.resize(56, 0);
    EXPECT_EQ(ReadBytes(Path("empty.avc")), expected);
    // Only the file itself: the sibling it was written through is gone.
    EXPECT_EQ(FileCount(dir), 2);
}

TEST_F(KinovoOptionsFile, BlocksRoundTripByteForByte)
{
    const std::vector<uint8_t> format = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> parms = {0xFE, 0x00, 0x7F};
    // The blocks follow the record with no gap, format first: five bytes and then three. Each size
    // stands twice in the file, in the header and in record words 7 and 9.
    std::vector<uint8_t> tail = format;
    tail.insert(tail.end(), parms.begin(), parms.end());
    const auto bytes =
        AvcBytes(kAvcMagic, 5, 3, {streamtypeVIDEO, kMjpg, 12, 9000, 4096, 0x0E, 0, 5, 0, 3, 2}, tail);
    WriteBytes(Path("in.avc"), bytes);
    CKinovoCtrl c;
    ASSERT_TRUE(c.CompressionRead(Path("in.avc")));
    const AVICOMPRESSOPTIONS& o = c.Options().GetOptions();
    EXPECT_EQ(o.fccHandler, kMjpg);
    EXPECT_EQ(o.dwQuality, 9000u);
    EXPECT_EQ(o.cbFormat, 5u);
    EXPECT_EQ(o.cbParms, 3u);
    ASSERT_NE(o.lpFormat, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(o.lpFormat), static_cast<uint8_t*>(o.lpFormat) + 5), format);
    ASSERT_TRUE(c.CompressionWrite(Path("out.avc")));
    EXPECT_EQ(ReadBytes(Path("out.avc")), bytes);

    // Pointer fields of a file mean nothing: they come back as 0.
    auto withPointers = bytes;
    // The record starts at byte 12, after the magic and the two sizes. Word 6, the format pointer,
    // is therefore at 12 + 24, and word 8, the parameter pointer, at 12 + 32; the second change
    // sets its top byte.
    withPointers[12 + 24] = 0x78;
    withPointers[12 + 32 + 3] = 0x12;
    WriteBytes(Path("ptr.avc"), withPointers);
    ASSERT_TRUE(c.CompressionRead(Path("ptr.avc")));
    ASSERT_TRUE(c.CompressionWrite(Path("ptr-out.avc")));
    // Compared with the first file, where both pointer words are 0, not with the one just read.
    EXPECT_EQ(ReadBytes(Path("ptr-out.avc")), bytes);
}

TEST_F(KinovoOptionsFile, RefusedFilesAnswerFalseAndClearTheOptions)
{
    const std::vector<uint32_t> record = {streamtypeVIDEO, kMjpg, 15, 7500, 0, 0x0C, 0, 0, 0, 0, 0};
    // Writes the same sizes in the header and in the record, so the two agree and only the length
    // of the tail is at odds with them.
    auto withSizes = [&](uint32_t format, uint32_t parms, size_t tail) {
        auto r = record;
        r[7] = format;
        r[9] = parms;
        return AvcBytes(kAvcMagic, format, parms, r, std::vector<uint8_t>(tail, 0x55));
    };
    auto truncated = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    // The limits are missed by one byte where possible: 55 of 56 for the record, 9 of 10 for the
    // format block, 3 of 4 for the parameters. In the case of both blocks each 5 fits into the 9
    // bytes alone, but not their sum. The last two sizes catch arithmetic that wraps or is signed.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"magic only", truncated(ChoiceFile(), 4)},
        {"record cut short", truncated(ChoiceFile(), 55)},
        {"another magic", AvcBytes(0x0053881Bu, 0, 0, record, {})},
        {"magic in the wrong order", AvcBytes(0x1A885300u, 0, 0, record, {})},
        {"format block beyond the file", withSizes(10, 0, 9)},
        {"parameter block beyond the file", withSizes(0, 4, 3)},
        {"both blocks together beyond the file", withSizes(5, 5, 9)},
        {"a size of 4 GiB less one", withSizes(0xFFFFFFFFu, 0, 16)},
        {"a negative size", withSizes(0x80000000u, 0, 16)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CKinovoCtrl c;
        WriteBytes(Path("choice.avc"), ChoiceFile());
        // A good file goes in before each bad one; otherwise cleared options would prove nothing
        // about the refused read.
        ASSERT_TRUE(c.CompressionRead(Path("choice.avc")));
        WriteBytes(Path("bad.avc"), k.bytes);
        EXPECT_FALSE(c.CompressionRead(Path("bad.avc")));
        EXPECT_TRUE(OptionsCleared(c));
        // What is written then is the empty file.
        ASSERT_TRUE(c.CompressionWrite(Path("after.avc")));
        EXPECT_EQ(ReadBytes(Path("after.avc")).size(), 56u);
    }
    // Paths that hold no options file at all.
    CKinovoCtrl c;
    EXPECT_FALSE(c.CompressionRead(Path("missing.avc")));
    // A folder exists and may even open as a stream on some systems, so it is tried apart from the
    // missing file.
    EXPECT_FALSE(c.CompressionRead(dir.string()));
    EXPECT_FALSE(c.CompressionRead(""));
    EXPECT_TRUE(OptionsCleared(c));
}

TEST_F(KinovoOptionsFile, UnwritablePathsAnswerFalseAndLeaveNothing)
{
    CKinovoCtrl c;
    WriteBytes(Path("choice.avc"), ChoiceFile());
    ASSERT_TRUE(c.CompressionRead(Path("choice.avc")));
    WriteBytes(Path("plain-file"), {1, 2, 3});
    EXPECT_FALSE(c.CompressionWrite(Path("no/such/folder/x.avc")));
    // Here a plain file stands where the path needs a folder.
    EXPECT_FALSE(c.CompressionWrite(Path("plain-file/x.avc")));
    EXPECT_FALSE(c.CompressionWrite(""));
    fs::create_directory(Path("folder.avc"));
    // The target is an existing folder. It must be neither replaced nor filled, which the next two
    // checks confirm.
    EXPECT_FALSE(c.CompressionWrite(Path("folder.avc")));
    EXPECT_TRUE(fs::is_directory(Path("folder.avc")));
    EXPECT_TRUE(fs::is_empty(Path("folder.avc")));
    EXPECT_EQ(ReadBytes(Path("plain-file")), (std::vector<uint8_t>{1, 2, 3}));
    // A leftover from any of the failed writes would raise this count.
    EXPECT_EQ(FileCount(dir), 3);  // choice.avc, plain-file, folder.avc

    // An existing file is replaced whole, and only by the complete file.
    WriteBytes(Path("old.avc"), std::vector<uint8_t>(300, 0xAA));
    // The old file is longer, 300 bytes against 56, so writing over it in place without cutting it
    // would leave a tail of 0xAA. The content also shows that the failed writes left the options
    // intact.
    ASSERT_TRUE(c.CompressionWrite(Path("old.avc")));
    EXPECT_EQ(ReadBytes(Path("old.avc")), ChoiceFile());
    EXPECT_EQ(FileCount(dir), 4);
}

TEST(KinovoInvoke, TheFourMembersAnswerByIdAndByName)
{
    // This test has no fixture, so it makes its own folder, named by process id to keep parallel
    // runs apart.
    const fs::path dir = fs::temp_directory_path() / ("kinovo-invoke-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string in = (dir / "in.avc").string(), out = (dir / "out.avc").string();
    WriteBytes(in, ChoiceFile());

    CKinovoCtrl c;
    COleVariant r;
    ASSERT_EQ(c.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONREAD, {DispArg(COleVariant(in.c_str()))}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_TRUE(r.boolVal);
    ASSERT_EQ(c.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONWRITE, {DispArg(COleVariant(out.c_str()))}, &r), S_OK);
    EXPECT_TRUE(r.boolVal);
    EXPECT_EQ(ReadBytes(out), ChoiceFile());
    // A member without a return value still accepts a result pointer.
    ASSERT_EQ(c.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONRESET, {}, &r), S_OK);
    EXPECT_TRUE(OptionsCleared(c));
    // No window and no application here: the dialog cannot be shown, and
    // the test movie made for it is gone again.
    const int temps = FileCount(vortana::PrivateTempFolder());
    // The call itself succeeds although no dialog came up; the failure is in the result and in the
    // error text.
    ASSERT_EQ(c.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONCHOOSE, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_FALSE(r.boolVal);
    EXPECT_STREQ(c.Options().GetErrorText(), "Unable to open Save dialog box");
    EXPECT_EQ(FileCount(vortana::PrivateTempFolder()), temps);
    ASSERT_EQ(c.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONREAD, {DispArg(COleVariant((dir / "none").c_str()))}, &r),
              S_OK);
    EXPECT_FALSE(r.boolVal);

    // The spellings differ in case because name lookup must ignore it, as is usual for dispatch
    // names.
    struct Name {
        const char* name;
        DISPID id;
    } names[] = {{"CompressionReset", 1}, {"compressionchoose", 2}, {"COMPRESSIONREAD", 3}, {"CompressionWrite", 4}};
    for (const Name& n : names) {
        DISPID id = 0;
        EXPECT_EQ(c.GetIDOfName(n.name, &id), S_OK) << n.name;
        EXPECT_EQ(id, n.id) << n.name;
    }
    // Reads back the file written above, after the reset, this time through the name.
    std::vector<DispArg> args = {DispArg(COleVariant(out.c_str()))};
    ASSERT_EQ(c.InvokeByName("CompressionRead", DISPATCH_METHOD, args, &r), S_OK);
    EXPECT_TRUE(r.boolVal);

    // No other members, no properties; arguments are checked.
    DISPID id = 0;
    EXPECT_EQ(c.GetIDOfName("AboutBox", &id), DISP_E_UNKNOWNNAME);
    // 5 is the first id after the four members.
    EXPECT_EQ(c.CallMethod(5, {}, &r), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(c.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONREAD, {}, &r), DISP_E_BADPARAMCOUNT);
    // One argument too many is refused just as one too few is.
    EXPECT_EQ(c.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONRESET, {DispArg(COleVariant(1L))}, &r),
              DISP_E_BADPARAMCOUNT);
    // The count is right here, so the call gets as far as the handler, where a null object does
    // not convert to a path.
    EXPECT_EQ(c.CallMethod(CKinovoCtrl::DISPID_COMPRESSIONWRITE, {DispArg::Dispatch(nullptr)}, &r),
              DISP_E_TYPEMISMATCH);
    fs::remove_all(dir);
}
