#include "ViewerQtHost.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>

#include <QKeyEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "JoystickSelectDialog.h"
#include "ProgressDialog.h"
#include "QtKeyState.h"
#include "SorvexViewerCtrl.h"
#include "ViewExport.h"

namespace {

uint32_t KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    uint32_t flags = 0;
    if (buttons & Qt::LeftButton) flags |= MK_LBUTTON;
    if (buttons & Qt::RightButton) flags |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) flags |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier) flags |= 0x0004;    // MK_SHIFT
    if (modifiers & Qt::ControlModifier) flags |= 0x0008;  // MK_CONTROL
    return flags;
}

CMousePoint DevicePoint(const QWidget* w, const QPointF& p)
{
    const qreal ratio = w->devicePixelRatioF();
    return CMousePoint{static_cast<int32_t>(p.x() * ratio), static_cast<int32_t>(p.y() * ratio)};
}

}  // namespace

void CViewerQtWidget::mousePressEvent(QMouseEvent* e)
{
    if (!m_control) return CViewerGlWidget::mousePressEvent(e);
    const uint32_t flags = KeyFlags(e->buttons(), e->modifiers());
    const CMousePoint p = DevicePoint(this, e->position());
    m_held |= e->button();
    m_lastPoint = p;
    switch (e->button()) {
    case Qt::LeftButton: m_control->OnLButtonDown(flags, p); break;
    case Qt::RightButton: m_control->OnRButtonDown(flags, p); break;
    case Qt::MiddleButton: m_control->OnMButtonDown(flags, p); break;
    default: break;
    }
}

void CViewerQtWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_control) return CViewerGlWidget::mouseReleaseEvent(e);
    const uint32_t flags = KeyFlags(e->buttons(), e->modifiers());
    const CMousePoint p = DevicePoint(this, e->position());
    m_held &= ~e->button();
    m_lastPoint = p;
    switch (e->button()) {
    case Qt::LeftButton: m_control->OnLButtonUp(flags, p); break;
    case Qt::RightButton: m_control->OnRButtonUp(flags, p); break;
    case Qt::MiddleButton: m_control->OnMButtonUp(flags, p); break;
    default: break;
    }
}

void CViewerQtWidget::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!m_control) return CViewerGlWidget::mouseDoubleClickEvent(e);
    const uint32_t flags = KeyFlags(e->buttons(), e->modifiers());
    const CMousePoint p = DevicePoint(this, e->position());
    // The middle button has no double-click of its own: a second press.
    switch (e->button()) {
    case Qt::LeftButton: m_control->OnLButtonDblClk(flags, p); break;
    case Qt::RightButton: m_control->OnRButtonDblClk(flags, p); break;
    case Qt::MiddleButton: m_control->OnMButtonDown(flags, p); break;
    default: break;
    }
}

void CViewerQtWidget::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_control) return CViewerGlWidget::mouseMoveEvent(e);
    m_lastPoint = DevicePoint(this, e->position());
    m_control->OnMouseMove(KeyFlags(e->buttons(), e->modifiers()), DevicePoint(this, e->position()));
}

void CViewerQtWidget::wheelEvent(QWheelEvent* e)
{
    if (!m_control) return CViewerGlWidget::wheelEvent(e);
    const int delta = std::clamp(e->angleDelta().y(), -32768, 32767);
    m_control->OnMouseWheel(KeyFlags(e->buttons(), e->modifiers()), static_cast<int16_t>(delta),
                            DevicePoint(this, e->position()));
}

void CViewerQtWidget::keyPressEvent(QKeyEvent* e)
{
    CViewerGlWidget::keyPressEvent(e);
    const int vk = VirtualKeyFromQt(e->key());
    if (m_control && vk) m_control->OnKeyDown(static_cast<uint32_t>(vk), e->isAutoRepeat() ? 2 : 1, 0);
}

void CViewerQtWidget::keyReleaseEvent(QKeyEvent* e)
{
    CViewerGlWidget::keyReleaseEvent(e);
    const int vk = VirtualKeyFromQt(e->key());
    if (m_control && vk) m_control->OnKeyUp(static_cast<uint32_t>(vk), 1, 0);
}

