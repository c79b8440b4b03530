/*
 * Looks up driver entry points by name and keeps them in a process-wide table of 16 atomic slots.
 * Init reads the extension string and hands it to InitFromString, which resets part of the table,
 * passes the string on to CGlBuffers and fills the slots whose extensions are named. The typed
 * getters cast a slot back to its function type and may return nullptr, so callers test the result
 * or IsAvailable first.
 */
#include "GlExtensions.h"

#include <atomic>
#include <cstring>

#include "GlBuffers.h"

namespace {

std::atomic<GlProc> g_slots[CGlExtensions::kSlotCount];

// A plain substring search, so "ARB_texture_compression" is found inside
// "GL_ARB_texture_compression".
bool Has(const char* extensions, const char* name) { return std::strstr(extensions, name) != nullptr; }

}  // namespace

void CGlExtensions::Clear()
{
    for (auto& slot : g_slots) slot.store(nullptr);
    CGlBuffers::Clear();
}

GlProc CGlExtensions::GetSlot(int slot)
{
    // Slots count from 1 and the array from 0: slot 12 lives in g_slots[11].
    if (slot < 1 || slot > kSlotCount) return nullptr;
    return g_slots[slot - 1].load(std::memory_order_acquire);
}

void CGlExtensions::SetSlot(int slot, GlProc proc)
{
    if (slot >= 1 && slot <= kSlotCount) g_slots[slot - 1].store(proc, std::memory_order_release);
}

BOOL CGlExtensions::Init()
{
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return InitFromString(extensions);
}

BOOL CGlExtensions::InitFromString(const char* extensions)
{
    // The multitexture slots keep their entries until the multitexture name
    // is found again.
    for (int slot = 1; slot <= kCompressedTexImage2D; ++slot) SetSlot(slot, nullptr);
    // Runs before the empty-string test, so CGlBuffers gets the string even when it is null.
    CGlBuffers::Init(extensions);
    if (!extensions || !*extensions) return FALSE;
    if (Has(extensions, "GL_EXT_texture_compression_s3tc") && Has(extensions, "ARB_texture_compression")) {
        SetSlot(kGetCompressedTexImage, GetGlProcAddress("glGetCompressedTexImageARB"));
        SetSlot(kCompressedTexImage2D, GetGlProcAddress("glCompressedTexImage2DARB"));
    }
    if (Has(extensions, "GL_ARB_multitexture")) {
        GlProc active = GetGlProcAddress("glActiveTextureARB");
        GlProc coord = GetGlProcAddress("glMultiTexCoord2fARB");
        GlProc client = GetGlProcAddress("glClientActiveTextureARB");
        // The three multitexture entries are kept together or not at all; one failed lookup
        // empties slots 14 to 16.
        if (!active || !coord || !client) active = coord = client = nullptr;
        SetSlot(kActiveTexture, active);
        SetSlot(kMultiTexCoord2f, coord);
        SetSlot(kClientActiveTexture, client);
    }
    return TRUE;
}

BOOL CGlExtensions::IsAvailable()
{
    for (int slot = kGetCompressedTexImage; slot <= kClientActiveTexture; ++slot)
        if (!GetSlot(slot)) return FALSE;
    return TRUE;
}

PFNGLGETCOMPRESSEDTEXIMAGEARBPROC CGlExtensions::GetCompressedTexImageARB()
{
    return reinterpret_cast<PFNGLGETCOMPRESSEDTEXIMAGEARBPROC>(GetSlot(kGetCompressedTexImage));
}

PFNGLACTIVETEXTUREARBPROC CGlExtensions::ActiveTextureARB()
{
    return reinterpret_cast<PFNGLACTIVETEXTUREARBPROC>(GetSlot(kActiveTexture));
}

PFNGLMULTITEXCOORD2FARBPROC CGlExtensions::MultiTexCoord2fARB()
{
    return reinterpret_cast<PFNGLMULTITEXCOORD2FARBPROC>(GetSlot(kMultiTexCoord2f));
}

PFNGLCLIENTACTIVETEXTUREARBPROC CGlExtensions::ClientActiveTextureARB()
{
    return reinterpret_cast<PFNGLCLIENTACTIVETEXTUREARBPROC>(GetSlot(kClientActiveTexture));
}

PFNGLCOMPRESSEDTEXIMAGE2DARBPROC CGlExtensions::CompressedTexImage2DARB()
{
    GlProc proc = GetSlot(kCompressedTexImage2D);
    // A failed lookup stores nullptr again, so the next call repeats it. A successful one fills
    // slot 13, which IsAvailable also checks.
    if (!proc) {
        proc = GetGlProcAddress("glCompressedTexImage2DARB");
        SetSlot(kCompressedTexImage2D, proc);
    }
    return reinterpret_cast<PFNGLCOMPRESSEDTEXIMAGE2DARBPROC>(proc);
}

CString GetGlVersion()
{
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return CString(version ? version : "");
}
