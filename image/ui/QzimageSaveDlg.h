// The save-as dialog of the raster library: a save-file dialog extended by a
// panel of the chosen format's options (TIFF compression, JPEG and JPEG 2000
// quality, greyscale JPEG, the AIMA reference system and header fields).
// Controls carry their resource numbers as object names ("23001" is the
// quality slider). The dialog edits a QzimageSaveDialogRequest; the library
// does the rest (path, settings, saving).
#pragma once

#include <QFileDialog>
#include <QString>
#include <vector>

#include "Qzimage.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

class __attribute__((visibility("default"))) CDlgSave : public QFileDialog {
    Q_OBJECT

public:
    CDlgSave(QzimageSaveDialogRequest& request, QWidget* parent = nullptr);

    struct Entry {
        QString extension;  // with its dot
        QString description;
        int type;
    };
    // The formats offered for the request, in order.
    const std::vector<Entry>& Entries() const { return m_entries; }
    int Type() const { return m_type; }
    int Quality() const { return m_quality; }
    int SliderValue() const { return m_sliderValue; }
    bool Greyscale() const { return m_grey; }
    // Chooses a format as the user would by its filter.
    void ChooseType(int type);

    void accept() override;

private:
    void BuildPanel();
    void ShowPanel();
    void SetQualityEdit(int value);
    void OnFilter(const QString& filter);
    void OnSlider(int value);
    void OnQualityEdited(const QString& text);
    void OnGrey(bool checked);
    void OnCompression(int code);

    QzimageSaveDialogRequest& m_request;
    std::vector<Entry> m_entries;
    int m_type = 0;
    int m_quality = 0;
    int m_bits = 0;
    bool m_sid = false;
    bool m_ecw = false;
    int m_compression = 1;
    int m_sliderValue = 90;
    bool m_grey = false;
    bool m_writingEdit = false;

    QWidget* m_panel = nullptr;
    QSlider* m_slider = nullptr;
    QLineEdit* m_qualityEdit = nullptr;
    QCheckBox* m_greyBox = nullptr;
    QLabel* m_maxLabel = nullptr;
    QButtonGroup* m_radios = nullptr;
    QComboBox* m_systems = nullptr;
    QLineEdit* m_fields[3] = {nullptr, nullptr, nullptr};
};

// Registers the dialog behind Qzimage_DialogSave (done when the library is
// loaded; callable again after another registration replaced it).
extern "C" __attribute__((visibility("default"))) void QzimageUi_Install();
