// Helpers shared by the spatial index tests: a scratch folder, a collecting
// caller, raw file access and a file-size limit that makes writes fail.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "QzSpatialIndex.h"

namespace ndxtest {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir()
    {
        std::string t = (fs::temp_directory_path() / "ndxtest-XXXXXX").string();
        m_path = ::mkdtemp(t.data());
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

struct Hit {
    double a, b, c, d;  // rectangle xmin, ymin, xmax, ymax or point x, y
    int32_t id;
    int size;
    bool operator<(const Hit& o) const { return id < o.id; }
};

// Collects every hit; the first 4 bytes of a record are read as its id.
class Collector : public QzSpatialIndexCaller {
public:
    int Hit(void* record, int size) override
    {
        hits.push_back({0, 0, 0, 0, Id(record, size), size});
        ++plain;
        return 1;
    }
    int HitRect(double xmin, double ymin, double xmax, double ymax, void* record, int size) override
    {
        hits.push_back({xmin, ymin, xmax, ymax, Id(record, size), size});
        ++rects;
        return 0;  // ignored: the search goes on
    }
    int HitPoint(double x, double y, void* record, int size) override
    {
        hits.push_back({x, y, 0, 0, Id(record, size), size});
        ++points;
        return 0;
    }
    std::vector<int32_t> Ids() const
    {
        std::vector<int32_t> v;
        for (const auto& h : hits) v.push_back(h.id);
        return v;
    }
    std::vector<ndxtest::Hit> hits;
    int plain = 0, rects = 0, points = 0;

private:
    static int32_t Id(const void* record, int size)
    {
        int32_t id = -1;
        if (size >= 4) std::memcpy(&id, record, 4);
        return id;
    }
};

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadHead(const std::string& path, size_t n)
{
    std::vector<uint8_t> b(n);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
T At(const std::vector<uint8_t>& b, size_t off)
{
    T v{};
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

template <typename T>
void SetAt(std::vector<uint8_t>& b, size_t off, T v)
{
    std::memcpy(b.data() + off, &v, sizeof v);
}

// Record of `size` bytes whose first 4 bytes carry the id and the rest a
// pattern derived from it.
inline std::vector<uint8_t> Record(int32_t id, int size)
{
    std::vector<uint8_t> r(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(id * 7 + i);
    if (size >= 4) std::memcpy(r.data(), &id, 4);
    return r;
}

// While alive, no file of this process may grow past `bytes`: writes beyond
// fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = m_old;
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Runs f and returns the text it threw as char*, or "" when it threw nothing.
template <typename F>
std::string ThrownText(F&& f)
{
    try {
        f();
    } catch (char* text) {
        return text;
    }
    return "";
}

}  // namespace ndxtest
