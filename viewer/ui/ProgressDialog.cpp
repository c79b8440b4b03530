/*
 * Keeps at most one small progress window and lets worker threads drive it through plain
 * functions. Those that touch the window go through OnGuiThread and find it in g_dialog; apart
 * from Progress_Open they answer 0 when there is none. If the window was opened with pump set, a
 * new text or percentage also runs pending events, so that it repaints while the GUI thread is
 * busy with the work itself.
 */
#include "ProgressDialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>

#include "SorvexViewerCtrl.h"

namespace {

// Becomes null by itself when the window is destroyed, for instance after being closed other than
// through Progress_Close.
QPointer<CProgressDlg> g_dialog;
std::function<void()> g_pump;

// The handlers run here may call Progress_Close or Progress_Open, so callers do not touch the
// dialog after it returns.
void Pump()
{
    if (g_pump) g_pump();
    else QCoreApplication::processEvents();
}

// Runs f on the GUI thread and answers its result; the calling thread waits.
template <class F>
auto OnGuiThread(F f) -> decltype(f())
{
    QCoreApplication* app = QCoreApplication::instance();
    // On the GUI thread itself a blocking queued call would wait for itself forever, so f runs
    // directly; this also covers Progress_Close called inside Progress_Open.
    if (!app || QThread::currentThread() == app->thread()) return f();
    decltype(f()) result{};
    // Capturing by reference works because the caller waits until f is done. The GUI thread must
    // be handling events and must not be waiting for the caller, or both hang.
    QMetaObject::invokeMethod(app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

bool SchemeA() { return CSorvexViewerCtrl::DisplaySwitch(2) != 0; }
bool SchemeB() { return CSorvexViewerCtrl::DisplaySwitch(1) != 0; }
bool SchemeC() { return CSorvexViewerCtrl::DisplaySwitch(0) != 0; }

// Our own loop for the box: a ring of twelve dots, one of them bright,
// turning once every 24 frames (100 ms a frame).
class CSpinner : public QWidget {
public:
    CSpinner(QWidget* parent, const int* frame) : QWidget(parent), m_frame(frame) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(16, 16);
        for (int i = 0; i < 12; ++i) {
            const double angle = (i * 30.0 + *m_frame * 15.0) * M_PI / 180.0;
            // Dot 0 leads at full opacity. Dot 11, just behind it, has age 1 and alpha 237; the
            // fading goes on round to dot 1 with age 11 and alpha 57.
            const int age = (12 - i) % 12;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(10, 51, 255, 255 - age * 18));
            p.drawEllipse(QPointF(11 * std::cos(angle), 11 * std::sin(angle)), 2.5, 2.5);
        }
    }

private:
    // Points at the dialog's own counter, read anew at each paint, so the dialog only has to
    // advance it and call update().
    const int* m_frame;
};

}  // namespace

QSize CProgressDlg::TemplateSize(const QFont& font, int duWidth, int duHeight)
{
    // Dialog units: a quarter of the average width of the letters, an
    // eighth of the line height.
    const QFontMetrics m(font);
    const QString letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The 52 letters' width over 26 is twice the average; adding 1 before halving rounds it. A
    // width of 312 gives (12 + 1) / 2 = 6, and with a line height of 13 a template of 249 by 33
    // becomes 373 by 53 pixels.
    const int baseX = (m.horizontalAdvance(letters) / 26 + 1) / 2;
    const int baseY = m.height();
    return QSize(duWidth * baseX / 4, duHeight * baseY / 8);
}

QColor CProgressDlg::SchemeBackground()
{
    if (SchemeB()) return QColor(83, 83, 83);
    if (SchemeC()) return QColor(228, 237, 200);
    if (SchemeA()) return QColor(151, 151, 151);
    return QColor(255, 255, 255);
}

// The background equals SchemeBackground's for the same scheme, so the unfilled part blends into
// the window; keep the two in step. These colours are set once per dialog, while the window's own
// is read at each paint.
void CProgressDlg::SchemeBar(QColor& bar, QColor& background)
{
    if (SchemeA()) { bar = QColor(0, 128, 0); background = QColor(151, 151, 151); }
    else if (SchemeB()) { bar = QColor(255, 220, 91); background = QColor(83, 83, 83); }
    else if (SchemeC()) { bar = QColor(255, 220, 91); background = QColor(228, 237, 200); }
    else { bar = QColor(10, 51, 255); background = QColor(255, 255, 255); }
}

