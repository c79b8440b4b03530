/*
 * Lets the user compose a coordinate system and writes it into m_system on OK. The projection
 * decides which parameter rows the grid shows and the spheroid decides which datums are offered,
 * so ProjectionChanged and SpheroidChanged must run after each such selection. m_rowParameter maps
 * grid rows back to parameter indices, while m_fixed and m_fixedValue hold parameters that are not
 * shown. m_filling marks grid writes made by the code, so that CellEdited ignores them.
 */
#include "SystemDefineDlg.h"

#include "Angles.h"
#include "Catalogue.h"
#include "IconButton.h"
#include "QzconvDialogs.h"
#include "SearchListDlg.h"
#include "UiTexts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

using qzconv::Catalogue;

namespace {

// Keeps 12 significant digits and drops trailing zeros: 1234567.1234567 becomes 1234567.12346.
QString Number(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.12G", v);
    return QString::fromLatin1(buffer);
}

}  // namespace

CSystemDefineDlg::CSystemDefineDlg(const qzconv::CSystem& system, QWidget* parent)
    : CDialogSkinned(24101, parent), m_system(system)
{
    setWindowTitle(QString::fromUtf8(qzconvui::kDefineCaption));
    auto* layout = new QGridLayout(this);
    auto addRow = [&](int row, const char* label, QComboBox*& combo, int id, CIconButton** search, int searchId) {
        layout->addWidget(new QLabel(QString::fromUtf8(label), this), row * 2, 0, 1, 2);
        combo = new QComboBox(this);
        combo->setObjectName(QString::number(id));
        layout->addWidget(combo, row * 2 + 1, 0);
        if (search) {
            *search = new CIconButton(searchId, this);
            (*search)->SetIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView), 16, 16);
            (*search)->setFixedSize(24, 24);
            layout->addWidget(*search, row * 2 + 1, 1);
        }
    };
    addRow(0, "Tipo di proiezione utilizzata dal sistema di coordinate:", m_projection, 24103, &m_search[0], 24106);
    addRow(1, "Unità di misura:", m_unit, 24102, nullptr, 0);
    addRow(2, "Sferoide utilizzato dal sistema di coordinate:", m_spheroid, 24104, &m_search[1], 24107);
    addRow(3, "Datum dello Sferoide:", m_datum, 24105, &m_search[2], 24108);
    layout->addWidget(new QLabel(QString::fromUtf8("Parametri che definiscono la proiezione:"), this), 8, 0, 1, 2);
    m_grid = new QTableWidget(this);
    m_grid->setObjectName("24009");
    m_grid->setColumnCount(2);
    m_grid->setHorizontalHeaderLabels(
        {QString::fromUtf8(qzconvui::kParametri), QString::fromUtf8(qzconvui::kValori)});
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setColumnWidth(0, 240);
    m_grid->setStyleSheet("QTableWidget { background: white; }");
    layout->addWidget(m_grid, 9, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setObjectName("IDOK");
    buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole)->setObjectName("IDCANCEL");
    layout->addWidget(buttons, 10, 0, 1, 2);
    // accept() is virtual, so this connection reaches the override below.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(520, 560);

    const Catalogue& cat = Catalogue::Instance();
    // Units must be filled before ProjectionChanged runs, since it searches them by name. The
    // index 2 set next remains only if that search finds nothing.
    for (const auto& u : cat.Units()) m_unit->addItem(QString::fromStdString(u.UnitName), u.UnitID);
    if (m_unit->count() > 2) m_unit->setCurrentIndex(2);
    for (const auto& p : cat.Projections()) m_projection->addItem(QString::fromStdString(p.ProjectionName), p.ProjectionID);
    if (m_projection->count() > 0) m_projection->setCurrentIndex(0);
    ProjectionChanged();
    for (const auto& s : cat.Spheroids()) m_spheroid->addItem(QString::fromStdString(s.SpheroidName), s.SpheroidID);
    if (m_spheroid->count() > 0) m_spheroid->setCurrentIndex(0);
    SpheroidChanged();

    if (m_system.Defined) {
        // Order matters: selecting the projection rebuilds the grid and resets the unit, and
        // selecting the spheroid refills the datums. Datum, unit and cell values can only be
        // restored after that.
        SelectProjection(m_system.SystemProjectionID);
        SelectSpheroid(m_system.SpheroidID);
        const int d = m_datum->findData(m_system.DatumID);
        if (d >= 0) m_datum->setCurrentIndex(d);
        // The projection change picks metres or degrees; a defined system
        // keeps its own unit.
        const int u = m_unit->findData(m_system.UnitID);
        if (u >= 0) m_unit->setCurrentIndex(u);
        m_filling = true;
        for (int row = 0; row < m_grid->rowCount(); ++row) {
            const int i = m_rowParameter[row];
            QString text;
            if (m_system.SystemProjectionID == 1 || m_system.SystemProjectionID == 2)
                text = QString::number(m_system.SystemZone);
            else if (qzconv::IsAngleParameter(m_system.SystemProjectionID, i))
                text = QString::fromStdString(qzconv::FormatDms(qzconv::DegreesToDms(m_system.Par[i])));
            else
                text = Number(m_system.Par[i]);
            m_grid->item(row, 1)->setText(text);
        }
        m_filling = false;
    }

    // activated fires on user choices only, so code that changes these combos calls the handlers
    // itself. cellChanged also fires for changes made by code, which is why m_filling exists.
    connect(m_projection, &QComboBox::activated, this, [this] { ProjectionChanged(); });
    connect(m_spheroid, &QComboBox::activated, this, [this] { SpheroidChanged(); });
    connect(m_grid, &QTableWidget::cellChanged, this, &CSystemDefineDlg::CellEdited);
    for (int k = 0; k < 3; ++k) connect(m_search[k], &QPushButton::clicked, this, [this, k] { Search(k); });
}

