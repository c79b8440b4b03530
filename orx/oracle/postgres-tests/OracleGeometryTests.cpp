// Geometry objects through the wrapper on the PostGIS stand-in: decoding
// against PostGIS's own extents, writing objects back, dimension arrays,
// the spatial index, filter and aggregate, lengths and areas.
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

#include "OracleTestSupport.h"

using oratest::OracleStand;
using oratest::Outcome;

namespace {

// Sixteen significant digits are enough to give the double nearest to pi.
constexpr double kPi = 3.141592653589793;

// Seventeen significant digits let a double pass through decimal text and come back as the same
// value, so a literal in the SQL stands for exactly the number the test holds. The longest such
// text has 24 characters, well inside the buffer.
std::string Number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Leaves the reference system and the point form null and puts the whole shape in the two arrays.
// A line from (0,0) to (5,5) becomes MDSYS.SDO_GEOMETRY(2002, NULL, NULL,
// MDSYS.SDO_ELEM_INFO_ARRAY(1,2,1), MDSYS.SDO_ORDINATE_ARRAY(0,0,5,5)).
std::string GeometrySql(const SDOGeometryArrays& a)
{
    std::string sql = "MDSYS.SDO_GEOMETRY(" + std::to_string(a.gtype) + ", NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(";
    for (int i = 0; i < a.elemInfo.GetSize(); ++i) sql += (i ? "," : "") + std::to_string(a.elemInfo[i]);
    sql += "), MDSYS.SDO_ORDINATE_ARRAY(";
    for (int i = 0; i < a.ordinates.GetSize(); ++i) sql += (i ? "," : "") + Number(a.ordinates[i]);
    return sql + "))";
}

// Random geometries with arcs, circles, rectangles and compound elements.
class ShapeMaker {
public:
    // A fixed seed makes a failing shape come up again on the next run of the same build. Each
    // draw moves the one generator on, so adding or removing a draw in one case changes the shapes
    // made after it.
    explicit ShapeMaker(unsigned seed) : m_rng(seed) {}