CProgressDlg::CProgressDlg(QWidget* owner, const QString& text)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_owner(owner), m_text(text)
{
    // close() also deletes the window, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    setFont(font);
    resize(TemplateSize(font, 249, 33));
    const QSize barPos = TemplateSize(font, 34, 13), barSize = TemplateSize(font, 208, 8);
    m_bar = new CGradientProgressCtrl(this);
    m_bar->setGeometry(barPos.width(), barPos.height(), barSize.width(), barSize.height());
    QColor bar, background;
    SchemeBar(bar, background);
    m_bar->SetBarColor(bar);
    m_bar->SetBackgroundColor(background);
    m_bar->SetRange(0, 100);
    m_bar->SetPos(0);
    m_animation = new CSpinner(this, &m_frame);
    const QSize animPos = TemplateSize(font, 8, 7), animSize = TemplateSize(font, 17, 16);
    const QPoint centre(animPos.width() + animSize.width() / 2, animPos.height() + animSize.height() / 2);
    // Centres the 32-pixel ring in its template box, whatever size the font gives that box.
    m_animation->move(centre - QPoint(16, 16));
    if (SchemeA() || SchemeB() || SchemeC()) {
        m_animation->hide();
    } else {
        m_frameTimer.setInterval(100);
        connect(&m_frameTimer, &QTimer::timeout, this, [this] {
            m_frame = (m_frame + 1) % 24;
            m_animation->update();
        });
        m_frameTimer.start();
    }
    setWindowTitle(m_text);
    // Comes last because it reads the size set above and may shrink m_bar.
    PlaceOverOwner();
}

void CProgressDlg::PlaceOverOwner()
{
    if (!m_owner) return;
    const QRect P = m_owner->frameGeometry();
    QRect D(pos(), size());
    // The window takes at most three fifths of the owner's width. For an owner 500 wide, a
    // 373-pixel window shrinks to 300 and its bar to 222.
    const int a = P.width() * 3 / 5;
    if (a < D.width()) {
        D.setWidth(a);
        m_bar->resize(a - 78, m_bar->height());
    }
    const QPoint ownerCentre = m_owner->mapToGlobal(QPoint(0, 0)) + QPoint(P.width() / 2, P.height() / 2);
    // Adds five pixels to the current height, so a second call would make the window grow again.
    setGeometry(ownerCentre.x() - D.width() / 2, ownerCentre.y() - D.height() / 2, D.width(), D.height() + 5);
}

void CProgressDlg::SetText(const QString& text)
{
    m_text = text;
    setWindowTitle(text);
    update();
    if (m_pump) Pump();
}

void CProgressDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), SchemeBackground());
    p.setPen(Qt::black);
    p.setFont(font());
    const QFontMetrics m(font());
    // Bottom-centred at y = 18.
    p.drawText(QRect(0, 18 - m.height(), width(), m.height()), Qt::AlignHCenter | Qt::AlignBottom, m_text);
}

void Progress_Open(QWidget* owner, const char* text, BOOL pump)
{
    const QString t = QString::fromUtf8(text ? text : "");
    OnGuiThread([&] {
        // Any earlier window goes first, so that g_dialog never has to stand for two.
        Progress_Close();
        auto* dlg = new CProgressDlg(owner, t);
        g_dialog = dlg;
        dlg->SetText(t);
        dlg->show();
        dlg->m_pump = pump != 0;
        dlg->Bar()->SetPos(0);
        // OnGuiThread stores a result, so the lambda has to return some value.
        return 0;
    });
}

BOOL Progress_SetText(const char* text)
{
    const QString t = QString::fromUtf8(text ? text : "");
    return OnGuiThread([&]() -> BOOL {
        if (!g_dialog) return 0;
        g_dialog->SetText(t);
        return 1;
    });
}

// Does not pump, unlike Progress_SetText; the note appears when events are next handled.
BOOL Progress_SetBarText(const char* text)
{
    const QString t = QString::fromUtf8(text ? text : "");
    return OnGuiThread([&]() -> BOOL {
        if (!g_dialog) return 0;
        g_dialog->Bar()->SetNote(t);
        return 1;
    });
}

BOOL Progress_SetAnimated(BOOL on)
{
    return OnGuiThread([&]() -> BOOL {
        if (!g_dialog) return 0;
        g_dialog->Bar()->SetAnimated(on != 0);
        return 1;
    });
}

BOOL Progress_SetPercent(double percent)
{
    // Truncated, then clamped; NaN reads as 0.
    int value = 0;
    // Comparing before the cast keeps NaN and huge values away from an undefined conversion. 99.9
    // gives 99, so the bar is full only from 100 on.
    if (percent >= 100.0) value = 100;
    else if (percent > 0.0) value = static_cast<int>(percent);
    return OnGuiThread([&]() -> BOOL {
        if (!g_dialog) return 0;
        // An unchanged whole percent ends here without repaint or pumping, so 41.2 followed by
        // 41.9 costs little.
        if (g_dialog->Bar()->GetPos() == value) return 1;
        g_dialog->Bar()->SetPos(value);
        if (g_dialog->m_pump) Pump();
        return 1;
    });
}

BOOL Progress_Close()
{
    return OnGuiThread([]() -> BOOL {
        if (!g_dialog) return 0;
        CProgressDlg* dlg = g_dialog;
        // Cleared before close(), so that code run by the closing already finds no dialog.
        g_dialog = nullptr;
        dlg->close();  // deletes itself
        return 1;
    });
}

BOOL Progress_IsOpen()
{
    return OnGuiThread([]() -> BOOL { return g_dialog ? 1 : 0; });
}

// Does not switch threads, so it is for the GUI thread; the pointer is good only while the window
// exists.
CProgressDlg* Progress_Dialog() { return g_dialog; }

// An empty function brings back plain event processing. Nothing guards the swap, so set it while
// no other thread is using the progress functions.
void Progress_SetPumpHook(std::function<void()> hook) { g_pump = std::move(hook); }
