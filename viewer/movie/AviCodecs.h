// Which FFmpeg encoder writes a four-character codec code into an AVI file,
// and under which code it is stored.
//
//  - "MSVC" and "CRAM" (Microsoft Video 1) -> msvideo1, stored as "MSVC";
//  - "MPG4", and every code FFmpeg cannot encode into AVI -> mpeg4, stored
//    as "FMP4" ("MPG4" names Microsoft's own MPEG-4 variant, which this
//    encoder does not write);
//  - "DIB " (full frames) -> rawvideo, stored with no code (0), as
//    uncompressed frames are;
//  - any other code the AVI muxer knows -> FFmpeg's encoder of that codec,
//    stored under the code as given (e.g. "MJPG" -> mjpeg, "XVID" -> mpeg4).
// Only encoders that run in software and take a pixel layout the scaler can
// produce count as able to encode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AviCodecChoice {
    std::string encoder;    // FFmpeg encoder name; empty when not even mpeg4 is there
    uint32_t fourcc = 0;    // the code stored in the file
    bool fallback = false;  // the code asked for could not be encoded
};

AviCodecChoice MapAviCodec(uint32_t fourcc);

// The codec a code gives as text ("MSVC"), non-printable bytes as '?'.
std::string FourccText(uint32_t fourcc);

// The encoders the AVI muxer accepts, one per codec (FFmpeg's own choice
// among several encoders of one codec), each with the code MapAviCodec
// stores for it; sorted by description.
struct AviEncoderInfo {
    std::string name;
    std::string description;
    uint32_t fourcc = 0;
};
std::vector<AviEncoderInfo> ListAviEncoders();
