/*
 * Turns a list of triangles into strips and fans by walking a graph of vertex records, directed
 * edges and third vertices. A context alternates between an input phase, where
 * StripConsAddTriangle records each triangle on its three directed edges, and an output phase,
 * where StripConsFirstVertices picks a start edge and StripConsNextVertex consumes one triangle
 * per call. Records live in a flat array indexed by id or in SparseTable, chosen when input opens
 * with nothing held. Use counts select the list a start vertex comes from and decide when a record
 * goes. StripConsConvert runs the whole cycle in batches.
 */
#include "StripCons.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

namespace {

// Below this maximum id the vertex records are one flat array indexed by id.
constexpr uint32_t kFlatLimit = 9999999u;
// A search for a start vertex that finds none; internal only.
constexpr int32_t kNoVertex = -0x3000;

struct ScVertex;

// One directed edge leaving a vertex, with the third vertex of every
// triangle that holds it, in the order the triangles were added.
struct ScEdge {
    // Records keep their address while they are held, since each is its own allocation or sits in
    // a flat array that is not resized, so edges and lists can refer to them by pointer.
    ScVertex* other;
    // Equals triCount once a triangle is fully added; the two differ only inside an addition or
    // while a triangle is being taken out.
    int32_t useCount;
    int32_t triCount;
    int32_t triCapacity;
    ScVertex** thirds;
};

struct ScVertex {
    uint32_t id;
    // Number of triangle corners at this vertex, and also the index of its list in the output
    // phase. In the flat array 0 marks a slot with no vertex.
    int32_t useCount;
    // Use-count list: the pointer that points at this record, and the next.
    ScVertex** backLink;
    ScVertex* next;
    int32_t edgeCount;
    int32_t edgeCapacity;
    ScEdge* edges;
};

// In flat mode destroyDropped and later freeFlat can both come here for the same record; clearing
// the pointer and the counts makes the second call do nothing.
void freeEdges(ScVertex* v)
{
    for (int32_t i = 0; i < v->edgeCount; ++i) std::free(v->edges[i].thirds);
    std::free(v->edges);
    v->edges = nullptr;
    v->edgeCount = v->edgeCapacity = 0;
}

// Sparse id -> record table on the 32-bit id: 16384 top entries (bits
// 31-18), blocks of 1024 entries (bits 17-8), leaves of 256 slots (bits
// 7-0). Blocks and leaves come on the first insert into them and go with
// their last entry.
class SparseTable {
public:
    static constexpr uint32_t kTop = 16384, kBlock = 1024, kLeaf = 256;

    struct Leaf {
        ScVertex* slot[kLeaf];
        uint32_t used[kLeaf / 32];
        int32_t count;
    };
    struct Block {
        Leaf* leaf[kBlock];
        int32_t count;
    };

    bool init()
    {
        m_top = static_cast<Block**>(std::calloc(kTop, sizeof(Block*)));
        m_bytes = m_top ? kTop * sizeof(Block*) : 0;
        return m_top != nullptr;
    }

    // Id 328195 splits into top entry 1, leaf 258 and slot 3, because 1 * 262144 + 258 * 256 + 3 =
    // 328195. A gap at any level means the id is not stored.
    ScVertex* find(uint32_t id) const
    {
        const Block* b = m_top[id >> 18];
        if (!b) return nullptr;
        const Leaf* l = b->leaf[(id >> 8) & 1023u];
        if (!l) return nullptr;
        const uint32_t s = id & 255u;
        return (l->used[s >> 5] >> (s & 31u)) & 1u ? l->slot[s] : nullptr;
    }

    bool insert(uint32_t id, ScVertex* v)
    {
        Block*& b = m_top[id >> 18];
        bool newBlock = false;
        if (!b) {
            b = static_cast<Block*>(std::calloc(1, sizeof(Block)));
            if (!b) return false;
            m_bytes += sizeof(Block);
            newBlock = true;
        }
        Leaf*& l = b->leaf[(id >> 8) & 1023u];
        if (!l) {
            l = static_cast<Leaf*>(std::calloc(1, sizeof(Leaf)));
            if (!l) {
                // Only a block made by this call may go. It has no leaves yet, and remove frees a
                // block only along with its last leaf, so it would otherwise stay behind empty.
                if (newBlock) {
                    std::free(b);
                    b = nullptr;
                    m_bytes -= sizeof(Block);
                }
                return false;
            }
            m_bytes += sizeof(Leaf);
            ++b->count;
            m_slots += kLeaf;
            m_emptySlots += kLeaf;
        }
        const uint32_t s = id & 255u;
        if (!((l->used[s >> 5] >> (s & 31u)) & 1u)) {
            l->used[s >> 5] |= 1u << (s & 31u);
            ++l->count;
            --m_emptySlots;
        }
        l->slot[s] = v;
        return true;
    }

    void remove(uint32_t id)
    {
        Block*& b = m_top[id >> 18];
        if (!b) return;
        Leaf*& l = b->leaf[(id >> 8) & 1023u];
        if (!l) return;
        const uint32_t s = id & 255u;
        if (!((l->used[s >> 5] >> (s & 31u)) & 1u)) return;
        l->used[s >> 5] &= ~(1u << (s & 31u));
        l->slot[s] = nullptr;
        ++m_emptySlots;
        if (--l->count == 0) {
            std::free(l);
            l = nullptr;
            m_bytes -= sizeof(Leaf);
            m_slots -= kLeaf;
            m_emptySlots -= kLeaf;
            if (--b->count == 0) {
                std::free(b);
                b = nullptr;
                m_bytes -= sizeof(Block);
            }
        }
    }

