#include "MemoryIniFile.h"

#include <algorithm>
#include <bit>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Encoding.h"
#include "PathResolve.h"
#include "Thread.h"
#include "Trace.h"

static_assert(std::endian::native == std::endian::little,
              "the compact tiled-TIN records are copied as little-endian blocks");

namespace {

const char kSourceName[] = "MemoryIniFile";

// Only a to z change, so the bytes of multi-byte UTF-8 characters pass through untouched and the
// result does not depend on the locale.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// Upper-cased copy into a reused buffer: look-ups and stores build no
// temporary strings beyond it.
inline void UpperInto(std::string& out, const char* first, const char* last)
{
    out.assign(first, last);
    for (char& c : out) c = UpperAscii(c);
}

// Upper-cased copy of a name: in the caller's buffer when it fits, else in
// the string.
template <size_t N>
std::string_view UpperView(const char* name, char (&buffer)[N], std::string& spill)
{
    // The returned view is not zero-terminated and points into buffer or spill, so both must
    // outlive it. A name of exactly N characters still fits, since no terminator is stored.
    const size_t length = std::strlen(name);
    if (length <= N) {
        for (size_t k = 0; k < length; ++k) buffer[k] = UpperAscii(name[k]);
        return std::string_view(buffer, length);
    }
    UpperInto(spill, name, name + length);
    return spill;
}

locale_t CLocale()
{
    // Created once on first use and kept for the whole process. With it 1.5 keeps its fraction
    // even where the process locale uses a decimal comma.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The C library's atoi/atol/atof, independent of the process locale.
inline long TextToLong(const char* s) { return std::strtol(s, nullptr, 10); }
inline int TextToInt(const char* s) { return static_cast<int>(TextToLong(s)); }
inline double TextToDouble(const char* s) { return strtod_l(s, nullptr, CLocale()); }

// Eight bytes at a time: most texts are plain ASCII.
bool IsAscii(const char* text, size_t length)
{
    size_t k = 0;
    for (; k + 8 <= length; k += 8) {
        // Copied with memcpy because text + k need not be aligned for a 64-bit read. The mask
        // tests the top bit of eight bytes at once; a text of 13 bytes takes one such step and
        // leaves five for the loop below.
        uint64_t word;
        std::memcpy(&word, text + k, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; k < length; ++k)
        if (static_cast<unsigned char>(text[k]) & 0x80) return false;
    return true;
}

inline bool IsBlankOrEnd(uint8_t c) { return c == ' ' || c == '\r' || c == '\n'; }

inline const char* SkipLine(const char* p)
{
    while (*p && *p != '\n') ++p;
    return *p ? p + 1 : p;
}

long SectionLong(const CMemoryIniKeyMap& section, const char* key)
{
    const std::string* value = section.Find(key);
    return value ? TextToLong(value->c_str()) : 0;
}

double SectionDouble(const CMemoryIniKeyMap& section, const char* key)
{
    const std::string* value = section.Find(key);
    return value ? TextToDouble(value->c_str()) : 0.0;
}

const char* const kPointKeys[5] = {"NPOINTS", "NPOINTS_1", "NPOINTS_2", "NPOINTS_3", "NPOINTS_4"};
const char* const kTriangleKeys[5] = {"NTRIANGLES", "NTRIANGLES_1", "NTRIANGLES_2", "NTRIANGLES_3", "NTRIANGLES_4"};

// Offset of the first element record in the binary form: the header, then a 4-byte record count.
constexpr size_t kTinHeaderAndCount = CTinInfoHeader::kRecordSize + 4;

}  // namespace

// --- records ------------------------------------------------------------

void CTinInfoHeader::ReadFromSection(const CMemoryIniKeyMap& section)
{
    ElementsX = static_cast<int32_t>(SectionLong(section, "ELEMENTSX"));
    ElementsY = static_cast<int32_t>(SectionLong(section, "ELEMENTSY"));
    XMin = SectionDouble(section, "XMIN");
    YMin = SectionDouble(section, "YMIN");
    XMax = SectionDouble(section, "XMAX");
    YMax = SectionDouble(section, "YMAX");
    ZMin = SectionDouble(section, "ZMIN");
    ZMax = SectionDouble(section, "ZMAX");
    for (int k = 0; k < 5; ++k) {
        NPoints[k] = static_cast<int32_t>(SectionLong(section, kPointKeys[k]));
        NTriangles[k] = static_cast<int32_t>(SectionLong(section, kTriangleKeys[k]));
    }
    Tolerance = SectionDouble(section, "TOLERANCE");
    BlobSize = SectionDouble(section, "BLOBSIZE");
}

void CTinInfoElement::ReadFromSection(const CMemoryIniKeyMap& section, uint8_t i, uint8_t j)
{
    Reset();
    I = i;
    J = j;
    XMin = SectionDouble(section, "XMIN");
    YMin = SectionDouble(section, "YMIN");
    XMax = SectionDouble(section, "XMAX");
    YMax = SectionDouble(section, "YMAX");
    ZMin = SectionDouble(section, "ZMIN");
    ZMax = SectionDouble(section, "ZMAX");
    for (int k = 0; k < 5; ++k) {
        // Only the low 16 bits are kept, because the count is stored in 16 bits: 70000 becomes
        // 4464.
        NPoints[k] = static_cast<uint16_t>(SectionLong(section, kPointKeys[k]) & 0xFFFF);
        NTriangles[k] = static_cast<uint16_t>(SectionLong(section, kTriangleKeys[k]) & 0xFFFF);
    }
}

// --- key map ----------------------------------------------------------------

uint32_t CMemoryIniKeyMap::Hash(std::string_view s)
{
    // FNV-1a over the bytes. The last step folds high bits into the low ones, which are what the
    // slot mask looks at.
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h ^ (h >> 15);
}

void CMemoryIniKeyMap::Reserve(size_t count)
{
    // Three parallel vectors: position k in each belongs to the same key, so they must grow
    // together.
    m_hashes.reserve(count);
    m_keys.reserve(count);
    m_values.reserve(count);
}

int64_t CMemoryIniKeyMap::Position(std::string_view key, uint32_t hash) const
{
    if (m_slots.empty()) {
        const uint32_t* hashes = m_hashes.data();
        const size_t count = m_hashes.size();
        for (size_t k = 0; k < count; ++k)
            if (hashes[k] == hash && m_keys[k] == key) return static_cast<int64_t>(k);
        return -1;
    }
    // Linear probing: the table size is a power of two, so a mask can stand for the modulo. A slot
    // holds position + 1, which leaves 0 for a free slot, and a search for an absent key ends only
    // because free slots remain.
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t entry = m_slots[slot];
        if (entry == 0) return -1;
        const size_t k = entry - 1;
        if (m_hashes[k] == hash && m_keys[k] == key) return static_cast<int64_t>(k);
    }
}

void CMemoryIniKeyMap::Enter(uint32_t position)
{
    const size_t mask = m_slots.size() - 1;
    size_t slot = m_hashes[position] & mask;
    while (m_slots[slot] != 0) slot = (slot + 1) & mask;
    m_slots[slot] = position + 1;
}

void CMemoryIniKeyMap::Rebuild(size_t capacity)
{
    m_slots.assign(capacity, 0);
    // Every slot is worked out again because the mask changes with the capacity; the stored hashes
    // save hashing the keys a second time.
    for (uint32_t k = 0; k < m_hashes.size(); ++k) Enter(k);
}

const std::string* CMemoryIniKeyMap::Find(std::string_view key) const
{
    const int64_t k = Position(key, Hash(key));
    // Points into m_values, so a later Set that adds a key may move the string and leave this
    // pointer stale.
    return k < 0 ? nullptr : &m_values[static_cast<size_t>(k)];
}

void CMemoryIniKeyMap::Set(std::string_view key, std::string_view value)
{
    const uint32_t hash = Hash(key);
    const int64_t k = Position(key, hash);
    if (k >= 0) {
        // A repeated key takes the later value and keeps its position, so the slot table needs no
        // change.
        m_values[static_cast<size_t>(k)].assign(value);
        return;
    }
    m_hashes.push_back(hash);
    m_keys.emplace_back(key);
    m_values.emplace_back(value);
    const size_t count = m_hashes.size();
    // The table is first built when the count passes kScanLimit, and then takes in all keys so
    // far. It starts with 64 slots, so kScanLimit + 1 must not exceed 32. When 64 slots get a 33rd
    // key, 2 x 33 is above 64 and the table doubles to 128.
    if (count > kScanLimit) {
        // Half full at most.
        if (m_slots.size() < 2 * count) Rebuild(std::max<size_t>(64, m_slots.size() * 2));
        else Enter(static_cast<uint32_t>(count - 1));
    }
}

// --- element index --------------------------------------------------------

void TinElementIndex::Prepare(size_t count)
{
    // The power-of-two size serves the slot mask, and at least half of the slots stay free for the
    // announced count: 100 keys ask for 200 slots and get 256.
    size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    m_keys.assign(capacity, kEmpty);
    m_positions.assign(capacity, 0);
    m_mask = capacity - 1;
}

void TinElementIndex::Set(uint32_t key, uint32_t position)
{
    // The table does not grow here. Prepare must have been given at least the number of distinct
    // keys, or probing could run out of free slots; the table prepared on this line has 16.
    if (m_keys.empty()) Prepare(1);
    // Keys are I + 10000 x J with I and J below 256: never the empty mark.
    for (size_t slot = Slot(key, m_mask);; slot = (slot + 1) & m_mask) {
        if (m_keys[slot] == kEmpty || m_keys[slot] == key) {
            m_keys[slot] = key;
            m_positions[slot] = position;
            return;
        }
    }
}

int64_t TinElementIndex::Find(uint32_t key) const
{
    // kEmpty is refused because it would match a free slot and return the position 0 stored there.
    if (m_keys.empty() || key == kEmpty) return -1;
    for (size_t slot = Slot(key, m_mask);; slot = (slot + 1) & m_mask) {
        if (m_keys[slot] == key) return m_positions[slot];
        if (m_keys[slot] == kEmpty) return -1;
    }
}

// --- reader -------------------------------------------------------------

CMemoryIniFile::CMemoryIniFile() { m_index.reserve(17); }

CMemoryIniFile::~CMemoryIniFile() { Reset(); }

void CMemoryIniFile::Reset()
{
    // The remembered section points into m_index, so it is forgotten before the maps are
    // destroyed.
    m_lastSection = nullptr;
    m_lastSectionName.clear();
    m_index.clear();
    m_tinHeader.Reset();
    m_tinElements.RemoveAll();
    m_tinIndex.Clear();
    m_emptyElement.Reset();
}

BOOL CMemoryIniFile::Load(const char* path)
{
    Reset();
    if (!path) return FALSE;
    const std::string native = vortana::ResolvePath(path).string();
    // O_NONBLOCK keeps the open from waiting for a writer on a named pipe; the S_ISREG test below
    // then refuses the pipe.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FALSE;
    CByteArray buffer;
    bool ok = false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            // SetSize is given an int, so the size is capped at its largest value. The comparison
            // that follows then fails for a larger file, which is refused instead of being read in
            // part.
            buffer.SetSize(static_cast<int>(std::min<off_t>(st.st_size, 0x7FFFFFFF)));
            ok = static_cast<off_t>(buffer.GetSize()) == st.st_size;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        size_t done = 0;
        const size_t want = static_cast<size_t>(buffer.GetSize());
        while (ok && done < want) {
            // read may return fewer bytes than asked, hence the loop. If the file shrinks
            // meanwhile, read gives 0 before done reaches want and the load fails.
            const ssize_t n = ::read(fd, buffer.GetData() + done, want - done);
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!ok) {
        Reset();
        return FALSE;
    }
    return LoadFromBuffer(buffer);
}

// Works on the caller's buffer in place: trailing blanks and line ends become zero, or a
// terminator is appended. An empty buffer and a text without any '[' give FALSE.
BOOL CMemoryIniFile::LoadFromBuffer(CByteArray& buffer)
{
    Reset();
    std::vector<uint8_t>& bytes = buffer.vec();
    if (bytes.empty()) return FALSE;

    // Trailing blanks and line ends become the terminator; the first byte is
    // never looked at. A text that ends in something else gets one zero byte.
    bool overwritten = false;
    for (size_t k = bytes.size() - 1; k > 0 && IsBlankOrEnd(bytes[k]); --k) {
        bytes[k] = 0;
        overwritten = true;
    }
    if (!overwritten && bytes.back() != 0) bytes.push_back(0);
    if (bytes.back() != 0) {
        TraceError(0, kSourceName, "ERRORE NEL FILE .INI !!!", 0);
        return FALSE;
    }
    const char* const text = reinterpret_cast<const char*>(bytes.data());

    // Counting pass: headers (S) and the longest run of lines between two of
    // them (L), which size the tables.
    size_t sections = 0, longest = 0, lines = 0;
    for (const char* p = text; *p;) {
        // A '[' inside a value counts too, so the numbers are estimates. Apart from the test for
        // no header at all, they only decide how much room is reserved.
        if (*p == '[') {
            if (sections > 0) longest = std::max(longest, lines);
            ++sections;
            lines = 0;
            p = SkipLine(p + 1);
        } else {
            if (*p == '\n') ++lines;
            ++p;
        }
    }
    if (sections == 0) return FALSE;
    // The last run has no header after it to close it, and its last line may have lost its line
    // end to the trimming above, hence the + 1.
    longest = std::max(longest, lines + 1);
    const size_t textLength = std::strlen(text);
    // Texts made on Windows may be in its Western code page: names and values
    // of a text that is not UTF-8 are converted as they are stored.
    const bool windowsText =
        !IsAscii(text, textLength) && !IsValidUtf8(std::string_view(text, textLength));
    std::string converted;
    auto stored = [&](const char* first, const char* last) -> std::string_view {
        const std::string_view raw(first, static_cast<size_t>(last - first));
        if (!windowsText) return raw;
        converted = Cp1252ToUtf8(raw);
        return converted;
    };
    // A named header takes at least three bytes ("[a" and a line end).
    m_index.reserve(17 + std::min(sections + sections / 5, textLength / 3));
    // Every key map starts with room for the longest section, unless all of
    // them together would hold more keys than the text can have (a key line
    // takes at least four bytes; a text of many sections with one huge one);
    // then maps grow as their keys come.
    size_t keyRoom = longest + longest / 5;
    // With 5 sections and a longest run of 10, keyRoom is 12 and the maps would hold 60 keys. A
    // text of 200 bytes can have 50 at most, so nothing is reserved; one of 240 bytes can have 60
    // and keeps the reservation.
    if (sections * keyRoom > textLength / 4) keyRoom = 0;

    // Parsing pass. LF alone ends a line like CR LF does, so a text written
    // with either line end reads the same.
    CMemoryIniKeyMap* current = nullptr;
    std::string name, key;
    const char* p = text;
    for (;;) {
        const char c = *p;
        if (c == 0) return TRUE;
        if (c == ' ' || c == '\r' || c == '\n') {
            ++p;
            continue;
        }
        if (c == '[') {
            // Until a name is found no section is open, so the lines under an empty header such as
            // [ ] are dropped and do not land in the section before it.
            current = nullptr;
            ++p;
            while (*p == ' ') ++p;
            const char* first = p;
            while (*p && *p != ']') ++p;
            const char* last = p;
            while (last > first && last[-1] == ' ') --last;
            if (last > first) {
                const std::string_view text8 = stored(first, last);
                UpperInto(name, text8.data(), text8.data() + text8.size());
                auto [it, added] = m_index.try_emplace(name);
                // A repeated section replaces the earlier one; nothing is merged.
                if (!added) it->second = CMemoryIniKeyMap();
                if (keyRoom) it->second.Reserve(keyRoom);
                current = &it->second;
            }
            if (*p) p = SkipLine(p);
            continue;
        }
        if (!current) {
            p = SkipLine(p);
            continue;
        }
        const char* keyFirst = p;
        while (*p && *p != '=' && *p != '\r' && *p != '\n') ++p;
        // A line without '=' is no entry and is passed over, also when it is a remark.
        if (*p != '=') {
            p = SkipLine(p);
            continue;
        }
        const char* keyLast = p;
        while (keyLast > keyFirst && keyLast[-1] == ' ') --keyLast;
        if (keyLast == keyFirst) {
            p = SkipLine(p);
            continue;
        }
        while (*p == ' ' || *p == '=') ++p;
        // All blanks and '=' signs after the key have been skipped, so KEY = = 5 gives 5 and a
        // value cannot begin with '='. Line ends stop that skip, so an empty value does not take
        // in the next line.
        const char* valueFirst = p;
        while (*p && *p != '\r' && *p != '\n') ++p;
        const char* valueLast = p;
        while (valueLast > valueFirst && valueLast[-1] == ' ') --valueLast;
        // An entry with an empty value is not stored: readers see the key as missing, and an
        // earlier value of the same key in this section stays.
        if (valueLast > valueFirst) {
            // The key is copied out before the value is converted, because the views that stored
            // returns for converted text share one string, and the next call overwrites it.
            const std::string_view key8 = stored(keyFirst, keyLast);
            UpperInto(key, key8.data(), key8.data() + key8.size());
            current->Set(key, stored(valueFirst, valueLast));
        }
        p = SkipLine(p);
    }
}

// Both names must already be in upper case, as the index is; nothing is converted here.
const std::string* CMemoryIniFile::Find(std::string_view section, std::string_view key) const
{
    // Callers read a section's keys one after another: the section found last
    // is tried first.
    const CMemoryIniKeyMap* map = nullptr;
    if (m_lastSection && section == m_lastSectionName) {
        map = m_lastSection;
    } else {
        auto s = m_index.find(section);
        if (s == m_index.end()) return nullptr;
        map = &s->second;
        m_lastSection = map;
        m_lastSectionName.assign(section);
    }
    return map->Find(key);
}

// Takes the name in any case. The returned map belongs to m_index and is valid only until the next
// Reset or load.
const CMemoryIniKeyMap* CMemoryIniFile::GetSection(const char* name) const
{
    if (!name) return nullptr;
    std::string upper;
    UpperInto(upper, name, name + std::strlen(name));
    auto it = m_index.find(std::string_view(upper));
    return it == m_index.end() ? nullptr : &it->second;
}

// The typed readers all come through here. On failure value is left as it was, so a default set by
// the caller survives. An empty index is traced as an error, while a missing section or key just
// gives FALSE.
BOOL CMemoryIniFile::ReadSection(const char* section, const char* key, CString& value) const
{
    if (m_index.empty()) {
        TraceError(0, kSourceName, "ReadSection", 0);
        return FALSE;
    }
    if (!section || !key) return FALSE;
    // Upper-cased copies on the stack for the usual short names.
    char shortSection[64], shortKey[64];
    std::string longSection, longKey;
    const std::string_view s = UpperView(section, shortSection, longSection);
    const std::string_view k = UpperView(key, shortKey, longKey);
    const std::string* found = Find(s, k);
    if (!found) return FALSE;
    value = *found;
    return TRUE;
}

BOOL CMemoryIniFile::ReadUInt(const char* section, const char* key, UINT& value) const
{
    CString text;
    if (!ReadSection(section, key, text)) return FALSE;
    // Parsed as a signed number first, so -1 comes out as the largest UINT.
    value = static_cast<UINT>(TextToInt(text));
    return TRUE;
}

BOOL CMemoryIniFile::ReadInt(const char* section, const char* key, int& value) const
{
    CString text;
    if (!ReadSection(section, key, text)) return FALSE;
    value = TextToInt(text);
    return TRUE;
}

BOOL CMemoryIniFile::ReadDouble(const char* section, const char* key, double& value) const
{
    CString text;
    if (!ReadSection(section, key, text)) return FALSE;
    value = TextToDouble(text);
    return TRUE;
}

BOOL CMemoryIniFile::ReadDate(const char* section, const char* key, COleDateTime& value) const
{
    CString text;
    if (!ReadSection(section, key, text)) return FALSE;
    long y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // All six numbers must be there, as in 2020 1 31 12 0 0; with fewer, value stays as it was.
    if (std::sscanf(text, "%ld %ld %ld %ld %ld %ld", &y, &mo, &d, &h, &mi, &s) < 6) return FALSE;
    value.SetDateTime(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d), static_cast<int>(h),
                      static_cast<int>(mi), static_cast<int>(s));
    return TRUE;
}

