// A process-wide table of up to 1000 names, each with three counters that go
// up and down and can be tested for being above zero.
#pragma once

#ifndef VIEWER_API
#define VIEWER_API __attribute__((visibility("default")))
#endif
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;

class VIEWER_API CNamedCounters {
public:
    static constexpr int kCapacity = 1000;
    static constexpr int kCountersPerName = 3;

    // Index of the name (exact comparison), entered in the next free entry
    // when it is new; -1 once the table is full (or for a null name).
    static int Lookup(const char* name);
    // counter is 0, 1 or 2; an index or counter out of range does nothing
    // (FALSE for the test).
    static void Increment(int index, int counter);
    static void Decrement(int index, int counter);
    static BOOL IsAboveZero(int index, int counter);
    static int GetValue(int index, int counter);
    static int GetCount();
};
