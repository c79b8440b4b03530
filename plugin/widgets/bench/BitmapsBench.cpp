// Saving and loading a 4096 x 4096 24-bit ".bmp" beside Qt's own bmp codec,
// and the reveal-region rebuild per mouse point on a 1920 x 1080 board
// beside QRegion(QBitmap) on the same mask.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBitmap>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>

#include "DibDraw.h"
#include "LavagnaWnd.h"

namespace {

// Creates the one QApplication the widget and QBitmap benchmarks need, on the first call.
// QApplication keeps a reference to argc and uses argv for its whole life, so both are static
// here; locals would dangle once this function returned.
QApplication* App()
{
    static int argc = 1;
    static char name[] = "widgets_bitmaps_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Fills the image from a linear congruential generator with a fixed seed, so each run times the
// same pixels. The shift by 8 drops the low bits, which repeat with short periods, and leaves 24
// bits of colour under an opaque alpha.
QImage Noise(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            row[x] = 0xFF000000u | (s >> 8);
        }
    }
    return img;
}

// Built on first use and shared. At 4 bytes a pixel it takes 64 MiB, so callers fetch it before
// their timed loop.
const QImage& Big()
{
    static const QImage img = Noise(4096, 4096);
    return img;
}

void BM_DibSaveBmp(benchmark::State& state)
{
    CDibImage dib;
    DibFromImage(dib, Big());
    for (auto _ : state) {
        std::vector<uint8_t> bytes = dib.SaveBmpBytes();
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_DibSaveBmp)->Unit(benchmark::kMillisecond);

void BM_QtSaveBmp(benchmark::State& state)
{
    // Converted ahead of the loop, so that the timing covers only the encoding of pixels that are
    // already 24-bit.
    const QImage img = Big().convertToFormat(QImage::Format_RGB888);
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        QImageWriter w(&buf, "bmp");
        w.write(img);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_QtSaveBmp)->Unit(benchmark::kMillisecond);

void BM_DibLoadBmp(benchmark::State& state)
{
    CDibImage dib;
    DibFromImage(dib, Big());
    const std::vector<uint8_t> bytes = dib.SaveBmpBytes();
    for (auto _ : state) {
        // A new image on each pass, so that a load never reuses the storage of the one before.
        CDibImage back;
        benchmark::DoNotOptimize(back.LoadBmpBytes(bytes.data(), bytes.size()));
    }
}
BENCHMARK(BM_DibLoadBmp)->Unit(benchmark::kMillisecond);

void BM_QtLoadBmp(benchmark::State& state)
{
    // Qt reads the very bytes our own writer makes, so both loaders are timed on the same file.
    CDibImage dib;
    DibFromImage(dib, Big());
    const std::vector<uint8_t> raw = dib.SaveBmpBytes();
    QByteArray bytes(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
    for (auto _ : state) {
        QBuffer buf(&bytes);
        buf.open(QIODevice::ReadOnly);
        QImageReader r(&buf, "bmp");
        QImage img = r.read();
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_QtLoadBmp)->Unit(benchmark::kMillisecond);

// One mouse point added to a reveal stroke of up to 200 points: the stroke
// is drawn into a 1920 x 1080 mask and the region rebuilt.
void BM_RevealRebuildPerPoint(benchmark::State& state)
{
    App();
    CDibImage still;
    DibFromImage(still, Noise(1920, 1080));
    const std::string path = "/tmp/widgets_bitmaps_bench_still.bmp";
    still.SaveBmp(path);
    CLavagnaWnd board;
    board.resize(1920, 1080);
    board.SetBackgroundImage(QString::fromStdString(path));
    board.m_penColor = lavagna::kRevealColor;
    board.m_penWidth = 20;
    int i = 0;
    for (auto _ : state) {
        // A new stroke starts at i = 0, 200, 400 and so on, because the work per point depends on
        // how many the stroke already holds. Clearing and pressing are kept out of the timing.
        if (i % 200 == 0) {
            state.PauseTiming();
            board.DeleteAllDrawings();
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(100, 100), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&board, &press);
            state.ResumeTiming();
        }
        // The last point of a stroke, at i % 200 = 199, is (1692, 896), so the whole line stays
        // inside the 1920 x 1080 board.
        const QPointF pt(100 + (i % 200) * 8, 100 + (i % 200) * 4);
        // A move has no button of its own; the held left button goes in the buttons argument.
        QMouseEvent move(QEvent::MouseMove, pt, pt, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&board, &move);
        ++i;
    }
    state.counters["points_in_stroke"] = board.Drawings().empty() ? 0 : double(board.Drawings().back().points.size());
}
BENCHMARK(BM_RevealRebuildPerPoint)->Unit(benchmark::kMillisecond);

// The same mask (a 100-point stroke of width 20) turned into a region by
// the run scan and by QRegion(QBitmap).
QImage StrokeMask()
{
    QImage mask(1920, 1080, QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter p(&mask);
    p.setPen(QPen(Qt::black, 20, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygon poly;
    // A zigzag: x runs from 100 to 1684 while y climbs from 100 to 640 and drops back every ten
    // points, so many rows cross the stroke several times.
    for (int k = 0; k < 100; ++k) poly << QPoint(100 + k * 16, 100 + (k % 10) * 60);
    p.drawPolyline(poly);
    return mask;
}

void BM_RegionFromMaskRuns(benchmark::State& state)
{
    App();
    const QImage mask = StrokeMask();
    for (auto _ : state) benchmark::DoNotOptimize(CLavagnaWnd::RegionFromMask(mask).rectCount());
}
BENCHMARK(BM_RegionFromMaskRuns)->Unit(benchmark::kMillisecond);

void BM_RegionFromQBitmap(benchmark::State& state)
{
    App();
    const QImage mask = StrokeMask();
    // The conversion to one bit per pixel is timed too, since QRegion can't start from the 32-bit
    // mask.
    for (auto _ : state) {
        // Black pixels are the set bits of a mono bitmap.
        QRegion r(QBitmap::fromImage(mask.convertToFormat(QImage::Format_Mono)));
        benchmark::DoNotOptimize(r.rectCount());
    }
}
BENCHMARK(BM_RegionFromQBitmap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
