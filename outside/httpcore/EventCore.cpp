#include "EventCore.h"

#include <asio.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace vortana::http {

namespace {

// Read a chunk at a time for every connection through one buffer of the I/O
// thread: a connection waiting for bytes holds none.
constexpr size_t kReadChunk = 16384;
// A file is sent in pieces of this size: one piece per connection in memory.
constexpr size_t kFileChunk = 65536;
// What is gathered into one write at most: a reply's head and a file that
// fits leave together, so the client wakes once per reply.
constexpr size_t kBatch = kFileChunk + 4096;
// A longer stretch of a file goes from the page cache to the socket by the
// kernel (no copy, no memory of ours), this much per call at most.
constexpr long long kSendfileStep = 1 << 20;
// What a closing connection reads away at most, and for how long, so that
// the client gets the answer instead of a reset.
constexpr size_t kLingerBytes = 256 * 1024;
constexpr std::chrono::milliseconds kLinger{100};

}  // namespace

// A time after which something happens, moved often and rarely reached
// (a connection's idle deadline moves with every request): the timer is
// armed only when the time comes nearer than where it is armed, and when
// it goes off early it arms itself again for the time now wanted.
struct LazyTimer {
    explicit LazyTimer(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    Clock::time_point want = Clock::time_point::max(), armed = Clock::time_point::max();
    bool pending = false;
    unsigned gen = 0;

    template <typename Fire>
    void Set(Clock::time_point when, const std::shared_ptr<Connection>& self, Fire fire)
    {
        want = when;
        if (when == Clock::time_point::max() || (pending && armed <= when)) return;
        arm(self, fire);
    }
    void Cancel()
    {
        want = Clock::time_point::max();
        ++gen;
        pending = false;
        timer.cancel();
    }

private:
    template <typename Fire>
    void arm(const std::shared_ptr<Connection>& self, Fire fire)
    {
        armed = want;
        pending = true;
        const unsigned g = ++gen;
        timer.expires_at(armed);
        timer.async_wait([this, self, g, fire](const asio::error_code& ec) {
            if (g != gen) return;  // armed again since, or cancelled
            pending = false;
            if (ec || want == Clock::time_point::max()) return;
            if (Clock::now() < want) {
                arm(self, fire);
                return;
            }
            want = Clock::time_point::max();
            fire();
        });
    }
};

struct Connection::Impl {
    explicit Impl(asio::io_context& io) : sock(io), deadline(io), sendTimer(io), after(io) {}
    asio::ip::tcp::socket sock;
    LazyTimer deadline, sendTimer;
    asio::steady_timer after;
    unsigned afterGen = 0;
    bool waiting = false, paused = false, started = false;
    // TLS on memory buffers.
    SSL* ssl = nullptr;
    BIO* in = nullptr;   // ciphertext from the client
    BIO* out = nullptr;  // ciphertext for the client
    bool shutdownSent = false;
    // The queue of what is to be written, in order.
    struct Out {
        enum Kind { Bytes, File, Then, Close };
        explicit Out(Kind k) : kind(k) {}
        Kind kind;
        std::string bytes;
        int fd = -1;
        bool ownsFd = true;
        bool copy = false;  // the kernel cannot send this file itself
        long long offset = 0, left = 0;
        std::function<void()> then;
        std::shared_ptr<void> owner;
    };
    std::deque<Out> queue;
    std::string raw;      // bytes ready for the socket
    size_t rawSent = 0;   // of them already written
    std::string chunk;    // a piece of a file on its way through TLS
    bool busy = false;    // waiting for the socket to take more, or a pump posted
    bool closing = false;
    bool held = false;
    int depth = 0;        // callbacks run from inside pump
    size_t lingered = 0;
};

// One I/O thread with its own acceptor on the shared port (the kernel
// spreads new connections over them) and the connections it holds.
struct EventShard {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
    char readBuffer[kReadChunk];
    // The buffer a reply is gathered in when its connection has none: a
    // reply written at once gives it back, so a connection between replies
    // holds no buffer.
    std::string spare;
    // Open connections, by object and by client address (this thread only).
    std::unordered_map<Connection*, std::shared_ptr<Connection>> all;
    std::unordered_map<std::string, std::vector<Connection*>> byAddress;
};

struct EventServer::Impl {
    std::vector<std::unique_ptr<EventShard>> shards;
    // The worker pool.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> workers;
    size_t idle = 0, running = 0;
    bool workersStop = false;
};

// --- connection ------------------------------------------------------------------------------

Connection::Connection() = default;

Connection::~Connection()
{
    if (m) {
        for (auto& o : m->queue)
            if (o.fd >= 0 && o.ownsFd) ::close(o.fd);
        if (m->ssl) SSL_free(m->ssl);
    }
}

bool Connection::Stopping() const { return m_server && m_server->m_stop; }

void Connection::SetIdle(bool idle)
{
    if (idle && !m_idle) m_idleSince = Clock::now();
    m_idle = idle;
}

void Connection::SetDeadline(Clock::time_point when)
{
    if (m_ended) return;
    m->deadline.Set(when, shared_from_this(), [this] {
        if (m_ended) return;
        if (m->closing || !m->started)
            end();
        else
            OnDeadline();
    });
}

void Connection::After(std::chrono::milliseconds delay, std::function<void()> then)
{
    if (m_ended) return;
    const unsigned gen = ++m->afterGen;
    m->after.expires_after(delay);
    m->after.async_wait([self = shared_from_this(), gen, then = std::move(then)](const asio::error_code& ec) {
        if (ec || self->m_ended || gen != self->m->afterGen) return;
        then();
    });
}

void Connection::PauseReading(bool pause)
{
    if (m_ended) return;
    m->paused = pause;
    if (!pause) readMore();
}

void Connection::Send(std::string bytes)
{
    if (m_ended || bytes.empty()) return;
    Impl::Out o(Impl::Out::Bytes);
    o.bytes = std::move(bytes);
    m->queue.push_back(std::move(o));
    pump();
}

void Connection::SendFile(int fd, long long offset, long long size)
{
    if (m_ended) {
        ::close(fd);
        return;
    }
    Impl::Out o(Impl::Out::File);
    o.fd = fd;
    o.offset = offset;
    o.left = size;
    m->queue.push_back(std::move(o));
    pump();
}

void Connection::SendFile(std::shared_ptr<void> owner, int fd, long long offset, long long size)
{
    if (m_ended) return;
    Impl::Out o(Impl::Out::File);
    o.fd = fd;
    o.ownsFd = false;
    o.owner = std::move(owner);
    o.offset = offset;
    o.left = size;
    m->queue.push_back(std::move(o));
    pump();
}

void Connection::HoldWrites(bool hold)
{
    if (m_ended) return;
    m->held = hold;
    if (!hold) pump();
}

void Connection::WhenSent(std::function<void()> then)
{
    if (m_ended) return;
    Impl::Out o(Impl::Out::Then);
    o.then = std::move(then);
    m->queue.push_back(std::move(o));
    pump();
}

void Connection::Close()
{
    if (m_ended) return;
    m->queue.push_back(Impl::Out(Impl::Out::Close));
    pump();
}

void Connection::Abort() { end(); }

bool Connection::Work(std::function<void()> job, std::function<void()> then)
{
    if (m_ended || !m_server) return false;
    EventServer* server = m_server;
    return server->queueWork([self = shared_from_this(), job = std::move(job), then = std::move(then)]() mutable {
        job();
        // The shard is taken before self moves into the handler.
        EventShard* shard = self->m_shard;
        asio::post(shard->io, [self = std::move(self), then = std::move(then)] {
            if (!self->m_ended) then();
        });
    });
}

void Connection::startIo()
{
    asio::error_code ec;
    m->sock.non_blocking(true, ec);
    m->sock.set_option(asio::ip::tcp::no_delay(true), ec);
    SetIdle(true);
    if (m_server->m_options.tlsContext) {
        m->ssl = SSL_new(static_cast<SSL_CTX*>(m_server->m_options.tlsContext));
        m->in = BIO_new(BIO_s_mem());
        m->out = BIO_new(BIO_s_mem());
        if (!m->ssl || !m->in || !m->out) {
            if (m->in) BIO_free(m->in);
            if (m->out) BIO_free(m->out);
            end();
            return;
        }
        SSL_set_bio(m->ssl, m->in, m->out);
        SSL_set_accept_state(m->ssl);
        // The whole handshake, however the client paces it.
        SetDeadline(m_accepted + m_server->m_options.handshakeTimeout);
        readMore();
        return;
    }
    m->started = true;
    OnStart();
    readMore();
}

void Connection::readMore()
{
    if (m_ended || m->waiting || (m->paused && !m->closing)) return;
    m->waiting = true;
    m->sock.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
        self->m->waiting = false;
        if (self->m_ended) return;
        if (ec) {
            self->end();
            return;
        }
        if (self->m->paused && !self->m->closing) return;
        char* buf = self->m_shard->readBuffer;
        asio::error_code rec;
        const size_t n = self->m->sock.read_some(asio::buffer(buf, kReadChunk), rec);
        if (rec == asio::error::would_block || rec == asio::error::try_again) {
            self->readMore();
            return;
        }
        if (rec || n == 0) {
            if (self->m->closing || !self->m->started)
                self->end();
            else
                self->OnPeerClosed();
            return;
        }
        self->gotRaw(buf, n);
        self->readMore();
    });
}

