// The project start of the main window against real servers on loopback:
// the ini's "Path" is fetched, an address chosen, and the control told.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <set>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ExtMessageBox.h"
#include "HostIni.h"
#include "HttpGet.h"
#include "HttpTestServer.h"
#include "Home.h"
#include "LauncherDlg.h"
#include "LauncherSettings.h"
#include "LauncherTestSupport.h"
#include "SplashWindow.h"

// POSIX leaves the declaration of environ to the program. The https test hands it to posix_spawnp,
// so the openssl child runs with this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A test writes the ini, runs the dialog's start and compares the calls the recording control
// received. Message boxes go to a hook that notes text and style and returns at once, so a start
// that ends with a message does not wait for a user. The ini path, the seed, the hook and the
// fetch settings outlive a single test, which is why SetUp and TearDown put them back.
class ProjectStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        CRecordedPlugin::Register();
        messages.clear();
        // The lambda holds this fixture's address, and googletest destroys the fixture after the
        // test, so TearDown has to replace the hook before that.
        SetExtMessageBoxHook([this](const CString& text, const CString&, int style) {
            messages.push_back(text.c_str());
            styles.push_back(style);
            return 1;
        });
        SetAlternativePathSeed(std::nullopt);
        // An ini left by an earlier test would otherwise be read by a test that has not written
        // its own yet. Removing a file that is not there is no error.
        fs::remove(HostIniWritePath(kLauncherIniName).c_str());
    }
    void TearDown() override
    {
        SetExtMessageBoxHook({});
        SetAlternativePathSeed(std::nullopt);
        // Takes back the certificate file set by the https test. TearDown also runs after an
        // ASSERT has left the test body early, so the setting does not leak into the next test.
        ResetHttpGetSettings();
    }

    // Replaces the whole ini, so keys from an earlier call are gone. The stream is a temporary: it
    // is flushed and closed at the end of the statement, before the dialog reads the file.
    void WriteIni(const std::string& body)
    {
        std::ofstream(HostIniWritePath(kLauncherIniName).c_str()) << "[Vortana3D]\n" << body;
    }

    // The dialog from its set-up to the project start.
    std::vector<std::string> RunStart(bool* ended = nullptr)
    {
        CLauncherDlg dlg(nullptr);
        // Fixed strings stand in for the machine's own OpenGL context, so the start does not
        // depend on the driver of the computer running the test.
        dlg.SetContextSource([] {
            return GlContextStrings{true, "4.5 (Compatibility Profile) Mesa",
                                    "GL_ARB_multitexture GL_ARB_texture_compression GL_EXT_texture_compression_s3tc"};
        });
        // OnInitDialog only arms the start timer. The timer handler is called by hand, without an
        // event loop, and the project start has run when it returns. The timer must be off
        // afterwards, or the start would come a second time.
        EXPECT_TRUE(dlg.OnInitDialog());
        EXPECT_TRUE(dlg.IsStartTimerRunning());
        dlg.OnTimer(CLauncherDlg::kStartTimerId);
        EXPECT_FALSE(dlg.IsStartTimerRunning());
        if (ended) *ended = dlg.Ended();
        // The result is a copy made while the dialog still lives, so calls recorded by its
        // destructor are not in it, and a later clear of the shared record does not touch it.
        return CRecordedPlugin::Calls();
    }

    // Keeps the calls that begin with the name, in their order and with repeats, so the size of
    // the result counts the calls. It compares a prefix: "ProjectLoad" finds "ProjectLoad(x#48)"
    // but would also find a longer name with the same start.
    static std::vector<std::string> Only(const std::vector<std::string>& calls, const std::string& name)
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(name, 0) == 0) out.push_back(c);
        return out;
    }

    std::vector<std::string> messages;
    std::vector<int> styles;
};

