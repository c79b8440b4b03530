// The search bar of the control: search modes, completion setting, the
// search dialog, and the search that flies viewer 5001 to an area, a town or
// a point of interest and leaves a marker and a recent-search entry.
#include <QAbstractButton>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "AdoConnection.h"
#include "AdoException.h"
#include "AdoRecordset.h"
#include "AutoCompleteEdit.h"
#include "DlgSearch.h"
#include "ExtMessageBox.h"
#include "FileUtils.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "RecentSearches.h"
#include "SorvexIEpluginCtrl.h"

using namespace plugin;

namespace {

// Both viewers use this one id for the search marker, so a new search replaces the previous marker
// instead of adding another.
constexpr long kSearchMarker = 999999;

// What the user is told when a search has nowhere to fly.
constexpr const char* kNothingToSearch =
    "Nessun risultato: scrivi il nome di una località o di un punto di interesse da cercare.";
constexpr const char* kNothingFound = "Nessun risultato: nessuna località o punto di interesse corrisponde a \"%s\".";

void RemoveFile(const CString& path)
{
    // An empty path is accepted, so callers can pass the name of a picture that was never made.
    // The error code overload keeps a file that is already gone from throwing.
    if (path.IsEmpty()) return;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(static_cast<const char*>(path)), ec);
}

// The temporary viewpoint file ("VPT", ".v3d") with the eight values of a
// viewpoint; "" when it could not be written.
CString WriteViewpointFile(const double v[8])
{
    const CString path = GetTemporaryFileNameWithExtension("VPT", "v3d");
    if (path.IsEmpty()) return CString();
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return CString();
    const int n = std::fprintf(f,
                               "[FLY]\nAirplanePositionX=%.8lf\nAirplanePositionY=%.8lf\nAirplanePositionZ=%.8lf\n"
                               "AirplaneYaw=%.8lf\nAirplanePitch=%.8lf\nAirplaneRoll=%.8lf\nCameraH=%.8lf\n"
                               "CameraV=%.8lf\n",
                               v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    // Buffered text may reach the disk only at fclose, so its result counts as much as that of
    // fprintf. A half-written file is deleted here, because the caller gets "" and could not find
    // it again.
    if (std::fclose(f) != 0 || n < 0) {
        RemoveFile(path);
        return CString();
    }
    // From here the caller owns the file and deletes it after ViewpointLoad.
    return path;
}

// The dialog's view of the control.
class SearchDialogOwner : public ISearchDialogOwner {
public:
    explicit SearchDialogOwner(CSorvexIEpluginCtrl& c) : m_c(c) {}
    bool IsTouchInterface() override { return m_c.IsTouchInterface(); }
    void ClearSearchResults() override
    {
        // A search result can reach SearchAndFly as a stored viewpoint or as a refined location;
        // both are cleared. The empty name alone is enough to make the town branch ignore the
        // location.
        m_c.SetPendingSearchResult(nullptr);
        m_c.SetRefinedLocation(0, 0, 0, "");
    }
    void SetSearchModeAll(CAutoCompleteEdit* edit) override { m_c.SetSearchModeAll(edit); }
    void SetSearchModePlaces(CAutoCompleteEdit* edit) override { m_c.SetSearchModePlaces(edit); }
    void SetSearchModePoi(CAutoCompleteEdit* edit) override { m_c.SetSearchModePoi(edit); }
    void SetCompletionAnywhere(int flag, CAutoCompleteEdit* edit) override { m_c.SetCompletionAnywhere(flag, edit); }
    int GetRecentSearchCount() override { return GetViewpointCount(); }
    void FillRecentSearchMenu(QMenu* popup) override { FillViewpointsMenu(popup); }
    bool ChooseRecentSearch(int position) override
    {
        const CViewpoint* v = GetViewpointForMenuItem(position);
        if (!v) return false;
        // The viewpoint is copied, so the pending result does not depend on the recent list
        // keeping this entry.
        m_c.SetPendingSearchResult(v);
        return true;
    }
    bool GetTownForItem(int itemData, CString* name, CString* code) override
    {
        const Gazetteer& g = m_c.Places();
        // townIndex maps a town's id to its position in towns. The position is checked against the
        // vector too, so an index that is out of step gives "no town" instead of a read past the
        // end.
        const auto it = g.townIndex.find(itemData);
        if (it == g.townIndex.end() || it->second < 0 || it->second >= int(g.towns.size())) return false;
        const TownRecord& t = g.towns[size_t(it->second)];
        if (name) *name = t.name;
        if (code) *code = t.codistat;
        return true;
    }
    CString GetModelAddress() override { return m_c.GetSearchModelAddress(); }
    void SetRefinedLocation(double x, double y, double z, const char* name) override
    {
        m_c.SetRefinedLocation(x, y, z, name);
    }

private:
    CSorvexIEpluginCtrl& m_c;
};

}  // namespace

