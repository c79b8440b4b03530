/*
 * Keeps a list of files and a temporary folder, and runs one worker thread that is started and
 * stopped through a shared Signal. Files are added first, since SetTarget refuses an empty list
 * and Run starts nothing for one. Start always stops the previous worker before launching another,
 * and the destructor waits until the state is back at 0.
 */
#include "OverlayVectorCombine.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "FileUtils.h"
#include "Trace.h"

unsigned WorkerThreadCombine(void* /*param*/)
{
    TraceError(0, __FILE__, "WorkerThreadCombine", 0);
    return 0;
}

COverlayVectorCombine::COverlayVectorCombine(void* owner) : m_owner(owner)
{
    // A private folder of this object (mode 0700), never a shared fixed name
    // whose files another user could plant or read.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (base / "OverlayVectorCombineXXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
    // copy. If it fails, the folder name stays empty and the destructor deletes nothing.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data())) m_temporaryFolder = name.data();
}

COverlayVectorCombine::~COverlayVectorCombine()
{
    Stop();
    if (!m_temporaryFolder.IsEmpty()) DeleteFolder(m_temporaryFolder);
    while (m_state.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

BOOL COverlayVectorCombine::AddFile(const char* path)
{
    if (!m_owner) return FALSE;
    m_files.Add(path ? path : "");
    return TRUE;
}

BOOL COverlayVectorCombine::SetTarget(int value)
{
    if (!m_owner || m_files.GetSize() == 0) return FALSE;
    m_target.exchange(value);
    return TRUE;
}

BOOL COverlayVectorCombine::Run()
{
    if (!m_owner) return FALSE;
    if (m_files.GetSize() > 0) Start();
    return TRUE;
}

BOOL COverlayVectorCombine::Start()
{
    // Assigning to a std::thread that is still joinable ends the program; Stop joins or detaches
    // the old one.
    Stop();
    auto signal = std::make_shared<Signal>();
    m_signal = signal;
    // Set before the thread exists: a quick worker could otherwise store its 0 first, and the 1
    // written after it would keep the destructor waiting forever.
    m_state.exchange(1);
    m_worker = std::thread([this, signal]() {
        WorkerThreadCombine(this);
        {
            std::lock_guard<std::mutex> lock(signal->mutex);
            signal->finished = true;
        }
        signal->changed.notify_all();
        // Last touch of the object: its destructor waits for this.
        m_state.exchange(0);
    });
    return TRUE;
}

BOOL COverlayVectorCombine::IsStopping() const
{
    if (!m_signal) return FALSE;
    std::lock_guard<std::mutex> lock(m_signal->mutex);
    return m_signal->stop ? TRUE : FALSE;
}

BOOL COverlayVectorCombine::Stop()
{
    if (!m_signal) return FALSE;
    // Moving the pointer out makes a second Stop return FALSE at once.
    std::shared_ptr<Signal> signal = std::move(m_signal);
    {
        std::lock_guard<std::mutex> lock(signal->mutex);
        signal->stop = true;
    }
    signal->changed.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool finished;
    {
        std::unique_lock<std::mutex> lock(signal->mutex);
        // The predicate is tested before waiting, so a worker that finished earlier is not missed.
        // With the sleep above, a stop takes from 100 to about 3100 ms.
        finished = signal->changed.wait_for(lock, std::chrono::milliseconds(3000), [&] { return signal->finished; });
    }
    if (m_worker.joinable()) {
        // A worker that outlives the bounded wait runs on by itself; the
        // destructor still waits for its state to drop to 0.
        if (finished) m_worker.join();
        else m_worker.detach();
    }
    return TRUE;
}

BOOL COverlayVectorCombine::Begin()
{
    TraceError(0, __FILE__, "Begin(...)", 0);
    return FALSE;
}
