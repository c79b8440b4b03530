// A database gateway of our own on 127.0.0.1 for tests: it answers the
// gateway requests ("/ADOproxy.dll?exec=...") over the local database
// backends (SQLite files for Jet connection strings), decodes each request's
// arguments and records what it received. Replies of an operation can be
// replaced by scripted ones to exercise the client's failure paths.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DbBackend.h"
#include "HttpTestServer.h"

namespace vortana::test {

class AdoGatewayServer {
public:
    struct Received {
        std::string operation;
        std::map<std::string, std::string> args;  // decoded, surrounding quotes removed
        std::map<std::string, bool> quoted;       // which values came between double quotes
        std::string target;                       // the request path and query as sent
    };

    AdoGatewayServer();
    ~AdoGatewayServer();

    // The server text of a data source "path@server": "http://127.0.0.1:PORT".
    std::string ServerUrl() const { return m_http->BaseUrl(); }

    std::vector<Received> Requests() const;
    std::vector<Received> RequestsFor(const std::string& operation) const;
    void ClearRequests();

    // Answers every later request of the operation with this reply.
    void Script(const std::string& operation, HttpReply reply);
    void ClearScripts();

    // Number of connections the gateway holds open.
    size_t OpenHandles() const;

    // Decodes one query string into operation and arguments.
    static Received Decode(const std::string& target, const std::string& query);

private:
    HttpReply handle(const HttpRequest& request);
    HttpReply answer(const Received& r);

    mutable std::mutex m_mu;
    std::vector<Received> m_received;
    std::map<std::string, HttpReply> m_scripts;
    std::map<long, std::shared_ptr<db::DbSession>> m_sessions;
    std::map<long, std::string> m_connectionStrings;
    long m_nextHandle = 0;
    std::unique_ptr<HttpTestServer> m_http;  // last: stopped first
};

}  // namespace vortana::test
