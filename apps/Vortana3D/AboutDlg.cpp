/*
 * Draws an animated credits picture into an off-screen buffer and shows it in a frameless, shaped
 * dialog that fades in. ShowAboutBox builds the dialog, whose Create makes the child control and
 * lays out the text; one Step without advancing then gives the frame the window mask is cut from.
 * From there two separate 40 ms timers run, one moving the picture and one raising the opacity.
 * Mouse, key and deactivation events end in CloseAbout, which does its work once and leaves
 * deletion to the event loop.
 */
#include "AboutDlg.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <ctime>
#include <string>

#include "Clock.h"
#include "PluginWrapper.h"
#include "SplashWindow.h"

namespace {

// Fills the corners outside the rounded body and is later matched exactly by the mask. The body is
// painted without antialiasing, so no blended edge pixels escape that match.
const QColor kAboutKey(255, 155, 133);

// The emblem: white where the back buffer shows through (the pictures are
// ANDed in), a dark blue flag with a light band elsewhere.
QImage MakeWavePicture()
{
    QImage img(116, 76, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(QRect(14, 10, 88, 56), QColor(30, 60, 120));
    p.fillRect(QRect(14, 30, 88, 16), QColor(200, 210, 235));
    p.fillRect(QRect(8, 4, 6, 70), QColor(70, 70, 70));
    return img;
}

QImage MakeBackgroundPicture()
{
    QImage img(616, 379, QImage::Format_RGB32);
    img.fill(kAboutKey);
    QPainter p(&img);
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 0, 616, 379), 24, 24);
    QLinearGradient g(0, 0, 616, 379);
    g.setColorAt(0.0, QColor(24, 36, 58));
    g.setColorAt(1.0, QColor(52, 82, 112));
    p.fillPath(body, g);
    p.setPen(QColor(220, 228, 236));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(40);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(20, 300, 300, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vortana 3D"));
    return img;
}

QFont CreditsFont(int height, int weight)
{
    QFont f(QStringLiteral("Trebuchet"));
    f.setPixelSize(height);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setItalic(true);
    return f;
}

}  // namespace

void CreditsAdvance(CreditsState& s, const CreditsGeometry& g)
{
    s.waveX += 2;
    // With the default sizes the emblem leaves at waveX 674 (674 - 58 = 616) and re-enters at -58;
    // vertically it leaves once waveY reaches 417 and restarts at -76, just above the picture.
    if (s.waveX - g.waveWidth / 2 >= g.backWidth - g.clientLeft) s.waveX = -g.waveWidth / 2;
    s.waveY += 2;
    if (s.waveY - g.waveHeight / 2 >= g.backHeight - g.clientTop) s.waveY = -g.waveHeight;
    s.textY -= 1.3333333;
    if (s.textY < kCreditsStopY) s.textY = kCreditsStopY;
    // With phaseStep 7 the cast drops the half, so phaseA turns by 3 per step while phaseB turns
    // by 14. Wrapping goes to 0 and not to the remainder: phaseB runs 350, 364, then 0.
    s.phaseA += static_cast<int>(s.phaseStep * 0.5);
    s.phaseB += s.phaseStep * 2;
    if (s.phaseA >= 360) s.phaseA = 0;
    if (s.phaseA < -179) s.phaseStep = -s.phaseStep;
    if (s.phaseB >= 360) s.phaseB = 0;
}

