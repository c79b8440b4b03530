/*
 * Fits a picture into bounds by comparing the two scale factors and shrinking the inner rectangle
 * along the looser direction only.
 */
#include "KinovoLayout.h"

KinovoLayout ComputeKinovoLayout(const KinovoRect& bounds, int pictureWidth, int pictureHeight)
{
    KinovoLayout out;
    out.bounds = bounds;
    KinovoRect r{bounds.left + 1, bounds.top + 1, bounds.right - 1, bounds.bottom - 1};
    const int w = r.Width();
    const int h = r.Height();
    if (pictureWidth > 0 && pictureHeight > 0 && w > 0 && h > 0) {
        const double dx = static_cast<double>(w) / pictureWidth;
        const double dy = static_cast<double>(h) / pictureHeight;
        // With a 32 x 32 picture in 200 x 50, the inside is 198 x 48, dx 6.1875 and dy 1.5: width
        // is 48, left 76 and right 124. Equal factors take the other branch.
        if (dx > dy) {
            // Fitted by height: as wide as the height allows, centred across.
            const int width = static_cast<int>(dy * w / dx);
            const int left = static_cast<int>((r.left + r.right) / 2.0 - width / 2.0);
            const int right = static_cast<int>((r.left + r.right + width) / 2.0);
            r.left = left;
            r.right = right;
        } else {
            const int height = static_cast<int>(dx * h / dy);
            const int top = static_cast<int>((r.top + r.bottom) / 2.0 - height / 2.0);
            const int bottom = static_cast<int>((r.top + r.bottom + height) / 2.0);
            r.top = top;
            r.bottom = bottom;
        }
    }
    out.badge = r;
    out.pictureWidth = pictureWidth > 0 ? pictureWidth - 1 : 0;
    out.pictureHeight = pictureHeight > 0 ? pictureHeight - 1 : 0;
    // Tiny bounds turn this inside out: 2 x 2 gives 2, 5, 0, -3.
    out.caption = KinovoRect{r.left + 1, r.top + 4, r.right - 1, r.bottom - 4};
    return out;
}
