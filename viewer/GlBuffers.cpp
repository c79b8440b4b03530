/*
 * Keeps vertex and index data in OpenGL buffer objects and hands names back for deletion from
 * threads that hold no context. Init fills a table of entry points; CGlBufferPair uploads through
 * it on the first bind and reuses the names afterwards. Each name is remembered with its context
 * and with the generation of the table, and is bound or deleted only where both still match.
 * Releasing merely queues a name under a lock; DeleteReleased later frees those of the current
 * context. When a bind answers false, the caller draws from its own arrays.
 */
#include "GlBuffers.h"

#include <EGL/egl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "GlProc.h"

namespace {

struct Table {
    PFNGLBINDBUFFERARBPROC bind = nullptr;
    PFNGLGENBUFFERSARBPROC gen = nullptr;
    PFNGLDELETEBUFFERSARBPROC del = nullptr;
    PFNGLBUFFERDATAARBPROC data = nullptr;
};

// The table is filled while the drawing thread holds a context and read by
// the same thread; the flag lets a reader see it whole.
Table g_table;
std::atomic<bool> g_available{false};
// Bumped by every fill of the table: buffers of an earlier one are not
// named again (their context may be gone and its address reused).
std::atomic<unsigned> g_generation{1};

struct Released {
    GLuint name;
    const void* context;
    unsigned generation;
};
std::mutex g_releasedLock;
std::vector<Released> g_released;
// Mirrors the length of the queue so that DeleteReleased can leave without taking the lock. A
// value read too early only delays a deletion to a later call.
std::atomic<size_t> g_releasedCount{0};
std::atomic<size_t> g_liveCount{0};
std::atomic<size_t> g_uploadCount{0};

bool SwitchedOff()
{
    const char* v = std::getenv("VORTANA_VIEWER_VBO");
    return v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0);
}

// OpenGL 1.5 or later from a "major.minor ..." version text.
bool VersionAtLeast15(const char* version)
{
    // Only text starting with the numbers counts: "1.5.0" and "2.1" pass, "1.4" does not, and
    // "OpenGL ES 3.0" fails to parse, leaving the extension test to decide.
    int major = 0, minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

// Tries the core name first if allowed, then the ARB name. Both go into the same pointer type, so
// the callers need no second path.
template <typename T>
T Lookup(const char* core, const char* arb, bool useCore)
{
    GlProc p = useCore ? GetGlProcAddress(core) : nullptr;
    if (!p) p = GetGlProcAddress(arb);
    return reinterpret_cast<T>(p);
}

}  // namespace

void CGlBuffers::Init(const char* extensions)
{
    // Runs before any early return, so a repeated Init that finds nothing leaves buffer objects
    // off and the names of the earlier table outdated.
    Clear();
    if (SwitchedOff()) return;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const bool core = VersionAtLeast15(version);
    const bool arb = extensions && std::strstr(extensions, "GL_ARB_vertex_buffer_object");
    if (!core && !arb) return;
    Table t;
    t.bind = Lookup<PFNGLBINDBUFFERARBPROC>("glBindBuffer", "glBindBufferARB", core);
    t.gen = Lookup<PFNGLGENBUFFERSARBPROC>("glGenBuffers", "glGenBuffersARB", core);
    t.del = Lookup<PFNGLDELETEBUFFERSARBPROC>("glDeleteBuffers", "glDeleteBuffersARB", core);
    t.data = Lookup<PFNGLBUFFERDATAARBPROC>("glBufferData", "glBufferDataARB", core);
    // All four entry points or none: the table is filled locally and copied only when complete,
    // and the flag is raised after the copy so that a reader seeing it also sees the pointers.
    if (!t.bind || !t.gen || !t.del || !t.data) return;
    g_table = t;
    g_available.store(true, std::memory_order_release);
}

