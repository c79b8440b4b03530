// The project server against a real client (libcurl) on 127.0.0.1: files of
// a generated folder by the paths the viewer's loaders ask, the refusals of
// paths that leave it, the handshake, the key file's checks, and the program
// itself over HTTP and HTTPS with a certificate made here.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "Blowfish.h"
#include "Home.h"
#include "HttpGet.h"
#include "ProjectServer.h"
#include "RunCommand.h"
#include "Server.h"
#include "Thread.h"
#include "WebGrab.h"

namespace fs = std::filesystem;

namespace {

// Makes the missing parent folders first. The stream is a temporary, closed at the end of the
// statement, so the bytes can be read by the server once this returns. A file already there is
// truncated and keeps its identity, which the "rewritten in place" step below relies on.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Empties whatever an earlier run left under this name, so two tests must not share one. Folders
// beside it, such as NAME-secret, are not touched.
fs::path NewFolder(const std::string& name)
{
    const char* home = std::getenv("VORTANA3D_HOME");
    fs::path p = fs::path(home ? home : "/tmp") / "ps" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// libcurl takes a return value other than s * n as a failed write and ends the transfer.
size_t OnBody(char* d, size_t s, size_t n, void* u)
{
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
}

// When no answer arrives status stays 0 and curlCode holds the reason, so a refused connection can
// be told from an HTTP refusal.
struct Reply {
    long status = 0;
    std::string body;
    int curlCode = 0;
};

// One request on a handle of its own. With caFile, that file is what the server's certificate is
// checked against; without it libcurl's default store is used, which does not know the test
// certificates. method changes just the verb, so "POST" goes out without a body.
Reply Get(const std::string& url, const std::string& caFile = "", const char* method = nullptr)
{
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // ".." reaches the server as sent
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L);
    // Keeps libcurl from using signals for its time-outs, as the process also runs the server's
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    if (method) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    r.curlCode = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
}

// A project folder of the shapes the loaders ask for.
fs::path MakeProject(const std::string& name)
{
    const fs::path dir = NewFolder(name);
    WriteFile(dir / "Models.txt", "[3DModels]\nCount=1\nName0=14_17\n");
    WriteFile(dir / "14_17" / "14_17_Vec2.zip", std::string(9000, 'v'));
    WriteFile(dir / "14_17" / "TS3" / "El_0_1.ZIP", "level three");
    WriteFile(dir / "outside.txt", "x");
    // The secret folder's name begins with the project's own: a check that compared path strings
    // by prefix would take "/ps/paths-secret" for a part of "/ps/paths".
    fs::create_directories(dir.parent_path() / (name + "-secret"));
    WriteFile(dir.parent_path() / (name + "-secret") / "s.txt", "secret");
    // The request path through this link holds no "..", so it can be refused only by looking at
    // where the link leads.
    fs::create_symlink(dir.parent_path() / (name + "-secret"), dir / "escape");
    return dir;
}

// The mode is set by chmod after writing, so the umask has no say in it. A file left at 0400
// cannot be opened for writing again by an ordinary user, so remove it before making the next one
// in the same folder.
fs::path MakeKeyFile(const fs::path& dir, const std::string& text, mode_t mode)
{
    const fs::path p = dir / "handshake.key";
    WriteFile(p, text);
    ::chmod(p.c_str(), mode);
    return p;
}

// A self-signed certificate for 127.0.0.1; empty when openssl is missing.
bool MakeCertificate(const fs::path& dir, fs::path* cert, fs::path* key)
{
    *cert = dir / "cert.pem";
    *key = dir / "key.pem";
    // Self-signed, so the same file serves as the client's trusted certificate. The clients
    // connect by address, which is matched against the subjectAltName entry, and -nodes leaves the
    // key without a passphrase that the server would have to ask for.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                            key->string() + "' -out '" + cert->string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && fs::exists(*cert);
}

// The program as a child process; its first output line is its address.
class Program {
public:
    // Returns once the child has printed its first line or closed its output. The program prints
    // its address after its Server is constructed, so a URL read here can be requested at once; a
    // child that gives up earlier leaves url_ empty.
    explicit Program(const std::vector<std::string>& args)
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            // The child's argument list starts with the program's own name and must end with a
            // null pointer. execv takes char* for historical reasons and does not write to the
            // strings.
            std::vector<char*> argv;
            static std::string program = PROJECTSERVER_PROGRAM;
            argv.push_back(program.data());
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // With the parent's copy of the write end closed, the child's exit ends the read below;
        // otherwise it would block for good.
        fd_ = fds[0];
        char c = 0;
        while (url_.size() < 200 && ::read(fd_, &c, 1) == 1 && c != '\n') url_ += c;
    }
    // Signals the child only while it has not been waited for: once reaped, its process number may
    // belong to another process.
    ~Program()
    {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGTERM);
            Wait();
        }
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& Url() const { return url_; }
    // Reaps the child once and keeps the result for later calls. An ordinary exit gives its code
    // (1 for a refused start, 2 for wrong usage), death by a signal gives 128, and a fork that
    // failed leaves -1.
    int Wait()
    {
        int st = 0;
        if (pid_ > 0 && status_ < 0 && ::waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return status_;
    }
    // Only asks the child to end: its handler sets a flag that the main loop looks at every 100
    // ms. Call Wait() for the outcome.
    void Terminate() { ::kill(pid_, SIGTERM); }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    // -1 until the child has been reaped; Wait() and the destructor both go by it.
    int status_ = -1;
    std::string url_;
};

}  // namespace

