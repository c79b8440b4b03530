// What a raster exchange theme list must look like before its lines are cut
// into theme records: text lines, nothing else. Both the catalogue and the
// exchange client refuse anything else as a whole rather than turn the line
// feeds of random bytes, a binary file or an error page into themes.
#pragma once

#include <cstddef>
#include <cstdint>

// TRUE for text lines: no control character but a tab, a line feed and a
// carriage return just before a line feed or at the end; the first byte
// that is not blank is no "<" (an HTML or XML page in place of the list).
// Any other byte is a letter of UTF-8 or of the Western Windows code page.
bool IsThemeListText(const uint8_t* data, size_t size);
