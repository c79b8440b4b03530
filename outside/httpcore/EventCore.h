// The event-driven connection handling under every server of ours: one I/O
// thread holds every connection on non-blocking sockets (Asio), so that an
// idle or slow client costs a socket and a little memory, never a thread;
// a pool of worker threads runs only the work of complete requests.
//
//  - Each accepted connection gets an object of the server's own Connection
//    subclass (made by the factory), whose events run on the I/O thread:
//    bytes arrived, the deadline it set passed, the peer closed.
//  - A connection waiting for a request (SetIdle) may be closed to make room:
//    when its address already holds maxPerPeer connections, or the server
//    maxConnections, the one of them idle the longest is closed for the new
//    one; with none idle the new one is turned away (Refuse of the factory).
//  - With a TLS context every connection speaks TLS (OpenSSL on memory
//    buffers, never blocking): the whole handshake must end within
//    handshakeTimeout of the accept, and a connection in its handshake counts
//    as idle.
//  - Writes are queued in order (bytes, stretches of a file, callbacks run
//    once everything before them is out) and written at once while the
//    socket takes them: bytes and short stretches are gathered into one
//    write, long stretches go by sendfile (read a chunk at a time with TLS);
//    a write the client takes nothing of for sendTimeout ends the
//    connection.
//  - Work(job, then) runs job on a worker and then back on the I/O thread;
//    at most maxQueuedWork jobs wait for a worker, beyond that Work refuses.
//  - Stop() (also the destructor) closes everything and joins every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vortana::http {

using Clock = std::chrono::steady_clock;

struct EventServerOptions {
    std::string bindAddress = "127.0.0.1";
    int port = 0;                  // 0: a port the system chooses
    size_t maxConnections = 4096;  // open at once
    size_t maxPerPeer = 1024;      // open at once from one address
    size_t workers = 8;            // threads for the work of complete requests, started when needed
    // I/O threads, each holding its share of the connections (and of the
    // bounds above) on its own acceptor of the port.
    size_t ioThreads = 1;
    size_t maxQueuedWork = 64;     // jobs waiting for a worker
    std::chrono::milliseconds sendTimeout{30000};
    void* tlsContext = nullptr;    // SSL_CTX*, kept by the caller for the server's life
    std::chrono::milliseconds handshakeTimeout{10000};
};

class EventServer;
struct EventShard;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& Peer() const { return m_peer; }  // "ADDRESS:PORT"
    Clock::time_point Accepted() const { return m_accepted; }

protected:
    Connection();

    // Events, on the I/O thread. OnStart runs once the connection is usable
    // (after the TLS handshake).
    virtual void OnStart() {}
    virtual void OnBytes(const char* data, size_t size) = 0;
    virtual void OnDeadline() { Abort(); }
    virtual void OnPeerClosed() { Abort(); }
    // Called once when the connection ends, however.
    virtual void OnEnd() {}

    // These are called on the I/O thread only (from the events above or from
    // a Work's `then`).
    void SetIdle(bool idle);
    void SetDeadline(Clock::time_point when);  // Clock::time_point::max(): none
    void PauseReading(bool pause);
    void Send(std::string bytes);
    // size bytes of the descriptor from offset, read a chunk at a time; the
    // descriptor is closed when done or when the connection ends.
    void SendFile(int fd, long long offset, long long size);
    // The same from a descriptor that owner keeps open (and closes): the
    // core holds owner until those bytes are out, and never closes fd.
    void SendFile(std::shared_ptr<void> owner, int fd, long long offset, long long size);
    // While held, what is queued is not written yet, so that a reply's head
    // and a small body leave in one write; releasing writes it.
    void HoldWrites(bool hold);
    void WhenSent(std::function<void()> then);
    // After what is queued is sent: the sending side is closed, what the
    // client still sends is read away briefly, then the socket is closed.
    void Close();
    void Abort();
    bool Ended() const { return m_ended; }
    // Runs after `delay` on the I/O thread unless the connection has ended.
    void After(std::chrono::milliseconds delay, std::function<void()> then);
    // False when too many jobs wait already (then nothing runs).
    bool Work(std::function<void()> job, std::function<void()> then);
    bool Stopping() const;

private:
    friend class EventServer;
    struct Impl;
    std::unique_ptr<Impl> m;
    EventServer* m_server = nullptr;
    EventShard* m_shard = nullptr;
    std::string m_peer, m_address;
    Clock::time_point m_accepted{}, m_idleSince{};
    bool m_idle = false, m_ended = false;

    void startIo();
    void readMore();
    void gotRaw(const char* data, size_t n);
    void tlsProgress();
    void pump();
    bool flush(bool more);
    void waitWritable();
    void end();
};

class EventServer {
public:
    struct Factory {
        // A new connection's object.
        std::function<std::shared_ptr<Connection>()> make;
        // Called for a connection turned away (too many open and none idle);
        // the bytes returned are sent before it is closed (TLS-less only).
        std::function<std::string(const std::string& peer)> refuse;
    };

    // Binds and starts; throws std::runtime_error when the address cannot be
    // bound.
    EventServer(Factory factory, const EventServerOptions& options);
    ~EventServer();
    EventServer(const EventServer&) = delete;
    EventServer& operator=(const EventServer&) = delete;

    int Port() const { return m_port; }
    void Stop();
    bool Stopping() const { return m_stop; }
    size_t Workers() const;
    size_t OpenConnections() const { return m_open; }
    const EventServerOptions& Options() const { return m_options; }

private:
    friend class Connection;
    struct Impl;
    std::unique_ptr<Impl> m;
    Factory m_factory;
    EventServerOptions m_options;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_open{0};

    void accept(EventShard& shard);
    void admit(EventShard& shard, std::shared_ptr<Connection> c);
    void forget(Connection* c);
    bool makeRoom(EventShard& shard, const std::string& address);
    bool queueWork(std::function<void()> job);
    void workerLoop();
};

}  // namespace vortana::http
