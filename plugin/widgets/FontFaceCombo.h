// A drop-down list of the installed font faces, drawn by itself: a mark for
// TrueType and OpenType faces, the face name and, by display mode, a sample
// text set in the face.
#pragma once

#include <QComboBox>
#include <QPixmap>
#include <QString>

#include "DrawnRules.h"

class QPainter;

// Item data bits of an entry.
enum : int { kFontRaster = 1, kFontDevice = 2, kFontTrueType = 4, kFontOpenType = 0x10 };

class CFontFaceCombo : public QComboBox {
public:
    QString m_sampleText = QStringLiteral("abcdeABCDE");
    // Stored as the value 60, that is RGB(60, 0, 0), until the owner sets one.
    COLORREF m_sampleColor = 60;
    int m_mode = 2;  // 0 name in its face, 1 name, 2 name then sample, 3 sample then name, 4 sample
    int m_height = 16;
    int m_bold = 0;
    int m_italic = 0;
    int m_underline = 0;

    explicit CFontFaceCombo(QWidget* parent = nullptr);

    // One entry per installed face, in the font database's order, with its
    // type bits as item data; selects entry 0.
    void FillFaces();
    // The entry's height, and the widest name and sample grow in modes 2
    // and 3 (reset to 0 in the others).
    int MeasureItem(int index);
    void DrawItem(QPainter& painter, const QRect& rect, int index, bool selected, bool focus, bool editPart);

    int WidestName() const { return m_widestName; }
    int WidestSample() const { return m_widestSample; }
    int NameWidth(int index) const;
    int SampleWidth(int index) const;
    // The sample's width in the list's font at the sample height, a quarter
    // more: the drop-down's room for samples before the faces are drawn.
    int EstimatedSampleWidth() const;
    // Where the first text starts, for an item at the left edge x.
    static int TextStart(int left) { return left + 15; }
    // The width the dropped list gets.
    int DropWidth() const;

    static QPixmap TrueTypeMark();  // 129
    static QPixmap OpenTypeMark();  // 130

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont FaceFont(const QString& face) const;
    int m_widestName = 0;
    int m_widestSample = 0;
};
