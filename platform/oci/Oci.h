// The part of the Oracle Call Interface that the Oracle stores use, written
// from Oracle's published OCI reference: the C types, the constants with
// Oracle's values, the C layout of the spatial object types, and OciApi, one
// pointer per client function with Oracle's prototype. The product loads the
// functions from the Oracle client library at run time (orx/oracle's
// OciLibrary); nothing links them by name.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Oracle's scalar types.
typedef int32_t sword;
// These widths are part of the calling contract: the client reads and writes through pointers to
// them, so a wider or narrower type would shift or overrun the caller's data.
typedef uint32_t uword;
typedef uint8_t ub1;
typedef int8_t sb1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef unsigned char OraText;
// An int and not the C++ bool: the client stores a whole int through a boolean pointer, as in
// OCICollGetElem, and would write past a one-byte bool.
typedef int boolean;
typedef sb2 OCIInd;
typedef ub2 OCIDuration;
typedef ub2 OCITypeCode;

// Oracle's NUMBER in its 22-byte external form; only the client library
// reads or writes the bytes.
struct OCINumber {
    // Bytes only, so the struct has alignment 1 and several of them lie side by side without gaps;
    // three take 66 bytes.
    ub1 OCINumber_part[22];
};

// Opaque handles, descriptors and object-cache types.
struct OCIEnv;
// Declared but never defined, so code can hold pointers to them but cannot copy them or take their
// size. Separate types let the compiler notice two handles passed in the wrong order.
struct OCIError;
struct OCIServer;
struct OCISvcCtx;
struct OCISession;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCIDescribe;
struct OCIParam;
struct OCISnapshot;
struct OCIType;
struct OCIRef;
struct OCIString;
struct OCIColl;
struct OCIComplexObject;
// The same type as OCIColl, so an array can go to the OCIColl functions without a cast.
typedef OCIColl OCIArray;

// The values go to the client as they are, so the gap at 2 has to stay.
enum OCIPinOpt { OCI_PIN_DEFAULT = 1, OCI_PIN_ANY = 3, OCI_PIN_RECENT = 4, OCI_PIN_LATEST = 5 };
enum OCILockOpt { OCI_LOCK_NONE = 1, OCI_LOCK_X = 2, OCI_LOCK_X_NOWAIT = 3 };

// Statuses.
constexpr sword OCI_SUCCESS = 0;
// The call did its work and left a warning; a check against OCI_SUCCESS alone would take it for a
// failure.
constexpr sword OCI_SUCCESS_WITH_INFO = 1;
// The normal end of a fetch loop, not an error.
constexpr sword OCI_NO_DATA = 100;
constexpr sword OCI_NEED_DATA = 99;
constexpr sword OCI_ERROR = -1;
constexpr sword OCI_INVALID_HANDLE = -2;
// Negative like the two errors above, so a bare test for less than zero would mistake a call still
// under way for a failed one.
constexpr sword OCI_STILL_EXECUTING = -3123;

// Modes.
constexpr ub4 OCI_DEFAULT = 0x00;
// Modes are bits and can be joined: OCI_THREADED | OCI_OBJECT gives 0x03.
constexpr ub4 OCI_THREADED = 0x01;
// The environment needs this mode before the object, collection and named-type functions can be
// used with it.
constexpr ub4 OCI_OBJECT = 0x02;

// Handle and descriptor types.
constexpr ub4 OCI_HTYPE_ENV = 1;
// A handle has to be freed with the same type number it was allocated with, because OCIHandleFree
// sees only a void pointer.
constexpr ub4 OCI_HTYPE_ERROR = 2;
constexpr ub4 OCI_HTYPE_SVCCTX = 3;
constexpr ub4 OCI_HTYPE_STMT = 4;
constexpr ub4 OCI_HTYPE_BIND = 5;
constexpr ub4 OCI_HTYPE_DEFINE = 6;
constexpr ub4 OCI_HTYPE_DESCRIBE = 7;
constexpr ub4 OCI_HTYPE_SERVER = 8;
constexpr ub4 OCI_HTYPE_SESSION = 9;
constexpr ub4 OCI_DTYPE_PARAM = 53;

// Attributes.
constexpr ub4 OCI_ATTR_SERVER = 6;
// Attribute and handle type numbers are both ub4 and overlap: 7 is the session here but the
// describe handle above. The compiler cannot notice one used in place of the other.
constexpr ub4 OCI_ATTR_SESSION = 7;
constexpr ub4 OCI_ATTR_PREFETCH_ROWS = 11;
constexpr ub4 OCI_ATTR_USERNAME = 22;
constexpr ub4 OCI_ATTR_PASSWORD = 23;
constexpr ub4 OCI_ATTR_CACHE_OPT_SIZE = 34;
constexpr ub4 OCI_ATTR_CACHE_MAX_SIZE = 35;
// Yields a reference to a type descriptor, which OCIObjectPin turns into the OCIType that the
// object calls ask for.
constexpr ub4 OCI_ATTR_REF_TDO = 110;
constexpr ub4 OCI_ATTR_PARAM = 124;

