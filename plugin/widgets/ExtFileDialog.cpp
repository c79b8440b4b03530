/*
 * Runs a non-native QFileDialog whose answer is taken from the file-name box rather than from Qt's
 * selection. The constructor turns the flags and filter into Qt settings and looks up the inner
 * box and button; the first show then skins everything and starts the timers. While the dialog is
 * up, timer 1 copies the path the box stands for into m_storedPath, and accept does so once more
 * before it tests the folder. Closing goes through done, which stops the timers before it removes
 * the keyboard, so the stored path stays readable afterwards through GetPathName.
 */
#include "ExtFileDialog.h"

#include <filesystem>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "DlgTouchKeyboard.h"
#include "ExtMessageBox.h"
#include "Skin.h"
#include "TouchMode.h"

namespace {

// Edits of the dialog open the keyboard when they get the focus in touch
// mode, as the edits of every skinned dialog do.
// The file-name box opens it as the dialog's own timer does (below the box,
// the focus kept there), so a keyboard opened by the first focus is the one
// the timer would have opened.
class FileDialogEditFilter : public QObject {
public:
    FileDialogEditFilter(QObject* parent, const QPointer<QLineEdit>& fileNameBox)
        : QObject(parent), m_fileNameBox(fileNameBox)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The event is only observed: the base filter's answer is returned, so the edit still
        // handles its own focus change.
        if (event->type() == QEvent::FocusIn)
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                PopUpTouchKeyboard(edit, edit == m_fileNameBox ? TouchKeyboardCaller::FileDialog : TouchKeyboardCaller::Edit);
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QLineEdit> m_fileNameBox;
};

constexpr const char* kPathMissing = "Il percorso indicato non esiste.\nVerificare che il percorso sia corretto.";

}  // namespace

CExtFileDialog::CExtFileDialog(bool open, const char* defaultExtension, const char* fileName, unsigned flags,
                               const char* filter, QWidget* parent)
    : QFileDialog(parent)
{
    // Has to come before the findChild lookups below: the inner widgets they search for belong to
    // Qt's own dialog, and a native one has none.
    setOption(QFileDialog::DontUseNativeDialog, true);
    m_options = filedialog::OptionsFromFlags(flags);
    setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Only an open dialog that demands an existing file gets ExistingFile. Any other accepts a
    // name that is not on disk yet.
    setFileMode(open && m_options.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite, !m_options.confirmOverwrite);
    m_defaultExtension = defaultExtension ? defaultExtension : "";
    if (!m_defaultExtension.empty()) setDefaultSuffix(QString::fromStdString(m_defaultExtension));
    if (filter && *filter) setNameFilter(QString::fromStdString(filedialog::QtFilterFromMfc(filter)));
    if (fileName && *fileName) selectFile(QString::fromUtf8(fileName));

    // These are object names inside Qt's dialog. If a lookup finds nothing the pointer stays null,
    // which is why the users of m_fileNameBox and m_ok test it first.
    m_fileNameBox = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (m_fileNameBox) m_fileNameBox->setProperty("controlId", kFileNameBox);
    if (auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        // The accept mode set above decides whether the box holds an Open or a Save button, so
        // both are tried.
        m_ok = box->button(QDialogButtonBox::Open);
        if (!m_ok) m_ok = box->button(QDialogButtonBox::Save);
    }

    m_timer1 = new QTimer(this);
    m_timer1->setInterval(kPollMs);
    connect(m_timer1, &QTimer::timeout, this, [this] { OnTimer(1); });
    m_timer2 = new QTimer(this);
    m_timer2->setInterval(kKeyboardDelayMs);
    m_timer2->setSingleShot(true);
    connect(m_timer2, &QTimer::timeout, this, [this] { OnTimer(2); });
}

CExtFileDialog::~CExtFileDialog() = default;

// Works from the folder shown at the moment of the call. With /data open, "a" typed and "txt" as
// default extension it gives /data/a.txt.
CString CExtFileDialog::CurrentPathName() const
{
    if (!m_fileNameBox) return CString();
    return CString(filedialog::ResolveTypedName(directory().absolutePath().toStdString(),
                                                m_fileNameBox->text().toStdString(), m_defaultExtension));
}