namespace {
CString ElementSection(int i, int j)
{
    CString s;
    // The mixed case is no obstacle: ReadSection upper-cases the name, so El_3_7 finds the stored
    // EL_3_7.
    s.Format("El_%d_%d", i, j);
    return s;
}
CString ElementSection(int n)
{
    CString s;
    s.Format("El_%d", n);
    return s;
}
}  // namespace

BOOL CMemoryIniFile::ReadElementString(int i, int j, const char* key, CString& value) const
{
    if (ReadSection(ElementSection(i, j), key, value)) return TRUE;
    // Unlike ReadSection, a failed element read clears value, and the number forms give 0, so a
    // loop over elements does not carry over the value of the one before.
    value.Empty();
    return FALSE;
}

BOOL CMemoryIniFile::ReadElementInt(int i, int j, const char* key, int& value) const
{
    CString text;
    const BOOL found = ReadElementString(i, j, key, text);
    value = found ? TextToInt(text) : 0;
    return found;
}

BOOL CMemoryIniFile::ReadElementDouble(int i, int j, const char* key, double& value) const
{
    CString text;
    const BOOL found = ReadElementString(i, j, key, text);
    value = found ? TextToDouble(text) : 0.0;
    return found;
}

BOOL CMemoryIniFile::ReadElementString(int n, const char* key, CString& value) const
{
    if (ReadSection(ElementSection(n), key, value)) return TRUE;
    value.Empty();
    return FALSE;
}

