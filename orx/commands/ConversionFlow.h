// The flow shared by the conversions: open the input, select and count, build
// the field list, take the custom field apart, let the destination create its
// output, then hand every selected feature with its attributes to it, with
// progress, per-feature error handling and a closing count.
//
// What depends on the kind of input lives here; what depends on the kind of
// output is a CConversionDestination.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

#include "AdoTypes.h"
#include "CommandRun.h"
#include "Commands.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrxTypes.h"
#include "Variant.h"

class COrbalDatasetSource;
class CGeoDatabaseReader;
class COrbalReader;
class CShapeReader;

// The optional "-F" text "FieldName,Len,Value".
struct CustomFieldSpec {
    bool inForce = false;
    CString name;
    long length = 0;
    CString value;

    // Pieces end at the next comma; text after a third comma is ignored; a
    // missing piece leaves no custom field. The value keeps what precedes
    // its first double quote.
    static CustomFieldSpec Parse(const char* text);
    // The text column it adds: {name, 202, length, 1}; a length that is not
    // positive gives the widest dBase text column.
    _ADO_FIELD Field() const;
};

// Index of the entry of that name, compared without regard to case; -1.
int FindField(const CArray<_ADO_FIELD>& fields, const char* name);

// The four kinds of input.
enum class InputKind { Access, SqlServer, Shapefile, FileSet };

// Where the text "\nProcessing     " goes.
enum class ProcessingNote {
    AfterCount,          // right after the count texts
    BeforeProgress,      // after the field list, before progress starts
    AfterCreate,         // once the output is created
};

// The input as the destination sees it when it creates its output.
struct ConversionSource {
    COrbalDatasetSource* reader = nullptr;
    InputKind kind = InputKind::Shapefile;
    EnumShapeType shapeType = SHP_NULL;
    // After the selection; an empty one (minimum above maximum) is 0,0,0,0.
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    // The files the input is read from (empty for a database).
    std::vector<std::filesystem::path> members;
};

class CConversionDestination {
public:
    virtual ~CConversionDestination() = default;
    // Told once the input is open and counted, before its field list is built.
    virtual void InputOpened(COrbalDatasetSource& reader) { (void)reader; }
    // The field list changes the output makes (removals, its own columns);
    // the custom field has been appended already. May report texts.
    virtual void PrepareFields(CArray<_ADO_FIELD>& fields) { (void)fields; }
    // Command-specific checks before creation; false stops the command with
    // 0 and no text (the output is not created).
    virtual bool Accept(const ConversionSource& source) { (void)source; return true; }
    virtual bool Create(CArray<_ADO_FIELD>& fields, const ConversionSource& source) = 0;
    // Reported when Create fails.
    virtual const char* OpenFailureText() const = 0;
    // Entries the output adds to each feature's map, and the geometry
    // changes it makes, after SetArraySize.
    virtual void PrepareFeature(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map)
    {
        (void)reader;
        (void)map;
    }
    // True when the feature was written.
    virtual bool Write(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map) = 0;
    // Runs after every input record, selected or not, with the count of
    // features added so far; false stops the command with 0 (the
    // destination has reported why).
    virtual bool CommitPoint(long added)
    {
        (void)added;
        return true;
    }
    // Writes held back: Write may take a feature without storing it yet
    // (answering true). Pending counts them; Settle stores them all, or
    // none and answers false: the flow then writes them again one at a time
    // with Rewrite(i), in order (each as Write would, its failure reported
    // as Write's), and ends with SettleDone. CommitsAt tells whether
    // CommitPoint(added) would commit: what is held back is settled first.
    virtual size_t Pending() const { return 0; }
    virtual bool Settle() { return true; }
    virtual bool Rewrite(size_t i)
    {
        (void)i;
        return false;
    }
    virtual void SettleDone() {}
    virtual bool CommitsAt(long added) const
    {
        (void)added;
        return false;
    }
    virtual bool End() = 0;
    virtual const char* CloseFailureText() const = 0;
    virtual CString ClosingText(long added) const = 0;
};

