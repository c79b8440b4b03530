/*
 * Turns a board into the bytes of a scenario and back, and converts text between Windows-1252 and
 * UTF-8. The items carry no names or tags, so ReadScenario must ask for them in exactly the order
 * in which WriteScenario puts them. The reader only moves forward and checks the bytes left before
 * each step, and parsing stops at the first failure.
 */
#include "LavagnaScenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lavagna {

namespace {

// Characters 0x80..0x9F of Windows-1252 (0 where the code is unused).
constexpr char16_t kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
    0x203A, 0x0153, 0, 0x017E, 0x0178};

// Shifting makes the byte order independent of the machine: 0x0A0B0C0D is stored as 0D 0C 0B 0A.
void Put32(std::vector<uint8_t>& o, uint32_t v)
{
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}

void PutItem(std::vector<uint8_t>& o, const void* data, size_t n)
{
    Put32(o, uint32_t(n));
    const auto* p = static_cast<const uint8_t*>(data);
    o.insert(o.end(), p, p + n);
}

// The length from snprintf leaves out the closing zero, so the zero is not stored: 255 becomes the
// length 3 and the characters 2, 5, 5.
void PutSigned(std::vector<uint8_t>& o, long v)
{
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%ld", v);
    PutItem(o, buf, size_t(n));
}

// Kept apart from PutSigned so that kRevealColor is written as 4294967295.
void PutUnsigned(std::vector<uint8_t>& o, uint32_t v)
{
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%u", v);
    PutItem(o, buf, size_t(n));
}

class Reader {
public:
    Reader(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}

    bool U32(uint32_t& v)
    {
        // m_pos never passes m_n, so this subtraction cannot wrap, whereas adding to m_pos could
        // overflow for a huge length.
        if (m_n - m_pos < 4) return false;
        const uint8_t* p = m_d + m_pos;
        v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        m_pos += 4;
        return true;
    }
    // One item: its bytes stay in the data.
    bool Item(const uint8_t*& p, size_t& n)
    {
        uint32_t len = 0;
        if (!U32(len) || len > m_n - m_pos) return false;
        p = m_d + m_pos;
        n = len;
        m_pos += len;
        return true;
    }
    bool Bytes(size_t n, const uint8_t*& p)
    {
        if (n > m_n - m_pos) return false;
        p = m_d + m_pos;
        m_pos += n;
        return true;
    }
    // A decimal text item read the way the C library's conversion reads it:
    // leading digits count, anything else is ignored.
    bool Number(long long& v)
    {
        const uint8_t* p = nullptr;
        size_t n = 0;
        if (!Item(p, n)) return false;
        // An item has no closing zero, so at most 31 bytes are copied into the zeroed buffer and
        // strtoll finds an end. An empty item reads as 0.
        char buf[32] = {};
        std::memcpy(buf, p, n < sizeof buf - 1 ? n : sizeof buf - 1);
        v = std::strtoll(buf, nullptr, 10);
        return true;
    }
    bool Signed(int32_t& v)
    {
        long long t = 0;
        if (!Number(t)) return false;
        v = int32_t(t);
        return true;
    }
    bool Unsigned(uint32_t& v)
    {
        long long t = 0;
        if (!Number(t)) return false;
        // Narrowing from 64 bits keeps the low 32, so both "-1" and "4294967295" come out as
        // kRevealColor.
        v = uint32_t(t);
        return true;
    }
    size_t Left() const { return m_n - m_pos; }

private:
    const uint8_t* m_d;
    size_t m_n;
    size_t m_pos = 0;
};

}  // namespace

int32_t FontRecord::Field(size_t at) const
{
    // The bytes are joined as unsigned values, since shifting the top byte into a sign bit is best
    // avoided; F4 FF FF FF gives -12.
    return int32_t(uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
        (uint32_t(bytes[at + 3]) << 24));
}

