/*
 * Pastes one image into another by map position. It cuts the source's extent to the destination's,
 * turns that into a window of destination pixels, finds the source column and row for each window
 * column and row, and then copies pixel by pixel without blending. One loop moves palette indexes
 * when both images have a palette, the other moves RGB colours; both ask the predicate and the
 * mask before writing. Rows count upwards from the bottom edge, so row 0 of an image starts at uly
 * - height * cell.
 */
#include "Mosaic.h"

#include <cmath>
#include <vector>

namespace qzimage {

namespace {

// trunc((n - 1) * (a - low) / (high - low) + 0.4999999), kept inside 0..n-1.
int IndexOf(int n, double a, double low, double high)
{
    // Adding a little less than one half makes an exact half round down: with n 4, low 0, high 40
    // and a 20, the sum is 1.5 + 0.4999999 and the index is 1.
    const double v = std::trunc((n - 1) * (a - low) / (high - low) + 0.4999999);
    // Written as a negated test so that a NaN ends at 0 too, instead of reaching the cast to int.
    if (!(v >= 0)) return 0;
    if (v > n - 1) return n - 1;
    return static_cast<int>(v);
}

// The source column (or row) under a destination centre, -1 outside.
int SourceIndex(double position, double origin, double scale, int count)
{
    const double v = (position - origin) * scale + 0.4999999;
    // Truncation goes towards zero, so a value just below zero still names
    // the first column.
    if (!(v > -1.0) || !(v < count)) return -1;
    return static_cast<int>(v);
}

}  // namespace

int Mosaic(CQzimageFormat& dst, CQzimageFormat& src, const MosaicGeoref& dg, const MosaicGeoref& sg,
           const MosaicOptions& opt)
{
    const bool onDemand = src.IsOnDemand() != 0;
    if (!dst.HasImage() || (!src.HasImage() && !onDemand)) return 0;
    for (double v : {dg.ulx, dg.uly, dg.cell, sg.ulx, sg.uly, sg.cell})
        if (!std::isfinite(v)) return 0;
    // A cell of zero or less has no extent to map pixels through.
    if (!(dg.cell > 0) || !(sg.cell > 0)) return 0;

    const int W = dst.GetWidth(), H = dst.GetHeight();
    const int Ws = src.GetWidth(), Hs = src.GetHeight();
    if (W <= 0 || H <= 0 || Ws <= 0 || Hs <= 0) return 0;
    const double c = dg.cell, cs = sg.cell;
    const double X0 = dg.ulx, X1 = X0 + W * c, Y0 = dg.uly - H * c, Y1 = dg.uly;
    const double S0 = sg.ulx, S1 = S0 + Ws * cs, T0 = sg.uly - Hs * cs, T1 = sg.uly;

    // Edges that only touch still overlap.
    if (S1 < X0 || S0 > X1 || T1 < Y0 || T0 > Y1) return 1;

    // Both source edges are clamped to the destination. With W 10, a destination of 0..100 and a
    // source of 60..140, left is 60 and right is 100; i0 is trunc(5.4 + 0.4999999) = 5 and i1 is
    // 9.
    const double left = std::max(X0, std::min(S0, X1));
    const double right = std::max(X0, std::min(S1, X1));
    const double bottom = std::max(Y0, std::min(T0, Y1));
    const double top = std::max(Y0, std::min(T1, Y1));
    const int i0 = IndexOf(W, left, X0, X1), i1 = IndexOf(W, right, X0, X1);
    const int j0 = IndexOf(H, bottom, Y0, Y1), j1 = IndexOf(H, top, Y0, Y1);
    if (i1 < i0 || j1 < j0) return 1;

    // The scale spreads the steps from first to last column over the full extent. Four columns of
    // cell 10 give 3 / 40 = 0.075, so a centre 35 from the left edge gives 2.625 + 0.4999999 and
    // column 3.
    const double kx = (Ws - 1) / (S1 - S0);
    const double ky = (Hs - 1) / (T1 - T0);
    const int nCols = i1 - i0 + 1, nRows = j1 - j0 + 1;
    // Centres advance by one cell a step; the source column of each
    // destination column (and row of each row) is found once.
    std::vector<double> xs(static_cast<size_t>(nCols)), ys(static_cast<size_t>(nRows));
    std::vector<int> srcCol(static_cast<size_t>(nCols)), srcRow(static_cast<size_t>(nRows));
    double x = X0 + (i0 + 0.5) * c;
    for (int k = 0; k < nCols; ++k, x += c) {
        xs[static_cast<size_t>(k)] = x;
        srcCol[static_cast<size_t>(k)] = SourceIndex(x, S0, kx, Ws);
    }
    double y = Y0 + (j0 + 0.5) * c;
    for (int k = 0; k < nRows; ++k, y += c) {
        ys[static_cast<size_t>(k)] = y;
        srcRow[static_cast<size_t>(k)] = SourceIndex(y, T0, ky, Hs);
    }

    CQzimageFormat* mask = opt.mask;
    // A mask of another size, or without an image, is dropped, and the paste then goes on as if
    // none had been given.
    if (mask && (!mask->HasImage() || mask->GetWidth() != W || mask->GetHeight() != H)) mask = nullptr;
    // k and l index the window tables, i and j are the destination pixel. The predicate gets the
    // map position of the pixel's centre and blocks it by returning 0; the mask is read only for
    // pixels the predicate accepts.
    auto allowed = [&](int k, int l, int i, int j) {
        if (opt.predicate && !opt.predicate(xs[static_cast<size_t>(k)], ys[static_cast<size_t>(l)])) return false;
        if (mask) {
            uint8_t r = 1, g = 1, b = 1;
            // Only a black mask pixel lets the write through; one that cannot be read blocks it.
            if (!mask->GetRGB(i, j, &r, &g, &b) || r || g || b) return false;
        }
        return true;
    };

    // Cut to one byte so that they compare with pixel values; 256 acts as 0 and -1 as 255.
    const int tr = opt.red & 0xFF, tg = opt.green & 0xFF, tb = opt.blue & 0xFF;
    const bool transparent = opt.transparent;

    uint8_t* dstBits = dst.GetBits();
    const size_t dstStride = static_cast<size_t>(dst.GetEffWidth());
    const int dstDepth = dst.GetDepth();
    // An on-demand source gets no bits pointer, so its pixels are fetched through GetIndex or
    // GetRGB.
    const uint8_t* srcBits = onDemand ? nullptr : src.GetBits();
    const size_t srcStride = static_cast<size_t>(src.GetEffWidth());
    const int srcDepth = src.GetDepth();

    const CPalette* dstPalette = dst.GetPalette();
    const CPalette* srcPalette = src.GetPalette();
    if (dstPalette && srcPalette) {
        // Each source index maps once to the nearest destination colour; -1
        // marks indexes that are never written.
        int map[256];
        const auto& entries = srcPalette->Entries();
        for (int i = 0; i < 256; ++i) {
            if (i >= static_cast<int>(entries.size())) {
                map[i] = -1;
                continue;
            }
            const auto& e = entries[static_cast<size_t>(i)];
            // The test is on colour, not index, so every source entry with the transparent colour
            // is skipped, even when it appears twice in the palette.
            if (transparent && e.peRed == tr && e.peGreen == tg && e.peBlue == tb) map[i] = -1;
            else map[i] = dstPalette->GetNearestPaletteIndex(e.peRed, e.peGreen, e.peBlue);
        }
        const bool fastSrc = srcBits && srcDepth == 8;
        const bool fastDst = dstBits && dstDepth == 8;
        for (int l = 0; l < nRows; ++l) {
            const int j = j0 + l, sr = srcRow[static_cast<size_t>(l)];
            const uint8_t* srcLine = fastSrc && sr >= 0 ? srcBits + static_cast<size_t>(sr) * srcStride : nullptr;
            uint8_t* dstLine = fastDst ? dstBits + static_cast<size_t>(j) * dstStride : nullptr;
            for (int k = 0; k < nCols; ++k) {
                const int i = i0 + k, sc = srcCol[static_cast<size_t>(k)];
                if (!allowed(k, l, i, j)) continue;
                // In this loop a pixel without a source column or row keeps its old value.
                if (sr < 0 || sc < 0) continue;
                const int index = srcLine ? srcLine[sc] : src.GetIndex(sc, sr);
                if (index < 0 || index > 255 || map[index] < 0) continue;
                if (dstLine) dstLine[i] = static_cast<uint8_t>(map[index]);
                else dst.SetIndex(i, j, map[index]);
            }
        }
        return 1;
    }

    const bool rowPath = srcDepth == 24 || onDemand;
    const bool fastDst = dstBits && dstDepth == 24;
    for (int l = 0; l < nRows; ++l) {
        const int j = j0 + l, sr = srcRow[static_cast<size_t>(l)];
        const uint8_t* srcLine =
            rowPath && srcBits && sr >= 0 ? srcBits + static_cast<size_t>(sr) * srcStride : nullptr;
        uint8_t* dstLine = fastDst ? dstBits + static_cast<size_t>(j) * dstStride : nullptr;
        for (int k = 0; k < nCols; ++k) {
            const int i = i0 + k, sc = srcCol[static_cast<size_t>(k)];
            if (!allowed(k, l, i, j)) continue;
            // Outside the source the colour stays the transparent one.
            uint8_t r = static_cast<uint8_t>(tr), g = static_cast<uint8_t>(tg), b = static_cast<uint8_t>(tb);
            if (sr >= 0 && sc >= 0) {
                if (srcLine) {
                    // Pixels lie in memory as blue, green, red, three bytes each.
                    const uint8_t* p = srcLine + 3 * static_cast<size_t>(sc);
                    b = p[0];
                    g = p[1];
                    r = p[2];
                } else {
                    // Read into copies so that a failed GetRGB cannot leave a half-changed colour
                    // in r, g and b.
                    uint8_t rr = r, gg = g, bb = b;
                    if (src.GetRGB(sc, sr, &rr, &gg, &bb)) {
                        r = rr;
                        g = gg;
                        b = bb;
                    }
                }
            }
            // With transparent set, pixels that found no source still hold the transparent colour
            // and are skipped along with source pixels of that colour. With it unset, both are
            // written.
            if (transparent && r == tr && g == tg && b == tb) continue;
            if (dstLine) {
                uint8_t* p = dstLine + 3 * static_cast<size_t>(i);
                p[0] = b;
                p[1] = g;
                p[2] = r;
            } else {
                dst.SetRGB(i, j, r, g, b);
            }
        }
    }
    return 1;
}

}  // namespace qzimage
