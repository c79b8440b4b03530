/*
 * Gives the viewer an OpenGL surface inside a Qt widget and feeds its key events into the shared
 * held-key set. Qt calls initializeGL once the context exists, and MakeCurrent refuses until then.
 * Each paint clears to the stored colour, then runs the draw callback; Present and SetClearColor
 * only schedule such a paint.
 */
#include "ViewerGlWidget.h"

#include <QKeyEvent>

#include "QtKeyState.h"

#include <QOpenGLContext>

namespace {

GlProc CurrentContextLookup(const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<GlProc>(context->getProcAddress(name)) : nullptr;
}

}  // namespace

CViewerGlWidget::CViewerGlWidget(QWidget* parent) : QOpenGLWidget(parent)
{
    // Must precede the context's creation; a format set later would not change it.
    setFormat(ViewerFormat());
    setFocusPolicy(Qt::StrongFocus);
    InstallQtKeyState();
}

void CViewerGlWidget::keyPressEvent(QKeyEvent* event)
{
    if (!event->isAutoRepeat()) QtKeyChanged(event->key(), true);
    QOpenGLWidget::keyPressEvent(event);
}

void CViewerGlWidget::keyReleaseEvent(QKeyEvent* event)
{
    // Auto-repeat can arrive as release and press pairs, which would make a held key look briefly
    // released.
    if (!event->isAutoRepeat()) QtKeyChanged(event->key(), false);
    QOpenGLWidget::keyReleaseEvent(event);
}

void CViewerGlWidget::focusOutEvent(QFocusEvent* event)
{
    // Key releases after the focus has gone arrive elsewhere, so held keys would stay down in the
    // set.
    QtKeysReleased();
    QOpenGLWidget::focusOutEvent(event);
}

CViewerGlWidget::~CViewerGlWidget() = default;

QSurfaceFormat CViewerGlWidget::ViewerFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    return format;
}

void CViewerGlWidget::SetClearColor(float red, float green, float blue)
{
    m_clear[0] = red;
    m_clear[1] = green;
    m_clear[2] = blue;
    update();
}

bool CViewerGlWidget::MakeCurrent()
{
    if (!m_initialized) return false;
    makeCurrent();
    // makeCurrent returns nothing, so success is read from the context current afterwards.
    return QOpenGLContext::currentContext() == context();
}

void CViewerGlWidget::Release() { doneCurrent(); }

void CViewerGlWidget::Present() { update(); }

// Device pixels, fraction cut off: width 801 at ratio 1.25 is 1001.25, giving 1001.
int CViewerGlWidget::GetWidth() const { return static_cast<int>(width() * devicePixelRatioF()); }

int CViewerGlWidget::GetHeight() const { return static_cast<int>(height() * devicePixelRatioF()); }

GLuint CViewerGlWidget::GetFramebuffer() const { return defaultFramebufferObject(); }

GlProc CViewerGlWidget::GetProcAddress(const char* name) const
{
    QOpenGLContext* ctx = context();
    return ctx ? reinterpret_cast<GlProc>(ctx->getProcAddress(name)) : nullptr;
}

void CViewerGlWidget::initializeGL()
{
    // The widget owns this context: extension lookups go through it.
    SetGlProcAddress(&CurrentContextLookup);
    m_initialized = true;
}

void CViewerGlWidget::paintGL()
{
    glClearColor(m_clear[0], m_clear[1], m_clear[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (m_draw) m_draw();
}
