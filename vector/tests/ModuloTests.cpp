/*
 * Exercises the support functions around the geometry code: progress texts, the log, opening
 * files, splitting paths, listing folders and reading lines. The progress functions call back
 * through plain function pointers, so what they deliver is gathered in globals that the relay test
 * clears before use. That test also takes its notifiers and message pump out again, as they stay
 * set in the module between calls. The file tests work on real files in the temporary folder and
 * on the module's log, which they remove first to compare exact contents.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Home.h"
#include "Modulo.h"
#include "Percorsi.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_messages;
void Record(const char* text) { g_messages.push_back(text); }
int g_pumps = 0;
int Pump()
{
    ++g_pumps;
    return 0;
}

// Reads in binary so that line ends are compared as written. A file that cannot be opened gives an
// empty string.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(VectorModule, ProgressRelayReachesTheCurrentNotifier)
{
    CAdvanceNotifier notifier;
    notifier.m_strTitle = "Pulizia";
    notifier.m_pfnProgress = Record;
    Qzvector_SetMessagePump(Pump);
    g_messages.clear();
    g_pumps = 0;

    TopoNotificaAvanzamento("Costruzione dei poligoni...     5 di   100 ( 5.00%)");
    EXPECT_TRUE(g_messages.empty());  // no notifier yet
    // The pump runs for every text, even when there is no notifier to show it.
    EXPECT_EQ(g_pumps, 1);

    TopoSetNotificatorePoligoni(&notifier);
    TopoNotificaAvanzamento("Costruzione dei poligoni...     5 di   100 ( 5.00%)");
    TopoNotificaAvanzamento("Costruzione dei poligoni...   100 di   100 (100.00%)");
    TopoNotificaAvanzamento("Senza percentuale");
    TopoNotificaAvanzamento("(1.0%)");  // 7 characters or fewer
    // A text with a percentage gives two messages, first with 0 and then with the whole percent,
    // and is cut before the bracket: "( 5.00%)" becomes 5. The last two texts carry no usable
    // percentage and add no message, though they still count among the five pumps.
    const std::vector<std::string> expected = {
        "Pulizia\nCostruzione dei poligoni...     5 di   100 \n0",
        "Pulizia\nCostruzione dei poligoni...     5 di   100 \n5",
        "Pulizia\nCostruzione dei poligoni...   100 di   100 \n0",
        "Pulizia\nCostruzione dei poligoni...   100 di   100 \n100",
    };
    EXPECT_EQ(g_messages, expected);
    EXPECT_EQ(notifier.m_lLastPercent, 100);
    EXPECT_EQ(g_pumps, 5);

    // The arc operation's notifier takes the texts while it is set.
    CAdvanceNotifier arcs;
    arcs.m_pfnProgress = Record;
    g_messages.clear();
    // The polygon notifier is still set here, so this also checks that the arc one comes first.
    TopoSetNotificatoreArchi(&arcs);
    TopoNotificaAvanzamento("Eliminazione intersezioni...     1 di     3 (33.33%)");
    EXPECT_EQ(arcs.m_lLastPercent, 33);
    // Both notifiers are locals of this test; left set, the module would keep pointers to objects
    // that no longer exist.
    TopoSetNotificatoreArchi(nullptr);
    TopoSetNotificatorePoligoni(nullptr);
    Qzvector_SetMessagePump(nullptr);
    EXPECT_EQ(TopoPompaMessaggi(), 0);
}

TEST(VectorModule, LogLinesHaveTheirThreeFormsAndNeverFollowLinks)
{
    const fs::path log = vortana::LogFilePath("C:\\VECTOR.LOG");
    fs::remove(log);
    ScriviLog("uno");
    ScriviLogNumero("due", -42);
    ScriviLogTesto("tre", "/dati/archi.att");
    // Every entry starts and ends with a line break, which leaves a blank line between two
    // entries.
    EXPECT_EQ(ReadAll(log), "\nuno\n\ndue -42\n\ntre /dati/archi.att\n");

    fs::remove(log);
    const fs::path elsewhere = fs::temp_directory_path() / "vector_log_target.txt";
    { std::ofstream(elsewhere) << "keep"; }
    // With the log's name now a link, a write that followed it would change the target's "keep".
    fs::create_symlink(elsewhere, log);
    ScriviLog("never");
    EXPECT_EQ(ReadAll(elsewhere), "keep");
    // Removes the link and not its target, so that the failed open below can log to a plain file.
    fs::remove(log);

    FILE* f = nullptr;
    // The folder does not exist, so the open fails: the result is -2 where success gives -1, the
    // pointer stays null and a line goes to the log.
    EXPECT_EQ(WriteApriFile((fs::temp_directory_path() / "no" / "such" / "x.txt").c_str(), f), -2);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(ReadAll(log).find("WriteApriFile: impossibile aprire il file"), std::string::npos);
    const fs::path ok = fs::temp_directory_path() / "vector_write.txt";
    ASSERT_EQ(WriteApriFile(ok.c_str(), f), -1);
    std::fputs("x", f);
    EXPECT_EQ(ChiudiFile(f), 0);
    EXPECT_TRUE(EsisteFile(ok.c_str()));
    EXPECT_FALSE(EsisteFile((fs::temp_directory_path() / "vector_none.txt").c_str()));
}

TEST(VectorModule, PathsTakeTheExtensionFromTheFileNameOnly)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* extension;
        const char* changed;  // CambiaEstensione with ".shp"
    };
    // Both kinds of slash separate folders, and a dot counts only after the last of them: "v1.2"
    // and "dati.old" give no extension. A leading dot belongs to the name, and of several dots the
    // last one decides.
    const std::vector<Case> cases = {
        {"C:\\dati\\archi.att", "C:\\dati", "archi", "att", "C:\\dati\\archi.shp"},
        {"archi", "", "archi", "", "archi.shp"},
        {"/data/v1.2/roads", "/data/v1.2", "roads", "", "/data/v1.2/roads.shp"},
        {"C:\\dati.old\\archi", "C:\\dati.old", "archi", "", "C:\\dati.old\\archi.shp"},
        {"/data/v1.2/roads.dbf", "/data/v1.2", "roads", "dbf", "/data/v1.2/roads.shp"},
        {".hidden", "", ".hidden", "", ".hidden.shp"},
        {"a.b.c", "", "a.b", "c", "a.b.shp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CString folder, name, extension;
        DividiPercorso(CString(c.path), folder, name, extension);
        EXPECT_STREQ(folder.c_str(), c.folder);
        EXPECT_STREQ(name.c_str(), c.name);
        EXPECT_STREQ(extension.c_str(), c.extension);
        EXPECT_STREQ(CambiaEstensione(c.path, ".shp").c_str(), c.changed);
    }
    char small[8];
    // The result is cut to the buffer: 8 bytes hold the 7 characters "/a/very" and the closing
    // null.
    CambiaEstensione("/a/very/long/name.txt", ".shp", small, sizeof small);
    EXPECT_STREQ(small, "/a/very");

    CString data;
    CartellaDati(data);
    EXPECT_STREQ(data.c_str(), vortana::DataFolder().string().c_str());
}

TEST(VectorModule, ListingAndLineReading)
{
    const fs::path dir = fs::temp_directory_path() / "vector_listing";
    fs::remove_all(dir);
    // A folder whose name fits the pattern, which must not be listed among the files.
    fs::create_directories(dir / "sub.GR1");
    for (const char* n : {"b.gr1", "A.GR1", "c.gr2", "d.txt"}) std::ofstream(dir / n) << "x";
    CStringArray files;
    ElencaFile(CString(dir.c_str()), "*.gr1", files);
    ASSERT_EQ(files.GetSize(), 2);
    EXPECT_EQ(std::string(files[0].c_str()), (dir / "A.GR1").string());
    EXPECT_EQ(std::string(files[1].c_str()), (dir / "b.gr1").string());
    // The array still holds two names from the call above, so this shows that listing a missing
    // folder empties it.
    ElencaFile(CString((dir / "missing").c_str()), "*", files);
    EXPECT_EQ(files.GetSize(), 0);

    const fs::path text = dir / "lines.txt";
    {
        std::ofstream out(text, std::ios::binary);
        out << std::string(300, 'a') << "\n";
        out << "tab\there\r\n";
        out << "citt\xC3\xA0\x01\n";
        out << "  42 rest\n";
        out << "no number\n";
    }
    FILE* f = nullptr;
    ASSERT_EQ(ReadApriFile(text.c_str(), f), -1);
    char buf[200];
    // Of the 300 characters 199 fit beside the closing null. The rest of the line is dropped, as
    // the next read starts at the following line.
    ASSERT_EQ(LeggiRiga(f, buf, 200), -1);
    EXPECT_EQ(std::string(buf), std::string(199, 'a'));
    ASSERT_EQ(LeggiRiga(f, buf, 200), -1);
    EXPECT_STREQ(buf, "tab here");
    // The tab and the control byte turn into spaces, the carriage return goes with the line end,
    // and the bytes of the UTF-8 letter stay as they are.
    ASSERT_EQ(LeggiRiga(f, buf, 200), -1);
    EXPECT_STREQ(buf, "citt\xC3\xA0 ");
    // Reading a number uses up its whole line, so " rest" is not seen again. A line without a
    // number and the end of the file both give 0, so the result alone cannot tell them from a real
    // zero.
    EXPECT_EQ(LeggiIntero(f), 42);
    EXPECT_EQ(LeggiIntero(f), 0);
    EXPECT_EQ(LeggiRiga(f, buf, 200), -2);
    EXPECT_EQ(LeggiIntero(f), 0);
    std::fclose(f);
    EXPECT_EQ(ReadApriFile("", f), -2);
    EXPECT_EQ(ReadApriFile((dir / "none").c_str(), f), -2);
    EXPECT_EQ(QzvectorString(1224), CString("Inizializzazione pulizia della geometria..."));
    EXPECT_TRUE(QzvectorString(1).IsEmpty());
}
