/*
 * Checks the zip writer and the extraction calls against two outside judges: the unzip command,
 * and archives built directly with libzip. Each test works in a temp folder of its own, which the
 * fixture empties before the test and removes after it. Messages and progress values arrive
 * through plain function pointers, so they are gathered in global lists that the fixture clears
 * first. The message hook and the limits belong to the whole process; a test that changes them
 * relies on the fixture to put them back.
 */
#include <algorithm>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include "RunCommand.h"

#include <zip.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "QzzipArchive.h"

namespace fs = std::filesystem;

namespace {

using vortana::test::RunCommand;

struct Message {
    std::string text;
    unsigned style;
};
std::vector<Message> g_messages;

// Takes the place of the host's message box: the failure is recorded and the test runs on without
// a window. The 1 is the button pressed.
int RecordMessage(const char* text, unsigned style)
{
    g_messages.push_back({text, style});
    return 1;
}

std::vector<double> g_progress;
void RecordProgress(double value) { g_progress.push_back(value); }

class Qzzip : public ::testing::Test {
protected:
    // The hook and the limits are set here as well as in TearDown, so a test starts from the same
    // state whatever ran before it.
    void SetUp() override
    {
        g_messages.clear();
        g_progress.clear();
        Qzzip_SetMessageBoxHook(RecordMessage);
        Qzzip_SetLimits(QzzipLimits{});
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / (std::string("qzzip_") + info->name());
        // Leftovers of an aborted run would upset the checks that a file does or does not exist.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        Qzzip_SetMessageBoxHook(nullptr);
        Qzzip_SetLimits(QzzipLimits{});
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
};

CByteArray Bytes(const std::string& s)
{
    CByteArray a;
    a.vec().assign(s.begin(), s.end());
    return a;
}

std::string Text(const CByteArray& a) { return std::string(a.vec().begin(), a.vec().end()); }

CByteArray ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    CByteArray a;
    a.vec().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return a;
}


// An archive made with libzip itself, for names and attributes our writer
// never produces.
struct RawEntry {
    std::string name;
    std::string data;
    bool symlink = false;
    bool store = false;
};

// Writes the archive to path, replacing one already there, and gives back its bytes. The caller
// can then use both: the file for unzip or the path overloads, the bytes for the in-memory ones.
CByteArray MakeRawArchive(const fs::path& path, const std::vector<RawEntry>& entries)
{
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(za, nullptr);
    for (const RawEntry& e : entries) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only when the
        // archive is closed, so entries must stay alive and unchanged until zip_close.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        const zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(i, 0) << e.name;
        if (e.store) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        // The Unix mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777 is
        // 0xA1FF, stored as 0xA1FF0000.
        if (e.symlink)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    // The file is written at this point, so it can be read back only after the close.
    EXPECT_EQ(zip_close(za), 0);
    return ReadFile(path);
}

// Folders are not counted, so a refused extraction may leave empty ones behind. The directory must
// exist, since the iterator throws otherwise; callers ask fs::exists first.
size_t CountFiles(const fs::path& dir)
{
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) ++n;
    return n;
}

}  // namespace

