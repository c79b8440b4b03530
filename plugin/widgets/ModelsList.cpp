/*
 * Reads and writes single numbered entries of a models list kept in ini form. Both public
 * functions build each key from a prefix and the entry index through the two helpers, so they
 * agree on section and key names.
 */
#include "ModelsList.h"

#include <string>

#include "PrivateProfile.h"

namespace {

constexpr char kSection[] = "3DModels";
// Room for 4095 characters and the terminator.
constexpr int kValueBuffer = 4096;

// Prefix "Drape" with index 7 looks up "Drape7". The default is the empty string, so a missing key
// and an empty value look the same to the caller.
CString readKey(const char* file, const char* prefix, int index)
{
    const std::string key = prefix + std::to_string(index);
    return vortana::ProfileReadString(file, kSection, key.c_str(), "", kValueBuffer);
}

bool writeKey(const char* file, const char* prefix, int index, const CString& value)
{
    const std::string key = prefix + std::to_string(index);
    return vortana::ProfileWriteString(file, kSection, key.c_str(), value);
}

}  // namespace

bool Read3DModelsEntry(Model3DRecord& record, const char* filePath, int index)
{
    // Emptied before the checks, so a reused record carries nothing over from an earlier entry,
    // even on failure.
    record = Model3DRecord();
    if (!filePath || index < 0) return false;
    const CString name = readKey(filePath, "Name", index);
    if (name.IsEmpty()) return false;
    record.name = name;
    const CString description = readKey(filePath, "Descr", index);
    if (!description.IsEmpty()) record.description = description;
    const CString drape = readKey(filePath, "Drape", index);
    if (drape.IsEmpty()) return false;
    record.drape = drape;
    const CString folder = readKey(filePath, "Dir", index);
    if (!folder.IsEmpty()) record.folder = folder;
    return true;
}

bool Write3DModelsEntry(const Model3DRecord& record, const char* filePath, int index, bool writeFolder)
{
    if (!filePath || index < 0) return false;
    bool ok = writeKey(filePath, "Name", index, record.name);
    ok = writeKey(filePath, "Descr", index, record.description);
    ok = writeKey(filePath, "Drape", index, record.drape);
    // Without writeFolder, a Dir key already in the file stays as it was.
    if (writeFolder) ok = writeKey(filePath, "Dir", index, record.folder);
    return ok;
}
