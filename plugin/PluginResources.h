// The module's built-in resources: one table of embedded files by type and
// number ("GIF" 285, "ICON" 368, "BITMAP" 1 ...), generated when the module is
// built and embedded as Qt resources under ":/Vortana3Dplugin/<TYPE>/<n>".
#pragma once

#include <QIcon>

#include <cstdint>
#include <vector>

#include "CString.h"
#include "PluginApi.h"
#include "FileUtils.h"

namespace plugin {

// The Qt resource path of one resource.
PLUGIN_API CString ResourcePath(int number, const char* type);
// Empties out; FALSE when the resource is missing or empty, else TRUE with
// its bytes.
PLUGIN_API BOOL LoadResourceBytes(int number, const char* type, std::vector<uint8_t>& out);
// The picture of "ICON" resource number as an icon; an empty icon for 0, a
// missing resource or bytes that are no picture.
PLUGIN_API QIcon LoadResourceIcon(int number);
// FALSE when the resource is missing or empty, or when the file cannot be
// written in full (a short file is removed); TRUE when every byte is on disk.
PLUGIN_API BOOL WriteResourceToFile(int number, const char* type, const char* path);
// folder + "/" + fileName: returned untouched when the file exists, else
// written from the resource; empty when that fails.
PLUGIN_API CString ExtractResourceToFile(int number, const char* type, const char* folder, const char* fileName);
// Unpacks a zip resource into folder + "/" + subFolder (created when
// missing; files of the same name are overwritten) and returns that folder;
// empty when the resource is missing, the folder cannot be made or the
// archive cannot be unpacked.
PLUGIN_API CString ExtractZipResource(int number, const char* type, const char* folder, const char* subFolder);

}  // namespace plugin
