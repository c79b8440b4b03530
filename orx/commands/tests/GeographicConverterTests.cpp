// The one-call copies between shapefiles, native vector file sets and
// Access-kind GeoDatabases, on sets generated here and read back with the
// library's readers and with shapelib's and GDAL's tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "GeoDatabaseBlob.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"
#include "GeographicConverter.h"
#include "OrbalFileSet.h"
#include "OrbalReader.h"
#include "OrbalWriter.h"
#include "ShapeReader.h"
#include "../../tests/OrbalTestSupport.h"
#include "../../tests/OrxTestSupport.h"
#include "../../tests/RawShapeSet.h"

namespace fs = std::filesystem;
using orxtest::Feature;
using orxtest::Field;
using orxtest::FreshDir;
using orxtest::ReadBytes;
using orxtest::RunCommand;

// The class's private progress operations and counters.
struct CGeographicConverterAccess {
    static void Notify(int n) { CGeographicConverter::AdvanceNotify(n); }
    static void Start() { CGeographicConverter::AdvanceNotifyStart(); }
    static void End() { CGeographicConverter::AdvanceNotifyEnd(); }
    // Max and Pos hand out references to the static counters, so a test can assign them as well as
    // read them.
    static int& Max() { return CGeographicConverter::m_AdvanceMax; }
    static int& Pos() { return CGeographicConverter::m_AdvancePos; }
    static CAdvanceNotifier* Notifier() { return CGeographicConverter::m_pAdvanceNotifier; }
};

namespace {

using Access = CGeographicConverterAccess;

// A notifier that keeps the percentages and everything else it was sent,
// set as the converter's notifier while it lives.
class Progress : public IAdvanceWindow {
public:
    // The notifier's window is this object, so what the converter sends through the notifier
    // arrives in SendAdvanceMessage below.
    Progress()
    {
        notifier.m_hWnd = this;
        CGeographicConverter::SetAdvanceNotifier(&notifier);
    }
    // Puts back nullptr and not the notifier that was set before, so two of these must not
    // overlap. The tests keep them in blocks of their own where one conversion is to be watched
    // and the next is not.
    ~Progress() override { CGeographicConverter::SetAdvanceNotifier(nullptr); }
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
        // lParam carries a pointer to a C string. It is copied here, so nothing depends on the
        // sender's buffer after the call.
        const std::string text = reinterpret_cast<const char*>(lParam);
        // The percentage is the text after the last line break: "label\n33" gives 33. Without a
        // line break rfind gives npos, npos + 1 wraps to 0, and the whole text is parsed.
        // std::stol throws if no number is there.
        if (message == WM_ADVANCE_PROGRESS) percents.push_back(std::stol(text.substr(text.rfind('\n') + 1)));
        else other.push_back(message);
    }
    CAdvanceNotifier notifier;
    std::vector<long> percents;
    std::vector<unsigned> other;
};

// Three lines with a text NAME, an integer VAL and a real HGT; coordinates
// that are no round binary numbers.
std::string WriteLines(const fs::path& dir, const std::string& title)
{
    const std::string path = (dir / (title + ".shp")).string();
    CArray<_ADO_FIELD> fields;
    fields.Add(Field("NAME", 200, 12));
    fields.Add(Field("VAL", 3, 4));
    fields.Add(Field("HGT", 5, 8));
    // The braces hold the point count of each part, then all x, then all y. The third feature has
    // two parts of two points, which is what makes the multi-part checks in the round trip
    // meaningful.
    std::vector<Feature> features = {{{3}, {0.1, 10.3, 20.7}, {0.2, 5.9, 0.3}, {}, {}},
                                     {{2}, {5.5, 15.25}, {5.125, 15.01}, {}, {}},
                                     {{2, 2}, {30, 40.4, 50.05, 60.6}, {30.3, 40, 50.5, 61.1}, {}, {}}};
    const char* names[] = {"alpha", "beta", "gamma"};
    // The callback supplies one feature's attributes by its zero-based index, in the order the
    // fields were added above. Index 2 gives gamma, 3 and 31.5.
    EXPECT_TRUE(orxtest::WriteFeatures(path, SHP_POLYLINE, fields, features, [&](size_t i) {
        CArray<COleVariant> v;
        v.Add(COleVariant(names[i]));
        v.Add(COleVariant(int32_t(i + 1)));
        v.Add(COleVariant(10.5 * double(i + 1)));
        return v;
    }));
    return path;
}

// The parts are point counts, not start offsets; x and y run through all parts without a gap.
// Counts {2, 2} go with four coordinates, the second part starting at index 2.
struct Shape {
    std::vector<unsigned> parts;
    std::vector<double> x, y;
};

// Every feature's geometry, in order.
std::vector<Shape> Shapes(COrbalDatasetSource& r)
{
    std::vector<Shape> out;
    // The calls that move through the features and size the arrays are made on the concrete
    // readers, so the source is cast to both kinds and the one that fits is used. A further reader
    // kind would need its own branch in all three places below.
    auto* shp = dynamic_cast<CShapeReader*>(&r);
    auto* orx = dynamic_cast<COrbalReader*>(&r);
    if (shp) shp->MoveFirst();
    if (orx) orx->MoveFirst();
    // The order matters: ReadFeature comes first because the part and point counts handed to
    // SetArraySize are read after it, and the coordinates are copied out before NextFeature moves
    // on.
    while (r.ReadFeature()) {
        if (shp) shp->SetArraySize();
        if (orx) orx->SetArraySize(r.m_nParts, r.m_nPoints);
        Shape s;
        for (int i = 0; i < r.m_PartSizes.GetSize(); ++i) s.parts.push_back(r.m_PartSizes[i]);
        s.x = r.m_X.vec();
        s.y = r.m_Y.vec();
        out.push_back(s);
        if (shp) shp->NextFeature();
        if (orx) orx->NextFeature();
    }
    return out;
}

