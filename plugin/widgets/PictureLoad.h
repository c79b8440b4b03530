// Reading a picture file into a QImage and drawing it fitted into a
// rectangle with its aspect kept.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include "FileUtils.h"

// Reads bmp, jpeg, gif, ico and png files, and Windows metafiles (WMF and
// EMF, drawn on white at their own size); anything else answers FALSE. The
// image is emptied first.
BOOL LoadPictureFile(const QString& path, QImage& image);
// Why the last LoadPictureFile of this thread refused a metafile (empty
// otherwise).
QString LastPictureLoadError();

// Where a bw x bh picture lands inside a W x H rectangle (relative to its
// top-left corner): centred, aspect kept, every conversion truncated.
QRect FittedRect(int W, int H, int bw, int bh);

// Draws the picture fitted into (left, top, right, bottom) with smooth
// scaling; nothing for a null image.
void DrawBitmapFitted(QPainter& p, int left, int top, int right, int bottom, const QImage& image);