    // The first stored record with an id at or above from (in id order);
    // false when there is none.
    bool next(uint64_t& from, ScVertex*& out) const
    {
        // The position is 64-bit so that stepping past id 4294967295 gives 4294967296 and ends the
        // loop instead of wrapping to 0.
        while (from <= 0xFFFFFFFFull) {
            const uint32_t id = static_cast<uint32_t>(from);
            const Block* b = m_top[id >> 18];
            if (!b) {
                from = (static_cast<uint64_t>(id >> 18) + 1) << 18;
                continue;
            }
            const Leaf* l = b->leaf[(id >> 8) & 1023u];
            if (!l) {
                from = (static_cast<uint64_t>(id >> 8) + 1) << 8;
                continue;
            }
            for (uint32_t s = id & 255u; s < kLeaf; ++s) {
                if ((l->used[s >> 5] >> (s & 31u)) & 1u) {
                    out = l->slot[s];
                    from = (static_cast<uint64_t>(id & ~255u) | s) + 1;
                    return true;
                }
            }
            from = (static_cast<uint64_t>(id >> 8) + 1) << 8;
        }
        return false;
    }

    // Frees every block and leaf; release is called for each record first.
    template <class Release>
    void clear(Release release)
    {
        if (!m_top) return;
        for (uint32_t t = 0; t < kTop; ++t) {
            Block* b = m_top[t];
            if (!b) continue;
            for (uint32_t k = 0; k < kBlock; ++k) {
                Leaf* l = b->leaf[k];
                if (!l) continue;
                for (uint32_t s = 0; s < kLeaf; ++s)
                    if ((l->used[s >> 5] >> (s & 31u)) & 1u) release(l->slot[s]);
                std::free(l);
            }
            std::free(b);
            m_top[t] = nullptr;
        }
        m_bytes = kTop * sizeof(Block*);
        m_slots = m_emptySlots = 0;
    }

    // Frees the top array alone; clear has to run first, or the blocks and leaves lose their last
    // reference.
    void destroy()
    {
        std::free(m_top);
        m_top = nullptr;
        m_bytes = 0;
    }

    size_t bytes() const { return m_bytes; }

private:
    Block** m_top = nullptr;
    size_t m_bytes = 0;
    size_t m_slots = 0;
    size_t m_emptySlots = 0;
};

}  // namespace

// All state of one conversion. At most one of inputOpen and outputOpen is set, and
// StripConsSetParam refuses changes while either is. The lists, lowestUse, cur1, cur2 and primType
// have meaning only in the output phase.
struct StripConsContext {
    int32_t vertexCount;
    SparseTable table;
    uint64_t cursor;  // table walk position (next id to look at)
    // Upper bound on the use counts of the held vertices, which sizes the list array. In the
    // output phase findStart lowers it past empty lists.
    int32_t highestUse;
    int32_t lowestUse;
    ScVertex** lists;  // heads indexed by use count 0 .. listSize - 1
    int32_t listSize;
    ScVertex* flat;
    bool flatMode;
    int32_t flatSize;
    // Lowest and highest id stored in the flat array, so a walk in id order
    // visits only the span in use.
    uint32_t flatLow;
    uint32_t flatHigh;
    // Which end of the current edge the next strip vertex replaces: 0 for cur1, 1 for cur2.
    int32_t winding;
    int32_t primType;
    ScVertex* cur1;
    ScVertex* cur2;
    int32_t primVertices;
    bool inputOpen;
    bool outputOpen;
    int32_t lastStatus;
    int32_t minVertexId;
    int32_t maxVertexId;
    int32_t reserved1007;
    int32_t reserved1008;
    int32_t minFanVertices;
    int32_t maxPrimVertices;
    int32_t honourWinding;
    size_t recordBytes;  // vertex, edge and third-vertex arrays
};

