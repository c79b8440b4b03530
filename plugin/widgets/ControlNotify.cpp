/*
 * Finds the receiver of a control's notifications by walking up its parents, and reads a control's
 * number from its object name.
 */
#include "ControlNotify.h"

#include <QWidget>

IControlNotify* FindControlNotify(QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* n = dynamic_cast<IControlNotify*>(w)) return n;
    return nullptr;
}

int ControlNumber(const QWidget* widget)
{
    if (!widget) return 0;
    bool ok = false;
    const int n = widget->objectName().toInt(&ok);
    return ok ? n : 0;
}