TEST_F(Qzzip, WrittenArchiveReadsBackWithUnzipAndOurExtraction)
{
    const fs::path path = m_dir / "out.zip";
    CQzzipArchive archive;
    ASSERT_TRUE(archive.NewArchive(path.c_str()));
    CByteArray a = Bytes("first entry");
    CByteArray b = Bytes(std::string(100000, 'x') + "tail");
    CByteArray empty;
    ASSERT_TRUE(archive.AddFileEx(a, "plain.txt"));
    // With a folder only the file name of the given name is kept.
    ASSERT_TRUE(archive.AddFileEx(b, "C:\\somewhere\\deep\\big.bin", "Bin"));
    // An entry without bytes must still take its place in the directory; it is read back below as
    // index 2.
    ASSERT_TRUE(archive.AddFileEx(empty, "empty.dat", "Bin"));
    ASSERT_TRUE(archive.Close());
    EXPECT_TRUE(g_messages.empty());

    const std::string listing = RunCommand("unzip -Z1 " + path.string());
    // The listing is in directory order, which also fixes the indexes used below: 0 plain.txt, 1
    // Bin/big.bin, 2 Bin/empty.dat.
    EXPECT_EQ(listing, "plain.txt\nBin/big.bin\nBin/empty.dat\n");
    EXPECT_EQ(RunCommand("unzip -p " + path.string() + " Bin/big.bin"), Text(b));
    // A find result of 0 means the output starts with "No errors".
    EXPECT_EQ(RunCommand("unzip -tq " + path.string()).find("No errors"), 0u);

    CByteArray out;
    ASSERT_TRUE(CQzzipArchive::ExtractFile(path.c_str(), 1, out));
    EXPECT_EQ(Text(out), Text(b));
    CByteArray zip = ReadFile(path);
    ASSERT_TRUE(CQzzipArchive::ExtractFile(zip, 0, out));
    EXPECT_EQ(Text(out), "first entry");
    ASSERT_TRUE(CQzzipArchive::ExtractFile(zip, 2, out));
    EXPECT_EQ(out.GetSize(), 0);

    const fs::path folder = m_dir / "x";
    ASSERT_TRUE(CQzzipArchive::ExtractAll(zip, folder.c_str()));
    EXPECT_EQ(Text(ReadFile(folder / "Bin" / "big.bin")), Text(b));
    EXPECT_EQ(Text(ReadFile(folder / "plain.txt")), "first entry");
}

