/*
 * Keeps points of interest as runs of three objects in m_objects (colour, texture, billboard),
 * with one draw-order entry per point that only borrows pointers to them. Both public add calls
 * check their image and end in Add, which tests visibility before it allocates anything. Removal
 * and identification find a billboard by its place in the triple, so nothing may be inserted
 * between the three. Drawing measures and sorts the entries, draws them singly when picking or
 * else hands them to the batching pass, and finally puts back the blending state and colour it
 * found.
 */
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
    // A project is required here, whereas the bitmap variant also accepts none and then falls back
    // on m_frustum.
    if (!project || !imagePath || !*imagePath) return FALSE;
    std::error_code ec;
    const std::string path = vortana::ResolvePath(imagePath).string();
    // The error_code overload reports failure instead of throwing, so a missing path and a folder
    // both end in FALSE.
    if (!std::filesystem::is_regular_file(path, ec)) return FALSE;
    return Add(id, x, y, z, halfWidth, height, path.c_str(), nullptr, repetitionsX, repetitionsY, transparentR,
               transparentG, transparentB, tolerance, alpha, project, ext);
}

BOOL CGraphicObjectSet::POIaddHBITMAP(int id, double x, double y, double z, double halfWidth, double height,
                                      const VortanaBitmap* bitmap, float repetitionsX, float repetitionsY,
                                      int transparentR, int transparentG, int transparentB, int tolerance, int alpha,
                                      CProject* project, const CSceneExtents* ext)
{
    // A negative height is let through, and Add takes its absolute value as the number of rows.
    if (!bitmap || !bitmap->bits || bitmap->width <= 0 || bitmap->height == 0 || bitmap->stride <= 0) return FALSE;
    return Add(id, x, y, z, halfWidth, height, nullptr, bitmap, repetitionsX, repetitionsY, transparentR,
               transparentG, transparentB, tolerance, alpha, project, ext);
}

