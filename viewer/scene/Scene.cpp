/*
 * Holds one view's airplane, cameras, project and environment, and draws a frame from them.
 * ProjectLoad reads a project and sets load state 2, the only state in which Draw works. Draw sets
 * the process-wide loader limits, steps the airplane or applies the top view camera, sets up the
 * projection, and draws the terrain and then the themes, with mouse navigation between the two. A
 * scene that is not active still draws but leaves the loader limits and the navigation alone.
 */
#include "scene/Scene.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "Clock.h"
#include "GlHeaders.h"
#include "MemoryIniFile.h"
#include "SorvexViewerCtrl.h"
#include "scene/LevelOfDetail.h"

int32_t g_nTextureUploadBudget = -1;

// Thins out the mouse trail by the sum of both distances: after (10,10) the point (12,12) is
// dropped with 4 and (13,12) kept with 5. m_bNewSegment is 1 only when the point added ends a
// segment, so not for the first one.
BOOL CFreehandLine::AddPoint(int x, int y)
{
    if (m_ScreenPoints.empty()) {
        m_ScreenPoints.push_back(CMousePoint{x, y});
        m_bNewSegment = 0;
        return 1;
    }
    const CMousePoint& last = m_ScreenPoints.back();
    if (std::abs(x - last.x) + std::abs(y - last.y) < 5) {
        m_bNewSegment = 0;
        return 0;
    }
    m_ScreenPoints.push_back(CMousePoint{x, y});
    m_bNewSegment = 1;
    return 1;
}

// The members are given each other's addresses and the callback below captures this, so a scene
// has to stay where it was built.
CScene::CScene(volatile int32_t* focusGroup, CSorvexViewerCtrl* control)
    : m_pControl(control),
      m_pFocusGroup(focusGroup),
      m_Projection(m_Airplane, m_Extents, m_Viewport),
      m_OrthoCamera(&m_Extents, &m_Viewport),
      m_Airplane(&m_Extents, &m_Viewport),
      m_Project(focusGroup, control, &m_Projection, &m_Extents, &m_Settings, &m_Airplane)
{
    m_MouseState.SetEvent(CMouseState::Reset, 0, CMousePoint{-1, -1}, 0);
    m_Environment.SetWindowRect(&m_Viewport);
    // Graphics themes marked EXTRAFRUSTUM are drawn with the sky.
    m_Environment.SetExtraFrustumDraw([this](CProject* project) {
        if (!project) return;
        double position[3], yaw, pitch, roll;
        m_Airplane.GetPosition(position[0], position[1], position[2]);
        m_Airplane.GetAngles(yaw, pitch, roll);
        project->DrawGraphics(&m_Settings, position, pitch, roll, 1);
    });
    ResetState();
}

CScene::~CScene() = default;

// Resets the scene's own fields only; m_Project and m_ProjectFile are not touched.
void CScene::ResetState()
{
    m_strProjectFile.Empty();
    m_nLoadState = 0;
    m_dMinimumHeight = 0;
    m_bPanned = m_bIdentify = m_bZooming = 0;
    m_nLoadingMode.exchange(2);
}

BOOL CScene::SetProjectFile(const char* path)
{
    if (!path || !*path) return 0;
    std::filesystem::path p(path);
    // "city.ini" and "city" both become "city.P3D".
    p.replace_extension(".P3D");
    m_strProjectFile = p.string().c_str();
    return m_ProjectFile.Open(m_strProjectFile);
}

BOOL CScene::OpenProjectFile(const char* path)
{
    const BOOL ok = SetProjectFile(path);
    // State 1 is set even when the file did not open. It lets DeleteProjectFile act, while Draw
    // still waits for state 2.
    m_nLoadState = 1;
    return ok;
}

BOOL CScene::DeleteProjectFile()
{
    BOOL result = 0;
    if (m_nLoadState == 1) {
        // With an error code a failed removal does not throw; the answer returned is that of Save.
        std::error_code ec;
        if (!m_strProjectFile.IsEmpty()) std::filesystem::remove(std::string(m_strProjectFile), ec);
        result = m_Project.Save();
    }
    ResetState();
    return result;
}

void CScene::SetViewport(int width, int height)
{
    m_Viewport = CViewRect{0, 0, width, height};
    glViewport(0, 0, width, height);
}

