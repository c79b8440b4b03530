#include "AnnotationGrid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

namespace {

long long g_CellLimit = 4000000;

template <class T>
void Put(std::vector<uint8_t>& out, T value)
{
    // The stored records are little-endian, as this host.
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void PutText(std::vector<uint8_t>& out, const char* text, size_t length)
{
    // An empty text leaves out its length too: readers of the stored
    // records rely on that.
    if (length == 0) return;
    Put<int32_t>(out, static_cast<int32_t>(length));
    out.insert(out.end(), text, text + length);
}

using Entry = CAnnotationFile::Entry;

// The number line as "%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf" reads it.
// Plain decimal fields (the usual case) are converted here; anything a
// plain field does not cover (a sign "+", hexadecimal, inf/nan, a field
// glued to other text, a value out of range, a negative count) goes to the
// scanner for the whole line so the result stays exactly the same.
void ParseScanned(const char* begin, const char* end, Entry& n)
{
    const std::string line(begin, end);
    n.x1 = n.y1 = n.x2 = n.y2 = n.h = n.v6 = 0;
    n.v12 = 1.0;
    unsigned u[5] = {0, 0, 0, 0, 0};
    n.count = std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf", &n.x1, &n.y1, &n.x2, &n.y2,
                          &n.h, &n.v6, &u[0], &u[1], &u[2], &u[3], &u[4], &n.v12);
    for (int i = 0; i < 5; ++i) n.u[i] = u[i];
    if (n.count == 11) n.v12 = 1.0;
}

inline bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The values of the number line [line, line + length) into n.
void Parse(const char* line, size_t length, Entry& n)
{
    // The scanner stops at the first NUL byte: so does this.
    const char* p = line;
    const char* const nul = static_cast<const char*>(std::memchr(line, 0, length));
    const char* const end = nul ? nul : line + length;
    double* const reals[] = {&n.x1, &n.y1, &n.x2, &n.y2, &n.h, &n.v6};
    for (int field = 0; field < 12; ++field) {
        while (p < end && Space(*p)) ++p;
        if (p == end) {
            // The line ended: the fields read so far, or none at all.
            n.count = field == 0 ? -1 : field;
            if (n.count == 11) n.v12 = 1.0;
            return;
        }
        std::from_chars_result r;
        if (field >= 6 && field < 11) {
            if (*p < '0' || *p > '9') return ParseScanned(line, end, n);
            r = std::from_chars(p, end, n.u[field - 6]);
        } else {
            // After a minus sign only a digit or a point: the scanner's
            // "-inf" and "-nan" forms are its own.
            const char* q = *p == '-' ? p + 1 : p;
            if (q == end || !((*q >= '0' && *q <= '9') || *q == '.')) return ParseScanned(line, end, n);
            double& v = field < 6 ? *reals[field] : n.v12;
            r = std::from_chars(p, end, v, std::chars_format::general);
        }
        if (r.ec != std::errc() || (r.ptr < end && !Space(*r.ptr))) return ParseScanned(line, end, n);
        p = r.ptr;
    }
    n.count = 12;
}

}  // namespace

void SetAnnotationCellLimit(long long cells)
{
    g_CellLimit = cells;
}

long long AnnotationCellLimit()
{
    return g_CellLimit;
}

AnnotationExtent AnnotationExtentOf(double x1, double y1, double x2, double y2, double h)
{
    const double a = std::atan2(y2 - y1, x2 - x1) + M_PI / 2;
    const double c = std::cos(a), s = std::sin(a);
    AnnotationExtent e;
    for (double k : {-2.0 / 3.0 * h, h})
        for (const auto& [x, y] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
            const double px = x + k * c, py = y + k * s;
            e.xmin = std::min(e.xmin, px);
            e.xmax = std::max(e.xmax, px);
            e.ymin = std::min(e.ymin, py);
            e.ymax = std::max(e.ymax, py);
        }
    // No size: the rectangle of the two ends themselves.
    if (h == 0) {
        e.xmin = std::min(x1, x2), e.xmax = std::max(x1, x2);
        e.ymin = std::min(y1, y2), e.ymax = std::max(y1, y2);
    }
    return e;
}

