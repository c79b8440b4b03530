// A map of a map server while the catalogue reads it: the description file
// lists the map's layers, each a folder (local or on the server) with a
// ".txt" description or a ".zip" archive named after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CString.h"

using BOOL = int;
using PINDRA_RGB = uint32_t;  // 0x00BBGGRR

// Address helpers shared by the readers.
namespace servermap {
// The lines of a text cut at line feeds (none for an empty text).
std::vector<std::string> SplitLines(const CString& text);
// The line without one trailing non-printable character (a carriage return).
std::string WithoutTrailingControl(std::string line);
bool IsFileAddress(const CString& address);
bool IsHttpAddress(const CString& address);
// The layer's name: for "file://" the file name without folder and
// extension, for http the last part of the URL path.
CString LayerName(const CString& address);
// A layer reference read from a fetched file may only name a place under
// the base: no absolute path, no scheme, no ".." segment (also escaped).
bool IsSafeReference(const CString& reference);
// TRUE when the address gave its content: a file that exists, or an http
// reply with status 200. `text` and `bytes` receive the content when given.
bool FetchText(const CString& address, CString* text);
bool Probe(const CString& address);
}  // namespace servermap

class CServerMapLayer {
public:
    virtual ~CServerMapLayer() = default;
    virtual BOOL Load(const CString& address);

    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int hasColor = 0;
    PINDRA_RGB color = 0xFFFFFF;
    unsigned visible = 1;
    unsigned secondFlag = 1;
    CString name;
    int kind = 0;
    CString code;
    CString address;
};

// A layer that is only an archive: name and address, no extent.
class CServerMapArchive : public CServerMapLayer {
public:
    BOOL Load(const CString& address) override;
};

class CServerMap {
public:
    BOOL Load(const CString& address);
    BOOL LoadSingle(const CString& address);
    void Clear();

    void SetVisible(unsigned value);
    void SetVisible(int index, unsigned value);
    void SetVisible(const CString& layerName, unsigned value);
    unsigned GetVisible(const CString& layerName) const;
    unsigned GetVisible(int index, CString* layerName) const;
    int GetLayerCount() const { return static_cast<int>(m_layers.size()); }
    const CServerMapLayer* Layer(int index) const;
    bool IsValid() const;

    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    CString address;

private:
    // The layer at the address: a described layer, else an archive.
    static std::unique_ptr<CServerMapLayer> LoadLayer(const CString& address);
    void Grow(const CServerMapLayer& layer);

    std::vector<std::unique_ptr<CServerMapLayer>> m_layers;
};
