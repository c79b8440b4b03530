// The gateway requests as the loopback gateway receives them, and the client's
// reading of every kind of reply.
#include <filesystem>

#include "AdoGateway.h"
#include "AdoGatewayServer.h"
#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"
#include "TempFiles.h"

namespace dbtest {
namespace {

using vortana::test::AdoGatewayServer;
using vortana::test::HttpReply;
namespace gw = vortana::db::gateway;

HttpReply body(const std::string& text, int status = 200)
{
    HttpReply r;
    r.status = status;
    r.body = text;
    return r;
}

// Gives a test a loopback server, a file with two rows and a connection aimed at that file through
// the server. SetUp only composes the source string; the first request goes out when a test calls
// Open.
class GatewayTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A temporary folder of this process alone, so that counting its
        // files sees no other test's.
        const auto tmp = vortana::HomeFolder() / "tmp";
        std::filesystem::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        path = MakeSqliteFile("remote.mdb", {"CREATE TABLE roads (id INTEGER, name TEXT(40))",
                                             "INSERT INTO roads VALUES (1, 'Via Po'), (2, 'Corso \"Italia\" & co')"});
        conn.SetACCESS2000((path + "@" + server.ServerUrl()).c_str());
    }
    std::vector<std::string> operations()
    {
        std::vector<std::string> ops;
        for (const auto& r : server.Requests()) ops.push_back(r.operation);
        return ops;
    }
    // Counts reply files by name: rfind at position 0 tests for the prefix ADO. Tests compare a
    // count taken before with one taken after, so files already present do not matter.
    static size_t leftoverTempFiles()
    {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(vortana::PrivateTempFolder()))
            if (e.path().filename().string().rfind("ADO", 0) == 0 && e.path().extension() == ".xml") ++n;
        return n;
    }

    // Declared before conn and so destroyed after it: members go in reverse order, and the server
    // still exists while the connection's destructor runs.
    AdoGatewayServer server;
    std::string path;
    CAdoConnection conn;
};

TEST_F(GatewayTest, RequestsCarryTheirArgumentsInOrder)
{
    // Both timeouts travel in the OpenConnection request, so they are set before Open. The 0
    // checks that a zero is sent and not left out.
    conn.m_lConnectionTimeout = 7;
    conn.m_lCommandTimeout = 0;
    ASSERT_TRUE(conn.Open(adModeReadWrite));
    ASSERT_GE(conn.m_lRemoteHandle, 0);
    const long h = conn.m_lRemoteHandle;
    EXPECT_TRUE(conn.BeginTrans());
    EXPECT_TRUE(conn.Execute("UPDATE roads SET name = 'x' WHERE id = 1"));
    EXPECT_TRUE(conn.RollbackTrans());
    EXPECT_TRUE(conn.BeginTrans());
    EXPECT_TRUE(conn.CommitTrans());
    EXPECT_TRUE(conn.SetIsolationLevel(adXactSerializable));
    EXPECT_TRUE(conn.AccessRefreshCache());
    CAdoRecordset rs;
    EXPECT_TRUE(rs.OpenSQL(conn, "SELECT * FROM roads", adLockOptimistic, adOpenStatic, "MAXIMIZESPEED"));
    EXPECT_TRUE(rs.GetOptimizedField().IsEmpty());
    EXPECT_TRUE(conn.Close());
    EXPECT_EQ(conn.m_lRemoteHandle, -1);

    const std::vector<std::string> expected = {"OpenConnection", "BeginTrans", "Execute", "RollbackTrans",
                                               "BeginTrans", "CommitTrans", "SetIsolationLevel", "AccessRefreshCache",
                                               "OpenSQL", "CloseConnection"};
    EXPECT_EQ(operations(), expected);
    const auto reqs = server.Requests();
    const std::string prefix = "/ADOproxy.dll?exec=OpenConnection&ConnectionString=%22";
    EXPECT_EQ(reqs[0].target.substr(0, prefix.size()), prefix);
    // 47 is the length of the expected ending, from the closing quote %22 to mode=3, the value of
    // adModeReadWrite. The connection string before it is compared separately, after decoding.
    EXPECT_EQ(reqs[0].target.substr(reqs[0].target.size() - 47), "%22&ConnectionTimeout=7&CommandTimeout=0&mode=3");
    EXPECT_EQ(reqs[0].args.at("ConnectionString"), conn.GetConnectionString().str());
    EXPECT_TRUE(reqs[0].quoted.at("ConnectionString"));
    EXPECT_EQ(reqs[2].args.at("command"), "UPDATE roads SET name = 'x' WHERE id = 1");
    EXPECT_EQ(reqs[2].args.size(), 2u);
    EXPECT_EQ(reqs[6].args.at("level"), std::to_string(adXactSerializable));
    EXPECT_EQ(reqs[8].args.at("query"), "SELECT * FROM roads");
    // Starts at 1 because request 0 is OpenConnection, which yields the handle. The rfind at
    // position 0 demands that the handle follow the operation name directly.
    for (size_t i = 1; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].args.at("handle"), std::to_string(h)) << reqs[i].operation;
        EXPECT_EQ(reqs[i].target.rfind("/ADOproxy.dll?exec=" + reqs[i].operation + "&handle=" + std::to_string(h), 0), 0u);
    }
    EXPECT_EQ(server.OpenHandles(), 0u);
}

