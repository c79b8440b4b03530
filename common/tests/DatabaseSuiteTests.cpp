// The shared database suite on an SQLite file, directly and behind the
// loopback gateway.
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

}  // namespace
}  // namespace dbtest
