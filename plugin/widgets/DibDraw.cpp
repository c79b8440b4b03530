/*
 * Converts pictures between CDibImage, whose rows are stored bottom-up and padded to 4 bytes, and
 * QImage, whose rows run top-down. Drawing goes through DibToImage, which builds a fresh QImage on
 * every call, so nothing is cached between paints. The CDibImage members here work the other way:
 * they paint into a 32-bit work image and CaptureWorkImage hands its pixels to CaptureRgb, which
 * replaces the object's contents.
 */
#include "DibDraw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

QImage DibToImage(const CDibImage& dib)
{
    if (dib.IsEmpty()) return {};
    const int w = dib.GetWidth(), h = dib.GetHeight(), bc = dib.GetBitCount();
    const uint32_t row = dib.GetBytesPerRow();
    const uint8_t* bits = dib.Bits().data();
    // Flips the row order: with h = 10, y = 0 reads stored row 9 and y = 9 reads stored row 0.
    auto src = [&](int y) { return bits + size_t(row) * size_t(h - 1 - y); };
    if (bc <= 8) {
        const QImage::Format f = bc == 1 ? QImage::Format_Mono : QImage::Format_Indexed8;
        QImage img(w, h, f);
        QList<QRgb> table;
        for (const DibRgbQuad& q : dib.ColorTable()) table.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
        img.setColorTable(table);
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src(y);
            uchar* d = img.scanLine(y);
            // Both formats keep the leftmost pixel in the highest bit, so 1-bit rows are copied as
            // they are. Only the used bytes are taken, because the two row strides need not match:
            // 10 pixels copy 2 bytes.
            if (bc == 1) std::memcpy(d, s, size_t((w + 7) / 8));
            else if (bc == 8) std::memcpy(d, s, size_t(w));
            else
                for (int x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x / 2] & 0x0F) : (s[x / 2] >> 4);
        }
        return img;
    }
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src(y);
        auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (bc == 24) d[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
            else if (bc == 32) d[x] = qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
            else {
                // Low byte first, red in bits 10 to 14, blue in bits 0 to 4. Each channel is
                // scaled from 0..31 to 0..255, so 31 becomes 255 and 16 becomes 131.
                const int v = s[2 * x] | (s[2 * x + 1] << 8);  // 5-5-5
                d[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
            }
        }
    }
    return img;
}

BOOL DibFromImage(CDibImage& dib, const QImage& image, int bitCount)
{
    // Emptied first, so the object holds no old picture after a failure, whether the image is null
    // or SetBitmap refuses it.
    dib.Free();
    if (image.isNull()) return 0;
    DibInfoHeader h;
    h.biWidth = image.width();
    h.biHeight = image.height();
    const int w = image.width(), ht = image.height();
    // Asking for 8 bits has an effect only on an image that is already Indexed8; nothing is
    // quantised here, and other images are stored at 24 bits.
    if (bitCount == 8 && image.format() == QImage::Format_Indexed8) {
        h.biBitCount = 8;
        const uint32_t row = CDibImage::BytesPerRow(w, 8);
        // Zero-filled so that the padding bytes at the row ends are defined. The height passed on
        // is positive, so the rows must be written bottom-up, as the index ht - 1 - y does.
        std::vector<uint8_t> bits(size_t(row) * size_t(ht), 0);
        for (int y = 0; y < ht; ++y) std::memcpy(bits.data() + size_t(row) * size_t(ht - 1 - y), image.constScanLine(y), size_t(w));
        DibRgbQuad table[256];
        const QList<QRgb> ct = image.colorTable();
        for (int i = 0; i < 256 && i < ct.size(); ++i) table[i] = {uint8_t(qBlue(ct[i])), uint8_t(qGreen(ct[i])), uint8_t(qRed(ct[i])), 0};
        return dib.SetBitmap(h, table, bits.data(), bits.size());
    }
    h.biBitCount = 24;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const uint32_t row = CDibImage::BytesPerRow(w, 24);
    std::vector<uint8_t> bits(size_t(row) * size_t(ht), 0);
    for (int y = 0; y < ht; ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uint8_t* d = bits.data() + size_t(row) * size_t(ht - 1 - y);
        for (int x = 0; x < w; ++x) {
            d[3 * x] = uint8_t(qBlue(s[x]));
            d[3 * x + 1] = uint8_t(qGreen(s[x]));
            d[3 * x + 2] = uint8_t(qRed(s[x]));
        }
    }
    return dib.SetBitmap(h, nullptr, bits.data(), bits.size());
}

BOOL DibLoadFromResource(CDibImage& dib, const QString& name)
{
    const QImage img(name);
    if (img.isNull()) {
        dib.Free();
        return 0;
    }
    return DibFromImage(dib, img, img.format() == QImage::Format_Indexed8 ? 8 : 24);
}

