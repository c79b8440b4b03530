// Helpers of the database layer's tests: fresh switches, SQLite fixture files
// made with the library itself, the log file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AdoConnection.h"
#include "AdoException.h"
#include "BuildVariant.h"
#include "Home.h"

namespace dbtest {

// The port of the throw-away PostgreSQL server: the fixture writes the port
// it could bind into its folder; the configured port is the fall-back.
inline std::string TestPostgresPort()
{
    if (const char* dir = std::getenv("VORTANA_TEST_PG_DIR")) {
        std::ifstream in(std::string(dir) + "/port");
        std::string port;
        if (in >> port) return port;
    }
    const char* p = std::getenv("VORTANA_TEST_PG_PORT");
    return p ? p : "55432";
}

inline void ResetSwitches()
{
    vortana::SetCurrentDeliverable(vortana::Deliverable::Generic);
    ADO_EnableDumpError();
    ADO_SetShowMessageToLog(1);
    ADO_SetExceptionComment("");
    SetAdoMessageBoxHook(nullptr);
    SetDataLinkPromptHook(nullptr);
    std::error_code ec;
    std::filesystem::remove(vortana::LogFilePath("c:\\ADOerror.log"), ec);
}

inline std::string LogText()
{
    std::ifstream in(vortana::LogFilePath("c:\\ADOerror.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool LogExists() { return std::filesystem::exists(vortana::LogFilePath("c:\\ADOerror.log")); }

// A new SQLite database file holding what the statements make.
inline std::string MakeSqliteFile(const std::string& name, const std::vector<std::string>& statements = {})
{
    const std::filesystem::path path = vortana::DataFolder() / name;
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, &err), SQLITE_OK);
    for (const std::string& s : statements) {
        EXPECT_EQ(sqlite3_exec(db, s.c_str(), nullptr, nullptr, &err), SQLITE_OK) << s << ": " << (err ? err : "");
        sqlite3_free(err);
        err = nullptr;
    }
    sqlite3_close(db);
    return path.string();
}

// Counts rows of a table straight from the file, past the layer.
inline long SqliteCount(const std::string& path, const std::string& table)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSwitches(); }
    void TearDown() override { ResetSwitches(); }
};

}  // namespace dbtest
