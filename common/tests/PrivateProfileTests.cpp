// Keyed settings in ini files, and the protection of saved passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DataProtection.h"
#include "Home.h"
#include "PrivateProfile.h"

namespace fs = std::filesystem;
using vortana::ProfileReadString;
using vortana::ProfileWriteString;

namespace {

fs::path TempIni(const std::string& name)
{
    fs::path dir = fs::temp_directory_path() / ("profile_" + name + "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / (name + ".ini");
}

void Put(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Get(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(PrivateProfile, ReadsByCaseInsensitiveSectionAndKey)
{
    fs::path ini = TempIni("read");
    Put(ini,
        "; a comment\r\n[First]\r\nKey=one\r\n\r\n[Second]\r\n  Key =  two  \r\nQuoted=\"a b\"\r\nSingle='c'\r\n"
        "Half=\"d\r\nEmpty=\r\n;Key=commented\r\nWide=caff\xe8\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"First", "Key", "one"},   {"FIRST", "key", "one"},    {"second", "KEY", "two"},
        {"Second", "Quoted", "a b"}, {"Second", "Single", "c"}, {"Second", "Half", "\"d"},
        {"Second", "Empty", ""},   {"Second", "Missing", "dflt"}, {"Third", "Key", "dflt"},
        {"Second", "Wide", "caff\xc3\xa8"},  // Windows-1252 text read as UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProfileReadString(ini.c_str(), c.section, c.key, "dflt").str(), c.expected)
            << c.section << "/" << c.key;
    EXPECT_EQ(ProfileReadString((ini.string() + ".none").c_str(), "First", "Key", "dflt").str(), "dflt");
    // The buffer leaves room for its terminator.
    EXPECT_EQ(ProfileReadString(ini.c_str(), "First", "Key", "", 3).str(), "on");
    EXPECT_EQ(ProfileReadString(ini.c_str(), "First", "Key", "", 1).str(), "");
}

TEST(PrivateProfile, WritesKeepEverythingElse)
{
    fs::path ini = TempIni("write");
    Put(ini, "; keep me\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    ASSERT_TRUE(ProfileWriteString(ini.c_str(), "a", "Y", "20"));     // replaced in place
    ASSERT_TRUE(ProfileWriteString(ini.c_str(), "A", "w", "new"));    // added at the end of its section
    ASSERT_TRUE(ProfileWriteString(ini.c_str(), "C", "k", "v"));      // new section at the end
    EXPECT_EQ(Get(ini), "; keep me\r\n[A]\r\nx=1\r\nY=20\r\nw=new\r\n\r\n[B]\r\nz=3\r\n\r\n[C]\r\nk=v\r\n");

    fs::path fresh = TempIni("fresh");
    fs::remove(fresh);
    ASSERT_TRUE(ProfileWriteString(fresh.c_str(), "S", "k", "v"));
    EXPECT_EQ(Get(fresh), "[S]\r\nk=v\r\n");
    EXPECT_FALSE(ProfileWriteString("/proc/no/such/folder/x.ini", "S", "k", "v"));
}

TEST(DataProtection, RoundTripAndRefusals)
{
    const char* texts[] = {"", "Secret", "pässwörd with blanks", "x"};
    for (const char* text : texts) {
        CString sealed, back;
        ASSERT_TRUE(vortana::ProtectText(text, &sealed)) << text;
        EXPECT_EQ(sealed.str().find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(std::string(sealed.c_str()).find(text[0] ? text : "\x01"), std::string::npos);
        ASSERT_TRUE(vortana::UnprotectText(sealed, &back)) << text;
        EXPECT_EQ(back.str(), text);
    }
    CString a, b;
    ASSERT_TRUE(vortana::ProtectText("same", &a));
    ASSERT_TRUE(vortana::ProtectText("same", &b));
    EXPECT_NE(a.str(), b.str());  // a fresh nonce each time

    std::string damaged = a.str();
    damaged[30] = damaged[30] == 'A' ? 'B' : 'A';
    const std::string refused[] = {"", "Secret", "ABC", damaged, "00" + a.str().substr(2), a.str() + "00"};
    for (const std::string& value : refused) {
        CString out("left over");
        EXPECT_FALSE(vortana::UnprotectText(CString(value), &out)) << value;
        EXPECT_TRUE(out.IsEmpty());
    }

    // The key is the user's alone; another user's key (here: a new one)
    // does not open what the old one sealed.
    fs::path key = vortana::ProfileFolder() / "protection.key";
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(key);
    CString out;
    EXPECT_FALSE(vortana::UnprotectText(a, &out));
    // A key file others may read is not used.
    ASSERT_TRUE(vortana::ProtectText("again", &a));
    chmod(key.c_str(), 0644);
    EXPECT_FALSE(vortana::UnprotectText(a, &out));
    CString refusedSeal;
    EXPECT_FALSE(vortana::ProtectText("again", &refusedSeal));
    EXPECT_TRUE(refusedSeal.IsEmpty());
    chmod(key.c_str(), 0600);
    EXPECT_TRUE(vortana::UnprotectText(a, &out));
    EXPECT_EQ(out.str(), "again");
}
