/*
 * Builds the objects of a graphic-object file and runs drawing, measuring and picking over them.
 * Load passes a CGraphicObjectReader to GraReadFile, which hands it the records; the reader
 * appends objects to m_objects and gives each shape the texture and placement current at that
 * moment. m_loadState leads from 0 (nothing loaded) through 1 (objects read) to 2 (textures made),
 * and Draw calls Prepare itself at state 1. The list owns its objects and the placement, and Clear
 * frees them and returns to state 0.
 */
#include "GraphicObjectList.h"

#include <algorithm>
#include <filesystem>

#include "ColorGl.h"
#include "CuboidGl.h"
#include "CylinderGl.h"
#include "Face4Gl.h"
#include "FaceConvexGl.h"
#include "FalseSolidGl.h"
#include "GraphicsFormat.h"
#include "LineSizeGl.h"
#include "LineStippleGl.h"
#include "LinesGl.h"
#include "ObjectPlacement.h"
#include "PathResolve.h"
#include "PointSizeGl.h"
#include "PointsGl.h"
#include "SphereGl.h"
#include "TextureGl.h"
#include "TriSetGl.h"
#include "TriStripGl.h"

namespace {

// A given project decides the texture slot; the fallback counts only without one.
int textureSlotOf(CProject* project, int fallback)
{
    return project ? TextureSlotOfProject(project) : fallback;
}

// A texture path that names no file: the file of the same name in the
// folder "Texture" beside the graphic-object file.
std::string resolveTexture(const std::string& path, const std::string& listPath)
{
    // With an error code, is_regular_file reports a failed query as false instead of throwing, so
    // an unreadable path simply counts as not found.
    std::error_code ec;
    const std::filesystem::path direct = vortana::ResolvePath(path);
    if (std::filesystem::is_regular_file(direct, ec)) return direct.string();
    const std::filesystem::path name = std::filesystem::path(vortana::ToForwardSlashes(path)).filename();
    // A path that ends in a separator has no file name, and the search would otherwise test the
    // folder itself.
    if (name.empty()) return {};
    const std::filesystem::path folder =
        std::filesystem::path(vortana::ResolvePath(listPath)).parent_path() / "Texture" / name;
    const std::filesystem::path beside = vortana::ResolvePath(folder.string());
    if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    return {};
}

}  // namespace

// The record dispatcher: one call per record, building the object of its kind.
class CGraphicObjectReader : public IGraRecordHandler {
public:
    CGraphicObjectReader(CGraphicObjectList& list, void* context, const CSceneExtents* ext, CIdentifyInfo* info,
                         int slot)
        : m_list(list), m_context(context), m_ext(ext), m_info(info), m_slot(slot)
    {
    }

