// Nearest, bilinear and cubic B-spline resampling with a protected key
// colour, and the resize and caller-mapped exports built on it.
#include "Resample.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include "ImageTable.h"
#include "ParallelRows.h"

namespace qzimage {

namespace {

// Channels are held as int so that differences and sums can leave 0..255 without wrapping. The
// three-channel routes leave a at 0.
struct Colour {
    int r = 0, g = 0, b = 0, a = 0;
};

// Sum of the three channel differences, 0 to 765, with alpha left out. For key (255,0,0) the
// colour (250,3,2) gives 5 + 3 + 2 = 10, just too far to count as the key in the tests below.
inline int Distance(const Colour& c, const Colour& key)
{
    return std::abs(c.r - key.r) + std::abs(c.g - key.g) + std::abs(c.b - key.b);
}

inline int ClampIndex(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

inline int ClampByte(double v)
{
    // Written as a negated comparison so that NaN also gives 0 and never reaches the cast. The
    // cast drops the fraction: 254.9 gives 254.
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<int>(v);
}

// ClampByte(std::floor(v)) without the call: the floor is above 0 exactly
// when v is at least 1, and from there it is v cut to a whole number.
inline int RoundByte(double v)
{
    // Callers add 0.5 first, so a sum of 12.5 arrives as 13.0 and gives 13, while 0.3 arrives as
    // 0.8 and gives 0. NaN fails the comparison and gives 0 as well.
    if (!(v >= 1)) return 0;
    return v >= 255 ? 255 : static_cast<int>(v);
}

// Pixel access through the image object's operations (any format, on-demand
// images included) ...
struct ObjectPixels {
    CQzimageObject* o;
    Colour Get3(int x, int y) const
    {
        uint8_t r = 0, g = 0, b = 0;
        o->GetRGB(x, y, &r, &g, &b);
        return {r, g, b, 0};
    }
    Colour Get4(int x, int y) const
    {
        uint8_t r = 0, g = 0, b = 0, a = 0;
        o->GetRGBA(x, y, &r, &g, &b, &a);
        return {r, g, b, a};
    }
    int GetIndex(int x, int y) const { return o->GetIndex(x, y); }
    void Set3(int x, int y, const Colour& c) const { o->SetRGB(x, y, c.r, c.g, c.b); }
    void Set4(int x, int y, const Colour& c) const { o->SetRGBA(x, y, c.r, c.g, c.b, c.a); }
    void SetIndex(int x, int y, int i) const { o->SetIndex(x, y, i); }
};

// ... or straight into the rows of an image held in memory at 8, 24 or 32
// bits, which gives the same values without a call per pixel.
struct MemoryPixels {
    // The pixel bytes lie in the order blue, green, red and, at 32 bits, alpha. At widens to
    // size_t before it multiplies, so a large image does not overflow int: with a stride of 12 and
    // 3 bytes a pixel, (2, 1) lies at 12 + 6 = 18. No accessor checks its coordinates; the engine
    // must pass positions inside the image.
    uint8_t* bits;
    size_t stride;
    size_t bytes;  // per pixel
    const uint8_t* At(int x, int y) const { return bits + size_t(y) * stride + size_t(x) * bytes; }
    uint8_t* At(int x, int y) { return bits + size_t(y) * stride + size_t(x) * bytes; }
    Colour Get3(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return {p[2], p[1], p[0], 0};
    }
    Colour Get4(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return {p[2], p[1], p[0], p[3]};
    }
    int GetIndex(int x, int y) const { return *At(x, y); }
    // Writes three bytes only, so on a 32-bit destination the fourth byte keeps the value it had.
    void Set3(int x, int y, const Colour& c)
    {
        uint8_t* p = At(x, y);
        p[0] = uint8_t(c.b);
        p[1] = uint8_t(c.g);
        p[2] = uint8_t(c.r);
    }
    void Set4(int x, int y, const Colour& c)
    {
        uint8_t* p = At(x, y);
        p[0] = uint8_t(c.b);
        p[1] = uint8_t(c.g);
        p[2] = uint8_t(c.r);
        p[3] = uint8_t(c.a);
    }
    void SetIndex(int x, int y, int i) { *At(x, y) = uint8_t(i); }
};

// Decides whether MemoryPixels may be used. On-demand images are refused even when they have a
// buffer, and go through ObjectPixels instead.
bool InMemory(CQzimageObject* o, int depth)
{
    CQzimageFormat* f = o->GetFormat();
    return f && f->GetBits() && !f->IsOnDemand() && f->GetDepth() == depth;
}

// Call only after InMemory has accepted the object, because the format pointer is not tested again
// here. The depth must be at least 8, or bytes would be 0 and every column would land on the same
// address.
MemoryPixels MemoryOf(CQzimageObject* o)
{
    CQzimageFormat* f = o->GetFormat();
    return {f->GetBits(), size_t(f->GetEffWidth()), size_t(f->GetDepth() / 8)};
}

// The cubic B-spline weight, inlined into the sampling loop.
inline double Weight(double t)
{
    // The weight is non-zero only for t between -2 and 2. At t = 0 it is (8 - 4) / 6 = 2/3 and at
    // t = 1 or -1 it is 1/6, so a sample exactly on a pixel still mixes in its neighbours: mode 2
    // smooths even at scale 1.
    const double a = t + 2, b = t + 1, c = t, d = t - 1;
    const double pa = a > 0 ? a * a * a : 0.0, pb = b > 0 ? b * b * b : 0.0;
    const double pc = c > 0 ? c * c * c : 0.0, pd = d > 0 ? d * d * d : 0.0;
    return (pa - 4 * pb + 6 * pc - 4 * pd) * 0.16666666666666666;
}

// Index copies palette indexes, Three works on colours without alpha, and Four carries alpha
// along. As a template argument it settles the channel choice at compile time instead of per
// pixel.
enum class Path { Index, Three, Four };

// Everything that stays fixed during one call. The engines keep a reference to it and bands on
// other threads read it together, so it must not change once the rows have started.
struct Settings {
    int mode = 0;
    bool keyFlag = false;
    // Set only together with keyFlag, so key is meaningful wherever protect is tested.
    bool protect = false;
    Colour key;
    Colour back;
    // Used by the Index path alone, and stays 255 when the destination palette has no entry equal
    // to back.
    int backIndex = 255;
    int ws = 0, hs = 0, wd = 0, hd = 0;
    const PixelMapping* mapping = nullptr;
    AcceptPixelFn accept = nullptr;
};

// Where one destination column or row samples the source: the whole index,
// the fraction, and the four B-spline weights of its neighbours, or nothing
// (the position lies outside the source).
struct Axis {
    bool inside = false;
    int at = 0;
    double f = 0;
    double w[4] = {0, 0, 0, 0};
};

// The mapped position along one axis as Row takes it, and its weights:
// columns weigh fx - (i - 1), rows (i - 1) - fy.
template <Path P> Axis MakeAxis(const Settings& s, double v, int size, bool column)
{
    Axis a;
    // The cast below truncates towards zero, so -0.25 would become column 0. Taking 1 off first
    // gives -1.25, which truncates to -1 and is outside. On the other paths and modes -0.25 stays
    // inside, at index 0 with fraction -0.25. Row repeats this step for mappings that are not
    // separable, and the two must agree.
    if (P == Path::Three && s.mode == 2 && v < 0) v -= 1;
    // Converting a double beyond the range of int is undefined, so the test has to come before the
    // cast. NaN fails both comparisons and is left outside too.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return a;
    a.at = static_cast<int>(v);
    if (a.at < 0 || a.at >= size) return a;
    a.inside = true;
    a.f = v - a.at;
    // The spline is symmetric, so the two signs differ only in rounding. They match those in the
    // per-pixel branch of Row, which keeps both branches to the same arithmetic.
    if (s.mode == 2)
        for (int i = 0; i < 4; ++i) a.w[i] = column ? Weight(a.f - (i - 1)) : Weight((i - 1) - a.f);
    return a;
}

template <Path P, class Src, class Dst> class Engine {
public:
    Engine(const Settings& s, Src src, Dst dst) : m_s(s), m_src(src), m_dst(dst)
    {
        // The table replaces a mapping call per pixel with one per column here and one per row in
        // Row. An acceptance test rules it out, because refused pixels are then handled one at a
        // time.
        if (s.mapping->separable && !s.accept) {
            m_columns.resize(size_t(s.wd));
            for (int x = 0; x < s.wd; ++x) {
                double sx = 0, sy = 0;
                s.mapping->fn(s.mapping->ctx, double(x), 0.0, &sx, &sy);
                m_columns[size_t(x)] = MakeAxis<P>(s, sx, s.ws, true);
            }
        }
    }

    void Rows(int first, int last)
    {
        for (int y = first; y < last; ++y) Row(y);
    }

    void Row(int y)
    {
        const Settings& s = m_s;
        // ResampleImage turns away widths of 0 or less, so an empty table can only mean that the
        // mapping is not separable or that an acceptance test is present.
        if (!m_columns.empty()) {
            double sx = 0, sy = 0;
            s.mapping->fn(s.mapping->ctx, 0.0, double(y), &sx, &sy);
            const Axis row = MakeAxis<P>(s, sy, s.hs, false);
            for (int x = 0; x < s.wd; ++x) {
                const Axis& column = m_columns[size_t(x)];
                if (!row.inside || !column.inside) {
                    Background(x, y);
                    continue;
                }
                switch (s.mode) {
                case 0: Nearest(x, y, column.at, row.at); break;
                case 1: Bilinear(x, y, column.at, row.at, column.f, row.f); break;
                default: BSpline(x, y, column.at, row.at, column.w, row.w); break;
                }
            }
            return;
        }
        for (int x = 0; x < s.wd; ++x) {
            // The test gets the destination position and comes before the mapping, so the mapping
            // is not called for refused pixels.
            if (s.accept && !s.accept(x, y)) {
                Background(x, y);
                continue;
            }
            // Both start at 0, so a mapping that writes nothing samples the first source pixel
            // rather than an undefined position.
            double sx = 0, sy = 0;
            s.mapping->fn(s.mapping->ctx, double(x), double(y), &sx, &sy);
            if (P == Path::Three && s.mode == 2) {
                if (sx < 0) sx -= 1;
                if (sy < 0) sy -= 1;
            }
            // Positions beyond any image (or not numbers) are outside too.
            if (!(sx > -2147483648.0 && sx < 2147483648.0 && sy > -2147483648.0 && sy < 2147483648.0)) {
                Background(x, y);
                continue;
            }
            const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
            if (ix < 0 || ix >= s.ws || iy < 0 || iy >= s.hs) {
                Background(x, y);
                continue;
            }
            const double fx = sx - ix, fy = sy - iy;
            switch (s.mode) {
            case 0: Nearest(x, y, ix, iy); break;
            case 1: Bilinear(x, y, ix, iy, fx, fy); break;
            default: {
                double wy[4], wx[4];
                for (int i = 0; i < 4; ++i) {
                    wy[i] = Weight((i - 1) - fy);
                    wx[i] = Weight(fx - (i - 1));
                }
                BSpline(x, y, ix, iy, wx, wy);
                break;
            }
            }
        }
    }

private:
    Colour Get(int x, int y) const
    {
        if constexpr (P == Path::Four) return m_src.Get4(x, y);
        else return m_src.Get3(x, y);
    }
    void Set(int x, int y, const Colour& c)
    {
        if constexpr (P == Path::Four) m_dst.Set4(x, y, c);
        else m_dst.Set3(x, y, c);
    }

    void Background(int x, int y)
    {
        if constexpr (P == Path::Index) m_dst.SetIndex(x, y, m_s.backIndex);
        else Set(x, y, m_s.back);  // alpha 0 on four channels
    }

    void Nearest(int x, int y, int ix, int iy)
    {
        if constexpr (P == Path::Index) m_dst.SetIndex(x, y, m_src.GetIndex(ix, iy));
        else Set(x, y, Get(ix, iy));
    }

    // The exact key colour when the centre pixel is (nearly) the key.
    bool KeepKey(int x, int y, const Colour& centre)
    {
        // The result is the exact key, not the near match, so later comparisons with the key
        // colour succeed. A centre at distance 9 still counts. Alpha comes from the centre pixel,
        // since the key has none of its own.
        if (!m_s.keyFlag || Distance(centre, m_s.key) > 9) return false;
        Colour k = m_s.key;
        k.a = centre.a;
        Set(x, y, k);
        return true;
    }

    void Bilinear(int x, int y, int ix, int iy, double fx, double fy)
    {
        if constexpr (P != Path::Index) {
            // The right and lower neighbours stop at the last column and row, so an edge pixel
            // blends with itself. In a source 2 wide, position 1.5 mixes column 1 with column 1.
            const int x1 = ix + 1 < m_s.ws - 1 ? ix + 1 : m_s.ws - 1;
            const int y1 = iy + 1 < m_s.hs - 1 ? iy + 1 : m_s.hs - 1;
            const Colour centre = Get(ix, iy);
            if (KeepKey(x, y, centre)) return;
            Colour p[4] = {Get(ix, iy), Get(x1, iy), Get(ix, y1), Get(x1, y1)};
            if (m_s.protect)
                for (Colour& c : p)
                    if (Distance(c, m_s.key) < 9) {
                        // A neighbour close to the key takes the centre's colour, so the key does
                        // not bleed into the pixels around it. Its own alpha stays and still takes
                        // part in the blend.
                        c.r = centre.r;
                        c.g = centre.g;
                        c.b = centre.b;
                    }
            auto blend = [&](int Colour::*ch) {
                // Blends along both rows, then between them, and cuts the fraction off: 10 and 20
                // at fx = 0.25, fy = 0 give 12.5 and so 12. A negative fraction extrapolates and
                // can leave 0..255, hence the clamp.
                const double v = ((1 - fx) * (p[0].*ch) + fx * (p[1].*ch)) * (1 - fy) +
                                 ((1 - fx) * (p[2].*ch) + fx * (p[3].*ch)) * fy;
                return ClampByte(std::floor(v));
            };
            Colour out{blend(&Colour::r), blend(&Colour::g), blend(&Colour::b), 0};
            if constexpr (P == Path::Four) out.a = blend(&Colour::a);
            Set(x, y, out);
        }
    }

    void BSpline(int x, int y, int ix, int iy, const double* wx, const double* wy)
    {
        if constexpr (P != Path::Index) {
            const Colour centre = Get(ix, iy);
            if (KeepKey(x, y, centre)) return;
            double sum[4] = {0, 0, 0, 0};
            if constexpr (std::is_same_v<Src, MemoryPixels>) {
                // Away from the edges and with no key to protect, the sixteen
                // pixels are read along their rows: the same values added in
                // the same order as below.
                if (!m_s.protect && ix >= 1 && ix + 2 < m_s.ws && iy >= 1 && iy + 2 < m_s.hs) {
                    // Either 3 or 4, because the three-channel path also reads 32-bit rows. In a
                    // source 10 wide this branch serves columns 1 to 7, whose neighbours run from
                    // 0 to 9, so no index needs clamping.
                    const size_t step = m_src.bytes;
                    for (int m = -1; m <= 2; ++m) {
                        const uint8_t* p = m_src.At(ix - 1, iy + m);
                        for (int n = -1; n <= 2; ++n, p += step) {
                            const double w = wy[m + 1] * wx[n + 1];
                            sum[0] += w * p[2];
                            sum[1] += w * p[1];
                            sum[2] += w * p[0];
                            if constexpr (P == Path::Four) sum[3] += w * p[3];
                        }
                    }
                    Set(x, y, {RoundByte(sum[0] + 0.5), RoundByte(sum[1] + 0.5), RoundByte(sum[2] + 0.5),
                               RoundByte(sum[3] + 0.5)});
                    return;
                }
            }
            for (int m = -1; m <= 2; ++m) {
                // Neighbours beyond an edge repeat the edge pixel: at ix = 0 the column for n = -1
                // is column 0 again.
                const int yy = ClampIndex(iy + m, m_s.hs - 1);
                for (int n = -1; n <= 2; ++n) {
                    const double w = wy[m + 1] * wx[n + 1];
                    Colour c = Get(ClampIndex(ix + n, m_s.ws - 1), yy);
                    // The centre stands in for a neighbour close to the key instead of that
                    // neighbour being skipped, so its weight still counts and the result does not
                    // darken.
                    if (m_s.protect && Distance(c, m_s.key) < 9) c = centre;
                    sum[0] += w * c.r;
                    sum[1] += w * c.g;
                    sum[2] += w * c.b;
                    if constexpr (P == Path::Four) sum[3] += w * c.a;
                }
            }
            // Weights of positions just left of or above the first pixel do
            // not sum to 1; such sums are held to 0..255.
            Set(x, y, {RoundByte(sum[0] + 0.5), RoundByte(sum[1] + 0.5), RoundByte(sum[2] + 0.5), RoundByte(sum[3] + 0.5)});
        }
    }

    // Held by reference, so the settings must outlive the engine. ResampleImage keeps them on its
    // stack until Run returns.
    const Settings& m_s;
    Src m_src;
    Dst m_dst;
    std::vector<Axis> m_columns;  // with a separable mapping
};

template <Path P, class Src, class Dst> void Run(const Settings& s, Src src, Dst dst, ProgressFn progress)
{
    Engine<P, Src, Dst> engine(s, src, dst);
    // Rows may be done in any order, on several threads, when nothing of the
    // caller's runs and both images are plain rows in memory (a format's own
    // pixel operations may keep caches that are not for sharing).
    constexpr bool plainMemory = std::is_same_v<Src, MemoryPixels> && std::is_same_v<Dst, MemoryPixels>;
    if (plainMemory && !progress && !s.accept && s.mapping->pure) {
        ForEachRowBand(0, s.hd, s.wd, [&](int first, int last) {
            // Each band gets its own copy of the column table, while the settings and the pixel
            // rows stay shared. Bands write separate destination rows, so they need no lock.
            Engine<P, Src, Dst> band(engine);
            band.Rows(first, last);
        });
        return;
    }
    for (int y = 0; y < s.hd; ++y) {
        // Reported before the row is done, so row 50 of 200 reports 25. The product is formed in
        // long long because y * 100 could overflow int.
        if (progress) progress(static_cast<int>(static_cast<long long>(y) * 100 / s.hd));
        engine.Row(y);
    }
    if (progress) progress(100);
}

template <Path P> void Dispatch(const Settings& s, CQzimageObject* dst, CQzimageObject* src, ProgressFn progress)
{
    const int depth = P == Path::Index ? 8 : (P == Path::Four ? 32 : 24);
    // The three-channel path also takes 32-bit rows: blue, green and red sit at the same offsets,
    // and only the distance between pixels differs. If either image fails its test, it is reached
    // through its object and the whole run stays on the calling thread.
    const bool srcMemory = InMemory(src, depth) || (P == Path::Three && InMemory(src, 32));
    const bool dstMemory = InMemory(dst, depth) || (P == Path::Three && InMemory(dst, 32));
    if (srcMemory && dstMemory) Run<P>(s, MemoryOf(src), MemoryOf(dst), progress);
    else if (srcMemory) Run<P>(s, MemoryOf(src), ObjectPixels{dst}, progress);
    else if (dstMemory) Run<P>(s, ObjectPixels{src}, MemoryOf(dst), progress);
    else Run<P>(s, ObjectPixels{src}, ObjectPixels{dst}, progress);
}

}  // namespace

double BSplineWeight(double t) { return Weight(t); }

int ResampleImage(CQzimageObject* dst, CQzimageObject* src, int mode, int keyFlag, int keyRed, int keyGreen,
                  int keyBlue, const PixelMapping& mapping, AcceptPixelFn accept, ProgressFn progress, int backRed,
                  int backGreen, int backBlue)
{
    Settings s;
    s.wd = dst->GetWidth();
    s.hd = dst->GetHeight();
    s.ws = src->GetWidth();
    s.hs = src->GetHeight();
    s.keyFlag = keyFlag != 0;
    // Only the low byte of each component counts, so 256 becomes 0 and -1 becomes 255.
    s.key = {keyRed & 0xFF, keyGreen & 0xFF, keyBlue & 0xFF, 0};
    s.back = {backRed & 0xFF, backGreen & 0xFF, backBlue & 0xFF, 0};
    s.mapping = &mapping;
    s.accept = accept;
    // With the key flag, mode 4 becomes bilinear with protect set. Without it, modes from 3 up are
    // left as they are and refused by the next test.
    if (s.keyFlag && mode >= 3) {
        s.protect = true;
        mode %= 3;
    }
    if (mode < 0 || mode > 2) return 1;
    s.mode = mode;
    // The first exact match wins. The destination palette is searched because the Index path
    // writes the background there as an index.
    if (CPalette* palette = dst->GetPalette()) {
        const auto& entries = palette->Entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].peRed == s.back.r && entries[i].peGreen == s.back.g && entries[i].peBlue == s.back.b) {
                s.backIndex = static_cast<int>(i);
                break;
            }
    }
    // An empty destination still reports completion. This must precede the engine, which sizes its
    // column table from the width.
    if (s.hd <= 0 || s.wd <= 0) {
        if (progress) progress(100);
        return 1;
    }
    const int srcDepth = src->GetDepth();
    // Palette indexes exist at 8 bits or fewer; 16-bit pixels are colours
    // and are copied as such (by index they would come out blank).
    if (srcDepth <= 8 && mode == 0) Dispatch<Path::Index>(s, dst, src, progress);
    else if (srcDepth == 32) Dispatch<Path::Four>(s, dst, src, progress);
    else Dispatch<Path::Three>(s, dst, src, progress);
    return 1;
}