namespace {

int32_t fail(StripConsContext* ctx, int32_t status)
{
    ctx->lastStatus = status;
    return status;
}

void releaseRecord(StripConsContext* ctx, ScVertex* v)
{
    freeEdges(v);
    std::free(v);
    (void)ctx;
}

// Frees the flat array and the edges its records still hold.
void freeFlat(StripConsContext* ctx)
{
    if (!ctx->flat) {
        ctx->flatMode = false;
        return;
    }
    if (ctx->flatLow <= ctx->flatHigh)
        for (uint64_t id = ctx->flatLow; id <= ctx->flatHigh; ++id) freeEdges(&ctx->flat[id]);
    std::free(ctx->flat);
    ctx->flat = nullptr;
    ctx->flatMode = false;
    ctx->flatSize = 0;
}

void freeLists(StripConsContext* ctx)
{
    std::free(ctx->lists);
    ctx->lists = nullptr;
    ctx->listSize = 0;
}

ScEdge* findEdge(ScVertex* from, const ScVertex* to)
{
    for (int32_t i = 0; i < from->edgeCount; ++i)
        if (from->edges[i].other == to) return &from->edges[i];
    return nullptr;
}

// The back link lets a record leave its list without a search for the head or the record before
// it. A null backLink means the record is in no list.
void listUnlink(ScVertex* v)
{
    if (!v->backLink) return;
    *v->backLink = v->next;
    if (v->next) v->next->backLink = v->backLink;
    v->backLink = nullptr;
    v->next = nullptr;
}

// The list is picked by v->useCount, so the count must have its new value and lie below listSize
// before the call. Lowering lowestUse here keeps findStart from beginning above a list that has
// just been filled.
void listPush(StripConsContext* ctx, ScVertex* v)
{
    ScVertex** head = &ctx->lists[v->useCount];
    v->next = *head;
    if (v->next) v->next->backLink = &v->next;
    v->backLink = head;
    *head = v;
    if (v->useCount < ctx->lowestUse) ctx->lowestUse = v->useCount;
}

// Undo log of one triangle addition: every step is an increment or an
// append at the end, so undoing in reverse order restores the structure.
struct AddStep {
    enum Kind { VertexUse, VertexNew, EdgeNew, EdgeUse, ThirdAdd } kind;
    ScVertex* vertex;
    // A pointer would not do, as a later step on the same vertex may reallocate its edges.
    int32_t edgeIndex;  // EdgeNew, EdgeUse, ThirdAdd: index into vertex->edges
};

void undoSteps(StripConsContext* ctx, AddStep* steps, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        AddStep& s = steps[i];
        switch (s.kind) {
        case AddStep::VertexUse:
            --s.vertex->useCount;
            break;
        case AddStep::VertexNew:
            --ctx->vertexCount;
            if (ctx->flatMode) {
                s.vertex->useCount = 0;
            } else {
                ctx->table.remove(s.vertex->id);
                ctx->recordBytes -= sizeof(ScVertex);
                releaseRecord(ctx, s.vertex);
            }
            break;
        case AddStep::EdgeNew: {
            ScEdge& e = s.vertex->edges[--s.vertex->edgeCount];
            std::free(e.thirds);
            ctx->recordBytes -= static_cast<size_t>(e.triCapacity) * sizeof(ScVertex*);
            std::memset(&e, 0, sizeof e);
            break;
        }
        case AddStep::EdgeUse:
            --s.vertex->edges[s.edgeIndex].useCount;
            break;
        case AddStep::ThirdAdd:
            --s.vertex->edges[s.edgeIndex].triCount;
            break;
        }
    }
}

// One use of id: the record, found or created.
int32_t useVertex(StripConsContext* ctx, uint32_t id, ScVertex** out, AddStep* steps, int& n)
{
    // Flat slots exist from the start, so a count of 0 tells a first use. The id must be below
    // flatSize, which StripConsAddTriangle checks.
    if (ctx->flatMode) {
        ScVertex* v = &ctx->flat[id];
        if (v->useCount == 0) {
            v->id = id;
            ++ctx->vertexCount;
            steps[n++] = {AddStep::VertexNew, v, 0};
            v->useCount = 1;
        } else {
            ++v->useCount;
            steps[n++] = {AddStep::VertexUse, v, 0};
        }
        *out = v;
        return SC_OK;
    }
    ScVertex* v = ctx->table.find(id);
    if (v) {
        if (v->id != id) return SC_CORRUPT;
        ++v->useCount;
        steps[n++] = {AddStep::VertexUse, v, 0};
        *out = v;
        return SC_OK;
    }
    v = static_cast<ScVertex*>(std::calloc(1, sizeof(ScVertex)));
    if (!v) return SC_NO_MEMORY;
    v->id = id;
    v->useCount = 1;
    // The record is logged only after the insert has worked; until then it is freed here, as
    // undoSteps would not know of it.
    if (!ctx->table.insert(id, v)) {
        std::free(v);
        return SC_NO_MEMORY;
    }
    ctx->recordBytes += sizeof(ScVertex);
    ++ctx->vertexCount;
    steps[n++] = {AddStep::VertexNew, v, 0};
    *out = v;
    return SC_OK;
}

// Records third on the directed edge from -> to, creating the edge when from has none to that
// vertex. Triangle (5, 6, 7) calls it for 5 -> 6 with 7, 6 -> 7 with 5 and 7 -> 5 with 6.
int32_t addEdge(StripConsContext* ctx, ScVertex* from, ScVertex* to, ScVertex* third, AddStep* steps, int& n)
{
    int32_t index = -1;
    for (int32_t i = 0; i < from->edgeCount; ++i)
        if (from->edges[i].other == to) {
            index = i;
            break;
        }
    if (index < 0) {
        if (from->edgeCount == from->edgeCapacity) {
            const int32_t capacity = from->edgeCapacity ? from->edgeCapacity * 2 : 4;
            void* grown = std::realloc(from->edges, static_cast<size_t>(capacity) * sizeof(ScEdge));
            if (!grown) return SC_NO_MEMORY;
            ctx->recordBytes += static_cast<size_t>(capacity - from->edgeCapacity) * sizeof(ScEdge);
            from->edges = static_cast<ScEdge*>(grown);
            from->edgeCapacity = capacity;
        }
        index = from->edgeCount++;
        from->edges[index] = ScEdge{to, 1, 0, 0, nullptr};
        // Logged before the thirds array grows, so a failure there still takes the new edge back
        // out.
        steps[n++] = {AddStep::EdgeNew, from, index};
    } else {
        ++from->edges[index].useCount;
        steps[n++] = {AddStep::EdgeUse, from, index};
    }
    ScEdge& e = from->edges[index];
    if (e.triCount == e.triCapacity) {
        const int32_t capacity = e.triCapacity ? e.triCapacity * 2 : 2;
        void* grown = std::realloc(e.thirds, static_cast<size_t>(capacity) * sizeof(ScVertex*));
        if (!grown) return SC_NO_MEMORY;
        ctx->recordBytes += static_cast<size_t>(capacity - e.triCapacity) * sizeof(ScVertex*);
        e.thirds = static_cast<ScVertex**>(grown);
        e.triCapacity = capacity;
    }
    e.thirds[e.triCount++] = third;
    steps[n++] = {AddStep::ThirdAdd, from, index};
    return SC_OK;
}

