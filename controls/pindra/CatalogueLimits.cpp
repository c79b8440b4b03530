#include "CatalogueLimits.h"

#include <algorithm>
#include <cstdlib>

#include "Home.h"
#include "PrivateProfile.h"
#include "WmsCapabilities.h"

static_assert(CatalogueLimits{}.capabilitiesBytes == kMaxWmsCapabilitiesBytes);

namespace {

// A setting's text (as the profile reader gives it) as a positive number,
// else the fallback.
long long ReadNumber(const CString& text, long long fallback)
{
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.IsEmpty() || end == text.c_str() || v <= 0) return fallback;
    return v;
}

int64_t ReadMegabytes(const CString& text, int64_t fallback)
{
    // Beyond a terabyte a value is a typing slip, not a catalogue.
    const long long mb = ReadNumber(text, 0);
    if (mb <= 0 || mb > (1ll << 20)) return fallback;
    return static_cast<int64_t>(mb) << 20;
}

}  // namespace

std::string CatalogueLimitsFile() { return (vortana::ProfileFolder() / "Pindra.ini").string(); }

CatalogueLimits ReadCatalogueLimits()
{
    CatalogueLimits l;
    const std::string file = CatalogueLimitsFile();
    // Each key written out in its read, so that the settings table's check
    // finds it.
    const char* f = file.c_str();
    l.themeListBytes = ReadMegabytes(vortana::ProfileReadString(f, "Limits", "MaxThemeListMB", ""), l.themeListBytes);
    l.themes = static_cast<long>(
        std::min<long long>(ReadNumber(vortana::ProfileReadString(f, "Limits", "MaxThemes", ""), l.themes), 1l << 30));
    l.mapFileBytes = ReadMegabytes(vortana::ProfileReadString(f, "Limits", "MaxMapFileMB", ""), l.mapFileBytes);
    l.capabilitiesBytes =
        ReadMegabytes(vortana::ProfileReadString(f, "Limits", "MaxCapabilitiesMB", ""), l.capabilitiesBytes);
    l.capabilitiesLayers = static_cast<long>(std::min<long long>(
        ReadNumber(vortana::ProfileReadString(f, "Limits", "MaxCapabilitiesLayers", ""), l.capabilitiesLayers),
        1l << 30));
    return l;
}
