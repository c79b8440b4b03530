// The conversions into shapefiles and into native vector file sets.
#include <cstdlib>

#include "CommandRun.h"
#include "Commands.h"
#include "ConversionFlow.h"
#include "ConversionCommands.h"
#include "Destinations.h"

namespace conversion_commands {

// The log echo's first line: the start time and a row of asterisks.
CString LogHead(const CCommandRun& run)
{
    // The repeat constructor builds a row of 87 asterisks, and the closing line feed makes the
    // first parameter line start on a line of its own. The start time comes from the run object,
    // so the run has to exist before the log head can be built.
    return run.StartTime() + " " + CString('*', 87) + "\n";
}

// Joins a usage text in a fixed order: banner, title, a blank line, the synopsis, a blank line,
// then the parameter list. The parameter list may come from a temporary CString, as in the
// GeoDatabase usages. The temporary lasts until the call is over, and the returned text no longer
// depends on it.
CString Usage(const char* title, const char* synopsis, const char* parameters)
{
    CString text;
    // The title follows the banner with nothing in between, so a line break there has to come from
    // Banner() itself. The texts are passed as arguments and not as the format, so a percent sign
    // in one of them would be printed as it stands.
    text.Format("%s%s\n\nUsage:\n%s\n\n%s", CCommands::Banner(), title, synopsis, parameters);
    return text;
}

// Fills a format made of %s fields with the given values in order. The format may have fewer
// fields than six but no more, and each field must be %s, since every argument handed over is a
// character pointer.
CString Format(const char* format, std::initializer_list<CString> values)
{
    // At most six values: the echoes have five, with the start time six.
    std::vector<const char*> v;
    // The pointers borrow the buffers of the caller's CStrings. They stay valid because the
    // initializer list lives until the caller's full expression ends, and v is gone before that.
    for (const CString& s : values) v.push_back(s.c_str());
    // Brings the vector to exactly six entries, so that v[0] to v[5] below can be read whatever
    // the caller passed. Shp2Shp gives four values, for example, so v[4] and v[5] become empty
    // strings, which its four-field format does not use. A seventh value would be cut off here.
    v.resize(6, "");
    CString text;
    text.Format(format, v[0], v[1], v[2], v[3], v[4], v[5]);
    return text;
}

// The settings every conversion shares.
ConversionSettings Settings(InputKind kind, const char* where, int errorMode, const char* customField,
                            const char* countText)
{
    // Fields not set here keep the defaults of ConversionSettings. The callers add what belongs to
    // their kind of input afterwards: a path for shapefiles and .orx files, connection info and a
    // feature class for databases.
    ConversionSettings s;
    s.kind = kind;
    // The clause that selects features takes this route. The echoed form comes from
    // CCommandRun::SelectionText instead and is for display, so the two must not be swapped.
    s.where = CCommandRun::Text(where);
    s.errorMode = errorMode;
    // The custom field is parsed while the settings are being built, which is after the parameter
    // echo and before Run enters Guard.
    s.custom = CustomFieldSpec::Parse(customField);
    s.countText = countText;
    return s;
}

// Each of these count texts is a format with one %ld, so the number put into it has to be a long.
// They are constants with static lifetime, so a pointer to one stays valid for the whole run.
const char* const kCountDatabase = "N. %ld features to process from input geodatabase.\n";
const char* const kCountShapefile = "N. %ld features to process in input shapefile.\n";
const char* const kCountFile = "N. %ld features to process from input file.\n";

// The settings of a conversion reading a GeoDatabase feature class: its
// object id goes into the output as an attribute.
ConversionSettings GeoDatabaseSettings(InputKind kind, const CGeoDatabaseConnectInfo& info, const CString& featureClass,
                                       const char* where, int errorMode, const char* customField)
{
    // Starts from the shared settings and adds the connection and the table name. The path stays
    // at its default, because a database input is found through info.
    ConversionSettings s = Settings(kind, where, errorMode, customField, kCountDatabase);
    s.info = info;
    s.featureClass = featureClass;
    // The conversions into shapefiles and .orx files keep this value. DatabaseInput calls this
    // function too and switches the entry off again, so a change here reaches the GeoDatabase
    // targets only as far as that override allows.
    s.objectIdEntry = true;
    return s;
}

// The parameter echo every command starts with: title and lines on the
// console, the start-time row and the same lines in the log.
void EchoParameters(CCommandRun& run, const char* title, const char* lines, std::initializer_list<CString> values)
{
    // On the console the title becomes part of the format, so it must not contain a percent sign.
    // The lines already end in a line feed, so the added one leaves a blank line after the echo.
    // The log gets the head and the lines without the title and without that blank line.
    run.Echo(Format((CString(title) + "\n\n" + lines + "\n").c_str(), values), LogHead(run) + Format(lines, values));
}

// The common last step of the conversions: it carries out the feature loop inside the run's guard
// and returns the guard's result. RunIntoAccess reads a result of 1 as success and any other value
// as failure. Settings and destination are captured by reference, so both must be complete before
// the call and outlive it.
int Run(CCommandRun& run, const ConversionSettings& settings, CConversionDestination& destination)
{
    return run.Guard(CCommandRun::Conversion, [&] { return RunConversion(run, settings, destination); });
}

// Builds the database name for the echo: server SRV and database MAPS give SRV\MAPS. The
// connection does not use this text, since SqlServerInfo takes the two parts separately.
CString SqlDatabaseText(const char* server, const char* database)
{
    return CCommandRun::Text(server) + "\\" + CCommandRun::Text(database);
}

// The time-out is passed on unchanged, so callers take its absolute value first. User and password
// go into the connection info here and are left out of the parameter echoes.
CGeoDatabaseConnectInfo SqlServerInfo(const char* server, const char* database, const char* user,
                                      const char* password, int timeout)
{
    return CGeoDatabaseConnectInfo(CCommandRun::Text(server), CCommandRun::Text(database), CCommandRun::Text(user),
                                   CCommandRun::Text(password), timeout);
}

}  // namespace conversion_commands