// Takes one entry of third from the edge's triangle list (the last entry
// moves into its place).
bool takeThird(ScEdge* e, const ScVertex* third)
{
    for (int32_t i = 0; i < e->triCount; ++i)
        if (e->thirds[i] == third) {
            e->thirds[i] = e->thirds[--e->triCount];
            return true;
        }
    return false;
}

// Lowers a directed edge's use count; an edge reaching 0 is freed and the
// last edge of the list takes its place.
bool releaseEdge(StripConsContext* ctx, ScVertex* from, ScVertex* to)
{
    for (int32_t i = 0; i < from->edgeCount; ++i) {
        ScEdge& e = from->edges[i];
        if (e.other != to) continue;
        if (--e.useCount < 0) return false;
        if (e.useCount == 0) {
            std::free(e.thirds);
            ctx->recordBytes -= static_cast<size_t>(e.triCapacity) * sizeof(ScVertex*);
            // This changes the order of the edges, and so what a pointer into the array refers to.
            // The count drops with the move, so the vacated copy is not freed a second time.
            e = from->edges[--from->edgeCount];
        }
        return true;
    }
    return false;
}

// Lowers a vertex's use count and moves it to the head of its new list;
// true in dropped when it reached 0.
int32_t releaseVertex(StripConsContext* ctx, ScVertex* v, bool& dropped)
{
    dropped = false;
    if (v->useCount <= 0) return SC_CORRUPT;
    listUnlink(v);
    if (--v->useCount > 0) {
        listPush(ctx, v);
        return SC_OK;
    }
    dropped = true;
    --ctx->vertexCount;
    return SC_OK;
}

// Expects a vertex whose edges were all released. For a table record their third arrays are
// already off recordBytes, so only the record and its edge array are subtracted. A flat slot stays
// in place and loses just its edge array.
void destroyDropped(StripConsContext* ctx, ScVertex* v)
{
    if (ctx->flatMode) {
        freeEdges(v);
        return;
    }
    ctx->table.remove(v->id);
    ctx->recordBytes -= sizeof(ScVertex) + static_cast<size_t>(v->edgeCapacity) * sizeof(ScEdge);
    releaseRecord(ctx, v);
}

// Fans start at a vertex with the highest use count, strips at one with the lowest. Both bounds
// move over empty lists and stay there, so the next search goes on from that point. Held vertices
// without a filled list mean the counts disagree, which gives SC_CORRUPT.
int32_t findStart(StripConsContext* ctx, ScVertex** start, int32_t* type)
{
    // With the default of INT_MAX for minFanVertices this is false for ordinary meshes, so strips
    // are built unless the parameter is lowered.
    if (ctx->highestUse >= ctx->minFanVertices) {
        while (ctx->highestUse >= ctx->lowestUse && ctx->highestUse >= 0 && !ctx->lists[ctx->highestUse])
            --ctx->highestUse;
        if (ctx->highestUse < ctx->lowestUse || ctx->highestUse < 0)
            return ctx->vertexCount > 0 ? SC_CORRUPT : kNoVertex;
        *start = ctx->lists[ctx->highestUse];
        *type = SC_PRIM_FAN;
        return SC_OK;
    }
    while (ctx->lowestUse <= ctx->highestUse && !ctx->lists[ctx->lowestUse]) ++ctx->lowestUse;
    if (ctx->lowestUse > ctx->highestUse) return ctx->vertexCount > 0 ? SC_CORRUPT : kNoVertex;
    *start = ctx->lists[ctx->lowestUse];
    *type = SC_PRIM_STRIP;
    return SC_OK;
}

void setDefaults(StripConsContext* ctx)
{
    ctx->minVertexId = 0;
    ctx->maxVertexId = INT_MAX;
    ctx->reserved1007 = INT_MAX;
    ctx->reserved1008 = INT_MAX;
    ctx->minFanVertices = INT_MAX;
    ctx->maxPrimVertices = INT_MAX;
    ctx->honourWinding = 1;
    ctx->primType = -1;
}

}  // namespace

StripConsContext* StripConsNew()
{
    auto* ctx = static_cast<StripConsContext*>(std::calloc(1, sizeof(StripConsContext)));
    if (!ctx) return nullptr;
    new (&ctx->table) SparseTable();
    if (!ctx->table.init()) {
        std::free(ctx);
        return nullptr;
    }
    setDefaults(ctx);
    return ctx;
}

