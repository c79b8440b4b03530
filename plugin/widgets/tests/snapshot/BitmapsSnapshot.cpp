// Draws the whiteboard, a fitted picture and the frames of an animated GIF
// off screen into PNG files, to look at them: widgets_bitmaps_snapshot <folder>.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <mutex>
#include <thread>

#include "AnimatedGifCtrl.h"
#include "DibDraw.h"
#include "LavagnaWnd.h"
#include "PictureLoad.h"
#include "WaitBannerGif.h"

#include <QBuffer>
#include <QImageReader>
#include "../GifTestData.h"

namespace {

QImage Landscape(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(90, 150, 220));
    sky.setColorAt(1, QColor(200, 225, 250));
    p.fillRect(img.rect(), sky);
    p.setBrush(QColor(70, 120, 60));
    p.setPen(Qt::NoPen);
    // The outline starts and ends at the bottom corners, so the fill closes along the lower edge.
    // The heights are fractions of the size: at 480 x 300 the hills run through y = 200, 150, 200,
    // 125 and 180.
    QPolygon hills;
    hills << QPoint(0, h) << QPoint(0, h * 2 / 3) << QPoint(w / 4, h / 2) << QPoint(w / 2, h * 2 / 3)
          << QPoint(w * 3 / 4, h * 5 / 12) << QPoint(w, h * 3 / 5) << QPoint(w, h);
    p.drawPolygon(hills);
    return img;
}

// Colours have red in the low byte, so 0x0000FF is red and 0x00FFFF is yellow.
lavagna::Drawing Stroke(uint32_t color, uint32_t width, std::vector<lavagna::Point> pts, int hatch = 0)
{
    lavagna::Drawing d;
    d.color = color;
    d.width = width;
    d.hatch = hatch;
    d.points = std::move(pts);
    return d;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);

    // The whiteboard: a red free-hand stroke, a yellow hatch, a green stroke
    // partly revealed again, and a shadowed text.
    CDibImage still;
    // The background takes the way through a BMP file because the board is given a path and not an
    // image.
    DibFromImage(still, Landscape(480, 300));
    const QString stillPath = folder + "/board-still.bmp";
    still.SaveBmp(stillPath.toStdString());
    CLavagnaWnd board;
    board.resize(480, 300);
    board.SetBackgroundImage(stillPath);
    board.AddDrawing(Stroke(0x0000FF, 6, {{40, 60}, {120, 40}, {200, 90}, {260, 70}}));
    board.AddDrawing(Stroke(0x00FFFF, 24, {{60, 200}, {420, 180}}, 1));
    board.AddDrawing(Stroke(0x00AA00, 30, {{300, 240}, {460, 240}}));
    // This has to follow the green stroke. It crosses that stroke at x = 380, the middle of its
    // run from 300 to 460, and brings the landscape back there.
    board.AddDrawing(Stroke(lavagna::kRevealColor, 12, {{380, 200}, {380, 290}}));
    lavagna::Drawing text;
    text.text = 1;
    text.shadow = 1;
    text.color = 0xFFFFFF;
    // The board holds its text as Windows-1252 bytes, so the UTF-8 literal is converted first.
    text.textBytes = lavagna::Utf8ToCp1252("Quota 1250 m");
    text.font.SetHeight(30);
    text.font.SetWeight(700);
    text.font.SetFaceName("DejaVu Sans");
    text.points = {{150, 140}};
    board.AddDrawing(text);
    board.Render().save(folder + "/whiteboard.png");

    // A 200 x 100 picture fitted into a 120 x 120 frame over white.
    QImage frame(120, 120, QImage::Format_RGB32);
    frame.fill(Qt::white);
    QPainter p(&frame);
    p.setPen(Qt::black);
    // A one-pixel outline of size 119 covers pixels 0 to 119, the very edge of the frame, so the
    // picture can start at 1,1 inside it.
    p.drawRect(0, 0, 119, 119);
    DrawBitmapFitted(p, 1, 1, 119, 119, Landscape(200, 100));
    p.end();
    frame.save(folder + "/fitted.png");

    // The surface after each of three frames: a full red frame, a green
    // square restored afterwards (disposal 3), a blue bar.
    const auto gif = MakeTestGif(40, 30,
        {SolidFrame(0, 0, 40, 30, 1, 5, 1), SolidFrame(10, 5, 20, 20, 2, 5, 3), SolidFrame(0, 25, 40, 5, 3, 5, 1)});
    CAnimatedGifCtrl ctrl;
    ctrl.Load(gif.data(), gif.size());
    std::mutex m;
    std::vector<QImage> shots;
    // Takes the place of the pause between frames: it stores the surface and returns at once, so
    // the frames do not wait for their own delays. The list is shared with the polling loop below,
    // hence the mutex.
    ctrl.SetWaitFunction([&](int) {
        bool enough;
        {
            std::lock_guard<std::mutex> lock(m);
            shots.push_back(ctrl.Surface());
            enough = shots.size() >= 3;
        }
        // The long wait happens after the lock is released. With the lock held, the polling loop
        // could not see the third shot.
        if (enough) ctrl.WaitFor(10000);
    });
    ctrl.Draw();
    // Waits at most about 3 seconds, 300 rounds of 10 ms, and then goes on with the shots there
    // are.
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (shots.size() >= 3) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The animation is stopped before the shots are read below without the lock.
    ctrl.Stop();
    // Each 40 x 30 frame is enlarged four times to 160 x 120. With a step of 170 the three start
    // at 0, 170 and 340, and the last ends at 500, the full width.
    QImage strip(3 * 40 * 4 + 20, 30 * 4, QImage::Format_RGB32);
    strip.fill(Qt::white);
    QPainter sp(&strip);
    for (size_t i = 0; i < shots.size(); ++i)
        sp.drawImage(QRect(int(i) * 170, 0, 160, 120), shots[i]);
    sp.end();
    strip.save(folder + "/gif-frames.png");

    // The three wait-banner animations: frames 0 and 3 of each.
    QImage banners(2 * 279 + 10, 3 * 170 + 20, QImage::Format_RGB32);
    banners.fill(Qt::white);
    QPainter bp(&banners);
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> bytes = waitbanner::BannerGif(285 + i);
        QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        // The buffer reads from the byte array and does not own it, so the array has to live as
        // long as the reader is in use.
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        QImageReader reader(&buf, "gif");
        const QImage f0 = reader.read();
        // The reader hands out frames in order, so frames 1 and 2 are read and dropped to reach
        // frame 3.
        reader.read();
        reader.read();
        const QImage f3 = reader.read();
        bp.drawImage(0, i * 180, f0);
        bp.drawImage(289, i * 180, f3);
    }
    bp.end();
    banners.save(folder + "/wait-banners.png");
    return 0;
}
