/*
 * Keeps the list of overlay themes (shapefiles, drawings and web map services) and mirrors it in a
 * map control through text commands. A button finds the selected theme, an injected dialog
 * callback collects the user's choice, and the operation sends commands and updates the record in
 * m_themes. The callbacks are copied at construction, so SetOverlayDialogs must be called earlier.
 * Changes to the vector itself are made under m_themesLock, and each label set has a mutex of its
 * own. SaveProject and LoadProject carry the themes to and from a folder.
 */
#include "DlgOverlayData.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "DbfFile.h"
#include "HostedControls.h"
#include "OverlayIni.h"
#include "PathResolve.h"
#include "PluginResources.h"
#include "QzlText.h"
#include "ShapeFile.h"
#include "SortListCtrl.h"

namespace fs = std::filesystem;

namespace {

// Guards g_dialogs while SetOverlayDialogs replaces it or a constructor copies it.
std::mutex g_dialogsMutex;
COverlayDialogs g_dialogs;

CString Upper(const CString& s)
{
    std::string u = s.str();
    // The cast to unsigned char is needed because toupper has no defined result for negative
    // values, which a plain char above 127 can be.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return CString(u.c_str());
}

// Gives the extension in upper case without its dot, or an empty string. A dot counts only after
// the last separator: "maps/roads.shp" gives "SHP", while "maps.v2/roads" gives nothing.
CString Extension(const CString& path)
{
    const std::string& p = path.str();
    const size_t dot = p.find_last_of('.');
    const size_t slash = p.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return CString();
    return Upper(CString(p.substr(dot + 1).c_str()));
}

// Replaces the extension, or appends one when the file name has none. "maps/roads.shp" with "dbf"
// becomes "maps/roads.dbf", and "maps.v2/roads" becomes "maps.v2/roads.dbf", because the dot in
// the folder name is left alone.
CString WithExtension(const CString& path, const char* extension)
{
    std::string p = path.str();
    const size_t dot = p.find_last_of('.');
    const size_t slash = p.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
    return CString((p + "." + extension).c_str());
}

// The title number of "VECTOR_THEME_%ld", or -1.
long ThemeNumber(const std::string& title)
{
    static const std::string prefix = "VECTOR_THEME_";
    if (title.size() <= prefix.size() || title.compare(0, prefix.size(), prefix) != 0) return -1;
    char* end = nullptr;
    const long n = std::strtol(title.c_str() + prefix.size(), &end, 10);
    // Anything left after the digits rejects the title: "VECTOR_THEME_12" gives 12 and
    // "VECTOR_THEME_12b" gives -1. A number too big for a long comes back as LONG_MAX, which
    // LoadProject sorts with the unnumbered files.
    return *end || n < 0 ? -1 : n;
}

// A random 24-bit colour from three bytes of the C library's generator.
COLORREF RandomColour()
{
    const unsigned r = static_cast<unsigned>(std::rand()) & 0xFF;
    const unsigned g = static_cast<unsigned>(std::rand()) & 0xFF;
    const unsigned b = static_cast<unsigned>(std::rand()) & 0xFF;
    return r | (g << 8) | (b << 16);
}

// A saturated colour of the hue given in degrees (any value), at brightness
// v (0..1).
COLORREF HueColour(int hue, double v)
{
    constexpr double s = 0.85;
    // The double remainder brings negative hues into 0..359, so -30 becomes 330. The division then
    // gives the position on the colour wheel in sixths. Hue 90 at brightness 0.95 gives h = 1.5,
    // which is sector 1, with c = 0.8075, x = 0.40375 and m = 0.1425. The result is red 139, green
    // 242, blue 36.
    const double h = double(((hue % 360) + 360) % 360) / 60.0;
    const double c = v * s, x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0)), m = v - c;
    double rgb[3] = {0, 0, 0};
    const int sector = int(h);
    const int order[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
    // Each sector puts c, x and 0 on its channels.
    const double values[3] = {c, x, 0.0};
    for (int k = 0; k < 3; ++k) rgb[k] = values[order[sector][k]];
    // The largest channel is c + m, which equals v, so a brightness of at most 1 stays within 255.
    auto byte = [m](double t) { return static_cast<unsigned>(std::lround((t + m) * 255.0)) & 0xFF; };
    return byte(rgb[0]) | (byte(rgb[1]) << 8) | (byte(rgb[2]) << 16);
}

// The two ends of a unique-value legend: the map control blends its classes
// between them, so two random colours close to each other would give every
// value nearly the same shade. Opposite hues at different brightness keep
// even neighbouring classes apart.
void UniqueColourEnds(COLORREF& lo, COLORREF& hi)
{
    const int hue = std::rand() % 360;
    lo = HueColour(hue, 0.95);
    // The sum may pass 360, and HueColour wraps it: hue 300 has its opposite at 480, which is 120.
    hi = HueColour(hue + 180, 0.7);
}

struct ButtonDef {
    int id;
    const char* text;
};
// The ids tie three places together: the controlId property, the switch in the constructor and the
// lookups in UpdateButtons. The order here is the order of the buttons in the column.
constexpr ButtonDef kButtons[] = {
    {6120, "Aggiungi shapefile..."},  {6130, "Aggiungi servizio ZLD..."},
    {6129, "Aggiungi WMS..."},        {6128, "Proprietà..."},
    {6121, "Elimina"},                {6122, "Elimina tutti"},
    {6123, "Sposta in alto"},         {6124, "Sposta in basso"},
    {6125, "Crea una nuova legenda di visualizzazione..."},
    {6126, "Visualizzazione\nLabel..."}, {6127, "Impostazione\ndei Link"},
    {2, "Chiudi"},
};

