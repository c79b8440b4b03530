// The splash: a borderless picture that fades in while the launcher starts.
// Pixels of the colour key are cut out of the window's shape.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "FileUtils.h"  // BOOL

class CSplashWindow {
public:
    CSplashWindow() = default;
    ~CSplashWindow();
    CSplashWindow(const CSplashWindow&) = delete;
    CSplashWindow& operator=(const CSplashWindow&) = delete;

    // A null picture leaves none (TRUE); FALSE when the picture has no size.
    BOOL SetBitmap(const QPixmap& picture);
    void SetFadeStep(int step) { m_fadeStep = step; }
    // 0 means no key; otherwise 0x00BBGGRR as the system writes colours.
    void SetColorKey(uint32_t colorRef);
    // Hides a splash already shown, then shows and fades in a new one;
    // null when there is no picture to show.
    QWidget* Show();
    BOOL Hide();

    QWidget* Window() const { return m_window.data(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The last opacity step reached by the fade (255 when complete) and the
    // number of steps taken.
    int LastAlpha() const { return m_lastAlpha; }
    int FadeSteps() const { return m_fadeSteps; }

    // Where the splash goes: centred over the rectangle of the saved
    // placement text when it reads four integers, else over the screen's
    // available area.
    static QPoint Position(const QString& placement, const QRect& screenArea, const QSize& picture);

private:
    void applyKey();
    QPointer<QWidget> m_window;
    int m_fadeStep = 1;
    uint32_t m_colorKey = 0;
    int m_width = 0, m_height = 0;
    QPixmap m_picture;
    int m_lastAlpha = 0;
    int m_fadeSteps = 0;
};

// Whether this display can shape and fade windows (the off-screen and
// minimal platforms cannot): without, windows show at once, unshaped.
bool LayeredWindowsAvailable();

// The launcher's own splash picture, 620 x 378, whose corners are the grey
// key (166, 166, 166).
QPixmap MakeSplashPicture();
constexpr uint32_t kSplashColorKey = 0x00A6A6A6;
