// The bound on images made from files: a header may claim any size, and a
// tiny file claiming a huge picture must fail before pixel memory is taken.
#pragma once

#include <cstdint>

namespace qzimage {

constexpr int64_t kDefaultMaxImagePixels = int64_t(1) << 32;

int64_t MaxImagePixels();
void SetMaxImagePixels(int64_t pixels);  // 0 or less: the default
// True when an image of that size may be made from a file.
bool ImageSizeAllowed(int64_t width, int64_t height);

}  // namespace qzimage
