/*
 * Connects the overlay panel's themes with two users of their labels: the catalogue side, which
 * works on a ThemeLabelPoiSet per theme, and the locator, which works on plain copies.
 * GetThemeLabels fills a set from the panel, and ThemeLabelsUpdated brings shown state and heights
 * back. The locator counts the sets, copies one, orders it without holding locks here, and returns
 * it through WriteLabelSet. Where a label list's lock and a set's lock are both needed, the label
 * list's comes first; keeping that order prevents a deadlock.
 */
#include "OverlayThemePanel.h"

namespace plugin {

namespace {

// Takes the catalogue side's shown state back into the panel's set (both
// locks held).
void WriteBack(const ThemeLabelPoiSet& set, CThemeLabels& labels)
{
    labels.m_bActive = set.shown ? 1 : 0;
    labels.m_shown.clear();
    for (long id : set.shownPois) labels.m_shown[static_cast<int>(id)] = 1;
    // Heights are matched by id, not by position, so the two lists may differ in order. A label
    // without a counterpart keeps its height.
    std::map<long, double> heights;
    for (const ThemeLabelRecord& r : set.labels) heights[r.id] = r.z;
    for (CThemeLabel& l : labels.m_labels) {
        auto it = heights.find(l.m_nId);
        if (it != heights.end()) l.m_dZ = it->second;
    }
}

}  // namespace

// The pointer is borrowed from the theme and lasts only as long as the theme does. The locator's
// methods therefore call this with the theme lock held and keep that lock while they use the
// result.
CThemeLabels* COverlayPanelBridge::Labels(int index) const
{
    const auto& themes = m_panel.Themes();
    if (index < 0 || index >= static_cast<int>(themes.size())) return nullptr;
    return themes[static_cast<size_t>(index)].labels.get();
}

int COverlayPanelBridge::FindTheme(const char* theme) { return m_panel.FindTheme(theme ? theme : ""); }

int COverlayPanelBridge::GetThemeKind(int index)
{
    const auto& themes = m_panel.Themes();
    if (index < 0 || index >= static_cast<int>(themes.size())) return 0;
    return themes[static_cast<size_t>(index)].kind;
}

int COverlayPanelBridge::GetThemeFlag(int index)
{
    const auto& themes = m_panel.Themes();
    if (index < 0 || index >= static_cast<int>(themes.size())) return 1;
    // Only a theme of this type text answers 0; an index out of range answers 1 like the other
    // themes.
    return themes[static_cast<size_t>(index)].typeText == "Servizio WMS" ? 0 : 1;
}

// Returns the set kept for this theme, refilled from the panel on each call. The bridge owns it,
// and the pointer stays good until a later call finds the theme gone and erases the set. Null when
// the index is out of range or the theme has no labels.
ThemeLabelPoiSet* COverlayPanelBridge::GetThemeLabels(int index)
{
    CThemeLabels* labels = Labels(index);
    if (!labels) return nullptr;
    ThemeLabelPoiSet* set = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        // Sets of deleted themes go, so that a new set at the same address
        // starts clean.
        for (auto it = m_sets.begin(); it != m_sets.end();) {
            bool listed = false;
            for (const auto& t : m_panel.Themes()) listed = listed || t.labels.get() == it->first;
            it = listed ? std::next(it) : m_sets.erase(it);
        }
        // The set is held by pointer and reused, so a caller's earlier pointer to the same theme's
        // set still holds after other sets come and go.
        auto& slot = m_sets[labels];
        if (!slot) slot = std::make_unique<ThemeLabelPoiSet>();
        set = slot.get();
    }
    std::lock_guard<std::mutex> panelLock(labels->Mutex());
    std::lock_guard<std::mutex> setLock(set->lock);
    set->shown = labels->m_bActive != 0;
    set->labelSize = labels->m_nDimension;
    set->labelColour = labels->m_colour;
    // The panel's order (the locator's); the shown map as the panel has it,
    // which a relabelling empties.
    set->labels.clear();
    set->labels.reserve(labels->m_labels.size());
    for (const CThemeLabel& l : labels->m_labels) {
        ThemeLabelRecord r;
        r.x = l.m_dX;
        r.y = l.m_dY;
        r.z = l.m_dZ;
        r.distance = l.m_dDistance;
        r.text = l.m_strText;
        r.id = l.m_nId;
        set->labels.push_back(std::move(r));
    }
    set->shownPois.clear();
    // Being in the map is what counts as shown; the mapped value is not looked at.
    for (const auto& shown : labels->m_shown) set->shownPois.insert(shown.first);
    return set;
}

void COverlayPanelBridge::ThemeLabelsUpdated(int index)
{
    CThemeLabels* labels = Labels(index);
    if (!labels) return;
    ThemeLabelPoiSet* set = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        auto it = m_sets.find(labels);
        // Without a set the catalogue side never received these labels, so there is nothing to
        // take back.
        if (it == m_sets.end()) return;
        set = it->second.get();
    }
    std::lock_guard<std::mutex> panelLock(labels->Mutex());
    std::lock_guard<std::mutex> setLock(set->lock);
    WriteBack(*set, *labels);
}

