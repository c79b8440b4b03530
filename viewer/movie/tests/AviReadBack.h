// Reads a written AVI file back with libavformat and libavcodec, as any
// player would: stream parameters, every packet, and decoded pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AviReadBack {
    bool opened = false;
    std::string format;  // demuxer name
    std::string codec;   // codec name ("msvideo1", "mpeg4", ...)
    uint32_t codecTag = 0;
    int width = 0, height = 0;
    int rateNum = 0, rateDen = 0;  // the stream's frame rate
    int timeBaseNum = 0, timeBaseDen = 0;
    std::string title;
    int packets = 0;
    std::vector<int> keyFrames;  // packet indexes flagged as key frames
    int decodedFrames = 0;
    // The first decoded picture as RGB, 3 bytes a pixel, rows top-down.
    std::vector<uint8_t> firstRgb;
};

AviReadBack ReadAvi(const std::string& path);

// The fields of the first video stream header ("strh") of the file.
struct AviStreamHeader {
    bool found = false;
    uint32_t fccHandler = 0;
    uint32_t scale = 0, rate = 0, length = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0;
};
AviStreamHeader ReadStreamHeader(const std::string& path);