BOOL CMemoryIniFile::ReadElementInt(int n, const char* key, int& value) const
{
    CString text;
    const BOOL found = ReadElementString(n, key, text);
    value = found ? TextToInt(text) : 0;
    return found;
}

BOOL CMemoryIniFile::ReadElementDouble(int n, const char* key, double& value) const
{
    CString text;
    const BOOL found = ReadElementString(n, key, text);
    value = found ? TextToDouble(text) : 0.0;
    return found;
}

// --- tiled-TIN description --------------------------------------------------

const CTinInfoElement* CMemoryIniFile::LookupTinInfoElement(uint32_t key) const
{
    // The index yields a position in m_tinElements, so the pointer is valid only until the records
    // are replaced.
    const int64_t position = m_tinIndex.Find(key);
    return position < 0 ? nullptr : &m_tinElements.GetData()[position];
}

const CTinInfoElement& CMemoryIniFile::GetTinInfoElement(uint32_t key) const
{
    const CTinInfoElement* e = LookupTinInfoElement(key);
    // A missing key gives the shared m_emptyElement. Callers that must know the difference use
    // LookupTinInfoElement and test for null.
    return e ? *e : m_emptyElement;
}

void CMemoryIniFile::BuildTinIndex(CThread* thread)
{
    const uint32_t count = static_cast<uint32_t>(m_tinElements.GetSize());
    // I and J are 8-bit: at most 65536 distinct keys, however many records.
    m_tinIndex.Prepare(std::min<uint32_t>(count, 65536));
    const CTinInfoElement* records = m_tinElements.GetData();
    for (uint32_t k = 0; k < count; ++k) {
        if (thread) thread->Throttle();
        // A later record of the same element replaces the earlier one.
        m_tinIndex.Set(TinInfoKey(records[k].I, records[k].J), k);
    }
}

