/*
 * Keeps one current source, m_pSource, and replaces it as a whole. Open closes the old one, looks
 * the description up in the cache and, on a miss, runs the opener for the source type, applies the
 * filter, trims the cache and adds the new source. The openers can also be called directly; each
 * closes first and stores its reader in m_pSource before opening it, so a reader that fails is
 * deleted by the next Close. The database kinds fill m_pConnection and then share OpenDatabase.
 */
#include "OrbalDataset.h"

#include <cstdio>
#include <string>

#include "Home.h"
#include "OrbalDatasetGuard.h"
#include "OrbalReader.h"
#include "ShapeReader.h"
#include "ShapeReaderFast.h"

namespace {
OrbalOpenDatasetDialogHook& DialogHook()
{
    static OrbalOpenDatasetDialogHook hook;
    return hook;
}
}  // namespace

namespace orbal_detail {

void LogReason(const CString& text)
{
    const std::string path = vortana::LogFilePath("c:\\Qzorx.log").string();
    // Opened for appending and closed again for each line. When the file cannot be opened the text
    // is dropped and the caller goes on.
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s %s\n", COleDateTime::GetCurrentTime().Format("%Y-%m-%d %H:%M:%S").c_str(),
                     text.c_str());
        std::fclose(f);
    }
}

// One pass that remembers the open quote or bracket, so that separators and comment marks count
// only outside quoted text. NAME = 'a;b' answers true, while A = 1; B = 2 answers false at the
// semicolon. A single minus or slash passes: A - 1 > 0 is true, A -- 1 is false. Null or empty
// text answers true.
bool IsSingleCondition(const char* clause)
{
    if (!clause)
        return true;
    char quote = 0;
    for (const char* p = clause; *p; ++p) {
        char c = *p;
        if (quote) {
            if (c == quote)
                quote = 0;  // a doubled quote closes and reopens: same effect
            else if (quote == '[' && c == ']')
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        else if (c == '[')
            quote = '[';
        else if (c == ';')
            return false;
        else if (c == '-' && p[1] == '-')
            return false;
        else if (c == '/' && p[1] == '*')
            return false;
    }
    // Text that ends inside a quote or bracket is refused: NAME = 'x leaves quote set, so the
    // answer is false.
    return quote == 0;
}

}  // namespace orbal_detail

void Orbal_SetOpenDatasetDialogHook(OrbalOpenDatasetDialogHook hook) { DialogHook() = std::move(hook); }

extern "C" void Orbal_SetShowMessageToLog(int show) { ADO_SetShowMessageToLog(show); }

void COrbalDataset::Report(CAdoException& error, const CString& comment)
{
    ADO_SetExceptionComment(comment);
    error.DumpError();
}

COrbalDataset::COrbalDataset() = default;

COrbalDataset::~COrbalDataset()
{
    // Runs while m_Cache still exists, because Close asks it who owns the source. Close also
    // clears the cache's active source, which DropEntry would otherwise spare and leave undeleted.
    Close();
    // The cache's own destruction deletes every source it holds.
}

void COrbalDataset::BuildConnection()
{
    // The old connection goes in every case, so file sources (types 0 and 1) end with a null
    // m_pConnection. The new one is read from m_Info, which must be filled before the call.
    delete m_pConnection;
    m_pConnection = nullptr;
    if (m_Info.SourceType < 2 || m_Info.SourceType > 4)
        return;
    auto* c = new CGeoDatabaseConnectInfo;
    c->m_Timeout = m_Info.Timeout;
    if (m_Info.SourceType == 2) {
        c->m_Type = CGeoDatabaseConnectInfo::ConnectAccess;
        c->m_MDBPath = m_Info.Path;
    } else if (m_Info.SourceType == 3) {
        c->m_Type = CGeoDatabaseConnectInfo::ConnectSQLServer;
        c->m_SQLServerName = m_Info.SQLServerName;
        c->m_SQLDatabaseName = m_Info.SQLDatabaseName;
        c->m_SQLUserID = m_Info.SQLUserID;
        c->m_SQLPassword = m_Info.SQLPassword;
    } else {
        c->m_Type = CGeoDatabaseConnectInfo::ConnectOracle;
        c->m_ORADataSource = m_Info.ORADataSource;
        c->m_ORAUserID = m_Info.ORAUserID;
        c->m_ORAPassword = m_Info.ORAPassword;
    }
    m_pConnection = c;
}

