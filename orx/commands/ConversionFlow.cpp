#include "ConversionFlow.h"

#include <cstdlib>
#include <memory>
#include <system_error>

#include "AdoCriteria.h"
#include "AdoException.h"
#include "FileUtils.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseUtility.h"
#include "OrbalReader.h"
#include "ShapeFile.h"
#include "ShapeReader.h"

// --- custom field ------------------------------------------------------------------

CustomFieldSpec CustomFieldSpec::Parse(const char* text)
{
    CustomFieldSpec spec;
    if (!text) return spec;
    const std::string s = text;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (pieces.size() < 3) {
        const size_t comma = s.find(',', start);
        if (comma == std::string::npos) {
            // The last piece runs to the end of the text; there is one only
            // when a comma came before it or it is the first.
            if (start <= s.size()) pieces.push_back(s.substr(start));
            break;
        }
        pieces.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    if (pieces.size() < 3) return spec;
    spec.inForce = true;
    spec.name = pieces[0].c_str();
    spec.length = std::atol(pieces[1].c_str());
    const size_t quote = pieces[2].find('"');
    spec.value = pieces[2].substr(0, quote).c_str();
    return spec;
}

_ADO_FIELD CustomFieldSpec::Field() const
{
    _ADO_FIELD f;
    f.strName = name;
    f.lType = adVarWChar;
    // A text column needs a width: a length that is no positive number
    // takes the widest one the table allows.
    f.lSize = length > 0 ? length : 254;
    f.lAttributes = adColFixed;
    return f;
}

int FindField(const CArray<_ADO_FIELD>& fields, const char* name)
{
    for (int i = 0; i < fields.GetSize(); ++i)
        if (fields[i].strName.CompareNoCase(name) == 0) return i;
    return -1;
}

// --- members ------------------------------------------------------------------------------

std::vector<std::filesystem::path> MemberFiles(const char* path, std::initializer_list<const char*> extensions)
{
    std::vector<std::filesystem::path> out;
    if (!path || !*path) return out;
    for (const char* ext : extensions) out.push_back(ShapeNativePath(ShapeSiblingPath(path, ext)));
    return out;
}

std::vector<std::filesystem::path> ShapefileMembers(const char* path)
{
    return MemberFiles(path, {"shp", "shx", "dbf", "ndx"});
}

std::vector<std::filesystem::path> FileSetMembers(const char* path)
{
    return MemberFiles(path, {"orx", "oro", "ori", "orb"});
}

bool SameFileAmong(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b)
{
    for (const auto& p : a) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) continue;
        for (const auto& q : b) {
            std::error_code ec2;
            if (std::filesystem::exists(q, ec2) && std::filesystem::equivalent(p, q, ec2)) return true;
        }
    }
    return false;
}

// --- the flow -------------------------------------------------------------------------------

namespace {

bool IsDatabase(InputKind k)
{
    return k == InputKind::Access || k == InputKind::SqlServer;
}

CString Formatted(const char* format, long n)
{
    CString text;
    text.Format(format, n);
    return text;
}

// The feature failed without an exception (its write was refused).
void ReportNotWritten(long feature)
{
    CString text;
    text.Format("\nError while processing feature %ld:\n\nFeature not written.\n\n", feature);
    CCommandRun::Report(text);
}

// Runs the guarded steps of one feature: under GO a database error is
// reported and the feature is not counted; everything else goes on to the
// command's guard. Before a failure goes on, settle() brings the outcome of
// the writes held back so far (theirs come first); false from it stops the
// command. True when the steps ran without a database error.
template <class Steps, class Settle>
bool Guarded(int errorMode, long feature, Steps steps, Settle settle)
{
    try {
        steps();
        return true;
    } catch (...) {
        if (!settle()) return false;
        if (errorMode != ORX_ERRORMODE_GO) throw;
        try {
            throw;
        } catch (const CAdoException& e) {
            CString heading;
            heading.Format("\nError while processing feature %ld:\n\n", feature);
            CCommandRun::Report(heading);
            CCommandRun::Both(CCommandRun::DatabaseErrorDetail(e));
            return false;
        }
    }
}

}  // namespace

