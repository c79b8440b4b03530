// Connection, cursors, exceptions and the stand-in's Oracle manners, on the
// PostgreSQL fixture server.
#include <dlfcn.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "OracleTestSupport.h"
#include "RunCommand.h"

using oratest::OracleStand;
using oratest::Outcome;
using vortana::test::RunCommand;

namespace {

// An unopenable path gives an empty string instead of an error, so a search for an expected text
// in the result then fails in the caller.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Everything under the home folder's logs and profile.
std::string AllLogsAndSettings()
{
    std::string all;
    for (const char* folder : {"logs", "profile"}) {
        const auto dir = vortana::HomeFolder() / folder;
        // The directory iterator throws on a folder that does not exist, so a folder not yet made
        // is skipped.
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            if (entry.is_regular_file()) all += ReadAll(entry.path());
    }
    return all;
}

}  // namespace

// TEST_F turns a test into a class derived from this fixture, so the body of
// MissingClientLibraryOrFunction can call the protected check, and the check can use the fixture's
// user, password and settings.
class OracleConnection : public OracleStand {
protected:
    void CheckMissingClientLibraryOrFunction();
};

TEST_F(OracleConnection, LogsOnAndOff)
{
    EXPECT_EQ(connection.IsConnected(), 0);
    Connect();
    // Reads the object's first bytes as an int, so the connected flag has to stay at offset 0. A
    // member placed before it, or a first virtual function with its table pointer, would break
    // this layout.
    EXPECT_EQ(*reinterpret_cast<const int*>(&connection), 1) << "the flag is the first word";
    EXPECT_STREQ(connection.DataSource(), oratest::kSource);
    EXPECT_STREQ(connection.User(), user.c_str());
    EXPECT_EQ(One("SELECT dummy FROM dual"), "X");
    // The reader's and writer's cache settings are accepted.
    connection.SetCacheSize(200000000, false);
    // The query that follows shows that the session still works after both cache settings.
    connection.SetCacheSize(20, true);
    EXPECT_EQ(One("SELECT 1 FROM dual"), "1");
    connection.Disconnect();
    EXPECT_EQ(connection.IsConnected(), 0);
    // Disconnect has to leave an empty string here, not a null pointer: EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ(connection.DataSource(), "");
    EXPECT_STREQ(connection.User(), "");
    connection.Disconnect();  // twice: harmless
    EXPECT_EQ(connection.IsConnected(), 0);
}

TEST_F(OracleConnection, FailedLogonsLeaveNothingAndTellNoSecret)
{
    struct Case {
        const char* what;
        std::string source, name, word;
    };
    // Each case spoils one of the three logon values and keeps the other two right, so the failure
    // can come only from the value it names.
    const Case cases[] = {
        {"wrong password", oratest::kSource, user, "not-" + password},
        {"unknown data source", "NOSUCHSOURCE", user, password},
        {"unknown user", oratest::kSource, "nobody_" + user, password},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so the empty texts checked below cannot be left over from
        // an earlier attempt.
        Connection attempt;
        EXPECT_NE(attempt.Connect(c.source.c_str(), c.name.c_str(), c.word.c_str()), 0) << c.what;
        EXPECT_EQ(attempt.IsConnected(), 0) << c.what;
        EXPECT_STREQ(attempt.DataSource(), "") << c.what;
        EXPECT_STREQ(attempt.User(), "") << c.what;
    }
    // A data source that carries credentials is refused: they belong to the logon.
    {
        // Appending keeps the entries already in the settings. The new line names the right host,
        // port, database and password, and the logon below uses the right user, so the only thing
        // left to refuse is the password inside the entry.
        std::ofstream ini(vortana::ProfileFolder() / "oci.ini", std::ios::app);
        ini << "WITHPASSWORD=host=127.0.0.1 port=" << port << " dbname=" << database << " password=" << password << "\n";
    }
    Connection attempt;
    EXPECT_NE(attempt.Connect("WITHPASSWORD", user.c_str(), password.c_str()), 0);
    EXPECT_EQ(attempt.IsConnected(), 0);
    // Remove the deliberately bad line, then check nothing else holds the password.
    WriteSettings(QZPGOCI_PATH);
    Connect();
    // Runs last, when the failed attempts and one good logon have had their chance to write. The
    // wrong password tried above is "not-" plus the real one, so this search would find that text
    // as well.
    EXPECT_EQ(AllLogsAndSettings().find(password), std::string::npos);
}

