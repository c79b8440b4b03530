// The movie writer: files written through FFmpeg and read back with
// libavformat/libavcodec as a player would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "AviMovie.h"
#include "AviReadBack.h"
#include "MovieTestFrames.h"
#include "VideoCompressionOptions.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own, named after the process id and the test, so that test
// processes running side by side do not touch each other's movies. The tests that expect a file to
// be absent rely on the folder starting empty.
class MovieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("movie-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by a run that died before TearDown could carry the same name if the
        // process id comes round again, so it is cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // An ".avc" file naming a codec, with a quality and a key-frame interval.
    std::string WriteAvc(const std::string& name, const char code[4], uint32_t quality, uint32_t keyEvery,
                         uint32_t flags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID)
    {
        // Fourteen 32-bit words make the 56 bytes of a file without blocks: three for the header
        // (magic and two block sizes, both 0), then eleven for the record. keyEvery, quality and
        // flags are words 5, 6 and 8, counted from 0.
        uint32_t words[14] = {kAvcMagic, 0, 0, streamtypeVIDEO, MakeFourcc(code[0], code[1], code[2], code[3]),
                              keyEvery, quality, 0, flags, 0, 0, 0, 0, 0};
        const std::string path = Path(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any movie opens the returned path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words), sizeof words);
        return path;
    }

    fs::path dir;
};

// Returns how many frames were accepted, so a test can compare it with the count it asked for. The
// picture index starts at 0 on every call: a second call on the same movie repeats the first
// pictures.
int AddFrames(CAviMovie& movie, int count, int width, int height, int bitsPerPixel = 32)
{
    int ok = 0;
    for (int i = 0; i < count; ++i) {
        BitmapPtr frame = MakeFrame(width, height, i, bitsPerPixel);
        if (movie.AddFrame(frame.get()) == S_OK) ++ok;
    }
    return ok;
}

// Samples points 4 pixels in from the corners, well inside the 16-pixel blocks that MakeFrame
// paints. In a 64x48 picture the blue sample is (59, 43) and the blue block starts at (48, 32). A
// picture flipped top to bottom would have red at the bottom left, which the last check catches.
void ExpectUpright(const AviReadBack& r)
{
    // A failed ASSERT leaves only this helper, not the calling test. It comes first because an
    // opened file of which nothing was decoded has an empty firstRgb, and the pixel reads below
    // would run past it.
    ASSERT_EQ(r.firstRgb.size(), static_cast<size_t>(r.width) * r.height * 3);
    EXPECT_TRUE(IsRed(PixelAt(r.firstRgb, r.width, 4, 4))) << "top-left is not red";
    EXPECT_TRUE(IsBlue(PixelAt(r.firstRgb, r.width, r.width - 5, r.height - 5))) << "bottom-right is not blue";
    EXPECT_FALSE(IsRed(PixelAt(r.firstRgb, r.width, 4, r.height - 5))) << "picture upside down";
}

}  // namespace

