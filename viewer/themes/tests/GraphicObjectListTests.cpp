// Object lists read from files (the edge cases of both forms) and the
// geometry the object kinds build from their records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/ViewerTestSupport.h"
#include "ColorGl.h"
#include "CuboidGl.h"
#include "CylinderGl.h"
#include "Face4Gl.h"
#include "FaceConvexGl.h"
#include "FalseSolidGl.h"
#include "GraphicObjectList.h"
#include "GraphicsFileWriter.h"
#include "LinesGl.h"
#include "ObjectPlacement.h"
#include "SphereGl.h"
#include "TextureGl.h"
#include "TriSetGl.h"

namespace {

namespace fs = std::filesystem;

// Scene unit 1, centre 0: stored vertices equal world coordinates.
CSceneExtents UnitScene()
{
    // Scene coordinates are (world - centre) / largest size. Here the span is 0.5 - (-0.5) = 1 and
    // the centre 0, so a point such as x = 300 is stored as 300, though it lies far outside this
    // box.
    CSceneExtents ext;
    ext.SetExtents(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5);
    ext.Calculate();
    return ext;
}

// Gives each test its own temporary folder and the unit scene. A test writes its input with Write,
// building binary records from Bin and Doubles, and then passes the returned path to Load.
class ListFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name together keep tests that run at the same time in
        // separate processes out of each other's folders.
        m_folder = fs::temp_directory_path() / ("gra_list_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
        m_ext = UnitScene();
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    // Writes the bytes to a file below the test folder and returns its full path. Missing parent
    // folders are made first, which is what lets a name such as "Texture/wall.png" work.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (m_folder / name).string();
        fs::create_directories(fs::path(path).parent_path());
        // Binary mode keeps "\r\n" and record bytes as given. The unnamed stream closes at the end
        // of the statement, so the file is complete before a test loads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Packs integers as 4 bytes each in the machine's own byte order, without gaps:
    // Bin({GRA_CUBOID, 3}) is 8 bytes, the record kind followed by its key.
    static std::string Bin(std::initializer_list<int32_t> ints)
    {
        std::string s;
        for (int32_t v : ints) s.append(reinterpret_cast<const char*>(&v), 4);
        return s;
    }
    // The same for doubles, 8 bytes each, so that records can be joined with + from both helpers.
    static std::string Doubles(std::initializer_list<double> values)
    {
        std::string s;
        for (double v : values) s.append(reinterpret_cast<const char*>(&v), 8);
        return s;
    }
    fs::path m_folder;
    CSceneExtents m_ext;
};

}  // namespace

