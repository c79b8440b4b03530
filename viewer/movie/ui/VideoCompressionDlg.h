// The codec dialog: the encoders that can write an AVI file, the quality and
// the key-frame interval. A choice is accepted only when its encoder opens
// on the stream the dialog was shown for.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "AviCodecs.h"

class QCheckBox;
class QLabel;
class QSlider;
class QSpinBox;
class QTreeWidget;

class CVideoCompressionDlg : public QDialog {
    Q_OBJECT
public:
    // The stream the choice must open on, and the choice to start from
    // (a code no listed encoder stores selects the first entry).
    CVideoCompressionDlg(QWidget* parent, int width, int height, int rate, uint32_t fourcc, uint32_t quality,
                         uint32_t keyFrameEvery);

    uint32_t ChosenFourcc() const;
    uint32_t ChosenQuality() const;
    uint32_t ChosenKeyFrameEvery() const;  // 0: no interval asked for

    void accept() override;

private:
    std::vector<AviEncoderInfo> m_encoders;
    int m_width, m_height, m_rate;
    QTreeWidget* m_list = nullptr;
    QSlider* m_qualitySlider = nullptr;
    QSpinBox* m_quality = nullptr;
    QCheckBox* m_keyFrames = nullptr;
    QSpinBox* m_keyFrameEvery = nullptr;
    QLabel* m_message = nullptr;
};
