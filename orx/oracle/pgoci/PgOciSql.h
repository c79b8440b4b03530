// What a statement written for Oracle needs to run on PostgreSQL with the
// compatibility schema: the rewritten text and what the statement does.
#pragma once

#include <string>
#include <vector>

namespace pgoci {

// Session: ALTER SESSION, which changes only the client's own settings.
enum class StatementKind { Other, Commit, Rollback, Definition, Session };

struct SpatialIndexDefinition {
    std::string index;   // as PostgreSQL names it
    std::string table;
    std::string column;
};

struct FilterCheck {
    std::string table;   // as PostgreSQL names it (unquoted, folded)
    std::string column;
};

struct RewrittenStatement {
    std::string sql;
    StatementKind kind = StatementKind::Other;
    // Placeholder of each $n in order: the name without ':' (digits for
    // positional ones).
    std::vector<std::string> placeholders;
    bool spatialIndex = false;
    SpatialIndexDefinition index;
    std::vector<FilterCheck> filters;
    // ALTER SESSION SET NLS_NUMERIC_CHARACTERS = 'dg': the decimal mark d
    // numbers are written with in texts (0: the statement sets nothing the
    // stand-in keeps).
    char decimalMark = 0;
};

RewrittenStatement RewriteStatement(const std::string& oracleSql);

// An identifier as PostgreSQL stores it: unquoted names fold to lower case,
// quoted ones have the case of their letters swapped.
std::string PostgresName(const std::string& token);

}  // namespace pgoci
