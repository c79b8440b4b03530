#include "PictureLoad.h"

#include <QImageReader>

BOOL LoadPictureFile(const QString& path, QImage& image)
{
    image = QImage();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return 0;
    const QByteArray format = reader.format().toLower();
    if (format != "bmp" && format != "jpeg" && format != "jpg" && format != "gif" && format != "ico" && format != "png")
        return 0;
    QImage read = reader.read();
    if (read.isNull()) return 0;
    image = std::move(read);
    return 1;
}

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
