// The exchange server under hostile clients, on 127.0.0.1: malformed HTTP
// requests and socket messages are refused and the next client is served;
// half-open socket connections time out; thousands of socket sessions leave
// threads and address space flat; oversized pictures are refused at once
// while normal ones are served; the incremental message reader agrees with
// the whole-buffer one however the bytes arrive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "CollectedLines.h"
#include "LoopbackSocket.h"
#include "ClientTestSupport.h"
#include "ClientTexts.h"
#include "PlxExchangeServer.h"
#include "QzWebMsg.h"

using Clock = std::chrono::steady_clock;

namespace {

int connectTo(int port) { return vortana::test::ConnectLoopback(port); }

// The server may already have closed the connection in these tests. MSG_NOSIGNAL turns that into
// an error return; otherwise SIGPIPE would end the whole test program.
void sendBytes(int fd, const std::vector<uint8_t>& b) { ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
void sendText(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

CQzWebMsg request(uint32_t code, const std::string& text, std::vector<std::string> strings = {})
{
    CQzWebMsg m;
    m.m_code = code;
    m.m_text = text;
    m.m_strings = std::move(strings);
    return m;
}

// The next message from the server; false when the connection closed or
// nothing came in time.
bool readMessage(int fd, CQzWebMsgReader& reader, std::vector<uint8_t>& pending, CQzWebMsg& out,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    // The deadline is fixed once, so bytes that trickle in do not extend the wait.
    const auto until = Clock::now() + limit;
    for (;;) {
        // Bytes left from the last call go first: one recv can bring the end of one message and
        // the start of the next. Feed stops behind a complete message, and the rest stays in
        // pending for the next call, so each connection needs its own reader and pending, kept
        // between calls.
        if (!pending.empty()) {
            size_t used = 0;
            const auto r = reader.Feed(pending.data(), pending.size(), &used, out);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
            if (r == CQzWebMsg::ReadResult::Complete) return true;
            if (r == CQzWebMsg::ReadResult::Invalid) return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        uint8_t b[65536];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) return false;
        // Overwriting loses nothing: this point is reached with pending empty or after NeedMore,
        // when the reader has taken every byte it was given.
        pending.assign(b, b + n);
    }
}

// A socket client of the protocol, speaking over a raw connection.
struct SocketClient {
    int fd = -1;
    CQzWebMsgReader reader{size_t(64) << 20};
    std::vector<uint8_t> pending;
    explicit SocketClient(int port) : fd(connectTo(port)) {}
    ~SocketClient()
    {
        if (fd >= 0) ::close(fd);
    }
    // Open and login; the theme list's strings, or empty when none came.
    bool Login(const std::string& user, const std::string& password, std::vector<std::string>* themes = nullptr,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        // Both messages are sent without a wait in between, and the first message that comes back
        // must be the theme list. On failure *themes is left as it was.
        sendBytes(fd, request(QZWEB_OPEN, user + ": Inizio della connessione").Bytes());
        sendBytes(fd, request(QZWEB_LOGIN, user + ": " + user, {password}).Bytes());
        CQzWebMsg list;
        if (!readMessage(fd, reader, pending, list, limit) || list.m_code != QZWEB_THEMELIST) return false;
        if (themes) *themes = list.m_strings;
        return true;
    }
    bool Ask(const CQzWebMsg& m, CQzWebMsg& reply, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        // One message out, one message in. A reply left unread by an earlier call would be taken
        // for the answer to this one.
        sendBytes(fd, m.Bytes());
        return readMessage(fd, reader, pending, reply, limit);
    }
    CQzWebMsg Picture(long width, long height)
    {
        CQzWebMsg set = request(QZWEB_SETACTIVETHEME, "u: SetActiveTheme", {"orto"});
        sendBytes(fd, set.Bytes());
        CQzWebMsg ack;
        // The answer to the theme choice is read and dropped here; otherwise Ask below would
        // return it in place of the picture.
        readMessage(fd, reader, pending, ack);
        CQzWebMsg ask = request(QZWEB_GETIMAGERECT, "u: GetImageRect");
        ask.m_int1 = static_cast<uint32_t>(width);
        ask.m_int2 = static_cast<uint32_t>(height);
        // The box is the same 64 by 64 units for every picture size, so only the width and height
        // in pixels vary between calls.
        ask.m_d[0] = 1000, ask.m_d[1] = 2000, ask.m_d[2] = 1064, ask.m_d[3] = 2064, ask.m_d[4] = 0.00028;
        CQzWebMsg reply;
        // A value that is neither the 3 of a served picture nor the 999 of a refusal, so a missing
        // reply fails whichever of the two a test expects.
        if (!Ask(ask, reply)) reply.m_flag = 12345;
        return reply;
    }
    void End()
    {
        // The end of a session has the same code as its opening; m_endFlag tells them apart. The
        // reply is awaited for at most 2 s and its absence is not an error here.
        CQzWebMsg end = request(QZWEB_OPEN, "u: Termine della connessione");
        end.m_endFlag = 1;
        CQzWebMsg reply;
        Ask(end, reply, std::chrono::milliseconds(2000));
    }
    bool ClosedByServer(std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        pollfd p{fd, POLLIN, 0};
        // A close makes the socket readable, and recv then returns 0, or -1 after a reset. Data
        // sent by the server before the close gives a positive count and so false, as does a
        // connection still silent at the limit.
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char b[256];
        return ::recv(fd, b, sizeof b, 0) <= 0;
    }
};

// Sends the raw text unchanged, so that malformed and cut-off requests can be tried, and returns
// whatever came before the reply was whole, the server closed or the time ran out. That may be an
// empty string.
std::string httpGet(int port, const std::string& raw, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    const int fd = connectTo(port);
    sendText(fd, raw);
    std::string in;
    const auto until = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char b[65536];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        in.append(b, static_cast<size_t>(n));
        // The reply is whole when the blank line, its 4 bytes and the announced body are in. With
        // the blank line at offset 100 and Content-Length 20, that is at 124 bytes. The 16 skips
        // the text "Content-Length: ", and stoul stops at the line's end.
        const size_t end = in.find("\r\n\r\n");
        const size_t cl = in.find("Content-Length: ");
        if (end != std::string::npos && cl != std::string::npos && in.size() >= end + 4 + std::stoul(in.substr(cl + 16)))
            break;
    }
    ::close(fd);
    return in;
}

// The number behind a key such as "VmSize:" in this process's status, or -1 when no line starts
// with it. stol skips the blanks before the number and stops at the unit behind it. The server
// runs inside the test process, so its threads and memory are counted here.
long procStatus(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

using Lines = vortana::test::CollectedLines;

// Each test gets a new fixture and an empty log. The server is a local of the test body, so it is
// destroyed before the fixture and the log it was given.
class PlxServerTest : public ::testing::Test {
protected:
    void SetUp() override { fixture = clitest::MakeFixture(); }
    std::unique_ptr<plxserver::ExchangeServer> Start(plxserver::ServerOptions o)
    {
        // The database always comes from the fixture, whatever the caller set; a log is supplied
        // only where the caller gave none.
        o.database = fixture.db;
        if (!o.log) o.log = log.sink();
        auto s = std::make_unique<plxserver::ExchangeServer>(o);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(s->Start()) << s->Error();
        return s;
    }
    clitest::Fixture fixture;
    Lines log;
};

// The start of a message up to its text: two zero bytes for the end flag, then 0xFF, which says
// that a 16-bit length follows, low byte first. 0xFFFD becomes FD FF.
std::vector<uint8_t> withCount(uint16_t textLength, const std::string& after)
{
    std::vector<uint8_t> b = {0, 0, 0xFF};
    b.push_back(static_cast<uint8_t>(textLength & 0xFF));
    b.push_back(static_cast<uint8_t>(textLength >> 8));
    b.insert(b.end(), after.begin(), after.end());
    return b;
}

}  // namespace

TEST_F(PlxServerTest, MalformedRequestsAreRefusedAndTheNextClientIsServed)
{
    plxserver::ServerOptions o;
    // 65536 bytes. The text length 0xFFFD used below is 65533, which alone would fit, but with the
    // 5 bytes before the text it makes 65538 and passes the bound.
    o.maxMessageBytes = 1 << 16;
    auto server = Start(o);
    // HTTP: the probe's requests.
    for (const char* raw : {"GET /ppp.htm?0,mario,segreto HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
                            "GET /ppp.htm?0,mario,segreto HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                            "GET /ppp.htm?0,mario,segreto HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
                            "GET /ppp.htm?0 mario HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(raw);
        const std::string reply = httpGet(server->HttpPort(), raw);
        // Either status will do: a length can be refused as malformed or as too large. What counts
        // is that the next request, on a new connection, gets its 200.
        EXPECT_TRUE(reply.rfind("HTTP/1.1 400", 0) == 0 || reply.rfind("HTTP/1.1 413", 0) == 0) << reply;
        const std::string next = httpGet(server->HttpPort(), "GET /ppp.htm?0,mario,segreto HTTP/1.1\r\n\r\n");
        EXPECT_EQ(next.rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_NE(next.find("orto"), std::string::npos);
    }
    // Socket: a text longer than the message bound, a data count past it, a
    // string count past it, more strings than allowed, and plain noise.
    CQzWebMsg many = request(QZWEB_LOGIN, "mario: mario", std::vector<std::string>(65, "x"));
    std::vector<uint8_t> dataPast = request(QZWEB_OPEN, "x").Bytes();
    // Keeps the 60 bytes before the data count: end flag 2, the text "x" with its length byte 2,
    // code 4, flag 4, five doubles 40, two integers 8. FF FF then announces a 32-bit count, low
    // byte first: 00 00 00 10 is 0x10000000.
    dataPast.resize(2 + 2 + 4 + 4 + 40 + 8);
    dataPast.push_back(0xFF), dataPast.push_back(0xFF);
    for (uint8_t b : {0x00, 0x00, 0x00, 0x10}) dataPast.push_back(b);  // 256 MiB of data announced
    std::vector<uint8_t> stringsPast = request(QZWEB_OPEN, "x").Bytes();
    // A message without strings ends in its two-byte string count. That count is replaced by FF FF
    // and the 32-bit 0x7FFFFFFF, with no string behind it.
    stringsPast.resize(stringsPast.size() - 2);
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}) stringsPast.push_back(b);
    const std::vector<std::vector<uint8_t>> bad = {withCount(0xFFFD, ""), dataPast, stringsPast, many.Bytes(),
                                                   std::vector<uint8_t>(70000, 0xFF)};
    // Read after the HTTP part, so that only the socket refusals are measured from here on.
    long refusals = server->Refusals();
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        {
            SocketClient c(server->SocketPort());
            sendBytes(c.fd, bad[i]);
            // The client sends no more and keeps its own end open, so the server has to refuse by
            // what it has read instead of waiting for the announced rest.
            EXPECT_TRUE(c.ClosedByServer());
        }
        // Exactly one more per bad message. The proper login that follows in each round must not
        // add to the count, or the next round would fail here.
        EXPECT_EQ(server->Refusals(), ++refusals);
        SocketClient next(server->SocketPort());
        std::vector<std::string> themes;
        ASSERT_TRUE(next.Login("mario", "segreto", &themes));
        EXPECT_EQ(themes.size(), 2u);
        next.End();
    }
    // One line per refused client, none naming the password.
    EXPECT_EQ(log.size(), 4u + bad.size());
    for (const std::string& l : log.lines) EXPECT_EQ(l.find("segreto"), std::string::npos) << l;
}

TEST_F(PlxServerTest, HalfOpenSocketConnectionsDoNotStopANormalClient)
{
    plxserver::ServerOptions o;
    // Both timeouts are short, so a connection that sent nothing and one that stopped inside a
    // message are both cut off within the waits below.
    o.loginTimeout = std::chrono::milliseconds(1000);
    o.messageTimeout = std::chrono::milliseconds(1000);
    auto server = Start(o);
    std::vector<std::unique_ptr<SocketClient>> half;
    const std::vector<uint8_t> login = request(QZWEB_LOGIN, "mario: mario", {"segreto"}).Bytes();
    for (int i = 0; i < 64; ++i) {
        half.push_back(std::make_unique<SocketClient>(server->SocketPort()));
        ASSERT_GE(half.back()->fd, 0);
        // Half a login, or nothing at all.
        if (i % 2) sendBytes(half.back()->fd, std::vector<uint8_t>(login.begin(), login.begin() + 20));
    }
    // Time for the server to take up the 64 connections, so that the normal client really comes
    // after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    SocketClient normal(server->SocketPort());
    EXPECT_TRUE(normal.Login("mario", "segreto", nullptr, std::chrono::milliseconds(4000)));
    // One second for the half-open connections to run into their timeout, should the client have
    // to wait for them, and one second of slack. The 4 s given to Login are longer, so a slow
    // login is still measured.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.0 + 1.0);
    for (auto& c : half) EXPECT_TRUE(c->ClosedByServer());
    // Each logged once: 64 refusals, none twice.
    EXPECT_EQ(server->Refusals(), 64);
    EXPECT_EQ(log.size(), 60u);  // the log's own bound per minute
    // A logged-in session that goes quiet in the middle of a message is cut off too.
    const auto t1 = Clock::now();
    // The same bytes as a login, but cut after 10. The session is past its login, so here it is
    // messageTimeout that must end it: 1 s, checked with a bound of 2 s.
    sendBytes(normal.fd, std::vector<uint8_t>(login.begin(), login.begin() + 10));
    EXPECT_TRUE(normal.ClosedByServer(std::chrono::milliseconds(3000)));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t1).count(), 2.0);
}

