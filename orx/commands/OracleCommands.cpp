// The Oracle Spatial commands: SHP2ORA, which loads a shapefile through the
// outside bulk-load program, and the five maintenance commands.
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "CommandRun.h"
#include "Commands.h"
#include "ConversionCommands.h"
#include "Connection.h"
#include "ConversionFlow.h"
#include "FileUtils.h"
#include "Home.h"
#include "OracleLoadRun.h"
#include "OracleSDOLoader.h"
#include "OrbalDatasetSource.h"
#include "OracleSDOUtility.h"
#include "ShapeFile.h"

namespace {

using conversion_commands::LogHead;
using conversion_commands::Usage;
using conversion_commands::Format;

// Goes into the connect info that OracleInfo builds, so the load and the maintenance commands all
// use this one value.
constexpr long kOracleTimeout = 10000;

// Console: the title, an empty line, the lines and an empty line. Log: the
// start-time row, the lines and, unless told otherwise, an empty line.
void EchoParameters(CCommandRun& run, const char* title, const char* lines, std::initializer_list<CString> values,
                    bool logEmptyLine = true)
{
    // Both texts are assembled first and then used as format strings, so lines must hold one %s
    // for each entry of values, in the same order. The title also passes through Format on the
    // console side, so a percent sign in it would be read as a placeholder. LogHead stays outside
    // Format and is added to the finished text.
    run.Echo(Format((CString(title) + "\n\n" + lines + "\n").c_str(), values),
             LogHead(run) + Format((CString(lines) + (logEmptyLine ? "\n" : "")).c_str(), values));
}

// Builds the logon from the raw command arguments. The maintenance commands keep the result in a
// local variable and hand that same object to the existence check and to the operation.
CGeoDatabaseConnectInfo OracleInfo(const char* dataSource, const char* user, const char* password)
{
    return CGeoDatabaseConnectInfo(CCommandRun::Text(dataSource), CCommandRun::Text(user),
                                   CCommandRun::Text(password), kOracleTimeout);
}

CString Upper(const char* text)
{
    // Works on a copy, so the caller's buffer is untouched. Feature class and index names pass
    // through here before they are echoed or looked up, so "roads" is shown and searched for as
    // "ROADS".
    CString s = CCommandRun::Text(text);
    s.MakeUpper();
    return s;
}

void RemoveQuietly(const CString& path)
{
    // An empty path means that no such file was ever named.
    if (path.IsEmpty()) return;
    std::error_code ec;
    // The overload with an error code reports trouble in ec instead of throwing, and ec is then
    // ignored. A file that is missing or cannot be deleted therefore does not stop a command,
    // which matters because the destination's destructor comes through here too.
    std::filesystem::remove(path.c_str(), ec);
}

// --- SHP2ORA ----------------------------------------------------------------------

// The Oracle side of SHP2ORA: the file set of the bulk load, its script run
// on one logon, and the load program.
class COracleLoadDestination : public CConversionDestination {
public:
    // Only stores the settings; no file or database is touched yet. The work then follows a fixed
    // order: Create picks the files and starts the loader, Write adds one feature at a time, and
    // End closes the files, runs the script and starts the load program.
    COracleLoadDestination(const CGeoDatabaseConnectInfo& info, const CString& featureClass, const CString& outputCtl,
                           int useComma, double tolerance)
        : m_Info(info), m_strFeatureClass(featureClass), m_strOutputCtl(outputCtl), m_nUseComma(useComma),
          m_dTolerance(tolerance)
    {
    }
    // Temporary files go on every way out, the requested ones never.
    ~COracleLoadDestination() override { RemoveTemporaryFiles(); }

