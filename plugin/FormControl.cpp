/*
 * Hosts a set of child controls on one plain widget that a container can place, hide and place
 * again without rebuilding them. CreateControlWindow builds the children once, filters their
 * events through this object and queues the initial update, with a generation number tying that
 * update to the window it was queued for. Focus travels both ways: focusInEvent passes focus given
 * to the surface on to one of its stops, and eventFilter moves it out to the container from the
 * first or last stop. Both work from the tab stops found by walking Qt's focus chain, and share
 * m_focusChild, the child that last had the focus.
 */
#include "FormControl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>
#include <QPointer>

#include "KeyState.h"

namespace {
constexpr const char* kIdProperty = "vortanaCtrlId";
}

CFormControl::CFormControl(int templateId, bool fixedSize, QSize templateSize, QWidget* parent)
    : QWidget(parent), m_template(templateId), m_templateSize(templateSize), m_fixedSize(fixedSize)
{
    // Showing or clicking the surface never takes the activation from the
    // container's window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Tab and clicks therefore pass the surface by; focusInEvent runs when code calls setFocus on
    // it.
    setFocusPolicy(Qt::NoFocus);
    // An explicit hide keeps the surface hidden when its parent is shown, until
    // CreateControlWindow calls show.
    hide();
}

CFormControl::~CFormControl() = default;

bool CFormControl::CreateControlWindow(QWidget* container, const QRect& rect)
{
    // A failed build leaves the flag false, so the next call tries again. After a success the same
    // children serve every later window, and the filter is installed once on those that exist at
    // this point, nested ones included.
    if (!m_templateBuilt) {
        if (!BuildTemplate()) return false;
        m_templateBuilt = true;
        // The keys of every control of the template pass here first.
        for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    }
    // setParent hides the widget and moves it to (0, 0) of the new parent, so the geometry and
    // show must come after it.
    if (container && parentWidget() != container) setParent(container);
    setGeometry(rect);
    show();
    if (m_windowCreated) return true;
    m_windowCreated = true;
    // Create, destroy and create again before the event loop runs queues two calls, for
    // generations 1 and 2. The first then finds 2 in m_generation and returns, so OnInitialUpdate
    // runs once.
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
    // The children and their contents stay. Clearing the flag also cancels an initial update that
    // is still queued.
    m_windowCreated = false;
    hide();
}

void CFormControl::OnDraw(QPainter& p, const QRect& bounds) const
{
    if (m_windowCreated) return;
    p.save();
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // A one pixel pen paints drawRect one pixel wider and higher than its rectangle, so the size
    // is cut by one to keep the frame inside bounds.
    if (!m_fixedSize) p.drawRect(bounds.adjusted(0, 0, -1, -1));
    qDrawShadePanel(&p, QRect(bounds.topLeft(), m_templateSize), palette(), true, 2);
    // The text rectangle is shifted by 10 but keeps the full width and height, so it reaches 10
    // pixels past the right and bottom edges; the clip cuts the caption there.
    p.setClipRect(bounds);
    p.drawText(QRect(bounds.left() + 10, bounds.top() + 10, bounds.width(), bounds.height()),
               Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(static_cast<const char*>(m_caption)));
    p.restore();
}

QWidget* CFormControl::GetDlgItem(int id) const
{
    const auto children = findChildren<QWidget*>();
    // The search includes nested children and the first match wins. Widgets never given an id read
    // as 0, so 0 is no use as an id to look up.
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
// Accepting is what stops the event here: an ignored mouse event would go on to the parent widget,
// the container.
void CFormControl::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void CFormControl::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void CFormControl::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// --- keyboard navigation ------------------------------------------------------

bool CFormControl::IsTabStop(const QWidget* w) const
{
    // isVisibleTo asks whether the widget would show if the surface did, so stops are found even
    // while the surface itself is hidden.
    return w && w != this && isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
           w->isVisibleTo(this);
}

std::vector<QWidget*> CFormControl::TabStops() const
{
    // The surface's stops in the order of the focus chain.
    std::vector<QWidget*> stops;
    // The chain is a ring through the whole window, so the walk ends when it comes back to the
    // surface, and IsTabStop drops the widgets outside it.
    const QWidget* start = const_cast<CFormControl*>(this);
    for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
        if (IsTabStop(w)) stops.push_back(w);
        if (stops.size() > 10000) break;
    }
    return stops;
}

