// One-shot HTTP GET helpers: the body of a URL as bytes, text, string, integer
// or number. "file://" URLs read the local file instead, so every caller can
// be pointed at a folder as well as at a server. http and https are fetched
// (certificates checked); any other scheme is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CString.h"
#include "Collections.h"
#include "FileUtils.h"

// Request flags of the callers' choice are accepted for compatibility; the
// client never caches, so "reload" and "do not cache" always hold.
constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
constexpr uint32_t INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;

// TRUE when the URL was reached. A status other than 200 is no failure: TRUE
// with an empty body. On failure the error text (when given) says why, and
// whatever had arrived before a connection broke stays in the output.
BOOL HttpGetData(const char* url, CByteArray* data, uint32_t flags, CMapStringToString* headers, CString* error);
// The same, also giving the reply's status code (0 when no reply came, e.g.
// for a "file://" URL or a failed connection), for callers that must tell an
// error status from an empty body.
BOOL HttpGetData(const char* url, CByteArray* data, uint32_t flags, CMapStringToString* headers, CString* error,
                 long* status);
// Per-call choices of a client that talks to one kind of server: its own
// agent name, extra request header lines ("Name: value"), and header names
// kept as the server sent them (the request then goes out as HTTP/1.1, whose
// names are not folded on the way). The defaults behave as the calls above.
struct HttpGetOptions {
    const char* userAgent = nullptr;
    std::vector<std::string> headerLines;
    bool exactHeaderNames = false;
    // A bound on the body of this call below the settings' one (a document
    // that is read whole into memory); 0: the settings' bound alone. It
    // holds for "file://" addresses as well.
    int64_t maxBodyBytes = 0;
    // A body past the bound is no failure: the call answers as for a whole
    // reply holding only the bytes up to the bound, for callers that need no
    // more than the start of a reply or only whether there is one.
    bool keepPrefix = false;
};
BOOL HttpGetData(const char* url, CByteArray* data, uint32_t flags, CMapStringToString* headers, CString* error,
                 long* status, const HttpGetOptions& options);
// The body as text: CR LF and LF end lines, the result joins lines with "\n"
// and has none at its end; leading empty lines are dropped; pieces of a line
// longer than 16,799 characters come out as separate lines.
BOOL HttpGetText(const char* url, CString* text, uint32_t flags, CMapStringToString* headers, CString* error);
BOOL HttpGetText(const char* url, CString* text, uint32_t flags, CMapStringToString* headers, CString* error,
                 long* status);
BOOL HttpGetText(const char* url, CString* text, uint32_t flags, CMapStringToString* headers, CString* error,
                 long* status, const HttpGetOptions& options);
CString HttpGetString(const char* url);
int HttpGetInt(const char* url);
double HttpGetDouble(const char* url);

// Removes the first line (up to the first LF; a CR before it stays) from the
// buffer; FALSE only when the buffer is empty.
BOOL ExtractLineFromBuffer(CByteArray* buffer, CString* line);
BOOL WriteBufferLines(CByteArray* buffer, const char* path, CString* error);
BOOL WriteBufferToFile(CByteArray* buffer, const char* path, CString* error);

// Time-outs and bounds of the HTTP client, in milliseconds and bytes. The
// launcher's build uses 7,000 for connecting and receiving with two connection
// retries; every other build the client defaults below. Programs and tests may
// change them for the process and return to the build's defaults with
// ResetHttpGetSettings. A reply that passes the largest body or the overall
// deadline fails as a broken connection does ("Error in HTTP connection"),
// keeping what had arrived.
struct HttpGetSettings {
    long connectTimeoutMs = 60000;
    long receiveTimeoutMs = 60000;  // longest silence while the reply arrives
    int connectRetries = 0;
    long retryBackoffMs = 1000;
    int64_t maxBodyBytes = int64_t(2) << 30;  // largest body (2 GiB); 0 or less: no bound
    long deadlineMs = 600000;  // whole request, retries included (10 minutes); 0 or less: none
    // Certificates (PEM) trusted for https instead of the system's; empty:
    // the system's. Test servers with certificates of their own use it.
    std::string caFile;
};
// The certificates trusted for https by every client of the program: the
// settings' caFile alone when it is set; otherwise the system's, and in
// addition the PEM file the host setting "CertificateFile" of section
// [Vortana3D] of "Vortana3D.ini" names (a server with a certificate of its
// own, e.g. a project server on this machine). curl is a CURL handle.
void ApplyHttpsTrust(void* curl, const HttpGetSettings& settings);
// The file the host setting names ("" when none).
std::string HttpsExtraCertificateFile();

HttpGetSettings GetHttpGetSettings();
void SetHttpGetSettings(const HttpGetSettings& settings);
// Back to the defaults of this build (those GetHttpGetSettings gave before any
// SetHttpGetSettings).
void ResetHttpGetSettings();
