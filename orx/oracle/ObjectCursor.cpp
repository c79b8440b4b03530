/*
 * Extends the cursor to columns and parameters of Oracle object types, with shortcuts for the two
 * spatial types named below. Each define or bind first pins the type descriptor through the
 * describe handle that Open allocates, then makes an ordinary OCI define or bind, and finally
 * attaches the descriptor and the caller's object pointers to it. ReadDimArray turns a fetched
 * collection into plain elements and reports failure by its result instead of throwing.
 */
#include "ObjectCursor.h"

#include <cstring>

namespace {
const char* const kGeometryType = "mdsys.sdo_geometry";
const char* const kDimArrayType = "mdsys.sdo_dim_array";
}  // namespace

void ObjectCursor::Open()
{
    // If the describe handle cannot be allocated, the exception leaves the statement handle in
    // place, and Close frees it.
    Cursor::Open();
    Check(Api().OCIHandleAlloc(m_connection->Environment(), reinterpret_cast<void**>(&m_describe),
                               OCI_HTYPE_DESCRIBE, 0, nullptr));
}

void ObjectCursor::Close()
{
    // The statement goes first, since its defines and binds refer to the pinned type.
    Cursor::Close();
    if (m_pinnedType) {
        // Freeing may fail on a lost connection; Close runs on every path,
        // including unwinding, so nothing leaves it.
        try {
            FreeObject(m_pinnedType);
        } catch (CException* e) {
            e->Delete();
        }
        m_pinnedType = nullptr;
    }
    if (m_describe && m_connection && m_connection->Api())
        m_connection->Api()->OCIHandleFree(m_describe, OCI_HTYPE_DESCRIBE);
    m_describe = nullptr;
}

// Looks the type up by name in three steps: describe it, take the parameter from the describe
// handle and the type reference from that parameter, then pin the reference to get the descriptor.
// Each step feeds the next, and Check throws at the first that fails.
OCIType* ObjectCursor::PinType(const char* typeName)
{
    const OciApi& oci = Api();
    OCIError* error = m_connection->ErrorHandle();
    const char* name = typeName ? typeName : "";
    Check(oci.OCIDescribeAny(m_connection->ServiceContext(), error, const_cast<char*>(name),
                             static_cast<ub4>(std::strlen(name)), OCI_OTYPE_NAME, 1, OCI_PTYPE_TYPE, m_describe));
    OCIParam* parameter = nullptr;
    Check(oci.OCIAttrGet(m_describe, OCI_HTYPE_DESCRIBE, &parameter, nullptr, OCI_ATTR_PARAM, error));
    OCIRef* reference = nullptr;
    Check(oci.OCIAttrGet(parameter, OCI_DTYPE_PARAM, &reference, nullptr, OCI_ATTR_REF_TDO, error));
    OCIType* type = nullptr;
    // The pin lasts for the session unless the object is freed earlier, which Close does through
    // m_pinnedType.
    Check(oci.OCIObjectPin(m_connection->Environment(), error, reference, nullptr, OCI_PIN_ANY, OCI_DURATION_SESSION,
                           OCI_LOCK_NONE, reinterpret_cast<void**>(&type)));
    return type;
}

void ObjectCursor::DefineObjectByPos(int position, const char* typeName, void** object, void** indicator)
{
    OCIType* type = PinType(typeName);
    // Stored before the calls below, which may throw, so that Close can still free the descriptor.
    m_pinnedType = type;
    OCIDefine* define = nullptr;
    // For SQLT_NTY the buffer, size and indicator stay empty here; OCIDefineObject supplies the
    // object and indicator pointers instead.
    Check(Api().OCIDefineByPos(m_statement, &define, m_connection->ErrorHandle(), static_cast<ub4>(position), nullptr,
                               0, SQLT_NTY, nullptr, nullptr, nullptr, OCI_DEFAULT));
    // OCI keeps the addresses object and indicator and writes through them at fetch time, so the
    // caller's two pointer variables must outlive the fetches.
    Check(Api().OCIDefineObject(define, m_connection->ErrorHandle(), type, object, nullptr, indicator, nullptr));
}

