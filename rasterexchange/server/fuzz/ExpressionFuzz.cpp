// Theme expressions of any content through the reader, and blob bytes of
// any content through the in-memory decipher and decoder: the first input
// byte chooses which. Nothing may crash, and the reader's results must hold
// together.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "Qzimage.h"
#include "ThemeExpression.h"

namespace {

void expression(const std::string& text)
{
    const plx::SplitExpression split = plx::SplitThemeExpression(text);
    if (split.items.empty()) std::abort();
    for (const std::string& item : split.items) {
        const plx::ThemeItem parsed = plx::ParseThemeItem(item);
        if (parsed.name != plx::ItemThemeName(item)) std::abort();
        if (parsed.sys != 0 && (parsed.sys < 1001 || parsed.sys > 1010)) std::abort();
        if (parsed.HasControlPoints() && parsed.gcpThemeX.size() < 3) std::abort();
    }
    // Without parameters there is nothing to mask.
    const std::string masked = plx::MaskExpressionSecrets(text);
    if (text.find('?') == std::string::npos && masked != text) std::abort();
}

void blob(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const int type = data[0] % 6;
    const size_t keyLength = std::min<size_t>(data[1] % 17, size - 2);
    const std::string key(reinterpret_cast<const char*>(data + 2), keyLength);
    std::vector<unsigned char> bytes(data + 2 + keyLength, data + size);
    const QzimageHandle h = Qzimage_New();
    if (h < 0) return;
    const bool decoded = plx::DecodeEncipheredBlob(h, type, bytes, key);
    for (unsigned char b : bytes)
        if (b != 0) std::abort();  // the clear bytes are always wiped
    if (decoded && Qzimage_GetDepth(h) == 0) std::abort();
    Qzimage_Delete(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Decoders may meet headers that claim huge pictures.
    Qzimage_SetMaxImagePixels(1 << 22);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        expression(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        blob(data + 1, size - 1);
    return 0;
}
