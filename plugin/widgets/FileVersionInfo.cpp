/*
 * Reads a version record from a named section of an ELF file and answers questions about it.
 * ReadFile and ReadImage both wrap their input in a ByteSource, so one section search serves files
 * and memory alike. The section's bytes land in m_data, and Parse splits them into the fixed
 * fields, the list of translations and a map of strings. A failed read resets the object, so no
 * half-read record remains. String lookups use the translation selected by m_current, which starts
 * at the first one.
 */
#include "FileVersionInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortana {

namespace {

constexpr char kSectionName[] = ".vortana_version";
// The closing zero is part of the mark; Parse compares all eight bytes.
constexpr char kMagic[8] = {'V', 'T', 'V', 'E', 'R', 'S', '1', 0};
// A version record is a few hundred bytes; anything far larger is not ours.
constexpr uint64_t kMaxSection = 1 << 20;

// Tells whether count bytes from offset lie within size. Subtracting instead of adding avoids
// wrap-around: with size 100, offset 90 and count 20 the test is 20 <= 10, which fails.
bool inside(uint64_t offset, uint64_t count, uint64_t size)
{
    return offset <= size && count <= size - offset;
}

template <class T>
bool readAt(const ByteSource& src, uint64_t offset, T& out)
{
    // The range is tested here because a source's read need not do so; the one in ReadImage copies
    // blindly.
    if (!inside(offset, sizeof(T), src.size)) return false;
    return src.read(offset, &out, sizeof(T));
}

// The section header fields needed here, widened so that the 32-bit and 64-bit layouts share the
// code that follows.
struct SectionInfo {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

template <class Ehdr, class Shdr>
bool findSection(const ByteSource& src, const char* wanted, uint64_t& outOffset, uint64_t& outSize)
{
    Ehdr eh;
    if (!readAt(src, 0, eh)) return false;
    // Larger entries are accepted and stepped over by their stated size. Smaller ones are refused,
    // which also guarantees that the divisions by e_shentsize below never divide by zero.
    if (eh.e_shoff == 0 || eh.e_shentsize < sizeof(Shdr)) return false;

    auto section = [&](uint64_t index, SectionInfo& info) {
        // index * entsize cannot overflow: both are checked against the size.
        Shdr sh;
        if (index > src.size / eh.e_shentsize) return false;
        const uint64_t at = static_cast<uint64_t>(eh.e_shoff) + index * eh.e_shentsize;
        // A sum smaller than its first part has wrapped around.
        if (at < eh.e_shoff || !readAt(src, at, sh)) return false;
        info.name = sh.sh_name;
        info.type = sh.sh_type;
        info.offset = sh.sh_offset;
        info.size = sh.sh_size;
        info.link = sh.sh_link;
        return true;
    };

    // Many sections or a far string table index are kept in section 0.
    uint64_t count = eh.e_shnum;
    uint64_t strIndex = eh.e_shstrndx;
    if (count == 0 || strIndex == SHN_XINDEX) {
        SectionInfo first;
        if (!section(0, first)) return false;
        if (count == 0) count = first.size;
        if (strIndex == SHN_XINDEX) strIndex = first.link;
    }
    if (count == 0 || strIndex >= count) return false;
    // Bounds the count before it is multiplied in the next test. A file of 640 bytes with 64-byte
    // entries cannot hold more than 10 sections.
    if (count > src.size / eh.e_shentsize) return false;
    if (!inside(eh.e_shoff, count * eh.e_shentsize, src.size)) return false;

    SectionInfo strtab;
    // A section of type SHT_NOBITS takes no space in the file, so it has no names to read.
    if (!section(strIndex, strtab) || strtab.type == SHT_NOBITS) return false;
    if (!inside(strtab.offset, strtab.size, src.size)) return false;

    // Comparing the zero as well makes the match exact: a longer section name that merely begins
    // with the wanted one does not pass.
    const size_t wantedLength = std::strlen(wanted) + 1;  // with its zero byte
    std::string name(wantedLength, '\0');
    for (uint64_t i = 0; i < count; ++i) {
        SectionInfo info;
        if (!section(i, info)) return false;
        // Too few bytes are left in the string table for the wanted name, so this section cannot
        // match; the search goes on.
        if (info.name >= strtab.size || strtab.size - info.name < wantedLength) continue;
        if (!src.read(strtab.offset + info.name, name.data(), wantedLength)) return false;
        if (std::memcmp(name.data(), wanted, wantedLength) != 0) continue;
        // The first section with the right name decides. If its bytes are absent or reach past the
        // end, the search fails rather than trying a later one.
        if (info.type == SHT_NOBITS || !inside(info.offset, info.size, src.size)) return false;
        // The results are written only on success; a failed search leaves the caller's values
        // alone.
        outOffset = info.offset;
        outSize = info.size;
        return true;
    }
    return false;
}

// Closes the descriptor on every way out of the function that holds it.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool FindElfSection(const ByteSource& source, const char* name, uint64_t& offset, uint64_t& size)
{
    unsigned char ident[EI_NIDENT];
    // Answers false for a null name, a source without a read function, or input too short for the
    // identification bytes.
    if (!name || !source.read || !readAt(source, 0, ident)) return false;
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The headers are copied straight into structures without swapping bytes, so the file must
    // have the byte order of the machine running this.
    if (ident[EI_DATA] != ELFDATA2LSB) return false;
#else
    if (ident[EI_DATA] != ELFDATA2MSB) return false;
#endif
    if (ident[EI_CLASS] == ELFCLASS64) return findSection<Elf64_Ehdr, Elf64_Shdr>(source, name, offset, size);
    if (ident[EI_CLASS] == ELFCLASS32) return findSection<Elf32_Ehdr, Elf32_Shdr>(source, name, offset, size);
    return false;
}

bool ReadVersionSection(const char* path, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (!path || !*path) return false;
    Fd file;
    file.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return false;
    struct stat st;
    // Only a regular file has a size that can serve as the limit for all later range checks.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    ByteSource src;
    src.size = static_cast<uint64_t>(st.st_size);
    // pread may deliver less than asked for, so it is repeated until the count is reached. An
    // error or the end of the file, for example when the file shrank after fstat, makes the whole
    // read fail.
    src.read = [&](uint64_t offset, void* dst, size_t count) {
        size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(file.fd, static_cast<char*>(dst) + done, count - done,
                                        static_cast<off_t>(offset + done));
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    };
    uint64_t offset = 0, size = 0;
    // The size is limited before the buffer is allocated, so a damaged header cannot ask for a
    // huge one.
    if (!FindElfSection(src, kSectionName, offset, size) || size == 0 || size > kMaxSection) return false;
    bytes.resize(static_cast<size_t>(size));
    if (!src.read(offset, bytes.data(), bytes.size())) {
        bytes.clear();
        return false;
    }
    return true;
}

// Finds the loaded module whose memory contains the address and returns its file path, or an empty
// string when no module does.
std::string ModuleFilePath(const void* address)
{
    struct Search {
        uintptr_t address;
        std::string path;
        bool found = false;
    } search{reinterpret_cast<uintptr_t>(address), {}};
    // The callback must be a plain function, so its lambda captures nothing and reaches the search
    // state through the data pointer.
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                // Each segment is a half-open range: with start 0x1000 and size 0x500 the address
                // 0x14FF is inside and 0x1500 is not.
                if (s->address >= start && s->address - start < ph.p_memsz) {
                    s->found = true;
                    s->path = info->dlpi_name ? info->dlpi_name : "";
                    // A non-zero answer ends the walk over the modules.
                    return 1;
                }
            }
            return 0;
        },
        &search);
    if (!search.found) return {};
    if (search.path.empty()) {
        // The program itself has no name in the list.
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        if (n <= 0) return {};
        return std::string(buf, static_cast<size_t>(n));
    }
    return search.path;
}

}  // namespace vortana

