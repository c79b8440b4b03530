// Replies of any content through the client's parsers: socket messages
// (whole and arriving piece by piece), HTTP reply headers, extent and
// theme-list bodies. The first input byte chooses which. Nothing may crash,
// and the results must hold together.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "QzWebMsg.h"
#include "ReplyParsers.h"

namespace {

void message(const uint8_t* data, size_t size)
{
    // A small bound, so that lengths past it are exercised too.
    const size_t limit = 4096;
    CQzWebMsg m;
    size_t used = 0;
    const auto r = m.Read(data, size, limit, &used);
    if (r == CQzWebMsg::ReadResult::Complete) {
        if (used > size || used > limit) std::abort();
        // What was read serialises to a message that reads again.
        const std::vector<uint8_t> again = m.Bytes();
        CQzWebMsg n;
        size_t used2 = 0;
        if (n.Read(again.data(), again.size(), again.size() + 16, &used2) != CQzWebMsg::ReadResult::Complete ||
            used2 != again.size())
            std::abort();
        // Arriving in pieces changes nothing: every shorter prefix waits.
        for (size_t cut = 0; cut < used; cut += 1 + used / 16) {
            CQzWebMsg p;
            if (p.Read(data, cut, limit, nullptr) == CQzWebMsg::ReadResult::Complete) std::abort();
        }
    }
}

void headers(const std::string& text)
{
    std::map<std::string, std::string> h;
    plxcli::ParseReplyHeaders(text, h);
    for (const auto& [k, v] : h) {
        if (k.empty()) std::abort();
        if (v.find(':') != std::string::npos) std::abort();
    }
    PLXcli2LastImage block{};
    std::string error;
    plxcli::ReadImageHeaders(h, block, error);
    if (block.user[sizeof block.user - 1] != 0) std::abort();
}

void bodies(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> body(data, data + size);
    double e[4] = {0, 0, 0, 0};
    plxcli::ParseExtentReply(body, &e[0], &e[1], &e[2], &e[3]);
    for (const std::string& record : plxcli::ParseThemeListBody(body)) {
        size_t lines = 0;
        for (char c : record) lines += c == '\n';
        if (lines != 5) std::abort();
        double n[4];
        plxcli::ScanNumbers(record, n, 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t which = data[0] % 3;
    ++data;
    --size;
    if (which == 0) message(data, size);
    if (which == 1) headers(std::string(reinterpret_cast<const char*>(data), size));
    if (which == 2) bodies(data, size);
    return 0;
}
