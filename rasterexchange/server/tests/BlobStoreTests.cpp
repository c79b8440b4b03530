// Blob rows: adding, touching and reading them, finding moved files, the
// checksum helpers and the verification of a theme's files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "BlobRecord.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "ServerTestSupport.h"

namespace fs = std::filesystem;
using namespace plxtest;

namespace {

void writeFile(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes can be read back
    // straight away.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A reference value from zlib, independent of the server's own checksum code.
uint32_t zlibCrc(const std::string& s)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A progress view that records what the dialog showed and can press
// "Annulla" once the position reaches a given step.
struct RecordingView : IProgressView {
    RecordingView(ProgressDialogState& s, std::vector<std::string>& log, long cancelAt)
        : state(s), seen(log), cancelAt(cancelAt) {}
    void Refresh() override
    {
        // One entry per refresh in the form low..high@position, such as "0..3@1"; the verification
        // test compares the first four characters, which hold the range.
        seen.push_back(std::to_string(state.low) + ".." + std::to_string(state.high) + "@" +
                       std::to_string(state.position));
    }
    void ProcessMessages() override
    {
        // A negative cancelAt never cancels. The view only sets the flag; the running operation
        // has to notice it.
        if (cancelAt >= 0 && state.position >= cancelAt) state.cancelled = true;
    }
    ProgressDialogState& state;
    std::vector<std::string>& seen;
    long cancelAt;
};

class BlobStoreTest : public ServerTest {
protected:
    void TearDown() override
    {
        // The hook installed by the verification test captures that test's local variables, which
        // are gone by now, so it is removed before the base class tears down.
        plx::SetMessageBoxHook(nullptr);
        ServerTest::TearDown();
    }
};

}  // namespace

TEST_F(BlobStoreTest, Checksums)
{
    EXPECT_EQ(CRC32Update(0, "abc", 3), 0x352441C2u);
    EXPECT_EQ(CRC32Update(0, "", 0), 0u);
    // A null buffer gives 0 whatever the running value and length, so the checksum accumulated so
    // far is lost.
    EXPECT_EQ(CRC32Update(0x1234, nullptr, 5), 0u);
    // The result of one call seeds the next: "ab" followed by "c" equals "abc" in one go.
    EXPECT_EQ(CRC32Update(CRC32Update(0, "ab", 2), "c", 1), 0x352441C2u);
    EXPECT_EQ(CRC32Update(0, "123456789", 9), 0xCBF43926u);  // the CRC-32 check value

    const fs::path dir = vortana::DataFolder() / "blobcrc";
    std::string big(200000, '\0');
    // The low byte of i * 131 repeats every 256 bytes; the XOR with i >> 7 changes it from block
    // to block, so a chunk skipped or read twice would show in the checksum.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 7));
    writeFile(dir / "big.bin", big);
    writeFile(dir / "empty.bin", "");
    EXPECT_EQ(FileCRC((dir / "big.bin").c_str()), zlibCrc(big));
    // Empty, missing and null files all answer 0, so a caller cannot tell them apart by the
    // checksum alone.
    EXPECT_EQ(FileCRC((dir / "empty.bin").c_str()), 0u);
    EXPECT_EQ(FileCRC((dir / "missing.bin").c_str()), 0u);
    EXPECT_EQ(FileCRC(nullptr), 0u);
}

TEST_F(BlobStoreTest, AddTouchAndSetChecksum)
{
    const std::string path = MakeConfigDb("blobrows.mdb");
    const long index = plx::OpenConnection(path.c_str());
    CPellixDatabase* db = plx::ConnectionAt(index);
    ASSERT_NE(db, nullptr);
    // The highest 32-bit checksum shows that the value is stored unsigned: it must come back as
    // 4294967295 and not as -1.
    ASSERT_TRUE(db->AddBlob(4, 1, 12, "d/4_1_12.png", 1.5, 2.5, 3.5, 4.5, 0xFFFFFFFFu));
    EXPECT_EQ(QueryText(path, "SELECT IDTema, IDLayer, IDBlob, Locazione, Xmin, Ymin, Xmax, Ymax, CAST(CRC AS INTEGER), "
                              "CRCcorrente, Legenda, NumeroAccessi, DataCreazione = DataModifica, "
                              "DataModifica = DataUltimoAccesso FROM Blob"),
              "4|1|12|d/4_1_12.png|1.5|2.5|3.5|4.5|4294967295|0.0|0|0|1|1\n");
    const std::string created = QueryText(path, "SELECT DataModifica FROM Blob");

    EXPECT_TRUE(db->SetBlobCRC(4, 1, 12, 0x352441C2u));
    EXPECT_EQ(QueryText(path, "SELECT CAST(CRC AS INTEGER) FROM Blob"), "891568578\n");
    // The same id plus one, and below it another layer: an update that matches no row answers
    // false, so theme, layer and blob number must all agree.
    EXPECT_FALSE(db->SetBlobCRC(4, 1, 13, 1));
    EXPECT_FALSE(db->TouchBlob(4, 2, 12));
    // A known old value makes the touch visible. Compared with the time of insertion, a touch
    // within the same clock tick could look like no change.
    Exec(path, "UPDATE Blob SET DataModifica = 1.0");
    EXPECT_TRUE(db->TouchBlob(4, 1, 12));
    EXPECT_NE(QueryText(path, "SELECT DataModifica FROM Blob"), "1.0\n");

    CBlobRecord r;
    EXPECT_EQ(r.IDTema, -1);
    EXPECT_EQ(r.IDBlob, -1);
    ASSERT_TRUE(db->ReadBlob(4, 1, 12, r, false, nullptr, nullptr, nullptr));
    EXPECT_EQ(r.IDLayer, 1);
    EXPECT_DOUBLE_EQ(r.Ymax, 4.5);
    // The record carries the checksum as a double, which holds each 32-bit value exactly.
    EXPECT_DOUBLE_EQ(r.CRC, 891568578.0);
    EXPECT_FALSE(db->ReadBlob(4, 1, 99, r, false, nullptr, nullptr, nullptr));
    EXPECT_TRUE(db->DeleteBlob(4, 1, 12));
    EXPECT_EQ(QueryText(path, "SELECT COUNT(*) FROM Blob"), "0\n");
    (void)created;
}

TEST_F(BlobStoreTest, ReadBlobsKeepsTableOrder)
{
    const std::string path = MakeConfigDb("bloblist.mdb");
    const long index = plx::OpenConnection(path.c_str());
    CPellixDatabase* db = plx::ConnectionAt(index);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->AddBlob(1, 0, 3, "a3", 0, 0, 1, 1, 33));
    ASSERT_TRUE(db->AddBlob(1, 1, 7, "other layer", 0, 0, 1, 1, 0));
    ASSERT_TRUE(db->AddBlob(1, 0, 7, "a7", 0, 0, 1, 1, 77));
    // The id array is both input and output. Asked for 7, 3, 5, the reader puts the rows found
    // first in table order, 3 then 7, and rewrites the ids to match the records; 5 has no row, so
    // it moves to the end and its record keeps IDBlob -1. The call still answers true.
    long ids[] = {7, 3, 5};
    CBlobRecord records[3];
    ASSERT_TRUE(db->ReadBlobs(1, 0, 3, ids, records, false, nullptr, nullptr, nullptr));
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 7);
    EXPECT_EQ(ids[2], 5);
    EXPECT_EQ(std::string(records[0].Locazione), "a3");
    EXPECT_EQ(std::string(records[1].Locazione), "a7");
    EXPECT_EQ(records[2].IDBlob, -1);
    // A count of zero is refused, unlike a list in which some ids are missing.
    EXPECT_FALSE(db->ReadBlobs(1, 0, 0, ids, records, false, nullptr, nullptr, nullptr));
}

