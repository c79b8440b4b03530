// The objects an Oracle schema offers that the stores use (the spatial
// types and metadata, the dictionary views, dual, the spatial functions),
// made in the connected PostgreSQL database at logon.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace pgoci {

// Makes or brings up to date the compatibility schema; the script is
// idempotent and runs under an advisory lock, so sessions that log on at
// the same time do not collide. False with the server's text on failure.
bool EnsureCompatibilitySchema(PGconn* connection, std::string& error);

}  // namespace pgoci
