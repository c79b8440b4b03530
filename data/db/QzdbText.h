// Text helpers shared by the table source and the join: the escaped form of
// multi-line settings, the line reader of the settings files, the protected
// password line, the selection rule and identifier quoting.
#pragma once

#include <cstdio>

#include "Collections.h"
#include "CString.h"
#include "QzdbApi.h"

// Every line break (CR LF, a lone LF or a lone CR) becomes "#%$".
QZDB_API CString QzdbEscapeLines(const char* text);
// Every "#%$" becomes CR LF.
QZDB_API CString QzdbUnescapeLines(const char* text);

// Reads one whole line of a settings file, however long. The line feed that
// ends it (and a carriage return just before it) is removed and every control
// character is replaced by a blank; bytes of UTF-8 letters are kept. False at
// the end of the file when nothing was read.
QZDB_API bool QzdbReadSettingsLine(FILE* file, CString& line);

// Splits a settings text into its lines. A line feed ends a line; a final line
// feed does not begin another (empty) one, so "a\nb\n" and "a\nb" are both two
// lines and "" is none.
QZDB_API void QzdbSplitSettingsText(const char* text, CStringArray& lines);

// The password line: the text protected for the current user (AES-256-GCM
// under a per-user key kept 0600 in the profile folder), written as hex.
// An empty password stays an empty line.
QZDB_API CString QzdbProtectText(const char* plain);
// False when the line is not a protected text of this user; the result is
// then empty and must not be used as a password.
QZDB_API bool QzdbUnprotectText(const char* hex, CString& plain);

// True when the first word of the trimmed selection is "Select" (any case).
QZDB_API bool QzdbSelectionIsQuery(const char* selection);

// "[name]" with "]" doubled.
QZDB_API CString QzdbBracketName(const char* name);
// "\"name\"" with '"' doubled.
QZDB_API CString QzdbQuoteName(const char* name);
// Rewrites bracketed names outside string literals ("[a b]" -> "\"a b\"",
// "]]" -> "]", '"' doubled) for servers that take standard quoted names.
QZDB_API CString QzdbBracketsToQuotes(const char* sql);

// Integer read with decimal conversion; text that is not a number gives 0.
QZDB_API long QzdbTextToLong(const char* text);
