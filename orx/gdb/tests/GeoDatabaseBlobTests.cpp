// The geometry blob byte for byte, its measures, the extent read-back and
// the decoder's refusal of blobs whose counts run past their bytes; for the
// shapefile codes the bytes are compared with what shapelib writes.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "GeoDatabaseBlob.h"
#include "GeoDatabaseBlobCases.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps the given order, so the n-th value of an X list pairs with the n-th value of the Y, Z or M
// list beside it.
CArray<double> Values(std::initializer_list<double> v)
{
    CArray<double> a;
    for (double d : v) a.Add(d);
    return a;
}

// The numbers are points per part, as the encoder takes them, not the start indexes the blob
// stores: Parts({2, 3}) ends up in a blob as the starts 0 and 2.
CUIntArray Parts(std::initializer_list<unsigned> v)
{
    CUIntArray a;
    for (unsigned u : v) a.Add(u);
    return a;
}

// Copies the bytes instead of casting the pointer, so any offset will do. There is no bounds
// check: the blob must hold at least at + 4 bytes, which is why tests assert its size before
// reading.
int32_t IntAt(const Bytes& b, size_t at)
{
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The copy matters more here than for integers: the four-byte code in front puts the doubles of a
// blob at 4, 12, 20 and so on, which are not multiples of eight. The blob must hold at + 8 bytes.
double DoubleAt(const Bytes& b, size_t at)
{
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// Appends the four bytes in the machine's own order, the same way IntAt reads them, with no
// padding before or after.
void PutInt(Bytes& b, int32_t v)
{
    unsigned char raw[4];
    std::memcpy(raw, &v, 4);
    b.insert(b.end(), raw, raw + 4);
}

void PutDouble(Bytes& b, double v)
{
    unsigned char raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
}

// The whole layout of a plain point is the code and two doubles, 4 + 8 + 8 = 20 bytes, with no box
// and no counts. Comparing whole vectors also catches a stray byte at the end.
TEST(GeoDatabaseBlob, PointIsTwentyBytes)
{
    Bytes blob;
    CArray<double> none;
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POINT, CUIntArray(), Values({1}), Values({2}), none, none, blob));
    Bytes expected;
    PutInt(expected, 1);
    PutDouble(expected, 1.0);
    PutDouble(expected, 2.0);
    EXPECT_EQ(blob, expected);
}

// Every code is given both Z and M, so the encoder has to pick by code and drop the rest. One
// extra value makes 20 + 8 = 28 bytes, two make 36 with Z before M; at offset 20 an M-only point
// therefore holds 4, not 3.
TEST(GeoDatabaseBlob, PointSectionsByCode)
{
    struct Case {
        EnumShapeType code;
        size_t size;
        double at20;
        double at28;
    } cases[] = {{SHP_POINT_Z, 28, 3, 0}, {SHP_POINT_M, 28, 4, 0}, {SHP_POINT_ZM, 36, 3, 4}};
    for (const Case& c : cases) {
        Bytes blob;
        ASSERT_TRUE(GeoDatabaseEncodeBlob(c.code, CUIntArray(), Values({1}), Values({2}), Values({3}), Values({4}),
                                          blob));
        // Must stop the test on a mismatch, as the reads below rely on this size.
        ASSERT_EQ(blob.size(), c.size) << c.code;
        EXPECT_EQ(DoubleAt(blob, 20), c.at20) << c.code;
        // Only the 36-byte blob has a double at 28; in the 28-byte ones that offset is already the
        // end.
        if (c.size == 36) {
            EXPECT_EQ(DoubleAt(blob, 28), c.at28);
        }
    }
}

