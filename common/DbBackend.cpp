/*
 * Turns an ADO connection string into an open backend session. The string is split into key and
 * value pairs, the provider among them decides the kind, and OpenSession hands the matching parts
 * to the SQLite, Jet, dBase or ODBC opener. SQL Server and Oracle strings are first rewritten as
 * ODBC strings from templates that odbc.ini may override. The remaining methods are base forms for
 * backends that lack a feature: they raise AdoError or build on the virtual Query and
 * QuoteIdentifier.
 */
#include "DbBackend.h"
#include "JetBackend.h"

#include <cctype>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

#include "Home.h"

namespace vortana::db {

namespace {

CString lower(CString s)
{
    s.MakeLower();
    return s;
}

// The length test comes first, so a text shorter than the prefix is refused without a comparison.
bool startsNoCase(const CString& s, const char* prefix)
{
    return s.GetLength() >= static_cast<int>(std::char_traits<char>::length(prefix)) &&
           s.Left(static_cast<int>(std::char_traits<char>::length(prefix))).CompareNoCase(prefix) == 0;
}

CString trim(CString s)
{
    s.Trim(" \t\r\n");
    return s;
}

// A value of profile/odbc.ini, or def.
CString iniValue(const char* section, const char* key, const char* def)
{
    std::ifstream in(vortana::ProfileFolder() / "odbc.ini");
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        CString l = trim(CString(line));
        if (l.IsEmpty() || l[0] == ';' || l[0] == '#') continue;
        if (l[0] == '[') {
            inSection = l.Mid(1, l.GetLength() - 2).CompareNoCase(section) == 0 && l.Right(1) == "]";
            continue;
        }
        // Only the first equals sign separates key from value, so a template such as
        // Driver={Oracle};Dbq={server} keeps its own equals signs.
        int eq = l.Find('=');
        if (inSection && eq > 0 && trim(l.Left(eq)).CompareNoCase(key) == 0) return trim(l.Mid(eq + 1));
    }
    return def;
}

CString loginName()
{
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return "";
}

// Each value passes through OdbcValue before it goes in, so a semicolon in a password cannot start
// a new attribute. Names include their braces, which leaves a driver name in braces untouched.
CString fillTemplate(CString tpl, const std::vector<std::pair<const char*, CString>>& values)
{
    for (const auto& [name, value] : values) tpl.Replace(name, OdbcValue(value));
    return tpl;
}

}  // namespace

ConnectionParts::ConnectionParts(const CString& text)
{
    const std::string& s = text.str();
    size_t i = 0;
    while (i < s.size()) {
        size_t eq = s.find('=', i);
        size_t semi = s.find(';', i);
        // A piece without an equals sign is skipped up to its semicolon. In a;Uid=x the semicolon
        // at 1 lies before the equals sign at 5, so parsing resumes at 2 with Uid.
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            if (semi == std::string::npos) break;
            i = semi + 1;
            continue;
        }
        CString key = trim(CString(s.substr(i, eq - i)));
        size_t j = eq + 1;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        std::string value;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'' || s[j] == '{')) {
            const char close = s[j] == '{' ? '}' : s[j];
            ++j;
            while (j < s.size()) {
                if (s[j] == close) {
                    // A doubled closing character stands for one: {a}}b} gives a}b. A value that
                    // is never closed runs to the end of the text.
                    if (j + 1 < s.size() && s[j + 1] == close) {
                        value += close;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += s[j++];
            }
            // Whatever stands between the closing character and the next semicolon is dropped.
            // Semicolons inside the quotes were already consumed, so they do not split the value.
            size_t next = s.find(';', j);
            i = next == std::string::npos ? s.size() : next + 1;
        } else {
            size_t next = s.find(';', j);
            value = s.substr(j, (next == std::string::npos ? s.size() : next) - j);
            i = next == std::string::npos ? s.size() : next + 1;
            // Only unquoted values are trimmed; quoted or braced ones keep their blanks.
            value = trim(CString(value)).str();
        }
        if (!key.IsEmpty()) m_items.emplace_back(key, CString(value));
    }
}

