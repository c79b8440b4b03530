// Request heads of any bytes through the HTTP core's parser: finding the
// end of a head (whole, and arriving in pieces) and parsing it. Nothing may
// crash, and what a good parse answers must hold together.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "HttpServerCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t end = vortana::http::FindHeadEnd(bytes);
    // In pieces: the end found is the same, wherever the cut.
    if (size > 1) {
        const size_t cut = data[0] % size;
        const size_t first = vortana::http::FindHeadEnd(bytes.substr(0, cut));
        const size_t again = first != std::string_view::npos ? first : vortana::http::FindHeadEnd(bytes, cut);
        if (again != end) std::abort();
    }
    vortana::http::HttpServerOptions limits;
    limits.maxHeaders = 20;
    limits.maxBodyBytes = 1 << 16;
    vortana::http::HttpRequest req;
    const std::string_view head = end == std::string_view::npos ? bytes : bytes.substr(0, end);
    const vortana::http::HeadParse p = vortana::http::ParseRequestHead(head, limits, req);
    if (p.status == 0) {
        if (req.method.empty() || req.target.empty() || req.version.rfind("HTTP/1.", 0) != 0) std::abort();
        if (req.target.find_first_of(" \r\n") != std::string::npos) std::abort();
        if (req.path + (req.target.find('?') != std::string::npos ? "?" + req.query : "") != req.target) std::abort();
        if (p.contentLength > limits.maxBodyBytes) std::abort();
        if (req.headers.size() > limits.maxHeaders) std::abort();
        for (const auto& [k, v] : req.headers) {
            if (k.empty() || k.find_first_of(" \t:\r\n") != std::string::npos) std::abort();
            if (v.find_first_of("\r\n") != std::string::npos) std::abort();
        }
    } else {
        if (p.error.empty() || p.keepAlive) std::abort();
        if (p.status < 400 || p.status > 505) std::abort();
    }
    return 0;
}
