// The source cache: lookup, ageing, size limits and ownership of sources.
#include <gtest/gtest.h>

#include <set>

#include "OrbalDatasetCache.h"
#include "OrxTestSupport.h"
#include "ShapeReaderFast.h"

using namespace orxtest;

namespace {

// A shapefile reader that notes its own deletion.
struct TrackedReader : CShapeReaderFast {
    explicit TrackedReader(std::set<const void*>* deleted) : m_deleted(deleted) {}
    ~TrackedReader() override { m_deleted->insert(this); }
    std::set<const void*>* m_deleted;
};

// The remaining fields keep their defaults, so two descriptions of the same path are equal and
// count as duplicates.
COrbalDatasetInfo Shape(const char* path)
{
    COrbalDatasetInfo i;
    i.SourceType = 0;
    i.Path = path;
    return i;
}

// Sets an entry's last use to `seconds` ago (and a little more, never
// reaching the next whole second).
void Age(COrbalDatasetCache& cache, int index, int seconds)
{
    // COleDateTime counts in days, hence the division by 86400. The extra 0.2 s keeps rounding
    // from turning an age of 9 into 8 whole seconds.
    double now = COleDateTime::GetCurrentTime().Value();
    cache.SetDatasetLastUsedTime(index, COleDateTime(now - (seconds + 0.2) / 86400.0));
}

}  // namespace

TEST(DatasetCache, OldestIsRemovedFirstAndTiesGoToTheLowestIndex)
{
    std::set<const void*> deleted;
    COrbalDatasetCache cache;
    TrackedReader* r[3];
    const int ages[3] = {5, 9, 9};
    for (int i = 0; i < 3; ++i) {
        r[i] = new TrackedReader(&deleted);
        COrbalDatasetInfo info = Shape(("/set" + std::to_string(i) + ".shp").c_str());
        cache.Add(r[i], info);
        Age(cache, i, ages[i]);
    }
    // One of three entries has to go. Entries 1 and 2 are equally old at 9 s, so the lower index
    // leaves, and the reader at index 2 moves down to index 1.
    cache.SetMaxConnections(2);
    ASSERT_EQ(cache.GetDatasetNumber(), 2);
    EXPECT_EQ(cache.GetDatasetSource(0), r[0]);
    EXPECT_EQ(cache.GetDatasetSource(1), r[2]);
    EXPECT_EQ(deleted, std::set<const void*>{r[1]});
}

TEST(DatasetCache, EntriesUsedWithinASecondAreNeverDroppedByCount)
{
    COrbalDatasetCache cache;
    for (int i = 0; i < 4; ++i) {
        COrbalDatasetInfo info = Shape(("/fresh" + std::to_string(i) + ".shp").c_str());
        cache.Add(nullptr, info);
    }
    // The four entries were added just now, so none may be dropped although the limit is 1. The
    // maximum can therefore be exceeded for a moment.
    cache.SetMaxConnections(1);
    EXPECT_EQ(cache.GetDatasetNumber(), 4);
}

TEST(DatasetCache, IdleEntriesLeaveByAge)
{
    struct Case {
        int limit;
        int age;
        bool stays;
    };
    // The limit itself still stays: 100 of 100 is kept and 101 goes. Zero or a negative limit
    // switches ageing off, even after 5000 s.
    const Case cases[] = {{100, 100, true}, {100, 101, false}, {0, 5000, true}, {-1, 5000, true}, {5, 4, true}};
    for (const Case& c : cases) {
        std::set<const void*> deleted;
        COrbalDatasetCache cache;
        auto* reader = new TrackedReader(&deleted);
        COrbalDatasetInfo info = Shape("/idle.shp");
        cache.Add(reader, info);
        Age(cache, 0, c.age);
        cache.RemoveUnused(c.limit);
        EXPECT_EQ(cache.GetDatasetNumber(), c.stays ? 1 : 0) << c.limit << " " << c.age;
        EXPECT_EQ(deleted.count(reader), c.stays ? 0u : 1u);
    }
}

// Unlike a positive maximum, zero or less also removes entries used within the last second. The
// active source loses its entry but is not deleted.
TEST(DatasetCache, ZeroOrNegativeMaximumEmptiesButKeepsTheActiveSource)
{
    for (int max : {0, -1}) {
        std::set<const void*> deleted;
        COrbalDatasetCache cache;
        auto* active = new TrackedReader(&deleted);
        auto* other = new TrackedReader(&deleted);
        COrbalDatasetInfo a = Shape("/a.shp"), b = Shape("/b.shp");
        cache.Add(active, a);
        cache.Add(other, b);
        cache.SetActiveSource(active);
        cache.SetMaxConnections(max);
        EXPECT_EQ(cache.GetDatasetNumber(), 0);
        EXPECT_EQ(deleted, std::set<const void*>{other});
        EXPECT_EQ(cache.GetActiveSource(), active);
        // The cache dropped the entry without freeing the reader, so it is the test's to delete.
        delete active;
    }
}

