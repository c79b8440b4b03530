// The conversions into Access and SQL Server GeoDatabases.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "CommandRun.h"
#include "Commands.h"
#include "ConversionCommands.h"
#include "ConversionFlow.h"
#include "GeoDatabaseDestination.h"
#include "PathResolve.h"

using namespace conversion_commands;

namespace {

// Access and SQL2SQL commit every 100 features, the file inputs into SQL
// Server every 1000.
constexpr long kSmallBatch = 100;
// Shp2Sql and Orx2Sql pass this value to their destination. Acc2Sql writes to SQL Server too but
// reads a database, and it uses the small batch.
constexpr long kLargeBatch = 1000;

// Used by Orx2Acc. Orx2Sql passes kCountFile instead, so its count line says "input file" without
// the extension.
const char* const kCountOrxFile = "N. %ld features to process from input .orx file.\n";

// A negative time-out waits as long as its absolute value.
int Wait(int timeout)
{
    // A time-out of -30000 becomes 30000, and zero stays zero. AccessInfo applies this itself,
    // while callers of SqlServerInfo have to do it.
    return std::abs(timeout);
}

// The parameter echo: title and lines on the console, the start-time row and
// the same lines in the log, which ends with one more line feed when
// logExtraLine.
void Echo(CCommandRun& run, const char* title, const char* lines, std::initializer_list<CString> values,
          bool logExtraLine)
{
    // The values are filled in once and the same body serves console and log, so the two cannot
    // differ. The title is added afterwards and so is not read as a format, unlike in
    // EchoParameters.
    const CString body = Format(lines, values);
    // The console text ends with a blank line in every case. The log gets one when logExtraLine is
    // true, which the callers set for database inputs and clear for shapefile and .orx inputs.
    run.Echo(CString(title) + "\n\n" + body + "\n", LogHead(run) + body + (logExtraLine ? "\n" : ""));
}

// A GeoDatabase input read into a GeoDatabase: no object id entry (the
// writer numbers the features itself), the selection text with its extra
// line.
ConversionSettings DatabaseInput(InputKind kind, const CGeoDatabaseConnectInfo& info, const CString& featureClass,
                                 const char* where, int errorMode, const char* customField)
{
    // The order matters: GeoDatabaseSettings switches the object id entry on, so the override
    // below has to come after it. Were the entry left on, the input's object id would be added as
    // an attribute next to the number the writer gives each feature.
    ConversionSettings s = GeoDatabaseSettings(kind, info, featureClass, where, errorMode, customField);
    s.objectIdEntry = false;
    s.selectedExtraLine = true;
    return s;
}

ConversionSettings ShapefileInput(const CString& path, const char* where, int errorMode, const char* customField)
{
    // Processing note and loop end keep their defaults here, whereas Shp2Shp sets the first and
    // Shp2Orx the second. Shapefile input is therefore not configured alike for every target.
    ConversionSettings s = Settings(InputKind::Shapefile, where, errorMode, customField, kCountShapefile);
    s.path = path;
    return s;
}

ConversionSettings FileSetInput(const CString& path, const char* where, int errorMode, const char* customField,
                                const char* countText)
{
    // The count text is a parameter because the two callers word it differently. The counter entry
    // is set for both, as in Orx2Shp.
    ConversionSettings s = Settings(InputKind::FileSet, where, errorMode, customField, countText);
    s.path = path;
    s.counterEntry = true;
    return s;
}

// An Access database is identified by its file path alone, with no server, user or password. The
// absolute value is taken here, so callers pass the time-out as they received it.
CGeoDatabaseConnectInfo AccessInfo(const CString& path, int timeout)
{
    return CGeoDatabaseConnectInfo(path, Wait(timeout));
}

// Parameter lines: each left column padded to width, then " = " and its text.
CString Lines(int width, std::initializer_list<std::pair<const char*, const char*>> lines)
{
    CString text;
    for (const auto& [left, right] : lines) {
        std::string line = left;
        // The width is a minimum: a longer left column is kept whole and just pushes its equals
        // sign to the right. With width 20, "<MDBPath>" has 9 characters and gets 11 spaces, while
        // "<OutputDatabaseName>" has exactly 20 and gets none. The test also keeps the unsigned
        // subtraction from wrapping around.
        if (static_cast<int>(line.size()) < width) line.append(static_cast<size_t>(width) - line.size(), ' ');
        text += (line + " = " + right + "\n").c_str();
    }
    return text;
}

// Shared by the usage texts of all eight GeoDatabase conversions, so an edit here shows up in each
// of them. The three grid options correspond to the GridOriginX, GridOriginY and GridSize
// arguments given to the destination.
const char* const kOptions =
    "-GX <GridOriginX>         = X coordinate of spatial index origin (only new FC)\n"
    "-GY <GridOriginY>         = Y coordinate of spatial index origin (only new FC)\n"
    "-GS <GridSize>            = Size of spatial index cell (only new FC)\n"
    "-T  <Timeout>             = Timeout in milliseconds for database operations\n"
    "-F  <FieldName,Len,Value> = Custom field name and value\n";

CString SqlParameters(int width, std::initializer_list<std::pair<const char*, const char*>> lines)
{
    // Each parameter line ends with its own line feed, so the two added here leave two blank lines
    // before the options. The Access usages get the same gap from the three line feeds after their
    // last parameter.
    return "Parameters:\n" + Lines(width, lines) + "\n\nOptional parameters:\n" + kOptions;
}

// A conversion into an Access GeoDatabase adds all its features or none:
// the batches it commits on the way are undone when it fails, so that the
// obvious re-run never adds them twice. The file's bytes are kept aside
// before the run and written back over the same file (its connections see
// the change as another program's) when the run does not end well; a file
// the run made is removed.
class AccessOutputGuard {
public:
    // The path is resolved once and kept, so the check, the copy, the removal and the restoring
    // all work on the same file. The guard has to be constructed before the conversion opens or
    // creates the database, or it would record a state the run has already changed.
    explicit AccessOutputGuard(const CString& out) : m_path(vortana::ResolvePath(out.str()))
    {
        std::error_code ec;
        // The answer decides later which way Finish goes: a file that was there is restored, and
        // one that was not is removed. The error_code overload returns false on an error instead
        // of throwing.
        m_existed = std::filesystem::is_regular_file(m_path, ec);
        if (!m_existed) return;
        std::ifstream in(m_path, std::ios::binary);
        // The whole database is read into memory and stays there until the guard is destroyed, so
        // a large output file costs its full size in memory during the run.
        m_saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A stream that could not be opened has its fail bit set without the end-of-file bit, so
        // m_kept becomes false and Finish will not write over the file. An existing file of zero
        // bytes does count as kept, with an empty m_saved.
        m_kept = static_cast<bool>(in) || in.eof();
    }

