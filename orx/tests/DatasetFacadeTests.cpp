// The dataset facade: opening through the cache, neutral answers, filters,
// the dialog hook, database sources through an installed store, editing and
// the error boundary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "AdvanceNotifier.h"
#include "DatasetTestStore.h"
#include "Home.h"
#include "OrbalDataset.h"
#include "OrxTestSupport.h"

using namespace orxtest;
namespace fs = std::filesystem;

namespace {

// Builds a set of three points, (10,20), (30,40) and (50,60), with object ids 1 to 3. The expected
// extents and search results in the tests below come from these numbers. An empty path means the
// set could not be written.
std::string PointSet(const std::string& name)
{
    fs::path dir = FreshDir(name);
    std::string shp = (dir / (name + ".shp")).string();
    bool ok = WriteSet(shp, SHP_POINT,
                       {{{1}, {10}, {20}, {}, {}}, {{1}, {30}, {40}, {}, {}}, {{1}, {50}, {60}, {}, {}}});
    return ok ? shp : std::string();
}

// Describes a shapefile (type 0). Path and filter together identify the cached reader, so the same
// path with another filter is another description.
COrbalDatasetInfo ShapeInfo(const std::string& shp, const char* filter = "")
{
    COrbalDatasetInfo i;
    i.SourceType = 0;
    i.Path = shp.c_str();
    i.FilterWhereClause = filter;
    return i;
}

// Returns the whole database error log, or an empty string when there is none. The log keeps
// growing over the tests, so those that check new text note its size first and look at what was
// added.
std::string DatabaseLog()
{
    std::ifstream in(vortana::LogFilePath("c:\\ADOerror.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The facade's own messages, such as a refused clause or a missing dialog, go to this second log
// and not to the one for database errors.
std::string OwnLog()
{
    std::ifstream in(vortana::LogFilePath("c:\\Qzorx.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void ConvertNothing(int, int, double*, double*) {}

}  // namespace

TEST(DatasetFacade, OpensAShapefileAndReusesTheCachedReader)
{
    std::string shp = PointSet("facade_open");
    ASSERT_FALSE(shp.empty());
    COrbalDataset facade;
    COrbalDatasetInfo info = ShapeInfo(shp);
    ASSERT_EQ(facade.Open(info, 0), 1);
    EXPECT_TRUE(facade.IsOpen());
    EXPECT_FALSE(facade.IsEditable());
    EXPECT_EQ(facade.GetNumFeatures(), 3);
    EXPECT_EQ(facade.GetShapeType(), SHP_POINT);
    EXPECT_EQ(facade.GetXmin(), 10.0);
    EXPECT_EQ(facade.GetYmax(), 60.0);
    // Kept to recognise the same reader by its address after the reopening below.
    COrbalDatasetSource* first = facade.GetSource();

    RecordingClient client;
    facade.SearchAll(&client, ORX_RangeSearchMode(0), nullptr);
    EXPECT_EQ(client.calls.size(), 3u);

    // Closed and opened again: the same reader comes back from the cache.
    EXPECT_EQ(facade.Close(), 1);
    EXPECT_EQ(facade.GetSource(), nullptr);
    EXPECT_EQ(facade.GetDatasetInfo().SourceType, -1);
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 1);
    ASSERT_EQ(facade.Open(info, 0), 1);
    EXPECT_EQ(facade.GetSource(), first);
    EXPECT_EQ(facade.GetDatasetCache().GetActiveSource(), first);
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 1);

    // Forced: the cached reader goes and a new one is opened and cached.
    ASSERT_EQ(facade.Open(info, 1), 1);
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 1);
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetSource(0), facade.GetSource());
    EXPECT_EQ(facade.GetNumFeatures(), 3);

    // Closing a closed facade changes nothing.
    facade.Close();
    EXPECT_EQ(facade.Close(), 1);
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 1);
}

// Without a source each call has a fixed harmless answer, so callers need not ask IsOpen first.
// Most are 0 or empty, but FindNearest gives -1 and the extent is a square from 0 to 1000, not an
// empty one.
TEST(DatasetFacade, NeutralAnswersWithoutASource)
{
    COrbalDataset facade;
    RecordingClient client;
    double d = 0, x = 0;
    long count = 5;
    CStringArray names;
    // An old entry, put there to show that GetFieldNames empties the array even when it answers 0.
    names.Add("stale");
    CArray<int> ids;
    CArray<COleVariant> values;
    CMap<int, double> doubles;
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    EXPECT_EQ(facade.GetXmin(), 0.0);
    EXPECT_EQ(facade.GetYmin(), 0.0);
    EXPECT_EQ(facade.GetXmax(), 1000.0);
    EXPECT_EQ(facade.GetYmax(), 1000.0);
    EXPECT_EQ(facade.FindNearest(1, 2, 3, &d), -1);
    EXPECT_EQ(facade.GetNumFeatures(), 0);
    EXPECT_EQ(facade.GetShapeType(), 0);
    EXPECT_EQ(facade.GetFeatureType(), 0);
    EXPECT_EQ(facade.Identify(&client, 0, 0, 1, 1, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(facade.CalculateNumFeatures("", &count), 0);
    EXPECT_EQ(facade.CalculateExtents("", &x, &x, &x, &x), 0);
    EXPECT_EQ(facade.GetFieldCount(), 0);
    EXPECT_TRUE(facade.GetFieldName(0).IsEmpty());
    EXPECT_EQ(facade.GetFieldValue(1, 0).vt, VT_EMPTY);
    EXPECT_EQ(facade.GetFieldValue(1, "ID").vt, VT_EMPTY);
    EXPECT_EQ(facade.GetFeatureDimension(1), 0.0);
    EXPECT_EQ(facade.ReadAttributes(1, values), 0);
    EXPECT_EQ(facade.ReadArrayObjectID(ids), 0);
    EXPECT_EQ(facade.GetFieldDoubleMap("ID", doubles), 0);
    EXPECT_EQ(facade.SetFilter("ID > 1"), 0);
    EXPECT_EQ(facade.FindFeature("a", 0, 0), 0);
    EXPECT_EQ(facade.GetFieldNames(names), 0);
    EXPECT_EQ(names.GetSize(), 0);
    EXPECT_EQ(facade.FieldNameIsValid("ID"), 0);
    EXPECT_EQ(facade.IsOpen(), 0);
    EXPECT_EQ(facade.IsEditable(), 0);
    EXPECT_EQ(facade.BeginUpdate("", nullptr, 0, 0), 0);
    EXPECT_EQ(facade.EndUpdate(_ORX_EndMode(0), _ORX_ExtentUpdateMode(0)), 0);
    EXPECT_EQ(facade.AddFeature(parts, X, Y, Z, M, values), 0);
    EXPECT_EQ(facade.GetLastAddedFeatureObjectID(), 0);
    EXPECT_EQ(facade.Export2Shapefile(&client, nullptr, "/tmp/x.shp", nullptr), 0);
    EXPECT_EQ(facade.Export2Shapefile("/tmp/x.shp", "", nullptr), 0);
    // The cast chooses the overload that takes a map of ids; a bare nullptr would fit the one with
    // a text clause as well.
    EXPECT_EQ(facade.Export2Shapefile("/tmp/x.shp", static_cast<CMap<int, bool>*>(nullptr), nullptr), 0);
    // These two calls return nothing, so the untouched client and the absence of a crash are the
    // evidence.
    facade.SearchAll(&client, ORX_RangeSearchMode(0), nullptr);
    facade.SetCoordinateConversion(1, 2, ConvertNothing);
    EXPECT_TRUE(client.calls.empty());
}

TEST(DatasetFacade, FailedOpensAnswerZeroAndAreNotCached)
{
    std::string shp = PointSet("facade_fail");
    struct Case {
        const char* what;
        int type;
        std::string path;
    };
    const Case cases[] = {
        {"type outside 0-4", 5, shp},
        {"no type", -1, shp},
        {"missing shapefile", 0, "/no/such/set.shp"},
        {"unreadable folder", 0, "/proc/self/no.shp"},
        {"missing native set", 1, "/no/such/set.orx"},
        {"access without a store", 2, "/no/such/base.mdb"},
        {"sql server without a store", 3, ""},
        {"oracle without a store", 4, ""},
    };
    StoreScope none(nullptr);  // the library installs its GeoDatabase store when it loads
    for (const Case& c : cases) {
        // A new facade for each case, so that the cache count starts at zero and one failure
        // cannot affect the next.
        COrbalDataset facade;
        COrbalDatasetInfo info = ShapeInfo(c.path);
        info.SourceType = c.type;
        EXPECT_EQ(facade.Open(info, 0), 0) << c.what;
        // A failed Open leaves no trace of the description it was given: the facade looks like one
        // that was never opened.
        EXPECT_EQ(facade.GetDatasetInfo().SourceType, -1) << c.what;
        EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 0) << c.what;
        EXPECT_EQ(facade.IsOpen(), 0) << c.what;
        EXPECT_EQ(facade.IsEditable(), 0) << c.what;
        // A second attempt fails again: nothing was remembered.
        EXPECT_EQ(facade.Open(info, 0), 0) << c.what;
    }
    // The readers answer without a message; nothing reaches the database log.
    EXPECT_EQ(DatabaseLog().find("COrbalDataset"), std::string::npos);
}

TEST(DatasetFacade, LimitsOfTheCache)
{
    std::string a = PointSet("facade_limit_a"), b = PointSet("facade_limit_b");
    COrbalDataset facade;
    // Both limits are corrected, not refused: a negative number of connections becomes 0, and
    // seconds below 1 become 1. The cache's own RemoveUnused would take 0 seconds as "no limit".
    facade.SetMaxConnections(-5);
    EXPECT_EQ(facade.GetMaxConnections(), 0);
    facade.SetMaxUnusedSeconds(0);
    EXPECT_EQ(facade.GetMaxUnusedSeconds(), 1);
    facade.SetMaxUnusedSeconds(-3);
    EXPECT_EQ(facade.GetMaxUnusedSeconds(), 1);

    COrbalDatasetInfo ia = ShapeInfo(a);
    ASSERT_EQ(facade.Open(ia, 0), 1);
    // With a maximum of 0 the reader is current and fully usable, but the cache does not list it.
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 0);  // nothing cached
    EXPECT_EQ(facade.GetNumFeatures(), 3);

    // Two connections: the cache keeps one besides the entry being added.
    facade.SetMaxConnections(2);
    facade.SetMaxUnusedSeconds(100);
    ASSERT_EQ(facade.Open(ia, 0), 1);
    COrbalDatasetInfo ib = ShapeInfo(b);
    ASSERT_EQ(facade.Open(ib, 0), 1);
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 2);
    // Entries idle too long leave at the next miss.
    double old = COleDateTime::GetCurrentTime().Value() - 500.0 / 86400.0;
    facade.GetDatasetCache().SetDatasetLastUsedTime(0, COleDateTime(old));
    facade.GetDatasetCache().SetDatasetLastUsedTime(1, COleDateTime(old));
    // The same path with a filter is a different description, so this is a miss and starts the
    // clean-up. Both old entries go, and the new one is the single one left.
    COrbalDatasetInfo filtered = ShapeInfo(a, "ID > 1");
    ASSERT_EQ(facade.Open(filtered, 0), 1);
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 1);
    EXPECT_TRUE(facade.GetDatasetCache().GetDatasetInfo(0) == filtered);
}

