// What the catalogue control asks of its window: layout, the cursor, the
// scroll strips and the tree's focus. The Qt window implements it; without
// a window the control keeps its catalogue in a memory tree and these steps
// are skipped.
#pragma once

#include "CatalogTree.h"

class IPindraWindow {
public:
    virtual ~IPindraWindow() = default;
    // Places the tree and the two strips; `hide` first hides the tree and its
    // own scroll bars and shows it again.
    virtual void RecalcLayout(bool hide) = 0;
    // The cursor in the tree's client coordinates (the tree sits at the
    // control's origin, so these are the control's client coordinates too).
    virtual TreePoint CursorInTree() = 0;
    // After a catalogue was built: hides the tree's own scroll bars, creates
    // the strips that have no window yet and points both at the tree.
    virtual void PrepareStrips() = 0;
    // Hides the tree, hides its own scroll bars again, shows it, focuses it.
    virtual void RefreshTree() = 0;
    virtual void ShowTree(bool show) = 0;
    virtual void FocusTree() = 0;
};

// The layout of the tree and the strips in a client area of width x height.
struct PindraLayout {
    bool vertical = false;    // the vertical strip is needed
    bool horizontal = false;  // the horizontal strip is needed
    int treeWidth = 0, treeHeight = 0;
    // Strips: x, y, width, height (width or height 0 when not needed).
    int vx = 0, vy = 0, vw = 0, vh = 0;
    int hx = 0, hy = 0, hw = 0, hh = 0;
};
PindraLayout ComputePindraLayout(int width, int height, int itemCount, int vertLimit, int horzLimit);
