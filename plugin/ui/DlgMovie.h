// The movie dialog: the AVI file to write, its frame size out of seven fixed
// formats (those larger than the viewer are disabled) and the video
// compression settings, chosen through the hidden video-compression control
// and kept in an options file in the data folder's "Sorvex" folder.
#pragma once

#include <functional>

#include "CString.h"
#include "DialogSkinned.h"
#include "HostedControls.h"
#include "PluginApi.h"

class QButtonGroup;
class QLineEdit;
class QRadioButton;

class PLUGIN_API CDlgMovie : public CDialogSkinned {
public:
    static constexpr int kTemplate = 311;
    static constexpr int kFormatCount = 7;

    struct Format {
        int radioId;
        const char* text;
        int width, height;
    };
    // The formats by position in the radio group.
    static const Format& FormatAt(int position);

    explicit CDlgMovie(QWidget* parent = nullptr);
    ~CDlgMovie() override;

    // The options file of the compression settings:
    // <data folder>/Sorvex/zld.avc (the module's own folder is not writable
    // once installed; the recorder reads its codec files from the same place).
    static CString OptionsFilePath();

    bool OnInitDialog() override;
    void UpdateData(bool save);
    void OnCompressionSettings();  // 210
    void OnBrowse();               // 1002
    void accept() override;        // 1, with its checks in order

    // The movie path with ".avi" appended unless its extension is "avi" in
    // any case.
    static CString WithAviExtension(const CString& path);

    // Replaces the save-file dialog of "Seleziona..." (false on cancel).
    std::function<bool(const CString& initial, CString& chosen)> m_chooseFile;

    CString m_optionsPath;
    int m_maxWidth = 0;
    int m_maxHeight = 0;
    int m_width = 0;
    int m_height = 0;
    CString m_moviePath;
    plugin::CKinovo m_kinovo;  // 277
    int m_format = 3;

    QRadioButton* Radio(int position) const { return m_radios[position]; }

private:
    QLineEdit* m_pathEdit;
    QRadioButton* m_radios[kFormatCount];
    QButtonGroup* m_group;
};
