/*
 * Reads, writes and rewrites the label theme files, copies their pictures, and places and draws
 * the signs they describe. A record moves through the files as text and is checked by its field
 * count, and files that replace a theme are completed under a temporary name before the rename.
 * For drawing, a label is first initialised from map coordinates into scene units, then handed to
 * the theme, which owns it, gives it its pick entry and lends it fonts. The theme's draw call
 * reads the current model view matrix once, lets each label load its own matrices from it, and
 * restores it at the end. The tile lookup is shared by all labels and must be set before the first
 * one is initialised, because a label without tiles is refused.
 */
#include "Labels.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Buildings.h"  // IsPlainTextureName
#include "FileUtils.h"
#include "GlHeaders.h"
#include "GlOutlineFont.h"
#include "IniFile.h"
#include "PathResolve.h"
#include "Qzimage.h"
#include "SceneExtents.h"
#include "TextureBuffer.h"  // NearestPowerOfTwo
#include "TinMesh.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Guards g_lookup, which may be replaced by one thread while another initialises labels.
std::mutex g_lookupMutex;
LabelTileLookup g_lookup;

// A null path is treated as an empty one, so callers can pass optional arguments straight through.
std::string Native(const char* path) { return vortana::ResolvePath(path ? path : "").string(); }

// Removes any run of line feeds and carriage returns, so a file with "\r\n" ends gives the same
// text as one with "\n".
void StripLineEnd(char* line)
{
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}

// One line of at most 1023 characters without its line end.
bool ReadLine(std::FILE* fp, char (&line)[1024])
{
    // The parameter is a reference to an array, so sizeof gives the full 1024 and not the size of
    // a pointer.
    if (!fp || !std::fgets(line, sizeof line, fp)) return false;
    StripLineEnd(line);
    return true;
}

// Red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023. ColourBytes takes the same word apart
// again.
unsigned PackColour(unsigned char r, unsigned char g, unsigned char b)
{
    return unsigned(r) + unsigned(g) * 256u + unsigned(b) * 65536u;
}

// Splits a packed word into four bytes for glColor4ub. The alpha is clamped because it arrives as
// an int, where 300 would otherwise wrap to 44.
void ColourBytes(unsigned rgb, int alpha, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(rgb & 0xff);
    out[1] = static_cast<unsigned char>((rgb >> 8) & 0xff);
    out[2] = static_cast<unsigned char>((rgb >> 16) & 0xff);
    out[3] = static_cast<unsigned char>(std::clamp(alpha, 0, 255));
}

// Darkens one colour byte: 255 at f = 0.5 gives 127.5, cut to 127. The clamp keeps the cast in
// range for f above 1 or below 0.
unsigned char Shade(unsigned char c, double f)
{
    return static_cast<unsigned char>(std::clamp(f * c, 0.0, 255.0));
}

// A file written beside its target and renamed over it once complete, so a
// failed write never leaves the target cut short.
class CReplacementFile {
public:
    explicit CReplacementFile(const std::string& target) : m_target(target)
    {
        // The temporary file lies in the target's own folder, because rename cannot move a file
        // from one file system to another.
        std::string pattern = target + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return;
        m_temporary = name.data();
        m_fp = ::fdopen(fd, "w");
        // When no stream can be made, the descriptor still has to be closed here. m_temporary
        // stays set, so the destructor removes the empty file.
        if (!m_fp) ::close(fd);
    }
    // Leaving a scope without Commit discards the new file, so callers can simply return on a
    // write error.
    ~CReplacementFile() { Abandon(); }
    std::FILE* Get() const { return m_fp; }
    // Closes and renames; FALSE (the target untouched) when anything failed.
    BOOL Commit()
    {
        if (!m_fp) return FALSE;
        // The order matters: fflush hands the buffered text to the system, and fsync can then push
        // it to disk. The rename comes after both, so the target's name never passes to data that
        // failed to write.
        const bool ok = !std::ferror(m_fp) && std::fflush(m_fp) == 0 && ::fsync(::fileno(m_fp)) == 0;
        const bool closed = std::fclose(m_fp) == 0;
        // fclose ends the stream even when it reports an error, so the pointer is cleared before
        // Abandon could close it a second time.
        m_fp = nullptr;
        if (!ok || !closed || std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
            Abandon();
            return FALSE;
        }
        // The temporary name no longer exists after the rename. Clearing it keeps the destructor
        // from trying to delete it.
        m_temporary.clear();
        return TRUE;
    }
    // May be called repeatedly and after a Commit: both members are cleared, which makes a further
    // call do nothing.
    void Abandon()
    {
        if (m_fp) std::fclose(m_fp);
        m_fp = nullptr;
        if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }

private:
    std::string m_target, m_temporary;
    std::FILE* m_fp = nullptr;
};

