// The project's look: one style (a proxy over Fusion with a dark palette)
// that skinned dialogs give to the controls they skin, and that
// InstallSkin() makes the style of the whole program.
#pragma once

#include <QPalette>

class QStyle;
class QWidget;

// The one project style of this binary (made on first use, owned by the
// application object).
QStyle* SkinStyle();
QPalette SkinPalette();

// Makes the project style and palette the program's own.
void InstallSkin();

// Gives one widget the project look and marks it as skinned.
void SkinWidget(QWidget* widget);
bool IsSkinned(const QWidget* widget);
