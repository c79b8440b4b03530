// The about box: a picture with a waving emblem and credits that scroll up
// and stop, fading in over the main window; any click or key closes it and
// switches the main control's timers back on.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "CString.h"
#include "FileUtils.h"  // BOOL

class CVortana3Dplugin;

// The moving parts of the credits, advanced once per 40 ms step.
struct CreditsState {
    double textY = 0;
    int waveX = 0, waveY = 0;
    int phaseA = 0, phaseB = 0, phaseStep = 7;
};
struct CreditsGeometry {
    int waveWidth = 116, waveHeight = 76;
    int backWidth = 616, backHeight = 379;
    int clientLeft = 0, clientTop = 0;
};
constexpr int kCreditsStripX = 326, kCreditsStripWidth = 340, kCreditsStripHeight = 535;
constexpr double kCreditsStopY = 180.0;

// One advance: the emblem moves and wraps, the text rises until it stops at
// y 180, the wave phases turn.
void CreditsAdvance(CreditsState& s, const CreditsGeometry& g);

class CCreditsCtrl : public QWidget {
public:
    explicit CCreditsCtrl(QWidget* parent);
    // Lines end with "\n"; a leading tab makes a heading, a leading carriage
    // return a sub-heading. Renders the text strip and sets the start.
    void SetCredits(const CString& text);
    void Start();
    void Stop();
    // One step: advances when asked, then draws the frame into the buffer.
    void Step(bool advance);

    const CreditsState& State() const { return m_state; }
    const QImage& Frame() const { return m_back; }
    const QImage& TextStrip() const { return m_text; }
    QSize BackgroundSize() const { return m_background.size(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent* e) override;

private:
    CString m_credits;
    QImage m_wave, m_background, m_back, m_text;
    CreditsState m_state;
    CreditsGeometry m_geometry;
    QBasicTimer m_timer;
};

class CAboutDlg : public QDialog {
public:
    CAboutDlg(QWidget* owner, CVortana3Dplugin* plugin, const CString& credits);
    bool Create();
    CCreditsCtrl* Credits() const { return m_credits; }
    int Alpha() const { return m_alpha; }
    // The fade: alpha 1, then + 3 every 40 ms up to 255.
    void StartFade();
    void FadeStep();
    void CloseAbout();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    bool event(QEvent* e) override;

private:
    CCreditsCtrl* m_credits = nullptr;
    CVortana3Dplugin* m_plugin = nullptr;
    CString m_text;
    int m_alpha = 0;
    bool m_closed = false;
    QBasicTimer m_fade;
};

// The launcher's credits text.
CString LauncherCredits();
// The handler of the control's ShowAbout event: a new about box over `main`.
// FALSE when it cannot be made. The box deletes itself once closed.
BOOL ShowAboutBox(QWidget* main, CVortana3Dplugin* plugin, CAboutDlg** made = nullptr);
