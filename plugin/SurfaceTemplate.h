// Template 201, the surface of the main control, as a table: every control
// with its id, kind, picture (an icon resource, 0 for none) and tip or
// caption. All start hidden; the panel layout places and shows them.
#pragma once

#include <vector>

#include "PluginApi.h"

namespace plugin {

enum class SurfaceKind { PushButton, CheckButton, RadioButton, MenuButton, Label, ColorButton, LineStyleCombo,
                         Slider, SearchEdit, TabStrip };

struct SurfaceControl {
    int id;
    SurfaceKind kind;
    int picture;        // icon resource set by the initial update; 0: none
    const char* tip;    // hover text of buttons
    const char* caption;
};

PLUGIN_API const std::vector<SurfaceControl>& SurfaceControls();
PLUGIN_API const SurfaceControl* FindSurfaceControl(int id);

}  // namespace plugin
