/*
 * Keeps two separate lists for a theme: textures loaded into memory, found by path, and picture
 * files on disk, each with a flag that tells whether it was picked. LoadTextures fills the first
 * list through AddName. ConvertImages fills the second with copies made under new names, and
 * GetRandomTexture sets the flag that DeleteImageFiles and CopyUsedImagesTo read. DeleteImageFiles
 * drops the flags with the list, so used pictures have to be copied out before it runs.
 */
#include "scene/TextureSet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Clock.h"
#include "scene/EnvironmentSettings.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "Qzimage.h"
#include "Texture.h"

namespace fs = std::filesystem;

namespace {

bool ReadsAsPicture(const char* path)
{
    int w = 0, h = 0, bits = 0;
    return Qzimage_ReadInfo(vortana::ResolvePath(path).c_str(), &w, &h, &bits) != 0;
}

}  // namespace

void ListReadablePictures(const char* path, std::vector<std::string>& pictures)
{
    pictures.clear();
    if (!path || !*path) return;
    // Any folder is listed, whatever its other attributes (read-only too).
    std::error_code ec;
    // With the error code passed in, a path that can't be examined doesn't throw; it counts as no
    // folder and is then tried as a single picture.
    if (fs::is_directory(vortana::ResolvePath(path), ec)) {
        CStringArray files;
        ListFiles(path, "*.*", &files);
        for (int i = 0; i < files.GetSize(); ++i)
            if (ReadsAsPicture(files[i])) pictures.emplace_back((const char*)files[i]);
    } else if (ReadsAsPicture(path)) {
        pictures.emplace_back(path);
    }
}

CString CreateUniqueFileName(const char* folder, const char* prefix, const char* extension)
{
    CString result;
    if (!folder || !prefix || !extension) return result;
    const CString longFolder = GetLongPath(folder);
    // The file is made exclusively under its final name: no other process
    // can take the name between choosing and creating it.
    std::string pattern = vortana::ResolvePath((const char*)longFolder).string();
    pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    const std::string suffix = std::string(".") + extension;
    pattern += suffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemps replaces the six X and needs the length of what follows them: for "jpg" the suffix
    // is ".jpg", so 4. The extension must therefore come without its dot. The file stays on disk,
    // empty, after the close, so the caller has to fill or delete it.
    const int fd = ::mkstemps(buffer.data(), int(suffix.size()));
    if (fd < 0) return result;
    ::close(fd);
    const char* name = std::strrchr(buffer.data(), '/') + 1;
    result.Format("%s\\%s", (const char*)longFolder, name);
    return result;
}

CTextureSet::CTextureSet() = default;

CTextureSet::~CTextureSet()
{
    RemoveAll();
}

BOOL CTextureSet::Contains(const char* path) const
{
    return Lookup(path) != nullptr;
}

// The set keeps ownership. The pointer stays good while further textures are added, since each
// lives in its own allocation, but not past RemoveAll.
CTexture* CTextureSet::Lookup(const char* path) const
{
    if (!path) return nullptr;
    for (const auto& [key, texture] : m_textures)
        if (key == path) return texture.get();
    return nullptr;
}

BOOL CTextureSet::AddName(const char* path)
{
    if (!path || Contains(path)) return FALSE;
    auto texture = std::make_unique<CTexture>();
    // TRUE only says that the path was new: a picture that fails to load is not stored, and a
    // later call with the same path tries it again.
    if (texture->Load(vortana::ResolvePath(path).c_str(), 0, 1, 0, 0, 0, 0)) m_textures.emplace_back(path, std::move(texture));
    return TRUE;
}

BOOL CTextureSet::RemoveAll()
{
    for (auto& entry : m_textures) entry.second->Delete();
    m_textures.clear();
    return TRUE;
}

BOOL CTextureSet::GetRandomTexture(CString& path)
{
    path.Empty();
    if (m_pictures.empty()) return FALSE;
    // The remainder keeps the index in range: with 5 pictures a draw of 13 picks index 3. A
    // picture can be picked repeatedly.
    const size_t k = size_t(Rand15()) % m_pictures.size();
    path = m_pictures[k].first.c_str();
    m_pictures[k].second = 1;
    return TRUE;
}

BOOL CTextureSet::LoadTextures(const char* path, int clear)
{
    if (clear) RemoveAll();
    std::vector<std::string> pictures;
    ListReadablePictures(path, pictures);
    for (const std::string& p : pictures) AddName(p.c_str());
    // Judges the whole set, so with clear 0 textures from earlier calls are enough for TRUE.
    return m_textures.empty() ? FALSE : TRUE;
}

void CTextureSet::AddPicture(const char* path)
{
    for (auto& entry : m_pictures)
        if (entry.first == path) {
            // A known path keeps its place in the list and counts as not picked again.
            entry.second = 0;
            return;
        }
    m_pictures.emplace_back(path, 0);
}

CString CTextureSet::ConvertImageToFolder(const char* path, const char* textureFolder)
{
    CString name;
    if (!ReadsAsPicture(path)) return name;
    CString title, extension;
    SplitPath(path, nullptr, &title, &extension);
    const CString target = CreateUniqueFileName(textureFolder, "TS", extension);
    if (target.IsEmpty()) return name;
    // The target already exists as the empty file that reserved the name, so a failed copy has to
    // remove it again.
    if (!CopyImageAsTexture(vortana::ResolvePath(path).c_str(), vortana::ResolvePath((const char*)target).c_str())) {
        ::unlink(vortana::ResolvePath((const char*)target).c_str());
        return name;
    }
    SplitPath(target, nullptr, &title, &extension);
    name.Format("%s.%s", (const char*)title, (const char*)extension);
    return name;
}

BOOL CTextureSet::ConvertImages(const char* path, const char* textureFolder)
{
    RemoveAll();
    std::vector<std::string> pictures;
    // The sources are listed before the first copy is made, so the new files are not converted in
    // turn when both folders are the same. Clearing the old pictures only forgets them; their
    // files stay.
    ListReadablePictures(path, pictures);
    m_pictures.clear();
    for (const std::string& p : pictures) {
        const CString name = ConvertImageToFolder(p.c_str(), textureFolder);
        if (name.IsEmpty()) continue;
        CString full;
        full.Format("%s\\%s", textureFolder, (const char*)name);
        AddPicture(full);
    }
    return m_pictures.empty() ? FALSE : TRUE;
}

BOOL CTextureSet::DeleteImageFiles(int all)
{
    for (const auto& [path, used] : m_pictures)
        if (all || !used) ::unlink(vortana::ResolvePath(path).c_str());
    m_pictures.clear();
    return TRUE;
}

BOOL CTextureSet::CopyUsedImagesTo(const char* folder)
{
    if (!folder) return FALSE;
    const fs::path target = vortana::ResolvePath(folder);
    for (const auto& [path, used] : m_pictures) {
        if (!used) continue;
        std::error_code ec;
        const fs::path source = vortana::ResolvePath(path);
        if (fs::equivalent(source.parent_path(), target, ec)) continue;
        CString name, extension, out;
        SplitPath(path.c_str(), nullptr, &name, &extension);
        out.Format("%s\\%s.%s", folder, (const char*)name, (const char*)extension);
        return CopyImageAsTexture(source.c_str(), vortana::ResolvePath((const char*)out).c_str());
    }
    return TRUE;
}
