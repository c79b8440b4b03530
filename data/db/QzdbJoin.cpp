/*
 * Opens a table or query through an ADO connection and recordset, finds rows by a key field, and
 * saves and reloads the settings. The Open methods store their arguments in the members and pass
 * on to openKind, which prepares the connection and opens the recordset. Setup and LoadFromFile
 * come back to those same methods through openFromSettings, which picks one by DatabaseType. Find
 * takes its field from ForeignKeyFieldName, so a source must be opened first. The object owns both
 * the connection and the recordset.
 */
#include "QzdbJoin.h"

#include "AdoCriteria.h"
#include "AdoTypes.h"
#include "QzdbSource.h"
#include "QzdbText.h"
#include "QzdbUi.h"

using namespace qzdb_detail;

namespace {
// Lines in a saved settings block. SaveToFile must write exactly this many, in the order of the
// cases in LoadFromFile, so a new setting means changing all three places.
constexpr int kJoinLines = 16;
}

CQzdbJoin::CQzdbJoin() { Initialize(nullptr, nullptr, 1, 0, 0, 120); }

CQzdbJoin::~CQzdbJoin()
{
    // The recordset goes before the connection it was opened on.
    try {
        delete m_pRecordset;
    } catch (...) {
    }
    try {
        delete m_pConnection;
    } catch (...) {
    }
}

// Can be called again to start over: the recordset is replaced and the source settings are
// emptied, while the attribute names, the time of the last requery and the count of connection
// opens stay.
void CQzdbJoin::Initialize(const char* joinFieldName, const char* foreignKeyFieldName, int readOnly,
                           int resyncFlag, int requeryFlag, unsigned requeryTimeout)
{
    try {
        delete m_pRecordset;
    } catch (...) {
    }
    // Cleared at once because the allocations below can throw, and the destructor would then
    // delete the old recordset a second time.
    m_pRecordset = nullptr;
    ReadOnlyFlag = readOnly;
    ResyncFlag = resyncFlag;
    RequeryFlag = requeryFlag;
    RequeryTimeout = requeryTimeout;
    DatabaseType = 0;
    // An existing connection is kept, possibly still open, which lets openKind reuse it for a
    // custom source.
    if (!m_pConnection) m_pConnection = new CAdoConnection;
    m_pRecordset = new CAdoRecordsetEx;
    resyncSupported = initialized = modified = 0;
    DataSource.Empty();
    ServerName.Empty();
    DatabaseName.Empty();
    User.Empty();
    Password.Empty();
    ConnectionString.Empty();
    Selection.Empty();
    FilePath.Empty();
    JoinFieldName = joinFieldName ? joinFieldName : "";
    ForeignKeyFieldName = foreignKeyFieldName ? foreignKeyFieldName : "";
}

void CQzdbJoin::SetAttributeNames(CStringArray& names)
{
    m_attributeNames.RemoveAll();
    for (int i = 0; i < names.GetSize(); ++i) m_attributeNames.Add(names[i]);
}