TEST_F(ListFiles, EdgeCasesOfBothForms)
{
    // A small image for the TEXTURE cases, in the "Texture" folder only.
    Write("Texture/wall.png", "not decoded before Prepare");
    // One file content with its expected outcome. The check runs only after a successful load, so
    // a case with loads = false may leave it null.
    struct Case {
        const char* name;
        std::string content;
        bool loads;
        std::function<void(CGraphicObjectList&)> check;
    };
    const std::string pointLines = "0 0 0\n1 0 0\n0 1 0\n";
    // Colour bytes are appended as C strings, which end at the first zero byte; the values used in
    // them must therefore not be zero. Counts in the checks include the default colour, which sits
    // at index 0 once the list holds any object.
    const Case cases[] = {
        {"magic in other case is binary", std::string("qZ gRA 1") + Bin({GRA_COLOR}) + "\x01\x02\x03\x04", true,
         [](CGraphicObjectList& l) {
             EXPECT_EQ(l.m_binary, 1);
             ASSERT_EQ(l.GetCount(), 2);
             uint8_t r, g, b, a;
             static_cast<CColorGl*>(l.GetAt(1))->GetColor(&r, &g, &b, &a, nullptr);
             // The four bytes 1, 2, 3, 4 must add up to 10. The sum shows that all were read, but
             // not in which order.
             EXPECT_EQ(int(r) + g + b + a, 1 + 2 + 3 + 4);
         }},
        {"COLOR only", "COLOR 255 0 0 255\r\n", true,
         [](CGraphicObjectList& l) {
             EXPECT_EQ(l.m_binary, 0);
             ASSERT_EQ(l.GetCount(), 2);
             EXPECT_TRUE(l.GetAt(0)->IsColor());
             uint8_t r, g, b, a;
             static_cast<CColorGl*>(l.GetAt(1))->GetColor(&r, &g, &b, &a, nullptr);
             EXPECT_EQ(r, 255);
             EXPECT_EQ(g, 0);
         }},
        {"keys: counter, explicit, counter",
         "face 3\n0 0 0\n\n1 0 0\n0 1 0\nFACE 4 7\n0 0 0\n1 0 0\n1 1 0\n0 1 0\nFACE 3\n" + pointLines, true,
         [](CGraphicObjectList& l) {
             // The default colour and three faces. The first face also shows that a lower case
             // keyword and a blank line between points are accepted.
             ASSERT_EQ(l.GetCount(), 4);
             EXPECT_EQ(l.GetAt(1)->GetKey(), 0);
             EXPECT_EQ(static_cast<CFaceConvexGl*>(l.GetAt(1))->m_geo.m_plain.GetSize(), 3);
             // An explicit key does not advance the counter: the keys run 0, 7, 1, not 0, 7, 2 or
             // 0, 7, 8.
             EXPECT_EQ(l.GetAt(2)->GetKey(), 7);
             EXPECT_EQ(l.GetAt(3)->GetKey(), 1);
         }},
        {"TEXTURE alone switches texturing off", "TEXTURE\nFACE 3\n" + pointLines, true,
         [](CGraphicObjectList& l) {
             ASSERT_EQ(l.GetCount(), 3);
             EXPECT_TRUE(l.GetAt(1)->IsTexture());
             // The record still becomes an object, one with an empty name. The face after it then
             // gets no textured vertices.
             EXPECT_TRUE(static_cast<CTextureGl*>(l.GetAt(1))->m_name.empty());
             EXPECT_EQ(static_cast<CFaceConvexGl*>(l.GetAt(2))->m_geo.m_textured.GetSize(), 0);
         }},
        {"TEXTURE with a path alone is ignored", "TEXTURE wall.png\nFACE 3\n" + pointLines, true,
         [](CGraphicObjectList& l) { EXPECT_EQ(l.GetCount(), 2); }},
        {"TEXTURE with two numbers, found in Texture beside the file",
         "TEXTURE c:\\nowhere\\WALL.png 2 1\nFACE 3\n" + pointLines, true,
         [](CGraphicObjectList& l) {
             ASSERT_EQ(l.GetCount(), 3);
             auto* t = static_cast<CTextureGl*>(l.GetAt(1));
             // The record names c:\nowhere\WALL.png, while the file is Texture/wall.png: the
             // folder given is dropped and the letter case does not matter.
             EXPECT_NE(t->m_name.find("Texture/wall.png"), std::string::npos) << t->m_name;
             // With only the two repeat numbers given, the transparent colour stays at -1 and the
             // tolerance at 0.
             EXPECT_EQ(t->m_transparentR, -1);
             EXPECT_EQ(t->m_tolerance, 0);
             EXPECT_EQ(static_cast<CFaceConvexGl*>(l.GetAt(2))->m_geo.m_textured.GetSize(), 3);
         }},
        {"INSERT alone places at the origin", "INSERT\r\n", true,  // 8 bytes: shorter is unreadable
         [](CGraphicObjectList& l) {
             ASSERT_NE(l.m_placement, nullptr);
             // A placement is kept apart from the objects, and on its own it does not bring in the
             // default colour either.
             EXPECT_EQ(l.GetCount(), 0);
             float s[3];
             l.m_placement->GetScaleFactors(s[0], s[1], s[2]);
             // Each scale factor defaults to 1, so the three add up to 3.
             EXPECT_EQ(s[0] + s[1] + s[2], 3.0f);
             double w[3];
             l.m_placement->GetWorldPosition(&w[0], &w[1], &w[2]);
             EXPECT_EQ(w[0], 0.0);
         }},
        {"INSERT after a FACE is ignored", "FACE 3\n" + pointLines + "INSERT 0 1 1 1 1 1 1 0 0 0 1 1 1\nINSERT\n",
         true, [](CGraphicObjectList& l) { EXPECT_EQ(l.m_placement, nullptr); }},
        {"two INSERT lines fail", "INSERT\nINSERT\nFACE 3\n" + pointLines, false, nullptr},
        {"binary cut mid-record keeps what came before",
         std::string("Qz Gra 1") + Bin({GRA_CUBOID, 3}) + Doubles({0, 0, 0, 2, 2, -3}) + Bin({GRA_CUBOID, 4}) +
             Doubles({0, 0}),
         true,
         [](CGraphicObjectList& l) {
             // The second cuboid has only two of its six doubles. It is dropped without failing
             // the load, leaving the default colour and the cuboid with key 3.
             ASSERT_EQ(l.GetCount(), 2);
             EXPECT_EQ(l.GetAt(1)->GetKey(), 3);
         }},
        {"TEXT and comments ignored", "# a comment\nTEXT hello 1 2 3\n; FACE 3\nCOLOR 1 2 3 4\n", true,
         [](CGraphicObjectList& l) { EXPECT_EQ(l.GetCount(), 2); }},
        {"flags only", "DRAWORDER\nEXTRAFRUSTUM\nLIMIT_HEIGHT_TO_FLY\n", true,
         [](CGraphicObjectList& l) {
             EXPECT_EQ(l.GetCount(), 0);
             // Each of the three flags counts 1. As with a lone INSERT, flags create no objects,
             // hence the count of 0 above.
             EXPECT_EQ(l.m_drawOrder + l.m_extraFrustum + l.m_limitHeightToFly, 3);
         }},
        {"one FACE is two objects", "FACE 3\n" + pointLines, true,
         [](CGraphicObjectList& l) {
             ASSERT_EQ(l.GetCount(), 2);
             uint8_t r, g, b, a;
             static_cast<CColorGl*>(l.GetAt(0))->GetColor(&r, &g, &b, &a, nullptr);
             // Unless SetDefaultColor was called before, the default colour is opaque white: 4 *
             // 255 = 1020.
             EXPECT_EQ(int(r) + g + b + a, 4 * 255);
         }},
        {"FACE with count 0 is an empty face", "FACE 0\nFACE -4 9\n", true,
         [](CGraphicObjectList& l) {
             // A negative count gives an empty face just as 0 does, and the key after it is still
             // read.
             ASSERT_EQ(l.GetCount(), 3);
             EXPECT_EQ(l.GetAt(2)->GetKey(), 9);
         }},
        {"FACE cut by the end of the file is dropped", "FACE 3\n0 0 0\n", true,
         [](CGraphicObjectList& l) { EXPECT_EQ(l.GetCount(), 0); }},
        {"TRISTRIP cut by the end of the file is dropped", "TRISTRIP 3 1\n" + pointLines + "3\n0\n1\n", true,
         [](CGraphicObjectList& l) { EXPECT_EQ(l.GetCount(), 0); }},
        {"TRISTRIP ending without a line break reads", "TRISTRIP 3 1 4\n" + pointLines + "3\n0\n1\n2", true,
         [](CGraphicObjectList& l) {
             ASSERT_EQ(l.GetCount(), 2);
             // The last index, 2, ends at the end of the file and must still count; the key 4
             // comes from the third number of the header.
             EXPECT_EQ(l.GetAt(1)->GetKey(), 4);
         }},
        {"TRISTRIP index beyond the points is dropped", "TRISTRIP 3 1\n" + pointLines + "3\n0\n1\n3\n", true,
         [](CGraphicObjectList& l) { EXPECT_EQ(l.GetCount(), 0); }},
        {"TRISET index beyond the points is dropped",
         "TRISET 3 1\n" + pointLines + "0 1 3\nTRISET 3 1\n" + pointLines + "0 1 2\n", true,
         [](CGraphicObjectList& l) { EXPECT_EQ(l.GetCount(), 2); }},
        {"CYLINDER with a bad value line is dropped, the next line is a record",
         "CYLINDER\n0 0 0 0 0 1\n1 1 0 360\nCOLOR 1 1 1 1\n", true,
         [](CGraphicObjectList& l) {
             // The second value line has four numbers and spoils the cylinder. It is used up with
             // the record, so reading goes on at COLOR and the list holds the default colour and
             // that one.
             ASSERT_EQ(l.GetCount(), 2);
             EXPECT_TRUE(l.GetAt(1)->IsColor());
         }},
        {"binary count beyond the file fails alone",
         std::string("Qz Gra 1") + Bin({GRA_COLOR}) + "\x01\x02\x03\x04" + Bin({GRA_FACE, -1, 0x7fffffff}) +
             Doubles({0, 0, 0}),
         true, [](CGraphicObjectList& l) { EXPECT_EQ(l.GetCount(), 2); }},
        {"FALSESOLID adds a false solid with its key", "FALSESOLID\n0 0 0 4 1 1\nFACE 3\n" + pointLines, true,
         [](CGraphicObjectList& l) {
             ASSERT_EQ(l.GetCount(), 3);
             // A false solid takes its key from the same counter as the faces: it gets 0 and the
             // following FACE gets 1.
             EXPECT_EQ(l.GetAt(1)->GetKey(), 0);
             EXPECT_EQ(static_cast<CFalseSolidGl*>(l.GetAt(1))->m_geo.m_plain.GetSize(), 16);
             EXPECT_EQ(l.GetAt(2)->GetKey(), 1);
         }},
        {"shorter than 8 bytes fails", "COLOR", false, nullptr},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("case" + std::to_string(i++) + ".gra", c.content);
        // A new list for each case, so that no flag, key counter or placement carries over from
        // the case before.
        CGraphicObjectList list;
        // Starts as a non-null value that is never dereferenced. The comparison after the load
        // then proves that Load wrote the output, also where the result is null.
        CObjectPlacement* placement = reinterpret_cast<CObjectPlacement*>(1);
        EXPECT_EQ(list.Load(nullptr, path.c_str(), &m_ext, &placement, nullptr, 0.0), c.loads ? TRUE : FALSE);
        if (!c.loads) {
            // A failed load into a new list leaves it empty with load state 0. The placement
            // output is not checked for these cases.
            EXPECT_EQ(list.GetCount(), 0);
            EXPECT_EQ(list.GetLoadState(), 0);
            continue;
        }
        EXPECT_EQ(list.GetLoadState(), 1);
        EXPECT_EQ(placement, list.m_placement);
        c.check(list);
    }
}

