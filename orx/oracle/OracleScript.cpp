/*
 * Reads a script into memory, cuts it into statements in one pass over its characters, then hands
 * them one by one to the Oracle connection. The splitter needs no database; the runner calls it
 * once, before anything executes.
 */
#include "OracleScript.h"

#include <fstream>
#include <sstream>

#include "OracleSDOUtility.h"

std::vector<std::string> OracleSplitScript(const std::string& script)
{
    std::vector<std::string> statements;
    std::string current;
    // Trims the collected text and drops it if only blanks remain, so a stretch holding just
    // comments yields no statement.
    auto flush = [&]() {
        const size_t first = current.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const size_t last = current.find_last_not_of(" \t\r\n");
            statements.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    const size_t n = script.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            // A quoted text or name, with doubled quotes inside.
            size_t j = i + 1;
            while (j < n) {
                if (script[j] == c) {
                    if (j + 1 < n && script[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // With no closing quote j ends at n, so the copy is capped at the last character.
            current.append(script, i, std::min(j, n - 1) - i + 1);
            i = j;
            continue;
        }
        if (c == '-' && i + 1 < n && script[i + 1] == '-') {
            while (i < n && script[i] != '\n') ++i;
            current += '\n';
            continue;
        }
        if (c == '/' && i + 1 < n && script[i + 1] == '*') {
            const size_t end = script.find("*/", i + 2);
            // Stops on the closing slash, which the loop's ++i then passes.
            i = end == std::string::npos ? n : end + 1;
            current += ' ';
            continue;
        }
        if (c == ';') {
            flush();
            continue;
        }
        current += c;
    }
    // The last statement may lack its semicolon.
    flush();
    return statements;
}

int OracleRunScript(void* connection, const char* path, CString* failed)
{
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in) return 0;
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& statement : OracleSplitScript(text.str())) {
        if (!COracleSDOUtility::OCIExecuteCommand(connection, statement.c_str(), 0)) {
            // Statements already run are not rolled back here.
            if (failed) *failed = statement.c_str();
            return 0;
        }
    }
    return 1;
}
