// A start without a configured project. A new user has no "Path" in the ini
// yet: the demo territory made by vortana3d-demo is opened when it is there;
// otherwise the message says which file to edit, which key to set and which
// command makes a project to try. Nothing here writes a file: whatever the
// user has (an ini, a folder in the demo's place) stays as it is.
#pragma once

#include <string>
#include <vector>

#include "CString.h"

// The command that makes the demo territory.
constexpr const char* kDemoCommand = "vortana3d-demo";
// What the generator writes into the territory folder, last of all the
// stamp (a folder without it is not the generator's).
constexpr const char* kDemoFolderName = "DemoTerritory";
constexpr const char* kDemoProjectFile = "Demo.p3d";
constexpr const char* kDemoStampFile = "DemoTerritory.version";
// The generator's work folder beside the territory while it writes.
constexpr const char* kDemoWorkPrefix = ".DemoTerritory.new-";

enum class DemoState { Missing, Complete, Incomplete, Unreadable };

struct DemoLookup {
    DemoState state = DemoState::Missing;
    std::string folder;  // the territory (or the folder that is in its place)
    std::string reason;  // Italian, for Incomplete and Unreadable
};

// Where a demo territory is looked for, in this order: the user's data
// folder, then the installation's data (share/vortana3d beside bin/).
std::vector<std::string> DemoTerritoryCandidates();
// The first complete territory among the candidates; otherwise the first
// one that is there but unusable; otherwise Missing.
DemoLookup FindDemoTerritory(const std::vector<std::string>& candidates);
DemoLookup FindDemoTerritory();

// The ini the launcher reads when it is there, else the one a user creates.
std::string LauncherIniForUser();

// Empty when the home folder can be read; otherwise why not, naming it.
CString HomeFolderProblem();

// The missing-"Path" message followed by what to do about it.
CString NoProjectMessage(const std::string& iniFile, const DemoLookup& demo);

// When "Path" is a "file://" address: why it cannot give a project address
// (its file missing or unreadable), naming the file and the ini; empty
// otherwise.
CString PathFileProblem(const CString& path, const std::string& iniFile);

// When the project address is a local folder or file that is not there:
// the message naming it; empty otherwise (remote addresses are the
// control's to judge).
CString MissingLocalProjectMessage(const CString& address, const std::string& iniFile);