double CSorvexIEpluginCtrl::LogScalePercent(double v, double lo, double hi)
{
    // Equal or reversed bounds give 0, which also keeps the division below from meeting a zero
    // range.
    if (lo >= hi || v < lo) return 0;
    if (v > hi) return 100;
    // The factor 999 makes the curve run from log(1) = 0 at lo to log(1000) at hi, hence exactly 0
    // to 100. For 25,000 between 100 and 2,500,000 the result is about 34.6, where a linear scale
    // would give about 1.
    return 100.0 * std::log(1.0 + 999.0 * (v - lo) / (hi - lo)) / std::log(1000.0);
}

double CSorvexIEpluginCtrl::InterpolatePercent(double p, double a, double b)
{
    if (p <= 0) return a;
    if (p >= 100) return b;
    return a + p * (b - a) * 0.01;
}

CAutoCompleteEdit* CSorvexIEpluginCtrl::GetSearchCompletion() const
{
    // The completion object is a plain child of the box without a
    // meta-object of its own: found by its C++ type.
    QWidget* box = const_cast<CSorvexIEpluginCtrl*>(this)->GetDlgItem(218);
    // Null when the box does not exist; the callers here check for it.
    if (!box) return nullptr;
    for (QObject* child : box->children())
        if (auto* c = dynamic_cast<CAutoCompleteEdit*>(child)) return c;
    return nullptr;
}

void CSorvexIEpluginCtrl::SetPendingSearchResult(const CViewpoint* result)
{
    if (result)
        m_pendingSearch = std::make_unique<CViewpoint>(*result);
    else
        m_pendingSearch.reset();
}

void CSorvexIEpluginCtrl::SetRefinedLocation(double x, double y, double z, const char* subName)
{
    // SearchAndFly reads zero in x or y, or an empty name, as "no refinement".
    m_refined.x = x;
    m_refined.y = y;
    m_refined.z = z;
    m_refined.subName = subName ? subName : "";
}

void CSorvexIEpluginCtrl::SetPoiName(const char* name, int id)
{
    // A name already present takes the new id. SearchAndFly finds the name at once, while the
    // completion list gets it the next time SetSearchMode builds its entries.
    if (name) m_places.poiNames[name] = id;
}

CString CSorvexIEpluginCtrl::GetSearchModelAddress() const
{
    const CString model = GetBaseModelPath(m_modelIndex[0]);
    return model.IsEmpty() ? m_projectBase : model;
}

// --- search modes and completion ------------------------------------------------------------

void CSorvexIEpluginCtrl::SetSearchModeAll(CAutoCompleteEdit* edit) { SetSearchMode(0, edit); }
void CSorvexIEpluginCtrl::SetSearchModePlaces(CAutoCompleteEdit* edit) { SetSearchMode(1, edit); }
void CSorvexIEpluginCtrl::SetSearchModePoi(CAutoCompleteEdit* edit) { SetSearchMode(2, edit); }

void CSorvexIEpluginCtrl::SetSearchMode(int mode, CAutoCompleteEdit* edit)
{
    CAutoCompleteEdit* own = GetSearchCompletion();
    // 1.
    m_searchMode = mode;
    // The position in this array is the mode: 0 everything, 1 areas and towns, 2 points of
    // interest.
    const int radios[3] = {208, 212, 222};
    for (int i = 0; i < 3; ++i)
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(radios[i]))) b->setChecked(i == mode);
    // 2.-3.
    if (edit) {
        edit->SetTextQuietly("");
        // -1 means no list item is chosen; SearchAndFly looks up a town by id only for values
        // above 0.
        edit->SetSelectedData(-1);
        edit->ResetContent();
    }
    std::vector<std::pair<CString, int>> entries;
    if (mode != 2) {
        // The number stored with an entry tells its kind: 0 for an area, the town's id for a town,
        // id + 10000 for a point of interest, so id 42 becomes 10042. The " (POI)" ending is taken
        // off again in SearchAndFly and must stay the same in both places.
        for (const auto& [key, extent] : m_places.extents) entries.emplace_back(CString(key.c_str()), 0);
        for (const TownRecord& t : m_places.towns) entries.emplace_back(CString(t.name), t.id);
    }
    if (mode != 1)
        for (const auto& [name, id] : m_places.poiNames) entries.emplace_back(CString(name.c_str()) + " (POI)", id + 10000);
    if (edit)
        for (const auto& [text, data] : entries) edit->AddString(static_cast<const char*>(text), data);
    // The entries are kept only when they belong to the bar. For the dialog's edit the nested call
    // below stores them.
    if (edit == own || !edit) m_searchEntries = std::move(entries);
    // 4. The bar follows the dialog.
    if (edit && own && edit != own) SetSearchMode(mode, own);
    // 5.
    WriteProfileInt("ModalitaCerca", mode);
}

