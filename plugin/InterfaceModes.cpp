// The main control's interface modes (normal, 3D editing, touch screen), the
// double viewer, the vector panel with its two splitter bars, and full
// screen: what each switch sets on the control and the viewers, and what it
// writes to the profile.
#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>

#include "PluginResources.h"
#include "PluginSettings.h"
#include "SorvexIEpluginCtrl.h"
#include "TouchMode.h"

using namespace plugin;

namespace {

// Gives an empty icon for number 0, for a resource that is not found and for bytes that are no
// picture, so callers can set the result without a test.
QIcon ModeButtonIcon(int number)
{
    std::vector<uint8_t> bytes;
    if (!number || !LoadResourceBytes(number, "ICON", bytes)) return QIcon();
    QPixmap pm;
    pm.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
    return QIcon(pm);
}

// The catalogue area of the vector panel beside the view region; `below` is
// kept free under it (text 266, and the tab strip with the double viewer).
QRect CatalogueArea(const Rc& view, int cx, int below)
{
    // With view.r 700, cx 1000, view.b 600 and below 41, the area runs from x 704 to 990 and ends
    // at y 559.
    return Rc{view.r + 4, view.t + 39, cx - 10, view.b - below}.ToQRect();
}

}  // namespace

void CSorvexIEpluginCtrl::Relayout()
{
    // No resize event comes when only the mode changes, so the layout is run by hand with the
    // present size.
    OnSize(width(), height());
    update();
    // The interface may need another height: the host hears of it.
    updateGeometry();
}

QSize CSorvexIEpluginCtrl::minimumSizeHint() const
{
    // Zero asks for nothing. Only the touch column, and only while the console is expanded, has a
    // least height; both flags change just before a Relayout, which makes the host ask again.
    return QSize(0, m_interfaceTouch && m_consoleExpanded ? plugin::TouchColumnMinimumHeight() : 0);
}

void CSorvexIEpluginCtrl::OnInterfaceNormal()
{
    // Normal means neither flag is set, so both are tested; the other two switches test only their
    // own.
    if (!m_interfaceEditing && !m_interfaceTouch) return;
    // The active tool is left while the old mode's flags still hold; OnInterfaceTouch does this
    // after changing them.
    OnMoveTool();
    m_interfaceEditing = FALSE;
    m_interfaceTouch = FALSE;
    TouchMode = 0;
    for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2}) {
        v->SetFlyKeyboardCameraRotate(1.0);
        // Both viewers go to 0 first; the last line of the method then gives the first viewer its
        // final value, so it must stay after this loop.
        v->SetOrthoInteractStatus(0);
    }
    OnIdentifyCoordinates();
    Relayout();
    WriteProfileInt("InterfaceEditing", m_interfaceEditing);
    WriteProfileInt("InterfaceTouch", m_interfaceTouch);
    // The first viewer ends at -999 beside a second one and at 999 alone. OnDoubleViewer applies
    // the same rule when the layout changes later.
    m_viewer1.SetOrthoInteractStatus(m_sideBySide ? -999 : 999);
}

void CSorvexIEpluginCtrl::OnInterfaceEditing()
{
    // The touch switch clears this flag in memory, so coming from touch is not stopped here.
    if (m_interfaceEditing) return;
    OnMoveTool();
    m_interfaceEditing = TRUE;
    m_interfaceTouch = FALSE;
    TouchMode = 0;
    for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2}) {
        v->SetFlyKeyboardCameraRotate(1.0);
        v->SetOrthoInteractStatus(0);
    }
    Relayout();
    WriteProfileInt("InterfaceEditing", m_interfaceEditing);
    WriteProfileInt("InterfaceTouch", m_interfaceTouch);
    m_viewer1.SetOrthoInteractStatus(m_sideBySide ? -999 : 999);
}

void CSorvexIEpluginCtrl::OnInterfaceTouch()
{
    if (m_interfaceTouch) return;
    m_interfaceEditing = FALSE;
    m_interfaceTouch = TRUE;
    TouchMode = 1;
    // A third of the 1.0 that the other two modes set back; both viewers are changed even if only
    // one is shown.
    m_viewer1.SetFlyKeyboardCameraRotate(0.333333);
    m_viewer2.SetFlyKeyboardCameraRotate(0.333333);
    OnMoveTool();
    Relayout();
    // Comes after Relayout, so the full screen button ends up visible whatever the layout did with
    // it.
    if (QWidget* b = GetDlgItem(249)) b->show();
    // The editing value stays as it was: the touch interface wins at start.
    WriteProfileInt("InterfaceTouch", m_interfaceTouch);
    // In touch mode the value does not depend on m_sideBySide.
    m_viewer1.SetOrthoInteractStatus(-999);
}

