// One launcher per user: the first start holds an exclusive lock on a file
// named after the instance ("Vortana3D_0.lock") and listens on a user-only
// local socket beside it; a later start finds the lock taken, hands its
// viewpoint over and tells the running one through that socket.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileUtils.h"  // BOOL

class QLocalServer;

// The folder of the lock and the socket: $XDG_RUNTIME_DIR when it is a
// folder of ours, else the private temporary folder.
std::filesystem::path InstanceFolder();

class CInstanceMutex {
public:
    explicit CInstanceMutex(std::vector<std::string> names);
    ~CInstanceMutex();  // frees the lock held
    CInstanceMutex(const CInstanceMutex&) = delete;
    CInstanceMutex& operator=(const CInstanceMutex&) = delete;

    // Tries the names in order: FALSE when this process now holds one (or a
    // lock could not be had for another reason than another holder, which
    // counts as free), TRUE when every name is held by another process.
    BOOL IsRunning();
    // 1-based slot of the name taken (0 while none), and whether a lock is
    // really held (false on the "counts as free" path).
    int Slot() const { return m_slot; }
    bool HoldsLock() const { return m_fd >= 0; }
    // The socket path that goes with the slot taken (or with the first name).
    std::filesystem::path SocketPath() const;

    void Release();

private:
    std::vector<std::string> m_names;
    int m_count = 0;
    int m_slot = 0;
    int m_fd = -1;
};

// The running launcher's end of the hand-over message: a local server on the
// socket path, readable and writable by the user only. A stale socket left
// by a killed holder is removed only while the lock is held.
class CInstanceChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMessage = "OnLoadV3DFile";

    explicit CInstanceChannel(QObject* parent = nullptr);
    ~CInstanceChannel() override;
    bool Listen(const std::filesystem::path& socketPath, bool holdsLock);
    bool IsListening() const;

    // The later start's end: connects (trying for up to `timeoutMs`, since
    // the holder may still be starting) and sends the message. False when
    // nobody answered.
    static bool Send(const std::filesystem::path& socketPath, int timeoutMs = 3000);

    // Who handles the messages. Messages that came before there was one (the
    // splash runs the event loop while it fades in) are handed to it when
    // it is set, once each.
    void SetHandler(std::function<void()> handler);

private:
    void onConnection();
    void deliver();
    QLocalServer* m_server = nullptr;
    std::function<void()> m_handler;
    int m_pending = 0;
};
