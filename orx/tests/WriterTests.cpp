// Shapefile sets as both writers produce them: bytes, read-back by our own
// reader and by the installed shapefile tools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "OrxTestSupport.h"
#include "QzSpatialIndex.h"
#include "ShapeFile.h"
#include "ShapeReader.h"
#include "ShapeReaderFast.h"
#include "ShapeWriter.h"

using namespace orxtest;

namespace {

// The shape type codes the writers are tested with. The tests loop over this list, so a code added
// here also needs a layout in ContentWords and, if it is stored differently, a case in StoredCode.
const std::vector<int> kAllCodes = {1, 3, 5, 8, 9, 10, 11, 13, 15, 18, 19, 20, 21, 23, 25, 28};
// Codes with Z and no M, the ones StoredCode maps to another number in the file.
const std::vector<int> kOwnCodes = {9, 10, 19, 20};

// Two features per code, the second with fewer points than the first, so that record lengths and
// offsets differ within a set of lines, polygons or multipoints. Z and M values are filled in for
// each code, including those without such a measure, where they must leave no trace in the file.
std::vector<Feature> FeaturesFor(int code)
{
    if (IsSinglePointShapeType(code)) return {{{1}, {1}, {2}, {3}, {4}}, {{1}, {5}, {6}, {7}, {8}}};
    if (IsMultiPointShapeType(code))
        return {{{3}, {0, 10, 5}, {0, 10, 20}, {100, 101, 102}, {1, 2, 3}}, {{1}, {-5}, {-6}, {7}, {8}}};
    // The same shapes serve lines and polygons. The first feature has two parts of 3 and 4 points,
    // which makes its part table two entries long.
    return {{{3, 4}, {0, 1, 2, 10, 11, 12, 10}, {0, 1, 0, 10, 10, 11, 10}, {1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1}},
            {{4}, {20, 21, 21, 20}, {20, 20, 21, 20}, {0, 0, 0, 0}, {9, 9, 9, 9}}};
}

// Content length in 16-bit words, from the published layouts.
int ContentWords(int code, const Feature& f)
{
    // Taken from the code asked for, not from the stored one: code 9 is written under 11, but its
    // records have no M part and stay shorter.
    const bool z = ShapeTypeHasZ(code), m = ShapeTypeHasM(code);
    const int n = static_cast<int>(f.x.size());
    // Type and x, y take 4 + 16 = 20 bytes, or 10 words; each measure adds one double, or 4 words.
    if (IsSinglePointShapeType(code)) return 10 + (z ? 4 : 0) + (m ? 4 : 0);
    // 40 bytes are the type, the box and the point count; the part count brings it to 44, followed
    // by 4 per part. The first line feature, with 2 parts and 7 points, comes to 44 + 8 + 112 =
    // 164 bytes, or 82 words.
    int bytes = IsMultiPointShapeType(code) ? 40 + 16 * n : 44 + 4 * static_cast<int>(f.parts.size()) + 16 * n;
    // A measure block is its range of two doubles and then one double per point: 16 + 56 = 72
    // bytes for 7 points.
    if (z) bytes += 16 + 8 * n;
    if (m) bytes += 16 + 8 * n;
    return bytes / 2;
}

// The code a set is stored under: Z without M goes under the standard Z
// types, whose M part is optional.
int StoredCode(int code)
{
    switch (code) {
    case 9: return 11;
    case 10: return 13;
    case 19: return 15;
    case 20: return 18;
    default: return code;
    }
}

// Builds the text a recording client notes for a feature. The order is fixed as parts, xy, z, m,
// and a measure the type lacks is left out altogether, so a reader that delivers one by mistake
// fails the comparison.
std::string ExpectedWorld(int id, int code, const Feature& f)
{
    std::ostringstream s;
    s << "World " << id << " " << GetFeatureTypeFromShapeType(code) << " parts";
    for (unsigned p : f.parts) s << " " << p;
    s << " xy";
    for (size_t i = 0; i < f.x.size(); ++i) s << " " << f.x[i] << "," << f.y[i];
    if (ShapeTypeHasZ(code)) {
        s << " z";
        for (size_t i = 0; i < f.x.size(); ++i) s << " " << f.z[i];
    }
    if (ShapeTypeHasM(code)) {
        s << " m";
        for (size_t i = 0; i < f.x.size(); ++i) s << " " << f.m[i];
    }
    return s.str();
}

// A header's Z or M range: the values' range, or 0 and 0 for a type without
// that measure or a set that gave none.
void ExpectRange(const std::string& b, size_t at, bool present, double lo, double hi)
{
    // The lower bound comes first and the upper one follows it 8 bytes later.
    EXPECT_EQ(DoubleAt(b, at), present ? lo : 0.0);
    EXPECT_EQ(DoubleAt(b, at + 8), present ? hi : 0.0);
}

// Field list with one size for all entries; a test needing another size changes its entry
// afterwards. The type numbers used here read back as integer (3), real (5), date (7) and text
// (200).
CArray<_ADO_FIELD> Fields(const std::vector<std::pair<const char*, long>>& list, long size = 20)
{
    CArray<_ADO_FIELD> fields;
    for (auto& [name, type] : list) {
        _ADO_FIELD f;
        f.strName = name;
        f.lType = type;
        f.lSize = size;
        fields.Add(f);
    }
    return fields;
}

}  // namespace

