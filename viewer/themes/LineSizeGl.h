// Line width for the lines that follow: with a positive parameter the width
// is width x 5 / parameter, with a negative one the width itself, with 0 the
// width is left alone.
#pragma once

#include "GraphicObject.h"

class CLineSizeGl : public CGraphicObject {
public:
    CLineSizeGl() = default;
    CLineSizeGl(double width, int) : m_width(width) {}
    void SetParameter(float value) override { m_parameter = value; }
    void ReadCurrentLineWidth() { glGetDoublev(GL_LINE_WIDTH, &m_width); }
    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;

    double m_width = 1.0;
    float m_parameter = -1.0f;
};
