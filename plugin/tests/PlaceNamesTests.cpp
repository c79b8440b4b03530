// The place-name search: the archive's address, the record file, the
// archive read in memory only, group and text filters, and the result it
// hands to the search dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "DlgPlaceNames.h"
#include "HttpTestServer.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "QzzipArchive.h"
#include "SortListCtrl.h"
#include "TempFiles.h"

namespace fs = std::filesystem;

namespace {

// A record is a pair of lines: five numbers (X, Y, Z, group, category), then the name. The tests
// count on the order and on the number of pairs: eight pairs, less the one with "abc", give 7
// records, and the one in group 7 is then hidden, so the list shows 6. A pair added here changes
// those counts and the row indexes used below.
const char kRecords[] =
    "100 200 10 1 7\nBorgo Alto\n"
    "110 210 11 3 10\nPonte Vecchio\n"
    "120 220 12 4 4\nFiume Ponterosso\n"
    "130 230 13 2 10\nPassaggio\n"          // category 10 "Ponte", group Altro
    "140 240 14 2 200\nSenza categoria\n"   // no such category
    "150 250 abc 1 7\nRotto\n"              // not five numbers: skipped
    "160 260 16 7 7\nGruppo ignoto\n"       // never shown
    "170 270 17 1 3\r\nMonte Rosso\r\n"
    "180 280 18 1 7\n";                     // a last lone line

// The process id in the path keeps test processes that run at the same time apart, and the name
// keeps the tests within one process apart. An existing folder is accepted, so a second call with
// the same name is harmless.
fs::path Folder(const std::string& name)
{
    const fs::path d = fs::temp_directory_path() / ("placenames_" + std::to_string(::getpid())) / name;
    fs::create_directories(d);
    return d;
}

// An archive with the code's text and another entry.
CByteArray Archive(const fs::path& path, const char* code)
{
    CQzzipArchive zip;
    EXPECT_TRUE(zip.NewArchive(path.c_str()));
    CByteArray text, other;
    // The array ends with a NUL that is not part of the file, hence the size less one.
    text.vec().assign(kRecords, kRecords + sizeof kRecords - 1);
    other.vec().assign(5, 'x');
    EXPECT_TRUE(zip.AddFileEx(text, (std::string(code) + ".txt").c_str()));
    // This second entry is there for the leftovers check: unpacking the whole archive to disk
    // would leave it behind beside the code's text.
    EXPECT_TRUE(zip.AddFileEx(other, "leggimi.txt"));
    // The archive must be closed before the file is read back below, since a zip's directory is
    // written at its end.
    EXPECT_TRUE(zip.Close());
    std::ifstream in(path, std::ios::binary);
    CByteArray bytes;
    bytes.vec().assign(std::istreambuf_iterator<char>(in), {});
    return bytes;
}

// Gives one column from top to bottom as the list shows it: 0 is the name, 1 the group, 2 the
// category. Hidden records have no row, so an index here is not an index into Records().
std::vector<std::string> Rows(CDlgPlaceNames& dlg, int column = 0)
{
    std::vector<std::string> rows;
    for (int r = 0; r < dlg.List()->GetItemCount(); ++r) rows.push_back(dlg.List()->GetItemText(r, column).toStdString());
    return rows;
}

}  // namespace

