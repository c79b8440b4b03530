/*
 * Manages the drapes of a model: the list with its settings, the paths of their files, the texture
 * files themselves, and the theme record of a raster exchange connection. CListDrapesInfo is
 * filled by ReadDrapesInfo first and by ReadSettings second, because the usable levels are limited
 * by the level counts read from the .drp files. The path functions check folder and name and build
 * backslash paths, which Native turns into paths for the system calls. CDrape writes texture
 * pyramids from images, optionally blended into a base drape, and opens and closes server
 * connections around connected().
 */
#include "scene/Drape.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "AtomicFile.h"
#include "Errors.h"
#include "FileUtils.h"
#include "GlExtensions.h"
#include "HostIni.h"
#include "MemoryIniFile.h"
#include "PLXcli2.h"
#include "PathResolve.h"
#include "TextureDrape.h"
#include "TexturePiramid.h"
#include "Trace.h"
#include "ViewerStrings.h"

namespace fs = std::filesystem;

namespace {

// Pixel kinds as they appear in file names: kind 3 is stored as .tex and kind 4 as .txc.
constexpr int kKindRaw = 3;
constexpr int kKindS3TC = 4;

void AddMessage(int id, const char* argument)
{
    CString text;
    // A null argument becomes an empty text, since formatting a null with %s is undefined.
    text.Format(ViewerString(id), argument ? argument : "");
    Errors_Add(text);
}

// Drape names come from project files and servers: a name must stay one
// component inside the Drapes folder.
bool SafeName(const char* name)
{
    if (!name || !*name) return false;
    const std::string s(name);
    // The double dot is refused anywhere, so "a..b" fails as well as "..". The separators and the
    // colon would let a name leave its folder or name a drive.
    return s.find("..") == std::string::npos && s.find_first_of("/\\:") == std::string::npos;
}

bool SafeArgs(const char* folder, const char* name) { return folder && *folder && SafeName(name); }

// The paths are built with backslashes and pass through here before open, fopen or fs::remove.
// RemoveFile also receives paths already converted, so a second pass has to leave a native path as
// it is.
fs::path Native(const char* path) { return vortana::ResolvePath(std::string(path)); }

void RemoveFile(const char* path)
{
    std::error_code ec;
    // The error code overload keeps a missing file from throwing; the removal is best effort and
    // its result is dropped.
    fs::remove(Native(path), ec);
}

// Copies source to a target that must not exist yet: created exclusively,
// removed again when the copy does not complete.
bool CopyExclusive(const char* source, const char* target)
{
    const fs::path from = Native(source), to = Native(target);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes the test for an existing target and its creation one step, so a file that is
    // already there is not overwritten.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the rest is offered again until the whole
        // block has gone out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts for the copy as
    // well.
    if (::close(out) != 0) ok = false;
    // Reached only after this call created the target itself, so a file that stood there before
    // cannot be removed here.
    if (!ok) ::unlink(to.c_str());
    return ok;
}

// The active theme's record on a connection, split at line feeds.
bool ThemeRecordLine(long connection, int line, CString& out)
{
    char name[1024] = {};
    const long theme = PLXcli2_GetActiveThemeSized(connection, name, sizeof name);
    if (theme < 0) return false;
    std::string record(8192, '\0');
    if (!PLXcli2_GetThemeAllInfoSized(connection, theme, record.data(), record.size())) return false;
    // Cuts the buffer at the terminating zero; otherwise the last line would drag the unused zero
    // bytes along.
    record.resize(std::strlen(record.c_str()));
    size_t start = 0;
    for (int i = 0; i < line; ++i) {
        const size_t lf = record.find('\n', start);
        if (lf == std::string::npos) return false;
        start = lf + 1;
    }
    const size_t end = record.find('\n', start);
    out = record.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str();
    return true;
}

bool EqualNoCase(const CString& a, const char* b) { return b && a.CompareNoCase(b) == 0; }

}  // namespace

// --- the drape list ---------------------------------------------------------------

