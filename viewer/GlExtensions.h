// The process-wide table of the OpenGL entry points the viewer needs beyond
// OpenGL 1.1 (S3TC compressed textures, ARB multitexturing), filled from the
// driver's extension string while a context is current.
#pragma once

#include "GlHeaders.h"
#include "GlProc.h"
#include "CString.h"

class CGlExtensions {
public:
    enum Slot {
        kGetCompressedTexImage = 12,
        kCompressedTexImage2D = 13,
        kActiveTexture = 14,
        kMultiTexCoord2f = 15,
        kClientActiveTexture = 16,
        kSlotCount = 16
    };

    // Reads GL_EXTENSIONS of the current context; FALSE when it is missing
    // or empty.
    static BOOL Init();
    // The same from a given extension string (a driver's answer), with the
    // entry points looked up through GetGlProcAddress.
    static BOOL InitFromString(const char* extensions);
    // TRUE when slots 12 to 16 are all set.
    static BOOL IsAvailable();
    // Empties every slot (the state at start-up).
    static void Clear();

    // Slot 1..16; nullptr when empty or outside.
    static GlProc GetSlot(int slot);
    static void SetSlot(int slot, GlProc proc);

    static PFNGLGETCOMPRESSEDTEXIMAGEARBPROC GetCompressedTexImageARB();
    static PFNGLACTIVETEXTUREARBPROC ActiveTextureARB();
    static PFNGLMULTITEXCOORD2FARBPROC MultiTexCoord2fARB();
    static PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTextureARB();
    // The compressed upload: the table's slot, else asked once from the
    // context's lookup and kept in the slot; nullptr when the driver has none.
    static PFNGLCOMPRESSEDTEXIMAGE2DARBPROC CompressedTexImage2DARB();
};

// The GL_VERSION text of the current context ("" when none).
CString GetGlVersion();