// Covers both ways of failing, an exhausted memory and an object that is not valid, with the same
// null, so the caller needs a single test.
std::unique_ptr<CQzimageObject> NewImageLike(CQzimageObject* src, int width, int height)
{
    std::unique_ptr<CQzimageObject> image;
    try {
        image = CQzimageObject::Blank(width, height, src->GetDepth());
        if (!image || !image->IsValid()) return nullptr;
        if (src->GetDepth() < 24 && src->GetPalette()) image->SetPalette(src->GetPalette());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return image;
}

}  // namespace qzimage

using namespace qzimage;

namespace {

struct ScaleContext {
    double rx, ry;
};

// Pixel corners are mapped, not centres: from width 4 to 2 the columns sample 0 and 2, and from 2
// to 4 they sample 0, 0.5, 1 and 1.5.
void ScaleMapping(const void* ctx, double x, double y, double* sx, double* sy)
{
    const auto* c = static_cast<const ScaleContext*>(ctx);
    *sx = x * c->rx;
    *sy = y * c->ry;
}

// ctx points to the caller's function pointer rather than being it, since a function pointer does
// not portably convert to a data pointer.
void CallerMapping(const void* ctx, double x, double y, double* sx, double* sy)
{
    (*static_cast<const MapPixelFn*>(ctx))(x, y, sx, sy);
}

// The result is built from the source while the destination still holds its
// old image, and only then replaces it: the two handles may be the same.
int ResizeInto(int dstHandle, int width, int height, int srcHandle, int mode, int keyFlag, int kr, int kg, int kb)
{
    if (width <= 0 || height <= 0) return 0;
    const ImageRef src = LookupHandle(srcHandle);
    // The destination only has to exist as a handle, because its old image is replaced and not
    // read. Testing it here avoids resampling for a handle that is not there.
    if (!src || !src->IsValid() || !LookupHandle(dstHandle)) return 0;
    std::unique_ptr<CQzimageObject> image = NewImageLike(src.get(), width, height);
    if (!image) return 0;
    const ScaleContext scale{double(src->GetWidth()) / double(width), double(src->GetHeight()) / double(height)};
    PixelMapping mapping;
    mapping.fn = ScaleMapping;
    mapping.ctx = &scale;
    mapping.pure = true;
    // Holds because ScaleMapping takes sx from x alone and sy from y alone. A mapping that rotates
    // or shears must leave this false.
    mapping.separable = true;
    ResampleImage(image.get(), src.get(), mode, keyFlag, kr, kg, kb, mapping, nullptr, nullptr, 255, 255, 255);
    return ReplaceHandle(dstHandle, ImageRef(std::move(image))) ? 1 : 0;
}

}  // namespace

