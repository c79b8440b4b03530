/*
 * Turns a point vector source into a text file of lights and draws such a file as textured
 * squares. The writer opens the source, prints a mode line and then lets the dataset's search call
 * it back to print an eleven-field line for a feature. The reader parses the same fields, scales a
 * light to scene units and keeps it only with a texture and terrain below it. Drawing also steps
 * the frame counters, so the number of Draw calls sets the blink speed. The tile lookup is shared
 * by all lights and must be supplied before a theme is read.
 */
#include "Lights.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "AdoException.h"
#include "Buildings.h"
#include "FileUtils.h"
#include "GlHeaders.h"
#include "OrbalDataset.h"
#include "PathResolve.h"
#include "SceneExtents.h"
#include "Texture.h"
#include "ThemeSource.h"
#include "TinMesh.h"
#include "scene/Project.h"

namespace {

std::mutex g_lookupMutex;
LightTileLookup g_lookup;

// The second blank-separated word of a line, or empty.
std::string SecondWord(const char* line)
{
    // Each pass skips blanks and then one word, so "7 lamp.png 3 2" gives "7" on the first pass
    // and returns "lamp.png" on the second. With a single word the second pass starts at the
    // terminator and returns an empty string.
    const char* p = line;
    for (int word = 0; word < 2; ++word) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        if (word == 1) return std::string(start, p);
    }
    return {};
}

void StripLineEnd(char* line)
{
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}

}  // namespace

// Folder "P" and theme "T" give "P\Lights\T.lht"; null arguments count as empty text. The
// backslash form goes through vortana::ResolvePath before a file is opened or deleted.
CString GetLightsThemeFile(const char* projectFolder, const char* themeName)
{
    CString s;
    s.Format("%s\\%s\\%s%s", projectFolder ? projectFolder : "", "Lights", themeName ? themeName : "", ".lht");
    return s;
}

CString GetLightsTextureFolder(const char* projectFolder)
{
    CString s;
    s.Format("%s\\%s\\%s", projectFolder ? projectFolder : "", "Lights", "Texture");
    return s;
}

CString GetLightsTexturePath(const char* projectFolder, const char* textureName)
{
    CString s;
    s.Format("%s\\%s", (const char*)GetLightsTextureFolder(projectFolder), textureName ? textureName : "");
    return s;
}

// Replaces the lookup for lights set from now on; tile counts already stored in lights are not
// worked out again. An empty function makes CLight::Set refuse every light.
void SetLightTileLookup(LightTileLookup lookup)
{
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    g_lookup = std::move(lookup);
}

// --- writer -------------------------------------------------------------------

CLightsWriter::~CLightsWriter()
{
    Close();
}

