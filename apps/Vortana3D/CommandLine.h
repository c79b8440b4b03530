// The launcher's command line: the first token names a viewpoint file.
#pragma once

#include "CString.h"
#include "FileUtils.h"  // BOOL

// Splits the first token off `text`: a token in double quotes runs to the
// closing quote (blanks included); otherwise it runs to the first blank (a
// tab ends nothing). On TRUE `token` holds it and `text` keeps what followed
// the character that ended it. An unmatched quote or an empty token answers
// FALSE.
BOOL SplitFirstToken(CString& text, CString& token);
