// Edge cases and failure paths of the transports: the connection table,
// server texts, missing files, theme numbers and errors, the in-process
// build codes, HTTP statuses and failed extent queries, the request fields
// the peer cannot carry, and socket servers that cut, stall or refuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "ClientTestSupport.h"
#include "ClientTexts.h"
#include "HttpTestServer.h"
#include "PrivateProfile.h"
#include "QzWebMsg.h"
#include "ReplyParsers.h"
#include "ThemeListText.h"

using namespace clitest;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

// Uses the steady clock, so a change of the system time during a test cannot bend the measured
// waits.
double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A socket server answering each message with a script: the bytes to send
// back (possibly none), and whether to close afterwards.
class ScriptedSocketServer {
public:
    // Empty bytes with close false leave the client waiting. With close true the bytes are sent
    // first and the link closed after them.
    struct Answer {
        std::vector<uint8_t> bytes;
        bool close = false;
    };
    using Script = std::function<Answer(const CQzWebMsg&)>;

    // Binds to port 0 on the loopback address, so the system picks a free port and tests do not
    // collide. The socket listens before the constructor returns, so a client may connect at once
    // and wait in the queue.
    explicit ScriptedSocketServer(Script script) : m_script(std::move(script))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 4);
        // getsockname tells which port the system chose; it is kept for Port().
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Started in the body, when all members exist, though the mutex and the message list are
        // declared after the thread. Starting it in the initialiser list would let run() use them
        // before they are built.
        m_thread = std::thread([this] { run(); });
    }
    // Stops the thread before closing the socket it polls. The script may still run until the join
    // returns, so whatever it captures must be declared before the server.
    ~ScriptedSocketServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }
    // Returns a copy under the lock, since the server thread may still be adding messages.
    std::vector<CQzWebMsg> Received()
    {
        std::lock_guard lock(m_mu);
        return m_received;
    }

private:
    // Serves one connection at a time; a second client waits in the listen queue until the first
    // link ends. The polls of 50 ms let the loops notice m_stop without traffic.
    void run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            std::vector<uint8_t> in;
            uint8_t chunk[4096];
            bool open = true;
            while (open && !m_stop) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                // Zero is the peer's close and a negative value an error. Both end this link, and
                // the outer loop goes back to accepting.
                if (n <= 0) break;
                // TCP keeps no message borders: a chunk may hold part of a message or several.
                // Bytes gather here until Read finds a complete message.
                in.insert(in.end(), chunk, chunk + n);
                CQzWebMsg m;
                size_t used = 0;
                // Takes out each complete message of at most 1 MB in order. Any other result
                // leaves the bytes in place and waits for more.
                while (m.Read(in.data(), in.size(), 1 << 20, &used) == CQzWebMsg::ReadResult::Complete) {
                    in.erase(in.begin(), in.begin() + static_cast<long>(used));
                    {
                        // The lock ends before the script runs, so a slow script does not block
                        // Received(). A message is recorded before its answer is sent, so a client
                        // holding the reply can rely on finding its request in the list.
                        std::lock_guard lock(m_mu);
                        m_received.push_back(m);
                    }
                    const Answer a = m_script(m);
                    // MSG_NOSIGNAL turns a write to a closed link into an error return; otherwise
                    // SIGPIPE could end the whole test program.
                    if (!a.bytes.empty()) ::send(fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
                    if (a.close) {
                        // Clears the flag of the middle loop, since the break alone leaves only
                        // the inner one. Messages still in the buffer get no answer.
                        open = false;
                        break;
                    }
                }
            }
            ::close(fd);
        }
    }

    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    // Written by the destructor and read by the server thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_received, which the server thread fills and the tests read.
    std::mutex m_mu;
    std::vector<CQzWebMsg> m_received;
};

// A login answer with one theme record of five lines, so a client that accepts it counts one
// theme.
CQzWebMsg themeListMessage()
{
    CQzWebMsg m;
    m.m_code = QZWEB_THEMELIST;
    m.m_flag = 1;
    m.m_strings = {"orto\nOrtofoto\n1000 2000 1064 2064\n1 24\nx"};
    return m;
}

}  // namespace

