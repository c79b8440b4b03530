// A project server of our own: serves one project folder (its "Models.txt",
// project files and tile archives) to the viewer over HTTP, or HTTPS when a
// certificate and its private key are given, and answers the viewer's
// handshake with a key shared with it.
//
//   GET /doenter.dll?CHALLENGE   the challenge enciphered with the shared key
//                                (upper-case hexadecimal); 403 without a key
//   GET /PATH                    the file PATH of the folder
//
// Paths: percent escapes decoded, back-slashes taken as "/" (the viewer's
// loaders join paths with them), a component matched without regard to case
// when no file has its exact name. Refused with 403: "..", an absolute or
// empty component, a NUL byte, a file reached through a link that leaves the
// folder; 404 when missing or not a regular file; 413 past maxFileBytes.
// HEAD is answered like GET without a body; other methods get 405.
//
// Request sizes, idle and request time-outs and the number of requests
// worked on at once are the HTTP core's (HttpServerCore.h), set from the
// options. With TLS the HTTP core speaks HTTPS itself (a whole-handshake
// time-out). Files are streamed from disk; a name matched without regard to
// case is looked up in an index of its folder, made again when the folder
// changes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "HttpServerCore.h"

namespace projectserver {

struct Options {
    std::string folder;               // the project folder served
    std::string bindAddress = "127.0.0.1";
    int port = 0;                     // 0: a port the system chooses
    std::string certificateFile;      // PEM; with keyFile: HTTPS
    std::string privateKeyFile;       // PEM
    std::string handshakeKey;         // empty: the handshake is refused
    long long maxFileBytes = 512ll << 20;
    size_t maxConnections = 32;       // requests worked on at once
    size_t maxPerPeer = 1024;         // connections open from one address
    size_t ioThreads = 0;             // threads holding the connections; 0: one per processor
    std::chrono::milliseconds idleTimeout{30000};
    std::chrono::milliseconds requestTimeout{60000};
    std::chrono::milliseconds handshakeTimeout{10000};  // TLS: the handshake must end within it
    std::function<void(const std::string&)> log;  // standard error when empty
    // Called for each request answered: "METHOD PATH STATUS" (the query, a
    // handshake's challenge, is left out).
    std::function<void(const std::string&)> requestLog;
};

// The shared key of the file at path: its first line without the line end
// and surrounding blanks. False with a reason in error when the file is not
// a regular file of ours, can be read or written by the group or others
// (mode 0600 or stricter is required), cannot be read or holds no key.
bool ReadHandshakeKeyFile(const std::string& path, std::string* key, std::string* error);

// The request handler over a folder and a key (see above).
vortana::http::HttpServer::Handler MakeHandler(const Options& options);

class Server {
public:
    // Throws std::runtime_error when the folder is not a folder, the
    // address cannot be bound or the certificate or key cannot be loaded.
    explicit Server(const Options& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const;
    // "http://ADDRESS:PORT" or "https://ADDRESS:PORT".
    std::string BaseUrl() const;
    bool Tls() const { return m_http && m_http->Tls(); }
    void Stop();

private:
    Options m_options;
    std::unique_ptr<vortana::http::HttpServer> m_http;
};

}  // namespace projectserver