bool CAnnotationFile::Open(const char* path)
{
    Close();
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    m_Open = true;
    // The size, when the file tells it, spares the regrowing; the reads go
    // on to the end either way.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0) m_Data.reserve(static_cast<size_t>(size) + 1);
        std::rewind(f);
    }
    // The buffer grows only once full: a file of the told size is read
    // into the place reserved for it, and its end found by a read that
    // gets nothing, without moving what was read to a larger buffer.
    size_t length = 0;
    for (;;) {
        if (m_Data.size() == length) m_Data.resize(std::max(m_Data.capacity(), length + (1 << 16)));
        const size_t got = std::fread(m_Data.data() + length, 1, m_Data.size() - length, f);
        // A read error ends the file as its end would.
        if (got == 0) break;
        length += got;
    }
    m_Data.resize(length);
    std::fclose(f);
    // A record per three lines: its place is taken at once rather than by
    // regrowing the list as it fills.
    m_Entries.reserve(static_cast<size_t>(std::count(m_Data.begin(), m_Data.end(), '\n')) / 3 + 1);
    return true;
}

void CAnnotationFile::Close()
{
    m_Open = false;
    m_Data.clear();
    m_Data.shrink_to_fit();
    m_Entries.clear();
    m_Entries.shrink_to_fit();
    m_Next = m_LinePos = 0;
    m_Complete = false;
}

void CAnnotationFile::Rewind()
{
    m_Next = 0;
    m_LinePos = 0;
}

bool CAnnotationFile::NextLine(size_t& pos, size_t& start, size_t& length) const
{
    const size_t size = m_Data.size();
    if (pos >= size) return false;
    const char* begin = m_Data.data() + pos;
    const char* feed = static_cast<const char*>(std::memchr(begin, '\n', size - pos));
    size_t n = feed ? static_cast<size_t>(feed - begin) : size - pos;
    start = pos;
    pos += n + (feed ? 1 : 0);
    // Only a real line end goes: a carriage return before a line feed.
    if (feed && n > 0 && begin[n - 1] == '\r') --n;
    length = std::min(n, kMaxLine);
    return true;
}

bool CAnnotationFile::ReadLine(std::string& line)
{
    line.clear();
    size_t start = 0, length = 0;
    if (!NextLine(m_LinePos, start, length)) return false;
    line.assign(m_Data.data() + start, length);
    return true;
}

void CAnnotationFile::ParseAll()
{
    // The records' lines are found in order (cheap: a search for each line
    // feed); their number lines, the costly part, are read by several
    // workers at once, each over its own stretch of the records.
    std::vector<std::pair<size_t, size_t>> numberLines;
    size_t pos = 0;
    for (;;) {
        size_t numbers = 0, numbersLength = 0, textLength = 0, text2Length = 0;
        Entry e;
        // Lines are at most kMaxLine long.
        if (!NextLine(pos, e.text, textLength) || !NextLine(pos, numbers, numbersLength) ||
            !NextLine(pos, e.text2, text2Length))
            break;
        e.textLength = static_cast<uint16_t>(textLength);
        e.text2Length = static_cast<uint16_t>(text2Length);
        m_Entries.push_back(e);
        numberLines.emplace_back(numbers, numbersLength);
    }
    auto read = [this, &numberLines](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            Entry& e = m_Entries[i];
            Parse(m_Data.data() + numberLines[i].first, numberLines[i].second, e);
            if (e.count >= 11) e.extent = AnnotationExtentOf(e.x1, e.y1, e.x2, e.y2, e.h);
        }
    };
    const size_t n = m_Entries.size();
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::max<size_t>(1, std::min({n / kRecordsPerWorker, size_t{8}, cores}));
    std::vector<std::future<void>> parts;
    for (size_t w = 1; w < workers; ++w)
        parts.push_back(std::async(std::launch::async, read, n * w / workers, n * (w + 1) / workers));
    read(0, n / workers);
    for (auto& part : parts) part.get();
    m_Complete = true;
}