    // Returns 1 to go on and 0 to fail the whole file. A record whose fields cannot be read adds
    // no object but still returns 1, so one bad record does not lose the rest.
    int OnRecord(int id, std::FILE* fp, int binary, const char* line) override
    {
        auto& objects = m_list.m_objects;
        // Taken before the record is handled: a shape gets the texture set by earlier records, and
        // a texture record affects only the shapes after it. The pointers are shared, not owned by
        // the shapes.
        CTextureGl* texture = static_cast<CTextureGl*>(m_list.m_currentTexture);
        CObjectPlacement* placement = m_list.m_placement;
        switch (id) {
        case GRA_COLOR: {
            GraColor c;
            if (GraReadColor(fp, binary, &c, line)) objects.Add(new CColorGl(c.r, c.g, c.b, c.a));
            return 1;
        }
        case GRA_LINESIZE:
        case GRA_POINTSIZE: {
            int v;
            if (GraReadInteger(fp, binary, &v, line)) {
                if (id == GRA_LINESIZE)
                    objects.Add(new CLineSizeGl(double(v), 0));
                else
                    objects.Add(new CPointSizeGl(double(v), 0));
            }
            return 1;
        }
        case GRA_LINESTIPPLE: {
            GraLineStipple s;
            if (GraReadLineStipple(fp, binary, &s, line)) objects.Add(new CLineStippleGl(s.factor, s.pattern, 0));
            return 1;
        }
        case GRA_TEXTURE: {
            GraTexture t;
            if (!GraReadTexture(fp, binary, &t, line)) return 1;
            if (t.path.empty()) {
                // An empty path ends texturing: later shapes get a null texture, and the object
                // appended here carries the change into the drawing sequence.
                m_list.m_currentTexture = nullptr;
                objects.Add(new CTextureGl(m_slot));
                return 1;
            }
            const std::string found = resolveTexture(t.path, m_list.m_path.c_str());
            if (found.empty()) return 1;  // nothing appended, the current texture stays
            auto* object = new CTextureGl(m_slot, found.c_str(), t.repetitionsX, t.repetitionsY, t.transparentR,
                                          t.transparentG, t.transparentB, t.tolerance);
            objects.Add(object);
            m_list.m_currentTexture = object;
            return 1;
        }
        case GRA_INSERT: {
            // A placement counts only ahead of the first object. Shapes copy the m_placement
            // pointer when they are built, so a late one would apply to some shapes and not to
            // others; it is skipped without failing the file.
            if (!objects.IsEmpty()) return 1;
            if (m_list.m_placement) return 0;  // a second placement fails the file
            GraInsert in;
            if (GraReadInsert(fp, binary, &in, line))
                m_list.m_placement = new CObjectPlacement(
                    m_ext, in.mode, in.origin[0], in.origin[1], in.origin[2], in.position[0], in.position[1],
                    in.position[2], in.angles[0], in.angles[1], in.angles[2], in.scale[0], in.scale[1], in.scale[2]);
            return 1;
        }
        case GRA_EXTRAFRUSTUM: m_list.m_extraFrustum = 1; return 1;
        // Load reads this flag after the whole file, so the record may stand anywhere in it.
        case GRA_DRAWORDER: m_list.m_drawOrder = 1; return 1;
        // Handed to CLinesGl when it is built, so it reaches only the line records that follow.
        case GRA_LIMIT_HEIGHT_TO_FLY: m_list.m_limitHeightToFly = 1; return 1;
        case GRA_FACE:
        case GRA_LINES:
        case GRA_POINTS: {
            GraPointList r;
            if (!GraReadPointList(fp, binary, &r, line)) return 1;
            const int key = keyOf(r.key);
            if (id == GRA_FACE)
                objects.Add(new CFaceConvexGl(r.points, m_context, m_ext, m_info, key, texture, placement, 0));
            else if (id == GRA_LINES)
                objects.Add(new CLinesGl(r.points, m_context, m_ext, m_info, key, placement, m_list.m_limitHeightToFly));
            else
                objects.Add(new CPointsGl(r.points, m_context, m_ext, m_info, key, placement, 0));
            return 1;
        }
        case GRA_TRISET: {
            GraTriSet r;
            if (GraReadTriSet(fp, binary, &r, line))
                objects.Add(new CTriSetGl(r.points, r.triangles, m_context, m_ext, m_info, keyOf(r.key), texture,
                                          placement, 0));
            return 1;
        }
        case GRA_TRISTRIP: {
            GraTriStrip r;
            if (GraReadTriStrip(fp, binary, &r, line))
                objects.Add(new CTriStripGl(r.points, r.strips, m_context, m_ext, m_info, keyOf(r.key), texture,
                                            placement, 0));
            return 1;
        }
        case GRA_CYLINDER: {
            GraCylinder r;
            if (GraReadCylinder(fp, binary, &r, line))
                objects.Add(new CCylinderGl(r.p1, r.p2, r.a, r.b, r.c, r.d, r.n, m_context, m_ext, m_info,
                                            keyOf(r.key), texture, placement, 0));
            return 1;
        }
        case GRA_CUBOID:
        case GRA_FACE4: {
            GraBox r;
            if (!GraReadBox(fp, binary, &r, line)) return 1;
            if (id == GRA_CUBOID)
                objects.Add(new CCuboidGl(r.centre, r.dx, r.dy, r.dz, m_context, m_ext, m_info, keyOf(r.key), texture,
                                          placement, 0));
            else
                objects.Add(new CFace4Gl(r.centre, r.dx, r.dy, r.dz, m_context, m_ext, m_info, keyOf(r.key), texture,
                                         placement, 0));
            return 1;
        }
        case GRA_CUBOIDEX:
        case GRA_CUBOIDEXS: {
            GraCorners8 r;
            if (GraReadCorners8(fp, binary, &r, line))
                objects.Add(new CCuboidGl(r.corners, id == GRA_CUBOIDEX ? 4 : 3, m_context, m_ext, m_info,
                                          keyOf(r.key), texture, placement, 0));
            return 1;
        }
        case GRA_FACE4EX: {
            GraFace4Ex r;
            // Builds the same class as the textured record below, with null in place of the s and
            // t arrays.
            if (GraReadFace4Ex(fp, binary, &r, line))
                objects.Add(new CFace4Gl(r.corners, nullptr, nullptr, m_context, m_ext, m_info, keyOf(r.key), texture,
                                         placement, 0));
            return 1;
        }
        case GRA_TEXTUREDFACE4: {
            GraTexturedFace4 r;
            if (GraReadTexturedFace4(fp, binary, &r, line))
                objects.Add(new CFace4Gl(r.corners, r.s, r.t, m_context, m_ext, m_info, keyOf(r.key), texture,
                                         placement, 0));
            return 1;
        }
        case GRA_SPHERE: {
            GraSphere r;
            if (GraReadSphere(fp, binary, &r, line))
                objects.Add(new CSphereGl(r.centre, r.radius, r.n, m_context, m_ext, m_info, keyOf(r.key), texture,
                                          placement, 0));
            return 1;
        }
        case GRA_FALSESOLID: {
            GraFalseSolid r;
            if (GraReadFalseSolid(fp, binary, &r, line))
                objects.Add(new CFalseSolidGl(r.point, r.n, r.u, r.w, m_context, m_ext, m_info, keyOf(r.key), texture,
                                              placement, 0));
            return 1;
        }
        default:
            return 1;  // 0, TEXT and unknown identifiers create nothing
        }
    }

private:
    // Numbers the shapes that carry no key of their own, in file order: keys -1, 7, -1 become 0,
    // 7, 1. An automatic number may equal a key given in the file; IdentifyByKey then takes the
    // first of them.
    int keyOf(int key) { return key == -1 ? m_counter++ : key; }

