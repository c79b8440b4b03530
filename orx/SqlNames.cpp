/*
 * Puts names in brackets for SQL: a]b becomes [a]]b].
 */
#include "SqlNames.h"

CString BracketName(const CString& name)
{
    CString inner = name;
    inner.Replace("]", "]]");
    return "[" + inner + "]";
}
