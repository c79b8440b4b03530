// CAdoRecordset: finding, seeking, sorting, filtering, reading again, and the
// primary-key question. Criteria, sort and filter texts are read and
// evaluated by the layer on the records it holds (AdoCriteria.h); none of
// them reaches a database as SQL.
#include "AdoRecordset.h"

using namespace vortana::db;

BOOL CAdoRecordset::Find(const char* criteria, long skip, long direction)
{
    if (!m_pRecordset) return FALSE;
    try {
        m_pRecordset->Find(criteria ? criteria : "", skip, direction);
    } catch (const AdoError&) {
        // A criteria text that cannot be read, or a field it does not know.
        return FALSE;
    }
    try {
        return !m_pRecordset->IsEOF();
    } catch (const AdoError& e) {
        CString c;
        c.Format("CAdoRecordset::Find(%s,...)", criteria ? criteria : "");
        fail(c, e);
        return FALSE;
    }
}

BOOL CAdoRecordset::Find(COleVariant& value, const char* comparison)
{
    if (!m_pRecordset) return FALSE;
    // The key is written in the criteria's own grammar: texts quoted with
    // their quotes doubled, reals with every digit, decimals exactly.
    CString literal;
    if (!CriteriaLiteral(value, &literal)) return FALSE;
    const CString criteria = m_strOptimizedField + " " + (comparison ? comparison : "") + " " + literal;
    if (!MoveFirst()) return FALSE;
    return Find(criteria, 0, 1);
}

BOOL CAdoRecordset::Seek(const VARIANT& key)
{
    if (!m_pRecordset) return FALSE;
    try {
        if (m_pRecordset->index.IsEmpty()) return FALSE;
        m_pRecordset->MoveFirst();
        if (!m_pRecordset->IsEOF()) m_pRecordset->Seek(key);
    } catch (const AdoError&) {
        // Not reported: the result says it.
    }
    try {
        return !m_pRecordset->IsEOF();
    } catch (const AdoError& e) {
        fail("CAdoRecordset::Seek", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::PutIndex(const char* index)
{
    if (!m_pRecordset || !index) return FALSE;
    if (!m_pRecordset->supportsIndex) return FALSE;
    m_pRecordset->index = index;
    return TRUE;
}

CString CAdoRecordset::GetIndex()
{
    if (!m_pRecordset) return CString();
    return m_pRecordset->index;
}

BOOL CAdoRecordset::Sort(const char* sort)
{
    if (!m_pRecordset) return FALSE;
    try {
        m_pRecordset->SetSort(sort ? sort : "");
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::Sort", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::Filter(const char* filter)
{
    if (!m_pRecordset) return FALSE;
    try {
        if (filter) m_pRecordset->SetFilter(filter);
        else m_pRecordset->ClearFilter();
        return TRUE;
    } catch (const AdoError& e) {
        CString c;
        c.Format("CAdoRecordset::Filter(%s,...)", filter ? filter : "");
        fail(c, e);
        return FALSE;
    }
}

BOOL CAdoRecordset::Requery()
{
    if (!m_pRecordset) return FALSE;
    try {
        m_pRecordset->Requery();
        if (!m_strOptimizedField.IsEmpty()) m_pRecordset->optimizedField = m_strOptimizedField;
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::Requery()", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::Resync(int currentOnly)
{
    if (!m_pRecordset) return FALSE;
    try {
        if (m_pRecordset->IsEOF()) return FALSE;
        if (m_pRecordset->IsBOF()) return FALSE;
        m_pRecordset->Resync(currentOnly != 0);
        return TRUE;
    } catch (const AdoError& e) {
        fail("CAdoRecordset::Resync(...)", e);
        return FALSE;
    }
}

BOOL CAdoRecordset::ResyncIsSupported()
{
    if (!MoveFirst()) return FALSE;
    if (!m_pRecordset->CanResync()) return FALSE;
    try {
        m_pRecordset->Resync(true);
        return TRUE;
    } catch (const AdoError&) {
        return FALSE;
    }
}

BOOL CAdoRecordset::PrimaryKeyIsPresent(int report)
{
    if (!m_pRecordset) return FALSE;
    if (m_bOracle) return TRUE;
    try {
        if (!m_pConnection) throw AdoError(AdoE_Pointer, "Vortana3D database layer", "The recordset has no connection.");
        for (const CatalogIndex& ix : m_pConnection->Indexes(m_strTableName))
            if (!ix.name.IsEmpty() && (ix.primaryKey || ix.unique)) return TRUE;
        return FALSE;
    } catch (const AdoError& e) {
        if (report) fail("CAdoRecordset::PrimaryKeyIsPresent(...)", e);
        return FALSE;
    }
}
