/*
 * Reads ZIP archives from memory or from a file, and builds new ones, both through libzip.
 * Extractions run through a ReadArchive that lives for one call: open, test the directory against
 * the shared limits, then read entries into arrays or below a folder. Writing spans several calls
 * on one object: NewArchive opens, AddFileEx queues entries, Close puts them on disk. A failure
 * while writing shows a message and drops the archive under construction, while extractions answer
 * FALSE silently. The limits and the message hook are shared by the whole process; exceptions
 * inside the archive calls become FALSE.
 */
#include "QzzipArchive.h"

#include <zip.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "AtomicFile.h"
#include "PathResolve.h"

namespace fs = std::filesystem;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

namespace {

// Style handed to the message hook with each failure; the stderr fallback ignores it.
constexpr unsigned kIconError = 0x10;

// Atomic, so the hook can be exchanged while another thread is reporting a failure; null selects
// stderr.
std::atomic<QzzipMessageBoxHook> g_messageHook{nullptr};

// Guards g_limits, a struct of several values that must be read and replaced as one.
std::mutex g_limitsMutex;
QzzipLimits g_limits;

// Answers a copy, so a check works on one consistent set of limits even if Qzzip_SetLimits runs
// meanwhile.
QzzipLimits CurrentLimits()
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void ShowMessage(const char* text, unsigned style)
{
    // The pointer is loaded once and the same value is tested and called, so a hook cleared in
    // between cannot become a null call.
    if (QzzipMessageBoxHook hook = g_messageHook.load())
        hook(text, style);
    else
        std::fprintf(stderr, "%s\n", text);
}

// An archive opened for reading, closed (without writing) on every path.
class ReadArchive {
public:
    ReadArchive(const ReadArchive&) = delete;
    ReadArchive& operator=(const ReadArchive&) = delete;
    ~ReadArchive()
    {
        // zip_discard frees the handle without writing; m_zip is null when opening failed.
        if (m_zip) zip_discard(m_zip);
    }

    // Reads straight from the caller's bytes; they must outlive the object.
    static bool FromMemory(const CByteArray& bytes, const char* password, ReadArchive& out)
    {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, which stays the caller's.
        zip_source_t* source = zip_source_buffer_create(bytes.GetData(), static_cast<zip_uint64_t>(bytes.GetSize()), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            return false;
        }
        out.m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        out.m_archiveSize = static_cast<uint64_t>(bytes.GetSize());
        zip_error_fini(&error);
        if (!out.m_zip) {
            // Only a successful open takes over the source; after a failed one it still has to be
            // freed here.
            zip_source_free(source);
            return false;
        }
        // If the password cannot be set the handle stays in out, and the destructor of out closes
        // it.
        return out.SetPassword(password);
    }

    static bool FromFile(const char* path, const char* password, ReadArchive& out)
    {
        if (!path || !*path) return false;
        const std::string native = vortana::ResolvePath(path).string();
        int error = 0;
        out.m_zip = zip_open(native.c_str(), ZIP_RDONLY, &error);
        if (!out.m_zip) return false;
        std::error_code ec;
        const auto size = std::filesystem::file_size(native, ec);
        // When the size cannot be found, m_archiveSize keeps its maximum, so the compressed size
        // test in WithinLimits refuses nothing.
        if (!ec) out.m_archiveSize = static_cast<uint64_t>(size);
        return out.SetPassword(password);
    }

    // Starts without an archive. FromMemory and FromFile overwrite m_zip without closing an
    // earlier one, so each object may be filled once only; Count and the readers need a successful
    // open first.
    ReadArchive() = default;

    zip_t* Get() const { return m_zip; }
    zip_int64_t Count() const { return zip_get_num_entries(m_zip, 0); }

