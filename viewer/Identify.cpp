/*
 * Finds what lies under one pixel by drawing in OpenGL selection mode with the view narrowed to a
 * few pixels. Prepare or BeginPick saves the matrices and opens the pass, RegisterObject names the
 * drawn entries, and EndPick turns the hit records into one chosen entry. That entry and the saved
 * matrices stay in the object for the follow-up passes, which reopen selection on the same pixel
 * and split a rectangle or triangle in four, again and again, to close in on a point. The passes
 * share one select buffer, so a pass's records must be read before the next begins.
 */
#include "Identify.h"

#include <cmath>
#include <cstring>

#include "GlHeaders.h"
#include "SceneExtents.h"
#include "Triangle.h"
#include "VertexHelpers.h"

namespace {

// The name on the stack until the first glLoadName of a pass; hits from anything drawn before that
// carry it.
constexpr GLuint kNoName = 0xFFFFFFFFu;

// dst = a * b, column order, doubles.
void Multiply(double* dst, const double* a, const double* b)
{
    // Built in a local array so that dst may be the same matrix as a or b.
    double r[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = s;
        }
    std::memcpy(dst, r, sizeof r);
}

void Identity(double* m)
{
    for (int k = 0; k < 16; ++k) m[k] = (k % 5 == 0) ? 1.0 : 0.0;
}

// Plane a x + b y + c z + d = 0 through three points, unit normal; NaN for
// a degenerate triangle (the caller tests the z it gives).
void PlaneOf(const float* p0, const float* p1, const float* p2, double plane[4])
{
    const double u[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    const double v[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& c : n) c /= l;
    plane[0] = n[0];
    plane[1] = n[1];
    plane[2] = n[2];
    plane[3] = -(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2]);
}

void ToWorld(const CSceneExtents& e, double sx, double sy, double sz, double& x, double& y, double& z)
{
    x = sx * e.m_largestSize + e.m_centreX;
    y = sy * e.m_largestSize + e.m_centreY;
    z = sz * e.m_largestSize + e.m_centreZ;
}

}  // namespace

CIdentify::CIdentify()
{
    Identity(m_projection);
    Identity(m_modelview);
    Identity(m_pick);
}

CIdentify::~CIdentify() = default;

int CIdentify::ClassOfType(int type)
{
    switch (type) {
    case 1: case 13: case 14: case 15: return IDENTIFY_TERRAIN;
    case 3: case 5: case 6: case 7: case 8: case 12: return IDENTIFY_OBJECT;
    case 4: return IDENTIFY_LABEL;
    default: return IDENTIFY_NONE;
    }
}

BOOL CIdentify::Prepare(int x, int y, const float projection[16], const float modelview[16])
{
    m_pixelX = x;
    m_pixelY = y;
    // RegisterObject takes the map's size as the next name, so the map must be empty for names to
    // start at 0.
    ClearNames();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(modelview);
    return BeginPick();
}

BOOL CIdentify::BeginPick()
{
    if (m_pixelX < 0 || m_pixelY < 0) return FALSE;
    // Reads the matrices back from OpenGL, so the caller's projection must be loaded here.
    // EnterSelection leaves the pick matrix in its place; before another BeginPick the projection
    // has to be loaded again, as Prepare does.
    glGetDoublev(GL_PROJECTION_MATRIX, m_projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, m_modelview);
    ComputePickMatrix(m_pixelX, m_pixelY);
    EnterSelection();
    return TRUE;
}

void CIdentify::ComputePickMatrix(int x, int y)
{
    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    const double w = vp[2], h = vp[3];
    double m[16];
    Identity(m);
    // The 3 x 3 pixel region centred on (x, h - y): window rows count
    // upward, the pixel's downward.
    m[0] = w / 3.0;
    m[5] = h / 3.0;
    // Places the pixel at the centre of the clip volume. With a viewport of 0, 0, 300, 300 and x =
    // 0, m[0] and m[12] are both 100, so the left edge at -1 moves to -100 + 100 = 0.
    m[12] = w / 3.0 + (double(vp[0]) - x) * 2.0 / 3.0;
    // In the same viewport y = 0, the top row, gives 100 - 200 = -100, which moves the top edge at
    // +1 to 0.
    m[13] = h / 3.0 + (double(y) + vp[1] - h) * 2.0 / 3.0;
    // The narrowing stands on the left because it applies to coordinates the projection has
    // already transformed.
    Multiply(m_pick, m, m_projection);
}

