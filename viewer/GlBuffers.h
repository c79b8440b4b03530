// Vertex and index arrays kept by the driver (buffer objects), so that a
// tile's geometry crosses to OpenGL once per tile and level instead of with
// every draw. The entry points are those of OpenGL 1.5 when the context
// offers them, else of GL_ARB_vertex_buffer_object; without either (or with
// VORTANA_VIEWER_VBO=0 in the environment when the table is filled) every
// draw keeps the client arrays, which give the same pictures.
//
// A buffer belongs to the context current when it was uploaded: it is only
// bound again while that context is current (another context draws from the
// client arrays), and a released buffer is deleted by the next upload made
// in its own context or by the next frame's DeleteReleased there, so a
// loader thread may drop a tile without holding any context.
#pragma once

#include <cstddef>

#include "GlHeaders.h"

class CGlBuffers {
public:
    // Fills the entry points from the current context's version and
    // extension string (called by CGlExtensions::InitFromString). The
    // environment switch is read here.
    static void Init(const char* extensions);
    // No buffer objects (the state at start-up).
    static void Clear();
    // TRUE when draws go through buffer objects.
    static bool IsAvailable();

    // The identity of the current context, EGL or GLX (nullptr when none
    // is known).
    static const void* CurrentContext();

    // While one lives on a thread, CurrentContext answers there with the
    // context current when it was made, without asking EGL (a question
    // that costs a system call): for a pass of many draws that keeps one
    // context current throughout. Passes may nest.
    class PassScope {
    public:
        PassScope();
        ~PassScope();
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;

    private:
        bool m_outer;
        const void* m_context;
    };
    // Deletes the released buffers of the current context. Cheap when none
    // is waiting.
    static void DeleteReleased();
    // Buffers released and not yet deleted (all contexts).
    static size_t ReleasedCount();
    // Buffers alive (uploaded, not released), all contexts.
    static size_t LiveCount();
    // Buffers made since the start of the process.
    static size_t UploadCount();

    // Entry points (valid while IsAvailable()).
    static void BindArray(GLuint name);
    static void BindElements(GLuint name);
    // Back to client memory for both targets.
    static void UnbindAll();

    // For the buffer pairs below.
    static GLuint Create(GLenum target, const void* data, size_t bytes);
    static void Release(GLuint name, const void* context, unsigned generation);
    static unsigned Generation();
};

// The vertex buffer and the optional index buffer of one tile.
class CGlBufferPair {
public:
    CGlBufferPair() = default;
    ~CGlBufferPair() { Release(); }
    CGlBufferPair(const CGlBufferPair&) = delete;
    CGlBufferPair& operator=(const CGlBufferPair&) = delete;

    // Binds the pair for a draw, uploading the arrays first when the pair
    // holds nothing for the current context; FALSE (client memory bound)
    // when buffer objects are off or the upload fails: the caller then
    // draws from the arrays themselves. The arrays are only read when the
    // pair uploads (they may be null otherwise). indexBytes 0: no index buffer (the
    // indices stay in client memory).
    bool Bind(const void* vertices, size_t vertexBytes, const void* indices, size_t indexBytes);
    // The same for the vertex buffer alone: the element binding is left as
    // it is (for a caller that binds a shared index buffer itself).
    bool BindVertices(const void* vertices, size_t vertexBytes);
    // TRUE when the next Bind would upload (the arrays must be handed).
    bool NeedsUpload() const;
    // Drops the buffers (deleted later by their context): the arrays
    // changed or the tile is gone. Any thread.
    void Release();
    bool IsUploaded() const { return m_vertex != 0; }
    bool HasIndexBuffer() const { return m_index != 0; }

private:
    // Uploads when needed; FALSE when the pair cannot be bound here.
    bool Prepare(const void* vertices, size_t vertexBytes, const void* indices, size_t indexBytes);

    GLuint m_vertex = 0;
    GLuint m_index = 0;
    const void* m_context = nullptr;
    unsigned m_generation = 0;
};
