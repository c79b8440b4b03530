/*
 * Maps a result code to fixed text by a linear search through one constant table. The strings are
 * literals, so the returned pointer stays valid for the whole run and the caller must not free it.
 */
#include "AviErrorText.h"

namespace {

struct ErrorText {
    uint32_t code;
    const char* text;
};

// The codes are repeated here as plain numbers, not through the header's constants, so a code
// added there needs a row here too or it reads as unknown.
constexpr ErrorText kTexts[] = {
    {0x00000000u, "Success"},
    {0x80040154u, "REGDB_E_CLASSNOTREG: file type not recognised"},
    {0x80044065u, "AVIERR_UNSUPPORTED: compression is not supported for this type of data"},
    {0x80044066u, "AVIERR_BADFORMAT: corrupt file or unrecognized format"},
    {0x80044067u, "AVIERR_MEMORY: insufficient memory"},
    {0x80044068u, "AVIERR_INTERNAL: internal error"},
    {0x80044069u, "AVIERR_BADFLAGS"},
    {0x8004406Au, "AVIERR_BADPARAM"},
    {0x8004406Bu, "AVIERR_BADSIZE"},
    {0x8004406Cu, "AVIERR_BADHANDLE"},
    {0x8004406Du, "AVIERR_FILEREAD: disk error while reading file"},
    {0x8004406Eu, "AVIERR_FILEWRITE: disk error while writing file"},
    {0x8004406Fu, "AVIERR_FILEOPEN: disk error while opening file"},
    {0x80044070u, "AVIERR_COMPRESSOR"},
    {0x80044071u, "AVIERR_NOCOMPRESSOR: a suitable compressor could not be found"},
    {0x80044072u, "AVIERR_READONLY: file is read-only"},
    {0x80044074u, "AVIERR_BUFFERTOOSMALL"},
    {0x80044075u, "AVIERR_CANTCOMPRESS"},
    {0x800440C6u, "AVIERR_USERABORT"},
    {0x800440C7u, "AVIERR_ERROR"},
};

}  // namespace

const char* GetAviErrorText(HRESULT result)
{
    // Comparing as 32 unsigned bits lets 0x80044067 match its row even where HRESULT is signed and
    // the value is negative.
    const uint32_t code = static_cast<uint32_t>(result);
    for (const ErrorText& e : kTexts)
        if (e.code == code) return e.text;
    return "unknown avi result code";
}
