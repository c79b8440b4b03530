/*
 * Runs the calculator window: a grid of points whose output columns follow the input columns
 * through the conversion held by the base class. An edit raises cellChanged, CellEdited tidies the
 * text, and RecomputeRow converts the row and writes the result. Writing cells raises the same
 * signal, so code that fills cells itself sets m_updating to keep the handler out. Rows and
 * columns are 1-based in the public methods and 0-based in the grid and in CellEdited.
 */
#include "CalculatorDlg.h"

#include "Angles.h"
#include "ExtMessageBox.h"
#include "MessageBoxRules.h"
#include "UiTexts.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

using namespace qzconvui;

namespace {

// Gives up to 12 significant digits without trailing zeros: 1234567.8910 becomes "1234567.891".
// Very large or small values switch to exponent form.
QString Number(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.12G", v);
    return QString::fromLatin1(buffer);
}

}  // namespace

CCalculatorDlg::CCalculatorDlg(QWidget* parent) : CConversionDlgBase(24105, true, parent)
{
    setWindowTitle(QString::fromUtf8(kCalculatorCaption));
    auto* layout = new QVBoxLayout(this);
    // The menu has to exist before the Action() lookups further down, which return null for ids
    // that are not bound yet.
    BuildMenu(true);
    layout->setMenuBar(m_menu);
    layout->addWidget(BuildSystemsPanel());

    m_grid = new QTableWidget(kRows, 4, this);
    m_grid->setObjectName("24009");
    m_grid->setHorizontalHeaderLabels({"Input X", "Input Y", "Output X", "Output Y"});
    QStringList rows;
    for (int r = 1; r <= kRows; ++r) rows << QString::number(r);
    m_grid->setVerticalHeaderLabels(rows);
    m_grid->verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_grid->setStyleSheet("QTableWidget { background: white; }");
    // Every cell gets an item here, because the recompute and clear methods use the items without
    // a null check. The cellChanged signal is connected later, so this filling does not reach
    // CellEdited.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem;
            // Leaving out Qt::ItemIsEditable makes the two output columns read-only while they can
            // still be selected and copied from.
            if (c >= 2) item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            m_grid->setItem(r, c, item);
        }
    layout->addWidget(m_grid, 1);

    auto* buttons = new QHBoxLayout;
    auto button = [&](int id, const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* close = button(1, "Chiudi");
    // Replaces the object name "1" that the helper has just set.
    close->setObjectName("IDOK");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(button(24003, "Salva descrizione..."), &QPushButton::clicked, this, [this] { SaveDescription(QString()); });
    connect(button(24006, "Salva tabella..."), &QPushButton::clicked, this, [this] { SaveTable(QString()); });
    connect(button(24004, "Azzera riga corrente"), &QPushButton::clicked, this, [this] { ClearCurrentRow(); });
    connect(button(24005, "Azzera tutto..."), &QPushButton::clicked, this, [this] { ClearTable(); });
    layout->addLayout(buttons);

    // BuildMenu gives these three table commands empty handlers; their real work is attached here.
    connect(Action(ID_SAVE_TABLE), &QAction::triggered, this, [this] { SaveTable(QString()); });
    connect(Action(ID_CLEAR_ROW), &QAction::triggered, this, [this] { ClearCurrentRow(); });
    connect(Action(ID_CLEAR_TABLE), &QAction::triggered, this, [this] { ClearTable(); });
    connect(m_grid, &QTableWidget::cellChanged, this, &CCalculatorDlg::CellEdited);
    // Qt reports row -1 when no cell is current. Otherwise the row is shifted to 1-based, so grid
    // row 0 is stored as 1.
    connect(m_grid, &QTableWidget::currentCellChanged, this, [this](int row) { m_current = row >= 0 ? row + 1 : -1; });
    resize(680, 720);
    // Needs the widgets made by BuildSystemsPanel, so it comes after that call.
    RefreshDescription();
}

QString CCalculatorDlg::Cell(int row, int column) const
{
    QTableWidgetItem* item = m_grid->item(row - 1, column - 1);
    return item ? item->text() : QString();
}

void CCalculatorDlg::EditCell(int row, int column, const QString& text)
{
    // Only the input columns 1 and 2 can be edited; any other position is ignored silently.
    if (row < 1 || row > kRows || column < 1 || column > 2) return;
    m_grid->item(row - 1, column - 1)->setText(text);  // the cell-changed handler does the rest
}

