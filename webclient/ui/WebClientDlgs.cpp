/*
 * Builds three modal dialogs for a web map client: choosing a connection and project, editing
 * which themes are visible, and showing an identified feature. Controls are placed by hand in
 * dialog units, which DialogUnits scales to the font. The first two dialogs fetch their data
 * themselves: a request writes its answer to the temporary file of an AnswerFile, which is then
 * opened and read line by line in a fixed order. The third is handed finished rows. Results stay
 * in the dialog's fields and are read by the caller after it closes.
 */
#include "WebClientDlgs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FileUtils.h"
#include "QzwebCli.h"
#include "SortListCtrl.h"

namespace qzwebui {

namespace {

// Size in bytes of the buffer through which AnswerFile::Next reads each line.
constexpr int kLineSize = 1024;

// The string table of the client.
const char* const kColumnOn = "On";
const char* const kColumnTheme = "Tema";
const char* const kColumnDescription = "Descrizione";
const char* const kColumnAttribute = "Attributo";
const char* const kColumnValue = "Valore";

QString FromBytes(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The widget arrives without a parent; setParent hands it to the dialog, which deletes it with
// itself. Geometry is given in dialog units, and the object name is the control's number as text,
// or "static" for labels and icons, so that name is not unique.
template <class W>
W* Place(QWidget* dlg, const DialogUnits& du, W* w, const char* name, int x, int y, int cx, int cy)
{
    w->setParent(dlg);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(du.Map(x, y, cx, cy));
    return w;
}

QLabel* Label(QWidget* dlg, const DialogUnits& du, const char* text, int x, int y, int cx, int cy)
{
    return Place(dlg, du, new QLabel(QString::fromUtf8(text)), "static", x, y, cx, cy);
}

QLabel* Icon(QWidget* dlg, const DialogUnits& du, int x, int y, int cx, int cy)
{
    QLabel* icon = Place(dlg, du, new QLabel, "static", x, y, cx, cy);
    icon->setPixmap(ServerIcon());
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return icon;
}

QLineEdit* ReadOnly(QWidget* dlg, const DialogUnits& du, const char* id, const QString& text, int x, int y, int cx,
                    int cy)
{
    QLineEdit* e = Place(dlg, du, new QLineEdit(text), id, x, y, cx, cy);
    e->setReadOnly(true);
    // A new line edit leaves its cursor at the end of the text; moving it to the start shows the
    // beginning of a text wider than the field.
    e->setCursorPosition(0);
    return e;
}

// The dialog frame: size in dialog units, fixed, no owner.
DialogUnits Frame(QDialog* dlg, const char* caption, int cx, int cy)
{
    dlg->setWindowTitle(QString::fromUtf8(caption));
    dlg->setModal(true);
    dlg->setFont(QApplication::font());
    // The units are measured after the font is set, so the size of the frame and of the controls
    // follows the font that the dialog really uses.
    DialogUnits du(dlg->font());
    dlg->setFixedSize(du.X(cx), du.Y(cy));
    dlg->setWindowIcon(QIcon(ServerIcon()));
    return du;
}

QPushButton* Button(QDialog* dlg, const DialogUnits& du, const char* id, const char* text, int x, int y, int cx,
                    int cy)
{
    QPushButton* b = Place(dlg, du, new QPushButton(QString::fromUtf8(text)), id, x, y, cx, cy);
    // Push buttons in a QDialog are auto-default, so Enter would press whichever has the focus.
    // With that off, Enter goes to the one button marked with setDefault.
    b->setAutoDefault(false);
    return b;
}

// A read count line: the number, 0 for a text that is not one.
long CountOf(const std::string& line)
{
    // "12" gives 12, while "-3" and "abc" give 0, so a loop running up to the result is simply
    // skipped.
    long n = 0;
    if (std::sscanf(line.c_str(), "%ld", &n) != 1 || n < 0) return 0;
    return n;
}

// Loads from the compiled-in Qt resources, for example :/qzwebcli/29204.png; an id without a
// picture gives a null image.
QImage Picture(int id)
{
    return QImage(QStringLiteral(":/qzwebcli/%1.png").arg(id));
}

}  // namespace

// --------------------------------------------------------------- helpers

DialogUnits::DialogUnits(const QFont& font)
{
    // Both bases are kept at 1 or more, so a font with empty metrics cannot collapse the layout or
    // cause a division by zero.
    const QFontMetrics fm(font);
    baseX = std::max(1, fm.averageCharWidth());
    baseY = std::max(1, fm.height());
}

// Width and height are differences of mapped edges, not mapped lengths, so controls that touch in
// dialog units also touch in pixels whatever the rounding. In the theme dialog the upper buttons
// end at 5 + 14 = 19, and the list starts at 19: both edges come from the same Y(19).
QRect DialogUnits::Map(int x, int y, int w, int h) const
{
    const int left = X(x), top = Y(y);
    return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

void RegisterPictures()
{
    // The static initializer runs once per process, at the first call, however many theme dialogs
    // are opened later.
    static const bool done = [] {
        RegisterBitmapResource(29204, Picture(29204));
        RegisterBitmapResource(29205, Picture(29205));
        return true;
    }();
    (void)done;
}

// A QPixmap needs a running GUI application, so this must not be called before one exists.
QPixmap ServerIcon() { return QPixmap::fromImage(Picture(29128)); }

// If no temporary name can be had, path_ stays empty; Open then fails and the destructor has
// nothing to remove.
AnswerFile::AnswerFile(const char* prefix)
{
    CString path;
    if (GetTemporaryFileName(prefix, &path)) path_ = path.c_str();
}

// Closes before removing, so the answer disappears with the object on every return path of its
// user.
AnswerFile::~AnswerFile()
{
    if (file_) std::fclose(file_);
    if (!path_.empty()) std::remove(path_.c_str());
}

// To be called after the request has filled the file. A second call closes the old handle and
// starts again at the first line.
bool AnswerFile::Open()
{
    if (path_.empty()) return false;
    if (file_) std::fclose(file_);
    file_ = std::fopen(path_.c_str(), "r");
    return file_ != nullptr;
}

// On failure line keeps its former content, so callers that reuse a string have to clear it
// themselves.
bool AnswerFile::Next(std::string& line)
{
    char buffer[kLineSize];
    if (!file_ || !ReadTextLine(file_, buffer, kLineSize)) return false;
    line = buffer;
    return true;
}

// ------------------------------------------------------------ connection

CProjectDlg::CProjectDlg(const QString& server, const QString& user, const QString& password, const QString& project,
                         int viewMode, bool split, QWidget* parent)
    : QDialog(parent), chosen_(project)
{
    const DialogUnits du = Frame(this, "Apertura connessione con il server Nimbra...", 235, 197);
    Label(this, du, "Utente:", 8, 10, 24, 8);
    user_ = Place(this, du, new QLineEdit(user), "29300", 45, 8, 80, 12);
    Icon(this, du, 171, 14, 20, 20);
    Label(this, du, "Password:", 8, 31, 32, 8);
    password_ = Place(this, du, new QLineEdit(password), "29306", 45, 29, 80, 12);
    password_->setEchoMode(QLineEdit::Password);
    Label(this, du, "Server:", 8, 53, 23, 8);
    server_ = Place(this, du, new QLineEdit(server), "29307", 45, 51, 183, 12);
    Label(this, du, "Progetto:", 7, 88, 31, 8);
    projects_ = Place(this, du, new QComboBox, "29400", 45, 87, 183, 164);
    // The height in the layout is the open list's; the closed box keeps its own.
    projects_->resize(projects_->width(), projects_->sizeHint().height());
    // The open list gets as many text lines as fit below the closed box. With 328 pixels in all, a
    // box of 24 and a text height of 16, that is 304 / 16 = 19 entries, and never less than one.
    projects_->setMaxVisibleItems(std::max(1, (du.Y(164) - projects_->height()) / std::max(1, du.baseY)));
    QPushButton* reload = Button(this, du, "29401", "Aggiorna lista progetti", 143, 72, 85, 14);
    description_ = Place(this, du, new QLabel, "29402", 45, 103, 183, 21);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label(this, du, "Visualizzazione:", 7, 129, 52, 12);
    auto* normal = Place(this, du, new QRadioButton(QString::fromUtf8("Normale")), "29405", 74, 124, 53, 17);
    auto* bands = Place(this, du, new QRadioButton(QString::fromUtf8("Per bande orizzontali")), "29406", 131, 124, 97, 17);
    modes_ = new QButtonGroup(this);
    // The button ids are the viewMode values themselves, so ViewMode can return checkedId
    // directly. Any other starting value leaves both buttons unchecked.
    modes_->addButton(normal, 0);
    modes_->addButton(bands, 1);
    if (viewMode == 0) normal->setChecked(true);
    else if (viewMode == 1) bands->setChecked(true);
    split_ = Place(this, du,
                   new QCheckBox(QString::fromUtf8("Richiedi i dati in modalità \"TwinFlow\" (raster e vettoriale separati)")),
                   "29407", 7, 149, 221, 10);
    split_->setChecked(split);
    ok_ = Button(this, du, "1", "OK", 7, 176, 70, 14);
    ok_->setDefault(true);
    QPushButton* cancel = Button(this, du, "2", "Annulla", 80, 176, 69, 14);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(reload, &QPushButton::clicked, this, [this] { LoadProjects(); });
    // Handles the user's choice. While LoadProjects refills the box, clear and addItem also change
    // the index; loading_ keeps those changes from overwriting chosen_.
    connect(projects_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        Choose(index >= 0 ? projects_->itemText(index) : QString());
    });
    for (QLineEdit* e : {user_, password_, server_}) e->installEventFilter(this);

    // OK must be off beforehand, because LoadProjects returns early when the server is empty. Only
    // Choose turns it on, once a project is selected.
    ok_->setEnabled(false);
    LoadProjects();
}

QString CProjectDlg::Server() const { return server_->text(); }
QString CProjectDlg::User() const { return user_->text(); }
QString CProjectDlg::Password() const { return password_->text(); }
int CProjectDlg::ViewMode() const { return modes_->checkedId(); }  // -1 with none checked
bool CProjectDlg::Split() const { return split_->isChecked(); }

// Leaving the user, password or server field reloads the projects, as the list depends on all
// three. The event is still passed on, so the field can finish its own handling of the focus
// change.
bool CProjectDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A field also loses the focus when the closing dialog hides; the choice
    // is made by then and must not be read again.
    if (event->type() == QEvent::FocusOut && !closing_ &&
        (watched == user_ || watched == password_ || watched == server_))
        LoadProjects();
    return QDialog::eventFilter(watched, event);
}

// OK, Annulla, Escape and closing the window all end up here. The flag must be set before the base
// call, which hides the dialog and thereby moves the focus.
void CProjectDlg::done(int result)
{
    closing_ = true;
    QDialog::done(result);
}

// Keeps the chosen name, the description shown and the state of OK in step; an empty name clears
// the description and disables OK.
void CProjectDlg::Choose(const QString& name)
{
    chosen_ = name;
    auto it = descriptions_.find(name);
    description_->setText(it != descriptions_.end() ? it->second : QString());
    ok_->setEnabled(!chosen_.isEmpty());
}

void CProjectDlg::LoadProjects()
{
    const std::string server = server_->text().toStdString();
    if (server.empty()) return;
    ++loads_;
    const std::string user = user_->text().toStdString();
    const std::string password = password_->text().toStdString();
    // Override cursors are stacked, so each one set needs one restore. No path may return between
    // here and the end of the method.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString remembered = chosen_;
    loading_ = true;
    projects_->clear();
    descriptions_.clear();

    std::string smallest;
    bool any = false;
    std::vector<QString> names;
    {
        // The block ends the life of the answer file before the box is filled. If the request
        // fails, names stays empty and the dialog shows an empty list with OK disabled.
        AnswerFile answer("WCL");
        if (answer.Ok() &&
            QzwebCli_ProjectList(answer.Path(), server.c_str(), user.c_str(), password.c_str(), 1, nullptr) &&
            answer.Open()) {
            std::string line;
            long count = answer.Next(line) ? CountOf(line) : 0;
            for (long i = 0; i < count; ++i) {
                std::string name, description;
                if (!answer.Next(name)) break;
                answer.Next(description);
                const QString qname = FromBytes(name);
                names.push_back(qname);
                descriptions_[qname] = FromBytes(description);
                // Compares raw bytes, unlike the list's sorting: of "alfa" and "Zeta" the smallest
                // is "Zeta", although "alfa" is listed first.
                if (!any || name < smallest) smallest = name;
                any = true;
                // A project takes eleven lines: name, description and nine that are not used here.
                // They must be skipped, or the next name would be read from the middle of this
                // record. The break leaves only the inner loop; the outer one stops at its next
                // failed read.
                for (int skip = 0; skip < 9; ++skip)
                    if (!answer.Next(line)) break;
            }
        }
    }
    // The list is sorted as a sorted drop-down list sorts: case ignored.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& n : names) projects_->addItem(n);

    // The earlier choice survives a reload; the smallest name is only the default when nothing was
    // chosen.
    QString choice = !remembered.isEmpty() ? remembered : FromBytes(smallest);
    int found = -1;
    if (!choice.isEmpty()) {
        // Matches by prefix, ignoring case, so "stra" selects "Strade". As the list is sorted, a
        // full match such as "Rete" comes before "Rete2" and is found first.
        for (int i = 0; i < projects_->count(); ++i)
            if (projects_->itemText(i).startsWith(choice, Qt::CaseInsensitive)) {
                found = i;
                break;
            }
    }
    projects_->setCurrentIndex(found);
    loading_ = false;
    // The index handler was silent during loading, so the result is applied here. If the
    // remembered project is gone, the choice becomes empty and the next load falls back to the
    // smallest name.
    Choose(found >= 0 ? projects_->itemText(found) : QString());
    QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------- themes

CThemeDlg::CThemeDlg(const std::string& server, const std::string& user, const std::string& password,
                     const std::string& project, const std::string& visibility, QWidget* parent)
    : QDialog(parent), visibility_(visibility)
{
    // The pictures must be registered before Load, whose ShowRow calls refer to them by number.
    RegisterPictures();
    const DialogUnits du = Frame(this, "Selezione dei temi visibili...", 235, 223);
    Place(this, du, new QLabel(QString::fromUtf8("Seleziona i temi visibilii:")), "29202", 5, 10, 81, 8);
    QPushButton* all = Button(this, du, "29204", "Tutti visibili", 103, 5, 62, 14);
    QPushButton* none = Button(this, du, "29205", "Nessuno visibile", 166, 5, 62, 14);
    list_ = new CSortListCtrl(this, 4);
    Place(this, du, list_, "29403", 5, 19, 223, 127);
    list_->SetDlgCtrlID(29403);
    Label(this, du, "Server:", 5, 156, 32, 8);
    ReadOnly(this, du, "29307", FromBytes(server), 43, 153, 185, 12);
    Label(this, du, "Progetto:", 5, 169, 35, 8);
    ReadOnly(this, du, "29311", FromBytes(project), 43, 168, 134, 12);
    Label(this, du, "Utente:", 5, 184, 32, 8);
    ReadOnly(this, du, "29300", FromBytes(user), 43, 182, 134, 12);
    Icon(this, du, 193, 171, 20, 20);
    QPushButton* ok = Button(this, du, "1", "OK", 5, 202, 67, 14);
    ok->setDefault(true);
    QPushButton* cancel = Button(this, du, "2", "Annulla", 76, 202, 67, 14);

    // Column widths are shares of the whole dialog's width, not the list's, cut to whole pixels:
    // at 470 pixels a share of 0.44 gives 206.
    const int client = width();
    list_->InsertColumn(0, QString::fromUtf8(kColumnOn), LVCFMT_CENTER, static_cast<int>(client * 0.1));
    list_->InsertColumn(1, QString::fromUtf8(kColumnTheme), LVCFMT_LEFT, static_cast<int>(client * 0.44));
    list_->InsertColumn(2, QString::fromUtf8(kColumnDescription), LVCFMT_LEFT, static_cast<int>(client * 0.44));
    list_->SetItemDrawMode(1);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(all, &QPushButton::clicked, this, [this] { SetAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { SetAll(false); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { ToggleSelected(); });

    Load(server, user, password, project);
}

// If the request fails or the first line is no number, this returns with an empty list and
// visibility_ exactly as the caller passed it.
void CThemeDlg::Load(const std::string& server, const std::string& user, const std::string& password,
                     const std::string& project)
{
    AnswerFile answer("WCL");
    if (!answer.Ok() || !QzwebCli_ThemeList(answer.Path(), server.c_str(), project.c_str(), user.c_str(),
                                            password.c_str(), 1, nullptr))
        return;
    if (!answer.Open()) return;
    std::string line;
    long n = 0;
    if (!answer.Next(line) || std::sscanf(line.c_str(), "%ld", &n) != 1) return;
    // The string grows to one past the themes actually listed, never to a
    // count the server merely claims.
    long rows = 0;
    std::string name, description;
    while (rows < n && answer.Next(name)) {
        // The strings are reused from row to row, so a failed read must clear them, or this theme
        // would show the previous one's description.
        if (!answer.Next(line)) line.clear();  // permission bits
        if (!answer.Next(description)) description.clear();
        const int row = list_->InsertItem(static_cast<int>(rows), QString());
        list_->SetItemText(row, 1, FromBytes(name));
        list_->SetItemText(row, 2, description.empty() ? QStringLiteral(" ") : FromBytes(description));
        ++rows;
        bool more = answer.Next(line);  // kinds
        // Three lists follow, each a count and that many lines: "2", "a", "b", "0", "1", "c" is
        // consumed whole. The entries are not used, but the next theme's name can only be found by
        // reading past them. The first failed read ends both loops.
        for (int list = 0; more && list < 3; ++list) {
            more = answer.Next(line);
            for (long k = more ? CountOf(line) : 0; more && k > 0; --k) more = answer.Next(line);
        }
        // Read only to reach the next record; the visibility shown comes from the caller's string.
        if (more) answer.Next(line);  // the server's own visibility
    }
    while (static_cast<long>(visibility_.size()) <= rows) visibility_ += '1';
    // By now the string is longer than the list: with three themes "01" has become "0111". A
    // string that was already longer keeps its extra characters.
    for (int row = 0; row < list_->GetItemCount(); ++row) ShowRow(row);
}

// Row number and position in visibility_ are the same. Only '0' means hidden; any other character,
// or none at all, counts as visible.
void CThemeDlg::ShowRow(int row)
{
    const bool visible = static_cast<size_t>(row) >= visibility_.size() || visibility_[static_cast<size_t>(row)] != '0';
    list_->SetCellBitmap(row, 0, visible ? 29204 : 29205, 14, 14, 0);
}

// Changes the first selected row only, and does nothing when no row is selected. The string is
// padded with '1' up to that row before it is indexed, which matches how ShowRow treats missing
// characters.
void CThemeDlg::ToggleSelected()
{
    int row = -1;
    for (int i = 0; i < list_->GetItemCount(); ++i)
        if (list_->GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED) {
            row = i;
            break;
        }
    if (row < 0) return;
    while (visibility_.size() <= static_cast<size_t>(row)) visibility_ += '1';
    char& c = visibility_[static_cast<size_t>(row)];
    c = (c == '0') ? '1' : '0';
    ShowRow(row);
}

// Sets the characters of the listed rows only; any beyond the last row stay as they are.
void CThemeDlg::SetAll(bool visible)
{
    for (int row = 0; row < list_->GetItemCount(); ++row) {
        while (visibility_.size() <= static_cast<size_t>(row)) visibility_ += '1';
        visibility_[static_cast<size_t>(row)] = visible ? '1' : '0';
        ShowRow(row);
    }
}

// -------------------------------------------------------------- identify

CIdentifyDlg::CIdentifyDlg(const QString& server, const QString& project, const QString& user, const QString& theme,
                           const QString& type, const QString& id,
                           const std::vector<std::pair<QString, QString>>& rows, QWidget* parent)
    : QDialog(parent)
{
    // Everything shown is passed in, so this constructor sends no request and reads no file.
    const DialogUnits du = Frame(this, "Feature identificata...", 278, 236);
    QPushButton* close = Button(this, du, "1", "Chiudi", 205, 7, 67, 14);
    close->setDefault(true);
    Label(this, du, "Tema:", 11, 9, 32, 8);
    ReadOnly(this, du, "29308", theme, 62, 7, 131, 12);
    Label(this, du, "Feature Type:", 11, 23, 49, 8);
    ReadOnly(this, du, "29312", type, 62, 22, 131, 12);
    Label(this, du, "Feature ID:", 11, 39, 49, 8);
    ReadOnly(this, du, "29301", id, 62, 37, 131, 12);
    list_ = new CSortListCtrl(this, 4);
    Place(this, du, list_, "29403", 5, 56, 269, 127);
    list_->SetDlgCtrlID(29403);
    Label(this, du, "Server:", 5, 192, 32, 8);
    ReadOnly(this, du, "29307", server, 43, 189, 230, 12);
    Label(this, du, "Progetto:", 5, 205, 35, 8);
    ReadOnly(this, du, "29311", project, 43, 203, 178, 12);
    Label(this, du, "Utente:", 5, 220, 32, 8);
    ReadOnly(this, du, "29300", user, 43, 218, 178, 12);
    Icon(this, du, 238, 207, 21, 20);
    // Closing is the only action, so the button accepts; there is no edited result to hand back.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    const int client = width();
    list_->InsertColumn(0, QString::fromUtf8(kColumnAttribute), LVCFMT_LEFT, static_cast<int>(client * 0.3));
    list_->InsertColumn(1, QString::fromUtf8(kColumnValue), LVCFMT_LEFT, static_cast<int>(client * 0.66));
    list_->SetItemDrawMode(1);
    for (size_t i = 0; i < rows.size(); ++i) {
        // An empty name or value is shown as a single blank, as the theme list does for an empty
        // description.
        const int row = list_->InsertItem(static_cast<int>(i), rows[i].first.isEmpty() ? QStringLiteral(" ") : rows[i].first);
        list_->SetItemText(row, 1, rows[i].second.isEmpty() ? QStringLiteral(" ") : rows[i].second);
        // Stores the row's index in the incoming vector along with the item.
        list_->SetItemData(row, static_cast<std::uint32_t>(i));
    }
}

}  // namespace qzwebui
