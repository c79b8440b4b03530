// Decoding of ".shp" records from a mapped file, shared by the shapefile
// readers. Every read stays inside the bytes given: a truncated or corrupt
// record is refused, never read past.
#pragma once

#include <cstdint>
#include <cstring>

#include "Collections.h"

namespace vortana::shp {

inline int32_t LoadI32(const unsigned char* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int32_t LoadBigI32(const unsigned char* p);

inline double LoadF64(const unsigned char* p)
{
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// Reads inside [p, end) only; callers ask Has() before reading.
struct Cursor {
    const unsigned char* p;
    const unsigned char* end;
    bool Has(int64_t bytes) const { return bytes >= 0 && end - p >= bytes; }
    int32_t I32() { const int32_t v = LoadI32(p); p += 4; return v; }
    double F64() { const double v = LoadF64(p); p += 8; return v; }
    void Doubles(double* out, int64_t n)
    {
        if (n > 0) std::memcpy(out, p, static_cast<size_t>(n) * 8);
        p += n * 8;
    }
};

// The 8-byte record header and the record's shape type.
struct RecordHead {
    int64_t content = 0;  // content length in bytes, shape type included
    int32_t type = 0;
    int64_t next = 0;     // offset of the following record
    Cursor body{nullptr, nullptr};  // the content after the shape type
};

// False when no whole record starts at position.
bool ReadRecordHead(const unsigned char* view, int64_t fileSize, int64_t position, RecordHead* head);

// Where a decoded record goes: the current feature of a reader.
struct RecordTarget {
    CUIntArray& partSizes;
    CArray<double>& x;
    CArray<double>& y;
    CArray<double>& z;
    CArray<double>& m;
    double& xmin;
    double& ymin;
    double& xmax;
    double& ymax;
    double& zmin;
    double& zmax;
    double& mmin;
    double& mmax;
    int& parts;
    int& points;
};

// Where the readers differ in how strictly or how a record is taken in.
struct DecodeRules {
    // Arrays sized to the record exactly, or only grown (the caller trims).
    bool exactArrays = true;
    // Points that belong to no part refuse the record.
    bool pointsNeedAPart = true;
    // Point counts above INT32_MAX / 16 refuse the record.
    bool capPointCount = false;
};

// Decodes the content of a non-null record of a set of shapeType whose file
// declares hasZ / hasM. False when the record is short or inconsistent.
bool DecodeRecord(const RecordHead& head, int shapeType, bool hasZ, bool hasM, const DecodeRules& rules,
                  RecordTarget& out);

}  // namespace vortana::shp
