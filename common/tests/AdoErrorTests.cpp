// Reporting of database failures in the three forms of the builds, the
// switches and the comment, the record's cuts and the masking of secrets.
#include <regex>
#include <thread>

#include "AdoRecordset.h"
#include "DatabaseTestSupport.h"

namespace dbtest {
namespace {

using vortana::Deliverable;
using vortana::SetCurrentDeliverable;

class AdoErrorTest : public DatabaseTest {
protected:
    // An Open that fails inside the layer: the file does not exist.
    BOOL failingOpen(CAdoConnection& c)
    {
        c.SetACCESS2000((vortana::DataFolder() / "missing.mdb").c_str());
        return c.Open(adModeReadWrite);
    }
    std::vector<std::string> boxes;
    void captureBoxes()
    {
        SetAdoMessageBoxHook([this](const CString& t) { boxes.push_back(t.str()); });
    }
};

TEST_F(AdoErrorTest, MessageTextOfACode)
{
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x80004005u, "Unspecified error"},
        {0x80004003u, "Invalid pointer"},
        {0x80040201u, "IDispatch error #1"},
        {0x80040E14u, "IDispatch error #3092"},
        {0x8004FFFFu, "IDispatch error #65023"},
        {0x80040200u, "Unknown error 0x80040200"},
        {0x800A0E78u, "Unknown error 0x800A0E78"},
        {0x00000001u, "Unknown error 0x1"},
    };
    for (const Case& c : cases) EXPECT_EQ(AdoErrorMessage(c.code).str(), c.text) << std::hex << c.code;
}

TEST_F(AdoErrorTest, ExceptionFormThrowsTheRecordAndDumpErrorWritesFourLines)
{
    CAdoConnection c;
    ADO_SetExceptionComment("CLayer::Load");
    try {
        failingOpen(c);
        FAIL() << "no exception";
    } catch (CAdoException& e) {
        EXPECT_STREQ(e.m_szMessage, "Unspecified error");
        EXPECT_STREQ(e.m_szSource, "SQLite");
        EXPECT_NE(std::string(e.m_szDescription).find("missing.mdb"), std::string::npos);
        EXPECT_NEAR(e.m_time.Value(), OleDateNow(), 1.0 / 24);
        EXPECT_STREQ(AdoLastErrorRecord().m_szDescription, e.m_szDescription);
        e.DumpError();
        e.DumpError();
    }
    // The throw left Open before its clean-up; the connection holds nothing.
    EXPECT_FALSE(c.IsOpen());
    const std::string log = LogText();
    const std::string entry =
        "\\d\\d/\\d\\d/\\d{4}( \\d\\d:\\d\\d:\\d\\d)?\nSQLite\nUnspecified error\n[^\n]*missing\\.mdb[^\n]* "
        "\\(CLayer::Load\\)\n\n";
    EXPECT_TRUE(std::regex_match(log, std::regex("(" + entry + "){2}")))
        << log;
}

TEST_F(AdoErrorTest, EmptySourceAndDescriptionGiveEmptyLinesAndNoComment)
{
    try {
        ThrowAdoError(AdoError(0x80040E37u, "", ""));
        FAIL();
    } catch (CAdoException& e) {
        e.DumpError();
    }
    const std::string log = LogText();
    EXPECT_TRUE(std::regex_match(log, std::regex("[^\n]+\n\nIDispatch error #3127\n\n\n"))) << log;
}

TEST_F(AdoErrorTest, LongDescriptionsAreCutInTheRecordButNotInPlace)
{
    const std::string longText = std::string(1990, 'x') + "0123456789";
    try {
        ThrowAdoError(AdoError(0x80004005u, "S", CString(longText)));
        FAIL();
    } catch (CAdoException& e) {
        EXPECT_EQ(std::string(e.m_szDescription), longText.substr(0, 1023));
        e.DumpError();
    }
    EXPECT_NE(LogText().find(longText.substr(0, 1023) + "\n\n"), std::string::npos);
    EXPECT_EQ(LogText().find(longText.substr(0, 1024)), std::string::npos);

    const CString line = FormatInPlaceLogLine(AdoError(0x80004005u, "S", CString(longText)));
    EXPECT_NE(line.Find(longText.c_str()), -1);
}

