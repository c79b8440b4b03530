/*
 * Packs numbers and length-prefixed texts into a growing byte vector and takes them back out of a
 * bounded block of bytes. No type marks are stored, so a reader must ask for the same kinds of
 * value in the same order as they were written. Writing goes through one append routine. Reading
 * checks each request against the bytes left, and a shortfall moves the position to the end, so
 * later reads that need bytes fail too. Two helpers load and store whole files.
 */
#include "Archive.h"

#include "AtomicFile.h"
#include "PathResolve.h"

#include <bit>
#include <cstdio>
#include <cstring>

// Values are copied as they lie in memory, so the byte order of the host becomes that of the file.
static_assert(std::endian::native == std::endian::little, "archives are little-endian");

namespace vortana {

void ArchiveWriter::Raw(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    m_bytes.insert(m_bytes.end(), b, b + n);
}

void ArchiveWriter::Int(int32_t v) { Raw(&v, sizeof v); }
void ArchiveWriter::Double(double v) { Raw(&v, sizeof v); }
void ArchiveWriter::Word(uint16_t v) { Raw(&v, sizeof v); }

void ArchiveWriter::UInt(uint32_t v) { Raw(&v, sizeof v); }

void ArchiveWriter::Count(uint32_t n)
{
    // 0xFFFF is the marker for the long form, so 65535 itself must use it: 65534 is stored as FE
    // FF, 65535 as FF FF FF FF 00 00.
    if (n < 0xFFFF) {
        Word(static_cast<uint16_t>(n));
    } else {
        Word(0xFFFF);
        UInt(n);
    }
}

void ArchiveWriter::Text(const std::string& s)
{
    const size_t n = s.size();
    // The prefix grows with the length: 254 is FE, 255 is FF FF 00, and 65534 already takes all
    // seven bytes, FF FF FF FE FF 00 00.
    if (n < 0xFF) {
        const uint8_t b = static_cast<uint8_t>(n);
        Raw(&b, 1);
    } else if (n < 0xFFFE) {
        const uint8_t b = 0xFF;
        const uint16_t w = static_cast<uint16_t>(n);
        Raw(&b, 1);
        Raw(&w, 2);
    } else {
        const uint8_t b = 0xFF;
        const uint16_t w = 0xFFFF;
        const uint32_t d = static_cast<uint32_t>(n);
        Raw(&b, 1);
        Raw(&w, 2);
        Raw(&d, 4);
    }
    Raw(s.data(), n);
}

bool ArchiveReader::Raw(void* p, size_t n)
{
    // Comparing with the difference avoids the overflow that m_pos + n could have. It needs m_pos
    // <= m_size, which holds because each step forward is checked first.
    if (m_size - m_pos < n) {
        m_pos = m_size;
        return false;
    }
    std::memcpy(p, m_data + m_pos, n);
    m_pos += n;
    return true;
}

bool ArchiveReader::Int(int32_t& v)
{
    int32_t t;
    if (!Raw(&t, sizeof t)) return false;
    v = t;
    return true;
}

bool ArchiveReader::Word(uint16_t& v)
{
    uint16_t t;
    if (!Raw(&t, sizeof t)) return false;
    v = t;
    return true;
}

bool ArchiveReader::Double(double& v)
{
    double t;
    if (!Raw(&t, sizeof t)) return false;
    v = t;
    return true;
}

bool ArchiveReader::UInt(uint32_t& v)
{
    uint32_t t;
    if (!Raw(&t, sizeof t)) return false;
    v = t;
    return true;
}

bool ArchiveReader::Count(uint32_t& n)
{
    uint16_t w;
    if (!Word(w)) return false;
    if (w != 0xFFFF) {
        n = w;
        return true;
    }
    return UInt(n);
}

// Each all-ones value leads on to the next wider field: FF 2C 01 gives 300, and FF FF FF is
// followed by 32 bits.
bool ArchiveReader::TextLength(uint32_t& n)
{
    uint8_t b;
    if (!Raw(&b, 1)) return false;
    n = b;
    if (b != 0xFF) return true;
    uint16_t w;
    if (!Raw(&w, 2)) return false;
    n = w;
    if (w != 0xFFFF) return true;
    return UInt(n);
}

// Takes exactly n characters, zero bytes included, and leaves s alone when fewer remain.
bool ArchiveReader::Chars(size_t n, std::string& s)
{
    if (m_size - m_pos < n) {
        m_pos = m_size;
        return false;
    }
    s.assign(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return true;
}

bool ArchiveReader::Skip(size_t n)
{
    if (m_size - m_pos < n) {
        m_pos = m_size;
        return false;
    }
    m_pos += n;
    return true;
}

bool ArchiveReader::Text(std::string& s)
{
    uint8_t b;
    if (!Raw(&b, 1)) return false;
    size_t n = b;
    if (b == 0xFF) {
        uint16_t w;
        if (!Raw(&w, 2)) return false;
        n = w;
        if (w == 0xFFFF) {
            uint32_t d;
            if (!Raw(&d, 4)) return false;
            n = d;
        }
    }
    // The length is bounded by what is left, so a damaged prefix cannot ask
    // for more memory than the file holds.
    if (m_size - m_pos < n) {
        m_pos = m_size;
        return false;
    }
    s.assign(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(ResolvePath(path).c_str(), "rb");
    if (!f) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's bytes as they were.
    // After a read error they hold the part read so far.
    bytes.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // fread gives 0 both at the end and on an error; only ferror tells them apart.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFileAtomic(ResolvePath(path),
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vortana
