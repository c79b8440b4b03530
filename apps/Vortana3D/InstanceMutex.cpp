/*
 * Lets one process hold a named lock while later ones send it a short message over a local socket.
 * IsRunning tries the lock files in InstanceFolder and records the slot, from which SocketPath
 * derives the socket's path. The holder passes that path to Listen, and a process that found the
 * lock taken passes it to Send. Messages received are counted until a handler is set, then handed
 * to it one by one.
 */
#include "InstanceMutex.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFiles.h"

namespace fs = std::filesystem;

fs::path InstanceFolder()
{
    // Mode 0700 passes, but 0750 does not, since 0750 & 077 leaves 050; a folder that fails a test
    // gives way to the private temporary one.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        struct stat st{};
        // Only a folder of ours that nobody else may enter.
        if (::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            return fs::path(run);
    }
    return vortana::PrivateTempFolder();
}

// The count is taken from m_names because the parameter is already moved from; this needs m_names
// declared before m_count.
CInstanceMutex::CInstanceMutex(std::vector<std::string> names)
    : m_names(std::move(names)), m_count(static_cast<int>(m_names.size()))
{
}

CInstanceMutex::~CInstanceMutex() { Release(); }

void CInstanceMutex::Release()
{
    if (m_fd >= 0) {
        ::close(m_fd);  // closing the file frees the lock
        m_fd = -1;
    }
    m_slot = 0;
}

fs::path CInstanceMutex::SocketPath() const
{
    const fs::path dir = InstanceFolder();
    if (dir.empty() || m_names.empty()) return {};
    // Slot 1 gives index 0. Slot 0, left when every name was taken, also gives the first name, so
    // a later start reaches that holder's socket.
    const int i = m_slot > 0 ? m_slot - 1 : 0;
    return dir / (m_names[static_cast<size_t>(i)] + ".socket");
}

BOOL CInstanceMutex::IsRunning()
{
    // flock ties a lock to one opening of the file, so a repeated call would otherwise be refused
    // by this object's own lock.
    Release();
    const fs::path dir = InstanceFolder();
    for (int i = 0; i < m_count; ++i) {
        if (dir.empty()) {
            // No folder to lock in: counts as free.
            m_slot = i + 1;
            return FALSE;
        }
        const fs::path lock = dir / (m_names[static_cast<size_t>(i)] + ".lock");
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_slot = i + 1;
            return FALSE;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            m_slot = i + 1;
            return FALSE;
        }
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(fd);
        // EWOULDBLOCK means another holder, so the next name is tried.
        if (err != EWOULDBLOCK) {
            m_slot = i + 1;
            return FALSE;
        }
    }
    return TRUE;
}

CInstanceChannel::CInstanceChannel(QObject* parent) : QObject(parent) {}

CInstanceChannel::~CInstanceChannel()
{
    if (m_server) m_server->close();
}

bool CInstanceChannel::Listen(const fs::path& socketPath, bool holdsLock)
{
    if (socketPath.empty()) return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &CInstanceChannel::onConnection);
    }
    const QString path = QString::fromStdString(socketPath.string());
    // Whoever holds the lock owns the name: a socket still there was left by
    // a holder that died. Without the lock the socket is never taken away.
    if (holdsLock) QLocalServer::removeServer(path);
    return m_server->listen(path);
}

bool CInstanceChannel::IsListening() const { return m_server && m_server->isListening(); }

void CInstanceChannel::onConnection()
{
    while (QLocalSocket* s = m_server->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            // Lines of text; anything but the one message is ignored.
            while (s->canReadLine()) {
                const QByteArray line = s->readLine().trimmed();
                if (line == kMessage) {
                    ++m_pending;
                    deliver();
                }
            }
            // Whole lines are consumed by now, so this limits an unfinished one.
            if (s->bytesAvailable() > 256) s->abort();
        });
    }
}

void CInstanceChannel::SetHandler(std::function<void()> handler)
{
    m_handler = std::move(handler);
    deliver();
}

void CInstanceChannel::deliver()
{
    while (m_handler && m_pending > 0) {
        // Lowered before the call, so a handler that re-enters deliver does not get the same
        // message twice.
        --m_pending;
        m_handler();
    }
}

bool CInstanceChannel::Send(const fs::path& socketPath, int timeoutMs)
{
    if (socketPath.empty()) return false;
    QElapsedTimer clock;
    clock.start();
    const QString path = QString::fromStdString(socketPath.string());
    // Tries at least once, even with a timeout of 0.
    do {
        QLocalSocket s;
        s.connectToServer(path);
        if (s.waitForConnected(500)) {
            s.write(QByteArray(kMessage) + '\n');
            const bool ok = s.waitForBytesWritten(1000);
            s.disconnectFromServer();
            if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(500);
            return ok;
        }
        QThread::msleep(50);
    } while (clock.elapsed() < timeoutMs);
    return false;
}
