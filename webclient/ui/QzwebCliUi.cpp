// The dialog exports of the web map client.
#include "QzwebCliUi.h"

#include <QApplication>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QzwebCli.h"
#include "WebClientDlgs.h"

using namespace qzwebui;

namespace {

// The cast yields null both without an application object and with a plain QCoreApplication or
// QGuiApplication, neither of which supports widgets. Each dialog function asks this first,
// because creating a widget without a QApplication aborts the process.
bool HasApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Copies text into a buffer of size bytes (size < 0: of unknown size, as
// older callers pass). False when the text had to be cut.
bool CopyOut(const std::string& text, char* buffer, long size)
{
    // Without a buffer only an empty text counts as copied whole.
    if (!buffer) return text.empty();
    if (size < 0) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    }
    if (size == 0) return text.empty();
    // One byte is kept back for the terminator: "Napoli" into 4 bytes keeps min(6, 3) = 3, stores
    // "Nap" and returns false, while a text of three bytes just fits and returns true.
    const size_t keep = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), keep);
    buffer[keep] = '\0';
    return keep == text.size();
}

QString In(const char* text) { return QString::fromUtf8(text ? text : ""); }
// Null becomes an empty string here, since building a std::string from a null pointer is
// undefined.
std::string Bytes(const char* text) { return text ? text : ""; }

// The text buffers are input and output at once. The dialog works on copies, and the buffers are
// written only after OK, so cancelling leaves them as they were. A null viewMode starts with no
// mode chosen, a null split with the box unticked.
int32_t ProjectDialog(char* server, long serverSize, char* user, long userSize, char* password, long passwordSize,
                      char* project, long projectSize, int32_t* viewMode, int32_t* split)
{
    if (!HasApplication()) return 0;
    CProjectDlg dlg(In(server), In(user), In(password), In(project), viewMode ? *viewMode : -1,
                    split && *split != 0);
    if (dlg.exec() != QDialog::Accepted) return 0;
    bool whole = CopyOut(dlg.Server().toStdString(), server, serverSize);
    // CopyOut stands to the left of && so that it still runs after an earlier text was cut: the
    // remaining fields are written anyway, and one cut is enough to turn the result into -1.
    whole = CopyOut(dlg.User().toStdString(), user, userSize) && whole;
    whole = CopyOut(dlg.Password().toStdString(), password, passwordSize) && whole;
    whole = CopyOut(dlg.Project().toStdString(), project, projectSize) && whole;
    if (viewMode) *viewMode = dlg.ViewMode();
    if (split) *split = dlg.Split() ? 1 : 0;
    return whole ? 1 : -1;
}

int32_t ThemeDialog(const char* server, const char* user, const char* password, const char* project,
                    char* visibility, long visibilitySize)
{
    if (!HasApplication()) return 0;
    CThemeDlg dlg(Bytes(server), Bytes(user), Bytes(password), Bytes(project), Bytes(visibility));
    if (dlg.exec() != QDialog::Accepted) return 0;
    return CopyOut(dlg.Visibility(), visibility, visibilitySize) ? 1 : -1;
}

