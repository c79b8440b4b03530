// ".txc" files read by the texture object: header checks and the data
// length must hold for any bytes (no OpenGL context: nothing is uploaded).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/viewer_fuzz_" + std::to_string(getpid()) + ".txc";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CTexture texture;
    texture.Load(path.c_str(), 1, 0, 0, 0, 0, 0);
    std::remove(path.c_str());
    return 0;
}
