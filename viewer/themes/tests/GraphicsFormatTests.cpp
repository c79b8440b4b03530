// The graphic-object file format: every record written in both forms reads
// back the same; binary records have their exact sizes; the writer's Open
// rules for magic and flags.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "GraphicsFileWriter.h"
#include "GraphicsFormat.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the system's temporary directory. PathOf and Bytes work on
// files in it, and TearDown deletes it with whatever a test left behind.
class GraFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id plus test name keeps runs side by side, and tests within one run, from
        // meeting each other's files. That matters here because several tests depend on a path not
        // existing yet.
        m_folder = fs::temp_directory_path() / ("gra_format_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload reports a failed removal in ec instead of throwing, so cleanup
        // cannot turn a passing test into a failing one.
        fs::remove_all(m_folder, ec);
    }
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }
    // Reads in binary mode so that sizes and bytes compare exactly. A file that cannot be opened
    // gives an empty string, the same answer as an empty file.
    static std::string Bytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path m_folder;
};

// Reads every record with its reader and keeps the values.
struct Collected {
    // Ids in file order, but only of records whose reader succeeded. Comparing this list therefore
    // checks both the order and the success of the readers.
    std::vector<int> ids;
    std::vector<GraColor> colors;
    std::vector<GraTexture> textures;
    // Shared by FACE, LINES and POINTS, which have one reader; the position in the vector tells
    // them apart.
    std::vector<GraPointList> pointLists;
    // Line sizes and point sizes together, in file order.
    std::vector<int> integers;
    std::vector<GraLineStipple> stipples;
    std::vector<GraTriSet> triSets;
    std::vector<GraTriStrip> triStrips;
    std::vector<GraInsert> inserts;
    std::vector<GraCylinder> cylinders;
    // CUBOID and FACE4 both land here.
    std::vector<GraBox> boxes;
    std::vector<GraCorners8> corners8;
    std::vector<GraFace4Ex> face4exs;
    std::vector<GraTexturedFace4> texturedFaces;
    std::vector<GraSphere> spheres;
    std::vector<GraFalseSolid> falseSolids;
};

// Picks the reader that fits the record id and stores its result in the matching vector. The
// element is appended before the reader runs, so after a failed read the vector still grows while
// ids does not.
class Collector : public IGraRecordHandler {
public:
    Collected c;
    int OnRecord(int id, std::FILE* fp, int binary, const char* line) override
    {
        bool ok = true;
        switch (id) {
        case GRA_COLOR: ok = GraReadColor(fp, binary, &c.colors.emplace_back(), line); break;
        case GRA_TEXTURE: ok = GraReadTexture(fp, binary, &c.textures.emplace_back(), line); break;
        case GRA_FACE:
        case GRA_LINES:
        case GRA_POINTS: ok = GraReadPointList(fp, binary, &c.pointLists.emplace_back(), line); break;
        case GRA_LINESIZE:
        case GRA_POINTSIZE: ok = GraReadInteger(fp, binary, &c.integers.emplace_back(), line); break;
        case GRA_LINESTIPPLE: ok = GraReadLineStipple(fp, binary, &c.stipples.emplace_back(), line); break;
        case GRA_TRISET: ok = GraReadTriSet(fp, binary, &c.triSets.emplace_back(), line); break;
        case GRA_TRISTRIP: ok = GraReadTriStrip(fp, binary, &c.triStrips.emplace_back(), line); break;
        case GRA_INSERT: ok = GraReadInsert(fp, binary, &c.inserts.emplace_back(), line); break;
        case GRA_CYLINDER: ok = GraReadCylinder(fp, binary, &c.cylinders.emplace_back(), line); break;
        case GRA_CUBOID:
        case GRA_FACE4: ok = GraReadBox(fp, binary, &c.boxes.emplace_back(), line); break;
        case GRA_CUBOIDEX:
        case GRA_CUBOIDEXS: ok = GraReadCorners8(fp, binary, &c.corners8.emplace_back(), line); break;
        case GRA_FACE4EX: ok = GraReadFace4Ex(fp, binary, &c.face4exs.emplace_back(), line); break;
        case GRA_TEXTUREDFACE4: ok = GraReadTexturedFace4(fp, binary, &c.texturedFaces.emplace_back(), line); break;
        case GRA_SPHERE: ok = GraReadSphere(fp, binary, &c.spheres.emplace_back(), line); break;
        case GRA_FALSESOLID: ok = GraReadFalseSolid(fp, binary, &c.falseSolids.emplace_back(), line); break;
        // Records without a case here, such as the flags that Open writes, count as read: they
        // appear in ids and store no values.
        default: break;
        }
        if (ok) c.ids.push_back(id);
        // Answers 1 even after a failed read; the missing id is what reveals the failure.
        return 1;
    }
};

