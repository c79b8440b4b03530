// The controls of the program's own installation register themselves when
// the program starts, so that a fresh user, a moved installation or a
// rebuilt tree needs no separate registration step.
#pragma once

#include <string>
#include <vector>

#include "ControlRegistry.h"

// The list of control modules beside a program in a build tree.
inline constexpr const char* kModuleListName = "Vortana3D.modules";

// The control modules of the installation `programFolder` belongs to: the
// control modules of the list file beside the program when there is one (a
// build tree; listed files that are missing are kept, to be reported), else
// every control module of ../lib/vortana3d (an installation).
std::vector<std::string> InstallationModules(const std::string& programFolder);

// Registers every module of the running program's installation that the
// records do not name by its path ($VORTANA3D_MODULE_LIST, when set, names
// a module list to take instead; set and empty, nothing is registered); problems of the record file and each
// module that fails are printed on standard error.
vortana::com::SelfRegistrationReport RegisterOwnInstallation();
