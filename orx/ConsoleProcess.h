// Runs a console program without a shell, hands everything it writes
// (standard output and error on one pipe) to a callback while it runs, keeps
// the host's user interface alive through an event-pump hook, and can be
// cancelled from inside that pump. Beside it, a timing trace log for
// development use.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "CString.h"
#include "OrxExport.h"

// Splits a command line into arguments by the rules Windows programs use:
// blanks separate arguments, double quotes group, "" inside quotes is one
// quote, 2n backslashes before a quote give n backslashes (the quote groups),
// 2n+1 give n backslashes and a literal quote, other backslashes are
// literal. The program name (first argument) ends at the first blank outside
// quotes and takes no backslash escapes.
QZORX_API std::vector<std::string> SplitWindowsCommandLine(const char* commandLine);

class QZORX_API CConsoleProcess {
public:
    using OutputCallback = void (*)(const char* text);

    // The command line is split into arguments (see SplitWindowsCommandLine);
    // the program is looked up on PATH when its name holds no "/".
    CConsoleProcess(const char* commandLine, OutputCallback callback, const char* workingFolder);
    // The arguments as they are, program first: nothing is split or quoted.
    CConsoleProcess(std::vector<std::string> arguments, OutputCallback callback, const char* workingFolder);
    virtual ~CConsoleProcess();

    // Runs the program to its end, its cancellation or a reported error.
    virtual void Run();
    // Asks the running program to be ended at the next idle poll.
    virtual void Cancel();
    void SetPollInterval(int milliseconds);

    // Called while the runner waits, where the host handles its pending
    // events (a handler may call Cancel).
    void SetEventPump(std::function<void()> pump) { m_pump = std::move(pump); }

    // The program's exit code once it ended by itself; -1 when it did not
    // start, was killed (also by Cancel) or has not ended yet.
    int GetExitStatus() const { return m_exitStatus; }
    // The signal that ended the program, 0 when none did.
    int GetTerminationSignal() const { return m_signal; }

private:
    void Report(const char* step, int error);
    void Emit(const char* text);
    void Pump();
    void NoteStatus(int status);
    int SendChunk(int fd);

    bool m_cancel = false;
    int m_pollInterval = 100;
    OutputCallback m_callback = nullptr;
    std::vector<std::string> m_arguments;
    std::string m_workingFolder;
    bool m_hasWorkingFolder = false;
    std::function<void()> m_pump;
    int m_exitStatus = -1;
    int m_signal = 0;
};

// Timing trace log: logs/XXXXXX.LOG under the home folder, opened on first
// use and kept open. Each line holds the seconds since TraceStart and since
// the previous line, both from the monotonic clock.
QZORX_API void TraceStart();
QZORX_API CString Trace(const char* text);
QZORX_API void Trace(const char* text, long value);
QZORX_API void Trace(const char* text, unsigned value);
QZORX_API void Trace(const char* text, unsigned first, unsigned second);
QZORX_API void Trace(const char* text, double value);
QZORX_API void Trace(const char* text, double first, double second);
