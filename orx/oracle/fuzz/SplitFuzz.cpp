// Command lines and SQL scripts from any bytes. Byte 0 even: the rest is a
// command line split by the Windows rules; every argument must come from
// the line's own characters. Byte 0 odd: the rest is a script; every
// statement split from it must split again into itself alone, both by the
// script runner's rules and by SHP2ORA's (which joins the lines first).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ConsoleProcess.h"
#include "OracleLoadRun.h"
#include "OracleScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        const std::string line(text.c_str());  // a command line ends at its first zero
        size_t total = 0;
        for (const std::string& a : SplitWindowsCommandLine(line.c_str())) total += a.size();
        if (total > line.size()) std::abort();
        return 0;
    }
    for (const std::string& statement : OracleSplitScript(text)) {
        if (statement.empty()) std::abort();
        const auto again = OracleSplitScript(statement);
        if (again.size() != 1 || again[0] != statement) std::abort();
    }
    for (const std::string& statement : SplitLoadStatements(text)) {
        const unsigned char first = static_cast<unsigned char>(statement.empty() ? ';' : statement[0]);
        if (first == ';' || std::isspace(first)) std::abort();
        const auto again = SplitLoadStatements(statement);
        if (again.size() != 1 || again[0] != statement) std::abort();
    }
    return 0;
}