void CIdentify::EnterSelection()
{
    if (!m_selectBuffer) m_selectBuffer = std::make_unique<uint32_t[]>(kSelectBufferWords);
    // A pass left open by a drawing that threw must not make the buffer
    // change an error.
    GLint mode = GL_RENDER;
    glGetIntegerv(GL_RENDER_MODE, &mode);
    if (mode != GL_RENDER) glRenderMode(GL_RENDER);
    // OpenGL wants the buffer set before selection mode is entered.
    glSelectBuffer(kSelectBufferWords, m_selectBuffer.get());
    glRenderMode(GL_SELECT);
    glInitNames();
    // glLoadName is an error on an empty name stack. One pushed name is enough, as the passes here
    // replace it and never nest.
    glPushName(kNoName);
    glMatrixMode(GL_PROJECTION);
    // Reloaded for each pass, so matrix changes made by drawing in between do not move the pick.
    glLoadMatrixd(m_pick);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(m_modelview);
}

int CIdentify::LeaveSelection()
{
    // On leaving selection mode this returns the number of hit records, or -1 when the buffer
    // overflowed, which becomes 0 here.
    const GLint hits = glRenderMode(GL_RENDER);
    return hits > 0 ? hits : 0;
}

BOOL CIdentify::NearestHit(int hits, uint32_t& name) const
{
    // A record holds its name count, minimum depth, maximum depth and then the names from bottom
    // to top. With one name at p = 0, the top name is w[3] and the next record starts at 4.
    const uint32_t* w = m_selectBuffer.get();
    size_t p = 0;
    bool found = false;
    uint32_t best = 0;
    for (int i = 0; i < hits; ++i) {
        if (p + 3 > size_t(kSelectBufferWords)) break;
        const uint32_t count = w[p];
        if (p + 3 + count > size_t(kSelectBufferWords)) break;
        const uint32_t minDepth = w[p + 1];
        const uint32_t top = count > 0 ? w[p + 2 + count] : kNoName;
        // The strict comparison keeps the earlier record when depths are equal.
        if (!found || minDepth < best) {
            best = minDepth;
            name = top;
            found = true;
        }
        p += 3 + count;
    }
    return found ? TRUE : FALSE;
}

BOOL CIdentify::RegisterObject(CIdentifyEntry* entry)
{
    // Names follow registration order. The map holds plain pointers that are not owned, and the
    // chosen one is read again after EndPick, so entries and their m_info must outlive the
    // follow-up calls too.
    const auto name = static_cast<unsigned int>(m_names.size());
    m_names[name] = entry;
    glLoadName(name);
    return TRUE;
}

// Swapping with an empty map also gives up the bucket storage, which clear() may keep.
void CIdentify::ClearNames() { std::unordered_map<unsigned int, CIdentifyEntry*>().swap(m_names); }

CIdentifyEntry* CIdentify::LookupName(unsigned int name) const
{
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : it->second;
}