TEST_F(MovieTest, MsvcAt25FramesPerSecondReadsBackWhole)
{
    const std::string path = Path("fly.avi");
    {
        // The inner block ends the movie's lifetime: its destructor completes the file, so reading
        // back has to wait until after the closing brace. The other tests that read a file without
        // calling Close depend on the same scoping.
        CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "Volo");
        // The states seen in these tests are 1 before the first frame, 2 once frames are being
        // written and 0 after Close or a failed start.
        EXPECT_EQ(movie.GetState(), 1);
        EXPECT_EQ(AddFrames(movie, 25, 640, 480), 25);
        EXPECT_EQ(movie.GetFrameCount(), 25);
        EXPECT_EQ(movie.GetState(), 2);
        EXPECT_STREQ(movie.GetEncoderName(), "msvideo1");
        // One 32-bit frame: 640 * 480 * 4 = 1228800 bytes. The stream header must repeat this
        // figure below.
        EXPECT_EQ(movie.GetFrameBufferSize(), 1228800u);
        EXPECT_TRUE(movie.GetErrorText().IsEmpty());
    }
    const AviReadBack r = ReadAvi(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.format, "avi");
    EXPECT_EQ(r.codec, "msvideo1");
    EXPECT_EQ(r.codecTag, MakeFourcc('M', 'S', 'V', 'C'));
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.rateNum, 25);
    EXPECT_EQ(r.rateDen, 1);
    EXPECT_EQ(r.timeBaseNum, 1);
    EXPECT_EQ(r.timeBaseDen, 25);
    EXPECT_EQ(r.packets, 25);
    EXPECT_EQ(r.decodedFrames, 25);
    // With a key frame every 15 frames, 25 frames have them at 0 and 15; the next would be 30.
    EXPECT_EQ(r.keyFrames, (std::vector<int>{0, 15}));
    EXPECT_EQ(r.title, "Volo");
    ExpectUpright(r);

    // The stream header as the writer describes it: one frame's buffer of
    // the first frame's size, the requested quality, the frame count.
    const AviStreamHeader h = ReadStreamHeader(path);
    ASSERT_TRUE(h.found);
    EXPECT_EQ(h.fccHandler, MakeFourcc('M', 'S', 'V', 'C'));
    EXPECT_EQ(h.scale, 1u);
    EXPECT_EQ(h.rate, 25u);
    EXPECT_EQ(h.length, 25u);
    EXPECT_EQ(h.suggestedBufferSize, 1228800u);
    EXPECT_EQ(h.quality, 10000u);
}

// Which encoder each code gives and under which code it is stored.
TEST_F(MovieTest, CodecCodesMapOntoEncoders)
{
    struct Case {
        const char* code;
        const char* codec;
        const char* stored;
    };
    const Case cases[] = {
        {"MSVC", "msvideo1", "MSVC"},
        {"CRAM", "msvideo1", "MSVC"},
        {"MPG4", "mpeg4", "FMP4"},   // never labelled MPG4: that names another codec
        {"MSVC1", "mpeg4", "FMP4"},  // five characters: MPG4
        {"", "mpeg4", "FMP4"},
        {"QQQQ", "mpeg4", "FMP4"},   // unknown code: mpeg4
        {"MJPG", "mjpeg", "MJPG"},
        {"XVID", "mpeg4", "XVID"},
        {"DIB ", "rawvideo", "\0\0\0\0"},  // full frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The file is named by the case's index, because the codes include an empty one and one
        // with a space. The subtraction works only while c is a reference into the array; a copy
        // would have an unrelated address.
        const std::string path = Path(std::string("codec-") + std::to_string(&c - cases) + ".avi");
        {
            CAviMovie movie(path.c_str(), 10, 8000, c.code, nullptr, "");
            // Any code that is not exactly four characters long is replaced as a whole by MPG4,
            // not cut: "MSVC1" does not become MSVC. Four-character codes are judged only by the
            // file they produce.
            if (std::strlen(c.code) != 4) {
                EXPECT_STREQ(movie.GetCodecCode(), "MPG4");
            }
            EXPECT_EQ(AddFrames(movie, 4, 64, 48), 4);
        }
        const AviReadBack r = ReadAvi(path);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.codec, c.codec);
        // The stored code is taken character by character, since the one for raw video consists of
        // zero bytes and a string function would see it as empty.
        EXPECT_EQ(r.codecTag, MakeFourcc(c.stored[0], c.stored[1], c.stored[2], c.stored[3]));
        EXPECT_EQ(r.packets, 4);
        EXPECT_EQ(r.decodedFrames, 4);
        EXPECT_EQ(r.rateNum, 10);
        ExpectUpright(r);
    }
}

