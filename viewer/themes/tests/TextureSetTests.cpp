// Texture sets over real picture files: loading by name once, the random
// pick, converting a folder into a theme's texture folder and deleting what
// was never picked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../tests/ViewerTestSupport.h"
#include "Clock.h"
#include "FileUtils.h"
#include "scene/TextureSet.h"

namespace {

namespace fs = std::filesystem;

// Every test starts with two folders: "in" holds one real JPEG and one text file, and "Texture" is
// the still empty target of a conversion. The counts of 1 expected below rest on this content, so
// another picture in "in" would change them.
class TextureSetGl : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        fs::create_directories(m_folder / "in");
        fs::create_directories(m_folder / "Texture");
        viewer_test::Image picture;
        // Red climbs by 10 per column, from 0 to 190 over the 20 columns, and so stays within a
        // byte.
        viewer_test::MakeImage(picture.h, 20, 12, [](int x, int) { return std::array<int, 3>{x * 10, 90, 30}; });
        ASSERT_EQ(Qzimage_Save(picture.h, (m_folder / "in" / "wall.jpg").c_str(), 1), 1);
        // Lies beside the picture so that loading or converting the folder has something it must
        // pass over.
        std::ofstream(m_folder / "in" / "notes.txt") << "not a picture";
    }
};

TEST_F(TextureSetGl, AddNameLoadsOncePerPath)
{
    CTextureSet set;
    const std::string path = (m_folder / "in" / "wall.jpg").string();
    EXPECT_TRUE(set.AddName(path.c_str()));
    // The path is the key: the same path again is answered FALSE and the count stays at 1.
    EXPECT_FALSE(set.AddName(path.c_str()));
    EXPECT_EQ(set.GetTextureCount(), 1);
    ASSERT_NE(set.Lookup(path.c_str()), nullptr);
    // A file that does not load is answered TRUE and stays absent.
    const std::string text = (m_folder / "in" / "notes.txt").string();
    EXPECT_TRUE(set.AddName(text.c_str()));
    EXPECT_EQ(set.Lookup(text.c_str()), nullptr);
    // The folder holds wall.jpg, which is already in the set, and notes.txt, which does not load.
    // The call still answers TRUE, so its result does not say that anything was added.
    EXPECT_TRUE(set.LoadTextures((m_folder / "in").c_str(), TRUE));
    EXPECT_EQ(set.GetTextureCount(), 1);
    set.RemoveAll();
    EXPECT_FALSE(set.Contains(path.c_str()));
}

TEST_F(TextureSetGl, ConvertsAFolderIntoUniqueTSPictures)
{
    CTextureSet set;
    CString none;
    // An empty set has nothing to pick: the answer is FALSE and the caller's string stays empty.
    EXPECT_FALSE(set.GetRandomTexture(none));
    EXPECT_TRUE(none.IsEmpty());
    ASSERT_TRUE(set.ConvertImages((m_folder / "in").c_str(), (m_folder / "Texture").c_str()));
    ASSERT_EQ(set.GetPictureCount(), 1);
    int files = 0;
    for (const auto& e : fs::directory_iterator(m_folder / "Texture")) {
        ++files;
        const std::string name = e.path().filename().string();
        // A search with rfind from position 0 can match only at the start, so 0 means that the
        // name begins with TS.
        EXPECT_EQ(name.rfind("TS", 0), 0u) << name;
        EXPECT_EQ(e.path().extension(), ".jpg");
    }
    EXPECT_EQ(files, 1);
    // One picture is always the pick, and is marked.
    for (int i = 0; i < 5; ++i) {
        CString path;
        ASSERT_TRUE(set.GetRandomTexture(path));
        EXPECT_EQ(std::string(path), set.GetPictures()[0].first);
    }
    // The mark is a flag and not a counter: five picks of the same picture leave it at 1.
    EXPECT_EQ(set.GetPictures()[0].second, 1);
}

