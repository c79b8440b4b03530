#include "DemoRender.h"

#include <chrono>
#include <thread>

#include "ControlRegistry.h"
#include "HeadlessViewerHost.h"
#include "scene/RequestManagers.h"
#include "SorvexViewerCtrl.h"

namespace demoterritory {

namespace {
// Frames in a row with nothing loading that make a view settled, and the
// longest a view may take to settle.
constexpr int kQuietFrames = 30;
constexpr int kSettleSeconds = 40;
}  // namespace

CDemoRenderer::CDemoRenderer(int width, int height) : m_width(width), m_height(height) {}

CDemoRenderer::~CDemoRenderer()
{
    if (m_control) m_control->OnDestroy();
    m_object.reset();
    m_host.reset();
}

bool CDemoRenderer::Open(const std::string& projectFile, std::string* error)
{
    // The control class of the viewer linked into this program registers
    // itself in the process's table; the self-registration function lives
    // beside it.
    (void)&DllRegisterServer;
    // The helper controls (the map controls that decode the tiles'
    // pictures) come from this build or installation also for a user who
    // never started the desktop program.
    vortana::com::FindOwnInstallationControls(true);
    HRESULT hr = E_FAIL;
    m_object = vortana::com::CreateControl(CSorvexViewerCtrl::kProgId, &hr);
    m_control = dynamic_cast<CSorvexViewerCtrl*>(m_object.get());
    if (!m_control) {
        if (error) *error = "the viewer control cannot be made";
        return false;
    }
    m_host = std::make_unique<CHeadlessViewerHost>(m_width, m_height);
    m_control->SetHost(m_host.get());
    m_host->Attach(m_control);
    if (m_control->OnCreate() != 0 || m_control->GetDrawingSpeed() < 0) {
        if (error) *error = "no OpenGL drawing here (the drawing-speed test failed)";
        return false;
    }
    if (!m_control->RenderingSetBitmap(m_width, m_height, 24)) {
        if (error) *error = "the off-screen target cannot be made";
        return false;
    }
    m_host->Resize(m_width, m_height);
    if (!m_control->ProjectLoad(projectFile.c_str(), FALSE)) {
        if (error) *error = "the project " + projectFile + " does not load";
        return false;
    }
    return true;
}

std::vector<CDemoView> CDemoRenderer::StandardViews(const CDemoTerrain& t)
{
    std::vector<CDemoView> views;
    CDemoView top;
    top.name = "top";
    if (m_control) {
        const CViewpoint v = m_control->GetScene().GetDefaultViewpoint();
        top.z = v.z;
        top.yaw = v.yaw;
        top.pitch = v.pitch;
        top.roll = v.roll;
        top.cameraV = v.cameraV;
        top.cameraH = v.cameraH;
    }
    top.x = t.CentreX();
    top.y = t.CentreY();
    views.push_back(top);
    CDemoView oblique;
    oblique.name = "oblique";
    oblique.x = t.CentreX();
    oblique.y = t.CentreY() - 2.0 * t.Radius();
    oblique.z = t.Radius();
    oblique.cameraV = 330.0;
    views.push_back(oblique);
    CDemoView low;
    low.name = "low";
    double hx, hy, hz;
    t.HighestPoint(hx, hy, hz);
    low.x = hx;
    low.y = hy - 600.0;
    low.z = hz + 100.0;
    low.cameraV = 350.0;
    views.push_back(low);
    return views;
}

bool CDemoRenderer::Render(const CDemoView& view, QzimageHandle& image, float windowMatrix[16])
{
    if (!m_control) return false;
    CAirplane& airplane = m_control->GetScene().GetAirplane();
    airplane.SetSpeed(0.0, 1);
    airplane.SetPosition(view.x, view.y, view.z, 1);
    airplane.SetAngles(view.yaw, view.pitch, view.roll, 1);
    airplane.GetCamera().SetAngles(view.cameraV, view.cameraH, 1);
    // The finer tiles under the view load on the viewer's threads while it
    // draws: frames go on until nothing has been loading for a while (or a
    // bound is reached), so the picture holds the detail a user would see
    // once the view has settled.
    CProject& project = m_control->GetScene().GetProject();
    const auto start = std::chrono::steady_clock::now();
    int quiet = 0;
    for (int frame = 0; quiet < kQuietFrames; ++frame) {
        m_control->PaintView();
        const bool busy = project.AnyLoaderRunning() || RequestManagersBusy(project.GetRequestManagers());
        quiet = busy || frame < 2 ? 0 : quiet + 1;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(kSettleSeconds)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_control->PaintView();
    image = m_control->GetOffscreenImage();
    const float* m = m_control->GetScene().GetProjection().GetWindowMatrix();
    for (int k = 0; k < 16; ++k) windowMatrix[k] = m[k];
    return image >= 0;
}

}  // namespace demoterritory
