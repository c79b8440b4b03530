// The shared database suite on an SQLite file, directly and behind the
// loopback gateway, and on a folder of dBase tables.
#include "AdoGatewayServer.h"
#include "DatabaseSuite.h"

namespace dbtest {
namespace {

class SqliteTarget : public DatabaseTarget {
public:
    SqliteTarget() : m_path(MakeSqliteFile("suite.mdb")) {}
    void Point(CAdoConnection& c) override { c.SetACCESS2000(m_path.c_str()); }

protected:
    std::string m_path;
};

class GatewayTarget : public SqliteTarget {
public:
    void Point(CAdoConnection& c) override { c.SetACCESS2000((m_path + "@" + m_gateway.ServerUrl()).c_str()); }
    bool Remote() const override { return true; }

private:
    vortana::test::AdoGatewayServer m_gateway;
};

INSTANTIATE_TEST_SUITE_P(Local, DatabaseSuite,
                         ::testing::Values(TargetParam{"Sqlite", [] { return std::make_unique<SqliteTarget>(); }},
                                           TargetParam{"Gateway", [] { return std::make_unique<GatewayTarget>(); }}),
                         [](const auto& info) { return info.param.name; });

// A folder of dBase tables.
class DbaseTarget : public DatabaseTarget {
public:
    DbaseTarget() : m_folder(vortana::DataFolder() / "dbase-suite")
    {
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    // The data source names a file of the folder, as the dBase setter expects.
    void Point(CAdoConnection& c) override { c.SetDBF((m_folder / "parcels.dbf").c_str()); }
    bool DatesOnly() const override { return true; }
    bool TrimsTexts() const override { return true; }

private:
    std::filesystem::path m_folder;
};

INSTANTIATE_TEST_SUITE_P(Dbase, DatabaseSuite,
                         ::testing::Values(TargetParam{"Dbase", [] { return std::make_unique<DbaseTarget>(); }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dbtest
