/*
 * Builds three dialogs in code and carries their values between public fields and widgets. The
 * caller sets the fields, OnInitDialog fills the lists and calls UpdateData(false) to show them,
 * and accept calls UpdateData(true) before the base class closes the dialog. The labels and
 * identify dialogs also save on clicks, so their fields can have changed even when the user
 * cancels. Controls are found again by the numeric ids given at construction, so an id must match
 * wherever it appears.
 */
#include "DlgLayerProperties.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextEdit>

#include "DlgSelectFolder.h"
#include "ThemeDialogKit.h"

using themeui::FindControl;
using themeui::MakeLabel;
using themeui::Tagged;

namespace {

// Q and C must use the same encoding, UTF-8, or accented text would change on its way through a
// widget.
QString Q(const CString& s) { return QString::fromUtf8(static_cast<const char*>(s)); }
CString C(const QString& s) { return CString(s.toUtf8().constData()); }

// Connecting to QDialog::accept still reaches the override in each dialog, because the slot is
// virtual; that is how UpdateData(true) gets to run on OK.
void AddOkCancel(CDialogSkinned* dlg, QGridLayout* grid, int row)
{
    auto* ok = Tagged(new QPushButton("OK", dlg), 1);
    auto* cancel = Tagged(new QPushButton("Annulla", dlg), 2);
    ok->setDefault(true);
    grid->addWidget(ok, row, 1);
    grid->addWidget(cancel, row, 2);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
}

void FillCombo(QComboBox* combo, const std::vector<CString>& items)
{
    // Clearing first keeps a second OnInitDialog from doubling the list. The first item added to
    // an empty combo becomes current, so SelectText has to run after this.
    combo->clear();
    for (const CString& s : items) combo->addItem(Q(s));
}

void SelectText(QComboBox* combo, const CString& text)
{
    // A whole, case-sensitive match: "Nome" does not select "NOME". findText gives -1 when nothing
    // matches, which leaves the combo without a selection, and a later save then reads an empty
    // name.
    combo->setCurrentIndex(combo->findText(Q(text), Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

}  // namespace

// ---------------------------------------------------------------- properties

CDlgLayerProperties::CDlgLayerProperties(QWidget* parent) : CDialogSkinned(308, parent)
{
    setWindowTitle(QString::fromUtf8("Proprietà del Layer..."));
    auto* grid = new QGridLayout(this);
    grid->addWidget(MakeLabel(this, "Nome del layer da mostrare sull'albero:"), 0, 0, 1, 3);
    grid->addWidget(m_titleEdit = Tagged(new QLineEdit(this), 6137), 1, 0, 1, 3);
    grid->addWidget(MakeLabel(this, "Descrizione estesa del layer:"), 2, 0, 1, 3);
    m_descriptionEdit = Tagged(new QTextEdit(this), 6148);
    // Pasted formatting is dropped, in line with toPlainText, which is what gets saved.
    m_descriptionEdit->setAcceptRichText(false);
    grid->addWidget(m_descriptionEdit, 3, 0, 1, 3);
    AddOkCancel(this, grid, 4);
}

bool CDlgLayerProperties::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    themeui::SetDialogIcon(this, 320);
    UpdateData(false);
    return true;
}

void CDlgLayerProperties::UpdateData(bool save)
{
    if (save) {
        m_title = C(m_titleEdit->text());
        m_description = C(m_descriptionEdit->toPlainText());
    } else {
        m_titleEdit->setText(Q(m_title));
        m_descriptionEdit->setPlainText(Q(m_description));
    }
}

void CDlgLayerProperties::accept()
{
    UpdateData(true);
    CDialogSkinned::accept();
}

// ---------------------------------------------------------------- labels

CDlgLayerLabels::CDlgLayerLabels(QWidget* parent) : CDialogSkinned(309, parent)
{
    setWindowTitle(QString::fromUtf8("Visualizzazione delle Label per le feature di un Layer..."));
    auto* grid = new QGridLayout(this);
    m_showBox = Tagged(new QCheckBox(QString::fromUtf8("Mostra label dall'attributo:"), this), 270);
    grid->addWidget(m_showBox, 0, 0);
    grid->addWidget(m_attributeCombo = Tagged(new QComboBox(this), 6131), 0, 1, 1, 2);
    grid->addWidget(MakeLabel(this, "Dimensione delle label:", 271), 1, 0);
    m_dimension = Tagged(new QSlider(Qt::Horizontal, this), 209);
    grid->addWidget(m_dimension, 1, 1, 1, 2);
    m_colour = new CColourButton("Colore label", 6031, this);
    grid->addWidget(m_colour, 2, 1);
    AddOkCancel(this, grid, 3);
    // clicked fires for the user's action but not for setChecked, so loading the box does not set
    // off a save.
    connect(m_showBox, &QCheckBox::clicked, this, [this] { OnShowLabels(); });
    m_colour->OnPicked([this](long colour, int id) { OnColourPicked(colour, id); });
}

bool CDlgLayerLabels::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    themeui::SetDialogIcon(this, 322);
    FillCombo(m_attributeCombo, m_attributes);
    // The range must be set before UpdateData(false), because the slider clamps: a stored 150
    // shows as 100 and a 1 as 2, and OK then writes the clamped number back.
    m_dimension->setRange(2, 100);
    m_dimension->setTickInterval(10);
    m_dimension->setTickPosition(QSlider::TicksBelow);
    m_colour->SetColour(m_labelColour);
    m_colour->SetDefaultColour(m_labelColour);
    m_colour->SetTrackingId(6031);
    // enableByBox reads the box and not m_showLabels, so the box is set first.
    m_showBox->setChecked(m_showLabels != 0);
    enableByBox();
    UpdateData(false);
    return true;
}

void CDlgLayerLabels::UpdateData(bool save)
{
    // The colour is missing here because OnColourPicked writes m_labelColour as soon as it is
    // picked.
    if (save) {
        m_showLabels = m_showBox->isChecked() ? 1 : 0;
        m_labelAttribute = C(m_attributeCombo->currentText());
        m_labelDimension = m_dimension->value();
    } else {
        m_showBox->setChecked(m_showLabels != 0);
        SelectText(m_attributeCombo, m_labelAttribute);
        m_dimension->setValue(m_labelDimension);
    }
}

void CDlgLayerLabels::enableByBox()
{
    const bool on = m_showBox->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_attributeCombo), FindControl(this, 271),
                       static_cast<QWidget*>(m_dimension), static_cast<QWidget*>(m_colour)})
        w->setEnabled(on);
}

