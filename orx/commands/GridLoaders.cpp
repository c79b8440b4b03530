// The loaders that lay a grid over their input and write one feature per
// cell into a SQL Server GeoDatabase: SQL_FC_Group groups the features of a
// feature class by an attribute's value and cell, ANT2SQL gathers the
// annotations of a text file into one binary value per cell.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>

#include "AdoException.h"
#include "AdoInternal.h"
#include "AnnotationGrid.h"
#include "Destinations.h"
#include "CommandRun.h"
#include "Commands.h"
#include "ConversionCommands.h"
#include "ConversionFlow.h"
#include "Exception.h"
#include "FeatureGrouping.h"
#include "FileUtils.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseUtility.h"
#include "GeoDatabaseWriter.h"

using namespace conversion_commands;

namespace {

constexpr long kGroupBatch = 100;
constexpr double kDefaultGroupCell = 1000.0;
const char* const kOpenDestinationFailure = "\nError while opening destination GeoDatabase\n\n";

bool ClassExists(CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    try {
        return CGeoDatabaseUtility::ExistFeatureClass(info, featureClass) != 0;
    } catch (...) {
        // A failing probe counts as an absent class.
        return false;
    }
}

// Commits the writer's work: through EndUpdate once it has been reopened for
// appending, through EndCreate before.
void CommitWriter(CGeoDatabaseWriter& writer, bool reopened)
{
    if (reopened) writer.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE);
    else writer.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE);
}

// Reopens the class for appending after a commit.
bool ReopenWriter(CGeoDatabaseWriter& writer, CGeoDatabaseConnectInfo& info, const char* featureClass,
                  bool& reopened)
{
    reopened = true;
    return writer.BeginUpdate(info, featureClass, nullptr, nullptr, nullptr, 1, 0) != 0;
}

// The grouping state lives in files of the process's temporary folder: it is
// emptied on every way out of the command.
struct GroupingReset {
    GroupingReset() { ResetFeatureGrouping(); }
    ~GroupingReset() { ResetFeatureGrouping(); }
};

}  // namespace

