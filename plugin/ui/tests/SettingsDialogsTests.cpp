// The cache settings dialog and the general settings dialog, off screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CacheSettings.h"
#include "DlgCacheSettings.h"
#include "ExtMessageBox.h"
#include "Home.h"
#include "HostIni.h"
#include "PrivateProfile.h"

namespace fs = std::filesystem;

namespace {
QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "plugin_settings_dialogs_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

const uint64_t kMB = 1ull << 20;

// A fresh "Vortana3D.ini" in the profile, the free space of the cache's file
// system set by the test and every message box answered by the test.
class CacheDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ini = std::string(HostIniWritePath("Vortana3D.ini").c_str());
        fs::create_directories(fs::path(ini).parent_path());
        fs::remove(ini);
        SetFreeBytes(100ull * 1024 * kMB);
        SetExtMessageBoxHook([this](const CString& text, const CString&, int) {
            messages.emplace_back(text.c_str());
            return answer;
        });
    }
    void TearDown() override
    {
        SetDiskFreeBytesSource(nullptr);
        SetExtMessageBoxHook(nullptr);
    }
    void SetFreeBytes(uint64_t bytes)
    {
        SetDiskFreeBytesSource([bytes](const char*, uint64_t* out) {
            *out = bytes;
            return true;
        });
    }
    void Store(const char* value) { ASSERT_TRUE(vortana::ProfileWriteString(ini.c_str(), "Vortana3D", "MaxCache", value)); }
    std::string Stored() const
    {
        return vortana::ProfileReadString(ini.c_str(), "Vortana3D", "MaxCache", "<none>").c_str();
    }

    std::string ini;
    std::vector<std::string> messages;
    int answer = IDYES;
};

TEST_F(CacheDialogTest, InitialValueFollowsStoredSettingOrFreeSpace)
{
    struct Case {
        const char* stored;  // nullptr: no key
        uint64_t freeBytes;
        const char* shown;
    } cases[] = {
        {nullptr, 100ull * 1024 * kMB, "8192"},  // a quarter of 102400 MB, capped
        {nullptr, 20000 * kMB, "5000"},
        {nullptr, 20000 * kMB + kMB - 1, "5000"},  // partial megabytes dropped
        {"0", 20000 * kMB, "0"},                    // 0 is a value, not "automatic"
        {"-5", 20000 * kMB, "5000"},
        {"-1", 100ull * 1024 * kMB, "8192"},
        {"1500.7", 20000 * kMB, "1500"},
        {"abc", 20000 * kMB, "0"},  // no digits read as 0
        {"", 20000 * kMB, "0"},
    };
    for (const auto& c : cases) {
        fs::remove(ini);
        if (c.stored) Store(c.stored);
        SetFreeBytes(c.freeBytes);
        CDlgCacheSettings dlg;
        EXPECT_EQ(dlg.MaxCacheEdit()->text().toStdString(), c.shown) << (c.stored ? c.stored : "(none)");
    }
}

TEST_F(CacheDialogTest, UnreadableFreeSpaceProposesZero)
{
    SetDiskFreeBytesSource([](const char*, uint64_t*) { return false; });
    CDlgCacheSettings dlg;
    EXPECT_EQ(dlg.MaxCacheEdit()->text(), QStringLiteral("0"));
}

TEST_F(CacheDialogTest, RealFreeSpaceOfTheCacheFileSystemIsUsed)
{
    // Without the injected figure the cache root's own file system answers:
    // on any machine running the tests that is more than nothing.
    SetDiskFreeBytesSource(nullptr);
    uint64_t freeBytes = 0;
    ASSERT_TRUE(GetDiskFreeBytes(CacheRootFolder().c_str(), &freeBytes));
    CDlgCacheSettings dlg;
    EXPECT_EQ(dlg.GetMaxCache(), static_cast<uint32_t>(AutomaticCacheSize(freeBytes)));
    EXPECT_GT(dlg.GetMaxCache(), 0u);
}

TEST_F(CacheDialogTest, OkWritesTheProposedOrTypedNumber)
{
    SetFreeBytes(20000 * kMB);
    {
        CDlgCacheSettings dlg;
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(Stored(), "5000");  // the automatic choice becomes fixed
    }
    {
        CDlgCacheSettings dlg;
        EXPECT_EQ(dlg.MaxCacheEdit()->text(), QStringLiteral("5000"));
        dlg.MaxCacheEdit()->setText(QStringLiteral(" 4294967295 "));
        dlg.accept();
        EXPECT_EQ(Stored(), "4294967295");
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(CacheDialogTest, InvalidTextKeepsTheDialogOpenAndWritesNothing)
{
    Store("1234");
    for (const char* text : {"", "abc", "-3", "12.5", "4294967296", "1 2"}) {
        messages.clear();
        CDlgCacheSettings dlg;
        dlg.show();
        dlg.MaxCacheEdit()->setText(QString::fromUtf8(text));
        dlg.accept();
        EXPECT_TRUE(dlg.isVisible()) << text;
        EXPECT_EQ(messages.size(), 1u) << text;
        EXPECT_EQ(Stored(), "1234") << text;
        dlg.reject();
    }
}

TEST_F(CacheDialogTest, CancelWritesNothing)
{
    CDlgCacheSettings dlg;
    dlg.MaxCacheEdit()->setText(QStringLiteral("77"));
    dlg.reject();
    EXPECT_EQ(Stored(), "<none>");
}

TEST_F(CacheDialogTest, PurgeEmptiesTwoLevelsAndFollowsNoLink)
{
    const fs::path root = CacheRootFolder().c_str();
    ASSERT_FALSE(root.empty());
    auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    const fs::path outside = vortana::HomeFolder() / "outside";
    touch(outside / "keep.bin");
    touch(root / "root.txt");
    touch(root / "Mesh" / "a.bin");
    touch(root / "Mesh" / "12" / "b.bin");
    touch(root / "Mesh" / "12" / "deep" / "c.bin");
    touch(root / "Tex" / "d.bin");
    fs::create_directory_symlink(outside, root / "Tex" / "link");
    fs::create_directory_symlink(outside, root / "Linked");

    // "No" leaves everything.
    answer = IDNO;
    CDlgCacheSettings dlg;
    dlg.PurgeButton()->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Confermi eliminazione di tutti i file presenti nella cache?");
    EXPECT_TRUE(fs::exists(root / "Mesh" / "a.bin"));

    answer = IDYES;
    dlg.PurgeButton()->click();
    EXPECT_FALSE(fs::exists(root / "Mesh" / "a.bin"));
    EXPECT_FALSE(fs::exists(root / "Mesh" / "12" / "b.bin"));
    EXPECT_FALSE(fs::exists(root / "Tex" / "d.bin"));
    EXPECT_TRUE(fs::is_directory(root / "Mesh" / "12"));
    EXPECT_TRUE(fs::is_directory(root / "Tex"));
    EXPECT_TRUE(fs::exists(root / "root.txt"));
    EXPECT_TRUE(fs::exists(root / "Mesh" / "12" / "deep" / "c.bin"));
    EXPECT_TRUE(fs::exists(outside / "keep.bin"));
    EXPECT_TRUE(fs::is_symlink(root / "Linked"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    fs::remove_all(root);
}
}  // namespace
