/*
 * Turns incoming frames into calls on one CAviStreamWriter. The first frame is checked, sets up
 * file, stream, compression and format, and is then written like any later one. Both ways of
 * adding frames share the state and the size, so a movie may begin with a bitmap and go on with
 * raw bits. A failed set-up closes the movie for good, while a later frame that is refused leaves
 * it open.
 */
#include "AviMovie.h"

#include <cstring>
#include <string>

#include "AviStreamWriter.h"
#include "FileUtils.h"
#include "PathResolve.h"

namespace {

uint32_t CodeToFourcc(const CString& code)
{
    // Reads four characters with no length check. The constructor makes that valid by replacing a
    // code of any other length.
    const char* c = code.c_str();
    return MakeFourcc(c[0], c[1], c[2], c[3]);
}

// Largest frame accepted: a side of 32768 pixels, 1 GiB a frame.
constexpr int64_t kMaxFrameBytes = int64_t{1} << 30;

bool ValidSize(int width, int height)
{
    // The product is taken in 64 bits because 32768 × 32768 × 4 is 4 GiB. The byte limit binds as
    // well as the sides: 32768 × 8192 gives exactly 1 GiB and passes, 32768 × 8193 is refused.
    return width > 0 && height > 0 && width <= 32768 && height <= 32768 &&
           int64_t{width} * height * 4 <= kMaxFrameBytes;
}

}  // namespace

// Stores the settings and creates nothing, so an unusable path shows up at the first frame. Null
// strings become empty ones.
CAviMovie::CAviMovie(const char* moviePath, int frameRate, int quality, const char* codecCode,
                     const char* optionsFile, const char* streamName)
    : m_nRate(frameRate),
      m_nQuality(quality),
      m_strCodec(codecCode ? codecCode : ""),
      m_strOptionsFile(optionsFile ? optionsFile : ""),
      m_strStreamName(streamName ? streamName : ""),
      m_strPath(moviePath ? moviePath : "")
{
    if (m_strCodec.GetLength() != 4) m_strCodec = "MPG4";
    if (!m_strOptionsFile.IsEmpty() && !FileExists(m_strOptionsFile)) m_strOptionsFile.Empty();
}

CAviMovie::~CAviMovie() { Close(); }

// The pointer refers to a string inside the writer, so it must not be used after the movie is
// destroyed.
const char* CAviMovie::GetEncoderName() const { return m_writer ? m_writer->EncoderName().c_str() : ""; }

uint32_t CAviMovie::GetStoredFourcc() const { return m_writer ? m_writer->StoredFourcc() : 0; }

void CAviMovie::Close()
{
    m_nState = 0;
    if (!m_writer) return;
    // A file with a header is completed; one without is removed. Finish clears the header flag, so
    // a second Close, such as the destructor's, goes to Abandon, which then finds no open file and
    // deletes nothing.
    if (m_writer->HeaderWritten())
        m_writer->Finish(m_nBufferSize, m_nHeaderQuality);
    else
        m_writer->Abandon();
    // The writer stays for its encoder name and code; it holds no file now.
}

HRESULT CAviMovie::Fail(const char* text)
{
    // Used for a first frame refused before set-up. It moves the state to 0, so one null bitmap at
    // the start ends the movie.
    m_strError = text;
    Close();
    return E_FAIL;
}

HRESULT CAviMovie::AddFrame(const VortanaBitmap* bitmap)
{
    HRESULT hr = E_FAIL;
    if (m_nState == 1)
        hr = InitFromBitmap(bitmap);
    else if (m_nState == 2)
        hr = AppendBitmap(bitmap);
    if (hr == S_OK) ++m_nFrames;
    return hr;
}

HRESULT CAviMovie::AddFrameBits(int width, int height, const void* bits, int bitsPerPixel)
{
    HRESULT hr = E_FAIL;
    if (m_nState == 1)
        hr = InitFromBits(width, height, bits, bitsPerPixel);
    else if (m_nState == 2)
        hr = AppendBits(width, height, bits, bitsPerPixel);
    if (hr == S_OK) ++m_nFrames;
    return hr;
}

