/*
 * Puts an overview widget into a host's site and makes this windowed control the one the overview
 * factory hands out, from the moment the module is loaded. Either side may go first: the site may
 * delete the widget, or the control does so in its destructor.
 */
#include "WindowedOverviewCtrl.h"

#include <QPointer>
#include <QVBoxLayout>

#include "OverviewFactory.h"
#include "OverviewWidget.h"

CWindowedOverviewCtrl::~CWindowedOverviewCtrl()
{
    // The widget holds the control by reference: it goes first, unless the
    // site already took it with it.
    if (m_widget) {
        QPointer<COverviewWidget> alive(m_widget);
        m_widget = nullptr;
        delete alive.data();
    }
}

bool CWindowedOverviewCtrl::AttachWindow(QWidget* site)
{
    // One control serves one site at a time; a second attach is refused while the widget lives.
    if (!site || m_widget) return false;
    QLayout* layout = site->layout();
    if (!layout) {
        layout = new QVBoxLayout(site);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    m_widget = new COverviewWidget(*this, site);
    m_widget->setObjectName(QStringLiteral("OverviewWidget"));
    layout->addWidget(m_widget);
    m_widget->show();
    // When the site deletes the widget, this clears the pointer, so the destructor does not delete
    // it again and a new site can be attached.
    QObject::connect(m_widget, &QObject::destroyed, [this, w = m_widget] {
        if (m_widget == w) m_widget = nullptr;
    });
    return true;
}

namespace {

struct WindowedFactory {
    WindowedFactory()
    {
        SetOverviewFactory([] { return std::unique_ptr<IDispatch>(new CWindowedOverviewCtrl); });
    }
} g_windowedFactory;

}  // namespace
