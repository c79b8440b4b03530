/*
 * Converts feature geometry to and from shape record bytes, and derives extents, lengths and areas
 * along the way. The shape code comes first in the bytes and settles everything after it: its
 * family fixes the header and part table, and two further lookups say whether Z and M sections
 * follow. The encoder checks its arrays before writing; the decoder checks counts against the size
 * before allocating. The prefix function repeats the decoder's checks without the coordinates, so
 * a change to the layout or to a check must be made in all of them together.
 */
#include "GeoDatabaseBlob.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

enum class Family { None, Point, MultiPoint, Line, Polygon };

// None is how the encoder and the readers recognise a code they must refuse, so a new code has to
// be added here as well as to the Z and M lookups.
Family FamilyOf(int32_t code)
{
    switch (code) {
    case 1: case 9: case 11: case 21: return Family::Point;
    case 8: case 20: case 18: case 28: return Family::MultiPoint;
    case 3: case 10: case 13: case 23: return Family::Line;
    case 5: case 19: case 15: case 25: return Family::Polygon;
    default: return Family::None;
    }
}

// Little-endian writer into a buffer that starts at 1 KiB and grows.
class Writer {
public:
    // Holds a reference, so the vector must outlive the writer; whatever it held before is
    // discarded.
    explicit Writer(std::vector<unsigned char>& out) : m_out(out) { m_out.clear(); m_out.reserve(1024); }
    void Int(int32_t v)
    {
        uint32_t u = static_cast<uint32_t>(v);
        // Shifting the value, rather than copying its memory, gives the same byte order on any
        // host: 258 becomes 02 01 00 00.
        for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    void Double(double d)
    {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }

private:
    std::vector<unsigned char>& m_out;
};

// Bounds-checked little-endian cursor over bytes it does not own. A read that fails changes
// neither the position nor the output, and the position never passes the end, so Left cannot wrap
// around.
class Reader {
public:
    Reader(const unsigned char* p, size_t n) : m_p(p), m_n(n) {}
    size_t Left() const { return m_n - m_at; }
    bool Int(int32_t& v)
    {
        if (Left() < 4) return false;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(m_p[m_at + i]) << (8 * i);
        m_at += 4;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool Double(double& d)
    {
        if (Left() < 8) return false;
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(m_p[m_at + i]) << (8 * i);
        m_at += 8;
        std::memcpy(&d, &u, 8);
        return true;
    }

private:
    const unsigned char* m_p;
    size_t m_n;
    size_t m_at = 0;
};

// With no values the result stays inverted, lo at 1e38 and hi at -1e38. The two tests are
// independent because the first value normally has to set both ends. A NaN fails both and is
// skipped.
void Range(const CArray<double>& v, int count, double& lo, double& hi)
{
    lo = 1e38;
    hi = -1e38;
    for (int i = 0; i < count; ++i) {
        if (v[i] < lo) lo = v[i];
        if (v[i] > hi) hi = v[i];
    }
}

}  // namespace

bool GeoDatabaseBlobCodeIsKnown(int32_t code) { return FamilyOf(code) != Family::None; }

// Codes 11, 13, 15 and 18 are listed here and in the M lookup, so they carry both sections, Z
// before M.
bool GeoDatabaseBlobCodeHasZ(int32_t code)
{
    switch (code) {
    case 9: case 11: case 20: case 18: case 10: case 13: case 19: case 15: return true;
    default: return false;
    }
}

bool GeoDatabaseBlobCodeHasM(int32_t code)
{
    switch (code) {
    case 11: case 21: case 18: case 28: case 13: case 23: case 15: case 25: return true;
    default: return false;
    }
}

double GeoDatabaseLineLength(const CUIntArray& partSizes, const CArray<double>& X, const CArray<double>& Y)
{
    double total = 0;
    long start = 0;
    const long have = std::min(X.GetSize(), Y.GetSize());
    for (int p = 0; p < partSizes.GetSize(); ++p) {
        // The end is clamped to the coordinates present, so part sizes that promise too many
        // points do not read past the arrays.
        const long end = std::min<long>(start + static_cast<long>(partSizes[p]), have);
        // Starting at the second point of a part keeps the gap between parts out of the sum: with
        // sizes 5 and 4, the step from point 4 to point 5 is not measured.
        for (long i = start + 1; i < end; ++i) total += std::hypot(X[i] - X[i - 1], Y[i] - Y[i - 1]);
        start += static_cast<long>(partSizes[p]);
    }
    return total;
}

double GeoDatabasePolygonArea(const CUIntArray& partSizes, const CArray<double>& X, const CArray<double>& Y)
{
    double total = 0;
    long start = 0;
    const long have = std::min(X.GetSize(), Y.GetSize());
    for (int p = 0; p < partSizes.GetSize(); ++p) {
        const long end = std::min<long>(start + static_cast<long>(partSizes[p]), have);
        double sum = 0;
        // Adds the signed area between each segment and the x axis; the sum is the ring's area
        // when its last point repeats the first. For the square (0,0), (0,20), (20,20), (20,0),
        // (0,0) only the top edge counts: 20 * 40 / 2 = 400.
        for (long i = start + 1; i < end; ++i) sum += (X[i] - X[i - 1]) * (Y[i] + Y[i - 1]) / 2.0;
        // Position alone makes a ring a hole: a second ring of area 2 inside that square leaves
        // 398.
        total += p == 0 ? std::fabs(sum) : -std::fabs(sum);
        start += static_cast<long>(partSizes[p]);
    }
    return total;
}

bool GeoDatabaseEncodeBlob(EnumShapeType code, const CUIntArray& partSizes, const CArray<double>& X,
                           const CArray<double>& Y, const CArray<double>& Z, const CArray<double>& M,
                           std::vector<unsigned char>& blob, GeoDatabaseBlobMeasures* measures)
{
    blob.clear();
    const Family family = FamilyOf(code);
    const bool hasZ = GeoDatabaseBlobCodeHasZ(code), hasM = GeoDatabaseBlobCodeHasM(code);
    if (family == Family::None) return false;

    // How many points the blob holds; every array the code asks for must
    // hold at least that many values.
    long n = 0;
    // A point ignores partSizes and uses only the first value of each array.
    if (family == Family::Point) {
        n = 1;
    } else if (family == Family::MultiPoint) {
        n = X.GetSize();
    } else {
        for (int p = 0; p < partSizes.GetSize(); ++p) n += static_cast<long>(partSizes[p]);
    }
    // The count is stored as a signed 32-bit integer, so a larger one could not be written.
    if (n > INT32_MAX) return false;
    if (X.GetSize() < n || Y.GetSize() < n) return false;
    // The separate test for an empty array matters when n is 0: a Z code is then still refused if
    // Z holds nothing.
    if (hasZ && (Z.GetSize() == 0 || Z.GetSize() < n)) return false;
    if (hasM && (M.GetSize() == 0 || M.GetSize() < n)) return false;

    GeoDatabaseBlobMeasures m;
    Range(X, X.GetSize(), m.xmin, m.xmax);
    Range(Y, Y.GetSize(), m.ymin, m.ymax);
    Range(Z, Z.GetSize(), m.zmin, m.zmax);
    Range(M, M.GetSize(), m.mmin, m.mmax);

    Writer w(blob);
    w.Int(code);
    if (family == Family::Point) {
        w.Double(X[0]);
        w.Double(Y[0]);
        if (hasZ) w.Double(Z[0]);
        if (hasM) w.Double(M[0]);
    } else {
        w.Double(m.xmin);
        w.Double(m.ymin);
        w.Double(m.xmax);
        w.Double(m.ymax);
        if (family != Family::MultiPoint) {
            w.Int(partSizes.GetSize());
            w.Int(static_cast<int32_t>(n));
            long start = 0;
            for (int p = 0; p < partSizes.GetSize(); ++p) {
                // The table stores the index of each part's first point, not its size: sizes 5 and
                // 4 are written as 0 and 5.
                w.Int(static_cast<int32_t>(start));
                start += static_cast<long>(partSizes[p]);
            }
            m.length = GeoDatabaseLineLength(partSizes, X, Y);
            if (family == Family::Polygon) m.area = GeoDatabasePolygonArea(partSizes, X, Y);
        } else {
            w.Int(static_cast<int32_t>(n));
        }
        // X and Y are interleaved, while Z and M each follow as a block led by its range. For code
        // 15 with 2 parts and 9 points that makes 44 + 8 + 144 + 88 + 88 = 372 bytes.
        for (long i = 0; i < n; ++i) {
            w.Double(X[i]);
            w.Double(Y[i]);
        }
        if (hasZ) {
            w.Double(m.zmin);
            w.Double(m.zmax);
            for (long i = 0; i < n; ++i) w.Double(Z[i]);
        }
        if (hasM) {
            w.Double(m.mmin);
            w.Double(m.mmax);
            for (long i = 0; i < n; ++i) w.Double(M[i]);
        }
    }
    if (measures) *measures = m;
    return true;
}

bool GeoDatabaseBlobExtent(const unsigned char* blob, size_t size, double& xmin, double& ymin, double& xmax,
                           double& ymax)
{
    // A null blob counts as zero bytes, so the first read fails whatever size was passed.
    Reader r(blob, blob ? size : 0);
    int32_t code = 0;
    if (!r.Int(code)) return false;
    const Family family = FamilyOf(code);
    if (family == Family::None) return false;
    if (family == Family::Point) {
        double x, y;
        if (!r.Double(x) || !r.Double(y)) return false;
        xmin = xmax = x;
        ymin = ymax = y;
        return true;
    }
    // All four values are read before the outputs are touched, so a short blob leaves the caller's
    // variables as they were.
    double b[4];
    for (double& v : b)
        if (!r.Double(v)) return false;
    xmin = b[0];
    ymin = b[1];
    xmax = b[2];
    ymax = b[3];
    return true;
}

bool GeoDatabaseDecodeBlob(const unsigned char* blob, size_t size, GeoDatabaseBlobGeometry& g)
{
    // The result is cleared first and filled only by the final move, so a failure at any point
    // leaves an empty geometry, never a partial one.
    g = GeoDatabaseBlobGeometry();
    Reader r(blob, blob ? size : 0);
    int32_t code = 0;
    if (!r.Int(code)) return false;
    const Family family = FamilyOf(code);
    if (family == Family::None) return false;
    const bool hasZ = GeoDatabaseBlobCodeHasZ(code), hasM = GeoDatabaseBlobCodeHasM(code);

    GeoDatabaseBlobGeometry out;
    out.code = static_cast<EnumShapeType>(code);
    if (family == Family::Point) {
        double x, y, z = 0, m = 0;
        if (!r.Double(x) || !r.Double(y)) return false;
        if (hasZ && !r.Double(z)) return false;
        if (hasM && !r.Double(m)) return false;
        out.X.Add(x);
        out.Y.Add(y);
        if (hasZ) out.Z.Add(z);
        if (hasM) out.M.Add(m);
        out.parts.Add(1);
        out.xmin = out.xmax = x;
        out.ymin = out.ymax = y;
        out.zmin = out.zmax = z;
        out.mmin = out.mmax = m;
        g = std::move(out);
        return true;
    }

    if (!r.Double(out.xmin) || !r.Double(out.ymin) || !r.Double(out.xmax) || !r.Double(out.ymax)) return false;
    int32_t p = 0, n = 0;
    if (family != Family::MultiPoint && !r.Int(p)) return false;
    if (!r.Int(n)) return false;
    if (p < 0 || n < 0) return false;
    // Every count is checked against the bytes left before anything is
    // allocated for it.
    const uint64_t perPoint = 16 + (hasZ ? 8 : 0) + (hasM ? 8 : 0);
    // Computed in 64 bits because counts near the 32-bit limit would overflow a narrower product.
    // Once this passes, the reads below cannot run short, which is why their results are not
    // checked. Extra bytes at the end are accepted.
    const uint64_t need = 4ull * static_cast<uint64_t>(p) + perPoint * static_cast<uint64_t>(n) + (hasZ ? 16 : 0) +
                          (hasM ? 16 : 0);
    if (need > r.Left()) return false;
    if (family != Family::MultiPoint) {
        // Parts need points and points need parts.
        if ((p == 0) != (n == 0)) return false;
        int32_t previous = 0;
        for (int32_t i = 0; i < p; ++i) {
            int32_t start = 0;
            r.Int(start);
            // Equal starts are allowed and give a part with no points.
            if ((i == 0 && start != 0) || start < previous || start > n) return false;
            // A part's size is known only when the next start is read, so the last part is added
            // after the loop. Starts 0 and 5 with 9 points give sizes 5 and 4.
            if (i > 0) out.parts.Add(static_cast<unsigned>(start - previous));
            previous = start;
        }
        if (p > 0) out.parts.Add(static_cast<unsigned>(n - previous));
    } else if (n > 0) {
        out.parts.Add(static_cast<unsigned>(n));
    }
    out.X.SetSize(n);
    out.Y.SetSize(n);
    for (int32_t i = 0; i < n; ++i) {
        r.Double(out.X[i]);
        r.Double(out.Y[i]);
    }
    if (hasZ) {
        r.Double(out.zmin);
        r.Double(out.zmax);
        out.Z.SetSize(n);
        for (int32_t i = 0; i < n; ++i) r.Double(out.Z[i]);
    }
    if (hasM) {
        r.Double(out.mmin);
        r.Double(out.mmax);
        out.M.SetSize(n);
        for (int32_t i = 0; i < n; ++i) r.Double(out.M[i]);
    }
    g = std::move(out);
    return true;
}

int GeoDatabaseBlobPrefixExtent(const unsigned char* prefix, size_t prefixSize, size_t size, double& xmin,
                                double& ymin, double& xmax, double& ymax)
{
    // The same checks as the decoder, in its order, each against the whole
    // size; a value is read only from the bytes at hand.
    if (!prefix) prefixSize = 0;
    // From here on, a test against size can settle the answer as 0, while a shortage in the prefix
    // alone gives -1.
    prefixSize = std::min(prefixSize, size);
    Reader r(prefix, prefixSize);
    int32_t code = 0;
    if (size < 4) return 0;
    if (!r.Int(code)) return -1;
    const Family family = FamilyOf(code);
    if (family == Family::None) return 0;
    const bool hasZ = GeoDatabaseBlobCodeHasZ(code), hasM = GeoDatabaseBlobCodeHasM(code);
    if (family == Family::Point) {
        // Missing Z or M bytes show from the size alone, so they need not be in the prefix.
        if (size - 4 < 16 + (hasZ ? 8u : 0u) + (hasM ? 8u : 0u)) return 0;
        double x, y;
        if (!r.Double(x) || !r.Double(y)) return -1;
        xmin = xmax = x;
        ymin = ymax = y;
        return 1;
    }
    // The code, the box and the counts take 40 bytes for a multipoint and 44 for lines and
    // polygons, which also have a part count.
    const size_t header = 4 + 32 + (family == Family::MultiPoint ? 4 : 8);
    if (size < header) return 0;
    if (prefixSize < header) return -1;
    double b[4];
    for (double& v : b) r.Double(v);
    int32_t p = 0, n = 0;
    if (family != Family::MultiPoint) r.Int(p);
    r.Int(n);
    if (p < 0 || n < 0) return 0;
    const uint64_t perPoint = 16 + (hasZ ? 8 : 0) + (hasM ? 8 : 0);
    const uint64_t need = 4ull * static_cast<uint64_t>(p) + perPoint * static_cast<uint64_t>(n) + (hasZ ? 16 : 0) +
                          (hasM ? 16 : 0);
    // The subtraction cannot wrap, since size was found to be at least header above.
    if (need > size - header) return 0;
    if (family != Family::MultiPoint) {
        if ((p == 0) != (n == 0)) return 0;
        // Only the part starts must be at hand, not the coordinates: a polygon with 2 parts needs
        // a prefix of 44 + 8 = 52 bytes.
        if (r.Left() < 4ull * static_cast<uint64_t>(p)) return -1;
        int32_t previous = 0;
        for (int32_t i = 0; i < p; ++i) {
            int32_t start = 0;
            r.Int(start);
            if ((i == 0 && start != 0) || start < previous || start > n) return 0;
            previous = start;
        }
    }
    // The outputs are set only once every check has passed, so they are unchanged when the result
    // is 0 or -1.
    xmin = b[0];
    ymin = b[1];
    xmax = b[2];
    ymax = b[3];
    return 1;
}
