/*
 * Converts text between UTF-8, Windows-1252 and UTF-16. The readers of UTF-8 share one strict
 * decoder, and the writers of UTF-8 share AppendUtf8, which checks nothing. No conversion reports
 * an error: what cannot be decoded or mapped is kept or replaced, one byte or character at a time.
 * WindowsTextToUtf8 chooses the source encoding by testing whether the whole text is valid UTF-8.
 */
#include "Encoding.h"

#include <cstdint>

namespace {
// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes, which map to
// the C1 control of the same value as Windows itself does.
const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t decodeUtf8(std::string_view s, size_t i, uint32_t& cp)
{
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) { cp = b0; return 1; }
    size_t len;
    uint32_t min;
    // min is the smallest code point that needs this length. It serves below to reject overlong
    // forms: C0 80 decodes to 0, which is less than 0x80.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        // cp holds a partial value by now, so callers must not use it after a return of 0.
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Worked example: E2 82 AC gives 2, then 0x82, then 0x20AC, which is above 0x800 and accepted.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}
}  // namespace

void AppendUtf8(std::string& out, uint32_t cp)
{
    // There is no range check: a lone surrogate is written as three bytes, which Utf16ToUtf8
    // relies on and IsValidUtf8 rejects. Example: 0x20AC becomes E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view s)
{
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t n = decodeUtf8(s, i, cp);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string Cp1252ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto b = static_cast<uint8_t>(c);
        // 0x80 becomes U+20AC by the table; 0x81 has no entry and becomes U+0081. From 0xA0 on,
        // byte and code point are equal.
        if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80]) AppendUtf8(out, kHigh[b - 0x80]);
        else AppendUtf8(out, b);
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t n = decodeUtf8(s, i, cp);
        if (!n) {  // not UTF-8 after all: keep the byte as it is
            // Advancing by a single byte lets decoding pick up again at the next valid sequence.
            out += s[i++];
            continue;
        }
        i += n;
        // These code points equal their byte, including the controls of the unassigned bytes, so
        // those survive a round trip. U+0080 is not among them, because its byte means U+20AC; it
        // ends as '?'.
        if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100) || (cp >= 0x80 && cp < 0xA0 && !kHigh[cp - 0x80])) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k)
            if (kHigh[k] == cp) { mapped = static_cast<char>(0x80 + k); break; }
        out += mapped;
    }
    return out;
}

std::string WindowsTextToUtf8(std::string_view s)
{
    // Windows-1252 text that happens to form valid UTF-8 is read as UTF-8: the bytes C3 A9 stay
    // one character and do not become two.
    return IsValidUtf8(s) ? std::string(s) : Cp1252ToUtf8(s);
}

std::u16string Utf8ToUtf16(std::string_view s)
{
    // A UTF-16 text never has more units than its UTF-8 form has bytes: the
    // units are written in place and the rest cut at the end. Statements of
    // many thousand rows pass here, nearly all ASCII.
    std::u16string out(s.size(), u'\0');
    char16_t* o = out.data();
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        uint32_t cp;
        size_t n = decodeUtf8(s, i, cp);
        if (!n) {
            *o++ = u'\uFFFD';
            ++i;
            continue;
        }
        i += n;
        if (cp >= 0x10000) {
            // Example: U+1F600 leaves 0xF600, whose upper ten bits are 0x3D and lower ten 0x200,
            // giving D83D DE00. Four bytes become two units, within the space reserved.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // Only a high surrogate followed by a low one is joined: D83D DE00 gives 0x1F600. Any
        // other surrogate is passed on alone.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}
