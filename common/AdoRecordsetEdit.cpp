// CAdoRecordset: setting values, adding, updating and deleting records, long
// binary fields, and saving as an ADO XML rowset.
#include <cstring>
#include <filesystem>

#include "AdoInternal.h"
#include "AdoRecordset.h"
#include "AdoXml.h"
#include "PathResolve.h"

using namespace vortana::db;

namespace {

const char* const kSource = kAdoLayerSource;



}  // namespace

BOOL CAdoRecordset::SetFieldValue(long index, const COleVariant& value)
{
    if (writeRefused()) return FALSE;
    // A null value is answered with TRUE but not written, so the field keeps what it had.
    if (value.vt == VT_NULL) return TRUE;
    try {
        m_pRecordset->SetValue(index, value);
        return TRUE;
    } catch (const AdoError& e) {
        fail(RecordsetComment("SetFieldValue", index), e);
        return FALSE;
    }
}

BOOL CAdoRecordset::SetFieldValue(const char* name, const COleVariant& value)
{
    if (writeRefused()) return FALSE;
    if (value.vt == VT_NULL) return TRUE;
    try {
        m_pRecordset->SetValue(indexOf(name), value);
        return TRUE;
    } catch (const AdoError& e) {
        fail(RecordsetComment("SetFieldValue", name), e);
        return FALSE;
    }
}

// The typed overloads only wrap their value in a variant; the write check, the error handling and
// the report are in the two variant overloads. A null text pointer is set as an empty string.
BOOL CAdoRecordset::SetFieldValue(long index, const char* text) { return SetFieldValue(index, COleVariant(text ? text : "")); }
BOOL CAdoRecordset::SetFieldValue(const char* name, const char* text) { return SetFieldValue(name, COleVariant(text ? text : "")); }
BOOL CAdoRecordset::SetFieldValue(long index, long value) { return SetFieldValue(index, COleVariant(static_cast<int32_t>(value))); }
BOOL CAdoRecordset::SetFieldValue(const char* name, long value) { return SetFieldValue(name, COleVariant(static_cast<int32_t>(value))); }
BOOL CAdoRecordset::SetFieldValue(long index, double value) { return SetFieldValue(index, COleVariant(value)); }
BOOL CAdoRecordset::SetFieldValue(const char* name, double value) { return SetFieldValue(name, COleVariant(value)); }
BOOL CAdoRecordset::SetFieldValue(long index, const COleDateTime& date) { return SetFieldValue(index, COleVariant::Date(date.Value())); }
BOOL CAdoRecordset::SetFieldValue(const char* name, const COleDateTime& date) { return SetFieldValue(name, COleVariant::Date(date.Value())); }