TEST_F(ProjectStart, HttpAnswerIsLoadedWithTheInitialQuality)
{
    vortana::test::HttpTestServer server([](const vortana::test::HttpRequest& r) {
        vortana::test::HttpReply reply;
        // The line end belongs to the test: the load expected below has none, so the answer must
        // be trimmed before "#48" is added.
        if (r.path == "/where") reply.body = "http://127.0.0.1:9/x\r\n";
        else reply.status = 404;
        return reply;
    });
    WriteIni("Path=" + server.BaseUrl() + "/where\n");
    // Starts as true so that the false expected below can only come from RunStart.
    bool ended = true;
    const auto calls = RunStart(&ended);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(Only(calls, "ProjectLoad").size(), 1u);
    // The ini has no InitialQuality, so the default 48 follows the "#". The next test sets 30 and
    // gets "#30".
    EXPECT_EQ(Only(calls, "ProjectLoad")[0], "ProjectLoad(http://127.0.0.1:9/x#48)");
    // The loading banner comes before the load, the catalogue after.
    const auto banner = std::find(calls.begin(), calls.end(), "CaptionHeight=(0)");
    // Both searches give positions in the same list, so comparing them compares the order of the
    // calls.
    const auto load = std::find(calls.begin(), calls.end(), "ProjectLoad(http://127.0.0.1:9/x#48)");
    ASSERT_NE(banner, calls.end());
    EXPECT_LT(banner, load);
    ASSERT_EQ(Only(calls, "SetCatalogConnection").size(), 1u);
    // Defaults: type 4 (the local vector project, no address), no help
    // address, password "dorev", image type 3, quality 60.
    EXPECT_EQ(Only(calls, "SetCatalogConnection")[0], "SetCatalogConnection(|4||dorev|3|60|)");
}

TEST_F(ProjectStart, CatalogueValuesGoInOrderAndNonNumbersReadZero)
{
    vortana::test::HttpTestServer server([](const vortana::test::HttpRequest&) {
        vortana::test::HttpReply reply;
        // A scheme in capitals is accepted as an address and reaches the control with its case
        // unchanged.
        reply.body = "HTTP://127.0.0.1:9/Y";
        return reply;
    });
    // ServerImageType is present but not a number, so it reads as 0. The default 3 applies when
    // the key is missing, as in the test before.
    WriteIni("Path=" + server.BaseUrl() + "/where\nServerURL=http://cat/\nServerType=2\nHelpURL=http://help/h.htm\n"
             "ServerPassword=pw\nServerImageType=abc\nServerImageQuality=75\nServerSRS=EPSG:3003\n"
             "InitialQuality=30\n");
    const auto calls = RunStart();
    EXPECT_EQ(Only(calls, "ProjectLoad"), std::vector<std::string>{"ProjectLoad(HTTP://127.0.0.1:9/Y#30)"});
    EXPECT_EQ(Only(calls, "SetCatalogConnection"),
              std::vector<std::string>{"SetCatalogConnection(http://cat/|2|http://help/h.htm|pw|0|75|EPSG:3003)"});
}