int CListDrapesInfo::find(const char* name) const
{
    // Compares without regard to case and returns the first match, so of two equal names the later
    // entry is not reached by name.
    if (!name) return -1;
    for (int i = 0; i < m_drapes.GetSize(); ++i)
        if (EqualNoCase(m_drapes[i].m_name, name)) return i;
    return -1;
}

// Answers null outside the list, which covers an active index of -1, so callers need only test the
// pointer.
const CDrapeInfo* CListDrapesInfo::GetAt(int index) const
{
    return index >= 0 && index < m_drapes.GetSize() ? &m_drapes[index] : nullptr;
}

// Rebuilds the list from the .drp files in the model's Drapes folder and clears the active drape,
// so ReadSettings has to follow to restore it.
BOOL CListDrapesInfo::ReadDrapesInfo(const char* modelFolder)
{
    m_drapes.RemoveAll();
    m_active = -1;
    TraceError(0, "ListDrapesInfo", "ReadDrapesInfo", 0);
    if (!modelFolder || !*modelFolder) return FALSE;
    CString folder;
    folder.Format("%s\\%s", modelFolder, "Drapes");
    CStringArray files;
    ListFiles(folder, "*.drp", &files);
    m_drapes.SetSize(files.GetSize());
    for (int i = 0; i < files.GetSize(); ++i) {
        std::FILE* fp = std::fopen(Native(files[i]).c_str(), "rb");
        // An unreadable file keeps its place in the list with an empty name. ReadSettings skips
        // such an entry, and WriteSettings reports FALSE because of it.
        if (!fp) continue;
        CDrapeInfo& info = m_drapes[i];
        info.m_name = GetFileNameFromPath(files[i]);
        unsigned char bytes[4];
        // The level count is stored low byte first, so the bytes 5, 1, 0, 0 mean 5 + 256 = 261.
        // The top byte is widened to unsigned before the shift, because shifting it into the sign
        // bit of an int should be avoided.
        if (std::fread(bytes, 1, 4, fp) == 4)
            info.m_levelCount = static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                                     static_cast<uint32_t>(bytes[3]) << 24);
        std::fclose(fp);
    }
    return files.GetSize() > 0 ? TRUE : FALSE;
}

// Applies the stored settings to the drapes already listed. A missing quality brings the defaults:
// full quality and all levels. A missing level key leaves that entry's remaining level values as
// they were.
BOOL CListDrapesInfo::ReadSettings(const CIniFile& ini, int model)
{
    m_active = -1;
    CString section, value;
    section.Format("MODEL_%d", model);
    if (ini.ReadString(section, "ActiveTextureName", value)) {
        for (int i = 0; i < m_drapes.GetSize(); ++i) {
            if (m_drapes[i].m_name == value) {
                m_active = i;
                break;
            }
        }
    }
    const int maxSize = GetMaxTextureSize();
    for (CDrapeInfo& info : m_drapes) {
        info.m_maxTextureSize = maxSize;
        if (info.m_name.IsEmpty()) continue;
        // A drape of fewer than two levels has only level 0 to use; the
        // unsigned arithmetic below would otherwise wrap.
        const uint32_t count = static_cast<uint32_t>(std::max(info.m_levelCount, 1));
        section.Format("MODEL_%d_%s", model, (const char*)info.m_name);
        double quality = 0;
        if (!ini.ReadDouble(section, "Quality", quality)) {
            info.m_quality = 1.0;
            info.m_minUsableLevel = 0;
            info.m_maxUsableLevel = count - 1;
            continue;
        }
        // NaN is tested first, because clamp would pass it through: all its comparisons are false.
        info.m_quality = std::isnan(quality) ? 1.0 : std::clamp(quality, 0.0, 1.0);
        unsigned level = 0;
        if (!ini.ReadUInt(section, "MinUsableLevel", level)) continue;
        // Keeps the minimum at least one level below the top where there are two levels or more.
        // With 5 levels a stored minimum of 9 becomes 3, and a stored maximum of 2 is then raised
        // to 4.
        if (level >= count - 1) level = count >= 2 ? count - 2 : 0;
        info.m_minUsableLevel = level;
        if (!ini.ReadUInt(section, "MaxUsableLevel", level)) continue;
        if (level <= info.m_minUsableLevel) level = info.m_minUsableLevel + 1;
        // Comes after the raise above, which can overshoot. With one level the minimum is 0, the
        // maximum is raised to 1, and this line brings it back to 0.
        if (level >= count) level = count - 1;
        info.m_maxUsableLevel = level;
    }
    return m_drapes.GetSize() > 0 ? TRUE : FALSE;
}

