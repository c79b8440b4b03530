#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <thread>

#include "Home.h"
#include "PrivateProfile.h"
#include "Thread.h"

using namespace std::chrono;

namespace {

// The usual worker: a pass of work, then suspend, until asked to stop.
struct Worker {
    CThread thread;
    std::atomic<long> passes{0};
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> tickAtPass{0};

    static unsigned Run(void* p)
    {
        auto* w = static_cast<Worker*>(p);
        while (!w->thread.IsStopping()) {
            w->tickAtPass = w->thread.GetLastThrottleTick();
            w->passes.fetch_add(1);
            w->thread.Suspend();
        }
        w->ended = true;
        return 0;
    }
};

// Waits for a condition for at most the given time.
template <class F>
bool WaitFor(F condition, milliseconds limit = milliseconds(10000))
{
    const auto end = steady_clock::now() + limit;
    while (!condition()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

std::atomic<uint32_t> g_tick{0};
uint32_t InjectedTick() { return g_tick.load(); }

struct TickGuard {
    TickGuard() { SetViewerTickCountSource(&InjectedTick); }
    ~TickGuard()
    {
        SetViewerTickCountSource(nullptr);
        LoaderThrottleActive = 0;
        LoaderSleepNow = 0;
    }
};

// Elapsed milliseconds of one throttle call.
long TimedThrottle(CThread& t)
{
    const auto start = steady_clock::now();
    t.Throttle();
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

}  // namespace

TEST(Thread, StateTable)
{
    Worker w;
    EXPECT_EQ(w.thread.GetState(), CThread::kIdle);
    EXPECT_FALSE(w.thread.Terminate());  // idle, no thread
    EXPECT_FALSE(w.thread.Resume());
    EXPECT_FALSE(w.thread.Suspend());
    EXPECT_FALSE(w.thread.SetThreadPriority(0));

    // Created suspended: the function has not run.
    ASSERT_TRUE(w.thread.Create(&Worker::Run, &w));
    EXPECT_TRUE(w.thread.IsSuspended());
    EXPECT_EQ(w.thread.GetState(), CThread::kSuspended);
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(w.passes.load(), 0);
    // A second create answers FALSE and changes nothing.
    EXPECT_FALSE(w.thread.Create(&Worker::Run, &w));
    EXPECT_TRUE(w.thread.IsSuspended());

    // Resume runs one pass; the thread suspends itself again.
    ASSERT_TRUE(w.thread.Resume());
    ASSERT_TRUE(WaitFor([&] { return w.passes.load() == 1 && w.thread.IsSuspended(); }));
    EXPECT_FALSE(w.thread.IsRunning());
    // Lowering the priority needs no privilege.
    EXPECT_TRUE(w.thread.SetThreadPriority(-1));

    // Terminate on a suspended wrapper wakes the thread, which sees the stop.
    EXPECT_TRUE(w.thread.Terminate());
    EXPECT_TRUE(w.ended.load());
    EXPECT_EQ(w.thread.GetState(), CThread::kIdle);
    EXPECT_EQ(w.passes.load(), 1);
    EXPECT_FALSE(w.thread.Terminate());

    // The wrapper can be used again.
    w.ended = false;
    ASSERT_TRUE(w.thread.Create(&Worker::Run, &w));
    ASSERT_TRUE(w.thread.Resume());
    ASSERT_TRUE(WaitFor([&] { return w.passes.load() == 2; }));
    EXPECT_TRUE(w.thread.Terminate());
    EXPECT_TRUE(w.ended.load());
    EXPECT_FALSE(w.thread.Create(nullptr, nullptr));
    EXPECT_EQ(w.thread.GetState(), CThread::kIdle);
}

TEST(Thread, StopsABusyThreadAndAThreadNeverResumed)
{
    struct Busy {
        CThread thread;
        std::atomic<bool> started{false};
        static unsigned Run(void* p)
        {
            auto* b = static_cast<Busy*>(p);
            b->started = true;
            while (!b->thread.IsStopping()) std::this_thread::yield();
            return 7;
        }
    } busy;
    ASSERT_TRUE(busy.thread.Create(&Busy::Run, &busy));
    ASSERT_TRUE(busy.thread.Resume());
    ASSERT_TRUE(WaitFor([&] { return busy.started.load(); }));
    EXPECT_TRUE(busy.thread.IsRunning());
    EXPECT_FALSE(busy.thread.Resume());  // running: left alone
    EXPECT_TRUE(busy.thread.IsRunning());
    EXPECT_TRUE(busy.thread.Terminate());
    EXPECT_EQ(busy.thread.GetState(), CThread::kIdle);

    // Never resumed: the stop still runs the function, which returns at once.
    Worker w;
    ASSERT_TRUE(w.thread.Create(&Worker::Run, &w));
    EXPECT_TRUE(w.thread.Terminate());
    EXPECT_TRUE(w.ended.load());
    EXPECT_EQ(w.passes.load(), 0);

    // A wrapper destroyed while its thread waits stops it.
    auto* left = new Worker;
    ASSERT_TRUE(left->thread.Create(&Worker::Run, left));
    ASSERT_TRUE(left->thread.Resume());
    delete left;
}

TEST(Thread, HundredThousandResumeAndSelfSuspendCycles)
{
    Worker w;
    ASSERT_TRUE(w.thread.Create(&Worker::Run, &w));
    const long cycles = 100000;
    for (long k = 0; k < cycles; ++k) {
        // Resume answers TRUE only from suspended; the thread gets there by itself.
        ASSERT_TRUE(WaitFor([&] { return w.thread.IsSuspended(); })) << "cycle " << k;
        ASSERT_TRUE(w.thread.Resume()) << "cycle " << k;
    }
    ASSERT_TRUE(WaitFor([&] { return w.passes.load() == cycles && w.thread.IsSuspended(); }));
    EXPECT_TRUE(w.thread.Terminate());
    EXPECT_EQ(w.passes.load(), cycles);
}

TEST(Thread, TerminateRacingResumesAndSelfSuspends)
{
    // A requester keeps resuming while the owner stops the thread at a random
    // moment: no wake-up may be lost, so every stop ends.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        Worker w;
        ASSERT_TRUE(w.thread.Create(&Worker::Run, &w));
        std::atomic<bool> stop{false};
        std::thread requester([&] {
            while (!stop.load()) w.thread.Resume();
        });
        std::this_thread::sleep_for(microseconds(rng() % 2000));
        const auto start = steady_clock::now();
        const BOOL stopped = w.thread.Terminate();
        stop = true;
        requester.join();
        EXPECT_LT(duration_cast<seconds>(steady_clock::now() - start).count(), 5) << "round " << round;
        // The requester may have held the transient resuming state at the
        // moment of the stop: then the stop is refused and repeated.
        if (!stopped) {
            EXPECT_TRUE(w.thread.Terminate()) << "round " << round;
        }
        EXPECT_EQ(w.thread.GetState(), CThread::kIdle) << "round " << round;
        EXPECT_TRUE(w.ended.load()) << "round " << round;
        EXPECT_FALSE(w.thread.Resume());
    }
}

TEST(Thread, ThrottleWithInjectedTicks)
{
    TickGuard guard;
    const long sleep = 45;  // the pause is 50 ms; allow for timer rounding

    // Off: never sleeps.
    LoaderThrottleActive = 0;
    LoaderSleepNow = 0;
    g_tick = 1000000;
    CThread a;
    EXPECT_LT(TimedThrottle(a), sleep);
    EXPECT_EQ(LoaderSleepNow.load(), 0);
    EXPECT_EQ(a.GetLastThrottleTick(), 0u);

    // On, 5 ms since the last pause: at once. 6 ms: a pause, the flag set and
    // the tick noted.
    LoaderThrottleActive = 1;
    g_tick = 5;
    EXPECT_LT(TimedThrottle(a), sleep);
    EXPECT_EQ(LoaderSleepNow.load(), 0);
    g_tick = 6;
    EXPECT_GE(TimedThrottle(a), sleep);
    EXPECT_EQ(LoaderSleepNow.load(), 1);
    EXPECT_EQ(a.GetLastThrottleTick(), 6u);

    // Until the next frame clears the flag, every call of every thread pauses.
    CThread b;
    g_tick = 7;
    EXPECT_GE(TimedThrottle(b), sleep);
    EXPECT_EQ(b.GetLastThrottleTick(), 7u);
    EXPECT_GE(TimedThrottle(a), sleep);
    EXPECT_EQ(a.GetLastThrottleTick(), 7u);

    // A new frame: a recent pause lets the thread go on.
    LoaderSleepNow = 0;
    g_tick = 12;
    EXPECT_LT(TimedThrottle(a), sleep);
    EXPECT_EQ(LoaderSleepNow.load(), 0);

    // The tick wraps: the difference is taken in unsigned 32 bits.
    g_tick = 0xFFFFFFFEu;
    CThread c;
    EXPECT_GE(TimedThrottle(c), sleep);  // long since tick 0
    LoaderSleepNow = 0;
    g_tick = 3;
    EXPECT_LT(TimedThrottle(c), sleep);  // 5 ms after the pause
    g_tick = 4;
    EXPECT_GE(TimedThrottle(c), sleep);

    // Resume notes the tick; the throttle counts from there.
    LoaderSleepNow = 0;
    Worker w;
    ASSERT_TRUE(w.thread.Create(&Worker::Run, &w));
    g_tick = 5000;
    ASSERT_TRUE(w.thread.Resume());
    ASSERT_TRUE(WaitFor([&] { return w.passes.load() == 1; }));
    EXPECT_EQ(w.tickAtPass.load(), 5000u);
    EXPECT_TRUE(w.thread.Terminate());
}

TEST(Thread, LoaderAffinity)
{
    EXPECT_EQ(CThread::LoaderAffinityMask(1), 0u);
    EXPECT_EQ(CThread::LoaderAffinityMask(2), 0x2u);
    EXPECT_EQ(CThread::LoaderAffinityMask(3), 0xEu);
    EXPECT_EQ(CThread::LoaderAffinityMask(4), 0xEu);
    EXPECT_EQ(CThread::LoaderAffinityMask(16), 0xEu);
    EXPECT_GE(GetProcessorCount(), 1);

    struct Probe {
        CThread thread;
        cpu_set_t set;
        static unsigned Run(void* p)
        {
            auto* probe = static_cast<Probe*>(p);
            CPU_ZERO(&probe->set);
            pthread_getaffinity_np(pthread_self(), sizeof probe->set, &probe->set);
            return 0;
        }
    };
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);

    // Off by default: the thread keeps the process's processors.
    {
        Probe probe;
        ASSERT_TRUE(probe.thread.Create(&Probe::Run, &probe));
        ASSERT_TRUE(probe.thread.Resume());
        ASSERT_TRUE(probe.thread.Terminate());
        EXPECT_TRUE(CPU_EQUAL(&probe.set, &allowed));
    }
    // On: the second to fourth processors (or the second with two).
    const uint64_t mask = CThread::LoaderAffinityMask(GetProcessorCount());
    bool available = mask != 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if ((mask >> cpu) & 1) available = available && CPU_ISSET(cpu, &allowed);
    if (!available) GTEST_SKIP() << "processors 1-3 are not available to this process";
    const std::string settings = (vortana::ProfileFolder() / "Vortana3DViewer.ini").string();
    ASSERT_TRUE(vortana::ProfileWriteString(settings.c_str(), "THREADS", "LoaderAffinity", "1"));
    Probe probe;
    ASSERT_TRUE(probe.thread.Create(&Probe::Run, &probe));
    ASSERT_TRUE(probe.thread.Resume());
    ASSERT_TRUE(probe.thread.Terminate());
    vortana::ProfileWriteString(settings.c_str(), "THREADS", "LoaderAffinity", "0");
    for (int cpu = 0; cpu < 64; ++cpu)
        EXPECT_EQ(CPU_ISSET(cpu, &probe.set) != 0, ((mask >> cpu) & 1) != 0) << "processor " << cpu;
}

TEST(Thread, Downloader)
{
    CThread t;
    EXPECT_TRUE(t.CreateDownloader(-1, "agent", nullptr));
    EXPECT_EQ(t.GetDownloader(), nullptr);
    // The transport kinds 0 to 6 bind a downloader; any other kind leaves
    // the thread without one, as does -1.
    for (int kind = 0; kind <= 6; ++kind) {
        EXPECT_TRUE(t.CreateDownloader(kind, "agent", nullptr));
        ASSERT_NE(t.GetDownloader(), nullptr);
    }
    EXPECT_FALSE(t.CreateDownloader(7, "agent", nullptr));
    EXPECT_EQ(t.GetDownloader(), nullptr);
    EXPECT_TRUE(t.CreateDownloader(1, "agent", nullptr));
    EXPECT_FALSE(t.CreateDownloader(-2, "agent", nullptr));
    EXPECT_EQ(t.GetDownloader(), nullptr);
    EXPECT_TRUE(t.CreateDownloader(1, "agent", nullptr));
    EXPECT_TRUE(t.CreateDownloader(-1, "agent", nullptr));
    EXPECT_EQ(t.GetDownloader(), nullptr);
}
