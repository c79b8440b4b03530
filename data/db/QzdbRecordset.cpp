/*
 * Opens a table or query from one of six kinds of source, gives access to its records, and keeps
 * the settings as text. Setup and the two loaders fill the public settings and go through
 * openFromSettings, which picks an opener; all openers meet in openKind, where the connection and
 * recordset are opened. Most other methods hand straight over to m_pRecordset. Move is the
 * exception: it also applies the requery and resync settings.
 */
#include "QzdbRecordset.h"

#include "AdoTypes.h"
#include "QzdbSource.h"
#include "QzdbText.h"
#include "QzdbUi.h"

using namespace qzdb_detail;

namespace {
// The number of lines settingsText writes and loadValues expects; a new setting must change all
// three together.
constexpr int kSettingsLines = 14;
}

CQzdbRecordset::CQzdbRecordset() : m_pConnection(new CAdoConnection), m_pRecordset(new CAdoRecordset) {}

// The recordset is closed and freed before the connection it uses. Each Close has its own try,
// because an exception leaving a destructor ends the program, and a failure in the first must not
// keep the second from running.
CQzdbRecordset::~CQzdbRecordset()
{
    try {
        m_pRecordset->Close();
    } catch (...) {
    }
    delete m_pRecordset;
    try {
        m_pConnection->Close();
    } catch (...) {
    }
    delete m_pConnection;
}

// Fills the settings without opening anything and resets every other source text, so nothing of an
// earlier source stays behind.
int CQzdbRecordset::SetupDBF(const char* path)
{
    DatabaseType = KindDbf;
    FilePath = path ? path : "";
    CString folder, name, extension;
    SplitPath(FilePath, &folder, &name, &extension);
    // Accepts an extension with or without its dot: the name towns with either dbf or .dbf gives
    // towns.dbf.
    Selection = extension.IsEmpty() ? name : (extension[0] == '.' ? name + extension : name + "." + extension);
    DataSource.Empty();
    ServerName.Empty();
    DatabaseName.Empty();
    User.Empty();
    Password.Empty();
    ConnectionString.Empty();
    ReadOnlyFlag = 1;
    RequeryFlag = 0;
    ResyncFlag = 0;
    RequeryTimeout = 120;
    initialized = modified = 1;
    return 1;
}

// SetupDBF comes first because it sets its own kind and selection, which are then replaced. The
// selection stays empty, as a database path does not tell which table is meant.
int CQzdbRecordset::SetupMDB(const char* path)
{
    SetupDBF(path);
    DatabaseType = KindAccess2000;
    Selection.Empty();
    return 1;
}

// The meaning of a to d depends on kind: a path, a connection string, data source with user and
// password, or server with database, user and password. The openers below pass null for the rest.
// Of the saved settings only DatabaseType is written here.
int CQzdbRecordset::openKind(int kind, const char* a, const char* b, const char* c, const char* d,
                             const char* selectionText, int readOnly)
{
    DatabaseType = kind;
    SourceTexts texts;
    switch (kind) {
    case KindDbf: case KindAccess97: case KindAccess2000: texts.filePath = a; break;
    case KindOracle: texts.dataSource = a; texts.user = b; texts.password = c; break;
    case KindSqlServer: texts.serverName = a; texts.databaseName = b; texts.user = c; texts.password = d; break;
    default: texts.connectionString = a; break;
    }
    PrepareConnection(*m_pConnection, kind, texts);
    if (!m_pConnection->Open(readOnly ? adModeRead : adModeReadWrite)) return 0;

    const CString selection = selectionText ? selectionText : "";
    // The lock follows the mode the connection was opened with: read-only for both, or read-write
    // with optimistic locking.
    const long lock = readOnly ? adLockReadOnly : adLockOptimistic;
    // A custom source is always run as a query, even if its selection looks like a bare table
    // name.
    const bool query = kind == KindCustom || QzdbSelectionIsQuery(selection);
    BOOL opened = FALSE;
    CString described = selection;
    if (query) {
        opened = m_pRecordset->OpenSQL(*m_pConnection, QueryForConnection(*m_pConnection, kind, selection), lock,
                                       adOpenDynamic, nullptr, adUseClient);
    } else {
        // Two forms of the table name are in use: this one goes into the description, the one from
        // OpenedTableName to the recordset.
        described = WrappedTableName(kind, selection);
        opened = m_pRecordset->OpenTable(*m_pConnection, OpenedTableName(kind, selection), lock, adOpenDynamic,
                                         nullptr, nullptr, adUseClient);
    }
    // The description is written whether or not the recordset opened. A table in C:\data\towns.dbf
    // opened for reading gives DBF:RO:C:\data\towns.dbf, and a query adds its text as a further
    // part. User, password and connection string are left out for every kind.
    const char* mode = readOnly ? "RO" : "RW";
    switch (kind) {
    case KindDbf:
        if (query) description.Format("DBF:%s:%s:%s", mode, texts.filePath.c_str(), selection.c_str());
        else description.Format("DBF:%s:%s", mode, texts.filePath.c_str());
        break;
    case KindAccess97: description.Format("MDB97:%s:%s:%s", mode, texts.filePath.c_str(), described.c_str()); break;
    case KindAccess2000:
        description.Format("MDB2000:%s:%s:%s", mode, texts.filePath.c_str(), described.c_str());
        break;
    case KindOracle:
        description.Format("ORACLE:%s:%s:%s", mode, texts.dataSource.c_str(), selection.c_str());
        break;
    case KindSqlServer:
        description.Format("SQLSERVER:%s:%s:%s:%s", mode, texts.serverName.c_str(), texts.databaseName.c_str(),
                           selection.c_str());
        break;
    default: description.Format("CUSTOM:%s:%s", mode, selection.c_str()); break;
    }
    // Asked once per successful open; Move and the check after Setup rely on the stored answer.
    if (opened) resyncSupported = m_pRecordset->ResyncIsSupported() ? 1 : 0;
    return opened ? 1 : 0;
}

