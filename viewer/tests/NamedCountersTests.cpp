/*
 * Checks a process-wide table that maps names to indexes, each index having three counters. All
 * calls are static, so names entered by one test are still there for the next one in the same
 * process. The second test ends with the table full, and a later test in that process would get -1
 * for a new name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NamedCounters.h"

TEST(NamedCounters, LookupAndCounters)
{
    const int a = CNamedCounters::Lookup("Loader");
    ASSERT_GE(a, 0);
    EXPECT_EQ(CNamedCounters::Lookup("Loader"), a);
    const int b = CNamedCounters::Lookup("loader");  // names compare exactly
    EXPECT_NE(b, a);
    EXPECT_EQ(CNamedCounters::Lookup(nullptr), -1);

    for (int counter = 0; counter < 3; ++counter) {
        SCOPED_TRACE(counter);
        // Needs counters that start at zero, so "Loader" and "loader" must not be counted on by an
        // earlier test.
        EXPECT_FALSE(CNamedCounters::IsAboveZero(a, counter));
        CNamedCounters::Increment(a, counter);
        CNamedCounters::Increment(a, counter);
        EXPECT_TRUE(CNamedCounters::IsAboveZero(a, counter));
        EXPECT_EQ(CNamedCounters::GetValue(a, counter), 2);
        // Three decrements after two increments go 2, 1, 0, -1: the value is not held at zero.
        CNamedCounters::Decrement(a, counter);
        CNamedCounters::Decrement(a, counter);
        CNamedCounters::Decrement(a, counter);
        EXPECT_FALSE(CNamedCounters::IsAboveZero(a, counter));
        EXPECT_EQ(CNamedCounters::GetValue(a, counter), -1);
        EXPECT_FALSE(CNamedCounters::IsAboveZero(b, counter));  // other names untouched
    }
    // Out of range does nothing.
    CNamedCounters::Increment(a, 3);
    CNamedCounters::Increment(-1, 0);
    // GetCount() is the first index past the entries in use.
    CNamedCounters::Increment(CNamedCounters::GetCount(), 0);
    EXPECT_FALSE(CNamedCounters::IsAboveZero(a, 3));
    EXPECT_FALSE(CNamedCounters::IsAboveZero(5000, 0));
}

TEST(NamedCounters, ConcurrentUseAndAFullTable)
{
    // Eight threads entering the same new names get the same entries, and
    // counters changed from all of them add up.
    std::vector<std::thread> threads;
    // The threads only count mismatches; the check follows once all have joined.
    std::atomic<int> mismatch{0};
    const int shared = CNamedCounters::Lookup("shared");
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                // Each lookup passes its own temporary string, so equal indexes must come from
                // comparing text, not pointers.
                const int i = CNamedCounters::Lookup(("name" + std::to_string(k)).c_str());
                if (i != CNamedCounters::Lookup(("name" + std::to_string(k)).c_str())) mismatch.fetch_add(1);
                CNamedCounters::Increment(shared, 1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatch.load(), 0);
    // 8 threads x 50 rounds = 400; a lost update would leave less.
    EXPECT_EQ(CNamedCounters::GetValue(shared, 1), 400);

    // The 1001st name is refused; names already in keep their entries.
    const int name7 = CNamedCounters::Lookup("name7");
    // Filling stops by the table's count, not by a fixed number of names, so it works whatever
    // earlier tests entered.
    for (int k = 0; CNamedCounters::GetCount() < CNamedCounters::kCapacity; ++k)
        ASSERT_GE(CNamedCounters::Lookup(("fill" + std::to_string(k)).c_str()), 0);
    EXPECT_EQ(CNamedCounters::Lookup("one too many"), -1);
    // Asked twice, since a refused name must not be remembered.
    EXPECT_EQ(CNamedCounters::Lookup("one too many"), -1);
    EXPECT_EQ(CNamedCounters::GetCount(), CNamedCounters::kCapacity);
    EXPECT_EQ(CNamedCounters::Lookup("name7"), name7);
    EXPECT_EQ(CNamedCounters::Lookup("shared"), shared);
}