int CSystemDefineDlg::ParameterOfRow(int row) const
{
    return row >= 0 && row < static_cast<int>(m_rowParameter.size()) ? m_rowParameter[row] : -1;
}

void CSystemDefineDlg::ProjectionChanged()
{
    // The choice goes by position in the list, not by ID: the first projection gets degrees, the
    // others metres. The first unit whose name starts with that text is taken.
    const QString unitStart = m_projection->currentIndex() == 0 ? QStringLiteral("degrees of arc")
                                                                 : QStringLiteral("meters");
    for (int i = 0; i < m_unit->count(); ++i)
        if (m_unit->itemText(i).startsWith(unitStart)) {
            m_unit->setCurrentIndex(i);
            break;
        }
    const std::vector<std::string> labels =
        Catalogue::Instance().ProjectionLabels(m_projection->currentIndex() >= 0 ? m_projection->currentData().toInt()
                                                                                 : -1);
    // Clears the previous projection's mapping and fixed values, which accept() would otherwise
    // write into the new system.
    m_rowParameter.clear();
    m_fixed.fill(false);
    m_fixedValue.fill(0.0);
    QStringList shown;
    // The limit of 13 matches the size of m_fixed and m_fixedValue.
    for (int i = 0; i < static_cast<int>(labels.size()) && i < 13; ++i) {
        const std::string& label = labels[i];
        // An empty label means the parameter gets no row. Labels "A", "", "B" give two rows with
        // m_rowParameter {0, 2}.
        if (label.empty()) continue;
        // A label such as "XXX0.9996" hides the parameter and fixes its value at 0.9996. A bare
        // "XXX" has no number and is shown as an ordinary row.
        if (label.size() >= 4 && label.compare(0, 3, "XXX") == 0) {
            m_fixed[i] = true;
            m_fixedValue[i] = std::atof(label.c_str() + 3);
            continue;
        }
        m_rowParameter.push_back(i);
        shown << QString::fromStdString(label);
    }
    m_filling = true;
    m_grid->clearContents();
    m_grid->setRowCount(static_cast<int>(shown.size()));
    for (int row = 0; row < shown.size(); ++row) {
        auto* label = new QTableWidgetItem(shown[row]);
        // Without the editable flag the user cannot change the label column.
        label->setFlags(Qt::ItemIsEnabled);
        label->setBackground(palette().color(QPalette::Button));
        m_grid->setItem(row, 0, label);
        m_grid->setItem(row, 1, new QTableWidgetItem(QString()));
    }
    m_filling = false;
}

// A spheroid without datums leaves the datum combo empty, and accept() then refuses to close.
void CSystemDefineDlg::SpheroidChanged()
{
    m_datum->clear();
    const int spheroid = m_spheroid->currentIndex() >= 0 ? m_spheroid->currentData().toInt() : -1;
    for (const auto& d : Catalogue::Instance().Datums())
        if (d.DatumSpheroidID == spheroid) m_datum->addItem(QString::fromStdString(d.DatumName), d.DatumID);
    if (m_datum->count() > 0) m_datum->setCurrentIndex(0);
}

// An unknown ID changes nothing. A known one rebuilds the grid even if it was already selected, so
// parameter values entered before are lost.
void CSystemDefineDlg::SelectProjection(int id)
{
    const int i = m_projection->findData(id);
    if (i < 0) return;
    m_projection->setCurrentIndex(i);
    ProjectionChanged();
}