TEST(GeoDatabaseBlob, TwoPartPolyline)
{
    Bytes blob;
    GeoDatabaseBlobMeasures m;
    CArray<double> none;
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYLINE, Parts({2, 3}), Values({0, 3, 10, 10, 13}),
                                      Values({0, 4, 0, 5, 9}), none, none, blob, &m));
    // 44 bytes of code, box and two counts, then 2 * 4 for the part starts and 5 * 16 for the
    // points: 44 + 8 + 80 = 132.
    ASSERT_EQ(blob.size(), 132u);
    EXPECT_EQ(IntAt(blob, 0), 3);
    EXPECT_EQ(DoubleAt(blob, 4), 0);
    EXPECT_EQ(DoubleAt(blob, 12), 0);
    EXPECT_EQ(DoubleAt(blob, 20), 13);
    EXPECT_EQ(DoubleAt(blob, 28), 9);
    EXPECT_EQ(IntAt(blob, 36), 2);
    EXPECT_EQ(IntAt(blob, 40), 5);
    // Starts are running sums of the part sizes: sizes 2 and 3 give 0 and 2.
    EXPECT_EQ(IntAt(blob, 44), 0);
    EXPECT_EQ(IntAt(blob, 48), 2);
    // Points begin after the two starts, at 44 + 8 = 52, and take 16 bytes each as X, Y pairs.
    // Point 2 is the first of the second part, so its X, 10, stands at 84.
    EXPECT_EQ(DoubleAt(blob, 52 + 16 * 2), 10);
    // 5 in the first part; 5 and 5 in the second (the gap between parts
    // is no segment).
    EXPECT_DOUBLE_EQ(m.length, 15.0);
    EXPECT_EQ(m.area, 0);
}

// The outer square has area 100 and the hole 4, so 96 is wanted whichever way each ring runs. When
// both run the same way, a plain signed sum would give 104; the hole must be recognised by
// something other than its direction. The length counts both rings, 40 + 8.
TEST(GeoDatabaseBlob, SquareWithHoleInEveryOrientation)
{
    CArray<double> none;
    const std::vector<double> ox = {0, 0, 10, 10, 0}, oy = {0, 10, 10, 0, 0};
    const std::vector<double> hx = {4, 4, 6, 6, 4}, hy = {4, 6, 6, 4, 4};
    for (int reverseOuter = 0; reverseOuter < 2; ++reverseOuter) {
        for (int reverseHole = 0; reverseHole < 2; ++reverseHole) {
            CArray<double> X, Y;
            for (int i = 0; i < 5; ++i) {
                // Reading a closed ring from 4 down to 0 turns its direction but still starts and
                // ends at the same corner, so the ring stays closed.
                const int k = reverseOuter ? 4 - i : i;
                X.Add(ox[k]);
                Y.Add(oy[k]);
            }
            for (int i = 0; i < 5; ++i) {
                const int k = reverseHole ? 4 - i : i;
                X.Add(hx[k]);
                Y.Add(hy[k]);
            }
            Bytes blob;
            GeoDatabaseBlobMeasures m;
            ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYGON, Parts({5, 5}), X, Y, none, none, blob, &m));
            EXPECT_DOUBLE_EQ(m.area, 96.0) << reverseOuter << reverseHole;
            EXPECT_DOUBLE_EQ(m.length, 48.0);
            // Stored as given: the second ring's first point is the hole's.
            EXPECT_EQ(DoubleAt(blob, 52 + 16 * 5), X[5]);
        }
    }
}

TEST(GeoDatabaseBlob, OpenRingLosesItsClosingSegment)
{
    CArray<double> none;
    Bytes blob;
    GeoDatabaseBlobMeasures m;
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYGON, Parts({4}), Values({0, 0, 10, 10}), Values({0, 10, 10, 0}), none,
                                      none, blob, &m));
    // Three sides of 10 each; the fourth would exist only if the ring were closed.
    EXPECT_DOUBLE_EQ(m.length, 30.0);
    // The trapezoids of three sides: the missing one (10,0)-(0,0) adds nothing.
    EXPECT_DOUBLE_EQ(m.area, 100.0);
    EXPECT_EQ(IntAt(blob, 40), 4);  // no closing point added

    // The last corner moves to (10,5) so that the missing side matters: from (10,5) back to (0,0)
    // it would add (0 - 10) * (0 + 5) / 2 = -25. The first ring cannot show this, as its missing
    // side lies on the X axis.
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYGON, Parts({4}), Values({0, 0, 10, 10}), Values({0, 10, 10, 5}), none,
                                      none, blob, &m));
    // Closed, the ring would have 75; open, only the three given sides count.
    const double expected = std::fabs((0 - 0) * (10 + 0) / 2.0 + (10 - 0) * (10 + 10) / 2.0 + (10 - 10) * (5 + 10) / 2.0);
    // The three terms are 0, 100 and 0, so the open ring measures 100.
    EXPECT_DOUBLE_EQ(m.area, expected);
}