    CGraphicObjectList& m_list;
    void* m_context;
    const CSceneExtents* m_ext;
    CIdentifyInfo* m_info;
    int m_slot;
    // The reader lives for one Load, so counting starts at 0 for each file and the same file gets
    // the same automatic keys again.
    int m_counter = 0;
};

CGraphicObjectList::~CGraphicObjectList() { Clear(); }

BOOL CGraphicObjectList::Load(CProject* project, const char* path, const CSceneExtents* ext,
                              CObjectPlacement** placementOut, CIdentifyInfo* identify, double polygonOffset)
{
    // Set to 0 before the path is checked: if no such file exists, the old objects stay in the
    // list, but Draw skips them.
    m_loadState.exchange(0);
    if (placementOut) *placementOut = nullptr;
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(vortana::ResolvePath(path), ec)) return FALSE;
    Clear();
    // Must follow Clear, which empties the path, and precede reading, since texture records are
    // resolved against it.
    m_path = path;
    CGraphicObjectReader reader(*this, project, ext, identify, textureSlotOf(project, m_textureSlot));
    int binary = 1;
    if (!GraReadFile(path, reader, &binary)) {
        // Drops the objects built before the failing record, so a failed file never leaves half a
        // list.
        Clear();
        return FALSE;
    }
    m_binary = binary;
    m_loadState.exchange(1);
    m_polygonOffset = polygonOffset;
    // Puts the default colour ahead of the objects of the file, so shapes before the first colour
    // record have one. SetDefaultColor relies on it being at index 0. An empty list stays empty.
    if (!m_objects.IsEmpty())
        m_objects.InsertAt(0, new CColorGl(m_defaultColor[0], m_defaultColor[1], m_defaultColor[2], m_defaultColor[3]));
    // The list keeps ownership; the pointer is valid until Clear or the next Load that finds its
    // file.
    if (placementOut) *placementOut = m_placement;
    // Sorting by distance breaks the file order that carries texture and colour from one object to
    // the next. Each entry therefore records the texture and colour last seen before its object;
    // for colour A, face 1, colour B, face 2, the entries are (1, A) and (2, B). Both are null
    // until one is met.
    if (m_drawOrder) {
        CGraphicObject* texture = nullptr;
        CGraphicObject* colour = nullptr;
        for (CGraphicObject* object : m_objects) {
            if (object->IsTexture())
                texture = object;
            else if (object->IsColor())
                colour = object;
            else {
                CDrawOrderItem item;
                item.Set(object, texture, colour);
                m_drawEntries.Add(item);
            }
        }
        m_drawEntries.vec().shrink_to_fit();
    }
    return TRUE;
}

