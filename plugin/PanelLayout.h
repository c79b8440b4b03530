// The places of the main control's children at each size, apart from any
// window: the two viewers in the view region, the vector panel and its
// button row, and the grids of large buttons of the touch interface.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "ControlSurfaceLayout.h"
#include "PluginApi.h"

namespace plugin {

// Viewer 5001 and viewer 5005 in the view region; in double-viewer mode the
// region is split with 4 pixels between them, else 5001 takes it whole.
PLUGIN_API std::pair<Rc, Rc> SplitViewers(const Rc& view, bool doubleViewer);

struct VectorPanelPlaces {
    Rc catalogues;                      // 5003 and 5006
    Rc splitterColumn;                  // the vertical splitter's reach
    Rc tabStrip;                        // 1000
    std::vector<std::pair<int, Rc>> buttons;  // the panel's button row
    Rc text266;
};

// The open vector panel beside the view region.
PLUGIN_API VectorPanelPlaces PlaceVectorPanel(const Rc& view, int cx, int staticHeight, bool doubleViewer,
                                              long serverType);

// Button 223 (and, in the touch interface, 249) above the view's right side.
PLUGIN_API Rc VectorButtonRect(const Rc& view, int cx, bool touch);

// The touch console's speed picture over its pause area: the pause picture
// while the airplane moves, the start picture when it stands; the lighter
// variants while the whiteboard window exists.
PLUGIN_API int TouchSpeedPicture(double speed, bool whiteboard);

// The touch interface's buttons by id: the two settings rows, the tool
// buttons and the drawing tools. consoleShown is 0 in full screen.
struct TouchGrid {
    std::map<int, Rc> place;
    std::map<int, int> picture;
    int settingsSize = 0;  // S
    int toolSize = 0;      // T
};
PLUGIN_API TouchGrid ComputeTouchGrid(int cy, bool consoleShown);

}  // namespace plugin
