// The points of interest of a project: pictures standing at points, each made
// of a colour, a texture and a billboard false solid, drawn back to front
// with blending every frame.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "Collections.h"
#include "DrawOrderItem.h"
#include "Gdi.h"
#include "FalseSolidGl.h"
#include "GraphicObject.h"

class CProject;
class CViewFrustum;

class CGraphicObjectSet {
public:
    static constexpr int kKeptOutsideView = 999999;

    CGraphicObjectSet() = default;
    ~CGraphicObjectSet() { Clear(); }
    CGraphicObjectSet(const CGraphicObjectSet&) = delete;
    CGraphicObjectSet& operator=(const CGraphicObjectSet&) = delete;

    // TRUE when the point was added: the image exists and the point lies in
    // the project's view (any point with id 999999).
    BOOL POIadd(int id, double x, double y, double z, double halfWidth, double height, const char* imagePath,
                float repetitionsX, float repetitionsY, int transparentR, int transparentG, int transparentB,
                int tolerance, int alpha, CProject* project, const CSceneExtents* ext);
    // The same from a bitmap, copied: the caller may free it after the call.
    BOOL POIaddHBITMAP(int id, double x, double y, double z, double halfWidth, double height,
                       const VortanaBitmap* bitmap, float repetitionsX, float repetitionsY, int transparentR,
                       int transparentG, int transparentB, int tolerance, int alpha, CProject* project,
                       const CSceneExtents* ext);
    // Removes the first point whose billboard carries the id, or every one
    // for 999999; TRUE when one went.
    BOOL POIremove(int id);
    // FALSE when empty.
    BOOL Draw(float cameraX, float cameraY, float cameraZ, double angleA, double angleB, double light,
              CIdentify* identify);
    BOOL Draw(const CVector3f& camera, double angleA, double angleB, double light)
    {
        return Draw(camera.x, camera.y, camera.z, angleA, angleB, light, nullptr);
    }
    void Clear();
    // The project's reset wrapper.
    BOOL RemoveAll()
    {
        Clear();
        return TRUE;
    }
    BOOL Identify(int key, IIdentifySelection* selection, const CSceneExtents* ext, double* x, double* y, double* z);

    int GetPointCount() const { return m_objects.GetSize() / 3; }
    int GetObjectCount() const { return m_objects.GetSize(); }
    CGraphicObject* GetAt(int i) const { return m_objects[i]; }
    const CArray<CDrawOrderItem>& GetDrawEntries() const { return m_entries; }
    // Tests: the planes that decide visibility when no project is given.
    void SetFrustum(const CViewFrustum* frustum) { m_frustum = frustum; }

private:
    // The sorted entries without picking, consecutive ones of the same
    // picture batched.
    void DrawSortedEntries(double light, double angleA, double angleB, float cameraZ);
    BOOL Add(int id, double x, double y, double z, double halfWidth, double height, const char* path,
             const VortanaBitmap* bitmap, float repetitionsX, float repetitionsY, int transparentR, int transparentG,
             int transparentB, int tolerance, int alpha, CProject* project, const CSceneExtents* ext);
    void RemovePointAt(int point);

    CGraphicObject* m_currentTexture = nullptr;
    CArray<CGraphicObject*> m_objects;
    CArray<CDrawOrderItem> m_entries;
    std::vector<CBatchedCorner> m_batch;  // reused from frame to frame
    CIdentifyInfo m_identify;
    const CViewFrustum* m_frustum = nullptr;
    struct OwnedBitmap {
        VortanaBitmap bitmap{};
        std::vector<unsigned char> bits;
    };
    // Copies of the bitmaps given, alive as long as their texture object.
    std::map<const CGraphicObject*, std::unique_ptr<OwnedBitmap>> m_bitmaps;
};