BOOL COrbalDataset::Open(COrbalDatasetInfo& info, int forceReopen)
{
    try {
        // Closing comes before the cache is touched: it clears the active source, and DropEntry
        // does not delete a source that is still active.
        Close();
        // With the entries of this description dropped, the search below misses and a new reader
        // is opened. Oracle (type 4) is exempt and can still be answered from the cache.
        if (forceReopen && info.SourceType != 4)
            m_Cache.RemoveAt(info);

        if (COrbalDatasetSource* cached = m_Cache.Search(info)) {
            m_pSource = cached;
            m_Info = info;
            m_Cache.SetActiveSource(cached);
            // On a hit no opener runs, so the connection an opener would have made is built here
            // from the m_Info just set.
            BuildConnection();
            return 1;
        }

        BOOL result = 0;
        switch (info.SourceType) {
        case 0:
            // The fast reader has no filter: a description that asks for one
            // gets the reader whose attributes go through the database layer.
            result = info.FilterWhereClause.IsEmpty() ? OpenSHAPE(info.Path) : OpenSHAPEFiltered(info.Path);
            break;
        case 1: result = OpenORX(info.Path); break;
        case 2: result = OpenGeoDatabaseACCESS(info.Path, info.FeatureClass, info.Timeout); break;
        case 3:
            result = OpenGeoDatabaseSQLSERVER(info.SQLServerName, info.SQLDatabaseName, info.SQLUserID,
                                              info.SQLPassword, info.FeatureClass, info.SQLViewName, info.Timeout);
            break;
        case 4:
            result = OpenGeoDatabaseORACLE(info.ORADataSource, info.ORAUserID, info.ORAPassword, info.FeatureClass,
                                           info.SQLViewName, info.Timeout);
            break;
        default: break;
        }
        // Remembered apart from result, which SetFilter overwrites below. When the filter fails,
        // Open answers 0 although the source did open, and the cache block is skipped.
        bool opened = result != 0;
        if (opened) {
            m_Info = info;
            if (!info.FilterWhereClause.IsEmpty())
                result = SetFilter(info.FilterWhereClause);
        } else {
            m_Info.Reset();
            result = 0;
        }

        // Trimmed before the add, to one below the limit: with 10 allowed the cache is cut towards
        // 9, and the new source makes 10. With 1 allowed the argument is 0, which empties the
        // cache. The new source is not listed yet and cannot be dropped here.
        m_Cache.RemoveUnused(m_nMaxUnusedSeconds);
        m_Cache.SetMaxConnections(m_nMaxConnections - 1);
        // Only a source that opened with its whole filter is cached: a later
        // hit on this description must never answer with a reader that failed
        // or that is missing the filter the description asks for. A source
        // left out stays current and is deleted by the next Close.
        if (m_nMaxConnections > 0 && result && m_pSource) {
            m_Cache.Add(m_pSource, m_Info);
            m_Cache.SetActiveSource(m_pSource);
        }
        return result;
    } catch (CAdoException& e) {
        Report(e, "COrbalDataset::Open");
        AdoQuietScope quiet;
        Close();
        return 0;
    }
}

BOOL COrbalDataset::OpenSHAPE(const char* path)
{
    Close();
    auto* reader = new CShapeReaderFast;
    m_pSource = reader;
    if (!reader->Open(path))
        return 0;
    m_Info.SourceType = 0;
    return 1;
}

// Only an answer of exactly 1 from the reader counts as open; another nonzero value, which a plain
// truth test would accept, is logged and answered with 0.
BOOL COrbalDataset::OpenSHAPEFiltered(const char* path)
{
    Close();
    auto* reader = new CShapeReader;
    m_pSource = reader;
    // Without its attribute table the filter could not be applied.
    if (reader->Open(path) != 1) {
        orbal_detail::LogReason(CString("Open: the shapefile ") + (path ? path : "") +
                                " cannot be opened with its attribute table and index, so its filter cannot be applied");
        return 0;
    }
    m_Info.SourceType = 0;
    return 1;
}

BOOL COrbalDataset::OpenORX(const char* path)
{
    Close();
    auto* reader = new COrbalReader;
    m_pSource = reader;
    if (!reader->Open(path))
        return 0;
    m_Info.SourceType = 1;
    return 1;
}

BOOL COrbalDataset::OpenDatabase(int kind, CString& featureClass, const char* viewName)
{
    // Callers must have closed the old source and set m_pConnection, which is dereferenced below.
    // Without an installed store the reason goes to the log and the answer is 0.
    COrbalDatabaseStore* store = Orbal_GetDatabaseStore();
    if (!store) {
        CString text;
        text.Format("Open: no database store is installed for source type %d", kind);
        orbal_detail::LogReason(text);
        return 0;
    }
    m_pSource = store->CreateReader(kind);
    if (!m_pSource)
        return 0;
    // The store works on a copy, which goes back to the caller whether or not the open succeeds.
    // Open passes info.FeatureClass here, so the m_Info it stores and the cache entry carry the
    // name left by the store.
    CString chosen = featureClass;
    BOOL result = store->OpenReader(kind, m_pSource, *m_pConnection, chosen, viewName);
    featureClass = chosen;
    if (result) {
        m_Info.SourceType = kind;
        m_Info.FeatureClass = chosen;
    }
    return result ? 1 : 0;
}