// Owns one image handle for a scope, so the early returns of the copy functions release it. A
// negative handle means none was made. Copying is forbidden because two owners would delete the
// same handle.
struct ImageHandle {
    QzimageHandle h = Qzimage_New();
    ImageHandle() = default;
    ImageHandle(const ImageHandle&) = delete;
    ImageHandle& operator=(const ImageHandle&) = delete;
    ~ImageHandle()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
};

}  // namespace

// For folder "D:\Town" and theme "Signs" the result is "D:\Town\Labels\Signs.lbl". The path keeps
// backslashes and goes through Native before it reaches a file call.
CString GetLabelsThemeFile(const char* themeFolder, const char* themeName)
{
    CString s;
    s.Format("%s\\%s\\%s%s", themeFolder ? themeFolder : "", "Labels", themeName ? themeName : "", ".lbl");
    return s;
}

CString GetLabelsTextureFolder(const char* themeFolder)
{
    CString s;
    s.Format("%s\\%s\\%s", themeFolder ? themeFolder : "", "Labels", "Texture");
    return s;
}

CString GetLabelsTexturePath(const char* themeFolder, const char* imageName)
{
    CString s;
    s.Format("%s\\%s", (const char*)GetLabelsTextureFolder(themeFolder), imageName ? imageName : "");
    return s;
}

void SetLabelTileLookup(LabelTileLookup lookup)
{
    // Labels already initialised keep the tiles they found; a new lookup affects later calls of
    // Init.
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    g_lookup = std::move(lookup);
}

int ShadeAlpha(int alpha, double f)
{
    // Alpha 128 stays 128 at f = 1 and becomes 1.5 * 128 = 192 at f = 0.5. Alpha 200 at f = 0
    // would be 400 and is cut to 255.
    const double g = std::clamp(f, 0.0, 1.0);
    return std::min(255, int((2.0 - g) * alpha));
}

// --- record functions -----------------------------------------------------------

BOOL ReadLabelsHeader(std::FILE* fp, CLabelsHeader& h)
{
    char line[1024];
    if (!ReadLine(fp, line)) return FALSE;
    char image1[1024], image2[1024];
    // The fields go into a local header that is copied out once all twelve have been read, so a
    // failed read leaves the caller's header unchanged.
    CLabelsHeader r;
    if (std::sscanf(line, "%s %s %lf %d %u %u %u %u %lf %lf %lf %u", image1, image2, &r.m_value3, &r.m_anchorMode,
                    &r.m_colourA, &r.m_colourB, &r.m_value7, &r.m_value8, &r.m_value9, &r.m_value10, &r.m_value11,
                    &r.m_value12) != 12)
        return FALSE;
    // A name is read up to the next blank, so an empty one would shift all later fields. The "?"
    // holds its place in the file and is turned back into an empty name here.
    r.m_image1 = std::strcmp(image1, "?") ? image1 : "";
    r.m_image2 = std::strcmp(image2, "?") ? image2 : "";
    h = r;
    return TRUE;
}

BOOL WriteLabelsHeader(std::FILE* fp, const CLabelsHeader& h)
{
    if (!fp) return FALSE;
    // The seventh field is reduced to its low byte on writing, so 300 would be stored as 44. Reals
    // are written with six decimals.
    return std::fprintf(fp, "%s %s %lf %d %u %u %u %u %lf %lf %lf %u\n",
                        h.m_image1.IsEmpty() ? "?" : (const char*)h.m_image1,
                        h.m_image2.IsEmpty() ? "?" : (const char*)h.m_image2, h.m_value3, h.m_anchorMode,
                        h.m_colourA, h.m_colourB, h.m_value7 & 0xffu, h.m_value8, h.m_value9, h.m_value10,
                        h.m_value11, h.m_value12) > 0
               ? TRUE
               : FALSE;
}

BOOL ReadLabelRecord(std::FILE* fp, CLabelRecord& record)
{
    char text1[1024], text2[1024], numbers[1024];
    // The texts take whole lines and may therefore contain blanks or be empty, but their lines
    // must be present. The numbers follow as the third line.
    if (!ReadLine(fp, text1) || !ReadLine(fp, text2) || !ReadLine(fp, numbers)) return FALSE;
    CLabelRecord r;
    const int n = std::sscanf(numbers, "%lf %lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf", &r.m_reals[0], &r.m_reals[1],
                              &r.m_reals[2], &r.m_reals[3], &r.m_reals[4], &r.m_reals[5], &r.m_reals[6],
                              &r.m_numbers[0], &r.m_numbers[1], &r.m_numbers[2], &r.m_numbers[3], &r.m_numbers[4],
                              &r.m_adjust);
    // Twelve numbers are what ConvertLabelRecord writes; the thirteenth appears once
    // WriteLabelRecord has stored the record. Both forms must stay readable.
    if (n != 12 && n != 13) return FALSE;
    if (n == 12) r.m_adjust = 0;
    r.m_text1 = text1;
    r.m_text2 = text2;
    record = r;
    return TRUE;
}

