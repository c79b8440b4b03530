// A control that shows a picture; a GIF with several frames plays on a
// drawing thread of its own into a memory surface that painting copies.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "FileUtils.h"

class CAnimatedGifCtrl : public QWidget {
public:
    explicit CAnimatedGifCtrl(QWidget* parent = nullptr);
    ~CAnimatedGifCtrl() override;

    BOOL Load(const void* data, size_t size);
    BOOL LoadFile(const QString& path);
    // A Qt resource path (":/...") holds what the module's resources held.
    BOOL LoadFromResource(const QString& name);
    // The wait-banner animations 285, 286 and 287; FALSE for other numbers.
    BOOL LoadFromResource(int resource);

    BOOL Draw();
    void Stop();
    void UnLoad();

    BOOL SetBkColor(QColor color);
    QColor GetBkColor() const { return m_bkColor; }
    QSize GetSize() const { return m_size; }
    void SetPaintRect(const QRect& r) { m_paintRect = r; }
    QRect GetPaintRect() const { return m_paintRect; }
    BOOL IsGIF() const { return m_isGif; }
    BOOL IsPlaying() const { return m_playing.load(); }
    BOOL IsAnimatedGIF() const { return m_isGif && m_frames.size() > 1; }
    int GetFrameCount() const { return IsAnimatedGIF() ? int(m_frames.size()) : 0; }

    // A copy of the memory surface (for tests and pictures).
    QImage Surface() const;

    // The drawing thread waits through this between frames; by default it
    // waits on the wake-up condition for that many milliseconds. A test
    // clock records the waits and may end them early.
    using WaitFunction = std::function<void(int ms)>;
    void SetWaitFunction(WaitFunction f) { m_wait = std::move(f); }
    // The default wait: returns at the end of the time or at once on Stop.
    void WaitFor(int ms);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Frame {
        QImage picture;
        int width = 0, height = 0, left = 0, top = 0;
        int delay = -1;
        int disposal = 0;
    };
    bool PrepareSurface(int w, int h);
    void Play();
    void ApplyDisposal(const Frame& f);
    void RenderFrame(const Frame& f);

    QSize m_size;
    QRect m_paintRect;
    QColor m_bkColor{83, 83, 83};
    int m_current = 0;
    bool m_isGif = false;
    bool m_ready = false;
    std::atomic<bool> m_playing{false};
    bool m_exit = false;
    QImage m_surface;
    QImage m_saved;  // under a frame whose disposal is 3
    QRect m_savedRect;
    QImage m_still;
    std::vector<Frame> m_frames;
    std::thread m_thread;
    mutable std::mutex m_surfaceLock;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    WaitFunction m_wait;
};