BOOL COrbalDataset::OpenGeoDatabaseACCESS(const char* databasePath, CString& featureClass, int timeout)
{
    // Close resets m_Info before the arguments are read, so they must not point into it; the same
    // holds for the SQL Server and Oracle openers.
    Close();
    m_pConnection = new CGeoDatabaseConnectInfo;
    m_pConnection->m_Type = CGeoDatabaseConnectInfo::ConnectAccess;
    m_pConnection->m_Timeout = timeout;
    m_pConnection->m_MDBPath = databasePath;
    return OpenDatabase(2, featureClass, nullptr);
}

BOOL COrbalDataset::OpenGeoDatabaseSQLSERVER(const char* server, const char* database, const char* user,
                                             const char* password, CString& featureClass, const char* viewName,
                                             int timeout)
{
    Close();
    m_pConnection = new CGeoDatabaseConnectInfo;
    m_pConnection->m_Type = CGeoDatabaseConnectInfo::ConnectSQLServer;
    m_pConnection->m_Timeout = timeout;
    m_pConnection->m_SQLServerName = server;
    m_pConnection->m_SQLDatabaseName = database;
    m_pConnection->m_SQLUserID = user;
    m_pConnection->m_SQLPassword = password;
    return OpenDatabase(3, featureClass, viewName);
}

BOOL COrbalDataset::OpenGeoDatabaseORACLE(const char* dataSource, const char* user, const char* password,
                                          CString& featureClass, const char* viewName, int timeout)
{
    Close();
    m_pConnection = new CGeoDatabaseConnectInfo;
    m_pConnection->m_Type = CGeoDatabaseConnectInfo::ConnectOracle;
    m_pConnection->m_Timeout = timeout;
    m_pConnection->m_ORADataSource = dataSource;
    m_pConnection->m_ORAUserID = user;
    m_pConnection->m_ORAPassword = password;
    return OpenDatabase(4, featureClass, viewName);
}

void COrbalDataset::DeleteWriter()
{
    delete m_pGeoDatabaseWriter;
    m_pGeoDatabaseWriter = nullptr;
    delete m_pOracleWriter;
    m_pOracleWriter = nullptr;
}

BOOL COrbalDataset::Close()
{
    try {
        // The writer first: an Oracle writer edits on its reader's
        // connection and rolls back on it when deleted.
        DeleteWriter();
        m_Info.Reset();
        // A source still listed in the cache stays there for a later hit; one that was never
        // added, or whose entry was dropped meanwhile, belongs to this object and is deleted.
        if (m_pSource && !m_Cache.IsSourcePresent(m_pSource))
            delete m_pSource;
        m_Cache.SetActiveSource(nullptr);
        m_pSource = nullptr;
        delete m_pConnection;
        m_pConnection = nullptr;
        return 1;
    } catch (CAdoException& e) {
        Report(e, "COrbalDataset::Close");
        m_Info.Reset();
        m_pSource = nullptr;
        m_pConnection = nullptr;
        m_pGeoDatabaseWriter = nullptr;
        m_pOracleWriter = nullptr;
        return 0;
    }
}

BOOL COrbalDataset::IsOpen()
{
    return Guard("COrbalDataset::IsOpen", 0, [&] { return m_pSource && m_pSource->IsOpen() ? 1 : 0; });
}

BOOL COrbalDataset::IsEditable()
{
    return m_pSource && m_Info.SourceType >= 2 && m_Info.SourceType <= 4 ? 1 : 0;
}

BOOL COrbalDataset::RunDialog(COrbalDatasetInfo& info, int startFromInfo, const char* comment)
{
    return Guard(comment, 0, [&]() -> BOOL {
        OrbalOpenDatasetDialogHook& hook = DialogHook();
        if (!hook) {
            orbal_detail::LogReason(CString(comment) + ": the open-dataset dialog is not available");
            return 0;
        }
        // The hook edits a copy, so that a cancelled dialog, or one that throws, leaves the
        // caller's description as it was.
        COrbalDatasetInfo edited = info;
        if (!hook(edited, startFromInfo))
            return 0;
        info = edited;
        return 1;
    });
}

BOOL COrbalDataset::OpenDialog(COrbalDatasetInfo& info) { return RunDialog(info, 0, "COrbalDataset::OpenDialog"); }

BOOL COrbalDataset::PropertyDialog(COrbalDatasetInfo& info)
{
    return RunDialog(info, 1, "COrbalDataset::PropertyDialog");
}

void COrbalDataset::SetCoordinateConversion(int datasetSystem, int viewerSystem, OrxConversionFunction function)
{
    if (m_pSource)
        m_pSource->SetCoordinateConversion(datasetSystem, viewerSystem, function);
}

// Passed on to whichever writers and source exist now; nothing is stored for ones created later.
void COrbalDataset::SetAdvanceNotifier(CAdvanceNotifier* notifier)
{
    if (m_pGeoDatabaseWriter)
        m_pGeoDatabaseWriter->SetAdvanceNotifier(notifier);
    if (m_pOracleWriter)
        m_pOracleWriter->SetAdvanceNotifier(notifier);
    if (m_pSource)
        m_pSource->SetAdvanceNotifier(notifier);
}
