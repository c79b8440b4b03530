/*
 * Loads a project's view mode from its file, keeps the viewport and load state, and hands drawing
 * to a hook.
 */
#include "SceneStandIn.h"

#include <stdexcept>

#include "GlHeaders.h"
#include "MemoryIniFile.h"

bool CScene::ProjectLoad(const char* path)
{
    CMemoryIniFile ini;
    // A failed load returns before any member changes, so the earlier path, view mode and load
    // state stay.
    if (!path || !*path || !ini.Load(path)) return false;
    int mode = FLY;
    if (ini.ReadInt("PROJECT", "ViewMode", mode)) m_viewMode = mode;
    else m_viewMode = FLY;
    m_path = path;
    m_loadState = 2;
    return true;
}

void CScene::ProjectUnload()
{
    if (m_unloadThrows) throw std::runtime_error("unload failed");
    m_path = CString();
}

void CScene::SetViewport(int x, int y, int width, int height)
{
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
    glViewport(x, y, width, height);
}

void CScene::Draw(double /*zenithAngle*/)
{
    if (m_drawHook) m_drawHook();
}