void CSystemDefineDlg::SelectSpheroid(int id)
{
    const int i = m_spheroid->findData(id);
    if (i < 0) return;
    m_spheroid->setCurrentIndex(i);
    SpheroidChanged();
}

void CSystemDefineDlg::SelectDatum(int id)
{
    int spheroid = 0;
    if (!Catalogue::Instance().DatumSpheroid(id, &spheroid)) return;
    SelectSpheroid(spheroid);
    const int i = m_datum->findData(id);
    if (i >= 0) m_datum->setCurrentIndex(i);
}

// The kind serves both as index into m_search and as CSearchListDlg::Kind, so the two orders must
// agree.
void CSystemDefineDlg::Search(int kind)
{
    const int previous = Qzconv_GetHelpPage();
    Qzconv_SetHelpPage(8);
    CSearchListDlg dlg(kind, this);
    const int result = dlg.exec();
    // Restored before the result is examined, so cancelling brings the previous help page back
    // too.
    Qzconv_SetHelpPage(previous);
    if (result != QDialog::Accepted || dlg.ChosenId() < 0) return;
    if (kind == CSearchListDlg::Projections) SelectProjection(dlg.ChosenId());
    else if (kind == CSearchListDlg::Spheroids) SelectSpheroid(dlg.ChosenId());
    else SelectDatum(dlg.ChosenId());
}

void CSystemDefineDlg::CellEdited(int row, int column)
{
    if (m_filling || column != 1 || m_projection->currentIndex() < 0) return;
    QTableWidgetItem* item = m_grid->item(row, column);
    if (!item) return;
    const std::string text = qzconv::ParseDmsCell(item->text().toStdString(), m_projection->currentData().toInt(),
                                                  ParameterOfRow(row));
    // setText() triggers cellChanged again; the flag stops this method from calling itself without
    // end.
    m_filling = true;
    item->setText(QString::fromStdString(text));
    m_filling = false;
}

void CSystemDefineDlg::accept()
{
    // With any selection missing the dialog stays open and m_system is untouched.
    if (m_projection->currentIndex() < 0 || m_unit->currentIndex() < 0 || m_spheroid->currentIndex() < 0 ||
        m_datum->currentIndex() < 0)
        return;
    qzconv::CSystem& s = m_system;
    s.SystemFamilyID = -1;
    s.SystemProjectionID = m_projection->currentData().toInt();
    s.UnitID = m_unit->currentData().toInt();
    s.SpheroidID = m_spheroid->currentData().toInt();
    s.DatumID = m_datum->currentData().toInt();
    auto cell = [&](int row) {
        QTableWidgetItem* item = m_grid->item(row, 1);
        return item ? item->text().toStdString() : std::string();
    };
    // Projections 1 and 2 are described by a zone alone, read from the first row; Par keeps its
    // earlier contents. Text that is no number gives zone 0.
    if (s.SystemProjectionID == 1 || s.SystemProjectionID == 2) {
        s.SystemZone = m_grid->rowCount() > 0 ? std::atoi(cell(0).c_str()) : 0;
    } else {
        // Sets the whole array first, so parameters without a row get their fixed value or 0, then
        // the rows overwrite theirs. kParCount must not exceed the 13 entries of m_fixed.
        for (int i = 0; i < qzconv::CSystem::kParCount; ++i) s.Par[i] = m_fixed[i] ? m_fixedValue[i] : 0.0;
        for (int row = 0; row < m_grid->rowCount(); ++row) {
            const std::string text = cell(row);
            s.Par[m_rowParameter[row]] =
                text.find(':') != std::string::npos ? qzconv::ParseDmsText(text) : std::atof(text.c_str());
        }
    }
    std::string name = "Custom: " + m_projection->currentText().toStdString();
    if (s.SystemProjectionID == 1) {
        char zone[48];
        // The sign of the zone carries the hemisphere: 33 gives "Zone 33N" and -33 gives "Zone
        // 33S".
        std::snprintf(zone, sizeof zone, "  Zone %d%c", std::abs(s.SystemZone), s.SystemZone > 0 ? 'N' : 'S');
        name += zone;
    }
    name += "/" + m_spheroid->currentText().toStdString() + "/" + m_datum->currentText().toStdString() + "/" +
            m_unit->currentText().toStdString();
    s.SystemName = name;
    // Makes the constructor load these values when the system is opened for editing again.
    s.Defined = 1;
    CDialogSkinned::accept();
}
