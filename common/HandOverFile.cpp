/*
 * Joins a fixed file name to the private temporary folder, looked up on each call.
 */
#include "HandOverFile.h"

#include "TempFiles.h"

CString ViewpointHandOverPath()
{
    const std::filesystem::path folder = vortana::PrivateTempFolder();
    if (folder.empty()) return CString();
    return CString((folder / "Vortana3DPlugin.v3d").string().c_str());
}
