/*
 * Builds the paths of overlay-vector themes and tiles, reads and writes both kinds of file, and
 * manages the life of one tile's texture. Paths are composed with backslashes and pass through
 * Native before they reach the C library. A tile goes from Request, which records its zip file, to
 * Use, which loads the texture on first need through LoadTexture and ParseTile, and then to Bind
 * for drawing. Release deletes the texture but keeps the recorded path, so a later Use can load it
 * again.
 */
#include "OverlayVector.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "FileUtils.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "PathResolve.h"
#include "QzzipArchive.h"
#include "Trace.h"

namespace {

std::string Native(const char* path) { return vortana::ResolvePath(path ? path : "").string(); }

uint32_t U32At(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift: a byte of 128 or more moved 24 places
    // would overflow a signed int. Bytes 2, 1, 0, 0 give 258.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

std::atomic<int>& ZippedArchivesFlag()
{
    // A local static is built on the first call, so code running during start-up can use the flag
    // whatever the initialisation order.
    static std::atomic<int> flag{1};
    return flag;
}

// --- the theme's files ------------------------------------------------------------

CString COverlayVector::GetThemeFile(const char* projectFolder, const char* themeName)
{
    CString s;
    s.Format("%s\\%s\\%s%s", projectFolder ? projectFolder : "", "OverlayVectors", themeName ? themeName : "", ".olv");
    return s;
}

CString COverlayVector::GetThemeFolder(const char* projectFolder, const char* themeName)
{
    CString s;
    s.Format("%s\\%s\\%s", projectFolder ? projectFolder : "", "OverlayVectors", themeName ? themeName : "");
    return s;
}

const char* COverlayVector::GetTileExtension() { return ZippedArchivesFlag().load() ? ".t32.zip" : ".t32"; }

// With the flag set, column 3 and row 5 end in "\X3Y5.t32.zip". The flag is read on each call, so
// the same tile gets another name once it changes.
CString COverlayVector::GetTileFile(const char* projectFolder, const char* themeName, int column, int row)
{
    CString s;
    s.Format("%s\\%s\\%s\\X%dY%d%s", projectFolder ? projectFolder : "", "OverlayVectors",
             themeName ? themeName : "", column, row, GetTileExtension());
    return s;
}

CString COverlayVector::GetTileFile(const char* folder, int column, int row)
{
    CString s;
    s.Format("%s\\X%dY%d%s", folder ? folder : "", column, row, GetTileExtension());
    return s;
}

BOOL COverlayVector::WriteThemeFile(const char* projectFolder, const char* themeName, CUIntArray* values)
{
    if (!values) return FALSE;
    std::vector<uint8_t> bytes;
    PutU32(bytes, uint32_t(values->GetSize()));
    for (unsigned v : *values) PutU32(bytes, v);
    std::FILE* fp = std::fopen(Native(GetThemeFile(projectFolder, themeName)).c_str(), "wb");
    if (!fp) return FALSE;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // fclose runs first, so the file is closed even after a short write; its result counts because
    // buffered bytes may only reach the disk there.
    return (std::fclose(fp) == 0 && ok) ? TRUE : FALSE;
}

BOOL COverlayVector::ParseThemeFile(const uint8_t* bytes, size_t size, CUIntArray* values)
{
    if (!values || !bytes || size < 4) return FALSE;
    const int32_t count = int32_t(U32At(bytes));
    // The count sizes the array: it must fit the bytes that follow.
    if (count < 0 || uint64_t(count) * 4 > size - 4) return FALSE;
    values->SetSize(count);
    for (int32_t i = 0; i < count; ++i) (*values)[i] = U32At(bytes + 4 + size_t(i) * 4);
    return TRUE;
}

BOOL COverlayVector::ReadThemeFile(const char* projectFolder, const char* themeName, CUIntArray* values)
{
    if (!values) return FALSE;
    std::FILE* fp = std::fopen(Native(GetThemeFile(projectFolder, themeName)).c_str(), "rb");
    if (!fp) return FALSE;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    // A read error ends the loop just as the end of the file does; a list cut short is then
    // refused by the count check in ParseThemeFile.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(fp);
    return ParseThemeFile(bytes.data(), bytes.size(), values);
}

BOOL COverlayVector::ParseTile(const CByteArray& bytes, int* width, int* height, const uint8_t** pixels)
{
    if (bytes.GetSize() < 8) return FALSE;
    const uint8_t* p = bytes.GetData();
    const int32_t w = int32_t(U32At(p)), h = int32_t(U32At(p + 4));
    // Two positive 32-bit sides times 4 still fit in 64 unsigned bits, so the product is exact. A
    // 2 by 3 tile needs 24 bytes after the 8 of the header.
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) * 4 > uint64_t(bytes.GetSize()) - 8) return FALSE;
    if (width) *width = w;
    if (height) *height = h;
    // Points into the caller's array, not to a copy: it is valid only while that array lives
    // unchanged.
    if (pixels) *pixels = p + 8;
    return TRUE;
}

