#include "WindowedViewerCtrl.h"

#include <QEvent>
#include <QLayout>
#include <QOpenGLContext>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace {

// Calls back, from the event loop, each time the watched window is shown.
class CShowWatcher : public QObject {
public:
    explicit CShowWatcher(std::function<void()> onShow) : m_onShow(std::move(onShow)) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show) QMetaObject::invokeMethod(this, m_onShow, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> m_onShow;
};

}  // namespace

CWindowedViewerCtrl::~CWindowedViewerCtrl()
{
    m_showWatcher.reset();
    if (m_qtHost) m_qtHost->Widget()->SetContextReadyHandler(nullptr);
    // The control's own teardown (project, timer, OpenGL objects) runs with
    // the window still there; the host goes after it.
    OnDestroy();
}

bool CWindowedViewerCtrl::AttachWindow(QWidget* site)
{
    if (!site || m_qtHost) return false;
    m_qtHost = std::make_unique<CViewerQtHost>();
    SetHost(m_qtHost.get());
    m_qtHost->Attach(this);
    CViewerQtWidget* widget = m_qtHost->Widget();
    QLayout* layout = site->layout();
    if (!layout) {
        layout = new QVBoxLayout(site);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // The layout keeps the window the site's size; the window's resizes
    // reach the control's size handler.
    layout->addWidget(widget);
    widget->show();
    widget->SetContextReadyHandler([this] { SetUpWindowTarget(); });

    // The drawing-speed test uses a context of its own, which cannot become
    // current while another window API's context is.
    if (QOpenGLContext* current = QOpenGLContext::currentContext()) current->doneCurrent();
    OnCreate();

    if (QWidget* top = site->window()) {
        auto watcher = std::make_unique<CShowWatcher>([this] {
            m_contextTried = false;
            SetUpWindowTarget();
        });
        top->installEventFilter(watcher.get());
        m_showWatcher = std::move(watcher);
    }
    SetUpWindowTarget();
    return true;
}

void CWindowedViewerCtrl::SetUpWindowTarget()
{
    if (!m_qtHost || !IsCreated() || HasWindowTarget() || m_settingUp) return;
    CViewerQtWidget* widget = m_qtHost->Widget();
    m_settingUp = true;
    if (!widget->IsInitialized()) {
        // A hidden OpenGL widget makes its context when asked for a picture.
        // Made before the program's window is on screen (its native window
        // shown: the widget counts as visible a little earlier, while its
        // children are being shown), that context could not share the
        // window's and would never show. One attempt per showing of the
        // program's window: without OpenGL the host's calls do not retry.
        QWidget* top = widget->window();
        QWindow* native = top && top != widget ? top->windowHandle() : nullptr;
        if (native && native->isVisible() && !m_contextTried) {
            m_contextTried = true;
            widget->grabFramebuffer();
        }
    }
    if (widget->IsInitialized()) SetUpOpenGLWindow();
    m_settingUp = false;
}

HRESULT CWindowedViewerCtrl::Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result)
{
    SetUpWindowTarget();
    return CSorvexViewerCtrl::Invoke(id, flags, args, result);
}
