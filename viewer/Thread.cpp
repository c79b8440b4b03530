#include "Thread.h"
#include "WebGrab.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Clock.h"
#include "Home.h"
#include "PrivateProfile.h"

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "the wake word is waited on as a plain 32-bit futex");

std::atomic<int32_t> LoaderThrottleActive{0};
std::atomic<int32_t> LoaderSleepNow{0};

void SetViewerTickCountSource(uint32_t (*source)()) { SetTickCountSource(source); }

int GetProcessorCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

bool CThread::LoaderAffinityEnabled()
{
    const std::string file = (vortana::ProfileFolder() / "Vortana3DViewer.ini").string();
    return vortana::ProfileReadString(file.c_str(), "THREADS", "LoaderAffinity", "0").Compare("1") == 0;
}

namespace {

// Windows thread priorities (-15 idle, -2 lowest, -1 below normal, 0 normal,
// 1 above normal, 2 highest, 15 time critical) as nice values.
int NiceFromPriority(int priority)
{
    if (priority <= -15) return 19;
    if (priority >= 15) return -20;
    return std::clamp(-5 * priority, -20, 19);
}

}  // namespace

uint64_t CThread::LoaderAffinityMask(int processors)
{
    if (processors <= 1) return 0;
    if (processors == 2) return 0x2;
    return 0xE;
}

CThread::CThread() = default;

CThread::~CThread()
{
    Terminate();
    // A thread left behind by a stop that could not complete (a transient
    // state) is still asked to end, so the wrapper never outlives its thread.
    std::unique_ptr<std::thread> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        left = std::move(m_thread);
        m_hasThread.store(false);
    }
    if (left) {
        m_state.store(kStopping);
        Wake();
        left->join();
        m_state.store(kIdle);
    }
    m_downloader.reset();
}

void CThread::Trampoline(ThreadFunction function, void* parameter)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_tid = static_cast<int>(::syscall(SYS_gettid));
    }
    m_doneCv.notify_all();
    // Created suspended: nothing runs before the first wake-up.
    WaitForWake();
    // A thread stopped before its first wake-up still runs its function,
    // which sees the stopping state and returns.
    function(parameter);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_doneCv.notify_all();
}

BOOL CThread::Create(ThreadFunction function, void* parameter)
{
    int32_t expected = kIdle;
    if (!m_state.compare_exchange_strong(expected, kCreating)) return FALSE;
    if (!function) {
        m_state.store(kIdle);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakeWord.store(0);
        m_finished = false;
        m_tid = 0;
        try {
            m_thread = std::make_unique<std::thread>(&CThread::Trampoline, this, function, parameter);
            m_hasThread.store(true);
        } catch (...) {
            m_thread.reset();
            m_state.store(kIdle);
            return FALSE;
        }
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_doneCv.wait(lock, [this] { return m_tid != 0; });
    }
    // Keeping loaders off the first processor (where the drawing thread runs)
    // is a setting: on a shared machine pinning can do more harm than good.
    // The raised priority of the original needs privileges and is not asked.
    const uint64_t mask = LoaderAffinityMask(GetProcessorCount());
    if (mask != 0 && LoaderAffinityEnabled()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < 64; ++cpu)
            if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
        pthread_setaffinity_np(m_thread->native_handle(), sizeof set, &set);
    }
    expected = kCreating;
    m_state.compare_exchange_strong(expected, kSuspended);
    return TRUE;
}

BOOL CThread::Resume()
{
    int32_t expected = kSuspended;
    if (!m_state.compare_exchange_strong(expected, kResuming)) return FALSE;
    if (!m_hasThread.load()) {
        // The thread cannot be woken: back to suspended, so a later resume
        // or stop still finds the wrapper in a usable state.
        m_state.store(kSuspended);
        return FALSE;
    }
    m_lastThrottleTick.store(GetTickCount(), std::memory_order_relaxed);
    // Running before the thread can look: it never sees "resuming".
    expected = kResuming;
    m_state.compare_exchange_strong(expected, kRunning);
    Wake();
    return TRUE;
}

BOOL CThread::Suspend()
{
    int32_t expected = kRunning;
    if (!m_state.compare_exchange_strong(expected, kSuspended)) return FALSE;
    // Cleared before the wait, so the resumer's tick is the one that stays.
    m_lastThrottleTick.store(0, std::memory_order_relaxed);
    WaitForWake();
    return TRUE;
}

// The wake-up is a word the thread waits on: a wake that comes before the
// wait leaves the word set, so it is never lost.
// A futex of our own rather than the library's atomic wait, which spins and
// yields first: a suspended loader should sleep at once and wake at once.
void CThread::Wake()
{
    m_wakeWord.store(1);
    ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&m_wakeWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void CThread::WaitForWake()
{
    while (m_wakeWord.exchange(0) == 0)
        ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&m_wakeWord), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

bool CThread::WakeThread()
{
    if (!m_hasThread.load()) return false;
    Wake();
    return true;
}

BOOL CThread::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread) return FALSE;
    }
    int32_t expected = kRunning;
    if (!m_state.compare_exchange_strong(expected, kStopping)) {
        expected = kSuspended;
        if (!m_state.compare_exchange_strong(expected, kStopping)) return FALSE;
        if (!WakeThread()) return FALSE;
    }
    std::unique_ptr<std::thread> thread;
    {
        // The thread function sees the stopping state and returns; checked
        // every 100 ms, or at once when it signals its end.
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_finished) m_doneCv.wait_for(lock, std::chrono::milliseconds(100));
        thread = std::move(m_thread);
        m_hasThread.store(false);
    }
    if (thread && thread->joinable()) thread->join();
    expected = kStopping;
    return m_state.compare_exchange_strong(expected, kIdle) ? TRUE : FALSE;
}

BOOL CThread::SetThreadPriority(int priority)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread || m_finished || m_tid == 0) return FALSE;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(m_tid), NiceFromPriority(priority)) == 0 ? TRUE : FALSE;
}

BOOL CThread::CreateDownloader(int kind, const char* userAgent, void* statusWindow)
{
    m_downloader.reset();
    if (kind == -1) return TRUE;
    if (kind < 0 || kind >= kWebGrabKindCount) return FALSE;
    auto grab = std::make_shared<CWebGrab>();
    if (!grab->Init(kind, userAgent, statusWindow)) return FALSE;
    m_downloader = std::move(grab);
    return TRUE;
}

void CThread::Throttle()
{
    if (LoaderThrottleActive.load(std::memory_order_relaxed) == 0) return;
    const auto pause = std::chrono::milliseconds(m_throttlePause);
    if (LoaderSleepNow.load(std::memory_order_relaxed) != 0) {
        std::this_thread::sleep_for(pause);
        m_lastThrottleTick.store(GetTickCount(), std::memory_order_relaxed);
        return;
    }
    const uint32_t now = GetTickCount();
    if (now - m_lastThrottleTick.load(std::memory_order_relaxed) <= m_throttleInterval) return;
    LoaderSleepNow.exchange(1);
    std::this_thread::sleep_for(pause);
    m_lastThrottleTick.store(GetTickCount(), std::memory_order_relaxed);
}