// Releases whatever Create has opened so far and nulls both pointers, so it can run from any
// failure path, again from the destructor, or before a second Create.
void CLightsWriter::Close()
{
    if (m_dataset) {
        if (m_dataset->IsOpen()) m_dataset->Close();
        delete m_dataset;
        m_dataset = nullptr;
    }
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

// Mode 0 is steady, 1 blinks each light by its own counts, 2 lights them one after another. Counts
// 5 and 3 without attributes give 1; both counts 0 with both attributes named give 1 as well; an
// off count of -1 with both named gives 2. Naming just one of the two attributes gives -1.
int CLightsWriter::LightingMode(int on, int off, int onNamed, int offNamed)
{
    if (on == 0 && off == 0 && !onNamed && !offNamed) return 0;
    if (on > 0 && off >= 0 && !onNamed && !offNamed) return 1;
    if (on == 0 && off == 0 && onNamed && offNamed) return 1;
    if (off == -1 && onNamed && offNamed) return 2;
    return -1;
}

BOOL CLightsWriter::Create(CLightsWriterParams params)
{
    Close();
    if (!params.m_datasetInfo || !params.m_outputPath) return FALSE;
    try {
        if (!OpenThemeSource(m_dataset, *params.m_datasetInfo, FEATURE_POINT,
                             {params.m_onFramesField, params.m_offFramesField, params.m_redField, params.m_greenField,
                              params.m_blueField, params.m_alphaField, params.m_widthField, params.m_heightField,
                              params.m_baseHeightField, params.m_heightOffsetField},
                             params.m_idField, m_idField)) {
            Close();
            return FALSE;
        }
        m_file = std::fopen(vortana::ResolvePath(params.m_outputPath).c_str(), "w");
        if (!m_file) {
            Close();
            return FALSE;
        }
        auto text = [](const char* s) { return CString(s ? s : ""); };
        m_baseHeightField = text(params.m_baseHeightField);
        m_heightOffsetField = text(params.m_heightOffsetField);
        m_tinMesh = m_baseHeightField.IsEmpty() ? params.m_tinMesh : nullptr;
        m_onFrames = params.m_onFrames;
        m_offFrames = params.m_offFrames;
        m_colour[0] = uint8_t(params.m_red);
        m_colour[1] = uint8_t(params.m_green);
        m_colour[2] = uint8_t(params.m_blue);
        m_colour[3] = uint8_t(params.m_alpha);
        m_width = params.m_width;
        m_height = params.m_height;
        m_onField = text(params.m_onFramesField);
        m_offField = text(params.m_offFramesField);
        m_colourFields[0] = text(params.m_redField);
        m_colourFields[1] = text(params.m_greenField);
        m_colourFields[2] = text(params.m_blueField);
        m_colourFields[3] = text(params.m_alphaField);
        m_widthField = text(params.m_widthField);
        m_heightField = text(params.m_heightField);
        const int mode = LightingMode(m_onFrames, m_offFrames, !m_onField.IsEmpty(), !m_offField.IsEmpty());
        if (mode < 0) {
            Close();
            return FALSE;
        }
        if (mode == 2) m_onFrames = 1;
        if (std::fprintf(m_file, "%d %d\n", mode, params.m_headerFlag) <= 0) {
            Close();
            return FALSE;
        }
        // The search calls back into Orbal_FeatureWorld, which reads m_level and the members set
        // above, so they must all be in place first. The texture set travels along as the user
        // pointer.
        m_level = params.m_level;
        m_dataset->SearchAll(this, ORX_RangeSearchMode(0), params.m_textures);
        m_level = -1;
        // Buffered lines may reach the disk only here, so a full disk shows in the flush; the
        // result is taken before Close drops the file.
        const bool ok = std::fflush(m_file) == 0;
        Close();
        return ok ? TRUE : FALSE;
    } catch (CAdoException& e) {
        // Reported as every database failure is (the log or a message).
        e.DumpError();
        m_level = -1;
        Close();
        return FALSE;
    } catch (...) {
        m_level = -1;
        Close();
        return FALSE;
    }
}

double CLightsWriter::Value(int objectId, const CString& field, double fallback)
{
    if (field.IsEmpty()) return fallback;
    return VariantToDouble(m_dataset->GetFieldValue(objectId, (const char*)field));
}

int CLightsWriter::Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType, CArray<double>& X,
                                      CArray<double>& Y, CArray<double>&, CArray<double>&, CUIntArray&, int)
{
    if (!m_file || !m_dataset || X.GetSize() < 1 || Y.GetSize() < 1) return FALSE;
    const double x = X[0], y = Y[0];
    double z = 0;
    if (m_tinMesh) {
        // A point the mesh cannot evaluate is put at height 0 rather than dropped; the offset
        // below is still added.
        if (!m_tinMesh->TinEvaluate(MeshType(m_level), x, y, &z)) z = 0;
    } else if (!m_baseHeightField.IsEmpty()) {
        z = Value(objectId, m_baseHeightField, 0);
    } else {
        return FALSE;
    }
    if (!m_heightOffsetField.IsEmpty()) z += Value(objectId, m_heightOffsetField, 0);
    int colour[4];
    // An attribute value keeps only its low eight bits: 256 becomes 0 and -1 becomes 255. The
    // defaults were cut to a byte in Create.
    for (int i = 0; i < 4; ++i)
        colour[i] = m_colourFields[i].IsEmpty() ? m_colour[i] : int(Value(objectId, m_colourFields[i], 0)) & 0xff;
    const int on = m_onField.IsEmpty() ? m_onFrames : int(Value(objectId, m_onField, 0));
    const int off = m_offField.IsEmpty() ? m_offFrames : int(Value(objectId, m_offField, 0));
    const double width = Value(objectId, m_widthField, m_width);
    const double height = Value(objectId, m_heightField, m_height);
    CString path, title, extension, texture;
    if (auto* set = static_cast<CTextureSet*>(user)) set->GetRandomTexture(path);
    SplitPath(path, nullptr, &title, &extension);
    texture.Format("%s.%s", (const char*)title, (const char*)extension);
    const int id = m_idField.IsEmpty() ? objectId : int(VariantToLong(m_dataset->GetFieldValue(objectId, m_idField)));
    // Red sits in the lowest byte, as CLight::Set unpacks it: red 255, green 128, blue 0 give 128
    // x 256 + 255 = 33023.
    const unsigned rgb = unsigned(colour[2]) * 65536u + unsigned(colour[1]) * 256u + unsigned(colour[0]);
    // The field order must match the sscanf in CLights::ReadFile. Twenty significant digits are
    // more than a double needs to come back unchanged.
    return std::fprintf(m_file, "%d %s %d %d %u %u %.20G %.20G %.20G %.20G %.20G\n", id, (const char*)texture, on, off,
                        rgb, unsigned(colour[3]), width, height, x, y, z) > 0
               ? TRUE
               : FALSE;
}

