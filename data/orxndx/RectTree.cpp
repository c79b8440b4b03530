/*
 * Keeps an R-tree of rectangles with small records in a file of fixed-size pages: page 0
 * identifies the file, page 1 is the root, and level 1 marks the leaves. A writable tree works on
 * raw pages in a pool of frames, written back on eviction or at Close; a read-only one searches
 * decoded copies instead. Inserts go down one path and split overfull pages on the way back up, or
 * are first gathered in memory and packed into pages in one go. Frame pointers last only until a
 * later fetch reuses the buffer, and failed writes are remembered until Close reports them.
 */
#include "RectTree.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qzndx {

namespace {

constexpr char kMagic[] = "Vumex ndx file";       // 14 characters and a zero byte
constexpr char kExtensionName[] = "rt_rect_ext";  // 11 characters and a zero byte
constexpr int kAreaStart = 16;                    // record area starts here
constexpr int kAreaSize = 8172;                   // up to the last 4 unused bytes
constexpr int kHeaderRecordLength = 8;
// Key length, data length and child number take the first 8 bytes of an entry and the rectangle
// follows; an inner entry has no data after it.
constexpr int kInternalRecordLength = 8 + QzRectTree::kKeyLength;

template <typename T>
T Get(const uint8_t* p, size_t off)
{
    T v;
    // Copied bytewise because some fields are not aligned for a direct read, such as the numbers
    // at bytes 15 and 19 of the file's first page.
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

template <typename T>
void Put(uint8_t* p, size_t off, T v)
{
    std::memcpy(p + off, &v, sizeof v);
}

// Needs n of zero or more: 40 stays 40 and 41 becomes 48. Records start on multiples of 8, so an
// entry of 41 bytes costs 48 + 4 = 52 with its slot.
int RoundUp8(int n) { return (n + 7) & ~7; }
// Bytes an entry of this record length takes from a page, slot included.
int Footprint(int recordLength) { return RoundUp8(recordLength) + 4; }

// The page header has the page's own number at byte 0, the free-byte counter at 4, the end of the
// last record at 6 and the slot count at 8.
int PageFree(const uint8_t* p) { return Get<int16_t>(p, 4); }
int PageEnd(const uint8_t* p) { return Get<uint16_t>(p, 6); }
int PageSlots(const uint8_t* p) { return Get<int16_t>(p, 8); }
// Slots grow downwards from the end of the record area, four bytes apart: a 16-bit offset counted
// from kAreaStart, then a 16-bit length.
size_t SlotPos(int i) { return static_cast<size_t>(QzRectTree::kPageSize - 8 - 4 * i); }
int SlotOffset(const uint8_t* p, int i) { return Get<int16_t>(p, SlotPos(i)); }
int SlotLength(const uint8_t* p, int i) { return Get<uint16_t>(p, SlotPos(i) + 2); }
const uint8_t* Record(const uint8_t* p, int i) { return p + kAreaStart + SlotOffset(p, i); }
// Slot 0 holds the page's header record, so the entry with index i sits in slot i + 1. The page
// must have at least that one slot.
int PageLevel(const uint8_t* p) { return Get<int16_t>(Record(p, 0), 4); }

// Lays the records out again one after the other in slot order.
void Compact(uint8_t* p)
{
    const int n = PageSlots(p);
    // Slot order need not be the order of the records in the page, so moving them in place could
    // overwrite one that has not been moved yet.
    std::vector<uint8_t> copy(p + kAreaStart, p + kAreaStart + kAreaSize);
    int at = 0;
    for (int i = 0; i < n; ++i) {
        const int off = SlotOffset(p, i), len = SlotLength(p, i);
        std::memcpy(p + kAreaStart + at, copy.data() + off, static_cast<size_t>(len));
        Put<int16_t>(p, SlotPos(i), static_cast<int16_t>(at));
        at = RoundUp8(at + len);
    }
    Put<uint16_t>(p, 6, static_cast<uint16_t>(at));
}

// Appends a record and its slot; false when the free-bytes counter says no.
bool AddRecord(uint8_t* p, const uint8_t* rec, int len)
{
    const int need = Footprint(len);
    if (PageFree(p) < need) return false;
    const int n = PageSlots(p);
    int start = RoundUp8(PageEnd(p));
    // The counter may promise more room than lies in one piece between the last record and the
    // slots. Compacting joins the gaps; the limit leaves space for the n slots and the new one.
    if (start + len > kAreaSize - 4 * (n + 1)) {
        Compact(p);
        start = RoundUp8(PageEnd(p));
    }
    std::memcpy(p + kAreaStart + start, rec, static_cast<size_t>(len));
    Put<int16_t>(p, SlotPos(n), static_cast<int16_t>(start));
    Put<uint16_t>(p, SlotPos(n) + 2, static_cast<uint16_t>(len));
    // The end is stored unrounded and the next start is rounded up from it. The free counter drops
    // by the whole footprint instead: 8172 becomes 8160 once the 8-byte header record is in.
    Put<uint16_t>(p, 6, static_cast<uint16_t>(start + len));
    Put<int16_t>(p, 8, static_cast<int16_t>(n + 1));
    Put<int16_t>(p, 4, static_cast<int16_t>(PageFree(p) - need));
    return true;
}

// An empty tree page: 0x0F everywhere but the last 4 bytes, the page header,
// and the header record naming the root and the level.
void FormatPage(uint8_t* p, uint32_t pageNo, int level)
{
    std::memset(p, 0x0F, QzRectTree::kPageSize - 4);
    Put<int32_t>(p, 0, static_cast<int32_t>(pageNo));
    Put<int16_t>(p, 4, static_cast<int16_t>(kAreaSize));
    Put<uint16_t>(p, 6, 0);
    Put<int16_t>(p, 8, 0);
    Put<int16_t>(p, 10, 0);
    uint8_t header[kHeaderRecordLength];
    std::memset(header, 0x0F, sizeof header);
    Put<int32_t>(header, 0, 1);
    Put<int16_t>(header, 4, static_cast<int16_t>(level));
    // This makes slot 0, so a page with a slot count of 1 is one without entries. It also leaves
    // the page with its full room for entries.
    AddRecord(p, header, kHeaderRecordLength);
}

// The fields lie end to end without padding: 15 bytes of magic, the extension id at 15, the free
// head at 19 and 12 bytes of name at 23. Open tests them at the same places.
void HeaderPage(uint8_t* p, uint32_t freeHead)
{
    std::memset(p, 0, QzRectTree::kPageSize);
    std::memcpy(p, kMagic, sizeof kMagic);
    Put<int32_t>(p, 15, QzRectTree::kRectExtensionId);
    Put<int32_t>(p, 19, static_cast<int32_t>(freeHead));
    std::memcpy(p + 23, kExtensionName, sizeof kExtensionName);
}

using Key = QzRectTree::Key;  // xmin, xmax, ymin, ymax

double Area(const Key& k) { return (k[1] - k[0]) * (k[3] - k[2]); }
double Margin(const Key& k) { return (k[1] - k[0]) + (k[3] - k[2]); }
Key Union(const Key& a, const Key& b)
{
    return {std::min(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::max(a[3], b[3])};
}
// Equal edges count as contained, so a rectangle that only touches the border from inside does not
// enlarge the outer one.
bool Contains(const Key& outer, const Key& k)
{
    return outer[0] <= k[0] && outer[1] >= k[1] && outer[2] <= k[2] && outer[3] >= k[3];
}
// Rectangles 0..4 by 0..4 and 2..6 by 1..3 give 2 * 2 = 4. Touching edges give 0 here, although a
// search treats them as a hit.
double Overlap(const Key& a, const Key& b)
{
    const double w = std::min(a[1], b[1]) - std::max(a[0], b[0]);
    const double h = std::min(a[3], b[3]) - std::max(a[2], b[2]);
    return (w > 0 && h > 0) ? w * h : 0.0;
}

// Uses the precision set on the stream, six significant digits by default, so a dump can show
// fewer digits than are stored.
void PrintDouble(std::ostream& out, double v) { out << v; }

}  // namespace

// Closing here loses the result. Whoever needs to know that the index was written out has to call
// Close and look at its answer.
QzRectTree::~QzRectTree()
{
    if (IsOpen()) Close();
}

// Writes the two pages to a temporary file beside the target and renames it into place, so the
// path holds either the earlier file or a complete empty index. On failure the temporary file is
// removed.
bool QzRectTree::CreateFile(const fs::path& path)
{
    const std::string tmpl = path.string() + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // mkstemp fills in the X characters, hence the writable copy of the name. It creates the file
    // for its owner alone, and the mode is widened afterwards.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    std::vector<uint8_t> bytes(2 * kPageSize);
    HeaderPage(bytes.data(), 0);
    // Page 1 is an empty leaf and at the same time the root; the root keeps this page number
    // however far the tree grows.
    FormatPage(bytes.data() + kPageSize, 1, 1);
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

// Checks the first page and resets the pools, but reads no tree page: damage further in shows up
// when the page is fetched. An index that is still open is closed first, and its result is
// dropped.
QzRectTree::OpenStatus QzRectTree::Open(const fs::path& path, bool readOnly)
{
    if (IsOpen()) Close();
    m_path = path;
    m_readOnly = readOnly;
    m_writeFailed = false;
    m_fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (m_fd < 0) {
        std::fprintf(stderr, "couldn't open %s\n", path.c_str());
        return OpenStatus::CannotOpen;
    }
    // Puts m_fd back to -1, the value Close leaves, so that the failed file is not taken for an
    // open one.
    auto fail = [this](OpenStatus s) {
        ::close(m_fd);
        m_fd = -1;
        return s;
    };
    struct stat st{};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "couldn't open %s\n", path.c_str());
        return fail(OpenStatus::CannotOpen);
    }
    // Only whole pages count: a file of 20000 bytes gives (20000 + 1) / 8192 = 2 pages, and the
    // rest is left out.
    const uint64_t pages = (static_cast<uint64_t>(st.st_size) + 1) / kPageSize;
    uint8_t head[kPageSize];
    if (::pread(m_fd, head, kPageSize, 0) != kPageSize) {
        std::fprintf(stderr, "couldn't read()\n");
        return fail(OpenStatus::CannotOpen);
    }
    // The comparison includes the closing zero byte, so a longer text that merely begins with the
    // same words does not match.
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0) {
        std::fprintf(stderr, "magic words not found in %s\n", path.c_str());
        return fail(OpenStatus::CannotOpen);
    }
    // Of the tests here only a different extension id answers WrongType; the others answer
    // CannotOpen.
    if (Get<int32_t>(head, 15) != kRectExtensionId) {
        std::fprintf(stderr, "extension name changed in %s\n", path.c_str());
        return fail(OpenStatus::WrongType);
    }
    if (std::memcmp(head + 23, kExtensionName, sizeof kExtensionName) != 0) {
        std::fprintf(stderr, "extension name changed in %s\n", path.c_str());
        return fail(OpenStatus::CannotOpen);
    }
    // Offsets past 2 GiB cannot be addressed.
    if (pages > kMaxPages) return fail(OpenStatus::CannotOpen);
    m_pageCount = static_cast<uint32_t>(pages);
    // Kept so that WriteHeaderPage can put the same value back; new pages are taken from the end
    // of the file and not from this list.
    m_freeHead = static_cast<uint32_t>(Get<int32_t>(head, 19));
    m_pool.clear();
    m_where.clear();
    DropNodes();
    m_poolLimit = kOpenPoolPages;
    m_hand = 0;
    return OpenStatus::Ok;
}

