/*
 * Gives read access to a regular file through one private memory mapping at a time. Open hands its
 * descriptor to MapFile, which maps the whole file; MapRange answers from the current view when
 * that covers the range, else replaces it with a page-aligned window. Each new mapping is preceded
 * by DropView, so pointers handed out earlier end with the old view. The descriptor stays open
 * until Close, which lets later windows be mapped.
 */
#include "MemMapFile.h"

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PathResolve.h"

CMemMapFile::~CMemMapFile() { Close(); }

uint32_t CMemMapFile::AllocationGranularity()
{
    static const uint32_t granularity = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return static_cast<uint32_t>(page > 0 ? page : 4096);
    }();
    return granularity;
}

BOOL CMemMapFile::Open(const char* path)
{
    Close();
    if (!path) return FALSE;
    const std::string native = vortana::ResolvePath(path).string();
    // Not blocking on a named pipe; only regular files are mapped.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FALSE;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        ::close(fd);
        return FALSE;
    }
    m_fd = fd;
    m_fileSize = static_cast<uint32_t>(st.st_size);
    if (MapFile(fd)) return TRUE;
    Close();
    return FALSE;
}

BOOL CMemMapFile::MapFile(int fd)
{
    if (fd < 0) return FALSE;
    // A descriptor other than the stored one comes from an outside caller: the old file is let go
    // first, and the new one is closed here if it fails the checks. Open has already stored its
    // own and skips this.
    if (fd != m_fd) {
        Close();
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
            ::close(fd);
            return FALSE;
        }
        m_fd = fd;
        m_fileSize = static_cast<uint32_t>(st.st_size);
    }
    DropView();
    void* view = ::mmap(nullptr, m_fileSize, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (view == MAP_FAILED) {
        Close();
        return FALSE;
    }
    m_view = static_cast<const uint8_t*>(view);
    m_viewOffset = 0;
    m_viewSize = m_fileSize;
    return TRUE;
}

const uint8_t* CMemMapFile::Lock()
{
    if (!m_view) return nullptr;
    m_inUse = TRUE;
    return m_view;
}

BOOL CMemMapFile::Unlock()
{
    const BOOL was = m_inUse;
    m_inUse = FALSE;
    return was;
}

void CMemMapFile::DropView()
{
    m_inUse = FALSE;
    // m_view is the exact start that mmap returned, also for windows, where MapRange adds its lead
    // only to the returned pointer.
    if (m_view) ::munmap(const_cast<uint8_t*>(m_view), m_viewSize);
    m_view = nullptr;
    m_viewOffset = 0;
    m_viewSize = 0;
}

const uint8_t* CMemMapFile::MapRange(uint32_t offset, uint32_t length)
{
    if (m_fd < 0) return nullptr;
    // Sums in 64 bits: offset + length must not wrap, and the range must lie
    // inside the file (a view past its end would fault when read).
    const uint64_t end = uint64_t{offset} + length;
    if (end > m_fileSize) return nullptr;
    if (m_view && offset >= m_viewOffset && uint64_t{m_viewOffset} + m_viewSize >= end)
        return m_view + (offset - m_viewOffset);

    DropView();
    const uint32_t granularity = AllocationGranularity();
    // mmap accepts only page-aligned offsets. With 4096-byte pages, offset 5000 and length 100
    // give mapOffset 4096, lead 904 and size 1004; the caller gets m_view + 904.
    const uint32_t mapOffset = offset - offset % granularity;
    const uint32_t lead = offset - mapOffset;
    const uint64_t size = uint64_t{lead} + length;
    if (size == 0) return nullptr;
    void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, m_fd, static_cast<off_t>(mapOffset));
    if (view == MAP_FAILED) return nullptr;
    m_view = static_cast<const uint8_t*>(view);
    m_viewOffset = mapOffset;
    m_viewSize = static_cast<uint32_t>(size);
    m_inUse = TRUE;
    return m_view + lead;
}

void CMemMapFile::UnmapView()
{
    if (m_fd < 0) return;
    DropView();
}

void CMemMapFile::Close()
{
    DropView();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_fileSize = 0;
}