    // The kind is taken modulo seven, so a test that passes its running id walks through the cases
    // in turn. A failing id leads back to its case: 37 % 7 is 2, a rectangle.
    SDOGeometryArrays Make(int kind)
    {
        SDOGeometryArrays a;
        switch (kind % 7) {
        case 0: {  // a line string of arcs
            a.gtype = 2002;
            Info(a, 1, 2, 2);
            SDOPoint p = RandomPoint();
            Add(a, p);
            // Each arc starts at the end of the one before and adds two points, so n arcs give 2n
            // + 1 points: three arcs make 7 points, 14 ordinates.
            for (int k = 0, n = Int(1, 3); k < n; ++k) p = Arc(a, p);
            break;
        }
        case 1: {  // a circle
            a.gtype = 2003;
            Info(a, 1, 1003, 4);
            const SDOPoint c = RandomPoint();
            const double r = U(1, 50), t = U(0, 2 * kPi);
            // The three points sit a third of a turn apart, give or take 0.3 radians. The smallest
            // gap is about 2.09 - 0.6 = 1.49 radians, so they stay distinct and off one straight
            // line, which three points must be to define a circle.
            for (int k = 0; k < 3; ++k) Add(a, OnCircle(c, r, t + k * 2 * kPi / 3 + U(-0.3, 0.3)));
            break;
        }
        case 2: {  // a rectangle
            a.gtype = 2003;
            Info(a, 1, 1003, 3);
            const SDOPoint p = RandomPoint();
            Add(a, p);
            // Both offsets are at least 0.5, which keeps the first point the lower left corner and
            // the rectangle from shrinking to a line.
            Add(a, SDOPoint{p.x + U(0.5, 80), p.y + U(0.5, 80), 0});
            break;
        }
        case 3: {  // a compound line: straight and arc runs
            a.gtype = 2002;
            const int runs = Int(2, 4);
            // The header triplet holds the number of runs, and one triplet for each run must
            // follow it. The header and the first run both begin at ordinate 1.
            Info(a, 1, 4, runs);
            SDOPoint p = RandomPoint();
            Add(a, p);
            int vertex = 0;
            for (int r = 0; r < runs; ++r) {
                // The coin is tossed again for each run, so two neighbouring runs may be of the
                // same kind. The write test depends on that when it lets compound elements come
                // back with fewer sub-elements.
                const bool arc = (r % 2) == (Int(0, 1));
                // A run begins at the last point of the run before it, and vertex is the
                // zero-based index of that shared point. If the first run is an arc, vertex
                // becomes 2 and the next run starts at ordinate 1 + 2 * 2 = 5, the x of the arc's
                // end.
                Info(a, 1 + 2 * vertex, 2, arc ? 2 : 1);
                if (arc) {
                    p = Arc(a, p);
                    // An arc adds its middle and its end; the start is already in the array.
                    vertex += 2;
                } else {
                    for (int k = 0, n = Int(1, 2); k < n; ++k) {
                        p = SDOPoint{p.x + U(-30, 30), p.y + U(-30, 30), 0};
                        Add(a, p);
                        ++vertex;
                    }
                }
            }
            break;
        }
        case 4: {  // a ring of arcs on one circle, with a rectangular hole
            a.gtype = 2003;
            Info(a, 1, 1003, 2);
            const SDOPoint c = RandomPoint();
            const double r = U(5, 50), t = U(0, 2 * kPi);
            const SDOPoint first = OnCircle(c, r, t);
            Add(a, first);
            // Seven more points follow the first at steps of an eighth of a turn. The step is
            // about 0.785 radians and two neighbours can close in by at most 0.4, so the points
            // keep their order round the circle.
            for (int k = 1; k < 8; ++k) Add(a, OnCircle(c, r, t + k * kPi / 4 + U(-0.2, 0.2)));
            // Repeating the first point closes the ring and brings it to nine points, the odd
            // count that four chained arcs need.
            Add(a, first);
            // The offset must be taken before the hole's corners are added. Nine points fill 18
            // ordinates, so the hole starts at 19.
            Info(a, a.ordinates.GetSize() + 1, 2003, 3);
            // The corners lie about 0.35 r from the centre (r / 4 times the root of two), so the
            // hole stays well within the circle.
            Add(a, SDOPoint{c.x - r / 4, c.y - r / 4, 0});
            Add(a, SDOPoint{c.x + r / 4, c.y + r / 4, 0});
            break;
        }
        case 5: {  // a compound ring: straight, arc, straight back
            a.gtype = 2003;
            Info(a, 1, 1005, 2);
            const SDOPoint p0 = RandomPoint();
            const SDOPoint p1{p0.x + U(5, 40), p0.y + U(-5, 5), 0};
            Info(a, 1, 2, 1);
            Add(a, p0);
            Add(a, p1);
            // Ordinate 3 is the x of p1, the point that ends the straight run and starts the arc.
            Info(a, 3, 2, 2);
            const SDOPoint end = Arc(a, p1);
            (void)end;
            // Close the ring with a straight run back to the first point:
            // the arc's sub-element runs to its end; the closing segment
            // belongs to the last run's straight kind only when it is one,
            // so a third sub-element is added.
            a.elemInfo[2] = 3;
            // Four points are in the array here, so the offset is 8 - 1 = 7, the x of the arc's
            // end. Adding p0 before this line would shift it to the wrong point.
            Info(a, a.ordinates.GetSize() - 1, 2, 1);
            Add(a, p0);
            break;
        }
        default: {  // several elements: two lines and a circle as a collection of lines
            a.gtype = 2006;
            Info(a, 1, 2, 1);
            Add(a, RandomPoint());
            Add(a, RandomPoint());
            // The first line fills four ordinates, so the second element starts at 5.
            Info(a, a.ordinates.GetSize() + 1, 2, 2);
            // This element shares no vertex with the one before, so the arc has to add its own
            // start point.
            Arc(a, RandomPoint(), true);
            break;
        }
        }
        return a;
    }

private:
    // The upper bound is left out of the range here, while Int below can return both of its
    // bounds.
    double U(double a, double b) { return std::uniform_real_distribution<double>(a, b)(m_rng); }
    int Int(int a, int b) { return std::uniform_int_distribution<int>(a, b)(m_rng); }
    // Braces evaluate their items from left to right, so x is drawn before y. Two draws passed as
    // function arguments would have no fixed order.
    SDOPoint RandomPoint() { return SDOPoint{U(-1000, 1000), U(-1000, 1000), 0}; }
    static SDOPoint OnCircle(const SDOPoint& c, double r, double t)
    {
        return SDOPoint{c.x + r * std::cos(t), c.y + r * std::sin(t), 0};
    }
    static void Info(SDOGeometryArrays& a, int offset, int type, int interpretation)
    {
        a.elemInfo.Add(offset);
        a.elemInfo.Add(type);
        a.elemInfo.Add(interpretation);
    }
    static void Add(SDOGeometryArrays& a, const SDOPoint& p)
    {
        a.ordinates.Add(p.x);
        a.ordinates.Add(p.y);
    }
    // An arc from p on a random circle through it; adds the middle and end
    // points (and p itself when asked) and gives the end.
    SDOPoint Arc(SDOGeometryArrays& a, const SDOPoint& p, bool addStart = false)
    {
        // The centre is placed at distance r from p in direction phi, so from the centre p is seen
        // in the opposite direction, phi + pi. With p = (0,0), r = 2 and phi = 0 the centre is
        // (2,0) and the start angle pi; a sweep of +pi gives the middle (2,-2) and the end (4,0).
        const double r = U(2, 60), phi = U(0, 2 * kPi);
        const SDOPoint c{p.x + r * std::cos(phi), p.y + r * std::sin(phi), 0};
        const double start = phi + kPi;
        // The sweep stays short of a full turn, so the end does not fall back on the start, and
        // its sign picks the direction of travel.
        const double sweep = U(0.4, 1.8 * kPi) * (Int(0, 1) ? 1 : -1);
        if (addStart) Add(a, p);
        Add(a, OnCircle(c, r, start + sweep / 2));
        const SDOPoint end = OnCircle(c, r, start + sweep);
        Add(a, end);
        return end;
    }

