// The image table: handle allocation and reuse, the answers on bad, free and
// empty handles, replacement rules and use from many threads.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Qzimage.h"

namespace {

// Frees every handle a test made, so each test starts from an empty table.
class HandleTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Deleting a free handle only answers 0, so the low slots can be swept blindly, without a
        // list of what the test made.
        for (int h = 0; h < 4096; ++h) Qzimage_Delete(h);
    }
};

TEST_F(HandleTest, FirstFreeSlotIsReusedAndFailuresAreMinusOneOrZero)
{
    // New hands out the lowest free slot. With 0, 1 and 2 taken, freeing 0 brings back 0 and
    // freeing 2 brings back 2; only then, with no gap left, does it go on to 3.
    EXPECT_EQ(Qzimage_New(), 0);
    EXPECT_EQ(Qzimage_New(), 1);
    EXPECT_EQ(Qzimage_New(), 2);
    EXPECT_EQ(Qzimage_Delete(0), 1);
    EXPECT_EQ(Qzimage_New(), 0);
    EXPECT_EQ(Qzimage_Delete(2), 1);
    EXPECT_EQ(Qzimage_New(), 2);
    EXPECT_EQ(Qzimage_New(), 3);

    EXPECT_EQ(Qzimage_Delete(-1), 0);
    EXPECT_EQ(Qzimage_Delete(3), 1);
    EXPECT_EQ(Qzimage_Delete(3), 0);  // already free
    EXPECT_EQ(Qzimage_Delete(99), 0);
}

TEST_F(HandleTest, FreshHandleAnswersAsAnEmptyImage)
{
    const int h = Qzimage_New();
    ASSERT_GE(h, 0);
    EXPECT_EQ(Qzimage_GetWidth(h), 0);
    EXPECT_EQ(Qzimage_GetHeight(h), 0);
    EXPECT_EQ(Qzimage_GetDepth(h), 0);
    EXPECT_EQ(Qzimage_GetEffWidth(h), 0);
    EXPECT_EQ(Qzimage_GetRawImage(h), nullptr);
    // Type -1 marks a live handle that holds no image yet; a free or bad handle answers 0 instead.
    EXPECT_EQ(Qzimage_GetImageType(h), -1);
    EXPECT_EQ(Qzimage_SetIndex(h, 0, 0, 1), 0);
    EXPECT_EQ(Qzimage_SetRGB(h, 0, 0, 1, 2, 3), 0);
    EXPECT_EQ(Qzimage_SetQuality(h, 50), 0);
    EXPECT_EQ(Qzimage_Conv24To8(h), 0);
    EXPECT_EQ(Qzimage_Copy2HBitmap(h), nullptr);
    int n = 7;
    unsigned char r[256], g[256], b[256];
    EXPECT_EQ(Qzimage_GetPalette(h, &n, r, g, b), 0);
}

