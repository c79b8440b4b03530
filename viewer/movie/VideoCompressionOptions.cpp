/*
 * Moves a set of compression options between memory and its ".avc" form, field by field at fixed
 * offsets, so neither struct padding nor pointer width reaches the disk. Reading fills a local
 * record and hands it to the object only once it is complete; writing goes through an atomic
 * writer that is committed last. The object owns the two heap blocks, and Reset is where they are
 * freed, so loading and choosing both start with it.
 */
#include "VideoCompressionOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AtomicFile.h"
#include "PathResolve.h"

namespace {

uint32_t LoadLe32(const uint8_t* p)
{
    // Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 as a plain int
    // would reach the sign bit. Bytes 1A 88 53 00 give 0x0053881A.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Whole reads only: a short file is a failure, not a partial record.
bool ReadWhole(int fd, void* buffer, size_t size)
{
    // read may deliver fewer bytes than asked, so the loop advances until size reaches 0. An
    // interrupted call is retried; end of file (0) or another error fails.
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Sole owner of a descriptor, closing it on each early return of Read. Copying is deleted because
// two owners would close the same number twice; a failed open (-1) is left alone.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

// The pointer refers to this object's own record, so it stays valid while the record's contents
// are replaced.
CVideoCompressionOptions::CVideoCompressionOptions() : m_pOptions(&m_options)
{
    std::memset(&m_options, 0, sizeof m_options);
}

CVideoCompressionOptions::~CVideoCompressionOptions() { Reset(); }

int CVideoCompressionOptions::Reset()
{
    // free accepts null, and the zeroing below clears both pointers, so a repeated Reset frees
    // nothing twice. Blocks stored here must therefore come from the malloc family.
    std::free(m_options.lpFormat);
    std::free(m_options.lpParms);
    std::memset(&m_options, 0, sizeof m_options);
    return 0;
}

void CVideoCompressionOptions::SetChoice(uint32_t fccHandler, uint32_t quality, uint32_t keyFrameEvery)
{
    Reset();
    m_options.fccType = streamtypeVIDEO;
    m_options.fccHandler = fccHandler;
    m_options.dwKeyFrameEvery = keyFrameEvery;
    m_options.dwQuality = quality;
    // An interval of 15 gives flags 0x0C; 0 gives 0x08, with no key-frame request.
    m_options.dwFlags = AVICOMPRESSF_VALID | (keyFrameEvery > 0 ? AVICOMPRESSF_KEYFRAMES : 0u);
}

BOOL CVideoCompressionOptions::Read(const char* path)
{
    Reset();
    if (!path || !*path) return FALSE;
    const std::string native = vortana::ResolvePath(path).string();
    FileDescriptor fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return FALSE;
    struct stat st {};
    // Only a regular file has an st_size that can bound the block sizes below.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;

    uint8_t head[kAvcHeaderSize];
    if (!ReadWhole(fd.get(), head, sizeof head) || LoadLe32(head) != kAvcMagic) return FALSE;
    // The header's own two sizes, at offsets 4 and 8, are not consulted; those inside the record
    // decide. The pointer fields at r + 24 and r + 32 are skipped.
    const uint8_t* r = head + 12;
    AVICOMPRESSOPTIONS o{};
    o.fccType = LoadLe32(r + 0);
    o.fccHandler = LoadLe32(r + 4);
    o.dwKeyFrameEvery = LoadLe32(r + 8);
    o.dwQuality = LoadLe32(r + 12);
    o.dwBytesPerSecond = LoadLe32(r + 16);
    o.dwFlags = LoadLe32(r + 20);
    o.cbFormat = LoadLe32(r + 28);
    o.cbParms = LoadLe32(r + 36);
    o.dwInterleaveEvery = LoadLe32(r + 40);

    // The block sizes come from the file: each must be a non-negative 32-bit
    // size that the bytes after the record actually hold, before anything
    // is allocated from it.
    const uint64_t left = static_cast<uint64_t>(st.st_size) - kAvcHeaderSize;
    if (static_cast<int32_t>(o.cbFormat) < 0 || static_cast<int32_t>(o.cbParms) < 0) return FALSE;
    // A 96-byte file leaves 40 bytes: blocks of 40 and 0 pass, 41 and 0 are refused. Surplus bytes
    // are ignored.
    if (static_cast<uint64_t>(o.cbFormat) + o.cbParms > left) return FALSE;

    if (o.cbFormat != 0) {
        o.lpFormat = std::calloc(o.cbFormat, 1);
        if (!o.lpFormat || !ReadWhole(fd.get(), o.lpFormat, o.cbFormat)) {
            std::free(o.lpFormat);
            return FALSE;
        }
    }
    if (o.cbParms != 0) {
        o.lpParms = std::calloc(o.cbParms, 1);
        if (!o.lpParms || !ReadWhole(fd.get(), o.lpParms, o.cbParms)) {
            // The local record has no destructor, so a failure here must also release the format
            // block already read.
            std::free(o.lpFormat);
            std::free(o.lpParms);
            return FALSE;
        }
    }
    // Ownership of both blocks passes to the object; the earlier Reset left nothing here to leak.
    m_options = o;
    return TRUE;
}

BOOL CVideoCompressionOptions::Write(const char* path)
{
    if (!path || !*path) return FALSE;
    // A block is written only when it is there; a size without its bytes is
    // written as 0 so that the file always holds what it announces.
    const uint32_t cbFormat = m_options.lpFormat ? m_options.cbFormat : 0;
    const uint32_t cbParms = m_options.lpParms ? m_options.cbParms : 0;
    uint8_t head[kAvcHeaderSize];
    StoreLe32(head + 0, kAvcMagic);
    StoreLe32(head + 4, cbFormat);
    StoreLe32(head + 8, cbParms);
    uint8_t* r = head + 12;
    StoreLe32(r + 0, m_options.fccType);
    StoreLe32(r + 4, m_options.fccHandler);
    StoreLe32(r + 8, m_options.dwKeyFrameEvery);
    StoreLe32(r + 12, m_options.dwQuality);
    StoreLe32(r + 16, m_options.dwBytesPerSecond);
    StoreLe32(r + 20, m_options.dwFlags);
    StoreLe32(r + 24, 0);
    StoreLe32(r + 28, cbFormat);
    StoreLe32(r + 32, 0);
    StoreLe32(r + 36, cbParms);
    StoreLe32(r + 40, m_options.dwInterleaveEvery);

    vortana::AtomicFileWriter out(vortana::ResolvePath(path));
    if (!out.IsOpen()) return FALSE;
    bool ok = out.Write(head, sizeof head);
    if (ok && cbFormat) ok = out.Write(m_options.lpFormat, cbFormat);
    if (ok && cbParms) ok = out.Write(m_options.lpParms, cbParms);
    // Commit runs only if each write succeeded.
    return ok && out.Commit() ? TRUE : FALSE;
}