    // The directory against the limits, before anything is read: the whole
    // archive is refused when one entry or the sum is over.
    bool WithinLimits() const
    {
        const QzzipLimits limits = CurrentLimits();
        const zip_int64_t count = Count();
        // A negative count is libzip's error answer and has to be caught before the cast to
        // unsigned, which would turn it into a huge number.
        if (count < 0 || static_cast<uint64_t>(count) > limits.maxEntries) return false;
        uint64_t total = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) return false;
            // Both sizes must be known, because the tests below rest on them.
            if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) return false;
            // A directory that claims more compressed bytes than the archive
            // holds is damaged; believing it would let the ratio test pass
            // an entry whose declared size is far beyond anything it inflates.
            if (st.comp_size > m_archiveSize) return false;
            // Written as a subtraction because total + st.size could wrap around. total never
            // exceeds the limit, so the difference cannot wrap either: with a limit of 100 and 60
            // already counted, an entry of 40 passes and one of 41 is refused.
            if (st.size > limits.maxTotalUncompressed - total) return false;
            total += st.size;
            // Small entries skip the ratio test. A larger one declaring 5,000,000 bytes from 1,000
            // compressed has the ratio 5000, and is refused if that is above maxCompressionRatio;
            // a compressed size of 0 is refused before it could become the divisor.
            if (st.size > limits.minRatioCheckedSize) {
                if (st.comp_size == 0) return false;
                if (static_cast<double>(st.size) / static_cast<double>(st.comp_size) > limits.maxCompressionRatio)
                    return false;
            }
        }
        return true;
    }

    std::string Name(zip_uint64_t index) const
    {
        // libzip converts the stored name to UTF-8 after guessing its encoding. A name it cannot
        // deliver becomes an empty string, which SafeRelativePath refuses.
        const char* name = zip_get_name(m_zip, index, ZIP_FL_ENC_GUESS);
        return name ? name : std::string();
    }

    bool IsSymlink(zip_uint64_t index) const
    {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Attributes that cannot be read count as a link, so the callers refuse the entry.
        if (zip_file_get_external_attributes(m_zip, index, 0, &system, &attributes) != 0) return true;
        if (system != ZIP_OPSYS_UNIX) return false;
        // Entries made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifts to
        // 0xA1FF, whose type bits 0xA000 mark a symbolic link.
        return ((attributes >> 16) & S_IFMT) == S_IFLNK;
    }

    // The entry's bytes, exactly as many as its directory record declares:
    // a stream that runs short, runs long, or fails its check is an error.
    bool Read(zip_uint64_t index, std::vector<uint8_t>& out) const
    {
        zip_stat_t st;
        if (zip_stat_index(m_zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
        zip_file_t* file = zip_fopen_index(m_zip, index, 0);
        if (!file) return false;
        std::vector<uint8_t> bytes;
        bool ok = true;
        // A failed allocation is caught here rather than passed on, because file must still reach
        // zip_fclose below.
        try {
            bytes.resize(static_cast<size_t>(st.size));
        } catch (...) {
            ok = false;
        }
        zip_uint64_t done = 0;
        while (ok && done < st.size) {
            const zip_int64_t n = zip_fread(file, bytes.data() + done, st.size - done);
            // Both an error (-1) and an early end (0) stop the loop; without the test for 0 a
            // short stream would loop forever.
            if (n <= 0) ok = false;
            else done += static_cast<zip_uint64_t>(n);
        }
        if (ok) {
            uint8_t extra = 0;
            // One more byte is requested and must not arrive. This finds a stream longer than
            // declared, and takes libzip to the end of the data, where it compares the checksum.
            if (zip_fread(file, &extra, 1) != 0) ok = false;
        }
        if (zip_fclose(file) != 0) ok = false;
        // out changes only on success; after a failure it holds what it held before.
        if (ok) out.swap(bytes);
        return ok;
    }

private:
    bool SetPassword(const char* password)
    {
        // Becomes the default for all entries, which is why Read opens them without naming a
        // password. Null leaves none set.
        if (password && zip_set_default_password(m_zip, password) != 0) return false;
        return true;
    }

    zip_t* m_zip = nullptr;
    // Bytes of the archive itself (unknown: no bound).
    uint64_t m_archiveSize = UINT64_MAX;
};

// A stored name as a path below the extraction folder: both separators are
// accepted; absolute names, drive letters and ".." parts are refused, so an
// archive can never write outside the folder it is extracted into.
bool SafeRelativePath(const std::string& stored, fs::path& out, bool& isFolder)
{
    // Builds the path part by part, dropping empty and "." parts: "a\.\b/" gives a/b with isFolder
    // true. A name such as "./" leaves no part at all and is refused. out is set only on success.
    if (stored.empty()) return false;
    std::string name = stored;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name[0] == '/') return false;
    // Refuses a colon in second place whatever precedes it, so "C:x" fails just as "C:/x" does.
    if (name.size() >= 2 && name[1] == ':') return false;
    isFolder = name.back() == '/';
    fs::path rel;
    size_t start = 0;
    // The bound is inclusive so that the end of the name is handled like a separator: "a/" yields
    // "a", then an empty part at start 2, and start 3 ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") rel /= part;
        start = end + 1;
    }
    if (rel.empty()) return false;
    out = rel;
    return true;
}

