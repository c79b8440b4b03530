#include "WindowedPindraCtrl.h"

#include <QPointer>
#include <QVBoxLayout>

#include "PindraWnd.h"

CWindowedPindraCtrl::~CWindowedPindraCtrl()
{
    // The window goes before the control: it hands the catalogue back to the
    // memory tree and stops its timers while the control is whole. The site
    // may already have taken it with it.
    if (m_wnd) {
        QPointer<CPindraWnd> alive(m_wnd);
        m_wnd = nullptr;
        delete alive.data();
    }
}

bool CWindowedPindraCtrl::AttachWindow(QWidget* site)
{
    if (!site || m_wnd) return false;
    QLayout* layout = site->layout();
    if (!layout) {
        layout = new QVBoxLayout(site);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    m_wnd = new CPindraWnd(this, nullptr, site);
    m_wnd->setObjectName(QStringLiteral("PindraWnd"));
    // The window makes its tree at its first size; a site that already has
    // one gives it at once, so that calls right after creation fill the tree.
    m_wnd->resize(site->size().isEmpty() ? QSize(1, 1) : site->size());
    layout->addWidget(m_wnd);
    m_wnd->show();
    QObject::connect(m_wnd, &QObject::destroyed, [this, w = m_wnd] {
        if (m_wnd == w) m_wnd = nullptr;
    });
    return true;
}
