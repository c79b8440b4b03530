/*
 * Holds a list of themes of one kind, keyed by capitalised name, with a show flag and an index for
 * each. ReadThemesInfo rebuilds the list from the files in a model's kind folder, while
 * ReadThemeInfo adds a single name without looking at the disk. Both set the type that RemoveTheme
 * later uses to choose the function that deletes the files. Those functions sit in one table
 * shared by all lists and guarded by a mutex; the lists themselves have no lock.
 */
#include "scene/ThemesInfo.h"

#include <cfloat>
#include <filesystem>
#include <mutex>

#include "FileUtils.h"
#include "PathResolve.h"
#include "themes/Buildings.h"
#include "themes/Labels.h"
#include "themes/OverlayVector.h"
#include "themes/Vectors.h"
#include "themes/Lights.h"
#include "themes/VrmlObjects.h"

namespace {

struct KindFolder {
    int type;
    const char* folder;
    const char* extension;
    int show;
};

// The last column is the show flag given to themes found on disk: overlay vectors start hidden,
// the others shown. Types 8 to 10 have no row, so ReadThemeInfo accepts them but RemoveTheme
// refuses them.
constexpr KindFolder kKindFolders[] = {
    {3, "Buildings", ".bdg", 1}, {4, "Labels", ".lbl", 1},      {5, "Lights", ".lht", 1},
    {6, "VrmlObjects", ".vrt", 1}, {7, "Vectors", ".vtm", 1}, {11, "OverlayVectors", ".olv", 0},
};

// Guards g_removeFiles, which is indexed by theme type, 0 to 11.
std::mutex g_removeMutex;
// Each kind with a theme class removes its files through it.
CThemesInfo::RemoveFilesFunction g_removeFiles[12] = {
    nullptr, nullptr, nullptr, &CBuildings::RemoveThemeFiles, &CLabels::RemoveThemeFiles, &CLights::RemoveThemeFiles,
    &CVrmlObjects::RemoveThemeFiles, &CVectors::RemoveThemeFiles, nullptr, nullptr, nullptr, &COverlayVector::RemoveTheme,
};

}  // namespace

CThemeInfoRecord::CThemeInfoRecord()
{
    // An inside-out box: the first point taken in by minimum and maximum sets both ends, so a
    // value of 5 gives 5 to 5. The lower start is -DBL_MAX because DBL_MIN is a tiny positive
    // number.
    for (int k = 0; k < 3; ++k) {
        m_min[k] = DBL_MAX;
        m_max[k] = -DBL_MAX;
    }
}

// Every lookup and insertion goes through here, which makes "Roads" and "ROADS" one theme. A null
// name becomes the empty key.
std::string CThemesInfo::Key(const char* name)
{
    CString s(name ? name : "");
    s.MakeUpper();
    return std::string(s);
}

// Null outputs are skipped, so RemoveTheme can pass three nulls just to test the type. On FALSE
// the outputs are left untouched.
BOOL CThemesInfo::GetKindFolder(int type, const char** folder, const char** extension, int* showWhenRead)
{
    for (const KindFolder& k : kKindFolders)
        if (k.type == type) {
            if (folder) *folder = k.folder;
            if (extension) *extension = k.extension;
            if (showWhenRead) *showWhenRead = k.show;
            return TRUE;
        }
    return FALSE;
}

BOOL CThemesInfo::RemoveAll()
{
    if (m_themes.empty()) return FALSE;
    m_themes.clear();
    return TRUE;
}

BOOL CThemesInfo::ReadThemesInfo(const char* modelFolder, int type)
{
    // The old list goes before the type is checked, so an unknown type leaves an empty list of
    // type 0.
    m_themes.clear();
    m_type = 0;
    const char* sub = nullptr;
    const char* extension = nullptr;
    int show = 0;
    if (!GetKindFolder(type, &sub, &extension, &show)) return FALSE;
    CString folder;
    folder.Format("%s\\%s", modelFolder ? modelFolder : "", sub);
    CString pattern;
    pattern.Format("*%s", extension);
    m_type = type;
    CStringArray files;
    // Folders written on Windows may name the kind folder in any case.
    ListFiles(vortana::ResolvePath(std::string(folder)).string().c_str(), pattern, &files);
    for (int i = 0; i < files.GetSize(); ++i) {
        // Backslashes are turned first because a POSIX path doesn't split at them, and the stem
        // would then keep the folders. Only the last extension is dropped: "a.b.vtm" gives "A.B".
        const std::string name = Key(std::filesystem::path(vortana::ToForwardSlashes(std::string(files[i])))
                                         .stem()
                                         .string()
                                         .c_str());
        if (m_themes.count(name)) continue;
        CThemeInfoRecord record;
        record.m_index = i;
        record.m_show = show;
        m_themes.emplace(name, std::move(record));
    }
    // "Roads.vtm" beside "ROADS.vtm" makes two files but one theme, hence FALSE, though the theme
    // is listed. A folder without matching files gives TRUE.
    return files.GetSize() == int(m_themes.size()) ? TRUE : FALSE;
}

