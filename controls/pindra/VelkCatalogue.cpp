// The vector-project catalogue: the base models of the 3D view and the
// themes of the project held by the hidden map control, with one item per
// legend class carrying the class symbol. The map control is spoken to only
// through QzL texts.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "DibImage.h"
#include "FileUtils.h"
#include "PindraCtrl.h"

namespace {

namespace qzl = pindra_qzl;

// More than any project holds: a reply that claims more is not believed.
constexpr long kMaxThemes = 100000;
// Bounds the class loop of one theme, where each round saves a symbol, loads it and adds a tree
// item.
constexpr long kMaxClasses = 10000;

// Cuts at line feeds and gives at least one line: an empty text yields a single empty one, so
// callers may read element 0 unchecked. A final line feed adds an empty last line.
std::vector<CString> LinesOf(const CString& text)
{
    std::vector<CString> lines;
    size_t pos = 0;
    const std::string& s = text.str();
    for (;;) {
        const size_t e = s.find('\n', pos);
        lines.emplace_back(s.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    return lines;
}

// Takes the leading decimal number and ignores what follows it. A text without one gives 0, so an
// empty reply counts as no themes, no elements or no classes.
long NumberOf(const CString& text) { return std::strtol(text.c_str(), nullptr, 10); }

// The error code form does not throw, so a file that is already gone is no error.
void RemoveFile(const CString& path)
{
    std::error_code ec;
    std::filesystem::remove(path.str(), ec);
}

// The legend's theme name: the text between the descriptor's two bars.
CString ThemeOfDescriptor(const CString& descriptor)
{
    // "|Roads|2" has its second bar at 6 and gives "Roads". Without a leading bar, or without a
    // second one, the name is empty.
    const std::string& s = descriptor.str();
    if (s.empty() || s[0] != '|') return CString();
    const size_t end = s.find('|', 1);
    return end == std::string::npos ? CString() : CString(s.substr(1, end - 1));
}

// Red goes in the low byte, so Rgb(0, 120, 215) is 0xD77800. The parts are not masked here;
// callers must keep each within 0 to 255.
constexpr PINDRA_COLORREF Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

}  // namespace

// A top byte of 0x80 marks a system colour whose low byte indexes the table: 0x80000005 gives
// entry 5, white. The order of the entries therefore matters. An index past the end gives black.
PINDRA_COLORREF TranslateOleColor(PINDRA_COLORREF color)
{
    // The classic defaults of the system colours an OLE colour may name.
    static const PINDRA_COLORREF system[] = {
        Rgb(200, 200, 200), Rgb(0, 0, 0),       Rgb(153, 180, 209), Rgb(191, 205, 219), Rgb(240, 240, 240),
        Rgb(255, 255, 255), Rgb(100, 100, 100), Rgb(0, 0, 0),       Rgb(0, 0, 0),       Rgb(0, 0, 0),
        Rgb(180, 180, 180), Rgb(244, 247, 252), Rgb(171, 171, 171), Rgb(0, 120, 215),   Rgb(255, 255, 255),
        Rgb(240, 240, 240), Rgb(160, 160, 160), Rgb(109, 109, 109), Rgb(0, 0, 0),       Rgb(0, 0, 0),
        Rgb(255, 255, 255), Rgb(105, 105, 105), Rgb(227, 227, 227), Rgb(0, 0, 0),       Rgb(255, 255, 225),
        Rgb(0, 0, 0),       Rgb(0, 102, 204),   Rgb(185, 209, 234), Rgb(215, 228, 242), Rgb(0, 120, 215),
        Rgb(240, 240, 240)};
    if ((color & 0xFF000000u) == 0x80000000u) {
        const unsigned index = color & 0xFFu;
        return index < sizeof system / sizeof system[0] ? system[index] : 0u;
    }
    // A plain colour only loses its top byte, so the result can be compared with one built by Rgb.
    return color & 0x00FFFFFFu;
}

// Has the map control save a symbol to the file, then loads it into the image list and sets it on
// the item. It reports nothing: on failure the item's image stays as it was, and callers find out
// by comparing the image index with kFixed.
void CPindraCtrl::AddLegendIcon(HTREEITEM item, const std::optional<CString>& saveCommand, const CString& file)
{
    // The file is reused from class to class. Were the old one left, a save that wrote nothing
    // would pass off the previous class's symbol as this one's.
    RemoveFile(file);
    Qzl().Execute(saveCommand);
    std::error_code ec;
    if (file.IsEmpty() || !std::filesystem::exists(file.str(), ec)) return;
    CDibImage dib;
    if (!dib.LoadBmp(file.str())) return;
    const CDibImage bitmap = dib.Detach();
    const int index = m_images.AddMasked(bitmap, 0xFFFFFF);
    if (index < 0 || index >= m_images.GetImageCount()) return;
    m_tree->SetItemImage(item, index);
}

// Takes either an instance word, which only sets the flag, or a text of lines that rebuilds the
// whole tree. The first line is the number of the active base model, and each further line names a
// model.
BOOL CPindraCtrl::ConnectToVelk(const CString& ProjectPath)
{
    // The instance flag: which of the host's two catalogues this one is.
    if (ProjectPath.CompareNoCase("PINDRA1") == 0) {
        m_firstInstance = true;
        return TRUE;
    }
    if (ProjectPath.CompareNoCase("PINDRA2") == 0) {
        m_firstInstance = false;
        return TRUE;
    }

    m_lastError.Empty();
    m_address.Empty();
    // Checks survive a rebuild by theme name.
    std::set<std::string> checked;
    // Collected before ClearCatalogue, since the marks live in the nodes. Themes that share a name
    // share one mark.
    for (const CatalogNode* n : m_nodes)
        if (n->checked) checked.insert(n->Name.str());
    ClearCatalogue();
    // Class symbols sit from index kFixed on, above the built-in icons, so the symbols of the
    // previous build go and the icons stay.
    m_images.Trim(CPindraImageList::kFixed);
    // The themes' items take the check-box icons from the start.
    m_serverType = 4;

    CatalogNode* root = AddNode(nullptr, false);
    root->Name = root->Title = "Visualizzazione dati";
    root->item = m_tree->InsertItem(root->Title, TVI_ROOT);
    m_tree->SetItemData(root->item, root);
    m_tree->SetItemImage(root->item, ICON_GLOBE);
    HTREEITEM models = m_tree->InsertItem("Modello 3D di base", root->item);
    m_tree->SetItemImage(models, ICON_DATABASE);

    const std::vector<CString> modelLines = LinesOf(ProjectPath);
    const long active = NumberOf(modelLines[0]);
    for (size_t k = 1; k < modelLines.size(); ++k) {
        HTREEITEM model = m_tree->InsertItem(modelLines[k], models);
        m_tree->SetItemImage(model, static_cast<long>(k) == active + 1 ? ICON_RADIO_ON : ICON_RADIO_OFF);
    }

    CQzlLink& link = Qzl();
    HTREEITEM folder = nullptr;
    // Themes are numbered from 1. A count of 0 or less skips the loop and leaves only the base
    // models.
    const long themes = std::min(NumberOf(link.Request(qzl::NumThemes())), kMaxThemes);
    for (long j = 1; j <= themes; ++j) {
        const CString name = link.Request(qzl::ThemeName(j));
        if (name == "Tema1") continue;
        // Only the first line counts, cut at "#": "Roads#Main roads#x" gives the title "Roads" and
        // the description "Main roads". Without a "#" the whole line is the title.
        const CString properties = LinesOf(link.Request(qzl::ThemeProperties(j)))[0];
        const int hash = properties.Find('#');
        const CString title = hash >= 0 ? properties.Left(hash) : properties;
        CString description = hash >= 0 ? properties.Mid(hash + 1) : CString();
        if (const int second = description.Find('#'); second >= 0) description = description.Left(second);

        // Made when the first theme is kept, so a project with nothing to list shows no empty
        // folder.
        if (m_nodes.empty()) {
            folder = m_tree->InsertItem("Dati sovrapposti al modello", root->item);
            m_tree->SetItemImage(folder, ICON_FOLDER);
        }
        CatalogNode* theme = AddNode(root);
        theme->Name = name;
        theme->Title = title.IsEmpty() ? name : title;
        theme->Abstract = description;
        theme->item = m_tree->InsertItem(theme->Title, folder);
        m_tree->SetItemData(theme->item, theme);
        SetItemCheck(theme->item, checked.count(name.str()) ? TRUE : FALSE);
        m_tree->Expand(theme->item, TVE_EXPAND);

        const char* kind = nullptr;
        const char* kindLabel = nullptr;
        // The first kind with at least one element wins, in the order point, arc, polygon. A theme
        // holding both points and arcs shows its point legend.
        if (NumberOf(link.Request(qzl::ThemeCount(qzl::kPoint, name))) >= 1) {
            kind = qzl::kPoint;
            kindLabel = "Punti";
        } else if (NumberOf(link.Request(qzl::ThemeCount(qzl::kArc, name))) >= 1) {
            kind = qzl::kArc;
            kindLabel = "Archi";
        } else if (NumberOf(link.Request(qzl::ThemeCount(qzl::kPolygon, name))) >= 1) {
            kind = qzl::kPolygon;
            kindLabel = "Poligoni";
        }
        // A theme without elements keeps its item but gets no classes below it.
        if (!kind) continue;

        const std::vector<CString> classes = LinesOf(link.Request(qzl::LegendClasses(name, kind)));
        // The first line is the class count; the loop below bounds each label line against the
        // reply, so a short reply gives empty labels.
        const long count = std::min(NumberOf(classes[0]), kMaxClasses);
        if (count < 1) continue;
        // One file serves all classes of the theme: AddLegendIcon deletes it before each save, and
        // the last one is removed after the loop.
        const CString file = GetTemporaryFileNameWithExtension("LEG", "bmp");
        for (long m = 1; m <= count; ++m) {
            const size_t line = size_t(4 + 3 * (m - 1));
            CString label = line < classes.size() ? classes[line] : CString();
            if (label.IsEmpty() && count == 1) label = kindLabel;
            HTREEITEM item = m_tree->InsertItem(label, theme->item);
            AddLegendIcon(item, qzl::SaveLegendItem(file, name, kind, m), file);
            const std::optional<CString> descriptor = qzl::LegendDescriptor(name, kind, m);
            // An index from kFixed on shows that the symbol arrived. Only such items enter the
            // map, and EditLegendItem refuses the others.
            if (m_tree->GetItemImage(item) >= CPindraImageList::kFixed && descriptor)
                m_legendMap[item] = *descriptor;
        }
        RemoveFile(file);
        m_tree->Expand(theme->item, TVE_EXPAND);
    }

    m_tree->Expand(root->item, TVE_EXPAND);
    if (folder) m_tree->Expand(folder, TVE_EXPAND);
    EndConnection(4, false);
    SyncProjectThemes();
    return TRUE;
}

// Brings the map control in line with the checks of the tree. The WMS stop and restart frame the
// sequence for any server type; the theme commands go out only for type 4.
void CPindraCtrl::SyncProjectThemes()
{
    CQzlLink& link = Qzl();
    link.Execute(CString(qzl::kWmsTerminate));
    if (m_serverType == 4) {
        link.Execute(CString(qzl::kRedrawOff));
        link.Execute(CString(qzl::kShowAllOff));
        // Follows the command that hides everything, so the themes checked here are the ones shown
        // again.
        for (const CatalogNode* n : m_nodes) link.Execute(qzl::ThemeShow(n->Name, n->checked == 1));
        link.Execute(qzl::ThemesFlagBackup(m_firstInstance));
    }
    link.Execute(CString(qzl::kWmsRestart));
}

// Reads the class's present values, lets the event handlers change copies of them, and sends back
// only a real change. FALSE means an item without a symbol or an unreadable reply; an edit that
// changes nothing still returns TRUE.
BOOL CPindraCtrl::EditLegendItem(HTREEITEM item)
{
    if (!item) return FALSE;
    const auto found = m_legendMap.find(item);
    if (found == m_legendMap.end()) return FALSE;
    // A copy, so the text stays valid even if a handler changes m_legendMap during the event.
    const CString descriptor = found->second;
    // Between the bars, so that a name with blanks arrives whole.
    const CString themeName = ThemeOfDescriptor(descriptor);

    const std::vector<CString> reply = LinesOf(Qzl().Request(qzl::LegendItem(descriptor)));
    long red = 0, green = 0, blue = 0, thickness = 0, type = 0;
    // The first line must hold all five numbers, and the description is the fourth line, hence the
    // minimum of four.
    if (reply.size() < 4 ||
        std::sscanf(reply[0].c_str(), "%ld %ld %ld %ld %ld", &red, &green, &blue, &thickness, &type) != 5)
        return FALSE;
    const PINDRA_COLORREF sentColor = Rgb(unsigned(red) & 0xFF, unsigned(green) & 0xFF, unsigned(blue) & 0xFF);
    const CString sentDescription = reply[3];
    PINDRA_COLORREF color = sentColor;
    CString description = sentDescription;
    long newThickness = thickness, newType = type;
    m_events.Fire([&](IPindraEvents* s) {
        s->EditColorAndDescription(themeName, &color, &description, &newThickness, &newType);
    });
    // A handler may answer with a system colour. Translated before the comparison, 0x80000005 over
    // a white symbol counts as unchanged.
    color = TranslateOleColor(color);
    if (color == sentColor && description == sentDescription && newThickness == thickness && newType == type)
        return TRUE;

    CQzlLink& link = Qzl();
    link.Execute(qzl::LegendChangeColor(descriptor, long(color & 0xFF), long((color >> 8) & 0xFF),
                                        long((color >> 16) & 0xFF), newThickness, newType));
    link.Execute(qzl::LegendChangeDescription(descriptor, description));
    // The class has its new values by now, so the saved symbol shows them. The event comes last,
    // when tree and project already agree.
    RefreshLegendItem(item, description);
    SyncProjectThemes();
    m_events.Fire([](IPindraEvents* s) { s->VelkThemesChanged(); });
    return TRUE;
}

// Replaces symbol and text together, or neither: if no new symbol arrives, the old image returns
// and the old text stays.
void CPindraCtrl::RefreshLegendItem(HTREEITEM item, const CString& description)
{
    const auto found = m_legendMap.find(item);
    if (found == m_legendMap.end()) return;
    const CString file = GetTemporaryFileNameWithExtension("LEG", "bmp");
    const int before = m_tree->GetItemImage(item);
    // Clears the old symbol's index first; otherwise the test below would take it for a new one.
    m_tree->SetItemImage(item, ICON_NONE);
    AddLegendIcon(item, qzl::SaveLegendItem(file, found->second), file);
    RemoveFile(file);
    if (m_tree->GetItemImage(item) >= CPindraImageList::kFixed)
        m_tree->SetItemText(item, description);
    else
        m_tree->SetItemImage(item, before);  // no new symbol: the old one stays
}

// Changes the first theme whose name matches in any case; an unknown name changes nothing. Only
// the catalogue is updated, with no command to the map control.
void CPindraCtrl::SetThemeProperty(const CString& ThemeName, const CString& ThemeTitle,
                                   const CString& ThemeDescription)
{
    for (CatalogNode* n : m_nodes) {
        if (n->Name.CompareNoCase(ThemeName) != 0) continue;
        n->Title = ThemeTitle;
        n->Abstract = ThemeDescription;
        if (n->item) m_tree->SetItemText(n->item, ThemeTitle);
        Layout(true);
        return;
    }
}

void CPindraCtrl::DoEditColorAndDescription()
{
    // Forgotten before the edit starts, so a second call made while the event handlers run finds
    // nothing to do.
    HTREEITEM item = m_rememberedLegend;
    m_rememberedLegend = nullptr;
    if (item) EditLegendItem(item);
}
