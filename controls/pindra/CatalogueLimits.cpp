#include "CatalogueLimits.h"

#include <algorithm>
#include <cstdlib>

#include "Home.h"
#include "PrivateProfile.h"
#include "WmsCapabilities.h"

static_assert(CatalogueLimits{}.capabilitiesBytes == kMaxWmsCapabilitiesBytes);

namespace {

long long ReadNumber(const std::string& file, const char* key, long long fallback)
{
    const CString text = vortana::ProfileReadString(file.c_str(), "Limits", key, "");
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.IsEmpty() || end == text.c_str() || v <= 0) return fallback;
    return v;
}

int64_t ReadMegabytes(const std::string& file, const char* key, int64_t fallback)
{
    // Beyond a terabyte a value is a typing slip, not a catalogue.
    const long long mb = ReadNumber(file, key, 0);
    if (mb <= 0 || mb > (1ll << 20)) return fallback;
    return static_cast<int64_t>(mb) << 20;
}

}  // namespace

std::string CatalogueLimitsFile() { return (vortana::ProfileFolder() / "Pindra.ini").string(); }

CatalogueLimits ReadCatalogueLimits()
{
    CatalogueLimits l;
    const std::string file = CatalogueLimitsFile();
    l.themeListBytes = ReadMegabytes(file, "MaxThemeListMB", l.themeListBytes);
    l.themes = static_cast<long>(std::min<long long>(ReadNumber(file, "MaxThemes", l.themes), 1l << 30));
    l.mapFileBytes = ReadMegabytes(file, "MaxMapFileMB", l.mapFileBytes);
    l.capabilitiesBytes = ReadMegabytes(file, "MaxCapabilitiesMB", l.capabilitiesBytes);
    l.capabilitiesLayers =
        static_cast<long>(std::min<long long>(ReadNumber(file, "MaxCapabilitiesLayers", l.capabilitiesLayers), 1l << 30));
    return l;
}
