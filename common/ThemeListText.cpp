/*
 * Checks a byte buffer in two scans, first past the leading blanks to spot markup, then byte by
 * byte for stray control characters; an empty buffer passes.
 */
#include "ThemeListText.h"

bool IsThemeListText(const uint8_t* data, size_t size)
{
    size_t first = 0;
    while (first < size && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' || data[first] == '\n'))
        ++first;
    if (first < size && data[first] == '<') return false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (c == '\n' || c == '\t') continue;
        if (c == '\r' && (i + 1 == size || data[i + 1] == '\n')) continue;
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}
