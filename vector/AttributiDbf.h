// The attribute table of a feature list as a dBase III file beside its
// geometry. Texts are Windows-1252 in the file and UTF-8 in the lists.
#pragma once

#include <memory>

#include "DbfFile.h"

class CListaElementi;

// -1 read, -2 when the file cannot be opened (the list is then unchanged).
int LeggiDBF(const char* path, CListaElementi& list);
// -1 written, -2 on failure (the previous file, if any, is kept).
int ScriviDBF(const char* path, CListaElementi& list);
// Defines the columns of a new file from the list's fields and creates it;
// null on failure.
std::unique_ptr<dbf_file, void (*)(dbf_file*)> DBFDefinisciFile(const char* path, const CListaElementi& list);
// Whether the writer adds the "DGC_CODICE" column (initially on).
void SetScriviCodice(int on);
int GetScriviCodice();