bool IsInside(const fs::path& folder, const fs::path& target)
{
    std::error_code ec;
    // Resolves the links in the part of the path that exists, so a link already lying below the
    // folder and leading elsewhere shows up in the comparison.
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path real = fs::weakly_canonical(target, ec);
    if (ec) return false;
    auto b = base.begin();
    auto r = real.begin();
    // Compares whole path components, not characters: /out/ab is not inside /out/a, though the
    // text begins the same. The folder itself counts as inside.
    for (; b != base.end(); ++b, ++r) {
        if (r == real.end() || *b != *r) return false;
    }
    return true;
}

// Writes one entry below folder; the file appears whole or not at all.
bool ExtractEntryToFolder(const ReadArchive& archive, zip_uint64_t index, const fs::path& folder)
{
    if (archive.IsSymlink(index)) return false;
    fs::path rel;
    bool isFolder = false;
    if (!SafeRelativePath(archive.Name(index), rel, isFolder)) return false;
    const fs::path target = folder / rel;
    std::error_code ec;
    if (isFolder) {
        fs::create_directories(target, ec);
        return !ec && IsInside(folder, target);
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec || !IsInside(folder, target)) return false;
    std::vector<uint8_t> bytes;
    if (!archive.Read(index, bytes)) return false;
    return vortana::WriteFileAtomic(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Checks shared by the extractions into a folder: every name is checked
// before the first file is written.
bool PrepareFolderExtraction(const ReadArchive& archive, const char* folder, fs::path& out)
{
    if (!folder || !*folder) return false;
    if (!archive.WithinLimits()) return false;
    const zip_int64_t count = archive.Count();
    // Covers the whole archive, even when the caller wants a single entry: one link or refused
    // name stops the extraction before the folder is created.
    for (zip_int64_t i = 0; i < count; ++i) {
        fs::path rel;
        bool isFolder = false;
        if (archive.IsSymlink(static_cast<zip_uint64_t>(i))) return false;
        if (!SafeRelativePath(archive.Name(static_cast<zip_uint64_t>(i)), rel, isFolder)) return false;
    }
    out = vortana::ResolvePath(folder);
    std::error_code ec;
    fs::create_directories(out, ec);
    return !ec && fs::is_directory(out);
}

void ToByteArray(std::vector<uint8_t>& bytes, CByteArray& out)
{
    // Swaps the buffers instead of copying; bytes is left with the former content of out.
    out.vec().swap(bytes);
}

// Shared by the two ExtractAll overloads that fill arrays; reportName receives each name with the
// position of its data in out.
template <class ReportName>
int ExtractAllToMemory(CByteArray& zip, CArray<CByteArray>& out, const char* password, QzzipProgress progress,
                       ReportName reportName)
{
    try {
        ReadArchive archive;
        if (!ReadArchive::FromMemory(zip, password, archive) || !archive.WithinLimits()) return FALSE;
        const zip_int64_t count = archive.Count();
        // Everything is read into local buffers first, so an entry that fails leaves the caller's
        // array untouched and no name reported.
        std::vector<std::vector<uint8_t>> entries(static_cast<size_t>(count));
        for (zip_int64_t i = 0; i < count; ++i) {
            if (!archive.Read(static_cast<zip_uint64_t>(i), entries[static_cast<size_t>(i)])) return FALSE;
            // Called after each entry with the share of those before it: four entries give 0, 25,
            // 50 and 75. An empty archive never gets here, so count is not 0.
            if (progress) progress(static_cast<double>(i) / static_cast<double>(count) * 100.0);
        }
        out.RemoveAll();
        out.SetSize(static_cast<int>(count));
        for (zip_int64_t i = 0; i < count; ++i) {
            ToByteArray(entries[static_cast<size_t>(i)], out[static_cast<int>(i)]);
            reportName(archive.Name(static_cast<zip_uint64_t>(i)), static_cast<int>(i));
        }
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

void Qzzip_SetMessageBoxHook(QzzipMessageBoxHook hook) { g_messageHook.store(hook); }

QzzipLimits Qzzip_GetLimits() { return CurrentLimits(); }

void Qzzip_SetLimits(const QzzipLimits& limits)
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

// State of the archive being built. A non-null zip means one is open; password and encrypt are
// kept from NewArchive because encryption is set entry by entry.
struct CQzzipArchive::Writer {
    zip_t* zip = nullptr;
    std::string password;
    bool encrypt = false;
};

CQzzipArchive::CQzzipArchive() : m_writer(new Writer) {}

CQzzipArchive::~CQzzipArchive()
{
    // Never closed: nothing is written, so no half archive is left behind.
    if (m_writer->zip) zip_discard(m_writer->zip);
    delete m_writer;
}

// Ends the archive under construction as well as reporting: later AddFileEx and Close calls fail
// until NewArchive succeeds again. Without an open archive it only reports.
void CQzzipArchive::Fail(const char* message)
{
    ShowMessage(message, kIconError);
    if (m_writer->zip) {
        zip_discard(m_writer->zip);
        m_writer->zip = nullptr;
    }
}

int CQzzipArchive::NewArchive(const char* path, const char* password)
{
    const char* message = "QzzipArchive::NewArchive() : Create new failed";
    try {
        // An archive still open from an earlier call is dropped with all its entries, not
        // finished.
        if (m_writer->zip) {
            zip_discard(m_writer->zip);
            m_writer->zip = nullptr;
        }
        if (!path || !*path) {
            Fail(message);
            return FALSE;
        }
        const std::string native = vortana::ResolvePath(path).string();
        int error = 0;
        // The archive is built in a temporary sibling and renamed over the
        // target only when Close has written all of it.
        m_writer->zip = zip_open(native.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!m_writer->zip) {
            Fail(message);
            return FALSE;
        }
        // A null password leaves the entries unencrypted.
        m_writer->encrypt = password != nullptr;
        m_writer->password = password ? password : "";
        return TRUE;
    } catch (...) {
        Fail(message);
        return FALSE;
    }
}

int CQzzipArchive::AddFileEx(CByteArray& data, const char* name, const char* folder)
{
    const char* message = "QzzipArchive::AddFileEx() : AddNewFileEx failed";
    try {
        if (!m_writer->zip || !name || !*name) {
            Fail(message);
            return FALSE;
        }
        std::string entry;
        // With a folder, only the last part of name is kept: "C:\pics\a.png" and "img" become
        // "img/a.png". Without one, name is stored as given.
        if (folder) {
            std::string base = name;
            const size_t slash = base.find_last_of("/\\");
            if (slash != std::string::npos) base = base.substr(slash + 1);
            entry = std::string(folder) + "/" + base;
        } else {
            entry = name;
        }
        // The archive reads its sources when it is closed: it keeps a copy.
        const size_t size = static_cast<size_t>(data.GetSize());
        void* copy = nullptr;
        if (size) {
            copy = std::malloc(size);
            if (!copy) {
                Fail(message);
                return FALSE;
            }
            std::memcpy(copy, data.GetData(), size);
        }
        // The last argument hands the copy to libzip, which frees it with the source. Empty data
        // has no copy, so there is nothing to hand over.
        zip_source_t* source = zip_source_buffer(m_writer->zip, copy, size, copy ? 1 : 0);
        if (!source) {
            // No source was made, so the copy still belongs to this method.
            std::free(copy);
            Fail(message);
            return FALSE;
        }
        // On success the archive owns the source; on failure freeing the source also frees the
        // copy. A name already in the archive is an error here, as overwriting is not requested.
        const zip_int64_t index = zip_file_add(m_writer->zip, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            Fail(message);
            return FALSE;
        }
        if (m_writer->encrypt &&
            zip_file_set_encryption(m_writer->zip, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE,
                                    m_writer->password.c_str()) != 0) {
            // The entry already belongs to the archive, so nothing is freed separately; Fail
            // discards the whole archive with it.
            Fail(message);
            return FALSE;
        }
        return TRUE;
    } catch (...) {
        Fail(message);
        return FALSE;
    }
}

int CQzzipArchive::Close()
{
    const char* message = "QzzipArchive::Close() : Close failed";
    if (!m_writer->zip) {
        Fail(message);
        return FALSE;
    }
    // The queued data is compressed and written here, so disk errors surface now. A failed
    // zip_close leaves the handle valid, and Fail discards it.
    if (zip_close(m_writer->zip) != 0) {
        Fail(message);
        return FALSE;
    }
    // zip_close has freed the handle; clearing it keeps the destructor from discarding it a second
    // time.
    m_writer->zip = nullptr;
    return TRUE;
}

int CQzzipArchive::ExtractAll(CByteArray& zip, const char* folder, const char* password, QzzipProgress progress)
{
    try {
        ReadArchive archive;
        fs::path target;
        if (!ReadArchive::FromMemory(zip, password, archive) || !PrepareFolderExtraction(archive, folder, target))
            return FALSE;
        const zip_int64_t count = archive.Count();
        for (zip_int64_t i = 0; i < count; ++i) {
            // Stops at the first entry that fails; files written before it stay in the folder.
            if (!ExtractEntryToFolder(archive, static_cast<zip_uint64_t>(i), target)) return FALSE;
            if (progress) progress(static_cast<double>(i) / static_cast<double>(count) * 100.0);
        }
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

int CQzzipArchive::ExtractFile(CByteArray& zip, uint16_t index, const char* folder, const char* password)
{
    try {
        ReadArchive archive;
        fs::path target;
        if (!ReadArchive::FromMemory(zip, password, archive)) return FALSE;
        // Must precede the read, as index comes from the caller; a negative count also ends here,
        // because the comparison is signed.
        if (index >= archive.Count()) return FALSE;
        if (!PrepareFolderExtraction(archive, folder, target)) return FALSE;
        return ExtractEntryToFolder(archive, index, target) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

int CQzzipArchive::ExtractFile(const char* archivePath, uint16_t index, CByteArray& out, const char* password)
{
    try {
        ReadArchive archive;
        if (!ReadArchive::FromFile(archivePath, password, archive)) return FALSE;
        if (index >= archive.Count() || !archive.WithinLimits()) return FALSE;
        std::vector<uint8_t> bytes;
        // From here on a failed read leaves out empty, whereas the refusals above leave it
        // unchanged.
        out.RemoveAll();
        if (!archive.Read(index, bytes)) return FALSE;
        ToByteArray(bytes, out);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

int CQzzipArchive::ExtractFile(CByteArray& zip, uint16_t index, CByteArray& out, const char* password)
{
    try {
        ReadArchive archive;
        if (!ReadArchive::FromMemory(zip, password, archive)) return FALSE;
        if (index >= archive.Count() || !archive.WithinLimits()) return FALSE;
        std::vector<uint8_t> bytes;
        // out must not be the same array as zip: the archive still reads from the bytes of zip
        // when out is emptied.
        out.RemoveAll();
        if (!archive.Read(index, bytes)) return FALSE;
        ToByteArray(bytes, out);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

int CQzzipArchive::ExtractAll(CByteArray& zip, CMap<CString, int>& nameToIndex, CArray<CByteArray>& out,
                              const char* password, QzzipProgress progress)
{
    // Filled apart and assigned only on success. Entries sharing a name share one key, and the
    // last position wins: names a, b, a give a = 2 and b = 1, while out still has three arrays.
    CMap<CString, int> names;
    const int ok = ExtractAllToMemory(zip, out, password, progress,
                                      [&](const std::string& name, int i) { names.SetAt(CString(name.c_str()), i); });
    if (ok) nameToIndex = names;
    return ok;
}

int CQzzipArchive::ExtractAll(CByteArray& zip, CStringArray& names, CArray<CByteArray>& out, const char* password,
                              QzzipProgress progress)
{
    // Keeps one name per entry in archive order, duplicates included, so names[i] belongs to
    // out[i].
    CStringArray found;
    const int ok = ExtractAllToMemory(zip, out, password, progress,
                                      [&](const std::string& name, int) { found.Add(CString(name.c_str())); });
    if (ok) names.Copy(found);
    return ok;
}