// Finds a button by its controlId property. The result is null when there is none, so callers test
// it before use.
QPushButton* Button(const QWidget* dialog, int id)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->property("controlId").toInt() == id) return b;
    return nullptr;
}

}  // namespace

void SetOverlayDialogs(const COverlayDialogs& dialogs)
{
    std::lock_guard<std::mutex> lock(g_dialogsMutex);
    g_dialogs = dialogs;
}

CDlgOverlayData::CDlgOverlayData(plugin::CFotrix* mapControl, QWidget* parent)
    : CDialogSkinned(kTemplateId, parent), m_fotrix(mapControl)
{
    {
        std::lock_guard<std::mutex> lock(g_dialogsMutex);
        m_dialogs = g_dialogs;
    }
    // Seeds the generator behind the random legend colours, so that they differ from one run to
    // the next.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    setWindowTitle(QString::fromUtf8("Dati sovrapposti alla visualizzazione 3D..."));
    auto* layout = new QHBoxLayout(this);
    // The sortable list: its header sorts, its rows draw their grid.
    m_list = new CSortListCtrl(this);
    m_list->setProperty("controlId", 6119);
    m_list->SetDlgCtrlID(6119);
    m_list->setObjectName(QStringLiteral("6119"));
    m_list->InsertColumn(0, QString::fromUtf8("Fonte dati"), LVCFMT_LEFT, 300);
    m_list->InsertColumn(1, QString::fromUtf8("Tipo"), LVCFMT_LEFT, 100);
    m_list->EnableHeaderSort(true);
    m_list->SetItemDrawMode(true);
    m_list->SetSaveState(0);
    layout->addWidget(m_list, 1);
    setWindowIcon(plugin::LoadResourceIcon(317));
    auto* column = new QVBoxLayout;
    layout->addLayout(column);
    for (const ButtonDef& d : kButtons) {
        auto* b = new QPushButton(QString::fromUtf8(d.text), this);
        b->setProperty("controlId", d.id);
        column->addWidget(b);
        const int id = d.id;
        connect(b, &QPushButton::clicked, this, [this, id] {
            switch (id) {
            case 6120: OnAddShapefile(); break;
            case 6130: OnAddPortalService(); break;
            case 6129: OnAddMapService(); break;
            case 6128: OnProperties(); break;
            case 6121: OnDelete(); break;
            case 6122: OnDeleteAll(); break;
            case 6125: OnLegend(); break;
            case 6126: OnLabels(); break;
            case 6127: OnIdentify(); break;
            case 2: reject(); break;
            default: break;  // the move buttons do nothing
            }
        });
        // The move buttons are created like the others but stay hidden.
        if (id == 6123 || id == 6124) b->hide();
    }
    // The legend, label and delete buttons depend on the selected row, so their state is worked
    // out again at each change of selection.
    if (m_list->selectionModel())
        connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this] { OnLegend(); });
    FillList();
}

CDlgOverlayData::~CDlgOverlayData() = default;

bool CDlgOverlayData::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    // The two columns share the width as 75 and 24 percent, less 2 pixels each. A viewport of 400
    // gives 298 and 94, which leaves 8 pixels free. The floor of 100 keeps both widths positive
    // when the viewport is still very small.
    const int w = std::max(100, m_list->viewport()->width());
    m_list->SetColumnWidth(0, static_cast<int>(w * 0.75) - 2);
    m_list->SetColumnWidth(1, static_cast<int>(w * 0.24) - 2);
    FillList();
    return true;
}

// An empty optional stands for a command that could not be built. Nothing is sent then and the
// answer is false, the same answer as without a map control or for a command that returns zero.
// Callers that need to tell these apart test m_fotrix themselves.
bool CDlgOverlayData::Execute(const std::optional<CString>& text)
{
    if (!m_fotrix || !text) return false;
    return m_fotrix->QzLexecute(*text) != 0;
}

bool CDlgOverlayData::Execute(const CString& text)
{
    if (!m_fotrix) return false;
    return m_fotrix->QzLexecute(text) != 0;
}

CString CDlgOverlayData::Request(const std::optional<CString>& text)
{
    if (!m_fotrix || !text) return CString();
    return m_fotrix->QzLrequest(*text);
}

// The sense is inverted for use as a guard: it takes the result of a check and answers true when
// the caller must stop. The user is told only if a tell callback is set.
bool CDlgOverlayData::Refused(bool ok)
{
    if (ok) return false;
    if (m_dialogs.tell) m_dialogs.tell(kRefusedText);
    return true;
}

// The counter only moves forward between loads, so the name of a deleted theme, or of one whose
// addition failed, is not given out again. LoadProject sets it anew from the files it finds.
CString CDlgOverlayData::NewThemeName()
{
    CString name;
    name.Format("VECTOR_THEME_%ld", static_cast<long>(m_nNextTheme++));
    return name;
}

// Copies through the concrete class, since a copy made through the base would lose the colours and
// settings of the derived legend. Another legend type gives null, which EditThemeLegend checks
// before it restores the copy.
std::unique_ptr<CThemeLegend> CDlgOverlayData::CopyLegend(const CThemeLegend& legend)
{
    if (const auto* p = dynamic_cast<const CPointThemeLegend*>(&legend)) return std::make_unique<CPointThemeLegend>(*p);
    if (const auto* a = dynamic_cast<const CArcThemeLegend*>(&legend)) return std::make_unique<CArcThemeLegend>(*a);
    if (const auto* g = dynamic_cast<const CPolygonThemeLegend*>(&legend))
        return std::make_unique<CPolygonThemeLegend>(*g);
    return nullptr;
}

