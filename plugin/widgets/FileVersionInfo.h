// Reader of a module's version record: the fixed file information, the table
// of translations and the named version strings of each translation.
//
// Our deliverables carry the record in the ELF section ".vortana_version"
// (written at build time by vortana_version_record() in cmake/); a file
// without that section has no version data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CString.h"

// Fixed file information: thirteen 32-bit words in this order.
struct FixedFileInfo {
    uint32_t dwSignature = 0;
    uint32_t dwStrucVersion = 0;
    uint32_t dwFileVersionMS = 0;
    uint32_t dwFileVersionLS = 0;
    uint32_t dwProductVersionMS = 0;
    uint32_t dwProductVersionLS = 0;
    uint32_t dwFileFlagsMask = 0;
    uint32_t dwFileFlags = 0;
    uint32_t dwFileOS = 0;
    uint32_t dwFileType = 0;
    uint32_t dwFileSubtype = 0;
    uint32_t dwFileDateMS = 0;
    uint32_t dwFileDateLS = 0;
};
static_assert(sizeof(FixedFileInfo) == 52);

// The version of a library as GetDllVersion reports it; cbSize must be 20.
struct DllVersionRecord {
    uint32_t cbSize = 0;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformID = 0;
};
static_assert(sizeof(DllVersionRecord) == 20);

namespace vortana {
struct ByteSource;
}

class CFileVersionInfo {
public:
    static constexpr uint32_t kSignature = 0xFEEF04BD;
    static constexpr int kStringCount = 13;

    CFileVersionInfo() = default;
    virtual ~CFileVersionInfo() = default;

    // The file of the module that holds the given address (a program or a
    // shared library loaded in this process), then ReadFile.
    bool Read(const void* addressInModule);
    bool ReadFile(const char* path);
    // The same for an ELF image held in memory.
    bool ReadImage(const void* data, size_t size);
    void Reset();

    bool IsValid() const { return m_valid; }
    const FixedFileInfo& GetFixedInfo() const { return m_fixed; }

    bool GetStringByName(const char* name, char* buffer, int length) const;
    bool GetStringByIndex(int index, char* buffer, int length) const;
    static const char* GetStringName(int index);
    CString GetString(int index) const;

    int GetTranslationCount() const { return static_cast<int>(m_translations.size()); }
    int FindTranslation(int language, int codePage) const;
    bool SelectTranslation(int language, int codePage);
    uint32_t GetTranslation(int index) const;
    bool SelectTranslationIndex(int index);
    int GetCurrentTranslationIndex() const { return m_current; }

    // Number of characters written (the name of the language, cut to the
    // buffer), 0 without a buffer, with a length of 0 or less, or for a
    // language outside the table.
    static int GetLanguageName(int language, char* buffer, int length);
    static bool GetCodePageName(int codePage, CString& name);

    // 0 on success, 1 otherwise (see the class comment of the record).
    static int GetDllVersion(const char* modulePath, DllVersionRecord* record);

private:
    bool ReadSource(const vortana::ByteSource& source);
    bool Parse();

    std::vector<unsigned char> m_data;
    FixedFileInfo m_fixed;
    std::vector<uint32_t> m_translations;
    int m_current = 0;
    bool m_valid = false;
    // "041004e4\productname" (lower case) -> value
    std::map<std::string, std::string> m_strings;
};

namespace vortana {

// Random access to the bytes of a file (or of a buffer in tests).
struct ByteSource {
    uint64_t size = 0;
    std::function<bool(uint64_t offset, void* dst, size_t count)> read;
};

// Finds a section by name in an ELF image of this machine's byte order.
// Every header field is checked against the size of the image; false when
// the image is not such an ELF file, when the section is missing, holds no
// file bytes, or lies (partly) outside the image.
bool FindElfSection(const ByteSource& source, const char* name, uint64_t& offset, uint64_t& size);

// The version record section's bytes from a file; false without one.
bool ReadVersionSection(const char* path, std::vector<unsigned char>& bytes);

// The file of the loaded module that holds the address ("/proc/self/exe"
// resolved for the program itself); empty when none does.
std::string ModuleFilePath(const void* address);

}  // namespace vortana
