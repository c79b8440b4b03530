// Splits a range of rows into bands worked on by several threads. Only for
// work whose result does not depend on the order of the rows and that calls
// nothing of the caller's.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace qzimage {

// Runs work(first, last) over [begin, end) in bands; small ranges (fewer than
// minRowsPerThread rows a thread) stay on the calling thread.
template <class Work> void ForEachRowBand(int begin, int end, long long cellsPerRow, Work work)
{
    const int rows = end - begin;
    if (rows <= 0) return;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // A band should hold enough cells to outweigh starting a thread.
    const long long minCells = 1 << 16;
    const long long total = static_cast<long long>(rows) * std::max(1LL, cellsPerRow);
    if (total / minCells < threads) threads = static_cast<unsigned>(std::max(1LL, total / minCells));
    if (threads > static_cast<unsigned>(rows)) threads = static_cast<unsigned>(rows);
    if (threads <= 1) {
        work(begin, end);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    const int band = (rows + static_cast<int>(threads) - 1) / static_cast<int>(threads);
    int first = begin + band;
    for (unsigned t = 1; t < threads && first < end; ++t, first += band) {
        const int last = std::min(end, first + band);
        try {
            pool.emplace_back([=, &work] { work(first, last); });
        } catch (...) {
            // No thread to be had: this band runs here.
            work(first, last);
        }
    }
    work(begin, std::min(end, begin + band));
    for (auto& t : pool) t.join();
}

}  // namespace qzimage
