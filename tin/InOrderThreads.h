// Work spread over threads whose results are taken in order on the calling
// thread: what depends on the order stays where a single thread would do it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "GeometryPredicates.h"

namespace tinthreads {

// Threads for count pieces of a model creation: the creation thread setting
// (SetCreationThreads), or one per hardware thread, and never more than the
// pieces.
unsigned CreationThreadsFor(size_t count);

// Runs make(i) for i = 0 .. count - 1 on threads threads and hands each i to
// take(i) on the calling thread in increasing order, as soon as make(i) is
// done; at most window pieces are made ahead of the one taken. A piece that
// throws stops the rest and the exception comes out of the call, as it
// would have from a single thread.
template <class Make, class Take>
void InOrder(size_t count, unsigned threads, size_t window, Make&& make, Take&& take)
{
    if (threads <= 1 || count < 2) {
        for (size_t i = 0; i < count; ++i) {
            make(i);
            take(i);
        }
        return;
    }
    if (window == 0) window = 1;
    std::mutex m;
    std::condition_variable ready, room;
    std::vector<char> done(count, 0);
    std::vector<std::exception_ptr> thrown(count);
    // Wake-ups only where someone waits: the caller for the piece it
    // takes next, a thread for room in the window.
    constexpr size_t kNone = ~size_t(0);
    size_t next = 0, taken = 0, awaited = kNone;
    unsigned sleeping = 0;
    bool stop = false;
    // The pieces see the tolerance of the thread that asked for them, not
    // whatever another thread set last.
    const double tolerance = GetIntersectionTolerance();
    auto work = [&]() {
        SetIntersectionTolerance(tolerance);
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(m);
                auto go = [&] { return stop || next >= count || next < taken + window; };
                if (!go()) {
                    ++sleeping;
                    room.wait(lock, go);
                    --sleeping;
                }
                if (stop || next >= count) return;
                i = next++;
            }
            std::exception_ptr failure;
            try {
                make(i);
            } catch (...) {
                failure = std::current_exception();
            }
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(m);
                thrown[i] = failure;
                done[i] = 1;
                wake = awaited == i;
            }
            if (wake) ready.notify_one();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    auto finish = [&]() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        room.notify_all();
        for (std::thread& t : pool) t.join();
    };
    try {
        for (size_t i = 0; i < count; ++i) {
            {
                std::unique_lock<std::mutex> lock(m);
                if (!done[i]) {
                    awaited = i;
                    ready.wait(lock, [&] { return done[i] != 0; });
                    awaited = kNone;
                }
                if (thrown[i]) std::rethrow_exception(thrown[i]);
            }
            take(i);
            // Threads waiting for room are woken once half the window is
            // free, not at every piece (small pieces would make each take
            // a wake-up).
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(m);
                taken = i + 1;
                wake = sleeping > 0 && (next - taken <= window / 2 || taken == count);
            }
            if (wake) room.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// InOrder over runs of grain consecutive pieces, each run one piece of
// InOrder: for many small pieces, where handing each over would cost more
// than making it. window counts runs.
template <class Make, class Take>
void InOrderInRuns(size_t count, size_t grain, unsigned threads, size_t window, Make&& make, Take&& take)
{
    if (grain == 0) grain = 1;
    const size_t runs = (count + grain - 1) / grain;
    InOrder(
        runs, threads, window,
        [&](size_t run) {
            for (size_t i = run * grain; i < count && i < (run + 1) * grain; ++i) make(i);
        },
        [&](size_t run) {
            for (size_t i = run * grain; i < count && i < (run + 1) * grain; ++i) take(i);
        });
}

}  // namespace tinthreads