// Walks the main file and the index together, working out each offset and length from the features
// rather than taking them from the file, and then reads the set back.
TEST(ShapeWriters, EveryCodeIsByteExactAndReadsBack)
{
    auto dir = FreshDir("codes");
    for (int code : kAllCodes) {
        SCOPED_TRACE(code);
        const auto features = FeaturesFor(code);
        const auto path = dir / ("set" + std::to_string(code) + ".shp");
        ASSERT_TRUE(WriteSet(path.string(), static_cast<EnumShapeType>(code), features));
        const std::string shp = ReadBytes(path);
        const std::string shx = ReadBytes(dir / ("set" + std::to_string(code) + ".shx"));

        // Records and index entries.
        size_t at = 100;
        // Running length of the main file in 16-bit words, starting with the 100-byte header. It
        // is the expected index offset of the next record and, after the last one, the file length
        // in the header.
        int64_t words = 50;
        // Started inverted, so the first value replaces both ends.
        double zlo = 1e300, zhi = -1e300, mlo = 1e300, mhi = -1e300;
        for (size_t r = 0; r < features.size(); ++r) {
            const int len = ContentWords(code, features[r]);
            EXPECT_EQ(BigAt(shp, at), static_cast<int>(r + 1));
            // The content length leaves out the record's own 8-byte header, which is why 8 bytes,
            // or 4 words, are added when moving on.
            EXPECT_EQ(BigAt(shp, at + 4), len);
            EXPECT_EQ(LittleAt(shp, at + 8), StoredCode(code));
            // For code 1 the first record is at word 50 and has 10 words of content, so the second
            // is expected at 50 + 4 + 10 = 64, which is byte 128.
            EXPECT_EQ(BigAt(shx, 100 + 8 * r), words);
            EXPECT_EQ(BigAt(shx, 104 + 8 * r), len);
            at += 8 + 2 * static_cast<size_t>(len);
            words += 4 + len;
            // Gathered for each code alike; ExpectRange drops the result when the type has no such
            // measure.
            for (double v : features[r].z) zlo = std::min(zlo, v), zhi = std::max(zhi, v);
            for (double v : features[r].m) mlo = std::min(mlo, v), mhi = std::max(mhi, v);
        }
        // Nothing may follow the last record. This stops the test on a mismatch, before the header
        // checks.
        ASSERT_EQ(shp.size(), at);
        ASSERT_EQ(shx.size(), 100 + 8 * features.size());
        for (const std::string* b : {&shp, &shx}) {
            EXPECT_EQ(BigAt(*b, 0), 9994);
            EXPECT_EQ(LittleAt(*b, 28), 1000);
            EXPECT_EQ(LittleAt(*b, 32), StoredCode(code));
            ExpectRange(*b, 68, ShapeTypeHasZ(code), zlo, zhi);
            ExpectRange(*b, 84, ShapeTypeHasM(code), mlo, mhi);
        }
        EXPECT_EQ(BigAt(shp, 24), words);
        // An index entry is 8 bytes, or 4 words, so two features give 58 words, or 116 bytes.
        EXPECT_EQ(BigAt(shx, 24), static_cast<int>(50 + 4 * features.size()));

        // Our reader gives the same features back, and the set's own code.
        CShapeReaderFast reader;
        ASSERT_EQ(reader.Open(path.c_str()), 1);
        // A set stored under 11 but made as 9 must come back as 9. The type in the header cannot
        // tell the two apart, so the missing M part has to show elsewhere in the set.
        EXPECT_EQ(reader.GetShapeType(), code);
        EXPECT_EQ(reader.m_bHasZ, ShapeTypeHasZ(code) ? 1 : 0);
        EXPECT_EQ(reader.m_bHasM, ShapeTypeHasM(code) ? 1 : 0);
        RecordingClient client;
        reader.SearchAll(&client, ORX_SEARCH_GEOMETRY, nullptr);
        // Must stop here on a wrong count, because the loop below indexes the calls by feature.
        ASSERT_EQ(client.calls.size(), features.size());
        for (size_t r = 0; r < features.size(); ++r)
            EXPECT_EQ(client.calls[r], ExpectedWorld(static_cast<int>(r + 1), code, features[r]));
    }
}