void CGraphicObjectList::Prepare()
{
    // Only state 1 has textures waiting; at 0 there is nothing to load and at 2 it is done, so
    // repeated calls cost nothing.
    if (m_loadState.load() != 1) return;
    for (CGraphicObject* object : m_objects)
        if (object->IsTexture()) static_cast<CTextureGl*>(object)->Load();
    m_loadState.exchange(2);
}

BOOL CGraphicObjectList::Draw(float cameraX, float cameraY, float cameraZ, double angleA, double angleB,
                              double light, float parameter, CIdentify* identify)
{
    if (m_loadState.load() == 0) return TRUE;
    // Texture loading waits until here because Load touches no OpenGL state, while Draw runs with
    // a current context.
    if (m_loadState.load() == 1) Prepare();
    glEnable(GL_POLYGON_OFFSET_FILL);
    // The sign is turned, so a positive m_polygonOffset pulls filled polygons towards the viewer,
    // in front of surfaces at the same depth: 1 becomes (-1, -1).
    glPolygonOffset(GLfloat(-m_polygonOffset), GLfloat(-m_polygonOffset));
    GLfloat lineWidth = 1.0f;
    // Saved because line size objects in the list may change the width; it is put back after
    // drawing.
    glGetFloatv(GL_LINE_WIDTH, &lineWidth);
    if (m_drawOrder) {
        // Distances depend on the camera, so they are computed and sorted anew in each call.
        for (CDrawOrderItem& item : m_drawEntries) item.SetDistance(cameraX, cameraY, cameraZ);
        SortDrawOrderItems(m_drawEntries);
        for (CDrawOrderItem& item : m_drawEntries) {
            // Written as a negation so that a distance that is not a number is skipped too, along
            // with zero and negative ones.
            if (!(item.m_distance > 0)) continue;
            // The recorded states are drawn again for each entry, since the entry sorted before it
            // may have left another texture or colour.
            if (item.m_stateTwoBefore) item.m_stateTwoBefore->Draw(identify, angleA, angleB, item.m_distance, cameraZ);
            if (item.m_stateBefore) item.m_stateBefore->Draw(identify, angleA, angleB, item.m_distance, cameraZ);
            item.m_object->SetSceneLight(light);
            item.m_object->Draw(identify, angleA, angleB, item.m_distance, cameraZ);
        }
    } else {
        // In file order each state object acts on the shapes after it, so the sequence must not
        // change.
        for (CGraphicObject* object : m_objects) {
            object->SetParameter(parameter);
            object->SetSceneLight(light);
            object->Draw(identify, angleA, angleB, 0.0f, -1.0f);
        }
    }
    glLineWidth(lineWidth);
    glPolygonOffset(0, 0);
    glDisable(GL_POLYGON_OFFSET_FILL);
    // Sets fixed values, not the ones found on entry: a caller that needs blending or a bound
    // texture must set them again.
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glColor4ub(255, 255, 255, 255);
    glBindTexture(GL_TEXTURE_2D, 0);
    return TRUE;
}

