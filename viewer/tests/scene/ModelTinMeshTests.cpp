// The model terrain mesh: a model built by the terrain library opens through
// its ".T3D" description and closes; the element look-ups of a mesh nothing
// has filled answer none.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <string>
#include <system_error>

#include <unistd.h>

#include "scene/ModelTinMesh.h"

namespace {

namespace fs = std::filesystem;

// A private folder of the test, removed afterwards.
struct TempFolder {
    // The process id and the name of the running test keep parallel runs apart.
    // current_test_info() is null outside a test, so a TempFolder may only be created while a test
    // runs.
    fs::path dir = fs::temp_directory_path() /
                   ("modeltinmesh_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempFolder() { fs::create_directories(dir); }
    ~TempFolder()
    {
        std::error_code ec;
        // The error_code overload reports file system errors instead of throwing them, which
        // matters in a destructor.
        fs::remove_all(dir, ec);
    }
    const fs::path& path() const { return dir; }
};

// A 40 x 40 ground of gentle slope as points, built into model "m" in folder.
void BuildModel(const fs::path& folder)
{
    std::FILE* fp = std::fopen((folder / "p.xyz").c_str(), "wb");
    // A failed ASSERT leaves only this function; the calling test still goes on to its own checks.
    ASSERT_NE(fp, nullptr);
    for (int y = 0; y <= 40; y += 2)
        for (int x = 0; x <= 40; x += 2) std::fprintf(fp, "%d %d %g\n", x, y, 10.0 + 0.1 * x + 0.05 * y);
    std::fclose(fp);
    // The builder is gone when this function returns, so the tests open the model with a mesh
    // object of their own.
    CModelTinMesh builder;
    ASSERT_TRUE(builder.BeginCreate(folder.c_str(), "m", -1.0, 1e-6));
    ASSERT_TRUE(builder.TinAddPointsXYZ((folder / "p.xyz").c_str(), 0, -1, -1, -1));
    CIniFile ini;
    double cell = 0;
    ASSERT_TRUE(builder.TinEndCreate(ini, 1.0, 20, 0, &cell));
    ASSERT_TRUE(fs::exists(folder / "m.T3D"));
}

TEST(ModelTinMesh, OpensAModelOfTheTerrainLibraryAndCloses)
{
    TempFolder dir;
    BuildModel(dir.path());
    CModelTinMesh mesh;
    EXPECT_EQ(mesh.GetCurrentElement(), -1);
    EXPECT_EQ(mesh.GetTextureName(0), 0xFFFFFFFFu);
    ASSERT_TRUE(mesh.Open(dir.path().c_str(), "m", 0));
    EXPECT_TRUE(mesh.TinIsOpen());
    double z = 0;
    EXPECT_TRUE(mesh.TinEvaluate(MESH_TIN, 10.0, 10.0, &z));
    // The ground is a plane, so any triangulation of the points gives the same height: 10 + 0.1 *
    // 10 + 0.05 * 10 = 11.5.
    EXPECT_NEAR(z, 10.0 + 1.0 + 0.5, 1e-6);
    EXPECT_TRUE(mesh.Close());
    EXPECT_FALSE(mesh.TinIsOpen());
    // The description is given up with the mesh.
    CString path;
    EXPECT_FALSE(mesh.GetIni().ReadString("ALL", "ElementsX", path));
}

TEST(ModelTinMesh, MissingDescriptionDoesNotOpen)
{
    TempFolder dir;
    CModelTinMesh mesh;
    EXPECT_FALSE(mesh.Open(dir.path().c_str(), "absent", 0));
    EXPECT_FALSE(mesh.TinIsOpen());
    EXPECT_FALSE(mesh.Open(nullptr, "m", 0));
}

TEST(ModelTinMesh, UnfilledMapsAnswerNone)
{
    TempFolder dir;
    BuildModel(dir.path());
    CModelTinMesh mesh;
    ASSERT_TRUE(mesh.Open(dir.path().c_str(), "m", 0));
    EXPECT_EQ(mesh.LookupElement(0, 0), nullptr);
    EXPECT_EQ(mesh.LookupElement(CModelTinMesh::Key(1, 2)), nullptr);
    // The key packs both numbers into one: 1 * 10000 + 2.
    EXPECT_EQ(CModelTinMesh::Key(1, 2), 10002u);
    for (int level : {2, 3, 4, 5}) EXPECT_EQ(mesh.LookupLevelElement(level, 0, 0), 0) << level;

    CArray<CModelTinElement*> records;
    records.Add(nullptr);
    EXPECT_FALSE(mesh.GetElementValues(records));
    EXPECT_EQ(records.GetSize(), 0) << "emptied even when nothing is copied";
    CArray<int> ts;
    ts.Add(7);
    EXPECT_FALSE(mesh.GetTS3Values(ts));
    EXPECT_FALSE(mesh.GetTS4Values(ts));
    // Unlike GetElementValues above, these two leave the caller's array as it was when they fail.
    EXPECT_EQ(ts.GetSize(), 1);
    EXPECT_FALSE(mesh.UnLoadAllPyramids());

    CDWordArray keys;
    keys.Add(5);
    keys.Add(6);
    // The box covers far more than the 40 x 40 model, so the 0 comes from the unfilled maps and
    // not from the position. The keys already in the array must survive.
    EXPECT_EQ(mesh.FindElementsInBox(keys, -1e9, -1e9, 1e9, 1e9), 0);
    ASSERT_EQ(keys.GetSize(), 2);
    EXPECT_EQ(keys[0], 5u);
    EXPECT_EQ(keys[1], 6u);
}

}  // namespace
