// Soak run of our servers (not part of CI): 32 clients for 60 s against each
// of the exchange server's HTTP and socket transports and the web GIS
// stand-in, all on 127.0.0.1 in this process. Prints per server the
// requests per second, the errors, and the process's memory, threads and
// address space before (after a 2 s warm-up) and after; then checks that
// each still answers.
//   bench_server_soak [--seconds N] [--clients N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "PLXsvr2.h"
#include "PlxExchangeServer.h"
#include "QzWebMsg.h"
#include "Qzimage.h"
#include "ServerSupport.h"
#include "ThemeBuilder.h"
#include "ShapeWriterFast.h"
#include "WebGisServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// --- process figures ------------------------------------------------------------------------

struct Figures {
    // Sizes are in kB, as /proc/self/status gives them. A figure whose line is not found stays 0.
    long rssKb = 0, vmKb = 0, threads = 0;
};

// The servers and the clients run in one process, so these figures cover both. They are taken
// between runs, when the client threads have been joined and no longer count.
Figures figures()
{
    Figures f;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 can only match at the start of the line. stol then skips the
        // blanks and stops at the unit, so "VmRSS:    5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::stol(line.substr(6));
        if (line.rfind("VmSize:", 0) == 0) f.vmKb = std::stol(line.substr(7));
        if (line.rfind("Threads:", 0) == 0) f.threads = std::stol(line.substr(8));
    }
    return f;
}

// --- raw clients ----------------------------------------------------------------------------

int connectTo(int port) { return vortana::test::ConnectLoopback(port); }

// Waits up to ms milliseconds and appends one chunk of at most 64 KB to what is already in `in`. A
// timeout, an error and a connection closed by the peer all give false. A reply may come in
// several chunks, so the callers loop until theirs is whole.
bool recvSome(int fd, std::string& in, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char b[65536];
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return false;
    in.append(b, static_cast<size_t>(n));
    return true;
}

// One keep-alive HTTP exchange; false on any failure or a status other than 200.
bool httpExchange(int& fd, int port, const std::string& target)
{
    // The caller keeps fd between calls, and -1 means no connection, so a connection dropped by
    // one exchange is made anew by the next.
    if (fd < 0) fd = connectTo(port);
    if (fd < 0) return false;
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE and end the whole
    // process, servers included.
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
    std::string in;
    for (;;) {
        // The reply is whole when the header, its 4 bytes of blank line and the announced body are
        // in. With the header ending at 120 and a length of 30, that is 154 bytes.
        const size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t cl = in.find("Content-Length: ");
            // A length found past the header belongs to the body and does not count. Without a
            // length the end of the reply can't be told on a connection that stays open, so it is
            // a failure.
            if (cl == std::string::npos || cl > end) return false;
            const size_t n = std::stoul(in.substr(cl + 16));
            if (in.size() >= end + 4 + n) {
                // Status 200 alone is not success: a reply carrying transport type 999 counts as
                // an error, like flag 999 on the socket side.
                const bool ok = in.rfind("HTTP/1.1 200", 0) == 0 && in.find("PLXtransport-type: 999") == std::string::npos;
                if (in.find("Connection: close") != std::string::npos) {
                    ::close(fd);
                    // The server has announced that it closes, so the next call must connect again
                    // instead of writing to this socket.
                    fd = -1;
                }
                return ok;
            }
        }
        if (!recvSome(fd, in, 10000)) {
            ::close(fd);
            // A reply cut short takes its connection with it. If the socket were kept, the late
            // rest of this reply would be read as the start of the next one.
            fd = -1;
            return false;
        }
    }
}

