// The Oracle Spatial writer on the PostgreSQL stand-in: the geometry texts
// of every family, attribute values, the key sequence, restricted and
// append-only updates, deletes in batches, roll-back and the extent written
// at the end. Written features are read back through the Oracle reader.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "DateTime.h"
#include "FileUtils.h"
#include "OracleSDOUtility.h"
#include "OracleSDOWriter.h"
#include "OracleTestSupport.h"
#include "OrbalDataset.h"
#include "OrbalDatasetClient.h"
#include "OrbalDatasetInfo.h"
#include "ShapeWriterFast.h"

using oratest::OracleStand;

namespace {

// One feature as read back, in standard containers that can be compared directly. parts holds the
// number of vertices of each part, so x and y hold the parts one after another.
struct Feature {
    std::vector<unsigned> parts;
    std::vector<double> x, y;
    std::map<std::string, std::string> values;
};

// Receives the features during SearchAll in ReadBack and keeps them by id. Only the callback with
// world coordinates stores anything; the others just answer 1. dataset must be set before the
// search, because that callback reads the attributes through it.
struct Collector : COrbalDatasetClient {
    COrbalDataset* dataset = nullptr;
    std::map<int, Feature> features;
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
    int Orbal_FeatureWorld(void*, int id, EnumFeatureType, CArray<double>& X, CArray<double>& Y, CArray<double>&,
                           CArray<double>&, CUIntArray& sizes, int count) override
    {
        Feature f;
        // Only the first count entries of sizes are taken, while the coordinates are copied in
        // full.
        f.parts.assign(sizes.GetData(), sizes.GetData() + count);
        f.x.assign(X.GetData(), X.GetData() + X.GetSize());
        f.y.assign(Y.GetData(), Y.GetData() + Y.GetSize());
        CMap<CString, COleVariant> row;
        dataset->ReadAttributes(id, row);
        // Values are kept as text, so a test compares dates and numbers in the form
        // VariantToString gives them.
        for (auto& [k, v] : row) f.values[k.c_str()] = VariantToString(v).c_str();
        features[id] = f;
        return 1;
    }
};

// Builds the writer's input arrays from plain lists: the vertex count of each part, then the
// coordinates as x, y pairs. z and m stay empty, since the tests write flat geometry.
struct Geo {
    CUIntArray parts;
    CArray<double> x, y, z, m;
    Geo(std::initializer_list<unsigned> p, std::initializer_list<double> xy)
    {
        for (unsigned v : p) parts.Add(v);
        bool isX = true;
        // Values go to x and y in turn: {0, 0, 0, 10} gives x = 0, 0 and y = 0, 10. The list needs
        // an even length, or x ends up one longer than y.
        for (double v : xy) {
            (isX ? x : y).Add(v);
            isX = !isX;
        }
    }
    std::vector<double> X() const { return std::vector<double>(x.begin(), x.end()); }
    std::vector<double> Y() const { return std::vector<double>(y.begin(), y.end()); }
};

}  // namespace

class OracleWriter : public OracleStand {
protected:
    void SetUp() override
    {
        OracleStand::SetUp();
        if (HasFatalFailure()) return;
        Connect();
        // The random word gives each test a log of its own, so statements from another test or run
        // are not counted here.
        log = std::string(::testing::TempDir()) + "pgoci-writer-" + oratest::RandomWord(8) + ".log";
        ::setenv("PGOCI_STATEMENT_LOG", log.c_str(), 1);
    }
    // The variable is removed before the file, so the log is no longer asked for when the base
    // class ends the fixture.
    void TearDown() override
    {
        ::unsetenv("PGOCI_STATEMENT_LOG");
        std::remove(log.c_str());
        OracleStand::TearDown();
    }
    CGeoDatabaseConnectInfo Info() { return CGeoDatabaseConnectInfo(oratest::kSource, user.c_str(), password.c_str(), 10000); }

    std::string Statements()
    {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The log grows over the whole test, so a caller interested in one call takes the count before
    // and after it and compares the difference.
    size_t Count(const std::string& text)
    {
        const std::string all = Statements();
        size_t n = 0;
        for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) ++n;
        return n;
    }

