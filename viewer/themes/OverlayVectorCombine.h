// The machinery that combines overlay-vector files: a list of files, a
// private temporary folder and a worker thread started, signalled to stop
// and awaited by the object. The worker does no combining of its own yet:
// WorkerThreadCombine returns at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "CString.h"
#include "Collections.h"

using BOOL = int;

unsigned WorkerThreadCombine(void* param);

class COverlayVectorCombine {
public:
    // Operations fail without an owner.
    explicit COverlayVectorCombine(void* owner);
    ~COverlayVectorCombine();
    COverlayVectorCombine(const COverlayVectorCombine&) = delete;
    COverlayVectorCombine& operator=(const COverlayVectorCombine&) = delete;

    BOOL AddFile(const char* path);
    BOOL Run();
    BOOL Start();
    // Signals the worker and waits for it at most 3 seconds; FALSE when no
    // worker was started.
    BOOL Stop();
    BOOL SetTarget(int value);
    int GetTarget() const { return m_target.load(); }
    int SetState(int value) { return m_state.exchange(value); }
    int GetState() const { return m_state.load(); }
    BOOL Begin();

    const CString& GetTemporaryFolder() const { return m_temporaryFolder; }
    const CStringArray& GetFiles() const { return m_files; }
    // TRUE once the stop signal was given (what a worker polls).
    BOOL IsStopping() const;
    // Set to 1 on construction.
    int GetFlag() const { return m_flag; }

private:
    // What the object and its worker share; the worker keeps it alive even
    // when a bounded wait gives up on it.
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;
        bool finished = false;
    };

    void* m_owner;
    CStringArray m_files;
    CString m_temporaryFolder;
    std::atomic<int> m_target{-1};
    std::shared_ptr<Signal> m_signal;
    std::thread m_worker;
    std::atomic<int> m_state{0};
    int m_flag = 1;
};
