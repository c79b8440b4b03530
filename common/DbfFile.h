// dBase III tables (".dbf") read and written record by record, without a
// database engine. A small C-style library: the caller owns a dbf_file handle
// and passes it to every call; errors are numbered 1 to 27, printed on the
// standard output ("\n*** DBF error %d - %s\n") and kept in the handle.
//
// File layout (little-endian):
//   0      version, 0x03 when written; 0x03 and 0x83 accepted when read
//   1..3   date of the last update: year - 1900, month, day
//   4      record count (u32)
//   8      header length (u16): 32 * (fields + 1) + 1 for tables written here
//   10     record length (u16): 1 + the sum of the field widths
//   12     20 reserved bytes
//   32     one 32-byte descriptor per field, then the terminator 0x0D
//   then   the records (deletion flag ' ' or '*', then each field's text),
//          and after the last one the end-of-file mark 0x1A.
//
// The library moves bytes: text fields hold whatever code page the writer
// used. The table-level helpers that take or give CString names convert at
// that boundary (UTF-8 inside; in the file, the code page the table's ".cpg"
// names, or UTF-8 when valid and else Windows-1252 without one).
#pragma once

#include <cstdint>
#include <cstdio>

#include "CString.h"
#include "Collections.h"

namespace vortana {
class AtomicFileWriter;
}

// One field descriptor as kept in memory.
struct dbf_field {
    char name[11] = {};             // up to 10 characters, zero-terminated and zero-padded
    char type = ' ';                // C N F L D M, '*' for the deletion pseudo-field
    uint32_t address = 0;           // field data address, kept as read
    int dec_pos = 0;                // decimal count
    unsigned char reserved[14] = {};  // kept as read
    int width = 0;                  // bytes in the record
    int offset = 1;                 // position inside the record
    char format[12] = {};           // print format ("%-30s", "%20.8lf", "%c")
};

// The table handle. Fields in the order the library's users know them; the
// members after fld_des are private to the library.
struct dbf_file {
    std::FILE* fp = nullptr;        // file stream
    char mode = 0;                  // 'r' opened for reading, 'w' for writing
    unsigned char version = 0;      // version byte
    int error = 0;                  // last error code, 0 when none
    uint32_t records = 0;           // record count
    long position = 0;              // current byte position in the file
    int header_length = 0;
    int record_length = 0;
    int fields = 0;                 // number of fields
    char* record = nullptr;         // current record (at least record_length + 1 bytes)
    int skip_deleted = 0;           // DBSCANF passes over deleted records, and
                                    // DBSCANF/DBPRINTF include field 0
    char fill = 0;                  // typed logical value that is neither true nor false
    unsigned char header[32] = {};  // the 32 header bytes as read (zeros for new tables)
    dbf_field** fld_des = nullptr;  // [0] deletion flag, [1..fields] the fields

    int record_capacity = 0;        // bytes allocated for record
    vortana::AtomicFileWriter* writer = nullptr;  // a table being written goes to a
                                                  // sibling file, renamed on close
};

// --- core operations --------------------------------------------------------
// An error return is the error code unless said otherwise.

// Exactly one path is used. A non-empty write path creates the table from the
// handle's fields (header written, positioned on the first record); the file
// replaces any existing one of that name when DBFCLOSE succeeds, so a failed
// write never loses the old table. Otherwise the read path is opened and its
// header read. Returns the handle, or null (11, 13, or a header error).
dbf_file* DBFOPEN(dbf_file* f, const char* readPath, const char* writePath);
// Prepares the handle for n fields with a record buffer of bufferSize + 1
// bytes (mode and position untouched). The handle or null (1 to 5).
dbf_file* DBFALLOC(dbf_file* f, int nfields, int bufferSize);
// Defines field fld_num (1..n). An empty name, a zero type, a negative width
// or negative decimals leave that property unchanged; decimals are taken for
// type "N" only (9 is printed otherwise and the field is still defined).
// 0, or 8 when the number is out of range.
int DBFLDSET(dbf_file* f, int fld_num, const char* name, char type, int width, int dec_pos);
int DBFRHDR(dbf_file* f);   // 0 or 16 to 21
int DBFWHDR(dbf_file* f);   // 0, 23 or 24
// Positions on record rec (from 0). -1 without a message when reading and
// rec is not below the record count; 22 when the seek fails.
int DBFSEEK(dbf_file* f, long rec);
int DBFNEXTR(dbf_file* f);  // reads the record at the position; 10 on a short read
int DBFWREC(dbf_file* f);   // writes the record buffer (flag ' '); 25 on a short write
// One field of the current record (0 is the deletion flag). Typed, by type:
// '*' -> char 1/0; 'F','N' -> double (left as it was when the text holds no
// number); 'L' -> char '1', '0' or the fill character; 'M' -> uint32_t block
// number. Untyped, and always for 'C' and 'D': the text, exactly its width,
// zero-terminated (the destination holds width + 1 bytes).
int DBFGETFLD(dbf_file* f, int typed, int fld_num, void* dest);
// Puts one field. Typed values by type: '*' and 'L' -> const char*, one
// character ('*'/'T' when non-zero); 'F','N' -> const double*; 'M' -> const
// uint32_t*. Untyped, and always for 'C' and 'D': const char* text, cut to
// the width. A number that needs more room than the field drops decimals; when
// even its integer part does not fit, the field is filled with '*' and the
// result is 26. Otherwise 0.
int DBFPUTFLD(dbf_file* f, int typed, int fld_num, const void* value);
// Reads the next record and takes every field into the next destination
// argument (void*, as DBFGETFLD). Number of fields taken; -1 when no record
// could be read.
int DBSCANF(dbf_file* f, int typed, ...);
// Puts one value argument per field and writes the record. Typed arguments by
// type: int (a character) for '*' and 'L', const char* for 'C' and 'D',
// double for 'F' and 'N', uint32_t for 'M', none for other types; untyped:
// always const char*. 0, 26 or 27.
int DBPRINTF(dbf_file* f, int typed, ...);
// Ends the table (a table being written gets its record count, the 0x1A mark
// and its header, then replaces the target) and frees the handle's buffers.
// 0, or 6, 7, 24.
int DBFCLOSE(dbf_file* f);
// Frees descriptors and the record buffer (the file is not touched).
void DBFFREE(dbf_file* f);
// The text of an error code.
const char* dbfer(int code);
// Prints the code and its text on the standard output; returns the code.
int DBFERROR(int code);

// --- table-level helpers ----------------------------------------------------
// Names of fields 1..n (UTF-8); the array is emptied first. 1, or 0 when the
// table cannot be opened or its ".cpg" names a page no converter takes.
int DBF_GetFieldNames(const char* path, CStringArray* names);
// 1 when the table has a field of that name (case ignored, first match) of
// type "N" without decimals and at most 9 wide.
int DBF_IsIntegerField(const char* path, const char* fieldName);

// --- dates: "YYYYMMDD" texts ------------------------------------------------
// -1 when year >= 2100, month >= 13 or day >= 32 (the outputs read so far are
// set); else 0.
int DBF_ParseDate(const char* text, int* year, int* month, int* day);
// Day number counted from 1899-12-30 (the OLE date's day).
long DBF_TextToDay(const char* text);
// Unix time of 12:00 UTC on that day.
int32_t DBF_TextToTime(const char* text);
// "YYYYMMDD\n" in one process-wide buffer overwritten by the next call.
const char* DBF_DayToText(long day);
