// Chooses one catalogue system: a family first, then one of its systems.
#pragma once

#include "DialogSkinned.h"

class QComboBox;

class CSystemSelectDlg : public CDialogSkinned {
public:
    // Presets of -1 keep the first family and its first system.
    CSystemSelectDlg(int presetFamily, int presetSystem, QWidget* parent = nullptr);

    // The chosen SystemID after OK; -1 when none.
    int ChosenId() const { return m_chosen; }

    QComboBox* Families() const { return m_families; }
    QComboBox* SystemsCombo() const { return m_systems; }

    void accept() override;

private:
    void FillSystems();

    QComboBox* m_families;
    QComboBox* m_systems;
    int m_chosen = -1;
};
