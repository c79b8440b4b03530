/*
 * Finds a control's windowed side by cross-cast; a null control gives null.
 */
#include "WindowedControl.h"

namespace vortana::com {

IWindowedControl::~IWindowedControl() = default;

IWindowedControl* WindowedControlOf(IDispatch* control) { return dynamic_cast<IWindowedControl*>(control); }

}  // namespace vortana::com
