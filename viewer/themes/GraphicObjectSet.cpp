#include "GraphicObjectSet.h"

#include <filesystem>

#include "ColorGl.h"
#include "FalseSolidGl.h"
#include "PathResolve.h"
#include "TextureGl.h"
#include "scene/ViewFrustum.h"

BOOL CGraphicObjectSet::POIadd(int id, double x, double y, double z, double halfWidth, double height,
                               const char* imagePath, float repetitionsX, float repetitionsY, int transparentR,
                               int transparentG, int transparentB, int tolerance, int alpha, CProject* project,
                               const CSceneExtents* ext)
{
    if (!project || !imagePath || !*imagePath) return FALSE;
    std::error_code ec;
    const std::string path = vortana::ResolvePath(imagePath).string();
    if (!std::filesystem::is_regular_file(path, ec)) return FALSE;
    return Add(id, x, y, z, halfWidth, height, path.c_str(), nullptr, repetitionsX, repetitionsY, transparentR,
               transparentG, transparentB, tolerance, alpha, project, ext);
}

BOOL CGraphicObjectSet::POIaddHBITMAP(int id, double x, double y, double z, double halfWidth, double height,
                                      const VortanaBitmap* bitmap, float repetitionsX, float repetitionsY,
                                      int transparentR, int transparentG, int transparentB, int tolerance, int alpha,
                                      CProject* project, const CSceneExtents* ext)
{
    if (!bitmap || !bitmap->bits || bitmap->width <= 0 || bitmap->height == 0 || bitmap->stride <= 0) return FALSE;
    return Add(id, x, y, z, halfWidth, height, nullptr, bitmap, repetitionsX, repetitionsY, transparentR,
               transparentG, transparentB, tolerance, alpha, project, ext);
}

BOOL CGraphicObjectSet::Add(int id, double x, double y, double z, double halfWidth, double height, const char* path,
                            const VortanaBitmap* bitmap, float repetitionsX, float repetitionsY, int transparentR,
                            int transparentG, int transparentB, int tolerance, int alpha, CProject* project,
                            const CSceneExtents* ext)
{
    if (!ext) return FALSE;
    const CViewFrustum* frustum = project ? ViewFrustumOfProject(project) : m_frustum;
    if (frustum && id != kKeptOutsideView) {
        const double l = ext->m_largestSize != 0 ? ext->m_largestSize : 1.0;
        const float sx = float((x - ext->m_centreX) / l), sy = float((y - ext->m_centreY) / l),
                    sz = float((z - ext->m_centreZ) / l), radius = float(halfWidth / l);
        const CClipPlane* planes = frustum->GetPlanes();
        for (int k = 0; k < 6; ++k)
            if (planes[k].Distance(sx, sy, sz) <= -radius) return FALSE;
    }
    m_identify.m_modelName.Empty();
    m_identify.m_themeName.Empty();
    m_identify.m_type = 12;

    auto* colour = new CColorGl(255, 255, 255, int16_t(alpha));
    m_objects.Add(colour);

    const int slot = project ? TextureSlotOfProject(project) : 0;
    CTextureGl* texture;
    if (bitmap) {
        // The caller frees its bitmap after the call; the texture object
        // keeps reading a copy whenever it makes the texture again.
        auto owned = std::make_unique<OwnedBitmap>();
        owned->bitmap = *bitmap;
        const int rows = bitmap->height < 0 ? -bitmap->height : bitmap->height;
        owned->bits.assign(bitmap->bits, bitmap->bits + size_t(bitmap->stride) * size_t(rows));
        owned->bitmap.bits = owned->bits.data();
        texture = new CTextureGl(slot, &owned->bitmap, repetitionsX, repetitionsY, uint8_t(transparentR),
                                 uint8_t(transparentG), uint8_t(transparentB), tolerance);
        m_bitmaps[texture] = std::move(owned);
    } else {
        texture = new CTextureGl(slot, path, repetitionsX, repetitionsY, uint8_t(transparentR), uint8_t(transparentG),
                                 uint8_t(transparentB), tolerance);
    }
    m_objects.Add(texture);
    m_currentTexture = texture;
    for (CGraphicObject* object : m_objects)
        if (object->IsTexture()) static_cast<CTextureGl*>(object)->Load();

    const int flag = (uint16_t(int16_t(alpha)) & 0x8000) ? 1 : 0;
    auto* billboard = new CFalseSolidGl(CPoint3D{x, y, z}, 1, halfWidth, height, project, ext, &m_identify, id,
                                        texture, nullptr, flag);
    if (!project) billboard->SetFrustum(m_frustum);
    m_objects.Add(billboard);

    CDrawOrderItem item;
    item.Set(billboard, texture, colour);
    m_entries.Add(item);
    return TRUE;
}

