// The pictures of the catalogue control, drawn by the program: the scroll
// strips' arrows, tracks and thumbs (137-140, 142-145), the icon strip of
// the tree (201: eight 24 x 24 icons on magenta) and the corner square (202).
#pragma once

#include <QPixmap>
#include <QVector>

// The bitmap of a resource id; a null pixmap for an unknown id.
QPixmap PindraBitmap(int id);
// The tree's image list: bitmap 201 cut into 24 x 24 icons, magenta clear.
QVector<QPixmap> PindraImageList();