// Statement languages, credentials, fetch orientation.
constexpr ub4 OCI_NTV_SYNTAX = 1;
constexpr ub4 OCI_CRED_RDBMS = 1;
constexpr ub2 OCI_FETCH_NEXT = 0x02;

// External data types.
constexpr ub2 SQLT_CHR = 1;
constexpr ub2 SQLT_NUM = 2;
constexpr ub2 SQLT_INT = 3;
constexpr ub2 SQLT_FLT = 4;
// Ends at a zero byte, while SQLT_CHR goes by its length alone.
constexpr ub2 SQLT_STR = 5;
// A named object type. A bind or define by position with it is only half done until OCIBindObject
// or OCIDefineObject adds the type and the object pointers.
constexpr ub2 SQLT_NTY = 108;

// Describe and object cache.
constexpr ub1 OCI_OTYPE_NAME = 1;
constexpr ub1 OCI_PTYPE_TYPE = 6;
constexpr OCIDuration OCI_DURATION_BEGIN = 10;
// Works out as 10 - 2 = 8.
constexpr OCIDuration OCI_DURATION_DEFAULT = OCI_DURATION_BEGIN - 2;
constexpr OCIDuration OCI_DURATION_SESSION = OCI_DURATION_BEGIN;
constexpr ub2 OCI_OBJECTFREE_FORCE = 0x0001;
constexpr OCITypeCode OCI_TYPECODE_OBJECT = SQLT_NTY;
constexpr OCIInd OCI_IND_NOTNULL = 0;
// Indicators are signed: -1 marks a null and 0 a value, so testing for nonzero and testing for
// null agree only between these two.
constexpr OCIInd OCI_IND_NULL = -1;
constexpr uword OCI_NUMBER_UNSIGNED = 0;
// The flag for signed integers is 2, not 1, so a bool cannot be passed in its place.
constexpr uword OCI_NUMBER_SIGNED = 2;

// The C layout of MDSYS.SDO_GEOMETRY in the object cache, and of its null
// indicator structure (nine 16-bit indicators).
struct OciSdoPoint {
    OCINumber x;
    OCINumber y;
    OCINumber z;
};
// The members follow the attributes of the object type in order, and the point is embedded, not
// pointed to. The numbers fill 22 + 22 + 66 = 110 bytes; with 8-byte pointers, two bytes of
// padding then bring the first array to offset 112. Packing the struct or moving a member would
// make the client's data unreadable.
struct OciSdoGeometry {
    OCINumber sdo_gtype;
    OCINumber sdo_srid;
    OciSdoPoint sdo_point;
    OCIArray* sdo_elem_info;
    OCIArray* sdo_ordinates;
};
// The leading member speaks for the point as a whole, so a geometry can have a null point while
// its arrays are set.
struct OciSdoPointInd {
    OCIInd atomic;
    OCIInd x;
    OCIInd y;
    OCIInd z;
};
// Check atomic first: when it is null, the whole geometry is null and the other indicators say
// nothing useful. The nested point adds four indicators to the five here, 18 bytes in all.
struct OciSdoGeometryInd {
    OCIInd atomic;
    OCIInd sdo_gtype;
    OCIInd sdo_srid;
    OciSdoPointInd sdo_point;
    OCIInd sdo_elem_info;
    OCIInd sdo_ordinates;
};
// MDSYS.SDO_DIM_ELEMENT, the element type of MDSYS.SDO_DIM_ARRAY.
struct OciSdoDimElement {
    // A pointer to a client string, to be read through OCIStringPtr, while the three numbers lie
    // in the struct itself.
    OCIString* sdo_dimname;
    OCINumber sdo_lb;
    OCINumber sdo_ub;
    OCINumber sdo_tolerance;
};
// One indicator for the element as a whole, then one for each member above in the same order.
struct OciSdoDimElementInd {
    OCIInd atomic;
    OCIInd sdo_dimname;
    OCIInd sdo_lb;
    OCIInd sdo_ub;
    OCIInd sdo_tolerance;
};

