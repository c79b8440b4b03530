/*
 * Tests how CFileVersionInfo finds a version record inside an ELF file and decodes its fixed
 * fields, strings and translations. Some tests read the built library and the running program; the
 * others build their input, with makeRecord producing the record's bytes and makeElf wrapping them
 * in a small 64-bit image. That image goes straight to ReadImage, or through writeFile to the
 * calls that take a path. The malformed cases start from the same good image and spoil one thing
 * each, so a refusal can be traced to that change.
 */
#include <gtest/gtest.h>

#include <gnu/libc-version.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <string>
#include <vector>

#include "FileVersionInfo.h"

namespace {

// ---- a small ELF image carrying a version record, built here ----

void put32(std::vector<unsigned char>& b, uint32_t v)
{
    // Lowest byte first, to agree with the ELFDATA2LSB mark in the image: 0x04E40410 is stored as
    // 10 04 E4 04.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Lays out the record as 8 bytes of magic, 13 fixed words from offset 8, the translation count at
// 60, two translations at 64 and 68, the string table size at 72 and the table itself at 76. The
// tests that overwrite the count or the size use these offsets directly, so a change here must be
// carried over to them. The strings argument fills only the Italian block; the English one is
// constant.
std::vector<unsigned char> makeRecord(uint32_t signature = CFileVersionInfo::kSignature, uint32_t fileType = 2,
                                      uint32_t fileOS = 0x40004,
                                      const std::vector<std::pair<std::string, std::string>>& strings = {
                                          {"ProductName", "Prodotto"}, {"FileVersion", "3.4.5.6"}})
{
    std::vector<unsigned char> r = {'V', 'T', 'V', 'E', 'R', 'S', '1', 0};
    // A version packs two 16-bit numbers into each word, so these words give 3.4 and 5.6, and
    // GetDllVersion is later expected to report major 3, minor 4, build 5.
    const uint32_t fixed[13] = {signature, 0x10000, (3u << 16) | 4, (5u << 16) | 6, 0, 0, 0x3F, 0, fileOS, fileType, 0, 0, 0};
    for (uint32_t w : fixed) put32(r, w);
    put32(r, 2);
    put32(r, 0x04E40410);  // Italian, 1252
    put32(r, 0x04B00409);  // English, Unicode
    // The block key is text with the language first and the code page second, the reverse of the
    // numeric form: translation 0x04E40410 belongs to key 041004E4.
    std::string table = std::string("041004E4") + '\0';
    for (const auto& [name, value] : strings) table += name + '\0' + value + '\0';
    // An empty name ends the block. The second block ends the same way, and one more zero then
    // ends the whole table.
    table += '\0';
    table += std::string("040904B0") + '\0' + "ProductName" + '\0' + "Product" + '\0' + '\0';
    table += '\0';
    // The size counts the closing zeros too. With the default strings the table is 51 + 30 + 1 =
    // 82 bytes and the record 76 + 82 = 158.
    put32(r, static_cast<uint32_t>(table.size()));
    r.insert(r.end(), table.begin(), table.end());
    return r;
}

struct Image {
    std::vector<unsigned char> bytes;
    // Offset of the section headers, kept apart from the ELF header so that sections() does not
    // depend on what e_shoff holds.
    size_t shoff = 0;
};

// Header, record, section names, then three section headers: none,
// the names and the record.
Image makeElf(const std::vector<unsigned char>& record, const char* sectionName = ".vortana_version")
{
    Image img;
    // Reserves room for the ELF header, which is written last because it needs the section table's
    // offset. The record therefore starts at offset 64.
    img.bytes.resize(sizeof(Elf64_Ehdr));
    const size_t recordAt = img.bytes.size();
    img.bytes.insert(img.bytes.end(), record.begin(), record.end());
    const size_t namesAt = img.bytes.size();
    std::string names = std::string("") + '\0' + ".shstrtab" + '\0' + sectionName + '\0';
    img.bytes.insert(img.bytes.end(), names.begin(), names.end());
    while (img.bytes.size() % 8) img.bytes.push_back(0);
    // The padding above brings this to a multiple of 8, the alignment that Elf64_Shdr needs when
    // sections() casts into the buffer.
    img.shoff = img.bytes.size();

    Elf64_Shdr sh[3];
    // Clearing also makes entry 0 the null section that ELF requires.
    std::memset(sh, 0, sizeof(sh));
    sh[1].sh_name = 1;
    sh[1].sh_type = SHT_STRTAB;
    sh[1].sh_offset = namesAt;
    sh[1].sh_size = names.size();
    // ".shstrtab" takes offsets 1 to 9 and its closing zero is at 10, so the record's section name
    // starts at 11.
    sh[2].sh_name = 11;
    sh[2].sh_type = SHT_PROGBITS;
    sh[2].sh_offset = recordAt;
    sh[2].sh_size = record.size();
    const auto* p = reinterpret_cast<const unsigned char*>(sh);
    img.bytes.insert(img.bytes.end(), p, p + sizeof(sh));

    Elf64_Ehdr eh;
    std::memset(&eh, 0, sizeof(eh));
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_shoff = img.shoff;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 3;
    eh.e_shstrndx = 1;
    std::memcpy(img.bytes.data(), &eh, sizeof(eh));
    return img;
}

// Both accessors point into the vector's storage, so a pointer from them is good only until bytes
// is resized.
Elf64_Ehdr* header(Image& img) { return reinterpret_cast<Elf64_Ehdr*>(img.bytes.data()); }
Elf64_Shdr* sections(Image& img) { return reinterpret_cast<Elf64_Shdr*>(img.bytes.data() + img.shoff); }

// Writes under the folder named by VORTANA3D_HOME and replaces a file of the same name. The stream
// is a temporary, closed at the end of its statement, so the file is complete when the path is
// returned.
std::string writeFile(const std::string& name, const std::vector<unsigned char>& bytes)
{
    const std::string path = std::string(std::getenv("VORTANA3D_HOME")) + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace

// ---- the built deliverables ----

TEST(VersionRecord, BuiltLibraryAndProgramCarryTheirRecords)
{
    CFileVersionInfo lib;
    ASSERT_TRUE(lib.ReadFile(WIDGETS_TEST_LIBRARY));
    EXPECT_EQ(lib.GetString(9), CString("Vortana 3D"));
    EXPECT_EQ(lib.GetString(7), CString("libQzconv.so"));
    EXPECT_EQ(lib.GetFixedInfo().dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(lib.GetFixedInfo().dwFileType, 2u);
    EXPECT_EQ(lib.GetFixedInfo().dwFileOS, 0x40004u);
    EXPECT_EQ(lib.GetTranslation(0), 0x04E40410u);
    // The language is the low half of the translation and the code page the high half: 0x0410 and
    // 0x04E4, which is 1252.
    EXPECT_EQ(lib.FindTranslation(0x0410, 1252), 0);

    // The program's own record, found from an address inside it.
    CFileVersionInfo self;
    // Static storage places the variable in the program's own mapped image; an ordinary local
    // would be on the stack, outside it.
    static const int anchor = 0;
    ASSERT_TRUE(self.Read(&anchor));
    EXPECT_EQ(self.GetString(9), CString("Vortana 3D"));
    EXPECT_EQ(self.GetString(2), CString("Prove dei widget"));
    EXPECT_EQ(self.GetFixedInfo().dwFileType, 1u);
    EXPECT_EQ(self.GetFixedInfo().dwFileVersionMS, lib.GetFixedInfo().dwFileVersionMS);
    EXPECT_EQ(self.GetString(3), self.GetString(10));  // file and product version
}

TEST(VersionRecord, SystemLibraryAndMissingFilesHaveNone)
{
    CFileVersionInfo info;
    // The C library, found through a function that no sanitizer replaces
    // (a clang sanitizer build answers strlen from inside the executable).
    const std::string libc = vortana::ModuleFilePath(reinterpret_cast<const void*>(&gnu_get_libc_version));
    ASSERT_FALSE(libc.empty());
    EXPECT_FALSE(info.ReadFile(libc.c_str()));
    EXPECT_FALSE(info.IsValid());
    // After a failed read the getters still answer, with empty values.
    EXPECT_EQ(info.GetString(9), CString(""));
    EXPECT_FALSE(info.ReadFile("/nonexistent/libnothing.so"));
    EXPECT_FALSE(info.ReadFile("/proc/self"));  // a folder
    EXPECT_FALSE(info.ReadFile(""));
}

TEST(VersionRecord, GetDllVersionChecksSizeTypeAndPlatform)
{
    DllVersionRecord rec;
    // A size other than 20 is refused with result 1, and the marker 77 shows that a refused call
    // leaves the field alone.
    rec.cbSize = 24;
    rec.dwMajorVersion = 77;
    EXPECT_EQ(CFileVersionInfo::GetDllVersion(WIDGETS_TEST_LIBRARY, &rec), 1);
    EXPECT_EQ(rec.dwMajorVersion, 77u);  // untouched
    EXPECT_EQ(CFileVersionInfo::GetDllVersion(WIDGETS_TEST_LIBRARY, nullptr), 1);

    rec = DllVersionRecord();
    rec.cbSize = 20;
    ASSERT_EQ(CFileVersionInfo::GetDllVersion(WIDGETS_TEST_LIBRARY, &rec), 0);
    CFileVersionInfo lib;
    ASSERT_TRUE(lib.ReadFile(WIDGETS_TEST_LIBRARY));
    EXPECT_EQ(rec.cbSize, 20u);
    EXPECT_EQ(rec.dwMajorVersion, lib.GetFixedInfo().dwFileVersionMS >> 16);
    EXPECT_EQ(rec.dwMinorVersion, lib.GetFixedInfo().dwFileVersionMS & 0xFFFF);
    EXPECT_EQ(rec.dwBuildNumber, lib.GetFixedInfo().dwFileVersionLS >> 16);
    EXPECT_EQ(rec.dwPlatformID, 1u);

    // A program is not a library.
    rec = DllVersionRecord();
    rec.cbSize = 20;
    // This path is the running test program, whose record has file type 1.
    EXPECT_EQ(CFileVersionInfo::GetDllVersion("/proc/self/exe", &rec), 1);

    // Types 2 and 7 are accepted, 1 and 3 refused. For accepted types the OS word decides the
    // platform: 0x40004 and 4 give 1, 0x40000 gives 2, and 0x10001 is refused.
    struct Case {
        uint32_t type, os, result, platform;
    } cases[] = {
        {2, 0x40004, 0, 1}, {7, 4, 0, 1}, {2, 0x40000, 0, 2}, {2, 0x10001, 1, 0}, {3, 0x40004, 1, 0}, {1, 0x40004, 1, 0},
    };
    for (const Case& c : cases) {
        const std::string path = writeFile("dll.so", makeElf(makeRecord(CFileVersionInfo::kSignature, c.type, c.os)).bytes);
        rec = DllVersionRecord();
        rec.cbSize = 20;
        EXPECT_EQ(static_cast<uint32_t>(CFileVersionInfo::GetDllVersion(path.c_str(), &rec)), c.result)
            << c.type << " " << c.os;
        EXPECT_EQ(rec.dwPlatformID, c.platform);
        if (c.result == 0) {
            EXPECT_EQ(rec.dwMajorVersion, 3u);
            EXPECT_EQ(rec.dwMinorVersion, 4u);
            EXPECT_EQ(rec.dwBuildNumber, 5u);
        }
    }
}

// ---- strings and translations ----

TEST(VersionRecord, StringsFollowTheCurrentTranslation)
{
    CFileVersionInfo info;
    const Image img = makeElf(makeRecord());
    ASSERT_TRUE(info.ReadImage(img.bytes.data(), img.bytes.size()));
    EXPECT_EQ(info.GetTranslationCount(), 2);
    // The first translation in the record is current right after reading, so index 9, ProductName,
    // gives the Italian text.
    EXPECT_EQ(info.GetString(9), CString("Prodotto"));
    EXPECT_TRUE(info.GetStringByName("productname", nullptr, 0));  // names match in any case
    EXPECT_FALSE(info.GetStringByName("Comments", nullptr, 0));

    // Five bytes hold four characters and the terminator. The fill of 'x' proves that the call
    // writes the terminator itself.
    char buf[5];
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_TRUE(info.GetStringByName("ProductName", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "Prod");  // cut to the buffer
    // A size of 0 fails when a buffer is given, while a null buffer with size 0, as above, only
    // asks whether the string exists.
    EXPECT_FALSE(info.GetStringByName("ProductName", buf, 0));
    EXPECT_FALSE(info.GetStringByName("", buf, sizeof(buf)));
    // String indexes run from 0 to 12.
    EXPECT_FALSE(info.GetStringByIndex(13, buf, sizeof(buf)));
    EXPECT_EQ(CFileVersionInfo::GetStringName(12), std::string("OLESelfRegister"));
    EXPECT_EQ(CFileVersionInfo::GetStringName(13), nullptr);

    EXPECT_TRUE(info.SelectTranslation(0x0410, 1252));  // already current
    EXPECT_FALSE(info.SelectTranslation(0x0407, 1252));
    EXPECT_TRUE(info.SelectTranslation(0x0409, 1200));
    EXPECT_EQ(info.GetString(9), CString("Product"));
    EXPECT_EQ(info.GetString(3), CString(""));  // not in this translation
    EXPECT_FALSE(info.SelectTranslationIndex(2));
    EXPECT_TRUE(info.SelectTranslationIndex(0));
    EXPECT_EQ(info.GetString(3), CString("3.4.5.6"));
    EXPECT_EQ(info.GetTranslation(5), 0u);

    // A wrong signature: no version data at all.
    const Image bad = makeElf(makeRecord(0xFEEF04BC));
    // The same object held good data a moment ago, so this also checks that a failed read clears
    // the earlier translations and strings.
    EXPECT_FALSE(info.ReadImage(bad.bytes.data(), bad.bytes.size()));
    EXPECT_EQ(info.GetTranslationCount(), 0);
    EXPECT_EQ(info.GetString(9), CString(""));
}

TEST(VersionRecord, CodePageAndLanguageNames)
{
    struct Case {
        int codePage;
        const char* name;
        bool known;
    } cases[] = {
        {0, "7-bit ASCII", true},   {1252, "Multilingual", true}, {1200, "Unicode", true},
        {950, "Taiwan (Big5)", true}, {1256, "Arabic", true},       {437, "Unknown", false},
        {-1, "Unknown", false},       {65001, "Unknown", false},
    };
    for (const Case& c : cases) {
        // The starting text shows that an unknown code page still overwrites the name with
        // "Unknown", although the call returns false.
        CString name("previous");
        EXPECT_EQ(CFileVersionInfo::GetCodePageName(c.codePage, name), c.known) << c.codePage;
        EXPECT_EQ(name, CString(c.name));
    }
    CString jis;
    EXPECT_TRUE(CFileVersionInfo::GetCodePageName(932, jis));
    EXPECT_EQ(jis, CString("Japan (Shift \xE2\x80\x93 JIS X-0208)"));

    char buf[64];
    EXPECT_GT(CFileVersionInfo::GetLanguageName(0x0410, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "Italian (Italy)");
    // The result counts characters without the terminator, so 8 bytes cut "Italian (Italy)" to 7
    // characters.
    EXPECT_EQ(CFileVersionInfo::GetLanguageName(0x0410, buf, 8), 7);
    EXPECT_STREQ(buf, "Italian");
    EXPECT_EQ(CFileVersionInfo::GetLanguageName(0x0410, nullptr, 10), 0);
    EXPECT_EQ(CFileVersionInfo::GetLanguageName(0x0410, buf, 0), 0);
    EXPECT_EQ(CFileVersionInfo::GetLanguageName(0x7777, buf, sizeof(buf)), 0);
}

// ---- hostile files ----

TEST(VersionRecord, HostileHeadersAreRefusedWithoutReadingOutside)
{
    struct Case {
        // Printed when a check fails, and also compared by text to recognise the control case, so
        // the two spellings must stay equal.
        const char* what;
        // Changes one good image in place. The wrapping cases use offsets whose 64-bit sum looks
        // harmless: three headers of 64 bytes at 2^64 - 9 would end at 183, and a 158-byte record
        // at 2^64 - 5 at 153. A bounds check that simply adds offset and size would accept both.
        // In the extended cases, ELF takes the section count and names index from sh_size and
        // sh_link of entry 0.
        void (*spoil)(Image&);
    } cases[] = {
        {"sound image (control)", [](Image&) {}},
        {"truncated header", [](Image& i) { i.bytes.resize(20); }},
        {"no magic", [](Image& i) { i.bytes[1] = 'X'; }},
        {"big-endian", [](Image& i) { i.bytes[EI_DATA] = ELFDATA2MSB; }},
        {"unknown class", [](Image& i) { i.bytes[EI_CLASS] = 7; }},
        {"section table past the end", [](Image& i) { header(i)->e_shoff = i.bytes.size() - 10; }},
        {"section table offset wraps", [](Image& i) { header(i)->e_shoff = ~0ull - 8; }},
        {"too many sections", [](Image& i) { header(i)->e_shnum = 0xFFF0; }},
        {"small entries", [](Image& i) { header(i)->e_shentsize = 8; }},
        {"names index outside", [](Image& i) { header(i)->e_shstrndx = 3; }},
        {"extended count huge", [](Image& i) { header(i)->e_shnum = 0; sections(i)[0].sh_size = ~0ull; }},
        {"extended names index outside", [](Image& i) { header(i)->e_shstrndx = SHN_XINDEX; sections(i)[0].sh_link = 99; }},
        {"names past the end", [](Image& i) { sections(i)[1].sh_offset = i.bytes.size() + 100; }},
        {"names size wraps", [](Image& i) { sections(i)[1].sh_size = ~0ull; }},
        {"name offset outside the names", [](Image& i) { sections(i)[2].sh_name = 0x7FFFFFFF; }},
        {"record past the end", [](Image& i) { sections(i)[2].sh_size = i.bytes.size(); }},
        {"record offset wraps", [](Image& i) { sections(i)[2].sh_offset = ~0ull - 4; }},
        {"record without bytes", [](Image& i) { sections(i)[2].sh_type = SHT_NOBITS; }},
        {"record too short", [](Image& i) { sections(i)[2].sh_size = 20; }},
        {"translation count huge", [](Image& i) { std::memset(i.bytes.data() + 64 + 60, 0xFF, 4); }},
        {"string table size huge", [](Image& i) { std::memset(i.bytes.data() + 64 + 72, 0xFF, 4); }},
        {"string table without its end", [](Image& i) {
             sections(i)[2].sh_size -= 2;  // drops the closing zeros
             uint32_t n;
             std::memcpy(&n, i.bytes.data() + 64 + 72, 4);
             // The stored size shrinks along with the section, 82 to 80, so the lengths still
             // agree and only the missing end marks can cause the refusal.
             n -= 2;
             std::memcpy(i.bytes.data() + 64 + 72, &n, 4);
         }},
    };
    for (const Case& c : cases) {
        Image img = makeElf(makeRecord());
        c.spoil(img);
        // Exactly the image's bytes on the heap: a read outside shows under
        // the sanitizers, and the file form reads through pread.
        std::vector<unsigned char> exact(img.bytes.begin(), img.bytes.end());
        CFileVersionInfo info;
        // The unspoiled image must be accepted; otherwise a reader that refuses everything would
        // pass all the other cases.
        const bool control = std::string(c.what) == "sound image (control)";
        EXPECT_EQ(info.ReadImage(exact.data(), exact.size()), control) << c.what;
        // The same bytes must give the same answer through a file as from memory.
        EXPECT_EQ(info.ReadFile(writeFile("hostile.so", exact).c_str()), control) << c.what;
        if (!control) {
            EXPECT_EQ(info.GetString(9), CString("")) << c.what;
        }
    }
}

TEST(VersionRecord, SectionOfAnotherNameIsNoRecord)
{
    // One name is a character short and the other has an extra one, so a comparison by prefix in
    // either direction would wrongly match.
    const Image img = makeElf(makeRecord(), ".vortana_versio");
    CFileVersionInfo info;
    EXPECT_FALSE(info.ReadImage(img.bytes.data(), img.bytes.size()));
    const Image longer = makeElf(makeRecord(), ".vortana_version2");
    EXPECT_FALSE(info.ReadImage(longer.bytes.data(), longer.bytes.size()));
}
