/*
 * Converts whole feature classes between shapefiles, Orbal file sets and Access or SQL Server
 * GeoDatabases. The public methods pack their arguments into an Input for the source and hand it,
 * with a destination object, to one shared loop that opens a reader, creates the output from the
 * reader's fields and writes feature after feature. When both sides have the same file format the
 * member files are copied instead, without reading features. Methods return 1 for a complete copy
 * and 0 otherwise. Progress lives in static members shared by all conversions, so conversions must
 * run one at a time.
 */
#include "GeographicConverter.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "AdoException.h"
#include "ConversionFlow.h"
#include "Destinations.h"
#include "GeoDatabaseDestination.h"
#include "GeoDatabaseReader.h"
#include "OrbalReader.h"
#include "ShapeReader.h"

namespace fs = std::filesystem;

// Borrowed pointer: nothing here deletes it, so the notifier must outlive the conversions that use
// it. Null turns reporting off without affecting the copy.
CAdvanceNotifier* CGeographicConverter::m_pAdvanceNotifier = nullptr;
// Total steps of the current run: the feature count for a conversion, 10 for a member-file copy.
// Zero or less silences both AdvanceNotify and AdvanceNotifyEnd, which also keeps the division
// below valid for an empty input.
int CGeographicConverter::m_AdvanceMax = 0;
int CGeographicConverter::m_AdvancePos = 0;

void CGeographicConverter::SetAdvanceNotifier(CAdvanceNotifier* pNotifier)
{
    m_pAdvanceNotifier = pNotifier;
}

// Takes an increment, not a position. The counter moves even when no notifier is set; only the
// report is skipped.
void CGeographicConverter::AdvanceNotify(int n)
{
    m_AdvancePos += n;
    if (!m_pAdvanceNotifier || m_AdvanceMax <= 0) return;
    // Multiplying by 100.0 makes the arithmetic floating point; the cast then cuts the fraction.
    // With 3 features, the first gives 33.33 and reports 33, the second 66, the third 100.
    const double percent = m_AdvancePos * 100.0 / m_AdvanceMax;
    m_pAdvanceNotifier->NotifyProgress(static_cast<long>(percent));
}

void CGeographicConverter::AdvanceNotifyStart()
{
    if (!m_pAdvanceNotifier) return;
    // The percentages are kept in the notifier and outlast a run. If 100 were left over from an
    // earlier conversion, AdvanceNotifyEnd would take the new one as already reported and send
    // nothing.
    m_pAdvanceNotifier->m_lLastPercent = 0;
    m_pAdvanceNotifier->m_lLastMacroPercent = 0;
}

// Closes the gap when fewer steps were counted than announced, for instance after an early stop.
// Failed conversions that got past Start come through here too, so 100 means the run is over, not
// that it succeeded; only the return value tells that.
void CGeographicConverter::AdvanceNotifyEnd()
{
    if (!m_pAdvanceNotifier || m_AdvanceMax <= 0 || m_pAdvanceNotifier->m_lLastPercent >= 100) return;
    m_pAdvanceNotifier->NotifyProgress(100);
}

// The steps of one conversion, with the class's private progress.
struct GeographicConverterRun {
    using C = CGeographicConverter;

    // Must precede the first AdvanceNotify of a run, since it sets the total and clears the
    // position left by the previous run. The closing call with 0 adds no step but reports 0
    // percent at once, provided the total is positive.
    static void Start(long steps)
    {
        C::m_AdvanceMax = static_cast<int>(steps);
        C::m_AdvancePos = 0;
        C::AdvanceNotifyStart();
        C::AdvanceNotify(0);
    }

    // Where a conversion reads from.
    struct Input {
        // Decides which of the other members count: path for the two file kinds, info and
        // featureClass for the two database kinds. The same type also describes a destination
        // GeoDatabase in IntoGeoDatabase.
        InputKind kind = InputKind::Shapefile;
        CString path;
        CGeoDatabaseConnectInfo info;
        CString featureClass;
    };