// The answer is read in a fixed order: a line that must be 1, theme, feature type, id, attribute
// count, then all names followed by all values. After a count of 2, the lines "Nome", "Tipo",
// "Roma", "Strada" give the rows Nome = Roma and Tipo = Strada.
int32_t IdentifyDialog(const char* server, const char* project, const char* user, const char* password, double x,
                       double y, int32_t width, int32_t height, double xmin, double ymin, double xmax, double ymax,
                       const char* show, QzwebCliFoundCallback found)
{
    if (!HasApplication()) return 0;
    AnswerFile answer("WB");
    if (!answer.Ok() || !QzwebCli_Identify(answer.Path(), server, project, user, password, x, y, width, height, xmin,
                                           ymin, xmax, ymax, show, 1, nullptr))
        return 0;
    if (!answer.Open()) return 0;
    std::string line;
    long first = 0;
    if (!answer.Next(line) || std::sscanf(line.c_str(), "%ld", &first) != 1 || first != 1) return 0;
    std::string theme, type, id;
    if (!answer.Next(theme)) return 0;
    answer.Next(type);
    answer.Next(id);
    if (found) {
        // The id as a signed 32-bit number; out-of-range texts stop at the ends.
        const long long wide = std::strtoll(id.c_str(), nullptr, 10);
        // "5000000000" becomes 2147483647 and a text without digits becomes 0; the dialog itself
        // shows the id text unchanged.
        const int32_t id32 = static_cast<int32_t>(std::clamp<long long>(wide, INT32_MIN, INT32_MAX));
        // The texts belong to local strings, so the callback must copy what it wants to keep after
        // it returns.
        if (found(theme.c_str(), type.c_str(), id32) == 0) return 1;
    }
    long count = 0;
    if (answer.Next(line) && (std::sscanf(line.c_str(), "%ld", &count) != 1 || count < 0)) count = 0;
    // Names first, then values; the rows are the names that arrived.
    std::vector<std::pair<QString, QString>> rows;
    for (long i = 0; i < count && answer.Next(line); ++i) rows.push_back({QString::fromUtf8(line.c_str()), {}});
    // A value missing at the end of the answer leaves its row with an empty text.
    for (size_t i = 0; i < rows.size() && answer.Next(line); ++i) rows[i].second = QString::fromUtf8(line.c_str());
    CIdentifyDlg dlg(In(server), In(project), In(user), QString::fromUtf8(theme.c_str()),
                     QString::fromUtf8(type.c_str()), QString::fromUtf8(id.c_str()), rows);
    dlg.exec();
    return 1;
}

}  // namespace

extern "C" {

int32_t QzwebCli_DialogProject(char* server, char* user, char* password, char* project, int32_t* viewMode,
                               int32_t* split)
{
    return ProjectDialog(server, -1, user, -1, password, -1, project, -1, viewMode, split);
}

int32_t QzwebCli_DialogProjectSized(char* server, int32_t serverSize, char* user, int32_t userSize, char* password,
                                    int32_t passwordSize, char* project, int32_t projectSize, int32_t* viewMode,
                                    int32_t* split)
{
    // A negative size would select the unbounded copy in CopyOut, so it is raised to 0, which
    // writes nothing.
    return ProjectDialog(server, std::max<int32_t>(serverSize, 0), user, std::max<int32_t>(userSize, 0), password,
                         std::max<int32_t>(passwordSize, 0), project, std::max<int32_t>(projectSize, 0), viewMode,
                         split);
}

int32_t QzwebCli_DialogTheme(const char* server, const char* user, const char* password, const char* project,
                             char* visibility)
{
    return ThemeDialog(server, user, password, project, visibility, -1);
}

int32_t QzwebCli_DialogThemeSized(const char* server, const char* user, const char* password, const char* project,
                                  char* visibility, int32_t visibilitySize)
{
    // Raised to 0 for the same reason as in the project dialog: only the unsized export may pass
    // -1.
    return ThemeDialog(server, user, password, project, visibility, std::max<int32_t>(visibilitySize, 0));
}

int32_t QzwebCli_DialogIdentify(const char* server, const char* project, const char* user, const char* password,
                                double x, double y, int32_t width, int32_t height, double xmin, double ymin,
                                double xmax, double ymax, const char* show)
{
    // With no callback, a found feature goes straight to the dialog.
    return IdentifyDialog(server, project, user, password, x, y, width, height, xmin, ymin, xmax, ymax, show,
                          nullptr);
}

int32_t QzwebCli_DialogIdentifyEx(const char* server, const char* project, const char* user, const char* password,
                                  double x, double y, int32_t width, int32_t height, double xmin, double ymin,
                                  double xmax, double ymax, const char* show, QzwebCliFoundCallback found)
{
    return IdentifyDialog(server, project, user, password, x, y, width, height, xmin, ymin, xmax, ymax, show, found);
}

}  // extern "C"
