// Builds a custom coordinate system from a projection, a unit, a spheroid, a
// datum and the projection's parameters.
#pragma once

#include "DialogSkinned.h"
#include "System.h"

#include <array>
#include <vector>

class QComboBox;
class QTableWidget;
class CIconButton;

class CSystemDefineDlg : public CDialogSkinned {
public:
    // Edits a copy of the system; System() holds the result after OK.
    explicit CSystemDefineDlg(const qzconv::CSystem& system, QWidget* parent = nullptr);

    const qzconv::CSystem& System() const { return m_system; }

    QComboBox* Projection() const { return m_projection; }
    QComboBox* Unit() const { return m_unit; }
    QComboBox* Spheroid() const { return m_spheroid; }
    QComboBox* Datum() const { return m_datum; }
    QTableWidget* Grid() const { return m_grid; }
    CIconButton* SearchButton(int kind) const { return m_search[kind]; }

    // The parameter index (0..12) shown in a grid row (0-based), -1 for none.
    int ParameterOfRow(int row) const;

    // Selections as the search list makes them: the change is applied.
    void SelectProjection(int id);
    void SelectSpheroid(int id);
    // Selects the datum's spheroid first (refilling the datums), then the
    // datum; nothing when the catalogue has no such datum.
    void SelectDatum(int id);

    // Opens the search list of that kind (0 projections, 1 spheroids,
    // 2 datums) and applies the choice.
    void Search(int kind);

    void accept() override;

private:
    void ProjectionChanged();
    void SpheroidChanged();
    void CellEdited(int row, int column);

    qzconv::CSystem m_system;
    QComboBox* m_projection;
    QComboBox* m_unit;
    QComboBox* m_spheroid;
    QComboBox* m_datum;
    QTableWidget* m_grid;
    CIconButton* m_search[3];
    std::vector<int> m_rowParameter;           // parameter index of each grid row
    std::array<bool, 13> m_fixed{};            // hidden with a fixed value
    std::array<double, 13> m_fixedValue{};
    bool m_filling = false;
};
