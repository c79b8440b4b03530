// How the viewer module makes its control class. The module itself makes the
// bare control (no window: a host gives it one); a layer with an on-screen
// window host installs a factory that makes the control with that host.
#pragma once

#include <memory>

#include "Dispatch.h"

using ViewerFactory = std::unique_ptr<IDispatch> (*)();

// Null goes back to the bare control.
void SetViewerFactory(ViewerFactory factory);
