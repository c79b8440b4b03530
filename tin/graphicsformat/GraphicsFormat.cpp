/*
 * Reads and writes graphic-object records in two forms: binary, which opens with an eight-byte
 * magic, and line-based text. Reading a file first detects its form, then loops: it takes a
 * record's id or keyword and passes the open stream to the handler, which takes the rest of the
 * record from there. The readers expect the id or keyword to be consumed already, while the
 * writers put it out themselves before the values. The stream position is the state they share, so
 * whatever one record leaves unread is what the loop meets next. Binary values are raw copies of
 * memory, in the machine's own byte order.
 */
#include "GraphicsFormat.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <cmath>
#include <algorithm>

#include "PathResolve.h"

// Eight characters and a terminating NUL. The NUL is not part of the file: detection compares
// eight bytes and the reading loop skips eight.
const char kGraMagic[9] = "Qz Gra 1";

// Both lookups stop at the entry with id 0, so new keywords must go above it. GRA_TEXTUREDFACE4
// has no entry, which is why that record exists in the binary form only.
const GraKeyword kGraKeywords[24] = {
    {"COLOR", GRA_COLOR},
    {"FACE", GRA_FACE},
    {"CYLINDER", GRA_CYLINDER},
    {"CUBOID", GRA_CUBOID},
    {"CUBOIDEX", GRA_CUBOIDEX},
    {"FACE4", GRA_FACE4},
    {"FACE4EX", GRA_FACE4EX},
    {"SPHERE", GRA_SPHERE},
    {"LINES", GRA_LINES},
    {"POINTS", GRA_POINTS},
    {"LINESIZE", GRA_LINESIZE},
    {"LINESTIPPLE", GRA_LINESTIPPLE},
    {"POINTSIZE", GRA_POINTSIZE},
    {"TEXTURE", GRA_TEXTURE},
    {"TRISTRIP", GRA_TRISTRIP},
    {"TRISET", GRA_TRISET},
    {"TEXT", GRA_TEXT},
    {"INSERT", GRA_INSERT},
    {"EXTRAFRUSTUM", GRA_EXTRAFRUSTUM},
    {"FALSESOLID", GRA_FALSESOLID},
    {"DRAWORDER", GRA_DRAWORDER},
    {"LIMIT_HEIGHT_TO_FLY", GRA_LIMIT_HEIGHT_TO_FLY},
    {"CUBOIDEXS", GRA_CUBOIDEXS},
    {"", 0},
};

// Compares whole words without regard to case, so "Face4" finds GRA_FACE4 and not GRA_FACE. A
// null, empty or unknown word gives 0, which no real record may therefore use as its id.
int GraKeywordToId(const char* word)
{
    if (!word || !*word) return 0;
    for (const GraKeyword& k : kGraKeywords) {
        if (k.id == 0) break;
        if (strcasecmp(k.keyword, word) == 0) return k.id;
    }
    return 0;
}

// Gives nullptr for an id without a keyword. The writers pass the result straight to a %s, so they
// must restrict the id before they call this.
const char* GraIdToKeyword(int id)
{
    for (const GraKeyword& k : kGraKeywords) {
        if (k.id == 0) break;
        if (k.id == id) return k.keyword;
    }
    return nullptr;
}