// A TLS server of the test's own, trusted through its certificate.
TEST_F(ProjectStart, HttpsPathIsFetchedAndHttpsAnswerCounts)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl program";
    const fs::path d = vortana::HomeFolder() / "tls";
    fs::create_directories(d);
    const std::string key = (d / "key.pem").string(), cert = (d / "cert.pem").string();
    // The client connects to an IP address, so the certificate must carry it as an IP
    // subjectAltName. It signs itself and can therefore serve as its own authority below. -nodes
    // leaves the key without a passphrase, so the server starts without asking for one.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                             "subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
                             key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(d / "x") << "https://127.0.0.1:9/x\n";
    const int port = vortana::test::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    // argv keeps bare pointers into accept, cert and key, so these strings must live until the
    // child has been spawned.
    const std::string accept = std::to_string(port);
    // -WWW serves the files of the working folder by path.
    const char* argv[] = {"openssl", "s_server", "-quiet", "-WWW",     "-accept", accept.c_str(),
                          "-cert",   cert.c_str(), "-key", key.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions apply in the child only: its output and errors go to /dev/null, while the
    // test's own streams stay as they are.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const fs::path cwd = fs::current_path();
    // The child inherits the working folder at the spawn, so "/x" is served from d/x. The folder
    // belongs to the whole process and is put back right after.
    fs::current_path(d);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno, so 0 means the child was
    // started, not that it is listening yet.
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char* const*>(argv), environ);
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    bool up = false;
    // Waits for the server to listen: up to 100 tries with 50 ms between them, about five seconds.
    // A new socket is made for each try, because after a failed connect the state of the old one
    // is unspecified.
    for (int i = 0; i < 100 && !up; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Changes a copy of the current settings, so that only the certificate file differs from what
    // was in force.
    HttpGetSettings s = GetHttpGetSettings();
    s.caFile = cert;
    SetHttpGetSettings(s);
    // With a fallback in the ini, a failed fetch or a refused https answer could show up as
    // another address in the load. The fetched address has to win.
    WriteIni("Path=https://127.0.0.1:" + accept + "/x\nAlternativePath=http://fallback/\n");
    // The dialog runs only if the server answered. The child is stopped and reaped before the
    // ASSERT on up, since a failing ASSERT returns from the test and would leave the server
    // running.
    const auto calls = up ? RunStart() : std::vector<std::string>{};
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(up);
    EXPECT_EQ(Only(calls, "ProjectLoad"), std::vector<std::string>{"ProjectLoad(https://127.0.0.1:9/x#48)"});
}

TEST_F(ProjectStart, FileAnswerNamingAFolderLoadsThatFolder)
{
    const fs::path folder = vortana::HomeFolder() / "Demo Territory";
    // The folder must exist: an answer naming a missing one ends the start with a message, as
    // PathToSomethingMissingIsNamed checks.
    fs::create_directories(folder);
    const fs::path answer = vortana::HomeFolder() / "where.txt";
    std::ofstream(answer) << folder.string();
    // The path is absolute, so the address has three slashes after "file:". The folder's name
    // contains a space and must reach the control as it is, without escaping.
    WriteIni("Path=file://" + answer.string() + "\nAlternativePath=\n");
    const auto calls = RunStart();
    EXPECT_EQ(Only(calls, "ProjectLoad"), std::vector<std::string>{"ProjectLoad(" + folder.string() + "#48)"});
    EXPECT_TRUE(messages.empty());
}

TEST_F(ProjectStart, NoAddressEndsWithTheConnectionMessage)
{
    // Nothing listens on this port, so the fetch fails without any server being involved.
    const int closed = vortana::test::UnusedLoopbackPort();
    ASSERT_GT(closed, 0);
    // The seed whose pick among "a", "" and "b" is the empty piece.
    unsigned seed = 0;
    // Searches for a seed instead of fixing one, so the test does not depend on which number the
    // generator maps to which piece. If none of the 1000 seeds gives the empty piece, seed ends at
    // 1000 and the ASSERT below stops the test.
    for (; seed < 1000; ++seed) {
        SetAlternativePathSeed(seed);
        if (PickAlternativeAddress("", "a##b").IsEmpty()) break;
    }
    ASSERT_LT(seed, 1000u);
    struct Case {
        std::string ini;
        bool seeded;
    };
    // Two ways to be left without an address: no AlternativePath at all, or one whose picked piece
    // is empty. "a##b" splits into "a", "" and "b", so the empty piece counts as a choice and is
    // not skipped.
    const Case cases[] = {
        {"Path=http://127.0.0.1:" + std::to_string(closed) + "/x\n", false},
        {"Path=http://127.0.0.1:" + std::to_string(closed) + "/x\nAlternativePath=a##b\n", true},
    };
    for (const auto& c : cases) {
        // The record of calls is shared between starts, so without this the second case would also
        // see the calls of the first.
        CRecordedPlugin::Calls().clear();
        messages.clear();
        // The search above left its last seed in force, so the unseeded case has to clear it.
        SetAlternativePathSeed(c.seeded ? std::optional<unsigned>(seed) : std::nullopt);
        WriteIni(c.ini);
        bool ended = false;
        const auto calls = RunStart(&ended);
        EXPECT_TRUE(ended) << c.ini;
        EXPECT_TRUE(Only(calls, "ProjectLoad").empty()) << c.ini;
        ASSERT_EQ(messages.size(), 1u) << c.ini;
        EXPECT_EQ(messages[0], "Impossibile connettersi al server di autenticazione.\nProgetto 3D non caricato!");
        // The mask keeps the icon bits of the style, so the check holds whatever buttons the box
        // has.
        EXPECT_EQ(styles[0] & 0xF0, MB_ICONERROR);
    }
}