TEST(ProjectServer, PathsOfTheLoadersAndRefusals)
{
    const fs::path dir = MakeProject("paths");
    projectserver::Options o;
    o.folder = dir.string();
    // An empty function object would make the server log to standard error; this one discards the
    // lines.
    o.log = [](const std::string&) {};
    projectserver::Server server(o);
    const std::string base = server.BaseUrl();
    // rfind from position 0 can match only at the start, so this tests the prefix; the port after
    // it is chosen by the system.
    EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);
    struct Case {
        const char* path;
        long status;
        const char* body;  // nullptr: not checked
    };
    // Spellings of the same path must meet the same rules: "/14_17%5CTS3%5Cel_0_1.zip" decodes to
    // back-slashes, becomes "/14_17/TS3/el_0_1.zip" and matches El_0_1.ZIP by case-blind lookup.
    // Likewise "%2e%2e" is ".." and "/%2fetc" has an empty first component once decoded, so a
    // check made before decoding would miss both.
    const Case cases[] = {
        {"/Models.txt", 200, "[3DModels]\nCount=1\nName0=14_17\n"},
        {"/models.TXT", 200, nullptr},  // names of Windows-made projects in any case
        {"/14_17/14_17_Vec2.zip", 200, nullptr},
        {"/14_17\\TS3\\El_0_1.ZIP", 200, "level three"},
        {"/14_17%5CTS3%5Cel_0_1.zip", 200, "level three"},
        {"/14_17/Missing.zip", 404, nullptr},
        {"/14_17", 404, nullptr},  // a folder is no file
        {"/../paths-secret/s.txt", 403, nullptr},
        {"/14_17/..\\..\\paths-secret\\s.txt", 403, nullptr},
        {"/14_17/%2e%2e/%2E%2E/paths-secret/s.txt", 403, nullptr},
        {"//etc/passwd", 403, nullptr},
        {"/%2fetc/passwd", 403, nullptr},
        {"/C:/Windows/win.ini", 403, nullptr},
        {"/Models.txt%00.zip", 403, nullptr},
        {"/escape/s.txt", 403, nullptr},  // a link out of the folder
        {"/", 403, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply r = Get(base + c.path);
        EXPECT_EQ(r.curlCode, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
        if (c.body) {
            EXPECT_EQ(r.body, c.body);
        }
        // The body of a refusal must not carry any of the secret file either.
        if (c.status != 200) {
            EXPECT_EQ(r.body.find("secret"), std::string::npos);
        }
    }
    EXPECT_EQ(Get(base + "/14_17/14_17_Vec2.zip").body, std::string(9000, 'v'));
    EXPECT_EQ(Get(base + "/Models.txt", "", "POST").status, 405);
    // No key: the handshake is refused.
    EXPECT_EQ(Get(base + "/doenter.dll?abc").status, 403);
}

// A path asked for again is opened where it led before, but only while that
// is still the file found: each step changes the folder between two
// requests of the same paths, and the second answer follows the change.
TEST(ProjectServer, APathAskedAgainFollowsChangesOfTheFolder)
{
    const fs::path dir = NewFolder("again");
    const fs::path outside = dir.parent_path() / "again-secret";
    // NewFolder empties just the project folder, so the sibling of an earlier run is removed here.
    fs::remove_all(outside);
    WriteFile(outside / "a.bin", "secret");
    WriteFile(dir / "tiles" / "a.bin", "one");
    WriteFile(dir / "tiles" / "b.bin", "lower");
    projectserver::Options o;
    o.folder = dir.string();
    o.log = [](const std::string&) {};
    projectserver::Server server(o);
    const std::string base = server.BaseUrl();
    // One change to the folder and the request that follows it. The steps build on each other:
    // each starts from the folder the one before it left, so their order matters.
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* path;
        long status;
        const char* body;  // nullptr: not checked
    };
    const fs::path a = dir / "tiles" / "a.bin";
    const Step steps[] = {
        {"first", [] {}, "/tiles/a.bin", 200, "one"},
        {"replaced by a new file", [&] {
             // The rename puts a different file under the old name. A server still holding the
             // first file open would answer "one".
             WriteFile(dir / "tiles" / "a.new", "two");
             fs::rename(dir / "tiles" / "a.new", a);
         }, "/tiles/a.bin", 200, "two"},
        {"rewritten in place, longer", [&] { WriteFile(a, "three!"); }, "/tiles/a.bin", 200, "three!"},
        {"removed", [&] { fs::remove(a); }, "/tiles/a.bin", 404, nullptr},
        {"a link out of the folder", [&] { fs::create_symlink(outside / "a.bin", a); }, "/tiles/a.bin", 403, nullptr},
        {"back as a file", [&] {
             // remove() takes away the link itself. Writing without it would follow the link and
             // overwrite the file outside the project.
             fs::remove(a);
             WriteFile(a, "four");
         }, "/tiles/a.bin", 200, "four"},
        {"its folder a link out", [&] {
             // Now the last component is an ordinary file and the link is its parent folder, so
             // checking the final name alone would let it through.
             fs::rename(dir / "tiles", dir / "tiles.old");
             fs::create_symlink(outside, dir / "tiles");
         }, "/tiles/a.bin", 403, nullptr},
        {"another case", [] {}, "/tiles.old/B.bin", 200, "lower"},
        {"the very name made since", [&] { WriteFile(dir / "tiles.old" / "B.bin", "upper"); }, "/tiles.old/B.bin", 200,
         "upper"},
        {"the handshake's path in any case", [] {}, "/DoEnter.DLL?abc", 403, nullptr},
    };
    // Of the last steps, "/tiles.old/B.bin" is first answered from b.bin, then from B.bin once
    // that exact name exists. The handshake's path gives 403 for want of a key; taken for a file
    // it would give 404, so the status also shows that its name is matched in any case.
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.what) + " " + step.path);
        step.change();
        const Reply r = Get(base + step.path);
        EXPECT_EQ(r.curlCode, CURLE_OK);
        EXPECT_EQ(r.status, step.status);
        if (step.body) {
            EXPECT_EQ(r.body, step.body);
        }
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }
    fs::remove_all(outside);
}

