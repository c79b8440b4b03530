// The viewer control's window in a Qt program: an OpenGL widget whose paint
// runs the control's frame, window timers on QTimer, focus and activity
// from the widget, and message boxes from QMessageBox.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "Gdi.h"
#include "MouseState.h"
#include "ViewerGlWidget.h"
#include "ViewerHost.h"

class CSorvexViewerCtrl;

class CViewerQtWidget : public CViewerGlWidget {
public:
    explicit CViewerQtWidget(QWidget* parent = nullptr) : CViewerGlWidget(parent) {}
    void SetControl(CSorvexViewerCtrl* control) { m_control = control; }
    // Called once the widget has its OpenGL context, from the event loop
    // right after the context's set-up (not inside it).
    void SetContextReadyHandler(std::function<void()> handler) { m_contextReady = std::move(handler); }
    // Inside the widget's own paint the context is Qt's to manage.
    void Release() override;
    void Present() override;
    // The paint target of a bitmap-mode paint: a memory bitmap of the
    // widget's size in device pixels, shown in the widget when the paint
    // ends. Null outside the widget's own paint.
    VortanaDC* BeginPaintTarget();
    void EndPaintTarget() { m_paintEnded = true; }
    ~CViewerQtWidget() override;

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    // Mouse and keys go to the control's handlers with Windows key flags,
    // device pixels and virtual-key codes.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Ends the presses the widget saw begin and not end (see the control's
    // OnPressesLost).
    void EndHeldPresses();

    CSorvexViewerCtrl* m_control = nullptr;
    Qt::MouseButtons m_held = Qt::NoButton;
    CMousePoint m_lastPoint{0, 0};
    QPointer<QObject> m_watchedWindow;
    void ShowPaintBitmap();

    bool m_inPaint = false;
    bool m_paintEnded = false;
    std::function<void()> m_contextReady;
    VortanaBitmap* m_paintBitmap = nullptr;
    VortanaDC m_paintDc{};
};

class CViewerQtHost : public QObject, public IViewerHost {
public:
    explicit CViewerQtHost(QWidget* parent = nullptr);
    ~CViewerQtHost() override;

    CViewerQtWidget* Widget() const { return m_widget.get(); }
    void Attach(CSorvexViewerCtrl* control);

    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    bool HasFocus() override;
    void SetFocus() override;
    bool IsActiveAndForeground() override;
    void Invalidate(bool erase) override;
    void SetCapture() override;
    void ReleaseCapture() override;
    void MessageBox(const CString& text) override;
    void InformationBox(const CString& text) override;
    void AboutBox(const CString& caption, const CString& text) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    int ClientWidth() override;
    int ClientHeight() override;
    CGlSurface* AcquireWindowSurface() override;
    void ReleaseWindowSurface() override {}
    VortanaDC* BeginPaint() override { return m_widget->BeginPaintTarget(); }
    void EndPaint() override { m_widget->EndPaintTarget(); }

private:
    std::unique_ptr<CViewerQtWidget> m_widget;
    CSorvexViewerCtrl* m_control = nullptr;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

// The control's property page: an empty page captioned "General".
class CSorvexViewerPropPage : public QWidget {
public:
    explicit CSorvexViewerPropPage(QWidget* parent = nullptr);
};