int CIdentify::EndPick(void*, CString& name, CString& theme, int& type, int& key)
{
    name.Empty();
    theme.Empty();
    type = -1;
    key = 0;
    // Forgotten first, so a pass without a usable hit also turns off the follow-up calls that need
    // a chosen entry.
    m_chosen = nullptr;
    glFlush();
    // No buffer means EnterSelection has not run yet, so there are no records to read.
    const int hits = m_selectBuffer ? LeaveSelection() : (glRenderMode(GL_RENDER), 0);
    if (hits > 0) {
        const uint32_t* w = m_selectBuffer.get();
        // The smallest minimum depth first, then the records that have it, in
        // buffer order.
        uint32_t best = 0;
        bool any = false;
        size_t p = 0;
        for (int i = 0; i < hits; ++i) {
            if (p + 3 > size_t(kSelectBufferWords)) break;
            const uint32_t count = w[p];
            if (p + 3 + count > size_t(kSelectBufferWords)) break;
            if (!any || w[p + 1] < best) best = w[p + 1];
            any = true;
            p += 3 + count;
        }
        p = 0;
        for (int i = 0; any && i < hits; ++i) {
            if (p + 3 > size_t(kSelectBufferWords)) break;
            const uint32_t count = w[p];
            if (p + 3 + count > size_t(kSelectBufferWords)) break;
            if (w[p + 1] == best) {
                const uint32_t top = count > 0 ? w[p + 2 + count] : kNoName;
                CIdentifyEntry* found = LookupName(top);
                if (found && found->m_info) {
                    // For records of types 1, 3 and 4 at the same depth, the type 3 entry replaces
                    // the tile and then stays, because replacement needs a current choice of type
                    // 1.
                    if (!m_chosen)
                        m_chosen = found;
                    else if (m_chosen->m_info->m_type == 1 && found != m_chosen && found->m_info->m_type != 1)
                        m_chosen = found;
                }
            }
            p += 3 + count;
        }
    }
    int result = IDENTIFY_NONE;
    if (m_chosen) {
        name = m_chosen->m_info->m_modelName;
        theme = m_chosen->m_info->m_themeName;
        type = m_chosen->m_info->m_type;
        key = m_chosen->m_key;
        result = ClassOfType(type);
    }
    // The choice survives this, being held by its own pointer.
    ClearNames();
    glRenderMode(GL_RENDER);
    return result;
}

BOOL CIdentify::PickTerrainPoint(void*, const CSceneExtents& extents, double tolerance, const CVertexUV* vertices,
                                 int vertexCount, const CTriangle* triangles, int triangleCount, double& x,
                                 double& y, double& z)
{
    x = y = z = 0.0;
    if (!m_chosen || !m_chosen->m_info) return FALSE;
    const int type = m_chosen->m_info->m_type;
    // The same four types that ClassOfType reports as IDENTIFY_TERRAIN; a new terrain type has to
    // be added in both places.
    if (type != 1 && type != 13 && type != 14 && type != 15) return FALSE;
    return RefineTerrainPoint(extents, tolerance, vertices, vertexCount, triangles, triangleCount, x, y, z);
}

BOOL CIdentify::PickTerrainPointNonBase(void*, const CSceneExtents& extents, double tolerance,
                                        const CVertexUV* vertices, int vertexCount, const CTriangle* triangles,
                                        int triangleCount, double& x, double& y, double& z)
{
    x = y = z = 0.0;
    if (!m_chosen || !m_chosen->m_info || m_chosen->m_info->m_type == 1) return FALSE;
    return RefineTerrainPoint(extents, tolerance, vertices, vertexCount, triangles, triangleCount, x, y, z);
}