TEST_F(GatewayTest, ValuesWithQuotesBlanksAndAmpersandsArriveUnchanged)
{
    ASSERT_TRUE(conn.Open(adModeReadWrite));
    // The first command would add arguments and name another operation if its ampersands were sent
    // bare. In the second, %41 would arrive as A unless the percent sign itself were encoded. The
    // third matches no row, and Execute still has to return TRUE.
    const std::vector<std::string> commands = {
        "UPDATE roads SET name = 'a&handle=99&exec=CloseConnection' WHERE id = 1",
        "UPDATE roads SET name = '\"quoted\" #frag %41 + = ?' WHERE id = 2",
        "UPDATE roads SET name = '' WHERE id = 3",
    };
    for (const std::string& c : commands) EXPECT_TRUE(conn.Execute(c.c_str())) << c;
    const auto exec = server.RequestsFor("Execute");
    ASSERT_EQ(exec.size(), commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(exec[i].args.at("command"), commands[i]);
        EXPECT_EQ(exec[i].args.size(), 2u);
        EXPECT_EQ(exec[i].target.find(' '), std::string::npos);
    }
    EXPECT_EQ(server.RequestsFor("CloseConnection").size(), 0u);
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT name FROM roads ORDER BY id"));
    EXPECT_EQ(rs.GetFieldValue(0L).strVal, "a&handle=99&exec=CloseConnection");
    rs.MoveNext();
    EXPECT_EQ(rs.GetFieldValue(0L).strVal, "\"quoted\" #frag %41 + = ?");
}

TEST_F(GatewayTest, OpenConnectionReplies)
{
    // The handle is the leading integer of the body, so 12abc gives 12 and abc gives 0, which is a
    // valid handle. A negative number, an empty body or a status of 500 fails the open and leaves
    // -1, so the reply -3 is not kept. The empty body needs its own check, since ReadReplyInt
    // turns it into 0 as well.
    struct Case {
        HttpReply reply;
        BOOL opened;
        long handle;
    } cases[] = {
        {body("7"), TRUE, 7},         {body("0"), TRUE, 0},          {body(" 42\r\n"), TRUE, 42},
        {body("12abc"), TRUE, 12},    {body("abc"), TRUE, 0},        {body("-3"), FALSE, -1},
        {body(""), FALSE, -1},        {body("5", 500), FALSE, -1},   {body("-0"), TRUE, 0},
    };
    for (const Case& c : cases) {
        server.Script("OpenConnection", c.reply);
        server.Script("CloseConnection", body("1"));
        CAdoConnection k;
        k.SetACCESS2000((path + "@" + server.ServerUrl()).c_str());
        EXPECT_EQ(k.Open(), c.opened) << c.reply.body;
        EXPECT_EQ(k.m_lRemoteHandle, c.handle) << c.reply.body;
        EXPECT_EQ(k.IsOpen(), c.opened == TRUE);
    }
    EXPECT_FALSE(LogExists());
}

