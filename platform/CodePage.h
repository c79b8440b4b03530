// The code page a file declares for its texts: a shapefile set's or a dBase
// table's ".cpg" beside its ".dbf". Inside, text is UTF-8; the page converts
// the file's bytes at that boundary. Pages are the system's iconv converters,
// so every page it knows can be read (Windows code pages, ISO-8859 parts,
// DOS pages, the multi-byte East Asian ones).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

class TextCodePage {
public:
    // A table that declares nothing: bytes read as UTF-8 when valid, else as
    // Windows-1252, and written as Windows-1252.
    TextCodePage() = default;

    // The page a ".cpg" names, as written there by the tools that make them:
    // "UTF-8", "1252", "CP1252", "Windows-1252", "ANSI 1252", "88591",
    // "8859-1", "ISO-8859-1", "437", "65001", ... False when no converter of
    // the system takes that name.
    static bool Named(std::string_view declared, TextCodePage* out);

    bool Declared() const { return m_kind != Kind::Undeclared; }
    // The converter's name ("UTF-8", "CP1252", "ISO-8859-1"); empty when
    // nothing is declared.
    const std::string& Name() const { return m_name; }
    // How messages call it: the converter's name, or "Windows-1252" for a
    // table that declares nothing (written so).
    std::string Label() const { return Declared() ? m_name : std::string("Windows-1252"); }

    // The file's bytes as UTF-8. Bytes that are no text of the declared page
    // (a broken UTF-8 sequence in a UTF-8 table) are read as Windows-1252,
    // as a table without a declaration is, rather than lost.
    std::string ToUtf8(std::string_view bytes) const;
    // The text in the page's bytes. False when a character has no place in
    // the page (nothing is replaced by a stand-in).
    bool FromUtf8(std::string_view utf8, std::string* bytes) const;

private:
    enum class Kind { Undeclared, Utf8, SingleByte, Converter };
    struct Table {
        std::array<char32_t, 256> chars{};  // the character of each byte
    };
    Kind m_kind = Kind::Undeclared;
    std::string m_name;
    std::shared_ptr<const Table> m_table;  // single-byte pages
};

// The page the table at dbfPath declares: its ".cpg" (same folder and stem,
// the extension in either case). True with an undeclared page when there is
// none; false, with *error naming the file and what it says, when the file
// cannot be read or names a page the system does not know.
bool CodePageOfTable(const std::string& dbfPath, TextCodePage* out, std::string* error);
