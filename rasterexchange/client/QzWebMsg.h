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

// Reads messages from a peer's bytes as they arrive, in pieces of any size:
// every byte is looked at once, whatever the pieces, so a long message
// costs its length and no more. Lengths and counts are judged against the
// bounds as soon as their prefix is in, before anything is taken for them.
class CQzWebMsgReader {
public:
    // maxBytes: the longest message taken; maxStrings: the most strings one
    // message may carry.
    explicit CQzWebMsgReader(size_t maxBytes, size_t maxStrings = size_t(-1));
    // Takes bytes from the front of data until a message is complete
    // (Complete: it is in out, *used bytes were taken, the rest belongs to
    // the next message), the bytes run out (NeedMore: all were taken), or
    // they cannot be a message within the bounds (Invalid: the reader stays
    // failed).
    CQzWebMsg::ReadResult Feed(const uint8_t* data, size_t size, size_t* used, CQzWebMsg& out);
    // True while a message has begun and is not complete.
    bool InMessage() const { return m_taken > 0; }
    // Why the reader failed, for a log line.
    const char* Failure() const { return m_failure; }

private:
    enum class Step { EndFlag, Text, Code, Flag, Doubles, Int1, Int2, DataCount, Data, Text2, Time, StringCount, Strings };
    bool fixed(const uint8_t*& p, const uint8_t* end, size_t n);
    int text(const uint8_t*& p, const uint8_t* end, std::string& s);
    int count(const uint8_t*& p, const uint8_t* end, uint32_t& n);
    bool fits(uint64_t n);

    size_t m_maxBytes, m_maxStrings;
    CQzWebMsg m_msg;
    Step m_step = Step::EndFlag;
    uint8_t m_fixed[8] = {};
    size_t m_have = 0;       // bytes of the fixed field so far
    int m_sub = 0;           // within a prefixed text or count
    uint64_t m_length = 0;   // of the text or data being read
    uint32_t m_left = 0;     // doubles or strings still to come
    std::string m_chars;
    uint64_t m_taken = 0;    // bytes of the current message so far
    const char* m_failure = nullptr;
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
