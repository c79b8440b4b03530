// The dialog exports of a copy of the conversion library loaded at run time:
// it finds the dialog library beside itself, and starts the about and help
// programs found there (fake ones that record their arguments).
#include "ModalDriver.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QDialog>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Export pointers of the library copy. A failed load leaves handle null and the pointers below
// null as well, so a test asserts handle before it calls through one.
struct Library {
    void* handle = nullptr;
    int (*InitEx)(const char*, const char*) = nullptr;
    int (*SystemNew)() = nullptr;
    int (*ConversionNew)() = nullptr;
    int (*Select)(int) = nullptr;
    int (*GetID)(int, int*) = nullptr;
    int (*Define)(int) = nullptr;
    int (*ConversionDefine)(int) = nullptr;
    void (*Calculator)() = nullptr;
    int (*HelpPage)() = nullptr;
};

// ASSERT_NE leaves only Bind, not its caller: a missing export records a failure naming the
// symbol, stays null, and Lib goes on to bind the rest.
template <class T>
void Bind(void* h, const char* name, T& f)
{
    f = reinterpret_cast<T>(dlsym(h, name));
    ASSERT_NE(f, nullptr) << name;
}

void WriteScript(const fs::path& path, const std::string& body)
{
    {
        // The inner block closes the stream before anyone can start the script, since Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream f(path);
        f << "#!/bin/sh\n" << body;
    }
    // A newly written file has no execute permission, and the programs could not be started
    // without it.
    fs::permissions(path, fs::perms::owner_all);
}

// A folder holding copies of both libraries, loaded once per process.
const fs::path& Folder()
{
    // The process id in the name keeps concurrent runs apart. A child started by RunChild has its
    // own id and so fills a folder of its own.
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("conv-ui-exports-" + std::to_string(::getpid()));
        fs::create_directories(d);
        fs::copy_file(QZCONV_TEST_LIBRARY, d / "libQzconv.so", fs::copy_options::overwrite_existing);
        fs::copy_file(QZCONV_TEST_UI_LIBRARY, d / "libQzconvUi.so", fs::copy_options::overwrite_existing);
        return d;
    }();
    return dir;
}

