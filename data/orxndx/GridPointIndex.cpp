/*
 * Writes points grouped by grid cell into one file and answers rectangle queries from a mapping of
 * it. An object is building, mapped or idle; Start and Open first drop whatever it held. While
 * building, Store collects records per cell, and Close has Finish lay out the directory and copy
 * the cells behind it. Open checks that directory against the file size and sorts it, which lets
 * Search jump between cells by binary search. Origin, cell size and data size are shared by both
 * states.
 */
#include "GridPointIndex.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFiles.h"

namespace fs = std::filesystem;

namespace qzndx {

namespace {

// Appends the value in the machine's own byte order. The type at the call decides how many bytes
// go into the file, so changing one there changes the format.
template <typename T>
void Put(std::vector<uint8_t>& out, T v)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof v);
}

// Copies instead of casting the pointer because values may lie unaligned: the header's first
// double is at byte 12, and records follow each other without padding.
template <typename T>
T Get(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool WriteAll(std::FILE* f, const void* data, size_t n)
{
    return n == 0 || std::fwrite(data, 1, n, f) == n;
}

// Appends a cell file to the output; false unless exactly `expected` bytes came.
bool AppendFile(std::FILE* out, const std::string& name, uint64_t expected)
{
    std::FILE* in = std::fopen(name.c_str(), "rb");
    // A cell file that cannot be opened is acceptable just when no bytes were expected from it.
    if (!in) return expected == 0;
    std::vector<char> chunk(1 << 16);
    uint64_t copied = 0;
    bool ok = true;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
        if (!WriteAll(out, chunk.data(), got)) {
            ok = false;
            break;
        }
        copied += got;
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    return ok && copied == expected;
}

}  // namespace

// Destroying the object during a build discards it and removes its part file. Close has to come
// first for the index to appear at its path.
QzGridPointIndex::~QzGridPointIndex()
{
    ReleaseBuild();
    ReleaseMapping();
}

// Converting a double outside the int32 range is undefined, hence the limits before the cast; 0/0
// gives cell 0. For a positive cell size the result never falls as the offset grows, so the cells
// of two rectangle edges enclose those of the points between them. With size 10, offset 25 gives 2
// and -25 gives -2.
int32_t QzGridPointIndex::CellOf(double offset, double cellSize)
{
    const double v = offset / cellSize;
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);  // toward zero
}

// Cells of the same 16 by 16 block share a bucket, and so do others: (20, 35) and (35, 20) both
// give 1 + 2 = 3. Store therefore compares both indices. The unsigned casts keep negative cells
// from producing a negative remainder.
size_t QzGridPointIndex::Bucket(int32_t ix, int32_t iy, size_t buckets)
{
    const uint32_t h = static_cast<uint32_t>(iy) / 16u + static_cast<uint32_t>(ix) / 16u;
    return h % buckets;
}

bool QzGridPointIndex::Start(const fs::path& path, double originX, double originY, double cellSize, int dataSize)
{
    ReleaseBuild();
    ReleaseMapping();
    // The sibling that becomes the index at Close.
    const std::string tmpl = path.string() + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // mkstemp replaces the X's in place, so it needs a writable, terminated copy. The sibling is
    // in the target's folder, which keeps the later rename within one file system. mkstemp makes
    // the file private to its owner, so the mode is widened here.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    m_output = ::fdopen(fd, "wb");
    if (!m_output) {
        ::close(fd);
        ::unlink(name.data());
        return false;
    }
    m_partPath = name.data();
    m_path = path;
    m_originX = originX;
    m_originY = originY;
    m_cellSize = cellSize;
    m_dataSize = dataSize;
    m_cells.clear();
    m_cells.resize(kBuildBuckets);
    // Cell files live in a folder of their own, open to this user only. When
    // none can be made the cells simply stay in memory.
    m_cellFolder.clear();
    m_cellBase.clear();
    const fs::path base = vortana::PrivateTempFolder();
    if (!base.empty()) {
        std::string t = (base / "cellsXXXXXX").string();
        // On failure m_cellBase stays empty, Store then gives the cells no file name, and nothing
        // is spilled.
        if (::mkdtemp(t.data())) {
            m_cellFolder = t;
            m_cellBase = (m_cellFolder / path.stem()).string();
        }
    }
    return true;
}

