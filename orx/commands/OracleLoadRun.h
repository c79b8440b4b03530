// What SHP2ORA does once its file set is written: the script's statements
// on one Oracle logon, then the outside bulk-load program on the control
// file. Kept apart from the command so the splitting and the program start
// can be tried on their own.
#pragma once

#include <string>
#include <vector>

#include "CString.h"
#include "OrxExport.h"

// The script as one text: read line by line, each piece at most 2047
// characters without its line feed, the pieces joined by three blanks and
// any line break left turned into a blank. False when it cannot be opened.
QZORX_API bool ReadLoadScript(const char* path, std::string& joined);

// The statements of a joined script, in order. Before each statement leading
// white space and semicolons are passed over; the statement runs to the next
// semicolon outside a quoted text ('...') or quoted name ("..."), or to the
// end, and keeps any blanks at its end. A script with only blanks and
// semicolons has none.
QZORX_API std::vector<std::string> SplitLoadStatements(const std::string& joined);

// The bulk-load program as the settings name it: "Program" under "[Loader]"
// in profile/oci.ini, "sqlldr" by default; a name without "/" is looked up on
// the program search path.
QZORX_API CString OracleLoadProgram();

// Runs the bulk-load program on a control file with an argument vector (no
// shell): control, log, errors and a parameter file holding the logon, made
// readable by its owner only in the private temporary folder and removed
// after the run, so the password is on no command line. Everything the
// program writes goes to output as it comes. The program's exit status, or
// -1 when it could not start or did not end by itself.
QZORX_API int RunOracleLoadProgram(const char* controlPath, const char* logPath, const char* user,
                                   const char* password, const char* dataSource, void (*output)(const char*));
