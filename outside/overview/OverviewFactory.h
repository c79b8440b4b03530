// How the overview module makes its control class. The module itself makes
// the bare control (it composes its view, shows none); the window layer
// linked into the deliverable installs a factory that makes the control able
// to take a host's window.
#pragma once

#include <memory>

#include "Dispatch.h"

using OverviewFactory = std::unique_ptr<IDispatch> (*)();

// Null goes back to the bare control.
void SetOverviewFactory(OverviewFactory factory);