bool QzGridPointIndex::Store(double x, double y, const void* record, int size)
{
    // Records carry no length in the file, so their size must be exactly the one given to Start. A
    // null record is accepted just for size 0.
    if (!Building() || size != m_dataSize || size < 0 || (size > 0 && !record)) return false;
    if (std::isnan(x) || std::isnan(y)) return false;
    const int32_t ix = CellOf(x - m_originX, m_cellSize);
    const int32_t iy = CellOf(y - m_originY, m_cellSize);
    auto& bucket = m_cells[Bucket(ix, iy, kBuildBuckets)];
    Cell* cell = nullptr;
    for (auto& c : bucket)
        if (c->ix == ix && c->iy == iy) {
            cell = c.get();
            break;
        }
    if (!cell) {
        auto made = std::make_unique<Cell>();
        made->ix = ix;
        made->iy = iy;
        if (!m_cellBase.empty()) {
            // For an index roads.ori, cell (3, -2) spills to roads_3_-2.cel. Both indices are in
            // the name, so two cells never share a file.
            char tail[64];
            std::snprintf(tail, sizeof tail, "_%ld_%ld.cel", static_cast<long>(ix), static_cast<long>(iy));
            made->fileName = m_cellBase + tail;
            ::unlink(made->fileName.c_str());
        }
        made->buffer.reserve(kSpillBytes);
        cell = made.get();
        bucket.push_back(std::move(made));
    }
    // Counted before any write: if a spill falls short, the count no longer fits the bytes and
    // Finish refuses the build.
    ++cell->count;
    // The cell was chosen from the full double, but the file keeps a float offset. Subtracting the
    // origin first saves precision: 5000000.25 does not fit a float, while its offset 0.25 from
    // origin 5000000 does.
    const float dx = static_cast<float>(x - m_originX);
    const float dy = static_cast<float>(y - m_originY);
    Put(cell->buffer, dx);
    Put(cell->buffer, dy);
    if (size > 0) {
        const auto* b = static_cast<const uint8_t*>(record);
        cell->buffer.insert(cell->buffer.end(), b, b + size);
    }
    // With 4 data bytes a record takes 12, so the 1366th record brings the buffer to 16392 bytes
    // and starts a spill.
    if (cell->buffer.size() < kSpillBytes) return true;
    if (!cell->file && !cell->fileName.empty()) {
        // Opened at the first spill, so small cells take no descriptor. O_EXCL refuses a name that
        // already exists.
        const int fd = ::open(cell->fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            cell->file = ::fdopen(fd, "wb");
            if (!cell->file) ::close(fd);
            else std::setvbuf(cell->file, nullptr, _IONBF, 0);
        }
    }
    // A failed open is not final: the buffer stays above the limit, so the next Store to this cell
    // tries again and then writes everything gathered so far.
    if (!cell->file) return true;  // the records wait in memory for Close
    const size_t n = cell->buffer.size();
    const size_t put = std::fwrite(cell->buffer.data(), 1, n, cell->file);
    cell->spilled += put;
    // The capacity is kept for the next round. After a short write the rest is lost here, which is
    // why spillFailed must stop Finish.
    cell->buffer.clear();
    if (put != n) {
        cell->spillFailed = true;
        return false;
    }
    return true;
}

bool QzGridPointIndex::Finish()
{
    bool ok = true;
    std::vector<Cell*> order;
    // This one order serves both the directory and the blocks, so the offsets computed in the
    // first loop hold in the second.
    for (auto& bucket : m_cells)
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) order.push_back(it->get());
    const uint64_t recordSize = 8 + static_cast<uint64_t>(m_dataSize);
    // The first block starts behind the header and the whole directory. Two cells put it at 40 +
    // 48 = 88; if that cell has 3 records of 12 bytes, the second block starts at 124.
    uint64_t offset = kHeaderSize + static_cast<uint64_t>(kDirectoryEntrySize) * order.size();
    uint64_t total = 0;
    std::vector<uint8_t> head;
    Put(head, kMagic);
    Put(head, uint32_t{0});  // total, patched below
    Put(head, static_cast<uint32_t>(m_dataSize));
    Put(head, m_originX);
    Put(head, m_originY);
    Put(head, m_cellSize);
    Put(head, static_cast<uint32_t>(order.size()));
    for (Cell* c : order) {
        // Closed before AppendFile reads the file back by name. A close that fails counts as a
        // failed write.
        if (c->file) {
            if (std::fclose(c->file) != 0) ok = false;
            c->file = nullptr;
        }
        // Spilled bytes plus the rest in memory must make up whole records for the count, or the
        // offsets and counts would mislead a reader.
        if (c->spillFailed || c->spilled + c->buffer.size() != recordSize * c->count) ok = false;
        Put(head, c->ix);
        Put(head, c->iy);
        Put(head, c->count);
        Put(head, uint32_t{0});  // no meaning
        Put(head, offset);
        offset += c->spilled + c->buffer.size();
        total += c->count;
    }
    // The header has 32 bits for the total, so a larger one fails the build instead of being cut.
    if (total > std::numeric_limits<uint32_t>::max()) ok = false;
    const auto total32 = static_cast<uint32_t>(total);
    std::memcpy(head.data() + 4, &total32, sizeof total32);
    if (!WriteAll(m_output, head.data(), head.size())) ok = false;
    // Runs through all cells even after a failure, because the cell files and buffers must still
    // be released; just the writing stops. Spilled records go before those in memory, which keeps
    // the order of Store.
    for (Cell* c : order) {
        if (ok && c->spilled > 0 && !AppendFile(m_output, c->fileName, c->spilled)) ok = false;
        if (!c->fileName.empty()) ::unlink(c->fileName.c_str());
        if (ok && !WriteAll(m_output, c->buffer.data(), c->buffer.size())) ok = false;
        // Swapping with an empty vector gives the memory back now; clear would keep the capacity.
        std::vector<uint8_t>().swap(c->buffer);
    }
    if (std::fflush(m_output) != 0) ok = false;
    if (std::fclose(m_output) != 0) ok = false;
    // Cleared after the close, so ReleaseBuild does not close the stream again.
    m_output = nullptr;
    // The rename replaces an old index in one step and is reached just when everything before it
    // succeeded. Otherwise the part file stays for ReleaseBuild to delete.
    if (ok && ::rename(m_partPath.c_str(), m_path.c_str()) != 0) ok = false;
    return ok;
}