    // A feature class with every attribute kind and one first row of the
    // given geometry (the geometry type is read from the rows).
    void MakeClass(const std::string& table, const std::string& firstGeometry)
    {
        Ok("CREATE TABLE " + table + " (ID NUMBER(10,0) PRIMARY KEY, NAME VARCHAR2(40), WIDTH NUMBER(10,2), "
           "LANES NUMBER(10,0), BUILT DATE, GEOM MDSYS.SDO_GEOMETRY)");
        // The declared extent is 0 to 100 on both axes with tolerance 0.005;
        // CommitWithExtentWritesTheWidenedDimensions starts from these values.
        Ok("INSERT INTO USER_SDO_GEOM_METADATA VALUES ('" + table + "', 'GEOM', MDSYS.SDO_DIM_ARRAY("
           "MDSYS.SDO_DIM_ELEMENT('X', 0, 100, 0.005), MDSYS.SDO_DIM_ELEMENT('Y', 0, 100, 0.005)), NULL)");
        // An empty geometry text leaves the table without rows, and so without a geometry type to
        // read. TablesThatCannotBeEditedAreRefused needs such a table.
        if (!firstGeometry.empty())
            Ok("INSERT INTO " + table + " (ID, NAME, GEOM) VALUES (1, 'first', " + firstGeometry + ")");
        // Without this commit the writer's roll-back would also remove the prepared row, and a
        // second session could not see it.
        Ok("COMMIT");
    }
    // A class of polygons with one closed triangle in row 1, so the first key the writer hands out
    // in a test is normally 2.
    void MakePolygons()
    {
        MakeClass("PARCELS", "MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1), "
                             "MDSYS.SDO_ORDINATE_ARRAY(0,0, 10,0, 10,10, 0,0))");
    }

    // Opens the table with its own logon, so it sees only committed work: call it after EndUpdate
    // has committed. The features are returned by value because the dataset and the collector end
    // here.
    std::map<int, Feature> ReadBack(const char* table)
    {
        COrbalDataset dataset;
        CString name = table;
        EXPECT_TRUE(dataset.OpenGeoDatabaseORACLE(oratest::kSource, user.c_str(), password.c_str(), name, nullptr, 10000));
        Collector c;
        c.dataset = &dataset;
        dataset.SearchAll(&c, ORX_SEARCH_GEOMETRY, &dataset);
        return c.features;
    }

    // Maps the given ids to true. An id stored with false counts as not selected, which
    // RestrictedUpdatesReachOnlyTheirRows adds by hand.
    CMap<int, bool> Selection(std::initializer_list<int> ids)
    {
        CMap<int, bool> s;
        for (int id : ids) s.SetAt(id, true);
        return s;
    }

    std::string log;
};

