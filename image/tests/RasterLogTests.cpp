// The raster log's entry formats, its 2048-byte entries and its emptying at
// the first message of each process.
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "RasterLog.h"

namespace qzimage {
namespace {

// Runs the test body in a folder of its own, the log being written to the
// current folder.
class RasterLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
        RasterLogClose();
    }
    void TearDown() override
    {
        RasterLogClose();
        std::filesystem::current_path(m_previous);
    }
    std::string Log() const
    {
        const std::vector<uint8_t> v = test::ReadAll(m_dir.File("RASTER.LOG"));
        return std::string(v.begin(), v.end());
    }

    test::TempFolder m_dir;
    std::filesystem::path m_previous;
};

TEST_F(RasterLogTest, EntryFormats)
{
    RasterLogText("plain");
    RasterLogFatal("ran out of memory computing hash table");
    RasterLogWarning("odd tag");
    EXPECT_EQ(Log(),
              "\nplain\n"
              "\n\nFATAL ERROR:\n\nran out of memory computing hash table\n\n\n"
              "\n\nWARNING:\n\nodd tag\n\n\n");
}

TEST_F(RasterLogTest, LongTextsAreCutToTheEntryBuffer)
{
    const std::string text(5000, 'x');
    RasterLogFatal(text.c_str());
    const std::string log = Log();
    // "\n" + at most 2047 characters of the entry + "\n".
    EXPECT_EQ(log.size(), 1u + 2047u + 1u);
    EXPECT_EQ(log.substr(0, 19), "\n\nFATAL ERROR:\n\nxxx");
}

TEST_F(RasterLogTest, EachProcessEmptiesTheLogAtItsFirstMessage)
{
    RasterLogText("first process");
    RasterLogText("again");
    EXPECT_EQ(Log(), "\nfirst process\n\nagain\n");
    const pid_t child = ::fork();
    if (child == 0) {
        RasterLogClose();  // a new process starts without an open log
        RasterLogText("second process");
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(Log(), "\nsecond process\n");
}

TEST_F(RasterLogTest, UnwritableFolderDropsMessagesSilently)
{
    std::filesystem::create_directory(m_dir.File("RASTER.LOG"));  // a folder in the way
    RasterLogText("lost");
    std::filesystem::remove(m_dir.File("RASTER.LOG"));
    RasterLogText("kept");  // the next message tries again
    EXPECT_EQ(Log(), "\nkept\n");
}

}  // namespace
}  // namespace qzimage
