// The demo territory on screen without a display: the viewer control made
// by its ProgID, drawing into its off-screen bitmap target, with the airplane
// and its camera placed for each view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DemoTerritory.h"
#include "Qzimage.h"

class CSorvexViewerCtrl;
class CHeadlessViewerHost;
class IDispatch;

namespace demoterritory {

struct CDemoView {
    std::string name;
    double x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0, cameraV = 0, cameraH = 0;
};

class CDemoRenderer {
public:
    CDemoRenderer(int width = 1024, int height = 768);
    ~CDemoRenderer();

    // Makes the control, its bitmap target and loads the project.
    bool Open(const std::string& projectFile, std::string* error);
    // The three views of the README: top, oblique and low.
    std::vector<CDemoView> StandardViews(const CDemoTerrain& terrain);
    // Places the airplane and its camera (absolute, stopped), draws two
    // frames and answers the control's off-screen image of the last one
    // (owned by the control) and the frame's window matrix.
    bool Render(const CDemoView& view, QzimageHandle& image, float windowMatrix[16]);
    CSorvexViewerCtrl* Control() const { return m_control; }

private:
    int m_width, m_height;
    std::unique_ptr<CHeadlessViewerHost> m_host;
    std::unique_ptr<IDispatch> m_object;
    CSorvexViewerCtrl* m_control = nullptr;
};

}  // namespace demoterritory
