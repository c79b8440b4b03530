// The terrain mesh of one model opened from its mesh description (".T3D"),
// for code that lays graphic objects on the terrain and looks tile elements
// up by their grid indices. The element records are owned here; nothing in
// the viewer fills them yet, so the look-ups answer none until a builder
// does.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "Collections.h"
#include "IniFile.h"
#include "TinMesh.h"

class CListTexturePiramid;

// One element of the model's grid as the mesh keeps it.
struct CModelTinElement {
    uint32_t key = 0;
    double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
};

class CModelTinMesh : public CTinMesh {
public:
    CModelTinMesh();
    ~CModelTinMesh();
    CModelTinMesh(const CModelTinMesh&) = delete;
    CModelTinMesh& operator=(const CModelTinMesh&) = delete;

    // Element key of grid column i and row j.
    static uint32_t Key(int i, int j) { return static_cast<uint32_t>(i) * 10000u + static_cast<uint32_t>(j); }

    void Reset();
    // The mesh description of the model: folder\name.T3D.
    BOOL OpenIni(const char* folder, const char* name);
    BOOL BeginCreate(const char* folder, const char* name, double elementSize, double tolerance);
    BOOL Open(const char* folder, const char* name, int option);
    BOOL Close();

    CModelTinElement* LookupElement(uint32_t key) const;
    CModelTinElement* LookupElement(int i, int j) const { return LookupElement(Key(i, j)); }
    // The value of level 3 or 4's map; 0 when missing or for another level.
    int LookupLevelElement(int level, uint32_t key) const;
    int LookupLevelElement(int level, int i, int j) const { return LookupLevelElement(level, Key(i, j)); }

    // The element records themselves (pointers, never squeezed into 32 bits).
    BOOL GetElementValues(CArray<CModelTinElement*>& values) const;
    BOOL GetTS3Values(CArray<int>& values) const { return levelValues(m_ts3, values); }
    BOOL GetTS4Values(CArray<int>& values) const { return levelValues(m_ts4, values); }

    // Pyramids put into OpenGL for this mesh, unloaded all at once.
    void RegisterPyramid(CListTexturePiramid* pyramid);
    BOOL UnLoadAllPyramids();

    // How elements in a box are found is not settled: answers 0 and leaves
    // the array as it was.
    int FindElementsInBox(CDWordArray& keys, double xmin, double ymin, double xmax, double ymax) const;

    CIniFile& GetIni() { return m_ini; }
    int GetCurrentElement() const { return m_currentElement; }
    uint32_t GetTextureName(int i) const { return m_textures[i & 1]; }

private:
    static BOOL levelValues(const std::map<uint32_t, int>& map, CArray<int>& values);

    std::unordered_map<uint32_t, std::unique_ptr<CModelTinElement>> m_elements;
    // Ordered by key, as the search trees they stand for.
    std::map<uint32_t, int> m_ts3, m_ts4;
    double m_blobSize = 0.0;
    int m_currentElement = -1;
    std::atomic<int32_t> m_busy[2] = {{0}, {0}};
    uint32_t m_textures[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    std::unordered_set<CListTexturePiramid*> m_pyramids;
    CIniFile m_ini;
};
