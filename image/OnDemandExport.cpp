/*
 * Streams raster rows from a callback into a raw file and writes a text header describing them.
 * Both go to temporary files first; once rows and header are written and closed, these take on
 * file modes and are renamed over their targets. Ownership of a temporary file ends when its path
 * is cleared, so an earlier return deletes it.
 */
#include "OnDemandExport.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "FileUtils.h"
#include "TempFiles.h"

namespace qzimage {

CString BandHeaderName(const CString& fileName)
{
    CString folder, name;
    SplitPath(fileName.c_str(), &folder, &name, nullptr);
    // A bare file name keeps its header relative; joining an empty folder would give "/name.hdr",
    // at the root.
    if (folder.IsEmpty()) return name + ".hdr";
    return folder + "/" + name + ".hdr";
}

namespace {

struct TempFile {
    std::filesystem::path path;
    ~TempFile()
    {
        // An empty path means there is nothing to delete: creation failed or the file was already
        // renamed. The error_code form of remove keeps a failed deletion from throwing out of the
        // destructor.
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// A finished file gets the permissions of the one it replaces, or the usual
// ones for a new file (temporary files are made private).
void TakeModeOf(const std::filesystem::path& temp, const std::filesystem::path& target)
{
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        ::chmod(temp.c_str(), st.st_mode & 07777);
        return;
    }
    // The mask can be read only by setting it, so it is set and put straight back. A mask of 022
    // gives a new file 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);
}

}  // namespace

int WriteBipFile(const CString& fileName, const BandFileHeader& header,
                 const std::function<bool(int row, uint8_t* line)>& nextRow)
{
    namespace fs = std::filesystem;
    if (header.rows <= 0 || header.columns <= 0 || header.bands <= 0) return 0;
    const fs::path target(fileName.c_str());
    const fs::path headerTarget(BandHeaderName(fileName).c_str());
    TempFile raw{vortana::CreateTempSibling(target)};
    TempFile text{vortana::CreateTempSibling(headerTarget)};
    if (raw.path.empty() || text.path.empty()) return 0;

    std::FILE* out = std::fopen(raw.path.c_str(), "wb");
    if (!out) return 0;
    std::vector<uint8_t> line(static_cast<size_t>(header.columns) * static_cast<size_t>(header.bands));
    bool ok = true;
    for (long row = 0; row < header.rows && ok; ++row) {
        // The order matters: a row that nextRow refuses is not written. A refusal or a short write
        // ends the loop.
        ok = nextRow(static_cast<int>(row), line.data()) && std::fwrite(line.data(), 1, line.size(), out) == line.size();
    }
    // fclose stands first so that the file is closed even after a failed row; it also reports data
    // that could not be flushed.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) return 0;

    std::FILE* hdr = std::fopen(text.path.c_str(), "w");
    if (!hdr) return 0;
    std::fprintf(hdr, "BYTEORDER I\n");
    std::fprintf(hdr, "LAYOUT BIP\n");
    std::fprintf(hdr, "NROWS %ld\n", header.rows);
    std::fprintf(hdr, "NCOLS %ld\n", header.columns);
    std::fprintf(hdr, "NBANDS %ld\n", header.bands);
    std::fprintf(hdr, "NBITS 8\n");
    if (header.georeferenced) {
        // The centre of the upper-left pixel, half a cell inside the corner.
        std::fprintf(hdr, "ULXMAP %31.14lf\n", header.ulx + std::fabs(header.xdim) / 2.0);
        // With uly 2000, a ydim of 10 or -10 gives 1995, since fabs drops the sign.
        std::fprintf(hdr, "ULYMAP %31.14lf\n", header.uly - std::fabs(header.ydim) / 2.0);
        std::fprintf(hdr, "XDIM   %31.14lf\n", header.xdim);
        std::fprintf(hdr, "YDIM   %31.14lf\n", header.ydim);
    }
    if (std::fclose(hdr) != 0) return 0;

    // Modes are set before the renames, so a target does not appear under its final name with the
    // private mode.
    TakeModeOf(raw.path, target);
    TakeModeOf(text.path, headerTarget);
    std::error_code ec;
    fs::rename(raw.path, target, ec);
    if (ec) return 0;
    raw.path.clear();
    fs::rename(text.path, headerTarget, ec);
    if (ec) return 0;
    text.path.clear();
    return 1;
}

}  // namespace qzimage