TEST_F(ClientTest, ConnectionTableReusesTheFirstFreeSlot)
{
    const long a = PLXcli2_Connect("mario", "segreto", fixture.db.c_str(), 0, 0);
    const long b = PLXcli2_Connect("mario", "segreto", fixture.db.c_str(), 0, 0);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    EXPECT_EQ(PLXcli2_Disconnect(a), 1);
    // A second disconnect of the same index is refused with 0 and does no harm to the other
    // connection.
    EXPECT_EQ(PLXcli2_Disconnect(a), 0);
    EXPECT_EQ(PLXcli2_IsConnected(a), 0);
    const long c = PLXcli2_Connect("mario", "segreto", fixture.db.c_str(), 0, 0);
    EXPECT_EQ(c, 0);
    // The index a is left out because c now holds the same slot 0.
    opened = {b, c};
    // Bad indexes give each export's failure value and touch nothing.
    char buffer[64] = "untouched";
    EXPECT_EQ(PLXcli2_GetError(7, buffer), -1);
    // After a successful connection -1 is an index like any other bad one. Only after a failed
    // connection does it lead to an error text.
    EXPECT_EQ(PLXcli2_GetError(-1, buffer), -1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(PLXcli2_GetThemeNumber(9), 0);
    // The failure value depends on the export: 0 for counts and times, -1 for images and image
    // types, an empty text for names.
    EXPECT_EQ(PLXcli2_GetImageRect(9, 10, 10, 0, 0, 1, 1, nullptr), -1);
    EXPECT_EQ(PLXcli2_QueryLastImage_ImageType(9), -1);
    EXPECT_STREQ(PLXcli2_QueryLastImage_ThemeName(9), "");
    EXPECT_EQ(PLXcli2_GetWaitTime(9), 0);
    // A new connection starts with a wait of 50 and a pixel of 0.00028.
    EXPECT_EQ(PLXcli2_GetWaitTime(b), 50.0);
    EXPECT_EQ(PLXcli2_GetPixelDimension(b), 0.00028);
}

TEST_F(ClientTest, PixelSizeSettings)
{
    const long i = Open(0);
    ASSERT_GE(i, 0);
    VortanaBitmap* bitmap = VortanaBitmapCreate(1000, 10);
    VortanaDC dc{bitmap};
    // 1000 pixels of the platform's default 0.28 mm: whole millimetres
    // over pixels.
    PLXcli2_SetPixelDimension(i, 0.00035);
    // 1000 pixels of 0.28 mm make 280 mm, and 280 / 1000 gives 0.28 mm again, or 0.00028. The
    // 0.00035 set before shows that the call really changed the value.
    EXPECT_EQ(PLXcli2_SetPixelDimensionFromHdc(i, &dc), 1);
    EXPECT_NEAR(PLXcli2_GetPixelDimension(i), 0.00028, 1e-12);
    PLXcli2_SetPixelDimension(i, 0.00035);
    // A context without a bitmap has no metrics: the setting stays.
    VortanaDC empty{nullptr};
    EXPECT_EQ(PLXcli2_SetPixelDimensionFromHdc(i, &empty), 0);
    EXPECT_DOUBLE_EQ(PLXcli2_GetPixelDimension(i), 0.00035);
    EXPECT_EQ(PLXcli2_SetPixelDimensionDefault(i), 1);
    EXPECT_DOUBLE_EQ(PLXcli2_GetPixelDimension(i), 0.00028);
    // The setter has no range check: a negative size is accepted and read back as it is.
    EXPECT_EQ(PLXcli2_SetPixelDimension(i, -3), 1);
    EXPECT_DOUBLE_EQ(PLXcli2_GetPixelDimension(i), -3);
    // The context only points to the bitmap, so the bitmap is freed after the last call that uses
    // the context.
    VortanaBitmapFree(bitmap);
    // The full-log switch reaches the server connection in-process only.
    PLXcli2_SetFullLogMode(i, 0);
    EXPECT_EQ(PLXcli2_GetFullLogMode(i), 0);
    PLXcli2_SetFullLogMode(i, 1);
    EXPECT_EQ(PLXcli2_GetFullLogMode(i), 1);
    const long h = Open(1);
    ASSERT_GE(h, 0);
    // Over HTTP the switch answers 0 and the mode read back stays 0.
    EXPECT_EQ(PLXcli2_SetFullLogMode(h, 1), 0);
    EXPECT_EQ(PLXcli2_GetFullLogMode(h), 0);
}

TEST_F(ClientTest, ServerTextsAndMissingFiles)
{
    // The part after "#" is not part of the path.
    const std::string withHash = fixture.db + "#qualcosa";
    const long i = PLXcli2_Connect("mario", "segreto", withHash.c_str(), 0, 0);
    ASSERT_GE(i, 0);
    opened.push_back(i);
    EXPECT_EQ(PLXcli2_GetThemeNumber(i), 2);
    // A missing ".plx" database with the HTTP flag 0 opens no socket.
    bool boxShown = false;
    plxcli::SetMessageBoxHook([&](const char*, unsigned, int answer) {
        boxShown = true;
        return answer;
    });
    // The port passed below belongs to a live server, so a client that fell back to the socket
    // would raise this count. The upper-case extension shows that case does not matter.
    const auto before = server->SocketMessages();
    EXPECT_EQ(PLXcli2_Connect("mario", "segreto", (fixture.root / "manca.PLX").c_str(), server->SocketPort(), 0), -1);
    EXPECT_EQ(server->SocketMessages(), before);
    EXPECT_FALSE(boxShown);
    // A refused socket connection asks whether to try again; "no" fails.
    std::vector<std::string> boxes;
    int attempts = 0;
    plxcli::SetMessageBoxHook([&](const char* text, unsigned, int) {
        boxes.push_back(text);
        // 6 and 7 are the Windows values for Yes and No. The first box gives attempts = 1 and
        // answers 6, the second gives 2 and answers 7, so exactly two boxes are expected.
        return ++attempts < 2 ? 6 : 7;  // yes once, then no
    });
    // Nothing listens on this port, so the connection is refused at once and no timeout is
    // involved.
    const int port = vortana::test::UnusedLoopbackPort();
    EXPECT_EQ(PLXcli2_Connect("mario", "segreto", "127.0.0.1", port, 0), -1);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Errore nella connessione al Server\nProvo ancora?");
}

TEST_F(ClientTest, ThemeAndImageErrors)
{
    const long i = Open(0);
    ASSERT_GE(i, 0);
    char buffer[512];
    // Two themes have the numbers 0 and 1, so 2 is the first number past the end.
    EXPECT_EQ(PLXcli2_GetThemeName(i, 2, buffer), 0);
    EXPECT_EQ(ErrorOf(i), "Numero del tema non corretto");
    EXPECT_EQ(PLXcli2_GetThemeName(i, -1, buffer), 0);
    // GetError on a valid index answers 0.
    EXPECT_EQ(PLXcli2_GetError(i, buffer), 0);
    EXPECT_EQ(PLXcli2_GetActiveTheme(i, buffer), -1);
    EXPECT_EQ(ErrorOf(i), "Nessun tema selezionato come tema attivo");
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    EXPECT_EQ(ErrorOf(i), "Nessun tema selezionato come tema attivo");
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "orto"), 1);
    // With a file path a failure is 0, while the same kind of request without a path gives a
    // negative code. Callers must test the two forms differently.
    EXPECT_EQ(PLXcli2_GetImageRect(i, 0, 10, 1000, 2000, 1010, 2010, "/nowhere/x.png"), 0);
    EXPECT_EQ(ErrorOf(i), "Dimensioni della porzione di immagine non specificate");
    // A scale of 0 is refused as well, although the text speaks of a negative one.
    EXPECT_EQ(PLXcli2_GetImagePos(i, 10, 10, 1000, 2000, 0, nullptr), 0);
    EXPECT_EQ(ErrorOf(i), "Impossibile usare un fattore di scala negativo");
    // In-process build codes become the texts 26115-26119.
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1010, 2010, 1000, 2000, nullptr), -1);
    EXPECT_EQ(ErrorOf(i), "Dimensione dell'immagine richiesta non corretta...");
    // 100000 x 100000 is ten thousand million pixels; the request is refused by its size with -3.
    EXPECT_EQ(PLXcli2_GetImageRect(i, 100000, 100000, 1000, 2000, 1010, 2010, nullptr), -3);
    EXPECT_EQ(ErrorOf(i), "La richiesta comporta l'elaborazione di una quantita' di pixel troppo grande...");
    // Activating the forbidden theme works; the refusal comes with the image request, as -4
    // without a file and as 0 with one.
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "vietato"), 1);
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, nullptr), -4);
    EXPECT_EQ(ErrorOf(i), "Permessi insufficienti per la consultazione del tema...");
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, "/tmp/x.png"), 0);
    // A closed connection: 26105.
    EXPECT_EQ(PLXcli2_Disconnect(i), 1);
    opened.clear();
    const long j = Open(1);
    ASSERT_GE(j, 0);
    ASSERT_EQ(PLXcli2_SetActiveTheme(j, "orto"), 1);
    // The theme list was fetched while the server ran, so the connection stays valid and only the
    // next request meets the stopped server.
    server->Stop();
    EXPECT_EQ(PLXcli2_GetImageRect(j, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    EXPECT_EQ(ErrorOf(j), "Errore nella connessione HTTP");
}

TEST_F(ClientTest, HttpStatusesEmptyBodiesAndExtentFailures)
{
    // Both counters are atomic because the HTTP server's handler uses them while the test reads
    // them.
    std::atomic<int> emptyFirst{1};
    std::atomic<int> extentQueries{0};
    HttpTestServer http([&](const HttpRequest& r) {
        HttpReply rep;
        // rfind with position 0 is a test for the prefix: "0," asks for the theme list and "3,"
        // for the extent.
        if (r.query.rfind("0,", 0) == 0) {
            // Eleven lines: two records, the eleventh dropped; the first
            // fetch comes back empty and is made once more.
            if (emptyFirst.exchange(0)) return rep;
            // A record has five lines: the name at i = 0, 5 and 10, the "1 24" line at 3 and 8.
            // Eleven lines make two records, and the lone name at i = 10 starts a third that is
            // not counted.
            for (int i = 0; i < 11; ++i) rep.body += i % 5 == 0 ? "orto\n" : i % 5 == 3 ? "1 24\n" : "1000 2000 1064 2064\n";
            return rep;
        }
        if (r.query.rfind("3,", 0) == 0) {
            ++extentQueries;
            rep.body = "0\n";
            return rep;
        }
        // Whatever is neither a list nor an extent query, such as an image request, gets status
        // 500.
        rep.status = 500;
        rep.body = "boom";
        return rep;
    });
    const long i = PLXcli2_Connect("mario", "segreto", "127.0.0.1", http.Port(), 1);
    ASSERT_GE(i, 0);
    opened.push_back(i);
    EXPECT_EQ(PLXcli2_GetThemeNumber(i), 2);
    // One empty reply and one repeat make two requests.
    EXPECT_EQ(http.Requests().size(), 2u);
    // The part after "?" is accepted although the list names only "orto".
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "orto?DX=1"), 1);
    // A failed extent query answers 0, keeps the caller's values and
    // caches nothing: the next call asks again.
    double e[4] = {-1, -2, -3, -4};
    // The four starting values all differ from what a reply could plausibly set, so an unwanted
    // write would show.
    EXPECT_EQ(PLXcli2_GetActiveThemeExtent(i, 0, 0, &e[0], &e[1], &e[2], &e[3], nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(e[0], -1);
    EXPECT_EQ(e[3], -4);
    EXPECT_EQ(ErrorOf(i), "Il tema richiesto non esiste sul server...");
    EXPECT_EQ(PLXcli2_GetActiveThemeExtent(i, 0, 0, &e[0], &e[1], &e[2], &e[3], nullptr, nullptr, nullptr), 0);
    // Two calls, two queries: the failure was not remembered as an answer.
    EXPECT_EQ(extentQueries.load(), 2);
    EXPECT_EQ(PLXcli2_GetImageAll(i, 10, 10, nullptr), 0);
    // A non-200 status is a failure naming the status.
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    EXPECT_EQ(ErrorOf(i), "Errore nella connessione HTTP (stato HTTP 500)");

    // A server answering 404 to the list: no connection.
    HttpTestServer missing([](const HttpRequest&) {
        HttpReply rep;
        rep.status = 404;
        return rep;
    });
    EXPECT_EQ(PLXcli2_Connect("mario", "segreto", "127.0.0.1", missing.Port(), 1), -1);
    // A host text that is not a host name.
    EXPECT_EQ(PLXcli2_Connect("mario", "segreto", "127.0.0.1/x?y", missing.Port(), 1), -1);
    // The one request is that of the 404 reply: that status is not retried, and the malformed host
    // text sends nothing.
    EXPECT_EQ(missing.Requests().size(), 1u);
}

TEST_F(ClientTest, HttpRepliesAreBoundedByWhatTheCallCanUseAndThemeListsMustBeText)
{
    // What the server answers to the theme list ("0,"), the extent ("3,")
    // and the picture ("1,") queries; the test changes it between calls.
    std::mutex mu;
    HttpReply list, extent, picture;
    auto endless = [] {
        HttpReply r;
        // Without a Content-Length the client cannot refuse the reply from its header and has to
        // count the bytes as they arrive.
        r.sendContentLength = false;
        r.generatedBytes = HttpReply::kEndless;
        return r;
    };
    auto body = [](std::string b) {
        HttpReply r;
        r.body = std::move(b);
        return r;
    };
    // One valid record of 51 bytes in five lines. The cases below are built by repeating or
    // spoiling it.
    const std::string good = "orto\nOrto\n1000 2000 1064 2064\n1 24 0 0 0\nEPSG:3003\n";
    list = body(good);
    extent = endless();
    picture = endless();
    HttpTestServer http([&](const HttpRequest& r) {
        std::lock_guard lock(mu);
        // The reply is copied into the return value before the lock is released, so a later change
        // cannot touch a reply being sent.
        return r.query.rfind("0,", 0) == 0 ? list : r.query.rfind("3,", 0) == 0 ? extent : picture;
    });
    auto set = [&](HttpReply& which, HttpReply r) {
        std::lock_guard lock(mu);
        which = std::move(r);
    };
    const long i = PLXcli2_Connect("mario", "segreto", "127.0.0.1", http.Port(), 1);
    ASSERT_GE(i, 0);
    opened.push_back(i);
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "orto?DX=1"), 1);
    // An extent is four numbers: an endless reply ends at 64 KB.
    auto t0 = std::chrono::steady_clock::now();
    double e[4] = {0, 0, 0, 0};
    EXPECT_EQ(PLXcli2_GetActiveThemeExtent(i, 0, 0, &e[0], &e[1], &e[2], &e[3], nullptr, nullptr, nullptr), 0);
    EXPECT_LT(secondsSince(t0), 20.0);
    EXPECT_EQ(ErrorOf(i), "Errore nella connessione HTTP (Error in HTTP connection: 12030 (Reply longer than 65536 "
                          "bytes))");
    // A picture of 10 x 10 pixels: eight bytes a pixel and a megabyte.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    EXPECT_LT(secondsSince(t0), 20.0);
    // 10 x 10 x 8 = 800 bytes plus 1048576 gives a bound of 1049376.
    EXPECT_EQ(ErrorOf(i), "Errore nella connessione HTTP (Error in HTTP connection: 12030 (Reply longer than " +
                              std::to_string(800 + (1 << 20)) + " bytes))");
    EXPECT_EQ(plxcli::PictureBound(10, 10), 800 + (1 << 20));
    // A negative size adds nothing, so the fixed megabyte remains and the bound cannot turn
    // negative.
    EXPECT_EQ(plxcli::PictureBound(-5, 10), 1 << 20);

    // Theme lists: random bytes, a NUL in a record, an HTML page, an endless
    // and an over-long body are no connection; a good list then connects.
    std::mt19937 rng(135);
    std::string random(100 * 1024, '\0');
    for (char& c : random) c = static_cast<char>(rng() & 0xFF);
    std::string nul = good + good;
    // Index 51 + 2 is the third letter of the second record's name. The first record stays intact,
    // which shows that one bad record refuses the whole list.
    nul[good.size() + 2] = '\0';
    HttpReply huge;
    // 16777216 bytes are still allowed, so this is the smallest length that must fail.
    huge.generatedBytes = (int64_t(16) << 20) + 1;
    // The failed connection is freed, but why it failed stays readable
    // through the index the call answered.
    const std::string notAList = std::string("Errore nella connessione HTTP (") + plxcli::kTextNoThemeList + ")";
    const std::string tooLong =
        "Errore nella connessione HTTP (Error in HTTP connection: 12030 (Reply longer than 16777216 bytes))";
    struct Bad {
        const char* what;
        HttpReply reply;
        std::string error;
    };
    // The HTML page has six lines, enough to fill a record, so counting lines alone would let it
    // through.
    const std::vector<Bad> bad = {
        {"random bytes", body(random), notAList},
        {"a NUL", body(nul), notAList},
        {"an HTML page", body("<html>\n<body>\nnon\ndisponibile\n</body>\n</html>\n"), notAList},
        {"endless", endless(), tooLong},
        {"16 MB and one byte", huge, tooLong},
    };
    for (const auto& [what, reply, error] : bad) {
        set(list, reply);
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(PLXcli2_Connect("mario", "segreto", "127.0.0.1", http.Port(), 1), -1) << what;
        EXPECT_LT(secondsSince(t0), 20.0) << what;
        // The failed call answered -1, and that same value is the index that leads to its error
        // text.
        EXPECT_EQ(ErrorOf(-1), error) << what;
        char whole[1024] = "";
        // Here GetError(-1) answers 0, as for a valid index, because a failure text is waiting.
        EXPECT_EQ(PLXcli2_GetError(-1, whole), 0) << what;
        EXPECT_EQ(std::string(whole), error) << what;
    }
    // The text belongs to the thread that connected: another sees a bad index.
    std::thread([] {
        char other[64] = "untouched";
        EXPECT_EQ(PLXcli2_GetError(-1, other), -1);
        EXPECT_STREQ(other, "untouched");
    }).join();
    // Cut to the caller's buffer like any error text.
    char small[8] = "";
    EXPECT_EQ(PLXcli2_GetErrorSized(-1, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), tooLong.substr(0, 7));
    // The check itself is called on the same two bodies, so it must agree with what the
    // connections showed.
    EXPECT_TRUE(IsThemeListText(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
    EXPECT_FALSE(IsThemeListText(reinterpret_cast<const uint8_t*>(nul.data()), nul.size()));
    set(list, body(good + good));
    const long j = PLXcli2_Connect("mario", "segreto", "127.0.0.1", http.Port(), 1);
    ASSERT_GE(j, 0);
    opened.push_back(j);
    // A connection made forgets the last failure's text.
    char after[64] = "untouched";
    // The successful connection cleared the text, so -1 is a bad index again and the buffer stays
    // as it was.
    EXPECT_EQ(PLXcli2_GetError(-1, after), -1);
    EXPECT_STREQ(after, "untouched");
    EXPECT_EQ(PLXcli2_GetThemeNumber(j), 2);
    // The bound is a setting.
    EXPECT_EQ(plxcli::ThemeListBound(), int64_t(16) << 20);
    ASSERT_TRUE(vortana::ProfileWriteString(plxcli::ThemeListBoundFile().c_str(), "Limits", "MaxThemeListMB", "17"));
    // The new value counts at once, without a restart: 17 MB are 17825792 bytes.
    EXPECT_EQ(plxcli::ThemeListBound(), int64_t(17) << 20);
    std::string big;
    while (big.size() <= (size_t(16) << 20)) big += good;
    set(list, body(big));
    // The list is just over 16 MB: 328966 records of 51 bytes make 16777266 bytes. It passes only
    // because the bound is now 17 MB.
    const long k = PLXcli2_Connect("mario", "segreto", "127.0.0.1", http.Port(), 1);
    // Removed before the ASSERT: a failed connection would otherwise leave the test with the
    // raised bound still set for later ones.
    std::filesystem::remove(plxcli::ThemeListBoundFile());
    ASSERT_GE(k, 0);
    opened.push_back(k);
    EXPECT_EQ(PLXcli2_GetThemeNumber(k), static_cast<long>(big.size() / good.size()));
    EXPECT_EQ(plxcli::ThemeListBound(), int64_t(16) << 20);
}

TEST_F(ClientTest, QueryFieldsAreEncodedAndCommasRefused)
{
    std::vector<std::string> queries;
    std::mutex mu;
    HttpTestServer http([&](const HttpRequest& r) {
        {
            // The handler does not check the user or password; it only records the query and sends
            // a good list.
            std::lock_guard lock(mu);
            queries.push_back(r.query);
        }
        HttpReply rep;
        rep.body = "orto\nd\n1000 2000 1064 2064\n1 24\nx\n";
        return rep;
    });
    // Reserved bytes of user and password travel percent-encoded.
    const long i = PLXcli2_Connect("ma rio&x=1", "se#gr%e?to", "127.0.0.1", http.Port(), 1);
    ASSERT_GE(i, 0);
    opened.push_back(i);
    ASSERT_EQ(queries.size(), 1u);
    // The fields are separated by plain commas, so the bytes that mean something in a URL are
    // escaped: space as %20, & as %26, = as %3D, # as %23, % as %25 and ? as %3F.
    EXPECT_EQ(queries[0], "0,ma%20rio%26x%3D1,se%23gr%25e%3Fto");
    // A comma would split the field on the server: nothing is sent.
    EXPECT_EQ(PLXcli2_Connect("ma,rio", "segreto", "127.0.0.1", http.Port(), 1), -1);
    EXPECT_EQ(PLXcli2_Connect("mario", "seg,reto", "127.0.0.1", http.Port(), 1), -1);
    // Setting such a theme succeeds; the comma is refused only when a request is built from it.
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "orto?GCP=1,2"), 1);
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    EXPECT_EQ(ErrorOf(i), plxcli::kTextCommaInField);
    double e[4];
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "orto?DX=1,5"), 1);
    EXPECT_EQ(PLXcli2_GetActiveThemeExtent(i, 0, 0, &e[0], &e[1], &e[2], &e[3], nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ErrorOf(i), plxcli::kTextCommaInField);
    // Still the single query of the first connection: none of the four refused calls reached the
    // server.
    EXPECT_EQ(queries.size(), 1u);
}