// Needs shpdump, dbfdump and ogrinfo to be installed and on the path. Codes 9, 10, 19 and 20 are
// included, since in the file they carry the standard numbers 11, 13, 15 and 18.
TEST(ShapeWriters, PublishedCodesReadBackWithTheShapefileTools)
{
    auto dir = FreshDir("tools");
    for (int code : kAllCodes) {
        SCOPED_TRACE(code);
        const std::string shp = (dir / ("t" + std::to_string(code) + ".shp")).string();
        ASSERT_TRUE(WriteSet(shp, static_cast<EnumShapeType>(code), FeaturesFor(code)));
        int status = -1;
        // The quotes keep a path with spaces together as one argument in the shell.
        const std::string dump = RunCommand("shpdump '" + shp + "'", &status);
        EXPECT_EQ(status, 0) << dump;
        EXPECT_NE(dump.find("# of Shapes: 2"), std::string::npos) << dump;
        const std::string dbf = RunCommand("dbfdump '" + (dir / ("t" + std::to_string(code) + ".dbf")).string() + "'", &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(dbf.find("feature 2"), std::string::npos) << dbf;
        const std::string info = RunCommand("ogrinfo -ro -al '" + shp + "'", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
        EXPECT_NE(info.find("NAME (String) = feature 1"), std::string::npos) << info;
        // The sets made with Z and no M are 3D sets to the tools.
        const struct {
            // The code asked for, with the names each tool uses for the type found in the file.
            int code;
            const char *shapelib, *ogr;
        } zOnly[] = {{9, "PointZ", "3D Point"}, {10, "ArcZ", "3D Line String"}, {19, "PolygonZ", "3D Polygon"},
                     {20, "MultiPointZ", "3D Multi Point"}};
        for (const auto& z : zOnly) {
            if (z.code != code) continue;
            // The blank after the name makes it match as a whole word, just as the line end does
            // in the next check.
            EXPECT_NE(dump.find(std::string("Shapefile Type: ") + z.shapelib + " "), std::string::npos) << dump;
            EXPECT_NE(info.find(std::string("Geometry: ") + z.ogr + "\n"), std::string::npos) << info;
        }
    }
    // A polygon with a hole as the tools see it.
    const std::string holed = (dir / "holed.shp").string();
    ASSERT_TRUE(WriteSet(holed, SHP_POLYGON,
                         {{{5, 5}, {0, 0, 100, 100, 0, 40, 60, 60, 40, 40}, {0, 100, 100, 0, 0, 40, 40, 60, 60, 40}, {}, {}}}));
    const std::string info = RunCommand("ogrinfo -ro -al '" + holed + "'");
    // One POLYGON with two rings shows that the second ring was taken as a hole; the two run in
    // opposite directions, which is what marks it as one.
    EXPECT_NE(info.find("POLYGON ((0 0,0 100,100 100,100 0,0 0),(40 40,60 40,60 60,40 60,40 40))"), std::string::npos)
        << info;
}

// Sets stored under the older codes 9, 10, 19 and 20 (Z without M) are
// still read: the same features as the standard Z types give.
TEST(ShapeWriters, OlderZCodesAreStillRead)
{
    auto dir = FreshDir("oldz");
    for (int code : kOwnCodes) {
        SCOPED_TRACE(code);
        const auto features = FeaturesFor(code);
        const auto path = dir / ("old" + std::to_string(code) + ".shp");
        // The writer stores these under the standard numbers, so an older set is made by writing a
        // normal one and patching the code in its bytes.
        ASSERT_TRUE(WriteSet(path.string(), static_cast<EnumShapeType>(code), features));
        for (const char* ext : {".shp", ".shx"}) {
            const auto member = dir / ("old" + std::to_string(code) + ext);
            std::string b = ReadBytes(member);
            // Copies the integer as it lies in memory, which fits the file's little-endian field
            // only on a little-endian machine.
            std::memcpy(&b[32], &code, 4);
            if (std::string(ext) == ".shp") {
                // Only the main file repeats the type in each record; index entries are just
                // offset and length. The walk steps by each record's own length, and the bound
                // makes sure that number, length and type all lie within the file.
                for (size_t at = 100; at + 12 <= b.size(); at += 8 + 2 * static_cast<size_t>(BigAt(b, at + 4)))
                    std::memcpy(&b[at + 8], &code, 4);
            }
            WriteBytes(member, b);
        }
        // Byte 108 is the type of the first record, after the file header and the record header.
        // This proves the patch took hold before the readers are judged.
        ASSERT_EQ(LittleAt(ReadBytes(path), 108), code);
        // A generic lambda, as the two readers are separate classes. An ASSERT in it leaves only
        // the lambda, so the full reader is still checked when the fast one fails.
        auto check = [&](auto& reader) {
            ASSERT_TRUE(reader.Open(path.c_str()));
            EXPECT_EQ(reader.GetShapeType(), code);
            RecordingClient client;
            reader.SearchAll(&client, ORX_SEARCH_GEOMETRY, nullptr);
            ASSERT_EQ(client.calls.size(), features.size());
            for (size_t r = 0; r < features.size(); ++r)
                EXPECT_EQ(client.calls[r], ExpectedWorld(static_cast<int>(r + 1), code, features[r]));
        };
        CShapeReaderFast fast;
        check(fast);
        CShapeReader full;
        check(full);
    }
}

// A set without features must still be complete and open normally. Code 13 has both Z and M and
// code 20 only Z, yet their ranges are 0 like those of the plain point.
TEST(ShapeWriters, AnEmptySetIsTwoHundredByteHeadersAndAnEmptyTable)
{
    auto dir = FreshDir("empty");
    for (int code : {1, 13, 20}) {
        SCOPED_TRACE(code);
        const auto shp = dir / ("e" + std::to_string(code) + ".shp");
        ASSERT_TRUE(WriteSet(shp.string(), static_cast<EnumShapeType>(code), {}));
        for (const char* ext : {".shp", ".shx"}) {
            const std::string b = ReadBytes(dir / ("e" + std::to_string(code) + ext));
            ASSERT_EQ(b.size(), 100u);
            // The length field counts 16-bit words, so a header alone is 50.
            EXPECT_EQ(BigAt(b, 24), 50);
            // With no points to take a box from, the minimum and maximum fields hold the fixed
            // empty values.
            for (size_t at : {36, 44}) EXPECT_EQ(DoubleAt(b, at), ORX_EMPTY_MIN);
            for (size_t at : {52, 60}) EXPECT_EQ(DoubleAt(b, at), ORX_EMPTY_MAX);
            ExpectRange(b, 68, false, 0, 0);
            ExpectRange(b, 84, false, 0, 0);
        }
        const std::string dbf = ReadBytes(dir / ("e" + std::to_string(code) + ".dbf"));
        // The record count of the table sits at byte 4.
        EXPECT_EQ(LittleAt(dbf, 4), 0);
        CShapeReaderFast reader;
        ASSERT_EQ(reader.Open(shp.c_str()), 1);
        EXPECT_EQ(reader.GetNumFeatures(), 0);
    }
}

// Names must be unique in their stored form, which is cut to ten characters, so two names that
// differ only later on clash. BeginCreate writes its changes back into the caller's array, and the
// test checks both that array and the names in the file.
TEST(ShapeWriters, FieldNamesStayUniqueAsStoredAndTextsStopAt254)
{
    auto dir = FreshDir("names");
    auto fields = Fields({{"CODE", 3}, {"CODE", 3}, {"CODE", 3}, {"DESCRIPTIONA", 200}, {"DESCRIPTIONB", 200},
                          {"NOTE", 200}, {"AREA", 5}, {"WHEN", 7}, {"ODD", 999}});
    // Set above the limit on purpose; it must come back as 254.
    fields[5].lSize = 300;
    CShapeWriterFast w;
    const std::string shp = (dir / "n.shp").string();
    ASSERT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POINT), 1);
    ASSERT_EQ(w.EndCreate(), 1);
    std::vector<std::string> listed;
    for (auto& f : fields) listed.push_back(f.strName.str());
    // The third CODE keeps the 1 and gains a 2. DESCRIPTIONB would be stored as DESCRIPTIO like
    // the field before it, so its last character gives way to a number, while DESCRIPTIONA keeps
    // its full name in the array and is cut only in the file.
    EXPECT_EQ(listed, (std::vector<std::string>{"CODE", "CODE1", "CODE12", "DESCRIPTIONA", "DESCRIPTI1", "NOTE", "AREA",
                                                "WHEN", "ODD"}));
    EXPECT_EQ(fields[5].lSize, 254);

    CShapeReaderFast reader;
    ASSERT_EQ(reader.Open(shp.c_str()), 1);
    CStringArray names;
    reader.GetFieldNames(names);
    std::vector<std::string> stored;
    for (auto& n : names) stored.push_back(n.str());
    EXPECT_EQ(stored, (std::vector<std::string>{"CODE", "CODE1", "CODE12", "DESCRIPTIO", "DESCRIPTI1", "NOTE", "AREA",
                                                "WHEN", "ODD"}));
    struct Kind {
        int index;
        ORX_DataTypeEnum type;
        long size;
    };
    // Integers N 10.0, reals N 20.8, texts C of their size, dates as dBase
    // dates (size 10 as read), an unknown type like the field before it.
    for (const Kind& k : std::vector<Kind>{{0, ORX_adInteger, 10}, {3, ORX_adVarChar, 20}, {5, ORX_adVarChar, 254},
                                           {6, ORX_adDouble, 20}, {7, ORX_adDate, 10}, {8, ORX_adDate, 10}}) {
        long size = 0, defined = 0;
        EXPECT_EQ(reader.GetFieldType(k.index), k.type) << k.index;
        // The last two outputs may be null when the caller has no use for them.
        EXPECT_EQ(reader.GetFieldSize(k.index, &size, &defined, nullptr, nullptr), 1);
        EXPECT_EQ(size, k.size) << k.index;
    }
}

