/*
 * Pairs an object with its distance and the state to apply before it, so that a list can be sorted
 * and drawn far to near. Set resets the distance to 0, so an item draws only after SetDistance or
 * SetPlaneDistance has given it a positive one; sorting belongs between measuring and drawing. The
 * pointers are borrowed and not freed here.
 */
#include "DrawOrderItem.h"

#include <cstdlib>

#include "GraphicObject.h"

void CDrawOrderItem::Set(CGraphicObject* object, CGraphicObject* stateBefore, CGraphicObject* stateTwoBefore)
{
    m_distance = 0.0f;
    m_object = object;
    m_stateBefore = stateBefore;
    m_stateTwoBefore = stateTwoBefore;
}

void CDrawOrderItem::SetDistance(float x, float y, float z)
{
    m_distance = m_object ? m_object->GetDistance(x, y, z) : 0.0f;
}

void CDrawOrderItem::SetPlaneDistance(const double* plane)
{
    m_distance = plane && m_object ? m_object->GetPlaneDistance(plane) : 0.0f;
}

void CDrawOrderItem::Draw(double light, CIdentify* identify, double angleA, double angleB, float heightLimit)
{
    // Written as a negated comparison so that a NaN distance is skipped too.
    if (!(m_distance > 0.0f) || !m_object) return;
    if (m_stateTwoBefore) m_stateTwoBefore->Draw(identify, angleA, angleB, m_distance, heightLimit);
    if (m_stateBefore) m_stateBefore->Draw(identify, angleA, angleB, m_distance, heightLimit);
    m_object->SetSceneLight(light);
    m_object->Draw(identify, angleA, angleB, m_distance, heightLimit);
}

int CompareDrawOrderItems(const void* a, const void* b)
{
    const float da = static_cast<const CDrawOrderItem*>(a)->m_distance;
    const float db = static_cast<const CDrawOrderItem*>(b)->m_distance;
    // The signs are reversed for qsort: distances 5 and 9 return 1, which puts 9 first. Equal
    // distances may end up in either order.
    if (da < db) return 1;
    if (da > db) return -1;
    return 0;
}

void SortDrawOrderItems(CArray<CDrawOrderItem>& items)
{
    if (items.GetSize() > 1)
        std::qsort(items.GetData(), size_t(items.GetSize()), sizeof(CDrawOrderItem), CompareDrawOrderItems);
}
