/*
 * Checks the combo box that remembers earlier entries, through each way its list comes and goes:
 * numbered profile keys, arrays, delimited text and a binary archive. Most tests fill a combo,
 * change the edit text or the maximum, save, and then read the profile or the bytes back. The
 * fixture points the process-wide profile at a file of its own before each test and resets it
 * afterwards. A combo has to load from a section before it saves, since the load tells it which
 * section and key prefix to use.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QLineEdit>

#include "AppProfile.h"
#include "Archive.h"
#include "HistoryArchive.h"
#include "HistoryCombo.h"
#include "QtTestApp.h"

namespace fs = std::filesystem;

namespace {

// Each test has a profile file of its own.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id make the path unique. A leftover file is removed, so each test
        // starts without stored entries.
        m_path = fs::temp_directory_path() / ("history_" + std::string(info->name()) + "_" + std::to_string(getpid()) + ".ini");
        fs::remove(m_path);
        AppSetProfilePath(m_path.string());
    }
    void TearDown() override
    {
        // The path is reset before the file is removed, so nothing that follows writes to this
        // test's profile.
        AppSetProfilePath("");
        fs::remove(m_path);
    }
    // Replaces the whole file. Binary mode keeps the \r\n line ends as given, and the stream is
    // closed before the call returns.
    void put(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }
    std::string get(const char* section, const std::string& key)
    {
        // The default marks a missing key, which an empty string could not tell from a key with an
        // empty value.
        return AppProfileGetString(section, key.c_str(), "<none>").str();
    }
    static std::vector<std::string> items(const CHistoryCombo& c)
    {
        std::vector<std::string> out;
        for (int i = 0; i < c.count(); ++i) out.push_back(c.itemText(i).toStdString());
        return out;
    }
    fs::path m_path;
};

using Items = std::vector<std::string>;

}  // namespace

TEST_F(HistoryTest, AddingTrimsMovesToTheTopAndDropsTheOlderCopyWithoutCase)
{
    CHistoryCombo c;
    c.LoadHistoryFromArray({"uno", "due", "tre", "ABC", "cinque"}, false);
    // The spaces go first, then "abc" matches "ABC" in position 3. The old copy is dropped and the
    // new spelling takes the top, so the count stays at five.
    EXPECT_EQ(c.AddString("  abc "), 0);
    EXPECT_EQ(items(c), (Items{"abc", "uno", "due", "tre", "cinque"}));
    EXPECT_EQ(c.currentIndex(), 0);
    EXPECT_EQ(c.CurrentText().str(), "abc");
}

TEST_F(HistoryTest, TheHundredAndFirstEntryPushesOutTheOldest)
{
    CHistoryCombo c;
    // Each entry goes in at the top, so after the loop "voce 99" is first and "voce 0" last.
    for (int i = 0; i < 100; ++i) c.AddString(CString("voce " + std::to_string(i)));
    ASSERT_EQ(c.count(), 100);
    c.AddString("nuova");
    EXPECT_EQ(c.count(), 100);
    EXPECT_EQ(c.itemText(0).toStdString(), "nuova");
    EXPECT_EQ(c.itemText(99).toStdString(), "voce 1");  // "voce 0" was at position 100
}

TEST_F(HistoryTest, AGapInTheKeysEndsTheList)
{
    put("[Vortana3DWMS]\r\nURL0=http://a\r\nURL2=http://c\r\n");
    CHistoryCombo c;
    // URL1 is missing, so reading stops after URL0 and never reaches URL2.
    c.LoadHistory("Vortana3DWMS", "URL");
    EXPECT_EQ(items(c), (Items{"http://a"}));
}

TEST_F(HistoryTest, CurrentTextKeysFollowThePrefix)
{
    put("[Vortana3DWMS]\r\nURL0=http://a\r\nURL1=http://b\r\nURL=http://b\r\n"
        "[Vuota]\r\n0=x\r\n1=y\r\nLast=scritto\r\n");
    CHistoryCombo c;
    EXPECT_EQ(c.LoadHistory("Vortana3DWMS", "URL").str(), "http://b");
    EXPECT_EQ(c.currentIndex(), 1);
    c.setEditText("http://nuovo");
    c.SaveHistory();
    EXPECT_EQ(get("Vortana3DWMS", "URL"), "http://nuovo");
    EXPECT_EQ(get("Vortana3DWMS", "URL0"), "http://nuovo");
    EXPECT_EQ(get("Vortana3DWMS", "URL2"), "http://b");

    CHistoryCombo e;
    // An empty prefix is valid: the items are then the bare numbers and the current text is kept
    // under "Last".
    EXPECT_EQ(e.LoadHistory("Vuota", "").str(), "scritto");
    EXPECT_EQ(items(e), (Items{"x", "y"}));
    EXPECT_EQ(e.CurrentText().str(), "scritto");  // not an item: into the edit field
    e.SaveHistory(false);
    EXPECT_EQ(get("Vuota", "Last"), "scritto");

    // An own key for the current text; without the flag the last value read comes back.
    CHistoryCombo k;
    k.LoadHistory("Vortana3DWMS", "URL", true, "Corrente");
    k.setEditText("z");
    // The current text is written under its key with the flag off as well.
    k.SaveHistory(false);
    EXPECT_EQ(get("Vortana3DWMS", "Corrente"), "z");
    CHistoryCombo n;
    EXPECT_EQ(n.LoadHistory("Vortana3DWMS", "URL", false).str(), "");
    // A null or empty section and a null prefix load nothing and answer with an empty text, unlike
    // the empty prefix above.
    EXPECT_EQ(n.LoadHistory(nullptr, "URL").str(), "");
    EXPECT_EQ(n.LoadHistory("", "URL").str(), "");
    EXPECT_EQ(n.LoadHistory("Vortana3DWMS", nullptr).str(), "");
}

TEST_F(HistoryTest, ALowerMaximumKeepsTheFirstItems)
{
    CHistoryCombo c;
    c.LoadHistoryFromArray({"a", "b", "c", "d", "e"}, true);
    c.SetMaxHistoryItems(3);
    EXPECT_EQ(items(c), (Items{"a", "b", "c"}));
}

TEST_F(HistoryTest, SavingAShorterListDeletesTheKeysBeyondIt)
{
    CHistoryCombo c;
    // The section is still empty; the load is there to tie the combo to section S and prefix URL.
    c.LoadHistory("S", "URL");
    // Replaces the items but keeps the section and prefix, so the next save writes URL0 to URL7.
    c.LoadHistoryFromArray({"1", "2", "3", "4", "5", "6", "7", "8"}, false);
    c.SaveHistory(false);
    EXPECT_EQ(get("S", "URL7"), "8");
    c.SetMaxHistoryItems(5);
    // Five items now go to URL0 to URL4. Without the deletion, the old URL5 to URL7 would return
    // with the next load.
    c.SaveHistory(false);
    EXPECT_EQ(get("S", "URL4"), "5");
    for (int i = 5; i <= 7; ++i) EXPECT_EQ(get("S", "URL" + std::to_string(i)), "<none>") << i;
}

TEST_F(HistoryTest, SavingWritesOneItemBeyondTheMaximum)
{
    // A list filled from a text is not capped; the save writes maximum + 1 items.
    CHistoryCombo c;
    c.LoadHistory("S", "K");
    c.SetMaxHistoryItems(3);
    c.LoadHistoryFromText("a\r\nb\r\nc\r\nd\r\ne");
    // Five items against a maximum of 3: K0 to K3 are written and "e" is left out.
    c.SaveHistory(false);
    EXPECT_EQ(get("S", "K3"), "d");
    EXPECT_EQ(get("S", "K4"), "<none>");
}

TEST_F(HistoryTest, ClearingDeletesTheProfileEntries)
{
    put("[S]\r\nK0=a\r\nK1=b\r\nK3=d\r\nK=a\r\n[T]\r\nK0=keep\r\n");
    CHistoryCombo c;
    c.LoadHistory("S", "K");
    // Deletion counts up from K0 and stops at the missing K2, as loading does. The key of the
    // current text goes too, and other sections are left alone.
    c.ClearHistory();
    EXPECT_EQ(c.count(), 0);
    EXPECT_EQ(get("S", "K0"), "<none>");
    EXPECT_EQ(get("S", "K1"), "<none>");
    EXPECT_EQ(get("S", "K3"), "d");  // beyond the first gap
    EXPECT_EQ(get("S", "K"), "<none>");
    EXPECT_EQ(get("T", "K0"), "keep");
}

TEST_F(HistoryTest, TextFormSplitsAtAnySeparatorAndJoinsWithTheWholeOne)
{
    CHistoryCombo c;
    // Each character of the last argument separates on its own, and empty pieces are dropped, so
    // the doubled line end adds no blank item.
    c.LoadHistoryFromText("uno\r\n\r\ndue;tre", "due", "\r\n;");
    EXPECT_EQ(items(c), (Items{"uno", "due", "tre"}));
    EXPECT_EQ(c.currentIndex(), 1);
    c.setEditText("quattro");
    CString joined;
    // The flag puts the edit text in front of the items first. The return value is the current
    // text, and the list itself comes back through the first argument.
    EXPECT_EQ(c.SaveHistoryToText(joined, true, ", ").str(), "quattro");
    EXPECT_EQ(joined.str(), "quattro, uno, due, tre");

    // A simple combo (no drop-down bit) clears the selection for an unknown text.
    CHistoryCombo s;
    s.SetComboStyle(CHistoryCombo::kStyleSimple);
    s.LoadHistoryFromText("a\nb", "zz");
    EXPECT_EQ(s.currentIndex(), -1);
}

TEST_F(HistoryTest, ArchiveRoundTripGivesTheGoldenBytes)
{
    CHistoryCombo c;
    c.LoadHistoryFromArray({"b", "a"}, false);
    c.setEditText("zz");
    vortana::ArchiveWriter w;
    c.Store(w);  // the current text is added first
    // A two-byte item count, low byte first, then each text behind its length byte, and last the
    // current text once more.
    const std::vector<uint8_t> golden = {0x03, 0x00, 0x02, 'z', 'z', 0x01, 'b', 0x01, 'a', 0x02, 'z', 'z'};
    EXPECT_EQ(w.Bytes(), golden);

    CHistoryCombo back;
    vortana::ArchiveReader r(w.Bytes());
    ASSERT_TRUE(back.Load(r));
    EXPECT_EQ(items(back), (Items{"zz", "b", "a"}));
    EXPECT_EQ(back.CurrentText().str(), "zz");
    EXPECT_EQ(back.currentIndex(), 0);

    // A current text that is no item goes into the edit field.
    const std::vector<uint8_t> other = {0x02, 0x00, 0x01, 'b', 0x01, 'a', 0x05, 'n', 'u', 'o', 'v', 'o'};
    CHistoryCombo free;
    vortana::ArchiveReader r2(other);
    ASSERT_TRUE(free.Load(r2));
    EXPECT_EQ(items(free), (Items{"b", "a"}));
    EXPECT_EQ(free.CurrentText().str(), "nuovo");
    vortana::ArchiveWriter again;
    // Storing adds "nuovo" to the two items, so the count becomes 3 and the text appears twice, as
    // an item and as the current text.
    free.Store(again);
    const std::vector<uint8_t> stored = {0x03, 0x00, 0x05, 'n', 'u', 'o', 'v', 'o', 0x01, 'b', 0x01, 'a',
                                         0x05, 'n', 'u', 'o', 'v', 'o'};
    EXPECT_EQ(again.Bytes(), stored);

    // An empty text is not added.
    CHistoryCombo empty;
    empty.LoadHistoryFromArray({"x"}, false);
    empty.setEditText("");
    vortana::ArchiveWriter e;
    empty.Store(e);
    // An empty current text is still written, as a zero length, so the reader finds it after the
    // items.
    EXPECT_EQ(e.Bytes(), (std::vector<uint8_t>{0x01, 0x00, 0x01, 'x', 0x00}));
}

TEST_F(HistoryTest, ATruncatedArchiveChangesNothing)
{
    // The data ends at a different place in each case: before the count, inside it, among the
    // items, and before the current text.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x05},
        {0x05, 0x00, 0x01, 'a'},                  // five items promised, one there
        {0x01, 0x00, 0x01, 'a'},                  // no current text
        {0x01, 0x00, 0xFF, 0x10, 0x00, 'a'},      // a text longer than the data
    };
    for (const auto& bytes : bad) {
        CHistoryCombo c;
        c.LoadHistoryFromArray({"resta"}, false);
        c.setEditText("testo");
        vortana::ArchiveReader r(bytes);
        // A failed load must leave both items and edit text as they were, so nothing may be taken
        // over until all of it has been read.
        EXPECT_FALSE(c.Load(r)) << bytes.size();
        EXPECT_EQ(items(c), (Items{"resta"}));
        EXPECT_EQ(c.CurrentText().str(), "testo");
    }
}

TEST(HistoryArchive, ReadsWhatItWritesAndCapsTheCount)
{
    // More than a two-byte count can hold. The writer has to leave out the surplus items as well
    // as cap the number, or the reader would take an item for the current text.
    std::vector<std::string> many(70000, "x");
    vortana::ArchiveWriter w;
    history::WriteArchive(w, many, "cur");
    vortana::ArchiveReader r(w.Bytes());
    // Old values that a successful read must replace and not extend.
    std::vector<std::string> items{"old"};
    std::string current = "old";
    ASSERT_TRUE(history::ReadArchive(r, items, current));
    EXPECT_EQ(items.size(), 65535u);
    EXPECT_EQ(current, "cur");
    // All bytes used up shows that the count and the items written agree.
    EXPECT_TRUE(r.AtEnd());
}
