/*
 * Turns names and condition text into pieces of SQL, and scans a condition character by character
 * so that quoted text is skipped and only what lies outside it is judged. The check and the
 * wrapping are separate calls, check first.
 */
#include "OrbalSql.h"

CString OrbalIdentifier(const vortana::db::DbSession& session, const CString& name)
{
    if (name.Find(']') >= 0) return session.QuoteIdentifier(name);
    return "[" + name + "]";
}

bool OrbalIsSingleCondition(const char* text)
{
    if (!text) return false;
    char open = 0;  // the quote or bracket being read
    long depth = 0;  // parentheses open outside quotes
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (open) {
            const char close = open == '[' ? ']' : open;
            if (c == close) {
                // In 'a'';b' the second quote of the pair is skipped, so the semicolon still
                // counts as quoted. A bracketed name ends at its first closing bracket.
                if (open != '[' && p[1] == close) ++p;  // a doubled quote: still inside
                else open = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"' || c == '[' || c == '`') open = c == '`' ? '`' : c;
        else if (c == '(') ++depth;
        else if (c == ')' && --depth < 0) return false;
        else if (c == ';') return false;
        else if (c == '-' && p[1] == '-') return false;
        else if (c == '/' && p[1] == '*') return false;
    }
    return open == 0 && depth == 0;
}

CString OrbalCondition(const char* text)
{
    return CString("(") + (text ? text : "") + ")";
}