    // The copy of one whole class between two kinds of store.
    static int Convert(const Input& in, CConversionDestination& out)
    {
        // A database error from here on ends the copy; the readers and the
        // unfinished output are released by their destructors.
        try {
            return ConvertOrThrow(in, out);
        } catch (CAdoException& e) {
            e.DumpError();
            return 0;
        }
    }

    // Returns 1 only when every record was read and the output completed. Failures before Start
    // return without any progress report; later ones close the reader and finish the progress
    // first. A CAdoException passes through to Convert.
    static int ConvertOrThrow(const Input& in, CConversionDestination& out)
    {
        std::unique_ptr<CGeoDatabaseReader> gdb;
        std::unique_ptr<CShapeReader> shp;
        std::unique_ptr<COrbalReader> orx;
        // Borrowed view of whichever one of the three readers gets created, for the steps common
        // to all. The owning pointers that stay null serve below as the test for the input's kind.
        COrbalDatasetSource* reader = nullptr;
        std::vector<fs::path> members;
        if (in.kind == InputKind::Access || in.kind == InputKind::SqlServer) {
            // An empty name would ask the user to choose a class: there is
            // nobody to ask.
            if (in.featureClass.IsEmpty()) return 0;
            gdb = std::make_unique<CGeoDatabaseReader>();
            // Open works on copies, so the caller's const Input stays as it was whatever Open does
            // with its arguments.
            CGeoDatabaseConnectInfo info = in.info;
            CString featureClass = in.featureClass;
            if (!gdb->Open(info, featureClass, nullptr)) return 0;
            reader = gdb.get();
        } else if (in.kind == InputKind::Shapefile) {
            shp = std::make_unique<CShapeReader>();
            if (in.path.IsEmpty() || !shp->Open(in.path)) return 0;
            reader = shp.get();
            // The source's own files travel with its description to the output's Create. For a
            // database input the list stays empty.
            members = ShapefileMembers(in.path);
        } else {
            orx = std::make_unique<COrbalReader>();
            if (in.path.IsEmpty() || !orx->Open(in.path)) return 0;
            reader = orx.get();
            members = FileSetMembers(in.path);
        }
        auto closeReader = [&] {
            if (gdb) gdb->Close();
            if (shp) shp->Close();
            if (orx) orx->Close();
        };

        CArray<_ADO_FIELD> fields;
        InputFields(gdb.get(), shp.get(), orx.get(), fields);
        // The destination handles the field list before Create receives it, so this order has to
        // stay: Create must get the list as PrepareFields left it.
        out.PrepareFields(fields);

        Start(reader->GetNumFeatures());
        // The member list is moved into the description and must not be used after this line.
        const ConversionSource source = DescribeInput(*reader, in.kind, std::move(members));
        if (!out.Create(fields, source)) {
            closeReader();
            C::AdvanceNotifyEnd();
            return 0;
        }

        // Attributes go by name: a value reaches the column of its own name
        // whatever the order of the output's columns. A feature the output
        // refuses is left out.
        CMap<CString, COleVariant> map;
        // A feature whose geometry cannot be read makes no copy: it is never
        // written as an empty shape, nor taken for the end of the input.
        bool whole = true;
        // Database rows are walked here directly, file records through WalkFileRecords; both
        // branches fill the same map and leave their verdict in whole.
        if (gdb) {
            gdb->MoveFirst();
            // A false result is the normal end of the rows. Attributes are read before the
            // geometry, so a failing ReadFeature inside the loop is known to belong to an existing
            // row and can be told apart from the end.
            while (gdb->ReadCurrentAttributes(map)) {
                if (!gdb->ReadFeature()) {
                    whole = false;
                    break;
                }
                // Set after the attributes are read, so the reader's own object number is the
                // value that stands under this name when the row is written.
                map.SetAt("ObjectID", COleVariant(static_cast<int32_t>(gdb->GetObjectID())));
                gdb->SetArraySize();
                // The result of Write is not looked at, and the step below is counted either way,
                // so a refused feature still moves the progress on.
                out.Write(*gdb, map);
                gdb->NextFeature();
                C::AdvanceNotify(1);
            }
        } else {
            if (shp) shp->MoveFirst();
            else orx->MoveFirst();
            // The walker calls back once with a record to write and separately with the steps to
            // count. Both callbacks return true, so neither asks for a stop; the walker's own
            // result says whether the input was read whole.
            whole = WalkFileRecords(
                shp.get(), orx.get(), false, [](long) {},
                [&](long record) {
                    reader->ReadCurrentAttributes(map);
                    if (shp) {
                        shp->SetArraySize();
                    } else {
                        // The set's counter column holds the feature number.
                        map.SetAt("OrbalCounter", COleVariant(static_cast<int32_t>(record)));
                        orx->SetArraySize(reader->m_nParts, reader->m_nPoints);
                    }
                    out.Write(*reader, map);
                    return true;
                },
                [](int steps) {
                    C::AdvanceNotify(steps);
                    return true;
                });
        }

        // End is not called on this path, so the output stays unfinished and its destructor deals
        // with it.
        if (!whole) {
            closeReader();
            C::AdvanceNotifyEnd();
            return 0;
        }
        // An output that cannot be completed is no copy.
        const bool ended = out.End();
        closeReader();
        C::AdvanceNotifyEnd();
        return ended ? 1 : 0;
    }