TEST_F(ClientTest, SocketReplyCutMidwayAndThePasswordNeverShown)
{
    std::vector<std::string> shown;
    plxcli::SetShowTextObserver([&](long, const std::string& t) { shown.push_back(t); });
    plxserver::ServerOptions o;
    o.database = fixture.db;
    o.httpPort = -1;
    o.socketMode = plxserver::ServerOptions::SocketMode::CutReplies;
    plxserver::ExchangeServer cutting(o);
    ASSERT_TRUE(cutting.Start());
    const long i = PLXcli2_Connect("mario", "segreto", "127.0.0.1", cutting.SocketPort(), 0);
    ASSERT_GE(i, 0);
    opened.push_back(i);
    // The login reply arrived whole, so the connection begins in a good state and only the later
    // reply is cut.
    EXPECT_EQ(PLXcli2_GetThemeNumber(i), 2);
    // The theme activation's reply is cut: the link closes.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PLXcli2_SetActiveTheme(i, "orto"), 0);
    // The default wait is 50 seconds, so ending within 10 shows that the closed link ended the
    // wait, although the error text speaks of the timeout.
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_EQ(ErrorOf(i), "Il server non ha inviato l'immagine entro i limiti del timeout");
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], "Il Server ha chuso la connessione");
    EXPECT_EQ(shown.back(), "Connessione in chiusura");
    EXPECT_EQ(PLXcli2_IsConnected(i), 0);
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    // Once the link is broken, a new request fails with its own text instead of the timeout's.
    EXPECT_EQ(ErrorOf(i), "Connessione con il server non iniziata oppure chiusa in maniera anomala");
    // Searches each text shown since before the login, the message that carries the password.
    for (const std::string& t : shown) EXPECT_EQ(t.find("segreto"), std::string::npos) << t;
}