// The attributes of the first count features, "NAME=value;" in column order.
std::vector<std::string> Rows(COrbalDatasetSource& r, int count)
{
    // Feature ids count from 1 here, not from 0. A row of the shapefile written by WriteLines
    // would read "NAME=alpha;VAL=1;HGT=10.5;", so one string comparison checks names, order and
    // values together.
    std::vector<std::string> rows;
    CStringArray names;
    r.GetFieldNames(names);
    for (int id = 1; id <= count; ++id) {
        std::string row;
        for (int i = 0; i < names.GetSize(); ++i)
            row += names[i].str() + "=" + VariantToString(r.GetFieldValue(id, names[i])).str() + ";";
        rows.push_back(row);
    }
    return rows;
}

// Every coordinate of b within tolerance of a's; the parts alike.
void ExpectSameShapes(const std::vector<Shape>& a, const std::vector<Shape>& b, double tolerance)
{
    // The size assertions protect the indexing that follows. A failed ASSERT leaves this helper
    // but not the calling test, which goes on with its next statement.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].parts, b[i].parts) << i;
        ASSERT_EQ(a[i].x.size(), b[i].x.size()) << i;
        for (size_t k = 0; k < a[i].x.size(); ++k) {
            // Tolerance 0 asks for identical doubles and is used where coordinates are copied
            // without being rounded to a set's step. Any other tolerance is an inclusive bound on
            // the difference, usually the step from SetStep.
            if (tolerance == 0) {
                EXPECT_EQ(a[i].x[k], b[i].x[k]) << i << "/" << k;
                EXPECT_EQ(a[i].y[k], b[i].y[k]) << i << "/" << k;
            } else {
                EXPECT_NEAR(a[i].x[k], b[i].x[k], tolerance) << i << "/" << k;
                EXPECT_NEAR(a[i].y[k], b[i].y[k], tolerance) << i << "/" << k;
            }
        }
    }
}

std::vector<Shape> ShapesOfShapefile(const std::string& path)
{
    // Opening may leave a new index file beside the shapefile, so a test that compares folder
    // listings has to call this before it takes the first one.
    CShapeReader r;
    EXPECT_TRUE(r.Open(path.c_str())) << path;
    return Shapes(r);
}

std::vector<Shape> ShapesOfSet(const std::string& path)
{
    COrbalReader r;
    EXPECT_TRUE(r.Open(path.c_str())) << path;
    return Shapes(r);
}

// The step of a set's stored coordinates.
double SetStep(const std::string& orx)
{
    // The step is taken from the header at the start of the ".orx" file. A file too short to hold
    // a header is not parsed, and the result is then whatever a fresh COrbalHeader holds; callers
    // that rely on the step check its range.
    const std::string b = ReadBytes(orx);
    COrbalHeader h;
    if (b.size() >= ORBAL_HEADER_SIZE) h.Load(reinterpret_cast<const unsigned char*>(b.data()));
    return h.resolution;
}

// The files of a folder, by name.
std::vector<std::string> Listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator gives names in no fixed order; sorting lets listings be compared with
    // == and with literal lists.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// --- progress -------------------------------------------------------------------------------

TEST(GeographicConverter, ProgressFollowsItsOwnCounters)
{
    // Holds because Progress clears the notifier in its destructor, so tests that ran earlier in
    // the process leave none behind.
    EXPECT_EQ(Access::Notifier(), nullptr);
    Progress p;
    EXPECT_EQ(Access::Notifier(), &p.notifier);
    // Nonzero values, so that the reset to 0 by Start can be seen.
    p.notifier.m_lLastPercent = 70;
    p.notifier.m_lLastMacroPercent = 30;
    Access::Start();
    EXPECT_EQ(p.notifier.m_lLastPercent, 0);
    EXPECT_EQ(p.notifier.m_lLastMacroPercent, 0);

    // Without a maximum the position moves and nothing is sent, not even
    // at the end.
    Access::Max() = 0;
    // The counters are static and keep what an earlier conversion left in them, so both are set
    // before the calls whose result depends on them.
    Access::Pos() = 0;
    Access::Notify(2);
    Access::End();
    EXPECT_EQ(Access::Pos(), 2);
    EXPECT_TRUE(p.percents.empty());

    // Truncated percentages, each sent once; the end adds 100 only when
    // it is missing.
    Access::Max() = 3;
    Access::Pos() = 0;
    // With a maximum of 3, a step of 0 stays at 0 percent, which equals the value Start left, so
    // nothing is sent. The two single steps give 1/3 as 33 and 2/3 as 66. The first End adds 100
    // and the second finds it already sent.
    Access::Notify(0);
    Access::Notify(1);
    Access::Notify(1);
    Access::End();
    Access::End();
    EXPECT_EQ(p.percents, (std::vector<long>{33, 66, 100}));
    // The position goes from 2 to 3, which is 100 percent by calculation, but End has already sent
    // 100, so the list stays as it was.
    Access::Notify(1);
    Access::End();
    EXPECT_EQ(p.percents, (std::vector<long>{33, 66, 100}));
    EXPECT_TRUE(p.other.empty());
}

// --- conversions between files --------------------------------------------------------------

