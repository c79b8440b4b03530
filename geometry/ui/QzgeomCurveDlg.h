// Modal dialog that edits a copy of the curve settings: the kind on one of
// four pages, the detail level, and what the curves are applied to. Controls
// carry their resource numbers as object names ("21001" is the detail edit).
#pragma once

#include <QDialog>
#include <functional>

#include "QzgeomCurve2dInfo.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabBar;

class __attribute__((visibility("default"))) CQzgeomCurveDlg : public QDialog {
    Q_OBJECT

public:
    CQzgeomCurveDlg(const CQzgeomCurve2dInfo& info, int enableArcs, int enablePolygons, int showSelectionOnly,
                    QWidget* parent = nullptr);

    // The edited record and the apply check states, valid after OK.
    const CQzgeomCurve2dInfo& Info() const { return m_info; }
    int ApplyArcs() const { return m_applyArcs ? 1 : 0; }
    int ApplyPolygons() const { return m_applyPolygons ? 1 : 0; }

    // Shows a refused entry; a message box unless replaced (tests record it).
    std::function<void(QWidget* parent, const QString& text)> showError;

    void accept() override;

private:
    bool ReadControls();  // false (message shown, focus on the edit) for a bad detail
    void WriteControls();
    void UpdatePage();

    CQzgeomCurve2dInfo m_info;
    int m_enableArcs, m_enablePolygons, m_showSelectionOnly;
    int m_attractionIndex = 0;
    int m_orderIndex = 0;
    double m_detail = 0.0;
    bool m_selection = false;
    int m_naturalIndex = 0;
    bool m_applyArcs = false;
    bool m_applyPolygons = false;

    QTabBar* m_tab;
    QLineEdit* m_detailEdit;
    QCheckBox* m_selectionCheck;
    QPushButton* m_arcsCheck;
    QPushButton* m_polygonsCheck;
    QPushButton* m_ok;
    QButtonGroup* m_naturalGroup;
    QButtonGroup* m_attractionGroup;
    QButtonGroup* m_orderGroup;
    QSlider* m_sliders[3];
    QList<QWidget*> m_pageWidgets[4];
};

// Installs the dialog behind CQzgeomCurve2dInfo::DialogSetup. Loading the
// library installs it too; calling this makes the dependency explicit.
extern "C" __attribute__((visibility("default"))) void QzgeomUi_Install();
