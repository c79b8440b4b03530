// Runs an SQL script (such as the bulk loader's) statement by statement on
// an Oracle connection: statements end at ";" outside quoted texts, quoted
// names and comments; empty statements are skipped.
#pragma once

#include <string>
#include <vector>

#include "CString.h"
#include "OrxExport.h"

QZORX_API std::vector<std::string> OracleSplitScript(const std::string& script);

// Executes the script file's statements in order through
// COracleSDOUtility::OCIExecuteCommand (without committing; a COMMIT in the
// script commits). Stops at the first failing statement: 0, and that
// statement in `failed` when given. 0 as well when the file cannot be read.
QZORX_API int OracleRunScript(void* connection, const char* path, CString* failed = nullptr);