TEST_F(ProjectStart, AlternativePiecesArePickedBySeed)
{
    EXPECT_EQ(PickAlternativeAddress("ans", ""), "ans");  // no pieces: the answer stays
    // A single piece replaces the answer even when there is one.
    EXPECT_EQ(PickAlternativeAddress("ans", "only"), "only");
    std::set<std::string> seen;
    // The set comes out as exactly p, q and r: over 200 seeds every piece turns up, and nothing
    // else is ever returned.
    for (unsigned seed = 0; seed < 200; ++seed) {
        SetAlternativePathSeed(seed);
        seen.insert(PickAlternativeAddress("", "p#q#r").c_str());
    }
    EXPECT_EQ(seen, (std::set<std::string>{"p", "q", "r"}));
    // The same seed, the same pick.
    SetAlternativePathSeed(7);
    // The seed is set once for two picks, so a pick must start afresh from the seed and not carry
    // on from the one before.
    const CString first = PickAlternativeAddress("", "p#q#r");
    EXPECT_EQ(PickAlternativeAddress("", "p#q#r"), first);
}

TEST_F(ProjectStart, MissingPathEndsWithTheIniMessageAndWhatToDo)
{
    // AlternativePath alone does not stand in for Path. The demo folder must be absent here,
    // because a complete one would be opened instead of the message.
    WriteIni("AlternativePath=http://127.0.0.1:9/x\n");
    bool ended = false;
    const auto calls = RunStart(&ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(Only(calls, "ProjectLoad").empty());
    ASSERT_EQ(messages.size(), 1u);
    const std::string& m = messages[0];
    // The old words first, then the file's full path, the key and the
    // command that makes a project to try.
    EXPECT_EQ(m.rfind("Impossibile leggere le informazioni dal file Vortana3D.ini\nProgetto 3D non caricato!\n", 0), 0u)
        << m;
    EXPECT_NE(m.find("Il file delle impostazioni è " + std::string(HostIniWritePath(kLauncherIniName).c_str()) + ":"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("[Vortana3D] la chiave Path"), std::string::npos) << m;
    EXPECT_NE(m.find("il comando vortana3d-demo crea il territorio dimostrativo in " +
                     (vortana::DataFolder() / "DemoTerritory").string()),
              std::string::npos)
        << m;
}

// The demo territory in the user's data folder, as the generator leaves it
// or as an interrupted or foreign one looks; every file put there is still
// there, unchanged, after the start.
TEST_F(ProjectStart, WithoutPathTheDemoTerritoryOpensOrItsStateIsTold)
{
    const fs::path data = vortana::DataFolder();
    const fs::path demo = data / "DemoTerritory";
    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to the data folder
        bool opens;
        std::string said;  // in the message, with the folder it names
    };
    // The territory opens only with both the version file and Demo.p3d in the folder. Each other
    // row breaks this in one way and expects its own reason in the message. In the last row
    // "DemoTerritory" is itself a plain file.
    const Case cases[] = {
        {"complete", {"DemoTerritory/DemoTerritory.version", "DemoTerritory/Demo.p3d"}, true, ""},
        {"interrupted", {".DemoTerritory.new-ab12/Demo.p3d"}, false, "la creazione del territorio si è interrotta"},
        {"foreign folder", {"DemoTerritory/notes.txt"}, false, "manca il file DemoTerritory.version"},
        {"no project", {"DemoTerritory/DemoTerritory.version"}, false, "manca il progetto Demo.p3d"},
        {"file in its place", {"DemoTerritory"}, false, "è un file, non una cartella"},
    };
    // The ini has its section and one key but no Path, which is what sends the start to the demo
    // folder.
    WriteIni("ServerType=4\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the case before left must go first: a folder called DemoTerritory would stop the
        // last case from making a file of that name. remove_all takes files and folders and
        // accepts missing ones.
        fs::remove_all(demo);
        fs::remove_all(data / ".DemoTerritory.new-ab12");
        for (const auto& f : c.files) {
            fs::create_directories((data / f).parent_path());
            // The text contains the file's own name, so the check after the start notices a file
            // that was emptied, rewritten or swapped with another.
            std::ofstream(data / f) << "kept " << f;
        }
        CRecordedPlugin::Calls().clear();
        messages.clear();
        bool ended = false;
        const auto calls = RunStart(&ended);
        if (c.opens) {
            EXPECT_FALSE(ended);
            EXPECT_TRUE(messages.empty());
            // The control gets the folder, not the Demo.p3d inside it.
            EXPECT_EQ(Only(calls, "ProjectLoad"), std::vector<std::string>{"ProjectLoad(" + demo.string() + "#48)"});
        } else {
            EXPECT_TRUE(ended);
            EXPECT_TRUE(Only(calls, "ProjectLoad").empty());
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(c.said), std::string::npos) << messages[0];
            // For an interrupted creation the message names the temporary folder that was found,
            // and in the other failing cases the place of the territory itself.
            const std::string named = c.files[0].rfind(".DemoTerritory.new-", 0) == 0
                                          ? (data / ".DemoTerritory.new-ab12").string()
                                          : demo.string();
            EXPECT_NE(messages[0].find("In " + named + " non c'è un territorio dimostrativo completo: "), std::string::npos) << messages[0];
        }
        for (const auto& f : c.files) {
            std::ifstream in(data / f);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "kept " + f);
        }
        // The start must neither create nor remove the demo folder. The interrupted case's name
        // begins with a dot, so there the prefix test is false and the folder must still be
        // missing.
        EXPECT_EQ(fs::exists(demo), c.files[0].rfind("DemoTerritory", 0) == 0);
    }
    // A complete or broken territory left here would change the outcome of later starts without a
    // Path.
    fs::remove_all(demo);
    fs::remove_all(data / ".DemoTerritory.new-ab12");
}

