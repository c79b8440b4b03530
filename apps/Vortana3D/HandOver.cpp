/*
 * Copies a named file over the hand-over file or deletes that file, asking ViewpointHandOverPath
 * for the path on each call.
 */
#include "HandOver.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "AtomicFile.h"
#include "HandOverFile.h"

BOOL CopyToHandOverFile(const char* source)
{
    const CString target = ViewpointHandOverPath();
    if (target.IsEmpty() || !source || !*source) return FALSE;
    std::FILE* in = std::fopen(source, "rb");
    if (!in) return FALSE;
    vortana::AtomicFileWriter out{std::filesystem::path(target.c_str())};
    bool ok = out.IsOpen();
    char buf[65536];
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = out.Write(buf, n);
    // A read error ends the loop just as the end of the file does; told apart here, it skips
    // Commit.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return ok && out.Commit() ? TRUE : FALSE;
}

BOOL DeleteHandOverFile()
{
    const CString target = ViewpointHandOverPath();
    if (target.IsEmpty()) return FALSE;
    return ::unlink(target.c_str()) == 0 ? TRUE : FALSE;
}
