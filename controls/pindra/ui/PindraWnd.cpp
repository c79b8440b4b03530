#include "PindraWnd.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "PindraArt.h"
#include "QtWindowTimers.h"

namespace {
const QColor kBackground(83, 83, 83);

// Qt holds a widget's painting while it delivers the resize event that a
// show or a grab left pending, and afterwards gives it back to that widget
// alone: children made during that event keep the hold for good and never
// paint. A hold somebody asked for on purpose stays.
void ReleaseInheritedHold(QWidget* w)
{
    if (w->isWindow() || w->testAttribute(Qt::WA_ForceUpdatesDisabled)) return;
    w->setAttribute(Qt::WA_UpdatesDisabled, false);
    for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) ReleaseInheritedHold(child);
}
}  // namespace

CPindraWnd::CPindraWnd(CPindraCtrl* control, IWindowTimers* timers, QWidget* parent)
    : QWidget(parent),
      m_control(control),
      m_ownTimers(timers ? nullptr : std::make_unique<CQtWindowTimers>(this)),
      m_timers(timers ? timers : m_ownTimers.get()),
      m_controlTimers(m_timers, 0),
      m_treeTimers(m_timers, 100),
      m_horzTimers(m_timers, 200),
      m_vertTimers(m_timers, 300)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CPindraWnd::~CPindraWnd()
{
    // The control outlives its window: it goes back to its memory tree.
    if (m_tree) m_control->AttachWindow(nullptr, nullptr, nullptr);
    // The children kill their timers as they go: before the timers do.
    delete m_hstrip;
    delete m_vstrip;
    delete m_tree;
}

void CPindraWnd::CreateChildren()
{
    m_tree = new CMultiTreeCtrl(this, &m_treeTimers);
    m_tree->setObjectName(QStringLiteral("tree%1").arg(CPindraCtrl::kTreeId));
    m_tree->setGeometry(rect());
    QPalette pal = m_tree->palette();
    pal.setColor(QPalette::Base, kBackground);
    pal.setColor(QPalette::Window, kBackground);
    pal.setColor(QPalette::Text, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, QColor(241, 245, 255));
    m_tree->setPalette(pal);
    m_tree->setAutoFillBackground(true);
    QFont font(QStringLiteral("Trebuchet MS"));
    font.setPointSizeF(8.5);
    m_tree->setFont(font);
    m_tree->setIconSize(QSize(24, 24));
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setMouseTracking(true);
    m_tree->viewport()->installEventFilter(this);
    m_tree->installEventFilter(this);
    m_tree->SetNotifyParent(this);
    m_tree->show();
    m_catalogTree = std::make_unique<CQtCatalogTree>(m_tree, PindraImageList());
    m_catalogTree->SetImageList(&m_control->ImageList());
    m_control->AttachWindow(this, m_catalogTree.get(), &m_controlTimers);
    m_control->OnChildrenCreated();
}

void CPindraWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (!m_tree) {
        CreateChildren();
        // This event may be the one Qt held painting for (see above); the
        // window's own hold ends with it, its new children's must too.
        if (!testAttribute(Qt::WA_ForceUpdatesDisabled) && (!parentWidget() || parentWidget()->updatesEnabled()))
            for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) ReleaseInheritedHold(child);
    }
    m_tree->setGeometry(0, 0, width(), height());
    m_tree->setFocus();
    RecalcLayout(true);
}

void CPindraWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    p.drawPixmap(width() - 20, height() - 20, PindraBitmap(202));
}

