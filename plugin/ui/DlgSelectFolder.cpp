/*
 * Shows folders in a tree that is read from disk one level at a time. OnInitDialog adds the roots,
 * walkTo opens the way down to the start folder, and Expand reads an item's children when it is
 * first opened. Items keep their real names in item data, and roots and shares also an absolute
 * base path, from which ItemPath builds the full path. The network root has no path and cannot be
 * chosen. On closing, done turns the current item into m_folder before it clears the tree.
 */
#include "DlgSelectFolder.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QHBoxLayout>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "ThemeDialogKit.h"

namespace {

// Item data: the real name on disk, the absolute path an item starts from
// (roots and shares), and the image index.
constexpr int kRealName = Qt::UserRole;
// Ordinary folders leave this unset, which tells ItemPath to go on climbing to the parent.
constexpr int kBase = Qt::UserRole + 1;
constexpr int kImage = Qt::UserRole + 2;
// Set once an item has been read, so that an empty folder is not read again.
constexpr int kFilled = Qt::UserRole + 3;

// The mount table separates its fields with blanks, so a blank inside a path is written as \040: 0
// * 64 + 4 * 8 + 0 = 32, the space. A backslash without three digits after it is copied as it
// stands.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            // Together with the loop's own increment this passes all four characters of the
            // escape.
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

QIcon ImageIcon(int image)
{
    QStyle* style = QApplication::style();
    switch (image) {
    case CDlgSelectFolder::kSelectedFolder: return style->standardIcon(QStyle::SP_DirOpenIcon);
    case CDlgSelectFolder::kFolder: return style->standardIcon(QStyle::SP_DirIcon);
    case CDlgSelectFolder::kRemovable: return style->standardIcon(QStyle::SP_DriveFDIcon);
    case CDlgSelectFolder::kFixed: return style->standardIcon(QStyle::SP_DriveHDIcon);
    case CDlgSelectFolder::kRemote: return style->standardIcon(QStyle::SP_DriveNetIcon);
    // The network root, index 7, lands here and shares the icon of a remote drive.
    default: return style->standardIcon(QStyle::SP_DriveNetIcon);
    }
}

}  // namespace

CDlgSelectFolder::CDlgSelectFolder(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    auto* layout = new QVBoxLayout(this);
    m_promptLabel = themeui::MakeLabel(this, "", kPrompt);
    layout->addWidget(m_promptLabel);
    m_tree = themeui::Tagged(new QTreeWidget(this), kTree);
    m_tree->setHeaderHidden(true);
    layout->addWidget(m_tree);
    auto* buttons = new QHBoxLayout;
    m_ok = themeui::Tagged(new QPushButton("OK", this), 1);
    auto* cancel = themeui::Tagged(new QPushButton("Annulla", this), 2);
    m_ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Expand(item); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { onSelectionChanged(); });
}

CDlgSelectFolder::~CDlgSelectFolder() = default;

// "DOCUMENTS" is shown as "Documents", while "MyDocs" stays as it is. The result is for display
// alone; paths and comparisons use kRealName.
QString CDlgSelectFolder::DisplayText(const QString& name)
{
    for (QChar c : name)
        if (c >= 'a' && c <= 'z') return name;
    if (name.isEmpty()) return name;
    return name.left(1) + name.mid(1).toLower();
}

// Decides where a mount appears: OnInitDialog leaves these types out of the roots and Expand lists
// them under the network root, so a share mounted below /media/ is not shown as a removable drive.
bool CDlgSelectFolder::IsNetworkType(const std::string& type)
{
    return type == "cifs" || type == "smb3" || type == "nfs" || type == "nfs4" || type == "fuse.sshfs" ||
           type == "sshfs";
}

bool CDlgSelectFolder::IsRemovableMount(const std::string& mountPoint)
{
    // Searching backwards from position 0 tests for a prefix. The closing slash keeps out "/media"
    // itself.
    return mountPoint.rfind("/media/", 0) == 0 || mountPoint.rfind("/run/media/", 0) == 0;
}

std::vector<CDlgSelectFolder::Mount> CDlgSelectFolder::ReadMountTable(const std::string& path)
{
    std::vector<Mount> mounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Mount m;
        // The line is split before the escapes are decoded, as a decoded space would break a path
        // in two. Lines with fewer than three fields are skipped, and a table that cannot be
        // opened gives an empty list.
        if (!(fields >> m.source >> m.mountPoint >> m.type)) continue;
        m.source = Unescape(m.source);
        m.mountPoint = Unescape(m.mountPoint);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

QTreeWidgetItem* CDlgSelectFolder::addItem(QTreeWidgetItem* parent, const QString& name, int image,
                                           const QString& base)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
    item->setText(0, DisplayText(name));
    item->setData(0, kRealName, name);
    item->setData(0, kImage, image);
    if (!base.isEmpty()) item->setData(0, kBase, base);
    item->setIcon(0, ImageIcon(image));
    // The arrow is shown before anything is known about children, so the user can open the item
    // and trigger Expand, which takes the arrow away if it finds none.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

bool CDlgSelectFolder::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    setWindowTitle(QString::fromUtf8(static_cast<const char*>(m_caption)));
    m_promptLabel->setText(QString::fromUtf8(static_cast<const char*>(m_prompt)));
    m_tree->clear();
    // This root comes with base "/", so walkTo finds a root for any absolute path.
    addItem(nullptr, "/", kFixed, "/");
    for (const Mount& m : ReadMountTable(m_mountTable))
        if (IsRemovableMount(m.mountPoint) && !IsNetworkType(m.type)) {
            const QString point = QString::fromStdString(m.mountPoint);
            addItem(nullptr, point, kRemovable, point);
        }
    // Added without a base, which makes walkTo pass over it.
    m_networkRoot = addItem(nullptr, QString::fromUtf8("Risorse di rete"), kNetworkRoot);
    QString start = QString::fromUtf8(static_cast<const char*>(m_startFolder));
    if (start.isEmpty()) start = QDir::currentPath();
    walkTo(start);
    // Called directly because walkTo may select nothing: a relative start folder such as "maps"
    // fits no root, and OK must then be disabled.
    onSelectionChanged();
    return true;
}

