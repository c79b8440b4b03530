// The overlay-data panel as the catalogue panel and the position locator ask
// it. The panel keeps its labels in CThemeLabels; the catalogue's label pass
// works on a ThemeLabelPoiSet per theme, which this bridge keeps beside each
// set: filled from the panel's set when asked for, written back (shown flag,
// shown points of interest, heights) when the pass is done. The locator
// orders the active sets in place, each under its own lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "CatalogPanel.h"
#include "DlgOverlayData.h"
#include "PluginApi.h"
#include "PositionLocator.h"

namespace plugin {

class PLUGIN_API COverlayPanelBridge : public IOverlayThemePanel, public ILocatorLabelOwner {
public:
    explicit COverlayPanelBridge(CDlgOverlayData& panel) : m_panel(panel) {}

    // --- IOverlayThemePanel
    int FindTheme(const char* theme) override;
    int GetThemeKind(int index) override;
    int GetThemeFlag(int index) override;
    ThemeLabelPoiSet* GetThemeLabels(int index) override;
    void ThemeLabelsUpdated(int index) override;
    void SetFolderToSave(const CString& folder) override;
    BOOL EditThemeLegend(const char* theme) override;
    BOOL EditThemeLabels(const char* theme) override;
    BOOL EditThemeIdentify(const char* theme) override;
    BOOL EditThemeProperties(const char* theme, CString* title, CString* description) override;
    BOOL SaveThemeLegend(const char* theme, const char* path) override;
    BOOL LoadThemeLegend(const char* theme, const char* path) override;
    BOOL SaveProject(const char* folder) override;

    // --- ILocatorLabelOwner
    int GetLabelSetCount() override;
    bool CopyLabelSet(int i, std::vector<LocatorLabel>& out) override;
    void WriteLabelSet(int i, const std::vector<LocatorLabel>& ordered) override;

    // The panel's label set is about to be emptied (its lock held): its
    // points of interest leave the viewers through remove, and the shown
    // state on both sides is cleared.
    void RemoveLabelPois(CThemeLabels& labels, const std::function<void(ThemeLabelPoiSet&)>& remove);

private:
    CThemeLabels* Labels(int index) const;
    CDlgOverlayData& m_panel;
    std::mutex m_setsLock;  // the map itself; each set has its own lock
    std::map<const CThemeLabels*, std::unique_ptr<ThemeLabelPoiSet>> m_sets;
};

}  // namespace plugin
