/*
 * Decodes a picture into either one still or a list of frames, composes it on a memory surface and
 * paints the widget from that. Load must succeed before Draw does anything: Draw paints a still at
 * once, or starts the thread that runs Play, where frames are rendered, held for their delay and
 * disposed of in a loop. The surface is shared between that thread and painting and is guarded by
 * m_surfaceLock, while m_exit is guarded by m_waitLock. The frame list has no lock, so the thread
 * must be joined before the list changes.
 */
#include "AnimatedGifCtrl.h"

#include <QFile>
#include <QMetaObject>
#include <QPainter>
#include <QPalette>

#include <chrono>
#include <cstring>

#include "GifBlocks.h"
#include "WaitBannerGif.h"

CAnimatedGifCtrl::CAnimatedGifCtrl(QWidget* parent) : QWidget(parent) {}

CAnimatedGifCtrl::~CAnimatedGifCtrl()
{
    // Joins the drawing thread while the members it uses still exist; destroying a std::thread
    // that is still joinable would end the program.
    UnLoad();
}

BOOL CAnimatedGifCtrl::LoadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = f.readAll();
    // On a read error readAll returns just what it got so far, so the error is checked before the
    // bytes are used.
    if (f.error() != QFileDevice::NoError) return 0;
    return Load(bytes.constData(), size_t(bytes.size()));
}

BOOL CAnimatedGifCtrl::LoadFromResource(const QString& name)
{
    return LoadFile(name);
}

BOOL CAnimatedGifCtrl::LoadFromResource(int resource)
{
    const std::vector<uint8_t> gif = waitbanner::BannerGif(resource);
    if (gif.empty()) return 0;
    return Load(gif.data(), gif.size());
}

BOOL CAnimatedGifCtrl::Load(const void* data, size_t size)
{
    // The old picture goes first, whether or not the new data can be read, and a playing thread is
    // ended before m_frames is filled again.
    UnLoad();
    const auto* d = static_cast<const uint8_t*>(data);
    if (!d || size == 0) return 0;
    const QByteArray all = QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(size));
    if (!gifblocks::IsGif(d, size)) {
        // A still picture is shown at its pixel size: converting to
        // hundredths of millimetres and back at one density gives the same.
        QImage img = QImage::fromData(all);
        if (img.isNull() && size >= 6 && std::memcmp(d, "GIF", 3) == 0) {
            // Qt's reader accepts only the two known versions; data that
            // says "GIF" with another one is read as a still all the same.
            QByteArray copy(all.constData(), all.size());
            copy.replace(3, 3, "89a");
            img = QImage::fromData(copy, "GIF");
        }
        if (img.isNull()) return 0;
        m_still = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return PrepareSurface(m_still.width(), m_still.height()) ? 1 : 0;
    }
    m_isGif = true;
    gifblocks::Scan scan;
    if (!gifblocks::ScanGif(d, size, scan)) {
        UnLoad();
        return 0;
    }
    if (scan.hasGlobalTable) m_bkColor = QColor(scan.bgRed, scan.bgGreen, scan.bgBlue);
    m_size = QSize(scan.width, scan.height);
    if (scan.frames.empty()) {
        UnLoad();
        return 0;
    }
    // One frame needs no thread: it is kept as a still, so IsGIF is true while IsAnimatedGIF is
    // false and GetFrameCount gives 0.
    if (scan.frames.size() == 1) {
        QImage img = QImage::fromData(all, "GIF");
        if (img.isNull()) {
            UnLoad();
            return 0;
        }
        m_still = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!PrepareSurface(scan.width, scan.height)) {
            UnLoad();
            return 0;
        }
        return 1;
    }
    for (const gifblocks::Frame& fi : scan.frames) {
        // The frame is decoded as a GIF of its own, since placing and disposal are done later on
        // the surface by RenderFrame and ApplyDisposal.
        const std::vector<uint8_t> one = gifblocks::FrameAsGif(d, scan, fi);
        QImage img = QImage::fromData(QByteArray(reinterpret_cast<const char*>(one.data()), qsizetype(one.size())), "GIF");
        if (img.isNull()) continue;  // a frame the decoder rejects is left out
        Frame f;
        f.picture = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        f.left = fi.left;
        f.top = fi.top;
        f.width = fi.width;
        f.height = fi.height;
        f.delay = fi.delay;
        f.disposal = fi.disposal;
        m_frames.push_back(std::move(f));
    }
    if (m_frames.empty() || !PrepareSurface(scan.width, scan.height)) {
        UnLoad();
        return 0;
    }
    return 1;
}

bool CAnimatedGifCtrl::PrepareSurface(int w, int h)
{
    if (w <= 0 || h <= 0) return false;
    resize(w, h);
    m_size = QSize(w, h);
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    m_surface = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    if (m_surface.isNull()) return false;
    m_bkColor = palette().color(QPalette::Button);
    m_surface.fill(palette().color(QPalette::Window));
    m_ready = true;
    return true;
}