// Doubles that text must carry exactly ("%.20G").
constexpr double kX = 1234567.123456789, kY = -0.1, kZ = 1e-300;

// Keeps the indexes in the order given, since in a triangle strip the order decides which
// triangles are drawn.
CStrip MakeStrip(std::initializer_list<unsigned> indexes)
{
    CUIntArray a;
    for (unsigned i : indexes) a.Add(i);
    return CStrip(a, PRIM_TRIANGLE_STRIP);
}

// Writes the records in the order that the round-trip test lists as expected, so the two must
// change together. An ASSERT that fails here leaves only this function; the caller carries on to
// Close and to its own checks.
void WriteEveryRecord(CGraphicsFileWriter& w, bool binary)
{
    const CPoint3D p(kX, kY, kZ), q(1, 2, 3), r(4, 5, 6), s(7, 8, 9);
    CPoint3DArray three;
    three.Add(p);
    three.Add(q);
    three.Add(r);
    // Twelve different numbers in four groups of three: origin 1 to 3, position 4 to 6, angles 7
    // to 9, scale 10 to 12. A shifted or swapped group shows up when the values are read back.
    ASSERT_TRUE(w.WriteInsertEx(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));
    ASSERT_TRUE(w.WriteColor(10, 20, 30, 200));
    ASSERT_TRUE(w.WriteTexture("tex/a b.png", 2.5f, 1.0f, 1, 2, 3, 4));
    ASSERT_TRUE(w.WriteTexture("b.png", 1.0f, 3.0f, -1, -1, -1, 0));
    ASSERT_TRUE(w.WriteFace(three, 7));
    ASSERT_TRUE(w.WriteLines(three, -1));
    ASSERT_TRUE(w.WritePoints(three, 0));
    ASSERT_TRUE(w.WriteLineSize(3));
    ASSERT_TRUE(w.WritePointSize(5));
    ASSERT_TRUE(w.WriteLineStipple(2, int16_t(0x00FF)));
    CTriangleArray tris;
    tris.Add(CTriangle(0, 1, 2));
    ASSERT_TRUE(w.WriteTriSet(three, tris, 11));
    CArray<CStrip> strips;
    // The two strips differ in length, 3 and 4 indexes, so a reader that used one length for both
    // would fail.
    strips.Add(MakeStrip({0, 1, 2}));
    strips.Add(MakeStrip({2, 1, 0, 1}));
    ASSERT_TRUE(w.WriteTriStrip(three, strips, 12));
    ASSERT_TRUE(w.WriteCylinder(p, q, 1.5, 2.5, 0, 360, 8, 9.75, 13));
    ASSERT_TRUE(w.WriteCuboid(p, 2, 2, -3, 14));
    ASSERT_TRUE(w.WriteFace4(q, 4, 2, 0, -1));
    // The list is a mirror image: corner 7 is p again, which checks the last corner with the
    // hard-to-print values, while WriteFace4Ex takes the first four and ends at s.
    const CPoint3D eight[8] = {p, q, r, s, s, r, q, p};
    ASSERT_TRUE(w.WriteCuboidEx(eight, 15));
    ASSERT_TRUE(w.WriteCuboidExS(eight, 16));
    ASSERT_TRUE(w.WriteFace4Ex(eight, 17));
    const float st[4] = {0, 0.25f, 0.5f, 1}, tt[4] = {1, 0.75f, 0.5f, 0};
    // Textured faces exist only in the binary form, so the text writer must answer FALSE and leave
    // nothing behind. The s and t values differ at index 1 (0.25 against 0.75), which exposes a
    // swap.
    EXPECT_EQ(w.WriteTexturedFace4(eight, st, tt, 18), binary ? TRUE : FALSE);
    ASSERT_TRUE(w.WriteSphere(r, 3.5, -8, 19));
    ASSERT_TRUE(w.WriteFalseSolid(s, 6, 0.5, 0.25, 20));
}

}  // namespace