    bool Create(CArray<_ADO_FIELD>& fields, const ConversionSource& source) override
    {
        // Set before anything can fail, so each return of false below already has its text for
        // OpenFailureText. End replaces it with a text for the step that failed there.
        m_strFailure = "\nError while opening destination database\n\n";
        bool present = false;
        try {
            // The answer picks between appending and creating. With an exception counted as
            // absent, a probe that cannot reach the database leads to the create branch, and a
            // connection problem can then show up later, in End.
            present = COracleSDOUtility::ExistFeatureClass(m_Info, m_strFeatureClass) != FALSE;
        } catch (...) {
            present = false;  // a failing probe is an absent feature class
        }
        // Must come before either Begin call, because it sets m_strControl, which both of them
        // receive.
        if (!ChooseFiles()) return false;
        CString text;
        int begun = 0;
        if (present) {
            text.Format("\nAPPENDING TO EXISTING FEATURE CLASS %s...\n", m_strFeatureClass.c_str());
            CCommandRun::Console(text);
            // Appending passes neither fields nor shape type nor tolerance; only the create branch
            // below supplies them, together with the geometry column name SHAPE.
            begun = m_Loader.BeginAppend(m_Info, m_strControl, m_nUseComma, m_strFeatureClass);
        } else {
            text.Format("\nCREATING NEW FEATURE CLASS %s...\n", m_strFeatureClass.c_str());
            CCommandRun::Console(text);
            begun = m_Loader.BeginCreate(m_Info, m_strControl, m_nUseComma, m_strFeatureClass, fields,
                                         source.shapeType, m_dTolerance, "SHAPE");
        }
        // Zero from either Begin call means failure. Temporary files already made are left to the
        // destructor.
        if (!begun) return false;
        text.Format("\nReading input features and storing in intermediate file:\n%s\n", m_strControl.c_str());
        CCommandRun::Console(text);
        return true;
    }
    // Returns a pointer into m_strFailure, so it holds only until that member changes or the
    // object goes. CloseFailureText reads the same member; which message comes out depends on the
    // step that last set it.
    const char* OpenFailureText() const override { return m_strFailure.c_str(); }

    bool Write(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map) override
    {
        // The reader holds the geometry of the current feature in its part sizes and coordinate
        // arrays, while map carries the attribute values. The loader's nonzero answer for success
        // becomes true.
        return m_Loader.AddFeature(reader.m_PartSizes, reader.m_X, reader.m_Y, reader.m_Z, reader.m_M, map) != 0;
    }

    bool End() override
    {
        // A file set that was not written whole is no load to run.
        if (!m_Loader.End()) {
            m_strFailure = "\nError while closing destination database\n\n";
            return false;
        }
        CCommandRun::Console("\n\nExecuting DDL commands...\n");
        {
            // The inner block ends the life of this connection before the load program starts with
            // the same user, password and data source.
            Connection connection;
            connection.Connect(m_Info.m_ORADataSource, m_Info.m_ORAUserID, m_Info.m_ORAPassword);
            if (!connection.IsConnected()) {
                m_strFailure = "\nError while connecting to Oracle after files creation\n\n";
                return false;
            }
            std::string script;
            // The script is looked for beside the control file, under the same base name. When
            // ReadLoadScript answers false, no statement is run and the method goes on to the
            // load.
            if (ReadLoadScript(Member(".sql"), script)) {
                // The first statement that fails is passed over (it may drop
                // a row that is not there); a second one stops the load.
                int failures = 0;
                // The count covers the whole script and is not reset by a success. If statements 1
                // and 4 fail, the first makes failures 1 and the loop goes on, the fourth makes it
                // 2 and End returns false, so statement 5 and the load program do not run.
                for (const std::string& statement : SplitLoadStatements(script)) {
                    if (COracleSDOUtility::OCIExecuteCommand(&connection, statement.c_str(), 1)) continue;
                    if (++failures >= 2) {
                        m_strFailure = "\nError while executing commands after files creation\n\n";
                        return false;
                    }
                }
            }
            connection.Disconnect();
        }
        CCommandRun::Console("\nLoading data...\n\n");
        // Runs after the script, so that the tables the script prepares are there before rows are
        // loaded. Console is handed over as the function that receives the program's output.
        // Status 0 is full success, 2 is a load with some rows refused, and anything else fails
        // the command.
        const int status = RunOracleLoadProgram(m_strControl, Member(".log"), m_Info.m_ORAUserID,
                                                m_Info.m_ORAPassword, m_Info.m_ORADataSource, CCommandRun::Console);
        if (status == 2) {
            // Rows were rejected or discarded: the load ran, and its log
            // says which. A temporary log is kept where logs live.
            CString text;
            // KeepLoadLogs has to run before RemoveTemporaryFiles below, which deletes the log
            // this message points to. This branch still ends in true: refused rows do not fail the
            // command.
            text.Format("\nSQL*Loader rejected or discarded rows: see %s\n", KeepLoadLogs().c_str());
            CCommandRun::Report(text);
        } else if (status != 0) {
            m_strFailure = "\nError running SQL*Loader\n\n";
            return false;
        }
        // Clears up as soon as the load is over instead of waiting for the destructor. The later
        // call from the destructor then finds m_bTemporary false and does nothing.
        RemoveTemporaryFiles();
        return true;
    }
    const char* CloseFailureText() const override { return m_strFailure.c_str(); }