// A build ends here whether it succeeded or not; after a failure the points must be stored again
// from Start. Closing an idle object gives false.
bool QzGridPointIndex::Close()
{
    if (Building()) {
        const bool ok = Finish();
        ReleaseBuild();
        return ok;
    }
    if (Mapped()) {
        ReleaseMapping();
        return true;
    }
    return false;
}

// Works from any state, also after a Start that failed halfway, since each handle and name is
// tested first.
void QzGridPointIndex::ReleaseBuild()
{
    for (auto& bucket : m_cells)
        for (auto& c : bucket) {
            if (c->file) std::fclose(c->file);
            if (!c->fileName.empty()) ::unlink(c->fileName.c_str());
        }
    m_cells.clear();
    if (m_output) {
        std::fclose(m_output);
        m_output = nullptr;
    }
    if (!m_partPath.empty()) {
        std::error_code ec;
        fs::remove(m_partPath, ec);  // gone already after a completed build
        m_partPath.clear();
    }
    if (!m_cellFolder.empty()) {
        std::error_code ec;
        fs::remove_all(m_cellFolder, ec);
        m_cellFolder.clear();
    }
    m_cellBase.clear();
    m_path.clear();
    // Search uses these values too, so Open has to call this before it loads them from the header.
    m_originX = m_originY = 0;
    m_cellSize = 10.0;
    m_dataSize = 4;
}

// Also cleans up after a partly completed Open. The unmapping needs m_fileSize, so the size is
// reset after it. Record pointers handed out by Search are invalid from here on.
void QzGridPointIndex::ReleaseMapping()
{
    if (m_view) ::munmap(const_cast<uint8_t*>(m_view), m_fileSize);
    m_view = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_fileSize = 0;
    m_lookup.clear();
}

bool QzGridPointIndex::Open(const fs::path& path)
{
    ReleaseBuild();
    ReleaseMapping();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return false;
    struct stat st{};
    // The size is checked before the mapping because the header fields are read from it without
    // further tests.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kHeaderSize) {
        ReleaseMapping();
        return false;
    }
    m_fileSize = static_cast<uint64_t>(st.st_size);
    void* v = ::mmap(nullptr, m_fileSize, PROT_READ, MAP_SHARED, m_fd, 0);
    if (v == MAP_FAILED) {
        ReleaseMapping();
        return false;
    }
    m_view = static_cast<const uint8_t*>(v);
    const uint8_t* h = m_view;
    const uint32_t dataSize = Get<uint32_t>(h + 8);
    const uint32_t n = Get<uint32_t>(h + 36);
    // The directory and every block must lie inside the file.
    bool sound = Get<uint32_t>(h) == kMagic && dataSize <= static_cast<uint32_t>(std::numeric_limits<int>::max() - 8) &&
                 static_cast<uint64_t>(n) <= (m_fileSize - kHeaderSize) / kDirectoryEntrySize;
    // The entry count was compared by division, which cannot overflow, so the reserve below is
    // bounded by the real file size.
    if (sound) {
        const uint64_t dirEnd = kHeaderSize + static_cast<uint64_t>(kDirectoryEntrySize) * n;
        const uint64_t recordSize = 8 + static_cast<uint64_t>(dataSize);
        m_lookup.reserve(n);
        for (uint32_t i = 0; i < n && sound; ++i) {
            const uint8_t* e = h + kHeaderSize + static_cast<uint64_t>(kDirectoryEntrySize) * i;
            DirEntry d{Get<int32_t>(e), Get<int32_t>(e + 4), Get<uint32_t>(e + 8), Get<uint64_t>(e + 16)};
            // The offset is tested first so that the subtraction cannot wrap, and dividing avoids
            // an overflow of count times record size. In a file of 160 bytes, a block at 124 with
            // 12-byte records has room for 3; a count of 4 is refused.
            if (d.offset < dirEnd || d.offset > m_fileSize || d.count > (m_fileSize - d.offset) / recordSize)
                sound = false;
            m_lookup.push_back(d);
        }
    }
    if (!sound) {
        ReleaseMapping();
        return false;
    }
    // The file lists cells in bucket order, while Search needs them by ix, then iy. The sort must
    // be stable so that, of two entries for one cell, unique keeps the one that came first in the
    // file.
    std::stable_sort(m_lookup.begin(), m_lookup.end(), [](const DirEntry& a, const DirEntry& b) {
        return a.ix < b.ix || (a.ix == b.ix && a.iy < b.iy);
    });
    m_lookup.erase(std::unique(m_lookup.begin(), m_lookup.end(),
                               [](const DirEntry& a, const DirEntry& b) { return a.ix == b.ix && a.iy == b.iy; }),
                   m_lookup.end());
    m_recordCount = Get<uint32_t>(h + 4);
    m_dataSize = static_cast<int>(dataSize);
    // Loaded after all checks, so a refused file leaves the defaults in place.
    std::memcpy(&m_originX, h + 12, 8);
    std::memcpy(&m_originY, h + 20, 8);
    std::memcpy(&m_cellSize, h + 28, 8);
    return true;
}