void CGlBuffers::Clear()
{
    // The flag falls before the pointers are emptied, the reverse of the order in Init.
    g_available.store(false, std::memory_order_release);
    g_table = Table{};
    g_generation.fetch_add(1);
    // What earlier tables left behind can no longer be deleted safely.
    std::lock_guard<std::mutex> lock(g_releasedLock);
    g_released.clear();
    g_releasedCount.store(0, std::memory_order_relaxed);
}

unsigned CGlBuffers::Generation() { return g_generation.load(); }

bool CGlBuffers::IsAvailable() { return g_available.load(std::memory_order_acquire); }

namespace {

thread_local bool t_inPass = false;
thread_local const void* t_passContext = nullptr;

}  // namespace

CGlBuffers::PassScope::PassScope() : m_outer(t_inPass), m_context(t_passContext)
{
    // Only the outermost scope asks for the context; nested ones keep its answer. Each destructor
    // puts back what its constructor found, so scopes must end in reverse order, as local
    // variables do.
    if (!m_outer) {
        t_passContext = CurrentContext();
        t_inPass = true;
    }
}

CGlBuffers::PassScope::~PassScope()
{
    t_inPass = m_outer;
    t_passContext = m_context;
}

const void* CGlBuffers::CurrentContext()
{
    // The cached answer is returned unchecked, so switching contexts inside a pass would make
    // buffers look usable where they are not.
    if (t_inPass) return t_passContext;
    const EGLContext c = eglGetCurrentContext();
    if (c != EGL_NO_CONTEXT) return c;
    // A window of another GL interface (Qt on GLX): its own context's
    // identity, looked up where the process has that interface loaded.
    using Current = void* (*)();
    static const auto glx = reinterpret_cast<Current>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    return glx ? glx() : nullptr;
}

void CGlBuffers::DeleteReleased()
{
    if (g_releasedCount.load(std::memory_order_relaxed) == 0 || !IsAvailable()) return;
    const void* context = CurrentContext();
    std::vector<GLuint> names;
    {
        std::lock_guard<std::mutex> lock(g_releasedLock);
        // Compacts the queue in place: matching names move to the local list, and the others slide
        // forward. kept cannot pass the entry being read, so nothing unread is overwritten.
        size_t kept = 0;
        for (const Released& r : g_released) {
            if (r.context == context && r.generation == Generation()) names.push_back(r.name);
            else g_released[kept++] = r;
        }
        g_released.resize(kept);
        g_releasedCount.store(kept, std::memory_order_relaxed);
    }
    // Deletion happens outside the lock, so a thread releasing a tile does not wait for the
    // driver.
    if (!names.empty()) g_table.del(static_cast<GLsizei>(names.size()), names.data());
}

size_t CGlBuffers::ReleasedCount() { return g_releasedCount.load(); }
size_t CGlBuffers::LiveCount() { return g_liveCount.load(); }
size_t CGlBuffers::UploadCount() { return g_uploadCount.load(); }

void CGlBuffers::BindArray(GLuint name) { g_table.bind(GL_ARRAY_BUFFER_ARB, name); }
void CGlBuffers::BindElements(GLuint name) { g_table.bind(GL_ELEMENT_ARRAY_BUFFER_ARB, name); }