    std::mt19937 m_rng;
};

// Gives each test a connected session, an empty shapes table with its metadata row, and the
// two-axis dims that the geometry calls take.
class OracleGeometry : public OracleStand {
protected:
    void SetUp() override
    {
        OracleStand::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // checked here before the connection is used.
        if (HasFatalFailure()) return;
        Connect();
        Ok("CREATE TABLE shapes (id NUMBER(10) PRIMARY KEY, geom MDSYS.SDO_GEOMETRY)");
        Ok("INSERT INTO user_sdo_geom_metadata VALUES ('SHAPES', 'GEOM', MDSYS.SDO_DIM_ARRAY("
           "MDSYS.SDO_DIM_ELEMENT('X', -2000, 2000, 0.0005), MDSYS.SDO_DIM_ELEMENT('Y', -2000, 2000, 0.0005)), NULL)");
        Ok("COMMIT");
        // One entry for each axis; no names or bounds are filled in here.
        dims.SetSize(2);
    }

    // Every geometry of the table by id, decoded.
    std::map<int, CSDOGeometry> ReadAll(const std::string& table = "shapes", int* failures = nullptr)
    {
        // A row that fails to decode is left out of the map and, when the caller passes a counter,
        // added to it. Without the counter, the size of the map is the only sign of a lost row.
        std::map<int, CSDOGeometry> out;
        ObjectCursor cursor(&connection);
        int id = 0;
        short idInd = 0;
        void* object = nullptr;
        void* indicator = nullptr;
        try {
            cursor.Open();
            cursor.Prepare(("SELECT id, geom FROM " + table + " ORDER BY id").c_str());
            cursor.DefineByPos(1, &id, sizeof id, &idInd, SQLT_INT);
            cursor.DefineGeometryByPos(2, &object, &indicator);
            cursor.Execute(1, 100);
            // Execute already delivers the first row, so the loop decodes before it fetches. It
            // has no exit of its own: the fetch past the last row throws, and the handler below
            // takes that as the normal end.
            for (;;) {
                CSDOGeometry g;
                if (cursor.ReadGeometry(object, static_cast<SDOGeometryIndicator*>(indicator), &dims, &g))
                    out[id] = g;
                else if (failures)
                    ++*failures;
                // The object belongs to the row just decoded. It is released and the pointer
                // cleared before the next fetch fills it again; g has been copied into the map by
                // then.
                cursor.FreeObject(object);
                object = nullptr;
                cursor.Fetch(1);
            }
        } catch (CCursorGeneralException* e) {
            ADD_FAILURE() << static_cast<const char*>(e->m_message);
            // These exceptions are thrown as pointers, so the handler that catches one must also
            // delete it.
            e->Delete();
        } catch (CCursorDataException* e) {
            // Status 100 is the OCI code for no more data. Another status means that the read
            // broke off early and fails the test.
            EXPECT_EQ(e->m_status, 100);
            e->Delete();
        }
        // Closing after the handlers covers both the normal end and a failure.
        cursor.Close();
        return out;
    }

