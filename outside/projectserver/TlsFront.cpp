/*
 * Ends TLS in front of a plain server on the loopback address. The constructor loads the
 * certificate and key into one OpenSSL context, then starts a TcpService whose handler runs
 * serve() on a connection. There the handshake comes first, then a connection to the inner port,
 * then a single-threaded relay until a side ends, the idle time-out passes or the service is
 * stopping. Connections share the context, so it has to outlive the service; the SSL object, inner
 * socket and buffer belong to one serve() call.
 */
#include "TlsFront.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace projectserver {

namespace {

// Takes the earliest entry off the calling thread's OpenSSL error queue, so it has to run on the
// thread where the call failed.
std::string SslError()
{
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return buf;
}

void SetReceiveTimeout(int fd, std::chrono::milliseconds t)
{
    // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us. A
    // zero time-out would mean waiting without limit.
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, small relayed pieces could be held back by the kernel to be joined with later
    // ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

TlsFront::TlsFront(const TlsFrontOptions& options) : m_options(options)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw std::runtime_error("TLS: no context: " + SslError());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, options.certificateFile.c_str()) != 1) {
        // The destructor does not run when a constructor throws, so the failing paths here free
        // the context themselves.
        const std::string e = SslError();
        SSL_CTX_free(ctx);
        throw std::runtime_error("TLS: the certificate " + options.certificateFile + " cannot be loaded: " + e);
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, options.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        const std::string e = SslError();
        SSL_CTX_free(ctx);
        throw std::runtime_error("TLS: the private key " + options.privateKeyFile +
                                 " cannot be loaded or does not match the certificate: " + e);
    }
    // Set before the service starts, since its handler makes SSL objects from m_ctx.
    m_ctx = ctx;
    vortana::http::TcpServiceOptions o;
    o.bindAddress = options.bindAddress;
    o.port = options.port;
    o.maxConnections = options.maxConnections;
    o.acceptQueue = options.acceptQueue;
    try {
        m_service = std::make_unique<vortana::http::TcpService>(
            [this](int fd, const std::string&, std::chrono::steady_clock::time_point) { serve(fd); },
            [](int, const std::string&) {}, o);
    } catch (...) {
        SSL_CTX_free(ctx);
        m_ctx = nullptr;
        throw;
    }
}

TlsFront::~TlsFront()
{
    Stop();
    m_service.reset();
    if (m_ctx) SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

int TlsFront::Port() const { return m_service ? m_service->Port() : 0; }

void TlsFront::Stop()
{
    if (m_service) m_service->Stop();
}

void TlsFront::serve(int fd)
{
    // A TLS write to a client that has gone raises SIGPIPE for the writing
    // thread: kept blocked on the workers (which run nothing else), so the
    // write fails instead of the process ending; what is left pending is
    // taken away before the next connection.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    struct DrainPipe {
        sigset_t set;
        ~DrainPipe()
        {
            // A zero wait makes sigtimedwait return at once when no SIGPIPE is pending, which ends
            // the loop.
            const struct timespec none {0, 0};
            while (sigtimedwait(&set, nullptr, &none) > 0) {
            }
        }
    } drain{pipe};
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_ctx));
    if (!ssl) return;
    SSL_set_fd(ssl, fd);
    // The handshake must finish in its time-out, whatever the client sends.
    SetReceiveTimeout(fd, m_options.handshakeTimeout);
    vortana::http::SetSendTimeout(fd, m_options.handshakeTimeout);
    const auto handshakeEnd = std::chrono::steady_clock::now() + m_options.handshakeTimeout;
    int inner = -1;
    if (SSL_accept(ssl) == 1 && std::chrono::steady_clock::now() < handshakeEnd && !m_service->Stopping()) {
        inner = ConnectLoopback(m_options.innerPort);
    }
    if (inner >= 0) {
        SetReceiveTimeout(fd, m_options.idleTimeout);
        vortana::http::SetSendTimeout(fd, m_options.idleTimeout);
        vortana::http::SetSendTimeout(inner, m_options.idleTimeout);
        char buf[16384];
        bool open = true;
        while (open && !m_service->Stopping()) {
            // Bytes OpenSSL has already decrypted do not show on the socket; polling while some
            // are held could wait out the idle time-out with data at hand.
            if (SSL_pending(ssl) == 0) {
                pollfd p[2] = {{fd, POLLIN, 0}, {inner, POLLIN, 0}};
                const int n = ::poll(p, 2, static_cast<int>(m_options.idleTimeout.count()));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // idle for the time-out, or an error
                // Hang-up and error also go through recv, so bytes still queued are passed on
                // before the end is seen.
                if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::recv(inner, buf, sizeof buf, 0);
                    if (got <= 0) break;
                    if (SSL_write(ssl, buf, static_cast<int>(got)) != static_cast<int>(got)) break;
                }
                if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            }
            const int got = SSL_read(ssl, buf, sizeof buf);
            if (got <= 0) {
                const int e = SSL_get_error(ssl, got);
                // The record is not complete yet: back to poll for the rest.
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
                open = false;
                break;
            }
            if (!vortana::http::SendAll(inner, buf, static_cast<size_t>(got))) break;
        }
        ::close(inner);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // The error queue belongs to the thread, which serves further connections; entries left in it
    // would mislead SSL_get_error there.
    ERR_clear_error();
}

}  // namespace projectserver