TEST_F(GraFiles, KeywordTableLooksUpBothWays)
{
    // Lookup ignores case and compares the whole word: CUBOID and CUBOIDEX are both beginnings of
    // this keyword and must not match first.
    EXPECT_EQ(GraKeywordToId("cuboidexs"), GRA_CUBOIDEXS);
    EXPECT_EQ(GraKeywordToId("Limit_Height_To_Fly"), GRA_LIMIT_HEIGHT_TO_FLY);
    EXPECT_EQ(GraKeywordToId("#"), 0);
    EXPECT_EQ(GraKeywordToId(""), 0);
    EXPECT_STREQ(GraIdToKeyword(GRA_LINESTIPPLE), "LINESTIPPLE");
    // No keyword for this id, in keeping with the text writer's refusal to write such a record.
    EXPECT_EQ(GraIdToKeyword(GRA_TEXTUREDFACE4), nullptr);
    EXPECT_EQ(GraIdToKeyword(0), nullptr);
    // Entry 23 is the empty one, with id 0. A keyword added ahead of it moves it, and this index
    // has to follow.
    EXPECT_EQ(kGraKeywords[23].id, 0);
    EXPECT_STREQ(kGraKeywords[23].keyword, "");
}

TEST_F(GraFiles, EveryRecordReadsBackInBothForms)
{
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const std::string path = PathOf(binary ? "all.bin.gra" : "all.txt.gra");
        {
            CGraphicsFileWriter w;
            // After the path and the form come extra frustum, append, draw order and height limit.
            // Append is off and the three flags are on, so three flag records stand ahead of
            // everything WriteEveryRecord adds.
            ASSERT_TRUE(w.Open(path.c_str(), binary, TRUE, FALSE, TRUE, TRUE));
            WriteEveryRecord(w, binary);
            ASSERT_TRUE(w.Close());
        }
        Collector h;
        // Starts at a value that is neither form, so a reader that left it unset would fail the
        // check below.
        int form = -1;
        ASSERT_TRUE(GraReadFile(path.c_str(), h, &form));
        EXPECT_EQ(form, binary ? 1 : 0);
        const Collected& c = h.c;
        // The first three come from Open, the rest from WriteEveryRecord.
        std::vector<int> expected = {GRA_EXTRAFRUSTUM, GRA_DRAWORDER, GRA_LIMIT_HEIGHT_TO_FLY, GRA_INSERT, GRA_COLOR,
                                     GRA_TEXTURE, GRA_TEXTURE, GRA_FACE, GRA_LINES, GRA_POINTS, GRA_LINESIZE,
                                     GRA_POINTSIZE, GRA_LINESTIPPLE, GRA_TRISET, GRA_TRISTRIP, GRA_CYLINDER,
                                     GRA_CUBOID, GRA_FACE4, GRA_CUBOIDEX, GRA_CUBOIDEXS, GRA_FACE4EX};
        if (binary) expected.push_back(GRA_TEXTUREDFACE4);
        expected.push_back(GRA_SPHERE);
        expected.push_back(GRA_FALSESOLID);
        // In binary this also shows that each reader consumed exactly its own record: a few bytes
        // too many or too few would make the next id wrong.
        EXPECT_EQ(c.ids, expected);

        ASSERT_EQ(c.inserts.size(), 1u);
        const GraInsert& in = c.inserts[0];
        EXPECT_EQ(in.mode, 0);
        EXPECT_EQ(in.origin[2], 3);
        EXPECT_EQ(in.position[0], 4);
        EXPECT_EQ(in.angles[2], 9);
        EXPECT_EQ(in.scale[2], 12);

        ASSERT_EQ(c.colors.size(), 1u);
        EXPECT_EQ(c.colors[0].r, 10);
        EXPECT_EQ(c.colors[0].a, 200);

        ASSERT_EQ(c.textures.size(), 2u);
        // A path with a space reads back whole in both forms.
        EXPECT_EQ(c.textures[0].path, "tex/a b.png");
        EXPECT_FLOAT_EQ(c.textures[0].repetitionsX, 2.5f);
        EXPECT_EQ(c.textures[1].path, "b.png");
        EXPECT_FLOAT_EQ(c.textures[1].repetitionsY, 3.0f);
        EXPECT_EQ(c.textures[1].transparentR, -1);
        EXPECT_EQ(c.textures[1].tolerance, 0);
        EXPECT_EQ(c.textures[0].transparentG, 2);
        EXPECT_EQ(c.textures[0].tolerance, 4);

        ASSERT_EQ(c.pointLists.size(), 3u);
        EXPECT_EQ(c.pointLists[0].key, 7);
        EXPECT_EQ(c.pointLists[1].key, -1);
        EXPECT_EQ(c.pointLists[2].key, 0);
        ASSERT_EQ(c.pointLists[0].points.size(), 3u);
        // Seventeen significant digits are enough to restore a double exactly, and the text form
        // prints up to twenty, so plain equality is right here.
        EXPECT_EQ(c.pointLists[0].points[0], CPoint3D(kX, kY, kZ));  // exact, also in text

        EXPECT_EQ(c.integers, (std::vector<int>{3, 5}));
        ASSERT_EQ(c.stipples.size(), 1u);
        EXPECT_EQ(c.stipples[0].factor, 2);
        EXPECT_EQ(c.stipples[0].pattern, 0x00FF);

        ASSERT_EQ(c.triSets.size(), 1u);
        EXPECT_EQ(c.triSets[0].key, 11);
        ASSERT_EQ(c.triSets[0].triangles.size(), 1u);
        EXPECT_EQ(c.triSets[0].triangles[0], CTriangle(0, 1, 2));

        ASSERT_EQ(c.triStrips.size(), 1u);
        EXPECT_EQ(c.triStrips[0].key, 12);
        ASSERT_EQ(c.triStrips[0].strips.size(), 2u);
        EXPECT_EQ(c.triStrips[0].strips[1].GetIndices().vec(), (std::vector<unsigned>{2, 1, 0, 1}));

        ASSERT_EQ(c.cylinders.size(), 1u);
        EXPECT_EQ(c.cylinders[0].key, 13);
        EXPECT_EQ(c.cylinders[0].p1, CPoint3D(kX, kY, kZ));
        EXPECT_EQ(c.cylinders[0].d, 360);
        EXPECT_EQ(c.cylinders[0].n, 8);
        EXPECT_EQ(c.cylinders[0].e, 9.75);

        ASSERT_EQ(c.boxes.size(), 2u);
        EXPECT_EQ(c.boxes[0].key, 14);
        EXPECT_EQ(c.boxes[0].dz, -3);
        EXPECT_EQ(c.boxes[1].key, -1);
        EXPECT_EQ(c.boxes[1].dx, 4);

        ASSERT_EQ(c.corners8.size(), 2u);
        EXPECT_EQ(c.corners8[1].key, 16);
        // The second entry is the CUBOIDEXS record; the first is CUBOIDEX.
        EXPECT_EQ(c.corners8[1].corners[7], CPoint3D(kX, kY, kZ));
        ASSERT_EQ(c.face4exs.size(), 1u);
        EXPECT_EQ(c.face4exs[0].corners[3], CPoint3D(7, 8, 9));
        if (binary) {
            ASSERT_EQ(c.texturedFaces.size(), 1u);
            EXPECT_EQ(c.texturedFaces[0].key, 18);
            EXPECT_FLOAT_EQ(c.texturedFaces[0].s[1], 0.25f);
            EXPECT_FLOAT_EQ(c.texturedFaces[0].t[1], 0.75f);
        }
        ASSERT_EQ(c.spheres.size(), 1u);
        EXPECT_EQ(c.spheres[0].n, -8);
        EXPECT_EQ(c.spheres[0].radius, 3.5);
        ASSERT_EQ(c.falseSolids.size(), 1u);
        EXPECT_EQ(c.falseSolids[0].key, 20);
        EXPECT_EQ(c.falseSolids[0].n, 6);
        EXPECT_EQ(c.falseSolids[0].w, 0.25);
    }
}

