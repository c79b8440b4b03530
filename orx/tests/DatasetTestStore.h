// A database store for the facade tests: its "feature classes" are shapefile
// sets read by the real shapefile reader, and its editor keeps the edits in
// memory. Both can be told to fail the way a database does, with the
// database library's error.
#pragma once

#include <string>
#include <vector>

#include "AdoException.h"
#include "DatabaseStore.h"
#include "ShapeReaderFast.h"

namespace orxtest {

// The time and texts are constant apart from the caller's message, so a test can compare the
// reported error exactly. A message longer than its buffer is cut by snprintf and still ends in a
// null.
inline CAdoException DatabaseError(const char* what)
{
    CAdoException e;
    e.m_time = COleDateTime(45000.5);
    std::snprintf(e.m_szMessage, sizeof e.m_szMessage, "%s", what);
    std::snprintf(e.m_szSource, sizeof e.m_szSource, "%s", "Test provider");
    std::snprintf(e.m_szDescription, sizeof e.m_szDescription, "%s", "The server went away");
    return e;
}

// The shapefile reader, failing on demand in the operations the tests use.
class FailingReader : public CShapeReaderFast {
public:
    // Starts false, so a reader works normally until the store or a test sets it. It is checked at
    // every call, so it can be switched on and off while the reader is open.
    bool failing = false;
    CString featureClass;

    // Each override calls this before the base class, so a failing operation throws without having
    // delivered features or changed the reader's state.
    void Fail() const
    {
        if (failing)
            throw DatabaseError("query failed");
    }
    void RangeSearch(COrbalDatasetClient* c, double a, double b, double x, double y, ORX_RangeSearchMode m,
                     void* u) override
    {
        Fail();
        CShapeReaderFast::RangeSearch(c, a, b, x, y, m, u);
    }
    int Identify(COrbalDatasetClient* c, double a, double b, double x, double y, double px, double py, double t,
                 void* u) override
    {
        Fail();
        return CShapeReaderFast::Identify(c, a, b, x, y, px, py, t, u);
    }
    int FindNearest(double x, double y, double t, double* d) override
    {
        Fail();
        return CShapeReaderFast::FindNearest(x, y, t, d);
    }
    CString GetFieldName(int i) override
    {
        Fail();
        return CShapeReaderFast::GetFieldName(i);
    }
    COleVariant& GetFieldValue(int id, int i) override
    {
        Fail();
        return CShapeReaderFast::GetFieldValue(id, i);
    }
    int GetFieldSize(int i, long* s, long* d, unsigned* p, unsigned* sc) override
    {
        Fail();
        return CShapeReaderFast::GetFieldSize(i, s, d, p, sc);
    }
    int CalculateExtents(const char* w, double* a, double* b, double* c, double* d) override
    {
        Fail();
        return CShapeReaderFast::CalculateExtents(w, a, b, c, d);
    }
    // Keeps its clause, as a reader with a database query does.
    int SetFilter(const char* w) override
    {
        Fail();
        // The clause is stored before the base class has judged it, so it stays in m_strFilter
        // even if the base class refuses it. A call that throws in Fail leaves the earlier clause
        // in place. Null is kept as an empty string.
        m_strFilter = w ? w : "";
        return CShapeReaderFast::SetFilter(w);
    }
};

// Records each editing call as a line of text instead of changing any data. The log and the
// failure flag are borrowed pointers, so their owner must outlive the editor. The destructor
// writes to the log as well, so this holds up to the very end of the editor's life.
class MemoryEditor : public COrbalDatasetEditor {
public:
    MemoryEditor(std::vector<std::string>* log, const bool* failing) : m_log(log), m_failing(failing) {}
    // The last log line tells how the session ended. An update that was begun but not ended counts
    // as rolled back; one that was ended, or never begun, is just closed.
    ~MemoryEditor() override { m_log->push_back(m_begun && !m_ended ? "rolled back" : "closed"); }