TEST_F(OracleWriter, GeometryTextsOfEveryFamilyReadBackAsWritten)
{
    MakePolygons();
    MakeClass("ROADS", "MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,2,1), "
                       "MDSYS.SDO_ORDINATE_ARRAY(0,0, 1,1))");
    MakeClass("WELLS", "MDSYS.SDO_GEOMETRY(2005, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1,1,1), "
                       "MDSYS.SDO_ORDINATE_ARRAY(0,0))");
    MakeClass("SITES", "MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(1,1,NULL), NULL, NULL)");
    // In the element info each start is a position in the ordinate list counted from 1. A first
    // ring of 5 vertices fills 10 ordinates, so the second starts at 11; after 4 vertices it
    // starts at 9, and after a line of 3 at 7.
    struct Case {
        const char* table;
        Geo geometry;
        // Polygon rings are written in the opposite direction: 0,0, 0,10, 10,10, 10,0 is expected
        // as 0,0, 10,0, 10,10, 0,10. The reader turns them back, so the comparison below uses the
        // original order. The text for two outer rings stops before the ordinates, so only its
        // start is checked.
        const char* text;
    } cases[] = {
        // clockwise outer ring of 5 vertices and a counter-clockwise hole
        {"PARCELS", Geo({5, 5}, {0, 0, 0, 10, 10, 10, 10, 0, 0, 0, 2, 2, 4, 2, 4, 4, 2, 4, 2, 2}),
         "MDSYS.SDO_GEOMETRY(2003,NULL,NULL,MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1,11,2003,1),MDSYS.SDO_ORDINATE_ARRAY("
         "0,0,10,0,10,10,0,10,0,0,2,2,2,4,4,4,4,2,2,2))"},
        // two clockwise rings
        {"PARCELS", Geo({4, 4}, {20, 20, 20, 21, 21, 20, 20, 20, 30, 30, 30, 31, 31, 30, 30, 30}),
         "MDSYS.SDO_GEOMETRY(2007,NULL,NULL,MDSYS.SDO_ELEM_INFO_ARRAY(1,1003,1,9,1003,1),"},
        {"ROADS", Geo({3, 4}, {0, 0, 1, 1, 2, 0, 5, 5, 6, 6, 7, 5, 8.25, 6.5}),
         "MDSYS.SDO_GEOMETRY(2002,NULL,NULL,MDSYS.SDO_ELEM_INFO_ARRAY(1,2,1,7,2,1),MDSYS.SDO_ORDINATE_ARRAY("
         "0,0,1,1,2,0,5,5,6,6,7,5,8.25,6.5))"},
        {"WELLS", Geo({5}, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}),
         "MDSYS.SDO_GEOMETRY(2005,NULL,NULL,MDSYS.SDO_ELEM_INFO_ARRAY(1,1,5),MDSYS.SDO_ORDINATE_ARRAY("
         "1,1,2,2,3,3,4,4,5,5))"},
        {"SITES", Geo({1}, {0.1, 7}),
         "MDSYS.SDO_GEOMETRY(2001,NULL,MDSYS.SDO_POINT_TYPE(0.10000000000000000555,7,NULL), NULL,NULL)"},
    };
    for (auto& c : cases) {
        COracleSDOWriter w;
        // With neither a clause nor a selection the update can only add, which is enough here.
        ASSERT_EQ(w.BeginUpdate(&connection, c.table, nullptr, nullptr, nullptr, 0, 0), 1) << c.table;
        CArray<COleVariant> none;
        ASSERT_EQ(w.AddFeature(c.geometry.parts, c.geometry.x, c.geometry.y, c.geometry.z, c.geometry.m, none), 1)
            << c.table;
        const long key = w.GetLastAddedObjectID();
        // Only a lower bound: row 1 exists, and the sequence does not go back when an earlier
        // case's row is deleted, so the exact key depends on the cases before.
        EXPECT_GE(key, 2) << c.table;
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
        EXPECT_EQ(w.IsOpen(), 0);
        EXPECT_NE(Statements().find(c.text), std::string::npos) << c.text << "\n" << Statements();
        auto back = ReadBack(c.table);
        // Asked before the lookup below, because operator[] would quietly create an empty feature
        // for a missing key.
        ASSERT_TRUE(back.count(static_cast<int>(key))) << c.table;
        const Feature& f = back[static_cast<int>(key)];
        // Compared exactly, without a tolerance. This is why 0.1 is written as
        // 0.10000000000000000555: twenty digits are enough to get the same double back.
        EXPECT_EQ(f.x, c.geometry.X()) << c.table;
        EXPECT_EQ(f.y, c.geometry.Y()) << c.table;
        // The single point of SITES is the one case whose parts are not compared. WELLS has one
        // part too, but its count of 5 points has to be kept.
        if (c.geometry.parts.GetSize() > 1 || std::string(c.table) == "WELLS") {
            EXPECT_EQ(f.parts, std::vector<unsigned>(c.geometry.parts.begin(), c.geometry.parts.end())) << c.table;
        }
        // each case adds one more feature to its table next time: start over
        Ok(std::string("DELETE FROM ") + c.table + " WHERE ID > 1");
        Ok("COMMIT");
    }
}

