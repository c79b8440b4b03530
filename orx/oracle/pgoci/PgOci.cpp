// The client functions of the tests' Oracle stand-in, over libpq. Handles
// are objects of this library checked by a mark before use; statements are
// rewritten where PostgreSQL needs it (PgOciSql) and run in Oracle's
// transaction manner: implicit transactions ended by COMMIT or ROLLBACK,
// definitions committed before and after, a failing statement undoing only
// itself. Server errors carry Oracle's numbers ("ORA-%05d: " + server text).
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CompositeText.h"
#include "Home.h"
#include "Oci.h"
#include "PgOciSchema.h"
#include "PgOciSql.h"
#include "PrivateProfile.h"

// C linkage keeps the plain OCI names in the symbol table, and default visibility exports them
// even when the library is built with hidden symbols.
#define PGOCI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using pgoci::DimElementValue;
using pgoci::GeometryValue;

constexpr uint32_t kHandleMark = 0x50474F43;  // handles of this library
// The number, dimension and string marks are the first member of their object-cache values. The
// collection and string calls read them there to learn what an opaque pointer refers to.
constexpr uint32_t kNumbersMark = 0x4E554D53;
constexpr uint32_t kDimsMark = 0x44494D53;
constexpr uint32_t kStringMark = 0x53545253;
constexpr uint32_t kTypeMark = 0x54595045;

// Base of the objects that callers hold as opaque OCI pointers. As compares both mark and type
// before it casts, so type has to be set right after construction or the handle will not be
// recognised. The virtual destructor lets OCIHandleFree delete any kind through this base.
struct Handle {
    uint32_t mark = kHandleMark;
    ub4 type = 0;
    virtual ~Handle() { mark = 0; }
};

struct Env : Handle {};

// Keeps the latest error only. Code 0 means no error, which is how OCIErrorGet knows that there is
// nothing to report. OCIStmtExecute clears it before it runs; the other calls leave an older error
// standing when they succeed.
struct Err : Handle {
    sb4 code = 0;
    std::string text;
    void Set(int oraCode, const std::string& message)
    {
        char prefix[32];
        // The number is padded to five digits: 942 gives "ORA-00942: " and 12899 gives "ORA-12899:
        // ".
        std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", oraCode);
        code = oraCode;
        text = prefix + message;
    }
};

// Filled in two steps: OCIServerAttach stores conninfo, and OCISessionBegin opens the connection,
// because the user and password arrive only with the session. The connection is owned here and
// closed by OCIServerDetach or OCIHandleFree; between those it may be null.
struct Server : Handle {
    std::string conninfo;
    PGconn* connection = nullptr;
    // The session's decimal mark in numbers given as texts.
    char decimalMark = '.';
};

struct Session : Handle {
    std::string user;
    std::string password;
};

// Joins a server and a session for the calls that run statements. Neither is owned, so both have
// to outlive their use through this handle.
struct SvcCtx : Handle {
    Server* server = nullptr;
    Session* session = nullptr;
};

enum class TypeKind { Geometry, DimArray };
// Each object type has a single global descriptor. A type pointer from a caller is compared with
// the addresses of these globals before it is used, so a foreign pointer is turned down without
// being read.
struct TypeDesc {
    uint32_t mark = kTypeMark;
    TypeKind kind;
};
TypeDesc g_geometryType{kTypeMark, TypeKind::Geometry};
TypeDesc g_dimArrayType{kTypeMark, TypeKind::DimArray};
// The step between describing a type and using it: OCIAttrGet hands out the reference, and
// OCIObjectPin follows it to the descriptor.
struct TypeRef {
    TypeDesc* type;
};
TypeRef g_geometryRef{&g_geometryType};
TypeRef g_dimArrayRef{&g_dimArrayType};

struct Param : Handle {
    TypeRef* ref = nullptr;
};

// The parameter lives inside the describe handle, so a pointer to it from OCIAttrGet ends with
// that handle, and describing another type changes it in place.
struct Describe : Handle {
    Param param;
};

// One bind or one define. It keeps the caller's addresses and not the data: binds are read when
// the statement executes and defines are written at each fetch, so the caller's buffers must still
// exist then. Positions count from 1; a bind by name has position 0. The statement owns it, and
// the OCIBind or OCIDefine pointer a caller holds is only a view of it.
struct Column : Handle {
    ub4 position = 0;
    std::string name;  // bind by name, without ':'
    void* value = nullptr;
    sb4 size = 0;
    ub2 dataType = 0;
    sb2* indicator = nullptr;
    ub2* length = nullptr;
    // These three are set by AttachObject and used only when dataType is SQLT_NTY, in place of
    // value and indicator.
    const TypeDesc* objectType = nullptr;
    void** object = nullptr;
    void** objectIndicator = nullptr;
};

// Carries a statement from prepare through bind, define and execute to the fetches. It owns its
// result, which stays usable after the connection has moved on to other statements.
struct Stmt : Handle {
    std::string sql;
    std::vector<std::unique_ptr<Column>> defines;
    std::vector<std::unique_ptr<Column>> binds;
    PGresult* result = nullptr;
    // Index of the row fetched last: -1 before the first fetch, and the row count once the end has
    // been reached.
    int row = -1;
    // Copied from the server at execution, so a later change of the session's mark does not alter
    // the rows of an open result.
    char decimalMark = '.';
    ~Stmt() override
    {
        if (result) PQclear(result);
    }
};

// Object-cache values.
struct Numbers {
    // items and indicators run in parallel and must keep the same length, because both are read
    // with one index.
    uint32_t mark = kNumbersMark;
    std::vector<OCINumber> items;
    std::vector<OCIInd> indicators;
};
struct StringValue {
    uint32_t mark = kStringMark;
    std::string text;
};
struct DimArray {
    uint32_t mark = kDimsMark;
    std::vector<OciSdoDimElement> items;
    std::vector<OciSdoDimElementInd> indicators;
    // The items point at these strings. Holding each by unique_ptr keeps its address fixed while
    // the vector grows, and ties its life to the array.
    std::vector<std::unique_ptr<StringValue>> names;
    OCIInd atomic = OCI_IND_NOTNULL;
    bool unreadable = false;  // its text did not parse: every read of it fails
};
struct GeometryInstance {
    OciSdoGeometry value;  // first: the instance's address is the value's
    OciSdoGeometryInd indicator;
    // The array pointers inside value refer to these two members of the same instance, so an
    // instance must not be copied or moved. They are freed with it and are not registered as
    // objects of their own.
    Numbers elemInfo;
    Numbers ordinates;
};

// Live instances, so a free of anything else is refused, not followed.
std::mutex g_objectsMutex;
std::map<void*, TypeKind> g_objects;

void Remember(void* instance, TypeKind kind)
{
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    g_objects[instance] = kind;
}

// Frees an instance by the kind recorded for it, since the bare pointer does not tell which
// destructor to run. The lock covers lookup, delete and erase together, so two threads freeing the
// same pointer cannot both find it. A second free of the same address answers false unless a new
// instance has taken that address.
bool Forget(void* instance)
{
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    auto it = g_objects.find(instance);
    if (it == g_objects.end()) return false;
    if (it->second == TypeKind::Geometry) delete static_cast<GeometryInstance*>(instance);
    else delete static_cast<DimArray*>(instance);
    g_objects.erase(it);
    return true;
}

// Turns an opaque pointer into a handle of the wanted kind, or null if it is null, lacks the mark
// or has another type. Callers test the result and answer OCI_INVALID_HANDLE. The pointer must
// refer to readable memory, because the mark is read through it.
template <class T>
T* As(const void* handle, ub4 type)
{
    Handle* h = static_cast<Handle*>(const_cast<void*>(handle));
    if (!h || h->mark != kHandleMark || h->type != type) return nullptr;
    return static_cast<T*>(h);
}

Err* ErrorOf(const void* handle) { return As<Err>(handle, OCI_HTYPE_ERROR); }

// Returns OCI_ERROR even without an error handle, so a caller that passed none still learns of the
// failure but not its text.
sword Fail(Err* error, int code, const std::string& text)
{
    if (error) error->Set(code, text);
    return OCI_ERROR;
}

// OCINumber: byte 0 marks a value, bytes 1..8 hold it as a double. Only
// this library reads the bytes.
void PutNumber(OCINumber& number, double value)
{
    // Clearing first gives the unused tail bytes a fixed content. The double starts at an odd
    // offset, so it is copied with memcpy and not written through a double pointer.
    std::memset(&number, 0, sizeof number);
    number.OCINumber_part[0] = 1;
    std::memcpy(&number.OCINumber_part[1], &value, sizeof value);
}

