#include "FormControl.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>
#include <QPointer>

namespace {
constexpr const char* kIdProperty = "vortanaCtrlId";
}

CFormControl::CFormControl(int templateId, bool fixedSize, QSize templateSize, QWidget* parent)
    : QWidget(parent), m_template(templateId), m_templateSize(templateSize), m_fixedSize(fixedSize)
{
    // Showing or clicking the surface never takes the activation from the
    // container's window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

CFormControl::~CFormControl() = default;

bool CFormControl::CreateControlWindow(QWidget* container, const QRect& rect)
{
    if (!m_templateBuilt) {
        if (!BuildTemplate()) return false;
        m_templateBuilt = true;
    }
    if (container && parentWidget() != container) setParent(container);
    setGeometry(rect);
    show();
    if (m_windowCreated) return true;
    m_windowCreated = true;
    const int generation = ++m_generation;
    QPointer<CFormControl> self(this);
    // The initial update runs after the creation has returned, as a posted
    // message would, and only for the window it was posted for.
    QMetaObject::invokeMethod(
        this,
        [self, generation] {
            if (!self || !self->m_windowCreated || self->m_generation != generation) return;
            ++self->m_initialUpdates;
            self->OnInitialUpdate();
        },
        Qt::QueuedConnection);
    return true;
}

void CFormControl::DestroyControlWindow()
{
    m_windowCreated = false;
    hide();
}

void CFormControl::OnDraw(QPainter& p, const QRect& bounds) const
{
    if (m_windowCreated) return;
    p.save();
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    if (!m_fixedSize) p.drawRect(bounds.adjusted(0, 0, -1, -1));
    qDrawShadePanel(&p, QRect(bounds.topLeft(), m_templateSize), palette(), true, 2);
    p.setClipRect(bounds);
    p.drawText(QRect(bounds.left() + 10, bounds.top() + 10, bounds.width(), bounds.height()),
               Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(static_cast<const char*>(m_caption)));
    p.restore();
}

QWidget* CFormControl::GetDlgItem(int id) const
{
    const auto children = findChildren<QWidget*>();
    for (QWidget* w : children)
        if (GetDlgCtrlID(w) == id) return w;
    return nullptr;
}

void CFormControl::SetDlgCtrlID(QWidget* w, int id)
{
    if (!w) return;
    w->setProperty(kIdProperty, id);
    w->setObjectName(QString::number(id));
}

int CFormControl::GetDlgCtrlID(const QWidget* w)
{
    if (!w) return 0;
    QVariant v = w->property(kIdProperty);
    return v.isValid() ? v.toInt() : 0;
}

// The stock mouse handling of the surface does nothing (no activation, no
// stock mouse events); derived controls handle the messages they need.
void CFormControl::mousePressEvent(QMouseEvent* event) { event->accept(); }
void CFormControl::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void CFormControl::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void CFormControl::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
