#include "Clock.h"

#include <atomic>
#include <chrono>

uint64_t TickCountMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {
std::atomic<TickSource> g_tickSource{nullptr};
}

uint32_t GetTickCount()
{
    if (TickSource source = g_tickSource.load(std::memory_order_acquire))
        return source();
    return static_cast<uint32_t>(TickCountMs());
}

void SetTickCountSource(TickSource source) { g_tickSource.store(source, std::memory_order_release); }

namespace {
thread_local uint32_t g_randState = 1;
}

// The linear congruential step of the Windows C library, so seeded sequences
// match what stored results were made with.
int Rand15()
{
    g_randState = g_randState * 214013u + 2531011u;
    return static_cast<int>((g_randState >> 16) & 0x7FFF);
}

void SRand15(unsigned seed) { g_randState = seed; }