void Connection::gotRaw(const char* data, size_t n)
{
    if (m->closing) {
        m->lingered += n;
        if (m->lingered > kLingerBytes) end();
        return;
    }
    if (!m->ssl) {
        OnBytes(data, n);
        return;
    }
    BIO_write(m->in, data, static_cast<int>(n));
    tlsProgress();
}

void Connection::tlsProgress()
{
    auto flush = [this] {
        char buf[16384];
        int got;
        while ((got = BIO_read(m->out, buf, sizeof buf)) > 0) m->raw.append(buf, static_cast<size_t>(got));
    };
    if (!m->started) {
        const int r = SSL_do_handshake(m->ssl);
        flush();
        if (r != 1) {
            const int e = SSL_get_error(m->ssl, r);
            ERR_clear_error();
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                // The alert (when one was made) goes out before the close.
                m->shutdownSent = true;
                m->queue.push_back(Impl::Out(Impl::Out::Close));
            }
            pump();
            return;
        }
        m->started = true;
        SetDeadline(Clock::time_point::max());
        pump();
        OnStart();
        if (m_ended) return;
    }
    char buf[16384];
    while (!m_ended && !m->closing) {
        const int got = SSL_read(m->ssl, buf, sizeof buf);
        if (got > 0) {
            OnBytes(buf, static_cast<size_t>(got));
            continue;
        }
        const int e = SSL_get_error(m->ssl, got);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        if (e == SSL_ERROR_ZERO_RETURN)
            OnPeerClosed();
        else
            end();
        return;
    }
    if (!m_ended) {
        flush();
        pump();
    }
}

