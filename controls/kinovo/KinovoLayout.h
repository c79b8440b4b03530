// Where the control's picture goes: the badge fitted into the bounds and the
// caption's rectangle over it. Rectangles are left, top, right, bottom with
// the right and bottom edges outside, as the drawing calls take them.
#pragma once

struct KinovoRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const KinovoRect&) const = default;
};

struct KinovoLayout {
    KinovoRect bounds;   // drawn with the background brush and a black pen
    KinovoRect badge;    // where the picture is stretched
    int pictureWidth = 0, pictureHeight = 0;  // the part of the picture stretched
    KinovoRect caption;  // the caption is centred in it on one line
};

// The badge keeps its proportions: inside the bounds less one pixel on every
// side it takes the whole height or the whole width, whichever is shorter,
// centred on the middle of the bounds along the other way. Only the
// picture's top-left (width - 1) x (height - 1) pixels are stretched.
KinovoLayout ComputeKinovoLayout(const KinovoRect& bounds, int pictureWidth, int pictureHeight);