TEST(ProjectServer, HandshakeAnswersWithTheSharedKey)
{
    const fs::path dir = MakeProject("handshake");
    projectserver::Options o;
    o.folder = dir.string();
    o.handshakeKey = "Demo4Key7Shared2Loop9Ab";
    o.log = [](const std::string&) {};
    // The request log is called from the server's threads while the test reads the lines on its
    // own, hence the lock.
    std::mutex mu;
    std::vector<std::string> lines;
    o.requestLog = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(line);
    };
    // Declared after mu and lines, so it is destroyed before them and its callback cannot reach
    // them once they are gone.
    projectserver::Server server(o);
    const std::string challenge = "0123456789abcdefABCDEF0123456789";
    const Reply r = Get(server.BaseUrl() + "/doenter.dll?" + challenge);
    ASSERT_EQ(r.status, 200);
    // The expected answer is worked out here from the same key bytes, as the viewer's side would
    // do it.
    const CBlowfish cipher(reinterpret_cast<const unsigned char*>(o.handshakeKey.data()),
                           static_cast<int>(o.handshakeKey.size()));
    EXPECT_EQ(r.body, cipher.EncryptToHex(challenge.c_str()).c_str());
    // The 32 characters of the challenge fill four Blowfish blocks of 8 bytes; at two hexadecimal
    // digits a byte that makes 64.
    EXPECT_EQ(r.body.size(), 64u);
    // Three challenges that are refused as malformed although a key is set: an empty one, one with
    // a blank after decoding and one of 200 characters.
    EXPECT_EQ(Get(server.BaseUrl() + "/doenter.dll?").status, 400);
    EXPECT_EQ(Get(server.BaseUrl() + "/doenter.dll?a%20b").status, 400);
    EXPECT_EQ(Get(server.BaseUrl() + "/doenter.dll?" + std::string(200, 'a')).status, 400);
    EXPECT_EQ(Get(server.BaseUrl() + "/Models.txt").status, 200);
    std::lock_guard<std::mutex> lock(mu);
    // One good handshake, three refused ones and one file: refused requests are logged too, so the
    // file's line is at index 4.
    ASSERT_EQ(lines.size(), 5u);
    // The challenge (the query) is never logged.
    EXPECT_EQ(lines[0], "GET /doenter.dll 200");
    EXPECT_EQ(lines[4], "GET /Models.txt 200");
}