// --- lights -----------------------------------------------------------------------

BOOL CLight::Set(CTexture* texture, int onFrames, int offFrames, int colour, int alpha, double width, double height,
                 double x, double y, double z, const CSceneExtents* ext, CIdentifyInfo* info, int objectNumber)
{
    if (!texture || !ext || ext->m_largestSize <= 0) return FALSE;
    m_entry.m_info = info;
    m_entry.m_key = objectNumber;
    // World sizes and positions are divided by the scene's largest size, positions after taking
    // off its centre: x 1500 with centre 1000 and size 2000 becomes 0.25.
    const double size = ext->m_largestSize;
    m_width = float(width / size);
    m_height = float(height / size);
    m_x = float((x - ext->m_centreX) / size);
    m_y = float((y - ext->m_centreY) / size);
    m_z = float((z - ext->m_centreZ) / size);
    m_onFrames = onFrames;
    m_offFrames = offFrames;
    LightTileLookup lookup;
    {
        // The function is copied under the lock and called after it is released, so a slow lookup
        // holds up no other thread and may itself call SetLightTileLookup.
        std::lock_guard<std::mutex> lock(g_lookupMutex);
        lookup = g_lookup;
    }
    m_tiles = lookup ? lookup(m_x - m_width / 2, m_y - m_height / 2, m_x + m_width / 2, m_y + m_height / 2) : 0;
    if (m_tiles <= 0) return FALSE;
    m_colour[0] = uint8_t(colour & 0xff);
    m_colour[1] = uint8_t((colour >> 8) & 0xff);
    m_colour[2] = uint8_t((colour >> 16) & 0xff);
    m_colour[3] = uint8_t(alpha);
    m_texture = texture;
    return TRUE;
}

// Advances the on or off phase by one frame. With on 2 and off 1 a new light is lit for 2 steps,
// dark for 2, then lit for 3, since the step that switches a phase sets the counter to 0 and also
// counts as a frame. Mode 1 returns whether the light is lit; mode 2 returns FALSE only when the
// dark phase has reached its last frame, which tells CLights::Draw to move on.
BOOL CLight::Step(int mode)
{
    if (mode == 0) {
        m_lit = 1;
        m_counter = 0;
        return TRUE;
    }
    if (m_lit) {
        if (m_counter < m_onFrames) ++m_counter;
        else m_lit = 0, m_counter = 0;
    } else {
        if (m_counter < m_offFrames) ++m_counter;
        else m_lit = 1, m_counter = 0;
    }
    if (mode == 1) return m_lit;
    return (!m_lit && m_counter == m_offFrames) ? FALSE : TRUE;
}

BOOL CLight::Draw(int mode, CIdentify* picking, int facing)
{
    const BOOL result = Step(mode);
    if (!m_lit) return result;
    GLfloat saved[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, saved);
    const float c[3] = {m_x, m_y, m_z + m_height / 2};
    float moved[16];
    // Facing drops the view's rotation and scale and keeps just the moved centre, so the square
    // lies parallel to the screen; otherwise it lies in the scene's own x-y plane.
    if (facing) {
        std::fill(moved, moved + 16, 0.0f);
        moved[0] = moved[5] = moved[10] = moved[15] = 1.0f;
    } else {
        std::copy(saved, saved + 16, moved);
    }
    // The modelview transform of the centre becomes the translation.
    for (int r = 0; r < 3; ++r) moved[12 + r] = saved[r] * c[0] + saved[4 + r] * c[1] + saved[8 + r] * c[2] + saved[12 + r];
    glLoadMatrixf(moved);
    if (m_texture) {
        glEnable(GL_TEXTURE_2D);
        m_texture->Bind(GL_REPLACE);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    if (picking && m_entry.m_info) picking->RegisterObject(&m_entry);
    glColor4ubv(m_colour);
    const float w = m_width / 2, h = m_height / 2;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-w, -h);
    glTexCoord2f(1, 0);
    glVertex2f(w, -h);
    glTexCoord2f(1, 1);
    glVertex2f(w, h);
    glTexCoord2f(0, 1);
    glVertex2f(-w, h);
    glEnd();
    glLoadMatrixf(saved);
    return result;
}

// A light with another id is deselected, so selecting one id clears the earlier choice; lights
// sharing the id are all set to value.
BOOL CLight::Select(int id, int value)
{
    if (id == m_id) {
        m_selected = value;
        return TRUE;
    }
    m_selected = 0;
    return FALSE;
}

