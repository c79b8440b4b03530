// What a statement written for Oracle needs to run on PostgreSQL with the
// compatibility schema: the rewritten text and what the statement does.
#pragma once

#include <string>
#include <vector>

namespace pgoci {

enum class StatementKind { Other, Commit, Rollback, Definition };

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
};

RewrittenStatement RewriteStatement(const std::string& oracleSql);

// An identifier as PostgreSQL stores it: unquoted names fold to lower case,
// quoted ones have the case of their letters swapped.
std::string PostgresName(const std::string& token);

}  // namespace pgoci
