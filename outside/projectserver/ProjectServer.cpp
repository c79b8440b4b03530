#include "ProjectServer.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <algorithm>
#include <unordered_map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Blowfish.h"

namespace fs = std::filesystem;

namespace projectserver {

namespace {

// The longest challenge answered; the viewer sends 32 characters.
constexpr size_t kMaxChallenge = 128;

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The components of a request path, or false when it must be refused.
bool SplitRequestPath(const std::string& path, std::vector<std::string>* parts)
{
    std::string text;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%' && i + 2 < path.size() + 0 && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
            c = static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
            i += 2;
        }
        if (c == '\0') return false;
        text += c == '\\' ? '/' : c;
    }
    if (text.empty() || text[0] != '/') return false;
    size_t start = 1;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('/', start), text.size());
        const std::string part = text.substr(start, end - start);
        // An empty component ("//x") would make an absolute path of the rest.
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return false;
        parts->push_back(part);
        start = end + 1;
    }
    return !parts->empty();
}

// The names of a folder by their lower-case form, built once per folder and
// built again when the folder changes (its modification time or inode), so
// that a miss costs a look-up instead of a listing. At most kIndexedFolders
// folders are kept; beyond that the index starts afresh.
class FolderIndex {
public:
    bool Find(const fs::path& folder, const std::string& name, fs::path* out)
    {
        std::error_code ec;
        // The exact name first: no listing at all.
        if (fs::exists(folder / name, ec)) {
            *out = folder / name;
            return true;
        }
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        std::lock_guard lock(m_mu);
        Entry& e = m_folders[folder.string()];
        if (!e.built || e.inode != st.st_ino || e.mtime.tv_sec != st.st_mtim.tv_sec ||
            e.mtime.tv_nsec != st.st_mtim.tv_nsec) {
            if (m_folders.size() > kIndexedFolders) {
                m_folders.clear();
                return FindLocked(folder, name, st, m_folders[folder.string()], out);
            }
            return FindLocked(folder, name, st, e, out);
        }
        return Look(folder, name, e, out);
    }

private:
    static constexpr size_t kIndexedFolders = 4096;
    struct Entry {
        bool built = false;
        ino_t inode = 0;
        struct timespec mtime {};
        std::unordered_map<std::string, std::string> byLower;
    };

    bool FindLocked(const fs::path& folder, const std::string& name, const struct stat& st, Entry& e, fs::path* out)
    {
        e.byLower.clear();
        std::error_code ec;
        for (const auto& d : fs::directory_iterator(folder, ec)) {
            const std::string n = d.path().filename().string();
            // The first of several names differing only in case wins, in a
            // fixed order (the smallest), whatever order the listing has.
            auto [it, added] = e.byLower.emplace(Lower(n), n);
            if (!added && n < it->second) it->second = n;
        }
        e.built = true;
        e.inode = st.st_ino;
        e.mtime = st.st_mtim;
        return Look(folder, name, e, out);
    }

    static bool Look(const fs::path& folder, const std::string& name, const Entry& e, fs::path* out)
    {
        const auto it = e.byLower.find(Lower(name));
        if (it == e.byLower.end()) return false;
        *out = folder / it->second;
        return true;
    }

    std::mutex m_mu;
    std::unordered_map<std::string, Entry> m_folders;
};

// Where request paths led when every component had its exact name and no
// link was crossed: the request path as sent, the file's place inside the
// folder, and which file it was (device, inode), so that
// a path asked for again is opened at once, without its walk through the
// folder index and the resolution of links. An entry holds only while the
// file opened there is still the file found (the same device and inode):
// a file replaced, removed or moved behind a link is looked up afresh.
// Bounded: past kEntries paths the table starts afresh; split in parts by
// the path's hash, so that the I/O threads seldom wait for one another.
class ResolvedPaths {
public:
    struct Entry {
        std::string real;
        dev_t dev = 0;
        ino_t ino = 0;
        time_t mtime = 0;
        std::string lastModified;
    };

