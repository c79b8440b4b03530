#include "AnnotationGrid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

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

void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    // An empty text leaves out its length too: readers of the stored
    // records rely on that.
    if (text.empty()) return;
    Put<int32_t>(out, static_cast<int32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

struct Numbers {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, h = 0, v6 = 0;
    unsigned u[5] = {0, 0, 0, 0, 0};
    double v12 = 1.0;
    int count = 0;
};

// The number line as "%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf" reads it.
// Plain decimal fields (the usual case) are converted here; anything a
// plain field does not cover (a sign "+", hexadecimal, inf/nan, a field
// glued to other text, a value out of range, a negative count) goes to the
// scanner for the whole line so the result stays exactly the same.
Numbers ParseScanned(const char* line)
{
    Numbers n;
    n.count = std::sscanf(line, "%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf", &n.x1, &n.y1, &n.x2, &n.y2, &n.h,
                          &n.v6, &n.u[0], &n.u[1], &n.u[2], &n.u[3], &n.u[4], &n.v12);
    if (n.count == 11) n.v12 = 1.0;
    return n;
}

inline bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

Numbers Parse(const std::string& text)
{
    // The scanner stops at the first NUL byte: so does this.
    const char* p = text.c_str();
    const char* const end = p + std::strlen(p);
    Numbers n;
    double* const reals[] = {&n.x1, &n.y1, &n.x2, &n.y2, &n.h, &n.v6};
    for (int field = 0; field < 12; ++field) {
        while (p < end && Space(*p)) ++p;
        if (p == end) {
            // The line ended: the fields read so far, or none at all.
            n.count = field == 0 ? -1 : field;
            if (n.count == 11) n.v12 = 1.0;
            return n;
        }
        std::from_chars_result r;
        if (field >= 6 && field < 11) {
            if (*p < '0' || *p > '9') return ParseScanned(text.c_str());
            r = std::from_chars(p, end, n.u[field - 6]);
        } else {
            // After a minus sign only a digit or a point: the scanner's
            // "-inf" and "-nan" forms are its own.
            const char* q = *p == '-' ? p + 1 : p;
            if (q == end || !((*q >= '0' && *q <= '9') || *q == '.')) return ParseScanned(text.c_str());
            double& v = field < 6 ? *reals[field] : n.v12;
            r = std::from_chars(p, end, v, std::chars_format::general);
        }
        if (r.ec != std::errc() || (r.ptr < end && !Space(*r.ptr))) return ParseScanned(text.c_str());
        p = r.ptr;
    }
    n.count = 12;
    return n;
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
    m_File = path ? std::fopen(path, "rb") : nullptr;
    return m_File != nullptr;
}

void CAnnotationFile::Close()
{
    if (m_File) std::fclose(m_File);
    m_File = nullptr;
    m_Pos = m_Len = 0;
}

void CAnnotationFile::Rewind()
{
    if (m_File) std::rewind(m_File);
    m_Pos = m_Len = 0;
}

bool CAnnotationFile::Fill()
{
    if (m_Buffer.empty()) m_Buffer.resize(1 << 16);
    m_Pos = 0;
    // A read error ends the file as its end would.
    m_Len = std::fread(m_Buffer.data(), 1, m_Buffer.size(), m_File);
    return m_Len > 0;
}

bool CAnnotationFile::ReadLine(std::string& line)
{
    line.clear();
    if (!m_File) return false;
    bool any = false, ended = false;
    for (;;) {
        if (m_Pos == m_Len && !Fill()) break;
        any = true;
        const char* begin = m_Buffer.data() + m_Pos;
        const size_t avail = m_Len - m_Pos;
        const char* feed = static_cast<const char*>(std::memchr(begin, '\n', avail));
        const size_t take = feed ? static_cast<size_t>(feed - begin) : avail;
        // At most one character past the longest line is kept, as the cut
        // below needs; the rest is skipped.
        const size_t room = kMaxLine + 1 - std::min(line.size(), kMaxLine + 1);
        line.append(begin, std::min(take, room));
        m_Pos += take + (feed ? 1 : 0);
        if (feed) {
            ended = true;
            break;
        }
    }
    if (!any) return false;
    if (ended && !line.empty() && line.back() == '\r' && line.size() <= kMaxLine + 1) line.pop_back();
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    return true;
}

bool CAnnotationFile::ReadThree(std::string& text, std::string& numbers, std::string& text2)
{
    return ReadLine(text) && ReadLine(numbers) && ReadLine(text2);
}

bool CAnnotationFile::ReadExtent(AnnotationExtent& extent, int& numbersRead)
{
    if (!ReadThree(m_Text, m_Numbers, m_Text2)) return false;
    const Numbers n = Parse(m_Numbers);
    numbersRead = n.count < 0 ? 0 : n.count;
    extent = numbersRead >= 11 ? AnnotationExtentOf(n.x1, n.y1, n.x2, n.y2, n.h) : AnnotationExtent();
    return true;
}

bool CAnnotationFile::ReadRecord(AnnotationExtent& extent, std::vector<uint8_t>& record)
{
    if (!ReadThree(m_Text, m_Numbers, m_Text2)) return false;
    const std::string& text = m_Text;
    const std::string& text2 = m_Text2;
    const Numbers n = Parse(m_Numbers);
    if (n.count < 11) return false;
    extent = AnnotationExtentOf(n.x1, n.y1, n.x2, n.y2, n.h);
    PutText(record, text);
    for (double v : {n.x1, n.y1, n.x2, n.y2, n.h, n.v6}) Put(record, v);
    for (unsigned u : n.u) Put<uint32_t>(record, u);
    Put(record, n.v12);
    PutText(record, text2);
    return true;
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

void CAnnotationGrid::Add(const AnnotationExtent& e, const std::vector<uint8_t>& record)
{
    // The touched columns and rows form one range each: a cell's edges grow
    // with its index.
    const double size = m_dSize;
    auto range = [size](const std::vector<double>& starts, double lo, double hi) {
        const size_t first = static_cast<size_t>(
            std::lower_bound(starts.begin(), starts.end(), lo, [size](double s, double v) { return s + size < v; }) -
            starts.begin());
        const size_t last = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), hi) - starts.begin());
        return std::pair{first, last};
    };
    const auto [c0, c1] = range(m_Left, e.xmin, e.xmax);
    const auto [r0, r1] = range(m_Bottom, e.ymin, e.ymax);
    const size_t rows = m_Bottom.size();
    for (size_t c = c0; c < c1; ++c)
        for (size_t r = r0; r < r1; ++r) {
            Cell& cell = m_Cells[c * rows + r];
            cell.bytes.insert(cell.bytes.end(), record.begin(), record.end());
            ++cell.records;
        }
}
