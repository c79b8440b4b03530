// The three small dialogs of one overlay theme: title and description, the
// labels, and what identifying one of its features does. They only hand
// their values back; the overlay panel stores them and sends the commands.
#pragma once

#include <functional>
#include <vector>

#include "CString.h"
#include "DialogSkinned.h"
#include "DrawnRules.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSlider;
class QTextEdit;
class CColourButton;

class CDlgLayerProperties : public CDialogSkinned {
public:
    explicit CDlgLayerProperties(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void accept() override;
    void UpdateData(bool save);

    CString m_title;
    CString m_description;

private:
    QLineEdit* m_titleEdit;
    QTextEdit* m_descriptionEdit;
};

class CDlgLayerLabels : public CDialogSkinned {
public:
    static constexpr COLORREF kWhite = 16777215;

    explicit CDlgLayerLabels(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void accept() override;
    void UpdateData(bool save);
    void OnShowLabels();
    // The kit's colour message: a colour or -1, and the sender's id.
    void OnColourPicked(long colour, int notifyId);

    std::vector<CString> m_attributes;
    int m_showLabels = 0;
    CString m_labelAttribute;
    int m_labelDimension = 10;
    COLORREF m_labelColour = kWhite;

private:
    void enableByBox();

    QCheckBox* m_showBox;
    QComboBox* m_attributeCombo;
    QSlider* m_dimension;
    CColourButton* m_colour;
};

class CDlgLayerIdentify : public CDialogSkinned {
public:
    explicit CDlgLayerIdentify(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void accept() override;
    void UpdateData(bool save);
    void OnChoice();
    void OnSelectFolder();

    // Replaces the folder dialog: start folder and prompt in, the chosen
    // folder out; false on cancel.
    std::function<bool(const CString& start, const char* prompt, CString& chosen)> m_chooseFolder;

    std::vector<CString> m_attributes;
    int m_choice = 0;
    CString m_linkAttribute;
    CString m_searchFolder;

private:
    void enableByChoice();

    QRadioButton* m_radios[2];
    QComboBox* m_attributeCombo;
    QLineEdit* m_folderEdit;
};
