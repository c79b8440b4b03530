// Routes read from a 3D line shapefile over a terrain model and from a table
// of an SQLite database.
#include <cmath>
#include <filesystem>

#include "../../../tin/tests/TinTestSupport.h"
#include "../ViewerTestSupport.h"
#include "AdoConnection.h"
#include "AdoTable.h"
#include "IniFile.h"
#include "OrbalDataset.h"
#include "QzgeomCurve3d.h"
#include "ShapeWriterFast.h"
#include "TinMesh.h"
#include "scene/FlyRoute.h"

namespace {

// The size matters for text columns, such as EVENT with 60 characters; numeric columns leave it 0.
_ADO_FIELD Field(const char* name, long type, long size = 0)
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = type;
    f.lSize = size;
    return f;
}

class RouteReaders : public viewer_test::GlTest {};

}  // namespace

TEST_F(RouteReaders, ALineShapefileOverATerrainModel)
{
    // A terrain model on the plane z = 0.5 x - 0.25 y + 10 over 3 km square.
    tintest::ModelSpec spec;
    // The tile grid starts at the origin, so the route's vertices, with x from 100 to 2800 and y
    // from 100 to 2500, all lie over the terrain that the relative heights need.
    spec.x0 = 0;
    spec.y0 = 0;
    spec.size = 1000;
    spec.cells = 4;
    spec.stripCells = 0;
    const std::filesystem::path ini = tintest::MakeModel(m_folder, spec);
    CIniFile modelFile;
    ASSERT_TRUE(modelFile.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(modelFile, 0, nullptr));

    // Two features of a 3D line set; each vertex is a route point.
    CArray<_ADO_FIELD> fields;
    // The order of these fields is the order in which each row's values must be added below:
    // speed, event, camera value.
    fields.Add(Field("SPEED", adDouble));
    fields.Add(Field("EVENT", adVarWChar, 60));
    fields.Add(Field("CAMV", adDouble));
    CShapeWriterFast writer;
    const std::string shp = PathOf("route.shp");
    ASSERT_TRUE(writer.BeginCreate(shp.c_str(), fields, SHP_POLYLINE_Z));
    struct F {
        std::vector<double> x, y, z;
        double knots;
        const char* event;
    } features[] = {{{100, 900, 1700}, {100, 300, 200}, {50, 60, 70}, 100, "FogDensity 0.3"},
                    {{2400, 2800}, {900, 2500}, {80, 40}, 200, "Explode now"}};
    for (const F& f : features) {
        CUIntArray parts;
        // Each feature has one part, given by its number of vertices, so parts holds 3 for the
        // first feature and 2 for the second.
        parts.Add(unsigned(f.x.size()));
        CArray<double> x, y, z, m;
        for (size_t i = 0; i < f.x.size(); ++i) {
            x.Add(f.x[i]);
            y.Add(f.y[i]);
            z.Add(f.z[i]);
            m.Add(0);
        }
        CArray<COleVariant> row;
        row.Add(COleVariant(f.knots));
        row.Add(COleVariant(f.event));
        row.Add(COleVariant(300.0));
        ASSERT_TRUE(writer.WriteFeature(parts, x, y, z, m, row));
    }
    // The file has to be finished before the route opens it below.
    ASSERT_EQ(writer.EndCreate(), 1);

    CFlyRoute route;
    ASSERT_TRUE(route.GetDataset().OpenSHAPE(shp.c_str()));
    // All modes, attribute names and the terrain have to be in place before ReadDataset, which
    // turns each vertex into a finished route point by them.
    route.m_nElevationMode = ELEVATION_READ_FROM_Z;
    route.m_nElevationType = ELEVATION_RELATIVE;
    route.m_pTerrain = &mesh;
    route.m_nTerrainLevel = 0;
    route.m_nSpeedMode = 3;  // attribute, knots
    route.m_strSpeedAttribute = "SPEED";
    route.m_nCameraVMode = CAMERAV_READ_FROM_ATTRIBUTE;
    route.m_strCameraVAttribute = "CAMV";
    route.m_nPitchMode = PITCH_CALCULATE;
    route.m_nRollMode = ROLL_CALCULATE;
    route.m_EventAttributes.push_back("EVENT");
    ASSERT_TRUE(route.ReadDataset());
    // The vertices of both features join into one route in file order, 3 + 2 points, so k runs on
    // across the features.
    ASSERT_EQ(route.GetPointCount(), 5);
    int k = 0;
    for (const F& f : features)
        for (size_t i = 0; i < f.x.size(); ++i, ++k) {
            const CRoutePoint& p = *route.GetPoint(k);
            EXPECT_DOUBLE_EQ(p.x, f.x[i]);
            EXPECT_DOUBLE_EQ(p.y, f.y[i]);
            // A relative height is added to the terrain below it. At the first vertex the plane
            // gives 0.5 * 100 - 0.25 * 100 + 10 = 35, so z 50 becomes 85.
            EXPECT_NEAR(p.z, f.z[i] + tintest::PlaneZ(f.x[i], f.y[i]), 1e-6) << k;
            // Knots are converted on reading: 100 becomes about 184.1 and 200 about 368.2. Every
            // vertex of a feature gets the feature's one speed.
            EXPECT_NEAR(p.speed, f.knots * 6040 * 0.3047999902464003 / 1000, 1e-9) << k;
            EXPECT_DOUBLE_EQ(p.cameraV, 300);
            // The event that does not parse is dropped.
            EXPECT_EQ(p.events.GetCommandCount(), f.knots == 100 ? 1 : 0) << k;
        }

    // With a terrain model the route is resampled along its height profile:
    // more curve points than route points, the last point on the curve's end.
    const double straight = route.GetPoint(4)->distance;
    ASSERT_TRUE(route.CreateCurve());
    const CQzgeomCurve3d* curve = route.GetCurve();
    ASSERT_NE(curve, nullptr);
    const double length = route.GetLength();
    EXPECT_NEAR(length, curve->GetLength(), 1e-9);
    EXPECT_GT(length, 0.9 * straight);
    const CRoutePoint& end = *route.GetPoint(4);
    EXPECT_NEAR(end.x, 2800, 1e-6);
    EXPECT_NEAR(end.y, 2500, 1e-6);
    // 101 places including both ends, where a lookup by distance most easily falls off the curve:
    // i = 0 asks for 0 and i = 100 for the full length.
    for (int i = 0; i <= 100; ++i) {
        double x, y, z, yaw, pitch, roll, speed;
        ASSERT_TRUE(route.GetPositionAt(length * i / 100, x, y, z)) << i;
        ASSERT_TRUE(route.GetAttitudeAt(length * i / 100, 0.05, yaw, pitch, roll)) << i;
        ASSERT_TRUE(route.GetSpeedAt(length * i / 100, speed)) << i;
        // One check covers all seven values, since a NaN or an infinity in any of them makes the
        // sum not finite.
        ASSERT_TRUE(std::isfinite(x + y + z + yaw + pitch + roll + speed)) << i;
    }
}

