/*
 * Copies the enabled state of a fixed list of OpenGL capabilities into process-wide flags and
 * later writes it back. The list and the flags are parallel arrays, so index i means the same
 * capability in both. Save and Restore act on the context current at the call, and a second Save
 * overwrites the first.
 */
#include "GlEnableState.h"

#include <atomic>

namespace {

const GLenum kCapabilities[CGlEnableState::kCount] = {
    GL_AUTO_NORMAL, GL_BLEND, GL_COLOR_MATERIAL, GL_CULL_FACE, GL_DEPTH_TEST, GL_DITHER, GL_FOG,
    GL_LIGHT0, GL_LIGHT1, GL_LIGHT2, GL_LIGHT3, GL_LIGHT4, GL_LIGHT5, GL_LIGHT6, GL_LIGHT7,
    GL_LIGHTING, GL_LINE_SMOOTH, GL_LINE_STIPPLE, GL_LOGIC_OP,
    GL_MAP1_COLOR_4, GL_MAP1_INDEX, GL_MAP1_NORMAL,
    GL_MAP1_TEXTURE_COORD_1, GL_MAP1_TEXTURE_COORD_2, GL_MAP1_TEXTURE_COORD_3, GL_MAP1_TEXTURE_COORD_4,
    GL_MAP1_VERTEX_3, GL_MAP1_VERTEX_4,
    GL_MAP2_COLOR_4, GL_MAP2_INDEX, GL_MAP2_NORMAL,
    GL_MAP2_TEXTURE_COORD_1, GL_MAP2_TEXTURE_COORD_2, GL_MAP2_TEXTURE_COORD_3, GL_MAP2_TEXTURE_COORD_4,
    GL_MAP2_VERTEX_3, GL_MAP2_VERTEX_4,
    GL_NORMALIZE, GL_POINT_SMOOTH, GL_POLYGON_SMOOTH, GL_POLYGON_STIPPLE, GL_SCISSOR_TEST, GL_STENCIL_TEST,
    GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_GEN_Q, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T};

// Static storage starts these at 0, so a Restore with no Save before it disables the whole list.
std::atomic<int> g_flags[CGlEnableState::kCount];

}  // namespace

void CGlEnableState::Save()
{
    for (int i = 0; i < kCount; ++i) g_flags[i].store(glIsEnabled(kCapabilities[i]) ? 1 : 0);
}

void CGlEnableState::Restore()
{
    for (int i = 0; i < kCount; ++i) {
        if (g_flags[i].load()) glEnable(kCapabilities[i]);
        else glDisable(kCapabilities[i]);
    }
}

GLenum CGlEnableState::GetCapability(int i) { return i >= 0 && i < kCount ? kCapabilities[i] : 0; }

// An index outside 0 to 48 gives 0, the same answer as a disabled capability.
int CGlEnableState::GetFlag(int i) { return i >= 0 && i < kCount ? g_flags[i].load() : 0; }
