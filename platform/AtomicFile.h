// Rewriting a file without ever losing the old one: the new content goes to a
// uniquely named sibling, which replaces the target by rename only once it is
// complete and flushed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace vortana {

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();  // discards the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool IsOpen() const { return m_fp != nullptr; }
    std::FILE* File() { return m_fp; }
    const std::filesystem::path& TempPath() const { return m_temp; }
    bool Write(const void* data, size_t size);
    // Flushes, syncs and renames over the target; false (target untouched) on
    // any write or rename failure.
    bool Commit();
    void Discard();

private:
    std::filesystem::path m_target, m_temp;
    std::FILE* m_fp = nullptr;
    bool m_failed = false;
};

// Whole-file convenience over AtomicFileWriter.
bool WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes);

// What a rewrite that keeps the rest of a file (an ini file's other keys)
// finds before it writes: no file, the whole content, or a file that exists
// but cannot be read (no permission, a folder in its place, a read error).
// A rewrite must not go on after Unreadable: it would replace the file with
// only what it adds.
enum class ExistingFile { Missing, Read, Unreadable };
ExistingFile ReadExistingFile(const std::filesystem::path& path, std::string* content);

}  // namespace vortana
