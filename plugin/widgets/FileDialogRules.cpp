/*
 * Translates the caller's flags, filter and typed names into what the Qt dialog needs, working on
 * strings alone without looking at the disk.
 */
#include "FileDialogRules.h"

#include <filesystem>
#include <vector>

namespace filedialog {

Options OptionsFromFlags(unsigned flags)
{
    Options o;
    o.confirmOverwrite = (flags & kOverwritePrompt) != 0;
    o.pathMustExist = (flags & kPathMustExist) != 0;
    o.fileMustExist = (flags & kFileMustExist) != 0;
    return o;
}

std::string QtFilterFromMfc(const std::string& filter)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : filter) {
        if (c == '|') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    // Two bars in a row end the filter; what follows is not part of it.
    std::vector<std::string> used;
    for (const std::string& p : pieces) {
        // The first empty piece ends the list, so a filter that starts with a bar yields nothing.
        if (p.empty()) break;
        used.push_back(p);
    }
    std::string out;
    for (size_t i = 0; i + 1 < used.size(); i += 2) {
        std::string patterns = used[i + 1];
        for (char& c : patterns)
            if (c == ';') c = ' ';
        if (!out.empty()) out += ";;";
        out += used[i] + " (" + patterns + ")";
    }
    return out;
}

std::string ResolveTypedName(const std::string& folder, const std::string& typed, const std::string& defaultExtension)
{
    if (typed.empty()) return std::string();
    std::filesystem::path name(typed);
    std::filesystem::path full = name.is_absolute() ? name : std::filesystem::path(folder) / name;
    std::string ext = defaultExtension;
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // "v1.2" already counts as having the extension ".2" and stays as it is, while a name ending
    // in a slash has no file name to extend.
    if (!ext.empty() && !full.filename().has_extension() && !full.filename().empty()) full += "." + ext;
    // Resolves dots by text only: "../a.txt" typed in /data becomes /a.txt, whether or not the
    // folders exist.
    return full.lexically_normal().string();
}

}  // namespace filedialog