// Writes as much as it can: a failed key or a nameless entry turns the answer to FALSE, but the
// other drapes are still written. With no active drape the name stored earlier is left in the
// file.
BOOL CListDrapesInfo::WriteSettings(CIniFile& ini, int model) const
{
    CString section, value;
    BOOL ok = TRUE;
    if (const CDrapeInfo* active = GetAt(m_active)) {
        section.Format("MODEL_%d", model);
        if (!ini.WriteString(section, "ActiveTextureName", active->m_name)) ok = FALSE;
    }
    for (const CDrapeInfo& info : m_drapes) {
        if (info.m_name.IsEmpty()) {
            ok = FALSE;
            continue;
        }
        section.Format("MODEL_%d_%s", model, (const char*)info.m_name);
        value.Format("%lf", info.m_quality);
        if (!ini.WriteString(section, "Quality", value)) ok = FALSE;
        value.Format("%u", info.m_minUsableLevel);
        if (!ini.WriteString(section, "MinUsableLevel", value)) ok = FALSE;
        value.Format("%u", info.m_maxUsableLevel);
        if (!ini.WriteString(section, "MaxUsableLevel", value)) ok = FALSE;
    }
    return ok;
}

BOOL CListDrapesInfo::IsActive(const char* name) const
{
    const int i = find(name);
    return i >= 0 && i == m_active ? TRUE : FALSE;
}

BOOL CListDrapesInfo::SetActive(const char* name)
{
    // A null or empty name switches the drape off and counts as success. An unknown name is
    // refused and leaves the current choice in place.
    if (!name || !*name) {
        m_active = -1;
        return TRUE;
    }
    const int i = find(name);
    if (i < 0) return FALSE;
    m_active = i;
    return TRUE;
}

CString CListDrapesInfo::GetActiveName() const
{
    const CDrapeInfo* info = GetAt(m_active);
    return info ? info->m_name : CString();
}

CString CListDrapesInfo::GetName(int index) const
{
    const CDrapeInfo* info = GetAt(index);
    return info ? info->m_name : CString();
}

int CListDrapesInfo::GetLevelCount(const char* name) const
{
    const int i = find(name);
    return i < 0 ? 0 : m_drapes[i].m_levelCount;
}

double CListDrapesInfo::GetQuality(const char* name) const
{
    const int i = find(name);
    return i < 0 ? 0.0 : m_drapes[i].m_quality;
}

BOOL CListDrapesInfo::SetQuality(const char* name, double quality)
{
    const int i = find(name);
    // NaN is refused here, whereas ReadSettings replaces it by 1.0.
    if (i < 0 || std::isnan(quality)) return FALSE;
    m_drapes[i].m_quality = std::clamp(quality, 0.0, 1.0);
    return TRUE;
}

uint32_t CListDrapesInfo::GetMinUsableLevel(const char* name) const
{
    const int i = find(name);
    return i < 0 ? 0 : m_drapes[i].m_minUsableLevel;
}

BOOL CListDrapesInfo::SetMinUsableLevel(const char* name, int level)
{
    const int i = find(name);
    if (i < 0) return FALSE;
    CDrapeInfo& info = m_drapes[i];
    // A negative level becomes 0 before the conversion, which would otherwise make it a huge
    // unsigned number. The minimum may rise as far as the maximum but not past it, so raise the
    // maximum first when moving both upwards.
    uint32_t value = level < 0 ? 0u : static_cast<uint32_t>(level);
    if (value > info.m_maxUsableLevel) value = info.m_maxUsableLevel;
    info.m_minUsableLevel = value;
    return TRUE;
}

