// The folder picker on a prepared tree and a prepared mount table.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include "DlgSelectFolder.h"
#include "ThemeTestSupport.h"

namespace {

// Compares the text shown in the tree, not the name on disk: a folder "DOCUMENTI" is found only as
// "Documenti". Looks at direct children only and gives null when none matches.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text)
{
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text) return item->child(i);
    return nullptr;
}

// Each test gets a scratch tree and a mount table that is an ordinary file inside it, so the roots
// shown do not depend on the machine's real mounts.
class SelectFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ThemeTestApp();
        dir = ScratchFolder("folders");
        for (const char* sub : {"DOCUMENTI/Lettere", "Documenti Vari", "alfa", "Beta", "vuota"})
            std::filesystem::create_directories(dir / sub);
        WriteText(dir / "file.txt", "x");
        mounts = (dir / "mounts").string();
        // Mount tables write a space as octal \040, so the USB entry must be decoded before it is
        // shown. The nfs4 entry is mounted on the scratch folder "alfa", which gives one share a
        // folder that exists. The last line lacks the fields of an entry.
        WriteText(mounts,
                  "/dev/sda1 / ext4 rw 0 0\n"
                  "proc /proc proc rw 0 0\n"
                  "/dev/sdb1 /media/user/CHIAVE\\040USB vfat rw 0 0\n"
                  "//server/condivisa /mnt/condivisa cifs rw 0 0\n"
                  "nas:/export " + (dir / "alfa").string() + " nfs4 rw 0 0\n"
                  "garbled\n");
    }
    std::filesystem::path dir;
    std::string mounts;
};

}  // namespace

TEST(SelectFolderText, UpperCaseNamesShowAsCapitalised)
{
    // Only names wholly in capitals change: the first letter stays and the rest goes to lower
    // case. A digit does not prevent this, mixed case is left alone, and the accented pair shows
    // that it works beyond ASCII.
    const std::pair<const char*, const char*> cases[] = {
        {"DOCUMENTI", "Documenti"}, {"Documenti Vari", "Documenti Vari"}, {"C:", "C:"},
        {"README2", "Readme2"},     {"ÀBC", "Àbc"},                      {"", ""}};
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(CDlgSelectFolder::DisplayText(QString::fromUtf8(name)), QString::fromUtf8(shown)) << name;
}

TEST_F(SelectFolder, StartFolderIsWalkedAndPathsKeepTheRealNames)
{
    CDlgSelectFolder dlg;
    dlg.m_mountTable = mounts;
    // The last two parts do not exist, so the walk ends at "Lettere", the deepest folder it can
    // reach.
    dlg.m_startFolder = (dir / "DOCUMENTI" / "Lettere" / "manca" / "oltre").c_str();
    dlg.OnInitDialog();
    QTreeWidgetItem* current = dlg.Tree()->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(0), "Lettere");
    EXPECT_EQ(current->parent()->text(0), "Documenti");
    // The path is built from the names on disk, "DOCUMENTI" and not the shown "Documenti", and
    // ends with a slash.
    EXPECT_STREQ(dlg.ItemPath(current), ((dir / "DOCUMENTI" / "Lettere").string() + "/").c_str());
    // Two steps up from "Lettere" is the scratch folder itself, past "Documenti".
    QTreeWidgetItem* folder = current->parent()->parent();
    // Sorted without regard to case; files are left out.
    QStringList names;
    for (int i = 0; i < folder->childCount(); ++i) names << folder->child(i)->text(0);
    EXPECT_EQ(names, (QStringList{"alfa", "Beta", "Documenti", "Documenti Vari", "vuota"}));
    EXPECT_NE(Child(folder, "Documenti Vari"), nullptr);
    // An empty folder loses its expand button once expanded.
    QTreeWidgetItem* empty = Child(folder, "vuota");
    dlg.Expand(empty);
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    // Expanding also made "vuota" the current item, so its path is the one returned here and not
    // that of the start folder.
    dlg.accept();
    EXPECT_STREQ(dlg.m_folder, ((dir / "vuota").string() + "/").c_str());
}

TEST_F(SelectFolder, RootsRemovableMediaAndNetworkShares)
{
    CDlgSelectFolder dlg;
    dlg.m_mountTable = mounts;
    dlg.m_startFolder = "/nonexistent-root-folder/x";
    dlg.OnInitDialog();
    QTreeWidget* tree = dlg.Tree();
    // Six table lines give three roots: "/", the USB stick and one node that gathers both network
    // shares. The proc entry and the garbled line add nothing.
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "/");
    EXPECT_EQ(tree->topLevelItem(0)->data(0, Qt::UserRole + 2).toInt(), 3);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "/media/user/CHIAVE USB");
    EXPECT_EQ(tree->topLevelItem(1)->data(0, Qt::UserRole + 2).toInt(), 2);
    QTreeWidgetItem* network = tree->topLevelItem(2);
    EXPECT_EQ(network->text(0), "Risorse di rete");
    // The walk stops at the root: the missing folder is not there.
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));

    dlg.Expand(network);
    EXPECT_EQ(tree->currentItem(), network);
    // The network node only groups the shares and has no folder of its own to return, so OK stays
    // disabled while it is current.
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    ASSERT_EQ(network->childCount(), 2);
    // The share is listed without its leading slashes, while its path is the local mount point.
    EXPECT_EQ(network->child(0)->text(0), "server/condivisa");
    EXPECT_STREQ(dlg.ItemPath(network->child(0)), "/mnt/condivisa/");
    // A share opens at its mount point.
    dlg.Expand(network->child(1));
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    EXPECT_STREQ(dlg.ItemPath(network->child(1)), ((dir / "alfa").string() + "/").c_str());
    dlg.reject();
    // The folder field is filled on cancel too, so the dialog's result, not this field, tells
    // whether the user confirmed.
    EXPECT_STREQ(dlg.m_folder, ((dir / "alfa").string() + "/").c_str());
}

TEST_F(SelectFolder, UnlistableFolderLosesItsButton)
{
    // Root ignores permission bits, so the locked folder would still be listed.
    if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    const auto locked = dir / "Beta";
    // The subfolder is made before access is removed. With it inside, a child count of zero can
    // only come from the failed listing, not from an empty folder.
    std::filesystem::create_directories(locked / "dentro");
    ::chmod(locked.c_str(), 0);
    CDlgSelectFolder dlg;
    dlg.m_mountTable = mounts;
    dlg.m_startFolder = dir.c_str();
    dlg.OnInitDialog();
    QTreeWidgetItem* beta = Child(dlg.Tree()->currentItem(), "Beta");
    ASSERT_NE(beta, nullptr);
    dlg.Expand(beta);
    EXPECT_EQ(beta->childCount(), 0);
    EXPECT_EQ(beta->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    ::chmod(locked.c_str(), 0755);
}
