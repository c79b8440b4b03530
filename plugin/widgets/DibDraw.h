// Drawing a CDibImage with QPainter and moving pictures between it and QImage.
#pragma once

#include <QImage>
#include <QPainter>

#include "DibImage.h"

// The picture as a QImage (indexed for 1, 4 and 8 bits, 32-bit otherwise);
// null for an empty image.
QImage DibToImage(const CDibImage& dib);

// Fills the object from a QImage at 24 bits per pixel (or 8 bits with the
// image's colour table for an indexed image); FALSE for a null image.
BOOL DibFromImage(CDibImage& dib, const QImage& image, int bitCount = 24);

// A picture kept among the program's Qt resources (":/..."), copied at 24
// bits, or at 8 with its table when it is indexed; FALSE when missing.
BOOL DibLoadFromResource(CDibImage& dib, const QString& name);

// The whole picture at (x, y) at its own size; FALSE when empty. The
// background-palette flag has no meaning on a true-colour surface.
BOOL DibDraw(const CDibImage& dib, QPainter& p, int x, int y, BOOL background = 0);
// The whole picture stretched to the rectangle; FALSE when empty.
BOOL DibStretch(const CDibImage& dib, QPainter& p, int x, int y, int width, int height, BOOL background = 0);
