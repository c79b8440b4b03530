// Opening a 3D project: the published models of a folder or a project
// server, the challenge the server must answer, the project template handed
// to the viewers, and unloading.
#include "SorvexIEpluginCtrl.h"
#include "PositionLocator.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "AdoConnection.h"
#include "AdoException.h"
#include "AdoRecordset.h"
#include "Blowfish.h"
#include "ExtMessageBox.h"
#include "HostIni.h"
#include "HttpGet.h"
#include "Home.h"
#include "ModelsList.h"
#include "OpenWithProgram.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "PrivateProfile.h"
#include "ProjectOpenSupport.h"
#include "TempFiles.h"
#include "TouchAutoCompleteEdit.h"
#include "DlgWait.h"

using namespace plugin;
namespace fs = std::filesystem;

namespace {

// Every request in this file passes these flags, so the handshake reply and the model list are
// asked for in the same way.
constexpr uint32_t kReloadNoCache = 0x84000000u;

// Runs the events that are waiting in the Qt queue, so a window just shown or covered gets painted
// before a message box or a long step. Handlers of other events can run inside this call, so
// members may have changed when it returns.
void PumpMessages() { QCoreApplication::processEvents(); }

// True only for an existing regular file: an empty path, a folder or a path that cannot be
// examined gives false. The error_code overload keeps a failed query from throwing into the
// callers.
bool IsFile(const CString& path)
{
    std::error_code ec;
    return !path.IsEmpty() && fs::is_regular_file(static_cast<const char*>(LocalDiskPath(path)), ec);
}

CString ProfileText(const char* key, const char* defaultValue) { return GetProfileString(key, defaultValue); }

}  // namespace

namespace plugin {

// Works on a copy and turns each backslash into a slash, so "D:\Prj/Models.txt", a Windows folder
// joined with a slash, becomes "D:/Prj/Models.txt" for std::filesystem.
CString LocalDiskPath(const CString& path)
{
    std::string s = static_cast<const char*>(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return CString(s.c_str());
}

// Fills challenge with kChallengeLength letters and digits. It is assigned only once complete, so
// after false (the system's generator failed) it is empty and must not be sent.
bool DrawHandshakeChallenge(CString& challenge)
{
    // Half digits, a quarter lower-case and a quarter upper-case letters,
    // drawn from the system's generator without bias.
    challenge.Empty();
    std::string out;
    unsigned char pool[256];
    // Starts as "used up", so the first call of next fills the pool before a byte is taken from
    // it.
    size_t used = sizeof pool;
    auto next = [&](unsigned char& b) {
        if (used == sizeof pool) {
            size_t got = 0;
            while (got < sizeof pool) {
                // getrandom may deliver fewer bytes than asked or be interrupted by a signal. The
                // loop therefore asks for the rest until the pool is full, and gives up only on an
                // error other than EINTR.
                const ssize_t n = getrandom(pool + got, sizeof pool - got, 0);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                got += size_t(n);
            }
            used = 0;
        }
        b = pool[used++];
        return true;
    };
    auto uniform = [&](unsigned range, unsigned& v) {
        // Bytes from limit upwards are drawn again, because a plain remainder would favour the low
        // values. For range 10 the limit is 256 - 6 = 250, so each digit comes from exactly 25
        // byte values; for 26 it is 234, 9 values per letter; for 4 it is 256 and nothing is
        // redrawn.
        const unsigned limit = 256 - 256 % range;
        unsigned char b = 0;
        do {
            if (!next(b)) return false;
        } while (b >= limit);
        v = b % range;
        return true;
    };
    while (out.size() < kChallengeLength) {
        // kind is 0 to 3: 0 and 1 give a digit, 2 a lower-case and 3 an upper-case letter. With v
        // = 3 that is '3', 'd' or 'D'.
        unsigned kind = 0, v = 0;
        if (!uniform(4, kind)) return false;
        if (kind < 2) {
            if (!uniform(10, v)) return false;
            out += char('0' + v);
        } else {
            if (!uniform(26, v)) return false;
            out += char((kind == 2 ? 'a' : 'A') + v);
        }
    }
    challenge = out.c_str();
    return true;
}

// Empty when the setting is absent. RunHandshake then still sends its challenge, but accepts only
// a 404 answer.
CString HandshakeKey() { return ReadIniString("Vortana3D", "HandshakeKey", "", HostIniPath("Vortana3D.ini")); }

// Recognises the error by its wording, so this text must stay in step with the message HttpGet
// writes. Otherwise the user is told that the server is unreachable instead of being pointed to
// the certificate.
bool IsSecureChannelError(const CString& error)
{
    return std::strstr(error.c_str(), "Error in HTTP connection: 12157") != nullptr;
}

bool StaticServerConfigured()
{
    // The value is read as a number: "1" switches the handshake off, while "0", an empty value or
    // a word such as "yes" (atoi gives 0) leaves it on.
    const CString v = ReadIniString("Vortana3D", "StaticServer", "0", HostIniPath("Vortana3D.ini"));
    return std::atoi(v.c_str()) != 0;
}

// The expected answer: the challenge enciphered with Blowfish under the shared key and written as
// hex. The server has to compute the same text from the same key, down to the case of the hex
// digits, since the comparison is exact.
CString HandshakeReply(const CString& key, const CString& challenge)
{
    const CBlowfish cipher(reinterpret_cast<const unsigned char*>(key.c_str()), key.GetLength());
    return cipher.EncryptToHex(challenge);
}

// Gathers the differences of all positions in diff instead of returning at the first one, so the
// running time depends on the lengths and not on how many leading characters agree. An early exit
// from the loop would undo this.
bool SameTextConstantTime(const CString& a, const CString& b)
{
    const size_t na = size_t(a.GetLength()), nb = size_t(b.GetLength());
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    // The length difference is recorded up front, because the shorter text is padded with zero
    // bytes below and the loop alone would not notice extra zero bytes in the longer one.
    unsigned diff = na == nb ? 0u : 1u;
    // Every byte of the longer text is looked at whatever the contents.
    const size_t n = na > nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = i < na ? static_cast<unsigned char>(pa[i]) : 0;
        const unsigned char cb = i < nb ? static_cast<unsigned char>(pb[i]) : 0;
        diff |= unsigned(ca ^ cb);
    }
    return diff == 0;
}

// The name becomes one folder level below the project base in GetBaseModelPath and
// GetOverviewAddress, so separators and a drive prefix are refused. ".." is refused anywhere in
// the name, which also drops a name like "A..B"; single dots, as in "Roma 1.2", pass.
bool IsSafeModelName(const CString& name)
{
    const std::string s = static_cast<const char*>(name);
    if (s.empty()) return false;
    if (s.find("..") != std::string::npos) return false;
    if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos) return false;
    if (s.size() >= 2 && s[1] == ':') return false;  // a drive prefix
    return true;
}

