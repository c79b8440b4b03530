#include "QzlText.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qzl {

namespace {

CString Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
CString Fmt(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    CString t;
    t.FormatV(fmt, args);
    va_end(args);
    return t;
}

Text If(bool ok, CString text)
{
    if (!ok) return std::nullopt;
    return text;
}

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

bool BarSafe(const CString& value) { return value.str().find('|') == std::string::npos; }

bool TitleSafe(const CString& value) { return value.str().find_first_of("|#") == std::string::npos; }

const char* KindWord(int kind)
{
    switch (kind) {
    case 0: return "POINT";
    case 1: return "ARC";
    case 2: return "POLYGON";
    default: return "";
    }
}

const char* KindLabel(int kind)
{
    switch (kind) {
    case 0: return "Punti";
    case 1: return "Archi";
    case 2: return "Poligoni";
    default: return "";
    }
}

Text ThemeNewDrawing(const CString& theme) { return If(BarSafe(theme), Fmt("THEME_NEW |%s| 1", theme.c_str())); }

Text ThemeNew(const CString& theme, const CString& title, const CString& description)
{
    return If(BarSafe(theme) && TitleSafe(title) && TitleSafe(description),
              Fmt("THEME_NEW |%s| 1 |%s#%s|", theme.c_str(), title.c_str(), description.c_str()));
}

Text ThemeShow(const CString& theme, bool on)
{
    return If(BarSafe(theme), Fmt("THEME_SHOW |%s| %s", theme.c_str(), OnOff(on)));
}

Text AutocadImport(const CString& path, const CString& theme)
{
    return If(BarSafe(path) && BarSafe(theme),
              Fmt("AUTOCAD_IMPORT |%s| |%s| -NOBLACKBACKGROUND -NOADVANCEDIALOG", path.c_str(), theme.c_str()));
}

Text OrbalOpen(const CString& theme, const CString& path)
{
    return If(BarSafe(theme) && BarSafe(path), Fmt("ORBAL_OPEN |%s| |%s|", theme.c_str(), path.c_str()));
}

CString EnableNotifyWindow(bool on) { return on ? "ENABLE_NOTIFY_WINDOW YES" : "ENABLE_NOTIFY_WINDOW NO"; }

Text ThemeCoords(const CString& theme, long from, long to)
{
    return If(BarSafe(theme),
              Fmt("THEME_COORDS |%s| %ld %ld  1 1 1 1 1 1 1 1 -NOADVANCEDIALOG", theme.c_str(), from, to));
}

Text OrbalCoordinateConversion(const CString& theme, long from, long to)
{
    return If(BarSafe(theme), Fmt("ORBAL_COORDINATE_CONVERSION |%s| %ld %ld", theme.c_str(), from, to));
}

Text WmsConnectPortal(const CString& theme, const CString& url, const CString& layer)
{
    return If(BarSafe(theme) && BarSafe(url) && BarSafe(layer),
              Fmt("WMS_CONNECT |%s| |%s| |%s| |default| EPSG:32632", theme.c_str(), url.c_str(), layer.c_str()));
}

Text WmsConnect(const CString& theme, const CString& url, const CString& layers, const CString& styles)
{
    return If(BarSafe(theme) && BarSafe(url) && BarSafe(layers) && BarSafe(styles),
              Fmt("WMS_CONNECT |%s| |%s| |%s| |%s| EPSG:32632", theme.c_str(), url.c_str(), layers.c_str(),
                  styles.c_str()));
}

Text ThemeDelete(const CString& theme) { return If(BarSafe(theme), Fmt("THEME_DELETE |%s|", theme.c_str())); }

Text ThemeSetDescription(const CString& theme, const CString& title, const CString& description)
{
    return If(BarSafe(theme) && TitleSafe(title) && TitleSafe(description),
              Fmt("THEME_SET_DESCRIPTION |%s| |%s#%s|", theme.c_str(), title.c_str(), description.c_str()));
}

Text ThemeSaveLegend(const CString& theme, const CString& path, int kind)
{
    const char* word = KindWord(kind);
    return If(*word && BarSafe(theme) && BarSafe(path),
              Fmt("THEME_SAVELEGEND |%s| |%s| %s", theme.c_str(), path.c_str(), word));
}

Text ThemeLoadLegend(const CString& theme, const CString& path, int kind)
{
    const char* word = KindWord(kind);
    return If(*word && BarSafe(theme) && BarSafe(path),
              Fmt("THEME_LOADLEGEND |%s| |%s| %s", theme.c_str(), path.c_str(), word));
}

std::optional<std::vector<CString>> LegendTexts(const LegendFields& l, const CString& theme)
{
    if (l.kind < 0 || l.kind > 2 || l.mode < 0 || l.mode > 2 || !BarSafe(theme)) return std::nullopt;
    const char* t = theme.c_str();
    const char* w = KindWord(l.kind);
    std::vector<CString> out;
    const int m = l.mode;
    if (m == 0) {
        out.push_back(Fmt("LEGEND_RESET |%s| %s  CODICE  1  1  0", t, w));
    } else {
        const CString& attribute = m == 1 ? l.attributeUnique : l.attributeRamp;
        if (!BarSafe(attribute)) return std::nullopt;
        out.push_back(Fmt("LEGEND_RESET |%s| %s  |%s|  0  0  0", t, w, attribute.c_str()));
    }
    // Single uses colour 0, unique its minimum (1), ramp its minimum (3).
    const uint32_t c = l.colour[m == 0 ? 0 : (m == 1 ? 1 : 3)];
    const char* label = m == 0 ? KindLabel(l.kind) : "descrizione";
    if (l.kind < 2) {
        out.push_back(Fmt("LEGEND_ADDITEM |%s| %s  -99999999 99999999 %s %ld %ld %u %u %u", t, w, label,
                          l.style[m] - 1, l.thickness[m], Red(c), Green(c), Blue(c)));
    } else {
        const uint32_t b = l.border[m];
        out.push_back(Fmt("LEGEND_ADDITEM |%s| POLYGON  -99999999 99999999 %s 15 %ld %u %u %u %u %u %u %u %u 0 255 "
                          "255 255",
                          t, label, l.thickness[m], Red(c), Green(c), Blue(c), Red(b), Green(b), Blue(b),
                          l.pattern[2 * m], l.pattern[2 * m + 1]));
    }
    if (m == 1) {
        const uint32_t hi = l.colour[2];
        out.push_back(Fmt("THEME_UNIQUEVALUE_LEGEND |%s| %s |%s| %ld   %u %u %u   %u %u %u", t, w,
                          l.attributeUnique.c_str(), l.thickness[1], Red(c), Green(c), Blue(c), Red(hi), Green(hi),
                          Blue(hi)));
    } else if (m == 2) {
        const uint32_t hi = l.colour[4];
        out.push_back(Fmt("THEME_RAMPCOLOR_LEGEND |%s| %s |%s| %ld %ld %u  %u %u %u   %u %u %u", t, w,
                          l.attributeRamp.c_str(), l.classes, l.thickness[2], l.frequency, Red(c), Green(c), Blue(c),
                          Red(hi), Green(hi), Blue(hi)));
    }
    return out;
}

CString ProjectSave() { return "PROJECT_SAVE"; }
Text ProjectSaveAs(const CString& path) { return If(BarSafe(path), Fmt("PROJECT_SAVEAS |%s|", path.c_str())); }
CString ProjectSetModifiedOff() { return "PROJECT_SETMODIFIED OFF"; }
CString ProjectSetAdvancedOn() { return "PROJECT_SETADVANCED ON"; }
CString WmsTerminate() { return "WMS_TERMINATE"; }
CString WmsRestart() { return "WMS_RESTART"; }
CString ProjectName() { return "PROJECT_NAME"; }

Text AttributeRange(int kind, const CString& theme, const CString& attribute)
{
    const char* word = kind == 1 ? "POINTS" : kind == 2 ? "ARCS" : kind == 3 ? "POLYGONS" : nullptr;
    if (!word) return std::nullopt;
    return If(BarSafe(theme) && BarSafe(attribute),
              Fmt("%s_IN_ATTRIBUTE_RANGE |%s| |%s| A zzz NOSORT", word, theme.c_str(), attribute.c_str()));
}

CString IdentifyWorld(double x, double y, double tolerance, long viewer)
{
    return Fmt("PROJECT_IDENTIFY_WORLD %.14lf %.14lf %.14lf %ld", x, y, tolerance, viewer);
}

CString NumThemes() { return "PROJECT_NUMTHEMES"; }
CString ThemeName(long position) { return Fmt("THEME_NAME %ld", position); }
CString ThemeProperties(long position) { return Fmt("THEME_PROPERTIES %ld", position); }

Text ThemeCount(const char* kindWord, const CString& theme)
{
    return If(BarSafe(theme), Fmt("THEME_NUM%sS |%s|", kindWord, theme.c_str()));
}

Text LegendClasses(const CString& theme, const char* kindWord)
{
    return If(BarSafe(theme), Fmt("THEME_LEGEND_CLASSES |%s| %s", theme.c_str(), kindWord));
}

Text LegendItemKey(const CString& theme, const char* kindWord, long number)
{
    return If(BarSafe(theme), Fmt("|%s| %s %ld", theme.c_str(), kindWord, number));
}

Text SaveLegendItem(const CString& path, const CString& theme, const char* kindWord, long number)
{
    return If(BarSafe(path) && BarSafe(theme), Fmt("SAVE_LEGEND_ITEM BMP |%s| |%s| %s %ld 24 24 255 255 255 -10",
                                                   path.c_str(), theme.c_str(), kindWord, number));
}

Text SaveLegendItem(const CString& path, const CString& key)
{
    return If(BarSafe(path), Fmt("SAVE_LEGEND_ITEM BMP |%s| %s 24 24 255 255 255 -10", path.c_str(), key.c_str()));
}

CString ThemeLegendItem(const CString& key) { return Fmt("THEME_LEGEND_ITEM %s", key.c_str()); }

CString LegendChangeColor(const CString& key, long r, long g, long b, long size, long style)
{
    return Fmt("LEGEND_CHANGE_COLOR %s %ld %ld %ld %ld %ld", key.c_str(), r, g, b, size, style);
}

Text LegendChangeDescription(const CString& key, const CString& description)
{
    return If(BarSafe(description), Fmt("LEGEND_CHANGE_DESCRIPTION %s |%s|", key.c_str(), description.c_str()));
}

CString ApplicationFlagRedrawOff() { return "APPLICATION_FLAGREDRAW OFF"; }
CString ThemeShowAllOff() { return "THEME_SHOW_ALL OFF"; }
CString ThemesFlagBackup(long which) { return Fmt("PROJECT_THEMESFLAG_BACKUP %ld", which); }

CString OverviewClose() { return "$$$OVERVIEW_CLOSE$$$"; }
CString OverviewDxRequest() { return "$$$OVERVIEW_DX$$$"; }
CString OverviewDx(double scale) { return Fmt("$$$OVERVIEW_DX$$$ %.20G", scale); }
CString OverviewReset() { return "$$$OVERVIEW_RESET$$$"; }
CString OverviewDigAdd(double x, double y, long kind)
{
    return Fmt("$$$OVERVIEW_DIGADD$$$ %.20lf %.20lf %ld", x, y, kind);
}
CString OverviewDigSav() { return "$$$OVERVIEW_DIGSAV$$$"; }
CString OverviewDigRes() { return "$$$OVERVIEW_DIGRES$$$"; }
CString OverviewCc(double x, double y, long code) { return Fmt("$$$OVERVIEW_CC$$$ %.20G %.20G %ld", x, y, code); }

namespace {

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == text.size()) break;
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// The C-locale number at the start of the word, as atof reads it (0 when none).
double Number(const std::string& word)
{
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    return end == word.c_str() ? 0.0 : v;
}

}  // namespace