BOOL WriteLabelRecord(std::FILE* fp, const CLabelRecord& r)
{
    if (!fp) return FALSE;
    // Always writes thirteen numbers, so a record read with twelve gains an explicit adjustable
    // value when the file is rewritten.
    return std::fprintf(fp, "%s\n%s\n%lf %lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf\n", (const char*)r.m_text1,
                        (const char*)r.m_text2, r.m_reals[0], r.m_reals[1], r.m_reals[2], r.m_reals[3], r.m_reals[4],
                        r.m_reals[5], r.m_reals[6], r.m_numbers[0], r.m_numbers[1], r.m_numbers[2], r.m_numbers[3],
                        r.m_numbers[4], r.m_adjust) > 0
               ? TRUE
               : FALSE;
}

BOOL ConvertLabelRecord(std::FILE* in, std::FILE* out)
{
    char text1[1024], numbers[1024], text2[1024];
    // The source has its numbers between the two texts, while a theme record has them after both.
    // That is why the lines are read in a different order from ReadLabelRecord.
    if (!out || !ReadLine(in, text1) || !ReadLine(in, numbers) || !ReadLine(in, text2)) return FALSE;
    double r[7] = {0, 0, 0, 0, 0, 0, 1.0};
    unsigned u[5] = {0, 0, 0, 0, 0};
    const int n = std::sscanf(numbers, "%lf %lf %lf %lf %lf %lf %u %u %u %u %u %lf", &r[0], &r[1], &r[2], &r[3],
                              &r[4], &r[5], &u[0], &u[1], &u[2], &u[3], &u[4], &r[6]);
    // Eleven numbers are enough, and the seventh real is then 1. For example "1 2 3 4 5 6 7 8 9 10
    // 11" is written as 1 2 3 4 6 5 1 7 8 9 10 11, with the reals carrying decimals.
    if (n < 11) return FALSE;
    if (n == 11) r[6] = 1.0;
    // The fifth and sixth reals change places; the twelfth field is the seventh.
    return std::fprintf(out, "%s\n%s\n%lf %lf %lf %lf %lf %lf %lf %u %u %u %u %u\n", text1, text2, r[0], r[1], r[2],
                        r[3], r[5], r[4], r[6], u[0], u[1], u[2], u[3], u[4]) > 0
               ? TRUE
               : FALSE;
}

// --- images ------------------------------------------------------------------------

BOOL CopyImagePowerOfTwo(const char* sourcePath, const char* destinationPath)
{
    if (!sourcePath || !destinationPath) return FALSE;
    ImageHandle source;
    if (source.h < 0 || !Qzimage_Read(source.h, Native(sourcePath).c_str(), -1)) return FALSE;
    const int width = Qzimage_GetWidth(source.h), height = Qzimage_GetHeight(source.h);
    if (width <= 0 || height <= 0) return FALSE;
    // The depth is asked for again after the first conversion, so a picture of depth 1 can go
    // through 8 to 24 before it is resized.
    if (Qzimage_GetDepth(source.h) == 1) Qzimage_Conv1To8(source.h);
    if (Qzimage_GetDepth(source.h) == 8) Qzimage_Conv8To24(source.h);
    const int w = NearestPowerOfTwo(width + 1), h = NearestPowerOfTwo(height + 1);
    if (w <= 0 || h <= 0) return FALSE;
    const std::string destination = Native(destinationPath);
    // A picture that already has the wanted sides is saved without resampling.
    if (w == width && h == height) return Qzimage_Save(source.h, destination.c_str(), -1) ? TRUE : FALSE;
    ImageHandle resized;
    if (resized.h < 0 || !Qzimage_Resize(resized.h, w, h, source.h, 2)) return FALSE;
    return Qzimage_Save(resized.h, destination.c_str(), -1) ? TRUE : FALSE;
}