CString CExtFileDialog::GetPathName() const
{
    // Timer 1 keeps this path current, so Qt's selection counts only while nothing is stored, as
    // before the first tick or with an empty box.
    if (!m_storedPath.IsEmpty()) return m_storedPath;
    const QStringList files = selectedFiles();
    return files.isEmpty() ? CString() : CString(files.front().toStdString());
}

bool CExtFileDialog::OnInitDialog()
{
    if (m_initialised) return true;
    // Set before the work starts, so a nested call during skinning returns at once and the filters
    // and button handler are not installed twice.
    m_initialised = true;
    // The project look for the dialog and every control in it; the edits
    // also open the keyboard in touch mode.
    SkinWidget(this);
    m_editFilter = new FileDialogEditFilter(this, m_fileNameBox);
    for (QWidget* child : findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(child) || qobject_cast<QPushButton*>(child) || qobject_cast<QToolButton*>(child) ||
            qobject_cast<QComboBox*>(child))
            SkinWidget(child);
        if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            SkinWidget(edit);
            edit->installEventFilter(m_editFilter);
        }
    }
    if (m_ok) {
        if (auto* push = qobject_cast<QPushButton*>(m_ok.data())) push->setDefault(false);
        // Not kept in a member: the button is its parent and deletes it.
        new CFileOpenButton(m_ok, this);
    }
    m_timer1->start();
    if (TouchMode) m_timer2->start();
    return true;
}

void CExtFileDialog::OnTimer(int id)
{
    if (id == 1) {
        // An emptied box empties the stored path too; the last name is not remembered.
        m_storedPath = CurrentPathName();
    } else if (id == 2) {
        // Matters when OnTimer(2) is called directly: the pending tick would otherwise open the
        // keyboard a second time.
        m_timer2->stop();
        if (m_fileNameBox) PopUpTouchKeyboard(m_fileNameBox, TouchKeyboardCaller::FileDialog);
    }
}

bool CExtFileDialog::IsTimerRunning(int id) const
{
    if (id == 1) return m_timer1->isActive();
    if (id == 2) return m_timer2->isActive();
    return false;
}

void CExtFileDialog::accept()
{
    // Stored before the folder test, so after a refusal GetPathName still answers the refused path
    // until the next tick reads the box again.
    m_storedPath = CurrentPathName();
    if (m_options.pathMustExist && !m_storedPath.IsEmpty()) {
        const std::filesystem::path folder = std::filesystem::path(m_storedPath.c_str()).parent_path();
        // With an error code is_directory does not throw; a folder that cannot be examined answers
        // false and gets the same message as a missing one.
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            ShowExtMessageBox(this, kPathMissing, MB_OK | MB_ICONWARNING);
            return;
        }
    }
    QFileDialog::accept();
}

void CExtFileDialog::destroyKeyboard()
{
    if (CDlgTouchKeyboard* keyboard = GetTouchKeyboard()) delete keyboard;  // clears the pointer
}

void CExtFileDialog::done(int result)
{
    // The keyboard typed into this dialog's box; it goes with the dialog.
    m_timer1->stop();
    m_timer2->stop();
    destroyKeyboard();
    QFileDialog::done(result);
}

void CExtFileDialog::closeEvent(QCloseEvent* event)
{
    destroyKeyboard();
    QFileDialog::closeEvent(event);
}

void CExtFileDialog::showEvent(QShowEvent* event)
{
    // Runs before the base class shows anything, so the dialog first appears already skinned.
    OnInitDialog();
    QFileDialog::showEvent(event);
}

CFileOpenButton::CFileOpenButton(QAbstractButton* button, CExtFileDialog* dialog) : QObject(button), m_dialog(dialog)
{
    // Connected after the button box's own handling, so it runs after the click.
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_dialog) m_dialog->SetStoredPath(m_dialog->GetPathName());
    });
}
