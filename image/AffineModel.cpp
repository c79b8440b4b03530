// Control points, the least-squares affine fit (LU with implicit partial
// pivoting) and the georeferenced image transforms.
#include "AffineModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

#include "ImageTable.h"
#include "Qzimage.h"
#include "Resample.h"

namespace qzimage {

namespace {

// In-place LU decomposition of the n x n row-major matrix with implicit
// partial pivoting (each row weighed by its largest element). perm receives
// the row exchanged into each position. False when a row is all zeros or a
// pivot vanishes against the size of its row: the matrix is singular and no
// tiny stand-in pivot is put in its place.
bool LuDecompose(std::vector<double>& m, int n, std::vector<int>& perm)
{
    // Weights are taken once from the untouched matrix. fmax passes over a NaN, so this loop turns
    // away only rows of zeros and rows holding an infinity. A NaN either fails the pivot test
    // below or reaches the finite check in SolveLeastSquares.
    std::vector<double> scale(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double largest = 0;
        for (int j = 0; j < n; ++j) largest = std::fmax(largest, std::fabs(m[size_t(i * n + j)]));
        if (largest == 0 || !std::isfinite(largest)) return false;
        scale[size_t(i)] = 1.0 / largest;
    }
    auto at = [&](int i, int j) -> double& { return m[size_t(i * n + j)]; };
    // Works column by column. Elements above the diagonal become U; those on and below it are
    // reduced first and divided by the pivot later, so L has an implied unit diagonal that is not
    // stored.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            double sum = at(i, j);
            for (int k = 0; k < i; ++k) sum -= at(i, k) * at(k, j);
            at(i, j) = sum;
        }
        // Starting below zero means even a column of zero weights selects a row, and the test
        // after the exchange then refuses it. Equal weights take the lower row.
        double best = -1;
        int pivotRow = j;
        for (int i = j; i < n; ++i) {
            double sum = at(i, j);
            for (int k = 0; k < j; ++k) sum -= at(i, k) * at(k, j);
            at(i, j) = sum;
            const double weight = scale[size_t(i)] * std::fabs(sum);
            if (weight >= best) {
                best = weight;
                pivotRow = i;
            }
        }
        if (pivotRow != j) {
            // The whole row moves, including the L factors already stored in it. The scale of row
            // j goes along to its new place; the scale of the pivot row is no longer needed.
            for (int k = 0; k < n; ++k) std::swap(at(pivotRow, k), at(j, k));
            scale[size_t(pivotRow)] = scale[size_t(j)];
        }
        perm[size_t(j)] = pivotRow;
        // Relative to its row a pivot this small is rounding noise left by
        // eliminating rows that are really dependent.
        if (!(best > 1e-15)) return false;
        const double pivot = at(j, j);
        for (int i = j + 1; i < n; ++i) at(i, j) /= pivot;
    }
    return true;
}

// Solves the system in place: b enters as the right-hand side and leaves as the solution. m and
// perm must come from a LuDecompose that returned true. For rows (0 2) and (3 1) with b = (4, 5),
// the factors are (3 1) and (0 2) and perm is (1, 1). The forward pass gives (5, 4), and the
// backward pass gives y = 4 / 2 = 2, then x = (5 - 2) / 3 = 1.
void LuBackSubstitute(const std::vector<double>& m, int n, const std::vector<int>& perm, std::vector<double>& b)
{
    // Index of the first non-zero value met in the forward pass. Until there is one, the products
    // with L would all be zero and are skipped.
    int first = -1;
    for (int i = 0; i < n; ++i) {
        const int p = perm[size_t(i)];
        double sum = b[size_t(p)];
        // Undoes the row exchanges one at a time, in the order they were made. The displaced value
        // must be saved at p before b[i] is overwritten.
        b[size_t(p)] = b[size_t(i)];
        if (first >= 0) {
            for (int j = first; j < i; ++j) sum -= m[size_t(i * n + j)] * b[size_t(j)];
        } else if (sum != 0) {
            first = i;
        }
        b[size_t(i)] = sum;
    }
    // Runs from the last unknown upwards because each row needs the ones after it to be solved
    // already. The division relies on LuDecompose having refused vanishing pivots.
    for (int i = n - 1; i >= 0; --i) {
        double sum = b[size_t(i)];
        for (int j = i + 1; j < n; ++j) sum -= m[size_t(i * n + j)] * b[size_t(j)];
        b[size_t(i)] = sum / m[size_t(i * n + i)];
    }
}