BOOL CopyLabelImage(const char* sourcePath, const char* textureFolder, CString& outName)
{
    outName.Empty();
    int width = 0, height = 0, depth = 0;
    // The source is probed before any file is created, so an unreadable picture leaves nothing
    // behind in the texture folder.
    if (!sourcePath || !textureFolder || !Qzimage_ReadInfo(Native(sourcePath).c_str(), &width, &height, &depth))
        return FALSE;
    // The copy's name is made and the file created in one step, so no other
    // process can take the name between the two.
    const CString extension = GetExtensionFromPath(sourcePath);
    std::string pattern = Native(textureFolder) + "/TSXXXXXX";
    if (!extension.IsEmpty()) pattern += "." + std::string((const char*)extension);
    // mkstemps needs the length of what follows the six X characters. For "bmp" the pattern ends
    // in "TSXXXXXX.bmp" and the suffix length is 4, counting the dot.
    const int suffix = extension.IsEmpty() ? 0 : int(extension.GetLength()) + 1;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), suffix);
    if (fd < 0) return FALSE;
    ::close(fd);
    // The file just created is empty and is overwritten under its own name. If that fails it is
    // removed, so no empty picture remains.
    if (!CopyImagePowerOfTwo(sourcePath, name.data())) {
        ::unlink(name.data());
        return FALSE;
    }
    CString title, copyExtension;
    SplitPath(name.data(), nullptr, &title, &copyExtension);
    if (copyExtension.IsEmpty()) outName = title;
    else outName.Format("%s.%s", (const char*)title, (const char*)copyExtension);
    return TRUE;
}

// --- viewpoints ----------------------------------------------------------------------

BOOL WriteLabelViewpoints(const char* labelsFile, const char* outputFolder, CTinMesh* terrain, MeshType level,
                          double heightAboveGround, double distance, double yaw, double pitch, double roll,
                          double cameraH, double cameraV)
{
    if (!labelsFile || !outputFolder || !terrain) return FALSE;
    std::FILE* fp = std::fopen(Native(labelsFile).c_str(), "r");
    if (!fp) return FALSE;
    CLabelsHeader header;
    if (!ReadLabelsHeader(fp, header)) {
        std::fclose(fp);
        return FALSE;
    }
    int written = 0;
    CLabelRecord r;
    while (ReadLabelRecord(fp, r)) {
        // A record lacking either text is passed over and does not count as a failure.
        if (r.m_text1.IsEmpty() || r.m_text2.IsEmpty()) continue;
        double px, py;
        // Picks the same anchor point as CLabel::Init does for the mode. With any other mode each
        // record is skipped, so nothing is written and the answer is FALSE.
        switch (header.m_anchorMode) {
            case -1: px = r.m_reals[0], py = r.m_reals[1]; break;
            case 0: px = (r.m_reals[0] + r.m_reals[2]) / 2, py = (r.m_reals[1] + r.m_reals[3]) / 2; break;
            case 1: px = r.m_reals[2], py = r.m_reals[3]; break;
            default: continue;
        }
        std::string fileName = (const char*)r.m_text1;
        // The text becomes a file name, so separators and reserved characters are replaced:
        // "North/South" gives "North_South". Without this a slash would point into another folder.
        for (char& c : fileName)
            if (std::strchr("\\/:*?\"<>", c)) c = '_';
        CString path;
        path.Format("%s\\%s%s", outputFolder, fileName.c_str(), ".v3d");
        const double a = yaw * kPi / 180.0;
        // Steps back from the label against the viewing direction, with yaw 0 along +y and 90
        // along +x. For a label at (500, 500), distance 100 and yaw 90 the viewpoint is (400,
        // 500).
        const double x = px - std::sin(a) * distance, y = py - std::cos(a) * distance;
        double z = 0;
        // The ground is taken below the viewpoint, or below the label when the viewpoint lies off
        // the terrain, or as 0 when neither has a height.
        if (!terrain->TinEvaluate(level, x, y, &z) && !terrain->TinEvaluate(level, px, py, &z)) z = 0;
        z += heightAboveGround;
        const std::string native = Native(path);
        // The ini writer only writes into a file that exists.
        if (std::FILE* touch = std::fopen(native.c_str(), "ab")) std::fclose(touch);
        CIniFile ini;
        bool ok = ini.Open(native.c_str());
        ok = ok && ini.WriteDouble("FLY", "AirplanePositionX", x);
        ok = ok && ini.WriteDouble("FLY", "AirplanePositionY", y);
        ok = ok && ini.WriteDouble("FLY", "AirplanePositionZ", z);
        ok = ok && ini.WriteDouble("FLY", "AirplaneYaw", yaw);
        ok = ok && ini.WriteDouble("FLY", "AirplanePitch", pitch);
        ok = ok && ini.WriteDouble("FLY", "AirplaneRoll", roll);
        ok = ok && ini.WriteDouble("FLY", "CameraH", cameraH);
        ok = ok && ini.WriteDouble("FLY", "CameraV", cameraV);
        // Removes the incomplete file and stops. Viewpoint files finished for earlier records stay
        // in the folder.
        if (!ok) {
            ::unlink(native.c_str());
            std::fclose(fp);
            return FALSE;
        }
        ++written;
    }
    std::fclose(fp);
    return written > 0 ? TRUE : FALSE;
}

