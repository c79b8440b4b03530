// The completion edit for touch screens: when its box gets the focus the
// touch keyboard opens with the box as its completion target (the keyboard
// hides the list while it types), in the case the user picks.
#pragma once

#include "AutoCompleteEdit.h"

class CTouchAutoCompleteEdit : public CAutoCompleteEdit {
public:
    CTouchAutoCompleteEdit() = default;
    ~CTouchAutoCompleteEdit() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onFocusIn() override;
};