// Counts the user's sessions on the server itself, through the separate admin connection, because
// the client's own flag cannot show that the server side has ended.
TEST_F(OracleConnection, DestructionAndErrorStatusesEndTheSession)
{
    const std::string sessions = "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + user + "'";
    auto count = [&] {
        PGresult* r = PQexec(admin, sessions.c_str());
        // An unexpected result gives "?", which equals neither "1" nor "0", so a failed query
        // cannot pass for a count. The value is copied into the string before PQclear frees the
        // memory it points to.
        const std::string n = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "?";
        PQclear(r);
        return n;
    };
    {
        Connection scoped;
        scoped.Connect(oratest::kSource, user.c_str(), password.c_str());
        ASSERT_TRUE(scoped.IsConnected());
        EXPECT_EQ(count(), "1");
    }
    // The server ends a session a little after the client has closed it, so the count is polled:
    // at most 50 waits of 20 ms, about one second, before the check below decides.
    for (int wait = 0; wait < 50 && count() != "0"; ++wait) ::usleep(20000);
    EXPECT_EQ(count(), "0");
    Connect();
    // A status that carries only information must keep the session. OCI_ERROR, passed next with
    // the same handle, must end it and clear the data source just as Disconnect does.
    connection.CheckDisconnect(connection.ErrorHandle(), OCI_SUCCESS_WITH_INFO);
    EXPECT_EQ(connection.IsConnected(), 1);
    connection.CheckDisconnect(connection.ErrorHandle(), OCI_ERROR);
    EXPECT_EQ(connection.IsConnected(), 0);
    EXPECT_STREQ(connection.DataSource(), "");
}

TEST_F(OracleConnection, FirstLogonsAtOnceMakeTheSchemaOnce)
{
    // Sessions logging on together to a fresh database: the compatibility
    // schema is made by one of them, and every logon succeeds.
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // Each thread has a connection of its own, which logs off when the lambda returns. The
            // thread only counts its success; the expectation is checked once, in the main thread.
            Connection c;
            c.Connect(oratest::kSource, user.c_str(), password.c_str());
            if (c.IsConnected()) ++connected;
        });
    // The threads use the counter and the fixture by reference, so they must be joined before the
    // count is read and before these locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(connected.load(), 6);
}