TEST_F(OracleWriter, AttributeValuesAreStoredUnchanged)
{
    MakePolygons();
    COracleSDOWriter w;
    ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, nullptr, 0, 0), 1);
    // A small closed triangle, clockwise as the writer's outer rings are; the geometry is not what
    // this test looks at.
    Geo g({4}, {0, 0, 0, 1, 1, 0, 0, 0});
    // every value empty: key and geometry only
    CArray<COleVariant> empty;
    // Four empty values, one for each attribute column: NAME, WIDTH, LANES and BUILT.
    empty.SetSize(4);
    ASSERT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, empty), 1);
    // The column list must leave out the empty attributes altogether, not write them as NULL. The
    // key is 2 because MakePolygons made row 1.
    EXPECT_NE(Statements().find("INSERT INTO PARCELS (ID,GEOM) VALUES (2,MDSYS.SDO_GEOMETRY(2003,"), std::string::npos)
        << Statements();
    // Field names match in any case, as "name" and "Lanes" show. A name that the table does not
    // have is dropped, and the feature is still added.
    CMap<CString, COleVariant> values;
    values["name"] = COleVariant("Corso d'Italia");
    values["WIDTH"] = COleVariant(7.25);
    values["Lanes"] = COleVariant(4L);
    values["BUILT"] = COleVariant("1999/12/31 23:59:58");
    values["NOPE"] = COleVariant("dropped");
    ASSERT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, values), 1);
    // a date as a date variant, and a date text that tries to leave its quotes
    CMap<CString, COleVariant> dated;
    // The same column filled from a date variant instead of a text; the parts are chosen so that
    // day, month, hour and minute cannot be swapped unnoticed.
    DateParts p{};
    p.year = 2021; p.month = 3; p.day = 4; p.hour = 5; p.minute = 6; p.second = 7;
    COleVariant when;
    when.vt = VT_DATE;
    when.date = OleDateFromParts(p);
    dated["BUILT"] = when;
    ASSERT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, dated), 1);
    CMap<CString, COleVariant> hostile;
    hostile["BUILT"] = COleVariant("2020/01/01 00:00:00','YYYY') , NULL) --");
    // The result is not checked, since the database may or may not accept such a date. What counts
    // is the statement: the quotes inside the text are doubled, so it stays one argument of
    // TO_DATE.
    w.AddFeature(g.parts, g.x, g.y, g.z, g.m, hostile);
    // the text stays one literal, whatever the database makes of it
    EXPECT_NE(Statements().find("TO_DATE('2020/01/01 00:00:00'',''YYYY'') , NULL) --','YYYY/MM/DD HH24:MI:SS')"),
              std::string::npos);
    // The commit must succeed whatever became of the last feature.
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);

    auto back = ReadBack("PARCELS");
    // At least four, because the feature with the odd date may have been stored as a fifth. The
    // checks below use only keys 2 to 4, in the order of the calls above.
    ASSERT_GE(back.size(), 4u);
    EXPECT_EQ(back[2].values["NAME"], "");
    EXPECT_EQ(back[3].values["NAME"], "Corso d'Italia");
    EXPECT_EQ(back[3].values["WIDTH"], "7.25");
    EXPECT_EQ(back[3].values["LANES"], "4");
    EXPECT_EQ(back[3].values["BUILT"], "1999/12/31 23:59:58");
    EXPECT_EQ(back[4].values["BUILT"], "2021/03/04 05:06:07");
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS WHERE ID <= 4"), "4");
}

TEST_F(OracleWriter, AppendOnlyUpdatesOnlyAdd)
{
    MakePolygons();
    COracleSDOWriter w;
    // No clause and no selection: this is what makes an update append-only, and the calls that
    // change or delete rows must then answer 0.
    ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, nullptr, 0, 0), 1);
    Geo g({4}, {0, 0, 0, 1, 1, 0, 0, 0});
    CMap<CString, COleVariant> none;
    COleVariant v("x");
    EXPECT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, none), 1);
    EXPECT_EQ(w.ReplaceFeature(1, g.parts, g.x, g.y, g.z, g.m, none), 0);
    EXPECT_EQ(w.ReplaceFeatureGeometry(1, g.parts, g.x, g.y, g.z, g.m), 0);
    EXPECT_EQ(w.SetFieldValue(1, "NAME", v), 0);
    EXPECT_EQ(w.DeleteFeature(1), 0);
    // Deletes are refused with a clause of their own as well as without one; a clause given here
    // does not lift the restriction.
    EXPECT_EQ(w.DeleteFeatures("ID = 1", nullptr), 0);
    EXPECT_EQ(w.DeleteFeatures(nullptr, nullptr), 0);
    // The refused calls do not spoil the update: the one added feature is still committed, which
    // makes two rows with the first.
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(One("SELECT NAME FROM PARCELS WHERE ID = 1"), "first");
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS"), "2");
}

