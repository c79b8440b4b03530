// The block structure of a GIF file: the logical screen, the global colour
// table and the frames (an image or plain-text block with the graphic
// control extension before it), each frame cut out as a one-frame GIF of
// its own. Every read is bounded by the data: a block that runs past the end
// ends the frame list there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifblocks {

struct Frame {
    size_t start = 0;  // its graphic control extension, or the block itself
    size_t end = 0;    // just past its image or plain-text block
    int left = 0, top = 0, width = 0, height = 0;
    int delay = -1;    // hundredths of a second; -1 without a control block
    int disposal = 0;  // 0..7
};

struct Scan {
    int width = 0, height = 0;  // logical screen
    bool hasGlobalTable = false;
    uint8_t bgRed = 0, bgGreen = 0, bgBlue = 0;
    size_t tableEnd = 13;       // where the blocks start
    std::vector<Frame> frames;
};

// "GIF" followed by "87a" or "89a".
bool IsGif(const uint8_t* data, size_t size);

// False when the data is not a GIF or its header and global colour table do
// not fit; otherwise the frames found before the end, the trailer or an
// unrecognised block.
bool ScanGif(const uint8_t* data, size_t size, Scan& out);

// The header and global colour table, the frame's bytes and the trailer.
std::vector<uint8_t> FrameAsGif(const uint8_t* data, const Scan& scan, const Frame& frame);

// How long a frame is shown: 100 ms without a delay or below 5 hundredths,
// else the delay in milliseconds.
int FrameDelayMs(int delay);

}  // namespace gifblocks
