/*
 * Checks that the text is a web address or an existing file, then starts the configured opener
 * detached, without waiting for it to end.
 */
#include "OpenWithProgram.h"

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <strings.h>
#include <system_error>

#include "PluginSettings.h"

namespace plugin {

bool IsWebAddress(const char* text)
{
    if (!text) return false;
    return ::strncasecmp(text, "http://", 7) == 0 || ::strncasecmp(text, "https://", 8) == 0;
}

bool OpenWithRegisteredProgram(const char* path, int /*showCommand*/)
{
    if (!path || !*path) return false;
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    if (!IsWebAddress(path) && !std::filesystem::is_regular_file(path, ec)) return false;
    CString opener = GetProfileString("Opener", "xdg-open");
    opener.Trim();
    // A blank profile entry falls back to the default too.
    if (opener.IsEmpty()) opener = "xdg-open";
    // The path is the opener's only argument: no command line is built.
    return QProcess::startDetached(QString::fromUtf8(static_cast<const char*>(opener)),
                                   QStringList{QString::fromUtf8(path)});
}

}  // namespace plugin