TEST(GeographicConverter, ShapefileAndFileSetRoundTrip)
{
    auto dir = FreshDir("geo_round");
    const std::string in = WriteLines(dir, "in");
    const std::string set = (dir / "set.orx").string();
    {
        // The block ends the notifier's life after this one conversion; the later ones in this
        // test run without a notifier.
        Progress p;
        ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(in.c_str(), set.c_str()), 1);
        // Three features make three steps: 33, 66 and 100.
        EXPECT_EQ(p.percents, (std::vector<long>{33, 66, 100}));
        EXPECT_TRUE(p.other.empty());
    }
    // The set: the same shapes to its step, the shapefile's columns after
    // its own counter, every value in its own column.
    const double step = SetStep(set);
    // A step of 0 would switch ExpectSameShapes to exact comparison, and a large one would let
    // wrong coordinates pass. The two bounds make the step usable as a tolerance.
    EXPECT_GT(step, 0);
    EXPECT_LT(step, 1e-7);
    ExpectSameShapes(ShapesOfShapefile(in), ShapesOfSet(set), step);
    EXPECT_EQ(orbaltest::QueryOrb((dir / "set.orb").string(), "SELECT * FROM Attributes"),
              (std::vector<std::string>{"1|alpha|1|10.5", "2|beta|2|21", "3|gamma|3|31.5"}));

    // Back to a shapefile: the counter becomes a column of its own, the
    // coordinates are the set's exactly.
    const std::string back = (dir / "back.shp").string();
    ASSERT_EQ(CGeographicConverter::Orbal2Shapefile(set.c_str(), back.c_str()), 1);
    // A shapefile stores coordinates as doubles, so the values decoded from the set can be written
    // without further rounding and are compared with tolerance 0.
    ExpectSameShapes(ShapesOfSet(set), ShapesOfShapefile(back), 0);
    {
        CShapeReader r;
        ASSERT_TRUE(r.Open(back.c_str()));
        EXPECT_EQ(r.GetShapeType(), SHP_POLYLINE);
        EXPECT_EQ(Rows(r, 3), (std::vector<std::string>{"OrbalCount=1;NAME=alpha;VAL=1;HGT=10.5;",
                                                        "OrbalCount=2;NAME=beta;VAL=2;HGT=21;",
                                                        "OrbalCount=3;NAME=gamma;VAL=3;HGT=31.5;"}));
    }
    // GDAL and shapelib read the result on their own, so an error shared by the library's writer
    // and reader would still show. The two-part gamma feature is what brings MULTILINESTRING into
    // the output.
    const std::string info = RunCommand("ogrinfo -ro -al -q " + back);
    EXPECT_NE(info.find("NAME (String) = gamma"), std::string::npos) << info;
    EXPECT_NE(info.find("MULTILINESTRING"), std::string::npos) << info;
    // Arc is shapelib's name for the polyline type.
    const std::string dump = RunCommand("shpdump " + back);
    EXPECT_NE(dump.find("Shapefile Type: Arc   # of Shapes: 3"), std::string::npos) << dump;

    // A shapefile source's coordinates pass through a set and back within
    // one step, and two hops add no drift.
    const std::string again = (dir / "again.orx").string();
    ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(back.c_str(), again.c_str()), 1);
    // The bound is a sum: one step for writing the first set, nothing for the exact way back, and
    // one more for writing the second set.
    ExpectSameShapes(ShapesOfShapefile(in), ShapesOfSet(again), 2 * step);
}

TEST(GeographicConverter, NullRecordsKeepTheirAttributesInPlace)
{
    auto dir = FreshDir("geo_null");
    // Records 1..5, the second and fourth null; row n belongs to record n.
    const std::string in = rawshp::WritePointSet(dir.string(), "pts",
                                                 {rawshp::Point{1, 1}, std::nullopt, rawshp::Point{3, 3}, std::nullopt,
                                                  rawshp::Point{5, 5}},
                                                 {"one", "two", "three", "four", "five"}, 5);
    const std::string set = (dir / "pts.orx").string();
    Progress p;
    ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(in.c_str(), set.c_str()), 1);
    // Every record is a step, null ones included.
    EXPECT_EQ(p.percents, (std::vector<long>{20, 60, 100}));
    // The set numbers its features 1 to 3 without gaps while the names come from records 1, 3 and
    // 5. If attributes were looked up by the set's counter, the second row would read "two"
    // instead of "three".
    EXPECT_EQ(orbaltest::QueryOrb((dir / "pts.orb").string(), "SELECT OrbalCounter, NAME FROM Attributes"),
              (std::vector<std::string>{"1|one", "2|three", "3|five"}));
    const std::vector<Shape> shapes = ShapesOfSet(set);
    ASSERT_EQ(shapes.size(), 3u);
    // Index 1 is the second feature that has geometry, which is record 3 with the point (3, 3).
    EXPECT_NEAR(shapes[1].x[0], 3, SetStep(set));
}