TEST(DatasetFacade, FiltersRunOnlyAsOneCondition)
{
    std::string shp = PointSet("facade_filter");
    struct Case {
        const char* clause;
        int accepted;
    };
    // Semicolons and dashes are plain text inside quotes or brackets. In 'it''s -- fine' the
    // doubled quote keeps the literal open, so the dashes still belong to it. Outside them a
    // semicolon or a comment mark makes the clause refused, and so does a quote left open.
    const Case cases[] = {
        {"ID > 1", 1},
        {"NAME = 'a;b'", 1},
        {"NAME = 'it''s -- fine'", 1},
        {"[odd;name] = 1", 1},
        {"ID > 1\r\nAND ID < 3", 1},
        {"1=1; DELETE FROM roads", 0},
        {"1=1 -- the rest", 0},
        {"1=1 /* hidden */", 0},
        {"NAME = 'unclosed", 0},
    };
    for (const Case& c : cases) {
        COrbalDataset facade;
        COrbalDatasetInfo info = ShapeInfo(shp, c.clause);
        // Open answers 0 for a refused filter although the set itself was opened, so here the
        // result and IsOpen differ on purpose.
        EXPECT_EQ(facade.Open(info, 0), c.accepted) << c.clause;
        EXPECT_EQ(facade.GetFilter().str(), c.accepted ? c.clause : "") << c.clause;
        // A refused filter leaves the reader current but never cached, so the
        // filtered description is never answered by a reader without it.
        EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), c.accepted) << c.clause;
        EXPECT_EQ(facade.IsOpen(), 1) << c.clause;
        // Opened a second time, an accepted description is found in the cache while a refused one
        // goes through the whole check again. The answers must agree.
        EXPECT_EQ(facade.Open(info, 0), c.accepted) << c.clause;
    }
    EXPECT_NE(OwnLog().find("refused a clause"), std::string::npos);
    // Text of a refused clause must not turn up in the database log.
    EXPECT_EQ(DatabaseLog().find("DELETE"), std::string::npos);

    // A later refused SetFilter leaves the stored filter as it was.
    COrbalDataset facade;
    COrbalDatasetInfo info = ShapeInfo(shp);
    ASSERT_EQ(facade.Open(info, 0), 1);
    EXPECT_EQ(facade.SetFilter("ID = 2"), 1);
    EXPECT_EQ(facade.SetFilter("ID = 2; DROP TABLE x"), 0);
    EXPECT_EQ(facade.GetFilter().str(), "ID = 2");
    facade.Close();
    // Close drops the source and its description, yet the stored filter can still be read.
    EXPECT_EQ(facade.GetFilter().str(), "ID = 2");
}

