// The shared library's helpers under the names its callers know them by:
// line taking, whole-body downloads, folder listings, the current folder and
// database creation. Each is a thin entry over the helper that does the work
// (FileUtils, HttpGet, AdoTable); the field text of a record is a member of
// CAdoRecordset (GetFieldValueString).
#pragma once

#include <cstdint>

#include "AdoConnection.h"
#include "Collections.h"
#include "CString.h"
#include "FileUtils.h"

// Removes the bytes up to and including the next line feed from the front of
// data and answers them as text (carriage returns kept); a last line without
// a line feed is answered too. FALSE only when data is empty.
BOOL TakeNextLine(CByteArray& data, CString& line);

// One GET of the address into data ("file://" addresses are read from disk):
// TRUE only when the reply's status is 200 (or the file was read) and the
// whole body arrived. reserved is 0; headers, when given, receive the reply's
// header lines.
BOOL HttpGetBytes(const char* url, CByteArray* data, uint32_t flags, int reserved, CMapStringToString* headers);

// The full paths of the files (ListFolderFiles) or of the sub-folders,
// without "." and ".." (ListSubFolders), of folder whose names match the
// pattern, appended to list; a missing folder adds nothing. Sorted by name
// ignoring case, so that the answer does not depend on the file system.
void ListFolderFiles(const char* folder, const char* pattern, CStringArray* list);
void ListSubFolders(const char* folder, const char* pattern, CStringArray* list);

// The process's current folder as a full path.
CString GetCurrentFolderPath();

// Creates the database of the connection (the file of a local database, the
// folder of a dBase one); nonzero on success.
int ADO_CreateDatabase(CAdoConnection& connection);
