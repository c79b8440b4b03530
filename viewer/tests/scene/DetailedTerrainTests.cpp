// The detailed terrain: a model's download and release protocol, its
// high-resolution archive (written with libzip in the test), the tiles'
// Begin / Copy / End protocol, relative paths, the tile set's queries and
// sweeps, and the level switches drawn off screen.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../ViewerTestSupport.h"
#include "DemoModel.h"
#include "Clock.h"
#include "Pbuffer.h"
#include <GL/glu.h>
#include "SceneExtents.h"
#include "Server.h"
#include "TextureBuffer.h"
#include "Thread.h"
#include "scene/Airplane.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"
#include "scene/Project.h"
#include "scene/ViewFrustum.h"

namespace {

using demoterritory::ArchiveEntry;
using demoterritory::ModelPlan;
using viewer_test::PixelAt;

// Tests set this counter by hand, so elapsed times are exact and nothing has to wait.
// ProtocolUnderLoad advances it while worker threads run, which is why a plain integer would not
// do.
std::atomic<uint32_t> g_tick{100000};
uint32_t InjectedTick() { return g_tick.load(); }
// Ties the injected counter to a scope. A failed ASSERT returns early from a test, and the
// destructor still takes the source away, so the hand-set ticks do not leak into the next test.
struct TickGuard {
    TickGuard() { SetViewerTickCountSource(&InjectedTick); }
    ~TickGuard() { SetViewerTickCountSource(nullptr); }
};

// The lower corner of each planned model in world coordinates. Tile columns and rows count from
// here, and a base tile's key is column * 10000 + row.
constexpr double kX0 = 600000.0, kY0 = 3930000.0;

// A square of ts4Side by ts4Side level-4 tiles, 900 units each. A level-4 tile holds 4 by 4
// level-3 tiles and each of those 4 by 4 base tiles, so a base tile is 900 / 16 = 56.25 units
// wide. The ground is a tilted plane, so different tiles have different heights and a wrong tile
// shows up in a height check.
ModelPlan Plan(const std::string& name, int ts4Side)
{
    ModelPlan s;
    s.name = name;
    s.x0 = kX0;
    s.y0 = kY0;
    s.size = 900.0 * ts4Side;
    s.ts4Side = ts4Side;
    s.height = [](double x, double y) { return 20.0 + 0.01 * (x - kX0) + 0.005 * (y - kY0); };
    return s;
}

// The fixed height range 0 to 100 has to contain the plane from Plan. With ts4Side 4 the side is
// 3600 and the highest corner lies at 20 + 36 + 18 = 74; a much larger side would leave the range.
CSceneExtents SceneOf(const ModelPlan& s)
{
    CSceneExtents scene;
    scene.SetExtents(s.x0, s.y0, 0, s.x0 + s.size, s.y0 + s.size, 100);
    scene.Calculate();
    return scene;
}

// A folder holding "<m>/<m>_Vec2.zip", the server connected to it, and the
// model with its info and structure slots.
class ModelArchive : public viewer_test::GlTest {
protected:
    // A hidden model counts as one that breaks off its download, so without m_bShow at 1 the
    // sequence would stop at its first step in the tests built on this fixture.
    void SetUp() override
    {
        viewer_test::GlTest::SetUp();
        m_model.m_bShow.exchange(1);
    }
    // Connecting comes after writing, and again on each rewrite: a new connection also lifts the
    // delay that a damaged archive leaves behind. A failed ASSERT here leaves only this helper,
    // not the calling test.
    void Write(const ModelPlan& s, const std::vector<ArchiveEntry>& entries)
    {
        std::filesystem::create_directories(m_folder / s.name);
        std::string error;
        ASSERT_TRUE(demoterritory::WriteZip((m_folder / s.name / (s.name + "_Vec2.zip")).string(), entries, &error))
            << error;
        ASSERT_TRUE(m_server.Connect(m_folder.string().c_str(), nullptr));
    }
    // Plays the sequence; "" when it reached the end.
    std::string Play(const ModelPlan& s)
    {
        // The fixture's scene gets its extents here, so a test that uses m_scene has to play the
        // sequence first, even if the play is expected to fail.
        m_scene = SceneOf(s);
        std::string step;
        demoterritory::PlayHighResolutionSequence(nullptr, m_model, m_server, m_scene, m_info, m_structure, &step);
        return step;
    }
    // Starts the base download and reads the archive only.
    BOOL Read()
    {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. The base
        // download stays open afterwards: the caller has to end it before the next Read or Play,
        // or the start would be refused.
        EXPECT_TRUE(m_model.StartActiveDownloadModelBase());
        return m_info.DownloadAndUnZip(nullptr, &m_model, &m_server);
    }