    bool Find(const std::string& path, Entry* out)
    {
        Part& p = part(path);
        std::lock_guard lock(p.mu);
        const auto it = p.byPath.find(path);
        if (it == p.byPath.end()) return false;
        *out = it->second;
        return true;
    }
    void Keep(const std::string& path, const Entry& e)
    {
        Part& p = part(path);
        std::lock_guard lock(p.mu);
        if (p.byPath.size() >= kEntries / kParts) p.byPath.clear();
        p.byPath[path] = e;
    }
    void Forget(const std::string& path)
    {
        Part& p = part(path);
        std::lock_guard lock(p.mu);
        p.byPath.erase(path);
    }

private:
    static constexpr size_t kEntries = 16384, kParts = 16;
    struct Part {
        std::mutex mu;
        std::unordered_map<std::string, Entry> byPath;
    };
    Part& part(const std::string& path) { return m_parts[std::hash<std::string>()(path) % kParts]; }
    Part m_parts[kParts];
};

bool IsHandshakePath(const std::string& path)
{
    static const char kPath[] = "/doenter.dll";
    if (path.size() != sizeof kPath - 1) return false;
    for (size_t i = 0; i < path.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) != kPath[i]) return false;
    return true;
}

std::string HttpDate(time_t t)
{
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

}  // namespace

bool ReadHandshakeKeyFile(const std::string& path, std::string* key, std::string* error)
{
    key->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = "the key file " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "the key file " + path + " is not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        *error = "the key file " + path + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        *error = "the key file " + path + " can be read or written by others (make it mode 0600)";
        return false;
    }
    std::string text;
    char buf[4096];
    while (text.size() < 65536) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t end = text.find_first_of("\r\n");
    std::string line = text.substr(0, end);
    const size_t b = line.find_first_not_of(" \t");
    const size_t e = line.find_last_not_of(" \t");
    line = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    if (line.empty()) {
        *error = "the key file " + path + " holds no key";
        return false;
    }
    *key = line;
    return true;
}

vortana::http::HttpServer::Handler MakeHandler(const Options& options)
{
    std::error_code ec;
    const fs::path root = fs::canonical(options.folder, ec);
    const std::string key = options.handshakeKey;
    const long long maxFile = options.maxFileBytes;
    auto index = std::make_shared<FolderIndex>();
    auto resolved = std::make_shared<ResolvedPaths>();
    return [root, key, maxFile, index, resolved](const vortana::http::HttpRequest& req) {
        vortana::http::HttpReply rep;
        const bool head = req.method == "HEAD";
        if (req.method != "GET" && !head) {
            rep.status = 405;
            rep.headers.push_back({"Allow", "GET, HEAD"});
            return rep;
        }
        rep.headers.push_back({"Cache-Control", "no-store"});
        if (IsHandshakePath(req.path)) {
            const std::string& challenge = req.query;
            bool plain = !challenge.empty() && challenge.size() <= kMaxChallenge;
            for (char c : challenge) plain = plain && std::isalnum(static_cast<unsigned char>(c));
            if (key.empty()) {
                rep.status = 403;
                return rep;
            }
            if (!plain) {
                rep.status = 400;
                return rep;
            }
            const CBlowfish cipher(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
            rep.body = cipher.EncryptToHex(challenge.c_str()).c_str();
            rep.headers.push_back({"Content-Type", "text/plain"});
            return rep;
        }
        // A file answered before: opened at once when it is still there.
        auto serve = [&](int fd, const struct stat& st, const std::string& lastModified) {
            if (st.st_size > maxFile) {
                ::close(fd);
                rep.status = 413;
                return rep;
            }
            rep.headers.push_back({"Content-Type", "application/octet-stream"});
            rep.headers.push_back({"Last-Modified", lastModified});
            if (!head) {
                // Streamed from disk by the HTTP core: no client holds a
                // file in memory.
                rep.file = std::make_shared<vortana::http::FileBody>(fd, static_cast<long long>(st.st_size));
                return rep;
            }
            // The length of the body a GET would carry, with none sent.
            rep.sendContentLength = false;
            rep.headers.push_back({"Content-Length", std::to_string(st.st_size)});
            ::close(fd);
            return rep;
        };
        ResolvedPaths::Entry known;
        if (!root.empty() && resolved->Find(req.path, &known)) {
            const int fd = ::open(known.real.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == known.dev &&
                st.st_ino == known.ino) {
                if (st.st_mtime != known.mtime) {
                    known.mtime = st.st_mtime;
                    known.lastModified = HttpDate(st.st_mtime);
                    resolved->Keep(req.path, known);
                }
                return serve(fd, st, known.lastModified);
            }
            if (fd >= 0) ::close(fd);
            resolved->Forget(req.path);
        }
        std::vector<std::string> parts;
        if (root.empty() || !SplitRequestPath(req.path, &parts)) {
            rep.status = 403;
            return rep;
        }
        fs::path path = root;
        for (const std::string& part : parts) {
            fs::path next;
            if (!index->Find(path, part, &next)) {
                rep.status = 404;
                return rep;
            }
            path = next;
        }
        // A link may name anything: the file's real place must be inside.
        std::error_code e2;
        const fs::path real = fs::canonical(path, e2);
        const std::string rootText = root.string() + "/";
        if (e2 || real.string().compare(0, rootText.size(), rootText) != 0) {
            rep.status = 403;
            return rep;
        }
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            rep.status = 404;
            return rep;
        }
        std::string asked = root.string();
        for (const std::string& part : parts) asked += "/" + part;
        if (real.string() != asked) {
            // Reached by a name in another case or through a link: looked up
            // every time, so that a file later made with the very name, or a
            // link made to point elsewhere, is what the next request gets.
            return serve(fd, st, HttpDate(st.st_mtime));
        }
        ResolvedPaths::Entry found;
        found.real = real.string();
        found.dev = st.st_dev;
        found.ino = st.st_ino;
        found.mtime = st.st_mtime;
        found.lastModified = HttpDate(st.st_mtime);
        resolved->Keep(req.path, found);
        return serve(fd, st, found.lastModified);
    };
}