bool ConnectionParts::Has(const char* key) const
{
    for (const auto& kv : m_items)
        if (kv.first.CompareNoCase(key) == 0) return true;
    return false;
}

// An absent key and one with an empty value both give empty text; callers that must tell them
// apart ask Has first.
CString ConnectionParts::Get(const char* key) const
{
    for (const auto& kv : m_items)
        if (kv.first.CompareNoCase(key) == 0) return kv.second;
    return CString();
}

// A closing brace inside is doubled so that it does not end the value: a}b becomes {a}}b}. Empty
// text becomes {}.
CString OdbcValue(const CString& value)
{
    if (value.FindOneOf(";{}=[](),?*!@ \t") < 0 && !value.IsEmpty()) return value;
    CString v = value;
    v.Replace("}", "}}");
    return "{" + v + "}";
}

DbKind KindOfConnectionString(const CString& connectionString)
{
    ConnectionParts parts(connectionString);
    const CString provider = lower(parts.Get("Provider"));
    if (provider.IsEmpty()) return (parts.Has("Driver") || parts.Has("DSN")) ? DbKind::Odbc : DbKind::None;
    // The longer prefix must be tested first, since the general Jet prefix below also matches it:
    // version 3.51 gives Access97, 4.0 gives Access2000.
    if (startsNoCase(provider, "microsoft.jet.oledb.3")) return DbKind::Access97;
    if (startsNoCase(provider, "microsoft.jet.oledb")) return DbKind::Access2000;
    if (startsNoCase(provider, "msdasql")) {
        CString ext = lower(parts.Get("Extended Properties"));
        if (ext.Find("dbase") >= 0) return DbKind::DBase;
        return ext.IsEmpty() ? DbKind::None : DbKind::Odbc;
    }
    if (startsNoCase(provider, "sqloledb") || startsNoCase(provider, "sqlncli") || startsNoCase(provider, "msoledbsql"))
        return DbKind::SqlServer;
    if (startsNoCase(provider, "oraoledb") || startsNoCase(provider, "msdaora")) return DbKind::Oracle;
    return DbKind::None;
}

CString OdbcConnectionString(const CString& connectionString)
{
    ConnectionParts parts(connectionString);
    const DbKind kind = KindOfConnectionString(connectionString);
    if (kind == DbKind::Odbc) {
        // Without a provider the text already is an ODBC string. Under MSDASQL the ODBC string is
        // the value of Extended Properties, whose outer quotes the parser has removed.
        if (parts.Get("Provider").IsEmpty()) return connectionString;
        return parts.Get("Extended Properties");
    }
    const CString server = parts.Get("Data Source");
    CString host = server, port;
    // For db1,1433 the cut is at 3, giving host db1 and port 1433, while {server} still receives
    // the whole text. Without a separator the port stays empty.
    int cut = server.FindOneOf(",:");
    if (cut >= 0) {
        host = server.Left(cut);
        port = trim(server.Mid(cut + 1));
    }
    // Has decides here, not Get, so a User ID that is present but empty still takes precedence
    // over Uid.
    CString user = parts.Has("User ID") ? parts.Get("User ID") : parts.Get("Uid");
    CString password = parts.Has("Password") ? parts.Get("Password") : parts.Get("Pwd");
    const bool integrated = lower(parts.Get("Integrated Security")) == "sspi" ||
                            lower(parts.Get("Trusted_Connection")) == "yes";
    CString tpl;
    // Oracle is tested before integrated login, so its single template applies whatever the login
    // settings say.
    if (kind == DbKind::Oracle) {
        tpl = iniValue("Oracle", "Template", "Driver={Oracle};Dbq={server};Uid={user};Pwd={password};");
    } else if (integrated) {
        tpl = iniValue("SqlServer", "IntegratedTemplate",
                       "Driver={ODBC Driver 18 for SQL Server};Server={server};Database={database};Trusted_Connection=Yes;");
    } else {
        tpl = iniValue("SqlServer", "Template",
                       "Driver={ODBC Driver 18 for SQL Server};Server={server};Database={database};Uid={user};Pwd={password};");
    }
    return fillTemplate(tpl, {{"{server}", server},
                              {"{host}", host},
                              {"{port}", port},
                              {"{database}", parts.Get("Initial Catalog")},
                              {"{user}", user},
                              {"{password}", password},
                              {"{login}", loginName()}});
}