    CString ClosingText(long added) const override
    {
        CString text;
        text.Format("\nDone: n. %ld features added to Oracle Spatial database.\n\n", added);
        return text;
    }

private:
    // Depends on m_strBase, so it gives useful names only after ChooseFiles has succeeded. With a
    // base of roads.ctl, the extension .sql gives roads.sql and .log gives roads.log.
    CString Member(const char* extension) const { return ReplaceFileExtension(m_strBase, extension); }

    // The base of the six names: the requested control file when it can be
    // written, else a new temporary name. Any old file of the six goes.
    bool ChooseFiles()
    {
        bool requested = false;
        if (!m_strOutputCtl.IsEmpty()) {
            // Opening for writing is the test itself: it creates the file or empties an existing
            // one. If it fails, for example because the folder does not exist, the command carries
            // on with temporary files instead of stopping.
            if (std::FILE* f = std::fopen(m_strOutputCtl, "w")) {
                std::fclose(f);
                requested = true;
            }
        }
        if (requested) {
            m_strBase = m_strOutputCtl;
        } else {
            CString reserved;
            // Without a usable temporary name there is no base for the six files, so Create fails.
            // m_bTemporary is still false here, and the destructor therefore deletes nothing.
            if (!GetTemporaryFileName("SDO", &reserved) || reserved.IsEmpty()) return false;
            // Kept apart from the six names because the reserved file may have an extension that
            // is not among them; RemoveTemporaryFiles deletes it separately.
            m_strReserved = reserved;
            m_strBase = reserved;
            // From here on this object owns the files and must delete them. With a requested
            // control file the flag stays false and the six files remain after the command.
            m_bTemporary = true;
        }
        m_strControl = Member(".ctl");
        // Clears leftovers of an earlier run with the same base, so that an old .bad or .log
        // cannot be taken for a result of this load. It must happen before the loader begins,
        // since the .ctl and .sql names are on the list as well.
        for (const char* ext : kExtensions) RemoveQuietly(Member(ext));
        return true;
    }

    // Copies the temporary log, bad and discard files into the logs folder;
    // the path of the log to read.
    CString KeepLoadLogs() const
    {
        // Files under a requested name are not deleted at the end, so their log can be read where
        // it lies and needs no copy.
        if (!m_bTemporary) return Member(".log");
        const std::filesystem::path folder = vortana::LogsFolder();
        CString kept;
        for (const char* ext : {".log", ".bad", ".dsc"}) {
            const std::filesystem::path from = Member(ext).c_str();
            const std::filesystem::path to = folder / from.filename();
            std::error_code ec;
            // Each copy is optional: the load may have left no .bad or .dsc file, and a missing
            // one is skipped. The error code versions of exists and copy_file keep a file system
            // error from turning a finished load into an exception. A file of the same name
            // already in the logs folder is replaced.
            if (std::filesystem::exists(from, ec))
                std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
            // Of the three files, only the log's path is returned, since that is the one the
            // message tells the user to read.
            if (CString(ext) == ".log") kept = to.c_str();
        }
        return kept;
    }

    void RemoveTemporaryFiles()
    {
        // The flag serves two purposes: it protects requested files, and once cleared below it
        // makes a second call harmless.
        if (!m_bTemporary) return;
        for (const char* ext : kExtensions) RemoveQuietly(Member(ext));
        RemoveQuietly(m_strReserved);
        m_bTemporary = false;
    }

    // ChooseFiles and RemoveTemporaryFiles both walk this list, so an extension added here is
    // cleared before a load and, for temporary files, deleted after it.
    static constexpr const char* kExtensions[] = {".sql", ".ctl", ".dat", ".bad", ".log", ".dsc"};

