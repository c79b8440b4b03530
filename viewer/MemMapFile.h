// Read-only access to a file through a memory map: the whole file at once, or
// a window over a byte range mapped at an offset the system's page size
// allows. Files are limited to below 4 GB (offsets and lengths are 32-bit).
#pragma once

#include <cstdint>

#ifndef VIEWER_API
#define VIEWER_API __attribute__((visibility("default")))
#endif
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;

class VIEWER_API CMemMapFile {
public:
    static constexpr const char* kClassName = "CMemMapFile";

    CMemMapFile() = default;
    virtual ~CMemMapFile();
    CMemMapFile(const CMemMapFile&) = delete;
    CMemMapFile& operator=(const CMemMapFile&) = delete;

    virtual const char* GetRuntimeClassName() const { return kClassName; }

    // Opens an existing regular file and maps it whole. Empty files, files of
    // 4 GB or more and anything that cannot be mapped are refused (FALSE,
    // closed).
    BOOL Open(const char* path);
    // Maps the whole of an open file descriptor, which the object then owns.
    BOOL MapFile(int fd);

    // The view, marked in use; null when there is none.
    const uint8_t* Lock();
    // TRUE when the view was marked in use; clears the mark.
    BOOL Unlock();

    // A pointer to the byte at the offset with at least length bytes mapped
    // after it: inside the current view without remapping, else through a new
    // view starting at the offset rounded down to the page size. Null when no
    // file is mapped, the range does not lie inside the file or mapping fails.
    const uint8_t* MapRange(uint32_t offset, uint32_t length);
    // Drops the view and keeps the file.
    void UnmapView();
    void Close();

    BOOL IsOpen() const { return m_fd >= 0; }
    const uint8_t* GetView() const { return m_view; }
    uint32_t GetFileSize() const { return m_fileSize; }
    uint32_t GetViewOffset() const { return m_viewOffset; }
    uint32_t GetViewSize() const { return m_viewSize; }
    BOOL IsInUse() const { return m_inUse; }

    // The mapping granularity: the page size, asked once per process.
    static uint32_t AllocationGranularity();

private:
    void DropView();

    int m_fd = -1;  // the open file, which also stands for the mapping
    const uint8_t* m_view = nullptr;
    BOOL m_inUse = FALSE;
    uint32_t m_fileSize = 0;
    uint32_t m_viewOffset = 0;
    uint32_t m_viewSize = 0;
};