BOOL CMemoryIniFile::ReadTinInfo(CThread* thread, const CByteArray& buffer)
{
    Reset();
    // The count is checked against the buffer before anything is sized from it.
    const size_t size = static_cast<size_t>(buffer.GetSize());
    // This test also keeps the subtraction below from wrapping, since size is unsigned.
    if (size < kTinHeaderAndCount) return FALSE;
    const uint8_t* bytes = buffer.GetData();
    int32_t count = 0;
    std::memcpy(&count, bytes + CTinInfoHeader::kRecordSize, 4);
    if (count <= 0) return FALSE;
    // Dividing the remaining room by the record size checks the count without multiplying a number
    // that is not yet trusted.
    if ((size - kTinHeaderAndCount) / CTinInfoElement::kRecordSize < static_cast<size_t>(count)) return FALSE;

    std::memcpy(static_cast<void*>(&m_tinHeader), bytes, CTinInfoHeader::kRecordSize);
    m_tinElements.SetSize(count);
    CTinInfoElement* records = m_tinElements.GetData();
    // The block copy needs records in memory to have exactly the layout of the binary form:
    // kRecordSize bytes each, with no padding between them.
    std::memcpy(static_cast<void*>(records), bytes + kTinHeaderAndCount,
                static_cast<size_t>(count) * CTinInfoElement::kRecordSize);
    // The reserved bytes are not taken from the description.
    for (int32_t k = 0; k < count; ++k) {
        std::memset(records[k].Reserved1, 0, sizeof records[k].Reserved1);
        std::memset(records[k].Reserved2, 0, sizeof records[k].Reserved2);
    }
    BuildTinIndex(thread);
    m_tinInfo = TRUE;
    return TRUE;
}

