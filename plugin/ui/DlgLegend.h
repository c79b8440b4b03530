// The legend dialogs: one per feature kind (points, arcs, polygons), each
// offering a single symbol, one symbol per value of an attribute or a colour
// ramp in classes; and the dialog of one legend item. They edit records in
// memory; the record is written only by an OK whose values are all valid.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "CString.h"
#include "DialogSkinned.h"
#include "ThemeLegend.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QRadioButton;
class CColourButton;
class CPatternCtrl;
class CStyleCombo;
class CStileBordoCtrl;

class CDlgLegendBase : public CDialogSkinned {
public:
    bool OnInitDialog() override;
    void accept() override;

    // Controls into the fields; false (fields untouched) when the class
    // count is not a whole number.
    bool SaveControls();
    void ShowFields();
    void OnMode(int mode);
    // The kit's colour message: a colour or -1 (stored as 0), and the id of
    // the button that sent it.
    void OnColourPicked(long colour, int notifyId);
    void OnComboSelected(int comboId);
    // Shows and enables the controls of the current mode only.
    void ApplyMode();
    // The controls of one mode's row.
    std::vector<int> ModeControls(int mode) const;

    std::vector<CString> m_attributes;
    // Told when the class count is refused (a message box otherwise).
    std::function<void(const char*)> m_reportInvalid;

    // The dialog's fields, by mode where a mode has its own.
    int m_mode = kLegendSingle;
    std::map<int, COLORREF> m_colours;  // by colour button id
    int m_size[3] = {2, 2, 2};          // size or width (points, arcs)
    int m_code[3] = {1, 1, 1};          // symbol or line style (points, arcs)
    uint32_t m_pattern[3][2] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    int m_borderWidth[3] = {2, 2, 2};
    CString m_attribute[2];  // unique values, colour ramp
    int m_classes = 5;
    bool m_considerFrequency = true;

    static constexpr int kStyleCombos[3] = {6133, 226, 227};
    static constexpr int kBorderCombos[3] = {6136, 6138, 6140};
    static constexpr int kComboColour[3] = {6134, 6027, 6029};
    static constexpr int kBorderColour[3] = {6137, 6139, 6141};

protected:
    CDlgLegendBase(int templateId, const char* caption, bool polygons, QWidget* parent);
    // Record <-> fields, by kind; false without a record.
    virtual bool LoadRecord() = 0;
    virtual bool StoreRecord() = 0;
    // Lays out the mode rows with the kind's style combos.
    void BuildModeRows(const char* styleLabel, const std::function<QWidget*(int mode)>& makeCombo);

    void refreshCombo(int mode);
    void refreshBorder(int mode);

    bool m_polygons;
    QGridLayout* m_grid;
    QRadioButton* m_radios[3];
    QComboBox* m_attributeCombos[2];
    QLineEdit* m_classesEdit;
    QCheckBox* m_frequencyBox;
};

class CDlgPointLegend : public CDlgLegendBase {
public:
    explicit CDlgPointLegend(QWidget* parent = nullptr);
    CPointThemeLegend* m_record = nullptr;

protected:
    bool LoadRecord() override;
    bool StoreRecord() override;
};

class CDlgArcLegend : public CDlgLegendBase {
public:
    explicit CDlgArcLegend(QWidget* parent = nullptr);
    CArcThemeLegend* m_record = nullptr;

protected:
    bool LoadRecord() override;
    bool StoreRecord() override;
};

class CDlgPolygonLegend : public CDlgLegendBase {
public:
    explicit CDlgPolygonLegend(QWidget* parent = nullptr);
    CPolygonThemeLegend* m_record = nullptr;

protected:
    bool LoadRecord() override;
    bool StoreRecord() override;
};

class CDlgLegendItem : public CDialogSkinned {
public:
    explicit CDlgLegendItem(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void accept() override;
    void OnColourPicked(long colour, int notifyId);
    void OnComboSelected(int comboId);

    COLORREF m_colour = 255;
    int m_size = 2;
    int m_code = 1;
    bool m_showLineStyle = false;
    bool m_showPointSymbol = false;
    CString m_description;

private:
    void refreshCombos();

    CColourButton* m_colourButton;
    QLineEdit* m_descriptionEdit;
    CStyleCombo* m_lineCombo;
    CStyleCombo* m_pointCombo;
};
