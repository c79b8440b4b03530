#include "AdoGateway.h"

#include <climits>

#include "HttpGet.h"

namespace vortana::db::gateway {

CString PercentEncode(const CString& value)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(value.GetLength()) * 3);
    for (unsigned char c : value.str()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return CString(std::move(out));
}

CString RequestUrl(const CString& baseUrl, const char* operation, std::initializer_list<Arg> args)
{
    CString url = baseUrl + "exec=" + operation;
    for (const Arg& a : args) {
        url += "&";
        url += a.name;
        url += "=";
        if (a.isText) {
            url += "%22" + PercentEncode(a.text) + "%22";
        } else {
            CString n;
            n.Format("%ld", a.number);
            url += n;
        }
    }
    return url;
}

long ReadReplyInt(const char* reply)
{
    if (!reply) return 0;
    const char* p = reply;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<long>(v);
}

bool RequestFlag(const CString& url) { return HttpGetInt(url) != 0; }

std::vector<CString> ReplyLines(CByteArray& body)
{
    std::vector<CString> lines;
    CString line;
    while (ExtractLineFromBuffer(&body, &line)) lines.push_back(line);
    return lines;
}

namespace {

// Three decimal integers separated by blanks at the start of the line.
bool threeNumbers(const CString& line, long out[3])
{
    const char* p = line.c_str();
    for (int k = 0; k < 3; ++k) {
        while (*p == ' ' || *p == '\t') ++p;
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) return false;
        out[k] = v;
        p = end;
    }
    return true;
}

}  // namespace

TableDefinition ParseOpenTableReply(CByteArray& body)
{
    TableDefinition def;
    std::vector<CString> lines = ReplyLines(body);
    size_t i = 0;
    for (int k = 0; k < 5 && i < lines.size(); ++k, ++i) def.flags[k] = static_cast<int>(ReadReplyInt(lines[i]));
    if (i < lines.size()) def.dbasePath = lines[i++];
    while (i < lines.size()) {
        CString name = lines[i++];
        if (!name.IsEmpty() && (name.Right(1) == "\r" || name.Right(1) == "\n")) name = name.Left(name.GetLength() - 1);
        if (i >= lines.size()) break;  // a name without its numbers ends the list
        long nums[3];
        if (!threeNumbers(lines[i++], nums)) continue;
        _ADO_FIELD f;
        f.strName = name;
        f.lType = nums[0];
        f.lSize = nums[1];
        f.lAttributes = nums[2];
        def.fields.push_back(f);
    }
    return def;
}

}  // namespace vortana::db::gateway