uint32_t CListDrapesInfo::GetMaxUsableLevel(const char* name) const
{
    const int i = find(name);
    return i < 0 ? 0 : m_drapes[i].m_maxUsableLevel;
}

BOOL CListDrapesInfo::SetMaxUsableLevel(const char* name, int level)
{
    const int i = find(name);
    if (i < 0) return FALSE;
    CDrapeInfo& info = m_drapes[i];
    // Held in 64 bits so that signed and unsigned limits compare correctly. With 5 levels and a
    // minimum of 1, a request for 9 gives 4 and one for 0 gives 1. The upper limit is applied last
    // and therefore wins.
    int64_t value = level;
    if (value < static_cast<int64_t>(info.m_minUsableLevel)) value = info.m_minUsableLevel;
    if (value >= info.m_levelCount) value = std::max(info.m_levelCount - 1, 0);
    info.m_maxUsableLevel = static_cast<uint32_t>(value);
    return TRUE;
}

int CListDrapesInfo::Add(const CDrapeInfo& info, BOOL makeActive)
{
    // Names are not compared with those already listed; a caller that wants them unique has to
    // call find first.
    const int i = m_drapes.Add(info);
    if (makeActive) m_active = i;
    return i;
}

int CListDrapesInfo::RemoveTheme(const char* modelFolder, const char* name)
{
    CDrape drape;
    // The entry leaves the list only if the drape itself reports its removal, so the list does not
    // lose a drape that is still on disk.
    if (!drape.RemoveTheme(modelFolder, name)) return 0;
    const int i = find(name);
    if (i >= 0) {
        m_drapes.RemoveAt(i);
        // The active drape is held by index, so removing entry 1 while 3 is active makes it 2.
        // Removing the active entry itself leaves none active.
        if (m_active == i) m_active = -1;
        else if (m_active > i) --m_active;
    }
    return 1;
}

// --- paths --------------------------------------------------------------------------

BOOL GetDrapeFilePath(const char* folder, const char* name, CString& path)
{
    // The path is emptied before the checks, here and in the functions below, so a refused call
    // does not leave an older path behind.
    path.Empty();
    if (!SafeArgs(folder, name)) return FALSE;
    path.Format("%s\\%s\\%s%s", folder, "Drapes", name, ".drp");
    return TRUE;
}

BOOL GetDrapeFolder(const char* folder, const char* name, CString& path)
{
    path.Empty();
    if (!SafeArgs(folder, name)) return FALSE;
    path.Format("%s\\%s\\%s", folder, "Drapes", name);
    return TRUE;
}

BOOL GetDrapeTexturePath(const char* folder, const char* name, int x, int y, int pixelKind, CString& path)
{
    path.Empty();
    if (!SafeArgs(folder, name) || (pixelKind != kKindRaw && pixelKind != kKindS3TC)) return FALSE;
    // Folder M, drape Ortho and tile 3, 7 give M\Drapes\Ortho\X3Y7.tex for the raw kind and
    // X3Y7.txc for the compressed one.
    path.Format("%s\\%s\\%s\\X%dY%d%s", folder, "Drapes", name, x, y, pixelKind == kKindRaw ? ".tex" : ".txc");
    return TRUE;
}

BOOL GetDrapeLevelTexturePath(const char* folder, const char* name, int x, int y, int level, CString& path)
{
    path.Empty();
    if (!SafeArgs(folder, name)) return FALSE;
    path.Format("%s\\%s\\%s\\X%dY%dL%d%s", folder, "Drapes", name, x, y, level, ".txc");
    return TRUE;
}