TEST_F(OracleWriter, RestrictedUpdatesReachOnlyTheirRows)
{
    MakePolygons();
    // Rows 2 to 4 have no geometry and carry their id in LANES, so a changed value is easy to
    // recognise.
    for (int id = 2; id <= 4; ++id)
        Ok("INSERT INTO PARCELS (ID, NAME, LANES) VALUES (" + std::to_string(id) + ", 'n', " + std::to_string(id) + ")");
    Ok("COMMIT");
    Geo g({4}, {50, 50, 50, 60, 60, 50, 50, 50});
    CMap<CString, COleVariant> values;
    values["NAME"] = COleVariant("changed");
    {
        // a clause: OBJECTID stands for the key; every change stays inside it
        COracleSDOWriter w;
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, "OBJECTID >= 3", nullptr, 0, 0), 1);
        EXPECT_EQ(w.ReplaceFeature(3, g.parts, g.x, g.y, g.z, g.m, values), 1);
        COleVariant lanes(9L);
        // A result of 1 means that the statement ran, not that it changed a row; the count and the
        // value read after the commit show that row 2 was left alone.
        EXPECT_EQ(w.SetFieldValue(2, "LANES", lanes), 1) << "runs, but the clause leaves row 2 alone";
        EXPECT_EQ(w.SetFieldValue(4, "LANES", lanes), 1);
        // An unknown column is refused with 0, and the update goes on.
        EXPECT_EQ(w.SetFieldValue(4, "NOSUCH", lanes), 0);
        EXPECT_EQ(w.DeleteFeature(2), 1) << "runs, but the clause keeps row 2";
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
        EXPECT_EQ(One("SELECT NAME FROM PARCELS WHERE ID = 3"), "changed");
        EXPECT_EQ(One("SELECT LANES FROM PARCELS WHERE ID = 2"), "2");
        EXPECT_EQ(One("SELECT LANES FROM PARCELS WHERE ID = 4"), "9");
        EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS WHERE ID = 2"), "1");
        // The call's own condition and the update's clause each stand in brackets, joined by AND,
        // so an OR inside one of them cannot widen the other. OBJECTID has been replaced by the
        // key column ID.
        EXPECT_NE(Statements().find("DELETE FROM PARCELS WHERE ( ID = 2 ) AND ( ID >= 3 )"), std::string::npos);
    }
    {
        // a selection: unselected ids are refused
        COracleSDOWriter w;
        CMap<int, bool> selection = Selection({2});
        // Row 4 is in the map but marked false, and row 3 is not in it at all; both must be
        // refused. Of the four rows only row 2 goes, which leaves three.
        selection.SetAt(4, false);
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, &selection, 0, 0), 1);
        EXPECT_EQ(w.ReplaceFeatureGeometry(4, g.parts, g.x, g.y, g.z, g.m), 0);
        EXPECT_EQ(w.DeleteFeature(3), 0);
        EXPECT_EQ(w.DeleteFeature(2), 1);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
        EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS"), "3");
    }
    // a clause that is more than one condition never runs
    COracleSDOWriter w;
    EXPECT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, "ID > 0; DELETE FROM PARCELS", nullptr, 0, 0), 0);
    // The same writer can begin again after a refused BeginUpdate, as no update was opened by it.
    ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, "ID > 0", nullptr, 0, 0), 1);
    // A clause passed to a delete is held to the same rule as the one given at the start.
    EXPECT_EQ(w.DeleteFeatures("1=1; DROP TABLE PARCELS", nullptr), 0);
    w.EndUpdate(ORX_END_ROLLBACK, ORX_EXTENT_KEEP);
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS"), "3");
}

