/*
 * Offers joystick names in a modal list and hands back the index of the picked one, or -1 when the
 * user cancels. InstallJoystickSelectDialog registers this with the viewer control, which then
 * gets a fresh dialog for each question.
 */
#include "JoystickSelectDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "SorvexViewerCtrl.h"

CJoystickSelectDlg::CJoystickSelectDlg(const std::vector<CString>& names, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8("Selezione del joystick da utilizzare..."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("Seleziona il joystick da utilizzare:"), this));
    m_list = new QListWidget(this);
    // Added in the order given, so a row number is also the index into names.
    for (const CString& n : names) m_list->addItem(QString::fromUtf8(n.c_str()));
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // OK stays off until a row is current; with an empty list only cancelling is left.
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CJoystickSelectDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { m_ok->setEnabled(row >= 0); });
}

void CJoystickSelectDlg::accept()
{
    const int row = m_list->currentRow();
    // Without a valid pick the dialog stays open.
    if (row < 0 || row >= m_list->count()) return;
    // Stored before the base call ends exec(), whose caller reads it next.
    m_chosen = row;
    QDialog::accept();
}

void InstallJoystickSelectDialog()
{
    CSorvexViewerCtrl::SetJoystickChooser([](const std::vector<CString>& names) {
        CJoystickSelectDlg dlg(names);
        return dlg.exec() == QDialog::Accepted ? dlg.Chosen() : -1;
    });
}