TEST_F(GatewayTest, ExecuteReplies)
{
    ASSERT_TRUE(conn.Open(adModeReadWrite));
    // Execute fails on a negative number or a failed status, while an empty or non-numeric body
    // counts as success. The body is kept as it came in m_strResult, even for -1; after status 404
    // or 500 the result is empty.
    struct Case {
        HttpReply reply;
        BOOL ok;
        const char* result;
    } cases[] = {
        {body("5"), TRUE, "5"},     {body(""), TRUE, ""},          {body("-1"), FALSE, "-1"},
        {body("x1"), TRUE, "x1"},   {body("3 rows"), TRUE, "3 rows"}, {body("2", 500), FALSE, ""},
        {body("2", 404), FALSE, ""},
    };
    for (const Case& c : cases) {
        server.Script("Execute", c.reply);
        conn.m_strResult = "old";
        EXPECT_EQ(conn.Execute("DELETE FROM roads"), c.ok) << c.reply.body << " " << c.reply.status;
        EXPECT_EQ(conn.m_strResult.str(), c.result) << c.reply.body;
    }
    EXPECT_EQ(SqliteCount(path, "roads"), 2);
}

TEST_F(GatewayTest, OneValueReplies)
{
    ASSERT_TRUE(conn.Open(adModeReadWrite));
    // These operations succeed when the body's leading integer is not zero, so 2x and -1 both
    // pass. Execute differs: there -1 fails and an empty body passes.
    struct Case {
        HttpReply reply;
        BOOL ok;
    } cases[] = {{body("1"), TRUE},  {body("2x"), TRUE},  {body("-1"), TRUE},      {body("0"), FALSE},
                 {body("abc"), FALSE}, {body(""), FALSE}, {body("1", 404), FALSE}};
    for (const Case& c : cases) {
        for (const char* op : {"BeginTrans", "CommitTrans", "RollbackTrans", "SetIsolationLevel", "AccessRefreshCache"})
            server.Script(op, c.reply);
        EXPECT_EQ(conn.BeginTrans(), c.ok) << c.reply.body;
        EXPECT_EQ(conn.CommitTrans(), c.ok);
        EXPECT_EQ(conn.RollbackTrans(), c.ok);
        EXPECT_EQ(conn.SetIsolationLevel(adXactReadCommitted), c.ok);
        EXPECT_EQ(conn.AccessRefreshCache(), c.ok);
        EXPECT_EQ(conn.m_bTransactionPending, 0);
    }
}

TEST_F(GatewayTest, CloseForgetsTheHandleWhateverTheReply)
{
    ASSERT_TRUE(conn.Open());
    server.Script("CloseConnection", body("0"));
    EXPECT_FALSE(conn.Close());
    EXPECT_EQ(conn.m_lRemoteHandle, -1);
    // Cleared so that the check for no requests covers just the calls made after the close.
    // Without a handle they have to fail on the client, before anything is sent.
    server.ClearRequests();
    EXPECT_FALSE(conn.Execute("DELETE FROM roads"));
    EXPECT_FALSE(conn.BeginTrans());
    CAdoRecordset rs;
    EXPECT_FALSE(rs.OpenSQL(conn, "SELECT * FROM roads"));
    EXPECT_TRUE(server.Requests().empty());

    // Open on an open connection closes the old handle first.
    server.ClearScripts();
    ASSERT_TRUE(conn.Open());
    const long first = conn.m_lRemoteHandle;
    ASSERT_TRUE(conn.Open());
    // The first of these two opens had no handle to close, as the failed Close had already set it
    // to -1. The one close therefore comes from the second Open.
    const auto closes = server.RequestsFor("CloseConnection");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args.at("handle"), std::to_string(first));
}

