#include "Vectors.h"

#include <unistd.h>

#include "FileUtils.h"
#include "GraphicObjectList.h"
#include "PathResolve.h"

namespace {

std::string Native(const char* path) { return vortana::ResolvePath(path ? path : "").string(); }

}  // namespace

CVectorsElement::~CVectorsElement()
{
    for (CGraphicObjectList*& list : m_pLists) {
        delete list;
        list = nullptr;
    }
}

CVectors::~CVectors()
{
    Clear();
    m_name.Empty();
    m_path.Empty();
}

BOOL CVectors::Load(const char* theme, const char* path)
{
    m_name = theme ? theme : "";
    m_path = path ? path : "";
    m_type = 7;
    return FALSE;
}

void CVectors::Clear() { m_elements.clear(); }

BOOL CVectors::Remove()
{
    if (m_elements.empty()) return FALSE;
    Clear();
    return TRUE;
}

void CVectors::AddElement(CVectorsElement* element)
{
    if (element) m_elements.emplace_back(element);
}

BOOL CVectors::DrawElements(CVectors* vectors, float cameraX, float cameraY, float cameraZ, double angleA,
                            double angleB, double light, float parameter, CIdentify* identify)
{
    if (!vectors) return FALSE;
    BOOL drew = FALSE;
    for (const auto& element : vectors->m_elements) {
        const int level = element->m_tileLevel ? element->m_tileLevel() : -1;
        if (level < 0 || level > 2 || !element->m_pLists[level]) continue;
        if (element->m_pLists[level]->Draw(cameraX, cameraY, cameraZ, angleA, angleB, light, parameter, identify))
            drew = TRUE;
    }
    return drew;
}

double CVectors::GetTotalLength(CVectors* vectors, const CSceneExtents* ext)
{
    if (!vectors) return 0;
    double total = 0;
    for (const auto& element : vectors->m_elements)
        for (CGraphicObjectList* list : element->m_pLists)
            if (list) {
                total += list->GetLength(ext);
                break;
            }
    return total;
}

CString CVectors::GetThemeFile(const char* projectFolder, const char* themeName)
{
    CString s;
    s.Format("%s\\%s\\%s%s", projectFolder ? projectFolder : "", "Vectors", themeName ? themeName : "", ".vtm");
    return s;
}

CString CVectors::GetThemeFolder(const char* projectFolder, const char* themeName)
{
    CString s;
    s.Format("%s\\%s\\%s", projectFolder ? projectFolder : "", "Vectors", themeName ? themeName : "");
    return s;
}

BOOL CVectors::RemoveThemeFiles(const char* projectFolder, const char* themeName)
{
    if (!projectFolder || !*projectFolder || !themeName || !*themeName) return FALSE;
    ::unlink(Native(GetThemeFile(projectFolder, themeName)).c_str());
    const std::string folder = Native(GetThemeFolder(projectFolder, themeName));
    CStringArray files;
    ListFiles(folder.c_str(), "*.*", &files);
    for (const CString& f : files) ::unlink(f);
    ::rmdir(folder.c_str());
    return TRUE;
}