// Returns 1 only for a still that was drawn; an animation gives 0 even when its thread has just
// been started.
BOOL CAnimatedGifCtrl::Draw()
{
    if (!m_ready) return 0;
    if (IsAnimatedGIF()) {
        // A joinable thread is still playing or not yet joined by Stop, and assigning over it
        // would end the program.
        if (m_thread.joinable()) return 0;
        m_exit = false;
        m_thread = std::thread([this] { Play(); });
        return 0;
    }
    if (m_still.isNull()) return 0;
    {
        std::lock_guard<std::mutex> lock(m_surfaceLock);
        QPainter p(&m_surface);
        p.drawImage(QRect(QPoint(0, 0), m_size), m_still);
    }
    update();
    return 1;
}

void CAnimatedGifCtrl::WaitFor(int ms)
{
    std::unique_lock<std::mutex> lock(m_waitLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_exit; });
}

void CAnimatedGifCtrl::RenderFrame(const Frame& f)
{
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    const QRect target(f.left, f.top, f.width, f.height);
    // The pixels must be saved before the frame is painted over them; ApplyDisposal puts them
    // back.
    if (f.disposal == 3) {
        m_savedRect = target;
        m_saved = m_surface.copy(target);
    }
    QPainter p(&m_surface);
    // The decoder gives either the frame alone or the whole logical screen
    // with the frame in its place.
    if (f.picture.size() == m_size && m_size != target.size())
        p.drawImage(target.topLeft(), f.picture, target);
    else
        p.drawImage(target, f.picture);
}

void CAnimatedGifCtrl::ApplyDisposal(const Frame& f)
{
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    const QRect target(f.left, f.top, f.width, f.height);
    if (f.disposal == 2) {
        QPainter p(&m_surface);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(target, m_bkColor);
    } else if (f.disposal == 3 && !m_saved.isNull()) {
        QPainter p(&m_surface);
        // Source mode replaces pixels together with their alpha; the default mode would blend, and
        // transparent parts of the saved area would leave the frame showing.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(m_savedRect.topLeft(), m_saved);
        m_saved = QImage();
    }
}

void CAnimatedGifCtrl::Play()
{
    m_playing = true;
    auto exiting = [this] {
        std::lock_guard<std::mutex> lock(m_waitLock);
        return m_exit;
    };
    while (!exiting()) {
        const Frame& f = m_frames[size_t(m_current)];
        RenderFrame(f);
        // A widget may be updated only from the GUI thread, so the repaint is queued to it.
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
        if (exiting()) break;
        const int ms = gifblocks::FrameDelayMs(f.delay);
        if (m_wait) m_wait(ms);
        else WaitFor(ms);
        if (exiting()) break;
        ApplyDisposal(f);
        // With three frames m_current runs 0, 1, 2; on reaching 3 it returns to 0 and the surface
        // is cleared for the next round.
        if (++m_current >= int(m_frames.size())) {
            m_current = 0;
            std::lock_guard<std::mutex> lock(m_surfaceLock);
            QPainter p(&m_surface);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(m_surface.rect(), m_bkColor);
        }
    }
    m_playing = false;
}

// Must not run on the drawing thread, for instance from a wait function, since a thread cannot
// join itself. m_current is kept, so a later Draw goes on from there.
void CAnimatedGifCtrl::Stop()
{
    m_playing = false;
    {
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_exit = true;
    }
    m_wake.notify_all();
    // The wait ends on the wake-up at once; the thread is joined rather than
    // left behind, since it draws into this object.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_waitLock);
    // Lowered only after the join, or Play might miss the request; left up, it would end the next
    // Play at once.
    m_exit = false;
}

void CAnimatedGifCtrl::UnLoad()
{
    Stop();
    m_still = QImage();
    m_frames.clear();
    {
        std::lock_guard<std::mutex> lock(m_surfaceLock);
        m_surface = QImage();
        m_saved = QImage();
    }
    m_paintRect = QRect();
    m_size = QSize();
    m_current = 0;
    m_isGif = false;
    m_ready = false;
    m_bkColor = QColor(83, 83, 83);
}

BOOL CAnimatedGifCtrl::SetBkColor(QColor color)
{
    if (!m_ready) return 0;
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    m_bkColor = color;
    m_surface.fill(color);
    return 1;
}

QImage CAnimatedGifCtrl::Surface() const
{
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    return m_surface.copy();
}

void CAnimatedGifCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    std::lock_guard<std::mutex> lock(m_surfaceLock);
    if (m_surface.isNull()) return;
    // An unset paint rectangle has width 0 and means the whole surface; a set one picks the part
    // that is copied to the top left corner.
    if (m_paintRect.width() > 0)
        p.drawImage(QPoint(0, 0), m_surface, m_paintRect);
    else
        p.drawImage(QPoint(0, 0), m_surface);
}
