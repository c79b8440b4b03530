/*
 * Answers database requests that arrive as HTTP query strings by running them on local sessions,
 * and replies in short plain text or XML. handle has Decode split a request, records it, and
 * returns the scripted reply if the test set one; otherwise answer does the work. Sessions sit in
 * a map under the handle number that OpenConnection gave out, and later requests name that number.
 * One mutex guards records, scripts and sessions, since the test and the server's handler both
 * reach them.
 */
#include "AdoGatewayServer.h"

#include <cstdlib>

#include "AdoXml.h"

namespace vortana::test {

namespace {

// Gives -1 for anything but a hex digit, so that percentDecode can tell a malformed escape from
// the valid digit 0.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape that is cut short or has a non-hex digit is copied as it stands, and a plus
        // sign stays a plus. "%2F" gives 2 * 16 + 15 = 47, a slash.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

HttpReply text(const std::string& body)
{
    HttpReply r;
    r.body = body;
    r.headers.emplace_back("Content-Type", "text/plain");
    return r;
}

HttpReply flag(bool ok) { return text(ok ? "1" : "0"); }

}  // namespace

// The handler uses the other members; m_http is declared after them, so they are built before a
// request can come in.
AdoGatewayServer::AdoGatewayServer()
    : m_http(std::make_unique<HttpTestServer>([this](const HttpRequest& r) { return handle(r); }))
{
}

AdoGatewayServer::~AdoGatewayServer() { m_http->Stop(); }

// Splits at "&" and "=" before undoing the escapes, so an escaped separator stays part of its
// value. When a name comes twice the last value wins.
AdoGatewayServer::Received AdoGatewayServer::Decode(const std::string& target, const std::string& query)
{
    Received r;
    r.target = target;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string argument = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        // Stepping past the end stops the loop: for "a=1&b" pos goes 0, 4, 6, and 6 is beyond the
        // size 5.
        pos = amp == std::string::npos ? query.size() + 1 : amp + 1;
        size_t eq = argument.find('=');
        std::string name = percentDecode(argument.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : percentDecode(argument.substr(eq + 1));
        // The length test keeps a lone quote character from counting as both the opening and the
        // closing one.
        bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
        if (quoted) value = value.substr(1, value.size() - 2);
        if (name == "exec") {
            r.operation = value;
        } else if (!name.empty()) {
            r.args[name] = value;
            r.quoted[name] = quoted;
        }
    }
    return r;
}

std::vector<AdoGatewayServer::Received> AdoGatewayServer::Requests() const
{
    std::lock_guard lock(m_mu);
    return m_received;
}

std::vector<AdoGatewayServer::Received> AdoGatewayServer::RequestsFor(const std::string& operation) const
{
    std::vector<Received> out;
    // Requests() locks and returns a copy; holding m_mu here as well would lock a non-recursive
    // mutex twice.
    for (const Received& r : Requests())
        if (r.operation == operation) out.push_back(r);
    return out;
}

void AdoGatewayServer::ClearRequests()
{
    std::lock_guard lock(m_mu);
    m_received.clear();
}

void AdoGatewayServer::Script(const std::string& operation, HttpReply reply)
{
    std::lock_guard lock(m_mu);
    m_scripts[operation] = std::move(reply);
}

void AdoGatewayServer::ClearScripts()
{
    std::lock_guard lock(m_mu);
    m_scripts.clear();
}

size_t AdoGatewayServer::OpenHandles() const
{
    std::lock_guard lock(m_mu);
    return m_sessions.size();
}

HttpReply AdoGatewayServer::handle(const HttpRequest& request)
{
    if (request.path != "/ADOproxy.dll") {
        HttpReply r;
        r.status = 404;
        return r;
    }
    Received r = Decode(request.target, request.query);
    // Held until the reply is ready, so requests run one at a time and answer needs no lock of its
    // own. A scripted operation is recorded but does not touch a session: a scripted
    // CloseConnection leaves its handle open.
    std::lock_guard lock(m_mu);
    m_received.push_back(r);
    if (auto it = m_scripts.find(r.operation); it != m_scripts.end()) return it->second;
    return answer(r);
}

HttpReply AdoGatewayServer::answer(const Received& r)
{
    auto arg = [&](const char* name) {
        auto it = r.args.find(name);
        return it == r.args.end() ? std::string() : it->second;
    };
    auto number = [&](const char* name) { return std::atol(arg(name).c_str()); };
    if (r.operation == "OpenConnection") {
        db::OpenOptions o;
        o.mode = number("mode");
        o.connectionTimeout = number("ConnectionTimeout");
        o.commandTimeout = number("CommandTimeout");
        // The client's Access and Oracle strings still name this server after
        // an "@" in their data source; the database is the part before it.
        CString cs(arg("ConnectionString"));
        const CString source = db::ConnectionParts(cs).Get("Data Source");
        if (const int at = source.ReverseFind('@'); at >= 0) cs.Replace(source, source.Left(at));
        try {
            auto s = db::OpenSession(cs, o);
            // Handles count up from 0 and are not reused, which leaves -1 free to mean failure.
            const long h = m_nextHandle++;
            m_sessions[h] = s;
            m_connectionStrings[h] = arg("ConnectionString");
            return text(std::to_string(h));
        } catch (const AdoError&) {
            return text("-1");
        }
    }
    const long h = number("handle");
    auto it = m_sessions.find(h);
    if (r.operation == "CreateDatabase") return flag(it != m_sessions.end());
    if (it == m_sessions.end()) {
        if (r.operation == "Execute") return text("-1");
        if (r.operation == "OpenSQL") {
            HttpReply e;
            e.status = 500;
            return e;
        }
        return flag(false);
    }
    db::DbSession& s = *it->second;
    try {
        if (r.operation == "CloseConnection") {
            // Close comes before erase because s refers to the session that the map entry holds.
            // If Close throws an AdoError, the handle stays open and the reply is "0".
            s.Close();
            m_sessions.erase(it);
            return flag(true);
        }
        if (r.operation == "BeginTrans") { s.BeginTrans(); return flag(true); }
        if (r.operation == "CommitTrans") { s.CommitTrans(); return flag(true); }
        if (r.operation == "RollbackTrans") { s.RollbackTrans(); return flag(true); }
        if (r.operation == "SetIsolationLevel") { s.SetIsolationLevel(number("level")); return flag(true); }
        if (r.operation == "AccessRefreshCache") { s.RefreshCache(); return flag(true); }
        if (r.operation == "Execute") return text(std::to_string(s.Execute(CString(arg("command")))));
        if (r.operation == "OpenSQL") {
            auto cursor = s.Query(CString(arg("query")));
            HttpReply x;
            // The rowset is built whole before the reply is returned, so an AdoError that escapes
            // from a fetch becomes the 500 below, not half a document.
            x.body = db::WriteRowsetXml(cursor->Fields(), [&](std::vector<COleVariant>& row) { return cursor->Fetch(row); });
            x.headers.emplace_back("Content-Type", "text/xml");
            return x;
        }
        if (r.operation == "ExistTable" || r.operation == "TableList") {
            std::string list;
            bool found = false;
            for (const db::CatalogTable& t : s.Tables()) {
                if (t.type != "TABLE" && t.type != "LINK") continue;
                if (t.name.CompareNoCase(arg("TableName").c_str()) == 0) found = true;
                list += t.name.str() + "\r\n";
            }
            return r.operation == "ExistTable" ? flag(found) : text(list);
        }
        if (r.operation == "RemoveTable") {
            s.Execute("DROP TABLE " + s.QuoteIdentifier(CString(arg("TableName"))));
            return flag(true);
        }
        if (r.operation == "OpenTable") {
            auto cursor = s.OpenTable(CString(arg("TableName")));
            const db::DbKind k = s.Kind();
            // The reply starts with five lines of which at most one is "1", then a blank line,
            // then two lines per field. For SqlServer the five are 0, 0, 0, 1, 0.
            std::string body;
            for (db::DbKind f : {db::DbKind::Access97, db::DbKind::Access2000, db::DbKind::DBase, db::DbKind::SqlServer,
                                 db::DbKind::Oracle})
                body += (k == f ? "1\r\n" : "0\r\n");
            body += "\r\n";
            for (const db::FieldInfo& f : cursor->Fields()) {
                const long attrs = (f.attributes & adFldIsNullable) ? adColNullable : adColFixed;
                body += f.name.str() + "\r\n" + std::to_string(f.type) + " " + std::to_string(f.definedSize) + " " +
                        std::to_string(attrs) + "\r\n";
            }
            return text(body);
        }
    } catch (const AdoError&) {
        if (r.operation == "Execute") return text("-1");
        if (r.operation == "OpenSQL" || r.operation == "OpenTable") {
            HttpReply e;
            e.status = 500;
            return e;
        }
        return flag(false);
    }
    // Reached only with an open handle; an unknown operation on an unknown handle has already been
    // answered with "0".
    HttpReply unknown;
    unknown.status = 400;
    return unknown;
}

}  // namespace vortana::test