TEST(GeoDatabaseBlob, SectionsOfLineCodes)
{
    const CUIntArray parts = Parts({2});
    const CArray<double> X = Values({1, 2}), Y = Values({3, 4}), Z = Values({5, 6}), M = Values({7, 8});
    Bytes blob;
    // Code 13: points end at 44 + 4 + 32 = 80, Z range and values, then M.
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYLINE_ZM, parts, X, Y, Z, M, blob));
    // Each section is a minimum, a maximum and one value per point: 16 + 2 * 8 = 32 bytes for two
    // points.
    ASSERT_EQ(blob.size(), 80u + 32 + 32);
    // Z minimum at 80, maximum at 88 and values from 96; the M section then repeats the pattern
    // from 112, with its values from 128.
    EXPECT_EQ(DoubleAt(blob, 80), 5);
    EXPECT_EQ(DoubleAt(blob, 88), 6);
    EXPECT_EQ(DoubleAt(blob, 96), 5);
    EXPECT_EQ(DoubleAt(blob, 112), 7);
    EXPECT_EQ(DoubleAt(blob, 128), 7);
    // Code 23: M straight after the points.
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYLINE_M, parts, X, Y, Z, M, blob));
    ASSERT_EQ(blob.size(), 80u + 32);
    // Z was passed as well, but this code has no place for it: offset 80 must hold the M minimum
    // 7, not the Z minimum 5.
    EXPECT_EQ(DoubleAt(blob, 80), 7);
    EXPECT_EQ(DoubleAt(blob, 104), 8);
    // Code 10: Z only.
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYLINE_Z, parts, X, Y, Z, M, blob));
    ASSERT_EQ(blob.size(), 80u + 32);
    EXPECT_EQ(DoubleAt(blob, 104), 6);
}

// A line without parts or points is a valid shape, not an error. Encoder and decoder must agree on
// this, since the decoder refuses blobs where just one of the two counts is zero.
TEST(GeoDatabaseBlob, EmptyFeature)
{
    CArray<double> none;
    Bytes blob;
    GeoDatabaseBlobMeasures m;
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYLINE, CUIntArray(), none, none, none, none, blob, &m));
    ASSERT_EQ(blob.size(), 44u);
    // The box is inside out, minimum above maximum, so it cannot be mistaken for a real extent;
    // joining it to another box by minimum and maximum leaves ordinary coordinates of that box as
    // they are.
    EXPECT_EQ(DoubleAt(blob, 4), 1e38);
    EXPECT_EQ(DoubleAt(blob, 12), 1e38);
    EXPECT_EQ(DoubleAt(blob, 20), -1e38);
    EXPECT_EQ(DoubleAt(blob, 28), -1e38);
    EXPECT_EQ(IntAt(blob, 36), 0);
    EXPECT_EQ(IntAt(blob, 40), 0);

    GeoDatabaseBlobGeometry g;
    ASSERT_TRUE(GeoDatabaseDecodeBlob(blob.data(), blob.size(), g));
    EXPECT_EQ(g.parts.GetSize(), 0);
    EXPECT_EQ(g.X.GetSize(), 0);
}

TEST(GeoDatabaseBlob, MissingArraysAreRefused)
{
    CArray<double> none;
    Bytes blob;
    // A code with Z or M needs the matching array; the encoder must refuse and not fill in zeros.
    EXPECT_FALSE(GeoDatabaseEncodeBlob(SHP_POINT_Z, CUIntArray(), Values({1}), Values({2}), none, none, blob));
    EXPECT_FALSE(GeoDatabaseEncodeBlob(SHP_POLYLINE_M, Parts({2}), Values({1, 2}), Values({1, 2}), none, none, blob));
    // The parts count more points than the arrays hold.
    EXPECT_FALSE(GeoDatabaseEncodeBlob(SHP_POLYLINE, Parts({3}), Values({1, 2}), Values({1, 2}), none, none, blob));
    EXPECT_FALSE(GeoDatabaseEncodeBlob(static_cast<EnumShapeType>(7), Parts({1}), Values({1}), Values({1}), none,
                                       none, blob));
    // The blob was empty at the start, so this shows that none of the refused calls left partial
    // bytes behind.
    EXPECT_TRUE(blob.empty());
}

