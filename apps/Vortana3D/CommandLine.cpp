/*
 * Takes one token off the front of a command line per call, leaving the rest for the next call.
 */
#include "CommandLine.h"

#include <string>

BOOL SplitFirstToken(CString& text, CString& token)
{
    token.Empty();
    std::string s = text.c_str();
    size_t start = 0;
    // Leading white space of any kind goes; only a blank ends a token.
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t' || s[start] == '\n' || s[start] == '\r' ||
                                s[start] == '\v' || s[start] == '\f'))
        ++start;
    s.erase(0, start);
    // Stored before the checks, so `text` loses its leading white space even when the answer is
    // FALSE.
    text = s.c_str();
    if (s.empty()) return FALSE;

    size_t end;
    size_t tokenStart = 0;
    if (s[0] == '"') {
        tokenStart = 1;
        end = s.find('"', 1);
        if (end == std::string::npos) return FALSE;
    } else {
        end = s.find(' ');
        if (end == std::string::npos) end = s.size();
    }
    const std::string t = s.substr(tokenStart, end - tokenStart);
    if (t.empty()) return FALSE;
    token = t.c_str();
    // For "a b" c the token is a b and the rest keeps its blank, which the next call trims.
    text = end < s.size() ? s.substr(end + 1).c_str() : "";
    return TRUE;
}