TEST(GeographicConverter, EmptySourcesMissingSourcesAndUnwritableDestinations)
{
    auto dir = FreshDir("geo_bad");
    // A source with no feature: an empty destination, 1, no percentage.
    const std::string empty = (dir / "empty.shp").string();
    // The type is polygon although there are no features, so the checks below can tell whether the
    // type travels from file to file on its own and is not taken from a first feature.
    ASSERT_TRUE(orxtest::WriteSet(empty, SHP_POLYGON, {}));
    const std::string emptySet = (dir / "empty.orx").string();
    const std::string emptyBack = (dir / "emptyback.shp").string();
    {
        Progress p;
        // The second conversion reads the set the first one has just written, so the emptiness and
        // the type must survive both directions.
        ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(empty.c_str(), emptySet.c_str()), 1);
        ASSERT_EQ(CGeographicConverter::Orbal2Shapefile(emptySet.c_str(), emptyBack.c_str()), 1);
        EXPECT_TRUE(p.percents.empty());
        EXPECT_TRUE(p.other.empty());
    }
    for (const std::string& out : {emptySet, emptyBack}) {
        // Open is called on the concrete reader, and the checks after the branch go through the
        // common base, so both outputs meet the same expectations.
        std::unique_ptr<COrbalDatasetSource> r;
        if (out.ends_with(".orx")) {
            auto s = std::make_unique<COrbalReader>();
            ASSERT_TRUE(s->Open(out.c_str()));
            r = std::move(s);
        } else {
            auto s = std::make_unique<CShapeReader>();
            ASSERT_TRUE(s->Open(out.c_str()));
            r = std::move(s);
        }
        EXPECT_EQ(r->GetNumFeatures(), 0) << out;
        EXPECT_EQ(r->GetShapeType(), SHP_POLYGON) << out;
    }

    // Sources that cannot be opened: 0, no percentage, nothing written.
    const std::string lines = WriteLines(dir, "lines");
    // A shapefile's main header is 100 bytes long, so 60 bytes cut it off in the middle. The index
    // and table copied next to it are whole, which leaves the ".shp" as the cause of the failure.
    orxtest::WriteBytes(dir / "cut.shp", ReadBytes(lines).substr(0, 60));
    fs::copy_file(dir / "lines.shx", dir / "cut.shx");
    fs::copy_file(dir / "lines.dbf", dir / "cut.dbf");
    const fs::path out = dir / "out";
    fs::create_directory(out);
    {
        Progress p;
        for (const char* source : {"", "missing.shp", "cut.shp"}) {
            // The empty name is passed on as an empty path. Joined to the folder it would name the
            // folder itself, which is a different case.
            const std::string path = *source ? (dir / source).string() : std::string();
            EXPECT_EQ(CGeographicConverter::Shapefile2Orbal(path.c_str(), (out / "a.orx").c_str()), 0) << source;
            EXPECT_EQ(CGeographicConverter::Orbal2Shapefile((dir / "missing.orx").c_str(), (out / "a.shp").c_str()), 0);
        }
        // Null paths are accepted as input and answered with 0, like a source that does not exist.
        EXPECT_EQ(CGeographicConverter::Shapefile2Orbal(nullptr, (out / "a.orx").c_str()), 0);
        EXPECT_EQ(CGeographicConverter::Orbal2Shapefile(nullptr, nullptr), 0);
        EXPECT_TRUE(p.percents.empty());
        EXPECT_TRUE(Listing(out).empty());
    }

    // A destination that cannot be created: 0 once 100 was reported, and
    // nothing left half written.
    // The folder is taken by a plain file.
    const fs::path locked = dir / "locked";
    // A path below a plain file cannot be created by any user. Taking away write permission on a
    // folder would not stop a test that runs as root.
    orxtest::WriteBytes(locked, "not a folder");
    // (The reader makes the shapefile's missing index the first time.)
    ShapesOfShapefile(lines);
    // Taken after the read above, so that the index made there belongs to both listings and does
    // not look like a leftover of the failed conversions.
    const std::vector<std::string> before = Listing(dir);
    for (int toSet : {1, 0}) {
        Progress p;
        const int result = toSet ? CGeographicConverter::Shapefile2Orbal(lines.c_str(), (locked / "x.orx").c_str())
                                 : CGeographicConverter::Orbal2Shapefile(emptySet.c_str(), (locked / "x.shp").c_str());
        EXPECT_EQ(result, 0);
        // An empty source has no steps, so no 100 either.
        EXPECT_EQ(p.percents, toSet ? std::vector<long>{100} : std::vector<long>{});
    }
    EXPECT_EQ(Listing(dir), before);
    EXPECT_EQ(ReadBytes(locked), "not a folder");
}

TEST(GeographicConverter, NoNotifierChangesNothingElse)
{
    auto dir = FreshDir("geo_quiet");
    const std::string in = WriteLines(dir, "in");
    std::vector<std::vector<std::string>> tables;
    for (bool quiet : {false, true}) {
        // The notifier exists in the first round only. The optional is destroyed at the end of the
        // round, which clears the converter's notifier before the quiet round starts.
        std::optional<Progress> p;
        if (!quiet) p.emplace();
        const std::string stem = quiet ? "q" : "n";
        const std::string set = (dir / (stem + ".orx")).string();
        const std::string shp = (dir / (stem + ".shp")).string();
        ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(in.c_str(), set.c_str()), 1);
        ASSERT_EQ(CGeographicConverter::Orbal2Shapefile(set.c_str(), shp.c_str()), 1);
        // The attribute table is compared by its rows, the other outputs below by their bytes.
        tables.push_back(orbaltest::QueryOrb((dir / (stem + ".orb")).string(), "SELECT * FROM Attributes"));
        // The comparison waits for the second round, when the files of both rounds exist; the
        // order of the two values in the loop matters for that.
        if (quiet) {
            EXPECT_EQ(ReadBytes(dir / "q.shp"), ReadBytes(dir / "n.shp"));
            EXPECT_EQ(ReadBytes(dir / "q.dbf"), ReadBytes(dir / "n.dbf"));
            EXPECT_EQ(ReadBytes(dir / "q.oro"), ReadBytes(dir / "n.oro"));
        }
    }
    EXPECT_EQ(tables[0], tables[1]);
}