// Needs a process of its own: once the client library is loaded it stays
// for the life of the process, and an earlier test of a whole run has loaded
// it. The checks run in a fresh start of this executable that runs only this
// test; its status tells whether they held.
TEST_F(OracleConnection, MissingClientLibraryOrFunction)
{
    // The "fast" style only forks, and the child would inherit a client library already loaded by
    // the parent. "threadsafe" starts the executable again, so nothing is loaded yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures recorded in the child do not reach the parent, so they are turned into exit status
    // 0 or 1. _Exit neither flushes streams nor runs destructors, hence the fflush before it:
    // without it the child's failure messages could be lost.
    EXPECT_EXIT(
        {
            CheckMissingClientLibraryOrFunction();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The order matters: both bad libraries come first, because a client library that has loaded stays
// for the life of the process. The log is read after both attempts, and the good library is set
// last.
void OracleConnection::CheckMissingClientLibraryOrFunction()
{
    // No library at the path, then a library without the client functions.
    for (const std::string& library : {std::string("/nonexistent/libclntsh.so"), std::string("libm.so.6")}) {
        // The first path fails when the library is opened. The second opens, being the C maths
        // library, and fails only when the client functions are looked up in it.
        WriteSettings(library);
        Connection attempt;
        EXPECT_NE(attempt.Connect(oratest::kSource, user.c_str(), password.c_str()), 0) << library;
        EXPECT_EQ(attempt.IsConnected(), 0) << library;
        EXPECT_STREQ(attempt.DataSource(), "");
        EXPECT_STREQ(attempt.User(), "");
        // A cursor on it reports, never calls through a null table.
        Cursor cursor(&attempt);
        // Open on a connection without a client must throw. The exception arrives as a pointer,
        // and the handler that catches it has to release it with Delete.
        try {
            cursor.Open();
            ADD_FAILURE() << "a cursor opened without a client";
        } catch (CException* e) {
            e->Delete();
        }
    }
    const std::string log = ReadAll(vortana::LogFilePath("oci.log"));
    // The first failure must name the path that was tried, the second the function that was not
    // found. The whole log is printed if either text is missing.
    EXPECT_NE(log.find("/nonexistent/libclntsh.so"), std::string::npos) << log;
    EXPECT_NE(log.find("lacks OCIInitialize"), std::string::npos) << log;
    // A corrected setting is taken at the next logon.
    WriteSettings(QZPGOCI_PATH);
    // Logging on after two failures in the same process shows that a failed load is not
    // remembered.
    Connect();
}

TEST_F(OracleConnection, LibraryHoldsNoClientSymbol)
{
    // The vector library reaches the client only through the loaded table:
    // no client function is defined in it or needed from elsewhere.
    const std::string symbols = RunCommand(std::string("nm -D ") + QZORX_PATH);
    // Without output the loop below would have nothing to compare and would pass, so an empty list
    // stops the test here.
    ASSERT_FALSE(symbols.empty());
    std::istringstream lines(symbols);
    std::string line;
// Expands the client's own function list into an array of names, so a function added to that list
// is covered here without a change to the test.
#define VORTANA_OCI_NAME(fn) #fn,
    const char* names[] = {VORTANA_OCI_FUNCTIONS(VORTANA_OCI_NAME)};
#undef VORTANA_OCI_NAME
    while (std::getline(lines, line)) {
        // The name is what follows the last space. On a line without a space find_last_of gives
        // npos, and npos + 1 wraps to 0, so the whole line is taken.
        const std::string symbol = line.substr(line.find_last_of(' ') + 1);
        for (const char* name : names) EXPECT_NE(symbol, name) << line;
    }
    // The stand-in exports exactly the client functions.
    const std::string exported = RunCommand(std::string("nm -D --defined-only ") + QZPGOCI_PATH);
    std::istringstream defined(exported);
    int count = 0;
    while (std::getline(defined, line)) {
        const std::string symbol = line.substr(line.find_last_of(' ') + 1);
        bool known = false;
        for (const char* name : names) known = known || symbol == name;
        EXPECT_TRUE(known) << symbol;
        ++count;
    }
    // Together with the check in the loop this compares both ways: no export is outside the list,
    // and an equal count means that no listed function is missing.
    EXPECT_EQ(count, static_cast<int>(sizeof names / sizeof names[0]));
}

// Gives its tests a logged-on connection and a table ROADS with two committed rows: one has a NULL
// note, the other a note of 36 characters, longer than the buffer it is later fetched into.
class OracleCursor : public OracleStand {
protected:
    void SetUp() override
    {
        OracleStand::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before a connection is tried.
        if (HasFatalFailure()) return;
        Connect();
        Ok("CREATE TABLE \"ROADS\" (id NUMBER(10) PRIMARY KEY, name VARCHAR2(40), note VARCHAR2(200))");
        Ok("INSERT INTO roads VALUES (1, 'Via Roma', NULL)");
        Ok("INSERT INTO roads VALUES (2, 'Corso Italia', 'a rather long note that does not fit')");
        // Committed so that a rollback in a test undoes only that test's own work and leaves these
        // two rows.
        Ok("COMMIT");
    }
};

TEST_F(OracleCursor, NoRowIsToldAtExecuteAndAfterTheLast)
{
    Cursor cursor(&connection);
    int id = 0;
    short ind = 0;
    cursor.Open();
    cursor.Prepare("SELECT id FROM roads WHERE id > 100");
    // The define hands over the addresses of id and ind. Execute and Fetch write to them later, so
    // both variables must outlive the cursor's use.
    cursor.DefineByPos(1, &id, sizeof id, &ind, SQLT_INT);
    try {
        // Execute(1) already fetches the first row, so an empty result is reported here and not by
        // a later Fetch.
        cursor.Execute(1);
        ADD_FAILURE() << "no exception for an empty result";
    } catch (CCursorDataException* e) {
        EXPECT_EQ(e->m_status, 100);
        e->Delete();
    }
    cursor.Close();

    cursor.Open();
    cursor.Prepare(CString("SELECT id FROM roads ORDER BY id"));
    cursor.DefineByPos(1, &id, sizeof id, &ind, SQLT_INT);
    // Row 1 arrives with the execute itself, and the larger second argument does not change that:
    // the next Fetch still moves on by one row, to id 2.
    cursor.Execute(1, 100);
    EXPECT_EQ(id, 1);
    cursor.Fetch(1);
    EXPECT_EQ(id, 2);
    try {
        cursor.Fetch(1);
        ADD_FAILURE() << "no exception after the last row";
    } catch (CCursorDataException* e) {
        EXPECT_EQ(e->m_status, 100);
        char text[64];
        EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
        EXPECT_STREQ(text, "Cursor data exception (#100)");
        e->Delete();
    }
    cursor.Close();
}

TEST_F(OracleCursor, FetchRulesForNullsAndLongTexts)
{
    Cursor cursor(&connection);
    char name[64];
    char note[8];
    // Both indicators start at 7, which none of the expected results (0, -1 and 36) equals, so an
    // indicator that was not written shows up. The Z bytes below do the same for the buffer.
    short nameInd = 7, noteInd = 7;
    std::memset(note, 'Z', sizeof note);
    cursor.Open();
    cursor.Prepare("SELECT name, note FROM roads ORDER BY id");
    cursor.DefineByPos(1, name, sizeof name, &nameInd, SQLT_STR);
    cursor.DefineByPos(2, note, sizeof note, &noteInd, SQLT_STR);
    cursor.Execute(1);
    EXPECT_STREQ(name, "Via Roma");
    EXPECT_EQ(nameInd, 0);
    // NULL: indicator -1, buffer untouched.
    EXPECT_EQ(noteInd, -1);
    EXPECT_EQ(note[0], 'Z');
    // Too long: cut to size - 1 plus the terminator, indicator the full
    // length, and the status ends the fetch loop like the end of the rows.
    try {
        cursor.Fetch(1);
        ADD_FAILURE() << "a cut value went unreported";
    } catch (CCursorDataException* e) {
        // A cut value has status 1 where the end of the rows has 100. The exception class is the
        // same, so a caller that needs to tell them apart must look at m_status.
        EXPECT_EQ(e->m_status, 1);
        e->Delete();
    }
    // The buffer has 8 bytes: the 7 characters "a rathe" and the terminator. The indicator still
    // gives the full 36, which is how a caller learns the size it needed.
    EXPECT_STREQ(note, "a rathe");
    EXPECT_EQ(noteInd, static_cast<short>(std::strlen("a rather long note that does not fit")));
    cursor.Close();

    // Without an indicator a NULL is Oracle's error 1405.
    cursor.Open();
    cursor.Prepare("SELECT note FROM roads WHERE id = 1");
    cursor.DefineByPos(1, note, sizeof note, nullptr, SQLT_STR);
    try {
        cursor.Execute(1);
        ADD_FAILURE() << "NULL without indicator went unreported";
    } catch (CCursorGeneralException* e) {
        EXPECT_EQ(e->m_error, 1405);
        e->Delete();
    }
    cursor.Close();
}

TEST_F(OracleCursor, ServerErrorsCarryOracleNumbers)
{
    struct Case {
        const char* sql;
        int error;
    };
    // Several cases rest on SetUp: id 1 is taken, so the insert is a duplicate key, and ROADS
    // exists, so creating it again fails. The statements share one connection, so each must also
    // leave the session usable for the next.
    const Case cases[] = {
        {"SELECT * FROM no_such_table", 942},
        {"INSERT INTO roads VALUES (1, 'again', NULL)", 1},
        {"CREATE TABLE roads (id NUMBER)", 955},
        {"SELECT no_such_column FROM roads", 904},
        {"SELECT no_such_seq.NEXTVAL FROM dual", 2289},
        {"SELECT id FROM roads WHERE id = 'x'", 1722},
        {"SELEKT 1 FROM dual", 900},
    };
    for (const Case& c : cases) {
        const Outcome o = Run(c.sql);
        EXPECT_EQ(o.error, c.error) << c.sql << ": " << o.message;
        char prefix[16];
        // The number is padded to five digits: 942 becomes "ORA-00942: " and 1 becomes "ORA-00001:
        // ".
        std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", c.error);
        // rfind from position 0 can match only at the start, so this tests that the message begins
        // with the prefix.
        EXPECT_EQ(o.message.rfind(prefix, 0), 0u) << o.message;
    }
}

TEST_F(OracleCursor, ErrorsBecomeAdoExceptionsCutToTheirFields)
{
    // The 3000 character literal makes the statement far longer than the source field it is copied
    // into below.
    std::string longSql = "SELECT * FROM no_such_table WHERE name = '" + std::string(3000, 'x') + "'";
    Cursor cursor(&connection);
    cursor.Open();
    // Prepare and Execute stand in the same try block, so the test does not depend on which of
    // them reports the missing table.
    try {
        cursor.Prepare(longSql.c_str());
        cursor.Execute(1);
        ADD_FAILURE() << "a missing table went unreported";
    } catch (CCursorGeneralException* e) {
        EXPECT_EQ(e->m_error, 942);
        char text[512];
        e->GetErrorMessage(text, sizeof text);
        EXPECT_EQ(std::string(text).rfind("General cursor exception (#942): ORA-00942: ", 0), 0u) << text;
        CAdoException ado;
        OCIErrorToAdoException(e, &ado, ("COracleSDOUtility::Test: " + longSql).c_str());
        EXPECT_STREQ(ado.m_szMessage, "ORACLE error 942");
        // The source text is cut to 1023 characters, while the message and the start of the
        // description stay whole.
        EXPECT_EQ(std::strlen(ado.m_szSource), 1023u);
        EXPECT_EQ(std::string(ado.m_szDescription).rfind("ORA-00942: ", 0), 0u);
        CAdoException none;
        // Without a source text the field must become an empty string. The exception is deleted
        // only after this second conversion has read it.
        OCIErrorToAdoException(e, &none, nullptr);
        EXPECT_STREQ(none.m_szSource, "");
        e->Delete();
    }
    cursor.Close();
    // An error numbered 0 reads without the number.
    CCursorGeneralException zero(0, "lost");
    char text[64];
    zero.GetErrorMessage(text, sizeof text);
    EXPECT_STREQ(text, "General cursor exception: lost");
    // A size of 10 leaves room for 9 characters and the terminator, so the text ends after
    // "General c".
    zero.GetErrorMessage(text, 10);
    EXPECT_STREQ(text, "General c");
}

TEST_F(OracleCursor, IdentifiersFoldAsOracleFoldsThem)
{
    // "ROADS" is the table made above; unquoted names find it in any case.
    EXPECT_EQ(One("SELECT COUNT(*) FROM Roads"), "2");
    EXPECT_EQ(One("SELECT COUNT(*) FROM \"ROADS\""), "2");
    // Unquoted names fold to upper case while quoted ones keep their case, so "roads" in quotes
    // names a table that does not exist.
    EXPECT_EQ(Run("SELECT COUNT(*) FROM \"roads\"").error, 942);
    Ok("CREATE TABLE \"lower\" (\"Mixed\" NUMBER)");
    Ok("CREATE TABLE \"Roads\" (id NUMBER)");
    // The expected order is by character code, capitals before small letters: ROADS, Roads, lower.
    // A sort by language rules could order them otherwise.
    const auto tables = Rows("SELECT table_name FROM user_catalog WHERE table_type = 'TABLE' ORDER BY table_name", 1);
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0][0], "ROADS");
    EXPECT_EQ(tables[1][0], "Roads");
    EXPECT_EQ(tables[2][0], "lower");
    EXPECT_EQ(One("SELECT column_name FROM user_tab_columns WHERE table_name = 'lower'"), "Mixed");
    // Texts in quotes are values, never names.
    EXPECT_EQ(One("SELECT COUNT(*) FROM roads WHERE name = 'Via Roma'"), "1");
}

TEST_F(OracleCursor, DictionaryViewsDescribeColumnsKeysAndIndexes)
{
    Ok("CREATE TABLE parcels (id INTEGER, area NUMBER, price NUMBER(12,2), code VARCHAR2(12), made DATE, "
       "CONSTRAINT parcels_pk PRIMARY KEY (id))");
    const auto columns = Rows("SELECT column_name, data_type, data_length, data_precision, data_scale "
                              "FROM user_tab_columns WHERE table_name = 'PARCELS' ORDER BY column_id",
                              5);
    // A NUMBER has length 22 whatever its declaration, and the other columns tell the kinds apart:
    // INTEGER has scale 0 without a precision, plain NUMBER has neither, and NUMBER(12,2) has
    // both. Rows gives a NULL as "<null>".
    const std::vector<std::vector<std::string>> expected = {
        {"ID", "NUMBER", "22", "<null>", "0"},         {"AREA", "NUMBER", "22", "<null>", "<null>"},
        {"PRICE", "NUMBER", "22", "12", "2"},          {"CODE", "VARCHAR2", "12", "<null>", "<null>"},
        {"MADE", "DATE", "7", "<null>", "<null>"},
    };
    EXPECT_EQ(columns, expected);
    EXPECT_EQ(Rows("SELECT constraint_name, constraint_type, index_name FROM user_constraints "
                   "WHERE table_name = 'PARCELS'",
                   3),
              (std::vector<std::vector<std::string>>{{"PARCELS_PK", "P", "PARCELS_PK"}}));
    EXPECT_EQ(Rows("SELECT column_name, position FROM user_cons_columns WHERE constraint_name = 'PARCELS_PK'", 2),
              (std::vector<std::vector<std::string>>{{"ID", "1"}}));
    // An index type name belongs to a domain index; the ordinary index behind a primary key has
    // none.
    EXPECT_EQ(One("SELECT ityp_name FROM user_indexes WHERE index_name = 'PARCELS_PK'"), "<null>");
}

TEST_F(OracleCursor, SequencesRownumAndDates)
{
    // The first NEXTVAL gives the start value 10 itself, so the insert below takes 11.
    Ok("CREATE SEQUENCE roads_seq START WITH 10");
    EXPECT_EQ(One("SELECT roads_seq.NEXTVAL FROM dual"), "10");
    Ok("INSERT INTO roads (id, name) VALUES (roads_seq.NEXTVAL, 'Viale Europa')");
    EXPECT_EQ(One("SELECT id FROM roads WHERE name = 'Viale Europa'"), "11");
    EXPECT_EQ(Rows("SELECT id FROM roads WHERE rownum = 1", 1).size(), 1u);
    Ok("CREATE TABLE visits (id NUMBER, seen DATE)");
    Ok("INSERT INTO visits VALUES (1, TO_DATE('2024-03-05 17:45:10', 'YYYY-MM-DD HH24:MI:SS'))");
    // An Oracle DATE keeps the time of day, which a PostgreSQL date would drop, so the hours,
    // minutes and seconds must come back too.
    EXPECT_EQ(One("SELECT TO_CHAR(seen, 'YYYY-MM-DD HH24:MI:SS') FROM visits"), "2024-03-05 17:45:10");
}

TEST_F(OracleCursor, BoundValuesByPositionAndName)
{
    Cursor cursor(&connection);
    int id = 5;
    char name[16] = "Via Po";
    short nameInd = 0, noteInd = -1;
    char note[4] = "";
    cursor.Open();
    // One statement mixes a bind by position with two by name. The indicator -1 on note sends NULL
    // whatever its buffer holds, and a null indicator pointer, as for id, sends the value as it
    // is.
    cursor.Prepare("INSERT INTO roads (id, name, note) VALUES (:1, :name, :note)");
    cursor.BindByPos(1, &id, sizeof id, nullptr, SQLT_INT);
    cursor.BindByName(":name", name, sizeof name, &nameInd, SQLT_STR);
    cursor.BindByName(":note", note, sizeof note, &noteInd, SQLT_STR);
    cursor.Execute(1);
    cursor.Close();
    EXPECT_EQ(Rows("SELECT name, note FROM roads WHERE id = 5", 2),
              (std::vector<std::vector<std::string>>{{"Via Po", "<null>"}}));
    // A quote inside a bound value is a value, never SQL.
    char evil[32] = "x'); DROP TABLE roads; --";
    id = 6;
    cursor.Open();
    cursor.Prepare("INSERT INTO roads (id, name) VALUES (:1, :2)");
    cursor.BindByPos(1, &id, sizeof id, nullptr, SQLT_INT);
    cursor.BindByPos(2, evil, sizeof evil, nullptr, SQLT_STR);
    cursor.Execute(1);
    cursor.Close();
    // Reading the row back shows both that the table still exists and that the text was stored
    // whole, with its quote.
    EXPECT_EQ(One("SELECT name FROM roads WHERE id = 6"), evil);
}

class OracleTransactions : public OracleCursor {};

TEST_F(OracleTransactions, FailedStatementUndoesOnlyItself)
{
    Ok("INSERT INTO roads (id, name) VALUES (3, 'Tre')");
    // A failed statement makes PostgreSQL refuse the rest of the transaction, while Oracle undoes
    // only that statement. Row 3 from before the failure and row 4 from after it must both survive
    // to the commit.
    EXPECT_EQ(Run("INSERT INTO roads (id, name) VALUES (3, 'Tre again')").error, 1);
    Ok("INSERT INTO roads (id, name) VALUES (4, 'Quattro')");
    Ok("COMMIT");
    Connection other;
    other.Connect(oratest::kSource, user.c_str(), password.c_str());
    ASSERT_TRUE(other.IsConnected());
    // A second session sees only committed rows, so finding 3 and 4 there shows that the COMMIT
    // took effect.
    EXPECT_EQ(Rows("SELECT id FROM roads WHERE id IN (3, 4) ORDER BY id", 1, &other),
              (std::vector<std::vector<std::string>>{{"3"}, {"4"}}));
}

TEST_F(OracleTransactions, DefinitionsCommitPendingWork)
{
    Ok("INSERT INTO roads (id, name) VALUES (3, 'Tre')");
    // Creating a table can be rolled back in PostgreSQL, but in Oracle it commits first. The
    // ROLLBACK that follows therefore has nothing left to undo, and row 3 stays.
    Ok("CREATE TABLE extra (id NUMBER)");
    Ok("ROLLBACK");
    EXPECT_EQ(One("SELECT COUNT(*) FROM roads WHERE id = 3"), "1");
    // A failing definition commits what came before it all the same.
    Ok("INSERT INTO roads (id, name) VALUES (4, 'Quattro')");
    EXPECT_EQ(Run("CREATE TABLE extra (id NUMBER)").error, 955);
    Ok("rollback");
    EXPECT_EQ(One("SELECT COUNT(*) FROM roads WHERE id = 4"), "1");
}

TEST_F(OracleTransactions, RollbackUndoesWhatFollowedTheLastCommit)
{
    Ok("INSERT INTO roads (id, name) VALUES (3, 'Tre')");
    Cursor cursor(&connection);
    cursor.Open();
    // Commits through the cursor's own method instead of a COMMIT statement; row 3 surviving the
    // later rollback shows that the two are equal.
    cursor.Commit();
    cursor.Close();
    Ok("INSERT INTO roads (id, name) VALUES (4, 'Quattro')");
    Ok("UPDATE roads SET name = 'Changed' WHERE id = 1");
    Ok("Rollback");
    // Row 1 has its old name back, row 3 was committed and stays, and row 4 is gone.
    EXPECT_EQ(Rows("SELECT id, name FROM roads WHERE id IN (1, 3, 4) ORDER BY id", 2),
              (std::vector<std::vector<std::string>>{{"1", "Via Roma"}, {"3", "Tre"}}));
    // Work never committed is gone after the session ends.
    Ok("INSERT INTO roads (id, name) VALUES (5, 'Cinque')");
    connection.Disconnect();
    Connect();
    EXPECT_EQ(One("SELECT COUNT(*) FROM roads WHERE id = 5"), "0");
}