TEST_F(GraFiles, BinaryRecordsHaveTheirExactSizes)
{
    struct Case {
        const char* name;
        std::function<void(CGraphicsFileWriter&)> write;
        size_t bytes;  // after the magic
    };
    const CPoint3D p(1, 2, 3);
    // Eight points serve the eight-corner record; the four-corner writers use the first four.
    const CPoint3D four[8] = {p, p, p, p, p, p, p, p};
    // The sums follow the fields: 4 bytes for each id, key or count, 24 for a point of three
    // doubles. A cylinder has two points (48), four doubles (32), an int (4) and a double (8), 100
    // with id and key. A stipple ends in a 2-byte pattern, 10 in all, so records are not padded.
    // The texture name takes its 6 characters after a 4-byte length, with no terminator.
    const Case cases[] = {
        {"cuboid", [&](CGraphicsFileWriter& w) { w.WriteCuboid(p, 1, 2, 3, 5); }, 4 + 4 + 24 + 24},
        {"face4", [&](CGraphicsFileWriter& w) { w.WriteFace4(p, 1, 2, 0, 5); }, 56},
        {"color", [&](CGraphicsFileWriter& w) { w.WriteColor(1, 2, 3, 4); }, 8},
        {"cuboidex", [&](CGraphicsFileWriter& w) { w.WriteCuboidEx(four, 1); }, 4 + 4 + 8 * 24},
        {"face4ex", [&](CGraphicsFileWriter& w) { w.WriteFace4Ex(four, 1); }, 4 + 4 + 4 * 24},
        {"textured face", [&](CGraphicsFileWriter& w) {
             const float st[4] = {0, 0, 0, 0};
             // Each corner takes 32 bytes: a 24-byte point and two floats for s and t. With id and
             // key that makes 136.
             w.WriteTexturedFace4(four, st, st, 1);
         }, 4 + 4 + 4 * 32},
        {"cylinder", [&](CGraphicsFileWriter& w) { w.WriteCylinder(p, p, 1, 1, 0, 90, 4, 0, 1); }, 4 + 4 + 48 + 32 + 4 + 8},
        {"sphere", [&](CGraphicsFileWriter& w) { w.WriteSphere(p, 1, 8, 1); }, 4 + 4 + 24 + 8 + 4},
        {"falsesolid", [&](CGraphicsFileWriter& w) { w.WriteFalseSolid(p, 3, 1, 2, 1); }, 4 + 4 + 24 + 4 + 16},
        {"insert", [&](CGraphicsFileWriter& w) { w.WriteInsert(1, 2, 3); }, 4 + 4 + 4 + 96},
        {"linesize", [&](CGraphicsFileWriter& w) { w.WriteLineSize(2); }, 8},
        {"stipple", [&](CGraphicsFileWriter& w) { w.WriteLineStipple(1, 7); }, 4 + 4 + 2},
        {"texture", [&](CGraphicsFileWriter& w) { w.WriteTexture("ab.png", 1, 1, -1, -1, -1, 0); }, 4 + 4 + 6 + 8 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf(std::string(c.name) + ".gra");
        CGraphicsFileWriter w;
        ASSERT_TRUE(w.Open(path.c_str(), TRUE, FALSE, FALSE, FALSE, FALSE));
        // The writer's answer is dropped here; a failed write shows in the size instead.
        c.write(w);
        // Closing comes before measuring, because output still held in a buffer would make the
        // file look short.
        w.Close();
        // The 8 is the length of the magic; all flags are off, so nothing else precedes the
        // record.
        EXPECT_EQ(Bytes(path).size(), 8 + c.bytes);
    }
    // The cuboid byte by byte: id, key, centre, sizes.
    const std::string bytes = Bytes(PathOf("cuboid.gra"));
    int32_t id, key;
    double v[6];
    std::memcpy(&id, bytes.data() + 8, 4);
    std::memcpy(&key, bytes.data() + 12, 4);
    // Copied rather than cast, so alignment does not matter. After the magic, the id is at 8, the
    // key at 12 and six doubles at 16, ending at 64. v[0] to v[2] are the centre and v[3] to v[5]
    // the sizes, so both v[2] and v[5] are 3.
    std::memcpy(v, bytes.data() + 16, 48);
    EXPECT_EQ(bytes.substr(0, 8), "Qz Gra 1");
    EXPECT_EQ(id, GRA_CUBOID);
    EXPECT_EQ(key, 5);
    EXPECT_EQ(v[2], 3.0);
    EXPECT_EQ(v[5], 3.0);
}

TEST_F(GraFiles, OpenWritesMagicAndFlagsOnlyOnNewFiles)
{
    // The fixture creates only the test's folder, so Open has to create sub/dir itself.
    const std::string bin = PathOf("sub/dir/new.gra");
    // One writer serves the whole test, which also checks that it can be opened again after Close
    // and after a refused Open.
    CGraphicsFileWriter w;
    // A missing binary file opened for appending is new: magic and flags.
    ASSERT_TRUE(w.Open(bin.c_str(), TRUE, TRUE, TRUE, TRUE, FALSE));
    w.Close();
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would end after the first byte. The two flag ids, 0x12 and 0x15, are 4-byte integers with
    // the low byte first.
    std::string expected = std::string("Qz Gra 1") + std::string("\x12\0\0\0\x15\0\0\0", 8);
    EXPECT_EQ(Bytes(bin), expected);
    // Appending to it adds neither.
    ASSERT_TRUE(w.Open(bin.c_str(), TRUE, TRUE, TRUE, TRUE, TRUE));
    ASSERT_TRUE(w.WriteLineSize(2));
    w.Close();
    // The line-size record alone, id 5 and value 2; the flags passed to this second Open left no
    // trace.
    EXPECT_EQ(Bytes(bin), expected + std::string("\x05\0\0\0\x02\0\0\0", 8));
    // Without append an existing file is left alone.
    EXPECT_FALSE(w.Open(bin.c_str(), TRUE, FALSE, FALSE, FALSE, FALSE));
    EXPECT_FALSE(w.IsOpen());
    // 16 bytes of magic and flags plus the 8 appended: the refused Open neither emptied nor
    // extended the file.
    EXPECT_EQ(Bytes(bin).size(), expected.size() + 8);

    // Text: flags on a new file without append, never when appending.
    const std::string txt = PathOf("t.gra");
    ASSERT_TRUE(w.Open(txt.c_str(), FALSE, TRUE, FALSE, FALSE, TRUE));
    w.Close();
    EXPECT_EQ(Bytes(txt), "EXTRAFRUSTUM\nLIMIT_HEIGHT_TO_FLY\n");
    const std::string txt2 = PathOf("t2.gra");
    // Append is on and the file is missing, with all flags requested. Text writes no flags in this
    // case, whereas binary, as shown above, treats such a file as new.
    ASSERT_TRUE(w.Open(txt2.c_str(), FALSE, TRUE, TRUE, TRUE, TRUE));
    w.Close();
    EXPECT_EQ(Bytes(txt2), "");
    EXPECT_FALSE(w.Close());  // nothing open
}

TEST_F(GraFiles, WriterAnswersFalseWhereNothingCanBeWritten)
{
    CGraphicsFileWriter w;
    EXPECT_FALSE(w.WriteColor(1, 2, 3, 4));  // no file
    const std::string txt = PathOf("t.gra");
    ASSERT_TRUE(w.Open(txt.c_str(), FALSE, FALSE, FALSE, FALSE, FALSE));
    const CPoint3D four[4];
    const float st[4] = {0, 0, 0, 0};
    EXPECT_FALSE(w.WriteTexturedFace4(four, st, st, 1));
    EXPECT_TRUE(w.WriteTexture("", 1, 1, -1, -1, -1, 0));
    w.Close();
    EXPECT_EQ(Bytes(txt), "TEXTURE\n");

    const std::string bin = PathOf("b.gra");
    ASSERT_TRUE(w.Open(bin.c_str(), TRUE, FALSE, FALSE, FALSE, FALSE));
    // The two forms differ here. Text answers TRUE and writes the bare keyword; binary answers
    // FALSE, yet its id 7 and a zero length are in the file, so FALSE does not mean that no bytes
    // were written.
    EXPECT_FALSE(w.WriteTexture("", 1, 1, -1, -1, -1, 0));
    w.Close();
    EXPECT_EQ(Bytes(bin), std::string("Qz Gra 1") + std::string("\x07\0\0\0\0\0\0\0", 8));
}

// An append that cannot be written whole (the file size limit reached part
// way) is undone at Close: the file holds exactly what it held before, and
// reads as before; a new file that fails is removed. Run in a child process
// with the size limit set there only.
TEST_F(GraFiles, AFailedAppendLeavesTheFileAsItWas)
{
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const std::string path = PathOf(binary ? "kept.bin.gra" : "kept.txt.gra");
        const std::string fresh = PathOf(binary ? "new.bin.gra" : "new.txt.gra");
        {
            CGraphicsFileWriter w;
            ASSERT_TRUE(w.Open(path.c_str(), binary, FALSE, FALSE, FALSE, FALSE));
            ASSERT_TRUE(w.WriteColor(1, 2, 3, 4));
            ASSERT_TRUE(w.Close());
        }
        // Taken before the fork, since the child derives its limit from the size and the parent
        // later compares the bytes.
        const std::string before = Bytes(path);
        // A lowered hard limit cannot be raised again by an ordinary process, so setting it in the
        // test process itself would affect the tests that follow.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal kills the process when a write passes the limit. Ignored, it
            // lets the write fail with an error, which is the path under test.
            std::signal(SIGXFSZ, SIG_IGN);
            // Leaves room for some records, so the failure comes part way. Even in text, the three
            // points of a face take 18 bytes, so 20000 faces need at least 360000 bytes against
            // the 20000 allowed.
            const rlim_t limit = before.size() + 20000;
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
            CPoint3DArray face;
            for (int k = 0; k < 3; ++k) face.Add(CPoint3D(k, k * 2.0, 1));
            int closedFalse = 0;
            for (const std::string& target : {path, fresh}) {
                CGraphicsFileWriter w;
                // Append is on for both targets, so the new file also goes through the append
                // path. The child leaves through _exit, which skips the exit handlers and buffered
                // output inherited from the test process as well as TearDown, which would delete
                // the folder under the parent. Code 10 means Open failed, 11 that a Close did not
                // answer FALSE.
                if (!w.Open(target.c_str(), binary, FALSE, TRUE, FALSE, FALSE)) ::_exit(10);
                // Single answers are ignored: with buffering a failure may surface late, and Close
                // has to report it in any case.
                for (int i = 0; i < 20000; ++i) w.WriteFace(face, i);
                closedFalse += !w.Close();
            }
            ::_exit(closedFalse == 2 ? 0 : 11);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal has no exit code, so this has to hold before the code is
        // read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "Close answers FALSE for both";
        EXPECT_EQ(Bytes(path), before);
        // Undoing a file that did not exist before means removing it, not leaving an empty one.
        EXPECT_FALSE(fs::exists(fresh));
        Collector h;
        ASSERT_TRUE(GraReadFile(path.c_str(), h, nullptr));
        EXPECT_EQ(h.c.ids, std::vector<int>{GRA_COLOR});
    }
}

