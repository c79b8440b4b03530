// The viewer's frame over the demo territory (the README's oblique view,
// settled, read back as the bitmap mode does) at 1024 x 768 and 1920 x 1080
// on Mesa through surfaceless EGL, beside a minimal program that replays the
// same frame's OpenGL calls from buffer objects: every draw of the frame is
// captured once (its arrays, indices and the state it ran with), uploaded,
// and drawn again with only the state changes between draws. The replay's
// picture is compared with the viewer's (differing_pixels, expected 0), and
// the viewer's frame is also timed with its client arrays
// (VORTANA_VIEWER_VBO=0), the path of drivers without buffer objects.
// VORTANA_BENCH_DUMP=FOLDER writes the viewer's settled frame of each size
// there (frame-WxH.ppm), to compare the pictures of two builds.
// BM_ViewerFrameBesideReplay draws the two in turn in one loop, for a
// ratio that a busy machine disturbs less.
//
// The same at both sizes for a fixed low flight over the detailed models
// (BM_LowFlight beside BM_LowFlightRawReplay): the frames per second of the
// path once its level-3 and base tiles have loaded, each of its frames
// captured and replayed the same way. VORTANA_BENCH_TRACE=1 prints what
// each warm-up pass along the path has loaded.
//
// The capture wraps the OpenGL entry points the frame draws with: this
// program defines them, so the viewer's calls (and GLU's) come here first
// and go on to the driver's through dlsym(RTLD_NEXT). While nothing is
// captured a wrapper costs one test of a flag, on both sides.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DemoTerritory.h"
#include "EglContext.h"
#include "FotrixCtrl.h"
#include "GlBuffers.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "GlProc.h"
#include "HeadlessViewerHost.h"
#include "SorvexViewerCtrl.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/Scene.h"
#include "tests/TestTerritory.h"

namespace {

// ------------------------------------------------------------- the capture

// What a draw ran with.
struct State {
    float modelview[16], projection[16], texture0[16];
    float colour[4], texCoord[4];
    GLint textures[2], textureOn[2], envMode[2];
    GLint blend, depthTest, cull, fog, lighting, alphaTest, polygonOffsetFill, scissor;
    GLint blendSrc, blendDst, depthFunc, depthMask, cullMode, frontFace, alphaFunc, shadeModel;
    GLint polygonMode[2], fogMode, viewport[4];
    GLint colourMask[4];
    float alphaRef, fogDensity, fogStart, fogEnd, fogColour[4], polygonOffset[2], lineWidth, pointSize;
    float clearColour[4];
};

struct Array {
    bool on = false;
    GLint size = 0;
    GLenum type = GL_FLOAT;
    std::vector<uint8_t> bytes;  // packed, vertex after vertex
    size_t offset = 0;           // in the replay's buffer
};

enum class Kind { kElements, kImmediate, kList, kClear };

struct Command {
    Command() = default;
    explicit Command(Kind k) : kind(k) {}
    Kind kind = Kind::kClear;
    GLenum mode = 0;
    GLsizei count = 0;
    GLuint list = 0;
    GLbitfield mask = 0;
    State state{};
    Array vertex, tex0, tex1, colour, normal;
    std::vector<uint32_t> indices;
    GLuint vbo = 0, ibo = 0;
};

bool g_capturing = false;
std::vector<Command>* g_commands = nullptr;

template <typename F>
F Real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define REAL(name, type)                                  \
    static const auto real_##name = Real<type>(#name);

GLint Int(GLenum e)
{
    GLint v = 0;
    glGetIntegerv(e, &v);
    return v;
}

State Snapshot()
{
    State s{};
    glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, s.projection);
    glGetFloatv(GL_CURRENT_COLOR, s.colour);
    const GLint active = Int(GL_ACTIVE_TEXTURE_ARB);
    auto select = CGlExtensions::ActiveTextureARB();
    for (int u = 0; u < 2; ++u) {
        select(GL_TEXTURE0_ARB + u);
        s.textures[u] = Int(GL_TEXTURE_BINDING_2D);
        s.textureOn[u] = glIsEnabled(GL_TEXTURE_2D);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &s.envMode[u]);
        if (u == 0) {
            glGetFloatv(GL_TEXTURE_MATRIX, s.texture0);
            glGetFloatv(GL_CURRENT_TEXTURE_COORDS, s.texCoord);
        }
    }
    select(GLenum(active));
    s.blend = glIsEnabled(GL_BLEND);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.cull = glIsEnabled(GL_CULL_FACE);
    s.fog = glIsEnabled(GL_FOG);
    s.lighting = glIsEnabled(GL_LIGHTING);
    s.alphaTest = glIsEnabled(GL_ALPHA_TEST);
    s.polygonOffsetFill = glIsEnabled(GL_POLYGON_OFFSET_FILL);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    s.blendSrc = Int(GL_BLEND_SRC);
    s.blendDst = Int(GL_BLEND_DST);
    s.depthFunc = Int(GL_DEPTH_FUNC);
    s.depthMask = Int(GL_DEPTH_WRITEMASK);
    s.cullMode = Int(GL_CULL_FACE_MODE);
    s.frontFace = Int(GL_FRONT_FACE);
    s.alphaFunc = Int(GL_ALPHA_TEST_FUNC);
    s.shadeModel = Int(GL_SHADE_MODEL);
    glGetIntegerv(GL_POLYGON_MODE, s.polygonMode);
    s.fogMode = Int(GL_FOG_MODE);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_COLOR_WRITEMASK, s.colourMask);
    glGetFloatv(GL_ALPHA_TEST_REF, &s.alphaRef);
    glGetFloatv(GL_FOG_DENSITY, &s.fogDensity);
    glGetFloatv(GL_FOG_START, &s.fogStart);
    glGetFloatv(GL_FOG_END, &s.fogEnd);
    glGetFloatv(GL_FOG_COLOR, s.fogColour);
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &s.polygonOffset[0]);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &s.polygonOffset[1]);
    glGetFloatv(GL_LINE_WIDTH, &s.lineWidth);
    glGetFloatv(GL_POINT_SIZE, &s.pointSize);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColour);
    return s;
}

