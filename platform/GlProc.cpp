/*
 * Keeps one process-wide lookup in an atomic pointer, loaded once per call, so removing it
 * meanwhile cannot cause a null call.
 */
#include "GlProc.h"

#include <atomic>

namespace {
std::atomic<GlProcLookup> g_lookup{nullptr};
}

GlProc GetGlProcAddress(const char* name)
{
    if (!name) return nullptr;
    GlProcLookup lookup = g_lookup.load(std::memory_order_acquire);
    return lookup ? lookup(name) : nullptr;
}

void SetGlProcAddress(GlProcLookup lookup) { g_lookup.store(lookup, std::memory_order_release); }
