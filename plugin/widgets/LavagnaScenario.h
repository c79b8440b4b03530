// The whiteboard's drawings and its scenario file (".lav"): a run of items,
// each a 32-bit little-endian length and that many bytes; numbers are
// decimal text items.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lavagna {

// Colour value of a reveal stroke (all bits set).
constexpr uint32_t kRevealColor = 0xFFFFFFFFu;

struct Point {
    int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The 60-byte logical-font record as stored: five 32-bit fields (height,
// width, escapement, orientation, weight), eight bytes (italic, underline,
// strike-out, character set, output and clip precision, quality, pitch and
// family) and a 32-byte Windows-1252 face name.
struct FontRecord {
    std::array<uint8_t, 60> bytes{};

    int32_t Height() const { return Field(0); }
    int32_t Weight() const { return Field(16); }
    bool Italic() const { return bytes[20] != 0; }
    bool Underline() const { return bytes[21] != 0; }
    bool StrikeOut() const { return bytes[22] != 0; }
    // The face name up to its first zero, as Windows-1252 bytes.
    std::string FaceName() const;

    void SetHeight(int32_t v) { SetField(0, v); }
    void SetWeight(int32_t v) { SetField(16, v); }
    void SetItalic(bool v) { bytes[20] = v ? 1 : 0; }
    void SetUnderline(bool v) { bytes[21] = v ? 1 : 0; }
    // Cut to 31 bytes so the name always ends with a zero.
    void SetFaceName(const std::string& name);

    bool operator==(const FontRecord&) const = default;

private:
    int32_t Field(size_t at) const;
    void SetField(size_t at, int32_t v);
};

struct Drawing {
    uint32_t width = 5;
    uint32_t color = 255;
    int32_t hatch = 0;
    int32_t text = 0;
    int32_t shadow = 0;
    std::string textBytes;  // Windows-1252
    FontRecord font;
    std::vector<Point> points;

    bool IsReveal() const { return color == kRevealColor; }
    bool operator==(const Drawing&) const = default;
};

struct Board {
    std::vector<uint8_t> viewpoint;
    uint32_t penWidth = 10;
    uint32_t penColor = 255;
    int32_t hatch = 0;
    int32_t textMode = 0;
    std::vector<Drawing> drawings;

    bool operator==(const Board&) const = default;
};

std::vector<uint8_t> WriteScenario(const Board& board);

// Parses into a board of its own and replaces `out` only on success. False
// for a negative count, points or items running past the data, or data
// ending before the last drawing; `out` is then unchanged.
bool ReadScenario(const uint8_t* data, size_t size, Board& out);

// Windows-1252 bytes to UTF-8 and back (characters outside it become '?').
std::string Cp1252ToUtf8(const std::string& bytes);
std::string Utf8ToCp1252(const std::string& utf8);

}  // namespace lavagna
