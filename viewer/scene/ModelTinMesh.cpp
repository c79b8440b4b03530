/*
 * Opens the mesh description of a model through the CTinMesh base and answers look-ups by grid key
 * from maps held here. Open and BeginCreate both go through OpenIni first. Close is Reset, which
 * empties the maps and closes the base but leaves the registered pyramids alone; those go only
 * through UnLoadAllPyramids.
 */
#include "scene/ModelTinMesh.h"

#include "GlHeaders.h"
#include "TexturePiramid.h"
#include "Trace.h"

CModelTinMesh::CModelTinMesh()
{
    m_pyramids.reserve(6017);
    Reset();
}

CModelTinMesh::~CModelTinMesh()
{
    // Names are only deleted where a context made them; none is made here
    // without one being current.
    for (uint32_t& name : m_textures) {
        if (name != 0xFFFFFFFFu) {
            GLuint n = name;
            glDeleteTextures(1, &n);
            name = 0xFFFFFFFFu;
        }
    }
    Reset();
}

void CModelTinMesh::Reset()
{
    m_busy[0].store(0);
    m_busy[1].store(0);
    m_blobSize = 0.0;
    m_ini.Open("");
    m_elements.clear();
    m_ts3.clear();
    m_ts4.clear();
    m_currentElement = -1;
    TinClose();
}

BOOL CModelTinMesh::OpenIni(const char* folder, const char* name)
{
    if (!folder || !name || !*name) return FALSE;
    CString path;
    path.Format("%s\\%s%s", folder, name, ".T3D");
    return m_ini.Open(path) ? TRUE : FALSE;
}

BOOL CModelTinMesh::BeginCreate(const char* folder, const char* name, double elementSize, double tolerance)
{
    // The description need not exist yet: the builder makes it.
    OpenIni(folder, name);
    // OpenIni's answer is ignored above, so its argument test is repeated before the path is
    // formatted.
    if (!folder || !name || !*name) return FALSE;
    CString path;
    path.Format("%s\\%s%s", folder, name, ".T3D");
    return TinBeginCreate(path, elementSize, tolerance);
}

BOOL CModelTinMesh::Open(const char* folder, const char* name, int option)
{
    if (!OpenIni(folder, name)) {
        TraceError(0, "ModelTinMesh", "Open(...)", 0);
        return FALSE;
    }
    return TinOpen(m_ini, option, &m_blobSize);
}

BOOL CModelTinMesh::Close()
{
    Reset();
    return TRUE;
}

CModelTinElement* CModelTinMesh::LookupElement(uint32_t key) const
{
    auto it = m_elements.find(key);
    return it == m_elements.end() ? nullptr : it->second.get();
}

int CModelTinMesh::LookupLevelElement(int level, uint32_t key) const
{
    // A stored 0 and a missing key give the same answer, so callers cannot tell them apart.
    const std::map<uint32_t, int>* map = level == 3 ? &m_ts3 : level == 4 ? &m_ts4 : nullptr;
    if (!map) return 0;
    auto it = map->find(key);
    return it == map->end() ? 0 : it->second;
}

BOOL CModelTinMesh::GetElementValues(CArray<CModelTinElement*>& values) const
{
    // Emptied first, so FALSE comes with an empty array. The pointers stay owned by m_elements and
    // dangle after Reset; their order is that of the hash map.
    values.RemoveAll();
    values.vec().reserve(m_elements.size());
    for (const auto& [key, record] : m_elements)
        if (record) values.Add(record.get());
    values.vec().shrink_to_fit();
    return values.GetSize() > 0 ? TRUE : FALSE;
}

BOOL CModelTinMesh::levelValues(const std::map<uint32_t, int>& map, CArray<int>& values)
{
    // Tested before the array is touched: on FALSE the caller keeps its old contents. Otherwise
    // the values come in ascending key order.
    if (map.empty()) return FALSE;
    values.RemoveAll();
    for (const auto& [key, value] : map) values.Add(value);
    return TRUE;
}

void CModelTinMesh::RegisterPyramid(CListTexturePiramid* pyramid)
{
    // The set keeps a pyramid registered twice only once. The pointer is borrowed and must outlive
    // the UnLoadAllPyramids call that uses it.
    if (pyramid) m_pyramids.insert(pyramid);
}

BOOL CModelTinMesh::UnLoadAllPyramids()
{
    if (m_pyramids.empty()) return FALSE;
    for (CListTexturePiramid* pyramid : m_pyramids) pyramid->UnLoadFromOpenGl();
    m_pyramids.clear();
    return TRUE;
}

int CModelTinMesh::FindElementsInBox(CDWordArray&, double, double, double, double) const { return 0; }
