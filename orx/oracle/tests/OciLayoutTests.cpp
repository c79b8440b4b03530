// The client interface as Oracle publishes it: the constants' values and the
// C layout of the objects the wrapper reads in the object cache.
#include <gtest/gtest.h>

#include <cstddef>

#include "ObjectCursor.h"
#include "Oci.h"

// Pins the client interface's numeric constants and the byte layout of its object structures to
// fixed numbers, so that a changed value or an unexpected padding byte fails a test instead of
// causing misread memory. One test walks a table of constants. The other checks sizes and offsets,
// first against literal numbers and then between the client's indicator structure and the
// wrapper's own record, which have to agree field by field.
TEST(OciInterface, ConstantsHaveOraclesValues)
{
    struct Case {
        const char* name;
        // Both sides are signed longs, so negative codes such as -3123 keep their sign whatever
        // type the constant itself has.
        long value, oracle;
    };
    const Case cases[] = {
        {"OCI_SUCCESS", OCI_SUCCESS, 0},
        {"OCI_SUCCESS_WITH_INFO", OCI_SUCCESS_WITH_INFO, 1},
        {"OCI_NO_DATA", OCI_NO_DATA, 100},
        {"OCI_NEED_DATA", OCI_NEED_DATA, 99},
        {"OCI_ERROR", OCI_ERROR, -1},
        {"OCI_INVALID_HANDLE", OCI_INVALID_HANDLE, -2},
        {"OCI_STILL_EXECUTING", OCI_STILL_EXECUTING, -3123},
        {"OCI_DEFAULT", OCI_DEFAULT, 0},
        {"OCI_THREADED", OCI_THREADED, 1},
        {"OCI_OBJECT", OCI_OBJECT, 2},
        {"OCI_HTYPE_ENV", OCI_HTYPE_ENV, 1},
        {"OCI_HTYPE_ERROR", OCI_HTYPE_ERROR, 2},
        {"OCI_HTYPE_SVCCTX", OCI_HTYPE_SVCCTX, 3},
        {"OCI_HTYPE_STMT", OCI_HTYPE_STMT, 4},
        {"OCI_HTYPE_BIND", OCI_HTYPE_BIND, 5},
        {"OCI_HTYPE_DEFINE", OCI_HTYPE_DEFINE, 6},
        {"OCI_HTYPE_DESCRIBE", OCI_HTYPE_DESCRIBE, 7},
        {"OCI_HTYPE_SERVER", OCI_HTYPE_SERVER, 8},
        {"OCI_HTYPE_SESSION", OCI_HTYPE_SESSION, 9},
        {"OCI_DTYPE_PARAM", OCI_DTYPE_PARAM, 53},
        {"OCI_ATTR_SERVER", OCI_ATTR_SERVER, 6},
        {"OCI_ATTR_SESSION", OCI_ATTR_SESSION, 7},
        {"OCI_ATTR_PREFETCH_ROWS", OCI_ATTR_PREFETCH_ROWS, 11},
        {"OCI_ATTR_USERNAME", OCI_ATTR_USERNAME, 22},
        {"OCI_ATTR_PASSWORD", OCI_ATTR_PASSWORD, 23},
        {"OCI_ATTR_CACHE_OPT_SIZE", OCI_ATTR_CACHE_OPT_SIZE, 34},
        {"OCI_ATTR_CACHE_MAX_SIZE", OCI_ATTR_CACHE_MAX_SIZE, 35},
        {"OCI_ATTR_REF_TDO", OCI_ATTR_REF_TDO, 110},
        {"OCI_ATTR_PARAM", OCI_ATTR_PARAM, 124},
        {"OCI_NTV_SYNTAX", OCI_NTV_SYNTAX, 1},
        {"OCI_CRED_RDBMS", OCI_CRED_RDBMS, 1},
        {"OCI_FETCH_NEXT", OCI_FETCH_NEXT, 2},
        {"SQLT_CHR", SQLT_CHR, 1},
        {"SQLT_NUM", SQLT_NUM, 2},
        {"SQLT_INT", SQLT_INT, 3},
        {"SQLT_FLT", SQLT_FLT, 4},
        {"SQLT_STR", SQLT_STR, 5},
        {"SQLT_NTY", SQLT_NTY, 108},
        {"OCI_OTYPE_NAME", OCI_OTYPE_NAME, 1},
        {"OCI_PTYPE_TYPE", OCI_PTYPE_TYPE, 6},
        {"OCI_PIN_ANY", OCI_PIN_ANY, 3},
        {"OCI_LOCK_NONE", OCI_LOCK_NONE, 1},
        {"OCI_DURATION_DEFAULT", OCI_DURATION_DEFAULT, 8},
        {"OCI_DURATION_SESSION", OCI_DURATION_SESSION, 10},
        {"OCI_OBJECTFREE_FORCE", OCI_OBJECTFREE_FORCE, 1},
        {"OCI_TYPECODE_OBJECT", OCI_TYPECODE_OBJECT, 108},
        {"OCI_IND_NOTNULL", OCI_IND_NOTNULL, 0},
        {"OCI_IND_NULL", OCI_IND_NULL, -1},
        {"OCI_NUMBER_UNSIGNED", OCI_NUMBER_UNSIGNED, 0},
        {"OCI_NUMBER_SIGNED", OCI_NUMBER_SIGNED, 2},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the name tells which
    // constant was wrong.
    for (const Case& c : cases) EXPECT_EQ(c.value, c.oracle) << c.name;
}

TEST(OciInterface, ObjectLayoutsAreOraclesCMapping)
{
    // The offsets below build on this size. A number has to be placeable at offset 22, so its
    // alignment cannot be 4 or 8.
    EXPECT_EQ(sizeof(OCINumber), 22u);
    // SDO_GEOMETRY: gtype, SRID, the point's three numbers, two collections.
    EXPECT_EQ(offsetof(OciSdoGeometry, sdo_gtype), 0u);
    EXPECT_EQ(offsetof(OciSdoGeometry, sdo_srid), 22u);
    EXPECT_EQ(offsetof(OciSdoGeometry, sdo_point), 44u);
    EXPECT_EQ(sizeof(OciSdoPoint), 66u);
    // The point ends at 44 + 66 = 110, and the collection pointer after it is aligned up to 112.
    // The next one at 120 implies 8-byte pointers, so these numbers hold for a 64-bit build.
    EXPECT_EQ(offsetof(OciSdoGeometry, sdo_elem_info), 112u);
    EXPECT_EQ(offsetof(OciSdoGeometry, sdo_ordinates), 120u);
    // Nine 16-bit indicators, read through the wrapper's own record.
    EXPECT_EQ(sizeof(OciSdoGeometryInd), 18u);
    EXPECT_EQ(sizeof(SDOGeometryIndicator), sizeof(OciSdoGeometryInd));
    // Equal sizes would not reveal two swapped 16-bit fields, so the positions are compared as
    // well.
    EXPECT_EQ(offsetof(SDOGeometryIndicator, pointAtomic), offsetof(OciSdoGeometryInd, sdo_point));
    EXPECT_EQ(offsetof(SDOGeometryIndicator, elemInfo), offsetof(OciSdoGeometryInd, sdo_elem_info));
    EXPECT_EQ(offsetof(SDOGeometryIndicator, ordinates), offsetof(OciSdoGeometryInd, sdo_ordinates));
    // SDO_DIM_ELEMENT: a string pointer, then three numbers.
    EXPECT_EQ(offsetof(OciSdoDimElement, sdo_lb), 8u);
    // 8 bytes of pointer plus two numbers of 22 bytes give 52.
    EXPECT_EQ(offsetof(OciSdoDimElement, sdo_tolerance), 52u);
    // The connected flag is the connection's first word.
    Connection c;
    // Reading through a cast works only while the flag is the first member. A member placed before
    // it, or a virtual function that puts a table pointer at the front, would break this.
    EXPECT_EQ(*reinterpret_cast<const int*>(&c), 0);
}