bool QzGridPointIndex::Search(double xmin, double ymin, double xmax, double ymax, const HitFn& hit) const
{
    if (!Mapped()) return false;
    // A rectangle with a NaN edge contains nothing; that is an empty result, not a failure.
    if (std::isnan(xmin) || std::isnan(ymin) || std::isnan(xmax) || std::isnan(ymax)) return true;
    // The cell size comes from the file and may be zero, negative or infinite. Then no cell range
    // can be computed, so all cells are visited without a margin and the coordinate test alone
    // decides.
    const bool gridUsable = std::isfinite(m_cellSize) && m_cellSize > 0;
    // With size 10 and origin 0, a range of 20 to 30 becomes 18 to 32 and covers cells 1 to 3. The
    // margin also catches float rounding: a point at 19.9999999 lies in cell 1 but reads back as
    // 20.
    const double m = gridUsable ? 0.2 * m_cellSize : 0.0;
    const double x0 = xmin - m, y0 = ymin - m, x1 = xmax + m, y1 = ymax + m;
    int32_t ixLo = std::numeric_limits<int32_t>::min(), ixHi = std::numeric_limits<int32_t>::max();
    int32_t iyLo = ixLo, iyHi = ixHi;
    if (gridUsable) {
        ixLo = CellOf(x0 - m_originX, m_cellSize);
        ixHi = CellOf(x1 - m_originX, m_cellSize);
        iyLo = CellOf(y0 - m_originY, m_cellSize);
        iyHi = CellOf(y1 - m_originY, m_cellSize);
    }
    const size_t recordSize = 8 + static_cast<size_t>(m_dataSize);
    auto lower = [this](int32_t ix, int32_t iy) {
        return std::lower_bound(m_lookup.begin(), m_lookup.end(), std::pair{ix, iy},
                                [](const DirEntry& d, const std::pair<int32_t, int32_t>& k) {
                                    return d.ix < k.first || (d.ix == k.first && d.iy < k.second);
                                });
    };
    // Only cells present in the directory are visited, so a huge rectangle
    // costs no more than the directory.
    auto it = lower(ixLo, iyLo);
    // Jumps over cells outside the iy range. For ix 1 to 3 and iy 5 to 6 with cells (1,5), (1,9),
    // (3,4), (3,6): the first is read, (1,9) leads to the search for (2,5), which lands on (3,4),
    // and that leads on to (3,6).
    while (it != m_lookup.end() && it->ix <= ixHi) {
        if (it->iy < iyLo) {
            it = lower(it->ix, iyLo);
            continue;
        }
        if (it->iy > iyHi) {
            // No column can follow the largest index, and adding 1 to it would overflow.
            if (it->ix == std::numeric_limits<int32_t>::max()) break;
            it = lower(it->ix + 1, iyLo);
            continue;
        }
        const uint8_t* r = m_view + it->offset;
        for (uint32_t k = 0; k < it->count; ++k, r += recordSize) {
            const double x = m_originX + static_cast<double>(Get<float>(r));
            const double y = m_originY + static_cast<double>(Get<float>(r + 4));
            // A visited cell may reach beyond the rectangle, so each point is tested, edges
            // included. The record pointer leads into the mapping and may be unaligned; a receiver
            // that needs the bytes after Close has to copy them.
            if (x0 <= x && x <= x1 && y0 <= y && y <= y1) hit(x, y, r + 8, m_dataSize);
        }
        ++it;
    }
    return true;
}

}  // namespace qzndx
