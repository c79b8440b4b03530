// The control's own folder picker: a tree of the filesystem roots (the root
// folder and mounted removable media) and of the mounted network shares
// ("Risorse di rete"), filled as the user expands it. The chosen folder
// ends with "/".
#pragma once

#include <string>
#include <vector>

#include "CString.h"
#include "DialogSkinned.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CDlgSelectFolder : public CDialogSkinned {
public:
    static constexpr int kTemplate = 3502;
    static constexpr int kTree = 5218;
    static constexpr int kPrompt = 4016;
    // Image indexes of the items.
    enum Image { kSelectedFolder = 0, kFolder = 1, kRemovable = 2, kFixed = 3, kRemote = 4, kNetworkRoot = 7 };

    // One line of the mount table.
    struct Mount {
        std::string source;
        std::string mountPoint;
        std::string type;
    };

    explicit CDlgSelectFolder(QWidget* parent = nullptr);
    ~CDlgSelectFolder() override;

    bool OnInitDialog() override;
    void done(int result) override;

    // The shown text of a name: unchanged when it holds a lower-case letter
    // a to z, else its first character and the rest in lower case.
    static QString DisplayText(const QString& name);
    // The mount table in the /proc/mounts form (octal escapes decoded).
    static std::vector<Mount> ReadMountTable(const std::string& path);
    static bool IsNetworkType(const std::string& type);
    static bool IsRemovableMount(const std::string& mountPoint);

    // The path an item stands for, ending with "/"; empty for the network
    // root.
    CString ItemPath(const QTreeWidgetItem* item) const;
    void Expand(QTreeWidgetItem* item);
    QTreeWidget* Tree() const { return m_tree; }
    QTreeWidgetItem* NetworkRoot() const { return m_networkRoot; }
    QPushButton* OkButton() const { return m_ok; }

    CString m_caption = "Directory";
    CString m_prompt = "Select directory:";
    CString m_startFolder;  // on opening
    CString m_folder;       // after closing: the path of the item selected last
    // Where the mounts are read (a test names its own table).
    std::string m_mountTable = "/proc/mounts";

private:
    QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& name, int image, const QString& base = {});
    void walkTo(const QString& folder);
    void onSelectionChanged();

    QTreeWidget* m_tree;
    QLabel* m_promptLabel;
    QPushButton* m_ok;
    QTreeWidgetItem* m_networkRoot = nullptr;
    bool m_closed = false;
};