bool GetNumber(const OCINumber& number, double& value)
{
    // A zeroed number has 0 in its first byte and so counts as holding no value. FillNumbers and
    // the dimension arrays rely on that for NULLs.
    if (number.OCINumber_part[0] != 1) return false;
    std::memcpy(&value, &number.OCINumber_part[1], sizeof value);
    return true;
}

// SQLSTATE -> Oracle error number, one table.
int OracleCode(const char* sqlstate)
{
    // Several states can share one number, as 42P07 and 42710 both give 955. A state that is
    // missing here, or no state at all, gives 600. A unique violation, 23505, gives 1 and is shown
    // as ORA-00001.
    static const std::map<std::string, int> table = {
        {"42P01", 942},   {"23505", 1},     {"42P07", 955},  {"42710", 955},   {"42703", 904},
        {"42883", 904},   {"VZ289", 2289},  {"22P02", 1722}, {"42601", 900},   {"23502", 1400},
        {"22001", 12899}, {"23503", 2291},  {"VZ226", 13226}, {"28P01", 1017}, {"28000", 1017},
        {"42501", 1031},  {"22012", 1476},  {"40P01", 60},   {"55P03", 54},    {"3F000", 1435},
        {"42804", 932},   {"22007", 1861},  {"22008", 1861}, {"42702", 918},   {"42P10", 904},
    };
    auto it = table.find(sqlstate ? sqlstate : "");
    return it == table.end() ? 600 : it->second;
}

std::string FirstLine(const char* text)
{
    std::string s = text ? text : "";
    // The prefix is eight characters long with its two spaces. "ERROR:  no such thing\nLINE 1: x"
    // comes out as "no such thing".
    if (s.rfind("ERROR:  ", 0) == 0) s = s.substr(8);
    const size_t end = s.find('\n');
    return end == std::string::npos ? s : s.substr(0, end);
}

// Must run before PQclear, because the state and message belong to the result. The server's
// primary message is preferred; the first line of the full message serves when there is none. A
// null result is accepted and gives code 600.
sword ServerFailure(Err* error, PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return Fail(error, OracleCode(state), primary ? primary : FirstLine(result ? PQresultErrorMessage(result) : ""));
}

// For commands whose rows do not matter. A null result from PQexec counts as failure, since libpq
// reports a null result as a fatal error and PQclear accepts it.
bool Exec(PGconn* connection, const char* sql)
{
    PGresult* result = PQexec(connection, sql);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    return ok;
}

// A new geometry instance from its text (or all null).
GeometryInstance* NewGeometry()
{
    // Starts as an atomic NULL with each attribute NULL and the number bytes cleared. Callers then
    // change the indicator to what they need. The instance is registered at once, and whoever
    // receives it must release it with OCIObjectFree.
    GeometryInstance* g = new GeometryInstance();
    std::memset(&g->value, 0, sizeof g->value);
    g->value.sdo_elem_info = reinterpret_cast<OCIArray*>(&g->elemInfo);
    g->value.sdo_ordinates = reinterpret_cast<OCIArray*>(&g->ordinates);
    g->indicator = OciSdoGeometryInd{-1, -1, -1, {-1, -1, -1, -1}, -1, -1};
    Remember(g, TypeKind::Geometry);
    return g;
}

void FillNumbers(Numbers& target, const std::vector<std::optional<double>>& values)
{
    // Both vectors are resized together and every slot is written, so nothing of an earlier
    // content remains. A NULL is recorded twice, in the indicator and in the cleared number, and
    // GeometryOf asks for both.
    target.items.resize(values.size());
    target.indicators.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            PutNumber(target.items[i], *values[i]);
            target.indicators[i] = OCI_IND_NOTNULL;
        } else {
            std::memset(&target.items[i], 0, sizeof(OCINumber));
            target.indicators[i] = OCI_IND_NULL;
        }
    }
}

// Copies a parsed value into an instance fresh from NewGeometry. The bytes of a NULL attribute are
// not touched here; they are still zero from the creation, which is why this should not be used to
// overwrite a filled instance.
void SetGeometry(GeometryInstance* g, const GeometryValue& v)
{
    g->indicator.atomic = OCI_IND_NOTNULL;
    g->indicator.sdo_gtype = v.gtype ? 0 : -1;
    if (v.gtype) PutNumber(g->value.sdo_gtype, *v.gtype);
    g->indicator.sdo_srid = v.srid ? 0 : -1;
    if (v.srid) PutNumber(g->value.sdo_srid, *v.srid);
    // The point has an indicator of its own besides those of its coordinates: a point that is
    // present may still have a NULL z.
    g->indicator.sdo_point.atomic = v.pointNull ? -1 : 0;
    g->indicator.sdo_point.x = v.x ? 0 : -1;
    g->indicator.sdo_point.y = v.y ? 0 : -1;
    g->indicator.sdo_point.z = v.z ? 0 : -1;
    if (v.x) PutNumber(g->value.sdo_point.x, *v.x);
    if (v.y) PutNumber(g->value.sdo_point.y, *v.y);
    if (v.z) PutNumber(g->value.sdo_point.z, *v.z);
    g->indicator.sdo_elem_info = v.elemInfoNull ? -1 : 0;
    g->indicator.sdo_ordinates = v.ordinatesNull ? -1 : 0;
    FillNumbers(g->elemInfo, v.elemInfo);
    FillNumbers(g->ordinates, v.ordinates);
}

// The reverse of SetGeometry, used for binds. The indicators come separately because a caller may
// bind a structure other than the instance's own. A number counts only if its indicator is 0 and
// its bytes hold a value; otherwise it is sent as NULL.
GeometryValue GeometryOf(const GeometryInstance* g, const OciSdoGeometryInd* ind)
{
    GeometryValue v;
    double x = 0;
    if (ind->sdo_gtype == 0 && GetNumber(g->value.sdo_gtype, x)) v.gtype = x;
    if (ind->sdo_srid == 0 && GetNumber(g->value.sdo_srid, x)) v.srid = x;
    v.pointNull = ind->sdo_point.atomic != 0;
    if (!v.pointNull) {
        if (ind->sdo_point.x == 0 && GetNumber(g->value.sdo_point.x, x)) v.x = x;
        if (ind->sdo_point.y == 0 && GetNumber(g->value.sdo_point.y, x)) v.y = x;
        if (ind->sdo_point.z == 0 && GetNumber(g->value.sdo_point.z, x)) v.z = x;
    }
    // A NULL inside a list stays as an empty element, so the numbers after it keep their
    // positions.
    auto values = [](const Numbers& n) {
        std::vector<std::optional<double>> out(n.items.size());
        for (size_t i = 0; i < n.items.size(); ++i) {
            double d = 0;
            if (n.indicators[i] == 0 && GetNumber(n.items[i], d)) out[i] = d;
        }
        return out;
    };
    v.elemInfoNull = ind->sdo_elem_info != 0;
    v.ordinatesNull = ind->sdo_ordinates != 0;
    if (!v.elemInfoNull) v.elemInfo = values(g->elemInfo);
    if (!v.ordinatesNull) v.ordinates = values(g->ordinates);
    return v;
}

// Null values means an empty array, used for NULL, unreadable and newly created arrays alike. The
// array starts as atomic not-null, and PlaceValue then sets atomic and unreadable to tell these
// cases apart.
DimArray* NewDimArray(const std::vector<DimElementValue>* values)
{
    DimArray* a = new DimArray();
    if (values) {
        a->items.resize(values->size());
        a->indicators.resize(values->size());
        for (size_t i = 0; i < values->size(); ++i) {
            const DimElementValue& v = (*values)[i];
            OciSdoDimElement& item = a->items[i];
            std::memset(&item, 0, sizeof item);
            // A string is added even when the name is NULL, so names keeps the same indexes as
            // items. The pointer in the item is what says whether there is a name.
            a->names.push_back(std::make_unique<StringValue>());
            a->names.back()->text = v.name.value_or("");
            item.sdo_dimname = v.name ? reinterpret_cast<OCIString*>(a->names.back().get()) : nullptr;
            if (v.lower) PutNumber(item.sdo_lb, *v.lower);
            if (v.upper) PutNumber(item.sdo_ub, *v.upper);
            if (v.tolerance) PutNumber(item.sdo_tolerance, *v.tolerance);
            a->indicators[i] = OciSdoDimElementInd{0, static_cast<OCIInd>(v.name ? 0 : -1),
                                                   static_cast<OCIInd>(v.lower ? 0 : -1),
                                                   static_cast<OCIInd>(v.upper ? 0 : -1),
                                                   static_cast<OCIInd>(v.tolerance ? 0 : -1)};
        }
    }
    Remember(a, TypeKind::DimArray);
    return a;
}

