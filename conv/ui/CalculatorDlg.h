// The coordinate calculator: a conversion put together like in the
// definition dialog, and a table of points converted as they are typed.
#pragma once

#include "ConversionDlg.h"

class QTableWidget;

class CCalculatorDlg : public CConversionDlgBase {
public:
    static constexpr int kRows = 99;

    explicit CCalculatorDlg(QWidget* parent = nullptr);

    QTableWidget* Grid() const { return m_grid; }
    int CurrentRow() const { return m_current; }  // 1-based, -1 for none

    // Rows are 1-based; columns 1..4 are input X, input Y, output X, output Y.
    QString Cell(int row, int column) const;
    // As typed by the user: normalised and the row recomputed.
    void EditCell(int row, int column, const QString& text);

    void RecomputeRow(int row);
    void Recompute() override;
    bool SaveTable(const QString& path);
    void ClearCurrentRow();
    void ClearTable(bool ask = true);

private:
    void CellEdited(int row, int column);

    QTableWidget* m_grid;
    int m_current = -1;
    bool m_updating = false;
};