// --- same-kind copies -------------------------------------------------------------------------------

TEST(GeographicConverter, ShapefileCopies)
{
    auto dir = FreshDir("geo_shpcopy");
    const std::string in = WriteLines(dir, "src");
    // The source has no ".ndx" but a projection and an older index pair;
    // the destination an older set with its own ".ndx".
    ASSERT_FALSE(fs::exists(dir / "src.ndx"));
    for (const char* ext : {".prj", ".sbn", ".sbx"}) orxtest::WriteBytes(dir / (std::string("src") + ext), "x");
    for (const char* ext : {".shp", ".shx", ".dbf", ".ndx"}) orxtest::WriteBytes(dir / (std::string("dst") + ext), "old");

    Progress p;
    ASSERT_EQ(CGeographicConverter::Shapefile2Shapefile(in.c_str(), (dir / "dst.shp").c_str()), 1);
    // The percentages are fixed points of the copy and do not follow the number of features. They
    // reach 100 although the source lacks its ".ndx".
    EXPECT_EQ(p.percents, (std::vector<long>{50, 60, 90, 100}));
    for (const char* ext : {".shp", ".shx", ".dbf"})
        EXPECT_EQ(ReadBytes(dir / (std::string("dst") + ext)), ReadBytes(dir / (std::string("src") + ext))) << ext;
    // The old ".ndx" of the destination describes shapes that are gone, so it has to be removed
    // even though there is none to put in its place. The other three exist beside the source and
    // are not carried over.
    for (const char* ext : {".ndx", ".prj", ".sbn", ".sbx"})
        EXPECT_FALSE(fs::exists(dir / (std::string("dst") + ext))) << ext;
    const std::string dump = RunCommand("shpdump " + (dir / "dst.shp").string());
    EXPECT_NE(dump.find("# of Shapes: 3"), std::string::npos) << dump;

    // A destination named by its ".dbf" (or by no extension) writes the
    // four files of that name, ".ndx" included when the source has one.
    const std::string indexed = (dir / "idx.shp").string();
    // The lambda first makes idx.orx from the source, then the outer call turns it into idx.shp.
    // The returned string is a temporary that lives until the end of the full expression, so its
    // c_str() stays valid during the call.
    ASSERT_EQ(CGeographicConverter::Orbal2Shapefile(
                  [&] {
                      const std::string s = (dir / "idx.orx").string();
                      EXPECT_EQ(CGeographicConverter::Shapefile2Orbal(in.c_str(), s.c_str()), 1);
                      return s;
                  }()
                      .c_str(),
                  indexed.c_str()),
              1);
    // Writing a shapefile from a set also makes the ".ndx", which the loop below needs in order to
    // see a fourth file copied.
    ASSERT_TRUE(fs::exists(dir / "idx.ndx"));
    for (const char* given : {"x.dbf", "y"}) {
        // Both "x.dbf" and "y" are reduced to their stem, and the four extensions are put on that.
        const std::string stem = fs::path(given).stem().string();
        ASSERT_EQ(CGeographicConverter::Shapefile2Shapefile(indexed.c_str(), (dir / given).c_str()), 1) << given;
        for (const char* ext : {".shp", ".shx", ".dbf", ".ndx"})
            EXPECT_EQ(ReadBytes(dir / (stem + ext)), ReadBytes(dir / (std::string("idx") + ext))) << given << ext;
        ExpectSameShapes(ShapesOfShapefile(indexed), ShapesOfShapefile((dir / (stem + ".shp")).string()), 0);
    }
    // The name without an extension serves as a stem; no file of exactly that name may appear.
    EXPECT_FALSE(fs::exists(dir / "y"));
    // No temporary sibling stays behind.
    for (const std::string& name : Listing(dir)) EXPECT_EQ(name.find(".shp."), std::string::npos) << name;
}

TEST(GeographicConverter, FileSetCopies)
{
    auto dir = FreshDir("geo_orxcopy");
    const std::string in = WriteLines(dir, "lines");
    const std::string set = (dir / "src.orx").string();
    ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(in.c_str(), set.c_str()), 1);
    {
        Progress p;
        ASSERT_EQ(CGeographicConverter::Orbal2Orbal(set.c_str(), (dir / "dst.orx").c_str()), 1);
        EXPECT_EQ(p.percents, (std::vector<long>{50, 60, 90, 100}));
    }
    for (const char* ext : {".orx", ".oro", ".orb", ".ori"})
        EXPECT_EQ(ReadBytes(dir / (std::string("dst") + ext)), ReadBytes(dir / (std::string("src") + ext))) << ext;
    ExpectSameShapes(ShapesOfSet(set), ShapesOfSet((dir / "dst.orx").string()), 0);

    // Without its ".ori": 0 once the three others are copied; the older
    // ".ori" of the destination does not stay.
    fs::remove(dir / "src.ori");
    orxtest::WriteBytes(dir / "old.ori", "stale");
    orxtest::WriteBytes(dir / "old.orx", "stale");
    Progress p;
    EXPECT_EQ(CGeographicConverter::Orbal2Orbal(set.c_str(), (dir / "old.orx").c_str()), 0);
    // The progress runs to 100 although the result is 0, so the return value and not the last
    // percentage tells whether the copy is complete.
    EXPECT_EQ(p.percents, (std::vector<long>{50, 60, 90, 100}));
    for (const char* ext : {".orx", ".oro", ".orb"})
        EXPECT_EQ(ReadBytes(dir / (std::string("old") + ext)), ReadBytes(dir / (std::string("src") + ext))) << ext;
    EXPECT_FALSE(fs::exists(dir / "old.ori"));
}

