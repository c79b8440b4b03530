// The colour of the objects that follow in a graphic-object file: it fades
// with distance when its alpha was given negative and darkens (and becomes
// more opaque) with the scene light.
#pragma once

#include <cstdint>

#include "GraphicObject.h"

class CColorGl : public CGraphicObject {
public:
    CColorGl() = default;
    // alpha16 < 0: the colour fades with distance; alpha is |alpha16| & 0xFF.
    CColorGl(int red, int green, int blue, int16_t alpha16);

    void GetColor(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha, double* light) const;
    void SetColor(int red, int green, int blue, int16_t alpha16, double light);
    void ReadCurrentColor();

    BOOL IsColor() const override { return TRUE; }
    void SetSceneLight(double light) override { m_light = light; }
    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    // The colour Draw sets at that distance; true when it is translucent
    // (Draw then turns alpha blending on).
    bool Resolve(float distance, uint8_t rgba[4]) const;

    uint8_t m_red = 255, m_green = 255, m_blue = 255, m_alpha = 255;
    double m_light = 1.0;
    int m_fade = 0;
    double m_fadeFactor = 1050000.0;
};