    CServer m_server;
    CSceneExtents m_scene;
    // The name has to equal the plan's name, because the archive's folder and file name are built
    // from it on both sides.
    CModel m_model{"M", nullptr};
    CModelInfo m_info;
    CModelStructBase m_structure;
};

CByteArray Bytes(const std::vector<uint8_t>& v)
{
    CByteArray b;
    b.vec().assign(v.begin(), v.end());
    return b;
}

// The list is taken by value, so the caller's standard entries stay whole for the next variant.
// Matching is case-sensitive and looks at the end of the name; the length test comes first because
// the subtraction would otherwise wrap around for a name shorter than the suffix.
std::vector<ArchiveEntry> Without(std::vector<ArchiveEntry> entries, const std::string& suffix)
{
    std::erase_if(entries, [&](const ArchiveEntry& e) {
        return e.name.size() >= suffix.size() && e.name.compare(e.name.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
    return entries;
}

// ---------------------------------------------------------------- the model

TEST(ModelProtocol, BaseDownloadAndTileDownloadsExcludeEachOther)
{
    // One counter carries the whole exclusion: 0 is idle, a positive value counts the running tile
    // downloads, and -1 means that the base download runs. Each refusal below must leave the value
    // as it was.
    CModel m("M", nullptr);
    // A decrement at 0 has to be refused, since going down to -1 would look like a running base
    // download and lock out the tiles.
    EXPECT_FALSE(m.DecrementActiveDownload()) << "at 0";
    EXPECT_FALSE(m.EndActiveDownloadModelBase(FALSE)) << "no base download";
    EXPECT_EQ(m.m_nActiveDownload.load(), 0);
    ASSERT_TRUE(m.IncrementActiveDownload());
    EXPECT_FALSE(m.StartActiveDownloadModelBase()) << "one tile download runs";
    EXPECT_FALSE(m.Reset()) << "tile download running";
    ASSERT_TRUE(m.DecrementActiveDownload());
    ASSERT_TRUE(m.StartActiveDownloadModelBase());
    EXPECT_EQ(m.m_nActiveDownload.load(), -1);
    EXPECT_FALSE(m.StartActiveDownloadModelBase()) << "a second one";
    EXPECT_FALSE(m.IncrementActiveDownload());
    EXPECT_FALSE(m.Reset());
    EXPECT_EQ(m.m_nActiveDownload.load(), -1);
    ASSERT_TRUE(m.EndActiveDownloadModelBase(FALSE));
    EXPECT_EQ(m.m_nActiveDownload.load(), 0);
    EXPECT_FALSE(m.EndActiveDownloadModelBase(TRUE)) << "a failed end needs a running base download";
}

TEST(ModelProtocol, FailedBaseDownloadClearsMarksAndData)
{
    CModel m("M", nullptr);
    m.m_bShow.exchange(1);
    // A value chosen to be recognisable afterwards: the quality is a viewing setting, not
    // downloaded data, and has to survive the failure.
    m.m_dQualityTS4 = 7;
    ASSERT_TRUE(m.StartActiveDownloadModelBase());
    m.m_bStructureCreated.exchange(1);
    m.m_bMarkRelease.exchange(1);
    m.m_bReleased.exchange(1);
    m.m_dTinCellSize = 2;
    // TRUE reports a failure here. The tiles' EndDownloadMeshChildrents uses the opposite sense,
    // TRUE for delivered, so the two are easily confused.
    ASSERT_TRUE(m.EndActiveDownloadModelBase(TRUE));
    EXPECT_EQ(m.m_bStructureCreated.load(), 0);
    EXPECT_EQ(m.m_bMarkRelease.load(), 0);
    EXPECT_EQ(m.m_bReleased.load(), 0);
    EXPECT_EQ(m.m_nActiveDownload.load(), 0);
    EXPECT_EQ(m.m_dTinCellSize, 0);
    EXPECT_EQ(m.m_bShow.load(), 1) << "kept";
    EXPECT_EQ(m.m_dQualityTS4, 7) << "kept";
}

TEST(ModelProtocol, ReleaseRules)
{
    // The rows fix the order of the rules. Nothing is due while neither structure nor data is
    // present. Otherwise a hidden or released model is due at once, and a marked one when more
    // than 5000 ms have passed, so exactly 5000 is still too early. The difference is unsigned: in
    // the last row 5000 - 0xFFFFFF00 wraps to 5256, which is over the limit.
    struct Case {
        const char* what;
        int structure, data, show, mark, released;
        uint32_t markTick, now;
        bool due;
    } cases[] = {
        {"empty and hidden", 0, 0, 0, 0, 0, 0, 0, false},
        {"loaded and hidden", 1, 1, 0, 0, 0, 0, 0, true},
        {"shown, not marked", 1, 1, 1, 0, 0, 0, 99999, false},
        {"marked 5000 ms ago", 1, 1, 1, 1, 0, 1000, 6000, false},
        {"marked 5001 ms ago", 0, 1, 1, 1, 0, 1000, 6001, true},
        {"released", 1, 0, 1, 1, 1, 1000, 1000, true},
        {"the tick wrapped", 1, 1, 1, 1, 0, 0xFFFFFF00u, 5000, true},
    };
    for (const Case& c : cases) {
        CModel m("M", nullptr);
        m.m_bStructureCreated.exchange(c.structure);
        m.m_bDataCopied.exchange(c.data);
        m.m_bShow.exchange(c.show);
        m.m_bMarkRelease.exchange(c.mark);
        m.m_bReleased.exchange(c.released);
        m.m_dwTimeMarkRelease.exchange(c.markTick);
        EXPECT_EQ(m.IsReleaseDue(c.now) != 0, c.due) << c.what;
    }
    CModel m("M", nullptr);
    m.m_bShow.exchange(1);
    EXPECT_FALSE(m.IsBreakDownload());
    // After this call the 5000 ms wait no longer applies. The checks ask at tick 0 and still
    // expect the model to be due once it holds something, while an empty model stays not due
    // because there is nothing to free.
    m.MarkForRelease();
    EXPECT_TRUE(m.IsBreakDownload());
    EXPECT_FALSE(m.IsReleaseDue(0)) << "nothing loaded yet";
    m.m_bDataCopied.exchange(1);
    EXPECT_TRUE(m.IsReleaseDue(0)) << "due as soon as something is loaded";
}

TEST(ModelProtocol, WithoutSuperModelTile)
{
    // With no super-model tile there is no index, no drape theme and nothing to take a release
    // mark from. These calls have to cope with the null pointer and answer with neutral values.
    CModel m("M", nullptr);
    EXPECT_EQ(m.GetIndex(), -1);
    EXPECT_EQ(m.GetActiveTextureName(), nullptr);
    m.UpdateReleaseMark(12345);
    EXPECT_EQ(m.m_bMarkRelease.load(), 0) << "nothing to follow";
    EXPECT_TRUE(m.IsBreakDownload()) << "hidden";
    m.m_bShow.exchange(1);
    EXPECT_FALSE(m.IsBreakDownload());
    CByteArray m3d;
    const std::string text = "[MODEL]\r\nTinCellSize=2.5\r\nTinMaxTextureDimension=512\r\n";
    m3d.vec().assign(text.begin(), text.end());
    ASSERT_TRUE(m.ReadFileM3D(m3d));
    EXPECT_EQ(m.m_dTinCellSize, 2.5);
    EXPECT_EQ(m.m_nTinMaxTextureDimension, 512u);
    // Both settings are required: with the texture dimension missing, the read fails even though
    // the cell size in front of it is valid.
    CByteArray half;
    const std::string partial = "[MODEL]\r\nTinCellSize=2.5\r\n";
    half.vec().assign(partial.begin(), partial.end());
    EXPECT_FALSE(m.ReadFileM3D(half));
}

// -------------------------------------------------------------- the archive

TEST_F(ModelArchive, SequencePlaysToTheEnd)
{
    // Sixteen level-4 tiles give 16 * 16 = 256 level-3 tiles and 256 * 16 = 4096 base tiles, the
    // three counts checked below.
    const ModelPlan s = Plan("M", 4);
    Write(s, demoterritory::ModelArchiveEntries(s));
    ASSERT_EQ(Play(s), "");
    EXPECT_TRUE(m_model.IsLoaded());
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 0);
    EXPECT_EQ(m_model.m_dTinCellSize, 1.0);
    EXPECT_EQ(m_model.m_nTinMaxTextureDimension, 256u);
    EXPECT_EQ(m_model.m_Tin.m_nLevel.load(), 4);
    EXPECT_EQ(m_model.m_Tin.m_BlobsTS4.GetCount(), 16);
    EXPECT_EQ(m_model.m_Tin.m_BlobsTS3.GetCount(), 256);
    EXPECT_EQ(m_model.m_Tin.m_BlobsBase.GetCount(), 4096);
    for (int k = 0; k < 16; ++k) {
        // Only the level-4 tiles get their meshes from this archive. The lower levels exist as
        // structure and receive theirs later through the child downloads.
        const CBlobTS4* t = m_model.m_Tin.m_BlobsTS4.GetAt(k);
        EXPECT_EQ(t->m_bMeshLoaded.load(), 1);
        EXPECT_EQ(t->m_aChildren.size(), 16u);
        EXPECT_TRUE(t->m_Mesh.GetFatherCoords().IsEmpty()) << "no super-model tile, no father coordinates";
    }
    // Heights from the tile boxes.
    const double x = kX0 + 1000, y = kY0 + 2000;
    // The key of the tile under the point: 1000 / 56.25 = 17.8 gives column 17, 2000 / 56.25 =
    // 35.6 gives row 35, so the key is 170035. Its box then supplies the expected heights: index 2
    // is the lowest and 5 the highest, picked by modes -1 and 1, with mode 0 giving their mean.
    const CBlobBase* base = m_model.m_Tin.GetBlobBase(int32_t((1000 / 56.25)) * 10000 + int32_t(2000 / 56.25));
    ASSERT_NE(base, nullptr);
    EXPECT_DOUBLE_EQ(m_model.m_Tin.TinEvaluate(x, y, -1, &m_model), base->m_dExtent[2]);
    EXPECT_DOUBLE_EQ(m_model.m_Tin.TinEvaluate(x, y, 1, &m_model), base->m_dExtent[5]);
    EXPECT_DOUBLE_EQ(m_model.m_Tin.TinEvaluate(x, y, 0, &m_model), (base->m_dExtent[2] + base->m_dExtent[5]) / 2);
    // -100000 is the answer for no height. Callers have to compare with it before using the
    // result, since it is an ordinary number and not an error code.
    EXPECT_EQ(m_model.m_Tin.TinEvaluate(x, y, 2, &m_model), -100000.0) << "mode 2";
    EXPECT_EQ(m_model.m_Tin.TinEvaluate(kX0 - 10, y, 0, &m_model), -100000.0) << "outside every tile";
}

TEST_F(ModelArchive, EntriesAndLevelRule)
{
    const ModelPlan s = Plan("M", 4);
    const std::vector<ArchiveEntry> standard = demoterritory::ModelArchiveEntries(s);
    // The three content bytes are filler. The same filler reads well under a drp name and fails
    // under a txt name, so the outcome depends on the extension and not on the content.
    auto withExtra = [&](const std::string& ext, int count) {
        std::vector<ArchiveEntry> e = standard;
        for (int k = 0; k < count; ++k) e.push_back({"X" + std::to_string(k) + "." + ext, {1, 2, 3}});
        return e;
    };
    auto lowerCase = [&] {
        std::vector<ArchiveEntry> e = standard;
        for (ArchiveEntry& a : e)
            for (char& c : a.name) c = char(std::tolower(static_cast<unsigned char>(c)));
        return e;
    };
    auto imdFirst = [&] {
        // Rotating (a, b, c) about its third element gives (c, a, b), so the third entry moves to
        // the front and the first two follow. This relies on the generator placing the IMD entry
        // third.
        std::vector<ArchiveEntry> e = standard;
        std::rotate(e.begin(), e.begin() + 2, e.begin() + 3);
        return e;
    };
    // Textures may be absent altogether, but if present their number has to match the 16 level-4
    // meshes; 15 is the nearest count that breaks the rule.
    auto fifteenTextures = [&] {
        std::vector<ArchiveEntry> e = Without(standard, ".TXC");
        for (int k = 0; k < 15; ++k) e.push_back({"T" + std::to_string(k) + ".TXC", {0}});
        return e;
    };
    // The 64 level-3 meshes and their 64 images turn the archive into a level-3 one, although the
    // 16 level-4 meshes are still in it. Each added entry is a single byte: reading the archive
    // accepts that, and the failure comes later, when the meshes are created.
    auto ts3Level = [&] {
        std::vector<ArchiveEntry> e = Without(standard, ".TXC");
        for (int k = 0; k < 64; ++k) {
            e.push_back({"El_" + std::to_string(k) + "_0.TS3", {0}});
            e.push_back({"X" + std::to_string(k) + ".JPG", {0}});
        }
        return e;
    };
    auto compact = [&] {
        // The T3D entry replaced by a B3D one that cannot be read.
        std::vector<ArchiveEntry> e = Without(standard, ".T3D");
        e.push_back({"M.B3D", {1, 2, 3, 4}});
        return e;
    };
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> entries;
        // The level is compared only when the read is expected to succeed, so the -1 in the
        // refused rows is a placeholder and not a checked value.
        bool read;
        int level;
    } cases[] = {
        {"16 TS4 + 16 TXC", standard, true, 4},
        {"lower-case names", lowerCase(), true, 4},
        {"TS4 without textures", Without(standard, ".TXC"), true, 4},
        {"no IMD", Without(standard, ".IMD"), false, -1},
        {"IMD first", imdFirst(), true, 4},
        {"no M3D", Without(standard, ".M3D"), false, -1},
        {"no TIN description", Without(standard, ".T3D"), false, -1},
        {"unreadable compact TIN description", compact(), false, -1},
        {"15 textures", fifteenTextures(), false, -1},
        {"16 TS4 + 64 TS3 + 64 JPG", ts3Level(), true, 3},
        {"an unknown extension", withExtra("txt", 1), false, -1},
        {"drape entries", withExtra("drp", 2), true, 4},
    };
    for (Case& c : cases) {
        // Read leaves the base download open, so each round first closes the one before it. In the
        // first round nothing is running and the call is simply refused. The info is emptied as
        // well, so a refused archive cannot pass on what the previous one left.
        m_model.EndActiveDownloadModelBase(TRUE);
        m_info.Reset();
        Write(s, c.entries);
        EXPECT_EQ(Read() != 0, c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(m_info.m_nLevel, c.level) << c.what;
        }
    }
    // The level-3 archive reads but its meshes never reach the tiles.
    m_model.EndActiveDownloadModelBase(TRUE);
    m_info.Reset();
    Write(s, ts3Level());
    // Play returns the name of the step that failed. Reading the archive and building the
    // structure succeeded here, and Create is the first step to look into the mesh bytes.
    EXPECT_EQ(Play(s), "Create");
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 0) << "the failed end emptied the model";
    EXPECT_FALSE(m_model.IsLoaded());
}

TEST_F(ModelArchive, MeshEntriesThatNameNoTileFail)
{
    const ModelPlan s = Plan("M", 4);
    // Three ways to miss a tile: a well-formed name whose column and row lie outside the 4 by 4
    // grid, a name without numbers, and one with a single number.
    for (const char* name : {"El_9_9.TS4", "Tile.TS4", "El_1.TS4"}) {
        std::vector<ArchiveEntry> e = demoterritory::ModelArchiveEntries(s);
        // The first three entries describe the model, so index 3 is taken to be a mesh. The bytes
        // stay valid and only the name is wrong, which pins the failure on the lookup.
        e[3].name = name;
        m_model.EndActiveDownloadModelBase(TRUE);
        Write(s, e);
        EXPECT_EQ(Play(s), "Create") << name;
        EXPECT_EQ(m_structure.m_nLevel, -1);
        EXPECT_EQ(m_structure.m_nMeshCount, 0) << "reset";
    }
}

TEST_F(ModelArchive, DamagedArchivesAndUnsafeNamesAreRefused)
{
    const ModelPlan s = Plan("M", 1);
    Write(s, demoterritory::ModelArchiveEntries(s));
    const std::string path = (m_folder / "M" / "M_Vec2.zip").string();
    const std::vector<uint8_t> good = viewer_test::ReadFile(path);
    // An empty file, the first half of a good one, and a hundred equal bytes. The half fails
    // because a ZIP archive keeps its directory at the end, so cutting the tail loses the list of
    // entries.
    const std::vector<std::vector<uint8_t>> damaged = {
        {},
        std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
        std::vector<uint8_t>(100, 0x50),
    };
    for (const auto& bytes : damaged) {
        viewer_test::WriteFile(path, bytes);
        EXPECT_EQ(Play(s), "DownloadAndUnZip") << bytes.size();
        EXPECT_EQ(m_model.m_nActiveDownload.load(), 0);
    }
    // A damaged archive is not read again until its delay has passed or the
    // project is opened again; opened again, the repaired one loads.
    viewer_test::WriteFile(path, good);
    EXPECT_EQ(Play(s), "DownloadAndUnZip") << "within the delay";
    ASSERT_TRUE(m_server.Connect(m_folder.string().c_str(), nullptr));
    EXPECT_EQ(Play(s), "");
    CString p;
    EXPECT_TRUE(CModelInfo::GetArchivePath("12_7", p));
    EXPECT_EQ(std::string(p.c_str()), "12_7\\12_7_Vec2.zip");
    // The name becomes both a folder and part of a file name, so separators of both kinds, a drive
    // prefix and an empty name are refused. Two dots are refused anywhere, even inside "x..y",
    // which is stricter than looking for a whole ".." component.
    for (const char* bad : {"..", "a/b", "a\\b", "/etc", "C:x", "", "x..y"})
        EXPECT_FALSE(CModelInfo::GetArchivePath(bad, p)) << bad;
    // The model is shown and its base download is running, so neither of those conditions can
    // cause the refusal and the name is left as the reason.
    CModel unsafe("../M", nullptr);
    unsafe.m_bShow.exchange(1);
    ASSERT_TRUE(unsafe.StartActiveDownloadModelBase());
    EXPECT_FALSE(m_info.DownloadAndUnZip(nullptr, &unsafe, &m_server));
}

TEST_F(ModelArchive, ABreakingModelStopsTheChain)
{
    const ModelPlan s = Plan("M", 1);
    Write(s, demoterritory::ModelArchiveEntries(s));
    m_model.m_bShow.exchange(0);
    EXPECT_EQ(Play(s), "DownloadAndUnZip");
    // Showing the model again is enough to continue: the failed Play closed its own base download,
    // so the start inside Read is accepted.
    m_model.m_bShow.exchange(1);
    ASSERT_TRUE(Read());
    // The structure in m_info is handed over rather than copied for reuse, so a second build from
    // the same info has nothing to take and fails.
    ASSERT_TRUE(m_model.CreateStructurBase(nullptr, m_info, FALSE));
    EXPECT_FALSE(m_model.CreateStructurBase(nullptr, m_info, FALSE)) << "structure already taken";
    // The model is hidden between two steps. Create does not receive the model as an argument, so
    // it has to learn of the change through m_info, and this checks that it still looks.
    m_model.m_bShow.exchange(0);
    EXPECT_FALSE(m_structure.Create(nullptr, m_scene, m_info));
    EXPECT_TRUE(m_model.EndActiveDownloadModelBase(TRUE));
}

// ---------------------------------------------------------------- the tiles

class LoadedModel : public ModelArchive {
protected:
    // With the default side of 1 the set holds one level-4 tile, 16 level-3 tiles and 256 base
    // tiles. Meshes are present at level 4 only until a test hands out the others.
    void Load(int ts4Side = 1)
    {
        m_plan = Plan("M", ts4Side);
        Write(m_plan, demoterritory::ModelArchiveEntries(m_plan));
        ASSERT_EQ(Play(m_plan), "");
    }
    // Index 0 is the whole top level when the model was loaded with side 1, as the tests using
    // this helper do.
    CBlobTS4* TS4() { return m_model.m_Tin.m_BlobsTS4.GetAt(0); }
    ModelPlan m_plan;
};

TEST_F(LoadedModel, ChildMeshesThroughBeginCopyEnd)
{
    Load();
    CBlobTS4* ts4 = TS4();
    CBlobTS3* ts3 = ts4->m_aChildren[0];
    CBlobBase* base = ts3->m_aChildren[0];
    CMesh mesh;
    // This mesh covers 50 units where a base tile covers 56.25. That does not matter, because it
    // is offered only in calls that are expected to refuse it.
    const std::vector<uint8_t> block = demoterritory::TileMeshBlock(m_plan, kX0, kY0, kX0 + 50, kY0 + 50);
    // The box e is ordered lowest x, y, z and then highest x, y, z. The four values in g start at
    // the left and upper edges, hence kY0 + 50, followed by two sizes.
    double e[6] = {kX0, kY0, 0, kX0 + 50, kY0 + 50, 100}, g[4] = {kX0, kY0 + 50, 50, 50};
    ASSERT_TRUE(mesh.CreateWithFather(&m_scene, block.data(), block.size(), FALSE, e, g, FALSE, g));

    // Refusals of each kind before anything is running.
    EXPECT_FALSE(ts3->CopyMeshFromStructBase(nullptr, mesh, FALSE)) << "parent not downloading children";
    EXPECT_FALSE(ts4->EndDownloadMeshChildrents(TRUE));
    EXPECT_FALSE(ts3->EndDownloadMeshChildrents(FALSE));
    EXPECT_FALSE(ts3->EndDownloadTextureDrape());
    EXPECT_FALSE(base->EndDownloadMeshTS1());
    EXPECT_FALSE(base->EndDownloadTextureDrape());
    EXPECT_FALSE(base->EndDownloadWMSTexture());
    // A Begin also needs a wish. Mesh state and texture level are still -1 because no drawing has
    // decided anything for this tile, so there is nothing to fetch; the time stamp has to stay 0
    // as well.
    EXPECT_FALSE(base->BeginDownloadMeshTS1()) << "mesh state -1";
    EXPECT_FALSE(base->BeginDownloadTextureDrape(0)) << "texture level -1";
    EXPECT_EQ(base->m_dwTimeMeshTS1.load(), 0u);
    EXPECT_TRUE(base->IsBreakDownload()) << "no TS2 mesh yet";

    // A TS1 mesh before the TS2 mesh resets the tile but keeps its key.
    const int32_t key = base->m_nKey.load();
    EXPECT_FALSE(base->CopyMeshFromStructBase(nullptr, 1, mesh, FALSE));
    // The key has to outlive the reset, since the tile stays in the set and is found again by it.
    EXPECT_EQ(base->m_nKey.load(), key);
    EXPECT_EQ(base->m_bMeshLoaded.load(), 0);

    // Plays the child downloads from the level-4 tile downwards. The order follows from the first
    // refusal above: a child accepts a mesh only while its parent is downloading children.
    ASSERT_TRUE(demoterritory::HandChildMeshes(m_plan, m_model, m_scene, TS4()->m_nKey.load()));
    // The children state is 0 when nothing has been fetched and 2 after delivery. Delivery is
    // final until something puts the state back, which is why the lock below is refused.
    EXPECT_EQ(ts4->m_nDownloadMeshChildren.load(), 2);
    EXPECT_EQ(ts3->m_nDownloadMeshChildren.load(), 2);
    EXPECT_EQ(base->m_bMeshLoaded.load(), 1);
    EXPECT_FALSE(ts4->LockChildrents()) << "delivered children are not fetched again";
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 0) << "every Begin ended";
    EXPECT_FALSE(base->CopyMeshFromStructBase(nullptr, 2, mesh, FALSE)) << "TS2 when a mesh is there";
    EXPECT_EQ(base->m_bMeshLoaded.load(), 0) << "the misfit dropped the tile's meshes";

