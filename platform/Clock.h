// Time and randomness with the ranges the Windows system gave them.
#pragma once

#include <cstdint>

// Milliseconds of wall-clock time from an arbitrary fixed start, never going
// back (the Windows tick count; clock() here would be CPU time).
uint64_t TickCountMs();

// The 32-bit millisecond tick the viewer's timing rules are written against
// (it wraps after about 49 days, and callers subtract with that in mind).
// Tests replace the source to step time by hand; nullptr restores the clock.
uint32_t GetTickCount();
using TickSource = uint32_t (*)();
void SetTickCountSource(TickSource source);

// A pseudo-random number in 0..32767, the range of the Windows C library's
// rand(), for code that divides by 32767 or relies on 15 bits. Per thread.
int Rand15();
void SRand15(unsigned seed);
constexpr int kRand15Max = 32767;
