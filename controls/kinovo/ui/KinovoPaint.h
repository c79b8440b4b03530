// The control's picture: the bounds in the ambient background with a black
// frame, the badge fitted into them and the caption over it. The window
// paints through RenderKinovo as hosts and tests do.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include "Gdi.h"

// 0x00BBGGRR as a colour.
QColor ColorFromRef(VortanaColorRef color);

// Draws into `bounds` of the painter's device.
void DrawKinovo(QPainter& painter, const QRect& bounds, const QColor& ambientBack);

// The picture of a control of that size, drawn into an offscreen image.
QImage RenderKinovo(int width, int height, const QColor& ambientBack);