// A point stores no box, so its own coordinates serve as both corners. A multipoint has one: X
// from -1 to 5 and Y from 6 to 9, taken per axis and not from a single point.
TEST(GeoDatabaseBlob, ExtentReadBack)
{
    CArray<double> none;
    Bytes blob;
    double x0, y0, x1, y1;
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POINT, CUIntArray(), Values({5}), Values({6}), none, none, blob));
    ASSERT_TRUE(GeoDatabaseBlobExtent(blob.data(), blob.size(), x0, y0, x1, y1));
    EXPECT_EQ(x0, 5);
    EXPECT_EQ(x1, 5);
    EXPECT_EQ(y0, 6);
    EXPECT_EQ(y1, 6);
    ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_MULTIPOINT, CUIntArray(), Values({5, -1}), Values({6, 9}), none, none, blob));
    ASSERT_TRUE(GeoDatabaseBlobExtent(blob.data(), blob.size(), x0, y0, x1, y1));
    EXPECT_EQ(x0, -1);
    EXPECT_EQ(y0, 6);
    EXPECT_EQ(x1, 5);
    EXPECT_EQ(y1, 9);
    // Turns the multipoint's code 8 into 2 and leaves its box intact, so the unknown code alone
    // must cause the refusal.
    blob[0] = 2;
    EXPECT_FALSE(GeoDatabaseBlobExtent(blob.data(), blob.size(), x0, y0, x1, y1));
    EXPECT_FALSE(GeoDatabaseBlobExtent(blob.data(), 20, x0, y0, x1, y1));
}

TEST(GeoDatabaseBlob, DecodeGivesBackWhatWasEncoded)
{
    const EnumShapeType codes[] = {SHP_POINT, SHP_POINT_Z, SHP_POINT_ZM, SHP_POINT_M,
                                   SHP_MULTIPOINT, SHP_MULTIPOINT_Z, SHP_MULTIPOINT_ZM, SHP_MULTIPOINT_M,
                                   SHP_POLYLINE, SHP_POLYLINE_Z, SHP_POLYLINE_ZM, SHP_POLYLINE_M,
                                   SHP_POLYGON, SHP_POLYGON_Z, SHP_POLYGON_ZM, SHP_POLYGON_M};
    for (EnumShapeType code : codes) {
        const bool point = code == SHP_POINT || code == SHP_POINT_Z || code == SHP_POINT_ZM || code == SHP_POINT_M;
        // Points and multipoints get part sizes too, although their blobs have no part table; the
        // encoder has to accept them with these codes.
        const CUIntArray parts = point ? Parts({1}) : Parts({3, 2});
        const CArray<double> X = point ? Values({1}) : Values({1, 2, 3, 4, 5});
        const CArray<double> Y = point ? Values({2}) : Values({6, 7, 8, 9, 10});
        const CArray<double> Z = point ? Values({3}) : Values({11, 12, 13, 14, 15});
        const CArray<double> M = point ? Values({4}) : Values({16, 17, 18, 19, 20});
        Bytes blob;
        ASSERT_TRUE(GeoDatabaseEncodeBlob(code, parts, X, Y, Z, M, blob)) << code;
        GeoDatabaseBlobGeometry g;
        ASSERT_TRUE(GeoDatabaseDecodeBlob(blob.data(), blob.size(), g)) << code;
        EXPECT_EQ(g.code, code);
        EXPECT_EQ(g.X.GetSize(), X.GetSize());
        for (int i = 0; i < X.GetSize(); ++i) {
            EXPECT_EQ(g.X[i], X[i]);
            EXPECT_EQ(g.Y[i], Y[i]);
        }
        // All arrays went into the encoder for every code, so the decoded ones must be empty where
        // the code has no such section, not filled with zeros.
        EXPECT_EQ(g.Z.GetSize(), GeoDatabaseBlobCodeHasZ(code) ? X.GetSize() : 0) << code;
        EXPECT_EQ(g.M.GetSize(), GeoDatabaseBlobCodeHasM(code) ? X.GetSize() : 0) << code;
        if (GeoDatabaseBlobCodeHasZ(code)) {
            EXPECT_EQ(g.Z[0], Z[0]);
        }
        if (GeoDatabaseBlobCodeHasM(code)) {
            EXPECT_EQ(g.M[X.GetSize() - 1], M[X.GetSize() - 1]);
        }
        const bool lines = !point && code != SHP_MULTIPOINT && code != SHP_MULTIPOINT_Z &&
                           code != SHP_MULTIPOINT_ZM && code != SHP_MULTIPOINT_M;
        // Only these codes store parts. They come back as sizes 3 and 2, though the blob holds the
        // starts 0 and 3; the last size follows from the total point count.
        if (lines) {
            ASSERT_EQ(g.parts.GetSize(), 2) << code;
            EXPECT_EQ(g.parts[0], 3u);
            EXPECT_EQ(g.parts[1], 2u);
        }
        // A blob cut anywhere is refused.
        for (size_t cut = 0; cut < blob.size(); ++cut)
            EXPECT_FALSE(GeoDatabaseDecodeBlob(blob.data(), cut, g)) << code << " cut at " << cut;
    }
}

