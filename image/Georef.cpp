#include "Georef.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <strings.h>

#include "AtomicFile.h"
#include "OnDemandDecoders.h"
#include "PathResolve.h"
#include "QzimageAima.h"
#include "Qzgeotif.h"

namespace qzimage {

namespace {

struct PathParts {
    CString folder;   // without the final separator; empty without folder
    char separator = '/';
    CString name;
    CString extension;  // without the dot
};

PathParts Split(const CString& path)
{
    PathParts p;
    const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
    CString file = path;
    if (slash >= 0) {
        p.folder = path.Left(slash);
        p.separator = path[slash];
        file = path.Mid(slash + 1);
    }
    const int dot = file.ReverseFind('.');
    if (dot >= 0) {
        p.name = file.Left(dot);
        p.extension = file.Mid(dot + 1);
    } else {
        p.name = file;
    }
    return p;
}

struct SuffixRow {
    const char* extension;
    const char* suffix;
};

// Only these spellings: "jpeg" and "tiff" take the plain rule.
constexpr SuffixRow kSuffixes[] = {
    {"tif", ".tfw"}, {"bmp", ".bpw"}, {"gif", ".gfw"}, {"jpg", ".jgw"}, {"jp2", ".j2w"},
    {"png", ".pgw"}, {"sid", ".sdw"}, {"qzi", ".qiw"}, {"bil", ".hdr"}, {"bip", ".hdr"},
    {"bsq", ".hdr"},
};

constexpr SuffixRow kMarkers[] = {
    {"ecw", "ECWxxx"}, {"fot", "FOTxxx"}, {"map", "MAPxxx"}, {"gfc", "GFCxxx"}, {"gaf", "GAFxxx"},
};

bool IsExtension(const CString& path, const char* extension)
{
    return Split(path).extension.CompareNoCase(extension) == 0;
}

std::string Resolved(const CString& path) { return vortana::ResolvePath(path.c_str()).string(); }

std::string FirstWord(const std::string& line)
{
    const size_t b = line.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    const size_t e = line.find_first_of(" \t\r\n", b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

bool IsGeorefKey(const std::string& word)
{
    for (const char* key : {"ULXMAP", "ULYMAP", "XDIM", "YDIM"})
        if (strcasecmp(word.c_str(), key) == 0) return true;
    return false;
}

int ReadHeaderGeoref(const std::string& side, double* ulx, double* uly, double* cell)
{
    std::FILE* f = std::fopen(side.c_str(), "r");
    if (!f) return -1;
    double x = 0, y = 0, c = 0;
    bool haveX = false, haveY = false, haveC = false;
    char line[200];
    while (std::fgets(line, sizeof line, f)) {
        char key[200];
        double value = 0;
        if (std::sscanf(line, "%199s %lf", key, &value) != 2) continue;
        if (strcasecmp(key, "ULXMAP") == 0) {
            x = value;
            haveX = true;
        } else if (strcasecmp(key, "ULYMAP") == 0) {
            y = value;
            haveY = true;
        } else if (strcasecmp(key, "XDIM") == 0) {
            c = value;
            haveC = true;
        }
    }
    std::fclose(f);
    if (!(haveX && haveY && haveC)) return 0;
    // ULXMAP and ULYMAP name the centre of the upper-left pixel; the
    // georeference here is the outer corner of the image.
    *ulx = x - c / 2.0;
    *uly = y + c / 2.0;
    *cell = c;
    return 1;
}

int ReadWorldFile(const std::string& side, double* ulx, double* uly, double* cell)
{
    std::FILE* f = std::fopen(side.c_str(), "r");
    if (!f) return -1;
    // Lines that are missing or hold no number leave the defaults.
    double values[6] = {1.0, 0, 0, -1.0, 0, 0};
    char line[200];
    for (int i = 0; i < 6 && std::fgets(line, sizeof line, f); ++i) {
        double v = 0;
        if (std::sscanf(line, "%lf", &v) == 1) values[i] = v;
    }
    std::fclose(f);
    // The last two lines place the centre of the upper-left pixel, half a
    // pixel inside the corner the georeference holds.
    *cell = values[0];
    *ulx = values[4] - values[0] / 2.0;
    *uly = values[5] - values[3] / 2.0;
    return 1;
}

// trunc(v * scale + 0.49999) when it lies in [low, high].
bool Stored(double v, double scale, double low, double high, int64_t* out)
{
    const double t = std::trunc(v * scale + 0.49999);
    if (!(t >= low && t <= high)) return false;
    *out = static_cast<int64_t>(t);
    return true;
}

int WriteAimaGeoref(const std::string& file, AimaKind kind, double ulx, double uly, double cell)
{
    const bool isLong = kind == AimaKind::Gfc || kind == AimaKind::Gaf;
    int64_t x = 0, y = 0, c = 0;
    // Values that do not fit their fields (or a cell that would store as 0)
    // are refused rather than wrapped.
    if (isLong) {
        if (!Stored(ulx, 10, INT32_MIN, INT32_MAX, &x) || !Stored(uly, 10, INT32_MIN, INT32_MAX, &y) ||
            !Stored(cell, 10000, 1, 0xFFFF, &c))
            return 0;
    } else {
        if (!Stored(ulx, 10, 0, UINT32_MAX, &x) || !Stored(uly, 10, 0, UINT32_MAX, &y) ||
            !Stored(cell, 10000, 1, UINT32_MAX, &c))
            return 0;
    }
    std::FILE* f = std::fopen(file.c_str(), "rb+");
    if (!f) return 0;
    const size_t n = isLong ? kAimaLongHeader : kAimaShortHeader;
    uint8_t h[kAimaLongHeader];
    if (std::fread(h, 1, n, f) != n) {
        std::fclose(f);
        return 0;
    }
    if (isLong) {
        AimaPut(h + 36, 4, static_cast<uint32_t>(static_cast<int32_t>(x)));
        AimaPut(h + 40, 4, static_cast<uint32_t>(static_cast<int32_t>(y)));
        AimaPut(h + 48, 2, static_cast<uint32_t>(c));
    } else {
        AimaPut(h + 8, 4, static_cast<uint32_t>(x));
        AimaPut(h + 12, 4, static_cast<uint32_t>(y));
        AimaPut(h + 18, 4, static_cast<uint32_t>(c));
    }
    bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, n, f) == n;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 1 : 0;
}

int ReadAimaGeoref(const std::string& file, AimaKind kind, double* ulx, double* uly, double* cell)
{
    const bool isLong = kind == AimaKind::Gfc || kind == AimaKind::Gaf;
    const size_t n = isLong ? kAimaLongHeader : kAimaShortHeader;
    uint8_t h[kAimaLongHeader];
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return 0;
    const bool ok = std::fread(h, 1, n, f) == n;
    std::fclose(f);
    if (!ok) return 0;
    if (isLong) {
        *ulx = static_cast<int32_t>(AimaGet(h + 36, 4)) * 0.1;
        *uly = static_cast<int32_t>(AimaGet(h + 40, 4)) * 0.1;
        *cell = AimaGet(h + 48, 2) * 0.0001;
    } else {
        *ulx = AimaGet(h + 8, 4) * 0.1;
        *uly = AimaGet(h + 12, 4) * 0.1;
        *cell = AimaGet(h + 18, 4) * 0.0001;
    }
    return 1;
}

// A coordinate as the side files carry it: fixed with 14 decimals in a
// field of 31 while it fits there; a value with more integer digits than
// that field holds goes in exponent form with every digit it needs, so no
// line outgrows what the readers take and the value reads back equal.
std::string GeorefNumber(double v)
{
    char fixed[32];
    const int n = std::snprintf(fixed, sizeof fixed, "%31.14f", v);
    if (n > 0 && n < static_cast<int>(sizeof fixed)) return fixed;
    char exponent[40];
    std::snprintf(exponent, sizeof exponent, "%31.17g", v);
    return exponent;
}

int WriteHeaderGeoref(const std::string& header, double ulx, double uly, double cell)
{
    // Every other line is kept in its order; the georeference lines go to the
    // end, once each, however often this runs.
    std::string kept;
    if (std::ifstream in{header}) {
        std::string line;
        while (std::getline(in, line)) {
            if (IsGeorefKey(FirstWord(line))) continue;
            kept += line;
            kept += '\n';
        }
    }
    // The centre of the upper-left pixel, as every reader of these headers
    // takes ULXMAP and ULYMAP.
    kept += "ULXMAP " + GeorefNumber(ulx + cell / 2.0) + "\n";
    kept += "ULYMAP " + GeorefNumber(uly - cell / 2.0) + "\n";
    kept += "XDIM   " + GeorefNumber(cell) + "\n";
    kept += "YDIM   " + GeorefNumber(cell) + "\n";
    return vortana::WriteFileAtomic(header, kept) ? 1 : 0;
}

int WriteWorldFile(const std::string& side, double ulx, double uly, double cell)
{
    std::string text;
    // A world file places the centre of the upper-left pixel.
    for (double v : {cell, 0.0, 0.0, -cell, ulx + cell / 2.0, uly - cell / 2.0}) text += GeorefNumber(v) + "\n";
    return vortana::WriteFileAtomic(side, text) ? 1 : 0;
}

}  // namespace

CString GeorefSideFile(const CString& image)
{
    const PathParts p = Split(image);
    for (const SuffixRow& m : kMarkers)
        if (p.extension.CompareNoCase(m.extension) == 0) return CString(m.suffix);
    const char* suffix = "";
    for (const SuffixRow& s : kSuffixes)
        if (p.extension.CompareNoCase(s.extension) == 0) suffix = s.suffix;
    CString side;
    if (!p.folder.IsEmpty() || image.FindOneOf("/\\") >= 0) {
        side = p.folder;
        side += CString(std::string(1, p.separator));
    }
    side += p.name;
    side += suffix;
    return side;
}

int ReadGeoref(const CString& image, double* ulx, double* uly, double* cell)
{
    double xDummy = 0, yDummy = 0, cDummy = 0;
    if (!ulx) ulx = &xDummy;
    if (!uly) uly = &yDummy;
    if (!cell) cell = &cDummy;
    auto preset = [&] {
        *cell = 1.0;
        *ulx = 0;
        *uly = 0;
    };
    // The ECW file holds its own georeference, read through the ECW decoder.
    if (IsExtension(image, "ecw")) return ReadEcwGeoref(Resolved(image).c_str(), ulx, uly, cell);
    AimaKind kind;
    if (AimaKindFromName(image, &kind)) return ReadAimaGeoref(Resolved(image), kind, ulx, uly, cell);

    const CString side = GeorefSideFile(image);
    const std::string sidePath = Resolved(side);
    const int found = IsExtension(side, "hdr") ? ReadHeaderGeoref(sidePath, ulx, uly, cell)
                                                : ReadWorldFile(sidePath, ulx, uly, cell);
    if (found >= 0) return found;
    preset();
    if (!IsExtension(side, "tfw")) return 0;
    double x = 0, y = 0, c = 0;
    if (!Qzgeotif_ReadGeoref(Resolved(image).c_str(), &x, &y, &c, nullptr)) return 0;
    if (Qzgeotif_AffineNeeded()) {
        // A rotated image is read straightened, north up over the rotated
        // one's extent: its georeference is that of the straightened image.
        x = Qzgeotif_Affine_xmin();
        y = Qzgeotif_Affine_ymax();
        c = Qzgeotif_Affine_Cellsize();
    }
    *ulx = x;
    *uly = y;
    *cell = c;
    return 1;
}

int WriteGeoref(const CString& image, double ulx, double uly, double cell)
{
    if (!std::isfinite(ulx) || !std::isfinite(uly) || !std::isfinite(cell)) return 0;
    // The georeference of an ECW image lives in the file, which this build
    // cannot write.
    if (IsExtension(image, "ecw")) return 0;
    AimaKind kind;
    if (AimaKindFromName(image, &kind)) return WriteAimaGeoref(Resolved(image), kind, ulx, uly, cell);
    const CString side = GeorefSideFile(image);
    if (IsExtension(side, "hdr")) return WriteHeaderGeoref(Resolved(side), ulx, uly, cell);
    return WriteWorldFile(Resolved(side), ulx, uly, cell);
}

}  // namespace qzimage