using namespace conversion_commands;

// --- into shapefiles --------------------------------------------------------------------

int CCommands::Acc2Shp(const char* MDBFilePath, const char* FeatureClass, const char* WhereClause,
                       const char* OutputShpPath, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, int Timeout,
                       const char* CustomField)
{
    // The run is declared first because the echo needs its start time. As locals are destroyed in
    // reverse order, the destination declared further down is also gone before the run is.
    CCommandRun run(pNotifier);
    const CString db = CCommandRun::Text(MDBFilePath), fc = CCommandRun::Text(FeatureClass),
                  out = CCommandRun::Text(OutputShpPath), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    // The order of the %s fields has to match the value list in the echo call below. All values
    // are strings, so the compiler would not notice two of them being swapped; the echo would just
    // show them under the wrong labels.
    const char* lines =
        "Input Access database:    %s\nInput Feature Class:      %s\nInput feature selection:  %s\n"
        "Output .shp file path:    %s\nError mode:               %s\n";
    EchoParameters(run, "ACC2SHP: Conversion from Access GeoDatabase to shapefile format",
                   lines, {db, fc, sel, out, mode});
    // The second argument is true when the input is a database and false when it is a shapefile or
    // an .orx file. The .orx destinations in the methods below follow the same pattern.
    CShapefileDestination destination(out, true);
    // Sets up the column removal for a database input and has to come before Run, which hands the
    // destination to the conversion. The conversions from .orx files name their removed fields one
    // by one instead.
    destination.DropDatabaseColumns();
    const ConversionSettings s =
        // A negative time-out counts by its size, as in every other command.
        GeoDatabaseSettings(InputKind::Access, CGeoDatabaseConnectInfo(db, std::abs(Timeout)),
                            fc, WhereClause, ErrorMode, CustomField);
    // Everything up to this point only prepares and echoes; the features are converted within this
    // call.
    return Run(run, s, destination);
}