int CCommands::Sql_FC_Group(const char* ServerName, const char* DatabaseName, const char* UserID,
                            const char* Password, const char* InputFeatureClass, const char* WhereClause,
                            const char* AttributeName, double GroupCellsize, const char* OutputFeatureClass,
                            CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, double GridOriginX,
                            double GridOriginY, double GridSize, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    NoteConversionSkipped(0);
    if (!(GroupCellsize > 0)) GroupCellsize = kDefaultGroupCell;
    const CString db = SqlDatabaseText(ServerName, DatabaseName), fc = CCommandRun::Text(InputFeatureClass),
                  ofc = CCommandRun::Text(OutputFeatureClass), sel = CCommandRun::SelectionText(WhereClause),
                  mode = CCommandRun::ErrorModeText(ErrorMode), attribute = CCommandRun::Text(AttributeName);
    CString cell;
    cell.Format("%.20G", GroupCellsize);
    const CString body = Format("SQL Server database:        %s\nInput Feature Class:        %s\n"
                                "Input feature selection:    %s\nGrid Cellsize:              %s\n"
                                "Output Feature Class:       %s\nError mode:                 %s\n",
                                {db, fc, sel, cell, ofc, mode});
    run.Echo(CString("SQL_FC_Group: Group features in a SQL Server Geodatabase Feature Class\n\n") + body + "\n",
             LogHead(run) + body + "\n");

    CGeoDatabaseConnectInfo info = SqlServerInfo(ServerName, DatabaseName, UserID, Password, std::abs(Timeout));
    CGeoDatabaseReader reader;
    CGeoDatabaseWriter writer;
    GroupingReset reset;
    long feature = 0, processed = 0, count = 0, added = 0;

    auto outerReport = [&](const CString& rest) {
        CString text;
        text.Format("\nError while processing feature %ld (Proc: %ld of %ld, Added: %ld):\n\n%s", feature,
                    processed, count, added, rest.c_str());
        CCommandRun::Report(text);
    };

    auto work = [&]() -> int {
        if (!ClassExists(info, fc)) {
            CString text;
            text.Format("\nFeature Class %s is not present in input GeoDatabase.\n\n", fc.c_str());
            CCommandRun::Report(text);
            return 0;
        }
        CString input = fc;
        if (!reader.Open(info, input)) {
            CString text;
            text.Format("\nError while opening Feature Class %s:\n\nAborted.\n\n", fc.c_str());
            CCommandRun::Report(text);
            return 0;
        }
        count = reader.GetNumFeatures();
        CString text;
        if (WhereClause && *WhereClause) {
            CCommandRun::Console("Selecting features...");
            long selected = 0;
            if (!reader.SetFilter(WhereClause) || !reader.CalculateNumFeatures(WhereClause, &selected)) {
                text.Format("\nThe feature selection cannot be applied: %s\n\nAborted.\n\n", WhereClause);
                CCommandRun::Report(text);
                reader.Close();
                return 0;
            }
            count = reader.GetNumFeatures();
            text.Format(" Done: n. %ld features selected.\n\n", count);
        } else {
            text.Format("N. %ld features to process from input geodatabase.\n", count);
        }
        CCommandRun::Console(text);

        CArray<_ADO_FIELD> fields;
        if (reader.IsOpen()) reader.GetFields(fields);
        const bool hasAttribute = FindField(fields, attribute) >= 0;
        const CustomFieldSpec custom = CustomFieldSpec::Parse(CustomField);
        if (!reader.GeometryFieldName().IsEmpty()) {
            const int at = FindField(fields, reader.GeometryFieldName());
            if (at >= 0) fields.RemoveAt(at);
        }
        CCommandRun::ProgressStart(count);

        bool opened = false;
        const bool updating = ClassExists(info, ofc);
        if (updating) {
            opened = writer.BeginUpdate(info, ofc, nullptr, nullptr, nullptr, 0, 0) != 0;
        } else {
            if (custom.inForce && FindField(fields, custom.name) < 0) {
                _ADO_FIELD f;
                f.strName = custom.name;
                f.lType = adVarWChar;
                f.lSize = custom.length;
                f.lAttributes = adColFixed;
                fields.Add(f);
            }
            for (int i = fields.GetSize() - 1; i >= 0; --i) {
                const CString& name = fields[i].strName;
                if (name.CompareNoCase(attribute) != 0 && !(custom.inForce && name.CompareNoCase(custom.name) == 0))
                    fields.RemoveAt(i);
            }
            opened = writer.BeginCreate(info, ofc, fields, reader.GetShapeType(), "SHAPE", GridOriginX, GridOriginY,
                                        GridSize, 0) != 0;
        }
        if (!opened) {
            CCommandRun::Report(kOpenDestinationFailure);
            reader.Close();
            CCommandRun::ProgressEnd();
            return 0;
        }

        // Reading phase: every feature into the buffers of its value and
        // cells; whatever is still buffered goes to the cell files at the end.
        CCommandRun::Console("\nProcessing     ");
        SetGroupGrid(reader.m_dXmin, reader.m_dYmin, GroupCellsize);
        const long long cellLimit = GroupCellLimit();
        // The whole run is bounded too: many features each under the
        // feature's bound may still fill the temporary folder together.
        SetGroupRunLimits(GroupRunLimitsSetting());
        // Nothing reaches the destination before every feature is read: a
        // run that stops here takes the destination's edit back.
        auto abandon = [&] {
            if (updating) writer.EndUpdate(ORX_END_ROLLBACK, ORX_EXTENT_KEEP);
            else writer.EndCreate(ORX_END_ROLLBACK, ORX_EXTENT_KEEP);
            reader.Close();
            CCommandRun::ProgressEnd();
            return 0;
        };
        long skipped = 0;
        reader.MoveFirst();
        while (!reader.IsEOF()) {
            const bool readable = reader.ReadFeature() != 0;
            feature = VariantToLong(reader.GetCurrentFieldValue("OBJECTID"));
            if (!readable) {
                // Never grouped as a feature without vertices.
                CString t;
                t.Format("\nError while processing feature %ld:\n\nGeometry cannot be read.\n\n", feature);
                CCommandRun::Report(t);
                if (ErrorMode != ORX_ERRORMODE_GO) return abandon();
                ++skipped;
                reader.NextFeature();
                CCommandRun::ProgressStep(1);
                ++processed;
                continue;
            }
            // A grouping attribute the input lacks cannot be read: the run
            // fails at its first feature instead of grouping empty values.
            if (!hasAttribute)
                throw AdoError(AdoE_ItemNotFound, vortana::db::kAdoLayerSource,
                               "Item cannot be found in the collection corresponding to the requested name or ordinal.");
            const CString value = reader.GetCurrentFieldValueAsString(attribute);
            reader.SetArraySize();
            const long long cells = GroupCellCount(reader.m_X, reader.m_Y);
            if (cells > cellLimit) {
                CString t;
                t.Format("\nError while processing feature %ld:\n\nThe group cell size %s gives the feature %lld "
                         "cells, more than %lld.\n\nAborted.\n\n",
                         feature, cell.c_str(), cells, cellLimit);
                CCommandRun::Report(t);
                return abandon();
            }
            // A feature without vertices has no cell.
            try {
                AddFeatureToGroupCells(reader.m_PartSizes, reader.m_X, reader.m_Y, reader.m_Z, reader.m_M, value);
            } catch (const CGroupBoundError& e) {
                CString t;
                t.Format("\nError while processing feature %ld:\n\nThe group cell size %s is too small for this "
                         "input: %s\n\nAborted.\n\n",
                         feature, cell.c_str(), e.what());
                CCommandRun::Report(t);
                return abandon();
            }
            reader.NextFeature();
            CCommandRun::ProgressStep(1);
            ++processed;
        }
        FlushGroupCellBuffers();

        // Adding phase: one feature per group, committed in batches.
        CCommandRun::Console("\nAdding records     ");
        const CStringArray& files = GroupCellFiles();
        const long groups = files.GetSize();
        CCommandRun::ProgressStart(groups);
        CMap<CString, COleVariant> map;
        if (custom.inForce) map.SetAt(custom.name, COleVariant(custom.value));
        bool reopened = false;
        CUIntArray parts;
        CArray<double> X, Y, Z, M;
        CString value;
        for (long i = 0; i < files.GetSize(); ++i) {
            ReadGroupCellFiles(files[static_cast<int>(i)], parts, X, Y, Z, M, value);
            map.SetAt(attribute, COleVariant(value));
            auto add = [&] {
                if (writer.AddFeature(parts, X, Y, Z, M, map)) {
                    ++added;
                    return true;
                }
                // A refused feature is reported like a failing one: GO goes
                // on, STOP ends the command; it is not counted as added.
                CString t;
                t.Format("\nError while processing feature %ld:\n\nFeature not written.\n\n", i);
                CCommandRun::Report(t);
                return ErrorMode == ORX_ERRORMODE_GO;
            };
            if (ErrorMode == ORX_ERRORMODE_GO) {
                try {
                    add();
                } catch (const CAdoException& e) {
                    CString t;
                    t.Format("\nError while processing feature %ld of %ld:\n\n", i, groups);
                    CCommandRun::Report(t);
                    CCommandRun::Both(CCommandRun::DatabaseErrorDetail(e));
                }
            } else if (!add()) {
                reader.Close();
                CCommandRun::ProgressEnd();
                return 0;
            }
            if (added > 0 && added % kGroupBatch == 0) {
                CommitWriter(writer, reopened);
                CString t;
                t.Format("\nCommitting and reopening in update mode (added %ld features)\n", added);
                CCommandRun::Report(t);
                if (!ReopenWriter(writer, info, ofc, reopened)) {
                    // The later groups would reach a closed writer; the
                    // batches committed so far stay.
                    CCommandRun::Report(kOpenDestinationFailure);
                    reader.Close();
                    CCommandRun::ProgressEnd();
                    return 0;
                }
            }
            CCommandRun::ProgressStep(1);
        }

        CommitWriter(writer, reopened);
        reader.Close();
        CCommandRun::ProgressEnd();
        run.ReleaseCom();
        NoteConversionSkipped(skipped);
        if (skipped > 0)
            text.Format("\nDone: n. %ld features added to SQL Server GeoDatabase, %ld skipped.\n\n", added, skipped);
        else
            text.Format("\nDone: n. %ld features added to SQL Server GeoDatabase.\n\n", added);
        CCommandRun::Report(text);
        CCommandRun::Console("\nRemoving temporary files...");
        return 1;
    };

    int result = 0;
    try {
        result = work();
    } catch (const CAdoException& e) {
        outerReport("");
        CCommandRun::Both(CCommandRun::DatabaseErrorDetail(e));
    } catch (const CException* e) {
        char buffer[1023] = "";
        if (e) e->GetErrorMessage(buffer, sizeof buffer);
        delete e;
        outerReport(CString(buffer) + "\n\n");
    } catch (const CException& e) {
        char buffer[1023] = "";
        e.GetErrorMessage(buffer, sizeof buffer);
        outerReport(CString(buffer) + "\n\n");
    } catch (const std::exception& e) {
        CString message = e.what();
        if (message.GetLength() > 1022) message = message.Left(1022);
        outerReport(message + "\n\n");
    } catch (...) {
        outerReport("Generic error.\n\n");
    }
    run.ReleaseCom();
    return result;
}

