// The facade's searches and attribute reads: forwarders to the current source
// with a neutral answer when there is none, plus the few members with logic
// of their own (extents, filter, free-text search, field-name checks).
#include "FileUtils.h"
#include "OrbalDataset.h"
#include "OrbalDatasetGuard.h"
#include "ShapeReader.h"
#include "ShapeReaderFast.h"

// For database kinds the store is asked for the name behind the open source; without a store the
// description's FeatureClass stands in. The error reports below use this name.
CString COrbalDataset::TableName()
{
    if (!m_pSource)
        return CString();
    if (m_Info.SourceType >= 2 && m_Info.SourceType <= 4) {
        if (COrbalDatabaseStore* store = Orbal_GetDatabaseStore())
            return store->GetFeatureClassName(m_Info.SourceType, m_pSource);
        return m_Info.FeatureClass;
    }
    // File sources have one feature class: the set's name.
    return m_Info.GetFeatureClass();
}

// Drawing goes through the client and nothing is returned: a database error is reported, but the
// caller gets no sign of it and features already delivered stay drawn.
void COrbalDataset::Display(CDC* dc, COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                            double ymin, double xmax, double ymax, const char* styleField, int pixelTolerance)
{
    if (!m_pSource)
        return;
    GuardVoid("COrbalDataset::Display", [&] {
        m_pSource->Display(dc, client, screenWidth, screenHeight, xmin, ymin, xmax, ymax, styleField,
                           pixelTolerance);
    });
}

void COrbalDataset::RangeSearchHint(const char* fieldName)
{
    if (!m_pSource)
        return;
    GuardVoid("COrbalDataset::RangeSearchHint", [&] { m_pSource->RangeSearchHint(fieldName); });
}

namespace {
// Builds the text for a failed range search, for example "COrbalDataset::RangeSearch Table=ROADS
// WhereClause=ID>5". The clause is the source's own m_strFilter, so it shows the filter the source
// held at the time.
CString RangeSearchComment(COrbalDataset& facade, const CString& table)
{
    if (!facade.GetSource())
        return CString("COrbalDataset::RangeSearch");
    CString text;
    text.Format("COrbalDataset::RangeSearch Table=%s WhereClause=%s", table.c_str(),
                facade.GetSource()->m_strFilter.c_str());
    return text;
}
}  // namespace

// The form for pixels: it takes the screen size along with the world rectangle. The next overload
// takes a search mode instead of a screen size.
void COrbalDataset::RangeSearch(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                                double ymin, double xmax, double ymax, void* user, int pixelTolerance)
{
    if (!m_pSource)
        return;
    // Caught by hand because GuardVoid needs its comment before the call. Here the table name is
    // looked up only once the search has failed.
    try {
        m_pSource->RangeSearch(client, screenWidth, screenHeight, xmin, ymin, xmax, ymax, user, pixelTolerance);
    } catch (CAdoException& e) {
        Report(e, RangeSearchComment(*this, TableName()));
    }
}

void COrbalDataset::RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                                ORX_RangeSearchMode mode, void* user)
{
    if (!m_pSource)
        return;
    try {
        m_pSource->RangeSearch(client, xmin, ymin, xmax, ymax, mode, user);
    } catch (CAdoException& e) {
        Report(e, RangeSearchComment(*this, TableName()));
    }
}

// Takes no rectangle, unlike RangeSearch. The client can still end the loop early by answering 0.
void COrbalDataset::SearchAll(COrbalDatasetClient* client, ORX_RangeSearchMode mode, void* user)
{
    if (!m_pSource)
        return;
    GuardVoid("COrbalDataset::SearchAll", [&] { m_pSource->SearchAll(client, mode, user); });
}

// Hits go to the client and the source's result is returned. 0 stands for no source and for a
// database error too, so the caller cannot tell these apart from the return value. The same holds
// for the Identify and Select methods that follow.
int COrbalDataset::Identify(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                            double ymin, double xmax, double ymax, double x, double y, double tolerance, void* user,
                            int pixelTolerance)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::Identify", 0, [&] {
        return m_pSource->Identify(client, screenWidth, screenHeight, xmin, ymin, xmax, ymax, x, y, tolerance,
                                   user, pixelTolerance);
    });
}