int CQzdbRecordset::OpenDBF(const char* path, const char* selection, int readOnly)
{
    return openKind(KindDbf, path, nullptr, nullptr, nullptr, selection, readOnly);
}
int CQzdbRecordset::OpenACCESS97(const char* path, const char* selection, int readOnly)
{
    return openKind(KindAccess97, path, nullptr, nullptr, nullptr, selection, readOnly);
}
int CQzdbRecordset::OpenACCESS2000(const char* path, const char* selection, int readOnly)
{
    return openKind(KindAccess2000, path, nullptr, nullptr, nullptr, selection, readOnly);
}
int CQzdbRecordset::OpenORACLE(const char* dataSource, const char* user, const char* password,
                               const char* selection, int readOnly)
{
    return openKind(KindOracle, dataSource, user, password, nullptr, selection, readOnly);
}
int CQzdbRecordset::OpenSQLSERVER(const char* server, const char* database, const char* user,
                                  const char* password, const char* selection, int readOnly)
{
    return openKind(KindSqlServer, server, database, user, password, selection, readOnly);
}
int CQzdbRecordset::OpenCUSTOM(const char* connectionString, const char* selection, int readOnly)
{
    return openKind(KindCustom, connectionString, nullptr, nullptr, nullptr, selection, readOnly);
}

// afterSetup is true from Setup and false from the loaders. It decides how an unknown DatabaseType
// ends, 0 after Setup and 1 after loading, and whether the steps after the open are done.
int CQzdbRecordset::openFromSettings(bool afterSetup)
{
    int result = 1;
    {
        // The inner block ends the wait cursor before a message can be shown below.
        QzdbWaitCursor wait;
        switch (DatabaseType) {
        case KindDbf: result = OpenDBF(FilePath, Selection, ReadOnlyFlag); break;
        case KindAccess97: result = OpenACCESS97(FilePath, Selection, ReadOnlyFlag); break;
        case KindAccess2000: result = OpenACCESS2000(FilePath, Selection, ReadOnlyFlag); break;
        case KindOracle: result = OpenORACLE(DataSource, User, Password, Selection, ReadOnlyFlag); break;
        case KindSqlServer:
            result = OpenSQLSERVER(ServerName, DatabaseName, User, Password, Selection, ReadOnlyFlag);
            break;
        case KindCustom: result = OpenCUSTOM(ConnectionString, Selection, ReadOnlyFlag); break;
        default: result = afterSetup ? 0 : 1; break;
        }
        // Set after a failed open too, so the requery time counts from this attempt.
        lastRequery = COleDateTime::GetCurrentTime();
    }
    if (!afterSetup) return result;
    // Has to follow the open, which reads these same fields. A load returns earlier and keeps them
    // as they were read.
    ForgetUnusedSettings(DatabaseType, FilePath, DataSource, ServerName, DatabaseName, User, Password,
                         ConnectionString);
    // Tells the user only; the source stays open and the result stays 1.
    if (ResyncFlag && result && !resyncSupported) QzdbShowMessage(kQzdbMsgResyncUnsupported, QzdbIconInformation);
    return result;
}

