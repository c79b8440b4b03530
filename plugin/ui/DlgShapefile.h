// The two shapefile dialogs: adding a local shapefile over the 3D view (with
// the national system its coordinates are in, recognised from its ".prj"),
// and saving the drawn vector features as a shapefile.
#pragma once

#include <functional>
#include <string>

#include "CString.h"
#include "DialogSkinned.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

class CDlgAddShapefile : public CDialogSkinned {
public:
    static constexpr int kTemplate = 6109;
    static constexpr int kRadioCount = 9;

    explicit CDlgAddShapefile(QWidget* parent = nullptr);

    bool OnInitDialog() override;

    // The system code of a radio position (-1 outside 0..8).
    static int CodeOfPosition(int position);
    // The radio position a ".prj" file names by its first line; -1 when the
    // file cannot be read or names no system of the table.
    static int PositionFromPrj(const char* prjPath);

    // Control handlers.
    void OnApplyConversion();
    void OnBrowse();
    // What "Seleziona..." does once a file is chosen.
    void OnFileChosen(const CString& path);
    void accept() override;

    // Replaces the open-file dialog (answers false on cancel).
    std::function<bool(const CString& initial, CString& chosen)> m_chooseFile;

    // Fields, read by the caller after OK.
    int m_systemCode = -1;
    bool m_applyConversion = false;
    CString m_path;
    int m_position = -1;
    CString m_title;
    CString m_description;

    void UpdateData(bool save);

private:
    QLineEdit* m_pathEdit;
    QLineEdit* m_titleEdit;
    QLineEdit* m_descriptionEdit;
    QCheckBox* m_applyBox;
    QRadioButton* m_radios[kRadioCount];
};

class CDlgSaveShapefile : public CDialogSkinned {
public:
    static constexpr int kTemplate = 302;

    explicit CDlgSaveShapefile(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnBrowse();
    void OnFileChosen(const CString& path);
    void accept() override;
    void UpdateData(bool save);

    // The chosen path with its extension made "shp".
    static CString WithShpExtension(const CString& path);
    // The ".prj" text (one line of well-known text, in the names the add
    // dialog recognises) of a system position 0..5; empty outside them.
    static std::string PrjOfPosition(int position);

    std::function<bool(const CString& initial, CString& chosen)> m_chooseFile;

    int m_mode3D;
    int m_system;
    CString m_path;

private:
    QLineEdit* m_pathEdit;
    QComboBox* m_systemCombo;
    QRadioButton* m_mode[2];
};
