/*
 * Asks fontconfig for the scalable font file nearest to a face name and weight, and maps
 * Windows-1252 bytes to Unicode. FindFontFile makes its calls under one lock and tries a generic
 * sans family when the first match yields no path.
 */
#include "themes/FontFace.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace {

CFontFile Match(const char* family, bool bold)
{
    CFontFile file;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return file;
    if (family && *family) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must precede FcFontMatch, which expects a completed pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
        FcChar8* path = nullptr;
        int index = 0, weight = 0;
        // The string belongs to the match, so it is copied into file.path before the match is
        // destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file.path = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) file.index = index;
        // The weight is read from the font found, which may differ from the one requested; CGlFont
        // thickens glyphs when it is not bold.
        if (FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch)
            file.bold = weight >= FC_WEIGHT_DEMIBOLD;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

}  // namespace

CFontFile FindFontFile(const char* face, bool bold)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (!FcInit()) return {};
    CFontFile file = Match(face, bold);
    if (file.path.empty()) file = Match("sans-serif", bold);
    return file;
}

unsigned Windows1252ToUnicode(unsigned char c)
{
    static const unsigned short kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // 0x80 reads entry 0 and 0x9F entry 31. Bytes outside this range equal their Unicode number,
    // so 0xE9 returns 0xE9.
    if (c >= 0x80 && c < 0xA0) return kHigh[c - 0x80];
    return c;
}