// Shape and attribute record belong together by position, so a shape without values must get a
// blank row; otherwise the rows after it would describe the wrong shapes. Both writers go through
// the same four features.
TEST(ShapeWriters, EveryShapeGetsItsAttributeRecord)
{
    auto dir = FreshDir("records");
    for (int writer : {0, 1}) {
        SCOPED_TRACE(writer);
        const std::string shp = (dir / ("r" + std::to_string(writer) + ".shp")).string();
        auto fields = Fields({{"NUM", 3}, {"TXT", 200}});
        // Both writers exist in each round, but only the one chosen by the loop is opened and
        // used.
        CShapeWriterFast fast;
        CShapeWriter indexed;
        ASSERT_EQ(writer ? indexed.BeginCreate(shp.c_str(), fields, SHP_POINT, 0, 0, 10, 10)
                         : fast.BeginCreate(shp.c_str(), fields, SHP_POINT),
                  1);
        // Sends the feature to the writer under test, with x used for y as well and no measures.
        auto write = [&](double x, CArray<COleVariant>& values) {
            CUIntArray parts;
            CArray<double> X, Y, Z, M;
            X.Add(x);
            Y.Add(x);
            return writer ? indexed.WriteFeature(parts, X, Y, Z, M, values) : fast.WriteFeature(parts, X, Y, Z, M, values);
        };
        // Four kinds of row: matching values, no values, a real number for an integer field, and
        // nulls only.
        CArray<COleVariant> first, none, third, nulls;
        first.Add(COleVariant(int32_t(12)));
        first.Add(COleVariant("uno"));
        third.Add(COleVariant(12.25));
        third.Add(COleVariant("tre"));
        nulls.Add(COleVariant::Null());
        nulls.Add(COleVariant::Null());
        EXPECT_EQ(write(1, first), 1);
        EXPECT_EQ(write(2, none), 1);
        EXPECT_EQ(write(3, third), 1);
        EXPECT_EQ(write(4, nulls), 1);
        // The table is read as raw bytes below, so it has to be finished first.
        EXPECT_EQ(writer ? indexed.EndCreate() : fast.EndCreate(), 1);

        const std::string dbf = ReadBytes(dir / ("r" + std::to_string(writer) + ".dbf"));
        EXPECT_EQ(LittleAt(dbf, 4), 4);
        // The table header is 32 bytes, 32 more for each of the two fields and one closing byte,
        // 97 in all. A record is one flag byte, 10 for the number and 20 for the text.
        const size_t header = 32 * 3 + 1, length = 1 + 10 + 20;
        auto record = [&](int n) { return dbf.substr(header + length * static_cast<size_t>(n), length); };
        // Numbers stand at the right of their field and texts at the left, both filled up with
        // blanks. The leading blank is the flag byte.
        EXPECT_EQ(record(0), std::string(" ") + "        12" + "uno" + std::string(17, ' '));
        EXPECT_EQ(record(1), std::string(31, ' '));
        // 12.25 loses its fraction in the integer field.
        EXPECT_EQ(record(2), std::string(" ") + "        12" + "tre" + std::string(17, ' '));
        // Nulls only: blank from the fast writer, the first field 1 from the indexing one.
        EXPECT_EQ(record(3), writer ? std::string(" ") + "         1" + std::string(20, ' ') : std::string(31, ' '));
    }
}

