/*
 * Shows the cache limit in an edit field, stores it in the settings file on OK and empties the
 * cache on request. The constructor takes its starting number from InitialMaxCache and wires the
 * buttons; accept passes the text through ParseUnsigned32 before it touches memory or disk.
 * Purging takes effect as soon as it is confirmed, so Annulla does not undo it.
 */
#include "DlgCacheSettings.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "CacheSettings.h"
#include "ExtMessageBox.h"
#include "HostIni.h"
#include "PrivateProfile.h"

namespace {
const char kIniFile[] = "Vortana3D.ini";
const char kSection[] = "Vortana3D";
const char kKey[] = "MaxCache";
}  // namespace

// The ten-character cap, applied after trimming, keeps the 64-bit sum from overflowing: at most
// 9999999999 is built up before the range check. So 4294967295 passes, 4294967296 is refused, and
// so is an eleven-character text of zeros. A null value pointer makes this a pure check.
bool ParseUnsigned32(const QString& text, uint32_t* value)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 10) return false;
    uint64_t v = 0;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        v = v * 10 + static_cast<uint64_t>(c.unicode() - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    if (value) *value = static_cast<uint32_t>(v);
    return true;
}

uint32_t CDlgCacheSettings::InitialMaxCache()
{
    // The "-1" default sends a missing key down the same automatic path as a stored negative
    // number.
    const CString text = vortana::ProfileReadString(HostIniPath(kIniFile), kSection, kKey, "-1");
    const long stored = std::atol(text.c_str());
    if (stored >= 0) return static_cast<uint32_t>(stored > 0xFFFFFFFFL ? 0xFFFFFFFFL : stored);
    // Automatic: from the file system that holds the cache itself, wherever
    // the user's cache folder lives.
    const CString root = CacheRootFolder();
    uint64_t freeBytes = 0;
    if (root.IsEmpty() || !GetDiskFreeBytes(root.c_str(), &freeBytes)) return 0;
    return static_cast<uint32_t>(AutomaticCacheSize(freeBytes));
}

CDlgCacheSettings::CDlgCacheSettings(QWidget* parent) : CDialogSkinned(kTemplate, parent)
{
    setWindowTitle(QString::fromUtf8("Impostazioni per il caching dei dati..."));
    // Must come before the edit is filled below, which shows this member.
    m_maxCache = InitialMaxCache();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QString::fromUtf8("Massima quantità di spazio disco utilizzabile per il caching dei dati:"), this));
    auto* row = new QHBoxLayout;
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QString::number(kEditMaxCache));
    // Limits typing to ten digits but still lets through an empty field or 9999999999; accept
    // refuses those.
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), m_edit));
    m_edit->setText(QString::number(m_maxCache));
    row->addWidget(m_edit);
    row->addWidget(new QLabel(QStringLiteral("MB"), this));
    layout->addLayout(row);
    m_purge = new QPushButton(QString::fromUtf8("Elimina tutti i dati presenti nella cache..."), this);
    m_purge->setObjectName(QString::number(kButtonPurge));
    // Keeps Enter from triggering the purge when this button has the focus.
    m_purge->setAutoDefault(false);
    layout->addWidget(m_purge);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Annulla"), this);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CDlgCacheSettings::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgCacheSettings::reject);
    connect(m_purge, &QPushButton::clicked, this, &CDlgCacheSettings::OnPurge);
}

void CDlgCacheSettings::accept()
{
    // Validated before anything is written: a refused text leaves the
    // settings file as it was.
    uint32_t value = 0;
    if (!ParseUnsigned32(m_edit->text(), &value)) {
        ShowExtMessageBox(this, "Immettere un numero intero positivo.", MB_OK | MB_ICONWARNING);
        m_edit->setFocus();
        m_edit->selectAll();
        return;
    }
    m_maxCache = value;
    // Room for the ten digits of the largest value and the terminating null.
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    // The user's own copy starts as the program's copy: a copy of one key
    // would hide every other setting of the program's file.
    const CString target = HostIniWritePath(kIniFile);
    const CString program = HostProgramFolder() + CString(kIniFile);
    std::error_code ec;
    // Copies only while the user's file does not exist, so settings already saved there are kept.
    // The folder is made first because copy_file does not create it. Errors land in ec without
    // stopping the write below.
    if (!std::filesystem::exists(target.c_str(), ec) && std::filesystem::is_regular_file(program.c_str(), ec)) {
        std::filesystem::create_directories(std::filesystem::path(target.c_str()).parent_path(), ec);
        std::filesystem::copy_file(program.c_str(), target.c_str(), ec);
    }
    // Not reported when it fails, as before; the write replaces the file in
    // one step, so it is never left half-written.
    vortana::ProfileWriteString(target, kSection, kKey, text);
    CDialogSkinned::accept();
}

void CDlgCacheSettings::OnPurge()
{
    if (ShowExtMessageBox(this, "Confermi eliminazione di tutti i file presenti nella cache?",
                          MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Qt stacks override cursors, so each set needs its matching restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PurgeCache();
    QApplication::restoreOverrideCursor();
}