CString CCommands::Sql_FC_GroupUsage()
{
    return Usage("SQL_FC_Group: Group features in a SQL Server Geodatabase Feature Class",
                 "SQL_FC_Group <ServerName> <DatabaseName> <UserID> <Password> <InputFeatureClass> "
                 "<AttributeName> <GroupCellsize> <OutputFeatureClass> {WhereClause} {ErrorMode}",
                 "Parameters:\n"
                 "<ServerName>         = Name of SQL server host\n"
                 "<DatabaseName>       = SQL server database name\n"
                 "<UserID>             = User login to SQL server host\n"
                 "<Password>           = User password to SQL server host\n"
                 "<InputFeatureClass>  = Name of input SQL Server Feature Class table\n"
                 "<AttributeName>      = Name of attribute used for features grouping\n"
                 "<GroupCellsize>      = Cellsize used for features grouping\n"
                 "<OutputFeatureClass> = Name of destination Feature Class table\n"
                 "<WhereClause>        = Optional where clause to select input features\n"
                 "<ErrorMode>          = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n"
                 "-GX <GridOriginX>         = X coordinate of spatial index origin (only new FC)\n"
                 "-GY <GridOriginY>         = Y coordinate of spatial index origin (only new FC)\n"
                 "-GS <GridSize>            = Size of spatial index cell (only new FC)\n"
                 "-T  <Timeout>             = Timeout in milliseconds for database operations\n"
                 "-F  <FieldName,Len,Value> = Custom field name and value\n");
}

