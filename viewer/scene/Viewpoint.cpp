// Viewpoint files: a profile text file with one section "FLY" holding where
// the airplane is and where its camera looks. The file carries no speed, so
// a restored view keeps the airplane's speed and moving flag.
#include <cstdio>

#include "FileUtils.h"
#include "IniFile.h"
#include "MemoryIniFile.h"
#include "Trace.h"
#include "scene/Airplane.h"

BOOL CAirplane::ViewpointSave(const char* path) const
{
    if (!path || !*path) return FALSE;
    const CString file = ReplaceFileExtension(path, ".v3d");
    // The ini class writes only into a file it could open; a new viewpoint
    // starts as an empty file.
    if (!FileExists(file)) {
        std::FILE* fp = std::fopen(file, "ab");
        if (!fp) return FALSE;
        std::fclose(fp);
    }
    CIniFile ini;
    if (!ini.Open(file)) return FALSE;
    // Every value in one replacement of the file: a save cut short leaves
    // the old viewpoint whole, never one mixing old and new values.
    if (!ini.BeginWrites()) return FALSE;
    BOOL ok = 1;
    ok &= ini.WriteDouble("FLY", "AirplanePositionX", m_x) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplanePositionY", m_y) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplanePositionZ", m_z) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplaneYaw", m_yaw) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplanePitch", m_pitch) ? 1 : 0;
    ok &= ini.WriteDouble("FLY", "AirplaneRoll", m_roll) ? 1 : 0;
    ok &= m_camera.Save(ini) ? 1 : 0;
    if (!ok) {
        ini.DiscardWrites();
        return FALSE;
    }
    return ini.CommitWrites();
}

BOOL CAirplane::ReadViewpoint(const char* path, double& x, double& y, double& z, double& yaw, double& pitch,
                              double& roll, double& v, double& h)
{
    if (!path || !*path) return FALSE;
    const CString file = ReplaceFileExtension(path, ".v3d");
    if (!FileExists(file)) return FALSE;
    CIniFile ini;
    if (!ini.Open(file)) return FALSE;
    BOOL ok = 1;
    ok &= ini.ReadDouble("FLY", "AirplanePositionX", x) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplanePositionY", y) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplanePositionZ", z) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplaneYaw", yaw) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplanePitch", pitch) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplaneRoll", roll) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "CameraV", v) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "CameraH", h) ? 1 : 0;
    return ok;
}

BOOL CAirplane::ViewpointLoad(const char* path)
{
    if (!path || !*path) return FALSE;
    CMemoryIniFile ini;
    if (!ini.Load(path)) {
        TraceError(0, __FILE__, "ViewpointLoad", 0);
        return FALSE;
    }
    BOOL ok = 1;
    ok &= ini.ReadDouble("FLY", "AirplanePositionX", m_x) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplanePositionY", m_y) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplanePositionZ", m_z) ? 1 : 0;
    double yaw = 0, pitch = 0, roll = 0;
    ok &= ini.ReadDouble("FLY", "AirplaneYaw", yaw) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplanePitch", pitch) ? 1 : 0;
    ok &= ini.ReadDouble("FLY", "AirplaneRoll", roll) ? 1 : 0;
    SetAngles(yaw, pitch, roll, 1);
    m_camera.Load(ini);
    return ok;
}