    // A failed child download empties the children that had a mesh.
    CBlobTS3* other = ts4->m_aChildren[1];
    // The state is put back by hand because this tile's children were already delivered, and a
    // delivered tile refuses another Begin.
    other->m_nDownloadMeshChildren.exchange(0);
    ASSERT_TRUE(other->BeginDownloadMeshChildrents());
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 1);
    EXPECT_FALSE(m_model.StartActiveDownloadModelBase());
    int withMesh = 0;
    for (CBlobBase* child : other->m_aChildren) withMesh += child->m_bMeshLoaded.load();
    // Begin leaves the old meshes in place, so the children can still be drawn while the new ones
    // are on their way. It is the failed End that takes them away.
    EXPECT_EQ(withMesh, 16);
    CBlobBase* textured = other->m_aChildren[0];
    // One child also gets a texture, to show that meshes and textures are dropped at different
    // moments.
    ASSERT_TRUE(textured->m_TextureDrape.LoadTextureFromMemory(-1, 0, Bytes(demoterritory::ColourTexture(1, 2, 3, 8)), TRUE));
    ASSERT_TRUE(other->EndDownloadMeshChildrents(FALSE));
    for (CBlobBase* child : other->m_aChildren) EXPECT_EQ(child->m_bMeshLoaded.load(), 0);
    // The textures go at the child's next draw, on the drawing thread.
    EXPECT_EQ(textured->m_bReleaseTextures.load(), 1);
    EXPECT_EQ(textured->m_TextureDrape.GetKeptLevel(), 0);
    {
        CAirplane airplane;
        CViewRect rect{0, 0, 64, 64};
        CViewFrustum frustum(airplane, m_scene, rect);
        // The draw returns FALSE because the mesh is gone, yet it still has to do the postponed
        // release before giving up. If it left earlier, the textures would stay for as long as the
        // tile had no mesh.
        EXPECT_FALSE(textured->Draw(frustum, 0, nullptr, nullptr, nullptr, nullptr));
    }
    EXPECT_EQ(textured->m_bReleaseTextures.load(), 0);
    EXPECT_EQ(textured->m_TextureDrape.GetKeptLevel(), -1);
    EXPECT_EQ(other->m_nDownloadMeshChildren.load(), 0);
    EXPECT_FALSE(other->EndDownloadMeshChildrents(FALSE)) << "second call";
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 0);

    // The map-service switch reaches every base tile below a level-4 tile.
    ts4->SetPresentWMSTextureFromServer(FALSE);
    for (CBlobTS3* t : ts4->m_aChildren)
        for (CBlobBase* b : t->m_aChildren) EXPECT_EQ(b->m_bWMSFromServer.load(), 0);
    EXPECT_FALSE(ts3->m_aChildren[3]->BeginDownloadWMSTexture());
    // A refused Begin must not leave the running flag set. If it did, no End would follow to clear
    // it and the tile could not ask again.
    EXPECT_EQ(ts3->m_aChildren[3]->m_bDownloadWMS.load(), 0);
    m_model.m_Tin.WMSDisconnect();
    // Disconnecting puts the switch back to 1, so tiles that had been told not to ask the map
    // service may ask again.
    EXPECT_EQ(ts3->m_aChildren[3]->m_bWMSFromServer.load(), 1);
    EXPECT_TRUE(ts3->m_aChildren[3]->BeginDownloadWMSTexture());
    EXPECT_FALSE(ts3->m_aChildren[3]->BeginDownloadWMSTexture()) << "one at a time";
    EXPECT_TRUE(ts3->m_aChildren[3]->EndDownloadWMSTexture());

    // While the model's own archive loads, no tile download starts.
    ASSERT_TRUE(m_model.StartActiveDownloadModelBase());
    EXPECT_FALSE(ts3->m_aChildren[3]->BeginDownloadWMSTexture());
    // The tile passes its own checks here and the model is what refuses, because its counter
    // stands at -1. Whatever the tile marked has to be undone, for its map-service flag just as
    // for the children state below.
    EXPECT_EQ(ts3->m_aChildren[3]->m_bDownloadWMS.load(), 0);
    EXPECT_FALSE(other->BeginDownloadMeshChildrents());
    EXPECT_EQ(other->m_nDownloadMeshChildren.load(), 0);
    ASSERT_TRUE(m_model.EndActiveDownloadModelBase(FALSE));
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 0);
}