namespace {

// The position is the index that GetString and GetStringByIndex take, so the order must not
// change: 9 is ProductName.
const char* const kStringNames[CFileVersionInfo::kStringCount] = {
    "Comments",        "CompanyName",      "FileDescription", "FileVersion", "InternalName",
    "LegalCopyright",  "LegalTrademarks",  "OriginalFilename", "PrivateBuild", "ProductName",
    "ProductVersion",  "SpecialBuild",     "OLESelfRegister"};

std::string lower(std::string s)
{
    // The cast to unsigned char is required, since tolower is undefined for negative values such
    // as bytes above 127 in a signed char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Assembles the value byte by byte, so neither alignment nor the machine's byte order matters: 10
// 04 B0 04 becomes 0x04B00410.
uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Writes the language from the low half first and the code page after it: 0x04B00410 gives
// "041004B0", eight digits plus the closing zero.
std::string translationKey(uint32_t entry)
{
    char key[9];
    std::snprintf(key, sizeof(key), "%04X%04X", static_cast<unsigned>(entry & 0xFFFF),
                  static_cast<unsigned>(entry >> 16));
    return key;
}

}  // namespace

// Reads the record of the module that contains the given address, such as that of a static object
// in it.
bool CFileVersionInfo::Read(const void* addressInModule)
{
    const std::string path = vortana::ModuleFilePath(addressInModule);
    if (path.empty()) {
        Reset();
        return false;
    }
    return ReadFile(path.c_str());
}

bool CFileVersionInfo::ReadFile(const char* path)
{
    Reset();
    if (!vortana::ReadVersionSection(path, m_data)) {
        Reset();
        return false;
    }
    if (!Parse()) {
        // Parse may have filled in some translations and strings before it failed; they are
        // dropped here.
        Reset();
        return false;
    }
    return true;
}

bool CFileVersionInfo::ReadImage(const void* data, size_t size)
{
    Reset();
    if (!data) return false;
    vortana::ByteSource src;
    src.size = size;
    src.read = [data](uint64_t offset, void* dst, size_t count) {
        // No range check is needed at this point: the section search and ReadSource ask only for
        // ranges already tested against src.size.
        std::memcpy(dst, static_cast<const unsigned char*>(data) + offset, count);
        return true;
    };
    return ReadSource(src);
}

bool CFileVersionInfo::ReadSource(const vortana::ByteSource& src)
{
    uint64_t offset = 0, size = 0;
    if (!vortana::FindElfSection(src, vortana::kSectionName, offset, size) || size == 0 ||
        size > vortana::kMaxSection) {
        Reset();
        return false;
    }
    // The section is copied, so the caller may release the image once the read has returned.
    m_data.resize(static_cast<size_t>(size));
    if (!src.read(offset, m_data.data(), m_data.size()) || !Parse()) {
        Reset();
        return false;
    }
    return true;
}

// Expects the mark, thirteen fixed words, a count with that many translations, then a byte length
// with the string table. Each length is tested against what is left before it is used; bytes after
// the table are ignored.
bool CFileVersionInfo::Parse()
{
    const unsigned char* p = m_data.data();
    const size_t size = m_data.size();
    constexpr size_t kHeader = 8 + sizeof(FixedFileInfo) + 4;
    if (size < kHeader || std::memcmp(p, vortana::kMagic, 8) != 0) return false;

    uint32_t words[13];
    for (int i = 0; i < 13; ++i) words[i] = le32(p + 8 + 4 * i);
    // Relies on FixedFileInfo being made of the same thirteen 32-bit words in the same order. A
    // field added to it would break this copy.
    std::memcpy(&m_fixed, words, sizeof(m_fixed));
    // A wrong signature does not stop the parsing; it makes the final answer false.
    m_valid = m_fixed.dwSignature == kSignature;

    size_t at = 8 + sizeof(FixedFileInfo);
    const uint32_t count = le32(p + at);
    at += 4;
    // Dividing avoids overflow in count * 4: with 20 bytes left, at most 5 translations are
    // accepted.
    if (count > (size - at) / 4) return false;
    for (uint32_t i = 0; i < count; ++i, at += 4) m_translations.push_back(le32(p + at));
    if (size - at < 4) return false;
    const uint32_t tableBytes = le32(p + at);
    at += 4;
    if (tableBytes > size - at) return false;

    // The table: key, then name/value pairs, an empty name ends the
    // translation and an empty key the table. Every text must end inside it.
    const char* table = reinterpret_cast<const char*>(p + at);
    size_t pos = 0;
    // Takes the next zero-ended text and moves pos behind it. At the end of the table the search
    // length is 0, so nothing is found and a missing end mark becomes a failure instead of a read
    // past the table.
    auto next = [&](std::string& out) {
        const void* end = std::memchr(table + pos, '\0', tableBytes - pos);
        if (pos >= tableBytes || !end) return false;
        const size_t n = static_cast<size_t>(static_cast<const char*>(end) - (table + pos));
        out.assign(table + pos, n);
        pos += n + 1;
        return true;
    };
    for (;;) {
        std::string key;
        if (!next(key)) return false;
        if (key.empty()) break;
        for (;;) {
            std::string name, value;
            if (!next(name)) return false;
            if (name.empty()) break;
            if (!next(value)) return false;
            // Keys are stored in lower case, which makes lookups ignore case. A name repeated
            // within a translation keeps its last value.
            m_strings[lower(key + "\\" + name)] = value;
        }
    }
    // A record without translations is refused, since every string lookup goes through one.
    return m_valid && !m_translations.empty();
}

void CFileVersionInfo::Reset()
{
    m_fixed = FixedFileInfo();
    m_translations.clear();
    m_strings.clear();
    m_current = 0;
    m_valid = false;
    m_data.clear();
    // clear alone would keep the memory allocated.
    m_data.shrink_to_fit();
}

// Looks the name up in the current translation. A null buffer turns the call into a test for
// existence, and length is then ignored.
bool CFileVersionInfo::GetStringByName(const char* name, char* buffer, int length) const
{
    if (!m_valid || !name || !*name) return false;
    if (buffer && length <= 0) return false;
    // Cleared before the lookup, so an unknown name leaves an empty text instead of the buffer's
    // old contents.
    if (buffer) std::memset(buffer, 0, static_cast<size_t>(length));
    if (m_current < 0 || m_current >= static_cast<int>(m_translations.size())) return false;
    const auto it = m_strings.find(lower(translationKey(m_translations[static_cast<size_t>(m_current)]) + "\\" + name));
    if (it == m_strings.end()) return false;
    if (buffer) {
        // Longer values are cut to leave room for the closing zero: "12.5.1" with length 4 becomes
        // "12.".
        const size_t n = std::min(it->second.size(), static_cast<size_t>(length) - 1);
        std::memcpy(buffer, it->second.data(), n);
        buffer[n] = '\0';
    }
    return true;
}

bool CFileVersionInfo::GetStringByIndex(int index, char* buffer, int length) const
{
    const char* name = GetStringName(index);
    return name ? GetStringByName(name, buffer, length) : false;
}

const char* CFileVersionInfo::GetStringName(int index)
{
    return index >= 0 && index < kStringCount ? kStringNames[index] : nullptr;
}

CString CFileVersionInfo::GetString(int index) const
{
    std::vector<char> buffer(8192, '\0');
    // An unknown index, a missing string and an empty value all come out as an empty result; use
    // GetStringByIndex to tell them apart.
    if (!GetStringByIndex(index, buffer.data(), 8191)) return CString();
    return CString(buffer.data());
}

// Compares both halves of each entry and answers the first matching position, or -1.
int CFileVersionInfo::FindTranslation(int language, int codePage) const
{
    for (size_t i = 0; i < m_translations.size(); ++i) {
        const uint32_t entry = m_translations[i];
        if (static_cast<int>(entry & 0xFFFF) == language && static_cast<int>(entry >> 16) == codePage)
            return static_cast<int>(i);
    }
    return -1;
}

bool CFileVersionInfo::SelectTranslation(int language, int codePage)
{
    // The current entry is tried first, so if the list holds duplicates the selection does not
    // jump to an earlier one. When nothing matches, the selection stays unchanged.
    if (m_current >= 0 && m_current < static_cast<int>(m_translations.size())) {
        const uint32_t entry = m_translations[static_cast<size_t>(m_current)];
        if (static_cast<int>(entry & 0xFFFF) == language && static_cast<int>(entry >> 16) == codePage) return true;
    }
    const int found = FindTranslation(language, codePage);
    if (found < 0) return false;
    m_current = found;
    return true;
}

uint32_t CFileVersionInfo::GetTranslation(int index) const
{
    // An index out of range answers 0, which is also what an entry with language 0 and code page 0
    // looks like.
    if (index < 0 || index >= static_cast<int>(m_translations.size())) return 0;
    return m_translations[static_cast<size_t>(index)];
}

bool CFileVersionInfo::SelectTranslationIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(m_translations.size())) return false;
    m_current = index;
    return true;
}