namespace {

// Gives nullptr for a null or empty path as well as for a failed open. The caller owns the stream
// and must close it.
std::FILE* openResolved(const char* path, const char* mode)
{
    if (!path || !*path) return nullptr;
    const std::string native = vortana::ResolvePath(path).string();
    return std::fopen(native.c_str(), mode);
}

// ---- binary helpers -------------------------------------------------------

bool readBytes(std::FILE* fp, void* data, size_t size) { return std::fread(data, 1, size, fp) == size; }

// Copies the bytes as they lie in the file, so T must have the exact width of the stored field.
// That is why callers read into int32_t or int16_t and copy to int afterwards. After a short read
// v may be partly overwritten and must not be used.
template <class T>
bool readValue(std::FILE* fp, T& v)
{
    return readBytes(fp, &v, sizeof(T));
}

bool readPoint(std::FILE* fp, CPoint3D& p)
{
    // Going through a local array leaves p untouched when the read comes up short.
    double v[3];
    if (!readBytes(fp, v, sizeof v)) return false;
    p = CPoint3D(v[0], v[1], v[2]);
    return true;
}

template <class T>
bool writeValue(std::FILE* fp, const T& v)
{
    return std::fwrite(&v, sizeof(T), 1, fp) == 1;
}

bool writePoint(std::FILE* fp, const CPoint3D& p)
{
    const double v[3] = {p.x, p.y, p.z};
    return std::fwrite(v, sizeof v, 1, fp) == 1;
}

// Ids take four bytes, the width the reading loop expects in front of each binary record.
bool writeId(std::FILE* fp, int id) { return writeValue(fp, int32_t(id)); }

// A count from a binary file that cannot fit in what is left: the record is
// given up and so is the rest of the file, which reading it would consume.
bool fitsOrSkip(std::FILE* fp, int64_t count, int64_t itemSize)
{
    // Dividing the bytes left, instead of multiplying the count, cannot overflow. With 100 bytes
    // left and 24 per item the limit is 4, so a count of 5 is refused. A negative count would
    // pass, so callers deal with zero and negative counts first.
    const int64_t left = GraBytesLeft(fp);
    if (count <= left / itemSize) return true;
    // With the stream at its end, the next id read in GraReadFile fails and the loop stops,
    // instead of taking the middle of a broken record for an id.
    std::fseek(fp, 0, SEEK_END);
    return false;
}

// Reads n points into out, never allocating more than the bytes left allow.
bool readPoints(std::FILE* fp, int n, std::vector<CPoint3D>& out)
{
    out.clear();
    // A count of zero or less is an empty list and a success. Readers that cannot do without
    // points must test the count themselves.
    if (n <= 0) return true;
    if (!fitsOrSkip(fp, n, 24)) return false;
    out.resize(size_t(n));
    // The points are read straight into the vector's memory, which works only while a point is
    // exactly three doubles with no padding.
    static_assert(sizeof(CPoint3D) == 24);
    if (!readBytes(fp, out.data(), size_t(n) * 24)) {
        out.clear();
        return false;
    }
    return true;
}

// ---- text helpers ---------------------------------------------------------

// The text after the keyword (first token) of a line.
const char* afterKeyword(const char* line)
{
    while (*line == ' ' || *line == '\t') ++line;
    while (*line && *line != ' ' && *line != '\t') ++line;
    return line;
}

// The next line holding a point; lines that do not hold three numbers are
// skipped. False at the end of the file.
bool nextPointLine(std::FILE* fp, CPoint3D& p)
{
    // A line of more than 1023 characters arrives in several pieces, and each piece is then tried
    // as a line of its own.
    char buf[1024];
    while (GraReadLine(fp, buf, sizeof buf)) {
        double x, y, z;
        if (std::sscanf(buf, "%lf %lf %lf", &x, &y, &z) == 3) {
            p = CPoint3D(x, y, z);
            return true;
        }
    }
    return false;
}

bool readTextPoints(std::FILE* fp, int n, std::vector<CPoint3D>& out)
{
    out.clear();
    // The vector grows with the lines actually found and is not reserved from n, so a huge count
    // in a short file runs into the end of the file before it costs memory.
    for (int i = 0; i < n; ++i) {
        CPoint3D p;
        if (!nextPointLine(fp, p)) {
            out.clear();
            return false;
        }
        out.push_back(p);
    }
    return true;
}

// The very next line with exactly the wanted count of numbers read by fmt.
template <class... Args>
bool valueLine(std::FILE* fp, int wanted, const char* fmt, Args*... args)
{
    char buf[1024];
    // A blank line is a failure here, unlike in nextPointLine, which passes over it. The line is
    // consumed either way, and after a failure some of the arguments may already have been set.
    if (!GraReadLine(fp, buf, sizeof buf) || !*buf) return false;
    return std::sscanf(buf, fmt, args...) == wanted;
}

bool readTextKey(const char* line, int* key)
{
    *key = -1;
    // Without a number after the keyword the key stays -1, the value the text writers express by
    // leaving the key out. The result is true in both cases, so callers ignore it.
    int k;
    if (std::sscanf(afterKeyword(line), "%d", &k) == 1) *key = k;
    return true;
}

// The attribute lets the compiler check the arguments against the format string, which is
// parameter 2, with the values starting at parameter 3.
bool print(std::FILE* fp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool print(std::FILE* fp, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = std::vfprintf(fp, fmt, args);
    va_end(args);
    return n >= 0;
}

// A double needs 17 significant digits to come back unchanged from text, so the 20 asked for here
// are enough.
bool printPoint(std::FILE* fp, const CPoint3D& p) { return print(fp, "%.20G %.20G %.20G\n", p.x, p.y, p.z); }

// "KEYWORD\n" or "KEYWORD key\n".
bool printKeyLine(std::FILE* fp, int id, int key)
{
    // The word is not tested for nullptr, so id must be one that has a keyword. The callers either
    // pass a constant from the table or check the id beforehand.
    const char* word = GraIdToKeyword(id);
    return key >= 0 ? print(fp, "%s %d\n", word, key) : print(fp, "%s\n", word);
}

// TEXTURE's values read from the end of the line: six, five or two numbers
// after a path of one or more words.
bool textureFromTheEnd(const char* rest, GraTexture* out)
{
    // Tokens point into the line and own nothing, so they are valid only as long as the text
    // passed in.
    struct Token {
        const char* begin;
        size_t length;
    };
    std::vector<Token> tokens;
    for (const char* p = rest; *p;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        const char* b = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        tokens.push_back(Token{b, size_t(p - b)});
    }
    auto number = [](const Token& t, bool integer, double* v) {
        // A token ends at a blank, not at a NUL, so it is copied to give strtol and strtod a
        // string that stops where the token does.
        const std::string text(t.begin, t.length);
        char* end = nullptr;
        // Values past what the record's fields hold are held at their
        // bounds: converting them as they are is undefined.
        if (integer) {
            const long i = std::strtol(text.c_str(), &end, 10);
            *v = double(std::clamp<long>(i, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        } else {
            // strtod also accepts words such as "nan" and "inf". Limiting does not catch NaN, so
            // it becomes 0, while an infinity ends up at the largest float.
            const double d = std::strtod(text.c_str(), &end);
            *v = std::isnan(d) ? 0.0
                               : std::clamp(d, -double(std::numeric_limits<float>::max()),
                                            double(std::numeric_limits<float>::max()));
        }
        // The whole token has to be used up: "12" is a number, while "12a" stops at the letter and
        // is refused.
        return end && *end == '\0' && end != text.c_str();
    };
    for (size_t k : {size_t(6), size_t(5), size_t(2)}) {
        if (tokens.size() < k + 2) continue;  // a single-word path is read the usual way
        double v[6];
        bool ok = true;
        for (size_t i = 0; i < k && ok; ++i) ok = number(tokens[tokens.size() - k + i], i >= 2, &v[i]);
        if (!ok) continue;
        // The path is cut from the line in one piece, from the start of its first word to the end
        // of its last, so the blanks between the words stay exactly as written.
        const Token& first = tokens.front();
        const Token& last = tokens[tokens.size() - k - 1];
        out->path.assign(first.begin, size_t(last.begin + last.length - first.begin));
        out->repetitionsX = float(v[0]);
        out->repetitionsY = float(v[1]);
        if (k >= 5) {
            out->transparentR = int(v[2]);
            out->transparentG = int(v[3]);
            out->transparentB = int(v[4]);
            out->tolerance = k == 6 ? int(v[5]) : 0;
        }
        return true;
    }
    return false;
}

}  // namespace

// Answers 1 for binary, 0 for text and -1 when the file cannot be opened or holds fewer than eight
// bytes. There is no check that a text file contains records: whatever lacks the magic counts as
// text. The magic is compared without regard to case.
int GraDetectForm(const char* path)
{
    std::FILE* fp = openResolved(path, "rb");
    if (!fp) return -1;
    char head[8];
    const bool whole = std::fread(head, 1, 8, fp) == 8;
    std::fclose(fp);
    if (!whole) return -1;
    return strncasecmp(head, kGraMagic, 8) == 0 ? 1 : 0;
}

// The size of a regular file comes from fstat, which leaves the stream position alone. It counts
// what has reached the file, so data still waiting in a write buffer is not included.
int64_t GraBytesLeft(std::FILE* fp)
{
    const long at = std::ftell(fp);
    // A stream that cannot tell its position reports nothing left, and fitsOrSkip then refuses
    // each positive count.
    if (at < 0) return 0;
    const int fd = fileno(fp);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size > at ? st.st_size - at : 0;
    // For anything but a regular file the end is found by seeking there, and the old position is
    // restored afterwards so that the caller can read on.
    if (std::fseek(fp, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(fp);
    std::fseek(fp, at, SEEK_SET);
    return end > at ? end - at : 0;
}

// False means the end of the file or a read error. A blank line is true with an empty buffer, so
// callers must test for that themselves. The blanks and line ends on both sides are removed in
// place, which also takes care of Windows line ends.
bool GraReadLine(std::FILE* fp, char* buffer, int size)
{
    if (!std::fgets(buffer, size, fp)) return false;
    char* start = buffer;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n') ++start;
    char* end = start + std::strlen(start);
    while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
    *end = '\0';
    // Source and destination overlap, which memmove allows and memcpy does not. The extra byte
    // carries the terminating NUL along.
    if (start != buffer) std::memmove(buffer, start, size_t(end - start) + 1);
    return true;
}

// Answers 1 when the loop reached the end, and 0 when the file could not be opened or recognised,
// the handler refused a record, or a binary read failed. Binary records carry no length, so the
// handler must consume each one completely, even one it has no use for; otherwise the next id is
// read from the middle of the old record.
int GraReadFile(const char* path, IGraRecordHandler& handler, int* binaryOut)
{
    const int form = GraDetectForm(path);
    if (form < 0) return 0;
    // Set before any record is handled, so a handler's owner can rely on it during the callbacks.
    // It is left as it was when the form could not be determined.
    if (binaryOut) *binaryOut = form;
    std::FILE* fp = openResolved(path, "rb");
    if (!fp) return 0;
    int ok = 1;
    if (form == 1) {
        std::fseek(fp, 8, SEEK_SET);
        for (;;) {
            int32_t id;
            // Running out of bytes here is the normal end, even when one to three stray bytes
            // remain. Only a real read error makes the result 0.
            if (!readValue(fp, id)) {
                if (std::ferror(fp)) ok = 0;
                break;
            }
            // Binary ids are passed on unchecked, so the handler also sees ids that have no
            // keyword. In the text form unknown words never get that far.
            if (!handler.OnRecord(id, fp, 1, "")) {
                ok = 0;
                break;
            }
            // Catches a read error inside the handler even if it reported success, as it may after
            // GraReadTexture, which answers 1 for a texture cut short.
            if (std::ferror(fp)) {
                ok = 0;
                break;
            }
        }
    } else {
        char line[1024];
        while (GraReadLine(fp, line, sizeof line)) {
            if (!*line) continue;
            // As large as the line buffer, so the 1023 characters that sscanf may store always fit
            // together with the NUL.
            char word[1024];
            if (std::sscanf(line, "%1023s", word) != 1) continue;
            const int id = GraKeywordToId(word);
            // Besides unknown keywords this passes over value lines a handler left unread: the
            // first word of "1 2 3" is "1", which is no keyword.
            if (id == 0) continue;
            if (!handler.OnRecord(id, fp, 0, line)) {
                ok = 0;
                break;
            }
        }
    }
    std::fclose(fp);
    return ok;
}

// ---- readers --------------------------------------------------------------

int GraReadColor(std::FILE* fp, int binary, GraColor* out, const char* line)
{
    if (binary) {
        // Binary components are unsigned bytes and so lie within 0 to 255.
        uint8_t c[4];
        if (!readBytes(fp, c, 4)) return 0;
        *out = GraColor{c[0], c[1], c[2], c[3]};
        return 1;
    }
    // Text components are cut to 16 bits but not limited to 0 to 255, so a caller that needs that
    // range has to enforce it. Fewer than four numbers make the record fail.
    int r, g, b, a;
    if (std::sscanf(afterKeyword(line), "%d %d %d %d", &r, &g, &b, &a) != 4) return 0;
    *out = GraColor{int16_t(r), int16_t(g), int16_t(b), int16_t(a)};
    return 1;
}

// The record is reset first. In the binary form a missing, empty, oversized or cut-off texture
// still answers 1 and leaves the path empty, which means texturing off, so callers must look at
// the path and not just at the result.
int GraReadTexture(std::FILE* fp, int binary, GraTexture* out, const char* line)
{
    *out = GraTexture{};
    if (binary) {
        int32_t length;
        if (!readValue(fp, length)) return 1;  // texturing off
        if (length <= 0) return 1;
        if (!fitsOrSkip(fp, length, 1)) return 1;
        std::string path(size_t(length), '\0');
        float rep[2];
        int32_t ints[4];
        // The fields are read into locals and copied only when all of them arrived, so a cut
        // record cannot leave a path with no valid numbers beside it.
        if (!readBytes(fp, path.data(), size_t(length)) || !readBytes(fp, rep, sizeof rep) ||
            !readBytes(fp, ints, sizeof ints))
            return 1;
        out->path = path.c_str();  // up to an embedded NUL, as a C string would be
        out->repetitionsX = rep[0];
        out->repetitionsY = rep[1];
        out->transparentR = ints[0];
        out->transparentG = ints[1];
        out->transparentB = ints[2];
        out->tolerance = ints[3];
        return 1;
    }
    // A path with spaces (common in Windows-made folders) is taken whole when
    // the numbers at the end of the line complete the record.
    if (textureFromTheEnd(afterKeyword(line), out)) return 1;
    char path[1024];
    float rx, ry;
    int tr, tg, tb, tol;
    const int n = std::sscanf(afterKeyword(line), "%1023s %f %f %d %d %d %d", path, &rx, &ry, &tr, &tg, &tb, &tol);
    if (n <= 0) return 1;         // the keyword alone: texturing off
    if (n < 3) return 0;          // a path without repetitions is not a record
    out->path = path;
    out->repetitionsX = rx;
    out->repetitionsY = ry;
    if (n >= 6) {
        out->transparentR = tr;
        out->transparentG = tg;
        out->transparentB = tb;
        out->tolerance = n == 7 ? tol : 0;
    }
    return 1;
}

// Serves the records that are a plain list of points: faces, lines and points share this layout.
// The two forms order the header differently: binary has the key and then the count, text has the
// count and then an optional key. "FACE 4 7" therefore means four points with key 7, and "FACE 4"
// gives key -1.
int GraReadPointList(std::FILE* fp, int binary, GraPointList* out, const char* line)
{
    out->points.clear();
    out->key = -1;
    int n;
    if (binary) {
        int32_t key, count;
        if (!readValue(fp, key) || !readValue(fp, count)) return 0;
        out->key = key;
        return readPoints(fp, count, out->points) ? 1 : 0;
    }
    int key = -1;
    const int got = std::sscanf(afterKeyword(line), "%d %d", &n, &key);
    if (got < 1) return 0;
    out->key = got == 2 ? key : -1;
    // An empty list is a valid record, and no point lines are looked for, since the following
    // lines belong to the next record.
    if (n <= 0) return 1;
    return readTextPoints(fp, n, out->points) ? 1 : 0;
}

// In both forms out keeps its old value when no number could be read.
int GraReadInteger(std::FILE* fp, int binary, int* out, const char* line)
{
    if (binary) {
        int32_t v;
        if (!readValue(fp, v)) return 0;
        *out = v;
        return 1;
    }
    return std::sscanf(afterKeyword(line), "%d", out) == 1 ? 1 : 0;
}

int GraReadLineStipple(std::FILE* fp, int binary, GraLineStipple* out, const char* line)
{
    if (binary) {
        int32_t factor;
        int16_t pattern;
        if (!readValue(fp, factor) || !readValue(fp, pattern)) return 0;
        out->factor = factor;
        out->pattern = pattern;
        return 1;
    }
    int factor;
    // The pattern is a signed 16-bit value in both forms, so one with the top bit set appears as a
    // negative number in text: the bits 0xAAAA are written as -21846.
    short pattern;
    if (std::sscanf(afterKeyword(line), "%d %hd", &factor, &pattern) != 2) return 0;
    out->factor = factor;
    out->pattern = pattern;
    return 1;
}

namespace {

// Indexes count from 0, so with four points 3 is the last one allowed and 4 is refused. A "-1" in
// a text file is turned by %u into the largest unsigned value and is refused here too.
bool indexesFit(const std::vector<CTriangle>& triangles, size_t nPoints)
{
    for (const CTriangle& t : triangles)
        if (t.i0 >= nPoints || t.i1 >= nPoints || t.i2 >= nPoints) return false;
    return true;
}

// The same rule for strips: one index out of range in one strip is enough to refuse the whole set.
bool indexesFit(const std::vector<CStrip>& strips, size_t nPoints)
{
    for (const CStrip& s : strips)
        for (uint32_t i : s.GetIndices())
            if (i >= nPoints) return false;
    return true;
}

}  // namespace

// In the binary form the triangle count follows the points, unlike the strip record, where both
// counts come before them. Points and triangles are both required. On a result of 0 out may be
// partly filled and must not be used.
int GraReadTriSet(std::FILE* fp, int binary, GraTriSet* out, const char* line)
{
    out->points.clear();
    out->triangles.clear();
    out->key = -1;
    if (binary) {
        int32_t key, nPoints, nTriangles;
        if (!readValue(fp, key) || !readValue(fp, nPoints)) return 0;
        out->key = key;
        if (nPoints <= 0 || !readPoints(fp, nPoints, out->points)) return 0;
        if (!readValue(fp, nTriangles) || nTriangles <= 0) return 0;
        if (!fitsOrSkip(fp, nTriangles, 12)) return 0;
        out->triangles.resize(size_t(nTriangles));
        // Read straight into the vector, which relies on a CTriangle being just three 4-byte
        // indexes, 12 bytes in all.
        if (!readBytes(fp, out->triangles.data(), size_t(nTriangles) * 12)) return 0;
    } else {
        int nPoints, nTriangles, key = -1;
        const int got = std::sscanf(afterKeyword(line), "%d %d %d", &nPoints, &nTriangles, &key);
        if (got < 2 || nPoints <= 0 || nTriangles <= 0) return 0;
        out->key = got == 3 ? key : -1;
        if (!readTextPoints(fp, nPoints, out->points)) return 0;
        char buf[1024];
        // Lines without three numbers are passed over, as they are among the points. Only the end
        // of the file stops the search early, and then the record fails.
        while (int(out->triangles.size()) < nTriangles) {
            if (!GraReadLine(fp, buf, sizeof buf)) return 0;
            unsigned a, b, c;
            if (std::sscanf(buf, "%u %u %u", &a, &b, &c) == 3) out->triangles.emplace_back(a, b, c);
        }
    }
    // A triangle naming a point that is not there cannot be drawn: the whole
    // record is dropped.
    return indexesFit(out->triangles, out->points.size()) ? 1 : 0;
}

// Each strip reads its own count and indexes, so this function only checks the totals, the end of
// the file and the index range. As with GraReadTriSet, out is valid only when the result is 1.
int GraReadTriStrip(std::FILE* fp, int binary, GraTriStrip* out, const char* line)
{
    out->points.clear();
    out->strips.clear();
    out->key = -1;
    int nStrips;
    if (binary) {
        int32_t key, nPoints, ns;
        if (!readValue(fp, key) || !readValue(fp, nPoints) || !readValue(fp, ns)) return 0;
        out->key = key;
        if (nPoints <= 0 || ns <= 0 || !readPoints(fp, nPoints, out->points)) return 0;
        // Each strip takes at least a count and one index.
        if (!fitsOrSkip(fp, ns, 8)) return 0;
        nStrips = ns;
    } else {
        int nPoints, key = -1;
        const int got = std::sscanf(afterKeyword(line), "%d %d %d", &nPoints, &nStrips, &key);
        if (got < 2 || nPoints <= 0 || nStrips <= 0) return 0;
        out->key = got == 3 ? key : -1;
        if (!readTextPoints(fp, nPoints, out->points)) return 0;
        // Two bytes per strip is a deliberately low floor for text. With 100 bytes left, at most
        // 50 strips are accepted, which keeps a wild count from driving the loop below.
        if (!fitsOrSkip(fp, nStrips, 2)) return 0;
    }
    for (int i = 0; i < nStrips; ++i) {
        CStrip strip;
        // Remembers where the strip begins, so that its lines can be counted again if reading it
        // touches the end of the file.
        const long at = std::ftell(fp);
        if (!(binary ? strip.ReadBinary(fp) : strip.ReadAscii(fp))) {
            out->strips.clear();
            return 0;
        }
        // The strip reader fills indexes missing at the end of a text file
        // with 0; here a record cut by the end of the file is not a record.
        if (!binary && std::feof(fp) && at >= 0) {
            // The end-of-file flag alone proves nothing, because it is also set when a complete
            // last line has no line break. So the lines are counted from the start of the strip:
            // one for the count and one per index, which means a strip of 5 indexes needs at least
            // 6. Reading to the end loses nothing, as the strip had already got there.
            std::clearerr(fp);
            std::fseek(fp, at, SEEK_SET);
            char buf[1024];
            unsigned lines = 0;
            while (GraReadLine(fp, buf, sizeof buf)) ++lines;
            if (lines < strip.GetNumIndex() + 1) {
                out->strips.clear();
                return 0;
            }
        }
        out->strips.push_back(strip);
    }
    // The indexes are checked once every strip has been read, so a record refused for a bad index
    // has still been consumed whole.
    return indexesFit(out->strips, out->points.size()) ? 1 : 0;
}

// The text form answers 1 even for an incomplete line, leaving the defaults of GraInsert. Reading
// into locals first matters here: otherwise the numbers found before the gap would remain in the
// result.
int GraReadInsert(std::FILE* fp, int binary, GraInsert* out, const char* line)
{
    *out = GraInsert{};
    double v[12];
    if (binary) {
        int32_t unused, mode;
        // The first integer is read only to step over it; GraWriteInsert puts a 0 in that place.
        if (!readValue(fp, unused) || !readValue(fp, mode) || !readBytes(fp, v, sizeof v)) return 0;
        out->mode = mode;
    } else {
        int mode;
        if (std::sscanf(afterKeyword(line), "%d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &mode, &v[0], &v[1],
                        &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]) != 13)
            return 1;  // an incomplete line places the file at the origin
        out->mode = mode;
    }
    // The twelve values are four groups of three: origin, position, angles, scale. For i = 1 they
    // come from v[1], v[4], v[7] and v[10].
    for (int i = 0; i < 3; ++i) {
        out->origin[i] = v[i];
        out->position[i] = v[3 + i];
        out->angles[i] = v[6 + i];
        out->scale[i] = v[9 + i];
    }
    return 1;
}

// In text this is three lines: the keyword with an optional key, the two end points, then the
// shape values. Both value lines must follow directly, with no blank line between.
int GraReadCylinder(std::FILE* fp, int binary, GraCylinder* out, const char* line)
{
    *out = GraCylinder{};
    if (binary) {
        int32_t key, n;
        // Only a to d lie next to each other in the file. The integer n stands between d and e, so
        // e has to be read separately.
        double abcd[4];
        if (!readValue(fp, key) || !readPoint(fp, out->p1) || !readPoint(fp, out->p2) ||
            !readBytes(fp, abcd, sizeof abcd) || !readValue(fp, n) || !readValue(fp, out->e))
            return 0;
        out->key = key;
        out->a = abcd[0];
        out->b = abcd[1];
        out->c = abcd[2];
        out->d = abcd[3];
        out->n = n;
        return 1;
    }
    readTextKey(line, &out->key);
    double p[6];
    if (!valueLine(fp, 6, "%lf %lf %lf %lf %lf %lf", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5])) return 0;
    out->p1 = CPoint3D(p[0], p[1], p[2]);
    out->p2 = CPoint3D(p[3], p[4], p[5]);
    // A missing or bad third line drops the cylinder: its shape would be
    // undetermined.
    return valueLine(fp, 6, "%lf %lf %lf %lf %d %lf", &out->a, &out->b, &out->c, &out->d, &out->n, &out->e) ? 1 : 0;
}

// Serves both CUBOID and FACE4, which have the same layout. Nothing in the result tells them
// apart, so the caller must remember which id it was handling.
int GraReadBox(std::FILE* fp, int binary, GraBox* out, const char* line)
{
    *out = GraBox{};
    if (binary) {
        int32_t key;
        if (!readValue(fp, key) || !readPoint(fp, out->centre) || !readValue(fp, out->dx) || !readValue(fp, out->dy) ||
            !readValue(fp, out->dz))
            return 0;
        out->key = key;
        return 1;
    }
    readTextKey(line, &out->key);
    double c[3];
    if (!valueLine(fp, 6, "%lf %lf %lf %lf %lf %lf", &c[0], &c[1], &c[2], &out->dx, &out->dy, &out->dz)) return 0;
    out->centre = CPoint3D(c[0], c[1], c[2]);
    return 1;
}

namespace {

bool fourPointLine(std::FILE* fp, CPoint3D* p)
{
    double v[12];
    // All twelve numbers must stand on one line. They go into a local array first, so p is not
    // touched when some are missing.
    if (!valueLine(fp, 12, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4],
                   &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]))
        return false;
    // Point i takes three consecutive values, so point 2 comes from v[6], v[7] and v[8].
    for (int i = 0; i < 4; ++i) p[i] = CPoint3D(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
    return true;
}

bool fourPointsBinary(std::FILE* fp, CPoint3D* p)
{
    for (int i = 0; i < 4; ++i)
        if (!readPoint(fp, p[i])) return false;
    return true;
}

bool printFourPoints(std::FILE* fp, const CPoint3D* p)
{
    // A number in this format takes at most 27 characters, so the line stays within 336, well
    // inside the 1024-byte buffer it is read back with.
    return print(fp, "%.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G\n", p[0].x, p[0].y,
                 p[0].z, p[1].x, p[1].y, p[1].z, p[2].x, p[2].y, p[2].z, p[3].x, p[3].y, p[3].z);
}

}  // namespace

// Serves CUBOIDEX and CUBOIDEXS alike. In text, corners 0 to 3 are on the first value line and 4
// to 7 on the second, and the record fails if either line is incomplete.
int GraReadCorners8(std::FILE* fp, int binary, GraCorners8* out, const char* line)
{
    *out = GraCorners8{};
    if (binary) {
        int32_t key;
        if (!readValue(fp, key) || !fourPointsBinary(fp, out->corners) || !fourPointsBinary(fp, out->corners + 4))
            return 0;
        out->key = key;
        return 1;
    }
    readTextKey(line, &out->key);
    return fourPointLine(fp, out->corners) && fourPointLine(fp, out->corners + 4) ? 1 : 0;
}

int GraReadFace4Ex(std::FILE* fp, int binary, GraFace4Ex* out, const char* line)
{
    *out = GraFace4Ex{};
    if (binary) {
        int32_t key;
        if (!readValue(fp, key) || !fourPointsBinary(fp, out->corners)) return 0;
        out->key = key;
        return 1;
    }
    readTextKey(line, &out->key);
    return fourPointLine(fp, out->corners) ? 1 : 0;
}

// There is no text form, so that case fails with a reset record. In the binary form each corner is
// followed at once by its own s and t, so the corners cannot be read as one block.
int GraReadTexturedFace4(std::FILE* fp, int binary, GraTexturedFace4* out, const char*)
{
    *out = GraTexturedFace4{};
    if (!binary) return 0;
    int32_t key;
    if (!readValue(fp, key)) return 0;
    out->key = key;
    for (int i = 0; i < 4; ++i)
        if (!readPoint(fp, out->corners[i]) || !readValue(fp, out->s[i]) || !readValue(fp, out->t[i])) return 0;
    return 1;
}

int GraReadSphere(std::FILE* fp, int binary, GraSphere* out, const char* line)
{
    *out = GraSphere{};
    if (binary) {
        // Integers are stored in 32 bits and therefore read into int32_t, then copied to the int
        // fields once the whole record has arrived.
        int32_t key, n;
        if (!readValue(fp, key) || !readPoint(fp, out->centre) || !readValue(fp, out->radius) || !readValue(fp, n))
            return 0;
        out->key = key;
        out->n = n;
        return 1;
    }
    readTextKey(line, &out->key);
    double c[3];
    if (!valueLine(fp, 5, "%lf %lf %lf %lf %d", &c[0], &c[1], &c[2], &out->radius, &out->n)) return 0;
    out->centre = CPoint3D(c[0], c[1], c[2]);
    return 1;
}

// The integer n stands between the point and the two doubles u and w, in both forms.
int GraReadFalseSolid(std::FILE* fp, int binary, GraFalseSolid* out, const char* line)
{
    *out = GraFalseSolid{};
    if (binary) {
        int32_t key, n;
        if (!readValue(fp, key) || !readPoint(fp, out->point) || !readValue(fp, n) || !readValue(fp, out->u) ||
            !readValue(fp, out->w))
            return 0;
        out->key = key;
        out->n = n;
        return 1;
    }
    readTextKey(line, &out->key);
    double p[3];
    if (!valueLine(fp, 6, "%lf %lf %lf %d %lf %lf", &p[0], &p[1], &p[2], &out->n, &out->u, &out->w)) return 0;
    out->point = CPoint3D(p[0], p[1], p[2]);
    return 1;
}

// ---- writers --------------------------------------------------------------

int GraWriteColor(std::FILE* fp, int binary, int r, int g, int b, int a)
{
    // The writers answer 0 for a null stream. They also stop at the first failed write without
    // taking back what is already out, so undoing a partial record is up to the caller.
    if (!fp) return 0;
    if (binary) {
        // Both forms keep the low eight bits instead of limiting the value: 256 becomes 0 and -1
        // becomes 255.
        const uint8_t c[4] = {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
        return writeId(fp, GRA_COLOR) && std::fwrite(c, 4, 1, fp) == 1;
    }
    return print(fp, "COLOR %u %u %u %u\n", unsigned(r) & 0xFF, unsigned(g) & 0xFF, unsigned(b) & 0xFF,
                 unsigned(a) & 0xFF);
}

int GraWriteTexture(std::FILE* fp, int binary, const char* path, float repetitionsX, float repetitionsY,
                    int transparentR, int transparentG, int transparentB, int tolerance)
{
    if (!fp) return 0;
    const bool hasPath = path && *path;
    if (binary) {
        if (!writeId(fp, GRA_TEXTURE)) return 0;
        if (!hasPath) {
            // Written as texturing off, and answered FALSE: there was no
            // texture to write.
            writeValue(fp, int32_t(0));
            return 0;
        }
        // The length excludes the terminating NUL, which is not written; the reader supplies its
        // own.
        const int32_t length = int32_t(std::strlen(path));
        const int32_t ints[4] = {transparentR, transparentG, transparentB, tolerance};
        return writeValue(fp, length) && std::fwrite(path, size_t(length), 1, fp) == 1 &&
               writeValue(fp, repetitionsX) && writeValue(fp, repetitionsY) && std::fwrite(ints, sizeof ints, 1, fp) == 1;
    }
    // A missing path succeeds here, because the bare keyword is the text form of texturing off.
    if (!hasPath) return print(fp, "TEXTURE\n");
    // The three colour values count only together. A single negative one, such as -1, drops all of
    // them and the tolerance from the line. The repetitions are written with six decimals, so
    // finer differences are lost.
    if (transparentR >= 0 && transparentG >= 0 && transparentB >= 0)
        return print(fp, "TEXTURE %s %f %f %d %d %d %d\n", path, double(repetitionsX), double(repetitionsY),
                     transparentR, transparentG, transparentB, tolerance);
    return print(fp, "TEXTURE %s %f %f\n", path, double(repetitionsX), double(repetitionsY));
}

// Only ids with this layout are accepted, which also guarantees that the keyword lookup below
// finds a word. A negative count is written as an empty list.
int GraWritePointList(std::FILE* fp, int binary, int id, const CPoint3D* points, int count, int key)
{
    if (!fp || (id != GRA_FACE && id != GRA_LINES && id != GRA_POINTS)) return 0;
    if (count < 0) count = 0;
    if (binary) {
        if (!writeId(fp, id) || !writeValue(fp, int32_t(key)) || !writeValue(fp, int32_t(count))) return 0;
        // With a count of 0 points is never touched and may be null.
        return count == 0 || std::fwrite(points, 24, size_t(count), fp) == size_t(count);
    }
    const char* word = GraIdToKeyword(id);
    // The count comes before the key, the reverse of the binary order. A negative key is left out,
    // because the reader takes a missing one as -1.
    if (!(key >= 0 ? print(fp, "%s %d %d\n", word, count, key) : print(fp, "%s %d\n", word, count))) return 0;
    for (int i = 0; i < count; ++i)
        if (!printPoint(fp, points[i])) return 0;
    return 1;
}

// Limiting the id keeps records of another layout from being written with a single integer, which
// would throw a binary reader off for the rest of the file.
int GraWriteInteger(std::FILE* fp, int binary, int id, int value)
{
    if (!fp || (id != GRA_LINESIZE && id != GRA_POINTSIZE)) return 0;
    if (binary) return writeId(fp, id) && writeValue(fp, int32_t(value));
    return print(fp, "%s %d\n", GraIdToKeyword(id), value);
}

int GraWriteLineStipple(std::FILE* fp, int binary, int factor, int16_t pattern)
{
    if (!fp) return 0;
    if (binary) return writeId(fp, GRA_LINESTIPPLE) && writeValue(fp, int32_t(factor)) && writeValue(fp, pattern);
    return print(fp, "LINESTIPPLE %d %hd\n", factor, pattern);
}

int GraWriteTriSet(std::FILE* fp, int binary, const CPoint3D* points, int nPoints, const CTriangle* triangles,
                   int nTriangles, int key)
{
    if (!fp) return 0;
    if (nPoints < 0) nPoints = 0;
    if (nTriangles < 0) nTriangles = 0;
    if (binary) {
        // The && chain fixes the order of the fields as well as stopping at the first failure, so
        // its terms cannot be rearranged. The triangle count belongs after the points.
        return writeId(fp, GRA_TRISET) && writeValue(fp, int32_t(key)) && writeValue(fp, int32_t(nPoints)) &&
               (nPoints == 0 || std::fwrite(points, 24, size_t(nPoints), fp) == size_t(nPoints)) &&
               writeValue(fp, int32_t(nTriangles)) &&
               (nTriangles == 0 || std::fwrite(triangles, 12, size_t(nTriangles), fp) == size_t(nTriangles));
    }
    if (!(key >= 0 ? print(fp, "TRISET %d %d %d\n", nPoints, nTriangles, key)
                   : print(fp, "TRISET %d %d\n", nPoints, nTriangles)))
        return 0;
    for (int i = 0; i < nPoints; ++i)
        if (!printPoint(fp, points[i])) return 0;
    for (int i = 0; i < nTriangles; ++i)
        if (!print(fp, "%u %u %u\n", triangles[i].i0, triangles[i].i1, triangles[i].i2)) return 0;
    return 1;
}

int GraWriteTriStrip(std::FILE* fp, int binary, const CPoint3D* points, int nPoints, const CStrip* strips,
                     int nStrips, int key)
{
    if (!fp) return 0;
    if (nPoints < 0) nPoints = 0;
    if (nStrips < 0) nStrips = 0;
    if (binary) {
        // The counts come together before the points, as the reader takes them.
        if (!(writeId(fp, GRA_TRISTRIP) && writeValue(fp, int32_t(key)) && writeValue(fp, int32_t(nPoints)) &&
              writeValue(fp, int32_t(nStrips)) &&
              (nPoints == 0 || std::fwrite(points, 24, size_t(nPoints), fp) == size_t(nPoints))))
            return 0;
        // Each strip writes its own count and indexes after all the points, matching the loop in
        // GraReadTriStrip.
        for (int i = 0; i < nStrips; ++i)
            if (!strips[i].WriteBinary(fp)) return 0;
        return 1;
    }
    if (!(key >= 0 ? print(fp, "TRISTRIP %d %d %d\n", nPoints, nStrips, key)
                   : print(fp, "TRISTRIP %d %d\n", nPoints, nStrips)))
        return 0;
    for (int i = 0; i < nPoints; ++i)
        if (!printPoint(fp, points[i])) return 0;
    for (int i = 0; i < nStrips; ++i)
        if (!strips[i].WriteAscii(fp)) return 0;
    return 1;
}

int GraWriteInsert(std::FILE* fp, int binary, const GraInsert& insert)
{
    if (!fp) return 0;
    double v[12];
    // Must mirror the grouping in GraReadInsert; swapping two groups here would exchange, for
    // example, angles and scale without any error.
    for (int i = 0; i < 3; ++i) {
        v[i] = insert.origin[i];
        v[3 + i] = insert.position[i];
        v[6 + i] = insert.angles[i];
        v[9 + i] = insert.scale[i];
    }
    // The 0 ahead of the mode fills the integer that the reader steps over. Without it each
    // following field would be read four bytes off.
    if (binary)
        return writeId(fp, GRA_INSERT) && writeValue(fp, int32_t(0)) && writeValue(fp, int32_t(insert.mode)) &&
               std::fwrite(v, sizeof v, 1, fp) == 1;
    return print(fp, "INSERT %d %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G\n", insert.mode,
                 v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
}

int GraWriteCylinder(std::FILE* fp, int binary, const GraCylinder& c)
{
    if (!fp) return 0;
    if (binary) {
        // Gathers the four values that are adjacent in the file; n must go out before e, so e is
        // written on its own.
        const double abcd[4] = {c.a, c.b, c.c, c.d};
        return writeId(fp, GRA_CYLINDER) && writeValue(fp, int32_t(c.key)) && writePoint(fp, c.p1) &&
               writePoint(fp, c.p2) && std::fwrite(abcd, sizeof abcd, 1, fp) == 1 && writeValue(fp, int32_t(c.n)) &&
               writeValue(fp, c.e);
    }
    // A negative key is not printed, so -5 comes back as -1 from text, while the binary form
    // returns it as -5.
    return printKeyLine(fp, GRA_CYLINDER, c.key) &&
           print(fp, "%.20G %.20G %.20G %.20G %.20G %.20G\n", c.p1.x, c.p1.y, c.p1.z, c.p2.x, c.p2.y, c.p2.z) &&
           print(fp, "%.20G %.20G %.20G %.20G %d %.20G\n", c.a, c.b, c.c, c.d, c.n, c.e);
}

int GraWriteBox(std::FILE* fp, int binary, int id, const GraBox& box)
{
    // The two accepted ids share one layout, and both have a keyword, as printKeyLine requires.
    if (!fp || (id != GRA_CUBOID && id != GRA_FACE4)) return 0;
    if (binary)
        return writeId(fp, id) && writeValue(fp, int32_t(box.key)) && writePoint(fp, box.centre) &&
               writeValue(fp, box.dx) && writeValue(fp, box.dy) && writeValue(fp, box.dz);
    return printKeyLine(fp, id, box.key) && print(fp, "%.20G %.20G %.20G %.20G %.20G %.20G\n", box.centre.x,
                                                  box.centre.y, box.centre.z, box.dx, box.dy, box.dz);
}

int GraWriteCorners8(std::FILE* fp, int binary, int id, const CPoint3D* corners, int key)
{
    if (!fp || (id != GRA_CUBOIDEX && id != GRA_CUBOIDEXS)) return 0;
    if (binary) {
        if (!writeId(fp, id) || !writeValue(fp, int32_t(key))) return 0;
        // The corners are written in the caller's order, and the array must hold eight of them.
        // The text form splits the same order into two lines of four.
        for (int i = 0; i < 8; ++i)
            if (!writePoint(fp, corners[i])) return 0;
        return 1;
    }
    return printKeyLine(fp, id, key) && printFourPoints(fp, corners) && printFourPoints(fp, corners + 4);
}

int GraWriteFace4Ex(std::FILE* fp, int binary, const CPoint3D* corners, int key)
{
    if (!fp) return 0;
    if (binary) {
        if (!writeId(fp, GRA_FACE4EX) || !writeValue(fp, int32_t(key))) return 0;
        for (int i = 0; i < 4; ++i)
            if (!writePoint(fp, corners[i])) return 0;
        return 1;
    }
    return printKeyLine(fp, GRA_FACE4EX, key) && printFourPoints(fp, corners);
}

int GraWriteTexturedFace4(std::FILE* fp, int binary, const GraTexturedFace4& face)
{
    // The text form is refused before anything is written, since this record has no keyword to
    // introduce it.
    if (!fp || !binary) return 0;
    if (!writeId(fp, GRA_TEXTUREDFACE4) || !writeValue(fp, int32_t(face.key))) return 0;
    for (int i = 0; i < 4; ++i)
        if (!writePoint(fp, face.corners[i]) || !writeValue(fp, face.s[i]) || !writeValue(fp, face.t[i])) return 0;
    return 1;
}

int GraWriteSphere(std::FILE* fp, int binary, const GraSphere& s)
{
    if (!fp) return 0;
    if (binary)
        return writeId(fp, GRA_SPHERE) && writeValue(fp, int32_t(s.key)) && writePoint(fp, s.centre) &&
               writeValue(fp, s.radius) && writeValue(fp, int32_t(s.n));
    return printKeyLine(fp, GRA_SPHERE, s.key) &&
           print(fp, "%.20G %.20G %.20G %.20G %d\n", s.centre.x, s.centre.y, s.centre.z, s.radius, s.n);
}

int GraWriteFalseSolid(std::FILE* fp, int binary, const GraFalseSolid& f)
{
    if (!fp) return 0;
    if (binary)
        return writeId(fp, GRA_FALSESOLID) && writeValue(fp, int32_t(f.key)) && writePoint(fp, f.point) &&
               writeValue(fp, int32_t(f.n)) && writeValue(fp, f.u) && writeValue(fp, f.w);
    return printKeyLine(fp, GRA_FALSESOLID, f.key) &&
           print(fp, "%.20G %.20G %.20G %d %.20G %.20G\n", f.point.x, f.point.y, f.point.z, f.n, f.u, f.w);
}

int GraWriteFlag(std::FILE* fp, int binary, int id)
{
    // Flag records consist of the id or keyword alone. Another id written this way would lack its
    // values, and a binary reader would take the bytes of the next record for them.
    if (!fp || (id != GRA_EXTRAFRUSTUM && id != GRA_DRAWORDER && id != GRA_LIMIT_HEIGHT_TO_FLY)) return 0;
    if (binary) return writeId(fp, id);
    return print(fp, "%s\n", GraIdToKeyword(id));
}
