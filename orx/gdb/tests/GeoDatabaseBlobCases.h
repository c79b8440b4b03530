// Geometry blobs of every shape code, with one part and with many, short
// and long, and damaged in every way the decoder checks: for the tests that
// read a box from the leading bytes of a blob and compare it with the full
// decode.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "GeoDatabaseBlob.h"

namespace gdbtest {

using BlobBytes = std::vector<unsigned char>;

inline void PutBlobInt(BlobBytes& b, size_t at, int32_t v)
{
    if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
}

// A valid blob of `code` with `parts` parts of three points each (points
// and multipoints take parts * 3 points), its box shifted by `shift`.
inline BlobBytes ValidBlob(int code, int parts, double shift)
{
    CUIntArray sizes;
    CArray<double> X, Y, Z, M;
    for (int p = 0; p < parts; ++p) {
        sizes.Add(3);
        for (int k = 0; k < 3; ++k) {
            X.Add(shift + 10 * p + k);
            Y.Add(-shift + 7 * p - 2 * k);
            Z.Add(p + k);
            M.Add(-p - k);
        }
    }
    BlobBytes blob;
    GeoDatabaseEncodeBlob(static_cast<EnumShapeType>(code), sizes, X, Y,
                          GeoDatabaseBlobCodeHasZ(code) ? Z : CArray<double>(),
                          GeoDatabaseBlobCodeHasM(code) ? M : CArray<double>(), blob);
    return blob;
}

// Named blobs; the bytes are whatever a table may hold (an empty blob too).
inline std::vector<std::pair<std::string, BlobBytes>> BlobCases()
{
    std::vector<std::pair<std::string, BlobBytes>> out;
    const int codes[] = {1, 9, 11, 21, 8, 20, 18, 28, 3, 10, 13, 23, 5, 19, 15, 25};
    double shift = 0;
    for (int code : codes)
        for (int parts : {1, 2, 5, 6, 9}) {
            shift += 3.25;
            out.emplace_back("code " + std::to_string(code) + " parts " + std::to_string(parts),
                             ValidBlob(code, parts, shift));
        }

    const BlobBytes polygon = ValidBlob(5, 1, 1.5), many = ValidBlob(3, 7, 2.5), few = ValidBlob(13, 4, 4.5);
    const BlobBytes multipoint = ValidBlob(8, 2, 5.5), point = ValidBlob(11, 1, 6.5);
    auto changed = [](BlobBytes b, size_t at, int32_t v) {
        PutBlobInt(b, at, v);
        return b;
    };
    auto cut = [](const BlobBytes& b, size_t n) { return BlobBytes(b.begin(), b.begin() + std::min(n, b.size())); };
    out.emplace_back("empty", BlobBytes{});
    for (size_t n : {1, 3, 4, 20, 35, 36, 40, 43, 44, 47, 48, 63, 64, 65})
        out.emplace_back("polygon cut at " + std::to_string(n), cut(polygon, n));
    for (size_t n : {44, 60, 64, 70, 100}) out.emplace_back("7 parts cut at " + std::to_string(n), cut(many, n));
    for (size_t n : {39, 40, 64, 80}) out.emplace_back("multipoint cut at " + std::to_string(n), cut(multipoint, n));
    for (size_t n : {19, 20, 28, 35}) out.emplace_back("point ZM cut at " + std::to_string(n), cut(point, n));
    BlobBytes tail = polygon;
    tail.insert(tail.end(), 50, 0xAB);
    out.emplace_back("polygon with bytes after it", tail);
    out.emplace_back("unknown code", changed(polygon, 0, 7));
    out.emplace_back("huge code", changed(polygon, 0, 0x7fffffff));
    out.emplace_back("null code", changed(polygon, 0, 0));
    out.emplace_back("negative parts", changed(polygon, 36, -1));
    out.emplace_back("negative points", changed(polygon, 40, -3));
    out.emplace_back("points past the end", changed(polygon, 40, 4));
    out.emplace_back("huge point count", changed(polygon, 40, 0x7fffffff));
    out.emplace_back("parts past the end", changed(few, 36, 300));
    out.emplace_back("six parts said of four", changed(few, 36, 6));
    out.emplace_back("no parts but points", changed(polygon, 36, 0));
    out.emplace_back("first start not 0", changed(few, 44, 1));
    out.emplace_back("starts falling", changed(few, 52, 2));
    out.emplace_back("start beyond the points", changed(few, 56, 13));
    out.emplace_back("start equal to the points", changed(few, 56, 12));
    out.emplace_back("last of 7 starts falling", changed(many, 68, 1));
    out.emplace_back("multipoint negative", changed(multipoint, 36, -1));
    out.emplace_back("multipoint past the end", changed(multipoint, 36, 7));
    BlobBytes nan = polygon;
    const double q = std::nan("");
    std::memcpy(nan.data() + 4, &q, 8);
    out.emplace_back("box with a not-a-number", nan);
    return out;
}

}  // namespace gdbtest
