// The maintenance commands of Access and SQL Server GeoDatabases: database
// indexes of a feature class, deletion of selected features, spatial-index
// rebuild, removal of a class, creation and removal of the metadata tables,
// metadata repair and statistics. The two kinds share every step; what
// differs (titles, labels, the index list, the database named in the texts)
// is chosen by the kind.
//
// The Access kind is an SQLite file and the SQL Server kind reaches
// PostgreSQL here: the index statements are written for the engine behind
// the connection, with the index names the GeoDatabase writer gives them.
#include <functional>
#include <vector>

#include "AdoException.h"
#include "CommandRun.h"
#include "Commands.h"
#include "ConversionCommands.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseTransaction.h"
#include "GeoDatabaseUtility.h"
#include "GeoDatabaseWriter.h"
#include "ShapeFile.h"
#include "SqlDialect.h"

using vortana::db::DialectIndexName;
using vortana::db::DialectQuoteName;
using vortana::db::SqlDialect;

namespace {

using conversion_commands::Usage;
using conversion_commands::Format;

// The kind follows from the entry point that was called, an Acc_ or a Sql_ one, and says nothing
// of the engine that answers. Where the engine matters, the code asks the open connection with
// GeoDatabaseDialect, so a Server target may still turn out to be PostgreSQL.
enum class Kind { Access, Server };

// The database a command works on, as the services and the texts need it.
struct Target {
    Kind kind = Kind::Access;
    // The login lives here alone: neither of the two texts below is built from the user or the
    // password, so both can be printed as they are.
    CGeoDatabaseConnectInfo info;
    // The database line of the echo: the file, or server\database.
    CString shown;
    // The database the "present"/"not present" texts name: the file, or the
    // database name (never the login).
    CString named;
};

// The file path serves as connect information and as both texts, so the echo and the presence
// messages name an Access database in the same way.
Target AccessTarget(const char* mdbPath, int timeout)
{
    Target t;
    t.kind = Kind::Access;
    t.info = CGeoDatabaseConnectInfo(CCommandRun::Text(mdbPath), timeout);
    t.shown = t.named = CCommandRun::Text(mdbPath);
    return t;
}

// With server "gis1" and database "roads" the echo shows "gis1\roads" while the presence messages
// say "roads". The user and password go into the connect information and into neither text.
Target ServerTarget(const char* server, const char* database, const char* user, const char* password, int timeout)
{
    Target t;
    t.kind = Kind::Server;
    t.info = CGeoDatabaseConnectInfo(CCommandRun::Text(server), CCommandRun::Text(database), CCommandRun::Text(user),
                                     CCommandRun::Text(password), timeout);
    t.shown = CCommandRun::Text(server) + "\\" + CCommandRun::Text(database);
    t.named = CCommandRun::Text(database);
    return t;
}

// Console echo (title, blank line, lines) and log echo (start time and
// asterisks, then the lines as the log takes them).
void Echo(CCommandRun& run, const char* title, const CString& consoleLines, const CString& logLines)
{
    // The title goes to the console text only. The log text opens with the start time, a space and
    // a row of 87 asterisks, which sets the runs apart, and then takes its own lines, since the
    // callers may end the two differently.
    run.Echo(CString(title) + "\n\n" + consoleLines, run.StartTime() + " " + CString('*', 87) + "\n" + logLines);
}

// An existence test of a service: whatever it throws is a "no".
bool Probe(const std::function<int()>& test)
{
    // A failed connection and a real absence come out alike here. The class commands then answer
    // that the class is not present, while the command that creates the metadata tables takes the
    // "no" as leave to go on and meets the failure in the creation itself.
    try {
        AdoQuietScope quiet;
        return test() != 0;
    } catch (...) {
        return false;
    }
}

// The message for a missing class is given here, so a caller only has to return 0 and must not
// report it a second time.
bool FeatureClassPresent(const Target& t, const CString& fc)
{
    if (Probe([&] { return CGeoDatabaseUtility::ExistFeatureClass(t.info, fc); })) return true;
    CString text;
    text.Format("\nFeature Class %s is not present in input GeoDatabase.\n\n", fc.c_str());
    CCommandRun::Report(text);
    return false;
}

// These words belong to the presence messages; the echoes carry their own wording in Labels, so a
// change of name has to be made in both.
const char* DatabaseWord(Kind kind) { return kind == Kind::Access ? "ACCESS" : "SQL Server"; }

// "GeoDatabase is ... present in %s ACCESS|SQL Server Database.\n\n"
void ReportPresence(const Target& t, bool present)
{
    // Both formats take the same two strings in the same order, which lets one call fill either. A
    // Server target named "roads" without metadata tables gives "GeoDatabase is not present in
    // roads SQL Server Database."
    CString text;
    text.Format(present ? "GeoDatabase is already present in %s %s Database.\n\n"
                        : "GeoDatabase is not present in %s %s Database.\n\n",
                t.named.c_str(), DatabaseWord(t.kind));
    CCommandRun::Report(text);
}

// --- the index commands -------------------------------------------------------

struct IndexSpec {
    // The name as the messages show it. On SQLite and PostgreSQL the index in the database carries
    // the name that DialectIndexName makes of this one and the table.
    const char* name;
    const char* column;
    bool onClassTable;  // the feature-class table, else the spatial-index table
    // Kept for all engines. Creating such an index fails if the column already holds duplicates,
    // and that failure is reported for this index alone.
    bool unique;
    // Read only when the statement is written for a native server.
    bool clustered;
};

// Creating and dropping walk the same list, so a drop asks for just the indexes a create would
// have made. An entry added here takes part in both commands. For Access the list starts with the
// one index on the class table; for a server all entries are on the spatial-index table.
std::vector<IndexSpec> IndexesOf(Kind kind)
{
    if (kind == Kind::Access)
        return {{"FDO_OBJECTID", "OBJECTID", true, true, false},
                {"IndexedObjectId_Index", "IndexedObjectId", false, false, false},
                {"MinGX_Index", "MinGX", false, false, false},
                {"MinGY_Index", "MinGY", false, false, false},
                {"MaxGX_Index", "MaxGX", false, false, false},
                {"MaxGY_Index", "MaxGY", false, false, false}};
    // FDO_OBJECTID of a SQL Server class is the writer's and stays.
    return {{"IndexedObjectId_Index", "IndexedObjectId", false, true, true},
            {"MinGX_Index", "MinGX", false, false, false},
            {"MinGY_Index", "MinGY", false, false, false},
            {"MaxGX_Index", "MaxGX", false, false, false},
            {"MaxGY_Index", "MaxGY", false, false, false}};
}

// The dot-separated parts of a table name (owner, table).
std::vector<CString> NameParts(const CString& name)
{
    std::vector<CString> parts;
    // The start of the part being read. It moves to just after each dot, so the dots themselves
    // land in no part.
    int start = 0;
    for (int i = 0; i <= name.GetLength(); ++i) {
        // The loop goes one step past the last character, and that step closes the last part as a
        // dot would; the length test comes first so that no character is read there. "dbo.roads"
        // is cut at 3 and at 9 into "dbo" and "roads". An empty name gives one empty part, so the
        // result has at least one element and back() can be called on it.
        if (i < name.GetLength() && name[i] != '.') continue;
        parts.push_back(name.Mid(start, i - start));
        start = i + 1;
    }
    return parts;
}

// The statement that creates or drops one index, for the engine behind the
// connection. A genuine server takes the native texts: "[table].[index]" on
// dropping, CLUSTERED kept. SQLite and PostgreSQL keep index names per
// schema, so the index takes the name its table gives it (the writer's
// naming); PostgreSQL has no clustered index and drops the word. The names
// are quoted in the engine's way, the closing character doubled.
CString IndexStatement(SqlDialect d, bool create, const IndexSpec& ix, const CString& table)
{
    // A native server takes the index under its plain name, because index names there need to be
    // unique only within their table.
    if (d == SqlDialect::Native) {
        const CString t = GeoDatabaseBracketName(table);
        const CString i = DialectQuoteName(d, ix.name);
        // The table must be named when dropping, since several tables of a native server may have
        // an index of this name, such as MinGX_Index.
        if (!create) return "DROP INDEX " + t + "." + i;
        // For the first server entry this reads CREATE UNIQUE CLUSTERED INDEX, then the index, the
        // table and IndexedObjectId in parentheses. The first operand is made a CString so that
        // the plus signs join strings and do not add pointers.
        return CString("CREATE ") + (ix.unique ? "UNIQUE " : "") + (ix.clustered ? "CLUSTERED " : "") + "INDEX " + i +
               " ON " + t + " (" + DialectQuoteName(d, ix.column) + ")";
    }
    const std::vector<CString> parts = NameParts(table);
    CString owner;  // "owner." quoted, when the name has one
    // The bound is written as p + 1 < size so that nothing is subtracted from an unsigned size.
    // For "dbo.roads" only part 0 is taken, giving the quoted dbo and a dot; a name without dots
    // leaves the owner empty.
    for (size_t p = 0; p + 1 < parts.size(); ++p) owner += DialectQuoteName(d, parts[p]) + ".";
    // The name is composed from the bare table part first and quoted as a whole afterwards.
    // Quoting the pieces before joining them would put quote characters inside the name. Creating
    // and dropping both pass through here, so they arrive at the same name.
    const CString index = DialectQuoteName(d, DialectIndexName(parts.back(), ix.name));
    // No table is named here: in these engines an index is found by its own name within the
    // schema, so the owner stands before the index.
    if (!create) return "DROP INDEX " + owner + index;
    // When creating, the owner stands before the table and not before the index. PostgreSQL
    // accepts no schema on the new index's name and puts the index into the schema of its table.
    return CString("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX " + index + " ON " + owner +
           DialectQuoteName(d, parts.back()) + " (" + DialectQuoteName(d, ix.column) + ")";
}

// Runs one statement as it is; false with the engine's description of the
// failure. The statement runs behind an undo point so that a failure does
// not spoil the rest of the transaction.
bool RunStatement(CAdoConnection& c, const CString& sql, CString& description)
{
    // PostgreSQL refuses all further statements of a transaction once one has failed, until it is
    // rolled back to a savepoint. Without this point one index that exists already would make the
    // rest of the list fail too.
    GeoDatabaseSavepoint point(c, "gdb_maintenance");
    // Leaving here or from the handler below passes by Keep, so the undo point is kept only after
    // a statement that went through.
    if (!c.m_pConnection) {
        description = "The connection is not open.";
        return false;
    }
    try {
        c.m_pConnection->Execute(sql);
    } catch (const AdoError& e) {
        // The description ends up in the text the caller reports, so it is masked before it leaves
        // this function. Only AdoError is turned into a result; other exceptions travel on to the
        // guard around the command.
        description = MaskSecrets(e.Description());
        return false;
    }
    // Success means both that the statement ran and that its undo point could be given up; the
    // caller reports the index as made or dropped only then.
    return point.Keep();
}

// The pool entry of the index commands, given back (uncommitted work rolled
// back) on every way out.
class PoolEntry {
public:
    // The object takes over the entry, and the code that opened it must not close it as well.
    explicit PoolEntry(CGeoDatabaseConnection* e) : m_e(e) {}
    ~PoolEntry() { GeoDatabaseCloseConnection(m_e); }
    // Two copies would give the same entry back twice, so the object can be neither copied nor
    // assigned.
    PoolEntry(const PoolEntry&) = delete;
    PoolEntry& operator=(const PoolEntry&) = delete;

private:
    CGeoDatabaseConnection* m_e;
};

// The class name is bound to the question mark and not written into the text, so a quote character
// in a name needs no escaping. The inner join returns a row only for a class listed in both
// metadata tables. Of the columns it brings back, the caller reads FieldName.
const char* const kClassQuery =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].* FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] = [GDB_GeomColumns].[TableName] WHERE [GDB_GeomColumns].[TableName] = ?";