TEST_F(TextureSetGl, CopiesThePickedPictureElsewhere)
{
    CTextureSet set;
    ASSERT_TRUE(set.ConvertImages((m_folder / "in").c_str(), (m_folder / "Texture").c_str()));
    fs::create_directories(m_folder / "other");
    // With no picture marked the copy still succeeds and writes nothing, so TRUE alone does not
    // prove that a file arrived.
    EXPECT_TRUE(set.CopyUsedImagesTo((m_folder / "other").c_str())) << "nothing picked yet";
    EXPECT_TRUE(fs::is_empty(m_folder / "other"));
    CString picked;
    // The pick sets the mark that makes the picture count as used. Without it the later copy would
    // find nothing to do.
    ASSERT_TRUE(set.GetRandomTexture(picked));
    // Its own folder is no other place: nothing to copy.
    EXPECT_TRUE(set.CopyUsedImagesTo((m_folder / "Texture").c_str()));
    ASSERT_TRUE(set.CopyUsedImagesTo((m_folder / "other").c_str()));
    CString name, extension;
    // The extension comes back without its dot, which is why one is put in when the file name is
    // rebuilt.
    SplitPath(picked, nullptr, &name, &extension);
    EXPECT_TRUE(fs::exists(m_folder / "other" / (std::string(name) + "." + std::string(extension))));
}

TEST_F(TextureSetGl, DeleteImageFilesKeepsPickedUnlessAll)
{
    CTextureSet set;
    // The files hold a single letter and are no images: adding, picking and deleting work on paths
    // and never need to decode them.
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) {
        std::ofstream(m_folder / "Texture" / n) << "x";
        set.AddPicture((m_folder / "Texture" / n).c_str());
    }
    // A fixed seed makes the pick repeatable, but the checks compare with whichever file was
    // picked, so they hold for a, b or c.
    SRand15(1);
    CString picked;
    ASSERT_TRUE(set.GetRandomTexture(picked));
    ASSERT_TRUE(set.DeleteImageFiles(FALSE));
    // The list is emptied although the picked file stays on disk. That is why the file has to be
    // added again below before the second deletion can reach it.
    EXPECT_EQ(set.GetPictureCount(), 0);
    int left = 0;
    for (const auto& e : fs::directory_iterator(m_folder / "Texture")) {
        ++left;
        EXPECT_EQ(e.path().string(), std::string(picked));
    }
    EXPECT_EQ(left, 1);
    set.AddPicture(picked);
    // Marks the picture once more, so that the deletion with TRUE is shown to take marked files
    // too.
    set.GetRandomTexture(picked);
    ASSERT_TRUE(set.DeleteImageFiles(TRUE));
    EXPECT_TRUE(fs::is_empty(m_folder / "Texture"));
}

TEST_F(TextureSetGl, ReadOnlyFolderIsStillAFolder)
{
    ::chmod((m_folder / "in").c_str(), 0555);
    std::vector<std::string> pictures;
    ListReadablePictures((m_folder / "in").c_str(), pictures);
    ::chmod((m_folder / "in").c_str(), 0755);
    // The mode is put back before this check, because a failed ASSERT leaves the test at once and
    // would leave the folder read-only.
    ASSERT_EQ(pictures.size(), 1u);
    // An empty folder name also clears the vector: the picture found by the call before must not
    // linger in the result.
    ListReadablePictures("", pictures);
    EXPECT_TRUE(pictures.empty());
}

TEST(CreateUniqueFileName, MakesDistinctEmptyFilesWithTheExtension)
{
    const fs::path dir = fs::temp_directory_path() / ("unique_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const CString a = CreateUniqueFileName(dir.c_str(), "TS", "png");
    const CString b = CreateUniqueFileName(dir.c_str(), "TS", "png");
    ASSERT_FALSE(a.IsEmpty());
    // The first call has already created its file on disk, so the second has to choose another
    // name even with the same prefix and extension.
    EXPECT_NE(std::string(a), std::string(b));
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().extension(), ".png");
        EXPECT_EQ(fs::file_size(e.path()), 0u);
    }
    // In a folder that does not exist no file can be created, and the failure is told by an empty
    // name.
    EXPECT_TRUE(CreateUniqueFileName((dir / "missing").c_str(), "TS", "png").IsEmpty());
    fs::remove_all(dir);
}

}  // namespace
