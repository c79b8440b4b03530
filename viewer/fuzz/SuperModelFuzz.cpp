// Reads arbitrary bytes as a super-model description (from a file, as the
// project does) and walks the tiles it builds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "scene/SuperModel.h"

// Writing the sum to a volatile keeps the compiler from dropping the loop that reads the vertices.
volatile double g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    static const std::string path = "/tmp/supermodel_fuzz_" + std::to_string(::getpid()) + ".smq";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // Declared before the model, which is given its address, so that it outlives the model.
    int32_t focus = 0;
    CSuperModelXXX model(&focus);
    CSceneExtents scene;
    double sum = 0;
    if (model.Load(scene, path.c_str())) {
        // A tile's key is column * 10000 + row, so column 3, row 7 is 30007. Positions without a
        // tile give null and are skipped.
        for (int i = 0; i < CSuperModelXXX::kColumns; ++i)
            for (int j = 0; j < CSuperModelXXX::kRows; ++j)
                if (CBlobSuperModelXXX* tile = model.GetBlob(uint32_t(i) * 10000u + uint32_t(j))) {
                    std::vector<CVertexUV> v;
                    std::vector<CTriangle> t;
                    tile->GetVertexAndTriangleLastDraw(v, t);
                    for (const CVertexUV& p : v) sum += p.z;
                }
    }
    g_sink = sum;
    return 0;
}
