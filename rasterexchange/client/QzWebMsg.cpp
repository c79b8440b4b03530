/*
 * Turns a message into wire bytes and back. Serialize fixes the field order and both readers
 * follow it step for step, so a change of order has to be made in all three. CQzWebMsg::Read
 * parses a buffer from its start on every call, while CQzWebMsgReader::Feed keeps its place
 * between calls and goes on where the last piece ended. Both convert texts from the Windows code
 * page on the way in and judge an announced length against a byte bound before taking what it
 * announces.
 */
#include "QzWebMsg.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Archive.h"
#include "Encoding.h"

namespace {

std::atomic<size_t> g_maxMessageBytes{size_t(64) << 20};

std::string fromWire(const std::string& s) { return WindowsTextToUtf8(s); }
std::string toWire(const std::string& s) { return IsValidUtf8(s) ? Utf8ToCp1252(s) : s; }

}  // namespace

size_t QzWebMaxMessageBytes() { return g_maxMessageBytes.load(); }
// Zero restores the default, 64 << 20 = 67108864 bytes, so the bound cannot be set to nothing.
void SetQzWebMaxMessageBytes(size_t bytes) { g_maxMessageBytes.store(bytes ? bytes : size_t(64) << 20); }

void CQzWebMsg::Clear()
{
    m_endFlag = 0;
    m_code = 0;
    m_flag = 0;
    for (double& d : m_d) d = 0;
    m_int1 = 0;
    m_int2 = 0;
    m_time = 0;
    m_text.clear();
    m_text2.clear();
    m_strings.clear();
    // Swapping with an empty vector gives the picture's memory back; clear() alone would keep the
    // capacity for as long as the message lives.
    std::vector<uint8_t>().swap(m_data);
}

void CQzWebMsg::Serialize(vortana::ArchiveWriter& out) const
{
    out.Word(m_endFlag);
    out.Text(toWire(m_text));
    out.UInt(m_code);
    out.UInt(m_flag);
    for (double d : m_d) out.Double(d);
    out.UInt(m_int1);
    out.UInt(m_int2);
    out.Count(static_cast<uint32_t>(m_data.size()));
    out.Raw(m_data.data(), m_data.size());
    out.Text(toWire(m_text2));
    out.Double(m_time);
    out.Count(static_cast<uint32_t>(m_strings.size()));
    for (const std::string& s : m_strings) out.Text(toWire(s));
}

std::vector<uint8_t> CQzWebMsg::Bytes() const
{
    vortana::ArchiveWriter w;
    // The 96 covers everything but the variable contents: 66 bytes of fixed fields, two text
    // prefixes of up to 7 bytes and two counts of up to 6 make 92. Each string adds its own
    // prefix, 7 bytes at the longest (1 + 2 + 4).
    size_t size = 96 + m_data.size() + m_text.size() + m_text2.size();
    for (const std::string& t : m_strings) size += t.size() + 7;
    w.Bytes().reserve(size);
    Serialize(w);
    // The buffer belongs to the writer, which ends here; without the move it would be copied.
    return std::move(w.Bytes());
}

CQzWebMsg::ReadResult CQzWebMsg::Read(const uint8_t* bytes, size_t size, size_t maxBytes, size_t* used)
{
    // Every length is judged against the bound before anything is taken, so
    // a peer's prefix cannot make the reader wait for, or allocate, more than
    // a message may hold. Running out of bytes is "need more" unless the
    // bytes already passed the bound.
    vortana::ArchiveReader in(bytes, size);
    // Parsed into a local message, so NeedMore and Invalid leave this object as it was. After
    // NeedMore the caller has to pass the same bytes again with more behind them.
    CQzWebMsg m;
    bool truncated = false;
    bool invalid = false;
    // With maxBytes 100 and position 40, n = 60 still fits and 61 is refused. The sum is 64-bit,
    // so a 32-bit length cannot wrap it.
    auto fits = [&](uint64_t n) {
        if (in.Position() + n > maxBytes) invalid = true;
        return !invalid;
    };
    auto text = [&](std::string& s) {
        uint32_t n = 0;
        if (!in.TextLength(n)) return truncated = true, false;
        if (!fits(n)) return false;
        std::string raw;
        if (!in.Chars(n, raw)) return truncated = true, false;
        s = fromWire(raw);
        return true;
    };
    auto step = [&](bool ok) {
        if (!ok) truncated = true;
        return ok;
    };
    bool ok = step(in.Word(m.m_endFlag)) && text(m.m_text) && step(in.UInt(m.m_code)) && step(in.UInt(m.m_flag));
    for (int i = 0; ok && i < 5; ++i) ok = step(in.Double(m.m_d[i]));
    ok = ok && step(in.UInt(m.m_int1)) && step(in.UInt(m.m_int2));
    uint32_t n = 0;
    ok = ok && step(in.Count(n)) && fits(n);
    if (ok) {
        // The picture bytes go straight from the buffer into the message.
        const size_t at = in.Position();
        ok = step(in.Skip(n));
        if (ok) m.m_data.assign(bytes + at, bytes + at + n);
    }
    ok = ok && text(m.m_text2) && step(in.Double(m.m_time)) && step(in.Count(n));
    // Each string takes at least its one-byte prefix.
    ok = ok && fits(n);
    if (ok) {
        // The count is only the peer's word; capping it by the bytes left keeps a large one from
        // reserving room for strings that have not arrived.
        m.m_strings.reserve(std::min<size_t>(n, in.Remaining()));
        for (uint32_t i = 0; ok && i < n; ++i) {
            std::string s;
            ok = text(s);
            if (ok) m.m_strings.push_back(std::move(s));
        }
    }
    // Fixed fields do not pass through fits, so the end position is checked once more.
    if (ok && in.Position() > maxBytes) invalid = true;
    // A message still short with maxBytes already at hand would pass the bound once completed, so
    // waiting for more is pointless.
    if (invalid || (truncated && size >= maxBytes)) return ReadResult::Invalid;
    if (!ok) return ReadResult::NeedMore;
    *this = std::move(m);
    if (used) *used = in.Position();
    return ReadResult::Complete;
}