void CDlgSelectFolder::walkTo(const QString& folder)
{
    // The root that holds the folder: the longest root path it begins with.
    QTreeWidgetItem* root = nullptr;
    QString rootPath;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        QString base = item->data(0, kBase).toString();
        if (base.isEmpty()) continue;
        if (!base.endsWith('/')) base += '/';
        // Both sides end with a slash, so the root "/media/usb1" does not claim "/media/usb10".
        const QString within = folder.endsWith('/') ? folder : folder + '/';
        // For "/media/usb/maps" both "/" and "/media/usb/" fit, and the longer one wins.
        if (within.startsWith(base) && base.size() > rootPath.size()) {
            root = item;
            rootPath = base;
        }
    }
    if (!root) return;
    m_tree->setCurrentItem(root);
    QTreeWidgetItem* at = root;
    for (const QString& part : folder.mid(rootPath.size()).split('/', Qt::SkipEmptyParts)) {
        at->setExpanded(true);
        // The children are needed at once, so Expand does not rely on the signal from setExpanded;
        // if that already filled the item, this call returns immediately.
        Expand(at);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < at->childCount() && !next; ++i)
            if (at->child(i)->data(0, kRealName).toString() == part) next = at->child(i);
        // A missing folder ends the walk with its deepest existing parent selected.
        if (!next) break;
        at = next;
        m_tree->setCurrentItem(at);
    }
}

void CDlgSelectFolder::Expand(QTreeWidgetItem* item)
{
    // Items are read once, so folders created later do not appear while this tree stands.
    if (item->data(0, kFilled).toBool() || item->childCount() > 0) return;
    item->setData(0, kFilled, true);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    if (item == m_networkRoot) {
        // The shares are the network filesystems mounted here, named by
        // their source and opened at their mount point.
        for (const Mount& m : ReadMountTable(m_mountTable))
            if (IsNetworkType(m.type)) {
                QString name = QString::fromStdString(m.source);
                // The source "//server/share" is shown as "server/share"; one like
                // "server:/export" is unchanged.
                for (int k = 0; k < 2 && name.startsWith('/'); ++k) name.remove(0, 1);
                // The mount point becomes the base, so folders below the share get local paths and
                // not ones built from its source.
                addItem(item, name, kFolder, QString::fromStdString(m.mountPoint));
            }
    } else {
        const QDir dir(QString::fromUtf8(static_cast<const char*>(ItemPath(item))));
        QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        for (const QString& name : names) addItem(item, name, kFolder);
    }
    if (item->childCount() == 0) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    QGuiApplication::restoreOverrideCursor();
    // Opening an item also selects it, which makes it the folder that OK returns.
    if (m_tree->currentItem() != item) m_tree->setCurrentItem(item);
}

CString CDlgSelectFolder::ItemPath(const QTreeWidgetItem* item) const
{
    if (!item || item == m_networkRoot) return CString();
    // Built from the real names: on a case-sensitive filesystem the shown
    // text may name another folder.
    QStringList parts;
    for (const QTreeWidgetItem* at = item; at; at = at->parent()) {
        const QString base = at->data(0, kBase).toString();
        if (!base.isEmpty()) {
            QString path = base.endsWith('/') ? base : base + '/';
            // The climb collected the deepest name first, so the list is read backwards: "italy",
            // "maps" under the base "/media/usb" gives "/media/usb/maps/italy/".
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += *it + '/';
            return CString(path.toUtf8().constData());
        }
        parts.push_back(at->data(0, kRealName).toString());
    }
    return CString();
}

void CDlgSelectFolder::onSelectionChanged()
{
    const QTreeWidgetItem* item = m_tree->currentItem();
    m_ok->setEnabled(item && item != m_networkRoot);
}

// QDialog's accept and reject both end here, so m_folder is filled after Cancel too and the caller
// must look at the result code. The flag stops a second call from overwriting m_folder with the
// empty path of a cleared tree.
void CDlgSelectFolder::done(int result)
{
    if (!m_closed) {
        m_closed = true;
        // Must come before clear, which deletes the items and would leave m_networkRoot dangling
        // if it were not reset.
        m_folder = ItemPath(m_tree->currentItem());
        m_tree->clear();
        m_networkRoot = nullptr;
    }
    CDialogSkinned::done(result);
}
