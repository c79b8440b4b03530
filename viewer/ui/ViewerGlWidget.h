// The viewer's window on screen: a QOpenGLWidget whose drawing goes to the
// widget's own framebuffer object, which stands for the window here.
#pragma once

#include <QOpenGLWidget>

#include <functional>

#include "GlSurface.h"

class CViewerGlWidget : public QOpenGLWidget, public CGlSurface {
public:
    explicit CViewerGlWidget(QWidget* parent = nullptr);
    ~CViewerGlWidget() override;

    // The format the viewer asks for: compatibility profile, depth 24.
    static QSurfaceFormat ViewerFormat();

    void SetClearColor(float red, float green, float blue);
    // Called after the clear, with the context current.
    void SetDrawCallback(std::function<void()> draw) { m_draw = std::move(draw); }
    bool IsInitialized() const { return m_initialized; }

    bool MakeCurrent() override;
    void Release() override;
    void Present() override;
    int GetWidth() const override;
    int GetHeight() const override;
    GLuint GetFramebuffer() const override;
    GlProc GetProcAddress(const char* name) const override;

protected:
    void initializeGL() override;
    void paintGL() override;
    // Keys held in the window reach the viewer's key-state queries.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    float m_clear[3] = {0.0f, 0.0f, 0.0f};
    std::function<void()> m_draw;
    bool m_initialized = false;
};
