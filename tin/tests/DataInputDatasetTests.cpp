// Input sources on vector datasets: shapefiles written by the dataset
// library's own writer, read as points, breaklines, polygons and flat
// arrays, with heights from Z or from a numeric field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdoTypes.h"
#include "DataInput.h"
#include "IniFile.h"
#include "ShapeWriterFast.h"
#include "TinCreator.h"
#include "TinTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Writes small shapefiles with known heights and reads them through CDataInput, first directly and
// then by way of CTinCreator. Each feature carries a height in z and another in a numeric field,
// so the values that come back tell which of the two was used. A source is either built on a
// dataset the caller has opened or owns its dataset through a description; the owning kind is
// opened with BeginCreate, read, and closed with EndCreate. The last three tests hand such sources
// or a descriptor to the creator and check its elements, shared items and spill files.
struct Feature {
    std::vector<double> x, y, z;
    std::vector<unsigned> parts;
    double h;  // the "QUOTA" field
};

// Both fields are written for every feature, so tests that have no use for the height field put 0
// in h. The row values follow the order of the fields: ID, then QUOTA.
std::string WriteShape(const fs::path& folder, const char* name, EnumShapeType type,
                       const std::vector<Feature>& features)
{
    const std::string path = (folder / name).string();
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id, h;
    id.strName = "ID", id.lType = 3;
    h.strName = "QUOTA", h.lType = 5;
    fields.Add(id), fields.Add(h);
    CShapeWriterFast w;
    EXPECT_TRUE(w.BeginCreate(path.c_str(), fields, type));
    int n = 0;
    for (const Feature& f : features) {
        CUIntArray parts;
        for (unsigned p : f.parts) parts.Add(p);
        CArray<double> x, y, z, m;
        x.vec() = f.x, y.vec() = f.y, z.vec() = f.z;
        CArray<COleVariant> row;
        // The increment comes first, so the IDs run from 1.
        row.Add(COleVariant(int32_t(++n)));
        row.Add(COleVariant(f.h));
        EXPECT_TRUE(w.WriteFeature(parts, x, y, z, m, row));
    }
    EXPECT_EQ(w.EndCreate(), 1);
    return path;
}

// Only the path varies; Reset comes first so that it cannot undo the two assignments.
COrbalDatasetInfo ShapeInfo(const std::string& path)
{
    COrbalDatasetInfo info;
    info.Reset();
    info.SourceType = 0;
    info.Path = path.c_str();
    return info;
}

// Five points, each a single part of one vertex. The z values run from 5 to 9 and the field values
// from 10 to 50, so the two ranges cannot be confused.
const std::vector<Feature> kPoints = {
    {{0}, {0}, {5}, {1}, 10}, {{10}, {0}, {6}, {1}, 20}, {{0}, {10}, {7}, {1}, 30}, {{10}, {10}, {8}, {1}, 40},
    {{5}, {5}, {9}, {1}, 50}};

// Sorted, because Read returns points in an order of its own and not in that of the file.
std::vector<double> Heights(const CPoint3DArray& points)
{
    std::vector<double> z;
    for (const CPoint3D& p : points.vec()) z.push_back(p.z);
    std::sort(z.begin(), z.end());
    return z;
}

}  // namespace