void CGraphicObjectList::Clear()
{
    // Only detached, not freed. As Load calls Clear, a controller has to be attached after
    // loading.
    m_timeController = nullptr;
    m_timeEvent = nullptr;
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    for (CGraphicObject* object : m_objects) delete object;
    m_objects.RemoveAll();
    // Replaced default colours are no longer in m_objects, so this second loop is what frees them.
    for (CGraphicObject* object : m_replaced) delete object;
    m_replaced.clear();
    delete m_placement;
    m_placement = nullptr;
    m_path.Empty();
    // The default colour and texture slot are not reset and so carry over to the next Load.
    m_extraFrustum = m_drawOrder = m_limitHeightToFly = 0;
    m_currentTexture = nullptr;
    m_drawEntries.RemoveAll();
    m_binary = 1;
    m_loadState.exchange(0);
}

void CGraphicObjectList::SetDefaultColor(int r, int g, int b, int a)
{
    // Keeps the low eight bits: 256 becomes 0 and -1 becomes 255.
    m_defaultColor[0] = int16_t(uint8_t(r));
    m_defaultColor[1] = int16_t(uint8_t(g));
    m_defaultColor[2] = int16_t(uint8_t(b));
    m_defaultColor[3] = int16_t(a);
    if (!m_objects.IsEmpty()) {
        // Draw entries built at load keep the colour they had; the replaced
        // object stays alive for them until Clear.
        m_replaced.push_back(m_objects[0]);
        m_objects[0] = new CColorGl(m_defaultColor[0], m_defaultColor[1], m_defaultColor[2], m_defaultColor[3]);
    }
}

void CGraphicObjectList::GetDefaultColor(int* r, int* g, int* b, int* a) const
{
    *r = m_defaultColor[0];
    *g = m_defaultColor[1];
    *b = m_defaultColor[2];
    *a = m_defaultColor[3];
}

BOOL CGraphicObjectList::SetTimeController(IDispatch* dispatch, double* timeEvent)
{
    m_timeController = dispatch;
    m_timeEvent = timeEvent;
    return TRUE;
}

BOOL CGraphicObjectList::GetExtents(const CSceneExtents* ext, double* xMin, double* yMin, double* zMin, double* xMax,
                                    double* yMax, double* zMax)
{
    *xMin = *yMin = *zMin = 1e300;
    *xMax = *yMax = *zMax = -1e300;
    // Object boxes are in scene units, relative to the centre and divided by the largest size.
    // With size 200 and centre 1000, -0.5 to 0.5 becomes 900 to 1100. Without ext the boxes pass
    // unchanged.
    const double l = ext ? ext->m_largestSize : 1.0;
    const double c[3] = {ext ? ext->m_centreX : 0, ext ? ext->m_centreY : 0, ext ? ext->m_centreZ : 0};
    for (CGraphicObject* object : m_objects) {
        double b[6];
        if (!object->GetExtents(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5])) continue;
        if (b[0] > b[3]) continue;  // no vertices
        *xMin = std::min(*xMin, b[0] * l + c[0]);
        *yMin = std::min(*yMin, b[1] * l + c[1]);
        *zMin = std::min(*zMin, b[2] * l + c[2]);
        *xMax = std::max(*xMax, b[3] * l + c[0]);
        *yMax = std::max(*yMax, b[4] * l + c[1]);
        *zMax = std::max(*zMax, b[5] * l + c[2]);
    }
    // TRUE even when no object had a box; the minimum then stays above the maximum, which is how a
    // caller can tell.
    return TRUE;
}

double CGraphicObjectList::GetLength(const CSceneExtents* ext)
{
    double total = 0;
    // Objects without a length of their own add the 0 of the base class.
    for (CGraphicObject* object : m_objects) total += object->GetLength(ext);
    return total;
}

BOOL CGraphicObjectList::IdentifyByKey(int key, IIdentifySelection* selection, const CSceneExtents* ext, double* x,
                                       double* y, double* z)
{
    // The first object with the key settles the answer: if its Identify fails, later objects with
    // the same key are not tried.
    for (CGraphicObject* object : m_objects)
        if (object->GetKey() == key) return object->Identify(selection, ext, x, y, z);
    return FALSE;
}