// Returns 0 when there is no dialog hook or the hook returns false, with modified at 0. If the
// dialog was accepted but the open fails, the result is also 0 while modified is 1, so the two
// cases can be told apart. The hook's second argument is true while the settings have not been
// initialized.
int CQzdbRecordset::Setup()
{
    modified = 0;
    auto& hook = RecordsetDialogHook();
    if (!hook || !hook(*this, !initialized)) return 0;
    modified = 1;
    initialized = 1;
    return openFromSettings(true);
}

// The year 100 is the earliest a COleDateTime can hold, which makes the last requery look long
// past. Move is where the value is next used, together with RequeryFlag.
void CQzdbRecordset::RequeryOnNextFind() { lastRequery = COleDateTime(100, 1, 1, 0, 0, 0); }

// One setting per line, in the order loadValues reads by index: Selection, for example, is the
// ninth line and v[8]. Selection and ConnectionString are escaped because a line break in them
// would shift all later lines. The paths, names and user are written as they are and must not
// contain one.
CString CQzdbRecordset::settingsText() const
{
    CString t;
    t.AppendFormat("%u\n", static_cast<unsigned>(initialized));
    t.AppendFormat("%ld\n", DatabaseType);
    t += FilePath + "\n";
    t += DataSource + "\n";
    t += ServerName + "\n";
    t += DatabaseName + "\n";
    t += User + "\n";
    t += QzdbProtectText(Password) + "\n";
    t += QzdbEscapeLines(Selection) + "\n";
    t += QzdbEscapeLines(ConnectionString) + "\n";
    t.AppendFormat("%u\n", static_cast<unsigned>(ReadOnlyFlag));
    t.AppendFormat("%u\n", static_cast<unsigned>(RequeryFlag));
    t.AppendFormat("%u\n", static_cast<unsigned>(ResyncFlag));
    t.AppendFormat("%ld\n", static_cast<long>(RequeryTimeout));
    return t;
}

// Succeeds only if all characters were taken and the flush worked, so a full disk noticed late
// still gives 0. The file stays open for the caller to write on.
int CQzdbRecordset::SaveToFile(FILE* file)
{
    if (!file) return 0;
    const CString t = settingsText();
    return std::fwrite(t.c_str(), 1, static_cast<size_t>(t.GetLength()), file) ==
                   static_cast<size_t>(t.GetLength()) && std::fflush(file) == 0
               ? 1
               : 0;
}

// Replaces what text held rather than adding to it.
int CQzdbRecordset::SaveToString(CString& text)
{
    text.Empty();
    text += settingsText();
    return 1;
}

// Sets as many settings as there are values and returns true only for a full set. With 9 values,
// the settings up to Selection are changed, the others keep their values, and the result is false.
bool CQzdbRecordset::loadValues(const CStringArray& v)
{
    const int n = v.GetSize();
    auto num = [&](int i) { return QzdbTextToLong(v[i]); };
    if (n > 0) initialized = static_cast<int>(num(0));
    if (n > 1) DatabaseType = num(1);
    if (n > 2) FilePath = v[2];
    if (n > 3) DataSource = v[3];
    if (n > 4) ServerName = v[4];
    if (n > 5) DatabaseName = v[5];
    if (n > 6) User = v[6];
    if (n > 7) {
        // A line that does not unprotect is never taken as a password.
        if (!QzdbUnprotectText(v[7], Password)) Password.Empty();
    }
    if (n > 8) Selection = QzdbUnescapeLines(v[8]);
    if (n > 9) ConnectionString = QzdbUnescapeLines(v[9]);
    if (n > 10) ReadOnlyFlag = static_cast<int>(num(10));
    if (n > 11) RequeryFlag = static_cast<int>(num(11));
    if (n > 12) ResyncFlag = static_cast<int>(num(12));
    if (n > 13) RequeryTimeout = static_cast<unsigned>(num(13));
    return n >= kSettingsLines;
}

// Closes the current recordset first, even when file is null. At most 14 lines are taken, and the
// count is tested before reading, so whatever follows in the file is left for the next reader.
// Settings saved with initialized at 0 load with result 1 and open nothing.
int CQzdbRecordset::LoadFromFile(FILE* file)
{
    m_pRecordset->Close();
    if (!file) return 0;
    CStringArray values;
    CString line;
    while (values.GetSize() < kSettingsLines && QzdbReadSettingsLine(file, line)) values.Add(line);
    if (!loadValues(values)) return 0;
    if (!initialized) return 1;
    return openFromSettings(false);
}