TEST_F(AdoErrorTest, InPlaceBuildsWriteOneLineAndGiveFalse)
{
    for (Deliverable d : {Deliverable::Plugin, Deliverable::Viewer, Deliverable::Tin, Deliverable::Conv,
                          Deliverable::RasterServer, Deliverable::OrxCli}) {
        ResetSwitches();
        SetCurrentDeliverable(d);
        ADO_SetExceptionComment("CTheme::Open");
        ADO_SetShowMessageToLog(0);  // the in-place form ignores it
        captureBoxes();
        CAdoConnection c;
        EXPECT_FALSE(failingOpen(c)) << DeliverableName(d);
        EXPECT_FALSE(c.IsOpen());
        EXPECT_TRUE(boxes.empty());
        const std::string log = LogText();
        // The older builds carry no comment.
        const bool older = d == Deliverable::Viewer || d == Deliverable::Tin;
        const std::string expected =
            "[0-9/: ]{17,}: Code = 80004005 Msg: Unspecified error Source: SQLite Description: [^\n]*missing\\.mdb[^\n]*" +
            std::string(older ? "" : " \\(CTheme::Open\\)") + " Exe=/[^\n]*common_tests\n";
        EXPECT_TRUE(std::regex_match(log, std::regex(expected))) << DeliverableName(d) << ": " << log;
    }
}

TEST_F(AdoErrorTest, DatabaseHelperBuildShowsAMessageBox)
{
    SetCurrentDeliverable(Deliverable::Db);
    captureBoxes();
    ADO_SetExceptionComment("ignored");
    CAdoConnection c;
    EXPECT_FALSE(failingOpen(c));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(std::regex_match(boxes[0], std::regex("Msg: Unspecified error Source: SQLite Description: .*missing\\.mdb.*")))
        << boxes[0];
    EXPECT_EQ(boxes[0].find("ignored"), std::string::npos);
    EXPECT_FALSE(LogExists());
}