// Writes everything still in memory and lets go of the pools. The object can be opened again
// afterwards.
bool QzRectTree::Close()
{
    if (!IsOpen()) return false;
    // Packing has to come before the dirty frames are collected, since it leaves the root as a
    // dirty frame in the pool.
    if (m_gathering && !PackGathered()) m_writeFailed = true;
    if (!m_readOnly) {
        std::vector<Frame*> dirty;
        for (auto& f : m_pool)
            if (f->used && f->dirty) dirty.push_back(f.get());
        std::sort(dirty.begin(), dirty.end(), [](const Frame* a, const Frame* b) { return a->page < b->page; });
        // Runs of consecutive pages in one write each.
        for (size_t i = 0; i < dirty.size();) {
            // Dirty pages 1, 2, 3 and 7 make two writes, one of three pages and one of a single
            // page. A run stops at 256 pages.
            size_t j = i + 1;
            while (j < dirty.size() && j - i < 256 && dirty[j]->page == dirty[j - 1]->page + 1) ++j;
            if (!WritePagesRaw(dirty.data() + i, j - i)) m_writeFailed = true;
            for (size_t k = i; k < j; ++k) dirty[k]->dirty = false;
            i = j;
        }
        WriteHeaderPage();
    }
    if (::close(m_fd) != 0 && !m_readOnly) m_writeFailed = true;
    m_fd = -1;
    m_pool.clear();
    m_pool.shrink_to_fit();
    m_hand = 0;
    m_where.clear();
    m_where.shrink_to_fit();
    DropNodes();
    // The flag has been collecting since Open, so a failed write during an earlier eviction also
    // makes this false.
    return !m_writeFailed;
}

// Moving the owning pointers into m_retired leaves each node at its address. SearchNodes frees
// them when its outermost search ends.
void QzRectTree::DropNodes()
{
    // A search handing out a leaf's hits still reads that node.
    if (m_searching > 0)
        for (auto& n : m_nodes) m_retired.push_back(std::move(n));
    m_nodes.clear();
    m_nodes.shrink_to_fit();
    m_nodeOf.clear();
    m_nodeOf.shrink_to_fit();
    m_nodeHand = 0;
}

bool QzRectTree::ReadPageRaw(uint32_t page, uint8_t* buf)
{
    const off_t at = static_cast<off_t>(page) * kPageSize;
    ssize_t got = 0;
    // pread may deliver less than asked or be interrupted by a signal, so the loop goes on from
    // where it stopped. A result of 0 means the file ends inside the page, which is a failure.
    while (got < kPageSize) {
        const ssize_t r = ::pread(m_fd, buf + got, static_cast<size_t>(kPageSize - got), at + got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            std::fprintf(stderr, "couldn't read()\n");
            return false;
        }
        got += r;
    }
    return true;
}

