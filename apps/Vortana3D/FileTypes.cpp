/*
 * Registers a program as the opener of position files, once through class-root values and once
 * through two files under the user's data folder. RegisterFileTypesFor builds each file's text in
 * memory and passes it to WriteIfChanged, so a repeated run with the same program and intact files
 * writes neither and starts no other process. FileTypeWrites reports what happened, and
 * RegisterFileTypes drops that report.
 */
#include "FileTypes.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "ControlRegistry.h"
#include "HostIni.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgClass = "Vortana3D.Position";

bool SameContent(const fs::path& file, const std::string& text)
{
    // Binary mode makes the comparison byte for byte; a file that cannot be opened counts as
    // different and so gets written.
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str() == text;
}

// Writes the file unless it already says the same; true when written.
bool WriteIfChanged(const fs::path& file, const std::string& text)
{
    if (SameContent(file, text)) return false;
    std::error_code ec;
    // The error code is not looked at: the result of the write that follows is what the caller
    // gets.
    fs::create_directories(file.parent_path(), ec);
    return vortana::WriteFileAtomic(file, text);
}

bool RunProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // The array points into the caller's strings, which must stay alive during the call, and ends
    // with the null that posix_spawnp requires. The list must hold at least the program name,
    // which is searched for in PATH.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Blocks until the child ends and collects it, so no zombie process stays behind.
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal counts as failed, just like a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MimePackage()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"") +
           kPositionMimeType +
           "\">\n"
           "    <comment>Vortana3D position</comment>\n"
           "    <glob pattern=\"*.v3d\"/>\n"
           "    <glob pattern=\"*.ski\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

}  // namespace

std::string DesktopExecLine(const std::string& program)
{
    // Inside a quoted argument '"', '`', '$' and '\' take a backslash; the
    // value is a desktop-entry string as well, whose own escaping doubles
    // every backslash again and spells line breaks; '%' is doubled as it
    // would start a field code.
    std::string quoted = "\"";
    // Two passes in fixed order: quoting first, then string escaping, which also doubles the
    // backslashes just added. A name a$b becomes "a\$b" and then "a\\$b".
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\r': value += "\\r"; break;
        case '\t': value += "\\t"; break;
        case '%': value += "%%"; break;
        default: value += c;
        }
    }
    // The field code stands outside the quotes, where it is expanded to the file being opened; a
    // path /opt/50% gives "/opt/50%%" %f.
    return value + " %f";
}

fs::path XdgDataHome()
{
    // A relative or empty value is ignored and the home folder is used; without HOME the result is
    // /.local/share.
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d == '/') return fs::path(d);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local" / "share";
}

FileTypeWrites RegisterFileTypesFor(const std::string& program, const fs::path& dataHome)
{
    using vortana::com::SetClassesRootValue;
    // Both extensions point to one class, so the description, command and icon below serve them
    // together.
    SetClassesRootValue(".v3d", kProgClass);
    SetClassesRootValue(".ski", kProgClass);
    SetClassesRootValue(kProgClass, "Vortana3D position");
    // The open command quotes the program's path too: an unquoted path with
    // a blank would start another program.
    SetClassesRootValue(std::string(kProgClass) + "\\shell\\open\\command", "\"" + program + "\" \"%1\"");
    SetClassesRootValue(std::string(kProgClass) + "\\DefaultIcon", program + ",0");

    FileTypeWrites w;
    const fs::path mimeDir = dataHome / "mime";
    w.mimeWritten = WriteIfChanged(mimeDir / "packages" / "vortana3d-position.xml", MimePackage());
    // Runs after the package is in place, since the tool builds its database from the packages
    // folder.
    if (w.mimeWritten) w.mimeDatabaseUpdated = RunProgram({"update-mime-database", mimeDir.string()});

    // The MIME type has to be the one named in the package above, or the entry would not be tied
    // to the two file patterns.
    const std::string entry = std::string("[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=Vortana 3D\n"
                                          "Comment=Vortana3D position\n"
                                          "Exec=") +
                              DesktopExecLine(program) + "\nMimeType=" + kPositionMimeType +
                              ";\nNoDisplay=true\nTerminal=false\n";
    w.desktopWritten = WriteIfChanged(dataHome / "applications" / "vortana3d-position.desktop", entry);
    return w;
}

void RegisterFileTypes() { RegisterFileTypesFor(HostProgramPath().c_str(), XdgDataHome()); }
