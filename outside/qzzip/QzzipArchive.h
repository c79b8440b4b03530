// Zip archives for the viewer's tile and project packages and the main
// control's packed resources: writing a new archive entry by entry, and
// extracting one entry or all of them from a file or from bytes in memory.
//
// Instance operations report a failure through the message-box hook and
// leave the archive closed; static operations answer FALSE silently. No
// exception ever reaches the caller.
#pragma once

#include <cstdint>

#include "Collections.h"
#include "CString.h"

#define QZZIP_API __attribute__((visibility("default")))

using QzzipProgress = void (*)(double percentDone);

// Shows a message to the user (text, message-box style flags) and answers
// the button pressed. The library has no windows of its own: the host
// installs its skinned message box here. Without a hook the text goes to
// standard error.
using QzzipMessageBoxHook = int (*)(const char* text, unsigned int style);
QZZIP_API void Qzzip_SetMessageBoxHook(QzzipMessageBoxHook hook);

// Every extraction checks the archive's directory against these before it
// reads or writes anything: an archive over a limit is refused whole.
struct QzzipLimits {
    uint64_t maxEntries = 65535;
    uint64_t maxTotalUncompressed = 4ull << 30;  // bytes
    // Uncompressed over compressed size of one entry. Only entries larger
    // than minRatioCheckedSize are held to it: small entries cannot inflate
    // into anything that matters, and tiny blank images reach high ratios.
    double maxCompressionRatio = 1000.0;
    uint64_t minRatioCheckedSize = 1u << 20;
};
QZZIP_API QzzipLimits Qzzip_GetLimits();
QZZIP_API void Qzzip_SetLimits(const QzzipLimits& limits);

class QZZIP_API CQzzipArchive {
public:
    CQzzipArchive();
    ~CQzzipArchive();
    CQzzipArchive(const CQzzipArchive&) = delete;
    CQzzipArchive& operator=(const CQzzipArchive&) = delete;

    // A new archive at path (an existing file there is replaced when Close
    // succeeds). With a password, every entry added is encrypted with the
    // traditional PKWARE scheme.
    int NewArchive(const char* path, const char* password = nullptr);
    // Adds the bytes as a new entry, compressed with the default level. The
    // entry is name itself without a folder, else folder/"file name of name".
    int AddFileEx(CByteArray& data, const char* name, const char* folder = nullptr);
    // Writes the archive's directory and closes it.
    int Close();

    static int ExtractAll(CByteArray& zip, const char* folder, const char* password = nullptr,
                          QzzipProgress progress = nullptr);
    static int ExtractFile(CByteArray& zip, uint16_t index, const char* folder, const char* password = nullptr);
    static int ExtractFile(const char* archivePath, uint16_t index, CByteArray& out, const char* password = nullptr);
    static int ExtractFile(CByteArray& zip, uint16_t index, CByteArray& out, const char* password = nullptr);
    // Every entry into out (entry i in slot i); the names in index order.
    static int ExtractAll(CByteArray& zip, CMap<CString, int>& nameToIndex, CArray<CByteArray>& out,
                          const char* password = nullptr, QzzipProgress progress = nullptr);
    static int ExtractAll(CByteArray& zip, CStringArray& names, CArray<CByteArray>& out,
                          const char* password = nullptr, QzzipProgress progress = nullptr);

private:
    struct Writer;
    Writer* m_writer;
    void Fail(const char* message);
};
