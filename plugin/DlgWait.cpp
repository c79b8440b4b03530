/*
 * Shows one animated wait window at a time and keeps track of it through a shared guarded pointer,
 * which turns null by itself if Qt destroys the window. ShowWaitWindow closes the previous window,
 * builds a new one, and gives it kind and text before CreateAndShow, since the picture is chosen
 * from the kind there. CloseWaitWindow hides the window at once but leaves its deletion to the
 * event loop. Progress values draw nothing: they are only truncated and returned.
 */
#include "DlgWait.h"

#include <QCoreApplication>
#include <QPainter>

#include "AnimatedGifCtrl.h"
#include "PluginResources.h"

namespace {
QPointer<CDlgWait> g_waitWindow;
}

CDlgWait::CDlgWait(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_owner(parent), m_picture(new CAnimatedGifCtrl(this))
{
    setModal(false);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(TemplateSize());
    m_picture->setGeometry(rect());
    m_picture->setObjectName(QStringLiteral("1000"));
    m_picture->SetBkColor(QColor(0x53, 0x53, 0x53));
}

CDlgWait::~CDlgWait()
{
    if (m_picture) m_picture->Stop();
}

// With integer division this gives 180 * 6 / 4 = 270 by 97 * 13 / 8 = 157 pixels.
QSize CDlgWait::TemplateSize()
{
    // Dialog units of the template's 8-point font: 4 horizontal units make
    // 6 pixels, 8 vertical ones 13.
    return QSize(180 * 6 / 4, 97 * 13 / 8);
}

int CDlgWait::PictureOfKind(int kind)
{
    if (kind == 0) return 285;
    if (kind == 333) return 287;
    return 286;
}

// Pumping can run any pending handler, even one that deletes this window, so no member may be
// touched after processEvents.
void CDlgWait::SetText(const CString& text)
{
    m_text = text;
    if (m_pump) QCoreApplication::processEvents();
}

bool CDlgWait::CreateAndShow()
{
    std::vector<uint8_t> gif;
    // A picture that can't be loaded is no failure: the window then keeps its template size and is
    // still shown.
    const bool loaded =
        plugin::LoadResourceBytes(PictureOfKind(m_kind), "GIF", gif) && m_picture->Load(gif.data(), gif.size());
    if (loaded) m_picture->Draw();
    if (m_owner && loaded) {
        // Centred on the owner, 60 pixels above its middle, the size of one
        // frame of the picture.
        const QSize pic = m_picture->GetSize();
        const QRect owner(m_owner->mapToGlobal(QPoint(0, 0)), m_owner->size());
        const QPoint centre = owner.center();
        // With the owner's centre at (500, 400) and a 200 x 100 picture, the window's top left
        // corner lands at (400, 290).
        setGeometry(centre.x() - pic.width() / 2, centre.y() - pic.height() / 2 - 60, pic.width(), pic.height());
        m_picture->setGeometry(rect());
    }
    show();
    return true;
}

void CDlgWait::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor((kBackground >> 16) & 0xFF, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    p.drawRect(-10, -10, 2010, 2010);
}

void ShowWaitWindow(QWidget* parent, const char* text, int kind)
{
    CloseWaitWindow();
    auto* w = new CDlgWait(parent);
    w->SetKind(kind);
    w->SetText(text ? text : "");
    // Pumping may have destroyed the parent, and the window with it.
    QPointer<CDlgWait> guard(w);
    if (!guard) return;
    w->CreateAndShow();
    g_waitWindow = w;
}

int SetWaitWindowProgress(double value)
{
    if (!g_waitWindow) return 0;
    return static_cast<int>(value);
}

void CloseWaitWindow()
{
    if (!g_waitWindow) {
        g_waitWindow = nullptr;
        return;
    }
    try {
        CDlgWait* w = g_waitWindow.data();
        w->hide();
        if (w->Picture()) w->Picture()->Stop();
        // The object goes once its last events are handled.
        w->deleteLater();
        g_waitWindow = nullptr;
    } catch (...) {
    }
}

CDlgWait* CurrentWaitWindow() { return g_waitWindow.data(); }