void CPindraWnd::RecalcLayout(bool hide)
{
    if (!m_tree || !m_hstrip || !m_vstrip) return;
    if (hide) {
        // The tree stays shown: hiding it would end a mouse press in
        // progress. Painting is held while its own bars are hidden again.
        m_tree->setUpdatesEnabled(false);
        m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_tree->setUpdatesEnabled(true);
    }
    // The tree keeps the place the user scrolled to: at the full client size
    // below its limits are smaller, and its bars would pull it back.
    const int vertical = m_tree->verticalScrollBar()->value();
    const int horizontal = m_tree->horizontalScrollBar()->value();
    // The limits are those of the tree at the full client size.
    m_tree->setGeometry(0, 0, width(), height());
    const PindraLayout l = ComputePindraLayout(width(), height(), m_catalogTree->GetCount(),
                                               m_catalogTree->GetScrollLimit(SB_VERT),
                                               m_catalogTree->GetScrollLimit(SB_HORZ));
    m_tree->setGeometry(0, 0, l.treeWidth, l.treeHeight);
    m_tree->SyncLayout();
    m_tree->verticalScrollBar()->setValue(vertical);
    m_tree->horizontalScrollBar()->setValue(horizontal);
    m_vstrip->setGeometry(l.vx, l.vy, l.vw, l.vh);
    m_hstrip->setGeometry(l.hx, l.hy, l.hw, l.hh);
    m_hstrip->raise();
    m_vstrip->raise();
    m_hstrip->setVisible(l.hw > 0 && l.hh > 0);
    m_vstrip->setVisible(l.vw > 0 && l.vh > 0);
    m_hstrip->TakeThumbFromTarget();
    m_vstrip->TakeThumbFromTarget();
    update();
}

TreePoint CPindraWnd::CursorInTree()
{
    QPoint p = m_eventPoint ? *m_eventPoint
               : m_tree     ? m_tree->viewport()->mapFromGlobal(QCursor::pos())
                            : mapFromGlobal(QCursor::pos());
    return {p.x(), p.y()};
}

void CPindraWnd::PrepareStrips()
{
    if (!m_tree) return;
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!m_hstrip) {
        m_hstrip = new CHorzScrollStrip(this, &m_horzTimers);
        m_hstrip->setObjectName(QStringLiteral("strip%1").arg(CPindraCtrl::kStripId));
        m_hstrip->setGeometry(0, 0, 0, 0);
        m_hstrip->installEventFilter(this);
        m_hstrip->show();
    }
    if (!m_vstrip) {
        m_vstrip = new CVertScrollStrip(this, &m_vertTimers);
        m_vstrip->setObjectName(QStringLiteral("strip%1").arg(CPindraCtrl::kStripId));
        m_vstrip->setGeometry(0, 0, 0, 0);
        m_vstrip->installEventFilter(this);
        m_vstrip->show();
    }
    m_hstrip->SetTarget(m_catalogTree.get());
    m_vstrip->SetTarget(m_catalogTree.get());
}

void CPindraWnd::RefreshTree()
{
    if (!m_tree) return;
    m_tree->setUpdatesEnabled(false);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setUpdatesEnabled(true);
    m_tree->setFocus();
}

void CPindraWnd::ShowTree(bool show)
{
    if (m_tree) m_tree->setUpdatesEnabled(show);
}

void CPindraWnd::FocusTree()
{
    if (m_tree) m_tree->setFocus();
}

template <class F>
auto CPindraWnd::AtPoint(QPoint point, F&& f)
{
    m_eventPoint = point;
    auto r = f();
    m_eventPoint.reset();
    return r;
}

bool CPindraWnd::TreeSelChanging(QTreeWidgetItem*, bool) { return m_control->OnTreeSelChanging() != 0; }
void CPindraWnd::TreeClick(QPoint point) { AtPoint(point, [&] { return m_control->OnTreeClick(); }); }
void CPindraWnd::TreeRClick(QPoint point) { AtPoint(point, [&] { return m_control->OnTreeRClick(); }); }
bool CPindraWnd::TreeDblClick(QPoint point) { return AtPoint(point, [&] { return m_control->OnTreeDblClick(); }) != 0; }
void CPindraWnd::TreeWheel() { RecalcLayout(false); }
void CPindraWnd::TreeItemExpanded(QTreeWidgetItem*) { m_control->OnTreeItemExpanded(); }

void CPindraWnd::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    m_control->HoverTest({p.x(), p.y()});
}

void CPindraWnd::wheelEvent(QWheelEvent* e)
{
    RecalcLayout(false);
    QWidget::wheelEvent(e);
}

bool CPindraWnd::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseMove:
        if (m_tree && watched == m_tree->viewport()) {
            const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
            m_control->HoverTest({p.x(), p.y()});
        } else {
            m_control->OnOtherMessage();
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        m_control->OnOtherMessage();
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, e);
}

CPindraPropPage::CPindraPropPage(QWidget* parent) : QWidget(parent) { setWindowTitle(QStringLiteral("General")); }