// The form without a screen size or pixel tolerance; the other arguments are as above.
int COrbalDataset::Identify(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                            double x, double y, double tolerance, void* user)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::Identify", 0, [&] {
        return m_pSource->Identify(client, xmin, ymin, xmax, ymax, x, y, tolerance, user);
    });
}

// Looks the feature up by id instead of by position, but still takes the window and screen size.
int COrbalDataset::IdentifyByObjectID(COrbalDatasetClient* client, int screenWidth, int screenHeight,
                                      double xmin, double ymin, double xmax, double ymax, int objectId, void* user)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::IdentifyByObjectID", 0, [&] {
        return m_pSource->IdentifyByObjectID(client, screenWidth, screenHeight, xmin, ymin, xmax, ymax, objectId,
                                             user);
    });
}

// Needs no window: the mode takes the place of the screen arguments.
int COrbalDataset::IdentifyByObjectID(COrbalDatasetClient* client, int objectId, ORX_RangeSearchMode mode,
                                      void* user)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::IdentifyByObjectID", 0,
                 [&] { return m_pSource->IdentifyByObjectID(client, objectId, mode, user); });
}

int COrbalDataset::SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::SelectByPoint", 0,
                 [&] { return m_pSource->SelectByPoint(client, x, y, tolerance, user); });
}

// The mode is passed on as it stands; the facade does not check the order of the corners either.
int COrbalDataset::SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                                ORX_SelectionModeEnum mode, void* user)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::SelectByRect", 0,
                 [&] { return m_pSource->SelectByRect(client, xmin, ymin, xmax, ymax, mode, user); });
}

// The arrays are handed on without a look at null or length, so the caller must keep X, Y and
// partSizes consistent with partCount. SelectByArc asks the same.
int COrbalDataset::SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes,
                                   int partCount, ORX_SelectionModeEnum mode, void* user)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::SelectByPolygon", 0,
                 [&] { return m_pSource->SelectByPolygon(client, X, Y, partSizes, partCount, mode, user); });
}

int COrbalDataset::SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                               double distance, void* user)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::SelectByArc", 0,
                 [&] { return m_pSource->SelectByArc(client, X, Y, partSizes, partCount, distance, user); });
}

// The clause applies to this one search and leaves m_strFilter alone. It does not pass through the
// checks of SetFilter.
int COrbalDataset::SelectByQuery(COrbalDatasetClient* client, const char* whereClause, void* user)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::SelectByQuery", 0,
                 [&] { return m_pSource->SelectByQuery(client, whereClause, user); });
}

// Answers -1 for no source or a database error, where the searches above answer 0. The facade
// itself does not write to distance in those cases, so read it only after a result other than -1.
int COrbalDataset::FindNearest(double x, double y, double tolerance, double* distance)
{
    if (!m_pSource)
        return -1;
    return Guard("COrbalDataset::FindNearest", -1,
                 [&] { return m_pSource->FindNearest(x, y, tolerance, distance); });
}

// The four results are written by the source alone. With no source they keep their old values, so
// test the return value before using them.
int COrbalDataset::CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax,
                                    double* ymax)
{
    if (!m_pSource)
        return 0;
    try {
        return m_pSource->CalculateExtents(whereClause, xmin, ymin, xmax, ymax);
    } catch (CAdoException& e) {
        CString comment;
        // A null clause is allowed, but must not reach %s, hence the empty text in its place.
        comment.Format("COrbalDataset::CalculateExtents WhereClause=%s", whereClause ? whereClause : "");
        Report(e, comment);
        return 0;
    }
}

// As with the extents, count is set by the source alone and is left untouched when there is none.
int COrbalDataset::CalculateNumFeatures(const char* whereClause, long* count)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::CalculateNumFeatures", 0,
                 [&] { return m_pSource->CalculateNumFeatures(whereClause, count); });
}

// The facade does not empty values and objectIds. Without a source they come back as they were
// passed in, so a caller reusing arrays should clear them first.
int COrbalDataset::Find(CStringArray& fieldNames, const char* text, int substring, int unused, int collectValues,
                        const char* whereClause, CStringArray& values, CArray<int>& objectIds)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::Find", 0, [&] {
        return m_pSource->Find(fieldNames, text, substring, unused, collectValues, whereClause, values,
                               objectIds);
    });
}

