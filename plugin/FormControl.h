// A control whose surface is a dialog template built in code: the template's
// controls are children that keep their numeric ids. When the window is
// created inside a container, one initial update is queued for it; clicks on
// the surface do not activate the window, and Tab past the first or last
// stop carries on along the container's focus chain.
#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <vector>

#include "CString.h"
#include "KeyState.h"
#include "PluginApi.h"

class PLUGIN_API CFormControl : public QWidget {
public:
    CFormControl(int templateId, bool fixedSize, QSize templateSize, QWidget* parent = nullptr);
    ~CFormControl() override;

    int GetTemplateId() const { return m_template; }
    QSize GetTemplateSize() const { return m_templateSize; }
    bool IsFixedSize() const { return m_fixedSize; }
    const CString& GetCaption() const { return m_caption; }
    void SetCaption(const CString& caption) { m_caption = caption; }

    // Places the surface in the container at rect, building the template the
    // first time; a first call (or the first after DestroyControlWindow)
    // queues one OnInitialUpdate. False when the template cannot be built.
    bool CreateControlWindow(QWidget* container, const QRect& rect);
    void DestroyControlWindow();
    bool HasControlWindow() const { return m_windowCreated; }
    // The extent the container may give: the template size when fixed.
    QSize OnSetExtent(QSize requested) const { return m_fixedSize ? m_templateSize : requested; }

    // The design view: while the control has no window, a sunken frame of
    // the template size at the top-left of bounds (and the bounds themselves
    // when the size is not fixed) with the caption at (10, 10).
    void OnDraw(class QPainter& painter, const QRect& bounds) const;

    // The template control with this id, or null.
    QWidget* GetDlgItem(int id) const;
    static void SetDlgCtrlID(QWidget* w, int id);
    static int GetDlgCtrlID(const QWidget* w);

    // Called once per creation of the window, after the creation returned.
    virtual void OnInitialUpdate() {}
    // Builds the controls of the template (children with their ids).
    virtual bool BuildTemplate() { return true; }
    // Initial updates run so far (tests).
    int InitialUpdateCount() const { return m_initialUpdates; }

    // The first and last tab stops of the surface (null when none).
    QWidget* FirstTabStop() const;
    QWidget* LastTabStop() const;

protected:
    // Keys on the surface's controls: Tab or the arrows past the first or
    // last stop move on to the container's stop before or after the
    // control, and the surface's default button loses its default look.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Focus given to the control itself goes to a stop of the surface: the
    // last with Shift+Tab or the up or left arrow held, the first with Tab
    // or the down or right arrow, else the one that had it last.
    void focusInEvent(class QFocusEvent* event) override;
    void mousePressEvent(class QMouseEvent* event) override;
    void mouseReleaseEvent(class QMouseEvent* event) override;
    void mouseDoubleClickEvent(class QMouseEvent* event) override;
    void mouseMoveEvent(class QMouseEvent* event) override;

private:
    std::vector<QWidget*> TabStops() const;
    bool IsTabStop(const QWidget* w) const;
    // The container's stop after (or before) this control, or null.
    QWidget* ContainerStop(bool forward) const;
    void DropDefaultLook(QWidget* focused);

    int m_template;
    QPointer<QWidget> m_focusChild;
    QSize m_templateSize;
    bool m_fixedSize;
    CString m_caption = "PLXxsvr Control";
    bool m_templateBuilt = false;
    bool m_windowCreated = false;
    int m_generation = 0;
    int m_initialUpdates = 0;
};

// The key state the form controls read (arrows held when the control is
// given the focus): the host feeds this module's copy here.
PLUGIN_API void SetFormKeyStateProvider(KeyStateProvider provider);