TEST_F(MovieTest, OptionsFileNamingMjpgWithQuality5000IsHonoured)
{
    const std::string avc = WriteAvc("mjpg.avc", "MJPG", 5000, 5);
    const std::string half = Path("half.avi"), full = Path("full.avi");
    {
        // The constructor asks for MSVC at 10000 while the options file says MJPG at 5000, so an
        // mjpeg encoder here shows that the file overrides the arguments.
        CAviMovie movie(half.c_str(), 25, 10000, "MSVC", avc.c_str(), "");
        EXPECT_STREQ(movie.GetOptionsFile(), avc.c_str());
        EXPECT_EQ(AddFrames(movie, 12, 320, 240), 12);
        EXPECT_STREQ(movie.GetEncoderName(), "mjpeg");
    }
    {
        // The yardstick for the size check: the same twelve pictures and the same codec, but
        // quality 10000 passed directly. The half-quality file must stay below 80 percent of this
        // one.
        CAviMovie movie(full.c_str(), 25, 10000, "MJPG", "", "");
        EXPECT_EQ(AddFrames(movie, 12, 320, 240), 12);
    }
    const AviReadBack r = ReadAvi(half);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.codec, "mjpeg");
    EXPECT_EQ(r.packets, 12);
    ExpectUpright(r);
    // Half the quality gives a clearly smaller file than the finest.
    EXPECT_LT(fs::file_size(half) * 10, fs::file_size(full) * 8);
    // With an options file the header says quality 10000 and one frame of
    // buffer.
    const AviStreamHeader h = ReadStreamHeader(half);
    EXPECT_EQ(h.quality, 10000u);
    EXPECT_EQ(h.suggestedBufferSize, 320u * 240u * 4u);
}

// Quality turns the fixed quantiser of the encoders that have one: finer
// quality, larger file. msvideo1 has no quality control in FFmpeg.
TEST_F(MovieTest, QualityTurnsTheQuantiser)
{
    for (const char* code : {"MPG4", "MJPG", "MSVC"}) {
        SCOPED_TRACE(code);
        // Filled in the order of the quality loop: index 0 is the finest, 1 the middle, 2 the
        // coarsest.
        std::vector<uintmax_t> sizes;
        for (int quality : {10000, 5000, 0}) {
            // The name holds only the quality, so the next codec writes over these files. That is
            // harmless because header and size are read before the loop moves on.
            const std::string path = Path("q" + std::to_string(quality) + ".avi");
            {
                CAviMovie movie(path.c_str(), 25, quality, code, "", "");
                EXPECT_EQ(AddFrames(movie, 8, 160, 120), 8);
            }
            // Holds for MSVC as well: the header records the requested quality even where the
            // encoder makes no use of it.
            EXPECT_EQ(ReadStreamHeader(path).quality, static_cast<uint32_t>(quality));
            sizes.push_back(fs::file_size(path));
        }
        if (std::string(code) == "MSVC") {
            // Same pictures and same encoder settings give the same length, since the quality
            // value in the header takes four bytes whatever it is.
            EXPECT_EQ(sizes[0], sizes[2]);
        } else {
            EXPECT_GT(sizes[0], sizes[1]);
            EXPECT_GT(sizes[1], sizes[2]);
        }
    }
}

// Eighteen frames are enough to tell the intervals apart: every 5 gives 0, 5, 10 and 15, while the
// usual 15 gives 0 and 15. An interval of 0 with the flag set also falls back to 15.
TEST_F(MovieTest, OptionsFileKeyFrameIntervalIsHonoured)
{
    struct Case {
        uint32_t every, flags;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {5, AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID, {0, 5, 10, 15}},
        {5, AVICOMPRESSF_VALID, {0, 15}},  // no key-frame flag: the usual 15
        {0, AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID, {0, 15}},
    };
    for (const Case& c : cases) {
        // Combines both inputs into one number, so a failure message tells apart the two cases
        // that share the interval 5.
        SCOPED_TRACE(c.every * 100 + c.flags);
        const std::string avc = WriteAvc("k.avc", "FMP4", 9000, c.every, c.flags);
        const std::string path = Path("k.avi");
        {
            CAviMovie movie(path.c_str(), 25, 10000, "MSVC", avc.c_str(), "");
            EXPECT_EQ(AddFrames(movie, 18, 64, 48), 18);
        }
        const AviReadBack r = ReadAvi(path);
        EXPECT_EQ(r.codec, "mpeg4");
        EXPECT_EQ(r.keyFrames, c.keys);
    }
}