long COrbalDataset::GetFieldCount()
{
    if (!m_pSource)
        return 0;
    // The neutral value fixes the return type of Guard. With a plain 0 it would be int, and the
    // long from the source would be narrowed on its way through.
    return Guard("COrbalDataset::GetFieldCount", 0L, [&] { return m_pSource->GetFieldCount(); });
}

CString COrbalDataset::GetFieldName(int index)
{
    if (!m_pSource)
        return CString();
    return Guard("COrbalDataset::GetFieldName", CString(), [&] { return m_pSource->GetFieldName(index); });
}

// Type 0 is the answer for no source or an error. FieldTypeIsNumeric does not list it, so such a
// field counts as not numeric.
ORX_DataTypeEnum COrbalDataset::GetFieldType(int index)
{
    if (!m_pSource)
        return ORX_DataTypeEnum(0);
    return Guard("COrbalDataset::GetFieldType", ORX_DataTypeEnum(0),
                 [&] { return m_pSource->GetFieldType(index); });
}

ORX_DataTypeEnum COrbalDataset::GetFieldType(const char* name)
{
    if (!m_pSource)
        return ORX_DataTypeEnum(0);
    return Guard("COrbalDataset::GetFieldType", ORX_DataTypeEnum(0),
                 [&] { return m_pSource->GetFieldType(name); });
}

// The size queries swallow a database error without a report.
int COrbalDataset::GetFieldSize(int index, long* size, long* definedSize, unsigned* precision, unsigned* scale)
{
    if (!m_pSource)
        return 0;
    // A plain catch instead of Guard, which would report the error. The four output values are not
    // set by the facade, so they mean something only when the result says so.
    try {
        return m_pSource->GetFieldSize(index, size, definedSize, precision, scale);
    } catch (CAdoException&) {
        return 0;
    }
}

int COrbalDataset::GetFieldSize(const char* name, long* size, long* definedSize, unsigned* precision,
                                unsigned* scale)
{
    if (!m_pSource)
        return 0;
    try {
        return m_pSource->GetFieldSize(name, size, definedSize, precision, scale);
    } catch (CAdoException&) {
        return 0;
    }
}

int COrbalDataset::ReadArrayObjectID(CArray<int>& ids)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::ReadArrayObjectID", 0, [&] { return m_pSource->ReadArrayObjectID(ids); });
}

// Values are filled into an array, so the caller finds them by position; the next overload keys
// them by text.
int COrbalDataset::ReadAttributes(int objectId, CArray<COleVariant>& values)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::ReadAttributes", 0, [&] { return m_pSource->ReadAttributes(objectId, values); });
}

int COrbalDataset::ReadAttributes(int objectId, CMap<CString, COleVariant>& values)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::ReadAttributes", 0, [&] { return m_pSource->ReadAttributes(objectId, values); });
}

// No id is passed: which feature is read depends on the state of the source, so the calls made
// before this one matter.
int COrbalDataset::ReadCurrentAttributes(CArray<COleVariant>& values)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::ReadCurrentAttributes", 0,
                 [&] { return m_pSource->ReadCurrentAttributes(values); });
}

int COrbalDataset::ReadCurrentAttributes(CMap<CString, COleVariant>& values)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::ReadCurrentAttributes", 0,
                 [&] { return m_pSource->ReadCurrentAttributes(values); });
}

COleVariant& COrbalDataset::GetFieldValue(int objectId, int index)
{
    // The method returns a reference, so its neutral answer has to outlive the call. This object
    // is shared by all facades and is not reset between calls: treat the result as read-only, or a
    // value written into it shows up in later neutral answers.
    static COleVariant empty;
    if (!m_pSource)
        return empty;
    try {
        return m_pSource->GetFieldValue(objectId, index);
    } catch (CAdoException& e) {
        Report(e, "COrbalDataset::GetFieldValue");
        return empty;
    }
}

