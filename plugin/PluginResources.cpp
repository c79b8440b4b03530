/*
 * Reads files embedded in the module through Qt and hands them on as bytes, as an icon or as files
 * on disk. Loading goes through LoadResourceBytes, which treats an empty resource like a missing
 * one, so callers meet a single kind of failure. The extracting functions return the path on
 * success and an empty string on failure.
 */
#include "PluginResources.h"

#include <QFile>
#include <QPixmap>

#include <cstdio>
#include <filesystem>
#include <string>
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

QIcon LoadResourceIcon(int number)
{
    std::vector<uint8_t> bytes;
    QPixmap pm;
    // Tested left to right: number 0 stops before any lookup, and decoding is tried only on bytes
    // that loaded.
    if (!number || !LoadResourceBytes(number, "ICON", bytes) || !pm.loadFromData(bytes.data(), uint(bytes.size())))
        return QIcon();
    return QIcon(pm);
}

BOOL WriteResourceToFile(int number, const char* type, const char* path)
{
    std::vector<uint8_t> bytes;
    if (!path || !*path || !LoadResourceBytes(number, type, bytes)) return FALSE;
    // Written beside the target and renamed when complete, so that a failed
    // write never leaves a truncated copy under the real name.
    // Only a regular file is replaced: the path may name a device.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) return FALSE;
    const std::string part = std::string(path) + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return FALSE;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (written && closed) {
        // The rename replaces an existing target in one step, so a reader finds either the old
        // file or the complete new one.
        fs::rename(part, path, ec);
        if (!ec) return TRUE;
    }
    // Reached after a failed write, close or rename alike.
    fs::remove(part, ec);
    return FALSE;
}

CString ExtractResourceToFile(int number, const char* type, const char* folder, const char* fileName)
{
    CString path;
    path.Format("%s/%s", folder ? folder : "", fileName ? fileName : "");
    std::error_code ec;
    // An existing entry wins whatever it holds: a changed resource reaches the disk only after the
    // old copy is gone.
    if (fs::exists(fs::path(static_cast<const char*>(path)), ec)) return path;
    if (!WriteResourceToFile(number, type, path)) return CString();
    return path;
}

CString ExtractZipResource(int number, const char* type, const char* folder, const char* subFolder)
{
    std::vector<uint8_t> bytes;
    // Loaded before the folder is made, so a missing resource leaves no empty folder behind.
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
