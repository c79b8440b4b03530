// What the catalogue panel of the main control shares with the overlay-data
// panel: the label sets of the themes as the label pass reads and writes
// them, and the questions and edits the panel answers for a theme. The
// overlay-data panel implements the interface; the control holds it while
// the panel exists.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "CString.h"
#include "FileUtils.h"  // BOOL
#include "PluginApi.h"

namespace plugin {

// One label of a theme: where it stands, its height once shown, its squared
// planar distance from the camera (kept up to date by the position locator),
// its text and the point-of-interest id it is shown under.
struct ThemeLabelRecord {
    double x = 0.0;
    double y = 0.0;
    double z = -100000.0;
    double distance = 1e300;
    CString text;
    long id = 0;
};

// The label set of one theme. Every field is read and written under `lock`.
struct ThemeLabelPoiSet {
    std::mutex lock;
    bool shown = false;         // the theme is visible in a catalogue
    int labelSize = 10;         // the label dimension b
    uint32_t labelColour = 0xFFFFFF;  // COLORREF
    std::vector<ThemeLabelRecord> labels;
    std::set<long> shownPois;   // ids of the labels the viewers show now
};

// The overlay-data panel as the catalogue panel asks it.
class IOverlayThemePanel {
public:
    virtual ~IOverlayThemePanel() = default;
    // The index of the theme in the panel's list (case ignored), or -1.
    virtual int FindTheme(const char* theme) = 0;
    virtual int GetThemeKind(int index) = 0;  // 1 points, 2 arcs, 3 polygons
    virtual int GetThemeFlag(int index) = 0;  // 0 for map-service layers
    // The theme's label set, or null when it has none.
    virtual ThemeLabelPoiSet* GetThemeLabels(int index) = 0;
    // Told after a pass changed the set (its lock released): a panel that
    // keeps its labels elsewhere takes the shown state back.
    virtual void ThemeLabelsUpdated(int /*index*/) {}
    // The folder the overlay project is saved into when the host closes.
    virtual void SetFolderToSave(const CString& folder) = 0;
    virtual BOOL EditThemeLegend(const char* theme) = 0;
    virtual BOOL EditThemeLabels(const char* theme) = 0;
    virtual BOOL EditThemeIdentify(const char* theme) = 0;
    virtual BOOL EditThemeProperties(const char* theme, CString* title, CString* description) = 0;
    virtual BOOL SaveThemeLegend(const char* theme, const char* path) = 0;
    virtual BOOL LoadThemeLegend(const char* theme, const char* path) = 0;
    virtual BOOL SaveProject(const char* folder) = 0;
};

// The fields the legend-item dialog edits: colour (COLORREF), description,
// width and the style code as the dialog counts it (the catalogue's + 1).
struct LegendItemFields {
    uint32_t colour = 255;
    CString description;
    int width = 2;
    int style = 1;
    bool showLineStyle = false;
    bool showPointSymbol = false;
};

// Per speed class (0 very high .. 3 low): the distance factor and how many
// labels one pass may remove and add before it stops.
struct LabelBudget {
    int factor;
    int removals;
    int additions;
};
PLUGIN_API LabelBudget LabelBudgetForSpeedClass(int speedClass);

}  // namespace plugin
