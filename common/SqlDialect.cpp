/*
 * Turns statements written for Access and SQL Server into ones SQLite or PostgreSQL accept. A
 * statement is cut into tokens, then one left-to-right pass copies or replaces them into the
 * output, looking a few tokens ahead or back where a construct needs it; no syntax tree is built.
 * Statements and the exported name helpers share the same folding, shortening and quoting, so a
 * name looked up in the catalogue matches the one a rewritten statement created. Nothing is kept
 * between calls.
 */
#include "SqlDialect.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "DbBackend.h"

namespace vortana::db {

namespace {

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The keyword must be given in lower case, since only the word is folded.
bool Is(const std::string& word, const char* keyword) { return Lower(word) == keyword; }

// Word is bare text, a keyword or a name; Name was written in brackets or double quotes. The
// rewrite looks for keywords to replace from Word tokens, so a column written [top] or [bit] stays
// a name.
enum class Tok { Space, Word, Name, Literal, Number, Punct };

struct Token {
    Tok kind;
    std::string text;  // Name: the bare name (brackets or quotes removed)
};

// Each branch moves i forward, so the loop ends on any input. Apart from Name, which loses its
// delimiters, tokens keep their exact text, and joining them gives back the input. An unclosed
// literal or name runs to the end of the text.
std::vector<Token> Tokenize(const std::string& s)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
            out.push_back({Tok::Space, s.substr(i, j - i)});
            i = j;
        } else if (c == '\'') {
            size_t j = i + 1;
            while (j < s.size()) {
                // A doubled quote belongs to the literal: 'it''s' is one token, so words inside it
                // are not rewritten.
                if (s[j] == '\'' && j + 1 < s.size() && s[j + 1] == '\'') {
                    j += 2;
                } else if (s[j] == '\'') {
                    ++j;
                    break;
                } else {
                    ++j;
                }
            }
            out.push_back({Tok::Literal, s.substr(i, j - i)});
            i = j;
        } else if (c == '[' || c == '"') {
            const char close = c == '[' ? ']' : '"';
            std::string name;
            size_t j = i + 1;
            while (j < s.size()) {
                // Undoes the doubling, which Quote applies again on output: [a]]b] gives the bare
                // name a]b.
                if (s[j] == close && j + 1 < s.size() && s[j + 1] == close) {
                    name += close;
                    j += 2;
                } else if (s[j] == close) {
                    ++j;
                    break;
                } else {
                    name += s[j++];
                }
            }
            out.push_back({Tok::Name, name});
            // Bytes from 0x80 up count as letters, so a name with UTF-8 characters stays one word.
            i = j;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80)) {
            size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$' ||
                                    (s[j] & 0x80)))
                ++j;
            out.push_back({Tok::Word, s.substr(i, j - i)});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
            out.push_back({Tok::Number, s.substr(i, j - i)});
            i = j;
        } else {
            // Operators of two characters become two tokens; they are copied side by side, so >=
            // comes out intact.
            out.push_back({Tok::Punct, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

// Index of the next token that is not a blank, from i on (size when none).
size_t NextSolid(const std::vector<Token>& t, size_t i)
{
    while (i < t.size() && t[i].kind == Tok::Space) ++i;
    return i;
}

bool IsIdent(const Token& t) { return t.kind == Tok::Word || t.kind == Tok::Name; }

// Always 16 digits, filled from the right: 255 gives 00000000000000ff. The fixed width is what
// lets Stored count on its length.
std::string Hex64(uint64_t v)
{
    static const char* digits = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
    return s;
}

// A long name becomes 46 bytes, an underscore and 16 hash digits, 63 in all, which is PostgreSQL's
// own limit. Folding comes before hashing, so spellings that differ only in case get one name, and
// a result passed in again comes back unchanged. Altering the cut or the hash would lose touch
// with long names already created in a database.
std::string Stored(SqlDialect d, const std::string& name)
{
    if (d != SqlDialect::Postgres) return name;
    std::string n = Lower(name);
    if (n.size() <= 63) return n;
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the folded name
    for (unsigned char c : n) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return n.substr(0, 46) + "_" + Hex64(h);
}

// Expects a bare name and doubles whatever character would close it. A name already in brackets
// would be quoted again: [x] becomes [[x]]] for Native.
std::string Quote(SqlDialect d, const std::string& name)
{
    if (d == SqlDialect::Postgres) {
        std::string out = "\"";
        // Doubling comes after shortening, so the 63 bytes are counted on the name itself and not
        // on its quoted form.
        for (char c : Stored(d, name)) {
            if (c == '"') out += '"';
            out += c;
        }
        return out + "\"";
    }
    if (d == SqlDialect::Sqlite && name.find(']') != std::string::npos) {
        // SQLite's brackets cannot hold a "]": such a name goes in
        // backquotes, "`" doubled (double quotes would turn an unknown name
        // into a text value there).
        std::string out = "`";
        for (char c : name) {
            if (c == '`') out += '`';
            out += c;
        }
        return out + "`";
    }
    std::string out = "[";
    for (char c : name) {
        if (c == ']') out += ']';
        out += c;
    }
    return out + "]";
}

}  // namespace

SqlDialect DialectOf(DbSession* session)
{
    if (!session) return SqlDialect::Native;
    const DbKind kind = session->Kind();
    if (kind == DbKind::Access97 || kind == DbKind::Access2000) return SqlDialect::Sqlite;
    // The session kind alone cannot tell PostgreSQL from a real SQL Server, so the name reported
    // by the engine decides.
    if (session->DbmsName().Find("PostgreSQL") >= 0) return SqlDialect::Postgres;
    return SqlDialect::Native;
}

CString DialectQuoteName(SqlDialect dialect, const CString& name) { return CString(Quote(dialect, name.str()).c_str()); }

CString DialectStoredName(SqlDialect dialect, const CString& name)
{
    return CString(Stored(dialect, name.str()).c_str());
}

// Gives the bare joined name, neither folded nor quoted. It still has to pass through
// DialectQuoteName for a statement or DialectStoredName for a comparison with the PostgreSQL
// catalogue.
CString DialectIndexName(const CString& table, const CString& index) { return table + "_" + index; }

CString DialectRewrite(SqlDialect d, const CString& sql)
{
    if (d == SqlDialect::Native) return sql;
    std::vector<Token> t = Tokenize(sql.str());
    std::string limit;  // from TOP n, appended at the end
    std::string out;

    // Bare and bracketed spellings must reach the same object: on PostgreSQL Layer becomes layer
    // and [Layer] becomes "layer".
    auto identText = [&](const Token& tok) {
        if (tok.kind == Tok::Name) return Quote(d, tok.text);
        return d == SqlDialect::Postgres ? Stored(d, tok.text) : tok.text;
    };

    // Column types are only rewritten in table definitions, so that a bare
    // column named like a type keeps its name elsewhere.
    const size_t first = NextSolid(t, 0);
    const bool ddl = first < t.size() && t[first].kind == Tok::Word &&
                     (Is(t[first].text, "create") || Is(t[first].text, "alter"));

    // A branch that replaces several tokens leaves i on the last one it used, and the loop's own
    // step moves past it.
    for (size_t i = 0; i < t.size(); ++i) {
        Token& tok = t[i];
        if (tok.kind == Tok::Word) {
            // SELECT [DISTINCT] TOP n
            if (Is(tok.text, "top") && !out.empty()) {
                // Only a number after TOP makes it a row limit; otherwise the word is copied as a
                // name. SELECT TOP 5 a FROM t leaves SELECT a FROM t here, with 5 kept for the
                // end.
                const size_t n = NextSolid(t, i + 1);
                if (n < t.size() && t[n].kind == Tok::Number) {
                    limit = t[n].text;
                    i = n;
                    // drop the blank after the number
                    if (i + 1 < t.size() && t[i + 1].kind == Tok::Space) ++i;
                    continue;
                }
            }
            if (Is(tok.text, "clustered") || Is(tok.text, "nonclustered")) {
                if (i + 1 < t.size() && t[i + 1].kind == Tok::Space) ++i;
                continue;
            }
            // CREATE [UNIQUE] INDEX i ON t: the index takes the table's name.
            if (Is(tok.text, "index")) {
                // Looks ahead for name, ON, table. Once one position runs out, the later ones are
                // the size too, so testing tb alone also covers a and on.
                size_t a = NextSolid(t, i + 1);
                size_t on = a < t.size() ? NextSolid(t, a + 1) : t.size();
                size_t tb = on < t.size() ? NextSolid(t, on + 1) : t.size();
                if (tb < t.size() && IsIdent(t[a]) && t[on].kind == Tok::Word && Is(t[on].text, "on") &&
                    IsIdent(t[tb])) {
                    // Is this a DROP INDEX i ON t (the ON t goes) or a CREATE?
                    bool drop = false;
                    // The test precedes the decrement, so the unsigned k visits i - 1 down to 0
                    // without wrapping. The nearest token that is not a blank decides.
                    for (size_t k = i; k-- > 0;) {
                        if (t[k].kind == Tok::Space) continue;
                        drop = t[k].kind == Tok::Word && Is(t[k].text, "drop");
                        break;
                    }
                    // Joined from the bare names first, so folding and shortening apply to the
                    // whole index name, as they do in DialectStoredName. Index ix on table T
                    // becomes [T_ix] for SQLite and "t_ix" for PostgreSQL.
                    const std::string name = Quote(d, DialectIndexName(t[tb].text.c_str(), t[a].text.c_str()).str());
                    out += tok.text + " " + name;
                    if (drop) {
                        // DROP INDEX takes no table in SQLite or PostgreSQL, so ON t is skipped.
                        i = tb;
                    } else {
                        out += " ON " + identText(t[tb]);
                        i = tb;
                    }
                    continue;
                }
                // DROP INDEX t.i
                size_t dot = a < t.size() ? a + 1 : t.size();
                if (dot + 1 < t.size() && IsIdent(t[a]) && t[dot].text == "." && IsIdent(t[dot + 1])) {
                    out += tok.text + " " + Quote(d, DialectIndexName(t[a].text.c_str(), t[dot + 1].text.c_str()).str());
                    i = dot + 1;
                    continue;
                }
            }
            if (d == SqlDialect::Postgres) {
                if (ddl && (Is(tok.text, "nvarchar") || Is(tok.text, "varchar") || Is(tok.text, "nchar"))) {
                    // nvarchar (n): a checked citext column.
                    size_t p = NextSolid(t, i + 1);
                    size_t num = p < t.size() ? NextSolid(t, p + 1) : t.size();
                    size_t cl = num < t.size() ? NextSolid(t, num + 1) : t.size();
                    std::string column;
                    // The identifier just before the type is the column's name, which the length
                    // check has to mention.
                    for (size_t k = i; k-- > 0;) {
                        if (t[k].kind == Tok::Space) continue;
                        if (IsIdent(t[k])) column = identText(t[k]);
                        break;
                    }
                    // citext takes no length, so a check carries it: Name nvarchar (50) becomes
                    // name citext CHECK (char_length(name) <= 50). A null still passes such a
                    // check.
                    if (cl < t.size() && t[p].text == "(" && t[num].kind == Tok::Number && t[cl].text == ")") {
                        out += "citext";
                        if (!column.empty()) out += " CHECK (char_length(" + column + ") <= " + t[num].text + ")";
                        i = cl;
                        continue;
                    }
                    out += "citext";
                    continue;
                }
                if (ddl && Is(tok.text, "ntext")) { out += "citext"; continue; }
                if (ddl && Is(tok.text, "image")) { out += "bytea"; continue; }
                // PostgreSQL's own bit type holds bit strings and does not take plain integers;
                // smallint accepts the 0 and 1 of the statements.
                if (ddl && Is(tok.text, "bit")) { out += "smallint"; continue; }
                if (Is(tok.text, "set")) {
                    size_t w = NextSolid(t, i + 1);
                    if (w < t.size() && t[w].kind == Tok::Word && Is(t[w].text, "lock_timeout")) {
                        size_t n = NextSolid(t, w + 1);
                        if (n < t.size() && t[n].kind == Tok::Number) {
                            // PostgreSQL needs the equals sign, and reads a bare number as
                            // milliseconds, as SQL Server does.
                            out += "SET lock_timeout = " + t[n].text;
                            i = n;
                            continue;
                        }
                    }
                    const size_t iso = w < t.size() ? NextSolid(t, w + 1) : t.size();
                    // Requiring ISOLATION lets SET TRANSACTION READ ONLY through unchanged.
                    if (iso < t.size() && Is(t[w].text, "transaction") && Is(t[iso].text, "isolation") &&
                        out.empty()) {
                        // Outside a transaction (where the SQL Server kind reads)
                        // the level is the session's.
                        out += "SET SESSION CHARACTERISTICS AS TRANSACTION";
                        // Stops at TRANSACTION, so the loop copies the isolation level that
                        // follows.
                        i = w;
                        continue;
                    }
                }
                // Keywords are folded along with names, which changes nothing for them as SQL
                // ignores their case.
                out += Stored(d, tok.text);
                continue;
            }
            out += tok.text;
        } else if (tok.kind == Tok::Name) {
            out += identText(tok);
        } else {
            out += tok.text;
        }
    }
    // LIMIT has to follow ORDER BY, hence its place at the end, but before a closing semicolon: on
    // SQLite, SELECT TOP 5 a FROM t ; becomes SELECT a FROM t LIMIT 5;
    if (!limit.empty()) {
        size_t end = out.find_last_not_of(" \t\r\n");
        bool semi = end != std::string::npos && out[end] == ';';
        if (semi) out.erase(end);
        while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
        out += " LIMIT " + limit;
        if (semi) out += ";";
    }
    return CString(out.c_str());
}

}  // namespace vortana::db