// Reads entries 0, 1, 2 and so on until one cannot be read. Model indexes elsewhere count
// positions in the returned list, not in the file: when entry 1 of three is skipped, entry 2
// becomes model 1. An empty result means that no usable entry was found.
std::vector<CSorvexIEpluginCtrl::PublishedModel> ReadPublishedModels(const char* listPath)
{
    std::vector<CSorvexIEpluginCtrl::PublishedModel> models;
    for (int i = 0;; ++i) {
        Model3DRecord r;
        if (!Read3DModelsEntry(r, listPath, i)) break;
        // A name that could reach outside the publication is not a model.
        if (!IsSafeModelName(r.name)) {
            CString line;
            line.Format("Models.txt: model %d skipped, its name is not a plain folder name", i);
            PluginLog(line);
            continue;
        }
        // The values are matched by position, so their order has to follow the declaration of
        // PublishedModel.
        models.push_back({r.name, r.drape, r.description, r.folder});
    }
    return models;
}

CString PluginLogPath() { return vortana::LogFilePath("c:\\Vortana3Dplugin.log").c_str(); }

// Opens, appends and closes for each line, so no file handle stays open between calls. When the
// log cannot be opened the line is dropped silently and the caller goes on.
void PluginLog(const CString& line)
{
    if (FILE* f = std::fopen(PluginLogPath().c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace plugin

bool CSorvexIEpluginCtrl::IsServerAddress(const char* address) { return plugin::IsWebAddress(address); }

// The place where the template is looked for first. ProjectLoad unpacks it from the resources when
// it is not there, and then uses the folder the extraction returns.
CString CSorvexIEpluginCtrl::GetTemplatePath() const
{
    CString path;
    path.Format("%s/P3D/XXX.p3d", m_dataFolder.c_str());
    return path;
}

// Joins base and model name with the separator of the base: "D:\Prj" and "Roma" give
// "D:\Prj\Roma", a server address gets a slash. It reads m_projectBase and m_publishedModels, so
// both must belong to the same project; an index outside the list gives an empty text.
CString CSorvexIEpluginCtrl::GetBaseModelPath(long index) const
{
    if (index < 0 || index >= long(m_publishedModels.size())) return CString();
    CString path;
    path.Format("%s%s%s", m_projectBase.c_str(), IsServerAddress(m_projectBase) ? "/" : "\\",
                m_publishedModels[size_t(index)].Name.c_str());
    return path;
}

CString CSorvexIEpluginCtrl::GetOverviewAddress(long index) const
{
    if (index < 0 || index >= long(m_publishedModels.size())) return CString();
    const CString& name = m_publishedModels[size_t(index)].Name;
    CString text;
    if (IsServerAddress(m_projectBase)) {
        text.Format("%s/%s/Italia.txt", m_projectBase.c_str(), name.c_str());
        return text;
    }
    // A local base may contain backslashes, which do not belong in a file address, so they are
    // replaced once the whole text is put together.
    text.Format("file://%s/%s/Italia.txt", m_projectBase.c_str(), name.c_str());
    text.Replace("\\", "/");
    return text;
}

CString CSorvexIEpluginCtrl::GetModelDrape(long index) const
{
    if (index < 0 || index >= long(m_publishedModels.size())) return CString();
    return m_publishedModels[size_t(index)].Drape;
}

// The first line holds the index of the model shown in the chosen viewer (slot 0 is the main one),
// and each further line is "name: description" in list order. Index 1 on the first line thus
// points to the third line of the text.
CString CSorvexIEpluginCtrl::GetModelListText(BOOL mainViewer) const
{
    CString text;
    text.Format("%ld", m_modelIndex[mainViewer ? 0 : 1]);
    for (const PublishedModel& m : m_publishedModels) text.AppendFormat("\n%s: %s", m.Name.c_str(), m.Descr.c_str());
    return text;
}

void CSorvexIEpluginCtrl::SetCaptionHeight(long v)
{
    m_captionHeight = v;
    // A template already on disk means the data was unpacked before; without it ProjectLoad still
    // has to extract it, and the wait window announces the initial processing instead.
    if (IsFile(GetTemplatePath()))
        ShowWaitWindow(this, "Caricamento progetto", 0);
    else
        ShowWaitWindow(this, "Elaborazione iniziale dei dati", 1);
    if (QWidget* box = GetDlgItem(218)) box->show();
    PumpMessages();
}

void CSorvexIEpluginCtrl::StartProjectTimer(int id, int ms)
{
    // The callback keeps a plain pointer to this control, so the timers must not outlive it.
    // Without a timer object the call does nothing.
    if (m_timers) m_timers->SetTimer(id, ms, [this, id] { OnTimer(id); });
}

// True when the project may be read: the address is set as static, the server answers 404, or its
// reply matches the key. On each false path the message has been shown and the wait window closed,
// so the caller only has to return.
bool CSorvexIEpluginCtrl::RunHandshake(const CString& address)
{
    // A plain file server cannot answer a challenge: an address set to be one
    // is read from its files without asking.
    if (StaticServerConfigured()) {
        PluginLog("Project server handshake: skipped, the address is set as a static server (StaticServer)");
        return true;
    }
    const CString key = HandshakeKey();
    CString challenge;
    if (!DrawHandshakeChallenge(challenge)) {
        PluginLog("Project server handshake: no random challenge could be drawn");
        PumpMessages();
        ShowExtMessageBox(this, kMessageAuthentication, MB_OK | MB_ICONERROR);
        CloseWaitWindow();
        return false;
    }
    // The challenge goes out even without a key: the answer tells a server
    // that knows no handshake (404, a static server serving the folder) from
    // one that expects it.
    CString url;
    // The challenge consists of ASCII letters and digits only, so it can go into the query without
    // escaping.
    url.Format("%s/doenter.dll?%s", address.c_str(), challenge.c_str());
    CString reply, error;
    long status = 0;
    BOOL reached = HttpGetText(url, &reply, kReloadNoCache, nullptr, &error, &status);
    if (!reached) {
        // One second attempt after a pause, for a brief network failure. The pause blocks the
        // calling thread, so no window events are handled meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
        // Reply and status are reset so that nothing left from the first attempt can be taken for
        // the answer to the second.
        reply.Empty();
        status = 0;
        reached = HttpGetText(url, &reply, kReloadNoCache, nullptr, &error, &status);
    }
    if (!reached) {
        PumpMessages();
        CloseWaitWindow();
        // A certificate the program does not trust is no unreachable server:
        // the user is told which setting makes it trusted.
        if (IsSecureChannelError(error)) {
            CString line("Project server handshake: ");
            line += error;
            PluginLog(line);
            ShowExtMessageBox(this, kMessageCertificate, MB_OK | MB_ICONERROR);
        } else {
            ShowExtMessageBox(this, kMessageUnreachable, MB_OK | MB_ICONERROR);
        }
        return false;
    }
    // Must come before the key test, or a plain file server would need a configured key. Other
    // statuses, such as 500, are not singled out: they go on to the key test and the comparison,
    // where the reply text decides.
    if (status == 404) {
        PluginLog("Project server handshake: the server does not know it (404), the project is read as plain files");
        return true;
    }
    if (key.IsEmpty()) {
        // Without a key no answer can be checked: the server is not trusted.
        PluginLog("Project server handshake: the setting HandshakeKey of section Vortana3D in Vortana3D.ini "
                  "is not configured (StaticServer=1 reads a plain file server without it)");
        PumpMessages();
        ShowExtMessageBox(this, kMessageAuthentication, MB_OK | MB_ICONERROR);
        CloseWaitWindow();
        return false;
    }
    // The reply is compared as received, without trimming, so even an additional line break in it
    // makes the handshake fail.
    if (!SameTextConstantTime(reply, HandshakeReply(key, challenge))) {
        PumpMessages();
        ShowExtMessageBox(this, kMessageAuthentication, MB_OK | MB_ICONERROR);
        CloseWaitWindow();
        return false;
    }
    return true;
}

// The checks come first: until the template is written, a failure returns FALSE with the previous
// models and base in place. After that there is no early return, and the result is TRUE only if
// the main viewer had a window to load the project into.
BOOL CSorvexIEpluginCtrl::ProjectLoad(const char* projectUrl)
{
    // 1. Address and initial quality.
    const std::string whole = projectUrl ? projectUrl : "";
    // The first '#' separates the address from a default quality: "D:\Prj#80" gives "D:\Prj" and
    // "80". Without one, find returns npos, substr takes the whole text and the quality default is
    // empty.
    const size_t hash = whole.find('#');
    const CString address = whole.substr(0, hash).c_str();
    const CString qualityDefault = hash == std::string::npos ? "" : whole.substr(hash + 1).c_str();
    // 2. The hosted controls.
    CreateChildControls();
    PumpMessages();
    // 3.-5. Internet project and its handshake, or the local folder.
    const int internet = IsServerAddress(address) ? 1 : 0;
    if (internet) {
        if (!RunHandshake(address)) return FALSE;
    } else {
        CString list;
        list.Format("%s/Models.txt", address.c_str());
        std::error_code ec;
        if (!fs::exists(static_cast<const char*>(LocalDiskPath(list)), ec)) {
            PumpMessages();
            ShowExtMessageBox(this, kMessageNoFolder, MB_OK | MB_ICONERROR);
            CloseWaitWindow();
            return FALSE;
        }
    }
    // 6. The list of models.
    CString listPath;
    fs::path downloadedList;
    if (internet) {
        CString url, error;
        url.Format("%s/Models.txt", address.c_str());
        CByteArray bytes;
        long status = 0;
        // A completed transfer is not enough: the body of an error page would otherwise be read as
        // a list of models, hence the test for status 200.
        BOOL ok = HttpGetData(url, &bytes, kReloadNoCache, nullptr, &error, &status) && status == 200;
        if (!ok) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
            bytes.RemoveAll();
            ok = HttpGetData(url, &bytes, kReloadNoCache, nullptr, &error, &status) && status == 200;
        }
        if (!ok) {
            PumpMessages();
            CloseWaitWindow();
            ShowExtMessageBox(this, IsSecureChannelError(error) ? kMessageCertificate : kMessageNoServerList,
                              MB_OK | MB_ICONERROR);
            return FALSE;
        }
        downloadedList = vortana::CreateUniqueTempFile("MOD");
        // If the temporary file cannot be created or written, listPath stays empty and the test
        // further down reports the missing list.
        if (!downloadedList.empty()) {
            CString error2;
            if (WriteBufferToFile(&bytes, downloadedList.c_str(), &error2))
                listPath = downloadedList.c_str();
        }
    } else {
        CString list;
        list.Format("%s/Models.txt", address.c_str());
        if (IsFile(list)) listPath = LocalDiskPath(list);
    }
    // Used on both the failing and the normal path. Clearing the path makes a second call do
    // nothing, and a local project's own Models.txt is not touched because only a downloaded list
    // sets this path.
    auto dropDownloadedList = [&downloadedList] {
        std::error_code ec;
        if (!downloadedList.empty()) fs::remove(downloadedList, ec);
        downloadedList.clear();
    };
    if (listPath.IsEmpty()) {
        dropDownloadedList();
        PumpMessages();
        CloseWaitWindow();
        ShowExtMessageBox(this, kMessageNoList, MB_OK | MB_ICONERROR);
        return FALSE;
    }
    // 7. Each list read replaces the models of the previous project.
    std::vector<PublishedModel> models = ReadPublishedModels(listPath);
    // The entries are in memory by now, so the temporary file can go before the returns that
    // follow.
    dropDownloadedList();
    // 8.
    if (models.empty()) {
        PumpMessages();
        CloseWaitWindow();
        ShowExtMessageBox(this, kMessageNoModels, MB_OK | MB_ICONERROR);
        return FALSE;
    }
    // 9. The model chosen by its name, else the first.
    long chosen = 0;
    // The comparison ignores case and the first match wins. With no match, chosen stays 0, which
    // is a valid index because an empty list has already been turned away.
    if (!m_startModelName.IsEmpty())
        for (size_t i = 0; i < models.size(); ++i)
            if (models[i].Name.CompareNoCase(m_startModelName) == 0) {
                chosen = long(i);
                break;
            }
    // 11. The template (before anything of the control changes, so that a
    // failure leaves the previous project's state as it was).
    CString templatePath = GetTemplatePath();
    if (!IsFile(templatePath)) {
        // The extraction result is not tested directly; the second IsFile below finds out whether
        // the template is really there.
        const CString folder = ExtractZipResource(kTemplateResource, "P3D", m_dataFolder, "P3D");
        templatePath.Format("%s/XXX.p3d", folder.c_str());
    }
    if (!IsFile(templatePath)) {
        ShowExtMessageBox(this, kMessageNoTemplate, MB_OK | MB_ICONERROR);
        CloseWaitWindow();
        return FALSE;
    }
    // GetBaseModelPath and GetModelDrape read the members, so the new project has to be put in
    // place before the template can be written. These copies restore the old one if that write
    // fails.
    const CString savedBase = m_projectBase;
    const std::vector<PublishedModel> savedModels = m_publishedModels;
    m_publishedModels = std::move(models);
    m_projectBase = address;
    // 10.
    const CString modelAddress = GetBaseModelPath(chosen);
    const CString drapes = GetModelDrape(chosen);
    // 12. The whiteboard drawing of the previous run.
    const fs::path templ(static_cast<const char*>(templatePath));
    std::error_code ec;
    // For a template ".../P3D/XXX.p3d" this is ".../P3D/XXX/Graphics/EditingVortana3D.gra". A
    // missing drawing is normal, so the error code is ignored.
    fs::remove(templ.parent_path() / templ.stem() / "Graphics" / "EditingVortana3D.gra", ec);
    // 13.
    if (!vortana::ProfileWriteStrings(templatePath, "SUPERMODEL",
                                      {{"url", modelAddress.c_str()}, {"DrapesThemes", drapes.c_str()}})) {
        // A template that cannot be written is no template.
        m_publishedModels = savedModels;
        m_projectBase = savedBase;
        ShowExtMessageBox(this, kMessageNoTemplate, MB_OK | MB_ICONERROR);
        CloseWaitWindow();
        return FALSE;
    }
    m_internetFlag = internet;
    m_modelIndex[0] = m_modelIndex[1] = chosen;
    // 14. The viewers load the template.
    PumpMessages();
    BOOL result = FALSE;
    if (m_viewer1.HasWindow()) {
        // Hidden while the project is handed over; it is shown again near the end, after the
        // settings have been applied.
        m_viewer1.ShowWindow(false);
        OnProjectInitialized(templatePath, templatePath);
        result = TRUE;
    }
    // 15. Sky.
    m_sky = GetProfileInt("Cielo", 0);
    // m_sky keeps the setting as read, while the array index is limited: 1 to 3 are used as they
    // are, and anything else, such as 7 or -1, picks entry 0.
    const int sky = m_sky >= 1 && m_sky <= 3 ? m_sky : 0;
    CString skyPath = m_dataFiles.sky[sky];
    if (skyPath.IsEmpty()) skyPath = SkyPicturePath(m_dataFolder, sky, false);
    m_viewer1.SetSkyImage(skyPath);
    m_viewer2.SetSkyImage(skyPath);
    // 16. Per-model settings of the viewers (codes of the viewer).
    m_viewer1.SetFlyKeyboardEnableQuality(FALSE);
    m_viewer2.SetFlyKeyboardEnableQuality(FALSE);
    for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2})
        for (double code : {-999999.0, 1002.0, 2000.8, 3000.8, 4000.8}) v->SetModelQuality("", "", code);
    m_viewer1.SetProjectViewMode(7328);
    m_viewer2.SetProjectViewMode(7328);
    // 17.-18.
    m_flightRanges = ReadFlightRanges();
    // A stored Quality setting wins over the one given after '#' in the project address, which
    // serves only as the default. A text that is not a number gives 0.
    m_quality = std::atoi(ProfileText("Quality", qualityDefault));
    // 19.
    m_showParameters = GetProfileInt("ShowParametri", 1);
    m_viewer1.SetShowFlyParameters(m_showParameters);
    m_viewer2.SetShowFlyParameters(FALSE);
    // 20.
    m_viewer1.SetFlyKeyboardCameraRotate(1.0);
    m_viewer2.SetFlyKeyboardCameraRotate(1.0);
    // With the touch interface the factor of 1.0 just set is replaced by about a third of it, so
    // this test has to follow the general setting.
    if (GetProfileInt("InterfaceTouch", 0)) {
        m_viewer1.SetFlyKeyboardCameraRotate(0.333333);
        m_viewer2.SetFlyKeyboardCameraRotate(0.333333);
    }
    // 21.
    LoadSliderSettings();
    ApplyFlightParameters();
    // 22.
    LoadPointsOfInterest();
    // 23.
    m_viewer1.SetTimerEnabled(TRUE);
    m_viewer1.ShowWindow(true);
    m_overview.ShowWindow(true);
    StartProjectTimer(1101, 2000);
    StartProjectTimer(1200, 2000);
    StartProjectTimer(1201, 2500);
    StartProjectTimer(1300, 2500);
    m_projectLoaded = TRUE;
    // Called directly with the present size, since loading a project does not resize the control
    // and so brings no resize event of its own.
    OnSize(width(), height());
    return result;
}

