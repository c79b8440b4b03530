// The Oracle wrapper on the PostgreSQL stand-in: each test gets its own
// login role (a member of "vortana_oci", which logs on with a password over
// 127.0.0.1) and its own PostGIS database, both made through the fixture
// server's superuser and dropped afterwards.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "Home.h"
#include "ObjectCursor.h"

namespace oratest {

// The one data source name: WriteSettings writes it as the key in oci.ini and Connect asks for it,
// so both must keep using this constant.
constexpr const char* kSource = "TESTDB";

// The alphabet has exactly 32 characters, matching the % 32. It holds only lower-case letters and
// digits, so a word can stand in an unquoted SQL name without case folding changing it, and inside
// a quoted password without escaping.
inline std::string RandomWord(size_t n)
{
    std::random_device device;
    std::string s;
    const char* letters = "abcdefghijkmnpqrstuvwxyz23456789";
    for (size_t i = 0; i < n; ++i) s += letters[device() % 32];
    return s;
}

// The catcher's side of the cursor exceptions, as values.
struct Outcome {
    int error = 0;       // Oracle error number of a general exception
    int status = 0;      // status of a data exception
    std::string message;  // text of a general exception
};

class OracleStand : public ::testing::Test {
protected:
    // The role comes first because the database names it as owner. A failed ASSERT skips the test
    // body, but gtest still calls TearDown.
    void SetUp() override
    {
        port = dbtest::TestPostgresPort();
        admin = PQconnectdb(("host=127.0.0.1 port=" + port + " dbname=postgres user=postgres").c_str());
        ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
        // Process id plus random word keeps parallel runs apart on one server: pid 4321 and
        // "k7mq2x" give role vortana_oci_4321_k7mq2x and database oci_4321_k7mq2x.
        const std::string tag = std::to_string(::getpid()) + "_" + RandomWord(6);
        user = "vortana_oci_" + tag;
        password = RandomWord(24);
        database = "oci_" + tag;
        ASSERT_TRUE(Admin("CREATE ROLE " + user + " LOGIN PASSWORD '" + password + "' IN ROLE vortana_oci"));
        bool made = false;
        // PostgreSQL refuses to copy a template while another session is connected to it, so a
        // failed attempt is repeated, up to 50 times with 0.1 s pauses, about 5 seconds in all.
        for (int attempt = 0; attempt < 50 && !made; ++attempt) {
            made = Admin("CREATE DATABASE " + database + " OWNER " + user + " TEMPLATE template_postgis");
            if (!made) ::usleep(100000);
        }
        ASSERT_TRUE(made) << "no PostGIS template on the fixture server";
        WriteSettings(QZPGOCI_PATH);
    }

    void TearDown() override
    {
        // The order matters: the test's own session ends first, FORCE ends any others still on the
        // database, and the role can go only once the database it owns is gone.
        connection.Disconnect();
        Admin("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
        Admin("DROP ROLE IF EXISTS " + user);
        PQfinish(admin);
    }

    void WriteSettings(const std::string& library)
    {
        // Opening the stream replaces any earlier oci.ini, so a test may call this again with
        // another library. The text is flushed when the stream closes on return.
        std::ofstream ini(vortana::ProfileFolder() / "oci.ini");
        ini << "[Client]\nLibrary=" << library << "\n[DataSources]\n"
            << kSource << "=host=127.0.0.1 port=" << port << " dbname=" << database << "\n";
    }

    bool Admin(const std::string& sql)
    {
        PGresult* r = PQexec(admin, sql.c_str());
        // DDL reports COMMAND_OK and a query TUPLES_OK; anything else, including a null result,
        // counts as failure.
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        return ok;
    }

    void Connect()
    {
        connection.Connect(kSource, user.c_str(), password.c_str());
        // ASSERT leaves only this helper, so a calling test carries on unless it checks for the
        // fatal failure itself.
        ASSERT_TRUE(connection.IsConnected());
    }

    // Runs one statement; the outcome of its exceptions, if any.
    Outcome Run(const std::string& sql, Connection* on = nullptr)
    {
        Cursor cursor(on ? on : &connection);
        Outcome outcome;
        try {
            cursor.Open();
            cursor.Prepare(sql.c_str());
            cursor.Execute(1);
        } catch (CCursorGeneralException* e) {
            // The exceptions arrive as pointers, so their values are copied out before Delete.
            // With no exception, error and status both stay 0.
            outcome.error = e->m_error;
            outcome.message = static_cast<const char*>(e->m_message);
            e->Delete();
        } catch (CCursorDataException* e) {
            outcome.status = e->m_status;
            e->Delete();
        }
        cursor.Close();
        return outcome;
    }

    void Ok(const std::string& sql)
    {
        const Outcome o = Run(sql);
        EXPECT_EQ(o.error, 0) << sql << ": " << o.message;
        EXPECT_EQ(o.status, 0) << sql;
    }

    // Every row of a query as texts ("<null>" for NULL).
    std::vector<std::vector<std::string>> Rows(const std::string& sql, int columns, Connection* on = nullptr)
    {
        std::vector<std::vector<std::string>> rows;
        Cursor cursor(on ? on : &connection);
        // Sized once and never resized, because the cursor keeps the addresses given to
        // DefineByPos. SQLT_STR ends each text with a zero byte, leaving 4095 bytes for the value.
        std::vector<std::array<char, 4096>> buffers(static_cast<size_t>(columns));
        std::vector<short> indicators(static_cast<size_t>(columns));
        try {
            cursor.Open();
            cursor.Prepare(sql.c_str());
            for (int i = 0; i < columns; ++i)
                cursor.DefineByPos(i + 1, buffers[static_cast<size_t>(i)].data(), 4096, &indicators[static_cast<size_t>(i)],
                                   SQLT_STR);
            cursor.Execute(1);
            // Execute(1) has already filled the buffers with the first row, so each pass stores
            // before it fetches. The loop ends only by an exception: with two rows it stores,
            // fetches, stores, and the second Fetch throws.
            for (;;) {
                std::vector<std::string> row;
                for (int i = 0; i < columns; ++i)
                    row.push_back(indicators[static_cast<size_t>(i)] == -1 ? "<null>" : buffers[static_cast<size_t>(i)].data());
                rows.push_back(row);
                cursor.Fetch(1);
            }
        } catch (CCursorGeneralException* e) {
            ADD_FAILURE() << sql << ": " << static_cast<const char*>(e->m_message);
            e->Delete();
        } catch (CCursorDataException* e) {
            // Status 100 is OCI's "no data", the normal end of the rows, also for an empty result;
            // another status fails the test.
            EXPECT_EQ(e->m_status, 100) << sql;
            e->Delete();
        }
        cursor.Close();
        return rows;
    }

    // First column of the first row, though Rows still fetches them all. "<no row>" also comes
    // back when the query failed, but Rows has then recorded a failure.
    std::string One(const std::string& sql)
    {
        const auto rows = Rows(sql, 1);
        return rows.empty() ? "<no row>" : rows[0][0];
    }

    std::string port, user, password, database;
    // Superuser session for creating and dropping, separate from connection, which logs on as the
    // test's own role.
    PGconn* admin = nullptr;
    Connection connection;
};

}  // namespace oratest
