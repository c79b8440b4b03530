// The lock behind "Vortana3D_0" and the folder it lives in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "Home.h"
#include "InstanceMutex.h"
#include "TempFiles.h"

namespace fs = std::filesystem;

namespace {

// Points XDG_RUNTIME_DIR at a folder for one scope and restores it afterwards. The environment
// belongs to the whole process, so scopes must nest and not overlap.
struct RuntimeDir {
    explicit RuntimeDir(const fs::path& dir)
    {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_old = old;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~RuntimeDir()
    {
        if (m_old.empty()) ::unsetenv("XDG_RUNTIME_DIR");
        else ::setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
    }
    // Empty means the variable was not set; one set to an empty string is therefore unset at the
    // end.
    std::string m_old;
};

TEST(InstanceMutex, OnlyAPrivateRuntimeFolderIsUsed)
{
    const fs::path mine = vortana::HomeFolder() / "run-private";
    const fs::path open = vortana::HomeFolder() / "run-open";
    fs::create_directories(mine);
    fs::create_directories(open);
    ::chmod(mine.c_str(), 0700);
    ::chmod(open.c_str(), 0777);
    {
        RuntimeDir r(mine);
        EXPECT_EQ(InstanceFolder(), mine);
    }
    {
        // A folder others may write in is never used for the lock or socket.
        RuntimeDir r(open);
        EXPECT_EQ(InstanceFolder(), vortana::PrivateTempFolder());
    }
}

TEST(InstanceMutex, SecondHolderFindsItRunningUntilReleased)
{
    const fs::path dir = vortana::HomeFolder() / "run-lock";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    // Declared before the mutexes, so it is destroyed after them and the folder stays in force for
    // their whole life.
    RuntimeDir r(dir);
    CInstanceMutex first({"Vortana3D_0"});
    EXPECT_FALSE(first.IsRunning());
    EXPECT_TRUE(first.HoldsLock());
    // Slots count from 1 in the order of the names given; 0 means none was obtained.
    EXPECT_EQ(first.Slot(), 1);
    EXPECT_EQ(first.SocketPath(), dir / "Vortana3D_0.socket");

    CInstanceMutex second({"Vortana3D_0"});
    EXPECT_TRUE(second.IsRunning());
    EXPECT_EQ(second.Slot(), 0);
    // With a second name, the next start takes that slot.
    CInstanceMutex twoNames({"Vortana3D_0", "Vortana3D_1"});
    EXPECT_FALSE(twoNames.IsRunning());
    EXPECT_EQ(twoNames.Slot(), 2);

    first.Release();
    // The same object that was refused before now gets the lock, without being constructed again.
    EXPECT_FALSE(second.IsRunning());
    EXPECT_TRUE(second.HoldsLock());
}

}  // namespace