// Kind 3 makes a polygon legend, kind 2 an arc legend and any other value a point legend. The
// polygon class names its colours differently (the Fill fields), so it cannot share the lambda
// used for the other two.
std::unique_ptr<CThemeLegend> CDlgOverlayData::NewLegend(int kind) const
{
    if (kind == 3) {
        auto l = std::make_unique<CPolygonThemeLegend>();
        l->m_singleFillColour = RandomColour();
        UniqueColourEnds(l->m_uniqueFillColourMin, l->m_uniqueFillColourMax);
        l->m_rampFillColourMin = RandomColour();
        l->m_rampFillColourMax = RandomColour();
        return l;
    }
    auto fill = [](auto& l) {
        l.m_singleColour = RandomColour();
        UniqueColourEnds(l.m_uniqueColourMin, l.m_uniqueColourMax);
        l.m_rampColourMin = RandomColour();
        l.m_rampColourMax = RandomColour();
    };
    if (kind == 2) {
        auto l = std::make_unique<CArcThemeLegend>();
        fill(*l);
        return l;
    }
    auto l = std::make_unique<CPointThemeLegend>();
    fill(*l);
    return l;
}

// Reads the 100-byte shapefile header and answers 1 for points and multipoints, 2 for lines, 3 for
// polygons and 0 when the file is missing, too short, has another file code or holds some other
// type. The shapeType output is optional. It is zeroed first, and keeps the raw type even when
// that type maps to kind 0.
int CDlgOverlayData::GetShapeFeatureKind(const char* path, int* shapeType)
{
    if (shapeType) *shapeType = 0;
    std::ifstream in(vortana::ResolvePath(path), std::ios::binary);
    unsigned char h[100];
    if (!in || !in.read(reinterpret_cast<char*>(h), sizeof h)) return 0;
    // The header mixes byte orders: the file code is big-endian (00 00 27 0A is 9994), while the
    // shape type at offset 32 is little-endian (0D 00 00 00 is 13, a line type).
    const uint32_t code = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
    if (code != 9994) return 0;
    const int type = static_cast<int>(uint32_t(h[32]) | (uint32_t(h[33]) << 8) | (uint32_t(h[34]) << 16) |
                                      (uint32_t(h[35]) << 24));
    if (shapeType) *shapeType = type;
    switch (type) {
    case 1: case 8: case 9: case 11: case 18: case 20: case 21: case 28: return 1;
    case 3: case 10: case 13: case 23: return 2;
    case 5: case 15: case 19: case 25: return 3;
    default: return 0;
    }
}

CString CDlgOverlayData::ShapeTypeName(int t)
{
    // The plain names of the shape types: the Z and M forms read as their
    // plain kind.
    return GetShapeTypeName(static_cast<EnumShapeType>(t));
}

// The theme must be an element of m_themes, because its number is taken from its address. Callers
// therefore add to the vector first and pass the stored element, not the local record they moved
// from. Three themes 0, 1 and 2 inserted in turn end up as rows 2, 1, 0 from the top.
void CDlgOverlayData::InsertRow(const Theme& t)
{
    // New rows go on top; each row keeps its theme's number, so that a
    // header sort changes only the order shown.
    const int index = static_cast<int>(&t - m_themes.data());
    // rfind with position 0 can only match at the start, so this is a prefix test. Services are
    // listed by title and files by path.
    const bool service = t.source.str().rfind("http://", 0) == 0 || t.source.str().rfind("https://", 0) == 0;
    const int row = m_list->InsertItem(0, QString::fromUtf8(service ? t.title.c_str() : t.source.c_str()));
    m_list->SetItemText(row, 1, QString::fromUtf8(t.typeText.c_str()));
    m_list->SetItemData(row, static_cast<uint32_t>(index));
}

void CDlgOverlayData::FillList()
{
    if (!m_list) return;
    m_list->DeleteAllItems();
    for (const Theme& t : m_themes) InsertRow(t);
    UpdateButtons();
}

// The number stored in the row is right in any sort order. The arithmetic below it only covers a
// row the list does not have, and assumes the newest theme on top: with three themes, row 0 is
// theme 2. It can fall outside the vector, so SelectedTheme checks the range again.
int CDlgOverlayData::ThemeOfRow(int row) const
{
    if (m_list && row >= 0 && row < m_list->GetItemCount()) return static_cast<int>(m_list->GetItemData(row));
    return static_cast<int>(m_themes.size()) - 1 - row;
}

int CDlgOverlayData::RowOfTheme(int index) const
{
    if (m_list)
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (static_cast<int>(m_list->GetItemData(row)) == index) return row;
    return static_cast<int>(m_themes.size()) - 1 - index;
}

// Answers -1 when nothing is selected or the row leads to no theme, so callers need only test the
// sign.
int CDlgOverlayData::SelectedTheme() const
{
    if (!m_list || !m_list->selectionModel()) return -1;
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    const int index = ThemeOfRow(rows.front().row());
    return index >= 0 && index < static_cast<int>(m_themes.size()) ? index : -1;
}

void CDlgOverlayData::SelectTheme(int index)
{
    if (!m_list || index < 0 || index >= static_cast<int>(m_themes.size())) return;
    m_list->SelectOnly(RowOfTheme(index));
}

void CDlgOverlayData::UpdateButtons()
{
    const int index = SelectedTheme();
    const bool selected = index >= 0;
    // Legend, labels and links need a theme with a feature kind. Drawings and services are added
    // without one, so these three buttons stay disabled for them.
    const bool withKind = selected && m_themes[static_cast<size_t>(index)].kind != 0;
    for (int id : {6121, 6123, 6124, 6128})
        if (QPushButton* b = Button(this, id)) b->setEnabled(selected && id != 6123 && id != 6124);
    for (int id : {6125, 6126, 6127})
        if (QPushButton* b = Button(this, id)) b->setEnabled(withKind);
}