// True when the points span a plane: neither all coincident nor on one line.
// Measured on the centred points, so large coordinates lose nothing.
bool SpanPlane(const std::vector<double>& u, const std::vector<double>& v)
{
    const size_t n = u.size();
    double mu = 0, mv = 0;
    for (size_t i = 0; i < n; ++i) {
        mu += u[i];
        mv += v[i];
    }
    mu /= double(n);
    mv /= double(n);
    double suu = 0, svv = 0, suv = 0;
    for (size_t i = 0; i < n; ++i) {
        const double du = u[i] - mu, dv = v[i] - mv;
        suu += du * du;
        svv += dv * dv;
        suv += du * dv;
    }
    const double trace = suu + svv;
    // Coincident points give a trace of 0. The negated comparison also catches NaN, and so does an
    // empty input, whose sums stay 0.
    if (!(trace > 0) || !std::isfinite(trace)) return false;
    // Both sides grow with the fourth power of length, so the test does not depend on the units.
    // Points (0,0), (1,1), (2,2) give 2 * 2 - 2 * 2 = 0 and fail; (0,0), (1,0), (0,1) give 4/9 -
    // 1/9 = 1/3 and pass.
    return suu * svv - suv * suv > 1e-12 * trace * trace;
}

}  // namespace

int AffineModel::Apply(double* x, double* y) const
{
    if (!fitted || !x || !y) return 0;
    // Both inputs are copied first because the second equation still needs the old x after *x has
    // been written.
    const double px = *x, py = *y;
    *x = a * px + b * py + c;
    *y = d * px + e * py + f;
    return 1;
}