// Blobs whose counts exceed their bytes, or whose parts do not fit.
TEST(GeoDatabaseBlob, DecoderRejectsBadBlobs)
{
    // The counts p and n are written as claimed, independently of the starts and points that
    // really follow, so each can be made to lie. For example line(3, 1, 3, {0}, 2) is 80 bytes
    // long while three points would need 96.
    auto line = [](int32_t code, int32_t p, int32_t n, std::vector<int32_t> starts, int points) {
        Bytes b;
        PutInt(b, code);
        for (int i = 0; i < 4; ++i) PutDouble(b, 0);
        PutInt(b, p);
        PutInt(b, n);
        for (int32_t s : starts) PutInt(b, s);
        for (int i = 0; i < 2 * points; ++i) PutDouble(b, 1);
        return b;
    };
    // The last argument counts doubles, not points: multi(8, 3, 5) claims three points, which need
    // six doubles, and supplies five.
    auto multi = [](int32_t code, int32_t n, int values) {
        Bytes b;
        PutInt(b, code);
        for (int i = 0; i < 4; ++i) PutDouble(b, 0);
        PutInt(b, n);
        for (int i = 0; i < values; ++i) PutDouble(b, 1);
        return b;
    };
    struct Case {
        const char* what;
        Bytes blob;
    } cases[] = {
        {"empty", {}},
        {"code only", [] { Bytes b; PutInt(b, 3); return b; }()},
        {"box cut", [] { Bytes b; PutInt(b, 5); PutDouble(b, 0); PutDouble(b, 0); return b; }()},
        {"unknown code", line(2, 1, 1, {0}, 1)},
        {"null code", line(0, 0, 0, {}, 0)},
        {"points past the end", line(3, 1, 3, {0}, 2)},
        {"parts past the end", line(3, 3, 1, {0}, 1)},
        {"huge point count", line(3, 1, 0x7fffffff, {0}, 1)},
        {"huge part count", line(5, 0x7fffffff, 1, {0}, 1)},
        {"negative points", line(3, 1, -1, {0}, 1)},
        {"negative parts", line(3, -1, 1, {0}, 1)},
        {"first start not 0", line(3, 1, 2, {1}, 2)},
        {"start beyond the points", line(3, 2, 2, {0, 3}, 2)},
        {"starts falling", line(3, 3, 4, {0, 3, 2}, 4)},
        {"parts without points", line(3, 1, 0, {0}, 0)},
        {"points without parts", line(3, 0, 2, {}, 2)},
        {"Z section missing", line(10, 1, 2, {0}, 2)},
        {"M section short", [&] { Bytes b = line(23, 1, 2, {0}, 2); PutDouble(b, 0); PutDouble(b, 0); PutDouble(b, 1); return b; }()},
        {"multipoint short", multi(8, 3, 5)},
        {"multipoint negative", multi(8, -2, 4)},
        {"multipoint Z missing", multi(20, 1, 2)},
        {"point short", [] { Bytes b; PutInt(b, 1); PutDouble(b, 1); return b; }()},
        {"point Z short", [] { Bytes b; PutInt(b, 9); PutDouble(b, 1); PutDouble(b, 2); return b; }()},
    };
    // The counts of 0x7fffffff also test the arithmetic: 16 bytes times that many points wraps to
    // -16 in 32 bits and would seem to fit, so the sizes need wider sums or a division. After any
    // refusal the geometry must be empty, with the null code.
    for (const Case& c : cases) {
        GeoDatabaseBlobGeometry g;
        EXPECT_FALSE(GeoDatabaseDecodeBlob(c.blob.data(), c.blob.size(), g)) << c.what;
        EXPECT_EQ(g.X.GetSize(), 0) << c.what;
        EXPECT_EQ(g.code, SHP_NULL) << c.what;
    }
    GeoDatabaseBlobGeometry g;
    // A null pointer is refused even when the size claims there are bytes to read.
    EXPECT_FALSE(GeoDatabaseDecodeBlob(nullptr, 100, g));
}