// Passes no key flag, so only modes 0 to 2 resample. The protected modes 3 to 5 need
// Qzimage_ResizeEx.
int Qzimage_Resize(QzimageHandle dstHandle, int width, int height, QzimageHandle srcHandle, int mode)
{
    return ResizeInto(dstHandle, width, height, srcHandle, mode, 0, 0, 0, 0);
}

int Qzimage_ResizeEx(QzimageHandle dstHandle, int width, int height, QzimageHandle srcHandle, int mode, int keyRed,
                     int keyGreen, int keyBlue)
{
    return ResizeInto(dstHandle, width, height, srcHandle, mode, 1, keyRed, keyGreen, keyBlue);
}

// Draws into the destination's existing image at its own size, where the resize calls build a new
// one. Without a key flag, modes 3 to 5 write nothing.
int Qzimage_Modify(QzimageHandle dstHandle, QzimageHandle srcHandle, int mode, MapPixelFn mapping,
                   AcceptPixelFn accept, ProgressFn progress, int backRed, int backGreen, int backBlue)
{
    const ImageRef src = LookupHandle(srcHandle);
    if (!src || !src->IsValid()) return 0;
    const ImageRef dst = LookupHandle(dstHandle);
    if (!dst || !dst->IsValid() || !mapping) return 0;
    PixelMapping m;
    m.fn = CallerMapping;
    // Points at the parameter itself, which is enough because ResampleImage finishes before this
    // function returns.
    m.ctx = &mapping;
    // Keeps the caller's function on the calling thread. separable also stays false, so the
    // function is asked for each accepted pixel.
    m.pure = false;
    return ResampleImage(dst.get(), src.get(), mode, 0, 0, 0, 0, m, accept, progress, backRed, backGreen, backBlue);
}
