/*
 * Finds out what the launcher can open or must explain when its project is missing, and only reads
 * the file system to do so. FindDemoTerritory runs Look over the candidate folders and returns a
 * DemoLookup, whose state and reason NoProjectMessage turns into advice. The functions that check
 * for a problem return an empty text when they have nothing to report, so callers can show
 * whatever is not empty.
 */
#include "FirstStart.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "HostIni.h"
#include "Home.h"
#include "LauncherSettings.h"

namespace fs = std::filesystem;

namespace {

// Works on the text alone, so it also serves folders that do not exist: /usr/bin/../share becomes
// /usr/share.
std::string Normal(const fs::path& p) { return p.lexically_normal().string(); }

// A work folder the generator left beside `folder` (it stopped before
// moving it into place); empty when there is none.
std::string LeftoverWorkFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder.parent_path(), ec), end;
    // A parent folder that cannot be listed ends the loop through ec and counts as having no
    // leftover.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kDemoWorkPrefix, 0) == 0) return it->path().string();
    }
    return {};
}

// Tests from the outside in: existence, kind, access rights, stamp, project. Each test relies on
// the ones before it, and the first that fails sets the state and the reason.
DemoLookup Look(const fs::path& folder)
{
    DemoLookup r;
    r.folder = folder.string();
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    // A path that is not there may set ec too, so that one error is let through to the existence
    // test below; others, such as a parent without access, end here.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        r.state = DemoState::Unreadable;
        r.reason = ec.message();
        return r;
    }
    if (!fs::exists(st)) {
        const std::string work = LeftoverWorkFolder(folder);
        if (!work.empty()) {
            r.state = DemoState::Incomplete;
            // The answer now names the leftover folder and not the candidate, so the message
            // points at what is really on disk.
            r.folder = work;
            r.reason = "la creazione del territorio si è interrotta; il comando " + std::string(kDemoCommand) +
                       " la riprende da capo";
        }
        return r;
    }
    if (!fs::is_directory(st)) {
        r.state = DemoState::Incomplete;
        r.reason = "è un file, non una cartella; " + std::string(kDemoCommand) + " non la tocca: va spostata altrove";
        return r;
    }
    // Reading lists the folder, and the execute right is needed to reach the files inside it.
    if (::access(folder.c_str(), R_OK | X_OK) != 0) {
        r.state = DemoState::Unreadable;
        r.reason = std::strerror(errno);
        return r;
    }
    // The stamp comes before the project because the advice differs: without a stamp the folder
    // has to be moved away, while with a stamp but no project the command makes it again.
    if (!fs::is_regular_file(folder / kDemoStampFile, ec)) {
        r.state = DemoState::Incomplete;
        r.reason = "manca il file " + std::string(kDemoStampFile) + ", quindi non è opera di " + kDemoCommand +
                   ", che non la tocca: va spostata altrove";
        return r;
    }
    if (!fs::is_regular_file(folder / kDemoProjectFile, ec)) {
        r.state = DemoState::Incomplete;
        r.reason = "manca il progetto " + std::string(kDemoProjectFile) + "; il comando " + kDemoCommand + " la rifà";
        return r;
    }
    r.state = DemoState::Complete;
    return r;
}

bool IsScheme(const std::string& s, const char* scheme)
{
    const size_t n = std::strlen(scheme);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

std::vector<std::string> DemoTerritoryCandidates()
{
    std::vector<std::string> out{Normal(vortana::DataFolder() / kDemoFolderName)};
    const fs::path program = HostProgramFolder().c_str();
    out.push_back(Normal(program / ".." / "share" / "vortana3d" / kDemoFolderName));
    return out;
}

DemoLookup FindDemoTerritory(const std::vector<std::string>& candidates)
{
    DemoLookup first;
    for (const std::string& c : candidates) {
        DemoLookup r = Look(c);
        if (r.state == DemoState::Complete) return r;
        // Replaced only while it still says Missing, so the first unusable folder is kept. When
        // all are missing it holds the last one looked at, and with no candidates an empty
        // Missing.
        if (first.state == DemoState::Missing) first = r;
    }
    return first;
}

DemoLookup FindDemoTerritory() { return FindDemoTerritory(DemoTerritoryCandidates()); }

std::string LauncherIniForUser()
{
    const std::string read = HostIniPath(kLauncherIniName).c_str();
    std::error_code ec;
    if (fs::is_regular_file(read, ec)) return read;
    return HostIniWritePath(kLauncherIniName).c_str();
}

CString HomeFolderProblem()
{
    const fs::path home = vortana::HomeFolder();
    // The home folder is tested before its profile folder, and only the first problem is reported.
    for (const fs::path& p : {home, home / "profile"}) {
        std::error_code ec;
        // A folder that is simply absent is no problem, as for a new user; if the test itself
        // failed, access decides.
        if (!fs::exists(p, ec) && !ec) continue;
        if (::access(p.c_str(), R_OK | X_OK) == 0) continue;
        // Copied at once, since later calls may change errno.
        const std::string why = std::strerror(errno);
        CString text;
        text.Format("La cartella %s non si può leggere (%s): le impostazioni e i progetti della cartella di "
                    "lavoro (VORTANA3D_HOME) non sono raggiungibili.",
                    p.string().c_str(), why.c_str());
        return text;
    }
    return {};
}

CString NoProjectMessage(const std::string& iniFile, const DemoLookup& demo)
{
    std::string text = kNoIniPathMessage;
    text += "\n\nIl file delle impostazioni è " + iniFile +
            ": nella sezione [" + kLauncherIniSection +
            "] la chiave Path deve indicare il progetto (un indirizzo http://, https:// o file://).";
    const std::string home = Normal(vortana::DataFolder() / kDemoFolderName);
    switch (demo.state) {
    case DemoState::Incomplete:
        text += "\nIn " + demo.folder + " non c'è un territorio dimostrativo completo: " + demo.reason + ".";
        break;
    case DemoState::Unreadable:
        text += "\nLa cartella " + demo.folder + " non si può leggere (" + demo.reason + ").";
        break;
    // Covers Missing, and also Complete, for which there is nothing to complain about.
    default:
        text += "\nPer provare il programma, il comando " + std::string(kDemoCommand) +
                " crea il territorio dimostrativo in " + home + ", che il programma apre da sé quando la chiave "
                "Path manca.";
        break;
    }
    return CString(text.c_str());
}

CString PathFileProblem(const CString& path, const std::string& iniFile)
{
    const std::string p = path.c_str();
    if (!IsScheme(p, "file://")) return {};
    const std::string file = p.substr(7);
    std::error_code ec;
    CString text;
    if (!fs::exists(file, ec)) {
        text.Format("Il file %s indicato dalla chiave Path di %s non esiste.", file.c_str(), iniFile.c_str());
    } else if (!fs::is_regular_file(file, ec) || ::access(file.c_str(), R_OK) != 0) {
        text.Format("Il file %s indicato dalla chiave Path di %s non si può leggere.", file.c_str(), iniFile.c_str());
    }
    return text;
}

CString MissingLocalProjectMessage(const CString& address, const std::string& iniFile)
{
    std::string a = address.c_str();
    if (IsScheme(a, "file://")) a = a.substr(7);
    else if (a.find("://") != std::string::npos) return {};
    // Only absolute paths are checked; an empty or relative one gives no message.
    if (a.empty() || a[0] != '/') return {};
    std::error_code ec;
    if (fs::exists(a, ec)) return {};
    CString text;
    text.Format("Il progetto %s, indicato dalle impostazioni di %s, non esiste.\nProgetto 3D non caricato!", a.c_str(),
                iniFile.c_str());
    return text;
}