CCreditsCtrl::CCreditsCtrl(QWidget* parent) : QWidget(parent)
{
    m_wave = MakeWavePicture();
    m_background = MakeBackgroundPicture();
    // The buffer has no defined content until the first Step, so a frame must be drawn before it
    // is shown or masked.
    m_back = QImage(m_background.size(), QImage::Format_RGB32);
    m_geometry.waveWidth = m_wave.width();
    m_geometry.waveHeight = m_wave.height();
    m_geometry.backWidth = m_background.width();
    m_geometry.backHeight = m_background.height();
    // Qt may skip clearing the widget because the buffer, at least as large as the size Create
    // gives it, covers it completely.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CCreditsCtrl::SetCredits(const CString& text)
{
    m_credits = text;
    m_text = QImage(kCreditsStripWidth, kCreditsStripHeight, QImage::Format_RGB32);
    // Black is what makes the later OR work: black pixels leave the background as it is and white
    // letters turn it white.
    m_text.fill(Qt::black);
    QPainter p(&m_text);
    p.setPen(Qt::white);
    int y = 0;
    std::string all = text.c_str();
    size_t start = 0;
    // The test includes the end position, so text after the last line break, even when empty,
    // still counts as a line and an empty credits text ends after one pass.
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        QFont font = CreditsFont(16, 400);
        if (!line.empty() && line[0] == '\t') font = CreditsFont(22, 700);
        else if (!line.empty() && line[0] == '\r') font = CreditsFont(21, 600);
        while (!line.empty() && (line[0] == '\t' || line[0] == '\r')) line.erase(0, 1);
        p.setFont(font);
        const QFontMetrics m(font);
        // drawText places the baseline at the given y, hence the ascent; y itself stays at the top
        // of the line.
        p.drawText(QPoint(0, y + m.ascent()), QString::fromUtf8(line.c_str()));
        y += m.height();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    p.end();
    m_state = CreditsState{};
    // The text starts at the lower edge, so the widget needs its final size before this call. At
    // height 377 it takes 148 steps of 1.3333333 to reach the stop at 180.
    m_state.textY = height() > 0 ? height() : m_background.height();
    SRand15(static_cast<unsigned>(std::time(nullptr)));
    m_state.waveX = Rand15() % m_background.width();
    m_state.waveY = -m_wave.height();
}

void CCreditsCtrl::Start() { m_timer.start(40, this); }

void CCreditsCtrl::Stop() { m_timer.stop(); }

void CCreditsCtrl::Step(bool advance)
{
    if (advance) CreditsAdvance(m_state, m_geometry);
    QPainter p(&m_back);
    // Repainting the whole background wipes the previous frame; without it the OR and AND results
    // would pile up.
    p.drawImage(0, 0, m_background);
    // The text strip is ORed in, never below row 435.
    const int ty = static_cast<int>(m_state.textY);
    // The strip gets taller as it rises: 58 rows at textY 377, 255 rows at 180, so its lower end
    // stays put while more lines appear.
    const int th = static_cast<int>(kCreditsStripHeight - m_state.textY - 100);
    if (th > 0 && !m_text.isNull()) {
        p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        p.drawImage(QPoint(kCreditsStripX, ty), m_text, QRect(0, 0, kCreditsStripWidth, th));
    }
    // The emblem is ANDed in column by column along the wave.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    const int w = m_wave.width(), h = m_wave.height();
    // Starting at 1 loses nothing visible, as column 0 of the emblem is white and would leave the
    // buffer unchanged.
    for (int i = 1; i < w; ++i) {
        // The column's place comes from a cosine of about 27 pixels around waveX, not from i
        // itself, so columns can fold over each other; the sine below lifts them by up to 10
        // pixels. The phases act as degrees, 0.0174 turning them roughly into radians.
        const int x = static_cast<int>(std::cos((i + m_state.phaseA) * 0.0174) * (w * 0.23529411764705882) +
                                       m_state.waveX);
        const int y = static_cast<int>(std::sin((i + m_state.phaseB) * 0.0174) * 10 + m_state.waveY + 2.5);
        p.drawImage(QPoint(x, y), m_wave, QRect(i, 0, 1, h));
    }
    p.end();
    update();
}

void CCreditsCtrl::paintEvent(QPaintEvent*)
{
    // Only copies the finished buffer, so a repaint caused by the window system does not move the
    // animation on.
    QPainter p(this);
    p.drawImage(0, 0, m_back);
}

void CCreditsCtrl::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_timer.timerId()) Step(true);
}

CAboutDlg::CAboutDlg(QWidget* owner, CVortana3Dplugin* plugin, const CString& credits)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), m_plugin(plugin), m_text(credits)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // Not drawn (the box has no frame), but named for the window list.
    setWindowTitle(QString::fromUtf8("Informazioni su Vortana 3D"));
}