// Writes what is gathered without waiting: true when all of it is out,
// false when the socket is full (a wait for room is started) or the
// connection ended.
bool Connection::flush(bool more)
{
    const int fd = m->sock.native_handle();
    while (m->rawSent < m->raw.size()) {
        const ssize_t n = ::send(fd, m->raw.data() + m->rawSent, m->raw.size() - m->rawSent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n > 0) {
            m->rawSent += static_cast<size_t>(n);
            m->sendTimer.want = Clock::time_point::max();  // the client takes bytes
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitWritable();
            return false;
        }
        end();
        return false;
    }
    // All out: the buffer goes back to the I/O thread (the larger of the
    // two is kept there), so that a connection between replies holds none.
    m->raw.clear();
    m->rawSent = 0;
    if (m->raw.capacity() > m_shard->spare.capacity()) m->raw.swap(m_shard->spare);
    std::string().swap(m->raw);
    return true;
}

void Connection::waitWritable()
{
    m->busy = true;
    if (m->sendTimer.want == Clock::time_point::max())
        m->sendTimer.Set(Clock::now() + m_server->m_options.sendTimeout, shared_from_this(), [this] {
            if (!m_ended) end();  // the client takes nothing
        });
    m->sock.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const asio::error_code& ec) {
        self->m->busy = false;
        if (self->m_ended) return;
        if (ec) {
            self->end();
            return;
        }
        self->pump();
    });
}

