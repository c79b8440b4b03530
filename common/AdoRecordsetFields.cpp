// CAdoRecordset: field descriptions, navigation and positions, values.
#include "AdoInternal.h"
#include "AdoRecordset.h"

#include "DbfFile.h"

using namespace vortana::db;

namespace {

const char* const kSource = kAdoLayerSource;

AdoError noItem()
{
    return AdoError(AdoE_ItemNotFound, kSource,
                    "Item cannot be found in the collection corresponding to the requested name or ordinal.");
}



}  // namespace

// An unknown name ends in an exception and not in a negative index, so callers can use the result
// as a subscript at once. A null name is looked up as an empty text.
long CAdoRecordset::indexOf(const char* name) const
{
    const long i = m_pRecordset->FieldIndex(name ? name : "");
    if (i < 0) throw noItem();
    return i;
}

// The .dbf file whose fields decide the integer columns: the file of the
// opened table when the folder has it, else the connection's data source.
CString CAdoRecordset::dbaseFileOfTable() const
{
    if (!m_strTableName.IsEmpty()) {
        CString folder, name;
        SplitPath(m_strDBaseFile, &folder, nullptr, nullptr);
        SplitPath(m_strTableName, nullptr, &name, nullptr);
        // The table's own file is looked for beside the data source: with a data source in the
        // folder data and a table PARTS, the candidate is data/PARTS.dbf. Without this step the
        // integer test would read the field descriptions of whichever file the connection names.
        const CString own = folder + "/" + name + ".dbf";
        if (FileExists(own)) return own;
    }
    return m_strDBaseFile;
}

BOOL CAdoRecordset::IsFieldNameValid(const char* name, long* index)
{
    // Without a recordset the index still gets -1, so a caller that looks at the index and not at
    // the result also sees that nothing was found.
    if (!m_pRecordset) {
        if (index) *index = -1;
        return FALSE;
    }
    const CString wanted = name ? name : "";
    if (index) {
        *index = -1;
        const auto& fields = m_pRecordset->Fields();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name.CompareNoCase(wanted) == 0) {
                *index = static_cast<long>(i);
                return TRUE;
            }
        }
        return FALSE;
    }
    return m_pRecordset->FieldIndex(wanted) >= 0 ? TRUE : FALSE;
}

// The result is 0 when there is no recordset or the ordinal lies outside 0 to FieldCount() - 1;
// the second case is also reported through fail. noItem is thrown inside the try so that a bad
// ordinal takes the same path as an error from the rowset.
long CAdoRecordset::GetFieldType(long index)
{
    if (!m_pRecordset) return 0;
    try {
        if (index < 0 || index >= m_pRecordset->FieldCount()) throw noItem();
        const FieldInfo& f = m_pRecordset->Fields()[static_cast<size_t>(index)];
        // For a dBase source the .dbf file overrides the rowset: a field it marks as integer is
        // adInteger whatever type the rowset describes. GetFields applies the same rule, so the
        // two have to change together.
        if (m_bDBase && DBF_IsIntegerField(dbaseFileOfTable(), f.name)) return adInteger;
        return f.type;
    } catch (const AdoError& e) {
        fail(RecordsetComment("GetFieldType", index), e);
        return 0;
    }
}

long CAdoRecordset::GetFieldType(const char* name)
{
    if (!m_pRecordset) return 0;
    try {
        // The name is resolved before the .dbf file is asked, so an unknown name is reported
        // without looking for that file.
        const long i = indexOf(name);
        if (m_bDBase && DBF_IsIntegerField(dbaseFileOfTable(), name)) return adInteger;
        return m_pRecordset->Fields()[static_cast<size_t>(i)].type;
    } catch (const AdoError& e) {
        fail(RecordsetComment("GetFieldType", name), e);
        return 0;
    }
}

// Null and empty count as 0, a text as its length, binary data as its bytes, and other types as
// the defined size. The index must be checked by the caller, since it is used as a subscript here.
// Value raises when there is no current record.
long CAdoRecordset::actualSize(long index)
{
    const FieldInfo& f = m_pRecordset->Fields()[static_cast<size_t>(index)];
    const COleVariant& v = m_pRecordset->Value(index);
    switch (v.vt) {
    case VT_NULL:
    case VT_EMPTY: return 0;
    case VT_BSTR: return v.strVal.GetLength();
    case VT_ARRAY | VT_UI1: return static_cast<long>(v.bytes.size());
    default: return f.definedSize;
    }
}

