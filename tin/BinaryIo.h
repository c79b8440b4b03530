// Little-endian reads and writes of the element files and strip forms. Counts
// read from a file never size an array up front: items are read in bounded
// chunks, so a damaged count costs at most one chunk before the short read
// shows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tinio {

inline bool ReadExact(std::FILE* fp, void* data, size_t size)
{
    return size == 0 || std::fread(data, 1, size, fp) == size;
}

template <class T>
bool ReadValue(std::FILE* fp, T& v)
{
    return ReadExact(fp, &v, sizeof(T));
}

template <class T>
bool WriteValue(std::FILE* fp, const T& v)
{
    return std::fwrite(&v, sizeof(T), 1, fp) == 1;
}

// Appends count items to out, reading at most chunkItems at a time.
template <class T>
bool ReadItems(std::FILE* fp, std::vector<T>& out, uint64_t count, size_t chunkItems = 65536)
{
    const size_t start = out.size();
    uint64_t left = count;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunkItems));
        const size_t at = out.size();
        out.resize(at + n);
        if (std::fread(out.data() + at, sizeof(T), n, fp) != n) {
            out.resize(start);
            return false;
        }
        left -= n;
    }
    return true;
}

}  // namespace tinio
