// The per-frame detail decisions of the terrain tiles. Each one reads the
// tile's measures of the frame and its decision fields, switches its state
// with a frame counter so that a tile near a threshold does not flicker, and
// tells the tile what to propose to the download managers. The tiles call
// these from their visibility step; nothing here touches OpenGL.
#pragma once

#include <atomic>
#include <cstdint>

#include "ViewFrustum.h"

// Set by the scene for each frame: the view has not moved since the frame
// before. The frame counters keep a tile near its threshold from flickering
// while the view moves; in a still view the measures do not change from one
// frame to the next, so a tile that is to show more detail does so at once
// (the way back to less detail keeps its counters).
extern bool g_bViewStill;

// Thresholds of "large": quality x area / area unit above these.
constexpr double kLargeAreaTS4 = 183500.8;
constexpr double kLargeAreaTS3 = 209715.2;

// Level-3 and level-4 tiles: 0 not visible, 1 the children stand in for the
// tile, 2 the tile draws itself.
struct CChildrenDecision {
    std::atomic<int> m_nChildrenState{0};
    int m_nHysteresis = 0;
};

// What a level-3 or level-4 tile asks for in one frame.
struct CChildrenRequests {
    bool texture = false;
    bool children = false;
};

// Steps after the measure of a level-4 tile; visible = area not 0. Returns
// TRUE when the tile is to be drawn.
BOOL DecideTS4(BOOL visible, const CTileMeasures& m, CChildrenDecision& d, double qualityTS4,
               double areaUnits, bool drapeHoldsAnyLevel, CChildrenRequests& out);
BOOL DecideTS3(BOOL visible, const CTileMeasures& m, CChildrenDecision& d, double qualityTS3,
               double areaUnits, CChildrenRequests& out);

// Base tiles.
struct CBaseDecision {
    std::atomic<int> m_nTextureLevel{-1};
    std::atomic<int> m_nMeshState{-1};
    int m_nHysteresis = 0;
    // Written by the tile's drawing: >= 0 own level, -1 level-3 parent,
    // -2 level-4 parent, -3 super-model tile, -4 nothing.
    int m_nTextureSource = -4;
};

struct CBaseInputs {
    int wantedLevel = 0;          // the drape's choice for the projected area
    bool ts4ParentHoldsLevel = false;
    bool ts3ParentHoldsLevel = false;
    int levelCount = 6;           // levels of the tile's own pyramid
    bool drapeHoldsWanted = false;  // the own drape holds the wanted level
    bool drapeHoldsLast = false;    // the own drape holds level L - 1
};

struct CBaseRequests {
    bool stampTS4Parent = false;
    bool stampTS3Parent = false;
    bool ts3ParentTexture = false;
    // The own drape is emptied when its level came under another theme.
    bool resetForeignTheme = false;
    bool baseTexture = false;
    bool baseMesh = false;
    bool wmsFrame = false;
};

BOOL DecideBase(BOOL visible, CBaseDecision& d, const CBaseInputs& in, CBaseRequests& out);

// Super-model tiles: 0 not visible, 1 the detailed model is drawn, 2 the
// coarse tile is drawn.
struct CSuperModelDecision {
    std::atomic<int> m_nDetailState{0};
    int m_nHysteresis = 0;
};

struct CSuperModelInputs {
    bool hasModel = false;
    bool drapeHoldsAnyLevel = false;
    bool seaHoldsAnyLevel = false;
    int vertexCount = 4;
    double texelCount = 0;
    double qualitySuperModel = 0;
};

// proposeModel is set when the high-resolution model is to be proposed.
BOOL DecideSuperModel(BOOL visible, const CTileMeasures& m, CSuperModelDecision& d,
                      const CSuperModelInputs& in, bool& proposeModel);
