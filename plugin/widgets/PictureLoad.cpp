/*
 * Loads a picture file into an image and paints images scaled into a rectangle. Loading sniffs the
 * first bytes: metafiles go to the metafile functions, everything else to QImageReader with a
 * fixed list of formats. The reason for a refused metafile is kept per thread until the next load
 * on that thread.
 */
#include "PictureLoad.h"

#include <QFile>
#include <QImageReader>

#include "MetafilePicture.h"

namespace {
thread_local QString g_lastError;
}

QString LastPictureLoadError() { return g_lastError; }

BOOL LoadPictureFile(const QString& path, QImage& image)
{
    image = QImage();
    g_lastError.clear();
    // Metafiles are told by their first bytes, whatever their name.
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Peeking leaves the read position at the start, so the readAll below still returns
            // the header bytes.
            const QByteArray head = file.peek(88);
            if (metafile::LooksLikeWmf(head) || metafile::LooksLikeEmf(head)) {
                // A metafile larger than this is no picture of a panel.
                constexpr qint64 kMaxBytes = 64ll << 20;
                // Tested before readAll, so an oversized file is never pulled into memory.
                if (file.size() > kMaxBytes) {
                    g_lastError = QString::fromUtf8("Metafile troppo grande");
                    return 0;
                }
                const QByteArray bytes = file.readAll();
                const bool ok = metafile::LooksLikeEmf(head) ? metafile::LoadEmf(bytes, image, &g_lastError)
                                                             : metafile::LoadWmf(bytes, image, &g_lastError);
                return ok ? 1 : 0;
            }
        }
    }
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return 0;
    const QByteArray format = reader.format().toLower();
    if (format != "bmp" && format != "jpeg" && format != "jpg" && format != "gif" && format != "ico" && format != "png")
        return 0;
    // Decoded into a local first; a failed decode leaves the caller's image null.
    QImage read = reader.read();
    if (read.isNull()) return 0;
    image = std::move(read);
    return 1;
}

// The axis with the smaller scale fills the rectangle and the other shrinks by the ratio. A 100 x
// 100 picture in 200 x 100 has sx 2 and sy 1, so w is 100 and x is 50.
QRect FittedRect(int W, int H, int bw, int bh)
{
    if (bw <= 0 || bh <= 0) return {};
    const double sx = double(W) / bw;
    const double sy = double(H) / bh;
    if (sx > sy) {
        const int w = int(W * sy / sx);
        const int x = int(W * 0.5 - w * 0.5);
        return QRect(x, 0, w, H);
    }
    const int h = int(H * sx / sy);
    const int y = int(H * 0.5 - h * 0.5);
    return QRect(0, y, W, h);
}

void DrawBitmapFitted(QPainter& p, int left, int top, int right, int bottom, const QImage& image)
{
    if (image.isNull()) return;
    const QRect r = FittedRect(right - left, bottom - top, image.width(), image.height());
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(r.translated(left, top), image);
    p.restore();
}