void CSorvexIEpluginCtrl::OnDoubleViewer()
{
    // Flipped first, so the branches below describe the state being entered: the first one is the
    // return to a single viewer.
    m_sideBySide = !m_sideBySide;
    QWidget* first = m_viewer1.GetSafeHwnd();
    const QRect r1 = first ? first->geometry() : QRect();
    const Rc& view = m_surface.view;
    const int cx = width();
    QWidget* cat1 = m_catalog1.GetSafeHwnd();
    if (!m_sideBySide) {
        if (first) {
            QWidget* second = m_viewer2.GetSafeHwnd();
            const int right = second ? second->geometry().x() + second->geometry().width() : r1.x() + r1.width();
            // The first viewer grows to the second one's right edge. With the first at x 0 and the
            // second at 500, 500 wide, it becomes 1000 wide. Without a second window it keeps its
            // width.
            m_viewer1.MoveWindow(QRect(r1.x(), r1.y(), right - r1.x(), r1.height()), true);
        }
        m_viewer2.ShowWindow(false);
        m_viewer2.SetTimerEnabled(FALSE);
        const QRect c = CatalogueArea(view, cx, m_vectorStaticHeight + 1);
        m_catalog1.MoveWindow(c, true);
        m_catalog2.MoveWindow(c, true);
        // A closed panel shows no catalogue.
        m_catalog1.ShowWindow(m_vectorOpen != FALSE);
        m_catalog2.ShowWindow(false);
        if (m_tabs) {
            // LayoutVectorPanel shows the catalogue of the current tab, so a tab left on 1 would
            // bring up the second catalogue in single view.
            m_tabs->SetCurSel(0);
            m_tabs->hide();
        }
        // The bar is placed from the first catalogue's position, so this has to follow the move of
        // that catalogue.
        if (m_splitterV && cat1) m_splitterV->PlaceLeftOf(cat1, 35, m_vectorStaticHeight);
        // Buttons 214 and 236, which save the view and record a movie, are usable only with a
        // single viewer.
        for (int id : {214, 236, 248})
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(true);
    } else {
        if (first) {
            // A width of 1000 gives half 496: the first viewer takes 0 to 496, a gap of 4 follows,
            // and the second starts at 500 with the remaining 500. The subtraction gives an odd
            // pixel to the second.
            const int half = r1.width() / 2 - 4;
            m_viewer1.MoveWindow(QRect(r1.x(), r1.y(), half, r1.height()), true);
            m_viewer2.MoveWindow(QRect(r1.x() + half + 4, r1.y(), r1.width() - half - 4, r1.height()), true);
        }
        m_viewer2.ShowWindow(true);
        m_viewer2.SetTimerEnabled(TRUE);
        // 26 instead of 1 leaves 25 more pixels free below the catalogues, room for the tab strip
        // of height 20 set just under them.
        const QRect c = CatalogueArea(view, cx, m_vectorStaticHeight + 26);
        m_catalog1.MoveWindow(c, true);
        m_catalog2.MoveWindow(c, true);
        if (m_tabs) {
            m_tabs->setGeometry(QRect(c.x(), c.y() + c.height(), c.width(), 20));
            m_tabs->setVisible(m_vectorOpen != FALSE);
        }
        if (m_splitterV && cat1) m_splitterV->PlaceLeftOf(cat1, 35, m_vectorStaticHeight + 25);
        for (int id : {214, 236, 248})
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
    }
    m_viewer1.SetFocus();
    m_viewer1.SetOrthoInteractStatus(m_interfaceTouch || m_sideBySide ? -999 : 999);
}

void CSorvexIEpluginCtrl::OnVectorPanel()
{
    m_vectorOpen = !m_vectorOpen;
    Relayout();
    if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(223))) {
        // Touch mode has its own pair of pictures; within a pair the first number is for the open
        // panel.
        b->setIcon(ModeButtonIcon(m_interfaceTouch ? (m_vectorOpen ? 360 : 361) : (m_vectorOpen ? 289 : 290)));
        b->setCheckable(true);
        b->setChecked(m_vectorOpen);
    }
    // Follows Relayout because it places the bars and judges the buttons by where the widgets now
    // are.
    LayoutVectorPanel();
    WriteProfileInt("VectorOpen", m_vectorOpen);
}