void CGlBuffers::UnbindAll()
{
    if (!IsAvailable()) return;
    g_table.bind(GL_ARRAY_BUFFER_ARB, 0);
    g_table.bind(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}

GLuint CGlBuffers::Create(GLenum target, const void* data, size_t bytes)
{
    GLuint name = 0;
    g_table.gen(1, &name);
    if (name == 0) return 0;
    // Clears errors left by earlier calls; otherwise the check after the upload would blame this
    // buffer for them and throw it away.
    while (glGetError() != GL_NO_ERROR) {
    }
    g_table.bind(target, name);
    g_table.data(target, static_cast<GLsizeiptrARB>(bytes), data, GL_STATIC_DRAW_ARB);
    if (glGetError() != GL_NO_ERROR) {
        g_table.bind(target, 0);
        g_table.del(1, &name);
        return 0;
    }
    // Counted only after a successful upload. The new buffer is still bound to its target on
    // return, whereas a failure leaves 0 bound.
    g_liveCount.fetch_add(1);
    g_uploadCount.fetch_add(1, std::memory_order_relaxed);
    return name;
}

void CGlBuffers::Release(GLuint name, const void* context, unsigned generation)
{
    if (name == 0) return;
    // The live count falls even for an outdated name, which is then not queued: its table is gone
    // and the number may mean another buffer by now.
    g_liveCount.fetch_sub(1);
    if (generation != Generation()) return;
    std::lock_guard<std::mutex> lock(g_releasedLock);
    g_released.push_back({name, context, generation});
    g_releasedCount.store(g_released.size(), std::memory_order_relaxed);
}

bool CGlBufferPair::NeedsUpload() const
{
    // Does not compare contexts: a pair uploaded in another context answers false here, and Bind
    // then refuses it as well.
    return CGlBuffers::IsAvailable() && (m_vertex == 0 || m_generation != CGlBuffers::Generation());
}

bool CGlBufferPair::Bind(const void* vertices, size_t vertexBytes, const void* indices, size_t indexBytes)
{
    if (!Prepare(vertices, vertexBytes, indices, indexBytes)) return false;
    CGlBuffers::BindArray(m_vertex);
    // With no index buffer this binds 0, so the draw takes its indices from client memory.
    CGlBuffers::BindElements(m_index);
    return true;
}

bool CGlBufferPair::BindVertices(const void* vertices, size_t vertexBytes)
{
    if (!Prepare(vertices, vertexBytes, nullptr, 0)) return false;
    CGlBuffers::BindArray(m_vertex);
    return true;
}

bool CGlBufferPair::Prepare(const void* vertices, size_t vertexBytes, const void* indices, size_t indexBytes)
{
    if (!CGlBuffers::IsAvailable()) return false;
    // Must come before the context test: it sets m_vertex to 0, so an outdated pair is uploaded
    // again below instead of being refused for its old context.
    if (m_vertex != 0 && m_generation != CGlBuffers::Generation()) Release();
    const void* context = CGlBuffers::CurrentContext();
    if (m_vertex != 0 && m_context != context) {
        // Uploaded in another context: this one draws from client memory
        // rather than naming that context's buffers.
        return false;
    }
    if (m_vertex == 0) {
        if (!vertices || vertexBytes == 0) return false;
        // What this context's tiles gave back goes before more is made.
        CGlBuffers::DeleteReleased();
        // Set before the uploads because Release passes both on: if the index upload fails, the
        // vertex buffer is queued under the right context.
        m_context = context;
        m_generation = CGlBuffers::Generation();
        m_vertex = CGlBuffers::Create(GL_ARRAY_BUFFER_ARB, vertices, vertexBytes);
        // Indices are uploaded only together with the vertices. A pair first prepared without them
        // has no index buffer until Release and a new upload.
        if (m_vertex != 0 && indices && indexBytes > 0) {
            m_index = CGlBuffers::Create(GL_ELEMENT_ARRAY_BUFFER_ARB, indices, indexBytes);
            if (m_index == 0) Release();
        }
        // Catches both failures, since a failed index upload has also reset m_vertex. The vertex
        // buffer may still be bound then, and client pointers would be taken as offsets into it.
        if (m_vertex == 0) {
            CGlBuffers::UnbindAll();
            return false;
        }
    }
    return true;
}

void CGlBufferPair::Release()
{
    // Names of 0 are ignored, so releasing an empty pair, or the same one twice, does nothing.
    // With m_vertex back at 0, the next Bind uploads afresh.
    CGlBuffers::Release(m_vertex, m_context, m_generation);
    CGlBuffers::Release(m_index, m_context, m_generation);
    m_vertex = m_index = 0;
    m_context = nullptr;
}
