// Load run of the project server (the program, on the event-driven HTTP
// core) beside Debian's nginx serving the same folder, both as separate
// processes on 127.0.0.1, in the same run (a timed program, not part of CI):
//   1. keep-alive clients asking for small files: requests per second, the
//      99th percentile of the answer time, errors, the server's memory;
//   2. the same while 1,000 connections stay idle and 200 more drip a
//      request head a byte at a time;
//   3. a big file asked for by 30 clients that never read: the server's
//      memory while they hang.
// Prints one table row per figure with the ratio ours / nginx. The
// keep-alive load runs in rounds, ours and nginx in turn, and its figures
// are the medians of the rounds, so that both sides see the same machine.
//   bench_http_serve [--seconds N] [--clients N] [--rounds N] [--program PATH] [--nginx PATH]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the project server and nginx as child processes over one temporary folder, puts the same
// loads on both and prints their figures side by side. Client threads and held connections in this
// process make the load, while memory is read from /proc. main builds the folder, starts both
// servers and waits until they accept before it measures. freePort binds to port 0 so that the
// kernel picks a number, then closes the socket so that the server can bind it.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Turns off Nagle's delay, so small writes such as the single dripped bytes leave at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One reply on a keep-alive connection: the status, -1 on failure.
int readReply(int fd, std::string& buf)
{
    // Nothing of value is lost here: a client sends its next request only after the whole previous
    // reply has arrived.
    buf.clear();
    char b[65536];
    // The ten seconds cover the whole reply, not each wait for data.
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const size_t end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t cl = buf.find("Content-Length: ");
            if (cl == std::string::npos) cl = buf.find("content-length: ");
            // A match past the end of the head would lie in the body and is ignored. A reply
            // without this header never counts as complete and ends in -1.
            if (cl != std::string::npos && cl < end) {
                // Both spellings are 16 characters long with the colon and blank, so one offset
                // reaches the number.
                const size_t n = std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
                // Complete once head, blank line and body are in: a head ending at 150 with 8,192
                // body bytes needs 8,346. Offset 9 skips "HTTP/1.1 " to the status.
                if (buf.size() >= end + 4 + n) return std::atoi(buf.c_str() + 9);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The test for time left must come first, since poll takes a negative timeout as wait
        // without end.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) return -1;
        buf.append(b, static_cast<size_t>(n));
    }
}

long rssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The value is in kB; stol skips the blanks before the number and stops at the unit. A process
    // that has gone gives 0.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The memory of a process and its children (nginx's workers).
long treeRssKb(pid_t pid)
{
    long total = rssKb(pid);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The process name stands in parentheses and may itself hold blanks or a closing one, so
        // parsing starts after the last: in "12 (a) b) S 7" it finds state S and parent 7.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        // Counts direct children only, which covers nginx's workers under their master. Pages
        // shared between processes are counted once for each.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
            total += rssKb(static_cast<pid_t>(std::stol(name)));
    }
    return total;
}

struct Server {
    std::string name;
    pid_t pid = -1;
    int port = 0;
};

// Returns as soon as the child exists, so a program that cannot be run shows up only when
// waitListening gives up. args[0] must be a path, because execv does not search PATH.
pid_t spawn(const std::vector<std::string>& args)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Server output is discarded to keep it out of the printed table.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which stay alive until execv replaces the
        // process; execv needs the null pointer after the last one.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Tries 200 times with 25 ms between attempts, about five seconds in all.