// Places one fetched value into a define; OCI_SUCCESS, OCI_SUCCESS_WITH_INFO
// (value cut) or OCI_ERROR.
sword PlaceValue(Err* error, Column& c, PGresult* result, int row, int field, char decimalMark = '.')
{
    // The result is in text format, so each branch below converts from text. Object types come
    // first because they hand out an instance even for NULL.
    const bool isNull = PQgetisnull(result, row, field);
    if (c.dataType == SQLT_NTY) {
        // The type was defined as an object but OCIDefineObject was not called for it, so there is
        // no address to store the instance in.
        if (!c.object) return Fail(error, 932, "inconsistent datatypes: no object to fetch into");
        if (c.objectType->kind == TypeKind::Geometry) {
            // A new instance is made for each row and its address overwrites the one in the
            // caller's variable. The caller has to free or save the previous instance before
            // fetching again.
            GeometryInstance* g = NewGeometry();
            if (!isNull) {
                GeometryValue v;
                // A value that does not read as a geometry arrives as an
                // object without a type, which decoding refuses: one bad row
                // never ends the fetch of the others.
                if (pgoci::ParseGeometry(PQgetvalue(result, row, field), v))
                    SetGeometry(g, v);
                else
                    g->indicator.atomic = OCI_IND_NOTNULL;
            }
            *c.object = g;
            if (c.objectIndicator) *c.objectIndicator = &g->indicator;
        } else {
            std::vector<DimElementValue> values;
            // A text that does not parse gives an empty array marked unreadable. The fetch still
            // succeeds, and OCICollSize reports the error later, so the other rows can be read.
            const bool readable = isNull || pgoci::ParseDimArray(PQgetvalue(result, row, field), values);
            DimArray* a = NewDimArray(isNull || !readable ? nullptr : &values);
            a->atomic = isNull ? OCI_IND_NULL : OCI_IND_NOTNULL;
            a->unreadable = !readable;
            *c.object = a;
            if (c.objectIndicator) *c.objectIndicator = &a->atomic;
        }
        return OCI_SUCCESS;
    }
    if (isNull) {
        // Without an indicator a NULL cannot be told: Oracle's error.
        if (!c.indicator) return Fail(error, 1405, "fetched column value is NULL");
        *c.indicator = OCI_IND_NULL;
        return OCI_SUCCESS;
    }
    const char* text = PQgetvalue(result, row, field);
    const size_t length = static_cast<size_t>(PQgetlength(result, row, field));
    if (!c.value) return Fail(error, 1007, "variable not in select list");
    if (c.dataType == SQLT_STR || c.dataType == SQLT_CHR) {
        // Without this check the size would turn into a huge unsigned room below and the copy
        // would run past the buffer.
        if (c.size <= 0) return Fail(error, 1406, "fetched column value was truncated");
        // Numbers as texts carry the session's decimal mark.
        const Oid type = PQftype(result, field);
        // Declared outside the block because text points into it until the copy is done.
        std::string marked;
        // Only columns of these three types are changed; a character column holding 1.5 keeps its
        // dot. One character replaces one, so length stays right: with a comma as the mark, 12.50
        // becomes 12,50.
        if (decimalMark != '.' && (type == 1700 || type == 700 || type == 701)) {
            marked.assign(text, length);
            for (char& ch : marked)
                if (ch == '.') ch = decimalMark;
            text = marked.c_str();
        }
        // SQLT_STR keeps one byte for the closing zero, SQLT_CHR uses the whole buffer. With size
        // 5 the text abcd fits an SQLT_STR exactly, and abcde fits only an SQLT_CHR.
        const size_t room = static_cast<size_t>(c.size) - (c.dataType == SQLT_STR ? 1 : 0);
        char* target = static_cast<char*>(c.value);
        if (length <= room) {
            std::memcpy(target, text, length);
            if (c.dataType == SQLT_STR) target[length] = '\0';
            if (c.indicator) *c.indicator = OCI_IND_NOTNULL;
            if (c.length) *c.length = static_cast<ub2>(length > 65535 ? 65535 : length);
            return OCI_SUCCESS;
        }
        std::memcpy(target, text, room);
        if (c.dataType == SQLT_STR) target[room] = '\0';
        // On a cut the indicator carries the full length, so the caller can see how much room was
        // needed, or -2 when that does not fit an sb2. The text abcdef in an SQLT_STR of size 5
        // gives abcd, indicator 6 and length 4.
        if (c.indicator) *c.indicator = static_cast<sb2>(length > 32767 ? -2 : static_cast<sb2>(length));
        if (c.length) *c.length = static_cast<ub2>(room);
        if (error) error->Set(1406, "fetched column value was truncated");
        return OCI_SUCCESS_WITH_INFO;
    }
    double number = 0;
    std::string s(text, length);
    // PostgreSQL writes booleans as t and f, so they are turned into numbers here before parsing.
    if (s == "t") s = "1";
    if (s == "f") s = "0";
    if (!pgoci::ParseNumber(s, number)) return Fail(error, 1722, "invalid number");
    if (c.dataType == SQLT_INT) {
        // Halves are rounded away from zero: 2.5 gives 3 and -2.5 gives -3. The range is checked
        // after rounding, so 127.4 fits one byte and 127.5 does not. The check has to come before
        // the cast, because converting a double outside the target's range is undefined.
        const double rounded = std::round(number);
        switch (c.size) {
        case 1:
            if (rounded < -128 || rounded > 127) return Fail(error, 1455, "converting column overflows integer datatype");
            *static_cast<int8_t*>(c.value) = static_cast<int8_t>(rounded);
            break;
        case 2:
            if (rounded < -32768 || rounded > 32767) return Fail(error, 1455, "converting column overflows integer datatype");
            *static_cast<int16_t*>(c.value) = static_cast<int16_t>(rounded);
            break;
        case 4:
            if (rounded < -2147483648.0 || rounded > 2147483647.0)
                return Fail(error, 1455, "converting column overflows integer datatype");
            *static_cast<int32_t*>(c.value) = static_cast<int32_t>(rounded);
            break;
        case 8:
            // The limit lies a little below 2^63, about 9.223e18, so that a value which passes can
            // be converted. The numbers between the two are refused as well.
            if (std::fabs(rounded) >= 9.2e18) return Fail(error, 1455, "converting column overflows integer datatype");
            *static_cast<int64_t*>(c.value) = static_cast<int64_t>(rounded);
            break;
        default: return Fail(error, 932, "inconsistent datatypes: integer size");
        }
    } else if (c.dataType == SQLT_FLT) {
        if (c.size == 8) *static_cast<double*>(c.value) = number;
        else if (c.size == 4) *static_cast<float*>(c.value) = static_cast<float>(number);
        else return Fail(error, 932, "inconsistent datatypes: float size");
    } else {
        return Fail(error, 932, "inconsistent datatypes: unsupported external type");
    }
    if (c.indicator) *c.indicator = OCI_IND_NOTNULL;
    return OCI_SUCCESS;
}

// Moves to the next row and fills the defines from it. Shared by OCIStmtFetch and by the first
// fetch inside an execute, so both count rows through stmt->row.
sword FetchRow(Stmt* stmt, Err* error)
{
    if (!stmt->result) return Fail(error, 1002, "fetch out of sequence");
    // row is set to the count and not past it, so repeated calls keep answering OCI_NO_DATA. With
    // two rows it goes -1, 0, 1 and then stays at 2.
    if (stmt->row + 1 >= PQntuples(stmt->result)) {
        stmt->row = PQntuples(stmt->result);
        return OCI_NO_DATA;
    }
    // The row counts as fetched even if a define below fails: the next call goes on with the
    // following row, and the defines before the failing one are already filled.
    ++stmt->row;
    sword status = OCI_SUCCESS;
    for (auto& define : stmt->defines) {
        // OCIDefineByPos leaves an empty slot behind when it replaces a define.
        if (!define) continue;
        const int field = static_cast<int>(define->position) - 1;
        if (field < 0 || field >= PQnfields(stmt->result)) return Fail(error, 1007, "variable not in select list");
        const sword placed = PlaceValue(error, *define, stmt->result, stmt->row, field, stmt->decimalMark);
        if (placed == OCI_ERROR) return placed;
        // A cut value does not stop the row. The remaining defines are filled, and the warning is
        // returned at the end unless a later one fails.
        if (placed == OCI_SUCCESS_WITH_INFO) status = placed;
    }
    return status;
}

