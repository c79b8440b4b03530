// The legend records of the overlay themes: how the features of one vector
// theme are drawn, by feature kind, in one of three modes. The overlay-data
// panel owns them and turns them into legend commands; the legend dialogs
// edit them. Fields are kept in the order the records are laid out.
#pragma once

#include <cstdint>

#include "CString.h"
#include "DrawnRules.h"
#include "PluginApi.h"

namespace plugin {
class CFotrix;
}

enum LegendMode : int { kLegendSingle = 0, kLegendUnique = 1, kLegendRamp = 2 };
enum LegendFeatureKind : int { kLegendPoints = 0, kLegendArcs = 1, kLegendPolygons = 2 };

// The Send operations put the legend texts of their kind and mode to the map
// control (nothing while it is absent) and answer 1, or 0 when an attribute
// name the texts would carry is refused (holds "|"): then nothing is sent.
// Write and Read keep the record in a ".leg" file (section "Legend"). The
// base answers 0 for all.
class PLUGIN_API CThemeLegend {
public:
    explicit CThemeLegend(int featureKind) : m_featureKind(featureKind) {}
    virtual ~CThemeLegend() = default;

    virtual int SendPointSingle(plugin::CFotrix* control, const CString& theme);
    virtual int SendPointUnique(plugin::CFotrix* control, const CString& theme);
    virtual int SendPointRamp(plugin::CFotrix* control, const CString& theme);
    virtual int SendArcSingle(plugin::CFotrix* control, const CString& theme);
    virtual int SendArcUnique(plugin::CFotrix* control, const CString& theme);
    virtual int SendArcRamp(plugin::CFotrix* control, const CString& theme);
    virtual int SendPolygonSingle(plugin::CFotrix* control, const CString& theme);
    virtual int SendPolygonUnique(plugin::CFotrix* control, const CString& theme);
    virtual int SendPolygonRamp(plugin::CFotrix* control, const CString& theme);
    virtual int Write(const char* path);
    virtual int Read(const char* path);
    // The Send operation of the record's kind and mode.
    int Send(plugin::CFotrix* control, const CString& theme);

    int m_featureKind;
    int m_mode = kLegendSingle;
};

// Points: a symbol (size in pixels, symbol code) per mode.
class PLUGIN_API CPointThemeLegend : public CThemeLegend {
public:
    CPointThemeLegend() : CThemeLegend(kLegendPoints) {}
    int SendPointSingle(plugin::CFotrix* control, const CString& theme) override;
    int SendPointUnique(plugin::CFotrix* control, const CString& theme) override;
    int SendPointRamp(plugin::CFotrix* control, const CString& theme) override;
    int Write(const char* path) override;
    int Read(const char* path) override;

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
class PLUGIN_API CArcThemeLegend : public CThemeLegend {
public:
    CArcThemeLegend() : CThemeLegend(kLegendArcs) {}
    int SendArcSingle(plugin::CFotrix* control, const CString& theme) override;
    int SendArcUnique(plugin::CFotrix* control, const CString& theme) override;
    int SendArcRamp(plugin::CFotrix* control, const CString& theme) override;
    int Write(const char* path) override;
    int Read(const char* path) override;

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
class PLUGIN_API CPolygonThemeLegend : public CThemeLegend {
public:
    CPolygonThemeLegend() : CThemeLegend(kLegendPolygons) {}
    int SendPolygonSingle(plugin::CFotrix* control, const CString& theme) override;
    int SendPolygonUnique(plugin::CFotrix* control, const CString& theme) override;
    int SendPolygonRamp(plugin::CFotrix* control, const CString& theme) override;
    int Write(const char* path) override;
    int Read(const char* path) override;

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
