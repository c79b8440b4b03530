// Genuine Access files: the databases of the Windows Access engine (Jet 3,
// Jet 4, ACE), told from the SQLite form of an Access database by their
// header, read (never written) through mdbtools.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "DbBackend.h"

namespace vortana::db {

enum class JetFileKind { NotJet, Jet3, Jet4, Ace };

// The kind of file at the path, from its first page's header.
JetFileKind GenuineJetFileKind(const CString& path);
// Whether this build reads them (mdbtools was found).
bool GenuineJetReadable();
// The database password a Jet 4 header (its first bytes, at least 0x98)
// carries, empty when it has none.
std::u16string Jet4HeaderPassword(const unsigned char* header, size_t size);
bool Jet4HeaderHasPassword(const unsigned char* header, size_t size);
// The text a write to one is refused with.
CString GenuineJetReadOnlyText(const CString& path);

// A read-only session over the file's tables. A file protected by a
// database password opens when password is that password. Raises AdoError
// with a text that says why when the file is damaged, or protected and the
// password is missing or another.
std::shared_ptr<DbSession> OpenJetSession(const CString& path, const OpenOptions& options, DbKind kind,
                                          const CString& password = CString());

}  // namespace vortana::db