void Connection::pump()
{
    if (m_ended || m->busy || m->held) return;
    auto emit = [this](const char* p, size_t n) {
        if (!m->ssl) {
            if (m->raw.empty() && m->raw.capacity() < m_shard->spare.capacity()) m->raw.swap(m_shard->spare);
            m->raw.append(p, n);
            return;
        }
        while (n) {
            const int piece = static_cast<int>(std::min<size_t>(n, 16384));
            if (SSL_write(m->ssl, p, piece) != piece) {
                ERR_clear_error();
                break;
            }
            p += piece;
            n -= static_cast<size_t>(piece);
        }
        char buf[16384];
        int got;
        while ((got = BIO_read(m->out, buf, sizeof buf)) > 0) m->raw.append(buf, static_cast<size_t>(got));
    };
    for (;;) {
        const size_t pending = m->raw.size() - m->rawSent;
        Impl::Out* front = m->queue.empty() || m->closing ? nullptr : &m->queue.front();
        if (front && front->kind == Impl::Out::File && front->left <= 0) {
            if (front->ownsFd) ::close(front->fd);
            m->queue.pop_front();
            continue;
        }
        // Bytes and small stretches of files are gathered into one write.
        if (front && front->kind == Impl::Out::Bytes && pending < kBatch) {
            const std::string b = std::move(front->bytes);
            m->queue.pop_front();
            if (m->started) emit(b.data(), b.size());  // nothing goes out before the handshake
            continue;
        }
        if (front && front->kind == Impl::Out::File && !m->ssl && !front->copy && pending == 0 &&
            front->left > static_cast<long long>(kBatch)) {
            // A long stretch: from the page cache to the socket by the kernel.
            off_t off = static_cast<off_t>(front->offset);
            const ssize_t n = ::sendfile(m->sock.native_handle(), front->fd, &off,
                                         static_cast<size_t>(std::min(front->left, kSendfileStep)));
            if (n > 0) {
                m->sendTimer.want = Clock::time_point::max();
                front->offset = off;
                front->left -= n;
                if (front->left <= 0) {
                    if (front->ownsFd) ::close(front->fd);
                    m->queue.pop_front();
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitWritable();
                return;
            }
            if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                front->copy = true;  // a file the kernel cannot send: read it in pieces
                continue;
            }
            // The file shrank or failed under us: the reply cannot be
            // finished, so the client must see it cut off.
            end();
            return;
        }
        if (front && front->kind == Impl::Out::File &&
            (m->ssl ? pending < kBatch
                    : pending == 0 || pending + static_cast<size_t>(std::min<long long>(front->left, kFileChunk)) <= kBatch)) {
            // Read straight into the buffer that goes to the socket (with TLS
            // into one kept for it).
            Impl::Out& o = *front;
            const size_t want = static_cast<size_t>(std::min<long long>(o.left, kFileChunk));
            const size_t at = m->ssl ? 0 : m->raw.size();
            std::string& into = m->ssl ? m->chunk : m->raw;
            if (!m->ssl && m->raw.empty() && m->raw.capacity() < m_shard->spare.capacity()) m->raw.swap(m_shard->spare);
            into.resize(at + want);
            ssize_t got;
            do {
                got = ::pread(o.fd, into.data() + at, want, static_cast<off_t>(o.offset));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                end();
                return;
            }
            into.resize(at + static_cast<size_t>(got));
            o.offset += got;
            o.left -= got;
            if (o.left <= 0) {
                if (o.ownsFd) ::close(o.fd);
                m->queue.pop_front();
            }
            if (m->ssl) emit(m->chunk.data(), m->chunk.size());
            continue;
        }
        if (pending) {
            // More of a file after these bytes: the kernel may wait for it
            // to fill the packet.
            const bool more = front && front->kind == Impl::Out::File;
            if (!flush(more)) return;
            continue;
        }
        if (!front) return;
        Impl::Out& o = *front;
        switch (o.kind) {
        case Impl::Out::Bytes:
        case Impl::Out::File:
            break;  // taken above
        case Impl::Out::Then: {
            auto then = std::move(o.then);
            m->queue.pop_front();
            if (m->depth >= 4) {
                // Replies written at once would nest one callback in the
                // next (pipelined requests): the rest runs from the loop.
                m->queue.push_front(Impl::Out(Impl::Out::Then));
                m->queue.front().then = std::move(then);
                m->busy = true;
                asio::post(m_shard->io, [self = shared_from_this()] {
                    self->m->busy = false;
                    self->pump();
                });
                return;
            }
            ++m->depth;
            then();
            --m->depth;
            if (m_ended) return;
            break;
        }
        case Impl::Out::Close: {
            if (m->ssl && !m->shutdownSent) {
                m->shutdownSent = true;
                if (m->started) {
                    SSL_shutdown(m->ssl);
                    ERR_clear_error();
                    emit(nullptr, 0);
                }
                break;  // the close notification goes out first
            }
            m->queue.pop_front();
            m->closing = true;
            asio::error_code ec;
            m->sock.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
            for (auto& q : m->queue)
                if (q.fd >= 0) {
                    if (q.ownsFd) ::close(q.fd);
                    q.fd = -1;
                }
            m->queue.clear();
            SetDeadline(Clock::now() + kLinger);
            readMore();
            return;
        }
        }
    }
}