// Any failure returns before the path and load state are set, so both keep their earlier values.
BOOL CScene::ProjectLoad(CSorvexViewerCtrl* control, const char* path)
{
    if (!path || !*path) return 0;
    CMemoryIniFile ini;
    if (!ini.Load(path)) return 0;
    if (!m_Project.Load(control, ini, path)) return 0;
    // Read after the project because the settings take its data folder.
    if (!m_Settings.Read(ini, m_Project.GetDataFolder())) return 0;
    m_Airplane.Load(&m_Project, ini);
    m_Airplane.SetMoving(0);
    // Each project's top view starts on the whole scene.
    m_OrthoCamera.SetOrthographic();
    m_strProjectPath = path;
    m_nLoadState = 2;
    return 1;
}

void CScene::ProjectUnload()
{
    // Thrown before anything is released.
    if (m_unloadThrows) throw std::runtime_error("unload failed");
    m_Project.ProjectUnload();
    m_Environment.FreeGlObjects();
    m_strProjectPath.Empty();
}

// Writes the project, airplane and settings anew. The old file waits as a ".back" copy until all
// three have succeeded and is put back when one fails.
BOOL CScene::ProjectSaveSettings()
{
    // Keep the super-model keys of the file as they are.
    static const char* const kKept[5] = {"smq", "url", "TinCellSize", "TinMaxTextureDimension", "DrapesThemes"};
    CString kept[5];
    // Read before the file is removed, since the values are written back from here after the save.
    for (int k = 0; k < 5; ++k) m_ProjectFile.ReadString("SUPERMODEL", kKept[k], kept[k]);
    const std::string file(m_ProjectFile.GetPath());
    const std::string backup = file + ".back";
    bool copied = false;
    std::error_code ec;
    if (!file.empty() && std::filesystem::exists(file, ec)) {
        // The original is removed only once its copy is complete.
        if (!std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing, ec))
            return 0;
        copied = true;
        std::filesystem::remove(file, ec);
    }
    const bool ok = m_Project.Save() && m_Airplane.Save(m_ProjectFile) && m_Settings.Write(m_ProjectFile);
    if (!ok) {
        // Without an earlier file there is nothing to put back.
        if (copied) {
            std::filesystem::copy_file(backup, file, std::filesystem::copy_options::overwrite_existing, ec);
            std::filesystem::remove(backup, ec);
        }
        return 0;
    }
    // A key that was missing or empty is skipped, so the save does not create empty entries.
    for (int k = 0; k < 5; ++k)
        if (!kept[k].IsEmpty()) m_ProjectFile.WriteString("SUPERMODEL", kKept[k], kept[k]);
    if (copied) std::filesystem::remove(backup, ec);
    return 1;
}

bool CScene::IsActiveFrame() const
{
    // Only the lowest bit chooses the group: 2 gives 0 and 3 gives 1. A missing pointer counts as
    // group 0.
    const int group = m_pFocusGroup ? (*m_pFocusGroup & 1) : 0;
    return CSorvexViewerCtrl::HostActive(group) != 0;
}

