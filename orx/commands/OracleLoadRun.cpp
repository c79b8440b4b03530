/*
 * Turns a SQL script into single statements and starts the outside bulk-load program on a control
 * file. The script goes through ReadLoadScript first, so SplitLoadStatements gets one text whose
 * line breaks are already blanks and has to watch just semicolons and quotes. The program start is
 * separate from that path: it takes its program name from the settings and puts the logon into a
 * temporary file that must outlive the run. Failures come back as return values, false or -1.
 */
#include "OracleLoadRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "ConsoleProcess.h"
#include "Home.h"
#include "PrivateProfile.h"
#include "TempFiles.h"

bool ReadLoadScript(const char* path, std::string& joined)
{
    joined.clear();
    std::FILE* in = path ? std::fopen(path, "r") : nullptr;
    if (!in) return false;
    char line[2048];
    bool first = true;
    while (std::fgets(line, sizeof line, in)) {
        std::string piece = line;
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        if (!first) joined += "   ";
        joined += piece;
        first = false;
    }
    std::fclose(in);
    for (char& c : joined)
        if (c == '\n' || c == '\r') c = ' ';
    return true;
}

std::vector<std::string> SplitLoadStatements(const std::string& joined)
{
    std::vector<std::string> statements;
    const size_t n = joined.size();
    size_t i = 0;
    for (;;) {
        while (i < n && (joined[i] == ';' || std::isspace(static_cast<unsigned char>(joined[i])))) ++i;
        if (i >= n) break;
        // A semicolon inside a quoted text or name belongs to the statement:
        // an identifier or value can never end it early.
        const size_t start = i;
        // Holds the quote character that is open, or 0. A doubled quote closes and reopens at
        // once, so 'it''s; ok' stays in one piece, and a double quote inside single quotes changes
        // nothing. A quote that is not closed takes the rest of the text into its statement.
        char quote = 0;
        while (i < n) {
            const char c = joined[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ';') {
                break;
            }
            ++i;
        }
        statements.push_back(joined.substr(start, i - start));
        if (i < n) ++i;  // past the semicolon
    }
    return statements;
}

CString OracleLoadProgram()
{
    const std::string ini = (vortana::ProfileFolder() / "oci.ini").string();
    CString program = vortana::ProfileReadString(ini.c_str(), "Loader", "Program", "sqlldr");
    program.Trim();
    // A setting that is present but blank counts as not set.
    return program.IsEmpty() ? CString("sqlldr") : program;
}

namespace {

// The logon file of one run, removed on every way out.
class ParameterFile {
public:
    ParameterFile(const char* user, const char* password, const char* dataSource)
    {
        const std::filesystem::path p = vortana::CreateUniqueTempFile("PAR", "par");
        if (p.empty()) return;
        m_path = p.string();
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        // The path is already stored here, so the destructor still removes the file while Ready()
        // stays false.
        if (fd < 0) return;
        // Made 0600 already; the mode is set again in case a umask or an
        // older file left it wider.
        bool ok = ::fchmod(fd, 0600) == 0;
        const std::string text = std::string("userid=") + (user ? user : "") + "/" + (password ? password : "") +
                                 "@" + (dataSource ? dataSource : "") + "\n";
        ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // The close stands first in the expression so that the descriptor is released even when an
        // earlier step failed.
        ok = ::close(fd) == 0 && ok;
        m_ready = ok;
    }
    ~ParameterFile()
    {
        if (m_path.empty()) return;
        // The error code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    ParameterFile(const ParameterFile&) = delete;
    ParameterFile& operator=(const ParameterFile&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_ready = false;
};

}  // namespace

int RunOracleLoadProgram(const char* controlPath, const char* logPath, const char* user, const char* password,
                         const char* dataSource, void (*output)(const char*))
{
    // Declared before the process and kept to the end of the function, so the file exists for as
    // long as the program may read it.
    ParameterFile logon(user, password, dataSource);
    if (!logon.Ready()) return -1;
    std::vector<std::string> arguments{OracleLoadProgram().str(), std::string("control=") + controlPath,
                                       std::string("log=") + logPath, "errors=999999999",
                                       "parfile=" + logon.Path()};
    CConsoleProcess process(std::move(arguments), output, nullptr);
    process.Run();
    return process.GetExitStatus();
}