TEST(GeographicConverter, SameKindCopiesNeverDestroyTheirSource)
{
    auto dir = FreshDir("geo_copyself");
    const std::string in = WriteLines(dir, "a");
    const std::string set = (dir / "s.orx").string();
    ASSERT_EQ(CGeographicConverter::Shapefile2Orbal(in.c_str(), set.c_str()), 1);
    // Names and contents are both kept, because a copy onto itself could empty a file and leave
    // its name in place.
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& name : Listing(dir)) before.emplace_back(name, ReadBytes(dir / name));

    Progress p;
    // These are different spellings of the source set: a sibling's extension, no extension,
    // another case and a redundant "./". On a case-sensitive file system "A.SHP" would be a
    // separate file, and it is refused all the same.
    for (const char* given : {"a.shp", "a.dbf", "a", "A.SHP", "./a.shx"})
        EXPECT_EQ(CGeographicConverter::Shapefile2Shapefile(in.c_str(), (dir / given).c_str()), 0) << given;
    for (const char* given : {"s.orx", "s.ori", "s"})
        EXPECT_EQ(CGeographicConverter::Orbal2Orbal(set.c_str(), (dir / given).c_str()), 0) << given;
    // A link to a source file is the same file too.
    fs::create_symlink(dir / "a.dbf", dir / "link.dbf");
    EXPECT_EQ(CGeographicConverter::Shapefile2Shapefile(in.c_str(), (dir / "link.shp").c_str()), 0);
    // The link has to go before the second listing, or its name alone would make the two snapshots
    // differ.
    fs::remove(dir / "link.dbf");
    // A refused copy reports no progress at all, unlike one that starts and then lacks a file.
    EXPECT_TRUE(p.percents.empty());

    std::vector<std::pair<std::string, std::string>> after;
    for (const auto& name : Listing(dir)) after.emplace_back(name, ReadBytes(dir / name));
    EXPECT_EQ(after, before);
}

TEST(GeographicConverter, SameKindCopiesIntoNoFolder)
{
    auto dir = FreshDir("geo_copylocked");
    const std::string in = WriteLines(dir, "a");
    const fs::path locked = dir / "locked";
    orxtest::WriteBytes(locked, "not a folder");
    EXPECT_EQ(CGeographicConverter::Shapefile2Shapefile(in.c_str(), (locked / "b.shp").c_str()), 0);
    // A missing folder is not created on the way, as the next check confirms.
    EXPECT_EQ(CGeographicConverter::Shapefile2Shapefile(in.c_str(), (dir / "none" / "b.shp").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "none"));
    // A source that is not there copies nothing.
    EXPECT_EQ(CGeographicConverter::Shapefile2Shapefile((dir / "missing.shp").c_str(), (dir / "c.shp").c_str()), 0);
    EXPECT_EQ(CGeographicConverter::Orbal2Orbal((dir / "missing.orx").c_str(), (dir / "c.orx").c_str()), 0);
    EXPECT_EQ(CGeographicConverter::Orbal2Orbal(nullptr, nullptr), 0);
    // The list holds the source set and the plain file and nothing else: the refused copies leave
    // no partial "b" or "c" file and no index beside the source.
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.cpg", "a.dbf", "a.shp", "a.shx", "locked"}));
}

// --- GeoDatabase sources ------------------------------------------------------------------------------

namespace {

COleVariant BlobValue(EnumShapeType code, std::vector<unsigned> parts, std::vector<double> x, std::vector<double> y)
{
    std::vector<unsigned char> blob;
    EXPECT_TRUE(GeoDatabaseEncodeBlob(code, orxtest::Sizes(parts), orxtest::Arr(x), orxtest::Arr(y), CArray<double>(),
                                      CArray<double>(), blob));
    COleVariant v;
    // The type tag and the byte vector are set separately and must agree for the value to be bound
    // as binary data.
    v.vt = VT_ARRAY | VT_UI1;
    v.bytes = blob;
    return v;
}

// An Access-kind GeoDatabase with the polygon class "Lots": object ids 7, 9
// and 12 (not in column order with NAME), a stored area, and the class
// "Vacant" without a feature.
CGeoDatabaseConnectInfo MakeLots(const fs::path& dir)
{
    CGeoDatabaseConnectInfo info((dir / "lots.mdb").c_str(), 10000);
    EXPECT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
    CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(info, 3);
    EXPECT_NE(c, nullptr);
    // The function returns a value, so a fatal ASSERT cannot be used in it. The expectation above
    // records the failure and this return avoids using the null pointer.
    if (!c) return info;
    for (const char* name : {"Lots", "Vacant"})
        EXPECT_TRUE(GeoDatabaseExecute(c->m_Connection,
                                       CString("CREATE TABLE [") + name +
                                           "] ([NAME] nvarchar (20) NULL, [OBJECTID] int NOT NULL, [SHAPE] image NULL, "
                                           "[Rank] int NULL, [SHAPE_Area] float NULL)",
                                       {}));
    // The ids have gaps and do not start at 1, so an output that held a running counter in
    // OBJECTID would be noticed.
    const int ids[] = {7, 9, 12};
    for (int i = 0; i < 3; ++i) {
        // The lots start at 0.3, 10.3 and 20.3. Each is a closed ring of five points, 4.1 wide and
        // 3.7 high, which gives the stored area of 15.17. The values go in by position, so their
        // order must follow the columns of CREATE TABLE.
        const double o = 10.0 * i + 0.3;
        EXPECT_TRUE(GeoDatabaseExecute(
            c->m_Connection, "INSERT INTO [Lots] VALUES (?, ?, ?, ?, ?)",
            {COleVariant(std::string("lot") + char('A' + i)), COleVariant(int32_t(ids[i])),
             BlobValue(SHP_POLYGON, {5}, {o, o + 4.1, o + 4.1, o, o}, {o, o, o + 3.7, o + 3.7, o}),
             COleVariant(int32_t(100 - i)), COleVariant(15.17)}));
    }
    // The object classes get the ids 1 and 2; the error test below adds its own class as 3.
    int id = 1;
    for (const char* name : {"Lots", "Vacant"}) {
        EXPECT_TRUE(GeoDatabaseExecute(c->m_Connection,
                                       CString("INSERT INTO [GDB_GeomColumns] VALUES ('") + name +
                                           "', 'SHAPE', 4, 0, 0, 40, 40, 0, 0, 100, 1, 0, 0)",
                                       {}));
        CString sql;
        sql.Format("INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (%d, '%s', '{x}')", id++, name);
        EXPECT_TRUE(GeoDatabaseExecute(c->m_Connection, sql, {}));
    }
    // The tables and rows are committed before the connection is given up, because the index
    // creation that follows works from the connect info and not from this connection.
    c->m_Connection.CommitTrans();
    GeoDatabaseCloseConnection(c);
    for (const char* name : {"Lots", "Vacant"})
        EXPECT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(info, name, 0, 0, 100, nullptr), 1);
    // The fixture leaves no connection of its own open when the test goes on to the converter.
    GeoDatabaseCloseAllConnections();
    return info;
}

}  // namespace

