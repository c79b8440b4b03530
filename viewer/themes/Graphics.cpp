/*
 * Loads, draws and places one graphics theme, and keeps an INI index of the graphics files in a
 * theme folder. A CGraphics builds its file path from its type and name, loads it through the base
 * object list together with a polygon offset, and is moved through the placement that loading can
 * provide, either directly or with values from a time controller. The index side starts at
 * ReadGraphicsHeader, which makes the header if it is absent or out of date and then turns its
 * sections into entries. Making it scans each file found for extents and texture paths, using a
 * record handler that collects both.
 */
#include "Graphics.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "Dispatch.h"
#include "FileUtils.h"
#include "GraphicsFormat.h"
#include "ObjectPlacement.h"
#include "PathResolve.h"
#include "PrivateProfile.h"
#include "scene/Project.h"

namespace fs = std::filesystem;

namespace {

// The polygon offset of a theme: the first line of its ".pof" file; 0 when
// the file is missing, cannot be opened or is empty.
double ReadPolygonOffset(const CString& themePath)
{
    std::string pof(themePath);
    const size_t dot = pof.find_last_of('.');
    const size_t slash = pof.find_last_of("\\/");
    // A dot counts as the start of an extension only after the last slash: "ROAD.gra" becomes
    // "ROAD.pof", while "C:\v1.2\ROAD" has its dot in a folder name and gets ".pof" appended.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) pof += ".pof";
    else pof = pof.substr(0, dot + 1) + "pof";
    const fs::path path = vortana::ResolvePath(pof);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return 0.0;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return 0.0;
    char line[1024] = {0};
    const bool read = std::fgets(line, sizeof line, fp) != nullptr;
    std::fclose(fp);
    // atof gives 0 for a line that does not start with a number, the same result as for a missing
    // file.
    return read ? std::atof(line) : 0.0;
}

CString Upper(const char* s)
{
    CString u(s ? s : "");
    u.MakeUpper();
    return u;
}

}  // namespace

CGraphics::CGraphics(const char* name, int type) : m_name(name ? name : ""), m_type(type)
{
    m_identifyInfo.m_themeName = m_name;
    m_identifyInfo.m_type = type;
}

// For folder "D:\P" and name "ROAD" this gives "D:\P\Graphics\ROAD.gra", or
// "D:\P\Events\Graphics\ROAD.gra" for the events type. Other types give an empty path, which
// LoadFromFolder avoids by refusing them first.
CString CGraphics::GetFilePath(const char* projectFolder) const
{
    CString path;
    if (m_type == kThemeGraphics)
        path.Format("%s\\%s\\%s%s", projectFolder ? projectFolder : "", "Graphics", (const char*)m_name, ".gra");
    else if (m_type == kThemeEvents)
        path.Format("%s\\%s\\%s%s", projectFolder ? projectFolder : "", "Events\\Graphics", (const char*)m_name,
                    ".gra");
    return path;
}

BOOL CGraphics::Load(CProject* project, const CSceneExtents* ext)
{
    return LoadFromFolder(project ? (const char*)project->GetDataFolder() : "", project, ext);
}

BOOL CGraphics::LoadFromFolder(const char* projectFolder, CProject* project, const CSceneExtents* ext)
{
    if (m_type != kThemeGraphics && m_type != kThemeEvents) return FALSE;
    const CString path = GetFilePath(projectFolder);
    // The identify information is refreshed before loading because the loader receives its address
    // along with the objects to build.
    m_identifyInfo.m_modelName.Empty();
    m_identifyInfo.m_themeName = m_name;
    m_identifyInfo.m_type = m_type;
    const double offset = ReadPolygonOffset(path);
    // Built names are in the Windows form and in the theme's capitals; the
    // stored file may be named in any case.
    const std::string resolved = vortana::ResolvePath(std::string(path)).string();
    // The address of m_pPlacement is passed so that the loader can set it; while it is null, the
    // position methods below return FALSE.
    return CGraphicObjectList::Load(project, resolved.c_str(), ext, &m_pPlacement, &m_identifyInfo, offset);
}

BOOL CGraphics::Draw(float cameraX, float cameraY, float cameraZ, double angleA, double angleB, double light,
                     CIdentify* identify)
{
    // State 0 draws nothing, and state 1 needs Prepare before its first drawing.
    if (GetLoadState() == 0) return FALSE;
    if (GetLoadState() == 1) Prepare();
    CGraphicObjectList::Draw(cameraX, cameraY, cameraZ, angleA, angleB, light, -1.0f, identify);
    return TRUE;
}