void CSorvexIEpluginCtrl::SetCompletionAnywhere(int flag, CAutoCompleteEdit* edit)
{
    // 1.-2.
    m_completionAtStart = flag ? 0 : 1;
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(259))) {
        // The icon carries the state, so the button's checked look is cleared each time.
        b->setIcon(plugin::LoadResourceIcon(m_completionAtStart ? 280 : 30046));
        b->setChecked(false);
    }
    // 3.-4.
    const int completionMode = m_completionAtStart ? 1 : 33;
    if (edit) edit->SetMode(completionMode);
    CAutoCompleteEdit* own = GetSearchCompletion();
    if (own && own != edit) own->SetMode(completionMode);
    WriteProfileInt("CompletionInizio", m_completionAtStart);
}

// --- the search dialog ----------------------------------------------------------------------

BOOL CSorvexIEpluginCtrl::RunSearchDialog()
{
    // 1.
    ViewerTimersOff();
    // 2.
    CAutoCompleteEdit* own = GetSearchCompletion();
    // Declared before the dialog, so it is destroyed after it and m_owner stays valid for the
    // dialog's whole life.
    SearchDialogOwner owner(*this);
    CDlgSearch dlg(this);
    dlg.m_owner = &owner;
    if (own && own->EditOf()) dlg.m_searchText = own->EditOf()->text().toUtf8().constData();
    dlg.m_itemData = own ? own->GetSelectedData() : -1;
    dlg.m_matchAnywhere = m_completionAtStart ? 0 : 1;
    dlg.m_searchMode = m_searchMode;
    // A runner, when set, stands in for the modal loop and has to answer with a QDialog result
    // code.
    const int result = m_searchDialogRunner ? m_searchDialogRunner(dlg) : dlg.exec();
    // 3.
    m_viewer1.SetTimerEnabled(TRUE);
    // The timers come back before the result is looked at, so a cancelled dialog does not leave
    // the viewers stopped. The second viewer's timer is wanted only side by side.
    if (m_sideBySide) m_viewer2.SetTimerEnabled(TRUE);
    // 4.
    if (result != QDialog::Accepted) return FALSE;
    m_searchMode = dlg.m_searchMode;
    m_completionAtStart = dlg.m_matchAnywhere ? 0 : 1;
    if (own) {
        // SearchAndFly reads the text and item from the bar's box, not from the dialog, so both
        // are carried over before it runs.
        own->SetTextQuietly(static_cast<const char*>(dlg.m_searchText));
        own->SetSelectedData(dlg.m_itemData);
    }
    return TRUE;
}

// --- search and fly ---------------------------------------------------------------------------

void CSorvexIEpluginCtrl::OnAdvancedSearch()
{
    if (!RunSearchDialog()) return;
    SearchAndFly();
}

void CSorvexIEpluginCtrl::OnSearch()
{
    // In the touch interface a plain search goes through the dialog as well, and cancelling it
    // means no flight.
    if (m_interfaceTouch && !RunSearchDialog()) return;
    SearchAndFly();
}

void CSorvexIEpluginCtrl::ShowSearchMarker(const CString& picture, double x, double y, double z, double w, double h)
{
    if (m_timers) m_timers->KillTimer(1004);
    // Removing comes first because the id is reused. Callers delete the picture file soon after
    // this returns, so the viewers must be done with it by then.
    m_viewer1.POIremove(kSearchMarker);
    m_viewer2.POIremove(kSearchMarker);
    m_viewer1.POIadd(kSearchMarker, x, y, z, w, h, picture, 250, 251, 252, 200);
    m_viewer2.POIadd(kSearchMarker, x, y, z, w, h, picture, 250, 251, 252, 200);
}