TEST_F(ListFiles, MissingFileKeepsObjectsButDrawsNothing)
{
    const std::string path = Write("a.gra", "FACE 3\n0 0 0\n1 0 0\n0 1 0\n");
    CGraphicObjectList list;
    ASSERT_TRUE(list.Load(nullptr, path.c_str(), &m_ext, nullptr, nullptr, 0));
    EXPECT_FALSE(list.Load(nullptr, (m_folder / "none.gra").c_str(), &m_ext, nullptr, nullptr, 0));
    // Both objects of the first load survive, the default colour and the face; only the load state
    // drops to 0.
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetLoadState(), 0);
}

TEST_F(ListFiles, DefaultColourTimeControllerExtentsAndLength)
{
    const std::string path = Write("l.gra", "DRAWORDER\nLINES 3\n0 0 0\n3 0 0\n3 4 0\nLINESIZE 3\n");
    CGraphicObjectList list;
    // A negative alpha carries two things: its size, 40, becomes the alpha, and its sign sets the
    // fade flag checked below.
    list.SetDefaultColor(10, 20, 30, -40);
    double timeEvent = 0;
    // The address of a plain double serves as a non-null controller. It is not a real interface,
    // so nothing may call through it before Load drops it.
    list.SetTimeController(reinterpret_cast<IDispatch*>(&timeEvent), &timeEvent);
    ASSERT_TRUE(list.Load(nullptr, path.c_str(), &m_ext, nullptr, nullptr, 0));
    EXPECT_EQ(list.GetTimeController(), nullptr);  // every load drops it
    // The default colour, the lines and the line size; DRAWORDER only sets a flag.
    ASSERT_EQ(list.GetCount(), 3);
    uint8_t r, g, b, a;
    static_cast<CColorGl*>(list.GetAt(0))->GetColor(&r, &g, &b, &a, nullptr);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(a, 40);
    EXPECT_EQ(static_cast<CColorGl*>(list.GetAt(0))->m_fade, 1);
    // The path runs (0,0,0), (3,0,0), (3,4,0), so its length is 3 + 4 = 7.
    EXPECT_DOUBLE_EQ(list.GetLength(&m_ext), 7.0);
    double box[6];
    ASSERT_TRUE(list.GetExtents(&m_ext, &box[0], &box[1], &box[2], &box[3], &box[4], &box[5]));
    // The box holds the three minima and then the three maxima, so index 3 is the largest x and
    // index 4 the largest y.
    EXPECT_DOUBLE_EQ(box[3], 3.0);
    EXPECT_DOUBLE_EQ(box[4], 4.0);
    // Draw entries: the lines and the line size, with the default colour.
    ASSERT_EQ(list.GetDrawEntries().GetSize(), 2);
    // Draw entries point at the colour object itself. SetDefaultColor therefore puts a new object
    // at index 0 instead of changing this one, and the old one has to live as long as entries
    // refer to it.
    CGraphicObject* oldColour = list.GetAt(0);
    EXPECT_EQ(list.GetDrawEntries()[0].m_stateTwoBefore, oldColour);
    list.SetDefaultColor(1, 2, 3, 4);
    EXPECT_NE(list.GetAt(0), oldColour);
    EXPECT_EQ(list.GetDrawEntries()[0].m_stateTwoBefore, oldColour);  // kept, still alive
    int rr, gg, bb, aa;
    list.GetDefaultColor(&rr, &gg, &bb, &aa);
    EXPECT_EQ(rr + gg + bb + aa, 10);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    // The text load had set this to 0; Clear puts it back to 1.
    EXPECT_EQ(list.m_binary, 1);
}