int CCommands::Shp2Shp(const char* ShapePathInput, const char* ShapePathOutput, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, const char* CustomField,
                       _ShapeOutputMode OutputMode, const char* AttributeZ, const char* AttributeM)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(ShapePathInput), out = CCommandRun::Text(ShapePathOutput),
                  sel = CCommandRun::SelectionText(WhereClause), mode = CCommandRun::ErrorModeText(ErrorMode);
    const char* lines =
        "Input shapefile:         %s\nOutput shapefile:        %s\nInput feature selection: %s\n"
        "Error mode:              %s\n";
    EchoParameters(run, "SHP2SHP: Conversion between shapefile format", lines, {in, out, sel, mode});
    CShapefileDestination destination(out, false);
    // The output mode and the two attribute names are set on the destination before Run, so that
    // the conversion sees them from its first record. They go with the -Z, -M and -P options in
    // Shp2ShpUsage, and no other conversion in these commands sets them.
    destination.m_nOutputMode = OutputMode;
    destination.m_strAttributeZ = CCommandRun::Text(AttributeZ);
    destination.m_strAttributeM = CCommandRun::Text(AttributeM);
    // Not const, unlike the settings of the database inputs, because the shared helper knows
    // nothing of the path or of the progress note and both are added afterwards.
    ConversionSettings s = Settings(InputKind::Shapefile, WhereClause, ErrorMode, CustomField, kCountShapefile);
    s.path = in;
    // The place of the processing note depends on the command: after the count here, before the
    // progress for .orx input into shapefiles and .orx files, and the default in Shp2Orx.
    s.processing = ProcessingNote::AfterCount;
    return Run(run, s, destination);
}

int CCommands::Sql2Shp(const char* ServerName, const char* DatabaseName, const char* UserID, const char* Password,
                       const char* InputFeatureClass, const char* WhereClause, const char* OutputShpPath,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    // The echo shows server and database as one text. The connection further down is built from
    // the raw arguments again, together with the user and the password, which the echo leaves out.
    const CString db = SqlDatabaseText(ServerName, DatabaseName), fc = CCommandRun::Text(InputFeatureClass),
                  out = CCommandRun::Text(OutputShpPath), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    const char* lines =
        "Input SQL Server database:  %s\nInput Feature Class:        %s\nInput feature selection:    %s\n"
        "Output .shp file path:      %s\nError mode:                 %s\n";
    EchoParameters(run, "SQL2SHP: Conversion from SQL Server GeoDatabase to shapefile format",
                   lines, {db, fc, sel, out, mode});
    CShapefileDestination destination(out, true);
    destination.DropDatabaseColumns();
    // Taking the absolute value here turns a time-out of -5000 into 5000 before it reaches
    // SqlServerInfo, which would otherwise pass the negative number on.
    const ConversionSettings s =
        GeoDatabaseSettings(InputKind::SqlServer, SqlServerInfo(ServerName, DatabaseName, UserID, Password, std::abs(Timeout)),
                            fc, WhereClause, ErrorMode, CustomField);
    return Run(run, s, destination);
}

int CCommands::Orx2Shp(const char* OrxPathInput, const char* ShapePathOutput, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(OrxPathInput), out = CCommandRun::Text(ShapePathOutput),
                  sel = CCommandRun::SelectionText(WhereClause), mode = CCommandRun::ErrorModeText(ErrorMode);
    const char* lines =
        "Input .orx file:         %s\nOutput shapefile:        %s\nInput feature selection: %s\n"
        "Error mode:              %s\n";
    EchoParameters(run, "ORX2SHP: Conversion from .orx format to shapefile format", lines, {in, out, sel, mode});
    CShapefileDestination destination(out, false);
    // Removal mode and field list belong together, and both must be set before Run. The list holds
    // the identifier and the two measure fields by name; a further field to be left out of the
    // shapefile would be added to it.
    destination.m_Removal = FieldRemoval::Announced;
    destination.m_Removed = {"OBJECTID", "SHAPE_LENGTH", "SHAPE_AREA"};
    ConversionSettings s = Settings(InputKind::FileSet, WhereClause, ErrorMode, CustomField, kCountFile);
    s.path = in;
    s.processing = ProcessingNote::BeforeProgress;
    // An .orx input leaving its own format gets the counter entry; FileSetInput sets the same flag
    // for the GeoDatabase targets. Orx2Orx leaves it at its default and removes OrbalCounter
    // instead.
    s.counterEntry = true;
    return Run(run, s, destination);
}

