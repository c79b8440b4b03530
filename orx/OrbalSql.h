// Statement pieces shared by the native set's writer and reader.
#pragma once

#include "CString.h"
#include "DbBackend.h"
#include "OrxExport.h"

// A column or table name for a statement: "[name]" with "]" doubled; a name
// holding "]" goes in the connection's own quoted form instead, because the
// SQLite engine reads a bracketed name up to its first "]".
QZORX_API CString OrbalIdentifier(const vortana::db::DbSession& session, const CString& name);

// True when text can stand as one condition of a single statement: no ";"
// and no comment markers outside quoted literals and names, quotes closed.
QZORX_API bool OrbalIsSingleCondition(const char* text);
