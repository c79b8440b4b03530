// Runs a shell command and gives back what it printed, for tests that check
// files with outside tools (unzip, shpdump, ogrinfo, dbfdump).
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace vortana::test {

inline std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    pclose(pipe);
    return out;
}

}  // namespace vortana::test