BOOL CMemoryIniFile::LoadTinInfo(const char* path)
{
    Reset();
    if (!path) return FALSE;
    const std::string native = vortana::ResolvePath(path).string();
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FALSE;
    // Fills the whole range or fails: short reads are continued, and an end of file before n bytes
    // counts as failure.
    auto readAll = [fd](void* to, size_t n) {
        auto* out = static_cast<uint8_t*>(to);
        while (n > 0) {
            const ssize_t got = ::read(fd, out, n);
            if (got <= 0) return false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    };
    BOOL result = FALSE;
    struct stat st {};
    uint8_t head[kTinHeaderAndCount];
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAll(head, sizeof head)) {
        int32_t count = 0;
        std::memcpy(&count, head + CTinInfoHeader::kRecordSize, 4);
        // A count the file cannot hold is refused before the records are sized.
        const uint64_t need = kTinHeaderAndCount + static_cast<uint64_t>(count > 0 ? count : 0) * CTinInfoElement::kRecordSize;
        if (count > 0 && static_cast<uint64_t>(st.st_size) >= need) {
            m_tinElements.SetSize(count);
            // The records are read straight into the array. The header is taken over only once
            // they are complete, and a failure on the way ends in the Reset below.
            if (readAll(m_tinElements.GetData(), static_cast<size_t>(count) * CTinInfoElement::kRecordSize)) {
                std::memcpy(static_cast<void*>(&m_tinHeader), head, CTinInfoHeader::kRecordSize);
                for (CTinInfoElement& e : m_tinElements) {
                    std::memset(e.Reserved1, 0, sizeof e.Reserved1);
                    std::memset(e.Reserved2, 0, sizeof e.Reserved2);
                }
                BuildTinIndex(nullptr);
                m_tinInfo = TRUE;
                result = TRUE;
            }
        }
    }
    ::close(fd);
    if (!result) Reset();
    return result;
}

