// Point size for the points that follow.
#pragma once

#include "GraphicObject.h"

// Sets the GL point size when drawn, using a size given or read back from the GL, 1.0 by default.
class CPointSizeGl : public CGraphicObject {
public:
    CPointSizeGl() = default;
    CPointSizeGl(double size, int) : m_size(size) {}
    void ReadCurrentPointSize() { glGetDoublev(GL_POINT_SIZE, &m_size); }
    void Draw(CIdentify*, double, double, float, float) override { glPointSize(GLfloat(m_size)); }

    double m_size = 1.0;
};