TEST_F(OracleWriter, SelectedDeletesGoInBatchesOfAHundred)
{
    MakePolygons();
    // Adds keys 2 to 201, two full batches beside row 1.
    for (int id = 2; id <= 201; ++id) Ok("INSERT INTO PARCELS (ID) VALUES (" + std::to_string(id) + ")");
    Ok("COMMIT");
    struct Case {
        int first, count;
        size_t batches;
    } cases[] = {{2, 100, 1}, {102, 100, 1}};
    // The first round deletes keys 2 to 101, the second 102 to 201. Exactly 100 keys must give one
    // statement, without an empty one after it.
    for (const auto& c : cases) {
        CMap<int, bool> selection;
        for (int id = c.first; id < c.first + c.count; ++id) selection.SetAt(id, true);
        COracleSDOWriter w;
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, &selection, 0, 0), 1);
        const size_t before = Count("DELETE FROM PARCELS WHERE ID IN ( ");
        CArray<int> deleted;
        EXPECT_EQ(w.DeleteFeatures(nullptr, &deleted), 1);
        // The caller's array receives the deleted ids, one for each selected row.
        EXPECT_EQ(deleted.GetSize(), c.count);
        EXPECT_EQ(Count("DELETE FROM PARCELS WHERE ID IN ( ") - before, c.batches);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    }
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS"), "1");
    // 101 selected: two batches
    for (int id = 2; id <= 102; ++id) Ok("INSERT INTO PARCELS (ID) VALUES (" + std::to_string(id) + ")");
    Ok("COMMIT");
    CMap<int, bool> selection;
    for (int id = 2; id <= 102; ++id) selection.SetAt(id, true);
    COracleSDOWriter w;
    ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, &selection, 0, 0), 1);
    const size_t before = Count("DELETE FROM PARCELS WHERE ID IN ( ");
    // An empty clause works like a null one, and the list of deleted ids may be left out.
    EXPECT_EQ(w.DeleteFeatures("", nullptr), 1);
    // 101 keys make one statement of 100 and one of a single key.
    EXPECT_EQ(Count("DELETE FROM PARCELS WHERE ID IN ( ") - before, 2u);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS"), "1");
}

TEST_F(OracleWriter, AMissingOrLaggingSequenceStartsAfterTheLargestKey)
{
    MakePolygons();
    Ok("INSERT INTO PARCELS (ID) VALUES (41)");
    Ok("COMMIT");
    Geo g({4}, {0, 0, 0, 1, 1, 0, 0, 0});
    CArray<COleVariant> none;
    {
        COracleSDOWriter w;  // no sequence yet
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, nullptr, 0, 0), 1);
        ASSERT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, none), 1);
        // The largest key is 41, so the new sequence starts at 42.
        EXPECT_EQ(w.GetLastAddedObjectID(), 42);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    }
    // the sequence stands one insert ahead (43 was taken); a key far beyond it
    Ok("INSERT INTO PARCELS (ID) VALUES (90)");
    Ok("COMMIT");
    {
        COracleSDOWriter w;
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, nullptr, 0, 0), 1);
        ASSERT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, none), 1);
        // The sequence would have gone on in the forties and could later run into key 90. It is
        // moved past the largest key, so the two features get 91 and 92.
        EXPECT_EQ(w.GetLastAddedObjectID(), 91);
        ASSERT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, none), 1);
        EXPECT_EQ(w.GetLastAddedObjectID(), 92);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    }
    {
        COracleSDOWriter w;  // a sequence ahead of the keys is kept
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, nullptr, 0, 0), 1);
        ASSERT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, none), 1);
        // The largest key is now 92, but the key given is 94 and not 93: a gap is accepted, as
        // long as new keys stay above those in use.
        EXPECT_EQ(w.GetLastAddedObjectID(), 94);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    }
}

