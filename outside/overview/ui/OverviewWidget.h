// The overview control on screen: shows what the control composes, polls the
// attached viewer on the control's period while not paused, and draws a
// one-pixel frame when the border style asks for one.
#pragma once

#include <QTimer>
#include <QWidget>

#include "OverviewCtrl.h"

class COverviewWidget : public QWidget {
    Q_OBJECT
public:
    // The control must outlive the widget.
    explicit COverviewWidget(COverviewCtrl& control, QWidget* parent = nullptr);
    ~COverviewWidget() override;

    // Whether the polling timer runs, and its period (for the host and tests).
    bool IsPolling() const { return m_timer.isActive(); }
    int PollingPeriod() const { return m_timer.interval(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Rearm();

    COverviewCtrl& m_control;
    QTimer m_timer;
};
