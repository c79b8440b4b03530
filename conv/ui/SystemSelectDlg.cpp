/*
 * Offers the catalogue's predefined systems, grouped by family. The family combo drives the system
 * combo through FillSystems, and both carry catalogue IDs as item data, so presets and the result
 * are matched by ID rather than by position. The chosen ID is stored when the dialog is accepted.
 */
#include "SystemSelectDlg.h"

#include "Catalogue.h"
#include "UiTexts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using qzconv::Catalogue;

CSystemSelectDlg::CSystemSelectDlg(int presetFamily, int presetSystem, QWidget* parent)
    : CDialogSkinned(24100, parent)
{
    setWindowTitle(QString::fromUtf8(qzconvui::kSelectCaption));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("Famiglie di sistemi di coordinate predefiniti:"), this));
    m_families = new QComboBox(this);
    m_families->setObjectName("24100");
    layout->addWidget(m_families);
    layout->addWidget(new QLabel(QString::fromUtf8("Sistemi di coordinate della famiglia:"), this));
    m_systems = new QComboBox(this);
    m_systems->setObjectName("24101");
    layout->addWidget(m_systems);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setObjectName("IDOK");
    buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole)->setObjectName("IDCANCEL");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(460);

    for (const auto& f : Catalogue::Instance().Families())
        m_families->addItem(QString::fromStdString(f.SystemFamilyName), f.SystemFamilyID);
    if (m_families->count() > 0) m_families->setCurrentIndex(0);
    FillSystems();
    // The preset applies only if both IDs are non-negative. The family must be selected and its
    // systems filled first, because the system is looked up among the entries now in the combo. If
    // the family is unknown, the search runs in the first family; an unknown system leaves the
    // first entry selected.
    if (presetFamily >= 0 && presetSystem >= 0) {
        const int f = m_families->findData(presetFamily);
        if (f >= 0) {
            m_families->setCurrentIndex(f);
            FillSystems();
        }
        const int s = m_systems->findData(presetSystem);
        if (s >= 0) m_systems->setCurrentIndex(s);
    }
    // Connected last, since currentIndexChanged also fires for changes made by code and would
    // refill the list during setup.
    connect(m_families, &QComboBox::currentIndexChanged, this, [this] { FillSystems(); });
}

void CSystemSelectDlg::FillSystems()
{
    m_systems->clear();
    const int family = m_families->currentIndex() >= 0 ? m_families->currentData().toInt() : -1;
    for (const auto& s : Catalogue::Instance().Systems())
        if (s.SystemFamilyID == family) m_systems->addItem(QString::fromStdString(s.SystemName), s.SystemID);
    if (m_systems->count() > 0) m_systems->setCurrentIndex(0);
}

void CSystemSelectDlg::accept()
{
    // A family without systems leaves m_chosen as it was, yet the dialog still closes as accepted.
    if (m_systems->currentIndex() >= 0) m_chosen = m_systems->currentData().toInt();
    CDialogSkinned::accept();
}