TEST_F(PlxServerTest, HalfOpenHttpConnectionsDoNotStopANormalClient)
{
    plxserver::ServerOptions o;
    o.httpIdleTimeout = std::chrono::milliseconds(1000);
    auto server = Start(o);
    std::vector<int> half;
    for (int i = 0; i < 64; ++i) {
        half.push_back(connectTo(server->HttpPort()));
        // The text stops inside a header line, without the blank line that ends a request, so the
        // server cannot answer and has to wait for more.
        sendText(half.back(), "GET /ppp.htm?0,mario,segreto HTTP/1.1\r\nHost: 127.0");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    const std::string reply = httpGet(server->HttpPort(), "GET /ppp.htm?0,mario,segreto HTTP/1.1\r\n\r\n",
                                      std::chrono::milliseconds(4000));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 1.0 + 1.0);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("orto"), std::string::npos);
    // Plain descriptors, without a SocketClient to close them.
    for (int fd : half) ::close(fd);
}

TEST_F(PlxServerTest, FiveThousandSocketSessionsLeaveThreadsAndAddressSpaceFlat)
{
    auto server = Start({});
    // One whole session on a connection of its own: open, login, end. The connection closes when c
    // goes out of scope, also after a failed login.
    auto session = [&] {
        SocketClient c(server->SocketPort());
        if (!c.Login("mario", "segreto")) return false;
        c.End();
        return true;
    };
    // A warm-up, so that threads and memory the server takes once and then keeps are already in
    // the first measurement.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(session());
    const long threads0 = procStatus("Threads:"), vm0 = procStatus("VmSize:");
    const long workers0 = static_cast<long>(server->SocketWorkers());
    int failed = 0;
    // Failures are counted and checked once after the loop, so one lost session neither ends the
    // run nor prints thousands of messages.
    for (int i = 0; i < 5000; ++i) failed += !session();
    EXPECT_EQ(failed, 0);
    const long threads1 = procStatus("Threads:"), vm1 = procStatus("VmSize:");
    const long workers1 = static_cast<long>(server->SocketWorkers());
    // Sessions one after the other need a worker or two (the next may come
    // before the last one's worker is free); a worker more may be started
    // under load, never one per session.
    EXPECT_LE(workers1 - workers0, 4);
    // The process may have gained only as many threads as the pool itself reports.
    EXPECT_LE(threads1, threads0 + (workers1 - workers0));
    // kB: what the pool's new workers may take (an 8 MiB stack and a 64 MiB
    // allocator arena each) and a little more; one thread per session would
    // be 40 GB.
    EXPECT_LE(vm1, vm0 + 16 * 1024 + (workers1 - workers0) * 72 * 1024) << vm0 << " -> " << vm1;
    EXPECT_LE(server->SocketWorkers(), 32u);
    // Three messages per session (open, login, end) for the 100 warm-up and the 5000 measured
    // sessions: 15300.
    EXPECT_GE(server->SocketMessages(), 5100 * 3);
}