BOOL CLights::Load(CProject* project, const char* themeName)
{
    m_projectFolder = project ? (const char*)project->GetDataFolder() : "";
    m_themeName = themeName ? themeName : "";
    m_type = 5;
    return FALSE;
}

BOOL CLights::ReadFile(const char* projectFolder, const char* themeName, const CSceneExtents* ext)
{
    // The old theme goes first, so after a failed read the list is empty and not the former one.
    Reset();
    m_projectFolder = projectFolder ? projectFolder : "";
    m_themeName = themeName ? themeName : "";
    m_type = 5;
    m_identifyInfo.m_themeName = m_themeName;
    m_identifyInfo.m_type = 5;
    std::FILE* fp = std::fopen(vortana::ResolvePath((const char*)GetLightsThemeFile(projectFolder, themeName)).c_str(), "r");
    if (!fp) return FALSE;
    char line[1024];
    int mode = 0, flag = 0;
    if (!std::fgets(line, sizeof line, fp) || std::sscanf(line, "%d %d", &mode, &flag) < 1 || mode < 0 || mode > 2) {
        std::fclose(fp);
        return FALSE;
    }
    m_mode = mode;
    int number = 0;
    while (std::fgets(line, sizeof line, fp)) {
        StripLineEnd(line);
        int id = 0, on = 0, off = 0;
        unsigned colour = 0, alpha = 0;
        double w = 0, h = 0, x = 0, y = 0, z = 0;
        char name[1024];
        if (std::sscanf(line, "%d %1023s %d %d %u %u %lf %lf %lf %lf %lf", &id, name, &on, &off, &colour, &alpha, &w,
                        &h, &x, &y, &z) != 11)
            continue;
        const CString path = GetLightsTexturePath(projectFolder, name);
        if (!m_textures.Contains(path)) m_textures.AddName(path);
        auto light = std::make_unique<CLight>();
        light->m_id = id;
        // number counts each parsed line, even when Set refuses it: if the second of three is
        // refused, the keys are 0 and 2, not positions in m_lights.
        if (light->Set(m_textures.Lookup(path), on, off, int(colour), int(alpha), w, h, x, y, z, ext, &m_identifyInfo,
                       number++))
            m_lights.push_back(std::move(light));
    }
    std::fclose(fp);
    return TRUE;
}

BOOL CLights::Draw(CIdentify* picking)
{
    if (m_lights.empty()) return FALSE;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    const int count = int(m_lights.size());
    if (m_mode == 2) {
        if (m_current < 0 || m_current >= count) m_current = 0;
        BOOL drawn = m_lights[size_t(m_current)]->Draw(2, picking, m_facing);
        // At most one full cycle per frame, whatever the lights' counts.
        for (int steps = 0; !drawn && steps < count; ++steps) {
            // FALSE means the current light has finished its dark phase; the next one is stepped
            // in this same frame, and after the last the index wraps to 0.
            m_current = (m_current + 1) % count;
            drawn = m_lights[size_t(m_current)]->Draw(m_mode, picking, m_facing);
        }
    } else {
        for (auto& light : m_lights) light->Draw(m_mode, picking, m_facing);
    }
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glColor4ub(255, 255, 255, 255);
    glBindTexture(GL_TEXTURE_2D, 0);
    return TRUE;
}

BOOL CLights::Select(int id, int value)
{
    BOOL any = FALSE;
    for (auto& light : m_lights)
        if (light->Select(id, value)) any = TRUE;
    return any;
}

void CLights::Reset()
{
    // Lights hold plain pointers to textures from the set, so they go before it is emptied.
    m_lights.clear();
    m_textures.RemoveAll();
    m_mode = 0;
    m_current = -1;
    m_facing = 0;
}

BOOL CLights::RemoveThemeFiles(const char* projectFolder, const char* themeName)
{
    const CString themeFile = GetLightsThemeFile(projectFolder, themeName);
    std::FILE* fp = std::fopen(vortana::ResolvePath((const char*)themeFile).c_str(), "r");
    if (!fp) return FALSE;
    char line[1024];
    if (std::fgets(line, sizeof line, fp)) {
        while (std::fgets(line, sizeof line, fp)) {
            StripLineEnd(line);
            const std::string name = SecondWord(line);
            // Only a plain name inside the texture folder is deleted: a theme
            // file cannot name any other file.
            if (!IsPlainTextureName(name.c_str())) continue;
            const CString path = GetLightsTexturePath(projectFolder, name.c_str());
            if (FileExists(path)) ::unlink(vortana::ResolvePath((const char*)path).c_str());
        }
    }
    std::fclose(fp);
    ::unlink(vortana::ResolvePath((const char*)themeFile).c_str());
    return TRUE;
}
