// One video stream written into an AVI file through FFmpeg, in the steps the
// movie writer takes: open the file, create the stream, choose its
// compressor, set the format (the encoder opens and the file header is
// written), write frames, finish. Each step answers an AVI result code
// (AviErrorText.h): 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "AviErrorText.h"

class CAviStreamWriter {
public:
    CAviStreamWriter();
    ~CAviStreamWriter();  // discards an unfinished file's writing (no trailer)
    CAviStreamWriter(const CAviStreamWriter&) = delete;
    CAviStreamWriter& operator=(const CAviStreamWriter&) = delete;

    // Creates (or truncates) the file.
    HRESULT OpenFile(const std::string& path);
    // One video stream of that size and rate (time base 1/rate), named.
    HRESULT CreateStream(int width, int height, int rate, const std::string& name);
    // The stream's compression: a codec code (AviCodecs.h), quality 0 to
    // 10000 (anything above: the encoder's default), a key frame every
    // keyFrameEvery frames (0: every 15).
    HRESULT MakeCompressed(uint32_t fourcc, uint32_t quality, int keyFrameEvery);
    // Finds and opens the encoder for frames of the given depth (24 or 32
    // bits, rows blue, green, red[, unused]) and writes the file header:
    // AVIERR_NOCOMPRESSOR without an encoder, AVIERR_UNSUPPORTED when it
    // refuses the size or layout.
    HRESULT SetFormat(int bitsPerPixel);
    // Encodes one frame of the stream's size: rows from `top` (the picture's
    // top row) `stride` bytes apart (negative for bottom-up storage).
    HRESULT Write(const uint8_t* top, ptrdiff_t stride, int bitsPerPixel);
    // Drains the encoder, completes the index and headers and closes the
    // file. The stream header then carries suggestedBufferSize and quality.
    HRESULT Finish(uint32_t suggestedBufferSize, uint32_t quality);
    // Closes the file without completing it; removes it when not even its
    // header was written (it holds nothing).
    void Abandon();

    // Checks that an encoder opens on a stream of that size and rate with
    // these settings, without any file.
    static HRESULT TryEncoder(uint32_t fourcc, uint32_t quality, int keyFrameEvery, int width, int height, int rate,
                              std::string* why = nullptr);

    const std::string& EncoderName() const;
    uint32_t StoredFourcc() const;
    int FramesWritten() const;
    bool HeaderWritten() const;
    const std::string& Path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// Maps an FFmpeg error onto the AVI result codes: no encoder, a refused
// format or size, a disk error while writing, no memory, anything else.
HRESULT AviResultFromFFmpeg(int averror);