size_t TypeBytes(GLenum type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE: return 1;
    case GL_UNSIGNED_SHORT: case GL_SHORT: return 2;
    case GL_DOUBLE: return 8;
    default: return 4;
    }
}

// The enabled client array of one kind, vertices [0, n) packed.
Array Grab(GLenum array, GLenum sizeQ, GLenum typeQ, GLenum strideQ, GLenum pointerQ, GLint fixedSize, size_t n)
{
    Array a;
    a.on = glIsEnabled(array);
    if (!a.on) return a;
    a.size = fixedSize ? fixedSize : Int(sizeQ);
    a.type = GLenum(Int(typeQ));
    const size_t element = size_t(a.size) * TypeBytes(a.type);
    const GLint stride = Int(strideQ);
    void* p = nullptr;
    glGetPointerv(pointerQ, &p);
    a.bytes.resize(element * n);
    const auto* from = static_cast<const uint8_t*>(p);
    for (size_t k = 0; k < n && from; ++k) std::memcpy(&a.bytes[k * element], from + k * (stride ? stride : element), element);
    return a;
}

void GrabArrays(Command& c, size_t n)
{
    c.vertex = Grab(GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE,
                    GL_VERTEX_ARRAY_POINTER, 0, n);
    c.colour = Grab(GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE,
                    GL_COLOR_ARRAY_POINTER, 0, n);
    c.normal = Grab(GL_NORMAL_ARRAY, 0, GL_NORMAL_ARRAY_TYPE, GL_NORMAL_ARRAY_STRIDE, GL_NORMAL_ARRAY_POINTER, 3, n);
    auto client = CGlExtensions::ClientActiveTextureARB();
    const GLint active = Int(GL_CLIENT_ACTIVE_TEXTURE_ARB);
    for (int u = 0; u < 2; ++u) {
        client(GL_TEXTURE0_ARB + u);
        (u == 0 ? c.tex0 : c.tex1) = Grab(GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE,
                                          GL_TEXTURE_COORD_ARRAY_TYPE, GL_TEXTURE_COORD_ARRAY_STRIDE,
                                          GL_TEXTURE_COORD_ARRAY_POINTER, 0, n);
    }
    client(GLenum(active));
}

// The block between glBegin and glEnd being captured.
struct Immediate {
    bool open = false;
    Command command{Kind::kImmediate};
    float colour[4] = {1, 1, 1, 1};
    float tex[2] = {0, 0};
    std::vector<float> vertices;  // s, t, r, g, b, a, x, y, z per vertex
} g_immediate;

bool Capturing() { return g_capturing && Int(GL_LIST_MODE) == 0; }

void ImmediateVertex(float x, float y, float z)
{
    if (!g_immediate.open) return;
    const Immediate& i = g_immediate;
    const float v[9] = {i.tex[0], i.tex[1], i.colour[0], i.colour[1], i.colour[2], i.colour[3], x, y, z};
    g_immediate.vertices.insert(g_immediate.vertices.end(), v, v + 9);
}

}  // namespace

// The wrapped entry points.
extern "C" {

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    REAL(glDrawElements, void (*)(GLenum, GLsizei, GLenum, const void*))
    if (Capturing() && Int(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB) == 0 && Int(GL_ARRAY_BUFFER_BINDING_ARB) == 0) {
        Command c{Kind::kElements};
        c.mode = mode;
        c.count = count;
        c.state = Snapshot();
        uint32_t top = 0;
        for (GLsizei k = 0; k < count; ++k) {
            const uint32_t v = type == GL_UNSIGNED_INT     ? static_cast<const uint32_t*>(indices)[k]
                               : type == GL_UNSIGNED_SHORT ? static_cast<const uint16_t*>(indices)[k]
                                                           : static_cast<const uint8_t*>(indices)[k];
            c.indices.push_back(v);
            top = std::max(top, v);
        }
        GrabArrays(c, count ? size_t(top) + 1 : 0);
        g_commands->push_back(std::move(c));
    }
    real_glDrawElements(mode, count, type, indices);
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    REAL(glDrawArrays, void (*)(GLenum, GLint, GLsizei))
    if (Capturing() && Int(GL_ARRAY_BUFFER_BINDING_ARB) == 0) {
        Command c{Kind::kElements};
        c.mode = mode;
        c.count = count;
        c.state = Snapshot();
        for (GLsizei k = 0; k < count; ++k) c.indices.push_back(uint32_t(first + k));
        GrabArrays(c, size_t(first) + size_t(count));
        g_commands->push_back(std::move(c));
    }
    real_glDrawArrays(mode, first, count);
}

void glCallList(GLuint list)
{
    REAL(glCallList, void (*)(GLuint))
    if (Capturing()) {
        Command c{Kind::kList};
        c.list = list;
        c.state = Snapshot();
        g_commands->push_back(std::move(c));
    }
    real_glCallList(list);
}