bool CAboutDlg::Create()
{
    m_credits = new CCreditsCtrl(this);
    const QSize bg = m_credits->BackgroundSize();
    // The dialog is two rows shorter than the picture, 377 against 379, which hides the lowest
    // rows.
    resize(bg.width(), bg.height() - 2);
    // Must come before SetCredits, which takes the starting height of the text from the control.
    m_credits->setGeometry(0, 0, width(), height());
    m_credits->SetCredits(m_text);
    if (QWidget* owner = parentWidget()) {
        const QRect r = owner->window()->geometry();
        move(r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2);
    }
    return true;
}

void CAboutDlg::StartFade()
{
    m_alpha = 1;
    if (LayeredWindowsAvailable()) setWindowOpacity(m_alpha / 255.0);
    m_fade.start(40, this);
}

void CAboutDlg::FadeStep()
{
    m_alpha += 3;
    // From 1 in threes the value is 253 after 84 steps; the 85th gives 256, which is cut to 255
    // and ends the timer, about 3.4 seconds in. The count runs even where opacity cannot be set.
    if (m_alpha > 255) {
        m_fade.stop();
        m_alpha = 255;
    }
    if (LayeredWindowsAvailable()) setWindowOpacity(m_alpha / 255.0);
}

void CAboutDlg::CloseAbout()
{
    // One left click can arrive here twice, on press and on release, and hiding the window can add
    // a deactivation; the flag keeps the timers from being switched on again.
    if (m_closed) return;
    m_closed = true;
    releaseMouse();
    if (m_credits) m_credits->Stop();
    m_fade.stop();
    hide();
    // The plugin is held as a plain pointer, so it has to outlive the box.
    if (m_plugin) m_plugin->SetTimerEnabled(TRUE);
    // Deletion waits for the event loop because the handlers still call QDialog's own versions
    // after CloseAbout returns.
    deleteLater();
}

void CAboutDlg::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) CloseAbout();
    QDialog::mousePressEvent(e);
    if (e->button() == Qt::RightButton) CloseAbout();
}

void CAboutDlg::mouseReleaseEvent(QMouseEvent* e)
{
    QDialog::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) CloseAbout();
}

void CAboutDlg::keyPressEvent(QKeyEvent*) { CloseAbout(); }

bool CAboutDlg::event(QEvent* e)
{
    if (e->type() == QEvent::WindowDeactivate && isVisible()) {
        CloseAbout();
        return QDialog::event(e);
    }
    if (e->type() == QEvent::NonClientAreaMouseButtonPress) {
        CloseAbout();
        return true;
    }
    return QDialog::event(e);
}

void CAboutDlg::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_fade.timerId()) FadeStep();
}

CString LauncherCredits()
{
    // The tab and carriage return are SetCredits' line markers and are not drawn; each doubled
    // line break leaves an empty line of the 16 pixel font.
    return CString("\tVortana 3D\n\rRegione di Dravenna\n\nVisualizzazione tridimensionale\ndel territorio\n\n"
                   "(c) 2003-2026");
}

BOOL ShowAboutBox(QWidget* main, CVortana3Dplugin* plugin, CAboutDlg** made)
{
    auto* box = new CAboutDlg(main, plugin, LauncherCredits());
    if (!box->Create()) {
        delete box;
        return FALSE;
    }
    // The key colour is cut out of the shape. The mask's set pixels are the
    // ones that show, and QBitmap takes the masks Qt makes the other way
    // round: "in colour" leaves the key colour out, as for the splash.
    box->Credits()->Step(false);
    // Cut to the dialog's size so that the mask and the window cover the same 377 rows.
    const QImage frame = box->Credits()->Frame().copy(0, 0, box->width(), box->height());
    if (LayeredWindowsAvailable()) {
        box->setMask(QBitmap::fromImage(frame.createMaskFromColor(kAboutKey.rgb(), Qt::MaskInColor)));
        // Set before show, so the box does not flash at full strength before StartFade begins at
        // 1/255.
        box->setWindowOpacity(0.0);
    }
    box->show();
    box->Credits()->Step(true);
    box->Credits()->Start();
    // No mouse grab: the program stays usable under it; a click on it, a
    // key, or the user turning to another window closes it.
    box->StartFade();
    // The caller's pointer is good only until the box closes, as the box deletes itself.
    if (made) *made = box;
    return TRUE;
}