BOOL CIdentify::RefineTerrainPoint(const CSceneExtents& extents, double tolerance, const CVertexUV* vertices,
                                   int vertexCount, const CTriangle* triangles, int triangleCount, double& x,
                                   double& y, double& z)
{
    if (!vertices || !triangles || vertexCount <= 0 || triangleCount <= 0) return FALSE;
    auto valid = [&](const CTriangle& t) {
        return t.i0 < uint32_t(vertexCount) && t.i1 < uint32_t(vertexCount) && t.i2 < uint32_t(vertexCount);
    };
    EnterSelection();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // This format reads two texture floats followed by x, y, z, tightly packed, so CVertexUV must
    // keep that layout. The call also enables the two client arrays switched off after the loop.
    glInterleavedArrays(GL_T2F_V3F, 0, vertices);
    for (int i = 0; i < triangleCount; ++i) {
        // A triangle naming a vertex beyond the array is not drawn.
        if (!valid(triangles[i])) continue;
        // The name is the index in the full array, skipped triangles included, so a hit leads
        // straight back to its triangle.
        glLoadName(GLuint(i));
        // Reads three consecutive 32-bit indices from the start of CTriangle.
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, &triangles[i]);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glFlush();
    const int hits = LeaveSelection();
    uint32_t hit = 0;
    // The upper bound also rejects kNoName.
    if (hits <= 0 || !NearestHit(hits, hit) || hit >= uint32_t(triangleCount)) return FALSE;

    const CTriangle& t = triangles[hit];
    const float p[3][3] = {{vertices[t.i0].x, vertices[t.i0].y, vertices[t.i0].z},
                           {vertices[t.i1].x, vertices[t.i1].y, vertices[t.i1].z},
                           {vertices[t.i2].x, vertices[t.i2].y, vertices[t.i2].z}};
    double plane[4];
    PlaneOf(p[0], p[1], p[2], plane);
    float zMin = p[0][2], zMax = p[0][2];
    float x0 = p[0][0], x1 = p[0][0], y0 = p[0][1], y1 = p[0][1];
    for (int k = 1; k < 3; ++k) {
        zMin = std::fmin(zMin, p[k][2]);
        zMax = std::fmax(zMax, p[k][2]);
        x0 = std::fmin(x0, p[k][0]);
        x1 = std::fmax(x1, p[k][0]);
        y0 = std::fmin(y0, p[k][1]);
        y1 = std::fmax(y1, p[k][1]);
    }
    const float zMiddle = (zMin + zMax) / 2.0f;
    // A vertical or degenerate triangle has no height over x, y: the middle
    // of its z range stands in, the value of the first result too.
    auto heightAt = [&](float px, float py) {
        // The plane equation solved for z.
        const double h = (-plane[0] * px - plane[1] * py - plane[3]) / plane[2];
        return std::isfinite(h) && plane[2] != 0.0 ? float(h) : zMiddle;
    };
    // A first answer at the centre of the bounding rectangle, which stands if the first quad pass
    // hits nothing.
    ToWorld(extents, (x0 + x1) / 2.0f, (y0 + y1) / 2.0f, zMiddle, x, y, z);

    const double L = extents.m_largestSize;
    for (int step = 0; step < kMaxRefinementSteps; ++step) {
        const float xm = (x0 + x1) / 2.0f, ym = (y0 + y1) / 2.0f;
        // Each row is low x, high x, low y, high y. A rectangle from 0 to 4 both ways gives quad 0
        // as x 0 to 2, y 0 to 2, and quad 2 as x 2 to 4, y 2 to 4.
        const float quads[4][4] = {{x0, xm, y0, ym}, {x0, xm, ym, y1}, {xm, x1, ym, y1}, {xm, x1, y0, ym}};
        EnterSelection();
        for (GLuint n = 0; n < 4; ++n) {
            const float* q = quads[n];
            glLoadName(n);
            glBegin(GL_QUADS);
            // The corners lie on the triangle's plane even where the rectangle reaches beyond the
            // triangle itself.
            glVertex3f(q[0], q[2], heightAt(q[0], q[2]));
            glVertex3f(q[0], q[3], heightAt(q[0], q[3]));
            glVertex3f(q[1], q[3], heightAt(q[1], q[3]));
            glVertex3f(q[1], q[2], heightAt(q[1], q[2]));
            glEnd();
        }
        const int quadHits = LeaveSelection();
        uint32_t quad = 0;
        // A miss ends the refinement but keeps the last point found, and the method still returns
        // TRUE.
        if (quadHits < 1 || !NearestHit(quadHits, quad) || quad > 3) break;
        const float* q = quads[quad];
        const bool shrank = q[0] != x0 || q[1] != x1 || q[2] != y0 || q[3] != y1;
        x0 = q[0];
        x1 = q[1];
        y0 = q[2];
        y1 = q[3];
        const float cx = (x0 + x1) / 2.0f, cy = (y0 + y1) / 2.0f;
        ToWorld(extents, cx, cy, heightAt(cx, cy), x, y, z);
        // Sides are in scene units, hence the factor L. With L = 1000, a tolerance of 1 and sides
        // of 0.1, the 100 world units shrink to 0.78 after seven splits.
        if (double(x1 - x0) * L <= tolerance && double(y1 - y0) * L <= tolerance) break;
        // Halving no longer changes the rectangle in float precision.
        if (!shrank) break;
    }
    return TRUE;
}

