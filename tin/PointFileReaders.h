// Streaming readers of the point file formats: XYZ text, ASCII grid and raw
// DEM. Each hands its points, one at a time, to a sink that may stop the read
// by answering false. Numbers are parsed in the C locale whatever the
// process locale is. Non-finite values give no point: they cannot be sorted
// or triangulated.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "Point3D.h"

namespace tinread {

enum class Result { Ok, CannotOpen, Malformed, Stopped };

// Chunked byte input over a FILE.
class ByteInput {
public:
    explicit ByteInput(std::FILE* fp) : m_fp(fp), m_buffer(1 << 16) {}
    // -1 at the end.
    int Get()
    {
        if (m_pos == m_end && !fill()) return -1;
        const char c = m_buffer[m_pos++];
        if (c == '\n') ++m_newlines;
        return static_cast<unsigned char>(c);
    }
    // 1-based number of the line the next character belongs to.
    size_t LineNumber() const { return m_newlines + 1; }
    int Peek()
    {
        if (m_pos == m_end && !fill()) return -1;
        return static_cast<unsigned char>(m_buffer[m_pos]);
    }
    // The next line without its end, at most limit characters kept (the
    // rest of a longer line is skipped, *truncated tells). False at the end.
    bool Line(std::string& out, size_t limit, bool* truncated)
    {
        out.clear();
        *truncated = false;
        int c = Get();
        if (c < 0) return false;
        while (c >= 0 && c != '\n') {
            if (out.size() < limit)
                out.push_back(static_cast<char>(c));
            else
                *truncated = true;
            // Scan the rest of the buffered chunk quickly.
            while (m_pos < m_end) {
                const char ch = m_buffer[m_pos];
                if (ch == '\n') break;
                ++m_pos;
                if (out.size() < limit)
                    out.push_back(ch);
                else
                    *truncated = true;
            }
            c = Get();
        }
        return true;
    }

private:
    bool fill()
    {
        m_pos = 0;
        m_end = std::fread(m_buffer.data(), 1, m_buffer.size(), m_fp);
        return m_end > 0;
    }
    std::FILE* m_fp;
    std::vector<char> m_buffer;
    size_t m_pos = 0, m_end = 0;
    size_t m_newlines = 0;
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A number at the start of text (after optional '+'); the characters used,
// 0 when there is none.
inline size_t ParseNumber(std::string_view text, double& value)
{
    size_t skip = (!text.empty() && text[0] == '+') ? 1 : 0;
    const char* first = text.data() + skip;
    const char* last = text.data() + text.size();
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr == first) return 0;
    return static_cast<size_t>(r.ptr - text.data());
}

// Up to max numbers separated by white space from the start of line; stops
// at the first text that is not a number (as a scanf of "%lf %lf ..." does).
inline int ScanNumbers(std::string_view line, double* values, int max)
{
    int count = 0;
    size_t i = 0;
    while (count < max) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size()) break;
        double v = 0;
        const size_t used = ParseNumber(line.substr(i), v);
        if (used == 0 || !std::isfinite(v)) break;
        values[count++] = v;
        i += used;
        if (i < line.size() && !IsBlank(line[i])) break;
    }
    return count;
}

// XYZ lines: up to 1022 characters, up to ten numbers; x, y and z from the
// 1-based columns (1, 2, 3 when any is below 1). A line with fewer numbers
// than a requested column gives no point; such lines that start with a
// number (data lines cut short, or with a height that is not a number, as
// against headers and blank lines) are counted in *unread when given, with
// the first one's 1-based number.
struct UnreadLines {
    size_t count = 0, first = 0;
};
template <class Sink>
Result ReadXyz(std::FILE* fp, int columnX, int columnY, int columnZ, Sink&& sink, UnreadLines* unread = nullptr)
{
    if (columnX < 1 || columnY < 1 || columnZ < 1) columnX = 1, columnY = 2, columnZ = 3;
    ByteInput in(fp);
    std::string line;
    bool truncated = false;
    double values[10];
    size_t number = 0;
    while (in.Line(line, 1022, &truncated)) {
        ++number;
        const int n = ScanNumbers(line, values, 10);
        if (n < 3 || columnX > n || columnY > n || columnZ > n) {
            if (unread && n > 0 && unread->count++ == 0) unread->first = number;
            continue;
        }
        if (!sink(CPoint3D(values[columnX - 1], values[columnY - 1], values[columnZ - 1])))
            return Result::Stopped;
    }
    return Result::Ok;
}

struct GridHeader {
    int columns = 0, rows = 0;
    double cellSize = 0.0, xll = 0.0, yll = 0.0, noData = 0.0;
};

inline bool KeyIs(std::string_view key, const char* name)
{
    const size_t n = std::strlen(name);
    if (key.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = key[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != name[i]) return false;
    }
    return true;
}

