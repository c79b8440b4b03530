// The viewers' events: a project opened in them, identification clicks
// (balloons, attribute links, points of interest), the end of an animated
// flight and the time of a movie being recorded.
#include "SorvexIEpluginCtrl.h"
#include "PositionLocator.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "AdoConnection.h"
#include "AdoException.h"
#include "AdoRecordset.h"
#include "BalloonHelp.h"
#include "DlgWait.h"
#include "HandOverFile.h"
#include "KeyState.h"
#include "OpenWithProgram.h"
#include "PathResolve.h"
#include "PluginResources.h"
#include "ProjectOpenSupport.h"

using namespace plugin;
namespace fs = std::filesystem;

namespace {

// Gives at least one line, even for empty text, and keeps empty lines, so line numbers in an
// answer stay fixed. "a\nb\n" gives three lines: "a", "b" and an empty one.
std::vector<std::string> SplitLines(const CString& text)
{
    std::vector<std::string> lines;
    const std::string s = text.c_str();
    size_t start = 0;
    for (;;) {
        const size_t end = s.find('\n', start);
        lines.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The empty path is ruled out before it is resolved, and the error code makes a missing path plain
// false where the other overload would throw.
bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(vortana::ResolvePath(path), ec);
}

// True for regular files only; a folder of that name gives false.
bool IsExistingFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(vortana::ResolvePath(path), ec);
}

// Shows the wait cursor for the life of the object. Qt stacks override cursors, so each set needs
// its restore; the destructor does this on every way out of the scope.
class CWaitCursor {
public:
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Connects the viewers' numbered events to the methods below, keyed by child control and event
// number. Each handler checks the argument count before indexing, and an event with too few
// arguments is dropped.
void CSorvexIEpluginCtrl::InstallViewerEventHandlers()
{
    // These three converters start from an empty text or 0, which is the result if the conversion
    // writes nothing.
    auto text = [](const DispArg& a) {
        CString s;
        DispArgToString(a, &s);
        return s;
    };
    auto number = [](const DispArg& a) {
        double v = 0;
        DispArgToDouble(a, &v);
        return v;
    };
    auto integer = [](const DispArg& a) {
        long v = 0;
        DispArgToLong(a, &v);
        return v;
    };
    SetChildEventHandler(5001, 9, [this, text](std::vector<DispArg>& a) {
        // The converted texts are temporaries that live until the call returns, so the method must
        // copy what it wants to keep.
        if (a.size() >= 2) OnProjectInitialized(text(a[0]), text(a[1]));
    });
    // Both viewers share the identify handlers. The source, 1 for child 5001 and 2 for 5005, is
    // captured per pass and ends up in the identify request; a[0] of event 7 is not used.
    for (int child : {5001, 5005}) {
        const int source = child == 5001 ? 1 : 2;
        SetChildEventHandler(child, 7, [this, source, number](std::vector<DispArg>& a) {
            if (a.size() >= 4) OnIdentifiedCoord(source, number(a[1]), number(a[2]), number(a[3]));
        });
        SetChildEventHandler(child, 8, [this, text, integer](std::vector<DispArg>& a) {
            if (a.size() >= 4) OnIdentifiedObject(text(a[0]), text(a[1]), integer(a[2]), text(a[3]));
        });
    }
    SetChildEventHandler(5001, 6, [this](std::vector<DispArg>&) { OnRouteEnded(); });
    SetChildEventHandler(5001, 4, [this, integer](std::vector<DispArg>& a) {
        if (!a.empty()) OnMovieAddedFrame(integer(a[0]));
    });
}

// Runs when the main viewer reports its project: loads it in both other viewers, shows the saved
// drawings, and brings panels and buttons to their starting state. The order matters: the old
// editing drawing must go before the folder is listed, or it would be shown with the saved ones.
void CSorvexIEpluginCtrl::OnProjectInitialized(const char* localProjectPath, const char* /*projectUrl*/)
{
    // 1.
    m_localProjectPath = localProjectPath ? localProjectPath : "";
    m_localProjectFile = m_localProjectPath;
    // The model folder lies beside the project file and bears its name without extension:
    // /data/area.prj gives /data/area.
    const fs::path path(LocalDiskPath(m_localProjectPath).c_str());
    const fs::path modelFolder = path.parent_path() / path.stem();
    std::error_code ec;
    // 2. The editing drawing of the previous run.
    if (fs::is_directory(modelFolder / "Graphics", ec))
        fs::remove(modelFolder / "Graphics" / "EditingVortana3D.gra", ec);
    // 3.
    m_viewer1.SetTimerEnabled(FALSE);
    m_viewer1.ProjectLoad(m_localProjectPath, m_internetFlag);
    m_viewer2.SetTimerEnabled(FALSE);
    m_viewer2.ProjectLoad(m_localProjectPath, m_internetFlag);
    // 4.
    m_projectModelFolder = modelFolder.string().c_str();
    // 5. The saved drawings, shown on the main viewer.
    std::vector<fs::path> drawings;
    // With an error code a missing Graphics folder gives no passes instead of an exception.
    // Entries use their own code, e2, so one unreadable entry does not end the listing.
    for (fs::directory_iterator it(modelFolder / "Graphics", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2) && it->path().extension() == ".gra") drawings.push_back(it->path());
    }
    // The drawings were collected first because the progress needs their number: with three, the
    // bar goes to 30, 60 and 90. Without drawings the loop, and its division, is not reached.
    for (size_t i = 0; i < drawings.size(); ++i) {
        m_viewer1.SetGraphicsShow(drawings[i].stem().string().c_str(), TRUE);
        SetWaitWindowProgress(double(i + 1) * 90.0 / double(drawings.size()));
    }
    // 6. The overview's pictures.
    const std::pair<int, const char*> pictures[3] = {
        {260, "Vortana3Doverview.jpg"}, {259, "Vortana3Doverview.jgw"}, {258, "Vortana3Dairplane.gif"}};
    for (int k = 0; k < 3; ++k)
        m_overviewPictures[k] = ExtractResourceToFile(pictures[k].first, "OVERVIEW", m_dataFolder, pictures[k].second);
    // 7. Out of sight until the overview is set up.
    if (m_overview.HasWindow()) m_overview.MoveWindow(QRect(10000, 10000, 400, 400));
    // 8. The panel and console states, applied again as they are.
    m_vectorOpen = !m_vectorOpen;
    OnVectorPanel();
    m_consoleExpanded = !m_consoleExpanded;
    OnFullScreen();
    // 9.
    for (int id : {238, 257})
        if (auto* b = qobject_cast<QToolButton*>(GetDlgItem(id))) b->setChecked(false);
    if (QWidget* b = GetDlgItem(257)) b->show();
    // 10.
    m_viewer1.SetFocus();
    m_startPending = TRUE;
    CloseWaitWindow();
    // 11. A click activates the viewer. It reaches the viewer's site, not
    // its drawing surface, and comes without a release, so it starts no
    // identify: nothing is swallowed, or the user's own first identify (a
    // point of interest placed by a held press) would be lost.
    m_ignoreNextIdentify = FALSE;
    // postEvent takes ownership of the event and delivers it from the event loop, after this
    // method has returned.
    if (QWidget* w = m_viewer1.GetSafeHwnd())
        QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, QPointF(0, 0),
                                                        w->mapToGlobal(QPointF(0, 0)), Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
}

// The single way to a balloon for both identify methods. It also records what was asked for in
// m_lastBalloon, with a running count, before showing it; a null url becomes an empty text in both
// places.
void CSorvexIEpluginCtrl::ShowIdentifyBalloon(const char* title, const char* text, QPoint anchor, unsigned options,
                                              const char* url, int timeoutMs, int lastValue)
{
    m_lastBalloon.title = title;
    m_lastBalloon.text = text;
    m_lastBalloon.url = url ? url : "";
    m_lastBalloon.options = options;
    m_lastBalloon.timeoutMs = timeoutMs;
    m_lastBalloon.lastValue = lastValue;
    ++m_lastBalloon.count;
    CBalloonHelp::ShowBalloon(title, text, anchor, nullptr, options, this, url ? url : "", timeoutMs, true,
                              lastValue);
}

// Looks a theme up by name, from the installed source if there is one and otherwise from the
// overlay dialog. On the dialog path info is written only when the result is true.
bool CSorvexIEpluginCtrl::FindOverlayTheme(const char* name, OverlayThemeInfo& info)
{
    // The source's answer is final: when it says no, the dialog is not asked.
    if (m_overlayThemeSource) return m_overlayThemeSource(name, info);
    if (!m_pDlgOverlayData) return false;
    const int index = m_pDlgOverlayData->FindTheme(name ? name : "");
    if (index < 0) return false;
    const CDlgOverlayData::Theme& t = m_pDlgOverlayData->Themes()[size_t(index)];
    info.title = t.title;
    info.linkField = t.linkAttribute;
    info.documentFolder = t.linkFolder;
    return true;
}

bool CSorvexIEpluginCtrl::FindOverlayLabel(long id, double* x, double* y)
{
    if (m_overlayLabelSource) return m_overlayLabelSource(id, x, y);
    // long may be wider than int. Without this test the cast below could turn an unknown id into a
    // valid one: 4294967297 would commonly become 1.
    if (id < 0 || id > 0x7FFFFFFFL) return false;
    return GetLabelPosition(int(id), x, y) != FALSE;
}

// Handles a clicked point, and also a label's place passed on by OnIdentifiedObject. The ignore
// flag comes first, then the two click modes that just store the point and start a timer; only
// other modes query the map control and end in a link or a balloon.
void CSorvexIEpluginCtrl::OnIdentifiedCoord(int source, double x, double y, double z)
{
    // 1.
    if (m_ignoreNextIdentify) {
        // Cleared by the very click it swallows, so it holds for one identify.
        m_ignoreNextIdentify = FALSE;
        return;
    }
    // 2.-3.
    if (m_clickMode == 1) {
        m_identifiedPoint[0] = x, m_identifiedPoint[1] = y, m_identifiedPoint[2] = z;
        StartProjectTimer(1002, 150);
        return;
    }
    if (m_clickMode == 2) {
        m_digitisingPoint[0] = x, m_digitisingPoint[1] = y, m_digitisingPoint[2] = z;
        StartProjectTimer(1005, 150);
        return;
    }
    // 4. Query.
    CWaitCursor wait;
    // Taken before the request, so that the balloon points at the click even if the pointer moves
    // while the answer is awaited.
    const QPoint anchor = mapFromGlobal(QCursor::pos());
    double ax = 0, ay = 0, az = 0, yaw = 0, pitch = 0, roll = 0;
    // The height always comes from the main viewer, also when the click was in the other one. The
    // request carries this height divided by 70 and not the clicked z: 1400 is sent as 20.
    m_viewer1.FlyGetAirplane(&ax, &ay, &az, &yaw, &pitch, &roll);
    CString request;
    request.Format("PROJECT_IDENTIFY_WORLD %.14lf %.14lf %.14lf %ld", x, y, az / 70.0, long(source));
    const std::vector<std::string> lines = SplitLines(m_fotrix.QzLrequest(request));
    const int viewerHeight = m_viewer1.GetSafeHwnd() ? m_viewer1.GetSafeHwnd()->height() : 0;
    if (lines.size() >= 4) {
        const std::string theme = lines[0];
        // atol gives 0 for text that is no number, and a negative count is raised to 0; the
        // theme's balloon then has an empty text.
        const long n = std::max(0L, std::atol(lines[3].c_str()));
        // The count is the answer's own claim, so it may exceed the lines that came; such an index
        // gives null and not a read past the end.
        auto line = [&lines](long k) -> const std::string* {
            return k >= 0 && size_t(k) < lines.size() ? &lines[size_t(k)] : nullptr;
        };
        OverlayThemeInfo info;
        const bool listed = FindOverlayTheme(theme.c_str(), info);
        // A listed theme with a link field opens its link in place of a balloon. The return below
        // holds even when no field matched, so such a click may show nothing.
        if (listed && !info.linkField.IsEmpty()) {
            for (long k = 0; k < n; ++k) {
                const std::string* name = line(4 + k);
                const std::string* value = line(4 + n + k);
                if (!name || !value || info.linkField.CompareNoCase(name->c_str()) != 0) continue;
                CString link = value->c_str();
                // Lower-cased so that the web prefixes are recognised in any spelling.
                link.MakeLower();
                const std::string v = link.c_str();
                // The value is replaced only if it is neither empty, a web address nor an existing
                // file, and the theme's folder exists. With folder /srv/docs, old/Plan.pdf becomes
                // /srv/docs/plan.pdf: just the last path part is kept.
                if (!v.empty() && v.find("http://") == std::string::npos && v.find("https://") == std::string::npos &&
                    !IsExistingFile(v) &&
                    IsFolder(info.documentFolder.c_str())) {
                    // The document of that name in the theme's document folder.
                    const fs::path leaf = fs::path(vortana::ToForwardSlashes(v)).filename();
                    link.Format("%s/%s", info.documentFolder.c_str(), leaf.string().c_str());
                }
                // The link is opened as found on disk (names there may differ
                // in case from the lower-cased text).
                std::string target = link.c_str();
                // rfind with position 0 can match only at the start, so this tests a prefix,
                // unlike the find above, which looks anywhere in the text.
                if (target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0 && IsExistingFile(target))
                    target = vortana::ResolvePath(target).string();
                OpenWithRegisteredProgram(target.c_str());
            }
            return;
        }
        // The title configured for the theme wins; an unlisted theme or one without a title shows
        // the name from the answer.
        const CString title = listed && !info.title.IsEmpty() ? info.title : CString(theme.c_str());
        CString text;
        for (long k = 0; k < n; ++k) {
            const std::string* name = line(4 + k);
            const std::string* value = line(4 + n + k);
            // A field without its value line shows an empty value.
            if (k) text += "\n";
            text.AppendFormat("%s = %s", name ? name->c_str() : "", value ? value->c_str() : "");
        }
        ShowIdentifyBalloon(title, text, anchor, 0xE040, "", 10000, viewerHeight - 60);
        return;
    }
    // 5. No theme there: the point's coordinates.
    CString text, title = " Coordinate punto ";
    // X and Y are rounded to whole numbers, Z to one decimal: 1234.6 shows as 1235.
    text.Format("X  =  %.0lf\nY  =  %.0lf\nZ  =  %.1lf", x, y, z);
    CString municipality, province, region;
    if (plugin::LookupMunicipality(x, y, &municipality, &province, &region)) {
        title.Format(" %s ", municipality.c_str());
        CString prefixed;
        // Built in a separate string because text is itself an argument; formatting into it would
        // overwrite the source while it is read.
        prefixed.Format(" Prov. %s \n Reg. %s \n\n%s", province.c_str(), region.c_str(), text.c_str());
        text = prefixed;
    }
    ShowIdentifyBalloon(title, text, anchor, 0xE040, "", 10000, 99999);
}

void CSorvexIEpluginCtrl::OnIdentifiedObject(const char* /*modelName*/, const char* /*themeName*/, long themeType,
                                             const char* objectKey)
{
    // 1. Only the points of interest placed with POIadd.
    if (themeType != 12) return;
    // A null or non-numeric key becomes id 0 and goes through the same lookups.
    const long id = std::atol(objectKey ? objectKey : "");
    // 2.
    if (m_clickMode == 1) {
        // In this mode only the id is kept and timer 1003 started; neither labels nor database are
        // consulted.
        m_storedPoiId = id;
        StartProjectTimer(1003, 150);
        return;
    }
    // 3. A label of the overlay data stands for its place.
    m_storedPoiId = id;
    double lx = 0, ly = 0;
    if (FindOverlayLabel(id, &lx, &ly)) {
        // The call passes through the ignore flag and click modes again, so in mode 2 the label's
        // place becomes the digitised point. Its z is 0 because a label lookup gives only X and Y.
        OnIdentifiedCoord(1, lx, ly, 0.0);
        return;
    }
    // 4.
    CString database = m_dataFiles.poiDatabase;
    // The configured database comes first; the file in the data folder is the fallback.
    if (database.IsEmpty()) database.Format("%s/Vortana3Dpoi.dat", m_dataFolder.c_str());
    std::error_code ec;
    if (!fs::is_regular_file(static_cast<const char*>(database), ec)) return;
    CString name, note, url;
    double fly[8] = {};
    try {
        // The recordset is declared after its connection and so is destroyed before it. Both are
        // gone before the flight or balloon below starts.
        CAdoConnection c;
        c.SetACCESS2000(database);
        if (!c.Open(adModeRead)) return;
        CAdoRecordset rs;
        CString sql;
        sql.Format("SELECT * FROM POI WHERE ID = %ld", id);
        if (!rs.OpenSQL(c, sql) || rs.IsEOF()) return;
        name = rs.GetFieldValueAsString("Nome");
        note = rs.GetFieldValueAsString("Nota");
        url = rs.GetFieldValueAsString("URL");
        const char* keys[8] = {"FlyX", "FlyY", "FlyZ", "FlyYaw", "FlyPitch", "FlyRoll", "FlyCameraH", "FlyCameraV"};
        // atof turns an empty field into 0, so a point stored without a viewpoint yields zeros.
        for (int k = 0; k < 8; ++k) fly[k] = std::atof(rs.GetFieldValueAsString(keys[k]));
    } catch (const CAdoException&) {
        return;
    }
    // 5. CTRL flies to where the point was placed from.
    if (GetAsyncKeyState(VK_CONTROL) & 0x8000) {
        // The arguments do not follow the column order: roll (5) goes before pitch (4), and
        // FlyCameraV (7) before FlyCameraH (6). Reordering keys above would silently change the
        // view.
        m_viewer1.SetFlightAttitude(fly[0], fly[1], fly[2], fly[3], fly[5], fly[4], fly[7], fly[6]);
        return;
    }
    // 6.
    name.Trim();
    note.Trim();
    url.Trim();
    CString title;
    title.Format(" %s ", name.c_str());
    ShowIdentifyBalloon(title, note, mapFromGlobal(QCursor::pos()), 0xE400, url, 4500, 99999);
}

// Arms or disarms the flag that OnIdentifiedCoord uses up; opening a project also clears it.
void CSorvexIEpluginCtrl::SetIgnoreNextIdentify(BOOL on) { m_ignoreNextIdentify = on ? TRUE : FALSE; }

void CSorvexIEpluginCtrl::OnRouteEnded()
{
    std::error_code ec;
    const CString handOver = ViewpointHandOverPath();
    // The error code keeps a file that is already gone, or cannot be removed, from raising an
    // exception.
    if (!handOver.IsEmpty()) fs::remove(static_cast<const char*>(handOver), ec);
    m_overview.AttachViewer(m_viewer1.GetIDispatch());
    StartProjectTimer(1004, 7000);
    ApplyFlightParameters();
    m_viewer1.SetModelQuality(
        "", "", 20000.0 + FlightLerp(m_sliderSpeedPos, m_flightRanges.min[RangeSpeed], m_flightRanges.max[RangeSpeed]));
}

// Shows the recorded time in a band under button 236; without that button nothing is shown.
void CSorvexIEpluginCtrl::OnMovieAddedFrame(long frame)
{
    QWidget* button = GetDlgItem(236);
    if (!button) return;
    QRect band = button->geometry();
    // The shift must precede the halving, as it uses the button's full height. A 40 by 20 button
    // at (10, 5) gives a band at (10, 28), 80 wide and 10 high.
    band.translate(0, band.height() + 3);
    band.setHeight(band.height() / 2);
    band.setWidth(band.width() * 2);
    auto* label = qobject_cast<QLabel*>(m_movieBand.data());
    if (!label) {
        // Created on the first frame and reused afterwards; as a child of this control it is
        // deleted with it.
        label = new QLabel(this);
        label->setAutoFillBackground(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, QColor(36, 36, 36));
        pal.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(pal);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setContentsMargins(0, -1, 0, 0);
        QFont small = font();
        small.setPointSizeF(7.5);
        label->setFont(small);
        m_movieBand = label;
    }
    // Set on each frame, so the band follows a button that has moved.
    label->setGeometry(band);
    CString text;
    // Each frame counts 0.04 seconds, that is 25 frames a second: frame 250 shows "10.0 sec.". A
    // negative frame leaves the text empty, which blanks the band without hiding it.
    if (frame >= 0) text.Format("%.1lf sec.", double(frame) * 0.04);
    label->setText(QString::fromUtf8(text.c_str()));
    label->show();
    label->raise();
}