// Works in one transaction on one connection: the class is looked for, its shape field gives the
// name of the spatial-index table, and then the list of IndexesOf is run statement by statement
// and committed together. It returns 0 only for what fails before the first statement.
int FeatureClassIndexes(const Target& t, const CString& fc, bool create)
{
    if (!FeatureClassPresent(t, fc)) return 0;
    // The pointer is declared outside the inner block because the quiet scope has to end with that
    // block, before an error is reported, while the entry is needed further on.
    CGeoDatabaseConnection* e = nullptr;
    {
        AdoQuietScope quiet;
        e = GeoDatabaseOpenConnection(t.info, 3);
    }
    if (!e) {
        CCommandRun::Report("\nError while opening GeoDatabase\n\n");
        return 0;
    }
    // Taken over only after the null test, so the destructor has a real entry to close. As closing
    // rolls back what is not committed, CommitTrans must run before this object goes out of scope.
    PoolEntry release(e);
    // A reference into the pool entry, usable only as long as the entry above is held.
    CAdoConnection& c = e->m_Connection;

    // The shape field from the metadata row, found by the class's simple name.
    GeoDatabaseRows rows;
    bool found = false;
    try {
        AdoQuietScope quiet;
        // The query uses the simple name, as the metadata stores it, even when the command was
        // given "owner.table". A row must be there, and so must the FieldName column: the index
        // read further down is cast to size_t, and a negative one would become a huge number.
        found = GeoDatabaseQuery(c, kClassQuery,
                                 {COleVariant(CGeoDatabaseUtility::FeatureClassSimpleName(t.info, fc).c_str())}, rows) &&
                !rows.rows.empty() && rows.Column("FieldName") >= 0;
    } catch (...) {
        // A query that throws is told to the user in the same words as a class without a metadata
        // row.
        found = false;
    }
    if (!found) {
        CString text;
        text.Format("\nError:\n\nCannot find Feature Class %s in target GeoDatabase.\n\n", fc.c_str());
        CCommandRun::Report(text);
        return 0;
    }
    // Built from the name as it was given, owner included: "dbo.roads" with the field SHAPE
    // becomes "dbo.roads_SHAPE_index". The owner stays in front of the first dot, so
    // IndexStatement can split this name as it splits that of the class.
    CString indexTable;
    indexTable.Format("%s_%s_index", fc.c_str(),
                      VariantToString(rows.rows[0][static_cast<size_t>(rows.Column("FieldName"))]).c_str());

    // Asked of the connection and not derived from the kind, since a Server target does not tell
    // which engine is behind it.
    const SqlDialect d = GeoDatabaseDialect(c);
    for (const IndexSpec& ix : IndexesOf(t.kind)) {
        // The class table is addressed by the name the command was given, the other entries by the
        // name just built. The reference binds to one of two strings that both outlive the loop.
        const CString& table = ix.onClassTable ? fc : indexTable;
        CString description;
        // A failure is reported and the loop goes on, so running the create command again on a
        // class that has some of its indexes still adds the missing ones.
        if (RunStatement(c, IndexStatement(d, create, ix, table), description)) {
            CString text;
            // The last placeholder is filled with nothing for the class table. For MinGX_Index the
            // text becomes "Created index MinGX_Index on Feature Class spatial index table".
            text.Format(create ? "Created index %s on Feature Class%s\n\n" : "Dropped index %s on Feature Class%s\n\n",
                        ix.name, ix.onClassTable ? "" : " spatial index table");
            CCommandRun::Both(text);
        } else {
            CString text;
            text.Format(create ? "\nError while creating index %s in table %s:\n%s\n\n"
                               : "\nError while dropping index %s from table %s:\n%s\n\n",
                        ix.name, table.c_str(), description.c_str());
            CCommandRun::Report(text);
        }
    }
    // Committed, and done, whichever statements failed: each failure has
    // been reported and the others stand.
    c.CommitTrans();
    return 1;
}

