// The Qzspndx_ functions: handles and their tables, the checks in their
// order and the texts thrown, replacement of existing files.
#include <sys/stat.h>

#include "IndexTestSupport.h"

using namespace ndxtest;

namespace {

// Builds a handle by hand, so tests can pass slots and types that no create or open returned. The
// defaults describe a writable index with 4-byte records, which leaves the slot or the type as the
// only thing out of order.
QzSpatialIndex H(int slot, int type, int dataSize = 4, bool readOnly = false)
{
    return QzSpatialIndex{slot, type, dataSize, readOnly};
}

}  // namespace

// Each case runs against two open indexes or an invented handle and must throw exactly its text.
// Afterwards the tree is reopened to show that the refused stores left no entry behind.
TEST(SpatialIndexChecks, ThrownTextsInCheckOrder)
{
    ScratchDir dir;
    const auto tree = dir.File("t.ndx");
    const auto grid = dir.File("g.ori");
    auto t = Qzspndx_Create(tree.c_str(), 0, 4, 0, 0, 1, 1);
    auto g = Qzspndx_Create(grid.c_str(), 1, 4, 0, 0, 1, 1);
    Collector c;
    int32_t rec = 0;
    // The copy names the same open tree but carries the read-only flag. The tree itself was
    // created writable, so a refusal here comes from the flag in the handle that is passed.
    auto ro = t;
    ro.readOnly = true;

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    // Cases that break two rules at once pin the order of the checks. A 3-byte record through the
    // read-only handle must report the mode, not the size, and a null caller with type 9 must
    // report the caller, not the type.
    const std::vector<Case> cases = {
        {"create type", [&] { Qzspndx_Create(dir.File("x").c_str(), 2, 4, 0, 0, 1, 1); },
         "Error Qzspndx_Create: uncorrect IndexType"},
        {"create file", [&] { Qzspndx_Create(dir.File("no/such/folder/x.ndx").c_str(), 0, 4, 0, 0, 1, 1); },
         "Error Qzspndx_Create: cannot create index file"},
        {"create grid file", [&] { Qzspndx_Create(dir.File("no/such/folder/x.ori").c_str(), 1, 4, 0, 0, 1, 1); },
         "Error Qzspndx_Create: cannot create index file"},
        {"open type", [&] { Qzspndx_Open(tree.c_str(), -1, 4, true); }, "Error Qzspndx_Open: uncorrect IndexType"},
        {"is-valid type", [&] { Qzspndx_IsValid(H(0, 3)); }, "Error Qzspndx_IsValid: uncorrect IndexType"},
        {"close type", [&] { Qzspndx_Close(H(0, 3)); }, "Error Qzspndx_Close: uncorrect IndexType"},
        {"rect store on grid", [&] { Qzspndx_Store(g, 0.0, 0.0, 1.0, 1.0, &rec, 4); }, "Error: uncorrect IndexType"},
        {"point store on tree", [&] { Qzspndx_Store(t, 0.0, 0.0, &rec, 4); }, "Error: uncorrect IndexType"},
        {"rect store size", [&] { Qzspndx_Store(t, 0.0, 0.0, 1.0, 1.0, &rec, 3); },
         "Error Qzspndx_Store: wrong data size"},
        {"point store size", [&] { Qzspndx_Store(g, 0.0, 0.0, &rec, 8); }, "Error Qzspndx_Store: wrong data size"},
        {"read-only before size", [&] { Qzspndx_Store(ro, 0.0, 0.0, 1.0, 1.0, &rec, 3); },
         "Error Qzspndx_Store: index is opened in read-only mode"},
        {"search caller before type", [&] { Qzspndx_RangeSearch(H(0, 9), 0, 0, 1, 1, nullptr); },
         "Error Qzspndx_RangeSearch: No Caller"},
        {"search type", [&] { Qzspndx_RangeSearch(H(0, 9), 0, 0, 1, 1, &c); },
         "Error Qzspndx_RangeSearch: uncorrect IndexType"},
        {"rect search caller", [&] { Qzspndx_RangeSearchRect(H(0, 9), 0, 0, 1, 1, nullptr); },
         "Error Qzspndx_RangeSearchRect: No Caller"},
        {"rect search on grid", [&] { Qzspndx_RangeSearchRect(g, 0, 0, 1, 1, &c); },
         "Error Qzspndx_RangeSearchRect: uncorrect IndexType"},
        {"point search caller", [&] { Qzspndx_RangeSearchPoint(H(0, 9), 0, 0, 1, 1, nullptr); },
         "Error Qzspndx_RangeSearchRectPoint: No Caller"},
        {"point search on tree", [&] { Qzspndx_RangeSearchPoint(t, 0, 0, 1, 1, &c); },
         "Error Qzspndx_RangeSearchPoint: uncorrect IndexType"},
        {"print type", [&] { Qzspndx_Print(tree.c_str(), 1, dir.File("p.txt").c_str()); },
         "Error Qzspndx_Print: uncorrect IndexType"},
        {"print missing", [&] { Qzspndx_Print(dir.File("none.ndx").c_str(), 0, dir.File("p.txt").c_str()); },
         "Error Qzspndx_Print: cannot open index"},
    };
    // ThrownText returns "" when nothing is thrown, so a call that is wrongly accepted fails the
    // comparison too. EXPECT lets the remaining cases run, and the name tells which one failed.
    for (const auto& k : cases) EXPECT_EQ(ThrownText(k.call), k.text) << k.what;

    // Nothing was stored by the refused calls.
    ASSERT_TRUE(Qzspndx_Close(t));
    ASSERT_TRUE(Qzspndx_Close(g));
    t = Qzspndx_Open(tree.c_str(), 0, 4, true);
    Collector all;
    // The window encloses the unit box at which the refused tree stores aimed, so a stray record
    // would be hit. True means the search ran, even with no hits.
    EXPECT_TRUE(Qzspndx_RangeSearch(t, -10, -10, 10, 10, &all));
    EXPECT_TRUE(all.hits.empty());
    EXPECT_TRUE(Qzspndx_Close(t));

    // Thrown texts are char*, caught as such or as const char*.
    try {
        Qzspndx_Create(dir.File("x").c_str(), 5, 4, 0, 0, 1, 1);
        // Reached only if the create returns normally; without it a missing throw would pass
        // unnoticed.
        FAIL();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Error Qzspndx_Create: uncorrect IndexType");
    }
}