BOOL CGraphicObjectSet::Add(int id, double x, double y, double z, double halfWidth, double height, const char* path,
                            const VortanaBitmap* bitmap, float repetitionsX, float repetitionsY, int transparentR,
                            int transparentG, int transparentB, int tolerance, int alpha, CProject* project,
                            const CSceneExtents* ext)
{
    // Each refusal in Add comes before the first allocation, so a failed call leaves the triples
    // and entries as they were.
    if (!ext) return FALSE;
    const CViewFrustum* frustum = project ? ViewFrustumOfProject(project) : m_frustum;
    if (frustum && id != kKeptOutsideView) {
        // The planes are compared with coordinates shifted to the centre of the extents and
        // divided by their largest size, 1 standing in for a size of 0 to avoid dividing by zero.
        // With centre 100 and size 200, x = 150 becomes 0.25 and a half width of 10 a radius of
        // 0.05; a plane distance of -0.05 or less then refuses the point.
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
        // The struct copy still points at the caller's pixels until bits is redirected to the
        // owned vector below.
        owned->bitmap = *bitmap;
        // A stride of 400 with a height of -100 gives 100 rows, so 40,000 bytes are copied.
        const int rows = bitmap->height < 0 ? -bitmap->height : bitmap->height;
        owned->bits.assign(bitmap->bits, bitmap->bits + size_t(bitmap->stride) * size_t(rows));
        owned->bitmap.bits = owned->bits.data();
        texture = new CTextureGl(slot, &owned->bitmap, repetitionsX, repetitionsY, uint8_t(transparentR),
                                 uint8_t(transparentG), uint8_t(transparentB), tolerance);
        // Moving the unique_ptr leaves the OwnedBitmap at the same address, so the pointer given
        // to the texture stays valid while the map holds it.
        m_bitmaps[texture] = std::move(owned);
    } else {
        texture = new CTextureGl(slot, path, repetitionsX, repetitionsY, uint8_t(transparentR), uint8_t(transparentG),
                                 uint8_t(transparentB), tolerance);
    }
    m_objects.Add(texture);
    m_currentTexture = texture;
    for (CGraphicObject* object : m_objects)
        if (object->IsTexture()) static_cast<CTextureGl*>(object)->Load();

    // Tests the sign of alpha as a 16-bit value: -1 becomes 0xFFFF and gives 1, 128 gives 0.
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
    // Point 2 owns objects 6, 7 and 8, the last being its billboard.
    const int first = point * 3;
    CGraphicObject* billboard = m_objects[first + 2];
    // Sorting moves entries about, so the entry is found by its billboard and not by index. It
    // must go before the objects are deleted, because it points at all three. Counting down keeps
    // the remaining indexes valid after RemoveAt.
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
    // The index stays put after a removal, since the following triple slides into the freed place.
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
        // Distances depend on the camera, so they are renewed before each sort. The sort reorders
        // m_entries itself, which therefore need not follow the order of m_objects.
        for (CDrawOrderItem& item : m_entries) item.SetDistance(cameraX, cameraY, cameraZ);
        SortDrawOrderItems(m_entries);
        if (identify)
            for (CDrawOrderItem& item : m_entries) item.Draw(light, identify, angleA, angleB, cameraZ);
        else
            DrawSortedEntries(light, angleA, angleB, cameraZ);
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

namespace {

static_assert(sizeof(CBatchedCorner) == 24, "T2F_C4UB_V3F layout");

struct BatchParts {
    CColorGl* colour;
    CTextureGl* texture;
    CFalseSolidGl* billboard;
};

// The parts of an entry whose drawing can join a batch: a colour, a loaded
// texture and a plain billboard. Every entry is made by Add from exactly
// these three kinds, in this order.
bool batchParts(const CDrawOrderItem& item, BatchParts& parts)
{
    if (!item.m_stateTwoBefore || !item.m_stateTwoBefore->IsColor() || !item.m_stateBefore ||
        !item.m_stateBefore->IsTexture() || !item.m_object)
        return false;
    parts.colour = static_cast<CColorGl*>(item.m_stateTwoBefore);
    parts.texture = static_cast<CTextureGl*>(item.m_stateBefore);
    parts.billboard = static_cast<CFalseSolidGl*>(item.m_object);
    return parts.texture->GetTexture() && parts.billboard->IsPlainBillboard();
}

bool sameTextureState(const CTextureGl& a, const CTextureGl& b)
{
    // One texture's state has to serve a whole batch, so the pictures must match and, on each
    // axis, both or neither must repeat more than once: 2 and 3 repetitions agree, 1 and 2 do not.
    return a.GetTexture() == b.GetTexture() && (a.m_repetitionsS > 1.0f) == (b.m_repetitionsS > 1.0f) &&
           (a.m_repetitionsT > 1.0f) == (b.m_repetitionsT > 1.0f);
}

}  // namespace

// Thousands of points of interest share a few pictures: consecutive entries
// (in their back-to-front order) with the same texture go out as one array
// of quadrilaterals placed on the processor, where each would otherwise
// cost a matrix load and a draw call of its own. The picture is the one the
// entries drawn one by one give: same order, colours, blending and culling.
void CGraphicObjectSet::DrawSortedEntries(double light, double angleA, double angleB, float cameraZ)
{
    // Alpha blending as the colours turn it on: once on, it stays on for
    // the rest of the frame unless an entry drawn alone changes it.
    bool alphaBlending = false;
    // Read back once and reused for later batches; drawing an entry alone may change the matrix,
    // so that path marks it for reading again.
    float modelview[16];
    bool haveModelview = false;
    const int count = m_entries.GetSize();
    for (int i = 0; i < count;) {
        CDrawOrderItem& first = m_entries[i];
        BatchParts parts{};
        // The negated comparison also skips a distance that is not a number.
        if (!(first.m_distance > 0.0f)) {
            ++i;
            continue;
        }
        if (!batchParts(first, parts)) {
            first.Draw(light, nullptr, angleA, angleB, cameraZ);
            alphaBlending = false;
            haveModelview = false;
            ++i;
            continue;
        }
        uint8_t rgba[4];
        if (parts.colour->Resolve(first.m_distance, rgba)) alphaBlending = true;
        // The first entry sets the colour and texture state for the batch; those that join it add
        // only their corners.
        parts.colour->Draw(nullptr, angleA, angleB, first.m_distance, cameraZ);
        parts.texture->Draw(nullptr, angleA, angleB, first.m_distance, cameraZ);
        if (!haveModelview) {
            glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
            haveModelview = true;
        }
        m_batch.clear();
        parts.billboard->SetSceneLight(light);
        parts.billboard->AppendEyeQuad(modelview, angleA, angleB, rgba, m_batch);
        int j = i + 1;
        // Entries at no positive distance are passed over without ending the batch. Starting
        // without blending, opaque, opaque, translucent, opaque with one picture gives two batches
        // of two: the third entry turns blending on and the fourth may follow it.
        for (; j < count; ++j) {
            CDrawOrderItem& next = m_entries[j];
            if (!(next.m_distance > 0.0f)) continue;
            BatchParts other{};
            if (!batchParts(next, other) || !sameTextureState(*parts.texture, *other.texture)) break;
            // The first translucent colour changes the blending: it starts
            // a batch of its own.
            if (other.colour->Resolve(next.m_distance, rgba) && !alphaBlending) break;
            other.billboard->SetSceneLight(light);
            other.billboard->AppendEyeQuad(modelview, angleA, angleB, rgba, m_batch);
        }
        // Guards the call to back() below as well as the draw, for the case that no corners were
        // appended.
        if (!m_batch.empty()) {
            GLint cullMode = GL_BACK, frontFace = GL_CCW;
            glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
            glGetIntegerv(GL_FRONT_FACE, &frontFace);
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            glFrontFace(GL_CCW);
            // The corners are already in eye space, so the modelview matrix would move them a
            // second time if it stayed loaded.
            glLoadIdentity();
            // OpenGL reads the corners from m_batch during glDrawArrays, so the vector must not
            // change between these two calls. A stride of 0 means tightly packed, which the
            // 24-byte assertion above guarantees.
            glInterleavedArrays(GL_T2F_C4UB_V3F, 0, m_batch.data());
            glDrawArrays(GL_QUADS, 0, GLsizei(m_batch.size()));
            glDisableClientState(GL_COLOR_ARRAY);
            // Putting the matrix back also keeps the cached copy true for the next batch.
            glLoadMatrixf(modelview);
            glCullFace(GLenum(cullMode));
            glFrontFace(GLenum(frontFace));
            glDisable(GL_CULL_FACE);
            // The current colour is left as the last entry drawn alone leaves it.
            glColor4ubv(m_batch.back().rgba);
        }
        i = j;
    }
}

// Textures are released and deleted before m_bitmaps is cleared, as they may still refer to the
// copies there. The frustum pointer is kept, so the set can be filled again afterwards.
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
    // Billboards sit at 2, 5, 8 and so on. When several points share a key, the earliest added one
    // with identify information answers.
    for (int i = 2; i < m_objects.GetSize(); i += 3) {
        auto* billboard = static_cast<CFalseSolidGl*>(m_objects[i]);
        if (billboard->m_geo.m_identify.m_info && billboard->GetKey() == key)
            return billboard->Identify(selection, ext, x, y, z);
    }
    return FALSE;
}