TEST_F(PlxServerTest, OversizedPicturesAreRefusedAtOnceWhileNormalOnesAreServed)
{
    plxserver::ServerOptions o;
    // The guest may have 10000 pixels, the user 40000. A side of 200 meets the user's bound
    // exactly and is served; 201 gives 40401 and is refused. 60000 x 60000 is 3.6 billion, more
    // than a signed 32-bit integer holds.
    o.maxGuestPicturePixels = 100 * 100;
    o.maxUserPicturePixels = 200 * 200;
    auto server = Start(o);
    SocketClient big(server->SocketPort()), normal(server->SocketPort());
    ASSERT_TRUE(big.Login("mario", "segreto"));
    ASSERT_TRUE(normal.Login("mario", "segreto"));
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    // The thread uses only normal and the test body only big, since a SocketClient has no lock.
    // Until the join below, the checks must be EXPECT: an ASSERT would return with the thread
    // still running, and destroying a running std::thread ends the program.
    std::thread alongside([&] {
        while (!stop)
            if (normal.Picture(64, 64).m_flag == 3) ++served;
    });
    // Far past every bound (the probe's 60000 x 60000), then past the user's.
    for (long side : {60000L, 16000L, 201L}) {
        SCOPED_TRACE(side);
        const auto t0 = Clock::now();
        const CQzWebMsg r = big.Picture(side, side);
        // The time covers the theme choice and the refusal, two round trips. Half a second leaves
        // no room for drawing a picture of the larger sizes first.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 0.5);
        EXPECT_EQ(r.m_flag, 999u);
        EXPECT_EQ(r.m_text2, plxcli::kText26117);
    }
    const CQzWebMsg fine = big.Picture(200, 200);
    EXPECT_EQ(fine.m_flag, 3u);
    EXPECT_EQ(fine.m_int1, 200u);
    // Gives the other client time to complete a picture even if the refusals above went by very
    // quickly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    alongside.join();
    EXPECT_GT(served.load(), 0);
    // One log line for the session's refusals.
    EXPECT_EQ(log.size(), 1u);

    // HTTP, as the guest (an unknown user): its own, smaller bound.
    const std::string guest = httpGet(server->HttpPort(),
                                      "GET /ppp.htm?1,orto,150,150,1000,2000,1064,2064,nessuno,x,0.00028 HTTP/1.1\r\n\r\n");
    // 150 x 150 is 22500 pixels: past the guest's 10000 but within the user's 40000. The same
    // request is therefore refused here and served below, where only the name and password differ.
    EXPECT_NE(guest.find("PLXtransport-type: 999"), std::string::npos) << guest.substr(0, 300);
    const std::string user = httpGet(server->HttpPort(),
                                     "GET /ppp.htm?1,orto,150,150,1000,2000,1064,2064,mario,segreto,0.00028 HTTP/1.1\r\n\r\n");
    EXPECT_NE(user.find("PLXtransport-type: 3"), std::string::npos) << user.substr(0, 300);
    EXPECT_NE(user.find("PLXwidth: 150"), std::string::npos);
}

