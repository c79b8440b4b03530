// The benchmark run's own folder in the temporary folder, named by the
// program and its process, removed with everything in it when the program
// ends (a run writes tens of megabytes there).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace orxbench {

class RunFolder {
public:
    explicit RunFolder(const std::string& prefix)
        : m_dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_dir);
    }
    ~RunFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const std::filesystem::path& Path() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

}  // namespace orxbench
