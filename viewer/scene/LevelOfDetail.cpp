/*
 * Turns a tile's measures for one frame into a state change and a set of requests. The level-3 and
 * level-4 entries share DecideChildren, while base tiles and super-model tiles have their own
 * rules. A signed counter in each decision struct runs upward while more detail is wanted and
 * downward while less is, so a change of direction starts the count afresh. The states are atomic
 * but the counters are plain ints, so one tile must not be decided by two threads at once.
 */
#include "LevelOfDetail.h"

#include <algorithm>

#include "GlHeaders.h"

bool g_bViewStill = false;

namespace {

// The shared frame-counter rule of the level-3 and level-4 tiles.
BOOL DecideChildren(BOOL visible, const CTileMeasures& m, CChildrenDecision& d, double quality,
                    double areaUnits, double threshold, double limit, bool ts3, bool drapeHoldsAnyLevel,
                    CChildrenRequests& out)
{
    out = CChildrenRequests{};
    if (!visible) {
        // State 0 sends the next visible frame through the first-sight branch, so a returning tile
        // draws itself before its children can take over.
        d.m_nChildrenState.exchange(0);
        d.m_nHysteresis = 0;
        return FALSE;
    }
    // A limit of 0 or less turns this test off. Beyond the limit the tile returns to drawing
    // itself at once, without the long countdown used below.
    if (limit > 0.0 && m.m_nMinDistance > limit) {
        d.m_nHysteresis = 0;
        d.m_nChildrenState.exchange(2);
        out.texture = true;
        return TRUE;
    }
    // An area unit of 0 would make every visible tile large; such a tile
    // keeps drawing itself.
    const bool large = areaUnits > 0.0 && quality * double(m.m_nArea) / areaUnits > threshold;
    // With quality 1 and area unit 1, an area of 200000 is large for level 4 (above 183500.8) but
    // not for level 3 (below 209715.2).
    const int state = d.m_nChildrenState.load();
    // A level-4 tile whose drape is still empty asks for its own texture first, and for its
    // children only once some level is held.
    auto childrenStateRequests = [&] {
        if (ts3 || drapeHoldsAnyLevel)
            out.children = true;
        else
            out.texture = true;
    };
    if (large) {
        if (state == 1) {
            d.m_nHysteresis = 0;
            childrenStateRequests();
        } else if (state == 2) {
            // The test comes before the increment: from 0, six large frames raise the counter to 6
            // and the seventh switches. A still view switches on the first.
            if (d.m_nHysteresis < 0) d.m_nHysteresis = 0;
            if (d.m_nHysteresis > 5 || g_bViewStill) {
                d.m_nHysteresis = 0;
                d.m_nChildrenState.exchange(1);
                childrenStateRequests();
            } else {
                ++d.m_nHysteresis;
                if (ts3) out.texture = true;
            }
        } else {
            // First visible frame: the tile only enters state 2 and requests nothing, so even in a
            // still view the children wait for the next frame.
            d.m_nChildrenState.exchange(2);
            d.m_nHysteresis = 0;
        }
    } else {
        if (state == 1) {
            // Going back takes longer: 51 frames lower the counter to -51 and the 52nd switches.
            // Nothing is requested meanwhile, and a single large frame resets the count.
            if (d.m_nHysteresis > 0) d.m_nHysteresis = 0;
            if (d.m_nHysteresis < -50) {
                d.m_nHysteresis = 0;
                d.m_nChildrenState.exchange(2);
                out.texture = true;
            } else {
                --d.m_nHysteresis;
            }
        } else if (state == 2) {
            d.m_nHysteresis = 0;
            out.texture = true;
        } else {
            d.m_nChildrenState.exchange(2);
            d.m_nHysteresis = 0;
        }
    }
    return TRUE;
}

}  // namespace

BOOL DecideTS4(BOOL visible, const CTileMeasures& m, CChildrenDecision& d, double qualityTS4,
               double areaUnits, bool drapeHoldsAnyLevel, CChildrenRequests& out)
{
    return DecideChildren(visible, m, d, qualityTS4, areaUnits, kLargeAreaTS4, g_dDistanceLimitTS4, false,
                          drapeHoldsAnyLevel, out);
}

BOOL DecideTS3(BOOL visible, const CTileMeasures& m, CChildrenDecision& d, double qualityTS3,
               double areaUnits, CChildrenRequests& out)
{
    // The true passed for the drape has no effect of its own, since the level-3 flag already
    // selects the children.
    return DecideChildren(visible, m, d, qualityTS3, areaUnits, kLargeAreaTS3, g_dDistanceLimitTS3, true,
                          true, out);
}

