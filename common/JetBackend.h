// Genuine Access files: the databases of the Windows Access engine (Jet 3,
// Jet 4, ACE), told from the SQLite form of an Access database by their
// header, read (never written) through mdbtools.
#pragma once

#include <cstddef>
#include <memory>

#include "DbBackend.h"

namespace vortana::db {

enum class JetFileKind { NotJet, Jet3, Jet4, Ace };

// The kind of file at the path, from its first page's header.
JetFileKind GenuineJetFileKind(const CString& path);
// Whether this build reads them (mdbtools was found).
bool GenuineJetReadable();
// Whether a Jet 4 header (its first bytes, at least 0x98) carries a
// database password.
bool Jet4HeaderHasPassword(const unsigned char* header, size_t size);
// The text a write to one is refused with.
CString GenuineJetReadOnlyText(const CString& path);

// A read-only session over the file's tables. Raises AdoError with a text
// that says why when the file is damaged or protected by a password.
std::shared_ptr<DbSession> OpenJetSession(const CString& path, const OpenOptions& options, DbKind kind);

}  // namespace vortana::db
