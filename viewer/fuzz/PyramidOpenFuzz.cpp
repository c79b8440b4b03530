// Pyramid files opened and their uncompressed levels read back: truncated
// and absurd tables must open or fail cleanly, and no level read may go past
// the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "TexturePiramid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/viewer_fuzz_" + std::to_string(getpid()) + ".tex";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CListTexturePiramid pyramid;
    if (pyramid.Open(path.c_str()) && pyramid.GetPixelKind() == 3) {
        const QzimageHandle image = Qzimage_New();
        for (int i = 0; i <= pyramid.GetHighestLevel() && i < 4; ++i) {
            const CRichiestaTexture* level = pyramid.GetLevel(i);
            // Keep each run small: levels above 1024 x 1024 are not read.
            if (level && static_cast<int64_t>(level->GetWidth()) * level->GetHeight() <= (1 << 20))
                pyramid.GetLevelImage(image, i);
        }
        Qzimage_Delete(image);
    }
    std::remove(path.c_str());
    return 0;
}