// --- the other feature-class commands ----------------------------------------

int DeleteFeatures(const Target& t, const CString& fc, const CString& where, CAdvanceNotifier* notifier)
{
    CGeoDatabaseWriter writer;
    // The notifier is handed over before the update begins, so the writer has it for the whole of
    // its work.
    writer.SetAdvanceNotifier(notifier);
    if (!FeatureClassPresent(t, fc)) return 0;
    CCommandRun::Console("Deleting features from Feature Class...");
    CGeoDatabaseConnectInfo info = t.info;
    // Stays false when the update cannot even begin. In that case EndUpdate is not called, and the
    // failure text below covers this too.
    bool ok = false;
    if (writer.BeginUpdate(info, fc, fc, where, nullptr, 1, 0)) {
        // A delete that stops half-way is undone: either the whole selection
        // goes, or nothing does.
        const bool deleted = writer.DeleteFeatures(where, nullptr) == 1;
        // An update that has begun is ended on both paths; only the mode differs. Without the
        // rollback mode, features deleted before the failure would be committed along with it.
        const int ended = writer.EndUpdate(deleted ? ORX_END_COMMIT : ORX_END_ROLLBACK, ORX_EXTENT_ENLARGE);
        // Both results count. A rollback that works is still a failed command, and so is a
        // deletion whose commit failed.
        ok = deleted && ended;
    }
    if (!ok) {
        CCommandRun::Both("\n\nErrors found in deleting records.\n\n");
        return 0;
    }
    CCommandRun::Both("\n\nDone.\n\n");
    return 1;
}