BOOL COverlayVector::WriteTile(QzimageHandle image, const char* zipPath)
{
    if (!zipPath || !*zipPath || image < 0) return FALSE;
    const int width = Qzimage_GetWidth(image), height = Qzimage_GetHeight(image);
    const unsigned char* rows = Qzimage_GetRawImage(image);
    // The tile holds four bytes a pixel: only a 32-bit image gives them.
    if (width <= 0 || height <= 0 || !rows || Qzimage_GetDepth(image) != 32) return FALSE;
    // Image rows may be padded: the stride steps through the source while the tile packs its rows
    // at width * 4 bytes.
    const int stride = Qzimage_GetEffWidth(image);
    if (stride < width * 4) return FALSE;
    CByteArray bytes;
    bytes.SetSize(int64_t(width) * height * 4 + 8);
    uint8_t* out = bytes.GetData();
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(uint32_t(width) >> (8 * i)), out[4 + i] = uint8_t(uint32_t(height) >> (8 * i));
    for (int y = 0; y < height; ++y)
        std::memcpy(out + 8 + size_t(y) * width * 4, rows + size_t(y) * stride, size_t(width) * 4);
    // The entry is the tile file's name without its last extension.
    CString title, extension;
    SplitPath(zipPath, nullptr, &title, &extension);
    CQzzipArchive archive;
    if (!archive.NewArchive(Native(zipPath).c_str(), nullptr)) return FALSE;
    archive.AddFileEx(bytes, title, nullptr);
    return archive.Close() ? TRUE : FALSE;
}

BOOL COverlayVector::CreateTheme()
{
    TraceError(0, __FILE__, "CreateTheme(...)", 0);
    return FALSE;
}

BOOL COverlayVector::RemoveTheme(const char* projectFolder, const char* themeName)
{
    const CString themeFile = GetThemeFile(projectFolder, themeName);
    // The theme file decides whether the theme exists; a folder without one is left alone.
    if (!FileExists(themeFile)) return FALSE;
    ::unlink(Native(themeFile).c_str());
    const CString folder = GetThemeFolder(projectFolder, themeName);
    if (FolderExists(folder)) {
        const std::string native = Native(folder);
        CStringArray folders;
        ListFolders(native.c_str(), "*.*", &folders);
        // rmdir removes only empty folders, so files go before their folder and sub-folders before
        // the theme folder.
        for (const CString& sub : folders) {
            CStringArray files;
            ListFiles(sub, "*.*", &files);
            for (const CString& f : files) ::unlink(f);
            ::rmdir(sub);
        }
        CStringArray files;
        ListFiles(native.c_str(), "*.*", &files);
        for (const CString& f : files) ::unlink(f);
        ::rmdir(native.c_str());
    }
    return TRUE;
}