// Each output may be null. The two sizes are zeroed first, so they are defined even after a
// failure, while scale and precision are written on success alone.
BOOL CAdoRecordset::GetFieldSize(long index, long* definedSize, long* actual, long* numericScale, long* precision)
{
    if (definedSize) *definedSize = 0;
    if (actual) *actual = 0;
    if (!m_pRecordset) return FALSE;
    try {
        if (index < 0 || index >= m_pRecordset->FieldCount()) throw noItem();
        // An actual size needs a current record, so a recordset standing before the first or past
        // the last record is moved to the first one and stays there. A failed move is swallowed
        // because the defined size can still be given.
        if (m_pRecordset->IsEOF() || m_pRecordset->IsBOF()) {
            try {
                m_pRecordset->MoveFirst();
            } catch (const AdoError&) {
            }
        }
        const FieldInfo& f = m_pRecordset->Fields()[static_cast<size_t>(index)];
        if (definedSize) *definedSize = f.definedSize;
        if (actual) {
            *actual = f.definedSize;
            try {
                *actual = actualSize(index);
            } catch (const AdoError&) {
                // No current record: the defined size stays.
            }
        }
        // Scale and precision pass through an unsigned byte: a stored -1 would come out as 255.
        if (numericScale) *numericScale = static_cast<uint8_t>(f.scale);
        if (precision) *precision = static_cast<uint8_t>(f.precision);
        return TRUE;
    } catch (const AdoError& e) {
        fail(RecordsetComment("GetFieldSize", index), e);
        return FALSE;
    }
}

BOOL CAdoRecordset::GetFieldSize(const char* name, long* definedSize, long* actual, long* numericScale,
                                 long* precision)
{
    if (definedSize) *definedSize = 0;
    if (actual) *actual = 0;
    if (!m_pRecordset) return FALSE;
    // FieldIndex is used and not indexOf because no try block surrounds this call: the error
    // object is built and handed to fail without being thrown.
    const long i = m_pRecordset->FieldIndex(name ? name : "");
    if (i < 0) {
        fail(RecordsetComment("GetFieldSize", name), noItem());
        return FALSE;
    }
    return GetFieldSize(i, definedSize, actual, numericScale, precision);
}

void CAdoRecordset::GetFields(CArray<_ADO_FIELD>& fields)
{
    fields.RemoveAll();
    if (!m_pRecordset) return;
    // The path is worked out once for the whole list, since finding it can involve a test on the
    // disk.
    const CString dbf = m_bDBase ? dbaseFileOfTable() : CString();
    for (const FieldInfo& f : m_pRecordset->Fields()) {
        _ADO_FIELD a;
        a.strName = f.name;
        a.lType = f.type;
        a.lSize = f.definedSize;
        // Both flags are required: a field with adFldIsNullable alone is still described as fixed.
        a.lAttributes = (f.attributes & adFldIsNullable) && (f.attributes & adFldMayBeNull) ? adColNullable : adColFixed;
        if (m_bDBase && DBF_IsIntegerField(dbf, f.name)) {
            a.lType = adInteger;
            a.lSize = 4;
        }
        fields.Add(a);
    }
}

namespace {

enum class Flag { Nullable, Updatable, Key };

// Returning bool reduces a matched bit to 1 before the methods below pass it on as BOOL. readOnly
// counts for Updatable alone, and there only when the attribute bits leave the question open.
bool attributeTest(long attributes, Flag flag, bool readOnly)
{
    switch (flag) {
    case Flag::Nullable: return (attributes & adFldIsNullable) && (attributes & adFldMayBeNull);
    case Flag::Key: return attributes & adFldKeyColumn;
    case Flag::Updatable:
        // When the bits say that updatability is unknown, the lock type decides: adLockReadOnly
        // answers no, another lock type yes.
        if (!(attributes & adFldUnknownUpdatable)) return attributes & adFldUpdatable;
        return !readOnly;
    }
    return false;
}

}  // namespace

