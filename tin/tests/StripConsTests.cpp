// The strip consolidator: primitives of known inputs, parameters, phases,
// both vertex stores, and whole-mesh round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "StripCons.h"

namespace {

using Tri = std::array<uint32_t, 3>;

// Equality covers the type and the vertices in their order, so the same triangles listed from
// another starting vertex count as a different primitive.
struct Prim {
    int32_t type;
    std::vector<uint32_t> v;
    bool operator==(const Prim& o) const { return type == o.type && v == o.v; }
};

// The defaults equal those of a new context, as the Parameters test pins them, so a test sets just
// the fields it is about.
struct Params {
    int32_t honour = 1;
    int32_t minFan = INT_MAX;
    int32_t maxPrim = INT_MAX;
    int32_t minId = 0;
    int32_t maxId = INT_MAX;
};

// Owns one context from construction to destruction. Copying is deleted because two owners would
// free the same context. The context stays public so that a test can call the C functions between,
// or in place of, Run and Drain.
class Cons {
public:
    explicit Cons(const Params& p = {}) : ctx(StripConsNew())
    {
        EXPECT_EQ(StripConsSetParam(ctx, SC_HONOUR_WINDING, p.honour), SC_OK);
        EXPECT_EQ(StripConsSetParam(ctx, SC_MIN_FAN_VERTICES, p.minFan), SC_OK);
        EXPECT_EQ(StripConsSetParam(ctx, SC_MAX_PRIM_VERTICES, p.maxPrim), SC_OK);
        // The context refuses a minimum above its maximum, and a maximum below its minimum.
        // Starting from 0 and INT_MAX, any pair with minId <= maxId passes in this order; with
        // minId 10 and maxId 5 the next call would fail and leave the minimum at 0.
        EXPECT_EQ(StripConsSetParam(ctx, SC_MAX_VERTEX_ID, p.maxId), SC_OK);
        EXPECT_EQ(StripConsSetParam(ctx, SC_MIN_VERTEX_ID, p.minId), SC_OK);
    }
    ~Cons() { StripConsFree(ctx); }
    Cons(const Cons&) = delete;
    Cons& operator=(const Cons&) = delete;

