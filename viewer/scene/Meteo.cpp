/*
 * Loads a project's weather from an INI file into process-wide lists and draws it with
 * fixed-function OpenGL. LoadMeteo empties the lists, then adds each section that reads completely
 * and skips the others. DrawMeteo sorts clouds and flashes together by distance, then draws rain
 * and snow over them, placing each item as a quad through Local and DrawBillboard. Drawing also
 * moves the animation on: drops fall and flash counters advance once per DrawMeteo call, so speeds
 * and waits are measured in frames, not in seconds.
 */
#include "scene/Meteo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <set>
#include <vector>

#include "Clock.h"
#include "GlHeaders.h"
#include "IniFile.h"
#include "PathResolve.h"
#include "SceneExtents.h"

namespace {

constexpr double kDegree = M_PI / 180.0;

// The numbers n below `count` of the sections PREFIXn the file holds (names
// come upper-cased), in order: the loops visit what is present, so a count
// of a hundred million, or one section numbered near it, costs no more than
// the sections themselves.
std::vector<long> SectionNumbers(const CStringArray& names, const char* prefix, long count)
{
    // With prefix "CLOUD" and count 3, the names CLOUD0, CLOUD2, CLOUD7 and CLOUDX give 0 and 2: 7
    // is not below the count and X is no digit. The set sorts the numbers and keeps each once.
    const size_t length = std::strlen(prefix);
    std::set<long> present;
    for (const CString& name : names) {
        const char* text = name.c_str();
        // The digit test comes before strtol, which would also accept leading blanks or a sign.
        if (std::strncmp(text, prefix, length) != 0 || !std::isdigit(static_cast<unsigned char>(text[length]))) continue;
        char* rest = nullptr;
        errno = 0;
        const long n = std::strtol(text + length, &rest, 10);
        // The number must reach the end of the name, and errno shows a value too large for a long.
        if (*rest == '\0' && errno == 0 && n >= 0 && n < count) present.insert(n);
    }
    return std::vector<long>(present.begin(), present.end());
}

// Stops at the first missing coordinate and may leave c partly filled, so callers discard the
// object when this returns false.
bool ReadCentre(const CIniFile& ini, const char* s, double c[3])
{
    return ini.ReadDouble(s, "CenterX", c[0]) && ini.ReadDouble(s, "CenterY", c[1]) &&
           ini.ReadDouble(s, "CenterZ", c[2]);
}

// Texture paths are written on Windows: separators, drives and letter case
// go through the path layer.
void LoadTexture(CTexture& texture, const CString& path, int kind)
{
    // Only a file can be a picture: a device or a pipe named here is not read.
    const std::filesystem::path resolved = vortana::ResolvePath(path.c_str());
    // With an error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(resolved, ec)) return;
    texture.Load(resolved.string().c_str(), 3, kind, 0, 0, 0, 0);
}

// Enables texturing with the object's texture, or leaves the object
// untextured when its picture did not load.
void UseTexture(CTexture& texture)
{
    if (texture.GetTextureName() > 0) {
        glEnable(GL_TEXTURE_2D);
        texture.Bind(GL_MODULATE);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

// Returns null when a key is missing or the drop count does not fit the remaining budget; a
// refused area takes nothing from it. With 1000000 left, an area of 600000 leaves 400000, the next
// of 500000 is skipped, and one of 300000 after it still fits.
template <typename Area>
std::unique_ptr<Area> ReadArea(const CIniFile& ini, const char* s, int kind, long* dropsLeft)
{
    auto area = std::make_unique<Area>();
    CString texture;
    int drops = 0;
    if (!ReadCentre(ini, s, area->m_Center) || !ini.ReadDouble(s, "DimX", area->m_DimX) ||
        !ini.ReadDouble(s, "DimY", area->m_DimY) || !ini.ReadString(s, "Texture", texture) ||
        !ini.ReadInt(s, "DropNumber", drops) || !ini.ReadDouble(s, "DropDimX", area->m_DropDimX) ||
        !ini.ReadDouble(s, "DropDimZ", area->m_DropDimZ) || !ini.ReadDouble(s, "Speed", area->m_Speed))
        return nullptr;
    // The bound holds for all areas together: a thousand areas of the most
    // drops each would take gigabytes.
    if (drops < 0 || drops > *dropsLeft) return nullptr;
    *dropsLeft -= drops;
    LoadTexture(area->m_Texture, texture, kind);
    area->m_Drops.resize(size_t(drops));
    const double* c = area->m_Center;
    for (auto& d : area->m_Drops) {
        // DimX and DimY reach to either side of the centre, so the area is twice as wide as each.
        // The centre's height is the top; the first heights run from 0 up to it, so the fall is
        // under way on the first frame.
        d[0] = RandomBetween(c[0] - area->m_DimX, c[0] + area->m_DimX);
        d[1] = RandomBetween(c[1] - area->m_DimY, c[1] + area->m_DimY);
        d[2] = RandomBetween(0, c[2]);
    }
    return area;
}

// The subtraction is done in double before narrowing to float, which keeps small offsets between
// large world coordinates. For p = 500010, origin = 500000 and scale = 100 the result is 0.1.
void Local(const double p[3], const double origin[3], double scale, float out[3])
{
    for (int k = 0; k < 3; ++k) out[k] = float((p[k] - origin[k]) / scale);
}

// The square root is left out because the distances are only compared with each other.
double SquaredDistance(const double a[3], const double b[3])
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

CMeteoLists& MeteoLists()
{
    // Built on the first call; loading, freeing and drawing all work on this one object through
    // the reference.
    static CMeteoLists lists;
    return lists;
}

double RandomBetween(double a, double b)
{
    // A generator value of 0 gives a, and kRand15Max gives b.
    return a + Rand15() * (b - a) / kRand15Max;
}

void FreeMeteo()
{
    CMeteoLists& l = MeteoLists();
    l.clouds.clear();
    l.rains.clear();
    l.snows.clear();
    l.flashes.clear();
}

void LoadMeteo(const char* projectFolder)
{
    // Emptying comes first, so every early return below leaves the project without weather rather
    // than with the previous one's.
    FreeMeteo();
    if (!projectFolder) return;
    const std::filesystem::path path = vortana::ResolvePath(std::string(projectFolder) + "/Environment/Meteo.txt");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;
    CIniFile ini;
    if (!ini.Open(path.c_str())) return;
    // The counts start at 0, and SectionNumbers returns nothing for a count of 0.
    int clouds = 0, rains = 0, snows = 0, flashes = 0;
    ini.ReadInt("METEO", "CloudNumber", clouds);
    ini.ReadInt("METEO", "RainNumber", rains);
    ini.ReadInt("METEO", "SnowNumber", snows);
    ini.ReadInt("METEO", "LighteningNumber", flashes);
    CStringArray names;
    ini.GetSectionNames(names);
    const std::vector<long> cloudSections = SectionNumbers(names, "CLOUD", clouds);
    const std::vector<long> rainSections = SectionNumbers(names, "RAIN", rains);
    const std::vector<long> snowSections = SectionNumbers(names, "SNOW", snows);
    const std::vector<long> flashSections = SectionNumbers(names, "LIGHTENING", flashes);
    CMeteoLists& l = MeteoLists();
    CString section, texture;
    // One budget runs through both area loops; rain is read first, so snow gets what rain has
    // left.
    long dropsLeft = kMaxMeteoDrops;
    for (const long i : cloudSections) {
        section.Format("CLOUD%ld", i);
        auto cloud = std::make_unique<CMeteoCloud>();
        if (!ReadCentre(ini, section, cloud->m_Center) || !ini.ReadDouble(section, "DimX", cloud->m_DimX) ||
            !ini.ReadDouble(section, "DimZ", cloud->m_DimZ) || !ini.ReadString(section, "Texture", texture))
            continue;
        LoadTexture(cloud->m_Texture, texture, 0);
        l.clouds.push_back(std::move(cloud));
    }
    for (const long i : rainSections) {
        section.Format("RAIN%ld", i);
        if (auto rain = ReadArea<CMeteoRain>(ini, section, 0, &dropsLeft)) l.rains.push_back(std::move(rain));
    }
    for (const long i : snowSections) {
        section.Format("SNOW%ld", i);
        if (auto snow = ReadArea<CMeteoSnow>(ini, section, 2, &dropsLeft)) l.snows.push_back(std::move(snow));
    }
    for (const long i : flashSections) {
        section.Format("LIGHTENING%ld", i);
        auto flash = std::make_unique<CMeteoLightening>();
        CString textures[5];
        int wait = 0;
        bool all = ReadCentre(ini, section, flash->m_Center) && ini.ReadDouble(section, "DimX", flash->m_DimX) &&
                   ini.ReadDouble(section, "DimZ", flash->m_DimZ) && ini.ReadInt(section, "FrameToWait", wait);
        // All five names are read before any picture is loaded, so an incomplete section costs no
        // loading.
        for (int k = 0; all && k < 5; ++k) {
            CString key;
            key.Format("Texture%d", k);
            all = ini.ReadString(section, key, textures[k]);
        }
        if (!all) continue;
        for (int k = 0; k < 5; ++k) LoadTexture(flash->m_Textures[k], textures[k], 0);
        flash->m_nFrameToWait = wait;
        flash->m_nFrame = 0;
        l.flashes.push_back(std::move(flash));
    }
}

void DrawBillboard(const float p[3], float w, float h, float a)
{
    // The matrix is read anew for each quad, so the call must come after the view is set and
    // outside any glBegin/glEnd pair.
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // These are half extents. With m[0] = 1, m[2] = 0, w = 4, h = 2 and no tilt, the corners lie
    // at x ± 2 and z ± 1 around the centre. A tilt shifts the upper edge along x by ux and the
    // lower edge by the opposite amount.
    const float rx = m[0] * w / 2, ry = m[2] * w / 2;
    const float ux = float(-std::sin(a * kDegree)) * h / 2, uz = float(std::cos(a * kDegree)) * h / 2;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(p[0] - rx - ux, p[1] - ry, p[2] - uz);
    glTexCoord2f(0, 1);
    glVertex3f(p[0] - rx + ux, p[1] - ry, p[2] + uz);
    glTexCoord2f(1, 1);
    glVertex3f(p[0] + rx + ux, p[1] + ry, p[2] + uz);
    glTexCoord2f(1, 0);
    glVertex3f(p[0] + rx - ux, p[1] + ry, p[2] - uz);
    glEnd();
}

void CMeteoRain::Fall(double scale, const double origin[3], double tilt)
{
    const double* c = m_Center;
    for (auto& d : m_Drops) {
        // The ground test precedes the move, so a drop that passes 0 is drawn there once and
        // restarts on the next frame. With a top of 100 and a speed of 30, a drop at 20 is drawn
        // at -10, then restarts between 66 and 100 and is drawn between 36 and 70.
        if (d[2] <= 0) {
            d[0] = RandomBetween(c[0] - m_DimX, c[0] + m_DimX);
            d[1] = RandomBetween(c[1] - m_DimY, c[1] + m_DimY);
            d[2] = RandomBetween(0.66 * c[2], c[2]);
        }
        d[2] -= m_Speed;
        float p[3];
        Local(d.data(), origin, scale, p);
        DrawBillboard(p, float(m_DropDimX / scale), float(m_DropDimZ / scale), float(tilt));
    }
}

void CMeteoSnow::Draw(double scale, const double origin[3])
{
    UseTexture(m_Texture);
    glDisable(GL_FOG);
    glEnable(GL_BLEND);
    // This blend brightens without exceeding 1: a flake of 0.5 over a background of 0.8 gives 0.5
    // * 0.2 + 0.8 = 0.9. The alpha test drops texels whose alpha is 0.
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_NOTEQUAL, 0);
    Fall(scale, origin, 5);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
}

BOOL DrawMeteo(const CSceneExtents& frame, double L, const double camera[3])
{
    CMeteoLists& l = MeteoLists();
    if (l.clouds.empty() && l.rains.empty() && l.snows.empty() && l.flashes.empty()) return 0;
    const double origin[3] = {frame.m_centreX, frame.m_centreY, frame.m_centreZ};
    // Local divides by the scale, so an empty extent falls back to 1.
    const double scale = frame.m_largestSize > 0 ? frame.m_largestSize : 1.0;
    glColor4f(float(L), float(L), float(L), 1);

    struct Item {
        size_t index;
        bool cloud;
        double distance;
    };
    // Clouds and flashes share one list because both are blended and must be ordered against each
    // other. The sort is stable, so at equal distance clouds stay ahead of flashes, and each kind
    // keeps its list order.
    std::vector<Item> items;
    for (size_t k = 0; k < l.clouds.size(); ++k) {
        l.clouds[k]->m_dSquaredDistance = SquaredDistance(l.clouds[k]->m_Center, camera);
        items.push_back({k, true, l.clouds[k]->m_dSquaredDistance});
    }
    for (size_t k = 0; k < l.flashes.size(); ++k) {
        l.flashes[k]->m_dSquaredDistance = SquaredDistance(l.flashes[k]->m_Center, camera);
        items.push_back({k, false, l.flashes[k]->m_dSquaredDistance});
    }
    // The farther first, so the nearer blend over them.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.distance > b.distance; });
    // The root keeps the weather more visible in dim light: a light of 0.25 gives an alpha of 0.5.
    const float alpha = float(std::sqrt(L));
    for (const Item& item : items) {
        float p[3];
        if (item.cloud) {
            CMeteoCloud& c = *l.clouds[item.index];
            glColor4f(1, 1, 1, alpha);
            UseTexture(c.m_Texture);
            glDisable(GL_FOG);
            glEnable(GL_BLEND);
            // With this pair a black texel leaves the background unchanged, while a white one at
            // full alpha replaces it.
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR);
            Local(c.m_Center, origin, scale, p);
            DrawBillboard(p, float(c.m_DimX / scale), float(c.m_DimZ / scale), 5);
            glDisable(GL_BLEND);
            continue;
        }
        CMeteoLightening& f = *l.flashes[item.index];
        glColor4f(1, 1, 1, 1);
        glEnable(GL_TEXTURE_2D);
        // The frame number is copied before the counter advances, so the picture chosen below
        // belongs to the current frame.
        const int c = f.m_nFrame;
        // A counter that never meets its wait stays dark instead of growing.
        auto advance = [&f]() {
            if (f.m_nFrame < INT32_MAX) ++f.m_nFrame;
            // With a wait of 20 the counter runs from 0 to 19: 15 lit frames, then 5 dark ones. A
            // wait of 10 restarts after frame 9, before the last picture is reached.
            if (f.m_nFrame == f.m_nFrameToWait) f.m_nFrame = 0;
        };
        if (c > 14) {
            // The counter must advance on dark frames too, or the flash would never come back.
            advance();
            continue;
        }
        // The first picture lasts two frames, the next three last three each, and the last covers
        // frames 11 to 14.
        const int texture = c <= 1 ? 0 : c <= 4 ? 1 : c <= 7 ? 2 : c <= 10 ? 3 : 4;
        UseTexture(f.m_Textures[texture]);
        advance();
        glDisable(GL_FOG);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR);
        Local(f.m_Center, origin, scale, p);
        DrawBillboard(p, float(f.m_DimX / scale), float(f.m_DimZ / scale), 10);
        glDisable(GL_BLEND);
    }
    // A flash leaves full alpha behind, so the light's alpha is set again for rain and snow.
    glColor4f(1, 1, 1, alpha);
    for (auto& rain : l.rains) {
        UseTexture(rain->m_Texture);
        glDisable(GL_FOG);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR);
        rain->Fall(scale, origin, 0);
        glDisable(GL_BLEND);
    }
    for (auto& snow : l.snows) snow->Draw(scale, origin);
    // White is restored for whatever is drawn next; fog stays disabled once an item has turned it
    // off.
    glColor4f(1, 1, 1, 1);
    return 1;
}
