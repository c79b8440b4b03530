#include "RasterLog.h"

#include <cstdio>

namespace qzimage {

namespace {

// One writer at a time, as for every codec that logs; kept open for the life
// of the process.
std::FILE* g_log = nullptr;

constexpr size_t kEntryBytes = 2048;

}  // namespace

void RasterLogText(const char* text)
{
    if (!g_log) g_log = std::fopen("RASTER.LOG", "w");
    if (!g_log) return;
    std::fprintf(g_log, "\n%s\n", text ? text : "");
    std::fflush(g_log);
}

void RasterLogFatal(const char* text)
{
    // A longer text is cut so the entry fits the buffer.
    char entry[kEntryBytes];
    std::snprintf(entry, sizeof entry, "\nFATAL ERROR:\n\n%s\n\n", text ? text : "");
    RasterLogText(entry);
}

void RasterLogWarning(const char* text)
{
    char entry[kEntryBytes];
    std::snprintf(entry, sizeof entry, "\nWARNING:\n\n%s\n\n", text ? text : "");
    RasterLogText(entry);
}

void RasterLogClose()
{
    if (g_log) std::fclose(g_log);
    g_log = nullptr;
}

}  // namespace qzimage