TEST_F(AdoErrorTest, ShowToLogZeroMakesDumpErrorShowABox)
{
    captureBoxes();
    ADO_SetShowMessageToLog(0);
    EXPECT_EQ(ADO_GetShowMessageToLog(), 0);
    try {
        ThrowAdoError(AdoError(0x80004005u, "Src", "Desc"));
    } catch (CAdoException& e) {
        e.DumpError();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(std::regex_match(boxes[0], std::regex("[^\n]+\nSrc\nUnspecified error\nDesc")));
    EXPECT_FALSE(LogExists());
}

TEST_F(AdoErrorTest, DisabledReportingGivesFalseSilentlyInEveryForm)
{
    for (Deliverable d : {Deliverable::Generic, Deliverable::Orx, Deliverable::Plugin, Deliverable::Db}) {
        ResetSwitches();
        SetCurrentDeliverable(d);
        captureBoxes();
        ADO_DisableDumpError();
        EXPECT_EQ(ADO_GetDisabledDumpError(), 1);
        CAdoConnection c;
        EXPECT_FALSE(failingOpen(c)) << DeliverableName(d);
        EXPECT_FALSE(c.IsOpen());
        CAdoException e;
        e.DumpError();
        EXPECT_NO_THROW(ThrowAdoError(AdoError(0x80004005u, "s", "d")));
        EXPECT_FALSE(LogExists()) << DeliverableName(d);
        EXPECT_TRUE(boxes.empty());
        ADO_EnableDumpError();
        EXPECT_EQ(ADO_GetDisabledDumpError(), 0);
    }
}

TEST_F(AdoErrorTest, QuietScopeSilencesItsOwnThreadOnly)
{
    auto throws = [] {
        try {
            ThrowAdoError(AdoError(0x80004005u, "s", "d"));
        } catch (CAdoException&) {
            return true;
        }
        return false;
    };
    {
        AdoQuietScope quiet;
        EXPECT_FALSE(throws());
        {
            AdoQuietScope inner;
            EXPECT_FALSE(throws());
        }
        EXPECT_FALSE(throws()) << "still inside the outer scope";
        // The process-wide switch is not the scope's: another thread reports
        // while this one is quiet.
        EXPECT_EQ(ADO_GetDisabledDumpError(), 0);
        bool other = false;
        std::thread([&] { other = throws(); }).join();
        EXPECT_TRUE(other);
    }
    EXPECT_TRUE(throws());
    // A switch set inside a scope stays set after it.
    {
        AdoQuietScope quiet;
        ADO_DisableDumpError();
    }
    EXPECT_EQ(ADO_GetDisabledDumpError(), 1);
    EXPECT_FALSE(throws());
    bool other = true;
    std::thread([&] { other = throws(); }).join();
    EXPECT_FALSE(other) << "the process-wide switch holds for every thread";
    ADO_EnableDumpError();
}

TEST_F(AdoErrorTest, CommentPersistsUntilReplaced)
{
    SetCurrentDeliverable(Deliverable::Plugin);
    CAdoConnection c;
    ADO_SetExceptionComment("First");
    failingOpen(c);
    failingOpen(c);
    ADO_SetExceptionComment("");
    failingOpen(c);
    const std::string log = LogText();
    std::vector<std::string> lines;
    for (size_t p = 0, q; (q = log.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(log.substr(p, q - p));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" (First) Exe="), std::string::npos);
    EXPECT_NE(lines[1].find(" (First) Exe="), std::string::npos);
    EXPECT_EQ(lines[2].find("(First)"), std::string::npos);
}

TEST_F(AdoErrorTest, RecordsetOperationsSetTheirTraceComment)
{
    SetCurrentDeliverable(Deliverable::Conv);
    const std::string path = MakeSqliteFile("trace.mdb", {"CREATE TABLE t (a INTEGER)"});
    CAdoConnection c;
    c.SetACCESS2000(path.c_str());
    ASSERT_TRUE(c.Open());
    CAdoRecordset rs;
    EXPECT_FALSE(rs.OpenSQL(c, "SELECT nope FROM t"));
    EXPECT_FALSE(rs.OpenTable(c, "absent"));
    EXPECT_FALSE(rs.GetFieldValue(0L, *std::make_unique<COleVariant>()));  // no recordset: nothing reported
    ASSERT_TRUE(rs.OpenSQL(c, "SELECT a FROM t"));
    COleVariant v;
    EXPECT_FALSE(rs.GetFieldValue(5L, v));  // empty result: no current record
    const std::string log = LogText();
    for (const char* comment : {"(CAdoRecordset::OpenSQL(...))", "(CAdoRecordset::OpenTable(...))",
                                "(CAdoRecordset::GetFieldValue(5))"})
        EXPECT_NE(log.find(comment), std::string::npos) << comment << "\n" << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST_F(AdoErrorTest, SecretsAreMaskedEverywhere)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Provider=sqloledb;User Id=sa;Password=s3cret;", "Provider=sqloledb;User Id=sa;Password=****;"},
        {"Data Source=x;Password=last", "Data Source=x;Password=****"},
        {"UID=u;PWD={a;b}};c};DSN=x", "UID=u;PWD=****;DSN=x"},
        {"Jet OLEDB:Database Password = 'p w';Mode=1", "Jet OLEDB:Database Password = ****;Mode=1"},
        {"Password=;", "Password=;"},
        {"http://user:pa55@gw.example/ADOproxy.dll?x", "http://user:****@gw.example/ADOproxy.dll?x"},
        {"ConnectionString=\"a;Password=pw\"&mode=1", "ConnectionString=\"a;Password=****\"&mode=1"},
        {"no secrets here", "no secrets here"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskSecrets(c.in).str(), c.out) << c.in;

    SetCurrentDeliverable(Deliverable::Plugin);
    ReportAdoError(AdoError(0x80004005u, "Driver;Pwd=abc", "Login failed for Provider=x;Password=hunter2;"));
    try {
        SetCurrentDeliverable(Deliverable::Orx);
        ReportAdoError(AdoError(0x80004005u, "s", "Password=hunter2"));
    } catch (CAdoException& e) {
        EXPECT_STREQ(e.m_szDescription, "Password=****");
    }
    const std::string log = LogText();
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("abc"), std::string::npos) << log;
}

TEST_F(AdoErrorTest, UnwritableLogLosesTheReportSilently)
{
    SetCurrentDeliverable(Deliverable::Plugin);
    const auto path = vortana::LogFilePath("c:\\ADOerror.log");
    std::filesystem::create_directories(path);  // a folder where the file should be
    CAdoConnection c;
    EXPECT_FALSE(failingOpen(c));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace dbtest
