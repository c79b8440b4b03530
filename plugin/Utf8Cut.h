// Copying UTF-8 text into fixed-size character buffers.
#pragma once

#include <cstddef>
#include <cstring>

namespace plugin {

// Copies text into out (size bytes, size > 0) with its terminating zero,
// cutting before the character that no longer fits whole: a cut never
// leaves half a multi-byte character at the end.
inline void CopyUtf8Cut(char* out, size_t size, const char* text)
{
    if (!out || size == 0) return;
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n > size - 1) {
        n = size - 1;
        // The first byte left out continues a character: that character
        // goes entirely.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace plugin
