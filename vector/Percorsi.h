// File and path helpers of the topology library's file formats.
#pragma once

#include <cstdio>

#include "Collections.h"
#include "CString.h"

// The library's data folder (the user's data folder of the installation).
void CartellaDati(CString& folder);

// Cuts path into folder (without its separator), name and extension
// (without its dot). The extension is looked for in the last component only;
// both separators are accepted.
void DividiPercorso(const CString& path, CString& folder, CString& name, CString& extension);

// folder + "/" + name for every file (not folder) of folder whose name
// matches the wildcard pattern regardless of case, sorted by name.
void ElencaFile(const CString& folder, const char* pattern, CStringArray& files);

// Opens a text file for reading: -1 with the file, -2 when it cannot.
int ReadApriFile(const char* path, FILE*& file);

// One line of at most 1022 characters without its line break, characters
// that are not printable turned into blanks, cut to size - 1. -2 at the end
// of the file, else -1.
int LeggiRiga(FILE* file, char* text, int size);

// The integer at the start of the next line (of at most 199 characters); 0
// when there is none or the file has ended.
int LeggiIntero(FILE* file);
