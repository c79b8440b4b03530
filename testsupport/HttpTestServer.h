// A real HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests: each request
// is answered by a script function. Replies can be slow, cut off mid-body or
// stalled, to exercise clients' failure paths. The server itself is the
// small HTTP server core of outside/httpcore, which the stand-in servers use
// as well.
#pragma once

#include "HttpServerCore.h"

namespace vortana::test {

using HttpRequest = vortana::http::HttpRequest;
using HttpReply = vortana::http::HttpReply;
using HttpTestServer = vortana::http::HttpServer;

// A port on 127.0.0.1 that nothing listens on at the moment of the call
// (the system's choice of a free one); 0 when none could be had.
int UnusedLoopbackPort();

}  // namespace vortana::test