void ObjectCursor::BindObjectByPos(int position, const char* typeName, void** object, void** indicator)
{
    OCIType* type = PinType(typeName);
    m_pinnedType = type;
    OCIBind* bind = nullptr;
    Check(Api().OCIBindByPos(m_statement, &bind, m_connection->ErrorHandle(), static_cast<ub4>(position), nullptr, 0,
                             SQLT_NTY, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
    // Here the object is input: OCI follows these addresses at Execute, so the pointers and what
    // they point to must be valid then.
    Check(Api().OCIBindObject(bind, m_connection->ErrorHandle(), type, object, nullptr, indicator, nullptr));
}

void ObjectCursor::BindObjectByName(const char* placeholder, const char* typeName, void** object, void** indicator)
{
    OCIType* type = PinType(typeName);
    m_pinnedType = type;
    OCIBind* bind = nullptr;
    const char* name = placeholder ? placeholder : "";
    // Differs from the bind by position only in finding the parameter by its placeholder text,
    // whose length is passed explicitly.
    Check(Api().OCIBindByName(m_statement, &bind, m_connection->ErrorHandle(), reinterpret_cast<const OraText*>(name),
                              static_cast<sb4>(std::strlen(name)), nullptr, 0, SQLT_NTY, nullptr, nullptr, nullptr, 0,
                              nullptr, OCI_DEFAULT));
    Check(Api().OCIBindObject(bind, m_connection->ErrorHandle(), type, object, nullptr, indicator, nullptr));
}

void ObjectCursor::DefineGeometryByPos(int position, void** object, void** indicator)
{
    DefineObjectByPos(position, kGeometryType, object, indicator);
}
void ObjectCursor::BindGeometryByPos(int position, void** object, void** indicator)
{
    BindObjectByPos(position, kGeometryType, object, indicator);
}
void ObjectCursor::BindGeometryByName(const char* placeholder, void** object, void** indicator)
{
    BindObjectByName(placeholder, kGeometryType, object, indicator);
}
void ObjectCursor::DefineDimArrayByPos(int position, void** object, void** indicator)
{
    DefineObjectByPos(position, kDimArrayType, object, indicator);
}
void ObjectCursor::BindDimArrayByPos(int position, void** object, void** indicator)
{
    BindObjectByPos(position, kDimArrayType, object, indicator);
}
void ObjectCursor::BindDimArrayByName(const char* placeholder, void** object, void** indicator)
{
    BindObjectByName(placeholder, kDimArrayType, object, indicator);
}

// The force flag frees the object even while it is pinned or changed. A failure throws, which is
// why Close wraps this call.
void ObjectCursor::FreeObject(void* object)
{
    Check(Api().OCIObjectFree(m_connection->Environment(), m_connection->ErrorHandle(), object,
                              OCI_OBJECTFREE_FORCE));
}

BOOL ObjectCursor::ReadDimArray(void* collection, short* indicator, CArray<CSDODimElement>& elements)
{
    elements.RemoveAll();
    // A null collection, or one marked null by its indicator, is a valid empty result: TRUE with
    // no elements.
    if (!collection || (indicator && *indicator == OCI_IND_NULL)) return TRUE;
    if (!m_connection || !m_connection->Api()) return FALSE;
    const OciApi& oci = *m_connection->Api();
    OCIEnv* env = m_connection->Environment();
    OCIError* error = m_connection->ErrorHandle();
    const OCIColl* coll = static_cast<const OCIColl*>(collection);
    sb4 n = 0;
    if (oci.OCICollSize(env, error, coll, &n) != OCI_SUCCESS || n < 0) return FALSE;
    // The array gets its full size before it is filled. If the second of three elements cannot be
    // read, the result is FALSE but the array still holds three, so use the elements only after
    // TRUE.
    elements.SetSize(n);
    for (sb4 i = 0; i < n; ++i) {
        boolean exists = 0;
        void* item = nullptr;
        // Collection indexes start at 0, unlike bind and define positions. A null item counts as a
        // failure.
        if (oci.OCICollGetElem(env, error, coll, i, &exists, &item, nullptr) != OCI_SUCCESS || !item) return FALSE;
        const OciSdoDimElement* source = static_cast<const OciSdoDimElement*>(item);
        CSDODimElement& target = elements[i];
        target.m_name = "";
        // These defaults remain for any number that fails to convert, so one bad bound does not
        // make the whole read fail.
        target.m_lowerBound = -180;
        target.m_upperBound = 180;
        target.m_tolerance = 5e-7;
        if (source->sdo_dimname) {
            const OraText* name = oci.OCIStringPtr(env, source->sdo_dimname);
            if (name) target.m_name = reinterpret_cast<const char*>(name);
        }
        double value = 0;
        // Each target changes only on success, so a failed conversion cannot carry over the number
        // left in value by the one before.
        if (oci.OCINumberToReal(error, &source->sdo_lb, sizeof value, &value) == OCI_SUCCESS)
            target.m_lowerBound = value;
        if (oci.OCINumberToReal(error, &source->sdo_ub, sizeof value, &value) == OCI_SUCCESS)
            target.m_upperBound = value;
        if (oci.OCINumberToReal(error, &source->sdo_tolerance, sizeof value, &value) == OCI_SUCCESS)
            target.m_tolerance = value;
    }
    return TRUE;
}