BOOL DibDraw(const CDibImage& dib, QPainter& p, int x, int y, BOOL)
{
    if (dib.IsEmpty()) return 0;
    p.drawImage(QPoint(x, y), DibToImage(dib));
    return 1;
}

BOOL DibStretch(const CDibImage& dib, QPainter& p, int x, int y, int width, int height, BOOL)
{
    if (dib.IsEmpty()) return 0;
    p.save();
    // Scaling picks the nearest source pixel instead of blending neighbours. The save and restore
    // around it keep this hint from leaking into the caller's painter.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(x, y, width, height), DibToImage(dib));
    p.restore();
    return 1;
}

// --- pictures painted, then captured as 32-bit pictures ---------------------

namespace {

// The work image's pixels, top row first, as 0xRRGGBB, into the object.
BOOL CaptureWorkImage(CDibImage& dib, const QImage& work)
{
    // QRgb values are read below as 32-bit words, which needs this format. The rows are then
    // packed without gaps, as CaptureRgb expects width * height values in one run.
    const QImage rgb = work.convertToFormat(QImage::Format_RGB32);
    std::vector<uint32_t> pixels(size_t(rgb.width()) * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            pixels[size_t(y) * size_t(rgb.width()) + size_t(x)] =
                (uint32_t(qRed(s[x])) << 16) | (uint32_t(qGreen(s[x])) << 8) | uint32_t(qBlue(s[x]));
    }
    return dib.CaptureRgb(rgb.width(), rgb.height(), pixels.data(), pixels.size());
}

// Red is in the low byte here, so 0x0000FF is pure red. This is the reverse of the 0xRRGGBB order
// that CaptureWorkImage produces.
QColor FromColorRef(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Larger work images are refused: the same bound as the bitmap's own.
bool WorkSizeOk(int width, int height) { return width > 0 && height > 0 && width <= 32768 && height <= 32768; }

}  // namespace

BOOL CDibImage::CreateColorRamp(uint32_t fill, uint32_t start, uint32_t end, int width, int height, int direction)
{
    if (!WorkSizeOk(width, height)) return 0;
    // The work image starts in the fill colour: that is what shows where no
    // band is painted.
    QImage work(width, height, QImage::Format_RGB32);
    work.fill(FromColorRef(fill));
    const int sr = int(start & 0xFF), sg = int((start >> 8) & 0xFF), sb = int((start >> 16) & 0xFF);
    const int dr = int(end & 0xFF) - sr, dg = int((end >> 8) & 0xFF) - sg, db = int((end >> 16) & 0xFF) - sb;
    // One band for each unit of the channel that changes most. Equal start and end colours give 0
    // steps; the block is then skipped, which avoids a division by zero and leaves the plain fill
    // colour.
    const int steps = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
    if (steps > 0) {
        QPainter p(&work);
        const double size = double(direction == 0 ? width : height) / steps;
        const double ir = double(dr) / steps, ig = double(dg) / steps, ib = double(db) / steps;
        for (int i = 0; i < steps; ++i) {
            // A band ends at the same rounded value at which the next begins, so there are no gaps
            // or overlaps. A size of 10 with 4 steps gives 2.5 each and the bands 0-2, 2-5, 5-7
            // and 7-10, end excluded. With more steps than pixels, some bands have no width.
            const int from = int(i * size), to = int((i + 1) * size);
            const QColor c(int(sr + i * ir), int(sg + i * ig), int(sb + i * ib));
            if (direction == 0)
                p.fillRect(QRect(from, 0, to - from, height + 1), c);
            else
                p.fillRect(QRect(0, from, width, to - from), c);
        }
    }
    return CaptureWorkImage(*this, work);
}

BOOL CDibImage::CreateFromPicture(const QImage& picture, int width, int height)
{
    if (picture.isNull() || !WorkSizeOk(width, height)) return 0;
    QImage work(width, height, QImage::Format_RGB32);
    // Transparent parts of the picture show white, because the captured pixels keep no alpha. The
    // painter's own block ends the painting before the work image is read.
    work.fill(Qt::white);
    {
        QPainter p(&work);
        p.drawImage(QRect(0, 0, width, height), picture);
    }
    return CaptureWorkImage(*this, work);
}

BOOL CDibImage::Recapture()
{
    if (IsEmpty()) return 0;
    // DibToImage copies the pixels, so the capture can replace this object's contents while
    // working from them. The result has 32 bits per pixel whatever the depth was before.
    const QImage current = DibToImage(*this);
    QImage work(current.width(), current.height(), QImage::Format_RGB32);
    work.fill(Qt::white);
    {
        QPainter p(&work);
        p.drawImage(QPoint(0, 0), current);
    }
    return CaptureWorkImage(*this, work);
}
