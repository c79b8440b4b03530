// Rewrites only what PostgreSQL needs: everything else of a statement goes
// through unchanged. Oracle folds unquoted names to upper case and
// PostgreSQL to lower case, so a quoted identifier has the case of its
// letters swapped ("ROADS" -> roads, "roads" -> "ROADS"), and the catalogue
// views swap it back.
#include "PgOciSql.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace pgoci {
namespace {

// Keywords and unquoted names are both Word, since they can be told apart only by their place in
// the statement. Comments have no kind of their own and become Space.
enum class Tok { Word, Quoted, String, Number, Placeholder, Punct, Space };

// One piece of a statement. Joining the texts in order gives the statement back, except that each
// comment has shrunk to one space and a placeholder has lost its colon.
struct Token {
    Tok kind;
    // Strings and quoted names keep their quotes here, so a string of two characters has a text of
    // four.
    std::string text;
};

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Works byte by byte and leaves digits, underscores and other signs alone. Applied twice to ASCII
// text it gives the original back, which is what lets mdsys.swap_case in the views undo it; the
// two have to stay in step.
std::string SwapCase(const std::string& s)
{
    std::string out = s;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isupper(u)) c = static_cast<char>(std::tolower(u));
        else if (std::islower(u)) c = static_cast<char>(std::toupper(u));
    }
    return out;
}

