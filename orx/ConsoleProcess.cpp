/*
 * Starts a program with both output streams on one pipe and passes what arrives to a callback, all
 * on the calling thread. Run alternates between reading the pipe, asking whether the child has
 * exited and pumping the host's events; a cancellation takes effect in a pass that finds no output
 * waiting. The exit status and signal stay in members to be read after Run. The trace functions
 * are separate: they share one log and one mutex, and TraceStart sets the zero point for the times
 * in later lines.
 */
#include "ConsoleProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Clock.h"
#include "FileUtils.h"
#include "Home.h"

extern char** environ;

std::vector<std::string> SplitWindowsCommandLine(const char* commandLine)
{
    std::vector<std::string> arguments;
    if (commandLine == nullptr) return arguments;
    const char* p = commandLine;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (isBlank(*p)) ++p;
    // Null or blank input gives an empty list, which Run reports as a program that was not found.
    if (*p == 0) return arguments;

    // The program name: quotes group, nothing is escaped.
    std::string program;
    bool quoted = false;
    for (; *p != 0 && (quoted || !isBlank(*p)); ++p) {
        if (*p == '"')
            quoted = !quoted;
        else
            program += *p;
    }
    arguments.push_back(program);

    while (true) {
        while (isBlank(*p)) ++p;
        if (*p == 0) break;
        std::string argument;
        quoted = false;
        while (*p != 0 && (quoted || !isBlank(*p))) {
            if (*p == '\\') {
                // What the backslashes mean depends on the character after them, so the whole run
                // is counted first. Three before a quote give 3 / 2 = 1 backslash and a literal
                // quote; two give one backslash and leave the quote for the next pass, where it
                // toggles grouping.
                size_t slashes = 0;
                while (*p == '\\') {
                    ++slashes;
                    ++p;
                }
                if (*p == '"') {
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        argument += '"';
                        ++p;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
                continue;
            }
            if (*p == '"') {
                // The doubled quote leaves grouping on: "a""b c" is the single argument a"b c.
                if (quoted && p[1] == '"') {
                    argument += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            argument += *p++;
        }
        // Added even when empty, so a bare "" still reaches the program as an argument.
        arguments.push_back(argument);
    }
    return arguments;
}

CConsoleProcess::CConsoleProcess(const char* commandLine, OutputCallback callback, const char* workingFolder)
    : CConsoleProcess(SplitWindowsCommandLine(commandLine), callback, workingFolder)
{
}

CConsoleProcess::CConsoleProcess(std::vector<std::string> arguments, OutputCallback callback,
                                 const char* workingFolder)
    : m_callback(callback), m_arguments(std::move(arguments))
{
    // With a null folder the flag stays false and the child inherits the caller's current
    // directory.
    if (workingFolder != nullptr) {
        m_workingFolder = workingFolder;
        m_hasWorkingFolder = true;
    }
}

CConsoleProcess::~CConsoleProcess() = default;

// Only raises a flag; the kill happens in Run. The flag is a plain bool, so the call belongs on
// the thread that is inside Run, from the pump or the output callback.
void CConsoleProcess::Cancel() { m_cancel = true; }

void CConsoleProcess::SetPollInterval(int milliseconds) { m_pollInterval = milliseconds; }

void CConsoleProcess::Emit(const char* text)
{
    if (m_callback != nullptr) m_callback(text);
}

// Failures go through the same callback as the program's output. The error number is passed in
// because later calls may overwrite errno.
void CConsoleProcess::Report(const char* step, int error)
{
    std::string text = step;
    text += "\r\n";
    const char* system = error != 0 ? std::strerror(error) : nullptr;
    if (system != nullptr && *system != 0) {
        text += system;
        text += "\r\n";
    } else {
        text += "No status because FormatMessage failed.\r\n";
    }
    Emit(text.c_str());
}

void CConsoleProcess::Pump()
{
    if (m_pump)
        m_pump();
    else
        PumpWaitingMessages();
}

// A normal exit and a death by signal are kept apart: exit code 3 gives status 3 and signal 0,
// while SIGKILL gives status -1 and signal 9.
void CConsoleProcess::NoteStatus(int status)
{
    if (WIFEXITED(status)) {
        m_exitStatus = WEXITSTATUS(status);
        m_signal = 0;
    } else if (WIFSIGNALED(status)) {
        m_exitStatus = -1;
        m_signal = WTERMSIG(status);
    }
}

// Reads what is waiting (one read of at most 8191 bytes) and hands it on:
// backspaces become blanks, a "press any key" prompt and what follows it are
// cut. 1 when a chunk went on, 0 at the pipe's end, -1 when the read failed
// (reported).
int CConsoleProcess::SendChunk(int fd)
{
    char buffer[8192];
    ssize_t n;
    do {
        // One byte less than the buffer, so the terminator at buffer[n] fits even after a full
        // read.
        n = ::read(fd, buffer, 8191);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        Report("ReadFile fialed", errno);
        return -1;
    }
    if (n == 0) return 0;
    buffer[n] = 0;
    for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] == '\b') buffer[i] = ' ';
    if (char* prompt = std::strstr(buffer, "Press any key to continue . . .")) *prompt = 0;
    Emit(buffer);
    return 1;
}

void CConsoleProcess::Run()
{
    // Reset first, so that a return before the program starts does not leave the result of an
    // earlier run.
    m_exitStatus = -1;
    m_signal = 0;
    int fds[2];
    // Close-on-exec keeps the original descriptors out of the child; the duplicates made on 1 and
    // 2 do not carry the flag and stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Report("Error creating pipe", errno);
        return;
    }
    const int readEnd = fds[0];
    int writeEnd = fds[1];

    int spawnError = 0;
    pid_t pid = -1;
    if (m_arguments.empty() || m_arguments[0].empty()) {
        spawnError = ENOENT;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A program that asks for input meets end of file instead of waiting on the host's
        // terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, writeEnd, 1);
        posix_spawn_file_actions_adddup2(&actions, writeEnd, 2);
        if (m_hasWorkingFolder) posix_spawn_file_actions_addchdir_np(&actions, m_workingFolder.c_str());
        std::vector<char*> argv;
        // These pointers lead into m_arguments, which must not change until the spawn has
        // returned.
        for (auto& a : m_arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The error comes back as the return value, not in errno.
        spawnError = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (spawnError != 0) {
        Report("Error creating process", spawnError);
        ::close(readEnd);
        ::close(writeEnd);
        return;
    }
    // Our copy of the write end goes now, so the pipe reaches its end when
    // the program (and whatever it started) has closed theirs.
    bool writeClosed = ::close(writeEnd) == 0;
    // Saved at once, because errno will have changed by the time this is reported at the end.
    int writeCloseError = writeClosed ? 0 : errno;
    writeEnd = -1;

    bool reaped = false;
    bool atEnd = false;

    // Runs once the child has been reaped. The poll does not wait, and 64 reads of at most 8191
    // bytes take up to 524224 bytes, so a surviving background process cannot hold the loop here.
    auto drain = [&]() {
        // Output written between the last poll and the exit: what the pipe
        // can hold, not what a process the program left behind goes on writing.
        for (int reads = 0; !atEnd && reads < 64; ++reads) {
            pollfd p{readEnd, POLLIN, 0};
            int r = ::poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0) break;
            if (SendChunk(readEnd) <= 0) atEnd = true;
        }
    };

    while (true) {
        bool waiting = false;
        if (!atEnd) {
            pollfd p{readEnd, POLLIN, 0};
            int r = ::poll(&p, 1, 0);
            if (r < 0 && errno != EINTR) {
                Report("PeekNamedPipe fialed", errno);
                break;
            }
            // Data and hang-up can be signalled together; data goes first, so the last output is
            // read before the pipe counts as ended.
            waiting = r > 0 && (p.revents & POLLIN) != 0;
            if (r > 0 && !waiting && (p.revents & POLLHUP) != 0) atEnd = true;
        }
        if (waiting) {
            const int sent = SendChunk(readEnd);
            if (sent < 0) break;
            if (sent == 0) atEnd = true;
            // Pumping after each chunk keeps the host responsive while the program writes without
            // a pause.
            Pump();
            continue;
        }
        // WNOHANG returns at once while the child still runs. After a successful wait the pid may
        // be reused, so reaped guards every later wait and kill.
        if (!reaped) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                NoteStatus(status);
                reaped = true;
            }
        }
        if (reaped) {
            // The program may have written more between the poll above and its exit.
            drain();
            break;
        }
        Pump();
        // Tested straight after the pump, so a cancellation made there does not wait out another
        // interval.
        if (!m_cancel) {
            // An open pipe wakes the poll as soon as output arrives. After its end the poll would
            // return immediately and the loop would spin, so a plain sleep replaces it; the
            // default interval of 100 gives 100000 microseconds.
            if (!atEnd) {
                pollfd p{readEnd, POLLIN, 0};
                ::poll(&p, 1, m_pollInterval);
            } else {
                ::usleep(static_cast<useconds_t>(m_pollInterval) * 1000);
            }
            continue;
        }
        if (::kill(pid, SIGKILL) == 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            NoteStatus(status);
            // The program may have exited by itself just before the kill; a cancelled run reports
            // -1 either way.
            m_exitStatus = -1;
            reaped = true;
            Emit("\r\nCancelled.\r\n\r\nProcess terminated successfully.\r\n");
        } else {
            Report("Error terminating process.", errno);
        }
        break;
    }
    // Reached after a failed poll, read or kill. The status is not noted, so the exit status
    // remains -1.
    if (!reaped) {
        // Leave no zombie behind when the loop ended on a failure.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (::close(readEnd) != 0) Report("Error closing pipe read handle.", errno);
    if (!writeClosed) Report("Error closing pipe write handle.", writeCloseError);
}