    // Copies one file over another through a sibling of the destination,
    // renamed over it once whole.
    static bool CopyMember(const fs::path& from, const fs::path& to)
    {
        std::error_code ec;
        if (!fs::is_regular_file(from, ec)) return false;
        // The temporary name extends the full destination path, so both lie in the same directory
        // and the rename never crosses file systems. mkstemp replaces the six X characters in
        // place, which is why the string must be writable.
        std::string pattern = to.string() + ".XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return false;
        ::close(fd);
        const fs::path temp = pattern;
        // mkstemp has already created an empty file of that name, so without overwrite_existing
        // the copy would fail.
        bool ok = fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec) && !ec;
        if (ok) {
            fs::rename(temp, to, ec);
            ok = !ec;
        }
        // The outcome is already held in ok, so it does not matter that this call overwrites ec.
        if (!ok) fs::remove(temp, ec);
        return ok;
    }

    // The member files of a shapefile or a file set, copied one by one; the
    // first `required` of them must copy.
    static int CopyMembers(const char* source, const char* destination, std::initializer_list<const char*> extensions,
                           size_t required)
    {
        const std::vector<fs::path> from = MemberFiles(source, extensions);
        const std::vector<fs::path> to = MemberFiles(destination, extensions);
        // The loop below pairs the two lists by index and needs one path per extension on both
        // sides. Otherwise the copy ends here, before anything is deleted.
        if (from.size() != extensions.size() || to.size() != extensions.size()) return 0;
        // Deleting the destination would delete the source.
        if (SameFileAmong(to, from)) return 0;
        // No member of an older set stays beside the new ones.
        for (const fs::path& p : to) {
            std::error_code ec;
            // The error code form does not throw, and a file that is not there is no error.
            fs::remove(p, ec);
        }
        // Ten steps, reached after the four copies at 5, 6, 9 and 10.
        static const int steps[] = {5, 1, 3, 1};
        Start(10);
        bool whole = true;
        size_t i = 0;
        for (; i < from.size(); ++i) {
            const bool copied = CopyMember(from[i], to[i]);
            // A failed copy does not stop the loop; it only spoils the result if it is a required
            // one. With required 3 and no ndx file, the copy at index 3 fails, whole stays true
            // and the result is 1.
            if (i < required) whole = whole && copied;
            // The steps table has four entries, so an extension list may not be longer than four.
            C::AdvanceNotify(steps[i]);
        }
        C::AdvanceNotifyEnd();
        return whole ? 1 : 0;
    }

    // A null path becomes an empty one, which ConvertOrThrow rejects before it opens anything. The
    // two database builders treat null text the same way.
    static Input FileInput(InputKind kind, const char* path)
    {
        Input in;
        in.kind = kind;
        in.path = path ? path : "";
        return in;
    }

    static Input AccessInput(const char* database, const char* featureClass)
    {
        Input in;
        in.kind = InputKind::Access;
        in.info = CGeoDatabaseConnectInfo(database ? database : "", kTimeout);
        in.featureClass = featureClass ? featureClass : "";
        return in;
    }

    static Input SqlServerInput(const char* server, const char* database, const char* user, const char* password,
                                const char* featureClass)
    {
        Input in;
        in.kind = InputKind::SqlServer;
        auto text = [](const char* t) { return t ? t : ""; };
        in.info = CGeoDatabaseConnectInfo(text(server), text(database), text(user), text(password), kTimeout);
        in.featureClass = text(featureClass);
        return in;
    }

    static int IntoShapefile(const Input& in, const char* path)
    {
        const bool database = in.kind == InputKind::Access || in.kind == InputKind::SqlServer;
        CShapefileDestination out(path, database);
        // Has to come before Convert, which passes the fields to the destination and creates the
        // output.
        if (database) out.DropDatabaseColumns();
        return Convert(in, out);
    }

    static int IntoFileSet(const Input& in, const char* path)
    {
        const bool database = in.kind == InputKind::Access || in.kind == InputKind::SqlServer;
        COrbalDestination out(path, database);
        if (database) out.DropDatabaseColumns();
        return Convert(in, out);
    }

    // A new class of the destination GeoDatabase, on the grid 0, 0, 1000:
    // the input's columns by name without the ones the writer keeps itself.
    static int IntoGeoDatabase(const Input& in, const Input& to)
    {
        // The last argument tells the destination which of the two database kinds it writes to;
        // the path member of this Input is not used.
        CGeoDatabaseDestination out(to.info, to.featureClass, 0.0, 0.0, 1000.0, 0,
                                    to.kind == InputKind::SqlServer);
        out.m_bCreateOnly = true;
        // An empty name would make a class nobody can name.
        if (to.featureClass.IsEmpty()) return 0;
        return Convert(in, out);
    }

    // Milliseconds every database operation may wait.
    static constexpr long kTimeout = 10000;
};

