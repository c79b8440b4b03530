// The console runner with small shell-script children: output reaching the
// callback, the prompt cut, backspaces, failures, cancellation, the exit
// status, and the timing trace log's lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <csignal>

#include "ConsoleProcess.h"
#include "Home.h"
#include "OrxTestSupport.h"

namespace {

// Collect is a plain function without a context argument, so what it receives has to go into
// globals. The joined text serves the content checks, the separate chunks the check on how often
// the callback was called.
std::string g_output;
std::vector<std::string> g_chunks;

void Collect(const char* text)
{
    g_output += text;
    g_chunks.emplace_back(text);
}

class ConsoleRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive a test, so they are emptied here or one test's output would show up
        // in the next.
        g_output.clear();
        g_chunks.clear();
        dir = orxtest::FreshDir("console");
    }

    // Writes a program the runner can start directly: the first line names the shell that
    // interprets it, and the mode sets the execute bit, without which the start would fail.
    std::string Script(const std::string& name, const std::string& body)
    {
        auto p = dir / name;
        orxtest::WriteBytes(p, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0755);
        return p.string();
    }

    std::filesystem::path dir;
};

// A backslash is ordinary text unless a quote follows. Before a quote, pairs halve and an odd one
// left over makes the quote literal: a\\"b c" gives a\b c, while a\"b gives a"b. A doubled quote
// inside quotes stands for one, and an empty pair of quotes is still an argument.
TEST(CommandLineSplit, FollowsTheWindowsRules)
{
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" c", {"C:\\Program Files\\x.exe", "c"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p \"x\"\"y\"", {"p", "x\"y"}},
        {"p \"\"", {"p", ""}},
        {"SQLLDR u/p@s \"C:\\a b\\f.ctl\" log=\"C:\\l.log\" errors=999999999",
         {"SQLLDR", "u/p@s", "C:\\a b\\f.ctl", "log=C:\\l.log", "errors=999999999"}},
        // a would-be shell command stays one harmless argument
        {"p \"; rm -rf /\" $(id)", {"p", "; rm -rf /", "$(id)"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args) << c.line;
}

TEST_F(ConsoleRunner, OutputAndErrorReachTheCallbackAndTheExitStatusIsKept)
{
    std::string s = Script("both.sh", "echo out; echo err 1>&2; exit 3\n");
    CConsoleProcess p(s.c_str(), Collect, nullptr);
    p.Run();
    // The two streams are looked for separately, so the test does not depend on the order in which
    // they arrive.
    EXPECT_NE(g_output.find("out\n"), std::string::npos);
    EXPECT_NE(g_output.find("err\n"), std::string::npos);
    EXPECT_EQ(p.GetExitStatus(), 3);
}

TEST_F(ConsoleRunner, OutputWrittenJustBeforeExitIsNotLost)
{
    // A long pause, then output and exit at once: the poll sees the exit
    // with the bytes still in the pipe.
    std::string s = Script("late.sh", "sleep 0.3; printf 'last words'; exit 0\n");
    // Repeated because the result hangs on timing. The output is cleared in each round so that the
    // exact comparison sees the text of one run.
    for (int round = 0; round < 3; ++round) {
        g_output.clear();
        CConsoleProcess p(s.c_str(), Collect, nullptr);
        p.SetPollInterval(250);
        p.Run();
        EXPECT_EQ(g_output, "last words");
        EXPECT_EQ(p.GetExitStatus(), 0);
    }
}

TEST_F(ConsoleRunner, PromptIsCutAndBackspacesBecomeBlanks)
{
    // The script's printf turns %% into a percent sign and \b into a real backspace. The three
    // backspaces come out as three blanks instead of erasing "10%". From the prompt on, everything
    // is dropped, " tail" included, but the newline before it stays.
    std::string s = Script("prompt.sh", "printf 'done 10%%\\b\\b\\b20%%\\nPress any key to continue . . . tail'\n");
    CConsoleProcess p(s.c_str(), Collect, nullptr);
    p.Run();
    EXPECT_EQ(g_output, "done 10%   20%\n");
}

TEST_F(ConsoleRunner, ArgumentsArePassedWithoutAShell)
{
    std::string s = Script("args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    std::string marker = (dir / "injected").string();
    // Single quotes mean nothing to the Windows splitting rules, so the last part breaks at its
    // blank into two arguments with the quotes still in them. Had a shell read the line, touch
    // would have created the marker file.
    std::string line = "\"" + s + "\" \"a b\" \"; touch " + marker + "\" '$(touch " + marker + ")'";
    CConsoleProcess p(line.c_str(), Collect, nullptr);
    p.Run();
    EXPECT_EQ(g_output, "[a b][; touch " + marker + "]['$(touch][" + marker + ")']");
    EXPECT_FALSE(std::filesystem::exists(marker));

    g_output.clear();
    // This constructor takes arguments that are already split, so "x y" needs no quoting to remain
    // one argument.
    CConsoleProcess v(std::vector<std::string>{s, "x y", "userid=u/p"}, Collect, nullptr);
    v.Run();
    EXPECT_EQ(g_output, "[x y][userid=u/p]");
}

TEST_F(ConsoleRunner, WorkingFolderIsWhereTheProgramStarts)
{
    std::string s = Script("pwd.sh", "pwd\n");
    CConsoleProcess p(s.c_str(), Collect, dir.c_str());
    p.Run();
    // canonical resolves links, so the comparison also holds when the test folder is reached
    // through one.
    EXPECT_EQ(g_output, std::filesystem::canonical(dir).string() + "\n");
}

TEST_F(ConsoleRunner, MissingProgramIsReported)
{
    CConsoleProcess p((dir / "no-such-program").c_str(), Collect, nullptr);
    p.Run();
    // A failed start still reports through the callback, in a single call: a fixed line, then the
    // system's text for the error. There is no child to take a status from, hence -1.
    ASSERT_EQ(g_chunks.size(), 1u);
    EXPECT_EQ(g_output, std::string("Error creating process\r\n") + std::strerror(ENOENT) + "\r\n");
    EXPECT_EQ(p.GetExitStatus(), -1);

    g_output.clear();
    // A name without a slash. Just the beginning of the message is compared here; rfind from
    // position 0 works as a "starts with" test.
    CConsoleProcess q("vortana-no-such-program-on-path", Collect, nullptr);
    q.Run();
    EXPECT_EQ(g_output.rfind("Error creating process\r\n", 0), 0u);
}

TEST_F(ConsoleRunner, CancelFromTheEventPumpEndsALongLoad)
{
    std::string s = Script("long.sh", "echo started; sleep 30; echo never\n");
    CConsoleProcess p(s.c_str(), Collect, nullptr);
    int pumps = 0;
    // Run does not return before the child is over, so the cancel has to come from inside it,
    // through the pump. It waits for the third call, and the expected text needs "started" to have
    // been delivered by then.
    p.SetEventPump([&] {
        if (++pumps == 3) p.Cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    p.Run();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Far below the script's 30 s sleep, so the child was killed and not waited for.
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(g_output, "started\n\r\nCancelled.\r\n\r\nProcess terminated successfully.\r\n");
    // A child ended by a signal has no exit code: the status is -1 and the signal is kept
    // separately.
    EXPECT_EQ(p.GetExitStatus(), -1);
    EXPECT_EQ(p.GetTerminationSignal(), SIGKILL);
}

TEST_F(ConsoleRunner, CancelBeforeRunStopsAtTheFirstIdlePoll)
{
    std::string s = Script("quiet.sh", "sleep 30\n");
    // Runs without a callback. The request made before Run must survive its start, and the silent
    // script leaves nothing but idle polls.
    CConsoleProcess p(s.c_str(), nullptr, nullptr);
    p.Cancel();
    const auto t0 = std::chrono::steady_clock::now();
    p.Run();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
}

TEST(TraceLog, WritesTheSixLineForms)
{
    TraceStart();
    CString first = Trace("text ");
    Trace("long ", -42L);
    Trace("unsigned ", 7u);
    Trace("pair ", 3u, 4u);
    Trace("double ", 1.5);
    Trace("doubles ", 2.4, 1000.6);
    std::string log = orxtest::ReadBytes(vortana::LogsFolder() / "XXXXXX.LOG");
    // Two times in front of each line, both three characters wide before the point and padded with
    // blanks, with four decimals.
    const std::string t = "[ 0-9]{2}[0-9]\\.[0-9]{4}:[ 0-9]{2}[0-9]\\.[0-9]{4}: ";
    // The match covers the whole file, so nothing from an earlier session may remain before the
    // dashes. A single double prints with six decimals, while a pair is rounded to whole numbers:
    // 2.4 and 1000.6 give 2,1001.
    std::regex expected("-------------------------\n" + t + "text \n" + t + "long -42\n" + t + "unsigned 7\n" + t +
                        "pair 3,4\n" + t + "double 1.500000\n" + t + "doubles 2,1001\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
    EXPECT_TRUE(std::regex_match(std::string(first.c_str()), std::regex(t + "text \n")));
}

}  // namespace

namespace {

TEST_F(ConsoleRunner, AProcessLeftBehindDoesNotHoldTheRunner)
{
    // The program ends at once; what it started goes on writing to the pipe
    // (for 20 s at most, and it is stopped below by its id).
    const std::string pidFile = (dir / "writer.pid").string();
    // The background process inherits the pipe, so the pipe stays open and keeps filling after the
    // script has ended. A runner waiting for end of file would take up to 20 s, against the 3 s
    // allowed below.
    std::string s = Script("orphan.sh", "timeout 20 yes spam & echo $! > " + pidFile + "\necho parent done\n");
    CConsoleProcess p(s.c_str(), Collect, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    p.Run();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
    EXPECT_EQ(p.GetExitStatus(), 0);
    EXPECT_NE(g_output.find("parent done"), std::string::npos);
    pid_t writer = 0;
    std::ifstream(pidFile) >> writer;
    // The guard matters: a failed read leaves 0, and kill with 0 would signal the whole process
    // group of the tests.
    if (writer > 0) ::kill(writer, SIGTERM);
}

}  // namespace
