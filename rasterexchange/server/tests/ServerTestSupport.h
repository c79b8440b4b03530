// Fixtures of the server tests: configuration databases made from the
// shipped schema script, with or without the optional theme columns.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BuildVariant.h"
#include "Connections.h"
#include "Home.h"
#include "Progress.h"

namespace plxtest {

// A file that cannot be opened gives an empty string and no failure, which lets callers poll for a
// file that does not exist yet.
inline std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens and closes its own connection on each call. A failed ASSERT leaves only this function, so
// the calling test goes on unless it checks for fatal failures itself.
inline void Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The text is copied before sqlite3_free, and the check waits until the database is closed,
    // because a failing ASSERT returns at once.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

// Columns are joined with "|" and each row ends with a newline, so a caller wanting a bare value
// cuts the last character. A statement that does not prepare gives the same empty text as a query
// without rows.
inline std::string QueryText(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                out += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out += "\n";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// A new configuration database: the schema, then the statements.
inline std::string MakeConfigDb(const std::string& name, const std::vector<std::string>& statements = {},
                                bool optionalColumns = true)
{
    const std::filesystem::path path = vortana::DataFolder() / name;
    std::filesystem::create_directories(path.parent_path());
    // The schema script must run on an empty database, so a file left by an earlier test goes
    // first.
    std::filesystem::remove(path);
    Exec(path.string(), ReadFile(PLXSVR2_SCHEMA_PATH));
    if (!optionalColumns) {
        Exec(path.string(), "ALTER TABLE TemiRaster DROP COLUMN SRS");
        Exec(path.string(), "ALTER TABLE TemiRaster DROP COLUMN Hierarchy");
    }
    // These run after the optional columns are dropped, so with optionalColumns false they must
    // not name SRS or Hierarchy.
    for (const std::string& s : statements) Exec(path.string(), s);
    return path.string();
}

inline std::string ServerLogText() { return ReadFile(vortana::LogsFolder() / "PLXsvr2.log"); }
inline std::string AdoLogText() { return ReadFile(vortana::LogFilePath("c:\\ADOerror.log")); }

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vortana::SetCurrentDeliverable(vortana::Deliverable::RasterServer);
        CPellixDatabase::SetInPlaceOpenFilter(nullptr);
    }
    // Connections and progress settings are process-wide, so they are put back for the next test.
    // ProgressEnd closes a run that a failed ASSERT may have left open.
    void TearDown() override
    {
        plx::FreeAllConnections();
        CPellixDatabase::SetInPlaceOpenFilter(nullptr);
        SetProgressViewFactory(nullptr);
        SetProgressMode(ProgressMode::OwnDialog, nullptr, "Brevant - Pellix", "Elaborazione in corso");
        ProgressEnd();
    }
};

}  // namespace plxtest