// Common end of the Open methods; answers 1 when the recordset is open and 0 otherwise. The
// readOnly argument governs this opening only and does not change ReadOnlyFlag, which later
// reopenings use.
int CQzdbJoin::openKind(int kind, const char* selectionText, const char* foreignKey, int readOnly)
{
    ForeignKeyFieldName = foreignKey ? foreignKey : "";
    DatabaseType = kind;
    // Set before anything is tried, so a source that fails to open still counts as configured and
    // is saved as such.
    initialized = modified = 1;
    const long lock = readOnly ? adLockReadOnly : adLockOptimistic;
    const long mode = readOnly ? adModeRead : adModeReadWrite;
    const CString selection = selectionText ? selectionText : "";
    if (kind == KindCustom) {
        // A custom connection is reused only if it is open with the same text, was prepared for
        // none of the other kinds and has the same access mode. Opening one text twice read-only
        // connects once and leaves m_connectionOpens at 1; asking for write access the second time
        // connects again and makes it 2.
        const bool reuse = m_pConnection->IsOpen() && m_pConnection->m_strConnectionString == ConnectionString &&
                           m_pConnection->m_bAccess97 == 0 && m_pConnection->m_bAccess2000 == 0 &&
                           m_pConnection->m_bDBase == 0 && m_pConnection->m_bSQLServer == 0 &&
                           m_pConnection->m_bOracle == 0 && m_pConnection->m_lAccessMode == mode;
        if (!reuse) {
            SourceTexts texts;
            texts.connectionString = ConnectionString;
            PrepareConnection(*m_pConnection, kind, texts);
            if (!m_pConnection->Open(mode)) return 0;
            ++m_connectionOpens;
        }
        const BOOL opened = m_pRecordset->OpenSQL(*m_pConnection, selection, lock, adOpenDynamic,
                                                  ForeignKeyFieldName, adUseNone);
        if (opened) resyncSupported = m_pRecordset->ResyncIsSupported() ? 1 : 0;
        return opened ? 1 : 0;
    }
    SourceTexts texts;
    texts.filePath = FilePath;
    texts.dataSource = DataSource;
    texts.serverName = ServerName;
    texts.databaseName = DatabaseName;
    texts.user = User;
    texts.password = Password;
    PrepareConnection(*m_pConnection, kind, texts);
    if (!m_pConnection->Open(mode)) return 0;
    ++m_connectionOpens;
    BOOL opened = FALSE;
    // The selection may be a whole query or just a table name, and each is first put into the form
    // that this kind of source needs.
    if (QzdbSelectionIsQuery(selection)) {
        opened = m_pRecordset->OpenSQL(*m_pConnection, QueryForConnection(*m_pConnection, kind, selection), lock,
                                       adOpenDynamic, ForeignKeyFieldName, adUseNone);
    } else {
        opened = m_pRecordset->OpenTable(*m_pConnection, OpenedTableName(kind, selection), lock, adOpenDynamic,
                                         nullptr, ForeignKeyFieldName, adUseNone);
    }
    if (opened) resyncSupported = m_pRecordset->ResyncIsSupported() ? 1 : 0;
    return opened ? 1 : 0;
}

// This and the next Open methods treat null as an empty text and leave the settings of other kinds
// alone: ServerName survives an OpenDBF. Only the path through Setup calls ForgetUnusedSettings.
int CQzdbJoin::OpenDBF(const char* path, const char* selection, const char* key, int readOnly)
{
    FilePath = path ? path : "";
    Selection = selection ? selection : "";
    return openKind(KindDbf, selection, key, readOnly);
}
int CQzdbJoin::OpenACCESS97(const char* path, const char* selection, const char* key, int readOnly)
{
    FilePath = path ? path : "";
    Selection = selection ? selection : "";
    return openKind(KindAccess97, selection, key, readOnly);
}
int CQzdbJoin::OpenACCESS2000(const char* path, const char* selection, const char* key, int readOnly)
{
    FilePath = path ? path : "";
    Selection = selection ? selection : "";
    return openKind(KindAccess2000, selection, key, readOnly);
}
int CQzdbJoin::OpenORACLE(const char* dataSource, const char* user, const char* password, const char* selection,
                          const char* key, int readOnly)
{
    DataSource = dataSource ? dataSource : "";
    User = user ? user : "";
    Password = password ? password : "";
    Selection = selection ? selection : "";
    return openKind(KindOracle, selection, key, readOnly);
}
int CQzdbJoin::OpenSQLSERVER(const char* server, const char* database, const char* user, const char* password,
                             const char* selection, const char* key, int readOnly)
{
    ServerName = server ? server : "";
    DatabaseName = database ? database : "";
    User = user ? user : "";
    Password = password ? password : "";
    Selection = selection ? selection : "";
    return openKind(KindSqlServer, selection, key, readOnly);
}
int CQzdbJoin::OpenCUSTOM(const char* connectionString, const char* selection, const char* key, int readOnly)
{
    // Copied before the assignment, so the argument may point into ConnectionString itself.
    const CString wanted = connectionString ? connectionString : "";
    ConnectionString = wanted;
    return openKind(KindCustom, selection, key, readOnly);
}