// Opens its connections first, then checks the class, clears the old index table where the engine
// calls for it, and builds the new one. The first two steps only save time on a server: when they
// fail the rebuild goes on without them.
int RebuildSpatialIndex(const Target& t, const CString& fc, double ox, double oy, double size,
                        CAdvanceNotifier* notifier)
{
    CCommandRun::Console("Processing     ");
    // On a server every step below would log in on a read connection of its
    // own: one kept open for the whole rebuild serves the class check, the
    // old table's test and the reading of the features. Each statement on
    // it still sees what the others committed. A connection that cannot be
    // opened here changes nothing: the steps report their own failures.
    CGeoDatabaseConnection* reads = nullptr;
    if (t.kind == Kind::Server) {
        try {
            AdoQuietScope quiet;
            reads = GeoDatabaseOpenConnection(t.info, 1);
        } catch (...) {
            reads = nullptr;
        }
    }
    // A guard of its own that accepts null, because reads stays null for an Access file and after
    // a failed opening. It is declared before the shared pointer below, so the read connection is
    // given back after that pointer has let go of its connections.
    struct Release {
        CGeoDatabaseConnection* e;
        ~Release()
        {
            if (e) GeoDatabaseCloseConnection(e);
        }
    } release{reads};
    // The rebuild's own server connections log in meanwhile.
    std::shared_ptr<CSpatialIndexConnections> ahead;
    // Skipped when the read connection could not be opened, so a server that does not answer is
    // not tried again at this point.
    if (reads) {
        try {
            AdoQuietScope quiet;
            ahead = CGeoDatabaseUtility::OpenSpatialIndexConnections(t.info, notifier != nullptr);
        } catch (...) {
            // An empty pointer is a valid state: get() then hands null to CreateSpatialIndex
            // further down.
            ahead.reset();
        }
    }
    // Placed after the openings so that the check can use the read connection. The return for a
    // missing class still gives the connections back through the objects above.
    if (!FeatureClassPresent(t, fc)) return 0;
    // The engine can be asked only over an open connection. With reads null a server is therefore
    // handled by the next branch, whatever the engine.
    if (t.kind == Kind::Server && reads && GeoDatabaseDialect(reads->m_Connection) == vortana::db::SqlDialect::Postgres) {
        // PostgreSQL: the rebuild itself drops the old table, in the
        // transaction that puts the new one in its place (or, without bulk
        // transactions, in the one that makes it), so a rebuild that fails
        // leaves the old index as it was.
    } else if (t.kind == Kind::Server) {
        // The old table's test and removal: a failure there is not reported,
        // the rebuild makes the table anew.
        try {
            AdoQuietScope quiet;
            // The test and the removal share one try block, so an exception in either ends this
            // step and the rebuild goes on.
            if (CGeoDatabaseUtility::ExistSpatialIndex(t.info, fc)) CGeoDatabaseUtility::RemoveSpatialIndex(t.info, fc);
        } catch (...) {
        }
    } else if (Probe([&] { return CGeoDatabaseUtility::ExistSpatialIndex(t.info, fc); })) {
        // For an Access file only the test is shielded by Probe. An exception from the removal
        // itself leaves this function and reaches the guard around the command.
        CGeoDatabaseUtility::RemoveSpatialIndex(t.info, fc);
    }
    // The shared pointer stays the owner; the call is only lent the raw pointer for as long as it
    // runs.
    if (!CGeoDatabaseUtility::CreateSpatialIndex(t.info, fc, ox, oy, size, notifier, ahead.get())) {
        CCommandRun::Both("\n\nErrors found in index creation.\n\n");
        return 0;
    }
    CCommandRun::Both("\n\nDone.\n\n");
    return 1;
}

int RemoveFeatureClass(const Target& t, const CString& fc)
{
    if (!FeatureClassPresent(t, fc)) return 0;
    CCommandRun::Console("Removing Feature Class tables...");
    if (!CGeoDatabaseUtility::RemoveFeatureClass(t.info, fc)) {
        CCommandRun::Both("\n\nErrors found in Feature Class removal.\n\n");
        return 0;
    }
    CCommandRun::Both("\n\nDone.\n\n");
    return 1;
}

// --- the GeoDatabase commands ----------------------------------------------------

bool GeoDatabasePresent(const Target& t)
{
    // Through Probe, an error while looking counts as absent. The commands that need the tables
    // then stop with the "not present" text and touch nothing.
    return Probe([&] { return CGeoDatabaseUtility::ExistGeoDatabase(t.info); });
}

// The presence test works the other way round from the commands below: tables that already exist
// are a refusal with result 0, so this command does not create over an existing GeoDatabase.
int InitGeoDatabase(const Target& t)
{
    if (GeoDatabasePresent(t)) {
        ReportPresence(t, true);
        return 0;
    }
    CCommandRun::Console("Creating GeoDatabase tables...");
    // Set outside the block so that the result outlives the quiet scope, which ends before the
    // outcome is printed.
    int created = 0;
    {
        // An unreachable server is this command's own failure text.
        AdoQuietScope quiet;
        created = CGeoDatabaseUtility::CreateGeoDatabase(t.info);
    }
    if (!created) {
        CCommandRun::Console("\n\nErrors found in GeoDatabase creation.\n\n");
        return 0;
    }
    CCommandRun::Console("\n\nDone.\n\n");
    return 1;
}

// Absent tables give 0, not a silent success, so a second removal in a row returns 0 with the "not
// present" message.
int RemoveGeoDatabase(const Target& t)
{
    if (!GeoDatabasePresent(t)) {
        ReportPresence(t, false);
        return 0;
    }
    CCommandRun::Console("Removing GeoDatabase tables...");
    if (!CGeoDatabaseUtility::RemoveGeoDatabase(t.info)) {
        CCommandRun::Console("\n\nErrors found in GeoDatabase removal.\n\n");
        return 0;
    }
    CCommandRun::Console("\n\nDone.\n\n");
    return 1;
}

// The service does the repairs and fills the list with a line for each action; here they are only
// printed. Result 0 means that the tables were absent or could not be read.
int RepairGeoDatabase(const Target& t)
{
    if (!GeoDatabasePresent(t)) {
        ReportPresence(t, false);
        return 0;
    }
    CStringArray actions;
    if (!CGeoDatabaseUtility::Repair(t.info, actions)) {
        CCommandRun::Console("\n\nErrors found in GeoDatabase reading.\n\n");
        return 0;
    }
    // Nothing to repair is a success, and it is told by a sentence of its own instead of an empty
    // list with a total of 0.
    if (actions.GetSize() == 0) {
        CCommandRun::Console("\nNo repair actions done in GeoDatabase.\n\n");
        return 1;
    }
    CCommandRun::Console("\nRepair actions done in GeoDatabase:\n");
    for (int i = 0; i < actions.GetSize(); ++i) CCommandRun::Console(actions[i] + "\n");
    CString total;
    // The cast matches the argument to %ld, as the compiler does not convert arguments of a
    // variadic call to the type the format expects.
    total.Format("\n\nN. %ld repair actions done in GeoDatabase.\n\n", static_cast<long>(actions.GetSize()));
    CCommandRun::Console(total);
    return 1;
}