TEST(SpatialIndexHandles, SlotsAreReusedAndEmptySlotsAnswerFalse)
{
    ScratchDir dir;
    Collector c;
    int32_t rec = 1;
    // Types have their own tables: both first indexes take slot 0.
    auto t0 = Qzspndx_Create(dir.File("a.ndx").c_str(), 0, 4, 0, 0, 1, 1);
    auto g0 = Qzspndx_Create(dir.File("a.ori").c_str(), 1, 4, 0, 0, 1, 1);
    auto t1 = Qzspndx_Create(dir.File("b.ndx").c_str(), 0, 4, 0, 0, 1, 1);
    auto t2 = Qzspndx_Create(dir.File("c.ndx").c_str(), 0, 4, 0, 0, 1, 1);
    EXPECT_EQ(t0.slot, 0);
    EXPECT_EQ(g0.slot, 0);
    EXPECT_EQ(t1.slot, 1);
    EXPECT_EQ(t2.slot, 2);
    EXPECT_TRUE(Qzspndx_IsValid(t1));
    const auto copy = t1;  // copies name the same index
    // Closing through the copy empties the slot in the table. t1 itself is unchanged, yet it stops
    // being valid because validity is looked up by slot.
    EXPECT_TRUE(Qzspndx_Close(copy));
    EXPECT_FALSE(Qzspndx_IsValid(t1));
    EXPECT_FALSE(Qzspndx_Close(t1));  // closing twice

    // Every call on an empty or out-of-range slot answers false.
    for (const auto& h : {t1, H(57, 0), H(-1, 0)}) {
        // The three handles are a slot just emptied, one past those in use and a negative one.
        // Type, record size, mode and caller are all acceptable, so no check throws and the answer
        // has to be false.
        EXPECT_FALSE(Qzspndx_IsValid(h));
        EXPECT_FALSE(Qzspndx_Store(h, 0.0, 0.0, 1.0, 1.0, &rec, 4));
        EXPECT_FALSE(Qzspndx_RangeSearch(h, 0, 0, 1, 1, &c));
        EXPECT_FALSE(Qzspndx_RangeSearchRect(h, 0, 0, 1, 1, &c));
        EXPECT_FALSE(Qzspndx_Close(h));
    }
    for (const auto& h : {H(1, 1), H(99, 1)}) {
        EXPECT_FALSE(Qzspndx_IsValid(h));
        // Two coordinates select the point overload, the one that accepts type 1. Only slot 0 of
        // the grid table is in use here.
        EXPECT_FALSE(Qzspndx_Store(h, 0.0, 0.0, &rec, 4));
        EXPECT_FALSE(Qzspndx_RangeSearchPoint(h, 0, 0, 1, 1, &c));
        EXPECT_FALSE(Qzspndx_Close(h));
    }
    // The first empty slot is taken again.
    auto t3 = Qzspndx_Create(dir.File("d.ndx").c_str(), 0, 4, 0, 0, 1, 1);
    // The new tree takes slot 1 although slot 2 is still occupied. The old t1 still carries slot
    // 1, which now belongs to t3, so it must not be used from here on.
    EXPECT_EQ(t3.slot, 1);
    for (const auto& h : {t0, t2, t3, g0}) EXPECT_TRUE(Qzspndx_Close(h));
}

