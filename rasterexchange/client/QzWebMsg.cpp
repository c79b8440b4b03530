#include "QzWebMsg.h"

#include <atomic>

#include "Archive.h"
#include "Encoding.h"

namespace {

std::atomic<size_t> g_maxMessageBytes{size_t(64) << 20};

std::string fromWire(const std::string& s) { return WindowsTextToUtf8(s); }
std::string toWire(const std::string& s) { return IsValidUtf8(s) ? Utf8ToCp1252(s) : s; }

}  // namespace

size_t QzWebMaxMessageBytes() { return g_maxMessageBytes.load(); }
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
    size_t size = 96 + m_data.size() + m_text.size() + m_text2.size();
    for (const std::string& t : m_strings) size += t.size() + 7;
    w.Bytes().reserve(size);
    Serialize(w);
    return std::move(w.Bytes());
}

CQzWebMsg::ReadResult CQzWebMsg::Read(const uint8_t* bytes, size_t size, size_t maxBytes, size_t* used)
{
    // Every length is judged against the bound before anything is taken, so
    // a peer's prefix cannot make the reader wait for, or allocate, more than
    // a message may hold. Running out of bytes is "need more" unless the
    // bytes already passed the bound.
    vortana::ArchiveReader in(bytes, size);
    CQzWebMsg m;
    bool truncated = false;
    bool invalid = false;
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
        m.m_strings.reserve(std::min<size_t>(n, in.Remaining()));
        for (uint32_t i = 0; ok && i < n; ++i) {
            std::string s;
            ok = text(s);
            if (ok) m.m_strings.push_back(std::move(s));
        }
    }
    if (ok && in.Position() > maxBytes) invalid = true;
    if (invalid || (truncated && size >= maxBytes)) return ReadResult::Invalid;
    if (!ok) return ReadResult::NeedMore;
    *this = std::move(m);
    if (used) *used = in.Position();
    return ReadResult::Complete;
}