COleVariant& COrbalDataset::GetFieldValue(int objectId, const char* name)
{
    // A separate object from the one in the overload by index; the same read-only rule applies.
    static COleVariant empty;
    if (!m_pSource)
        return empty;
    try {
        return m_pSource->GetFieldValue(objectId, name);
    } catch (CAdoException& e) {
        Report(e, "COrbalDataset::GetFieldValue");
        return empty;
    }
}

void COrbalDataset::GetFieldValueHint(CArray<int>& objectIds, CArray<int>& fieldIndexes)
{
    if (!m_pSource)
        return;
    GuardVoid("COrbalDataset::GetFieldValueHint", [&] { m_pSource->GetFieldValueHint(objectIds, fieldIndexes); });
}

// Call this before GetBinaryFieldValue to learn how large the buffer must be. 0 also stands for no
// source or an error.
long COrbalDataset::GetBinaryFieldSize(int objectId, int index)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetBinaryFieldSize", 0L,
                 [&] { return m_pSource->GetBinaryFieldSize(objectId, index); });
}

long COrbalDataset::GetBinaryFieldSize(int objectId, const char* name)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetBinaryFieldSize", 0L,
                 [&] { return m_pSource->GetBinaryFieldSize(objectId, name); });
}

// The buffer stays the caller's. The facade passes its size on without a check, so it must not
// exceed what was allocated.
int COrbalDataset::GetBinaryFieldValue(int objectId, int index, unsigned char* buffer, long size)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetBinaryFieldValue", 0,
                 [&] { return m_pSource->GetBinaryFieldValue(objectId, index, buffer, size); });
}

int COrbalDataset::GetBinaryFieldValue(int objectId, const char* name, unsigned char* buffer, long size)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetBinaryFieldValue", 0,
                 [&] { return m_pSource->GetBinaryFieldValue(objectId, name, buffer, size); });
}

// The neutral 0.0 makes Guard return double; an int 0 would cut off the fraction of each result.
double COrbalDataset::GetFeatureDimension(int objectId)
{
    if (!m_pSource)
        return 0.0;
    return Guard("COrbalDataset::GetFeatureDimension", 0.0,
                 [&] { return m_pSource->GetFeatureDimension(objectId); });
}

void COrbalDataset::GetFeatureDimensionHint(CArray<int>& objectIds)
{
    if (!m_pSource)
        return;
    GuardVoid("COrbalDataset::GetFeatureDimensionHint", [&] { m_pSource->GetFeatureDimensionHint(objectIds); });
}

// The extent is valid only when the source reports success. With no source the four values are not
// touched.
int COrbalDataset::GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetFeatureExtent", 0,
                 [&] { return m_pSource->GetFeatureExtent(objectId, xmin, ymin, xmax, ymax); });
}

// Neither list is emptied here when there is no source, so reused lists keep their earlier
// contents. The overload by name behaves alike.
int COrbalDataset::GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetFieldDistinctValues", 0,
                 [&] { return m_pSource->GetFieldDistinctValues(index, values, counts); });
}

int COrbalDataset::GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetFieldDistinctValues", 0,
                 [&] { return m_pSource->GetFieldDistinctValues(name, values, counts); });
}

// This and the next two maps differ in the value type only: text, double or int, each under an int
// key. A missing source leaves the map as it was.
int COrbalDataset::GetFieldStringMap(const char* name, CMap<int, CString>& map)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetFieldStringMap", 0, [&] { return m_pSource->GetFieldStringMap(name, map); });
}

int COrbalDataset::GetFieldDoubleMap(const char* name, CMap<int, double>& map)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetFieldDoubleMap", 0, [&] { return m_pSource->GetFieldDoubleMap(name, map); });
}

int COrbalDataset::GetFieldIntMap(const char* name, CMap<int, int>& map)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetFieldIntMap", 0, [&] { return m_pSource->GetFieldIntMap(name, map); });
}

// This and the following getters call the source directly, without Guard. They answer a neutral
// value only for a missing source.
long COrbalDataset::GetNumFeatures() { return m_pSource ? m_pSource->GetNumFeatures() : 0; }

EnumShapeType COrbalDataset::GetShapeType() { return m_pSource ? m_pSource->GetShapeType() : EnumShapeType(0); }

