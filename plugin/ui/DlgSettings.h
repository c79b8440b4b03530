// The general settings dialog: sky type with its preview, display quality,
// the position display and eight flight parameters, each a pair of values
// (minimum and maximum settings) with an edit and a logarithmic slider.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "DialogSkinned.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

// Slider position 0..30000 of a value over [lo, hi] on a logarithmic scale.
int ValueToSlider(double value, double lo, double hi);
// The value of a slider position over [lo, hi]; the inverse of the above.
double SliderToValue(int position, double lo, double hi);

// The sky preview (static 222): white inside a one-pixel border, the picture
// fitted in it with its aspect kept.
class CSkyPreview : public QWidget {
public:
    explicit CSkyPreview(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetImage(const QImage& image)
    {
        m_image = image;
        update();
    }
    const QImage& Image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

class CDlgSettings : public CDialogSkinned {
public:
    static constexpr int kTemplate = 265;
    static constexpr int kRows = 8;
    static constexpr int kSliderMax = 30000;
    enum Row { Speed, Plane, Height, Turn, Climb, Bank, RollLevel, PitchLevel };

    struct RowInfo {
        const char* label;
        int minEdit, minSlider, maxSlider, maxEdit;
        double initialMin, initialMax;
        double lo, hi;  // the slider's range
    };
    static const RowInfo& Info(int row);

    explicit CDlgSettings(QWidget* parent = nullptr);

    // Fields, set by the caller before the dialog runs and read back on OK.
    int m_skyType = 0;         // 0..3: radio buttons 208..211
    bool m_showPosition = false;
    int m_quality = 60;        // 0..100
    double m_min[kRows];
    double m_max[kRows];
    QString m_skyPicture[4];

    bool OnInitDialog() override;

    // Handlers, public so that the control's tests can drive them.
    void OnSkyType(int type);          // radio 208 + type
    void OnEditChanged();              // any of the sixteen edits
    void OnSliderMoved(QSlider* moved);  // scrolling or release of a slider
    void OnInitialValues();            // button 256
    void OnCacheSettings();            // button 258

    // Controls by their numbers.
    QLineEdit* Edit(int id) const;
    QSlider* Slider(int id) const;
    QRadioButton* SkyButton(int type) const { return m_sky[type]; }
    QCheckBox* ShowPositionBox() const { return m_showBox; }
    QPushButton* InitialValuesButton() const { return m_initialButton; }
    QPushButton* CacheButton() const { return m_cacheButton; }
    CSkyPreview* Preview() const { return m_preview; }

    // Field exchange: controls -> fields (false, fields untouched, when an
    // edit holds no number) and fields -> controls.
    bool ControlsToFields();
    void FieldsToControls();

    void accept() override;

private:
    void EditSync(bool adjustPairs);

    QLineEdit* m_minEdit[kRows];
    QLineEdit* m_maxEdit[kRows];
    QSlider* m_minSlider[kRows];
    QSlider* m_maxSlider[kRows];
    QSlider* m_qualitySlider = nullptr;
    QRadioButton* m_sky[4];
    QCheckBox* m_showBox = nullptr;
    QPushButton* m_initialButton = nullptr;
    QPushButton* m_cacheButton = nullptr;
    CSkyPreview* m_preview = nullptr;
    bool m_busy = false;  // our own control updates raise no handlers
};