void StripConsFree(StripConsContext* ctx)
{
    if (!ctx) return;
    StripConsReset(ctx);
    ctx->table.destroy();
    std::free(ctx);
}

// Drops all triangles and ends either phase from any state. Parameters and lastStatus are left as
// they are, so settings survive and a pending status can still be read.
int32_t StripConsReset(StripConsContext* ctx)
{
    if (!ctx) return SC_BAD_VALUE;
    ctx->vertexCount = 0;
    ctx->table.clear([ctx](ScVertex* v) { releaseRecord(ctx, v); });
    // The flat array goes too, with the edges its records still hold.
    freeFlat(ctx);
    freeLists(ctx);
    ctx->recordBytes = 0;
    ctx->highestUse = 0;
    ctx->lowestUse = INT_MAX;
    ctx->primType = -1;
    ctx->cur1 = ctx->cur2 = nullptr;
    ctx->inputOpen = ctx->outputOpen = false;
    return SC_OK;
}

int32_t StripConsSetParam(StripConsContext* ctx, int32_t id, int32_t value)
{
    if (ctx->inputOpen) return fail(ctx, SC_PHASE_INPUT);
    if (ctx->outputOpen) return fail(ctx, SC_PHASE_OUTPUT);
    switch (id) {
    case SC_MIN_FAN_VERTICES: ctx->minFanVertices = value; break;
    case SC_HONOUR_WINDING: ctx->honourWinding = value; break;
    case SC_MAX_PRIM_VERTICES:
        // Below 3 a primitive would end after its two first vertices without consuming a triangle,
        // and a loop such as the one in drain would get the same start again and again.
        if (value < 3) return fail(ctx, SC_BAD_VALUE);
        ctx->maxPrimVertices = value;
        break;
    case SC_MIN_VERTEX_ID:
        // Ids are compared as unsigned, so a maximum of -1 admits ids up to 4294967295. To move
        // both limits above the present maximum, set the maximum first.
        if (static_cast<uint32_t>(value) > static_cast<uint32_t>(ctx->maxVertexId)) return fail(ctx, SC_BAD_VALUE);
        ctx->minVertexId = value;
        break;
    case SC_MAX_VERTEX_ID:
        if (static_cast<uint32_t>(value) < static_cast<uint32_t>(ctx->minVertexId)) return fail(ctx, SC_BAD_VALUE);
        ctx->maxVertexId = value;
        break;
    case SC_RESERVED_1007: ctx->reserved1007 = value; break;
    case SC_RESERVED_1008: ctx->reserved1008 = value; break;
    default: break;  // not settable: nothing changes
    }
    return SC_OK;
}

int32_t StripConsGetParam(StripConsContext* ctx, int32_t id, int32_t* value)
{
    int32_t v = 0;
    switch (id) {
    case SC_MIN_FAN_VERTICES: v = ctx->minFanVertices; break;
    case SC_HONOUR_WINDING: v = ctx->honourWinding; break;
    case SC_MAX_PRIM_VERTICES: v = ctx->maxPrimVertices; break;
    case SC_MIN_VERTEX_ID: v = ctx->minVertexId; break;
    case SC_MAX_VERTEX_ID: v = ctx->maxVertexId; break;
    case SC_RESERVED_1007: v = ctx->reserved1007; break;
    case SC_RESERVED_1008: v = ctx->reserved1008; break;
    case SC_READONLY_1009:
    case SC_READONLY_1010: v = 1; break;
    default:
        if (value) *value = 0;
        return fail(ctx, SC_BAD_VALUE);
    }
    if (value) *value = v;
    return SC_OK;
}

// Reading clears the stored status, so it is reported once. The normal ends SC_NO_MORE and
// SC_PRIM_DONE are stored here as well.
int32_t StripConsTakeError(StripConsContext* ctx)
{
    const int32_t status = ctx->lastStatus;
    ctx->lastStatus = SC_OK;
    return status;
}

int32_t StripConsInputOpen(const StripConsContext* ctx) { return ctx->inputOpen ? 1 : 0; }

int32_t StripConsOutputOpen(const StripConsContext* ctx) { return ctx->outputOpen ? 1 : 0; }

size_t StripConsMemoryUse(const StripConsContext* ctx)
{
    size_t bytes = sizeof(StripConsContext) + ctx->table.bytes() + ctx->recordBytes;
    bytes += static_cast<size_t>(ctx->listSize) * sizeof(ScVertex*);
    if (ctx->flat) {
        bytes += static_cast<size_t>(ctx->flatSize) * sizeof(ScVertex);
        if (ctx->flatLow <= ctx->flatHigh)
            for (uint64_t id = ctx->flatLow; id <= ctx->flatHigh; ++id) {
                const ScVertex& v = ctx->flat[id];
                bytes += static_cast<size_t>(v.edgeCapacity) * sizeof(ScEdge);
                for (int32_t i = 0; i < v.edgeCount; ++i)
                    bytes += static_cast<size_t>(v.edges[i].triCapacity) * sizeof(ScVertex*);
            }
    }
    return bytes;
}