TEST(GeographicConverter, AccessGeoDatabaseIntoShapefileAndFileSet)
{
    dbtest::ResetSwitches();
    auto dir = FreshDir("geo_gdb");
    const CGeoDatabaseConnectInfo info = MakeLots(dir);
    const std::string mdb = info.m_MDBPath.str();
    // The same expressions as in MakeLots, so that the doubles are bit for bit the same; the
    // shapefile is compared with tolerance 0. A change to the coordinates in one place has to be
    // made in the other.
    const std::vector<Shape> expected = [] {
        std::vector<Shape> s;
        for (int i = 0; i < 3; ++i) {
            const double o = 10.0 * i + 0.3;
            s.push_back({{5}, {o, o + 4.1, o + 4.1, o, o}, {o, o, o + 3.7, o + 3.7, o}});
        }
        return s;
    }();

    const std::string shp = (dir / "lots.shp").string();
    {
        Progress p;
        ASSERT_EQ(CGeographicConverter::GeoDatabaseACCESS2Shapefile(mdb.c_str(), "Lots", shp.c_str()), 1);
        EXPECT_EQ(p.percents, (std::vector<long>{33, 66, 100}));
    }
    // Each feature its own NAME, its object id in OBJECTID; no geometry
    // column and no stored area.
    {
        CShapeReader r;
        ASSERT_TRUE(r.Open(shp.c_str()));
        EXPECT_EQ(r.GetShapeType(), SHP_POLYGON);
        EXPECT_EQ(Rows(r, 3), (std::vector<std::string>{"NAME=lotA;OBJECTID=7;Rank=100;", "NAME=lotB;OBJECTID=9;Rank=99;",
                                                        "NAME=lotC;OBJECTID=12;Rank=98;"}));
    }
    ExpectSameShapes(expected, ShapesOfShapefile(shp), 0);
    const std::string ogr = RunCommand("ogrinfo -ro -al -q " + shp);
    EXPECT_NE(ogr.find("OBJECTID (Integer64) = 12"), std::string::npos) << ogr;
    EXPECT_NE(ogr.find("NAME (String) = lotC"), std::string::npos) << ogr;
    // One search covers both columns that must be left out, SHAPE and SHAPE_Area. The file's own
    // name is in lower case and does not match.
    EXPECT_EQ(ogr.find("SHAPE"), std::string::npos) << ogr;

    const std::string set = (dir / "lots.orx").string();
    ASSERT_EQ(CGeographicConverter::GeoDatabaseACCESS2Orbal(mdb.c_str(), "Lots", set.c_str()), 1);
    // The set's counter 1, 2, 3 stands in front and the object ids 7, 9, 12 stay in a column of
    // their own, so the two cannot be confused.
    EXPECT_EQ(orbaltest::QueryOrb((dir / "lots.orb").string(), "SELECT * FROM Attributes"),
              (std::vector<std::string>{"1|lotA|7|100", "2|lotB|9|99", "3|lotC|12|98"}));
    // Unlike the shapefile, the set rounds coordinates to its step, so the same expected shapes
    // are compared within that step.
    ExpectSameShapes(expected, ShapesOfSet(set), SetStep(set));

    // A class without features: empty outputs, 1, no percentage.
    {
        Progress p;
        ASSERT_EQ(CGeographicConverter::GeoDatabaseACCESS2Shapefile(mdb.c_str(), "Vacant", (dir / "n.shp").c_str()), 1);
        ASSERT_EQ(CGeographicConverter::GeoDatabaseACCESS2Orbal(mdb.c_str(), "Vacant", (dir / "n.orx").c_str()), 1);
        EXPECT_TRUE(p.percents.empty());
        CShapeReader r;
        ASSERT_TRUE(r.Open((dir / "n.shp").c_str()));
        EXPECT_EQ(r.GetNumFeatures(), 0);
        COrbalReader s;
        ASSERT_TRUE(s.Open((dir / "n.orx").c_str()));
        EXPECT_EQ(s.GetNumFeatures(), 0);
    }

    // Sources that cannot be opened: 0, no percentage, no database error
    // report, nothing written.
    const fs::path out = dir / "out";
    fs::create_directory(out);
    {
        Progress p;
        // Kept in a named string because the cases below store bare pointers into it. The check
        // after the loop makes sure that trying to open the missing database did not create it.
        const std::string none = (dir / "none.mdb").string();
        struct Case {
            const char* db;
            const char* fc;
        } cases[] = {{mdb.c_str(), "Rivers"}, {none.c_str(), "Lots"}, {mdb.c_str(), ""},
                     {mdb.c_str(), nullptr},   {nullptr, "Lots"}};
        // The cases are an unknown class, a missing database, an empty class name, and a null for
        // either argument, tried against both kinds of output.
        for (const Case& c : cases) {
            EXPECT_EQ(CGeographicConverter::GeoDatabaseACCESS2Shapefile(c.db, c.fc, (out / "x.shp").c_str()), 0);
            EXPECT_EQ(CGeographicConverter::GeoDatabaseACCESS2Orbal(c.db, c.fc, (out / "x.orx").c_str()), 0);
        }
        EXPECT_TRUE(p.percents.empty());
        EXPECT_TRUE(Listing(out).empty());
        EXPECT_FALSE(fs::exists(none));
    }
    EXPECT_FALSE(dbtest::LogExists()) << dbtest::LogText();

    // A destination that cannot be created: 0 once 100 was reported.
    {
        Progress p;
        EXPECT_EQ(CGeographicConverter::GeoDatabaseACCESS2Orbal(mdb.c_str(), "Lots", (dir / "no" / "x.orx").c_str()), 0);
        // As with the file sources, a destination that fails to open yields the closing 100
        // without 33 or 66 before it.
        EXPECT_EQ(p.percents, (std::vector<long>{100}));
    }
    GeoDatabaseCloseAllConnections();
}