    // After the run (its destination closed): ok keeps what it did.
    void Finish(bool ok)
    {
        // Call this after the destination has been destroyed, so that its connection no longer
        // writes to the file while it is compared and written back. On success nothing is touched
        // and nothing is reported.
        if (ok) return;
        std::error_code ec;
        if (!m_existed) {
            // A run that failed before it made the file leaves nothing to remove, and then no
            // message is given either.
            if (std::filesystem::exists(m_path, ec)) {
                std::filesystem::remove(m_path, ec);
                // These are the endings SQLite gives to its side files. Left behind, they could be
                // taken as belonging to a later database of the same name. Removing one that does
                // not exist is no error.
                for (const char* end : {"-journal", "-wal", "-shm"})
                    std::filesystem::remove(m_path.string() + end, ec);
                CCommandRun::Report("\nNothing was added: the Access database made for the command was removed.\n\n");
            }
            return;
        }
        // Without a kept copy there is nothing to write back. Going on would compare the file with
        // an empty string and cut it down to nothing.
        if (!m_kept) return;
        std::string now;
        {
            // The inner block closes the stream before the same file is opened for writing below.
            std::ifstream in(m_path, std::ios::binary);
            now.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Equal bytes mean that the failed run left no change in the file, for instance because it
        // stopped before its first commit. The file is then neither written nor mentioned.
        if (now == m_saved) return;
        // Opened without O_TRUNC and O_CREAT: the bytes are replaced within the same file, so
        // connections already open on it keep pointing at it, and it is not emptied first. If the
        // file has disappeared meanwhile, the open fails and the failure message follows.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        bool restored = fd >= 0;
        // One pwrite may take fewer bytes than asked, so the loop goes on from done. With 10000
        // saved bytes and a first write of 4096, the second pass writes the other 5904 at offset
        // 4096. For an empty copy the loop does not run, and the truncation below does the work.
        for (size_t done = 0; restored && done < m_saved.size();) {
            const ssize_t n = ::pwrite(fd, m_saved.data() + done, m_saved.size() - done, static_cast<off_t>(done));
            // An interrupted call wrote nothing, so the same range is tried again with done
            // unchanged; the loop header has no step that would skip it.
            if (n < 0 && errno == EINTR) continue;
            // Zero counts as a failure too, because done would not move and the loop would never
            // end.
            if (n <= 0) restored = false;
            else done += static_cast<size_t>(n);
        }
        // Cutting comes after writing because the run may have made the file longer: with 8192
        // bytes saved and 12288 present, the last 4096 go here. The chain stops at the first
        // failure, so restored stays true only when the writes, the cut and the flush to disk all
        // succeeded.
        restored = restored && ::ftruncate(fd, static_cast<off_t>(m_saved.size())) == 0 && ::fsync(fd) == 0;
        // Closed on both outcomes; the test skips the case where the open had failed and there is
        // no descriptor.
        if (fd >= 0) ::close(fd);
        CCommandRun::Report(restored ? "\nNothing was added: the Access database is as it was before the command.\n\n"
                                     : "\nThe Access database could not be put back as it was before the command.\n\n");
    }

private:
    // The resolved output path. The side files are named by adding their endings to it.
    std::filesystem::path m_path;
    // m_existed tells whether a regular file was there before the run, m_kept whether its bytes
    // were taken. m_kept can be true only when m_existed is.
    bool m_existed = false, m_kept = false;
    // The file's bytes from before the run, both the reference for the comparison and the source
    // for writing back. The length also gives the size the file is cut to.
    std::string m_saved;
};

// Puts the guard around a conversion whose output is an Access file. The destination is created
// inside convert and not passed in, so it is destroyed when convert returns and the file is closed
// by the time Finish looks at it.
int RunIntoAccess(CCommandRun& run, const ConversionSettings& settings, const CString& out,
                  const std::function<int(CCommandRun&, const ConversionSettings&)>& convert)
{
    AccessOutputGuard guard(out);
    const int result = convert(run, settings);
    // Only a result of 1 keeps the output. Any other value undoes the batches already committed,
    // and the caller still gets the original result back.
    guard.Finish(result == 1);
    return result;
}

}  // namespace

// --- into Access GeoDatabases ------------------------------------------------------------------

int CCommands::Acc2Acc(const char* InputMDBFilePath, const char* InputFeatureClass, const char* WhereClause,
                       const char* OutputMDBFilePath, const char* OutputFeatureClass, CAdvanceNotifier* pNotifier,
                       _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY, double GridSize, int Timeout,
                       const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(InputMDBFilePath), fc = CCommandRun::Text(InputFeatureClass),
                  out = CCommandRun::Text(OutputMDBFilePath), ofc = CCommandRun::Text(OutputFeatureClass),
                  sel = CCommandRun::SelectionText(WhereClause), mode = CCommandRun::ErrorModeText(ErrorMode);
    // All six slots of Format are in use here, so one more echoed line would need Format itself to
    // be widened.
    Echo(run, "ACC2ACC: Conversion from Access GeoDatabase to Access GeoDatabase",
         "Input Access database:    %s\nInput Feature Class:      %s\nInput feature selection:  %s\n"
         "Output Access database:   %s\nOutput Feature Class:     %s\nError mode:               %s\n",
         {in, fc, sel, out, ofc, mode}, true);
    const ConversionSettings settings =
        DatabaseInput(InputKind::Access, AccessInfo(in, Timeout), fc, WhereClause, ErrorMode, CustomField);
    // The lambda captures the locals by reference, which holds because RunIntoAccess calls it
    // before returning. A destination declared outside the lambda would still be open when the
    // guard compares and restores the file.
    return RunIntoAccess(run, settings, out, [&](CCommandRun& r, const ConversionSettings& s) {
        // The last argument is false for Access output and true for SQL Server output in all eight
        // methods. The argument before it is the number of features per commit.
        CGeoDatabaseDestination destination(AccessInfo(out, Timeout), ofc, GridOriginX, GridOriginY, GridSize,
                                            kSmallBatch, false);
        return Run(r, s, destination);
    });
}

int CCommands::Shp2Acc(const char* ShapePath, const char* MDBFilePath, const char* FeatureClass,
                       const char* WhereClause, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode,
                       double GridOriginX, double GridOriginY, double GridSize, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(ShapePath), out = CCommandRun::Text(MDBFilePath),
                  fc = CCommandRun::Text(FeatureClass), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    Echo(run, "SHP2ACC: Conversion from shapefile format to Access GeoDatabase",
         "Input shapefile:            %s\nOutput Access database:     %s\nOutput Feature Class:       %s\n"
         "Input feature selection:    %s\nError mode:                 %s\n",
         {in, out, fc, sel, mode}, false);
    // The settings are a temporary bound to a const reference. It lives until the full call is
    // over, which covers the conversion and the guard's work after it.
    return RunIntoAccess(run, ShapefileInput(in, WhereClause, ErrorMode, CustomField), out,
                         [&](CCommandRun& r, const ConversionSettings& s) {
                             CGeoDatabaseDestination destination(AccessInfo(out, Timeout), fc, GridOriginX,
                                                                 GridOriginY, GridSize, kSmallBatch, false);
                             // Set for shapefile and .orx inputs into either kind of database and
                             // left at its default for database inputs. It has to be set before
                             // Run.
                             destination.m_bAnnounceDrops = true;
                             return Run(r, s, destination);
                         });
}

int CCommands::Sql2Acc(const char* ServerName, const char* DatabaseName, const char* UserID, const char* Password,
                       const char* InputFeatureClass, const char* WhereClause, const char* MDBFilePath,
                       const char* OutputFeatureClass, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode,
                       double GridOriginX, double GridOriginY, double GridSize, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString db = SqlDatabaseText(ServerName, DatabaseName), fc = CCommandRun::Text(InputFeatureClass),
                  out = CCommandRun::Text(MDBFilePath), ofc = CCommandRun::Text(OutputFeatureClass),
                  sel = CCommandRun::SelectionText(WhereClause), mode = CCommandRun::ErrorModeText(ErrorMode);
    Echo(run, "SQL2ACC: Conversion from SQL SERVER GeoDatabase to Access GeoDatabase",
         "Input SQL Server database:  %s\nInput Feature Class:        %s\nInput feature selection:    %s\n"
         "Output Access database:     %s\nOutput Feature Class:       %s\nError mode:                 %s\n",
         {db, fc, sel, out, ofc, mode}, true);
    // The same time-out serves both ends: here it goes through Wait for the SQL Server input, and
    // below AccessInfo applies it to the output file.
    const ConversionSettings settings =
        DatabaseInput(InputKind::SqlServer, SqlServerInfo(ServerName, DatabaseName, UserID, Password, Wait(Timeout)),
                      fc, WhereClause, ErrorMode, CustomField);
    // Just the output file is under the guard. The SQL Server side is the input and plays no part
    // in the restoring.
    return RunIntoAccess(run, settings, out, [&](CCommandRun& r, const ConversionSettings& s) {
        CGeoDatabaseDestination destination(AccessInfo(out, Timeout), ofc, GridOriginX, GridOriginY, GridSize,
                                            kSmallBatch, false);
        return Run(r, s, destination);
    });
}

int CCommands::Orx2Acc(const char* OrxPath, const char* MDBFilePath, const char* FeatureClass,
                       const char* WhereClause, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode,
                       double GridOriginX, double GridOriginY, double GridSize, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(OrxPath), out = CCommandRun::Text(MDBFilePath),
                  fc = CCommandRun::Text(FeatureClass), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    Echo(run, "ORX2ACC: Conversion from .orx format to Access GeoDatabase",
         "Input .orx file:            %s\nOutput Access database:     %s\nOutput Feature Class:       %s\n"
         "Input feature selection:    %s\nError mode:                 %s\n",
         {in, out, fc, sel, mode}, false);
    // The counter entry and the count text that names .orx both come in through FileSetInput; the
    // rest is wired as in Shp2Acc.
    return RunIntoAccess(run, FileSetInput(in, WhereClause, ErrorMode, CustomField, kCountOrxFile), out,
                         [&](CCommandRun& r, const ConversionSettings& s) {
                             CGeoDatabaseDestination destination(AccessInfo(out, Timeout), fc, GridOriginX,
                                                                 GridOriginY, GridSize, kSmallBatch, false);
                             destination.m_bAnnounceDrops = true;
                             return Run(r, s, destination);
                         });
}

// --- into SQL Server GeoDatabases ----------------------------------------------------------------

int CCommands::Acc2Sql(const char* MDBPath, const char* InputFeatureClass, const char* WhereClause,
                       const char* OutputServerName, const char* OutputDatabaseName, const char* OutputUserID,
                       const char* OutputPassword, const char* OutputFeatureClass, CAdvanceNotifier* pNotifier,
                       _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY, double GridSize, int Timeout,
                       const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(MDBPath), fc = CCommandRun::Text(InputFeatureClass),
                  db = SqlDatabaseText(OutputServerName, OutputDatabaseName),
                  ofc = CCommandRun::Text(OutputFeatureClass), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    Echo(run, "ACC2SQL: Conversion from ACCESS GeoDatabase to SQL SERVER GeoDatabase",
         "Input Access database:      %s\nInput Feature Class:        %s\nInput feature selection:    %s\n"
         "Output SQL Server database: %s\nOutput Feature Class:       %s\nError mode:                 %s\n",
         {in, fc, sel, db, ofc, mode}, true);
    // The destination is a plain local here, without RunIntoAccess: the guard works by keeping and
    // rewriting a file's bytes, and a server database offers no such file. Batches committed
    // before a failure are therefore not undone by this method.
    CGeoDatabaseDestination destination(
        SqlServerInfo(OutputServerName, OutputDatabaseName, OutputUserID, OutputPassword, Wait(Timeout)), ofc,
        GridOriginX, GridOriginY, GridSize, kSmallBatch, true);
    // Set for this pair of formats alone; Sql2Sql, which also writes database input to SQL Server,
    // leaves it at its default.
    destination.m_bNullableBooleans = true;
    const ConversionSettings s =
        DatabaseInput(InputKind::Access, AccessInfo(in, Timeout), fc, WhereClause, ErrorMode, CustomField);
    return Run(run, s, destination);
}

int CCommands::Shp2Sql(const char* ShapePath, const char* ServerName, const char* DatabaseName, const char* UserID,
                       const char* Password, const char* FeatureClass, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY,
                       double GridSize, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(ShapePath), db = SqlDatabaseText(ServerName, DatabaseName),
                  fc = CCommandRun::Text(FeatureClass), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    Echo(run, "SHP2SQL: Conversion from shapefile format to SQL Server GeoDatabase",
         "Input shapefile:            %s\nOutput SQL Server database: %s\nOutput Feature Class:       %s\n"
         "Input feature selection:    %s\nError mode:                 %s\n",
         {in, db, fc, sel, mode}, false);
    // The large batch means fewer commits than in Shp2Acc for the same shapefile, and also that
    // more features are at stake in each one.
    CGeoDatabaseDestination destination(SqlServerInfo(ServerName, DatabaseName, UserID, Password, Wait(Timeout)), fc,
                                        GridOriginX, GridOriginY, GridSize, kLargeBatch, true);
    destination.m_bAnnounceDrops = true;
    return Run(run, ShapefileInput(in, WhereClause, ErrorMode, CustomField), destination);
}

int CCommands::Sql2Sql(const char* InputServerName, const char* InputDatabaseName, const char* InputUserID,
                       const char* InputPassword, const char* InputFeatureClass, const char* WhereClause,
                       const char* OutputServerName, const char* OutputDatabaseName, const char* OutputUserID,
                       const char* OutputPassword, const char* OutputFeatureClass, CAdvanceNotifier* pNotifier,
                       _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY, double GridSize, int Timeout,
                       const char* CustomField)
{
    CCommandRun run(pNotifier);
    // Input and output have their own server, database, user and password. The two display texts
    // are kept apart as idb and odb, and their places in the echo list must follow the labels.
    const CString idb = SqlDatabaseText(InputServerName, InputDatabaseName), fc = CCommandRun::Text(InputFeatureClass),
                  odb = SqlDatabaseText(OutputServerName, OutputDatabaseName),
                  ofc = CCommandRun::Text(OutputFeatureClass), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    Echo(run, "SQL2SQL: Conversion from SQL SERVER GeoDatabase to SQL SERVER GeoDatabase",
         "Input SQL Server database:  %s\nInput Feature Class:        %s\nInput feature selection:    %s\n"
         "Output SQL Server database: %s\nOutput Feature Class:       %s\nError mode:                 %s\n",
         {idb, fc, sel, odb, ofc, mode}, true);
    CGeoDatabaseDestination destination(
        SqlServerInfo(OutputServerName, OutputDatabaseName, OutputUserID, OutputPassword, Wait(Timeout)), ofc,
        GridOriginX, GridOriginY, GridSize, kSmallBatch, true);
    // The input connection is built from the Input arguments, the destination above from the
    // Output ones. All are plain strings of the same type, so a mix-up would compile and would
    // read from or write to the wrong server. The one time-out is used for both.
    const ConversionSettings s = DatabaseInput(
        InputKind::SqlServer,
        SqlServerInfo(InputServerName, InputDatabaseName, InputUserID, InputPassword, Wait(Timeout)), fc, WhereClause,
        ErrorMode, CustomField);
    return Run(run, s, destination);
}

int CCommands::Orx2Sql(const char* OrxPath, const char* ServerName, const char* DatabaseName, const char* UserID,
                       const char* Password, const char* FeatureClass, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY,
                       double GridSize, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(OrxPath), db = SqlDatabaseText(ServerName, DatabaseName),
                  fc = CCommandRun::Text(FeatureClass), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    Echo(run, "ORX2SQL: Conversion from .orx format to SQL Server GeoDatabase",
         "Input .orx file:            %s\nOutput SQL Server database: %s\nOutput Feature Class:       %s\n"
         "Input feature selection:    %s\nError mode:                 %s\n",
         {in, db, fc, sel, mode}, false);
    CGeoDatabaseDestination destination(SqlServerInfo(ServerName, DatabaseName, UserID, Password, Wait(Timeout)), fc,
                                        GridOriginX, GridOriginY, GridSize, kLargeBatch, true);
    destination.m_bAnnounceDrops = true;
    // The settings are built in the argument list and live until Run returns, which is long enough
    // for the reference captured inside it.
    return Run(run, FileSetInput(in, WhereClause, ErrorMode, CustomField, kCountFile), destination);
}

// --- usage texts ----------------------------------------------------------------------------------

CString CCommands::Acc2AccUsage()
{
    // The literal is wrapped in a CString because two character pointers cannot be added; with the
    // wrapper, the shared options are appended as text. The command line puts the where clause
    // after both output arguments, whereas Acc2Acc takes it before them.
    return Usage("ACC2ACC: Conversion between Access GeoDatabases",
                 "ACC2ACC <InputMDBFilePath> <InputFeatureClass> <OutputMDBFilePath> <OutputFeatureClass> "
                 "{WhereClause} {ErrorMode}",
                 CString("Parameters:\n<InputMDBFilePath>   = Path of input MDB Access database\n"
                         "<InputFeatureClass>  = Name of input Feature Class table\n"
                         "<OutputMDBFilePath>  = Path of output MDB Access database\n"
                         "<OutputFeatureClass> = Name of output Feature Class table\n"
                         "<WhereClause>        = Optional where clause to select input features\n"
                         "<ErrorMode>          = STOP to stop at first error, GO to proceed anyway\n\n\n"
                         "Optional parameters:\n") +
                     kOptions);
}

CString CCommands::Shp2AccUsage()
{
    // The order on the command line is the same as in the parameters of Shp2Acc, up to the error
    // mode. The grid, time-out and custom field values follow as named options.
    return Usage("SHP2ACC: Conversion from shapefile format to Access GeoDatabase",
                 "SHP2ACC <ShapePath> <MDBFilePath> <FeatureClass> {WhereClause} {ErrorMode}",
                 CString("Parameters:\n<ShapePath>    = Path of input shapefile\n"
                         "<MDBFilePath>  = Path of output MDB Access database\n"
                         "<FeatureClass> = Name of destination Feature Class table\n"
                         "<WhereClause>  = Optional where clause to select input features\n"
                         "<ErrorMode>    = STOP to stop at first error, GO to proceed anyway\n\n\n"
                         "Optional parameters:\n") +
                     kOptions);
}

CString CCommands::Sql2AccUsage()
{
    // The where clause comes last but one here, while Sql2Acc expects it right after the input
    // feature class, ahead of the Access path.
    return Usage("SQL2ACC: Conversion from SQL SERVER GeoDatabase to Access GeoDatabase",
                 "SQL2ACC <ServerName> <DatabaseName> <UserID> <Password> <InputFeatureClass> <MDBFilePath> "
                 "<OutputFeatureClass> {WhereClause} {ErrorMode}",
                 CString("Parameters:\n<ServerName>         = Name of SQL server host\n"
                         "<DatabaseName>       = SQL server input database name\n"
                         "<UserID>             = User login to SQL server host\n"
                         "<Password>           = User password\n"
                         "<InputFeatureClass>  = Name of input SQL Server Feature Class table\n"
                         "<MDBFilePath>        = Path of output MDB Access database\n"
                         "<OutputFeatureClass> = Name of destination Feature Class table\n"
                         "<WhereClause>        = Optional where clause to select input features\n"
                         "<ErrorMode>          = STOP to stop at first error, GO to proceed anyway\n\n\n"
                         "Optional parameters:\n") +
                     kOptions);
}

CString CCommands::Orx2AccUsage()
{
    // The trailing "Optional parameters:" line ends in a line feed because kOptions begins
    // directly with its first option.
    return Usage("ORX2ACC: Conversion from .orx format to Access GeoDatabase",
                 "ORX2ACC <OrxPath> <MDBFilePath> <FeatureClass> {WhereClause} {ErrorMode}",
                 CString("Parameters:\n<OrxPath>      = Path of input .orx file\n"
                         "<MDBFilePath>  = Path of output MDB Access database\n"
                         "<FeatureClass> = Name of destination Feature Class table\n"
                         "<WhereClause>  = Optional where clause to select input features\n"
                         "<ErrorMode>    = STOP to stop at first error, GO to proceed anyway\n\n\n"
                         "Optional parameters:\n") +
                     kOptions);
}

CString CCommands::Acc2SqlUsage()
{
    // A width of 20 fits the longest names, such as "<OutputDatabaseName>", so all the equals
    // signs line up. A longer name added here would need a larger width to keep the column
    // straight.
    return Usage("ACC2SQL: Conversion from ACCESS GeoDatabase to SQL SERVER GeoDatabase",
                 "ACC2SQL <MDBPath> <InputFeatureClass> <OutputServerName> <OutputDatabaseName> <OutputUserID> "
                 "<OutputPassword> <OutputFeatureClass> {WhereClause} {ErrorMode}",
                 SqlParameters(20, {{"<MDBPath>", "Path of input ACCESS Geodatabase"},
                                    {"<InputFeatureClass>", "Name of input Feature Class table"},
                                    {"<OutputServerName>", "Name of output SQL server host"},
                                    {"<OutputDatabaseName>", "SQL server output database name"},
                                    {"<OutputUserID>", "User login to output SQL server host"},
                                    {"<OutputPassword>", "User password to output SQL server host"},
                                    {"<OutputFeatureClass>", "Name of destination Feature Class table"},
                                    {"<WhereClause>", "Optional where clause to select input features"},
                                    {"<ErrorMode>", "STOP to stop at first error, GO to proceed anyway"}}));
}

CString CCommands::Shp2SqlUsage()
{
    // A width of 14 is enough here: "<DatabaseName>" and "<FeatureClass>" have exactly 14
    // characters, and "<UserID>" with 8 is filled up with 6 spaces.
    return Usage("SHP2SQL: Conversion from shapefile format to SQL Server GeoDatabase",
                 "SHP2SQL <ShapePath> <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass> {WhereClause} "
                 "{ErrorMode}",
                 SqlParameters(14, {{"<ShapePath>", "Path of input shapefile"},
                                    {"<ServerName>", "Name of SQL server host"},
                                    {"<DatabaseName>", "SQL server destination database name"},
                                    {"<UserID>", "User login to SQL server host"},
                                    {"<Password>", "User password"},
                                    {"<FeatureClass>", "Name of destination SQL Server Feature Class table"},
                                    {"<WhereClause>", "Optional where clause to select input features"},
                                    {"<ErrorMode>", "STOP to stop at first error, GO to proceed anyway"}}));
}

CString CCommands::Sql2SqlUsage()
{
    // The output server details stand before the where clause here, but Sql2Sql takes the where
    // clause directly after the input feature class. Whoever passes the arguments on has to
    // reorder them.
    return Usage("SQL2SQL: Conversion from SQL SERVER GeoDatabase to SQL SERVER GeoDatabase",
                 "SQL2SQL <InputServerName> <InputDatabaseName> <InputUserID> <InputPassword> <InputFeatureClass> "
                 "<OutputServerName> <OutputDatabaseName> <OutputUserID> <OutputPassword> <OutputFeatureClass> "
                 "{WhereClause} {ErrorMode}",
                 SqlParameters(20, {{"<InputServerName>", "Name of input SQL server host"},
                                    {"<InputDatabaseName>", "SQL server input database name"},
                                    {"<InputUserID>", "User login to input SQL server host"},
                                    {"<InputPassword>", "User password to input SQL server host"},
                                    {"<InputFeatureClass>", "Name of input SQL Server Feature Class table"},
                                    {"<OutputServerName>", "Name of output SQL server host"},
                                    {"<OutputDatabaseName>", "SQL server output database name"},
                                    {"<OutputUserID>", "User login to output SQL server host"},
                                    {"<OutputPassword>", "User password to output SQL server host"},
                                    {"<OutputFeatureClass>", "Name of destination Feature Class table"},
                                    {"<WhereClause>", "Optional where clause to select input features"},
                                    {"<ErrorMode>", "STOP to stop at first error, GO to proceed anyway"}}));
}

CString CCommands::Orx2SqlUsage()
{
    // The list differs from that of Shp2Sql only in its first entry, so a change to the server
    // parameters belongs in both.
    return Usage("ORX2SQL: Conversion from .orx format to SQL Server GeoDatabase",
                 "ORX2SQL <OrxPath> <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass> {WhereClause} "
                 "{ErrorMode}",
                 SqlParameters(14, {{"<OrxPath>", "Path of input .orx file"},
                                    {"<ServerName>", "Name of SQL server host"},
                                    {"<DatabaseName>", "SQL server destination database name"},
                                    {"<UserID>", "User login to SQL server host"},
                                    {"<Password>", "User password"},
                                    {"<FeatureClass>", "Name of destination SQL Server Feature Class table"},
                                    {"<WhereClause>", "Optional where clause to select input features"},
                                    {"<ErrorMode>", "STOP to stop at first error, GO to proceed anyway"}}));
}