// --- the incremental reader ------------------------------------------------------------------

TEST(QzWebMsgReaderTest, AgreesWithTheWholeBufferReaderHoweverTheBytesArrive)
{
    // A fixed seed, so a failing round comes back the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::vector<CQzWebMsg> sent;
        std::vector<uint8_t> stream;
        for (int k = 0; k < 3; ++k) {
            CQzWebMsg m;
            m.m_endFlag = static_cast<uint16_t>(rng() & 1);
            // One text in three has 300 to 70299 characters, the others at most 39. Lengths thus
            // fall below 255, above it and at times above 65535, where the length prefix takes
            // other forms. The 70000 data bytes below do the same for the data count.
            m.m_text = std::string(rng() % 3 == 0 ? 300 + rng() % 70000 : rng() % 40, 'a' + static_cast<char>(k));
            m.m_code = rng();
            m.m_flag = rng();
            for (double& d : m.m_d) d = static_cast<double>(rng()) / 7.0;
            m.m_int1 = rng(), m.m_int2 = rng();
            m.m_data.resize(rng() % 3 == 0 ? 70000 : rng() % 10, static_cast<uint8_t>(rng()));
            m.m_text2 = std::string(rng() % 300, 'z');
            m.m_time = 1.5 * round;
            // n is drawn once before the loop, because the body draws from the same generator.
            // Lengths up to 259 go past what a single length byte can hold.
            for (unsigned i = 0, n = rng() % 5; i < n; ++i) m.m_strings.push_back(std::string(rng() % 260, 's'));
            const auto b = m.Bytes();
            // The three messages lie back to back, so a piece can hold the end of one and the
            // beginning of the next.
            stream.insert(stream.end(), b.begin(), b.end());
            sent.push_back(m);
        }
        CQzWebMsgReader reader(size_t(1) << 20);
        std::vector<CQzWebMsg> got;
        for (size_t off = 0; off < stream.size();) {
            // Every fourth round feeds single bytes, which splits each prefix and number at every
            // possible place; the others feed 1 to 5000 bytes.
            const size_t piece = std::min<size_t>(stream.size() - off, round % 4 == 0 ? 1 : 1 + rng() % 5000);
            size_t at = 0;
            while (at < piece) {
                CQzWebMsg m;
                size_t used = 0;
                const auto r = reader.Feed(stream.data() + off + at, piece - at, &used, m);
                ASSERT_NE(r, CQzWebMsg::ReadResult::Invalid);
                at += used;
                // A complete message may leave bytes of the piece, and the loop feeds them again.
                // Any other result means more is needed, and then the whole piece must have been
                // taken, or the caller would have to keep bytes for the reader.
                if (r == CQzWebMsg::ReadResult::Complete) got.push_back(m);
                else ASSERT_EQ(at, piece);
            }
            off += piece;
        }
        ASSERT_EQ(got.size(), sent.size());
        EXPECT_FALSE(reader.InMessage());
        // Compared in serialized form, which covers every field that is sent.
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i].Bytes(), sent[i].Bytes()) << round << " " << i;
    }
}

