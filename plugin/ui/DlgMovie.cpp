/*
 * Collects what a movie recording needs: the file to write, a frame size and stored compression
 * settings. The constructor recalls the last path and format from the profile, OnInitDialog rules
 * out frames that are too large, and UpdateData moves path and format between widgets and members.
 * Compression settings travel only through the options file, which OnCompressionSettings writes
 * and accept requires. The frame size and the profile are written only once every check in accept
 * has passed. The caller must set m_maxWidth and m_maxHeight before the dialog is initialised,
 * since at their default of 0 no format fits.
 */
#include "DlgMovie.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

#include <strings.h>

#include <filesystem>
#include <vector>

#include "ExtFileDialog.h"
#include "ExtMessageBox.h"
#include "FileDialogRules.h"
#include "FormControl.h"
#include "Home.h"
#include "MessageBoxRules.h"
#include "PluginResources.h"
#include "PluginSettings.h"

namespace {

// The position in this table is also the button's id in the group, the value kept in the profile
// and the base of the column headings. Inserting or reordering rows changes what a saved position
// means and has to be matched in the constructor's headings.
constexpr CDlgMovie::Format kFormats[CDlgMovie::kFormatCount] = {
    {208, "384 x 288", 384, 288},  {209, "640 x 480", 640, 480}, {211, "1024 x 768", 1024, 768},
    {215, "720 x 576", 720, 576},  {212, "428 x 240", 428, 240}, {213, "856 x 480", 856, 480},
    {214, "1368 x 768", 1368, 768},
};

QString Q(const CString& s) { return QString::fromUtf8(static_cast<const char*>(s)); }
CString C(const QString& s) { return CString(s.toUtf8().constData()); }

template <class T>
T* Tagged(T* w, int id)
{
    CFormControl::SetDlgCtrlID(w, id);
    return w;
}

bool FileExists(const CString& path)
{
    // With the error code a path that cannot be examined answers false instead of throwing.
    // Folders answer false too.
    std::error_code ec;
    return !path.IsEmpty() && std::filesystem::is_regular_file(static_cast<const char*>(path), ec);
}

bool HasAviExtension(const CString& path)
{
    // Only the part after the last dot counts: "film.AVI" passes, "film.avi.bak" does not.
    const QString suffix = QFileInfo(Q(path)).suffix();
    return suffix.compare(QStringLiteral("avi"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// The position is not checked and must lie between 0 and kFormatCount - 1.
const CDlgMovie::Format& CDlgMovie::FormatAt(int position) { return kFormats[position]; }

CString CDlgMovie::OptionsFilePath()
{
    return CString((vortana::DataFolder() / "Sorvex" / "zld.avc").string().c_str());
}

CString CDlgMovie::WithAviExtension(const CString& path)
{
    // The extension is added, not swapped: "clip.mpg" becomes "clip.mpg.avi". An empty path would
    // become ".avi", so accept tests for emptiness first.
    return HasAviExtension(path) ? path : path + ".avi";
}

CDlgMovie::CDlgMovie(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    m_optionsPath = OptionsFilePath();
    m_moviePath = plugin::GetProfileString("LastSavedMovie", "");
    // Without a saved value the choice is position 3, 720 x 576.
    m_format = plugin::GetProfileInt("LastSavedFormat", 3);

    setWindowTitle(QString::fromUtf8("Registrazione di un filmato..."));
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(new QLabel(QString::fromUtf8("Nome del file del filmato da generare:"), this), row++, 0, 1, 3);
    grid->addWidget(m_pathEdit = Tagged(new QLineEdit(this), 6136), row, 0, 1, 2);
    auto* browse = Tagged(new QPushButton(QString::fromUtf8("Seleziona..."), this), 1002);
    grid->addWidget(browse, row++, 2);
    grid->addWidget(new QLabel(QString::fromUtf8("Dimensione del filmato in pixel:"), this), row++, 0, 1, 3);
    auto* group = m_group = new QButtonGroup(this);
    const struct {
        int firstPosition;
        const char* heading;
    } headings[] = {{0, "Formati 4:3"}, {3, "Formato DVD"}, {4, "Formati 16:9"}};
    int column = 0;
    for (int h = 0; h < 3; ++h) {
        const int first = headings[h].firstPosition;
        // Each column runs up to the start of the next heading, the last one to the end of the
        // table: positions 0 to 2, then 3, then 4 to 6.
        const int last = h + 1 < 3 ? headings[h + 1].firstPosition : kFormatCount;
        grid->addWidget(new QLabel(QString::fromUtf8(headings[h].heading), this), row, column);
        for (int i = first; i < last; ++i) {
            m_radios[i] = Tagged(new QRadioButton(QString::fromUtf8(kFormats[i].text), this), kFormats[i].radioId);
            group->addButton(m_radios[i], i);
            // Position 5 is the second of its column, so it lands two rows below the heading row.
            grid->addWidget(m_radios[i], row + 1 + (i - first), column);
        }
        ++column;
    }
    // One row for the headings and three for the longest columns; a column with a fourth format
    // would need more.
    row += 1 + 3;
    auto* compression =
        Tagged(new QPushButton(QString::fromUtf8("Impostazioni di compressione del filmato..."), this), 210);
    grid->addWidget(compression, row++, 0, 1, 3);
    auto* ok = Tagged(new QPushButton("OK", this), 1);
    auto* cancel = Tagged(new QPushButton("Annulla", this), 2);
    ok->setDefault(true);
    grid->addWidget(ok, row, 1);
    grid->addWidget(cancel, row, 2);
    connect(ok, &QPushButton::clicked, this, &CDlgMovie::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgMovie::reject);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(compression, &QPushButton::clicked, this, [this] { OnCompressionSettings(); });

    // The video-compression control, hidden, made by its class id; without
    // it every compression call is a no-op answering FALSE.
    m_kinovo.Create(nullptr, 0, QRect(0, 0, 0, 0), this, 277);
}

// The body of the destructor runs before the members and the QWidget base go, so the control is
// closed while its parent window still exists.
CDlgMovie::~CDlgMovie() { m_kinovo.DestroyWindow(); }

bool CDlgMovie::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    UpdateData(false);
    std::vector<uint8_t> bytes;
    QPixmap pixmap;
    if (plugin::LoadResourceBytes(324, "ICON", bytes) &&
        pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size())))
        setWindowIcon(QIcon(pixmap));
    // Formats that do not fit are disabled; a selection on one of them
    // slides down to the next smaller position (-1 when none fits).
    for (int i = kFormatCount - 1; i >= 0; --i) {
        if (kFormats[i].width > m_maxWidth || kFormats[i].height > m_maxHeight) {
            m_radios[i]->setEnabled(false);
            // Going downwards, the lowered selection is tested again on the next pass. With a
            // limit of 800 x 600 and position 6 selected, 6 and 5 are too wide and the selection
            // stops at 4, 428 x 240.
            if (i == m_format) {
                m_format = i - 1;
                UpdateData(false);
            }
        }
    }
    return true;
}

// True reads the widgets into the members, false writes the members to the widgets. Whatever was
// not read first is overwritten by a write.
void CDlgMovie::UpdateData(bool save)
{
    if (save) {
        m_moviePath = C(m_pathEdit->text());
        // Stays -1 when no button is checked, which accept turns away.
        m_format = -1;
        for (int i = 0; i < kFormatCount; ++i)
            if (m_radios[i]->isChecked()) m_format = i;
    } else {
        m_pathEdit->setText(Q(m_moviePath));
        // An exclusive group cannot be cleared: exclusivity is off while
        // the selection is set (position -1 selects nothing).
        m_group->setExclusive(false);
        for (int i = 0; i < kFormatCount; ++i) m_radios[i]->setChecked(i == m_format);
        m_group->setExclusive(true);
    }
}

void CDlgMovie::OnCompressionSettings()
{
    // A damaged options file is refused by the control, which then keeps
    // whatever settings it had.
    if (FileExists(m_optionsPath))
        m_kinovo.CompressionRead(m_optionsPath);
    else
        m_kinovo.CompressionReset();
    // A cancelled choice leaves the options file untouched, or still absent.
    if (!m_kinovo.CompressionChoose()) return;
    std::error_code ec;
    // The folder may not exist yet on first use. A failure here is not reported; accept notices it
    // when the options file is missing.
    std::filesystem::create_directories(std::filesystem::path(static_cast<const char*>(m_optionsPath)).parent_path(),
                                        ec);
    m_kinovo.CompressionWrite(m_optionsPath);
}

void CDlgMovie::OnBrowse()
{
    // Picks up the typed path as the starting point, and the checked format too, which the write
    // at the end would otherwise reset to an older value.
    UpdateData(true);
    CString chosen;
    bool ok = false;
    if (m_chooseFile) {
        ok = m_chooseFile(m_moviePath, chosen);
    } else {
        // No overwrite question is requested here; accept asks it once the name has its final
        // extension.
        CExtFileDialog dialog(false, "avi", m_moviePath, filedialog::kPathMustExist | filedialog::kHideReadOnly,
                              "Filmati in formato AVI|*.avi|Tutti i file |*.*||", this);
        dialog.setWindowTitle(QString::fromUtf8("Seleziona il file dove salvare il filmato..."));
        ok = dialog.exec() == QDialog::Accepted;
        if (ok) chosen = dialog.GetPathName();
    }
    if (!ok) return;
    m_moviePath = WithAviExtension(chosen);
    UpdateData(false);
}

void CDlgMovie::accept()
{
    UpdateData(true);
    if (m_moviePath.IsEmpty()) {
        ShowExtMessageBox(this, "Attenzione!\nSelezionare un file dove creare il filmato...", MB_OK | MB_ICONERROR);
        return;
    }
    m_moviePath = WithAviExtension(m_moviePath);
    // The path shown follows the one that will be written.
    m_pathEdit->setText(Q(m_moviePath));
    // Tested on the path with its extension, the name the recording will use. Any answer but yes
    // returns to the open dialog.
    if (FileExists(m_moviePath) &&
        ShowExtMessageBox(this, "File del filmato già esistente!\nConfermi la sovrascrittura del file?",
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The file appears only after a confirmed choice in OnCompressionSettings, so its absence
    // means no settings have been stored.
    if (!FileExists(m_optionsPath)) {
        ShowExtMessageBox(this,
                          "Attenzione!\nSelezionare le impostazioni di compressione per la creazione del filmato...",
                          MB_OK | MB_ICONERROR);
        return;
    }
    if (m_format < 0 || m_format >= kFormatCount) {
        ShowExtMessageBox(this, "Attenzione!\nSelezionare uno dei formati disponibili...", MB_OK | MB_ICONERROR);
        return;
    }
    m_width = kFormats[m_format].width;
    m_height = kFormats[m_format].height;
    // Saved after the last check, so a refused or cancelled dialog leaves the remembered path and
    // format alone.
    plugin::WriteProfileString("LastSavedMovie", m_moviePath);
    plugin::WriteProfileInt("LastSavedFormat", m_format);
    CDialogSkinned::accept();
}
