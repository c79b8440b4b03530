// The dBase backend: the .dbf files of a folder are the tables of an
// in-memory SQLite connection (virtual tables of DbaseTables.h), so SQL,
// filters and sorts run in SQLite while the data stays in the files. A
// CREATE TABLE statement makes a new .dbf file; DROP TABLE removes one.
#include <map>
#include <set>
#include <sqlite3.h>

#include "DbBackend.h"
#include "DbaseTables.h"
#include "PathResolve.h"

namespace vortana::db {

namespace {

CString stemOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// The in-memory connection that holds a folder's tables.
std::shared_ptr<sqlite3> openMemory()
{
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(raw);
        RaiseLayerError(AdoE_OutOfMemory, "The dBase driver cannot start.");
    }
    std::shared_ptr<sqlite3> db(raw, [](sqlite3* d) { sqlite3_close_v2(d); });
    sqlite3_extended_result_codes(raw, 1);
    RegisterDbaseModule(raw);
    return db;
}

bool isNoSuchTable(const AdoError& e) { return e.Description().Find("no such table") >= 0; }

class DbaseSession : public DbSession {
public:
    DbaseSession(std::string folder, std::shared_ptr<sqlite3> db, bool readOnly)
        : m_folder(std::move(folder)), m_db(std::move(db)), m_inner(WrapSqliteConnection(m_db, DbKind::DBase)),
          m_readOnly(readOnly)
    {
        sync();
    }

    DbKind Kind() const override { return DbKind::DBase; }

    void Close() override
    {
        m_inner->Close();
        m_db.reset();
    }

    void BeginTrans() override
    {
        m_inner->BeginTrans();
        m_inTransaction = true;
    }
    void CommitTrans() override
    {
        m_inner->CommitTrans();
        m_inTransaction = false;
    }
    void RollbackTrans() override
    {
        m_inner->RollbackTrans();
        m_inTransaction = false;
    }
    void SetIsolationLevel(long level) override { m_inner->SetIsolationLevel(level); }

    long Execute(const CString& sql, const std::vector<COleVariant>& params) override
    {
        if (IsCreateTableStatement(sql.str())) {
            if (m_readOnly) RaiseLayerError(AdoE_Fail, "The dBase folder is open for reading only.");
            std::string name, error;
            if (!CreateDbaseTableFromSql(m_folder, sql.str(), &name, &error)) RaiseLayerError(AdoE_Fail, error);
            sync();
            return -1;
        }
        return retrying([&] { return m_inner->Execute(sql, params); });
    }

    std::unique_ptr<DbCursor> Query(const CString& sql, const std::vector<COleVariant>& params) override
    {
        return retrying([&] { return m_inner->Query(sql, params); });
    }

    // A table is named after its file; "roads.dbf" names the table roads.
    std::unique_ptr<DbCursor> OpenTable(const CString& table) override
    {
        CString name = table;
        name.Trim();
        if (name.GetLength() > 4 && name.Right(4).CompareNoCase(".dbf") == 0) name = name.Left(name.GetLength() - 4);
        return DbSession::OpenTable(name);
    }

    // Reads the folder again. Outside a transaction the tables are made
    // anew, so a file rewritten with other fields shows them; recordsets
    // still open keep reading through the connection they were opened on.
    void RefreshCache() override
    {
        if (m_inTransaction || !m_db) {
            sync();
            return;
        }
        m_db = openMemory();
        m_inner = WrapSqliteConnection(m_db, DbKind::DBase);
        m_attached.clear();
        m_refused.clear();
        sync();
    }
    int64_t LastInsertRowId() override { return m_inner->LastInsertRowId(); }

    std::vector<CatalogTable> Tables() override
    {
        sync();
        std::vector<CatalogTable> out;
        auto c = m_inner->Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name COLLATE NOCASE", {});
        std::vector<COleVariant> row;
        while (c->Fetch(row)) out.push_back({row[0].strVal, "TABLE"});
        return out;
    }

    // dBase III tables here carry no indexes.
    std::vector<CatalogIndex> Indexes(const CString&) override { return {}; }

private:
    // Attaches the files of the folder that are not tables yet.
    bool sync()
    {
        if (!m_db) return false;
        bool added = false;
        for (const std::string& path : ListDbaseFiles(m_folder)) {
            const CString name = stemOf(path);
            if (m_attached.count(lower(name))) continue;
            std::string error;
            if (AttachDbaseTable(m_db.get(), name.str(), path, &error, m_readOnly)) {
                m_attached.insert(lower(name));
                added = true;
            } else {
                m_refused[lower(name)] = error;
            }
        }
        return added;
    }

    static std::string lower(const CString& s)
    {
        CString l = s;
        l.MakeLower();
        return l.str();
    }

    // A statement that names a table made after the last look at the folder
    // runs again once the folder has been read.
    template <class F>
    auto retrying(F run) -> decltype(run())
    {
        try {
            return run();
        } catch (const AdoError& e) {
            if (!isNoSuchTable(e)) throw;
            // Forget the tables that were dropped, then look again.
            forgetDropped();
            if (!sync()) {
                CString text = e.Description();
                text.MakeLower();
                for (const auto& [name, why] : m_refused)
                    if (text.Find(("no such table: " + name).c_str()) >= 0) RaiseLayerError(AdoE_Fail, why);
                throw;
            }
            return run();
        }
    }

    void forgetDropped()
    {
        std::set<std::string> present;
        auto c = m_inner->Query("SELECT name FROM sqlite_master WHERE type = 'table'", {});
        std::vector<COleVariant> row;
        while (c->Fetch(row)) present.insert(lower(row[0].strVal));
        for (auto it = m_attached.begin(); it != m_attached.end();)
            it = present.count(*it) ? std::next(it) : m_attached.erase(it);
        m_refused.clear();
    }

    std::string m_folder;
    std::shared_ptr<sqlite3> m_db;
    std::shared_ptr<DbSession> m_inner;
    bool m_readOnly;
    bool m_inTransaction = false;
    std::set<std::string> m_attached;
    std::map<std::string, std::string> m_refused;
};

}  // namespace

std::shared_ptr<DbSession> OpenDbaseSession(const CString& folder, const OpenOptions& options)
{
    const std::filesystem::path dir = ResolvePath(folder.str());
    std::error_code ec;
    if (folder.IsEmpty() || !std::filesystem::is_directory(dir, ec))
        RaiseLayerError(AdoE_Fail, "The dBase folder '" + folder + "' cannot be found.");
    return std::make_shared<DbaseSession>(dir.string(), openMemory(), options.mode == adModeRead);
}

}  // namespace vortana::db
