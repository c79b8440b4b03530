// Small pieces the theme dialogs share: controls found by their template id,
// the colour button of the user-interface kit and the dialogs' icons.
#pragma once

#include <QPushButton>

#include <functional>

#include "DrawnRules.h"

class QLabel;

namespace themeui {

// Tags a control with its template id; returns the control.
template <class T>
T* Tagged(T* control, int id)
{
    control->setProperty("controlId", id);
    return control;
}
// The child of dialog with the template id, or null.
QWidget* FindControl(const QWidget* dialog, int id);
// A static text tagged with id (0 for an untagged label).
QLabel* MakeLabel(QWidget* parent, const char* text, int id = 0);
// Sets the dialog's window icon from a resource icon of the module, when
// the module carries it.
void SetDialogIcon(QWidget* dialog, int iconId);

}  // namespace themeui

// The kit's colour button: shows a colour, keeps a default colour and tells
// its owner the picked colour with the button's notify id; -1 stands for no
// colour.
class CColourButton : public QPushButton {
public:
    using Picked = std::function<void(long colour, int notifyId)>;

    CColourButton(const char* text, int notifyId, QWidget* parent = nullptr);

    void SetColour(COLORREF colour);
    COLORREF GetColour() const { return m_colour; }
    void SetDefaultColour(COLORREF colour) { m_default = colour; }
    COLORREF GetDefaultColour() const { return m_default; }
    void SetTrackingId(int id) { m_notifyId = id; }
    void OnPicked(Picked handler) { m_picked = std::move(handler); }

    // What the picker reports: a colour, or -1 for none. Shown and passed
    // on to the owner.
    void Pick(long colour);

private:
    void choose();

    COLORREF m_colour = 0;
    COLORREF m_default = 0;
    int m_notifyId;
    Picked m_picked;
};