TEST(DatasetFacade, DialogsGoThroughTheHook)
{
    COrbalDataset facade;
    COrbalDatasetInfo info;
    info.SourceType = 0;
    info.Path = "/kept.shp";
    // No hook is installed at this point: both dialogs answer 0, leave the description alone and
    // write a line to the facade's own log.
    EXPECT_EQ(facade.OpenDialog(info), 0);
    EXPECT_EQ(facade.PropertyDialog(info), 0);
    EXPECT_EQ(info.Path.str(), "/kept.shp");
    EXPECT_NE(OwnLog().find("COrbalDataset::OpenDialog: the open-dataset dialog is not available"),
              std::string::npos);

    std::vector<std::string> seen;
    int answer = 1;
    // The hook changes the path whatever it answers, which lets the test see when the facade
    // passes the change on. The second argument is 1 from PropertyDialog and 0 from OpenDialog.
    Orbal_SetOpenDatasetDialogHook([&](COrbalDatasetInfo& d, int startFromInfo) {
        seen.push_back(std::string(d.Path.c_str()) + " " + std::to_string(startFromInfo));
        d.Path = "/chosen.shp";
        return answer;
    });
    EXPECT_EQ(facade.PropertyDialog(info), 1);
    EXPECT_EQ(info.Path.str(), "/chosen.shp");
    answer = 0;
    info.Path = "/kept.shp";
    // The hook has written /chosen.shp, but with an answer of 0 the caller's description stays as
    // it was. Changes are handed back on acceptance alone.
    EXPECT_EQ(facade.OpenDialog(info), 0);
    EXPECT_EQ(info.Path.str(), "/kept.shp");
    // The hook holds references to seen and answer, so it has to be removed before they go out of
    // scope.
    Orbal_SetOpenDatasetDialogHook(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"/kept.shp 1", "/kept.shp 0"}));
}

