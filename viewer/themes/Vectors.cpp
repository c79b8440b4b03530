/*
 * Loads, draws, measures and deletes drape themes made of terrain elements. Load groups the level
 * files of a theme's folder by name, reads each into a list and joins the lists' extents into the
 * element's box. DrawElements then asks each element for a level, which comes from its terrain
 * tile or from the camera's distance to that box, and draws that one list. Elements own their
 * lists, and the container owns the elements.
 */
#include "Vectors.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "FileUtils.h"
#include "GraphicObjectList.h"
#include "PathResolve.h"
#include "SceneExtents.h"

namespace {

std::string Native(const char* path) { return vortana::ResolvePath(path ? path : "").string(); }

// The level of a drape file by its extension, -1 for any other file.
int LevelOfExtension(std::string ext)
{
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".vec") return 0;
    if (ext == ".ve1") return 1;
    if (ext == ".ve2") return 2;
    return -1;
}

// Drapes lie on the very triangles of the ground: pulled towards the eye by
// this much, their fills are never hidden by the terrain they were cut from.
constexpr double kDrapePolygonOffset = 2.0;

}  // namespace

int CVectorsElement::LevelFor(float x, float y, float z) const
{
    // The tile's answer is returned as it is, -1 included, without a search for another level;
    // DrawElements skips the element when that level has no list.
    if (m_tileLevel) return m_tileLevel();
    int wanted = 0;
    if (m_hasBox) {
        // Distance from the camera to the box, against the box's own size:
        // full detail close by, the coarser levels farther away.
        const float dx = std::max({m_box[0] - x, 0.0f, x - m_box[3]});
        const float dy = std::max({m_box[1] - y, 0.0f, y - m_box[4]});
        const float dz = std::max({m_box[2] - z, 0.0f, z - m_box[5]});
        // Only the ground size counts, not the height; the tiny minimum keeps a box without area
        // from having size 0.
        const float size = std::max({m_box[3] - m_box[0], m_box[4] - m_box[1], 1e-9f});
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // For a box of size 0.1, level 0 serves up to a distance of 0.3, level 1 up to 1.0 and
        // level 2 beyond.
        wanted = d <= 3 * size ? 0 : d <= 10 * size ? 1 : 2;
    }
    // Searches outwards from the wanted level, the finer neighbour first: with level 1 wanted and
    // only 0 and 2 present, 0 is taken.
    for (int step = 0; step < 3; ++step)
        for (int level : {wanted - step, wanted + step})
            if (level >= 0 && level <= 2 && m_pLists[level]) return level;
    return -1;
}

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

BOOL CVectors::Load(const char* theme, const char* path, const CSceneExtents* ext)
{
    m_name = theme ? theme : "";
    m_path = path ? path : "";
    // Names and type are set before the checks, so they hold even when the load returns FALSE.
    m_type = 7;
    if (!ext || m_path.IsEmpty()) return FALSE;
    const std::string themeFile = Native(m_path);
    // The theme file only has to exist here; its content is not read, just its name leads to the
    // folder.
    if (!FileExists(themeFile.c_str())) return FALSE;
    std::filesystem::path folder(themeFile);
    folder.replace_extension();
    // The folder may be stored in another case than the theme file names it.
    folder = vortana::ResolvePath(folder.string());
    if (!FolderExists(folder.string().c_str())) return FALSE;

    // Level files grouped by element: El_3_4.vec, El_3_4.ve1 and El_3_4.ve2
    // are the three levels of one element.
    std::map<std::string, std::array<std::string, 3>> elements;
    CStringArray files;
    ListFiles(folder.string().c_str(), "*.*", &files);
    for (const CString& f : files) {
        const std::filesystem::path file(std::string(f.c_str()));
        const int level = LevelOfExtension(file.extension().string());
        if (level < 0) continue;
        elements[file.stem().string()][size_t(level)] = file.string();
    }
    for (const auto& [stem, paths] : elements) {
        auto element = std::make_unique<CVectorsElement>();
        // The box starts inverted, so the first valid extents replace it whole. If no list has
        // any, it stays inverted, the element gets no box and LevelFor starts from level 0.
        double box[6] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
        bool any = false;
        for (int level = 0; level < 3; ++level) {
            if (paths[size_t(level)].empty()) continue;
            auto list = std::make_unique<CGraphicObjectList>();
            // A level that cannot be read stays empty and the element lives on with the others,
            // which LevelFor can fall back to.
            if (!list->Load(nullptr, paths[size_t(level)].c_str(), ext, nullptr, nullptr, kDrapePolygonOffset)) continue;
            double b[6];
            if (list->GetExtents(ext, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) && b[0] <= b[3])
                for (int k = 0; k < 3; ++k) {
                    box[k] = std::min(box[k], b[k]);
                    box[k + 3] = std::max(box[k + 3], b[k + 3]);
                }
            element->m_pLists[level] = list.release();
            any = true;
        }
        if (!any) continue;
        if (box[0] <= box[3]) {
            // World units to scene units, as the lists hold their vertices.
            const double l = ext->m_largestSize > 0 ? ext->m_largestSize : 1.0;
            const double c[3] = {ext->m_centreX, ext->m_centreY, ext->m_centreZ};
            // With a centre of 1000 and a largest size of 500, a world x of 1250 becomes 0.5.
            for (int k = 0; k < 6; ++k) element->m_box[k] = float((box[k] - c[k % 3]) / l);
            element->m_hasBox = true;
        }
        m_elements.push_back(std::move(element));
    }
    return m_elements.empty() ? FALSE : TRUE;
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
        const int level = element->LevelFor(cameraX, cameraY, cameraZ);
        // The level may come from a tile's function, so its range is checked before it is used as
        // an index.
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
                // The levels show the same element, so adding them all would count its length up
                // to three times.
                break;
            }
    return total;
}

CString CVectors::GetThemeFile(const char* projectFolder, const char* themeName)
{
    // The path is built with backslashes, as "P\Vectors\Roads.vtm"; RemoveThemeFiles passes it
    // through Native before handing it to the system.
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
    // An empty theme name would make the folder "Vectors" itself, and the loop below would then
    // delete files that belong to no single theme.
    if (!projectFolder || !*projectFolder || !themeName || !*themeName) return FALSE;
    ::unlink(Native(GetThemeFile(projectFolder, themeName)).c_str());
    const std::string folder = Native(GetThemeFolder(projectFolder, themeName));
    CStringArray files;
    ListFiles(folder.c_str(), "*.*", &files);
    // The files go first because rmdir removes only an empty folder.
    for (const CString& f : files) ::unlink(f);
    ::rmdir(folder.c_str());
    return TRUE;
}
