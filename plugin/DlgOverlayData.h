// The overlay-data panel: the vector themes and map-service layers laid over
// the 3D views. It keeps one entry per theme in parallel lists, drives the
// hidden map control through QzL texts, saves and loads all of it as an
// overlay project folder and answers the main control's questions about
// themes and labels. The theme dialogs it opens are reached through hooks
// (COverlayDialogs) so that the dialogs' library can install them and tests
// can answer for the user.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "CString.h"
#include "DialogSkinned.h"
#include "FileUtils.h"  // BOOL
#include "PluginApi.h"
#include "ThemeLabels.h"
#include "ui/ThemeLegend.h"

namespace plugin {
class CFotrix;
}
class CSortListCtrl;
class QPushButton;

// What the add-shapefile dialog answers.
struct OverlayShapefileChoice {
    CString path, title, description;
    bool convert = false;
    long system = 5;
};
// What the map-service dialogs answer (the portal's gives title, address
// and layer only).
struct OverlayServiceChoice {
    CString url, layers, styles, title, description;
};
struct OverlayLabelChoice {
    bool on = false;
    CString attribute;
    COLORREF colour = 16777215;
    int dimension = 10;
};
struct OverlayIdentifyChoice {
    bool openDocument = false;  // "Apri il collegamento ad un documento ..."
    CString attribute;
    CString folder;
};

// The dialogs of the panel; each answers true for OK. An empty hook answers
// false (cancelled), the question hook "no".
struct PLUGIN_API COverlayDialogs {
    std::function<bool(OverlayShapefileChoice&)> addShapefile;
    std::function<bool(OverlayServiceChoice&)> portalService;
    std::function<bool(OverlayServiceChoice&)> mapService;
    // Edits the record (written only on OK) with the theme's attribute names.
    std::function<bool(CThemeLegend&, const std::vector<CString>&)> legend;
    std::function<bool(CString& title, CString& description)> properties;
    std::function<bool(const std::vector<CString>&, OverlayLabelChoice&)> labels;
    std::function<bool(const std::vector<CString>&, OverlayIdentifyChoice&)> identify;
    std::function<bool(const CString& question)> ask;
    std::function<void(const CString& message)> tell;
};
// The hooks every panel made afterwards starts with.
PLUGIN_API void SetOverlayDialogs(const COverlayDialogs& dialogs);

class PLUGIN_API CDlgOverlayData : public CDialogSkinned {
public:
    static constexpr int kTemplateId = 6107;
    static constexpr int kFirstLabelId = 2000000;
    // Told when a barred value holds "|" or a title or description holds "#":
    // such a text could not be read back by the map control.
    static constexpr const char* kRefusedText =
        "Il nome, il titolo o la descrizione contengono un carattere non ammesso (\"|\" oppure \"#\"): "
        "il layer non è stato aggiunto.";
    // Told when the attribute chosen for a legend or for the labels holds
    // "|": the map control could not read the request.
    static constexpr const char* kLegendAttributeRefusedText =
        "Il nome dell'attributo contiene un carattere non ammesso (\"|\"): la legenda non è stata applicata.";
    // Told when the map control cannot read an added shapefile (%s: its path).
    static constexpr const char* kUnreadableShapefileText =
        "Il file %s non può essere letto: il layer non è stato aggiunto.";
    // Told when an added shapefile's coordinates cannot be converted into the
    // terrain's system (%s: its path).
    static constexpr const char* kUnconvertibleShapefileText =
        "Le coordinate del file %s non possono essere convertite: il layer non è stato aggiunto.";
    // Told when a legend file is refused (not a legend of the theme's kind, or
    // naming a symbol or a line style that does not exist).
    static constexpr const char* kLegendFileRefusedText =
        "Il file di legenda non è valido per questo layer: la legenda non è stata caricata.";
    static constexpr const char* kLabelAttributeRefusedText =
        "Il nome dell'attributo contiene un carattere non ammesso (\"|\"): le label non sono state create.";

    explicit CDlgOverlayData(plugin::CFotrix* mapControl, QWidget* parent = nullptr);
    ~CDlgOverlayData() override;

    bool OnInitDialog() override;

    // --- operations of the main control (theme names without regard to case)
    int LoadProject(const CString& folder);
    BOOL SaveProject(const CString& folder);
    void SaveCurrentProject();
    BOOL EditThemeLegend(const CString& theme);
    BOOL SaveThemeLegend(const CString& theme, const CString& path);
    BOOL LoadThemeLegend(const CString& theme, const CString& path);
    BOOL EditThemeProperties(const CString& theme, CString* title = nullptr, CString* description = nullptr);
    BOOL EditThemeLabels(const CString& theme);
    BOOL EditThemeIdentify(const CString& theme);
    // Searches the active label sets, each under its lock.
    BOOL GetLabelPosition(int id, double* x, double* y);