// "Path" naming a file that is not there, or answering with a folder that
// is not there: the message names the missing one and the ini.
TEST_F(ProjectStart, PathToSomethingMissingIsNamed)
{
    const std::string ini = HostIniWritePath(kLauncherIniName).c_str();
    const fs::path where = vortana::HomeFolder() / "where-missing.txt";
    const fs::path gone = vortana::HomeFolder() / "no such project";
    struct Case {
        std::string path;
        std::string where;  // written to `where` when not empty
        std::string said;
    };
    // Both rows use the same Path. In the first the answer file itself is missing; in the second
    // it exists and names a folder that does not, so the message blames the project instead of the
    // file.
    const Case cases[] = {
        {"file://" + where.string(), "", "Il file " + where.string() + " indicato dalla chiave Path di " + ini + " non esiste."},
        {"file://" + where.string(), gone.string(),
         "Il progetto " + gone.string() + ", indicato dalle impostazioni di " + ini + ", non esiste."},
    };
    for (const auto& c : cases) {
        // The second case writes this file, so it is removed before each start to keep the rows
        // independent of their order.
        fs::remove(where);
        if (!c.where.empty()) std::ofstream(where) << c.where;
        WriteIni("Path=" + c.path + "\n");
        CRecordedPlugin::Calls().clear();
        messages.clear();
        bool ended = false;
        const auto calls = RunStart(&ended);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(Only(calls, "ProjectLoad").empty());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.said), std::string::npos) << messages[0];
        EXPECT_EQ(messages[0].find("vortana3d-demo"), std::string::npos) << "a set Path is no first start";
    }
    fs::remove(where);
    // Looking for the missing project must not have created it.
    EXPECT_FALSE(fs::exists(gone));
}

