// How the catalogue module makes its control class. The module itself makes
// the bare control (headless: a memory tree, no window); the window layer
// linked into the deliverable installs a factory that makes the control able
// to take a host's window.
#pragma once

#include <memory>

#include "Dispatch.h"

using PindraFactory = std::unique_ptr<IDispatch> (*)();

// Null goes back to the bare control.
void SetPindraFactory(PindraFactory factory);