void Connection::end()
{
    if (m_ended) return;
    auto self = shared_from_this();
    m_ended = true;
    asio::error_code ec;
    m->deadline.Cancel();
    m->sendTimer.Cancel();
    m->after.cancel();
    m->sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m->sock.close(ec);
    for (auto& o : m->queue)
        if (o.fd >= 0) {
            if (o.ownsFd) ::close(o.fd);
            o.fd = -1;
        }
    m->queue.clear();
    try {
        OnEnd();
    } catch (...) {
    }
    m_server->forget(this);
}

// --- server ----------------------------------------------------------------------------------

EventServer::EventServer(Factory factory, const EventServerOptions& options)
    : m(std::make_unique<Impl>()), m_factory(std::move(factory)), m_options(options)
{
    if (m_options.workers == 0) m_options.workers = 1;
    if (m_options.maxConnections == 0) m_options.maxConnections = 1;
    if (m_options.maxPerPeer == 0) m_options.maxPerPeer = 1;
    if (m_options.ioThreads == 0) m_options.ioThreads = 1;
    asio::error_code ec;
    const auto address = asio::ip::make_address(m_options.bindAddress, ec);
    if (ec) throw std::runtime_error("bad bind address " + m_options.bindAddress);
    for (size_t i = 0; i < m_options.ioThreads; ++i) {
        auto shard = std::make_unique<EventShard>();
        // The first acceptor takes the port (or the system's choice), the
        // others share it.
        const asio::ip::tcp::endpoint where(address, static_cast<unsigned short>(i ? m_port : m_options.port));
        shard->acceptor.open(where.protocol(), ec);
        if (!ec) shard->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec && m_options.ioThreads > 1) {
            const int one = 1;
            if (::setsockopt(shard->acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
                ec = asio::error_code(errno, asio::system_category());
        }
        if (!ec) shard->acceptor.bind(where, ec);
        if (!ec) shard->acceptor.listen(1024, ec);
        if (ec) {
            Stop();
            throw std::runtime_error("bind/listen on " + m_options.bindAddress + ":" +
                                     std::to_string(m_options.port) + ": " + ec.message());
        }
        if (i == 0) m_port = shard->acceptor.local_endpoint().port();
        m->shards.push_back(std::move(shard));
    }
    for (auto& shard : m->shards) {
        EventShard* sh = shard.get();
        accept(*sh);
        sh->thread = std::thread([sh] {
            for (;;) {
                try {
                    sh->io.run();
                    return;
                } catch (...) {
                    // A failing connection never takes the server down.
                }
            }
        });
    }
}

EventServer::~EventServer() { Stop(); }

void EventServer::Stop()
{
    if (m_stop.exchange(true)) {
        for (auto& sh : m->shards)
            if (sh->thread.joinable()) sh->thread.join();
        return;
    }
    for (auto& shard : m->shards) {
        EventShard* sh = shard.get();
        asio::post(sh->io, [sh] {
            asio::error_code ec;
            sh->acceptor.close(ec);
            std::vector<std::shared_ptr<Connection>> open;
            for (auto& [p, c] : sh->all) open.push_back(c);
            for (auto& c : open) c->end();
        });
    }
    // Jobs never started are dropped once the I/O threads are done, so that
    // no connection is destroyed beside them.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m->mu);
        m->workersStop = true;
        dropped.swap(m->jobs);
    }
    m->cv.notify_all();
    for (auto& t : m->workers)
        if (t.joinable()) t.join();
    // Whatever the workers posted runs (and finds its connection ended);
    // then the I/O threads return.
    for (auto& sh : m->shards) {
        sh->guard.reset();
        if (sh->thread.joinable()) sh->thread.join();
    }
}

size_t EventServer::Workers() const
{
    std::lock_guard lock(m->mu);
    return m->workers.size();
}