// --- into native vector file sets -------------------------------------------------------------

int CCommands::Acc2Orx(const char* MDBFilePath, const char* FeatureClass, const char* WhereClause,
                       const char* OutputOrxPath, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, int Timeout,
                       const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString db = CCommandRun::Text(MDBFilePath), fc = CCommandRun::Text(FeatureClass),
                  out = CCommandRun::Text(OutputOrxPath), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    const char* lines =
        "Input Access database:    %s\nInput Feature Class:      %s\nInput feature selection:  %s\n"
        "Output .orx file path:    %s\nError mode:               %s\n";
    EchoParameters(run, "ACC2ORX: Conversion from Access GeoDatabase to .ORX file format",
                   lines, {db, fc, sel, out, mode});
    // Apart from the echo texts, the destination type is all that sets this method apart from
    // Acc2Shp. A change to how Access input is read usually has to be made in both.
    COrbalDestination destination(out, true);
    destination.DropDatabaseColumns();
    const ConversionSettings s =
        GeoDatabaseSettings(InputKind::Access, CGeoDatabaseConnectInfo(db, std::abs(Timeout)),
                            fc, WhereClause, ErrorMode, CustomField);
    return Run(run, s, destination);
}

int CCommands::Shp2Orx(const char* ShapePath, const char* OrxPath, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(ShapePath), out = CCommandRun::Text(OrxPath),
                  sel = CCommandRun::SelectionText(WhereClause), mode = CCommandRun::ErrorModeText(ErrorMode);
    const char* lines =
        "Input shapefile:         %s\nOutput .orx file:        %s\nInput feature selection: %s\n"
        "Error mode:              %s\n";
    EchoParameters(run, "SHP2ORX: Conversion from shapefile to .orx format", lines, {in, out, sel, mode});
    COrbalDestination destination(out, false);
    destination.m_Removal = FieldRemoval::Announced;
    // The existing counter field of the input is left out of the .orx output. Orx2Orx has the same
    // list, so the two should be changed together.
    destination.m_Removed = {"OrbalCounter"};
    ConversionSettings s = Settings(InputKind::Shapefile, WhereClause, ErrorMode, CustomField, kCountShapefile);
    s.path = in;
    // The last attribute move does not end this loop: it runs to the last
    // shape record.
    s.endAtLastRow = false;
    return Run(run, s, destination);
}

int CCommands::Sql2Orx(const char* ServerName, const char* DatabaseName, const char* UserID, const char* Password,
                       const char* InputFeatureClass, const char* WhereClause, const char* OutputOrxPath,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString db = SqlDatabaseText(ServerName, DatabaseName), fc = CCommandRun::Text(InputFeatureClass),
                  out = CCommandRun::Text(OutputOrxPath), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode);
    const char* lines =
        "Input SQL Server database:  %s\nInput Feature Class:        %s\nInput feature selection:    %s\n"
        "Output .orx file path:      %s\nError mode:                 %s\n";
    EchoParameters(run, "SQL2ORX: Conversion from SQL Server GeoDatabase to .ORX file format",
                   lines, {db, fc, sel, out, mode});
    COrbalDestination destination(out, true);
    destination.DropDatabaseColumns();
    // Input settings are built exactly as in Sql2Shp, object id entry included, since
    // GeoDatabaseSettings switches it on for both targets.
    const ConversionSettings s =
        GeoDatabaseSettings(InputKind::SqlServer, SqlServerInfo(ServerName, DatabaseName, UserID, Password, std::abs(Timeout)),
                            fc, WhereClause, ErrorMode, CustomField);
    return Run(run, s, destination);
}

