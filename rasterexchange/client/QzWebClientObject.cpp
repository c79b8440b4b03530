/*
 * Keeps a socket link to the server and turns its byte stream into messages. OpenLink connects and
 * logs in, and SendRequest writes a request built in m_msg. Replies are read asynchronously, but
 * no thread is started: handlers run only while a caller is inside PollLink, WaitReply or one of
 * the closing steps. onBytes parses replies into the same m_msg, so a reply overwrites the
 * request, and passes them to OnMessage, which must change m_pending to end a wait. m_storing
 * permits sending and m_loading reading; both fall when the link ends.
 */
#include "QzWebClientObject.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "ClientSupport.h"
#include "ClientTexts.h"

using asio::ip::tcp;

CQzWebClientObject::CQzWebClientObject() = default;

// The derived part is already destroyed here, so a ShowText or OnMessage reached while closing is
// the empty one of this class.
CQzWebClientObject::~CQzWebClientObject()
{
    if (m_socket) EndLink();
    freeSocket();
    // The password of the login is not left behind in freed memory.
    std::fill(m_linkPassword.begin(), m_linkPassword.end(), '\0');
}

void CQzWebClientObject::ShowText(const std::string&) {}
// An override has to lower m_pending once per message. This empty version doesn't, so with it a
// wait ends by time-out or a closed link.
void CQzWebClientObject::OnMessage() {}

bool CQzWebClientObject::OpenLink(const std::string& user, const std::string& password, const std::string& server,
                                  long port)
{
    m_linkUser = user;
    m_linkPassword = password;
    freeSocket();
    for (;;) {
        asio::error_code ec;
        tcp::resolver resolver(m_io);
        const auto endpoints = resolver.resolve(server, std::to_string(port), ec);
        auto socket = std::make_unique<tcp::socket>(m_io);
        if (!ec) {
            // The connection attempt is bounded: an address that never
            // answers counts as a failed connection.
            bool done = false;
            asio::error_code connectError = asio::error::timed_out;
            asio::async_connect(*socket, endpoints, [&](const asio::error_code& e, const tcp::endpoint&) {
                done = true;
                connectError = e;
            });
            m_io.restart();
            // The 15 seconds start after the name lookup, and each further try begins a new
            // period.
            const double start = plxcli::Seconds();
            while (!done && plxcli::Seconds() - start < 15.0) m_io.run_one_for(std::chrono::milliseconds(50));
            // Closing the socket and polling makes the handler run now, while done and
            // connectError, which it holds by reference, still exist. Either way connectError
            // stays an error, so the attempt counts as failed.
            if (!done) {
                socket->close(ec);
                m_io.restart();
                m_io.poll();
            }
            ec = connectError;
        }
        if (!ec) {
            socket->set_option(tcp::no_delay(true), ec);
            m_socket = std::move(socket);
            break;
        }
        if (plxcli::MessageBox(plxcli::kText26125, plxcli::MB_YESNO_, plxcli::IDNO_) != plxcli::IDYES_) return false;
    }
    m_storing = true;
    m_loading = true;
    // Bytes left from an earlier link would otherwise be read as the start of the first reply.
    m_in.clear();
    m_msg.Clear();
    m_msg.m_code = QZWEB_OPEN;
    m_msg.m_text = user + ": " + plxcli::kText26126;
    {
        std::vector<uint8_t> bytes = m_msg.Bytes();
        asio::error_code ec;
        asio::write(*m_socket, asio::buffer(bytes), ec);
    }
    // The protocol carries the password in clear inside the login's
    // strings; it is dropped from the reused message right after the send.
    m_msg.m_strings.push_back(password);
    // The message must not be cleared here, since it already holds the password string.
    const bool sent = SendRequest(user, QZWEB_LOGIN, false);
    for (auto& s : m_msg.m_strings) std::fill(s.begin(), s.end(), '\0');
    m_msg.m_strings.clear();
    return sent || m_socket != nullptr;
}

bool CQzWebClientObject::SendRequest(const std::string& word, uint32_t code, bool clear)
{
    if (!m_storing || !m_socket) return false;
    m_sendTime = plxcli::Seconds();
    // With clear false the fields the caller has prepared are sent along; text and code are
    // replaced in both cases.
    if (clear) m_msg.Clear();
    m_msg.m_text = m_linkUser + ": " + word;
    m_msg.m_code = code;
    std::vector<uint8_t> bytes = m_msg.Bytes();
    asio::error_code ec;
    asio::write(*m_socket, asio::buffer(bytes), ec);
    // The login's password is also in these serialized bytes, so they are zeroed before the buffer
    // is freed.
    std::fill(bytes.begin(), bytes.end(), 0);
    if (ec) {
        m_storing = false;
        ShowText(plxcli::kText26128);
        return false;
    }
    return true;
}

void CQzWebClientObject::armRead()
{
    // One read at a time may be pending, because they all fill the same m_chunk. That makes it
    // fine to call this on each round of a wait.
    if (m_reading || !m_loading || !m_socket) return;
    m_reading = true;
    m_socket->async_read_some(asio::buffer(m_chunk), [this](const asio::error_code& ec, size_t n) {
        m_reading = false;
        // An aborted read means the link is being closed on this side, so it is no failure to
        // report.
        if (ec == asio::error::operation_aborted) return;
        if (ec || n == 0)
            failRead();
        else
            onBytes(n);
    });
}