TEST_F(MovieTest, OptionsPathNamingNoFileIsEmptiedAndTheCodeUsed)
{
    const std::string path = Path("nofile.avi");
    {
        CAviMovie movie(path.c_str(), 25, 10000, "MSVC", Path("missing.avc").c_str(), "");
        // The name is dropped in the constructor, before any frame arrives. A file that exists but
        // cannot be used keeps its name, as the second half of the test shows.
        EXPECT_TRUE(movie.GetOptionsFile().IsEmpty());
        EXPECT_EQ(AddFrames(movie, 2, 64, 48), 2);
    }
    EXPECT_EQ(ReadAvi(path).codec, "msvideo1");

    // A file that is there but is no options file: the code again.
    const std::string bad = Path("bad.avc");
    // 56 bytes is the full length of an options file without blocks, so length alone cannot be the
    // ground for refusing it; the content has to be looked at.
    std::ofstream(bad, std::ios::binary) << std::string(56, 'x');
    const std::string path2 = Path("badopts.avi");
    {
        CAviMovie movie(path2.c_str(), 25, 10000, "MJPG", bad.c_str(), "");
        EXPECT_FALSE(movie.GetOptionsFile().IsEmpty());
        EXPECT_EQ(AddFrames(movie, 2, 64, 48), 2);
    }
    EXPECT_EQ(ReadAvi(path2).codec, "mjpeg");
}

TEST_F(MovieTest, FirstFrameToUnwritablePathClosesAndTouchesNothing)
{
    const std::string path = Path("no/such/folder/x.avi");
    // Constructing with an impossible path reports nothing; the file is created at the first
    // frame, and the error shows up there.
    CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "");
    BitmapPtr frame = MakeFrame(64, 48, 0);
    EXPECT_EQ(movie.AddFrame(frame.get()), E_FAIL);
    EXPECT_STREQ(movie.GetErrorText(), "Unable to Create the Movie File");
    EXPECT_EQ(movie.GetState(), 0);
    EXPECT_EQ(movie.GetFrameCount(), 0);
    // The failed start is final: state 0 refuses frames through both entry points, and the count
    // stays at 0.
    EXPECT_EQ(movie.AddFrame(frame.get()), E_FAIL);
    EXPECT_EQ(movie.AddFrameBits(64, 48, frame->bits, 32), E_FAIL);
    EXPECT_EQ(movie.GetFrameCount(), 0);
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(MovieTest, RefusedFormatClosesWithTheStepText)
{
    // msvideo1 takes only sides that are multiples of 4.
    const std::string path = Path("odd.avi");
    {
        CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "");
        // 642 is 160 * 4 + 2, so the width breaks the rule while the height of 480 keeps it.
        BitmapPtr frame = MakeFrame(642, 480, 0);
        EXPECT_EQ(movie.AddFrame(frame.get()), E_FAIL);
        EXPECT_STREQ(movie.GetErrorText(), "Unable to Set Format");
        EXPECT_EQ(movie.GetState(), 0);
    }
    EXPECT_FALSE(fs::exists(path)) << "a file that never got its header is removed";

    // The same through an options file: the AVI error text.
    const std::string avc = WriteAvc("msvc.avc", "MSVC", 10000, 15);
    // The code MJPG is overridden by the options file, which names MSVC. The frame fails for the
    // same reason as above, but with settings from a file the message is the AVI error text and
    // not the name of the step.
    CAviMovie movie(path.c_str(), 25, 10000, "MJPG", avc.c_str(), "");
    BitmapPtr frame = MakeFrame(642, 480, 0);
    EXPECT_EQ(movie.AddFrame(frame.get()), E_FAIL);
    EXPECT_STREQ(movie.GetErrorText(), "AVIERR_UNSUPPORTED: compression is not supported for this type of data");
    EXPECT_FALSE(fs::exists(path));

    // No rate: no stream.
    CAviMovie still(path.c_str(), 0, 10000, "MSVC", "", "");
    // The frame is still 642 wide, yet the message is about the stream: a rate of 0 is caught
    // before the format is tried.
    EXPECT_EQ(still.AddFrame(frame.get()), E_FAIL);
    EXPECT_STREQ(still.GetErrorText(), "Unable to Create Stream");
}