void CCalculatorDlg::CellEdited(int row, int column)
{
    // Leaves at once for changes made by the dialog itself and for the output columns, which are 2
    // and 3 in grid numbering.
    if (m_updating || column > 1) return;
    QTableWidgetItem* item = m_grid->item(row, column);
    if (m_conversion.block.in.unit == 4 && item && !item->text().isEmpty()) {
        // Without the flag, setText would enter this handler again for the same cell.
        m_updating = true;
        item->setText(QString::fromStdString(qzconv::ParseDmsCell(item->text().toStdString(), 0, 0, true)));
        m_updating = false;
    }
    RecomputeRow(row + 1);
}

void CCalculatorDlg::RecomputeRow(int row)
{
    // Until both sides are defined the row stays as it is, including any old output.
    if (row < 1 || row > kRows || !m_conversion.InputDefined || !m_conversion.OutputDefined) return;
    const QString tx = Cell(row, 1), ty = Cell(row, 2);
    m_updating = true;
    QTableWidgetItem* ox = m_grid->item(row - 1, 2);
    QTableWidgetItem* oy = m_grid->item(row - 1, 3);
    // A point needs both coordinates; with one missing the outputs are blanked rather than left
    // showing a stale result.
    if (tx.isEmpty() || ty.isEmpty()) {
        ox->setText(QString());
        oy->setText(QString());
        m_updating = false;
        return;
    }
    double x, y;
    // Input unit 4 is read as degrees, minutes and seconds; other units are read as plain decimal
    // numbers.
    if (m_conversion.block.in.unit == 4) {
        x = qzconv::ParseDmsText(tx.toStdString());
        y = qzconv::ParseDmsText(ty.toStdString());
    } else {
        x = std::atof(tx.toLocal8Bit().constData());
        y = std::atof(ty.toLocal8Bit().constData());
    }
    std::string error;
    // Convert replaces x and y in place. On failure its message goes into the Output X cell and
    // Output Y is emptied, so no half result remains.
    if (!m_conversion.Convert(&x, &y, nullptr, &error)) {
        ox->setText(QString::fromStdString(error));
        oy->setText(QString());
    } else if (m_conversion.block.out.unit == 4) {
        // The converted angles are in degrees and are turned into the DMS form before formatting.
        ox->setText(QString::fromStdString(qzconv::FormatDms(qzconv::DegreesToDms(x))));
        oy->setText(QString::fromStdString(qzconv::FormatDms(qzconv::DegreesToDms(y))));
    } else {
        ox->setText(Number(x));
        oy->setText(Number(y));
    }
    m_updating = false;
}

void CCalculatorDlg::Recompute()
{
    for (int r = 1; r <= kRows; ++r) RecomputeRow(r);
}

bool CCalculatorDlg::SaveTable(const QString& given)
{
    const QString path = given.isEmpty() ? AskSavePath("txt", kTxtFilter, kSaveTableTitle) : given;
    if (path.isEmpty()) return false;
    FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
    if (!f) {
        ShowExtMessageBox(this, kCannotWrite, MB_OK | MB_ICONERROR);
        return false;
    }
    for (int r = 1; r <= kRows; ++r) {
        QByteArray cells[4];
        bool any = false;
        for (int c = 0; c < 4; ++c) {
            cells[c] = Cell(r, c + 1).toLocal8Bit();
            any = any || !cells[c].isEmpty();
        }
        // Wholly blank rows are skipped but the others keep their grid number. With only row 7
        // filled with 10 and 20 and no output, the file holds " 7,10,20,,".
        if (!any) continue;
        std::fprintf(f, "%2d,%s,%s,%s,%s\n", r, cells[0].constData(), cells[1].constData(), cells[2].constData(),
                     cells[3].constData());
    }
    // Buffered text may reach the disk only now, so a failure of the last flush shows up in fclose
    // and decides the return value.
    const bool ok = std::fclose(f) == 0;
    if (!ok) ShowExtMessageBox(this, kCannotWrite, MB_OK | MB_ICONERROR);
    return ok;
}

void CCalculatorDlg::ClearCurrentRow()
{
    // The value is -1 while no cell is current, and then nothing is cleared.
    if (m_current < 1 || m_current > kRows) return;
    m_updating = true;
    for (int c = 0; c < 4; ++c) m_grid->item(m_current - 1, c)->setText(QString());
    m_updating = false;
}

void CCalculatorDlg::ClearTable(bool ask)
{
    // Any answer other than Yes keeps the table. With ask false the table is cleared without a
    // question.
    if (ask && ShowExtMessageBox(this, kConfirmClear, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    // The guard spans the whole loop; otherwise each cleared input cell would start a recompute of
    // its row.
    m_updating = true;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 4; ++c) m_grid->item(r, c)->setText(QString());
    m_updating = false;
}
