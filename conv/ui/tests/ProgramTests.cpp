// The about and help programs the dialogs start: the about box shows the
// texts of the calling library's version record and stays until ended; the
// help program hands the manual to the desktop's registered viewer.
#include "AboutBox.h"
#include "ConversionDlg.h"
#include "QzconvDialogs.h"
#include "UiTestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts a program with the environment changed as given (null: removed).
pid_t Start(const std::vector<std::string>& args, const std::map<std::string, const char*>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// The exit status, -(signal) when a signal ended it, -1000 on timeout
// (the program is then killed).
int Wait(pid_t pid, int seconds = 20)
{
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1000;
}

class Programs : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("conv-ui-programs-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir / "bin");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // A stand-in for the desktop's opener: records its arguments, answers
    // the status given.
    void FakeOpener(int status)
    {
        const fs::path script = m_dir / "bin" / "xdg-open";
        {
            std::ofstream f(script);
            f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (m_dir / "opened").string() << "\"\nexit " << status
              << "\n";
        }
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string Path() const { return (m_dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""); }
    std::string Opened() const
    {
        std::ifstream f(m_dir / "opened");
        std::string line;
        std::getline(f, line);
        return line;
    }
    fs::path m_dir;
};

}  // namespace

TEST(AboutTexts, FromTheCallingLibrarysVersionRecord)
{
    const AboutTexts t = ReadAboutTexts(std::string(QZCONV_LIBRARY_FILE) + "#Velk");
    EXPECT_EQ(t.product, "Vortana 3D");
    EXPECT_EQ(t.title, "Informazioni su Vortana 3D");
    EXPECT_EQ(t.description, "Conversione di coordinate");
    EXPECT_EQ(t.version.rfind("Versione ", 0), 0u) << t.version;
    EXPECT_GT(t.version.size(), std::strlen("Versione "));
    EXPECT_EQ(t.file, fs::path(QZCONV_LIBRARY_FILE).filename().string());

    // Without a version record the word names the product; without a word
    // the file does.
    const fs::path plain = fs::temp_directory_path() / ("about-plain-" + std::to_string(::getpid()));
    { std::ofstream(plain) << "no record"; }
    EXPECT_EQ(ReadAboutTexts(plain.string() + "#Velk").title, "Informazioni su Velk");
    EXPECT_EQ(ReadAboutTexts(plain.string()).product, plain.filename().string());
    EXPECT_EQ(ReadAboutTexts(plain.string()).version, "");
    fs::remove(plain);
}

TEST(AboutTexts, TheBoxShowsThem)
{
    TestApp();
    const AboutTexts t = ReadAboutTexts(std::string(QZCONV_LIBRARY_FILE) + "#Velk");
    CAboutBox box(t);
    EXPECT_EQ(box.windowTitle().toStdString(), t.title);
    for (const auto& [name, text] : std::map<std::string, std::string>{
             {"product", t.product}, {"description", t.description}, {"version", t.version}, {"file", t.file}}) {
        const QLabel* label = box.findChild<QLabel*>(QString::fromStdString(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text().toStdString(), text);
    }
    // Texts that are missing leave no empty line.
    EXPECT_EQ(box.findChild<QLabel*>("copyright"), nullptr);
}

TEST_F(Programs, AboutStaysUntilItsCallerEndsIt)
{
    const pid_t pid = Start({QZABOUT_PROGRAM, std::string(QZCONV_LIBRARY_FILE) + "#Velk"},
                            {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the box closed by itself";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid), -SIGTERM);
}

TEST_F(Programs, AboutWithoutADisplayEndsAtOnce)
{
    const pid_t pid = Start({QZABOUT_PROGRAM, std::string(QZCONV_LIBRARY_FILE) + "#Velk"},
                            {{"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", nullptr}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Wait(pid), 1);
}

TEST_F(Programs, HelpHandsTheManualToTheDesktopViewer)
{
    const fs::path manual = m_dir / "Manuale Coord.pdf";
    { std::ofstream(manual) << "%PDF-1.4\n"; }
    // No display: a failure is told on the error stream only.
    const std::map<std::string, const char*> noDisplay{
        {"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};
    const std::string path = Path();
    auto env = noDisplay;
    env["PATH"] = path.c_str();

    FakeOpener(0);
    EXPECT_EQ(Wait(Start({QZHELP_PROGRAM, "Brevant Coordinate Calculator", manual.string(), "4"}, env)), 0);
    EXPECT_EQ(Opened(), manual.string());

    // A missing manual reaches no viewer.
    fs::remove(m_dir / "opened");
    EXPECT_EQ(Wait(Start({QZHELP_PROGRAM, "Brevant Coordinate Calculator", (m_dir / "none.pdf").string(), "4"}, env)),
              1);
    EXPECT_FALSE(fs::exists(m_dir / "opened"));

    // No viewer takes it.
    FakeOpener(3);
    EXPECT_EQ(Wait(Start({QZHELP_PROGRAM, "Brevant Coordinate Calculator", manual.string(), "4"}, env)), 1);
    EXPECT_EQ(Opened(), manual.string());
}

// The calculator's companions seen from the library's folder, in the build
// tree's shape (all in one folder) and an installation's (lib/vortana3d/,
// bin/, share/vortana3d/), with the hard cases: a file that cannot be run,
// a PDF that wins over the shipped manual, nothing at all.
TEST(CompanionPrograms, FoundBesideTheLibraryOrInTheInstallationsBin)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("qzconv-companions-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto file = [](const fs::path& p, bool executable) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    };
    const fs::path build = root / "build", lib = root / "prefix/lib/vortana3d";
    file(build / "Qzabout", true);
    file(build / "Qzhelp", false);  // present but not a program
    file(build / "ManualeCoord.html", false);
    file(lib / "libQzconv.so", false);
    file(root / "prefix/bin/Qzabout", true);
    file(root / "prefix/bin/Qzhelp", true);
    file(root / "prefix/share/vortana3d/ManualeCoord.html", false);
    const auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    const auto real = [](const fs::path& p) { return QString::fromStdString(fs::canonical(p).string()); };

    EXPECT_EQ(qzconvui::FindCompanionProgram(q(build), "Qzabout"), real(build / "Qzabout"));
    EXPECT_TRUE(qzconvui::FindCompanionProgram(q(build), "Qzhelp").isEmpty());
    EXPECT_EQ(qzconvui::FindCalculatorManual(q(build)), real(build / "ManualeCoord.html"));
    EXPECT_EQ(qzconvui::FindCompanionProgram(q(lib), "Qzabout"), real(root / "prefix/bin/Qzabout"));
    EXPECT_EQ(qzconvui::FindCompanionProgram(q(lib), "Qzhelp"), real(root / "prefix/bin/Qzhelp"));
    EXPECT_EQ(qzconvui::FindCalculatorManual(q(lib)), real(root / "prefix/share/vortana3d/ManualeCoord.html"));
    file(lib / "ManualeCoord.pdf", false);
    EXPECT_EQ(qzconvui::FindCalculatorManual(q(lib)), real(lib / "ManualeCoord.pdf"));
    EXPECT_TRUE(qzconvui::FindCompanionProgram(q(root / "nowhere"), "Qzabout").isEmpty());
    EXPECT_TRUE(qzconvui::FindCalculatorManual(q(root / "nowhere")).isEmpty());
    fs::remove_all(root);
}

// The manual that ships with the calculator is in the build beside the
// library, where the Help command finds it.
TEST(CompanionPrograms, TheShippedManualIsBesideTheLibrary)
{
    char folder[4096] = {};
    Qzconv_GetLibraryFolder(folder, sizeof folder);
    const QString manual = qzconvui::FindCalculatorManual(QString::fromLocal8Bit(folder));
    ASSERT_FALSE(manual.isEmpty()) << folder;
    std::ifstream in(manual.toStdString());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Coordinate Calculator"), std::string::npos);
}