void glClear(GLbitfield mask)
{
    REAL(glClear, void (*)(GLbitfield))
    if (Capturing()) {
        Command c{Kind::kClear};
        c.mask = mask;
        c.state = Snapshot();
        g_commands->push_back(std::move(c));
    }
    real_glClear(mask);
}

void glBegin(GLenum mode)
{
    REAL(glBegin, void (*)(GLenum))
    if (Capturing()) {
        g_immediate.open = true;
        g_immediate.command = Command{Kind::kImmediate};
        g_immediate.command.mode = mode;
        g_immediate.command.state = Snapshot();
        std::memcpy(g_immediate.colour, g_immediate.command.state.colour, sizeof g_immediate.colour);
        std::memcpy(g_immediate.tex, g_immediate.command.state.texCoord, sizeof g_immediate.tex);
        g_immediate.vertices.clear();
    }
    real_glBegin(mode);
}

void glEnd()
{
    REAL(glEnd, void (*)())
    real_glEnd();
    if (g_immediate.open) {
        g_immediate.open = false;
        Command& c = g_immediate.command;
        c.count = GLsizei(g_immediate.vertices.size() / 9);
        c.vertex.bytes.assign(reinterpret_cast<const uint8_t*>(g_immediate.vertices.data()),
                              reinterpret_cast<const uint8_t*>(g_immediate.vertices.data() + g_immediate.vertices.size()));
        g_commands->push_back(std::move(c));
    }
}

#define COLOUR(name, args, r, g, b, a, ...)                           \
    void name args                                                    \
    {                                                                 \
        REAL(name, void(*) args)                                      \
        if (g_immediate.open) {                                       \
            const float c[4] = {float(r), float(g), float(b), float(a)}; \
            std::memcpy(g_immediate.colour, c, sizeof c);             \
        }                                                             \
        real_##name(__VA_ARGS__);                                     \
    }
COLOUR(glColor4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), r, g, b, a, r, g, b, a)
COLOUR(glColor3f, (GLfloat r, GLfloat g, GLfloat b), r, g, b, 1, r, g, b)
COLOUR(glColor4ub, (GLubyte r, GLubyte g, GLubyte b, GLubyte a), r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f,
       r, g, b, a)
COLOUR(glColor3ub, (GLubyte r, GLubyte g, GLubyte b), r / 255.0f, g / 255.0f, b / 255.0f, 1, r, g, b)

#define TEXCOORD(name, type)                        \
    void name(type s, type t)                       \
    {                                               \
        REAL(name, void (*)(type, type))            \
        if (g_immediate.open) {                     \
            g_immediate.tex[0] = float(s);          \
            g_immediate.tex[1] = float(t);          \
        }                                           \
        real_##name(s, t);                          \
    }
TEXCOORD(glTexCoord2f, GLfloat)
TEXCOORD(glTexCoord2d, GLdouble)

#define VERTEX2(name, type)                               \
    void name(type x, type y)                             \
    {                                                     \
        REAL(name, void (*)(type, type))                  \
        ImmediateVertex(float(x), float(y), 0.0f);        \
        real_##name(x, y);                                \
    }
#define VERTEX3(name, type)                               \
    void name(type x, type y, type z)                     \
    {                                                     \
        REAL(name, void (*)(type, type, type))            \
        ImmediateVertex(float(x), float(y), float(z));    \
        real_##name(x, y, z);                             \
    }
VERTEX2(glVertex2f, GLfloat)
VERTEX2(glVertex2d, GLdouble)
VERTEX3(glVertex3f, GLfloat)
VERTEX3(glVertex3d, GLdouble)

}  // extern "C"

