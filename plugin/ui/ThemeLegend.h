// The legend records of the overlay themes: how the features of one vector
// theme are drawn, by feature kind, in one of three modes. The overlay-data
// panel owns them and turns them into legend commands; the legend dialogs
// edit them. Fields are kept in the order the records are laid out.
#pragma once

#include <cstdint>

#include "CString.h"
#include "DrawnRules.h"

enum LegendMode : int { kLegendSingle = 0, kLegendUnique = 1, kLegendRamp = 2 };
enum LegendFeatureKind : int { kLegendPoints = 0, kLegendArcs = 1, kLegendPolygons = 2 };

class CThemeLegend {
public:
    explicit CThemeLegend(int featureKind) : m_featureKind(featureKind) {}
    virtual ~CThemeLegend() = default;

    int m_featureKind;
    int m_mode = kLegendSingle;
};

// Points: a symbol (size in pixels, symbol code) per mode.
class CPointThemeLegend : public CThemeLegend {
public:
    CPointThemeLegend() : CThemeLegend(kLegendPoints) {}

    COLORREF m_singleColour = 255;
    COLORREF m_uniqueColourMin = 255;
    COLORREF m_uniqueColourMax = 0xFFFF;
    COLORREF m_rampColourMin = 255;
    COLORREF m_rampColourMax = 0xFFFF;
    int m_singleSize = 2;
    int m_uniqueSize = 2;
    int m_rampSize = 2;
    int m_singleSymbol = 1;
    int m_uniqueSymbol = 1;
    int m_rampSymbol = 1;
    CString m_uniqueAttribute;
    CString m_rampAttribute;
    int m_classes = 5;
    bool m_considerFrequency = true;
};

// Arcs: a line (width in pixels, line style code) per mode.
class CArcThemeLegend : public CThemeLegend {
public:
    CArcThemeLegend() : CThemeLegend(kLegendArcs) {}

    COLORREF m_singleColour = 255;
    COLORREF m_uniqueColourMin = 255;
    COLORREF m_uniqueColourMax = 0xFFFF;
    COLORREF m_rampColourMin = 255;
    COLORREF m_rampColourMax = 0xFFFF;
    int m_singleWidth = 2;
    int m_uniqueWidth = 2;
    int m_rampWidth = 2;
    int m_singleStyle = 1;
    int m_uniqueStyle = 1;
    int m_rampStyle = 1;
    CString m_uniqueAttribute;
    CString m_rampAttribute;
    int m_classes = 5;
    bool m_considerFrequency = true;
};

// Polygons: a fill (colour and 8 x 8 pattern words) and a border (colour
// and width) per mode; the pattern (-1, -1) is a solid fill.
class CPolygonThemeLegend : public CThemeLegend {
public:
    CPolygonThemeLegend() : CThemeLegend(kLegendPolygons) {}

    COLORREF m_singleFillColour = 255;
    COLORREF m_uniqueFillColourMin = 255;
    COLORREF m_uniqueFillColourMax = 0xFFFF;
    COLORREF m_rampFillColourMin = 255;
    COLORREF m_rampFillColourMax = 0xFFFF;
    COLORREF m_singleBorderColour = 0;
    COLORREF m_uniqueBorderColour = 0;
    COLORREF m_rampBorderColour = 0;
    uint32_t m_singlePattern1 = 0xFFFFFFFFu;
    uint32_t m_singlePattern2 = 0xFFFFFFFFu;
    uint32_t m_uniquePattern1 = 0xFFFFFFFFu;
    uint32_t m_uniquePattern2 = 0xFFFFFFFFu;
    uint32_t m_rampPattern1 = 0xFFFFFFFFu;
    uint32_t m_rampPattern2 = 0xFFFFFFFFu;
    int m_singleBorderWidth = 2;
    int m_uniqueBorderWidth = 2;
    int m_rampBorderWidth = 2;
    CString m_uniqueAttribute;
    CString m_rampAttribute;
    int m_classes = 5;
    bool m_considerFrequency = true;
};