TEST_F(MovieTest, FrameOfAnotherSizeIsRefusedAndNotWritten)
{
    const std::string path = Path("sizes.avi");
    {
        CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "");
        // The first accepted frame fixes the size for the rest of the movie. Later frames of
        // another size are neither scaled nor cropped, whether larger or smaller.
        EXPECT_EQ(AddFrames(movie, 3, 640, 480), 3);
        BitmapPtr bigger = MakeFrame(1024, 768, 0);
        BitmapPtr smaller = MakeFrame(320, 240, 0);
        EXPECT_EQ(movie.AddFrame(bigger.get()), E_FAIL);
        EXPECT_EQ(movie.AddFrame(smaller.get()), E_FAIL);
        // Large enough for the announced 1024x768 at 32 bits, so the size mismatch is the only
        // thing wrong with the call.
        std::vector<uint8_t> bits(1024 * 768 * 4);
        EXPECT_EQ(movie.AddFrameBits(1024, 768, bits.data(), 32), E_FAIL);
        EXPECT_EQ(movie.AddFrame(nullptr), E_FAIL);
        EXPECT_EQ(movie.GetState(), 2) << "refused frames leave the writer writing";
        EXPECT_EQ(movie.GetFrameCount(), 3);
        // Shows that the refusals did no lasting damage: two more frames of the right size bring
        // the count to 5, and the file must hold 5 packets.
        EXPECT_EQ(AddFrames(movie, 2, 640, 480), 2);
        EXPECT_EQ(movie.GetFrameCount(), 5);
    }
    const AviReadBack r = ReadAvi(path);
    EXPECT_EQ(r.packets, 5);
    EXPECT_EQ(r.width, 640);
}

TEST_F(MovieTest, RawBitsAreBottomUpAndCountedOnlyWhenWritten)
{
    const std::string path = Path("bits.avi");
    for (int bpp : {32, 24}) {
        SCOPED_TRACE(bpp);
        // The round before left a finished movie under this name, which would spoil the check that
        // a refused first frame creates no file.
        fs::remove(path);
        {
            CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "");
            // Refused before anything starts: nothing counted, no file.
            std::vector<uint8_t> small(16);
            EXPECT_EQ(movie.AddFrameBits(0, 48, small.data(), bpp), E_FAIL);
            EXPECT_EQ(movie.GetFrameCount(), 0);
            EXPECT_FALSE(fs::exists(path));
        }
        {
            CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "");
            for (int i = 0; i < 6; ++i) {
                BitmapPtr frame = MakeFrame(64, 48, i, bpp);
                // MakeFrame lays rows top-down, so they are reversed here to suit AddFrameBits. If
                // either side changed its row order, ExpectUpright would fail.
                const std::vector<uint8_t> bits = BottomUpBits(*frame);
                EXPECT_EQ(movie.AddFrameBits(64, 48, bits.data(), bpp), S_OK);
            }
            // 64 * 48 * 4 bytes cover every depth tried below, so each call fails for its one bad
            // argument: null bits, a negative height or an unsupported depth.
            std::vector<uint8_t> bits(64 * 48 * 4);
            EXPECT_EQ(movie.AddFrameBits(64, 48, nullptr, bpp), E_FAIL);
            EXPECT_EQ(movie.AddFrameBits(64, -48, bits.data(), bpp), E_FAIL);
            EXPECT_EQ(movie.AddFrameBits(64, 48, bits.data(), 16), E_FAIL);
            EXPECT_EQ(movie.AddFrameBits(64, 48, bits.data(), 8), E_FAIL);
            EXPECT_EQ(movie.GetFrameCount(), 6);
        }
        const AviReadBack r = ReadAvi(path);
        EXPECT_EQ(r.packets, 6);
        ExpectUpright(r);
    }

    // Depths without a known layout are refused at the first frame too.
    CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "");
    std::vector<uint8_t> bits(64 * 48 * 2);
    EXPECT_EQ(movie.AddFrameBits(64, 48, bits.data(), 16), E_FAIL);
    // An unsupported depth on the first frame closes the movie. The same mistake after six good
    // frames, as in the loop above, only loses that frame.
    EXPECT_EQ(movie.GetState(), 0);
    EXPECT_EQ(movie.GetFrameCount(), 0);
}