// Reads all the classes in one call into parallel arrays, prints a row for each and adds up the
// feature counts. A GeoDatabase without classes prints the header and two totals of 0, and still
// returns 1.
int GeoDatabaseStats(const Target& t)
{
    if (!GeoDatabasePresent(t)) {
        ReportPresence(t, false);
        return 0;
    }
    CString header;
    // The rule of dashes is as long as the header: the widths 30, 8, 12, 4, 4 and 8 make 66, and
    // the five spaces between them bring it to 71. A changed width has to be changed here, in the
    // dash count and in the row format.
    header.Format("%-30s %-8s %-12s %-4s %-4s %-8s\n%s\n", "Feature Class", "Features", "Type", "HasZ", "HasM",
                  "GridSize", CString('-', 71).c_str());
    CCommandRun::Console(header);
    // Position i in each of the filled arrays speaks of the same class.
    CStringArray names, descriptions, fields;
    CArray<int> counts, types, hasZ, hasM;
    CArray<double> grid;
    const bool server = t.kind == Kind::Server;
    // The optional outputs are passed by pointer, and null stands for the ones not wanted. The
    // shape field names are requested only for a server, because only there do they decide the
    // type shown.
    if (!CGeoDatabaseUtility::ListFeatureClass(t.info, names, descriptions, &counts, &types, server ? &fields : nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &grid, &hasZ,
                                               &hasM)) {
        CCommandRun::Console("\n\nErrors found in GeoDatabase reading.\n\n");
        return 0;
    }
    long records = 0;
    for (int i = 0; i < names.GetSize(); ++i) {
        CString type = GetFeatureTypeName(types[i]);
        // A server's annotation class is recognised by the name of its shape field and shown as
        // such in place of its geometry type. The size test comes before the access, so a shorter
        // list of fields is not read past its end.
        if (server && i < fields.GetSize() && fields[i] == "ANNO_RECT_SHAPE") type = "ANNOTATION";
        CString row;
        // The widths are minimums: a class name longer than 30 characters is printed whole and
        // pushes its row to the right. The grid size comes last, with up to ten significant digits
        // and no trailing zeros, so 250.50 appears as 250.5.
        row.Format("%-30s %-8ld %-12s %-4u %-4u %-.10G\n", names[i].c_str(), static_cast<long>(counts[i]),
                   type.c_str(), static_cast<unsigned>(hasZ[i]), static_cast<unsigned>(hasM[i]), grid[i]);
        CCommandRun::Console(row);
        records += counts[i];
    }
    CString classes, total;
    classes.Format("\nN. %ld Feature Classes present in GeoDatabase.\n", static_cast<long>(names.GetSize()));
    total.Format("\nN. %ld records present in GeoDatabase.\n\n", records);
    CCommandRun::Console(classes);
    CCommandRun::Console(total);
    return 1;
}

// --- echoes and frames -----------------------------------------------------------

// Labels of the two kinds, padded to the value column of each echo.
struct Labels {
    // These are format strings. The Access and the server version of a label must keep the same
    // placeholders in the same order, because the callers pass the same arguments for either kind.
    const char* fc;      // database + class
    const char* del;     // database + class + selection
    // Each number is followed by a string placeholder, which takes " (Auto)" or nothing.
    const char* grid;    // database + class + three grid lines
    // Ends with a single newline, unlike the other three; the blank line after it is added for the
    // console only, by RunGeoDatabaseCommand.
    const char* gdb;     // database only
};

const Labels& LabelsOf(Kind kind)
{
    // Static, so the returned reference stays valid after the call.
    static const Labels access = {
        "ACCESS database: %s\nFeature Class:   %s\n\n",
        "ACCESS database:    %s\nFeature Class:      %s\nFeatures to delete: %s\n\n",
        "ACCESS database: %s\nFeature Class:   %s\nGrid Origin X:   %.6lf%s\nGrid Origin Y:   %.6lf%s\n"
        "Grid Size:       %.6lf%s\n\n",
        "ACCESS database:  %s\n"};
    static const Labels server = {
        "SQL Server database: %s\nFeature Class:       %s\n\n",
        "SQL Server database: %s\nFeature Class:       %s\nFeatures to delete:  %s\n\n",
        "SQL Server database: %s\nFeature Class:       %s\nGrid Origin X:       %.6lf%s\nGrid Origin Y:       %.6lf%s\n"
        "Grid Size:           %.6lf%s\n\n",
        "SQL Server database:  %s\n"};
    return kind == Kind::Access ? access : server;
}

// The common frame of the commands that take a class and nothing more: echo first, then the work
// inside the guard, whose result becomes that of the command. As the echo comes before the
// presence check, a refused command has still shown what it was asked to do.
int RunFeatureClassCommand(const Target& t, const char* title, const char* fcArg, CAdvanceNotifier* notifier,
                           const std::function<int(const CString&)>& work)
{
    CCommandRun run(notifier);
    const CString fc = CCommandRun::Text(fcArg);
    const CString lines = Format(LabelsOf(t.kind).fc, {t.shown, fc});
    Echo(run, title, lines, lines);
    // The work receives the converted class name, the same string the echo has shown.
    return run.Guard(CCommandRun::MaintenanceGeneric, [&] { return work(fc); });
}

int RunGeoDatabaseCommand(const Target& t, const char* title, CAdvanceNotifier* notifier,
                          const std::function<int()>& work)
{
    CCommandRun run(notifier);
    const CString line = Format(LabelsOf(t.kind).gdb, {t.shown});
    // The console gets an extra blank line before the results; the log takes the line alone.
    Echo(run, title, line + "\n", line);
    return run.Guard(CCommandRun::MaintenanceException, work);
}