int CCommands::Orx2Orx(const char* OrxPathInput, const char* OrxPathOutput, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(OrxPathInput), out = CCommandRun::Text(OrxPathOutput),
                  sel = CCommandRun::SelectionText(WhereClause), mode = CCommandRun::ErrorModeText(ErrorMode);
    const char* lines =
        "Input .orx file:         %s\nOutput .orx file:        %s\nInput feature selection: %s\n"
        "Error mode:              %s\n";
    EchoParameters(run, "ORX2ORX: Conversion between .orx format", lines, {in, out, sel, mode});
    COrbalDestination destination(out, false);
    destination.m_Removal = FieldRemoval::Announced;
    destination.m_Removed = {"OrbalCounter"};
    // The input is read as in Orx2Shp, with the same count text and processing note, but without
    // the counter entry, as the output stays in the .orx format.
    ConversionSettings s = Settings(InputKind::FileSet, WhereClause, ErrorMode, CustomField, kCountFile);
    s.path = in;
    s.processing = ProcessingNote::BeforeProgress;
    return Run(run, s, destination);
}

// --- usage texts ---------------------------------------------------------------------------------

CString CCommands::Acc2ShpUsage()
{
    // Angle brackets mark required arguments and braces optional ones. The command line puts the
    // output path before the where clause, while Acc2Shp takes the where clause first, so
    // arguments must be matched by name and not by position. Acc2Orx, Sql2Shp and Sql2Orx differ
    // from their usages in the same way.
    return Usage("ACC2SHP: Conversion from Access GeoDatabase to shapefile format",
                 "ACC2SHP <MDBFilePath> <FeatureClass> <OutputShpPath> {WhereClause} {ErrorMode}",
                 "Parameters:\n<MDBFilePath>   = Path of intput MDB Access database\n"
                 "<FeatureClass>  = Name of input Feature Class table\n"
                 "<OutputShpPath> = Path of output .shp file\n"
                 "<WhereClause>   = Optional where clause to select input features\n"
                 "<ErrorMode>     = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n-T  <Timeout>   = Timeout in milliseconds for database operations\n"
                 "-F  <FieldName,Len,Value> = Custom field name and value\n");
}

CString CCommands::Shp2ShpUsage()
{
    // The three output options are explained here because they exist for this command alone. -P
    // can name two attributes in one argument, separated by a comma, whereas Shp2Shp takes the Z
    // and M names as two separate parameters.
    return Usage("SHP2SHP: Conversion between shapefile format",
                 "SHP2SHP <ShapePathInput> <ShapePathOutput> {WhereClause} {ErrorMode}",
                 "Parameters:\n<ShapePathInput>  = Path of input shapefile\n"
                 "<ShapePathOutput> = Path of output shapefile\n"
                 "<WhereClause>     = Optional where clause to select input features\n"
                 "<ErrorMode>       = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n-F  <FieldName,Len,Value>    = Custom field name and value\n"
                 "-Z {AttributeName}           = Output as shapefile with Z. If input doesn't have Z, read Z from "
                 "AttributeName\n"
                 "-M {AttributeName}           = Output as shapefile with M. If input doesn't have M, read M from "
                 "AttributeName\n"
                 "-P {AttributeZ{,AttributeM}} = Output as shapefile 2D. Write average Z and/or M values to "
                 "specified attributes\n");
}

CString CCommands::Sql2ShpUsage()
{
    // The literals are joined into one string with nothing in between, so each line has to carry
    // its own line feed, and the spaces that align the equals signs are typed by hand.
    return Usage("SQL2SHP: Conversion from SQL Server GeoDatabase to shapefile format",
                 "SQL2SHP <ServerName> <DatabaseName> <UserID> <Password> <InputFeatureClass> <OutputShpPath> "
                 "{WhereClause} {ErrorMode}",
                 "Parameters:\n<ServerName>    = Name of SQL server host\n"
                 "<DatabaseName>  = SQL server input database name\n"
                 "<UserID>        = User login to SQL server host\n"
                 "<Password>      = User password\n"
                 "<FeatureClass>  = Name of input SQL Server Feature Class table\n"
                 "<OutputShpPath> = Path of output .shp file\n"
                 "<WhereClause>   = Optional where clause to select input features\n"
                 "<ErrorMode>     = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n-T  <Timeout>   = Timeout in milliseconds for database operations\n"
                 "-F  <FieldName,Len,Value> = Custom field name and value\n");
}