TEST(ProjectServer, KeyFileMustBePrivate)
{
    const fs::path dir = NewFolder("keyfile");
    struct Case {
        const char* text;
        mode_t mode;
        bool ok;
        const char* key;
    };
    // The first two show the trimming: blanks around the key, a "\r\n" line end and a second line
    // are dropped. The next three each open the file to the group or to others, and the last two
    // are private but hold no key.
    const Case cases[] = {
        {"  secretKey1 \n", 0600, true, "secretKey1"},
        {"secretKey2\r\nsecond line", 0400, true, "secretKey2"},
        {"secretKey3\n", 0640, false, ""},
        {"secretKey4\n", 0604, false, ""},
        {"secretKey5\n", 0660, false, ""},
        {"\n", 0600, false, ""},
        {"", 0600, false, ""},
    };
    for (const Case& c : cases) {
        // The mode is shown in decimal in a failure message: 0600 appears as 384.
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
        const fs::path p = MakeKeyFile(dir, c.text, c.mode);
        std::string key, error;
        EXPECT_EQ(projectserver::ReadHandshakeKeyFile(p.string(), &key, &error), c.ok);
        // For the refused cases the expected key is empty, so a failed read must not hand over
        // part of one.
        EXPECT_EQ(key, c.key);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            // The reason never shows the key.
            EXPECT_EQ(error.find("secretKey"), std::string::npos);
        }
        fs::remove(p);
    }
    std::string key, error;
    EXPECT_FALSE(projectserver::ReadHandshakeKeyFile((dir / "none").string(), &key, &error));
    EXPECT_FALSE(projectserver::ReadHandshakeKeyFile(dir.string(), &key, &error));
    // The target itself would be accepted, being private and holding a key, so the refusal below
    // can come only from the link.
    const fs::path real = MakeKeyFile(dir, "linked\n", 0600);
    fs::create_symlink(real, dir / "link.key");
    EXPECT_FALSE(projectserver::ReadHandshakeKeyFile((dir / "link.key").string(), &key, &error));
}