// Compares names without regard to case and answers the first match or -1. The Edit methods take a
// name rather than a number, because numbers shift when a theme is deleted.
int CDlgOverlayData::FindTheme(const CString& theme) const
{
    const CString u = Upper(theme);
    for (size_t i = 0; i < m_themes.size(); ++i)
        if (Upper(m_themes[i].name) == u) return static_cast<int>(i);
    return -1;
}

// The attribute names come from the .dbf file beside the theme's source: "roads.shp" leads to
// "roads.dbf". A bad index or an unreadable table gives an empty list, which the dialogs receive
// as it is.
std::vector<CString> CDlgOverlayData::ReadAttributes(int index) const
{
    std::vector<CString> names;
    if (index < 0 || index >= static_cast<int>(m_themes.size())) return names;
    const CString dbf = WithExtension(m_themes[static_cast<size_t>(index)].source, "dbf");
    CStringArray list;
    if (!DBF_GetFieldNames(vortana::ResolvePath(dbf.str()).c_str(), &list)) return names;
    for (int i = 0; i < list.GetSize(); ++i) names.push_back(list[i]);
    return names;
}

// --- adding and deleting -----------------------------------------------------------

bool CDlgOverlayData::AddShapefile(const OverlayShapefileChoice& c)
{
    // Every value of the addition is checked before anything is sent.
    if (Refused(qzl::BarSafe(c.path) && qzl::TitleSafe(c.title) && qzl::TitleSafe(c.description))) return false;
    // Qt stacks override cursors, so each way out from here on must restore exactly one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Theme t;
    t.source = c.path;
    t.title = c.title;
    t.description = c.description;
    t.name = NewThemeName();
    // The extension is already in upper case, so "roads.shp" and "ROADS.SHP" take the same branch.
    // The drawing branch sets no kind and no legend.
    const CString ext = Extension(c.path);
    if (ext == "DWG" || ext == "DXF") {
        t.typeText = ext == "DWG" ? "Dwg" : "Dxf";
        Execute(qzl::ThemeNewDrawing(t.name));
        Execute(qzl::ThemeShow(t.name, false));
        Execute(qzl::AutocadImport(c.path, t.name));
    } else if (ext == "SHP") {
        int shapeType = 0;
        t.kind = GetShapeFeatureKind(c.path, &shapeType);
        if (t.kind != 0) {
            t.typeText = ShapeTypeName(shapeType);
            t.legend = NewLegend(t.kind);
            Execute(qzl::ThemeNew(t.name, t.title, t.description));
            Execute(qzl::ThemeShow(t.name, false));
            // Without a map control Execute is false for every command. The test of m_fotrix keeps
            // that from being reported as an unreadable file, so the theme is still listed.
            if (m_fotrix && !Execute(qzl::OrbalOpen(t.name, c.path))) {
                // A file the map control cannot read leaves no empty theme
                // behind: the user is told and nothing is listed.
                Execute(qzl::ThemeDelete(t.name));
                QApplication::restoreOverrideCursor();
                if (m_dialogs.tell) {
                    CString text;
                    text.Format(kUnreadableShapefileText, c.path.c_str());
                    m_dialogs.tell(text);
                }
                return false;
            }
            if (m_fotrix) t.legend->Send(m_fotrix, t.name);
        }
    }
    // Any other extension: listed as a kind-0 theme without commands.
    if (c.convert && c.system != m_nTargetSystem) {
        // The notify window is switched off only around the conversion and comes back on before
        // the result is looked at, so a failed conversion does not leave it off.
        Execute(qzl::EnableNotifyWindow(false));
        Execute(qzl::ThemeCoords(t.name, c.system, m_nTargetSystem));
        const bool converted = Execute(qzl::OrbalCoordinateConversion(t.name, c.system, m_nTargetSystem));
        Execute(qzl::EnableNotifyWindow(true));
        // Only a theme with a feature kind is dropped for a failed conversion, and only when a map
        // control was there to do it.
        if (m_fotrix && t.kind != 0 && !converted) {
            // A theme left in a system the terrain is not in would lie
            // elsewhere: it is not added, and the user is told.
            Execute(qzl::ThemeDelete(t.name));
            QApplication::restoreOverrideCursor();
            if (m_dialogs.tell) {
                CString text;
                text.Format(kUnconvertibleShapefileText, c.path.c_str());
                m_dialogs.tell(text);
            }
            return false;
        }
    }
    {
        // push_back can move all the elements to new memory, hence the lock. The local record is
        // empty after the move, which is why the row is made from m_themes.back().
        std::lock_guard<std::mutex> lock(m_themesLock);
        m_themes.push_back(std::move(t));
    }
    if (m_list) InsertRow(m_themes.back());
    UpdateButtons();
    QApplication::restoreOverrideCursor();
    return true;
}

bool CDlgOverlayData::AddPortalService(const OverlayServiceChoice& c)
{
    if (Refused(qzl::TitleSafe(c.title) && qzl::BarSafe(c.url) && qzl::BarSafe(c.layers))) return false;
    Theme t;
    t.source = c.url;
    t.title = c.title;
    t.description = CString("Dravenna - ") + c.title;
    t.name = NewThemeName();
    Execute(qzl::ThemeNew(t.name, c.title, c.title));
    Execute(qzl::ThemeShow(t.name, false));
    // A service has no labels or links, so the two attribute fields carry its layers and styles
    // instead. SaveProject writes them under the same keys as those of a shapefile.
    t.labelAttribute = c.layers;
    t.linkAttribute = "default";
    t.typeText = "Servizio WMS";
    Execute(qzl::WmsConnectPortal(t.name, c.url, c.layers));
    {
        std::lock_guard<std::mutex> lock(m_themesLock);
        m_themes.push_back(std::move(t));
    }
    if (m_list) InsertRow(m_themes.back());
    UpdateButtons();
    return true;
}