// Angles and sizes are narrowed to float here, so GetPos hands back 0.1 as about 0.1000000015.
BOOL CGraphics::SetPos(double x, double y, double z, double angleX, double angleY, double angleZ, double sizeX,
                       double sizeY, double sizeZ)
{
    if (!m_pPlacement) return FALSE;
    m_pPlacement->SetPosition(x, y, z);
    m_pPlacement->m_angles[0] = float(angleX);
    m_pPlacement->m_angles[1] = float(angleY);
    m_pPlacement->m_angles[2] = float(angleZ);
    m_pPlacement->m_scale[0] = float(sizeX);
    m_pPlacement->m_scale[1] = float(sizeY);
    m_pPlacement->m_scale[2] = float(sizeZ);
    return TRUE;
}

BOOL CGraphics::GetPos(double* x, double* y, double* z, double* angleX, double* angleY, double* angleZ,
                       double* sizeX, double* sizeY, double* sizeZ) const
{
    // On FALSE the outputs are left untouched. On success the angle and size pointers are written
    // without a check, so the caller must pass all of them.
    if (!m_pPlacement) return FALSE;
    m_pPlacement->GetWorldPosition(x, y, z);
    *angleX = m_pPlacement->m_angles[0];
    *angleY = m_pPlacement->m_angles[1];
    *angleZ = m_pPlacement->m_angles[2];
    *sizeX = m_pPlacement->m_scale[0];
    *sizeY = m_pPlacement->m_scale[1];
    *sizeZ = m_pPlacement->m_scale[2];
    return TRUE;
}

