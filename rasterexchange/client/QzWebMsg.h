// The message of the exchange socket protocol, as both ends serialise it:
// little-endian, no class tag, texts with the archive length prefix and in
// the peer's Windows-1252 code page on the wire (UTF-8 inside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vortana {
class ArchiveWriter;
}

class CQzWebMsg {
public:
    uint16_t m_endFlag = 0;
    std::string m_text;
    uint32_t m_code = 0;
    uint32_t m_flag = 0;
    double m_d[5] = {0, 0, 0, 0, 0};
    uint32_t m_int1 = 0;
    uint32_t m_int2 = 0;
    std::vector<uint8_t> m_data;
    std::string m_text2;
    double m_time = 0;
    std::vector<std::string> m_strings;

    void Clear();
    // Appends the message's bytes.
    void Serialize(vortana::ArchiveWriter& out) const;
    std::vector<uint8_t> Bytes() const;

    enum class ReadResult { Complete, NeedMore, Invalid };
    // Reads one message from the front of the bytes. Complete: *used holds
    // its length. NeedMore: the bytes end inside it (nothing is used).
    // Invalid: a length or count would take the message past maxBytes, or
    // the message would need more than maxBytes whatever follows.
    ReadResult Read(const uint8_t* bytes, size_t size, size_t maxBytes, size_t* used);
};

// The largest message a link accepts from its peer, in bytes (64 MiB by
// default); a longer one counts as a failed read.
size_t QzWebMaxMessageBytes();
void SetQzWebMaxMessageBytes(size_t bytes);

// Message codes of the protocol.
enum : uint32_t {
    QZWEB_OPEN = 0,
    QZWEB_LOGIN = 10,
    QZWEB_THEMELIST = 30,
    QZWEB_SETACTIVETHEME = 31,
    QZWEB_GETIMAGERECT = 32,
    QZWEB_GETTHEMEEXTENT = 34,
};
