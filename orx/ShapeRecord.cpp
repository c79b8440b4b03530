/*
 * Turns the raw bytes of one shape record into coordinate arrays, part sizes and ranges.
 * ReadRecordHead comes first: it checks the record against the file size and yields a cursor
 * bounded to its content. DecodeRecord then takes the point or the multi-vertex path, checking the
 * remaining length before each group of reads. A refused record may leave the target partly
 * overwritten, so its contents count only after a true result.
 */
#include "ShapeRecord.h"

#include <algorithm>

#include "ShapeFile.h"

namespace vortana::shp {

// Record headers store their integers big-endian, unlike the content, so the bytes are swapped
// after loading.
int32_t LoadBigI32(const unsigned char* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    ShapeSwap4(&v);
    return v;
}

// Checks and splits a record header; head is written only on success. At position 100 with a
// stored length of 10, the content is 20 bytes, the body runs from 112 to 128 and the next record
// starts at 128.
bool ReadRecordHead(const unsigned char* view, int64_t fileSize, int64_t position, RecordHead* head)
{
    if (position < 0 || position + 12 > fileSize) return false;
    const unsigned char* start = view + position;
    // The length is stored in 16-bit words; widening before doubling keeps a large value from
    // overflowing.
    const int64_t content = 2 * static_cast<int64_t>(LoadBigI32(start + 4));
    const int32_t type = LoadI32(start + 8);
    // Content shorter than 4 bytes can't hold the shape type; this also refuses negative lengths.
    if (content < 4 || position + 8 + content > fileSize) return false;
    head->content = content;
    head->type = type;
    head->next = position + 8 + content;
    head->body = Cursor{start + 12, start + 8 + content};
    return true;
}

namespace {

void Size(CArray<double>& a, int64_t n, bool exact)
{
    // Without exact the array never shrinks, so its size may exceed n and the valid count is in
    // out.points.
    if (exact || a.GetSize() < n) a.vec().resize(static_cast<size_t>(n));
}

// A range and n values; false when they are not all there.
bool ReadBlock(Cursor& c, int64_t n, bool exact, double* lo, double* hi, CArray<double>& values)
{
    if (!c.Has(16 + 8 * n)) return false;
    Size(values, n, exact);
    *lo = c.F64();
    *hi = c.F64();
    c.Doubles(values.GetData(), n);
    return true;
}

void ZeroBlock(int64_t n, bool exact, double* lo, double* hi, CArray<double>& values)
{
    Size(values, n, exact);
    // Clears only the first n values; a longer array keeps old ones behind them.
    std::fill(values.GetData(), values.GetData() + n, 0.0);
    *lo = *hi = 0.0;
}

bool DecodePoint(const RecordHead& head, bool hasZ, bool hasM, const DecodeRules& rules, RecordTarget& out)
{
    Cursor c = head.body;
    const int32_t type = head.type;
    // A type 11 record without its M reads as a type 9.
    const bool z = type == 9 || type == 11;
    // 28 bytes are the type and x, y, z (4 + 24), so a type 11 record of that length has no M. In
    // type 21 the same 28 bytes are the type, x, y and M.
    const bool m = (type == 11 && head.content != 28) || type == 21;
    if (!c.Has(16 + (z ? 8 : 0) + (m ? 8 : 0))) return false;
    const bool exact = rules.exactArrays;
    Size(out.x, 1, exact);
    Size(out.y, 1, exact);
    out.x[0] = c.F64();
    out.y[0] = c.F64();
    if (z) {
        Size(out.z, 1, exact);
        out.z[0] = out.zmin = out.zmax = c.F64();
    } else if (hasZ) {  // a point without its Z in a set that has them reads 0
        Size(out.z, 1, exact);
        out.z[0] = out.zmin = out.zmax = 0.0;
    }
    if (m) {
        Size(out.m, 1, exact);
        out.m[0] = out.mmin = out.mmax = c.F64();
    } else if (hasM) {
        Size(out.m, 1, exact);
        out.m[0] = out.mmin = out.mmax = 0.0;
    }
    out.xmin = out.xmax = out.x[0];
    out.ymin = out.ymax = out.y[0];
    if (exact || out.partSizes.GetSize() < 1) out.partSizes.vec().resize(1);
    out.partSizes[0] = 1u;
    out.parts = out.points = 1;
    return true;
}

}  // namespace

bool DecodeRecord(const RecordHead& head, int shapeType, bool hasZ, bool hasM, const DecodeRules& rules,
                  RecordTarget& out)
{
    // The set's shape type chooses the layout; the record's own type decides which Z and M blocks
    // follow.
    if (IsSinglePointShapeType(shapeType)) return DecodePoint(head, hasZ, hasM, rules, out);

    Cursor c = head.body;
    const int32_t type = head.type;
    const bool exact = rules.exactArrays;
    const bool multi = IsMultiPointShapeType(shapeType);
    // Four doubles of extent, then the point count alone for a multipoint, or part and point
    // counts.
    if (!c.Has(32 + (multi ? 4 : 8))) return false;
    out.xmin = c.F64();
    out.ymin = c.F64();
    out.xmax = c.F64();
    out.ymax = c.F64();
    int64_t parts = 1, n;
    if (multi) {
        n = c.I32();
    } else {
        parts = c.I32();
        n = c.I32();
    }
    if (parts < 0 || n < 0) return false;
    if (rules.capPointCount && n > INT32_MAX / 16) return false;
    const int64_t indexWords = multi ? 0 : parts;  // a multipoint record has no part index
    // Checked before the arrays are sized, so a corrupt count can't trigger a huge allocation.
    if (!c.Has(indexWords * 4 + n * 16)) return false;
    if (multi) {
        out.partSizes.vec().assign(1, static_cast<unsigned>(n));
    } else {
        out.partSizes.vec().resize(static_cast<size_t>(parts));
        int32_t previous = 0;
        // Turns start indices into sizes: starts 0, 4, 9 with 15 points give 4, 5 and, after the
        // loop, 15 - 9 = 6.
        for (int64_t k = 0; k < parts; ++k) {
            const int32_t start = c.I32();
            // The first part must start at 0 and starts may not fall or pass n; equal starts give
            // an empty part.
            if (k == 0 ? start != 0 : (start < previous || start > n)) return false;
            if (k > 0) out.partSizes[static_cast<int>(k - 1)] = static_cast<unsigned>(start - previous);
            previous = start;
        }
        if (parts > 0) out.partSizes[static_cast<int>(parts - 1)] = static_cast<unsigned>(n - previous);
        else if (n > 0 && rules.pointsNeedAPart) return false;
    }
    Size(out.x, n, exact);
    Size(out.y, n, exact);
    double* x = out.x.GetData();
    double* y = out.y.GetData();
    for (int64_t i = 0; i < n; ++i) {
        x[i] = c.F64();
        y[i] = c.F64();
    }
    // Types 10, 19 and 20 carry Z only, 13, 15 and 18 Z and perhaps M, and 23, 25 and 28 M only.
    const bool zBlock = type == 10 || type == 19 || type == 20 || type == 13 || type == 15 || type == 18;
    bool mBlock = type == 23 || type == 25 || type == 28;
    if (zBlock) {
        if (!ReadBlock(c, n, exact, &out.zmin, &out.zmax, out.z)) return false;
    } else if (hasZ) {
        ZeroBlock(n, exact, &out.zmin, &out.zmax, out.z);
    }
    // The M block of a type 13, 15 or 18 record is optional.
    if (type == 13 || type == 15 || type == 18) mBlock = c.Has(16 + 8 * n);
    // For the optional case the cursor already stands behind Z, so too few bytes left means no M,
    // not a refusal.
    if (mBlock) {
        if (!ReadBlock(c, n, exact, &out.mmin, &out.mmax, out.m)) return false;
    } else if (hasM) {
        ZeroBlock(n, exact, &out.mmin, &out.mmax, out.m);
    }
    // The counts are set last, so a refused record leaves the previous ones in place.
    out.points = static_cast<int>(n);
    out.parts = static_cast<int>(parts);
    return true;
}

}  // namespace vortana::shp