// One pointer per client function, each with Oracle's prototype.
struct OciApi {
    // The members have no initial values, so an object that is not value-initialised holds stray
    // pointers until the functions are resolved. A new function needs its member and its name in
    // the list below at the same place.
    sword (*OCIInitialize)(ub4 mode, void* ctxp, void* (*malocfp)(void*, size_t),
                           void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*));
    sword (*OCIEnvInit)(OCIEnv** envp, ub4 mode, size_t xtramem_sz, void** usrmempp);
    sword (*OCIHandleAlloc)(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp);
    sword (*OCIHandleFree)(void* hndlp, ub4 type);
    sword (*OCIServerAttach)(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4 mode);
    sword (*OCIServerDetach)(OCIServer* srvhp, OCIError* errhp, ub4 mode);
    sword (*OCIAttrSet)(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                        OCIError* errhp);
    sword (*OCIAttrGet)(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                        OCIError* errhp);
    sword (*OCISessionBegin)(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
    sword (*OCISessionEnd)(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
    // Records are numbered from 1, and the type says whether an error or an environment handle is
    // passed.
    sword (*OCIErrorGet)(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                         ub4 type);
    sword (*OCIStmtPrepare)(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4 language,
                            ub4 mode);
    // Positions count from 1. The client keeps the addresses of value, indicator and length, so
    // they must stay valid until the statement has run.
    sword (*OCIBindByPos)(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep,
                          sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len, ub4* curelep,
                          ub4 mode);
    sword (*OCIBindByName)(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, const OraText* placeholder,
                           sb4 placeh_len, void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* alenp,
                           ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
    sword (*OCIDefineByPos)(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep,
                            sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
    // For a query, iters 0 runs it without fetching a row; other statements need at least 1.
    sword (*OCIStmtExecute)(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                            const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
    sword (*OCIStmtFetch)(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode);
    sword (*OCIDescribeAny)(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len, ub1 objptr_typ,
                            ub1 info_level, ub1 objtyp, OCIDescribe* dschp);
    sword (*OCIObjectPin)(OCIEnv* env, OCIError* err, OCIRef* object_ref, OCIComplexObject* corhdl,
                          OCIPinOpt pin_option, OCIDuration pin_duration, OCILockOpt lock_option, void** object);
    // Takes the define handle that OCIDefineByPos filled for the same column, so it has to come
    // second.
    sword (*OCIDefineObject)(OCIDefine* defnp, OCIError* errhp, const OCIType* type, void** pgvpp, ub4* pvszsp,
                             void** indpp, ub4* indszp);
    sword (*OCIBindObject)(OCIBind* bindp, OCIError* errhp, const OCIType* type, void** pgvpp, ub4* pvszsp,
                           void** indpp, ub4* indszp);
    sword (*OCIObjectFree)(OCIEnv* env, OCIError* err, void* instance, ub2 flags);
    sword (*OCIObjectNew)(OCIEnv* env, OCIError* err, const OCISvcCtx* svc, OCITypeCode typecode, OCIType* tdo,
                          void* table, OCIDuration duration, boolean value, void** instance);
    sword (*OCIObjectGetInd)(OCIEnv* env, OCIError* err, void* instance, void** null_struct);
    sword (*OCICollSize)(OCIEnv* env, OCIError* err, const OCIColl* coll, sb4* size);
    // The index counts from 0. Look at exists before using elem, which points into the collection
    // and is not a copy.
    sword (*OCICollGetElem)(OCIEnv* env, OCIError* err, const OCIColl* coll, sb4 index, boolean* exists,
                            void** elem, void** elemind);
    sword (*OCICollAppend)(OCIEnv* env, OCIError* err, const void* elem, const void* elemind, OCIColl* coll);
    // rsl_length is the size of the target in bytes, 4 for a 32-bit integer and 8 for a 64-bit
    // one; a wrong size makes the client write past the variable or leave part of it unset.
    sword (*OCINumberToInt)(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl);
    sword (*OCINumberFromInt)(OCIError* err, const void* inum, uword inum_length, uword inum_s_flag,
                              OCINumber* number);
    sword (*OCINumberToReal)(OCIError* err, const OCINumber* number, uword rsl_length, void* rsl);
    sword (*OCINumberFromReal)(OCIError* err, const void* rnum, uword rnum_length, OCINumber* number);
    // Unlike the other members it returns the text itself and no status, so its result must not be
    // compared with OCI_SUCCESS.
    OraText* (*OCIStringPtr)(OCIEnv* env, const OCIString* vs);
};

}  // extern "C"

// The client function names, in the order of OciApi's members; the loader
// resolves each by name into the member of the same place.
#define VORTANA_OCI_FUNCTIONS(X)                                                                                 \
    X(OCIInitialize) X(OCIEnvInit) X(OCIHandleAlloc) X(OCIHandleFree) X(OCIServerAttach) X(OCIServerDetach)     \
    X(OCIAttrSet) X(OCIAttrGet) X(OCISessionBegin) X(OCISessionEnd) X(OCIErrorGet) X(OCIStmtPrepare)             \
    X(OCIBindByPos) X(OCIBindByName) X(OCIDefineByPos) X(OCIStmtExecute) X(OCIStmtFetch) X(OCIDescribeAny)       \
    X(OCIObjectPin) X(OCIDefineObject) X(OCIBindObject) X(OCIObjectFree) X(OCIObjectNew) X(OCIObjectGetInd)      \
    X(OCICollSize) X(OCICollGetElem) X(OCICollAppend) X(OCINumberToInt) X(OCINumberFromInt) X(OCINumberToReal)   \
    X(OCINumberFromReal) X(OCIStringPtr)