// The text of a bound value, or false for NULL.
bool BoundText(const Column& c, std::string& text, bool& ok)
{
    // Two answers are given: the return value tells NULL from a value, and ok turns false for a
    // type or size that cannot be sent. In that case true is returned and text must not be used.
    ok = true;
    if (c.dataType == SQLT_NTY) {
        void* instance = c.object ? *c.object : nullptr;
        if (!instance) return false;
        if (c.objectType->kind == TypeKind::Geometry) {
            const GeometryInstance* g = static_cast<const GeometryInstance*>(instance);
            const OciSdoGeometryInd* ind =
                c.objectIndicator && *c.objectIndicator ? static_cast<const OciSdoGeometryInd*>(*c.objectIndicator)
                                                        : &g->indicator;
            if (ind->atomic != 0) return false;
            text = pgoci::FormatGeometry(GeometryOf(g, ind));
        } else {
            const DimArray* a = static_cast<const DimArray*>(instance);
            if (a->atomic != 0) return false;
            std::vector<DimElementValue> values;
            for (size_t i = 0; i < a->items.size(); ++i) {
                DimElementValue v;
                const OciSdoDimElement& e = a->items[i];
                // Within an element, NULL is read from the name pointer and from the number bytes;
                // the element indicators are not consulted.
                if (e.sdo_dimname) v.name = reinterpret_cast<const StringValue*>(e.sdo_dimname)->text;
                double x = 0;
                if (GetNumber(e.sdo_lb, x)) v.lower = x;
                if (GetNumber(e.sdo_ub, x)) v.upper = x;
                if (GetNumber(e.sdo_tolerance, x)) v.tolerance = x;
                values.push_back(v);
            }
            text = pgoci::FormatDimArray(values);
        }
        return true;
    }
    if (c.indicator && *c.indicator == OCI_IND_NULL) return false;
    if (!c.value) return false;
    switch (c.dataType) {
    case SQLT_INT:
        // Integers are sent from buffers of 2, 4 or 8 bytes; any other size is reported through
        // ok.
        if (c.size == 8) text = std::to_string(*static_cast<const int64_t*>(c.value));
        else if (c.size == 2) text = std::to_string(*static_cast<const int16_t*>(c.value));
        else if (c.size == 4) text = std::to_string(*static_cast<const int32_t*>(c.value));
        else ok = false;
        return true;
    case SQLT_FLT:
        if (c.size == 8) text = pgoci::FormatDouble(*static_cast<const double*>(c.value));
        else if (c.size == 4) text = pgoci::FormatDouble(*static_cast<const float*>(c.value));
        else ok = false;
        return true;
    case SQLT_STR: {
        const char* s = static_cast<const char*>(c.value);
        // The text ends at the first zero byte or at the bound size, whichever comes first, so a
        // buffer without a closing zero is not read past its end. A size of 0 or less gives an
        // empty text and not NULL.
        text.assign(s, strnlen(s, c.size > 0 ? static_cast<size_t>(c.size) : 0));
        return true;
    }
    case SQLT_CHR:
        text.assign(static_cast<const char*>(c.value), c.size > 0 ? static_cast<size_t>(c.size) : 0);
        return true;
    default: ok = false; return true;
    }
}

std::string UpperAscii(std::string s)
{
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Runs a prepared statement by its kind: session settings are kept locally, COMMIT and ROLLBACK
// end the transaction, definitions get a transaction of their own and everything else runs under a
// savepoint. Apart from session settings, each of these paths leaves a transaction open for the
// next statement.
sword RunStatement(SvcCtx* svc, Stmt* stmt, Err* error, ub4 iterations)
{
    PGconn* db = svc->server ? svc->server->connection : nullptr;
    if (!db) return Fail(error, 3114, "not connected to ORACLE");
    // The old result goes first, so a failed execute leaves nothing to fetch and OCIStmtFetch
    // answers 1002 instead of returning stale rows.
    if (stmt->result) {
        PQclear(stmt->result);
        stmt->result = nullptr;
    }
    stmt->row = -1;
    const pgoci::RewrittenStatement r = pgoci::RewriteStatement(stmt->sql);
    if (r.kind == pgoci::StatementKind::Session) {
        // A zero mark means that the statement did not set one, and the present mark stays.
        // Nothing is sent to the server for this kind.
        if (r.decimalMark) svc->server->decimalMark = r.decimalMark;
        return OCI_SUCCESS;
    }
    stmt->decimalMark = svc->server->decimalMark;
    if (r.kind == pgoci::StatementKind::Commit || r.kind == pgoci::StatementKind::Rollback) {
        PGresult* result = PQexec(db, r.sql.c_str());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        // The error text is taken before PQclear frees it, as in the other paths below.
        sword status = ok ? OCI_SUCCESS : ServerFailure(error, result);
        PQclear(result);
        // A new transaction starts at once, even after a failure, because the statement path needs
        // one for its savepoint.
        Exec(db, "BEGIN");
        return status;
    }

    // The bound values in the order of the rewritten placeholders.
    std::vector<std::string> texts(r.placeholders.size());
    // texts has its full size from the start, so the pointers stored here stay valid while it is
    // filled. An entry left null is sent as SQL NULL.
    std::vector<const char*> values(r.placeholders.size(), nullptr);
    for (size_t i = 0; i < r.placeholders.size(); ++i) {
        const std::string& name = r.placeholders[i];
        const Column* bound = nullptr;
        for (const auto& b : stmt->binds) {
            if (!b) continue;
            // Names are compared without regard to case, so a bind of id serves the placeholder
            // :ID. A name match is preferred, and positional binds are tried only when there is
            // none.
            if (!b->name.empty() ? UpperAscii(b->name) == UpperAscii(name) : false) bound = b.get();
        }
        if (!bound) {
            // Positional: the n-th placeholder of the statement.
            for (const auto& b : stmt->binds)
                if (b && b->name.empty() && b->position == i + 1) bound = b.get();
        }
        if (!bound) return Fail(error, 1008, "not all variables bound");
        bool ok = true;
        if (BoundText(*bound, texts[i], ok)) values[i] = texts[i].c_str();
        if (!ok) return Fail(error, 932, "inconsistent datatypes: unsupported bind type");
    }

    // Before the statement runs, each filter's column is looked up among the registered spatial
    // indexes. A column without one is answered with 13226, and the statement itself is not sent.
    for (const pgoci::FilterCheck& check : r.filters) {
        const char* params[2] = {check.table.c_str(), check.column.c_str()};
        PGresult* found = PQexecParams(
            db,
            "SELECT 1 FROM mdsys.spatial_index_registry r JOIN pg_index x ON x.indexrelid = r.index_oid "
            "JOIN pg_class c ON c.oid = x.indrelid WHERE c.relname = $1 AND r.column_name = $2",
            2, nullptr, params, nullptr, nullptr, 0);
        const bool indexed = PQresultStatus(found) == PGRES_TUPLES_OK && PQntuples(found) > 0;
        PQclear(found);
        if (!indexed)
            return Fail(error, 13226, "interface not supported without a spatial index");
    }

    // Parameter types are left for the server to infer, and the final 0 asks for results as text,
    // which is the form PlaceValue parses.
    auto execute = [&](const std::string& sql) {
        return PQexecParams(db, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                            nullptr, 0);
    };

    if (r.kind == pgoci::StatementKind::Definition) {
        // Work done before the definition is committed here, so it remains even if the definition
        // then fails.
        Exec(db, "COMMIT");
        Exec(db, "BEGIN");
        PGresult* result = execute(r.sql);
        bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        sword status = ok ? OCI_SUCCESS : ServerFailure(error, result);
        PQclear(result);
        // The index is registered in the same transaction that created it, so the index and its
        // registry row are kept or undone together. The filter check above finds it there.
        if (ok && r.spatialIndex) {
            // The quotes keep the name as it is written; without them the regclass cast would fold
            // it to lower case.
            const std::string regclass = "\"" + r.index.index + "\"";
            const char* params[2] = {regclass.c_str(), r.index.column.c_str()};
            PGresult* registered = PQexecParams(
                db, "INSERT INTO mdsys.spatial_index_registry VALUES ($1::regclass::oid, $2)", 2, nullptr, params,
                nullptr, nullptr, 0);
            if (PQresultStatus(registered) != PGRES_COMMAND_OK) status = ServerFailure(error, registered);
            PQclear(registered);
        }
        Exec(db, status == OCI_SUCCESS ? "COMMIT" : "ROLLBACK");
        Exec(db, "BEGIN");
        return status;
    }

    // In PostgreSQL an error blocks the whole transaction until it is rolled back. The savepoint
    // limits that to this statement: after a failed INSERT the rows inserted earlier are still
    // there and can be committed.
    Exec(db, "SAVEPOINT pgoci_statement");
    PGresult* result = execute(r.sql);
    const ExecStatusType state = PQresultStatus(result);
    if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) {
        const sword status = ServerFailure(error, result);
        PQclear(result);
        Exec(db, "ROLLBACK TO SAVEPOINT pgoci_statement");
        // Rolling back to a savepoint keeps it in place, so it is released as well. Otherwise one
        // would pile up for each failed statement.
        Exec(db, "RELEASE SAVEPOINT pgoci_statement");
        return status;
    }
    Exec(db, "RELEASE SAVEPOINT pgoci_statement");
    if (state == PGRES_TUPLES_OK) {
        // The statement now owns the result, so this path must not clear it.
        stmt->result = result;
        // With one iteration or more the first row is fetched at once, which needs the defines to
        // be in place before the execute. A query without rows then answers OCI_NO_DATA here. With
        // 0 the defines can follow later.
        if (iterations >= 1) return FetchRow(stmt, error);
        return OCI_SUCCESS;
    }
    PQclear(result);
    return OCI_SUCCESS;
}

}  // namespace

