// Text encodings at the boundary with files made on Windows: inside, text is
// UTF-8; Windows-made formats are read as UTF-8 when valid, else Windows-1252,
// and formats a Windows peer reads are written in Windows-1252.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view s);
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, uint32_t cp);
std::string Cp1252ToUtf8(std::string_view s);
// Characters with no Windows-1252 form become '?'.
std::string Utf8ToCp1252(std::string_view s);
// UTF-16 (the wide text of ODBC and of automation strings). Invalid
// sequences become U+FFFD; unpaired surrogates are kept as they are.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Bytes from a Windows-made file: kept when valid UTF-8, else taken as Windows-1252.
std::string WindowsTextToUtf8(std::string_view s);
