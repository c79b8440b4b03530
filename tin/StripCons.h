// Strip consolidation: an unordered list of triangles (three 32-bit vertex
// ids each) becomes triangle strips, and optionally fans, by a greedy walk
// over shared edges. Plain functions over a context record: an input phase
// in which triangles are added, then an output phase in which primitives are
// read back one vertex at a time. Every call returns a status (0 success);
// a failing call also keeps its code as the context's last status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TinExport.h"

enum : int32_t {
    SC_OK = 0,
    SC_NO_MEMORY = -0x2000,
    SC_PHASE_INPUT = -0x2001,   // not allowed while input is open
    SC_PHASE_OUTPUT = -0x2002,  // not allowed while output is open
    SC_PHASE_IDLE = -0x2003,    // needs a phase that is not open
    SC_BAD_VALUE = -0x2004,
    SC_NO_MORE = -0x2005,       // no triangle left to start a primitive
    SC_CORRUPT = -0x2006,
    SC_PRIM_DONE = -0x2007,     // the current primitive cannot be extended
};

enum : int32_t {
    SC_PRIM_FAN = 0x2000,
    SC_PRIM_STRIP = 0x2001,
};

// Parameters, settable only while neither phase is open.
enum : int32_t {
    SC_MIN_FAN_VERTICES = 0x1000,   // a fan starts only at a vertex used this often
    SC_HONOUR_WINDING = 0x1001,     // 0: cross edges of opposite orientation
    SC_MAX_PRIM_VERTICES = 0x1004,  // at least 3
    SC_MIN_VERTEX_ID = 0x1005,
    SC_MAX_VERTEX_ID = 0x1006,      // below 9999999 the vertices live in a flat array
    SC_RESERVED_1007 = 0x1007,
    SC_RESERVED_1008 = 0x1008,
    SC_READONLY_1009 = 0x1009,      // read-only, always 1
    SC_READONLY_1010 = 0x1010,      // read-only, always 1
};

struct StripConsContext;

extern "C" {

QZTIN2_API StripConsContext* StripConsNew();
QZTIN2_API void StripConsFree(StripConsContext* ctx);
// Drops every triangle and closes both phases.
QZTIN2_API int32_t StripConsReset(StripConsContext* ctx);
QZTIN2_API int32_t StripConsSetParam(StripConsContext* ctx, int32_t id, int32_t value);
QZTIN2_API int32_t StripConsGetParam(StripConsContext* ctx, int32_t id, int32_t* value);
// The last failing status, cleared by the call.
QZTIN2_API int32_t StripConsTakeError(StripConsContext* ctx);
QZTIN2_API int32_t StripConsInputOpen(const StripConsContext* ctx);
QZTIN2_API int32_t StripConsOutputOpen(const StripConsContext* ctx);
// Estimated bytes held by the context and everything it owns.
QZTIN2_API size_t StripConsMemoryUse(const StripConsContext* ctx);

QZTIN2_API int32_t StripConsOpenInput(StripConsContext* ctx);
// Ids outside the minimum..maximum vertex id range are refused with
// SC_BAD_VALUE and nothing is stored.
QZTIN2_API int32_t StripConsAddTriangle(StripConsContext* ctx, uint32_t a, uint32_t b, uint32_t c);
QZTIN2_API int32_t StripConsCloseInput(StripConsContext* ctx);

QZTIN2_API int32_t StripConsOpenOutput(StripConsContext* ctx);
// Starts the next primitive: its first two vertex ids and its type, or
// SC_NO_MORE (both ids 0xFFFFFFFF) when no triangle is left.
QZTIN2_API int32_t StripConsFirstVertices(StripConsContext* ctx, uint32_t* first, uint32_t* second);
// The next vertex id of the current primitive, or SC_PRIM_DONE.
QZTIN2_API int32_t StripConsNextVertex(StripConsContext* ctx, uint32_t* next);
QZTIN2_API int32_t StripConsCloseOutput(StripConsContext* ctx);

// Whole-list conversion in batches of batchSize triangles (triangles holds
// 3 x triangleCount ids). Per primitive: its type in types, its vertex count
// in lengths and its vertices appended to vertices. The caller sizes types
// and lengths for triangleCount entries and vertices for 3 x triangleCount.
// Returns the number of primitives, or a status.
QZTIN2_API int32_t StripConsConvert(StripConsContext* ctx, int32_t triangleCount, const uint32_t* triangles,
                                    int32_t* types, int32_t* lengths, uint32_t* vertices, int32_t batchSize);
}
