// The shared helpers under their callers' names, each against a reference:
// whole-body downloads from a server on 127.0.0.1 beside curl, folder
// listings beside find, the current folder beside getcwd, a created
// database opened by sqlite3, record fields as text beside sqlite3's own,
// and line taking over a table of cases.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"
#include "Home.h"
#include "HttpTestServer.h"
#include "SharedHelpers.h"

namespace fs = std::filesystem;
using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

// Runs the command through the shell and gathers what it prints on standard output. The exit
// status is dropped and a failed popen gives an empty string, so callers check with Have first
// that the tool exists.
std::string Output(const std::string& command)
{
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The name goes into the shell line unquoted, so pass a plain tool name. Success is the exit
// status 0 of "command -v".
bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string Text(const CByteArray& a) { return std::string(a.vec().begin(), a.vec().end()); }

TEST(SharedHelpers, TakeNextLineTakesOneLineAtATime)
{
    // Each expected line keeps its own terminator, "\r\n" or "\n", and a last line without one
    // still counts: "a\r\nb\nc" gives three lines.
    const struct {
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"a\r\nb\nc", {"a\r\n", "b\n", "c"}},
        {"\n\n", {"\n", "\n"}},
        {std::string("x\0y\n", 4), {std::string("x\0y\n", 4)}},
        {"end\n", {"end\n"}},
    };
    for (const auto& c : cases) {
        CByteArray data;
        // Copied by iterators, not as a C string, so the zero byte in the "x\0y\n" case reaches
        // the helper.
        data.vec().assign(c.in.begin(), c.in.end());
        std::vector<std::string> got;
        CString line;
        while (TakeNextLine(data, line)) got.push_back(line.str());
        EXPECT_EQ(got, c.lines) << c.in;
        EXPECT_TRUE(data.IsEmpty());
        EXPECT_TRUE(line.IsEmpty()) << "the refusal empties the line";
    }
}

TEST(SharedHelpers, HttpGetBytesIsTrueOnlyForAWholeBodyWithStatus200)
{
    std::string big(300000, '\0');
    // The cast keeps the low byte, giving 5, 136, 11 and so on. As 131 is odd, all 256 values,
    // zero and line ends included, occur before the pattern repeats.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 5);
    // The handler holds big by reference, so big is declared before the server and outlives it.
    HttpTestServer server([&](const HttpRequest& r) {
        HttpReply rep;
        if (r.path == "/big") {
            rep.body = big;
            rep.headers = {{"X-Piece", "intera"}};
        } else if (r.path == "/missing") {
            rep.status = 404;
            rep.body = "not here";
        } else if (r.path == "/cut") {
            rep.body = std::string(50000, 'c');
            rep.cutAfter = 20000;
        } else {
            rep.status = 500;
        }
        return rep;
    });
    CByteArray data;
    CMapStringToString headers;
    ASSERT_TRUE(HttpGetBytes((server.BaseUrl() + "/big").c_str(), &data, 0, 0, &headers));
    EXPECT_EQ(Text(data), big);
    CString piece;
    // Sent as "X-Piece" and looked up in capitals: header names must match whatever their case.
    ASSERT_TRUE(headers.Lookup("X-PIECE", piece));
    EXPECT_EQ(piece, "intera");
    if (Have("curl")) {
        const fs::path ref = vortana::DataFolder() / "curl-big.bin";
        ASSERT_EQ(std::system(("curl -s -o '" + ref.string() + "' " + server.BaseUrl() + "/big").c_str()), 0);
        std::ifstream in(ref, std::ios::binary);
        // The extra parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        const std::string byCurl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(Text(data), byCurl) << "the same bytes as curl";
        fs::remove(ref);
    }
    for (const char* path : {"/missing", "/cut", "/error"}) {
        EXPECT_FALSE(HttpGetBytes((server.BaseUrl() + path).c_str(), &data, 0, 0, nullptr)) << path;
        // data still holds the bytes of the last success, so an empty array shows that the failed
        // call cleared it. Only "/cut" may leave something behind.
        EXPECT_TRUE(data.IsEmpty() || std::string(path) == "/cut") << path;
    }
    // A file address is read from disk.
    const fs::path file = vortana::DataFolder() / "local-bytes.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // they are read back.
    std::ofstream(file, std::ios::binary) << "local\nbytes";
    ASSERT_TRUE(HttpGetBytes(("file://" + file.string()).c_str(), &data, 0, 0, nullptr));
    EXPECT_EQ(Text(data), "local\nbytes");
    fs::remove(file);
    EXPECT_FALSE(HttpGetBytes(("file://" + file.string()).c_str(), &data, 0, 0, nullptr));
    EXPECT_FALSE(HttpGetBytes(nullptr, &data, 0, 0, nullptr));
}