bool CDlgOverlayData::AddMapService(const OverlayServiceChoice& c)
{
    // A missing address or layer list ends the call quietly, before the check that would tell the
    // user of a refusal.
    if (c.url.IsEmpty() || c.layers.IsEmpty()) return false;
    if (Refused(qzl::TitleSafe(c.title) && qzl::TitleSafe(c.description) && qzl::BarSafe(c.url) &&
                qzl::BarSafe(c.layers) && qzl::BarSafe(c.styles)))
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Theme t;
    t.source = c.url;
    t.title = c.title;
    t.description = c.description;
    t.name = NewThemeName();
    Execute(qzl::ThemeNew(t.name, c.title, c.description));
    Execute(qzl::ThemeShow(t.name, false));
    t.labelAttribute = c.layers;
    t.linkAttribute = c.styles;
    t.typeText = "Servizio WMS";
    Execute(qzl::WmsConnect(t.name, c.url, c.layers, c.styles));
    {
        std::lock_guard<std::mutex> lock(m_themesLock);
        m_themes.push_back(std::move(t));
    }
    if (m_list) InsertRow(m_themes.back());
    UpdateButtons();
    QApplication::restoreOverrideCursor();
    return true;
}

// The order matters: the command needs the theme's name and the marker removal needs its label
// set, and both are gone after the erase.
void CDlgOverlayData::DeleteTheme(int index)
{
    if (index < 0 || index >= static_cast<int>(m_themes.size())) return;
    Execute(qzl::ThemeDelete(m_themes[static_cast<size_t>(index)].name));
    // The theme's labels leave the viewers with it: nothing else would ever
    // remove the markers of a theme that no longer exists.
    if (CThemeLabels* labels = m_themes[static_cast<size_t>(index)].labels.get()) {
        // This lock ends with its block, before the erase below destroys the set that owns the
        // mutex.
        std::lock_guard<std::mutex> lock(labels->Mutex());
        if (m_removeLabelPois) m_removeLabelPois(*labels);
    }
    {
        std::lock_guard<std::mutex> lock(m_themesLock);
        m_themes.erase(m_themes.begin() + index);
    }
    // The rows after it hold shifted theme numbers: the list is made again.
    FillList();
}

// Tells the map control about each theme and removes its markers before the vector is cleared.
// Each label lock is released within its own turn of the loop, so no mutex is held when the sets
// are destroyed.
void CDlgOverlayData::DeleteAllThemes()
{
    for (const Theme& t : m_themes) {
        Execute(qzl::ThemeDelete(t.name));
        if (t.labels) {
            std::lock_guard<std::mutex> lock(t.labels->Mutex());
            if (m_removeLabelPois) m_removeLabelPois(*t.labels);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_themesLock);
        m_themes.clear();
    }
    FillList();
}

void CDlgOverlayData::OnAddShapefile()
{
    OverlayShapefileChoice c;
    // The callback fills the choice and answers false when the user cancels. An unset callback
    // counts as a cancel, and the other handlers follow the same rule.
    if (m_dialogs.addShapefile && m_dialogs.addShapefile(c)) AddShapefile(c);
}

void CDlgOverlayData::OnAddPortalService()
{
    OverlayServiceChoice c;
    if (m_dialogs.portalService && m_dialogs.portalService(c)) AddPortalService(c);
}

void CDlgOverlayData::OnAddMapService()
{
    OverlayServiceChoice c;
    if (m_dialogs.mapService && m_dialogs.mapService(c)) AddMapService(c);
}

void CDlgOverlayData::OnProperties()
{
    const int i = SelectedTheme();
    if (i >= 0) EditThemeProperties(m_themes[static_cast<size_t>(i)].name);
}

void CDlgOverlayData::OnDelete()
{
    const int i = SelectedTheme();
    if (i < 0) return;
    CString q;
    q.Format("Confermi eliminazione del layer %s?", m_themes[static_cast<size_t>(i)].title.c_str());
    // Without an ask callback there is no confirmation, so nothing is deleted.
    if (m_dialogs.ask && m_dialogs.ask(q)) DeleteTheme(i);
}

void CDlgOverlayData::OnDeleteAll()
{
    if (m_themes.empty()) return;
    if (!m_dialogs.ask || !m_dialogs.ask("Confermi eliminazione di tutti i layer?")) return;
    DeleteAllThemes();
}

void CDlgOverlayData::OnLegend()
{
    const int i = SelectedTheme();
    if (i >= 0) EditThemeLegend(m_themes[static_cast<size_t>(i)].name);
}

void CDlgOverlayData::OnLabels()
{
    const int i = SelectedTheme();
    if (i >= 0) EditThemeLabels(m_themes[static_cast<size_t>(i)].name);
}

void CDlgOverlayData::OnIdentify()
{
    const int i = SelectedTheme();
    if (i >= 0) EditThemeIdentify(m_themes[static_cast<size_t>(i)].name);
}

// --- operations ------------------------------------------------------------------

