#include "PluginResources.h"

#include <QFile>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "QzzipArchive.h"

namespace fs = std::filesystem;

namespace plugin {

CString ResourcePath(int number, const char* type)
{
    CString path;
    path.Format(":/Vortana3Dplugin/%s/%d", type ? type : "", number);
    return path;
}

BOOL LoadResourceBytes(int number, const char* type, std::vector<uint8_t>& out)
{
    out.clear();
    QFile f(QString::fromUtf8(static_cast<const char*>(ResourcePath(number, type))));
    if (!f.open(QIODevice::ReadOnly)) return FALSE;
    const QByteArray data = f.readAll();
    if (data.isEmpty()) return FALSE;
    out.assign(data.begin(), data.end());
    return TRUE;
}

BOOL WriteResourceToFile(int number, const char* type, const char* path)
{
    std::vector<uint8_t> bytes;
    if (!path || !*path || !LoadResourceBytes(number, type, bytes)) return FALSE;
    FILE* f = std::fopen(path, "wb");
    // A file that cannot be opened, or takes fewer bytes than the resource
    // holds, is a failure: the caller would otherwise read a truncated copy.
    if (!f) return FALSE;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        // Only a regular file is taken away: the path may name a device.
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
        return FALSE;
    }
    return TRUE;
}

CString ExtractResourceToFile(int number, const char* type, const char* folder, const char* fileName)
{
    CString path;
    path.Format("%s/%s", folder ? folder : "", fileName ? fileName : "");
    std::error_code ec;
    if (fs::exists(fs::path(static_cast<const char*>(path)), ec)) return path;
    if (!WriteResourceToFile(number, type, path)) return CString();
    return path;
}

CString ExtractZipResource(int number, const char* type, const char* folder, const char* subFolder)
{
    std::vector<uint8_t> bytes;
    if (!LoadResourceBytes(number, type, bytes)) return CString();
    CString target;
    target.Format("%s/%s", folder ? folder : "", subFolder ? subFolder : "");
    if (!CreateFolderTree(target)) return CString();
    CByteArray zip;
    zip.vec().assign(bytes.begin(), bytes.end());
    if (!CQzzipArchive::ExtractAll(zip, target)) return CString();
    return target;
}

}  // namespace plugin