BOOL CIdentify::BeginSelection()
{
    if (!m_chosen) return FALSE;
    EnterSelection();
    return TRUE;
}

BOOL CIdentify::EndSelection(unsigned int& name)
{
    if (!m_chosen) return FALSE;
    // Selection mode is left before the hits are judged, so a miss also returns to normal
    // rendering.
    const int hits = LeaveSelection();
    if (hits <= 0) return FALSE;
    uint32_t n = 0;
    if (!NearestHit(hits, n)) return FALSE;
    name = n;
    return TRUE;
}

BOOL CIdentify::PickDiPrecisione(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy,
                                 float cz, void*, void*, const CSceneExtents& extents, double& x, double& y,
                                 double& z)
{
    // On FALSE, here or later, x, y and z keep the caller's values; they are written by centroid
    // alone.
    if (!m_chosen) return FALSE;
    float a[3] = {ax, ay, az}, b[3] = {bx, by, bz}, c[3] = {cx, cy, cz};
    const double L = extents.m_largestSize;
    auto edge = [L](const float* p, const float* q) {
        const double dx = double(p[0]) - q[0], dy = double(p[1]) - q[1], dz = double(p[2]) - q[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz) * L;
    };
    auto centroid = [&] {
        constexpr float third = 0.33333334f;
        ToWorld(extents, (a[0] + b[0] + c[0]) * third, (a[1] + b[1] + c[1]) * third, (a[2] + b[2] + c[2]) * third,
                x, y, z);
        return TRUE;
    };
    for (int step = 0; step <= kMaxRefinementSteps; ++step) {
        // Tested before splitting, so a triangle that is already small enough needs no drawing.
        // Edges of 1 world unit take seven splits to reach 1/128, about 0.008.
        if (edge(a, b) <= 0.01 && edge(b, c) <= 0.01 && edge(c, a) <= 0.01) return centroid();
        // Capped: a triangle that float precision no longer halves is as
        // small as it gets.
        if (step == kMaxRefinementSteps) return centroid();
        float mab[3], mac[3], mbc[3];
        for (int k = 0; k < 3; ++k) {
            mab[k] = (a[k] + b[k]) / 2.0f;
            mac[k] = (a[k] + c[k]) / 2.0f;
            mbc[k] = (b[k] + c[k]) / 2.0f;
        }
        // Three corner triangles and the middle one, all half the size of a, b, c and together
        // covering it.
        const float* parts[4][3] = {{a, mab, mac}, {b, mab, mbc}, {c, mac, mbc}, {mab, mac, mbc}};
        if (!BeginSelection()) return FALSE;
        for (GLuint n = 0; n < 4; ++n) {
            // Names run from 1 to 4, so the range test below turns away both 0 and kNoName.
            glLoadName(n + 1);
            glBegin(GL_TRIANGLES);
            for (const float* v : parts[n]) glVertex3f(v[0], v[1], v[2]);
            glEnd();
        }
        unsigned int name = 0;
        if (!EndSelection(name)) return FALSE;
        if (name < 1 || name > 4) return FALSE;
        // parts points into a, b and c, so the chosen triangle is copied out before they are
        // overwritten.
        float next[3][3];
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 3; ++k) next[v][k] = parts[name - 1][v][k];
        const bool same = std::memcmp(next[0], a, sizeof a) == 0 && std::memcmp(next[1], b, sizeof b) == 0 &&
                          std::memcmp(next[2], c, sizeof c) == 0;
        std::memcpy(a, next[0], sizeof a);
        std::memcpy(b, next[1], sizeof b);
        std::memcpy(c, next[2], sizeof c);
        // A split that returns the same three vertices would repeat itself until the cap.
        if (same) return centroid();
    }
    return centroid();
}
