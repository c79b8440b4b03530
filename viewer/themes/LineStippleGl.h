// Line stipple for the lines that follow; pattern 0 switches stippling and
// line smoothing off.
#pragma once

#include <cstdint>

#include "GraphicObject.h"

class CLineStippleGl : public CGraphicObject {
public:
    CLineStippleGl() = default;
    // The factor is limited to 1..256.
    CLineStippleGl(int factor, int16_t pattern, int);
    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;

    int m_factor = 1;
    int16_t m_pattern = 0;
};