TEST(DatasetFacade, AttributeHelpers)
{
    std::string shp = PointSet("facade_attributes");
    COrbalDataset facade;
    COrbalDatasetInfo info = ShapeInfo(shp);
    ASSERT_EQ(facade.Open(info, 0), 1);
    // Names compare without regard to case but as a whole: "NAM" is not accepted for NAME.
    EXPECT_EQ(facade.FieldNameIsValid("id"), 1);
    EXPECT_EQ(facade.FieldNameIsValid("Name"), 1);
    EXPECT_EQ(facade.FieldNameIsValid("NAM"), 0);
    CStringArray names;
    ASSERT_EQ(facade.GetFieldNames(names), 1);
    ASSERT_EQ(names.GetSize(), 2);
    // The same question can be asked by field name or by index.
    EXPECT_EQ(facade.GetFieldIsNumeric("ID"), 1);
    EXPECT_EQ(facade.GetFieldIsNumeric(1), 0);

    struct Find {
        const char* text;
        int start, caseSensitive, expected;
    };
    // The text may stand anywhere in a value. The search begins with the start id itself, so
    // "feature" from 2 finds 2, and it does not wrap: from 4, past the last id, it finds nothing.
    // A negative start means the beginning. 0 stands for not found.
    const Find finds[] = {
        {"FEATURE 2", 0, 0, 2}, {"FEATURE 2", 0, 1, 0}, {"feature", 2, 1, 2}, {"3", 0, 0, 3},
        {"feature", 4, 0, 0},   {"zzz", 0, 0, 0},      {"e 1", -7, 1, 1},
    };
    for (const Find& f : finds)
        EXPECT_EQ(facade.FindFeature(f.text, f.start, f.caseSensitive), f.expected) << f.text << " " << f.start;

    const int numeric[] = {2, 3, 4, 5, 14, 16, 17, 18, 19, 20, 21, 131, 139};
    // Goes over all codes from -1 to 299, so that a type wrongly taken for a number is noticed as
    // well as one left out.
    for (int t = -1; t < 300; ++t) {
        bool expected = std::find(std::begin(numeric), std::end(numeric), t) != std::end(numeric);
        EXPECT_EQ(COrbalDataset::FieldTypeIsNumeric(ORX_DataTypeEnum(t)), expected ? 1 : 0) << t;
    }
}

// A file source can be read but not edited: every editing call answers 0, even EndUpdate, as no
// update could begin. Both the set and its folder must be as they were afterwards.
TEST(DatasetFacade, EditingAndExportOfFileSources)
{
    std::string shp = PointSet("facade_edit_file");
    COrbalDataset facade;
    COrbalDatasetInfo info = ShapeInfo(shp);
    ASSERT_EQ(facade.Open(info, 0), 1);
    CUIntArray parts;
    parts.Add(1);
    CArray<double> X = Arr({1}), Y = Arr({2}), Z, M;
    CArray<COleVariant> values;
    CMap<CString, COleVariant> byName;
    COleVariant v(int32_t(3));
    RecordingClient client;
    EXPECT_EQ(facade.BeginUpdate("", nullptr, 1, 0), 0);
    EXPECT_EQ(facade.AddFeature(parts, X, Y, Z, M, values), 0);
    EXPECT_EQ(facade.AddFeature(parts, X, Y, Z, M, byName), 0);
    EXPECT_EQ(facade.AddFeaturesFromOrbalDataset(info), 0);
    EXPECT_EQ(facade.DeleteFeatures("ID = 1"), 0);
    EXPECT_EQ(facade.DeleteFeature(1), 0);
    EXPECT_EQ(facade.ReplaceFeature(1, parts, X, Y, Z, M, values), 0);
    EXPECT_EQ(facade.ReplaceFeaturesFromOrbalDataset(info, "ID = 1"), 0);
    EXPECT_EQ(facade.SetFieldValue(1, "ID", v), 0);
    EXPECT_EQ(facade.EndUpdate(_ORX_EndMode(0), _ORX_ExtentUpdateMode(0)), 0);
    fs::path out = fs::path(shp).parent_path() / "out.shp";
    EXPECT_EQ(facade.Export2Shapefile(&client, nullptr, out.string().c_str(), nullptr), 0);
    EXPECT_EQ(facade.Export2Shapefile(out.string().c_str(), "", nullptr), 0);
    EXPECT_EQ(facade.Export2Shapefile(out.string().c_str(), static_cast<CMap<int, bool>*>(nullptr), nullptr), 0);
    // A refused export must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(facade.GetNumFeatures(), 3);  // the set is untouched
}

TEST(DatasetFacade, CoordinateConversionAppliesToTheCurrentSourceOnly)
{
    std::string shp = PointSet("facade_conversion");
    auto shift = [](int, int, double* x, double* y) {
        *x += 1000;
        *y += 1000;
    };
    COrbalDataset facade;
    // Without a source the function is dropped, not saved for the next Open, which is why the
    // extent after opening is still the set's own 10.
    facade.SetCoordinateConversion(1, 2, shift);  // no source yet: nothing remembered
    COrbalDatasetInfo info = ShapeInfo(shp);
    ASSERT_EQ(facade.Open(info, 0), 1);
    EXPECT_EQ(facade.GetXmin(), 10.0);
    // Now a reader is there to take it, and the extent comes back converted: 10 + 1000 and 60 +
    // 1000.
    facade.SetCoordinateConversion(1, 2, shift);
    EXPECT_EQ(facade.GetXmin(), 1010.0);
    EXPECT_EQ(facade.GetYmax(), 1060.0);

    // The progress notifier, likewise, goes to the current source only.
    CAdvanceNotifier notifier;
    facade.SetAdvanceNotifier(&notifier);
    EXPECT_EQ(facade.GetSource()->m_pNotifier, &notifier);
    facade.Close();
    facade.SetAdvanceNotifier(&notifier);  // no source: nothing happens
    // Another path gives a new reader, so its null notifier shows that the facade kept neither of
    // the two earlier calls to hand on.
    COrbalDatasetInfo other = ShapeInfo(PointSet("facade_conversion_other"));
    ASSERT_EQ(facade.Open(other, 0), 1);
    EXPECT_EQ(facade.GetSource()->m_pNotifier, nullptr);
}