BOOL CopyDrapeTextures(const char* folder, int pixelKind, int mode, const char* source, const char* target, int x,
                       int y)
{
    // Mode 0 copies the file of the given pixel kind, mode 2 the .txc file, and mode 1 both in
    // that order. The target must not exist, as CopyExclusive refuses to replace a file.
    if (mode < 0 || mode > 2) return FALSE;
    CString from, to;
    if (mode == 0 || mode == 1) {
        if (!GetDrapeTexturePath(folder, source, x, y, pixelKind, from) ||
            !GetDrapeTexturePath(folder, target, x, y, pixelKind, to) || !CopyExclusive(from, to))
            return FALSE;
    }
    if (mode == 1 || mode == 2) {
        if (!GetDrapeTexturePath(folder, source, x, y, kKindS3TC, from) ||
            !GetDrapeTexturePath(folder, target, x, y, kKindS3TC, to) || !CopyExclusive(from, to))
            return FALSE;
    }
    return TRUE;
}

BOOL WriteDrapeFile(const char* folder, const char* name, int levelCount)
{
    CString path;
    if (!GetDrapeFilePath(folder, name, path)) return FALSE;
    // Writes the form that ReadDrapesInfo reads back, byte by byte and so independent of the
    // machine: 261 becomes 5, 1, 0, 0.
    const uint32_t v = static_cast<uint32_t>(levelCount);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    vortana::AtomicFileWriter writer(Native(path));
    if (!writer.IsOpen() || !writer.Write(bytes, sizeof bytes)) return FALSE;
    // Commit is reached only when all four bytes were taken by the writer.
    return writer.Commit() ? TRUE : FALSE;
}

// --- raster exchange theme records ---------------------------------------------------

CString GetActiveThemeName(long connection)
{
    CString line;
    return ThemeRecordLine(connection, 0, line) ? line : CString();
}

CString GetActiveThemeDescription(long connection)
{
    CString line;
    return ThemeRecordLine(connection, 1, line) ? line : CString();
}

double GetActiveThemeCellSize(long connection)
{
    CString line;
    double cell = 0;
    if (!ThemeRecordLine(connection, 3, line) || std::sscanf(line, "%lf", &cell) != 1) return -1.0;
    return cell;
}

long GetActiveThemeDepth(long connection)
{
    CString line;
    double cell = 0;
    long depth = 0;
    if (!ThemeRecordLine(connection, 3, line) || std::sscanf(line, "%lf %ld", &cell, &depth) != 2) return -1;
    return depth;
}

uint32_t GetActiveThemeColor(long connection)
{
    CString line;
    double cell = 0;
    long depth = 0;
    unsigned r = 0, g = 0, b = 0;
    // All five numbers have to be there, or the answer is 0, which is also the value of black.
    if (!ThemeRecordLine(connection, 3, line) ||
        std::sscanf(line, "%lf %ld %u %u %u", &cell, &depth, &r, &g, &b) != 5)
        return 0;
    // Red takes the low byte: 255, 128, 0 gives 255 + 128 * 256 = 33023.
    return r + g * 256u + b * 65536u;
}

BOOL GetRasterExchangeDefaultLogin(CString& user, CString& password)
{
    user.Empty();
    password.Empty();
    const CString path = HostIniPath("Vortana3DViewer.ini");
    if (!FileExists(path)) return FALSE;
    CMemoryIniFile ini;
    if (!ini.Load(path)) return FALSE;
    // A login needs a user name, while a missing password is accepted and stays empty. On failure
    // both outputs are empty.
    if (!ini.ReadSection("RASTEREXCHANGE", "User", user) || user.IsEmpty()) {
        user.Empty();
        return FALSE;
    }
    ini.ReadSection("RASTEREXCHANGE", "Password", password);
    return TRUE;
}

// --- the drape ------------------------------------------------------------------------

void CDrape::Reset()
{
    m_name.Empty();
    m_text.Empty();
    m_base = 0;
}

BOOL CDrape::ReadTheme(const char* folder, const char* name)
{
    Reset();
    // The raw textures are tried first and the compressed ones only if that fails. The name is set
    // last, so a drape that could not be read stays nameless.
    if (!Read(folder, name, kKindRaw) && !Read(folder, name, kKindS3TC)) {
        AddMessage(IDS_CANNOT_LOAD_THEME, name);
        return FALSE;
    }
    m_name = name;
    return TRUE;
}