TEST(ProjectServerProgram, ServesOverHttpAndRefusesAnOpenKeyFile)
{
    const fs::path dir = MakeProject("program");
    const fs::path keys = NewFolder("programkeys");
    {
        // Mode 0644 lets others read the key, so the program ends with 1 before it makes a server
        // and no address is printed.
        const fs::path open = MakeKeyFile(keys, "k1\n", 0644);
        Program p({dir.string(), "--key-file", open.string()});
        EXPECT_TRUE(p.Url().empty());
        EXPECT_EQ(p.Wait(), 1);
    }
    {
        // An option without its value is a usage error, exit code 2, found before the folder or a
        // key is looked at.
        Program p({dir.string(), "--key"});
        EXPECT_EQ(p.Wait(), 2);
    }
    const fs::path key = MakeKeyFile(keys, "ProgramKey\n", 0600);
    Program p({dir.string(), "--key-file", key.string()});
    ASSERT_EQ(p.Url().rfind("http://127.0.0.1:", 0), 0u) << p.Url();
    EXPECT_EQ(Get(p.Url() + "/14_17\\14_17_Vec2.zip").body, std::string(9000, 'v'));
    const Reply hs = Get(p.Url() + "/doenter.dll?abcdefgh");
    // 10 is the length of "ProgramKey"; the line end in the key file is not part of the key.
    const CBlowfish cipher(reinterpret_cast<const unsigned char*>("ProgramKey"), 10);
    EXPECT_EQ(hs.body, cipher.EncryptToHex("abcdefgh").c_str());
    p.Terminate();
    // 0 shows that SIGTERM was handled and main returned normally; a child killed by the signal
    // would give 128.
    EXPECT_EQ(p.Wait(), 0);
}

TEST(ProjectServerProgram, ServesOverHttpsWithATestCertificate)
{
    const fs::path dir = MakeProject("tls");
    const fs::path certs = NewFolder("tlscerts");
    fs::path cert, key;
    if (!MakeCertificate(certs, &cert, &key)) GTEST_SKIP() << "openssl not available";
    Program p({dir.string(), "--cert", cert.string(), "--key", key.string()});
    ASSERT_EQ(p.Url().rfind("https://127.0.0.1:", 0), 0u) << p.Url();
    // Trusted through the test certificate; several requests, one connection.
    Reply r = Get(p.Url() + "/Models.txt", cert.string());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[3DModels]\nCount=1\nName0=14_17\n");
    EXPECT_EQ(Get(p.Url() + "/14_17\\14_17_Vec2.zip", cert.string()).body, std::string(9000, 'v'));
    // The path rules hold over HTTPS as they do over HTTP.
    EXPECT_EQ(Get(p.Url() + "/../tls-secret/s.txt", cert.string()).status, 403);
    // Not trusted without it.
    r = Get(p.Url() + "/Models.txt");
    // The default store does not know the certificate, so libcurl gives up during the handshake
    // and no HTTP status arrives.
    EXPECT_NE(r.curlCode, CURLE_OK);
    // A client that speaks no TLS is dropped, and the server goes on.
    const std::string plain = "http" + p.Url().substr(5);
    // plain is the same address and port with "http" in place of "https": the first five
    // characters were cut off.
    EXPECT_NE(Get(plain + "/Models.txt").status, 200);
    EXPECT_EQ(Get(p.Url() + "/Models.txt", cert.string()).status, 200);
    // A certificate without its key is refused at the start.
    Program bad({dir.string(), "--cert", cert.string(), "--key", cert.string()});
    // The certificate's file holds no private key, so constructing the server throws and the
    // program ends with 1.
    EXPECT_EQ(bad.Wait(), 1);
}

