// The HTTP transfer shared by the downloaders and the direct fetch: one GET
// on a libcurl handle, the body streamed into a byte array in pieces of a
// chosen size, the time-outs and body bound of the process's HTTP settings,
// certificates and host names checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Collections.h"
#include "Thread.h"

namespace streaming {

struct TransferOutcome {
    int curlCode = 0;        // CURLcode of the transfer
    long status = 0;         // HTTP status of the last reply, 0 without one
    std::string headers;     // raw header lines of the last reply, CR LF ended
    bool tooLarge = false;   // the body passed the bound of the settings
};

// `handle` is a CURL*; its options are set again on each call (connections
// stay cached in the calling thread's transfer engine). `thread` (may be
// null) is throttled before each piece. The transfer is abandoned within a
// tenth of a second once `stopper` (may be null) is stopping, whatever the
// server does (curlCode CURLE_ABORTED_BY_CALLBACK, the body empty).
// `maxBody` above 0 bounds the body below the settings' bound.
TransferOutcome Get(void* handle, const char* url, const char* userAgent, CByteArray* body, size_t pieceSize,
                    CThread* thread, const CThread* stopper = nullptr, int64_t maxBody = 0);

// True when the bytes are a whole zip archive as far as its structure shows:
// the end record sits at the end (its comment included) and names a central
// directory that ends where the record begins, its first entry where the
// directory says. A truncated or padded archive fails.
bool IsWholeZip(const uint8_t* data, size_t size);
// True when the address names a zip archive (".zip" in any case).
bool IsZipAddress(const char* address);

// Why the whole file of an address is of no use to its loader, "" when it
// is usable. Looked at before a file is kept in the disk cache or taken from
// a local project, so that a file no loader can read is neither kept for
// good nor read again on every frame:
// - a zip archive (".zip") must be whole (IsWholeZip), each entry of its
//   central directory must have a local header and data inside the archive,
//   a stored entry the same size packed and unpacked, a name that stays
//   inside the model's folder (not empty, no NUL, not absolute, no drive
//   letter, no ".." part), and the entries together may unpack to at most
//   MaxUnzippedBytes (a zip bomb claims far more);
// - a picture code-stream (".bin") must start with its size header, whose
//   length matches its 1 to 4 components, with sides above 0 and at most
//   kMaxCodeStreamPixels pixels, and end with its end marker (a PNG, JPEG,
//   GIF or BMP picture under the name is left to the decoder, which reads
//   those by their own first bytes).
// Other files are taken as they are.
std::string UnusableContent(const char* address, const uint8_t* data, size_t size);
// The most a cached or local archive may unpack to: "MaxUnzippedMB" of
// section "Vortana3D" of "Vortana3D.ini" when above 0, else 1024 MB. The
// largest archives a project holds are a few tens of megabytes packed and
// unpack to a few times that, so a gigabyte is never met by real data.
int64_t MaxUnzippedBytes();
// The picture decoder's own bound: a code-stream claiming more is refused
// there, so it is never worth keeping.
constexpr int64_t kMaxCodeStreamPixels = int64_t(1) << 26;

// CURLE_OK and CURLE_PARTIAL_FILE, for the callers' mapping.
bool IsOk(const TransferOutcome& outcome);
bool IsPartialBody(const TransferOutcome& outcome);

}  // namespace streaming
