#include "ViewerQtHost.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include "SorvexViewerCtrl.h"

void CViewerQtWidget::Release()
{
    if (!m_inPaint) CViewerGlWidget::Release();
}

void CViewerQtWidget::Present()
{
    if (!m_inPaint) CViewerGlWidget::Present();
}

void CViewerQtWidget::paintGL()
{
    CViewerGlWidget::paintGL();
    if (!m_control) return;
    m_inPaint = true;
    m_control->OnPaint();
    m_inPaint = false;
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

void CViewerQtHost::Attach(CSorvexViewerCtrl* control)
{
    m_control = control;
    m_widget->SetControl(control);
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