void CQzWebClientObject::onBytes(size_t n)
{
    m_in.insert(m_in.end(), m_chunk, m_chunk + n);
    // Every whole message buffered is taken before reading further.
    while (m_loading && !m_in.empty()) {
        m_msg.Clear();
        size_t used = 0;
        const auto r = m_msg.Read(m_in.data(), m_in.size(), QzWebMaxMessageBytes(), &used);
        // An incomplete message stays in m_in, and parsing starts again from its first byte when
        // more has arrived.
        if (r == CQzWebMsg::ReadResult::NeedMore) break;
        // After an invalid message there is no telling where the next one begins, so the link is
        // given up.
        if (r == CQzWebMsg::ReadResult::Invalid) {
            m_msg.Clear();
            failRead();
            return;
        }
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
        if (m_msg.m_flag != 1)
            for (const std::string& s : m_msg.m_strings) ShowText(s);
        m_replySeconds = plxcli::Seconds() - m_sendTime;
        m_lastReplyTime = m_msg.m_time;
        if (!m_msg.m_text.empty())
            ShowText(m_msg.m_text2.empty() ? m_msg.m_text : m_msg.m_text + "   (" + m_msg.m_text2 + ")");
        // Copied before OnMessage runs, because the handler may reuse m_msg for something else.
        const bool end = m_msg.m_endFlag != 0;
        OnMessage();
        if (end) {
            m_storing = false;
            m_loading = false;
            freeSocket();
            return;
        }
    }
    armRead();
}

void CQzWebClientObject::failRead()
{
    // m_pending isn't touched here; a running wait notices the cleared m_loading and ends without
    // a reply.
    m_loading = false;
    m_storing = false;
    m_in.clear();
    ShowText(plxcli::kText26128);
    ShowText(plxcli::kText26129);
    freeSocket();
}

void CQzWebClientObject::freeSocket()
{
    // Safe to repeat. Nothing is sent to the server; EndLink is the way to close with a farewell.
    if (!m_socket) return;
    asio::error_code ec;
    m_socket->close(ec);
    // The aborted read's handler runs here, while the socket still exists.
    m_io.restart();
    m_io.poll();
    m_socket.reset();
    m_reading = false;
}

void CQzWebClientObject::PollLink(double seconds)
{
    const double start = plxcli::Seconds();
    const long remembered = m_pending;
    while (m_pending == remembered && plxcli::Seconds() - start < seconds) {
        if (!m_socket || !m_loading) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            break;
        }
        armRead();
        // run_one_for leaves the context stopped once it has no work, and a stopped context runs
        // no handlers, so it is restarted on each round.
        m_io.restart();
        m_io.run_one_for(std::chrono::milliseconds(10));
    }
}

int CQzWebClientObject::WaitReply(const std::string& word, uint32_t code, bool clear, double seconds)
{
    SendRequest(word, code, clear);
    // Without a wait time the request is just sent and the result is 1; m_pending isn't raised,
    // and the reply is taken by a later wait.
    if (!(seconds > 0)) return 1;
    ++m_pending;
    const long remembered = m_pending;
    const double start = plxcli::Seconds();
    // Any change of m_pending ends the wait, so its absolute value doesn't matter: raised from 0
    // to 1, it drops to 0 with the reply. After a time-out it simply stays raised.
    while (m_pending == remembered) {
        if (plxcli::Seconds() - start > seconds) return 0;
        if (!plxcli::PumpHostEvents()) return 2;
        // A link that is closed brings no reply: the wait ends as a time-out
        // at once instead of after the whole wait.
        if (!m_socket || !m_loading) return 0;
        armRead();
        m_io.restart();
        m_io.run_one_for(std::chrono::milliseconds(5));
    }
    return 1;
}

bool CQzWebClientObject::IsLinkAlive()
{
    if (!m_socket) return false;
    const int fd = m_socket->native_handle();
    pollfd p{fd, POLLIN, 0};
    // Nothing to read means the link is up. A readable socket may hold data or a close, which the
    // peek below tells apart.
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    char b;
    // Peeking leaves the byte in place for the next read. A result of 0 is an orderly close by the
    // server; errors other than the four listed, such as EAGAIN, count as alive.
    const ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;
    return !(errno == EINVAL || errno == ENETRESET || errno == ECONNABORTED || errno == ECONNRESET);
}

void CQzWebClientObject::EndLink()
{
    if (!m_socket) return;
    asio::error_code ec;
    if (m_storing) {
        m_msg.m_endFlag = 1;
        m_msg.m_text = m_linkUser + plxcli::kText26127;
        std::vector<uint8_t> bytes = m_msg.Bytes();
        asio::write(*m_socket, asio::buffer(bytes), ec);
    }
    m_storing = false;
    m_loading = false;
    // The pending read is cancelled and its handler run first, so that it can't compete with the
    // direct recv calls below for the same bytes.
    m_socket->cancel(ec);
    m_io.restart();
    m_io.poll();
    m_reading = false;
    m_socket->shutdown(tcp::socket::shutdown_send, ec);
    // Whatever the server still sends is read and dropped, in small blocks,
    // for a bounded time.
    const int fd = m_socket->native_handle();
    const double start = plxcli::Seconds();
    // Closing with unread data can make TCP reset the connection and lose the farewell just sent.
    // Draining stops after 200 ms of silence, on a close or error, or when a round starts after 2
    // seconds.
    while (plxcli::Seconds() - start < 2.0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) break;
        char block[50];
        const ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n <= 0) break;
    }
    freeSocket();
}