// Values are matched by name, not by position, and names are compared as stored. The key
// LONGFIELDNAMEX is longer than the field's own name, but both are LONGFIELDN after ten
// characters.
TEST(ShapeWriters, MapValuesFillOnlyTheNamedFields)
{
    auto dir = FreshDir("map");
    const std::string shp = (dir / "m.shp").string();
    auto fields = Fields({{"A", 3}, {"LONGFIELDNAME", 200}, {"C", 200}});
    CShapeWriterFast w;
    ASSERT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POINT), 1);
    CMap<CString, COleVariant> values;
    values.SetAt("LONGFIELDNAMEX", COleVariant("cut to ten"));  // matches LONGFIELDN
    // A name the set does not have is passed over and does not make the write fail.
    values.SetAt("UNKNOWN", COleVariant("ignored"));
    values.SetAt("A", COleVariant(int32_t(7)));
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    X.Add(1);
    Y.Add(1);
    ASSERT_EQ(w.WriteFeature(parts, X, Y, Z, M, values), 1);
    ASSERT_EQ(w.EndCreate(), 1);
    CShapeReaderFast reader;
    ASSERT_EQ(reader.Open(shp.c_str()), 1);
    CArray<COleVariant> read;
    ASSERT_EQ(reader.ReadAttributes(1, read), 1);
    EXPECT_EQ(read[0].lVal, 7);
    EXPECT_EQ(read[1].strVal, "cut to ten");
    // A field that got no value reads back as an empty text.
    EXPECT_EQ(read[2].strVal, "");
}