// Callers run ValidSize first, which keeps the 32-bit product in range: 1920 × 1080 gives 8294400
// bytes. After false they call Close, which removes a file left without a header.
bool CAviMovie::InitStream(int width, int height, int bitsPerPixel, bool useOptionsFile)
{
    // One frame's bytes at 4 a pixel: later frames of another size are
    // refused, so no frame ever needs more.
    m_nBufferSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u;
    m_nWidth = width;
    m_nHeight = height;

    m_writer = std::make_unique<CAviStreamWriter>();
    if (m_writer->OpenFile(vortana::ResolvePath(m_strPath.str()).string()) != AVIERR_OK) {
        m_strError = "Unable to Create the Movie File";
        return false;
    }
    std::memset(&m_compress, 0, sizeof m_compress);

    // An options file that cannot be read is passed over, and the codec code below is used
    // instead. Raw bits never take this branch.
    if (useOptionsFile && !m_strOptionsFile.IsEmpty() && m_loaded.Read(m_strOptionsFile)) {
        m_nHeaderQuality = 10000;
        if (m_writer->CreateStream(width, height, m_nRate, m_strStreamName.str()) != AVIERR_OK) {
            m_strError = "Unable to Create Stream";
            return false;
        }
        const AVICOMPRESSOPTIONS& o = m_loaded.GetOptions();
        // The upper bound keeps the cast to int in range. 0 leaves the choice to the writer, which
        // takes 15.
        const int interval =
            (o.dwFlags & AVICOMPRESSF_KEYFRAMES) && o.dwKeyFrameEvery > 0 && o.dwKeyFrameEvery <= 0x7FFFFFFF
                ? static_cast<int>(o.dwKeyFrameEvery)
                : 0;
        if (m_writer->MakeCompressed(o.fccHandler, o.dwQuality, interval) != AVIERR_OK) {
            m_strError = "Unable to Create Compressed Stream";
            return false;
        }
        const HRESULT hr = m_writer->SetFormat(bitsPerPixel);
        if (hr != AVIERR_OK) {
            m_strError = GetAviErrorText(hr);
            return false;
        }
        return true;
    }

    m_nHeaderQuality = static_cast<uint32_t>(m_nQuality);
    if (m_writer->CreateStream(width, height, m_nRate, m_strStreamName.str()) != AVIERR_OK) {
        m_strError = "Unable to Create Stream";
        return false;
    }
    m_compress.fccType = streamtypeVIDEO;
    m_compress.fccHandler = CodeToFourcc(m_strCodec);
    m_compress.dwKeyFrameEvery = 15;
    // A negative quality wraps to a huge number, -1 to 4294967295, which the writer treats as
    // "default" and applies no quantiser.
    m_compress.dwQuality = static_cast<uint32_t>(m_nQuality);
    m_compress.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    if (m_writer->MakeCompressed(m_compress.fccHandler, m_compress.dwQuality,
                                 static_cast<int>(m_compress.dwKeyFrameEvery)) != AVIERR_OK) {
        m_strError = "Unable to Create Compressed Stream";
        return false;
    }
    if (m_writer->SetFormat(bitsPerPixel) != AVIERR_OK) {
        m_strError = "Unable to Set Format";
        return false;
    }
    return true;
}

HRESULT CAviMovie::InitFromBitmap(const VortanaBitmap* bitmap)
{
    if (!bitmap || !bitmap->bits || !ValidSize(bitmap->width, bitmap->height))
        return Fail(GetAviErrorText(AVIERR_BADPARAM));
    // Rows may be padded but not short: 5 pixels of 24 bits need a stride of at least 15. Negative
    // strides fail this test too.
    if ((bitmap->bitsPerPixel != 24 && bitmap->bitsPerPixel != 32) ||
        bitmap->stride < bitmap->width * (bitmap->bitsPerPixel / 8))
        return Fail(GetAviErrorText(AVIERR_UNSUPPORTED));
    if (!InitStream(bitmap->width, bitmap->height, bitmap->bitsPerPixel, true)) {
        Close();
        return E_FAIL;
    }
    // Set before the write, so if the encoder refuses this frame the movie stays open and the next
    // frame can be tried.
    m_nState = 2;
    return AppendBitmap(bitmap);
}

HRESULT CAviMovie::AppendBitmap(const VortanaBitmap* bitmap)
{
    // A frame of another size than the first is refused whole: the stream's
    // size and buffer are the first frame's.
    if (!bitmap || !bitmap->bits || bitmap->width != m_nWidth || bitmap->height != m_nHeight) return E_FAIL;
    if ((bitmap->bitsPerPixel != 24 && bitmap->bitsPerPixel != 32) ||
        bitmap->stride < bitmap->width * (bitmap->bitsPerPixel / 8))
        return E_FAIL;
    return m_writer->Write(bitmap->bits, bitmap->stride, bitmap->bitsPerPixel) == AVIERR_OK ? S_OK : E_FAIL;
}

HRESULT CAviMovie::InitFromBits(int width, int height, const void* bits, int bitsPerPixel)
{
    if (!bits || !ValidSize(width, height)) return Fail(GetAviErrorText(AVIERR_BADPARAM));
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return Fail(GetAviErrorText(AVIERR_UNSUPPORTED));
    if (!InitStream(width, height, bitsPerPixel, false)) {
        Close();
        return E_FAIL;
    }
    m_nState = 2;
    return AppendBits(width, height, bits, bitsPerPixel);
}

HRESULT CAviMovie::AppendBits(int width, int height, const void* bits, int bitsPerPixel)
{
    if (!bits || width != m_nWidth || height != m_nHeight) return E_FAIL;
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return E_FAIL;
    // Bottom-up rows: the picture's top row is the last one.
    const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * (bitsPerPixel / 8);
    const auto* base = static_cast<const uint8_t*>(bits);
    // Starts at the last row in memory and steps backwards. For 4 × 3 pixels of 24 bits the stride
    // is 12, so reading begins at byte 24 and moves by -12.
    return m_writer->Write(base + stride * (height - 1), -stride, bitsPerPixel) == AVIERR_OK ? S_OK : E_FAIL;
}