void CDlgLayerLabels::OnShowLabels()
{
    UpdateData(true);
    enableByBox();
}

void CDlgLayerLabels::OnColourPicked(long colour, int notifyId)
{
    if (notifyId != 6031) return;
    // -1 is not a colour value; it becomes white, 0xFFFFFF, here, while the legend dialogs turn it
    // into 0.
    m_labelColour = colour == -1 ? kWhite : static_cast<COLORREF>(colour);
}

void CDlgLayerLabels::accept()
{
    UpdateData(true);
    CDialogSkinned::accept();
}

// ---------------------------------------------------------------- identify

CDlgLayerIdentify::CDlgLayerIdentify(QWidget* parent) : CDialogSkinned(6112, parent)
{
    setWindowTitle(QString::fromUtf8("Impostazione dell'identify delle feature di un Layer..."));
    auto* grid = new QGridLayout(this);
    auto* group = new QButtonGroup(this);
    m_radios[0] = Tagged(new QRadioButton(QString::fromUtf8("Mostra i valori degli attributi della feature"), this), 208);
    m_radios[1] = Tagged(
        new QRadioButton(
            QString::fromUtf8("Apri il collegamento ad un documento il cui nome viene letto da un attributo"), this),
        209);
    // The index serves as button id, grid row and m_choice value alike, so the order of the two
    // buttons fixes the meaning of m_choice.
    for (int i = 0; i < 2; ++i) {
        group->addButton(m_radios[i], i);
        grid->addWidget(m_radios[i], i, 0, 1, 3);
        connect(m_radios[i], &QRadioButton::clicked, this, [this] { OnChoice(); });
    }
    grid->addWidget(MakeLabel(this, "Attributo:", 273), 2, 0);
    grid->addWidget(m_attributeCombo = Tagged(new QComboBox(this), 6131), 2, 1, 1, 2);
    grid->addWidget(MakeLabel(this, "Directory dove ricercare i documenti:", 274), 3, 0);
    grid->addWidget(m_folderEdit = Tagged(new QLineEdit(this), 275), 3, 1);
    auto* browse = Tagged(new QPushButton(QString::fromUtf8("Seleziona..."), this), 210);
    grid->addWidget(browse, 3, 2);
    connect(browse, &QPushButton::clicked, this, [this] { OnSelectFolder(); });
    AddOkCancel(this, grid, 4);
}

