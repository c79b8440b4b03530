// Base addresses, raw response headers and cache names from any bytes: the
// address parser, the connection's full addresses, the Content-Length reader
// and the cache file names must never read out of bounds nor hang.
#include <cstdint>
#include <cstring>
#include <string>

#include "Server.h"
#include "WebGrab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text up to the first zero byte is the address, the rest the
    // relative path.
    const std::string all(reinterpret_cast<const char*>(data), size);
    const auto cut = all.find('\0');
    const std::string address = all.substr(0, cut);
    const std::string relative = cut == std::string::npos ? std::string() : all.substr(cut + 1);

    ServerUrlParts parts;
    ParseServerUrl(address.c_str(), &parts);
    CServer server;
    if (server.Connect(address.c_str(), nullptr)) {
        CString full = server.GetFullAddress(relative.c_str());
        if (!full.IsEmpty()) ParseServerUrl(full.c_str(), &parts);
    }
    GetContentLength(all.c_str());
    CString name;
    CWebGrab::GetCacheFileName(address.c_str(), name);
    CWebGrab::GetKindFolderName(relative.c_str(), name);
    return 0;
}