TEST_F(ClientTest, SilentSocketServerTimesOutAndWaitZeroReturnsAtOnce)
{
    plxserver::ServerOptions o;
    o.database = fixture.db;
    o.httpPort = -1;
    o.socketMode = plxserver::ServerOptions::SocketMode::Silent;
    plxserver::ExchangeServer silent(o);
    ASSERT_TRUE(silent.Start());
    const long i = PLXcli2_Connect("mario", "segreto", "127.0.0.1", silent.SocketPort(), 0);
    ASSERT_GE(i, 0);
    opened.push_back(i);
    // Even the silent server answers the login; it is the later requests that get no reply.
    ASSERT_EQ(PLXcli2_GetThemeNumber(i), 2);
    PLXcli2_SetWaitTime(i, 0.5);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PLXcli2_SetActiveTheme(i, "orto"), 0);
    // The lower limit shows that the full wait was spent and that the failure was no early error.
    EXPECT_GE(secondsSince(start), 0.5);
    EXPECT_EQ(ErrorOf(i), "Il server non ha inviato l'immagine entro i limiti del timeout");
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    // A wait of 0 sends and returns at once.
    PLXcli2_SetWaitTime(i, 0);
    start = std::chrono::steady_clock::now();
    // The answer 1 here means only that the request was sent; no picture has arrived.
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1020, 2020, "/tmp/never.png"), 1);
    EXPECT_LT(secondsSince(start), 0.4);
    // The host reporting "quitting" ends a wait with 2.
    PLXcli2_SetWaitTime(i, 5);
    // A pump returning false stands for a host that is closing. With a wait of 5 seconds, ending
    // within 1 shows that the pump ended it.
    plxcli::SetHostEventPump([] { return false; });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1030, 2030, "/tmp/never.png"), 2);
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST_F(ClientTest, SocketErrorFlagAndScriptedReplies)
{
    // The stand-in answers a forbidden theme with flag 999 and text2.
    const long i = Open(2);
    ASSERT_GE(i, 0);
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "vietato"), 1);
    // Over the socket the refusal is -1, where the in-process connection gives -4; the text is the
    // same. With a file path it is 0, and no file is left behind.
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    EXPECT_EQ(ErrorOf(i), "Permessi insufficienti per la consultazione del tema...");
    const fs::path file = fixture.root / "no.png";
    EXPECT_EQ(PLXcli2_GetImageRect(i, 10, 10, 1000, 2000, 1010, 2010, file.c_str()), 0);
    EXPECT_FALSE(fs::exists(file));

    // A scripted server: an extent reply whose text2 is not "1" leaves the
    // extent untouched (and answers 0); unknown codes and garbage are no crash.
    std::atomic<int> mode{0};
    ScriptedSocketServer scripted([&](const CQzWebMsg& m) {
        ScriptedSocketServer::Answer a;
        if (m.m_code == QZWEB_LOGIN) {
            // The theme list and a message with the unknown code 77 go out in one send, so the
            // client has to split them and get past the second.
            a.bytes = themeListMessage().Bytes();
            CQzWebMsg unknown;
            unknown.m_code = 77;
            const auto b = unknown.Bytes();
            a.bytes.insert(a.bytes.end(), b.begin(), b.end());
        } else if (m.m_code == QZWEB_SETACTIVETHEME) {
            CQzWebMsg r;
            r.m_code = QZWEB_SETACTIVETHEME;
            a.bytes = r.Bytes();
        } else if (m.m_code == QZWEB_GETTHEMEEXTENT) {
            CQzWebMsg r;
            r.m_code = QZWEB_GETTHEMEEXTENT;
            r.m_text2 = mode == 0 ? "0" : "1";
            // The numbers are filled in for the failing reply too, so the first extent call shows
            // that they are ignored unless text2 is "1".
            r.m_d[0] = 5, r.m_d[1] = 6, r.m_d[2] = 7, r.m_d[3] = 8;
            a.bytes = r.Bytes();
        } else if (m.m_code == QZWEB_GETIMAGERECT) {
            // Garbage: a text claiming far more than any message may hold.
            a.bytes = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
        }
        return a;
    });
    const long j = PLXcli2_Connect("mario", "segreto", "127.0.0.1", scripted.Port(), 0);
    ASSERT_GE(j, 0);
    opened.push_back(j);
    ASSERT_EQ(PLXcli2_GetThemeNumber(j), 1);
    ASSERT_EQ(PLXcli2_SetActiveTheme(j, "orto?DY=1"), 1);
    PLXcli2_SetWaitTime(j, 5);
    double e[4] = {-1, -1, -1, -1};
    EXPECT_EQ(PLXcli2_GetActiveThemeExtent(j, 0, 0, &e[0], &e[1], &e[2], &e[3], nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(e[0], -1);
    // The same request now gets "1", so the earlier failure must not have been kept as the answer.
    mode = 1;
    EXPECT_EQ(PLXcli2_GetActiveThemeExtent(j, 0, 0, &e[0], &e[1], &e[2], &e[3], nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(e[0], 5);
    EXPECT_EQ(e[3], 8);
    // A successful extent reply also fills the block behind the QueryLastImage exports.
    EXPECT_EQ(PLXcli2_QueryLastImage_Xmin(j), 5);
    std::vector<std::string> shown;
    plxcli::SetShowTextObserver([&](long, const std::string& t) { shown.push_back(t); });
    // The script answers this request with the garbage bytes. The client gives up the link, shows
    // the two closing texts and is no longer connected.
    EXPECT_EQ(PLXcli2_GetImageRect(j, 10, 10, 1000, 2000, 1010, 2010, nullptr), -1);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Il Server ha chuso la connessione");
    EXPECT_EQ(PLXcli2_IsConnected(j), 0);

    // What the client sent, as the server read it: the opening and the
    // login carrying the password, then each request with its word.
    const auto received = scripted.Received();
    // The messages come in the order sent, so the fixed indexes below hold: opening, login, theme,
    // first extent.
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received[0].m_code, 0u);
    EXPECT_EQ(received[0].m_text, "mario: Inizio della connessione");
    EXPECT_EQ(received[1].m_code, 10u);
    EXPECT_EQ(received[1].m_text, "mario: mario");
    ASSERT_EQ(received[1].m_strings.size(), 1u);
    // The password travels in the strings, apart from m_text, which holds only user names.
    EXPECT_EQ(received[1].m_strings[0], "segreto");
    EXPECT_EQ(received[2].m_text, "mario: SetActiveTheme");
    EXPECT_EQ(received[2].m_strings, std::vector<std::string>{"orto?DY=1"});
    EXPECT_EQ(received[3].m_text, "mario: GetThemeExtent");
    // The extent request names no theme; the theme went to the server earlier with SetActiveTheme.
    EXPECT_TRUE(received[3].m_strings.empty());
}

TEST_F(ClientTest, SocketMessagesPastTheBoundBreakTheLink)
{
    std::vector<std::string> shown;
    plxcli::SetShowTextObserver([&](long, const std::string& t) { shown.push_back(t); });
    const long i = Open(2);
    ASSERT_GE(i, 0);
    ASSERT_EQ(PLXcli2_SetActiveTheme(i, "orto"), 1);
    // The same link first carries a picture under the default bound, so the failure below comes
    // from the new bound alone.
    ASSERT_GE(PLXcli2_GetImageRect(i, 64, 64, 1000, 2000, 1064, 2064, nullptr), 0);
    // A picture reply larger than the bound is a failed read.
    plxcli::SetMaxMessageBytes(300);
    EXPECT_EQ(PLXcli2_GetImageRect(i, 60, 60, 1000, 2000, 1060, 2060, nullptr), -1);
    // 0 brings back the default of 64 MB. It is reset right after the call, because the bound is
    // not tied to a connection and an ASSERT further down could leave the test early.
    plxcli::SetMaxMessageBytes(0);
    EXPECT_EQ(plxcli::MaxMessageBytes(), size_t(64) << 20);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], "Il Server ha chuso la connessione");
    EXPECT_EQ(shown.back(), "Connessione in chiusura");
    EXPECT_EQ(PLXcli2_IsConnected(i), 0);
}