    int BeginUpdate(CGeoDatabaseConnectInfo* connection, COrbalDatasetSource*, const char* featureClass,
                    const char* view, const char* where, CMap<int, bool>*, int lock, int timeout) override
    {
        // Throwing before m_begun is set means that an editor whose begin failed later logs
        // "closed" and not "rolled back".
        if (*m_failing)
            throw DatabaseError("begin failed");
        // A null view is logged as "(none)", which keeps it apart from an empty one, while a null
        // clause and an empty clause look the same. The feature class is appended unchecked and
        // must not be null. A missing connection shows as -9.
        m_log->push_back(std::string("begin ") + featureClass + " view=" + (view ? view : "(none)") +
                         " where=" + (where ? where : "") + " lock=" + std::to_string(lock) +
                         " timeout=" + std::to_string(timeout) +
                         " connection=" + std::to_string(connection ? connection->m_Type : -9));
        m_begun = true;
        return 1;
    }
    int EndUpdate(_ORX_EndMode mode, _ORX_ExtentUpdateMode) override
    {
        // A failed end leaves m_ended false, so destroying the editor afterwards logs "rolled
        // back", as a database would drop an uncommitted update.
        if (*m_failing)
            throw DatabaseError("end failed");
        m_ended = true;
        m_log->push_back(mode == 0 ? "commit" : "rollback");
        return 1;
    }
    // The common path of the editing calls: it logs the text, moves the last number on and reports
    // success only after a begin. Without a begin the call is still logged and counted, but
    // returns 0.
    int Edit(const std::string& what)
    {
        if (*m_failing)
            throw DatabaseError("edit failed");
        m_log->push_back(what);
        ++m_lastId;
        return m_begun ? 1 : 0;
    }
    int AddFeature(CUIntArray&, CArray<double>&, CArray<double>&, CArray<double>&, CArray<double>&,
                   CArray<COleVariant>&) override
    {
        return Edit("add array");
    }
    int AddFeature(CUIntArray&, CArray<double>&, CArray<double>&, CArray<double>&, CArray<double>&,
                   CMap<CString, COleVariant>&) override
    {
        return Edit("add map");
    }
    int AddFeaturesFromOrbalDataset(COrbalDatasetInfo&, CArray<int>* ids) override
    {
        return Edit(ids ? "copy with ids" : "copy");
    }
    int DeleteFeatures(const char* where, CArray<int>* ids) override
    {
        return Edit(std::string("delete ") + where + (ids ? " with ids" : ""));
    }
    int DeleteFeature(long id) override { return Edit("delete " + std::to_string(id)); }
    int ReplaceFeature(long id, CUIntArray&, CArray<double>&, CArray<double>&, CArray<double>&, CArray<double>&,
                       CArray<COleVariant>&) override
    {
        return Edit("replace " + std::to_string(id));
    }
    int ReplaceFeature(long id, CUIntArray&, CArray<double>&, CArray<double>&, CArray<double>&, CArray<double>&,
                       CMap<CString, COleVariant>&) override
    {
        return Edit("replace map " + std::to_string(id));
    }
    int ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo&, const char*, CArray<int>* deleted,
                                        CArray<int>* added) override
    {
        // The numbers are constants that a test can look for. They are added before Edit runs, so
        // both arrays are filled even when Edit throws, and neither pointer may be null.
        deleted->Add(4);
        added->Add(10);
        added->Add(11);
        return Edit("replace from");
    }
    int SetFieldValue(long id, const char* field, COleVariant&) override
    {
        return Edit("set " + std::to_string(id) + " " + field);
    }
    // Edit advances this number for deletions and field changes too, not just for additions.
    // Starting from 100, an addition followed by a deletion leaves 102.
    long GetLastAddedObjectID() override { return m_lastId; }

private:
    std::vector<std::string>* m_log;
    const bool* m_failing;
    bool m_begun = false;
    bool m_ended = false;
    long m_lastId = 100;
};

// Hands out failing readers and memory editors and keeps what it was asked to do, so that a test
// can check the calls afterwards. The public members are set by the test before the facade is
// used.
class TestStore : public COrbalDatabaseStore {
public:
    std::string shapefile;     // the set every feature class reads
    bool failReaders = false;  // new readers fail on demand from the start
    bool failEditors = false;
    bool failOpen = false;     // opening raises the database error
    std::vector<std::string> log;
    CGeoDatabaseConnectInfo lastConnection;
    // The store keeps this pointer for the test but does not delete the reader, so it must not be
    // used once the reader's owner has released it.
    FailingReader* lastReader = nullptr;
    int created = 0;

    COrbalDatasetSource* CreateReader(int kind) override
    {
        // Only kinds 2 to 4 are database sources here. Any other kind gets no reader and is not
        // counted in created.
        if (kind < 2 || kind > 4)
            return nullptr;
        ++created;
        lastReader = new FailingReader;
        return lastReader;
    }
    int OpenReader(int kind, COrbalDatasetSource* reader, CGeoDatabaseConnectInfo& connection,
                   CString& featureClass, const char* view) override
    {
        // The connection and the log line are recorded before the failure check, so a test can see
        // the attempt even when opening throws.
        lastConnection = connection;
        log.push_back("open " + std::to_string(kind) + " view=" + (view ? view : "(none)"));
        if (failOpen)
            throw DatabaseError("open failed");
        // The class name is a reference, so the caller receives the chosen name as well.
        if (featureClass.IsEmpty())
            featureClass = "Chosen";  // what a feature-class dialog would answer
        // The cast is unchecked and relies on the reader having come from CreateReader of this
        // store.
        auto* r = static_cast<FailingReader*>(reader);
        r->featureClass = featureClass;
        if (!r->Open(shapefile.c_str()))
            return 0;
        // Set only after Open has returned, so failReaders disturbs the later operations and not
        // the opening, which has its own switch in failOpen.
        r->failing = failReaders;
        return 1;
    }
    int Requery(int kind, COrbalDatasetSource*) override
    {
        log.push_back("requery " + std::to_string(kind));
        return 1;
    }
    CString GetFeatureClassName(int, COrbalDatasetSource* reader) override
    {
        return static_cast<FailingReader*>(reader)->featureClass;
    }
    COrbalDatasetEditor* CreateEditor(int) override
    {
        // The editor gets the address of the flag, not its value, so a test can let a begin
        // succeed and then make the edit or the end fail.
        return new MemoryEditor(&log, &failEditors);
    }
    int GetAttributeNames(int, CGeoDatabaseConnectInfo&, const char*, CStringArray& names) override
    {
        if (failReaders)
            throw DatabaseError("names failed");
        return CShapeReaderFast::GetAttributeNames(shapefile.c_str(), names);
    }
    int GetAttributeDistinctValues(int, CGeoDatabaseConnectInfo&, const char*, const char* attribute,
                                   CStringArray& values) override
    {
        if (failReaders)
            throw DatabaseError("values failed");
        return CShapeReaderFast::GetAttributeDistinctValues(shapefile.c_str(), attribute, values);
    }
};

// Installs a store for the scope of a test.
struct StoreScope {
    // The previous store is read in the initialiser list, before the body installs the new one.
    // Scopes can therefore be nested, and each puts back what it found. The installed store must
    // outlive the scope.
    explicit StoreScope(TestStore* store) : previous(Orbal_GetDatabaseStore()) { Orbal_SetDatabaseStore(store); }
    ~StoreScope() { Orbal_SetDatabaseStore(previous); }
    COrbalDatabaseStore* previous;
};

}  // namespace orxtest