TEST_F(BlobStoreTest, MovedFilesAreFound)
{
    const fs::path root = vortana::DataFolder() / "blobmoved";
    // Old files must go before the database and the new files are made, since a left-over copy
    // could satisfy a search that ought to fail.
    fs::remove_all(root);
    const std::string path = MakeConfigDb("blobmoved/db/moved.mdb");
    writeFile(root / "first" / "blobdir0" / "1_0_1.png", "one");
    writeFile(root / "base" / "sub" / "blobdir0" / "1_0_2.png", "two");
    writeFile(root / "db" / "deep" / "er" / "1_0_3.png", "three");
    writeFile(root / "db" / "deep" / "1_0_4.png", "four");
    writeFile(root / "first" / "1_0_5.png", "five");
    const long index = plx::OpenConnection(path.c_str());
    CPellixDatabase* db = plx::ConnectionAt(index);
    ASSERT_NE(db, nullptr);
    // The five rows differ in how their path is written: a backslash, a slash, a folder that does
    // not exist, a drive letter and a leading separator.
    db->AddBlob(1, 0, 1, "blobdir0\\1_0_1.png", 0, 0, 0, 0, 0);
    db->AddBlob(1, 0, 2, "blobdir0/1_0_2.png", 0, 0, 0, 0, 0);
    db->AddBlob(1, 0, 3, "blobdir9\\1_0_3.png", 0, 0, 0, 0, 0);
    db->AddBlob(1, 0, 4, "Q:\\gone\\1_0_4.png", 0, 0, 0, 0, 0);
    // A file of this name does lie in the first folder, so the row shows that the path is not
    // joined even where joining would succeed.
    db->AddBlob(1, 0, 5, "/1_0_5.png", 0, 0, 0, 0, 0);
    const std::string first = (root / "first").string(), base = (root / "base").string();
    struct Case {
        long id;
        bool search;
        std::string expected;  // "" = the stored path stays
    } cases[] = {
        {1, false, (root / "first" / "blobdir0" / "1_0_1.png").string()},
        {2, false, base + "/sub/blobdir0/1_0_2.png"},
        {3, false, ""},
        {3, true, (root / "db" / "deep" / "er" / "1_0_3.png").string()},
        {4, false, ""},  // a drive letter is never joined to the folders
        {4, true, (root / "db" / "deep" / "1_0_4.png").string()},
        {5, false, ""},  // a leading separator is a full path too
    };
    for (const Case& c : cases) {
        CBlobRecord r;
        // Row 2 is absent from the first folder and is found as base + "sub" + stored path. Row 3
        // names blobdir9, which exists nowhere, so only the search flag finds it, by file name,
        // two levels below the database folder.
        ASSERT_TRUE(db->ReadBlob(1, 0, c.id, r, c.search, first.c_str(), base.c_str(), "sub")) << c.id;
        const std::string stored = QueryText(path, "SELECT Locazione FROM Blob WHERE IDBlob = " + std::to_string(c.id));
        // QueryText ends each row with a newline, so one is added before comparing. Found files
        // are compared by identity, because the reader may spell separators differently.
        if (c.expected.empty())
            EXPECT_EQ(std::string(r.Locazione) + "\n", stored) << c.id;
        else
            EXPECT_TRUE(fs::equivalent(vortana::ResolvePath(r.Locazione.c_str()), c.expected)) << r.Locazione.c_str();
    }
    // Without the sub-folder the base folder is not tried.
    CBlobRecord r;
    db->ReadBlob(1, 0, 2, r, false, first.c_str(), base.c_str(), nullptr);
    EXPECT_EQ(std::string(r.Locazione), "blobdir0/1_0_2.png");
    // The list reader applies the same search; the table keeps its paths.
    long ids[] = {1, 2};
    CBlobRecord records[2];
    ASSERT_TRUE(db->ReadBlobs(1, 0, 2, ids, records, false, first.c_str(), base.c_str(), "sub"));
    EXPECT_TRUE(FileExists(records[0].Locazione));
    EXPECT_TRUE(FileExists(records[1].Locazione));
    // The stored backslash form is still there, so a found location is given only to the caller's
    // record.
    EXPECT_EQ(QueryText(path, "SELECT Locazione FROM Blob WHERE IDBlob = 1"), "blobdir0\\1_0_1.png\n");
}

