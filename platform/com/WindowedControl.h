// Controls that draw into a window of their own. A host that makes such a
// control by ProgID gives it the child window it made for the control (the
// control's site) right after creation; the control puts its drawing surface
// into that window, fills it and follows its size.
//
// The site is a Qt widget. This library stays free of any toolkit: the
// widget type is only named here, never used.
#pragma once

#include "Dispatch.h"

class QWidget;

namespace vortana::com {

class VORTANA_COM_API IWindowedControl {
public:
    // Defined in the library, so that every module sees one type for the
    // casts below.
    virtual ~IWindowedControl();
    // Gives the control its site. Called at most once, before the host's
    // other calls; the site outlives the control. False when the control
    // cannot draw into it (it then works without a window).
    virtual bool AttachWindow(QWidget* site) = 0;
};

// The windowed-control side of a control made by ProgID, or null when the
// control draws into no window of its own.
VORTANA_COM_API IWindowedControl* WindowedControlOf(IDispatch* control);

}  // namespace vortana::com