QWidget* CFormControl::FirstTabStop() const
{
    const auto stops = TabStops();
    return stops.empty() ? nullptr : stops.front();
}

QWidget* CFormControl::LastTabStop() const
{
    const auto stops = TabStops();
    return stops.empty() ? nullptr : stops.back();
}

QWidget* CFormControl::ContainerStop(bool forward) const
{
    // Starts at the edge stop in the direction of travel, or at the surface itself when it has no
    // stops. Coming back to that start means the container offers no other stop.
    QWidget* from = forward ? LastTabStop() : FirstTabStop();
    if (!from) from = const_cast<CFormControl*>(this);
    QWidget* w = from;
    for (int guard = 0; guard < 10000; ++guard) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return nullptr;
        if (w == this || isAncestorOf(w)) continue;
        if (w->window() != window()) continue;
        // isVisible, unlike the test for the surface's own stops, demands that the widget is
        // really on show, as it is about to get the focus.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) return w;
    }
    return nullptr;
}

void CFormControl::DropDefaultLook(QWidget* focused)
{
    // No default button on the surface once the focus leaves it.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setDefault(false);
    if (auto* b = qobject_cast<QPushButton*>(focused)) b->setDefault(false);
}

bool CFormControl::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && event->type() == QEvent::FocusIn && isAncestorOf(w)) m_focusChild = w;
    if (!w || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    const int k = key->key();
    const bool forwardKey = !shift && (k == Qt::Key_Tab || k == Qt::Key_Right || k == Qt::Key_Down);
    // Qt usually reports Shift+Tab as Key_Backtab; the plain Tab key with Shift is taken as well.
    // Shift also turns Right and Down into backward keys.
    const bool backKey = k == Qt::Key_Left || k == Qt::Key_Up || k == Qt::Key_Backtab ||
                         (shift && (k == Qt::Key_Tab || k == Qt::Key_Right || k == Qt::Key_Down));
    if (!forwardKey && !backKey) return QWidget::eventFilter(watched, event);
    QWidget* focused = QApplication::focusWidget();
    // Only the edge stop is handled: with stops A, B and C, Tab on C leaves the surface, while Tab
    // on A or B takes the normal route. The focus widget is compared instead of watched, because a
    // key a child ignores also reaches its parents, which may carry this filter too.
    if (focused != (forwardKey ? LastTabStop() : FirstTabStop())) return QWidget::eventFilter(watched, event);
    QWidget* next = ContainerStop(forwardKey);
    if (!next) return QWidget::eventFilter(watched, event);
    DropDefaultLook(focused);
    next->setFocus(forwardKey ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // The key is used up here; passing it on would let it act a second time.
    return true;
}

void CFormControl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    QWidget* target = nullptr;
    // Tab and Shift+Tab come as the focus reason; the arrows held are read
    // from the key state the host feeds.
    const bool tab = event->reason() == Qt::TabFocusReason || (GetAsyncKeyState(VK_TAB) & 0x8000);
    const bool backTab = event->reason() == Qt::BacktabFocusReason ||
                         (tab && (GetAsyncKeyState(VK_SHIFT) & 0x8000));
    // Tested before tab, because tab is also true when both Tab and Shift are held.
    if (backTab) {
        target = LastTabStop();
    } else if (tab) {
        target = FirstTabStop();
    } else if ((GetAsyncKeyState(VK_UP) & 0x8000) || (GetAsyncKeyState(VK_LEFT) & 0x8000)) {
        target = LastTabStop();
    } else if ((GetAsyncKeyState(VK_DOWN) & 0x8000) || (GetAsyncKeyState(VK_RIGHT) & 0x8000)) {
        target = FirstTabStop();
    } else {
        // The remembered child may have been deleted, disabled or hidden since, so it is used only
        // while it still counts as a stop.
        target = m_focusChild && IsTabStop(m_focusChild) ? m_focusChild.data() : FirstTabStop();
    }
    // With no stop at all the focus stays on the surface.
    if (target) {
        m_focusChild = target;
        target->setFocus(event->reason());
    }
}

void SetFormKeyStateProvider(KeyStateProvider provider) { SetKeyStateProvider(provider); }