BOOL CDlgOverlayData::EditThemeLegend(const CString& theme)
{
    // The answer is FALSE only for an unknown theme. A cancelled dialog, a theme without a kind
    // and a legend the map control refused all answer TRUE, so TRUE does not mean that the legend
    // changed.
    const int i = FindTheme(theme);
    if (i < 0) return FALSE;
    Theme& t = m_themes[static_cast<size_t>(i)];
    if (t.kind == 0 || !t.legend) return TRUE;
    const std::vector<CString> attributes = ReadAttributes(i);
    // The record as it was, for a choice the map control cannot be given.
    std::unique_ptr<CThemeLegend> before = CopyLegend(*t.legend);
    // The dialog edits the theme's own legend in place, which is why the copy has to be taken
    // before it opens.
    if (m_dialogs.legend && m_dialogs.legend(*t.legend, attributes)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool sent = t.legend->Send(m_fotrix, t.name) != 0;
        QApplication::restoreOverrideCursor();
        if (!sent) {
            // Nothing was sent: the theme keeps the legend it is drawn with.
            if (before) t.legend = std::move(before);
            if (m_dialogs.tell) m_dialogs.tell(kLegendAttributeRefusedText);
        }
    }
    return TRUE;
}

// A legend file command for a vector theme (kinds 1-3); other kinds have no
// legend file and succeed with nothing sent.
BOOL CDlgOverlayData::SendLegendFileCommand(const CString& theme, const CString& path,
                                            qzl::Text (*command)(const CString&, const CString&, int))
{
    const int i = FindTheme(theme);
    if (i < 0) return FALSE;
    const Theme& t = m_themes[static_cast<size_t>(i)];
    // The command counts feature kinds from 0, so kinds 1, 2 and 3 are sent as 0, 1 and 2. The
    // comparison of function pointers picks out loading, the one case whose failure is reported to
    // the user.
    if (t.kind >= 1 && t.kind <= 3 && !Execute(command(t.name, path, t.kind - 1)) &&
        command == &qzl::ThemeLoadLegend && m_dialogs.tell) {
        // The map control takes a legend file whole or not at all; the theme
        // keeps the legend it is drawn with.
        m_dialogs.tell(kLegendFileRefusedText);
    }
    return TRUE;
}

BOOL CDlgOverlayData::SaveThemeLegend(const CString& theme, const CString& path)
{
    return SendLegendFileCommand(theme, path, &qzl::ThemeSaveLegend);
}

BOOL CDlgOverlayData::LoadThemeLegend(const CString& theme, const CString& path)
{
    return SendLegendFileCommand(theme, path, &qzl::ThemeLoadLegend);
}

BOOL CDlgOverlayData::EditThemeProperties(const CString& theme, CString* title, CString* description)
{
    const int i = FindTheme(theme);
    if (i < 0) return FALSE;
    Theme& t = m_themes[static_cast<size_t>(i)];
    // The dialog works on copies, so a cancel or a refused text leaves the record untouched.
    CString newTitle = t.title, newDescription = t.description;
    if (!m_dialogs.properties || !m_dialogs.properties(newTitle, newDescription)) return FALSE;
    // The command is built before the record changes: an empty result means that the new texts
    // cannot be sent. The optional outputs are written only after this check.
    const auto text = qzl::ThemeSetDescription(t.name, newTitle, newDescription);
    if (Refused(text.has_value())) return FALSE;
    t.title = newTitle;
    t.description = newDescription;
    if (title) *title = newTitle;
    if (description) *description = newDescription;
    Execute(text);
    return TRUE;
}

// Asks the map control for the attribute's values and turns them into labels, keeping the ids of
// all sets apart. If the next free id is 100, a first answer of 5 labels takes 100 to 104. A later
// answer of 3 stays in that range, while one of 8 moves the set to 105 to 112 and makes 113 the
// next free id.
void CDlgOverlayData::Relabel(Theme& t)
{
    const CString answer = Request(qzl::AttributeRange(t.kind == 2 ? 2 : t.kind == 3 ? 3 : 1, t.name,
                                                       t.labelAttribute));
    const size_t count = qzl::ParseAttributeRange(answer.str()).size();
    if (!t.labels) {
        {
            // The lock covers only the moment the set appears in the theme. LoadProject and
            // EditThemeLabels must not hold m_themesLock when they call Relabel, because a
            // std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> themesLock(m_themesLock);
            t.labels = std::make_unique<CThemeLabels>(m_nNextLabelId);
        }
        std::lock_guard<std::mutex> lock(t.labels->Mutex());
        t.labels->Fill(answer.str());
        t.labels->m_nIdRange = static_cast<int>(count);
        m_nNextLabelId += static_cast<int>(count);
        return;
    }
    std::lock_guard<std::mutex> lock(t.labels->Mutex());
    if (static_cast<int>(count) > t.labels->m_nIdRange) {
        // More labels than the set's ids: a fresh range after every other set's.
        t.labels->m_nFirstId = m_nNextLabelId;
        t.labels->m_nIdRange = static_cast<int>(count);
        m_nNextLabelId += static_cast<int>(count);
    }
    t.labels->Fill(answer.str());
}

