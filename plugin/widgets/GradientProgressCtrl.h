// A bevelled progress bar in shades of one colour with a percentage caption
// and an indeterminate mode of moving stripes, and the form's slider that
// hands wheel turns to a 3D viewer.
#pragma once

#include <QProgressBar>
#include <QSlider>
#include <QTimer>

#include <string>

#include "DrawnRules.h"

class CGradientProgressCtrl : public QProgressBar {
public:
    static constexpr int kStripeTimer = 100;
    static constexpr int kStripePeriodMs = 25;

    explicit CGradientProgressCtrl(QWidget* parent = nullptr);

    void SetColor(COLORREF colour);
    COLORREF GetColor() const { return m_shades[kShadeBase]; }
    COLORREF Shade(int which) const { return m_shades[which]; }
    void SetIndeterminate(bool on);
    bool GetIndeterminate() const { return m_indeterminate; }
    // Shown in parentheses after the percentage when not empty.
    void SetText(const std::string& text);
    const std::string& GetText() const { return m_text; }
    int StripeOffset() const { return m_offset; }
    bool StripeTimerActive() const { return m_timer.isActive(); }

    // One animation step (the timer's handler): the offset moves on by one.
    void OnTimer(int id);
    // The whole bar as painted, before the window's edge lines.
    QImage Render() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    COLORREF m_shades[kShadeCount];
    std::string m_text;
    bool m_indeterminate = false;
    int m_offset = 0;
    QTimer m_timer;
};

// What the slider calls on the 3D viewer attached to it.
class IViewerWheelTarget {
public:
    virtual ~IViewerWheelTarget() = default;
    virtual void SetFocus() = 0;
    // With -999 as the second value the viewer takes the first as a wheel
    // turn of that delta.
    virtual void SetMinRequestTextureChange(int value, int mode) = 0;
};

// Ignores the keyboard; a wheel turn goes to the attached viewer and never
// moves the slider.
class CViewerSliderWnd : public QSlider {
public:
    explicit CViewerSliderWnd(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) {}
    void SetViewer(IViewerWheelTarget* viewer) { m_viewer = viewer; }
    IViewerWheelTarget* GetViewer() const { return m_viewer; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    IViewerWheelTarget* m_viewer = nullptr;
};
