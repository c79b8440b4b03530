/*
 * Checks CStrip, a list of vertex indices with a primitive type, through its file forms, its
 * in-memory reader, its triangle and merge operations and its drawing. The helpers turn literals
 * into the index array a strip takes and turn a strip back into a std::vector, so that one
 * expectation compares the whole result. The file tests write to a temporary stream, rewind it and
 * read through the same handle. Failing reads are checked for what they leave in the strip as well
 * as for their result. The last test needs a GL context and looks at the pixels.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdio>
#include <vector>

#include "EglContext.h"
#include "Strip.h"
#include "TinTestSupport.h"

namespace {

CUIntArray ids(std::initializer_list<unsigned> v)
{
    CUIntArray a;
    for (unsigned x : v) a.Add(x);
    return a;
}

std::vector<unsigned> vec(const CStrip& s) { return std::vector<unsigned>(s.GetIndices().begin(), s.GetIndices().end()); }

// Keep this a local: a copy would close the same stream a second time. tmpfile removes its file on
// closing, so the destructor is the whole clean-up.
struct TempFile {
    std::FILE* fp = std::tmpfile();
    ~TempFile() { if (fp) std::fclose(fp); }
    // Also clears the end-of-file and error flags. C asks for such a repositioning between writing
    // and reading on one stream.
    void rewind() { std::rewind(fp); }
};

}  // namespace

TEST(Strip, BinaryTextAndRecordFormsRoundTrip)
{
    // Indices at and above 2^31 exercise the signed text form.
    const CStrip original(ids({0, 7, 3, 2147483648u, 4294967295u, 12}), PRIM_TRIANGLE_STRIP);
    {
        TempFile f;
        ASSERT_TRUE(original.WriteBinary(f.fp));
        // One 4-byte count and 4 bytes for each of the 6 indices make 28 bytes, which leaves no
        // room for the type.
        EXPECT_EQ(std::ftell(f.fp), 4 + 6 * 4);
        f.rewind();
        CStrip read;
        ASSERT_TRUE(read.ReadBinary(f.fp));
        EXPECT_EQ(vec(read), vec(original));
        EXPECT_EQ(read.GetType(), PRIM_NONE);  // the type is not stored
    }
    {
        TempFile f;
        ASSERT_TRUE(original.WriteAscii(f.fp));
        f.rewind();
        // The buffer is zeroed and one byte longer than the most that is read, so the text ends
        // with a null for the comparison.
        char text[200] = {};
        std::fread(text, 1, sizeof text - 1, f.fp);
        EXPECT_STREQ(text, "6\n0\n7\n3\n-2147483648\n-1\n12\n");
        f.rewind();
        CStrip read;
        ASSERT_TRUE(read.ReadAscii(f.fp));
        EXPECT_EQ(vec(read), vec(original));
        EXPECT_EQ(read.GetType(), PRIM_NONE);
    }
    {
        TempFile f;
        ASSERT_TRUE(original.WriteTinBinary(f.fp));
        // Type and count take 8 bytes before the indices, 32 in all, which is why this form gives
        // the type back.
        EXPECT_EQ(std::ftell(f.fp), 8 + 6 * 4);
        f.rewind();
        CStrip read;
        ASSERT_TRUE(read.ReadTinBinary(f.fp));
        EXPECT_EQ(vec(read), vec(original));
        EXPECT_EQ(read.GetType(), PRIM_TRIANGLE_STRIP);
    }
}

TEST(Strip, EmptyStripWritesAndOperations)
{
    CStrip empty;
    TempFile f;
    EXPECT_FALSE(empty.WriteBinary(f.fp));
    EXPECT_FALSE(empty.WriteAscii(f.fp));
    // Must come before the record form writes to the same stream: position 0 shows that the two
    // refused writers left not even a count behind.
    EXPECT_EQ(std::ftell(f.fp), 0);
    EXPECT_FALSE(empty.WriteTinBinary(f.fp));
    EXPECT_EQ(std::ftell(f.fp), 8);  // type and a zero count
    CTriangleArray tris;
    EXPECT_FALSE(empty.GetTriangles(tris));
    EXPECT_FALSE(empty.UnLoad());
    EXPECT_FALSE(empty.DrawOpenGl());
    CStrip s;
    // Both an empty array and a missing type are refused, and the count of 0 afterwards shows that
    // the indices 1, 2, 3 were not taken over.
    EXPECT_FALSE(s.Set(CUIntArray(), PRIM_TRIANGLE_STRIP));
    EXPECT_FALSE(s.Set(ids({1, 2, 3}), PRIM_NONE));
    EXPECT_EQ(s.GetNumIndex(), 0u);
    EXPECT_TRUE(s.Set(ids({1, 2, 3}), PRIM_TRIANGLE_STRIP));
    EXPECT_TRUE(s.UnLoad());
    EXPECT_EQ(s.GetType(), PRIM_NONE);
    EXPECT_EQ(s.GetNumIndex(), 0u);
}

TEST(Strip, TextFormReadRules)
{
    struct Case {
        const char* what;
        const char* text;
        BOOL ok;
        // What the strip holds afterwards, for refused texts too. In "3, 1, x, 3" the 1 stays, x
        // stops the reading and the last 3 is not reached. A line merely missing at the end counts
        // as 0, yet a count of 2000000000 over one line is refused with that one index kept.
        std::vector<unsigned> expected;
    } cases[] = {
        {"blanks around numbers", "  3 \n 5\n\t6 \n7\n", TRUE, {5, 6, 7}},
        {"missing line reads 0", "3\n1\n2\n", TRUE, {1, 2, 0}},
        {"bad index line", "3\n1\nx\n3\n", FALSE, {1}},
        {"no count", "", FALSE, {}},
        {"count not a number", "abc\n", FALSE, {}},
        {"negative count", "-2\n1\n2\n", FALSE, {}},
        {"count far beyond the file", "2000000000\n1\n", FALSE, {1}},
    };
    for (const Case& c : cases) {
        TempFile f;
        std::fputs(c.text, f.fp);
        f.rewind();
        CStrip s;
        EXPECT_EQ(s.ReadAscii(f.fp), c.ok) << c.what;
        EXPECT_EQ(vec(s), c.expected) << c.what;
    }
}

TEST(Strip, BinaryReadersRejectShortAndEmptyData)
{
    struct Case {
        const char* what;
        tintest::Bytes bytes;
        BOOL ok;
    } cases[] = {
        {"count 0", tintest::Bytes().u32(0), FALSE},
        {"no count", tintest::Bytes(), FALSE},
        {"short indices", tintest::Bytes().u32(3).u32(1).u32(2), FALSE},
        {"huge count, few bytes", tintest::Bytes().u32(0xFFFFFFF0u).u32(1), FALSE},
        {"complete", tintest::Bytes().u32(2).u32(1).u32(2), TRUE},
    };
    for (const Case& c : cases) {
        TempFile f;
        if (!c.bytes.b.empty()) std::fwrite(c.bytes.b.data(), 1, c.bytes.b.size(), f.fp);
        f.rewind();
        CStrip s;
        EXPECT_EQ(s.ReadBinary(f.fp), c.ok) << c.what;
        // Unlike the text reader, a refused binary read keeps nothing: 3 indices announced and 2
        // present leave 0.
        if (!c.ok) {
            EXPECT_EQ(s.GetNumIndex(), 0u) << c.what;
        }
    }
    // A record of 0 indices: FALSE with the type as read.
    TempFile f;
    tintest::Bytes rec;
    rec.u32(7).u32(0);
    std::fwrite(rec.b.data(), 1, rec.b.size(), f.fp);
    f.rewind();
    CStrip s;
    EXPECT_FALSE(s.ReadTinBinary(f.fp));
    EXPECT_EQ(static_cast<uint32_t>(s.GetType()), 7u);
    EXPECT_EQ(s.GetNumIndex(), 0u);
}

TEST(Strip, JoinedRecordsStopAtTheEndOfTheFile)
{
    // Two records, then the file ends: a claim of 2^31 - 1 records is FALSE
    // at once, with the records that were there joined.
    tintest::Bytes two;
    // Two records of type, count and indices: 1, 3, then 0 1 2; 1, 2, then 5 9. There is no
    // leading record count, because the file reader gets that number as its argument.
    two.u32(1).u32(3).u32(0).u32(1).u32(2).u32(1).u32(2).u32(5).u32(9);
    for (int n : {2, 3, 0x7FFFFFFF}) {
        TempFile f;
        std::fwrite(two.b.data(), 1, two.b.size(), f.fp);
        f.rewind();
        CStrip s;
        EXPECT_EQ(s.ReadTinBinary(f.fp, n), n == 2 ? TRUE : FALSE) << n;
        // The joint repeats the last index before it and the first after it: 0 1 2, then 2 5, then
        // 5 9. Triangles over the joint have two equal corners and cover no area.
        EXPECT_EQ(vec(s), (std::vector<unsigned>{0, 1, 2, 2, 5, 5, 9})) << n;
    }
}

TEST(Strip, InMemoryBlockWithZeroOneAndTwoRecords)
{
    // The in-memory block, unlike the file form, begins with its number of records.
    tintest::Bytes zero;
    zero.u32(0);
    tintest::Bytes one;
    one.u32(1).u32(1).u32(3).u32(1).u32(2).u32(3);
    tintest::Bytes two;
    two.u32(2).u32(1).u32(3).u32(1).u32(2).u32(3).u32(1).u32(3).u32(4).u32(5).u32(6);

    struct Case {
        const char* what;
        const tintest::Bytes* block;
        std::vector<unsigned> expected;
        PrimType type;
    } cases[] = {
        {"no record", &zero, {}, PRIM_NONE},
        {"one record keeps its type", &one, {1, 2, 3}, PRIM_TRIANGLE_STRIP},
        {"two records joined, no type", &two, {1, 2, 3, 3, 4, 4, 5, 6}, PRIM_NONE},
    };
    for (const Case& c : cases) {
        // Trailing bytes after the block are not read.
        std::vector<unsigned char> buffer = c.block->b;
        buffer.push_back(0xAB);
        CStrip s;
        const unsigned char* end = s.ReadTinBinary(static_cast<const unsigned char*>(buffer.data()), buffer.size());
        ASSERT_NE(end, nullptr) << c.what;
        // The reader returns the position just past the block, so a caller can go on from there.
        // For one record that is 6 words or 24 bytes.
        EXPECT_EQ(end, buffer.data() + c.block->b.size()) << c.what;
        EXPECT_EQ(vec(s), c.expected) << c.what;
        EXPECT_EQ(s.GetType(), c.type) << c.what;
        // The unsized form trusts the caller and reads the same.
        CStrip t;
        EXPECT_EQ(t.ReadTinBinary(buffer.data()), buffer.data() + c.block->b.size()) << c.what;
        EXPECT_EQ(vec(t), c.expected) << c.what;
    }

    // The same two records read from a file with n = 2: same indices, type 1.
    TempFile f;
    // The first 4 bytes are the record count, which the file form takes as an argument instead.
    std::fwrite(two.b.data() + 4, 1, two.b.size() - 4, f.fp);
    f.rewind();
    CStrip s;
    EXPECT_TRUE(s.ReadTinBinary(f.fp, 2));
    EXPECT_EQ(vec(s), (std::vector<unsigned>{1, 2, 3, 3, 4, 4, 5, 6}));
    EXPECT_EQ(s.GetType(), PRIM_TRIANGLE_STRIP);
    // Asking for a third record that is not there: FALSE, the two kept.
    f.rewind();
    EXPECT_FALSE(s.ReadTinBinary(f.fp, 3));
    // The strip already held 8 indices from the read before, so 8 and not 16 shows that a read
    // replaces them.
    EXPECT_EQ(s.GetNumIndex(), 8u);
    EXPECT_TRUE(s.ReadTinBinary(f.fp, 0));
    EXPECT_FALSE(s.ReadTinBinary(f.fp, -1));
}

TEST(Strip, InMemoryBlockOverrunsAreRefused)
{
    tintest::Bytes two;
    two.u32(2).u32(1).u32(3).u32(1).u32(2).u32(3).u32(1).u32(3).u32(4).u32(5).u32(6);
    // The block has 44 bytes. The cuts fall before and inside the record count, just after it,
    // inside the first record's count, inside its last index, and one byte before the end. Even at
    // 43, with the first record complete, no index is kept.
    for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(11), size_t(23), two.b.size() - 1}) {
        CStrip s;
        EXPECT_EQ(s.ReadTinBinary(static_cast<const unsigned char*>(two.b.data()), cut), nullptr) << cut;
        EXPECT_EQ(s.GetNumIndex(), 0u) << cut;
    }
    tintest::Bytes huge;
    // 0x40000000 indices of 4 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic, so a size
    // check in 32 bits would let this block pass.
    huge.u32(1).u32(1).u32(0x40000000u).u32(1);
    CStrip s;
    EXPECT_EQ(s.ReadTinBinary(static_cast<const unsigned char*>(huge.b.data()), huge.b.size()), nullptr);
}

TEST(Strip, GetTrianglesSkipsJointsAndKeepsStripOrder)
{
    struct Case {
        std::vector<unsigned> strip;
        std::vector<CTriangle> expected;
    } cases[] = {
        {{5, 5, 7, 8}, {CTriangle(5, 7, 8)}},
        {{1, 2}, {}},
        {{1, 2, 3, 4}, {CTriangle(1, 2, 3), CTriangle(2, 3, 4)}},
        {{0, 1, 2, 2, 3, 3, 4, 5, 6}, {CTriangle(0, 1, 2), CTriangle(3, 4, 5), CTriangle(4, 5, 6)}},
    };
    for (const Case& c : cases) {
        CUIntArray a;
        for (unsigned x : c.strip) a.Add(x);
        CStrip s(a, PRIM_TRIANGLE_STRIP);
        CTriangleArray out;
        EXPECT_EQ(s.GetTriangles(out), c.expected.empty() ? FALSE : TRUE);
        // In 0 1 2 2 3 3 4 5 6 the seven runs of three include four with a repeated index; 0 1 2,
        // 3 4 5 and 4 5 6 remain. Every second triangle keeps the strip's order too: (2, 3, 4),
        // not turned round.
        EXPECT_EQ(std::vector<CTriangle>(out.begin(), out.end()), c.expected);
    }
}

TEST(Strip, MergeCases)
{
    struct Case {
        const char* what;
        std::vector<unsigned> other;
        std::vector<unsigned> expected;
        // Merge may reverse its argument in place. For 5 4 3 the tails meet at 3, so it becomes 3
        // 4 5 and is appended without its 3.
        std::vector<unsigned> otherAfter;
    } cases[] = {
        {"tail meets head", {3, 4, 5}, {1, 2, 3, 4, 5}, {3, 4, 5}},
        {"tail meets tail", {5, 4, 3}, {1, 2, 3, 4, 5}, {3, 4, 5}},
        {"head meets head", {1, 0}, {0, 1, 2, 3}, {0, 1}},
        {"head meets tail", {9, 1}, {9, 1, 2, 3}, {9, 1}},
        {"no shared end", {7, 8}, {1, 2, 3, 3, 7, 7, 8}, {7, 8}},
    };
    for (const Case& c : cases) {
        CStrip s(ids({1, 2, 3}), PRIM_TRIANGLE_STRIP);
        CUIntArray other;
        for (unsigned x : c.other) other.Add(x);
        EXPECT_TRUE(s.Merge(other)) << c.what;
        EXPECT_EQ(vec(s), c.expected) << c.what;
        EXPECT_EQ(std::vector<unsigned>(other.begin(), other.end()), c.otherAfter) << c.what;
        EXPECT_EQ(s.GetType(), PRIM_TRIANGLE_STRIP) << c.what;
    }
    CStrip none(ids({1, 2, 3}), PRIM_NONE);
    CUIntArray other = ids({3, 4});
    // The ends meet at 3, but a strip without a type refuses, and both lists stay as they were.
    EXPECT_FALSE(none.Merge(other));
    EXPECT_EQ(vec(none), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(other.GetSize(), 2);
}

TEST(Strip, PrintWritesFifteenIndicesPerLine)
{
    CUIntArray a;
    for (unsigned i = 0; i < 31; ++i) a.Add(i);
    const auto path = tintest::TestFolder() / "strip.txt";
    ASSERT_TRUE(CStrip(a, PRIM_TRIANGLE_STRIP).Print(path.c_str()));
    const std::string text = tintest::ReadText(path);
    // 31 indices give two full lines of 15 and the 30 alone. A blank follows each number, and a
    // newline follows a full line.
    EXPECT_EQ(text, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 \n15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 \n30 ");
}

TEST(Strip, DrawsWithOneIndexedCall)
{
    vortana::test::EglContext gl(32, 32);
    ASSERT_TRUE(gl.IsValid()) << gl.Error();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel, so the edge at x = 16 runs between pixel centres and the lit half is
    // exact.
    glOrtho(0, 32, 0, 32, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(1, 1, 1);

    // The strip uses points 4..7 of the owner's array: the left half of the
    // surface; points 0..3 (the right half) must stay undrawn.
    const float vertices[8][3] = {{16, 0, 0}, {16, 32, 0}, {32, 0, 0}, {32, 32, 0},
                                  {0, 0, 0},  {0, 32, 0},  {16, 0, 0}, {16, 32, 0}};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertices);
    const CStrip strip(ids({4, 5, 6, 7}), PRIM_TRIANGLE_STRIP);
    ASSERT_TRUE(strip.DrawOpenGl());
    glDisableClientState(GL_VERTEX_ARRAY);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const std::vector<uint8_t> px = gl.ReadPixels();
    // Four bytes per pixel, red first, in rows of 32: red(3, 2) is byte (2 * 32 + 3) * 4 = 268.
    auto red = [&](int x, int y) { return px[(static_cast<size_t>(y) * 32 + static_cast<size_t>(x)) * 4]; };
    int lit = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            if (red(x, y) == 255) ++lit;
            EXPECT_EQ(red(x, y), x < 16 ? 255 : 0) << x << "," << y;
        }
    EXPECT_EQ(lit, 16 * 32);
}