TEST(PlaceNames, AddressesAndCodes)
{
    const struct {
        const char* base;
        const char* code;
        const char* address;
    } cases[] = {
        {"D:\\Progetti\\Demo", "058091", "file://D:/Progetti/Demo/Toponimi/058091.zip"},
        {"http://server/Demo", "A12", "http://server/Demo/Toponimi/A12.zip"},
        // A project opened over https keeps its scheme, in any case.
        {"https://server/Demo", "A12", "https://server/Demo/Toponimi/A12.zip"},
        {"HTTPS://server/Demo", "A12", "HTTPS://server/Demo/Toponimi/A12.zip"},
        {"Http://server/Demo", "A12", "Http://server/Demo/Toponimi/A12.zip"},
        {"https:/server/Demo", "A12", "file://https:/server/Demo/Toponimi/A12.zip"},
        {"FILE:///srv/demo", "9", "FILE:///srv/demo/Toponimi/9.zip"},
        {"/srv/demo", "../../etc", ""},
        {"/srv/demo", "a/b", ""},
        {"/srv/demo", "a b", ""},
        {"/srv/demo", "", ""},
        {"", "058091", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(PlaceNamesAddress(c.base, c.code), c.address) << c.base << " " << c.code;
    EXPECT_STREQ(PlaceGroupName(2), "Altro");
    EXPECT_STREQ(PlaceGroupName(5), "");
    EXPECT_STREQ(PlaceCategoryName(1), "Case isolate");
    // The double space here and the lone space of category 71 are compared exactly, so trimming or
    // tidying the names would fail the test.
    EXPECT_STREQ(PlaceCategoryName(35), "Canaletto di irrigazione  montana");
    EXPECT_STREQ(PlaceCategoryName(71), " ");
    EXPECT_STREQ(PlaceCategoryName(112), "Isola in terreno paludoso");
    // Categories run from 1 to 112; the numbers just outside, 0 and 113, give an empty name.
    EXPECT_STREQ(PlaceCategoryName(0), "");
    EXPECT_STREQ(PlaceCategoryName(113), "");
}

TEST(PlaceNames, RecordFileRules)
{
    const std::vector<CPlaceName> r = ParsePlaceNames(kRecords, sizeof kRecords - 1);
    // An assertion that stops the test, because the lines below index up to r[6].
    ASSERT_EQ(r.size(), 7u);
    EXPECT_STREQ(r[0].name, "Borgo Alto");
    EXPECT_EQ(r[1].X, 110);
    EXPECT_EQ(r[1].group, 3);
    EXPECT_EQ(r[1].category, 10);
    EXPECT_STREQ(r[5].name, "Gruppo ignoto");  // the skipped pair leaves the rest in step
    // This pair ends its lines with CR LF, so the match also shows that the CR is not kept in the
    // name.
    EXPECT_STREQ(r[6].name, "Monte Rosso");
    // A line over 1023 characters is cut.
    const std::string text = "1 2 3 1 1\n" + std::string(3000, 'n') + "\n";
    const std::vector<CPlaceName> cut = ParsePlaceNames(text.data(), text.size());
    // The 1977 characters beyond the cut are dropped and do not turn up as another record.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].name.GetLength(), 1023);
}

TEST(PlaceNames, TheArchiveIsReadInMemoryFromAFolderOrAServer)
{
    TestApp();
    const fs::path base = Folder("progetto");
    fs::create_directories(base / "Toponimi");
    // One call serves both routes: the file lies in the project folder for the first dialog, and
    // its bytes are what the server sends later.
    const CByteArray bytes = Archive(base / "Toponimi" / "058091.zip", "058091");
    const fs::path privateTemp = vortana::PrivateTempFolder();
    // Counts the two entry names in both temporary folders, from 0 to 4. It runs after the dialogs
    // have gone out of scope, so a file deleted only on closing would not be noticed.
    auto leftovers = [&] {
        int n = 0;
        for (const fs::path& dir : {fs::temp_directory_path(), privateTemp})
            for (const char* name : {"058091.txt", "leggimi.txt"}) n += fs::exists(dir / name);
        return n;
    };
    {
        CDlgPlaceNames dlg;
        dlg.m_municipalityName = "Piccolo";
        dlg.m_municipalityCode = "058091";
        dlg.m_baseAddress = base.c_str();
        dlg.OnInitDialog();
        // Records() keeps the place of group 7, which the list leaves out, so this is 7 and not 6.
        EXPECT_EQ(dlg.Records().size(), 7u);
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Ricerca dei toponimi del comune di Piccolo...");
        EXPECT_EQ(std::string(dlg.LastAddress()), "file://" + base.string() + "/Toponimi/058091.zip");
    }
    EXPECT_EQ(leftovers(), 0);
    // A damaged archive (its bytes cut short) and one without the code's
    // entry, as a server might hold them.
    const std::string cut(bytes.vec().begin(), bytes.vec().begin() + long(bytes.vec().size() / 2));
    // The file holds 058099.txt but is served below as 058094.zip, so it opens well and yet lacks
    // the entry asked for.
    const CByteArray other = Archive(base / "Toponimi" / "altro.zip", "058099");
    // The handler holds references to bytes, cut and other. They are declared before the server
    // and so outlive it; keep that order.
    vortana::test::HttpTestServer server([&](const vortana::test::HttpRequest& req) {
        vortana::test::HttpReply reply;
        if (req.path == "/demo/Toponimi/058091.zip")
            reply.body.assign(bytes.vec().begin(), bytes.vec().end());
        else if (req.path == "/demo/Toponimi/058093.zip")
            reply.body = cut;
        else if (req.path == "/demo/Toponimi/058094.zip")
            reply.body.assign(other.vec().begin(), other.vec().end());
        else
            reply.status = 404;
        return reply;
    });
    {
        CDlgPlaceNames dlg;
        dlg.m_municipalityCode = "058091";
        dlg.m_baseAddress = (server.BaseUrl() + "/demo").c_str();
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.Records().size(), 7u);
        EXPECT_FALSE(dlg.OkButton()->isEnabled());
    }
    {
        // Bad input leaves the list empty and tells the user why, once, in
        // a box naming the address or the code.
        std::vector<std::string> boxes;
        // The hook takes the place of the real box, which would wait for a user. It refers to the
        // local boxes, so it has to be removed before this block ends.
        plugin::SetMessageBoxHook([&](const CString& text, const CString&, int) {
            boxes.emplace_back(static_cast<const char*>(text));
            return 1;
        });
        const std::string demo = server.BaseUrl() + "/demo";
        const std::string folder = "file://" + base.string() + "/Toponimi/";
        const struct {
            const char* code;
            std::string base;
            std::string told;  // a part of the box's text
        } cases[] = {
            {"058092", demo, "impossibile leggere " + demo + "/Toponimi/058092.zip"},  // no archive on the server
            {"058095", base.string(), "impossibile leggere " + folder + "058095.zip"},  // no archive in the folder
            {"058093", demo, "danneggiato"},                                           // cut short
            {"058094", demo, "non contiene 058094.txt"},                               // another code's archive
            {"..", demo, "\"..\" non è valido"},
            {"", demo, "\"\" non è valido"},
        };
        for (const auto& c : cases) {
            // Emptied for each case, so that the count of 1 below means one box for this dialog
            // alone.
            boxes.clear();
            CDlgPlaceNames dlg;
            dlg.m_municipalityCode = c.code;
            dlg.m_baseAddress = c.base.c_str();
            dlg.OnInitDialog();
            EXPECT_TRUE(dlg.Records().empty()) << c.code;
            EXPECT_EQ(dlg.List()->GetItemCount(), 0);
            ASSERT_EQ(boxes.size(), 1u) << c.code;
            EXPECT_NE(boxes[0].find(c.told), std::string::npos) << boxes[0];
            EXPECT_EQ(std::string(dlg.Problem()), boxes[0]);
        }
        // A readable archive and no project at all say nothing.
        boxes.clear();
        // The code is valid both times. With the empty base there is no address to read, which
        // passes silently, whereas an empty code with a base is reported above.
        for (const std::string& b : {demo, std::string()}) {
            CDlgPlaceNames dlg;
            dlg.m_municipalityCode = "058091";
            dlg.m_baseAddress = b.c_str();
            dlg.OnInitDialog();
        }
        EXPECT_TRUE(boxes.empty());
        plugin::SetMessageBoxHook(nullptr);
    }
    EXPECT_EQ(leftovers(), 0);
}

TEST(PlaceNames, FiltersGroupsAndTheChosenPlace)
{
    TestApp();
    const fs::path base = Folder("filtri");
    fs::create_directories(base / "Toponimi");
    Archive(base / "Toponimi" / "1.zip", "1");
    CDlgPlaceNames dlg;
    dlg.m_municipalityCode = "1";
    dlg.m_baseAddress = base.c_str();
    dlg.OnInitDialog();
    // The list draws its grid; the switches are push-like buttons with the
    // groups' pictures, the clear button has its own.
    EXPECT_TRUE(dlg.List()->IsGridMode());
    for (int b = 294; b <= 297; ++b) {
        EXPECT_TRUE(dlg.GroupButton(b)->isCheckable()) << b;
        EXPECT_NE(qobject_cast<QPushButton*>(dlg.GroupButton(b)), nullptr) << b;
        EXPECT_FALSE(dlg.GroupButton(b)->icon().isNull()) << b;
    }
    auto* clear = dlg.findChild<QPushButton*>(QStringLiteral("210"));
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->icon().isNull());
    // Turning all groups on first makes the rows below independent of the switches' state when the
    // dialog opened.
    dlg.OnAll();
    // Group 7 is never shown.
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"Borgo Alto", "Ponte Vecchio", "Fiume Ponterosso", "Passaggio",
                                                   "Senza categoria", "Monte Rosso"}));
    EXPECT_EQ(Rows(dlg, 2)[4], "");  // category 200
    EXPECT_EQ(Rows(dlg, 1)[3], "Altro");
    // Setting the text refilters at once. The match ignores case and may lie inside a word, as in
    // "Ponterosso"; "Passaggio" stays because its category 10 is named "Ponte".
    dlg.FilterEdit()->setText("ponte");
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"Ponte Vecchio", "Fiume Ponterosso", "Passaggio"}));
    dlg.OnClearFilter();
    EXPECT_EQ(dlg.List()->GetItemCount(), 6);
    dlg.OnNone();
    EXPECT_EQ(dlg.List()->GetItemCount(), 0);
    // The default of -1 tells a stored 0 from a key that was never written.
    EXPECT_EQ(plugin::GetProfileInt("ToponimiInsediamenti", -1), 0);
    // Button 297 stands for group 2, so button numbers do not follow group numbers. Checking it
    // updates both the list and the stored setting.
    dlg.GroupButton(297)->setChecked(true);  // only "Altro"
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"Passaggio", "Senza categoria"}));
    EXPECT_EQ(plugin::GetProfileInt("ToponimiAltro", -1), 1);
    // OK needs a chosen row.
    dlg.OnOK();
    // 0 is the result of a dialog not yet accepted, so OK without a row has not passed.
    EXPECT_EQ(dlg.result(), 0);
    // Row 1 of the filtered list is "Senza categoria", which is record 4 in Records(). The values
    // 140 and 14 checked below come out right only if the row is traced back to its record; record
    // 1 would give 110 and 11.
    dlg.List()->SelectOnly(1);
    // The click handler is called directly here, and the OK button is expected to be enabled after
    // it.
    dlg.OnListClick();
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_x, 140);
    EXPECT_EQ(dlg.m_z, 14);
    EXPECT_STREQ(dlg.m_name, "Senza categoria");
    // Turning the groups on again must overwrite the 0 that OnNone stored.
    dlg.OnAll();
    EXPECT_EQ(plugin::GetProfileInt("ToponimiInsediamenti", -1), 1);
}