void CViewerQtWidget::EndHeldPresses()
{
    const Qt::MouseButtons held = m_held;
    m_held = Qt::NoButton;
    if (!m_control || held == Qt::NoButton) return;
    uint32_t buttons = 0;
    if (held & Qt::LeftButton) buttons |= MK_LBUTTON;
    if (held & Qt::RightButton) buttons |= MK_RBUTTON;
    if (held & Qt::MiddleButton) buttons |= MK_MBUTTON;
    m_control->OnPressesLost(buttons, m_lastPoint);
}

void CViewerQtWidget::focusOutEvent(QFocusEvent* e)
{
    // A popup menu opened by the press itself (the surface's right-click
    // menu) takes the release as well: the press ends in either case.
    EndHeldPresses();
    CViewerGlWidget::focusOutEvent(e);
}

void CViewerQtWidget::hideEvent(QHideEvent* e)
{
    EndHeldPresses();
    CViewerGlWidget::hideEvent(e);
}

void CViewerQtWidget::showEvent(QShowEvent* e)
{
    CViewerGlWidget::showEvent(e);
    // The top-level window learns first that a modal dialog blocks it: the
    // release then goes to nobody, so the widget watches its window.
    QWidget* top = window();
    if (top != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        if (top && top != this) top->installEventFilter(this);
    }
}

bool CViewerQtWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow &&
        (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate))
        EndHeldPresses();
    return CViewerGlWidget::eventFilter(watched, event);
}

void CViewerQtWidget::Release()
{
    if (!m_inPaint) CViewerGlWidget::Release();
}

void CViewerQtWidget::Present()
{
    if (!m_inPaint) CViewerGlWidget::Present();
}

void CViewerQtWidget::initializeGL()
{
    CViewerGlWidget::initializeGL();
    // Queued on the widget: dropped if the widget goes first.
    if (m_contextReady)
        QMetaObject::invokeMethod(this, [this] { if (m_contextReady) m_contextReady(); }, Qt::QueuedConnection);
}

CViewerQtWidget::~CViewerQtWidget() { VortanaBitmapFree(m_paintBitmap); }

VortanaDC* CViewerQtWidget::BeginPaintTarget()
{
    if (!m_inPaint) return nullptr;
    const int w = GetWidth(), h = GetHeight();
    if (w <= 0 || h <= 0) return nullptr;
    if (!m_paintBitmap || m_paintBitmap->width != w || m_paintBitmap->height != h) {
        VortanaBitmapFree(m_paintBitmap);
        m_paintBitmap = VortanaBitmapCreate(w, h);
        m_paintDc.bitmap = m_paintBitmap;
    }
    return m_paintBitmap ? &m_paintDc : nullptr;
}

void CViewerQtWidget::ShowPaintBitmap()
{
    if (!m_paintBitmap) return;
    // The bitmap's rows run top-down, each pixel blue, green, red and a
    // spare byte: a 32-bit RGB image on this little-endian machine.
    QImage image(m_paintBitmap->bits, m_paintBitmap->width, m_paintBitmap->height, m_paintBitmap->stride,
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), image);
}

void CViewerQtWidget::paintGL()
{
    CViewerGlWidget::paintGL();
    if (!m_control) return;
    // A release that reached no window at all (the pointer let go over
    // another program's window during a grab) still ends the press.
    if (m_held != Qt::NoButton && (QGuiApplication::mouseButtons() & m_held) == Qt::NoButton) EndHeldPresses();
    // In bitmap mode the control draws into its EGL pbuffer, whose context
    // cannot become current while this widget's GLX context is: the widget
    // lets its own go for the control's paint and takes it back to show the
    // picture the control copied into the paint target.
    const bool bitmap = m_control->IsBitmapMode();
    if (bitmap) doneCurrent();
    m_inPaint = true;
    m_paintEnded = false;
    m_control->OnPaint();
    m_inPaint = false;
    if (!bitmap) return;
    makeCurrent();
    if (m_paintEnded) ShowPaintBitmap();
}