// --- one tile -------------------------------------------------------------------------

int COverlayVectorTile::GetState() const
{
    const int state = m_state.load();
    // 3 is never stored by this class: it is derived from state 2 and a loaded texture, so loading
    // and releasing need not touch m_state.
    return state == 2 && m_texture != -1 ? 3 : state;
}

// Only a present file leads to state 2; from state 0 a wanted tile without one waits in state 1,
// and a later call with a present path moves it on. In state 2 a new path is not taken over: the
// call changes nothing and returns FALSE.
BOOL COverlayVectorTile::Request(int kind, const char* path)
{
    if (kind != 0 && kind != 1) return FALSE;
    const int before = m_state.load();
    const bool named = path && *path;
    const bool present = named && FileExists(Native(path).c_str());
    switch (before) {
        case 0:
            if (kind == 1) {
                m_zipPath = present ? path : "";
                m_state.exchange(present ? 2 : 1);
            }
            break;
        case 1:
            if (kind == 1 && present) {
                m_zipPath = path;
                m_state.exchange(2);
            } else if (kind == 0) {
                m_zipPath.Empty();
                m_state.exchange(0);
            }
            break;
        case 2:
            if (kind == 1 && !named) {
                m_zipPath.Empty();
                m_state.exchange(1);
            } else if (kind == 0) {
                m_zipPath.Empty();
                m_state.exchange(0);
                // Deletes the texture, so this path needs the drawing thread; passing the current
                // mark back leaves it as it was.
                Release(m_mark.load());
            }
            break;
        default: break;
    }
    return m_state.load() != before ? TRUE : FALSE;
}

BOOL COverlayVectorTile::LoadTexture()
{
    // Bind cannot place the tile on the second unit without multitexturing, so nothing is loaded
    // then.
    if (m_zipPath.IsEmpty() || m_texture != -1 || !CGlExtensions::ActiveTextureARB()) return FALSE;
    CByteArray bytes;
    if (!CQzzipArchive::ExtractFile(Native(m_zipPath).c_str(), 0, bytes, nullptr)) return FALSE;
    int width = 0, height = 0;
    const uint8_t* pixels = nullptr;
    if (!COverlayVector::ParseTile(bytes, &width, &height, &pixels)) return FALSE;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Clamping keeps linear filtering from blending in the opposite edge, which would show as
    // seams between neighbouring tiles.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and not be applied.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Set last, so each failure above leaves -1 and the next Use tries again. The GL has copied
    // the pixels by now, so the byte array may go.
    m_texture = int(name);
    return TRUE;
}

BOOL COverlayVectorTile::Use(int mark)
{
    // The mark is stored even when loading fails.
    m_mark.exchange(mark);
    return (m_texture != -1 || LoadTexture()) ? TRUE : FALSE;
}

BOOL COverlayVectorTile::Release(int mark)
{
    m_mark.exchange(mark);
    if (m_texture == -1) return FALSE;
    const GLuint name = GLuint(m_texture);
    glDeleteTextures(1, &name);
    m_texture = -1;
    return TRUE;
}

BOOL COverlayVectorTile::Bind()
{
    PFNGLACTIVETEXTUREARBPROC active = CGlExtensions::ActiveTextureARB();
    if (m_texture == -1 || !active) {
        glBindTexture(GL_TEXTURE_2D, 0);
        return FALSE;
    }
    // Unit 1 is still the active one on return, so a caller must select unit 0 again before
    // changing the first unit's texture.
    active(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, GLuint(m_texture));
    // Decal mixes by the tile's alpha: 0 keeps the colour of the first unit, full alpha replaces
    // it.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glEnable(GL_TEXTURE_2D);
    return TRUE;
}

void COverlayVectorTile::Reset()
{
    Release(-1);
    m_texture = -1;
    m_zipPath.Empty();
    m_state.exchange(0);
    m_mark.exchange(0);
}
