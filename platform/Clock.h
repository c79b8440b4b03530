// Time and randomness with the ranges the Windows system gave them.
#pragma once

#include <cstdint>

// Milliseconds of wall-clock time from an arbitrary fixed start, never going
// back (the Windows tick count; clock() here would be CPU time).
uint64_t TickCountMs();

// A pseudo-random number in 0..32767, the range of the Windows C library's
// rand(), for code that divides by 32767 or relies on 15 bits. Per thread.
int Rand15();
void SRand15(unsigned seed);
constexpr int kRand15Max = 32767;