    void InsertSql(int id, const SDOGeometryArrays& a, const std::string& table = "shapes")
    {
        Ok("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " + GeometrySql(a) + ")");
    }

    CArray<CSDODimElement> dims;
};

void ExpectSameExtent(const SDOExtent& a, const SDOExtent& b, const std::string& what)
{
    // The tolerance is relative for large numbers and absolute for small ones: 1e-6 at a
    // coordinate of 1000, and 1e-9 for values up to 1. A NaN on either side compares as false and
    // fails.
    auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * std::fmax(1.0, std::fmax(std::fabs(x), std::fabs(y))); };
    EXPECT_TRUE(near(a.min.x, b.min.x) && near(a.min.y, b.min.y) && near(a.max.x, b.max.x) && near(a.max.y, b.max.y))
        << what << ": " << Number(a.min.x) << " " << Number(a.min.y) << " " << Number(a.max.x) << " "
        << Number(a.max.y) << " vs " << Number(b.min.x) << " " << Number(b.min.y) << " " << Number(b.max.x) << " "
        << Number(b.max.y);
}

}  // namespace

TEST_F(OracleGeometry, ExtentsEqualPostgisOnRandomGeometries)
{
    ShapeMaker maker(20241218);
    // Twenty shapes of each of the seven kinds.
    const int count = 140;
    for (int i = 0; i < count; ++i) InsertSql(i, maker.Make(i));
    Ok("COMMIT");
    int failures = 0;
    const std::map<int, CSDOGeometry> decoded = ReadAll("shapes", &failures);
    EXPECT_EQ(failures, 0);
    // A fatal check, because the loop below looks up each id with at(), which throws for a missing
    // one.
    ASSERT_EQ(static_cast<int>(decoded.size()), count);
    // PostGIS's box computed from each geometry itself (arcs as curves),
    // not the float-rounded box an index keeps.
    const auto boxes = Rows("SELECT id, ST_XMin(b), ST_YMin(b), ST_XMax(b), ST_YMax(b) FROM "
                            "(SELECT id, mdsys.sdo_to_postgis(geom)::box3d AS b FROM shapes) s ORDER BY id",
                            5);
    ASSERT_EQ(static_cast<int>(boxes.size()), count);
    for (const auto& row : boxes) {
        const int id = std::stoi(row[0]);
        // Rows gives a null as the text <null>, which strtod would quietly turn into 0, so it is
        // caught before the conversion.
        ASSERT_NE(row[1], "<null>") << "PostGIS could not read shape " << id;
        SDOExtent postgis;
        postgis.min.x = std::strtod(row[1].c_str(), nullptr);
        postgis.min.y = std::strtod(row[2].c_str(), nullptr);
        postgis.max.x = std::strtod(row[3].c_str(), nullptr);
        postgis.max.y = std::strtod(row[4].c_str(), nullptr);
        ExpectSameExtent(decoded.at(id).m_extent, postgis, "shape " + std::to_string(id) + " kind " + std::to_string(id % 7));
    }
}

