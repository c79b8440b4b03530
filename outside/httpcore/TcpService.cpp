/*
 * Accepts TCP connections on one thread and passes them through a bounded queue to worker threads,
 * which run the serve callback on one descriptor at a time. The queue, worker list, idle count and
 * list of served descriptors share m_mu, and m_cv wakes workers for a new entry or for stopping.
 * Shutdown ends the acceptor first, so that nothing joins the queue or the pool while the workers
 * are being drained. Alongside stand a refusal log limited per time window and helpers for waiting
 * and sending on blocking sockets.
 */
#include "TcpService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace vortana::http {

// --- refusal log ----------------------------------------------------------------------------

RefusalLog::RefusalLog(Sink sink, size_t perMinute) : m_sink(std::move(sink)), m_perMinute(perMinute ? perMinute : 1)
{
}

void RefusalLog::SetSink(Sink sink)
{
    std::lock_guard lock(m_mu);
    m_sink = std::move(sink);
}

// Lines are limited per window, which starts with the first refusal at least a minute after the
// previous window began. With m_perMinute 60, 75 refusals in one window give 60 lines, and the
// next window's first line reports 15 left out.
void RefusalLog::Note(const std::string& who, const std::string& what)
{
    ++m_count;
    std::string line;
    {
        std::lock_guard lock(m_mu);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_windowStart >= std::chrono::minutes(1)) {
            m_windowStart = now;
            m_inWindow = 0;
        }
        if (m_inWindow >= m_perMinute) {
            ++m_unlogged;
            return;
        }
        ++m_inWindow;
        line = who + ": " + what;
        if (m_unlogged) {
            line += " (" + std::to_string(m_unlogged) + " earlier refusals not logged)";
            m_unlogged = 0;
        }
        // The sink runs with m_mu held, so its calls never overlap, but it must not call Note or
        // SetSink on the same log: that would deadlock.
        if (m_sink) {
            m_sink(line);
            return;
        }
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// --- helpers --------------------------------------------------------------------------------

bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    // Bytes already there count even past the deadline (a connection that
    // waited in the queue with its request sent is served).
    for (bool first = true;; first = false) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Only the first pass turns an expired deadline into a zero-wait poll. Later passes,
        // reached after a signal or a capped wait, give up instead.
        if (left.count() < 0) {
            if (!first) return false;
            left = std::chrono::milliseconds(0);
        }
        pollfd p{fd, POLLIN, 0};
        // The cap keeps a very distant deadline within poll's int; the loop then waits again for
        // the rest.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // the read reports the failure
        if (r == 0 && left.count() == 0) return false;
    }
}

bool SendAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size) {
        // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that could end
        // the process. One send may take only part of the data, hence the loop.
        const ssize_t w = ::send(fd, p, size, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

void SetSendTimeout(int fd, std::chrono::milliseconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder goes in as microseconds: 1500 ms becomes 1 s and 500000 us. A total of zero
    // means no time limit to the socket.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// --- service --------------------------------------------------------------------------------

TcpService::TcpService(Serve serve, Busy busy, const TcpServiceOptions& options)
    : m_serve(std::move(serve)), m_busy(std::move(busy)), m_options(options)
{
    // With zero, no worker could ever be started and queued connections would wait forever.
    if (m_options.maxConnections == 0) m_options.maxConnections = 1;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, m_options.bindAddress.c_str(), &addr.sin_addr) != 1) {
        ::close(m_listen);
        throw std::runtime_error("bad bind address " + m_options.bindAddress);
    }
    addr.sin_port = htons(static_cast<uint16_t>(m_options.port));
    // The kernel's backlog only has to cover the moments between two accepts:
    // waiting connections are held in our own queue.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 128) != 0) {
        ::close(m_listen);
        throw std::runtime_error("bind/listen on " + m_options.bindAddress + ":" + std::to_string(m_options.port));
    }
    // Reads the bound address back, because with port 0 only the kernel knows which port was
    // chosen.
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

TcpService::~TcpService() { Stop(); }

void TcpService::Stop()
{
    // Only the first call does the work; a concurrent second call returns at once, possibly before
    // the threads have ended.
    if (m_stop.exchange(true)) return;
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    ::close(m_listen);
    // Workers need m_mu to finish, so the threads are moved out and joined without the lock.
    // Workers() therefore reports 0 afterwards.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mu);
        for (int fd : m_serving) ::shutdown(fd, SHUT_RDWR);
        for (const Pending& p : m_queue) ::close(p.fd);
        m_queue.clear();
        workers.swap(m_workers);
    }
    m_cv.notify_all();
    for (auto& t : workers)
        if (t.joinable()) t.join();
}

size_t TcpService::Workers() const
{
    std::lock_guard lock(m_mu);
    return m_workers.size();
}

size_t TcpService::OpenConnections() const
{
    // A connection moves from queue to m_serving under this same lock, so it is never missed or
    // counted twice here.
    std::lock_guard lock(m_mu);
    return m_serving.size() + m_queue.size();
}

namespace {

std::string peerOf(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

void TcpService::acceptLoop()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const int fd = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: give the workers a moment to close some.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::usleep(20000);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string peer = peerOf(from);
        std::unique_lock lock(m_mu);
        if (m_stop) {
            ::close(fd);
            break;
        }
        // Room for it: a worker waiting or still to be started, or a place in
        // the queue.
        const size_t freeWorkers = m_idle + (m_options.maxConnections - m_workers.size());
        // Idle workers still count while their entries sit in the queue, so both sides match. With
        // maxConnections 2 and acceptQueue 1, three entries fit before any worker starts, but only
        // one when both are busy.
        if (m_queue.size() >= freeWorkers + m_options.acceptQueue) {
            lock.unlock();
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            if (m_busy) m_busy(fd, peer);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            continue;
        }
        m_queue.push_back({fd, peer, std::chrono::steady_clock::now()});
        // A notified worker stays idle until it wakes, so the queue length is compared too: one
        // idle worker and two entries start a second worker.
        if (m_idle < m_queue.size() && m_workers.size() < m_options.maxConnections)
            m_workers.emplace_back([this] { workerLoop(); });
        lock.unlock();
        m_cv.notify_one();
    }
}

void TcpService::workerLoop()
{
    std::unique_lock lock(m_mu);
    for (;;) {
        ++m_idle;
        m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        --m_idle;
        // Stopping wins over a non-empty queue; Stop() closes the entries left there.
        if (m_stop) return;
        Pending next = std::move(m_queue.front());
        m_queue.pop_front();
        m_serving.push_back(next.fd);
        lock.unlock();
        try {
            m_serve(next.fd, next.peer, next.accepted);
        } catch (...) {
            // A failing connection never takes the server down.
        }
        ::shutdown(next.fd, SHUT_RDWR);
        lock.lock();
        // The descriptor leaves m_serving before it is closed, all under the lock; otherwise
        // Stop() could shut down an unrelated connection that had been given the same number.
        m_serving.erase(std::remove(m_serving.begin(), m_serving.end(), next.fd), m_serving.end());
        ::close(next.fd);
    }
}

}  // namespace vortana::http