// --- one label -------------------------------------------------------------------------

BOOL CLabel::Init(const char* text, MeshType level, double x1, double y1, double x2, double y2, double panelHeight,
                  double angle, double baseHeight, unsigned textColour, unsigned postColour, unsigned panelColour,
                  int alpha, double t, double u, double v, int anchorMode, CGlOutlineFont* font,
                  const CSceneExtents* ext, CTinMesh* terrain, CTexture* panelTexture, CTexture* postTexture)
{
    if (!ext || ext->m_largestSize <= 0 || !terrain || !font) return FALSE;
    if (anchorMode < -1 || anchorMode > 1) return FALSE;
    // Converts map lengths to scene units, in which the largest extent of the scene has length 1.
    const double k = 1.0 / ext->m_largestSize;
    const double a = -angle * kPi / 180.0;
    // An upright angle would give a panel of endless length.
    const double cosine = std::cos(a);
    if (std::fabs(cosine) < 1e-12) return FALSE;
    float textWidth = 0, textHeight = 0;
    // The text width is a divisor further down, so a text that yields no width is refused before
    // any member is changed.
    font->GetTextExtent(text ? text : "", textWidth, textHeight);
    if (!(std::fabs(textWidth) > 0)) return FALSE;

    m_text = text ? text : "";
    m_font = font;
    m_panelTexture = panelTexture;
    m_postTexture = postTexture;
    m_anchorMode = anchorMode;
    ColourBytes(textColour, alpha, m_textColour);
    if (!panelTexture) ColourBytes(panelColour, alpha, m_panelColour);
    if (!postTexture) ColourBytes(postColour, alpha, m_postColour);

    // The rectangles are defined flat in x and y. The turn about x stands them upright, and the
    // turn about z lines the panel up with the given angle.
    m_orientation = CMatrix4f::RotationZ(a) * CMatrix4f::RotationX(-kPi / 2);
    const double h = panelHeight * k, d = baseHeight * k, w = 2 * v * k;
    // The panel length follows from the x distance and the angle, not from y1 and y2. An x
    // distance of 60 at 60 degrees gives 60 / 0.5 = 120 map units.
    const double length = (x2 - x1) / cosine * k;
    // At scale s the text would be exactly as long as the panel. t and u are fractions of that,
    // and equal values keep the proportions of the letters.
    const double s = length / textWidth;
    m_textScaleX = float(t * s);
    m_textScaleY = float(u * s);
    // Centres the text along the panel: with t = 0.8 and a length of 10, the text takes 8 and
    // starts 1 from the edge.
    m_textOffsetX = float((1 - t) * length * 0.5);
    m_textOffsetY = float((1 - u) * h * 2);

    // The label's local origin is the anchor point, so the mode decides where the panel lies
    // relative to x = 0. For length L it spans 0 to L, -L/2 to L/2, or -L to 0, while the post
    // stays centred on the origin.
    double ax = x1, ay = y1;
    switch (anchorMode) {
        case -1:
            m_panel[0] = 0, m_panel[2] = float(length);
            m_post[0] = float(-w / 2), m_post[2] = float(w / 2);
            break;
        case 0:
            ax = (x1 + x2) / 2, ay = (y1 + y2) / 2;
            m_panel[0] = float(-length / 2), m_panel[2] = float(length / 2);
            m_post[0] = float(-w / 2), m_post[2] = float(w / 2);
            break;
        default:
            ax = x2, ay = y2;
            m_panel[0] = float(-length), m_panel[2] = 0;
            // Seen from the end, the post's picture runs the other way.
            m_post[0] = float(w / 2), m_post[2] = float(-w / 2);
            break;
    }
    // baseHeight lifts the lower edge of the panel off the ground. The post runs from the ground
    // to the panel's upper edge, so it also passes behind the panel.
    m_panel[1] = float(d), m_panel[3] = float(d + h);
    m_post[1] = 0, m_post[3] = float(d + h);

    double z = 0;
    // Most members are already set at this point, so a label whose Init answers FALSE is partly
    // filled and should not be drawn.
    if (!terrain->TinEvaluate(level, ax, ay, &z)) return FALSE;
    // The centre is subtracted in double before the cast, since large map coordinates would lose
    // their fine digits in a float. With a centre of 500000 and a largest size of 10000, 502500
    // becomes 0.25.
    m_x = float((ax - ext->m_centreX) * k);
    m_y = float((ay - ext->m_centreY) * k);
    m_z = float((z - ext->m_centreZ) * k);

    m_tiles.clear();
    // The function is copied under the lock and called after it is released, so a slow lookup
    // blocks nobody and one that sets a new lookup cannot deadlock.
    LabelTileLookup lookup;
    {
        std::lock_guard<std::mutex> lock(g_lookupMutex);
        lookup = g_lookup;
    }
    if (lookup) lookup(m_x - w, m_y - w, m_x + w, m_y + w, m_tiles);
    return m_tiles.empty() ? FALSE : TRUE;
}