Library& Lib()
{
    static Library lib = [] {
        Library l;
        // RTLD_NOW makes an unresolved function fail here rather than at its first call, and
        // RTLD_LOCAL keeps the copy's symbols out of later lookups by other libraries. The handle
        // is never closed, so the pointers stay valid until the process ends.
        l.handle = dlopen((Folder() / "libQzconv.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!l.handle) return l;
        Bind(l.handle, "Qzconv_InitEx", l.InitEx);
        Bind(l.handle, "Qzconv_CustomSystem_New", l.SystemNew);
        Bind(l.handle, "Qzconv_Conversion_New", l.ConversionNew);
        Bind(l.handle, "Qzconv_CustomSystem_Select", l.Select);
        Bind(l.handle, "Qzconv_CustomSystem_GetID", l.GetID);
        Bind(l.handle, "Qzconv_CustomSystem_Define", l.Define);
        Bind(l.handle, "Qzconv_Conversion_Define", l.ConversionDefine);
        Bind(l.handle, "Qzconv_Calculator", l.Calculator);
        Bind(l.handle, "Qzconv_GetHelpPage", l.HelpPage);
        return l;
    }();
    return lib;
}

std::vector<std::string> ReadLines(const fs::path& p)
{
    // A missing file gives an empty list, while an empty argument in a record stays as an empty
    // string.
    std::vector<std::string> out;
    std::ifstream f(p);
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

// Waits for files whose name begins with prefix; answers them.
std::vector<fs::path> WaitFor(const std::string& prefix, size_t count, int tries = 500)
{
    // Polls every 10 ms, so 500 tries last about 5 s and 50 about half a second. On timeout it
    // answers what the last pass found, possibly fewer than count, so callers check the size. It
    // looks for .done files because the .args file exists before its text is complete.
    std::vector<fs::path> found;
    for (int i = 0; i < tries; ++i) {
        found.clear();
        for (const auto& e : fs::directory_iterator(Folder()))
            if (e.path().filename().string().rfind(prefix, 0) == 0 && e.path().extension() == ".done")
                found.push_back(e.path());
        if (found.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
}

// Each run records its arguments, marks the record complete, and (the about
// program) waits to be ended.
void WriteFakePrograms()
{
    // The shell's $$ names the record, and exec keeps that process id for sleep. The number in
    // about-PID.done is therefore the process that stays alive, which is what AlivePid asks about.
    WriteScript(Folder() / "Qzabout",
                "d=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/about-$$.args\"\n"
                ": > \"$d/about-$$.done\"\nexec sleep 60\n");
    WriteScript(Folder() / "Qzhelp",
                "d=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/help-$$.args\"\n: > \"$d/help-$$.done\"\n");
}

int AlivePid(const fs::path& p)
{
    // For about-4321.done the stem is about-4321 and the text after the dash gives 4321. Signal 0
    // delivers nothing and only tests that the process exists; one that has ended but is not yet
    // reaped still counts as existing. The test for pid > 0 matters because kill with 0 would
    // address the whole process group.
    const std::string name = p.stem().string();  // about-PID
    const int pid = std::atoi(name.substr(name.find('-') + 1).c_str());
    return pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
}

}  // namespace

namespace {

// Runs one child test of this program with the environment changes given.
int RunChild(const char* filter, const std::vector<std::pair<const char*, const char*>>& env)
{
    // The exec after the fork gives the child a fresh program, with no QApplication, loaded
    // library or static left over from this one. A failed exec shows up as status 127.
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            // A null value removes the variable, which is different from setting it to an empty
            // text.
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
        std::string f = std::string("--gtest_filter=") + filter;
        char self[] = "/proc/self/exe";
        char* argv[] = {self, f.data(), nullptr};
        ::execv(self, argv);
        ::_exit(127);
    }
    int status = 0;
    // A child ended by a signal answers -1, so a crash cannot be mistaken for the passing status
    // 0.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(ConvUiExports, AboutAndHelpRunBesideTheLibrary)
{
    TestApp();
    Library& lib = Lib();
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ASSERT_EQ(lib.InitEx(MakeTestCatalogue(Folder().string()).c_str(), ""), 1);
    WriteFakePrograms();

    std::vector<fs::path> abouts, helps;
    int alive = -1;
    // Queued before Calculator is called, because that call holds this thread until the dialog
    // closes; the step runs from the dialog's event loop.
    OnNextModal([&](QWidget* calc) {
        calc->findChild<QAction*>("24781")->trigger();
        // The first program must have written its record before the second trigger, or it could be
        // ended too early to leave one and the count of two would never be reached.
        WaitFor("about-", 1);
        calc->findChild<QAction*>("24781")->trigger();
        abouts = WaitFor("about-", 2);
        // Two records with one living process show that the second command replaced the first
        // program instead of adding another. The initial -1 would remain if the step never ran.
        alive = 0;
        for (const auto& a : abouts) alive += AlivePid(a) ? 1 : 0;
        calc->findChild<QAction*>("57670")->trigger();
        helps = WaitFor("help-", 1);
        static_cast<QDialog*>(calc)->accept();
    });
    lib.Calculator();
    ASSERT_EQ(abouts.size(), 2u);
    EXPECT_EQ(alive, 1);
    for (const auto& a : abouts) {
        EXPECT_EQ(AlivePid(a), 0) << "closing the calculator ends its about program";
        fs::path args = a;
        args.replace_extension(".args");
        // The about program gets a single argument: the library's path, then # and the word.
        EXPECT_EQ(ReadLines(args), (std::vector<std::string>{(Folder() / "libQzconv.so").string() + "#Velk"}));
    }
    ASSERT_EQ(helps.size(), 1u);
    fs::path helpArgs = helps[0];
    helpArgs.replace_extension(".args");
    EXPECT_EQ(ReadLines(helpArgs),
              (std::vector<std::string>{"Brevant Coordinate Calculator", (Folder() / "ManualeCoord.pdf").string(), "4"}));
    EXPECT_EQ(lib.HelpPage(), 1);

    // Without the programs both commands do nothing.
    fs::remove(Folder() / "Qzabout");
    fs::remove(Folder() / "Qzhelp");
    OnNextModal([&](QWidget* calc) {
        calc->findChild<QAction*>("24781")->trigger();
        calc->findChild<QAction*>("57670")->trigger();
        static_cast<QDialog*>(calc)->accept();
    });
    lib.Calculator();
    // Asks for a third record that must not come, so the call uses up its 50 tries and answers the
    // two records from before.
    EXPECT_EQ(WaitFor("about-", 3, 50).size(), 2u);
}

TEST(ConvUiExports, ConversionDefineAboutBoxThenProgram)
{
    TestApp();
    Library& lib = Lib();
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(lib.InitEx(MakeTestCatalogue(Folder().string()).c_str(), ""), 1);
    WriteFakePrograms();
    // The folder is shared by the tests of one process; an old record would satisfy the wait for
    // the new program at once.
    for (const auto& e : fs::directory_iterator(Folder()))
        if (e.path().filename().string().rfind("about-", 0) == 0) fs::remove(e.path());
    const int c = lib.ConversionNew();
    QString boxTitle, boxText;
    std::vector<fs::path> abouts;
    int alive = 0;
    OnNextModal([&](QWidget* dlg) {
        // Passing dlg as the previous widget makes this step wait for the box on top of it instead
        // of firing on dlg again. It is queued before the trigger, since a modal box holds up the
        // trigger until it is closed.
        OnNextModal(
            [&](QWidget* box) {
                boxTitle = box->windowTitle();
                static_cast<QDialog*>(box)->accept();
            },
            dlg);
        dlg->findChild<QAction*>("24781")->trigger();
        abouts = WaitFor("about-", 1);
        for (const auto& a : abouts) alive += AlivePid(a) ? 1 : 0;
        static_cast<QDialog*>(dlg)->reject();
    });
    EXPECT_EQ(lib.ConversionDefine(c), 0);
    EXPECT_EQ(boxTitle, QString::fromUtf8("Informazioni su Brevant Coordinate Calculator"));
    ASSERT_EQ(abouts.size(), 1u);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(AlivePid(abouts[0]), 0);
    fs::remove(Folder() / "Qzabout");
    fs::remove(Folder() / "Qzhelp");
}

// Run in a child without any display: the dialog exports answer 0 and the
// process goes on.
TEST(ConvUiExportsChild, NoDisplay)
{
    // Only the child run sets this variable. In an ordinary run the test is skipped, as an
    // application made by TestApp may already exist there.
    if (!std::getenv("CONV_UI_NO_DISPLAY_CHILD")) GTEST_SKIP() << "run by NoDisplayAnswersZero";
    Library& lib = Lib();
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(lib.InitEx(MakeTestCatalogue(Folder().string()).c_str(), ""), 1);
    const int s = lib.SystemNew();
    const int c = lib.ConversionNew();
    EXPECT_EQ(lib.Select(s), 0);
    EXPECT_EQ(lib.Define(s), 0);
    EXPECT_EQ(lib.ConversionDefine(c), 0);
    // Calculator has no result to compare; getting past this call is the check.
    lib.Calculator();
    EXPECT_EQ(lib.HelpPage(), 1);
}

TEST(ConvUiExports, NoDisplayAnswersZero)
{
    // QT_QPA_PLATFORM has to be removed explicitly: TestApp sets it to offscreen in this process,
    // and the child would inherit that and have a working platform.
    EXPECT_EQ(RunChild("ConvUiExportsChild.NoDisplay", {{"QT_QPA_PLATFORM", nullptr},
                                                         {"DISPLAY", nullptr},
                                                         {"WAYLAND_DISPLAY", nullptr},
                                                         {"CONV_UI_NO_DISPLAY_CHILD", "1"}}),
              0);
}

// DISPLAY names an X server that does not answer: Qt would end the process
// on making its application; the exports probe first, answer 0, and the
// process goes on (the child's exit status is its test result).
TEST(ConvUiExports, SilentDisplayAnswersZero)
{
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X97")) << "a server answers on :97";
    // Covers the platform left to Qt, one fixed platform, and a list that Qt tries in order.
    const char* platforms[] = {nullptr, "xcb", "wayland;xcb"};
    for (const char* platform : platforms) {
        SCOPED_TRACE(platform ? platform : "(unset)");
        EXPECT_EQ(RunChild("ConvUiExportsChild.NoDisplay", {{"QT_QPA_PLATFORM", platform},
                                                             {"DISPLAY", ":97"},
                                                             {"WAYLAND_DISPLAY", "no-such-wayland"},
                                                             {"XDG_SESSION_TYPE", nullptr},
                                                             {"CONV_UI_NO_DISPLAY_CHILD", "1"}}),
                  0);
    }
}

// Run in a child whose program has no QApplication: the export makes one for
// the length of the dialog and removes it afterwards.
TEST(ConvUiExportsChild, OwnApplication)
{
    if (!std::getenv("CONV_UI_OWN_APP_CHILD")) GTEST_SKIP() << "run by CallerWithoutApplication";
    Library& lib = Lib();
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(lib.InitEx(MakeTestCatalogue(Folder().string()).c_str(), ""), 1);
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    const int s = lib.SystemNew();
    // Once the library's application exists, a step queued to it chooses the
    // preselected system (the first of the first family).
    std::thread driver([] {
        // Waits up to about 10 s for the application that Select makes on the main thread.
        for (int i = 0; i < 1000 && !QCoreApplication::instance(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // OnNextModal starts a timer, which needs the event loop of the application's thread, so
        // the call is queued to that thread instead of being made from this one.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { OnNextModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); }); },
                Qt::QueuedConnection);
    });
    // Blocks until the queued step accepts the dialog. The driver is joined before any check,
    // because destroying a joinable thread ends the process.
    const int result = lib.Select(s);
    driver.join();
    EXPECT_EQ(result, 1);
    int id = 0;
    lib.GetID(s, &id);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}


TEST(ConvUiExports, CallerWithoutApplication)
{
    EXPECT_EQ(RunChild("ConvUiExportsChild.OwnApplication",
                       {{"QT_QPA_PLATFORM", "offscreen"}, {"CONV_UI_OWN_APP_CHILD", "1"}}),
              0);
}
