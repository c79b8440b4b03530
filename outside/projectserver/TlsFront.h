// A TLS front for a plain HTTP server of ours: accepts TLS connections on
// its own address (through the bounded worker pool of TcpService), and for
// each one opens a connection to the plain server on 127.0.0.1 and passes
// the decrypted bytes both ways until either side closes, the handshake does
// not finish within the handshake time-out or neither side sends anything
// for the idle time-out.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "TcpService.h"

namespace projectserver {

struct TlsFrontOptions {
    std::string bindAddress = "127.0.0.1";
    int port = 0;
    size_t maxConnections = 32;
    size_t acceptQueue = 32;
    std::string certificateFile;  // PEM, may hold the chain
    std::string privateKeyFile;   // PEM
    int innerPort = 0;            // the plain server on 127.0.0.1
    std::chrono::milliseconds handshakeTimeout{10000};
    std::chrono::milliseconds idleTimeout{30000};
};

class TlsFront {
public:
    // Throws std::runtime_error when the certificate or key cannot be
    // loaded (or do not match) or the address cannot be bound.
    explicit TlsFront(const TlsFrontOptions& options);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int Port() const;
    void Stop();

private:
    void serve(int fd);

    TlsFrontOptions m_options;
    void* m_ctx = nullptr;  // SSL_CTX*
    std::unique_ptr<vortana::http::TcpService> m_service;
};

}  // namespace projectserver
