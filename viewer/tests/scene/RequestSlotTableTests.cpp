/*
 * Checks the table that passes download slots from one user to the next, and the rule that accepts
 * or refuses a proposed tile by area, distance and speed. A claim turns a free slot into a
 * downloading one, and state changes then carry it through downloaded and finished, or straight to
 * finished, back to free. The table keeps a counter for each state, and the tests compare these
 * with a recount of the slots, first on one thread and then after eight have worked on the table
 * together. The speed rule needs no table and is tested case by case.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scene/RequestSlotTable.h"

namespace {

// The position in the list is the state's number: free, changing, downloading, downloaded,
// finished. Counter and recount are read one after the other, so no other thread may be changing
// the table meanwhile.
void ExpectCounts(const CRequestSlotStates& t, std::initializer_list<int32_t> expected)
{
    int32_t s = 0;
    for (int32_t e : expected) {
        EXPECT_EQ(t.Count(s), e) << "counter of state " << s;
        int n = 0;
        for (int i = 0; i < t.GetCapacity(); ++i) n += t.GetState(i) == s ? 1 : 0;
        EXPECT_EQ(n, e) << "slots in state " << s;
        ++s;
    }
}

}  // namespace

TEST(RequestSlotTable, CyclesThroughTheStates)
{
    CRequestSlotTable<int> table(3);
    ExpectCounts(table, {3, 0, 0, 0, 0});
    // A download that works: 0 -> 2 -> 3 -> 4 -> 0.
    const int a = table.Claim();
    ASSERT_EQ(a, 0);
    ExpectCounts(table, {2, 0, 1, 0, 0});
    // ChangeFrom moves a slot only if it is in the state named first, while Change names only the
    // target.
    EXPECT_TRUE(table.ChangeFrom(a, SLOT_DOWNLOADING, SLOT_DOWNLOADED));
    EXPECT_EQ(table.FindFirst(SLOT_DOWNLOADED), a);
    EXPECT_TRUE(table.Change(a, SLOT_FINISHED));
    EXPECT_TRUE(table.Change(a, SLOT_FREE));
    ExpectCounts(table, {3, 0, 0, 0, 0});
    // A failed download: 0 -> 2 -> 4 -> 0.
    const int b = table.Claim();
    ASSERT_EQ(b, 0) << "the lowest free slot is claimed";
    EXPECT_EQ(table.GetState(b), SLOT_DOWNLOADING);
    EXPECT_TRUE(table.Change(b, SLOT_FINISHED));
    ExpectCounts(table, {2, 0, 0, 0, 1});
    EXPECT_TRUE(table.Change(b, SLOT_FREE));
    ExpectCounts(table, {3, 0, 0, 0, 0});
}

TEST(RequestSlotTable, RefusesWhatIsNotItsToChange)
{
    CRequestSlotTable<int> table(2);
    EXPECT_FALSE(table.ChangeFrom(0, SLOT_DOWNLOADED, SLOT_FINISHED)) << "slot is free, not downloaded";
    EXPECT_FALSE(table.Change(-1, SLOT_FREE));
    EXPECT_FALSE(table.Change(2, SLOT_FREE));
    EXPECT_FALSE(table.Change(0, SLOT_CHANGING)) << "the transient state is never a target";
    EXPECT_EQ(table.Claim(), 0);
    EXPECT_EQ(table.Claim(), 1);
    EXPECT_EQ(table.Claim(), -1) << "full";
    EXPECT_EQ(table.FindFirst(SLOT_FREE), -1);
    // One slot is freed before Close, so the refused claim that follows is due to the closing and
    // not to a full table.
    table.Change(1, SLOT_FREE);
    table.Close();
    EXPECT_EQ(table.Claim(), -1) << "a closing table gives nothing";
    CRequestSlotTable<int> empty(0);
    EXPECT_EQ(empty.Claim(), -1);
    ExpectCounts(empty, {0, 0, 0, 0, 0});
}

// Eight threads claim, move and free slots of one table as the worker, the
// drawing thread and the processing thread do; each slot must be owned by
// one thread at a time and the counters must match the states at the end.
TEST(RequestSlotTable, EightThreadsKeepStatesAndCountersTogether)
{
    // Fewer slots than threads, so claims collide and often find the table full.
    constexpr int kSlots = 5;
    CRequestSlotTable<std::atomic<int>> table(kSlots);
    // The loader serves as an owner's mark: 0 while nobody holds the slot, 1 while a claimer does.
    for (int i = 0; i < kSlots; ++i) table.GetLoader(i).store(0);
    std::atomic<bool> clash{false};
    std::atomic<long> cycles{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20000; ++k) {
                // Each thread takes the three roles in turn, and the offset t has different
                // threads in different roles at the same k.
                switch ((k + t) % 3) {
                case 0: {  // worker: claim, fill, hand on or fail
                    const int i = table.Claim();
                    if (i < 0) break;
                    // The exchange returns the old mark, so anything but 0 means that a second
                    // thread was given the same slot.
                    if (table.GetLoader(i).exchange(1) != 0) clash = true;
                    // The mark is cleared while the slot is still owned. After the state change
                    // another thread could free and claim it, and a late store would wipe that
                    // thread's mark.
                    table.GetLoader(i).store(0);
                    table.ChangeFrom(i, SLOT_DOWNLOADING, (k & 1) ? SLOT_DOWNLOADED : SLOT_FINISHED);
                    break;
                }
                case 1: {  // copier: take a downloaded slot
                    const int i = table.FindFirst(SLOT_DOWNLOADED);
                    // Another thread may take the slot between the search and the change.
                    // ChangeFrom then refuses, and the round simply does nothing.
                    if (i >= 0) table.ChangeFrom(i, SLOT_DOWNLOADED, SLOT_FINISHED);
                    break;
                }
                default: {  // worker emptying finished slots
                    for (int i = 0; i < kSlots; ++i)
                        if (table.ChangeFrom(i, SLOT_FINISHED, SLOT_FREE)) cycles.fetch_add(1);
                }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(clash.load()) << "two threads held one claimed slot";
    EXPECT_GT(cycles.load(), 0);
    // The transient state is counted too, so a slot left in it, lost or counted twice would show
    // here or in the recount below.
    int32_t total = 0;
    for (int s = 0; s <= 4; ++s) total += table.Count(s);
    EXPECT_EQ(total, kSlots);
    for (int s = 0; s <= 4; ++s) {
        int n = 0;
        for (int i = 0; i < kSlots; ++i) n += table.GetState(i) == s ? 1 : 0;
        EXPECT_EQ(table.Count(s), n) << "state " << s;
    }
}

TEST(SpeedRule, Table)
{
    struct Case {
        const char* what;
        CSpeedReading reading;
        CSpeedRuleCase rule;
        uint32_t visible, proposal;
        int32_t farthest;
        uint32_t delivery;
        BOOL accept;
        uint32_t deliveryAfter;
    };
    // The number is the threshold T in seconds. The first flag marks the high-resolution rule, the
    // second the low levels 0 to 2.
    const CSpeedRuleCase base{10, false, false}, texture{7, false, false}, low{7, false, true}, ts4{20, false, false},
        highRes{10, true, false};
    // Flight time is farthest / speed, and when flying, that time less the delivery must exceed T.
    // With 1001 at speed 100 it is 10.01 s, enough for a mesh with T 10. For a texture with T 7, a
    // delivery of 4 leaves 6.01 and is refused, while 2 leaves 8.01 and passes. A delivery above
    // 10 is first set to 0, so 800 at speed 100 passes with 8 s.
    const Case cases[] = {
        {"no-throttling above the limit", {true, true, 50000}, base, 10, 0, 100, 0, TRUE, 0},
        {"above the limit", {false, true, 18001}, base, 10, 0, 1000000000, 0, FALSE, 0},
        {"at the limit, far enough", {false, true, 18000}, base, 10, 0, 18000 * 11, 0, TRUE, 0},
        {"equal areas keep the first", {false, false, 0}, base, 10, 10, 100, 0, FALSE, 0},
        {"larger area while standing", {false, false, 0}, base, 11, 10, 100, 0, TRUE, 0},
        {"not flying: speed ignored", {false, false, 30000}, base, 11, 10, 1, 0, TRUE, 0},
        {"mesh: exactly 10 s", {false, true, 100}, base, 11, 10, 1000, 0, FALSE, 0},
        {"mesh: just over 10 s", {false, true, 100}, base, 11, 10, 1001, 0, TRUE, 0},
        {"texture T 7 minus delivery 4", {false, true, 100}, texture, 11, 10, 1001, 4, FALSE, 4},
        {"texture T 7, delivery 2", {false, true, 100}, texture, 11, 10, 1001, 2, TRUE, 2},
        {"delivery above 10 reset", {false, true, 100}, texture, 11, 10, 800, 11, TRUE, 0},
        {"delivery 10 kept", {false, true, 100}, texture, 11, 10, 800, 10, FALSE, 10},
        {"flying area not larger", {false, true, 100}, base, 10, 10, 1000000, 0, FALSE, 0},
        {"level 0-2 refused while moving", {false, true, 1}, low, 11, 10, 1000000, 0, FALSE, 0},
        {"level 0-2 accepted standing", {false, false, 0}, low, 11, 10, 1000000, 0, TRUE, 0},
        {"level 4: 20 s", {false, true, 100}, ts4, 11, 10, 2000, 0, FALSE, 0},
        {"level 4: over 20 s", {false, true, 100}, ts4, 11, 10, 2001, 0, TRUE, 0},
        {"high-res ignores the flag", {false, false, 100}, highRes, 11, 10, 900, 0, FALSE, 0},
        {"high-res above the limit", {false, false, 18001}, highRes, 11, 10, 1000000000, 0, FALSE, 0},
        {"high-res far enough", {false, false, 100}, highRes, 11, 10, 1001, 0, TRUE, 0},
        {"map service T 0", {false, true, 100}, CSpeedRuleCase{0, false, false}, 11, 10, 1, 0, TRUE, 0},
    };
    for (const Case& c : cases) {
        // The rule may write the delivery back, so each case gets a fresh atomic and its final
        // value is compared as well.
        std::atomic<uint32_t> delivery{c.delivery};
        EXPECT_EQ(SpeedRuleAccepts(c.reading, c.rule, c.visible, c.proposal, c.farthest, delivery), c.accept)
            << c.what;
        EXPECT_EQ(delivery.load(), c.deliveryAfter) << c.what;
    }
}
