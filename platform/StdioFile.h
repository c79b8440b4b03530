// A C stdio file that closes itself. Codecs hand the FILE* to their libraries;
// the owner checks Close() where a failed flush must fail the write.
#pragma once

#include <cstdio>

namespace vortana {

class StdioFile {
public:
    StdioFile(const char* name, const char* mode) : m_fp(name ? std::fopen(name, mode) : nullptr) {}
    ~StdioFile() { Close(); }
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;

    std::FILE* get() const { return m_fp; }
    explicit operator bool() const { return m_fp != nullptr; }
    bool Read(void* p, size_t n) { return std::fread(p, 1, n, m_fp) == n; }
    long Tell() const { return std::ftell(m_fp); }
    bool Seek(long pos) { return pos >= 0 && std::fseek(m_fp, pos, SEEK_SET) == 0; }
    // Length of the file; the position is kept. -1 when it cannot be had.
    long Size()
    {
        const long here = Tell();
        if (std::fseek(m_fp, 0, SEEK_END) != 0) return -1;
        const long size = Tell();
        std::fseek(m_fp, here, SEEK_SET);
        return size;
    }
    // True when there was nothing to close or everything reached the file.
    bool Close()
    {
        const bool ok = !m_fp || std::fclose(m_fp) == 0;
        m_fp = nullptr;
        return ok;
    }

private:
    std::FILE* m_fp;
};

}  // namespace vortana