// TEXTURE values beyond what its fields hold are held at the fields' bounds
// (a conversion of such a value as it is would be undefined).
TEST_F(GraFiles, TextureValuesBeyondTheirFieldsAreHeldAtTheBounds)
{
    const std::string path = PathOf("huge.gra");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read. The space in the path means the reader must tell the path from the six
    // numbers after it.
    std::ofstream(path) << "TEXTURE C:\\tex\\a b.png 1e300 -1e300 99999999999 -99999999999 7 123456789012\n";
    Collector h;
    ASSERT_TRUE(GraReadFile(path.c_str(), h, nullptr));
    ASSERT_EQ(h.c.textures.size(), 1u);
    const GraTexture& t = h.c.textures[0];
    // 1e300 is far above the largest float, about 3.4e38, and 99999999999 above the largest int,
    // 2147483647. The 7 is in range and must come through unchanged, so only values out of range
    // are altered.
    EXPECT_EQ(t.repetitionsX, std::numeric_limits<float>::max());
    EXPECT_EQ(t.repetitionsY, -std::numeric_limits<float>::max());
    EXPECT_EQ(t.transparentR, std::numeric_limits<int>::max());
    EXPECT_EQ(t.transparentG, std::numeric_limits<int>::min());
    EXPECT_EQ(t.transparentB, 7);
    EXPECT_EQ(t.tolerance, std::numeric_limits<int>::max());
}

