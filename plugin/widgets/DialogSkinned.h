// Base of the dialogs of the main control. When it initialises, every child
// control that is exactly one of the plain Qt kinds below gets the project
// look; a control of a subclass is one the dialog made for itself and keeps
// its own. Skinned line edits open the touch-screen keyboard when they get
// the focus in touch mode.
#pragma once

#include <QDialog>

class QLineEdit;

// The kinds of child the skin pass recognises.
enum class SkinKind {
    None,        // left as it is
    PushButton,  // QPushButton (push and default push buttons)
    CheckBox,    // QCheckBox with two states
    RadioButton, // QRadioButton
    GroupBox,    // QGroupBox
    Edit,        // QLineEdit, with the touch-keyboard filter
    Label,       // QLabel
    Slider,      // QSlider
    SpinBox,     // QSpinBox
    Progress,    // QProgressBar
    ScrollBar,   // QScrollBar
    ComboBox,    // QComboBox, the plain class only
};

// The kind of a widget by its exact class (a subclass is None).
SkinKind SkinKindOf(const QWidget* widget);

class CDialogSkinned : public QDialog {
public:
    explicit CDialogSkinned(int templateId, QWidget* parent = nullptr);
    ~CDialogSkinned() override;

    int GetTemplateId() const { return m_templateId; }

    // Skins the children; runs once per dialog (later calls change nothing)
    // and by itself the first time the dialog is shown. Always true.
    virtual bool OnInitDialog();
    bool IsInitialised() const { return m_initialised; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void skinChildren(QWidget* parent);

    int m_templateId;
    bool m_initialised = false;
    QObject* m_editFilter = nullptr;
};
