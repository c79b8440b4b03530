// One worker thread of the viewer (download, texture, model and processing
// threads). The lifecycle lives in one atomic state word changed only by
// compare-exchange; the thread is created suspended, suspends itself after a
// pass of work and is woken by requesters; a stop is a state the thread
// function polls. Throttle() lets the drawing thread keep the processor
// while the user flies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#ifndef VIEWER_API
#define VIEWER_API __attribute__((visibility("default")))
#endif
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;

class CWebGrab;

// Process-wide throttle flags, shared by every viewer and loading thread.
// LoaderThrottleActive: set each frame while the airplane flies and the
// project is not in no-throttling mode. LoaderSleepNow: cleared at the start
// of each frame, set by the first loading thread that pauses in it.
VIEWER_API extern std::atomic<int32_t> LoaderThrottleActive;
VIEWER_API extern std::atomic<int32_t> LoaderSleepNow;

// Replaces the millisecond tick the viewer library reads (its own copy of
// the platform clock); tests step time with it, nullptr restores the clock.
VIEWER_API void SetViewerTickCountSource(uint32_t (*source)());

// Number of processors of the machine (at least 1).
VIEWER_API int GetProcessorCount();

class VIEWER_API CThread {
public:
    enum State : int32_t {
        kResuming = 0,
        kRunning = 1,
        kCreating = 2,
        kStopping = 3,
        kIdle = 4,
        kSuspended = 5,
    };
    using ThreadFunction = unsigned (*)(void* parameter);

    CThread();
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Makes the thread suspended: it runs the function only after Resume().
    // FALSE when the wrapper is not idle or the thread cannot be made.
    BOOL Create(ThreadFunction function, void* parameter);
    // Wakes a suspended thread; FALSE (nothing changed) in any other state.
    BOOL Resume();
    // Called by the thread on its own wrapper: returns once another thread
    // resumes or stops it. FALSE when the wrapper was not running.
    BOOL Suspend();
    // Asks the thread function to end and waits until it has; the wrapper is
    // idle again afterwards. FALSE without a thread or in a transient state.
    BOOL Terminate();
    // A Windows-style thread priority (-15 idle .. 0 normal .. 15 time
    // critical) applied as the thread's nice value; FALSE without a thread or
    // when the system refuses (raising it needs privileges).
    BOOL SetThreadPriority(int priority);

    BOOL IsRunning() const { return m_state.load() == kRunning; }
    BOOL IsStopping() const { return m_state.load() == kStopping; }
    BOOL IsSuspended() const { return m_state.load() == kSuspended; }
    int32_t GetState() const { return m_state.load(); }

    // Replaces the thread's downloader; kind -1 leaves it without one (TRUE),
    // kinds 0 to 6 bind a new one (WebGrabKind). FALSE for any other kind or
    // when the downloader cannot be made (the thread then has none).
    BOOL CreateDownloader(int kind, const char* userAgent, void* statusWindow);
    CWebGrab* GetDownloader() const { return m_downloader.get(); }

    // Called by loading code on the wrapper of the thread running it.
    void Throttle();
    uint32_t GetLastThrottleTick() const { return m_lastThrottleTick.load(std::memory_order_relaxed); }
    uint32_t GetThrottleInterval() const { return m_throttleInterval; }
    uint32_t GetThrottlePause() const { return m_throttlePause; }

    // Whether threads are pinned to processors: "[THREADS] LoaderAffinity" of
    // the viewer's ini, off unless it reads 1.
    static bool LoaderAffinityEnabled();
    // The processors a loading thread is kept on when the machine has the
    // given number of them: 0 (no change) with one, the second with two, the
    // second to fourth with three or more. Applied only when the profile
    // setting [THREADS] LoaderAffinity of "Vortana3DViewer.ini" is 1.
    static uint64_t LoaderAffinityMask(int processors);

private:
    void Trampoline(ThreadFunction function, void* parameter);
    bool WakeThread();
    void Wake();
    void WaitForWake();

    std::unique_ptr<std::thread> m_thread;
    std::atomic<int32_t> m_state{kIdle};
    std::atomic<uint32_t> m_lastThrottleTick{0};
    uint32_t m_throttleInterval = 5;
    uint32_t m_throttlePause = 50;
    std::shared_ptr<CWebGrab> m_downloader;

    // Suspension: the thread waits on the wake word (a futex), which a resume
    // or stop sets before it wakes the thread, so no wake-up is lost.
    std::atomic<int32_t> m_wakeWord{0};
    std::atomic<bool> m_hasThread{false};
    // The thread's start and end, and the thread object.
    std::mutex m_mutex;
    std::condition_variable m_doneCv;
    bool m_finished = false;
    int m_tid = 0;
};