TEST(GraphicGeometry, CuboidsByCentreAndSizes)
{
    const CSceneExtents ext = UnitScene();
    CCuboidGl box(CPoint3D(0, 0, 0), 2, 2, -3, nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
    // The four sides form one closed strip: four corner pairs plus the first pair again, 5 * 2 =
    // 10 vertices.
    ASSERT_EQ(box.m_geo.m_plain.GetSize(), 10);
    for (const CVector3f& v : box.m_geo.m_plain) {
        // Sizes are halved around the centre: 3 / 2 = 1.5 in z, and 2 / 2 = 1 in x and y.
        EXPECT_EQ(std::fabs(v.z), 1.5f);
        EXPECT_EQ(std::fabs(v.x), 1.0f);
        EXPECT_EQ(std::fabs(v.y), 1.0f);
    }
    EXPECT_TRUE(PassesOrientationTest(box.m_geo.Position(0), box.m_geo.Position(1), box.m_geo.Position(2)));
    // A box is built only for positive x and y sizes and a negative z size. Each of these four
    // triples breaks that rule and gives no vertices.
    for (auto sizes : {std::array<double, 3>{2, 2, 3}, {2, -2, -3}, {-2, -2, -3}, {0, 2, -3}}) {
        CCuboidGl none(CPoint3D(0, 0, 0), sizes[0], sizes[1], sizes[2], nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
        EXPECT_EQ(none.m_geo.Count(), 0);
        double b[6];
        // An empty object still reports success, but with an inverted box, minimum 1e300 and
        // maximum -1e300. Merging it into another box by minimum and maximum changes nothing.
        EXPECT_TRUE(none.GetExtents(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]));
        EXPECT_EQ(b[0], 1e300);
        EXPECT_EQ(b[3], -1e300);
    }
}

TEST(GraphicGeometry, TexturedCornerBoxRunsSAlongTheRing)
{
    const CSceneExtents ext = UnitScene();
    CTextureGl texture(0, "x.png", 1, 1, -1, -1, -1, 0);
    // The ring has sides 3, 1, 3, 1, a perimeter of 8. The s values at its corners are thus 0, 3/8
    // = 0.375, 4/8 = 0.5, 7/8 = 0.875 and, back at the start, 1.
    const CPoint3D c[8] = {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0}, {0, 0, 2}, {3, 0, 2}, {3, 1, 2}, {0, 1, 2}};
    for (int mode : {4, 3}) {
        CCuboidGl box(c, mode, nullptr, &ext, nullptr, 1, &texture, nullptr, 0);
        // Mode 3 leaves the last side open, so it has one pair fewer. Its s values are still
        // divided by the whole perimeter of 8 and end at 0.875.
        ASSERT_EQ(box.m_geo.m_textured.GetSize(), mode == 4 ? 10 : 8);
        std::vector<float> s;
        // Each corner pair has one vertex with t = 0; taking just those gives every s value once.
        for (const CVertexUV& v : box.m_geo.m_textured)
            if (v.t == 0) s.push_back(v.s);
        if (mode == 4)
            EXPECT_EQ(s, (std::vector<float>{0, 0.375f, 0.5f, 0.875f, 1}));
        else
            EXPECT_EQ(s, (std::vector<float>{0, 0.375f, 0.5f, 0.875f}));
    }
    CCuboidGl plainS(c, 3, nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
    EXPECT_EQ(plainS.m_geo.m_plain.GetSize(), 10);  // the same closed box as mode 4
}

TEST(GraphicGeometry, CylindersAndSpheres)
{
    const CSceneExtents ext = UnitScene();
    CCylinderGl cyl(CPoint3D(0, 0, 0), CPoint3D(0, 0, 1), 1, 0.5, 0, 360, 4, nullptr, &ext, nullptr, 1, nullptr,
                    nullptr, 0);
    // Four segments need five pairs, because the seam is stored twice: vertices 0 and 8 are the
    // same point. Even indices lie on the ring of radius 1, odd ones on the ring of radius 0.5.
    ASSERT_EQ(cyl.m_geo.m_plain.GetSize(), 10);
    const CVector3f& first = cyl.m_geo.m_plain[0];
    const CVector3f& last = cyl.m_geo.m_plain[8];
    EXPECT_NEAR(first.x, last.x, 1e-6);
    EXPECT_NEAR(first.y, last.y, 1e-6);
    EXPECT_NEAR(std::hypot(first.x, first.y), 1.0, 1e-6);
    EXPECT_NEAR(std::hypot(cyl.m_geo.m_plain[1].x, cyl.m_geo.m_plain[1].y), 0.5, 1e-6);
    CCylinderGl cone(CPoint3D(0, 0, 0), CPoint3D(0, 0, 1), 0, 1, 0, 360, 4, nullptr, &ext, nullptr, 1, nullptr,
                     nullptr, 0);
    // With a radius of 0 the ring shrinks to the axis, which makes a cone.
    EXPECT_EQ(cone.m_geo.m_plain[0].x, 0.0f);
    for (int n : {0, -3}) {
        CCylinderGl none(CPoint3D(0, 0, 0), CPoint3D(0, 0, 1), 1, 1, 0, 360, n, nullptr, &ext, nullptr, 1, nullptr,
                         nullptr, 0);
        EXPECT_EQ(none.m_geo.Count(), 0);
    }
    // The count is (n / 2) bands of n + 1 pairs: for 8 it is 4 * 9 * 2 = 72, and for 5, with n / 2
    // rounded down to 2, it is 24. The sign of n does not matter here, and 3 is too few to give a
    // sphere.
    struct {
        int n;
        int vertices;
    } spheres[] = {{-8, 72}, {8, 72}, {3, 0}, {5, 2 * 6 * 2}};
    for (auto s : spheres) {
        CSphereGl sphere(CPoint3D(0, 0, 0), 2, s.n, nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
        EXPECT_EQ(sphere.m_geo.Count(), s.vertices) << s.n;
    }
}

TEST(GraphicGeometry, FourPointFacesAndTriangleOrientation)
{
    const CSceneExtents ext = UnitScene();
    CFace4Gl face(CPoint3D(0, 0, 5), 4, 2, 0, nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
    ASSERT_EQ(face.m_geo.m_plain.GetSize(), 4);
    // Half sizes 2 and 1 around the centre, in clockwise order seen from above.
    const float expected[4][2] = {{-2, -1}, {-2, 1}, {2, 1}, {2, -1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(face.m_geo.m_plain[i].x, expected[i][0]);
        EXPECT_EQ(face.m_geo.m_plain[i].y, expected[i][1]);
        EXPECT_EQ(face.m_geo.m_plain[i].z, 5.0f);
    }
    // The number after the two sizes must be 0 for a face to be built; with 1 it stays empty.
    CFace4Gl none(CPoint3D(0, 0, 5), 4, 2, 1, nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
    EXPECT_EQ(none.m_geo.Count(), 0);
    CFace4Gl thin(CPoint3D(0, 0, 0), 4, 0, 0, nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
    EXPECT_EQ(thin.m_geo.m_plain[1].y, 0.0f);

    // A textured FACE in the plane x = const maps y to s and z to t.
    CTextureGl texture(0, "x.png", 5, 7, -1, -1, -1, 0);
    // y spans 0..2 and z 0..4, so the point (1, 2, 4) gets s = 2/2 = 1 and t = 4/4 = 1. The
    // texture's repeats, 5 and 7, are not applied to a face.
    CFaceConvexGl wall({{1, 0, 0}, {1, 2, 0}, {1, 2, 4}}, nullptr, &ext, nullptr, 1, &texture, nullptr, 0);
    ASSERT_EQ(wall.m_geo.m_textured.GetSize(), 3);
    EXPECT_EQ(wall.m_geo.m_textured[2].s, 1.0f);
    EXPECT_EQ(wall.m_geo.m_textured[2].t, 1.0f);
    EXPECT_EQ(wall.m_geo.m_textured[1].t, 0.0f);

    const std::vector<CPoint3D> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    CTriSetGl a(pts, {CTriangle(0, 1, 2)}, nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
    // Triangles are stored clockwise seen from above. (0, 1, 2) runs the other way and gets its
    // last two indices swapped, while (0, 2, 1) below is kept.
    EXPECT_EQ(a.m_triangles[0], CTriangle(0, 2, 1));
    CTriSetGl b(pts, {CTriangle(0, 2, 1)}, nullptr, &ext, nullptr, 1, nullptr, nullptr, 0);
    EXPECT_EQ(b.m_triangles[0], CTriangle(0, 2, 1));

    // Textured mesh over x 100..300, y 50..150 with S = 2, T = 3; a mesh
    // without y extent gets t 0.
    CTextureGl rep(0, "x.png", 2, 3, -1, -1, -1, 0);
    CTriSetGl mesh({{100, 50, 0}, {300, 50, 0}, {300, 150, 0}}, {CTriangle(0, 1, 2)}, nullptr, &ext, nullptr, 1, &rep,
                   nullptr, 0);
    // Point 1 has s = (300 - 100) / 200 * 2 = 2, and point 2 has t = (150 - 50) / 100 * 3 = 3.
    // Vertices keep the order of the points; turning a triangle swaps only its indices.
    EXPECT_FLOAT_EQ(mesh.m_geo.m_textured[1].s, 2.0f);
    EXPECT_FLOAT_EQ(mesh.m_geo.m_textured[2].t, 3.0f);
    CTriSetGl flat({{100, 50, 0}, {300, 50, 0}, {200, 50, 1}}, {CTriangle(0, 1, 2)}, nullptr, &ext, nullptr, 1, &rep,
                   nullptr, 0);
    for (const CVertexUV& v : flat.m_geo.m_textured) EXPECT_EQ(v.t, 0.0f);
}

TEST(GraphicGeometry, LinesDistanceAndDrawOrderSort)
{
    const CSceneExtents ext = UnitScene();
    CLinesGl none({}, nullptr, &ext, nullptr, 1, nullptr, 0);
    EXPECT_EQ(none.GetDistance(1, 1, 1), 0.0f);
    CLinesGl one({{2, 0, 0}}, nullptr, &ext, nullptr, 1, nullptr, 0);
    // Distances are squared: a point 2 away gives 4.
    EXPECT_EQ(one.GetDistance(0, 0, 0), 4.0f);
    EXPECT_EQ(one.GetLength(&ext), 0.0);
    CLinesGl three({{9, 9, 9}, {0, 0, 0}, {4, 0, 0}}, nullptr, &ext, nullptr, 1, nullptr, 0);
    EXPECT_EQ(three.GetDistance(0, 0, 0), 4.0f);  // midpoint (2, 0, 0) of the last segment

    CArray<CDrawOrderItem> items;
    // Items are sorted from far to near, so that nearer ones are drawn over those behind them.
    for (float d : {4.0f, 9.0f, 1.0f}) {
        CDrawOrderItem item;
        item.m_distance = d;
        items.Add(item);
    }
    SortDrawOrderItems(items);
    EXPECT_EQ(items[0].m_distance, 9.0f);
    EXPECT_EQ(items[1].m_distance, 4.0f);
    EXPECT_EQ(items[2].m_distance, 1.0f);
}

TEST(GraphicGeometry, ClippingKeepsWithinCapacity)
{
    // A square clipped below z = 0.5 and to the band |x| <= 0.5.
    const float v[] = {-1, 0, 0, 1, 0, 0, 1, 0, 1, -1, 0, 1};
    // The first entry is the number of corners, followed by the indices of the vertices in v.
    const int idx[] = {4, 0, 1, 2, 3};
    // Output vertices start at index 1. Each clipping line can add one corner to a convex polygon,
    // and the band has two lines, so 4 + 2 = 6 corners are enough.
    float out[1 + 3 * 6];
    // The two corners at z = 0 stay, and the two at z = 1 are replaced by cuts at z = 0.5, which
    // makes four again.
    EXPECT_EQ(ClipPolygonBelowZ(idx, v, out, 0.5f), 4);
    for (int i = 0; i < 4; ++i) EXPECT_LE(out[1 + 3 * i + 2], 0.5f);
    EXPECT_EQ(ClipPolygonToBand(idx, v, out, 0.5f), 4);
    for (int i = 0; i < 4; ++i) EXPECT_LE(std::fabs(out[1 + 3 * i]), 0.5f);

    // Puts x in the low and y in the high 16 bits. The step through uint16_t keeps the sign bits
    // of a negative x out of y: (-5, 5) becomes 0x0005FFFB.
    auto pack = [](int x, int y) { return int(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16)); };
    // The rectangle is shared state that ClipPolygonToRect reads, so it has to be set before the
    // call.
    SetClipRect(pack(0, 0), pack(10, 10));
    CClipPolygon2D tri, clipped;
    // All three corners lie outside the rectangle and the edges cut across it, so the result has
    // more corners than the input.
    tri.points[0] = pack(-5, 5);
    tri.points[1] = pack(5, -5);
    tri.points[2] = pack(15, 15);
    tri.count = 3;
    ASSERT_TRUE(ClipPolygonToRect(tri, clipped));
    EXPECT_GE(clipped.count, 3);
    EXPECT_LE(clipped.count, kClipMaxPoints);
    for (int i = 0; i < clipped.count; ++i) {
        // Going back through int16_t restores the sign, so a corner left of or below the rectangle
        // would show up as negative and not as a large number.
        const int x = int16_t(uint32_t(clipped.points[i]) & 0xFFFF), y = int16_t(uint32_t(clipped.points[i]) >> 16);
        EXPECT_TRUE(x >= 0 && x <= 10 && y >= 0 && y <= 10) << x << "," << y;
    }
}