// The wanted level goes to the coarsest holder that can serve it: the level-4 parent up to level
// 0, the level-3 parent up to level 2, else the tile's own drape. Waiting is judged against
// m_nTextureSource, what was really drawn, while m_nTextureLevel holds the accepted wish.
BOOL DecideBase(BOOL visible, CBaseDecision& d, const CBaseInputs& in, CBaseRequests& out)
{
    out = CBaseRequests{};
    if (!visible) {
        d.m_nTextureLevel.exchange(-1);
        d.m_nMeshState.exchange(-1);
        // Source -4 lets a returning tile take its level at once, as there is no drawn texture to
        // flicker against.
        d.m_nTextureSource = -4;
        d.m_nHysteresis = 0;
        return FALSE;
    }
    const int e = in.wantedLevel;
    const int f = in.ts4ParentHoldsLevel ? 0 : -1;
    const int h = in.ts3ParentHoldsLevel ? 2 : -1;
    const int s = d.m_nTextureSource;
    int& q = d.m_nHysteresis;
    auto take = [&] { d.m_nTextureLevel.exchange(e); };
    if (e <= f) {
        if (s == -2 || s <= -3) {
            q = 0;
            take();
            out.stampTS4Parent = true;
        } else {
            q = std::min(q, 0) - 1;
            // Reached on the 51st frame in a row. Resting at -50 rather than 0 lets the next frame
            // pass again, so the wish is renewed until the drawing reports the new source.
            if (q < -50) {
                q = -50;
                take();
                out.stampTS4Parent = true;
            }
        }
    } else if (e <= h) {
        if (s == -1 || s <= -3) {
            q = 0;
            take();
            out.stampTS3Parent = true;
        } else if (s == -2) {
            q = std::max(q, 0) + 1;
            // More detail is accepted on the sixth frame, or at once in a still view; resting at 5
            // keeps later frames passing in the same way.
            if (q > 5 || g_bViewStill) {
                q = 5;
                take();
                out.stampTS3Parent = true;
            }
        } else {
            q = std::min(q, 0) - 1;
            if (q < -50) {
                q = -50;
                take();
                out.stampTS3Parent = true;
            }
        }
    } else {
        if (s <= -3) {
            q = 0;
            take();
        } else if (s == -2 || s == -1) {
            q = std::max(q, 0) + 1;
            if (q > 5 || g_bViewStill) {
                q = 5;
                take();
            }
        } else if (s == e) {
            q = 0;
            take();
        } else if (s < e) {
            q = std::max(q, 0) + 1;
            if (q > 5 || g_bViewStill) {
                q = 5;
                take();
            }
        }
        // s > e: a coarser own wish changes nothing.
    }
    // While a counter is still running this is the level accepted earlier, not the one wanted now,
    // so the requests below follow the older choice.
    const int p = d.m_nTextureLevel.load();
    const int L = in.levelCount;
    // With both parents holding levels, f is 0 and h is 2: an accepted level 1 is above f, so the
    // level-3 parent's texture is requested.
    if (p <= f || p <= h) {
        d.m_nMeshState.exchange(2);
        if (p > f) out.ts3ParentTexture = true;
        out.resetForeignTheme = true;
    } else {
        // Entering mesh state 1 needs both a level of at least L - 2 and the wanted level held;
        // staying in it needs either that level or the last one held. With 6 levels the bound is
        // 4.
        const bool finer = (p >= L - 2 && in.drapeHoldsWanted) ||
                           (d.m_nMeshState.load() == 1 && (p >= L - 2 || in.drapeHoldsLast));
        d.m_nMeshState.exchange(finer ? 1 : 2);
        out.baseTexture = true;
        out.baseMesh = true;
    }
    out.wmsFrame = true;
    return TRUE;
}

BOOL DecideSuperModel(BOOL visible, const CTileMeasures& m, CSuperModelDecision& d,
                      const CSuperModelInputs& in, bool& proposeModel)
{
    proposeModel = false;
    if (!visible) {
        // Only this thread writes the state: a tile already out of view
        // keeps its 0 without another locked write.
        if (d.m_nDetailState.load() != 0) d.m_nDetailState.exchange(0);
        if (d.m_nHysteresis != 0) d.m_nHysteresis = 0;
        return FALSE;
    }
    if (g_dDistanceLimitSuperModel > 0.0 && m.m_nMinDistance > g_dDistanceLimitSuperModel) {
        d.m_nDetailState.exchange(2);
        return TRUE;
    }
    // Without a sea level the state stays as it was, so a tile that has just come into view
    // remains at 0.
    if (!in.hasModel || !in.drapeHoldsAnyLevel) {
        if (in.seaHoldsAnyLevel) d.m_nDetailState.exchange(2);
        return TRUE;
    }
    if (in.vertexCount == 4) {
        d.m_nDetailState.exchange(2);
        return TRUE;
    }
    // With quality 2, an area of 50000 gives 100000, which is large against 65536 texels.
    const bool large = double(m.m_nArea) * in.qualitySuperModel > in.texelCount;
    int& q = d.m_nHysteresis;
    const int state = d.m_nDetailState.load();
    if (large) {
        if (state == 2) {
            q = std::max(q, 0) + 1;
            // The sixth large frame in a row switches to the model and proposes it; from then on
            // each large frame in state 1 proposes it again.
            if (q > 5 || g_bViewStill) {
                q = 5;
                d.m_nDetailState.exchange(1);
                proposeModel = true;
            }
        } else if (state == 0) {
            q = 0;
            d.m_nDetailState.exchange(2);
        } else {
            q = 5;
            proposeModel = true;
        }
    } else {
        if (state == 1) {
            q = std::max(std::min(q, 0) - 1, -50);
        } else {
            q = 0;
        }
        d.m_nDetailState.exchange(2);
    }
    return TRUE;
}