void InputFields(CGeoDatabaseReader* gdb, CShapeReader* shp, COrbalReader* orx, CArray<_ADO_FIELD>& fields)
{
    fields.RemoveAll();
    if (gdb) {
        if (gdb->IsOpen()) gdb->GetFields(fields);
        if (!gdb->GeometryFieldName().IsEmpty()) {
            const int at = FindField(fields, gdb->GeometryFieldName());
            if (at >= 0) fields.RemoveAt(at);
        }
    } else if (shp) {
        shp->GetRecordsetDBF().GetFields(fields);
    } else if (orx) {
        orx->GetFields(fields);
    }
}

bool MembersAreFiles(const std::vector<std::filesystem::path>& members)
{
    for (const auto& m : members) {
        std::error_code ec;
        const auto st = std::filesystem::status(m, ec);
        if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) return false;
    }
    return true;
}

ConversionSource DescribeInput(COrbalDatasetSource& reader, InputKind kind, std::vector<std::filesystem::path> members)
{
    ConversionSource s;
    s.reader = &reader;
    s.kind = kind;
    s.members = std::move(members);
    s.shapeType = reader.GetShapeType();
    s.xmin = reader.m_dFilterXmin;
    s.ymin = reader.m_dFilterYmin;
    s.xmax = reader.m_dFilterXmax;
    s.ymax = reader.m_dFilterYmax;
    if (!(s.xmin <= s.xmax) || !(s.ymin <= s.ymax)) s.xmin = s.ymin = s.xmax = s.ymax = 0.0;
    return s;
}

bool WalkFileRecords(CShapeReader* shp, COrbalReader* orx, bool endAtLastRow, const std::function<void(long)>& record,
                     const std::function<bool(long)>& feature, const std::function<bool(int)>& step,
                     const std::function<bool(long)>& unreadable, const std::function<bool(long)>& rowless)
{
    // The table ended before the shape records: a table cut short. The
    // records left have no attributes, and are never taken as converted.
    const long shapeRecords = shp ? shp->GetNumFeatures() : 0;
    auto tableEnded = [&](long firstWithout) {
        if (!shp || !shp->GetRecordsetDBF().HasRecordset()) return true;
        for (long n = firstWithout; n <= shapeRecords; ++n) {
            if (shp->IsRecordDeleted(static_cast<int>(n)) || shp->FeatureIsInsideFilter(static_cast<int>(n)) == 0)
                continue;
            record(n);
            if (!rowless || !rowless(n)) return false;
        }
        return true;
    };
    COrbalDatasetSource* reader = shp ? static_cast<COrbalDatasetSource*>(shp) : orx;
    long number = 0;
    bool rowsLeft = true;
    const long orxRecords = orx ? orx->GetNumFeatures() : 0;
    for (;;) {
        const long previous = number;
        if (!reader->ReadFeature()) {
            // The end of the records, or one that cannot be read: that one
            // is never taken for the end of the input.
            long bad = 0;
            if (shp) {
                bad = shp->SkipUnreadableRecord();
            } else if (number < orxRecords) {
                bad = number + 1;
                if (bad < orxRecords) orx->MoveToRecord(static_cast<int>(bad + 1));
            }
            if (bad == 0) break;
            number = bad;
            record(number);
            if (!unreadable || !unreadable(number)) return false;
            if (orx) orx->NextFeature();  // its attribute row goes with it
            if (!step(static_cast<int>(number - previous))) return false;
            continue;
        }
        number = shp ? shp->GetCurrentRecordNumber() : number + 1;
        record(number);
        // The rows are brought to the record by their own numbers: a null
        // record has a row of its own, a deleted row no record read.
        while (shp && rowsLeft && shp->GetRecordsetDBF().HasRecordset()) {
            const int at = shp->GetCurrentRowNumber();
            if (at == 0 || at >= number) break;
            rowsLeft = shp->NextFeature() != 0;
        }
        if (!rowsLeft && endAtLastRow) {
            if (!tableEnded(number)) return false;
            break;
        }
        const int inside = shp ? shp->FeatureIsInsideFilter(static_cast<int>(number))
                               : orx->FeatureIsInsideFilter(static_cast<int>(number));
        if (inside && !feature(number)) return false;
        // A table without fields has no recordset to move: its rows
        // follow the records.
        const bool moved = shp ? (shp->NextFeature() != 0 || !shp->GetRecordsetDBF().HasRecordset())
                               : orx->NextFeature() != 0;
        if (!moved && endAtLastRow) {
            if (!tableEnded(number + 1)) return false;
            break;
        }
        if (!step(static_cast<int>(number - previous))) return false;
    }
    return true;
}