TEST_F(ClientTest, SocketEndOfLink)
{
    // Declared before the server, whose thread sets it and may run until the server is destroyed.
    std::atomic<bool> ended{false};
    ScriptedSocketServer scripted([&](const CQzWebMsg& m) {
        ScriptedSocketServer::Answer a;
        // Only the login gets an answer. The closing message gets none, and Disconnect must still
        // succeed.
        if (m.m_code == QZWEB_LOGIN) a.bytes = themeListMessage().Bytes();
        if (m.m_endFlag) ended = true;
        return a;
    });
    const long j = PLXcli2_Connect("mario", "segreto", "127.0.0.1", scripted.Port(), 0);
    ASSERT_GE(j, 0);
    EXPECT_EQ(PLXcli2_IsConnected(j), 1);
    // The test closes the connection itself, so the index was not added to the list for TearDown.
    EXPECT_EQ(PLXcli2_Disconnect(j), 1);
    const auto received = scripted.Received();
    ASSERT_FALSE(received.empty());
    // The last message carries the end flag, so the server can tell an orderly end from a broken
    // link.
    EXPECT_EQ(received.back().m_endFlag, 1);
    EXPECT_EQ(received.back().m_text, "mario: Termine della connessione");
    EXPECT_TRUE(ended.load());
}