EnumFeatureType COrbalDataset::GetFeatureType()
{
    return m_pSource ? m_pSource->GetFeatureType() : EnumFeatureType(0);
}

// The bounds are the source's m_dFilter members, read anew on each call, so they follow a change
// of source. With no source the four getters give the square from 0 to 1000, which has a width and
// height other than zero for callers that divide by them.
double COrbalDataset::GetXmin() { return m_pSource ? m_pSource->m_dFilterXmin : 0.0; }
double COrbalDataset::GetYmin() { return m_pSource ? m_pSource->m_dFilterYmin : 0.0; }
double COrbalDataset::GetXmax() { return m_pSource ? m_pSource->m_dFilterXmax : 1000.0; }
double COrbalDataset::GetYmax() { return m_pSource ? m_pSource->m_dFilterYmax : 1000.0; }

// Order matters: the clause is checked first, then a kind 0 source on the fast reader is switched,
// and only then is the clause given to the current source. A refusal at any step answers 0 and
// leaves m_strFilter as it was.
BOOL COrbalDataset::SetFilter(const char* whereClause)
{
    if (!m_pSource)
        return 0;
    // A clause comes from a description file that may have travelled with a
    // project: it is taken only as one condition, never as more statements.
    if (!orbal_detail::IsSingleCondition(whereClause)) {
        // Goes to the library's own log, since no database call was made that could have failed.
        orbal_detail::LogReason(CString("SetFilter: refused a clause that is not a single condition: ") +
                                (whereClause ? whereClause : ""));
        return 0;
    }
    // The fast shapefile reader accepts a filter and applies none: a clause
    // for it moves the facade to the reader whose attributes go through the
    // database layer, or is refused when that reader cannot have the set.
    if (whereClause && *whereClause && m_Info.SourceType == 0 && dynamic_cast<CShapeReaderFast*>(m_pSource))
        return SetFilterThroughDatabaseReader(whereClause);
    try {
        // A null or empty clause comes here even for the fast reader, so clearing a filter does
        // not cause a switch. After an earlier switch m_pSource is no longer a CShapeReaderFast,
        // and further clauses come straight here too.
        BOOL r = m_pSource->SetFilter(whereClause);
        // Stored only after the source has accepted it, so m_strFilter keeps naming the filter in
        // force. Null is stored as an empty text.
        if (r)
            m_strFilter = whereClause ? whereClause : "";
        return r;
    } catch (CAdoException& e) {
        CString comment;
        comment.Format("COrbalDataset::SetFilter Table=%s WhereClause=%s", TableName().c_str(),
                       whereClause ? whereClause : "");
        Report(e, comment);
        return 0;
    }
}

// Prepares the new reader completely before touching the old one. Each failure deletes the new
// reader and returns 0 with m_pSource and m_strFilter unchanged, so the facade goes on with the
// fast reader. SetFilter is the caller and passes a clause that is neither null nor empty, which
// the concatenation and the format below rely on.
BOOL COrbalDataset::SetFilterThroughDatabaseReader(const char* whereClause)
{
    COrbalDatasetSource* fast = m_pSource;
    auto* reader = new CShapeReader;
    try {
        // Just the result 1 counts as open.
        if (reader->Open(m_Info.Path) != 1) {
            delete reader;
            orbal_detail::LogReason(CString("SetFilter: the attribute table of ") + m_Info.Path +
                                    " cannot be read, the clause is refused: " + whereClause);
            return 0;
        }
        // A new reader knows nothing of the facade's settings. Without these copies it would lack
        // the coordinate conversion and the progress notifier that the fast reader was using.
        reader->SetCoordinateConversion(fast->m_nDatasetSystem, fast->m_nViewerSystem, fast->m_pConversion);
        reader->SetAdvanceNotifier(fast->m_pNotifier);
        if (!reader->SetFilter(whereClause)) {
            delete reader;
            return 0;
        }
    } catch (CAdoException& e) {
        delete reader;
        CString comment;
        comment.Format("COrbalDataset::SetFilter Table=%s WhereClause=%s", TableName().c_str(), whereClause);
        Report(e, comment);
        return 0;
    }
    // The fast reader stays in the cache for its own description; one that
    // is not cached is this facade's to delete.
    if (m_Cache.GetActiveSource() == fast) m_Cache.SetActiveSource(nullptr);
    // The test has to come before the delete: a source still held by the cache would leave a dead
    // pointer there, to be handed out by a later Search or deleted a second time.
    if (!m_Cache.IsSourcePresent(fast)) delete fast;
    // The new reader is not added to the cache, where an entry stands for a description and this
    // one carries a filter that m_Info does not mention. The pointer changes after the old reader
    // is dealt with, so nothing here may use m_pSource in between.
    m_pSource = reader;
    m_strFilter = whereClause;
    return 1;
}