// --- Environment and handles ------------------------------------------------

PGOCI_EXPORT sword OCIInitialize(ub4, void*, void* (*)(void*, size_t), void* (*)(void*, void*, size_t),
                                 void (*)(void*, void*))
{
    // The caller's memory callbacks are not used; handles come from new and go back through
    // delete.
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIEnvInit(OCIEnv** envp, ub4, size_t, void**)
{
    if (!envp) return OCI_INVALID_HANDLE;
    Env* env = new Env();
    env->type = OCI_HTYPE_ENV;
    *envp = reinterpret_cast<OCIEnv*>(env);
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t, void**)
{
    // The parent must be an environment, and an environment itself is made only by OCIEnvInit.
    // Binds and defines are not allocated here either: the bind and define calls create them
    // inside the statement.
    if (!As<Env>(parenth, OCI_HTYPE_ENV) || !hndlpp) return OCI_INVALID_HANDLE;
    Handle* h = nullptr;
    switch (type) {
    case OCI_HTYPE_ERROR: h = new Err(); break;
    case OCI_HTYPE_SERVER: h = new Server(); break;
    case OCI_HTYPE_SVCCTX: h = new SvcCtx(); break;
    case OCI_HTYPE_SESSION: h = new Session(); break;
    case OCI_HTYPE_STMT: h = new Stmt(); break;
    case OCI_HTYPE_DESCRIBE: {
        Describe* d = new Describe();
        // The embedded parameter gets its type here, since OCIAttrGet later checks the pointer it
        // handed out like any other handle.
        d->param.type = OCI_DTYPE_PARAM;
        h = d;
        break;
    }
    default: return OCI_INVALID_HANDLE;
    }
    h->type = type;
    *hndlpp = h;
    return OCI_SUCCESS;
}

// The caller must name the right type, and a mismatch frees nothing. Freeing a statement also
// frees its binds, defines and result, so pointers to those must not be used afterwards.
PGOCI_EXPORT sword OCIHandleFree(void* hndlp, ub4 type)
{
    Handle* h = static_cast<Handle*>(hndlp);
    if (!h || h->mark != kHandleMark || h->type != type) return OCI_INVALID_HANDLE;
    // The Server destructor does not close the connection, so it is closed here. After
    // OCIServerDetach it is already null and this step is skipped.
    if (type == OCI_HTYPE_SERVER) {
        Server* server = static_cast<Server*>(h);
        if (server->connection) PQfinish(server->connection);
        server->connection = nullptr;
    }
    if (type == OCI_HTYPE_SESSION) {
        Session* session = static_cast<Session*>(h);
        std::fill(session->password.begin(), session->password.end(), '\0');
    }
    delete h;
    return OCI_SUCCESS;
}

// Reads the error without clearing it, so it can be asked for repeatedly. There is a single
// record: number 1 gives it, and a higher number answers OCI_NO_DATA, which ends a caller's loop
// over the records.
PGOCI_EXPORT sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                               ub4 type)
{
    Err* error = type == OCI_HTYPE_ERROR ? ErrorOf(hndlp) : nullptr;
    if (!error) return OCI_INVALID_HANDLE;
    if (recordno != 1 || error->code == 0) return OCI_NO_DATA;
    if (sqlstate) sqlstate[0] = '\0';
    if (errcodep) *errcodep = error->code;
    if (bufp && bufsiz > 0) {
        // One byte is kept for the closing zero. A longer text is cut without notice: with bufsiz
        // 10 the first nine characters arrive.
        const size_t n = std::min<size_t>(error->text.size(), bufsiz - 1);
        std::memcpy(bufp, error->text.data(), n);
        bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp)
{
    Err* error = ErrorOf(errhp);
    Handle* h = static_cast<Handle*>(trgthndlp);
    if (!h || h->mark != kHandleMark || h->type != trghndltyp) return OCI_INVALID_HANDLE;
    switch (trghndltyp) {
    case OCI_HTYPE_ENV: return OCI_SUCCESS;  // cache sizes: nothing to size here
    case OCI_HTYPE_SVCCTX: {
        SvcCtx* svc = static_cast<SvcCtx*>(h);
        // A pointer that is not a server handle stores null, and OCISessionBegin then answers
        // OCI_INVALID_HANDLE.
        if (attrtype == OCI_ATTR_SERVER) svc->server = As<Server>(attributep, OCI_HTYPE_SERVER);
        else if (attrtype == OCI_ATTR_SESSION) svc->session = As<Session>(attributep, OCI_HTYPE_SESSION);
        else return Fail(error, 24315, "illegal attribute type");
        return OCI_SUCCESS;
    }
    case OCI_HTYPE_SESSION: {
        Session* session = static_cast<Session*>(h);
        // The length comes from size, so the text needs no closing zero. A null pointer gives an
        // empty value.
        const std::string value = attributep ? std::string(static_cast<const char*>(attributep), size) : "";
        if (attrtype == OCI_ATTR_USERNAME) session->user = value;
        else if (attrtype == OCI_ATTR_PASSWORD) session->password = value;
        else return Fail(error, 24315, "illegal attribute type");
        return OCI_SUCCESS;
    }
    case OCI_HTYPE_STMT:
        if (attrtype == OCI_ATTR_PREFETCH_ROWS) return OCI_SUCCESS;  // rows come in one result
        return Fail(error, 24315, "illegal attribute type");
    default: return Fail(error, 24315, "illegal attribute type");
    }
}

// Serves two steps of the type lookup: OCIDescribeAny fills the describe handle, its parameter is
// fetched here, the type reference is fetched from that parameter, and OCIObjectPin turns it into
// the type.
PGOCI_EXPORT sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                              OCIError* errhp)
{
    Err* error = ErrorOf(errhp);
    if (!attributep) return Fail(error, 24315, "illegal attribute type");
    if (trghndltyp == OCI_HTYPE_DESCRIBE && attrtype == OCI_ATTR_PARAM) {
        Describe* d = As<Describe>(trgthndlp, OCI_HTYPE_DESCRIBE);
        // A describe handle that has not yet gone through a successful OCIDescribeAny has no type
        // reference, so it is refused.
        if (!d || !d->param.ref) return OCI_INVALID_HANDLE;
        *static_cast<OCIParam**>(attributep) = reinterpret_cast<OCIParam*>(&d->param);
        if (sizep) *sizep = sizeof(void*);
        return OCI_SUCCESS;
    }
    if (trghndltyp == OCI_DTYPE_PARAM && attrtype == OCI_ATTR_REF_TDO) {
        Param* p = As<Param>(trgthndlp, OCI_DTYPE_PARAM);
        if (!p || !p->ref) return OCI_INVALID_HANDLE;
        *static_cast<OCIRef**>(attributep) = reinterpret_cast<OCIRef*>(p->ref);
        if (sizep) *sizep = sizeof(void*);
        return OCI_SUCCESS;
    }
    return Fail(error, 24315, "illegal attribute type");
}