    CGeoDatabaseConnectInfo m_Info;
    CString m_strFeatureClass;
    CString m_strOutputCtl;
    int m_nUseComma;
    double m_dTolerance;
    // Carries its state from Create through the Write calls to End, so one destination object
    // serves one load.
    COracleSDOLoader m_Loader;
    CString m_strBase, m_strReserved, m_strControl;
    // True only between a successful choice of a temporary name and the clean-up.
    bool m_bTemporary = false;
    CString m_strFailure;
};

// --- the maintenance family ----------------------------------------------------

struct FamilyOutcome {
    // Not owned. The operations in this file return string literals or kDone, which outlive the
    // call; a text built in a local CString would dangle by the time it is printed.
    const char* text;
    // Becomes the return value of the command: 1 for success, 0 for failure.
    int result;
};

// Steps 5 to 9 of the family: the existence check, the progress note, the
// operation and its text. A failed operation answers 0.
int RunFamilyMember(CCommandRun& run, CGeoDatabaseConnectInfo& info, const CString& featureClass,
                    const char* absentFormat, const char* progress, const std::function<FamilyOutcome()>& operation)
{
    // The existence check and the operation both run inside the guard, and the value of the lambda
    // is what the command returns. It captures by reference, which works because the guard's
    // result is awaited here while the locals still exist.
    return run.Guard(CCommandRun::MaintenanceGeneric, [&] {
        bool present = false;
        try {
            present = COracleSDOUtility::ExistFeatureClass(info, featureClass) != FALSE;
        } catch (...) {
            // A failed probe takes the same path as a missing feature class: the user gets the
            // absent text, the result is 0 and the operation is not run.
            present = false;
        }
        if (!present) {
            CString text;
            // absentFormat must hold exactly one %s, filled with the upper-case feature class
            // name.
            text.Format(absentFormat, featureClass.c_str());
            CCommandRun::Report(text);
            return 0;
        }
        CCommandRun::Console(progress);
        // Runs only once the feature class has been found, so the operations passed in do not
        // check for it again.
        const FamilyOutcome outcome = operation();
        CCommandRun::Both(outcome.text);
        return outcome.result;
    });
}

// A format with one %s, for RunFamilyMember. Ora_FC_Remove passes its own wording instead.
constexpr const char* kAbsent = "\nFeature Class %s is not present in input database.\n\n";
constexpr const char* kDone = "\n\nDone.\n\n";

// A null or empty index name stands for the feature class's default one.
CString ShownIndexName(const CString& index, const CString& featureClass)
{
    // For the echo only. With feature class ROADS and no index name the user sees ROADS_IDX, while
    // the calls to COracleSDOUtility still receive the empty name. The default shown here must
    // therefore agree with the one used there.
    return index.IsEmpty() ? featureClass + "_IDX" : index;
}

}  // namespace

int CCommands::Shp2Ora(const char* ShapePath, const char* OracleDatabase, const char* UserID, const char* Password,
                       const char* FeatureClass, const char* WhereClause, CAdvanceNotifier* pNotifier,
                       _ORX_ErrorMode ErrorMode, const char* OutputCtlFile, int UseComma, double Tolerance,
                       const char* CustomField)
{
    CCommandRun run(pNotifier);
    // These are display values, and sel in particular is the text shown for the selection. The
    // conversion itself gets the plain where clause through s.where below, so the two must not be
    // swapped.
    const CString in = CCommandRun::Text(ShapePath), db = CCommandRun::Text(OracleDatabase),
                  fc = Upper(FeatureClass), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    const char* lines =
        "Input shapefile:          %s\nOutput ORACLE database:   %s\nOutput Feature Class:     %s\n"
        "Input feature selection:  %s\nError mode:               %s\n";
    // The user and the password are left out of the echoed values on purpose of the format: it has
    // five placeholders, for path, database, feature class, selection and error mode. The final
    // false leaves out the empty line in the log.
    EchoParameters(run, "SHP2ORA: Conversion from shapefile format to ORACLE Spatial database", lines,
                   {in, db, fc, sel, mode}, false);

    // Declared outside the guarded call, so its destructor removes temporary files after the guard
    // has returned, whatever the outcome of the conversion.
    COracleLoadDestination destination(OracleInfo(OracleDatabase, UserID, Password), fc,
                                       CCommandRun::Text(OutputCtlFile), UseComma, Tolerance);
    ConversionSettings s;
    s.kind = InputKind::Shapefile;
    s.path = in;
    s.where = CCommandRun::Text(WhereClause);
    s.errorMode = ErrorMode;
    s.custom = CustomFieldSpec::Parse(CustomField);
    // A format whose %ld is filled in later with a long, so the placeholder must stay if the
    // wording changes.
    s.countText = "N. %ld features to process in input shapefile.\n";
    s.processing = ProcessingNote::AfterCreate;
    // RunConversion takes the reading side from s and the writing side from destination, which is
    // how the Oracle steps above get called.
    return run.Guard(CCommandRun::Conversion, [&] { return RunConversion(run, s, destination); });
}