// ---------------------------------------------------------------------------
// Timing trace log

namespace {

// The mutex guards the file and both times; callers hold it before calling Open.
struct TraceLog {
    std::mutex mutex;
    FILE* file = nullptr;
    uint64_t start = 0;
    uint64_t last = 0;

    FILE* Open()
    {
        if (file == nullptr) {
            // Mode "w" empties the log of an earlier run. After a failed open the pointer stays
            // null, so the next call tries again.
            file = std::fopen(vortana::LogFilePath("C:\\XXXXXX.LOG").c_str(), "w");
        }
        return file;
    }
};

TraceLog& Log()
{
    // Built on first use, so tracing also works during the static initialisation of other code.
    static TraceLog log;
    return log;
}

// Formats and writes one line under the lock. With start 1000, last 3000 and now 3250, the writer
// receives 2.25 and 0.25 seconds. It must not trace itself, since the mutex is not recursive. The
// line is returned even when the log cannot be opened.
template <typename Write>
CString TraceLine(Write write)
{
    TraceLog& log = Log();
    std::lock_guard<std::mutex> lock(log.mutex);
    const uint64_t now = TickCountMs();
    const double sinceStart = static_cast<double>(now - log.start) * 0.001;
    const double sinceLast = static_cast<double>(now - log.last) * 0.001;
    CString line = write(sinceStart, sinceLast);
    if (FILE* f = log.Open()) {
        std::fputs(line.c_str(), f);
        // Flushed line by line, so what was traced survives a crash of the process.
        std::fflush(f);
    }
    log.last = now;
    return line;
}

}  // namespace