TEST_F(BlobStoreTest, VerificationWritesCurrentChecksums)
{
    const fs::path root = vortana::DataFolder() / "blobverify";
    fs::remove_all(root);
    writeFile(root / "a.png", "alpha");
    writeFile(root / "b.jpg", "beta");
    const std::string path = MakeConfigDb("blobverify.mdb", {"INSERT INTO TemiRaster (IDTema, Nome) VALUES (5, 'full')",
                                                             "INSERT INTO TemiRaster (IDTema, Nome) VALUES (6, 'empty')"});
    const long index = plx::OpenConnection(path.c_str());
    CPellixDatabase* db = plx::ConnectionAt(index);
    ASSERT_NE(db, nullptr);
    db->AddBlob(5, 0, 0, (root / "a.png").c_str(), 0, 0, 0, 0, 0);
    db->AddBlob(5, 0, 1, (root / "gone.png").c_str(), 0, 0, 0, 0, 0);
    db->AddBlob(5, 0, 2, (root / "b.jpg").c_str(), 0, 0, 0, 0, 0);
    // 17 marks a row as not yet visited. Afterwards a real checksum means the file was read, 0
    // that it was missing, and 17 that the run never reached the row.
    Exec(path, "UPDATE Blob SET CRCcorrente = 17");
    std::vector<std::string> seen;
    long cancelAt = -1;
    // The lambda captures cancelAt by reference, but each view copies it when made: the later
    // change to 1 therefore affects the next dialog without a new factory.
    SetProgressViewFactory([&](ProgressDialogState& s) { return std::make_unique<RecordingView>(s, seen, cancelAt); });
    std::vector<std::string> boxes;
    // Handing back the proposed answer lets the run continue without a user, while the text is
    // kept for checking.
    plx::SetMessageBoxHook([&](const char* text, const char*, unsigned, int answer) {
        boxes.push_back(text);
        return answer;
    });

    // The missing gone.png gets 0 and does not stop the run or turn the result into a failure.
    EXPECT_EQ(PLXsvr2_CalculateCRC(index, "full"), 1);
    EXPECT_EQ(QueryText(path, "SELECT CAST(CRCcorrente AS INTEGER) FROM Blob ORDER BY IDBlob"),
              std::to_string(zlibCrc("alpha")) + "\n0\n" + std::to_string(zlibCrc("beta")) + "\n");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().substr(0, 4), "0..3");
    EXPECT_TRUE(boxes.empty());

    seen.clear();
    // A theme without blobs still counts as success, with a progress range of 0..0. An unknown
    // theme name or connection, tested further on, answers 0.
    EXPECT_EQ(PLXsvr2_CalculateCRC(index, "empty"), 1);
    for (const std::string& s : seen) EXPECT_EQ(s.substr(0, 4), "0..0");
    EXPECT_EQ(CurrentProgressDialog(), nullptr);

    EXPECT_EQ(PLXsvr2_CalculateCRC(index, "nothing"), 0);
    EXPECT_EQ(PLXsvr2_CalculateCRC(42, "full"), 0);

    // The marker is put back first, otherwise the checksums of the complete run would hide which
    // rows the cancelled one wrote.
    Exec(path, "UPDATE Blob SET CRCcorrente = 17");
    cancelAt = 1;
    // With cancelAt 1 the report at position 0 passes and the one at position 1 cancels. The
    // answer is 0 and one message is shown, but rows already written keep their new values;
    // nothing is rolled back.
    EXPECT_EQ(PLXsvr2_CalculateCRC(index, "full"), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Attenzione!\n\nOperazione di calcolo del CRC annullata dall'utente...\n");
    EXPECT_EQ(CurrentProgressDialog(), nullptr);
    // The cancel is seen at the second row's report: that row was written,
    // the third not.
    EXPECT_EQ(QueryText(path, "SELECT CAST(CRCcorrente AS INTEGER) FROM Blob ORDER BY IDBlob"),
              std::to_string(zlibCrc("alpha")) + "\n0\n17\n");
}