// Has a frame of its own because the echo needs a third line and the work needs the where clause
// as well as the class.
int RunDelete(const Target& t, const char* title, const char* fcArg, const char* whereArg,
              CAdvanceNotifier* notifier)
{
    CCommandRun run(notifier);
    const CString fc = CCommandRun::Text(fcArg), where = CCommandRun::Text(whereArg);
    // The selection is shown as given: an empty one deletes everything.
    const CString lines = Format(LabelsOf(t.kind).del, {t.shown, fc, where});
    Echo(run, title, lines, lines);
    return run.Guard(CCommandRun::MaintenanceGeneric, [&] { return DeleteFeatures(t, fc, where, notifier); });
}

int RunRebuild(const Target& t, const char* title, const char* fcArg, double ox, double oy, double size,
               CAdvanceNotifier* notifier)
{
    CCommandRun run(notifier);
    const CString fc = CCommandRun::Text(fcArg);
    // A size of 0 or less lets the rebuild choose the grid from the extent.
    const bool automatic = !(size > 0);
    // The test is written as "not greater than 0", so a NaN also counts as automatic. With origins
    // 100 and 200 and a size of -5 both origins become 0, while the size goes on as -5 and is
    // echoed as "-5.000000 (Auto)". An origin therefore counts only together with a positive size.
    if (automatic) ox = oy = 0;
    const char* suffix = automatic ? " (Auto)" : "";
    CString lines;
    // Formatted directly, since the label mixes strings with doubles. The order of arguments is
    // fixed by the label: database, class, then each grid number with its suffix.
    lines.Format(LabelsOf(t.kind).grid, t.shown.c_str(), fc.c_str(), ox, suffix, oy, suffix, size, suffix);
    Echo(run, title, lines, lines);
    return run.Guard(CCommandRun::MaintenanceGeneric,
                     [&] { return RebuildSpatialIndex(t, fc, ox, oy, size, notifier); });
}

// --- usage texts -------------------------------------------------------------------

const char* const kAccTimeout = "Optional parameters:\n-T  <Timeout>  = Timeout in milliseconds for database operations\n";
// Ends right after its last parameter line, so another block such as kWhere or kGrid can follow
// and continue the same list.
const char* const kAccClass =
    "Parameters:\n<MDBPath>      = Path of input MDB Access database\n<FeatureClass> = Name of Feature Class table\n";
// Holds the timeout section already and is handed to Usage as it stands; joining kAccTimeout to it
// would print that section twice.
const char* const kAccGdb =
    "Parameters:\n<MDBPath> = Path of input MDB Access database\n\n\n"
    "Optional parameters:\n-T  <Timeout>   = Timeout in milliseconds for database operations\n";
// Despite the prefix of the timeout text, the usages built on this block append kAccTimeout, so a
// change there shows in the commands of both kinds.
const char* const kSqlClass =
    "Parameters:\n<ServerName>   = Name of SQL server host\n<DatabaseName> = SQL server database name\n"
    "<UserID>       = User login to SQL server host\n<Password>     = User password\n"
    "<FeatureClass> = Name of SQL Server Feature Class table\n";
const char* const kSqlGdb =
    "Parameters:\n<ServerName>    = Name of SQL server host\n<DatabaseName>  = SQL server database name\n"
    "<UserID>        = User login to SQL server host\n<Password>      = User password\n\n\n"
    "Optional parameters:\n-T  <Timeout>   = Timeout in milliseconds for database operations\n";
const char* const kWhere = "<WhereClause>  = Where clause to select features to delete\n";
// Curly brackets mark the grid values, as in the command lines of the two rebuild usages, while
// the other parameters stand in angle brackets.
const char* const kGrid =
    "{GridOriginX}  = X coordinate of spatial index origin\n{GridOriginY}  = Y coordinate of spatial index origin\n"
    "{GridSize}     = Size of spatial index cell\n";

// The pieces are joined with nothing between them, so the callers pass the newlines that separate
// the blocks.
CString Join(std::initializer_list<const char*> pieces)
{
    CString text;
    for (const char* p : pieces) text += p;
    return text;
}

}  // namespace

// --- Access ------------------------------------------------------------------------

int CCommands::Acc_FC_CreateIndex(const char* MDBPath, const char* FeatureClass, CAdvanceNotifier* pNotifier,
                                  int Timeout)
{
    const Target t = AccessTarget(MDBPath, Timeout);
    // The lambda holds the target by reference. That works because the target is a local of this
    // method and the work is finished when the call returns.
    return RunFeatureClassCommand(t, "ACC_FC_CreateIndex: Create database index for an ACCESS GeoDatabase Feature Class",
                                  FeatureClass, pNotifier,
                                  [&](const CString& fc) { return FeatureClassIndexes(t, fc, true); });
}

int CCommands::Acc_FC_DropIndex(const char* MDBPath, const char* FeatureClass, CAdvanceNotifier* pNotifier,
                                int Timeout)
{
    const Target t = AccessTarget(MDBPath, Timeout);
    // Same path as the create command; the false passed to FeatureClassIndexes turns the
    // statements and the messages into those of dropping.
    return RunFeatureClassCommand(t, "ACC_FC_DropIndex: Drop database index from an ACCESS GeoDatabase Feature Class",
                                  FeatureClass, pNotifier,
                                  [&](const CString& fc) { return FeatureClassIndexes(t, fc, false); });
}

int CCommands::Acc_FC_DeleteFeatures(const char* MDBPath, const char* FeatureClass, const char* WhereClause,
                                     CAdvanceNotifier* pNotifier, int Timeout)
{
    // The target is a temporary, which lives until the end of the full expression and so for the
    // whole run of the command.
    return RunDelete(AccessTarget(MDBPath, Timeout),
                     "ACC_FC_DeleteFeatures: Delete feature from a Feature Class of an ACCESS GeoDatabase",
                     FeatureClass, WhereClause, pNotifier);
}

int CCommands::Acc_FC_RebuildSpatialIndex(const char* MDBPath, const char* FeatureClass, double GridOriginX,
                                          double GridOriginY, double GridSize, CAdvanceNotifier* pNotifier,
                                          int Timeout)
{
    return RunRebuild(AccessTarget(MDBPath, Timeout),
                      "ACC_FC_RebuildSpatialIndex: Rebuild spatial index for an ACCESS GeoDatabase Feature Class",
                      FeatureClass, GridOriginX, GridOriginY, GridSize, pNotifier);
}

