// Every QzL text that a sender hands to the map control or to the overview
// control, built from one fixed format each. The texts carry names between
// vertical bars and title/description pairs joined by "#", and nothing is
// escaped on either side: a barred value holding "|", or a title or
// description holding "#", would shift every field after it. Such a value is
// refused here (the text answers nullopt) and the caller sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CString.h"

namespace qzl {

using Text = std::optional<CString>;

// A value that may stand between two bars.
bool BarSafe(const CString& value);
// A title or a description: between bars and beside the "#" that joins them.
bool TitleSafe(const CString& value);

// The feature kind words.
const char* KindWord(int kind);  // 0 POINT, 1 ARC, 2 POLYGON, else ""
// The label word of a single legend for a kind: "Punti", "Archi", "Poligoni".
const char* KindLabel(int kind);

// COLORREF bytes: low red, second green, third blue.
inline unsigned Red(uint32_t c) { return c & 0xFF; }
inline unsigned Green(uint32_t c) { return (c >> 8) & 0xFF; }
inline unsigned Blue(uint32_t c) { return (c >> 16) & 0xFF; }

// --- themes ---------------------------------------------------------------
Text ThemeNewDrawing(const CString& theme);
Text ThemeNew(const CString& theme, const CString& title, const CString& description);
Text ThemeShow(const CString& theme, bool on);
Text AutocadImport(const CString& path, const CString& theme);
Text OrbalOpen(const CString& theme, const CString& path);
CString EnableNotifyWindow(bool on);
Text ThemeCoords(const CString& theme, long from, long to);
Text OrbalCoordinateConversion(const CString& theme, long from, long to);
Text WmsConnectPortal(const CString& theme, const CString& url, const CString& layer);
Text WmsConnect(const CString& theme, const CString& url, const CString& layers, const CString& styles);
Text ThemeDelete(const CString& theme);
Text ThemeSetDescription(const CString& theme, const CString& title, const CString& description);
Text ThemeSaveLegend(const CString& theme, const CString& path, int kind);  // kind 0 POINT, 1 ARC, 2 POLYGON
Text ThemeLoadLegend(const CString& theme, const CString& path, int kind);

// --- legends --------------------------------------------------------------
// The fields a legend record carries. Point and arc records use colour[0..4]
// (single, unique min, unique max, ramp min, ramp max), thickness[0..2] and
// style[0..2] (single, unique, ramp; stored codes, sent minus one). Polygon
// records use colour[] as fill colours, border[0..2], pattern[0..5] (single
// 1 and 2, unique 1 and 2, ramp 1 and 2) and thickness[] as border widths.
struct LegendFields {
    int kind = 0;  // 0 point, 1 arc, 2 polygon
    int mode = 0;  // 0 single, 1 unique values, 2 colour ramp
    uint32_t colour[5] = {};
    uint32_t border[3] = {};
    // Fill patterns, two words a mode; all ones is the solid fill.
    uint32_t pattern[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    long thickness[3] = {};
    long style[3] = {};
    CString attributeUnique;
    CString attributeRamp;
    long classes = 0;
    unsigned frequency = 0;
};
// The two (single) or three (unique, ramp) texts of the legend, in order;
// nullopt when a name is refused or the kind or mode is unknown.
std::optional<std::vector<CString>> LegendTexts(const LegendFields& legend, const CString& theme);

// --- project --------------------------------------------------------------
CString ProjectSave();
Text ProjectSaveAs(const CString& path);
CString ProjectSetModifiedOff();
CString ProjectSetAdvancedOn();
CString WmsTerminate();
CString WmsRestart();
CString ProjectName();

// --- requests of the main control ----------------------------------------------
// kind 1 points, 2 arcs, 3 polygons (the panel's feature kinds).
Text AttributeRange(int kind, const CString& theme, const CString& attribute);
CString IdentifyWorld(double x, double y, double tolerance, long viewer);

// --- the catalogue's texts ---------------------------------------------------------
CString NumThemes();
CString ThemeName(long position);
CString ThemeProperties(long position);
Text ThemeCount(const char* kindWord, const CString& theme);  // THEME_NUMPOINTS ...
Text LegendClasses(const CString& theme, const char* kindWord);
Text LegendItemKey(const CString& theme, const char* kindWord, long number);
Text SaveLegendItem(const CString& path, const CString& theme, const char* kindWord, long number);
Text SaveLegendItem(const CString& path, const CString& key);
CString ThemeLegendItem(const CString& key);
CString LegendChangeColor(const CString& key, long r, long g, long b, long size, long style);
Text LegendChangeDescription(const CString& key, const CString& description);
CString ApplicationFlagRedrawOff();
CString ThemeShowAllOff();
CString ThemesFlagBackup(long which);

// --- the overview control -------------------------------------------------------
CString OverviewClose();
CString OverviewDxRequest();
CString OverviewDx(double scale);
CString OverviewReset();
CString OverviewDigAdd(double x, double y, long kind);
CString OverviewDigSav();
CString OverviewDigRes();
CString OverviewCc(double x, double y, long code);

// --- answers ---------------------------------------------------------------
struct RangeItem {
    double x = 0, y = 0;
    std::string text;
};
// An attribute-range answer: the first line (a count) skipped; on each
// further line X, Y and the value's words joined by single blanks; a line
// whose X or Y reads as 0 (or does not read) is left out.
std::vector<RangeItem> ParseAttributeRange(const std::string& answer);

struct IdentifyAnswer {
    std::string theme;
    std::vector<std::string> names;
    std::vector<std::string> values;  // as many as names; missing ones empty
};
// False with fewer than four lines or an unreadable count.
bool ParseIdentify(const std::string& answer, IdentifyAnswer* out);

// "x y" of an overview conversion; false unless both numbers read.
bool ParseXY(const std::string& answer, double* x, double* y);

}  // namespace qzl