// Splits the statement from left to right. Each pass consumes at least one character, so the loop
// ends on any input, and a string, quoted name or comment that is never closed simply runs to the
// end. Because literals and quoted names are whole tokens, later steps can look for keywords,
// commas and parentheses without being misled by the same characters inside quotes.
std::vector<Token> Tokenize(const std::string& sql)
{
    std::vector<Token> tokens;
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        const size_t start = i;
        if (std::isspace(c)) {
            while (i < n && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
            tokens.push_back({Tok::Space, sql.substr(start, i - start)});
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
            // A space takes the comment's place so that the words on either side do not run
            // together. The line break is not consumed and becomes part of the next token.
            tokens.push_back({Tok::Space, " "});
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
            tokens.push_back({Tok::Space, " "});
        } else if (c == '\'') {
            ++i;
            while (i < n) {
                if (sql[i] == '\'') {
                    // A doubled quote stands for one quote inside the literal and does not end it:
                    // 'it''s' is a single token of seven characters.
                    if (i + 1 < n && sql[i + 1] == '\'') i += 2;
                    else break;
                } else
                    ++i;
            }
            i = i < n ? i + 1 : n;
            tokens.push_back({Tok::String, sql.substr(start, i - start)});
        } else if (c == '"') {
            ++i;
            while (i < n && sql[i] != '"') ++i;
            i = i < n ? i + 1 : n;
            tokens.push_back({Tok::Quoted, sql.substr(start, i - start)});
        } else if (c == ':' && i + 1 < n && (std::isalnum(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_') &&
                   !(i > 0 && sql[i - 1] == ':')) {
            // A colon starts a placeholder only when a letter, digit or underscore follows and no
            // colon stands before it. In x::numeric the first colon fails that test, and the pair
            // is taken further down as the cast operator.
            ++i;
            while (i < n && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
            tokens.push_back({Tok::Placeholder, sql.substr(start + 1, i - start - 1)});
        } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
            // Bytes from 0x80 up count as letters, which keeps names in UTF-8 in one piece. The
            // signs $ and # may occur inside a name but do not start one.
            while (i < n && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_' || sql[i] == '$' ||
                             sql[i] == '#' || static_cast<unsigned char>(sql[i]) >= 0x80))
                ++i;
            tokens.push_back({Tok::Word, sql.substr(start, i - start)});
        } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            while (i < n && (std::isdigit(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) ++i;
            if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
                // The e belongs to the number only if a digit follows, with or without a sign. So
                // 2.5e-3 is one token, while in 2em the word em starts a new one.
                size_t j = i + 1;
                if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
                if (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) {
                    i = j;
                    while (i < n && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
                }
            }
            tokens.push_back({Tok::Number, sql.substr(start, i - start)});
        } else {
            // Two-character operators stay together.
            if (i + 1 < n) {
                const std::string two = sql.substr(i, 2);
                // The ROWNUM rule compares whole operators: if <= came apart into < and =, the
                // number would no longer be the token after the operator and the condition would
                // go unrecognised.
                if (two == "<=" || two == ">=" || two == "<>" || two == "!=" || two == "||" || two == "::") {
                    tokens.push_back({Tok::Punct, two});
                    i += 2;
                    continue;
                }
            }
            tokens.push_back({Tok::Punct, std::string(1, sql[i])});
            ++i;
        }
    }
    return tokens;
}

// Index of the next token that is not white space, or tokens.size().
size_t NextSolid(const std::vector<Token>& t, size_t i)
{
    while (i < t.size() && t[i].kind == Tok::Space) ++i;
    // An index already past the end comes back unchanged, so calls can be chained without a test
    // after each. Callers compare the result with t.size() by less-than, as IsWord and IsPunct do,
    // and not by equality.
    return i;
}

// The argument upper has to be in upper case. A quoted name does not match even if its letters do,
// so a column called "FROM" is not taken for the keyword.
bool IsWord(const std::vector<Token>& t, size_t i, const char* upper)
{
    return i < t.size() && t[i].kind == Tok::Word && Upper(t[i].text) == upper;
}

bool IsPunct(const std::vector<Token>& t, size_t i, const char* p)
{
    return i < t.size() && t[i].kind == Tok::Punct && t[i].text == p;
}

// The index of the parenthesis closing the one at open, or t.size().
size_t Closing(const std::vector<Token>& t, size_t open)
{
    // The count rises to 1 at the opening parenthesis itself, so open has to point at one. In
    // ((a),b) the first closing parenthesis brings the count from 2 to 1, and only the last one
    // brings it to 0.
    int depth = 0;
    for (size_t i = open; i < t.size(); ++i) {
        if (IsPunct(t, i, "(")) ++depth;
        else if (IsPunct(t, i, ")")) {
            if (--depth == 0) return i;
        }
    }
    return t.size();
}

// Gives the tokens from from up to, but not including, to as trimmed source text. Placeholders get
// their colon back, which lets the text go through RewriteStatement again.
std::string Join(const std::vector<Token>& t, size_t from, size_t to)
{
    std::string s;
    for (size_t i = from; i < to && i < t.size(); ++i) s += (t[i].kind == Tok::Placeholder ? ":" : "") + t[i].text;
    const size_t first = s.find_first_not_of(" \t\r\n");
    const size_t last = s.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// Doubles each quote inside the text, so a name such as o'x becomes 'o''x' and stays one literal.
std::string Literal(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The last name of a possibly qualified column expression, as PostgreSQL
// names it.
std::string LastName(const std::vector<Token>& t, size_t from, size_t to)
{
    // Each name overwrites the one before, so for R.SHAPE the result is shape. It stays empty when
    // the range holds no name.
    std::string name;
    for (size_t i = from; i < to && i < t.size(); ++i)
        if (t[i].kind == Tok::Word || t[i].kind == Tok::Quoted) name = PostgresName(t[i].text);
    return name;
}

}  // namespace

// Gives the name as the PostgreSQL catalogue stores it, without quotes: Roads becomes roads,
// "ROADS" becomes roads and "Roads" becomes rOADS. Callers that put the result into SQL as an
// identifier have to add the quotes again, or PostgreSQL would fold it once more.
std::string PostgresName(const std::string& token)
{
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
        return SwapCase(token.substr(1, token.size() - 2));
    return Lower(token);
}

// Classifies the statement by its first word, deals with session settings, transaction ends and
// spatial indexes by early return, and copies the rest token by token. A rule that recognises a
// longer pattern writes its replacement and moves i to the last token it used. For example, SELECT
// * FROM ROADS WHERE ID = :id AND ROWNUM <= 5 becomes SELECT * FROM ROADS WHERE ID = $1 AND TRUE
// LIMIT 5, with id as the one placeholder.
RewrittenStatement RewriteStatement(const std::string& oracleSql)
{
    RewrittenStatement out;
    std::vector<Token> t = Tokenize(oracleSql);
    // A trailing ';' is not part of an Oracle statement sent through OCI.
    while (!t.empty() && (t.back().kind == Tok::Space || (t.back().kind == Tok::Punct && t.back().text == ";")))
        t.pop_back();

    const size_t first = NextSolid(t, 0);
    const std::string verb = first < t.size() && t[first].kind == Tok::Word ? Upper(t[first].text) : "";
    if (verb == "COMMIT") out.kind = StatementKind::Commit;
    else if (verb == "ROLLBACK") out.kind = StatementKind::Rollback;
    else if (verb == "CREATE" || verb == "DROP" || verb == "ALTER" || verb == "TRUNCATE" || verb == "RENAME" ||
             verb == "GRANT" || verb == "REVOKE" || verb == "COMMENT")
        out.kind = StatementKind::Definition;
    // Tested after the general ALTER case because it has to replace the Definition kind set there.
    if (verb == "ALTER" && IsWord(t, NextSolid(t, first + 1), "SESSION")) {
        out.kind = StatementKind::Session;
        const size_t set = NextSolid(t, NextSolid(t, first + 1) + 1);
        const size_t name = NextSolid(t, set + 1);
        const size_t eq = NextSolid(t, name + 1);
        const size_t value = NextSolid(t, eq + 1);
        // The literal holds the decimal mark and then the group mark. With its quotes '.,' is four
        // characters long, so the decimal mark is at index 1. Other session settings pass without
        // effect on decimalMark, and no SQL text is produced for them.
        if (IsWord(t, set, "SET") && IsWord(t, name, "NLS_NUMERIC_CHARACTERS") && IsPunct(t, eq, "=") &&
            value < t.size() && t[value].kind == Tok::String && t[value].text.size() == 4)
            out.decimalMark = t[value].text[1];
        return out;
    }
    if (out.kind == StatementKind::Commit || out.kind == StatementKind::Rollback) {
        out.sql = out.kind == StatementKind::Commit ? "COMMIT" : "ROLLBACK";
        return out;
    }
    // Type names are translated only in these statements, because words such as DATE may be column
    // names or part of a literal in a query.
    const bool tableDefinition =
        (verb == "CREATE" || verb == "ALTER") && IsWord(t, NextSolid(t, first + 1), "TABLE");

    // The first table after the outermost FROM, for the spatial filter check.
    std::string fromTable;
    {
        // Only a FROM outside all parentheses counts, which passes over subqueries and calls such
        // as EXTRACT(YEAR FROM D).
        int depth = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            if (IsPunct(t, i, "(")) ++depth;
            else if (IsPunct(t, i, ")")) --depth;
            else if (depth == 0 && IsWord(t, i, "FROM")) {
                size_t j = NextSolid(t, i + 1);
                std::string name;
                while (j < t.size() && (t[j].kind == Tok::Word || t[j].kind == Tok::Quoted)) {
                    // Follows a dotted name to its last part: FROM GIS.ROADS R gives roads, and
                    // the alias is not read because no dot precedes it. If a parenthesis follows
                    // FROM, the name stays empty.
                    name = PostgresName(t[j].text);
                    const size_t dot = NextSolid(t, j + 1);
                    if (!IsPunct(t, dot, ".")) break;
                    j = NextSolid(t, dot + 1);
                }
                fromTable = name;
                break;
            }
        }
    }

    // The spatial index: CREATE INDEX name ON table (column) INDEXTYPE IS
    // MDSYS.SPATIAL_INDEX [PARAMETERS (...)].
    if (verb == "CREATE") {
        size_t i = NextSolid(t, first + 1);
        if (IsWord(t, i, "INDEX")) {
            const size_t name = NextSolid(t, i + 1);
            const size_t on = NextSolid(t, name + 1);
            const size_t table = NextSolid(t, on + 1);
            const size_t open = NextSolid(t, table + 1);
            if (name < t.size() && IsWord(t, on, "ON") && IsPunct(t, open, "(")) {
                const size_t close = Closing(t, open);
                const size_t indextype = NextSolid(t, close + 1);
                // Finding INDEXTYPE behind the list also proves that the closing parenthesis
                // exists, so close is a real index in the lines below. An ordinary CREATE INDEX
                // fails this test and goes through the general loop.
                if (IsWord(t, indextype, "INDEXTYPE")) {
                    out.spatialIndex = true;
                    out.kind = StatementKind::Definition;
                    out.index.index = PostgresName(t[name].text);
                    out.index.table = PostgresName(t[table].text);
                    out.index.column = LastName(t, open + 1, close);
                    // The stored name has already been swapped and has lost its quotes, so they
                    // are put back here; an unquoted name goes out as written and PostgreSQL folds
                    // it.
                    std::string tableText = t[table].kind == Tok::Quoted ? "\"" + out.index.table + "\"" : t[table].text;
                    std::string nameText = t[name].kind == Tok::Quoted ? "\"" + out.index.index + "\"" : t[name].text;
                    std::string columnText = Join(t, open + 1, close);
                    // Quoted names inside the column list swap case too.
                    std::vector<Token> inner(t.begin() + static_cast<long>(open) + 1, t.begin() + static_cast<long>(close));
                    columnText.clear();
                    for (const Token& k : inner)
                        columnText += k.kind == Tok::Quoted ? "\"" + PostgresName(k.text) + "\"" : k.text;
                    // CREATE INDEX SX ON ROADS (SHAPE) with the spatial index type becomes CREATE
                    // INDEX SX ON ROADS USING gist (mdsys.sdo_to_postgis(SHAPE)). PostgreSQL uses
                    // an expression index only for the same expression, so this has to match what
                    // the SDO_FILTER rule writes. It also requires the function to be IMMUTABLE,
                    // as the schema script declares it.
                    out.sql = "CREATE INDEX " + nameText + " ON " + tableText + " USING gist (mdsys.sdo_to_postgis(" +
                              columnText + "))";
                    return out;
                }
            }
        }
    }

    std::string sql;
    // A negative value means that no ROWNUM condition was found. Zero is a real limit, reached for
    // example by ROWNUM < 1.
    long limit = -1;
    // Closing parentheses that end an array constructor, with its cast.
    std::vector<std::pair<size_t, std::string>> arrayEnds;
    // ALTER TABLE t ADD (a type, b type): the list's top-level commas and its
    // closing parenthesis, which become ", ADD COLUMN" and nothing.
    std::vector<size_t> addCommas;
    // The start value lies beyond the last token and so matches nothing until an ADD list is
    // found.
    size_t addClose = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        const Token& k = t[i];
        // The list works as a stack: an inner constructor closes before the one around it, so only
        // the last entry needs comparing. This check comes before the switch, which would
        // otherwise copy the closing parenthesis.
        if (!arrayEnds.empty() && arrayEnds.back().first == i) {
            sql += arrayEnds.back().second;
            arrayEnds.pop_back();
            continue;
        }
        if (i == addClose) continue;
        // The commas were collected in ascending order, so the front entry is the next one due.
        if (!addCommas.empty() && addCommas.front() == i) {
            addCommas.erase(addCommas.begin());
            sql += ", ADD COLUMN";
            continue;
        }
        switch (k.kind) {
        case Tok::Quoted: {
            const size_t dot = NextSolid(t, i + 1);
            const size_t next = NextSolid(t, dot + 1);
            if (IsPunct(t, dot, ".") && (IsWord(t, next, "NEXTVAL") || IsWord(t, next, "CURRVAL"))) {
                // The name is passed as a string literal in its final spelling, since
                // mdsys.oracle_nextval and mdsys.oracle_currval quote it themselves before the
                // lookup. "ROAD_SEQ".NEXTVAL becomes mdsys.oracle_nextval('road_seq').
                sql += std::string("mdsys.oracle_") + (IsWord(t, next, "NEXTVAL") ? "nextval(" : "currval(") +
                       Literal(PostgresName(k.text)) + ")";
                i = next;
                break;
            }
            sql += "\"" + PostgresName(k.text) + "\"";
            break;
        }
        case Tok::Placeholder: {
            // Entry n - 1 of the list names the value for $n. A name used twice gets two entries
            // and two numbers, so :a + :a becomes $1 + $2.
            out.placeholders.push_back(k.text);
            sql += "$" + std::to_string(out.placeholders.size());
            break;
        }
        case Tok::Word: {
            const std::string word = Upper(k.text);
            // MDSYS.X( for the array types: drop the schema, handled below.
            if (word == "MDSYS") {
                const size_t dot = NextSolid(t, i + 1);
                const size_t next = NextSolid(t, dot + 1);
                if (IsPunct(t, dot, ".") && next < t.size() && t[next].kind == Tok::Word) {
                    const std::string type = Upper(t[next].text);
                    if (type == "SDO_ELEM_INFO_ARRAY" || type == "SDO_ORDINATE_ARRAY" || type == "SDO_DIM_ARRAY") {
                        // Other names after MDSYS, such as SDO_GEOMETRY, keep the schema, because
                        // the script creates them there.
                        i = dot;  // continue at the type name
                        break;
                    }
                }
                sql += k.text;
                break;
            }
            if (word == "SDO_ELEM_INFO_ARRAY" || word == "SDO_ORDINATE_ARRAY" || word == "SDO_DIM_ARRAY") {
                const size_t open = NextSolid(t, i + 1);
                if (IsPunct(t, open, "(")) {
                    const size_t close = Closing(t, open);
                    const std::string cast = word == "SDO_ELEM_INFO_ARRAY" ? "numeric[]"
                                             : word == "SDO_ORDINATE_ARRAY" ? "float8[]"
                                                                             : "mdsys.sdo_dim_element[]";
                    // With no elements there is nothing for the loop to visit, so the whole call
                    // is replaced at once: SDO_ORDINATE_ARRAY() becomes '{}'::float8[].
                    if (NextSolid(t, open + 1) == close) {
                        sql += "'{}'::" + cast;
                        i = close;
                    } else {
                        sql += "ARRAY[";
                        arrayEnds.push_back({close, "]::" + cast});
                        // Only the opening parenthesis is skipped. The elements pass through the
                        // main loop, so placeholders and calls among them are rewritten as well,
                        // and SDO_ORDINATE_ARRAY(1, :y) ends as ARRAY[1, $1]::float8[].
                        i = open;
                    }
                    break;
                }
            }
            // name.NEXTVAL / name.CURRVAL
            {
                const size_t dot = NextSolid(t, i + 1);
                const size_t next = NextSolid(t, dot + 1);
                if (IsPunct(t, dot, ".") && (IsWord(t, next, "NEXTVAL") || IsWord(t, next, "CURRVAL"))) {
                    sql += std::string("mdsys.oracle_") + (IsWord(t, next, "NEXTVAL") ? "nextval(" : "currval(") +
                           Literal(PostgresName(k.text)) + ")";
                    i = next;
                    break;
                }
            }
            if (word == "ROWNUM") {
                // rownum = 1, rownum <= n and rownum < n in a chain of ANDs:
                // the condition holds and the rows are limited instead.
                const size_t op = NextSolid(t, i + 1);
                const size_t number = NextSolid(t, op + 1);
                // At most nine digits are accepted, so std::stol cannot overflow even where long
                // has 32 bits.
                const bool whole = number < t.size() && t[number].kind == Tok::Number &&
                                   t[number].text.find_first_not_of("0123456789") == std::string::npos &&
                                   t[number].text.size() < 10;
                const long n = whole ? std::stol(t[number].text) : -1;
                long rows = -1;
                // ROWNUM < 11 allows ten rows, and equality is handled for 1 alone. A comparison
                // that fits none of the three forms leaves rows at -1, and the word is copied as
                // it stands.
                if (IsPunct(t, op, "=") && n == 1) rows = 1;
                else if (IsPunct(t, op, "<=") && n >= 0) rows = n;
                else if (IsPunct(t, op, "<") && n >= 1) rows = n - 1;
                if (rows >= 0) {
                    sql += "TRUE";
                    // Conditions joined by AND must all hold, so the smallest bound wins.
                    limit = limit < 0 ? rows : std::min(limit, rows);
                    i = number;
                    break;
                }
            }
            if (tableDefinition && verb == "ALTER" && word == "ADD") {
                const size_t open = NextSolid(t, i + 1);
                if (IsPunct(t, open, "(")) {
                    addClose = Closing(t, open);
                    // Only commas between columns are collected. ADD (A NUMBER(10,2), B DATE) has
                    // one such comma, since the other lies inside the precision, and becomes ADD
                    // COLUMN A numeric(10,2), ADD COLUMN B timestamp(0).
                    int depth = 0;
                    for (size_t j = open + 1; j < addClose; ++j) {
                        if (IsPunct(t, j, "(")) ++depth;
                        else if (IsPunct(t, j, ")")) --depth;
                        else if (depth == 0 && IsPunct(t, j, ",")) addCommas.push_back(j);
                    }
                    sql += "ADD COLUMN ";
                    i = open;
                    break;
                }
            }
            if (word == "SDO_FILTER") {
                const size_t open = NextSolid(t, i + 1);
                if (IsPunct(t, open, "(")) {
                    const size_t close = Closing(t, open);
                    // The comparison with 'TRUE' has to be replaced along with the call, because
                    // the PostGIS operator already yields a boolean. If it is absent, the call is
                    // copied unchanged.
                    const size_t eq = NextSolid(t, close + 1);
                    const size_t value = NextSolid(t, eq + 1);
                    if (IsPunct(t, eq, "=") && value < t.size() && t[value].kind == Tok::String &&
                        Upper(t[value].text) == "'TRUE'") {
                        // The arguments: first, second, and any parameters.
                        std::vector<size_t> commas;
                        int depth = 0;
                        for (size_t j = open + 1; j < close; ++j) {
                            if (IsPunct(t, j, "(")) ++depth;
                            else if (IsPunct(t, j, ")")) --depth;
                            else if (depth == 0 && IsPunct(t, j, ",")) commas.push_back(j);
                        }
                        if (!commas.empty()) {
                            // A third argument with query parameters ends the second one here and
                            // is left out of the result.
                            const size_t secondEnd = commas.size() > 1 ? commas[1] : close;
                            // Each argument is rewritten as a small statement of its own, so
                            // geometry constructors and placeholders inside it are translated by
                            // the same rules. The seven characters of SELECT and its space are cut
                            // off again afterwards.
                            RewrittenStatement a = RewriteStatement("SELECT " + Join(t, open + 1, commas[0]));
                            RewrittenStatement b = RewriteStatement("SELECT " + Join(t, commas[0] + 1, secondEnd));
                            out.filters.push_back({fromTable, LastName(t, open + 1, commas[0])});
                            // These names join the list before the renumbering, which subtracts
                            // their count from the new size to find how many came earlier.
                            for (const std::string& p : b.placeholders) out.placeholders.push_back(p);
                            // Placeholders inside the window are renumbered
                            // after those before it.
                            std::string second = b.sql.substr(7);
                            // Goes from the highest number down, because a new number is never
                            // lower than the old one. With one earlier placeholder, $2 becomes $3
                            // and then $1 becomes $2; in the other direction the fresh $2 would be
                            // changed again to $3.
                            for (size_t p = b.placeholders.size(); p >= 1; --p) {
                                const std::string from = "$" + std::to_string(p);
                                const std::string to =
                                    "$" + std::to_string(out.placeholders.size() - b.placeholders.size() + p);
                                for (size_t at = second.find(from); at != std::string::npos;
                                     at = second.find(from, at + to.size())) {
                                    // A digit right behind the match means a longer number, such
                                    // as $12 while looking for $1, which has its own turn.
                                    const size_t after = at + from.size();
                                    if (after < second.size() && std::isdigit(static_cast<unsigned char>(second[after])))
                                        continue;
                                    second.replace(at, from.size(), to);
                                }
                            }
                            // The && operator compares bounding boxes, and the first side is the
                            // expression that the spatial index is built on. SDO_FILTER(SHAPE, :w)
                            // = 'TRUE' becomes (mdsys.sdo_to_postgis(SHAPE) &&
                            // mdsys.sdo_to_postgis($1)).
                            sql += "(mdsys.sdo_to_postgis(" + a.sql.substr(7) + ") && mdsys.sdo_to_postgis(" + second +
                                   "))";
                            i = value;
                            break;
                        }
                    }
                }
            }
            if (word == "TO_DATE") {
                // PostgreSQL's own to_date returns a date and loses the time of day, while the
                // function in mdsys returns timestamp(0). Only the name changes; the arguments
                // follow through the loop.
                sql += "mdsys.to_date";
                break;
            }
            if (word == "SYSDATE") {
                // Gives whole seconds without a time zone, the same type that DATE columns receive
                // below.
                sql += "LOCALTIMESTAMP(0)";
                break;
            }
            if (word == "NVL") {
                sql += "COALESCE";
                break;
            }
            if (tableDefinition) {
                // Only the type word is replaced, so a precision or length behind it is carried
                // over: NUMBER(10,2) becomes numeric(10,2). The view user_tab_columns reports
                // numeric as NUMBER again.
                if (word == "NUMBER") {
                    sql += "numeric";
                    break;
                }
                if (word == "VARCHAR2" || word == "NVARCHAR2") {
                    sql += "varchar";
                    break;
                }
                if (word == "DATE") {
                    // An Oracle DATE holds a time of day to the second, which PostgreSQL's date
                    // type would drop.
                    sql += "timestamp(0)";
                    break;
                }
                if (word == "CLOB") {
                    sql += "text";
                    break;
                }
            }
            // Words that match no rule end here, and so do those whose pattern was incomplete.
            // Unquoted names need no change, as PostgreSQL folds them itself.
            sql += k.text;
            break;
        }
        default:
            sql += k.text;
            break;
        }
    }
    // PostgreSQL expects LIMIT behind the WHERE and ORDER BY clauses, so it is added only when the
    // whole text has been built.
    if (limit >= 0) sql += " LIMIT " + std::to_string(limit);
    out.sql = sql;
    return out;
}

}  // namespace pgoci