// The host setting "CertificateFile" adds a certificate to the system's
// store for every HTTP client of the program; a missing file adds nothing.
TEST(ProjectServerProgram, TheCertificateFileSettingIsTrustedBesideTheSystemStore)
{
    const fs::path dir = MakeProject("tlsetting");
    const fs::path certs = NewFolder("tlsettingcerts");
    fs::path cert, key;
    if (!MakeCertificate(certs, &cert, &key)) GTEST_SKIP() << "openssl not available";
    Program p({dir.string(), "--cert", cert.string(), "--key", key.string()});
    ASSERT_EQ(p.Url().rfind("https://127.0.0.1:", 0), 0u) << p.Url();
    const fs::path ini = vortana::ProfileFolder() / "Vortana3D.ini";
    std::error_code ec;
    fs::create_directories(ini.parent_path(), ec);
    // The settings file is shared with whatever else uses this profile, so an existing one is
    // copied aside and put back at the end; if there was none, the test's own is removed.
    const bool hadIni = fs::exists(ini);
    const fs::path saved = certs / "saved.ini";
    if (hadIni) fs::copy_file(ini, saved, fs::copy_options::overwrite_existing);
    // Rewrites the whole file with this one setting; nothing else in it is kept.
    auto setting = [&](const std::string& value) {
        std::ofstream(ini, std::ios::binary) << "[Vortana3D]\r\nCertificateFile=" << value << "\r\n";
    };
    // Gives an empty string for a failed download. That cannot be mistaken for success here, as
    // Models.txt is not empty.
    auto fetch = [&] {
        CByteArray body;
        CString error;
        const BOOL ok = HttpGetData((p.Url() + "/Models.txt").c_str(), &body, 0, nullptr, &error);
        return ok ? std::string(reinterpret_cast<const char*>(body.GetData()), size_t(body.GetSize())) : std::string();
    };
    const std::string models = "[3DModels]\nCount=1\nName0=14_17\n";
    EXPECT_EQ(fetch(), "") << "not trusted by the system's store alone";
    setting(cert.string());
    EXPECT_EQ(fetch(), models);
    // Another certificate in the file (made again in place): the old one is
    // no longer trusted.
    fs::path otherCert, otherKey;
    // The new certificate has the same subject and address but another key pair, so the refusal
    // that follows shows that trust hangs on the certificate and not on the names in it.
    ASSERT_TRUE(MakeCertificate(NewFolder("tlsettingother"), &otherCert, &otherKey));
    setting(otherCert.string());
    EXPECT_EQ(fetch(), "");
    setting((certs / "missing.pem").string());
    EXPECT_EQ(fetch(), "");
    // Going back to the first certificate works within the same process, so neither the earlier
    // success nor the failures since are held on to.
    setting(cert.string());
    EXPECT_EQ(fetch(), models);
    // The settings file still names the right certificate at this point, so the failure below
    // shows that caFile takes its place instead of being added to it.
    HttpGetSettings s = GetHttpGetSettings();
    s.caFile = otherCert.string();  // a file of the settings replaces all of it
    SetHttpGetSettings(s);
    EXPECT_EQ(fetch(), "");
    // These settings are global to the process and would otherwise reach later tests.
    ResetHttpGetSettings();
    if (hadIni)
        fs::copy_file(saved, ini, fs::copy_options::overwrite_existing);
    else
        fs::remove(ini);
}

