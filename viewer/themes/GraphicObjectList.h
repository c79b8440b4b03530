// The objects of one graphic-object file in file order (state objects
// included, the default colour first once loaded): read from either form,
// textures made on the rendering thread, drawn in file order or back to
// front, with the per-list placement, default colour and time controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "CString.h"
#include "Collections.h"
#include "DrawOrderItem.h"
#include "GraphicObject.h"

class CProject;
class CObjectPlacement;
class CTextureGl;
class IDispatch;

class CGraphicObjectList {
public:
    CGraphicObjectList() = default;
    ~CGraphicObjectList();
    CGraphicObjectList(const CGraphicObjectList&) = delete;
    CGraphicObjectList& operator=(const CGraphicObjectList&) = delete;

    // Reads the file; touches no OpenGL state. placementOut receives the
    // list's placement or null. textureSlot is the viewer's texture cache
    // slot (the project's, when a project is given).
    BOOL Load(CProject* project, const char* path, const CSceneExtents* ext, CObjectPlacement** placementOut,
              CIdentifyInfo* identify, double polygonOffset);
    // Makes the textures (rendering thread); state 1 -> 2.
    void Prepare();
    BOOL Draw(float cameraX, float cameraY, float cameraZ, double angleA, double angleB, double light,
              float parameter, CIdentify* identify);
    void Clear();

    void SetDefaultColor(int r, int g, int b, int a);
    void GetDefaultColor(int* r, int* g, int* b, int* a) const;
    // The controller is kept, not owned; null detaches it.
    BOOL SetTimeController(IDispatch* dispatch, double* timeEvent);
    IDispatch* GetTimeController() const { return m_timeController; }
    double* GetTimeEvent() const { return m_timeEvent; }

    // Union of the objects' boxes in world units; starts at +1e300 / -1e300.
    BOOL GetExtents(const CSceneExtents* ext, double* xMin, double* yMin, double* zMin, double* xMax, double* yMax,
                    double* zMax);
    double GetLength(const CSceneExtents* ext);
    BOOL IdentifyByKey(int key, IIdentifySelection* selection, const CSceneExtents* ext, double* x, double* y,
                       double* z);

    // The cache slot used for textures when no project is given.
    void SetTextureSlot(int slot) { m_textureSlot = slot; }

    int GetLoadState() const { return m_loadState.load(); }
    int GetCount() const { return m_objects.GetSize(); }
    CGraphicObject* GetAt(int i) const { return m_objects[i]; }
    const CArray<CDrawOrderItem>& GetDrawEntries() const { return m_drawEntries; }

    CString m_path;
    std::FILE* m_file = nullptr;  // only while reading
    int m_binary = 1;
    CGraphicObject* m_currentTexture = nullptr;
    CArray<CGraphicObject*> m_objects;
    int16_t m_defaultColor[4] = {255, 255, 255, 255};
    CObjectPlacement* m_placement = nullptr;
    double m_polygonOffset = 0.0;
    int m_extraFrustum = 0;
    int m_drawOrder = 0;
    int m_limitHeightToFly = 0;
    CArray<CDrawOrderItem> m_drawEntries;

private:
    friend class CGraphicObjectReader;
    std::atomic<long> m_loadState{0};
    IDispatch* m_timeController = nullptr;
    double* m_timeEvent = nullptr;
    int m_textureSlot = 0;
    // Default-colour objects replaced while draw entries may still point at
    // them: owned here until Clear.
    std::vector<CGraphicObject*> m_replaced;
};
