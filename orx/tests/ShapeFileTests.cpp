// The helpers every shapefile class shares: names, kinds, byte order, header
// probe and record count.
#include <gtest/gtest.h>

#include "OrxTestSupport.h"
#include "ShapeFile.h"

using namespace orxtest;

// The Z and M flags don't follow from the size of the code: 9, 10, 19 and 20 have Z without M, 11,
// 13, 15 and 18 have both, and 21, 23, 25 and 28 have M alone. The helpers are therefore checked
// code by code.
TEST(ShapeFileHelpers, NamesAndKindsOfEveryCode)
{
    struct Case {
        int code;
        const char* name;
        EnumFeatureType kind;
        bool z, m;
    };
    // The last two rows, 0 and 31, are codes without a feature kind: they must give an empty name,
    // FEATURE_NONE and no flags.
    const std::vector<Case> cases = {
        {1, "POINT", FEATURE_POINT, false, false},          {3, "POLYLINE", FEATURE_LINE, false, false},
        {5, "POLYGON", FEATURE_POLYGON, false, false},      {8, "MULTIPOINT", FEATURE_POINT, false, false},
        {9, "POINT", FEATURE_POINT, true, false},           {10, "POLYLINE", FEATURE_LINE, true, false},
        {11, "POINT", FEATURE_POINT, true, true},           {13, "POLYLINE", FEATURE_LINE, true, true},
        {15, "POLYGON", FEATURE_POLYGON, true, true},       {18, "MULTIPOINT", FEATURE_POINT, true, true},
        {19, "POLYGON", FEATURE_POLYGON, true, false},      {20, "MULTIPOINT", FEATURE_POINT, true, false},
        {21, "POINT", FEATURE_POINT, false, true},          {23, "POLYLINE", FEATURE_LINE, false, true},
        {25, "POLYGON", FEATURE_POLYGON, false, true},      {28, "MULTIPOINT", FEATURE_POINT, false, true},
        {0, "", FEATURE_NONE, false, false},                {31, "", FEATURE_NONE, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(GetShapeTypeName(static_cast<EnumShapeType>(c.code)), c.name);
        EXPECT_EQ(GetFeatureTypeFromShapeType(c.code), c.kind);
        EXPECT_EQ(ShapeTypeHasZ(c.code), c.z);
        EXPECT_EQ(ShapeTypeHasM(c.code), c.m);
    }
    // GetFeatureTypeName numbers its kinds differently from the shape codes: 4 is the polygon
    // here, while 5, the polygon's shape code, has no name.
    EXPECT_EQ(GetFeatureTypeName(2), "MULTIPOINT");
    EXPECT_EQ(GetFeatureTypeName(4), "POLYGON");
    EXPECT_EQ(GetFeatureTypeName(5), "");
}

TEST(ShapeFileHelpers, ByteOrdersRecordCountsAndTheHeaderProbe)
{
    auto dir = FreshDir("helpers");
    const auto file = dir / "bytes.bin";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    EXPECT_EQ(ShapeWriteIntero(f, 9994, SHAPE_BIG_ENDIAN), 1);
    EXPECT_EQ(ShapeWriteIntero(f, 1000, SHAPE_LITTLE_ENDIAN), 1);
    EXPECT_EQ(ShapeWriteDouble(f, 1.5, SHAPE_BIG_ENDIAN), 1);
    std::fclose(f);
    // 9994 is 0x270A, so big-endian order gives 00 00 27 0A; 1000 is 0x3E8, so little-endian order
    // gives E8 03 00 00. The length 8 is passed because a string built from the bare literal would
    // end at its first zero byte.
    EXPECT_EQ(ReadBytes(file).substr(0, 8), std::string("\x00\x00\x27\x0A\xE8\x03\x00\x00", 8));
    f = std::fopen(file.c_str(), "rb");
    EXPECT_EQ(ShapeFileReadIntero(f, SHAPE_BIG_ENDIAN), 9994);
    EXPECT_EQ(ShapeFileReadIntero(f, 1002), 1000);
    EXPECT_EQ(ShapeFileReadDouble(f, SHAPE_BIG_ENDIAN), 1.5);
    // All 16 bytes are used up by now. A failed read gives 0, which a caller cannot tell from a
    // stored zero.
    EXPECT_EQ(ShapeFileReadIntero(f, SHAPE_BIG_ENDIAN), 0);  // end of file
    std::fclose(f);

    // The count is (size - 100) / 8 with C++ division, which cuts towards zero: 0 bytes give -100
    // / 8 = -12, 93 bytes give -7 / 8 = 0, and 108 bytes give one record.
    for (auto [size, count] : std::vector<std::pair<int, long>>{{0, -12}, {92, -1}, {93, 0}, {100, 0}, {107, 0}, {108, 1}}) {
        WriteBytes(dir / "c.shx", std::string(static_cast<size_t>(size), '\0'));
        EXPECT_EQ(ShapeRecordCount((dir / "c.shx").c_str()), count) << size;
    }
    // A missing file gives 0, unlike an empty one, which gives -12.
    EXPECT_EQ(ShapeRecordCount((dir / "none.shx").c_str()), 0);

    ASSERT_TRUE(WriteSet((dir / "p.shp").string(), SHP_MULTIPOINT_Z, {}));
    EnumShapeType type = SHP_NULL;
    EXPECT_EQ(ShapeReadHeaderType((dir / "p.shp").c_str(), &type), FEATURE_POINT);
    EXPECT_EQ(type, SHP_MULTIPOINT_Z);
    type = SHP_POINT;
    EXPECT_EQ(ShapeReadHeaderType((dir / "none.shp").c_str(), &type), FEATURE_NONE);
    // The first four bytes are 0x270B, one more than the expected 0x270A. The file is 100 bytes
    // long, so it is refused for its code and not its length, and the type variable keeps its
    // value.
    WriteBytes(dir / "other.shp", std::string("\x00\x00\x27\x0B", 4) + std::string(96, '\x01'));
    EXPECT_EQ(ShapeReadHeaderType((dir / "other.shp").c_str(), &type), FEATURE_NONE);  // another file code
    EXPECT_EQ(type, SHP_POINT);
    // The right code in a file too short for the shape type: type 0.
    EXPECT_EQ(ShapeReadHeaderType(file.c_str(), &type), FEATURE_NONE);
    // bytes.bin begins with 9994 but holds 16 bytes. Here the output is overwritten, whereas the
    // wrong file code above left SHP_POINT in place.
    EXPECT_EQ(type, SHP_NULL);
}