TEST_F(OracleWriter, TablesThatCannotBeEditedAreRefused)
{
    MakeClass("EMPTYONE", "");
    // Has a geometry, a row and its metadata entry, so the missing primary key is the only reason
    // left to refuse it.
    Ok("CREATE TABLE NOKEY (ID NUMBER(10,0), GEOM MDSYS.SDO_GEOMETRY)");
    Ok("INSERT INTO NOKEY VALUES (1, MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(1,1,NULL), NULL, NULL))");
    Ok("INSERT INTO USER_SDO_GEOM_METADATA VALUES ('NOKEY', 'GEOM', MDSYS.SDO_DIM_ARRAY("
       "MDSYS.SDO_DIM_ELEMENT('X', 0, 100, 0.005), MDSYS.SDO_DIM_ELEMENT('Y', 0, 100, 0.005)), NULL)");
    Ok("COMMIT");
    MakePolygons();
    COracleSDOWriter w;
    // EMPTYONE has no row to read a geometry type from, and NOSUCH does not exist. The last two
    // texts hold more than a table name and must be refused as a whole, although PARCELS itself
    // exists.
    for (const char* table : {"EMPTYONE", "NOKEY", "NOSUCH", "PARCELS WHERE 1=1 OR ID", "PARCELS;DROP TABLE PARCELS"})
        EXPECT_EQ(w.BeginUpdate(&connection, table, nullptr, nullptr, nullptr, 0, 0), 0) << table;
    EXPECT_EQ(w.IsOpen(), 0);
    // An append-only update takes no locks, even when asked to.
    EXPECT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, nullptr, 1, 0), 1);
    EXPECT_EQ(w.FeatureLock(), nullptr);
    w.EndUpdate(ORX_END_ROLLBACK, ORX_EXTENT_KEEP);
    // The description form makes its own connection; a wrong login fails.
    CGeoDatabaseConnectInfo wrong(oratest::kSource, user.c_str(), "wrong", 10000);
    // The refused logon leaves the writer closed, so the same object can begin with the right
    // description just below.
    EXPECT_EQ(w.BeginUpdate(wrong, "PARCELS", nullptr, nullptr, nullptr, 0, 0), 0);
    CGeoDatabaseConnectInfo info = Info();
    ASSERT_EQ(w.BeginUpdate(info, "PARCELS", nullptr, "ID = 1", nullptr, 0, 0), 1);
    COleVariant name("own");
    EXPECT_EQ(w.SetFieldValue(1, "NAME", name), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    // Read through the fixture's connection, a different session from the one the writer made, so
    // the change must have been committed.
    EXPECT_EQ(One("SELECT NAME FROM PARCELS WHERE ID = 1"), "own");
}

TEST_F(OracleWriter, RollBackLeavesNoEditBehind)
{
    MakePolygons();
    Ok("INSERT INTO PARCELS (ID, NAME) VALUES (2, 'two')");
    Ok("COMMIT");
    Geo g({4}, {0, 0, 0, 1, 1, 0, 0, 0});
    CMap<CString, COleVariant> values;
    values["NAME"] = COleVariant("changed");
    {
        COracleSDOWriter w;
        // The clause matches every row. It is given to allow changes and deletes, which an update
        // without a clause or selection refuses.
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, "ID > 0", nullptr, 0, 0), 1);
        EXPECT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, values), 1);
        EXPECT_EQ(w.ReplaceFeature(1, g.parts, g.x, g.y, g.z, g.m, values), 1);
        EXPECT_EQ(w.DeleteFeature(2), 1);
        // The query runs on the writer's own connection and so sees the uncommitted work: the
        // added feature and the replaced row 1.
        EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS WHERE NAME = 'changed'"), "2") << "inside the update";
        // Asking for a larger extent together with a roll-back is accepted, and the rows still
        // return to their old state.
        ASSERT_EQ(w.EndUpdate(ORX_END_ROLLBACK, ORX_EXTENT_ENLARGE), 1);
    }
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS"), "2");
    EXPECT_EQ(One("SELECT NAME FROM PARCELS WHERE ID = 1"), "first");
    EXPECT_EQ(One("SELECT NAME FROM PARCELS WHERE ID = 2"), "two");
    {
        // destroying an update that was not ended rolls it back too
        COracleSDOWriter w;
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, "ID > 0", nullptr, 0, 0), 1);
        // Without a condition of its own the delete reaches every row of the update's clause, here
        // both. The writer is destroyed at the end of this block without EndUpdate.
        EXPECT_EQ(w.DeleteFeatures(nullptr, nullptr), 1);
    }
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS"), "2");
}

TEST_F(OracleWriter, CommitWithExtentWritesTheWidenedDimensions)
{
    MakePolygons();
    COracleSDOWriter w;
    ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, nullptr, 0, 0), 1);
    // The triangle reaches from -5 to 30 in X and from 20 to 150 in Y, so it leaves the declared 0
    // to 100 at one end of each axis.
    Geo g({4}, {-5, 20, -5, 150, 30, 20, -5, 20});
    CArray<COleVariant> none;
    ASSERT_EQ(w.AddFeature(g.parts, g.x, g.y, g.z, g.m, none), 1);
    ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
    CArray<CSDODimElement> dims;
    ASSERT_TRUE(COracleSDOUtility::OCIReadFeatureClassDimension(&connection, "PARCELS", dims));
    ASSERT_EQ(dims.GetSize(), 2);
    EXPECT_DOUBLE_EQ(dims[0].m_lowerBound, -5);
    // The extent only grows: X becomes -5 to 100 and Y 0 to 150. The bounds that the triangle did
    // not pass keep their old values.
    EXPECT_DOUBLE_EQ(dims[0].m_upperBound, 100);
    EXPECT_DOUBLE_EQ(dims[1].m_lowerBound, 0);
    EXPECT_DOUBLE_EQ(dims[1].m_upperBound, 150);
    // The tolerance is rewritten along with the bounds: MakeClass declared 0.005, and after the
    // commit it reads 0.000005.
    EXPECT_DOUBLE_EQ(dims[0].m_tolerance, 5e-6);
    EXPECT_DOUBLE_EQ(dims[1].m_tolerance, 5e-6);
}

