// Any bytes as building records, read one after another as a buildings file
// holds them (without textures): nothing past the bytes may be touched.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Buildings.h"
#include "SceneExtents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CSceneExtents ext = [] {
        CSceneExtents e;
        e.SetExtents(0, 0, 0, 100, 100, 100);
        e.Calculate();
        return e;
    }();
    // An exact copy, so any read past the end is caught by the sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.data();
    const uint8_t* end = p + bytes.size();
    while (p && p < end) {
        CBuilding building;
        int id = 0;
        if (!building.Read(&p, end, "", nullptr, &id, &ext, nullptr, 0)) break;
        for (size_t i = 2; i < building.m_faces.size(); ++i) building.m_faces[1].Merge(building.m_faces[i]);
    }
    return 0;
}