TEST_F(Qzzip, InMemoryExtractAllGivesEntriesAndNamesInIndexOrder)
{
    std::vector<RawEntry> entries;
    std::mt19937 rng(7);
    for (int i = 0; i < 12; ++i) {
        std::string data(static_cast<size_t>(rng() % 5000), '\0');
        for (char& c : data) c = static_cast<char>(rng());
        // The numbers in the names run backwards, from e11 to e0, so an extraction that sorted by
        // name instead of keeping index order would fail the comparison below.
        entries.push_back({"dir" + std::to_string(i % 3) + "/e" + std::to_string(11 - i) + ".bin", data});
    }
    const fs::path path = m_dir / "mem.zip";
    CByteArray zip = MakeRawArchive(path, entries);

    CStringArray names;
    CArray<CByteArray> out;
    ASSERT_TRUE(CQzzipArchive::ExtractAll(zip, names, out, nullptr, RecordProgress));
    ASSERT_EQ(names.GetSize(), 12);
    ASSERT_EQ(out.GetSize(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(names[i].c_str(), entries[static_cast<size_t>(i)].name.c_str());
        EXPECT_EQ(Text(out[i]), RunCommand("unzip -p " + path.string() + " " + entries[static_cast<size_t>(i)].name));
    }
    CMap<CString, int> map;
    ASSERT_TRUE(CQzzipArchive::ExtractAll(zip, map, out));
    ASSERT_EQ(map.GetCount(), 12);
    int index = -1;
    // Entry 1 is named dir1/e10.bin: 1 % 3 is 1 and 11 - 1 is 10. The map must therefore answer 1
    // for it, which is also its slot in out.
    ASSERT_TRUE(map.Lookup(CString("dir1/e10.bin"), index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Text(out[index]), entries[1].data);
}

TEST_F(Qzzip, ProgressRunsFromZeroBelowHundred)
{
    CByteArray zip = MakeRawArchive(m_dir / "three.zip", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    ASSERT_TRUE(CQzzipArchive::ExtractAll(zip, (m_dir / "three").c_str(), nullptr, RecordProgress));
    // One call per entry, with the share done before that entry: 0, 100/3 and 200/3. The value 100
    // is not reported.
    ASSERT_EQ(g_progress.size(), 3u);
    EXPECT_DOUBLE_EQ(g_progress[0], 0.0);
    EXPECT_NEAR(g_progress[1], 33.33, 0.01);
    EXPECT_NEAR(g_progress[2], 66.67, 0.01);

    // No entry: TRUE and no progress.
    CQzzipArchive archive;
    const fs::path empty = m_dir / "empty.zip";
    ASSERT_TRUE(archive.NewArchive(empty.c_str()));
    ASSERT_TRUE(archive.Close());
    g_progress.clear();
    CByteArray emptyZip = ReadFile(empty);
    // Closing a libzip archive without entries can leave no file at all. ReadFile then gives an
    // empty array, which is not an archive, and this part is skipped.
    if (emptyZip.GetSize() > 0) {
        EXPECT_TRUE(CQzzipArchive::ExtractAll(emptyZip, (m_dir / "none").c_str(), nullptr, RecordProgress));
        EXPECT_TRUE(g_progress.empty());
    }
}

// With two entries the valid indexes are 0 and 1, so 2 is the first one out of range. The
// overloads for a path, for bytes and for a folder are each tried with it.
TEST_F(Qzzip, IndexAtEntryCountFailsWithoutTouchingTheOutput)
{
    CByteArray zip = MakeRawArchive(m_dir / "two.zip", {{"a", "1"}, {"b", "2"}});
    CByteArray out = Bytes("kept");
    EXPECT_FALSE(CQzzipArchive::ExtractFile(zip, 2, out));
    EXPECT_EQ(Text(out), "kept");
    EXPECT_FALSE(CQzzipArchive::ExtractFile((m_dir / "two.zip").c_str(), 2, out));
    EXPECT_EQ(Text(out), "kept");
    EXPECT_FALSE(CQzzipArchive::ExtractFile(zip, 2, (m_dir / "f").c_str()));
    EXPECT_FALSE(fs::exists(m_dir / "f" / "a"));
    EXPECT_TRUE(CQzzipArchive::ExtractFile(zip, 1, (m_dir / "f").c_str()));
    EXPECT_EQ(Text(ReadFile(m_dir / "f" / "b")), "2");
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Qzzip, PasswordProtectedEntries)
{
    const fs::path path = m_dir / "secret.zip";
    CQzzipArchive archive;
    ASSERT_TRUE(archive.NewArchive(path.c_str(), "parola"));
    CByteArray data = Bytes(std::string(3000, 'q') + "fine");
    ASSERT_TRUE(archive.AddFileEx(data, "s.txt"));
    ASSERT_TRUE(archive.Close());

    // unzip must decrypt the entry too, which shows that the encryption follows the common format
    // and does not merely agree with our own reader.
    EXPECT_EQ(RunCommand("unzip -P parola -p " + path.string() + " s.txt"), Text(data));
    CByteArray zip = ReadFile(path);
    CByteArray out;
    EXPECT_TRUE(CQzzipArchive::ExtractFile(zip, 0, out, "parola"));
    EXPECT_EQ(Text(out), Text(data));
    // Wrong or missing password: FALSE, silently.
    EXPECT_FALSE(CQzzipArchive::ExtractFile(zip, 0, out, "sbagliata"));
    // The traditional scheme checks a password with a single byte, which a wrong one passes about
    // once in 256 times. The answer must be FALSE either way, whether the header or the checksum
    // of the data gives it away.
    EXPECT_FALSE(CQzzipArchive::ExtractFile(zip, 0, out));
    EXPECT_FALSE(CQzzipArchive::ExtractAll(zip, (m_dir / "w").c_str(), "sbagliata"));
    // No partly decrypted file may stay behind under the entry's name.
    EXPECT_FALSE(fs::exists(m_dir / "w" / "s.txt"));
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Qzzip, InstanceFailuresShowTheirTextAndCloseTheArchive)
{
    {
        CQzzipArchive archive;
        CByteArray data = Bytes("x");
        // No archive has been opened yet, so both adding and closing must fail and show a message.
        EXPECT_FALSE(archive.AddFileEx(data, "a.txt"));
        EXPECT_FALSE(archive.Close());
        EXPECT_FALSE(archive.NewArchive(nullptr));
        // A folder where the archive should be.
        EXPECT_FALSE(archive.NewArchive(m_dir.c_str()));
    }
    std::vector<std::string> texts;
    for (const Message& m : g_messages) {
        texts.push_back(m.text);
        // The mask picks the icon bits of the message-box style, where 0x10 is the error icon. The
        // button bits are left out of the comparison.
        EXPECT_EQ(m.style & 0xF0u, 0x10u) << m.text;
    }
    const std::vector<std::string> expected = {
        "QzzipArchive::AddFileEx() : AddNewFileEx failed",
        "QzzipArchive::Close() : Close failed",
        "QzzipArchive::NewArchive() : Create new failed",
        "QzzipArchive::NewArchive() : Create new failed",
    };
    // Compares number and order as well as text: four failing calls, four messages.
    EXPECT_EQ(texts, expected);

    // The archive's folder vanishes before the directory is written.
    g_messages.clear();
    const fs::path gone = m_dir / "gone";
    fs::create_directories(gone);
    CQzzipArchive archive;
    ASSERT_TRUE(archive.NewArchive((gone / "a.zip").c_str()));
    CByteArray data = Bytes("x");
    ASSERT_TRUE(archive.AddFileEx(data, "a.txt"));
    // The entry was accepted without an error, so the loss of the folder shows only when Close
    // writes the file.
    fs::remove_all(gone);
    EXPECT_FALSE(archive.Close());
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, "QzzipArchive::Close() : Close failed");
    // Closed after a failure: a second close fails again, nothing is written.
    EXPECT_FALSE(archive.Close());
}

TEST_F(Qzzip, ArchivesOverALimitAreRefusedWhole)
{
    // Mostly blank: compresses about thirty to one.
    std::string zeros(4u << 20, '\0');
    std::mt19937 rng(11);
    // One random byte in every 32 keeps the ratio well under the default limit of 1000 but above
    // the 5 set below. At 4 MB the entry is also larger than the default minRatioCheckedSize of 1
    // MB, below which no ratio is checked.
    for (size_t i = 0; i < zeros.size(); i += 32) zeros[i] = static_cast<char>(rng());
    struct Case {
        const char* what;
        QzzipLimits limits;
        std::vector<RawEntry> entries;
    };
    QzzipLimits fewEntries;
    fewEntries.maxEntries = 2;
    QzzipLimits smallTotal;
    // Each entry has 600 bytes and would pass alone; together they make 1200, over the limit of
    // 1000.
    smallTotal.maxTotalUncompressed = 1000;
    QzzipLimits lowRatio;
    lowRatio.maxCompressionRatio = 5;
    std::vector<Case> cases = {
        {"entries", fewEntries, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"total size", smallTotal, {{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}}},
        {"ratio", lowRatio, {{"a", "1"}, {"zeros", zeros}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CByteArray zip = MakeRawArchive(m_dir / "cap.zip", c.entries);
        // Within the default limits everything extracts.
        Qzzip_SetLimits(QzzipLimits{});
        CArray<CByteArray> out;
        CStringArray names;
        EXPECT_TRUE(CQzzipArchive::ExtractAll(zip, names, out));

        // The same bytes were just extracted under the default limits, so a refusal from here on
        // is due to the narrowed limit alone.
        Qzzip_SetLimits(c.limits);
        const fs::path folder = m_dir / "capped";
        fs::remove_all(folder);
        EXPECT_FALSE(CQzzipArchive::ExtractAll(zip, folder.c_str()));
        EXPECT_TRUE(!fs::exists(folder) || CountFiles(folder) == 0);
        EXPECT_FALSE(CQzzipArchive::ExtractAll(zip, names, out));
        CByteArray one;
        // Entry 0 is within the limits by itself in all three cases. It is refused because the
        // limits are applied to the whole archive, even when one entry is asked for.
        EXPECT_FALSE(CQzzipArchive::ExtractFile(zip, 0, one));
    }
    // Stored entries have a ratio of one whatever their size.
    QzzipLimits strict;
    strict.maxCompressionRatio = 1.5;
    Qzzip_SetLimits(strict);
    CByteArray stored = MakeRawArchive(m_dir / "stored.zip", {{"zeros", zeros, false, true}});
    CByteArray out;
    EXPECT_TRUE(CQzzipArchive::ExtractFile(stored, 0, out));
    EXPECT_EQ(out.GetSize(), static_cast<int>(zeros.size()));
}

TEST_F(Qzzip, NamesThatLeaveTheFolderAreRefusedAndNothingIsWritten)
{
    const std::vector<std::string> bad = {"../evil.txt", "/abs/evil.txt", "C:/evil.txt", "d:evil.txt",
                                          "sub/../../evil.txt", "..\\evil.txt", "sub\\..\\..\\evil.txt"};
    // The target lies two levels down, so a name that climbs one level out of it lands in inside,
    // where the checks below can see it.
    const fs::path folder = m_dir / "inside" / "target";
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        // The good entry comes first. If names were checked one at a time while writing, good.txt
        // would already be on disk when the bad name is met, and the file count below would not be
        // 0.
        CByteArray zip = MakeRawArchive(m_dir / "slip.zip", {{"good.txt", "ok"}, {name, "evil"}});
        EXPECT_FALSE(CQzzipArchive::ExtractAll(zip, folder.c_str()));
        EXPECT_FALSE(CQzzipArchive::ExtractFile(zip, 1, folder.c_str()));
        EXPECT_TRUE(!fs::exists(m_dir / "inside") || CountFiles(m_dir / "inside") == 0);
        EXPECT_FALSE(fs::exists(m_dir / "inside" / "evil.txt"));
        EXPECT_FALSE(fs::exists(m_dir / "evil.txt"));
        // In memory nothing touches the disk: the names come back as stored.
        CStringArray names;
        CArray<CByteArray> out;
        EXPECT_TRUE(CQzzipArchive::ExtractAll(zip, names, out));
    }
    // A symbolic link entry is never made, whatever it points to.
    CByteArray link = MakeRawArchive(m_dir / "link.zip", {{"link", "/etc", true}, {"link/passwd", "x"}});
    // The second entry would be written through the link if the link were made, so the archive as
    // a whole has to be refused.
    EXPECT_FALSE(CQzzipArchive::ExtractAll(link, folder.c_str()));
    EXPECT_FALSE(fs::is_symlink(folder / "link"));

    // Back-slashed names of Windows-made archives are folders below the target.
    CByteArray windows = MakeRawArchive(m_dir / "win.zip", {{"Bin\\X1Y2_3.bin", "tile"}, {"./top.txt", "t"}});
    // Both kinds of slash separate folders here, and the leading "./" adds none: top.txt ends up
    // directly in the target.
    ASSERT_TRUE(CQzzipArchive::ExtractAll(windows, folder.c_str()));
    EXPECT_EQ(Text(ReadFile(folder / "Bin" / "X1Y2_3.bin")), "tile");
    EXPECT_EQ(Text(ReadFile(folder / "top.txt")), "t");
}

TEST_F(Qzzip, DamagedArchivesFail)
{
    const fs::path path = m_dir / "good.zip";
    std::string payload;
    for (int i = 0; i < 20000; ++i) payload += std::to_string(i * 7919 % 10007);
    CByteArray zip = MakeRawArchive(path, {{"a.txt", payload}, {"b.txt", "short"}});
    CByteArray out;
    ASSERT_TRUE(CQzzipArchive::ExtractFile(zip, 0, out));

    CByteArray empty;
    EXPECT_FALSE(CQzzipArchive::ExtractFile(empty, 0, out));
    CByteArray garbage = Bytes(std::string(500, 'G'));
    EXPECT_FALSE(CQzzipArchive::ExtractFile(garbage, 0, out));
    EXPECT_FALSE(CQzzipArchive::ExtractFile((m_dir / "missing.zip").c_str(), 0, out));

    // Every cut of the archive fails cleanly or still reads the right bytes.
    const int size = static_cast<int>(zip.GetSize());
    // The cuts fall at different places: inside the first local header, at the end of its 30 fixed
    // bytes, further into the file, before the end record, and one byte short of the whole.
    for (int cut : {10, 30, 200, size / 2, size - 30, size - 1}) {
        SCOPED_TRACE(cut);
        CByteArray part;
        part.vec().assign(zip.vec().begin(), zip.vec().begin() + cut);
        CByteArray got;
        if (CQzzipArchive::ExtractFile(part, 0, got)) {
            EXPECT_EQ(Text(got), payload);
        }
    }
    // A flipped byte inside the compressed data fails its check.
    CByteArray flipped = zip;
    // The first local header takes 30 bytes and the name a.txt 5 more, so offset 60 lies past them
    // in the compressed data. The XOR with 0x55 changes the byte whatever it was.
    flipped[60] = static_cast<uint8_t>(flipped[60] ^ 0x55);
    CByteArray got;
    if (CQzzipArchive::ExtractFile(flipped, 0, got)) {
        EXPECT_EQ(Text(got), payload);
    }
    const fs::path folder = m_dir / "damaged";
    // The answer is not checked, only what is left on disk: if a.txt exists, it must hold the full
    // payload.
    CQzzipArchive::ExtractAll(flipped, folder.c_str());
    if (fs::exists(folder / "a.txt")) {
        EXPECT_EQ(Text(ReadFile(folder / "a.txt")), payload);
    }
}

// A directory whose entry claims more compressed bytes than the archive
// holds (and an uncompressed size under the total cap with an ordinary
// ratio) is damaged: refused before anything is allocated for it.
TEST_F(Qzzip, EntriesClaimingMoreCompressedBytesThanTheArchiveAreRefused)
{
    CByteArray zip = MakeRawArchive(m_dir / "claims.zip", {{"a.txt", "some text"}, {"b.txt", "more"}});
    CStringArray names;
    CArray<CByteArray> out;
    ASSERT_TRUE(CQzzipArchive::ExtractAll(zip, names, out));
    auto& bytes = zip.vec();
    const uint8_t signature[4] = {'P', 'K', 1, 2};
    // PK 1 2 opens a central directory header, and the first match belongs to a.txt. Its claims
    // are changed there, while the local header keeps the true sizes.
    auto at = std::search(bytes.begin(), bytes.end(), signature, signature + 4);
    ASSERT_NE(at, bytes.end());
    const size_t header = size_t(at - bytes.begin());
    // Writes the value low byte first, as zip headers store numbers: 0xFFFFFFF0 becomes F0 FF FF
    // FF.
    auto put32 = [&](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[header + offset + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(20, 0xFFFFFFF0u);  // compressed size
    // 0xF0000000 is 4026531840, under the default total limit of 4294967296, and the ratio to the
    // claimed compressed size is below 1. Neither limit catches the entry, so only the comparison
    // with the archive's real size can.
    put32(24, 0xF0000000u);  // uncompressed size: about 4 GB
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_FALSE(CQzzipArchive::ExtractAll(zip, names, out));
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the peak so far and never falls, so the difference shows new growth only. The
    // 100 MB allowed are far below the 4 GB claimed.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kilobytes: nothing was made for the claim";
    CByteArray one;
    EXPECT_FALSE(CQzzipArchive::ExtractFile(zip, 0, one));
}