// Takes each row of the POI table into the name map, the search list (depending on the search
// mode) and both viewers. Without the database file it returns quietly, and the project goes on
// without points.
void CSorvexIEpluginCtrl::LoadPointsOfInterest()
{
    CString database = m_dataFiles.poiDatabase;
    if (database.IsEmpty()) database.Format("%s/Vortana3Dpoi.dat", m_dataFolder.c_str());
    CString pictures = m_dataFiles.poiFolder;
    if (pictures.IsEmpty()) pictures.Format("%s/POI", m_dataFolder.c_str());
    if (!IsFile(database)) return;

    CTouchAutoCompleteEdit* completion = nullptr;
    // Only direct children of the box are examined, and the last match is kept. When there is
    // none, the entries still go into m_searchEntries but not into a completion list.
    if (QWidget* box = GetDlgItem(218))
        for (QObject* child : box->children())
            if (auto* c = dynamic_cast<CTouchAutoCompleteEdit*>(child)) completion = c;

    CAdoConnection c;
    c.SetACCESS2000(database);
    try {
        if (!c.Open(adModeRead)) return;
        CAdoRecordset rs;
        if (!rs.OpenSQL(c, "SELECT * FROM POI ORDER BY ID")) return;
        while (!rs.IsEOF()) {
            auto text = [&rs](const char* name) { return rs.GetFieldValueAsString(name); };
            // Fields arrive as text, and one that does not start with a number counts as 0 instead
            // of ending the import.
            auto number = [&](const char* name) { return std::atof(text(name)); };
            const long id = std::atol(text("ID"));
            const double x = number("X"), y = number("Y"), z = number("Z");
            const CString name = text("Nome");
            CString image = text("ImageName");
            const long size = std::atol(text("Dimensione"));
            const long opacity = std::atol(text("Opacita"));
            const double fx = number("FlyX"), fy = number("FlyY"), fz = number("FlyZ");

            // The name is the key, so of two points with the same name the later ID remains here,
            // although both are drawn.
            m_places.poiNames[name.c_str()] = int(id);
            CString entry;
            if (m_searchMode == 0)
                entry.Format("%s (POI)", name.c_str());
            else if (m_searchMode == 2)
                entry = name;
            if (m_searchMode == 0 || m_searchMode == 2) {
                // Search entries carry the ID plus 10000, so point 12 is listed as 10012; code
                // that receives such a number must subtract 10000 to get back to the table's ID.
                m_searchEntries.emplace_back(entry, int(id + 10000));
                if (completion) completion->AddString(entry.c_str(), int(id + 10000));
            }

            // The distance from the point to its fly-to position. Symbol sizes are proportional to
            // it, so a point keeps the same apparent size from that position whether it is near or
            // far: for d = 1000 the bounds are 25 and about 67 for a picture, 100 and about 333
            // for a label.
            const double d = std::sqrt((x - fx) * (x - fx) + (y - fy) * (y - fy) + (z - fz) * (z - fz));
            const short alpha = short(FlightLerp(int(opacity), 0.0, 255.0));
            image.Trim();
            if (!image.IsEmpty()) {
                const double s = FlightLerp(int(size), 0.025 * d, d / 15.0);
                CString picture;
                picture.Format("%s/%s", pictures.c_str(), image.c_str());
                m_viewer1.POIadd(id, x, y, z, s, s, picture, 255, 255, 255, alpha);
                m_viewer2.POIadd(id, x, y, z, s, s, picture, 255, 255, 255, alpha);
            } else {
                int w = 0, h = 0;
                const CString label = MakeLabelBitmapFile(name, 0xB4FFF8, &w, &h);
                // A width of 0 would divide by zero in the height s * h / w. That formula keeps
                // the bitmap's proportions: 200 by 50 pixels with s = 100 gives a height of 25.
                if (!label.IsEmpty() && w > 0) {
                    const double s = FlightLerp(int(size), 0.1 * d, d / 3.0);
                    m_viewer1.POIadd(id, x, y, z, s, s * h / w, label, 251, 252, 253, alpha);
                    m_viewer2.POIadd(id, x, y, z, s, s * h / w, label, 251, 252, 253, alpha);
                }
                // Removed only after both viewers have been given the same path, and also when the
                // bitmap was unusable, so that no label files pile up.
                if (!label.IsEmpty()) {
                    std::error_code ec;
                    fs::remove(static_cast<const char*>(label), ec);
                }
            }
            if (!rs.MoveNext()) break;
        }
    } catch (const CAdoException&) {
        // A damaged table leaves the points read so far.
    }
}

void CSorvexIEpluginCtrl::ProjectUnload()
{
    // Qt keeps override cursors on a stack, so this call needs the matching restore at the end; a
    // return in between would leave the wait cursor showing.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // These timers are stopped before the viewers unload, so that they do not call OnTimer on a
    // half-unloaded project.
    if (m_timers)
        for (int id : {995, 1100, 1101}) m_timers->KillTimer(id);
    m_viewer1.SetTimerEnabled(FALSE);
    m_viewer1.ProjectUnload();
    m_viewer2.SetTimerEnabled(FALSE);
    m_viewer2.ProjectUnload();
    m_overview.SetProject("");
    // Returns once the locator thread has acknowledged the stop or ended, and does nothing when
    // none runs.
    plugin::StopLocator();
    m_projectLoaded = FALSE;
    // Without a project the viewer's position is no start view and there is
    // no model folder for the editing drawing: nothing is written to the
    // unloaded project's file.
    m_localProjectFile.Empty();
    update();
    // update() only queues a paint, while repaint() paints before it returns. The loaded flag and
    // the file name are therefore cleared first, so that the painting already finds the project
    // gone.
    repaint();
    QApplication::restoreOverrideCursor();
}