Server::Server(const Options& options) : m_options(options)
{
    std::error_code ec;
    if (!fs::is_directory(options.folder, ec)) throw std::runtime_error("not a folder: " + options.folder);
    const bool tls = !options.certificateFile.empty() || !options.privateKeyFile.empty();
    if (tls && (options.certificateFile.empty() || options.privateKeyFile.empty()))
        throw std::runtime_error("HTTPS needs both a certificate and its private key");
    vortana::http::HttpServerOptions o;
    o.bindAddress = options.bindAddress;
    o.port = options.port;
    o.maxConnections = options.maxConnections;
    o.acceptQueue = options.maxConnections;
    o.maxPerPeer = options.maxPerPeer;
    // One I/O thread per processor, each on its own acceptor of the port.
    o.ioThreads = options.ioThreads ? options.ioThreads
                                    : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 64);
    // Its answers are files opened from disk and a cipher of a few bytes.
    o.answerOnIoThread = true;
    o.maxBodyBytes = 0;  // requests carry no body
    o.idleTimeout = options.idleTimeout;
    o.requestTimeout = options.requestTimeout;
    o.log = options.log;
    if (tls) {
        o.certificateFile = options.certificateFile;
        o.privateKeyFile = options.privateKeyFile;
        o.handshakeTimeout = options.handshakeTimeout;
    }
    auto handler = MakeHandler(options);
    if (options.requestLog) {
        handler = [handler, log = options.requestLog](const vortana::http::HttpRequest& r) {
            vortana::http::HttpReply rep = handler(r);
            std::string path;
            for (char c : r.path) path += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
            log(r.method + " " + path + " " + std::to_string(rep.status));
            return rep;
        };
    }
    m_http = std::make_unique<vortana::http::HttpServer>(handler, o);
    m_http->KeepRequests(false);
}

Server::~Server() { Stop(); }

int Server::Port() const { return m_http->Port(); }

std::string Server::BaseUrl() const
{
    return std::string(Tls() ? "https://" : "http://") + m_options.bindAddress + ":" + std::to_string(Port());
}

void Server::Stop()
{
    if (m_http) m_http->Stop();
}

}  // namespace projectserver