// Clients that open a TLS connection and send nothing, or plain text, are
// dropped after the handshake time-out and hold no one else up.
TEST(ProjectServer, TlsHandshakesOfSilentClientsEndAndOthersAreServed)
{
    const fs::path dir = MakeProject("tlsfront");
    const fs::path certs = NewFolder("tlsfrontcerts");
    fs::path cert, key;
    if (!MakeCertificate(certs, &cert, &key)) GTEST_SKIP() << "openssl not available";
    projectserver::Options o;
    o.folder = dir.string();
    o.certificateFile = cert.string();
    o.privateKeyFile = key.string();
    // Room for one more than the three silent clients, with a handshake time-out short enough for
    // the test to wait out.
    o.maxConnections = 4;
    o.handshakeTimeout = std::chrono::milliseconds(400);
    o.log = [](const std::string&) {};
    projectserver::Server server(o);
    ASSERT_TRUE(server.Tls());
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection; no byte is sent after it, so the server is left
        // waiting for the start of a handshake.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        silent.push_back(fd);
    }
    // A real client is served meanwhile.
    EXPECT_EQ(Get(server.BaseUrl() + "/Models.txt", cert.string()).status, 200);
    // The silent ones are closed by the server once the time-out has passed.
    const auto t0 = std::chrono::steady_clock::now();
    for (int fd : silent) {
        char c = 0;
        // Keeps the test from hanging on a server that does not close. recv then returns -1, which
        // passes the check below as well, so it is the two-second limit after the loop that tells
        // a closed connection from this three-second time-out.
        struct timeval tv {3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        EXPECT_LE(::recv(fd, &c, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // And the server goes on answering.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Get(server.BaseUrl() + "/Models.txt", cert.string()).status, 200);
}

// The viewer's downloaders against this server over HTTPS: the files of a
// model by the loaders' paths, cached byte for byte; the server stopped in
// the middle and started again on its port, the downloads go on once their
// back-off has passed, and nothing but whole files is ever cached.
TEST(ProjectServerWithViewer, DownloadersStreamOverHttpsAndSurviveARestart)
{
    const fs::path dir = MakeProject("viewer");
    std::string archive;
    const fs::path certs = NewFolder("viewercerts");
    fs::path cert, key;
    if (!MakeCertificate(certs, &cert, &key)) GTEST_SKIP() << "openssl not available";
    // A real zip made by the reference tool, when there.
    const fs::path zipped = dir / "14_17" / "TS3" / "El_1_1.ZIP";
    // zip is run inside src so that the archive's entry is named El_1_1.TS3 without a folder.
    WriteFile(dir / "src" / "El_1_1.TS3", std::string(30000, 'm'));
    if (std::system(("cd '" + (dir / "src").string() + "' && zip -q '" + zipped.string() + "' El_1_1.TS3").c_str()) != 0)
        GTEST_SKIP() << "zip not available";
    {
        std::ifstream in(zipped, std::ios::binary);
        archive.assign(std::istreambuf_iterator<char>(in), {});
    }
    projectserver::Options o;
    o.folder = dir.string();
    o.certificateFile = cert.string();
    o.privateKeyFile = key.string();
    o.log = [](const std::string&) {};
    auto server = std::make_unique<projectserver::Server>(o);
    // Kept for the restart: the system chose this port, and project goes on using the address it
    // connected to.
    const int port = server->Port();
    // Applies to the whole process, so it is cleared again at the end.
    SetStreamingCertificateFile(cert.string().c_str());
    CServer project;
    ASSERT_TRUE(project.Connect(server->BaseUrl().c_str(), nullptr));
    CThread thread;
    ASSERT_TRUE(thread.CreateDownloader(WEBGRAB_TS3, "Vortana3D tests", nullptr));
    CByteArray data;
    ASSERT_TRUE(project.DownloadEx(&thread, &data, "14_17\\TS3\\El_1_1.ZIP"));
    EXPECT_EQ(std::string(data.GetData(), data.GetData() + data.GetSize()), archive);
    // The cache is looked up by the full address, and its file must equal the archive on disk, not
    // merely be there.
    const std::string cached = thread.GetDownloader()->GetCachePath(project.GetFullAddress("14_17\\TS3\\El_1_1.ZIP")).c_str();
    {
        std::ifstream in(cached, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), archive);
    }
    // The server goes away: a download fails, is held back, nothing cached.
    server.reset();
    // A second file, not asked for before, so that the cache cannot answer in place of the stopped
    // server.
    WriteFile(dir / "src" / "El_2_2.TS3", std::string(20000, 'n'));
    ASSERT_EQ(std::system(("cd '" + (dir / "src").string() + "' && zip -q '" +
                           (dir / "14_17" / "TS3" / "El_2_2.ZIP").string() + "' El_2_2.TS3").c_str()),
              0);
    EXPECT_FALSE(project.DownloadEx(&thread, &data, "14_17\\TS3\\El_2_2.ZIP"));
    EXPECT_FALSE(project.IsCached(&thread, "14_17\\TS3\\El_2_2.ZIP"));
    // The failed download starts a back-off for this address; its remaining time is read here so
    // that the test sleeps no longer than needed.
    const long long wait = project.BackOffRemainingMs(project.GetFullAddress("14_17\\TS3\\El_2_2.ZIP"));
    EXPECT_GT(wait, 0);
    // Back on the same port.
    o.port = port;
    server = std::make_unique<projectserver::Server>(o);
    // A request inside the back-off would be held back although the server is up again; the 20 ms
    // are a margin past its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait + 20));
    ASSERT_TRUE(project.DownloadEx(&thread, &data, "14_17\\TS3\\El_2_2.ZIP"));
    EXPECT_TRUE(project.IsCached(&thread, "14_17\\TS3\\El_2_2.ZIP"));
    std::ifstream in(dir / "14_17" / "TS3" / "El_2_2.ZIP", std::ios::binary);
    EXPECT_EQ(std::string(data.GetData(), data.GetData() + data.GetSize()),
              std::string(std::istreambuf_iterator<char>(in), {}));
    SetStreamingCertificateFile(nullptr);
}
