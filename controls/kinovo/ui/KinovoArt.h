// The control's badge (bitmap 32001): a 32 x 32 round badge with a strip of
// film and a play mark, drawn in code.
#pragma once

#include <QImage>

// Opaque, 32 x 32; the corners outside the disc are white.
const QImage& KinovoBadge();
