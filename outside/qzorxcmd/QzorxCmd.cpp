// qzorxcmd WORD args... [-OPTION value]... [-LOG file]
//
// Runs one command of the vector data library. Alone, it lists the command
// words. The word is matched without regard to case; "-LOG file" names the
// log file (default: qzorxcmd.log in the logs folder of the home folder);
// the rest is split into positional arguments and options. A last
// positional argument STOP or GO is the error mode (STOP when none). A
// password given as "-" is read from standard input without echo.
//
// Console texts go to standard output, log texts are appended to the log
// file, progress goes to standard error when it is a terminal. Exit status:
// 0 when the command answered 1, 1 when it answered 0, 2 for a usage error,
// 3 when a conversion under GO ended with features skipped because their
// geometry could not be read.
//
// An empty argument ('') is kept in its place: an empty password, WHERE
// clause or index name is given that way.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Commands.h"
#include "Home.h"

namespace {

// The notifier callbacks receive nothing but the text, so the log file and the progress switch
// they need are kept here. Null means the log could not be opened.
std::FILE* g_log = nullptr;
bool g_progress = false;

void OnConsole(const char* text)
{
    // Flushed each time because standard output is buffered when redirected; otherwise its texts
    // would appear late against those on standard error.
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void OnLog(const char* text)
{
    // Without an open log the text is dropped and the command carries on. The flush keeps what was
    // logged on file even if the process ends abruptly.
    if (g_log) {
        std::fputs(text, g_log);
        std::fflush(g_log);
    }
}

void OnProgress(const char* text)
{
    if (!g_progress) return;
    // "title\nstep\npercent": the percentage is the last line.
    const char* last = std::strrchr(text, '\n');
    // The carriage return makes each percentage overwrite the one before: "Copy\nRows\n42" shows
    // as 42%. A text without a line break is shown whole.
    std::fprintf(stderr, "\r%s%%", last ? last + 1 : text);
    // Ends the overwritten line once the work is done, so the next output starts on a fresh one.
    if (last && std::strcmp(last + 1, "100") == 0) std::fputs("\n", stderr);
    std::fflush(stderr);
}

// The arguments of one run, by synopsis name.
struct Invocation {
    // Held in the order of the entry's required names. The run functions of the catalogue use
    // fixed indexes into it, so inserting a name there means renumbering the indexes too.
    std::vector<CString> required;
    // The optional positional arguments given, by name.
    std::map<std::string, CString> optional;
    _ORX_ErrorMode mode = ORX_ERRORMODE_STOP;
    CMapStringToString options;
    // Not owned: it points to the notifier in main's frame, which is set before run is called and
    // outlives it.
    CAdvanceNotifier* notifier = nullptr;

    // The fallback serves only when the option is absent. One given with an empty value is found
    // and returned as empty, so -T '' reads as 0 and not as 10000.
    CString Option(const char* name, const char* fallback = "") const
    {
        CString value;
        return options.Lookup(name, value) ? value : CString(fallback);
    }
    bool Has(const char* name) const
    {
        CString value;
        return options.Lookup(name, value);
    }
    // "-F" as the commands take it: null when not given.
    const char* Custom() const
    {
        // Option could not tell a missing -F from an empty one, as its fallback is empty too. Here
        // '' yields an empty text and only a missing option yields null.
        auto it = options.map().find("F");
        return it == options.map().end() ? nullptr : it->second.c_str();
    }
    // The option parameters and their defaults.
    int Timeout() const { return std::atoi(Option("T", "10000")); }
    double GridOriginX() const { return std::atof(Option("GX", "0")); }
    double GridOriginY() const { return std::atof(Option("GY", "0")); }
    // The default of 1000 applies when -GS is missing; a value that does not start with a number
    // reads as 0, as atof answers.
    double GridSize() const { return std::atof(Option("GS", "1000")); }
    // An optional positional argument: empty, or 0 as a number, when missing.
    CString Positional(const char* name) const
    {
        auto it = optional.find(name);
        return it == optional.end() ? CString() : it->second;
    }
    bool Given(const char* name) const { return optional.count(name) > 0; }
    // A missing argument and a given 0 both come out as 0; Given tells them apart.
    double Number(const char* name) const { return std::atof(Positional(name)); }
    const char* Where() const
    {
        // Never null: the commands receive "" when no clause was given. The pointer refers to the
        // text held in the map, so the map must stay unchanged while a command uses it.
        auto it = optional.find("WhereClause");
        return it == optional.end() ? "" : it->second.c_str();
    }
};

// One command word with everything main needs to check its arguments, show its usage and run it. A
// new command is a new entry; main itself does not change.
struct CommandEntry {
    const char* word;
    std::vector<const char*> required;  // positional names, in synopsis order
    std::vector<const char*> optional;  // optional positional names that follow them
    // When false, a last GO stays an ordinary argument, for instance the index name of
    // ORA_FC_DropSpatialIndex.
    bool errorMode;                     // a last STOP or GO is the error mode
    // Counted from 0 and used by main without a range check, so each index must be below the size
    // of required.
    std::vector<int> passwords;         // indexes of the passwords among the required
    CString (*usage)();
    // Answers 1 for success; main turns any other answer into exit status 1.
    std::function<int(Invocation&)> run;
};

// The table is built on the first call and lives until the process ends, which lets main keep a
// pointer to an entry. MaintenanceWords.inc is pasted into the middle of the initializer, so it
// has to consist of entries of this same shape.
const std::vector<CommandEntry>& Catalogue()
{
    static const std::vector<CommandEntry> table = {
        {"ACC2SHP", {"MDBFilePath", "FeatureClass", "OutputShpPath"}, {"WhereClause"}, true, {}, CCommands::Acc2ShpUsage,
         [](Invocation& a) {
             // The library functions do not follow the order of the command line: here the WHERE
             // clause goes before the output path, while SHP2ACC and its like take it after the
             // required arguments. Check the order for each call when copying an entry.
             return CCommands::Acc2Shp(a.required[0], a.required[1], a.Where(), a.required[2], a.notifier, a.mode,
                                       a.Timeout(), a.Custom());
         }},
        {"SHP2SHP", {"ShapePathInput", "ShapePathOutput"}, {"WhereClause"}, true, {}, CCommands::Shp2ShpUsage,
         [](Invocation& a) {
             // -P names the mean attributes of a flat output; -Z and -M ask
             // for Z, M or both, read from the named attributes.
             _ShapeOutputMode mode = SHAPE_OUTPUT_ASINPUT;
             CString z, m;
             // -P is tested first and so wins over -Z and -M when they are given together. With
             // none of the three the mode stays as the input has it.
             if (a.Has("P")) {
                 mode = SHAPE_OUTPUT_2D;
                 const CString p = a.Option("P");
                 // "-P ELEV,MEAS" has its comma at 4 and gives z = ELEV and m = MEAS; "-P ELEV"
                 // gives z = ELEV and an empty m.
                 const int comma = p.Find(',');
                 z = comma < 0 ? p : p.Left(comma);
                 m = comma < 0 ? CString() : p.Mid(comma + 1);
             } else if (a.Has("Z") && a.Has("M")) {
                 // The pair has to be tested before the single options, or -Z with -M would end in
                 // the Z branch and lose M.
                 mode = SHAPE_OUTPUT_ZM;
                 z = a.Option("Z");
                 m = a.Option("M");
             } else if (a.Has("Z")) {
                 mode = SHAPE_OUTPUT_Z;
                 z = a.Option("Z");
             } else if (a.Has("M")) {
                 mode = SHAPE_OUTPUT_M;
                 m = a.Option("M");
             }
             return CCommands::Shp2Shp(a.required[0], a.required[1], a.Where(), a.notifier, a.mode, a.Custom(), mode,
                                       z, m);
         }},
        {"SQL2SHP", {"ServerName", "DatabaseName", "UserID", "Password", "InputFeatureClass", "OutputShpPath"}, {"WhereClause"}, true, {3},
         CCommands::Sql2ShpUsage,
         [](Invocation& a) {
             // required[3] is the password, matching the {3} of this entry; by now main has
             // replaced a "-" there with the line it read.
             return CCommands::Sql2Shp(a.required[0], a.required[1], a.required[2], a.required[3], a.required[4],
                                       a.Where(), a.required[5], a.notifier, a.mode, a.Timeout(), a.Custom());
         }},
        {"ORX2SHP", {"OrxPathInput", "ShapePathOutput"}, {"WhereClause"}, true, {}, CCommands::Orx2ShpUsage,
         [](Invocation& a) {
             return CCommands::Orx2Shp(a.required[0], a.required[1], a.Where(), a.notifier, a.mode, a.Custom());
         }},
        {"ACC2ORX", {"MDBFilePath", "FeatureClass", "OutputOrxPath"}, {"WhereClause"}, true, {}, CCommands::Acc2OrxUsage,
         [](Invocation& a) {
             return CCommands::Acc2Orx(a.required[0], a.required[1], a.Where(), a.required[2], a.notifier, a.mode,
                                       a.Timeout(), a.Custom());
         }},
        {"SHP2ORX", {"ShapePath", "OrxPath"}, {"WhereClause"}, true, {}, CCommands::Shp2OrxUsage,
         [](Invocation& a) {
             return CCommands::Shp2Orx(a.required[0], a.required[1], a.Where(), a.notifier, a.mode, a.Custom());
         }},
        {"SQL2ORX", {"ServerName", "DatabaseName", "UserID", "Password", "InputFeatureClass", "OutputOrxPath"}, {"WhereClause"}, true, {3},
         CCommands::Sql2OrxUsage,
         [](Invocation& a) {
             return CCommands::Sql2Orx(a.required[0], a.required[1], a.required[2], a.required[3], a.required[4],
                                       a.Where(), a.required[5], a.notifier, a.mode, a.Timeout(), a.Custom());
         }},
        {"ORX2ORX", {"OrxPathInput", "OrxPathOutput"}, {"WhereClause"}, true, {}, CCommands::Orx2OrxUsage,
         [](Invocation& a) {
             return CCommands::Orx2Orx(a.required[0], a.required[1], a.Where(), a.notifier, a.mode, a.Custom());
         }},
        {"ACC2ACC", {"InputMDBFilePath", "InputFeatureClass", "OutputMDBFilePath", "OutputFeatureClass"},
         {"WhereClause"}, true, {}, CCommands::Acc2AccUsage,
         [](Invocation& a) {
             // Commands that write a feature class into a database also take the grid from -GX,
             // -GY and -GS; those that write shape or ORX files do not read these options.
             return CCommands::Acc2Acc(a.required[0], a.required[1], a.Where(), a.required[2], a.required[3],
                                       a.notifier, a.mode, a.GridOriginX(), a.GridOriginY(), a.GridSize(),
                                       a.Timeout(), a.Custom());
         }},
        {"SHP2ACC", {"ShapePath", "MDBFilePath", "FeatureClass"}, {"WhereClause"}, true, {}, CCommands::Shp2AccUsage,
         [](Invocation& a) {
             return CCommands::Shp2Acc(a.required[0], a.required[1], a.required[2], a.Where(), a.notifier, a.mode,
                                       a.GridOriginX(), a.GridOriginY(), a.GridSize(), a.Timeout(), a.Custom());
         }},
        {"SQL2ACC",
         {"ServerName", "DatabaseName", "UserID", "Password", "InputFeatureClass", "MDBFilePath", "OutputFeatureClass"},
         {"WhereClause"}, true, {3}, CCommands::Sql2AccUsage,
         [](Invocation& a) {
             return CCommands::Sql2Acc(a.required[0], a.required[1], a.required[2], a.required[3], a.required[4],
                                       a.Where(), a.required[5], a.required[6], a.notifier, a.mode, a.GridOriginX(),
                                       a.GridOriginY(), a.GridSize(), a.Timeout(), a.Custom());
         }},
        {"ORX2ACC", {"OrxPath", "MDBFilePath", "FeatureClass"}, {"WhereClause"}, true, {}, CCommands::Orx2AccUsage,
         [](Invocation& a) {
             return CCommands::Orx2Acc(a.required[0], a.required[1], a.required[2], a.Where(), a.notifier, a.mode,
                                       a.GridOriginX(), a.GridOriginY(), a.GridSize(), a.Timeout(), a.Custom());
         }},
        {"ACC2SQL",
         {"MDBPath", "InputFeatureClass", "OutputServerName", "OutputDatabaseName", "OutputUserID", "OutputPassword",
          "OutputFeatureClass"},
         {"WhereClause"}, true, {5}, CCommands::Acc2SqlUsage,
         [](Invocation& a) {
             // The input file and class come first here, which moves the password to index 5.
             return CCommands::Acc2Sql(a.required[0], a.required[1], a.Where(), a.required[2], a.required[3],
                                       a.required[4], a.required[5], a.required[6], a.notifier, a.mode,
                                       a.GridOriginX(), a.GridOriginY(), a.GridSize(), a.Timeout(), a.Custom());
         }},
        {"SHP2SQL", {"ShapePath", "ServerName", "DatabaseName", "UserID", "Password", "FeatureClass"}, {"WhereClause"},
         true, {4}, CCommands::Shp2SqlUsage,
         [](Invocation& a) {
             return CCommands::Shp2Sql(a.required[0], a.required[1], a.required[2], a.required[3], a.required[4],
                                       a.required[5], a.Where(), a.notifier, a.mode, a.GridOriginX(), a.GridOriginY(),
                                       a.GridSize(), a.Timeout(), a.Custom());
         }},
        {"SQL2SQL",
         {"InputServerName", "InputDatabaseName", "InputUserID", "InputPassword", "InputFeatureClass",
          "OutputServerName", "OutputDatabaseName", "OutputUserID", "OutputPassword", "OutputFeatureClass"},
         {"WhereClause"}, true, {3, 8}, CCommands::Sql2SqlUsage,
         [](Invocation& a) {
             // Two logins, so two password indexes: 3 for the input server and 8 for the output
             // server. Given as "-" both, they take two lines of input in that order.
             return CCommands::Sql2Sql(a.required[0], a.required[1], a.required[2], a.required[3], a.required[4],
                                       a.Where(), a.required[5], a.required[6], a.required[7], a.required[8],
                                       a.required[9], a.notifier, a.mode, a.GridOriginX(), a.GridOriginY(),
                                       a.GridSize(), a.Timeout(), a.Custom());
         }},
        {"ORX2SQL", {"OrxPath", "ServerName", "DatabaseName", "UserID", "Password", "FeatureClass"}, {"WhereClause"},
         true, {4}, CCommands::Orx2SqlUsage,
         [](Invocation& a) {
             return CCommands::Orx2Sql(a.required[0], a.required[1], a.required[2], a.required[3], a.required[4],
                                       a.required[5], a.Where(), a.notifier, a.mode, a.GridOriginX(), a.GridOriginY(),
                                       a.GridSize(), a.Timeout(), a.Custom());
         }},
        {"SQL_FC_Group",
         {"ServerName", "DatabaseName", "UserID", "Password", "InputFeatureClass", "AttributeName", "GroupCellsize",
          "OutputFeatureClass"},
         {"WhereClause"}, true, {3}, CCommands::Sql_FC_GroupUsage,
         [](Invocation& a) {
             // The cell size arrives as text at index 6; atof reads as 0 whatever does not start
             // with a number.
             return CCommands::Sql_FC_Group(a.required[0], a.required[1], a.required[2], a.required[3],
                                            a.required[4], a.Where(), a.required[5], std::atof(a.required[6]),
                                            a.required[7], a.notifier, a.mode, a.GridOriginX(), a.GridOriginY(),
                                            a.GridSize(), a.Timeout(), a.Custom());
         }},
        {"ANT2SQL",
         {"AntFilePath", "AnnotationCellsize", "ServerName", "DatabaseName", "UserID", "Password", "FeatureClass"}, {},
         true, {5}, CCommands::Ant2SqlUsage,
         [](Invocation& a) {
             // This entry has no optional names, so a WHERE clause is one argument too many and
             // brings up the usage.
             return CCommands::Ant2Sql(a.required[0], std::atof(a.required[1]), a.required[2], a.required[3],
                                       a.required[4], a.required[5], a.required[6], a.notifier, a.mode,
                                       a.GridOriginX(), a.GridOriginY(), a.GridSize(), a.Timeout(), a.Custom());
         }},
        // Oracle Spatial: -O keeps its case (a path), -C 1 writes decimal
        // commas, -T is the tolerance for SHP2ORA and the index kind for
        // ORA_FC_CreateSpatialIndex (with -L its level).
        {"SHP2ORA", {"ShapePath", "OracleDatabase", "UserID", "Password", "FeatureClass"}, {"WhereClause"}, true, {3},
         CCommands::Shp2OraUsage,
         [](Invocation& a) {
             // Kept in a local so that the pointer passed below stays valid for the whole call. An
             // empty or missing -O is passed on as null.
             const CString ctl = a.Option("O");
             return CCommands::Shp2Ora(a.required[0], a.required[1], a.required[2], a.required[3], a.required[4],
                                       a.Where(), a.notifier, a.mode, ctl.IsEmpty() ? nullptr : ctl.c_str(),
                                       std::atoi(a.Option("C", "0")), std::atof(a.Option("T", "0.000005")),
                                       a.Custom());
         }},
        {"ORA_FC_CreateSpatialIndex", {"OracleDatabase", "UserID", "Password", "FeatureClass"}, {"IndexName"}, false, {2},
         CCommands::Ora_FC_CreateSpatialIndexUsage,
         [](Invocation& a) {
             // Settled before the library is called, so an unknown kind never reaches the
             // database. The 0 returned becomes exit status 1, not the 2 of a usage error.
             const CString kind = a.Option("T", "RTREE");
             if (kind != "RTREE" && kind != "QUADTREE") {
                 std::fprintf(stderr, "Unknown spatial index type %s: RTREE or QUADTREE\n", kind.c_str());
                 return 0;
             }
             return CCommands::Ora_FC_CreateSpatialIndex(
                 a.required[0], a.required[1], a.required[2], a.required[3], a.Positional("IndexName"),
                 kind == "QUADTREE" ? ORX_SDO_QUADTREE : ORX_SDO_RTREE, std::atoi(a.Option("L", "0")), a.notifier);
         }},
        {"ORA_FC_DeleteFeatures", {"OracleDatabase", "UserID", "Password", "FeatureClass", "WhereClause"}, {}, false, {2},
         CCommands::Ora_FC_DeleteFeaturesUsage,
         [](Invocation& a) {
             // The WHERE clause is required here, unlike in the conversions: leaving it out shows
             // the usage, and an empty one has to be written as ''.
             return CCommands::Ora_FC_DeleteFeatures(a.required[0], a.required[1], a.required[2], a.required[3],
                                                     a.required[4], a.notifier);
         }},
        {"ORA_FC_DropSpatialIndex", {"OracleDatabase", "UserID", "Password", "FeatureClass"}, {"IndexName"}, false, {2},
         CCommands::Ora_FC_DropSpatialIndexUsage,
         [](Invocation& a) {
             // A missing index name is passed on as an empty text, the same as one given as ''.
             return CCommands::Ora_FC_DropSpatialIndex(a.required[0], a.required[1], a.required[2], a.required[3],
                                                       a.Positional("IndexName"), a.notifier);
         }},
        {"Ora_FC_Remove", {"OracleDatabase", "UserID", "Password", "FeatureClass"}, {}, false, {2},
         CCommands::Ora_FC_RemoveUsage,
         [](Invocation& a) {
             return CCommands::Ora_FC_Remove(a.required[0], a.required[1], a.required[2], a.required[3], a.notifier);
         }},
        {"Ora_Stats", {"OracleDatabase", "UserID", "Password"}, {}, false, {2}, CCommands::Ora_StatsUsage,
         [](Invocation& a) {
             return CCommands::Ora_Stats(a.required[0], a.required[1], a.required[2], a.notifier);
         }},
#include "MaintenanceWords.inc"
    };
    return table;
}

// Returns the usage status 2 so that main can return it directly when no word was given.
int ListWords()
{
    std::printf("%sCommands:\n", CCommands::Banner());
    for (const auto& c : Catalogue()) std::printf("  %s\n", c.word);
    std::printf("\nqzorxcmd WORD with no further argument shows the usage of that command.\n");
    return 2;
}

// A password from standard input, without echo on a terminal.
CString ReadPassword()
{
    termios saved{};
    // When input is piped, or the terminal's settings cannot be read, there is no prompt and no
    // change of settings; the line is simply read.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // The prompt goes to standard error, so it stays visible and out of the results when
        // standard output is redirected.
        std::fputs("Password: ", stderr);
        termios quiet = saved;
        // Only the echo bit is cleared. Line mode stays on, so Enter still ends the input and
        // corrections work as usual.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // At the end of the input the line stays empty, which gives an empty password and no error.
    std::getline(std::cin, line);
    if (terminal) {
        // The terminal keeps its settings after the process ends, so without this step the user's
        // shell would go on without echo. The line break replaces the Enter that was not shown.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // Input with CR LF line ends leaves the CR on the line: "abc\r" becomes "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The library's splitting rules, except that an empty argument is kept as
// an empty positional argument (the library skips it).
void SplitArguments(const std::vector<char*>& argv, CStringArray& arguments, CMapStringToString& options)
{
    arguments.RemoveAll();
    options.RemoveAll();
    // Element 0 stands for the program name and stays in place through every flush; the arguments
    // gathered for the library follow it.
    std::vector<char*> run{argv.empty() ? nullptr : argv[0]};
    // Hands the arguments gathered so far to the library's parser, adds its results to the totals
    // and starts again with the placeholder alone. An option repeated in a later batch replaces
    // the earlier value.
    auto flush = [&] {
        CStringArray part;
        CMapStringToString partOptions;
        CCommands::ParseCommandArguments(static_cast<int>(run.size()), run.data(), part, partOptions);
        for (const auto& a : part) arguments.Add(a);
        for (const auto& [name, value] : partOptions.map()) options.SetAt(name, value);
        run.resize(1);
    };
    for (size_t i = 1; i < argv.size(); ++i) {
        const char* a = argv[i];
        // Only a dash followed by a letter counts, so a lone "-" for a password or a number such
        // as -5 is not taken for an option here.
        const bool option = a && a[0] == '-' && ((a[1] >= 'A' && a[1] <= 'Z') || (a[1] >= 'a' && a[1] <= 'z'));
        // An option in last place has no value to take and falls through to the ordinary push
        // below.
        if (option && i + 1 < argv.size()) {
            // An option takes the next argument, empty or not.
            run.push_back(argv[i]);
            if (*argv[i + 1]) {
                run.push_back(argv[++i]);
            } else {
                // The empty value is stepped over and never shown to the library. Its entry is set
                // after the flush, so that it overrides whatever the parser made of the option
                // without a value.
                ++i;
                flush();
                options.SetAt(a + 1, "");
            }
            continue;
        }
        if (a && !*a) {
            // Flushing first keeps the order: for a '' b the library's a is added, then the empty
            // text, and b follows with the next flush.
            flush();
            arguments.Add("");
            continue;
        }
        run.push_back(argv[i]);
    }
    // The last batch has no empty argument after it to set off a flush.
    flush();
}

// What the usage texts of the library leave to the front end.
void FrontEndNotes(const CommandEntry& entry)
{
    bool emptyMatters = !entry.passwords.empty();
    // Both lists are searched, because ORA_FC_DeleteFeatures has its WHERE clause among the
    // required names and the conversions have it among the optional ones.
    for (const auto* list : {&entry.required, &entry.optional})
        for (const char* name : *list)
            if (std::strcmp(name, "WhereClause") == 0 || std::strcmp(name, "IndexName") == 0) emptyMatters = true;
    if (!entry.passwords.empty())
        std::fputs("A password given as - is read from standard input (without echo on a terminal).\n", stdout);
    if (emptyMatters)
        std::fputs("An empty argument ('') is kept: an empty password, WHERE clause or index name.\n", stdout);
}

bool IsErrorModeWord(const CString& s)
{
    // The whole argument must match, in either case: "go" counts, "GO WEST" does not.
    return s.CompareNoCase("STOP") == 0 || s.CompareNoCase("GO") == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return ListWords();
    const CommandEntry* entry = nullptr;
    // The pointer stays good after the loop because the catalogue is static. The loop runs to the
    // end, so of two words equal but for case the later one would win.
    for (const auto& c : Catalogue())
        if (CString(argv[1]).CompareNoCase(c.word) == 0) entry = &c;
    if (!entry) {
        std::fprintf(stderr, "Unknown command: %s\n\n", argv[1]);
        ListWords();
        return 2;
    }

    // The log option is the front end's own; the rest goes to the splitter
    // (whose first element, like a program name, is not looked at).
    CString logPath;
    // The command word fills the place of the program name, so the splitter sees only what follows
    // it.
    std::vector<char*> rest{argv[1]};
    for (int i = 2; i < argc; ++i) {
        if (CString(argv[i]).CompareNoCase("-LOG") == 0) {
            // The file name is taken out together with the option. A -LOG in last place is dropped
            // and leaves the default; given twice, the later name counts.
            if (i + 1 < argc) logPath = argv[++i];
            continue;
        }
        rest.push_back(argv[i]);
    }
    Invocation call;
    CStringArray positional;
    SplitArguments(rest, positional, call.options);

    std::vector<CString> args(positional.begin(), positional.end());
    // Done before the count, or the mode would pass for an optional argument: SHP2ORX a.shp b.orx
    // GO leaves two arguments and no WHERE clause.
    if (entry->errorMode && !args.empty() && IsErrorModeWord(args.back())) {
        call.mode = args.back().CompareNoCase("GO") == 0 ? ORX_ERRORMODE_GO : ORX_ERRORMODE_STOP;
        args.pop_back();
    }
    // The required arguments, then at most the optional ones, in order.
    const size_t required = entry->required.size();
    // SHP2SHP, with two required names and one optional, accepts 2 or 3 arguments. This check must
    // come before the passwords are read, so that a usage error never prompts, and it is what
    // makes the indexes used by the run functions valid.
    if (args.size() < required || args.size() > required + entry->optional.size()) {
        std::fputs(entry->usage().c_str(), stdout);
        FrontEndNotes(*entry);
        return 2;
    }
    call.required.assign(args.begin(), args.begin() + static_cast<long>(required));
    // A third argument of SHP2SHP is args[2] and is stored under optional[0], WhereClause. An
    // empty one is stored too, so Given reports it as present.
    for (size_t i = required; i < args.size(); ++i) call.optional[entry->optional[i - required]] = args[i];
    // Each password given as "-" is one line of standard input, in order.
    for (int at : entry->passwords)
        if (call.required[static_cast<size_t>(at)] == "-") call.required[static_cast<size_t>(at)] = ReadPassword();

    // An empty name, as from -LOG '', also falls back to the default file.
    const std::string log = logPath.IsEmpty() ? (vortana::LogsFolder() / "qzorxcmd.log").string() : logPath.str();
    g_log = std::fopen(log.c_str(), "a");
    // Only a warning: the command runs without a log and the exit status is not affected.
    if (!g_log) std::fprintf(stderr, "Cannot open the log file %s\n", log.c_str());
    g_progress = isatty(STDERR_FILENO) != 0;

    CAdvanceNotifier notifier;
    // The catalogue's spelling of the word becomes the title, whatever case was typed.
    notifier.m_strTitle = entry->word;
    notifier.m_pfnConsole = OnConsole;
    notifier.m_pfnLogfile = OnLog;
    notifier.m_pfnProgress = OnProgress;
    // Must be set before run, since the catalogue's functions pass this pointer to the library.
    call.notifier = &notifier;
    const int result = entry->run(call);
    if (g_log) std::fclose(g_log);
    if (result != 1) return 1;
    // Skipped features matter only for a command that answered 1; after a failure the status is 1
    // whatever the count.
    return CCommands::LastConversionSkipped() > 0 ? 3 : 0;
}