TEST(DatasetFacade, DatabaseSourcesThroughAnInstalledStore)
{
    // The store is declared before the scope that installs it and before the facade, so it is
    // destroyed last and outlives the readers that came from it.
    TestStore store;
    store.shapefile = PointSet("facade_store");
    StoreScope scope(&store);
    COrbalDataset facade;

    struct Case {
        int type;
        int connection;
        const char* view;
    };
    // Source type, the connection kind expected from it, and the view the store should be given.
    // The description names v_roads in all three cases, but Access (type 2) is opened without a
    // view.
    const Case cases[] = {{2, 0, "(none)"}, {3, 1, "v_roads"}, {4, 2, "v_roads"}};
    for (const Case& c : cases) {
        COrbalDatasetInfo info;
        info.SourceType = c.type;
        info.Path = store.shapefile.c_str();
        info.SQLServerName = "srv";
        info.SQLDatabaseName = "gis";
        info.SQLUserID = "u";
        info.SQLPassword = "p";
        info.ORADataSource = "orcl";
        info.SQLViewName = "v_roads";
        info.Timeout = 1234;
        store.log.clear();
        ASSERT_EQ(facade.Open(info, 0), 1) << c.type;
        // Open also writes to the description passed in: the empty feature class is filled with
        // the store's choice, and the facade's own copy holds the same name.
        EXPECT_EQ(info.FeatureClass.str(), "Chosen");  // chosen by the store, written back
        EXPECT_EQ(facade.GetDatasetInfo().FeatureClass.str(), "Chosen");
        EXPECT_EQ(store.lastConnection.m_Type, c.connection);
        EXPECT_EQ(store.lastConnection.m_Timeout, 1234);
        EXPECT_EQ(store.log, std::vector<std::string>{std::string("open ") + std::to_string(c.type) +
                                                      " view=" + c.view});
        EXPECT_EQ(facade.IsEditable(), 1);
        EXPECT_EQ(facade.GetNumFeatures(), 3);
        // Forced reopening keeps a cached Oracle reader only.
        int before = store.created;
        ASSERT_EQ(facade.Open(info, 1), 1);
        EXPECT_EQ(store.created - before, c.type == 4 ? 0 : 1) << c.type;
        // One facade runs through the three cases, so the cache still lists readers of the earlier
        // ones. The newest entry is at the end, and that is the one in use.
        EXPECT_EQ(facade.GetDatasetCache().GetDatasetSource(facade.GetDatasetCache().GetDatasetNumber() - 1),
                  facade.GetSource());

        CStringArray names;
        ASSERT_TRUE(info.GetAttributeNames(names));
        EXPECT_EQ(names.GetSize(), 2);
    }
}

// Editing calls are passed to a writer that exists between BeginUpdate and EndUpdate. The store's
// log records what reached it and in which order, so the test checks the order of calls as well as
// the results.
TEST(DatasetFacade, EditingGoesThroughTheWriterOfTheUpdate)
{
    TestStore store;
    store.shapefile = PointSet("facade_edit");
    StoreScope scope(&store);
    COrbalDataset facade;
    COrbalDatasetInfo info;
    info.SourceType = 3;
    info.SQLServerName = "srv";
    info.SQLDatabaseName = "gis";
    info.FeatureClass = "Roads";
    info.SQLViewName = "v";
    ASSERT_EQ(facade.Open(info, 0), 1);
    CUIntArray parts;
    parts.Add(1);
    CArray<double> X = Arr({1}), Y = Arr({2}), Z, M;
    CArray<COleVariant> values;
    COleVariant v(int32_t(3));

    // The source is editable, but without a writer the call answers 0 and nothing is stored.
    EXPECT_EQ(facade.AddFeature(parts, X, Y, Z, M, values), 0);  // before any update
    store.log.clear();
    ASSERT_EQ(facade.BeginUpdate("ID > 0", nullptr, 1, 500), 1);
    EXPECT_EQ(facade.AddFeature(parts, X, Y, Z, M, values), 1);
    EXPECT_EQ(facade.GetLastAddedFeatureObjectID(), 101);
    EXPECT_EQ(facade.DeleteFeatures("ID = 2"), 1);
    EXPECT_EQ(facade.SetFieldValue(7, "NAME", v), 1);
    EXPECT_EQ(facade.ReplaceFeaturesFromOrbalDataset(info, "ID = 4"), 1);
    EXPECT_EQ(facade.GetDeletedIds().GetSize(), 1);
    EXPECT_EQ(facade.GetAddedIds().GetSize(), 2);
    // End mode 1 rolls back and mode 0 commits. Either way the writer is gone afterwards, so a
    // second EndUpdate answers 0 and the last added id returns to 0.
    EXPECT_EQ(facade.EndUpdate(_ORX_EndMode(1), _ORX_ExtentUpdateMode(0)), 1);
    EXPECT_EQ(facade.EndUpdate(_ORX_EndMode(0), _ORX_ExtentUpdateMode(0)), 0);
    EXPECT_EQ(facade.GetLastAddedFeatureObjectID(), 0);
    // The log ends with "closed": after a rollback the source is not read again, unlike after the
    // commit further down.
    EXPECT_EQ(store.log, (std::vector<std::string>{"begin Roads view=v where=ID > 0 lock=1 timeout=500 connection=1",
                                                   "add array", "delete ID = 2", "set 7 NAME", "replace from",
                                                   "rollback", "closed"}));

    // A committed update re-reads the source; a second BeginUpdate rolls the
    // first writer back; Close does the same.
    store.log.clear();
    ASSERT_EQ(facade.BeginUpdate("", nullptr, 0, 0), 1);
    // The first update is still open. Its writer is rolled back before the new one begins, so two
    // writers do not overlap.
    ASSERT_EQ(facade.BeginUpdate("", nullptr, 0, 0), 1);
    EXPECT_EQ(facade.EndUpdate(_ORX_EndMode(0), _ORX_ExtentUpdateMode(2)), 1);
    ASSERT_EQ(facade.BeginUpdate("", nullptr, 0, 0), 1);
    facade.Close();
    // "rolled back" is a writer dropped without EndUpdate, as opposed to "rollback" for one that
    // was asked to. After the commit the writer closes first and the source of type 3 is read
    // again afterwards.
    EXPECT_EQ(store.log,
              (std::vector<std::string>{"begin Roads view=v where= lock=0 timeout=0 connection=1", "rolled back",
                                        "begin Roads view=v where= lock=0 timeout=0 connection=1", "commit",
                                        "closed", "requery 3",
                                        "begin Roads view=v where= lock=0 timeout=0 connection=1", "rolled back"}));
}