int CDrape::CreateFromRasterServer(const char* folder, const char* name, const char* server, int pixelKind,
                                   int compression)
{
    CString user, password;
    if (!GetRasterExchangeDefaultLogin(user, password)) {
        // No default login configured: the same answer as a refused connection.
        Reset();
        AddMessage(IDS_CANNOT_CONNECT_THEME, name);
        return FALSE;
    }
    // The login found in the settings goes to the longer overload with port and http both 0.
    return CreateFromRasterServer(folder, name, server, pixelKind, compression, user, password, 0, 0);
}

int CDrape::CreateFromRasterServer(const char* folder, const char* name, const char* server, int pixelKind,
                                   int compression, const char* user, const char* password, long port, long http)
{
    Reset();
    // Checked before connecting, since compressed textures need the OpenGL entry point whichever
    // server answers.
    if ((pixelKind == kKindS3TC || compression == 1 || compression == 2) && !CGlExtensions::GetCompressedTexImageARB()) {
        AddMessage(IDS_MISSING_EXTENSION, "TXTS3TC");
        return FALSE;
    }
    const long connection = PLXcli2_Connect(user ? user : "", password ? password : "", server ? server : "", port, http);
    if (connection < 0) {
        AddMessage(IDS_CANNOT_CONNECT_THEME, name);
        return FALSE;
    }
    // The result is kept until the connection has been closed, so success and failure both pass
    // through the disconnect.
    const int result = connected(connection, folder, name);
    PLXcli2_Disconnect(connection);
    return result;
}

int CDrape::connected(long connection, const char* folder, const char* name)
{
    return CreateFromPellixConnection(connection, folder, name);
}

// Writes the texture pyramid of one tile and returns its number of levels, or -1 for bad arguments
// or a failed blend. Without a base drape the image is written as it is; with one it is first
// fused into the base's own texture of the same tile.
int CDrape::CreateTextureFromImage(QzimageHandle image, int x, int y, const CDrape* base, const char* folder,
                                   const char* name, int pixelKind, int resampleMode, const CDrapeBlend& blend,
                                   int afterwards)
{
    if (!folder || !*folder || image < 0) return -1;
    CString path;
    if (!GetDrapeTexturePath(folder, name, x, y, pixelKind, path)) return -1;
    // The pyramid writer and reader take native paths.
    path = Native(path).c_str();
    int levels = 0;
    if (!base || base->m_base == 0) {
        levels = WriteTexturePiramid(path, image, resampleMode, pixelKind, 32);
    } else {
        // Blend into the finest level of the base drape's texture of this tile.
        CString basePath;
        CListTexturePiramid pyramid;
        QzimageHandle level = Qzimage_New(), resized = Qzimage_New();
        // The chain stops at the first failure, so the level image is fetched only when both image
        // handles and the opened pyramid are good.
        bool ok = GetDrapeTexturePath(folder, base->GetName(), x, y, pixelKind, basePath) &&
                  pyramid.Open(Native(basePath).c_str()) &&
                  pyramid.GetLevelCount() > 0 && level >= 0 && resized >= 0 &&
                  pyramid.GetLevelImage(level, pyramid.GetLevelCount() - 1);
        QzimageHandle source = image;
        // The fusion gets two images of equal size, so a new image of another size is resized to
        // the base level first; the caller's image is not altered.
        if (ok && (Qzimage_GetWidth(image) != Qzimage_GetWidth(level) ||
                   Qzimage_GetHeight(image) != Qzimage_GetHeight(level))) {
            ok = Qzimage_Resize(resized, Qzimage_GetWidth(level), Qzimage_GetHeight(level), image, resampleMode) != 0;
            source = resized;
        }
        if (ok) ok = Qzimage_Fusion(level, source, blend.flag, blend.red, blend.green, blend.blue, blend.opacity) != 0;
        if (ok) {
            levels = WriteTexturePiramid(path, level, resampleMode, pixelKind, 32);
            // A blended tile must have as many levels as its base. A shorter or longer pyramid
            // counts as failed and its file is removed below.
            ok = levels == pyramid.GetLevelCount();
        }
        if (level >= 0) Qzimage_Delete(level);
        if (resized >= 0) Qzimage_Delete(resized);
        if (!ok) {
            RemoveFile(path);
            return -1;
        }
    }
    // Value 1 adds a compressed copy beside the raw file and 2 then drops the raw one. If the
    // conversion fails the raw file stays, and the level count is returned in either case.
    if (levels > 0 && pixelKind == kKindRaw && (afterwards == 1 || afterwards == 2)) {
        CListTexturePiramid written;
        const bool converted = written.Open(path) && written.ConvertToFormat(kKindS3TC);
        written.Reset();
        if (converted && afterwards == 2) RemoveFile(path);
    }
    return levels;
}

