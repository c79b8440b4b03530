// The connection handling shared by every server of ours: a listening TCP
// socket, a bounded queue of accepted connections and a bounded pool of
// worker threads that serve them one at a time each.
//
//  - At most maxConnections connections are served at once, one worker
//    thread each. Workers are started when needed and live until Stop(), so
//    the thread count never exceeds maxConnections + 1 (the acceptor),
//    however many connections come and go.
//  - Connections accepted while every worker is busy wait in a queue of at
//    most acceptQueue entries; a connection beyond that is handed to the
//    busy callback (which may write a short refusal) and closed at once.
//  - Stop() (also run by the destructor) closes the listening socket, shuts
//    down every connection being served so that blocked reads return, closes
//    the queued ones and joins every thread.
//
// The serve function owns nothing: it reads and writes the descriptor and
// returns; the service closes it afterwards. It must return when a read or
// write fails, which is what Stop() causes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortana::http {

// Refusals of misbehaving clients, one line each, at most perMinute lines in
// any minute: beyond that they are counted only, and the next line logged
// says how many were left out. The sink gets lines without a line end; the
// default writes them to standard error.
class RefusalLog {
public:
    using Sink = std::function<void(const std::string&)>;
    explicit RefusalLog(Sink sink = {}, size_t perMinute = 60);
    // One refusal of the client `who` (an address), for the reason `what`.
    void Note(const std::string& who, const std::string& what);
    // Refusals noted so far, logged or not.
    long Count() const { return m_count; }
    void SetSink(Sink sink);

private:
    mutable std::mutex m_mu;
    Sink m_sink;
    size_t m_perMinute;
    std::chrono::steady_clock::time_point m_windowStart{};
    size_t m_inWindow = 0;
    long m_unlogged = 0;
    std::atomic<long> m_count{0};
};

struct TcpServiceOptions {
    std::string bindAddress = "127.0.0.1";
    int port = 0;               // 0: a port the system chooses
    size_t maxConnections = 64; // served at once
    size_t acceptQueue = 64;    // accepted and waiting for a worker
};

class TcpService {
public:
    // fd: the connection; peer: "ADDRESS:PORT" of the client; accepted: when
    // it was accepted (time spent in the queue counts towards its first
    // time-out, so that a queue of silent clients drains in one time-out).
    using Serve = std::function<void(int fd, const std::string& peer, std::chrono::steady_clock::time_point accepted)>;
    // Called for a connection refused because the queue is full, before it is
    // closed; it must not block (the descriptor is non-blocking then).
    using Busy = std::function<void(int fd, const std::string& peer)>;

    // Binds and starts accepting; throws std::runtime_error when the address
    // cannot be bound.
    TcpService(Serve serve, Busy busy, const TcpServiceOptions& options);
    ~TcpService();
    TcpService(const TcpService&) = delete;
    TcpService& operator=(const TcpService&) = delete;

    int Port() const { return m_port; }
    void Stop();
    bool Stopping() const { return m_stop; }
    // Worker threads started so far (never more than maxConnections).
    size_t Workers() const;
    // Connections being served or waiting in the queue.
    size_t OpenConnections() const;

private:
    struct Pending {
        int fd;
        std::string peer;
        std::chrono::steady_clock::time_point accepted;
    };
    void acceptLoop();
    void workerLoop();

    Serve m_serve;
    Busy m_busy;
    TcpServiceOptions m_options;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    mutable std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<Pending> m_queue;
    std::vector<int> m_serving;  // descriptors being served
    std::vector<std::thread> m_workers;
    size_t m_idle = 0;  // workers waiting for a connection
};

// Waits until fd is readable or the deadline passes: true when readable (or
// closed: the read that follows tells).
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline);
// Writes all bytes; false when the peer is gone or stops taking them for the
// send time-out set on the socket.
bool SendAll(int fd, const void* data, size_t size);
// Sets the time a blocked send may wait for the peer before it fails.
void SetSendTimeout(int fd, std::chrono::milliseconds timeout);

}  // namespace vortana::http
