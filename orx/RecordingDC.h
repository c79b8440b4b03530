// A drawing context that draws nothing and keeps every call as a line of
// text, for checking what a source painted.
#pragma once

#include <string>
#include <vector>

#include "DrawContext.h"

class QZORX_API CRecordingDC : public CDC {
public:
    // "Ellipse l,t,r,b"; "PolyPolyline x,y x,y|x,y x,y"; "PolyPolygon ...";
    // "FillSolidRect l,t,w,h colour".
    std::vector<std::string> calls;

    void Ellipse(int left, int top, int right, int bottom) override;
    void PolyPolyline(const POINT* points, const int* counts, int runs) override;
    void PolyPolygon(const POINT* points, const int* counts, int rings) override;
    void FillSolidRect(int left, int top, int width, int height, uint32_t colour) override;
};