int CCommands::Acc_FC_Remove(const char* MDBPath, const char* FeatureClass, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = AccessTarget(MDBPath, Timeout);
    return RunFeatureClassCommand(t, "ACC_FC_Remove: Remove a Feature Class from an ACCESS GeoDatabase", FeatureClass,
                                  pNotifier, [&](const CString& fc) { return RemoveFeatureClass(t, fc); });
}

int CCommands::Acc_GDB_Init(const char* MDBPath, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = AccessTarget(MDBPath, Timeout);
    return RunGeoDatabaseCommand(t, "ACC_GDB_Init: Initialize ACCESS GeoDatabase tables", pNotifier,
                                 [&] { return InitGeoDatabase(t); });
}

int CCommands::Acc_GDB_Remove(const char* MDBPath, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = AccessTarget(MDBPath, Timeout);
    // No class name is involved: the command concerns the metadata tables of the whole file, and
    // so it uses the frame that echoes the database line only.
    return RunGeoDatabaseCommand(t, "ACC_GDB_Remove: Remove all ACCESS GeoDatabase tables", pNotifier,
                                 [&] { return RemoveGeoDatabase(t); });
}

int CCommands::Acc_GDB_Repair(const char* MDBPath, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = AccessTarget(MDBPath, Timeout);
    return RunGeoDatabaseCommand(t, "ACC_GDB_Repair: Repair metadata in ACCESS GeoDatabase", pNotifier,
                                 [&] { return RepairGeoDatabase(t); });
}

int CCommands::Acc_GDB_Stats(const char* MDBPath, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = AccessTarget(MDBPath, Timeout);
    return RunGeoDatabaseCommand(t, "ACC_GDB_Stats: Statistics about ACCESS GeoDatabase", pNotifier,
                                 [&] { return GeoDatabaseStats(t); });
}

// --- SQL Server ----------------------------------------------------------------------

int CCommands::Sql_FC_CreateIndex(const char* ServerName, const char* DatabaseName, const char* UserID,
                                  const char* Password, const char* FeatureClass, CAdvanceNotifier* pNotifier,
                                  int Timeout)
{
    // From here on the Sql_ methods differ from their Acc_ counterparts in the target and the
    // title. The kind stored in the target then selects the labels, the index list and the steps
    // of the rebuild.
    const Target t = ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout);
    return RunFeatureClassCommand(
        t, "SQL_FC_CreateIndex: Create database index for a SQL Server GeoDatabase Feature Class", FeatureClass,
        pNotifier, [&](const CString& fc) { return FeatureClassIndexes(t, fc, true); });
}

int CCommands::Sql_FC_DropIndex(const char* ServerName, const char* DatabaseName, const char* UserID,
                                const char* Password, const char* FeatureClass, CAdvanceNotifier* pNotifier,
                                int Timeout)
{
    const Target t = ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout);
    return RunFeatureClassCommand(t,
                                  "SQL_FC_DropIndex: Drop database index from SQL Server GeoDatabase Feature Class",
                                  FeatureClass, pNotifier,
                                  [&](const CString& fc) { return FeatureClassIndexes(t, fc, false); });
}

int CCommands::Sql_FC_DeleteFeatures(const char* ServerName, const char* DatabaseName, const char* UserID,
                                     const char* Password, const char* FeatureClass, const char* WhereClause,
                                     CAdvanceNotifier* pNotifier, int Timeout)
{
    return RunDelete(ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout),
                     "SQL_FC_DeleteFeatures: Delete feature from a Feature Class of a SQL Server GeoDatabase",
                     FeatureClass, WhereClause, pNotifier);
}

int CCommands::Sql_FC_RebuildSpatialIndex(const char* ServerName, const char* DatabaseName, const char* UserID,
                                          const char* Password, const char* FeatureClass, double GridOriginX,
                                          double GridOriginY, double GridSize, CAdvanceNotifier* pNotifier,
                                          int Timeout)
{
    // The grid values are passed on unchecked by this method; RunRebuild decides whether they are
    // used or the grid is chosen automatically.
    return RunRebuild(ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout),
                      "SQL_FC_RebuildSpatialIndex: Rebuild spatial index for a SQL Server GeoDatabase Feature Class",
                      FeatureClass, GridOriginX, GridOriginY, GridSize, pNotifier);
}

int CCommands::Sql_FC_Remove(const char* ServerName, const char* DatabaseName, const char* UserID,
                             const char* Password, const char* FeatureClass, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout);
    return RunFeatureClassCommand(t, "SQL_FC_Remove: Remove a Feature Class from a SQL Server GeoDatabase",
                                  FeatureClass, pNotifier,
                                  [&](const CString& fc) { return RemoveFeatureClass(t, fc); });
}

int CCommands::Sql_GDB_Init(const char* ServerName, const char* DatabaseName, const char* UserID,
                            const char* Password, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout);
    return RunGeoDatabaseCommand(t, "SQL_GDB_Init: Initialize SQL Server GeoDatabase tables", pNotifier,
                                 [&] { return InitGeoDatabase(t); });
}

int CCommands::Sql_GDB_Remove(const char* ServerName, const char* DatabaseName, const char* UserID,
                              const char* Password, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout);
    return RunGeoDatabaseCommand(t, "SQL_GDB_Remove: Remove all SQL Server GeoDatabase tables", pNotifier,
                                 [&] { return RemoveGeoDatabase(t); });
}

int CCommands::Sql_GDB_Repair(const char* ServerName, const char* DatabaseName, const char* UserID,
                              const char* Password, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout);
    return RunGeoDatabaseCommand(t, "SQL_GDB_Repair: Repair metadata in SQL Server GeoDatabase", pNotifier,
                                 [&] { return RepairGeoDatabase(t); });
}

int CCommands::Sql_GDB_Stats(const char* ServerName, const char* DatabaseName, const char* UserID,
                             const char* Password, CAdvanceNotifier* pNotifier, int Timeout)
{
    const Target t = ServerTarget(ServerName, DatabaseName, UserID, Password, Timeout);
    return RunGeoDatabaseCommand(t, "SQL_GDB_Stats: Statistics about SQL Server GeoDatabase", pNotifier,
                                 [&] { return GeoDatabaseStats(t); });
}