BOOL CScene::Draw(double lowestLookAngle, const CViewRect* tileRect)
{
    if (m_nLoadState != 2) return 0;
    const bool active = IsActiveFrame();
    const uint32_t t0 = GetTickCount();
    // The loader flags and distance limits are globals, so only the active scene may write them.
    if (active) {
        LoaderSleepNow.exchange(0);
        g_nTextureUploadBudget = -1;
        LoaderThrottleActive.exchange(m_Airplane.IsMoving() && !CSorvexViewerCtrl::NoThrottling() ? 1 : 0);
        if (m_Airplane.IsMoving()) {
            double x, y, z;
            m_Airplane.GetPosition(x, y, z);
            g_dDistanceLimitTS3 = g_dDistanceLimitTS4 = g_dDistanceLimitSuperModel = -1.0;
            // Low flight means less than 300 above the minimum height: at 280 above it, 280 - 50 =
            // 230 is below 250 and the limits apply.
            if (z - m_dMinimumHeight - 50.0 < 250.0) {
                g_dDistanceLimitTS3 = 5000.0;
                g_dDistanceLimitTS4 = 7500.0;
                g_dDistanceLimitSuperModel = 10000.0;
            }
        }
        EnforceMinimumHeight();
    }
    m_Project.UpdateEventObjects();
    const double zFactor = m_Settings.m_dZFactor;
    if (m_Settings.m_nViewMode == ORTHO) {
        glMatrixMode(GL_MODELVIEW);
        glScaled(1.0, 1.0, zFactor);
        m_OrthoCamera.Apply();
    } else {
        m_Airplane.Step(&m_Settings, lowestLookAngle);
        m_Environment.Draw(&m_Project, &m_Settings, tileRect);
        // The height factor is applied after the environment is drawn, so the sky is not stretched
        // by it.
        glMatrixMode(GL_MODELVIEW);
        glScaled(1.0, 1.0, zFactor);
    }
    // A tile narrows the window for the terrain and the navigation; the whole viewport is set
    // again before the themes.
    if (tileRect) m_Projection.SetViewWindow(*tileRect);
    const CSceneExtents& e = m_Extents;
    // The centre and radius are passed in units of the largest size, with 1 in its place for an
    // empty scene to avoid dividing by 0. Sizes 300, 400 and 0 with a largest size of 400 give a
    // radius of 500 / 400 / 2 = 0.625.
    const double l = e.m_largestSize > 0.0 ? e.m_largestSize : 1.0;
    m_Projection.SetupProjection(float((e.m_sizeX / 2.0 + e.m_minX - e.m_centreX) / l),
                                 float((e.m_sizeY / 2.0 + e.m_minY - e.m_centreY) / l),
                                 float((e.m_sizeZ / 2.0 + e.m_minZ - e.m_centreZ) / l),
                                 float(std::sqrt(e.m_sizeX * e.m_sizeX + e.m_sizeY * e.m_sizeY +
                                                 e.m_sizeZ * e.m_sizeZ) / l / 2.0));
    if (m_Settings.m_nViewMode == ORTHO) {
        // The bounding sphere's projection is the fly view's perspective:
        // the top view is drawn, culled and picked through its camera's own
        // matrices, or its window (the drag, the zoom) would change nothing.
        m_OrthoCamera.Apply();
        float modelview[16], projection[16];
        GLint viewport[4];
        glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glGetIntegerv(GL_VIEWPORT, viewport);
        m_Projection.SetFrameState(modelview, projection, viewport);
    }
    double position[3], yaw, pitch, roll;
    m_Airplane.GetPosition(position[0], position[1], position[2]);
    m_Airplane.GetAngles(yaw, pitch, roll);
    {
        double cameraV, cameraH;
        m_Airplane.GetCamera().GetAngles(cameraV, cameraH);
        // The viewport size is part of the pose, so a resize also counts as a change of view.
        const std::array<double, 10> pose{position[0], position[1], position[2],          yaw,
                                          pitch,       roll,        cameraV,              cameraH,
                                          double(m_Viewport.right), double(m_Viewport.bottom)};
        // Compared exactly with the frame before, so the first frame after a movement is not yet
        // still; the second one at the same pose is.
        g_bViewStill = m_Settings.m_nViewMode != ORTHO && !tileRect && !m_Airplane.IsMoving() && pose == m_lastPose;
        m_lastPose = pose;
    }
    const BOOL terrain = m_Project.DrawTerrain(&m_Settings, t0);
    // Only this frame's terrain decisions see it (another viewer, a tile
    // drawn outside a scene, counts its frames).
    g_bViewStill = false;
    if (active && !m_Navigation.Apply(*this)) {
        DragPan();
        ZoomTowardCursor();
    }
    if (tileRect) m_Projection.SetViewWindow(m_Viewport);
    if (active) MeasureMinimumHeight();
    // The pose was read before the terrain was drawn, so the themes match the terrain even when
    // the navigation has just moved the airplane.
    m_Project.DrawThemes(&m_Settings, t0, position, pitch, roll);
    if (m_drawHook) m_drawHook();
    // An inactive scene answers 1 whatever the terrain reported.
    return active ? terrain : 1;
}

// Over the centre of the extents, at the height the projection gives. The airplane's own angles
// are all 0, so only the camera's -90 tilts the view.
BOOL CScene::GetDefaultViewpoint(double& x, double& y, double& z, double& yaw, double& pitch, double& roll,
                                 double& cameraV, double& cameraH) const
{
    x = m_Extents.m_centreX;
    y = m_Extents.m_centreY;
    z = m_Projection.GetDefaultCameraHeight();
    yaw = pitch = roll = 0.0;
    cameraV = -90.0;
    cameraH = 0.0;
    return 1;
}

CViewpoint CScene::GetDefaultViewpoint() const
{
    CViewpoint v;
    GetDefaultViewpoint(v.x, v.y, v.z, v.yaw, v.pitch, v.roll, v.cameraV, v.cameraH);
    return v;
}
