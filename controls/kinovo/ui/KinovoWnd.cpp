#include "KinovoWnd.h"

#include <QPainter>

#include "KinovoPaint.h"

CKinovoWnd::CKinovoWnd(CKinovoCtrl* control, QWidget* parent) : QWidget(parent), m_control(control)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_control->AttachWindow(static_cast<QWidget*>(this));
}

CKinovoWnd::~CKinovoWnd()
{
    // The control outlives its window: later dialogs have no owner.
    if (m_control->Window() == static_cast<QWidget*>(this)) m_control->AttachWindow(nullptr);
}

void CKinovoWnd::paintEvent(QPaintEvent*)
{
    // Drawn whole off screen first, then shown in one step.
    const QImage picture = RenderKinovo(width(), height(), ColorFromRef(m_control->AmbientBackColor()));
    QPainter p(this);
    if (!picture.isNull()) p.drawImage(0, 0, picture);
}

CKinovoPropPage::CKinovoPropPage(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QString::fromLatin1(CKinovoCtrl::kPropPageCaption));
}