bool waitListening(int port)
{
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

struct Load {
    double perSecond = 0, p99ms = 0;
    long errors = 0;
};

// Each client is one thread with one connection and one request under way, so a slower answer
// directly lowers the rate. Only replies with status 200 enter the rate and the times.
Load keepAliveLoad(int port, int clients, int seconds, int files)
{
    std::atomic<long> done{0}, errors{0};
    // One list per client lets the threads append without a lock; the outer vector keeps its size
    // while they run.
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // Seeded with the client's number, so both servers are asked for the same sequence of
            // files.
            std::mt19937 random(static_cast<unsigned>(c));
            std::string buf;
            int fd = connectTo(port);
            while (Clock::now() < until) {
                if (fd < 0) fd = connectTo(port);
                const std::string req = "GET /tiles/f" + std::to_string(random() % static_cast<unsigned>(files)) +
                                        ".bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                const auto t0 = Clock::now();
                if (fd < 0 || ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()) ||
                    readReply(fd, buf) != 200) {
                    ++errors;
                    if (fd >= 0) ::close(fd);
                    // A failed connection may still hold part of a reply, so it is given up and
                    // the next turn opens a new one.
                    fd = -1;
                    continue;
                }
                times[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                ++done;
            }
            if (fd >= 0) ::close(fd);
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    Load l;
    l.perSecond = static_cast<double>(done) / seconds;
    // With 1,000 sorted times this picks index 990, which leaves nine longer ones above it.
    l.p99ms = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    l.errors = errors;
    return l;
}

// The median of each figure over the rounds; errors are summed.
Load median(std::vector<Load> rounds)
{
    Load m;
    // Takes a pointer to a Load member and sorts that figure alone, so the rate and the p99 may
    // come from different rounds.
    auto mid = [&](auto field) {
        std::vector<double> v;
        for (const Load& l : rounds) v.push_back(l.*field);
        std::sort(v.begin(), v.end());
        // Three rounds give index 1, the middle; four give index 2, the upper of the two middle
        // ones. At least one round is required, which main ensures.
        return v[v.size() / 2];
    };
    m.perSecond = mid(&Load::perSecond);
    m.p99ms = mid(&Load::p99ms);
    for (const Load& l : rounds) m.errors += l.errors;
    return m;
}

// Connections that send nothing, and others that drip a request head a byte
// every 200 ms, held while `during` runs.
template <typename F>
auto underHostileClients(int port, F during)
{
    std::vector<int> idle, drip;
    // A connection that fails is kept as -1 and skipped later. Holding all 1,200 takes an
    // open-file limit above that number.
    for (int i = 0; i < 1000; ++i) idle.push_back(connectTo(port));
    for (int i = 0; i < 200; ++i) drip.push_back(connectTo(port));
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        // The blank line that would end the head is never sent, so the server has to go on
        // waiting. At 451 bytes and 200 ms a byte, the dripping can last about 90 seconds.
        const std::string head = "GET /Models.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(400, 'x');
        for (size_t k = 0; k < head.size() && !stop; ++k) {
            for (int fd : drip)
                if (fd >= 0) ::send(fd, &head[k], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    auto result = during();
    // The dripper sees this after its current sleep at the latest. It is joined before the sockets
    // are closed, so it cannot write to a closed descriptor.
    stop = true;
    dripper.join();
    for (int fd : idle)
        if (fd >= 0) ::close(fd);
    for (int fd : drip)
        if (fd >= 0) ::close(fd);
    return result;
}

long bigFileRss(const Server& s)
{
    std::vector<int> stalled;
    for (int i = 0; i < 30; ++i) {
        const int fd = connectTo(s.port);
        // A small receive buffer fills quickly, so the server's sends stall early and what it
        // holds back shows in its own memory.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const std::string req = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Measured after three seconds of sending and while the connections are still open, since
    // closing them would let the server free its buffers.
    const long rss = treeRssKb(s.pid);
    for (int fd : stalled) ::close(fd);
    return rss;
}

void row(const char* what, double ours, double theirs, const char* unit)
{
    // The ratio prints as 0.00 when nginx's figure is 0, as with errors, where no ratio exists.
    std::printf("| %-46s | %12.1f | %12.1f | %6.2f | %s\n", what, ours, theirs, theirs > 0 ? ours / theirs : 0.0, unit);
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 10, clients = 64, rounds = 3;
    std::string program = VORTANA_PROJECTSERVER_PROGRAM, nginx = "/usr/sbin/nginx";
    // Options come in pairs of name and value; a last name without a value is ignored, and an
    // unknown name is skipped with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--clients") clients = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--program") program = argv[i + 1];
        else if (a == "--nginx") nginx = argv[i + 1];
    }
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path dir = fs::temp_directory_path() / ("bench-http-" + std::to_string(::getpid()));
    fs::create_directories(dir / "site" / "tiles");
    // The folder: Models.txt, 2,000 tiles of 8 KB, one 1 GiB file (sparse).
    std::ofstream(dir / "site" / "Models.txt") << "[MODELS]\r\nCount=0\r\n";
    // About 16 MB in total, small enough for the page cache, so the load exercises the servers
    // more than the disk.
    const int files = 2000;
    const std::string tile(8192, 't');
    for (int i = 0; i < files; ++i)
        std::ofstream(dir / "site" / "tiles" / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << tile;
    {
        const int fd = ::open((dir / "site" / "big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        // Sets the length to 1 GiB without writing data; reads of the file return zeros.
        if (fd < 0 || ::ftruncate(fd, 1ll << 30) != 0) return 1;
        ::close(fd);
    }

    Server ours{"ours", -1, freePort()};
    ours.pid = spawn({program, (dir / "site").string(), "--port", std::to_string(ours.port)});
    Server theirs{"nginx", -1, freePort()};
    fs::create_directories(dir / "nginx");
    // With "daemon off" the nginx master stays the spawned process, so its pid serves for memory,
    // signals and waiting. 4,096 worker connections leave room for the 1,200 held ones, and the
    // raised keepalive_requests avoids closes that would count as errors. The temporary paths keep
    // nginx inside this run's folder.
    std::ofstream(dir / "nginx" / "nginx.conf")
        << "daemon off;\nmaster_process on;\nworker_processes auto;\npid " << (dir / "nginx" / "nginx.pid").string()
        << ";\nerror_log " << (dir / "nginx" / "error.log").string()
        << ";\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  sendfile on;\n"
        << "  client_body_temp_path " << (dir / "nginx").string() << ";\n  proxy_temp_path " << (dir / "nginx").string()
        << ";\n  fastcgi_temp_path " << (dir / "nginx").string() << ";\n  uwsgi_temp_path " << (dir / "nginx").string()
        << ";\n  scgi_temp_path " << (dir / "nginx").string() << ";\n  keepalive_requests 100000;\n"
        << "  server {\n    listen 127.0.0.1:" << theirs.port << ";\n    root " << (dir / "site").string()
        << ";\n  }\n}\n";
    theirs.pid = spawn({nginx, "-p", (dir / "nginx").string(), "-c", (dir / "nginx" / "nginx.conf").string()});
    if (!waitListening(ours.port) || !waitListening(theirs.port)) {
        std::fprintf(stderr, "bench_http_serve: a server did not start (%s, %s)\n", program.c_str(), nginx.c_str());
        return 1;
    }
    // Half a second for both servers to finish starting before their memory at rest is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("| %-46s | %12s | %12s | %6s |\n", "figure", "ours", "nginx", "ratio");
    const long idleOurs = treeRssKb(ours.pid), idleTheirs = treeRssKb(theirs.pid);
    row("memory at rest (kB)", idleOurs, idleTheirs, "kB");
    std::vector<Load> oursRounds, theirsRounds;
    for (int r = 0; r < rounds; ++r) {
        // Who goes first alternates too.
        if (r % 2 == 0) {
            oursRounds.push_back(keepAliveLoad(ours.port, clients, seconds, files));
            theirsRounds.push_back(keepAliveLoad(theirs.port, clients, seconds, files));
        } else {
            theirsRounds.push_back(keepAliveLoad(theirs.port, clients, seconds, files));
            oursRounds.push_back(keepAliveLoad(ours.port, clients, seconds, files));
        }
    }
    const Load a = median(oursRounds), b = median(theirsRounds);
    // Read after the last round, so it shows what each server keeps once the load has ended.
    const long loadedOurs = treeRssKb(ours.pid), loadedTheirs = treeRssKb(theirs.pid);
    row("keep-alive 8 KB files: requests/s", a.perSecond, b.perSecond, "req/s");
    row("keep-alive 8 KB files: p99 (ms)", a.p99ms, b.p99ms, "ms");
    row("keep-alive 8 KB files: errors", static_cast<double>(a.errors), static_cast<double>(b.errors), "");
    row("memory after the load (kB)", loadedOurs, loadedTheirs, "kB");
    // Eight ordinary clients suffice here, because the question is how far the held connections
    // slow them. Each server gets a single run of this, not a median.
    const Load c = underHostileClients(ours.port, [&] { return keepAliveLoad(ours.port, 8, seconds, files); });
    const Load d = underHostileClients(theirs.port, [&] { return keepAliveLoad(theirs.port, 8, seconds, files); });
    row("8 clients beside 1,000 idle + 200 dripping: req/s", c.perSecond, d.perSecond, "req/s");
    row("8 clients beside 1,000 idle + 200 dripping: p99", c.p99ms, d.p99ms, "ms");
    row("8 clients beside 1,000 idle + 200 dripping: errors", static_cast<double>(c.errors),
        static_cast<double>(d.errors), "");
    // C++ leaves open which of the two calls runs first; neither depends on the other.
    row("1 GiB file to 30 clients that do not read (kB)", bigFileRss(ours), bigFileRss(theirs), "kB");

    ::kill(ours.pid, SIGTERM);
    ::kill(theirs.pid, SIGQUIT);
    ::waitpid(ours.pid, nullptr, 0);
    ::waitpid(theirs.pid, nullptr, 0);
    // Both children have ended by now, as waitpid returned for each, so the folder with their
    // files is no longer in use.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