// Writes the layout LoadTinInfo reads: the header, a 4-byte count, then the records. Without a
// section ALL the header keeps its default contents.
BOOL CMemoryIniFile::WriteTinInfo(const char* path) const
{
    if (!path) return FALSE;
    CTinInfoHeader header;
    if (const CMemoryIniKeyMap* all = GetSection("ALL")) header.ReadFromSection(*all);

    std::vector<CTinInfoElement> elements;
    char name[32];
    // Only the sections EL_0_0 to EL_49_49 are looked for, 2500 names in all, and gaps are
    // skipped. The records come out ordered by i, then by j.
    for (long i = 0; i <= 49; ++i) {
        for (long j = 0; j <= 49; ++j) {
            // Built in upper case because this look-up goes to m_index directly, without the
            // conversion that ReadSection does.
            std::snprintf(name, sizeof name, "EL_%ld_%ld", i, j);
            auto it = m_index.find(std::string_view(name));
            if (it == m_index.end()) continue;
            CTinInfoElement& e = elements.emplace_back();
            e.ReadFromSection(it->second, static_cast<uint8_t>(i), static_cast<uint8_t>(j));
        }
    }
    const int32_t count = static_cast<int32_t>(elements.size());

    // The description is written beside the target and renamed over it, so
    // a failed write never leaves half a file.
    vortana::AtomicFileWriter out(vortana::ResolvePath(path));
    if (!out.IsOpen()) return FALSE;
    // With no elements, only the header and a count of 0 are written. Returning here skips Commit,
    // so the target is not replaced.
    if (!out.Write(&header, CTinInfoHeader::kRecordSize) || !out.Write(&count, 4) ||
        (count > 0 && !out.Write(elements.data(), elements.size() * CTinInfoElement::kRecordSize)))
        return FALSE;
    return out.Commit() ? TRUE : FALSE;
}