TEST(SpatialIndexFiles, CreateReplacesOnlyWhenItCanBuild)
{
    ScratchDir dir;
    const auto path = dir.File("keep.ndx");
    auto t = Qzspndx_Create(path.c_str(), 0, 4, 0, 0, 1, 1);
    int32_t rec = 5;
    ASSERT_TRUE(Qzspndx_Store(t, 0.0, 0.0, 1.0, 1.0, &rec, 4));
    ASSERT_TRUE(Qzspndx_Close(t));
    // Taken after the close, so the bytes are the finished file that later creates are compared
    // with.
    const auto before = ReadBytes(path);

    // A refused type leaves the existing file alone.
    EXPECT_EQ(ThrownText([&] { Qzspndx_Create(path.c_str(), 7, 4, 0, 0, 1, 1); }),
              "Error Qzspndx_Create: uncorrect IndexType");
    EXPECT_EQ(ReadBytes(path), before);

    // A grid index over the same path replaces it only at its close.
    auto g = Qzspndx_Create(path.c_str(), 1, 4, 0, 0, 10, 10);
    ASSERT_TRUE(Qzspndx_Store(g, 1.0, 1.0, &rec, 4));
    EXPECT_EQ(ReadBytes(path), before);
    ASSERT_TRUE(Qzspndx_Close(g));
    // These 76 bytes replace a tree file of 16384, so nothing of the old content trails behind the
    // grid.
    EXPECT_EQ(ReadBytes(path).size(), 40u + 24u + 12u);

    // And a new tree replaces it at once with an empty one.
    t = Qzspndx_Create(path.c_str(), 0, 4, 0, 0, 1, 1);
    // Read while the tree is still open: the header page and the empty root leaf, 8192 bytes each,
    // are already on disk.
    EXPECT_EQ(ReadBytes(path).size(), 16384u);
    ASSERT_TRUE(Qzspndx_Close(t));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps only the owner's read and write bits, since the others depend on the umask of
    // the process.
    EXPECT_EQ(st.st_mode & 0600, 0600u);  // readable and writable by its owner
}

TEST(SpatialIndexFiles, ReadOnlyTreeRefusesStoresAndKeepsTheFile)
{
    ScratchDir dir;
    const auto path = dir.File("ro.ndx");
    auto t = Qzspndx_Create(path.c_str(), 0, 4, 0, 0, 1, 1);
    // The boxes run along the diagonal from (i, i) to (i+1, i+1), each touching the next at a
    // corner.
    for (int32_t i = 0; i < 10; ++i) ASSERT_TRUE(Qzspndx_Store(t, i, i, i + 1.0, i + 1.0, &i, 4));
    ASSERT_TRUE(Qzspndx_Close(t));
    const auto before = ReadBytes(path);
    ::chmod(path.c_str(), 0444);

    // The file mode is now 0444, so the open has to manage without asking for write access.
    auto r = Qzspndx_Open(path.c_str(), 0, 4, true);
    EXPECT_TRUE(r.readOnly);
    int32_t rec = 99;
    EXPECT_EQ(ThrownText([&] { Qzspndx_Store(r, 0.0, 0.0, 1.0, 1.0, &rec, 4); }),
              "Error Qzspndx_Store: index is opened in read-only mode");
    Collector c;
    EXPECT_TRUE(Qzspndx_RangeSearch(r, 2.5, 2.5, 3.5, 3.5, &c));
    // Box 2 spans 2 to 3 and box 3 spans 3 to 4, so both meet the window from 2.5 to 3.5. Box 1
    // ends at 2 and box 4 starts at 4. The ids are compared unsorted, in the order the single leaf
    // stores them.
    EXPECT_EQ(c.Ids(), (std::vector<int32_t>{2, 3}));
    EXPECT_TRUE(Qzspndx_Close(r));
    // Compared after the close, so that a write made while closing would show as well.
    EXPECT_EQ(ReadBytes(path), before);
    ::chmod(path.c_str(), 0644);
}

TEST(SpatialIndexFiles, PathsInWindowsFormAreAccepted)
{
    ScratchDir dir;
    std::string windows = dir.File("Mixed.NDX");
    // Every separator is turned, those of the scratch folder included, so the whole path has to be
    // translated and not just its last part.
    for (auto& ch : windows)
        if (ch == '/') ch = '\\';
    auto t = Qzspndx_Create(windows.c_str(), 0, 4, 0, 0, 1, 1);
    ASSERT_TRUE(Qzspndx_Close(t));
    // On POSIX a backslash is an ordinary character in a name. An untranslated path would create
    // one oddly named file elsewhere, and this check would fail.
    EXPECT_TRUE(fs::exists(dir.File("Mixed.NDX")));
    // Another case of the same name finds the stored file.
    auto r = Qzspndx_Open(dir.File("mixed.ndx").c_str(), 0, 4, true);
    // A failed lookup would already have thrown in the open, so reaching a successful close shows
    // that the name was matched regardless of case.
    EXPECT_TRUE(Qzspndx_Close(r));
}