// One logged-in connection: open() once, then picture() as often as wanted. The object owns fd and
// closes it when it goes, so it must not be copied.
struct SocketSession {
    int fd = -1;
    std::string pending;
    bool send(const CQzWebMsg& m)
    {
        const auto b = m.Bytes();
        return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // The replies are small: the whole-buffer reader is enough on this side.
    bool next(CQzWebMsg& out)
    {
        // Bytes already received are tried first, because one recv can bring the end of one
        // message and the start of the next. Waiting for the socket first could stall for 10 s on
        // a message already here.
        for (;;) {
            if (!pending.empty()) {
                size_t used = 0;
                const auto r = out.Read(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(),
                                        size_t(64) << 20, &used);
                if (r == CQzWebMsg::ReadResult::Complete) {
                    // Only the bytes of this message are dropped; what follows stays in pending
                    // for the next call.
                    pending.erase(0, used);
                    return true;
                }
                // More bytes can't mend an invalid message, so reading stops here. A result that
                // is neither complete nor invalid means that more must be received.
                if (r == CQzWebMsg::ReadResult::Invalid) return false;
            }
            if (!recvSome(fd, pending, 10000)) return false;
        }
    }
    // Greeting, login, theme list, choice of theme, reply: the order matters. GetImageRect names
    // no theme, so the theme has to be set here before the first picture() call.
    bool open(int port)
    {
        fd = connectTo(port);
        if (fd < 0) return false;
        CQzWebMsg o;
        o.m_text = "mario: Inizio della connessione";
        CQzWebMsg l;
        l.m_code = QZWEB_LOGIN;
        l.m_text = "mario: mario";
        l.m_strings = {"segreto"};
        CQzWebMsg list, ack;
        CQzWebMsg set;
        set.m_code = QZWEB_SETACTIVETHEME;
        set.m_text = "mario: SetActiveTheme";
        set.m_strings = {"orto"};
        // The chain stops at the first step that fails. The greeting and the login go out
        // together, and the first message back must be the theme list. The content of ack is not
        // looked at, but it must be read, or picture() would take it for its own reply.
        return send(o) && send(l) && next(list) && list.m_code == QZWEB_THEMELIST && send(set) && next(ack);
    }
    bool picture()
    {
        CQzWebMsg ask;
        ask.m_code = QZWEB_GETIMAGERECT;
        ask.m_text = "mario: GetImageRect";
        // The same size, rectangle and last value as in the HTTP client's image target, so both
        // transports do the same work. The rectangle is the lower left 64 x 64 units of the theme,
        // which starts at 1000, 2000.
        ask.m_int1 = 64, ask.m_int2 = 64;
        ask.m_d[0] = 1000, ask.m_d[1] = 2000, ask.m_d[2] = 1064, ask.m_d[3] = 2064, ask.m_d[4] = 0.00028;
        CQzWebMsg reply;
        // A reply that arrives whole but carries flag 999 is still a failure.
        return send(ask) && next(reply) && reply.m_flag != 999;
    }
    ~SocketSession()
    {
        if (fd >= 0) ::close(fd);
    }
};

// --- fixtures -------------------------------------------------------------------------------

void exec(const std::string& db, const std::string& sql)
{
    // Each call opens and closes its own handle, so no connection of the fixtures stays open
    // beside the server's. The string may hold several statements, which is how the whole schema
    // goes in at once. An SQL error ends the program, as no run makes sense without the fixtures.
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    char* error = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sql: %s\n", error ? error : "?");
        std::exit(1);
    }
    sqlite3_close(h);
}