TEST_F(LoadedModel, RelativePaths)
{
    Load();
    // A tile outside any set is enough, since a path needs just the model's name and the tile's
    // column and row. The key follows the usual rule: 12 * 10000 + 7 = 120007.
    CBlobBase tile;
    CBlobBaseInfo info;
    info.x = 12;
    info.y = 7;
    info.m_nKey = 120007;
    CModel model("M", nullptr);
    ASSERT_EQ(tile.CreateStructurBase(&model, info), 120007);
    CString p;
    ASSERT_TRUE(tile.GetUrlRelatifMesh(1, p));
    // The level-1 name ends in the letters TSI, while level 2 uses the digit in TS2. The strings
    // have to match the stored files, so the irregular spelling must be kept.
    EXPECT_EQ(std::string(p.c_str()), "M\\M\\El_12_7.TSI.ZIP");
    ASSERT_TRUE(tile.GetUrlRelatifMesh(2, p));
    EXPECT_EQ(std::string(p.c_str()), "M\\M\\El_12_7.TS2.ZIP");
    EXPECT_FALSE(tile.GetUrlRelatifMesh(3, p));
    EXPECT_FALSE(tile.GetUrlRelatifText(3, p, 1)) << "no texture name without a super-model tile";
    CBlobTS4* ts4 = TS4();
    ASSERT_TRUE(ts4->GetUrlRelatifMeshChildrents(p));
    // The path mixes backslashes with one forward slash before the file name. Code that splits or
    // compares these paths has to expect both.
    EXPECT_EQ(std::string(p.c_str()), "M\\M\\TS3/El_0_0.ZIP");
    // Children are stored four to a column, so index 5 = 1 * 4 + 1 is tile (1, 1).
    ASSERT_TRUE(ts4->m_aChildren[5]->GetUrlRelatifMeshChildrents(p));
    EXPECT_EQ(std::string(p.c_str()), "M\\M\\TS2/El_1_1.ZIP");
    ASSERT_TRUE(ts4->m_aChildren[5]->GetUrlRelatifMesh(p));
    EXPECT_EQ(std::string(p.c_str()), "M\\M\\El_1_1.TS3.ZIP");
    CBlobBase empty;
    // A tile that was never created has no box to report. The null outputs also show that the
    // refusal comes before anything is written.
    EXPECT_FALSE(empty.GetExtent(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) << "never created";
    EXPECT_FALSE(empty.GetTextGeorefElement(nullptr, nullptr, nullptr, nullptr));
    CModel unsafe("..", nullptr);
    // Building the tile under this name is not what is tested. The name is refused at the point
    // where a path is made from it.
    tile.CreateStructurBase(&unsafe, info);
    EXPECT_FALSE(tile.GetUrlRelatifMesh(1, p));
}

// The texture paths take the project's drape theme through the model's
// super-model tile.
TEST(TilePaths, TextureFormats)
{
    CProject project;
    // The first theme is ordinary and the second tries to climb out of the folder. Changing the
    // index later switches between them without rebuilding the chain.
    project.m_DrapeThemeNames = {"T", "../x"};
    project.m_nDrapeThemeIndex.exchange(0);
    // Each object refers to the one before it, from model to cell to super model to project, and
    // the theme is looked up through that chain at each call. The declaration order makes them go
    // in reverse, so no pointer outlives its target.
    CSuperModelXXX superModel(nullptr);
    superModel.SetProject(&project);
    CBlobSuperModelXXX cell(&superModel, nullptr, 1, 1);
    CModel model("M", &cell);
    EXPECT_EQ(model.GetIndex(), 0);
    EXPECT_STREQ(model.GetActiveTextureName(), "T");
    CBlobBase base;
    CBlobBaseInfo info;
    info.x = 12, info.y = 7, info.m_nKey = 120007;
    ASSERT_EQ(base.CreateStructurBase(&model, info), 120007);
    CBlobTS3 ts3;
    CBlobTS4 ts4;
    // The fields are set directly instead of building the tiles, because a path needs the model
    // and the two numbers and nothing else.
    ts3.m_pModel = ts4.m_pModel = &model;
    ts3.m_nX = ts4.m_nX = 12;
    ts3.m_nY = ts4.m_nY = 7;
    // The last argument selects the form: 0 is a zipped drape, 1 a JPEG, 2 a bin file, and 3 is
    // refused. A level-0 drape has no level suffix, while a level-0 JPEG ends in _0. Spelling
    // differs between the levels too (.jpg and .Jpg, .dri.zip and .DRI.ZIP), so paths are compared
    // letter by letter.
    struct Case {
        const char* what;
        std::function<BOOL(CString&)> get;
        const char* path;  // null: refused
    } cases[] = {
        {"base level 3 JPEG", [&](CString& p) { return base.GetUrlRelatifText(3, p, 1); }, "M\\T\\JPGmid\\X12Y7_3.jpg"},
        {"base level 0 JPEG", [&](CString& p) { return base.GetUrlRelatifText(0, p, 1); }, "M\\T\\JPGmid\\X12Y7_0.jpg"},
        {"base level 0 drape", [&](CString& p) { return base.GetUrlRelatifText(0, p, 0); }, "M\\T\\X12Y7.dri.zip"},
        {"base level 2 drape", [&](CString& p) { return base.GetUrlRelatifText(2, p, 0); }, "M\\T\\X12Y7_2.dri.zip"},
        {"base level 1 bin", [&](CString& p) { return base.GetUrlRelatifText(1, p, 2); }, "M\\T\\Bin\\X12Y7_1.bin"},
        {"base form 3", [&](CString& p) { return base.GetUrlRelatifText(1, p, 3); }, nullptr},
        {"level 3 drape", [&](CString& p) { return ts3.GetUrlRelatifText(p, 0); }, "M\\T\\X12Y7L3.DRI.ZIP"},
        {"level 3 JPEG", [&](CString& p) { return ts3.GetUrlRelatifText(p, 1); }, "M\\T\\JpegTS3\\X12Y7L3.jpg"},
        {"level 3 bin", [&](CString& p) { return ts3.GetUrlRelatifText(p, 2); }, "M\\T\\BinTS3\\X12Y7L3.bin"},
        {"level 4 drape", [&](CString& p) { return ts4.GetUrlRelatifText(p, 0); }, nullptr},
        {"level 4 JPEG", [&](CString& p) { return ts4.GetUrlRelatifText(p, 1); }, "M\\T\\JpegTS4\\X12Y7L4.Jpg"},
        {"level 4 bin", [&](CString& p) { return ts4.GetUrlRelatifText(p, 2); }, "M\\T\\BinTS4\\X12Y7L4.bin"},
        {"level 4 children", [&](CString& p) { return ts4.GetUrlRelatifMeshChildrents(p); }, "M\\M\\TS3/El_12_7.ZIP"},
        {"level 4 mesh", [&](CString& p) { return ts4.GetUrlRelatifMesh(p); }, "M\\M\\El_12_7.TS4.ZIP"},
    };
    for (const Case& c : cases) {
        CString p;
        const BOOL ok = c.get(p);
        EXPECT_EQ(ok != 0, c.path != nullptr) << c.what;
        if (c.path) {
            EXPECT_EQ(std::string(p.c_str()), c.path) << c.what;
        }
    }
    // A theme name that would leave the model's folder is refused.
    project.m_nDrapeThemeIndex.exchange(1);
    CString p;
    EXPECT_FALSE(base.GetUrlRelatifText(3, p, 1));
    EXPECT_FALSE(ts3.GetUrlRelatifText(p, 1));

    EXPECT_TRUE(IsSafePathName("T"));
    EXPECT_TRUE(IsSafePathName("Orto_2005"));
    for (const char* bad : {"", "..", "a/b", "a\\b", "C:", "x.."}) EXPECT_FALSE(IsSafePathName(bad));
    EXPECT_FALSE(IsSafePathName(nullptr));
}

TEST_F(LoadedModel, TileSetBuildsAndRefusals)
{
    Load();
    CTinXXX& tin = m_model.m_Tin;
    // Registers: the same pointer twice keeps one entry.
    CTextureDrape d;
    // The result tells whether the drape was new to the register. The register stores the pointer
    // itself, so a drape has to be taken out before it is destroyed.
    EXPECT_TRUE(tin.AddNewTextureDrapeBlobBaseFromOpenGl(&d));
    EXPECT_FALSE(tin.AddNewTextureDrapeBlobBaseFromOpenGl(&d));
    EXPECT_EQ(tin.GetRegisterSize(CTinXXX::kDrapeBase), 1u);
    tin.UnLoadAllTextureDrapeFromOpenGl(TRUE);
    EXPECT_EQ(tin.GetRegisterSize(CTinXXX::kDrapeBase), 0u) << "the drape goes before the set";

    // Levels 0 and 5 fail and reset the set.
    for (int level : {0, 5}) {
        CModel other("M", nullptr);
        other.m_bShow.exchange(1);
        ASSERT_TRUE(other.StartActiveDownloadModelBase());
        ASSERT_TRUE(m_info.DownloadAndUnZip(nullptr, &other, &m_server));
        ASSERT_TRUE(other.CreateStructurBase(nullptr, m_info, FALSE));
        ASSERT_TRUE(m_structure.Create(nullptr, m_scene, m_info));
        // The other inputs are valid, taken from a complete archive, so the level number alone
        // makes the copy fail. The model's levels run from 1 to 4, and 0 and 5 are the values just
        // outside.
        EXPECT_FALSE(other.m_Tin.CopyDataFromStructBase(nullptr, m_scene, level, m_structure.m_Keys,
                                                        m_structure.m_Meshes.get(), m_structure.m_nMeshCount,
                                                        nullptr, FALSE));
        EXPECT_EQ(other.m_Tin.m_nLevel.load(), -1) << level;
        EXPECT_EQ(other.m_Tin.m_BlobsTS4.GetCount(), 0) << level;
        // The failed copy reset the tile set but did not end the base download. That remains the
        // caller's duty, and this End succeeds because the download is still counted.
        ASSERT_TRUE(other.EndActiveDownloadModelBase(TRUE));
        // Structure and info are emptied so that the second round starts from the archive again
        // and not from leftovers of the first.
        m_structure.Reset();
        m_info.Reset();
    }
    // Drawing before the meshes are in.
    CTinXXX fresh;
    CAirplane airplane;
    CSceneExtents scene = m_scene;
    CViewRect rect{0, 0, 64, 64};
    CViewFrustum frustum(airplane, scene, rect);
    EXPECT_FALSE(fresh.Draw(frustum, 0, nullptr, nullptr, nullptr, nullptr, nullptr));

    // Duplicate keys within a level: the build fails and leaves the set reset.
    CModel dup("D", nullptr);
    CTinInfo info;
    ASSERT_TRUE(info.m_BlobsBaseInfo.SetSize(2));
    for (int k = 0; k < 2; ++k) {
        const int s = info.m_BlobsBaseInfo.GetFreeSlot();
        CBlobBaseInfo* r = info.m_BlobsBaseInfo.GetAtSlot(s);
        // The records enter the pool under different keys, 30004 and 30005, so that the pool
        // itself has no duplicate to object to. The clash is made afterwards by overwriting the
        // field in the second record.
        r->x = 3, r->y = 4, r->m_nKey = 30004 + k;
        info.m_BlobsBaseInfo.SetKey(s, r->m_nKey);
    }
    // Both records now claim tile (3, 4) under one key.
    info.m_BlobsBaseInfo.GetAt(1)->m_nKey = 30004;
    ASSERT_TRUE(dup.StartActiveDownloadModelBase());
    EXPECT_FALSE(dup.m_Tin.CreateStructurBase(nullptr, &dup, info, FALSE));
    EXPECT_EQ(dup.m_Tin.m_BlobsBase.GetCount(), 0);
    // The owner pointer has to be cleared with the tiles; a set that kept it would look half
    // built.
    EXPECT_EQ(dup.m_Tin.m_pModel, nullptr);
}

TEST_F(LoadedModel, TimedSweeps)
{
    Load();
    TickGuard guard;
    CTinXXX& tin = m_model.m_Tin;
    std::vector<uint8_t> rgb(16 * 16 * 3, 200);
    CByteArray buffer;
    ASSERT_TRUE(BuildRGBTextureBuffer(rgb.data(), 16, 16, buffer));
    // Three situations for one sweep: a texture in recent use, an idle one, and a drape registered
    // without any texture in OpenGL.
    CTextureDrape recent, idle, empty;
    for (CTextureDrape* d : {&recent, &idle}) {
        ASSERT_TRUE(d->LoadTextureFromMemory(0, 0, buffer, TRUE));
        ASSERT_TRUE(d->LoadFromOpenGl(0));
    }
    g_tick = 200000;
    // With nothing registered this sweep frees nothing, but it still stamps the time. The
    // intervals below are measured from 200000.
    ASSERT_FALSE(tin.UnLoadAllTextureDrapeFromOpenGl(FALSE)) << "nothing registered";
    EXPECT_EQ(tin.m_dwLastUnloadTextureDrape, 200000u);
    tin.AddNewTextureDrapeBlobBaseFromOpenGl(&recent);
    tin.AddNewTextureDrapeBlobTS3FromOpenGl(&idle);
    tin.AddNewTextureDrapeBlobTS4FromOpenGl(&empty);
    // At 203000 the last sweep is 3000 ms old, which is too recent, so the call returns before
    // looking at any drape.
    g_tick = 203000;
    recent.SetTimeOfUse(203000);
    EXPECT_FALSE(tin.UnLoadAllTextureDrapeFromOpenGl(FALSE)) << "3 s after the last sweep";
    EXPECT_TRUE(idle.GetLevelInOpenGl() >= 0);
    // At 206000 the sweep is due, being 6000 ms after the last one. The drape bound 4000 ms ago
    // stays and the one bound 6000 ms ago goes, so the idle limit lies between those two values.
    g_tick = 206000;
    recent.SetTimeOfUse(202000);  // bound 4 s before
    idle.SetTimeOfUse(200000);    // bound 6 s before
    empty.SetTimeOfUse(190000);   // idle, without a texture
    // TRUE means that at least one texture was deleted. Dropping out of the register goes with a
    // deletion, so the empty drape stays registered although it is the longest idle of the three.
    EXPECT_TRUE(tin.UnLoadAllTextureDrapeFromOpenGl(FALSE));
    EXPECT_TRUE(tin.IsRegistered(CTinXXX::kDrapeBase, &recent));
    EXPECT_GE(recent.GetLevelInOpenGl(), 0);
    EXPECT_FALSE(tin.IsRegistered(CTinXXX::kDrapeTS3, &idle));
    EXPECT_LT(idle.GetLevelInOpenGl(), 0);
    EXPECT_TRUE(tin.IsRegistered(CTinXXX::kDrapeTS4, &empty)) << "nothing deleted, it stays";
    // The full sweep resets everything registered and empties the sets.
    EXPECT_TRUE(tin.UnLoadAllTextureDrapeFromOpenGl(TRUE));
    EXPECT_EQ(tin.GetRegisterSize(CTinXXX::kDrapeBase), 0u);
    EXPECT_EQ(tin.GetRegisterSize(CTinXXX::kDrapeTS4), 0u);
    EXPECT_FALSE(tin.UnLoadAllWMSTextureFromOpenGl(TRUE)) << "the full map-service sweep reports nothing";
}

// --------------------------------------------------------------- on screen

class DetailOnScreen : public LoadedModel {
protected:
    // The drawing buffer is created after the base fixture has set up and is released before it
    // tears down, so the two set-ups are undone in reverse order.
    void SetUp() override
    {
        LoadedModel::SetUp();
        CString error;
        ASSERT_TRUE(m_pbuffer.Create(256, 256, 24, error)) << error.c_str();
        ASSERT_TRUE(Qzimage_Create(m_image.h, 256, 256, 24));
    }
    void TearDown() override
    {
        m_pbuffer.Release();
        LoadedModel::TearDown();
    }
    // One frame straight down over the model's middle.
    BOOL Frame(CViewFrustum& frustum)
    {
        // The view uses the scene's own coordinates: a world value minus the scene's centre,
        // divided by its largest size. The same divisor serves x, y and z, so heights are not
        // stretched.
        const double L = m_scene.m_largestSize;
        const float cx = float((kX0 + 450 - m_scene.m_centreX) / L);
        const float cy = float((kY0 + 450 - m_scene.m_centreY) / L);
        const float cz = float((40 - m_scene.m_centreZ) / L);
        glViewport(0, 0, 256, 256);
        glClearColor(0.1f, 0.1f, 0.1f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glColor3f(1, 1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // With an identity rotation the view looks down the z axis, so shifting by the negative
        // position puts the eye 0.55 scene units above the point. The picture is the same for each
        // call, which lets the tests compare a single pixel.
        glTranslatef(-cx, -cy, -(cz + 0.55f));
        frustum.SetupProjection(0, 0, 0, 1.0f);
        const BOOL drawn = m_model.Draw(frustum, GetTickCount(), &m_managers.ts4, &m_managers.ts3, &m_managers.base,
                                        &m_managers.wms, nullptr);
        m_pbuffer.ReadPixelsToImage(m_image.h);
        return drawn;
    }
    // A point inside base tile (8, 8), level-3 tile (2, 2).
    std::array<int, 3> Middle() { return PixelAt(m_image.h, 140, 116); }
    void Save(const char* name)
    {
        // Pictures are written only when the variable names a folder; a normal run leaves no files
        // behind.
        if (const char* dir = std::getenv("VIEWER_TEST_PNG_DIR"))
            Qzimage_Save(m_image.h, (std::string(dir) + "/" + name).c_str(), 3);
    }
    // A texture of one flat colour, so a pixel read back names the texture it came from exactly.
    // levelZero has to be true just when the buffer will be loaded as level 0, and callers that
    // vary the level therefore pass level == 0.
    static CByteArray Colour(uint8_t r, uint8_t g, uint8_t b, int side, bool levelZero)
    {
        std::vector<uint8_t> rgb(size_t(side) * side * 3);
        for (size_t k = 0; k < rgb.size(); k += 3) rgb[k] = r, rgb[k + 1] = g, rgb[k + 2] = b;
        CByteArray out;
        BuildRGBTextureBuffer(rgb.data(), side, side, out, levelZero ? TRUE : FALSE);
        return out;
    }
    // Draw leaves its download proposals in these. No thread serves them in these tests, so a test
    // decides itself what arrives and when.
    struct Managers {
        CManagerRequestsBlobsTS4 ts4;
        CManagerRequestsBlobsTS3 ts3;
        CManagerRequestsBlobsBase base;
        CManagerRequestsWmsTexture wms;
    } m_managers;
    CPbuffer m_pbuffer;
    viewer_test::Image m_image;
};

TEST_F(DetailOnScreen, LevelsGiveWayOnTheSeventhLargeFrame)
{
    Load();
    CProject project;
    // The quality change below goes through the project, which reaches the models entered in it.
    ASSERT_TRUE(project.AddModelEntry(&m_model));
    CBlobTS4* ts4 = TS4();
    // Each level gets its own colour: red for level 4, green for level 3, and later blue for the
    // base tiles. The middle pixel then tells which texture was used.
    ASSERT_TRUE(ts4->CopyTextureDrapeFromStructBase(-1, 0, Colour(255, 0, 0, 64, true)));
    ASSERT_TRUE(demoterritory::HandChildMeshes(m_plan, m_model, m_scene, ts4->m_nKey.load()));
    for (CBlobTS3* t : ts4->m_aChildren) ASSERT_TRUE(t->CopyTextureDrapeFromStructBase(-1, 0, Colour(0, 255, 0, 64, true)));
    CAirplane airplane;
    CViewRect rect{0, 0, 256, 256};
    CViewFrustum frustum(airplane, m_scene, rect);

    // Small: the level-4 tile draws itself, red.
    ASSERT_TRUE(Frame(frustum));
    // Children state 2 means that the tile draws itself and 1 that its children have taken over.
    // The last draw source tells whose texture was used: 0 is the tile's own, and -1 stands for
    // not drawn.
    EXPECT_EQ(ts4->m_Decision.m_nChildrenState.load(), 2);
    EXPECT_EQ(ts4->m_nLastDrawSource, 0);
    EXPECT_EQ(Middle(), (std::array<int, 3>{255, 0, 0}));
    Save("detail_level4.png");

    // Large: six more frames of itself, its children on the seventh.
    ASSERT_TRUE(project.ModifyQualityAllModels(2005));
    // The number packs two things: 2005 sets the level-4 quality to 5, so the leading 2 picks the
    // setting and the remainder is its value. The later calls with 3005 and 4500 address the
    // level-3 quality and the texture quality in the same way.
    EXPECT_EQ(m_model.m_dQualityTS4, 5);
    // The wish for the children holds from the first of these frames, but the tile gives way only
    // when the wish has lasted into the seventh. A view that hovers around the limit therefore
    // does not flip between levels.
    for (int frame = 1; frame <= 6; ++frame) {
        ASSERT_TRUE(Frame(frustum));
        EXPECT_EQ(ts4->m_Decision.m_nChildrenState.load(), 2) << frame;
        EXPECT_EQ(Middle(), (std::array<int, 3>{255, 0, 0})) << frame;
    }
    ASSERT_TRUE(Frame(frustum));
    EXPECT_EQ(ts4->m_Decision.m_nChildrenState.load(), 1);
    EXPECT_EQ(ts4->m_nLastDrawSource, -1) << "the tile itself is not drawn";
    EXPECT_EQ(Middle(), (std::array<int, 3>{0, 255, 0})) << "the level-3 children";
    Save("detail_level3.png");

    // Level-3 tiles large: their base tiles draw from the seventh frame,
    // first with the level-4 texture (a coarse wish), then, with a fine
    // texture wish, with the level-3 texture and finally their own.
    ASSERT_TRUE(project.ModifyQualityAllModels(3005));
    // The level-3 tiles count their own frames, so the same six have to pass again before their
    // base tiles appear.
    for (int frame = 1; frame <= 6; ++frame) ASSERT_TRUE(Frame(frustum));
    EXPECT_EQ(Middle(), (std::array<int, 3>{0, 255, 0}));
    ASSERT_TRUE(Frame(frustum));
    CBlobTS3* middle3 = ts4->m_aChildren[10];  // (2, 2): holds the view's centre
    EXPECT_EQ(middle3->m_Decision.m_nChildrenState.load(), 1);
    EXPECT_EQ(Middle(), (std::array<int, 3>{255, 0, 0})) << "base tiles drawn with the level-4 texture";
    ASSERT_TRUE(project.ModifyQualityAllModels(4500));
    for (int frame = 1; frame <= 6; ++frame) ASSERT_TRUE(Frame(frustum));
    CBlobBase* base = middle3->m_aChildren[0];
    const int level = base->m_Decision.m_nTextureLevel.load();
    // A level-3 texture stands for base level 2. With a wish above 2 and no texture of its own,
    // the base tile takes the finest thing available, its parent's, which is source 1.
    EXPECT_GT(level, 2);
    EXPECT_EQ(base->m_nLastDrawSource, 1);
    EXPECT_EQ(Middle(), (std::array<int, 3>{0, 255, 0})) << "base tiles with the level-3 texture";
    for (CBlobTS3* t3 : ts4->m_aChildren)
        for (CBlobBase* b : t3->m_aChildren) {
            const int l = b->m_Decision.m_nTextureLevel.load();
            // Tiles for which the view has decided no texture have level -1. Begin would refuse
            // them, so they are passed over.
            if (l < 0) continue;
            ASSERT_TRUE(b->BeginDownloadTextureDrape(1));
            ASSERT_TRUE(b->CopyTextureDrapeFromStructBase(-1, l, Colour(0, 0, 255, 32, l == 0), 1));
            ASSERT_TRUE(b->EndDownloadTextureDrape());
        }
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 0);
    // One frame is enough here. Its wish has not changed, so as soon as the tile holds the wanted
    // level it is used without another wait.
    ASSERT_TRUE(Frame(frustum));
    EXPECT_EQ(base->m_nLastDrawSource, 0);
    EXPECT_EQ(Middle(), (std::array<int, 3>{0, 0, 255})) << "their own texture";
    Save("detail_base.png");
    EXPECT_GT(m_model.m_Tin.GetRegisterSize(CTinXXX::kDrapeBase), 0u);
    EXPECT_GT(m_managers.base.GetProposalCount(), 0);

    // From the south-west, low over the model: near tiles draw their base
    // tiles, far ones stay at a coarser level; both colours show.
    const double L = m_scene.m_largestSize;
    const float cx = float((kX0 + 450 - m_scene.m_centreX) / L);
    const float cy = float((kY0 + 450 - m_scene.m_centreY) / L);
    const float cz = float((40 - m_scene.m_centreZ) / L);
    int blue = 0, green = 0;
    // Many more than the seven frames a switch takes, so the levels have settled before the
    // picture is read. The switches pass from level 4 to 3 and from 3 to the base tiles one after
    // the other.
    for (int frame = 0; frame < 60; ++frame) {
        glClearColor(0.55f, 0.7f, 0.9f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(cx - 0.45, cy - 0.45, cz + 0.08, cx + 0.2, cy + 0.2, cz, 0, 0, 1);
        frustum.SetupProjection(0, 0, 0, 1.0f);
        m_model.Draw(frustum, GetTickCount(), &m_managers.ts4, &m_managers.ts3, &m_managers.base, &m_managers.wms,
                     nullptr);
    }
    m_pbuffer.ReadPixelsToImage(m_image.h);
    // Every fourth pixel in both directions gives 64 * 64 = 4096 samples. Only exact colours
    // count, so the background and blended pixels fall out.
    for (int y = 0; y < 256; y += 4)
        for (int x = 0; x < 256; x += 4) {
            const auto p = PixelAt(m_image.h, x, y);
            blue += p == std::array<int, 3>{0, 0, 255};
            green += p == std::array<int, 3>{0, 255, 0};
        }
    Save("detail_view.png");
    EXPECT_GT(blue, 0);
    EXPECT_GT(green, 0);
    EXPECT_GT(m_managers.ts4.m_children, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

namespace {

// Worker threads run the tile and model protocol (child-mesh downloads with
// their hand-overs, map-service Begin / End pairs, tile download counts,
// attempts at the base download, register additions) while the drawing
// thread draws frames and runs the timed sweeps. Every Begin is paired with
// its End, so the model's count returns to 0.
TEST_F(DetailOnScreen, ProtocolUnderLoad)
{
    Load();
    TickGuard guard;
    g_tick = 1000;
    CBlobTS4* ts4 = TS4();
    // The level-4 tile's children are delivered once at the start, so the whole tree can be drawn
    // before the workers begin. During the run only the level below is replaced.
    ASSERT_TRUE(demoterritory::HandChildMeshes(m_plan, m_model, m_scene, ts4->m_nKey.load()));
    // The level-3 tiles take their children anew, again and again.
    for (CBlobTS3* t : ts4->m_aChildren) t->m_nDownloadMeshChildren.exchange(0);
    // A quality of 5 makes both levels give way to their children, so the frames really draw the
    // base tiles whose meshes the workers are exchanging.
    m_model.m_dQualityTS4 = 5;
    m_model.m_dQualityTS3 = 5;

    // Meshes for the base tiles, built once.
    std::vector<std::unique_ptr<CMesh>> meshes;
    // The order matters: the meshes of level-3 tile ti start at ti * 16, and a worker finds the
    // one for child k at ti * 16 + k. A mesh given to another tile would not fit its box.
    for (CBlobTS3* t : ts4->m_aChildren)
        for (CBlobBase* b : t->m_aChildren) {
            double x0, y0, x1, y1, e[6], g[4];
            demoterritory::TileSquare(m_plan, 1, int(b->m_nX), int(b->m_nY), x0, y0, x1, y1);
            const std::vector<uint8_t> block = demoterritory::TileMeshBlock(m_plan, x0, y0, x1, y1);
            b->GetExtent(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
            b->GetTextGeorefElement(&g[0], &g[1], &g[2], &g[3]);
            meshes.push_back(std::make_unique<CMesh>());
            ASSERT_TRUE(meshes.back()->CreateWithFather(&m_scene, block.data(), block.size(), FALSE, e, g, FALSE, g));
        }
    // The workers register pointers to these, so the vector keeps its fixed size and has to
    // outlive the threads; growing it would move the textures.
    std::vector<CWMSTexture> registered(8);

    std::atomic<bool> stop{false};
    std::atomic<int> handed{0}, refusedBase{0};
    // A single slot that carries a map-service download from the drawing thread to a worker.
    // Taking it with exchange lets exactly one thread receive the tile, so its End is called once.
    std::atomic<CBlobBase*> pendingWms{nullptr};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&, w] {
            unsigned n = 0;
            while (!stop.load()) {
                ++n;
                // Seven shares no factor with 16, so each worker passes through all 16 tiles in 16
                // rounds. Worker 0 goes 7, 14, 5 and so on, and the others start 5 and 10 places
                // further, which makes them meet on tiles at changing moments.
                const size_t ti = size_t((n * 7 + unsigned(w) * 5) % ts4->m_aChildren.size());
                CBlobTS3* t = ts4->m_aChildren[ti];
                // Only worker 0 hands out meshes. A child that still has a mesh refuses the new
                // one and drops the old, so it can accept one on a later round; handed counts just
                // the accepted ones.
                if (w == 0 && t->BeginDownloadMeshChildrents()) {
                    for (size_t k = 0; k < t->m_aChildren.size(); ++k)
                        if (t->m_aChildren[k]->CopyMeshFromStructBase(nullptr, 2, *meshes[(ti * 16 + k) % meshes.size()],
                                                                      TRUE))
                            ++handed;
                    // Most downloads fail (the children lose their meshes);
                    // one in five is delivered, after which the tile keeps
                    // its children and refuses further downloads.
                    t->EndDownloadMeshChildrents(n % 5 == 0 ? TRUE : FALSE);
                }
                CBlobBase* b = t->m_aChildren[n % t->m_aChildren.size()];
                // The map-service manager's thread ends what the drawing
                // thread began.
                if (CBlobBase* begun = pendingWms.exchange(nullptr)) begun->EndDownloadWMSTexture();
                // The decrement depends on the increment having been accepted. After a refusal the
                // counter may stand at -1 for worker 2's base download, and that must not be
                // touched.
                if (m_model.IncrementActiveDownload()) m_model.DecrementActiveDownload();
                if (w == 2) {
                    // The start succeeds only in a moment when no tile download is counted. The
                    // end reports success, since a failure would empty the model while the other
                    // threads are using it.
                    if (m_model.StartActiveDownloadModelBase()) m_model.EndActiveDownloadModelBase(FALSE);
                    else ++refusedBase;
                    m_model.m_Tin.AddNewWMSTextureBlobBaseFromOpenGl(&registered[n % registered.size()]);
                }
                // The answer is not needed. The call is here to read the tile's state while the
                // other threads change it.
                b->IsBreakDownload();
            }
        });
    CAirplane airplane;
    CViewRect rect{0, 0, 256, 256};
    CViewFrustum frustum(airplane, m_scene, rect);
    for (int frame = 0; frame < 150; ++frame) {
        // Nine frames make 6300 ms, more than the 6000 ms at which a sweep is due, so timed sweeps
        // really run several times within the 150 frames.
        g_tick += 700;
        CBlobTS3* t = ts4->m_aChildren[size_t(frame) % ts4->m_aChildren.size()];
        // The level-3 tile changes with each frame and the child after each full round of 16, so
        // over 150 frames the children 0 to 9 take their turn.
        CBlobBase* wmsTile = t->m_aChildren[size_t(frame / 16) % t->m_aChildren.size()];
        // Begin comes before the store, so a worker cannot end a download that has not started.
        // Checking the slot first is enough, because this thread alone fills it: once seen empty,
        // it stays empty until the store.
        if (pendingWms.load() == nullptr && wmsTile->BeginDownloadWMSTexture()) pendingWms.store(wmsTile);
        Frame(frustum);
        m_model.UnLoadAllTextureFromOpenGl(FALSE);
        m_model.IsBreakDownload();
    }
    stop = true;
    for (std::thread& t : workers) t.join();
    // The workers may have stopped before taking the last download from the slot. It is ended
    // here, after the joins, or the count below would stay at 1.
    if (CBlobBase* begun = pendingWms.exchange(nullptr)) begun->EndDownloadWMSTexture();
    EXPECT_EQ(m_model.m_nActiveDownload.load(), 0) << "every Begin ended";
    EXPECT_TRUE(m_model.IsLoaded());
    EXPECT_GT(handed.load(), 0);
    // Runs after the joins and on the drawing thread, where the textures in OpenGL can be deleted.
    m_model.UnLoadAllTextureFromRamAndOpenGl();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

namespace {

// Which texture a base tile draws with: its level-4 grandparent's (a level-0
// drape standing for level 0), its level-3 parent's (standing for level 2)
// or its own, by the level L the view wants and what each drape holds.
TEST_F(DetailOnScreen, TextureSourceOfABaseTile)
{
    Load();
    CBlobTS4* ts4 = TS4();
    ASSERT_TRUE(demoterritory::HandChildMeshes(m_plan, m_model, m_scene, ts4->m_nKey.load()));
    CBlobTS3* ts3 = ts4->m_aChildren[10];
    CBlobBase* b = ts3->m_aChildren[0];
    CAirplane airplane;
    CViewRect rect{0, 0, 256, 256};
    CViewFrustum frustum(airplane, m_scene, rect);
    // A first frame gives the frustum its matrices and the tile its measures; the area used below
    // would otherwise have no value to scale from.
    Frame(frustum);
    ASSERT_TRUE(b->CalculateVisibilityAndTextureSize(frustum, nullptr, nullptr, nullptr));
    // The measured area per unit of the tile's own area, which turns a wanted level into a
    // quality. Quality times this ratio comes to 2048 for level 1, 8192 for level 2 and 131072 for
    // level 4: four times as much per level, since each level doubles the texture's side.
    const double perUnit = double(b->m_Measures.m_nArea) / b->m_dAreaUnits;
    ASSERT_GT(perUnit, 0);
    // The texture quality that makes the tile want level k.
    auto qualityFor = [&](int k) { return k == 0 ? 0.0 : 2048.0 * std::pow(4.0, k - 1) / perUnit; };
    const CByteArray level0 = Colour(9, 9, 9, 16, true);
    // Sources are 2 for the level-4 drape, 1 for the level-3 one, 0 for the tile's own and -1 for
    // none. Wanting 3 while holding level 1 gives source 1, because the parent stands for level 2;
    // without the parent the own level 1 still beats the grandparent's 0. Wanting 0 with the
    // parent alone gives 1, so a finer texture is used when no coarse one exists.
    struct Case {
        int L;
        bool ts4Holds, ts3Holds;
        int own;  // level the own drape holds, -1 none
        int source;
    } cases[] = {
        {0, true, true, -1, 2},  {2, true, true, -1, 1}, {1, true, true, -1, 1},  {4, true, true, 4, 0},
        {4, true, true, -1, 1},  {4, true, false, -1, 2}, {4, false, true, -1, 1}, {4, false, false, -1, -1},
        {3, true, true, 1, 1},   {0, false, true, -1, 1}, {5, false, true, 5, 0},  {3, true, false, 1, 0},
    };
    for (const Case& c : cases) {
        ts4->m_TextureDrape.Reset();
        ts3->m_TextureDrape.Reset();
        b->m_TextureDrape.Reset();
        if (c.ts4Holds) {
            ASSERT_TRUE(ts4->m_TextureDrape.LoadTextureFromMemory(-1, 0, level0, TRUE));
        }
        if (c.ts3Holds) {
            ASSERT_TRUE(ts3->m_TextureDrape.LoadTextureFromMemory(-1, 0, level0, TRUE));
        }
        if (c.own >= 0) {
            ASSERT_TRUE(b->m_TextureDrape.LoadTextureFromMemory(-1, c.own, Colour(9, 9, 9, 16, c.own == 0), TRUE));
        }
        // The wished level is steered through the quality alone. View and mesh stay the same in
        // all rows, so only the textures held and the level can change the source.
        m_model.m_dQualityTexture = qualityFor(c.L);
        b->m_Decision.m_nTextureSource = -4;  // the wish is taken at once
        const BOOL drawn = b->Draw(frustum, GetTickCount(), nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(b->m_Decision.m_nTextureLevel.load(), c.L);
        EXPECT_EQ(b->m_nLastDrawSource, c.source)
            << "L " << c.L << " level-4 " << c.ts4Holds << " level-3 " << c.ts3Holds << " own " << c.own;
        EXPECT_EQ(drawn != 0, c.source >= 0);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

namespace {

// Each Begin refuses while its own download runs and each End without its
// Begin; every accepted pair is counted in the model and uncounted again.
TEST_F(LoadedModel, BeginEndPairsOfEachTileKind)
{
    Load();
    CBlobTS4* ts4 = TS4();
    CBlobTS3* ts3 = ts4->m_aChildren[0];
    // The children rows end with FALSE, which leaves the tile ready for another download instead
    // of marking it delivered. LockChildrents is the Begin of the level-4 tile, paired with the
    // same End as at level 3.
    struct Pair {
        const char* what;
        std::function<BOOL()> begin, end;
    } pairs[] = {
        {"level-4 children", [&] { return ts4->LockChildrents(); }, [&] { return ts4->EndDownloadMeshChildrents(FALSE); }},
        {"level-4 texture", [&] { return ts4->BeginDownloadTextureDrape(); }, [&] { return ts4->EndDownloadTextureDrape(); }},
        {"level-4 map service", [&] { return ts4->BeginDownloadWMSTexture(); }, [&] { return ts4->EndDownloadWMSTexture(); }},
        {"level-3 children", [&] { return ts3->BeginDownloadMeshChildrents(); },
         [&] { return ts3->EndDownloadMeshChildrents(FALSE); }},
        {"level-3 texture", [&] { return ts3->BeginDownloadTextureDrape(); }, [&] { return ts3->EndDownloadTextureDrape(); }},
        {"level-3 map service", [&] { return ts3->BeginDownloadWMSTexture(); }, [&] { return ts3->EndDownloadWMSTexture(); }},
    };
    for (const Pair& p : pairs) {
        EXPECT_FALSE(p.end()) << p.what << ": End without Begin";
        ASSERT_TRUE(p.begin()) << p.what;
        // The count has to return to 0 before the next row, as each row expects to be the only
        // download. A second End that counted down again would take it to -1 and look like a base
        // download.
        EXPECT_EQ(m_model.m_nActiveDownload.load(), 1) << p.what;
        EXPECT_FALSE(p.begin()) << p.what << ": second Begin";
        EXPECT_FALSE(m_model.Reset()) << p.what << ": a download runs";
        EXPECT_TRUE(p.end()) << p.what;
        EXPECT_FALSE(p.end()) << p.what << ": second End";
        EXPECT_EQ(m_model.m_nActiveDownload.load(), 0) << p.what;
    }
    // A map-service texture already held refuses a new download.
    std::vector<uint8_t> bgra(4 * 4 * 4, 200);
    // Four by four pixels of four bytes each, 64 in all; the size passed with the copy has to
    // agree with it.
    CByteArray pixels;
    pixels.vec() = bgra;
    ASSERT_TRUE(ts4->CopyWMSTextureFromStructBase(pixels, 4, 4));
    // One copy puts the texture into two registers, one for pixels held in memory and one for its
    // tile level. The release therefore has to go through both, and after it the tile may download
    // again.
    EXPECT_TRUE(m_model.m_Tin.IsRegistered(CTinXXX::kWmsRam, &ts4->m_WMSTexture));
    EXPECT_TRUE(m_model.m_Tin.IsRegistered(CTinXXX::kWmsTS4, &ts4->m_WMSTexture));
    EXPECT_FALSE(ts4->BeginDownloadWMSTexture());
    m_model.UnLoadAllTextureFromRamAndOpenGl();
    EXPECT_FALSE(ts4->m_WMSTexture.HasPixels());
    EXPECT_TRUE(ts4->BeginDownloadWMSTexture());
    EXPECT_TRUE(ts4->EndDownloadWMSTexture());
    // A level-3 tile whose record names a child the base pool lacks.
    CBlobTS3Info info;
    // Key 0 is the existing base tile (0, 0) and 999999 belongs to no tile. The good key comes
    // first, so the build has already changed a real tile when it fails.
    info.x = 0, info.y = 0;
    info.m_ChildKeys.Add(0);
    info.m_ChildKeys.Add(999999);
    CBlobTS3 orphan;
    // The failure leaves the new tile without key and children, but the link made in the first
    // child is not taken back.
    EXPECT_EQ(orphan.CreateStructurBase(nullptr, &m_model, info, m_model.m_Tin.m_BlobsBase, FALSE), -1);
    EXPECT_EQ(orphan.m_nKey.load(), -1);
    EXPECT_TRUE(orphan.m_aChildren.empty());
    EXPECT_EQ(m_model.m_Tin.GetBlobBase(0)->m_pParent, &orphan) << "the child linked before the missing key";
    EXPECT_TRUE(m_model.m_Tin.GetBlobBase(0)->IsBreakDownload());
    // The link is restored by hand, since orphan is a local object and the tile in the model's set
    // outlives it; the pointer would otherwise lead to a destroyed tile.
    m_model.m_Tin.GetBlobBase(0)->m_pParent = ts3;
}

}  // namespace