// Asks the controller for a new placement at the current event time. Position, angles and sizes
// are applied together at the end, so a refused call or a result of the wrong type leaves the
// placement as it was.
BOOL CGraphics::UpdateFromTimeController()
{
    IDispatch* controller = GetTimeController();
    if (!m_pPlacement || !controller) return FALSE;
    auto readBool = [&](DISPID id, bool* value) {
        COleVariant v;
        if (FAILED(controller->GetProperty(id, &v)) || v.vt != VT_BOOL) return false;
        *value = v.boolVal;
        return true;
    };
    bool noUpdate = true, ready = false;
    // Property 25 must read as a false boolean and property 22 as a true one; a failed read or
    // another type stops the update as well.
    if (!readBool(25, &noUpdate) || noUpdate) return FALSE;
    if (!readBool(22, &ready) || !ready) return FALSE;
    // Ten doubles by reference: the event time, then the nine results.
    COleVariant values[10];
    double* timeEvent = GetTimeEvent();
    values[0] = COleVariant(timeEvent ? *timeEvent : 0.0);
    for (int k = 1; k < 10; ++k) values[k] = COleVariant(0.0);
    std::vector<DispArg> args(10);
    // The arguments point into values, which must therefore stay in place and alive until the call
    // has returned.
    for (int k = 0; k < 10; ++k) {
        args[size_t(k)].value.vt = VT_R8 | VT_BYREF;
        args[size_t(k)].byRef = &values[k];
    }
    COleVariant answer;
    if (FAILED(controller->CallMethod(40, args, &answer)) || answer.vt != VT_BOOL || !answer.boolVal) return FALSE;
    // The controller may change the event time through its reference. It is stored before the nine
    // results are checked, so it can change even when the placement does not.
    if (timeEvent && values[0].vt == VT_R8) *timeEvent = values[0].dblVal;
    double r[9];
    for (int k = 0; k < 9; ++k) {
        if (values[k + 1].vt != VT_R8) return FALSE;
        r[k] = values[k + 1].dblVal;
    }
    return SetPos(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
}

// ---- graphics header index ----------------------------------------------------

namespace {

// Collects extents and texture paths while GraReadFile feeds it records. The box starts inverted,
// so the first point sets both its lower and upper corner, and a file without points keeps a
// minimum above its maximum.
struct ScanState : IGraRecordHandler {
    double e[6] = {DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
    std::set<std::string> seen;
    std::vector<std::string> textures;

    void Grow(double x, double y, double z)
    {
        e[0] = std::min(e[0], x);
        e[1] = std::min(e[1], y);
        e[2] = std::min(e[2], z);
        e[3] = std::max(e[3], x);
        e[4] = std::max(e[4], y);
        e[5] = std::max(e[5], z);
    }
    void Grow(const CPoint3D& p) { Grow(p.x, p.y, p.z); }

    int OnRecord(int id, std::FILE* fp, int binary, const char* line) override
    {
        switch (id) {
        // Colours, sizes, stipples and inserts affect neither extents nor textures, so what is
        // read for them is dropped.
        case GRA_COLOR: { GraColor c; GraReadColor(fp, binary, &c, line); break; }
        case GRA_LINESIZE:
        case GRA_POINTSIZE: { int v; GraReadInteger(fp, binary, &v, line); break; }
        case GRA_LINESTIPPLE: { GraLineStipple s; GraReadLineStipple(fp, binary, &s, line); break; }
        case GRA_INSERT: { GraInsert i; GraReadInsert(fp, binary, &i, line); break; }
        case GRA_TEXTURE: {
            GraTexture t;
            // The set filters repeats while the vector keeps the order of first appearance: A, B,
            // A is stored as A, B.
            if (GraReadTexture(fp, binary, &t, line) && !t.path.empty() && seen.insert(t.path).second)
                textures.push_back(t.path);
            break;
        }
        case GRA_FACE:
        case GRA_LINES:
        case GRA_POINTS: {
            GraPointList r;
            if (GraReadPointList(fp, binary, &r, line))
                for (const CPoint3D& p : r.points) Grow(p);
            break;
        }
        case GRA_TRISET: {
            GraTriSet r;
            if (GraReadTriSet(fp, binary, &r, line))
                for (const CPoint3D& p : r.points) Grow(p);
            break;
        }
        case GRA_TRISTRIP: {
            GraTriStrip r;
            if (GraReadTriStrip(fp, binary, &r, line))
                for (const CPoint3D& p : r.points) Grow(p);
            break;
        }
        case GRA_CUBOIDEX:
        case GRA_CUBOIDEXS: {
            GraCorners8 r;
            if (GraReadCorners8(fp, binary, &r, line))
                for (const CPoint3D& p : r.corners) Grow(p);
            break;
        }
        case GRA_FACE4EX: {
            GraFace4Ex r;
            if (GraReadFace4Ex(fp, binary, &r, line))
                for (const CPoint3D& p : r.corners) Grow(p);
            break;
        }
        case GRA_TEXTUREDFACE4: {
            GraTexturedFace4 r;
            if (GraReadTexturedFace4(fp, binary, &r, line))
                for (const CPoint3D& p : r.corners) Grow(p);
            break;
        }
        case GRA_CYLINDER: {
            GraCylinder r;
            if (GraReadCylinder(fp, binary, &r, line)) {
                Grow(r.p1);
                Grow(r.p2);
            }
            break;
        }
        case GRA_CUBOID:
        case GRA_FACE4: {
            GraBox r;
            if (GraReadBox(fp, binary, &r, line)) {
                // The sizes are full widths around the centre: a centre of 10 with dx = 4 grows x
                // to 8 and 12.
                Grow(r.centre.x - r.dx / 2, r.centre.y - r.dy / 2, r.centre.z - r.dz / 2);
                Grow(r.centre.x + r.dx / 2, r.centre.y + r.dy / 2, r.centre.z + r.dz / 2);
            }
            break;
        }
        case GRA_SPHERE: {
            GraSphere r;
            if (GraReadSphere(fp, binary, &r, line)) {
                Grow(r.centre.x - r.radius, r.centre.y - r.radius, r.centre.z - r.radius);
                Grow(r.centre.x + r.radius, r.centre.y + r.radius, r.centre.z + r.radius);
            }
            break;
        }
        case GRA_FALSESOLID: {
            GraFalseSolid r;
            if (GraReadFalseSolid(fp, binary, &r, line)) {
                Grow(r.point.x - r.u, r.point.y - r.u, r.point.z - r.w);
                Grow(r.point.x + r.u, r.point.y + r.u, r.point.z + r.w);
            }
            break;
        }
        default: break;
        }
        return 1;  // a record that fails to read is skipped
    }
};

CString JoinWindows(const char* a, const char* b)
{
    CString s;
    s.Format("%s\\%s", a ? a : "", b ? b : "");
    return s;
}

// The upper-cased path of a file relative to the theme folder, in the
// Windows form.
std::string RelativeKey(const fs::path& themeFolder, const fs::path& file)
{
    std::error_code ec;
    // If no relative path can be formed, the bare file name serves as the key. Otherwise
    // "sub/a.gra" below the theme folder becomes "SUB\A.GRA", the form used for the header's
    // sections and for comparing files with its list.
    fs::path rel = fs::relative(file, themeFolder, ec);
    std::string s = ec ? file.filename().string() : rel.string();
    for (char& c : s) c = c == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool ContainsTexture(const std::string& path)
{
    // The word may stand anywhere in the path and in any case, so "MyTextures\Old" matches too.
    std::string u(path);
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u.find("TEXTURE") != std::string::npos;
}

// A value read from a binary file may hold line ends; in the header they
// would start lines of their own.
std::string OneLine(std::string s)
{
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

std::string Number(double v)
{
    char buffer[64];
    // Twenty significant digits are more than the 17 a double needs to come back unchanged through
    // atof; this also holds for the DBL_MAX values of an empty box.
    std::snprintf(buffer, sizeof buffer, "%.20G", v);
    return buffer;
}

}  // namespace

// Textures are appended to the caller's array, and only when the whole read succeeds. The extents
// are written in either case, so after a failure they hold what was gathered up to then, or the
// inverted box if there was nothing.
BOOL ScanGraphicsFile(const char* path, double* xMin, double* yMin, double* zMin, double* xMax, double* yMax,
                      double* zMax, CStringArray& textures)
{
    ScanState scan;
    const BOOL read = path ? GraReadFile(path, scan) : FALSE;
    *xMin = scan.e[0];
    *yMin = scan.e[1];
    *zMin = scan.e[2];
    *xMax = scan.e[3];
    *yMax = scan.e[4];
    *zMax = scan.e[5];
    if (!read) return FALSE;
    for (const std::string& t : scan.textures) textures.Add(CString(t.c_str()));
    return TRUE;
}

// Folder "D:\P" and theme "road" give "D:\P\ROAD\ROADHeader.ini".
CString GraphicsHeaderPath(const char* folder, const char* themeName)
{
    const CString theme = Upper(themeName);
    const CString themeFolder = JoinWindows(folder, theme);
    CString header;
    header.Format("%s\\%sHeader.ini", (const char*)themeFolder, (const char*)theme);
    return header;
}

BOOL MakeGraphicsHeader(const char* folder, const char* themeName)
{
    const CString theme = Upper(themeName);
    const fs::path themeFolder = vortana::ResolvePath(std::string(JoinWindows(folder, theme)));
    const fs::path header = vortana::ResolvePath(std::string(GraphicsHeaderPath(folder, themeName)));
    std::error_code ec;
    // The old header goes first, so that a later failure does not leave an outdated index behind
    // to be read as current.
    fs::remove(header, ec);
    if (!fs::is_directory(themeFolder, ec)) return FALSE;

    // The theme folder itself is searched without the texture test, which applies only to the
    // folders listed below it.
    std::vector<std::string> searched{themeFolder.string()};
    CStringArray subFolders;
    ListFolders(themeFolder.c_str(), "*", &subFolders);
    // The folder's own place may hold the word anywhere: only the part
    // below the theme folder decides.
    for (const CString& sub : subFolders)
        if (!ContainsTexture(RelativeKey(themeFolder, fs::path(std::string(sub))))) searched.push_back(std::string(sub));

    // The header is new: written whole in one go, the list first, then a
    // section per file.
    std::string list = "[FILES]\n", sections;
    // Numbering starts at 1 and runs on across folders without gaps, because ReadListed stops at
    // the first missing number.
    unsigned number = 0;
    for (const std::string& f : searched) {
        CStringArray found;
        ListFiles(f.c_str(), "*.Gra", &found);
        for (const CString& file : found) {
            double e[6];
            CStringArray textures;
            // A file that cannot be read is still listed, with empty extents.
            ScanGraphicsFile(file, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5], textures);
            const std::string key = RelativeKey(themeFolder, fs::path(std::string(file)));
            char n[16];
            std::snprintf(n, sizeof n, "%u", ++number);
            list += std::string(n) + "=" + key + "\n";
            // For a first file A.GRA the list gains "1=A.GRA" and the sections gain "[A.GRA]",
            // followed by six extents and then its textures, numbered from 1.
            sections += "[" + key + "]\n";
            static const char* const names[6] = {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"};
            for (int k = 0; k < 6; ++k) sections += std::string(names[k]) + "=" + Number(e[k]) + "\n";
            for (int t = 0; t < textures.GetSize(); ++t)
                sections += std::to_string(t + 1) + "=" + OneLine(std::string(textures[t])) + "\n";
        }
    }
    // A theme without graphics files counts as a failure and gets no header.
    if (number == 0) return FALSE;
    std::FILE* out = std::fopen(header.c_str(), "wb");
    if (!out) return FALSE;
    const std::string text = list + sections;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose flushes the remaining data and can fail even after a full fwrite, so both results
    // count. A partly written header is removed, since its mere presence would make it look
    // usable.
    if (std::fclose(out) != 0 || !written) {
        fs::remove(header, ec);
        return FALSE;
    }
    return TRUE;
}

namespace {

std::vector<std::string> ReadListed(const fs::path& header)
{
    std::vector<std::string> listed;
    // The default "\x01" tells a missing key from one with an empty value. With keys 1, 2 and 4
    // present, the list ends after 2.
    for (unsigned i = 1;; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%u", i);
        const CString value = vortana::ProfileReadString(header.c_str(), "FILES", key, "\x01", 1024);
        if (value == "\x01") break;
        listed.emplace_back(value);
    }
    return listed;
}

// Asks for a rebuild when the header's time cannot be read, when a graphics file is newer than the
// header, or when one is not in its list. Listed names are put in capitals first, because
// RelativeKey returns capitals.
bool NeedsRebuild(const fs::path& themeFolder, const fs::path& header, const std::vector<std::string>& listed)
{
    std::error_code ec;
    const auto headerTime = fs::last_write_time(header, ec);
    if (ec) return true;
    std::set<std::string> known;
    for (const std::string& l : listed) known.insert(std::string(Upper(l.c_str())));
    CStringArray all;
    ListFilesRecursive(themeFolder.c_str(), "*.Gra", &all);
    for (const CString& file : all) {
        const fs::path p((std::string(file)));
        // A file whose own time cannot be read is not taken as newer, but it still has to be in
        // the list.
        if (fs::last_write_time(p, ec) > headerTime && !ec) return true;
        if (!known.count(RelativeKey(themeFolder, p))) return true;
    }
    return false;
}

}  // namespace

BOOL ReadGraphicsHeader(const char* themeName, const char* folder,
                        std::map<std::string, CGraphicsHeaderEntry>& entries)
{
    const CString theme = Upper(themeName);
    const fs::path themeFolder = vortana::ResolvePath(std::string(JoinWindows(folder, theme)));
    const fs::path header = vortana::ResolvePath(std::string(GraphicsHeaderPath(folder, themeName)));
    std::error_code ec;
    // The header is made here only if it is absent; one that exists is checked for age and
    // completeness below.
    if (!fs::is_regular_file(header, ec) && !MakeGraphicsHeader(folder, themeName)) return FALSE;
    std::vector<std::string> listed = ReadListed(header);
    if (NeedsRebuild(themeFolder, header, listed)) {
        if (!MakeGraphicsHeader(folder, themeName)) return FALSE;
        // The list in memory came from the replaced header, so it has to be read again.
        listed = ReadListed(header);
    }
    int position = 0;
    for (const std::string& rel : listed) {
        CGraphicsHeaderEntry entry;
        entry.m_position = position++;
        entry.m_show = 1;
        static const char* const keys[6] = {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"};
        // An extent missing from the section reads as 0.
        for (int k = 0; k < 6; ++k)
            entry.m_extents[k] = std::atof(vortana::ProfileReadString(header.c_str(), rel.c_str(), keys[k], "0"));
        for (unsigned t = 1;; ++t) {
            const CString value =
                vortana::ProfileReadString(header.c_str(), rel.c_str(), std::to_string(t).c_str(), "\x01", 1024);
            if (value == "\x01") break;
            entry.m_textures.Add(value);
        }
        // Forward slashes let the path class split the name on platforms where a backslash is no
        // separator: "SUB\A.GRA" gives the title "A".
        std::string title = fs::path(vortana::ToForwardSlashes(rel)).stem().string();
        for (char& c : title) c = char(std::toupper(static_cast<unsigned char>(c)));
        // Titles leave out the folder, so of two files with the same name the later in the list
        // replaces the earlier. Entries already in the caller's map under other titles stay.
        entries[title] = std::move(entry);
    }
    return TRUE;
}