// --- Logon -------------------------------------------------------------------

PGOCI_EXPORT sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4)
{
    Server* server = As<Server>(srvhp, OCI_HTYPE_SERVER);
    Err* error = ErrorOf(errhp);
    // Resolves a data source name to connection settings and checks them. No connection is made
    // here, so an unreachable server shows up only in OCISessionBegin.
    if (!server || !error) return OCI_INVALID_HANDLE;
    const std::string name = dblink && dblink_len > 0
                                 ? std::string(reinterpret_cast<const char*>(dblink), static_cast<size_t>(dblink_len))
                                 : std::string();
    const std::string ini = (vortana::ProfileFolder() / "oci.ini").string();
    const std::string conninfo =
        name.empty() ? std::string() : std::string(vortana::ProfileReadString(ini.c_str(), "DataSources", name.c_str(), ""));
    if (conninfo.empty())
        return Fail(error, 12154, "TNS:could not resolve the connect identifier specified");
    // The data source names the server and the database only: credentials
    // come from the logon and never from the settings file.
    char* parseError = nullptr;
    // The string is parsed only to inspect it; the option list is thrown away and the text is
    // kept. On a parse error libpq returns null and a message that has to be freed with PQfreemem.
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (!options) {
        PQfreemem(parseError);
        return Fail(error, 12154, "TNS:could not resolve the connect identifier specified");
    }
    bool credentials = false;
    // The option list ends with a null keyword. It names every option libpq knows, so only those
    // with a non-empty value count as given.
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val && *o->val && (!std::strcmp(o->keyword, "password") || !std::strcmp(o->keyword, "user") ||
                                  !std::strcmp(o->keyword, "passfile")))
            credentials = true;
    PQconninfoFree(options);
    if (credentials) return Fail(error, 12154, "TNS:could not resolve the connect identifier specified");
    server->conninfo = conninfo;
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4)
{
    Server* server = As<Server>(srvhp, OCI_HTYPE_SERVER);
    if (!server) return OCI_INVALID_HANDLE;
    // conninfo is kept, so a session can be started again without another attach. Clearing the
    // pointer makes a later statement answer 3114.
    if (server->connection) PQfinish(server->connection);
    server->connection = nullptr;
    (void)errhp;
    return OCI_SUCCESS;
}

// Opens the connection, prepares it for Oracle-style use and stores it in the server handle. It
// needs OCIServerAttach first, and a server set on the service context through OCIAttrSet.
PGOCI_EXPORT sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4, ub4)
{
    SvcCtx* svc = As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    Session* session = As<Session>(usrhp, OCI_HTYPE_SESSION);
    Err* error = ErrorOf(errhp);
    if (!svc || !session || !error || !svc->server) return OCI_INVALID_HANDLE;
    if (svc->server->conninfo.empty()) return Fail(error, 12154, "TNS:could not resolve the connect identifier specified");
    const char* keys[] = {"dbname", "user", "password", "connect_timeout", "application_name", nullptr};
    const char* values[] = {svc->server->conninfo.c_str(), session->user.c_str(), session->password.c_str(), "10",
                            "Vortana3D", nullptr};
    // The last argument lets dbname hold a whole connection string. It stands first in the list
    // because later keywords win, so the session's user and password are the ones used.
    PGconn* db = PQconnectdbParams(keys, values, 1);
    if (PQstatus(db) != CONNECTION_OK) {
        // The message belongs to the connection and has to be copied before PQfinish.
        const std::string why = PQerrorMessage(db);
        PQfinish(db);
        // libpq gives no SQLSTATE for a failed connection, so the wording decides. A text such as
        // role "x" does not exist becomes 1017; a refused connection has none of these words and
        // becomes 12541.
        if (why.find("password") != std::string::npos || why.find("authentication") != std::string::npos ||
            why.find("role") != std::string::npos)
            return Fail(error, 1017, "invalid username/password; logon denied");
        return Fail(error, 12541, "TNS:no listener");
    }
    std::string failure;
    // The settings are made before BEGIN because a SET inside a transaction is undone by its
    // ROLLBACK. The steps stop at the first failure, and the connection is stored only after all
    // of them have succeeded.
    if (!Exec(db, "SET search_path TO \"$user\", public, mdsys") || !Exec(db, "SET client_encoding TO 'UTF8'") ||
        !pgoci::EnsureCompatibilitySchema(db, failure) || !Exec(db, "BEGIN")) {
        PQfinish(db);
        return Fail(error, 604, "error occurred at recursive SQL level 1: " + FirstLine(failure.c_str()));
    }
    svc->server->connection = db;
    // A session starts with the client environment's numeric characters, as
    // Oracle's client takes them.
    svc->server->decimalMark = '.';
    // The value has two characters and the first is the decimal mark: ",." selects the comma. Any
    // other length is ignored and the dot stays.
    if (const char* nls = std::getenv("NLS_NUMERIC_CHARACTERS"); nls && std::strlen(nls) == 2)
        svc->server->decimalMark = nls[0];
    svc->session = session;
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4)
{
    SvcCtx* svc = As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    (void)errhp;
    (void)usrhp;
    if (!svc) return OCI_INVALID_HANDLE;
    // Work not committed by the caller is not kept.
    if (svc->server && svc->server->connection) Exec(svc->server->connection, "ROLLBACK");
    return OCI_SUCCESS;
}

// --- Statements ----------------------------------------------------------------

PGOCI_EXPORT sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4, ub4)
{
    Stmt* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
    if (!s || !ErrorOf(errhp)) return OCI_INVALID_HANDLE;
    // The length is taken from stmt_len, so the text needs no closing zero. A null text becomes an
    // empty statement whatever the length says.
    s->sql.assign(reinterpret_cast<const char*>(stmt ? stmt : reinterpret_cast<const OraText*>("")), stmt ? stmt_len : 0);
    // Tests count and read the statements a caller prepares: one line each.
    if (const char* log = std::getenv("PGOCI_STATEMENT_LOG"); log && *log) {
        if (std::FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", s->sql.c_str());
            std::fclose(f);
        }
    }
    // Preparing starts afresh: bind and define pointers from an earlier use of this handle are no
    // longer valid and have to be made again.
    s->defines.clear();
    s->binds.clear();
    if (s->result) PQclear(s->result);
    s->result = nullptr;
    s->row = -1;
    return OCI_SUCCESS;
}

namespace {
// Positional binds are matched by position and named ones by name without regard to case. A
// replaced bind leaves an empty slot, which the loops over binds skip. The returned pointer
// survives later additions, since the vector holds pointers, but not a new bind of the same place
// or a new prepare.
Column* AddBind(Stmt* s, ub4 position, const std::string& name, void* valuep, sb4 value_sz, ub2 dty, void* indp)
{
    // Binding the same place again replaces the earlier bind.
    for (auto& b : s->binds)
        if (b && ((name.empty() && b->name.empty() && b->position == position) ||
                  (!name.empty() && UpperAscii(b->name) == UpperAscii(name))))
            b.reset();
    auto column = std::make_unique<Column>();
    column->type = OCI_HTYPE_BIND;
    column->position = position;
    column->name = name;
    column->value = valuep;
    column->size = value_sz;
    column->dataType = dty;
    column->indicator = static_cast<sb2*>(indp);
    s->binds.push_back(std::move(column));
    return s->binds.back().get();
}
}  // namespace