TEST(DataInputDataset, PointHeightsFromZOrFromAField)
{
    const fs::path folder = tintest::TestFolder();
    const std::string pz = WriteShape(folder, "pz.shp", SHP_POINT_Z, kPoints);
    std::vector<Feature> flat = kPoints;
    // Without z values the field is the only place p2 can take a height from.
    for (Feature& f : flat) f.z.clear();
    const std::string p2 = WriteShape(folder, "p2.shp", SHP_POINT, flat);

    // The two cases that name the field must agree though they pass different loadHeights values,
    // and the second spells it in lower case, so the name is matched without regard to case. A
    // name with quotes in it must be taken whole as an unknown field: the read still succeeds,
    // with heights of 0.
    struct Case {
        const char* name;
        std::string path;
        const char* field;
        int loadHeights;
        std::vector<double> heights;
    } cases[] = {
        {"PointZ", pz, nullptr, 1, {5, 6, 7, 8, 9}},
        {"Point, field map", p2, "QUOTA", 1, {10, 20, 30, 40, 50}},
        {"Point, per feature", p2, "quota", 0, {10, 20, 30, 40, 50}},
        {"Point, quoted name is no field", p2, "QUOTA\" OR \"1\"=\"1", 1, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COrbalDataset dataset;
        COrbalDatasetInfo info = ShapeInfo(c.path);
        ASSERT_TRUE(dataset.Open(info, 0));
        CDataInput source(&dataset, c.field);
        EXPECT_EQ(source.GetSourceKind(), SOURCE_DATASET_OPEN);
        // Asked before BeginCreate, so the answer is 0 even for the PointZ file.
        EXPECT_EQ(source.IsData3D(), 0);
        ASSERT_EQ(source.BeginCreate(nullptr, c.loadHeights), 1);
        // One unit wider than the points on each side, so all five lie inside and none is thinned
        // out as a neighbour.
        CBoundingBox box(-1, -1, 11, 11);
        CPoint3DArray points;
        ASSERT_EQ(source.Read(points, box), 1);
        EXPECT_EQ(source.GetDataType(), DATA_FROM_DATASET);  // back after the read
        EXPECT_EQ(Heights(points), c.heights);
        EXPECT_EQ(source.EndCreate(), 1);
        EXPECT_TRUE(dataset.IsOpen());  // the caller's dataset stays open
    }
}

// A source built from a description owns its dataset: it can give its extent before BeginCreate,
// but knows whether it has heights only once it is open.
TEST(DataInputDataset, OwnedPointSourceSelectsForAnElement)
{
    const fs::path folder = tintest::TestFolder();
    COrbalDatasetInfo info = ShapeInfo(WriteShape(folder, "pz.shp", SHP_POINT_Z, kPoints));
    CDataInput source(DATA_POINTS, info, nullptr);
    EXPECT_NE(std::string(source.GetSourceName()).find("pz"), std::string::npos);
    CBoundingBox extent;
    ASSERT_EQ(source.ReadExtent(extent), 1);
    EXPECT_EQ(extent.xmin, 0.0);
    EXPECT_EQ(extent.xmax, 10.0);
    EXPECT_EQ(source.IsData3D(), 0);  // not open yet
    ASSERT_EQ(source.BeginCreate(nullptr, 1), 1);
    EXPECT_EQ(source.IsData3D(), 1);
    // Holds only (5, 5). The other four points fall one into each diagonal neighbour of the box,
    // and points inside come first in the output, so index 0 is the centre.
    CBoundingBox box(2, 2, 8, 8);
    CPoint3DArray points;
    ASSERT_EQ(source.Read(points, box), 1);
    // The centre point inside, the four corners in the corner cells.
    ASSERT_EQ(points.GetSize(), 5);
    EXPECT_EQ(points[0], CPoint3D(5, 5, 9));
    EXPECT_EQ(source.EndCreate(), 1);
    EXPECT_EQ(source.Read(points, box), 0);  // closed with EndCreate
}

TEST(DataInputDataset, LinesAndPolygons)
{
    const fs::path folder = tintest::TestFolder();
    // Five vertices in parts of 3 and 2 give 2 + 1 segments. No segment may join (10, 10) to (50,
    // 0), since a part ends between them. The shape type has no z, so 7.5 can come only from the
    // field.
    const std::string lines = WriteShape(folder, "l.shp", SHP_POLYLINE,
                                         {{{0, 10, 10, 50, 60}, {0, 0, 10, 0, 0}, {}, {3, 2}, 7.5}});
    const std::string areas =
        WriteShape(folder, "a.shp", SHP_POLYGON,
                   {{{0, 0, 10, 10, 0}, {0, 10, 10, 0, 0}, {}, {5}, 3.0}, {{20, 20, 30, 20}, {0, 10, 0, 0}, {}, {4}, 4.0}});
    {
        COrbalDatasetInfo info = ShapeInfo(lines);
        CDataInput source(DATA_BREAKLINES_3D, info, "QUOTA");
        ASSERT_EQ(source.BeginCreate(nullptr, 1), 1);
        EXPECT_EQ(source.IsData3D(), 1);  // a height field it has
        CSegment3DArray segments;
        // The box goes in unset and must come back valid from the read.
        CBoundingBox box;
        ASSERT_EQ(source.Read(segments, box), 1);
        EXPECT_EQ(box.valid, TRUE);
        ASSERT_EQ(segments.GetSize(), 3);  // two in the first part, one in the second
        EXPECT_EQ(segments[0].start, CPoint3D(0, 0, 7.5));
        EXPECT_EQ(segments[1].end, CPoint3D(10, 10, 7.5));
        EXPECT_EQ(segments[2].start, CPoint3D(50, 0, 7.5));
        source.EndCreate();

        // The copy takes over the description under another data type and needs a BeginCreate of
        // its own. It still names QUOTA, but 2D breaklines get a height of 0.
        CDataInput flat(source, DATA_BREAKLINES_2D);
        ASSERT_EQ(flat.BeginCreate(nullptr, 1), 1);
        // The array still holds the segments of the previous read; a size of 3 again shows that
        // Read replaces the contents and does not append.
        ASSERT_EQ(flat.Read(segments, box), 1);
        ASSERT_EQ(segments.GetSize(), 3);
        EXPECT_EQ(segments[0].start.z, 0.0);
        EXPECT_EQ(segments[0].end.z, 0.0);
        flat.EndCreate();

        // An unknown field does not stop the source from opening. It only leaves it without
        // heights, as the shape has no z either.
        CDataInput missingField(DATA_BREAKLINES_3D, info, "NOSUCH");
        ASSERT_EQ(missingField.BeginCreate(nullptr, 1), 1);
        EXPECT_EQ(missingField.IsData3D(), 0);
    }
    {
        COrbalDatasetInfo info = ShapeInfo(areas);
        CDataInput source(DATA_CLIP_POLYGONS, info, "QUOTA");
        ASSERT_EQ(source.BeginCreate(nullptr, 1), 1);
        CPolygon3DArray polygons;
        CBoundingBox box;
        ASSERT_EQ(source.Read(polygons, box), 1);
        ASSERT_EQ(polygons.GetSize(), 2);
        EXPECT_EQ(polygons[0].GetNumVertices(), 5);
        for (double z : polygons[0].GetZArray().vec()) EXPECT_EQ(z, 3.0);
        // Each feature its own height, whatever the one before held.
        EXPECT_EQ(polygons[1].GetNumVertices(), 4);
        for (double z : polygons[1].GetZArray().vec()) EXPECT_EQ(z, 4.0);
        CSegment3DArray edges;
        // Copied while the first source is still open; the two are opened independently on the
        // same shapefile.
        CDataInput asLines(source, DATA_BREAKLINES_3D);
        ASSERT_EQ(asLines.BeginCreate(nullptr, 1), 1);
        ASSERT_EQ(asLines.Read(edges, box), 1);
        // Closed rings of 5 and 4 vertices have 4 + 3 edges.
        EXPECT_EQ(edges.GetSize(), 7);
        source.EndCreate();
    }
}

TEST(DataInputDataset, FlatArraysAndClosedDatasets)
{
    const fs::path folder = tintest::TestFolder();
    // Two features of one part each, with z running from 1 to 5 across both, so a flat array shows
    // at once whether the features were joined in order.
    const std::string lines = WriteShape(folder, "l.shp", SHP_POLYLINE_Z,
                                         {{{0, 10}, {0, 0}, {1, 2}, {2}, 0}, {{5, 6, 7}, {1, 1, 1}, {3, 4, 5}, {3}, 0}});
    COrbalDataset dataset;
    COrbalDatasetInfo info = ShapeInfo(lines);
    ASSERT_TRUE(dataset.Open(info, 0));
    CDataInput source(&dataset, nullptr);
    CArray<double> x, y, z;
    CUIntArray parts;
    CBoundingBox box;
    // A source on an open dataset is read here without a BeginCreate. The coordinates of all
    // features are strung together, and parts gets one entry for each part.
    ASSERT_EQ(source.Read(x, y, parts, box, nullptr, &z), 1);
    EXPECT_EQ(x.vec(), (std::vector<double>{0, 10, 5, 6, 7}));
    EXPECT_EQ(z.vec(), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(parts.GetSize(), 2);
    EXPECT_EQ(source.GetDataType(), DATA_FROM_DATASET);
    // A caller's dataset reads as type-2 lines.
    CSegment3DArray segments;
    ASSERT_EQ(source.Read(segments, box), 1);
    // Parts of 2 and 3 vertices give 1 + 2 segments.
    EXPECT_EQ(segments.GetSize(), 3);
    EXPECT_EQ(segments[0].end.z, 2.0);

    dataset.Close();
    // A source built on a dataset that is already closed does not count as a dataset source, and
    // cannot be begun. The same goes for a null dataset below, which must fail without being used.
    CDataInput closed(&dataset, nullptr);
    EXPECT_EQ(closed.GetSourceKind(), SOURCE_ARRAYS);
    EXPECT_EQ(closed.BeginCreate(nullptr, 1), 0);
    CDataInput none(nullptr, nullptr);
    EXPECT_EQ(none.BeginCreate(nullptr, 1), 0);
}

TEST(DataInputDataset, DatasetPointsDistributeWithoutSplitting)
{
    const fs::path folder = tintest::TestFolder();
    COrbalDatasetInfo info = ShapeInfo(WriteShape(folder, "pz.shp", SHP_POINT_Z, kPoints));
    tintest::WriteText(folder / "model.ini", "[ALL]\n");
    CIniFile ini;
    ASSERT_TRUE(ini.Open((folder / "model.ini").c_str()));
    CTinCreator creator;
    // The source is a temporary, so the creator has to keep a copy of its own for Distribute to
    // read.
    creator.AddSource(CDataInput(DATA_POINTS, info, nullptr));
    double cell = 0, x0, y0, x1, y1, s = 0;
    UINT ex = 0, ey = 0;
    // An element size of 10 over points from 0 to 10 gives a single element, which must also take
    // the points lying on its far edges, hence five below.
    ASSERT_EQ(creator.Distribute(nullptr, ini, 1e-6, 1, 10, 0, &cell, &x0, &y0, &x1, &y1, &ex, &ey, &s), 1);
    EXPECT_EQ(ex, 1u);
    EXPECT_EQ(ey, 1u);
    CData* item = creator.GetElementItem(0, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetPointCount(), 5);
}

TEST(DataInputDataset, DescriptorRebuildsSharedItems)
{
    const fs::path folder = tintest::TestFolder();
    tintest::ModelSpec spec;  // bounds (100, 200) to (130, 230)
    const fs::path iniPath = tintest::MakeModel(folder, spec);
    // Three vertices, so two segments, inside the model's bounds.
    const std::string lines =
        WriteShape(folder, "lines.shp", SHP_POLYLINE_Z, {{{105, 115, 125}, {205, 215, 205}, {1, 2, 3}, {3}, 0}});
    const std::string clip =
        WriteShape(folder, "clip.shp", SHP_POLYGON, {{{110, 110, 120, 120, 110}, {210, 220, 220, 210, 210}, {}, {5}, 0}});
    CIniFile ini;
    ASSERT_TRUE(ini.Open(iniPath.c_str()));
    CTinMesh mesh;
    double blob = 0;
    // The mesh is opened from the ini first, since LoadDescriptor takes both.
    ASSERT_TRUE(mesh.TinOpen(ini, 0, &blob));
    const fs::path imd = folder / "dtm" / "dtm.imd";
    // Rewrites the descriptor with the same two sources each time, so only the general section
    // differs between the loads.
    auto descriptor = [&](const std::string& general) {
        tintest::WriteText(imd, general + "[TIN]\nNUMBER=2\n[TIN_1]\nType=1\nFileName=" + lines +
                                    "\n[TIN_2]\nType=2\nFileName=" + clip + "\n");
    };

    // A plain descriptor: the clip polygons come from TIN_2, and their edges
    // become 2D breaklines beside the 3D breaklines of TIN_1.
    descriptor("");
    CTinCreator creator;
    ASSERT_EQ(creator.LoadDescriptor(mesh, ini, 1e-6, 1, 1, 1, 1), 1);
    ASSERT_NE(creator.GetClipItem(), nullptr);
    EXPECT_EQ(creator.GetClipItem()->GetBox().xmin, 110.0);
    ASSERT_NE(creator.GetBreaklineItem(), nullptr);
    EXPECT_EQ(creator.GetBreaklineItem()->GetSegmentCount(), 2);
    ASSERT_NE(creator.GetBreakline2DItem(), nullptr);
    EXPECT_EQ(creator.GetBreakline2DItem()->GetSegmentCount(), 4);
    EXPECT_TRUE(fs::exists(folder / "dtm" / "TMP" / "BKL0.tmp"));
    // Two segments of 48 bytes: two end points of three doubles each.
    EXPECT_EQ(fs::file_size(folder / "dtm" / "TMP" / "BKL0.tmp"), 2u * 48u);
    CArray<CData*> items;
    EXPECT_EQ(creator.GetData(1, items, 0, 0), 1);
    ASSERT_EQ(items.GetSize(), 3);
    EXPECT_EQ(items[0], creator.GetClipItem());
    EXPECT_EQ(items[1], creator.GetBreakline2DItem());
    EXPECT_EQ(items[2], creator.GetBreaklineItem());

    // A super-model ignores TIN_2 and clips to the model's bounds.
    descriptor("[GENERAL]\nSUPERMODEL=1\n");
    // Loads into the creator already filled above. The missing 2D breaklines show that items of
    // the earlier load do not survive.
    ASSERT_EQ(creator.LoadDescriptor(mesh, ini, 1e-6, 1, 1, 1, 1), 1);
    ASSERT_NE(creator.GetClipItem(), nullptr);
    EXPECT_EQ(creator.GetClipItem()->GetBox().xmin, 100.0);
    EXPECT_EQ(creator.GetClipItem()->GetBox().ymax, 230.0);
    // The clip comes from the bounds (100, 200) to (130, 230) and not from TIN_2, so it has no
    // path.
    EXPECT_TRUE(creator.GetClipItem()->GetPath().IsEmpty());
    EXPECT_EQ(creator.GetBreakline2DItem(), nullptr);
    ASSERT_NE(creator.GetBreaklineItem(), nullptr);

    creator.RemoveAll();
    EXPECT_FALSE(fs::exists(folder / "dtm" / "TMP" / "BKL0.tmp"));
    // The folder itself stays; only the spill files in it go.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "dtm" / "TMP"), fs::directory_iterator()), 0);

    // A breakline spill that cannot be written fails the whole load.
    fs::create_directories(folder / "dtm" / "TMP" / "BKL0.tmp");
    descriptor("");
    EXPECT_EQ(creator.LoadDescriptor(mesh, ini, 1e-6, 1, 1, 1, 1), 0);
    // A failed load leaves nothing behind: neither the clip item nor the sources may remain,
    // although only the breaklines could not be written.
    EXPECT_EQ(creator.GetClipItem(), nullptr);
    EXPECT_EQ(creator.GetBreaklineItem(), nullptr);
    EXPECT_EQ(creator.GetSourceCount(), 0);
}

TEST(DataInputDataset, ClipAndErasePolygonsChooseTheElements)
{
    const fs::path folder = tintest::TestFolder();
    // A named object, so that the budget holds until the test ends; a temporary would be gone
    // after this statement.
    const tintest::PointBudget spillEverything(0);  // the element spill file is checked below
    // Clip: the triangle x + y <= 20; erase: a square holding element (0, 0).
    const std::string clip =
        WriteShape(folder, "clip.shp", SHP_POLYGON, {{{0, 0, 20, 0}, {0, 20, 0, 0}, {}, {4}, 0}});
    const std::string erase =
        WriteShape(folder, "erase.shp", SHP_POLYGON, {{{-1, -1, 6, 6, -1}, {-1, 6, 6, -1, -1}, {}, {5}, 0}});
    std::string text;
    // Points at unit spacing over 0 to 20, 441 in all, so no element is missing merely for want of
    // points.
    for (int x = 0; x <= 20; ++x)
        for (int y = 0; y <= 20; ++y) text += std::to_string(x) + " " + std::to_string(y) + " 1\n";
    tintest::WriteText(folder / "points.xyz", text);
    tintest::WriteText(folder / "model.ini", "[ALL]\n");
    CIniFile ini;
    ASSERT_TRUE(ini.Open((folder / "model.ini").c_str()));

    CTinCreator creator;
    COrbalDatasetInfo clipInfo = ShapeInfo(clip), eraseInfo = ShapeInfo(erase);
    creator.AddSource(CDataInput(DATA_POINTS, DATA_FILE_XYZ, (folder / "points.xyz").c_str(), 0.0, -1, -1, -1));
    creator.AddSource(CDataInput(DATA_CLIP_POLYGONS, clipInfo, nullptr));
    creator.AddSource(CDataInput(DATA_ERASE_POLYGONS, eraseInfo, nullptr));
    // The limits start inverted, so values left unwritten cannot pass.
    double minX = 1, minY = 1, maxX = 0, maxY = 0;
    ASSERT_EQ(creator.GetExtentToCreate(&minX, &minY, &maxX, &maxY), 1);  // the clip source's extent
    EXPECT_EQ(maxX, 20.0);
    double cell = 0, x0, y0, x1, y1, s = 0;
    UINT ex = 0, ey = 0;
    // Elements of 5 over an extent of 20 make a 4 by 4 grid.
    ASSERT_EQ(creator.Distribute(nullptr, ini, 1e-6, 1, 5, 0, &cell, &x0, &y0, &x1, &y1, &ex, &ey, &s), 1);
    EXPECT_EQ(ex, 4u);
    EXPECT_EQ(ey, 4u);
    // Squares the triangle does not meet, and the erased one, get no item.
    for (auto [c, r] : {std::pair{3u, 3u}, {3u, 2u}, {2u, 3u}, {0u, 0u}}) EXPECT_EQ(creator.GetElementItem(c, r), nullptr);
    // Element (3, 0) starts at (15, 0), where x + y is 15, so the triangle still covers part of
    // it.
    for (auto [c, r] : {std::pair{1u, 0u}, {0u, 1u}, {1u, 1u}, {3u, 0u}, {0u, 3u}})
        EXPECT_NE(creator.GetElementItem(c, r), nullptr) << c << "," << r;
    ASSERT_NE(creator.GetEraseItem(), nullptr);
    ASSERT_NE(creator.GetBreakline2DItem(), nullptr);  // both polygon kinds' edges, without heights
    // The clip triangle has 3 edges and the erase square 4.
    EXPECT_EQ(creator.GetBreakline2DItem()->GetSegmentCount(), 3 + 4);
    CArray<CData*> items;
    ASSERT_EQ(creator.GetData(0, items, 1, 1), 1);
    // The order is part of the contract: clip, the element's own points, breaklines, erase. No 3D
    // breakline source was added, so there is no fifth item.
    ASSERT_EQ(items.GetSize(), 4);
    EXPECT_EQ(items[0], creator.GetClipItem());
    EXPECT_EQ(items[1], creator.GetElementItem(1, 1));
    EXPECT_EQ(items[2], creator.GetBreakline2DItem());
    EXPECT_EQ(items[3], creator.GetEraseItem());
    EXPECT_TRUE(fs::exists(folder / "model" / "TMP" / "CLP0.tmp"));
    EXPECT_TRUE(fs::exists(folder / "model" / "TMP" / "ERP0.tmp"));
    EXPECT_TRUE(fs::exists(folder / "model" / "TMP" / "PTS10001.tmp"));
    creator.RemoveAll();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "model" / "TMP"), fs::directory_iterator()), 0);
}