void TraceStart()
{
    TraceLog& log = Log();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (FILE* f = log.Open()) {
        std::fprintf(f, "%s", "-------------------------\n");
        std::fflush(f);
    }
    // Read after the separator is written, so that write is not counted; the first line that
    // follows shows two equal times.
    log.start = log.last = TickCountMs();
}

CString Trace(const char* text)
{
    return TraceLine([&](double a, double b) {
        CString s;
        s.Format("%8.4lf:%8.4lf: %s\n", a, b, text);
        return s;
    });
}

// The value follows the text directly, so the text brings its own separator: "rows " and 42 give
// "rows 42".
void Trace(const char* text, long value)
{
    TraceLine([&](double a, double b) {
        CString s;
        s.Format("%8.4lf:%8.4lf: %s%ld\n", a, b, text, value);
        return s;
    });
}

void Trace(const char* text, unsigned value)
{
    TraceLine([&](double a, double b) {
        CString s;
        s.Format("%8.4lf:%8.4lf: %s%u\n", a, b, text, value);
        return s;
    });
}

void Trace(const char* text, unsigned first, unsigned second)
{
    TraceLine([&](double a, double b) {
        CString s;
        s.Format("%8.4lf:%8.4lf: %s%u,%u\n", a, b, text, first, second);
        return s;
    });
}

void Trace(const char* text, double value)
{
    TraceLine([&](double a, double b) {
        CString s;
        s.Format("%8.4lf:%8.4lf: %s%lf\n", a, b, text, value);
        return s;
    });
}

// Both values are rounded to whole numbers: 2.6 and 7.2 print as 3,7.
void Trace(const char* text, double first, double second)
{
    TraceLine([&](double a, double b) {
        CString s;
        s.Format("%8.4lf:%8.4lf: %s%.0lf,%.0lf\n", a, b, text, first, second);
        return s;
    });
}