// --- annotations -----------------------------------------------------------------------------------

namespace {

constexpr long kAnnotationBatch = 1000;
const char* const kAnnotationField = "___ANT_TEXT_FIELD___";

}  // namespace

int CCommands::Ant2Sql(const char* AntFilePath, double AnnotationCellsize, const char* ServerName,
                       const char* DatabaseName, const char* UserID, const char* Password, const char* FeatureClass,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY,
                       double GridSize, int Timeout, const char* CustomField)
{
    CCommandRun run(pNotifier);
    const CString in = CCommandRun::Text(AntFilePath), db = SqlDatabaseText(ServerName, DatabaseName),
                  fc = CCommandRun::Text(FeatureClass), mode = CCommandRun::ErrorModeText(ErrorMode);
    const CString body = Format("Input .ant file:            %s\nOutput SQL Server database: %s\n"
                                "Output Feature Class:       %s\nError mode:                 %s\n",
                                {in, db, fc, mode});
    run.Echo(CString("ANT2SQL: Conversion from .ant format to SQL Server GeoDatabase\n\n") + body + "\n",
             LogHead(run) + body);
    CGeoDatabaseConnectInfo info = SqlServerInfo(ServerName, DatabaseName, UserID, Password, std::abs(Timeout));
    CGeoDatabaseWriter writer;
    CAnnotationFile file;
    return run.Guard(CCommandRun::Conversion, [&]() -> int {
        // The writer holds the cells back and stores them many to a
        // statement, and keeps its connections from one batch's edit to the
        // next. Their logins, and the stage that the cells' values go
        // through, are made while the input is read and its first pass runs
        // (once the input is known to open: a missing file is reported
        // without a login).
        // Whether the class is there is asked on the same thread once they
        // are made, while the first pass may still run: the answer is the
        // same read as after it, only earlier.
        writer.SetHeldBackAdds(true);
        std::future<bool> ahead;
        if (std::FILE* probe = AntFilePath ? std::fopen(AntFilePath, "rb") : nullptr) {
            std::fclose(probe);
            ahead = std::async(std::launch::async, [&] {
                writer.ConnectAhead(info, true);
                return ClassExists(info, fc);
            });
        }
        if (!ahead.valid() || !file.Open(AntFilePath)) {
            CString text;
            text.Format("\nError while opening input file %s:\n\nAborted.\n\n", in.c_str());
            CCommandRun::Report(text);
            return 0;
        }
        // First pass: the count and the total extent.
        CCommandRun::Console("\nAnalyzing input data...");
        AnnotationExtent total, e;
        long count = 0;
        int numbers = 0;
        while (file.ReadExtent(e, numbers)) {
            ++count;
            if (numbers < 11) continue;
            total.xmin = std::min(total.xmin, e.xmin);
            total.ymin = std::min(total.ymin, e.ymin);
            total.xmax = std::max(total.xmax, e.xmax);
            total.ymax = std::max(total.ymax, e.ymax);
        }
        double cellSize = AnnotationCellsize;
        if (cellSize <= 0) cellSize = 0.1 * std::min(total.xmax - total.xmin, total.ymax - total.ymin);
        CString text;
        text.Format("\n\nN. %ld annotations to process in input file.\n", count);
        CCommandRun::Console(text);
        // Without a record there is no grid to check; with one, a size that
        // cannot advance or a grid beyond the limit stops here.
        // Annotations along one horizontal or vertical line give a grid
        // without rows or columns: whatever the cell size, it is refused as
        // the size made from that extent is, never loaded as no cells.
        const bool flat = !(total.xmax > total.xmin) || !(total.ymax > total.ymin);
        CAnnotationGrid grid;
        if (count > 0 && (flat || !grid.Build(total, cellSize, AnnotationCellLimit()))) {
            CCommandRun::Report("\nInvalid annotation cell size.\n\n");
            return 0;
        }

        CArray<_ADO_FIELD> fields;
        _ADO_FIELD blob;
        blob.strName = kAnnotationField;
        blob.lType = adLongVarBinary;
        blob.lSize = 0;
        blob.lAttributes = adColNullable;
        fields.Add(blob);
        const CustomFieldSpec custom = CustomFieldSpec::Parse(CustomField);
        CCommandRun::ProgressStart(count);

        const bool exists = ahead.get();
        // Second pass: each record into the cells it touches, read while the
        // destination opens (the file and the grid are the reader's alone
        // until it is done). Its progress is told once the destination is
        // open, as before; a destination that does not open leaves the read
        // records unused.
        file.Rewind();
        std::future<long> pass = std::async(std::launch::async, [&file, &grid] { return grid.AddRecords(file); });
        bool opened;
        if (exists) {
            opened = writer.BeginUpdate(info, fc, nullptr, nullptr, nullptr, 0, 0) != 0;
        } else {
            if (custom.inForce && FindField(fields, custom.name) < 0) {
                _ADO_FIELD f;
                f.strName = custom.name;
                f.lType = adVarWChar;
                f.lSize = custom.length;
                f.lAttributes = adColFixed;
                fields.Add(f);
            }
            RemoveFields(fields, {"OBJECTID", "SHAPE_LENGTH", "SHAPE_AREA"}, true);
            opened = writer.BeginCreate(info, fc, fields, SHP_POLYGON, "ANNO_RECT_SHAPE", GridOriginX, GridOriginY,
                                        GridSize, 0) != 0;
        }
        if (!opened) {
            pass.wait();
            CCommandRun::Report(kOpenDestinationFailure);
            file.Close();
            CCommandRun::ProgressEnd();
            return 0;
        }

        CCommandRun::Console("\nProcessing     ");
        const long records = pass.get();
        for (long i = 0; i < records; ++i) CCommandRun::ProgressStep(1);

        CCommandRun::ProgressEnd();
        CCommandRun::ProgressStart(static_cast<long>(grid.Cells().size()));
        CCommandRun::Console("\nWriting        ");
        CMap<CString, COleVariant> map;
        if (custom.inForce) map.SetAt(custom.name, COleVariant(custom.value));
        long written = 0;
        bool reopened = false;
        CUIntArray parts;
        parts.Add(5);
        CArray<double> X, Y, Z, M;
        // The cells held back count as written once stored. When storing
        // them together fails, each is written again on its own, with the
        // report, count and commit it would have had.
        std::vector<long> held;
        auto stop = [&] {
            file.Close();
            CCommandRun::ProgressEnd();
            return 0;
        };
        // A full batch commits; the class is opened again for appending
        // only once another cell comes, so that a load ending on a batch's
        // last cell does not open an edit that stores nothing. False: stop.
        bool closedAfterBatch = false;
        auto reopen = [&] {
            if (!closedAfterBatch) return true;
            closedAfterBatch = false;
            if (ReopenWriter(writer, info, fc, reopened)) return true;
            CCommandRun::Report(kOpenDestinationFailure);
            return false;
        };
        // One more cell stored; a full batch commits. False: stop.
        auto confirm = [&] {
            ++written;
            if (written % kAnnotationBatch != 0) return true;
            if (!reopen()) return false;
            CommitWriter(writer, reopened);
            closedAfterBatch = true;
            return true;
        };
        std::function<bool()> settle;
        // 1 stored, 0 refused (reported; GO goes on), -1 stop. The cells held
        // back before a refused one are settled first: their reports come
        // first.
        auto attempt = [&](const std::function<bool()>& write) -> int {
            bool ok = false;
            if (ErrorMode == ORX_ERRORMODE_GO) {
                try {
                    ok = write();
                } catch (const CAdoException& ex) {
                    if (!settle()) return -1;
                    CString t;
                    t.Format("\nError while processing feature %ld:\n\n", run.m_lFeature);
                    CCommandRun::Report(t);
                    CCommandRun::Both(CCommandRun::DatabaseErrorDetail(ex));
                    return 0;
                }
            } else {
                ok = write();
            }
            if (ok) return 1;
            if (!settle()) return -1;
            CString t;
            t.Format("\nError while processing feature %ld:\n\nFeature not written.\n\n", run.m_lFeature);
            CCommandRun::Report(t);
            return ErrorMode == ORX_ERRORMODE_GO ? 0 : -1;
        };
        settle = [&]() -> bool {
            if (held.empty()) return true;
            std::vector<long> cells;
            cells.swap(held);
            if (writer.FlushAdds()) {
                for (size_t i = 0; i < cells.size(); ++i)
                    if (!confirm()) return false;
                return true;
            }
            const long current = run.m_lFeature;
            for (size_t i = 0; i < cells.size(); ++i) {
                run.m_lFeature = cells[i];
                if (!reopen()) return false;
                const int r = attempt([&] { return writer.AddHeldBackAgain(i) != 0; });
                if (r < 0 || (r > 0 && !confirm())) return false;
            }
            writer.DropHeldBack();
            run.m_lFeature = current;
            return true;
        };
        for (CAnnotationGrid::Cell& cell : grid.Cells()) {
            if (cell.bytes.empty()) continue;
            ++run.m_lFeature;
            X.vec() = {cell.xmin, cell.xmax, cell.xmax, cell.xmin, cell.xmin};
            Y.vec() = {cell.ymin, cell.ymin, cell.ymax, cell.ymax, cell.ymin};
            if (!reopen()) return stop();
            const size_t before = writer.HeldBackAdds();
            const int r = attempt([&] {
                return writer.AddFeatureEx(parts, X, Y, Z, M, map, kAnnotationField, cell.bytes.data(),
                                           static_cast<long>(cell.bytes.size())) != 0;
            });
            if (r < 0) return stop();
            if (r > 0) {
                if (writer.HeldBackAdds() > before) {
                    held.push_back(run.m_lFeature);
                    if ((written + static_cast<long>(held.size())) % kAnnotationBatch == 0 && !settle()) return stop();
                } else if (!confirm()) {
                    return stop();
                }
            }
            CCommandRun::ProgressStep(1);
        }
        if (!settle()) return stop();
        if (!closedAfterBatch) CommitWriter(writer, reopened);
        file.Close();
        CCommandRun::ProgressEnd();
        run.ReleaseCom();
        text.Format("\nDone: n. %ld features added to SQL Server GeoDatabase.\n\n", written);
        CCommandRun::Report(text);
        return 1;
    });
}

