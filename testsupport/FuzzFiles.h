// Helpers for the libFuzzer targets (header only, no test framework): a
// private folder per fuzzing process, inputs cut into the several files a
// reader takes, and the writing of seed files by a target itself.
//
// A multi-file input holds the files' contents one after another, each
// followed by the separator line kFileSeparator; missing trailing parts are
// empty. Seeds are written by running a target with VORTANA_FUZZ_WRITE_SEEDS
// set to a folder: its seed writer fills the folder and the process ends.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vortana::fuzz {

inline constexpr std::string_view kFileSeparator = "\n--next-file--\n";

// The folder is made once per process (mode 0700, named after the process
// id) and removed at a normal exit. libFuzzer often ends a run without the
// exit handlers, so folders of processes that are gone are swept first.
inline const std::filesystem::path& Folder()
{
    static const std::filesystem::path dir = [] {
        const std::filesystem::path tmp = std::filesystem::temp_directory_path();
        const std::string prefix = "vortana-fuzz-";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ec);
        }
        std::string pattern = (tmp / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        const char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(Folder(), e);
        });
        return std::filesystem::path(made);
    }();
    return dir;
}

inline std::vector<std::string_view> SplitInput(const uint8_t* data, size_t size, size_t parts)
{
    std::vector<std::string_view> out;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (out.size() + 1 < parts) {
        const size_t at = rest.find(kFileSeparator);
        if (at == std::string_view::npos) break;
        out.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kFileSeparator.size());
    }
    out.push_back(rest);
    while (out.size() < parts) out.push_back(std::string_view());
    return out;
}

inline std::string JoinParts(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += kFileSeparator;
        out += parts[i];
    }
    return out;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Empties the private folder (between inputs, for readers that look around).
inline void ClearFolder()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// Call from LLVMFuzzerInitialize: with VORTANA_FUZZ_WRITE_SEEDS set, writer
// fills that folder and the process ends.
inline void WriteSeedsIfAsked(const std::function<void(const std::filesystem::path&)>& writer)
{
    const char* folder = std::getenv("VORTANA_FUZZ_WRITE_SEEDS");
    if (!folder || !*folder) return;
    std::filesystem::create_directories(folder);
    writer(folder);
    std::exit(0);
}

}  // namespace vortana::fuzz