// Decides what is visible in the panel from m_vectorOpen, the current tab and m_sideBySide. A
// closed panel hides everything and returns early; widgets that do not exist are skipped.
void CSorvexIEpluginCtrl::LayoutVectorPanel()
{
    const int panelButtons[] = {228, 229, 226, 227, 224, 225, 257};
    QWidget* text266 = GetDlgItem(266);
    if (!m_vectorOpen) {
        for (int id : panelButtons)
            if (QWidget* w = GetDlgItem(id)) w->hide();
        m_catalog1.ShowWindow(false);
        m_catalog2.ShowWindow(false);
        if (text266) text266->hide();
        if (m_splitterV) m_splitterV->hide();
        if (m_splitterH) m_splitterH->hide();
        if (m_tabs) m_tabs->hide();
        return;
    }
    const int clientRight = width();
    for (int id : panelButtons) {
        QWidget* w = GetDlgItem(id);
        if (!w) continue;
        const int right = w->x() + w->width();
        // A button must end more than 6 pixels before the right edge: in a width of 1000, one
        // ending at 993 is shown and one ending at 994 is hidden.
        bool visible = clientRight - right > 6;
        if (id == 228 && m_serverType == 4) visible = false;
        w->setVisible(visible);
    }
    const int tab = m_tabs ? m_tabs->GetCurSel() : 0;
    // Both catalogues share one rectangle, so at most one may be shown; an index other than 0 or 1
    // hides both.
    m_catalog1.ShowWindow(tab == 0);
    m_catalog2.ShowWindow(tab == 1);
    if (m_splitterV) {
        if (QWidget* cat1 = m_catalog1.GetSafeHwnd())
            m_splitterV->PlaceLeftOf(cat1, 35, m_vectorStaticHeight + (m_sideBySide ? 25 : 0));
        m_splitterV->show();
    }
    if (m_splitterH) {
        if (text266) m_splitterH->PlaceBelow(text266);
        m_splitterH->show();
    }
    if (text266) text266->show();
    if (m_tabs) m_tabs->setVisible(m_sideBySide != FALSE);
}

long CSorvexIEpluginCtrl::OnSplitterMoved(intptr_t wParam, intptr_t lParam)
{
    auto* bar = reinterpret_cast<QWidget*>(lParam);
    // lParam carries the bar's address, which is only compared with the two known bars. The null
    // test keeps a null sender from matching a bar that does not exist.
    if (bar && bar == m_splitterV.data()) {
        const int x = mapFromGlobal(QPoint(int(wParam), 0)).x();
        // wParam is a screen coordinate, hence the mapping. A bar dropped at x 700 in a control
        // 1000 wide gives a panel width of 300.
        m_vectorWidth = width() - x;
        Relayout();
        LayoutVectorPanel();
        WriteProfileInt("VectorWidth", m_vectorWidth);
    } else if (bar && bar == m_splitterH.data()) {
        const int y = mapFromGlobal(QPoint(0, int(wParam))).y();
        QWidget* text266 = GetDlgItem(266);
        const int bottom = text266 ? text266->y() + text266->height() : y;
        // The height is what lies between the bar and the bottom of text 266: with the bottom at
        // 600 and the bar at 550 it is 50. A bar dragged below the bottom gives 0, not a negative
        // height.
        m_vectorStaticHeight = std::max(0, bottom - y);
        Relayout();
        WriteProfileInt("VectorStaticHeight", m_vectorStaticHeight);
    }
    return 0;
}

void CSorvexIEpluginCtrl::OnControlNotify(unsigned message, intptr_t wParam, intptr_t lParam)
{
    if (message == kMsgSplitterMoved) OnSplitterMoved(wParam, lParam);
    // Enter or Escape in the search box, or an entry of its list taken with
    // the mouse, runs the search (an Escape that only closed the list sends
    // nothing); the same message from an edit of a modal dialog over the
    // control is not the box's.
    else if (message == kMsgAutoCompleteEnterEscape && !QApplication::activeModalWidget())
        OnSearch();
}

void CSorvexIEpluginCtrl::OnFullScreen()
{
    m_consoleExpanded = !m_consoleExpanded;
    // A drawing tool does not stay active without the console. The tool is dropped after the flag
    // has changed and before the new layout.
    if (!m_consoleExpanded && IsDrawingToolActive()) OnMoveTool();
    Relayout();
    // The status is set only on a viewer that has a window.
    if (m_viewer1.HasWindow()) m_viewer1.SetFlyInteractStatus(m_consoleExpanded ? 0 : -60);
    if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(249))) {
        b->setIcon(ModeButtonIcon(m_consoleExpanded ? 368 : 369));
        b->setCheckable(true);
        b->setChecked(m_consoleExpanded);
        b->show();
    }
}