void EventServer::accept(EventShard& sh)
{
    sh.acceptor.async_accept([this, &sh](const asio::error_code& ec, asio::ip::tcp::socket sock) {
        if (m_stop) return;
        if (ec) {
            // Out of descriptors: give the connections a moment to close some.
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory) {
                auto t = std::make_shared<asio::steady_timer>(sh.io, std::chrono::milliseconds(20));
                t->async_wait([this, t, &sh](const asio::error_code&) {
                    if (!m_stop) accept(sh);
                });
                return;
            }
            if (ec == asio::error::operation_aborted) return;
            accept(sh);
            return;
        }
        asio::error_code e2;
        const auto remote = sock.remote_endpoint(e2);
        if (!e2) {
            std::shared_ptr<Connection> c;
            try {
                c = m_factory.make();
            } catch (...) {
            }
            if (c) {
                c->m = std::make_unique<Connection::Impl>(sh.io);
                c->m_shard = &sh;
                c->m->sock = std::move(sock);
                c->m_server = this;
                c->m_address = remote.address().to_string();
                c->m_peer = c->m_address + ":" + std::to_string(remote.port());
                c->m_accepted = Clock::now();
                admit(sh, std::move(c));
            }
        }
        accept(sh);
    });
}

bool EventServer::makeRoom(EventShard& sh, const std::string& address)
{
    // The connection of this address (or of any, when empty) idle the longest.
    Connection* oldest = nullptr;
    auto consider = [&](Connection* c) {
        if (c->m_idle && !c->m_ended && (!oldest || c->m_idleSince < oldest->m_idleSince)) oldest = c;
    };
    if (!address.empty()) {
        const auto it = sh.byAddress.find(address);
        if (it != sh.byAddress.end())
            for (Connection* c : it->second) consider(c);
    } else {
        for (auto& [p, c] : sh.all) consider(p);
    }
    if (!oldest) return false;
    oldest->end();
    return true;
}

void EventServer::admit(EventShard& sh, std::shared_ptr<Connection> c)
{
    // The bounds are shared out over the I/O threads.
    const size_t n = m->shards.size();
    const size_t perPeer = std::max<size_t>(1, (m_options.maxPerPeer + n - 1) / n);
    const size_t total = std::max<size_t>(1, (m_options.maxConnections + n - 1) / n);
    auto& same = sh.byAddress[c->m_address];
    bool room = true;
    if (same.size() >= perPeer) room = makeRoom(sh, c->m_address);
    if (room && sh.all.size() >= total) room = makeRoom(sh, std::string());
    if (!room) {
        if (sh.byAddress[c->m_address].empty()) sh.byAddress.erase(c->m_address);
        std::string bytes;
        if (m_factory.refuse) bytes = m_factory.refuse(c->m_peer);
        asio::error_code ec;
        if (!bytes.empty() && !m_options.tlsContext) {
            c->m->sock.non_blocking(true, ec);
            c->m->sock.write_some(asio::buffer(bytes), ec);
        }
        c->m->sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        c->m->sock.close(ec);
        c->m_ended = true;
        return;
    }
    sh.byAddress[c->m_address].push_back(c.get());
    sh.all.emplace(c.get(), c);
    ++m_open;
    c->startIo();
}

void EventServer::forget(Connection* c)
{
    EventShard& sh = *c->m_shard;
    const auto it = sh.byAddress.find(c->m_address);
    if (it != sh.byAddress.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), c), v.end());
        if (v.empty()) sh.byAddress.erase(it);
    }
    // Dropped after this call returns: the caller holds its own reference.
    if (sh.all.erase(c)) --m_open;
}

bool EventServer::queueWork(std::function<void()> job)
{
    std::lock_guard lock(m->mu);
    // Jobs running and waiting: at most one per worker and the queue's bound.
    if (m->workersStop || m->jobs.size() + m->running >= m_options.maxQueuedWork + m_options.workers) return false;
    m->jobs.push_back(std::move(job));
    if (m->idle < m->jobs.size() && m->workers.size() < m_options.workers)
        m->workers.emplace_back([this] { workerLoop(); });
    m->cv.notify_one();
    return true;
}

void EventServer::workerLoop()
{
    std::unique_lock lock(m->mu);
    for (;;) {
        ++m->idle;
        m->cv.wait(lock, [this] { return m->workersStop || !m->jobs.empty(); });
        --m->idle;
        if (m->workersStop) return;
        auto job = std::move(m->jobs.front());
        m->jobs.pop_front();
        ++m->running;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A failing job never takes the server down.
        }
        job = nullptr;
        lock.lock();
        --m->running;
    }
}

}  // namespace vortana::http