using Run = GeographicConverterRun;

int CGeographicConverter::Shapefile2Shapefile(const char* SourceShp, const char* DestinationShp)
{
    // The index may be missing; the three others make the shapefile.
    return Run::CopyMembers(SourceShp, DestinationShp, {"shp", "shx", "dbf", "ndx"}, 3);
}

// All four members are required here, so one missing file makes the result 0, unlike the shapefile
// copy above.
int CGeographicConverter::Orbal2Orbal(const char* SourceOrx, const char* DestinationOrx)
{
    return Run::CopyMembers(SourceOrx, DestinationOrx, {"orx", "oro", "orb", "ori"}, 4);
}

// Different formats on the two sides, so the features are read and written one by one rather than
// copied as files.
int CGeographicConverter::Shapefile2Orbal(const char* SourceShp, const char* DestinationOrx)
{
    return Run::IntoFileSet(Run::FileInput(InputKind::Shapefile, SourceShp), DestinationOrx);
}

int CGeographicConverter::Orbal2Shapefile(const char* SourceOrx, const char* DestinationShp)
{
    return Run::IntoShapefile(Run::FileInput(InputKind::FileSet, SourceOrx), DestinationShp);
}

// FeatureClass must be named: an empty or null name returns 0 before the database is opened.
int CGeographicConverter::GeoDatabaseACCESS2Shapefile(const char* Database, const char* FeatureClass,
                                                      const char* DestinationShp)
{
    return Run::IntoShapefile(Run::AccessInput(Database, FeatureClass), DestinationShp);
}

int CGeographicConverter::GeoDatabaseACCESS2Orbal(const char* Database, const char* FeatureClass,
                                                  const char* DestinationOrx)
{
    return Run::IntoFileSet(Run::AccessInput(Database, FeatureClass), DestinationOrx);
}

int CGeographicConverter::GeoDatabaseSQLSERVER2Shapefile(const char* Server, const char* Database, const char* User,
                                                         const char* Password, const char* FeatureClass,
                                                         const char* DestinationShp)
{
    return Run::IntoShapefile(Run::SqlServerInput(Server, Database, User, Password, FeatureClass), DestinationShp);
}

int CGeographicConverter::GeoDatabaseSQLSERVER2Orbal(const char* Server, const char* Database, const char* User,
                                                     const char* Password, const char* FeatureClass,
                                                     const char* DestinationOrx)
{
    return Run::IntoFileSet(Run::SqlServerInput(Server, Database, User, Password, FeatureClass), DestinationOrx);
}