BOOL CAdoRecordset::AddNew()
{
    if (writeRefused()) return FALSE;
    try {
        m_pRecordset->AddNew();
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::AddNew()", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::Update(int report)
{
    if (writeRefused()) return FALSE;
    try {
        m_pRecordset->Update();
        return TRUE;
    } catch (const AdoError& e) {
        // The record's pending changes are dropped before anything else.
        m_pRecordset->CancelUpdate();
        // A report of 0 silences only the report: the changes are still cancelled and the caller
        // still gets FALSE.
        if (report) fail("CAdoRecordset::Update(...)", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::CancelUpdate(int report)
{
    if (writeRefused()) return FALSE;
    try {
        m_pRecordset->CancelUpdate();
        return TRUE;
    } catch (const AdoError& e) {
        if (report) fail("CAdoRecordset::CancelUpdate(...)", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::Delete()
{
    if (writeRefused()) return FALSE;
    try {
        m_pRecordset->Delete();
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::Delete()", e);
        return FALSE;
    }
}

// Fields are matched by name, so their order may differ between the recordsets. A read error ends
// the copying, and fields already set stay set; the result of a write to the target is not looked
// at, and the next field follows. Null values leave the target's field as it was.
void CAdoRecordset::CopyFieldValues(CAdoRecordset& target)
{
    if (!m_pRecordset) return;
    const long n = m_pRecordset->FieldCount();
    for (long i = 0; i < n; ++i) {
        COleVariant value;
        CString name;
        try {
            value = m_pRecordset->Value(i);
            name = m_pRecordset->Fields()[static_cast<size_t>(i)].name;
        } catch (const AdoError& e) {
            fail("CAdoRecordset::CopyFieldValues(...)", e);
            return;
        }
        target.SetFieldValue(name.c_str(), value);
    }
}

// --- long binary fields -------------------------------------------------------------

long CAdoRecordset::GetBinaryFieldSize(long index)
{
    if (!m_pRecordset) return 0;
    try {
        // The value is thrown away: the call is there to let Value raise its error for a bad index
        // before actualSize is asked.
        if (index < 0 || index >= m_pRecordset->FieldCount()) m_pRecordset->Value(index);
        return actualSize(index);
    } catch (const AdoError& e) {
        fail(RecordsetComment("GetBinaryFieldSize", index), e);
        return 0;
    }
}

long CAdoRecordset::GetBinaryFieldSize(const char* name)
{
    if (!m_pRecordset) return 0;
    try {
        return actualSize(indexOf(name));
    } catch (const AdoError& e) {
        fail(RecordsetComment("GetBinaryFieldSize", name), e);
        return 0;
    }
}

BOOL CAdoRecordset::GetBinaryFieldValue(long index, void* buffer, long count)
{
    if (!m_pRecordset) return FALSE;
    try {
        const COleVariant& v = m_pRecordset->Value(index);
        // A count below 1 asks for the whole field, so the buffer must then have room for
        // GetBinaryFieldSize bytes.
        if (count < 1) count = actualSize(index);
        // At most the stored bytes are copied: a count of 100 on a 40-byte field copies 40 and
        // leaves the rest of the buffer untouched. A field without a byte block, or a null buffer,
        // copies nothing and still gives TRUE.
        if (v.vt == (VT_ARRAY | VT_UI1) && buffer) {
            const size_t n = std::min(static_cast<size_t>(count), v.bytes.size());
            if (n) std::memcpy(buffer, v.bytes.data(), n);
        }
        return TRUE;
    } catch (const AdoError& e) {
        fail(RecordsetComment("GetBinaryFieldValue", index), e);
        return FALSE;
    }
}

BOOL CAdoRecordset::GetBinaryFieldValue(const char* name, void* buffer, long count)
{
    if (!m_pRecordset) return FALSE;
    long index;
    try {
        index = indexOf(name);
    } catch (const AdoError& e) {
        fail(RecordsetComment("GetBinaryFieldValue", name), e);
        return FALSE;
    }
    return GetBinaryFieldValue(index, buffer, count);
}

// Hands out a pointer into m_varBinaryChunk, a copy of the field, so writing through it does not
// change the record; SetBinaryFieldValue does that. One pointer is out at a time: a second call
// before BinaryFieldReleasePointer fails with nullptr. The next call after the release replaces
// the chunk, which ends the old pointer.
void* CAdoRecordset::BinaryFieldGetPointer(long index)
{
    if (!m_pRecordset) return nullptr;
    try {
        // A chunk whose pointer is still handed out can be neither replaced
        // nor cleared.
        if (m_bChunkLocked) throw AdoError(AdoE_Fail, kSource, "The binary chunk is locked.");
        const COleVariant& v = m_pRecordset->Value(index);
        m_varBinaryChunk = COleVariant::Bytes(v.vt == (VT_ARRAY | VT_UI1) ? v.bytes : std::vector<uint8_t>());
        m_varBinaryChunk.bytes.reserve(1);  // a pointer even for an empty field
        m_bChunkLocked = true;
        return m_varBinaryChunk.bytes.data();
    } catch (const AdoError& e) {
        fail(RecordsetComment("BinaryFieldGetPointer", index), e);
        return nullptr;
    }
}

BOOL CAdoRecordset::BinaryFieldReleasePointer()
{
    if (!m_pRecordset || !m_bChunkLocked) return FALSE;
    // Only the lock is lifted; the bytes stay in m_varBinaryChunk until another chunk replaces
    // them or the destructor clears them. After Close there is nothing to release, as Close lifts
    // the lock itself.
    m_bChunkLocked = false;
    return TRUE;
}

BOOL CAdoRecordset::SetBinaryFieldValue(long index, const void* data, long count)
{
    if (writeRefused()) return FALSE;
    try {
        const auto* p = static_cast<const uint8_t*>(data);
        // A null pointer or a count of 0 or less makes both ends of the range equal, so an empty
        // block is written and data is not read.
        m_pRecordset->SetValue(index, COleVariant::Bytes(std::vector<uint8_t>(p, p + (p && count > 0 ? count : 0))));
        return TRUE;
    } catch (const AdoError& e) {
        fail(RecordsetComment("SetBinaryFieldValue", index), e);
        return FALSE;
    }
}

BOOL CAdoRecordset::SetBinaryFieldValue(const char* name, const void* data, long count)
{
    if (writeRefused()) return FALSE;
    long index;
    try {
        index = indexOf(name);
    } catch (const AdoError& e) {
        fail(RecordsetComment("SetBinaryFieldValue", name), e);
        return FALSE;
    }
    return SetBinaryFieldValue(index, data, count);
}

// --- persistence -----------------------------------------------------------------------

BOOL CAdoRecordset::SaveToFile(const char* path)
{
    const std::filesystem::path file = vortana::ResolvePath(path ? path : "");
    std::error_code ec;
    // The old file goes first, even without a recordset, because the answer at the end is only
    // whether the file exists: one left from an earlier save would pass for success.
    std::filesystem::remove(file, ec);
    if (!m_pRecordset) return FALSE;
    // Disconnected for the rest of its open life: later edits stay here. The
    // connection reference stays for the reopen operations.
    m_pRecordset->session.reset();
    try {
        std::vector<AdoRowset::Row> rows = m_pRecordset->AllRecords();
        size_t next = 0;
        // The writer pulls one row per call until the answer is false. rows is a local list, so
        // its rows can be moved out.
        const std::string xml = WriteRowsetXml(m_pRecordset->Fields(), [&](std::vector<COleVariant>& row) {
            if (next >= rows.size()) return false;
            row = std::move(rows[next++]);
            return true;
        });
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (f) {
            const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
            // fclose stands first in the condition so that the file is closed even after a short
            // write, and its result counts because buffered bytes may fail only then. An
            // incomplete file is removed, which turns the answer into FALSE.
            if (std::fclose(f) != 0 || !ok) std::filesystem::remove(file, ec);
        }
    } catch (const AdoError&) {
        // A failed save is not reported: the missing file tells.
    }
    return FileExists(file.c_str()) ? TRUE : FALSE;
}