TEST_F(OracleWriter, CopiesASourceInAndReplacesTheRowsOfAClause)
{
    MakePolygons();
    // The source: three clockwise triangles with names and lanes.
    const std::string shp = std::string(::testing::TempDir()) + "ora-copy-" + oratest::RandomWord(6) + ".shp";
    {
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD f;
        // The lower case name must still find the column NAME when the source is copied in.
        f.strName = "name"; f.lType = 200; f.lSize = 20; fields.Add(f);
        f.strName = "LANES"; f.lType = 3; f.lSize = 0; fields.Add(f);
        CShapeWriterFast sw;
        ASSERT_EQ(sw.BeginCreate(shp.c_str(), fields, SHP_POLYGON), 1);
        for (int i = 0; i < 3; ++i) {
            // The triangles are shifted by 10 in X: number 2 has x = 20, 20, 25, 20, which is
            // compared after the copy.
            Geo g({4}, {i * 10.0, 0, i * 10.0, 5, i * 10.0 + 5, 0, i * 10.0, 0});
            CArray<COleVariant> row;
            // Values go in by position, so their order must follow the field list above: the name
            // first, then the lanes.
            row.Add(COleVariant(CString("copy ") + CString(std::to_string(i))));
            row.Add(COleVariant(int32_t(i)));
            ASSERT_EQ(sw.WriteFeature(g.parts, g.x, g.y, g.z, g.m, row), 1);
        }
        // The shapefile has to be finished before the writer opens it as a source.
        ASSERT_EQ(sw.EndCreate(), 1);
    }
    COrbalDatasetInfo source;
    source.SourceType = 0;
    source.Path = shp.c_str();
    {
        COracleSDOWriter w;
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, nullptr, nullptr, 0, 0), 1);
        CArray<int> added;
        ASSERT_EQ(w.AddFeaturesFromOrbalDataset(source, &added), 1);
        // The new keys are reported in the order of the source, so key 3 holds "copy 1" and key 4
        // holds the feature with 2 lanes.
        EXPECT_EQ(std::vector<int>(added.begin(), added.end()), (std::vector<int>{2, 3, 4}));
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    }
    auto back = ReadBack("PARCELS");
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3].values["NAME"], "copy 1");
    EXPECT_EQ(back[4].values["LANES"], "2");
    EXPECT_EQ(back[4].x, (std::vector<double>{20, 20, 25, 20}));
    {
        // Replacing: the clause's rows go, the source's come in.
        COracleSDOWriter w;
        ASSERT_EQ(w.BeginUpdate(&connection, "PARCELS", nullptr, "ID > 1", nullptr, 0, 0), 1);
        CArray<int> deleted, added;
        // The condition works inside the update's clause, so of the four rows only key 2, with
        // LANES 0, is deleted. Then the three source features are added: 4 - 1 + 3 = 6 rows.
        ASSERT_EQ(w.ReplaceFeaturesFromOrbalDataset(source, "LANES = 0", &deleted, &added), 1);
        EXPECT_EQ(added.GetSize(), 3);
        ASSERT_EQ(w.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_KEEP), 1);
    }
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS"), "6");
    // One and not two: the old row with LANES 0 is gone, and the one from the source has taken its
    // place.
    EXPECT_EQ(One("SELECT COUNT(*) FROM PARCELS WHERE LANES = 0"), "1");
    std::remove(shp.c_str());
    // The three files share a stem; cutting the last 4 characters removes ".shp" before the other
    // endings are added.
    std::remove((shp.substr(0, shp.size() - 4) + ".shx").c_str());
    std::remove((shp.substr(0, shp.size() - 4) + ".dbf").c_str());
}