    // --- the dialog's commands (also reachable without showing it)
    void OnAddShapefile();      // 6120
    void OnAddPortalService();  // 6130
    void OnAddMapService();     // 6129
    void OnProperties();        // 6128
    void OnDelete();            // 6121
    void OnDeleteAll();         // 6122
    void OnLegend();            // 6125, and a double click on 6119
    void OnLabels();            // 6126
    void OnIdentify();          // 6127
    void UpdateButtons();

    // Adding without the dialogs: false (nothing added, the user told) when a
    // value is refused.
    bool AddShapefile(const OverlayShapefileChoice& choice);
    bool AddPortalService(const OverlayServiceChoice& choice);
    bool AddMapService(const OverlayServiceChoice& choice);
    void DeleteTheme(int index);
    void DeleteAllThemes();

    // The theme shown in a row of the list (newest on top), and back.
    int ThemeOfRow(int row) const;
    int RowOfTheme(int index) const;
    int SelectedTheme() const;
    void SelectTheme(int index);
    int FindTheme(const CString& theme) const;
    BOOL SendLegendFileCommand(const CString& theme, const CString& path,
                               std::optional<CString> (*command)(const CString&, const CString&, int));
    // Field names of the theme's table ("dbf" beside the source).
    std::vector<CString> ReadAttributes(int index) const;

    void SetDialogs(const COverlayDialogs& dialogs) { m_dialogs = dialogs; }
    // Whether any dialog hook is set (an empty set answers every dialog as
    // cancelled).
    bool HasDialogs() const
    {
        const COverlayDialogs& d = m_dialogs;
        return d.addShapefile || d.portalService || d.mapService || d.legend || d.properties || d.labels ||
               d.identify || d.ask || d.tell;
    }
    // Removes a label set's points of interest from both viewers (the main
    // control's part); called with the set's lock held.
    std::function<void(CThemeLabels&)> m_removeLabelPois;

    // --- the parallel lists, one entry per theme in the order added
    struct Theme {
        CString source;
        CString name;
        int kind = 0;  // 0 other, 1 point, 2 arc, 3 polygon
        std::unique_ptr<CThemeLegend> legend;
        CString title;
        CString description;
        std::unique_ptr<CThemeLabels> labels;
        CString labelAttribute;
        CString linkAttribute;
        CString linkFolder;
        CString typeText;  // column "Tipo"
    };
    const std::vector<Theme>& Themes() const { return m_themes; }
    // The theme list changes only on the window thread, and only with this
    // lock held (entries added or removed, a label set created); the
    // locator's thread reads the list and its label sets with it held
    // (then each set's own lock). The window thread's own reads need no lock.
    std::mutex& ThemesLock() const { return m_themesLock; }
    // True while a project loads: the locator leaves the sets alone until
    // the new list is complete.
    bool Loading() const { return m_loading.load() != 0; }
    int m_nNextTheme = 1;
    int m_nNextLabelId = kFirstLabelId;
    int m_nTargetSystem = 5;
    CString m_strFolderToSave;

    // The kind of a shapefile by its header's shape type (0 when the file
    // does not read or is no shapefile), the type in *shapeType.
    static int GetShapeFeatureKind(const char* path, int* shapeType = nullptr);
    static CString ShapeTypeName(int shapeType);
    CSortListCtrl* List() const { return m_list; }

private:
    CString NewThemeName();
    std::unique_ptr<CThemeLegend> NewLegend(int kind) const;
    // A copy of a legend record of its own kind (null for the bare base).
    static std::unique_ptr<CThemeLegend> CopyLegend(const CThemeLegend& legend);
    void InsertRow(const Theme& t);
    void FillList();
    // Fills (and creates when missing) the theme's label set from the map
    // control's answer; ids as the relabelling rule gives them.
    void Relabel(Theme& t);
    bool Refused(bool ok);
    bool Execute(const std::optional<CString>& text);
    bool Execute(const CString& text);
    CString Request(const std::optional<CString>& text);

    plugin::CFotrix* m_fotrix;
    COverlayDialogs m_dialogs;
    std::vector<Theme> m_themes;
    mutable std::mutex m_themesLock;
    std::atomic<int> m_loading{0};
    CSortListCtrl* m_list = nullptr;
};