    // Needs an idle context and leaves it idle again. Each triangle must be accepted, so tests of
    // refused ids call StripConsAddTriangle themselves. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    std::vector<Prim> Run(const std::vector<Tri>& tris)
    {
        EXPECT_EQ(StripConsOpenInput(ctx), SC_OK);
        for (const Tri& t : tris) EXPECT_EQ(StripConsAddTriangle(ctx, t[0], t[1], t[2]), SC_OK);
        EXPECT_EQ(StripConsCloseInput(ctx), SC_OK);
        return Drain();
    }
    // Reads one whole output phase: the outer loop starts a primitive with its first two vertices,
    // the inner one appends single vertices until the status is no longer SC_OK. That last status
    // must be SC_PRIM_DONE; another one is recorded as a failure. Input must be closed before the
    // call.
    std::vector<Prim> Drain()
    {
        std::vector<Prim> out;
        EXPECT_EQ(StripConsOpenOutput(ctx), SC_OK);
        for (;;) {
            uint32_t a = 0, b = 0;
            const int32_t type = StripConsFirstVertices(ctx, &a, &b);
            if (type == SC_NO_MORE) break;
            EXPECT_TRUE(type == SC_PRIM_STRIP || type == SC_PRIM_FAN) << type;
            if (type < 0) break;
            Prim p{type, {a, b}};
            uint32_t v = 0;
            int32_t s;
            while ((s = StripConsNextVertex(ctx, &v)) == SC_OK) p.v.push_back(v);
            EXPECT_EQ(s, SC_PRIM_DONE);
            out.push_back(p);
            // Bounds the loop if the context never reports SC_NO_MORE, so that such a fault ends
            // in a failed test and not in endless growth.
            if (out.size() > 10'000'000) break;
        }
        EXPECT_EQ(StripConsCloseOutput(ctx), SC_OK);
        return out;
    }
    StripConsContext* ctx;
};

// The triangles a primitive holds, in their stored orientation: a strip
// alternates (s0, s1, s2), (s2, s1, s3), (s2, s3, s4), ...; a fan is
// (f0, f1, f2), (f0, f2, f3), ...
std::vector<Tri> Triangles(const Prim& p)
{
    std::vector<Tri> out;
    // Written as i + 2 < size because size - 2 would wrap around for fewer than two vertices. The
    // strip {3, 2, 1, 0} gives (3, 2, 1) at i = 0 and, with the first two swapped at odd i, (1, 2,
    // 0) at i = 1: the input triangles (2, 1, 3) and (0, 1, 2), each rotated.
    for (size_t i = 0; i + 2 < p.v.size(); ++i) {
        if (p.type == SC_PRIM_FAN) out.push_back({p.v[0], p.v[i + 1], p.v[i + 2]});
        else if (i % 2 == 0) out.push_back({p.v[i], p.v[i + 1], p.v[i + 2]});
        else out.push_back({p.v[i + 1], p.v[i], p.v[i + 2]});
    }
    return out;
}

// Rotation to the smallest first index keeps the orientation.
Tri Rotated(Tri t)
{
    while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
    // (2, 1, 3) becomes (1, 3, 2). The comparisons are strict, so the loop also ends when indices
    // repeat, but then the result need not be unique: (1, 2, 1) and (1, 1, 2) are rotations of
    // each other and both stay as they are.
    return t;
}
// Drops the orientation: (2, 1, 3) and (1, 2, 3) both become (1, 2, 3).
Tri Sorted(Tri t)
{
    std::sort(t.begin(), t.end());
    return t;
}

// Brings a triangle list into a form that can be compared with ==, whatever the order of the
// triangles. Duplicates stay in, so a triangle that comes back twice fails the comparison just as
// a lost one does.
std::vector<Tri> Canon(std::vector<Tri> tris, bool keepOrientation)
{
    for (Tri& t : tris) t = keepOrientation ? Rotated(t) : Sorted(t);
    std::sort(tris.begin(), tris.end());
    return tris;
}

std::vector<Tri> AllTriangles(const std::vector<Prim>& prims)
{
    std::vector<Tri> out;
    for (const Prim& p : prims) {
        auto t = Triangles(p);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

// A grid of n x n cells with a random diagonal per cell, every triangle
// counter-clockwise; flip turns a random share of them around.
std::vector<Tri> GridTriangles(int n, uint32_t base, unsigned seed, double flip = 0.0)
{
    // A fixed seed repeats the mesh from run to run. The standard leaves the algorithms of the
    // distributions to the library, so another standard library may pick other diagonals;
    // expectations should not name single triangles of a grid.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Row by row with n + 1 points to a row, so the ids run from base to base + (n + 1) * (n + 1)
    // - 1. The tests derive their id limits from this: n = 8 ends at 80, n = 10 at 120.
    auto id = [&](int i, int j) { return base + static_cast<uint32_t>(j * (n + 1) + i); };
    std::vector<Tri> tris;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint32_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
            // The diagonal runs either from a to c or from b to d. In both cases the two triangles
            // pass it in opposite directions, which is what lets them share a strip with the
            // winding kept.
            if (coin(rng)) {
                tris.push_back({a, b, c});
                tris.push_back({a, c, d});
            } else {
                tris.push_back({a, b, d});
                tris.push_back({b, c, d});
            }
        }
    // Done after all diagonals are drawn, so the same seed gives the same diagonals for any flip.
    // The draws are below 1 and not below 0, so flip 0 turns no triangle.
    for (Tri& t : tris)
        if (u(rng) < flip) std::swap(t[1], t[2]);
    return tris;
}

TEST(StripCons, KnownInputsGiveTheirPrimitives)
{
    struct Case {
        const char* name;
        std::vector<Tri> tris;
        int32_t honour;
        // The exact primitives, in output order and vertex by vertex. The order is not that of the
        // input: for "two apart" the second triangle comes out first.
        std::vector<std::vector<uint32_t>> strips;
    };
    // What decides the outcome is how the two triangles pass their common edge. (0, 1, 2) and (1,
    // 2, 3) both run 1 to 2, so keeping the winding takes two strips. With the winding free they
    // become {3, 1, 2, 0}, whose second triangle (2, 1, 0) is the first input triangle turned
    // around.
    const std::vector<Case> cases = {
        {"shared edge opposite ways", {{0, 1, 2}, {2, 1, 3}}, 1, {{3, 2, 1, 0}}},
        {"shared edge opposite ways, winding free", {{0, 1, 2}, {2, 1, 3}}, 0, {{3, 2, 1, 0}}},
        {"shared edge same way, winding kept", {{0, 1, 2}, {1, 2, 3}}, 1, {{3, 1, 2}, {2, 0, 1}}},
        {"shared edge same way, winding free", {{0, 1, 2}, {1, 2, 3}}, 0, {{3, 1, 2, 0}}},
        {"one triangle", {{4, 5, 6}}, 1, {{6, 4, 5}}},
        {"two apart", {{0, 1, 2}, {5, 6, 7}}, 1, {{7, 5, 6}, {2, 0, 1}}},
    };
    for (const Case& c : cases) {
        Params p;
        p.honour = c.honour;
        Cons cons(p);
        const auto prims = cons.Run(c.tris);
        std::vector<std::vector<uint32_t>> got;
        for (const Prim& pr : prims) {
            EXPECT_EQ(pr.type, SC_PRIM_STRIP) << c.name;
            got.push_back(pr.v);
        }
        EXPECT_EQ(got, c.strips) << c.name;
    }
}

TEST(StripCons, OutputOnNothingAndReadsAfterTheEnd)
{
    Cons cons;
    ASSERT_EQ(StripConsOpenInput(cons.ctx), SC_OK);
    ASSERT_EQ(StripConsCloseInput(cons.ctx), SC_OK);
    ASSERT_EQ(StripConsOpenOutput(cons.ctx), SC_OK);
    // Both start at a value other than the expected one, which shows that the call at the end of
    // the output writes them.
    uint32_t a = 7, b = 7;
    EXPECT_EQ(StripConsFirstVertices(cons.ctx, &a, &b), SC_NO_MORE);
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(b, 0xFFFFFFFFu);
    uint32_t v = 0;
    // With no primitive started this is an error, not SC_PRIM_DONE. The output phase stays open
    // after it, so closing still succeeds.
    EXPECT_EQ(StripConsNextVertex(cons.ctx, &v), SC_BAD_VALUE);
    EXPECT_EQ(StripConsCloseOutput(cons.ctx), SC_OK);
}

TEST(StripCons, MeshesComeBackWholeInBothWindingModes)
{
    for (int32_t honour : {0, 1})
        for (double flip : {0.0, 0.3}) {
            // 12 x 12 cells make 288 triangles, and the one seed gives both flip values the same
            // diagonals.
            const auto tris = GridTriangles(12, 0, 17, flip);
            Params p;
            p.honour = honour;
            Cons cons(p);
            const auto prims = cons.Run(tris);
            const auto got = AllTriangles(prims);
            // Winding kept: every primitive triangle is an input triangle
            // in its own orientation. Winding free: the same vertex sets.
            EXPECT_EQ(Canon(got, honour == 1), Canon(tris, honour == 1)) << "honour " << honour << " flip " << flip;
            // Holds in both modes. When the check above fails with the winding kept and this one
            // passes, triangles were turned around but none was lost or doubled.
            EXPECT_EQ(Canon(got, false), Canon(tris, false));
            // Just for the unflipped mesh, since with the winding kept a turned triangle cannot
            // share a strip with its neighbours. The bound is 288 / 3 = 96 primitives, so they
            // must average more than three triangles.
            if (flip == 0.0) {
                EXPECT_LT(prims.size(), tris.size() / 3) << "strips should span several triangles";
            }
        }
}

TEST(StripCons, PrimitiveLengthLimitAndFans)
{
    const auto tris = GridTriangles(6, 0, 3);
    {
        Params p;
        // Three is the smallest limit the context accepts. It leaves no room for a second
        // triangle, so the 72 triangles must give 72 primitives.
        p.maxPrim = 3;
        Cons cons(p);
        const auto prims = cons.Run(tris);
        ASSERT_EQ(prims.size(), tris.size());
        for (const Prim& pr : prims) EXPECT_EQ(pr.v.size(), 3u);
        EXPECT_EQ(Canon(AllTriangles(prims), true), Canon(tris, true));
    }
    {
        // A closed fan of eight triangles around vertex 0: with fans from
        // four uses on, one fan starts at the centre.
        std::vector<Tri> fan;
        // The modulo closes the ring: k = 0 gives (0, 1, 2) and k = 7 gives (0, 8, 1). Vertex 0 is
        // in eight triangles and each rim vertex in two, so the centre alone reaches the threshold
        // of four.
        for (uint32_t k = 0; k < 8; ++k) fan.push_back({0, 1 + k, 1 + (k + 1) % 8});
        Params p;
        p.minFan = 4;
        Cons cons(p);
        const auto prims = cons.Run(fan);
        ASSERT_FALSE(prims.empty());
        // Just the first primitive is pinned as a fan from the centre; the comparison at the end
        // covers the triangles of all primitives together.
        EXPECT_EQ(prims[0].type, SC_PRIM_FAN);
        EXPECT_EQ(prims[0].v[0], 0u);
        EXPECT_EQ(Canon(AllTriangles(prims), true), Canon(fan, true));
    }
}

TEST(StripCons, Parameters)
{
    StripConsContext* ctx = StripConsNew();
    ASSERT_NE(ctx, nullptr);
    struct Default {
        int32_t id, value;
    };
    for (const Default& d : std::vector<Default>{{SC_MIN_FAN_VERTICES, INT_MAX},
                                                 {SC_HONOUR_WINDING, 1},
                                                 {SC_MAX_PRIM_VERTICES, INT_MAX},
                                                 {SC_MIN_VERTEX_ID, 0},
                                                 {SC_MAX_VERTEX_ID, INT_MAX},
                                                 {SC_RESERVED_1007, INT_MAX},
                                                 {SC_RESERVED_1008, INT_MAX},
                                                 {SC_READONLY_1009, 1},
                                                 {SC_READONLY_1010, 1}}) {
        // Differs from each default in the table, so a read that succeeds without writing the
        // value is noticed.
        int32_t v = -5;
        EXPECT_EQ(StripConsGetParam(ctx, d.id, &v), SC_OK) << std::hex << d.id;
        EXPECT_EQ(v, d.value) << std::hex << d.id;
    }
    struct Set {
        int32_t id, value, status, readBack;
    };
    // The rows run in order on one context and build on each other: 101 is refused as a minimum
    // because the maximum was set to 100 just before. Equal limits are allowed. A refused value
    // leaves the former one in place, which is what readBack then holds. Insert new rows with this
    // in mind.
    const std::vector<Set> sets = {
        {SC_MAX_PRIM_VERTICES, 2, SC_BAD_VALUE, INT_MAX},
        {SC_MAX_PRIM_VERTICES, -1, SC_BAD_VALUE, INT_MAX},
        {SC_MAX_PRIM_VERTICES, 3, SC_OK, 3},
        {SC_MAX_VERTEX_ID, 100, SC_OK, 100},
        {SC_MIN_VERTEX_ID, 101, SC_BAD_VALUE, 0},
        {SC_MIN_VERTEX_ID, -1, SC_BAD_VALUE, 0},  // 0xFFFFFFFF above the maximum
        {SC_MIN_VERTEX_ID, 100, SC_OK, 100},
        {SC_MAX_VERTEX_ID, 99, SC_BAD_VALUE, 100},
        {SC_RESERVED_1007, 42, SC_OK, 42},
        {SC_HONOUR_WINDING, 0, SC_OK, 0},
    };
    for (const Set& s : sets) {
        EXPECT_EQ(StripConsSetParam(ctx, s.id, s.value), s.status) << std::hex << s.id << " " << s.value;
        int32_t v = 0;
        EXPECT_EQ(StripConsGetParam(ctx, s.id, &v), SC_OK);
        EXPECT_EQ(v, s.readBack) << std::hex << s.id;
    }
    // Ids outside the table: setting does nothing and succeeds, reading fails.
    for (int32_t id : {0x1002, 0x1003, 0x0FFF, 0x1011}) {
        EXPECT_EQ(StripConsSetParam(ctx, id, 9), SC_OK);
        int32_t v = 9;
        EXPECT_EQ(StripConsGetParam(ctx, id, &v), SC_BAD_VALUE) << std::hex << id;
        // The failed read overwrites the 9 with 0.
        EXPECT_EQ(v, 0);
    }
    // Taking the error also clears it. Many calls were refused above, yet one take is enough to
    // get back to SC_OK: the failures do not queue up.
    EXPECT_EQ(StripConsTakeError(ctx), SC_BAD_VALUE);
    EXPECT_EQ(StripConsTakeError(ctx), SC_OK);
    StripConsFree(ctx);
}

TEST(StripCons, CallsOutOfPhase)
{
    enum Phase { Idle, Input, Output };
    struct Case {
        const char* name;
        Phase phase;
        // A plain function pointer, so the API functions that take just a context stand in the
        // table directly. The lambdas below convert to it because they capture nothing.
        int32_t (*call)(StripConsContext*);
        int32_t status;
    };
    auto add = [](StripConsContext* c) { return StripConsAddTriangle(c, 0, 1, 2); };
    auto first = [](StripConsContext* c) {
        uint32_t a, b;
        return StripConsFirstVertices(c, &a, &b);
    };
    auto next = [](StripConsContext* c) {
        uint32_t a;
        return StripConsNextVertex(c, &a);
    };
    auto set = [](StripConsContext* c) { return StripConsSetParam(c, SC_HONOUR_WINDING, 0); };
    // The arrays have room for one triangle as one primitive. The refusal comes back in the return
    // value that otherwise carries the number of primitives.
    auto convert = [](StripConsContext* c) {
        const uint32_t t[3] = {0, 1, 2};
        int32_t types[1], lengths[1];
        uint32_t v[3];
        return StripConsConvert(c, 1, t, types, lengths, v, 10);
    };
    // The status does not always name the phase the context is in: adding a triangle gives
    // SC_PHASE_INPUT when idle and SC_PHASE_IDLE during output. Take the expected value from the
    // row, not from a general rule.
    const std::vector<Case> cases = {
        {"add when idle", Idle, add, SC_PHASE_INPUT},
        {"add during output", Output, add, SC_PHASE_IDLE},
        {"open input twice", Input, StripConsOpenInput, SC_PHASE_INPUT},
        {"open input during output", Output, StripConsOpenInput, SC_PHASE_INPUT},
        {"close input when idle", Idle, StripConsCloseInput, SC_PHASE_IDLE},
        {"close input during output", Output, StripConsCloseInput, SC_PHASE_OUTPUT},
        {"open output during input", Input, StripConsOpenOutput, SC_PHASE_INPUT},
        {"open output twice", Output, StripConsOpenOutput, SC_PHASE_OUTPUT},
        {"first vertices when idle", Idle, first, SC_PHASE_IDLE},
        {"first vertices during input", Input, first, SC_PHASE_INPUT},
        {"next vertex when idle", Idle, next, SC_PHASE_IDLE},
        {"next vertex with no primitive", Output, next, SC_BAD_VALUE},
        {"close output when idle", Idle, StripConsCloseOutput, SC_PHASE_IDLE},
        {"close output during input", Input, StripConsCloseOutput, SC_PHASE_INPUT},
        {"parameter during input", Input, set, SC_PHASE_INPUT},
        {"parameter during output", Output, set, SC_PHASE_OUTPUT},
        {"convert during input", Input, convert, SC_PHASE_INPUT},
        {"convert during output", Output, convert, SC_PHASE_OUTPUT},
    };
    for (const Case& c : cases) {
        // A new context for each row, so that neither a pending error nor a phase carries over
        // from the row before.
        StripConsContext* ctx = StripConsNew();
        if (c.phase != Idle) {
            ASSERT_EQ(StripConsOpenInput(ctx), SC_OK);
        }
        if (c.phase == Output) {
            // With a triangle stored, the "next vertex with no primitive" row fails because no
            // primitive was started, not because there is nothing to read.
            ASSERT_EQ(StripConsAddTriangle(ctx, 3, 4, 5), SC_OK);
            ASSERT_EQ(StripConsCloseInput(ctx), SC_OK);
            ASSERT_EQ(StripConsOpenOutput(ctx), SC_OK);
        }
        // Measured after the set-up, so the comparison below sees just what the refused call did.
        const size_t memory = StripConsMemoryUse(ctx);
        EXPECT_EQ(c.call(ctx), c.status) << c.name;
        // The status is returned and also kept as the pending error.
        EXPECT_EQ(StripConsTakeError(ctx), c.status) << c.name;
        // A refused call changes nothing.
        EXPECT_EQ(StripConsMemoryUse(ctx), memory) << c.name;
        EXPECT_EQ(StripConsInputOpen(ctx), c.phase == Input ? 1 : 0) << c.name;
        EXPECT_EQ(StripConsOutputOpen(ctx), c.phase == Output ? 1 : 0) << c.name;
        StripConsFree(ctx);
    }
}

TEST(StripCons, FlatArrayAndSparseTableGiveTheSamePrimitives)
{
    // Ids near the top of the range, so the flat array really is that long.
    const uint32_t base = 9999998u - 20u * 21u - 20u;
    // base is 9999558 and the grid has 21 x 21 = 441 points, so the highest id is 9999998, exactly
    // the limit of the flat context. A larger grid would need a lower base.
    const auto tris = GridTriangles(20, base, 5, 0.2);
    for (int32_t honour : {0, 1}) {
        Params flatParams, tableParams;
        flatParams.honour = tableParams.honour = honour;
        flatParams.maxId = 9999998;
        // One more than the flat limit, and enough to change the store: the memory checks below
        // tell the two apart.
        tableParams.maxId = 9999999;
        Cons flat(flatParams), table(tableParams);

        // An input phase without triangles, opened to measure what the store itself takes. Run
        // then opens the input a second time.
        ASSERT_EQ(StripConsOpenInput(flat.ctx), SC_OK);
        ASSERT_EQ(StripConsOpenInput(table.ctx), SC_OK);
        // The flat store is an array of every id up to the maximum.
        EXPECT_GT(StripConsMemoryUse(flat.ctx), size_t{9999999} * 16);
        EXPECT_LT(StripConsMemoryUse(table.ctx), size_t{1} << 20);
        ASSERT_EQ(StripConsCloseInput(flat.ctx), SC_OK);
        ASSERT_EQ(StripConsCloseInput(table.ctx), SC_OK);

        const auto a = flat.Run(tris);
        const auto b = table.Run(tris);
        // Prim equality makes this strict: the same primitives in the same order with the same
        // vertex order, so the choice of store must not show in the output.
        EXPECT_EQ(a, b) << "honour " << honour;
        EXPECT_EQ(Canon(AllTriangles(a), false), Canon(tris, false));
    }
}

TEST(StripCons, TrianglesOfSeveralInputPhasesAccumulate)
{
    const auto tris = GridTriangles(8, 0, 9);
    // 80 is the highest id of the 9 x 9 grid points; 9999999 selects the sparse table, so both
    // stores are covered.
    for (int32_t maxId : {80, 9999999}) {
        Params p;
        p.maxId = maxId;
        Cons once(p), twice(p);
        const auto whole = once.Run(tris);
        const size_t half = tris.size() / 2;
        ASSERT_EQ(StripConsOpenInput(twice.ctx), SC_OK);
        for (size_t i = 0; i < half; ++i) ASSERT_EQ(StripConsAddTriangle(twice.ctx, tris[i][0], tris[i][1], tris[i][2]), SC_OK);
        ASSERT_EQ(StripConsCloseInput(twice.ctx), SC_OK);
        // Reopening the input keeps the triangles already stored; if it cleared them, the first 64
        // of the 128 would be missing below.
        ASSERT_EQ(StripConsOpenInput(twice.ctx), SC_OK);
        for (size_t i = half; i < tris.size(); ++i)
            ASSERT_EQ(StripConsAddTriangle(twice.ctx, tris[i][0], tris[i][1], tris[i][2]), SC_OK);
        ASSERT_EQ(StripConsCloseInput(twice.ctx), SC_OK);
        // Not just the same triangles but the same primitives, so where the input is split has no
        // effect on the result.
        EXPECT_EQ(twice.Drain(), whole) << maxId;
    }
}

TEST(StripCons, OutOfRangeIdsAreRefusedAndNothingIsStored)
{
    for (int32_t maxId : {50, 9999999}) {
        Params p;
        p.minId = 10;
        p.maxId = maxId;
        Cons cons(p);
        ASSERT_EQ(StripConsOpenInput(cons.ctx), SC_OK);
        ASSERT_EQ(StripConsAddTriangle(cons.ctx, 10, 11, 12), SC_OK);
        const size_t memory = StripConsMemoryUse(cons.ctx);
        const uint32_t over = static_cast<uint32_t>(maxId) + 1;
        // The bad id stands in the third place once, after two valid ones, so all three must be
        // checked before anything is stored. 0xFFFFFFFF would be -1 as a signed number and pass a
        // signed test against the maximum.
        for (const Tri& t : std::vector<Tri>{{11, 12, over}, {9, 11, 12}, {over, 11, 13}, {0xFFFFFFFFu, 10, 11}}) {
            EXPECT_EQ(StripConsAddTriangle(cons.ctx, t[0], t[1], t[2]), SC_BAD_VALUE);
            // Taking the error clears it, so each round of the loop checks its own refusal.
            EXPECT_EQ(StripConsTakeError(cons.ctx), SC_BAD_VALUE);
            EXPECT_EQ(StripConsMemoryUse(cons.ctx), memory);
        }
        // The refusals did not end the input phase, so it still closes normally, and the one valid
        // triangle is all that comes out.
        ASSERT_EQ(StripConsCloseInput(cons.ctx), SC_OK);
        const auto prims = cons.Drain();
        ASSERT_EQ(prims.size(), 1u);
        EXPECT_EQ(Canon(AllTriangles(prims), true), Canon({{10, 11, 12}}, true));
    }
}

TEST(StripCons, ResetDropsEverything)
{
    for (int32_t maxId : {100, 9999999}) {
        Params p;
        p.maxId = maxId;
        Cons cons(p);
        const size_t empty = StripConsMemoryUse(cons.ctx);
        ASSERT_EQ(StripConsOpenInput(cons.ctx), SC_OK);
        for (const Tri& t : GridTriangles(5, 0, 1)) ASSERT_EQ(StripConsAddTriangle(cons.ctx, t[0], t[1], t[2]), SC_OK);
        EXPECT_GT(StripConsMemoryUse(cons.ctx), empty);
        // Called with the input still open: the reset ends the phase as well as dropping the
        // triangles and their memory.
        EXPECT_EQ(StripConsReset(cons.ctx), SC_OK);
        EXPECT_EQ(StripConsInputOpen(cons.ctx), 0);
        EXPECT_EQ(StripConsMemoryUse(cons.ctx), empty);
        // The context can be used again after the reset, and an empty run shows that no triangle
        // survived it.
        EXPECT_TRUE(cons.Run({}).empty());
    }
}

TEST(StripCons, BatchConversion)
{
    const auto tris = GridTriangles(10, 0, 11, 0.1);
    std::vector<uint32_t> flat;
    for (const Tri& t : tris) flat.insert(flat.end(), t.begin(), t.end());
    const int32_t n = static_cast<int32_t>(tris.size());
    // A batch of one leaves a triangle nothing to be joined with, hence one primitive each. 7 and
    // 64 do not divide the 200 triangles, so the last batch is a partial one; 100000 takes them
    // all at once.
    for (int32_t batch : {1, 7, 64, 100000}) {
        StripConsContext* ctx = StripConsNew();
        StripConsSetParam(ctx, SC_MAX_VERTEX_ID, 120);
        std::vector<int32_t> types(tris.size()), lengths(tris.size());
        // The worst case is each triangle as its own primitive with three vertices. Longer
        // primitives need less, as t triangles take t + 2 vertices.
        std::vector<uint32_t> vertices(3 * tris.size());
        const int32_t count = StripConsConvert(ctx, n, flat.data(), types.data(), lengths.data(), vertices.data(), batch);
        ASSERT_GT(count, 0) << batch;
        if (batch == 1) {
            EXPECT_EQ(count, n);
        }
        std::vector<Prim> prims;
        // The vertices of the primitives lie one after another without separators, so the lengths
        // alone give the starts: lengths 4 and 3 put the second primitive at 4 and the next at 7.
        size_t at = 0;
        for (int32_t i = 0; i < count; ++i) {
            Prim p{types[static_cast<size_t>(i)], {}};
            p.v.assign(vertices.begin() + static_cast<long>(at), vertices.begin() + static_cast<long>(at) + lengths[static_cast<size_t>(i)]);
            at += static_cast<size_t>(lengths[static_cast<size_t>(i)]);
            prims.push_back(p);
        }
        EXPECT_EQ(Canon(AllTriangles(prims), true), Canon(tris, true)) << batch;
        EXPECT_EQ(StripConsInputOpen(ctx), 0);
        StripConsFree(ctx);
    }
    // A triangle out of range stops the conversion with its status.
    StripConsContext* ctx = StripConsNew();
    StripConsSetParam(ctx, SC_MAX_VERTEX_ID, 5);
    // The first triangle is valid and the second holds 9, above the maximum of 5, so one bad
    // triangle fails the whole call.
    const uint32_t bad[6] = {0, 1, 2, 3, 4, 9};
    int32_t types[2], lengths[2];
    uint32_t vertices[6];
    EXPECT_EQ(StripConsConvert(ctx, 2, bad, types, lengths, vertices, 10), SC_BAD_VALUE);
    StripConsFree(ctx);
}

}  // namespace
