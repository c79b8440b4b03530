// A tree with multiple selection made by its own mouse, keyboard and band
// (rubber-band) rules, where the parent approves every selection change,
// and click notifications sent when the button is released.
#pragma once

#include <QPoint>
#include <QTreeWidget>

#include <memory>
#include <set>

#include "WindowTimers.h"

class QRubberBand;

// Item state bits: the tree's selected bit and the caret pseudo-bit, which
// marks the item with the keyboard focus and is never stored in the item.
constexpr unsigned TVIS_FOCUSED = 0x0001;
constexpr unsigned TVIS_SELECTED = 0x0002;

// What the tree tells its parent window. Points are in the tree's client
// (viewport) coordinates.
class IMultiTreeParent {
public:
    virtual ~IMultiTreeParent() = default;
    // Answer true to refuse. `item` is the item being selected (or made the
    // caret), or the item being deselected.
    virtual bool TreeSelChanging(QTreeWidgetItem* /*item*/, bool /*selecting*/) { return false; }
    virtual void TreeSelChanged(QTreeWidgetItem* /*item*/, bool /*selecting*/) {}
    virtual void TreeClick(QPoint /*point*/) {}
    virtual void TreeRClick(QPoint /*point*/) {}
    // Answer true when the double click was handled (no expansion then).
    virtual bool TreeDblClick(QPoint /*point*/) { return false; }
    virtual void TreeBeginDrag(QTreeWidgetItem* /*item*/, QPoint /*point*/) {}
    virtual void TreeBeginRDrag(QTreeWidgetItem* /*item*/, QPoint /*point*/) {}
    // Posted (delivered after the wheel's own scrolling).
    virtual void TreeWheel() {}
    virtual void TreeItemExpanded(QTreeWidgetItem* /*item*/) {}
};

class CMultiTreeCtrl : public QTreeWidget {
public:
    // Hit parts, as the catalogue's tree interface names them.
    enum : unsigned {
        HitNowhere = 0x0001,
        HitIcon = 0x0002,
        HitLabel = 0x0004,
        HitIndent = 0x0008,
        HitButton = 0x0010,
        HitRight = 0x0020,
    };

    explicit CMultiTreeCtrl(QWidget* parent = nullptr, IWindowTimers* timers = nullptr);
    ~CMultiTreeCtrl() override;

    void SetNotifyParent(IMultiTreeParent* parent) { m_parent = parent; }
    void SetDisableDragDrop(bool on) { m_noDrag = on; }

    bool SetItemState(QTreeWidgetItem* item, unsigned state, unsigned mask);
    unsigned GetItemState(QTreeWidgetItem* item, unsigned mask) const;
    int GetSelectedCount() const;
    QTreeWidgetItem* GetFirstSelectedItem() const;
    QTreeWidgetItem* GetNextSelectedItem(QTreeWidgetItem* item) const;
    bool SetMultiSelect(bool on);
    bool IsMultiSelect() const { return m_multi; }
    // Makes the item the caret (through the parent's approval); null takes
    // the caret away.
    bool SelectItem(QTreeWidgetItem* item);
    void SelectAll(bool select);
    void SelectAllExcept(bool select, QTreeWidgetItem* except);
    void SelectRange(QTreeWidgetItem* first, QTreeWidgetItem* second, bool others);
    void ExpandBranch(QTreeWidgetItem* item);
    void CollapseBranch(QTreeWidgetItem* item);
    QTreeWidgetItem* Anchor() const { return m_anchor; }

    // The item at a point of the viewport and the part hit.
    QTreeWidgetItem* HitTest(QPoint point, unsigned* flags) const;
    QRect IconRect(QTreeWidgetItem* item) const;
    QRect LabelRect(QTreeWidgetItem* item) const;
    // Visible order: first root item, then next-visible.
    QTreeWidgetItem* FirstVisible() const;
    QTreeWidgetItem* NextVisible(QTreeWidgetItem* item) const;
    QTreeWidgetItem* PrevVisible(QTreeWidgetItem* item) const;
    // Rows of one line, in the band's content coordinates.
    int RowHeight() const;
    bool BandActive() const { return m_band.active; }
    bool BandDrawn() const { return m_band.drawn; }
    // Runs the delayed item layout now, so that scroll ranges are current.
    void SyncLayout()
    {
        executeDelayedItemsLayout();
        updateGeometries();
    }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    enum class Button { None, Left, Right };
    void SetSelectedBit(QTreeWidgetItem* item, bool on);
    bool MakeCaret(QTreeWidgetItem* item);
    void PreSelect(QTreeWidgetItem* item, Button button, Qt::KeyboardModifiers mods);
    void FinishClick(QMouseEvent* e);
    void StartBand(QMouseEvent* e);
    void UpdateBand(QPoint cursor);
    void EndBand(QPoint at);
    void OnBandTimer();
    void OnCollapsed(QTreeWidgetItem* item);
    bool Beyond(QPoint a, QPoint b) const;
    void Notify(bool right, QPoint point);

    IMultiTreeParent* m_parent = nullptr;
    std::unique_ptr<IWindowTimers> m_ownTimers;
    IWindowTimers* m_timers = nullptr;
    bool m_multi = true;
    bool m_noDrag = false;
    QTreeWidgetItem* m_anchor = nullptr;

    struct Tracking {
        bool active = false;
        Button button = Button::None;
        QTreeWidgetItem* item = nullptr;
        QPoint press;
        Qt::KeyboardModifiers mods;
    } m_track;

    struct Band {
        bool active = false;
        bool started = false;
        bool drawn = false;
        Button button = Button::None;
        Qt::KeyboardModifiers mods;
        QPoint pressContent;  // press point in content coordinates
        std::set<QTreeWidgetItem*> remembered;
    } m_band;
    QRubberBand* m_rubber = nullptr;
};