// Reopens the source that the members describe. With afterSetup it also drops settings the kind
// does not use and may show a message; without it, as when loading, it only opens.
int CQzdbJoin::openFromSettings(bool afterSetup)
{
    int result = 1;
    {
        // The block ends the wait cursor before the message further down can appear.
        QzdbWaitCursor wait;
        // The Open methods assign to the very members that are read here, so they are given
        // temporary copies rather than pointers into a text being overwritten.
        const CString selection = Selection;
        const CString key = ForeignKeyFieldName;
        switch (DatabaseType) {
        case KindDbf: result = OpenDBF(CString(FilePath), selection, key, ReadOnlyFlag); break;
        case KindAccess97: result = OpenACCESS97(CString(FilePath), selection, key, ReadOnlyFlag); break;
        case KindAccess2000: result = OpenACCESS2000(CString(FilePath), selection, key, ReadOnlyFlag); break;
        case KindOracle:
            result = OpenORACLE(CString(DataSource), CString(User), CString(Password), selection, key, ReadOnlyFlag);
            break;
        case KindSqlServer:
            result = OpenSQLSERVER(CString(ServerName), CString(DatabaseName), CString(User), CString(Password),
                                   selection, key, ReadOnlyFlag);
            break;
        case KindCustom: result = OpenCUSTOM(CString(ConnectionString), selection, key, ReadOnlyFlag); break;
        // A kind not listed opens nothing. That is a failure after the dialog but acceptable when
        // loading settings that name no source.
        default: result = afterSetup ? 0 : 1; break;
        }
        // Taken even when the opening failed, so the requery timeout counts from this attempt.
        lastRequery = COleDateTime::GetCurrentTime();
    }
    if (!afterSetup) return result;
    ForgetUnusedSettings(DatabaseType, FilePath, DataSource, ServerName, DatabaseName, User, Password,
                         ConnectionString);
    // Only informs the user; the source stays open and the result remains 1.
    if (ResyncFlag && result && !resyncSupported) QzdbShowMessage(kQzdbMsgResyncUnsupported, QzdbIconInformation);
    return result;
}

int CQzdbJoin::Setup()
{
    // Stays 0 when there is no dialog or it is cancelled. This lets a caller tell a cancelled
    // setup from an accepted one whose source failed to open, as both answer 0.
    modified = 0;
    auto& hook = JoinDialogHook();
    if (!hook || !hook(*this, !initialized)) return 0;
    modified = 1;
    initialized = 1;
    return openFromSettings(true);
}

// The earliest date COleDateTime can hold, which makes any timeout look long past.
void CQzdbJoin::RequeryOnNextFind() { lastRequery = COleDateTime(100, 1, 1, 0, 0, 0); }

void CQzdbJoin::requeryWhenDue()
{
    RequeryWhenDue(*m_pRecordset, RequeryFlag, RequeryTimeout, lastRequery);
}

int CQzdbJoin::Find(COleVariant& value, const char* op)
{
    if (!m_pRecordset) return 0;
    // Comes before the search, so that the search runs on the refreshed rows.
    requeryWhenDue();
    // The criterion names the external key itself (a query's recordset may
    // keep no key field) and writes the value as a literal of the criteria
    // grammar: quotes doubled, reals with every digit.
    CString literal;
    if (!vortana::db::CriteriaLiteral(value, &literal)) return 0;
    // With operator = and literal 5 the text after the field name is " = 5".
    const CString criteria = QzdbBracketName(ForeignKeyFieldName) + " " + (op ? op : "") + " " + literal;
    // Starting from the first row makes the answer independent of the current row; if the move
    // fails there is nothing to search.
    if (!m_pRecordset->MoveFirst()) return 0;
    const BOOL found = m_pRecordset->Find(criteria, 0, 1);
    // Needs both a recordset that supports it and the caller's flag. Its own result is ignored, so
    // a failed resync does not turn a found row into a miss.
    if (found && resyncSupported && ResyncFlag) Resync(1);
    return found ? 1 : 0;
}