TEST(DatasetFacade, EachKindBeginsWithItsOwnWriter)
{
    TestStore store;
    store.shapefile = PointSet("facade_kinds");
    StoreScope scope(&store);
    struct Case {
        int type;
        const char* begin;
    };
    // Access has no view; Oracle edits over its reader's own connection.
    const Case cases[] = {
        {2, "begin Roads view=(none) where=ID > 1 lock=1 timeout=30 connection=0"},
        {3, "begin Roads view=v where=ID > 1 lock=1 timeout=30 connection=1"},
        {4, "begin Roads view=(none) where=ID > 1 lock=1 timeout=30 connection=-9"},
    };
    for (const Case& c : cases) {
        // A facade of its own for each kind, so that the writer and reader of one case are gone
        // before the next. The fields of all kinds are filled in, and each kind has to take the
        // ones it needs.
        COrbalDataset facade;
        COrbalDatasetInfo info;
        info.SourceType = c.type;
        info.Path = store.shapefile.c_str();
        info.SQLServerName = "srv";
        info.SQLDatabaseName = "gis";
        info.ORADataSource = "orcl";
        info.SQLViewName = "v";
        info.FeatureClass = "Roads";
        ASSERT_EQ(facade.Open(info, 0), 1) << c.type;
        // Removes the line written by Open, leaving just those of the update to compare.
        store.log.clear();
        ASSERT_EQ(facade.BeginUpdate("ID > 1", nullptr, 1, 30), 1) << c.type;
        EXPECT_EQ(facade.EndUpdate(_ORX_EndMode(0), _ORX_ExtentUpdateMode(1)), 1);
        EXPECT_EQ(store.log, (std::vector<std::string>{c.begin, "commit", "closed",
                                                       "requery " + std::to_string(c.type)}))
            << c.type;
    }
}

// Errors raised by a reader stop at the facade: the caller gets the neutral answer, and the log
// gets the provider's text with the name of the call in brackets. Nothing is thrown to the caller.
TEST(DatasetFacade, DatabaseErrorsAreReportedAtTheBoundary)
{
    // Sends the messages to the log, where the test can read them.
    Orbal_SetShowMessageToLog(1);
    TestStore store;
    store.shapefile = PointSet("facade_errors");
    StoreScope scope(&store);
    COrbalDataset facade;
    COrbalDatasetInfo info;
    info.SourceType = 2;
    info.Path = store.shapefile.c_str();
    info.FeatureClass = "Roads";
    ASSERT_EQ(facade.Open(info, 0), 1);
    // The filter must be set while the reader still works, because its text is expected in the
    // reports below. Only then is the reader switched to failing.
    ASSERT_EQ(facade.SetFilter("ID > 0"), 1);
    store.lastReader->failing = true;

    RecordingClient client;
    double d = 0, x = 0;
    long size = 0;
    CStringArray names;
    struct Case {
        const char* comment;
        std::function<bool()> call;  // true when the answer is the neutral one
    };
    // Some reports add the table and the clause. RangeSearch shows the stored filter,
    // CalculateExtents the clause it was given. A failed SetFilter keeps the old "ID > 0".
    // FieldNameIsValid is reported as GetFieldNames, the call it goes through.
    const Case cases[] = {
        {"COrbalDataset::RangeSearch Table=Roads WhereClause=ID > 0",
         [&] {
             facade.RangeSearch(&client, 0, 0, 100, 100, ORX_RangeSearchMode(0), nullptr);
             return client.calls.empty();
         }},
        {"COrbalDataset::SearchAll",
         [&] {
             facade.SearchAll(&client, ORX_RangeSearchMode(0), nullptr);
             return client.calls.empty();
         }},
        {"COrbalDataset::Identify", [&] { return facade.Identify(&client, 0, 0, 100, 100, 10, 20, 1, nullptr) == 0; }},
        {"COrbalDataset::FindNearest", [&] { return facade.FindNearest(10, 20, 1, &d) == -1; }},
        {"COrbalDataset::GetFieldName", [&] { return facade.GetFieldName(0).IsEmpty(); }},
        {"COrbalDataset::GetFieldValue", [&] { return facade.GetFieldValue(1, 0).vt == VT_EMPTY; }},
        {"COrbalDataset::CalculateExtents WhereClause=ID < 9",
         [&] { return facade.CalculateExtents("ID < 9", &x, &x, &x, &x) == 0; }},
        {"COrbalDataset::SetFilter Table=Roads WhereClause=ID = 5",
         [&] { return facade.SetFilter("ID = 5") == 0 && facade.GetFilter().str() == "ID > 0"; }},
        {"COrbalDataset::GetFieldNames", [&] { return facade.FieldNameIsValid("ID") == 0; }},
        {"COrbalDataset::FindFeature", [&] { return facade.FindFeature("feature", 0, 0) == 0; }},
    };
    for (const Case& c : cases) {
        // Marks the end of the log, so that each case is judged by its own report and not by one
        // left from an earlier case.
        size_t before = DatabaseLog().size();
        EXPECT_TRUE(c.call()) << c.comment;
        std::string added = DatabaseLog().substr(before);
        EXPECT_NE(added.find("Test provider\nquery failed\nThe server went away (" + std::string(c.comment) + ")"),
                  std::string::npos)
            << c.comment << "\n"
            << added;
    }
    // The size query swallows the error without a report.
    size_t before = DatabaseLog().size();
    EXPECT_EQ(facade.GetFieldSize(0, &size, &size, nullptr, nullptr), 0);
    EXPECT_EQ(DatabaseLog().size(), before);
    EXPECT_EQ(facade.GetDatasetInfo().SourceType, 2);  // still open
}