// The index must lead back to the records: each hit carries a feature number and an offset, and
// the test follows the offset into the main file.
TEST(ShapeWriters, IndexingWriterBuildsTheNdxAndLeavesSiblingsAlone)
{
    auto dir = FreshDir("ndx");
    // A neighbour whose name is the first eight letters of the set's name. It would be lost if the
    // writer shortened its file names.
    WriteBytes(dir / "abcdefgh.dbf", "not ours");
    // Points and polygons, as the index is opened with a different type for each. The second round
    // writes over the first round's set.
    for (int code : {1, 5}) {
        SCOPED_TRACE(code);
        const std::string shp = (dir / "abcdefghij.shp").string();
        auto fields = Fields({{"ID", 3}});
        CShapeWriter w;
        ASSERT_EQ(w.BeginCreate(shp.c_str(), fields, static_cast<EnumShapeType>(code), 0, 0, 100, 100), 1);
        const auto features = FeaturesFor(code == 1 ? 1 : 5);
        for (const Feature& f : features) {
            CUIntArray parts = Sizes(f.parts);
            CArray<double> x = Arr(f.x), y = Arr(f.y), z, m;
            CArray<COleVariant> values;
            values.Add(COleVariant(int32_t(1)));
            ASSERT_EQ(w.WriteFeature(parts, x, y, z, m, values), 1);
        }
        ASSERT_EQ(w.EndCreate(), 1);
        EXPECT_EQ(ReadBytes(dir / "abcdefgh.dbf"), "not ours");
        EXPECT_TRUE(std::filesystem::exists(dir / "abcdefghij.dbf"));

        struct Collect : QzSpatialIndexCaller {
            std::vector<std::pair<int32_t, int64_t>> hits;
            // Shared by the three callbacks, so it does not matter which form of hit the index
            // reports. The record has the feature number at byte 0 and the offset at byte 8;
            // copying the bytes out needs no alignment.
            int Take(void* record)
            {
                int32_t n;
                int64_t offset;
                std::memcpy(&n, record, 4);
                std::memcpy(&offset, static_cast<char*>(record) + 8, 8);
                hits.emplace_back(n, offset);
                return 1;
            }
            int Hit(void* r, int) override { return Take(r); }
            int HitRect(double, double, double, double, void* r, int) override { return Take(r); }
            int HitPoint(double, double, void* r, int) override { return Take(r); }
        } collect;
        // 1 opens an index of points, 0 the one made for the polygons.
        const int type = code == 1 ? 1 : 0;
        QzSpatialIndex index = Qzspndx_Open((dir / "abcdefghij.ndx").c_str(), type, 16, true);
        ASSERT_TRUE(Qzspndx_IsValid(index));
        // The window is far wider than the features, so each of them must be reported.
        Qzspndx_RangeSearch(index, -1000, -1000, 1000, 1000, &collect);
        Qzspndx_Close(index);
        // The index reports hits in its own order; sorting by number makes them comparable with
        // the order of writing.
        std::sort(collect.hits.begin(), collect.hits.end());
        const std::string bytes = ReadBytes(dir / "abcdefghij.shp");
        ASSERT_EQ(collect.hits.size(), features.size());
        for (size_t i = 0; i < collect.hits.size(); ++i) {
            EXPECT_EQ(collect.hits[i].first, static_cast<int32_t>(i + 1));
            // This offset is in bytes, unlike the words of the ".shx", and points to the record
            // header, whose first integer is the record number.
            EXPECT_EQ(BigAt(bytes, static_cast<size_t>(collect.hits[i].second)), static_cast<int32_t>(i + 1));
        }
    }
}