// Copies each decoded geometry through WriteGeometry into a second table and compares the two
// tables after decoding both.
TEST_F(OracleGeometry, WrittenObjectsReadBackTheSame)
{
    Ok("CREATE TABLE copies (id NUMBER(10), geom MDSYS.SDO_GEOMETRY)");
    ShapeMaker maker(7);
    for (int i = 0; i < 28; ++i) InsertSql(i, maker.Make(i));
    // A point in the point form as well.
    Ok("INSERT INTO shapes VALUES (100, MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(12.5, -3.25, NULL), NULL, NULL))");
    const std::map<int, CSDOGeometry> originals = ReadAll();
    ASSERT_EQ(originals.size(), 29u);
    for (const auto& [id, geometry] : originals) {
        ObjectCursor cursor(&connection);
        void* object = nullptr;
        SDOGeometryIndicator* indicator = nullptr;
        // The bind takes the address of a variable, and the map's key is const. This copy also
        // lives until Execute has read it.
        int key = id;
        try {
            cursor.Open();
            cursor.Prepare("INSERT INTO copies VALUES (:1, :2)");
            // A copy goes into the call, so the original stays as it was read for the comparison
            // below.
            CSDOGeometry copy = geometry;
            // The second argument asks for the point form, and it is true just for row 100, which
            // was stored that way.
            ASSERT_TRUE(cursor.WriteGeometry(copy, id == 100, &dims, &object, &indicator)) << id;
            cursor.BindByPos(1, &key, sizeof key, nullptr, SQLT_INT);
            cursor.BindGeometryByPos(2, &object, reinterpret_cast<void**>(&indicator));
            // The binds hold the addresses of object and indicator, so the object may be freed
            // only after Execute has used it.
            cursor.Execute(1);
            cursor.FreeObject(object);
        } catch (CCursorGeneralException* e) {
            ADD_FAILURE() << id << ": " << static_cast<const char*>(e->m_message);
            e->Delete();
        }
        cursor.Close();
    }
    const std::map<int, CSDOGeometry> copies = ReadAll("copies");
    ASSERT_EQ(copies.size(), originals.size());
    for (const auto& [id, original] : originals) {
        const CSDOGeometry& copy = copies.at(id);
        EXPECT_EQ(copy.m_gtype, original.m_gtype) << id;
        // The sizes are checked fatally before the loops, here and for the points and segment
        // kinds, since the loops index both sides together.
        ASSERT_EQ(copy.m_elements.GetSize(), original.m_elements.GetSize()) << id;
        for (int e = 0; e < copy.m_elements.GetSize(); ++e) {
            const CSDOElement& a = original.m_elements[e];
            const CSDOElement& b = copy.m_elements[e];
            EXPECT_EQ(b.m_elementType, a.m_elementType) << id;
            // Adjacent sub-elements of one kind are written as one run, so a
            // compound element may come back with fewer sub-elements; its
            // points and segment kinds stay the same.
            if (!IsCompoundElementType(a.m_elementType)) {
                EXPECT_EQ(b.m_interpretation, a.m_interpretation) << id;
            }
            ASSERT_EQ(b.m_points.GetSize(), a.m_points.GetSize()) << id;
            for (int k = 0; k < a.m_points.GetSize(); ++k) {
                // Plain equality, not a tolerance: coordinates travel as binary numbers both ways
                // and must not change at all.
                EXPECT_EQ(b.m_points[k].x, a.m_points[k].x) << id;
                EXPECT_EQ(b.m_points[k].y, a.m_points[k].y) << id;
            }
            ASSERT_EQ(b.m_segmentKinds.GetSize(), a.m_segmentKinds.GetSize()) << id;
            for (int k = 0; k < a.m_segmentKinds.GetSize(); ++k) EXPECT_EQ(b.m_segmentKinds[k], a.m_segmentKinds[k]) << id;
        }
        ExpectSameExtent(copy.m_extent, original.m_extent, "copy " + std::to_string(id));
    }
}