TEST_F(MovieTest, TwentyFourBitBitmapsAndMixedDepths)
{
    const std::string path = Path("depths.avi");
    {
        CAviMovie movie(path.c_str(), 12, 10000, "MPG4", "", "");
        EXPECT_EQ(AddFrames(movie, 3, 96, 64, 24), 3);
        // The depth may change in the middle of a movie as long as the size stays the same; all
        // six frames end up in one stream.
        EXPECT_EQ(AddFrames(movie, 3, 96, 64, 32), 3);
        BitmapPtr odd = MakeFrame(96, 64, 0);
        // Only the label changes: the buffer was allocated for 32 bits, so it is larger than a
        // 16-bit picture needs.
        odd->bitsPerPixel = 16;
        EXPECT_EQ(movie.AddFrame(odd.get()), E_FAIL);
        EXPECT_EQ(movie.GetFrameCount(), 6);
    }
    const AviReadBack r = ReadAvi(path);
    EXPECT_EQ(r.codec, "mpeg4");
    EXPECT_EQ(r.packets, 6);
    EXPECT_EQ(r.rateNum, 12);
    ExpectUpright(r);
}

TEST_F(MovieTest, NoFrameNoFileAndCloseEndsWriting)
{
    const std::string path = Path("empty.avi");
    {
        CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "");
    }
    EXPECT_FALSE(fs::exists(path));

    CAviMovie movie(path.c_str(), 25, 10000, "MSVC", "", "");
    EXPECT_EQ(AddFrames(movie, 2, 64, 48), 2);
    // Close completes the file while the object is still alive, which is why the read at the end
    // needs no inner block. The frame count survives closing.
    movie.Close();
    EXPECT_EQ(movie.GetState(), 0);
    EXPECT_EQ(AddFrames(movie, 1, 64, 48), 0);
    EXPECT_EQ(movie.GetFrameCount(), 2);
    EXPECT_EQ(ReadAvi(path).packets, 2);
}

TEST_F(MovieTest, WriteErrorsFailFramesWithoutCountingThem)
{
    // Every write to /dev/full fails once the muxer's buffer goes out.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    CAviMovie movie("/dev/full", 25, 10000, "MSVC", "", "");
    // The conditional expression at the end of the loop picks one of these two variables and
    // increments it, so each frame counts exactly once. Early frames may succeed while the data
    // still fits in the buffer, hence no fixed numbers below.
    int ok = 0, failed = 0;
    for (int i = 0; i < 60; ++i) {
        // The noise put over this picture is shifted by i % 7, so neighbouring frames differ and
        // there is data to write for each of them.
        BitmapPtr frame = MakeFrame(128, 96, i);
        // Noise so that the frames do not compress to nothing.
        for (int k = 0; k < 128 * 96 * 4; ++k) frame->bits[k] = static_cast<unsigned char>(k * 2654435761u >> (i % 7));
        (movie.AddFrame(frame.get()) == S_OK ? ok : failed)++;
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(movie.GetFrameCount(), ok);
    EXPECT_EQ(movie.GetState(), 2) << "later frames are still tried";
}

TEST_F(MovieTest, PathIsAlwaysAPlainFile)
{
    // A name that reads like an FFmpeg address is still a file name.
    const fs::path before = fs::current_path();
    // The bare name has to reach the writer without a folder in front, because FFmpeg would take
    // "pipe:1" at the start of an address as standard output. Working inside the test folder makes
    // that possible and keeps the file where TearDown removes it.
    fs::current_path(dir);
    {
        CAviMovie movie("pipe:1", 25, 10000, "MSVC", "", "");
        EXPECT_EQ(AddFrames(movie, 2, 64, 48), 2);
    }
    fs::current_path(before);
    // Read through the full path: with a slash before the colon, FFmpeg does not see a protocol
    // name in it.
    EXPECT_EQ(ReadAvi((dir / "pipe:1").string()).packets, 2);
}