// --- usage ---------------------------------------------------------------------------

CString CCommands::Acc_FC_CreateIndexUsage()
{
    // The title is a literal separate from the one the command echoes, so a change of wording has
    // to be made in both places.
    return Usage("ACC_FC_CreateIndex: Create database index for an ACCESS GeoDatabase Feature Class",
                 "ACC_FC_CreateIndex <MDBPath> <FeatureClass>", Join({kAccClass, "\n", kAccTimeout}));
}

CString CCommands::Acc_FC_DropIndexUsage()
{
    return Usage("ACC_FC_DropIndex: Drop database index from ACCESS GeoDatabase Feature Class",
                 "ACC_FC_DropIndex <MDBPath> <FeatureClass>", Join({kAccClass, "\n", kAccTimeout}));
}

CString CCommands::Acc_FC_DeleteFeaturesUsage()
{
    // The where clause line follows the class block directly and so reads as its third parameter;
    // the blank lines come only before the optional section.
    return Usage("ACC_FC_DeleteFeatures: Delete feature from a Feature Class of an ACCESS GeoDatabase",
                 "ACC_FC_DeleteFeatures <MDBPath> <FeatureClass> <WhereClause>",
                 Join({kAccClass, kWhere, "\n\n", kAccTimeout}));
}

CString CCommands::Acc_FC_RebuildSpatialIndexUsage()
{
    return Usage("ACC_FC_RebuildSpatialIndex: Rebuild spatial index for an ACCESS GeoDatabase Feature Class",
                 "ACC_FC_RebuildSpatialIndex <MDBPath> <FeatureClass> {GridOriginX} {GridOriginY} {GridSize}",
                 Join({kAccClass, kGrid, "\n", kAccTimeout}));
}

CString CCommands::Acc_FC_RemoveUsage()
{
    return Usage("ACC_FC_Remove: Remove a Feature Class from an ACCESS GeoDatabase",
                 "ACC_FC_Remove <MDBPath> <FeatureClass>", Join({kAccClass, "\n\n", kAccTimeout}));
}

CString CCommands::Acc_GDB_InitUsage()
{
    return Usage("ACC_GDB_Init: Initialize ACCESS GeoDatabase tables", "ACC_GDB_Init <MDBPath>", kAccGdb);
}

CString CCommands::Acc_GDB_RemoveUsage()
{
    return Usage("ACC_GDB_Remove: Remove all ACCESS GeoDatabase tables", "ACC_GDB_Remove <MDBPath>", kAccGdb);
}

CString CCommands::Acc_GDB_RepairUsage()
{
    return Usage("ACC_GDB_Repair: Repair metadata in Access GeoDatabase", "ACC_GDB_Repair <MDBPath>", kAccGdb);
}

CString CCommands::Acc_GDB_StatsUsage()
{
    return Usage("ACC_GDB_Stats: Statistics about Access GeoDatabase", "ACC_GDB_Stats <MDBPath>", kAccGdb);
}

CString CCommands::Sql_FC_CreateIndexUsage()
{
    return Usage("SQL_FC_CreateIndex: Create database index for a SQL Server GeoDatabase Feature Class",
                 "SQL_FC_CreateIndex <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass>",
                 Join({kSqlClass, "\n", kAccTimeout}));
}

CString CCommands::Sql_FC_DropIndexUsage()
{
    return Usage("SQL_FC_DropIndex: Drop database index from SQL Server GeoDatabase Feature Class",
                 "SQL_FC_DropIndex <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass>",
                 Join({kSqlClass, "\n", kAccTimeout}));
}

CString CCommands::Sql_FC_DeleteFeaturesUsage()
{
    return Usage("SQL_FC_DeleteFeatures: Delete feature from a Feature Class of a SQL Server GeoDatabase",
                 "SQL_FC_DeleteFeatures <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass> <WhereClause>",
                 Join({kSqlClass, kWhere, "\n\n", kAccTimeout}));
}

CString CCommands::Sql_FC_RebuildSpatialIndexUsage()
{
    // The command line is written as two adjacent literals that the compiler joins. The space at
    // the end of the first keeps <FeatureClass> and {GridOriginX} apart.
    return Usage("SQL_FC_RebuildSpatialIndex: Rebuild spatial index for a SQL Server GeoDatabase Feature Class",
                 "SQL_FC_RebuildSpatialIndex <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass> "
                 "{GridOriginX} {GridOriginY} {GridSize}",
                 Join({kSqlClass, kGrid, "\n", kAccTimeout}));
}

CString CCommands::Sql_FC_RemoveUsage()
{
    return Usage("SQL_FC_Remove: Remove a Feature Class from a SQL Server GeoDatabase",
                 "SQL_FC_Remove <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass>",
                 Join({kSqlClass, "\n", kAccTimeout}));
}

CString CCommands::Sql_GDB_InitUsage()
{
    // The four server commands without a class share this one parameter text, so an edit to it
    // changes all their usages.
    return Usage("SQL_GDB_Init: Initialize SQL Server GeoDatabase tables",
                 "SQL_GDB_Init <ServerName> <DatabaseName> <UserID> <Password>", kSqlGdb);
}

CString CCommands::Sql_GDB_RemoveUsage()
{
    return Usage("SQL_GDB_Remove: Remove all SQL Server GeoDatabase tables",
                 "SQL_GDB_Remove <ServerName> <DatabaseName> <UserID> <Password>", kSqlGdb);
}

CString CCommands::Sql_GDB_RepairUsage()
{
    return Usage("SQL_GDB_Repair: Repair metadata in SQL Server GeoDatabase",
                 "SQL_GDB_Repair <ServerName> <DatabaseName> <UserID> <Password>", kSqlGdb);
}

CString CCommands::Sql_GDB_StatsUsage()
{
    return Usage("SQL_GDB_Stats: Statistics about SQL Server GeoDatabase",
                 "SQL_GDB_Stats <ServerName> <DatabaseName> <UserID> <Password>", kSqlGdb);
}