bool CDlgLayerIdentify::OnInitDialog()
{
    CDialogSkinned::OnInitDialog();
    themeui::SetDialogIcon(this, 323);
    FillCombo(m_attributeCombo, m_attributes);
    UpdateData(false);
    enableByChoice();
    return true;
}

void CDlgLayerIdentify::UpdateData(bool save)
{
    if (save) {
        // With neither button checked the choice is saved as -1, which enableByChoice treats like
        // 0: the link controls are disabled.
        m_choice = m_radios[1]->isChecked() ? 1 : m_radios[0]->isChecked() ? 0 : -1;
        m_linkAttribute = C(m_attributeCombo->currentText());
        m_searchFolder = C(m_folderEdit->text());
    } else {
        for (int i = 0; i < 2; ++i) {
            m_radios[i]->setAutoExclusive(false);
            m_radios[i]->setChecked(i == m_choice);
            m_radios[i]->setAutoExclusive(true);
        }
        SelectText(m_attributeCombo, m_linkAttribute);
        m_folderEdit->setText(Q(m_searchFolder));
    }
}

void CDlgLayerIdentify::enableByChoice()
{
    // These belong to the document link, choice 1. The test is on m_choice, not on the buttons, so
    // OnChoice has to save first.
    for (int id : {6131, 273, 274, 275, 210})
        if (QWidget* w = FindControl(this, id)) w->setEnabled(m_choice == 1);
}

void CDlgLayerIdentify::OnChoice()
{
    UpdateData(true);
    enableByChoice();
}

void CDlgLayerIdentify::OnSelectFolder()
{
    // Saving first makes the folder dialog start from what is now typed in the edit, not from the
    // folder loaded at opening.
    UpdateData(true);
    const char* prompt = "Seleziona la directory di ricerca dei documenti...";
    CString chosen;
    bool ok = false;
    if (m_chooseFolder) {
        ok = m_chooseFolder(m_searchFolder, prompt, chosen);
    } else {
        CDlgSelectFolder dlg(this);
        dlg.m_startFolder = m_searchFolder;
        dlg.m_prompt = prompt;
        ok = dlg.exec() == QDialog::Accepted;
        chosen = dlg.m_folder;
    }
    if (!ok) return;
    // The folder comes with its final separator; the edit shows it without.
    QString folder = Q(chosen);
    // One separator is removed, so "C:\dati\" shows as "C:\dati". m_searchFolder is left alone
    // here; the next UpdateData(true) takes it from the edit.
    if (folder.endsWith('/') || folder.endsWith('\\')) folder.chop(1);
    m_folderEdit->setText(folder);
}

void CDlgLayerIdentify::accept()
{
    UpdateData(true);
    CDialogSkinned::accept();
}
