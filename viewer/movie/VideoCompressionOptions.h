// One set of video compression options, as the codec dialog chose it, and
// its ".avc" options file.
//
// The ".avc" file (little-endian): magic 0x0053881A, the format size, the
// parameter size, the 44-byte options record (eleven 32-bit fields; the two
// pointer fields mean nothing on disk and are written as 0), then the format
// bytes and the parameter bytes. The two blocks are codec state of the codec
// that made them: they are kept byte for byte but nothing here applies them;
// the encoder, the quality and the key-frame interval come from the record.
#pragma once

#include <cstdint>

#include "CString.h"
#include "FileUtils.h"
#include "Gdi.h"

constexpr uint32_t kAvcMagic = 0x0053881Au;
constexpr int kAvcRecordSize = 44;
constexpr int kAvcHeaderSize = 12 + kAvcRecordSize;  // 56

// Four characters as one little-endian 32-bit code, the first in the low byte.
constexpr uint32_t MakeFourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr uint32_t streamtypeVIDEO = MakeFourcc('v', 'i', 'd', 's');

enum : uint32_t {
    AVICOMPRESSF_INTERLEAVE = 0x01,
    AVICOMPRESSF_DATARATE = 0x02,
    AVICOMPRESSF_KEYFRAMES = 0x04,
    AVICOMPRESSF_VALID = 0x08,
};

// The options record. In memory the two blocks are real pointers (owned by
// CVideoCompressionOptions when they come from it); on disk each pointer
// field takes 32 bits.
struct AVICOMPRESSOPTIONS {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwKeyFrameEvery;
    uint32_t dwQuality;
    uint32_t dwBytesPerSecond;
    uint32_t dwFlags;
    void* lpFormat;
    uint32_t cbFormat;
    void* lpParms;
    uint32_t cbParms;
    uint32_t dwInterleaveEvery;
};

class CVideoCompressionOptions {
public:
    CVideoCompressionOptions();
    ~CVideoCompressionOptions();
    CVideoCompressionOptions(const CVideoCompressionOptions&) = delete;
    CVideoCompressionOptions& operator=(const CVideoCompressionOptions&) = delete;

    // Frees the format and parameter blocks and zeroes the record. Answers 0.
    int Reset();
    // Shows the codec dialog over a temporary test stream (defined in the Qt
    // library beside the dialog). TRUE when the user confirmed a choice,
    // which then replaces the options.
    BOOL Choose(VortanaWindow parent);
    // Reads an ".avc" file; on any failure the options are left empty.
    BOOL Read(const char* path);
    // Writes the options to an ".avc" file (through a temporary sibling: an
    // existing file is replaced only by a complete one).
    BOOL Write(const char* path);

    const AVICOMPRESSOPTIONS& GetOptions() const { return m_options; }
    // The options as one-element array, the form the AVI calls take.
    AVICOMPRESSOPTIONS* const* GetOptionsArray() const { return &m_pOptions; }
    const CString& GetErrorText() const { return m_strError; }

    // Replaces the options with a choice of encoder settings (no format or
    // parameter blocks): what the codec dialog stores when it is confirmed.
    void SetChoice(uint32_t fccHandler, uint32_t quality, uint32_t keyFrameEvery);

private:
    AVICOMPRESSOPTIONS* m_pOptions;
    AVICOMPRESSOPTIONS m_options;
    CString m_strError;
};