TEST(DatasetCache, DuplicatesAreFoundFirstAndRemovedTogether)
{
    std::set<const void*> deleted;
    COrbalDatasetCache cache;
    auto* first = new TrackedReader(&deleted);
    auto* second = new TrackedReader(&deleted);
    COrbalDatasetInfo info = Shape("/dup.shp");
    COrbalDatasetInfo otherCase = info;
    otherCase.FeatureClass = "";  // equal
    cache.Add(first, info);
    cache.Add(second, otherCase);
    EXPECT_EQ(cache.Search(info), first);
    EXPECT_TRUE(cache.IsSourcePresent(second));
    // Removing by description takes both equal entries at once, and both readers are deleted with
    // them.
    cache.RemoveAt(info);
    EXPECT_EQ(cache.GetDatasetNumber(), 0);
    EXPECT_EQ(deleted.size(), 2u);
}

// Ownership follows the entries: a source listed under several descriptions lives until the last
// entry that names it is removed.
TEST(DatasetCache, ASharedSourceIsDeletedOnlyWithItsLastEntry)
{
    std::set<const void*> deleted;
    auto* shared = new TrackedReader(&deleted);
    auto* again = new TrackedReader(&deleted);
    {
        COrbalDatasetCache cache;
        COrbalDatasetInfo a = Shape("/a.shp"), b = Shape("/b.shp");
        cache.Add(shared, a);
        cache.Add(shared, b);
        // Removes the entry for a by index. The entry for b still names the reader, so it must
        // stay alive until the removal by source below.
        cache.RemoveAt(0);
        EXPECT_TRUE(deleted.empty());
        EXPECT_TRUE(cache.IsSourcePresent(shared));
        cache.RemoveAt(shared);
        EXPECT_EQ(deleted.count(shared), 1u);
        // And through the destructor.
        cache.Add(again, a);
        cache.Add(again, b);
        // The same reader under three entries, two of them equal. The block ends here so that the
        // cache's destructor has run before the count is checked.
        cache.Add(again, a);
    }
    EXPECT_EQ(deleted.size(), 2u);  // each reader once (a second delete would crash under the sanitizers)
}

TEST(DatasetCache, OutOfRangeAndNullEntries)
{
    COrbalDatasetCache cache;
    COrbalDatasetInfo info = Shape("/null.shp");
    cache.Add(nullptr, info);
    // An index outside the list answers with an empty description of type -1, a null source or a
    // zero date that still counts as valid. Removing at such an index does nothing.
    EXPECT_EQ(cache.GetDatasetInfo(-1).SourceType, -1);
    EXPECT_EQ(cache.GetDatasetInfo(1).SourceType, -1);
    EXPECT_EQ(cache.GetDatasetInfo(0).SourceType, 0);
    EXPECT_EQ(cache.GetDatasetSource(1), nullptr);
    EXPECT_EQ(cache.GetDatasetLastUsedTime(5).Value(), 0.0);
    EXPECT_TRUE(cache.GetDatasetLastUsedTime(5).IsValid());
    // A null answer alone does not tell a missing entry from one without a source.
    EXPECT_EQ(cache.Search(info), nullptr);  // found, and its source is null
    cache.RemoveAt(7);
    cache.RemoveAt(-1);
    EXPECT_EQ(cache.GetDatasetNumber(), 1);
    cache.RemoveAt(info);
    EXPECT_EQ(cache.GetDatasetNumber(), 0);
}

TEST(DatasetCache, SearchRefreshesTheLastUse)
{
    COrbalDatasetCache cache;
    COrbalDatasetInfo a = Shape("/a.shp"), b = Shape("/b.shp");
    cache.Add(nullptr, a);
    cache.Add(nullptr, b);
    Age(cache, 0, 50);
    Age(cache, 1, 40);
    // Without this search a, at 50 s, would be the older entry and would leave. The search makes
    // it the newest, so b goes at 40 s.
    cache.Search(a);
    cache.SetMaxConnections(1);
    ASSERT_EQ(cache.GetDatasetNumber(), 1);
    EXPECT_EQ(cache.GetDatasetInfo(0).Path.str(), "/a.shp");
}