std::shared_ptr<DbSession> OpenSession(const CString& connectionString, const OpenOptions& options)
{
    ConnectionParts parts(connectionString);
    const DbKind kind = KindOfConnectionString(connectionString);
    switch (kind) {
    case DbKind::Access97:
    case DbKind::Access2000: {
        CString path = parts.Get("Data Source");
        if (path.IsEmpty()) RaiseLayerError(AdoE_Fail, "The connection string names no database file.");
        // A file the Windows Access engine wrote is read through its own
        // reader; the SQLite form is the one that is written.
        if (GenuineJetFileKind(path) != JetFileKind::NotJet)
            return OpenJetSession(path, options, kind, parts.Get("Jet OLEDB:Database Password"));
        return OpenSqliteSession(path, options, kind);
    }
    case DbKind::DBase: {
        // Extended Properties is a connection string of its own and needs a second parse;
        // DefaultDir takes precedence over DBQ as the folder of the tables.
        ConnectionParts ext(parts.Get("Extended Properties"));
        CString folder = ext.Has("DefaultDir") ? ext.Get("DefaultDir") : ext.Get("DBQ");
        return OpenDbaseSession(folder, options);
    }
    case DbKind::SqlServer:
    case DbKind::Oracle:
    case DbKind::Odbc: return OpenOdbcSession(OdbcConnectionString(connectionString), options, kind);
    case DbKind::None: break;
    }
    // RaiseLayerError never returns, which is why no return statement follows.
    RaiseLayerError(AdoE_ProviderNotFound, "Provider cannot be found. It may not be properly installed.");
}

// A backend without scripts refuses them.
void DbBulkTransaction::ExecuteScript(const CString&)
{
    throw AdoError(AdoE_Fail, "ODBC", "The server connection cannot run several statements at once.");
}

// A backend without the copy in steps refuses it.
void DbBulkTransaction::CopyBegin(const CString&)
{
    throw AdoError(AdoE_Fail, "ODBC", "The server connection cannot copy in steps.");
}
void DbBulkTransaction::CopyPut(const std::string&)
{
    // This throws on its own as well, so a backend that overrides only CopyBegin fails at the
    // first rows instead of losing them.
    throw AdoError(AdoE_Fail, "ODBC", "The server connection cannot copy in steps.");
}
void DbBulkTransaction::CopyEnd()
{
    throw AdoError(AdoE_Fail, "ODBC", "The server connection cannot copy in steps.");
}

std::unique_ptr<DbCursor> DbSession::OpenTable(const CString& table)
{
    CString t = trim(table);
    if (t.IsEmpty()) RaiseLayerError(AdoE_ItemNotFound, "No table name given.");
    // The empty check above must come first, because t[0] is read here. [Orders] is used as given,
    // while Orders goes through QuoteIdentifier, which a backend may override.
    const bool quoted = (t[0] == '[' && t.Right(1) == "]") || (t[0] == '"' && t.Right(1) == "\"");
    return Query("SELECT * FROM " + (quoted ? t : QuoteIdentifier(t)));
}

CString DbSession::QuoteIdentifier(const CString& name) const
{
    CString n = name;
    // Doubling inner quotes keeps them part of the name: a"b becomes "a""b".
    n.Replace("\"", "\"\"");
    return "\"" + n + "\"";
}

std::vector<CatalogTable> DbSession::Tables()
{
    RaiseLayerError(AdoE_NotSupported, "This database cannot list its tables.");
}

std::vector<CatalogIndex> DbSession::Indexes(const CString&)
{
    RaiseLayerError(AdoE_NotSupported, "This database cannot list its indexes.");
}

void RaiseLayerError(uint32_t code, const CString& description)
{
    // The fixed source text tells these errors apart from the ones thrown above under the source
    // ODBC.
    throw AdoError(code, "Vortana3D database layer", description);
}

}  // namespace vortana::db