TEST(SharedHelpers, FolderListingsAgreeWithFind)
{
    if (!Have("find")) GTEST_SKIP() << "find is not installed";
    const fs::path dir = vortana::DataFolder() / "listing";
    fs::remove_all(dir);
    fs::create_directories(dir / "Sub.One");
    fs::create_directories(dir / "sub two");
    fs::create_directories(dir / "other");
    for (const char* name : {"a.shp", "B.SHP", "c.dbf", "d.shp.bak", "e f.shp", "Sub.shp"})
        std::ofstream(dir / name) << name;
    // A folder whose name fits "*.shp": it must turn up among the folders and not among the files.
    fs::create_directories(dir / "folder.shp");
    // The depth limits leave out the folder itself and anything deeper, and -iname ignores case.
    // The quotes round the pattern stop the shell from expanding it. Paths come back whole, so the
    // helpers must return whole paths too.
    auto viaFind = [&](const char* type, const char* pattern) {
        std::set<std::string> out;
        const std::string listed = Output("find '" + dir.string() + "' -mindepth 1 -maxdepth 1 -type " + type +
                                       " -iname '" + pattern + "'");
        size_t start = 0;
        for (size_t end; (end = listed.find('\n', start)) != std::string::npos; start = end + 1)
            out.insert(listed.substr(start, end - start));
        return out;
    };
    auto asSet = [](const CStringArray& a) {
        std::set<std::string> s;
        for (int i = 0; i < a.GetSize(); ++i) s.insert(a[i].str());
        return s;
    };
    // For "*.shp" the files are a.shp, B.SHP, "e f.shp" and Sub.shp, but not d.shp.bak; "?.dbf"
    // finds c.dbf and no folder.
    for (const char* pattern : {"*.shp", "*", "sub*", "?.dbf"}) {
        CStringArray files, folders;
        ListFolderFiles(dir.c_str(), pattern, &files);
        ListSubFolders(dir.c_str(), pattern, &folders);
        EXPECT_EQ(asSet(files), viaFind("f", pattern)) << pattern;
        EXPECT_EQ(asSet(folders), viaFind("d", pattern)) << pattern;
        // A set hides duplicates, so the count of the raw array is compared as well.
        EXPECT_EQ(static_cast<size_t>(files.GetSize()), asSet(files).size()) << "no path twice";
    }
    CStringArray none;
    ListFolderFiles((dir / "absent").c_str(), "*", &none);
    ListSubFolders((dir / "absent").c_str(), "*", &none);
    EXPECT_EQ(none.GetSize(), 0);
    fs::remove_all(dir);
}

TEST(SharedHelpers, TheCurrentFolderIsGetcwds)
{
    const fs::path before = fs::current_path();
    const fs::path dir = vortana::DataFolder() / "cwd here";
    fs::create_directories(dir);
    fs::current_path(dir);
    char buf[4096];
    ASSERT_TRUE(::getcwd(buf, sizeof buf));
    EXPECT_EQ(std::string(GetCurrentFolderPath().c_str()), std::string(buf));
    // The current folder belongs to the whole process, so it is put back for later tests, and
    // before the folder is removed.
    fs::current_path(before);
    fs::remove_all(dir);
}

TEST(SharedHelpers, ACreatedDatabaseAndItsFieldsAsText)
{
    if (!Have("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    const fs::path path = vortana::DataFolder() / "created.mdb";
    // A file left by an earlier run would make the existence check below meaningless.
    fs::remove(path);
    CAdoConnection c;
    c.SetACCESS2000(path.c_str());
    ASSERT_EQ(ADO_CreateDatabase(c), 1);
    ASSERT_TRUE(fs::exists(path));
    ASSERT_TRUE(c.Open(adModeReadWrite));
    ASSERT_TRUE(c.Execute("CREATE TABLE t (i INTEGER, r DOUBLE, s VARCHAR(20), n INTEGER)"));
    // The two rows cover a negative number, non-ASCII text, NULL, the largest 32-bit integer, a
    // fraction with no exact binary form and an empty string.
    ASSERT_TRUE(c.Execute("INSERT INTO t VALUES (-42, 2.5, 'città', NULL)"));
    ASSERT_TRUE(c.Execute("INSERT INTO t VALUES (2147483647, 0.1, '', 7)"));
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(c, "SELECT i, r, s, n FROM t ORDER BY rowid"));
    std::string ours;
    while (!rs.IsEOF()) {
        // Builds the default output of the sqlite3 shell: "|" between fields, a newline after each
        // row, nothing for NULL. The first row becomes "-42|2.5|città|", the second
        // "2147483647|0.1||7".
        for (long k = 0; k < 4; ++k) ours += (k ? "|" : "") + rs.GetFieldValueString(k).str();
        ours += "\n";
        rs.MoveNext();
    }
    EXPECT_EQ(rs.GetFieldValueString(9).str(), "") << "past the fields";
    // The recordset closes before its connection, and both before sqlite3 opens the file.
    rs.Close();
    c.Close();
    // sqlite3 reads the file we made and prints the same texts.
    const std::string theirs = Output("sqlite3 '" + path.string() + "' 'SELECT i, r, s, n FROM t ORDER BY rowid'");
    EXPECT_EQ(ours, theirs);
    fs::remove(path);
}

}  // namespace