// Answers the number of characters written, without the closing zero, or 0 with an empty buffer
// for an unlisted language. For 0x0410 and length 7 it writes "Italia" and answers 6.
int CFileVersionInfo::GetLanguageName(int language, char* buffer, int length)
{
    static const struct {
        int id;
        const char* name;
    } kLanguages[] = {
        {0x0000, "Language Neutral"},       {0x0407, "German (Germany)"},   {0x0409, "English (United States)"},
        {0x040C, "French (France)"},        {0x0410, "Italian (Italy)"},    {0x0809, "English (United Kingdom)"},
        {0x0810, "Italian (Switzerland)"},  {0x0C0A, "Spanish (Spain)"},    {0x0416, "Portuguese (Brazil)"},
    };
    if (!buffer || length <= 0) return 0;
    buffer[0] = '\0';
    for (const auto& entry : kLanguages) {
        if (entry.id != language) continue;
        const size_t n = std::min(std::strlen(entry.name), static_cast<size_t>(length) - 1);
        std::memcpy(buffer, entry.name, n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

bool CFileVersionInfo::GetCodePageName(int codePage, CString& name)
{
    static const struct {
        int id;
        const char* name;
    } kCodePages[] = {
        {0, "7-bit ASCII"},
        {932, "Japan (Shift \xE2\x80\x93 JIS X-0208)"},
        {949, "Korea (Shift \xE2\x80\x93 KSC 5601)"},
        {950, "Taiwan (Big5)"},
        {1200, "Unicode"},
        {1250, "Latin-2 (Eastern European)"},
        {1251, "Cyrillic"},
        {1252, "Multilingual"},
        {1253, "Greek"},
        {1254, "Turkish"},
        {1255, "Hebrew"},
        {1256, "Arabic"},
    };
    for (const auto& entry : kCodePages) {
        if (entry.id == codePage) {
            name = entry.name;
            return true;
        }
    }
    // The name is set in this case too, so callers can show it without testing the result.
    name = "Unknown";
    return false;
}

// Answers 0 on success and 1 on failure.
int CFileVersionInfo::GetDllVersion(const char* modulePath, DllVersionRecord* record)
{
    // The caller must fill in cbSize beforehand; on a mismatch the record is not touched.
    if (!record || record->cbSize != sizeof(DllVersionRecord)) return 1;
    *record = DllVersionRecord();
    // The assignment above reset this field as well. A failure from here on leaves the record with
    // its default values and this size.
    record->cbSize = sizeof(DllVersionRecord);
    CFileVersionInfo info;
    if (!modulePath || !info.ReadFile(modulePath)) return 1;
    const FixedFileInfo& f = info.GetFixedInfo();
    if (f.dwFileType != 2 && f.dwFileType != 7) return 1;
    if (f.dwFileOS == 4 || f.dwFileOS == 0x40004)
        record->dwPlatformID = 1;
    else if (f.dwFileOS == 0x40000)
        record->dwPlatformID = 2;
    else
        return 1;
    // Each word packs two 16-bit numbers: 0x00050002 gives major 5 and minor 2. Of the second word
    // only the upper half is used, so 0x00640003 gives build 100.
    record->dwMajorVersion = f.dwFileVersionMS >> 16;
    record->dwMinorVersion = f.dwFileVersionMS & 0xFFFF;
    record->dwBuildNumber = f.dwFileVersionLS >> 16;
    return 0;
}