// Walks the features in order and returns the number of the first one with the text in some field,
// or 0. To find the next hit, call again with the result plus 1: after a hit on 3, start at 4.
int COrbalDataset::FindFeature(const char* text, int startFeature, int caseSensitive)
{
    if (!m_pSource)
        return 0;
    // The boundary holds here too: a database error ends the search with 0.
    return Guard("COrbalDataset::FindFeature", 0, [&] {
        // Both counts are read once; the loops below rely on them staying the same during the
        // search.
        long fields = m_pSource->GetFieldCount();
        long features = m_pSource->GetNumFeatures();
        CString needle = text ? text : "";
        // Without regard to case both sides are turned to upper case: the needle once here, each
        // value in the loop. Dropping either one would lose matches.
        if (!caseSensitive)
            needle.MakeUpper();
        // Features are numbered from 1, fields from 0. A start of 0 or less begins at 1. With 5
        // features, a start of 3 tries 3, 4 and 5, and a start of 6 skips the loop and ends with
        // 0.
        for (long i = startFeature > 1 ? startFeature : 1; i <= features; ++i) {
            for (long j = 0; j < fields; ++j) {
                // Values are compared as text, so a number can be found by its digits. Every field
                // is read singly until a hit, which makes a search without a result the slowest
                // case.
                CString value = VariantToString(m_pSource->GetFieldValue(static_cast<int>(i), static_cast<int>(j)));
                if (!caseSensitive)
                    value.MakeUpper();
                if (value.Find(needle) >= 0)
                    return static_cast<int>(i);
            }
        }
        return 0;
    });
}

// Collects the names in index order, so position i in the list is the field index i. The list is
// emptied first and stays empty without a source.
BOOL COrbalDataset::GetFieldNames(CStringArray& names)
{
    names.RemoveAll();
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::GetFieldNames", 0, [&] {
        long count = m_pSource->GetFieldCount();
        for (long i = 0; i < count; ++i)
            names.Add(m_pSource->GetFieldName(static_cast<int>(i)));
        return 1;
    });
}

BOOL COrbalDataset::FieldNameIsValid(const char* name)
{
    // The names are read afresh on each call, so a check always fits the current source. For many
    // checks in a row, fetch the list once with GetFieldNames. Without a source the list is empty
    // and no name is valid.
    CStringArray names;
    GetFieldNames(names);
    // Case is ignored, so "name" is valid for a field NAME. A null name is compared as an empty
    // text.
    for (int i = 0; i < names.GetSize(); ++i)
        if (names[i].CompareNoCase(name ? name : "") == 0)
            return 1;
    return 0;
}

// Needs no source: it judges the type code alone. The cast to int lets the codes be listed as
// plain numbers, and a code not in the list counts as not numeric.
BOOL COrbalDataset::FieldTypeIsNumeric(ORX_DataTypeEnum type)
{
    switch (static_cast<int>(type)) {
    case 2: case 3: case 4: case 5: case 14: case 16: case 17: case 18: case 19: case 20: case 21: case 131:
    case 139:
        return 1;
    default:
        return 0;
    }
}

// An index for which GetFieldType falls back to type 0, as it does without a source or after a
// database error, gives 0 here.
BOOL COrbalDataset::GetFieldIsNumeric(int index) { return FieldTypeIsNumeric(GetFieldType(index)); }

BOOL COrbalDataset::GetFieldIsNumeric(const char* name) { return FieldTypeIsNumeric(GetFieldType(name)); }