int32_t StripConsOpenInput(StripConsContext* ctx)
{
    if (ctx->inputOpen || ctx->outputOpen) return fail(ctx, SC_PHASE_INPUT);
    ctx->inputOpen = true;
    if (ctx->vertexCount > 0) {
        // Triangles of an earlier input phase are still held: keep their
        // storage and their highest use count.
        return SC_OK;
    }
    ctx->highestUse = 0;
    freeFlat(ctx);
    const uint32_t maxId = static_cast<uint32_t>(ctx->maxVertexId);
    // A maximum id of 999 gives a flat array of 1000 zeroed records. If that allocation fails,
    // flatMode stays false and the table is used instead.
    if (maxId < kFlatLimit) {
        ctx->flat = static_cast<ScVertex*>(std::calloc(static_cast<size_t>(maxId) + 1, sizeof(ScVertex)));
        if (ctx->flat) {
            ctx->flatMode = true;
            ctx->flatSize = static_cast<int32_t>(maxId + 1);
            // Low above high marks an empty span, which the walks test before they loop.
            ctx->flatLow = UINT32_MAX;
            ctx->flatHigh = 0;
        }
    }
    return SC_OK;
}

// Adds a triangle with the direction a, b, c; on failure the use counts and edge lists go back to
// what they were. The vertices come first because addEdge needs all three records.
int32_t StripConsAddTriangle(StripConsContext* ctx, uint32_t a, uint32_t b, uint32_t c)
{
    if (ctx->outputOpen) return fail(ctx, SC_PHASE_IDLE);
    if (!ctx->inputOpen) return fail(ctx, SC_PHASE_INPUT);
    const uint32_t lo = static_cast<uint32_t>(ctx->minVertexId), hi = static_cast<uint32_t>(ctx->maxVertexId);
    for (uint32_t id : {a, b, c}) {
        if (id < lo || id > hi) return fail(ctx, SC_BAD_VALUE);
        // maxVertexId may have been raised between two input phases while a flat array of the old
        // size is still held, so the range test above is not enough.
        if (ctx->flatMode && id >= static_cast<uint32_t>(ctx->flatSize)) return fail(ctx, SC_BAD_VALUE);
    }

    // One step for each vertex and two for each edge, so n reaches 9 at most.
    AddStep steps[12];
    int n = 0;
    const int32_t highest = ctx->highestUse;
    ScVertex* va = nullptr;
    ScVertex* vb = nullptr;
    ScVertex* vc = nullptr;
    int32_t status = useVertex(ctx, a, &va, steps, n);
    if (status == SC_OK) status = useVertex(ctx, b, &vb, steps, n);
    if (status == SC_OK) status = useVertex(ctx, c, &vc, steps, n);
    if (status == SC_OK) status = addEdge(ctx, va, vb, vc, steps, n);
    if (status == SC_OK) status = addEdge(ctx, vb, vc, va, steps, n);
    if (status == SC_OK) status = addEdge(ctx, vc, va, vb, steps, n);
    if (status != SC_OK) {
        undoSteps(ctx, steps, n);
        ctx->highestUse = highest;
        return fail(ctx, status);
    }
    for (ScVertex* v : {va, vb, vc})
        if (v->useCount > ctx->highestUse) ctx->highestUse = v->useCount;
    if (ctx->flatMode)
        for (uint32_t id : {a, b, c}) {
            if (id < ctx->flatLow) ctx->flatLow = id;
            if (id > ctx->flatHigh) ctx->flatHigh = id;
        }
    return SC_OK;
}

int32_t StripConsCloseInput(StripConsContext* ctx)
{
    if (ctx->outputOpen) return fail(ctx, SC_PHASE_OUTPUT);
    if (!ctx->inputOpen) return fail(ctx, SC_PHASE_IDLE);
    ctx->inputOpen = false;
    return SC_OK;
}

int32_t StripConsOpenOutput(StripConsContext* ctx)
{
    if (ctx->inputOpen) return fail(ctx, SC_PHASE_INPUT);
    if (ctx->outputOpen) return fail(ctx, SC_PHASE_OUTPUT);
    ctx->outputOpen = true;
    ctx->lowestUse = INT_MAX;
    ctx->primType = -1;
    ctx->cur1 = ctx->cur2 = nullptr;
    freeLists(ctx);
    // Counts run from 0 to highestUse, so the array needs one entry more than the highest count.
    // List 0 stays empty, since a vertex without uses is not filed.
    const int32_t size = ctx->highestUse + 1;
    ctx->lists = static_cast<ScVertex**>(std::calloc(static_cast<size_t>(size), sizeof(ScVertex*)));
    if (!ctx->lists) return fail(ctx, SC_NO_MEMORY);
    ctx->listSize = size;
    auto place = [ctx](ScVertex* v) {
        if (v->useCount >= ctx->listSize) return false;
        v->backLink = nullptr;
        v->next = nullptr;
        listPush(ctx, v);
        return true;
    };
    if (ctx->flatMode) {
        if (ctx->flatLow <= ctx->flatHigh)
            for (uint64_t id = ctx->flatLow; id <= ctx->flatHigh; ++id) {
                ScVertex* v = &ctx->flat[id];
                if (v->useCount > 0 && !place(v)) return fail(ctx, SC_CORRUPT);
            }
    } else {
        ctx->cursor = 0;
        ScVertex* v = nullptr;
        while (ctx->table.next(ctx->cursor, v)) {
            if (!v || v->useCount <= 0 || !place(v)) return fail(ctx, SC_CORRUPT);
        }
    }
    return SC_OK;
}