CString CCommands::Ant2SqlUsage()
{
    return Usage("ANT2SQL: Conversion from .ant format to SQL Server GeoDatabase",
                 "ANT2SQL <AntFilePath> <AnnotationCellsize> <ServerName> <DatabaseName> <UserID> <Password> "
                 "<FeatureClass> {ErrorMode}",
                 "Parameters:\n"
                 "<AntFilePath>        = Path of input .ant file\n"
                 "<AnnotationCellsize> = Cellsize of grid used to subdivide input annotations\n"
                 "<ServerName>         = Name of SQL server host\n"
                 "<DatabaseName>       = SQL server destination database name\n"
                 "<UserID>             = User login to SQL server host\n"
                 "<Password>           = User password\n"
                 "<FeatureClass>       = Name of destination SQL Server Feature Class table\n"
                 "<ErrorMode>          = STOP to stop at first error, GO to proceed anyway\n\n\n"
                 "Optional parameters:\n"
                 "-GX <GridOriginX>         = X coordinate of spatial index origin (only new FC)\n"
                 "-GY <GridOriginY>         = Y coordinate of spatial index origin (only new FC)\n"
                 "-GS <GridSize>            = Size of spatial index cell (only new FC)\n"
                 "-T  <Timeout>             = Timeout in milliseconds for database operations\n"
                 "-F  <FieldName,Len,Value> = Custom field name and value\n");
}
