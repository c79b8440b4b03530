// The viewpoint file types (".v3d", ".ski") of the launcher: the class-root
// values of the control factory's registry, and the user's desktop entries
// (a shared-MIME package and a ".desktop" launcher entry under
// $XDG_DATA_HOME) so that opening such a file starts this program.
#pragma once

#include <filesystem>
#include <string>

constexpr const char* kPositionMimeType = "application/x-vortana3d-position";

// The Exec value of the desktop entry for `program`: the path quoted and
// escaped by the desktop-entry rules, then " %f".
std::string DesktopExecLine(const std::string& program);

// What one registration changed on disk.
struct FileTypeWrites {
    bool mimeWritten = false;
    bool desktopWritten = false;
    bool mimeDatabaseUpdated = false;
};

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path XdgDataHome();

// Writes the five class-root values and the desktop entries for `program`
// under `dataHome`; files already holding the same text are left alone, and
// the MIME database is rebuilt only after a change. Failures are ignored.
FileTypeWrites RegisterFileTypesFor(const std::string& program, const std::filesystem::path& dataHome);

// The start-up's call: the running program under $XDG_DATA_HOME.
void RegisterFileTypes();
