// The theme dialogs behind the overlay-data panel's hooks: the add-shapefile
// dialog, the two map-service dialogs, the legend dialog of each kind, the
// layer properties, labels and identify dialogs, and the message boxes.
#pragma once

#include "DlgOverlayData.h"

// The panel's dialogs opened over `parent`.
COverlayDialogs MakeOverlayThemeDialogs(QWidget* parent);
// Every panel made afterwards uses them.
void InstallOverlayThemeDialogs(QWidget* parent);