// Takes the same path as LoadFromFile once the text is split into lines, so both give the same
// results for the same settings.
int CQzdbRecordset::LoadFromString(const char* text)
{
    m_pRecordset->Close();
    CStringArray values;
    QzdbSplitSettingsText(text, values);
    if (!loadValues(values)) return 0;
    if (!initialized) return 1;
    return openFromSettings(false);
}

long CQzdbRecordset::GetRecordCount() { return m_pRecordset->GetRecordCount(); }
long CQzdbRecordset::GetFieldCount() { return m_pRecordset->GetFieldCount(); }
CString CQzdbRecordset::GetFieldName(long index) { return m_pRecordset->GetFieldName(index); }

long CQzdbRecordset::GetFieldSize(long index, unsigned* scale, unsigned* precision)
{
    return FieldSize(*m_pRecordset, index, scale, precision);
}

// Derived from the ADO type of the column, not from the value in the current record.
int CQzdbRecordset::GetFieldIsNumeric(long index)
{
    return IsNumericAdoType(m_pRecordset->GetFieldType(index)) ? 1 : 0;
}
int CQzdbRecordset::GetFieldIsNullable(long index) { return m_pRecordset->GetFieldIsNullable(index); }
int CQzdbRecordset::GetFieldIsUpdatable(long index) { return m_pRecordset->GetFieldIsUpdatable(index); }
int CQzdbRecordset::GetFieldIsKeyColumn(long index) { return m_pRecordset->GetFieldIsKeyColumn(index); }
int CQzdbRecordset::PrimaryKeyIsPresent(int report) { return m_pRecordset->PrimaryKeyIsPresent(report); }
int CQzdbRecordset::GetFieldValue(long index, COleVariant& value) { return m_pRecordset->GetFieldValue(index, value); }
int CQzdbRecordset::GetFieldValue(const char* name, COleVariant& value)
{
    return m_pRecordset->GetFieldValue(name, value);
}
COleVariant CQzdbRecordset::GetFieldValue(long index) { return m_pRecordset->GetFieldValue(index); }
COleVariant CQzdbRecordset::GetFieldValue(const char* name) { return m_pRecordset->GetFieldValue(name); }
CString CQzdbRecordset::GetFieldValueAsString(long index) { return m_pRecordset->GetFieldValueAsString(index); }
CString CQzdbRecordset::GetFieldValueAsString(const char* name) { return m_pRecordset->GetFieldValueAsString(name); }
int CQzdbRecordset::SetFieldValue(long index, COleVariant& value) { return m_pRecordset->SetFieldValue(index, value); }
int CQzdbRecordset::SetFieldValue(const char* name, COleVariant& value)
{
    return m_pRecordset->SetFieldValue(name, value);
}
int CQzdbRecordset::Update(int report) { return m_pRecordset->Update(report); }

// The requery comes before the step because ADO goes back to the first record when it runs a query
// again, which would lose a position just reached. The resync comes after it, as it is meant for
// the record arrived at. Its outcome does not affect the result, which reports the move alone.
int CQzdbRecordset::Move(long n)
{
    RequeryWhenDue(*m_pRecordset, RequeryFlag, RequeryTimeout, lastRequery);
    const BOOL moved = m_pRecordset->Move(n);
    if (moved && resyncSupported && ResyncFlag) m_pRecordset->Resync(1);
    return moved ? 1 : 0;
}

// MoveFirst and MoveNext skip the requery and resync that Move does, whatever the flags say.
int CQzdbRecordset::MoveFirst() { return m_pRecordset->MoveFirst(); }
int CQzdbRecordset::MoveNext() { return m_pRecordset->MoveNext(); }
int CQzdbRecordset::IsEOF() { return m_pRecordset->IsEOF(); }
int CQzdbRecordset::Sort(const char* criteria) { return m_pRecordset->Sort(criteria); }
int CQzdbRecordset::ResyncIsSupported() { return m_pRecordset->ResyncIsSupported(); }
// An explicit call is not held back by ResyncFlag or resyncSupported; those two govern only the
// automatic resync in Move.
int CQzdbRecordset::Resync(int currentOnly) { return m_pRecordset->Resync(currentOnly); }
// Leaves lastRequery alone, so the timed requery in Move still counts from the earlier time.
int CQzdbRecordset::Requery() { return m_pRecordset->Requery(); }
// Changes made after this call stay open until CommitTrans keeps them or RollbackTrans undoes
// them.
int CQzdbRecordset::BeginTrans() { return m_pRecordset->BeginTrans(); }
int CQzdbRecordset::CommitTrans() { return m_pRecordset->CommitTrans(); }
int CQzdbRecordset::RollbackTrans() { return m_pRecordset->RollbackTrans(); }