BOOL CThemesInfo::ReadThemeInfo(const char* themeName, int type)
{
    const std::string key = Key(themeName);
    if (m_themes.count(key) || type < 3 || type > 11) return FALSE;
    // The type belongs to the whole list, so adding a theme of another kind changes how the
    // earlier ones are removed.
    m_type = type;
    CThemeInfoRecord record;
    record.m_index = int(m_themes.size());
    record.m_show = 1;
    m_themes.emplace(key, std::move(record));
    return TRUE;
}

// The pointer leads into the map: it outlives the adding of other themes but not the removal of
// this one.
const CThemeInfoRecord* CThemesInfo::Find(const char* themeName) const
{
    auto it = m_themes.find(Key(themeName));
    return it == m_themes.end() ? nullptr : &it->second;
}

BOOL CThemesInfo::Exists(const char* themeName) const { return Find(themeName) ? TRUE : FALSE; }

BOOL CThemesInfo::SetShow(const char* themeName, int show)
{
    auto it = m_themes.find(Key(themeName));
    if (it == m_themes.end()) return FALSE;
    it->second.m_show = show;
    return TRUE;
}

int CThemesInfo::GetShow(const char* themeName) const
{
    const CThemeInfoRecord* r = Find(themeName);
    // 0 stands for both hidden and absent; Exists tells them apart.
    return r ? r->m_show : 0;
}

BOOL CThemesInfo::SetThemeShow(const CStringArray& names)
{
    BOOL all = TRUE;
    // An absent name doesn't stop the loop; the names after it are still hidden.
    for (const CString& name : names)
        if (!SetShow(name, 0)) all = FALSE;
    return all;
}

BOOL CThemesInfo::GetShownNames(CStringArray& names) const
{
    names.RemoveAll();
    for (const auto& [name, record] : m_themes)
        if (record.m_show) names.Add(CString(name.c_str()));
    return names.GetSize() > 0 ? TRUE : FALSE;
}

BOOL CThemesInfo::GetHiddenNames(CStringArray& names) const
{
    names.RemoveAll();
    for (const auto& [name, record] : m_themes)
        if (!record.m_show) names.Add(CString(name.c_str()));
    return names.GetSize() > 0 ? TRUE : FALSE;
}

CString CThemesInfo::GetHiddenNamesText() const
{
    std::string text;
    for (const auto& [name, record] : m_themes) {
        if (record.m_show) continue;
        // The separator goes before each name but the first, so hidden ROADS and TOWNS give
        // "ROADS;TOWNS" with none at the end.
        if (!text.empty()) text += ';';
        text += name;
    }
    return CString(text.c_str());
}

CString CThemesInfo::GetThemeName(int index) const
{
    if (index < 0 || index >= int(m_themes.size())) return CString();
    // The map is sorted by name, not by index, so the records have to be searched.
    for (const auto& [name, record] : m_themes)
        if (record.m_index == index) return CString(name.c_str());
    return CString();
}

int CThemesInfo::GetThemeIndex(const char* themeName) const
{
    const CThemeInfoRecord* r = Find(themeName);
    return r ? r->m_index : -1;
}

void CThemesInfo::SetRemoveFilesFunction(int type, RemoveFilesFunction function)
{
    if (type < 0 || type >= 12) return;
    std::lock_guard<std::mutex> lock(g_removeMutex);
    g_removeFiles[type] = function;
}

BOOL CThemesInfo::RemoveTheme(const char* modelFolder, const char* themeName)
{
    if (m_themes.empty()) return FALSE;
    auto it = m_themes.find(Key(themeName));
    if (it == m_themes.end()) return FALSE;
    if (!GetKindFolder(m_type, nullptr, nullptr, nullptr)) return FALSE;
    RemoveFilesFunction remove = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_removeMutex);
        // Only the pointer is fetched under the lock. The removal runs outside it, so slow file
        // work doesn't hold up other lists and the function may itself call SetRemoveFilesFunction
        // without a deadlock.
        remove = g_removeFiles[m_type];
    }
    // Kinds whose theme class is not there yet keep their files.
    if (!remove || !remove(modelFolder, themeName)) return FALSE;
    // Reached only once the files are gone; after a failed removal the theme stays listed and can
    // be tried again.
    m_themes.erase(it);
    return TRUE;
}
