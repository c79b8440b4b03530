// Any bytes as a graphic-object file, read by an object list: the first
// byte picks the form (binary with the magic, else text as given).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzFiles.h"
#include "GraphicObjectList.h"
#include "SceneExtents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // In the process's own folder under the temporary folder (TMPDIR),
    // removed when the run ends.
    static const std::string path = (vortana::fuzz::Folder() / "input.gra").string();
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return 0;
    if (size > 0 && (data[0] & 1)) {
        std::fwrite("Qz Gra 1", 8, 1, fp);
        ++data;
        --size;
    }
    if (size) std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    CSceneExtents ext;
    ext.SetExtents(0, 0, 0, 100, 100, 100);
    ext.Calculate();
    CGraphicObjectList list;
    if (list.Load(nullptr, path.c_str(), &ext, nullptr, nullptr, 0.0)) {
        double b[6];
        list.GetExtents(&ext, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
        list.GetLength(&ext);
    }
    return 0;
}
