/*
 * Steers the airplane, its camera and some view settings from the keyboard, and edits a selected
 * scene object. OnKeyDown handles commands as key messages arrive, while OnTick polls the held
 * keys and gives turn, move and speed commands tick by tick. A selection made through SelectObject
 * switches OnTick over to editing, so flying from it stops until the selection is cleared. Editing
 * a VRML object rewrites the whole theme file and reloads the theme, whereas label steps go
 * through CLabels. The remembered yaw rate is shared by the viewers of the process.
 */
#include "scene/FlyKeyboard.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "AtomicFile.h"
#include "KeyState.h"
#include "SorvexViewerCtrl.h"
#include "scene/Airplane.h"
#include "scene/FlyInput.h"
#include "scene/Scene.h"
#include "themes/Labels.h"
#include "scene/FlySettings.h"
#include "scene/Project.h"
#include "scene/ProjectSettings.h"
#include "scene/Scene.h"
#include "themes/VrmlObjects.h"

namespace {

constexpr int VK_F11 = VK_F1 + 10;

// Process-wide: the turn that coasts on with Space held.
double g_rememberedYawRate = 0.0;

struct Held {
    bool shift, ctrl, left, right, up, down, pageUp, pageDown, home, space;
};

// The editing keys are read only by the first viewer, which takes the focus
// when it finds one down; in the others they all read as released.
CEditKeys ReadEditKeys(CSorvexViewerCtrl* control)
{
    CEditKeys k;
    if (!control || CSorvexViewerCtrl::GetViewerCount() == 0 || CSorvexViewerCtrl::GetViewer(0) != control) return k;
    auto down = [](int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; };
    k.space = down(VK_SPACE);
    k.up = down(VK_UP);
    k.down = down(VK_DOWN);
    k.del = down(VK_DELETE);
    k.x = down('X');
    k.y = down('Y');
    k.z = down('Z');
    k.s = down('S');
    k.r = down('R');
    if ((k.space || k.up || k.down || k.del || k.x || k.y || k.z || k.s || k.r) && control->GetHost())
        control->GetHost()->SetFocus();
    return k;
}

// One object of the theme file. v holds three triples in x, y, z order, position at 0, angles at 3
// and sizes at 6, which lets EditVrmlObject address an axis as base plus 0, 1 or 2.
struct VrmlRecord {
    CString model;
    long id = 0;
    double v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

}  // namespace

double CFlyKeyboard::RememberedYawRate() { return g_rememberedYawRate; }
void CFlyKeyboard::SetRememberedYawRate(double rate) { g_rememberedYawRate = rate; }

// Each condition is tested on its own rather than as a chain, and the modifiers come from the held
// keys, not from the message flags. Answers 1 if something was applied and the airplane stands
// still at the end; with a moving airplane the answer is 0 even though the command took effect.
BOOL CFlyKeyboard::OnKeyDown(int key, int, uint32_t, CScene* scene, CFlyInput* flyInput)
{
    if (!scene || !flyInput) return 0;
    CSorvexViewerCtrl* control = scene->GetProject().m_pControl;
    const std::map<int, int>& keys = flyInput->GetPressedKeys();
    auto held = [&](int vk) { return IsFlyKeyDown(vk, keys, control) != 0; };
    const bool shift = held(VK_SHIFT);
    const bool ctrl = held(VK_CONTROL);
    const bool home = held(VK_HOME);
    const bool f11OrZ = held(VK_F11) || held('Z');

    CProjectSettings& settings = scene->GetSettings();
    const CFlySettings& fly = settings.m_FlySettings;
    CAirplane& airplane = scene->GetAirplane();
    // Taken before the view switch below, so the rest of this call still goes by the view in which
    // the key was pressed.
    const bool flyView = settings.m_nViewMode == FLY;
    const bool noRoute = airplane.GetRouteMode() == 0;
    const bool plain = !shift && !ctrl;
    bool applied = false;

    // The view switch is not gated by KeyboardEnableViewMode: nothing in the
    // key table consults it.
    if (key == 'O' && ctrl && !shift && noRoute) settings.m_nViewMode = ORTHO, applied = true;
    if (key == 'F' && ctrl && !shift && noRoute) settings.m_nViewMode = FLY, applied = true;
    if (key == 'Z' && ctrl && settings.m_bKeyboardEnableZFactor && noRoute) {
        // The factor down is 1/1.1, so one press each way returns to the starting value but for
        // rounding.
        settings.m_dZFactor *= shift ? 1.1 : 0.9090909090909091;
        applied = true;
    }
    if (home && f11OrZ && settings.m_bKeyboardEnableZFactor && noRoute) settings.m_dZFactor = 1.0, applied = true;
    CEnvironmentSettings& environment = settings.m_EnvironmentSettings;
    if (key == 'L' && !ctrl && flyView && fly.m_bKeyboardEnableSceneLight) {
        // The setter clamps to 0 to 1, so the step needs no check here: from full light about 200
        // presses reach 0, and further ones stay there.
        environment.SetSceneLight(environment.m_dSceneLight + (shift ? 0.005 : -0.005));
        applied = true;
    }
    if (key == 'F' && !ctrl && flyView && fly.m_bKeyboardEnableFog) {
        environment.SetFogDensity(environment.m_dFogDensity + (shift ? 0.001 : -0.001));
        applied = true;
    }
    if (key == 'Q' && !ctrl && flyView && fly.m_bKeyboardEnableQuality) {
        // The quality step lies outside what the project accepts, so no
        // factor changes; the host adjusts quality on NeedParameterAdjust.
        scene->GetProject().ModifyQualityAllModels(shift ? 0.025 : -0.025);
        applied = true;
    }
    if (key == VK_PRIOR && plain && flyView && noRoute && fly.m_bKeyboardEnableSpeed) {
        airplane.SetSpeed(fly.m_dKeyboardSpeedIncrease, 0);
        applied = true;
    }
    if (key == VK_NEXT && plain && flyView && noRoute && fly.m_bKeyboardEnableSpeed) {
        airplane.SetSpeed(-fly.m_dKeyboardSpeedIncrease, 0);
        applied = true;
    }
    if (key == 'P' && plain && flyView && fly.m_bKeyboardEnablePause) {
        // The state is flipped before the return value is formed, so pausing answers 1 and
        // resuming 0.
        airplane.SetMoving(airplane.IsMoving() ? 0 : 1);
        applied = true;
    }
    if ((key == 'A' || key == 'R') && plain && flyView && fly.m_bKeyboardEnableRoute) applied = true;
    CFlyCamera& camera = airplane.GetCamera();
    const bool cameraKeys = ctrl && !shift && flyView && noRoute;
    if (cameraKeys && fly.m_bKeyboardEnableCameraRotateH && (key == VK_LEFT || key == VK_RIGHT)) {
        camera.SetAngles(0.0, key == VK_LEFT ? -fly.m_dKeyboardCameraRotate : fly.m_dKeyboardCameraRotate, 0);
        applied = true;
    }
    if (cameraKeys && fly.m_bKeyboardEnableCameraRotateV && (key == VK_UP || key == VK_DOWN)) {
        camera.SetAngles(key == VK_UP ? fly.m_dKeyboardCameraRotate : -fly.m_dKeyboardCameraRotate, 0.0, 0);
        applied = true;
    }
    if (key == VK_HOME && ctrl && !shift && noRoute) camera.SetAngles(0.0, 0.0, 1), applied = true;
    // Home with F11 or Z held resets the Z factor, so that combination is kept from resetting the
    // airplane as well.
    if (key == VK_HOME && plain && !f11OrZ && flyView && noRoute && fly.m_bKeyboardEnableReset) {
        airplane.ResetPosition();
        applied = true;
    }
    if (key == VK_END && plain && flyView && noRoute && fly.m_bKeyboardEnableReset) {
        airplane.SetAngles(0.0, 0.0, 0.0, 1);
        applied = true;
    }
    return applied && !airplane.IsMoving() ? 1 : 0;
}

BOOL CFlyKeyboard::OnTick(CScene* scene, CFlyInput* flyInput, CMouseDrive* mouseDrive,
                          const std::map<int, int>& pressedKeys)
{
    if (!scene) return 1;
    CSorvexViewerCtrl* control = scene->GetProject().m_pControl;
    // A selected object takes the whole tick, so arrow keys that edit it do not also fly the
    // airplane.
    if (m_nKind != KIND_NONE) {
        const CEditKeys keys = ReadEditKeys(control);
        if (m_nKind == KIND_LABEL) StepLabel(scene, keys);
        else if (m_nKind == KIND_VRML) EditVrmlObject(scene, keys);
        return 1;
    }
    CProjectSettings& settings = scene->GetSettings();
    const CFlySettings& fly = settings.m_FlySettings;
    CAirplane& airplane = scene->GetAirplane();
    auto isDown = [&](int vk) { return IsFlyKeyDown(vk, pressedKeys, control) != 0; };
    Held h{};
    h.shift = isDown(VK_SHIFT);
    h.ctrl = isDown(VK_CONTROL);
    // This setting masks just the arrow keys, so it silences their uses below, including rotation
    // and camera; Page Up, Page Down, Home and Space still count.
    const bool driving = fly.m_bKeyboardEnableDriving != 0;
    h.right = driving && isDown(VK_RIGHT);
    h.left = driving && isDown(VK_LEFT);
    h.up = driving && isDown(VK_UP);
    h.down = driving && isDown(VK_DOWN);
    h.pageUp = isDown(VK_PRIOR);
    h.pageDown = isDown(VK_NEXT);
    h.home = isDown(VK_HOME);
    h.space = isDown(VK_SPACE);
    const bool flyView = settings.m_nViewMode == FLY;
    const bool route = airplane.GetRouteMode() != 0;
    const bool plain = !h.shift && !h.ctrl;

    // Route speed while a route plays, in any view.
    if (route) {
        // Applied again on each tick, so the change compounds: ten ticks of Page Up give about 2.6
        // times the speed factor.
        if (h.pageUp && plain) airplane.SetSpeedFactor(airplane.GetSpeedFactor() * 1.1);
        if (h.pageDown && plain) airplane.SetSpeedFactor(airplane.GetSpeedFactor() * 0.9090909090909091);
        if (h.home) airplane.SetSpeedFactor(1.0);
    }
    const bool flying = flyView && !route;

    // Rotation of the airplane with Ctrl+Shift.
    if (flying && fly.m_bKeyboardEnableAirplaneRotate && h.ctrl && h.shift) {
        // A standing airplane is set by small direct steps, a twentieth of the configured angle
        // per tick; a moving one gets the full amount through Turn, with roll and levelling.
        const double f = airplane.IsMoving() ? 1.0 : 0.05;
        double yaw = 0, pitch = 0;
        if (h.left) yaw += f * fly.m_dKeyboardAirplaneRotate;
        if (h.right) yaw -= f * fly.m_dKeyboardAirplaneRotate;
        if (h.up) pitch += f * fly.m_dKeyboardAirplaneRotate * 0.5;
        if (h.down) pitch -= f * fly.m_dKeyboardAirplaneRotate * 0.5;
        if (h.left || h.right || h.up || h.down) {
            if (airplane.IsMoving())
                airplane.Turn(yaw, pitch, fly.m_dKeyboardRollIncrease, fly.m_dKeyboardPitchLevelling,
                              fly.m_dKeyboardRollLevelling);
            else
                airplane.SetAngles(yaw, pitch, 0.0, 0);
        }
    }

    // Translation with Shift.
    if (flying && fly.m_bKeyboardEnableAirplaneTraslate && h.shift && !h.ctrl) {
        double dx = 0, dy = 0, dz = 0;
        BOOL keepHorizontal = 1, keepVertical = 1;
        if (h.right) dx += fly.m_dKeyboardTraslateLeftRight;
        if (h.left) dx -= fly.m_dKeyboardTraslateLeftRight;
        if (h.up) dy -= fly.m_dKeyboardTraslateUpDown;
        if (h.down) dy += fly.m_dKeyboardTraslateUpDown;
        if (h.pageUp) dz += fly.m_dKeyboardTraslateForwardBackward;
        if (h.pageDown) dz -= fly.m_dKeyboardTraslateForwardBackward;
        // The flags follow the keys and not the sums: Left and Right together cancel in dx but
        // still clear keepHorizontal.
        if (h.left || h.right || h.pageUp || h.pageDown) keepHorizontal = 0;
        if (h.up || h.down) keepVertical = 0;
        if (h.left || h.right || h.up || h.down || h.pageUp || h.pageDown)
            airplane.MoveRelative(dx, dy, dz, keepHorizontal, keepVertical);
    }

    // Turning, on every tick.
    if (flying) {
        double f1 = 1.0, f2 = 1.0;
        // Space makes arrow steering fine: yaw and pitch drop to a twentieth, while the roll rises
        // from 0.25 to 1.25 of the configured increase.
        if (h.space) f1 = 0.05, f2 = 5.0;
        double yaw = 0, pitch = 0, roll = 0, pitchLevelling = 0, rollLevelling = 0;
        // The joystick's fresh rates, else mouse driving; all five 0 with neither.
        auto devices = [&]() {
            double jy = 0, jp = 0;
            yaw = pitch = roll = pitchLevelling = rollLevelling = 0;
            // Taking the rates clears them, so a joystick that falls silent stops steering after
            // one tick and the mouse gets its turn. Fresh rates of 0 also fall through to the
            // mouse.
            const BOOL fresh = flyInput ? flyInput->TakeJoystickRates(jy, jp) : 0;
            double my = 0, mp = 0;
            if (fresh && (jy != 0 || jp != 0)) {
                yaw = jy, pitch = jp, roll = fly.m_dJoystickRollIncrease * 0.25;
            } else if (mouseDrive && mouseDrive->GetRates(my, mp)) {
                yaw = my, pitch = mp, roll = fly.m_dJoystickRollIncrease * 0.5;
            } else {
                return;
            }
            pitchLevelling = fly.m_dJoystickPitchLevelling;
            rollLevelling = fly.m_dJoystickRollLevelling;
        };
        if (!fly.m_bKeyboardEnableAirplaneRotate) {
            devices();
        } else {
            if (plain) {
                if (h.left) yaw += fly.m_dKeyboardYawIncrease * f1;
                if (h.right) yaw -= fly.m_dKeyboardYawIncrease * f1;
                if (h.up) pitch += fly.m_dKeyboardPitchIncrease * f1;
                if (h.down) pitch -= fly.m_dKeyboardPitchIncrease * f1;
            }
            roll = fly.m_dKeyboardRollIncrease * f2 * 0.25;
            pitchLevelling = fly.m_dKeyboardPitchLevelling * f1;
            rollLevelling = fly.m_dKeyboardRollLevelling * f1;
            if (!h.space) {
                if (yaw == 0 && pitch == 0) devices();
            } else if (yaw == 0 && g_rememberedYawRate != 0) {
                // Coasting: each tick keeps 96 percent of the last turn, and below 0.1 it ends.
                // Starting from 0.2, the rate is 0.192 on the first tick and drops to 0 on the
                // 17th.
                g_rememberedYawRate *= 0.96;
                if (std::fabs(g_rememberedYawRate) < 0.1) g_rememberedYawRate = 0;
                yaw = g_rememberedYawRate;
            }
        }
        // Called with zero rates too, since the levelling terms still have to reach the airplane.
        airplane.Turn(yaw, pitch, roll, pitchLevelling, rollLevelling);
        // A tick without a turn stores 0 here, so Space has to be down by the first tick after the
        // steering key is released for the turn to coast on.
        g_rememberedYawRate = yaw;
    }

    // Speed while Page Up or Page Down is held.
    if (flying && fly.m_bKeyboardEnableSpeed && plain) {
        if (h.pageUp) airplane.SetSpeed(fly.m_dKeyboardSpeedIncrease, 0);
        if (h.pageDown) airplane.SetSpeed(-fly.m_dKeyboardSpeedIncrease, 0);
    }

    // The camera with Ctrl.
    if (flying && h.ctrl && !h.shift) {
        double v = 0, hz = 0;
        bool moved = false;
        if (fly.m_bKeyboardEnableCameraRotateH && (h.left || h.right)) {
            if (h.left) hz -= fly.m_dKeyboardCameraRotate;
            if (h.right) hz += fly.m_dKeyboardCameraRotate;
            moved = true;
        }
        if (fly.m_bKeyboardEnableCameraRotateV && (h.up || h.down)) {
            if (h.up) v += fly.m_dKeyboardCameraRotate;
            if (h.down) v -= fly.m_dKeyboardCameraRotate;
            moved = true;
        }
        if (moved) airplane.GetCamera().SetAngles(v, hz, 0);
    }
    return 1;
}

BOOL CFlyKeyboard::SelectObject(int themeType, CScene* scene, CModel* model, const char* theme, int key)
{
    if (!scene) return 0;
    CProject& project = scene->GetProject();
    if (m_nKind != KIND_NONE) {
        // Uses the old theme and key, so it has to precede their clearing. A call with a type
        // other than KIND_VRML therefore serves as a plain deselect and answers 0.
        project.HighlightObject(m_nKind, m_strTheme.c_str(), m_nKey, 0);
        m_nKind = KIND_NONE;
        m_strTheme.clear();
        m_nKey = 0;
        m_pModel = nullptr;
    }
    if (themeType != KIND_VRML) return 0;
    m_nKind = KIND_VRML;
    m_pModel = model;
    m_strTheme = theme ? theme : "";
    m_nKey = key;
    project.HighlightObject(KIND_VRML, m_strTheme.c_str(), m_nKey, 1);
    return 1;
}

BOOL CFlyKeyboard::EditVrmlObject(CScene* scene, const CEditKeys& k)
{
    if (!scene) return 0;
    // A step needs an arrow and an axis letter together, and deletion needs Delete with Space, so
    // a single key does not alter the file.
    const bool step = (k.up || k.down) && (k.x || k.y || k.z);
    const bool remove = k.del && k.space;
    if (!step && !remove) return 0;
    CProject& project = scene->GetProject();
    // The theme is taken down before its file is rewritten, and both ways out below show it again.
    project.ShowVrmlTheme(m_strTheme.c_str(), 0);

    std::vector<VrmlRecord> records;
    int found = -1;
    const std::filesystem::path source = VrmlProgramThemeFile();
    if (std::FILE* f = source.empty() ? nullptr : std::fopen(source.c_str(), "rt")) {
        VrmlRecord r;
        double* v = r.v;
        while (ReadVrmlObjectRecord(f, r.model, &r.id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                    &v[8])) {
            // The records are kept in file order because the file is written back in full. If an
            // id occurs twice, the last record is the one edited.
            if (r.id == m_nKey) found = int(records.size());
            records.push_back(r);
        }
        std::fclose(f);
    }
    if (found < 0) {
        // The theme was unloaded above: bring it back rather than leave the
        // program's objects missing.
        project.ShowVrmlTheme(m_strTheme.c_str(), 1);
        project.HighlightObject(KIND_VRML, m_strTheme.c_str(), m_nKey, 0);
        return 0;
    }
    if (remove) {
        records.erase(records.begin() + found);
    } else {
        // Space selects coarse steps. After the factors below, a tick moves by 0.05 or 7.5, turns
        // by 0.01 or 1.5 and scales by 1.01 or 3.
        const double position = k.space ? 15.0 : 0.1, angle = k.space ? 15.0 : 0.1, size = k.space ? 2.0 : 0.01;
        double* v = records[size_t(found)].v;
        const bool axes[3] = {k.x, k.y, k.z};
        for (int a = 0; a < 3; ++a) {
            if (!axes[a]) continue;
            if (k.r && !k.s) {
                if (k.up) v[3 + a] += angle * 0.1;
                if (k.down) v[3 + a] -= angle * 0.1;
            } else if (!k.r && !k.s) {
                if (k.up) v[a] += position * 0.5;
                if (k.down) v[a] -= position * 0.5;
            } else if (!k.r && k.s) {
                if (k.up) v[6 + a] *= 1.0 + size;
                if (k.down) v[6 + a] /= 1.0 + size;
            }
        }
    }
    // The whole theme goes to a temporary file that replaces the per-user
    // copy only once complete: a failed write keeps the previous file.
    const std::filesystem::path target = VrmlProgramThemeWritePath();
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    BOOL written = 0;
    {
        // The inner block ends the writer's life before the theme is loaded again. The first
        // record that fails stops the loop, and Commit is then not reached.
        vortana::AtomicFileWriter out(target);
        bool ok = out.IsOpen();
        for (const VrmlRecord& r : records) {
            if (!ok) break;
            const double* v = r.v;
            ok = WriteVrmlObjectRecord(out.File(), r.model, r.id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                       v[8]) != 0;
        }
        written = ok && out.Commit() ? 1 : 0;
    }
    // Run after a failed write as well, which then brings back the objects from the previous file.
    project.ShowVrmlTheme(m_strTheme.c_str(), 1);
    // The reloaded theme's objects start unlit: keep the selection visible.
    if (!remove) project.HighlightObject(KIND_VRML, m_strTheme.c_str(), m_nKey, 1);
    return written;
}

BOOL CFlyKeyboard::StepLabel(CScene* scene, const CEditKeys& k)
{
    // No viewer operation selects a label today; a selection made by a
    // later tool edits the theme file in the project's data folder.
    if (!scene || !k.z || m_strTheme.empty()) return 0;
    // Z with Up passes +1, or +10 with Space; Down passes the negative, and Up wins if both arrows
    // are held.
    const double step = k.space ? 10.0 : 1.0;
    const CString folder = scene->GetProject().GetDataFolder();
    if (k.up) return CLabels::AdjustLabel(folder, m_strTheme.c_str(), m_nKey, +step);
    if (k.down) return CLabels::AdjustLabel(folder, m_strTheme.c_str(), m_nKey, -step);
    return 0;
}
