/*
 * Holds the process-wide state of the topology library: the two current notifiers, the host's
 * message pump and the lock around the log file. A progress text enters through
 * TopoNotificaAvanzamento, which splits it into step and percentage, passes both to the notifier
 * in force and then runs the pump, whose answer tells the caller whether to quit. The notifiers
 * are borrowed pointers, so whoever sets one has to clear it before destroying it. Loading builds
 * the shift models before the datum grids, and unloading goes the other way round. The helpers at
 * the end open, close and look up files and write the log, which swallows its own failures.
 */
#include "Modulo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "DatumGrid.h"
#include "Geometria.h"
#include "ModelliSpostamento.h"
#include "Home.h"
#include "PathResolve.h"

namespace {

// Built on the first call, so a text can be asked for while other statics are still being set up.
const std::unordered_map<unsigned, const char*>& StringTable()
{
    // The formats with figures take two ints, a double and a char for the percent sign, in that
    // order. They have to go on ending in ")", because TopoNotificaAvanzamento recognises a
    // progress text by it.
    static const std::unordered_map<unsigned, const char*> table = {
        {230, "La coordinata Nord dell'Origine deve essere nell'intervallo [3.500.000,6.000.000]."},
        {231, "La coordinata Est dell'Origine deve essere nell'intervallo [1.000.000,3.500.000]."},
        {232, "Attenzione: Non \xC3\xA8 possibile trovare la soluzione."},
        {594, "Creazione dei punti...  %5d di %5d (%5.2lf%c)"},
        {1035, "%s: inizializzazione..."},
        {1036, "%s: ordinamento..."},
        {1037, "Aggancio dei segmenti"},
        {1038, "Aggancio dei segmenti: costruzione archi..."},
        {1039, "Aggancio dei segmenti: costruzione archi...  %5d di %5d (%5.2lf%c)"},
        {1040, "Aggancio dei segmenti: eliminazione archi degeneri..."},
        {1041, "Eliminazione archi dangle"},
        {1042, "Eliminazione archi dangle: elaborazione..."},
        {1043, "Eliminazione archi dangle: elaborazione...  %5d di %5d (%5.2lf%c)"},
        {1044, "Eliminazione archi dangle: eliminazione..."},
        {1045, "Snapping automatico dei nodi: aggancio dei dangle...  %5d di %5d (%5.2lf%c)"},
        {1053, "Elaborazione dei poligoni...  %5d di %5d (%5.2lf%c)"},
        {1054, "Creazione degli archi...  %5d di %5d (%5.2lf%c)"},
        {1055, "Calcolo degli estremi..."},
        {1056, "Assegnamento degli attributi..."},
        {1057, "Calcolo degli archi di confine ..."},
        {1059, "Eliminazione archi di confine...  %5d di %5d (%5.2lf%c)"},
        {1224, "Inizializzazione pulizia della geometria..."},
        {1225, "Inizializzazione pulizia della geometria...  %5d di %5d (%5.2lf%c)"},
        {1226, "Ordinamento dei segmenti..."},
        {1227, "Eliminazione intersezioni..."},
        {1228, "Eliminazione intersezioni...  %5d di %5d (%5.2lf%c)"},
        {1229, "Selezione dei segmenti..."},
        {1230, "Aggancio dei segmenti..."},
        {1231, "Elaborazione degli attributi..."},
        {1232, "Pulizia della geometria terminata."},
        {1233, "Costruzione della lista dei nodi..."},
        {1234, "Costruzione dei poligoni..."},
        {1235, "Costruzione dei poligoni...  %5d di %5d (%5.2lf%c)"},
        {1236, "Assegnamento poligoni interni..."},
        {1237, "Calcolo aree dei poligoni..."},
        {1238, "Eliminazione poligoni degeneri..."},
        {1239, "Ordinamento dei poligoni..."},
        {1240, "Costruzione poligoni terminata."},
        {1241, "Eliminazione archi dangle..."},
        {1308, "Pulizia della geometria per zone...  %4d di %4d (%5.2lf%c)"},
    };
    return table;
}

std::atomic<CAdvanceNotifier*> g_notificatoreArchi{nullptr};
std::atomic<CAdvanceNotifier*> g_notificatorePoligoni{nullptr};
// Null means there is no host loop to run; TopoPompaMessaggi then answers 0.
std::atomic<QzvectorMessagePump> g_pump{nullptr};

// Keeps the threads of this process apart, so a line that needs several writes is not split by
// another thread's line.
std::mutex g_logMutex;

// The log is opened for each line: lines of several processes interleave
// whole, and a log removed meanwhile is simply made again. A symbolic link
// in its place is never followed.
void AppendToLog(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    const std::string path = vortana::LogFilePath("C:\\VECTOR.LOG").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A log that cannot be opened drops the line silently: logging must not make the operation
    // fail.
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped; an
        // error gives up the rest of the line.
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Used for its address alone, as a non-null value to remember.
const char* const kSavedMarker = "Qzvector";

// Where the extension of path starts (its dot), or npos when the last
// component has none; a dot that starts the whole path does not count.
size_t ExtensionDot(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return std::string::npos;
    const size_t sep = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: in "../roads" the last dot is at 1 and
    // the separator at 2, so there is no extension.
    if (sep != std::string::npos && sep > dot) return std::string::npos;
    return dot;
}

}  // namespace

void QzvectorModuleLoad()
{
    SetTolleranza(1e-5);
    // The datum conversion's coarse models first: the grid look-ups use them.
    CreateCoarseShiftModels();
    LoadDatumGrids();
}

// The grids go before the models their look-ups use. Clearing the notifiers leaves no pointer to
// an object of the host behind.
void QzvectorModuleUnload()
{
    UnloadDatumGrids();
    DestroyCoarseShiftModels();
    g_notificatoreArchi = nullptr;
    g_notificatorePoligoni = nullptr;
}

// Each object carries the same marker, so copying or assigning one changes nothing that can be
// seen.
CQzvectorResourceState::CQzvectorResourceState() : m_hSaved(kSavedMarker) {}
CQzvectorResourceState::~CQzvectorResourceState() = default;
CQzvectorResourceState& CQzvectorResourceState::operator=(const CQzvectorResourceState& other)
{
    m_hSaved = other.m_hSaved;
    return *this;
}

CString QzvectorString(unsigned id)
{
    const auto& table = StringTable();
    const auto it = table.find(id);
    return it == table.end() ? CString() : CString(it->second);
}

void TopoSetNotificatoreArchi(CAdvanceNotifier* notifier) { g_notificatoreArchi = notifier; }
void TopoSetNotificatorePoligoni(CAdvanceNotifier* notifier) { g_notificatorePoligoni = notifier; }
CAdvanceNotifier* TopoGetNotificatoreArchi() { return g_notificatoreArchi; }
CAdvanceNotifier* TopoGetNotificatorePoligoni() { return g_notificatorePoligoni; }

// From "Archi... 5 di 10 (50.00%)" the step is the part before the last parenthesis and the
// percentage is 50. The step is first announced at 0, then the real figure goes through
// NotifyProgress. Texts of another form, or a null one, reach no notifier but still run the pump.
int TopoNotificaAvanzamento(const char* text)
{
    // One exported operation runs at a time: whichever notifier is set
    // belongs to it.
    CAdvanceNotifier* notifier = g_notificatoreArchi.load();
    // The arc notifier wins when both are set.
    if (!notifier) notifier = g_notificatorePoligoni.load();
    const size_t length = text ? std::strlen(text) : 0;
    // "(0.00%)" is 7 characters long, so a longer text has something in front of the figure to
    // serve as the step.
    if (notifier && length > 7 && text[length - 1] == ')') {
        const std::string s(text, length);
        const size_t open = s.find_last_of('(');
        if (open != std::string::npos) {
            // strtol skips the blanks that "%5.2lf" pads with and stops at the point: "( 5.25%)"
            // gives 5.
            const long percent = std::strtol(s.c_str() + open + 1, nullptr, 10);
            notifier->m_strStep = CString(s.substr(0, open).c_str());
            notifier->m_lLastPercent = 0;
            notifier->m_strMessage.Format("%s\n%s\n%ld", notifier->m_strTitle.c_str(), notifier->m_strStep.c_str(), 0L);
            // The window gets a bare pointer into m_strMessage, good only until that string is
            // formatted again.
            if (notifier->m_hWnd)
                notifier->m_hWnd->SendAdvanceMessage(WM_ADVANCE_PROGRESS, 0,
                                                     reinterpret_cast<intptr_t>(notifier->m_strMessage.c_str()));
            if (notifier->m_pfnProgress) notifier->m_pfnProgress(notifier->m_strMessage.c_str());
            notifier->NotifyProgress(percent);
        }
    }
    return TopoPompaMessaggi();
}

int TopoPompaMessaggi()
{
    // Read once, so a pump replaced by another thread between the test and the call cannot turn
    // into a null call.
    const QzvectorMessagePump pump = g_pump.load();
    return pump ? (pump() ? 1 : 0) : 0;
}

void Qzvector_SetMessagePump(QzvectorMessagePump pump) { g_pump = pump; }

// The line breaks on both sides leave a blank line between entries; a null message is written as
// an empty one.
void ScriviLog(const char* message)
{
    AppendToLog(std::string("\n") + (message ? message : "") + "\n");
}

void ScriviLogNumero(const char* message, long value)
{
    AppendToLog(std::string("\n") + (message ? message : "") + " " + std::to_string(value) + "\n");
}

void ScriviLogTesto(const char* message, const char* text)
{
    AppendToLog(std::string("\n") + (message ? message : "") + " " + (text ? text : "") + "\n");
}

// Opening with "w" empties a file that already exists. On failure file is null, and a null or
// empty path counts as a failure.
int WriteApriFile(const char* path, FILE*& file)
{
    file = nullptr;
    if (path && *path) file = std::fopen(vortana::ResolvePath(path).c_str(), "w");
    if (!file) {
        ScriviLogTesto("WriteApriFile: impossibile aprire il file", path);
        return -2;
    }
    return -1;
}

// The result matters after writing: fclose flushes what is still buffered and reports when that
// fails. A null file answers EOF.
int ChiudiFile(FILE* file) { return file ? std::fclose(file) : EOF; }

// "v1.2/strade.shp" with ".dbf" gives "v1.2/strade.dbf", and so does "v1.2/strade". A null
// extension just removes the old one.
CString CambiaEstensione(const char* path, const char* extension)
{
    const std::string p = path ? path : "";
    const size_t dot = ExtensionDot(p);
    const std::string base = dot == std::string::npos ? p : p.substr(0, dot);
    return CString((base + (extension ? extension : "")).c_str());
}

void CambiaEstensione(const char* path, const char* extension, char* out, size_t size)
{
    if (!out || size == 0) return;
    // The whole result is built before out is written, so path and out may be the same buffer.
    const CString result = CambiaEstensione(path, extension);
    const size_t n = std::min(static_cast<size_t>(result.GetLength()), size - 1);
    std::memcpy(out, result.c_str(), n);
    out[n] = '\0';
}

// Folders count as existing too, and a link counts only when its target exists.
bool EsisteFile(const char* path)
{
    if (!path || !*path) return false;
    struct stat st;
    return ::stat(vortana::ResolvePath(path).c_str(), &st) == 0;
}