// The six header lines, in any order. A line over 127 characters, a line
// without a key and a numeric value, an unknown key or a missing key fails.
inline bool ReadGridHeader(ByteInput& in, GridHeader& h)
{
    enum { NCOLS = 1, NROWS = 2, CELL = 4, X = 8, Y = 16, NODATA = 32 };
    int seen = 0;
    bool xCorner = false, yCorner = false;
    std::string line;
    bool truncated = false;
    for (int i = 0; i < 6; ++i) {
        if (!in.Line(line, 127, &truncated) || truncated) return false;
        std::string_view text(line);
        size_t a = 0;
        while (a < text.size() && IsBlank(text[a])) ++a;
        size_t b = a;
        while (b < text.size() && !IsBlank(text[b])) ++b;
        const std::string_view key = text.substr(a, b - a);
        while (b < text.size() && IsBlank(text[b])) ++b;
        double v = 0;
        const size_t used = ParseNumber(text.substr(b), v);
        if (key.empty() || used == 0 || !std::isfinite(v)) return false;
        if (KeyIs(key, "NCOLS") || KeyIs(key, "NROWS")) {
            if (v != std::trunc(v) || v < -2147483648.0 || v > 2147483647.0) return false;
            (KeyIs(key, "NCOLS") ? h.columns : h.rows) = static_cast<int>(v);
            seen |= KeyIs(key, "NCOLS") ? NCOLS : NROWS;
        } else if (KeyIs(key, "CELLSIZE")) {
            h.cellSize = v, seen |= CELL;
        } else if (KeyIs(key, "XLLCENTER") || KeyIs(key, "XLLCORNER")) {
            h.xll = v, xCorner = KeyIs(key, "XLLCORNER"), seen |= X;
        } else if (KeyIs(key, "YLLCENTER") || KeyIs(key, "YLLCORNER")) {
            h.yll = v, yCorner = KeyIs(key, "YLLCORNER"), seen |= Y;
        } else if (KeyIs(key, "NODATA_VALUE")) {
            h.noData = v, seen |= NODATA;
        } else {
            return false;
        }
    }
    if (seen != (NCOLS | NROWS | CELL | X | Y | NODATA)) return false;
    // A corner key moves both to the centre of the lower-left cell.
    if (xCorner || yCorner) {
        h.xll += h.cellSize / 2.0;
        h.yll += h.cellSize / 2.0;
    }
    return true;
}

// The body: NROWS x NCOLS values, top row first, separated by white space
// or semicolons. Each value is a whole number in any notation (sign, leading
// point, exponent). A token that is no number, one over 127 characters or a body
// that ends early is malformed, with *badLine (when given) the 1-based line
// where it happened: no partial grid is delivered as if it were whole.
inline bool IsGridSeparator(int c) { return c == ';' || IsBlank(static_cast<char>(c)); }

template <class Sink>
Result ReadGridBody(ByteInput& in, const GridHeader& h, Sink&& sink, size_t* badLine = nullptr)
{
    if (h.columns <= 0 || h.rows <= 0) return Result::Ok;
    auto malformed = [&](size_t line) {
        if (badLine) *badLine = line;
        return Result::Malformed;
    };
    char token[128];
    for (int64_t row = h.rows - 1; row >= 0; --row) {
        const double y = h.yll + static_cast<double>(row) * h.cellSize;
        for (int col = 0; col < h.columns; ++col) {
            int c = in.Get();
            while (c >= 0 && IsGridSeparator(c)) c = in.Get();
            if (c < 0) return malformed(in.LineNumber());
            const size_t line = in.LineNumber();
            size_t n = 0;
            token[n++] = static_cast<char>(c);
            for (c = in.Peek(); c >= 0 && !IsGridSeparator(c); c = in.Peek()) {
                if (n == 127) return malformed(line);
                token[n++] = static_cast<char>(in.Get());
            }
            double v = 0;
            if (ParseNumber(std::string_view(token, n), v) != n) return malformed(line);
            if (std::fabs(v - h.noData) < 1e-5) continue;
            if (!sink(CPoint3D(h.xll + col * h.cellSize, y, v))) return Result::Stopped;
        }
    }
    return Result::Ok;
}

struct RawDem {
    double cellSize = 0.0, xOrigin = 0.0, yTop = 0.0, zScale = 1.0;
    long rows = 0, columns = 0, bytesPerSample = 0;
    int bigEndian = 0;
};

// Rows x columns unsigned samples, top row first; 65535 gives no point.
// Samples of 1 to 4 bytes only; a size that overflows or a file shorter than
// the raster is malformed.
template <class Sink>
Result ReadRawDem(std::FILE* fp, const RawDem& r, Sink&& sink)
{
    if (r.bytesPerSample < 1 || r.bytesPerSample > 4 || r.rows < 0 || r.columns < 0) return Result::Malformed;
    long rowBytes = 0;
    if (__builtin_mul_overflow(r.columns, r.bytesPerSample, &rowBytes)) return Result::Malformed;
    long total = 0;
    if (__builtin_mul_overflow(rowBytes, r.rows, &total)) return Result::Malformed;
    if (rowBytes == 0 || r.rows == 0) return Result::Ok;
    std::vector<unsigned char> buffer(static_cast<size_t>(rowBytes));
    const int bytes = static_cast<int>(r.bytesPerSample);
    for (long row = 0; row < r.rows; ++row) {
        if (std::fread(buffer.data(), 1, buffer.size(), fp) != buffer.size()) return Result::Malformed;
        const double y = r.yTop - static_cast<double>(row) * r.cellSize;
        const unsigned char* p = buffer.data();
        for (long col = 0; col < r.columns; ++col, p += bytes) {
            uint32_t v = 0;
            if (r.bigEndian)
                for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
            else
                for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
            if (v == 65535u) continue;
            if (!sink(CPoint3D(r.xOrigin + static_cast<double>(col) * r.cellSize, y, v * r.zScale)))
                return Result::Stopped;
        }
    }
    return Result::Ok;
}

}  // namespace tinread