// The box of a blob's leading bytes, against the full decode of the whole
// blob: for every number of leading bytes of every case, either the same
// answer (the box, or no box) or "cannot tell"; with all the bytes it always
// tells.
TEST(GeoDatabaseBlob, PrefixExtentAgreesWithTheDecoder)
{
    // A not-a-number never equals itself, and one of the cases has one in its box, so two of them
    // count as equal here.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    int told = 0, shortTold = 0;
    for (const auto& [what, blob] : gdbtest::BlobCases()) {
        GeoDatabaseBlobGeometry g;
        const bool decodes = GeoDatabaseDecodeBlob(blob.data(), blob.size(), g);
        // Runs up to and including the full size, so the last round is the one that must give an
        // answer.
        for (size_t n = 0; n <= blob.size(); ++n) {
            SCOPED_TRACE(what + ", " + std::to_string(n) + " bytes of " + std::to_string(blob.size()));
            double x1 = -7, y1 = -7, x2 = -7, y2 = -7;
            // Takes both the bytes at hand and the blob's full size, so counts can be checked
            // against the full size before the rest is read. It answers 1 for a box, 0 for no box
            // and -1 for cannot tell.
            const int answer = GeoDatabaseBlobPrefixExtent(blob.data(), n, blob.size(), x1, y1, x2, y2);
            if (n == blob.size()) {
                EXPECT_NE(answer, -1);
                ++told;
            }
            if (answer == -1) continue;
            if (n < blob.size()) ++shortTold;
            // An early answer has to be final: a box may not be reported for a blob that the full
            // decode refuses because of something further on.
            ASSERT_EQ(answer, decodes ? 1 : 0);
            if (decodes) {
                EXPECT_TRUE(same(x1, g.xmin) && same(y1, g.ymin) && same(x2, g.xmax) && same(y2, g.ymax))
                    << x1 << " " << y1 << " " << x2 << " " << y2;
            }
        }
    }
    // Each case adds one to this count, and there are 127; the two limits keep the test from
    // passing with a nearly empty list or with a function that mostly answers -1.
    EXPECT_GT(told, 100);
    EXPECT_GT(shortTold, 1000);  // most answers come before the last byte
    double x = 0, y = 0;
    // With no bytes at hand, 100 bytes in all could still be a valid blob, so the answer stays
    // open. Three bytes in all cannot even hold the code, so the next call can say no without
    // reading.
    EXPECT_EQ(GeoDatabaseBlobPrefixExtent(nullptr, 50, 100, x, y, x, y), -1);
    EXPECT_EQ(GeoDatabaseBlobPrefixExtent(nullptr, 0, 3, x, y, x, y), 0);
}