// Writes a single level of a tile as a compressed file. The image goes first into a raw file of
// the same base name, X3Y7L2.tex for X3Y7L2.txc, and the conversion then has to produce the second
// from it.
BOOL CDrape::CreateLevelTextureFromImage(QzimageHandle image, int x, int y, int level, const char* folder,
                                         const char* name)
{
    if (!folder || !*folder || image < 0) return FALSE;
    CString path;
    if (!GetDrapeLevelTexturePath(folder, name, x, y, level, path)) return FALSE;
    path = Native(path).c_str();
    const CString raw = ReplaceFileExtension(path, ".tex");
    if (WriteTexturePiramid(raw, image, 2, kKindRaw, -1) <= 0) return FALSE;
    CListTexturePiramid pyramid;
    const bool ok = pyramid.Open(raw) && pyramid.ConvertToFormat(kKindS3TC);
    pyramid.Reset();
    // The uncompressed file was only a step on the way.
    RemoveFile(raw);
    // The conversion's own answer is not enough: the compressed file must also be found under the
    // expected name.
    return ok && FileExists(path) ? TRUE : FALSE;
}

namespace {

// Traces the method's name and passes back the answer given by the caller, which is -1 for
// CreateTextureFormSuperBlob and 0 for the others.
int NotAvailable(const char* method, int answer)
{
    TraceError(0, "Drape", method, 0);
    return answer;
}

}  // namespace

int CDrape::CreateFromPellixConnection(long, const char*, const char*)
{
    return NotAvailable("CreateFromPellixConnection(...)", 0);
}
int CDrape::ReadTexturesInfoFromDrapeFile(const char*, const char*)
{
    return NotAvailable("ReadTexturesInfoFromDrapeFile(...)", 0);
}
int CDrape::WriteTexturesInfoFromDrapeFile(const char*, const char*)
{
    return NotAvailable("WriteTexturesInfoFromDrapeFile(...)", 0);
}
int CDrape::Read(const char*, const char*, int) { return NotAvailable("Read(...)", 0); }
int CDrape::OptimizeBorderBlob() { return NotAvailable("OptimizeBorderBlob(...)", 0); }
int CDrape::OptimizeBorderSuperBlob() { return NotAvailable("OptimizeBorderSuperBlob(...)", 0); }
int CDrape::CreateFromRaster() { return NotAvailable("CreateFromRaster(...)", 0); }
int CDrape::CreateFromColor() { return NotAvailable("CreateFromColor(...)", 0); }
int CDrape::CreateFromVelk() { return NotAvailable("CreateFromVelk(...)", 0); }
int CDrape::Load() { return NotAvailable("Load(...)", 0); }
int CDrape::UnLoad() { return NotAvailable("UnLoad(...)", 0); }
int CDrape::ConvertToFormat(int) { return NotAvailable("ConvertToFormat(...)", 0); }
int CDrape::RemoveTheme(const char*, const char*) { return NotAvailable("RemoveTheme(...)", 0); }
int CDrape::CreateFromSuperElement() { return NotAvailable("CreateFromSuperElement(...)", 0); }
int CDrape::CreateTextureFormSuperBlob() { return NotAvailable("CreateTextureFormSuperBlob(...)", -1); }
