// The process-wide progress box of the viewer: a caption-less window with a
// small looping animation, a text line and a gradient progress bar, driven
// through the Progress_* functions. Calls from other threads are carried to
// the GUI thread, where the widgets live.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

#include "GradientProgressCtrl.h"

using BOOL = int;

class CProgressDlg : public QWidget {
public:
    CProgressDlg(QWidget* owner, const QString& text);

    void SetText(const QString& text);
    CGradientProgressCtrl* Bar() const { return m_bar; }
    QWidget* Animation() const { return m_animation; }
    const QString& Text() const { return m_text; }
    int AnimationFrame() const { return m_frame; }
    // Template 217's size in pixels from its dialog units and the font.
    static QSize TemplateSize(const QFont& font, int duWidth, int duHeight);
    // The dialog's own colours by the colour scheme.
    static QColor SchemeBackground();
    static void SchemeBar(QColor& bar, QColor& background);

    bool m_pump = true;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void PlaceOverOwner();

    QWidget* m_owner;
    QString m_text;
    CGradientProgressCtrl* m_bar;
    QWidget* m_animation;
    QTimer m_frameTimer;
    int m_frame = 0;
};

__attribute__((visibility("default"))) void Progress_Open(QWidget* owner, const char* text, BOOL pump);
__attribute__((visibility("default"))) BOOL Progress_SetText(const char* text);
__attribute__((visibility("default"))) BOOL Progress_SetBarText(const char* text);
__attribute__((visibility("default"))) BOOL Progress_SetPercent(double percent);
// Moving stripes in the bar (while the amount of work is not known yet) or
// the measured bar again; FALSE when no dialog window exists.
BOOL Progress_SetAnimated(BOOL on);
__attribute__((visibility("default"))) BOOL Progress_Close();
__attribute__((visibility("default"))) BOOL Progress_IsOpen();
// The open dialog, or null (GUI thread only).
CProgressDlg* Progress_Dialog();
// What "pump waiting messages" runs; null restores processing Qt's events.
void Progress_SetPumpHook(std::function<void()> hook);