bool QzRectTree::WritePageRaw(uint32_t page, const uint8_t* buf)
{
    const off_t at = static_cast<off_t>(page) * kPageSize;
    ssize_t put = 0;
    while (put < kPageSize) {
        const ssize_t r = ::pwrite(m_fd, buf + put, static_cast<size_t>(kPageSize - put), at + put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += r;
    }
    return true;
}

// Expects at least one frame, with consecutive page numbers in rising order: only the first number
// is used for the position. Close passes at most 256 frames, below the 1024 parts one pwritev call
// takes on Linux.
bool QzRectTree::WritePagesRaw(Frame* const* frames, size_t n)
{
    std::vector<iovec> parts(n);
    for (size_t k = 0; k < n; ++k) parts[k] = {frames[k]->bytes, static_cast<size_t>(kPageSize)};
    off_t at = static_cast<off_t>(frames[0]->page) * kPageSize;
    size_t first = 0;
    while (first < n) {
        const ssize_t r = ::pwritev(m_fd, parts.data() + first, static_cast<int>(n - first), at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        at += r;
        // Past the parts written whole, and into the one written in part.
        size_t left = static_cast<size_t>(r);
        while (first < n && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        // If 10000 bytes of three pages were written, the first part of 8192 is skipped and the
        // second goes on 1808 bytes in, with 6384 left.
        if (first < n) {
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

// The dirty mark goes even when the write fails, so the frame can be reused; m_writeFailed keeps
// the failure. After one failure the answer for a dirty frame stays false.
bool QzRectTree::WriteFrame(Frame& f)
{
    if (!f.dirty) return true;
    if (!WritePageRaw(f.page, f.bytes)) m_writeFailed = true;
    f.dirty = false;
    return !m_writeFailed;
}

bool QzRectTree::WriteHeaderPage()
{
    uint8_t head[kPageSize];
    HeaderPage(head, m_freeHead);
    if (!WritePageRaw(0, head)) m_writeFailed = true;
    return !m_writeFailed;
}

// A page read from the file is used only when every slot and entry lies
// inside it and agrees with the layout.
bool QzRectTree::PageIsSound(const uint8_t* p, uint32_t pageNo) const
{
    // The page carries its own number, which reveals a page stored in the wrong place.
    if (Get<int32_t>(p, 0) != static_cast<int32_t>(pageNo)) return false;
    const int n = PageSlots(p);
    if (n < 1 || 4 * n > kAreaSize) return false;
    // The slots fill the upper end of the area, so records must end below 4 * n bytes from it.
    // With 10 slots the limit is 8172 - 40 = 8132.
    const int limit = kAreaSize - 4 * n;
    for (int i = 0; i < n; ++i) {
        const int off = SlotOffset(p, i), len = SlotLength(p, i);
        if (off < 0 || len < 8 || off + len > limit) return false;
    }
    if (SlotLength(p, 0) < kHeaderRecordLength) return false;
    const int level = PageLevel(p);
    // Leaves are level 1. As readers expect the level to drop by one per step down, this also
    // bounds the depth of a descent to 64.
    if (level < 1 || level > 64) return false;
    for (int i = 1; i < n; ++i) {
        const uint8_t* r = Record(p, i);
        const int keyLen = Get<uint16_t>(r, 0), dataLen = Get<uint16_t>(r, 2);
        const uint32_t child = static_cast<uint32_t>(Get<int32_t>(r, 4));
        // The two lengths inside the record must add up to the slot's length, because readers take
        // the data length from the record and not from the slot.
        if (keyLen != kKeyLength || 8 + keyLen + dataLen != SlotLength(p, i)) return false;
        // A child must be an existing page other than 0, the file header, and 1, the root.
        if (level > 1 && (dataLen != 0 || child < 2 || child >= m_pageCount)) return false;
    }
    return true;
}

// Finds the page in the pool or gives it a buffer. The pointer holds until a later call reuses
// that buffer. With load false the bytes are not read, may be left over from another page, and
// must be filled by the caller; that form does not return null.
QzRectTree::Frame* QzRectTree::FrameFor(uint32_t page, bool load)
{
    if (page < m_where.size() && m_where[page]) {
        Frame* f = m_where[page];
        f->recent = true;
        return f;
    }
    // A new buffer while the pool may grow, else, going round the pool, the
    // first that holds no page or was not used since the last round (each
    // buffer passed over loses its mark): a page in use stays, and a search
    // takes no more than a flag per page it reads.
    Frame* victim = nullptr;
    // A tree opened to read searches through its decoded nodes: its frames
    // serve the dump only, which reads each page twice in a row.
    const size_t limit = m_readOnly ? std::min<size_t>(m_poolLimit, kPoolPages) : m_poolLimit;
    if (m_pool.size() < limit) {
        m_pool.push_back(std::make_unique<Frame>());
        victim = m_pool.back().get();
    } else {
        // Ends within two rounds: the first clears the marks it passes, so at the latest the
        // second meets a frame without one.
        for (;;) {
            Frame* f = m_pool[m_hand].get();
            m_hand = (m_hand + 1) % m_pool.size();
            if (!f->used || !f->recent) {
                victim = f;
                break;
            }
            f->recent = false;
        }
    }
    // A changed page must reach the file before its buffer is overwritten, and its map entry must
    // go, or a later lookup would find the other page's bytes.
    if (victim->used) {
        if (victim->dirty) WriteFrame(*victim);
        m_where[victim->page] = nullptr;
    }
    // Cleared before loading, so that a failed read leaves an unused buffer and no map entry
    // pointing at half a page.
    victim->used = false;
    victim->dirty = false;
    if (load) {
        if (page >= m_pageCount || !ReadPageRaw(page, victim->bytes) || !PageIsSound(victim->bytes, page))
            return nullptr;
    }
    victim->page = page;
    victim->used = true;
    victim->recent = true;
    // Grows at least twofold to keep repeated growth cheap: with 64 places, page 70 gives 128 and
    // page 500 gives 501.
    if (page >= m_where.size()) m_where.resize(std::max<size_t>(page + 1, m_where.size() * 2), nullptr);
    m_where[page] = victim;
    return victim;
}

QzRectTree::Frame* QzRectTree::FetchFrame(uint32_t page)
{
    return page == 0 ? nullptr : FrameFor(page, true);
}

// The pointer is good only until another page is fetched. Whoever changes the bytes calls
// MarkDirtyPage before that.
uint8_t* QzRectTree::Fetch(uint32_t page)
{
    if (page == 0) return nullptr;
    Frame* f = FrameFor(page, true);
    return f ? f->bytes : nullptr;
}

// Appends a page at the end and gives it an unwritten frame; null once kMaxPages is reached. The
// zeroed bytes are no valid tree page yet, so WritePage has to follow before the frame can be
// evicted.
uint8_t* QzRectTree::NewPage(uint32_t* pageNo)
{
    if (m_pageCount >= kMaxPages) return nullptr;
    const uint32_t n = m_pageCount++;
    Frame* f = FrameFor(n, false);
    std::memset(f->bytes, 0, kPageSize);
    f->dirty = true;
    *pageNo = n;
    return f->bytes;
}

// Copies the entries out, so they stay usable when the frame is given to another page. Slot 0, the
// header record, is skipped, which puts slot i at index i - 1.
bool QzRectTree::ReadEntries(uint32_t pageNo, int* level, std::vector<Entry>* entries)
{
    const uint8_t* p = Fetch(pageNo);
    if (!p) return false;
    *level = PageLevel(p);
    const int n = PageSlots(p);
    entries->clear();
    entries->reserve(static_cast<size_t>(n));
    for (int i = 1; i < n; ++i) {
        const uint8_t* r = Record(p, i);
        Entry e;
        std::memcpy(e.key.data(), r + 8, sizeof(double) * 4);
        e.child = static_cast<uint32_t>(Get<int32_t>(r, 4));
        const int dataLen = Get<uint16_t>(r, 2);
        e.data.assign(r + 8 + kKeyLength, r + 8 + kKeyLength + dataLen);
        entries->push_back(std::move(e));
    }
    return true;
}

// Rebuilds the page from nothing, hence no load. The entries must fit: if AddRecord refuses one,
// the page is left incomplete and the answer is false.
bool QzRectTree::WritePage(uint32_t pageNo, int level, const std::vector<Entry>& entries)
{
    Frame* f = FrameFor(pageNo, false);
    uint8_t* p = f->bytes;
    const bool appended = pageNo + 1 == m_pageCount;
    FormatPage(p, pageNo, level);
    // FormatPage leaves the last four bytes alone; on the last page of the file they are set to
    // zero here.
    if (appended) Put<int32_t>(p, kPageSize - 4, 0);
    std::vector<uint8_t> rec;
    for (const Entry& e : entries) {
        rec.assign(static_cast<size_t>(e.RecordLength()), 0);
        Put<uint16_t>(rec.data(), 0, kKeyLength);
        Put<uint16_t>(rec.data(), 2, static_cast<uint16_t>(e.data.size()));
        Put<int32_t>(rec.data(), 4, static_cast<int32_t>(e.child));
        std::memcpy(rec.data() + 8, e.key.data(), sizeof(double) * 4);
        if (!e.data.empty()) std::memcpy(rec.data() + 8 + kKeyLength, e.data.data(), e.data.size());
        if (!AddRecord(p, rec.data(), e.RecordLength())) return false;
    }
    f->dirty = true;
    return true;
}

namespace {

// Covers the entries from from up to but not including to; the range must not be empty.
Key BoundsOf(const std::vector<QzRectTree::Entry>& v, size_t from, size_t to)
{
    Key k = v[from].key;
    for (size_t i = from + 1; i < to; ++i) k = Union(k, v[i].key);
    return k;
}

}  // namespace

// Does nothing when the page is no longer in the pool, so a change has to be marked before another
// fetch can push the page out.
void QzRectTree::MarkDirtyPage(uint32_t page)
{
    if (page < m_where.size() && m_where[page]) m_where[page]->dirty = true;
}

// Split of an overfull page: the axis with the smallest sum of margins over
// all distributions, then on that axis the distribution with the least
// overlap, then the least total area. Each group keeps at least 40 % of the
// entries and must fit one page.
size_t QzRectTree::SplitEntries(std::vector<Entry>& entries)
{
    const size_t n = entries.size();
    std::vector<int> foot(n);
    // Records may differ in length, so whether a group fits is judged by bytes and not by the
    // number of entries.
    for (size_t i = 0; i < n; ++i) foot[i] = Footprint(entries[i].RecordLength());

    struct Candidate {
        std::vector<size_t> order;
        size_t cut = 0;
        bool found = false;
        double overlap = 0, area = 0;
    };
    // Walks over the allowed cuts of one ordering. The first use adds up margins to choose the
    // axis, the second picks the best cut on that axis; a null pointer switches the respective
    // part off.
    auto evaluate = [&](size_t minFill, int axis, bool byHigh, double* marginSum, Candidate* best) {
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = i;
        const int lo = axis * 2, hi = axis * 2 + 1;
        // Only indexes are sorted, and the entries stay put until the winner is known, because
        // four to six orderings are tried per round.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const Key& ka = entries[a].key;
            const Key& kb = entries[b].key;
            if (byHigh) return ka[hi] < kb[hi] || (ka[hi] == kb[hi] && ka[lo] < kb[lo]);
            return ka[lo] < kb[lo] || (ka[lo] == kb[lo] && ka[hi] < kb[hi]);
        });
        // pre[i] bounds the first i + 1 entries and suf[i] those from i on, so both groups of a
        // cut are known without going over the entries again.
        std::vector<Key> pre(n), suf(n);
        std::vector<int> preBytes(n + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            pre[i] = i ? Union(pre[i - 1], entries[order[i]].key) : entries[order[i]].key;
            preBytes[i + 1] = preBytes[i] + foot[order[i]];
        }
        for (size_t i = n; i-- > 0;) suf[i] = i + 1 < n ? Union(suf[i + 1], entries[order[i]].key) : entries[order[i]].key;
        // k is the size of the first group. Ten entries with a minimum of 4 allow the cuts 4, 5
        // and 6.
        for (size_t k = minFill; k + minFill <= n; ++k) {
            if (preBytes[k] > kEmptyPageFree || preBytes[n] - preBytes[k] > kEmptyPageFree) continue;
            const Key& a = pre[k - 1];
            const Key& b = suf[k];
            if (marginSum) *marginSum += Margin(a) + Margin(b);
            if (best) {
                const double ov = Overlap(a, b), ar = Area(a) + Area(b);
                // The comparisons are strict, so on a full tie the earlier candidate stays: the
                // order by low edge before that by high edge, and the smaller cut before the
                // larger.
                if (!best->found || ov < best->overlap || (ov == best->overlap && ar < best->area)) {
                    best->found = true;
                    best->overlap = ov;
                    best->area = ar;
                    best->cut = k;
                    best->order = order;
                }
            }
        }
    };

    // With ten entries the first round keeps at least 4 on each side. If records of very different
    // length leave no such cut that fits two pages, the second round allows a single entry on a
    // side.
    for (size_t minFill : {std::max<size_t>(1, n * 2 / 5), size_t{1}}) {
        double sums[2] = {0, 0};
        for (int axis = 0; axis < 2; ++axis) {
            evaluate(minFill, axis, false, &sums[axis], nullptr);
            evaluate(minFill, axis, true, &sums[axis], nullptr);
        }
        const int axis = sums[1] < sums[0] ? 1 : 0;
        Candidate best;
        evaluate(minFill, axis, false, nullptr, &best);
        evaluate(minFill, axis, true, nullptr, &best);
        if (best.found) {
            std::vector<Entry> sorted;
            sorted.reserve(n);
            for (size_t i : best.order) sorted.push_back(std::move(entries[i]));
            entries = std::move(sorted);
            return best.cut;
        }
    }
    // The page's own entries fit one page and the new one fits another.
    return n - 1;
}

namespace {

// Entries of a decoded node overlapping the query (given as xmax, -xmin,
// ymax, -ymin), into chosen, without a branch per entry: about half of a
// leaf's entries are hits, which no branch predicts.
int OverlappingKeys(const double* bound, const uint8_t* mem, int n, int* chosen)
{
    // Keys are held as xmin, -xmax, ymin, -ymax, which turns the overlap test into four
    // comparisons of the same direction. Query x 2..5 gives the bounds 5 and -2; an entry with x
    // 4..9 is stored as 4 and -9, and 4 <= 5 and -9 <= -2 make it a hit.
    const double* k = reinterpret_cast<const double*>(mem);
    int m = 0;
    const int runs = (n + QzRectTree::kKeyRun - 1) / QzRectTree::kKeyRun;
    const double* entries = k + 4 * runs;
#if defined(__SSE2__)
    const __m128d bx = _mm_loadu_pd(bound), by = _mm_loadu_pd(bound + 2);
    auto in = [&](const double* e) {
        // The x pair and the y pair are compared together, and 3 means that both lanes hold in
        // both pairs. The aligned load needs mem on a 16-byte boundary; keys of 32 bytes then keep
        // to it.
        return _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(_mm_load_pd(e), bx), _mm_cmple_pd(_mm_load_pd(e + 2), by))) == 3;
    };
#else
    auto in = [&](const double* e) {
        return (e[0] <= bound[0]) & (e[1] <= bound[1]) & (e[2] <= bound[2]) & (e[3] <= bound[3]);
    };
#endif
    // Each run of kKeyRun entries has a box around it at the start of the memory; a run whose box
    // misses the query is passed over whole.
    for (int r = 0; r < runs; ++r) {
        if (!in(k + 4 * r)) continue;
        const int end = std::min(n, (r + 1) * QzRectTree::kKeyRun);
        for (int i = r * QzRectTree::kKeyRun; i < end; ++i) {
            // The index is written in any case and kept only if m moves on. m does not exceed i,
            // so chosen needs room for n entries and no more.
            chosen[m] = i;
            m += in(entries + 4 * i);
        }
    }
    return m;
}

}  // namespace

// Lays a sound page out for fast scanning: first the boxes of the runs, then the keys, then a
// tail. The tail holds child numbers for an inner page, the records side by side for a leaf whose
// records have one length, and otherwise offset and length pairs followed by a copy of the record
// area.
bool QzRectTree::Decode(Node* node, const uint8_t* p)
{
    const int n = PageSlots(p) - 1;
    const int level = PageLevel(p);
    const size_t runs = (static_cast<size_t>(n) + kKeyRun - 1) / kKeyRun;
    const size_t keysAt = 32 * runs;
    const size_t tailAt = keysAt + 32 * static_cast<size_t>(n);
    // A value of zero or more is the length shared by the leaf's records; -1 stands for mixed
    // lengths and also for inner pages.
    int length = level == 1 && n == 0 ? 0 : -1;
    if (level == 1 && n > 0) {
        length = Get<uint16_t>(Record(p, 1), 2);
        for (int i = 2; i <= n && length >= 0; ++i)
            if (Get<uint16_t>(Record(p, i), 2) != length) length = -1;
        // Records that overlap (a damaged page) would not fit side by side.
        if (length >= 0 && static_cast<size_t>(n) * static_cast<size_t>(length) > static_cast<size_t>(kAreaSize))
            length = -1;
    }
    size_t size = tailAt;
    if (level > 1) size += 4 * static_cast<size_t>(n);
    else if (length >= 0) size += static_cast<size_t>(n) * static_cast<size_t>(length);
    else size += 4 * static_cast<size_t>(n) + kAreaSize;
    if (size > sizeof node->inline_) node->big.resize(size);
    else node->big.clear();
    // A node that once needed more goes back to its own room.
    if (node->big.capacity() > 0 && node->big.empty()) std::vector<uint8_t>().swap(node->big);
    // Asked for only now, because the resizing above decides where the node's memory lies.
    uint8_t* mem = node->Mem();
    double* run = reinterpret_cast<double*>(mem);
    double* k = reinterpret_cast<double*>(mem + keysAt);
    uint8_t* tail = mem + tailAt;
    for (int i = 0; i < n; ++i, k += 4) {
        const uint8_t* r = Record(p, i + 1);
        std::memcpy(k, r + 8, 4 * sizeof(double));
        // With the high edges negated, a run's box needs only minimums: high edges 9 and 7 are
        // kept as -9 and -7, and the smaller, -9, stands for 9.
        k[1] = -k[1];
        k[3] = -k[3];
        double* b = run + 4 * (static_cast<size_t>(i) / kKeyRun);
        for (int a = 0; a < 4; ++a) b[a] = i % kKeyRun == 0 ? k[a] : std::min(b[a], k[a]);
        if (level > 1) {
            const uint32_t child = static_cast<uint32_t>(Get<int32_t>(r, 4));
            std::memcpy(tail + 4 * static_cast<size_t>(i), &child, 4);
        } else if (length >= 0) {
            const size_t size = static_cast<size_t>(length);
            if (size > 0) std::memcpy(tail + static_cast<size_t>(i) * size, r + 8 + kKeyLength, size);
        } else {
            // The offset counts from the start of the record area and already skips the entry's
            // first 8 bytes and its key, so it points straight at the data in the copy.
            const uint16_t at[2] = {static_cast<uint16_t>(SlotOffset(p, i + 1) + 8 + kKeyLength),
                                    Get<uint16_t>(r, 2)};
            std::memcpy(tail + 4 * static_cast<size_t>(i), at, 4);
        }
    }
    if (level == 1 && length < 0) std::memcpy(tail + 4 * static_cast<size_t>(n), p + kAreaStart, kAreaSize);
    node->level = level;
    node->count = n;
    node->dataLength = length;
    node->tailAt = tailAt;
    return true;
}

// Gives the decoded form of a page, from the pool or read anew, and null when the page is out of
// range, unreadable or unsound. An unpinned node may be reused by the next call.
QzRectTree::Node* QzRectTree::NodeFor(uint32_t page)
{
    if (page < m_nodeOf.size() && m_nodeOf[page]) {
        Node* n = m_nodeOf[page];
        n->recent = true;
        return n;
    }
    if (page == 0 || page >= m_pageCount || !IsOpen()) return nullptr;
    // As for the frames: a new node while the pool may grow, else round
    // the pool to the first not used since the last round; a leaf whose
    // hits are being handed out stays (when every node is such a leaf, a
    // node more is made).
    Node* victim = nullptr;
    if (m_nodes.size() < m_poolLimit) {
        m_nodes.push_back(std::make_unique<Node>());
        victim = m_nodes.back().get();
    } else {
        // Two rounds are enough: one to clear the marks, one to find a node without. A search
        // still going on cannot lose a pinned leaf this way.
        for (size_t looked = 0; looked < 2 * m_nodes.size() && !victim; ++looked) {
            Node* n = m_nodes[m_nodeHand].get();
            m_nodeHand = (m_nodeHand + 1) % m_nodes.size();
            if (n->pins > 0) continue;
            if (!n->used || !n->recent) victim = n;
            else n->recent = false;
        }
        if (!victim) {
            m_nodes.push_back(std::make_unique<Node>());
            victim = m_nodes.back().get();
        }
    }
    if (victim->used) m_nodeOf[victim->page] = nullptr;
    // Stays false if reading or decoding fails below, so the node is free for another page and no
    // lookup finds it.
    victim->used = false;
    alignas(8) uint8_t bytes[kPageSize];
    if (!ReadPageRaw(page, bytes) || !PageIsSound(bytes, page) || !Decode(victim, bytes)) return nullptr;
    victim->page = page;
    victim->used = true;
    victim->recent = true;
    if (page >= m_nodeOf.size()) m_nodeOf.resize(std::max<size_t>(page + 1, m_nodeOf.size() * 2), nullptr);
    m_nodeOf[page] = victim;
    return victim;
}

// Walks the decoded nodes depth first with an explicit list of pages. False means an unreadable
// page, a level that does not match or a record of another size; hits given out before that stand.
bool QzRectTree::SearchNodes(const Key& q, int dataSize, const HitFn& hit)
{
    // Counts the searches running inside one another, since a callback may search again. Being a
    // destructor, the count-down also happens when a callback throws; the last one out frees the
    // nodes that Close had to set aside.
    struct Under {
        QzRectTree* tree;
        explicit Under(QzRectTree* t) : tree(t) { ++tree->m_searching; }
        ~Under()
        {
            if (--tree->m_searching == 0) tree->m_retired.clear();
        }
    } under(this);
    // The outermost search keeps its list of pages from query to query.
    std::vector<Todo> own;
    // A search started from a callback gets a list of its own, because the outer one still has
    // pages waiting in m_todo.
    std::vector<Todo>& todo = m_searching == 1 ? m_todo : own;
    todo.clear();
    const Node* root = NodeFor(1);
    if (!root) return false;
    todo.push_back({1, root->level});
    // Same order and signs as the stored keys: xmax, -xmin, ymax, -ymin of the query.
    const double bound[4] = {q[1], -q[0], q[3], -q[2]};
    int chosen[kPageSize / 4];  // a sound page has fewer slots than that
    // The keys of the leaves a page points to, asked of memory before they
    // are scanned one after the other.
    auto prefetch = [this](uint32_t page) {
        if (page >= m_nodeOf.size()) return;
        const Node* n = m_nodeOf[page];
        if (!n) return;
        const char* at = reinterpret_cast<const char*>(n->Mem());
        const char* end = at + n->tailAt;
        __builtin_prefetch(n);
        for (; at < end; at += 64) __builtin_prefetch(at);
    };
    while (!todo.empty()) {
        const Todo t = todo.back();
        todo.pop_back();
        Node* node = NodeFor(t.page);
        // If a callback closed the tree, the node comes back null and the search ends with false.
        // The level test also stops a chain of child numbers that leads in a circle.
        if (!node || node->level != t.level) return false;
        const uint8_t* mem = node->Mem();
        const int m = OverlappingKeys(bound, mem, node->count, chosen);
        if (t.level > 1) {
            // Children pushed last first, so that they are visited in slot order.
            const uint8_t* children = mem + node->tailAt;
            for (int j = m; j-- > 0;) {
                uint32_t child;
                std::memcpy(&child, children + 4 * static_cast<size_t>(chosen[j]), 4);
                // Only at level 2 are the children leaves. The prefetch touches nodes already
                // decoded and reads nothing from the file.
                if (t.level == 2) prefetch(child);
                todo.push_back({child, t.level - 1});
            }
            continue;
        }
        if (m == 0) continue;
        const uint8_t* tail = mem + node->tailAt;
        const uint8_t* area = tail + 4 * static_cast<size_t>(node->count);
        // A record of another size among the hits: none of the leaf's go out.
        if (node->dataLength >= 0) {
            if (node->dataLength != dataSize) return false;
        } else {
            for (int j = 0; j < m; ++j)
                if (Get<uint16_t>(tail, 4 * static_cast<size_t>(chosen[j]) + 2) != dataSize) return false;
        }
        // The hits point into the node itself, so it is pinned while callbacks run; a nested
        // search could otherwise reuse it for another page.
        struct Held {
            Node* node;
            explicit Held(Node* n) : node(n) { ++node->pins; }
            ~Held() { --node->pins; }
        } held(node);
        // Steps over the boxes of the runs, four doubles each, to the first key.
        const double* keys = reinterpret_cast<const double*>(mem) + 4 * ((node->count + kKeyRun - 1) / kKeyRun);
        for (int j = 0; j < m; ++j) {
            const size_t i = static_cast<size_t>(chosen[j]);
            const double* e = keys + 4 * i;
            // Turns the stored form back into xmin, xmax, ymin, ymax.
            const Key k{e[0], -e[1], e[2], -e[3]};
            // With one length the records are found by multiplication: records of 12 bytes put
            // entry 3 at byte 36 of the tail. With mixed lengths the pair in the tail gives the
            // place.
            const uint8_t* data = node->dataLength >= 0 ? tail + i * static_cast<size_t>(dataSize)
                                                        : area + Get<uint16_t>(tail, 4 * i);
            hit(k, data, dataSize);
        }
    }
    return true;
}

// Gathered inserts are packed first, as the tree's pages do not contain them until then. A
// read-only tree goes on with decoded nodes; a writable one reads the frames, where changed pages
// are up to date.
bool QzRectTree::Search(const Key& q, int dataSize, const HitFn& hit)
{
    if (m_gathering && !PackGathered()) return false;
    if (!IsOpen()) return false;
    if (m_readOnly) return SearchNodes(q, dataSize, hit);
    const uint8_t* root = Fetch(1);
    if (!root) return false;
    // The stack holds page numbers and no pointers, so frames may be reused between two steps.
    std::vector<Todo> stack{{1, PageLevel(root)}};
    std::vector<uint8_t> hits;  // key and record of each hit of one leaf
    // A negative dataSize counts as 0 here, or the conversion to size_t would give a huge buffer;
    // it matches no stored length later on.
    const size_t hitSize = sizeof(Key) + static_cast<size_t>(std::max(dataSize, 0));
    // Records of a page overlapping the query, found without a branch per
    // record.
    int chosen[kPageSize / 4];  // a sound page has fewer slots than that
    auto overlapping = [&q, &chosen](const uint8_t* p, int n) {
        int m = 0;
        for (int i = 1; i < n; ++i) {
            const uint8_t* r = Record(p, i);
            double k[4];
            std::memcpy(k, r + 8, sizeof k);
            chosen[m] = i;
            // Edges that touch count as overlap. The single & avoids a branch, and m moves on only
            // for a hit.
            m += (k[0] <= q[1]) & (k[1] >= q[0]) & (k[2] <= q[3]) & (k[3] >= q[2]);
        }
        return m;
    };
    while (!stack.empty()) {
        const Todo t = stack.back();
        stack.pop_back();
        Frame* f = FetchFrame(t.page);
        if (!f || PageLevel(f->bytes) != t.level) return false;
        const uint8_t* p = f->bytes;
        const int n = PageSlots(p);
        const int m = overlapping(p, n);
        if (t.level > 1) {
            // Children pushed last first, so that they are visited in slot order.
            for (int j = m; j-- > 0;)
                stack.push_back({static_cast<uint32_t>(Get<int32_t>(Record(p, chosen[j]), 4)), t.level - 1});
            continue;
        }
        hits.resize(static_cast<size_t>(m) * hitSize);
        for (int j = 0; j < m; ++j) {
            const uint8_t* r = Record(p, chosen[j]);
            // Tested for the whole leaf before the first callback, so a leaf with a wrong record
            // among its hits hands out none of them.
            if (Get<uint16_t>(r, 2) != dataSize) return false;
            uint8_t* at = hits.data() + static_cast<size_t>(j) * hitSize;
            std::memcpy(at, r + 8, sizeof(Key));
            std::memcpy(at + sizeof(Key), r + 8 + kKeyLength, hitSize - sizeof(Key));
        }
        // The callback may reach the tree again, even insert: it gets
        // copies, after the page is no longer in use here.
        for (size_t at = 0; at < hits.size(); at += hitSize) {
            Key k;
            std::memcpy(k.data(), hits.data() + at, sizeof k);
            hit(k, hits.data() + at + sizeof k, dataSize);
        }
    }
    return true;
}

// Gathered inserts are packed first so that the dump includes them. The stream is tested at the
// end, since a failed output does not stop the walk.
bool QzRectTree::Print(std::ostream& out)
{
    if (!IsOpen()) return false;
    if (m_gathering && !PackGathered()) return false;
    const uint8_t* root = Fetch(1);
    if (!root) return false;
    return PrintPage(out, 1, PageLevel(root)) && out.good();
}

// Prints the page and its entries and then goes into the children one after another. The entries
// are a copy, because printing a child may take over this page's frame. The expected level falls
// by one per call, which ends the recursion.
bool QzRectTree::PrintPage(std::ostream& out, uint32_t pageNo, int expectLevel)
{
    const uint8_t* p = Fetch(pageNo);
    if (!p || PageLevel(p) != expectLevel) return false;
    const int freeBytes = PageFree(p);
    int level = 0;
    std::vector<Entry> entries;
    if (!ReadEntries(pageNo, &level, &entries)) return false;
    out << "[" << pageNo << "] level: " << level << " #slots: " << entries.size() << " avail: " << freeBytes
        << "\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        out << "[" << i << "] <(";
        PrintDouble(out, e.key[0]);
        out << ", ";
        PrintDouble(out, e.key[1]);
        out << ", ";
        PrintDouble(out, e.key[2]);
        out << ", ";
        PrintDouble(out, e.key[3]);
        out << ")> len: " << kKeyLength;
        if (level == 1) {
            // Shows the first four bytes of the record as an integer, filled up with zeros when it
            // is shorter: on a little-endian machine the two bytes 5, 0 print as 5.
            uint8_t first[4] = {0, 0, 0, 0};
            if (!e.data.empty()) std::memcpy(first, e.data.data(), std::min<size_t>(4, e.data.size()));
            out << " data: " << Get<int32_t>(first, 0) << " len: " << e.data.size();
        } else {
            out << " child: " << e.child;
        }
        out << "\n";
    }
    if (level > 1)
        for (const Entry& e : entries)
            if (!PrintPage(out, e.child, level - 1)) return false;
    return true;
}

// Adds one entry, or only keeps it in memory while inserts are gathered; true then says nothing
// about the file yet, and a later failure comes from the packing or from Close. Otherwise it goes
// down to one leaf and works back up, splitting where there is no room.
bool QzRectTree::Insert(const Key& key, const void* data, int size)
{
    if (!IsOpen() || m_readOnly || size < 0 || (size > 0 && !data)) return false;
    // NaN compares false with everything, so one such bound would spoil the unions and the
    // sorting; infinite bounds are let through.
    for (double v : key)
        if (std::isnan(v)) return false;
    const int recLen = 8 + kKeyLength + size;
    if (Footprint(recLen) > kEmptyPageFree) return false;
    if (m_gathering) {
        // Kept while they stay well inside memory and the page limit (a
        // packed page holds at least one entry, and the levels above add a
        // small share); beyond, they are packed and inserts go on one by one.
        const uint64_t bytes = m_gatheredBytes + static_cast<uint64_t>(Footprint(recLen));
        if (bytes <= (uint64_t{256} << 20) && bytes / kEmptyPageFree + m_gatheredKeys.size() / 64 + 16 < kMaxPages / 2) {
            m_gatheredKeys.push_back(key);
            if (size > 0)
                m_gatheredData.insert(m_gatheredData.end(), static_cast<const uint8_t*>(data),
                                      static_cast<const uint8_t*>(data) + size);
            // Only the end of each record is kept, and it begins where the one before ends:
            // lengths 4, 0 and 6 give the ends 4, 4 and 10.
            m_gatheredEnds.push_back(m_gatheredData.size());
            m_gatheredBytes = bytes;
            return true;
        }
        // Packing switches the gathering off, so this entry and those after it take the ordinary
        // way below.
        if (!PackGathered()) return false;
    }

    // Descend by least enlargement, then least area, then first slot.
    std::vector<uint32_t> path;
    std::vector<int> chosen;  // entry index taken in each internal page of path
    std::vector<int> freeOf;
    uint32_t pageNo = 1;
    int rootLevel = 0;
    for (;;) {
        const uint8_t* p = Fetch(pageNo);
        if (!p) return false;
        const int level = PageLevel(p);
        if (path.empty()) rootLevel = level;
        else if (level != rootLevel - static_cast<int>(path.size())) return false;
        path.push_back(pageNo);
        freeOf.push_back(PageFree(p));
        if (level == 1) break;
        const int n = PageSlots(p);
        if (n < 2) return false;
        int best = -1;
        double bestGrow = 0, bestArea = 0;
        for (int i = 1; i < n; ++i) {
            Key k;
            std::memcpy(k.data(), Record(p, i) + 8, sizeof k);
            const double area = Area(k);
            // An entry of 0..10 by 0..10 and a point at (12, 5) give a union of 12 * 10 = 120, a
            // growth of 20. A key that lies inside gives 0.
            const double grow = Area(Union(k, key)) - area;
            if (best < 0 || grow < bestGrow || (grow == bestGrow && area < bestArea)) {
                best = i;
                bestGrow = grow;
                bestArea = area;
            }
        }
        // best is a slot number and chosen keeps entry indexes, one less; the climb adds the 1
        // again.
        chosen.push_back(best - 1);
        pageNo = static_cast<uint32_t>(Get<int32_t>(Record(p, best), 4));
    }

    // Pages the insertion needs: one per page that splits, one more when the
    // root splits. Refuse before anything changes when the file cannot grow.
    int splits = 0;
    // Counts upwards from the leaf to the first page with room. On a path of three pages, two full
    // ones need 2 new pages; if the root is full as well it is 3 + 1 = 4, because the root moves
    // both of its halves out.
    for (int i = static_cast<int>(path.size()) - 1; i >= 0; --i) {
        const int need = Footprint(i == static_cast<int>(path.size()) - 1 ? recLen : kInternalRecordLength);
        if (freeOf[static_cast<size_t>(i)] >= need) break;
        ++splits;
    }
    const uint32_t needed = static_cast<uint32_t>(splits + (splits == static_cast<int>(path.size()) ? 1 : 0));
    if (static_cast<uint64_t>(m_pageCount) + needed > kMaxPages) return false;

    // What still has to be added at the current level: first the new entry, after a split the
    // entry for the new page.
    Entry carry;
    carry.key = key;
    if (size > 0) carry.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    Key shrunk{};  // bounds of the split page that stays in place
    bool split = false;
    int i = static_cast<int>(path.size()) - 1;
    std::vector<Entry> entries;
    for (; i >= 0; --i) {
        const uint32_t pg = path[static_cast<size_t>(i)];
        if (split) {
            // The child below split: its entry here now bounds only what stayed.
            uint8_t* p = Fetch(pg);
            if (!p) return false;
            // The index taken on the way down is still right, since AddRecord appends its slot and
            // Compact keeps the slot order.
            uint8_t* rec = const_cast<uint8_t*>(Record(p, chosen[static_cast<size_t>(i)] + 1));
            std::memcpy(rec + 8, shrunk.data(), sizeof shrunk);
            MarkDirtyPage(pg);
        }
        {
            uint8_t* p = Fetch(pg);
            if (!p) return false;
            std::vector<uint8_t> rec(static_cast<size_t>(carry.RecordLength()), 0);
            Put<uint16_t>(rec.data(), 0, kKeyLength);
            Put<uint16_t>(rec.data(), 2, static_cast<uint16_t>(carry.data.size()));
            Put<int32_t>(rec.data(), 4, static_cast<int32_t>(carry.child));
            std::memcpy(rec.data() + 8, carry.key.data(), sizeof(double) * 4);
            if (!carry.data.empty()) std::memcpy(rec.data() + 8 + kKeyLength, carry.data.data(), carry.data.size());
            if (AddRecord(p, rec.data(), carry.RecordLength())) {
                MarkDirtyPage(pg);
                split = false;
                break;
            }
        }
        // Split: the page's entries and the new one go to two groups.
        int level = 0;
        if (!ReadEntries(pg, &level, &entries)) return false;
        entries.push_back(carry);
        size_t cut = SplitEntries(entries);
        std::vector<Entry> a(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<Entry> b(entries.begin() + static_cast<std::ptrdiff_t>(cut), entries.end());
        if (i == 0) {
            // The root stays on page 1: both halves move to new pages and the
            // root comes back one level higher over them.
            uint32_t pa = 0, pb = 0;
            if (!NewPage(&pa) || !WritePage(pa, level, a)) return false;
            if (!NewPage(&pb) || !WritePage(pb, level, b)) return false;
            Entry ea, eb;
            ea.key = BoundsOf(entries, 0, cut);
            ea.child = pa;
            eb.key = BoundsOf(entries, cut, entries.size());
            eb.child = pb;
            // The old root page is overwritten only after both halves are in pages of their own.
            // There is nothing above the root to adjust, so the insertion ends here.
            if (!WritePage(1, level + 1, {ea, eb})) return false;
            return !m_writeFailed;
        }
        uint32_t pb = 0;
        // The first group keeps the page number, so the parent's entry for it stays and only its
        // bounds change; the second group gets a new page and a new entry.
        if (!WritePage(pg, level, a)) return false;
        if (!NewPage(&pb) || !WritePage(pb, level, b)) return false;
        shrunk = BoundsOf(entries, 0, cut);
        // A fresh entry drops the record's data, which belongs to the leaf only.
        carry = Entry{};
        carry.key = BoundsOf(entries, cut, entries.size());
        carry.child = pb;
        split = true;
    }
    // Above the last page that changed, the entries only need to take in the
    // new rectangle.
    for (--i; i >= 0; --i) {
        const uint32_t pg = path[static_cast<size_t>(i)];
        uint8_t* p = Fetch(pg);
        if (!p) return false;
        uint8_t* rec = const_cast<uint8_t*>(Record(p, chosen[static_cast<size_t>(i)] + 1));
        Key k;
        std::memcpy(k.data(), rec + 8, sizeof k);
        // Entries further up enclose this one, so they already take in the key as well and the
        // climb can stop.
        if (Contains(k, key)) break;
        k = Union(k, key);
        std::memcpy(rec + 8, k.data(), sizeof k);
        MarkDirtyPage(pg);
    }
    return !m_writeFailed;
}

// Quietly does nothing for a closed, read-only or non-empty tree; inserts then go in one by one.
void QzRectTree::GatherInserts()
{
    if (!IsOpen() || m_readOnly) return;
    const uint8_t* root = Fetch(1);
    // Only a tree with no entry yet: the packing writes its pages from page 1.
    if (root && PageSlots(root) == 1 && PageLevel(root) == 1) m_gathering = true;
}

namespace {

// A double as an unsigned integer of the same order, -0 as 0 (a centre
// that is not a number, of a key spanning all of an axis, goes last).
uint64_t OrderedBits(double d)
{
    if (std::isnan(d)) return ~uint64_t{0};
    // Minus zero compares equal to zero, so this replaces it by plain zero and both get the same
    // key.
    if (d == 0) d = 0;
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    // Positive numbers get the top bit, negative ones have all bits turned round, so a larger
    // negative size sorts lower. -2 becomes 3FFF..., -1 becomes 400F... and 1 becomes BFF0..., in
    // rising order.
    return (u >> 63) ? ~u : (u | (uint64_t{1} << 63));
}

struct Ranked {
    uint64_t key;
    uint32_t item;
};

// Stable sort by key, eleven bits at a time (passes where every key has the
// same digit are skipped).
void SortStable(std::vector<Ranked>& v, std::vector<Ranked>& spare)
{
    // Six passes, at shifts 0 to 55, cover the 64 bits.
    constexpr int kBits = 11;
    constexpr size_t kBuckets = size_t{1} << kBits;
    const size_t n = v.size();
    spare.resize(n);
    std::vector<size_t> count(kBuckets);
    for (int shift = 0; shift < 64; shift += kBits) {
        std::fill(count.begin(), count.end(), 0);
        for (const Ranked& r : v) ++count[(r.key >> shift) & (kBuckets - 1)];
        // Reads the first element, so v must not be empty. A skipped pass leaves v as it is, and
        // the result ends up in v either way.
        if (count[(v[0].key >> shift) & (kBuckets - 1)] == n) continue;
        size_t at = 0;
        // Turns the counts into starting places: 3, 0, 2 become 0, 3, 3.
        for (size_t& c : count) {
            const size_t here = c;
            c = at;
            at += here;
        }
        // Going forward keeps elements with the same digit in their order, on which the later
        // passes and the ties by index depend.
        for (const Ranked& r : v) spare[count[(r.key >> shift) & (kBuckets - 1)]++] = r;
        v.swap(spare);
    }
}

}  // namespace

// Writes past the pool, so it is meant for pages that no frame holds: a frame with an older copy
// would hide or overwrite them.
bool QzRectTree::WriteRun(const uint8_t* bytes, uint32_t firstPage, size_t pages)
{
    const off_t at = static_cast<off_t>(firstPage) * kPageSize;
    const size_t total = pages * static_cast<size_t>(kPageSize);
    size_t put = 0;
    while (put < total) {
        const ssize_t r = ::pwrite(m_fd, bytes + put, total - put, at + static_cast<off_t>(put));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            m_writeFailed = true;
            return false;
        }
        put += static_cast<size_t>(r);
    }
    return true;
}

// Builds the tree bottom up from the gathered entries, a level at a time, until one level fits
// into the root page. Does nothing when no entry was gathered.
bool QzRectTree::PackGathered()
{
    // Switched off first, because the fallback below calls Insert, which would otherwise gather
    // the entries again.
    m_gathering = false;
    std::vector<Key> keys;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> ends;
    // The members are left empty whatever happens next, so on a failure the gathered entries are
    // gone and the caller has to report it.
    keys.swap(m_gatheredKeys);
    bytes.swap(m_gatheredData);
    ends.swap(m_gatheredEnds);
    m_gatheredBytes = 0;
    if (keys.empty()) return true;
    auto dataOf = [&](size_t k, const uint8_t** at) {
        const uint64_t from = k ? ends[k - 1] : 0;
        *at = bytes.data() + from;
        return static_cast<int>(ends[k] - from);
    };
    const uint8_t* root = Fetch(1);
    if (!root) return false;
    if (PageSlots(root) != 1) {
        // Not empty after all: the ordinary way, one by one.
        for (size_t k = 0; k < keys.size(); ++k) {
            const uint8_t* data = nullptr;
            const int size = dataOf(k, &data);
            if (!Insert(keys[k], data, size)) return false;
        }
        return true;
    }
    // The sum of the two edges is twice the centre, which sorts the same: an edge pair 2, 6 gives
    // 8.
    auto centre = [](const Key& k, int axis) { return axis == 0 ? k[0] + k[1] : k[2] + k[3]; };
    struct Up {
        Key key;
        uint32_t child;
    };
    // Pages other than the root are new and go straight to the file, many
    // at a time; the root is written last, through the pool.
    constexpr size_t kRunPages = 64;
    std::vector<uint8_t> run(kRunPages * kPageSize);
    uint32_t runFirst = 0;
    size_t runPages = 0;
    // Writes the pages collected so far and starts a new batch; the count goes back to 0 even when
    // the write fails.
    auto flush = [&] {
        const bool ok = runPages == 0 || WriteRun(run.data(), runFirst, runPages);
        runPages = 0;
        return ok;
    };
    std::vector<Ranked> byX, byY, spare;
    std::vector<uint32_t> order, sliceOf;
    std::vector<uint8_t> rec(static_cast<size_t>(kPageSize));
    // One level: n entries (keyOf(k), their records made by recordOf(k,
    // bytes), which gives the length) into pages, their bounds into up; or,
    // when they fit one page, into the root.
    auto pack = [&](size_t n, int level, int foot, const auto& keyOf, const auto& recordOf, std::vector<Up>& up,
                    bool& done) {
        const size_t cap = std::max<size_t>(2, static_cast<size_t>(kEmptyPageFree / foot));
        // A level that fits one page becomes the root on page 1, and done ends the building.
        if (n <= cap) {
            std::vector<Entry> page(n);
            for (size_t k = 0; k < n; ++k) {
                const int len = recordOf(k, rec.data());
                page[k].key = keyOf(k);
                page[k].child = static_cast<uint32_t>(Get<int32_t>(rec.data(), 4));
                page[k].data.assign(rec.data() + 8 + kKeyLength, rec.data() + len);
            }
            done = true;
            return WritePage(1, level, page);
        }
        // Slices of whole pages across x, each cut into pages along y; the
        // entries ordered by centre, ties by index, so the order is the
        // same every time. Sorting all by y once and then, keeping that
        // order, by slice gives each slice in y order.
        const size_t pages = (n + cap - 1) / cap;
        const size_t slices = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(pages))));
        // With 100 entries a page, 1000 entries need 10 pages, in ceil(sqrt(10)) = 4 slices of up
        // to 3 pages or 300 entries: three slices of 300 and one of 100, again 10 pages.
        const size_t perSlice = ((pages + slices - 1) / slices) * cap;
        byX.resize(n);
        byY.resize(n);
        for (size_t k = 0; k < n; ++k) {
            const Key& key = keyOf(k);
            byX[k] = {OrderedBits(centre(key, 0)), static_cast<uint32_t>(k)};
            byY[k] = {OrderedBits(centre(key, 1)), static_cast<uint32_t>(k)};
        }
        SortStable(byX, spare);
        SortStable(byY, spare);
        sliceOf.resize(n);
        // Position in x order divided by the slice size gives the slice number, kept by entry so
        // that the pass in y order can look it up.
        for (size_t at = 0; at < n; ++at) sliceOf[byX[at].item] = static_cast<uint32_t>(at / perSlice);
        const size_t sliceCount = (n + perSlice - 1) / perSlice;
        std::vector<size_t> start(sliceCount + 1, 0);
        // Counted one place further on, so that after the summing start[s] is where slice s begins
        // and start[s + 1] where it ends.
        for (size_t k = 0; k < n; ++k) ++start[sliceOf[k] + 1];
        for (size_t s = 0; s < sliceCount; ++s) start[s + 1] += start[s];
        order.resize(n);
        {
            std::vector<size_t> next(start.begin(), start.end() - 1);
            // Deals the entries out to their slices in y order, which leaves each slice sorted by
            // y without a sort of its own.
            for (const Ranked& r : byY) order[next[sliceOf[r.item]]++] = r.item;
        }
        up.reserve(pages);
        for (size_t s = 0; s < sliceCount; ++s) {
            for (size_t p0 = start[s]; p0 < start[s + 1]; p0 += cap) {
                // A page does not reach into the next slice, so the last page of a slice may be
                // only partly filled.
                const size_t p1 = std::min(start[s + 1], p0 + cap);
                if (m_pageCount >= kMaxPages) return false;
                const uint32_t pageNo = m_pageCount++;
                if (runPages == kRunPages && !flush()) return false;
                // Page numbers are handed out one after another during the packing, so the first
                // one is enough to place the whole batch.
                if (runPages == 0) runFirst = pageNo;
                uint8_t* p = run.data() + runPages++ * kPageSize;
                FormatPage(p, pageNo, level);
                Put<int32_t>(p, kPageSize - 4, 0);
                Key bounds = keyOf(order[p0]);
                for (size_t k = p0; k < p1; ++k) {
                    const uint32_t item = order[k];
                    if (!AddRecord(p, rec.data(), recordOf(item, rec.data()))) return false;
                    bounds = Union(bounds, keyOf(item));
                }
                up.push_back({bounds, pageNo});
            }
        }
        return flush();
    };
    int foot = Footprint(kInternalRecordLength);
    // The widest record sets the number of entries per leaf, so a page planned by count does not
    // run out of bytes on a long one.
    for (size_t k = 0; k < keys.size(); ++k)
        foot = std::max(foot, Footprint(8 + kKeyLength + static_cast<int>(ends[k] - (k ? ends[k - 1] : 0))));
    auto leafRecord = [&](size_t k, uint8_t* r) {
        const uint8_t* data = nullptr;
        const int size = dataOf(k, &data);
        Put<uint16_t>(r, 0, kKeyLength);
        Put<uint16_t>(r, 2, static_cast<uint16_t>(size));
        Put<int32_t>(r, 4, 0);
        std::memcpy(r + 8, keys[k].data(), sizeof(Key));
        if (size > 0) std::memcpy(r + 8 + kKeyLength, data, static_cast<size_t>(size));
        return 8 + kKeyLength + size;
    };
    std::vector<Up> entries;
    bool done = false;
    if (!pack(keys.size(), 1, foot, [&](size_t k) -> const Key& { return keys[k]; }, leafRecord, entries, done))
        return false;
    // The leaves are written and the upper levels need only their bounds, so the large buffers are
    // freed before going on.
    std::vector<Key>().swap(keys);
    std::vector<uint8_t>().swap(bytes);
    std::vector<uint64_t>().swap(ends);
    // Each round packs the pages of the level below. With 100 entries a page, 10000 leaves make
    // 100 pages at level 2, and these fit the root at level 3.
    for (int level = 2; !done; ++level) {
        std::vector<Up> up;
        auto innerRecord = [&](size_t k, uint8_t* r) {
            Put<uint16_t>(r, 0, kKeyLength);
            Put<uint16_t>(r, 2, 0);
            Put<int32_t>(r, 4, static_cast<int32_t>(entries[k].child));
            std::memcpy(r + 8, entries[k].key.data(), sizeof(Key));
            return kInternalRecordLength;
        };
        if (!pack(entries.size(), level, Footprint(kInternalRecordLength),
                  [&](size_t k) -> const Key& { return entries[k].key; }, innerRecord, up, done))
            return false;
        // Only after the packing, since keyOf and innerRecord read entries while it runs.
        entries.swap(up);
    }
    return !m_writeFailed;
}

}  // namespace qzndx
