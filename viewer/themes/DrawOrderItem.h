// Objects sorted by distance for drawing back to front, each with the two
// state objects (texture, colour) that applied to it in the file.
#pragma once

#include "Collections.h"
#include "Identify.h"

class CGraphicObject;

class CDrawOrderItem {
public:
    void Set(CGraphicObject* object, CGraphicObject* stateBefore, CGraphicObject* stateTwoBefore);
    void SetDistance(float x, float y, float z);
    void SetPlaneDistance(const double* plane);
    // Nothing when the distance is not above 0; else the state two before,
    // the state before, then the object with the scene light.
    void Draw(double light, CIdentify* identify, double angleA, double angleB, float heightLimit);

    float m_distance = 0.0f;
    CGraphicObject* m_object = nullptr;
    CGraphicObject* m_stateBefore = nullptr;
    CGraphicObject* m_stateTwoBefore = nullptr;
};

// Largest distance first: 1 when a's distance is smaller, -1 when larger.
int CompareDrawOrderItems(const void* a, const void* b);
void SortDrawOrderItems(CArray<CDrawOrderItem>& items);