TEST_F(GraFiles, TextKeysAndColoursFollowThePrintRules)
{
    const std::string txt = PathOf("k.gra");
    CGraphicsFileWriter w;
    ASSERT_TRUE(w.Open(txt.c_str(), FALSE, FALSE, FALSE, FALSE, FALSE));
    CPoint3DArray one;
    one.Add(CPoint3D(0.5, 1, 2));
    w.WriteFace(one, -1);
    // Negative keys are left out of the text: neither the -1 of the face nor this -5 is printed.
    // The -1 at the end of the cuboid's line is its last size, and the 1 after FACE is the number
    // of points.
    w.WriteCuboid(CPoint3D(1, 2, 3), 1, 1, -1, -5);
    // Only the low byte of a colour part is written: 263 becomes 7 and -1 becomes 255.
    w.WriteColor(256 + 7, -1, 0, 255);
    w.WriteTexture("x.png", 2, 1, 1, 2, 3, 9);
    w.Close();
    // Coordinates are printed without trailing zeros, while texture repetitions have six decimals.
    // The coordinates chosen are exact in binary, so 0.5 stays short; a value such as 0.1 would
    // show its twenty digits.
    EXPECT_EQ(Bytes(txt), "FACE 1\n0.5 1 2\nCUBOID\n1 2 3 1 1 -1\nCOLOR 7 255 0 255\n"
                          "TEXTURE x.png 2.000000 1.000000 1 2 3 9\n");
}
