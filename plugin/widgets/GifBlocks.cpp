/*
 * Walks GIF data block by block and records where each frame's bytes begin and end, so that a
 * single frame can later be cut out. ScanGif reads the header, then moves one position forward
 * through the blocks, holding a control extension back until the image or plain-text block it
 * belongs to arrives. Frames are kept as offsets, not copies, so FrameAsGif must be given the same
 * bytes that were scanned.
 */
#include "GifBlocks.h"

#include <cstring>

namespace gifblocks {

namespace {

// Low byte first: the bytes 0x2C 0x01 give 44 + 256 = 300.
int Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Skips a run of sub-blocks starting at pos; false when it runs past the end.
bool SkipSubBlocks(const uint8_t* d, size_t size, size_t& pos)
{
    while (true) {
        if (pos >= size) return false;
        const size_t len = d[pos];
        ++pos;
        if (len == 0) return true;
        // Compared with what is left instead of adding len to pos; pos is at most size here, so
        // the subtraction cannot wrap.
        if (len > size - pos) return false;
        pos += len;
    }
}

}  // namespace

bool IsGif(const uint8_t* data, size_t size)
{
    return data && size >= 6 && std::memcmp(data, "GIF", 3) == 0 &&
        (std::memcmp(data + 3, "87a", 3) == 0 || std::memcmp(data + 3, "89a", 3) == 0);
}

bool ScanGif(const uint8_t* d, size_t size, Scan& out)
{
    out = Scan{};
    if (!IsGif(d, size) || size < 13) return false;
    out.width = Get16(d + 6);
    out.height = Get16(d + 8);
    const uint8_t flags = d[10];
    size_t pos = 13;
    if (flags & 0x80) {
        // Three bytes per colour: a size field of 0 gives 6 bytes (2 colours), 7 gives 768 (256
        // colours).
        const size_t table = 3u << ((flags & 7) + 1);
        if (table > size - pos) return false;
        out.hasGlobalTable = true;
        const size_t bg = d[11];
        // An index beyond the table leaves the background at 0, 0, 0. With a 6-byte table, index 1
        // fits (3 + 3 = 6) and index 2 does not.
        if (bg * 3 + 3 <= table) {
            out.bgRed = d[pos + bg * 3];
            out.bgGreen = d[pos + bg * 3 + 1];
            out.bgBlue = d[pos + bg * 3 + 2];
        }
        pos += table;
    }
    out.tableEnd = pos;

    bool pending = false;  // a control extension waits for its frame
    Frame next;
    int lastLeft = 0, lastTop = 0, lastWidth = 0, lastHeight = 0;
    while (pos < size) {
        const size_t blockStart = pos;
        const uint8_t b = d[pos];
        if (b == '!') {
            if (size - pos < 2) break;
            const uint8_t label = d[pos + 1];
            if (label == 0xF9) {
                if (size - pos < 8) break;
                // A second control extension before the same frame replaces delay and disposal but
                // keeps the first start, so the frame's bytes cover both.
                if (!pending) {
                    next = Frame{};
                    next.start = blockStart;
                }
                pending = true;
                next.disposal = (d[pos + 3] >> 2) & 7;
                next.delay = Get16(d + pos + 4);
                pos += 8;
            } else if (label == 0xFF || label == 0xFE) {
                // Pending stays set across these blocks, so a comment between a control extension
                // and its image is cut out along with the frame.
                const size_t fixed = label == 0xFF ? 14 : 2;
                if (size - pos < fixed) break;
                pos += fixed;
                if (!SkipSubBlocks(d, size, pos)) break;
            } else if (label == 0x01) {
                if (size - pos < 15) break;
                pos += 15;
                if (!SkipSubBlocks(d, size, pos)) break;
                // A plain-text frame takes the rectangle of the last image, or zeros when none
                // came before.
                Frame f = pending ? next : Frame{};
                if (!pending) f.start = blockStart;
                f.left = lastLeft;
                f.top = lastTop;
                f.width = lastWidth;
                f.height = lastHeight;
                f.end = pos;
                out.frames.push_back(f);
                pending = false;
            } else {
                break;
            }
        } else if (b == ',') {
            if (size - pos < 11) break;
            Frame f = pending ? next : Frame{};
            if (!pending) f.start = blockStart;
            f.left = Get16(d + pos + 1);
            f.top = Get16(d + pos + 3);
            f.width = Get16(d + pos + 5);
            f.height = Get16(d + pos + 7);
            const uint8_t iflags = d[pos + 9];
            size_t local = 0;
            if (iflags & 0x80) local = 3u << ((iflags & 7) + 1);
            pos += 10;
            // Leaving the loop drops only this unfinished frame; those already stored stay and the
            // result is still true.
            if (local > size - pos) break;
            pos += local;
            if (size - pos < 1) break;
            pos += 1;  // the code size
            if (!SkipSubBlocks(d, size, pos)) break;
            f.end = pos;
            lastLeft = f.left;
            lastTop = f.top;
            lastWidth = f.width;
            lastHeight = f.height;
            out.frames.push_back(f);
            pending = false;
        } else {
            break;  // the trailer or an unrecognised block
        }
    }
    return true;
}

std::vector<uint8_t> FrameAsGif(const uint8_t* data, const Scan& scan, const Frame& frame)
{
    std::vector<uint8_t> out;
    // The exact final size, with one byte for the trailer, so the inserts never reallocate.
    out.reserve(scan.tableEnd + (frame.end - frame.start) + 1);
    out.insert(out.end(), data, data + scan.tableEnd);
    out.insert(out.end(), data + frame.start, data + frame.end);
    out.push_back(';');
    return out;
}

int FrameDelayMs(int delay)
{
    return delay < 5 ? 100 : delay * 10;
}

}  // namespace gifblocks
