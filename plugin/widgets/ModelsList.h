// The list of 3D models a project folder or server publishes: section
// "3DModels" of the ini text "Models.txt", entry i under the keys Name<i>,
// Descr<i>, Drape<i> and Dir<i>.
#pragma once

#include "CString.h"

struct Model3DRecord {
    CString name;         // the key a project asks for
    CString drape;        // the model's drape themes
    CString description;  // free text
    CString folder;       // the model's folder
};

// Reads entry i; false when its name or its drape is missing or empty (the
// name read so far stays in the record). Values are cut to 4095 characters;
// keys match without regard to case; a missing file has no entries.
bool Read3DModelsEntry(Model3DRecord& record, const char* filePath, int index);

// Writes the name, description and drape of entry i (empty values as empty
// keys), then the folder only when writeFolder is set; the answer is that of
// the last write.
bool Write3DModelsEntry(const Model3DRecord& record, const char* filePath, int index, bool writeFolder);