const CAnnotationFile::Entry* CAnnotationFile::Next()
{
    if (m_Next >= m_Entries.size() && !m_Complete && m_Open) ParseAll();
    return m_Next < m_Entries.size() ? &m_Entries[m_Next++] : nullptr;
}

bool CAnnotationFile::ReadExtent(AnnotationExtent& extent, int& numbersRead)
{
    const Entry* e = Next();
    if (!e) return false;
    numbersRead = e->count < 0 ? 0 : e->count;
    extent = e->extent;
    return true;
}

bool CAnnotationFile::ReadRecord(AnnotationExtent& extent, std::vector<uint8_t>& record)
{
    const Entry* e = Next();
    if (!e || e->count < 11) return false;
    extent = e->extent;
    AppendRecord(*e, record);
    return true;
}

void CAnnotationFile::AppendRecord(const Entry& e, std::vector<uint8_t>& record) const
{
    PutText(record, m_Data.data() + e.text, e.textLength);
    for (double v : {e.x1, e.y1, e.x2, e.y2, e.h, e.v6}) Put(record, v);
    for (uint32_t u : e.u) Put<uint32_t>(record, u);
    Put(record, e.v12);
    PutText(record, m_Data.data() + e.text2, e.text2Length);
}

size_t CAnnotationFile::RecordSize(const Entry& e)
{
    auto text = [](size_t length) { return length ? sizeof(int32_t) + length : 0; };
    return text(e.textLength) + 6 * sizeof(double) + 5 * sizeof(uint32_t) + sizeof(double) + text(e.text2Length);
}

CAnnotationFile::Records CAnnotationFile::TakeRecords()
{
    if (m_Next >= m_Entries.size() && !m_Complete && m_Open) ParseAll();
    const size_t from = std::min(m_Next, m_Entries.size());
    size_t to = from;
    while (to < m_Entries.size() && m_Entries[to].count >= 11) ++to;
    // The refused record is read, as ReadRecord reads it.
    m_Next = to < m_Entries.size() ? to + 1 : to;
    return {to > from ? m_Entries.data() + from : nullptr, to - from};
}

bool CAnnotationGrid::Build(const AnnotationExtent& total, double cellSize, long long maxCells)
{
    m_Left.clear(), m_Bottom.clear(), m_Cells.clear();
    m_dSize = cellSize;
    if (!(cellSize > 0)) return false;
    // The edges come from the same running sums as a walk over the extent.
    for (double x = total.xmin; x < total.xmax; x += cellSize) {
        m_Left.push_back(x);
        if (static_cast<long long>(m_Left.size()) > maxCells) return false;
        if (x + cellSize == x) return false;  // a step too small to advance
    }
    for (double y = total.ymin; y < total.ymax; y += cellSize) {
        m_Bottom.push_back(y);
        if (static_cast<long long>(m_Bottom.size()) > maxCells) return false;
        if (y + cellSize == y) return false;
    }
    if (static_cast<long double>(m_Left.size()) * m_Bottom.size() > maxCells) return false;
    m_Cells.reserve(m_Left.size() * m_Bottom.size());
    for (double x : m_Left)
        for (double y : m_Bottom) m_Cells.push_back({x, y, x + cellSize, y + cellSize, {}, 0});
    return true;
}