void CGraphicObjectSet::RemovePointAt(int point)
{
    const int first = point * 3;
    CGraphicObject* billboard = m_objects[first + 2];
    for (int i = m_entries.GetSize() - 1; i >= 0; --i)
        if (m_entries[i].m_object == billboard) m_entries.RemoveAt(i);
    for (int k = 0; k < 3; ++k) {
        CGraphicObject* object = m_objects[first + k];
        if (object == m_currentTexture) m_currentTexture = nullptr;
        m_bitmaps.erase(object);
        if (object->IsTexture()) static_cast<CTextureGl*>(object)->Release();
        delete object;
    }
    m_objects.RemoveAt(first, 3);
}

BOOL CGraphicObjectSet::POIremove(int id)
{
    BOOL removed = FALSE;
    for (int point = 0; point < GetPointCount();) {
        if (m_objects[point * 3 + 2]->GetKey() != id) {
            ++point;
            continue;
        }
        RemovePointAt(point);
        removed = TRUE;
        if (id != kKeptOutsideView) break;
    }
    return removed;
}

BOOL CGraphicObjectSet::Draw(float cameraX, float cameraY, float cameraZ, double angleA, double angleB, double light,
                             CIdentify* identify)
{
    if (m_objects.IsEmpty()) return FALSE;
    GLint blendSource = GL_ONE, blendDestination = GL_ZERO;
    glGetIntegerv(GL_BLEND_SRC, &blendSource);
    glGetIntegerv(GL_BLEND_DST, &blendDestination);
    const GLboolean blend = glIsEnabled(GL_BLEND);
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    if (!m_entries.IsEmpty()) {
        for (CDrawOrderItem& item : m_entries) item.SetDistance(cameraX, cameraY, cameraZ);
        SortDrawOrderItems(m_entries);
        for (CDrawOrderItem& item : m_entries) item.Draw(light, identify, angleA, angleB, cameraZ);
    } else {
        for (CGraphicObject* object : m_objects) {
            object->SetSceneLight(light);
            object->Draw(identify, angleA, angleB, 0.0f, -1.0f);
        }
    }
    glBlendFunc(GLenum(blendSource), GLenum(blendDestination));
    if (blend)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glColor4fv(colour);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return TRUE;
}

void CGraphicObjectSet::Clear()
{
    for (CGraphicObject* object : m_objects) {
        if (object->IsTexture()) static_cast<CTextureGl*>(object)->Release();
        delete object;
    }
    m_objects.RemoveAll();
    m_entries.RemoveAll();
    m_bitmaps.clear();
    m_currentTexture = nullptr;
}

BOOL CGraphicObjectSet::Identify(int key, IIdentifySelection* selection, const CSceneExtents* ext, double* x,
                                 double* y, double* z)
{
    if (m_objects.GetSize() < 3) return FALSE;
    for (int i = 2; i < m_objects.GetSize(); i += 3) {
        auto* billboard = static_cast<CFalseSolidGl*>(m_objects[i]);
        if (billboard->m_geo.m_identify.m_info && billboard->GetKey() == key)
            return billboard->Identify(selection, ext, x, y, z);
    }
    return FALSE;
}
