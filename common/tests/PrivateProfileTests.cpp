// Keyed settings in ini files, and the protection of saved passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

namespace {

// Runs write in a child process that cannot read a file of mode 000: the
// child drops to the unprivileged user "nobody" when the tests run as root
// (root reads any file), and runs as it is otherwise. Its exit status.
template <class F>
int AsUserWhoCannotRead(F&& write)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(write() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder that the child above may write into.
fs::path OpenFolder(const std::string& name)
{
    fs::path dir = fs::temp_directory_path() / ("profile_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    return dir;
}

std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(PrivateProfile, FilesThatCannotBeReadAreNotRewritten)
{
    const std::string text = "[Main]\r\nOld=1\r\nKeep=2\r\n[Other]\r\nThird=3\r\n";
    const fs::path dir = OpenFolder("unreadable");

    // No permission to read it.
    const fs::path locked = dir / "locked.ini";
    Put(locked, text);
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(AsUserWhoCannotRead([&] { return ProfileWriteString(locked.c_str(), "Main", "New", "x"); }), 0);
    EXPECT_EQ(AsUserWhoCannotRead([&] {
                  return vortana::ProfileWriteStrings(locked.c_str(), "Main", {{"New", "x"}, {"Old", "y"}});
              }),
              0);
    EXPECT_EQ(AsUserWhoCannotRead([&] { return vortana::ProfileDeleteKey(locked.c_str(), "Main", "Old"); }), 0);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Get(locked), text);

    // A link that leads nowhere but to itself, and a folder where the file
    // should be: neither can be read, by root either.
    const fs::path loop = dir / "loop.ini";
    fs::create_symlink(loop.filename(), loop);
    const fs::path folder = dir / "folder.ini";
    fs::create_directories(folder);
    for (const fs::path& p : {loop, folder}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(ProfileWriteString(p.c_str(), "Main", "New", "x"));
        EXPECT_FALSE(vortana::ProfileDeleteKey(p.c_str(), "Main", "Old"));
        EXPECT_EQ(ProfileReadString(p.c_str(), "Main", "Old", "dflt"), "dflt");
    }
    EXPECT_TRUE(fs::is_symlink(loop));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"folder.ini", "locked.ini", "loop.ini"}));

    // A missing file is still made, and deleting from it changes nothing.
    const fs::path fresh = dir / "fresh.ini";
    EXPECT_TRUE(vortana::ProfileDeleteKey(fresh.c_str(), "Main", "Old"));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(ProfileWriteString(fresh.c_str(), "Main", "New", "x"));
    EXPECT_EQ(Get(fresh), "[Main]\r\nNew=x\r\n");
    fs::remove_all(dir);
}
