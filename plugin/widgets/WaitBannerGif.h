// The wait banner's animations: three looping GIF89a pictures of 279 x 170
// pixels, a ring of dots with a bright one going round, drawn and coded
// here rather than kept as files. Resource numbers 285, 286 and 287 pick
// them by the banner's mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace waitbanner {

constexpr int kWidth = 279;
constexpr int kHeight = 170;
constexpr int kFrames = 12;

// The GIF of resource 285, 286 or 287; empty for any other number.
std::vector<uint8_t> BannerGif(int resource);

// LZW codes of palette indices below 2^minCodeSize as GIF sub-blocks
// (without the code-size byte before them and with the ending zero).
std::vector<uint8_t> GifLzwSubBlocks(const uint8_t* pixels, size_t count, int minCodeSize);

}  // namespace waitbanner