TEST(GeographicConverter, ADatabaseErrorWhileReadingIsLoggedAndGivesZero)
{
    dbtest::ResetSwitches();
    auto dir = FreshDir("geo_gdberr");
    const CGeoDatabaseConnectInfo info = MakeLots(dir);
    const std::string mdb = info.m_MDBPath.str();
    // A class whose records cannot be read: the NAME of one of them is
    // computed by a function that fails.
    {
        CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(info, 3);
        ASSERT_NE(c, nullptr);
        // The CASE calls json with an incomplete text for object id 9 alone, and SQLite answers
        // with the error "malformed JSON". The view can therefore be created and found as a class,
        // and fails when that record's NAME is computed.
        EXPECT_TRUE(GeoDatabaseExecute(c->m_Connection,
                                       "CREATE VIEW [Broken] AS SELECT [OBJECTID], [SHAPE], [Rank], CASE WHEN "
                                       "[OBJECTID] = 9 THEN json('{') ELSE [NAME] END AS [NAME] FROM [Lots]",
                                       {}));
        // The view gets a copy of the index table of Lots under its own name, and the two inserts
        // below register it like a real class. The failure then comes from reading records and not
        // from opening the class.
        EXPECT_TRUE(GeoDatabaseExecute(
            c->m_Connection, "CREATE TABLE [Broken_SHAPE_Index] AS SELECT * FROM [Lots_SHAPE_Index]", {}));
        EXPECT_TRUE(GeoDatabaseExecute(
            c->m_Connection,
            "INSERT INTO [GDB_GeomColumns] VALUES ('Broken', 'SHAPE', 4, 0, 0, 40, 40, 0, 0, 100, 1, 0, 0)", {}));
        EXPECT_TRUE(GeoDatabaseExecute(
            c->m_Connection, "INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (3, 'Broken', '{x}')",
            {}));
        c->m_Connection.CommitTrans();
        GeoDatabaseCloseConnection(c);
        GeoDatabaseCloseAllConnections();
    }
    for (bool toSet : {false, true}) {
        SCOPED_TRACE(toSet);
        // The check below wants one report for one conversion, so the second round must not see
        // the report of the first.
        dbtest::ResetSwitches();
        // Each direction gets its own folder, so that an empty listing speaks for that conversion
        // alone.
        const fs::path out = dir / (toSet ? "set" : "shp");
        fs::create_directory(out);
        Progress p;
        const int result =
            toSet ? CGeographicConverter::GeoDatabaseACCESS2Orbal(mdb.c_str(), "Broken", (out / "b.orx").c_str())
                  : CGeographicConverter::GeoDatabaseACCESS2Shapefile(mdb.c_str(), "Broken", (out / "b.shp").c_str());
        EXPECT_EQ(result, 0);
        // One report in the database error log; the output was created
        // before the first record failed, and nothing of it stays.
        const std::string log = dbtest::LogText();
        const size_t at = log.find("malformed JSON");
        EXPECT_NE(at, std::string::npos) << log;
        // The second search starts one character after the first match, so a repeated report would
        // be found.
        EXPECT_EQ(log.find("malformed JSON", at + 1), std::string::npos) << log;
        // Not even the closing 100 is sent here, which sets a read error apart from a destination
        // that cannot be created.
        EXPECT_TRUE(p.percents.empty());
        // The streamed part is evaluated when the expectation fails, and then the listing has at
        // least one name, so front() is not called on an empty vector.
        EXPECT_TRUE(Listing(out).empty()) << Listing(out).front();
    }
    GeoDatabaseCloseAllConnections();
}
