// A PostgreSQL server for the benchmarks that load into the SQL Server kind:
// VORTANA_BENCH_PG_PORT names a local server trusting the user "postgres"
// (scripts/pg-fixture.sh start DIR PORT makes one).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "GeoDatabaseConnection.h"
#include "Home.h"

namespace pgbench {

inline std::string Port() { return std::getenv("VORTANA_BENCH_PG_PORT") ? std::getenv("VORTANA_BENCH_PG_PORT") : ""; }

inline int Psql(const std::string& database, const std::string& sql)
{
    const std::string command = "psql -q -h 127.0.0.1 -p " + Port() + " -U postgres -d " + database + " -c \"" +
                                sql + "\" >/dev/null 2>&1";
    return std::system(command.c_str());
}

// A fresh database on the benchmark server, dropped when it goes.
struct Database {
    explicit Database(const std::string& stem) : name(stem + "_" + std::to_string(::getpid()))
    {
        std::ofstream(vortana::ProfileFolder() / "odbc.ini")
            << "[SqlServer]\nTemplate=Driver={PostgreSQL Unicode};Server={host};Port={port};Database={database};"
               "Uid={user};Pwd={password};\n";
        Psql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        Psql("postgres", "CREATE DATABASE " + name);
    }
    ~Database()
    {
        GeoDatabaseCloseAllConnections();
        Psql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }
    std::string Server() const { return "127.0.0.1," + Port(); }
    // The ogr2ogr data source of this database.
    std::string OgrSource() const { return "PG:host=127.0.0.1 port=" + Port() + " dbname=" + name + " user=postgres"; }
    std::string name;
};

}  // namespace pgbench