BOOL CLabel::SetHighlight(int on)
{
    // Resetting the blink state makes a label visible again when its highlight is switched off
    // during the hidden phase. Draw would otherwise keep skipping it, as it changes the state for
    // highlighted labels alone.
    m_highlight = on;
    m_blink = 1;
    return TRUE;
}

void CLabel::DrawQuad(const CMatrix4f& m, const float* rect, CTexture* texture, const unsigned char* colour, double f)
{
    // Replaces the current matrix instead of multiplying it, so callers pass a complete model view
    // matrix and CLabels::Draw puts the old one back.
    glLoadMatrixf(m.Data());
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // White times f lets the picture keep its own colours, merely darkened. The alpha comes
        // from the text colour, because Init leaves the panel and post colours unset when a
        // texture is given.
        glColor4ub(Shade(255, f), Shade(255, f), Shade(255, f),
                   static_cast<unsigned char>(ShadeAlpha(m_textColour[3], f)));
        texture->Bind(GL_MODULATE);
    } else {
        glDisable(GL_TEXTURE_2D);
        glColor4ub(Shade(colour[0], f), Shade(colour[1], f), Shade(colour[2], f),
                   static_cast<unsigned char>(ShadeAlpha(colour[3], f)));
    }
    glBegin(GL_QUADS);
    // Texture v runs upwards with the rectangle's y. Swapping the two x values of a rectangle
    // therefore mirrors the picture, which Init uses for the post in mode 1.
    glTexCoord2f(0, 0);
    glVertex2f(rect[0], rect[1]);
    glTexCoord2f(0, 1);
    glVertex2f(rect[0], rect[3]);
    glTexCoord2f(1, 1);
    glVertex2f(rect[2], rect[3]);
    glTexCoord2f(1, 0);
    glVertex2f(rect[2], rect[1]);
    glEnd();
    if (texture) {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
    }
}

BOOL CLabel::Draw(const CMatrix4f& modelView, double f, CIdentify* identify, int facing)
{
    // The state flips on each call, passes with identify included. The first draw after switching
    // the highlight on is therefore a hidden one, and a hidden label registers nothing for
    // picking.
    if (m_highlight) {
        if (m_blink > 0) m_blink = -1;
        else if (m_blink < 0) m_blink = 1;
    }
    if (m_blink < 0) return FALSE;

    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes post and panel back in depth, so the text drawn at nearly the same place is not lost
    // in them.
    glPolygonOffset(10, 10);
    const CMatrix4f placed = modelView.Translated(CVector3f(m_x, m_y, m_z)) * m_orientation;
    // The post always faces the viewer.
    if (identify && m_entry.m_info) identify->RegisterObject(&m_entry);
    DrawQuad(CMatrix4f::TranslationOf(placed), m_post, m_postTexture, m_postColour, f);
    // Post and panel register the same entry, so a hit on either one picks the label. The entry
    // has no m_info until AddLabel sets it, and such a label is drawn without being registered.
    if (identify && m_entry.m_info) identify->RegisterObject(&m_entry);
    // With facing set the panel drops its rotation as the post does, and the text follows because
    // its matrix is built from this one.
    const CMatrix4f panel = facing ? CMatrix4f::TranslationOf(placed) : placed;
    DrawQuad(panel, m_panel, m_panelTexture, m_panelColour, f);
    glPolygonOffset(0, 0);
    glDisable(GL_POLYGON_OFFSET_FILL);

    // The text is left out when picking, since the panel behind it already stands for the label.
    if (!identify && m_font) {
        const CMatrix4f m =
            panel.Translated(CVector3f(m_textOffsetX + m_panel[0], m_textOffsetY + m_panel[1], 0.00003f));
        glLoadMatrixf(m.Data());
        glScalef(m_textScaleX, m_textScaleY, 1);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4ub(Shade(m_textColour[0], f), Shade(m_textColour[1], f), Shade(m_textColour[2], f),
                   static_cast<unsigned char>(ShadeAlpha(m_textColour[3], f)));
        // The text is passed as an argument and not as the format, so a percent sign in a label
        // prints as it stands.
        m_font->Printf("%s", (const char*)m_text);
        glDisable(GL_BLEND);
    }
    return TRUE;
}