namespace {

// -------------------------------------------------------------- the replay

PFNGLBINDBUFFERARBPROC g_bind;
PFNGLGENBUFFERSARBPROC g_gen;
PFNGLBUFFERDATAARBPROC g_data;

void Upload(std::vector<Command>& commands)
{
    g_bind = reinterpret_cast<PFNGLBINDBUFFERARBPROC>(GetGlProcAddress("glBindBuffer"));
    g_gen = reinterpret_cast<PFNGLGENBUFFERSARBPROC>(GetGlProcAddress("glGenBuffers"));
    g_data = reinterpret_cast<PFNGLBUFFERDATAARBPROC>(GetGlProcAddress("glBufferData"));
    for (Command& c : commands) {
        if (c.kind != Kind::kElements && c.kind != Kind::kImmediate) continue;
        std::vector<uint8_t> all;
        for (Array* a : {&c.vertex, &c.tex0, &c.tex1, &c.colour, &c.normal}) {
            a->offset = all.size();
            all.insert(all.end(), a->bytes.begin(), a->bytes.end());
        }
        g_gen(1, &c.vbo);
        g_bind(GL_ARRAY_BUFFER, c.vbo);
        g_data(GL_ARRAY_BUFFER, GLsizeiptr(all.size()), all.data(), GL_STATIC_DRAW);
        if (!c.indices.empty()) {
            g_gen(1, &c.ibo);
            g_bind(GL_ELEMENT_ARRAY_BUFFER, c.ibo);
            g_data(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(c.indices.size() * 4), c.indices.data(), GL_STATIC_DRAW);
        }
    }
    g_bind(GL_ARRAY_BUFFER, 0);
    g_bind(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void Toggle(GLenum cap, GLint on, GLint was, bool first)
{
    if (first || on != was) (on ? glEnable : glDisable)(cap);
}

// Sets what differs from the state before.
void Apply(const State& s, const State* before)
{
    const bool all = before == nullptr;
    const State& b = all ? s : *before;
    if (all || std::memcmp(s.projection, b.projection, sizeof s.projection) != 0) {
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(s.projection);
    }
    if (all || std::memcmp(s.texture0, b.texture0, sizeof s.texture0) != 0) {
        glMatrixMode(GL_TEXTURE);
        glLoadMatrixf(s.texture0);
    }
    glMatrixMode(GL_MODELVIEW);
    if (all || std::memcmp(s.modelview, b.modelview, sizeof s.modelview) != 0) glLoadMatrixf(s.modelview);
    auto active = CGlExtensions::ActiveTextureARB();
    for (int u = 1; u >= 0; --u) {
        if (!all && s.textures[u] == b.textures[u] && s.textureOn[u] == b.textureOn[u] && s.envMode[u] == b.envMode[u])
            continue;
        active(GL_TEXTURE0_ARB + u);
        glBindTexture(GL_TEXTURE_2D, GLuint(s.textures[u]));
        Toggle(GL_TEXTURE_2D, s.textureOn[u], b.textureOn[u], all);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, s.envMode[u]);
    }
    active(GL_TEXTURE0_ARB);
    Toggle(GL_BLEND, s.blend, b.blend, all);
    Toggle(GL_DEPTH_TEST, s.depthTest, b.depthTest, all);
    Toggle(GL_CULL_FACE, s.cull, b.cull, all);
    Toggle(GL_FOG, s.fog, b.fog, all);
    Toggle(GL_LIGHTING, s.lighting, b.lighting, all);
    Toggle(GL_ALPHA_TEST, s.alphaTest, b.alphaTest, all);
    Toggle(GL_POLYGON_OFFSET_FILL, s.polygonOffsetFill, b.polygonOffsetFill, all);
    Toggle(GL_SCISSOR_TEST, s.scissor, b.scissor, all);
    if (all || s.blendSrc != b.blendSrc || s.blendDst != b.blendDst) glBlendFunc(GLenum(s.blendSrc), GLenum(s.blendDst));
    if (all || s.depthFunc != b.depthFunc) glDepthFunc(GLenum(s.depthFunc));
    if (all || s.depthMask != b.depthMask) glDepthMask(GLboolean(s.depthMask));
    if (all || s.cullMode != b.cullMode) glCullFace(GLenum(s.cullMode));
    if (all || s.frontFace != b.frontFace) glFrontFace(GLenum(s.frontFace));
    if (all || s.alphaFunc != b.alphaFunc || s.alphaRef != b.alphaRef) glAlphaFunc(GLenum(s.alphaFunc), s.alphaRef);
    if (all || s.shadeModel != b.shadeModel) glShadeModel(GLenum(s.shadeModel));
    if (all || s.polygonMode[0] != b.polygonMode[0]) glPolygonMode(GL_FRONT_AND_BACK, GLenum(s.polygonMode[0]));
    if (all || s.fogMode != b.fogMode) glFogi(GL_FOG_MODE, s.fogMode);
    if (all || s.fogDensity != b.fogDensity) glFogf(GL_FOG_DENSITY, s.fogDensity);
    if (all || s.fogStart != b.fogStart) glFogf(GL_FOG_START, s.fogStart);
    if (all || s.fogEnd != b.fogEnd) glFogf(GL_FOG_END, s.fogEnd);
    if (all || std::memcmp(s.fogColour, b.fogColour, sizeof s.fogColour) != 0) glFogfv(GL_FOG_COLOR, s.fogColour);
    if (all || s.polygonOffset[0] != b.polygonOffset[0] || s.polygonOffset[1] != b.polygonOffset[1])
        glPolygonOffset(s.polygonOffset[0], s.polygonOffset[1]);
    if (all || s.lineWidth != b.lineWidth) glLineWidth(s.lineWidth);
    if (all || s.pointSize != b.pointSize) glPointSize(s.pointSize);
    if (all || std::memcmp(s.viewport, b.viewport, sizeof s.viewport) != 0)
        glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    if (all || std::memcmp(s.colourMask, b.colourMask, sizeof s.colourMask) != 0)
        glColorMask(GLboolean(s.colourMask[0]), GLboolean(s.colourMask[1]), GLboolean(s.colourMask[2]),
                    GLboolean(s.colourMask[3]));
    if (all || std::memcmp(s.clearColour, b.clearColour, sizeof s.clearColour) != 0)
        glClearColor(s.clearColour[0], s.clearColour[1], s.clearColour[2], s.clearColour[3]);
    // After a draw with a colour array the current colour is undefined.
    glColor4fv(s.colour);
    glTexCoord2f(s.texCoord[0], s.texCoord[1]);
}

const void* At(size_t offset) { return reinterpret_cast<const void*>(offset); }

void Pointer(GLenum array, const Array& a, void (*set)(const Array&))
{
    if (a.on) {
        set(a);
        glEnableClientState(array);
    } else {
        glDisableClientState(array);
    }
}

void Replay(const std::vector<Command>& commands)
{
    const State* before = nullptr;
    auto client = CGlExtensions::ClientActiveTextureARB();
    for (const Command& c : commands) {
        Apply(c.state, before);
        before = &c.state;
        switch (c.kind) {
        case Kind::kClear:
            glClear(c.mask);
            break;
        case Kind::kList:
            glCallList(c.list);
            break;
        case Kind::kImmediate:
            g_bind(GL_ARRAY_BUFFER, c.vbo);
            glInterleavedArrays(GL_T2F_C4F_N3F_V3F, 0, nullptr);  // pointers set below
            glDisableClientState(GL_NORMAL_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 36, At(0));
            glColorPointer(4, GL_FLOAT, 36, At(8));
            glVertexPointer(3, GL_FLOAT, 36, At(24));
            glDrawArrays(c.mode, 0, c.count);
            glDisableClientState(GL_COLOR_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisableClientState(GL_VERTEX_ARRAY);
            g_bind(GL_ARRAY_BUFFER, 0);
            break;
        case Kind::kElements:
            g_bind(GL_ARRAY_BUFFER, c.vbo);
            g_bind(GL_ELEMENT_ARRAY_BUFFER, c.ibo);
            Pointer(GL_VERTEX_ARRAY, c.vertex,
                    [](const Array& a) { glVertexPointer(a.size, a.type, 0, At(a.offset)); });
            Pointer(GL_COLOR_ARRAY, c.colour, [](const Array& a) { glColorPointer(a.size, a.type, 0, At(a.offset)); });
            Pointer(GL_NORMAL_ARRAY, c.normal, [](const Array& a) { glNormalPointer(a.type, 0, At(a.offset)); });
            client(GL_TEXTURE1_ARB);
            Pointer(GL_TEXTURE_COORD_ARRAY, c.tex1,
                    [](const Array& a) { glTexCoordPointer(a.size, a.type, 0, At(a.offset)); });
            client(GL_TEXTURE0_ARB);
            Pointer(GL_TEXTURE_COORD_ARRAY, c.tex0,
                    [](const Array& a) { glTexCoordPointer(a.size, a.type, 0, At(a.offset)); });
            glDrawElements(c.mode, c.count, GL_UNSIGNED_INT, nullptr);
            break;
        }
    }
    g_bind(GL_ARRAY_BUFFER, 0);
    g_bind(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    client(GL_TEXTURE1_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    client(GL_TEXTURE0_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// ------------------------------------------------------------ the fixtures

void SetVbo(const char* value)
{
    if (value) ::setenv("VORTANA_VIEWER_VBO", value, 1);
    else ::unsetenv("VORTANA_VIEWER_VBO");
    CGlExtensions::Init();
}

struct Fixture {
    int width, height;
    vortana::test::EglContext context;
    volatile int32_t focus = 0;
    CScene scene{&focus};
    std::vector<uint8_t> pixels;
    std::vector<Command> commands;
    std::string error;

    Fixture(int w, int h) : width(w), height(h), context(w, h), pixels(size_t(w) * h * 3)
    {
        if (!context.IsValid() || !CGlExtensions::Init()) {
            error = "no OpenGL context";
            return;
        }
        const demoterritory::Parameters p{1, 4000};
        const auto territory = demoterritory::testing::SharedTerritory(p, &error);
        if (territory.empty()) return;
        scene.SetViewport(w, h);
        if (!scene.ProjectLoad((territory / demoterritory::kProjectFile).string().c_str())) {
            error = "the demo territory does not load";
            return;
        }
        const demoterritory::CDemoTerrain t(p);
        scene.GetAirplane().SetPosition(t.CentreX(), t.CentreY() - 2 * t.Radius(), t.Radius(), 1);
        scene.GetAirplane().GetCamera().SetAngles(330, 0, 1);
        Settle();
        // The capture runs with client arrays, so that every array is in
        // this process's memory.
        const char* old = std::getenv("VORTANA_VIEWER_VBO");
        const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
        SetVbo("0");
        g_commands = &commands;
        g_capturing = true;
        Frame();
        g_capturing = false;
        SetVbo(kept ? kept->c_str() : nullptr);
        Upload(commands);
        Settle();
        if (const char* folder = std::getenv("VORTANA_BENCH_DUMP"))
            WritePpm(std::string(folder) + "/frame-" + std::to_string(w) + "x" + std::to_string(h) + ".ppm");
    }
    // The viewer's settled frame as a picture, top row first (for comparing
    // the frames of two builds byte for byte).
    void WritePpm(const std::string& path) const
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return;
        std::fprintf(out, "P6\n%d %d\n255\n", width, height);
        std::vector<uint8_t> row(size_t(width) * 3);
        for (int y = height - 1; y >= 0; --y) {
            const uint8_t* from = &pixels[size_t(y) * row.size()];
            for (size_t x = 0; x < row.size(); x += 3) {
                row[x] = from[x + 2];
                row[x + 1] = from[x + 1];
                row[x + 2] = from[x];
            }
            std::fwrite(row.data(), 1, row.size(), out);
        }
        std::fclose(out);
    }
    ~Fixture()
    {
        context.MakeCurrent();
        scene.ProjectUnload();
    }
    void Frame()
    {
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        scene.Draw(-90);
        ReadBack();
    }
    void ReplayFrame()
    {
        Replay(commands);
        ReadBack();
    }
    void ReadBack()
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_BGR_EXT, GL_UNSIGNED_BYTE, pixels.data());
    }
    void Settle()
    {
        std::vector<uint8_t> last;
        for (int k = 0, same = 0; k < 400 && same < 3; ++k) {
            Frame();
            same = pixels == last ? same + 1 : 0;
            last = pixels;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

Fixture& Shared(int w, int h)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[{w, h}];
    if (!f) f = std::make_unique<Fixture>(w, h);
    f->context.MakeCurrent();
    return *f;
}

// Counters of every run: the frame's draws, the viewer's buffer uploads
// per timed frame (0 once the tiles are uploaded), and the pixels in which
// the viewer's frame and the replay's differ (one of each after the timing).
void Report(benchmark::State& state, Fixture& f, size_t uploadsBefore)
{
    state.counters["uploads_per_frame"] =
        double(CGlBuffers::UploadCount() - uploadsBefore) / double(std::max<int64_t>(1, state.iterations()));
    state.counters["draws"] = double(std::count_if(f.commands.begin(), f.commands.end(), [](const Command& c) {
        return c.kind == Kind::kElements || c.kind == Kind::kImmediate || c.kind == Kind::kList;
    }));
    f.Frame();
    const std::vector<uint8_t> viewer = f.pixels;
    f.ReplayFrame();
    size_t differing = 0;
    for (size_t i = 0; i + 2 < viewer.size(); i += 3)
        if (std::memcmp(&viewer[i], &f.pixels[i], 3) != 0) ++differing;
    state.counters["differing_pixels"] = double(differing);
}

void BM_ViewerFrame(benchmark::State& state)
{
    Fixture& f = Shared(int(state.range(0)), int(state.range(1)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    // One frame untimed: a run of another benchmark may have switched the
    // buffers off and on, which has every tile uploaded again.
    f.Frame();
    const size_t uploads = CGlBuffers::UploadCount();
    for (auto _ : state) f.Frame();
    Report(state, f, uploads);
}
BENCHMARK(BM_ViewerFrame)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewerFrameClientArrays(benchmark::State& state)
{
    Fixture& f = Shared(int(state.range(0)), int(state.range(1)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const char* old = std::getenv("VORTANA_VIEWER_VBO");
    const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
    SetVbo("0");
    // One frame untimed: a run of another benchmark may have switched the
    // buffers off and on, which has every tile uploaded again.
    f.Frame();
    const size_t uploads = CGlBuffers::UploadCount();
    for (auto _ : state) f.Frame();
    Report(state, f, uploads);
    SetVbo(kept ? kept->c_str() : nullptr);
}
BENCHMARK(BM_ViewerFrameClientArrays)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawReplay(benchmark::State& state)
{
    Fixture& f = Shared(int(state.range(0)), int(state.range(1)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    // One frame untimed: a run of another benchmark may have switched the
    // buffers off and on, which has every tile uploaded again.
    f.Frame();
    const size_t uploads = CGlBuffers::UploadCount();
    for (auto _ : state) f.ReplayFrame();
    Report(state, f, uploads);
}
BENCHMARK(BM_RawReplay)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The drawing thread's processor time so far, in milliseconds.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double Median(std::vector<double>& v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The viewer's frame and the replay's drawn in turn, one of each per
// iteration, each timed on its own (wall clock and the drawing thread's
// processor time): on a busy machine both see the same moments, which
// separate runs do not. Counters: the median frame of each (viewer_ms,
// replay_ms, viewer_cpu_ms, replay_cpu_ms), the ratio of the wall-clock
// medians (ratio) and of the processor-time medians (cpu_ratio).
void BM_ViewerFrameBesideReplay(benchmark::State& state)
{
    Fixture& f = Shared(int(state.range(0)), int(state.range(1)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    f.Frame();
    std::vector<double> viewer, replay, viewerCpu, replayCpu;
    auto timed = [](std::vector<double>& wall, std::vector<double>& cpu, auto&& frame) {
        const double c0 = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        frame();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(ThreadCpuMs() - c0);
    };
    for (auto _ : state) {
        timed(viewer, viewerCpu, [&] { f.Frame(); });
        timed(replay, replayCpu, [&] { f.ReplayFrame(); });
    }
    const double a = Median(viewer), b = Median(replay), ac = Median(viewerCpu), bc = Median(replayCpu);
    state.counters["viewer_ms"] = a;
    state.counters["replay_ms"] = b;
    state.counters["viewer_cpu_ms"] = ac;
    state.counters["replay_cpu_ms"] = bc;
    state.counters["ratio"] = b > 0 ? a / b : 0.0;
    state.counters["cpu_ratio"] = bc > 0 ? ac / bc : 0.0;
}
BENCHMARK(BM_ViewerFrameBesideReplay)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();


// ------------------------------------------------------------ the low flight

// A fixed low flight over the island's highest point with the main
// control's detail qualities: kFrames views along a straight line 150 m above
// the summit, looking ahead and down. The path is flown (with pauses for the
// loaders) until a whole pass loads nothing more; then every frame of it is
// captured for the replay, and the timed runs go through the path frame
// after frame, the detail already in place.
struct Flight {
    static constexpr int kFrames = 48;
    static constexpr double kLength = 800.0;  // metres along the path

    int width, height;
    std::unique_ptr<CHeadlessViewerHost> host;
    std::unique_ptr<CSorvexViewerCtrl> ctrl;
    std::unique_ptr<vortana::test::EglContext> context;
    volatile int32_t focus = 0;
    std::unique_ptr<CScene> scene;
    std::vector<uint8_t> pixels;
    std::vector<std::vector<Command>> frames;
    double hx = 0, hy = 0, hz = 0;
    int next = 0;
    int warmPasses = 0, ts3Meshes = 0, baseMeshes = 0, baseTextures = 0;
    size_t differingAtCapture = 0;
    std::string error;

    Flight(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 3)
    {
        // A viewer control whose hidden map controls decode the detailed
        // models' ".bin" pictures for the texture loaders.
        CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        host = std::make_unique<CHeadlessViewerHost>(64, 64);
        ctrl = std::make_unique<CSorvexViewerCtrl>(host.get());
        host->Attach(ctrl.get());
        CFotrixCtrl::SetMaxImagePixels(0);
        if (ctrl->OnCreate() != 0) {
            error = "the viewer control does not start";
            return;
        }
        context = std::make_unique<vortana::test::EglContext>(w, h);
        if (!context->IsValid() || !CGlExtensions::Init()) {
            error = "no OpenGL context";
            return;
        }
        const demoterritory::Parameters p{1, 4000};
        const auto territory = demoterritory::testing::SharedTerritory(p, &error);
        if (territory.empty()) return;
        scene = std::make_unique<CScene>(&focus, ctrl.get());
        scene->SetViewport(w, h);
        if (!scene->ProjectLoad((territory / demoterritory::kProjectFile).string().c_str())) {
            error = "the demo territory does not load";
            return;
        }
        // The detail qualities the main control sends (super-model, level 4,
        // level 3, texture).
        for (double q : {1020.0, 2020.0, 3020.0, 4005.0})
            if (!scene->GetProject().ModifyQualityAllModels(q)) {
                error = "the detail qualities are refused";
                return;
            }
        demoterritory::CDemoTerrain(p).HighestPoint(hx, hy, hz);
        WarmUp();
        Capture();
    }
    // Every frame of the path captured with client arrays and uploaded
    // for the replay; a capture before drops the buffers of the one before.
    void Capture()
    {
        auto drop = reinterpret_cast<PFNGLDELETEBUFFERSARBPROC>(GetGlProcAddress("glDeleteBuffers"));
        for (auto& f : frames)
            for (Command& c : f)
                for (GLuint* b : {&c.vbo, &c.ibo})
                    if (*b) drop(1, b);
        frames.clear();
        const char* old = std::getenv("VORTANA_VIEWER_VBO");
        const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
        SetVbo("0");
        frames.resize(kFrames);
        for (int k = 0; k < kFrames; ++k) {
            g_commands = &frames[size_t(k)];
            g_capturing = true;
            Frame(k);
            g_capturing = false;
        }
        g_commands = nullptr;
        SetVbo(kept ? kept->c_str() : nullptr);
        for (auto& f : frames) Upload(f);
        for (int k = 0; k < kFrames; ++k) Frame(k);
        differingAtCapture = Differing();
    }
    // The pixels in which the viewer's and the replay's frames differ,
    // summed over the whole path.
    size_t Differing()
    {
        size_t differing = 0;
        for (int k = 0; k < kFrames; ++k) {
            Frame(k);
            const std::vector<uint8_t> viewer = pixels;
            ReplayFrame(k);
            for (size_t i = 0; i + 2 < viewer.size(); i += 3)
                if (std::memcmp(&viewer[i], &pixels[i], 3) != 0) ++differing;
        }
        return differing;
    }
    ~Flight()
    {
        if (context) context->MakeCurrent();
        if (scene) scene->ProjectUnload();
        scene.reset();
        if (ctrl) ctrl->OnDestroy();
        ctrl.reset();
        CSorvexViewerCtrl::SetSpeedTest(nullptr);
    }
    void Place(int k)
    {
        CAirplane& a = scene->GetAirplane();
        a.SetPosition(hx, hy - 600.0 + kLength * k / kFrames, hz + 150.0, 1);
        a.SetAngles(0, 0, 0, 1);
        a.GetCamera().SetAngles(300, 0, 1);
        a.SetSpeed(0, 1);
        a.SetMoving(0);
    }
    void Frame(int k)
    {
        Place(k);
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        scene->Draw(-90);
        ReadBack();
    }
    void ReplayFrame(int k)
    {
        Replay(frames[size_t(k)]);
        ReadBack();
    }
    void ReadBack()
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_BGR_EXT, GL_UNSIGNED_BYTE, pixels.data());
    }
    int LoadedModels()
    {
        int n = 0;
        for (auto& [name, model] : scene->GetProject().m_Models) n += model->IsLoaded();
        return n;
    }
    // The finer tiles loaded of the models in the project.
    int Count()
    {
        ts3Meshes = baseMeshes = baseTextures = 0;
        for (auto& [name, model] : scene->GetProject().m_Models) {
            // A model past its release mark is being emptied by the release
            // thread: only the drawn ones are walked.
            if (!model->IsDrawable()) continue;
            for (int i = 0; i < model->m_Tin.m_BlobsTS4.GetCount(); ++i) {
                CBlobTS4* t4 = model->m_Tin.m_BlobsTS4.GetAt(i);
                if (!t4) continue;
                for (CBlobTS3* t3 : t4->m_aChildren) {
                    if (!t3) continue;
                    ts3Meshes += t3->m_bMeshLoaded.load() == 1;
                    for (CBlobBase* b : t3->m_aChildren) {
                        if (!b) continue;
                        baseMeshes += b->m_bMeshLoaded.load() == 1;
                        bool any = false;
                        for (int l = 0; l < b->m_TextureDrape.GetLevelCount() && !any; ++l)
                            any = b->m_TextureDrape.HasLevel(l, model->GetIndex());
                        baseTextures += any;
                    }
                }
            }
        }
        return ts3Meshes + baseMeshes + baseTextures;
    }
    // Passes along the path, each frame followed by a pause for the
    // loaders, until two passes in a row after the first finer tiles load
    // nothing more (at most 100 passes).
    void WarmUp()
    {
        // Down from 3 km onto the start of the path first, as a user comes
        // down to a place: the coarse tiles of the levels between load on
        // the way.
        CAirplane& a = scene->GetAirplane();
        for (int k = 0; k <= 400; ++k) {
            Place(0);
            a.SetPosition(hx, hy - 600.0, hz + 150.0 + 3000.0 * (1.0 - k / 400.0), 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            scene->Draw(-90);
            glFinish();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int last = -1, still = 0;
        for (warmPasses = 0; warmPasses < 100 && still < 2; ++warmPasses) {
            for (int k = 0; k < kFrames; ++k) {
                Frame(k);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const int now = Count();
            if (std::getenv("VORTANA_BENCH_TRACE"))
                std::fprintf(stderr, "pass %d: level-3 meshes %d, base meshes %d, base textures %d, models %d\n",
                             warmPasses, ts3Meshes, baseMeshes, baseTextures, LoadedModels());
            still = now > 0 && now == last ? still + 1 : 0;
            last = now;
        }
        if (baseMeshes == 0) error = "no base tile loaded along the flight";
    }
};

Flight& SharedFlight(int w, int h)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Flight>> flights;
    auto& f = flights[{w, h}];
    if (!f) f = std::make_unique<Flight>(w, h);
    if (f->context) f->context->MakeCurrent();
    return *f;
}

// Frames per second and the loaded detail of a run; the pixels in which the
// viewer's and the replay's frames differ over the whole path, right after
// the last capture (differing_pixels) and after the run
// (differing_pixels_end: the loaders go on along the path, and a tile whose
// texture they replace or drop no longer looks the same in the replay).
void ReportFlight(benchmark::State& state, Flight& f, size_t uploadsBefore, double seconds)
{
    state.counters["fps"] = seconds > 0 ? double(state.iterations()) / seconds : 0.0;
    state.counters["uploads_per_frame"] =
        double(CGlBuffers::UploadCount() - uploadsBefore) / double(std::max<int64_t>(1, state.iterations()));
    f.Count();
    state.counters["ts3_meshes"] = f.ts3Meshes;
    state.counters["base_meshes"] = f.baseMeshes;
    state.counters["base_textures"] = f.baseTextures;
    state.counters["warm_passes"] = f.warmPasses;
    state.counters["differing_pixels"] = double(f.differingAtCapture);
    state.counters["differing_pixels_end"] = double(f.Differing());
}

template <bool kReplay>
void FlightRun(benchmark::State& state)
{
    Flight& f = SharedFlight(int(state.range(0)), int(state.range(1)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    // One pass untimed: a run of another benchmark may have switched the
    // buffers off and on, which has every tile uploaded again. The replay
    // takes the path's frames as they are now: the loaders may have
    // replaced textures since the last capture.
    for (int k = 0; k < Flight::kFrames; ++k) f.Frame(k);
    if (kReplay) f.Capture();
    const size_t uploads = CGlBuffers::UploadCount();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (kReplay) f.ReplayFrame(f.next);
        else f.Frame(f.next);
        f.next = (f.next + 1) % Flight::kFrames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ReportFlight(state, f, uploads, seconds);
}

// One iteration is one frame of the path (the next one each time).
void BM_LowFlight(benchmark::State& state) { FlightRun<false>(state); }
BENCHMARK(BM_LowFlight)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LowFlightRawReplay(benchmark::State& state) { FlightRun<true>(state); }
BENCHMARK(BM_LowFlightRawReplay)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The path's frames drawn by the viewer and by the replay in turn, frame k
// of each per iteration, each timed on its own (wall clock and the drawing
// thread's processor time): both see the same moments of a busy machine.
// Counters: the median frame of each (viewer_ms, replay_ms, viewer_cpu_ms,
// replay_cpu_ms), the ratios of the wall-clock medians (ratio) and of
// the processor-time medians (cpu_ratio); fps is the viewer's.
void BM_LowFlightBesideReplay(benchmark::State& state)
{
    Flight& f = SharedFlight(int(state.range(0)), int(state.range(1)));
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (int k = 0; k < Flight::kFrames; ++k) f.Frame(k);
    f.Capture();
    const size_t uploads = CGlBuffers::UploadCount();
    std::vector<double> viewer, replay, viewerCpu, replayCpu;
    auto timed = [&](std::vector<double>& wall, std::vector<double>& cpu, auto&& frame) {
        const double c0 = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        frame();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(ThreadCpuMs() - c0);
    };
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int k = f.next;
        timed(viewer, viewerCpu, [&] { f.Frame(k); });
        timed(replay, replayCpu, [&] { f.ReplayFrame(k); });
        f.next = (f.next + 1) % Flight::kFrames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double a = Median(viewer), b = Median(replay), ac = Median(viewerCpu), bc = Median(replayCpu);
    ReportFlight(state, f, uploads, seconds);
    state.counters["fps"] = a > 0 ? 1000.0 / a : 0.0;  // the viewer's, from its median frame
    state.counters["viewer_ms"] = a;
    state.counters["replay_ms"] = b;
    state.counters["viewer_cpu_ms"] = ac;
    state.counters["replay_cpu_ms"] = bc;
    state.counters["ratio"] = b > 0 ? a / b : 0.0;
    state.counters["cpu_ratio"] = bc > 0 ? ac / bc : 0.0;
}
BENCHMARK(BM_LowFlightBesideReplay)->Args({1024, 768})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
