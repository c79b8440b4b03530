/*
 * Reads and writes dBase III table files one record at a time through a dbf_file, which holds the
 * layout, the stream and a single record buffer. DBFALLOC and DBFLDSET build a layout by hand,
 * while DBFRHDR builds the same structure from a file's header. After DBFOPEN, reading goes
 * through DBFSEEK, DBFNEXTR and DBFGETFLD, or DBSCANF, and writing through DBFPUTFLD and DBFWREC,
 * or DBPRINTF. Written data goes to an AtomicFileWriter and replaces the target when DBFCLOSE has
 * fixed the record count and commits. Failures are printed, kept in the dbf_file's error field and
 * returned as codes. The DBF_ functions at the end answer questions about a table's fields and
 * convert date texts.
 */
#include "DbfFile.h"

#include "CodePage.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "AtomicFile.h"
#include "TempFiles.h"
#include "Encoding.h"
#include "PathResolve.h"

namespace {

constexpr size_t kStreamBuffer = 65536;

// The position is the numbering: code n has its text at index n - 1. A new text goes at the end,
// together with the upper bound in dbfer; inserting one in the middle would renumber the codes
// that callers get back.
const char* const kErrorTexts[] = {
    "DBFALLOC: allocation error dbf_file",
    "DBFALLOC: allocation error: fld_des*[]",
    "DBFALLOC: allocation error: fld_des[0]",
    "DBFALLOC: allocation error: fld_des[i]",
    "DBFALLOC: allocation error: record buffer",
    "DBFCLOSE: seek error, end of file",
    "DBFCLOSE: write error",
    "DBFLDSET: fld_num out of range",
    "DBFLDSET: dec_pos not valid for field, ignored",
    "DBFNEXTR: read error",
    "DBFOPEN: both datafile names are empty",
    "DBFOPEN: error in copy",
    "DBFOPEN: Error opening file",
    "DBFOPEN: Error closing file",
    "DBFOPEN: fseek error",
    "DBFRHDR: read error",
    "DBFRHDR: Not dBase III format",
    "DBFRHDR: allocation error",
    "DBFRHDR: record size check error",
    "DBFRHDR: no <CR> after header",
    "DBFRHDR seek error, end of header",
    "DBFSEEK: Seek past EOF on Input file",
    "DBFWHDR seek error, beginning of file",
    "DBFWHDR: write error",
    "DBFWREC: write error",
    "DBPRINTF: error forming record",
    "DBPRINTF: error writing record",
};

// Returns the code so that a caller can report and leave in one statement. The error field keeps
// the last failure until the next DBFOPEN clears it.
int fail(dbf_file* f, int code)
{
    if (f) f->error = code;
    return DBFERROR(code);
}

// The bytes are placed one by one, low byte first, so the file comes out the same on a host of
// either byte order: 129 is stored as 81 00 in hex.
void put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

unsigned get16(const unsigned char* p) { return p[0] | (p[1] << 8); }

uint32_t get32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Builds the printf pattern of a field from its type and size: N of width 10 with 2 decimals gives
// "%10.2lf", C of width 20 gives "%-20s". A type without a case keeps the pattern it had.
void setFormat(dbf_field* d)
{
    switch (d->type) {
    case '*':
    case 'L':
        std::snprintf(d->format, sizeof d->format, "%%c");
        break;
    case 'C':
        std::snprintf(d->format, sizeof d->format, "%%%c%ds", '-', d->width);
        break;
    case 'D':
    case 'M':
        std::snprintf(d->format, sizeof d->format, "%%-%ds", d->width);
        break;
    case 'F':
        std::snprintf(d->format, sizeof d->format, "%%%d.5lf", d->width);
        break;
    case 'N':
        std::snprintf(d->format, sizeof d->format, "%%%d.%dlf", d->width, d->dec_pos);
        break;
    default:
        break;
    }
}

void freshDescriptor(dbf_field* d)
{
    *d = dbf_field{};
    std::memcpy(d->name, "***NULL***", 10);
    d->type = ' ';
    d->width = 0;
    d->dec_pos = 0;
    // Byte 0 of a record is the deletion flag, so a data field starts at 1 at the earliest.
    // DBFLDSET moves the offset on as the fields before it gain width.
    d->offset = 1;
    std::strcpy(d->format, "%c");
    d->address = 0;
    d->reserved[20 - 18] = 1;  // descriptor byte 20
}

// Keeps the buffer one byte larger than the record and fills the added part with zeros. The buffer
// may move, so pointers into the record taken earlier must not be used afterwards. When memory
// runs out, the old buffer stays in place and valid.
bool ensureRecordCapacity(dbf_file* f, int bytes)
{
    if (bytes + 1 <= f->record_capacity) return true;
    auto* p = static_cast<char*>(std::realloc(f->record, static_cast<size_t>(bytes) + 1));
    if (!p) return false;
    std::memset(p + f->record_capacity, 0, static_cast<size_t>(bytes + 1 - f->record_capacity));
    f->record = p;
    f->record_capacity = bytes + 1;
    return true;
}

// The decimals a number of this type is printed with.
int printDecimals(const dbf_field* d) { return d->type == 'F' ? 5 : d->dec_pos; }

// Formats v with `decimals` fixed decimals in the C locale, whatever locale
// the program runs in (the same digits as "%.*lf" gives there).
int formatFixed(char* out, size_t cap, double v, int decimals)
{
    auto r = std::to_chars(out, out + cap, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return -1;
    return static_cast<int>(r.ptr - out);
}

// Stores a number right-aligned in the field area (already blank). A number
// wider than the field drops decimals until it fits; when even the integer
// part does not fit, the area is filled with '*' and false is returned.
bool putNumber(char* area, const dbf_field* d, double v)
{
    const int width = d->width;
    if (width <= 0) return true;
    if (!std::isfinite(v)) return true;  // no number: the field stays blank
    char buf[512];
    // Each round formats the original value again, so rounding errors do not add up. For 123.456
    // in a field of width 5 with 3 decimals, "123.456" and "123.46" are too long and "123.5" is
    // stored.
    for (int dec = printDecimals(d); dec >= 0; --dec) {
        int n = formatFixed(buf, sizeof buf, v, dec);
        // Giving up here loses nothing: with at most 255 decimals, a text that overflows 512
        // characters has an integer part of more than 256, and a field is at most 255 wide.
        if (n < 0) break;
        if (n <= width) {
            std::memcpy(area + (width - n), buf, static_cast<size_t>(n));
            return true;
        }
    }
    std::memset(area, '*', static_cast<size_t>(width));
    return false;
}

// Reads the number a numeric field holds; false when it holds none.
bool readNumber(const char* area, int width, double* out)
{
    const char* p = area;
    const char* end = area + width;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over by hand.
    // It stops at the first character that does not belong to the number, which lets trailing
    // blanks pass.
    if (p < end && *p == '+') ++p;
    if (p == end) return false;
    auto r = std::from_chars(p, end, *out, std::chars_format::general);
    return r.ec == std::errc() || r.ec == std::errc::result_out_of_range;
}

bool writeAll(std::FILE* fp, const void* data, size_t n) { return std::fwrite(data, 1, n, fp) == n; }

// A stream that belongs to a writer is ended by the writer and must not be closed with fclose as
// well. The commit flag matters for writers alone; discarding counts as success.
int closeStream(dbf_file* f, bool commit)
{
    bool ok = true;
    if (f->writer) {
        ok = commit ? f->writer->Commit() : (f->writer->Discard(), true);
        delete f->writer;
        f->writer = nullptr;
    } else if (f->fp) {
        ok = std::fclose(f->fp) == 0;
    }
    f->fp = nullptr;
    return ok;
}

// Days from 1970-01-01 of a proleptic Gregorian date (month and day may run
// past their ranges; the arithmetic carries them over).
long daysFromCivil(long y, long m, long d)
{
    // Brings the month into 1 to 12 and carries the rest into the year: month 14 of 2023 becomes
    // February 2024. C++ division truncates toward zero, so month 0 or less needs the extra step
    // below, which makes month 0 the December before.
    y += (m - 1) / 12;
    m = (m - 1) % 12 + 1;
    if (m <= 0) {
        m += 12;
        --y;
    }
    // Years are counted from March here, which puts the leap day at the end of the year, where it
    // shifts no other month.
    y -= m <= 2;
    // The calendar repeats every 400 years, or 146097 days. Subtracting 399 first makes the
    // division round down for negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // Day of the year from 1 March, which is day 0. The day of the month is simply added, so 30
    // February runs on into March.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the distance from 1 March of year 0 to 1970-01-01. For that date the parts are era
    // 4 and day 135080 of the era: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and 400-year eras.
void civilFromDays(long z, int* y, int* m, int* d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // The leap days are taken out before dividing by 365; otherwise the last days of an era would
    // spill into a following year.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month 0 is March and month 11 is February. The month is stored before the year below because
    // January and February belong to the next calendar year, and the year's line reads the stored
    // month.
    const long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

constexpr long kUnixEpochDay = 25569;  // 1970-01-01 counted from 1899-12-30

// The C library's text-to-integer rule on the next `count` characters.
int digitGroup(const char*& p, int count)
{
    // The zeroed buffer has room for 20 characters and a terminator. The caller's pointer moves
    // past what was taken, so successive calls split "20240315" into 2024, 3 and 15. Once the text
    // has run out, a group gives 0, as does one that starts with no digits.
    char buf[21] = {};
    int i = 0;
    while (i < count && i < 20 && *p) buf[i++] = *p++;
    return std::atoi(buf);
}

}  // namespace

const char* dbfer(int code)
{
    if (code < 1 || code > 27) return "dbfer: invalid error value";
    return kErrorTexts[code - 1];
}

int DBFERROR(int code)
{
    // Goes to standard output at once, even when the caller handles the failure quietly, as
    // DBF_GetFieldNames does for a file that will not open.
    std::printf("\n*** DBF error %d - %s\n", code, dbfer(code));
    std::fflush(stdout);
    return code;
}

// Frees the layout and the record buffer but leaves the stream and the writer alone; closeStream
// ends those. The pointers are cleared, so calling it twice does no harm.
void DBFFREE(dbf_file* f)
{
    if (!f) return;
    if (f->fld_des) {
        // The bound is inclusive: slot 0 is the deletion flag and the data fields are 1 to fields.
        for (int i = 0; i <= f->fields; ++i) std::free(f->fld_des[i]);
        std::free(f->fld_des);
        f->fld_des = nullptr;
    }
    std::free(f->record);
    f->record = nullptr;
    f->record_capacity = 0;
}

dbf_file* DBFALLOC(dbf_file* f, int nfields, int bufferSize)
{
    if (!f) {
        DBFERROR(1);
        return nullptr;
    }
    // Drops any earlier layout, so the structure must be initialised before the first call: its
    // pointers are either null or owned by it.
    DBFFREE(f);
    f->fields = 0;
    f->version = 3;
    f->records = 0;
    // 32 bytes of header, 32 for each field and one closing 0x0D: three fields give 129.
    f->header_length = 32 * nfields + 33;
    // The deletion flag alone. DBFLDSET adds each field's width to it.
    f->record_length = 1;
    f->skip_deleted = 0;
    f->fill = 0;
    std::memset(f->header, 0, sizeof f->header);
    if (nfields < 0 || nfields > 0xFFFF) {
        fail(f, 2);
        return nullptr;
    }
    f->fld_des = static_cast<dbf_field**>(std::calloc(static_cast<size_t>(nfields) + 1, sizeof(dbf_field*)));
    if (!f->fld_des) {
        fail(f, 2);
        return nullptr;
    }
    f->fld_des[0] = static_cast<dbf_field*>(std::malloc(sizeof(dbf_field)));
    if (!f->fld_des[0]) {
        std::free(f->fld_des);
        f->fld_des = nullptr;
        fail(f, 3);
        return nullptr;
    }
    dbf_field* flag = f->fld_des[0];
    freshDescriptor(flag);
    std::memset(flag->name, 0, sizeof flag->name);
    std::strcpy(flag->name, "deleted?");
    flag->type = '*';
    flag->width = 1;
    flag->offset = 0;
    for (int i = 1; i <= nfields; ++i) {
        f->fld_des[i] = static_cast<dbf_field*>(std::malloc(sizeof(dbf_field)));
        if (!f->fld_des[i]) {
            // DBFFREE goes by this count, so it must cover just the descriptors built so far.
            f->fields = i - 1;
            DBFFREE(f);
            fail(f, 4);
            return nullptr;
        }
        freshDescriptor(f->fld_des[i]);
    }
    f->fields = nfields;
    if (bufferSize < 0) bufferSize = 0;
    f->record = static_cast<char*>(std::calloc(static_cast<size_t>(bufferSize) + 1, 1));
    if (!f->record) {
        DBFFREE(f);
        fail(f, 5);
        return nullptr;
    }
    f->record_capacity = bufferSize + 1;
    return f;
}

// Changes one field and keeps the whole layout consistent. A null or empty name, a zero type and a
// negative width or dec_pos each leave that property as it is.
int DBFLDSET(dbf_file* f, int fld_num, const char* name, char type, int width, int dec_pos)
{
    if (!f || !f->fld_des || fld_num < 1 || fld_num > f->fields) return fail(f, 8);
    dbf_field* d = f->fld_des[fld_num];
    if (name && *name) {
        std::memset(d->name, 0, sizeof d->name);
        std::strncpy(d->name, name, 10);
    }
    if (type) d->type = type;
    if (width >= 0) {
        // The descriptor holds the width in one byte.
        if (width > 255) width = 255;
        // Works with the difference, so a field can be resized at any time. With two new fields,
        // width 10 for the first makes the record 11 long and moves the second to offset 11; width
        // 8 for the second then makes the record 19 long.
        const int diff = width - d->width;
        // The buffer grows before the width, the record length or the offsets change, so running
        // out of memory leaves those three in agreement.
        if (diff > 0 && !ensureRecordCapacity(f, f->record_length + diff)) return fail(f, 5);
        d->width = width;
        f->record_length += diff;
        for (int i = fld_num + 1; i <= f->fields; ++i) f->fld_des[i]->offset += diff;
    }
    if (dec_pos >= 0) {
        // Both number types carry decimals (F is the floating form other
        // writers give real fields; it still prints with five); any other
        // type has none.
        if (dec_pos > 0 && d->type != 'N' && d->type != 'F') {
            // The decimals are refused but the rest of the change stands, and the call still
            // returns 0. The type was set above, so a type and its decimals can come in one call.
            fail(f, 9);
        } else {
            d->dec_pos = dec_pos > 255 ? 255 : dec_pos;
        }
    }
    setFormat(d);
    return 0;
}

int DBFRHDR(dbf_file* f)
{
    unsigned char hdr[32];
    if (std::fread(hdr, 1, 32, f->fp) != 32) return fail(f, 16);
    // The top bit is masked off because a table with a memo file carries it: 0x83 is accepted as
    // well as 0x03.
    if ((hdr[0] & 0x7F) != 3) return fail(f, 17);
    const int headerLength = static_cast<int>(get16(hdr + 8));
    const int recordLength = static_cast<int>(get16(hdr + 10));
    // The inverse of DBFALLOC's formula: a header of 129 bytes gives 129 / 32 - 1 = 3 fields, the
    // closing byte falling away in the division.
    const int nfields = headerLength / 32 - 1;
    // DBFALLOC resets the header fields, so the values from the file are stored after it.
    if (nfields < 0 || !DBFALLOC(f, nfields, recordLength + 1)) return fail(f, 18);
    // The raw header is kept so that DBFWHDR can write back the bytes it does not fill in itself.
    std::memcpy(f->header, hdr, 32);
    f->header_length = headerLength;
    f->version = hdr[0];
    f->records = get32(hdr + 4);
    for (int i = 1; i <= nfields; ++i) {
        unsigned char des[32];
        if (std::fread(des, 1, 32, f->fp) != 32) return fail(f, 16);
        char name[11];
        std::memcpy(name, des, 10);
        name[10] = 0;
        // Offsets and record length are not taken from the file but grow from the widths, field by
        // field.
        DBFLDSET(f, i, name, static_cast<char>(des[11]), des[16], des[17]);
        f->fld_des[i]->address = get32(des + 12);
        std::memcpy(f->fld_des[i]->reserved, des + 18, 14);
    }
    // The flag byte and the widths must add up to the length the header states. Otherwise the
    // field offsets would not match the records in the file.
    if (f->record_length != recordLength) return fail(f, 19);
    int c = std::fgetc(f->fp);
    if (c == EOF) return fail(f, 16);
    if (c != 0x0D) return fail(f, 20);
    // A header may be longer than its descriptors and the 0x0D, so the records are found by the
    // stated length and not by where reading stopped.
    if (std::fseek(f->fp, headerLength, SEEK_SET) != 0) return fail(f, 21);
    f->position = headerLength;
    return 0;
}

// Runs twice for a written table: at opening, to put the stream at the first record, and at
// closing, with the final record count. The header length must not change in between, since the
// records already follow it.
int DBFWHDR(dbf_file* f)
{
    if (!f->fp || std::fseek(f->fp, 0, SEEK_SET) != 0) return fail(f, 23);
    unsigned char hdr[32];
    std::memcpy(hdr, f->header, 32);
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    hdr[0] = f->version;
    // tm_year counts from 1900, so 2024 is stored as 124.
    hdr[1] = static_cast<unsigned char>(tmv.tm_year);
    hdr[2] = static_cast<unsigned char>(tmv.tm_mon + 1);
    hdr[3] = static_cast<unsigned char>(tmv.tm_mday);
    put32(hdr + 4, f->records);
    put16(hdr + 8, static_cast<unsigned>(f->header_length));
    put16(hdr + 10, static_cast<unsigned>(f->record_length));
    if (!writeAll(f->fp, hdr, 32)) return fail(f, 24);
    long written = 32;
    for (int i = 1; i <= f->fields; ++i) {
        const dbf_field* d = f->fld_des[i];
        unsigned char des[32];
        std::memset(des, ' ', sizeof des);
        std::memcpy(des, d->name, 11);
        des[11] = static_cast<unsigned char>(d->type);
        put32(des + 12, d->address);
        des[16] = static_cast<unsigned char>(d->width);
        des[17] = static_cast<unsigned char>(d->dec_pos);
        std::memcpy(des + 18, d->reserved, 14);
        if (!writeAll(f->fp, des, 32)) return fail(f, 24);
        written += 32;
    }
    // What remains after the descriptors: a single 0x0D for a layout from DBFALLOC, or the 0x0D
    // and zeros up to the stated length for a longer header.
    long rest = f->header_length - written;
    if (rest < 1) rest = 1;
    std::string tail(static_cast<size_t>(rest), '\0');
    tail[0] = 0x0D;
    if (!writeAll(f->fp, tail.data(), tail.size())) return fail(f, 24);
    return 0;
}

dbf_file* DBFOPEN(dbf_file* f, const char* readPath, const char* writePath)
{
    if (!f) {
        DBFERROR(1);
        return nullptr;
    }
    // A write path decides the mode; the read path is then not looked at.
    const bool writing = writePath && *writePath;
    if (!writing && !(readPath && *readPath)) {
        fail(f, 11);
        return nullptr;
    }
    f->error = 0;
    if (writing) {
        // A layout prepared with DBFALLOC and DBFLDSET is kept. Without one, the table gets no
        // fields.
        if (!f->fld_des && !DBFALLOC(f, 0, 0)) return nullptr;
        const auto target = vortana::ResolvePath(writePath);
        // What a killed rewrite of this table left beside it goes first.
        vortana::RemoveStaleTempSiblings(target);
        auto* w = new vortana::AtomicFileWriter(target);
        if (!w->IsOpen()) {
            delete w;
            fail(f, 13);
            return nullptr;
        }
        f->writer = w;
        // Borrowed from the writer, which goes on owning it.
        f->fp = w->File();
        // setvbuf has to come before any other operation on the stream, hence before the header is
        // written.
        std::setvbuf(f->fp, nullptr, _IOFBF, kStreamBuffer);
        f->mode = 'w';
        if (DBFWHDR(f) != 0) {
            closeStream(f, false);
            return nullptr;
        }
        f->position = f->header_length;
        return f;
    }
    f->fp = std::fopen(vortana::ResolvePath(readPath).c_str(), "rb");
    if (!f->fp) {
        fail(f, 13);
        return nullptr;
    }
    std::setvbuf(f->fp, nullptr, _IOFBF, kStreamBuffer);
    f->mode = 'r';
    // A failed read closes the stream but can leave a partly built layout behind, so the caller
    // still has to call DBFFREE.
    if (DBFRHDR(f) != 0) {
        closeStream(f, false);
        return nullptr;
    }
    return f;
}

int DBFSEEK(dbf_file* f, long rec)
{
    // Running past the last record of a table being read is an ordinary end and returns -1 without
    // a message. Records count from 0.
    if (f->mode == 'r' && rec >= 0 && static_cast<uint64_t>(rec) >= f->records) return -1;
    if (rec < 0 || !f->fp) return fail(f, 22);
    // With a header of 129 and records of 19 bytes, record 2 starts at 129 + 2 * 19 = 167.
    const long target = f->header_length + rec * static_cast<long>(f->record_length);
    // Reading in order finds the stream already in place, and skipping the seek keeps its buffered
    // data.
    if (target != f->position) {
        if (std::fseek(f->fp, target, SEEK_SET) != 0) {
            // No real target equals -1, so the next DBFSEEK is sure to seek.
            f->position = -1;
            return fail(f, 22);
        }
        f->position = target;
    }
    return 0;
}

// Reads whatever follows in the stream and does not look at the record count, so the end of the
// file shows up as error 10. A caller that wants a quiet end goes through DBFSEEK first.
int DBFNEXTR(dbf_file* f)
{
    const size_t n = static_cast<size_t>(f->record_length);
    if (!f->fp || std::fread(f->record, 1, n, f->fp) != n) {
        f->position = -1;  // unknown after a short read
        return fail(f, 10);
    }
    f->position += static_cast<long>(n);
    return 0;
}

int DBFWREC(dbf_file* f)
{
    const size_t n = static_cast<size_t>(f->record_length);
    // Every record goes out as live, whatever was put into field 0 before.
    f->record[0] = ' ';
    if (!f->fp || std::fwrite(f->record, 1, n, f->fp) != n) {
        f->position = -1;
        return fail(f, 25);
    }
    f->position += static_cast<long>(n);
    return 0;
}

// Copies one field out of the record buffer. With typed set, dest must point to a double for N and
// F, a uint32_t for M, and a char for L and the deletion flag. Otherwise, and for C and D in both
// modes, it needs room for the width and a terminator, and receives the padding blanks too.
int DBFGETFLD(dbf_file* f, int typed, int fld_num, void* dest)
{
    if (!f->fld_des || fld_num < 0 || fld_num > f->fields) return fail(f, 8);
    // A null target skips the field, which lets DBSCANF callers pass null for fields they do not
    // want.
    if (!dest) return 0;
    const dbf_field* d = f->fld_des[fld_num];
    const char* area = f->record + d->offset;
    if (typed && d->type != 'C' && d->type != 'D') {
        switch (d->type) {
        case '*':
            *static_cast<char*>(dest) = area[0] == '*' ? 1 : 0;
            return 0;
        case 'F':
        case 'N': {
            double v;
            // A blank field or one full of asterisks leaves the target untouched, so the caller
            // should set it beforehand to tell the difference.
            if (readNumber(area, d->width, &v)) *static_cast<double*>(dest) = v;
            return 0;
        }
        case 'L': {
            const int c = d->width > 0 ? std::toupper(static_cast<unsigned char>(area[0])) : 0;
            // Anything but F, N, T or Y, in either case, gives the caller's fill character, so an
            // unset logical can be told from '0' and '1'.
            char out = f->fill;
            if (c == 'F' || c == 'N') out = '0';
            else if (c == 'T' || c == 'Y') out = '1';
            *static_cast<char*>(dest) = out;
            return 0;
        }
        case 'M': {
            const int n = d->width < 10 ? d->width : 10;
            int blanks = 0;
            for (int i = 0; i < n; ++i) blanks += area[i] == ' ';
            uint32_t block = 0;
            // Ten blanks mean no memo and give block 0.
            if (blanks <= 9) {
                char buf[11] = {};
                std::memcpy(buf, area, static_cast<size_t>(n));
                block = static_cast<uint32_t>(std::strtoul(buf, nullptr, 10));
            }
            *static_cast<uint32_t*>(dest) = block;
            return 0;
        }
        default:
            return 0;
        }
    }
    char* out = static_cast<char*>(dest);
    std::memcpy(out, area, static_cast<size_t>(d->width));
    out[d->width] = 0;
    return 0;
}

int DBFPUTFLD(dbf_file* f, int typed, int fld_num, const void* value)
{
    if (!f->fld_des || fld_num < 0 || fld_num > f->fields) return fail(f, 8);
    const dbf_field* d = f->fld_des[fld_num];
    char* area = f->record + d->offset;
    // Blanking first removes the previous record's value and supplies the padding; a null value
    // therefore stores an empty field.
    std::memset(area, ' ', static_cast<size_t>(d->width));
    if (!value || d->width <= 0) return 0;
    if (typed && d->type != 'C' && d->type != 'D') {
        switch (d->type) {
        case '*':
            area[0] = *static_cast<const char*>(value) ? '*' : ' ';
            return 0;
        case 'F':
        case 'N':
            // The field already holds asterisks at this point. The error lets DBPRINTF hold the
            // record back.
            if (!putNumber(area, d, *static_cast<const double*>(value))) return fail(f, 26);
            return 0;
        case 'L':
            area[0] = *static_cast<const char*>(value) ? 'T' : 'F';
            return 0;
        case 'M': {
            const uint32_t block = *static_cast<const uint32_t*>(value);
            if (block == 0) return 0;
            char buf[16];
            const int n = std::snprintf(buf, sizeof buf, "%u", block);
            if (n > d->width) {
                std::memset(area, '*', static_cast<size_t>(d->width));
                return fail(f, 26);
            }
            std::memcpy(area + (d->width - n), buf, static_cast<size_t>(n));
            return 0;
        }
        default:
            return 0;
        }
    }
    const char* text = static_cast<const char*>(value);
    // Text longer than the field is cut without an error. A text that fills the width needs no
    // terminator, since strnlen looks no further.
    const size_t n = strnlen(text, static_cast<size_t>(d->width));
    std::memcpy(area, text, n);
    return 0;
}

// Takes one pointer per field and returns how many it went through, null ones included, or -1 when
// no further record could be read.
int DBSCANF(dbf_file* f, int typed, ...)
{
    for (;;) {
        if (DBFNEXTR(f) != 0) return -1;
        if (!(f->skip_deleted && f->record[0] == '*')) break;
    }
    va_list ap;
    va_start(ap, typed);
    int taken = 0;
    // With skip_deleted on, the flag is known to be clear and has no argument. With it off, the
    // first pointer is for the flag and the data fields follow.
    for (int i = f->skip_deleted ? 0 : 1; i <= f->fields; ++i) {
        void* dest = va_arg(ap, void*);
        DBFGETFLD(f, typed, i, dest);
        ++taken;
    }
    va_end(ap);
    return taken;
}

// Takes one value per field, in the same order as DBSCANF: texts for C and D, and for the rest too
// when typed is 0. The first field that fails ends the loop and no record is written.
int DBPRINTF(dbf_file* f, int typed, ...)
{
    f->record[0] = ' ';
    va_list ap;
    va_start(ap, typed);
    int rc = 0;
    for (int i = f->skip_deleted ? 0 : 1; i <= f->fields && rc == 0; ++i) {
        const char type = f->fld_des[i]->type;
        if (!typed || type == 'C' || type == 'D') {
            rc = DBFPUTFLD(f, 0, i, va_arg(ap, const char*));
            continue;
        }
        switch (type) {
        case '*':
        case 'L': {
            // A char passed through variable arguments arrives as an int and must be fetched as
            // one.
            const char c = static_cast<char>(va_arg(ap, int));
            rc = DBFPUTFLD(f, 1, i, &c);
            break;
        }
        case 'F':
        case 'N': {
            const double v = va_arg(ap, double);
            rc = DBFPUTFLD(f, 1, i, &v);
            break;
        }
        case 'M': {
            const uint32_t v = va_arg(ap, uint32_t);
            rc = DBFPUTFLD(f, 1, i, &v);
            break;
        }
        default:
            rc = DBFPUTFLD(f, 1, i, nullptr);  // takes no argument; stays blank
            break;
        }
    }
    va_end(ap);
    if (rc != 0) {
        // Set directly, because DBFPUTFLD has already printed its message.
        f->error = 26;
        return 26;
    }
    if (DBFWREC(f) != 0) return fail(f, 27);
    return 0;
}

int DBFCLOSE(dbf_file* f)
{
    if (!f) return 0;
    int rc = 0;
    if (f->mode == 'w' && f->fp) {
        // The record count comes from the stream's position, so the stream must stand behind the
        // last record when the table is closed. Position 186 with a header of 129 and records of
        // 19 gives 57 / 19 = 3.
        const long pos = std::ftell(f->fp);
        if (pos < 0) {
            rc = fail(f, 6);
        } else {
            const long body = pos - f->header_length;
            f->records = body > 0 && f->record_length > 0 ? static_cast<uint32_t>(body / f->record_length) : 0;
            // The end mark goes in first, while the stream is still at the end; DBFWHDR then moves
            // to the start to write the final count.
            if (std::fputc(0x1A, f->fp) == EOF) rc = fail(f, 7);
            else rc = DBFWHDR(f);
        }
        // Only a complete table replaces the target; otherwise the old file stays.
        if (!closeStream(f, rc == 0) && rc == 0) rc = fail(f, 7);
    } else {
        closeStream(f, false);
    }
    f->mode = 0;
    DBFFREE(f);
    return rc;
}

int DBF_GetFieldNames(const char* path, CStringArray* names)
{
    // Cleared before anything can fail, so a return of 0 leaves an empty list and not old names.
    if (names) names->RemoveAll();
    dbf_file f;
    if (!DBFOPEN(&f, path, nullptr)) {
        DBFFREE(&f);
        return 0;
    }
    TextCodePage page;
    if (!CodePageOfTable(vortana::ResolvePath(path).string(), &page, nullptr)) {
        DBFCLOSE(&f);
        return 0;
    }
    if (names) {
        for (int i = 1; i <= f.fields; ++i) names->Add(CString(page.ToUtf8(f.fld_des[i]->name)));
    }
    DBFCLOSE(&f);
    return 1;
}

int DBF_IsIntegerField(const char* path, const char* fieldName)
{
    dbf_file f;
    if (!fieldName || !DBFOPEN(&f, path, nullptr)) {
        DBFFREE(&f);
        return 0;
    }
    TextCodePage page;
    if (!CodePageOfTable(vortana::ResolvePath(path).string(), &page, nullptr)) {
        DBFCLOSE(&f);
        return 0;
    }
    int result = 0;
    for (int i = 1; i <= f.fields; ++i) {
        const dbf_field* d = f.fld_des[i];
        if (CString(page.ToUtf8(d->name)).CompareNoCase(fieldName) == 0) {
            // Nine digits reach 999999999 at most, which fits a 32-bit integer; ten might not. The
            // first field with a matching name decides, and 0 also stands for an unknown field or
            // a table that cannot be opened.
            result = d->type == 'N' && d->dec_pos == 0 && d->width <= 9;
            break;
        }
    }
    DBFCLOSE(&f);
    return result;
}

// Checks upper limits only, so a blank text passes as 0, 0, 0. On -1, the parts after the one
// refused are not set.
int DBF_ParseDate(const char* text, int* year, int* month, int* day)
{
    const char* p = text ? text : "";
    *year = digitGroup(p, 4);
    if (*year >= 2100) return -1;
    *month = digitGroup(p, 2);
    if (*month >= 13) return -1;
    *day = digitGroup(p, 2);
    if (*day >= 32) return -1;
    return 0;
}

// Takes the text as it comes, without range checks, and lets days run over: "20240230" gives
// 45352, the number of 1 March 2024.
long DBF_TextToDay(const char* text)
{
    const char* p = text ? text : "";
    const int y = digitGroup(p, 4);
    const int m = digitGroup(p, 2);
    const int d = digitGroup(p, 2);
    return daysFromCivil(y, m, d) + kUnixEpochDay;
}

int32_t DBF_TextToTime(const char* text)
{
    const long long day = DBF_TextToDay(text) - kUnixEpochDay;
    // Noon of the day, so that a shift of a few hours between time zones does not change the date:
    // "19700102" gives 86400 + 43200 = 129600.
    return static_cast<int32_t>(day * 86400 + 43200);
}

const char* DBF_DayToText(long day)
{
    // One buffer shared by all calls: the result holds until the next call, and threads must not
    // use it at the same time. The text ends in a line feed, so 25569 gives "19700101" and a
    // newline.
    static char buffer[32];
    int y, m, d;
    civilFromDays(day - kUnixEpochDay, &y, &m, &d);
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d\n", y, m, d);
    return buffer;
}