int CCommands::Ora_FC_CreateSpatialIndex(const char* OracleDatabase, const char* UserID, const char* Password,
                                         const char* FeatureClass, const char* IndexName,
                                         ORX_SDOIndexType IndexType, int SdoLevel, CAdvanceNotifier* pNotifier)
{
    CCommandRun run(pNotifier);
    const CString db = CCommandRun::Text(OracleDatabase), fc = Upper(FeatureClass);
    // Upper case like the feature class: the catalogue look-ups compare the
    // upper-case name, so an index made under another case could never be
    // found or dropped again.
    const CString index = Upper(IndexName);
    CString type = "RTREE";
    // The level is shown only when the type is not RTREE: level 8 gives "QUADTREE (SDO_LEVEL=8)".
    // The cast to long matches %ld.
    if (IndexType != ORX_SDO_RTREE) type.Format("QUADTREE (SDO_LEVEL=%ld)", static_cast<long>(SdoLevel));
    EchoParameters(run, "ORA_FC_CreateSpatialIndex: Create spatial index for a Feature Class of a ORACLE database",
                   "ORACLE database:     %s\nFeature Class:       %s\nIndex Name:          %s\n"
                   "Index Type:          %s\n",
                   {db, fc, ShownIndexName(index, fc), type});
    CGeoDatabaseConnectInfo info = OracleInfo(OracleDatabase, UserID, Password);
    return RunFamilyMember(run, info, fc, kAbsent, "Creating Index...", [&]() -> FamilyOutcome {
        // An index of that name is dropped first, so running the command again rebuilds it instead
        // of colliding with it. The answer of the removal is not looked at; the result of the
        // command rests on CreateSpatialIndex alone.
        if (COracleSDOUtility::ExistSpatialIndex(info, fc, index))
            COracleSDOUtility::RemoveSpatialIndex(info, fc, index);
        if (COracleSDOUtility::CreateSpatialIndex(info, fc, IndexType, SdoLevel, index)) return {kDone, 1};
        return {"\n\nErrors found in index creation.\n\n", 0};
    });
}

int CCommands::Ora_FC_DeleteFeatures(const char* OracleDatabase, const char* UserID, const char* Password,
                                     const char* FeatureClass, const char* WhereClause, CAdvanceNotifier* pNotifier)
{
    CCommandRun run(pNotifier);
    const CString db = CCommandRun::Text(OracleDatabase), fc = Upper(FeatureClass),
                  where = CCommandRun::Text(WhereClause);
    EchoParameters(run, "ORA_FC_DeleteFeatures: Delete feature from a Feature Class of a ORACLE database",
                   "ORACLE database:     %s\nFeature Class:       %s\nFeatures to delete:  %s\n", {db, fc, where});
    CGeoDatabaseConnectInfo info = OracleInfo(OracleDatabase, UserID, Password);
    // The where clause is passed on exactly as it was echoed, without the upper-casing given to
    // the feature class, because case can matter inside quoted values.
    return RunFamilyMember(run, info, fc, kAbsent, "Deleting features from Feature Class...", [&]() -> FamilyOutcome {
        if (COracleSDOUtility::DeleteFeatures(info, fc, where)) return {kDone, 1};
        return {"\n\nErrors found in deleting records.\n\n", 0};
    });
}

int CCommands::Ora_FC_DropSpatialIndex(const char* OracleDatabase, const char* UserID, const char* Password,
                                       const char* FeatureClass, const char* IndexName, CAdvanceNotifier* pNotifier)
{
    CCommandRun run(pNotifier);
    const CString db = CCommandRun::Text(OracleDatabase), fc = Upper(FeatureClass), index = Upper(IndexName);
    EchoParameters(run, "ORA_FC_DropSpatialIndex: Remove spatial index for a Feature Class of a ORACLE database",
                   "ORACLE database:     %s\nFeature Class:       %s\nIndex Name:          %s\n",
                   {db, fc, ShownIndexName(index, fc)});
    CGeoDatabaseConnectInfo info = OracleInfo(OracleDatabase, UserID, Password);
    return RunFamilyMember(run, info, fc, kAbsent, "Removing Index...", [&]() -> FamilyOutcome {
        // A missing index answers 1, since there is nothing left to drop, whereas a missing
        // feature class has already answered 0 in RunFamilyMember. Callers that look only at the
        // number cannot tell this case from a real removal.
        if (!COracleSDOUtility::ExistSpatialIndex(info, fc, index)) return {"\n\nIndex not found.\n\n", 1};
        if (COracleSDOUtility::RemoveSpatialIndex(info, fc, index)) return {kDone, 1};
        return {"\n\nErrors found in index removal.\n\n", 0};
    });
}