// The splash stays over the start until the main view's first frame (the
// recording control has no view: at once after the load), and a window of
// the program's own that shows meanwhile takes it away.
TEST_F(ProjectStart, TheSplashStaysUntilTheProjectShowsAndGivesWayToOtherWindows)
{
    vortana::test::HttpTestServer server([](const vortana::test::HttpRequest&) {
        vortana::test::HttpReply reply;
        reply.body = "http://127.0.0.1:9/x";
        return reply;
    });
    WriteIni("Path=" + server.BaseUrl() + "/where\n");
    auto context = [] {
        return GlContextStrings{true, "4.5 (Compatibility Profile) Mesa",
                                "GL_ARB_multitexture GL_ARB_texture_compression GL_EXT_texture_compression_s3tc"};
    };
    {
        // The splash is declared before the dialog that gets its address, so it is destroyed after
        // it.
        CSplashWindow splash;
        ASSERT_TRUE(splash.SetBitmap(MakeSplashPicture()));
        ASSERT_NE(splash.Show(), nullptr);
        CLauncherDlg dlg(&splash);
        dlg.SetContextSource(context);
        ASSERT_TRUE(dlg.OnInitDialog());
        EXPECT_NE(splash.Window(), nullptr) << "the splash must stay while the control is made";
        EXPECT_FALSE(dlg.TerrainShown());
        // The load happens inside this call, so the splash, still up after OnInitDialog, must be
        // gone when it returns.
        dlg.OnTimer(CLauncherDlg::kStartTimerId);
        EXPECT_TRUE(dlg.TerrainShown());
        EXPECT_EQ(splash.Window(), nullptr);
    }
    {
        CSplashWindow splash;
        ASSERT_TRUE(splash.SetBitmap(MakeSplashPicture()));
        ASSERT_NE(splash.Show(), nullptr);
        CLauncherDlg dlg(&splash);
        dlg.SetContextSource(context);
        ASSERT_TRUE(dlg.OnInitDialog());
        // The timer handler is not called in this block, so no project is loaded and only the
        // prompt can have taken the splash away. The check follows show() directly, without an
        // event loop.
        QWidget prompt;
        prompt.setWindowTitle(QStringLiteral("prompt"));
        prompt.show();
        EXPECT_EQ(splash.Window(), nullptr) << "a window that shows must not sit behind the splash";
        prompt.hide();
    }
}

TEST_F(ProjectStart, RefusedLoadEndsSilently)
{
    vortana::test::HttpTestServer server([](const vortana::test::HttpRequest&) {
        vortana::test::HttpReply reply;
        reply.body = "http://127.0.0.1:9/x";
        return reply;
    });
    WriteIni("Path=" + server.BaseUrl() + "/where\n");
    // Makes the recording control refuse the load, so it has to be set before the start runs.
    CRecordedPlugin::LoadAnswer() = false;
    bool ended = false;
    const auto calls = RunStart(&ended);
    EXPECT_TRUE(ended);
    // The address was found and the load tried once, without a second attempt. The catalogue is
    // told only after an accepted load, so a refusal leaves no SetCatalogConnection, and unlike a
    // missing address it brings up no message.
    EXPECT_EQ(Only(calls, "ProjectLoad").size(), 1u);
    EXPECT_TRUE(Only(calls, "SetCatalogConnection").empty());
    EXPECT_TRUE(Only(calls, "ElabBeforeClose").empty());
    EXPECT_TRUE(messages.empty());
}

}  // namespace