// These forwarders use the recordset without the null check that Find makes, and rely on
// Initialize having created it.
long CQzdbJoin::GetFieldCount() { return m_pRecordset->GetFieldCount(); }
CString CQzdbJoin::GetFieldName(long index) { return m_pRecordset->GetFieldName(index); }
long CQzdbJoin::GetFieldSize(long index, unsigned* scale, unsigned* precision)
{
    return FieldSize(*m_pRecordset, index, scale, precision);
}
int CQzdbJoin::GetFieldIsNumeric(long index) { return IsNumericAdoType(m_pRecordset->GetFieldType(index)) ? 1 : 0; }
int CQzdbJoin::GetFieldValue(long index, COleVariant& value) { return m_pRecordset->GetFieldValue(index, value); }
int CQzdbJoin::GetFieldValue(const char* name, COleVariant& value) { return m_pRecordset->GetFieldValue(name, value); }
COleVariant CQzdbJoin::GetFieldValue(long index) { return m_pRecordset->GetFieldValue(index); }
COleVariant CQzdbJoin::GetFieldValue(const char* name) { return m_pRecordset->GetFieldValue(name); }
CString CQzdbJoin::GetFieldValueAsString(long index) { return m_pRecordset->GetFieldValueAsString(index); }
CString CQzdbJoin::GetFieldValueAsString(const char* name) { return m_pRecordset->GetFieldValueAsString(name); }
int CQzdbJoin::SetFieldValue(long index, COleVariant& value) { return m_pRecordset->SetFieldValue(index, value); }
int CQzdbJoin::SetFieldValue(const char* name, COleVariant& value) { return m_pRecordset->SetFieldValue(name, value); }
int CQzdbJoin::Update(int report) { return m_pRecordset->Update(report); }
int CQzdbJoin::ResyncIsSupported() { return m_pRecordset->ResyncIsSupported(); }
int CQzdbJoin::Requery() { return m_pRecordset->Requery(); }
int CQzdbJoin::Resync(int currentOnly) { return m_pRecordset->Resync(currentOnly); }

int CQzdbJoin::SaveToFile(FILE* file)
{
    if (!file) return 0;
    CString t;
    t.AppendFormat("%u\n", static_cast<unsigned>(initialized));
    t.AppendFormat("%ld\n", DatabaseType);
    t += FilePath + "\n" + DataSource + "\n" + ServerName + "\n" + DatabaseName + "\n" + User + "\n";
    // Stored in the form that QzdbUnprotectText turns back when loading.
    t += QzdbProtectText(Password) + "\n";
    // A query or connection string may contain line breaks; escaping keeps each on one line, as
    // the loader assigns settings by line number.
    t += QzdbEscapeLines(Selection) + "\n";
    t += QzdbEscapeLines(ConnectionString) + "\n";
    t += JoinFieldName + "\n" + ForeignKeyFieldName + "\n";
    t.AppendFormat("%u\n%u\n%u\n%ld\n", static_cast<unsigned>(ReadOnlyFlag), static_cast<unsigned>(RequeryFlag),
                   static_cast<unsigned>(ResyncFlag), static_cast<long>(RequeryTimeout));
    // The flush is part of the test because fwrite may only fill a buffer, and a full disk can
    // show first when it is written out. The file is left open for the caller.
    return std::fwrite(t.c_str(), 1, static_cast<size_t>(t.GetLength()), file) ==
                   static_cast<size_t>(t.GetLength()) && std::fflush(file) == 0
               ? 1
               : 0;
}

int CQzdbJoin::LoadFromFile(FILE* file)
{
    // Happens before the file is checked, so even a null file leaves the recordset closed.
    if (m_pRecordset) m_pRecordset->Close();
    if (!file) return 0;
    CString line;
    for (int i = 0; i < kJoinLines; ++i) {
        // A file that ends early answers 0, but the settings read up to then have already replaced
        // the old ones.
        if (!QzdbReadSettingsLine(file, line)) return 0;
        // Worked out for each line, texts included, but used only by the numeric cases.
        const long n = QzdbTextToLong(line);
        switch (i) {
        case 0: initialized = static_cast<int>(n); break;
        case 1: DatabaseType = n; break;
        case 2: FilePath = line; break;
        case 3: DataSource = line; break;
        case 4: ServerName = line; break;
        case 5: DatabaseName = line; break;
        case 6: User = line; break;
        case 7:
            // A password that cannot be restored becomes empty and the rest still loads; whether
            // the source opens without it is decided by the attempt below.
            if (!QzdbUnprotectText(line, Password)) Password.Empty();
            break;
        case 8: Selection = QzdbUnescapeLines(line); break;
        case 9: ConnectionString = QzdbUnescapeLines(line); break;
        case 10: JoinFieldName = line; break;
        case 11: ForeignKeyFieldName = line; break;
        case 12: ReadOnlyFlag = static_cast<int>(n); break;
        case 13: RequeryFlag = static_cast<int>(n); break;
        case 14: ResyncFlag = static_cast<int>(n); break;
        default: RequeryTimeout = static_cast<unsigned>(n); break;
        }
    }
    // Settings saved before any source was chosen load successfully without opening anything.
    if (!initialized) return 1;
    return openFromSettings(false);
}