// Here the geometry is built by hand rather than decoded. It has two points and no segment kinds,
// and the insert must still store it as a straight line.
TEST_F(OracleGeometry, GeometryBoundByName)
{
    CSDOGeometry g;
    g.m_gtype = 2002;
    CSDOElement line;
    line.m_elementType = 2;
    line.m_interpretation = 1;
    line.m_points.Add(SDOPoint{1, 2, 0});
    line.m_points.Add(SDOPoint{3, 5, 0});
    g.m_elements.Add(line);
    ObjectCursor cursor(&connection);
    void* object = nullptr;
    SDOGeometryIndicator* indicator = nullptr;
    cursor.Open();
    cursor.Prepare("INSERT INTO shapes (id, geom) VALUES (7, :shape)");
    ASSERT_TRUE(cursor.WriteGeometry(g, FALSE, &dims, &object, &indicator));
    cursor.BindGeometryByName(":shape", &object, reinterpret_cast<void**>(&indicator));
    cursor.Execute(1);
    cursor.FreeObject(object);
    cursor.Close();
    const auto read = ReadAll();
    ASSERT_EQ(read.size(), 1u);
    ExpectSameExtent(read.at(7).m_extent, SDOExtent{{1, 2, 0}, {3, 5, 0}}, "bound by name");
}

TEST_F(OracleGeometry, LongPolygonInsertsAsSqlText)
{
    SDOGeometryArrays ring;
    ring.gtype = 2003;
    ring.elemInfo.Add(1);
    ring.elemInfo.Add(1003);
    ring.elemInfo.Add(1);
    for (int k = 0; k < 1000; ++k) {
        const double t = 2 * kPi * k / 999;
        // The last point is written as the exact first one, (100, 0). The sine of the rounded two
        // pi is not quite zero, so the computed point would leave the ring open by a tiny gap.
        ring.ordinates.Add(k == 999 ? 100.0 : 100 * std::cos(t));
        ring.ordinates.Add(k == 999 ? 0.0 : 100 * std::sin(t));
    }
    ASSERT_EQ(ring.ordinates.GetSize(), 2000);
    InsertSql(1, ring);
    const auto read = ReadAll();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at(1).m_elements[0].m_points.GetSize(), 1000);
    // Point 500 has its x at index 2 * 500 = 1000. Exact equality holds because Number writes
    // enough digits.
    EXPECT_EQ(read.at(1).m_elements[0].m_points[500].x, ring.ordinates[1000]);
}

// A null geometry counts as decoded, with type 0 and no elements, so it stays apart from a
// failure.
TEST_F(OracleGeometry, NullGeometriesAndNullOrdinates)
{
    Ok("INSERT INTO shapes VALUES (1, NULL)");
    Ok("INSERT INTO shapes VALUES (2, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 1), "
       "MDSYS.SDO_ORDINATE_ARRAY(NULL, 5, 4, NULL)))");
    int failures = 0;
    const auto read = ReadAll("shapes", &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at(1).m_gtype, 0);
    EXPECT_EQ(read.at(1).m_elements.GetSize(), 0);
    // Null ordinates read as zero: the points become (0,5) and (4,0), whose box runs from (0,0) to
    // (4,5).
    ExpectSameExtent(read.at(2).m_extent, SDOExtent{{0, 0, 0}, {4, 5, 0}}, "null ordinates");
}