TEST_F(GatewayTest, UnreachableGatewayGivesFalseAndLeavesNoTemporaryFile)
{
    ASSERT_TRUE(conn.Open());
    server.Script("OpenSQL", body("", 500));
    const size_t before = leftoverTempFiles();
    CAdoRecordset rs;
    EXPECT_FALSE(rs.OpenSQL(conn, "SELECT * FROM roads"));
    EXPECT_FALSE(rs.HasRecordset());

    CAdoConnection gone;
    gone.SetACCESS2000((path + "@http://127.0.0.1:1").c_str());
    EXPECT_FALSE(gone.Open());
    EXPECT_EQ(gone.m_lRemoteHandle, -1);
    gone.m_lRemoteHandle = 3;  // as if the gateway went away after the open
    EXPECT_FALSE(rs.OpenSQL(gone, "SELECT * FROM roads"));
    EXPECT_FALSE(gone.Execute("DELETE FROM roads"));
    EXPECT_FALSE(gone.BeginTrans());
    EXPECT_FALSE(gone.Close());
    EXPECT_EQ(gone.m_lRemoteHandle, -1);

    CAdoConnection notHttp;
    notHttp.SetACCESS2000((path + "@ftp://127.0.0.1").c_str());
    EXPECT_FALSE(notHttp.Open());
    EXPECT_EQ(leftoverTempFiles(), before);
    // Transport failures stay out of the log, unlike the unreadable recordsets of the next test.
    EXPECT_FALSE(LogExists());
}

TEST_F(GatewayTest, MalformedRecordsetRepliesAreReportedByTheFileOpen)
{
    vortana::SetCurrentDeliverable(vortana::Deliverable::Plugin);
    ASSERT_TRUE(conn.Open());
    const size_t before = leftoverTempFiles();
    // The third reply is well-formed XML but holds no recordset, so being parseable is not enough.
    for (const char* reply : {"<xml><unclosed", "not xml at all", "<xml/>", "\x01\x02\x03"}) {
        server.Script("OpenSQL", body(reply));
        CAdoRecordset rs;
        EXPECT_FALSE(rs.OpenSQL(conn, "SELECT * FROM roads")) << reply;
        EXPECT_FALSE(rs.HasRecordset());
    }
    EXPECT_EQ(leftoverTempFiles(), before);
    const std::string log = LogText();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
    // The log names OpenFromFile because the reply body is opened as a file, and the error arises
    // there.
    EXPECT_NE(log.find("(CAdoRecordset::OpenFromFile()) Exe="), std::string::npos) << log;
}

TEST_F(GatewayTest, RemoteRecordsetsHaveNoConnection)
{
    vortana::SetCurrentDeliverable(vortana::Deliverable::Plugin);
    ASSERT_TRUE(conn.Open());
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(conn, "SELECT * FROM roads ORDER BY id"));
    EXPECT_EQ(rs.GetRecordCount(), 2);
    // The rows can be read, but no connection stands behind the recordset, so calls that need one
    // fail with 80004003, the COM code for a null pointer.
    EXPECT_FALSE(rs.BeginTrans());
    EXPECT_FALSE(rs.ReOpenSQL("SELECT * FROM roads"));
    const std::string log = LogText();
    EXPECT_NE(log.find("Code = 80004003 Msg: Invalid pointer"), std::string::npos) << log;
    EXPECT_NE(log.find("(CAdoRecordset::BeginTrans())"), std::string::npos) << log;
    EXPECT_NE(log.find("(CAdoRecordset::ReOpenSQL(...))"), std::string::npos) << log;
}

