// The splash: a borderless picture shown while the launcher starts, until
// the first frame of the terrain. It shows at once, whole: the start-up keeps
// the user-interface thread busy, so a fade-in could only hold the start
// back; it fades out instead, on a timer, once the terrain shows.
// Pixels of the colour key are cut out of the window's shape.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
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
    // Hides a splash already shown, then shows a new one; null when there
    // is no picture to show.
    QWidget* Show();
    // At once; FALSE when none was shown.
    BOOL Hide();
    // Fades the splash out in 255 / fade step steps of 1 ms each, on a timer
    // of the event loop (the caller goes on at once), then hides it; at once
    // without a fade step or where windows cannot fade. FALSE when none was
    // shown.
    BOOL FadeOut();
    bool Fading() const { return m_fadeTimer != nullptr; }

    QWidget* Window() const { return m_window.data(); }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The last opacity step reached by the fade-out (0 when complete, 255
    // before it) and the number of steps taken.
    int LastAlpha() const { return m_lastAlpha; }
    int FadeSteps() const { return m_fadeSteps; }

    // Where the splash goes: centred over the rectangle of the saved
    // placement text when it reads four integers, else over the screen's
    // available area.
    static QPoint Position(const QString& placement, const QRect& screenArea, const QSize& picture);

private:
    void applyKey();
    QPointer<QWidget> m_window;
    QTimer* m_fadeTimer = nullptr;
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