// Chooses the start vertex and its first stored edge but consumes nothing; the first
// StripConsNextVertex takes a triangle from that edge. Either output pointer may be null.
int32_t StripConsFirstVertices(StripConsContext* ctx, uint32_t* first, uint32_t* second)
{
    if (ctx->inputOpen) return fail(ctx, SC_PHASE_INPUT);
    if (!ctx->outputOpen) return fail(ctx, SC_PHASE_IDLE);
    ScVertex* start = nullptr;
    int32_t type = -1;
    const int32_t found = findStart(ctx, &start, &type);
    if (found == SC_CORRUPT) return fail(ctx, SC_CORRUPT);
    if (found == kNoVertex) {
        if (first) *first = UINT32_MAX;
        if (second) *second = UINT32_MAX;
        ctx->primType = -1;
        return fail(ctx, SC_NO_MORE);
    }
    // A used vertex begins one directed edge for each of its triangle corners, so a start vertex
    // without edges means the counts are damaged.
    if (start->edgeCount == 0) return fail(ctx, SC_CORRUPT);
    ctx->cur1 = start;
    ctx->cur2 = start->edges[0].other;
    ctx->winding = 0;
    ctx->primVertices = 2;
    ctx->primType = type;
    if (first) *first = ctx->cur1->id;
    if (second) *second = ctx->cur2->id;
    return type;
}

// Takes one triangle out of the graph and gives the vertex that completes it. After SC_PRIM_DONE
// the primitive is closed, and further calls give SC_BAD_VALUE until StripConsFirstVertices starts
// another.
int32_t StripConsNextVertex(StripConsContext* ctx, uint32_t* next)
{
    if (ctx->inputOpen) return fail(ctx, SC_PHASE_INPUT);
    if (!ctx->outputOpen) return fail(ctx, SC_PHASE_IDLE);
    if (ctx->primType == -1) return fail(ctx, SC_BAD_VALUE);
    auto done = [ctx]() {
        ctx->primType = -1;
        return fail(ctx, SC_PRIM_DONE);
    };
    if (ctx->primVertices >= ctx->maxPrimVertices || !ctx->cur1 || !ctx->cur2) return done();

    ScVertex* p = ctx->cur1;
    ScVertex* q = ctx->cur2;
    ScEdge* e = findEdge(p, q);
    if (!e) {
        // With winding honoured, only a triangle running p -> q may follow. Otherwise q -> p is
        // tried too, and the swap makes (p, q, w) match the triangle's own direction while cur1
        // and cur2 keep their places in the strip.
        if (ctx->honourWinding) return done();
        e = findEdge(q, p);
        if (!e) return done();
        std::swap(p, q);
    }
    if (e->triCount <= 0) return fail(ctx, SC_CORRUPT);
    // The triangle added last on the edge: (p, q, w).
    ScVertex* w = e->thirds[--e->triCount];
    // Saved now, since the record of w may be freed below before the id is given out.
    const uint32_t wid = w->id;
    ScEdge* qw = findEdge(q, w);
    ScEdge* wp = findEdge(w, p);
    // The triangle is listed on all three of its edges, so its entry goes from each. This has to
    // precede releaseEdge, which may move edges and leave e, qw and wp pointing at others.
    if (!qw || !wp || !takeThird(qw, p) || !takeThird(wp, q)) return fail(ctx, SC_CORRUPT);
    if (!releaseEdge(ctx, p, q) || !releaseEdge(ctx, q, w) || !releaseEdge(ctx, w, p)) return fail(ctx, SC_CORRUPT);

    ScVertex* dropped[3];
    int droppedCount = 0;
    // Counts drop one corner at a time, so a vertex that appears twice in a triangle is lowered
    // twice. Destroying waits until the loop is over, because p, q and w may be the same record.
    for (ScVertex* v : {p, q, w}) {
        bool gone = false;
        if (releaseVertex(ctx, v, gone) != SC_OK) return fail(ctx, SC_CORRUPT);
        if (gone) dropped[droppedCount++] = v;
    }
    for (int i = 0; i < droppedCount; ++i) {
        ScVertex* v = dropped[i];
        // A primitive cannot go on from a vertex with no triangles left. A null still in cur1 or
        // cur2 after the update below makes the next call return SC_PRIM_DONE.
        if (ctx->cur1 == v) ctx->cur1 = nullptr;
        if (ctx->cur2 == v) ctx->cur2 = nullptr;
        if (w == v) w = nullptr;
        destroyDropped(ctx, v);
    }

    // A fan keeps its hub in cur1. A strip changes ends in turn: from edge 5 -> 6 with third 7 it
    // goes to 7 -> 6, and with third 8 there to 7 -> 8, giving 5, 6, 7, 8. Each new edge runs
    // against the one in the triangle just taken, which is how a neighbour with the same winding
    // stores it.
    if (ctx->primType == SC_PRIM_FAN) {
        ctx->cur2 = w;
    } else {
        if (ctx->winding == 0) ctx->cur1 = w;
        else ctx->cur2 = w;
        ctx->winding ^= 1;
    }
    ++ctx->primVertices;
    if (next) *next = wid;
    return SC_OK;
}