PGOCI_EXPORT sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep,
                                sb4 value_sz, ub2 dty, void* indp, ub2*, ub2*, ub4, ub4*, ub4)
{
    Stmt* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
    if (!s || !bindp || !ErrorOf(errhp)) return OCI_INVALID_HANDLE;
    // Positions count from 1, and 0 is what AddBind stores for a bind by name.
    if (position == 0) return Fail(ErrorOf(errhp), 1036, "illegal variable name/number");
    *bindp = reinterpret_cast<OCIBind*>(AddBind(s, position, "", valuep, value_sz, dty, indp));
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, const OraText* placeholder,
                                 sb4 placeh_len, void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2*, ub2*, ub4,
                                 ub4*, ub4)
{
    Stmt* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
    if (!s || !bindp || !ErrorOf(errhp)) return OCI_INVALID_HANDLE;
    std::string name = placeholder && placeh_len > 0
                           ? std::string(reinterpret_cast<const char*>(placeholder), static_cast<size_t>(placeh_len))
                           : std::string();
    // The colon is optional: :ID and ID name the same bind.
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    if (name.empty()) return Fail(ErrorOf(errhp), 1036, "illegal variable name/number");
    *bindp = reinterpret_cast<OCIBind*>(AddBind(s, 0, name, valuep, value_sz, dty, indp));
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep,
                                  sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2*, ub4)
{
    Stmt* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
    if (!s || !defnp || !ErrorOf(errhp)) return OCI_INVALID_HANDLE;
    if (position == 0) return Fail(ErrorOf(errhp), 1007, "variable not in select list");
    // Defining a position again replaces the earlier define, and the pointer returned for that one
    // becomes invalid.
    for (auto& d : s->defines)
        if (d && d->position == position) d.reset();
    auto column = std::make_unique<Column>();
    column->type = OCI_HTYPE_DEFINE;
    column->position = position;
    column->value = valuep;
    column->size = value_sz;
    column->dataType = dty;
    column->indicator = static_cast<sb2*>(indp);
    // The length goes where rlenp points; PlaceValue fills it for text types only.
    column->length = rlenp;
    s->defines.push_back(std::move(column));
    *defnp = reinterpret_cast<OCIDefine*>(s->defines.back().get());
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4, const OCISnapshot*,
                                  OCISnapshot*, ub4)
{
    SvcCtx* svc = As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    Stmt* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
    Err* error = ErrorOf(errhp);
    if (!svc || !s || !error) return OCI_INVALID_HANDLE;
    // The old error is cleared first, so that after a success OCIErrorGet answers OCI_NO_DATA and
    // not the error of an earlier statement.
    error->code = 0;
    error->text.clear();
    return RunStatement(svc, s, error, iters);
}

PGOCI_EXPORT sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2, ub4)
{
    Stmt* s = As<Stmt>(stmtp, OCI_HTYPE_STMT);
    Err* error = ErrorOf(errhp);
    if (!s || !error) return OCI_INVALID_HANDLE;
    // Asking for no rows succeeds without moving. Any other count advances by one row, since each
    // define is filled with a single value.
    if (nrows == 0) return OCI_SUCCESS;
    return FetchRow(s, error);
}

// --- Objects -------------------------------------------------------------------

PGOCI_EXPORT sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len, ub1 objptr_typ, ub1,
                                  ub1 objtyp, OCIDescribe* dschp)
{
    Err* error = ErrorOf(errhp);
    Describe* d = As<Describe>(dschp, OCI_HTYPE_DESCRIBE);
    if (!As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) || !error || !d) return OCI_INVALID_HANDLE;
    if (objptr_typ != OCI_OTYPE_NAME || objtyp != OCI_PTYPE_TYPE || !objptr)
        return Fail(error, 4043, "object does not exist");
    // The name is taken in any case and with or without its schema: mdsys.sdo_geometry and
    // SDO_GEOMETRY lead to the same type. The error message repeats the name as the caller wrote
    // it.
    std::string name = UpperAscii(std::string(static_cast<const char*>(objptr), objnm_len));
    if (name.rfind("MDSYS.", 0) == 0) name = name.substr(6);
    if (name == "SDO_GEOMETRY") d->param.ref = &g_geometryRef;
    else if (name == "SDO_DIM_ARRAY") d->param.ref = &g_dimArrayRef;
    else return Fail(error, 4043, "object " + std::string(static_cast<const char*>(objptr), objnm_len) + " does not exist");
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIObjectPin(OCIEnv* env, OCIError* err, OCIRef* object_ref, OCIComplexObject*, OCIPinOpt, OCIDuration,
                                OCILockOpt, void** object)
{
    if (!As<Env>(env, OCI_HTYPE_ENV) || !object) return OCI_INVALID_HANDLE;
    TypeRef* ref = reinterpret_cast<TypeRef*>(object_ref);
    // The reference is compared by address before it is followed, so only the two known ones are
    // ever read.
    if (ref != &g_geometryRef && ref != &g_dimArrayRef) return Fail(ErrorOf(err), 21700, "object does not exist or is marked for delete");
    *object = ref->type;
    return OCI_SUCCESS;
}

namespace {
// Turns a plain bind or define into an object one. The data type is overwritten, so PlaceValue and
// BoundText take their object branch whatever type was given earlier. Only the addresses are kept:
// the instance is looked up there at each execute or stored there at each fetch.
sword AttachObject(Column* c, OCIError* errhp, const OCIType* type, void** pgvpp, void** indpp)
{
    const TypeDesc* t = reinterpret_cast<const TypeDesc*>(type);
    // As gives null for a bind passed as a define or the reverse, so a mixed-up handle ends here.
    if (!c || (t != &g_geometryType && t != &g_dimArrayType)) return OCI_INVALID_HANDLE;
    if (!pgvpp) return Fail(ErrorOf(errhp), 21560, "argument is null, invalid, or out of range");
    c->dataType = SQLT_NTY;
    c->objectType = t;
    c->object = pgvpp;
    c->objectIndicator = indpp;
    return OCI_SUCCESS;
}
}  // namespace

PGOCI_EXPORT sword OCIDefineObject(OCIDefine* defnp, OCIError* errhp, const OCIType* type, void** pgvpp, ub4*,
                                   void** indpp, ub4*)
{
    return AttachObject(As<Column>(defnp, OCI_HTYPE_DEFINE), errhp, type, pgvpp, indpp);
}

PGOCI_EXPORT sword OCIBindObject(OCIBind* bindp, OCIError* errhp, const OCIType* type, void** pgvpp, ub4*, void** indpp,
                                 ub4*)
{
    return AttachObject(As<Column>(bindp, OCI_HTYPE_BIND), errhp, type, pgvpp, indpp);
}