// Separates three situations: a type that is refused, a writer that is not open, and a feature
// refused by an open writer. Only the last leaves a set that can still be finished.
TEST(ShapeWriters, RefusalsAndClosedWriters)
{
    auto dir = FreshDir("refuse");
    const std::string shp = (dir / "x.shp").string();
    CShapeWriterFast w;
    CArray<_ADO_FIELD> fields;
    for (int code : {0, 2, 31, 12}) EXPECT_EQ(w.BeginCreate(shp.c_str(), fields, static_cast<EnumShapeType>(code)), 0);
    EXPECT_FALSE(w.IsOpen());
    // The type is checked before a file is created, so a refusal leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(shp));
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    X.Add(1);
    Y.Add(1);
    CArray<COleVariant> values;
    EXPECT_EQ(w.WriteFeature(parts, X, Y, Z, M, values), 0);
    EXPECT_EQ(w.EndCreate(), 0);
    ASSERT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POINT_Z), 1);
    EXPECT_EQ(w.WriteFeature(parts, X, Y, Z, M, values), 0);  // no Z given
    // A feature refused for its input does not spoil the set, unlike the failed write in
    // AFailedWriteIsLatched.
    ASSERT_EQ(w.EndCreate(), 1);
    EXPECT_EQ(w.WriteFeature(parts, X, Y, Z, M, values), 0);
    // Just the header: no part of the refused feature reached the file.
    EXPECT_EQ(ReadBytes(shp).size(), 100u);
}