TEST_F(OracleGeometry, UnreadableValuesDecodeAsFalseAndTheFetchGoesOn)
{
    // Values that are not geometries or dimension arrays at all.
    Ok("CREATE TABLE oddities (id NUMBER, text VARCHAR2(40))");
    Ok("INSERT INTO oddities VALUES (1, 'not a geometry')");
    Ok("INSERT INTO oddities VALUES (2, '(2003,,,\"{1,1003,3\",)')");
    // This text has the full form of a geometry, a rectangle from (0,0) to (4,2), so it must
    // decode even though its column is plain text.
    Ok("INSERT INTO oddities VALUES (3, '(2003,,,\"{1,1003,3}\",\"{0,0,4,2}\")')");
    ObjectCursor cursor(&connection);
    void* object = nullptr;
    void* indicator = nullptr;
    cursor.Open();
    cursor.Prepare("SELECT text FROM oddities ORDER BY id");
    cursor.DefineGeometryByPos(1, &object, &indicator);
    cursor.Execute(1);
    std::vector<int> decoded;
    try {
        for (;;) {
            CSDOGeometry g;
            // The result is stored instead of asserted, so that a row that fails to decode does
            // not stop the loop and the rows after it are still fetched.
            decoded.push_back(cursor.ReadGeometry(object, static_cast<SDOGeometryIndicator*>(indicator), &dims, &g));
            cursor.FreeObject(object);
            cursor.Fetch(1);
        }
    } catch (CCursorDataException* e) {
        EXPECT_EQ(e->m_status, 100);
        e->Delete();
    }
    cursor.Close();
    EXPECT_EQ(decoded, (std::vector<int>{FALSE, FALSE, TRUE}));

    // The closed cursor is opened again for a second statement, this time reading the text as a
    // dimension array.
    cursor.Open();
    cursor.Prepare("SELECT text FROM oddities WHERE id = 1");
    cursor.DefineDimArrayByPos(1, &object, &indicator);
    cursor.Execute(1);
    CArray<CSDODimElement> elements;
    EXPECT_FALSE(cursor.ReadDimArray(object, static_cast<short*>(indicator), elements));
    cursor.FreeObject(object);
    cursor.Close();
}

TEST_F(OracleGeometry, DimensionArraysReadWithDefaults)
{
    Ok("INSERT INTO user_sdo_geom_metadata VALUES ('EMPTY', 'GEOM', NULL, NULL)");
    ObjectCursor cursor(&connection);
    void* object = nullptr;
    void* indicator = nullptr;
    cursor.Open();
    // Descending order puts SHAPES ahead of EMPTY, so the filled array comes first and the null
    // one second.
    cursor.Prepare("SELECT diminfo FROM user_sdo_geom_metadata ORDER BY table_name DESC");
    cursor.DefineDimArrayByPos(1, &object, &indicator);
    cursor.Execute(1);
    CArray<CSDODimElement> elements;
    // The indicator of a dimension array is read as a single short, where that of a geometry is a
    // structure.
    ASSERT_TRUE(cursor.ReadDimArray(object, static_cast<short*>(indicator), elements));
    ASSERT_EQ(elements.GetSize(), 2);
    EXPECT_STREQ(elements[0].m_name, "X");
    EXPECT_STREQ(elements[1].m_name, "Y");
    EXPECT_EQ(elements[0].m_lowerBound, -2000);
    EXPECT_EQ(elements[1].m_upperBound, 2000);
    EXPECT_EQ(elements[0].m_tolerance, 0.0005);
    cursor.FreeObject(object);
    cursor.Fetch(1);
    // The same elements array is passed again on purpose: a null array must read as success and
    // clear out the two entries left from the first row.
    ASSERT_TRUE(cursor.ReadDimArray(object, static_cast<short*>(indicator), elements));
    EXPECT_EQ(elements.GetSize(), 0);
    cursor.FreeObject(object);
    cursor.Close();
}