// --- incremental reader ----------------------------------------------------------------------

namespace {

uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t le32(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
double leDouble(const uint8_t* b)
{
    uint64_t v = 0;
    // Runs from the highest byte down, so b[0] ends in the lowest place.
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

}  // namespace

CQzWebMsgReader::CQzWebMsgReader(size_t maxBytes, size_t maxStrings) : m_maxBytes(maxBytes), m_maxStrings(maxStrings) {}

bool CQzWebMsgReader::fits(uint64_t n)
{
    // m_taken already includes the prefix just read, so n is only what follows it.
    if (m_taken + n > m_maxBytes) {
        m_failure = "a length or count takes the message past its bound";
        return false;
    }
    return true;
}

// Gathers the n bytes of a fixed field into m_fixed; true once they are in.
bool CQzWebMsgReader::fixed(const uint8_t*& p, const uint8_t* end, size_t n)
{
    // m_have survives between calls. If 3 bytes of a 4-byte field arrive, they are stored and the
    // result is false; the next call takes the 1 byte missing and sets m_have back to 0 for the
    // next field.
    const size_t take = std::min<size_t>(n - m_have, static_cast<size_t>(end - p));
    std::memcpy(m_fixed + m_have, p, take);
    p += take;
    m_have += take;
    m_taken += take;
    if (m_have < n) return false;
    m_have = 0;
    return true;
}

// An archive count: 1 when read, 0 when more bytes are needed.
int CQzWebMsgReader::count(const uint8_t*& p, const uint8_t* end, uint32_t& n)
{
    // Counts below 0xFFFF take two bytes; 0xFFFF announces a four-byte one, so 70000 arrives as FF
    // FF 70 11 01 00. m_sub remembers that the marker has been read if the bytes end after it.
    if (m_sub == 0) {
        if (!fixed(p, end, 2)) return 0;
        const uint16_t w = le16(m_fixed);
        if (w != 0xFFFF) {
            n = w;
            return 1;
        }
        m_sub = 1;
    }
    if (!fixed(p, end, 4)) return 0;
    m_sub = 0;
    n = le32(m_fixed);
    return 1;
}

// An archive string: 1 when read, 0 when more bytes are needed, -1 when its
// length is past the bound.
int CQzWebMsgReader::text(const uint8_t*& p, const uint8_t* end, std::string& s)
{
    // m_sub walks through the one-, two- and four-byte length, the bound check and the characters,
    // and a call enters at the stage where the last one stopped. Length 300 arrives as FF 2C 01:
    // 0xFF leads to stage 1, which reads 0x012C and goes straight to stage 3.
    if (m_sub == 0) {
        if (!fixed(p, end, 1)) return 0;
        m_length = m_fixed[0];
        m_sub = m_fixed[0] == 0xFF ? 1 : 3;
    }
    if (m_sub == 1) {
        if (!fixed(p, end, 2)) return 0;
        m_length = le16(m_fixed);
        m_sub = m_length == 0xFFFF ? 2 : 3;
    }
    if (m_sub == 2) {
        if (!fixed(p, end, 4)) return 0;
        m_length = le32(m_fixed);
        m_sub = 3;
    }
    if (m_sub == 3) {
        if (!fits(m_length)) return -1;
        m_chars.clear();
        m_sub = 4;
    }
    const size_t take = std::min<size_t>(m_length - m_chars.size(), static_cast<size_t>(end - p));
    m_chars.append(reinterpret_cast<const char*>(p), take);
    p += take;
    m_taken += take;
    if (m_chars.size() < m_length) return 0;
    m_sub = 0;
    s = fromWire(m_chars);
    m_chars.clear();
    return 1;
}

CQzWebMsg::ReadResult CQzWebMsgReader::Feed(const uint8_t* data, size_t size, size_t* used, CQzWebMsg& out)
{
    using R = CQzWebMsg::ReadResult;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    auto finish = [&](R r) {
        if (used) *used = static_cast<size_t>(p - data);
        if (r == R::Invalid && !m_failure) m_failure = "the message is longer than its bound";
        return r;
    };
    // A failed reader takes no further bytes: *used is 0 and the first reason stays.
    if (m_failure) return finish(R::Invalid);
    // The Strings step runs even with no bytes left, because a message with a string count of 0 is
    // complete as soon as that count is read.
    while (p < end || m_step == Step::Strings) {
        if (m_taken > m_maxBytes) return finish(R::Invalid);
        int r = 1;
        uint32_t n = 0;
        switch (m_step) {
        case Step::EndFlag:
            if (!fixed(p, end, 2)) return finish(R::NeedMore);
            m_msg.m_endFlag = le16(m_fixed);
            m_step = Step::Text;
            break;
        case Step::Text:
            if ((r = text(p, end, m_msg.m_text)) <= 0) return finish(r < 0 ? R::Invalid : R::NeedMore);
            m_step = Step::Code;
            break;
        case Step::Code:
            if (!fixed(p, end, 4)) return finish(R::NeedMore);
            m_msg.m_code = le32(m_fixed);
            m_step = Step::Flag;
            break;
        case Step::Flag:
            if (!fixed(p, end, 4)) return finish(R::NeedMore);
            m_msg.m_flag = le32(m_fixed);
            m_step = Step::Doubles;
            m_left = 5;
            break;
        case Step::Doubles:
            if (!fixed(p, end, 8)) return finish(R::NeedMore);
            // m_left falls from 5 to 1, so the index rises from 0 to 4.
            m_msg.m_d[5 - m_left] = leDouble(m_fixed);
            if (--m_left == 0) m_step = Step::Int1;
            break;
        case Step::Int1:
            if (!fixed(p, end, 4)) return finish(R::NeedMore);
            m_msg.m_int1 = le32(m_fixed);
            m_step = Step::Int2;
            break;
        case Step::Int2:
            if (!fixed(p, end, 4)) return finish(R::NeedMore);
            m_msg.m_int2 = le32(m_fixed);
            m_step = Step::DataCount;
            break;
        case Step::DataCount:
            if (!count(p, end, n)) return finish(R::NeedMore);
            if (!fits(n)) return finish(R::Invalid);
            m_length = n;
            m_step = Step::Data;
            break;
        case Step::Data: {
            const size_t take = std::min<size_t>(m_length - m_msg.m_data.size(), static_cast<size_t>(end - p));
            // Grows with the bytes that have arrived, not by the announced length.
            m_msg.m_data.insert(m_msg.m_data.end(), p, p + take);
            p += take;
            m_taken += take;
            if (m_msg.m_data.size() < m_length) return finish(R::NeedMore);
            m_step = Step::Text2;
            break;
        }
        case Step::Text2:
            if ((r = text(p, end, m_msg.m_text2)) <= 0) return finish(r < 0 ? R::Invalid : R::NeedMore);
            m_step = Step::Time;
            break;
        case Step::Time:
            if (!fixed(p, end, 8)) return finish(R::NeedMore);
            m_msg.m_time = leDouble(m_fixed);
            m_step = Step::StringCount;
            break;
        case Step::StringCount:
            if (!count(p, end, n)) return finish(R::NeedMore);
            // Each string takes at least its one-byte prefix.
            if (!fits(n)) return finish(R::Invalid);
            // A string can cost a single byte on the wire but a whole std::string in memory, so
            // the byte bound alone would not hold the memory down.
            if (n > m_maxStrings) {
                m_failure = "too many strings in one message";
                return finish(R::Invalid);
            }
            m_left = n;
            m_step = Step::Strings;
            break;
        case Step::Strings:
            if (m_left > 0) {
                // The loop condition does not stop this step at the end of the bytes, so it has to
                // be done here.
                if (p == end) return finish(R::NeedMore);
                std::string s;
                if ((r = text(p, end, s)) <= 0) {
                    // A string begun is kept in m_chars; its value is only
                    // stored once complete.
                    return finish(r < 0 ? R::Invalid : R::NeedMore);
                }
                m_msg.m_strings.push_back(std::move(s));
                --m_left;
            }
            if (m_left == 0) {
                if (m_taken > m_maxBytes) return finish(R::Invalid);
                out = std::move(m_msg);
                // A moved-from message keeps its numbers and leaves its texts unspecified; a fresh
                // one gives the next message empty containers to append to.
                m_msg = CQzWebMsg();
                m_step = Step::EndFlag;
                m_taken = 0;
                return finish(R::Complete);
            }
            break;
        }
    }
    return finish(R::NeedMore);
}