// The first match wins and ends the search: a pending result, then an area, a town by chosen item,
// a town by name, and last a point of interest. The search mode decides which of the steps after
// the pending result are tried.
void CSorvexIEpluginCtrl::SearchAndFly()
{
    // 1.
    m_viewer1.SetFocus();
    // 2. A result the dialog left: its viewpoint and marker as stored.
    if (m_pendingSearch) {
        // Copied before the reset destroys it. The result is used once, even if the file cannot be
        // written, so the next search goes by the box again.
        const CViewpoint v = *m_pendingSearch;
        m_pendingSearch.reset();
        const double values[8] = {v.FlyX, v.FlyY, v.FlyZ, v.Yaw, v.Pitch, v.Roll, v.CameraH, v.CameraV};
        const CString file = WriteViewpointFile(values);
        if (file.IsEmpty()) return;
        if (!v.label.IsEmpty()) {
            int pw = 0, ph = 0;
            const CString picture = MakeLabelBitmapFile(v.label, 0xFFFFFF, &pw, &ph);
            // A marker without its picture would show nothing.
            if (!picture.IsEmpty()) ShowSearchMarker(picture, v.POIx, v.POIy, v.POIz, v.POIw, v.POIh);
            RemoveFile(picture);
        }
        m_overview.AttachViewer(nullptr);
        m_viewer1.ViewpointLoad(file, TRUE);
        RemoveFile(file);
        return;
    }
    // 3.
    CAutoCompleteEdit* own = GetSearchCompletion();
    if (!own || !own->EditOf()) return;
    CString text = own->EditOf()->text().toUtf8().constData();
    const int data = own->GetSelectedData();
    if (text.IsEmpty()) {
        ShowExtMessageBox(this, kNothingToSearch, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // 4.-5. Areas and towns.
    if (m_searchMode == 0 || m_searchMode == 1) {
        // Cleared before the lookups, so after an area or a failed search no town code remains;
        // only a town fills it. Mode 2 leaves it untouched.
        m_currentPlace.Empty();
        // Areas come before towns, so an area wins over a town of the same name even when the town
        // was picked from the list.
        const auto area = m_places.extents.find(std::string(static_cast<const char*>(text)));
        if (area != m_places.extents.end()) {
            const PlaceExtent& e = area->second;
            const double d = 0.7 * std::max(e.xmax - e.xmin, e.ymax - e.ymin);
            // zmax is passed as both ground and top; FlyToPlace then raises the zero height to its
            // minimum of 100. An area of 40,000 by 30,000 is seen from 28,000.
            FlyToPlace(text, (e.xmin + e.xmax) / 2, (e.ymin + e.ymax) / 2, e.zmax, e.zmax, d);
            return;
        }
        const TownRecord* town = nullptr;
        // The chosen item tells towns of the same name apart, which the name search below cannot:
        // it ignores case and takes the first.
        if (data > 0) {
            const auto it = m_places.townIndex.find(data);
            if (it != m_places.townIndex.end() && it->second >= 0 && it->second < int(m_places.towns.size()))
                town = &m_places.towns[size_t(it->second)];
        }
        if (!town)
            for (const TownRecord& t : m_places.towns)
                if (text.CompareNoCase(t.name) == 0) {
                    town = &t;
                    break;
                }
        if (town) {
            m_currentPlace = town->codcom;
            double cx = town->x, cy = town->y, z0 = town->z;
            double base = 1500;
            long size = town->inhabitants;
            // A refined spot inside the town is viewed from closer: half the base distance and a
            // tenth of the inhabitants. A town of 25,000 is then seen from about 1,261 instead of
            // 5,138.
            if (m_refined.x != 0 && m_refined.y != 0 && !m_refined.subName.IsEmpty()) {
                cx = m_refined.x;
                cy = m_refined.y;
                z0 = m_refined.z;
                text = text + " - " + m_refined.subName;
                size = town->inhabitants / 10;
                base = 750;
            }
            const double p = LogScalePercent(double(size), 100, 2500000);
            // 100 inhabitants or fewer give the base distance, 2,500,000 or more give eight times
            // as much, with the logarithmic scale between them.
            FlyToPlace(text, cx, cy, z0, town->zmax, InterpolatePercent(p, base, 8 * base));
            return;
        }
    }
    // 6. Points of interest.
    const CString typed = text;
    // The message quotes the text as typed, copied before the " (POI)" ending is cut off below.
    auto nothingFound = [this, &typed] {
        CString message;
        message.Format(kNothingFound, static_cast<const char*>(typed));
        ShowExtMessageBox(this, message, MB_OK | MB_ICONINFORMATION);
    };
    if (m_searchMode != 0 && m_searchMode != 2) {
        nothingFound();
        return;
    }
    // Six characters including the leading space: "Museo (POI)" becomes "Museo", the key used in
    // poiNames.
    if (text.GetLength() >= 6 && text.Right(6) == " (POI)") text = text.Left(text.GetLength() - 6);
    const auto poi = m_places.poiNames.find(std::string(static_cast<const char*>(text)));
    if (poi == m_places.poiNames.end() || poi->second < 0) {
        nothingFound();
        return;
    }
    double values[8] = {};
    try {
        CAdoConnection c;
        c.SetACCESS2000(m_dataFiles.poiDatabase);
        // A database that does not open ends the search without a message; a missing row is
        // reported as nothing found. Either way no flight starts and the recent list stays as it
        // was.
        if (!c.Open(adModeRead)) return;
        CAdoRecordset rs;
        CString sql;
        sql.Format("SELECT * FROM POI WHERE ID = %ld", long(poi->second));
        if (!rs.OpenSQL(c, sql)) return;
        if (rs.IsEOF()) {
            nothingFound();
            return;
        }
        // The columns must stay in the order in which WriteViewpointFile writes its eight values.
        const char* fields[8] = {"FlyX", "FlyY", "FlyZ", "FlyYaw", "FlyPitch", "FlyRoll", "FlyCameraH", "FlyCameraV"};
        for (int i = 0; i < 8; ++i) values[i] = VariantToDouble(rs.GetFieldValue(fields[i]));
    } catch (const CAdoException&) {
        return;
    } catch (const std::exception&) {
        return;
    }
    const CString file = WriteViewpointFile(values);
    if (file.IsEmpty()) return;
    m_overview.AttachViewer(nullptr);
    m_viewer1.ViewpointLoad(file, TRUE);
    RemoveFile(file);
    // The empty label and zero marker make a later replay from the recent list fly there without
    // drawing a marker.
    AddRecentSearch(text, values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], "",
                    0, 0, 0, 0, 0);
    SaveViewpoints(m_dataFiles.recentSearches);
}

void CSorvexIEpluginCtrl::FlyToPlace(CString text, double cx, double cy, double z0, double zt, double d)
{
    // 3.
    double h = zt - z0;
    // Flat places get a height of at least 100, and the top moves up with it so that zt - z0 still
    // equals h.
    if (h < 100) {
        zt = z0 + 100;
        h = 100;
    }
    // 4.
    double tilt = -30 - h * 0.005 * 7.5;
    // The taller the place, the steeper the look down: a height of 100 gives -33.75 degrees, 400
    // gives -45, and from about 1,067 on the limit of -70 holds.
    if (tilt > -20) tilt = -20;
    if (tilt < -70) tilt = -70;
    const double a = -tilt * 0.017453292519943295;
    // 5.
    const double values[8] = {cx, cy - d * std::cos(a), zt + d * std::sin(a), 0, 0, 0, 0, tilt};
    const CString file = WriteViewpointFile(values);
    if (file.IsEmpty()) return;
    // 6.
    int pw = 0, ph = 0;
    const CString picture = MakeLabelBitmapFile(text, 0xFFFFFF, &pw, &ph);
    const double w = d / 6;
    // The marker's width grows with the distance, so it looks about equally large for every place,
    // and its height keeps the picture's proportions: d = 6,000 and a picture of 200 by 50 give
    // 1,000 by 250. A picture without width gives 0 instead of a division by zero.
    const double mh = pw > 0 ? w * ph / pw : 0;
    const double mz = z0 + h / 2;
    // Without a picture only the marker is dropped; the flight and the recent entry still follow.
    if (!picture.IsEmpty()) ShowSearchMarker(picture, cx, cy, mz, w, mh);
    // 7.
    m_overview.AttachViewer(nullptr);
    m_viewer1.ViewpointLoad(file, TRUE);
    RemoveFile(file);
    RemoveFile(picture);
    // 8.
    AddRecentSearch(text, values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], text,
                    cx, cy, mz, w, mh);
    // The entry just added holds the finished viewpoint, label and marker size, so replaying it
    // needs no new calculation. Saving at once keeps it beyond this session.
    SaveViewpoints(m_dataFiles.recentSearches);
}