// Hands the ids of the shown points to the callback, then forgets them on both sides. The set's
// lock is held during the callback and is not recursive, so the callback must not ask the bridge
// for the same set again.
void COverlayPanelBridge::RemoveLabelPois(CThemeLabels& labels,
                                          const std::function<void(ThemeLabelPoiSet&)>& remove)
{
    ThemeLabelPoiSet* set = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        auto it = m_sets.find(&labels);
        if (it != m_sets.end()) set = it->second.get();
    }
    if (set) {
        std::lock_guard<std::mutex> setLock(set->lock);
        // Points shown before the catalogue side last saw the set count too.
        for (const auto& shown : labels.m_shown) set->shownPois.insert(shown.first);
        if (remove) remove(*set);
        // Cleared only after the callback, which needs the ids to find the points.
        set->shownPois.clear();
        set->labels.clear();
    } else if (remove && !labels.m_shown.empty()) {
        // Points can be on show although no set was ever made for the theme; a passing set carries
        // their ids to the callback.
        ThemeLabelPoiSet temporary;
        for (const auto& shown : labels.m_shown) temporary.shownPois.insert(shown.first);
        remove(temporary);
    }
    labels.m_shown.clear();
}

void COverlayPanelBridge::SetFolderToSave(const CString& folder) { m_panel.m_strFolderToSave = folder; }

BOOL COverlayPanelBridge::EditThemeLegend(const char* theme) { return m_panel.EditThemeLegend(theme); }
BOOL COverlayPanelBridge::EditThemeLabels(const char* theme) { return m_panel.EditThemeLabels(theme); }
BOOL COverlayPanelBridge::EditThemeIdentify(const char* theme) { return m_panel.EditThemeIdentify(theme); }

BOOL COverlayPanelBridge::EditThemeProperties(const char* theme, CString* title, CString* description)
{
    return m_panel.EditThemeProperties(theme, title, description);
}

BOOL COverlayPanelBridge::SaveThemeLegend(const char* theme, const char* path)
{
    return m_panel.SaveThemeLegend(theme, path);
}

BOOL COverlayPanelBridge::LoadThemeLegend(const char* theme, const char* path)
{
    return m_panel.LoadThemeLegend(theme, path);
}

BOOL COverlayPanelBridge::SaveProject(const char* folder) { return m_panel.SaveProject(folder ? folder : ""); }

// --- the locator's side: called on its thread while the window thread may
// add or remove themes, so the list is read under the panel's theme lock
// (then the set's own lock); nothing is read while a project loads.

int COverlayPanelBridge::GetLabelSetCount()
{
    std::lock_guard<std::mutex> themes(m_panel.ThemesLock());
    // A count can be out of date by the time a set is copied, so CopyLabelSet and WriteLabelSet
    // check the index again.
    if (m_panel.Loading()) return 0;
    return static_cast<int>(m_panel.Themes().size());
}

bool COverlayPanelBridge::CopyLabelSet(int i, std::vector<LocatorLabel>& out)
{
    std::lock_guard<std::mutex> themes(m_panel.ThemesLock());
    if (m_panel.Loading()) return false;
    CThemeLabels* labels = Labels(i);
    if (!labels) return false;
    std::lock_guard<std::mutex> lock(labels->Mutex());
    // An inactive set answers false, and the output is left untouched.
    if (!labels->m_bActive) return false;
    out.reserve(labels->m_labels.size());
    for (const CThemeLabel& l : labels->m_labels) {
        LocatorLabel c;
        c.x = l.m_dX;
        c.y = l.m_dY;
        c.cellX = l.m_nCellX;
        c.cellY = l.m_nCellY;
        c.z = l.m_dZ;
        c.distance = l.m_dDistance;
        c.text = l.m_strText;
        c.id = l.m_nId;
        out.push_back(std::move(c));
    }
    return true;
}

// Takes only the order and the distances from the locator; text, position and height stay the
// panel's own. With labels 7, 3, 9 here and 3, 9, 7 coming in, the list becomes 3, 9, 7 with the
// new distances.
void COverlayPanelBridge::WriteLabelSet(int i, const std::vector<LocatorLabel>& ordered)
{
    std::lock_guard<std::mutex> themes(m_panel.ThemesLock());
    if (m_panel.Loading()) return;
    CThemeLabels* labels = Labels(i);
    if (!labels) return;
    std::lock_guard<std::mutex> lock(labels->Mutex());
    // A set refilled since the copy keeps its new labels: the next scan
    // orders them.
    if (ordered.size() != labels->m_labels.size()) return;
    std::map<long, const CThemeLabel*> current;
    for (const CThemeLabel& l : labels->m_labels) current[l.m_nId] = &l;
    std::vector<CThemeLabel> next;
    next.reserve(ordered.size());
    for (const LocatorLabel& o : ordered) {
        auto it = current.find(o.id);
        // An unknown id means the set was refilled with as many other labels. The new list is
        // built aside, so leaving here changes nothing.
        if (it == current.end()) return;
        CThemeLabel l = *it->second;
        l.m_dDistance = o.distance;
        next.push_back(std::move(l));
    }
    // Replaced only after the loop, because the map points into the old list.
    labels->m_labels = std::move(next);
}

}  // namespace plugin