// Here the class name belongs to the destination, and an empty or null one returns 0 before the
// shapefile is opened.
int CGeographicConverter::Shapefile2GeoDatabaseACCESS(const char* SourceShp, const char* Database,
                                                      const char* FeatureClass)
{
    return Run::IntoGeoDatabase(Run::FileInput(InputKind::Shapefile, SourceShp),
                                Run::AccessInput(Database, FeatureClass));
}

int CGeographicConverter::Shapefile2GeoDatabaseSQLSERVER(const char* SourceShp, const char* Server,
                                                         const char* Database, const char* User, const char* Password,
                                                         const char* FeatureClass)
{
    return Run::IntoGeoDatabase(Run::FileInput(InputKind::Shapefile, SourceShp),
                                Run::SqlServerInput(Server, Database, User, Password, FeatureClass));
}

int CGeographicConverter::Orbal2GeoDatabaseACCESS(const char* SourceOrx, const char* Database,
                                                  const char* FeatureClass)
{
    return Run::IntoGeoDatabase(Run::FileInput(InputKind::FileSet, SourceOrx),
                                Run::AccessInput(Database, FeatureClass));
}

int CGeographicConverter::Orbal2GeoDatabaseSQLSERVER(const char* SourceOrx, const char* Server, const char* Database,
                                                     const char* User, const char* Password,
                                                     const char* FeatureClass)
{
    return Run::IntoGeoDatabase(Run::FileInput(InputKind::FileSet, SourceOrx),
                                Run::SqlServerInput(Server, Database, User, Password, FeatureClass));
}

int CGeographicConverter::GeoDatabaseACCESS2GeoDatabaseACCESS(const char* Database, const char* FeatureClass,
                                                              const char* DestinationDatabase,
                                                              const char* DestinationFeatureClass)
{
    return Run::IntoGeoDatabase(Run::AccessInput(Database, FeatureClass),
                                Run::AccessInput(DestinationDatabase, DestinationFeatureClass));
}

// Server, User and Password belong to the destination; the Access source needs only its database
// and class. All parameters have the same type, so the compiler will not notice swapped arguments.
int CGeographicConverter::GeoDatabaseACCESS2GeoDatabaseSQLSERVER(const char* Database, const char* FeatureClass,
                                                                 const char* Server, const char* DestinationDatabase,
                                                                 const char* User, const char* Password,
                                                                 const char* DestinationFeatureClass)
{
    return Run::IntoGeoDatabase(Run::AccessInput(Database, FeatureClass),
                                Run::SqlServerInput(Server, DestinationDatabase, User, Password,
                                                    DestinationFeatureClass));
}

// The reverse of the method above: Server, User and Password now belong to the source, and the two
// Destination parameters describe the Access side.
int CGeographicConverter::GeoDatabaseSQLSERVER2GeoDatabaseACCESS(const char* Server, const char* Database,
                                                                 const char* User, const char* Password,
                                                                 const char* FeatureClass,
                                                                 const char* DestinationDatabase,
                                                                 const char* DestinationFeatureClass)
{
    return Run::IntoGeoDatabase(Run::SqlServerInput(Server, Database, User, Password, FeatureClass),
                                Run::AccessInput(DestinationDatabase, DestinationFeatureClass));
}

// The first five arguments describe the source and the last five the destination, in the same
// order. Each side gets its own connection info, so servers and logins may differ.
int CGeographicConverter::GeoDatabaseSQLSERVER2GeoDatabaseSQLSERVER(
    const char* Server, const char* Database, const char* User, const char* Password, const char* FeatureClass,
    const char* DestinationServer, const char* DestinationDatabase, const char* DestinationUser,
    const char* DestinationPassword, const char* DestinationFeatureClass)
{
    return Run::IntoGeoDatabase(Run::SqlServerInput(Server, Database, User, Password, FeatureClass),
                                Run::SqlServerInput(DestinationServer, DestinationDatabase, DestinationUser,
                                                    DestinationPassword, DestinationFeatureClass));
}