namespace {
long g_lastSkipped = 0;
}  // namespace

void NoteConversionSkipped(long skipped)
{
    g_lastSkipped = skipped;
}

long CCommands::LastConversionSkipped()
{
    return g_lastSkipped;
}

bool SelectionReadable(CGeoDatabaseReader* gdb, CShapeReader* shp, COrbalReader* orx, const char* where)
{
    if (!where || !*where) return true;
    if (shp) {
        // The table's rows are searched with the layer's own criteria: the
        // text must read as criteria on the table's fields.
        CAdoRecordset& rs = shp->GetRecordsetDBF();
        auto resolve = [&rs](const CString& name) -> long {
            long index = -1;
            return rs.HasRecordset() && rs.IsFieldNameValid(name, &index) ? index : -1;
        };
        CString error;
        return vortana::db::Criteria::Parse(where, resolve, &error) != nullptr;
    }
    if (orx) return orx->SetFilter(where) != 0;
    if (gdb) {
        long count = 0;
        return gdb->SetFilter(where) != 0 && gdb->CalculateNumFeatures(where, &count) != 0;
    }
    return false;
}

int RunConversion(CCommandRun& run, const ConversionSettings& settings, CConversionDestination& destination)
{
    g_lastSkipped = 0;
    const InputKind kind = settings.kind;
    std::unique_ptr<CGeoDatabaseReader> gdb;
    std::unique_ptr<CShapeReader> shp;
    std::unique_ptr<COrbalReader> orx;
    COrbalDatasetSource* reader = nullptr;
    std::vector<std::filesystem::path> members;
    CGeoDatabaseConnectInfo info = settings.info;
    CString featureClass = settings.featureClass;

    // 1. Opening the input.
    if (IsDatabase(kind)) {
        gdb = std::make_unique<CGeoDatabaseReader>();
        reader = gdb.get();
        int present = 0;
        try {
            present = CGeoDatabaseUtility::ExistFeatureClass(info, featureClass);
        } catch (...) {
            present = 0;  // a failing probe is an absent feature class
        }
        if (!present) {
            CString text;
            text.Format("\nFeature Class %s is not present in input GeoDatabase.\n\n", featureClass.c_str());
            CCommandRun::Report(text);
            return 0;
        }
        if (!gdb->Open(info, featureClass, nullptr)) {
            CString text;
            text.Format("\nError while opening Feature Class %s:\n\nAborted.\n\n", featureClass.c_str());
            CCommandRun::Report(text);
            return 0;
        }
    } else if (kind == InputKind::Shapefile) {
        shp = std::make_unique<CShapeReader>();
        reader = shp.get();
        // A member that is no file (a pipe, a device, a folder) is never
        // opened: reading a pipe waits for a writer that may never come.
        if (!MembersAreFiles(ShapefileMembers(settings.path)) || !shp->Open(settings.path)) {
            CString text;
            const CString why = shp->GetOpenError();
            text.Format("\nError while opening shapefile %s:\n\n%s%sAborted.\n\n", settings.path.c_str(), why.c_str(),
                        why.IsEmpty() ? "" : "\n\n");
            CCommandRun::Report(text);
            return 0;
        }
        members = ShapefileMembers(settings.path);
    } else {
        orx = std::make_unique<COrbalReader>();
        reader = orx.get();
        if (!MembersAreFiles(FileSetMembers(settings.path)) || !orx->Open(settings.path)) {
            CString text;
            text.Format("\nError while opening file %s:\n\nAborted.\n\n", settings.path.c_str());
            CCommandRun::Report(text);
            return 0;
        }
        members = FileSetMembers(settings.path);
    }
    auto closeReader = [&] {
        if (gdb) gdb->Close();
        if (shp) shp->Close();
        if (orx) orx->Close();
    };

    // 2. Count and selection.
    long count = reader->GetNumFeatures();
    if (!settings.where.IsEmpty()) {
        CCommandRun::Console("Selecting features...");
        // A selection that cannot be applied would copy every feature, or
        // none: the command stops before the output exists.
        // (The check sets the filter of a database or file-set input.)
        if (!SelectionReadable(gdb.get(), shp.get(), orx.get(), settings.where) ||
            (shp && !shp->SetFilter(settings.where))) {
            CString text;
            text.Format("\nThe feature selection cannot be applied: %s\n\nAborted.\n\n", settings.where.c_str());
            CCommandRun::Report(text);
            closeReader();
            return 0;
        }
        CCommandRun::Console(Formatted(settings.selectedExtraLine ? " Done: n. %ld features selected.\n\n"
                                                                  : " Done: n. %ld features selected.\n",
                                       reader->GetNumFeatures()));
        // A database input reads only the selection; file inputs read every
        // record and keep the count of the whole input.
        if (IsDatabase(kind)) count = reader->GetNumFeatures();
    } else {
        CCommandRun::Console(Formatted(settings.countText, count));
    }
    if (settings.processing == ProcessingNote::AfterCount) CCommandRun::Console("\nProcessing     ");
    destination.InputOpened(*reader);

    // 3. Field list of the input.
    CArray<_ADO_FIELD> fields;
    InputFields(gdb.get(), shp.get(), orx.get(), fields);

    // 4. Custom field, then the destination's own changes.
    const CustomFieldSpec& custom = settings.custom;
    if (custom.inForce && FindField(fields, custom.name) < 0) fields.Add(custom.Field());
    destination.PrepareFields(fields);
    if (settings.processing == ProcessingNote::BeforeProgress) CCommandRun::Console("\nProcessing     ");

    // 5. Progress start.
    CCommandRun::ProgressStart(count);

    // 6. The output.
    const ConversionSource source = DescribeInput(*reader, kind, std::move(members));
    if (!destination.Accept(source)) return 0;
    if (!destination.Create(fields, source)) {
        CCommandRun::Report(destination.OpenFailureText());
        closeReader();
        CCommandRun::ProgressEnd();
        return 0;
    }
    if (settings.processing == ProcessingNote::AfterCreate) CCommandRun::Console("\nProcessing     ");

    // 7. The loop.
    CMap<CString, COleVariant> map;
    long added = 0;
    const int mode = settings.errorMode;
    auto addCustom = [&] {
        if (custom.inForce) map.SetAt(custom.name, COleVariant(custom.value));
    };
    // A refused write fails the feature: GO goes on, STOP ends the command.
    bool stopped = false;
    // Writes the destination held back are taken as written until they are
    // settled; the records since the first of them are kept so that, when
    // settling fails, the features are written again one at a time with the
    // reports, counts and commit points they would have had.
    struct Record {
        long feature;
        bool held;
    };
    std::vector<Record> records;
    bool heldNow = false;
    // False when the command stops; keep: the last record's commit point is
    // still to come.
    auto settle = [&](bool lastRecordPending) -> bool {
        if (destination.Pending() == 0 || destination.Settle()) {
            records.clear();
            return true;
        }
        std::vector<Record> again;
        again.swap(records);
        for (const Record& r : again)
            if (r.held) --added;
        const long current = run.m_lFeature;
        size_t next = 0;
        for (size_t k = 0; k < again.size(); ++k) {
            const Record& r = again[k];
            if (r.held) {
                run.m_lFeature = r.feature;
                const size_t i = next++;
                Guarded(
                    mode, r.feature,
                    [&] {
                        if (destination.Rewrite(i)) {
                            ++added;
                        } else {
                            ReportNotWritten(r.feature);
                            if (mode != ORX_ERRORMODE_GO) stopped = true;
                        }
                    },
                    [] { return true; });
                if (stopped) return false;
            }
            if ((k + 1 < again.size() || !lastRecordPending) && !destination.CommitPoint(added)) {
                stopped = true;
                return false;
            }
        }
        destination.SettleDone();
        run.m_lFeature = current;
        return true;
    };
    auto settleFirst = [&] {
        if (settle(false)) return true;
        stopped = true;
        return false;
    };
    auto write = [&](long feature) {
        const size_t before = destination.Pending();
        if (destination.Write(*reader, map)) {
            ++added;
            heldNow = destination.Pending() > before;
        } else {
            if (!settleFirst()) return;
            ReportNotWritten(feature);
            if (mode != ORX_ERRORMODE_GO) stopped = true;
        }
    };
    // After every record: its commit point, with what is held back settled
    // first when the count would commit.
    auto commitPoint = [&](long feature) {
        if (heldNow || !records.empty()) records.push_back({feature, heldNow});
        heldNow = false;
        if (destination.Pending() > 0 && destination.CommitsAt(added) && !settle(true)) return false;
        return destination.CommitPoint(added);
    };

    // A feature whose geometry cannot be read is never written as an empty
    // shape: STOP ends the command there, GO counts it and goes on.
    long skipped = 0;
    auto unreadable = [&](long feature) {
        if (!settleFirst()) return false;
        CString text;
        text.Format("\nError while processing feature %ld:\n\nGeometry cannot be read.\n\n", feature);
        CCommandRun::Report(text);
        if (mode != ORX_ERRORMODE_GO) {
            stopped = true;
            return false;
        }
        ++skipped;
        return true;
    };
    // A shape record past the end of a table cut short: STOP ends the
    // command there, GO counts it as skipped.
    auto missingRow = [&](long feature) {
        if (!settleFirst()) return false;
        CString text;
        text.Format("\nError while processing feature %ld:\n\nThe attribute table has no row for it.\n\n", feature);
        CCommandRun::Report(text);
        if (mode != ORX_ERRORMODE_GO) {
            stopped = true;
            return false;
        }
        ++skipped;
        return true;
    };

    if (gdb) {
        gdb->MoveFirst();
        while (gdb->ReadCurrentAttributes(map)) {
            bool readable;
            if (kind == InputKind::Access) {
                run.m_lFeature = gdb->GetObjectID();
                readable = gdb->ReadFeature() != 0;
            } else {
                readable = gdb->ReadFeature() != 0;
                run.m_lFeature = gdb->GetObjectID();
            }
            const long feature = run.m_lFeature;
            if (!readable) {
                if (!unreadable(feature)) return 0;
                gdb->NextFeature();
                if (!commitPoint(feature)) return 0;
                CCommandRun::ProgressStep(1);
                continue;
            }
            if (settings.objectIdEntry) map.SetAt("ObjectID", COleVariant(static_cast<int32_t>(feature)));
            Guarded(
                mode, feature,
                [&] {
                    gdb->SetArraySize();
                    destination.PrepareFeature(*reader, map);
                    addCustom();
                    write(feature);
                },
                settleFirst);
            if (stopped) return 0;
            gdb->NextFeature();
            if (!commitPoint(feature)) return 0;
            CCommandRun::ProgressStep(1);
        }
    } else {
        if (shp) shp->MoveFirst();
        else orx->MoveFirst();
        const bool whole = WalkFileRecords(
            shp.get(), orx.get(), settings.endAtLastRow, [&](long record) { run.m_lFeature = record; },
            [&](long record) {
                Guarded(
                    mode, record,
                    [&] {
                        reader->ReadCurrentAttributes(map);
                        if (settings.counterEntry)
                            map.SetAt("OrbalCounter", COleVariant(static_cast<int32_t>(record)));
                        if (shp) shp->SetArraySize();
                        else orx->SetArraySize(reader->m_nParts, reader->m_nPoints);
                        destination.PrepareFeature(*reader, map);
                        // The custom value has the last word over the
                        // output's own entries of the same name.
                        addCustom();
                        write(record);
                    },
                    settleFirst);
                return !stopped;
            },
            [&](int steps) {
                if (!commitPoint(run.m_lFeature)) return false;
                CCommandRun::ProgressStep(steps);
                return true;
            },
            [&](long record) {
                // Records outside the selection are not converted: one of
                // them that cannot be read is not missed.
                const int inside = shp ? shp->FeatureIsInsideFilter(static_cast<int>(record))
                                       : orx->FeatureIsInsideFilter(static_cast<int>(record));
                return !inside || unreadable(record);
            },
            [&](long record) { return missingRow(record); });
        if (!whole) return 0;
    }
    if (!settle(false)) return 0;

    // 8. End.
    const bool ended = destination.End();
    closeReader();
    CCommandRun::ProgressEnd();
    if (!ended) {
        CCommandRun::Report(destination.CloseFailureText());
        return 0;
    }
    run.ReleaseCom();
    CString closing = destination.ClosingText(added);
    if (skipped > 0) {
        // "... features added to X, n skipped."
        const int end = closing.ReverseFind('.');
        if (end >= 0) {
            CString count;
            count.Format(", %ld skipped", skipped);
            closing = closing.Left(end) + count + closing.Mid(end);
        }
    }
    g_lastSkipped = skipped;
    CCommandRun::Report(closing);
    return 1;
}