// An empty label attribute means that labels are off, so the attribute doubles as the switch.
// FALSE covers an unknown theme, a cancel and an attribute that cannot be sent, and in those cases
// the labels are unchanged.
BOOL CDlgOverlayData::EditThemeLabels(const CString& theme)
{
    const int i = FindTheme(theme);
    if (i < 0) return FALSE;
    Theme& t = m_themes[static_cast<size_t>(i)];
    OverlayLabelChoice choice;
    choice.on = !t.labelAttribute.IsEmpty();
    choice.attribute = t.labelAttribute;
    if (t.labels) {
        // The lock is held just long enough to copy the two values, not while the dialog is open,
        // so other users of the set do not wait for the user.
        std::lock_guard<std::mutex> lock(t.labels->Mutex());
        choice.colour = t.labels->m_colour;
        choice.dimension = t.labels->m_nDimension;
    }
    if (!m_dialogs.labels || !m_dialogs.labels(ReadAttributes(i), choice)) return FALSE;
    // An attribute the range request cannot carry: the labels stay as they are.
    if (choice.on && !qzl::BarSafe(choice.attribute)) {
        if (m_dialogs.tell) m_dialogs.tell(kLabelAttributeRefusedText);
        return FALSE;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    t.labelAttribute = choice.on ? choice.attribute : CString();
    if (t.labels) {
        std::lock_guard<std::mutex> lock(t.labels->Mutex());
        // The markers go while the set still lists them, and the lists are cleared after that. The
        // set itself stays, so that Relabel can use its range of ids again.
        if (m_removeLabelPois) m_removeLabelPois(*t.labels);
        t.labels->m_labels.clear();
        t.labels->m_shown.clear();
    }
    if (!t.labelAttribute.IsEmpty() && m_fotrix) {
        Relabel(t);
        // Relabel locks the same mutex, so it has to finish before this lock is taken. It also
        // leaves a set in place, which makes the access to t.labels valid here.
        std::lock_guard<std::mutex> lock(t.labels->Mutex());
        t.labels->m_colour = choice.colour;
        t.labels->m_nDimension = choice.dimension;
    }
    QApplication::restoreOverrideCursor();
    return TRUE;
}

BOOL CDlgOverlayData::EditThemeIdentify(const CString& theme)
{
    const int i = FindTheme(theme);
    if (i < 0) return FALSE;
    Theme& t = m_themes[static_cast<size_t>(i)];
    OverlayIdentifyChoice choice;
    choice.openDocument = !t.linkAttribute.IsEmpty();
    choice.attribute = t.linkAttribute;
    choice.folder = t.linkFolder;
    if (!m_dialogs.identify || !m_dialogs.identify(ReadAttributes(i), choice)) return FALSE;
    // As with labels, an empty attribute means that the link is off. Only the record changes here
    // and no command is sent; SaveProject later writes both values.
    t.linkAttribute = choice.openDocument ? choice.attribute : CString();
    t.linkFolder = choice.folder;
    return TRUE;
}

// Both outputs are required and are set to zero first, so an unknown id gives FALSE and the point
// (0, 0). Sets that are not active are passed over.
BOOL CDlgOverlayData::GetLabelPosition(int id, double* x, double* y)
{
    *x = 0;
    *y = 0;
    for (Theme& t : m_themes) {
        if (!t.labels) continue;
        std::lock_guard<std::mutex> lock(t.labels->Mutex());
        if (!t.labels->m_bActive) continue;
        // Labels are first looked for at their original place: with a first id of 100, id 103
        // should be at index 3. The stored id is compared as well, because after a reordering
        // another label may be there.
        const long offset = static_cast<long>(id) - t.labels->m_nFirstId;
        if (offset >= 0 && offset < static_cast<long>(t.labels->m_labels.size()) &&
            t.labels->m_labels[static_cast<size_t>(offset)].m_nId == id) {
            *x = t.labels->m_labels[static_cast<size_t>(offset)].m_dX;
            *y = t.labels->m_labels[static_cast<size_t>(offset)].m_dY;
            return TRUE;
        }
        // The locator keeps the set ordered by distance: search it.
        for (const CThemeLabel& l : t.labels->m_labels)
            if (l.m_nId == id) {
                *x = l.m_dX;
                *y = l.m_dY;
                return TRUE;
            }
    }
    return FALSE;
}

// --- the overlay project folder ----------------------------------------------------------

BOOL CDlgOverlayData::SaveProject(const CString& folder)
{
    const fs::path dir = vortana::ResolvePath(folder.str());
    std::error_code ec;
    // The error_code forms do not throw. The second is_directory call decides the outcome,
    // whatever creating the folder reported.
    if (!fs::is_directory(dir, ec)) fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return FALSE;

    const fs::path qzp = dir / "vector.qzp";
    if (m_fotrix) {
        const CString name = m_fotrix->QzLrequest(qzl::ProjectName());
        // A project the map control already has under this path, compared without regard to case,
        // is saved in place. Any other name needs a save under the new path.
        if (Upper(name) != Upper(CString(qzp.c_str()))) Execute(qzl::ProjectSaveAs(CString(qzp.c_str())));
        else Execute(qzl::ProjectSave());
    }

    // Each file is written beside its target and renamed over it; the files
    // of themes no longer listed go only once every write succeeded, so a
    // failed save leaves the previous project whole.
    std::set<std::string> written;
    bool ok = true;
    for (const Theme& t : m_themes) {
        if (t.legend) {
            const fs::path leg = dir / (t.name.str() + ".leg");
            // Once ok is false the && skips the remaining writes.
            ok = ok && t.legend->Write(leg.c_str());
            written.insert(leg.filename().string());
        }
        COverlayIni ini;
        ini.SetText("Path", t.source);
        ini.SetInt("FeatureType", t.kind);
        ini.SetText("Title", t.title);
        ini.SetText("Description", t.description);
        ini.SetText("LabelAttrib", t.labelAttribute);
        ini.SetText("LinkAttrib", t.linkAttribute);
        ini.SetText("LinkSearch", t.linkFolder);
        // These values are written for a theme that has no label set: size 30 and white.
        int dimension = 30;
        COLORREF colour = 16777215;
        if (t.labels) {
            std::lock_guard<std::mutex> lock(t.labels->Mutex());
            dimension = t.labels->m_nDimension;
            colour = t.labels->m_colour;
        }
        ini.SetInt("LabelDimension", dimension);
        ini.SetInt("LabelColor", colour);
        // The file is named after the theme, and LoadProject takes the theme's name back from it.
        const fs::path lay = dir / (t.name.str() + ".lay");
        ok = ok && ini.Save(lay.string(), "Layer");
        written.insert(lay.filename().string());
        if (!ok) break;
    }
    if (!ok) return FALSE;
    // Without this step a deleted theme would return at the next load, because LoadProject reads
    // every .lay file in the folder. Files with other extensions are not touched.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string ext = Upper(CString(entry.path().extension().c_str())).str();
        if ((ext == ".LAY" || ext == ".LEG") && !written.count(entry.path().filename().string()))
            fs::remove(entry.path(), ec);
    }
    // SaveCurrentProject passes this very member as the folder, so the parameter must not be read
    // after this point. A failed save returns earlier and keeps the folder, so the save can be
    // tried again.
    m_strFolderToSave.Empty();
    return TRUE;
}