CString CCommands::Orx2ShpUsage()
{
    // There is no -T option here, as Orx2Shp has no time-out parameter; the same goes for the
    // other conversions between shapefiles and .orx files.
    return Usage("ORX2SHP: Conversion from .orx format to shapefile format",
                 "ORX2SHP <OrxPathInput> <ShapePathOutput> {WhereClause} {ErrorMode}",
                 "Parameters:\n<OrxPathInput>    = Path of input .orx file\n"
                 "<ShapePathOutput> = Path of output shapefile\n"
                 "<WhereClause>     = Optional where clause to select input features\n"
                 "<ErrorMode>       = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n-F  <FieldName,Len,Value> = Custom field name and value\n");
}

CString CCommands::Acc2OrxUsage()
{
    return Usage("ACC2ORX: Conversion from Access GeoDatabase to .ORX file format",
                 "ACC2ORX <MDBFilePath> <FeatureClass> <OutputOrxPath> {WhereClause} {ErrorMode}",
                 "Parameters:\n<MDBFilePath>   = Path of intput MDB Access database\n"
                 "<FeatureClass>  = Name of input Feature Class table\n"
                 "<OutputOrxPath> = Path of output .orx file\n"
                 "<WhereClause>   = Optional where clause to select input features\n"
                 "<ErrorMode>     = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n-T  <Timeout>   = Timeout in milliseconds for database operations\n"
                 "-F  <FieldName,Len,Value> = Custom field name and value\n");
}

CString CCommands::Shp2OrxUsage()
{
    // The synopsis has the same order as the parameters of Shp2Orx: input, output, where clause,
    // error mode.
    return Usage("SHP2ORX: Conversion from shapefile to .orx format",
                 "SHP2ORX <ShapePath> <OrxPath> {WhereClause} {ErrorMode}",
                 "Parameters:\n<ShapePath>   = Path of input shapefile\n"
                 "<OrxPath>     = Path of output .orx file\n"
                 "<WhereClause> = Optional where clause to select input features\n"
                 "<ErrorMode>   = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n-F  <FieldName,Len,Value> = Custom field name and value\n");
}

CString CCommands::Sql2OrxUsage()
{
    return Usage("SQL2ORX: Conversion from SQL Server GeoDatabase to .ORX file format",
                 "SQL2ORX <ServerName> <DatabaseName> <UserID> <Password> <InputFeatureClass> <OutputOrxPath> "
                 "{WhereClause} {ErrorMode}",
                 "Parameters:\n<ServerName>    = Name of SQL server host\n"
                 "<DatabaseName>  = SQL server input database name\n"
                 "<UserID>        = User login to SQL server host\n"
                 "<Password>      = User password\n"
                 "<FeatureClass>  = Name of input SQL Server Feature Class table\n"
                 "<OutputOrxPath> = Path of output .orx file\n"
                 "<WhereClause>   = Optional where clause to select input features\n"
                 "<ErrorMode>     = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n-T  <Timeout>   = Timeout in milliseconds for database operations\n"
                 "-F  <FieldName,Len,Value> = Custom field name and value\n");
}

CString CCommands::Orx2OrxUsage()
{
    // STOP and GO are the command-line words for the error mode. The method itself takes an
    // _ORX_ErrorMode, so the words have to be translated before it is called.
    return Usage("ORX2ORX: Conversion between .orx format",
                 "ORX2ORX <OrxPathInput> <OrxPathOutput> {WhereClause} {ErrorMode}",
                 "Parameters:\n<OrxPathInput>  = Path of input .orx file\n"
                 "<OrxPathOutput> = Path of output .orx file\n"
                 "<WhereClause>   = Optional where clause to select input features\n"
                 "<ErrorMode>     = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n-F  <FieldName,Len,Value> = Custom field name and value\n");
}
