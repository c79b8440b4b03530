// Path, folder and file helpers used throughout the libraries, the file
// splitter, temporary names, variant conversions.
//
// Paths come in the Windows form (drive letter, backslashes) or the native
// one; both separators are accepted wherever a path is taken apart, and every
// file-system call resolves the path first (drive table, case-insensitive
// fall-back: platform/PathResolve.h). Text results keep the caller's form:
// a folder given with backslashes is joined with a backslash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "CString.h"
#include "Collections.h"
#include "Variant.h"

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;

// --- path texts ---------------------------------------------------------
// Folder without its closing separator, name without extension, extension
// without its dot. Any of the outputs may be null.
void SplitPath(const char* path, CString* folder, CString* name, CString* extension);
CString GetFolderFromPath(const char* path);
CString GetFileNameFromPath(const char* path);
CString GetExtensionFromPath(const char* path);
// Extension with or without its dot; null drops the extension.
CString ReplaceFileExtension(const char* path, const char* extension);
BOOL IsValidFileName(const char* path);
void DecodeUrlEscapes(CString& text);
// FALSE when nothing is left; else the first component ("X:" becomes "X:\",
// a leading "/" is the root component "/"), removed with one separator.
BOOL TakeFirstPathComponent(CString& path, CString* component);
// Each component after the first that names an existing folder is replaced
// by its stored name (case as stored).
CString GetLongPath(const char* path);
// Folder of the application's profile file; empty unless a program set one.
CString GetModuleFolder();
void SetApplicationProfileName(const char* profilePath);

// --- files and folders --------------------------------------------------
BOOL FileExists(const char* path);
int64_t GetFileLength(const char* path);
BOOL FolderExists(const char* path);
CString GetCurrentFolder();
void SetCurrentFolder(const char* path);
BOOL CreateFolderTree(const char* path);
BOOL DeleteFolder(const char* folder);
BOOL CopyFolderTree(const char* source, const char* target);
BOOL FindFileInFolderTree(const char* folder, CString& fileName);
// Listings append full paths (folder, separator, name), sorted by name
// case-insensitively so results do not depend on the file system's order;
// patterns match case-insensitively, "*.*" as "*".
void ListFiles(const char* folder, const char* pattern, CStringArray* files);
void ListFolders(const char* folder, const char* pattern, CStringArray* folders);
void ListFilesRecursive(const char* folder, const char* pattern, CStringArray* files);
BOOL AppendFileToFile(std::FILE* out, const char* path);
BOOL ReadTextLine(std::FILE* in, char* buffer, int bufferSize);
// Whole items read from a file descriptor; 0 on a failed read.
int ReadHandleItems(void* buffer, int itemSize, int itemCount, int fd);

// --- temporary files ------------------------------------------------------
// A new unique name "PPPXXXX.TMP" in the private temporary folder. The empty
// file that reserves it stays, except in the deliverables that want only the
// name (see BuildVariant.h).
BOOL GetTemporaryFileName(const char* prefix, CString* path);
// The same with the given extension; the empty file exists. Empty text on failure.
CString GetTemporaryFileNameWithExtension(const char* prefix, const char* extension);

// --- texts and variants ---------------------------------------------------
void SplitText(const char* text, char separator, CStringArray* pieces);
CString BSTRToCString(const BSTR& text);
void BSTRToCString(const BSTR& text, CString& out);
double VariantToDouble(const COleVariant& v);
long VariantToLong(const COleVariant& v);
CString VariantToString(const COleVariant& v);

// --- message pump ----------------------------------------------------------
// Lets the host's event loop run the events waiting for this thread while a
// long operation waits. Returns 1 when the loop was asked to quit (the request
// is left standing for the outer loop), else 0. Without a host pump: 0.
int PumpWaitingMessages();
void SetMessagePump(std::function<int()> pump);

// --- file splitter -----------------------------------------------------------
// Cuts the file into parts name.000, name.001, ... beside it and writes
// name.bat that joins them again; see the .cpp for the rules.
BOOL SplitFile(const char* path, CStringArray* parts, CString* batchPath, int64_t partSize, BOOL deleteSource);