void FontRecord::SetField(size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

std::string FontRecord::FaceName() const
{
    // A record read from a file may fill all 32 bytes without a zero, so the count stops at the
    // end of the field.
    size_t n = 0;
    while (n < 32 && bytes[28 + n]) ++n;
    return std::string(reinterpret_cast<const char*>(bytes.data() + 28), n);
}

void FontRecord::SetFaceName(const std::string& name)
{
    // Clearing first removes the tail of a longer old name, which would also make records with the
    // same name compare unequal.
    std::memset(bytes.data() + 28, 0, 32);
    std::memcpy(bytes.data() + 28, name.data(), name.size() < 31 ? name.size() : 31);
}

std::vector<uint8_t> WriteScenario(const Board& board)
{
    std::vector<uint8_t> o;
    o.reserve(2048);
    // ReadScenario reads this number, and the one before each drawing, without acting on its
    // value.
    PutSigned(o, 1);
    PutItem(o, board.viewpoint.data(), board.viewpoint.size());
    PutUnsigned(o, board.penWidth);
    PutUnsigned(o, board.penColor);
    PutSigned(o, board.hatch);
    PutSigned(o, board.textMode);
    PutSigned(o, long(board.drawings.size()));
    for (const Drawing& d : board.drawings) {
        PutSigned(o, 1);
        PutUnsigned(o, d.width);
        PutUnsigned(o, d.color);
        PutSigned(o, d.hatch);
        PutSigned(o, d.text);
        PutSigned(o, d.shadow);
        PutItem(o, d.font.bytes.data(), d.font.bytes.size());
        PutItem(o, d.textBytes.data(), d.textBytes.size());
        // The points are not written as text items: three points give the raw numbers 3 and 24,
        // then 24 bytes of x and y pairs.
        Put32(o, uint32_t(d.points.size()));
        Put32(o, uint32_t(d.points.size() * 8));
        for (const Point& p : d.points) {
            Put32(o, uint32_t(p.x));
            Put32(o, uint32_t(p.y));
        }
    }
    return o;
}

bool ReadScenario(const uint8_t* data, size_t size, Board& out)
{
    if (!data && size) return false;
    // Null with size 0 gets a valid address, and the first read then fails for lack of data.
    Reader r(data ? data : reinterpret_cast<const uint8_t*>(""), size);
    Board b;
    int32_t version = 0, count = 0;
    const uint8_t* p = nullptr;
    size_t n = 0;
    if (!r.Signed(version) || !r.Item(p, n)) return false;
    b.viewpoint.assign(p, p + n);
    if (!r.Unsigned(b.penWidth) || !r.Unsigned(b.penColor) || !r.Signed(b.hatch) || !r.Signed(b.textMode) ||
        !r.Signed(count))
        return false;
    // Every drawing takes at least ten 4-byte lengths: a count the data
    // cannot hold is refused before anything is allocated for it.
    if (count < 0 || uint64_t(count) * 40 > r.Left()) return false;
    // With 100 bytes left a count of 3 does not get here, because 3 * 40 is 120.
    b.drawings.resize(size_t(count));
    for (Drawing& d : b.drawings) {
        if (!r.Signed(version) || !r.Unsigned(d.width) || !r.Unsigned(d.color) || !r.Signed(d.hatch) ||
            !r.Signed(d.text) || !r.Signed(d.shadow))
            return false;
        if (!r.Item(p, n)) return false;
        // A short font item leaves the rest of the record zero and a long one is cut to 60 bytes;
        // the reader has moved past the whole item either way.
        std::memcpy(d.font.bytes.data(), p, n < 60 ? n : 60);
        if (!r.Item(p, n)) return false;
        d.textBytes.assign(reinterpret_cast<const char*>(p), n);
        uint32_t points = 0, skipped = 0;
        if (!r.U32(points) || !r.U32(skipped)) return false;
        // The product is taken in 64 bits: in 32 bits, 0x20000000 points times 8 would wrap to 0
        // and pass the check.
        if (int32_t(points) < 0 || uint64_t(points) * 8 > r.Left()) return false;
        if (!r.Bytes(size_t(points) * 8, p)) return false;
        d.points.resize(points);
        for (uint32_t i = 0; i < points; ++i) {
            const uint8_t* q = p + size_t(i) * 8;
            d.points[i].x = int32_t(uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16) | (uint32_t(q[3]) << 24));
            d.points[i].y = int32_t(uint32_t(q[4]) | (uint32_t(q[5]) << 8) | (uint32_t(q[6]) << 16) | (uint32_t(q[7]) << 24));
        }
    }
    // Bytes behind the last drawing are not looked at and do not make the call fail.
    out = std::move(b);
    return true;
}

std::string Cp1252ToUtf8(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char32_t u = c;
        // Outside 0x80 to 0x9F the byte equals its Unicode code point. Inside, the table decides:
        // 0x80 becomes U+20AC and is written as E2 82 AC. Table values have 16 bits, so three
        // bytes are enough.
        if (c >= 0x80 && c < 0xA0) u = kHigh[c - 0x80] ? kHigh[c - 0x80] : U'?';
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string Utf8ToCp1252(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t u = 0;
        size_t len = 1;
        if (c < 0x80) u = c;
        else if ((c & 0xE0) == 0xC0) { u = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { u = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { u = c & 0x07; len = 4; }
        else { out += '?'; ++i; continue; }
        // A sequence cut off by the end of the text becomes a single '?' and ends the conversion.
        if (i + len > utf8.size()) { out += '?'; break; }
        for (size_t k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        // Code points 0x80 to 0x9F are left to the table search, because those byte values stand
        // for other characters here; U+0081 is not in the table and becomes '?'.
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) { out += char(u); continue; }
        char mapped = '?';
        for (int k = 0; k < 32; ++k)
            if (kHigh[k] && kHigh[k] == u) mapped = char(0x80 + k);
        out += mapped;
    }
    return out;
}

}  // namespace lavagna