int CCommands::Ora_FC_Remove(const char* OracleDatabase, const char* UserID, const char* Password,
                             const char* FeatureClass, CAdvanceNotifier* pNotifier)
{
    CCommandRun run(pNotifier);
    const CString db = CCommandRun::Text(OracleDatabase), fc = Upper(FeatureClass);
    EchoParameters(run, "Ora_FC_Remove: Remove a Feature Class from an ORACLE database",
                   "ORACLE database: %s\nFeature Class:   %s\n", {db, fc});
    CGeoDatabaseConnectInfo info = OracleInfo(OracleDatabase, UserID, Password);
    // Passes its own absent text, which speaks of an ORACLE database; the check and the order of
    // steps are those of the other family members.
    return RunFamilyMember(run, info, fc, "\nFeature Class %s is not present in input ORACLE database.\n\n",
                           "Removing Feature Class tables...", [&]() -> FamilyOutcome {
                               if (COracleSDOUtility::RemoveFeatureClass(info, fc)) return {kDone, 1};
                               return {"\n\nErrors found in Feature Class removal.\n\n", 0};
                           });
}

int CCommands::Ora_Stats(const char* OracleDatabase, const char* UserID, const char* Password,
                         CAdvanceNotifier* pNotifier)
{
    CCommandRun run(pNotifier);
    const CString db = CCommandRun::Text(OracleDatabase);
    EchoParameters(run, "Ora_Stats: Statistics about ORACLE Spatial database", "ORACLE Spatial database:  %s\n", {db},
                   false);
    CGeoDatabaseConnectInfo info = OracleInfo(OracleDatabase, UserID, Password);
    // Does not go through RunFamilyMember, because the check here is for the whole database and
    // not for one feature class. It also uses a different guard mode, MaintenanceException.
    return run.Guard(CCommandRun::MaintenanceException, [&] {
        bool present = false;
        try {
            // As in the family, an exception counts as absent, so a failed logon ends in the "not
            // present" message and the result 0.
            present = COracleSDOUtility::ExistGeoDatabase(info) != FALSE;
        } catch (...) {
            present = false;
        }
        if (!present) {
            CString text;
            text.Format("Database is not present in %s ORACLE database.\n\n", db.c_str());
            CCommandRun::Report(text);
            return 0;
        }
        CString line;
        // The column widths 30, 8, 12 and 11 are repeated in the row formats below; change them
        // together or the table falls out of line.
        line.Format("%-30s %-8s %-12s %-11s %s\n", "Feature Class", "Features", "Type", "Geom. Field", "Indexed");
        CCommandRun::Console(line + CString('-', 71) + "\n");
        CStringArray names, descriptions, columns;
        CArray<int> counts, types, indexed;
        // The arrays run in parallel: entry i of each describes feature class i. The nullptr
        // arguments stand for lists this report does not use.
        if (!COracleSDOUtility::ListFeatureClass(info, names, descriptions, &counts, &types, &columns, nullptr,
                                                 nullptr, nullptr, nullptr, &indexed)) {
            // No totals for a catalogue that could not be read, and a word
            // of why there are none.
            CString text;
            text.Format("Feature Classes of %s ORACLE database cannot be read.\n\n", db.c_str());
            CCommandRun::Report(text);
            return 0;
        }
        long total = 0;
        for (int i = 0; i < names.GetSize(); ++i) {
            const CString typeName = GetShapeTypeName(static_cast<EnumShapeType>(types[i]));
            // Both formats take the same four arguments and differ only in the closing YES, so a
            // column added to one must be added to the other. The cast to long matches %-8ld.
            line.Format(indexed[i] ? "%-30s %-8ld %-12s %-11s YES\n" : "%-30s %-8ld %-12s %-11s\n", names[i].c_str(),
                        static_cast<long>(counts[i]), typeName.c_str(), columns[i].c_str());
            CCommandRun::Console(line);
            // Sums the features over all classes: two classes with 120 and 80 features give 200
            // records in the last line.
            total += counts[i];
        }
        line.Format("\nN. %ld Feature Classes present in database.\n", static_cast<long>(names.GetSize()));
        CCommandRun::Console(line);
        line.Format("\nN. %ld records present in database.\n\n", total);
        CCommandRun::Console(line);
        return 1;
    });
}