TEST_F(RouteReaders, ATableOfAnSqliteDatabase)
{
    const std::string db = PathOf("routes.mdb");
    {
        // The block limits the connection and the table object to writing the data; both are gone
        // before the route opens the same file.
        CAdoConnection c;
        c.SetACCESS2000(db.c_str());
        CAdoTable t;
        ASSERT_TRUE(t.CreateDatabase(c));
        ASSERT_TRUE(c.Open(adModeReadWrite));
        // The blank in the table's name makes the brackets necessary in SQL, while
        // MDB_ReadParameter below is given the bare name.
        ASSERT_TRUE(c.Execute("CREATE TABLE [flight a] (EAST REAL, NORTH REAL, H REAL, BANK REAL, NOTE TEXT)"));
        ASSERT_TRUE(c.Execute("INSERT INTO [flight a] VALUES (10, 20, 300, 5, 'SceneLight 0.4'), "
                              "(510, 20, 320, -7, NULL), (510, 820, 340, 0, 'StopSound')"));
        // A table without rows and without any of the route's columns; the refusal checks at the
        // end use it.
        ASSERT_TRUE(c.Execute("CREATE TABLE other (A REAL)"));
        c.Close();
    }
    CFlyRoute route;
    // No speed column is named, so each point is expected to have the default speed of 100.
    route.m_strXAttribute = "EAST";
    route.m_strYAttribute = "NORTH";
    route.m_nElevationMode = ELEVATION_READ_FROM_ATTRIBUTE;
    route.m_strElevationAttribute = "H";
    route.m_nRollMode = ROLL_READ_FROM_ATTRIBUTE;
    route.m_strRollAttribute = "BANK";
    route.m_EventAttributes.push_back("NOTE");
    ASSERT_TRUE(route.MDB_ReadParameter(db.c_str(), "flight a", 0));
    ASSERT_EQ(route.GetPointCount(), 3);
    // One row per record: x, y, z, roll. BANK 5 and -7 become -5 and 7; for 0 a negative zero
    // would still compare equal.
    const double expected[][4] = {{10, 20, 300, -5}, {510, 20, 320, 7}, {510, 820, 340, 0}};
    for (int k = 0; k < 3; ++k) {
        const CRoutePoint& p = *route.GetPoint(k);
        EXPECT_DOUBLE_EQ(p.x, expected[k][0]);
        EXPECT_DOUBLE_EQ(p.y, expected[k][1]);
        EXPECT_DOUBLE_EQ(p.z, expected[k][2]);
        EXPECT_DOUBLE_EQ(p.roll, expected[k][3]);  // the table's roll is negated
        EXPECT_DOUBLE_EQ(p.speed, 100);
    }
    EXPECT_EQ(route.GetPoint(0)->events.GetCommandCount(), 1);
    // A NULL in the event column gives a point without events and does not fail the read.
    EXPECT_EQ(route.GetPoint(1)->events.GetCommandCount(), 0);

    // A table z of the Z mode is 0: a table has no geometry.
    CFlyRoute flat;
    flat.m_strXAttribute = "EAST";
    flat.m_strYAttribute = "NORTH";
    // The H column is not consulted in this mode: the second record has 320 there, yet its z is 0.
    flat.m_nElevationMode = ELEVATION_READ_FROM_Z;
    ASSERT_TRUE(flat.MDB_ReadParameter(db.c_str(), "flight a", 0));
    EXPECT_DOUBLE_EQ(flat.GetPoint(1)->z, 0);

    // Names that are no table of the database, including ones that would end
    // the bracketed name and run a second statement, are refused.
    CFlyRoute refused;
    // "flight" is only the start of "flight a": a name has to match a table in full.
    for (const char* name : {"missing", "other]; DROP TABLE other; --", "", "flight"}) {
        EXPECT_FALSE(refused.MDB_ReadParameter(db.c_str(), name, 0)) << name;
    }
    // Success here also shows that the table survived the loop's second name. An empty table is no
    // error; it gives a route with no points.
    EXPECT_TRUE(refused.MDB_ReadParameter(db.c_str(), "other", 0));
    EXPECT_EQ(refused.GetPointCount(), 0);
    // A path without a file has to fail and must not leave a new, empty database behind, which
    // SQLite creates by default when opening for writing.
    EXPECT_FALSE(refused.MDB_ReadParameter(PathOf("none.mdb").c_str(), "other", 0));
    EXPECT_FALSE(std::filesystem::exists(PathOf("none.mdb")));
}
