// Windows metafile pictures turned into images: WMF through libwmf, after
// our own walk over its records has checked that every record lies inside
// the file; EMF through a small reader of its own records (lines, shapes,
// pens, brushes, the window and viewport mapping). A file whose records lie
// about their sizes is refused with the reason, never played.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace metafile {

// By their first bytes: the placeable or the plain WMF header; the EMF
// header record with its signature.
bool LooksLikeWmf(const QByteArray& bytes);
bool LooksLikeEmf(const QByteArray& bytes);

// The picture on white; false with the reason in `error` (Italian, for the
// user) and a null image.
bool LoadWmf(const QByteArray& bytes, QImage& image, QString* error);
bool LoadEmf(const QByteArray& bytes, QImage& image, QString* error);

// Largest side of a picture made from a metafile.
constexpr int kMaxSide = 8192;

}  // namespace metafile
