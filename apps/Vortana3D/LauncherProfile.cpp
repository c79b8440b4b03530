#include "LauncherProfile.h"

#include "Home.h"
#include "PrivateProfile.h"

namespace {
// The key's default value has no name of its own; the file gives it one.
constexpr const char* kSection = "Default";
constexpr const char* kEntry = "Value";
}  // namespace

std::string LauncherProfilePath() { return (vortana::ProfileFolder() / "Brevant.Vortana3D.profile.ini").string(); }

CString ReadPlacementText()
{
    return vortana::ProfileReadString(LauncherProfilePath().c_str(), kSection, kEntry, "");
}

bool WritePlacementText(const char* text)
{
    return vortana::ProfileWriteString(LauncherProfilePath().c_str(), kSection, kEntry, text ? text : "");
}