// The record content shapelib writes for the same shape (closed rings).
Bytes ShapelibRecord(int type, const CUIntArray& parts, const CArray<double>& X, const CArray<double>& Y,
                     const CArray<double>& Z, const CArray<double>& M)
{
    // The process id and the type in the name keep runs side by side, and the codes within one
    // run, out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("gdbblob-" + std::to_string(::getpid()) + "-" + std::to_string(type));
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "shape").string();
    SHPHandle h = SHPCreate(base.c_str(), type);
    // An empty result cannot equal an encoded blob, so a failure here shows up as a mismatch in
    // the caller.
    if (!h) return {};
    // Shapelib takes start indexes where our encoder takes sizes, so 5 and 4 become 0 and 5.
    std::vector<int> starts;
    int start = 0;
    for (int i = 0; i < parts.GetSize(); ++i) {
        starts.push_back(start);
        start += static_cast<int>(parts[i]);
    }
    const int n = X.GetSize();
    std::vector<double> x(X.GetData(), X.GetData() + n), y(Y.GetData(), Y.GetData() + n);
    // Zeros stand in for a missing array, so that the pointers handed over always cover n values.
    std::vector<double> z(n, 0.0), m(n, 0.0);
    if (Z.GetSize()) z.assign(Z.GetData(), Z.GetData() + n);
    if (M.GetSize()) m.assign(M.GetData(), M.GetData() + n);
    SHPObject* o = SHPCreateObject(type, -1, parts.GetSize(), starts.empty() ? nullptr : starts.data(), nullptr, n,
                                   x.data(), y.data(), z.data(), M.GetSize() ? m.data() : nullptr);
    SHPWriteObject(h, -1, o);
    SHPDestroyObject(o);
    // Closing comes before reading, so that everything shapelib holds back is in the file.
    SHPClose(h);
    std::ifstream in(base + ".shp", std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    // The main file has a 100-byte header, and its one record an 8-byte header with number and
    // length. What follows from 108 on is the record content, which the blob should equal.
    if (file.size() < 108) return {};
    return Bytes(file.begin() + 108, file.end());
}

TEST(GeoDatabaseBlob, ShapefileCodesMatchShapelib)
{
    // Codes 9, 10, 19 and 20, with Z but no M, are left out because the shapefile format has no
    // such types.
    const int codes[] = {1, 11, 21, 8, 18, 28, 3, 13, 23, 5, 15, 25};
    for (int code : codes) {
        const bool point = code == 1 || code == 11 || code == 21;
        const bool multi = code == 8 || code == 18 || code == 28;
        CUIntArray parts;
        CArray<double> X, Y, Z, M;
        if (point) {
            X = Values({1.5});
            Y = Values({-2.25});
            Z = Values({3});
            M = Values({4});
        } else if (multi) {
            X = Values({1, 5, -3});
            Y = Values({2, 0, 7});
            Z = Values({9, 8, 7});
            M = Values({0.5, 1.5, -1});
        } else {
            // Both rings end on their first point, in Z and M too. The outer one runs clockwise
            // and the triangle inside it the other way, as shapefiles want for a hole.
            parts = Parts({5, 4});
            X = Values({0, 0, 10, 10, 0, 4, 6, 5, 4});
            Y = Values({0, 10, 10, 0, 0, 4, 4, 6, 4});
            Z = Values({1, 2, 3, 4, 1, 5, 6, 7, 5});
            M = Values({10, 20, 30, 40, 10, 50, 60, 70, 50});
        }
        const bool z = GeoDatabaseBlobCodeHasZ(code), m = GeoDatabaseBlobCodeHasM(code);
        Bytes ours;
        ASSERT_TRUE(GeoDatabaseEncodeBlob(static_cast<EnumShapeType>(code), parts, X, Y, z ? Z : CArray<double>(),
                                          m ? M : CArray<double>(), ours))
            << code;
        const Bytes theirs = ShapelibRecord(code, parts, X, Y, z ? Z : CArray<double>(), m ? M : CArray<double>());
        EXPECT_EQ(ours, theirs) << "code " << code;
    }
}

}  // namespace