TEST(DatasetFacade, AnOpenThatRaisesIsReportedOnceAndLeavesTheFacadeClosed)
{
    Orbal_SetShowMessageToLog(1);
    TestStore store;
    store.shapefile = PointSet("facade_open_error");
    StoreScope scope(&store);
    COrbalDataset facade;
    COrbalDatasetInfo info;
    info.SourceType = 2;
    info.Path = store.shapefile.c_str();
    info.FeatureClass = "Roads";
    store.failOpen = true;
    size_t before = DatabaseLog().size();
    EXPECT_EQ(facade.Open(info, 0), 0);
    std::string added = DatabaseLog().substr(before);
    EXPECT_NE(added.find("open failed\nThe server went away (COrbalDataset::Open)\n"), std::string::npos) << added;
    // The failed Open closes the facade again, and that close must not add a second report about
    // the same error.
    EXPECT_EQ(added.find("COrbalDataset::Close"), std::string::npos);
    EXPECT_EQ(facade.GetSource(), nullptr);
    EXPECT_EQ(facade.GetDatasetInfo().SourceType, -1);
    EXPECT_EQ(facade.GetDatasetCache().GetDatasetNumber(), 0);
    // Reporting is on again after the quiet close: a second failure is reported too.
    EXPECT_EQ(facade.Open(info, 0), 0);
    // Still cut at the first mark, so the text now holds the reports of both attempts; the second
    // one is searched for behind the first.
    added = DatabaseLog().substr(before);
    size_t first = added.find("(COrbalDataset::Open)");
    EXPECT_NE(added.find("(COrbalDataset::Open)", first + 1), std::string::npos) << added;

    // Called directly, the open by kind lets the error reach its caller.
    CString featureClass("Roads");
    // The conversion of errors into a 0 belongs to Open. This call lets the exception through, and
    // the facade can still be opened by the next one once the store works again.
    EXPECT_THROW(facade.OpenGeoDatabaseACCESS(store.shapefile.c_str(), featureClass, 100), CAdoException);
    store.failOpen = false;
    EXPECT_EQ(facade.OpenGeoDatabaseACCESS(store.shapefile.c_str(), featureClass, 100), 1);
    EXPECT_EQ(facade.IsEditable(), 1);
}

TEST(DatasetFacade, EditingErrorsCarryTheirComments)
{
    Orbal_SetShowMessageToLog(1);
    TestStore store;
    store.shapefile = PointSet("facade_edit_errors");
    StoreScope scope(&store);
    COrbalDataset facade;
    COrbalDatasetInfo info;
    info.SourceType = 2;
    info.Path = store.shapefile.c_str();
    info.FeatureClass = "Roads";
    ASSERT_EQ(facade.Open(info, 0), 1);
    ASSERT_EQ(facade.BeginUpdate("", nullptr, 0, 0), 1);
    ASSERT_EQ(facade.ReplaceFeaturesFromOrbalDataset(info, ""), 1);
    // The replacement fills the list with two ids. A later case adds the length of this list to
    // its result, so it reaches 0 only if a failed replacement also empties it.
    ASSERT_EQ(facade.GetAddedIds().GetSize(), 2);

    // From here on every writer call fails as a database would.
    CUIntArray parts;
    parts.Add(1);
    CArray<double> X = Arr({1}), Y = Arr({2}), Z, M;
    CArray<COleVariant> values;
    // The report lists the values in order with a comma before each one, which gives
    // "Attribs=,1,a" for these two.
    values.Add(COleVariant(int32_t(1)));
    values.Add(COleVariant("a"));
    CMap<CString, COleVariant> byName;
    // Put in as B, then A, yet expected as ",A=2,B=x": the report names the attributes in sorted
    // order.
    byName.SetAt("B", COleVariant("x"));
    byName.SetAt("A", COleVariant(int32_t(2)));
    COleVariant v(int32_t(3));
    // Ends the working update first, so that the failing BeginUpdate that follows starts without a
    // writer. Its report is looked for at the very end of the test.
    facade.EndUpdate(_ORX_EndMode(1), _ORX_ExtentUpdateMode(0));
    store.failEditors = true;
    facade.BeginUpdate("", nullptr, 0, 0);  // fails: the writer is gone
    store.failEditors = false;
    // A working writer is needed here; otherwise the calls below would answer 0 for want of one,
    // without any error to report.
    ASSERT_EQ(facade.BeginUpdate("", nullptr, 0, 0), 1);
    struct Case {
        const char* comment;
        std::function<int()> call;
    };
    // EndUpdate has to come last: even when it fails it takes the writer away, and the cases
    // before it need one.
    const Case cases[] = {
        {"COrbalDataset::AddFeature(Array) Attribs=,1,a", [&] { return facade.AddFeature(parts, X, Y, Z, M, values); }},
        {"COrbalDataset::AddFeature(Map),A=2,B=x", [&] { return facade.AddFeature(parts, X, Y, Z, M, byName); }},
        {"COrbalDataset::AddFeaturesFromOrbalDataset", [&] { return facade.AddFeaturesFromOrbalDataset(info); }},
        {"COrbalDataset::DeleteFeatures", [&] { return facade.DeleteFeatures("ID = 1"); }},
        {"COrbalDataset::DeleteFeature", [&] { return facade.DeleteFeature(1); }},
        {"COrbalDataset::ReplaceFeature", [&] { return facade.ReplaceFeature(1, parts, X, Y, Z, M, values); }},
        {"COrbalDataset::SetFieldValue", [&] { return facade.SetFieldValue(1, "A", v); }},
        {"COrbalDataset::ReplaceFeaturesFromOrbalDataset",
         [&] { return facade.ReplaceFeaturesFromOrbalDataset(info, "") + facade.GetAddedIds().GetSize(); }},
        {"COrbalDataset::EndUpdate Commit", [&] { return facade.EndUpdate(_ORX_EndMode(0), _ORX_ExtentUpdateMode(0)); }},
    };
    // The editor made by the last BeginUpdate is told to fail through the
    // store's switch, which it reads at each call.
    store.failEditors = true;
    for (const Case& c : cases) {
        size_t before = DatabaseLog().size();
        EXPECT_EQ(c.call(), 0) << c.comment;
        std::string added = DatabaseLog().substr(before);
        EXPECT_NE(added.find("(" + std::string(c.comment) + ")\n"), std::string::npos) << c.comment << "\n" << added;
    }
    // After the failed EndUpdate the writer is gone.
    EXPECT_EQ(facade.DeleteFeature(1), 0);
    EXPECT_NE(DatabaseLog().find("(COrbalDataset::BeginUpdate)"), std::string::npos);
}