PGOCI_EXPORT sword OCIObjectFree(OCIEnv* env, OCIError* err, void* instance, ub2)
{
    if (!As<Env>(env, OCI_HTYPE_ENV)) return OCI_INVALID_HANDLE;
    if (instance == &g_geometryType || instance == &g_dimArrayType) return OCI_SUCCESS;  // types stay pinned
    // The registry is asked first, so a pointer that is not a live instance is reported and not
    // deleted. The lists and names inside an instance are not registered; they go with their
    // owner.
    if (!instance || !Forget(instance))
        return Fail(ErrorOf(err), 21710, "argument is expecting a valid memory address of an object");
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCIObjectNew(OCIEnv* env, OCIError* err, const OCISvcCtx*, OCITypeCode, OCIType* tdo, void*,
                                OCIDuration, boolean, void** instance)
{
    if (!As<Env>(env, OCI_HTYPE_ENV) || !instance) return OCI_INVALID_HANDLE;
    const TypeDesc* t = reinterpret_cast<const TypeDesc*>(tdo);
    if (t == &g_geometryType) {
        GeometryInstance* g = NewGeometry();
        // The new geometry is present but its attributes are still NULL. The caller sets the
        // values together with their indicators, which OCIObjectGetInd gives access to.
        g->indicator.atomic = OCI_IND_NOTNULL;
        *instance = g;
    } else if (t == &g_dimArrayType) {
        *instance = NewDimArray(nullptr);
    } else
        return Fail(ErrorOf(err), 21560, "argument is null, invalid, or out of range");
    return OCI_SUCCESS;
}

// Gives the address of the indicator inside the instance, so changes through it take effect on the
// next bind. It is valid until the instance is freed. For a dimension array it is the single
// atomic indicator and not a structure with one entry for each element.
PGOCI_EXPORT sword OCIObjectGetInd(OCIEnv* env, OCIError* err, void* instance, void** null_struct)
{
    if (!As<Env>(env, OCI_HTYPE_ENV) || !null_struct) return OCI_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(g_objectsMutex);
    auto it = g_objects.find(instance);
    if (it == g_objects.end()) return Fail(ErrorOf(err), 21710, "argument is expecting a valid memory address of an object");
    if (it->second == TypeKind::Geometry) *null_struct = &static_cast<GeometryInstance*>(instance)->indicator;
    else *null_struct = &static_cast<DimArray*>(instance)->atomic;
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCICollSize(OCIEnv* env, OCIError* err, const OCIColl* coll, sb4* size)
{
    if (!As<Env>(env, OCI_HTYPE_ENV) || !coll || !size) return OCI_INVALID_HANDLE;
    // The mark is the first member of both collection kinds, so it can be read before the kind is
    // known. coll must point at least at a readable mark.
    const uint32_t mark = *reinterpret_cast<const uint32_t*>(coll);
    if (mark == kNumbersMark) *size = static_cast<sb4>(reinterpret_cast<const Numbers*>(coll)->items.size());
    else if (mark == kDimsMark) {
        const DimArray* a = reinterpret_cast<const DimArray*>(coll);
        if (a->unreadable) return Fail(ErrorOf(err), 22160, "element at index does not exist");
        *size = static_cast<sb4>(a->items.size());
    } else
        return Fail(ErrorOf(err), 22160, "element at index does not exist");
    return OCI_SUCCESS;
}

// Indexes count from 0. One outside the list is not an error: the call succeeds with exists 0 and
// a null element, so a list of three answers that for index 3.
PGOCI_EXPORT sword OCICollGetElem(OCIEnv* env, OCIError* err, const OCIColl* coll, sb4 index, boolean* exists,
                                  void** elem, void** elemind)
{
    if (!As<Env>(env, OCI_HTYPE_ENV) || !coll || !exists || !elem) return OCI_INVALID_HANDLE;
    *exists = 0;
    *elem = nullptr;
    if (elemind) *elemind = nullptr;
    const uint32_t mark = *reinterpret_cast<const uint32_t*>(coll);
    if (mark == kNumbersMark) {
        Numbers* n = reinterpret_cast<Numbers*>(const_cast<OCIColl*>(coll));
        if (index < 0 || static_cast<size_t>(index) >= n->items.size()) return OCI_SUCCESS;
        *exists = 1;
        *elem = &n->items[static_cast<size_t>(index)];
        if (elemind) *elemind = &n->indicators[static_cast<size_t>(index)];
        return OCI_SUCCESS;
    }
    if (mark == kDimsMark) {
        DimArray* a = reinterpret_cast<DimArray*>(const_cast<OCIColl*>(coll));
        if (index < 0 || static_cast<size_t>(index) >= a->items.size()) return OCI_SUCCESS;
        *exists = 1;
        *elem = &a->items[static_cast<size_t>(index)];
        if (elemind) *elemind = &a->indicators[static_cast<size_t>(index)];
        return OCI_SUCCESS;
    }
    return Fail(ErrorOf(err), 22160, "element at index does not exist");
}

PGOCI_EXPORT sword OCICollAppend(OCIEnv* env, OCIError* err, const void* elem, const void* elemind, OCIColl* coll)
{
    if (!As<Env>(env, OCI_HTYPE_ENV) || !coll || !elem) return OCI_INVALID_HANDLE;
    const uint32_t mark = *reinterpret_cast<const uint32_t*>(coll);
    // Only number lists can grow; a dimension array is refused.
    if (mark != kNumbersMark) return Fail(ErrorOf(err), 22160, "element at index does not exist");
    Numbers* n = reinterpret_cast<Numbers*>(coll);
    n->items.push_back(*static_cast<const OCINumber*>(elem));
    // The indicator is added along with the number to keep both vectors equally long, and a
    // missing one means not NULL. The geometry's own indicator for the list is not touched: while
    // that says NULL, the whole list is sent as NULL however many numbers it holds.
    n->indicators.push_back(elemind ? *static_cast<const OCIInd*>(elemind) : OCI_IND_NOTNULL);
    return OCI_SUCCESS;
}

// --- Numbers and strings ---------------------------------------------------------

PGOCI_EXPORT sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl)
{
    double value = 0;
    if (!number || !rsl || !GetNumber(*number, value))
        return Fail(ErrorOf(err), 22060, "argument [1] is an invalid or uninitialized number");
    // Rounds to the nearest integer and then checks the range for the wanted size and sign. 255.4
    // fits an unsigned byte, while 255.5 rounds to 256 and overflows. On overflow the target is
    // left unwritten.
    const double v = std::round(value);
    const bool isSigned = rsl_flag == OCI_NUMBER_SIGNED;
    auto overflow = [&] { return Fail(ErrorOf(err), 22053, "overflow error"); };
    switch (rsl_length) {
    case 1:
        if (isSigned ? (v < -128 || v > 127) : (v < 0 || v > 255)) return overflow();
        if (isSigned) *static_cast<int8_t*>(rsl) = static_cast<int8_t>(v);
        else *static_cast<uint8_t*>(rsl) = static_cast<uint8_t>(v);
        return OCI_SUCCESS;
    case 2:
        if (isSigned ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return overflow();
        if (isSigned) *static_cast<int16_t*>(rsl) = static_cast<int16_t>(v);
        else *static_cast<uint16_t*>(rsl) = static_cast<uint16_t>(v);
        return OCI_SUCCESS;
    case 4:
        if (isSigned ? (v < -2147483648.0 || v > 2147483647.0) : (v < 0 || v > 4294967295.0)) return overflow();
        if (isSigned) *static_cast<int32_t*>(rsl) = static_cast<int32_t>(v);
        else *static_cast<uint32_t*>(rsl) = static_cast<uint32_t>(v);
        return OCI_SUCCESS;
    case 8:
        // Both limits lie just under 2^63 and 2^64, so a value that passes can be converted. The
        // few numbers between a limit and the true maximum are reported as overflow.
        if (isSigned ? std::fabs(v) >= 9.2e18 : (v < 0 || v >= 1.8e19)) return overflow();
        if (isSigned) *static_cast<int64_t*>(rsl) = static_cast<int64_t>(v);
        else *static_cast<uint64_t*>(rsl) = static_cast<uint64_t>(v);
        return OCI_SUCCESS;
    default: return Fail(ErrorOf(err), 22050, "invalid length");
    }
}

PGOCI_EXPORT sword OCINumberFromInt(OCIError* err, const void* inum, uword inum_length, uword inum_s_flag,
                                    OCINumber* number)
{
    // The length is the size in bytes: 1, 2, 4 or 8. The number is stored as a double, which is
    // exact for integers up to 2^53: 9007199254740993 becomes 9007199254740992.
    if (!inum || !number) return Fail(ErrorOf(err), 22050, "invalid length");
    const bool isSigned = inum_s_flag == OCI_NUMBER_SIGNED;
    double v = 0;
    switch (inum_length) {
    case 1: v = isSigned ? *static_cast<const int8_t*>(inum) : *static_cast<const uint8_t*>(inum); break;
    case 2: v = isSigned ? *static_cast<const int16_t*>(inum) : *static_cast<const uint16_t*>(inum); break;
    case 4: v = isSigned ? *static_cast<const int32_t*>(inum) : *static_cast<const uint32_t*>(inum); break;
    case 8:
        v = isSigned ? static_cast<double>(*static_cast<const int64_t*>(inum))
                     : static_cast<double>(*static_cast<const uint64_t*>(inum));
        break;
    default: return Fail(ErrorOf(err), 22050, "invalid length");
    }
    PutNumber(*number, v);
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCINumberToReal(OCIError* err, const OCINumber* number, uword rsl_length, void* rsl)
{
    double value = 0;
    if (!number || !rsl || !GetNumber(*number, value))
        return Fail(ErrorOf(err), 22060, "argument [1] is an invalid or uninitialized number");
    // The length picks the type: the size of a double or of a float. Nothing is written to rsl for
    // another length.
    if (rsl_length == sizeof(double)) *static_cast<double*>(rsl) = value;
    else if (rsl_length == sizeof(float)) *static_cast<float*>(rsl) = static_cast<float>(value);
    else return Fail(ErrorOf(err), 22050, "invalid length");
    return OCI_SUCCESS;
}

PGOCI_EXPORT sword OCINumberFromReal(OCIError* err, const void* rnum, uword rnum_length, OCINumber* number)
{
    if (!rnum || !number) return Fail(ErrorOf(err), 22050, "invalid length");
    double v = 0;
    if (rnum_length == sizeof(double)) v = *static_cast<const double*>(rnum);
    else if (rnum_length == sizeof(float)) v = *static_cast<const float*>(rnum);
    else return Fail(ErrorOf(err), 22050, "invalid length");
    // Infinity and NaN are stopped here because ParseNumber refuses them, so they could not be
    // read back from a list's text.
    if (!std::isfinite(v)) return Fail(ErrorOf(err), 22065, "number to text translation for the given format causes overflow");
    PutNumber(*number, v);
    return OCI_SUCCESS;
}

PGOCI_EXPORT OraText* OCIStringPtr(OCIEnv*, const OCIString* vs)
{
    const StringValue* s = reinterpret_cast<const StringValue*>(vs);
    // A null pointer, which is how a NULL dimension name is stored, gives null. The returned text
    // is the string's own memory and lasts as long as the dimension array that owns it.
    if (!s || s->mark != kStringMark) return nullptr;
    return reinterpret_cast<OraText*>(const_cast<char*>(s->text.c_str()));
}