// In table mode, triangles not read stay held and join those of the next input phase.
int32_t StripConsCloseOutput(StripConsContext* ctx)
{
    if (ctx->inputOpen) return fail(ctx, SC_PHASE_INPUT);
    if (!ctx->outputOpen) return fail(ctx, SC_PHASE_IDLE);
    ctx->outputOpen = false;
    ctx->primType = -1;
    ctx->cur1 = ctx->cur2 = nullptr;
    if (ctx->flatMode) {
        // The flat array ends with the output phase; triangles left unread
        // go with it.
        freeFlat(ctx);
        ctx->vertexCount = 0;
        ctx->highestUse = 0;
    }
    freeLists(ctx);
    return SC_OK;
}

namespace {

// Reads every primitive into the caller's arrays; the number read.
int32_t drain(StripConsContext* ctx, int32_t* types, int32_t* lengths, uint32_t* vertices, int32_t& primitives,
              size_t& vertexCount, int32_t& read)
{
    // Counts this pass alone, while primitives and vertexCount carry on across passes as write
    // positions in the caller's arrays.
    read = 0;
    int32_t status = StripConsCloseInput(ctx);
    if (status == SC_OK) status = StripConsOpenOutput(ctx);
    if (status != SC_OK) return status;
    for (;;) {
        uint32_t v0 = 0, v1 = 0;
        const int32_t type = StripConsFirstVertices(ctx, &v0, &v1);
        if (type == SC_NO_MORE) break;
        if (type < 0) return type;
        types[primitives] = type;
        int32_t length = 2;
        vertices[vertexCount++] = v0;
        vertices[vertexCount++] = v1;
        uint32_t v = 0;
        int32_t s;
        while ((s = StripConsNextVertex(ctx, &v)) == SC_OK) {
            vertices[vertexCount++] = v;
            ++length;
        }
        if (s != SC_PRIM_DONE) return s;
        // The primitive counts only once it has ended normally; its length is its number of
        // triangles plus 2.
        lengths[primitives++] = length;
        ++read;
    }
    // The SC_NO_MORE and SC_PRIM_DONE stored by the loop are normal ends, so they are not left for
    // StripConsTakeError.
    ctx->lastStatus = SC_OK;
    status = StripConsCloseOutput(ctx);
    if (status == SC_OK) status = StripConsOpenInput(ctx);
    return status;
}

}  // namespace

// Returns the number of primitives, or a status on failure. The caller provides room for
// triangleCount entries in types and lengths and 3 * triangleCount in vertices, which is reached
// when no two triangles join. With default parameters and one batch, (0, 1, 2) and (2, 1, 3) give
// one strip: vertices 3 and 0 have one use each, 3 was filed last and starts, and the result is 3,
// 2, 1, 0 with length 4.
int32_t StripConsConvert(StripConsContext* ctx, int32_t triangleCount, const uint32_t* triangles, int32_t* types,
                         int32_t* lengths, uint32_t* vertices, int32_t batchSize)
{
    if (ctx->inputOpen) return fail(ctx, SC_PHASE_INPUT);
    if (ctx->outputOpen) return fail(ctx, SC_PHASE_OUTPUT);
    if (triangleCount < 0 || batchSize <= 0) return fail(ctx, SC_BAD_VALUE);
    if (triangleCount > 0 && (!triangles || !types || !lengths || !vertices)) return fail(ctx, SC_BAD_VALUE);
    StripConsReset(ctx);
    int32_t status = StripConsOpenInput(ctx);
    if (status != SC_OK) return status;
    int32_t primitives = 0;
    size_t vertexCount = 0;
    int32_t inBatch = 0;
    bool resetDone = false;
    for (int32_t i = 0; i < triangleCount;) {
        const uint32_t* t = triangles + 3 * static_cast<size_t>(i);
        status = StripConsAddTriangle(ctx, t[0], t[1], t[2]);
        if (status == SC_OK) {
            ++i;
            ++inBatch;
            // Each batch is drained completely, so no primitive spans two batches. A batchSize of
            // at least triangleCount puts everything in one batch unless memory runs out.
            if (inBatch == batchSize || i == triangleCount) {
                int32_t read = 0;
                status = drain(ctx, types, lengths, vertices, primitives, vertexCount, read);
                if (status != SC_OK) break;
                inBatch = 0;
            }
            continue;
        }
        if (status != SC_NO_MEMORY || i == triangleCount - 1) break;
        // Out of memory before the last triangle: drain what is held and
        // add the same triangle again.
        int32_t read = 0;
        status = drain(ctx, types, lengths, vertices, primitives, vertexCount, read);
        if (status != SC_OK) break;
        inBatch = 0;
        // Nothing was read, so no triangles were held whose memory could be given back. One full
        // reset and retry is allowed; resetDone makes a second such failure final, or the loop
        // could try the same triangle forever.
        if (read == 0) {
            if (resetDone) {
                status = SC_NO_MEMORY;
                break;
            }
            resetDone = true;
            StripConsReset(ctx);
            status = StripConsOpenInput(ctx);
            if (status != SC_OK) break;
        }
        status = SC_OK;
    }
    if (ctx->inputOpen) StripConsCloseInput(ctx);
    StripConsReset(ctx);
    // After a failure the arrays may hold primitives already read, but their number is not
    // returned.
    if (status != SC_OK) return fail(ctx, status);
    return primitives;
}