// Gives the first column of the first row, or an empty string when the statement fails or finds no
// row. That column must not be NULL, since a string can't be set from a null pointer.
std::string queryText(const std::string& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // The text belongs to the statement, so it has to be copied into out before this. The
    // statement must go before the handle, or sqlite3_close refuses to close.
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

// A configuration database with the user "mario" and a 256 x 256 theme "orto".
std::string makeDatabase(const fs::path& root)
{
    fs::create_directories(root / "in");
    const std::string db = (root / "config.mdb").string();
    // If the schema can't be read, the script is empty and passes; the first INSERT then fails for
    // want of its table and ends the program.
    std::ifstream schema(PLXSVR2_SCHEMA_PATH);
    std::stringstream ss;
    ss << schema.rdbuf();
    exec(db, ss.str());
    exec(db, "INSERT INTO Parametri VALUES (1, 'never')");
    // The name and password are those the HTTP and socket clients send, and the 3 returns in the
    // PermessiGruppi row below, so they must be changed together.
    exec(db, "INSERT INTO Utenti VALUES (7, 3, 'mario', 'segreto', '')");
    // The hook returns the answer it is handed, so a message box does not wait for a user. It is
    // set before the first library call that might show one.
    plx::SetMessageBoxHook([](const char*, const char*, unsigned, int answer) { return answer; });
    PLXsvr2_NoProgress();
    long user = 0, group = 0;
    char unused[1] = {0};
    const long index = PLXsvr2_Init(db.c_str(), unused, 0, 0, "mario", "segreto", &user, &group);
    const fs::path image = root / "in" / "orto.png";
    const QzimageHandle h = Qzimage_New();
    Qzimage_Create(h, 256, 256, 24);
    // Red follows x and green follows y. Blue has its lowest bit set, so no pixel is pure black:
    // the one at 0, 0 becomes 0, 0, 1.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) Qzimage_SetRGB(h, x, y, x & 255, y & 255, (x ^ y) | 1);
    Qzimage_Save(h, image.c_str(), 3);
    Qzimage_Delete(h);
    // The upper edge is at 2256 and a pixel is 1.0 units, so 256 rows reach down to 2000, the
    // lower edge given to the theme below.
    Qzimage_WriteGeoref(image.c_str(), 1000, 2256, 1.0);
    const std::string store = (root / "store").string();
    PLXsvr2_NewTheme(index, "orto", "Ortofoto", store.c_str(), 1.0, 24, 64, 64, 1000, 2000, 256, 0, 0, 0, 2, 3, 75, 3,
                     95, 0, 5000, "", "");
    PLXsvr2_AddImageToTheme(index, "orto", image.c_str(), 0, 0, 0, 0);
    // Closed before the helpers open the same database file through handles of their own.
    PLXsvr2_Close(index);
    // The id is given out when the theme is created, so it is looked up by name. Were the theme
    // missing, id would be empty and the next INSERT a syntax error, which ends the program: this
    // is what catches a theme that was not made.
    const std::string id = queryText(db, "SELECT IDTema FROM TemiRaster WHERE Nome = 'orto'");
    exec(db, "INSERT INTO PermessiGruppi VALUES (3, " + id + ", 1)");
    return db;
}

// Each shape becomes one feature of a single part, named f0, f1 and so on from 0 in each file. Z
// and M stay empty.
void writeShapes(const fs::path& shp, EnumShapeType type, const std::vector<std::vector<std::pair<double, double>>>& shapes)
{
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD f;
    f.strName = "NAME";
    f.lType = adVarWChar;
    f.lSize = 20;
    fields.Add(f);
    CShapeWriterFast w;
    w.BeginCreate(shp.c_str(), fields, type);
    int i = 0;
    for (const auto& shape : shapes) {
        CUIntArray parts;
        CArray<double> X, Y, Z, M;
        for (auto [x, y] : shape) X.Add(x), Y.Add(y);
        // A part is given by its number of points, so a closed square has the one part 5. Points
        // have no parts.
        if (type != SHP_POINT) parts.Add(static_cast<unsigned>(X.GetSize()));
        CArray<COleVariant> vals;
        vals.Add(COleVariant(("f" + std::to_string(i++)).c_str()));
        w.WriteFeature(parts, X, Y, Z, M, vals);
    }
    // Called once, after the last feature.
    w.EndCreate();
}

// A project of 400 squares, 100 roads and 1,000 towns.
void makeWebGisFolder(const fs::path& dir)
{
    fs::create_directories(dir);
    std::vector<std::vector<std::pair<double, double>>> squares, roads, towns;
    // Squares 4 wide stand 5 apart in 20 rows of 20, which leaves gaps of 1. Number 21 runs from
    // 5, 5 to 9, 9. The rings go clockwise and repeat their first point, as shapefile outer rings
    // do.
    for (int i = 0; i < 400; ++i) {
        const double x = (i % 20) * 5.0, y = (i / 20) * 5.0;
        squares.push_back({{x, y}, {x, y + 4}, {x + 4, y + 4}, {x + 4, y}, {x, y}});
    }
    for (int i = 0; i < 100; ++i) roads.push_back({{0, i}, {50, i + 20.0}, {100, i}});
    // Both remainders repeat after 100 steps, so the towns share 100 places, ten on each: numbers
    // 0, 100 and 200 all lie at 0.5, 0.5.
    for (int i = 0; i < 1000; ++i) towns.push_back({{(i * 37) % 100 + 0.5, (i * 53) % 100 + 0.5}});
    writeShapes(dir / "squares.shp", SHP_POLYGON, squares);
    writeShapes(dir / "roads.shp", SHP_POLYLINE, roads);
    writeShapes(dir / "towns.shp", SHP_POINT, towns);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the server reads it. User, password and project path must match the web client's
    // targets.
    std::ofstream(dir / "webgis.txt") << "user|anna|pw\n"
                                         "project|demo/italy|Soak|png\n"
                                         "theme|squares|Squares|squares.shp|3|1|0,160,0\n"
                                         "theme|roads|Roads|roads.shp|1|1|0,0,200\n"
                                         "theme|towns|Towns|towns.shp|7|1|200,0,0\n";
}

// The figures "before" are taken after a short run of the same clients, so
// that the workers and allocator arenas every server starts once are not
// counted as growth.
constexpr double kWarmUp = 2.0;

// --- the run --------------------------------------------------------------------------------

struct Result {
    // requests holds the successful ones only; failures are counted in errors.
    long requests = 0, errors = 0;
    double seconds = 0;
};

// clients threads, each running `client` until the time is up; client
// answers requests done and errors.
Result soak(int clients, double seconds, const std::function<void(std::atomic<bool>&, long&, long&)>& client)
{
    // The one flag all clients share. They look at it between requests, so one already under way
    // is finished.
    std::atomic<bool> stop{false};
    // Each client writes only its own slot and the sums are made after the joins, so the counters
    // need no lock. The vectors must keep their size while the threads hold references into them.
    std::vector<long> done(static_cast<size_t>(clients)), failed(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] { client(stop, done[static_cast<size_t>(i)], failed[static_cast<size_t>(i)]); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    Result r;
    // Measured after the joins, because requests finished after the stop are counted too. If the
    // last reply takes 1.5 s longer than a 60 s run, the rate is over 61.5 s.
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (int i = 0; i < clients; ++i) r.requests += done[static_cast<size_t>(i)], r.errors += failed[static_cast<size_t>(i)];
    return r;
}

void report(const char* name, const Result& r, const Figures& before, const Figures& after, bool answersAfter)
{
    std::printf("%-22s %9.1f requests/s  %7ld requests  %5ld errors  RSS %6.1f -> %6.1f MB  "
                "address space %7.1f -> %7.1f MB  threads %3ld -> %3ld  %s\n",
                name, r.requests / r.seconds, r.requests, r.errors, before.rssKb / 1024.0, after.rssKb / 1024.0,
                before.vmKb / 1024.0, after.vmKb / 1024.0, before.threads, after.threads,
                answersAfter ? "answers afterwards" : "NO ANSWER AFTERWARDS");
    // Output to a file or pipe is buffered, so without this a finished server's line could be lost
    // if a later run crashed.
    std::fflush(stdout);
}

}  // namespace

// Each server lives in its own block and is destroyed before the next one starts, so its threads
// and sockets are not in the next one's figures.
int main(int argc, char** argv)
{
    double seconds = 60;
    int clients = 32;
    // Options are read in pairs. An unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--clients")) clients = std::atoi(argv[i + 1]);
    }
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("server-soak-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const std::string db = makeDatabase(root / "plx");
    makeWebGisFolder(root / "webgis");
    std::printf("%d clients, %.0f s per server\n", clients, seconds);

    {
        plxserver::ServerOptions o;
        o.database = db;
        // Refusals are not logged during the run (a server without the
        // setting logs none anyway).
        [](auto& options) {
            // The test works because this is a generic lambda: for an options type without log the
            // branch is dropped, where in plain code it would not compile.
            if constexpr (requires { options.log; }) options.log = [](const std::string&) {};
        }(o);
        plxserver::ExchangeServer server(o);
        if (!server.Start()) {
            std::fprintf(stderr, "%s\n", server.Error().c_str());
            return 1;
        }
        const int port = server.HttpPort();
        const std::string image = "/ppp.htm?1,orto,64,64,1000,2000,1064,2064,mario,segreto,0.00028";
        // Each client keeps one connection for its run and sends the short target on every fourth
        // request, the image on the other three. Capturing by reference is fine because soak()
        // joins its threads before it returns.
        auto httpClient = [&](std::atomic<bool>& stop, long& done, long& failed) {
            int fd = -1;
            for (long i = 0; !stop; ++i) {
                const bool ok = httpExchange(fd, port, i % 4 == 0 ? "/ppp.htm?0,mario,segreto" : image);
                ok ? ++done : ++failed;
            }
            if (fd >= 0) ::close(fd);
        };
        soak(clients, kWarmUp, httpClient);
        // Taken after the warm-up, whose result is dropped.
        Figures before = figures();
        Result r = soak(clients, seconds, httpClient);
        int fd = -1;
        const bool after = httpExchange(fd, port, "/ppp.htm?0,mario,segreto");
        if (fd >= 0) ::close(fd);
        report("exchange server HTTP", r, before, figures(), after);

        // The same server goes on, now through its socket port. The figures before are taken
        // afresh after a socket warm-up, so growth from the HTTP run is not charged to this one.
        const int socketPort = server.SocketPort();
        auto socketClient = [&](std::atomic<bool>& stop, long& done, long& failed) {
            while (!stop) {
                // A session of a few pictures, then a new one.
                SocketSession s;
                if (!s.open(socketPort)) {
                    ++failed;
                    continue;
                }
                // Opening counts as one request, so a full session with no failures adds 9.
                ++done;
                for (int i = 0; i < 8 && !stop; ++i) s.picture() ? ++done : ++failed;
            }
        };
        soak(clients, kWarmUp, socketClient);
        before = figures();
        r = soak(clients, seconds, socketClient);
        SocketSession check;
        report("exchange server socket", r, before, figures(), check.open(socketPort) && check.picture());
    }
    {
        vortana::webgis::WebGisServer server((root / "webgis").string());
        if (!server.Ok()) {
            std::fprintf(stderr, "%s\n", server.Error().c_str());
            return 1;
        }
        const int port = server.Port();
        auto webClient = [&](std::atomic<bool>& stop, long& done, long& failed) {
            int fd = -1;
            for (long i = 0; !stop; ++i) {
                // Moves the window along the map: 0, 7, 14 up to 84, then 1. It stays below 90, so
                // the 10 wide window ends before 100, inside the data.
                const double x = (i * 7) % 90;
                const std::string target =
                    i % 3 == 0 ? "/demo/italy?cmd=iden&idex=" + std::to_string(x + 2) + "&idey=2&dx=400&xmin=0&xmax=100&user=anna&pwd=pw"
                               : "/demo/italy?cmd=draw&dx=400&dy=300&xmin=" + std::to_string(x) +
                                     "&ymin=0&xmax=" + std::to_string(x + 10) + "&ymax=10&user=anna&pwd=pw";
                httpExchange(fd, port, target) ? ++done : ++failed;
            }
            if (fd >= 0) ::close(fd);
        };
        soak(clients, kWarmUp, webClient);
        const Figures before = figures();
        const Result r = soak(clients, seconds, webClient);
        int fd = -1;
        // A command the run itself does not use, on a new connection.
        const bool after = httpExchange(fd, port, "/demo/italy?cmd=extn&user=anna&pwd=pw");
        if (fd >= 0) ::close(fd);
        report("web GIS stand-in", r, before, figures(), after);
    }
    // Both servers are gone by now, so nothing still uses the files.
    fs::remove_all(root);
    return 0;
}
