// Statement helpers shared by the native set's writer and reader.
#pragma once

#include "CString.h"
#include "DbBackend.h"
#include "OrxExport.h"

// A column or table name for a statement: "[name]" with "]" doubled; a name
// holding "]" goes in the connection's own quoted form instead, because the
// SQLite engine reads a bracketed name up to its first "]".
QZORX_API CString OrbalIdentifier(const vortana::db::DbSession& session, const CString& name);

// True when text can stand as one condition of a single statement: no ";"
// and no comment markers outside quoted literals and names, quotes closed,
// parentheses balanced (never closing one that was not opened).
QZORX_API bool OrbalIsSingleCondition(const char* text);

// A condition as it goes into the WHERE of the reader's own SELECT: in
// parentheses, so that (being balanced) it stays one condition of that
// statement and can only narrow its rows, never add a UNION or another
// clause. Check it with OrbalIsSingleCondition first.
QZORX_API CString OrbalCondition(const char* text);