TEST_F(OracleGeometry, SpatialIndexFilterAndAggregate)
{
    ShapeMaker maker(99);
    for (int i = 0; i < 40; ++i) InsertSql(i, maker.Make(i));
    const std::string window =
        "sdo_filter(geom, MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 1003, 3), "
        "MDSYS.SDO_ORDINATE_ARRAY(-500, -500, 500, 500)), 'querytype=window') = 'TRUE'";
    // Without a spatial index the filter is refused, as Oracle refuses it.
    EXPECT_EQ(Run("SELECT id FROM shapes WHERE " + window).error, 13226);
    Ok("CREATE INDEX shapes_sidx ON shapes (geom) INDEXTYPE IS MDSYS.SPATIAL_INDEX");
    // Only the index made with the spatial index type is one.
    const auto indexes =
        Rows("SELECT index_name, ityp_name FROM user_indexes WHERE table_name = 'SHAPES' ORDER BY ityp_name", 2);
    // The second index is the one behind the primary key. It has no index type, and nulls sort
    // last, so it comes after the spatial one.
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(indexes[0], (std::vector<std::string>{"SHAPES_SIDX", "SPATIAL_INDEX"}));
    EXPECT_EQ(indexes[1][1], "<null>");
    const std::map<int, CSDOGeometry> all = ReadAll();
    // The expected ids come from the decoded boxes, with touching edges counted as a hit. The
    // filter thus has to answer by box and not by exact shape.
    std::vector<std::vector<std::string>> expected;
    for (const auto& [id, g] : all)
        if (g.m_extent.max.x >= -500 && g.m_extent.min.x <= 500 && g.m_extent.max.y >= -500 && g.m_extent.min.y <= 500)
            expected.push_back({std::to_string(id)});
    EXPECT_EQ(Rows("SELECT id FROM shapes WHERE " + window + " ORDER BY id", 1), expected);
    // The box test is served by the index.
    Ok("SET enable_seqscan = off");
    bool served = false;
    // The plan gives the index name in lower case, as PostgreSQL folds unquoted names.
    for (const auto& row : Rows("EXPLAIN SELECT id FROM shapes WHERE " + window, 1))
        served = served || row[0].find("shapes_sidx") != std::string::npos;
    EXPECT_TRUE(served);

    // The aggregate box of everything: an optimized rectangle.
    ObjectCursor cursor(&connection);
    void* object = nullptr;
    void* indicator = nullptr;
    cursor.Open();
    cursor.Prepare("SELECT sdo_aggr_mbr(geom) FROM shapes");
    cursor.DefineGeometryByPos(1, &object, &indicator);
    cursor.Execute(1);
    CSDOGeometry box;
    ASSERT_TRUE(cursor.ReadGeometry(object, static_cast<SDOGeometryIndicator*>(indicator), &dims, &box));
    cursor.FreeObject(object);
    cursor.Close();
    EXPECT_EQ(box.m_gtype, 2003);
    ASSERT_EQ(box.m_elements.GetSize(), 1);
    // Five is the point count of a rectangle written as a closed ring, with the first corner
    // repeated.
    EXPECT_EQ(box.m_elements[0].m_points.GetSize(), 5);
    // Starting from a real extent avoids made-up initial bounds, but it needs a map that is not
    // empty.
    SDOExtent total = all.begin()->second.m_extent;
    for (const auto& [id, g] : all) {
        total.min.x = std::fmin(total.min.x, g.m_extent.min.x);
        total.min.y = std::fmin(total.min.y, g.m_extent.min.y);
        total.max.x = std::fmax(total.max.x, g.m_extent.max.x);
        total.max.y = std::fmax(total.max.y, g.m_extent.max.y);
    }
    ExpectSameExtent(box.m_extent, total, "aggregate box");
}

TEST_F(OracleGeometry, LengthsAndAreasTakeArcsAsCurves)
{
    // A half circle of radius 2, and a 10 by 5 rectangle.
    Ok("INSERT INTO shapes VALUES (1, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 2), "
       "MDSYS.SDO_ORDINATE_ARRAY(2, 0, 0, 2, -2, 0)))");
    Ok("INSERT INTO shapes VALUES (2, MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 1003, 3), "
       "MDSYS.SDO_ORDINATE_ARRAY(0, 0, 10, 5)))");
    // Half the circumference of radius 2 is 2 pi, about 6.283. Straight chords through the same
    // three points would give about 5.657, far outside the tolerance.
    EXPECT_NEAR(std::stod(One("SELECT sdo_geom.sdo_length(geom, 0.005) FROM shapes WHERE id = 1")), 2 * kPi, 1e-9);
    // The length of a polygon is its perimeter, 2 * (10 + 5), though just two corners are stored.
    EXPECT_NEAR(std::stod(One("SELECT sdo_geom.sdo_length(geom, 0.005) FROM shapes WHERE id = 2")), 30, 1e-9);
    EXPECT_NEAR(std::stod(One("SELECT sdo_geom.sdo_area(geom, 0.005) FROM shapes WHERE id = 2")), 50, 1e-9);
}