CAnnotationGrid::Span CAnnotationGrid::SpanOf(const AnnotationExtent& e) const
{
    // The touched columns and rows form one range each: a cell's edges grow
    // with its index.
    const double size = m_dSize;
    auto range = [size](const std::vector<double>& starts, double lo, double hi) {
        const size_t first = static_cast<size_t>(
            std::lower_bound(starts.begin(), starts.end(), lo, [size](double s, double v) { return s + size < v; }) -
            starts.begin());
        const size_t last = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), hi) - starts.begin());
        return std::pair{first, std::max(first, last)};
    };
    const auto [c0, c1] = range(m_Left, e.xmin, e.xmax);
    const auto [r0, r1] = range(m_Bottom, e.ymin, e.ymax);
    return {c0, c1, r0, r1};
}

void CAnnotationGrid::Add(const AnnotationExtent& e, const std::vector<uint8_t>& record)
{
    const Span s = SpanOf(e);
    const size_t rows = m_Bottom.size();
    for (size_t c = s.c0; c < s.c1; ++c)
        for (size_t r = s.r0; r < s.r1; ++r) {
            Cell& cell = m_Cells[c * rows + r];
            cell.bytes.insert(cell.bytes.end(), record.begin(), record.end());
            ++cell.records;
        }
}

long CAnnotationGrid::AddRecords(CAnnotationFile& file)
{
    const CAnnotationFile::Records records = file.TakeRecords();
    const size_t n = records.count;
    if (n == 0 || m_Cells.empty()) return static_cast<long>(n);
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::max<size_t>(1, std::min({n / kRecordsPerThread, size_t{8}, cores}));
    // Each record's cells, found once.
    std::vector<Span> spans(n);
    auto findSpans = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) spans[i] = SpanOf(records.first[i].extent);
    };
    // Each thread fills the cells [k0, k1) of the column-major order: it
    // walks every record in file order and appends those touching its
    // cells, each cell's room made first, so every cell gets what the
    // record-by-record walk gives it.
    const size_t rows = m_Bottom.size(), cells = m_Cells.size();
    auto fill = [&](size_t k0, size_t k1) {
        // The touched cells of one record among [k0, k1): per column, the
        // rows' run clipped to them.
        auto each = [&](const Span& s, auto&& visit) {
            for (size_t c = s.c0; c < s.c1; ++c) {
                const size_t a = std::max(c * rows + s.r0, k0), b = std::min(c * rows + s.r1, k1);
                for (size_t k = a; k < b; ++k) visit(m_Cells[k]);
            }
        };
        std::vector<size_t> room(k1 - k0, 0);
        for (size_t i = 0; i < n; ++i) {
            const size_t size = CAnnotationFile::RecordSize(records.first[i]);
            each(spans[i], [&](Cell& cell) { room[static_cast<size_t>(&cell - m_Cells.data()) - k0] += size; });
        }
        for (size_t k = k0; k < k1; ++k)
            if (room[k - k0]) m_Cells[k].bytes.reserve(m_Cells[k].bytes.size() + room[k - k0]);
        // Each record's bytes are made once, in a buffer of the thread's,
        // for all the cells it touches.
        std::vector<uint8_t> record;
        record.reserve(1024);
        for (size_t i = 0; i < n; ++i) {
            bool made = false;
            each(spans[i], [&](Cell& cell) {
                if (!made) {
                    record.clear();
                    file.AppendRecord(records.first[i], record);
                    made = true;
                }
                cell.bytes.insert(cell.bytes.end(), record.begin(), record.end());
                ++cell.records;
            });
        }
    };
    if (threads == 1) {
        findSpans(0, n);
        fill(0, cells);
        return static_cast<long>(n);
    }
    std::vector<std::future<void>> work;
    for (size_t t = 0; t < threads; ++t)
        work.push_back(std::async(std::launch::async, findSpans, n * t / threads, n * (t + 1) / threads));
    for (auto& w : work) w.get();
    work.clear();
    for (size_t t = 0; t < threads; ++t)
        work.push_back(std::async(std::launch::async, fill, cells * t / threads, cells * (t + 1) / threads));
    for (auto& w : work) w.get();
    return static_cast<long>(n);
}