// --- the theme ---------------------------------------------------------------------------

CLabels::CLabels() { m_identifyInfo.m_type = 4; }

BOOL CLabels::Load(const char* modelName, const char* themeName)
{
    // Label entries point at this one record, so new names apply to labels added earlier as well.
    m_identifyInfo.m_modelName = modelName ? modelName : "";
    m_identifyInfo.m_themeName = themeName ? themeName : "";
    m_identifyInfo.m_type = 4;
    m_themeName = themeName ? themeName : "";
    return FALSE;
}

void CLabels::Empty()
{
    m_themeName.Empty();
    m_facing = 0;
    // Labels go before the fonts, because they hold plain pointers to fonts owned by m_fonts.
    // Pointers returned by GetFont end here too.
    m_labels.clear();
    m_fonts.clear();
    m_image1.Delete();
    m_image2.Delete();
}

void CLabels::AddLabel(CLabel* label)
{
    if (!label) return;
    label->m_entry.m_info = &m_identifyInfo;
    // The key is taken before the label is stored, so the first label gets 0 and keys match the
    // indices used by GetLabelText and SetHighlight. The label must come from new and be added
    // once, as the vector deletes it.
    label->m_entry.m_key = int(m_labels.size());
    m_labels.emplace_back(label);
}

CGlOutlineFont* CLabels::GetFont(const char* face, int size, float depth)
{
    const std::string key = face ? face : "";
    // Fonts are kept by face alone: size and depth take effect on the first request for a face,
    // and later requests return that same font.
    auto it = m_fonts.find(key);
    if (it != m_fonts.end()) return it->second.get();
    auto font = std::make_unique<CGlOutlineFont>(key.c_str(), size, depth);
    return m_fonts.emplace(key, std::move(font)).first->second.get();
}

BOOL CLabels::Draw(double f, CIdentify* identify)
{
    glEnable(GL_COLOR_MATERIAL);
    CMatrix4f modelView;
    // Taken before the loop because each label overwrites the current matrix. All labels start
    // from this copy.
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView.m);
    for (auto& label : m_labels) label->Draw(modelView, f, identify, m_facing);
    glLoadMatrixf(modelView.Data());
    // Returns blending, texturing and colour to plain values, so that the last label's settings do
    // not tint what is drawn next.
    glDisable(GL_BLEND);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor4ub(255, 255, 255, 255);
    return TRUE;
}

const char* CLabels::GetLabelText(int index) const
{
    if (index < 0 || index >= int(m_labels.size())) return nullptr;
    // The pointer refers to the label's own string and lasts no longer than the label.
    return m_labels[size_t(index)]->m_text;
}

BOOL CLabels::SetHighlight(int index, int on)
{
    if (index < 0 || index >= int(m_labels.size())) return FALSE;
    return m_labels[size_t(index)]->SetHighlight(on);
}

