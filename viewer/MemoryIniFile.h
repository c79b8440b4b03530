// The viewer's read-only ini reader: an ini text held in memory is parsed in
// one pass into sections of key/value pairs (section and key names upper-cased,
// values as written). It also carries the compact tiled-TIN description of a
// model: one header record and a fixed-size record per element, indexed by the
// element's column and row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CString.h"
#include "Collections.h"
#include "DateTime.h"

#ifndef VIEWER_API
#define VIEWER_API __attribute__((visibility("default")))
#endif
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;
using UINT = unsigned int;

class CThread;

// Hash of the section names: looked up with string views, so a look-up
// builds no string of its own. FNV-1a, inline: names are short, and a call
// into the library's general hash costs more than the hashing itself. (Not
// declared noexcept: the standard library then keeps each entry's hash
// beside it instead of hashing names again while it walks a bucket.)
struct IniNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const
    {
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// The keys of one section (upper-cased) and their values, in the order they
// were first met. The hashes of the keys sit side by side, so a look-up in a
// usual section reads one or two cache lines of hashes and then the one key
// that matches; sections of many keys also get an open-addressing index.
class VIEWER_API CMemoryIniKeyMap {
public:
    // The value stored under the (upper-cased) key, or null.
    const std::string* Find(std::string_view key) const;
    // Stores the value, replacing the one stored earlier under the key.
    void Set(std::string_view key, std::string_view value);
    void Reserve(size_t count);
    size_t GetCount() const { return m_keys.size(); }
    const std::string& KeyAt(size_t k) const { return m_keys[k]; }
    const std::string& ValueAt(size_t k) const { return m_values[k]; }

private:
    static constexpr size_t kScanLimit = 24;  // beyond this many keys, an index
    static uint32_t Hash(std::string_view s);
    int64_t Position(std::string_view key, uint32_t hash) const;
    void Enter(uint32_t position);
    void Rebuild(size_t capacity);

    std::vector<uint32_t> m_hashes;
    std::vector<std::string> m_keys;
    std::vector<std::string> m_values;
    std::vector<uint32_t> m_slots;  // position + 1, 0 when empty
};

// The element index of the tiled-TIN cache: key -> position, open addressing
// with linear probing, sized once from the (checked) element count.
class VIEWER_API TinElementIndex {
public:
    void Clear()
    {
        m_keys.clear();
        m_positions.clear();
        m_mask = 0;
    }
    // Room for count keys at a load of at most one half.
    void Prepare(size_t count);
    // Enters or replaces the key's position.
    void Set(uint32_t key, uint32_t position);
    // The key's position, or -1.
    int64_t Find(uint32_t key) const;
    size_t Capacity() const { return m_keys.size(); }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static size_t Slot(uint32_t key, size_t mask) { return (key * 0x9E3779B1u) & mask; }
    std::vector<uint32_t> m_keys;
    std::vector<uint32_t> m_positions;
    size_t m_mask = 0;
};

// Header of the tiled-TIN description (section "ALL" of the text form).
// The compact form stores it as these 112 bytes, little-endian.
struct VIEWER_API CTinInfoHeader {
    int32_t ElementsX = 0;
    int32_t ElementsY = 0;
    double XMin = 0.0;
    double YMin = 0.0;
    double XMax = 0.0;
    double YMax = 0.0;
    double ZMin = 0.0;
    double ZMax = 0.0;
    int32_t NPoints[5] = {};
    int32_t NTriangles[5] = {};
    double Tolerance = 0.0;
    double BlobSize = 0.0;

    static constexpr size_t kRecordSize = 112;

    void Reset() { *this = CTinInfoHeader(); }
    // Fills the record from the keys of section "ALL"; a missing key leaves
    // its field 0.
    void ReadFromSection(const CMemoryIniKeyMap& section);
};

// One element (tile) of the tiled TIN. The compact form stores it as these
// 80 bytes, little-endian; I and J are 255 while the record is unset.
struct VIEWER_API CTinInfoElement {
    uint8_t I = 255;
    uint8_t J = 255;
    uint8_t Reserved1[6] = {};
    double XMin = 0.0;
    double YMin = 0.0;
    double XMax = 0.0;
    double YMax = 0.0;
    double ZMin = 0.0;
    double ZMax = 0.0;
    uint16_t NPoints[5] = {};
    uint16_t NTriangles[5] = {};
    uint8_t Reserved2[4] = {};

    static constexpr size_t kRecordSize = 80;

    void Reset() { *this = CTinInfoElement(); }
    // Fills the record from a section "EL_i_j" with the given column and row;
    // a missing key leaves its field 0 and a count keeps its low 16 bits.
    void ReadFromSection(const CMemoryIniKeyMap& section, uint8_t i, uint8_t j);
};

// Records are copied to and from the compact form as whole blocks.
static_assert(sizeof(CTinInfoHeader) == CTinInfoHeader::kRecordSize);
static_assert(sizeof(CTinInfoElement) == CTinInfoElement::kRecordSize);
static_assert(offsetof(CTinInfoHeader, NPoints) == 56 && offsetof(CTinInfoHeader, NTriangles) == 76 &&
              offsetof(CTinInfoHeader, Tolerance) == 96 && offsetof(CTinInfoHeader, BlobSize) == 104);
static_assert(offsetof(CTinInfoElement, XMin) == 8 && offsetof(CTinInfoElement, NPoints) == 56 &&
              offsetof(CTinInfoElement, NTriangles) == 66 && offsetof(CTinInfoElement, Reserved2) == 76);

class VIEWER_API CMemoryIniFile {
public:
    CMemoryIniFile();
    ~CMemoryIniFile();
    CMemoryIniFile(const CMemoryIniFile&) = delete;
    CMemoryIniFile& operator=(const CMemoryIniFile&) = delete;

    // Empties the sections and the tiled-TIN records (the tiled-TIN flag
    // keeps its value).
    void Reset();

    // Reads the file whole and parses it; FALSE (and an empty reader) when it
    // cannot be read.
    BOOL Load(const char* path);
    // Parses the text in the buffer, which is changed in place: its trailing
    // blanks and line ends become zero bytes and a zero byte may be appended.
    // FALSE when the text is empty or holds no section header.
    BOOL LoadFromBuffer(CByteArray& buffer);

    // Section and key are matched upper-cased. FALSE leaves the output as it was.
    BOOL ReadSection(const char* section, const char* key, CString& value) const;
    BOOL ReadUInt(const char* section, const char* key, UINT& value) const;
    BOOL ReadInt(const char* section, const char* key, int& value) const;
    BOOL ReadDouble(const char* section, const char* key, double& value) const;
    // "year month day hour minute second".
    BOOL ReadDate(const char* section, const char* key, COleDateTime& value) const;

    // Readers over the sections "El_i_j" and "El_n" of a tiled model; a
    // missing key gives the empty text, 0 or 0.0.
    BOOL ReadElementString(int i, int j, const char* key, CString& value) const;
    BOOL ReadElementInt(int i, int j, const char* key, int& value) const;
    BOOL ReadElementDouble(int i, int j, const char* key, double& value) const;
    BOOL ReadElementString(int n, const char* key, CString& value) const;
    BOOL ReadElementInt(int n, const char* key, int& value) const;
    BOOL ReadElementDouble(int n, const char* key, double& value) const;

    // The key map of a section (name matched upper-cased), or null.
    const CMemoryIniKeyMap* GetSection(const char* name) const;
    int GetSectionCount() const { return static_cast<int>(m_index.size()); }

    // --- tiled-TIN description -------------------------------------------
    // Reads the compact form (header, element count, element records) from a
    // buffer; the loading thread is throttled between records (may be null).
    // FALSE when the count is not positive or the buffer is too short for it.
    BOOL ReadTinInfo(CThread* thread, const CByteArray& buffer);
    // The same from a file.
    BOOL LoadTinInfo(const char* path);
    // Writes the compact form of the parsed text: section "ALL" and the
    // sections "EL_i_j" with i and j from 0 to 49. The file is replaced whole.
    BOOL WriteTinInfo(const char* path) const;

    static uint32_t TinInfoKey(unsigned i, unsigned j) { return i + 10000u * j; }
    BOOL IsTinInfo() const { return m_tinInfo; }
    const CTinInfoHeader& GetTinInfoHeader() const { return m_tinHeader; }
    const CArray<CTinInfoElement>& GetTinInfoElements() const { return m_tinElements; }
    // The element stored under the key, or null.
    const CTinInfoElement* LookupTinInfoElement(uint32_t key) const;
    // The element stored under the key, or the empty element (I and J 255,
    // counts 0) that stands for an element without mesh.
    const CTinInfoElement& GetTinInfoElement(uint32_t key) const;
    const CTinInfoElement& GetEmptyTinInfoElement() const { return m_emptyElement; }

private:
    const std::string* Find(std::string_view section, std::string_view key) const;
    void BuildTinIndex(CThread* thread);

    // Section name -> its keys, each key map held in the index's own entry
    // (one memory access less per look-up than a map pointed at).
    std::unordered_map<std::string, CMemoryIniKeyMap, IniNameHash, std::equal_to<>> m_index;
    // The section of the last look-up (a reader serves one thread at a time).
    mutable const CMemoryIniKeyMap* m_lastSection = nullptr;
    mutable std::string m_lastSectionName;

    BOOL m_tinInfo = FALSE;
    CTinInfoHeader m_tinHeader;
    CArray<CTinInfoElement> m_tinElements;
    TinElementIndex m_tinIndex;  // key -> position in m_tinElements
    CTinInfoElement m_emptyElement;
};
