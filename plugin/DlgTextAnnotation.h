// The text annotation dialog: text, font, size, styles and colour of a text
// that the whiteboard places where the user clicked in annotation mode. Every
// choice is kept in the control's profile for the next annotation.
#pragma once

#include <QPointer>

#include <string>

#include "CString.h"
#include "DialogSkinned.h"
#include "LavagnaScenario.h"
#include "LavagnaWnd.h"
#include "PluginApi.h"

class CFontFaceCombo;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

class PLUGIN_API CDlgTextAnnotation : public CDialogSkinned {
public:
    static constexpr int kTemplate = 389;
    static constexpr const char* kSampleText = "Testo di prova";

    explicit CDlgTextAnnotation(QWidget* parent = nullptr);
    ~CDlgTextAnnotation() override;

    bool OnInitDialog() override;

    // The font record of the chosen text: cell height, weight 700 or 400,
    // italic and underline, antialiased quality, the face name.
    lavagna::FontRecord GetLogFont() const;

    // The colour a first annotation takes (process-wide; red at start).
    static void SetDefaultTextColor(uint32_t colour);
    static uint32_t GetDefaultTextColor();

    // The size entries "8 punti" ... "150 punti".
    static const int* SizeList(int* count);
    // The sample's size for a text height: limited to 8..24.
    static int SampleSize(int height);

    // Handlers (the controls call them; tests call them directly).
    void OnTextChanged();
    void OnStyleClicked(int id);  // 286 bold, 287 italic, 288 underline, 290 shadow
    void OnColorPicked(long colour);  // -1: no colour
    void OnSizeChosen();
    void OnTimer();
    void accept() override;

    CFontFaceCombo* FontList() const { return m_fontList; }
    QLineEdit* TextEdit() const { return m_edit; }
    QComboBox* SizeCombo() const { return m_sizes; }
    QCheckBox* StyleBox(int id) const;
    bool IsTimerRunning() const;

    // Fields, read by the caller after OK.
    CString m_text;
    int m_bold = 0;
    int m_italic = 0;
    int m_underlined = 0;
    int m_shadow = 0;
    int m_height = 20;
    uint32_t m_color = 255;
    CString m_fontName;

private:
    void UpdateSample(bool redraw = true);
    void PaintColorButton();

    QLineEdit* m_edit = nullptr;
    CFontFaceCombo* m_fontList = nullptr;
    QComboBox* m_sizes = nullptr;
    QCheckBox* m_boldBox = nullptr;
    QCheckBox* m_italicBox = nullptr;
    QCheckBox* m_underlineBox = nullptr;
    QCheckBox* m_shadowBox = nullptr;
    QPushButton* m_colorButton = nullptr;
    QPointer<QTimer> m_timer;
};

// The whiteboard's text dialog: this dialog, modal over the board.
class PLUGIN_API CTextAnnotationProvider : public IBoardTextProvider {
public:
    bool AskText(QWidget* parent, BoardTextAnswer& answer) override;
};
