/*
 * Holds a primitive type and one index list, and joins, reads, writes, draws and expands that list
 * as a triangle strip. Separate strips are chained into the one list, either at a shared end index
 * or by repeating the indices on both sides of the gap. Those repeats form triangles without area,
 * which GetTriangles drops. The plain binary and text forms store a count and the indices, while
 * the TIN records put the type in front. Every reader empties the strip first, so earlier contents
 * do not survive a failed read.
 */
#include "Strip.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "BinaryIo.h"
#include "PathUtil.h"

namespace {

// Missing index lines of the text form read as 0; a count that would pad
// more than this many zeros after the end of the file is refused instead.
constexpr uint32_t kMaxTextPadding = 65536;

// Blank lines come back as an empty string with true; only a failed fgets gives false. A line
// longer than size - 1 characters is delivered in pieces by successive calls.
bool trimmedLine(std::FILE* fp, char* buffer, int size)
{
    if (!std::fgets(buffer, size, fp)) return false;
    char* start = buffer;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n') ++start;
    char* end = start + std::strlen(start);
    while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
    *end = '\0';
    // The two ranges overlap, hence memmove; the extra byte carries the terminator along.
    if (start != buffer) std::memmove(buffer, start, static_cast<size_t>(end - start) + 1);
    return true;
}

// Copying the bytes lets p have any alignment. They are taken in the machine's own order.
uint32_t readLe32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

void CStrip::reset()
{
    m_type = PRIM_NONE;
    m_indices.RemoveAll();
}

// Appends a record behind a bridge of two repeated indices: 1 2 3 followed by 7 8 9 becomes 1 2 3
// 3 7 7 8 9. The four windows touching the bridge each hold an index twice, so they yield no
// triangle. An empty record must return before indices[0] is looked at.
void CStrip::joinRecord(const uint32_t* indices, size_t count)
{
    auto& v = m_indices.vec();
    if (count == 0) return;
    if (!v.empty()) {
        const uint32_t last = v.back();
        v.push_back(last);
        v.push_back(indices[0]);
    }
    v.insert(v.end(), indices, indices + count);
}

BOOL CStrip::Set(const CUIntArray& indices, PrimType type)
{
    if (indices.IsEmpty() || type == PRIM_NONE) {
        reset();
        return FALSE;
    }
    m_indices = indices;
    m_type = type;
    return TRUE;
}

// Tries the four pairings of ends before falling back to a bridge, and a shared index is stored
// once. With 1 2 3 and 5 4 3 the backs match, so the second list is turned round and the result is
// 1 2 3 4 5. The turning happens in the caller's array, which stays reversed afterwards.
BOOL CStrip::Merge(CUIntArray& other)
{
    auto& s = m_indices.vec();
    auto& o = other.vec();
    if (s.empty() || m_type == PRIM_NONE || o.empty()) return FALSE;
    if (s.back() == o.front()) {
        s.insert(s.end(), o.begin() + 1, o.end());
    } else if (s.back() == o.back()) {
        std::reverse(o.begin(), o.end());
        s.insert(s.end(), o.begin() + 1, o.end());
    } else if (s.front() == o.front()) {
        std::reverse(o.begin(), o.end());
        std::vector<uint32_t> joined(o.begin(), o.end() - 1);
        joined.insert(joined.end(), s.begin(), s.end());
        s.swap(joined);
    } else if (s.front() == o.back()) {
        std::vector<uint32_t> joined(o.begin(), o.end() - 1);
        joined.insert(joined.end(), s.begin(), s.end());
        s.swap(joined);
    } else {
        const uint32_t last = s.back();
        s.push_back(last);
        s.push_back(o.front());
        s.insert(s.end(), o.begin(), o.end());
    }
    return TRUE;
}

BOOL CStrip::WriteBinary(std::FILE* fp) const
{
    if (!fp || m_indices.IsEmpty()) return FALSE;
    const uint32_t count = GetNumIndex();
    if (!tinio::WriteValue(fp, count)) return FALSE;
    return std::fwrite(m_indices.GetData(), 4, count, fp) == count ? TRUE : FALSE;
}

BOOL CStrip::WriteAscii(std::FILE* fp) const
{
    if (!fp || m_indices.IsEmpty()) return FALSE;
    if (std::fprintf(fp, "%d\n", static_cast<int>(GetNumIndex())) <= 0) return FALSE;
    for (uint32_t index : m_indices)
        if (std::fprintf(fp, "%d\n", static_cast<int>(index)) <= 0) return FALSE;
    return TRUE;
}

// This form carries no type, so m_type stays PRIM_NONE after a successful read and Merge refuses
// the strip until Set gives it one.
BOOL CStrip::ReadBinary(std::FILE* fp)
{
    reset();
    uint32_t count = 0;
    if (!fp || !tinio::ReadValue(fp, count) || count == 0) return FALSE;
    if (!tinio::ReadItems(fp, m_indices.vec(), count)) {
        reset();
        return FALSE;
    }
    return TRUE;
}

// A count of 0 succeeds with an empty strip, unlike in ReadBinary. A blank or non-numeric line
// among the indices fails the read.
BOOL CStrip::ReadAscii(std::FILE* fp)
{
    reset();
    if (!fp) return FALSE;
    char line[1024];
    int count = 0;
    if (!trimmedLine(fp, line, sizeof line) || std::sscanf(line, "%d", &count) != 1) return FALSE;
    if (count < 0) return FALSE;  // a negative count cannot size the strip
    auto& v = m_indices.vec();
    for (int i = 0; i < count; ++i) {
        if (!trimmedLine(fp, line, sizeof line)) {
            // End of the file: the missing entries are 0.
            const uint32_t missing = static_cast<uint32_t>(count - i);
            // With a count of 5 and three index lines, i is 3 here and two zeros are added. The
            // limit keeps a huge count in a short file from allocating memory.
            if (missing > kMaxTextPadding) return FALSE;
            v.resize(v.size() + missing, 0u);
            break;
        }
        unsigned value = 0;
        if (std::sscanf(line, "%u", &value) != 1) return FALSE;
        v.push_back(value);
    }
    return TRUE;
}

// The type and count are written even for an empty strip, although the answer is then FALSE.
BOOL CStrip::WriteTinBinary(std::FILE* fp) const
{
    if (!fp) return FALSE;
    const uint32_t type = m_type, count = GetNumIndex();
    if (!tinio::WriteValue(fp, type) || !tinio::WriteValue(fp, count)) return FALSE;
    if (count == 0) return FALSE;
    return std::fwrite(m_indices.GetData(), static_cast<size_t>(count) * 4, 1, fp) == 1 ? TRUE : FALSE;
}

// The type is stored before the count is checked, so it remains set when the record turns out
// empty or its indices cannot be read.
BOOL CStrip::ReadTinBinary(std::FILE* fp)
{
    reset();
    if (!fp) return FALSE;
    uint32_t type = 0, count = 0;
    if (!tinio::ReadValue(fp, type)) return FALSE;
    m_type = static_cast<PrimType>(type);
    if (!tinio::ReadValue(fp, count) || count == 0) return FALSE;
    if (!tinio::ReadItems(fp, m_indices.vec(), count)) {
        m_indices.RemoveAll();
        return FALSE;
    }
    return TRUE;
}

// Joins n records into one strip, which keeps the type of the last header reached. What was read
// before a failure stays in the strip.
BOOL CStrip::ReadTinBinary(std::FILE* fp, int n)
{
    reset();
    if (n == 0) return TRUE;
    if (n < 0 || !fp) return FALSE;
    int read = 0;
    std::vector<uint32_t> scratch;
    // A record that cannot be read ends the loop: nothing after it can be
    // read either, and a count of up to 2^31 records must not be walked
    // through one failed read at a time. An empty record is skipped.
    for (int r = 0; r < n; ++r) {
        uint32_t type = 0, count = 0;
        if (!tinio::ReadValue(fp, type)) break;
        m_type = static_cast<PrimType>(type);
        if (!tinio::ReadValue(fp, count)) break;
        // Skipped records are not counted in read, so a single empty one makes the answer FALSE
        // even though the others were joined.
        if (count == 0) continue;
        scratch.clear();
        if (!tinio::ReadItems(fp, scratch, count)) break;
        ++read;
        joinRecord(scratch.data(), scratch.size());
    }
    return read == n ? TRUE : FALSE;
}

// Expects a record count, then type, count and indices for each record, and returns the position
// just past the last one. Any record that does not fit clears the strip and gives null.
const unsigned char* CStrip::ReadTinBinary(const unsigned char* block, size_t size)
{
    reset();
    if (!block || size < 4) return nullptr;
    const uint32_t records = readLe32(block);
    size_t at = 4;
    if (records == 0) return block + at;
    PrimType type = PRIM_NONE;
    std::vector<uint32_t> scratch;
    for (uint32_t r = 0; r < records; ++r) {
        if (size - at < 8) {
            reset();
            return nullptr;
        }
        const uint32_t recordType = readLe32(block + at);
        const uint32_t count = readLe32(block + at + 4);
        at += 8;
        // Dividing the remaining bytes avoids overflow in count * 4: with 20 bytes left, at most 5
        // indices pass. It also keeps at within size, so size - at cannot wrap.
        if (count > (size - at) / 4) {
            reset();
            return nullptr;
        }
        scratch.resize(count);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (count) std::memcpy(scratch.data(), block + at, static_cast<size_t>(count) * 4);
        at += static_cast<size_t>(count) * 4;
        joinRecord(scratch.data(), scratch.size());
        if (records == 1) type = static_cast<PrimType>(recordType);
    }
    // Joined records keep no type of their own.
    m_type = m_indices.IsEmpty() && records != 1 ? PRIM_NONE : type;
    return block + at;
}

unsigned char* CStrip::ReadTinBinary(unsigned char* block)
{
    const unsigned char* end = ReadTinBinary(static_cast<const unsigned char*>(block), SIZE_MAX - reinterpret_cast<uintptr_t>(block));
    return const_cast<unsigned char*>(end);
}

// Slides a window of three over the indices: 1 2 3 3 7 7 8 9 has six windows, of which only 1 2 3
// and 7 8 9 have distinct corners. The size test comes first because size() - 2 would wrap for
// shorter lists.
BOOL CStrip::GetTriangles(CTriangleArray& out) const
{
    out.RemoveAll();
    const auto& v = m_indices.vec();
    if (v.size() < 3) return FALSE;
    auto& t = out.vec();
    t.reserve(v.size() - 2);
    for (size_t i = 0; i + 2 < v.size(); ++i) {
        const uint32_t a = v[i], b = v[i + 1], c = v[i + 2];
        if (a == b || b == c || a == c) continue;
        t.emplace_back(a, b, c);
    }
    t.shrink_to_fit();
    return t.empty() ? FALSE : TRUE;
}

// Draws from the vertex arrays the caller has already set up in the current context. The indices
// are passed as a client memory pointer, so no element buffer may be bound.
BOOL CStrip::DrawOpenGl() const
{
    if (m_indices.IsEmpty()) return FALSE;
    glDrawElements(GL_TRIANGLE_STRIP, static_cast<GLsizei>(GetNumIndex()), GL_UNSIGNED_INT, m_indices.GetData());
    return TRUE;
}

// Asks for the index memory to be given back as well, where clearing alone would keep the
// capacity.
BOOL CStrip::UnLoad()
{
    if (m_indices.IsEmpty()) return FALSE;
    m_type = PRIM_NONE;
    m_indices.vec().clear();
    m_indices.vec().shrink_to_fit();
    return TRUE;
}

BOOL CStrip::Print(const char* path) const
{
    std::FILE* fp = tinpath::OpenFile(path, "w");
    if (!fp) return FALSE;
    const auto& v = m_indices.vec();
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && i % 15 == 0) std::fputc('\n', fp);
        std::fprintf(fp, "%u ", v[i]);
    }
    // Closing flushes the buffered text, so a write that fails at that point is reported as FALSE.
    return std::fclose(fp) == 0 ? TRUE : FALSE;
}
