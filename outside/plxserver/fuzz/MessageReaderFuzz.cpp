// Socket messages of any bytes through the server's incremental reader, fed
// in pieces whose sizes the input chooses, against the whole-buffer reader:
// both must find the same messages at the same offsets, and the incremental
// one must take every byte once and stop at its bounds.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "QzWebMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // The first byte chooses the piece sizes, the second the string bound.
    const size_t step = 1 + data[0] % 64;
    const size_t maxStrings = data[1] % 8 == 0 ? 4 : size_t(-1);
    data += 2;
    size -= 2;
    const size_t limit = 8192;

    CQzWebMsgReader reader(limit, maxStrings);
    size_t offset = 0;  // of the message being read, in the whole input
    size_t fed = 0;
    bool failed = false;
    while (fed < size && !failed) {
        const size_t piece = std::min(step, size - fed);
        size_t at = 0;
        while (at < piece) {
            CQzWebMsg m;
            size_t used = 0;
            const auto r = reader.Feed(data + fed + at, piece - at, &used, m);
            if (used > piece - at) std::abort();
            at += used;
            if (r == CQzWebMsg::ReadResult::NeedMore) {
                if (at != piece) std::abort();
                continue;
            }
            if (r == CQzWebMsg::ReadResult::Invalid) {
                if (!reader.Failure()) std::abort();
                failed = true;
                break;
            }
            // A complete message: the whole-buffer reader finds it too, at
            // the same length, with the same fields.
            const size_t length = fed + at - offset;
            CQzWebMsg whole;
            size_t wholeUsed = 0;
            if (whole.Read(data + offset, size - offset, limit, &wholeUsed) != CQzWebMsg::ReadResult::Complete ||
                wholeUsed != length || whole.Bytes() != m.Bytes())
                std::abort();
            if (m.m_strings.size() > maxStrings || length > limit) std::abort();
            offset += length;
            if (reader.InMessage()) std::abort();
        }
        if (!failed) fed += piece;
    }
    if (!failed && fed == size && !reader.InMessage()) {
        // Everything was taken as whole messages: nothing is left over.
        if (offset != size) std::abort();
    }
    // Where the whole-buffer reader completes a message, the incremental one
    // (without a string bound) did as well: what it stopped at is no message.
    if (maxStrings == size_t(-1) && offset < size) {
        CQzWebMsg whole;
        size_t wholeUsed = 0;
        if (whole.Read(data + offset, size - offset, limit, &wholeUsed) == CQzWebMsg::ReadResult::Complete)
            std::abort();
    }
    return 0;
}