TEST(ShapeWriters, PathWithoutFolderGoesToTheCurrentFolder)
{
    auto dir = FreshDir("cwd");
    // The current folder belongs to the whole process, so it is remembered and put back before
    // anything is checked.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const bool written = WriteSet("plain.shp", SHP_POINT, FeaturesFor(1));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(written);
    for (const char* name : {"plain.shp", "plain.shx", "plain.dbf"}) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

// After one failed write the set is incomplete, so later writes and the final EndCreate must
// report failure too. A file size limit on the process brings the failure about.
TEST(ShapeWriters, AFailedWriteIsLatched)
{
    auto dir = FreshDir("latch");
    const std::string shp = (dir / "big.shp").string();
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process when the limit is passed; ignored, the write just
    // returns an error.
    signal(SIGXFSZ, SIG_IGN);
    CShapeWriterFast w;
    CArray<_ADO_FIELD> fields;
    ASSERT_EQ(w.BeginCreate(shp.c_str(), fields, SHP_POLYLINE), 1);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. Files are
    // already open by now.
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    CUIntArray parts;
    parts.Add(1000);
    CArray<double> X, Y, Z, M;
    // Each feature takes 8 + 44 + 4 + 16000 = 16056 bytes, so four fit under the 65536 and the
    // fifth goes over.
    for (int i = 0; i < 1000; ++i) X.Add(i), Y.Add(i);
    CArray<COleVariant> values;
    int failedAt = -1;
    // Buffering may delay the error beyond the fifth feature, so up to 40 are tried, about ten
    // times the limit.
    for (int i = 0; i < 40 && failedAt < 0; ++i)
        if (!w.WriteFeature(parts, X, Y, Z, M, values)) failedAt = i;
    // The result is kept in a variable and checked only after the limit and the signal are
    // restored, so that the test's own output is not affected.
    const int later = w.WriteFeature(parts, X, Y, Z, M, values);
    const int ended = w.EndCreate();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_GE(failedAt, 0);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(ended, 0);
}
