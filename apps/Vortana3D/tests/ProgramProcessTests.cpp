// The program in real processes: off-screen Qt, a home, runtime, data and
// temporary folder of each test's own, and a recording main control
// registered under the main control's ProgID. The control writes each call
// it gets, with the process id, to a log the tests read.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <vector>

#include "Home.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Makes a folder refuse new entries, also for root (which ignores
// permissions): the immutable flag where the file system has it, else the
// permissions. Answers false when neither is possible.
bool SetFolderWritable(const std::string& folder, bool writable)
{
    if (::geteuid() == 0) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = writable ? (flags & ~FS_IMMUTABLE_FL) : (flags | FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    return ::chmod(folder.c_str(), writable ? 0700 : 0500) == 0;
}

class Program {
public:
    explicit Program(const std::string& name)
    {
        root = vortana::HomeFolder() / "proc" / name;
        fs::remove_all(root);
        home = root / "home";
        run = root / "run";
        tmp = root / "tmp";
        for (const auto& d : {home / "profile", run, tmp, root / "data", root / "project"}) fs::create_directories(d);
        ::chmod(run.c_str(), 0700);
        log = root / "calls.log";
        WriteAll(home / "profile" / "ComRegistry.ini",
                 "[VORTANA3DPLUGIN.Vortana3DpluginCtrl.1]\nCLSID={E8559042-11B8-4B1E-899A-C0529C9F9D20}\n"
                 "ModulePath=" LAUNCHER_TEST_CONTROL "\n");
        WriteAll(root / "answer.txt", (root / "project").string());
        WriteAll(home / "profile" / "Vortana3D.ini", "[Vortana3D]\nPath=file://" + (root / "answer.txt").string() + "\n");
    }
    ~Program()
    {
        for (pid_t p : m_started) {
            if (::kill(p, 0) == 0) ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
    }

    pid_t Start(const std::vector<std::string>& args = {})
    {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        env["VORTANA3D_HOME"] = home.string();
        env["XDG_RUNTIME_DIR"] = run.string();
        env["XDG_DATA_HOME"] = (root / "data").string();
        env["TMPDIR"] = tmp.string();
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["LAUNCHER_TEST_LOG"] = log.string();
        env["VORTANA3D_MESSAGES"] = (root / "messages.log").string();
        // The recording control stays the main control: the build's own
        // modules are not registered over it.
        env["VORTANA3D_MODULE_LIST"] = moduleList;
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = LAUNCHER_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (root / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        m_started.push_back(pid);
        return pid;
    }

    // The exit code, or -1 when the process did not end in time.
    int WaitExit(pid_t pid, int timeoutMs = 15000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                m_started.erase(std::remove(m_started.begin(), m_started.end(), pid), m_started.end());
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Log lines of one process ("create", "ProjectLoad(...)", ...).
    std::vector<std::string> Calls(pid_t pid) const
    {
        std::vector<std::string> out;
        std::istringstream in(ReadAll(log));
        std::string line;
        const std::string prefix = std::to_string(pid) + " ";
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    int Count(pid_t pid, const std::string& call) const
    {
        int n = 0;
        for (const auto& c : Calls(pid)) n += c.rfind(call, 0) == 0;
        return n;
    }
    // Every "create" in the log, whoever made it.
    int Creations() const
    {
        int n = 0;
        std::istringstream in(ReadAll(log));
        std::string line;
        while (std::getline(in, line)) n += line.size() > 7 && line.compare(line.size() - 7, 7, " create") == 0;
        return n;
    }
    bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    bool WaitForCall(pid_t pid, const std::string& call, int count = 1) const
    {
        return WaitFor([&] { return Count(pid, call) >= count; });
    }

    fs::path HandOver() const { return tmp / ("vortana3d-" + std::to_string(::getuid())) / "Vortana3DPlugin.v3d"; }
    fs::path Viewpoint(const std::string& name, const std::string& bytes) const
    {
        const fs::path p = root / name;
        WriteAll(p, bytes);
        return p;
    }

    fs::path root, home, run, tmp, log;
    std::string moduleList;  // what the program registers of "its installation"

private:
    std::vector<pid_t> m_started;
};

TEST(ProgramProcess, FirstStartWithFileLeavesItForTheControl)
{
    Program prog("first");
    const fs::path view = prog.Viewpoint("my view.v3d", std::string("V3D\0\x01\x02 bytes", 13));
    const pid_t a = prog.Start({view.string()});
    ASSERT_GT(a, 0);
    ASSERT_TRUE(prog.WaitForCall(a, "ProjectLoad"));
    EXPECT_EQ(ReadAll(prog.HandOver()), ReadAll(view));
    EXPECT_EQ(prog.Calls(a)[0], "create");
    EXPECT_EQ(prog.Count(a, "ProjectLoad(" + (prog.root / "project").string() + "#48)"), 1);
    ::kill(a, SIGTERM);
    EXPECT_EQ(prog.WaitExit(a), 0);
    // The polite end goes through the close command.
    EXPECT_EQ(prog.Count(a, "ElabBeforeClose"), 1);
}

TEST(ProgramProcess, LaterStartsHandOverAndTheFirstFliesThere)
{
    Program prog("second");
    const pid_t a = prog.Start();
    ASSERT_TRUE(prog.WaitForCall(a, "ProjectLoad"));
    EXPECT_FALSE(fs::exists(prog.HandOver()));

    const fs::path one = prog.Viewpoint("one.v3d", "first viewpoint");
    const pid_t b = prog.Start({one.string()});
    EXPECT_EQ(prog.WaitExit(b), 0);
    EXPECT_EQ(ReadAll(prog.HandOver()), "first viewpoint");
    ASSERT_TRUE(prog.WaitForCall(a, "AboutBox"));

    const fs::path two = prog.Viewpoint("two.v3d", "second");
    const pid_t c = prog.Start({"\"" + two.string() + "\""});
    EXPECT_EQ(prog.WaitExit(c), 0);
    EXPECT_EQ(ReadAll(prog.HandOver()), "second");
    ASSERT_TRUE(prog.WaitForCall(a, "AboutBox", 2));

    // Without a file the hand-over file goes, and the first is still raised.
    const pid_t d = prog.Start();
    EXPECT_EQ(prog.WaitExit(d), 0);
    EXPECT_FALSE(fs::exists(prog.HandOver()));
    ASSERT_TRUE(prog.WaitForCall(a, "AboutBox", 3));

    // A file that does not exist counts as none.
    const pid_t e = prog.Start({(prog.root / "missing.v3d").string()});
    EXPECT_EQ(prog.WaitExit(e), 0);
    EXPECT_FALSE(fs::exists(prog.HandOver()));
    ASSERT_TRUE(prog.WaitForCall(a, "AboutBox", 4));

    // Only the first made a control; each message raised it once.
    EXPECT_EQ(prog.Creations(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(prog.Count(a, "AboutBox"), 4);
    ::kill(a, SIGTERM);
    EXPECT_EQ(prog.WaitExit(a), 0);
}

TEST(ProgramProcess, TwoStartsAtOnceGiveOneDialog)
{
    Program prog("together");
    const pid_t a = prog.Start();
    const pid_t b = prog.Start();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_TRUE(prog.WaitFor([&] { return prog.Count(a, "ProjectLoad") + prog.Count(b, "ProjectLoad") >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(prog.Creations(), 1);
    const pid_t holder = prog.Count(a, "create") ? a : b;
    const pid_t other = holder == a ? b : a;
    EXPECT_EQ(prog.WaitExit(other), 0);
    // The later one raised the holder.
    EXPECT_TRUE(prog.WaitForCall(holder, "AboutBox"));
    ::kill(holder, SIGTERM);
    EXPECT_EQ(prog.WaitExit(holder), 0);
}

TEST(ProgramProcess, AfterCloseOrKillTheNextStartIsFirst)
{
    Program prog("restart");
    const pid_t a = prog.Start();
    ASSERT_TRUE(prog.WaitForCall(a, "ProjectLoad"));
    ::kill(a, SIGKILL);
    EXPECT_EQ(prog.WaitExit(a), 128 + SIGKILL);
    // The killed holder left its socket behind.
    EXPECT_TRUE(fs::exists(prog.run / "Vortana3D_0.socket"));

    const pid_t b = prog.Start();
    ASSERT_TRUE(prog.WaitForCall(b, "ProjectLoad"));
    const fs::path view = prog.Viewpoint("v.v3d", "after kill");
    const pid_t c = prog.Start({view.string()});
    EXPECT_EQ(prog.WaitExit(c), 0);
    EXPECT_TRUE(prog.WaitForCall(b, "AboutBox"));
    EXPECT_EQ(ReadAll(prog.HandOver()), "after kill");

    ::kill(b, SIGTERM);
    EXPECT_EQ(prog.WaitExit(b), 0);
    const pid_t d = prog.Start();
    ASSERT_TRUE(prog.WaitForCall(d, "ProjectLoad"));
    const pid_t e = prog.Start();
    EXPECT_EQ(prog.WaitExit(e), 0);
    EXPECT_TRUE(prog.WaitForCall(d, "AboutBox"));
    EXPECT_EQ(prog.Creations(), 3);
    ::kill(d, SIGTERM);
    EXPECT_EQ(prog.WaitExit(d), 0);
}

TEST(ProgramProcess, FailedProjectLoadEndsNonZeroWithoutAMessageBoxOfItsOwn)
{
    Program prog("noload");
    const pid_t a = [&] {
        ::setenv("LAUNCHER_TEST_LOAD", "0", 1);
        const pid_t p = prog.Start();
        ::unsetenv("LAUNCHER_TEST_LOAD");
        return p;
    }();
    EXPECT_EQ(prog.WaitExit(a), 1);
    EXPECT_EQ(prog.Count(a, "ProjectLoad"), 1);
    EXPECT_EQ(prog.Count(a, "SetCatalogConnection"), 0);
    EXPECT_EQ(prog.Count(a, "ElabBeforeClose"), 0);
    // Only the OpenGL warnings of the off-screen platform, no start message.
    const std::string messages = ReadAll(prog.root / "messages.log");
    EXPECT_EQ(messages.find("Progetto 3D non caricato"), std::string::npos) << messages;
}

TEST(ProgramProcess, MainControlThatCannotBeMadeEndsNonZeroSoonWithItsReason)
{
    // The record names a module that is gone, and the installation's own
    // copy is missing too: nothing can register the main control.
    Program prog("nocontrol");
    WriteAll(prog.home / "profile" / "ComRegistry.ini",
             "[VORTANA3DPLUGIN.Vortana3DpluginCtrl.1]\nCLSID={E8559042-11B8-4B1E-899A-C0529C9F9D20}\n"
             "ModulePath=/nonexistent/libVortana3Dplugin.so\n");
    WriteAll(prog.root / "modules.txt", "/nonexistent/lib/vortana3d/libVortana3Dplugin.so\n");
    prog.moduleList = (prog.root / "modules.txt").string();
    const auto started = std::chrono::steady_clock::now();
    const pid_t a = prog.Start();
    EXPECT_EQ(prog.WaitExit(a, 10000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const std::string err = ReadAll(prog.root / "stderr.log");
    EXPECT_NE(err.find("Impossibile creare il controllo principale"), std::string::npos) << err;
    EXPECT_NE(err.find("/nonexistent/libVortana3Dplugin.so"), std::string::npos) << err;
    EXPECT_NE(err.find("/nonexistent/lib/vortana3d/libVortana3Dplugin.so cannot be registered"), std::string::npos)
        << err;
    // The same text went to the message box, and nothing else was started.
    const std::string messages = ReadAll(prog.root / "messages.log");
    EXPECT_NE(messages.find("Impossibile creare il controllo principale"), std::string::npos) << messages;
    EXPECT_EQ(prog.Creations(), 0);
}

TEST(ProgramProcess, OwnModulesRegisterThemselvesAndTheRecordFileIsRepaired)
{
    struct Case {
        const char* name;
        std::string registry;  // what the user's record file holds before the start
    } cases[] = {
        {"fresh", ""},
        {"moved", "[VORTANA3DPLUGIN.Vortana3DpluginCtrl.1]\nCLSID={E8559042-11B8-4B1E-899A-C0529C9F9D20}\n"
                  "ModulePath=/old/place/lib/vortana3d/libVortana3Dplugin.so\n"},
        // A file that exists but is no module of the control.
        {"foreign", "[VORTANA3DPLUGIN.Vortana3DpluginCtrl.1]\nCLSID={E8559042-11B8-4B1E-899A-C0529C9F9D20}\n"
                    "ModulePath=/bin/sh\n"},
        // Cut short in the middle of a header; the record after it must not
        // be taken for a part of the one before.
        {"halfwritten", "[Other.Control.1]\nCLSID={11111111-2222-3333-4444-555555555555}\nModulePath=/elsewhere/libOther.so\n"
                        "[VORTANA3DPLUGIN.Vortana3D\nModulePath=/bad\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program prog(std::string("selfreg-") + c.name);
        WriteAll(prog.home / "profile" / "ComRegistry.ini", c.registry);
        WriteAll(prog.root / "modules.txt", std::string(LAUNCHER_TEST_CONTROL) + "\n");
        prog.moduleList = (prog.root / "modules.txt").string();
        const pid_t a = prog.Start();
        ASSERT_TRUE(prog.WaitForCall(a, "ProjectLoad"));
        EXPECT_EQ(prog.Count(a, "create"), 1);
        ::kill(a, SIGTERM);
        EXPECT_EQ(prog.WaitExit(a), 0);
        const std::string registry = ReadAll(prog.home / "profile" / "ComRegistry.ini");
        EXPECT_NE(registry.find("ModulePath=" + fs::canonical(LAUNCHER_TEST_CONTROL).string()), std::string::npos)
            << registry;
        EXPECT_EQ(registry.find("/old/place"), std::string::npos) << registry;
        EXPECT_EQ(registry.find("/bin/sh"), std::string::npos) << registry;
        EXPECT_EQ(registry.find("ModulePath=/bad"), std::string::npos) << registry;
        const std::string err = ReadAll(prog.root / "stderr.log");
        if (std::string(c.name) == "moved") {
            // A moved installation is registered again quietly: one line,
            // no alarm about the record it replaced.
            EXPECT_EQ(err.find("names a missing module"), std::string::npos) << err;
            EXPECT_NE(err.find("Vortana3D: the installation has moved: 1 control registered again from " +
                               fs::canonical(LAUNCHER_TEST_CONTROL).parent_path().string() + "\n"),
                      std::string::npos)
                << err;
        }
        if (std::string(c.name) == "halfwritten") {
            // The other record is kept as it was, and the damage was told.
            EXPECT_NE(registry.find("[Other.Control.1]\nCLSID={11111111-2222-3333-4444-555555555555}\n"
                                    "ModulePath=/elsewhere/libOther.so\n"),
                      std::string::npos)
                << registry;
            EXPECT_NE(err.find("section header cut short"), std::string::npos) << err;
            EXPECT_NE(err.find("Other.Control.1 names a missing module"), std::string::npos) << err;
        }
    }
}

TEST(ProgramProcess, UnwritableProfileFolderIsToldAndTheProgramStillRuns)
{
    Program prog("readonly-profile");
    fs::remove(prog.home / "profile" / "ComRegistry.ini");
    WriteAll(prog.root / "modules.txt", std::string(LAUNCHER_TEST_CONTROL) + "\n");
    prog.moduleList = (prog.root / "modules.txt").string();
    if (!SetFolderWritable((prog.home / "profile").string(), false))
        GTEST_SKIP() << "the profile folder cannot be made unwritable here";
    const pid_t a = prog.Start();
    // Registering loaded the module into the program: the control is made
    // although no record could be written.
    const bool loaded = prog.WaitForCall(a, "ProjectLoad");
    ::kill(a, SIGTERM);
    prog.WaitExit(a);
    SetFolderWritable((prog.home / "profile").string(), true);
    EXPECT_TRUE(loaded);
    const std::string err = ReadAll(prog.root / "stderr.log");
    EXPECT_NE(err.find("cannot be registered"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot be written"), std::string::npos) << err;
}

}  // namespace
