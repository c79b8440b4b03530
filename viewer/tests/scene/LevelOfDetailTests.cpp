// The detail decisions of each tile level on synthetic measures: when each
// switches, how the counters restart, what each frame proposes.
#include <gtest/gtest.h>

#include "GlHeaders.h"
#include "scene/LevelOfDetail.h"

namespace {

// The two area fields get the same number, so a test need not know which of them a decision reads.
// The default distance of 100 stays well under the limits some tests set.
CTileMeasures Area(uint32_t area, int minDistance = 100)
{
    CTileMeasures m;
    m.m_nArea = area;
    m.m_nVisibleArea = area;
    m.m_nMinDistance = minDistance;
    m.m_nMaxDistance = minDistance + 50;
    return m;
}

// Restores the process-wide limits after a test sets them.
struct Limits {
    Limits(double ts3, double ts4, double super)
    {
        g_dDistanceLimitTS3 = ts3;
        g_dDistanceLimitTS4 = ts4;
        g_dDistanceLimitSuperModel = super;
    }
    // The destructor writes -1 into the three limits rather than the values found before, so a
    // Limits object inside the life of another would also end the outer one's settings.
    ~Limits() { g_dDistanceLimitTS3 = g_dDistanceLimitTS4 = g_dDistanceLimitSuperModel = -1; }
};

const CTileMeasures kLarge4 = Area(183501);  // quality 1, unit 1: just large
const CTileMeasures kSmall4 = Area(183500);

// One decision object goes through the whole sequence, because the state and the counter live in
// it between frames, while the request object shows only the latest frame. State 2 is the tile
// drawing itself, 1 its children drawn in its place, 0 not visible.
TEST(DecideTS4, ChildrenOnTheSeventhLargeFrameBackOnTheFiftySecondSmall)
{
    CChildrenDecision d;
    CChildrenRequests r;
    // First visible frame: from not visible to drawing itself.
    EXPECT_TRUE(DecideTS4(TRUE, kLarge4, d, 1.0, 1.0, true, r));
    EXPECT_EQ(d.m_nChildrenState, 2);
    EXPECT_FALSE(r.texture || r.children);
    for (int frame = 1; frame <= 6; ++frame) {
        DecideTS4(TRUE, kLarge4, d, 1.0, 1.0, true, r);
        EXPECT_EQ(d.m_nChildrenState, 2) << frame;
        EXPECT_FALSE(r.texture || r.children);
    }
    // The frame that left state 0 did not count: six more large frames keep state 2, and this
    // seventh one, the eighth call in all, switches.
    DecideTS4(TRUE, kLarge4, d, 1.0, 1.0, true, r);
    EXPECT_EQ(d.m_nChildrenState, 1);
    EXPECT_TRUE(r.children);
    EXPECT_FALSE(r.texture);
    // Going back takes 52 frames against 7 for going forward, so a tile near the boundary does not
    // flip between the two forms. Nothing is requested during the wait.
    for (int frame = 1; frame <= 51; ++frame) {
        DecideTS4(TRUE, kSmall4, d, 1.0, 1.0, true, r);
        EXPECT_EQ(d.m_nChildrenState, 1) << frame;
        EXPECT_FALSE(r.texture || r.children);
    }
    DecideTS4(TRUE, kSmall4, d, 1.0, 1.0, true, r);
    EXPECT_EQ(d.m_nChildrenState, 2);
    EXPECT_TRUE(r.texture);
    EXPECT_EQ(d.m_nHysteresis, 0);
}

TEST(DecideTS4, OneSmallFrameRestartsTheCount)
{
    CChildrenDecision d;
    d.m_nChildrenState = 2;
    CChildrenRequests r;
    for (int k = 0; k < 6; ++k) DecideTS4(TRUE, kLarge4, d, 1.0, 1.0, true, r);
    // One frame before the switch, a single small frame clears the count. If it only paused the
    // counter, the first large frame of the next loop would already give state 1.
    DecideTS4(TRUE, kSmall4, d, 1.0, 1.0, true, r);
    EXPECT_TRUE(r.texture);
    EXPECT_EQ(d.m_nHysteresis, 0);
    for (int k = 0; k < 6; ++k) {
        DecideTS4(TRUE, kLarge4, d, 1.0, 1.0, true, r);
        EXPECT_EQ(d.m_nChildrenState, 2);
    }
    DecideTS4(TRUE, kLarge4, d, 1.0, 1.0, true, r);
    EXPECT_EQ(d.m_nChildrenState, 1);
}

// With the sixth argument false, a tile already in state 1 stays there, but its request turns from
// the children to the texture, on each frame anew.
TEST(DecideTS4, EmptyDrapeProposesItsTextureInsteadOfChildren)
{
    CChildrenDecision d;
    d.m_nChildrenState = 1;
    CChildrenRequests r;
    for (int k = 0; k < 3; ++k) {
        DecideTS4(TRUE, kLarge4, d, 1.0, 1.0, false, r);
        EXPECT_TRUE(r.texture);
        EXPECT_FALSE(r.children);
        EXPECT_EQ(d.m_nChildrenState, 1);
    }
}

TEST(DecideLevels, NotVisibleQualityZeroAndTheDistanceLimit)
{
    CChildrenDecision d;
    d.m_nChildrenState = 1;
    d.m_nHysteresis = -7;
    CChildrenRequests r;
    EXPECT_FALSE(DecideTS4(FALSE, Area(0), d, 1.0, 1.0, true, r));
    EXPECT_EQ(d.m_nChildrenState, 0);
    EXPECT_EQ(d.m_nHysteresis, 0);
    // Quality 0: never large, whatever the area.
    for (int k = 0; k < 100; ++k) {
        // The largest 32-bit area stands against a quality of 0. Both functions work on the same
        // decision object, and 100 rounds go far beyond the seven large frames that would
        // otherwise switch it.
        DecideTS4(TRUE, Area(0xFFFFFFFFu), d, 0.0, 1.0, true, r);
        DecideTS3(TRUE, Area(0xFFFFFFFFu), d, 0.0, 1.0, r);
        EXPECT_NE(d.m_nChildrenState, 1);
    }
    // Below 300 units the limit keeps a far tile drawing itself.
    Limits limits(5000, 7500, 10000);
    // The area is large by a wide margin, so only the distance can send the tile back. At 7501
    // against a limit of 7500 this takes one frame instead of 52 and clears the counter of 3;
    // exactly 7500 is still within the limit.
    d.m_nChildrenState = 1;
    d.m_nHysteresis = 3;
    EXPECT_TRUE(DecideTS4(TRUE, Area(1000000000, 7501), d, 1.0, 1.0, true, r));
    EXPECT_EQ(d.m_nChildrenState, 2);
    EXPECT_EQ(d.m_nHysteresis, 0);
    EXPECT_TRUE(r.texture);
    d.m_nChildrenState = 1;
    DecideTS4(TRUE, Area(1000000000, 7500), d, 1.0, 1.0, true, r);
    EXPECT_EQ(d.m_nChildrenState, 1);
    // The same decision object now meets the other limit: 5001 is beyond the 5000 of DecideTS3,
    // though within the 7500 of DecideTS4.
    DecideTS3(TRUE, Area(1000000000, 5001), d, 1.0, 1.0, r);
    EXPECT_EQ(d.m_nChildrenState, 2);
}

TEST(DecideTS3, TexturesWhileCountingChildrenAtTheSwitch)
{
    const CTileMeasures large = Area(209716), small = Area(209715);
    CChildrenDecision d;
    d.m_nChildrenState = 2;
    CChildrenRequests r;
    // Unlike DecideTS4, this function asks for the texture on each counting frame; the children
    // are asked for from the seventh frame on, when the state changes.
    for (int k = 0; k < 6; ++k) {
        DecideTS3(TRUE, large, d, 1.0, 1.0, r);
        EXPECT_TRUE(r.texture);
        EXPECT_FALSE(r.children);
    }
    DecideTS3(TRUE, large, d, 1.0, 1.0, r);
    EXPECT_EQ(d.m_nChildrenState, 1);
    EXPECT_TRUE(r.children);
    DecideTS3(TRUE, large, d, 1.0, 1.0, r);
    EXPECT_TRUE(r.children);
    for (int k = 0; k < 51; ++k) DecideTS3(TRUE, small, d, 1.0, 1.0, r);
    EXPECT_EQ(d.m_nChildrenState, 1);
    DecideTS3(TRUE, small, d, 1.0, 1.0, r);
    EXPECT_EQ(d.m_nChildrenState, 2);
    EXPECT_TRUE(r.texture);
    // A zero area unit cannot make a tile large.
    d.m_nHysteresis = 6;
    // With the counter at 6, one more large frame would switch. The same area with a unit of 0
    // does not count as large, so the state remains 2.
    DecideTS3(TRUE, large, d, 1.0, 0.0, r);
    EXPECT_EQ(d.m_nChildrenState, 2);
}

// One row is one decision object run for some frames with fixed inputs. Among the sources, -4
// means nothing drawn, -3 the super-model, -2 the level-4 parent, -1 the level-3 parent, and 0 or
// more a level of the tile's own.
TEST(DecideBase, TextureLevelTable)
{
    struct Case {
        const char* what;
        int source, wanted;
        bool ts4Holds, ts3Holds;
        int frames;  // frames run with the same inputs
        int levelBefore, levelAfter, hysteresisAfter;
        bool stamp4, stamp3, ts3Texture, baseRequests;
    };
    // Rows that differ only in the frame count show the boundary: five frames count to 5 and the
    // sixth switches, 50 frames count to -50 and the 51st switches. The counter keeps its 5 or -50
    // after the switch, where DecideTS4 clears its own.
    const Case cases[] = {
        {"nothing drawn: own wish taken at once", -4, 3, false, false, 1, -1, 3, 0, false, false, false, true},
        {"finer own level: not on the 5th frame", 1, 3, false, false, 5, 1, 1, 5, false, false, false, true},
        {"finer own level: on the 6th frame", 1, 3, false, false, 6, 1, 3, 5, false, false, false, true},
        {"same own level drawn: taken at once", 3, 3, false, false, 1, 1, 3, 0, false, false, false, true},
        {"coarser own wish changes nothing", 4, 3, true, true, 3, 4, 4, 0, false, false, false, true},
        {"level-4 parent drawn, wish fits it", -2, 0, true, false, 1, 2, 0, 0, true, false, false, false},
        {"own level drawn, level-4 wish: 50 frames", 0, 0, true, false, 50, 1, 1, -50, false, false, false, true},
        {"own level drawn, level-4 wish: 51st frame", 0, 0, true, false, 51, 1, 0, -50, true, false, false, false},
        {"level-3 parent drawn, wish fits it", -1, 2, true, true, 1, 3, 2, 0, false, true, true, false},
        {"level-4 parent drawn, level-3 wish: 6th frame", -2, 1, false, true, 6, 0, 1, 5, false, true, true, false},
        {"super-model drawn: parent's wish at once", -3, 1, false, true, 1, 4, 1, 0, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBaseDecision d;
        d.m_nTextureSource = c.source;
        d.m_nTextureLevel = c.levelBefore;
        CBaseInputs in;
        in.wantedLevel = c.wanted;
        in.ts4ParentHoldsLevel = c.ts4Holds;
        in.ts3ParentHoldsLevel = c.ts3Holds;
        CBaseRequests r;
        // The checks below see the requests of the last frame only. In each row either the base
        // tile's requests are expected or a parent's stamp, not both.
        for (int k = 0; k < c.frames; ++k) EXPECT_TRUE(DecideBase(TRUE, d, in, r));
        EXPECT_EQ(d.m_nTextureLevel, c.levelAfter);
        EXPECT_EQ(d.m_nHysteresis, c.hysteresisAfter);
        EXPECT_EQ(r.stampTS4Parent, c.stamp4);
        EXPECT_EQ(r.stampTS3Parent, c.stamp3);
        EXPECT_EQ(r.ts3ParentTexture, c.ts3Texture);
        EXPECT_EQ(r.baseTexture, c.baseRequests);
        EXPECT_EQ(r.baseMesh, c.baseRequests);
        EXPECT_TRUE(r.wmsFrame);
    }
}

TEST(DecideBase, MeshStateAndLeavingTheView)
{
    CBaseDecision d;
    d.m_nTextureSource = 4;
    CBaseInputs in;
    in.wantedLevel = 4;
    // With six levels, level 4 is one of the two finest, and holding the wanted level gives mesh
    // state 1 on the first frame. Clearing that flag later does not take the state back while the
    // level stays this fine.
    in.levelCount = 6;
    in.drapeHoldsWanted = true;
    CBaseRequests r;
    DecideBase(TRUE, d, in, r);
    EXPECT_EQ(d.m_nMeshState, 1);
    // Once finer, it stays while the level is among the two finest.
    in.drapeHoldsWanted = false;
    DecideBase(TRUE, d, in, r);
    EXPECT_EQ(d.m_nMeshState, 1);
    // A coarse own level without the finest level held: back to 2.
    d.m_nTextureSource = 1;
    in.wantedLevel = 1;
    DecideBase(TRUE, d, in, r);
    EXPECT_EQ(d.m_nTextureLevel, 1);
    EXPECT_EQ(d.m_nMeshState, 2);
    // Leaving the view puts the source back to -4, nothing drawn, so the first frame after a
    // return can take its own wish at once, as in the table's first row.
    EXPECT_FALSE(DecideBase(FALSE, d, in, r));
    EXPECT_EQ(d.m_nTextureLevel, -1);
    EXPECT_EQ(d.m_nMeshState, -1);
    EXPECT_EQ(d.m_nTextureSource, -4);
    EXPECT_EQ(d.m_nHysteresis, 0);
    EXPECT_FALSE(r.wmsFrame);
}

// Inputs that leave the choice to area, distance and quality: a model, a filled drape, and 49
// vertices against the 4 of the flat tile below. The texel count of 65536 equals the largest area
// the tests treat as small at quality 1.
CSuperModelInputs Detailed(double quality)
{
    CSuperModelInputs in;
    in.hasModel = true;
    in.drapeHoldsAnyLevel = true;
    in.vertexCount = 49;
    in.texelCount = 256 * 256;
    in.qualitySuperModel = quality;
    return in;
}

TEST(DecideSuperModel, DetailOnTheSixthLargeFrameBackAtOnce)
{
    CSuperModelDecision d;
    bool propose = false;
    const CSuperModelInputs in = Detailed(1.0);
    const CTileMeasures large = Area(65537), small = Area(65536);
    DecideSuperModel(TRUE, large, d, in, propose);  // from 0: coarse first
    EXPECT_EQ(d.m_nDetailState, 2);
    int proposals = 0;
    for (int frame = 1; frame <= 6; ++frame) {
        DecideSuperModel(TRUE, large, d, in, propose);
        proposals += propose;
        EXPECT_EQ(d.m_nDetailState, frame == 6 ? 1 : 2) << frame;
    }
    EXPECT_EQ(proposals, 1);
    DecideSuperModel(TRUE, large, d, in, propose);
    EXPECT_TRUE(propose);
    // The way back is not counted here: one small frame returns to state 2 and moves the counter
    // to -1.
    DecideSuperModel(TRUE, small, d, in, propose);
    EXPECT_EQ(d.m_nDetailState, 2);
    EXPECT_EQ(d.m_nHysteresis, -1);
    EXPECT_FALSE(propose);
    EXPECT_FALSE(DecideSuperModel(FALSE, small, d, in, propose));
    EXPECT_EQ(d.m_nDetailState, 0);
}

// A still view: every level that is to show more detail does so on its
// first large frame after drawing itself; the way back keeps its counters,
// and a moving view counts again.
TEST(DecideLevels, AStillViewTakesMoreDetailAtOnce)
{
    // The flag is process-wide, so a destructor clears it however the test is left; otherwise
    // tests run later in the process would switch without counting.
    struct Still {
        Still() { g_bViewStill = true; }
        ~Still() { g_bViewStill = false; }
    } still;
    CChildrenDecision d4;
    CChildrenRequests r;
    DecideTS4(TRUE, kLarge4, d4, 1.0, 1.0, true, r);
    EXPECT_EQ(d4.m_nChildrenState, 2) << "the first visible frame draws the tile itself";
    DecideTS4(TRUE, kLarge4, d4, 1.0, 1.0, true, r);
    EXPECT_EQ(d4.m_nChildrenState, 1);
    EXPECT_TRUE(r.children);
    DecideTS4(TRUE, kSmall4, d4, 1.0, 1.0, true, r);
    EXPECT_EQ(d4.m_nChildrenState, 1) << "back to less detail: still counted";
    EXPECT_EQ(d4.m_nHysteresis, -1);

    CChildrenDecision d3;
    const CTileMeasures large3 = Area(209716);
    DecideTS3(TRUE, large3, d3, 1.0, 1.0, r);
    DecideTS3(TRUE, large3, d3, 1.0, 1.0, r);
    EXPECT_EQ(d3.m_nChildrenState, 1);
    EXPECT_TRUE(r.children);

    // Base tiles: a finer own level, or the own level after a parent's.
    struct Case {
        const char* what;
        int source, wanted, levelBefore;
        bool ts3Holds;
    };
    const Case cases[] = {
        {"finer own level", 1, 3, 1, false},
        {"own level after the level-4 parent", -2, 3, 0, false},
        {"own level after the level-3 parent", -1, 3, 2, true},
        {"level-3 texture after the level-4 parent", -2, 1, 0, true},
    };
    // A single call has to reach the wanted level, where the table for DecideBase needs six frames
    // for the same kind of step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBaseDecision d;
        d.m_nTextureSource = c.source;
        d.m_nTextureLevel = c.levelBefore;
        CBaseInputs in;
        in.wantedLevel = c.wanted;
        in.ts3ParentHoldsLevel = c.ts3Holds;
        CBaseRequests out;
        EXPECT_TRUE(DecideBase(TRUE, d, in, out));
        EXPECT_EQ(d.m_nTextureLevel, c.wanted);
    }
    // The coarser way keeps its 50 frames.
    CBaseDecision back;
    back.m_nTextureSource = 0;
    back.m_nTextureLevel = 1;
    CBaseInputs coarse;
    coarse.wantedLevel = 0;
    coarse.ts4ParentHoldsLevel = true;
    CBaseRequests out;
    DecideBase(TRUE, back, coarse, out);
    EXPECT_EQ(back.m_nTextureLevel, 1);

    CSuperModelDecision ds;
    bool propose = false;
    DecideSuperModel(TRUE, Area(65537), ds, Detailed(1.0), propose);
    DecideSuperModel(TRUE, Area(65537), ds, Detailed(1.0), propose);
    EXPECT_EQ(ds.m_nDetailState, 1);
    EXPECT_TRUE(propose);

    // Moving again: the counters are back.
    g_bViewStill = false;
    CChildrenDecision moving;
    // The first frame leads to state 2 and the other two count only 2 of the 7 needed. In a still
    // view the second frame would already have given state 1.
    for (int frame = 0; frame < 3; ++frame) DecideTS4(TRUE, kLarge4, moving, 1.0, 1.0, true, r);
    EXPECT_EQ(moving.m_nChildrenState, 2);
}

TEST(DecideSuperModel, CoarseCases)
{
    bool propose = false;
    const CTileMeasures huge = Area(1000000000, 10001);
    {
        SCOPED_TRACE("quality 0 never switches");
        CSuperModelDecision d;
        d.m_nDetailState = 2;
        for (int k = 0; k < 20; ++k) DecideSuperModel(TRUE, huge, d, Detailed(0.0), propose);
        EXPECT_EQ(d.m_nDetailState, 2);
    }
    {
        SCOPED_TRACE("the 10000 limit keeps a far tile coarse");
        Limits limits(5000, 7500, 10000);
        CSuperModelDecision d;
        // The tile drops to state 2 in one frame, but its counter stays at 5; DecideTS4 clears its
        // counter when its own limit is passed.
        d.m_nDetailState = 1;
        d.m_nHysteresis = 5;
        EXPECT_TRUE(DecideSuperModel(TRUE, huge, d, Detailed(1.0), propose));
        EXPECT_EQ(d.m_nDetailState, 2);
        EXPECT_EQ(d.m_nHysteresis, 5);
    }
    {
        SCOPED_TRACE("flat tile");
        CSuperModelDecision d;
        CSuperModelInputs in = Detailed(1.0);
        in.vertexCount = 4;
        DecideSuperModel(TRUE, huge, d, in, propose);
        EXPECT_EQ(d.m_nDetailState, 2);
    }
    {
        SCOPED_TRACE("no model: unchanged without the sea, coarse with it");
        CSuperModelDecision d;
        CSuperModelInputs in = Detailed(1.0);
        // Without a model the state stays 0 although the function still returns true for a visible
        // tile; the sea flag alone then moves it to 2.
        in.hasModel = false;
        EXPECT_TRUE(DecideSuperModel(TRUE, huge, d, in, propose));
        EXPECT_EQ(d.m_nDetailState, 0);
        in.seaHoldsAnyLevel = true;
        DecideSuperModel(TRUE, huge, d, in, propose);
        EXPECT_EQ(d.m_nDetailState, 2);
    }
}

}  // namespace
