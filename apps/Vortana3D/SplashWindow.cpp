/*
 * Makes, places, shapes and removes the start-up picture window. SetBitmap has to come before
 * Show, which replaces an earlier window, centres the new one and applies the colour key. Hide
 * deletes the window at once, while FadeOut lowers its opacity on a timer and then deletes it.
 * m_window is a QPointer and turns null if the window is destroyed elsewhere, which is why it is
 * tested before use.
 */
#include "SplashWindow.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cstdio>

#include "LauncherProfile.h"

namespace {

// Red sits in the low byte: 0x000000FF gives (255, 0, 0).
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The window is fixed to the picture's size and paints it unscaled. It holds its own QPixmap, so a
// later SetBitmap does not change a splash already on screen.
class CSplashWidget : public QWidget {
public:
    explicit CSplashWidget(const QPixmap& picture)
        : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
          m_picture(picture)
    {
        setWindowTitle(QStringLiteral("Banner"));
        setObjectName(QStringLiteral("SPLASH"));
        // Closing only hides the widget; deleting it is left to CSplashWindow.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setCursor(Qt::WaitCursor);
        setFixedSize(picture.size());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
};

}  // namespace

CSplashWindow::~CSplashWindow() { Hide(); }

BOOL CSplashWindow::SetBitmap(const QPixmap& picture)
{
    // The old picture is dropped first, so a refused one also leaves none and Show then returns
    // null.
    m_picture = QPixmap();
    m_width = m_height = 0;
    if (picture.isNull()) return TRUE;
    if (picture.width() <= 0 || picture.height() <= 0) return FALSE;
    m_picture = picture;
    m_width = picture.width();
    m_height = picture.height();
    return TRUE;
}

void CSplashWindow::SetColorKey(uint32_t colorRef)
{
    m_colorKey = colorRef;
    if (m_window) applyKey();
}

bool LayeredWindowsAvailable()
{
    const QString name = QGuiApplication::platformName();
    return !name.isEmpty() && name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

void CSplashWindow::applyKey()
{
    if (!m_window || m_picture.isNull() || !LayeredWindowsAvailable()) return;
    // Since 0 stands for no key, black cannot be cut out.
    if (m_colorKey == 0) {
        m_window->clearMask();
        return;
    }
    // The key's pixels leave the window's shape.
    const QBitmap mask = m_picture.createMaskFromColor(FromColorRef(m_colorKey), Qt::MaskInColor);
    m_window->setMask(mask);
}

QPoint CSplashWindow::Position(const QString& placement, const QRect& screenArea, const QSize& picture)
{
    long l = 0, t = 0, r = 0, b = 0;
    const QByteArray text = placement.toUtf8();
    // The first four numbers are enough; the rest of a six-number placement is ignored. With
    // "100,100,900,700" and a 620 x 378 picture, x is 100 + (800 - 620) / 2 = 190 and y is 100 +
    // (600 - 378) / 2 = 211.
    if (std::sscanf(text.constData(), "%ld,%ld,%ld,%ld", &l, &t, &r, &b) == 4)
        return QPoint(int(l + (r - l - picture.width()) / 2), int(t + (b - t - picture.height()) / 2));
    return QPoint(screenArea.x() + (screenArea.width() - picture.width()) / 2,
                  screenArea.y() + (screenArea.height() - picture.height()) / 2);
}

QWidget* CSplashWindow::Show()
{
    Hide();
    if (m_picture.isNull()) return nullptr;
    auto* w = new CSplashWidget(m_picture);
    m_window = w;
    QRect area(0, 0, 1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    w->move(Position(QString::fromUtf8(ReadPlacementText().c_str()), area, m_picture.size()));
    // The mask is set before the window shows, so the key-coloured corners do not appear first.
    applyKey();
    w->show();
    w->update();
    // Painted now: what follows keeps the thread busy until the dialog runs.
    QCoreApplication::processEvents();
    m_fadeSteps = 0;
    m_lastAlpha = 255;
    return w;
}

BOOL CSplashWindow::Hide()
{
    // The timer has no parent and its handler captures `this`, so it must go here. The destructor
    // relies on this too, as it calls Hide.
    delete m_fadeTimer;
    m_fadeTimer = nullptr;
    if (!m_window) return FALSE;
    delete m_window.data();
    m_window = nullptr;
    return TRUE;
}

BOOL CSplashWindow::FadeOut()
{
    if (!m_window) return FALSE;
    // A second call lets the running fade go on instead of starting it again.
    if (m_fadeTimer) return TRUE;
    if (m_fadeStep <= 0 || !LayeredWindowsAvailable()) return Hide();
    m_fadeTimer = new QTimer;
    m_fadeTimer->setInterval(1);
    QObject::connect(m_fadeTimer, &QTimer::timeout, [this] {
        // Clamping ends the fade at exactly 0: with a step of 10, 25 ticks leave 5 and the 26th
        // gives 0.
        m_lastAlpha = std::max(0, m_lastAlpha - m_fadeStep);
        ++m_fadeSteps;
        // The fade also ends here when the window has been destroyed in the meantime.
        if (m_lastAlpha <= 0 || !m_window) {
            // Deleting the timer from its own signal waits for the loop.
            m_fadeTimer->deleteLater();
            m_fadeTimer = nullptr;
            if (m_window) m_window->deleteLater();
            m_window = nullptr;
            return;
        }
        m_window->setWindowOpacity(m_lastAlpha / 255.0);
    });
    m_fadeTimer->start();
    return TRUE;
}

QPixmap MakeSplashPicture()
{
    QImage img(620, 378, QImage::Format_RGB32);
    // This grey must equal kSplashColorKey (166 is 0xA6), since the corners left unpainted are
    // what the mask cuts away.
    img.fill(QColor(166, 166, 166));
    QPainter p(&img);
    // Smoothed edges would blend with the grey into colours that miss the key and leave a rim
    // around the corners.
    p.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 0, 620, 378), 28, 28);
    QLinearGradient sky(0, 0, 0, 378);
    sky.setColorAt(0.0, QColor(18, 42, 78));
    sky.setColorAt(0.62, QColor(64, 116, 160));
    sky.setColorAt(1.0, QColor(22, 30, 38));
    p.fillPath(body, sky);
    // A ridge line over the horizon.
    QPainterPath ridge;
    ridge.moveTo(0, 300);
    const int peaks[] = {300, 250, 270, 210, 240, 190, 230, 260, 220, 280, 300};
    // Eleven points 62 apart span the whole width, from 0 to 620.
    for (int i = 0; i < 11; ++i) ridge.lineTo(i * 62, peaks[i]);
    ridge.lineTo(620, 378);
    ridge.lineTo(0, 378);
    ridge.closeSubpath();
    // The intersection keeps the ridge out of the rounded lower corners, where it would cover the
    // key colour.
    p.fillPath(ridge.intersected(body), QColor(46, 92, 58));
    p.setPen(QColor(235, 240, 245));
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(54);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(0, 70, 620, 80), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Vortana 3D"));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(20);
    p.setFont(sub);
    p.drawText(QRect(0, 150, 620, 40), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Dravenna"));
    // Painting has to end before the image is converted.
    p.end();
    return QPixmap::fromImage(img);
}