void CDlgOverlayData::SaveCurrentProject()
{
    if (!m_strFolderToSave.IsEmpty()) SaveProject(m_strFolderToSave);
}

// Replaces the whole list with the themes of a folder and answers 0 in every case. The .lay files
// decide which themes exist, so a folder without vector.qzp is still read.
int CDlgOverlayData::LoadProject(const CString& folder)
{
    // The locator pauses for the whole load (it would order sets of the
    // old list, then of a half-built one).
    struct Loading {
        std::atomic<int>& n;
        // The counter goes down again on every way out of the function, and as a count it also
        // allows for loads that overlap.
        explicit Loading(std::atomic<int>& counter) : n(counter) { n.fetch_add(1); }
        ~Loading() { n.fetch_sub(1); }
    } loading(m_loading);
    {
        std::lock_guard<std::mutex> lock(m_themesLock);
        m_themes.clear();
    }
    const fs::path dir = vortana::ResolvePath(folder.str());
    const fs::path qzp = dir / "vector.qzp";
    std::error_code ec;
    if (m_fotrix) {
        Execute(qzl::ProjectSetModifiedOff());
        m_fotrix->VelkNewProject();
        Execute(qzl::ProjectSetAdvancedOn());
        if (fs::is_regular_file(qzp, ec)) {
            m_fotrix->VelkLoadProject(qzp.c_str());
            Execute(qzl::ProjectSetAdvancedOn());
        }
    }
    // The .lay files by theme number; others after them, by name.
    std::vector<std::pair<long, fs::path>> files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (Upper(CString(entry.path().extension().c_str())) != ".LAY") continue;
        long n = ThemeNumber(entry.path().stem().string());
        files.emplace_back(n < 0 ? LONG_MAX : n, entry.path());
    }
    // Sorting by number puts theme 2 before theme 10, which a sort by name would not. LONG_MAX
    // sends the unnumbered files to the end, where the path decides their order.
    std::sort(files.begin(), files.end());
    m_nNextTheme = 1;
    // New themes continue after the highest number found: files 1 and 4 make the next one 5, and
    // the gap is not filled.
    for (const auto& [n, path] : files)
        if (n != LONG_MAX && n + 1 > m_nNextTheme) m_nNextTheme = static_cast<int>(n + 1);

    for (const auto& [n, path] : files) {
        COverlayIni ini;
        ini.Load(path.string(), "Layer");
        Theme t;
        t.name = path.stem().c_str();
        t.source = ini.GetText("Path");
        t.kind = ini.GetInt("FeatureType", 0);
        t.title = ini.GetText("Title");
        t.description = ini.GetText("Description");
        t.labelAttribute = ini.GetText("LabelAttrib");
        t.linkAttribute = ini.GetText("LinkAttrib");
        t.linkFolder = ini.GetText("LinkSearch");
        // The type text is not stored in the .lay file, so it is worked out again from the source.
        // If a shapefile can no longer be read, the text stays empty while the kind still comes
        // from the .lay file.
        const CString ext = Extension(t.source);
        if (t.source.str().rfind("http", 0) == 0) t.typeText = "Servizio WMS";
        else if (ext == "DWG") t.typeText = "Dwg";
        else if (ext == "DXF") t.typeText = "Dxf";
        else if (ext == "SHP") {
            int shapeType = 0;
            if (GetShapeFeatureKind(t.source, &shapeType)) t.typeText = ShapeTypeName(shapeType);
        }
        Execute(qzl::ThemeShow(t.name, false));
        // Only the attribute, size and colour of labels are saved, so the labels themselves are
        // requested anew. The kind test keeps out services, whose label attribute holds their
        // layers.
        if (t.kind != 0 && !t.labelAttribute.IsEmpty() && m_fotrix) {
            Relabel(t);
            std::lock_guard<std::mutex> lock(t.labels->Mutex());
            t.labels->m_nDimension = ini.GetInt("LabelDimension", 0);
            t.labels->m_colour = static_cast<COLORREF>(ini.GetInt("LabelColor", 0));
        }
        // The legend class must fit the kind before Read fills it. Kind 0 gets a point legend here
        // too, but EditThemeLegend returns before using it. The casts give the three branches one
        // common type.
        t.legend = t.kind == 2 ? std::unique_ptr<CThemeLegend>(std::make_unique<CArcThemeLegend>())
                   : t.kind == 3 ? std::unique_ptr<CThemeLegend>(std::make_unique<CPolygonThemeLegend>())
                                 : std::unique_ptr<CThemeLegend>(std::make_unique<CPointThemeLegend>());
        t.legend->Read((dir / (t.name.str() + ".leg")).c_str());
        // Taken only now, because Relabel above locks m_themesLock itself when it makes a label
        // set.
        std::lock_guard<std::mutex> lock(m_themesLock);
        m_themes.push_back(std::move(t));
    }
    FillList();
    return 0;
}