// Defines the ordinal and the name overload of one flag query. An unknown field is reported
// through fail and answered with FALSE, and #Method puts the method's own name into that report.
// Ordinals need the range check here, while indexOf does that job for names.
#define VORTANA_FIELD_FLAG(Method, flag)                                                              \
    BOOL CAdoRecordset::Method(long index)                                                            \
    {                                                                                                 \
        if (!m_pRecordset) return FALSE;                                                              \
        try {                                                                                         \
            if (index < 0 || index >= m_pRecordset->FieldCount()) throw noItem();                     \
            return attributeTest(m_pRecordset->Fields()[static_cast<size_t>(index)].attributes, flag,  \
                                 m_lLockType == adLockReadOnly);                                      \
        } catch (const AdoError& e) {                                                                 \
            fail(RecordsetComment(#Method, index), e);                                                         \
            return FALSE;                                                                             \
        }                                                                                             \
    }                                                                                                 \
    BOOL CAdoRecordset::Method(const char* name)                                                      \
    {                                                                                                 \
        if (!m_pRecordset) return FALSE;                                                              \
        try {                                                                                         \
            return attributeTest(m_pRecordset->Fields()[static_cast<size_t>(indexOf(name))].attributes, \
                                 flag, m_lLockType == adLockReadOnly);                                \
        } catch (const AdoError& e) {                                                                 \
            fail(RecordsetComment(#Method, name), e);                                                          \
            return FALSE;                                                                             \
        }                                                                                             \
    }

VORTANA_FIELD_FLAG(GetFieldIsNullable, Flag::Nullable)
VORTANA_FIELD_FLAG(GetFieldIsUpdatable, Flag::Updatable)
VORTANA_FIELD_FLAG(GetFieldIsKeyColumn, Flag::Key)

#undef VORTANA_FIELD_FLAG

// --- navigation ---------------------------------------------------------------------

BOOL CAdoRecordset::MoveLast()
{
    if (!m_pRecordset) return FALSE;
    try {
        m_pRecordset->MoveLast();
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::MoveLast()", e);
        return FALSE;
    }
}

// FALSE also means that the step ended before the first record: from the first record the rowset
// does move, to position -1, and a further call from there raises and is reported.
BOOL CAdoRecordset::MovePrevious()
{
    if (!m_pRecordset) return FALSE;
    try {
        m_pRecordset->MovePrevious();
        return !m_pRecordset->IsBOF();
    } catch (const AdoError& e) {
        fail("CAdoRecordset::MovePrevious()", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::Move(long record)
{
    if (!m_pRecordset) return FALSE;
    try {
        AdoRowset& rs = *m_pRecordset;
        // The argument counts from 0 but AbsolutePosition from 1. For record 5, a position of 5
        // means that the record before it is current, so one MoveNext is enough; a position of 6
        // means that it is current already.
        const long p = rs.AbsolutePosition();
        if (record == 0) rs.MoveFirst();
        else if (p == record) rs.MoveNext();
        else if (p == record + 1) return TRUE;
        else rs.MoveFromFirst(record);
        // A number beyond the last record still gives TRUE, with the rowset standing at its end,
        // so callers have to test for the end themselves.
        return !rs.IsBOF();
    } catch (const AdoError& e) {
        fail(RecordsetComment("Move", record), e);
        return FALSE;
    }
}

// After a failure the result is a default variant, which cannot be used to return: the rowset
// takes bookmarks of type VT_R8 or VT_I4 and raises for others.
COleVariant CAdoRecordset::GetBookmark()
{
    if (!m_pRecordset) return COleVariant();
    try {
        return m_pRecordset->Bookmark();
    } catch (const AdoError& e) {
        fail("CAdoRecordset::GetBookmark()", e);
        return COleVariant();
    }
}

void CAdoRecordset::SetBookmark(const COleVariant& bookmark)
{
    if (!m_pRecordset) return;
    try {
        m_pRecordset->SetBookmark(bookmark);
    } catch (const AdoError& e) {
        fail("CAdoRecordset::SetBookmark(...)", e);
    }
}

// Counts from 1. The rowset's -2 for before the first record and -3 for past the last come through
// unchanged; 0 stands for no recordset or a reported error.
long CAdoRecordset::GetAbsolutePosition()
{
    if (!m_pRecordset) return 0;
    try {
        return m_pRecordset->AbsolutePosition();
    } catch (const AdoError& e) {
        fail("CAdoRecordset::GetAbsolutePosition()", e);
        return 0;
    }
}

// Position 1 is the first record. The rowset refuses 0 and numbers beyond the last record, and
// since nothing is returned, that failure shows in the report alone.
void CAdoRecordset::SetAbsolutePosition(unsigned long position)
{
    if (!m_pRecordset) return;
    try {
        m_pRecordset->SetAbsolutePosition(static_cast<long>(position));
    } catch (const AdoError& e) {
        CString c;
        c.Format("CAdoRecordset::SetAbsolutePosition(%lu)", position);
        fail(c, e);
    }
}

// --- values ---------------------------------------------------------------------------

COleVariant CAdoRecordset::GetFieldValue(const char* name)
{
    // The overload with two arguments tells the caller whether the read worked. Here a failure
    // becomes a default variant, so use that overload where the difference matters.
    COleVariant v;
    if (!GetFieldValue(name, v)) return COleVariant();
    return v;
}

CString CAdoRecordset::GetFieldValueAsString(long index) { return VariantToString(GetFieldValue(index)); }

CString CAdoRecordset::GetFieldValueAsString(const char* name) { return VariantToString(GetFieldValue(name)); }