namespace {

// Viewer coordinates are the set's shifted by 1000 in x.
void ShiftByThousand(int from, int to, double* x, double*)
{
    // The direction decides the sign: 1 to 2 turns the set's coordinates into the viewer's, and 2
    // to 1 turns them back, as a search window needs. y is left alone.
    if (from == 1 && to == 2) *x += 1000;
    if (from == 2 && to == 1) *x -= 1000;
}

}  // namespace

TEST(DatasetFacade, AShapefileFilterIsAppliedWhetherDescribedOrSetLater)
{
    std::string shp = PointSet("facade_shape_filter");
    ASSERT_FALSE(shp.empty());
    // Searches a window wide enough for every point of the set, with or without the shift, so that
    // a shorter result can come from the filter alone.
    auto searched = [](COrbalDataset& facade) {
        RecordingClient client;
        facade.RangeSearch(&client, -1e9, -1e9, 1e9, 1e9, ORX_SEARCH_GEOMETRY, nullptr);
        return client.calls;
    };

    // The filter of the description.
    {
        COrbalDataset facade;
        COrbalDatasetInfo info = ShapeInfo(shp, "ID = 2");
        ASSERT_EQ(facade.Open(info, 0), 1);
        EXPECT_EQ(facade.GetFilter().str(), "ID = 2");
        EXPECT_EQ(facade.GetNumFeatures(), 1);
        EXPECT_EQ(searched(facade), std::vector<std::string>{"World 2 1 parts 1 xy 30,40"});
        // The same set without a filter is another description: all three.
        COrbalDatasetInfo plain = ShapeInfo(shp);
        // Moves from the filtered description to the plain one and back. The results must follow
        // the description, 3 points and then 1 again, so the two may not share a reader's filter.
        ASSERT_EQ(facade.Open(plain, 0), 1);
        EXPECT_EQ(searched(facade).size(), 3u);
        ASSERT_EQ(facade.Open(info, 0), 1);
        EXPECT_EQ(searched(facade).size(), 1u);
    }

    // A filter set on a set opened without one, with a conversion in force.
    {
        COrbalDataset facade;
        COrbalDatasetInfo info = ShapeInfo(shp);
        ASSERT_EQ(facade.Open(info, 0), 1);
        facade.SetCoordinateConversion(1, 2, ShiftByThousand);
        // The conversion was set first and must stay in force under the new filter: point 2 at x =
        // 30 is still reported at 1030.
        ASSERT_EQ(facade.SetFilter("ID >= 2"), 1);
        EXPECT_EQ(facade.GetFilter().str(), "ID >= 2");
        EXPECT_EQ(searched(facade),
                  (std::vector<std::string>{"World 2 1 parts 1 xy 1030,40", "World 3 1 parts 1 xy 1050,60"}));
        RecordingClient window;
        // The window is given in viewer coordinates: 1040 to 1100 means 40 to 100 in the set.
        // Point 2 at 30 falls outside, so point 3, at 50, is the one reported, again as 1050.
        facade.RangeSearch(&window, 1040, 0, 1100, 100, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(window.calls, std::vector<std::string>{"Extent 3 1 1050,60,1050,60"});
        // An empty clause lifts the filter, and the three points are back.
        ASSERT_EQ(facade.SetFilter(""), 1);
        EXPECT_EQ(searched(facade).size(), 3u);
        facade.Close();
        // The cached reader of the plain description is still whole.
        ASSERT_EQ(facade.Open(info, 0), 1);
        EXPECT_EQ(searched(facade).size(), 3u);
    }

    // A set whose table cannot be read refuses the filter and says so.
    {
        const fs::path dir = fs::path(shp).parent_path();
        const std::string copy = (dir / "notable.shp").string();
        // Geometry and index are good copies, so the unreadable table is the one thing that can
        // make this Open fail.
        fs::copy_file(shp, copy, fs::copy_options::overwrite_existing);
        fs::copy_file(dir / "facade_shape_filter.shx", dir / "notable.shx", fs::copy_options::overwrite_existing);
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the facade opens the set.
        std::ofstream(dir / "notable.dbf") << "not a table";
        COrbalDataset facade;
        COrbalDatasetInfo info = ShapeInfo(copy, "ID = 2");
        // The filter needs the attribute table. Without it the facade answers 0 and names the file
        // in its own log, and does not return unfiltered points as if they matched.
        EXPECT_EQ(facade.Open(info, 0), 0);
        EXPECT_NE(OwnLog().find("notable.shp cannot be opened with its attribute table"), std::string::npos);
    }
}