// --- usage texts ------------------------------------------------------------------

namespace {

// Shared by the usage texts of the four commands that work on one feature class. It ends with a
// newline, so each can append its own parameter lines directly.
constexpr const char* kOracleParameters =
    "Parameters:\n<OracleDatabase> = ORACLE database name\n<UserID>         = User login to ORACLE database\n"
    "<Password>       = User password\n<FeatureClass>   = Name of Feature Class table\n";

}  // namespace

CString CCommands::Shp2OraUsage()
{
    // Spells out its parameters in full, because the shapefile path comes first and the database
    // and feature class are described as destinations.
    return Usage("SHP2ORA: Conversion from shapefile format to ORACLE Spatial database",
                 "SHP2ORA <ShapePath> <OracleDatabase> <UserID> <Password> <FeatureClass> {WhereClause} {ErrorMode}",
                 "Parameters:\n<ShapePath>      = Path of input shapefile\n"
                 "<OracleDatabase> = ORACLE destination database name\n"
                 "<UserID>         = User login to ORACLE database\n"
                 "<Password>       = User password\n"
                 "<FeatureClass>   = Name of destination Oracle Spatial Feature Class table\n"
                 "<WhereClause>    = Optional where clause to select input features\n"
                 "<ErrorMode>      = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n"
                 "-O  <OutputCtlFile>       = Create ASCII data for SQL*LOADER in such file\n"
                 "-C  <1|0>                 = Use comma as delimeter in floating point numbers\n"
                 "-T  <Tolerance>           = Geometric tolerance\n"
                 "-F  <FieldName,Len,Value> = Custom field name and value\n");
}

CString CCommands::Ora_FC_CreateSpatialIndexUsage()
{
    // The joined CString is a temporary that lives until the end of the whole return expression,
    // so the pointer from c_str() stays valid while Usage reads it.
    return Usage("ORA_FC_CreateSpatialIndex: Create spatial index for a Feature Class of a ORACLE database",
                 "ORA_FC_CreateSpatialIndex <OracleDatabase> <UserID> <Password> <FeatureClass> {IndexName}",
                 (CString(kOracleParameters) + "{IndexName}      = Name of spatial index to create\n\n\n"
                                                "Optional parameters:\n"
                                                "-T  <RTREE | QUADTREE>   = Type of spatial index to create\n"
                                                "-L  <SdoLevel>           = SDO_LEVEL to be used in QUADTREE indexing\n")
                     .c_str());
}

CString CCommands::Ora_FC_DeleteFeaturesUsage()
{
    return Usage("ORA_FC_DeleteFeatures: Delete feature from a Feature Class of a ORACLE database",
                 "ORA_FC_DeleteFeatures <OracleDatabase> <UserID> <Password> <FeatureClass> <WhereClause>",
                 (CString(kOracleParameters) + "<WhereClause>    = Where clause to select features to delete\n\n\n")
                     .c_str());
}

CString CCommands::Ora_FC_DropSpatialIndexUsage()
{
    return Usage("ORA_FC_DropSpatialIndex: Remove spatial index for a Feature Class of a ORACLE database",
                 "ORA_FC_DropSpatialIndex <OracleDatabase> <UserID> <Password> <FeatureClass> {IndexName}",
                 (CString(kOracleParameters) + "{IndexName}      = Name of spatial index to remove\n\n\n").c_str());
}

CString CCommands::Ora_FC_RemoveUsage()
{
    return Usage("Ora_FC_Remove: Remove a Feature Class from an ORACLE database",
                 "Ora_FC_Remove <OracleDatabase> <UserID> <Password> <FeatureClass>",
                 (CString(kOracleParameters) + "\n").c_str());
}

CString CCommands::Ora_StatsUsage()
{
    // Has its own parameter list because the command takes no feature class, which
    // kOracleParameters would mention.
    return Usage("Ora_Stats: Statistics about ORACLE spatial database", "Ora_Stats <OracleDatabase> <UserID> <Password>",
                 "Parameters:\n<OracleDatabase>  = ORACLE database name\n"
                 "<UserID>          = User login to ORACLE database\n<Password>        = User password\n\n\n");
}