struct ConversionSettings {
    InputKind kind = InputKind::Shapefile;
    // Shapefile or file set path; for the GeoDatabases the description and
    // the feature class.
    CString path;
    CGeoDatabaseConnectInfo info;
    CString featureClass;
    CString where;
    int errorMode = ORX_ERRORMODE_STOP;
    CustomFieldSpec custom;
    // Count text without a selection (with %ld).
    const char* countText = "";
    // " Done: n. %ld features selected.\n" takes one more line feed.
    bool selectedExtraLine = false;
    ProcessingNote processing = ProcessingNote::AfterCreate;
    // The entry "OrbalCounter" with the record number (file-set inputs).
    bool counterEntry = false;
    // The entry "ObjectID" with the object id (GeoDatabase inputs).
    bool objectIdEntry = false;
    // A last attribute move that leaves no row ends the loop.
    bool endAtLastRow = true;
};

// Runs one conversion inside its frame; the echo has been sent already.
int RunConversion(CCommandRun& run, const ConversionSettings& settings, CConversionDestination& destination);

// Whether any of the files is the same file as any of the others (both
// existing), after the path is resolved as every reader resolves it.
bool SameFileAmong(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b);

// The native paths of the four members of a shapefile or file set named by
// path (its own extension dropped).
std::vector<std::filesystem::path> ShapefileMembers(const char* path);
std::vector<std::filesystem::path> FileSetMembers(const char* path);
// The native paths of path's siblings with these extensions, in this order;
// empty for an empty path.
std::vector<std::filesystem::path> MemberFiles(const char* path, std::initializer_list<const char*> extensions);

// False when one of the members that exist is not a regular file (a pipe,
// a device, a folder): such an input is refused before it is opened.
bool MembersAreFiles(const std::vector<std::filesystem::path>& members);

// The field list of an open input (exactly one reader given): a
// GeoDatabase's columns without its geometry column, the ".dbf" table's, or
// the set's attribute table's with its counter column.
void InputFields(CGeoDatabaseReader* gdb, CShapeReader* shp, COrbalReader* orx, CArray<_ADO_FIELD>& fields);

// What the outputs are created from: the reader's shape type and extent
// (after any selection; an empty extent is 0,0,0,0) and the files it reads.
ConversionSource DescribeInput(COrbalDatasetSource& reader, InputKind kind,
                               std::vector<std::filesystem::path> members);

// Walks every record of a shapefile or file-set input in order (exactly one
// reader given, moved to its first feature already). Records are numbered
// from 1, null records included, and the attribute row of record n is made
// current before feature(n) runs: rows are moved on past records that hold
// no shape. record(n) is told first for every record read; feature(n) runs
// for the records inside the filter and returns false to stop the walk;
// step(k) follows each record with the number of records it took, and
// returns false to stop the walk. With endAtLastRow, a last attribute move
// that leaves no row ends the walk. False when feature or step stopped it.
// A record whose geometry cannot be read before the end of the records is
// given to unreadable(n) (after record(n)); false from it (or none given)
// stops the walk, otherwise the walk goes on with the record after it.
// With endAtLastRow, shape records left when a shapefile's table has ended
// (a table cut short) are given to rowless(n) each, after record(n): false
// from it (or none given) stops the walk, otherwise they are passed over.
bool WalkFileRecords(CShapeReader* shp, COrbalReader* orx, bool endAtLastRow, const std::function<void(long)>& record,
                     const std::function<bool(long)>& feature, const std::function<bool(int)>& step,
                     const std::function<bool(long)>& unreadable = {},
                     const std::function<bool(long)>& rowless = {});

// Whether a selection text can be applied to the open input as one
// condition on its attributes; a text that cannot be is refused before
// anything is written. A GeoDatabase or file-set input has the filter set
// when it can.
// What CCommands::LastConversionSkipped answers next.
void NoteConversionSkipped(long skipped);

bool SelectionReadable(CGeoDatabaseReader* gdb, CShapeReader* shp, COrbalReader* orx, const char* where);