std::vector<RangeItem> ParseAttributeRange(const std::string& answer)
{
    std::vector<RangeItem> items;
    const std::vector<std::string> lines = SplitLines(answer);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> w = Words(lines[i]);
        if (w.size() < 2) continue;
        RangeItem item;
        item.x = Number(w[0]);
        item.y = Number(w[1]);
        if (item.x == 0.0 || item.y == 0.0) continue;
        for (size_t k = 2; k < w.size(); ++k) {
            if (!item.text.empty()) item.text += ' ';
            item.text += w[k];
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool ParseIdentify(const std::string& answer, IdentifyAnswer* out)
{
    const std::vector<std::string> lines = SplitLines(answer);
    if (lines.size() < 4) return false;
    char* end = nullptr;
    const long n = std::strtol(lines[3].c_str(), &end, 10);
    if (end == lines[3].c_str() || n < 0) return false;
    IdentifyAnswer a;
    a.theme = lines[0];
    for (long i = 0; i < n; ++i) {
        const size_t nameLine = 4 + static_cast<size_t>(i);
        const size_t valueLine = 4 + static_cast<size_t>(n) + static_cast<size_t>(i);
        if (nameLine >= lines.size()) break;
        a.names.push_back(lines[nameLine]);
        a.values.push_back(valueLine < lines.size() ? lines[valueLine] : std::string());
    }
    *out = std::move(a);
    return true;
}

bool ParseXY(const std::string& answer, double* x, double* y)
{
    double a = 0, b = 0;
    if (std::sscanf(answer.c_str(), "%lf %lf", &a, &b) != 2) return false;
    *x = a;
    *y = b;
    return true;
}

}  // namespace qzl
