// A movie file written frame by frame: the frames of a fly-through, encoded
// into an AVI file with the codec a four-character code names, or with the
// options of a saved ".avc" file.
//
// State 1 waits for the first frame, which opens the file and fixes the
// frame size; state 2 writes; state 0 is closed (a failed first frame or
// Close). Every frame after the first must have the first frame's size.
#pragma once

#include <cstdint>
#include <memory>

#include "AviErrorText.h"
#include "CString.h"
#include "Gdi.h"
#include "VideoCompressionOptions.h"

class CAviStreamWriter;

class CAviMovie {
public:
    // Never fails. A codec code of any length but 4 becomes "MPG4"; an
    // options file that does not exist is forgotten.
    CAviMovie(const char* moviePath, int frameRate, int quality, const char* codecCode, const char* optionsFile,
              const char* streamName);
    ~CAviMovie();
    CAviMovie(const CAviMovie&) = delete;
    CAviMovie& operator=(const CAviMovie&) = delete;

    // A 24- or 32-bit bitmap, rows top-down (as the viewer renders frames).
    // S_OK counts the frame; E_FAIL otherwise.
    HRESULT AddFrame(const VortanaBitmap* bitmap);
    // Raw rows of a bottom-up 24- or 32-bit bitmap, width × bits / 8 bytes
    // each, no padding. S_OK counts the frame; E_FAIL otherwise.
    HRESULT AddFrameBits(int width, int height, const void* bits, int bitsPerPixel);
    // Completes the file (state 0). Later frames fail.
    void Close();

    const CString& GetErrorText() const { return m_strError; }
    int GetFrameCount() const { return m_nFrames; }
    int GetState() const { return m_nState; }
    const CString& GetCodecCode() const { return m_strCodec; }
    const CString& GetOptionsFile() const { return m_strOptionsFile; }
    // Bytes of one frame at 4 bytes a pixel, fixed by the first frame (0
    // before it); also the suggested buffer size of the stream header.
    uint32_t GetFrameBufferSize() const { return m_nBufferSize; }
    // What the first frame chose (empty before it).
    const char* GetEncoderName() const;
    uint32_t GetStoredFourcc() const;

private:
    HRESULT InitFromBitmap(const VortanaBitmap* bitmap);
    HRESULT AppendBitmap(const VortanaBitmap* bitmap);
    HRESULT InitFromBits(int width, int height, const void* bits, int bitsPerPixel);
    HRESULT AppendBits(int width, int height, const void* bits, int bitsPerPixel);
    // Steps 3 to 6 of a first frame: buffer, file, stream, compressor,
    // format. Sets the error text and answers false on failure.
    bool InitStream(int width, int height, int bitsPerPixel, bool useOptionsFile);
    HRESULT Fail(const char* text);

    CString m_strError;
    int m_nFrames = 0;
    int m_nRate;
    int m_nQuality;
    CString m_strCodec;
    CString m_strOptionsFile;
    CString m_strStreamName;
    uint32_t m_nBufferSize = 0;
    int m_nWidth = 0, m_nHeight = 0;
    CString m_strPath;
    std::unique_ptr<CAviStreamWriter> m_writer;
    uint32_t m_nHeaderQuality = 0;
    AVICOMPRESSOPTIONS m_compress{};
    CVideoCompressionOptions m_loaded;
    int m_nState = 1;
};