BOOL CLabels::Import(const char* themeFolder, const char* labelTextFile, const char* themeName, double value3,
                     int anchorMode, unsigned char bRed, unsigned char bGreen, unsigned char bBlue,
                     unsigned char aRed, unsigned char aGreen, unsigned char aBlue, unsigned value7, unsigned value8,
                     double value9, double value10, double value11, const char* image1Path, const char* image2Path,
                     unsigned value12)
{
    // The loaded theme is dropped first, so even a refused import leaves this object empty.
    Empty();
    if (!themeFolder || !*themeFolder || !themeName || !*themeName || !labelTextFile) return FALSE;
    const std::string themeFile = Native(GetLabelsThemeFile(themeFolder, themeName));
    // An existing theme is never overwritten; it has to be removed before its name can be imported
    // again.
    if (FileExists(themeFile.c_str())) return FALSE;
    const CString textureFolder = GetLabelsTextureFolder(themeFolder);
    if (!FolderExists(textureFolder) && !CreateFolderTree(Native(textureFolder).c_str())) return FALSE;
    std::FILE* in = std::fopen(Native(labelTextFile).c_str(), "r");
    if (!in) {
        Empty();
        return FALSE;
    }
    CLabelsHeader header;
    // A picture that cannot be copied does not stop the import. Its name stays empty and the
    // header gets "?" for it.
    if (image1Path && *image1Path) CopyLabelImage(image1Path, textureFolder, header.m_image1);
    if (image2Path && *image2Path) CopyLabelImage(image2Path, textureFolder, header.m_image2);
    // Deletes the copies made above when the import fails later. Empty names are skipped, so just
    // the files made by this call are touched.
    auto dropImages = [&]() {
        if (!header.m_image1.IsEmpty()) ::unlink(Native(GetLabelsTexturePath(themeFolder, header.m_image1)).c_str());
        if (!header.m_image2.IsEmpty()) ::unlink(Native(GetLabelsTexturePath(themeFolder, header.m_image2)).c_str());
    };
    CReplacementFile out(themeFile);
    if (!out.Get()) {
        std::fclose(in);
        dropImages();
        return FALSE;
    }
    header.m_value3 = value3;
    header.m_anchorMode = anchorMode;
    header.m_colourA = PackColour(aRed, aGreen, aBlue);
    header.m_colourB = PackColour(bRed, bGreen, bBlue);
    header.m_value7 = value7;
    header.m_value8 = value8;
    header.m_value9 = value9;
    header.m_value10 = value10;
    header.m_value11 = value11;
    header.m_value12 = value12;
    int records = 0;
    if (WriteLabelsHeader(out.Get(), header))
        while (ConvertLabelRecord(in, out.Get())) ++records;
    std::fclose(in);
    // At least one record is required, so a file holding a header alone never becomes a theme.
    if (records > 0 && out.Commit()) {
        Empty();
        return TRUE;
    }
    out.Abandon();
    dropImages();
    Empty();
    return FALSE;
}

BOOL CLabels::AdjustLabel(const char* themeFolder, const char* themeName, int labelIndex, double step)
{
    if (!themeFolder || !themeName) return FALSE;
    const std::string themeFile = Native(GetLabelsThemeFile(themeFolder, themeName));
    std::FILE* fp = std::fopen(themeFile.c_str(), "r");
    if (!fp) return FALSE;
    CLabelsHeader header;
    std::vector<CLabelRecord> records;
    if (!ReadLabelsHeader(fp, header)) {
        std::fclose(fp);
        return FALSE;
    }
    // Keeps the offset just behind the last record that was read whole. The loop updates it after
    // each success, so a failed attempt leaves it at the start of the unread part.
    long next = std::ftell(fp);
    for (CLabelRecord r; ReadLabelRecord(fp, r); next = std::ftell(fp)) records.push_back(r);
    // Records stop at the first that does not read. Anything after it but
    // blanks would be lost by the rewrite: the file is left as it is.
    bool rest = false;
    if (next >= 0 && std::fseek(fp, next, SEEK_SET) == 0)
        for (int c; !rest && (c = std::fgetc(fp)) != EOF;) rest = !std::isspace(c);
    else
        rest = true;
    std::fclose(fp);
    if (rest) return FALSE;
    if (labelIndex < 0 || labelIndex >= int(records.size())) return FALSE;
    // The step is added to the stored value, so 0.5 applied twice to a record without one gives 1.
    // All other fields are written back as read, with reals at six decimals.
    records[size_t(labelIndex)].m_adjust += step;
    CReplacementFile out(themeFile);
    // An early return here or in the loop lets the destructor of out delete the partial file, and
    // the theme keeps its old content.
    if (!out.Get() || !WriteLabelsHeader(out.Get(), header)) return FALSE;
    for (const CLabelRecord& r : records)
        if (!WriteLabelRecord(out.Get(), r)) return FALSE;
    return out.Commit();
}

BOOL CLabels::RemoveThemeFiles(const char* themeFolder, const char* themeName)
{
    if (!themeFolder || !*themeFolder) return FALSE;
    const std::string themeFile = Native(GetLabelsThemeFile(themeFolder, themeName));
    std::FILE* fp = std::fopen(themeFile.c_str(), "r");
    if (!fp) return FALSE;
    CLabelsHeader header;
    // The header is read before the file is deleted, as it is the source of the picture names. If
    // it does not read, the theme file is still removed, the pictures stay and the answer is
    // FALSE.
    const BOOL read = ReadLabelsHeader(fp, header);
    std::fclose(fp);
    ::unlink(themeFile.c_str());
    if (!read) return FALSE;
    // Only plain names inside the texture folder: a theme file names no
    // other file.
    for (const CString* name : {&header.m_image1, &header.m_image2})
        if (!name->IsEmpty() && IsPlainTextureName(*name))
            ::unlink(Native(GetLabelsTexturePath(themeFolder, *name)).c_str());
    return TRUE;
}
