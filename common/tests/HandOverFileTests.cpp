/*
 * Checks that the viewpoint hand-over path names a fixed file directly inside the private
 * temporary folder, and that this folder is open to the running user alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "HandOverFile.h"
#include "TempFiles.h"

TEST(HandOverFile, ViewpointFileLivesInThePrivateTemporaryFolder)
{
    const std::filesystem::path path(static_cast<const char*>(ViewpointHandOverPath()));
    EXPECT_EQ(path.filename(), "Vortana3DPlugin.v3d");
    EXPECT_EQ(path.parent_path(), vortana::PrivateTempFolder());
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "no other user may plant or read the file";
    EXPECT_EQ(st.st_uid, ::getuid());
}
