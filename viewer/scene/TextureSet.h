// The pictures a buildings or lights theme dresses its objects with: the
// textures loaded while the theme is read, and the picture files converted
// into the theme's texture folder, picked at random when a theme is written.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CString.h"

using BOOL = int;

class CTexture;

class CTextureSet {
public:
    CTextureSet();
    ~CTextureSet();
    CTextureSet(const CTextureSet&) = delete;
    CTextureSet& operator=(const CTextureSet&) = delete;

    BOOL Contains(const char* path) const;
    CTexture* Lookup(const char* path) const;
    // FALSE when the path is loaded already; else loads it (nearest, the
    // picture's own transparent colour) and keeps it when it loaded: TRUE.
    BOOL AddName(const char* path);
    BOOL RemoveAll();
    // A random picture, marked as picked; FALSE (empty path) without any.
    BOOL GetRandomTexture(CString& path);
    BOOL LoadTextures(const char* path, int clear);
    // Copies the readable pictures of a file or folder into the texture
    // folder under unique "TS" names; they become the pictures to pick from.
    BOOL ConvertImages(const char* path, const char* textureFolder);
    // Deletes the picture files (all, or only those never picked) and forgets
    // every picture.
    BOOL DeleteImageFiles(int all);
    BOOL CopyUsedImagesTo(const char* folder);

    int GetTextureCount() const { return int(m_textures.size()); }
    int GetPictureCount() const { return int(m_pictures.size()); }
    // The converted pictures in pick order with their picked flags.
    const std::vector<std::pair<std::string, int>>& GetPictures() const { return m_pictures; }
    // A picture to pick from, as conversion adds it (the flag is reset).
    void AddPicture(const char* path);

private:
    CString ConvertImageToFolder(const char* path, const char* textureFolder);

    // Kept in insertion order; paths compare byte for byte.
    std::vector<std::pair<std::string, std::unique_ptr<CTexture>>> m_textures;
    std::vector<std::pair<std::string, int>> m_pictures;
};

// The readable pictures of a path: every file of a folder that reads as a
// picture, or the path itself when it does.
void ListReadablePictures(const char* path, std::vector<std::string>& pictures);

// A new empty file "<folder>\<prefix><digits>.<extension>", created
// exclusively; its path, empty on failure.
CString CreateUniqueFileName(const char* folder, const char* prefix, const char* extension);
