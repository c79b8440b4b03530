// The client's HTTP exchange and the helpers that turn an answer into lines
// or files. Codes are those of the library's string table.
#pragma once

#include <cstdint>
#include <locale.h>
#include <string>

#include "Collections.h"

namespace qzweb {

constexpr uint32_t kErrBadAddress = 29001;
constexpr uint32_t kErrConnection = 29002;
constexpr uint32_t kErrFileWrite = 29003;

// Request flags the callers choose; only "reload" shows on the wire (as
// no-cache request headers): there is no local cache.
constexpr uint32_t kFlagReload = 0x80000000u;
constexpr uint32_t kFlagExistingConnect = 0x20000000u;
constexpr uint32_t kFlagNoCacheWrite = 0x04000000u;

// The text of a string-table entry, or nullptr.
const char* StringTableText(uint32_t code);

// One GET; the body of a 200 answer goes into reply (emptied first), the
// answer's header lines into headers when given (names as sent, value all
// after the first colon, both trimmed; the status line is a name with an
// empty value). 0 when the exchange ran, whatever the status; 29001 for an
// address that is not http or https (nothing sent); 29002 when the
// connection or the transfer failed (reply left empty).
// status, when given, receives the answer's HTTP status (0 when none came).
uint32_t HttpGet(const char* url, CByteArray* reply, uint32_t flags, CMapStringToString* headers,
                 long* status = nullptr);

// The value of a header of the answer: names are matched ignoring case, as
// HTTP defines them ("Content-Type" and "content-type" are one header).
bool HeaderValue(const CMapStringToString& headers, const char* name, CString* value);

// The media type of a Content-Type value: lower case, without its
// parameters ("Image/JPEG; q=1" gives "image/jpeg").
CString MediaType(const CString& contentType);

// Takes the first line (up to the first LF, which is dropped; a CR before it
// stays) out of reply. 0 when reply is empty.
int ExtractReplyLine(CByteArray* reply, CString* line);

// Writes every line of reply, each ended by LF, to path (replaced) and empties
// reply; 0 with 29003 through errorCode when the file cannot be written.
int SaveReplyAsText(CByteArray* reply, const char* path, uint32_t* errorCode);
// Writes reply's bytes unchanged to path (replaced); reply is kept.
int SaveReplyAsBinary(const CByteArray* reply, const char* path, uint32_t* errorCode);

// A request value made safe to place in an address: blanks, control bytes,
// '&' and '#' become percent escapes ('?' too when isPath); every other byte
// stays, '%' included, since callers send escapes of their own.
std::string RequestValue(const char* value, bool isPath = false);

// An address with the value of every "pwd" key replaced by "***", for any
// message that shows a request.
std::string MaskPassword(const std::string& url);

// The "C" locale: numbers sent and read the same whatever locale the calling
// program has chosen.
locale_t CLocale();
// printf-style text with the C locale's numbers.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qzweb
