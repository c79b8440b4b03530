// The catalogue control's window in a Qt program: it creates the tree and
// the strips, lays them out, paints its corner, runs the control's timers
// and passes the tree's notifications and the mouse to the control.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "../PindraCtrl.h"
#include "MultiTreeCtrl.h"
#include "QtCatalogTree.h"
#include "ScrollStrip.h"

class CPindraWnd : public QWidget, public IPindraWindow, public IMultiTreeParent {
public:
    // `timers` drives every timer of the window and its children (tests
    // pass tick timers); null: QTimer.
    explicit CPindraWnd(CPindraCtrl* control, IWindowTimers* timers = nullptr, QWidget* parent = nullptr);
    ~CPindraWnd() override;

    CPindraCtrl* Control() const { return m_control; }
    CMultiTreeCtrl* Tree() const { return m_tree; }
    CQtCatalogTree* CatalogTree() const { return m_catalogTree.get(); }
    CHorzScrollStrip* HorzStrip() const { return m_hstrip; }
    CVertScrollStrip* VertStrip() const { return m_vstrip; }

    // IPindraWindow
    void RecalcLayout(bool hide) override;
    TreePoint CursorInTree() override;
    void PrepareStrips() override;
    void RefreshTree() override;
    void ShowTree(bool show) override;
    void FocusTree() override;

    // IMultiTreeParent
    bool TreeSelChanging(QTreeWidgetItem* item, bool selecting) override;
    void TreeClick(QPoint point) override;
    void TreeRClick(QPoint point) override;
    bool TreeDblClick(QPoint point) override;
    void TreeWheel() override;
    void TreeItemExpanded(QTreeWidgetItem* item) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void CreateChildren();
    template <class F>
    auto AtPoint(QPoint point, F&& f);

    CPindraCtrl* m_control;
    std::unique_ptr<IWindowTimers> m_ownTimers;
    IWindowTimers* m_timers;
    CTimerIdSpace m_controlTimers;
    CTimerIdSpace m_treeTimers;
    CTimerIdSpace m_horzTimers;
    CTimerIdSpace m_vertTimers;
    CMultiTreeCtrl* m_tree = nullptr;
    std::unique_ptr<CQtCatalogTree> m_catalogTree;
    CHorzScrollStrip* m_hstrip = nullptr;
    CVertScrollStrip* m_vstrip = nullptr;
    std::optional<QPoint> m_eventPoint;  // the point of the notification in hand
};

// The property page: an empty page captioned "General".
class CPindraPropPage : public QWidget {
public:
    explicit CPindraPropPage(QWidget* parent = nullptr);
};