TEST_F(GatewayTest, ViewerAndTerrainBuildsHaveNoRemoteMode)
{
    for (auto d : {vortana::Deliverable::Viewer, vortana::Deliverable::Tin}) {
        // Set before the connection is made, since m_bRemote is already 0 after SetACCESS2000,
        // before Open. The @ and the URL then stay part of the file name.
        vortana::SetCurrentDeliverable(d);
        ADO_DisableDumpError();
        CAdoConnection c;
        c.SetACCESS2000((path + "@" + server.ServerUrl()).c_str());
        EXPECT_EQ(c.m_bRemote, 0);
        EXPECT_FALSE(c.Open());  // a local file named "...@http://..." does not exist
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST_F(GatewayTest, ReplyReadingRules)
{
    // White space before the number is skipped, a sign is accepted and reading stops at the first
    // other character. Numbers out of range are held at the 32-bit limits, even where long has 64
    // bits.
    struct IntCase {
        const char* text;
        long value;
    } ints[] = {{"12", 12}, {"  -4x", -4}, {"+7", 7}, {"abc", 0}, {"", 0}, {"\t\n9", 9}, {"99999999999", 2147483647},
                {"-99999999999", -2147483647 - 1}};
    for (const IntCase& c : ints) EXPECT_EQ(gw::ReadReplyInt(c.text), c.value) << c.text;

    // Letters, digits and ~ - . _ pass unchanged, but a slash does not. The è is encoded byte by
    // byte from its UTF-8 form, giving %C3%A8.
    EXPECT_EQ(gw::PercentEncode("a b\"&=%#?/~-._Z9è").str(), "a%20b%22%26%3D%25%23%3F%2F~-._Z9%C3%A8");
    EXPECT_EQ(gw::RequestUrl("http://h/ADOproxy.dll?", "ExistTable",
                             {gw::Arg::Number("handle", -1), gw::Arg::Text("TableName", "my table")})
                  .str(),
              "http://h/ADOproxy.dll?exec=ExistTable&handle=-1&TableName=%22my%20table%22");

    auto bytes = [](const std::string& s) {
        CByteArray b;
        for (char ch : s) b.Add(static_cast<uint8_t>(ch));
        return b;
    };
    CByteArray list = bytes("roads\r\nrivers\r\nlast");
    // Lines are cut at the line feed alone, so a carriage return stays in the line. The last line
    // counts although nothing terminates it.
    std::vector<CString> lines = gw::ReplyLines(list);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "roads\r");
    EXPECT_EQ(lines[2], "last");

    // Five flag lines, the path line, then pairs of a name and its numbers. For NAME, 202 40 2
    // becomes lType 202, lSize 40 and lAttributes 2. The pair of BAD is dropped as a whole, so
    // AREA is still read as a name. Field names lose their carriage return, while the path keeps
    // it.
    CByteArray table = bytes("0\r\n1\r\n0\r\n0\r\n0\r\nC:\\x.dbf\r\nID\r\n3 4 1\r\nNAME\r\n202 40 2\r\nBAD\r\nnot numbers\r\n"
                             "AREA\r\n5 8 2\r\n");
    gw::TableDefinition def = gw::ParseOpenTableReply(table);
    EXPECT_EQ(def.flags[1], 1);
    EXPECT_EQ(def.dbasePath, "C:\\x.dbf\r");
    ASSERT_EQ(def.fields.size(), 3u);
    EXPECT_EQ(def.fields[0].strName, "ID");
    EXPECT_EQ(def.fields[1].lType, 202);
    EXPECT_EQ(def.fields[1].lSize, 40);
    EXPECT_EQ(def.fields[1].lAttributes, 2);
    EXPECT_EQ(def.fields[2].strName, "AREA");

    // A name with no line of numbers after it yields no field.
    CByteArray dangling = bytes("0\n0\n0\n1\n0\n\nONLY_A_NAME\n");
    EXPECT_TRUE(gw::ParseOpenTableReply(dangling).fields.empty());
    CByteArray empty;
    gw::TableDefinition none = gw::ParseOpenTableReply(empty);
    EXPECT_TRUE(none.fields.empty());
    EXPECT_EQ(none.flags[0], 0);
}

}  // namespace
}  // namespace dbtest
