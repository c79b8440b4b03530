// Client side of the remote database gateway: the request texts and the
// reading of the replies. Every operation is one HTTP GET on the gateway base
// URL (server + "/ADOproxy.dll?") with "exec=" and the operation name, then
// its arguments in a fixed order. Text values travel between double quotes,
// and every character outside the unreserved URL set (the quotes included) is
// percent-encoded, so a value holding '&', '#', '%', '=' or blanks reaches the
// gateway unchanged and never acts as another argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "AdoTypes.h"
#include "Collections.h"

namespace vortana::db::gateway {

constexpr uint32_t kRequestFlags = 0x84000000u;  // reload, do not write to the cache
constexpr uint32_t kFastRequestFlags = 0x20000000u;  // an existing connection may serve it

struct Arg {
    const char* name;
    CString text;  // used when isText
    long number = 0;
    bool isText = false;
    static Arg Text(const char* name, const CString& value) { return {name, value, 0, true}; }
    static Arg Number(const char* name, long value) { return {name, CString(), value, false}; }
};

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~.
CString PercentEncode(const CString& value);

// The URL of one request: base, "exec=", the operation, then "&name=value"
// for each argument (texts as %22 + encoded value + %22, numbers in decimal).
CString RequestUrl(const CString& baseUrl, const char* operation, std::initializer_list<Arg> args);

// A one-value reply read the way the C library's atoi reads it: leading
// blanks skipped, an optional sign, the digits up to the first other
// character; 0 when nothing fits. Out-of-range values are clamped.
long ReadReplyInt(const char* reply);

// One-value requests, answered by a non-zero integer on success.
bool RequestFlag(const CString& url);

// The lines of a list reply: cut at each line feed, a carriage return before
// it kept in the line.
std::vector<CString> ReplyLines(CByteArray& body);

// A table definition of the OpenTable reply.
struct TableDefinition {
    int flags[5] = {0, 0, 0, 0, 0};  // Access 97, Access 2000, dBase, SQL Server, Oracle
    CString dbasePath;
    std::vector<_ADO_FIELD> fields;
};
TableDefinition ParseOpenTableReply(CByteArray& body);

}  // namespace vortana::db::gateway