int SolveLeastSquares(const std::vector<double>& a, const std::vector<double>& b, int m, int n,
                      std::vector<double>* x)
{
    try {
        x->assign(size_t(n), 0.0);
        std::vector<double> matrix, rhs;
        // A square system is copied as it stands, since the decomposition overwrites its matrix
        // and the caller's is const.
        if (m == n) {
            matrix = a;
            rhs = b;
        } else {
            // Builds the normal equations, A transposed times A and A transposed times b. The
            // system to factor is then n x n however many rows came in.
            matrix.assign(size_t(n) * size_t(n), 0.0);
            rhs.assign(size_t(n), 0.0);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    double sum = 0;
                    for (int k = 0; k < m; ++k) sum += a[size_t(k * n + i)] * a[size_t(k * n + j)];
                    matrix[size_t(i * n + j)] = sum;
                }
                double sum = 0;
                for (int k = 0; k < m; ++k) sum += a[size_t(k * n + i)] * b[size_t(k)];
                rhs[size_t(i)] = sum;
            }
        }
        std::vector<int> perm(size_t(n), 0);
        if (!LuDecompose(matrix, n, perm)) return 0;
        LuBackSubstitute(matrix, n, perm, rhs);
        // Overflow or NaN can pass through the elimination unnoticed, so the result is checked
        // before x, still all zeros, is replaced.
        for (double value : rhs)
            if (!std::isfinite(value)) return 0;
        *x = rhs;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int FitAffine(const std::vector<double>& u, const std::vector<double>& v, const std::vector<double>& s,
              const std::vector<double>& t, AffineModel* model)
{
    const size_t n = u.size();
    if (n < 3) return 0;
    *model = AffineModel{};
    // Tested after the model was cleared, so flat points leave it unfitted rather than holding the
    // previous fit.
    if (!SpanPlane(u, v)) return 0;
    try {
        const int rows = static_cast<int>(2 * n);
        std::vector<double> a(size_t(rows) * 6, 0.0), b(size_t(rows), 0.0), x;
        // Each point gives two equations in the six unknowns a to f. The point (2, 3) going to
        // (10, 20) gives the rows 2 3 1 0 0 0 = 10 and 0 0 0 2 3 1 = 20. Three points therefore
        // make a square system solved exactly; from four on, the normal equations are used.
        for (size_t j = 0; j < n; ++j) {
            double* even = &a[(2 * j) * 6];
            double* odd = &a[(2 * j + 1) * 6];
            even[0] = u[j];
            even[1] = v[j];
            even[2] = 1;
            odd[3] = u[j];
            odd[4] = v[j];
            odd[5] = 1;
            b[2 * j] = s[j];
            b[2 * j + 1] = t[j];
        }
        if (!SolveLeastSquares(a, b, rows, 6, &x)) return 0;
        model->fitted = 1;
        model->a = x[0];
        model->b = x[1];
        model->c = x[2];
        model->d = x[3];
        model->e = x[4];
        model->f = x[5];
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace qzimage

using namespace qzimage;

namespace {

// The model of the process. Callers are to serialise their use of it; the
// lock only keeps a careless caller from tearing it.
struct ModelState {
    // Guards the two models and the four point arrays together.
    std::mutex lock;
    AffineModel forward, inverse;
    // Parallel arrays: entry i of all four describes one point pair, (x1, y1) in the first system
    // and (x2, y2) in the second.
    std::vector<double> x1, y1, x2, y2;
};

// The static is built on the first call, so the state is ready even for callers running during
// static initialisation.
ModelState& State()
{
    static ModelState state;
    return state;
}

struct AffineMappingContext {
    AffineModel inverse;
    double x0, y0, pixel;  // output georeference
    int height;            // output rows
    double srcX0, srcY0, srcPixel;
    int srcHeight;
};

// Goes from an output pixel back to a source pixel: output grid to world, inverse model, world to
// source grid. Rows count upwards from the bottom, while y0 belongs to row height - 1. With x0 =
// 500, y0 = 1000, pixel 2 and height 100, pixel (10, 99) lies at (520, 1000) and pixel (10, 0) at
// (520, 802).
void AffineMapping(const void* ctx, double x, double y, double* sx, double* sy)
{
    const auto* c = static_cast<const AffineMappingContext*>(ctx);
    double wx = c->x0 + x * c->pixel;
    double wy = c->y0 - ((c->height - 1) - y) * c->pixel;
    c->inverse.Apply(&wx, &wy);
    *sx = (wx - c->srcX0) / c->srcPixel;
    *sy = (c->srcHeight - 1) - (c->srcY0 - wy) / c->srcPixel;
}

// The result's pixel size from the mapped corners: 0 when the source is
// degenerate or its mapping collapses.
double AffinePixelSize(double ulx, double uly, double urx, double ury, double llx, double lly, double ulx2,
                       double urx2, double llx2)
{
    const double o = std::hypot(urx - ulx, ury - uly);
    const double r = std::hypot(llx - ulx, lly - uly);
    if (o < 1e-8 || r < 1e-8) return 0;
    // Horizontal extents of the mapped top and left edges. The edge with the larger extent for its
    // source length decides. An unchanged 100 x 50 source with unit pixels gives u = 100 and t =
    // 0, hence 0.9 * 100 / 101, about 0.891.
    const double u = std::fabs(ulx2 - urx2);
    const double t = std::fabs(ulx2 - llx2);
    if (t / r < u / o) return 0.9 * u / (o + 1);
    return 0.9 * t / (r + 1);
}

// AffineMapping divides by this size, so zero, NaN and infinity are refused. A negative size
// passes.
bool ValidSourcePixel(double p) { return std::isfinite(p) && p != 0; }

// Resamples the source into a new image of the given size and georeference
// and stores it in the destination (which may be the source: the old image
// is read before it is replaced).
int TransformInto(int dstHandle, CQzimageObject* src, int width, int height, const AffineMappingContext& context,
                  int mode, ProgressFn progress, int backRed, int backGreen, int backBlue)
{
    std::unique_ptr<CQzimageObject> image = NewImageLike(src, width, height);
    if (!image) return 0;
    PixelMapping mapping;
    mapping.fn = AffineMapping;
    // The mapping keeps only a pointer to the context, which has to stay alive until ResampleImage
    // returns; both callers hold it in a local.
    mapping.ctx = &context;
    mapping.pure = true;
    ResampleImage(image.get(), src, mode, 0, 0, 0, 0, mapping, nullptr, progress, backRed, backGreen, backBlue);
    return ReplaceHandle(dstHandle, ImageRef(std::move(image))) ? 1 : 0;
}

// Looks up the source and then the destination; the source must hold an
// image.
ImageRef LookupPair(int srcHandle, int dstHandle)
{
    ImageRef src = LookupHandle(srcHandle);
    if (!src || !src->IsValid() || !LookupHandle(dstHandle)) return nullptr;
    return src;
}

// Copies both models under one lock, so a long transform runs without holding it and still works
// with one consistent state. The answer depends on the forward model alone.
bool Snapshot(AffineModel* forward, AffineModel* inverse)
{
    ModelState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    *forward = s.forward;
    *inverse = s.inverse;
    return forward->fitted != 0;
}

}  // namespace

int Qzimage_AffineReset(void)
{
    ModelState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Clearing the fitted flags makes the apply and transform calls answer 0 until the next
    // successful calculation.
    s.forward = AffineModel{};
    s.inverse = AffineModel{};
    s.x1.clear();
    s.y1.clear();
    s.x2.clear();
    s.y2.clear();
    return 1;
}

// Only stores the pair. Models already fitted do not change until Qzimage_AffineCalculate runs
// again.
int Qzimage_AffineAddControlPoint(double x1, double y1, double x2, double y2)
{
    ModelState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    try {
        s.x1.push_back(x1);
        s.y1.push_back(y1);
        s.x2.push_back(x2);
        s.y2.push_back(y2);
    } catch (const std::bad_alloc&) {
        // Keep the four arrays one entry a point.
        const size_t n = std::min(std::min(s.x1.size(), s.y1.size()), std::min(s.x2.size(), s.y2.size()));
        // If the third append throws, the sizes are n+1, n+1, n, n and all go back to n. Shrinking
        // needs no memory.
        s.x1.resize(n);
        s.y1.resize(n);
        s.x2.resize(n);
        s.y2.resize(n);
        return 0;
    }
    return 1;
}

int Qzimage_AffineCalculate(void)
{
    ModelState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The inverse is a fit of its own with the two point sets exchanged, not the algebraic inverse
    // of the forward model. With more than three points that do not match exactly, going there and
    // back need not return to the starting point.
    if (!FitAffine(s.x1, s.y1, s.x2, s.y2, &s.forward)) return 0;
    return FitAffine(s.x2, s.y2, s.x1, s.y1, &s.inverse) ? 1 : 0;
}

int Qzimage_AffineApplicaDiretta(double* x, double* y)
{
    AffineModel forward, inverse;
    if (!Snapshot(&forward, &inverse)) return 0;
    return forward.Apply(x, y);
}

int Qzimage_AffineApplicaInversa(double* x, double* y)
{
    AffineModel forward, inverse;
    if (!Snapshot(&forward, &inverse)) return 0;
    return inverse.Apply(x, y);
}

int Qzimage_AffineTransform(QzimageHandle dstHandle, QzimageHandle srcHandle, double srcX0, double srcY0,
                            double srcPixel, double* outX0, double* outY0, double* outPixel, int mode,
                            ProgressFn progress)
{
    AffineModel forward, inverse;
    if (!Snapshot(&forward, &inverse)) return 0;
    const ImageRef src = LookupPair(srcHandle, dstHandle);
    if (!src || !ValidSourcePixel(srcPixel)) return 0;
    const int ws = src->GetWidth(), hs = src->GetHeight();
    // srcX0 and srcY0 are the upper left corner and y falls downwards, so the lower corners
    // subtract the height.
    double cx[4] = {srcX0, srcX0 + ws * srcPixel, srcX0 + ws * srcPixel, srcX0};
    double cy[4] = {srcY0, srcY0, srcY0 - hs * srcPixel, srcY0 - hs * srcPixel};
    double mx[4], my[4];
    for (int i = 0; i < 4; ++i) {
        mx[i] = cx[i];
        my[i] = cy[i];
        forward.Apply(&mx[i], &my[i]);
    }
    // Corners: 0 upper left, 1 upper right, 2 lower right, 3 lower left.
    const double pixel = AffinePixelSize(cx[0], cy[0], cx[1], cy[1], cx[3], cy[3], mx[0], mx[1], mx[3]);
    // Also turns away the 0 that AffinePixelSize gives for a collapsed mapping, before it is used
    // as a divisor.
    if (!(pixel > 0) || !std::isfinite(pixel)) return 0;
    // The output is the upright box around the four mapped corners. An affine map keeps edges
    // straight, so no other source point can fall outside it.
    double minX = mx[0], maxX = mx[0], minY = my[0], maxY = my[0];
    for (int i = 1; i < 4; ++i) {
        minX = std::fmin(minX, mx[i]);
        maxX = std::fmax(maxX, mx[i]);
        minY = std::fmin(minY, my[i]);
        maxY = std::fmax(maxY, my[i]);
    }
    // Rounds to the nearest whole pixel, with an exact half going down: 12.5 gives 12 and 12.6
    // gives 13. In the 100 x 50 example the result is 112 x 56 pixels.
    const double w = std::trunc((maxX - minX) * (1 / pixel) + 0.4999999);
    const double h = std::trunc((maxY - minY) * (1 / pixel) + 0.4999999);
    // The sizes are still doubles here so that the range can be tested before the conversion to
    // int, where an overflow would be undefined. NaN fails the comparisons too.
    if (!(w >= 1 && h >= 1 && w <= std::numeric_limits<int>::max() && h <= std::numeric_limits<int>::max()))
        return 0;
    const AffineMappingContext context{inverse, minX, maxY, pixel, static_cast<int>(h), srcX0, srcY0, srcPixel, hs};
    if (!TransformInto(dstHandle, src.get(), static_cast<int>(w), static_cast<int>(h), context, mode, progress, 255, 255,
                       255))
        return 0;
    // Written only after the image was stored, so a failed call leaves the caller's values alone.
    // Each output is optional.
    if (outX0) *outX0 = minX;
    if (outY0) *outY0 = maxY;
    if (outPixel) *outPixel = pixel;
    return 1;
}

int Qzimage_AffineTransformExBackColor(QzimageHandle dstHandle, int width, int height, double dstX0, double dstY0,
                                       double dstPixel, QzimageHandle srcHandle, double srcX0, double srcY0,
                                       double srcPixel, int mode, ProgressFn progress, int backRed, int backGreen,
                                       int backBlue)
{
    AffineModel forward, inverse;
    if (!Snapshot(&forward, &inverse)) return 0;
    const ImageRef src = LookupPair(srcHandle, dstHandle);
    if (!src || !ValidSourcePixel(srcPixel) || width <= 0 || height <= 0) return 0;
    // Here the caller fixes the output grid, so no corners are mapped and only the inverse model
    // is used. Output pixels are looked up in the source just as in Qzimage_AffineTransform.
    const AffineMappingContext context{inverse, dstX0, dstY0, dstPixel, height, srcX0, srcY0, srcPixel,
                                       src->GetHeight()};
    return TransformInto(dstHandle, src.get(), width, height, context, mode, progress, backRed, backGreen, backBlue);
}

int Qzimage_AffineTransformEx(QzimageHandle dstHandle, int width, int height, double dstX0, double dstY0,
                              double dstPixel, QzimageHandle srcHandle, double srcX0, double srcY0, double srcPixel,
                              int mode, ProgressFn progress)
{
    // The same transform with a white background.
    return Qzimage_AffineTransformExBackColor(dstHandle, width, height, dstX0, dstY0, dstPixel, srcHandle, srcX0,
                                              srcY0, srcPixel, mode, progress, 255, 255, 255);
}