TEST(QzWebMsgReaderTest, BoundsAreJudgedAsSoonAsTheirPrefixIsIn)
{
    // 1 M empty strings in 4 KiB pieces: every byte once, whatever the count.
    {
        CQzWebMsg m;
        m.m_strings.assign(1000000, std::string());
        const auto bytes = m.Bytes();
        CQzWebMsgReader reader(size_t(4) << 20);
        CQzWebMsg out;
        size_t taken = 0;
        CQzWebMsg::ReadResult r = CQzWebMsg::ReadResult::NeedMore;
        const auto t0 = Clock::now();
        // One Feed per piece is enough here, as there is a single message: each call should take
        // its whole piece, and the sum in taken proves it.
        for (size_t off = 0; off < bytes.size(); off += 4096) {
            size_t used = 0;
            r = reader.Feed(bytes.data() + off, std::min<size_t>(4096, bytes.size() - off), &used, out);
            taken += used;
        }
        EXPECT_EQ(r, CQzWebMsg::ReadResult::Complete);
        EXPECT_EQ(taken, bytes.size());
        EXPECT_EQ(out.m_strings.size(), 1000000u);
        // There are over 240 pieces. A reader that went through the strings again from the first
        // at each piece would do that many times the work, which this bound is meant to show.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2.0);
    }
    // Too many strings: refused at the count, before any string.
    {
        CQzWebMsg m;
        m.m_strings.assign(65, "x");
        const auto bytes = m.Bytes();
        CQzWebMsgReader reader(1 << 20, 64);
        CQzWebMsg out;
        size_t used = 0;
        // Each "x" takes two bytes, its length and the character, so cutting 65 * 2 = 130 bytes
        // ends the input right behind the string count. 65 is one more than the 64 allowed.
        EXPECT_EQ(reader.Feed(bytes.data(), bytes.size() - 65 * 2, &used, out), CQzWebMsg::ReadResult::Invalid);
        EXPECT_STREQ(reader.Failure(), "too many strings in one message");
    }
    // A text length past the bound: refused after its three prefix bytes.
    {
        // An end flag of zero, the 0xFF mark and the length 00 80, low byte first: 0x8000, or
        // 32768, against a bound of 1000.
        const std::vector<uint8_t> head = {0, 0, 0xFF, 0x00, 0x80};
        CQzWebMsgReader reader(1000);
        CQzWebMsg out;
        size_t used = 0;
        EXPECT_EQ(reader.Feed(head.data(), head.size(), &used, out), CQzWebMsg::ReadResult::Invalid);
        // The prefix itself is taken; the refusal needs no byte of the text.
        EXPECT_EQ(used, head.size());
    }
}