void CViewerQtWidget::resizeGL(int w, int h)
{
    if (!m_control) return;
    m_inPaint = true;
    const qreal ratio = devicePixelRatioF();
    m_control->OnSize(static_cast<int>(w * ratio), static_cast<int>(h * ratio));
    m_inPaint = false;
}

CViewerQtHost::CViewerQtHost(QWidget* parent) : m_widget(std::make_unique<CViewerQtWidget>(parent))
{
    m_widget->setFocusPolicy(Qt::StrongFocus);
}

CViewerQtHost::~CViewerQtHost()
{
    m_timers.clear();
    m_widget->SetControl(nullptr);
}

namespace {

// A tiled export's or a movie's progress in the viewer's progress box, over
// the window of the viewer that started it (the last one attached). Until
// the first piece is done the bar shows moving stripes, so that the box is
// seen to work while the first tile renders; the measured bar follows.
class CQtExportProgress : public IExportProgress {
public:
    void Open(const char* text, bool pumpMessages) override
    {
        Progress_Open(owner, text, pumpMessages);
        m_waiting = Progress_SetAnimated(TRUE) != 0;
    }
    void SetPercent(double percent) override
    {
        if (m_waiting && percent > 0) {
            Progress_SetAnimated(FALSE);
            m_waiting = false;
        }
        Progress_SetPercent(percent);
    }
    void Close() override
    {
        m_waiting = false;
        Progress_Close();
    }
    QWidget* owner = nullptr;

private:
    bool m_waiting = false;
};
CQtExportProgress g_exportProgress;

}  // namespace

void CViewerQtHost::Attach(CSorvexViewerCtrl* control)
{
    m_control = control;
    m_widget->SetControl(control);
    // Several joysticks: the user picks one in the selection dialog.
    InstallJoystickSelectDialog();
    // Long exports show the progress box; without a window they run silent.
    g_exportProgress.owner = m_widget.get();
    CViewExport::SetProgress(&g_exportProgress);
}

void CViewerQtHost::SetTimer(int id, int periodMs)
{
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, this, [this, id] {
            if (m_control) m_control->OnTimer(id);
        });
    }
    timer->start(periodMs);
}

void CViewerQtHost::KillTimer(int id) { m_timers.erase(id); }

bool CViewerQtHost::HasFocus() { return m_widget->hasFocus(); }

void CViewerQtHost::SetFocus() { m_widget->setFocus(Qt::OtherFocusReason); }

bool CViewerQtHost::IsActiveAndForeground()
{
    QWidget* active = QApplication::activeWindow();
    return active && active == m_widget->window() && m_widget->window()->isActiveWindow();
}

void CViewerQtHost::Invalidate(bool) { m_widget->update(); }

void CViewerQtHost::SetCapture() { m_widget->grabMouse(); }

void CViewerQtHost::ReleaseCapture() { m_widget->releaseMouse(); }

void CViewerQtHost::MessageBox(const CString& text)
{
    QMessageBox::warning(m_widget.get(), QString(), QString::fromUtf8(text.c_str()));
}

void CViewerQtHost::InformationBox(const CString& text)
{
    QMessageBox::information(m_widget.get(), QString(), QString::fromUtf8(text.c_str()));
}

void CViewerQtHost::AboutBox(const CString& caption, const CString& text)
{
    QMessageBox box(m_widget.get());
    box.setWindowTitle(QString::fromUtf8(caption.c_str()));
    box.setText(QString::fromUtf8(text.c_str()));
    // The program's own icon when it has one, else the information mark.
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) box.setIconPixmap(icon.pixmap(32, 32));
    else box.setIcon(QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void CViewerQtHost::BeginWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

void CViewerQtHost::EndWaitCursor() { QGuiApplication::restoreOverrideCursor(); }

int CViewerQtHost::ClientWidth() { return m_widget->GetWidth(); }

int CViewerQtHost::ClientHeight() { return m_widget->GetHeight(); }

CGlSurface* CViewerQtHost::AcquireWindowSurface()
{
    return m_widget->IsInitialized() ? static_cast<CGlSurface*>(m_widget.get()) : nullptr;
}

CSorvexViewerPropPage::CSorvexViewerPropPage(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("General"));
}