TEST_F(HandleTest, EveryCallOnABadOrFreeHandleAnswersZero)
{
    // The table starts empty, so this is slot 0: a number that was valid a moment ago and whose
    // slot is free again.
    const int freed = Qzimage_New();
    Qzimage_Delete(freed);
    unsigned char r = 0, g = 0, b = 0;
    int ir = 0, ig = 0, ib = 0, n = 0;
    unsigned char buffer[16], pr[256], pg[256], pb[256];
    char t1[128], t2[128];
    for (int h : {-1, freed, 1000000}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(Qzimage_Create(h, 4, 4, 24), 0);
        EXPECT_EQ(Qzimage_CreateFromByte(h, 1, 1, buffer), 0);
        EXPECT_EQ(Qzimage_GetWidth(h), 0);
        EXPECT_EQ(Qzimage_GetImageType(h), 0);
        EXPECT_EQ(Qzimage_GetIndex(h, 0, 0), 0);
        EXPECT_EQ(Qzimage_SetIndex(h, 0, 0, 0), 0);
        EXPECT_EQ(Qzimage_GetRGB(h, 0, 0, &r, &g, &b), 0);
        EXPECT_EQ(Qzimage_SetRGB(h, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(Qzimage_GetTransparentColor(h, &ir, &ig, &ib), 0);
        EXPECT_EQ(Qzimage_GetPalette(h, &n, pr, pg, pb), 0);
        EXPECT_EQ(Qzimage_SetGrayPalette(h), 0);
        EXPECT_EQ(Qzimage_CopyPalette(h, h), 0);
        EXPECT_EQ(Qzimage_Copy(h, h), 0);
        EXPECT_EQ(Qzimage_ExtractPortion(h, 0, 0, 1, 1), 0);
        EXPECT_EQ(Qzimage_Draw(h, nullptr, 0, 0, -1, -1, 0, 0), 0);
        EXPECT_EQ(Qzimage_Stretch(h, nullptr, 0, 0, -1, -1, 0, 0, -1, -1), 0);
        EXPECT_EQ(Qzimage_GetDescription(h, t1, t2), 0);
        EXPECT_EQ(Qzimage_Read(h, "/nonexistent.bmp", -1), 0);
        EXPECT_EQ(Qzimage_Save(h, "/nonexistent/x.bmp", -1), 0);
        EXPECT_EQ(Qzimage_Conv8To24(h), 0);
        EXPECT_EQ(Qzimage_Conv8To1(h), 0);
        EXPECT_EQ(Qzimage_Conv1To8(h), 0);
        EXPECT_EQ(Qzimage_GetImageByte(h, buffer, 0, 24, pr, pg, pb), 0);
    }
}

TEST_F(HandleTest, CreateThatCannotAllocateFreesTheSlot)
{
    const int h = Qzimage_New();
    ASSERT_EQ(Qzimage_Create(h, 4, 4, 8), 1);
    // 100000 x 100000 at 32 bits is far beyond what one image may hold.
    EXPECT_EQ(Qzimage_Create(h, 100000, 100000, 32), 0);
    // The old 4 x 4 image is not kept as a fallback: the claim of 100000 * 100000 * 4 =
    // 40,000,000,000 bytes failed and cleared the slot.
    EXPECT_EQ(Qzimage_GetWidth(h), 0);
    // Getting the same number back proves that the slot was free; from here on h is live again.
    EXPECT_EQ(Qzimage_New(), h);

    // Other creations keep an image object that is not valid.
    EXPECT_EQ(Qzimage_CreateFromByte(h, 0, 5, nullptr), 0);
    // 0 here, not the -1 of a fresh handle, shows that the slot now holds an image object.
    EXPECT_EQ(Qzimage_GetImageType(h), 0);
    EXPECT_EQ(Qzimage_GetWidth(h), 0);
}

TEST_F(HandleTest, CreateGivesTypeByDepth)
{
    const int h = Qzimage_New();
    // eff is the row length in bytes, rounded up to a multiple of four. Three pixels take 3 bits,
    // 12 bits or 3 bytes at depths 1, 4 and 8, which all round up to 4; at 24 bits, 9 bytes become
    // 12.
    struct Case { int bits, type, eff; } cases[] = {{1, 0, 4}, {4, 0, 4}, {8, 0, 4}, {24, 0, 12}, {32, 3, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ASSERT_EQ(Qzimage_Create(h, 3, 2, c.bits), 1);
        EXPECT_EQ(Qzimage_GetImageType(h), c.type);
        EXPECT_EQ(Qzimage_GetDepth(h), c.bits);
        EXPECT_EQ(Qzimage_GetEffWidth(h), c.eff);
    }
    // 33 one-bit pixels need 5 bytes, so the row grows to 8.
    ASSERT_EQ(Qzimage_Create(h, 33, 1, 1), 1);
    EXPECT_EQ(Qzimage_GetEffWidth(h), 8);
}

TEST_F(HandleTest, CopyOntoItselfIsBuiltFromTheOldImage)
{
    const int h = Qzimage_New();
    // Pixel (x, y) is byte y * 2 + x, so (1, 1) is 255 and (1, 0) is 64. The grey palette makes
    // the index the colour too, so the copy must show these same values.
    const unsigned char grey[4] = {0, 64, 128, 255};
    ASSERT_EQ(Qzimage_CreateFromByte(h, 2, 2, grey), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(h), 1);
    // Source and target share one slot, so the old image has to live until the new one is made
    // from it.
    EXPECT_EQ(Qzimage_Copy(h, h), 1);
    // A copy through a display bitmap is true colour.
    EXPECT_EQ(Qzimage_GetDepth(h), 24);
    unsigned char r, g, b;
    ASSERT_EQ(Qzimage_GetRGB(h, 1, 1, &r, &g, &b), 1);
    EXPECT_EQ(r, 255);
    ASSERT_EQ(Qzimage_GetRGB(h, 1, 0, &r, &g, &b), 1);
    EXPECT_EQ(g, 64);

    const int other = Qzimage_New();
    EXPECT_EQ(Qzimage_Copy(other, h), 1);
    EXPECT_EQ(Qzimage_GetWidth(other), 2);
    EXPECT_EQ(Qzimage_GetImageType(other), 0);
}

TEST_F(HandleTest, ThreadsAllocateAndWorkOnTheirOwnHandles)
{
    constexpr int kThreads = 8, kRounds = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; failures is shared and
        // outlives the threads, which are joined below.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                const int h = Qzimage_New();
                if (h < 0 || Qzimage_Create(h, 8, 8, 24) != 1) {
                    ++failures;
                    continue;
                }
                // The colour names the thread and the round, so a pixel written through another
                // thread's image would be noticed. With t below 8 and i below 200, both fit a
                // byte.
                Qzimage_SetRGB(h, 1, 1, t, i & 0xFF, 7);
                unsigned char r, g, b;
                if (!Qzimage_GetRGB(h, 1, 1, &r, &g, &b) || r != t || g != (i & 0xFF)) ++failures;
                if (Qzimage_Delete(h) != 1) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Every slot was given back: the table starts again at 0.
    EXPECT_EQ(Qzimage_New(), 0);
}

}  // namespace
