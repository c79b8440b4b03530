// The class-library archive form shared by the conversion files, the
// topology models and the widgets' saved lists: 16- and 32-bit little-endian
// integers, IEEE doubles, texts with a length prefix (one byte below 255;
// else 0xFF and 16 bits below 0xFFFE; else 0xFF, 0xFFFF and 32 bits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vortana {

class ArchiveWriter {
public:
    void Int(int32_t v);
    void Word(uint16_t v);
    void Double(double v);
    void Text(const std::string& s);
    void UInt(uint32_t v);
    // An element count: 16 bits below 0xFFFF, else 0xFFFF and 32 bits.
    void Count(uint32_t n);
    void Raw(const void* p, size_t n);
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Every read answers false once the data ran out; nothing past that point is
// read, and the value given stays untouched.
class ArchiveReader {
public:
    ArchiveReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit ArchiveReader(const std::vector<uint8_t>& bytes) : ArchiveReader(bytes.data(), bytes.size()) {}
    bool Int(int32_t& v);
    bool Word(uint16_t& v);
    bool Double(double& v);
    bool Text(std::string& s);
    bool UInt(uint32_t& v);
    bool Count(uint32_t& n);
    // The length prefix of a text alone, so that a reader can judge the
    // length before taking the characters with Chars.
    bool TextLength(uint32_t& n);
    bool Chars(size_t n, std::string& s);
    // Passes over n bytes (false, at the end, when fewer are left).
    bool Skip(size_t n);
    size_t Position() const { return m_pos; }
    bool AtEnd() const { return m_pos >= m_size; }
    size_t Remaining() const { return m_pos >= m_size ? 0 : m_size - m_pos; }

private:
    bool Raw(void* p, size_t n);
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
// Written through a sibling temporary file renamed over the target.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vortana
